// Listing the matching lines of a file node through real searches on small
// files, tab expansion and the text of a line node.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "results/TrawlixNodes.h"
#include "support/LineNodeChecks.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

std::u16string T(const std::string& s) { return Utf8ToUtf16(s); }

class MatchingLinesTest : public ::testing::Test {
protected:
    TempDir Dir;
    TSearchFixture Fx;
    TTabSizeScope Tabs{4};

    // Writes f.txt, searches the folder for pattern and returns its file node,
    // not yet opened.
    TTrawlixMatchNode* Find(const std::string& bytes, const std::string& pattern, bool ignoreCase = false,
                            bool multiLine = false) {
        Dir.Write("f.txt", bytes);
        TTrawlixerNode* root = Fx.Search(Dir.Path16(), T(pattern), ncFiles, u"", u"", ignoreCase, multiLine);
        TTrawlixMatchNode* file = Fx.FindFile(root, u"f.txt");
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
    int32_t Lines;
};

class ListingCases : public MatchingLinesTest, public ::testing::WithParamInterface<TListingCase> {};

TEST_P(ListingCases, ListsTheLinesOnWhichMatchesBegin) {
    const TListingCase& c = GetParam();
    TTrawlixMatchNode* file = Find(c.Bytes, c.Pattern, c.IgnoreCase, c.MultiLine);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Lines(), -1);
    EXPECT_FALSE(file->MatchingLinesLoaded());

    file->DoDblClick();

    EXPECT_EQ(Fx.Dump(file), "f.txt [2]\n" + c.Children);
    EXPECT_EQ(file->Lines(), c.Lines);
    EXPECT_TRUE(file->MatchingLinesLoaded());
    EXPECT_TRUE(file->Expanded());
    EXPECT_EQ(Fx.Nodes.UpdateCount(), 0);
    ExpectLineFieldsMatchTexts(file);
}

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
    EXPECT_EQ(file->Lines(), 3);
}

TEST_F(MatchingLinesTest, VanishedFileListsNothingAndCountsAsListed) {
    TTrawlixMatchNode* file = Find("x\nx\n", "x");
    ASSERT_NE(file, nullptr);
    std::filesystem::remove(Dir / "f.txt");
    file->DoDblClick();
    EXPECT_EQ(file->Count(), 0);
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
    int InsertsOutsideUpdate = 0;
    TTreeNodes* Nodes = nullptr;

    void BeginInsert(TTreeNode*, int, int) override {
        if (Nodes && Nodes->UpdateCount() == 0) ++InsertsOutsideUpdate;
    }
    void EndInsert(TTreeNode*, int first, int last) override {
        Events.push_back("insert " + std::to_string(first) + ".." + std::to_string(last));
    }
    void BeginRemove(TTreeNode*, int, int) override { Events.push_back("remove"); }
    void EndRemove(TTreeNode*, int, int) override {}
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
    Fx.Nodes.SetObserver(nullptr);
    // Both lines are one insertion.
    EXPECT_EQ(recorder.Events, (std::vector<std::string>{"begin", "insert 0..1", "expand", "end"}));
    EXPECT_EQ(recorder.InsertsOutsideUpdate, 0);
}

TEST_F(MatchingLinesTest, TreeErrorLeavesUpdateAndKeepsTheNodeUnlisted) {
    TTrawlixMatchNode* file = Find("x1\nb\nx3\nx4\n", "x");
    ASSERT_NE(file, nullptr);
    TRecorder recorder;
    // The tree refuses the second line node, as one out of memory would.
    Fx.Nodes.OnCreateNodeClass = [made = 0]() mutable -> TTreeNodeClass {
        if (made++ == 1) throw Exception(std::u16string(u"tree refuses"));
        return NodeClassEvent();
    };
    Fx.Nodes.SetObserver(&recorder);
    EXPECT_THROW(file->DoDblClick(), Exception);
    Fx.Nodes.SetObserver(nullptr);
    EXPECT_EQ(Fx.Nodes.UpdateCount(), 0);
    EXPECT_EQ(recorder.Events.back(), "end");
    EXPECT_FALSE(file->MatchingLinesLoaded());
    EXPECT_EQ(file->Lines(), -1);
    // The line added before the error stays.
    EXPECT_EQ(Fx.Dump(file), "f.txt [2]\n  000001" + kBullet + "x1 [5]\n");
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
    EXPECT_EQ(file->Lines(), 1000001);
}

// ---- DetabLine and the line text

struct TDetabCase {
    int32_t TabSize;
    std::u16string In;
    std::u16string Out;
    int32_t Indent;
};

class DetabCases : public ::testing::TestWithParam<TDetabCase> {};

TEST_P(DetabCases, ExpandsTabsAndMeasuresIndentation) {
    const TDetabCase& c = GetParam();
    TTabSizeScope tabs(c.TabSize);
    std::u16string line = c.In;
    EXPECT_EQ(DetabLine(line), c.Indent) << "tab size " << c.TabSize << ", line \"" << U8(c.In) << "\"";
    EXPECT_EQ(U8(line), U8(c.Out)) << "tab size " << c.TabSize << ", line \"" << U8(c.In) << "\"";
}

std::u16string Blanks(size_t n) { return std::u16string(n, u' '); }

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
    TTabSizeScope tabs(256);
    // 5000 tabs would add 1,275,000 blanks; past 2^20 added, a tab is one blank.
    std::u16string line(5000, u'\t');
    line += u'x';
    const int32_t indent = DetabLine(line);
    EXPECT_EQ(indent, static_cast<int32_t>(line.size() - 1));
    const size_t added = line.size() - 5001;
    EXPECT_LE(added, size_t(1) << 20);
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

INSTANTIATE_TEST_SUITE_P(LineText, LineTextCases,
                         ::testing::Values(TLineTextCase{7, u"    x = 1", u"000007\u2022    x = 1"},
                                           TLineTextCase{42, u"", u"000042\u2022"},
                                           TLineTextCase{999999, u"a", u"999999\u2022a"},
                                           TLineTextCase{1234567, u"b\u2022", u"1234567\u2022b\u2022"}));

}  // namespace
