// EscapeRegExp. Any thread.
#include "engine/regex/EscapeRegExp.h"

#include <algorithm>

namespace trawlix {

namespace {

constexpr std::u16string_view kSpecial = u"$()*+.?[]\\^{}";
// The same characters as kSpecial plus the vertical bar: EscapeRegExp leaves a bar alone, but
// LiteralOf must refuse a bare one because it separates alternatives.
constexpr std::u16string_view kMeta = u"\\^$.|?*+()[]{}";

bool IsAsciiPunctuation(char16_t c) {
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
}

}  // namespace

std::u16string EscapeRegExp(std::u16string_view text) {
    std::u16string out;
    // Room for the worst case, a backslash before every character.
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        if (kSpecial.find(c) != std::u16string_view::npos) out += u'\\';
        out += c;
    }
    return out;
}

std::optional<std::u16string> LiteralOf(std::u16string_view pattern) {
    std::u16string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c == u'\\') {
            // A letter or digit after it makes an escape (\d, \x41, \1), not
            // the character itself.
            if (i + 1 == pattern.size() || !IsAsciiPunctuation(pattern[i + 1])) return std::nullopt;
            // Taking the escaped character here keeps it from the kMeta test on the next pass, so
            // a\.b gives a.b.
            out += pattern[++i];
        } else if (kMeta.find(c) != std::u16string_view::npos) {
            return std::nullopt;
        } else {
            out += c;
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::vector<std::u16string>> AlternativesOf(std::u16string_view pattern) {
    std::vector<std::u16string> out;
    size_t from = 0;
    for (;;) {
        size_t bar = from;
        while (bar < pattern.size() && pattern[bar] != u'|') bar += pattern[bar] == u'\\' ? 2 : 1;
        // A backslash at the very end steps bar one past the size; clamped, the part keeps that
        // backslash and LiteralOf refuses it.
        bar = std::min(bar, pattern.size());
        std::optional<std::u16string> literal = LiteralOf(pattern.substr(from, bar - from));
        if (!literal) return std::nullopt;
        out.push_back(std::move(*literal));
        if (bar == pattern.size()) return out;
        // For a\|b|c the first part ends at 4 and gives a|b, and from becomes 5. After a final
        // bar, from equals the size, and the empty part makes the whole result nothing.
        from = bar + 1;
    }
}

}  // namespace trawlix
