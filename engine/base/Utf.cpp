// UTF-8 <-> UTF-16 conversions, lossless and replacing. Stateless; any thread.
#include "engine/base/Utf.h"

#include <cstdint>
#include <cstring>
#include <cwctype>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace trawlix {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the bytes there do
// not start a valid sequence. On 0, *subpart receives the length of the
// maximal subpart (at least 1), the unit that a replacing decoder turns into
// one U+FFFD.
inline int ValidSequence(const unsigned char* p, const unsigned char* end, char32_t& cp, int& subpart) {
    unsigned char b0 = p[0];
    subpart = 1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int need;
    // These bounds narrow only the first continuation byte: E0 80 would be an overlong form, F4 90
    // would lie above U+10FFFF. After it the loop goes back to 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 could only begin overlong forms, so they fall through to the last branch with
    // 80..BF and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    const unsigned char* q = p + 1;
    for (int i = 0; i < need; ++i, ++q) {
        // A sequence cut off by the end keeps the subpart reached so far: E2 82 as the last bytes
        // gives 2.
        if (q >= end) return 0;
        unsigned char b = *q;
        if (b < lo || b > hi) return 0;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        subpart = i + 2;
    }
    return need + 1;
}


// The length of the run of ASCII bytes at p, at most end - p; 16 bytes at a
// time where the machine has vectors.
inline size_t AsciiRun(const unsigned char* p, const unsigned char* end) {
    const unsigned char* q = p;
#if defined(__x86_64__)
    while (end - q >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        // Bit i of the mask is the top bit of byte i, so the lowest set bit is the index of the
        // first byte that is not ASCII.
        const int mask = _mm_movemask_epi8(v);
        if (mask != 0) return static_cast<size_t>(q - p) + static_cast<size_t>(__builtin_ctz(mask));
        q += 16;
    }
#else
    while (end - q >= 8) {
        uint64_t v;
        std::memcpy(&v, q, 8);
        // Some byte in this word has its top bit set; the byte loop below finds which, independent
        // of byte order.
        if (v & 0x8080808080808080ull) break;
        q += 8;
    }
#endif
    while (q < end && *q < 0x80) ++q;
    return static_cast<size_t>(q - p);
}

// Widens n ASCII bytes to UTF-16 code units.
inline void WidenAscii(const unsigned char* p, size_t n, char16_t* w) {
    size_t i = 0;
#if defined(__x86_64__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Interleaving with zero puts each byte in the low half of a little-endian unit; the low
        // eight bytes come first, then the high eight.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    for (; i < n; ++i) w[i] = p[i];
}

// Alternates between ASCII runs and single sequences. The two variants differ only in what they
// write for invalid bytes and how far they then advance.
template <bool Lossless>
std::u16string Decode(std::string_view bytes) {
    std::u16string out;
    // One unit a byte is the upper bound: sequences of two or three bytes give one unit, those of
    // four give two. The writes through w rely on this and check no limit.
    out.resize(bytes.size());
    char16_t* w = out.data();
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* end = p + bytes.size();
    while (p < end) {
        // ASCII runs are by far the most common case in source trees and logs.
        const size_t run = AsciiRun(p, end);
        WidenAscii(p, run, w);
        p += run;
        w += run;
        if (p >= end) break;
        char32_t cp;
        int subpart;
        int n = ValidSequence(p, end, cp, subpart);
        if (n > 0) {
            if (cp < 0x10000) {
                *w++ = static_cast<char16_t>(cp);
            } else {
                // U+1F600 leaves 0xF600 here: the upper ten bits 0x3D give D83D, the lower ten
                // 0x200 give DE00.
                cp -= 0x10000;
                *w++ = static_cast<char16_t>(0xD800 + (cp >> 10));
                *w++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            }
            p += n;
        } else if (Lossless) {
            *w++ = static_cast<char16_t>(0xDC00 + *p);
            // Only one byte is consumed, so the rest of a broken sequence is tried afresh: E2 82
            // 41 becomes DCE2 DC82 0041, where the replacing variant gives FFFD 0041.
            ++p;
        } else {
            *w++ = kReplacement;
            p += subpart;
        }
    }
    out.resize(static_cast<size_t>(w - out.data()));
    return out;
}

inline void Put3(std::string& out, char32_t cp) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
}

template <bool Lossless>
std::string Encode(std::u16string_view text) {
    std::string out;
    // Only a guess that suits mostly ASCII text; a unit can take three bytes, and the string then
    // grows.
    out.reserve(text.size() + text.size() / 4);
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // The inverse of the split in Decode: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            char32_t cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            // The low half is already encoded; without this step it would be taken for a lone
            // surrogate.
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // The range starts at DC80 because bytes below 0x80 always decode as ASCII, never as
            // an escaped byte.
            if (Lossless && c >= 0xDC80 && c <= 0xDCFF) {
                out.push_back(static_cast<char>(c - 0xDC00));
            } else if (Lossless) {
                // D800 becomes ED A0 80, which Decode rejects and reads back as DCED DCA0 DC80, so
                // such text does not survive the round trip through bytes.
                Put3(out, c);
            } else {
                Put3(out, kReplacement);
            }
        } else {
            Put3(out, c);
        }
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view bytes) { return Decode<true>(bytes); }
std::string Utf16ToUtf8(std::u16string_view text) { return Encode<true>(text); }
std::u16string Utf8ToUtf16Replacing(std::string_view bytes) { return Decode<false>(bytes); }
std::string Utf16ToUtf8Replacing(std::u16string_view text) { return Encode<false>(text); }

bool IsValidUtf8(std::string_view bytes) {
    auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    auto* end = p + bytes.size();
    while (p < end) {
        p += AsciiRun(p, end);
        if (p >= end) break;
        char32_t cp;
        int subpart;
        const int n = ValidSequence(p, end, cp, subpart);
        // The same check drives Decode, so true here means that neither decoder meets an invalid
        // byte. Empty input is valid.
        if (n == 0) return false;
        p += n;
    }
    return true;
}

bool IsWellFormedUtf16(std::u16string_view text) {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char16_t c = text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b) {
    // The mapping is unit for unit, so texts of different length can't match: "ß" does not equal
    // "SS".
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x == y) continue;
        if (x < 0x80 && y < 0x80) {
            if (x >= 'a' && x <= 'z') x = static_cast<char16_t>(x - 32);
            if (y >= 'a' && y <= 'z') y = static_cast<char16_t>(y - 32);
            if (x != y) return false;
            continue;
        }
        // Surrogates are compared as they are; towupper only sees whole BMP characters.
        bool xs = x >= 0xD800 && x <= 0xDFFF, ys = y >= 0xD800 && y <= 0xDFFF;
        // The units already differ here, so a surrogate on either side settles it; letters beyond
        // U+FFFF therefore match only in the same case.
        if (xs || ys) return false;
        if (std::towupper(static_cast<wint_t>(x)) != std::towupper(static_cast<wint_t>(y))) return false;
    }
    return true;
}

}  // namespace trawlix
