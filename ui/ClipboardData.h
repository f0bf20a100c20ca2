// What Copy Location and the list of unsearched entries put on the
// clipboard. File names on Linux are bytes: a name that is not UTF-8 would
// come out of a text conversion with a replacement character, a path that
// names no file. So the text goes as the bytes of its paths (text/plain, and
// UTF8_STRING for X11 clients, which take bytes), and paths also as a file
// URI list for file managers. UI thread.
#pragma once

#include <string>

class QMimeData;

namespace trawlix {

// text holds paths, one a line (lines end in CR LF or stand alone): the
// text as the paths' bytes, plus a text/uri-list of the absolute ones. The
// caller hands it to the clipboard, which takes it over.
QMimeData* PathsMimeData(const std::u16string& text);

// Any other text (line texts, messages, lists that hold paths among other
// words): its bytes by the same mapping, without a URI list.
QMimeData* TextMimeData(const std::u16string& text);

}  // namespace trawlix
