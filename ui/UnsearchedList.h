// The list of entries that a search could not search (a folder it could not
// list, a file it could not read), opened from the window's status line:
// each entry's path and reason a line, selectable, with a button that copies
// the whole list. UI thread only.
#pragma once

#include <QDialog>

#include <vector>

#include "engine/search/Trawlixer.h"

class QPlainTextEdit;
class QPushButton;

namespace trawlix {

class TfUnsearched : public QDialog {
    Q_OBJECT
public:
    TfUnsearched(const std::vector<TSkippedEntry>& entries, QWidget* parent = nullptr);

    // The entries as "PATH: reason" lines, each ended by a line break.
    static std::u16string ListText(const std::vector<TSkippedEntry>& entries);

    QPlainTextEdit* txtEntries;
    QPushButton* btnCopy;
    QPushButton* btnClose;

private:
    std::u16string FText;
};

}  // namespace trawlix
