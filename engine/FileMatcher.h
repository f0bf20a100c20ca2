// Matching one file's text for the search job: the search expression object
// and the counting mode of one run. Each matcher belongs to the thread that
// made it, so a job may later keep one per reading thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/RegExp.h"
#include "engine/Trawlixer.h"

namespace trawlix {

class TFileMatcher {
public:
    // Sets, in this order: pattern, ignore case, multi line, global true.
    TFileMatcher(const std::u16string& pattern, bool ignoreCase, bool multiLine, TTrawlixerCountMatches mode);

    // The values of a match notification for this text, or an empty vector
    // when the text does not match. Raises what the expression object raises.
    std::vector<int32_t> Match(std::u16string text);

private:
    std::unique_ptr<IRegExp2> FSearch;
    TTrawlixerCountMatches FMode;
};

// A path filter: ignores case, not global, not multi line, tests anywhere in
// the path. An empty expression is skipped by the caller, not here.
std::unique_ptr<IRegExp2> MakePathFilter(const std::u16string& expression);

}  // namespace trawlix
