// TLiteralPrefilter: reading the literals out of an expression, and whether
// a match can hold a line feed (any thread, once per search), and the
// vectorised scan (any thread, once per file).
//
// The reading walks the expression as the regular-expression layer compiles
// it (UTF, ALT_BSUX, ALLOW_EMPTY_CLASS, no extended mode). It keeps runs of
// plain ASCII characters that every match of a top-level alternative must
// contain in this order and without anything in between; every other item is
// a gap that ends a run. Whatever it does not follow exactly (option
// settings, \Q...\E, verbs such as (*ACCEPT), comments, malformed braces)
// makes it give up, so that a prefilter is never wrong, only sometimes
// absent.
#include "engine/search/LiteralPrefilter.h"

#include "engine/regex/EscapeRegExp.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TRAWLIX_X86 1
#endif

namespace trawlix {
namespace {

bool IsAsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// An escaped character that stands for itself (ASCII punctuation or a space).
bool IsEscapedItself(char16_t d) { return d >= 0x20 && d < 0x7F && !IsAsciiAlnum(d); }

// A class of characters, none of them a line feed: not negated, members
// that are printable characters (a range from one of them lies above the
// control characters, whatever its end), \w, \d or escaped punctuation. i
// is at the '[' and goes past the ']'.
bool ClassWithoutLf(std::u16string_view p, size_t& i) {
    size_t j = i + 1;
    // [^...] holds the line feed; a leading ] closes an empty class here.
    if (j < p.size() && (p[j] == u'^' || p[j] == u']')) return false;
    while (j < p.size() && p[j] != u']') {
        const char16_t c = p[j];
        if (c == u'[') return false;  // [:alpha:] and the like: not followed
        if (c == u'\\') {
            if (j + 1 >= p.size()) return false;
            const char16_t d = p[j + 1];
            if (d != u'w' && d != u'd' && !IsEscapedItself(d)) return false;
            j += 2;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return false;
        ++j;
    }
    if (j >= p.size()) return false;
    i = j + 1;
    return true;
}

class TReader {
public:
    TReader(std::u16string_view p, bool ignoreCase) : P(p), FIgnoreCase(ignoreCase) {}

    // One literal per top-level alternative, or false when giving up.
    bool Read(std::vector<std::string>& out) {
        std::string run, best;
        auto endRun = [&] {
            if (run.size() > best.size()) best = run;
            run.clear();
        };
        auto endBranch = [&]() -> bool {
            endRun();
            if (best.empty()) return false;
            out.push_back(best);
            best.clear();
            return true;
        };
        size_t i = 0;
        while (i < P.size()) {
            const char16_t c = P[i];
            if (c == u'|') {
                if (!endBranch()) return false;
                ++i;
                continue;
            }
            // The item at i: a literal character (lit >= 0) or a gap.
            int lit = -1;
            if (c == u'(') {
                if (!SkipGroup(i)) return false;
            } else if (c == u'[') {
                if (!SkipClass(i)) return false;
            } else if (c == u'\\') {
                if (i + 1 >= P.size()) return false;
                const char16_t d = P[i + 1];
                if (d == u'Q' || d == u'E') return false;
                if (IsAsciiAlnum(d)) {
                    SkipEscape(i);
                } else {
                    if (d < 0x80) lit = static_cast<int>(d);
                    i += 2;
                }
            } else if (c == u')' || c == u'*' || c == u'+' || c == u'?' || c == u'{') {
                return false;  // nothing to repeat, or unbalanced: not a pattern worth reading
            } else {
                if (c < 0x80 && c != u'.' && c != u'^' && c != u'$') lit = static_cast<int>(c);
                ++i;
            }
            // Ignoring case, letters are kept in lower case; k and s also
            // match a character beyond ASCII, which the filter's signs
            // stand for (see HoldsSign).
            if (lit >= 0 && FIgnoreCase) lit = Lower(static_cast<char>(lit));
            // Its quantifier, if any.
            int minimum = 1;
            bool repeated = false;
            if (i < P.size()) {
                const char16_t q = P[i];
                if (q == u'?' || q == u'*') {
                    minimum = 0;
                    repeated = true;
                    ++i;
                } else if (q == u'+') {
                    repeated = true;
                    ++i;
                } else if (q == u'{') {
                    int n = 0;
                    if (!ReadBraces(i, n)) return false;
                    minimum = n;
                    repeated = true;
                }
                if (repeated && i < P.size() && (P[i] == u'?' || P[i] == u'+')) ++i;  // lazy, possessive
                if (repeated && i < P.size() && (P[i] == u'*' || P[i] == u'+' || P[i] == u'?' || P[i] == u'{'))
                    return false;
            }
            if (lit < 0 || minimum == 0) {
                endRun();
            } else {
                run.push_back(static_cast<char>(lit));
                if (repeated) endRun();
            }
        }
        return endBranch();
    }

private:
    // {n}, {n,} or {n,m}; anything else is a brace that this reading does
    // not follow.
    bool ReadBraces(size_t& i, int& minimum) {
        size_t j = i + 1;
        const size_t start = j;
        while (j < P.size() && IsDigit(P[j])) ++j;
        if (j == start || j - start > 5) return false;
        minimum = 0;
        for (size_t k = start; k < j; ++k) minimum = minimum * 10 + (P[k] - u'0');
        if (j < P.size() && P[j] == u',') {
            ++j;
            while (j < P.size() && IsDigit(P[j])) ++j;
        }
        if (j >= P.size() || P[j] != u'}') return false;
        i = j + 1;
        return true;
    }

    // An escape of a letter or digit, with whatever belongs to it: all of it
    // is a gap, so taking too much is safe, taking too little is not.
    void SkipEscape(size_t& i) {
        const char16_t d = P[i + 1];
        i += 2;
        auto skipWhile = [&](bool (*pred)(char16_t), size_t most) {
            for (size_t n = 0; n < most && i < P.size() && pred(P[i]); ++n) ++i;
        };
        auto skipBracketed = [&](char16_t open, char16_t close) {
            if (i < P.size() && P[i] == open) {
                while (i < P.size() && P[i] != close) ++i;
                if (i < P.size()) ++i;
                return true;
            }
            return false;
        };
        switch (d) {
            case u'x':
                if (!skipBracketed(u'{', u'}')) skipWhile(IsHex, 2);
                break;
            case u'u': skipWhile(IsHex, 4); break;
            case u'o':
            case u'N': skipBracketed(u'{', u'}'); break;
            case u'c':
                if (i < P.size()) ++i;
                break;
            case u'p':
            case u'P':
                if (!skipBracketed(u'{', u'}') && i < P.size()) ++i;
                break;
            case u'k':
            case u'g':
                if (!skipBracketed(u'{', u'}') && !skipBracketed(u'<', u'>') && !skipBracketed(u'\'', u'\'')) {
                    if (i < P.size() && (P[i] == u'-' || P[i] == u'+')) ++i;
                    skipWhile(IsDigit, 1000);
                }
                break;
            default:
                if (IsDigit(d)) skipWhile(IsDigit, 1000);
                break;
        }
    }

    // From '[' to just after its ']'.
    bool SkipClass(size_t& i) {
        size_t j = i + 1;
        if (j < P.size() && P[j] == u'^') ++j;
        // With empty classes allowed, a ']' right at the start closes the class.
        if (j < P.size() && P[j] == u']') {
            i = j + 1;
            return true;
        }
        while (j < P.size()) {
            const char16_t c = P[j];
            if (c == u'\\') {
                if (j + 1 < P.size() && (P[j + 1] == u'Q' || P[j + 1] == u'E')) return false;
                j += 2;
            } else if (c == u'[' && j + 1 < P.size() && (P[j + 1] == u':' || P[j + 1] == u'.' || P[j + 1] == u'=')) {
                const char16_t kind = P[j + 1];
                size_t k = j + 2;
                while (k + 1 < P.size() && !(P[k] == kind && P[k + 1] == u']')) ++k;
                if (k + 1 >= P.size()) return false;
                j = k + 2;
            } else if (c == u']') {
                i = j + 1;
                return true;
            } else {
                ++j;
            }
        }
        return false;
    }

    // From '(' to just after its ')'; a group is one gap, whatever it holds.
    bool SkipGroup(size_t& i) {
        if (i + 1 < P.size() && P[i + 1] == u'?') {
            // An option setting such as (?i) changes the rest of the
            // alternative; (?i:...) is a group like any other.
            size_t k = i + 2;
            if (k < P.size() && P[k] == u'#') return false;
            while (k < P.size() && ((P[k] >= u'a' && P[k] <= u'z') || (P[k] >= u'A' && P[k] <= u'Z') || P[k] == u'-' ||
                                    P[k] == u'^'))
                ++k;
            if (k > i + 2 && k < P.size() && P[k] == u')') return false;
        }
        int depth = 0;
        size_t j = i;
        while (j < P.size()) {
            const char16_t c = P[j];
            if (c == u'\\') {
                if (j + 1 < P.size() && (P[j + 1] == u'Q' || P[j + 1] == u'E')) return false;
                j += 2;
            } else if (c == u'[') {
                if (!SkipClass(j)) return false;
            } else if (c == u'(') {
                // Verbs such as (*ACCEPT) end a match early; comments may hold
                // parentheses.
                if (j + 1 < P.size() && (P[j + 1] == u'*')) return false;
                if (j + 2 < P.size() && P[j + 1] == u'?' && P[j + 2] == u'#') return false;
                ++depth;
                ++j;
            } else if (c == u')') {
                --depth;
                ++j;
                if (depth == 0) {
                    i = j;
                    return true;
                }
            } else {
                ++j;
            }
        }
        return false;
    }

    std::u16string_view P;
    bool FIgnoreCase;
};

// Compares n bytes; with ignoreCase, literal is lower-case ASCII.
inline bool SameBytes(const char* text, const char* literal, size_t n, bool ignoreCase) {
    if (!ignoreCase) return std::memcmp(text, literal, n) == 0;
    for (size_t i = 0; i < n; ++i)
        if (Lower(text[i]) != literal[i]) return false;
    return true;
}

constexpr size_t kNowhere = std::string_view::npos;

size_t FindScalar(const char* p, size_t n, std::string_view lit, bool ignoreCase, size_t from) {
    const size_t m = lit.size();
    for (size_t i = from; i + m <= n; ++i)
        if (SameBytes(p + i, lit.data(), m, ignoreCase)) return i;
    return kNowhere;
}

bool ContainsScalar(const char* p, size_t n, std::string_view lit, bool ignoreCase, size_t from) {
    return FindScalar(p, n, lit, ignoreCase, from) != kNowhere;
}

#ifdef TRAWLIX_X86
// The first and last byte of the literal are compared at 32 positions at once;
// only where both agree is the rest compared. With ignoreCase, bit 0x20 is set
// in the text before comparing with a lower-case letter, which can only add
// candidates (the comparison of the rest then decides).
__attribute__((target("avx2"))) size_t FindAvx2(const char* p, size_t n, std::string_view lit, bool ignoreCase,
                                                size_t from) {
    const size_t m = lit.size();
    const auto first = static_cast<unsigned char>(lit[0]);
    const auto last = static_cast<unsigned char>(lit[m - 1]);
    const bool foldFirst = ignoreCase && first >= 'a' && first <= 'z';
    const bool foldLast = ignoreCase && last >= 'a' && last <= 'z';
    const __m256i vFirst = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i vLast = _mm256_set1_epi8(static_cast<char>(last));
    const __m256i fold = _mm256_set1_epi8(0x20);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = from;
    for (; i + m - 1 + 32 <= n; i += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + m - 1));
        if (foldFirst) a = _mm256_or_si256(a, fold);
        if (foldLast) b = _mm256_or_si256(b, fold);
        const __m256i eq = _mm256_and_si256(_mm256_cmpeq_epi8(a, vFirst), _mm256_cmpeq_epi8(b, vLast));
        if (_mm256_testc_si256(zero, eq)) continue;
        uint32_t mask = static_cast<uint32_t>(_mm256_movemask_epi8(eq));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (m <= 2 || SameBytes(p + i + bit + 1, lit.data() + 1, m - 2, ignoreCase)) return i + bit;
            mask &= mask - 1;
        }
    }
    return FindScalar(p, n, lit, ignoreCase, i);
}

__attribute__((target("avx2"))) bool ContainsAvx2(const char* p, size_t n, std::string_view lit, bool ignoreCase) {
    return FindAvx2(p, n, lit, ignoreCase, 0) != kNowhere;
}

size_t FindSse2(const char* p, size_t n, std::string_view lit, bool ignoreCase, size_t from) {
    const size_t m = lit.size();
    const auto first = static_cast<unsigned char>(lit[0]);
    const auto last = static_cast<unsigned char>(lit[m - 1]);
    const bool foldFirst = ignoreCase && first >= 'a' && first <= 'z';
    const bool foldLast = ignoreCase && last >= 'a' && last <= 'z';
    const __m128i vFirst = _mm_set1_epi8(static_cast<char>(first));
    const __m128i vLast = _mm_set1_epi8(static_cast<char>(last));
    const __m128i fold = _mm_set1_epi8(0x20);
    size_t i = from;
    for (; i + m - 1 + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + m - 1));
        if (foldFirst) a = _mm_or_si128(a, fold);
        if (foldLast) b = _mm_or_si128(b, fold);
        uint32_t mask = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, vFirst), _mm_cmpeq_epi8(b, vLast))));
        while (mask) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            if (m <= 2 || SameBytes(p + i + bit + 1, lit.data() + 1, m - 2, ignoreCase)) return i + bit;
            mask &= mask - 1;
        }
    }
    return FindScalar(p, n, lit, ignoreCase, i);
}

bool ContainsSse2(const char* p, size_t n, std::string_view lit, bool ignoreCase) {
    return FindSse2(p, n, lit, ignoreCase, 0) != kNowhere;
}

// The buckets that 32 bytes at p may belong to, by the tables of one byte index.
__attribute__((target("avx2"))) inline __m256i Classify(const char* p, __m256i lo, __m256i hi, __m256i nibble) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, nibble));
    const __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    return _mm256_and_si256(l, h);
}

// The single pass over several literals (see BuildBuckets). Each of the
// first width bytes at 32 positions is looked up in the tables of its byte
// index by its low and its high nibble; a position stays a candidate for the
// buckets whose bit every lookup has. Positions the vectors cannot reach at
// the end are left to the plain scan of each literal, from where they begin.
__attribute__((target("avx2"))) bool ContainsAnyAvx2(const char* p, size_t n, const std::vector<std::string>& literals,
                                                    bool ignoreCase, int width, const uint8_t* low,
                                                    const uint8_t* high) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i lo[3], hi[3];
    for (int k = 0; k < width; ++k) {
        lo[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low + 16 * k)));
        hi[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high + 16 * k)));
    }
    const size_t buckets = std::min<size_t>(literals.size(), 8);
    size_t i = 0;
    for (; i + static_cast<size_t>(width) - 1 + 32 <= n; i += 32) {
        __m256i r = Classify(p + i, lo[0], hi[0], nibble);
        if (width > 1) r = _mm256_and_si256(r, Classify(p + i + 1, lo[1], hi[1], nibble));
        if (width > 2) r = _mm256_and_si256(r, Classify(p + i + 2, lo[2], hi[2], nibble));
        if (_mm256_testz_si256(r, r)) continue;
        alignas(32) uint8_t found[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(found), r);
        uint32_t mask = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
        while (mask) {
            const unsigned j = static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            const size_t at = i + j;
            for (unsigned bits = found[j]; bits; bits &= bits - 1) {
                const size_t bucket = static_cast<size_t>(__builtin_ctz(bits));
                for (size_t l = bucket; l < literals.size(); l += buckets) {
                    const std::string& lit = literals[l];
                    if (at + lit.size() <= n && SameBytes(p + at, lit.data(), lit.size(), ignoreCase)) return true;
                }
            }
        }
    }
    for (const std::string& lit : literals)
        if (ContainsScalar(p, n, lit, ignoreCase, i)) return true;
    return false;
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
#endif

// The one character beyond ASCII that an ASCII letter also matches ignoring
// case, in UTF-8: the KELVIN SIGN for k, the LATIN SMALL LETTER LONG S for s.
std::string_view CaseSign(char letter) {
    if (letter == 'k') return "\xE2\x84\xAA";
    if (letter == 's') return "\xC5\xBF";
    return {};
}

}  // namespace

std::optional<TLiteralPrefilter> TLiteralPrefilter::For(std::u16string_view pattern, bool ignoreCase) {
    TLiteralPrefilter filter;
    filter.FIgnoreCase = ignoreCase;
    TReader reader(pattern, ignoreCase);
    if (!reader.Read(filter.FLiterals)) return std::nullopt;
    // Exact when every alternative is its literal, whole (ASCII only is
    // kept in a literal).
    if (const auto alternatives = AlternativesOf(pattern); alternatives && alternatives->size() == filter.FLiterals.size()) {
        filter.FExact = true;
        for (size_t k = 0; k < alternatives->size() && filter.FExact; ++k) {
            std::string bytes;
            for (const char16_t c : (*alternatives)[k])
                bytes += c < 0x80 ? (ignoreCase ? Lower(static_cast<char>(c)) : static_cast<char>(c)) : '\x80';
            filter.FExact = bytes == filter.FLiterals[k];
        }
    }
    if (ignoreCase)
        for (const char letter : {'k', 's'})
            for (const std::string& literal : filter.FLiterals)
                if (literal.find(letter) != std::string::npos) {
                    filter.FSigns.emplace_back(CaseSign(letter));
                    break;
                }
    filter.BuildBuckets();
    return filter;
}

void TLiteralPrefilter::BuildBuckets() {
    FWidth = 0;
    if (FLiterals.size() < 2) return;
    size_t shortest = FLiterals.front().size();
    for (const std::string& literal : FLiterals) shortest = std::min(shortest, literal.size());
    FWidth = static_cast<int>(std::min<size_t>(shortest, 3));
    FLow.fill(0);
    FHigh.fill(0);
    const size_t buckets = std::min<size_t>(FLiterals.size(), 8);
    for (size_t l = 0; l < FLiterals.size(); ++l) {
        const auto bit = static_cast<uint8_t>(1u << (l % buckets));
        for (int k = 0; k < FWidth; ++k) {
            const auto c = static_cast<unsigned char>(FLiterals[l][static_cast<size_t>(k)]);
            // Ignoring case, a lower-case letter of the literal stands for
            // both of its cases in the text.
            for (unsigned char v : {c, static_cast<unsigned char>(FIgnoreCase && c >= 'a' && c <= 'z' ? c - 32 : c)}) {
                FLow[static_cast<size_t>(16 * k + (v & 15))] |= bit;
                FHigh[static_cast<size_t>(16 * k + (v >> 4))] |= bit;
            }
        }
    }
}

bool TLiteralPrefilter::Contains(std::string_view bytes, std::string_view literal, bool ignoreCase) {
    if (literal.empty()) return true;
    if (bytes.size() < literal.size()) return false;
#ifdef TRAWLIX_X86
    if (kHaveAvx2) return ContainsAvx2(bytes.data(), bytes.size(), literal, ignoreCase);
    return ContainsSse2(bytes.data(), bytes.size(), literal, ignoreCase);
#else
    if (!ignoreCase) return bytes.find(literal) != std::string_view::npos;
    return ContainsScalar(bytes.data(), bytes.size(), literal, ignoreCase, 0);
#endif
}

size_t TLiteralPrefilter::Find(std::string_view bytes, std::string_view literal, bool ignoreCase, size_t from) {
    if (literal.empty() || from + literal.size() > bytes.size()) return kNowhere;
#ifdef TRAWLIX_X86
    return kHaveAvx2 ? FindAvx2(bytes.data(), bytes.size(), literal, ignoreCase, from)
                     : FindSse2(bytes.data(), bytes.size(), literal, ignoreCase, from);
#else
    return FindScalar(bytes.data(), bytes.size(), literal, ignoreCase, from);
#endif
}

// Read conservatively: characters other than controls, \w \d \b \B (ASCII
// only in this dialect), escaped punctuation, classes that ClassWithoutLf
// takes, plain and (?: groups, alternatives and quantifiers.
bool TLiteralPrefilter::NoMatchHoldsLf(std::u16string_view p) {
    for (size_t i = 0; i < p.size();) {
        const char16_t c = p[i];
        if (c == u'\\') {
            if (i + 1 >= p.size()) return false;
            const char16_t d = p[i + 1];
            if (d != u'w' && d != u'd' && d != u'b' && d != u'B' && !IsEscapedItself(d)) return false;
            i += 2;
        } else if (c == u'[') {
            if (!ClassWithoutLf(p, i)) return false;
        } else if (c == u'(') {
            if (i + 1 < p.size() && p[i + 1] == u'?') {
                if (i + 2 >= p.size() || p[i + 2] != u':') return false;
                i += 3;
            } else {
                ++i;
            }
        } else if (c == u'.' || c == u'^' || c == u'$' || c < 0x20 || c == 0x7F) {
            return false;
        } else {
            ++i;  // a character, a quantifier, a group's end or a bar
        }
    }
    return true;
}

size_t TLiteralPrefilter::MaxLength() const {
    size_t n = 0;
    for (const std::string& literal : FLiterals) n = std::max(n, literal.size());
    for (const std::string_view sign : FSigns) n = std::max(n, sign.size());
    return n;
}

bool TLiteralPrefilter::MayMatch(std::string_view bytes) const {
    // A text with a sign may match through it, without any literal; signs
    // are rare, and their bytes rarer still, so looking for them costs
    // little beside the literals' scan.
    return HoldsSign(bytes) || HoldsLiteral(bytes);
}

bool TLiteralPrefilter::HoldsSign(std::string_view bytes) const {
    for (const std::string_view sign : FSigns)
        if (Contains(bytes, sign, false)) return true;
    return false;
}

bool TLiteralPrefilter::HoldsLiteral(std::string_view bytes) const {
#ifdef TRAWLIX_X86
    if (FWidth > 0 && kHaveAvx2)
        return ContainsAnyAvx2(bytes.data(), bytes.size(), FLiterals, FIgnoreCase, FWidth, FLow.data(), FHigh.data());
#endif
    for (const std::string& literal : FLiterals)
        if (Contains(bytes, literal, FIgnoreCase)) return true;
    return false;
}

}  // namespace trawlix
