// How the root turns notifications into nodes without walking from the top
// for each one: the walk that begins at the folder of the last notification
// against the walk from the root, and a root that keeps no file nodes
// against one that does.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "results/TrawlixNodes.h"
#include "support/SearchFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

TTrawlixerNode* IdleRoot(TSearchFixture& f, TTrawlixerCountMatches mode, bool fileNodes = true) {
    TTrawlixerNode* root = f.StartSearch(u"/r", u"x", mode);
    root->Abort();
    root->DeleteChildren();
    root->Settings.FileNodes = fileNodes;
    return root;
}

struct TNote {
    TTrawlixerNotifyMessage Nm;
    std::u16string Path;
    std::vector<int32_t> Vals;
};

// Notifications as a walk sends them, in runs below one folder, with names
// that share beginnings ("ab", "abc", "ab.c"), differ only in case, and come
// back after their folder was pruned; now and then an error node and a
// notification for a folder never found.
std::vector<TNote> RandomNotes(unsigned seed, size_t counts) {
    std::mt19937 rng(seed);
    const char* names[] = {"a", "ab", "abc", "ABC", "Ab", "ab.c", "b", "a\xc3\xa9"};
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    std::vector<std::string> folders{""};
    std::vector<TNote> notes;
    for (int run = 0; run < 300; ++run) {
        const std::string folder = folders[pick(folders.size())];
        const int length = 1 + static_cast<int>(pick(8));
        for (int i = 0; i < length; ++i) {
            const std::string path = folder + "/" + names[pick(std::size(names))];
            std::vector<int32_t> vals;
            for (size_t v = 0; v < counts; ++v) vals.push_back(static_cast<int32_t>(1 + pick(5)));
            switch (pick(6)) {
                case 0:
                case 1:
                    notes.push_back({nmFolderFound, U("/r" + path), {}});
                    if (path.size() < 16) folders.push_back(path);
                    break;
                case 2:
                case 3:
                case 4: notes.push_back({nmMatchFound, U("/r" + path), vals}); break;
                default: notes.push_back({nmFolderDone, U("/r" + path), {}}); break;
            }
        }
        if (pick(4) == 0) notes.push_back({nmFolderDone, U("/r" + folder), {}});
        if (pick(40) == 0) notes.push_back({nmError, u"an error", {}});
    }
    return notes;
}

TEST(TreeWalkTest, WalkFromTheLastFolderBuildsTheTreeOfTheWalkFromTheRoot) {
    for (auto mode : {ncFiles, ncMatches, ncSubMatches}) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", seed " << seed);
            TSearchFixture shortcut, plain;
            TTrawlixerNode* a = IdleRoot(shortcut, mode);
            TTrawlixerNode* b = IdleRoot(plain, mode);
            const std::vector<TNote> notes = RandomNotes(seed, mode == ncSubMatches ? 2 : 1);
            for (size_t i = 0; i < notes.size(); ++i) {
                const TNote& n = notes[i];
                a->FinderNotify(n.Nm, n.Path, n.Vals);
                // A node deleted elsewhere in the tree makes the root forget
                // where its last walk ended: each walk starts at the root.
                plain.Nodes.Add(nullptr, u"")->Delete();
                b->FinderNotify(n.Nm, n.Path, n.Vals);
                if (i % 16 == 0 || i + 1 == notes.size()) {
                    ASSERT_EQ(shortcut.Dump(a), plain.Dump(b)) << "after " << i << ": " << Utf16ToUtf8(n.Path);
                }
            }
        }
    }
}

TEST(TreeWalkTest, AFolderPrunedAndFoundAgainGetsANewNode) {
    TSearchFixture f;
    TTrawlixerNode* root = IdleRoot(f, ncMatches);
    const int32_t two[] = {2};
    root->FinderNotify(nmFolderFound, u"/r/d", {});
    root->FinderNotify(nmFolderFound, u"/r/d/e", {});
    root->FinderNotify(nmFolderDone, u"/r/d", {});
    root->FinderNotify(nmFolderDone, u"/r/d/e", {});  // prunes e, and d with it
    const std::string top = f.Dump(root);
    EXPECT_EQ(top.find('\n'), top.size() - 1) << top;
    root->FinderNotify(nmMatchFound, u"/r/d/e/f.txt", two);
    root->FinderNotify(nmMatchFound, u"/r/d/ef.txt", two);
    // Folders made for a file's path have no image of their own.
    EXPECT_EQ(f.Dump(root), top + "  /d\u20222\u00b74 [-1]\n    /e\u20221\u00b72 [-1]\n      f.txt\u20222 [2]\n"
                                  "    ef.txt\u20222 [2]\n");
}

TEST(TreeWalkTest, WithoutFileNodesTheMatchesAndTotalsAreThoseOfTheTree) {
    for (auto mode : {ncFiles, ncMatches, ncSubMatches}) {
        SCOPED_TRACE(mode);
        TSearchFixture withTree, without;
        TTrawlixerNode* a = IdleRoot(withTree, mode);
        TTrawlixerNode* b = IdleRoot(without, mode, false);
        std::vector<std::u16string> seenA, seenB;
        a->OnMatchFound = [&](const std::u16string& path, std::span<const int32_t> vals) {
            seenA.push_back(path + u":" + CountList(vals));
        };
        b->OnMatchFound = [&](const std::u16string& path, std::span<const int32_t> vals) {
            seenB.push_back(path + u":" + CountList(vals));
        };
        for (const TNote& n : RandomNotes(7, mode == ncSubMatches ? 2 : 1)) {
            a->FinderNotify(n.Nm, n.Path, n.Vals);
            b->FinderNotify(n.Nm, n.Path, n.Vals);
        }
        a->FinderNotify(nmDone, u"", {});
        b->FinderNotify(nmDone, u"", {});
        EXPECT_FALSE(seenA.empty());
        EXPECT_EQ(seenB, seenA);
        EXPECT_EQ(b->TotalFilesFound(), a->TotalFilesFound());
        EXPECT_EQ(b->TotalFinds(), a->TotalFinds());
        EXPECT_EQ(b->Errors(), a->Errors());
        EXPECT_EQ(b->Text(), a->Text());
        // Only the error nodes stand below it.
        size_t errors = 0;
        for (const TNote& n : RandomNotes(7, mode == ncSubMatches ? 2 : 1)) errors += n.Nm == nmError;
        EXPECT_GT(errors, 0u);
        EXPECT_EQ(b->Count(), static_cast<int>(errors));
        for (TTreeNode* c = b->GetFirstChild(); c; c = c->GetNextSibling()) EXPECT_EQ(c->Text(), u"an error");
    }
}

}  // namespace
