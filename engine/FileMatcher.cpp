// TFileMatcher: counts the matches of one file's text. Runs on the thread that
// owns the matcher (the job thread).
#include "engine/FileMatcher.h"

#include <limits>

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
    IMatchCollection2 matches = FSearch->Execute(std::make_shared<const std::u16string>(std::move(text)));
    const int m = matches.Count();
    if (m == 0) return {};
    if (FMode == ncMatches) return {m};
    const int k = matches.Item(0).SubMatches().Count();
    std::vector<int32_t> vals(static_cast<size_t>(k) + 1, 0);
    vals[0] = m;
    for (int j = 0; j < m; ++j) {
        ISubMatches subs = matches.Item(j).SubMatches();
        for (int i = 0; i < k; ++i)
            if (!subs.IsEmpty(i)) ++vals[static_cast<size_t>(i) + 1];
    }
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
