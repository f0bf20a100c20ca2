// What every match of a search expression must contain: one of a few ASCII
// literals, found by a vectorised scan of a file's raw bytes, so that a file
// without any of them is never matched at all. Built once per search; a
// built prefilter is read-only and may be used by any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trawlix {

class TLiteralPrefilter {
public:
    // The literals that the expression requires (one per top-level
    // alternative), or nothing when the expression has a construct that this
    // reading does not follow. Conservative: whatever it returns, every match
    // of the expression contains at least one of the literals (ignoring ASCII
    // case when ignoreCase), in the UTF-8 bytes of the text, or the text
    // holds the sign of one of their letters (HoldsSign).
    static std::optional<TLiteralPrefilter> For(std::u16string_view pattern, bool ignoreCase);

    // False only when no literal occurs in the bytes, so the expression
    // cannot match the text that they encode (as UTF-8 or by the lossless
    // mapping, where every ASCII byte is its character).
    bool MayMatch(std::string_view bytes) const;
    // Whether one of the literals occurs in the bytes (a sign alone does
    // not count).
    bool HoldsLiteral(std::string_view bytes) const;
    // Ignoring case, the expression's k also matches the KELVIN SIGN and its
    // s the LATIN SMALL LETTER LONG S, in UTF-8 the one and only non-ASCII
    // characters that an ASCII letter matches: whether the bytes hold the
    // sign of a letter of the literals, so that ASCII folding alone may not
    // find every match.
    bool HoldsSign(std::string_view bytes) const;

    const std::vector<std::string>& Literals() const { return FLiterals; }
    // The expression is nothing but its literals, as alternatives (plain
    // text, or such text with vertical bars): where one occurs in the
    // bytes, the text matches.
    bool Exact() const { return FExact; }
    // The length of the longest literal or sign: a scan in pieces keeps
    // one byte less of each piece for the next.
    size_t MaxLength() const;
    bool IgnoreCase() const { return FIgnoreCase; }

    // Whether bytes hold the literal (lower-case ASCII when ignoreCase);
    // exposed for tests of the vectorised scan.
    static bool Contains(std::string_view bytes, std::string_view literal, bool ignoreCase);
    // Where the literal first occurs in the bytes from from on; npos where
    // it does not. With ignoreCase, literal is lower-case and ASCII letters
    // match in either case (and only so: see HoldsSign).
    static size_t Find(std::string_view bytes, std::string_view literal, bool ignoreCase, size_t from);

    // Whether no match of the expression can hold a line feed. Conservative:
    // anything it does not follow exactly (., anchors, \s and the other
    // escapes but \w \d \b \B and escaped punctuation, negated classes, back
    // references, groups other than plain and (?:, option settings) says no.
    static bool NoMatchHoldsLf(std::u16string_view pattern);

private:
    // Several literals are looked for in one pass: the first FWidth bytes of
    // every position are classified at once, 32 positions at a time, by
    // tables of their low and high nibbles (one bit per bucket of literals,
    // the literals of a bucket those whose index modulo 8 is its number);
    // only where every byte agrees for some bucket are its literals compared.
    void BuildBuckets();

    std::vector<std::string> FLiterals;  // lower-cased when FIgnoreCase
    // Ignoring case, the signs of the letters k and s of the literals: a
    // text holding one may match without any literal in ASCII.
    std::vector<std::string_view> FSigns;
    bool FIgnoreCase = false;
    bool FExact = false;
    int FWidth = 0;                        // 0: one literal, or no single pass
    std::array<uint8_t, 3 * 16> FLow{};    // [byte index * 16 + low nibble]: buckets
    std::array<uint8_t, 3 * 16> FHigh{};   // [byte index * 16 + high nibble]: buckets
};

}  // namespace trawlix
