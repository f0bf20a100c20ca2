// The PCRE2 settings that every compiled search expression shares, whatever
// its code-unit width: the 16-bit service of PcreRegExp.cpp and the 8-bit
// counter of Utf8Counter.cpp compile and match with exactly these, so that
// they can never disagree. Constants and one rule of the match loops; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trawlix::pcre {

// Bits of PCRE2's compile options; the values are the library's own and the
// same for every code-unit width (checked where pcre2.h is included).
// \C could end a match inside a character, and the next search would then
// start there; refuse it rather than match half characters.
constexpr uint32_t kUtf = 0x00080000u;                // PCRE2_UTF
constexpr uint32_t kAltBsux = 0x00000002u;            // PCRE2_ALT_BSUX
constexpr uint32_t kMatchUnsetBackref = 0x00000200u;  // PCRE2_MATCH_UNSET_BACKREF
constexpr uint32_t kAllowEmptyClass = 0x00000001u;    // PCRE2_ALLOW_EMPTY_CLASS
constexpr uint32_t kDollarEndonly = 0x00000010u;      // PCRE2_DOLLAR_ENDONLY
constexpr uint32_t kNeverBackslashC = 0x00100000u;    // PCRE2_NEVER_BACKSLASH_C
constexpr uint32_t kBaseOptions =
    kUtf | kAltBsux | kMatchUnsetBackref | kAllowEmptyClass | kDollarEndonly | kNeverBackslashC;

// Runaway backtracking must end in an error, not in a hung search: see
// PcreRegExp.cpp for how the limits bound the work of one text.
constexpr uint32_t kMatchLimit = 10'000'000;
// What any start position may spend before the 16-bit service looks at it
// alone, against a budget per text; the 8-bit counter hands such a text to
// that service instead.
constexpr uint32_t kCheapLimit = 256;
// The interpreter keeps its backtracking frames on the heap (in KiB).
constexpr uint32_t kHeapLimitKiB = 512 * 1024;
// The JIT code keeps them on this stack; its memory is only touched as used,
// so a generous maximum costs nothing for ordinary patterns.
constexpr size_t kJitStackStart = 32 * 1024;
constexpr size_t kJitStackMax = 64 * 1024 * 1024;

// A CR LF pair is one line end, so no match of no characters lands between
// the two, except where the search began: only there when the last match
// ended at the CR. True when the match [start, end), found by a search from
// from, does; the match loops then go on with the next position. (PCRE2
// itself would report one there, now that it no longer passes over the LF
// of a pair: see LineRules.h.)
template <class TText>
bool EmptyInsideCrLf(const TText& text, size_t start, size_t end, size_t from) {
    return start == end && start > from && start < text.size() && text[start - 1] == '\r' && text[start] == '\n';
}

}  // namespace trawlix::pcre
