// Texts as the window shows them: a control character in a file name, an
// expression or a message (a line break, a tab, an escape) is drawn as its
// visible symbol instead of breaking the line, hiding what follows it or
// showing a missing-glyph box. Display only: every text keeps its characters
// wherever it is used; each character shown stands for exactly one of the
// text, so positions in the shown text are positions in the text. Any thread.
#pragma once

#include <QString>

namespace trawlix {

// U+0000..U+001F and U+007F become their control pictures (U+2400..U+241F,
// U+2421); the other line and paragraph breaks (U+0085, U+2028, U+2029)
// become the newline symbol U+2424. Every other character is kept.
QString VisibleText(const QString& text);

}  // namespace trawlix
