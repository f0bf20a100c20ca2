// The settings file "Trawlix.ini": a profile file of sections and key=value
// lines, read and written by key as the Windows profile functions do it.
// Section and key names match without regard to case, blanks around keys and
// values are trimmed, one pair of surrounding quotation marks is removed on
// read, a value comes back cut to 1023 characters. Writing a key replaces its
// line in place and keeps every other line; a missing file or section is
// created. The file is UTF-8; bytes that are not, and a UTF-8 mark, are kept
// as they are when a key is written. UI thread (any one thread at a time).
#pragma once

#include <QString>

namespace trawlix {

// The key's value in section "Trawlix" of the file at path, or def when the
// file, the section or the key is missing. A key present with an empty value
// reads as empty.
QString ReadIniValue(const QString& key, const QString& def, const QString& path);

// Writes key=value into section "Trawlix" of the file at path. The file is
// replaced as a whole (a temporary file renamed over it), so a crash or a
// second copy closing at the same time never leaves half a file. A value is
// cut at its first line break: a line break would end the line and start a
// key of its own. A failure to write is ignored.
void WriteIniValue(const QString& key, const QString& value, const QString& path);

}  // namespace trawlix
