// A search compiled once from its options: what its expression means to the
// 16-bit service, to the 8-bit counter of well-formed UTF-8, to the
// literal prefilter and to the Hyperscan prefilter is decided here alone, so that no part of a search can
// honour an option that another ignores. Every part that matches files or
// their lines (the job and its helpers, the matching and context lines, the
// replace, the command line's check) takes its expression objects from one.
// Immutable once made (but for the Hyperscan database, made once when first
// asked for) and shared by the threads of a search; each object it makes
// belongs to the thread that asked for it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/regex/RegExp.h"
#include "engine/search/HyperscanPrefilter.h"
#include "engine/search/LiteralPrefilter.h"
#include "engine/search/SearchOptions.h"
#include "engine/search/Utf8Counter.h"

namespace trawlix {

class TCompiledSearch {
public:
    // Never raises for a rejected expression: Check and every object made
    // raise that when used.
    static std::shared_ptr<const TCompiledSearch> Compile(const TSearchOptions& options);

    const TSearchOptions& Options() const { return FOptions; }

    // The search expression object: the pattern with ignore case and multi
    // line as the options say, global.
    std::unique_ptr<IRegExp2> NewExpression() const;
    // The 8-bit counter of the same expression and the options' counting
    // mode (see Utf8Counter.h).
    std::unique_ptr<TUtf8Counter> NewCounter() const;
    // What every match needs; null when the expression has no such literal.
    const TLiteralPrefilter* Prefilter() const { return FPrefilter ? &*FPrefilter : nullptr; }
    // What rules out a well-formed UTF-8 text that cannot match, after the
    // literal prefilter let it through; null where Hyperscan is not used
    // for this expression (see HyperscanPrefilter.h). Compiled when first
    // asked for, since most users of a compiled search never scan a file
    // and some expressions take Hyperscan seconds; while one thread
    // compiles it, the others get null and match their files without it.
    const THyperscanPrefilter* Automaton() const;
    // The path filters (see CreatePathFilter); null where the option is empty.
    std::unique_ptr<IRegExp2> NewFilesFilter() const;
    std::unique_ptr<IRegExp2> NewNotFilesFilter() const;

    // Raises the rejection of the search expression or of a filter, in
    // that order, as the first file would meet it.
    void Check() const;

    explicit TCompiledSearch(const TSearchOptions& options);

private:
    const TSearchOptions FOptions;
    // The expression as both libraries compile it and the prefilter reads
    // it: what every option that changes the expression's meaning goes into.
    const std::u16string FPattern;
    const std::optional<TLiteralPrefilter> FPrefilter;
    mutable std::mutex FAutomatonMutex;
    // Written once, under FAutomatonMutex, before FAutomatonMade is set;
    // read without the lock after that.
    mutable std::unique_ptr<const THyperscanPrefilter> FAutomaton;
    mutable std::atomic<bool> FAutomatonMade{false};
};

}  // namespace trawlix
