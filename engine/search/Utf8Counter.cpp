// TUtf8Counter over PCRE2's 8-bit library; runs on the thread that owns it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "engine/search/Utf8Counter.h"

#include <algorithm>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/LineRules.h"
#include "engine/regex/PcreSettings.h"
#include "engine/regex/PcreWidths.h"
#include "engine/search/FileMatcher.h"
#include "engine/search/LiteralCount.h"
#include "engine/search/LiteralPrefilter.h"

namespace trawlix {

static_assert(pcre::kBaseOptions == (PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS |
                                     PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C));

namespace {

// The JIT stack of this thread for 8-bit code.
pcre2_jit_stack* ThreadJitStack8() {
    return pcre::ThreadJitStack<pcre2_jit_stack, pcre2_jit_stack_create, pcre2_jit_stack_free>();
}

// The same text as the 16-bit service gives for a failed match.
[[noreturn]] void RaiseMatchError(int code) {
    throw Exception(pcre::ErrorText<PCRE2_UCHAR, pcre2_get_error_message>(code));
}

bool LineStartsOnly(const pcre2_code* code) { return pcre::LineStartsOnly<pcre2_pattern_info>(code); }
bool MayStartWithLf(const pcre2_code* code) { return pcre::MayStartWithLf<pcre2_pattern_info>(code); }

// Bytes of the UTF-8 character whose first byte is b (the text is well-formed).
inline size_t CharWidth(unsigned char b) { return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4; }

}  // namespace

struct TUtf8Counter::TState {
    pcre2_match_data* MatchData = nullptr;
    pcre2_match_context* Context = nullptr;
    uint32_t Groups = 0;
    // For an expression that is nothing but literal text (the prefilter's
    // literals, exact): counted without PCRE2.
    std::optional<TLiteralPrefilter> Literals;
    // Where a search may skip to the line of the next literal
    // (SkipsToLiterals): the literals every match holds.
    std::optional<TLiteralPrefilter> Required;
    // For counting in parts: the same expression compiled to let a search
    // stop at a given start position (pcre2_set_offset_limit), made when
    // first needed; the context carries the limit of each search.
    std::string Pattern;
    uint32_t Options = 0;
    bool PartTried = false;
    pcre2_code* PartCode = nullptr;
    pcre2_match_context* PartContext = nullptr;
    ~TState() {
        if (MatchData) pcre2_match_data_free(MatchData);
        if (Context) pcre2_match_context_free(Context);
        if (PartCode) pcre2_code_free(PartCode);
        if (PartContext) pcre2_match_context_free(PartContext);
    }
    // False when it cannot be made.
    bool MakePartCode() {
        if (PartTried) return PartCode != nullptr;
        PartTried = true;
        pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
        if (!context) return false;
        pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
        int error = 0;
        PCRE2_SIZE offset = 0;
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(Pattern.data()), Pattern.size(),
                                         Options | PCRE2_USE_OFFSET_LIMIT, &error, &offset, context);
        pcre2_compile_context_free(context);
        if (!code) return false;
        size_t jitSize = 0;
        pcre2_match_context* matchContext = pcre2_match_context_create(nullptr);
        if (!matchContext || pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0 ||
            pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jitSize) != 0 || jitSize == 0) {
            if (matchContext) pcre2_match_context_free(matchContext);
            pcre2_code_free(code);
            return false;
        }
        pcre2_set_match_limit(matchContext, pcre::kCheapLimit);
        pcre2_set_heap_limit(matchContext, pcre::kHeapLimitKiB);
        PartCode = code;
        PartContext = matchContext;
        return true;
    }
};

TUtf8Counter::TUtf8Counter(const std::u16string& pattern, bool ignoreCase, bool multiLine,
                           TTrawlixerCountMatches mode)
    : FMode(mode), FState(std::make_unique<TState>()) {
    uint32_t jit = 0;
    if (pcre2_config(PCRE2_CONFIG_JIT, &jit) < 0 || !jit) return;
    // A lone surrogate has no UTF-8 form; such an expression stays with the
    // 16-bit service.
    if (!IsWellFormedUtf16(pattern)) return;
    const std::string written = Utf16ToUtf8(pattern);
    // As the 16-bit service: the pattern as written must compile, and the
    // pattern with the line rules is matched.
    const std::string bytes = Utf16ToUtf8(pcre::WithLineRules(pattern, multiLine));
    pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
    if (!context) return;
    pcre2_set_newline(context, PCRE2_NEWLINE_ANYCRLF);
    // Only well-formed text comes here, so the library need not be told to
    // tolerate broken sequences (and PCRE2 10.42's JIT code then gets
    // lookbehind before a multi-byte character wrong), nor check the text.
    uint32_t options =
        pcre::kBaseOptions | (ignoreCase ? PCRE2_CASELESS : 0) | (multiLine ? PCRE2_MULTILINE : 0);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(written.data()), written.size(), options, &error,
                                     &offset, context);
    if (code) {
        pcre2_code_free(code);
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes.data()), bytes.size(), options, &error, &offset,
                             context);
    }
    // As the 16-bit service: no .* shortcut where a match may begin with the
    // LF of a CR LF pair.
    if (code && LineStartsOnly(code)) {
        pcre2_code* plain = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(bytes.data()), bytes.size(),
                                          options | PCRE2_NO_DOTSTAR_ANCHOR, &error, &offset, context);
        if (plain && !LineStartsOnly(plain) && MayStartWithLf(plain)) {
            pcre2_code_free(code);
            code = plain;
            options |= PCRE2_NO_DOTSTAR_ANCHOR;
        } else if (plain) {
            pcre2_code_free(plain);
        }
    }
    pcre2_compile_context_free(context);
    if (!code) return;
    // (*NO_JIT) in the pattern: the compile succeeds without making code.
    size_t jitSize = 0;
    if (pcre2_jit_compile(code, PCRE2_JIT_COMPLETE) != 0 || pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &jitSize) != 0 ||
        jitSize == 0) {
        pcre2_code_free(code);
        return;
    }
    FState->MatchData = pcre2_match_data_create_from_pattern(code, nullptr);
    FState->Context = pcre2_match_context_create(nullptr);
    if (!FState->MatchData || !FState->Context) {
        pcre2_code_free(code);
        return;
    }
    // Every position may spend what the 16-bit service lets it spend for
    // free; a text with a dearer one goes to that service, which bounds the
    // work of the whole text.
    pcre2_set_match_limit(FState->Context, pcre::kCheapLimit);
    pcre2_set_heap_limit(FState->Context, pcre::kHeapLimitKiB);
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &FState->Groups);
    FCode = code;
    // Conservative: any backslash-G or -K, or "(*" (a verb, or a start
    // option), even where it is only an escaped or quoted text; in the
    // pattern as written, as the line rules' own \G only acts at the LF of a
    // CR LF pair, where no part begins and no skip lands.
    const bool startFree = written.find("\\G") == std::string::npos && written.find("\\K") == std::string::npos &&
                           written.find("(*") == std::string::npos;
    if (auto literals = TLiteralPrefilter::For(pattern, ignoreCase)) {
        if (literals->Exact()) {
            // Literals have no groups, and in well-formed UTF-8 their bytes
            // occur only where their characters begin and end.
            FState->Literals = std::move(literals);
        } else if (startFree && TLiteralPrefilter::NoMatchHoldsLf(pattern)) {
            FState->Required = std::move(literals);
            FSkipsToLiterals = true;
        }
    }
    FState->Pattern = bytes;
    FState->Options = options;
    FSplittable = mode != ncSubMatches && startFree;
}

TUtf8Counter::~TUtf8Counter() {
    if (FCode) pcre2_code_free(static_cast<pcre2_code*>(FCode));
}

std::optional<std::vector<int32_t>> TUtf8Counter::Match(std::string_view bytes) {
    // A literal is counted by the vectorised scan: PCRE2 would be called
    // once for every occurrence, and common words occur thousands of times
    // in a file.
    if (const auto& literals = FState->Literals; literals && !literals->HoldsSign(bytes)) {
        const uint64_t n = TLiteralCount::CountIn(bytes, literals->Literals(), literals->IgnoreCase(),
                                                  FMode == ncFiles ? 1 : UINT64_MAX);
        if (n == 0) return std::vector<int32_t>();
        return ClampCounts({static_cast<int64_t>(std::min<uint64_t>(n, INT64_MAX))});
    }
    auto* code = static_cast<pcre2_code*>(FCode);
    pcre2_jit_stack_assign(FState->Context, nullptr, ThreadJitStack8());
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(bytes.data());
    const size_t length = bytes.size();
    const size_t groups = FState->Groups;
    std::vector<int64_t> counts;  // matches, then each group's non-empty sub-matches
    // Ignoring case, a sign of k or s may stand where a literal's letter
    // would: such a text is searched at every position.
    const TLiteralPrefilter* required = FState->Required ? &*FState->Required : nullptr;
    if (required && required->HoldsSign(bytes)) required = nullptr;
    std::vector<size_t> nextLiteral;
    if (required)
        for (const std::string& literal : required->Literals())
            nextLiteral.push_back(TLiteralPrefilter::Find(bytes, literal, required->IgnoreCase(), 0));
    size_t from = 0;
    for (;;) {
        if (required) {
            // The earliest literal from here on; each is looked for again
            // only once the search has passed where it was found.
            size_t literal = std::string_view::npos;
            for (size_t k = 0; k < nextLiteral.size(); ++k) {
                if (nextLiteral[k] != std::string_view::npos && nextLiteral[k] < from)
                    nextLiteral[k] = TLiteralPrefilter::Find(bytes, required->Literals()[k], required->IgnoreCase(), from);
                literal = std::min(literal, nextLiteral[k]);
            }
            if (literal == std::string_view::npos) break;
            // Back to the start of its line, no further than the search's start.
            if (const size_t lf = bytes.substr(from, literal - from).rfind('\n'); lf != std::string_view::npos)
                from += lf + 1;
        }
        const int rc = pcre2_match(code, subject, length, from, PCRE2_NO_UTF_CHECK, FState->MatchData, FState->Context);
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc == PCRE2_ERROR_MATCHLIMIT) return std::nullopt;
        if (rc < 0) RaiseMatchError(rc);
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FState->MatchData);
        if (pcre::EmptyInsideCrLf(bytes, ovector[0], ovector[1], from)) {
            from = ovector[0] + 1;
            continue;
        }
        if (FMode == ncFiles) return std::vector<int32_t>{1};
        if (counts.empty()) counts.assign(FMode == ncSubMatches ? groups + 1 : 1, 0);
        ++counts[0];
        if (FMode == ncSubMatches)
            for (size_t i = 1; i <= groups; ++i)
                if (ovector[2 * i] != PCRE2_UNSET) ++counts[i];
        const size_t start = ovector[0];
        const size_t end = ovector[1];
        // As the 16-bit service: one character on after an empty match (a CR
        // LF pair as one), and always on, even if \K reported a match before
        // the search.
        const bool crlf = start + 1 < length && subject[start] == '\r' && subject[start + 1] == '\n';
        const size_t next = end > start ? end : start + (crlf ? 2 : start < length ? CharWidth(subject[start]) : 1);
        from = std::max(next, from + 1);
        if (from > length) break;
    }
    return ClampCounts(counts);
}

size_t TUtf8Counter::PartStart(std::string_view bytes, size_t at) {
    while (at < bytes.size() && at > 0 &&
           ((static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80 || (bytes[at] == '\n' && bytes[at - 1] == '\r')))
        ++at;
    return at;
}

int TUtf8Counter::Step(std::string_view bytes, size_t from, size_t until, size_t& next) {
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(bytes.data());
    const size_t length = bytes.size();
    // A search tries no start position far past until: without a limit,
    // the last search of each part would go on through the rest of the
    // text. The limit is until itself, never the position before it: PCRE2
    // 10.46's JIT code may report a match at a limit that is the LF of a
    // CR LF pair, a position the search would otherwise step over (and may
    // report one past the limit); what begins at until or later is left out
    // here.
    pcre2_set_offset_limit(FState->PartContext, until);
    for (;;) {
        if (from > length || from >= until) return 0;
        const int rc = pcre2_match(FState->PartCode, subject, length, from, PCRE2_NO_UTF_CHECK, FState->MatchData,
                                   FState->PartContext);
        if (rc == PCRE2_ERROR_NOMATCH) return 0;
        if (rc == PCRE2_ERROR_MATCHLIMIT) return -1;
        if (rc < 0) RaiseMatchError(rc);
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FState->MatchData);
        const size_t start = ovector[0];
        const size_t end = ovector[1];
        if (start >= until) return 0;
        // As Match: no empty match between CR and LF after the search's start.
        if (pcre::EmptyInsideCrLf(bytes, start, end, from)) {
            from = start + 1;
            continue;
        }
        // As Match: one character on after an empty match, a CR LF pair as one.
        const bool crlf = start + 1 < length && subject[start] == '\r' && subject[start + 1] == '\n';
        next = std::max(end > start ? end : start + (crlf ? 2 : start < length ? CharWidth(subject[start]) : 1), from + 1);
        return 1;
    }
}

std::optional<TUtf8Counter::TPart> TUtf8Counter::ScanPart(std::string_view bytes, size_t from, size_t until,
                                                          bool firstOnly) {
    if (!FState->MakePartCode()) return std::nullopt;
    pcre2_jit_stack_assign(FState->PartContext, nullptr, ThreadJitStack8());
    TPart part;
    for (;;) {
        part.Searches.push_back(from);
        size_t next = 0;
        const int rc = Step(bytes, from, until, next);
        if (rc < 0) return std::nullopt;
        if (rc == 0) break;
        if (firstOnly) {
            part.Searches.push_back(next);
            break;
        }
        from = next;
    }
    return part;
}

std::optional<int64_t> TUtf8Counter::CountParts(std::string_view bytes, const std::vector<size_t>& bounds,
                                                const std::vector<TPart>& parts) {
    if (!FState->MakePartCode()) return std::nullopt;
    pcre2_jit_stack_assign(FState->PartContext, nullptr, ThreadJitStack8());
    int64_t total = 0;
    size_t x = 0;  // where the next search of the whole text starts
    for (size_t k = 0; k < parts.size(); ++k) {
        const std::vector<size_t>& searches = parts[k].Searches;
        const size_t end = bounds[k + 1];
        while (x < end) {
            const auto same = std::lower_bound(searches.begin(), searches.end(), x);
            if (same != searches.end() && *same == x) {
                // From here on the part's searches are the text's own; its
                // last one found nothing before the part's end.
                total += searches.end() - same - 1;
                x = std::max(searches.back(), end);
                break;
            }
            size_t next = 0;
            const int rc = Step(bytes, x, end, next);
            if (rc < 0) return std::nullopt;
            if (rc == 0) {
                x = end;
                break;
            }
            ++total;
            x = next;
        }
    }
    return total;
}

}  // namespace trawlix
