// Counting the matches of an expression that is nothing but literal
// alternatives (plain text, or such text with vertical bars) in bytes, as
// the library counts them: each search starts where the last match ended,
// takes the earliest position where any alternative occurs, and there the
// first alternative in the expression's order. The bytes may come in
// windows, each overlapping the one before by at least the longest
// alternative less one byte. An object belongs to the thread that uses it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace trawlix {

class TLiteralCount {
public:
    // The alternatives in order, kept by reference for the object's life;
    // with ignoreCase in lower case, ASCII letters then matching in either
    // case.
    TLiteralCount(const std::vector<std::string>& alternatives, bool ignoreCase);

    // One window of the text, which begins at offset start of the whole
    // (the first at 0, each later one at least Overlap() bytes before the
    // end of the one before); last: the text ends with it. A match that begins in
    // the window is counted unless a longer alternative before it in the
    // order might still match there past the window's end, which the next
    // window then decides. Stops counting at limit.
    void Feed(std::string_view window, uint64_t start, bool last, uint64_t limit = UINT64_MAX);
    // The same for a window of size bytes that holds none of the
    // alternatives, known without looking at each of them.
    void Pass(size_t size, uint64_t start, bool last);
    uint64_t Count() const { return FCount; }
    // What each window must repeat of the one before, at least.
    size_t Overlap() const { return FLongest - 1; }

    // The whole text at once.
    static uint64_t CountIn(std::string_view bytes, const std::vector<std::string>& alternatives, bool ignoreCase,
                            uint64_t limit = UINT64_MAX);

private:
    const std::vector<std::string>& FAlternatives;
    bool FIgnoreCase;
    size_t FLongest = 1;
    uint64_t FCount = 0;
    uint64_t FNext = 0;  // where the next search starts, in the whole text
};

}  // namespace trawlix
