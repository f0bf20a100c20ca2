// The preview of a replacement over real searches: the counts of matches
// and files that change, the changed lines before and after, the limit on
// lines, and a stop part-way, made at a chosen moment through the callback
// that the worker calls after each file.
#include <gtest/gtest.h>

#include <clocale>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "results/ReplacePreview.h"
#include "results/TrawlixNodes.h"
#include "support/SearchFixture.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

class ReplacePreviewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }

    // Runs the preview to its end and gives its last snapshot.
    TPreviewSnapshot Preview(TTrawlixerNode* root, const std::u16string& with, size_t maxLines = 100) {
        std::mutex m;
        std::condition_variable cv;
        bool finished = false;
        TReplacePreview* preview = nullptr;
        TReplacePreview p(TReplacePreview::FilesOf(*root), root->Search(), with, maxLines, [&] {
            std::lock_guard lock(m);
            finished = preview && preview->Finished();
            cv.notify_all();
        });
        {
            std::unique_lock lock(m);
            preview = &p;
            cv.wait(lock, [&] { return finished || p.Finished(); });
        }
        return p.Snapshot();
    }

    static std::string Lines(const TPreviewSnapshot& s, const std::string& root) {
        std::string text;
        for (const TPreviewLine& l : s.Lines) {
            std::string path = U8(l.Path);
            if (path.compare(0, root.size(), root) == 0) path = "~" + path.substr(root.size());
            text += path + ":" + std::to_string(l.Line) + " - " + U8(l.Before) + " + " + U8(l.After) + "\n";
        }
        return text;
    }

    TempDir Dir;
    TSearchFixture F;
};

TEST_F(ReplacePreviewTest, CountsWhatChangesAndShowsTheLines) {
    Dir.Write("a.txt", "one cat\r\ntwo cat, cat\nno\nlast cat");
    Dir.Write("sub/b.txt", "dog dog cat\n");
    Dir.Write("sub/c.txt", "concatenate\n");
    Dir.Write("none.txt", "dog\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    const TPreviewSnapshot s = Preview(root, u"dog");
    EXPECT_TRUE(s.Done);
    EXPECT_EQ(s.Matches, 6);
    EXPECT_EQ(s.Files, 3);
    EXPECT_EQ(s.FilesRead, 3);
    EXPECT_EQ(s.FilesTotal, 3);
    EXPECT_EQ(s.FilesFailed, 0);
    // In tree order, folders first; a line ends before its CR LF.
    EXPECT_EQ(Lines(s, Dir.Path()), Seps("~/sub/b.txt:1 - dog dog cat + dog dog dog\n"
                                         "~/sub/c.txt:1 - concatenate + condogenate\n"
                                         "~/a.txt:1 - one cat + one dog\n"
                                         "~/a.txt:2 - two cat, cat + two dog, dog\n"
                                         "~/a.txt:4 - last cat + last dog\n"));
}

TEST_F(ReplacePreviewTest, MatchesReplacedByThemselvesChangeNothing) {
    Dir.Write("a.txt", "cat Cat\n");
    Dir.Write("b.txt", "cat\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat", ncMatches, u"", u"", true);
    // $& is the match itself: nothing changes. "cat" changes only "Cat".
    TPreviewSnapshot s = Preview(root, u"$&");
    EXPECT_EQ(s.Matches, 0);
    EXPECT_EQ(s.Files, 0);
    EXPECT_EQ(s.FilesRead, 2);
    EXPECT_EQ(Lines(s, Dir.Path()), "");
    s = Preview(root, u"cat");
    EXPECT_EQ(s.Matches, 1);
    EXPECT_EQ(s.Files, 1);
    EXPECT_EQ(Lines(s, Dir.Path()), Seps("~/a.txt:1 - cat Cat + cat cat\n"));
}

TEST_F(ReplacePreviewTest, AMatchOverLinesShowsThemAllAndTheLimitHolds) {
    Dir.Write("a.txt", "x\nbegin\nmiddle\nend here\nbegin\nend\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"begin\\nmiddle\\nend|begin\\nend");
    TPreviewSnapshot s = Preview(root, u"B");
    EXPECT_EQ(s.Matches, 2);
    EXPECT_EQ(Lines(s, Dir.Path()),
              Seps("~/a.txt:2 - begin\nmiddle\nend here + B here\n~/a.txt:5 - begin\nend + B\n"));
    s = Preview(root, u"B", 1);
    EXPECT_EQ(s.Matches, 2);
    EXPECT_EQ(Lines(s, Dir.Path()), Seps("~/a.txt:2 - begin\nmiddle\nend here + B here\n"));
}

TEST_F(ReplacePreviewTest, StopReadsNoFurtherFile) {
    for (char c = 'a'; c <= 'e'; ++c) Dir.Write(std::string(1, c) + ".txt", "cat\n");
    TTrawlixerNode* root = F.Search(Dir.Path16(), u"cat");
    std::mutex m;
    std::condition_variable cv;
    TReplacePreview* preview = nullptr;
    int told = 0;
    TReplacePreview p(TReplacePreview::FilesOf(*root), root->Search(), u"dog", 100, [&] {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return preview != nullptr; });
        // After the first file, as if the dialog closed then.
        if (++told == 1) preview->Stop();
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        preview = &p;
        cv.notify_all();
        cv.wait(lock, [&] { return told > 0 && p.Finished(); });
    }
    // The last word comes after Finished; the destructor waits for it.
    const TPreviewSnapshot s = p.Snapshot();
    EXPECT_FALSE(s.Done);
    EXPECT_EQ(s.FilesRead, 1);
    EXPECT_EQ(s.FilesTotal, 5);
    EXPECT_EQ(s.Matches, 1);
    for (char c = 'a'; c <= 'e'; ++c) EXPECT_EQ(ReadBytes(Dir / (std::string(1, c) + ".txt")), "cat\n");
}

}  // namespace
