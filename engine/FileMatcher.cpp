// TFileMatcher: counts the matches of one file's text. Runs on the thread that
// owns the matcher (the job thread).
#include "engine/FileMatcher.h"

#include <algorithm>
#include <limits>
#include <span>

namespace trawlix {

TFileMatcher::TFileMatcher(const std::u16string& pattern, bool ignoreCase, bool multiLine,
                           TTrawlixerCountMatches mode)
    : FSearch(CoRegExp::Create()), FMode(mode) {
    FSearch->SetPattern(pattern);
    FSearch->SetIgnoreCase(ignoreCase);
    FSearch->SetMultiline(multiLine);
    FSearch->SetGlobal(true);
}

std::vector<int32_t> TFileMatcher::Match(std::u16string text) {
    if (FMode == ncFiles) {
        if (FSearch->Test(text)) return {1};
        return {};
    }
    // Counted as the matches go by: a file may hold millions of matches, and
    // their offsets are not needed afterwards.
    std::vector<int64_t> counts;  // matches, then each group's non-empty sub-matches
    FSearch->ForEachMatch(text, [&](std::span<const int32_t> offsets) {
        const size_t groups = FMode == ncSubMatches ? offsets.size() / 2 - 1 : 0;
        if (counts.empty()) counts.assign(groups + 1, 0);
        ++counts[0];
        for (size_t i = 0; i < groups; ++i)
            if (offsets[2 * (i + 1)] >= 0) ++counts[i + 1];
        return true;
    });
    std::vector<int32_t> vals;
    vals.reserve(counts.size());
    // A text of 2^31 - 1 code units can hold one match more than a 32-bit count.
    for (int64_t c : counts) vals.push_back(static_cast<int32_t>(std::min<int64_t>(c, std::numeric_limits<int32_t>::max())));
    return vals;
}

std::unique_ptr<IRegExp2> MakePathFilter(const std::u16string& expression) {
    auto filter = CoRegExp::Create();
    filter->SetPattern(expression);
    filter->SetIgnoreCase(true);
    filter->SetGlobal(false);
    filter->SetMultiline(false);
    return filter;
}

}  // namespace trawlix
