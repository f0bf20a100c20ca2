// The regular-expression service over PCRE2's 16-bit library, and the
// out-of-line members of its match views. An object and its collections stay
// on the thread that made them; only the JIT stack is shared, per thread.
//
// Two ways of matching, chosen when a pattern is compiled: JIT code (the
// normal case) and PCRE2's interpreter (where JIT code cannot be made, or
// the pattern asks for none with (*NO_JIT)). Both take the same path through
// a text with lone surrogates: it is cut at them into pieces of valid UTF-16
// (no match crosses one), and each piece is matched as its own subject with
// PCRE2_NO_UTF_CHECK, with PCRE2_NOTBOL / PCRE2_NOTEOL where a piece does not
// begin / end the text, so that ^ and $ do not match next to a lone
// surrogate while \b and lookaround act as at the text's ends, as users are
// told. (PCRE2_MATCH_INVALID_UTF would let a subject hold lone surrogates,
// but its JIT code and its interpreter then disagree next to one, and the
// interpreter checks the rest of the text on every call, which turns a
// global loop quadratic.) \A, \z and \Z see the piece's ends.
//
// The line rules (CR LF is one line end, but its LF is a character that
// classes match) are written into the compiled pattern (LineRules.h); the
// loop adds the one that concerns empty matches.
//
// Bounded work: PCRE2 applies its match limit to each start position anew,
// so a pattern that backtracks a lot at every position of a text (short of
// the limit each time) would run for minutes on one file. Every scan of a
// text (one Test, Execute, Replace or ForEachMatch) therefore has a budget,
// in PCRE2's match-limit units: each start position may spend kCheapLimit
// for free; a position that needs more is tried again alone with a growing
// limit, and every such try is charged to the budget in full. When the
// budget or the per-position kMatchLimit runs out, the scan raises "match
// limit exceeded". To find the dear position without trying every position
// alone, a call that hit the cheap limit is retried over ever smaller windows
// of start positions (PCRE2's offset limit), which grow again after each
// window that passed. Each window's call starts at its first position, so
// only there does \G behave otherwise than in one unbounded call: for a
// pattern that uses \G and is dear somewhere.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/regex/LineRules.h"
#include "engine/regex/PcreSettings.h"
#include "engine/regex/PcreWidths.h"
#include "engine/regex/RegExp.h"

namespace trawlix {
namespace {

// \C could end a match inside a surrogate pair, and the next search would
// then start there; refuse it rather than match half characters.
constexpr uint32_t kBaseOptions = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                                  PCRE2_ALLOW_EMPTY_CLASS | PCRE2_DOLLAR_ENDONLY |
                                  PCRE2_NEVER_BACKSLASH_C;

// Runaway backtracking must end in an error, not in a hung search: no start
// position may spend more than kMatchLimit, and no scan of a text more than
// kWorkBase + kWorkPerUnit * length on positions dearer than kCheapLimit
// (about half a second of JIT code at worst). Ordinary patterns spend well
// under a hundred units at any position.
constexpr uint32_t kMatchLimit = 10'000'000;
constexpr uint32_t kCheapLimit = 256;
constexpr uint64_t kWorkBase = 50'000'000;
constexpr uint64_t kWorkPerUnit = 16;
// Texts longer than this are refused, as files of 2 GiB and more are.
constexpr size_t kMaxTextLength = INT32_MAX;
// The interpreter keeps its backtracking frames on the heap (in KiB).
constexpr uint32_t kHeapLimitKiB = 512 * 1024;
// The JIT code keeps them on this stack; its memory is only touched as used,
// so a generous maximum costs nothing for ordinary patterns.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 64 * 1024 * 1024;
// The 8-bit counter of the search job (Utf8Counter.cpp) compiles and matches
// with the same settings.
static_assert(kBaseOptions == pcre::kBaseOptions && kMatchLimit == pcre::kMatchLimit &&
              kCheapLimit == pcre::kCheapLimit && kHeapLimitKiB == pcre::kHeapLimitKiB &&
              kJitStackStart == pcre::kJitStackStart && kJitStackMax == pcre::kJitStackMax);

struct TCodeFree { void operator()(pcre2_code* p) const { pcre2_code_free(p); } };
struct TMatchDataFree { void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); } };
struct TMatchContextFree { void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); } };
struct TCompileContextFree { void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); } };

using TCode = std::unique_ptr<pcre2_code, TCodeFree>;
using TMatchDataPtr = std::unique_ptr<pcre2_match_data, TMatchDataFree>;
using TMatchContext = std::unique_ptr<pcre2_match_context, TMatchContextFree>;
using TCompileContext = std::unique_ptr<pcre2_compile_context, TCompileContextFree>;

pcre2_jit_stack* ThreadJitStack() {
    return pcre::ThreadJitStack<pcre2_jit_stack, pcre2_jit_stack_create, pcre2_jit_stack_free>();
}

bool JitAvailable() {
    uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
}

std::u16string Number(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

std::u16string ErrorText(int code) { return pcre::ErrorText<PCRE2_UCHAR, pcre2_get_error_message>(code); }

[[noreturn]] void RaiseMatchError(int code) { throw Exception(ErrorText(code)); }

bool LineStartsOnly(const pcre2_code* code) { return pcre::LineStartsOnly<pcre2_pattern_info>(code); }
bool MayStartWithLf(const pcre2_code* code) { return pcre::MayStartWithLf<pcre2_pattern_info>(code); }

constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Code units of the character at p: a surrogate pair is one character.
size_t CharWidth(std::u16string_view text, size_t p) {
    return p + 1 < text.size() && IsHighSurrogate(text[p]) && IsLowSurrogate(text[p + 1]) ? 2 : 1;
}

// True when one of the four code units packed in x is a surrogate (high or
// low): a lane of (x & 0xF800) ^ 0xD800 is zero.
constexpr bool AnySurrogate(uint64_t x) {
    const uint64_t v = (x & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
    return ((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull) != 0;
}

// The first lone surrogate at or after from, or text.size(). from is never the
// low half of a pair: it is 0 or just after a lone surrogate. Every text is
// scanned once on every scan of it, so stretches without any surrogate are
// passed over eight (or four) code units at a time.
size_t NextLoneSurrogate(std::u16string_view text, size_t from) {
    size_t i = from;
    for (;;) {
#if defined(__SSE2__)
        const __m128i mask = _mm_set1_epi16(static_cast<short>(0xF800));
        const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
        while (i + 8 <= text.size()) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(x, mask), surrogate)) != 0) break;
            i += 8;
        }
#endif
        while (i + 4 <= text.size()) {
            uint64_t x;
            std::memcpy(&x, text.data() + i, sizeof x);
            if (AnySurrogate(x)) break;
            i += 4;
        }
        // At most eight units to look at one by one (a pair may reach one
        // further) before the fast steps go on.
        for (const size_t stop = std::min(text.size(), i + 8); i < stop; ++i) {
            const char16_t c = text[i];
            if (c < 0xD800 || c > 0xDFFF) continue;
            if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
                ++i;
                continue;
            }
            return i;
        }
        if (i >= text.size()) return text.size();
    }
}

void CheckLength(size_t length) {
    if (length > kMaxTextLength) throw Exception(std::u16string(u"text too long for a regular expression"));
}

// Code-unit offset p moved off the low half of a surrogate pair, where PCRE2
// may not start.
size_t CharStart(std::u16string_view text, size_t p) {
    return p > 0 && p < text.size() && IsLowSurrogate(text[p]) && IsHighSurrogate(text[p - 1]) ? p + 1 : p;
}

// One part of a parsed replacement: literal text or a piece of the match.
struct TPiece {
    enum TKind { pkText, pkGroup, pkBefore, pkAfter } Kind;
    std::u16string Text;  // pkText
    int Group = 0;        // pkGroup; 0 is the whole match
};

std::vector<TPiece> ParseReplacement(std::u16string_view r, int groups) {
    std::vector<TPiece> pieces;
    std::u16string literal;
    auto flush = [&] {
        if (!literal.empty()) pieces.push_back({TPiece::pkText, std::move(literal), 0});
        literal.clear();
    };
    auto reference = [&](TPiece::TKind kind, int group) {
        flush();
        pieces.push_back({kind, {}, group});
    };
    auto digit = [&](size_t i) { return i < r.size() && r[i] >= u'0' && r[i] <= u'9' ? r[i] - u'0' : -1; };
    size_t i = 0;
    while (i < r.size()) {
        if (r[i] != u'$' || i + 1 == r.size()) {
            literal += r[i++];
            continue;
        }
        const char16_t next = r[i + 1];
        if (next == u'$') {
            literal += u'$';
            i += 2;
        } else if (next == u'&') {
            reference(TPiece::pkGroup, 0);
            i += 2;
        } else if (next == u'`') {
            reference(TPiece::pkBefore, 0);
            i += 2;
        } else if (next == u'\'') {
            reference(TPiece::pkAfter, 0);
            i += 2;
        } else if (const int d1 = digit(i + 1); d1 >= 0) {
            const int d2 = digit(i + 2);
            if (d2 >= 0 && d1 * 10 + d2 >= 1 && d1 * 10 + d2 <= groups) {
                reference(TPiece::pkGroup, d1 * 10 + d2);
                i += 3;
            } else if (d1 >= 1 && d1 <= groups) {
                reference(TPiece::pkGroup, d1);
                i += 2;
            } else {
                literal += r[i++];
            }
        } else {
            literal += r[i++];
        }
    }
    flush();
    return pieces;
}

class TPcreRegExp final : public IRegExp2 {
public:
    explicit TPcreRegExp(bool useJit) : FUseJit(useJit && JitAvailable()) {}

    void SetPattern(const std::u16string& pattern) override {
        if (pattern == FPattern) return;
        FPattern = pattern;
        FStale = true;
    }
    const std::u16string& Pattern() const override { return FPattern; }
    void SetIgnoreCase(bool value) override {
        if (value == FIgnoreCase) return;
        FIgnoreCase = value;
        FStale = true;
    }
    bool IgnoreCase() const override { return FIgnoreCase; }
    void SetMultiline(bool value) override {
        if (value == FMultiline) return;
        FMultiline = value;
        FStale = true;
    }
    bool Multiline() const override { return FMultiline; }
    // Global changes how matches are collected, not the compiled pattern.
    void SetGlobal(bool value) override { FGlobal = value; }
    bool Global() const override { return FGlobal; }

    bool Test(std::u16string_view text) override {
        bool found = false;
        Scan(text, false, [&](const int32_t*) {
            found = true;
            return false;
        });
        return found;
    }

    IMatchCollection2 Execute(std::shared_ptr<const std::u16string> text) override {
        if (!text) text = std::make_shared<const std::u16string>();
        auto data = std::make_shared<TMatchData>();
        data->Subject = text;
        Scan(*text, FGlobal, [&](const int32_t* offsets) {
            data->Offsets.insert(data->Offsets.end(), offsets, offsets + 2 * (FGroups + 1));
            return true;
        });
        data->Groups = FGroups;
        return IMatchCollection2(std::move(data));
    }

    std::u16string Replace(std::u16string_view text, std::u16string_view replacement) override {
        std::u16string result;
        result.reserve(text.size());
        size_t copied = 0;
        EachReplacement(text, replacement, [&](size_t start, size_t end, const std::u16string& with) {
            result.append(text, copied, start - copied);
            result += with;
            copied = end;
        });
        result.append(text, copied);
        return result;
    }

    void ForEachReplacement(std::u16string_view text, std::u16string_view replacement,
                            const TReplacementVisitor& visit) override {
        EachReplacement(text, replacement, [&](size_t start, size_t end, const std::u16string& with) {
            visit(static_cast<int32_t>(start), static_cast<int32_t>(end), with);
        });
    }

    void ForEachMatch(std::u16string_view text, const TMatchVisitor& visit) override {
        Scan(text, FGlobal, [&](const int32_t* offsets) {
            return visit(std::span<const int32_t>(offsets, 2 * (static_cast<size_t>(FGroups) + 1)));
        });
    }

private:
    // Calls onMatch(start, end, replacement text) for every match that Replace
    // replaces, in text order. $` and $' can make the result grow with the
    // square of the text; it stops at the longest text the system can read
    // back.
    template <class TOnMatch>
    void EachReplacement(std::u16string_view text, std::u16string_view replacement, TOnMatch&& onMatch) {
        Prepare();
        const std::vector<TPiece> pieces = ParseReplacement(replacement, FGroups);
        std::u16string with;
        size_t total = 0;  // the result's length up to the end of with
        auto grow = [&](size_t n) {
            if (n > kMaxTextLength - total) throw Exception(std::u16string(u"replacement result too long"));
            total += n;
        };
        size_t copied = 0;
        auto append = [&](std::u16string_view part) {
            grow(part.size());
            with.append(part);
        };
        Scan(text, FGlobal, [&](const int32_t* o) {
            const size_t start = static_cast<size_t>(o[0]);
            const size_t end = static_cast<size_t>(o[1]);
            grow(start - copied);
            with.clear();
            for (const TPiece& piece : pieces) {
                switch (piece.Kind) {
                    case TPiece::pkText: append(piece.Text); break;
                    case TPiece::pkBefore: append(text.substr(0, start)); break;
                    case TPiece::pkAfter: append(text.substr(end)); break;
                    case TPiece::pkGroup: {
                        const int32_t* g = o + 2 * piece.Group;
                        if (g[0] >= 0) append(text.substr(static_cast<size_t>(g[0]), static_cast<size_t>(g[1] - g[0])));
                        break;
                    }
                }
            }
            onMatch(start, end, with);
            copied = end;
            return true;
        });
        grow(text.size() - copied);
    }

    // Compiles when a setting changed since the last compile; a compile error
    // is kept and raised again until the settings change.
    void Prepare() {
        if (FStale) Compile();
        if (FError) throw Exception(*FError);
    }

    void Compile() {
        FStale = false;
        FError.reset();
        FMatchData.reset();
        FCode.reset();
        FGroups = 0;
        FJit = false;

        const uint32_t options = kBaseOptions | PCRE2_USE_OFFSET_LIMIT | (FIgnoreCase ? PCRE2_CASELESS : 0) | (FMultiline ? PCRE2_MULTILINE : 0);
        // The pattern as written decides whether it compiles and where an
        // error is; what is matched is the pattern with the line rules.
        if (!CompileWith(FPattern, options)) return;
        std::u16string ruled = pcre::WithLineRules(FPattern, FMultiline);
        if (!CompileWith(ruled, options)) {
            // Not expected for a pattern that compiles; it keeps working,
            // without the rules.
            FError.reset();
            ruled = FPattern;
            if (!CompileWith(ruled, options)) return;
        }
        // PCRE2 takes a pattern that begins with .* for one that starts only
        // at line starts, and then, as for a multi-line ^, never tries the LF
        // of a CR LF pair. Where a match could begin with that LF (.*\n), the
        // pattern is compiled without that shortcut. (Utf8Counter.cpp does
        // the same.)
        if (LineStartsOnly(FCode.get())) {
            TCode shortcut = std::move(FCode);
            if (!CompileWith(ruled, options | PCRE2_NO_DOTSTAR_ANCHOR) || LineStartsOnly(FCode.get()) ||
                !MayStartWithLf(FCode.get())) {
                FError.reset();
                FCode = std::move(shortcut);
            }
        }
        if (FUseJit) {
            // pcre2_jit_compile also succeeds for a pattern that opts out with
            // (*NO_JIT), without making code; only the code's size tells.
            size_t jitSize = 0;
            FJit = pcre2_jit_compile(FCode.get(), PCRE2_JIT_COMPLETE) == 0 &&
                   pcre2_pattern_info(FCode.get(), PCRE2_INFO_JITSIZE, &jitSize) == 0 && jitSize > 0;
        }

        uint32_t groups = 0;
        pcre2_pattern_info(FCode.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
        FGroups = static_cast<int>(groups);
        FMatchData.reset(pcre2_match_data_create_from_pattern(FCode.get(), nullptr));
        if (!FMatchContext) {
            FMatchContext.reset(pcre2_match_context_create(nullptr));
            if (FMatchContext) {
                pcre2_set_heap_limit(FMatchContext.get(), kHeapLimitKiB);
                pcre2_set_match_limit(FMatchContext.get(), kCheapLimit);
                FMatchLimit = kCheapLimit;
            }
        }
        if (!FMatchData || !FMatchContext) {
            FCode.reset();
            FError = ErrorText(PCRE2_ERROR_NOMEMORY);
        }
        FOffsets.assign(2 * (FGroups + 1), -1);
    }

    bool CompileWith(const std::u16string& pattern, uint32_t options) {
        TCompileContext context(pcre2_compile_context_create(nullptr));
        if (!context) {
            FError = ErrorText(PCRE2_ERROR_NOMEMORY);
            return false;
        }
        pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
        int code = 0;
        PCRE2_SIZE offset = 0;
        FCode.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &code,
                                  &offset, context.get()));
        if (FCode) return true;
        FError = ErrorText(code) + u" at offset " + Number(static_cast<long long>(offset));
        return false;
    }

    // Calls onMatch with the absolute start/end offsets of the match and its
    // groups (-1/-1 for a group that did not take part) for the first match,
    // or for every match when all is set, until onMatch returns false. After
    // an empty match the next search starts one character (or one CR LF pair)
    // further on, so every scan ends.
    template <class TOnMatch>
    void Scan(std::u16string_view text, bool all, TOnMatch&& onMatch) {
        Prepare();
        CheckLength(text.size());
        if (FJit) pcre2_jit_stack_assign(FMatchContext.get(), nullptr, ThreadJitStack());

        const size_t length = text.size();
        TBudget budget{kWorkBase + kWorkPerUnit * length};
        // The piece of text handed to PCRE2: the stretch between two lone
        // surrogates.
        size_t pieceStart = 0;
        size_t pieceEnd = NextLoneSurrogate(text, 0);
        size_t from = 0;
        for (;;) {
            if (from > pieceEnd) {
                if (pieceEnd >= length) return;
                pieceStart = pieceEnd + 1;
                pieceEnd = NextLoneSurrogate(text, pieceStart);
                from = std::max(from, pieceStart);
                continue;
            }
            uint32_t options = PCRE2_NO_UTF_CHECK;
            if (pieceStart > 0) options |= PCRE2_NOTBOL;
            if (pieceEnd < length) options |= PCRE2_NOTEOL;
            const int rc = BoundedMatch(text.substr(0, pieceEnd), pieceStart, from, options, budget);
            if (rc == PCRE2_ERROR_NOMATCH) {
                from = pieceEnd + 1;
                continue;
            }
            if (rc < 0) RaiseMatchError(rc);

            // The match data was made for this pattern, so it holds a pair
            // for every group; PCRE2 marks the groups that took no part.
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(FMatchData.get());
            if (pcre::EmptyInsideCrLf(text, ovector[0] + pieceStart, ovector[1] + pieceStart, from)) {
                from = ovector[0] + pieceStart + 1;
                continue;
            }
            for (size_t i = 0; i < FOffsets.size(); i += 2) {
                const bool set = ovector[i] != PCRE2_UNSET;
                FOffsets[i] = set ? static_cast<int32_t>(ovector[i] + pieceStart) : -1;
                FOffsets[i + 1] = set ? static_cast<int32_t>(ovector[i + 1] + pieceStart) : -1;
            }
            if (!onMatch(static_cast<const int32_t*>(FOffsets.data())) || !all) return;

            const size_t start = static_cast<size_t>(FOffsets[0]);
            const size_t end = static_cast<size_t>(FOffsets[1]);
            // A CR LF pair is one line end: an empty match before it goes on
            // after it, as PCRE2's own global loop does, so that no empty
            // match lands between the two.
            const bool crlf = start + 1 < length && text[start] == u'\r' && text[start + 1] == u'\n';
            const size_t next = end > start ? end : start + (crlf ? 2 : CharWidth(text, start));
            // Always move on, even if \K reported a match before the search.
            from = std::max(next, from + 1);
            if (from > length) return;
        }
    }

    // What a scan may still spend on dear start positions, and the number of
    // further start positions (after the first) that the next call may try;
    // kAnyWindow for no limit.
    struct TBudget {
        uint64_t Left;
        size_t Window = kAnyWindow;
    };
    static constexpr size_t kAnyWindow = SIZE_MAX;

    int Match(std::u16string_view piece, size_t pieceStart, size_t from, uint32_t options, uint64_t limit,
              size_t lastStart) {
        // Most calls repeat the last call's limits.
        if (limit != FMatchLimit) {
            FMatchLimit = limit;
            pcre2_set_match_limit(FMatchContext.get(), static_cast<uint32_t>(limit));
        }
        const PCRE2_SIZE offsetLimit =
            lastStart >= piece.size() ? PCRE2_UNSET : static_cast<PCRE2_SIZE>(lastStart - pieceStart);
        if (offsetLimit != FOffsetLimit) {
            FOffsetLimit = offsetLimit;
            pcre2_set_offset_limit(FMatchContext.get(), offsetLimit);
        }
        return pcre2_match(FCode.get(), reinterpret_cast<PCRE2_SPTR>(piece.data() + pieceStart), piece.size() - pieceStart,
                           from - pieceStart, options, FMatchData.get(), FMatchContext.get());
    }

    // pcre2_match from from within text[pieceStart, piece.size()), with the
    // work bound described at the top of this file: the result of the first
    // match that starts at or after from, or PCRE2_ERROR_NOMATCH. Offsets in
    // the match data are relative to pieceStart.
    int BoundedMatch(std::u16string_view piece, size_t pieceStart, size_t from, uint32_t options, TBudget& budget) {
        const size_t end = piece.size();
        // Each call starts where \G holds, and the line rules let ^ hold
        // between a CR and its LF only where the search started: no later
        // call starts at such an LF, but at its CR (tried again, as cheaply
        // as before) or together with it.
        auto pairLf = [&](size_t p) { return p > pieceStart && p < end && piece[p - 1] == u'\r' && piece[p] == u'\n'; };
        for (;;) {
            const size_t lastStart = budget.Window >= end - from ? end : from + budget.Window;
            int rc = Match(piece, pieceStart, from, options, kCheapLimit, lastStart);
            if (rc != PCRE2_ERROR_MATCHLIMIT) {
                budget.Window = budget.Window >= kAnyWindow / 2 ? kAnyWindow : 2 * budget.Window + 1;
                if (rc != PCRE2_ERROR_NOMATCH || lastStart >= end) return rc;
                from = CharStart(piece, lastStart + 1);
                if (from > end) return rc;
                if (pairLf(from)) --from;
                continue;
            }
            if (budget.Window > 0 && from < end) {
                // A position in this window is dear; look at half of it.
                budget.Window = (lastStart - from) / 2;
                continue;
            }
            // from itself is dear: try it alone (with the LF after it if it
            // is a CR) until it is decided, paying for every try.
            const size_t last = pairLf(from + 1) ? from + 1 : from;
            for (uint64_t limit = 4 * uint64_t{kCheapLimit};; limit *= 4) {
                limit = std::min({limit, uint64_t{kMatchLimit}, budget.Left});
                budget.Left -= limit;
                rc = Match(piece, pieceStart, from, options, limit, last);
                if (rc != PCRE2_ERROR_MATCHLIMIT) break;
                if (limit == kMatchLimit || budget.Left == 0) return rc;
            }
            if (rc != PCRE2_ERROR_NOMATCH) return rc;
            if (last >= end) return rc;
            from = last + CharWidth(piece, last);
        }
    }

    const bool FUseJit;
    std::u16string FPattern;
    bool FIgnoreCase = false;
    bool FMultiline = false;
    bool FGlobal = false;

    bool FStale = true;
    std::optional<std::u16string> FError;
    TCode FCode;
    bool FJit = false;
    int FGroups = 0;
    TMatchDataPtr FMatchData;
    TMatchContext FMatchContext;
    // The limits last set in FMatchContext.
    uint64_t FMatchLimit = 0;
    PCRE2_SIZE FOffsetLimit = PCRE2_UNSET;
    std::vector<int32_t> FOffsets;
};

[[noreturn]] void RaiseBadIndex(const char16_t* what, int index) {
    throw Exception(u"no " + std::u16string(what) + u" with index " + Number(index));
}

int MatchCount(const TMatchData& data) {
    return static_cast<int>(data.Offsets.size() / (2 * static_cast<size_t>(data.Groups + 1)));
}

const int32_t* MatchOffsets(const TMatchData& data, int match) {
    return data.Offsets.data() + static_cast<size_t>(match) * 2 * static_cast<size_t>(data.Groups + 1);
}

}  // namespace

std::unique_ptr<IRegExp2> CoRegExp::Create() { return std::make_unique<TPcreRegExp>(true); }

std::unique_ptr<IRegExp2> CoRegExp::CreateWithoutJit() { return std::make_unique<TPcreRegExp>(false); }

std::optional<std::u16string> ISubMatches::Item(int index) const {
    if (IsEmpty(index)) return std::nullopt;
    const int32_t* group = MatchOffsets(*FData, FMatch) + 2 * (index + 1);
    return FData->Subject->substr(static_cast<size_t>(group[0]), static_cast<size_t>(group[1] - group[0]));
}

bool ISubMatches::IsEmpty(int index) const {
    if (index < 0 || index >= FData->Groups) RaiseBadIndex(u"sub-match", index);
    return MatchOffsets(*FData, FMatch)[2 * (index + 1)] < 0;
}

int IMatch2::FirstIndex() const { return MatchOffsets(*FData, FMatch)[0]; }

int IMatch2::Length() const {
    const int32_t* match = MatchOffsets(*FData, FMatch);
    return std::max(0, match[1] - match[0]);
}

std::u16string IMatch2::Value() const {
    return FData->Subject->substr(static_cast<size_t>(FirstIndex()), static_cast<size_t>(Length()));
}

int IMatchCollection2::Count() const { return MatchCount(*FData); }

IMatch2 IMatchCollection2::Item(int index) const {
    if (index < 0 || index >= Count()) RaiseBadIndex(u"match", index);
    return IMatch2(FData, index);
}

}  // namespace trawlix
