// A history file: the drop-down list of one input box, one entry a line, each
// line ended by CR LF (reading also takes a lone LF or CR). A file that begins
// with the mark of UTF-8, UTF-16LE or UTF-16BE is read in that encoding and
// written back with the same mark; one without a mark is read and written in
// the locale's charset. UI thread (any one thread at a time).
#pragma once

#include <QString>
#include <QStringList>

namespace trawlix {

enum class THistoryMark { None, Utf8, Utf16LE, Utf16BE };

struct THistory {
    QStringList Entries;
    THistoryMark Mark = THistoryMark::None;  // None also for a list no file was read for
};

// Raises trawlix::Exception naming the file when it is missing or cannot be
// read.
THistory LoadHistoryFile(const QString& path);

// Writes the entries anew, through a temporary file renamed over the old one,
// so that a failed or interrupted save leaves the old list whole. Raises
// trawlix::Exception naming the file and the reason when it cannot.
void SaveHistoryFile(const QString& path, const QStringList& entries, THistoryMark mark);

}  // namespace trawlix
