// The regular-expression service: matching and its options, the dialect's
// escapes and classes, the global empty-match rule, sub-matches, replacement
// rules, texts with lone surrogates, error messages and limits. Every
// behavioural table runs on both ways of matching (JIT code and the
// interpreter), and one test compares the two over many small texts.
#include "engine/regex/RegExp.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "support/LineRulesReference.h"

namespace trawlix {
namespace {

using TFactory = std::unique_ptr<IRegExp2> (*)();

struct TEngine {
    const char* Name;
    TFactory Make;
};

void PrintTo(const TEngine& engine, std::ostream* os) { *os << engine.Name; }

constexpr int kI = 1;  // IgnoreCase
constexpr int kM = 2;  // Multiline
constexpr int kG = 4;  // Global

using TSub = std::optional<std::u16string>;
constexpr std::nullopt_t E = std::nullopt;  // a group that took no part

struct TFound {
    int Index;
    std::u16string Value;
    std::vector<TSub> Subs = {};
    bool operator==(const TFound&) const = default;
};

// Readable and exact: printable ASCII as is, every other code unit as \uXXXX.
std::string Show(std::u16string_view text) {
    std::string out = "\"";
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7F && c != u'\\' && c != u'"') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

void PrintTo(const TFound& f, std::ostream* os) {
    *os << "{" << f.Index << " " << Show(f.Value) << " [";
    for (size_t i = 0; i < f.Subs.size(); ++i) *os << (i ? ", " : "") << (f.Subs[i] ? Show(*f.Subs[i]) : "Empty");
    *os << "]}";
}

std::vector<TFound> Found(const IMatchCollection2& matches) {
    std::vector<TFound> out;
    for (int i = 0; i < matches.Count(); ++i) {
        const IMatch2 m = matches.Item(i);
        EXPECT_EQ(m.Length(), static_cast<int>(m.Value().size()));
        TFound f{m.FirstIndex(), m.Value(), {}};
        const ISubMatches subs = m.SubMatches();
        for (int g = 0; g < subs.Count(); ++g) {
            f.Subs.push_back(subs.Item(g));
            EXPECT_EQ(subs.IsEmpty(g), !f.Subs.back().has_value());
        }
        out.push_back(std::move(f));
    }
    return out;
}


class RegExpTest : public ::testing::TestWithParam<TEngine> {
protected:
    std::unique_ptr<IRegExp2> Make(const std::u16string& pattern, int flags = 0) const {
        auto re = GetParam().Make();
        re->SetPattern(pattern);
        re->SetIgnoreCase(flags & kI);
        re->SetMultiline(flags & kM);
        re->SetGlobal(flags & kG);
        return re;
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, RegExpTest,
                         ::testing::Values(TEngine{"Jit", &CoRegExp::Create},
                                           TEngine{"Interpreter", &CoRegExp::CreateWithoutJit}),
                         [](const ::testing::TestParamInfo<TEngine>& info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------------------
// Execute and Test

struct TMatchCase {
    std::u16string Pattern;
    std::u16string Text;
    int Flags;
    std::vector<TFound> Expected;
};

const std::u16string kHigh = u"\xD800";  // lone high surrogate
const std::u16string kLow = u"\xDC00";   // lone low surrogate
const std::u16string kPair = u"\U0001F600";

const std::vector<TMatchCase>& MatchCases() {
    static const std::vector<TMatchCase> cases = {
        // Global against first only.
        {u"a", u"banana", kG, {{1, u"a"}, {3, u"a"}, {5, u"a"}}},
        {u"a", u"banana", 0, {{1, u"a"}}},
        {u"x", u"banana", kG, {}},
        {u"an+", u"banana", kG, {{1, u"an"}, {3, u"an"}}},
        // Sub-matches: Empty (took no part) against the empty string.
        {u"(a)|(b)", u"ab", kG, {{0, u"a", {u"a", E}}, {1, u"b", {E, u"b"}}}},
        {u"(a*)b", u"b", 0, {{0, u"b", {u""}}}},
        {u"x(y)?", u"x", 0, {{0, u"x", {E}}}},
        {u"(a)(?:b)(c)?(?<name>d)?", u"ab", 0, {{0, u"ab", {u"a", E, E}}}},
        {u"((a)|b)+", u"ab", 0, {{0, u"ab", {u"b", u"a"}}}},
        // Quantifiers, laziness, alternation, lookaround.
        {u"a{2,3}", u"aaaaaaa", kG, {{0, u"aaa"}, {3, u"aaa"}}},
        {u"a{2,3}?", u"aaaaa", kG, {{0, u"aa"}, {2, u"aa"}}},
        {u"<.+?>", u"<a><b>", kG, {{0, u"<a>"}, {3, u"<b>"}}},
        {u"<.+>", u"<a><b>", kG, {{0, u"<a><b>"}}},
        {u"\\d+(?=px)", u"10em 20px", kG, {{5, u"20"}}},
        {u"(?<!\\$)\\b\\d+", u"$5 7", kG, {{3, u"7"}}},
        {u"(\\w)\\1", u"abbcdd", kG, {{1, u"bb", {u"b"}}, {4, u"dd", {u"d"}}}},
        // IgnoreCase, also beyond ASCII.
        {u"abc", u"xABCx", kI, {{1, u"ABC"}}},
        {u"abc", u"xABCx", 0, {}},
        {u"\u00e9", u"\u00c9", kI, {{0, u"\u00c9"}}},
        {u"[a-c]+", u"xAbCx", kI | kG, {{1, u"AbC"}}},
        // ^ and $: whole text unless Multiline; CR, LF and CRLF end lines.
        {u"^b", u"a\nb", 0, {}},
        {u"^b", u"a\nb", kM, {{2, u"b"}}},
        {u"^b", u"a\rb", kM, {{2, u"b"}}},
        {u"^b", u"a\r\nb", kM, {{3, u"b"}}},
        {u"^", u"a\r\nb", kM | kG, {{0, u""}, {3, u""}}},
        // After an empty match before CR LF the search goes on after the pair.
        {u"^", u"\r\nb", kM | kG, {{0, u""}, {2, u""}}},
        {u"^", u"a\r\n\r\nb", kM | kG, {{0, u""}, {3, u""}, {5, u""}}},
        {u"^", u"\r\n", kM | kG, {{0, u""}}},
        // Nor does a line start between them when the pattern names what
        // follows ^ (JIT code looks for that character first).
        {u"^\\ntwo", u"one\r\ntwo", kM, {}},
        {u"^\\n", u"a\r\n\nb\r\n", kM | kG, {{3, u"\n"}}},
        {u"^[\\n]", u"\r\n\r\n", kM | kG, {}},
        {u"$", u"a\r\nb", kM | kG, {{1, u""}, {4, u""}}},
        {u"x*", u"\r\n\rb", kG, {{0, u""}, {2, u""}, {3, u""}, {4, u""}}},
        {u"^\\w", u"a\nb\rc\r\nd", kG, {{0, u"a"}}},
        {u"^\\w", u"a\nb\rc\r\nd", kM | kG, {{0, u"a"}, {2, u"b"}, {4, u"c"}, {7, u"d"}}},
        {u"a$", u"a", 0, {{0, u"a"}}},
        {u"a$", u"a\n", 0, {}},
        {u"a$", u"a\nb", kM, {{0, u"a"}}},
        {u"a$", u"a\rb", kM, {{0, u"a"}}},
        {u"a$", u"a\r\nb", kM, {{0, u"a"}}},
        {u"\\w$", u"a\nb\rc\r\nd", kM | kG, {{0, u"a"}, {2, u"b"}, {4, u"c"}, {7, u"d"}}},
        // . matches neither CR nor LF.
        {u".+", u"ab\rcd\ne\r\nf", kG, {{0, u"ab"}, {3, u"cd"}, {6, u"e"}, {9, u"f"}}},
        {u"a.b", u"a\rb a\nb a-b", kG, {{8, u"a-b"}}},
        // [] matches nothing, [^] any character.
        {u"[]", u"abc", kG, {}},
        {u"a[]|b", u"ab", kG, {{1, u"b"}}},
        {u"[^]+", u"a\r\nb", 0, {{0, u"a\r\nb"}}},
        // \w \d \s \b are ASCII only.
        {u"\\w+", u"\u00e9a1_\u00e9", kG, {{1, u"a1_"}}},
        {u"\\d", u"\u0663", kG, {}},
        {u"\\d+", u"x42", kG, {{1, u"42"}}},
        {u"\\s", u"\u00a0\u2003", kG, {}},
        {u"\\s+", u"a \t\r\n\f\vb", kG, {{1, u" \t\r\n\f\v"}}},
        {u"\\bx\\b", u"\u00e9x\u00e9", kG, {{1, u"x"}}},
        {u"\\b", u"\u00e9", kG, {}},
        {u"\\B", u"ab", kG, {{1, u""}}},
        // \uhhhh and \xhh; without their digits \u and \x stand for u and x.
        {u"\\u0041\\x42", u"AB", 0, {{0, u"AB"}}},
        {u"\\u00E9", u"\u00e9", 0, {{0, u"\u00e9"}}},
        {u"[\\u0061-\\u0063]+", u"xabcx", 0, {{1, u"abc"}}},
        {u"\\x4g", u"x4g", 0, {{0, u"x4g"}}},
        {u"\\u12", u"u12", 0, {{0, u"u12"}}},
        {u"\\U", u"U", 0, {{0, u"U"}}},
        // A back reference to a group that did not take part matches empty.
        {u"(a)?\\1b", u"b", 0, {{0, u"b", {E}}}},
        {u"(?:(a)|b)\\1c", u"bc", 0, {{0, u"bc", {E}}}},
        // Expressions whose JIT code in older PCRE2 releases (10.42) missed
        // what the interpreter finds: a repeated back reference to a group
        // not yet set, and backtracking into an alternative over an empty
        // repeat.
        {u"(\\w+) (\\2+)", u"John Smit", 0, {{0, u"John ", {u"John", u""}}}},
        {u"(a)|\\1+", u"ba", kG, {{0, u"", {E}}, {1, u"a", {u"a"}}, {2, u"", {E}}}},
        {u"\\1+?()", u"a", 0, {{0, u"", {u""}}}},
        {u"(aa|a)x*a", u"aa", 0, {{0, u"aa", {u"a"}}}},
        {u"(-|)\\d*-", u"-", 0, {{0, u"-", {u""}}}},
        {u"x(a|)b*a", u"xa", 0, {{0, u"xa", {u""}}}},
        // After an empty match the next search starts one character on.
        {u"a*?", u"aa", kG, {{0, u""}, {1, u""}, {2, u""}}},
        {u"", u"test", kG, {{0, u""}, {1, u""}, {2, u""}, {3, u""}, {4, u""}}},
        {u"", u"test", 0, {{0, u""}}},
        {u"", u"", kG, {{0, u""}}},
        {u"a*", u"", kG, {{0, u""}}},
        {u"a*", u"baa", kG, {{0, u""}, {1, u"aa"}, {3, u""}}},
        {u"", kPair, kG, {{0, u""}, {2, u""}}},
        {u"x*", kPair + u"a", kG, {{0, u""}, {2, u""}, {3, u""}}},
        {u"\\b", u"ab cd", kG, {{0, u""}, {2, u""}, {3, u""}, {5, u""}}},
        // A surrogate pair is one character.
        {u".", kPair, kG, {{0, kPair}}},
        {u"[^a]", u"a" + kPair, kG, {{1, kPair}}},
        {u"\\N{U+1F600}", kPair, kG, {{0, kPair}}},
        {kPair + u"+", kPair + kPair + u"a", kG, {{0, kPair + kPair}}},
        {u"\\x{2}", u"xx", kG, {{0, u"xx"}}},
        // Lone surrogates are never matched and no match crosses one.
        {u"\\w+", u"ab" + kHigh + u"cd", kG, {{0, u"ab"}, {3, u"cd"}}},
        {u".", u"a" + kLow + u"b", kG, {{0, u"a"}, {2, u"b"}}},
        {u"[^x]+", u"a" + kHigh + u"b", kG, {{0, u"a"}, {2, u"b"}}},
        {u"a[^x]b", u"a" + kHigh + u"b", kG, {}},
        {u"", u"a" + kHigh, kG, {{0, u""}, {1, u""}, {2, u""}}},
        {u".", kHigh + kPair + kLow + kLow + kPair, kG, {{1, kPair}, {5, kPair}}},
        {u"(?<=a)b", u"a" + kHigh + u"b", kG, {}},
        {u"\\bb", kHigh + u"b", kG, {{1, u"b"}}},
        {u"^b", kHigh + u"b", kM | kG, {}},
        {u"a$", u"a" + kHigh, kM | kG, {}},
        {u"$", u"a" + kHigh, kG, {{2, u""}}},
        // Next to a lone surrogate \b acts as at the text's ends, ^ and $ do
        // not match: the same on every way of matching.
        {u"\\b", u"Foo" + kHigh, kG, {{0, u""}, {3, u""}}},
        {u"\\B", kLow + u"b", kG, {{0, u""}}},
        {u"^", u"x\r" + kHigh + u"y", kM | kG, {{0, u""}}},
        {u"(?<!o)$", u"Foo" + kHigh + u"\r", kM | kG, {{4, u""}, {5, u""}}},
        // The LF of a CR LF pair is a character like any other for a class
        // that holds it, whether or not the pattern names CR or LF.
        {u"\\s\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u"\\v\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u"\\W\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u"[^a]\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u"[\\s\\S]\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u"(?:\\s)\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u"\\s\\d", u"a\r\n2", kG | kM, {{2, u"\n2"}}},
        {u"[^\\r]", u"\r\n", kG, {{1, u"\n"}}},
        // Also where the pattern begins with .*, which PCRE2 tries only at
        // line starts.
        {u".*\\n", u"\r\n", kG, {{1, u"\n"}}},
        {u".*\\s\\d", u"a\r\n2", kG, {{2, u"\n2"}}},
        {u".*b|.*\\n", u"ab\r\n", kG, {{0, u"ab"}, {3, u"\n"}}},
        // Multi-line ^ never holds between CR and LF, wherever it stands in
        // the pattern ...
        {u"\\r^\\n", u"a\r\nb", kM | kG, {}},
        {u"(?:^|z)\\n", u"a\r\nb", kM | kG, {}},
        {u"[\\s]^\\s", u"a\r\nb", kM | kG, {}},
        {u"\\r\\B^", u"a\r\nb", kM | kG, {}},
        {u"(?<=^)\\n", u"\r\n", kM | kG, {}},
        {u"(?m)\\r^\\n", u"a\r\nb", kG, {}},
        {u"(?m:\\r^)\\n", u"a\r\nb", kG, {}},
        {u"^|\\n", u"a\r\nb", kM | kG, {{0, u""}, {2, u"\n"}, {3, u""}}},
        {u"\\r^", u"a\r\r\nb", kM | kG, {{1, u"\r"}}},
        // ... but after a lone CR, and where a search starts after a match
        // that ended at the CR.
        {u"\\r^\\r", u"\r\r", kM | kG, {{0, u"\r\r"}}},
        {u"\\r|^", u"\r\n", kM | kG, {{0, u"\r"}, {1, u""}}},
        {u"\\r|^\\n", u"\r\n", kM | kG, {{0, u"\r"}, {1, u"\n"}}},
        // A ^ that is not an anchor stays what it is.
        {u"[\\r^]\\n", u"\r\n^\n", kM | kG, {{0, u"\r\n"}, {2, u"^\n"}}},
        {u"\\^\\n", u"\r\n^\n", kM | kG, {{2, u"^\n"}}},
        {u"\\Q^\\E\\n", u"\r\n^\n", kM | kG, {{2, u"^\n"}}},
        {u"\\c^", u"\x1e", kM | kG, {{0, u"\x1e"}}},
        {u"\\p{^L}\\n", u"\r\n", kM | kG, {{0, u"\r\n"}}},
        {u"(?#^)\\n", u"\r\n", kM | kG, {{1, u"\n"}}},
        {u"(?x)\\s\\d # ^ [", u"a\r\n2", kM | kG, {{2, u"\n2"}}},
        {u"(?x)\\s\\d # ^", u"a\r\n2", kM | kG, {{2, u"\n2"}}},
        {u"\\s\\d\\Q^", u"a\r\n2^", kM | kG, {{2, u"\n2^"}}},
        {u"(?C^a)b^)\\s\\d", u"a\r\n2", kM | kG, {{2, u"\n2"}}},
        {u"(?-m)^\\n|[[:^alpha:]]b", u"\r\nb", kM | kG, {{1, u"\nb"}}},
        {u"(?^)\\r^", u"\r\n", kM | kG, {}},
        // An empty match never lands between CR and LF but where the search
        // started.
        {u"(?=\\n)", u"a\r\nb", kG, {}},
        {u"(?<=\\r)", u"a\r\nb", kG, {}},
        {u"\\r|(?=\\n)", u"a\r\nb", kG, {{1, u"\r"}, {2, u""}}},
        {u"$", u"a\r\nb", kM | kG, {{1, u""}, {4, u""}}},
        {u"\\r$\\n", u"a\r\nb", kM | kG, {{1, u"\r\n"}}},
    };
    return cases;
}

TEST_P(RegExpTest, ExecuteAndTestFollowTheTable) {
    for (const TMatchCase& c : MatchCases()) {
        SCOPED_TRACE("pattern " + Show(c.Pattern) + " text " + Show(c.Text) + " flags " + std::to_string(c.Flags));
        auto re = Make(c.Pattern, c.Flags);
        EXPECT_EQ(Found(re->Execute(c.Text)), c.Expected);
        EXPECT_EQ(re->Test(c.Text), !c.Expected.empty());
    }
}

TEST_P(RegExpTest, SubMatchCountIsTheNumberOfCaptureGroups) {
    const struct {
        std::u16string Pattern;
        int Groups;
    } cases[] = {
        {u"abc", 0}, {u"(a)(?:b)(c)?", 2}, {u"(?<n>a)(b(c))", 3}, {u"(?=(a))a", 1}, {u"\\(x\\)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.Pattern));
        auto matches = Make(c.Pattern)->Execute(u"abc(x)");
        ASSERT_EQ(matches.Count(), 1);
        EXPECT_EQ(matches.Item(0).SubMatches().Count(), c.Groups);
    }
}

TEST_P(RegExpTest, DefaultsAreOffAndSettingsReadBack) {
    auto re = GetParam().Make();
    EXPECT_EQ(re->Pattern(), u"");
    EXPECT_FALSE(re->IgnoreCase());
    EXPECT_FALSE(re->Multiline());
    EXPECT_FALSE(re->Global());
    re->SetPattern(u"x");
    re->SetIgnoreCase(true);
    re->SetMultiline(true);
    re->SetGlobal(true);
    EXPECT_EQ(re->Pattern(), u"x");
    EXPECT_TRUE(re->IgnoreCase());
    EXPECT_TRUE(re->Multiline());
    EXPECT_TRUE(re->Global());
}

// The compiled pattern is reused between calls; a changed setting must still
// take effect on the next call, and an unchanged one must not lose anything.
TEST_P(RegExpTest, ChangedSettingsTakeEffectOnTheNextCall) {
    auto re = GetParam().Make();
    re->SetPattern(u"^b");
    EXPECT_FALSE(re->Test(u"a\nB"));
    re->SetIgnoreCase(true);
    EXPECT_FALSE(re->Test(u"a\nB"));
    re->SetMultiline(true);
    EXPECT_TRUE(re->Test(u"a\nB"));
    re->SetIgnoreCase(false);
    EXPECT_FALSE(re->Test(u"a\nB"));
    EXPECT_TRUE(re->Test(u"a\nb"));
    EXPECT_EQ(re->Execute(u"b\nb").Count(), 1);
    re->SetGlobal(true);
    EXPECT_EQ(re->Execute(u"b\nb").Count(), 2);
    re->SetMultiline(true);  // the same value again
    EXPECT_EQ(re->Execute(u"b\nb").Count(), 2);
    re->SetPattern(u"(b)(\\n)?");
    auto matches = re->Execute(u"b\nb");
    ASSERT_EQ(matches.Count(), 2);
    EXPECT_EQ(matches.Item(0).SubMatches().Count(), 2);
    EXPECT_EQ(Found(matches), (std::vector<TFound>{{0, u"b\n", {u"b", u"\n"}}, {2, u"b", {u"b", E}}}));
}

TEST_P(RegExpTest, CollectionOutlivesTheObjectAndItsNextCalls) {
    auto re = Make(u"(\\w)\\w*", kG);
    auto text = std::make_shared<const std::u16string>(u"one two");
    IMatchCollection2 first = re->Execute(text);
    text.reset();
    re->SetPattern(u"z");
    EXPECT_EQ(re->Execute(u"one two").Count(), 0);
    re.reset();
    EXPECT_EQ(Found(first), (std::vector<TFound>{{0, u"one", {u"o"}}, {4, u"two", {u"t"}}}));
}

TEST_P(RegExpTest, BadIndexesRaise) {
    auto matches = Make(u"(a)", kG)->Execute(u"aa");
    ASSERT_EQ(matches.Count(), 2);
    for (int bad : {-1, 2, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(matches.Item(bad), Exception);
    }
    const ISubMatches subs = matches.Item(1).SubMatches();
    EXPECT_EQ(subs.Item(0), TSub(u"a"));
    for (int bad : {-1, 1}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(subs.Item(bad), Exception);
        EXPECT_THROW(subs.IsEmpty(bad), Exception);
    }
    EXPECT_THROW(Make(u"x")->Execute(u"").Item(0), Exception);
}

// Many pieces between lone surrogates, many matches: the count must come out
// exact (and a scan that re-read the rest of the text per match would not
// finish in the suite's time).
TEST_P(RegExpTest, CountsEveryMatchOfALargeTextWithLoneSurrogates) {
    std::u16string text;
    int expected = 0;
    for (int i = 0; i < 4000; ++i) {
        text += u"ab\r\naab ";
        expected += 3;
        text += (i % 2 ? kHigh : kLow);
        text += kPair;
    }
    text.insert(0, 100000, u'a');
    expected += 100000;
    auto re = Make(u"a", kG);
    EXPECT_EQ(re->Execute(text).Count(), expected);
    auto lines = Make(u"^", kG | kM);
    EXPECT_EQ(lines->Execute(text).Count(), 1 + 4000);
}

// ---------------------------------------------------------------------------
// Replace

struct TReplaceCase {
    std::u16string Pattern;
    std::u16string Text;
    std::u16string Replacement;
    int Flags;
    std::u16string Expected;
};

TEST_P(RegExpTest, ReplaceFollowsTheTable) {
    const std::u16string ten = u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)";
    const TReplaceCase cases[] = {
        {u"b", u"abc", u"[$$]", kG, u"a[$]c"},
        {u"b", u"abc", u"[$&]", kG, u"a[b]c"},
        {u"b", u"abc", u"[$`]", kG, u"a[a]c"},
        {u"b", u"abc", u"[$']", kG, u"a[c]c"},
        {u"(b)", u"abc", u"[$1]", kG, u"a[b]c"},
        {u"(b)", u"abc", u"[$10]", kG, u"a[b0]c"},
        {u"(b)", u"abc", u"[$01]", kG, u"a[b]c"},
        {ten, u"abcdefghij", u"$10$1", 0, u"ja"},
        {ten, u"abcdefghij", u"$11", 0, u"a1"},
        {ten, u"abcdefghij", u"$010", 0, u"a0"},
        {u"(b)", u"abc", u"[$0]", kG, u"a[$0]c"},
        {u"(b)", u"abc", u"[$00]", kG, u"a[$00]c"},
        {u"(b)", u"abc", u"[$]", kG, u"a[$]c"},
        {u"(b)", u"abc", u"$", kG, u"a$c"},
        {u"(b)", u"abc", u"[$x]", kG, u"a[$x]c"},
        {u"(a)(b)", u"ab", u"[$9]", kG, u"[$9]"},
        {u"(a)(b)", u"ab", u"$2$1", kG, u"ba"},
        {u"(a)(b)", u"ab", u"$$1", kG, u"$1"},
        {u"(a)(b)", u"ab", u"$<name>", kG, u"$<name>"},
        {u"(a)|(b)", u"ab", u"[$1|$2]", kG, u"[a|][|b]"},
        {u"a", u"aaa", u"x", 0, u"xaa"},
        {u"a", u"aaa", u"x", kG, u"xxx"},
        {u"a", u"bab", u"$`|$'", kG, u"bb|bb"},
        {u"a", u"xaya", u"<$`>", kG, u"x<x>y<xay>"},
        {u"z", u"abc", u"x", kG, u"abc"},
        {u"", u"ab", u"-", kG, u"-a-b-"},
        {u"x*", u"abc", u"-", kG, u"-a-b-c-"},
        {u"a*", u"baa", u"-", kG, u"-b--"},
        {u"", kPair, u"-", kG, u"-" + kPair + u"-"},
        {u"", u"", u"-", kG, u"-"},
        {u"b", u"a" + kHigh + u"b" + kLow, u"$&$&", kG, u"a" + kHigh + u"bb" + kLow},
        {u"B", u"aB\r\nb", u"c", kI | kG, u"ac\r\nc"},
        {u"^", u"a\nb", u">", kM | kG, u">a\n>b"},
        {u"^", u"\r\nb", u"<>", kM | kG, u"<>\r\n<>b"},
        {u"^|\\n", u"a\r\nb", u"<$&>", kM | kG, u"<>a\r<\n><>b"},
        {u"\\s\\d", u"a\r\n2", u"-", kG, u"a\r-"},
        {u"[^a]", u"a\r\n", u"<$&>", kG, u"a<\r><\n>"},
        {u"", u"a\r\nb", u"-", kG, u"-a-\r\n-b-"},
        {u"\\w+", u"one two", u"<$&>", kG, u"<one> <two>"},
    };
    for (const TReplaceCase& c : cases) {
        SCOPED_TRACE("pattern " + Show(c.Pattern) + " text " + Show(c.Text) + " replacement " + Show(c.Replacement));
        EXPECT_EQ(Show(Make(c.Pattern, c.Flags)->Replace(c.Text, c.Replacement)), Show(c.Expected));
        // The matches that Replace replaces give the same text when spliced in.
        std::u16string spliced;
        int32_t copied = 0;
        Make(c.Pattern, c.Flags)->ForEachReplacement(c.Text, c.Replacement, [&](int32_t start, int32_t end, std::u16string_view with) {
            ASSERT_LE(copied, start);
            ASSERT_LE(start, end);
            spliced += c.Text.substr(static_cast<size_t>(copied), static_cast<size_t>(start - copied));
            spliced += with;
            copied = end;
        });
        spliced += c.Text.substr(static_cast<size_t>(copied));
        EXPECT_EQ(Show(spliced), Show(c.Expected));
    }
}

// ---------------------------------------------------------------------------
// Errors and limits

TEST_P(RegExpTest, CompileErrorsCarryPcreMessageAndOffset) {
    const struct {
        std::u16string Pattern;
        std::u16string Message;
    } cases[] = {
        {u"(", u"missing closing parenthesis at offset 1"},
        {u"ab(c", u"missing closing parenthesis at offset 4"},
        {u"a)", u"unmatched closing parenthesis at offset 1"},
        {u"[a", u"missing terminating ] for character class at offset 2"},
        {u"*", u"quantifier does not follow a repeatable item at offset 0"},
        {u"a{2,1}", u"numbers out of order in {} quantifier at offset 5"},
        {u"\\q", u"unrecognized character follows \\ at offset 1"},
        {u"\\C", u"using \\C is disabled by the application at offset 2"},
        {u"(a)\\2", u"reference to non-existent subpattern at offset 4"},
        {u"\\uD83D\\uDE00", u"disallowed Unicode code point (>= 0xd800 && <= 0xdfff) at offset 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.Pattern));
        auto re = Make(c.Pattern, kG);  // setting a bad pattern does not raise
        for (int call = 0; call < 3; ++call) {
            try {
                if (call == 0) re->Test(u"abc");
                if (call == 1) re->Execute(u"abc");
                if (call == 2) re->Replace(u"abc", u"x");
                ADD_FAILURE() << "call " << call << " did not raise";
            } catch (const Exception& e) {
                EXPECT_EQ(Show(e.Message()), Show(c.Message)) << "call " << call;
            }
        }
    }
}

TEST_P(RegExpTest, CompileErrorLastsUntilThePatternIsFixed) {
    auto re = Make(u"(");
    EXPECT_THROW(re->Test(u"("), Exception);
    re->SetIgnoreCase(true);
    EXPECT_THROW(re->Test(u"("), Exception);
    re->SetPattern(u"\\(");
    EXPECT_TRUE(re->Test(u"("));
    re->SetPattern(u"[");
    EXPECT_THROW(re->Execute(u"["), Exception);
}

TEST_P(RegExpTest, CatastrophicBacktrackingRaisesTheMatchLimit) {
    const std::u16string text = std::u16string(40, u'a') + u"b";
    auto re = Make(u"(a+)+$", kG);
    try {
        re->Test(text);
        ADD_FAILURE() << "Test did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(Show(e.Message()), Show(u"match limit exceeded"));
    }
    EXPECT_THROW(re->Execute(text), Exception);
    EXPECT_THROW(re->Replace(text, u"x"), Exception);
    // The object stays usable.
    EXPECT_EQ(re->Execute(u"aa").Count(), 1);
}

// Each start position alone stays under the per-position limit, but the
// text has hundreds of such positions: a scan must give up on the whole text,
// not spend the limit again at every position (this ran for minutes).
TEST_P(RegExpTest, DearPositionsAddUpToTheMatchLimit) {
    std::u16string text;
    for (int i = 0; i < 600; ++i) text += std::u16string(16, u'a') + u"!";
    text += u"b";  // so that PCRE2 cannot rule the pattern out before it starts
    auto re = Make(u"(a+)+b");
    try {
        re->Test(text);
        ADD_FAILURE() << "Test did not raise";
    } catch (const Exception& e) {
        EXPECT_EQ(Show(e.Message()), Show(u"match limit exceeded"));
    }
    re->SetGlobal(true);
    EXPECT_THROW(re->ForEachMatch(text, [](std::span<const int32_t>) { return true; }), Exception);
    // The budget belongs to one scan: the object goes on working.
    EXPECT_EQ(re->Execute(u"aab").Count(), 1);
}

// Positions that cost more than the free allowance, but not too much, are
// searched alone; the matches around them, found through ever smaller
// windows of start positions, are exactly those of an unbounded search.
TEST_P(RegExpTest, MatchesBetweenDearPositionsAreAllFound) {
    const std::u16string pair = u"\U0001F600";
    std::u16string text;
    std::vector<TFound> expected;
    for (int i = 0; i < 40; ++i) {
        text += std::u16string(static_cast<size_t>(8 + i % 5), u'a') + u"!";
        if (i % 3 == 0) text += pair;
        expected.push_back({static_cast<int>(text.size()), u"x" + pair, {E}});
        text += u"x" + pair + u"y";
        if (i % 7 == 0) {
            expected.push_back({static_cast<int>(text.size()), u"aab", {u"aa"}});
            text += u"aab";
        }
    }
    auto re = Make(u"(a+)+b|x\\N{U+1F600}", kG);
    EXPECT_EQ(Found(re->Execute(text)), expected);
    std::u16string replaced = text;
    for (auto it = expected.rbegin(); it != expected.rend(); ++it)
        replaced.replace(static_cast<size_t>(it->Index), it->Value.size(), u"<" + it->Value + u">");
    EXPECT_EQ(Show(re->Replace(text, u"<$&>")), Show(replaced));
}

// The searches that look at dear positions in ever smaller windows start
// each window where \G holds; none may let ^ hold between a CR and its LF.
TEST_P(RegExpTest, DearPositionsKeepTheLineRules) {
    std::u16string text;
    std::vector<TFound> expected;
    for (int i = 0; i < 40; ++i) {
        text += std::u16string(static_cast<size_t>(6 + i % 7), u'a') + u"\r\n";
        if (i % 4 == 1) {
            expected.push_back({static_cast<int>(text.size()), u"\n", {E}});
            text += u"\n";
        }
        if (i % 9 == 0) {
            expected.push_back({static_cast<int>(text.size()), u"aab", {u"aa"}});
            text += u"aab\r\n";
        }
    }
    EXPECT_EQ(Found(Make(u"(a+)+b|^\\n", kG | kM)->Execute(text)), expected);
}

// (*NO_JIT) in the pattern makes PCRE2 interpret it even where JIT code can
// be made; it must then take the interpreter's own path, which splits the
// text at lone surrogates instead of letting PCRE2 check the whole rest of
// the text on every call (quadratic). That path is visible next to a lone
// surrogate, where PCRE2's two ways of matching disagree.
TEST_P(RegExpTest, NoJitPatternTakesTheInterpreterPath) {
    const std::u16string text = std::u16string(1, char16_t{0xDC00}) + u"b";
    auto plain = CoRegExp::CreateWithoutJit();
    plain->SetPattern(u"\\B");
    plain->SetGlobal(true);
    auto noJit = Make(u"(*NO_JIT)\\B", kG);
    EXPECT_EQ(Found(noJit->Execute(text)), Found(plain->Execute(text)));
    EXPECT_EQ(Found(noJit->Execute(text)), (std::vector<TFound>{{0, u""}}));
    const std::u16string many(100000, u'a');
    EXPECT_EQ(Make(u"(*NO_JIT)a", kG)->Execute(many).Count(), 100000);
}

TEST_P(RegExpTest, ForEachMatchVisitsWhatExecuteFinds) {
    const std::u16string text = u"ab-a--b";
    auto re = Make(u"(a)|(b)|", kG);
    std::vector<std::vector<int32_t>> seen;
    re->ForEachMatch(text, [&](std::span<const int32_t> o) {
        seen.emplace_back(o.begin(), o.end());
        return true;
    });
    const IMatchCollection2 matches = re->Execute(text);
    ASSERT_EQ(seen.size(), static_cast<size_t>(matches.Count()));
    for (int i = 0; i < matches.Count(); ++i) {
        const IMatch2 m = matches.Item(i);
        std::vector<int32_t> want = {m.FirstIndex(), m.FirstIndex() + m.Length()};
        const ISubMatches subs = m.SubMatches();
        for (int g = 0; g < subs.Count(); ++g) {
            if (subs.IsEmpty(g)) {
                want.insert(want.end(), {-1, -1});
            } else {
                const int at = static_cast<int>(text.find(*subs.Item(g), static_cast<size_t>(m.FirstIndex())));
                want.insert(want.end(), {at, at + static_cast<int>(subs.Item(g)->size())});
            }
        }
        EXPECT_EQ(seen[static_cast<size_t>(i)], want) << "match " << i;
    }
    int visits = 0;
    re->ForEachMatch(text, [&](std::span<const int32_t>) { return ++visits < 2; });
    EXPECT_EQ(visits, 2);
    Make(u"(a)|(b)|")->ForEachMatch(text, [&](std::span<const int32_t>) { return ++visits > 0; });
    EXPECT_EQ(visits, 3);  // not global: the first match only
}

// A repeated group keeps one backtracking entry per repetition; such a
// pattern over a long line must not run out of room.
TEST_P(RegExpTest, DeepRepetitionOnALongLineSucceeds) {
    const std::u16string text = std::u16string(100000, u'a') + u"c";
    auto check = [&] {
        auto re = Make(u"(a|b)*c", kG);
        auto matches = re->Execute(text);
        ASSERT_EQ(matches.Count(), 1);
        EXPECT_EQ(matches.Item(0).Length(), 100001);
        EXPECT_EQ(matches.Item(0).SubMatches().Item(0), TSub(u"a"));
    };
    check();
    std::thread other(check);  // each thread has its own room
    other.join();
}

// ---------------------------------------------------------------------------
// Both ways of matching agree on every small text over an alphabet that holds
// line ends, surrogate pairs and lone surrogates, also right next to a lone
// surrogate (both cut the text there; PCRE2's JIT code and its interpreter,
// left to themselves, would disagree).

// Every text of up to maxLength pieces of the alphabet, the empty one first.
std::vector<std::u16string> AllTexts(std::span<const std::u16string> alphabet, size_t maxLength) {
    std::vector<std::u16string> texts = {u""};
    for (size_t begin = 0, length = 1; length <= maxLength; ++length) {
        const size_t end = texts.size();
        for (size_t i = begin; i < end; ++i)
            for (const auto& c : alphabet) texts.push_back(texts[i] + c);
        begin = end;
    }
    return texts;
}

// The same global expression on both ways of matching.
struct TBothEngines {
    TBothEngines(const std::u16string& pattern, bool multiLine, bool ignoreCase = false) {
        for (auto* re : {Jit.get(), Interpreter.get()}) {
            re->SetPattern(pattern);
            re->SetIgnoreCase(ignoreCase);
            re->SetMultiline(multiLine);
            re->SetGlobal(true);
        }
    }
    std::unique_ptr<IRegExp2> Jit = CoRegExp::Create();
    std::unique_ptr<IRegExp2> Interpreter = CoRegExp::CreateWithoutJit();
};

std::vector<int32_t> AllOffsets(IRegExp2& re, const std::u16string& text) {
    std::vector<int32_t> out;
    auto matches = re.Execute(text);
    for (int i = 0; i < matches.Count(); ++i) {
        const IMatch2 m = matches.Item(i);
        out.push_back(m.FirstIndex());
        out.push_back(m.Length());
        const ISubMatches subs = m.SubMatches();
        for (int g = 0; g < subs.Count(); ++g) out.push_back(subs.IsEmpty(g) ? -1 : static_cast<int32_t>(subs.Item(g)->size()));
    }
    return out;
}

TEST(RegExpEngines, InterpreterAgreesWithJit) {
    const std::u16string alphabet[] = {u"a", u"b", u"\n", u"\r", kHigh, kLow, kPair, u" "};
    const std::u16string patterns[] = {
        u"",         u"a",       u"a*",          u"\\b",   u"\\B",     u"^",       u"$",        u".",
        u"[^a]",     u"(?<=a).", u"a(?!b)",      u"\\w+",  u"(a)|(b)", u"x?",      u".*",       u"^.*$",
        u"(a|b)+",   u"(?<=^|\\s)\\w", u"\\s$", u"[^]",   u"b\\b",   u"(?<!a)b", u"(.)\\1",   u"[\\r\\n]+",
        u"\\bb",     u"a\\b",    u"^a",          u"b$",     u"(?=a)\\w", u"a(?=b)",  u"(?<=\\n)b", u"\\b\\w+\\b",
    };
    const std::vector<std::u16string> texts = AllTexts(alphabet, 3);
    int failures = 0;
    for (int flags : {kG, kG | kM, kG | kI}) {
        for (const auto& pattern : patterns) {
            TBothEngines both(pattern, flags & kM, flags & kI);
            for (const auto& text : texts) {
                EXPECT_EQ(AllOffsets(*both.Jit, text), AllOffsets(*both.Interpreter, text))
                    << "pattern " << Show(pattern) << " text " << Show(text) << " flags " << flags;
                EXPECT_EQ(Show(both.Jit->Replace(text, u"<$&>")), Show(both.Interpreter->Replace(text, u"<$&>")));
                if (::testing::Test::HasFailure() && ++failures > 20) return;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Every way of matching follows the line rules as a slow reference reads them
// (support/LineRulesReference.h): every text of up to five characters over
// line ends, a digit, a letter, a space and a lone surrogate, for patterns
// with classes that hold LF or CR, multi-line ^ in every kind of place,
// empty matches and lookaround.

std::vector<int32_t> ServiceOffsets(IRegExp2& re, const std::u16string& text) {
    std::vector<int32_t> out;
    re.ForEachMatch(text, [&](std::span<const int32_t> o) {
        out.insert(out.end(), o.begin(), o.end());
        return true;
    });
    return out;
}

// Both ways of matching find what the reference finds.
void ExpectAsTheReference(TBothEngines& both, const std::u16string& pattern, const std::u16string& text,
                          bool multiLine) {
    const auto want = reference::ReferenceMatches(pattern, text, false, multiLine, true);
    ASSERT_TRUE(want.has_value()) << Show(pattern);
    EXPECT_EQ(ServiceOffsets(*both.Jit, text), *want)
        << "JIT: pattern " << Show(pattern) << " text " << Show(text) << " multi line " << multiLine;
    EXPECT_EQ(ServiceOffsets(*both.Interpreter, text), *want)
        << "interpreter: pattern " << Show(pattern) << " text " << Show(text) << " multi line " << multiLine;
}

TEST(RegExpEngines, LineRulesHoldAsTheReferenceReadsThem) {
    const std::u16string alphabet[] = {u"\r", u"\n", u"2", u"a", u" ", kHigh};
    const std::u16string patterns[] = {
        u"\\s\\d",    u"\\v\\d",     u"\\W\\d",        u"[^a]\\d",   u"[\\s\\S]\\d", u"(?:\\s)\\d",
        u"\\s",       u"[^a]",       u"\\W+",          u"\\R",       u"\\h|\\v",     u"\\s*",
        u"^",          u"$",          u"^|\\n",          u"\\r^\\n",   u"(?:^|z)\\n",  u"[\\s]^\\s",
        u"\\r\\B^",    u"\\r|^",      u"^\\s",          u"(?<=^)\\s", u"\\s(?=^)",    u"(^)?\\n",
        u"",           u"x*",         u"(?=\\n)",        u"(?<=\\r)",  u"\\b",         u"\\B",
        u"(?<!\\r)\\n", u"\\r(?!\\n)",   u"(\\s)(?:\\1)", u"^[^]",     u"[^]$",        u"\\d$|^\\s",
        u".*\\n",       u".*\\s\\d",     u".*2|^\\n",        u"(.*)\\v",   u".*",          u".+",
    };
    const std::vector<std::u16string> texts = AllTexts(alphabet, 5);
    int failures = 0;
    for (const bool multiLine : {false, true}) {
        for (const auto& pattern : patterns) {
            TBothEngines both(pattern, multiLine);
            for (const auto& text : texts) {
                ExpectAsTheReference(both, pattern, text, multiLine);
                if (::testing::Test::HasFailure() && ++failures > 20) return;
            }
        }
    }
}

// Random patterns put together from pieces of PCRE2's syntax (classes that
// hold line ends, anchors, lookaround, groups, quantifiers, inline options,
// comments, quoting) on random short texts: each that compiles matches as
// the reference says, on both ways of matching. A fixed seed, so a failure
// comes back.
TEST(RegExpEngines, RandomPatternsFollowTheLineRules) {
    const std::u16string tokens[] = {
        u"\\s", u"\\d", u"\\n", u"\\r", u"^",   u"^",     u"$",     u".",    u"[^a]", u"\\W", u"\\v",  u"\\b",
        u"\\B", u"(?=", u"(?<=", u"(?!",  u"(",   u"(",     u")",     u")",    u"|",    u"*",   u"?",   u"+",
        u"a",   u"2",   u"[\\s]", u"(?m)", u"(?-m)", u"\\R",  u"[^]",   u"(?x)", u" ",    u"#",   u"\\Q", u"\\E",
        u"[",   u"]",   u"(?:",  u"{1,2}", u"(?#",  u"\\^",   u"[\\r^]", u"\\h",  u"\\S",  u"(?i)", u"\\A", u"\\z",
    };
    const std::u16string letters[] = {u"a", u"2", u"\r", u"\n", u" ", u"^", kHigh};
    std::mt19937 random(15);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    int compiled = 0;
    int failures = 0;
    for (int round = 0; round < 20000; ++round) {
        std::u16string pattern;
        for (size_t i = 0, n = 1 + pick(6); i < n; ++i) pattern += tokens[pick(std::size(tokens))];
        const bool multiLine = pick(2) == 1;
        TBothEngines both(pattern, multiLine);
        try {
            both.Jit->Test(u"");
        } catch (const Exception&) {
            continue;  // does not compile
        }
        ++compiled;
        for (int t = 0; t < 30; ++t) {
            std::u16string text;
            for (size_t i = 0, n = pick(9); i < n; ++i) text += letters[pick(std::size(letters))];
            ExpectAsTheReference(both, pattern, text, multiLine);
            if (::testing::Test::HasFailure() && ++failures > 20) return;
        }
    }
    EXPECT_GT(compiled, 5000);
}

}  // namespace
}  // namespace trawlix
