// TranslateForHyperscan: a recursive reading of the dialect that writes the
// rewriting as it goes. Any thread.
#include "engine/regex/HyperscanPattern.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace trawlix {

namespace {

constexpr char32_t kMaxCode = 0x10FFFF;

// A set of code points as sorted, disjoint, non-adjacent ranges. Surrogates
// never occur in well-formed UTF-8 and are kept out of every set written.
class TCodeSet {
public:
    void Add(char32_t lo, char32_t hi) {
        FRanges.emplace_back(lo, hi);
        FNormal = false;
    }
    void Add(const TCodeSet& other) {
        for (auto [lo, hi] : other.Ranges()) Add(lo, hi);
    }
    bool Contains(char32_t c) const {
        for (auto [lo, hi] : Ranges())
            if (lo <= c && c <= hi) return true;
        return false;
    }
    bool HasAbove(char32_t c) const {
        const auto& r = Ranges();
        return !r.empty() && r.back().second > c;
    }
    bool Empty() const { return Ranges().empty(); }
    TCodeSet Complement() const {
        TCodeSet out;
        char32_t next = 0;
        for (auto [lo, hi] : Ranges()) {
            if (lo > next) out.Add(next, lo - 1);
            next = hi + 1;
        }
        if (next <= kMaxCode) out.Add(next, kMaxCode);
        return out;
    }
    const std::vector<std::pair<char32_t, char32_t>>& Ranges() const {
        if (!FNormal) Normalize();
        return FRanges;
    }

private:
    void Normalize() const {
        std::vector<std::pair<char32_t, char32_t>> in;
        in.swap(FRanges);
        // Out with the surrogates first: they split a range in two.
        std::vector<std::pair<char32_t, char32_t>> cut;
        for (auto [lo, hi] : in) {
            if (lo > hi) continue;
            if (lo < 0xD800 && hi >= 0xD800) {
                cut.emplace_back(lo, 0xD7FF);
                lo = 0xD800;
            }
            if (lo >= 0xD800 && lo <= 0xDFFF) lo = 0xE000;
            if (lo <= hi) cut.emplace_back(lo, hi);
        }
        std::sort(cut.begin(), cut.end());
        for (auto [lo, hi] : cut) {
            if (!FRanges.empty() && lo <= FRanges.back().second + 1)
                FRanges.back().second = std::max(FRanges.back().second, hi);
            else
                FRanges.emplace_back(lo, hi);
        }
        FNormal = true;
    }
    mutable std::vector<std::pair<char32_t, char32_t>> FRanges;
    mutable bool FNormal = true;
};

TCodeSet Single(char32_t c) {
    TCodeSet s;
    s.Add(c, c);
    return s;
}

TCodeSet Digits() {
    TCodeSet s;
    s.Add('0', '9');
    return s;
}
TCodeSet WordChars() {
    TCodeSet s;
    s.Add('0', '9');
    s.Add('A', 'Z');
    s.Add('a', 'z');
    s.Add('_', '_');
    return s;
}
TCodeSet SpaceChars() {  // tab, LF, VT, FF, CR, space
    TCodeSet s;
    s.Add(0x09, 0x0D);
    s.Add(0x20, 0x20);
    return s;
}
TCodeSet HorizontalSpace() {
    TCodeSet s;
    for (char32_t c : {0x09u, 0x20u, 0xA0u, 0x1680u, 0x180Eu, 0x202Fu, 0x205Fu, 0x3000u}) s.Add(c, c);
    s.Add(0x2000, 0x200A);
    return s;
}
TCodeSet VerticalSpace() {
    TCodeSet s;
    s.Add(0x0A, 0x0D);
    for (char32_t c : {0x85u, 0x2028u, 0x2029u}) s.Add(c, c);
    return s;
}
TCodeSet LineEnds() {
    TCodeSet s;
    s.Add('\n', '\n');
    s.Add('\r', '\r');
    return s;
}

// The other cases of an ASCII letter that PCRE2 matches when ignoring case,
// beyond ASCII: the Kelvin sign for k, the long s for s (the tests check the
// table against the library).
constexpr char32_t kKelvin = 0x212A;
constexpr char32_t kLongS = 0x017F;

// What ignoring case adds to a set for sure: the other ASCII case of its
// ASCII letters. A subset of what PCRE2 adds, so right for a set that is
// negated afterwards.
TCodeSet AsciiCaseClosure(const TCodeSet& set) {
    TCodeSet out = set;
    for (auto [lo, hi] : set.Ranges()) {
        for (char32_t c = lo; c <= std::min<char32_t>(hi, 0x7F); ++c) {
            if (c >= 'a' && c <= 'z') out.Add(c - 32, c - 32);
            if (c >= 'A' && c <= 'Z') out.Add(c + 32, c + 32);
        }
    }
    return out;
}

// At least what ignoring case adds to a set: the ASCII cases, the Kelvin
// sign and long s for k and s, and for a set with any character beyond
// ASCII all of those, with the ASCII letters those two fold to. A superset
// of what PCRE2 adds, so right for a set that is used as it is.
TCodeSet WideCaseClosure(const TCodeSet& set) {
    TCodeSet out = AsciiCaseClosure(set);
    const TCodeSet ascii = out;
    if (ascii.Contains('k')) out.Add(kKelvin, kKelvin);
    if (ascii.Contains('s')) out.Add(kLongS, kLongS);
    if (set.HasAbove(0x7F)) {
        out.Add(0x80, kMaxCode);
        for (char32_t c : {U'k', U'K', U's', U'S'}) out.Add(c, c);
    }
    return out;
}

void AppendCode(std::string& out, char32_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        out += static_cast<char>(c);
        return;
    }
    static const char* kHex = "0123456789abcdef";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[c & 0xF]);
        c >>= 4;
    } while (c);
    out += "\\x{" + digits + "}";
}

struct TSkip {};  // thrown inside the reader: leave the expression to PCRE2

class TReader {
public:
    TReader(std::u32string pattern, bool ignoreCase) : FText(std::move(pattern)) { FFlags.Caseless = ignoreCase; }

    THyperscanPattern Read() {
        THyperscanPattern out;
        try {
            size_t positions = 0;
            std::string expression = Alternation(0, positions);
            if (FAt != FText.size()) return out;  // an unmatched ')'
            out.Expression = std::move(expression);
            out.Positions = positions;
            out.Kind = FWidened ? THyperscanPattern::hpSuperset : THyperscanPattern::hpTaken;
        } catch (const TSkip&) {
        }
        return out;
    }

private:
    struct TFlags {
        bool Caseless, DotAll, Extended;
    };

    bool AtEnd() const { return FAt >= FText.size(); }
    char32_t Peek(size_t ahead = 0) const { return FAt + ahead < FText.size() ? FText[FAt + ahead] : 0; }
    bool Next(char32_t c) const { return !AtEnd() && FText[FAt] == c; }
    char32_t Take() {
        if (AtEnd()) throw TSkip{};
        return FText[FAt++];
    }

    // Alternatives up to the ')' that closes depth (not consumed) or the end.
    std::string Alternation(int depth, size_t& positions) {
        positions = 0;
        std::string out = Sequence(positions);
        while (Next('|')) {
            ++FAt;
            out += '|';
            out += Sequence(positions);
        }
        if (depth > 0 && !Next(')')) throw TSkip{};
        return out;
    }

    // White space and comments of extended mode, outside classes.
    void SkipExtended() {
        if (!FFlags.Extended) return;
        while (!AtEnd()) {
            const char32_t c = Peek();
            if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
                ++FAt;
            } else if (c == '#') {
                while (!AtEnd() && Peek() != '\n' && Peek() != '\r') ++FAt;
            } else {
                break;
            }
        }
    }

    // Adds its positions to positions.
    std::string Sequence(size_t& positions) {
        std::string out;
        for (;;) {
            SkipExtended();
            if (AtEnd() || Next('|') || Next(')')) return out;
            TAtom atom = Atom();
            SkipExtended();
            size_t times = 1;
            std::string quantifier = Quantifier(times);
            positions = std::min(kManyPositions, positions + std::min(kManyPositions, atom.Positions * times));
            if (quantifier.empty()) {
                out += atom.Text;
            } else if (atom.Several) {
                throw TSkip{};
            } else if (!atom.Text.empty()) {
                out += "(?:" + atom.Text + ")" + quantifier;
            } else if (!atom.Assertion) {
                throw TSkip{};  // a quantifier after an option setting or a comment
            }
            // A repeated assertion is dropped as the assertion is.
        }
    }

    // *, +, ?, {n}, {n,}, {n,m}, without the lazy or possessive mark (a
    // possessive one widens); empty when none follows. A brace that opens
    // anything else leaves the expression alone: PCRE2's reading of those
    // has changed between versions.
    // times: how many copies of the item Hyperscan may build.
    std::string Quantifier(size_t& times) {
        std::string out;
        const char32_t c = Peek();
        if (c == '*' || c == '+' || c == '?') {
            ++FAt;
            out = static_cast<char>(c);
        } else if (c == '{') {
            ++FAt;
            std::string low = Number();
            out = "{" + low;
            times = std::stoul(low);
            if (Next(',')) {
                ++FAt;
                out += ",";
                times += 1;  // {n,}: n copies and a loop
                if (!Next('}')) {
                    std::string high = Number();
                    out += high;
                    times = std::stoul(high);
                }
            }
            if (!Next('}')) throw TSkip{};
            ++FAt;
            out += "}";
        } else {
            return out;
        }
        if (Next('?')) {
            ++FAt;
        } else if (Next('+')) {
            ++FAt;
            FWidened = true;
        }
        return out;
    }

    std::string Number() {
        std::string digits;
        while (Peek() >= '0' && Peek() <= '9') digits += static_cast<char>(Take());
        if (digits.empty() || digits.size() > 5) throw TSkip{};
        return digits;
    }

    struct TAtom {
        std::string Text;        // empty: nothing to match
        bool Assertion = false;  // a dropped assertion (may be repeated)
        bool Several = false;    // \Q...\E: a quantifier after it repeats its last character only
        size_t Positions = 0;    // see THyperscanPattern
    };
    static constexpr size_t kManyPositions = size_t(1) << 30;

    TAtom Dropped() {
        FWidened = true;
        return {"", true};
    }

    // Any string at all: what a back reference is widened to.
    TAtom AnyString() {
        FWidened = true;
        TCodeSet all;
        all.Add(0, kMaxCode);
        return {.Text = "(?:" + Write(all) + ")*", .Positions = 1};
    }

    static TAtom Set(const TCodeSet& set) { return {.Text = Write(set), .Positions = 1}; }

    TAtom Atom() {
        const char32_t c = Take();
        switch (c) {
            case '(': return Group();
            case '[': return Set(Class());
            case '.': {
                TCodeSet any;
                any.Add(0, kMaxCode);
                return Set(FFlags.DotAll ? any : LineEnds().Complement());
            }
            case '^':
            case '$': return Dropped();
            case '\\': return Escape();
            case '*':
            case '+':
            case '?':
            case '{':
            case ')': throw TSkip{};
            default: return Set(UseCase(Single(c)));
        }
    }

    TAtom Group() {
        if (Next('*')) throw TSkip{};  // verbs and start options
        const TFlags saved = FFlags;
        bool keep = true;
        if (Next('?')) {
            ++FAt;
            const char32_t kind = Take();
            if (kind == '#') {
                while (Take() != ')') {
                }
                return {"", false};
            }
            if (kind == ':' || kind == '|' || kind == '>') {
                if (kind == '>') FWidened = true;
            } else if (kind == '=' || kind == '!') {
                keep = false;
            } else if (kind == '<' && (Next('=') || Next('!'))) {
                ++FAt;
                keep = false;
            } else if (kind == '<' || kind == '\'' || (kind == 'P' && Next('<'))) {
                if (kind == 'P') ++FAt;
                const char32_t close = kind == '\'' ? '\'' : '>';
                while (Take() != close) {
                }
            } else {
                --FAt;
                if (Options()) return {"", false};  // (?i) and the like: for the rest of the group
            }
        }
        size_t positions = 0;
        std::string inner = Alternation(1, positions);
        ++FAt;  // the ')'
        FFlags = saved;
        if (!keep) return Dropped();
        return {.Text = "(?:" + inner + ")", .Positions = positions};
    }

    // Option letters after "(?": true for a setting that ends with ')' (the
    // rest of the enclosing group), false for "(?i:" (the group follows).
    // Only the options whose effect this reading follows.
    bool Options() {
        bool on = true;
        std::u32string seen;
        for (;;) {
            const char32_t c = Take();
            if (c == ')' || c == ':') return c == ')';
            if (c == '-' && on) {
                on = false;
                continue;
            }
            if (seen.find(c) != std::u32string::npos) throw TSkip{};  // (?xx) and the like
            seen += c;
            switch (c) {
                case 'i': FFlags.Caseless = on; break;
                case 's': FFlags.DotAll = on; break;
                case 'x': FFlags.Extended = on; break;
                case 'm':
                case 'n':
                case 'U':
                case 'J': break;
                default: throw TSkip{};
            }
        }
    }

    TCodeSet UseCase(const TCodeSet& set) {
        if (!FFlags.Caseless) return set;
        if (set.HasAbove(0x7F)) FWidened = true;
        return WideCaseClosure(set);
    }

    // The escapes of the dialect outside classes.
    TAtom Escape() {
        const char32_t c = Take();
        switch (c) {
            case 'b':
            case 'B':
            case 'A':
            case 'z':
            case 'Z':
            case 'G':
            case 'K': return Dropped();
            case 'E': return {"", false};
            case 'Q': {
                TAtom atom{.Several = true};
                while (!AtEnd() && !(Peek() == '\\' && Peek(1) == 'E')) {
                    atom.Text += Write(UseCase(Single(Take())));
                    ++atom.Positions;
                }
                if (!AtEnd()) FAt += 2;
                return atom;
            }
            case 'k': {
                const char32_t open = Take();
                const char32_t close = open == '<' ? '>' : open == '\'' ? '\'' : open == '{' ? '}' : 0;
                if (!close) throw TSkip{};
                while (Take() != close) {
                }
                return AnyString();
            }
            case 'g': {
                if (Next('{')) {
                    while (Take() != '}') {
                    }
                    return AnyString();
                }
                if (Next('-')) ++FAt;
                if (!(Peek() >= '1' && Peek() <= '9')) throw TSkip{};  // \g<...> calls a group
                while (Peek() >= '0' && Peek() <= '9') ++FAt;
                return AnyString();
            }
            case 'N':
                if (Next('{')) return Set(UseCase(Single(NamedCode())));
                return Set(LineEnds().Complement());
            default: break;
        }
        if (c >= '1' && c <= '9') {
            // A back reference, or an octal code where there are fewer
            // groups: any string holds either.
            while (Peek() >= '0' && Peek() <= '9') ++FAt;
            return AnyString();
        }
        TCodeSet set;
        if (ClassEscape(c, set)) return Set(UseCase(set));
        return Set(UseCase(Single(CharEscape(c))));
    }

    // \d \D \w \W \s \S \h \H \v \V: true and the set.
    static bool ClassEscape(char32_t c, TCodeSet& set) {
        switch (c) {
            case 'd': set = Digits(); return true;
            case 'D': set = Digits().Complement(); return true;
            case 'w': set = WordChars(); return true;
            case 'W': set = WordChars().Complement(); return true;
            case 's': set = SpaceChars(); return true;
            case 'S': set = SpaceChars().Complement(); return true;
            case 'h': set = HorizontalSpace(); return true;
            case 'H': set = HorizontalSpace().Complement(); return true;
            case 'v': set = VerticalSpace(); return true;
            case 'V': set = VerticalSpace().Complement(); return true;
            default: return false;
        }
    }

    // \N{U+h...}, after the N.
    char32_t NamedCode() {
        ++FAt;  // {
        if (Take() != 'U' || Take() != '+') throw TSkip{};
        char32_t code = 0;
        int digits = 0;
        while (!Next('}')) {
            const int v = HexValue(Take());
            if (v < 0 || ++digits > 6) throw TSkip{};
            code = code * 16 + static_cast<char32_t>(v);
        }
        ++FAt;
        if (digits == 0 || code > kMaxCode || (code >= 0xD800 && code <= 0xDFFF)) throw TSkip{};
        return code;
    }

    static int HexValue(char32_t c) {
        if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
        return -1;
    }

    // Exactly n hexadecimal digits at the reading position: their value, or
    // -1 (and nothing consumed).
    long FixedHex(int n) {
        long v = 0;
        for (int i = 0; i < n; ++i) {
            const int d = HexValue(Peek(static_cast<size_t>(i)));
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        FAt += static_cast<size_t>(n);
        return v;
    }

    // An escape that stands for one character, in a class or outside.
    char32_t CharEscape(char32_t c) {
        switch (c) {
            case 'a': return 0x07;
            case 'e': return 0x1B;
            case 'f': return 0x0C;
            case 'n': return 0x0A;
            case 'r': return 0x0D;
            case 't': return 0x09;
            case 'x': {
                const long v = FixedHex(2);
                return v < 0 ? U'x' : static_cast<char32_t>(v);
            }
            case 'u': {
                const long v = FixedHex(4);
                if (v >= 0xD800 && v <= 0xDFFF) throw TSkip{};
                return v < 0 ? U'u' : static_cast<char32_t>(v);
            }
            case 'U': return U'U';
            case 'c': {
                const char32_t x = Take();
                if (x < 0x20 || x > 0x7E) throw TSkip{};
                return (x >= 'a' && x <= 'z' ? x - 32 : x) ^ 0x40;
            }
            case '0': {
                char32_t v = 0;
                for (int i = 0; i < 2 && Peek() >= '0' && Peek() <= '7'; ++i) v = v * 8 + (Take() - '0');
                return v;
            }
            default: break;
        }
        // Any other letter or digit is an error or a construct not followed
        // here (\p, \X, \R, \o{...}, \C); anything else stands for itself.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) throw TSkip{};
        return c;
    }

    // A class after its '[': the set it matches, case applied.
    TCodeSet Class() {
        bool negated = false;
        if (Next('^')) {
            ++FAt;
            negated = true;
        }
        TCodeSet set;
        if (Next(']')) {  // [] matches nothing, [^] any character
            ++FAt;
            if (!negated) throw TSkip{};
            set.Add(0, kMaxCode);
            return set;
        }
        while (!Next(']')) {
            TCodeSet item;
            char32_t first = 0;
            if (!ClassItem(item, first)) {
                set.Add(item);
                continue;
            }
            if (Next('-') && Peek(1) != ']' && Peek(1) != 0) {
                ++FAt;
                TCodeSet ignored;
                char32_t last = 0;
                if (!ClassItem(ignored, last) || last < first) throw TSkip{};
                set.Add(first, last);
            } else {
                set.Add(first, first);
            }
        }
        ++FAt;
        if (!FFlags.Caseless) return negated ? set.Complement() : set;
        if (negated) {
            // PCRE2 also leaves out the Kelvin sign and long s there.
            const TCodeSet closed = AsciiCaseClosure(set);
            if (closed.Contains('k') || closed.Contains('s') || closed.HasAbove(0x7F)) FWidened = true;
            return closed.Complement();
        }
        return UseCase(set);
    }

    // One member of a class: true and its character when it is one (it may
    // start a range), false and its set otherwise.
    bool ClassItem(TCodeSet& set, char32_t& single) {
        const char32_t c = Take();
        if (c == '[' && Next(':')) {
            set = Posix();
            return false;
        }
        if (c == '[' && (Next('.') || Next('='))) throw TSkip{};
        if (c != '\\') {
            single = c;
            return true;
        }
        const char32_t e = Take();
        if (ClassEscape(e, set)) return false;
        if (e == 'b') {
            single = 0x08;
            return true;
        }
        if (e == 'Q' || e == 'E' || e == 'N' || (e >= '1' && e <= '9')) throw TSkip{};
        single = CharEscape(e);
        return true;
    }

    // [:name:] or [:^name:] after its '[', ASCII only.
    TCodeSet Posix() {
        ++FAt;  // ':'
        bool negated = false;
        if (Next('^')) {
            ++FAt;
            negated = true;
        }
        std::string name;
        while (!Next(':')) {
            const char32_t c = Take();
            if (c < 'a' || c > 'z') throw TSkip{};
            name += static_cast<char>(c);
        }
        ++FAt;
        if (Take() != ']') throw TSkip{};
        TCodeSet s;
        if (name == "alpha" || name == "alnum" || name == "upper" || name == "word") s.Add('A', 'Z');
        if (name == "alpha" || name == "alnum" || name == "lower" || name == "word") s.Add('a', 'z');
        if (name == "digit" || name == "alnum" || name == "word") s.Add('0', '9');
        if (name == "word") s.Add('_', '_');
        if (name == "xdigit") {
            s.Add('0', '9');
            s.Add('A', 'F');
            s.Add('a', 'f');
        }
        if (name == "space") s = SpaceChars();
        if (name == "blank") {
            s.Add(' ', ' ');
            s.Add('\t', '\t');
        }
        if (name == "cntrl") {
            s.Add(0, 0x1F);
            s.Add(0x7F, 0x7F);
        }
        if (name == "print") s.Add(0x20, 0x7E);
        if (name == "graph") s.Add(0x21, 0x7E);
        if (name == "punct") {
            s.Add(0x21, 0x2F);
            s.Add(0x3A, 0x40);
            s.Add(0x5B, 0x60);
            s.Add(0x7B, 0x7E);
        }
        if (name == "ascii") s.Add(0, 0x7F);
        if (s.Empty()) throw TSkip{};  // a name this reading does not know
        return negated ? s.Complement() : s;
    }

    // A set as Hyperscan reads it: one character, or a class of ranges.
    static std::string Write(const TCodeSet& set) {
        const auto& ranges = set.Ranges();
        if (ranges.empty()) throw TSkip{};  // matches nothing
        if (ranges.size() == 1 && ranges[0].first == ranges[0].second) {
            std::string out;
            AppendCode(out, ranges[0].first);
            return out;
        }
        std::string out = "[";
        for (auto [lo, hi] : ranges) {
            AppendCode(out, lo);
            if (hi == lo) continue;
            if (hi > lo + 1) out += '-';
            AppendCode(out, hi);
        }
        return out + "]";
    }

    const std::u32string FText;
    size_t FAt = 0;
    TFlags FFlags{.Caseless = false, .DotAll = false, .Extended = false};
    bool FWidened = false;
};

}  // namespace

THyperscanPattern TranslateForHyperscan(std::u16string_view pattern, bool ignoreCase) {
    std::u32string codes;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t u = pattern[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < pattern.size() && pattern[i + 1] >= 0xDC00 &&
            pattern[i + 1] <= 0xDFFF) {
            codes += static_cast<char32_t>(0x10000 + ((u - 0xD800) << 10) + (pattern[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            return {};  // a lone surrogate: the expression stays with the 16-bit service
        } else {
            codes += u;
        }
    }
    TReader reader(std::move(codes), ignoreCase);
    return reader.Read();
}

}  // namespace trawlix
