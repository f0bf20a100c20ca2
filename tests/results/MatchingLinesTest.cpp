// Listing the matching lines of a file node through real searches on small
// files, tab expansion and the text of a line node.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "results/FileLine.h"
#include "results/MatchingLines.h"
#include "results/TrawlixNodes.h"
#include "support/LineNodeChecks.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

std::u16string T(const std::string& s) { return Utf8ToUtf16(s); }

// Google Test builds a new fixture object for each test, so every test starts with its own folder
// and its own tree. The tests can therefore all use the name f.txt without seeing each other's
// files or nodes.
class MatchingLinesTest : public ::testing::Test {
protected:
    // Declared before the search fixture, so it is destroyed after it: the tree and whatever the
    // search holds go first, the folder last.
    TempDir Dir;
    TSearchFixture Fx;

    // Writes f.txt, searches the folder for pattern and returns its file node,
    // not yet opened.
    TTrawlixMatchNode* Find(const std::string& bytes, const std::string& pattern, bool ignoreCase = false,
                            bool multiLine = false) {
        // The file has to be on disk before the search runs. Tests that need different content
        // afterwards rewrite or remove it between this call and the opening of the node.
        Dir.Write("f.txt", bytes);
        TTrawlixerNode* root = Fx.Search(Dir.Path16(), T(pattern), ncFiles, u"", u"", ignoreCase, multiLine);
        TTrawlixMatchNode* file = Fx.FindFile(root, u"f.txt");
        // ASSERT_NE cannot be used in a function that returns a value, so a missing node is only
        // reported here and null is still returned. Each caller has to stop on null itself before
        // it uses the node.
        EXPECT_NE(file, nullptr) << "no match for " << pattern << " in " << Escaped(bytes);
        return file;
    }
};

struct TListingCase {
    const char* Name;
    std::string Bytes;
    std::string Pattern;
    bool IgnoreCase;
    bool MultiLine;
    std::string Children;  // dumped children of the file node, two blanks in
    // Counts all lines of the file, not just the listed ones. A terminator at the very end opens
    // no further line, so "a x\nb\n" has 2, and an empty file has 0.
    int32_t Lines;
};

class ListingCases : public MatchingLinesTest, public ::testing::WithParamInterface<TListingCase> {};

TEST_P(ListingCases, ListsTheLinesOnWhichMatchesBegin) {
    const TListingCase& c = GetParam();
    TTrawlixMatchNode* file = Find(c.Bytes, c.Pattern, c.IgnoreCase, c.MultiLine);
    ASSERT_NE(file, nullptr);
    // Minus one means not counted yet, which is different from the 0 of a file without lines. The
    // search alone must not have set it.
    EXPECT_EQ(file->Lines(), -1);
    EXPECT_FALSE(file->MatchingLinesLoaded());

    file->DoDblClick();

    EXPECT_EQ(Fx.Dump(file), "f.txt [2]\n" + c.Children);
    EXPECT_EQ(file->Lines(), c.Lines);
    EXPECT_TRUE(file->MatchingLinesLoaded());
    EXPECT_TRUE(file->Expanded());
    // Back at zero, so the listing closed as many update brackets as it opened.
    EXPECT_EQ(Fx.Nodes.UpdateCount(), 0);
    ExpectLineFieldsMatchTexts(file);
}

// In UTF-8 the bullet takes several bytes, while in the UTF-16 text of a node it is one code unit.
// Code that cuts UTF-8 text after the bullet has to use the size of this string, not 1.
const std::string kBullet = "\u2022";

INSTANTIATE_TEST_SUITE_P(
    Listing, ListingCases,
    ::testing::Values(
        TListingCase{"TwoOfSix", "alpha\nbeta x\ngamma\ndelta\nepsilon x\nzeta", "x", false, false,
                     "  000002" + kBullet + "beta x [5]\n  000005" + kBullet + "epsilon x [5]\n", 6},
        TListingCase{"ThreeMatchesOnOneLine", "a\nx x x\nb", "x", false, false,
                     "  000002" + kBullet + "x x x [5]\n", 3},
        TListingCase{"MatchAcrossLinesListsItsFirstLine", "a\nb\nc x\ny d\ne", "x\\r?\\ny", false, false,
                     "  000003" + kBullet + "c x [5]\n", 5},
        TListingCase{"MatchOverSeveralCrLfLines", "a\r\nc x\r\n\r\ny d\r\nx", "x[\\s\\S]*?d", false, false,
                     "  000002" + kBullet + "c x [5]\n", 5},
        TListingCase{"EmptyMatchesAtLineStartsSkipEmptyLines", "a\n\nb\n\n", "^", false, true,
                     "  000001" + kBullet + "a [5]\n  000003" + kBullet + "b [5]\n", 4},
        TListingCase{"EmptyMatchAtTheStartOfAnEmptyFirstLine", "\nb", "^", false, false, "", 2},
        TListingCase{"LookaheadsOnTerminatorsAndEmptyLines", "x\n\ny", "(?=\\n)|y", false, false,
                     "  000003" + kBullet + "y [5]\n", 3},
        TListingCase{"MatchesOnTerminatorsListNothing", "a\r\nb\rc", "[\\r\\n]|c", false, false,
                     "  000003" + kBullet + "c [5]\n", 3},
        TListingCase{"TrailingLfOpensNoLine", "a x\nb\n", "x", false, false,
                     "  000001" + kBullet + "a x [5]\n", 2},
        TListingCase{"TrailingCrLfOpensNoLine", "b\r\na x\r\n", "x", false, false,
                     "  000002" + kBullet + "a x [5]\n", 2},
        TListingCase{"TwoTerminatorsAtTheEndOpenOneEmptyLine", "x\n\n", "x", false, false,
                     "  000001" + kBullet + "x [5]\n", 2},
        TListingCase{"CrOnlyLines", "x1\rb\rx3", "x", false, false,
                     "  000001" + kBullet + "x1 [5]\n  000003" + kBullet + "x3 [5]\n", 3},
        TListingCase{"MixedLineEndsAndLfCrIsTwo", "x1\r\nb\n\rx4\r", "x", false, false,
                     "  000001" + kBullet + "x1 [5]\n  000004" + kBullet + "x4 [5]\n", 4},
        TListingCase{"EmptyFileHasNoLines", "", "^", false, false, "", 0},
        TListingCase{"CaseKeptWithoutIgnoreCase", "a\nb\nz", "B|z", false, false,
                     "  000003" + kBullet + "z [5]\n", 3},
        TListingCase{"IgnoreCaseComesFromTheRoot", "a\nb\nz", "B|z", true, false,
                     "  000002" + kBullet + "b [5]\n  000003" + kBullet + "z [5]\n", 3},
        TListingCase{"SingleLineAnchorsWithoutMultiLine", "a\nb\nz", "^b|z", false, false,
                     "  000003" + kBullet + "z [5]\n", 3},
        TListingCase{"MultiLineComesFromTheRoot", "a\nb\nz", "^b|z", false, true,
                     "  000002" + kBullet + "b [5]\n  000003" + kBullet + "z [5]\n", 3},
        TListingCase{"TabsExpandedInListedLines", "\tx = 1\n  \tdeep x\nno\nx\ttab", "x", false, false,
                     "  000001" + kBullet + "    x = 1 [5]\n  000002" + kBullet + "    deep x [5]\n  000004" +
                         kBullet + "x   tab [5]\n",
                     4}),
    [](const ::testing::TestParamInfo<TListingCase>& info) { return std::string(info.param.Name); });

TEST_F(MatchingLinesTest, SecondActivationAddsNothing) {
    TTrawlixMatchNode* file = Find("x\nb\nx\n", "x");
    ASSERT_NE(file, nullptr);
    file->DoDblClick();
    const std::string first = Fx.Dump(file);
    // A changed file would list differently if it were read again.
    Dir.Write("f.txt", "x\nx\nx\nx\n");
    file->DoDblClick();
    EXPECT_EQ(Fx.Dump(file), first);
    // Three is the count of the first content. Reading the rewritten file would have given 4
    // lines, all of them listed.
    EXPECT_EQ(file->Lines(), 3);
}

TEST_F(MatchingLinesTest, VanishedFileListsNothingAndCountsAsListed) {
    TTrawlixMatchNode* file = Find("x\nx\n", "x");
    ASSERT_NE(file, nullptr);
    // The node comes from a search that still saw the file, so the loss is first met when the node
    // is opened.
    std::filesystem::remove(Dir / "f.txt");
    file->DoDblClick();
    EXPECT_EQ(file->Count(), 0);
    // Zero rather than -1: the node counts as listed with nothing in it, and no exception leaves
    // the activation.
    EXPECT_EQ(file->Lines(), 0);
    EXPECT_TRUE(file->MatchingLinesLoaded());
    EXPECT_TRUE(file->Expanded());
    // Once listed, the file is not read again even when it is back.
    Dir.Write("f.txt", "x\n");
    file->DoDblClick();
    EXPECT_EQ(file->Count(), 0);
}

// Records the order of tree changes and brackets.
class TRecorder : public ITreeObserver {
public:
    std::vector<std::string> Events;
    // Stays 0 when Nodes is null, because the check in BeginInsert is skipped then. A test that
    // relies on this counter has to set Nodes first.
    int InsertsOutsideUpdate = 0;
    TTreeNodes* Nodes = nullptr;

    void BeginInsert(TTreeNode*, int, int) override {
        // Checked as the insertion begins, when the bracket must already be open. A check
        // afterwards could miss an update opened too late.
        if (Nodes && Nodes->UpdateCount() == 0) ++InsertsOutsideUpdate;
    }
    void EndInsert(TTreeNode*, int first, int last) override {
        // Both indexes are inclusive, so two nodes put in together at the front read "insert
        // 0..1", while two separate insertions would leave two entries.
        Events.push_back("insert " + std::to_string(first) + ".." + std::to_string(last));
    }
    void BeginRemove(TTreeNode*, int, int) override { Events.push_back("remove"); }
    void EndRemove(TTreeNode*, int, int) override {}
    // Leaves no entry, so a comparison of the whole event list does not depend on how often nodes
    // report a change.
    void Changed(TTreeNode*) override {}
    void ExpandedChanged(TTreeNode*) override { Events.push_back("expand"); }
    void UpdateBegun() override { Events.push_back("begin"); }
    void UpdateEnded() override { Events.push_back("end"); }
};

TEST_F(MatchingLinesTest, WholeListingRunsInOneUpdate) {
    TTrawlixMatchNode* file = Find("x\nb\nx\n", "x");
    ASSERT_NE(file, nullptr);
    TRecorder recorder;
    recorder.Nodes = &Fx.Nodes;
    Fx.Nodes.SetObserver(&recorder);
    file->DoDblClick();
    // The recorder is a local while the tree belongs to the fixture and lives longer, so it is
    // detached before it goes out of scope.
    Fx.Nodes.SetObserver(nullptr);
    // Both lines are one insertion.
    EXPECT_EQ(recorder.Events, (std::vector<std::string>{"begin", "insert 0..1", "expand", "end"}));
    // The event order shows one bracket around everything; this count confirms it from the tree's
    // own update counter.
    EXPECT_EQ(recorder.InsertsOutsideUpdate, 0);
}

TEST_F(MatchingLinesTest, TreeErrorLeavesUpdateAndKeepsTheNodeUnlisted) {
    TTrawlixMatchNode* file = Find("x1\nb\nx3\nx4\n", "x");
    ASSERT_NE(file, nullptr);
    TRecorder recorder;
    // The tree refuses the second line node, as one out of memory would.
    Fx.Nodes.OnCreateNodeClass = [made = 0](TTreeNodeClass wanted) mutable -> TTreeNodeClass {
        // The counter starts when the hook is installed, so the nodes that the search made are not
        // counted. The first line node sees 0 and passes, the second sees 1 and throws, and x4 is
        // not reached.
        if (made++ == 1) throw Exception(std::u16string(u"tree refuses"));
        return wanted;
    };
    Fx.Nodes.SetObserver(&recorder);
    EXPECT_THROW(file->DoDblClick(), Exception);
    Fx.Nodes.SetObserver(nullptr);
    EXPECT_EQ(Fx.Nodes.UpdateCount(), 0);
    // The last event is the end of the update, so an observer that holds back its work during an
    // update is released although the listing failed.
    EXPECT_EQ(recorder.Events.back(), "end");
    // The node has a child by now but still reports itself as not listed, with the line count at
    // -1. The presence of children therefore does not tell whether a listing was completed.
    EXPECT_FALSE(file->MatchingLinesLoaded());
    EXPECT_EQ(file->Lines(), -1);
    // The line added before the error stays.
    EXPECT_EQ(Fx.Dump(file), "f.txt [2]\n  000001" + kBullet + "x1 [5]\n");
}

// The tab width is the root's own: two roots of one tree may list with
// different widths, and nothing of the process changes.
TEST_F(MatchingLinesTest, EachRootListsWithItsOwnTabSize) {
    Dir.Write("f.txt", "\tx\n");
    TTrawlixerNode* wide = Fx.Search(Dir.Path16(), u"x", ncFiles);
    TTrawlixerNode* narrow = Fx.Search(Dir.Path16(), u"x", ncFiles);
    // Both widths are set after the searches and before either file is opened, so the width has to
    // be read when the lines are listed. If the roots shared one width, the two dumps below would
    // be alike.
    wide->Settings.TabSize = 8;
    narrow->Settings.TabSize = 2;
    for (TTrawlixerNode* root : {wide, narrow}) {
        // Both roots found the same path, so the lookup has to start at a root to get that root's
        // own file node.
        TTrawlixMatchNode* file = Fx.FindFile(root, u"f.txt");
        ASSERT_NE(file, nullptr);
        file->DoDblClick();
    }
    EXPECT_EQ(Fx.Dump(Fx.FindFile(wide, u"f.txt")), "f.txt [2]\n  000001" + kBullet + "        x [5]\n");
    EXPECT_EQ(Fx.Dump(Fx.FindFile(narrow, u"f.txt")), "f.txt [2]\n  000001" + kBullet + "  x [5]\n");
}

TEST_F(MatchingLinesTest, LineNumbersBeyondSixDigitsWiden) {
    // A million empty lines and one more that matches: the last number needs
    // seven digits.
    std::string bytes(1000000, '\n');
    bytes += "x";
    TTrawlixMatchNode* file = Find(bytes, "x");
    ASSERT_NE(file, nullptr);
    file->DoDblClick();
    EXPECT_EQ(Fx.Dump(file), "f.txt [2]\n  1000001" + kBullet + "x [5]\n");
    // A million terminators end a million lines, and the x after them forms one more although no
    // terminator follows it.
    EXPECT_EQ(file->Lines(), 1000001);
}

// ---- DetabLine and the line text

struct TDetabCase {
    int32_t TabSize;
    std::u16string In;
    std::u16string Out;
    // The number of blanks before the first other character, measured after the tabs are expanded.
    // A line of nothing but blanks counts in full, so three blanks give 3.
    int32_t Indent;
};

class DetabCases : public ::testing::TestWithParam<TDetabCase> {};

TEST_P(DetabCases, ExpandsTabsAndMeasuresIndentation) {
    const TDetabCase& c = GetParam();
    // DetabLine rewrites the string it is given and returns the indentation, so it works on a copy
    // and the input stays available for the failure messages.
    std::u16string line = c.In;
    EXPECT_EQ(DetabLine(line, c.TabSize), c.Indent) << "tab size " << c.TabSize << ", line \"" << U8(c.In) << "\"";
    EXPECT_EQ(U8(line), U8(c.Out)) << "tab size " << c.TabSize << ", line \"" << U8(c.In) << "\"";
}

std::u16string Blanks(size_t n) { return std::u16string(n, u' '); }

// A tab fills up to the next multiple of the width and so gives between one blank and a full
// width. With width 4, in "  x  \ty" the tab stands at column 5 and adds 3 blanks up to column 8,
// which makes 5 between x and y. In "abcd\tx" it already stands on a stop and adds 4. Control
// characters such as \v take one column and end the indentation. With width 256, "a\t\t\tb" gets
// 255 + 256 + 256 = 767 blanks.
INSTANTIATE_TEST_SUITE_P(
    Detab, DetabCases,
    ::testing::Values(
        // Width 4.
        TDetabCase{4, u"\tab", Blanks(4) + u"ab", 4}, TDetabCase{4, u"  \tx", Blanks(4) + u"x", 4},
        TDetabCase{4, u"x\ty", u"x   y", 0}, TDetabCase{4, u" \t \tz", Blanks(8) + u"z", 8},
        TDetabCase{4, u"   ", u"   ", 3}, TDetabCase{4, u"", u"", 0}, TDetabCase{4, u"\t", Blanks(4), 4},
        TDetabCase{4, u" \t\t", Blanks(8), 8}, TDetabCase{4, u"abc\tx", u"abc x", 0},
        TDetabCase{4, u"abcd\tx", u"abcd    x", 0}, TDetabCase{4, u"  x  \ty", u"  x     y", 2},
        TDetabCase{4, u"   \tx", Blanks(4) + u"x", 4}, TDetabCase{4, u"    \tx", Blanks(8) + u"x", 8},
        TDetabCase{4, u"  abc", u"  abc", 2}, TDetabCase{4, u"\x01\ty", u"\x01   y", 0},
        TDetabCase{4, u"\v\tx", u"\v   x", 0}, TDetabCase{4, u"\t\u00e9\t.", Blanks(4) + u"\u00e9   .", 4},
        // Width 1: every tab is one blank.
        TDetabCase{1, u"\t\tx", u"  x", 2}, TDetabCase{1, u"a\tb", u"a b", 0},
        // Width 8.
        TDetabCase{8, u"\tx", Blanks(8) + u"x", 8}, TDetabCase{8, u"abc\tx", u"abc     x", 0},
        TDetabCase{8, Blanks(8) + u"\tx", Blanks(16) + u"x", 16}, TDetabCase{8, u"  \t", Blanks(8), 8},
        // Widths below 1 are taken as 1.
        TDetabCase{0, u"\tx", u" x", 1}, TDetabCase{0, u"a\t\tb", u"a  b", 0},
        TDetabCase{-3, u" \t\tx", u"   x", 3}, TDetabCase{INT32_MIN, u"\t", u" ", 1},
        // Widths above 256 are taken as 256.
        TDetabCase{257, u"\tx", Blanks(256) + u"x", 256},
        TDetabCase{INT32_MAX, u"a\t\t\tb", u"a" + Blanks(767) + u"b", 0}));

TEST(DetabLineTest, TheBlanksThatTabsAddStopAtAMebiCharacters) {
    // 5000 tabs would add 1,275,000 blanks; past 2^20 added, a tab is one blank.
    std::u16string line(5000, u'\t');
    line += u'x';
    const int32_t indent = DetabLine(line, 256);
    // Everything before the closing x is a blank, whether its tab was expanded in full or cut to
    // one, so the indentation is the whole length less one.
    EXPECT_EQ(indent, static_cast<int32_t>(line.size() - 1));
    // The input has 5001 characters and each tab leaves at least one blank, so what exceeds 5001
    // is what the expansion added.
    const size_t added = line.size() - 5001;
    EXPECT_LE(added, size_t(1) << 20);
    // A full tab adds 255. After 4112 of them 1,048,560 are added, and another would pass
    // 1,048,576. The lower bound shows that tabs are expanded in full until the limit is close.
    EXPECT_GT(added, (size_t(1) << 20) - 256);
    EXPECT_EQ(line.find_first_not_of(u' '), line.size() - 1);
}

struct TLineTextCase {
    int32_t Number;
    std::u16string Line;
    std::u16string Text;
};

class LineTextCases : public ::testing::TestWithParam<TLineTextCase> {};

TEST_P(LineTextCases, NumberBulletLine) {
    const TLineTextCase& c = GetParam();
    EXPECT_EQ(U8(LineNodeText(c.Number, c.Line)), U8(c.Text));
}

// Six digits are a minimum width, filled with zeros, and longer numbers are not cut. The line goes
// in unchanged, even with a bullet of its own, so only the first bullet separates the number from
// the text. An empty line still gets its number and bullet.
INSTANTIATE_TEST_SUITE_P(LineText, LineTextCases,
                         ::testing::Values(TLineTextCase{7, u"    x = 1", u"000007\u2022    x = 1"},
                                           TLineTextCase{42, u"", u"000042\u2022"},
                                           TLineTextCase{999999, u"a", u"999999\u2022a"},
                                           TLineTextCase{1234567, u"b\u2022", u"1234567\u2022b\u2022"}));

}  // namespace

// ---- Match spans

// A line node's text with its match spans in brackets, after the bullet.
std::string Marked(const TTrawlixLineNode* line) {
    // Span positions count UTF-16 units of this whole text, number and bullet included. In
    // "000001•a x" the x is the span from 9 to 10 and the result is "a [x]".
    const std::u16string text = line->Text();
    std::u16string out;
    // The end of the span before. Text from here to the next start is copied without brackets.
    size_t at = 0;
    for (const TTextSpan& s : line->MatchSpans()) {
        EXPECT_LT(s.Start, s.End);
        // Spans must be in order and must not overlap, or text would be copied twice. Two spans
        // that touch pass this check; that they are joined shows only in the expected strings, as
        // [xxx] instead of [x][x][x].
        EXPECT_LE(at, static_cast<size_t>(s.Start));
        EXPECT_LE(static_cast<size_t>(s.End), text.size());
        out.append(text, at, static_cast<size_t>(s.Start) - at);
        out += u'[';
        out.append(text, static_cast<size_t>(s.Start), static_cast<size_t>(s.End - s.Start));
        out += u']';
        at = static_cast<size_t>(s.End);
    }
    out.append(text, at);
    const std::string utf8 = Utf16ToUtf8(out);
    // Cut at the first bullet, since the line itself may contain more of them.
    return utf8.substr(utf8.find(kBullet) + kBullet.size());
}

struct TSpanCase {
    const char* Name;
    std::string Bytes;
    std::string Pattern;
    bool MultiLine;
    std::vector<std::string> Lines;  // each listed line, spans in brackets
};

class SpanCases : public MatchingLinesTest, public ::testing::WithParamInterface<TSpanCase> {};

TEST_P(SpanCases, LineNodesCarryWhatTheMatchesCover) {
    const TSpanCase& c = GetParam();
    TTrawlixMatchNode* file = Find(c.Bytes, c.Pattern, false, c.MultiLine);
    ASSERT_NE(file, nullptr);
    file->DoDblClick();
    std::vector<std::string> lines;
    for (TTreeNode* n = file->GetFirstChild(); n; n = n->GetNextSibling())
        lines.push_back(Marked(dynamic_cast<TTrawlixLineNode*>(n)));
    EXPECT_EQ(lines, c.Lines);
}

// Spans follow the text after tab expansion. In "xa\tb c" the tab at column 2 becomes two blanks
// and the match grows to "a  b". A match over several lines is clipped on each listed line: for
// "(x\ny\nz) q" the first line shows "(x", and the third, listed because of its q, also shows the
// rest "z)". The y line is covered too, but no match begins there, so it is not listed. Empty
// matches can list a line but give it no span.
INSTANTIATE_TEST_SUITE_P(
    Spans, SpanCases,
    ::testing::Values(
        TSpanCase{"EveryMatchOfTheLine", "a\nx b xy\n", "x", false, {"[x] b [x]y"}},
        TSpanCase{"TouchingMatchesJoin", "xxx.x", "x", false, {"[xxx].[x]"}},
        TSpanCase{"TabsBeforeMoveTheSpan", "\tab x\n", "x", false, {"    ab [x]"}},
        TSpanCase{"TabInsideWidensTheSpan", "xa\tb c\n", "a\tb", false, {"x[a  b] c"}},
        TSpanCase{"ClippedAtTheTerminator", "a x\nb\n", "x\\n", false, {"a [x]"}},
        TSpanCase{"ClippedAtTheTerminatorOfCrLf", "a x\r\nb\r\n", "x\\r\\nb", false, {"a [x]"}},
        // The match that began above covers the start of a line listed for a
        // match of its own.
        TSpanCase{"RestOfAnEarlierMatch", "a foo\nbar baz\n", "foo\\nbar|baz", false, {"a [foo]", "[bar] [baz]"}},
        TSpanCase{"RestOfAMatchOverManyLines", "(x\ny\nz) q\n", "\\([^)]*\\)|q", false, {"[(x]", "[z)] [q]"}},
        TSpanCase{"EmptyMatchesCoverNothing", "ab x\n", "x*", false, {"ab [x]"}},
        TSpanCase{"OnlyEmptyMatches", "ab\ncd\n", "^", true, {"ab", "cd"}}),
    [](const ::testing::TestParamInfo<TSpanCase>& info) { return std::string(info.param.Name); });

TEST_F(MatchingLinesTest, ContextLinesCarryNoSpans) {
    TTrawlixMatchNode* file = Find("a x\nb x\nc\n", "x");
    ASSERT_NE(file, nullptr);
    file->DoDblClick();
    auto* first = dynamic_cast<TTrawlixLineNode*>(file->GetFirstChild());
    ASSERT_NE(first, nullptr);
    first->DoDblClick();  // shows the lines around it
    int context = 0;
    for (TTreeNode* n = file->GetFirstChild(); n; n = n->GetNextSibling()) {
        auto* line = dynamic_cast<TTrawlixLineNode*>(n);
        ASSERT_NE(line, nullptr);
        // Matching and context lines are siblings under the file node; the image index tells them
        // apart.
        if (line->ImageIndex() == niMatchLine) {
            EXPECT_EQ(line->MatchSpans().size(), 1u) << Marked(line);
        } else {
            ++context;
            EXPECT_TRUE(line->MatchSpans().empty()) << Marked(line);
        }
    }
    // Without this the test would also pass if no context line had been added at all.
    EXPECT_GT(context, 0);
}

TEST_F(MatchingLinesTest, SpansOfOneLineStopAtTheirLimit) {
    std::string bytes;
    // The dot keeps the matches apart. A plain run of x would be joined into a single span and
    // would not come near the limit.
    for (size_t i = 0; i < kMaxMatchSpans + 10; ++i) bytes += "x.";
    TTrawlixMatchNode* file = Find(bytes, "x");
    ASSERT_NE(file, nullptr);
    file->DoDblClick();
    auto* line = dynamic_cast<TTrawlixLineNode*>(file->GetFirstChild());
    ASSERT_NE(line, nullptr);
    // The line has ten matches more than the limit. The spans kept are the first ones from the
    // left, as the position of the last one below shows.
    ASSERT_EQ(line->MatchSpans().size(), kMaxMatchSpans);
    const int32_t prefix = 7;  // "000001" and the bullet
    // Match number i, counted from 0, starts at 2 * i in the line. The last one kept is
    // kMaxMatchSpans - 1, so it starts at 2 * kMaxMatchSpans - 2 and is one unit long; the prefix
    // moves both ends.
    EXPECT_EQ(line->MatchSpans().back(), (TTextSpan{prefix + int32_t(2 * kMaxMatchSpans - 2),
                                                    prefix + int32_t(2 * kMaxMatchSpans - 1)}));
}

// The walk itself, in the text's own positions.
TEST(WalkMatchingLinesTest, SpansAreTextPositionsClippedToTheLine) {
    const std::u16string text = u"ab\r\nxcx\r\nx\n";
    auto re = LineListingRegExp(TSearchOptions{.Pattern = u"x\\r?\\n?"});
    std::vector<std::vector<TMatchSpan>> spans;
    std::vector<size_t> firsts;
    const int32_t lines = WalkMatchingLines(text, *re, [&](const TMatchingLine& line) {
        spans.emplace_back(line.Spans.begin(), line.Spans.end());
        firsts.push_back(line.FirstMatch);
    });
    // The return value counts all lines, including "ab", for which the callback is not called. The
    // LF at the end opens no fourth line.
    EXPECT_EQ(lines, 3);
    // The matches are 4 to 5, 6 to 9 with its CR LF, and 9 to 11 with its LF. Clipped to their
    // lines the last two become 6 to 7 and 9 to 10. No number, bullet or tab expansion is involved
    // here, unlike in the spans of a line node.
    EXPECT_EQ(spans, (std::vector<std::vector<TMatchSpan>>{{{4, 5}, {6, 7}}, {{9, 10}}}));
    EXPECT_EQ(firsts, (std::vector<size_t>{4, 9}));
}

TEST(WalkMatchingLinesTest, FirstMatchingLine) {
    const struct {
        std::u16string Text, Pattern;
        // Counted from 1, so 0 is free to mean that no line would be listed.
        int32_t First;
    } cases[] = {
        {u"a\nb x\nc x\n", u"x", 2},
        {u"a\nb\n", u"x", 0},
        {u"", u"x", 0},
        // A match on a terminator lists no line; the next one does.
        {u"a\nb\nc x", u"\\n|x", 3},
        {u"x", u"x", 1},
    };
    for (const auto& c : cases) {
        auto re = LineListingRegExp(TSearchOptions{.Pattern = c.Pattern});
        EXPECT_EQ(FirstMatchingLine(c.Text, *re), c.First) << Utf16ToUtf8(c.Text);
    }
}

// ---- The line a node opens at

TEST_F(MatchingLinesTest, FileLineOfLineFileAndOtherNodes) {
    TTrawlixMatchNode* file = Find("a\nb\n\tx\nc\nx\n", "x");
    ASSERT_NE(file, nullptr);
    const std::u16string path = file->FilePath();
    // Not listed: the file is read for its first matching line, and nothing
    // is added to the tree.
    std::optional<TFileLine> at = FileLineOf(file);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->Path, path);
    EXPECT_EQ(at->Line, 3);
    EXPECT_FALSE(file->MatchingLinesLoaded());
    // Asking for the line must not fill the node, or a later opening would start from a half-made
    // state.
    EXPECT_EQ(file->Count(), 0);

    file->DoDblClick();
    auto* last = dynamic_cast<TTrawlixLineNode*>(file->GetLastChild());
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(FileLineOf(last)->Line, 5);
    // A context line opens at its own line.
    last->DoDblClick();
    for (TTreeNode* n = file->GetFirstChild(); n; n = n->GetNextSibling()) {
        auto* line = dynamic_cast<TTrawlixLineNode*>(n);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(FileLineOf(line)->Line, line->LineNumber());
        EXPECT_EQ(FileLineOf(line)->Path, path);
    }
    // Listed: the first listed line, as the user sees it, though the file
    // has changed since.
    Dir.Write("f.txt", "x\n");
    // Reading the file now would give 1, so a 3 can only come from the nodes already in the tree.
    EXPECT_EQ(FileLineOf(file)->Line, 3);

    TTrawlixerNode* root = RootOf(file);
    // A root stands for no single file and gives an empty result, as null does. Callers have to
    // test the result before they use it.
    EXPECT_FALSE(FileLineOf(root));
    EXPECT_FALSE(FileLineOf(nullptr));
}

TEST_F(MatchingLinesTest, FileLineOfAFileThatNoLongerMatchesIsItsFirstLine) {
    TTrawlixMatchNode* file = Find("a\nx\n", "x");
    ASSERT_NE(file, nullptr);
    Dir.Write("f.txt", "a\nb\n");
    EXPECT_EQ(FileLineOf(file)->Line, 1);
    std::filesystem::remove(Dir / "f.txt");
    // A file that cannot be found gets the same answer instead of an exception or an empty result.
    EXPECT_EQ(FileLineOf(file)->Line, 1);
}
