// TCompiledSearch: made on any thread, then read-only but for the Hyperscan
// database, compiled by the first thread that asks for it.
#include "engine/search/CompiledSearch.h"

namespace trawlix {

namespace {

// Plain ASCII text and alternatives of it, nothing else: where the literal
// prefilter finds one of them, that is a match.
bool PlainAlternatives(std::u16string_view pattern) {
    constexpr std::u16string_view kSpecial = u"\\^$.?*+()[]{}";
    for (char16_t c : pattern)
        if (c < 0x20 || c > 0x7E || kSpecial.find(c) != std::u16string_view::npos) return false;
    return true;
}

// Hyperscan after the literal prefilter wherever it can rule out more than
// that prefilter: not for an expression that is its literals (the rows of
// bench/README.md: a second scan of each candidate for nothing).
std::unique_ptr<const THyperscanPrefilter> AutomatonFor(const TSearchOptions& options,
                                                        const std::optional<TLiteralPrefilter>& literals) {
    if (!options.HyperscanPrefilter) return nullptr;
    if (literals && PlainAlternatives(options.Pattern)) return nullptr;
    return THyperscanPrefilter::For(options.Pattern, options.IgnoreCase);
}

}  // namespace

TCompiledSearch::TCompiledSearch(const TSearchOptions& options)
    : FOptions(options), FPattern(options.Pattern), FPrefilter(TLiteralPrefilter::For(FPattern, options.IgnoreCase)) {}

const THyperscanPrefilter* TCompiledSearch::Automaton() const {
    if (FAutomatonMade.load(std::memory_order_acquire)) return FAutomaton.get();
    std::unique_lock<std::mutex> lock(FAutomatonMutex, std::try_to_lock);
    if (!lock.owns_lock()) return nullptr;
    if (!FAutomatonMade.load(std::memory_order_relaxed)) {
        FAutomaton = AutomatonFor(FOptions, FPrefilter);
        FAutomatonMade.store(true, std::memory_order_release);
    }
    return FAutomaton.get();
}

std::shared_ptr<const TCompiledSearch> TCompiledSearch::Compile(const TSearchOptions& options) {
    return std::make_shared<const TCompiledSearch>(options);
}

std::unique_ptr<IRegExp2> TCompiledSearch::NewExpression() const {
    auto search = CoRegExp::Create();
    search->SetPattern(FPattern);
    search->SetIgnoreCase(FOptions.IgnoreCase);
    search->SetMultiline(FOptions.MultiLine);
    search->SetGlobal(true);
    return search;
}

std::unique_ptr<TUtf8Counter> TCompiledSearch::NewCounter() const {
    return std::make_unique<TUtf8Counter>(FPattern, FOptions.IgnoreCase, FOptions.MultiLine, FOptions.CountMatches);
}

std::unique_ptr<IRegExp2> TCompiledSearch::NewFilesFilter() const {
    return FOptions.Files.empty() ? nullptr : CreatePathFilter(FOptions.Files);
}

std::unique_ptr<IRegExp2> TCompiledSearch::NewNotFilesFilter() const {
    return FOptions.NotFiles.empty() ? nullptr : CreatePathFilter(FOptions.NotFiles);
}

void TCompiledSearch::Check() const {
    NewExpression()->Test(u"");
    CreatePathFilter(FOptions.Files)->Test(u"");
    CreatePathFilter(FOptions.NotFiles)->Test(u"");
}

}  // namespace trawlix
