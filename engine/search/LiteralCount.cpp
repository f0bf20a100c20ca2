// TLiteralCount. The thread that uses the object.
#include "engine/search/LiteralCount.h"

#include <algorithm>
#include <utility>

#include "engine/search/LiteralPrefilter.h"

namespace trawlix {

namespace {

constexpr size_t kNowhere = std::string_view::npos;

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool SameAt(std::string_view window, size_t at, std::string_view literal, bool ignoreCase) {
    if (at + literal.size() > window.size()) return false;
    for (size_t i = 0; i < literal.size(); ++i) {
        const char c = window[at + i];
        if ((ignoreCase ? Lower(c) : c) != literal[i]) return false;
    }
    return true;
}

}  // namespace

TLiteralCount::TLiteralCount(std::vector<std::string> alternatives, bool ignoreCase)
    : FAlternatives(std::move(alternatives)), FIgnoreCase(ignoreCase) {
    for (const std::string& a : FAlternatives) FLongest = std::max(FLongest, a.size());
}

void TLiteralCount::Feed(std::string_view window, uint64_t start, bool last, uint64_t limit) {
    // Where each alternative next occurs in the window from the search's
    // start on (kNowhere: not in it), found again only once the search has
    // passed it.
    std::vector<size_t> next(FAlternatives.size(), 0);
    std::vector<bool> known(FAlternatives.size(), false);
    // A match may be taken only where every alternative fits in the window
    // (or the text ends there): a longer one earlier in the order might
    // match at the same place.
    const size_t settled = last ? window.size() : window.size() - std::min(window.size(), FLongest - 1);
    while (FCount < limit) {
        const size_t from = FNext > start ? static_cast<size_t>(FNext - start) : 0;
        if (from >= settled) return;
        size_t earliest = kNowhere;
        for (size_t k = 0; k < FAlternatives.size(); ++k) {
            if (!known[k] || (next[k] != kNowhere && next[k] < from)) {
                next[k] = TLiteralPrefilter::Find(window, FAlternatives[k], FIgnoreCase, from);
                known[k] = true;
            }
            earliest = std::min(earliest, next[k]);
        }
        if (earliest == kNowhere || earliest >= settled) {
            // Nothing begins before the settled end: the next window starts
            // the search at its own start at the earliest.
            FNext = std::max(FNext, start + settled);
            return;
        }
        for (const std::string& a : FAlternatives)
            if (SameAt(window, earliest, a, FIgnoreCase)) {
                ++FCount;
                FNext = start + earliest + a.size();
                break;
            }
    }
}

uint64_t TLiteralCount::CountIn(std::string_view bytes, const std::vector<std::string>& alternatives, bool ignoreCase,
                                uint64_t limit) {
    TLiteralCount count(alternatives, ignoreCase);
    count.Feed(bytes, 0, true, limit);
    return count.Count();
}

}  // namespace trawlix
