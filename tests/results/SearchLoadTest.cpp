// Many searches on one tree at once, with the tree commands (replace among
// them) fired while their notifications flow and a second thread changing
// the folder underneath; then the tree destroyed with searches still
// running, as when the window closes. Runs under ThreadSanitizer and AddressSanitizer: what it checks
// beyond its own expectations is that nothing crashes, races or leaks.
// Test thread (the UI thread) and one writer thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/base/Exception.h"
#include "results/TrawlixNodes.h"
#include "support/SearchFixture.h"
#include "support/StoppableThread.h"
#include "support/TempDir.h"

namespace trawlix::test {
namespace {

// Folders three deep, each with a few files, most of which match.
void MakeTree(const TempDir& dir) {
    for (int a = 0; a < 6; ++a) {
        for (int b = 0; b < 5; ++b) {
            const std::string folder = "d" + std::to_string(a) + "/e" + std::to_string(b);
            for (int f = 0; f < 6; ++f) {
                const std::string body = f % 3 == 2 ? "nothing here\n" : "one match\nand match again, match\n";
                dir.Write(folder + "/f" + std::to_string(f) + ".txt", body);
            }
        }
    }
}

// Creates, rewrites, renames and deletes files and folders below the tree
// until stopped.
void Churn(const std::string& root, const std::atomic<bool>& stop) {
    std::mt19937 rng(7);
    std::error_code ignored;
    for (int i = 0; !stop.load(); ++i) {
        const std::string folder = root + "/d" + std::to_string(rng() % 6) + "/e" + std::to_string(rng() % 5);
        const std::string name = folder + "/churn" + std::to_string(rng() % 8) + ".txt";
        switch (rng() % 5) {
            case 0: {
                std::filesystem::create_directories(folder, ignored);
                FILE* f = std::fopen(name.c_str(), "w");
                if (f) {
                    std::fputs(i % 2 ? "match\n" : "none\n", f);
                    std::fclose(f);
                }
                break;
            }
            case 1: std::filesystem::rename(name, name + ".moved", ignored); break;
            case 2: std::filesystem::remove(name + ".moved", ignored); break;
            case 3: std::filesystem::remove_all(folder + "/new", ignored); break;
            case 4: std::filesystem::create_directories(folder + "/new/deeper", ignored); break;
        }
        std::this_thread::yield();
    }
}

std::vector<TTrawlixerNode*> Roots(TTreeNodes& nodes) {
    std::vector<TTrawlixerNode*> roots;
    for (TTreeNode* n = nodes.GetFirstNode(); n; n = n->GetNextSibling())
        roots.push_back(static_cast<TTrawlixerNode*>(n));
    return roots;
}

template <class T>
std::vector<T*> NodesOf(TTreeNode* root) {
    std::vector<T*> found;
    TTreeNode* stop = root->GetNextSibling();
    for (TTreeNode* n = root->GetFirstChild(); n && n != stop; n = n->GetNext())
        if (auto* t = dynamic_cast<T*>(n)) found.push_back(t);
    return found;
}

TEST(SearchLoadTest, TwentySearchesWithCommandsWhileNotificationsFlow) {
    TempDir dir;
    MakeTree(dir);
    TStoppableThread writer([root = dir.Path()](const std::atomic<bool>& stop) { Churn(root, stop); });
    int replaces = 0;

    {
        TSearchFixture f;
        const TTrawlixerCountMatches modes[] = {ncFiles, ncMatches, ncSubMatches};
        auto start = [&](int i) { f.StartSearch(dir.Path16(), i % 4 == 0 ? u"(match)|(one)" : u"match", modes[i % 3]); };
        for (int i = 0; i < 20; ++i) start(i);

        // Aborted roots and their subtree as it stood: nothing may arrive
        // for them afterwards.
        std::map<TTrawlixerNode*, std::string> aborted;
        std::mt19937 rng(12345);
        for (int step = 0; step < 4000; ++step) {
            f.Loop.ProcessOne(std::chrono::milliseconds(1));
            std::vector<TTrawlixerNode*> roots = Roots(f.Nodes);
            if (roots.empty()) {
                for (int i = 0; i < 20; ++i) start(i);
                continue;
            }
            TTrawlixerNode* root = roots[rng() % roots.size()];
            switch (rng() % 40) {
                case 0:  // Refresh
                    aborted.erase(root);
                    root->Refresh();
                    break;
                case 1:  // Abort
                    if (root->IsFinding()) {
                        root->Abort();
                        aborted[root] = f.Dump(root);
                    }
                    break;
                case 2:  // Remove
                    aborted.erase(root);
                    root->Delete();
                    break;
                case 3:  // Remove all, now and then
                    if (rng() % 8 == 0) {
                        aborted.clear();
                        f.Nodes.Clear();
                    }
                    break;
                case 4: case 5: case 6: {  // select a folder: it is listed next
                    auto folders = NodesOf<TTrawlixFolderNode>(root);
                    if (!folders.empty()) folders[rng() % folders.size()]->SetPrioFolder();
                    break;
                }
                case 7: case 8: {  // expand and open nodes the search is still changing
                    auto files = NodesOf<TTrawlixMatchNode>(root);
                    if (!files.empty()) files[rng() % files.size()]->DoDblClick();
                    auto folders = NodesOf<TTrawlixFolderNode>(root);
                    if (!folders.empty()) folders[rng() % folders.size()]->Expand(true);
                    break;
                }
                case 9:  // replace in a search that has ended, while files change
                    if (!root->IsFinding() && rng() % 4 == 0) {
                        std::vector<TUntouchedFile> untouched;
                        ++replaces;
                        try {
                            root->ReplaceAll(u"$&", &untouched);
                        } catch (const Exception& e) {
                            // A folder removed under a file being written
                            // ends the replace with a message; nothing else may.
                            EXPECT_NE(e.Message().find(u"Cannot create file"), std::u16string::npos) << U8(e.Message());
                        }
                    }
                    break;
                default: break;
            }
            // Opening a file of an aborted search is the user's own change.
            if (auto it = aborted.find(root); it != aborted.end()) it->second = f.Dump(root);
            f.Loop.ProcessPending();
            for (auto& [r, dump] : aborted) {
                ASSERT_FALSE(r->IsFinding());
                ASSERT_EQ(f.Dump(r), dump) << "a notification reached an aborted search";
            }
        }
        // Everything still running is cut off by destroying the tree.
    }
    EXPECT_EQ(TTrawlixer::RunningJobs(), 0);
    EXPECT_GT(replaces, 0);
    writer.Stop();
    // Every replace has ended: none left a temporary file or a copy behind.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".trawlix-"), std::string::npos) << entry.path();
}

TEST(SearchLoadTest, PriorityFolderChangedAtEveryNotificationChangesOnlyTheOrder) {
    // Folders are named next as fast as notifications come, folders that are
    // queued, listed, pruned or not found yet alike: the search ends with
    // the tree that a search left alone builds.
    TempDir dir;
    MakeTree(dir);
    for (int a = 0; a < 6; ++a) dir.Write("d" + std::to_string(a) + "/quiet/none.txt", "nothing\n");
    TSearchFixture f;
    const std::string alone = f.Dump(f.Search(dir.Path16(), u"match", ncMatches), dir.Path16());

    for (int round = 0; round < 3; ++round) {
        TTrawlixerNode* root = f.StartSearch(dir.Path16(), u"match", ncMatches);
        std::mt19937 rng(round);
        int named = 0;
        while (root->IsFinding()) {
            f.Loop.ProcessOne(std::chrono::milliseconds(5));
            auto folders = NodesOf<TTrawlixFolderNode>(root);
            for (int i = 0; i < 4 && !folders.empty(); ++i, ++named)
                folders[rng() % folders.size()]->SetPrioFolder();
        }
        EXPECT_GT(named, 0);
        EXPECT_EQ(f.Dump(root, dir.Path16()), alone);
        root->Delete();
    }
}

}  // namespace
}  // namespace trawlix::test
