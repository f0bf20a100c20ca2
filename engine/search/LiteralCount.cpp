// TLiteralCount. The thread that uses the object.
#include "engine/search/LiteralCount.h"

#include <algorithm>

#include "engine/search/LiteralPrefilter.h"

namespace trawlix {

namespace {

constexpr size_t kNowhere = std::string_view::npos;

}  // namespace

TLiteralCount::TLiteralCount(const std::vector<std::string>& alternatives, bool ignoreCase)
    : FAlternatives(alternatives), FIgnoreCase(ignoreCase) {
    for (const std::string& a : FAlternatives) FLongest = std::max(FLongest, a.size());
}

void TLiteralCount::Feed(std::string_view window, uint64_t start, bool last, uint64_t limit) {
    // A match may be taken only where every alternative fits in the window
    // (or the text ends there): a longer one earlier in the order might
    // match at the same place.
    const size_t settled = last ? window.size() : window.size() - std::min(window.size(), FLongest - 1);
    size_t from = FNext > start ? static_cast<size_t>(FNext - start) : 0;
    if (FCount >= limit || from >= settled) return;
    // Where each alternative first occurs from the search's start on
    // (npos: nowhere in the window), found again only once the search has
    // passed it; so the first in the order at the earliest place is the one
    // that matches there.
    std::vector<size_t> next(FAlternatives.size());
    for (size_t k = 0; k < next.size(); ++k) next[k] = TLiteralPrefilter::Find(window, FAlternatives[k], FIgnoreCase, from);
    while (FCount < limit && from < settled) {
        size_t earliest = kNowhere, match = 0;
        for (size_t k = 0; k < next.size(); ++k)
            if (next[k] < earliest) {
                earliest = next[k];
                match = k;
            }
        if (earliest >= settled) {
            // Nothing begins before the settled end: the next window goes on
            // from there.
            FNext = std::max(FNext, start + settled);
            return;
        }
        ++FCount;
        from = earliest + FAlternatives[match].size();
        FNext = start + from;
        for (size_t k = 0; k < next.size(); ++k)
            if (next[k] != kNowhere && next[k] < from)
                next[k] = TLiteralPrefilter::Find(window, FAlternatives[k], FIgnoreCase, from);
    }
}

void TLiteralCount::Pass(size_t size, uint64_t start, bool last) {
    // As Feed where no alternative begins anywhere in the window.
    const size_t settled = last ? size : size - std::min(size, FLongest - 1);
    FNext = std::max(FNext, start + settled);
}

uint64_t TLiteralCount::CountIn(std::string_view bytes, const std::vector<std::string>& alternatives, bool ignoreCase,
                                uint64_t limit) {
    TLiteralCount count(alternatives, ignoreCase);
    count.Feed(bytes, 0, true, limit);
    return count.Count();
}

}  // namespace trawlix
