// The rule that decides which lines of a file are its matching lines, shared
// by a file node's listing and by front ends that print lines themselves, so
// that the two never disagree. Any thread; the regular-expression object it
// makes stays on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/regex/RegExp.h"

namespace trawlix {

class TTrawlixerNode;

// One line on which a match begins. Positions count UTF-16 code units of the
// text from 0; the line's characters are Start up to End - 1, without its
// terminator.
struct TMatchingLine {
    int32_t LineNumber = 0;  // from 1
    size_t Start = 0;
    size_t End = 0;
    size_t FirstMatch = 0;   // where the line's first match begins
};

// Walks the lines of text (ended by CR, LF or CR LF; a terminator at the very
// end opens no further line) and calls onLine for each line on which a match
// of regExp (global) begins, in file order, once however many begin there. A
// match that begins on a terminator lists no line. The matches are taken one
// at a time, none kept. Returns the number of lines walked; raises what
// regExp raises.
int32_t WalkMatchingLines(std::u16string_view text, IRegExp2& regExp,
                          const std::function<void(const TMatchingLine&)>& onLine);

// The expression object that lists a file's lines: root's expression and
// options, global. One object may list many files, on the thread that made it.
std::unique_ptr<IRegExp2> LineListingRegExp(const TTrawlixerNode& root);
std::unique_ptr<IRegExp2> LineListingRegExp(const std::u16string& pattern, bool ignoreCase, bool multiLine);

}  // namespace trawlix
