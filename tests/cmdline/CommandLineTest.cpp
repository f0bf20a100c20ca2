// The window's command line as TSearchInputs sees it: switch letters, their
// errors, positional arguments by number, and EscapeRegExp, which turns the
// plain text of the expression into a literal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/CommandLine.h"
#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/regex/EscapeRegExp.h"
#include "engine/regex/RegExp.h"

using namespace trawlix;

namespace {

// Each test builds its own TSearchInputs, hands it to one command line function and compares the
// result with the expected values, so no state passes from test to test. The order inside a table
// row matters: the start state is set first, then the function changes the object in place, then
// its fields are read. The tests climb from a single switch argument, through the decision whether
// a first argument is one, to ReadCommandLine, which joins both with the positional texts. The
// last ones follow the pattern from typed text to a working expression. Texts are compared and
// traced as UTF-8, which keeps failure messages readable.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Options as one short string, so that a table row states them at a glance:
// i/I ignore case off/on, m/M multi line, r/R RegExp, then F, A or S.
std::string Flags(const TSearchInputs& in) {
    // The order of the four letters is fixed: SwitchLettersSetOptions reads them back by index 0
    // to 3 to build its start state, and every expected string relies on it.
    std::string s;
    s += in.IgnoreCase ? 'I' : 'i';
    s += in.MultiLine ? 'M' : 'm';
    s += in.RegExp ? 'R' : 'r';
    // S stands for whatever is neither ncFiles nor ncMatches, so a further counting mode would
    // show as S too.
    s += in.CountMatches == ncFiles ? 'F' : in.CountMatches == ncMatches ? 'A' : 'S';
    return s;
}

// Later tests that begin with a fresh object expect "ImrF" wherever no switch applies, so a
// changed default breaks their rows as well.
TEST(CommandLineTest, FirstStartDefaults) {
    TSearchInputs in;
    EXPECT_EQ(Flags(in), "ImrF");
    EXPECT_EQ(in.Folder, u"");
    EXPECT_EQ(in.Files, u"");
    EXPECT_EQ(in.NotFiles, u"");
    EXPECT_EQ(in.Pattern, u"");
}

TEST(CommandLineTest, SwitchLettersSetOptions) {
    struct Case {
        std::u16string arg;
        std::string start;  // Flags() form of the state before
        std::string expected;
    };
    // The switch value starts as on for each argument, and a sign changes it for the letters that
    // follow. In "/-c+mr" from "ImrF", the minus makes c clear the I, then the plus makes m and r
    // set theirs, which gives "iMRF". A, S and F choose one counting mode between them, so the
    // last one wins: "/fas" ends in S.
    const Case cases[] = {
        {u"/", "ImrF", "ImrF"},            // a switch argument without options
        {u"/", "imRS", "imRS"},
        {u"/-c+r", "ImrF", "imRF"},        // the example of the window's help
        {u"/c", "imrF", "ImrF"},
        {u"/C", "imrF", "ImrF"},
        {u"/m", "ImrF", "IMrF"},
        {u"/M", "ImrF", "IMrF"},
        {u"/r", "ImrF", "ImRF"},
        {u"/R", "ImrF", "ImRF"},
        {u"/-cmr", "IMRF", "imrF"},        // the switch value stays off
        {u"/-c+mr", "ImrF", "iMRF"},
        {u"/+-+m", "ImrF", "IMrF"},
        {u"/-", "ImrF", "ImrF"},           // signs alone change nothing
        {u"/+", "imrA", "imrA"},
        {u"/M-m", "ImrF", "ImrF"},         // later letter overrides earlier
        {u"/rR-R", "ImrF", "ImrF"},
        {u"/-c+c", "ImrF", "ImrF"},
        {u"/a", "ImrF", "ImrA"},
        {u"/A", "ImrF", "ImrA"},
        {u"/s", "ImrF", "ImrS"},
        {u"/S", "ImrF", "ImrS"},
        {u"/f", "ImrS", "ImrF"},
        {u"/F", "ImrA", "ImrF"},
        {u"/-a", "ImrF", "ImrA"},          // counting letters ignore the switch value
        {u"/-s", "ImrF", "ImrS"},
        {u"/-f", "ImrS", "ImrF"},
        {u"/sf", "ImrF", "ImrF"},
        {u"/fas", "ImrF", "ImrS"},
        {u"/-rA+r", "ImRF", "ImRA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.arg) + " from " + c.start);
        TSearchInputs in;
        // This is the inverse of Flags. All four options are set explicitly, so these rows do not
        // depend on the defaults.
        in.IgnoreCase = c.start[0] == 'I';
        in.MultiLine = c.start[1] == 'M';
        in.RegExp = c.start[2] == 'R';
        in.CountMatches = c.start[3] == 'F' ? ncFiles : c.start[3] == 'A' ? ncMatches : ncSubMatches;
        ApplySwitchArgument(c.arg, in);
        EXPECT_EQ(Flags(in), c.expected);
    }
}

// Nothing is rolled back on an error. The letters are applied one by one as they are read, and
// those after the bad one are not reached: "/ma1s" leaves multi line and A set, but not S.
TEST(CommandLineTest, UnknownSwitchLetterNamesPositionAndWholeArgument) {
    struct Case {
        std::u16string arg;
        std::u16string message;
        std::string after;  // the letters before the bad one took effect
    };
    // Positions count UTF-16 code units from 1 and include the slash, so the x of "/CMx", at index
    // 3, is reported as position 4. A second slash does not begin a new group of switches; it is
    // an unknown letter like any other.
    const Case cases[] = {
        {u"/x", u"Unknown command line option at position 2:\"/x\"", "ImrF"},
        {u"/CMx", u"Unknown command line option at position 4:\"/CMx\"", "IMrF"},
        {u"/-c/r", u"Unknown command line option at position 4:\"/-c/r\"", "imrF"},
        {u"/r c", u"Unknown command line option at position 3:\"/r c\"", "ImRF"},
        {u"/ma1s", u"Unknown command line option at position 4:\"/ma1s\"", "IMrA"},
        {u"/\u00e9", u"Unknown command line option at position 2:\"/\u00e9\"", "ImrF"},
        // A character outside the BMP is two code units; the first is the culprit.
        {u"/m\U0001F600r", u"Unknown command line option at position 3:\"/m\U0001F600r\"", "IMrF"},
        {u"/mrsX", u"Unknown command line option at position 5:\"/mrsX\"", "IMRS"},
        {u"//", u"Unknown command line option at position 2:\"//\"", "ImrF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.arg));
        TSearchInputs in;
        try {
            ApplySwitchArgument(c.arg, in);
            // Needed because a call that returns normally could still pass the check of the flags:
            // "/x" expects the untouched defaults.
            ADD_FAILURE() << "no error raised";
        } catch (const Exception& e) {
            EXPECT_EQ(U8(e.Message()), U8(c.message));
        }
        EXPECT_EQ(Flags(in), c.after);
    }
}

// A check of the text alone. It says yes to "/usr/include", which TakenAsSwitchArgument refuses
// outside Windows.
TEST(CommandLineTest, IsSwitchArgumentLooksAtTheFirstCharacterOnly) {
    EXPECT_TRUE(IsSwitchArgument(u"/"));
    EXPECT_TRUE(IsSwitchArgument(u"/r"));
    EXPECT_TRUE(IsSwitchArgument(u"/usr/include"));
    EXPECT_FALSE(IsSwitchArgument(u""));
    EXPECT_FALSE(IsSwitchArgument(u"r/"));
    EXPECT_FALSE(IsSwitchArgument(u" /r"));
    EXPECT_FALSE(IsSwitchArgument(u"-r"));
}

#ifdef _WIN32
// Paths begin with a drive letter or a backslash: every "/" first switches.
TEST(CommandLineTest, EveryFirstArgumentBeginningWithASlashIsTakenAsSwitches) {
    EXPECT_TRUE(TakenAsSwitchArgument(u"/"));
    EXPECT_TRUE(TakenAsSwitchArgument(u"/-c+r"));
    // The opposite of the result in the other branch, where the second slash makes this a path.
    EXPECT_TRUE(TakenAsSwitchArgument(u"/usr/include"));
    EXPECT_TRUE(TakenAsSwitchArgument(u"//"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"C:\\Src"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"\\Src"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"r"));
    EXPECT_FALSE(TakenAsSwitchArgument(u""));
}
#else
// These results depend on the file system of the machine: /tmp and /etc must exist as folders,
// while /qqq and /tmpqqq-no-such-folder must not.
TEST(CommandLineTest, OnlyAFirstArgumentWithoutASecondSlashIsTakenAsSwitches) {
    EXPECT_TRUE(TakenAsSwitchArgument(u"/"));
    EXPECT_TRUE(TakenAsSwitchArgument(u"/-c+r"));
    // A letter that is no switch, in the name of an existing folder: the
    // folder. Not a folder: switches, refused for that letter.
    EXPECT_FALSE(TakenAsSwitchArgument(u"/tmp"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"/etc"));
    EXPECT_TRUE(TakenAsSwitchArgument(u"/tmpqqq-no-such-folder"));
    EXPECT_TRUE(TakenAsSwitchArgument(u"/qqq"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"/usr/include"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"//"));
    // The second slash decides even though r is a valid switch letter.
    EXPECT_FALSE(TakenAsSwitchArgument(u"/r/"));
    EXPECT_FALSE(TakenAsSwitchArgument(u"r"));
    EXPECT_FALSE(TakenAsSwitchArgument(u""));
}
#endif

// The bar stays an alternation in plain text, so an empty alternative would match at every
// position. It is refused at the start, in the middle and at the end.
TEST(CommandLineTest, PlainTextWithAnEmptyAlternativeIsRefused) {
    for (std::u16string text : {u"a||b", u"|a", u"a|", u"|", u"||", u"a|b||"}) {
        SCOPED_TRACE(U8(text));
        EXPECT_THROW(CheckPlainTextAlternatives(text), Exception);
    }
    // A wholly empty text is accepted, although "|" is not. Spaces count as text, so "a | b" has
    // two alternatives that are not empty.
    for (std::u16string text : {u"", u"a|b", u"cat|dog|bird", u"a.b|c", u"a | b"}) {
        SCOPED_TRACE(U8(text));
        EXPECT_NO_THROW(CheckPlainTextAlternatives(text));
    }
    // The first loop already checks that this text throws; here it is the message that counts,
    // which must quote the whole text and not just the empty place.
    try {
        CheckPlainTextAlternatives(u"a||b");
    } catch (const Exception& e) {
        EXPECT_NE(U8(e.Message()).find("\"a||b\""), std::string::npos) << U8(e.Message());
    }
}

// The first argument may be used up as switches or as "--"; the number of those left then decides
// which texts are filled. With none left, or more than four, all texts keep their old values, but
// the switches still hold: "switch then five" ends in "ImrA" with D0 to P0 intact.
TEST(CommandLineTest, ReadCommandLineFillsByNumberOfPositionalArguments) {
    struct Case {
        std::string name;
        std::vector<std::u16string> args;
        TCommandLineAction action;
        // Expected texts; the start state is restored settings ("D0" etc.),
        // so what is kept shows as such.
        std::u16string folder, files, notFiles, pattern;
        std::string flags;
    };
    using A = TCommandLineAction;
    // In "window example" the first argument gives "imRF" and two remain, so they become folder
    // and expression; F0 is emptied and N0 stays. Only the first place is special: after "/r", a
    // "--" is an ordinary text and becomes the folder. The number of arguments counts and not
    // their content, so two empty strings still start a search.
    const Case cases[] = {
        {"none", {}, A::None, u"D0", u"F0", u"N0", u"P0", "ImrF"},
        {"folder only", {u"d"}, A::FocusPattern, u"d", u"F0", u"N0", u"P0", "ImrF"},
        {"folder and expression empty the file filter",
         {u"d", u"p"}, A::StartSearch, u"d", u"", u"N0", u"p", "ImrF"},
        {"three keep the exclusion filter",
         {u"d", u"f", u"p"}, A::StartSearch, u"d", u"f", u"N0", u"p", "ImrF"},
        {"four fill all", {u"d", u"f", u"n", u"p"}, A::StartSearch, u"d", u"f", u"n", u"p", "ImrF"},
        {"five fill nothing", {u"d", u"f", u"n", u"p", u"x"}, A::None, u"D0", u"F0", u"N0", u"P0", "ImrF"},
        {"six fill nothing", {u"1", u"2", u"3", u"4", u"5", u"6"}, A::None, u"D0", u"F0", u"N0", u"P0", "ImrF"},
        {"switch alone", {u"/r"}, A::None, u"D0", u"F0", u"N0", u"P0", "ImRF"},
        {"lone slash", {u"/"}, A::None, u"D0", u"F0", u"N0", u"P0", "ImrF"},
        {"lone slash then two", {u"/", u"d", u"p"}, A::StartSearch, u"d", u"", u"N0", u"p", "ImrF"},
        {"switch then folder", {u"/m", u"d"}, A::FocusPattern, u"d", u"F0", u"N0", u"P0", "IMrF"},
        {"window example", {u"/-c+r", u"D:\\Src", u"invoice"}, A::StartSearch, u"D:\\Src", u"", u"N0",
         u"invoice", "imRF"},
        {"switch then four", {u"/s", u"d", u"f", u"n", u"p"}, A::StartSearch, u"d", u"f", u"n", u"p", "ImrS"},
        {"switch then five", {u"/a", u"1", u"2", u"3", u"4", u"5"}, A::None, u"D0", u"F0", u"N0", u"P0", "ImrA"},
        {"slash not first is plain", {u"d", u"/r"}, A::StartSearch, u"d", u"", u"N0", u"/r", "ImrF"},
        {"slash in third place", {u"d", u"/x", u"/y"}, A::StartSearch, u"d", u"/x", u"N0", u"/y", "ImrF"},
        {"empty texts count", {u"", u""}, A::StartSearch, u"", u"", u"N0", u"", "ImrF"},
#ifdef _WIN32
        {"a path is a folder", {u"C:\\Src", u"p"}, A::StartSearch, u"C:\\Src", u"", u"N0", u"p", "ImrF"},
#else
        {"a path is a folder, not switches", {u"/usr/include", u"p"}, A::StartSearch, u"/usr/include", u"", u"N0",
         u"p", "ImrF"},
        {"a path alone", {u"/usr/include"}, A::FocusPattern, u"/usr/include", u"F0", u"N0", u"P0", "ImrF"},
#endif
        {"dashes end the switch place", {u"--", u"/tmp", u"p"}, A::StartSearch, u"/tmp", u"", u"N0", u"p", "ImrF"},
#ifndef _WIN32
        {"a top-level folder is a folder", {u"/tmp", u"p"}, A::StartSearch, u"/tmp", u"", u"N0", u"p", "ImrF"},
        {"a top-level folder alone", {u"/tmp"}, A::FocusPattern, u"/tmp", u"F0", u"N0", u"P0", "ImrF"},
#endif
        {"switches then dashes", {u"/r", u"--", u"p"}, A::StartSearch, u"--", u"", u"N0", u"p", "ImRF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSearchInputs in;
        // The four markers differ from each other and from the arguments, so a kept, an emptied
        // and a swapped field can be told apart.
        in.Folder = u"D0";
        in.Files = u"F0";
        in.NotFiles = u"N0";
        in.Pattern = u"P0";
        EXPECT_EQ(ReadCommandLine(c.args, in), c.action);
        EXPECT_EQ(U8(in.Folder), U8(c.folder));
        EXPECT_EQ(U8(in.Files), U8(c.files));
        EXPECT_EQ(U8(in.NotFiles), U8(c.notFiles));
        EXPECT_EQ(U8(in.Pattern), U8(c.pattern));
        EXPECT_EQ(Flags(in), c.flags);
    }
}

TEST(CommandLineTest, BadSwitchStopsBeforeThePositionalArguments) {
    TSearchInputs in;
    in.Folder = u"D0";
    in.Pattern = u"P0";
    // With a valid first argument, the two texts after it would replace D0 and P0 and start a
    // search.
    const std::vector<std::u16string> args = {u"/mQr", u"d", u"p"};
    EXPECT_THROW(ReadCommandLine(args, in), Exception);
    EXPECT_EQ(in.Folder, u"D0");
    EXPECT_EQ(in.Pattern, u"P0");
    EXPECT_EQ(Flags(in), "IMrF");  // m came before the bad letter, r after it
}

// Expression works from the current Pattern and RegExp at each call, so switching RegExp on
// changes the result for the same object. In plain mode the bar is left alone: the text here looks
// for "a+b" or "c.d".
TEST(CommandLineTest, ExpressionEscapesPlainTextOnly) {
    TSearchInputs in;
    in.Pattern = u"a+b|c.d";
    EXPECT_EQ(U8(in.Expression()), "a\\+b|c\\.d");
    in.RegExp = true;
    EXPECT_EQ(U8(in.Expression()), "a+b|c.d");
    EXPECT_EQ(in.Pattern, u"a+b|c.d");  // the typed text itself stays
}

TEST(CommandLineTest, EscapeRegExpTable) {
    struct Case {
        std::u16string in, out;
    };
    // Thirteen characters get a backslash, all of them in the row that begins with "$()"; the bar,
    // the other ASCII punctuation and white space pass unchanged. A backslash is itself escaped,
    // so two of them become four.
    const Case cases[] = {
        {u"a+b", u"a\\+b"},
        {u"a.b|c", u"a\\.b|c"},
        {u"cat|dog", u"cat|dog"},
        {u"a.b(c)|d", u"a\\.b\\(c\\)|d"},
        {u"$()*+.?[]\\^{}", u"\\$\\(\\)\\*\\+\\.\\?\\[\\]\\\\\\^\\{\\}"},
        {u"", u""},
        {u"\\\\", u"\\\\\\\\"},
        {u"-/,#&'\"<>=!:~`%@ \t\r\n", u"-/,#&'\"<>=!:~`%@ \t\r\n"},
        {u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600", u"Gr\u00fc\u00dfe \u65e5\u672c \U0001F600"},
        {u"\uFF0E\uFF04", u"\uFF0E\uFF04"},  // full-width look-alikes are not the ASCII ones
        {std::u16string(1, u'\xD800'), std::u16string(1, u'\xD800')},
        {u"x[1].y{2}", u"x\\[1\\]\\.y\\{2\\}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.in));
        EXPECT_EQ(U8(EscapeRegExp(c.in)), U8(c.out));
    }
}

TEST(CommandLineTest, EscapedTextMatchesItselfLiterallyAndNothingLoose) {
    // The escaped form must be a valid expression that finds exactly the text:
    // the same text is found, a text differing in one special character is not.
    struct Case {
        std::u16string text, near;  // near: where an unescaped pattern would match too
    };
    // Each near text must not contain its row's text literally, yet must match if the escaping
    // were left out: "a+b" as an expression finds "aab", and "c:\d" finds "c:5".
    const Case cases[] = {
        {u"a+b", u"aab"},
        {u"a.b", u"axb"},
        {u"x*", u"xxx-"},
        {u"(a)?b", u"b"},
        {u"[ab]", u"a"},
        {u"^start", u"start"},
        {u"end$", u"end"},
        {u"a{2}", u"aa"},
        {u"c:\\d", u"c:5"},
        {u"$()*+.?[]\\^{}", u"x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.text));
        auto re = CoRegExp::Create();
        re->SetPattern(EscapeRegExp(c.text));
        // The added brackets show that Test searches inside the text, and that ^ and $ have lost
        // their meaning: "^start" is found at offset 2, where an anchor would fail.
        EXPECT_TRUE(re->Test(u"<<" + c.text + u">>"));
        // The near text goes in without brackets on purpose. Around "start" or "end" they would
        // keep an unescaped anchor from matching, and the check would pass without proving
        // anything.
        EXPECT_FALSE(re->Test(c.near));
    }
}

}  // namespace
