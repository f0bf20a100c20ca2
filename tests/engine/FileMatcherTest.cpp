// The fast roads of matching a file (the literal prefilter on the raw bytes,
// Hyperscan's on well-formed UTF-8, UTF-8 counted in place by the 8-bit
// library) against the plain one: the
// text decoded as LoadTextFile decodes it and matched by the 16-bit service.
// They must give the same values for every file, which is what the tables
// below try hardest to break.
#include <gtest/gtest.h>

#include <random>

#include <clocale>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"
#include "engine/regex/EscapeRegExp.h"
#include "engine/search/FileMatcher.h"
#include "engine/search/LiteralCount.h"
#include "engine/search/LiteralPrefilter.h"
#include "engine/search/Utf8Counter.h"

using namespace trawlix;

namespace {

struct TPatternCase {
    std::u16string Pattern;
    bool IgnoreCase = false;
    bool MultiLine = false;
};

// Contents with marks, broken sequences, case pairs across scripts, CR LF,
// NUL, four-byte characters and empty texts.
const std::vector<std::string> kTexts = {
    "",
    "static int x;\nstatic void f(void) {}\n",
    "PM_RESUME pm_resume Pm_ReSuMe\r\nPM_RESUMEPM_RESUME",
    "\xEF\xBB\xBFstatic \xC3\xA9t\xC3\xA9 PM_RESUME",
    "\xEF\xBB\xBF broken \xC3 here PM_RESUME \xFF",
    "lossless \xFF\xFE bytes \xE2\x82 cut PM_RESUME \xED\xA0\x80 surrogate",
    "\xFF\xFEP\0M\0_\0R\0E\0S\0U\0M\0E\0",
    "Kelvin \xE2\x84\xAA and long \xC5\xBF: kk SS sk",
    "PM_RE\xC5\xBFUME pm_re\xC5\xBFume pm_resume \xE2\x84\xAA" "at",
    "only PM_RE\xC5\xBFUME and a \xE2\x84\xAA" "at",
    "emoji \xF0\x9F\x98\x80\xF0\x9F\x98\x80 done \xF0\x9F\x98\x80",
    std::string("nul\0in\0the\0middle static", 25),
    "ERR_SYS PME_TURN_OFF LINK_REQ_RST CFG_BME_EVT ERR_SYSX",
    "mAh uAh \xC2\xB5" "Ah \xCE\xBC" "Ah AAh",
    "alpha beta gamma delta epsil\nzetas etaaa theta iotas kappa",
    "a\r\n\r\nb\n\nc\r\r",
    "aaaaa a.b a\\.b a*b 123123123 _(x) \xC3\xA9t\xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89 a b",
    // Literals on lines where the expression does not match, matches after
    // the literal's line, and matches that could only reach a literal
    // across a line end.
    "x _RESUME\nAB_RESUME CD_RESUME\n\n  \n_RESUME EF\r\nGH_RESUMEIJ_RESUME\n a\n \n_RESUME xq1_q x2_q",
    "a\n  \n_RESUME\n\n_RESUME AB\nCD_RESUME q1\n_q AB_RES\nUME ab_resume Ab_Re\xC5\xBFume",
};

const std::vector<TPatternCase> kPatterns = {
    {u"static"},
    {u"PM_RESUME"},
    {u"PM_RESUME", true},
    {u"[A-Z]+_RESUME"},
    {u"ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT"},
    {u"\\wAh"},
    {u"\\w{5}\\s+\\w{5}\\s+\\w{5}"},
    {u"k", true},
    {u"s+k", true},
    {u"."},
    {u""},
    {u"x*"},
    {u"^", false, true},
    {u"^\\n", false, true},
    {u"^\\r?\\n", false, true},
    {u"$", false, true},
    {u"(?<=\\s)\\S"},
    {u"\\b"},
    {u"(e)|(\\x{1F600})"},
    {u"[^a]"},
    {u"\\r?\\n"},
    {u"(?i)st(a)(x)?tic"},
    {u"[\\x{e9}]", true},
    {u"\\bPM_\\w+\\b", true},
    {u"\\u00e9t\\u00e9", true},
    {u"(\\w)\\1"},
    // Literals, counted without the library where case does not matter.
    {u"aa"},
    {u"a\\.b"},
    {u"\\*b"},
    {u"a b"},
    {u"123", true},
    {u"_\\(", true},
    {u"\u00e9t\u00e9"},
    {u"\u00e9t\u00e9", true},
    {u"kat", true},
    {u"a k", true},
    {u"a|aa"},
    {u"b|aaa|a\\.b"},
    {u"sk|s|pm_re", true},
    // Expressions whose matches hold a literal: those that stay in one line
    // may be searched from the literal's line on, the others may not.
    {u"[A-Z]+_RESUME", true},
    {u"(?:AB|C[D-F])+_RE(S)"},
    {u"\\w+_RESUME|x\\d+_q"},
    {u"[A-Z ]+_RESUME"},
    {u"\\s+_RESUME"},
    {u"[^x]+_RESUME"},
    {u"\\W_RESUME"},
    {u"(?s)[A-Z].*_RESUME"},
    {u"(?<=\\n)_RESUME"},
};

std::vector<int32_t> Plain(const TPatternCase& p, TTrawlixerCountMatches mode, const std::string& bytes) {
    TFileMatcher plain(TCompiledSearch::Compile(
        TSearchOptions{.Pattern = p.Pattern, .IgnoreCase = p.IgnoreCase, .MultiLine = p.MultiLine, .CountMatches = mode}));
    TTextEncodingKind kind = tekAnsi;
    return plain.Match(DecodeTextBytes(bytes, kind));
}

TEST(FileMatcherTest, FastRoadsGiveThePlainValues) {
    // Files without a mark are read by the lossless mapping here, as in a
    // UTF-8 or C locale.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    size_t countedInPlace = 0;
    for (const TPatternCase& p : kPatterns) {
        for (TTrawlixerCountMatches mode : {ncFiles, ncMatches, ncSubMatches}) {
            for (bool automaton : {true, false}) {
                const TSearchOptions options{.Pattern = p.Pattern,
                                             .IgnoreCase = p.IgnoreCase,
                                             .MultiLine = p.MultiLine,
                                             .CountMatches = mode,
                                             .HyperscanPrefilter = automaton};
                TFileMatcher fast(TCompiledSearch::Compile(options));
                for (const std::string& text : kTexts) {
                    SCOPED_TRACE(Utf16ToUtf8(p.Pattern) + " mode " + std::to_string(mode) + " on " + text +
                                 (automaton ? " (Hyperscan where it applies)" : ""));
                    const std::vector<int32_t> plain = Plain(p, mode, text);
                    EXPECT_EQ(fast.MatchFileBytes(text), plain);
                    // Without decoding: the same values, or none at all (then
                    // the text needs decoding), never other ones.
                    if (const auto inPlace = fast.MatchFileBytes(text, false)) {
                        EXPECT_EQ(*inPlace, plain);
                        ++countedInPlace;
                    }
                }
            }
        }
    }
    EXPECT_GT(countedInPlace, kPatterns.size());
}

// The line rules hold on every road: the 16-bit service, the 8-bit counter
// and a text counted in parts of every size (a CR LF pair is one line end,
// its LF a character; next to a damaged byte ^ does not match and \b acts
// as at the text's end).
TEST(FileMatcherTest, LineRulesHoldOnEveryRoad) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    const struct {
        std::u16string Pattern;
        bool MultiLine;
        std::string Text;
        int32_t Count;
    } cases[] = {
        {u"^\\n", true, "a\r\n\nb\r\n", 1},
        {u"^\\ntwo", true, "one\r\ntwo", 0},
        {u"^\\n", true, "\n\n", 2},
        {u"\\s\\d", false, "a\r\n2", 1},
        {u"\\v\\d", false, "a\r\n2", 1},
        {u"\\W\\d", false, "a\r\n2", 1},
        {u"[^a]\\d", false, "a\r\n2", 1},
        {u"[\\s\\S]\\d", false, "a\r\n2", 1},
        {u"(?:\\s)\\d", false, "a\r\n2", 1},
        {u"\\s\\d", false, "x\r\n1 y\r\n2\r\n\r\n3", 3},
        {u"\\r^\\n", true, "a\r\nb", 0},
        {u"(?:^|z)\\n", true, "a\r\nb", 0},
        {u"[\\s]^\\s", true, "a\r\nb", 0},
        {u"\\r\\B^", true, "a\r\nb", 0},
        {u"^|\\n", true, "a\r\nb", 3},
        {u"\\r|^", true, "\r\n", 2},
        {u"(?=\\n)", false, "a\r\nb\nc", 1},
        {u"\\b", false, "Foo\xFF", 2},
        {u".*\\s\\d", false, "a\r\n2", 1},
        {u".*\\n", false, "a\r\nb\r\n", 2},
        {u"^", true, "x\r\xFFy", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Pattern) + " on " + c.Text);
        TFileMatcher fast(TCompiledSearch::Compile(
            TSearchOptions{.Pattern = c.Pattern, .MultiLine = c.MultiLine, .CountMatches = ncMatches}));
        const std::vector<int32_t> found = fast.MatchFileBytes(c.Text);
        EXPECT_EQ(found.empty() ? 0 : found[0], c.Count);
        const std::vector<int32_t> plain = Plain({c.Pattern, false, c.MultiLine}, ncMatches, c.Text);
        EXPECT_EQ(plain.empty() ? 0 : plain[0], c.Count);
        if (!IsValidUtf8(c.Text)) continue;
        TUtf8Counter counter(c.Pattern, false, c.MultiLine, ncMatches);
        ASSERT_TRUE(counter.Splittable());
        const auto whole = counter.Match(c.Text);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(whole->empty() ? 0 : (*whole)[0], c.Count);
        for (size_t step = 1; step <= 3; ++step) {
            std::vector<size_t> bounds;
            for (size_t at = 0; at < c.Text.size(); at += step) {
                const size_t begin = TUtf8Counter::PartStart(c.Text, at);
                if (begin < c.Text.size() && (bounds.empty() || begin > bounds.back())) bounds.push_back(begin);
            }
            if (bounds.empty()) bounds.push_back(0);
            bounds.push_back(c.Text.size() + 1);
            std::vector<TUtf8Counter::TPart> parts;
            for (size_t k = 0; k + 1 < bounds.size(); ++k) {
                auto part = counter.ScanPart(c.Text, bounds[k], bounds[k + 1], false);
                ASSERT_TRUE(part.has_value());
                parts.push_back(std::move(*part));
            }
            EXPECT_EQ(counter.CountParts(c.Text, bounds, parts), std::optional<int64_t>(c.Count)) << "step " << step;
        }
    }
}

struct TReadCase {
    std::u16string Pattern;
    bool IgnoreCase;
    std::vector<std::string> Literals;  // empty: no prefilter
};

class LiteralReadTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(LiteralReadTest, LiteralsEveryMatchNeeds) {
    const auto& c = GetParam();
    const auto filter = TLiteralPrefilter::For(c.Pattern, c.IgnoreCase);
    if (c.Literals.empty()) {
        EXPECT_FALSE(filter.has_value()) << filter->Literals().front();
    } else {
        ASSERT_TRUE(filter.has_value());
        EXPECT_EQ(filter->Literals(), c.Literals);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LiteralReadTest,
    ::testing::Values(
        TReadCase{u"PM_RESUME", false, {"PM_RESUME"}},
        TReadCase{u"PM_RESUME", true, {"pm_resume"}},  // S may be LONG S: the filter's sign stands for it
        TReadCase{u"[A-Z]+_RESUME", false, {"_RESUME"}},
        TReadCase{u"ERR_SYS|PME_TURN_OFF|LINK_REQ_RST", false, {"ERR_SYS", "PME_TURN_OFF", "LINK_REQ_RST"}},
        TReadCase{u"\\wAh", false, {"Ah"}},
        TReadCase{u"\\w{5}\\s+\\w{5}", false, {}},
        TReadCase{u"ab?c", false, {"a"}},             // b is optional: "a" and "c" apart, the first kept
        TReadCase{u"abc+d", false, {"abc"}},
        TReadCase{u"x{2}yz", false, {"yz"}},
        TReadCase{u"x{0,3}yz", false, {"yz"}},
        TReadCase{u"\\x41BC", false, {"BC"}},          // \x41 is a gap, not "41BC"
        TReadCase{u"\\u0041BC", false, {"BC"}},
        TReadCase{u"a\\.b", false, {"a.b"}},
        TReadCase{u"(foo)bar", false, {"bar"}},
        TReadCase{u"(?:a|b)cd", false, {"cd"}},
        TReadCase{u"[]abc]def", false, {"abc]def"}},  // "[]" is an empty class (which never matches)
        TReadCase{u"a|", false, {}},
        TReadCase{u"abc|d?", false, {}},
        TReadCase{u"(?i)abc", false, {}},
        TReadCase{u"\\Qa.b\\E", false, {}},
        TReadCase{u"ab(*ACCEPT)cd", false, {}},
        TReadCase{u"x(?#(comment)yz", false, {}},
        TReadCase{u"a{,3}b", false, {}},
        TReadCase{u"\\p{Lu}xy", false, {"xy"}},
        TReadCase{u"\\k<n>xy", false, {"xy"}},
        TReadCase{u"caf\u00e9", false, {"caf"}},
        TReadCase{u"", false, {}}));

TEST(LiteralPrefilterTest, ScanFindsEveryPlace) {
    // Every offset around the 16- and 32-byte steps, each case of letters.
    for (size_t length : {0u, 1u, 15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 200u}) {
        for (size_t at = 0; at + 3 <= length; ++at) {
            std::string text(length, '.');
            text.replace(at, 3, "AbC");
            EXPECT_TRUE(TLiteralPrefilter::Contains(text, "abc", true)) << length << " " << at;
            EXPECT_FALSE(TLiteralPrefilter::Contains(text, "abc", false)) << length << " " << at;
            EXPECT_TRUE(TLiteralPrefilter::Contains(text, "AbC", false)) << length << " " << at;
            EXPECT_FALSE(TLiteralPrefilter::Contains(text, "abd", true)) << length << " " << at;
        }
        EXPECT_FALSE(TLiteralPrefilter::Contains(std::string(length, 'a'), "ab", false));
    }
    // Folding sets bit 0x20, which must not make '@' or '[' a letter.
    EXPECT_FALSE(TLiteralPrefilter::Contains(std::string(40, '@') + "[", "`{", true));
    EXPECT_TRUE(TLiteralPrefilter::Contains("x", "x", false));
    // Random literals (of common and rare bytes, whichever the scan goes by)
    // in random texts, against a plain search.
    std::mt19937 random(11);
    const std::string alphabet = "e _tEZq@`{\xC3\x80";
    for (int round = 0; round < 20000; ++round) {
        std::string literal(1 + random() % 9, '.');
        for (char& c : literal) c = alphabet[random() % alphabet.size()];
        const bool ignoreCase = random() % 2 == 0;
        if (ignoreCase)
            for (char& c : literal)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        std::string text(random() % 90, '.');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        if (!text.empty() && random() % 2 == 0) text.insert(random() % text.size(), literal.substr(0, literal.size() - random() % 2));
        std::string folded = text;
        if (ignoreCase)
            for (char& c : folded)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        ASSERT_EQ(TLiteralPrefilter::Contains(text, literal, ignoreCase), folded.find(literal) != std::string::npos)
            << literal << " in " << text;
    }
}

TEST(LiteralOfTest, OnlyLiteralCharactersMakeALiteral) {
    const struct {
        std::u16string Pattern;
        std::optional<std::u16string> Literal;
    } cases[] = {
        {u"static", u"static"},
        {u"PM_RESUME", u"PM_RESUME"},
        {u"a\\.b\\*\\\\\\/\\-", u"a.b*\\/-"},
        {u"caf\u00e9 \U0001F600", u"caf\u00e9 \U0001F600"},
        {u"", std::nullopt},
        {u"a|b", std::nullopt},
        {u"a.b", std::nullopt},
        {u"ab?", std::nullopt},
        {u"(ab)", std::nullopt},
        {u"[ab]", std::nullopt},
        {u"a{2}", std::nullopt},
        {u"^ab", std::nullopt},
        {u"ab$", std::nullopt},
        {u"\\d", std::nullopt},
        {u"\\x41", std::nullopt},
        {u"\\Qab\\E", std::nullopt},
        {u"\\1", std::nullopt},
        {u"ab\\", std::nullopt},
        {u"\\ ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(LiteralOf(c.Pattern), c.Literal) << Utf16ToUtf8(c.Pattern);
    // Plain text without a vertical bar (which stays an alternation) is its
    // own literal again.
    for (const std::u16string text : {u"a.b", u"$(x)*+?[]{}^\\", u"x/y#", u" \t\n"})
        EXPECT_EQ(LiteralOf(EscapeRegExp(text)), std::optional<std::u16string>(text)) << Utf16ToUtf8(text);
}

// Leftmost-first, as the library counts an alternation of literals: the
// earliest place where any occurs, there the first in order, then on from
// its end; the text whole or in windows of any size (each repeating the
// last bytes of the one before).
TEST(LiteralCountTest, CountsAsTheLibraryDoesWholeOrInWindows) {
    auto byHand = [](const std::string& text, const std::vector<std::string>& alternatives) {
        uint64_t n = 0;
        for (size_t at = 0; at < text.size();) {
            bool found = false;
            for (const std::string& a : alternatives)
                if (text.compare(at, a.size(), a) == 0) {
                    ++n;
                    at += a.size();
                    found = true;
                    break;
                }
            if (!found) ++at;
        }
        return n;
    };
    EXPECT_EQ(TLiteralCount::CountIn("aaaaa", {"aa"}, false), 2u);
    EXPECT_EQ(TLiteralCount::CountIn("abab", {"ab"}, false, 1), 1u);
    EXPECT_EQ(TLiteralCount::CountIn("abc", {"b", "abc"}, false), 1u);   // abc begins first
    EXPECT_EQ(TLiteralCount::CountIn("abcab", {"ab", "abc"}, false), 2u);  // ab is first in order
    EXPECT_EQ(TLiteralCount::CountIn("PM_RESUME pm_resume", {"pm_resume"}, true), 2u);
    std::mt19937 random(17);
    const std::string alphabet = "aab_\xC3\xA9";
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> alternatives(1 + random() % 3);
        for (std::string& a : alternatives) {
            a.assign(1 + random() % 5, '.');
            for (char& c : a) c = alphabet[random() % alphabet.size()];
        }
        std::string text(random() % 140, '.');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        const uint64_t expected = byHand(text, alternatives);
        ASSERT_EQ(TLiteralCount::CountIn(text, alternatives, false), expected) << text;
        TLiteralCount windows(alternatives, false);
        const size_t step = windows.Overlap() + 1 + random() % 40;
        for (size_t start = 0;; start += step - windows.Overlap()) {
            const bool last = start + step >= text.size();
            windows.Feed(std::string_view(text).substr(start, step), start, last);
            if (last) break;
        }
        ASSERT_EQ(windows.Count(), expected) << text << " in windows of " << step;
        // Windows without any alternative passed over unread.
        TLiteralCount passed(alternatives, false);
        for (size_t start = 0;; start += step - passed.Overlap()) {
            const bool last = start + step >= text.size();
            const std::string_view window = std::string_view(text).substr(start, step);
            bool holds = false;
            for (const std::string& a : alternatives) holds = holds || window.find(a) != std::string_view::npos;
            if (holds) passed.Feed(window, start, last);
            else passed.Pass(window.size(), start, last);
            if (last) break;
        }
        ASSERT_EQ(passed.Count(), expected) << text << " in windows of " << step << ", passing those without any";
    }
}

// Exact: the expression is its literals and nothing else, so that finding
// one is finding a match.
TEST(LiteralPrefilterTest, ExactWhereTheExpressionIsItsLiterals) {
    const struct {
        std::u16string Pattern;
        bool IgnoreCase;
        bool Exact;
    } cases[] = {
        {u"PM_RESUME", false, true},
        {u"PM_RESUME", true, true},
        {u"ERR_SYS|PME_TURN_OFF", false, true},
        {u"a\\.b|c\\|d", false, true},
        {u"[A-Z]+_RESUME", false, false},
        {u"ab?c", false, false},
        {u"static\\b", false, false},
        {u"caf\u00e9", false, false},
        {u"x|caf\u00e9", false, false},
        {u"a|b(c)", false, false},
        {u"\\x41BC", false, false},
    };
    for (const auto& c : cases) {
        const auto filter = TLiteralPrefilter::For(c.Pattern, c.IgnoreCase);
        EXPECT_EQ(filter && filter->Exact(), c.Exact) << Utf16ToUtf8(c.Pattern);
    }
}

// A text counted in parts (each part searched from its own start, the parts
// then joined where a match reaches over a seam) gives the count of the
// whole text, for parts of every size: matches across seams, empty matches
// (also at the very end, and stepping over CR LF and multi-byte characters),
// lookbehind into the part before, anchors.
TEST(Utf8CounterTest, CountedInPartsAsWhole) {
    const std::vector<std::u16string> patterns = {
        u"ab", u"a+b", u"x*", u"", u"$", u"^", u"\\b", u"(?m)^", u"(?m)$", u"(?<=a)b", u"b(?=a)",
        u"\\w{3}\\s+\\w{3}", u".", u"\\R", u"[^a]{0,3}", u"\u00e9+", u"a|ab|aba", u"(?s).{5}", u"\\n", u"\\r?\\n|\\r", u"(?m)^|x", u"(?m)$|b",
        u"(?m)^\\n", u"(?m)^\\r?\\n", u"\\s\\d", u"[^a]", u"(?m)^|\\n", u"(?m)\\r|^", u"(?=\\n)", u"\\r|(?=\\n)",
        u"(?m)[\\s]^\\s",
    };
    const std::vector<std::string> texts = {
        "",
        "ab",
        "aaab abab xxab\r\nab\r\n\r\nabc",
        "\xC3\xA9\xC3\xA9" "a\xC3\xA9" "b \xE2\x82\xAC\xF0\x9F\x98\x80" "aab\xC3\xA9",
        "abc def\n ghi  jkl\nmno\r\npqr stu vwx yz\n\n",
        "abababababababababababab",
        "\r\n\r\n\rx\n\r\r\n\n",
        "1\r\n2\r\n\r\n3 \r\r\n4\n\r\n",
    };
    for (const std::u16string& pattern : patterns) {
        for (TTrawlixerCountMatches mode : {ncMatches, ncFiles}) {
            TUtf8Counter counter(pattern, false, false, mode);
            ASSERT_TRUE(counter.Usable());
            ASSERT_TRUE(counter.Splittable());
            for (const std::string& text : texts) {
                const std::vector<int32_t> whole = *counter.Match(text);
                for (size_t step : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(8)}) {
                    SCOPED_TRACE(Utf16ToUtf8(pattern) + " mode " + std::to_string(mode) + " step " +
                                 std::to_string(step) + " on " + text);
                    std::vector<size_t> bounds;
                    for (size_t at = 0; at < text.size(); at += step) {
                        const size_t begin = TUtf8Counter::PartStart(text, at);
                        if (begin < text.size() && (bounds.empty() || begin > bounds.back())) bounds.push_back(begin);
                    }
                    if (bounds.empty()) bounds.push_back(0);
                    bounds.push_back(text.size() + 1);
                    std::vector<TUtf8Counter::TPart> parts;
                    bool any = false;
                    for (size_t k = 0; k + 1 < bounds.size(); ++k) {
                        auto part = counter.ScanPart(text, bounds[k], bounds[k + 1], mode == ncFiles);
                        ASSERT_TRUE(part.has_value());
                        any = any || part->Searches.size() > 1;
                        parts.push_back(std::move(*part));
                    }
                    if (mode == ncFiles) {
                        EXPECT_EQ(any, !whole.empty());
                    } else {
                        const auto total = counter.CountParts(text, bounds, parts);
                        ASSERT_TRUE(total.has_value());
                        EXPECT_EQ(*total, whole.empty() ? 0 : whole[0]);
                    }
                }
            }
        }
    }
}

// What a match attempt does may depend on where the search began: such an
// expression is never counted in parts, nor are sub-matches.
TEST(Utf8CounterTest, NotSplitWhereTheSearchStartMatters) {
    for (const std::u16string pattern : {u"\\Ga", u"a\\Kb", u"a(*COMMIT)b", u"(*SKIP)a", u"(*UTF)a"})
        EXPECT_FALSE(TUtf8Counter(pattern, false, false, ncMatches).Splittable()) << Utf16ToUtf8(pattern);
    EXPECT_FALSE(TUtf8Counter(u"a", false, false, ncSubMatches).Splittable());
    EXPECT_TRUE(TUtf8Counter(u"a", false, false, ncMatches).Splittable());
}

// Which expressions are searched from the line of the next literal on: only
// those whose matches hold a literal and can hold no line feed, and where
// the search's start does not matter.
TEST(Utf8CounterTest, SkipsToLiteralsOnlyWithinALine) {
    for (const std::u16string pattern : {u"[A-Z]+_RESUME", u"\\w+_x", u"(?:a|b)+_RESUME", u"[A-Z\\-]+_RES",
                                         u"PM_\\w+", u"\\bx\\d{2,}", u"[!-~]+=1", u"\u00e9+x"})
        EXPECT_TRUE(TUtf8Counter(pattern, false, false, ncMatches).SkipsToLiterals()) << Utf16ToUtf8(pattern);
    for (const std::u16string pattern :
         {u"\\s+_R", u"[^a]+_R", u"._R", u"^AB_R", u"AB_R$", u"\\n_R", u"\\x0a_R", u"\\012_R", u"(?s)AB_R",
          u"(?=x)AB_R", u"(?<n>A)B_R", u"[[:upper:]]_R", u"[\\s]_R", u"[\\x00-z]_R", u"(A)\\1_R", u"AB\\K_R",
          u"\\GAB_R", u"(*UCP)AB_R", u"\\Qa\\E_R", u"\\R_R", u"\\N_R", u"\\W_R", u"\\D_R", u"\\h_R",
          u"[]a]_R", u"AB_RESUME", u"\\w+"})
        EXPECT_FALSE(TUtf8Counter(pattern, false, false, ncMatches).SkipsToLiterals()) << Utf16ToUtf8(pattern);
}

// Several literals are looked for in one pass; whatever the pass does, a
// text holds one of them exactly when a plain search finds one. Each
// expression is tried on every placement of each literal (around the 32-byte
// steps and at the very end) and on random texts made of the literals'
// pieces, their other case and bytes that fold into letters or are not ASCII.
TEST(LiteralPrefilterTest, SeveralLiteralsAsAPlainSearchFindsThem) {
    struct TCase {
        std::u16string Pattern;
        bool IgnoreCase;
    };
    const std::vector<TCase> cases = {
        {u"ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT", false},
        {u"ERR_SYS|PME_TURN_OFF|LINK_REQ_RST|CFG_BME_EVT", true},
        {u"a|bc|def", false},  // one byte per position to go by
        {u"xy|yz", false},
        {u"Ab|cD|Ef", true},
        // More literals than buckets: buckets hold several.
        {u"q0a|q1b|q2c|q3d|q4e|q5f|q6g|q7h|q8i|q9j|qqqq", false},
        {u"\\x{e9}abc|d\\x{e9}ef", false},
    };
    std::mt19937 random(7);
    for (const TCase& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Pattern) + (c.IgnoreCase ? " ignoring case" : ""));
        const auto filter = TLiteralPrefilter::For(c.Pattern, c.IgnoreCase);
        ASSERT_TRUE(filter.has_value());
        ASSERT_GE(filter->Literals().size(), 2u);
        auto fold = [&](std::string text) {
            if (c.IgnoreCase)
                for (char& ch : text)
                    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
            return text;
        };
        auto plain = [&](const std::string& text) {
            const std::string folded = fold(text);
            for (const std::string& literal : filter->Literals())
                if (folded.find(literal) != std::string::npos) return true;
            return false;
        };
        for (const std::string& literal : filter->Literals()) {
            for (size_t length : {literal.size(), size_t(31), size_t(32), size_t(33), size_t(64), size_t(97)}) {
                for (size_t at = 0; at + literal.size() <= length; ++at) {
                    std::string text(length, '.');
                    text.replace(at, literal.size(), literal);
                    EXPECT_TRUE(filter->MayMatch(text)) << literal << " " << length << " " << at;
                    // Its last byte cut off: what is left may still hold another literal.
                    text[at + literal.size() - 1] = '.';
                    EXPECT_EQ(filter->MayMatch(text), plain(text)) << literal << " cut " << length << " " << at;
                }
            }
        }
        std::string alphabet = ".@[`{\xc3\xa9";
        for (const std::string& literal : filter->Literals())
            for (char ch : literal) {
                alphabet += ch;
                if (ch >= 'a' && ch <= 'z') alphabet += static_cast<char>(ch - 32);
            }
        size_t hits = 0;
        for (int round = 0; round < 4000; ++round) {
            std::string text(random() % 120, '.');
            for (char& ch : text) ch = alphabet[random() % alphabet.size()];
            // Now and then a literal, or most of one, somewhere in it.
            if (!text.empty() && random() % 3 == 0) {
                const std::string& literal = filter->Literals()[random() % filter->Literals().size()];
                const std::string piece = literal.substr(0, literal.size() - random() % 2);
                text.insert(random() % text.size(), piece);
            }
            const bool expected = plain(text);
            hits += expected;
            ASSERT_EQ(filter->MayMatch(text), expected) << text;
        }
        EXPECT_GT(hits, 100u);
    }
}

}  // namespace
