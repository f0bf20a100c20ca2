// Running a search into the result tree: node texts, counts, images, pruning,
// errors, abort, refresh, priority folders, and the locate shortcut against
// the plain walk over the children.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <random>
#include <thread>

#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"
#include "engine/platform/FileHandle.h"
#include "results/LocateIndex.h"
#include "results/TrawlixNodes.h"
#include "results/TreeText.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;
using namespace std::chrono_literals;

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }
std::string S(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(CompareTextTest, FoldsOnlyAsciiLettersAndSortsPrefixesFirst) {
    struct TCase {
        std::u16string A, B;
        int Sign;
    } cases[] = {
        {u"abc", u"ABC", 0},   {u"a", u"b", -1},       {u"B", u"a", 1},     {u"ab", u"abc", -1},
        {u"", u"", 0},         {u"", u"a", -1},        {u"_", u"z", 1},     {u"_", u"Z", 1},
        {u"a_", u"aZ", 1},     {u"\u00e9", u"\u00c9", 1}, {u"a\u2022", u"a.b", 1}, {u"Z", u"[", -1},
    };
    for (auto& c : cases) {
        // Only the sign of the result is promised, so it is brought down to -1, 0 or 1 before the
        // comparison.
        int r = CompareText(c.A, c.B);
        EXPECT_EQ((r > 0) - (r < 0), c.Sign) << S(c.A) << " vs " << S(c.B);
    }
}

// Up to three values are joined by middle dots. With four, the first stands alone and the rest get
// their group number: {7, 6, 2, 1} gives 7, then \1=6, \2=2 and \3=1. A zero is written out, never
// dropped.
TEST(CountListTest, SeparatorsByLength) {
    EXPECT_EQ(S(CountList(std::vector<int32_t>{7})), "7");
    EXPECT_EQ(S(CountList(std::vector<int32_t>{7, 6, 2})), "7\u00b76\u00b72");
    EXPECT_EQ(S(CountList(std::vector<int32_t>{7, 6, 2, 1})), "7 \\1=6 \\2=2 \\3=1");
    EXPECT_EQ(S(CountList(std::vector<int32_t>{0, 0})), "0\u00b70");
}

class ResultTreeTest : public ::testing::Test {
protected:
    TempDir Dir;
    TSearchFixture F;
    // Dumps are taken relative to Dir, so the expected trees can write ~ for a temporary path that
    // differs from run to run.
    std::string Dump(TTreeNode* root, bool images = false) { return F.Dump(root, Dir.Path16(), images); }
};

// The three files of the worked example, with texts that give the values of
// each column: march 4 matches, may 1, summary 2.
void WriteLetters(const TempDir& dir) {
    // With the pattern invoice( )?(#)?(!)? the first three matches take a space each and the
    // fourth takes a space and the #, so the file counts 4 matches, \1=4, \2=1 and \3=0. In
    // may.txt no space follows the word, hence \1=0 there but \2=1 and \3=1.
    dir.Write("reports/Letters/2023/march.txt", "invoice invoice invoice invoice #");
    dir.Write("reports/Letters/2023/may.txt", "invoice#!");
    dir.Write("reports/Letters/summary.txt", "invoice invoice ");
    // This file and the empty folders below must leave no node in any of the expected trees; they
    // check that a folder or file without a match is not shown.
    dir.Write("reports/Letters/other.txt", "nothing here");
    dir.MakeDir("reports/Letters/empty/deeper");
}

// One way of counting with the whole tree it must give. Name becomes the end of the test's name,
// so it may hold only letters, digits and underscores.
struct TColumn {
    const char* Name;
    TTrawlixerCountMatches Mode;
    std::u16string Pattern;
    std::string Tree;
};

class WorkedExampleTest : public ResultTreeTest, public ::testing::WithParamInterface<TColumn> {};

TEST_P(WorkedExampleTest, TreeTextsOfEachColumn) {
    const auto& c = GetParam();
    WriteLetters(Dir);
    std::u16string folder = Dir.Path16("reports/Letters");
    // The filter "report" occurs in none of the file names, only in the folder reports above them,
    // so the files are found only if the filter is held against more than the bare name.
    TTrawlixerNode* root = F.StartSearch(folder, c.Pattern, c.Mode, u"report");
    // No result has reached the tree when StartSearch returns: the root has no children and shows
    // "..." where its totals will stand. The bullets part the folder, the totals, the pattern, the
    // filter and a last field that is empty here.
    EXPECT_EQ(Dump(root), Seps("~/reports/Letters\u2022...\u2022") + S(c.Pattern) + "\u2022report\u2022\n");
    EXPECT_EQ(root->ProgressText(), u"..." + folder);
    ASSERT_TRUE(F.Finish(root));
    EXPECT_EQ(Dump(root, true), Seps(c.Tree));
    EXPECT_EQ(root->ProgressText(), root->Text());
}

INSTANTIATE_TEST_SUITE_P(
    Columns, WorkedExampleTest,
    ::testing::Values(
        TColumn{"Files", ncFiles, u"invoice",
                "~/reports/Letters\u20223\u2022invoice\u2022report\u2022 [0]\n"
                "  /2023\u20222 [0]\n"
                "    march.txt [2]\n"
                "    may.txt [2]\n"
                "  summary.txt [2]\n"},
        TColumn{"Matches", ncMatches, u"invoice",
                "~/reports/Letters\u20223\u00b77\u2022invoice\u2022report\u2022 [0]\n"
                "  /2023\u20222\u00b75 [0]\n"
                "    march.txt\u20224 [2]\n"
                "    may.txt\u20221 [2]\n"
                "  summary.txt\u20222 [2]\n"},
        TColumn{"TwoGroups", ncSubMatches, u"invoice( )?(#)?",
                "~/reports/Letters\u20223\u00b77\u00b76\u00b72\u2022invoice( )?(#)?\u2022report\u2022 [0]\n"
                "  /2023\u20222\u00b75\u00b74\u00b72 [0]\n"
                "    march.txt\u20224\u00b74\u00b71 [2]\n"
                "    may.txt\u20221\u00b70\u00b71 [2]\n"
                "  summary.txt\u20222\u00b72\u00b70 [2]\n"},
        TColumn{"ThreeGroups", ncSubMatches, u"invoice( )?(#)?(!)?",
                "~/reports/Letters\u20223\u00b77 \\1=6 \\2=2 \\3=1\u2022invoice( )?(#)?(!)?\u2022report\u2022 [0]\n"
                "  /2023\u20222\u00b75 \\1=4 \\2=2 \\3=1 [0]\n"
                "    march.txt\u20224 \\1=4 \\2=1 \\3=0 [2]\n"
                "    may.txt\u20221 \\1=0 \\2=1 \\3=1 [2]\n"
                "  summary.txt\u20222 \\1=2 \\2=0 \\3=0 [2]\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Keeps every text that a node shows, in order.
class TTextLog : public ITreeObserver {
public:
    // A text equal to the one before it is not stored again, so the length of a list is the number
    // of visible steps and does not depend on how often a node reported a change.
    std::map<std::u16string, std::vector<std::u16string>> Texts;  // by FolderName
    void BeginInsert(TTreeNode*, int, int) override {}
    // A node may get its first text before it is inserted, with no change reported for it. Passing
    // the inserted rows through Changed makes that text the first in the list.
    void EndInsert(TTreeNode* parent, int first, int last) override {
        if (parent)  // folder nodes are never top-level
            for (int row = first; row <= last; ++row) Changed(parent->Item(row));
    }
    void BeginRemove(TTreeNode*, int, int) override {}
    void EndRemove(TTreeNode*, int, int) override {}
    void Changed(TTreeNode* node) override {
        auto* f = dynamic_cast<TTrawlixFolderNode*>(node);
        if (!f) return;
        // While FolderName is still empty the key comes from the text up to its first dot:
        // "/2023..." gives "/2023", the same key that later changes find by FolderName. Without a
        // dot, find gives npos and the whole text is the key.
        auto& seq = Texts[f->FolderName.empty() ? node->Text().substr(0, node->Text().find(u'.')) : f->FolderName];
        if (seq.empty() || seq.back() != node->Text()) seq.push_back(node->Text());
    }
    void ExpandedChanged(TTreeNode*) override {}
};

TEST_F(ResultTreeTest, FolderTextSequenceAndProgress) {
    WriteLetters(Dir);
    TTextLog log;
    // The log is a local object while the nodes belong to the fixture and live longer, so the
    // observer must be taken off again before the test returns.
    F.Nodes.SetObserver(&log);
    std::vector<std::u16string> progress;
    TTrawlixerNode* root = F.StartSearch(Dir.Path16("reports/Letters"), u"invoice", ncMatches);
    root->SetOnProgress([&](TTrawlixerNode* sender, const std::u16string& text) {
        EXPECT_EQ(sender, root);
        progress.push_back(text);
    });
    ASSERT_TRUE(F.Finish(root));
    F.Nodes.SetObserver(nullptr);
    const auto& seq = log.Texts[Seps(u"/2023")];
    ASSERT_EQ(seq.size(), 3u);
    // The folder node appears before any file in it is known, with "..." in place of counts.
    EXPECT_EQ(seq[0], Seps(u"/2023..."));
    // The middle text depends on which file the listing gave first.
    EXPECT_TRUE(seq[1] == Seps(u"/2023\u20221\u00b74") || seq[1] == Seps(u"/2023\u20221")) << S(seq[1]);
    // Whichever file came first, both are counted in the end: 2 files with 4 + 1 = 5 matches.
    EXPECT_EQ(seq[2], Seps(u"/2023\u20222\u00b75"));
    // One progress text per folder, then the final text.
    ASSERT_EQ(progress.size(), 5u);
    // The folders are Letters, 2023, empty and empty/deeper, which with the final text makes 5.
    // The first text can still be caught although the callback is set after StartSearch, because
    // progress arrives only while the loop runs.
    EXPECT_EQ(progress[0], u"..." + Dir.Path16("reports/Letters"));
    EXPECT_EQ(progress.back(), root->Text());
}

TEST_F(ResultTreeTest, NothingFoundLeavesNoFoldersAndZeroTotals) {
    Dir.Write("a/b/c.txt", "x");
    Dir.MakeDir("d");
    for (auto [mode, totals] : {std::pair{ncFiles, "0"}, std::pair{ncMatches, "0\u00b70"},
                                std::pair{ncSubMatches, "0\u00b70"}}) {
        // Each pass adds a further root to the same tree. The pattern has no groups, so
        // ncSubMatches gives the same two zeros as ncMatches: files and matches.
        TTrawlixerNode* root = F.Search(Dir.Path16(), u"zzz", mode);
        EXPECT_EQ(Dump(root, true), std::string("~\u2022") + totals + "\u2022zzz\u2022\u2022 [0]\n");
    }
}

TEST_F(ResultTreeTest, StatsCountTheFilesReadAndTheirBytes) {
    Dir.Write("a.txt", "cat\n");                       // 4 bytes
    Dir.Write("sub/b.txt", std::string(1000, 'x'));      // read, no match
    Dir.Write("sub/c.md", "cat cat");                   // left out by the filter
    Dir.Write(".hidden/d.txt", "cat");                  // never looked at
    Dir.Hide(".hidden");
    TTrawlixerNode* root = F.StartSearch(Dir.Path16(), u"cat", ncMatches, u"\\.txt$");
    // The figures can be asked for while the search still runs, not only at its end.
    EXPECT_TRUE(root->Stats().Known);
    ASSERT_TRUE(F.Finish(root));
    const TSearchStats done = root->Stats();
    EXPECT_FALSE(done.Running);
    // The files are a.txt with 4 bytes and sub/b.txt with 1000: a file counts as read even without
    // a match, and its bytes enter the sum of 1004.
    EXPECT_EQ(done.Files, 2);
    EXPECT_EQ(done.Bytes, 1004);
    EXPECT_GE(done.Elapsed.count(), 0);
    // Ended: the time stands still.
    EXPECT_EQ(root->Stats().Elapsed, done.Elapsed);
    // A refresh counts afresh.
    Dir.Write("a.txt", "cat");
    root->Refresh();
    ASSERT_TRUE(F.Finish(root));
    EXPECT_EQ(root->Stats().Files, 2);
    // a.txt has lost its line feed, so the sum is 3 + 1000. Had the refresh kept the old figures,
    // it would be 2007 bytes in 4 files.
    EXPECT_EQ(root->Stats().Bytes, 1003);
}

TEST_F(ResultTreeTest, FolderWithOneMatchPerFileShowsOnlyItsFileCount) {
    Dir.Write("d/a.txt", "x");
    Dir.Write("d/b.txt", "x");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"x", ncMatches);
    EXPECT_EQ(Dump(root), Seps("~\u20222\u00b72\u2022x\u2022\u2022\n  /d\u20222\n    a.txt\u20221\n    b.txt\u20221\n"));
}

TEST_F(ResultTreeTest, TrailingSeparatorsLoseOne) {
    Dir.Write("f.txt", "x");
    // The given folder and the root path part here: the root path loses the separator, since paths
    // below it are built with one of their own, while the progress text shows the folder as it was
    // given.
    TTrawlixerNode* root = F.StartSearch(Dir.Path16() + kPathSeparator, u"x", ncFiles);
    EXPECT_EQ(root->RootPath(), Dir.Path16());
    EXPECT_EQ(root->ProgressText(), u"..." + Dir.Path16() + kPathSeparator);
    ASSERT_TRUE(F.Finish(root));
    EXPECT_EQ(Dump(root), "~\u20221\u2022x\u2022\u2022\n  f.txt\n");

    TTrawlixerNode* two = F.Search(Dir.Path16() + kPathSeparator + kPathSeparator, u"x", ncFiles);
    EXPECT_EQ(two->RootPath(), Dir.Path16() + kPathSeparator);
    // The job reports paths below "<root>/", so components start after the
    // separator that follows the root path.
    EXPECT_EQ(Dump(two), Seps("~/\u20221\u2022x\u2022\u2022\n  f.txt\n"));
}

// A root whose job has been stopped at once, so notifications can be fed by hand.
TTrawlixerNode* IdleRoot(TSearchFixture& f, const std::u16string& folder, TTrawlixerCountMatches mode) {
    // The order matters: Abort first ends the job, so that none of its own results mix with those
    // fed by hand, and DeleteChildren then removes the "Aborted by user" node that Abort adds. The
    // root stays marked as aborted, which is why dumps of such a root show image 3 even after
    // matches have been fed to it.
    TTrawlixerNode* root = f.StartSearch(folder, u"x", mode);
    root->Abort();
    root->DeleteChildren();
    return root;
}

TEST_F(ResultTreeTest, DriveRootSplitsAfterTheFirstSeparator) {
    struct TCase {
        std::u16string Given, RootPath, Shown;
    };
    // The root path is empty for the system's root, but the texts name the
    // folder searched. On Windows a drive's root keeps its letter, and the
    // root of the current drive is shown with the system's separator.
    const TCase cases[] = {
#ifdef _WIN32
        {u"C:\\", u"C:", u"C:"},
        {u"\\", u"", u"\\"},
#else
        {u"/", u"", u"/"},
#endif
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(S(c.Given));
        TTrawlixerNode* root = F.StartSearch(c.Given, u"x", ncMatches);
        EXPECT_EQ(root->RootPath(), c.RootPath);
        EXPECT_EQ(S(root->Text()), S(c.Shown) + "\u2022...\u2022x\u2022\u2022");
        // The job has really begun on the system's root, so it is stopped before it can walk the
        // whole disk. Stopping also replaces the "..." of the running search by the totals so far,
        // here two zeros.
        root->Abort();
        EXPECT_EQ(S(root->Text()), S(c.Shown) + "\u20220\u00b70\u2022x\u2022\u2022");
        root->DeleteChildren();
        int32_t four[] = {4};
        // With an empty root path this is "/usr". The split must leave the separator at the front
        // of the first name, or the folder would be shown as "usr" and FolderPath would not give
        // back the path that was fed in.
        root->FinderNotify(nmFolderFound, c.RootPath + Seps(u"/usr"), {});
        root->FinderNotify(nmMatchFound, c.RootPath + Seps(u"/usr/x.txt"), four);
        root->FinderNotify(nmMatchFound, c.RootPath + Seps(u"/top.txt"), four);
        EXPECT_EQ(Dump(root), S(root->Text()) + Seps("\n  /usr\u20221\u00b74\n    x.txt\u20224\n  top.txt\u20224\n"));
        auto* usr = dynamic_cast<TTrawlixFolderNode*>(root->GetFirstChild());
        ASSERT_NE(usr, nullptr);
        EXPECT_EQ(usr->FolderPath(), c.RootPath + Seps(u"/usr"));
        root->Delete();
    }
}

TEST_F(ResultTreeTest, SumsPast2To31StayExact) {
    // 220 hard links to one file of 10 MiB of x: each file's count fits 32
    // bits, the sums over them do not.
    for (auto mode : {ncMatches, ncSubMatches}) {
        SCOPED_TRACE(static_cast<int>(mode));
        TTrawlixerNode* root = IdleRoot(F, Seps(u"/r"), mode);
        const int32_t each[] = {10485760, 10485760};
        // The length of the span tells how many counts a file brings: the matches alone, or the
        // matches and one group.
        const std::span<const int32_t> vals(each, mode == ncMatches ? 1 : 2);
        root->FinderNotify(nmFolderFound, Seps(u"/r/d"), {});
        for (int i = 0; i < 220; ++i) root->FinderNotify(nmMatchFound, Seps(u"/r/d/f") + U(std::to_string(i)), vals);
        root->FinderNotify(nmFolderDone, Seps(u"/r/d"), {});
        root->FinderNotify(nmDone, u"", {});
        // 220 * 10485760 = 2306867200, above 2147483647, the largest int32_t. A 32-bit sum
        // anywhere between file, folder and root would show here as a wrong or negative number.
        const std::string sum = mode == ncMatches ? "2306867200" : "2306867200\u00b72306867200";
        EXPECT_EQ(S(root->Text()), Seps("/r") + "\u2022220\u00b7" + sum + "\u2022x\u2022\u2022");
        EXPECT_EQ(S(root->GetFirstChild()->Text()), Seps("/d") + "\u2022220\u00b7" + sum);
        EXPECT_EQ(root->TotalFinds().at(0), 220 * int64_t{10485760});
    }
}

TEST_F(ResultTreeTest, PruningDeletesEmptyChainsAndWaitsForPendingSubFolders) {
    TTrawlixerNode* root = IdleRoot(F, Seps(u"/r"), ncFiles);
    int32_t one[] = {1};
    // The count of 1 is passed with the folder messages too, where it must have no effect: /a and
    // /b still show "..." after theirs.
    auto feed = [&](TTrawlixerNotifyMessage nm, const char* path) { root->FinderNotify(nm, Seps(U(path)), one); };
    feed(nmFolderFound, "/r/a");
    feed(nmFolderFound, "/r/b");
    // This ends the listing of the root's own folder only. a and b have not been listed yet, so
    // they must stay although nothing has been found in them.
    feed(nmFolderDone, "/r");
    EXPECT_EQ(Dump(root, true), S(root->Text()) + Seps(" [3]\n  /a... [1]\n  /b... [1]\n"));
    // a: one match and two pending sub-folders.
    feed(nmFolderFound, "/r/a/x");
    feed(nmFolderFound, "/r/a/y");
    feed(nmMatchFound, "/r/a/f.txt");
    // The listing of a is finished, but its node keeps image 1 while x and y are pending.
    feed(nmFolderDone, "/r/a");
    // b: nothing, with an empty sub-folder: both go at the sub-folder's end.
    feed(nmFolderFound, "/r/b/e");
    feed(nmFolderDone, "/r/b");
    EXPECT_EQ(Dump(root, true), S(root->Text()) +
                                    Seps(" [3]\n  /a\u20221 [1]\n    /x... [1]\n    /y... [1]\n    f.txt [2]\n"
                                    "  /b... [1]\n    /e... [1]\n"));
    // x ends without a match and goes at once; a stays, for it holds a match and still waits for
    // y.
    feed(nmFolderDone, "/r/a/x");
    // The end of e empties b, which was itself already finished, so the removal climbs from e to
    // b. If only the finished folder were looked at, b would stay for good with its "...".
    feed(nmFolderDone, "/r/b/e");
    EXPECT_EQ(Dump(root, true), S(root->Text()) + Seps(" [3]\n  /a\u20221 [1]\n    /y... [1]\n    f.txt [2]\n"));
    // A match deep in the tree counts in every folder above it, so a goes from 1 to 2 though its
    // own listing ended earlier.
    feed(nmMatchFound, "/r/a/y/g.txt");
    feed(nmFolderDone, "/r/a/y");
    // y is finished, and with it a, whose last pending sub-folder it was.
    EXPECT_EQ(Dump(root, true), S(root->Text()) +
                                    Seps(" [3]\n  /a\u20222 [0]\n    /y\u20221 [0]\n      g.txt [2]\n    f.txt [2]\n"));
}

TEST_F(ResultTreeTest, FolderNamesDifferingInCaseGetTwoAdjacentNodesNewestFirst) {
    TTrawlixerNode* root = IdleRoot(F, Seps(u"/r"), ncFiles);
    // abc, ABC and Abc compare as equal, so a new one is placed before its equals and the last one
    // fed stands first. To find the parent of "in" the lookup must go on through the equal names
    // until the spelling fits exactly, past Abc and ABC to abc.
    for (const char* p : {"/r/b", "/r/abc", "/r/c", "/r/ABC", "/r/Abc", "/r/abc/in", "/r/ABC/up"})
        root->FinderNotify(nmFolderFound, Seps(U(p)), {});
    // Paths below an older name still reach its own node, not a new copy.
    EXPECT_EQ(Dump(root), S(root->Text()) +
                              Seps("\n  /Abc...\n  /ABC...\n    /up...\n  /abc...\n    /in...\n  /b...\n  /c...\n"));
}

TEST_F(ResultTreeTest, FolderDoneOfTheOlderOfTwoCaseVariantsFinishesItsOwnNode) {
    TTrawlixerNode* root = IdleRoot(F, Seps(u"/r"), ncFiles);
    int32_t one[] = {1};
    root->FinderNotify(nmFolderFound, Seps(u"/r/abc"), {});
    root->FinderNotify(nmFolderFound, Seps(u"/r/ABC"), {});
    root->FinderNotify(nmFolderDone, Seps(u"/r"), {});
    // ABC was added later and stands in front. A lookup that took the first equal name would put
    // the file there, and the end of abc would then remove the wrong node.
    root->FinderNotify(nmMatchFound, Seps(u"/r/abc/f.txt"), one);
    root->FinderNotify(nmFolderDone, Seps(u"/r/abc"), {});
    root->FinderNotify(nmFolderDone, Seps(u"/r/ABC"), {});
    EXPECT_EQ(Dump(root, true), S(root->Text()) + Seps(" [3]\n  /abc\u20221 [0]\n    f.txt [2]\n"));
}

TEST_F(ResultTreeTest, FileNodesKeepThePlainWalksOrder) {
    // "a.txt•2" sorts after "a.txt.bak•1" would, yet the walk compares the
    // whole existing text with the bare new name: the order is the walk's.
    TTrawlixerNode* root = IdleRoot(F, Seps(u"/r"), ncMatches);
    int32_t two[] = {2}, one[] = {1};
    root->FinderNotify(nmMatchFound, Seps(u"/r/a.txt"), two);
    root->FinderNotify(nmMatchFound, Seps(u"/r/a.txt.bak"), one);
    root->FinderNotify(nmMatchFound, Seps(u"/r/a"), one);
    root->FinderNotify(nmMatchFound, Seps(u"/r/a.txt"), one);
    EXPECT_EQ(Dump(root), S(root->Text()) + Seps("\n  a.txt\u20221\n  a\u20221\n  a.txt.bak\u20221\n  a.txt\u20222\n"));
}

// The Part's linear passes, written plainly, as the reference for the index.
struct TModelNode {
    bool Folder;
    // For files this is the full text shown, counts included, because the walk compares against
    // that text.
    std::u16string Text;  // FolderName for folders
};

// Gives the row before which the folder belongs, at the latest the one after the last folder.
// Among equal names it is the first, so inserting there puts the newest in front.
size_t ModelFolderStop(const std::vector<TModelNode>& kids, const std::u16string& name) {
    size_t i = 0;
    while (i < kids.size() && kids[i].Folder && CompareText(kids[i].Text, name) < 0) ++i;
    return i;
}

// Files come after all folders, so those are skipped first. The result may be the number of nodes,
// which means to append.
size_t ModelFileStop(const std::vector<TModelNode>& kids, const std::u16string& name) {
    size_t i = 0;
    while (i < kids.size() && kids[i].Folder) ++i;
    while (i < kids.size() && CompareText(kids[i].Text, name) < 0) ++i;
    return i;
}

TEST_F(ResultTreeTest, LocateShortcutEqualsTheLinearWalkOnRandomNames) {
    // The fixed seed gives the same names on each run, so a failing row can be reproduced. The
    // stems are chosen to collide: they differ only in case, begin with one another or hold
    // characters beyond ASCII.
    std::mt19937 rng(7);
    const std::vector<std::u16string> stems = {u"a", u"A", u"ab", u"a.txt", u"a.txt.bak", u"b", u"B_", u"_x",
                                               u"b\u00e9", u"z", u"Makefile", u"Makefile.am", u"a b", u"\u4e00"};
    for (auto mode : {ncFiles, ncMatches, ncSubMatches}) {
        TTrawlixerNode* root = IdleRoot(F, Seps(u"/r"), mode);
        std::vector<TModelNode> model;
        for (int i = 0; i < 3000; ++i) {
            std::u16string name = stems[rng() % stems.size()];
            if (rng() % 2) name += stems[rng() % stems.size()];
            if (rng() % 4 == 0) {
                std::u16string folderName = Seps(u"/") + name;
                root->FinderNotify(nmFolderFound, Seps(u"/r/") + name, {});
                size_t stop = ModelFolderStop(model, folderName);
                bool exists = false;
                // A folder reported again with the same spelling keeps its one node, but one that
                // differs in case gets its own. Equal names stand side by side, so the scan can
                // end at the first unequal one. Files have no such check: a name that comes twice
                // makes two rows.
                for (size_t j = stop; j < model.size() && model[j].Folder && CompareText(model[j].Text, folderName) == 0; ++j)
                    exists = exists || model[j].Text == folderName;
                if (!exists) model.insert(model.begin() + static_cast<long>(stop), {true, folderName});
            } else {
                std::vector<int32_t> vals = {static_cast<int32_t>(rng() % 12 + 1)};
                if (mode == ncSubMatches) vals.push_back(static_cast<int32_t>(rng() % 3));
                if (mode == ncFiles) vals = {1};
                root->FinderNotify(nmMatchFound, Seps(u"/r/") + name, vals);
                std::u16string text = name;
                if (mode == ncMatches) text += u"\u2022" + U(std::to_string(vals[0]));
                if (mode == ncSubMatches) text += u"\u2022" + CountList(vals);
                model.insert(model.begin() + static_cast<long>(ModelFileStop(model, name)), {false, text});
            }
        }
        // This has to hold before the loop, which reads the model by row and would otherwise run
        // past its end.
        ASSERT_EQ(root->Count(), static_cast<int>(model.size()));
        size_t i = 0;
        for (TTreeNode* c = root->GetFirstChild(); c; c = c->GetNextSibling(), ++i) {
            auto* f = dynamic_cast<TTrawlixFolderNode*>(c);
            ASSERT_EQ(f != nullptr, model[i].Folder) << i;
            // Folders are compared by name, since their text also carries "..." or counts that the
            // model does not keep.
            ASSERT_EQ(f ? f->FolderName : c->Text(), model[i].Text) << "mode " << mode << " row " << i;
        }
        root->Delete();
    }
}

TEST_F(ResultTreeTest, RejectedExpressionGivesAnErrorNodeAndImageThree) {
    Dir.Write("f.txt", "x");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"(", ncFiles);
    std::string dump = Dump(root, true);
    // Only the root's line is compared; the wording of the error below it is left open and needs
    // only to be non-empty.
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "~\u20220\u2022(\u2022\u2022 [3]");
    ASSERT_EQ(root->Count(), 1);
    TTreeNode* error = root->GetFirstChild();
    EXPECT_EQ(error->ImageIndex(), 4);
    EXPECT_EQ(error->SelectedIndex(), 4);
    EXPECT_FALSE(error->Text().empty());
    // The error is a plain tree node, so code that casts children to the classes for folders and
    // files passes it by.
    EXPECT_EQ(dynamic_cast<TTrawlixTreeNode*>(error), nullptr);
    // The root names the error itself, so a front end need not look for it
    // among the nodes; a refresh that succeeds forgets it.
    EXPECT_EQ(root->Errors(), std::vector<std::u16string>{error->Text()});
    Dir.Write("f.txt", "(");
    // The same root is started again with a valid pattern. The file now holds the parenthesis that
    // it looks for, so one file is found and the old error must be gone.
    root->Start(TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"\\("});
    ASSERT_TRUE(F.Finish(root));
    EXPECT_TRUE(root->Errors().empty());
    EXPECT_EQ(root->TotalFilesFound(), 1);
}

TEST_F(ResultTreeTest, AbortAddsItsNodeOnceAndKeepsTheCountsSoFar) {
    for (int i = 0; i < 30; ++i) Dir.Write("d" + std::to_string(i) + "/f.txt", "x");
    TTrawlixerNode* root = F.StartSearch(Dir.Path16(), u"x", ncMatches);
    std::vector<std::u16string> progress;
    root->SetOnProgress([&](TTrawlixerNode*, const std::u16string& t) { progress.push_back(t); });
    // Stop after the first matching file.
    ASSERT_TRUE(F.Loop.RunUntil([&] { return root->TotalFilesFound() > 0; }, 20s));
    root->Abort();
    EXPECT_FALSE(root->IsFinding());
    const int32_t found = root->TotalFilesFound();
    const std::u16string text = root->Text();
    // Each file holds exactly one match, so the same number stands for files and for matches,
    // however many had arrived by the time of the abort.
    EXPECT_EQ(text, Dir.Path16() + u"\u2022" + U(std::to_string(found)) + u"\u00b7" + U(std::to_string(found)) +
                        u"\u2022x\u2022\u2022");
    EXPECT_EQ(root->ImageIndex(), 3);
    EXPECT_EQ(root->GetLastChild()->Text(), u"Aborted by user");
    EXPECT_EQ(root->Errors().back(), u"Aborted by user");
    EXPECT_EQ(root->GetLastChild()->ImageIndex(), 4);
    EXPECT_EQ(progress.back(), text);
    int children = root->Count();
    root->Abort();  // a second abort does nothing
    F.Loop.RunUntil([] { return false; }, 200ms);  // nothing more arrives from the old job
    EXPECT_EQ(root->Count(), children);
    EXPECT_EQ(root->Text(), text);
    EXPECT_EQ(root->TotalFilesFound(), found);
}

TEST_F(ResultTreeTest, RefreshOfAnAbortedOrRunningRootStartsAfresh) {
    for (int i = 0; i < 20; ++i) Dir.Write("d" + std::to_string(i) + "/f.txt", "x");
    TTrawlixerNode* root = F.StartSearch(Dir.Path16(), u"x", ncMatches);
    root->Abort();
    root->Refresh();
    EXPECT_EQ(root->Count(), 0);
    EXPECT_EQ(root->ImageIndex(), 1);
    EXPECT_EQ(root->Text(), Dir.Path16() + u"\u2022...\u2022x\u2022\u2022");
    EXPECT_TRUE(root->IsFinding());
    // Waiting for more than two files makes sure that the old run has left results. If any of them
    // survived the refresh, the total below would exceed 20.
    ASSERT_TRUE(F.Loop.RunUntil([&] { return root->TotalFilesFound() > 2; }, 20s));
    root->Refresh();  // running: the old job's results and notifications are gone
    ASSERT_TRUE(F.Finish(root));
    EXPECT_EQ(root->TotalFilesFound(), 20);
    EXPECT_EQ(root->ImageIndex(), 0);
    TTrawlixerNode* fresh = F.Search(Dir.Path16(), u"x", ncMatches);
    EXPECT_EQ(Dump(root, true), Dump(fresh, true));
}

TEST_F(ResultTreeTest, DestroyingARunningRootStopsItsJob) {
    for (int i = 0; i < 50; ++i) Dir.Write("d" + std::to_string(i) + "/f.txt", "x");
    TTrawlixerNode* root = F.StartSearch(Dir.Path16(), u"x", ncMatches);
    ASSERT_TRUE(F.Loop.RunUntil([&] { return root->Count() > 0; }, 20s));
    root->Delete();
    // The job may outlast its root for a moment, so the test waits up to about 500 * 5 ms and
    // keeps handling pending notifications meanwhile; these must not touch the deleted root. From
    // here on root may no longer be used, hence the count of running jobs is asked of the class.
    for (int i = 0; i < 500 && TTrawlixer::RunningJobs() > 0; ++i) {
        F.Loop.ProcessPending();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(TTrawlixer::RunningJobs(), 0);
    EXPECT_EQ(F.Nodes.Count(), 0);
}

TEST_F(ResultTreeTest, AllFilePathsInTreeOrderEachWithCrLf) {
    Dir.Write("b/z.txt", "x");
    Dir.Write("a.txt", "x");
    TTrawlixerNode* first = F.Search(Dir.Path16(), u"x", ncFiles);
    TTrawlixerNode* none = F.Search(Dir.Path16(), u"nothing", ncFiles);
    TTrawlixerNode* last = F.Search(Dir.Path16("b"), u"x", ncFiles);
    // The folder b comes before a.txt although its name sorts later. The last path ends with a
    // line break as well, and a root without files gives an empty text.
    EXPECT_EQ(first->AllFilePaths(), Dir.Path16("b/z.txt") + u"\r\n" + Dir.Path16("a.txt") + u"\r\n");
    EXPECT_EQ(none->AllFilePaths(), u"");
    EXPECT_EQ(last->AllFilePaths(), Dir.Path16("b/z.txt") + u"\r\n");
}

TEST_F(ResultTreeTest, ProgressTextsByClass) {
    Dir.Write("a/b/f.txt", "x");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"x", ncFiles);
    auto* a = dynamic_cast<TTrawlixFolderNode*>(root->GetFirstChild());
    ASSERT_NE(a, nullptr);
    auto* b = dynamic_cast<TTrawlixFolderNode*>(a->GetFirstChild());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FolderName, Seps(u"/b"));
    EXPECT_EQ(b->ProgressText(), Dir.Path16("a/b"));
    auto* file = F.FindFile(root, u"f.txt");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ProgressText(), Dir.Path16("a/b/f.txt"));
    // The search alone loads no matching lines. Until they are loaded the count is -1, which keeps
    // "not known" apart from zero.
    EXPECT_EQ(file->Lines(), -1);
    EXPECT_FALSE(file->MatchingLinesLoaded());
}

TEST_F(ResultTreeTest, PriorityFolderGoesToTheRunningJobOfItsOwnRootOnly) {
    TTrawlixerNode* one = IdleRoot(F, Dir.Path16(), ncFiles);
    one->FinderNotify(nmFolderFound, Dir.Path16("a"), {});
    one->FinderNotify(nmFolderFound, Dir.Path16("a/B"), {});
    auto* b = dynamic_cast<TTrawlixFolderNode*>(one->GetFirstChild()->GetFirstChild());
    ASSERT_NE(b, nullptr);
    b->SetPrioFolder();  // idle: nothing happens, nothing breaks

    // A running root: a folder node of its own names the job's next folder.
    for (int i = 0; i < 40; ++i) Dir.Write("w" + std::to_string(i) + "/deep/f.txt", "x");
    TTrawlixerNode* other = F.StartSearch(Dir.Path16(), u"nothing", ncFiles);
    TTrawlixerNode* running = F.StartSearch(Dir.Path16(), u"x", ncFiles);
    TTrawlixFolderNode* folder = nullptr;
    ASSERT_TRUE(F.Loop.RunUntil([&] {
        // The root may have no child yet; dynamic_cast then gives null and the loop goes on.
        folder = dynamic_cast<TTrawlixFolderNode*>(running->GetFirstChild());
        return folder != nullptr;
    }, 20s));
    ASSERT_TRUE(running->IsFinding());
    folder->SetPrioFolder();
    EXPECT_EQ(running->Trawlixer()->PrioFolder(), folder->FolderName);
    if (other->IsFinding()) {
        // The first search may already have ended, so its job is looked at only while it runs. Its
        // priority must be untouched by a folder of the other root.
        EXPECT_EQ(other->Trawlixer()->PrioFolder(), u"");
    }
    ASSERT_TRUE(F.Finish(running));
    ASSERT_TRUE(F.Finish(other));
    // The priority changes only the order of the search: no folder is lost or searched twice by
    // being moved forward.
    EXPECT_EQ(running->TotalFilesFound(), 40);
}

TEST_F(ResultTreeTest, TwoRootsSearchingAtOnce) {
    TempDir other;
    for (int i = 0; i < 10; ++i) Dir.Write("x" + std::to_string(i) + "/f.txt", "needle");
    for (int i = 0; i < 7; ++i) other.Write("y" + std::to_string(i) + "/g.txt", "needle needle");
    TTrawlixerNode* a = F.StartSearch(Dir.Path16(), u"needle", ncMatches);
    TTrawlixerNode* b = F.StartSearch(other.Path16(), u"needle", ncMatches);
    ASSERT_TRUE(F.Finish(a));
    ASSERT_TRUE(F.Finish(b));
    // The roots share one loop but not their counts: 10 files with one match each here, and 7
    // files with two each, so 14 matches, in the other.
    EXPECT_EQ(S(a->Text()), S(Dir.Path16()) + "\u202210\u00b710\u2022needle\u2022\u2022");
    EXPECT_EQ(S(b->Text()), S(other.Path16()) + "\u20227\u00b714\u2022needle\u2022\u2022");
    EXPECT_EQ(a->Count(), 10);
    EXPECT_EQ(b->Count(), 7);
}

}  // namespace

TEST_F(ResultTreeTest, AFolderThatCannotBeListedEndsAsAnError) {
    Dir.Write("file.txt", "x");
    struct Case {
        std::string Folder;
        // The system's own words, any of these (Windows' listing names a
        // file in the folder's place as an invalid folder or name).
        std::vector<std::u16string> Reasons;
    };
    const Case cases[] = {
#ifdef _WIN32
        {"missing", {SystemErrorText(ERROR_PATH_NOT_FOUND)}},
        {"file.txt", {SystemErrorText(ERROR_DIRECTORY), SystemErrorText(ERROR_INVALID_NAME)}},
#else
        {"missing", {u"No such file or directory"}},
        {"file.txt", {u"Not a directory"}},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Folder);
        TTrawlixerNode* root = F.Search(Dir.Path16(c.Folder), u"x", ncMatches);
        const std::string head = Seps("~/") + c.Folder + "\u20220\u00b70\u2022x\u2022\u2022 [3]\n";
        const std::string dump = F.Dump(root, Dir.Path16(), true);
        bool named = false;
        for (const std::u16string& reason : c.Reasons)
            named = named ||
                    dump == head + "  Cannot search \"" + Seps("~/") + c.Folder + "\": " + S(reason) + " [4]\n";
        EXPECT_TRUE(named) << dump;
        // A root that cannot be listed is reported by its error node and image 3, and is not
        // repeated among the entries passed over.
        EXPECT_TRUE(root->Unsearched().empty());
    }
}

#ifndef _WIN32  // a FIFO and links that lead nowhere: Wine makes no links, Windows has no FIFOs in folders
TEST_F(ResultTreeTest, EntriesThatCouldNotBeSearchedStayWithTheRootUntilRefresh) {
    Dir.Write("sub/a.txt", "x");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // search that opened it like a file would hang.
    ASSERT_EQ(mkfifo((Dir / "sub/pipe").c_str(), 0600), 0);
    Dir.Symlink("nowhere", "broken");
    // The target is taken from the link's own folder, so both links lead to the same missing path
    // below Dir.
    Dir.Symlink("../nowhere", "sub/broken");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"x", ncFiles);
    auto listed = [&] {
        std::vector<std::string> lines;
        for (const TSkippedEntry& e : root->Unsearched()) lines.push_back(S(e.Path) + ": " + S(e.Reason));
        // The order in which the entries were met depends on the directory listing, so they are
        // sorted before the comparison.
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::string d = S(Dir.Path16());
    // A FIFO is passed over quietly, as grep tools do.
    const std::vector<std::string> expected = {d + "/broken: No such file or directory",
                                               d + "/sub/broken: No such file or directory"};
    EXPECT_EQ(listed(), expected);
    // The search found what it could; it did not fail.
    EXPECT_EQ(root->ImageIndex(), niDone);
    // unlink removes the link itself and does not follow it, so it works though the target is
    // missing.
    ASSERT_EQ(::unlink((Dir / "broken").c_str()), 0);
    ASSERT_EQ(::unlink((Dir / "sub/broken").c_str()), 0);
    root->Refresh();
    // The list is emptied when the refresh starts, before the new search has found anything; the
    // check after Finish then shows that nothing was added again.
    EXPECT_TRUE(root->Unsearched().empty());
    ASSERT_TRUE(F.Finish(root));
    EXPECT_TRUE(listed().empty());
}
#endif
