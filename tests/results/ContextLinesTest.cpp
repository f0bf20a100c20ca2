// Opening a line node: the lines around it, its enclosing outline, where the
// context lines go among the file's children and how they are marked.
#include <gtest/gtest.h>

#include <cstdio>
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

// One dumped child line: number, bullet, text, image.
std::string L(int n, const std::string& text, int image) {
    char number[16];
    // The precision pads with zeros to at least six digits, so 10 gives "000010" and the expected
    // text lines up with a node's own "000010•" prefix.
    std::snprintf(number, sizeof number, "%.6d", n);
    return std::string("  ") + number + "\u2022" + text + " [" + std::to_string(image) + "]\n";
}

// Tests list f.txt with Listed, open a child found by LineAt, then compare the child rows. The
// image numbers follow one rule: a matching line has 5 whatever surrounds it. A context line has
// 23 when the lines directly before and after it are listed too, and 22 when there is a gap on
// either side. The first line has no gap before it, nor the last listed line one after it.
class ContextLinesTest : public ::testing::Test {
protected:
    TempDir Dir;
    TSearchFixture Fx;

    // Writes f.txt (the lines joined by LF, none after the last), searches it
    // for pattern and lists its matching lines.
    TTrawlixMatchNode* Listed(const std::vector<std::string>& lines, const std::string& pattern) {
        std::string bytes;
        // The LF goes in front of every line but the first, so 20 entries make exactly 20 lines
        // and no empty one follows the last.
        for (size_t i = 0; i < lines.size(); ++i) bytes += (i ? "\n" : "") + lines[i];
        Dir.Write("f.txt", bytes);
        TTrawlixerNode* root = Fx.Search(Dir.Path16(), Utf8ToUtf16(pattern), ncFiles);
        TTrawlixMatchNode* file = Fx.FindFile(root, u"f.txt");
        // ASSERT_NE cannot be used in a function that returns a value, so a missing node is only
        // recorded here and callers assert on the result themselves.
        EXPECT_NE(file, nullptr);
        if (file) file->DoDblClick();
        return file;
    }

    static TTrawlixLineNode* LineAt(TTreeNode* file, int32_t n) {
        // Only direct children are looked at, and the cast skips a child that is not a line node.
        for (TTreeNode* c = file->GetFirstChild(); c; c = c->GetNextSibling())
            if (auto* line = dynamic_cast<TTrawlixLineNode*>(c); line && line->LineNumber() == n) return line;
        ADD_FAILURE() << "no line " << n;
        return nullptr;
    }

    std::string Children(TTreeNode* file) {
        std::string dump = Fx.Dump(file);
        // The dump begins with the file node's own row; everything up to its line break is cut,
        // which leaves only the rows built by L.
        return dump.substr(dump.find('\n') + 1);
    }

    static std::vector<int32_t> Numbers(TTreeNode* file) {
        std::vector<int32_t> out;
        // The cast is unchecked, unlike the one in LineAt: use this only where all the children
        // are line nodes.
        for (TTreeNode* c = file->GetFirstChild(); c; c = c->GetNextSibling())
            out.push_back(static_cast<TTrawlixLineNode*>(c)->LineNumber());
        return out;
    }

    // Widths 0, 2, 4, 2, then 6 from line 5 to 15, then 0; only line 10 matches.
    static std::vector<std::string> OutlineFile() {
        std::vector<std::string> lines{"L1", "  L2", "\tL3", "  L4"};
        for (int n = 5; n <= 15; ++n) lines.push_back(n == 12 ? "\t  L12" : "      L" + std::to_string(n));
        lines[9] += " hit";
        for (int n = 16; n <= 20; ++n) lines.push_back("L" + std::to_string(n));
        return lines;
    }
};

TEST_F(ContextLinesTest, OutlineAndNearLinesOfAnIndentedLine) {
    TTrawlixMatchNode* file = Listed(OutlineFile(), "hit");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Lines(), 20);
    LineAt(file, 10)->DoDblClick();
    // Line 3 lies above the less indented line 4 and does not enclose line 10.
    EXPECT_EQ(Children(file), L(1, "L1", 22) + L(4, "  L4", 22) + L(5, "      L5", 23) + L(6, "      L6", 23) +
                                  L(7, "      L7", 23) + L(8, "      L8", 23) + L(9, "      L9", 23) +
                                  L(10, "      L10 hit", 5) + L(11, "      L11", 23) + L(12, "      L12", 23) +
                                  L(13, "      L13", 23) + L(14, "      L14", 23) + L(15, "      L15", 22));
    ExpectLineFieldsMatchTexts(file);
    // A count of 0 shows that the update begun for the insertion was ended again.
    EXPECT_EQ(Fx.Nodes.UpdateCount(), 0);
}

TEST_F(ContextLinesTest, OpeningTheSameLineAgainAddsNothing) {
    TTrawlixMatchNode* file = Listed(OutlineFile(), "hit");
    ASSERT_NE(file, nullptr);
    LineAt(file, 10)->DoDblClick();
    const std::string once = Children(file);
    const int count = file->Count();
    LineAt(file, 10)->DoDblClick();
    // The dump compares numbers, texts and images, so neither a duplicate row nor a changed mark
    // would go unnoticed.
    EXPECT_EQ(Children(file), once);
    EXPECT_EQ(file->Count(), count);
}

TEST_F(ContextLinesTest, OpeningContextLinesShowsTheirContext) {
    TTrawlixMatchNode* file = Listed(OutlineFile(), "hit");
    ASSERT_NE(file, nullptr);
    LineAt(file, 10)->DoDblClick();

    // Its outline (lines 1 and 4) and lines 10 to 14 are there already.
    LineAt(file, 15)->DoDblClick();
    std::string expected = L(1, "L1", 22) + L(4, "  L4", 22);
    for (int n = 5; n <= 9; ++n) expected += L(n, "      L" + std::to_string(n), 23);
    expected += L(10, "      L10 hit", 5);
    for (int n = 11; n <= 15; ++n) expected += L(n, "      L" + std::to_string(n), 23);
    for (int n = 16; n <= 20; ++n) expected += L(n, "L" + std::to_string(n), 23);
    EXPECT_EQ(Children(file), expected);

    // Lines 2 and 3 close the last gaps.
    LineAt(file, 4)->DoDblClick();
    EXPECT_EQ(Numbers(file).size(), 20u);
    for (TTreeNode* c = file->GetFirstChild(); c; c = c->GetNextSibling())
        EXPECT_EQ(c->ImageIndex(), c->Text().find(u"hit") == std::u16string::npos ? 23 : 5) << U8(c->Text());
    EXPECT_EQ(file->GetFirstChild()->GetNextSibling()->Text(), u"000002\u2022  L2");
    EXPECT_EQ(file->GetFirstChild()->GetNextSibling()->GetNextSibling()->Text(), u"000003\u2022    L3");
    ExpectLineFieldsMatchTexts(file);
}

TEST_F(ContextLinesTest, OpeningTheFirstLineAddsNothingBeforeIt) {
    std::vector<std::string> lines{"  top x"};
    for (int n = 2; n <= 10; ++n) lines.push_back("a" + std::to_string(n));
    TTrawlixMatchNode* file = Listed(lines, "x");
    ASSERT_NE(file, nullptr);
    LineAt(file, 1)->DoDblClick();
    EXPECT_EQ(Children(file), L(1, "  top x", 5) + L(2, "a2", 23) + L(3, "a3", 23) + L(4, "a4", 23) +
                                  L(5, "a5", 23) + L(6, "a6", 22));
}

TEST_F(ContextLinesTest, NearTheEndTheLastLineHasNothingHiddenAfterIt) {
    // Line 18 is not indented: no line encloses it, however the lines above it
    // are indented.
    std::vector<std::string> lines;
    for (int n = 1; n <= 20; ++n) lines.push_back(std::string(n % 3, ' ') + "l" + std::to_string(n));
    lines[17] = "l18 x";
    TTrawlixMatchNode* file = Listed(lines, "x");
    ASSERT_NE(file, nullptr);
    LineAt(file, 18)->DoDblClick();
    EXPECT_EQ(Children(file), L(13, " l13", 22) + L(14, "  l14", 23) + L(15, "l15", 23) + L(16, " l16", 23) +
                                  L(17, "  l17", 23) + L(18, "l18 x", 5) + L(19, " l19", 23) + L(20, "  l20", 23));
}

TEST_F(ContextLinesTest, OutlineTakesWidthsBelow128Only) {
    // Line k (1 to 136) has width k - 1; lines 137 to 141 width 300; line 142,
    // opened, width 200.
    std::vector<std::string> lines;
    for (int k = 0; k <= 135; ++k) lines.push_back(std::string(static_cast<size_t>(k), ' ') + "w");
    for (int k = 0; k < 5; ++k) lines.push_back(std::string(300, ' ') + "deep");
    lines.push_back(std::string(200, ' ') + "hit");
    TTrawlixMatchNode* file = Listed(lines, "hit");
    ASSERT_NE(file, nullptr);
    LineAt(file, 142)->DoDblClick();

    std::vector<int32_t> expected;
    for (int32_t n = 1; n <= 128; ++n) expected.push_back(n);
    for (int32_t n = 137; n <= 142; ++n) expected.push_back(n);
    EXPECT_EQ(Numbers(file), expected);
    ExpectLineFieldsMatchTexts(file);
    EXPECT_EQ(LineAt(file, 1)->ImageIndex(), 23);
    EXPECT_EQ(LineAt(file, 127)->ImageIndex(), 23);
    EXPECT_EQ(LineAt(file, 128)->ImageIndex(), 22);
    EXPECT_EQ(LineAt(file, 128)->IndentLevel(), 127);
    EXPECT_EQ(LineAt(file, 137)->ImageIndex(), 22);
    EXPECT_EQ(LineAt(file, 141)->ImageIndex(), 23);
}

TEST_F(ContextLinesTest, EmptyLinesAreContextButNeverOutline) {
    // Width 8 is opened on line 12. Line 4 holds only a tab: its whole width
    // (4) is its indentation, so it encloses; the empty lines 2 and 5 would
    // otherwise stand for width 0 and cut lines 1 to 4 off.
    TTrawlixMatchNode* file = Listed({"a", "", "  b", "\t", "", "      c", "          d", "", "          e", "",
                                      "", "        hit", "", "f"},
                                     "hit");
    ASSERT_NE(file, nullptr);
    LineAt(file, 12)->DoDblClick();
    EXPECT_EQ(Children(file), L(1, "a", 22) + L(3, "  b", 22) + L(4, "    ", 22) + L(6, "      c", 22) +
                                  L(7, "          d", 23) + L(8, "", 23) + L(9, "          e", 23) + L(10, "", 23) +
                                  L(11, "", 23) + L(12, "        hit", 5) + L(13, "", 23) + L(14, "f", 23));
    ExpectLineFieldsMatchTexts(file);
}

// No line is indented, so no outline is added and only the near lines and their places among the
// rows count.
TEST_F(ContextLinesTest, ContextsOfTwoMatchesMeetInLineOrder) {
    std::vector<std::string> lines;
    for (int n = 1; n <= 20; ++n) lines.push_back("l" + std::to_string(n));
    lines[2] += " hit";
    lines[11] += " hit";
    TTrawlixMatchNode* file = Listed(lines, "hit");
    ASSERT_NE(file, nullptr);

    // Lines 7 to 11 go after line 3, lines 13 to 17 at the end.
    LineAt(file, 12)->DoDblClick();
    std::string expected = L(3, "l3 hit", 5) + L(7, "l7", 22);
    for (int n = 8; n <= 11; ++n) expected += L(n, "l" + std::to_string(n), 23);
    expected += L(12, "l12 hit", 5);
    for (int n = 13; n <= 16; ++n) expected += L(n, "l" + std::to_string(n), 23);
    expected += L(17, "l17", 22);
    EXPECT_EQ(Children(file), expected);

    // Lines 1 and 2 go first, lines 4 to 6 before line 7; 7 and 8 are there.
    LineAt(file, 3)->DoDblClick();
    expected = L(1, "l1", 23) + L(2, "l2", 23) + L(3, "l3 hit", 5);
    for (int n = 4; n <= 11; ++n) expected += L(n, "l" + std::to_string(n), 23);
    expected += L(12, "l12 hit", 5);
    for (int n = 13; n <= 16; ++n) expected += L(n, "l" + std::to_string(n), 23);
    expected += L(17, "l17", 22);
    EXPECT_EQ(Children(file), expected);
    ExpectLineFieldsMatchTexts(file);
}

TEST_F(ContextLinesTest, VanishedFileAddsNothingButStillUpdatesMarks) {
    TTrawlixMatchNode* file = Listed({"x1", "x2", "x3"}, "x");
    ASSERT_NE(file, nullptr);
    // Line 2 as a context line whose neighbours came after it was marked.
    SetNodeImage(LineAt(file, 2), 22);
    std::filesystem::remove(Dir / "f.txt");
    LineAt(file, 1)->DoDblClick();
    EXPECT_EQ(Children(file), L(1, "x1", 5) + L(2, "x2", 23) + L(3, "x3", 5));
}

TEST_F(ContextLinesTest, ChangedFileGivesCurrentTextAndKeepsTheListedCount) {
    std::vector<std::string> lines{"l1 x"};
    for (int n = 2; n <= 20; ++n) lines.push_back("l" + std::to_string(n));
    TTrawlixMatchNode* file = Listed(lines, "x");
    ASSERT_NE(file, nullptr);
    Dir.Write("f.txt", "n1\nn2\nn3\nn4\nn5\nn6");
    LineAt(file, 1)->DoDblClick();
    // Line 6 is the file's last line now, but 20 lines were listed.
    EXPECT_EQ(Children(file), L(1, "l1 x", 5) + L(2, "n2", 23) + L(3, "n3", 23) + L(4, "n4", 23) +
                                  L(5, "n5", 23) + L(6, "n6", 22));
    EXPECT_EQ(file->Lines(), 20);
}

TEST_F(ContextLinesTest, CrLfAndCrLinesAreSplitAsWhenListed) {
    Dir.Write("f.txt", "a\r\nb\rc\n\rhit\r\nd\r");
    TTrawlixerNode* root = Fx.Search(Dir.Path16(), u"hit", ncFiles);
    TTrawlixMatchNode* file = Fx.FindFile(root, u"f.txt");
    ASSERT_NE(file, nullptr);
    file->DoDblClick();
    ASSERT_EQ(file->Lines(), 6);
    LineAt(file, 5)->DoDblClick();
    EXPECT_EQ(Children(file), L(1, "a", 23) + L(2, "b", 23) + L(3, "c", 23) + L(4, "", 23) + L(5, "hit", 5) +
                                  L(6, "d", 23));
}

// Counts the rows inserted and the changes made outside an update.
class TRecorder : public ITreeObserver {
public:
    // Must be set before the recorder is made the observer, because the callbacks read the update
    // count through it.
    TTreeNodes* Nodes = nullptr;
    int Inserts = 0;
    int ChangesOutsideUpdate = 0;
    int Begun = 0;
    int Ended = 0;

    void BeginInsert(TTreeNode*, int first, int last) override {
        if (Nodes->UpdateCount() == 0) ++ChangesOutsideUpdate;
        // Both ends belong to the range: first 3 and last 5 are three rows.
        Inserts += last - first + 1;
    }
    void EndInsert(TTreeNode*, int, int) override {}
    void BeginRemove(TTreeNode*, int, int) override {}
    void EndRemove(TTreeNode*, int, int) override {}
    void Changed(TTreeNode*) override {
        if (Nodes->UpdateCount() == 0) ++ChangesOutsideUpdate;
    }
    void ExpandedChanged(TTreeNode*) override {}
    void UpdateBegun() override { ++Begun; }
    void UpdateEnded() override { ++Ended; }
};

TEST_F(ContextLinesTest, AllChangesRunInOneUpdate) {
    TTrawlixMatchNode* file = Listed(OutlineFile(), "hit");
    ASSERT_NE(file, nullptr);
    TRecorder recorder;
    recorder.Nodes = &Fx.Nodes;
    // Set after Listed, so that the rows of the listing are not counted, and taken off again
    // before the local recorder goes away.
    Fx.Nodes.SetObserver(&recorder);
    LineAt(file, 10)->DoDblClick();
    Fx.Nodes.SetObserver(nullptr);
    EXPECT_EQ(recorder.Inserts, 12);
    EXPECT_EQ(recorder.ChangesOutsideUpdate, 0);
    EXPECT_EQ(recorder.Begun, 1);
    EXPECT_EQ(recorder.Ended, 1);
}

TEST_F(ContextLinesTest, TreeErrorLeavesUpdateAndKeepsLinesAdded) {
    TTrawlixMatchNode* file = Listed(OutlineFile(), "hit");
    ASSERT_NE(file, nullptr);
    TRecorder recorder;
    recorder.Nodes = &Fx.Nodes;
    // The tree refuses the third new node, as one out of memory would.
    Fx.Nodes.OnCreateNodeClass = [made = 0](TTreeNodeClass wanted) mutable -> TTreeNodeClass {
        // The counter starts at 0, so the value 2 is the third node asked for.
        if (made++ == 2) throw Exception(std::u16string(u"tree refuses"));
        return wanted;
    };
    Fx.Nodes.SetObserver(&recorder);
    EXPECT_THROW(LineAt(file, 10)->DoDblClick(), Exception);
    Fx.Nodes.SetObserver(nullptr);
    EXPECT_EQ(Fx.Nodes.UpdateCount(), 0);
    EXPECT_EQ(Numbers(file), (std::vector<int32_t>{5, 6, 10}));
}

}  // namespace
