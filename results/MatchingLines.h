// The rule that decides which lines of a file are its matching lines, shared
// by a file node's listing and by front ends that print lines themselves, so
// that the two never disagree. Any thread; the regular-expression object it
// makes stays on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include "engine/regex/RegExp.h"
#include "engine/search/SearchOptions.h"
#include "results/TrawlixNodes.h"

namespace trawlix {

// A part of the text that a match covers, Start up to End - 1.
struct TMatchSpan {
    size_t Start = 0;
    size_t End = 0;
    bool operator==(const TMatchSpan&) const = default;
};

// One line on which a match begins. Positions count UTF-16 code units of the
// text from 0; the line's characters are Start up to End - 1, without its
// terminator.
struct TMatchingLine {
    int32_t LineNumber = 0;  // from 1
    size_t Start = 0;
    size_t End = 0;
    size_t FirstMatch = 0;   // where the line's first match begins
    // What the matches cover of the line, clipped to it, in order: those
    // that begin on it and the rest of one that began on an earlier line.
    // Empty matches cover nothing and touching spans are joined; past
    // kMaxMatchSpans spans the rest of the line has none. Valid during the
    // call only.
    std::span<const TMatchSpan> Spans;
};

// A line of a million matches must not make its listing keep a million
// spans: a view shows the first few hundred at most.
constexpr size_t kMaxMatchSpans = 1024;

// Walks the lines of text (ended by CR, LF or CR LF; a terminator at the very
// end opens no further line) and calls onLine for each line on which a match
// of regExp (global) begins, in file order, once however many begin there,
// after the last match on it. A match that begins on a terminator lists no
// line. Beyond the spans of the current line, the matches are taken one at a
// time, none kept. Returns the number of lines walked; raises what regExp
// raises.
int32_t WalkMatchingLines(std::u16string_view text, IRegExp2& regExp,
                          const std::function<void(const TMatchingLine&)>& onLine);

// The number of the first line on which a match begins, 0 when there is
// none; stops at that line.
int32_t FirstMatchingLine(std::u16string_view text, IRegExp2& regExp);

// The expression object that lists a file's lines: the search's expression
// as the search compiles it, global. One object may list many files, on the
// thread that made it.
std::unique_ptr<IRegExp2> LineListingRegExp(const TTrawlixerNode& root);
std::unique_ptr<IRegExp2> LineListingRegExp(const TSearchOptions& options);

}  // namespace trawlix
