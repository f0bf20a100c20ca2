// The inputs of one search as one value, stored whole by whoever keeps a
// search and compiled in one place (CompiledSearch.h). A plain value; any
// thread (each object it creates belongs to the thread that uses it).
#pragma once

#include <memory>
#include <string>

namespace trawlix {

class IRegExp2;

enum TTrawlixerCountMatches : int { ncFiles = 0, ncMatches = 1, ncSubMatches = 2 };

struct TSearchOptions {
    std::u16string Folder;    // root of the walk, used unchanged
    std::u16string Files;     // a file's full path must match it; empty: no filter
    std::u16string NotFiles;  // a file's full path must not match it; empty: no filter
    std::u16string Pattern;   // the search expression
    bool IgnoreCase = false;
    bool MultiLine = false;
    TTrawlixerCountMatches CountMatches = ncFiles;
    // Whether files may be ruled out by the Hyperscan prefilter where it
    // applies (HyperscanPrefilter.h); the values are the same either way,
    // which the tests check by turning it off.
    bool HyperscanPrefilter = true;
};

// A path filter: ignores case, not global, not multi line, tests anywhere in
// the path. An empty expression is skipped by the caller, not here.
std::unique_ptr<IRegExp2> CreatePathFilter(const std::u16string& expression);

}  // namespace trawlix
