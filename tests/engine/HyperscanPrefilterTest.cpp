// The Hyperscan prefilter: which expressions its rewriting takes, widens or
// leaves alone, and files it must never rule out (those PCRE2 matches),
// alone and in a search job, against the same search without it.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "engine/regex/HyperscanPattern.h"
#include "engine/regex/RegExp.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/EventLoop.h"
#include "engine/search/FileMatcher.h"
#include "engine/search/HyperscanPrefilter.h"
#include "engine/search/Trawlixer.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace std::chrono_literals;

namespace {

constexpr auto kSkipped = THyperscanPattern::hpSkipped;
constexpr auto kTaken = THyperscanPattern::hpTaken;
constexpr auto kSuperset = THyperscanPattern::hpSuperset;

TEST(HyperscanPatternTest, WhatTheRewritingTakes) {
    const struct {
        std::u16string Pattern;
        bool IgnoreCase;
        THyperscanPattern::TKind Kind;
        std::string Expression;  // empty: not compared
    } cases[] = {
        {u"static", false, kTaken, "static"},
        {u"\\w{5}\\s+\\w{5}", false, kTaken, "(?:[0-9A-Z\\x{5f}a-z]){5}(?:[\\x{9}-\\x{d}\\x{20}])+(?:[0-9A-Z\\x{5f}a-z]){5}"},
        {u"[A-Z]+_RESUME", false, kTaken, "(?:[A-Z])+\\x{5f}RESUME"},
        {u"ERR_SYS|PME_TURN_OFF", false, kTaken, "ERR\\x{5f}SYS|PME\\x{5f}TURN\\x{5f}OFF"},
        // Ignoring case: the Kelvin sign and long s are other cases of k and s.
        {u"sk", true, kTaken, "[Ss\\x{17f}][Kk\\x{212a}]"},
        {u"(?i)k(?-i)k", false, kTaken, "[Kk\\x{212a}]k"},
        {u"a(?i:b)c", false, kTaken, "a(?:[Bb])c"},
        {u"[^k]", true, kSuperset, ""},
        {u"\\u00e9", true, kSuperset, ""},
        // Our `.` leaves out CR and LF; (?s) takes them in.
        {u".", false, kTaken, "[\\x{0}-\\x{9}\\x{b}\\x{c}\\x{e}-\\x{d7ff}\\x{e000}-\\x{10ffff}]"},
        {u"(?s).", false, kTaken, "[\\x{0}-\\x{d7ff}\\x{e000}-\\x{10ffff}]"},
        // The dialect's escapes: exactly two or four digits, else the letter.
        {u"\\x41\\x4g\\u00e9\\uz\\N{U+1F600}\\U", false, kTaken, "Ax4g\\x{e9}uz\\x{1f600}U"},
        {u"\\cJ\\0\\012\\e", false, kTaken, "\\x{a}\\x{0}\\x{a}\\x{1b}"},
        {u"\\Qa.b\\E", false, kTaken, "a\\x{2e}b"},
        {u"[[:digit:]-]", false, kTaken, "[\\x{2d}0-9]"},
        {u"(?x) a b # c", false, kTaken, "ab"},
        {u"[^]", false, kTaken, "[\\x{0}-\\x{d7ff}\\x{e000}-\\x{10ffff}]"},
        {u"x*?y", false, kTaken, "(?:x)*y"},
        // Assertions dropped, back references and atomic parts widened.
        {u"^foo$", false, kSuperset, "foo"},
        {u"\\bint\\b", false, kSuperset, "int"},
        {u"(?<=a)b(?!c)", false, kSuperset, "b"},
        {u"(a)\\1", false, kSuperset, ""},
        {u"(?<n>a)\\k<n>", false, kSuperset, ""},
        {u"(?>a+)b", false, kSuperset, "(?:(?:a)+)b"},
        {u"a++b", false, kSuperset, "(?:a)+b"},
        // Left to PCRE2.
        {u"a{,3}", false, kSkipped, ""},
        {u"a{2, 3}", false, kSkipped, ""},
        {u"{x}", false, kSkipped, ""},
        {u"\\p{L}", false, kSkipped, ""},
        {u"\\R", false, kSkipped, ""},
        {u"(*UCP)\\w", false, kSkipped, ""},
        {u"(?(1)a|b)", false, kSkipped, ""},
        {u"(a)(?1)", false, kSkipped, ""},
        {u"(?xx)a", false, kSkipped, ""},
        {u"(?r)k", false, kSkipped, ""},
        {u"[]a", false, kSkipped, ""},
        {u"\\Qab\\E+", false, kSkipped, ""},
        {u"a)", false, kSkipped, ""},
        {u"(a", false, kSkipped, ""},
        {u"\\", false, kSkipped, ""},
        {std::u16string(u"a") + char16_t(0xD800), false, kSkipped, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Pattern) + (c.IgnoreCase ? " ignoring case" : ""));
        const THyperscanPattern out = TranslateForHyperscan(c.Pattern, c.IgnoreCase);
        EXPECT_EQ(out.Kind, c.Kind) << out.Expression;
        if (!c.Expression.empty()) {
            EXPECT_EQ(out.Expression, c.Expression);
        }
    }
}

// What Hyperscan's compile time grows with: the positions spelled out.
TEST(HyperscanPatternTest, PositionsCountTheRepeats) {
    EXPECT_EQ(TranslateForHyperscan(u"\\w{5}\\s+\\w{5}\\s+\\w{5}\\s+\\w{5}\\s+\\w{5}", false).Positions, 29u);
    EXPECT_EQ(TranslateForHyperscan(u"(ab|c){2,4}\\Qxyz\\E", false).Positions, 15u);
    EXPECT_EQ(TranslateForHyperscan(u".{500}x.{500}", false).Positions, 1001u);
    EXPECT_EQ(TranslateForHyperscan(u"(?:a{1000}){1000}{", false).Kind, kSkipped);
}

// The case table above is PCRE2's: beyond ASCII, ignoring case, an ASCII
// letter matches the Kelvin sign (k) and long s (s) and nothing else.
TEST(HyperscanPatternTest, CaseFoldsBeyondAsciiAreThoseOfPcre2) {
    std::u16string text;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        if (c < 0x10000) {
            text += static_cast<char16_t>(c);
        } else {
            text += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            text += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    auto re = CoRegExp::Create();
    re->SetPattern(u"[a-z]");
    re->SetIgnoreCase(true);
    re->SetGlobal(true);
    std::vector<char16_t> found;
    re->ForEachMatch(text, [&](std::span<const int32_t> o) {
        found.push_back(text[static_cast<size_t>(o[0])]);
        return true;
    });
    EXPECT_EQ(found, (std::vector<char16_t>{0x017F, 0x212A}));
}

std::vector<int32_t> Values(const TSearchOptions& options, const std::string& bytes, bool automaton) {
    TSearchOptions o = options;
    o.HyperscanPrefilter = automaton;
    TFileMatcher matcher(TCompiledSearch::Compile(o));
    return matcher.MatchFileBytes(bytes);
}

// Files the prefilter must let through: each is matched by the expression.
// Where the prefilter applies (Present), it is asked directly too; the values
// of the file with and without it must be the same.
TEST(HyperscanPrefilterTest, NeverRulesOutAFileThatMatches) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    const struct {
        std::u16string Pattern;
        bool IgnoreCase;
        bool MultiLine;
        std::string Text;
        bool Present;  // Hyperscan is used for it (where it is built in)
    } cases[] = {
        // Line ends: a lone CR ends a line for ^ and $.
        {u"^b", false, true, "a\rb", true},
        {u"a$", false, true, "a\rb", true},
        {u"a$\\r^b", false, true, "a\rb", true},
        {u"^\\n", false, true, "a\r\n\nb", true},
        {u"a.b", false, false, "a\xE2\x80\xA8" "b", true},
        {u"\\s\\d", false, false, "a\r\n2", true},
        // \b at the edges of the file, and next to non-ASCII letters.
        {u"\\bint\\b", false, false, "int", true},
        {u"\\bx\\b", false, false, "\xC3\xA9x\xC3\xA9", true},
        {u"\\Bx", false, false, "ax", true},
        // Ignoring case beyond ASCII.
        {u"sk", true, false, "\xC5\xBF\xE2\x84\xAA", true},
        {u"PM_RESUME", true, false, "pm_re\xC5\xBFume", true},
        {u"[a-z]", true, false, "\xE2\x84\xAA", true},
        {u"\\u00e9", true, false, "\xC3\x89", true},
        {u"\\u00e9t\\u00e9", true, false, "\xC3\x89T\xC3\x89", true},
        {u"\\u212a", true, false, "k", true},
        {u"\\u017f", true, false, "S", true},
        // Multi-line, inline options, extended mode.
        {u"one\\s+two", false, false, "one\r\n\r\ntwo", true},
        {u"(?m)^two$", false, false, "one\rtwo\r", true},
        {u"(?s)a.b", false, false, "a\rb", true},
        {u"(?x) a \\  b", false, false, "a b", true},
        // Back references, lookaround, atomic and possessive parts.
        {u"(ab)\\1", false, false, "abab", true},
        {u"(?<=\\u00e9)x", false, false, "\xC3\xA9x", true},
        {u"(?>a+)b", false, false, "aab", true},
        {u"a++b", false, false, "aab", true},
        {u"(a)?\\1b", false, false, "b", true},
        // Escapes of the dialect.
        {u"\\x4g", false, false, "x4g", true},
        {u"\\N{U+1F600}+", false, false, "\xF0\x9F\x98\x80", true},
        {u"\\cJ\\0", false, false, std::string("\n\0", 2), true},
        // What matches empty finds a match everywhere: no prefilter.
        {u"x*", false, false, "", false},
        {u"^", false, true, "", false},
        {u"(?=a)", false, false, "a", false},
        {u"a|", false, false, "b", false},
        // Damaged and marked files: decoded, so never through Hyperscan.
        {u"b", false, false, "a\xFF" "b", true},
        {u"b", false, false, "\xEF\xBB\xBF" "a\xC3" "b", true},
        {u"P", false, false, std::string("\xFF\xFEP\0", 4), true},
    };
    bool any = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Pattern) + (c.IgnoreCase ? " ignoring case" : "") + " on " + c.Text);
        const TSearchOptions options{
            .Pattern = c.Pattern, .IgnoreCase = c.IgnoreCase, .MultiLine = c.MultiLine, .CountMatches = ncMatches};
        const std::vector<int32_t> without = Values(options, c.Text, false);
        EXPECT_EQ(Values(options, c.Text, true), without);
        EXPECT_FALSE(without.empty()) << "the expression does not match its text";
        auto prefilter = THyperscanPrefilter::For(c.Pattern, c.IgnoreCase);
        if (!THyperscanPrefilter::Available()) continue;
        EXPECT_EQ(prefilter != nullptr, c.Present);
        if (!prefilter || !IsValidUtf8(c.Text)) continue;
        auto scratch = prefilter->NewScratch();
        ASSERT_NE(scratch, nullptr);
        EXPECT_TRUE(prefilter->MayMatch(c.Text, *scratch));
        any = true;
    }
    if (THyperscanPrefilter::Available()) {
        EXPECT_TRUE(any);
    }
}

// And it does rule out files: those where no match exists, as the rows of
// the benchmark meet them.
TEST(HyperscanPrefilterTest, RulesOutFilesWithoutAMatch) {
    if (!THyperscanPrefilter::Available()) GTEST_SKIP() << "no Hyperscan in this build or on this processor";
    const struct {
        std::u16string Pattern;
        bool IgnoreCase;
        std::string Matching, Other;
    } cases[] = {
        {u"\\w{5}\\s+\\w{5}\\s+\\w{5}", false, "alpha  gamma\r\ndelta", "alpha gamma\xC2\xA0" "delta"},
        {u"[A-Z]+_RESUME", false, "PM_RESUME", "pm_RESUME _RESUME"},
        {u"\\wAh", false, "mAh", "\xC2\xB5" "Ah"},
        {u"PM_RESUME", true, "pM_rEsUmE", "PM-RESUME"},
        {u"(ab)\\1", false, "abab", "a b a b"},
        {u"\\bint\\b", false, "int", "nt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Pattern));
        auto prefilter = THyperscanPrefilter::For(c.Pattern, c.IgnoreCase);
        ASSERT_NE(prefilter, nullptr);
        auto scratch = prefilter->NewScratch();
        ASSERT_NE(scratch, nullptr);
        EXPECT_TRUE(prefilter->MayMatch(c.Matching, *scratch));
        EXPECT_FALSE(prefilter->MayMatch(c.Other, *scratch));
        EXPECT_TRUE(prefilter->MayMatch(c.Other + c.Matching + c.Other, *scratch));
    }
}

// Where the literal prefilter finds an expression's every match (plain text
// and alternatives of it), Hyperscan would only scan its candidates again.
TEST(HyperscanPrefilterTest, UsedWhereItRulesOutMoreThanTheLiterals) {
    if (!THyperscanPrefilter::Available()) GTEST_SKIP() << "no Hyperscan in this build or on this processor";
    const struct {
        std::u16string Pattern;
        bool IgnoreCase;
        bool Used;
    } cases[] = {
        {u"static", false, false},
        {u"ERR_SYS|PME_TURN_OFF", false, false},
        {u"PM_RESUME", true, false},
        {u"int x = 1;", false, false},
        {u"[A-Z]+_RESUME", false, true},
        {u"\\wAh", false, true},
        {u"PM.RESUME", false, true},
        {u"\\w{5}\\s+\\w{5}", false, true},
        // Seconds of compiling for Hyperscan: PCRE2 alone.
        {u".{500}x.{500}", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.Pattern));
        const auto search = TCompiledSearch::Compile(TSearchOptions{.Pattern = c.Pattern, .IgnoreCase = c.IgnoreCase});
        EXPECT_EQ(search->Automaton() != nullptr, c.Used);
        const auto off = TCompiledSearch::Compile(
            TSearchOptions{.Pattern = c.Pattern, .IgnoreCase = c.IgnoreCase, .HyperscanPrefilter = false});
        EXPECT_EQ(off->Automaton(), nullptr);
    }
}

// A search job with and without the prefilter, over small files and large
// ones (counted in parts, or ruled out before): the same notifications.
std::map<std::string, std::vector<int32_t>> JobValues(const test::TempDir& dir, const std::u16string& pattern,
                                                      bool automaton) {
    TEventLoop loop;
    test::TRecorder rec;
    auto job = TTrawlixer::Create(TSearchOptions{.Folder = dir.Path16(),
                                                 .Pattern = pattern,
                                                 .CountMatches = ncMatches,
                                                 .HyperscanPrefilter = automaton},
                                  rec.Handler(), &loop);
    EXPECT_TRUE(loop.RunUntil([&] { return rec.Done(); }, 120s));
    std::map<std::string, std::vector<int32_t>> values;
    for (const auto& e : rec.Events) {
        EXPECT_NE(e.Nm, nmError) << Utf16ToUtf8(e.Msg);
        if (e.Nm == nmMatchFound) values[Utf16ToUtf8(e.Msg)] = e.Vals;
    }
    job.reset();
    TTrawlixer::TerminateAll();
    return values;
}

TEST(HyperscanPrefilterTest, SearchFindsTheSameWithAndWithoutIt) {
    ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
    test::TempDir dir;
    std::string filler;
    while (filler.size() < (size_t(5) << 20)) filler += "one two three four\r\n";
    dir.Write("small/match.txt", "alpha  gamma\r\ndelta omega");
    dir.Write("small/none.txt", "alpha gamma");
    dir.Write("small/cr.txt", "alpha\rgamma\rdelta");
    dir.Write("small/damaged.txt", "alpha \xFF gamma delta omega");
    dir.Write("large/none.txt", filler);
    dir.Write("large/end.txt", filler + "alpha gamma delta");
    dir.Write("large/start.txt", "alpha gamma delta" + filler);
    // Large files are looked at in pieces of 64 KiB: a match, and a
    // character, across the end of the first one.
    dir.Write("large/seam.txt", std::string(65530, '.') + "alpha gamma delta" + filler);
    dir.Write("large/cut.txt", std::string(65535, '.') + "\xE2\x82\xAC alpha gamma delta" + filler);
    dir.Write("large/cut-none.txt", std::string(65535, '.') + "\xE2\x82\xAC alpha gamma" + filler);
    dir.Write("large/marked.txt", "\xEF\xBB\xBF" + filler + "alpha gamma delta");
    dir.Write("large/damaged.txt", filler + "\xFF alpha gamma delta");
    dir.Write("large/cut-at-end.txt", filler + "alpha gamma delta \xE2\x82");
    const std::u16string pattern = u"\\w{5}\\s+\\w{5}\\s+\\w{5}";
    const auto without = JobValues(dir, pattern, false);
    EXPECT_EQ(JobValues(dir, pattern, true), without);
    EXPECT_EQ(without.size(), 10u);
}

}  // namespace
