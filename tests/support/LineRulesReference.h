// A slow reference for the line rules that users are told about, to hold
// the regular-expression service against: it finds the matches of a pattern
// as written (not as the service rewrites it) by trying every start
// position on its own, anchored, where PCRE2 never passes over a position,
// and checks each multi-line ^ that the pattern tries, through a callout
// before every item, against the rule: never between the CR and the LF of a
// pair, except where the search started. An empty match there is passed
// over likewise. The text is cut at lone surrogates as the service
// documents it. Used by RegExpTest and the RegExp fuzz target; the caller's
// thread.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/regex/PcreSettings.h"

namespace trawlix::reference {

// True where the reference applies: a trial at each position alone differs
// from one search through the text for \G, \K and the verbs (and a start
// option may set other line ends).
inline bool LineRulesApply(std::u16string_view pattern) {
    return pattern.find(u"\\G") == std::u16string_view::npos && pattern.find(u"\\K") == std::u16string_view::npos &&
           pattern.find(u"(*") == std::u16string_view::npos;
}

namespace detail {

struct TCalloutState {
    std::u16string_view Pattern;
    std::u16string_view Text;
    size_t PieceStart = 0;
    size_t From = 0;
};

inline bool BetweenCrLf(std::u16string_view text, size_t p) {
    return p > 0 && p < text.size() && text[p - 1] == u'\r' && text[p] == u'\n';
}

inline int CheckCaret(pcre2_callout_block* block, void* data) {
    const auto* state = static_cast<const TCalloutState*>(data);
    // The item may reach over what the pattern ignores after it (\E, white
    // space in extended mode); a literal ^ (in \Q...\E) cannot match an LF,
    // so failing it there changes nothing.
    if (block->pattern_position < state->Pattern.size() && state->Pattern[block->pattern_position] == u'^') {
        const size_t at = state->PieceStart + block->current_position;
        if (at != state->From && BetweenCrLf(state->Text, at)) return 1;  // this ^ fails
    }
    return 0;
}

inline bool LoneSurrogateAt(std::u16string_view t, size_t i) {
    const char16_t c = t[i];
    if (c < 0xD800 || c > 0xDFFF) return false;
    if (c <= 0xDBFF) return !(i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF);
    return !(i > 0 && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF);
}

inline bool LowHalfOfPair(std::u16string_view t, size_t i) {
    return i > 0 && i < t.size() && t[i] >= 0xDC00 && t[i] <= 0xDFFF && t[i - 1] >= 0xD800 && t[i - 1] <= 0xDBFF;
}

}  // namespace detail

// Every match (all: else the first) as the service's ForEachMatch gives
// them: start, end, then each group's pair (-1 for one that took no part).
// Nothing when the pattern does not compile or the work grows too large.
inline std::optional<std::vector<int32_t>> ReferenceMatches(std::u16string_view pattern, std::u16string_view text,
                                                            bool ignoreCase, bool multiLine, bool all) {
    using namespace detail;
    pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options = pcre::kBaseOptions | PCRE2_AUTO_CALLOUT | (ignoreCase ? PCRE2_CASELESS : 0) |
                             (multiLine ? PCRE2_MULTILINE : 0);
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, cc);
    pcre2_compile_context_free(cc);
    if (!code) return std::nullopt;
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    pcre2_match_context* mc = pcre2_match_context_create(nullptr);
    TCalloutState state{pattern, text};
    pcre2_set_callout(mc, CheckCaret, &state);
    // Each position alone, through a callout before every item: a fuzzed
    // pattern that backtracks much is left out rather than slowing the run.
    pcre2_set_match_limit(mc, 20'000);
    uint32_t groups = 0;
    pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);

    std::vector<int32_t> out;
    bool failed = false;
    const size_t length = text.size();
    std::vector<size_t> lone;  // where the pieces end
    for (size_t i = 0; i < length; ++i)
        if (LoneSurrogateAt(text, i)) lone.push_back(i);
    size_t from = 0;
    while (from <= length && !failed) {
        // The first match at or after from: each position alone, within its
        // piece.
        bool found = false;
        size_t start = 0;
        size_t end = 0;
        for (size_t p = from; p <= length && !found && !failed; ++p) {
            // A lone surrogate's place is the end of the piece before it.
            if (LowHalfOfPair(text, p)) continue;
            const auto next = std::lower_bound(lone.begin(), lone.end(), p);
            const size_t pieceStart = next == lone.begin() ? 0 : *(next - 1) + 1;
            const size_t pieceEnd = next == lone.end() ? length : *next;
            uint32_t matchOptions = PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK;
            if (pieceStart > 0) matchOptions |= PCRE2_NOTBOL;
            if (pieceEnd < length) matchOptions |= PCRE2_NOTEOL;
            state.PieceStart = pieceStart;
            state.From = from;
            const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data() + pieceStart),
                                       pieceEnd - pieceStart, p - pieceStart, matchOptions, md, mc);
            if (rc == PCRE2_ERROR_NOMATCH) continue;
            if (rc < 0) {
                failed = true;
                break;
            }
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            start = ov[0] + pieceStart;
            end = ov[1] + pieceStart;
            // No empty match between CR and LF, but where the search began.
            if (start == end && start > from && BetweenCrLf(text, start)) continue;
            found = true;
            out.push_back(static_cast<int32_t>(start));
            out.push_back(static_cast<int32_t>(end));
            for (uint32_t g = 1; g <= groups; ++g) {
                const bool set = ov[2 * g] != PCRE2_UNSET;
                out.push_back(set ? static_cast<int32_t>(ov[2 * g] + pieceStart) : -1);
                out.push_back(set ? static_cast<int32_t>(ov[2 * g + 1] + pieceStart) : -1);
            }
        }
        if (!found || !all) break;
        // On where the match ended; after an empty one, a character on (a
        // surrogate pair or a CR LF pair as one).
        size_t next = end;
        if (end == start) {
            const bool crlf = start + 1 < length && text[start] == u'\r' && text[start + 1] == u'\n';
            const bool pair = start + 1 < length && text[start] >= 0xD800 && text[start] <= 0xDBFF &&
                              text[start + 1] >= 0xDC00 && text[start + 1] <= 0xDFFF;
            next = start + (crlf || pair ? 2 : 1);
        }
        from = next;
    }
    pcre2_match_context_free(mc);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
    if (failed) return std::nullopt;
    return out;
}

}  // namespace trawlix::reference
