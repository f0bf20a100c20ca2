// The order of a parallel replace's steps on disk, seen through its flushes:
// a flush object stands in for the disk and writes down, at each flush, what
// it would make durable. Test thread; the flushes come from the run's
// flusher thread.
#include "results/ReplaceRun.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/Exception.h"
#include "engine/files/FoundFile.h"
#include "engine/platform/FileHandle.h"
#include "engine/search/CompiledSearch.h"
#include "results/UndoJournal.h"
#include "support/TempDir.h"

namespace trawlix {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::U8;

// Each regular file below folder with its bytes, by path relative to folder.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file() || it->is_symlink()) continue;
        try {
            files[it->path().string().substr(folder.size() + 1)] = ReadBytes(it->path().string());
        } catch (const std::exception&) {
            // Removed between the listing and the read: not there.
        }
    }
    return files;
}

// Leaves every flush to its caller; each flush it is asked for writes down
// what the folders watched hold at that moment, which is what such a flush
// makes durable. A flush may be made to fail.
class TDiskModel final : public IFileFlush {
public:
    explicit TDiskModel(std::vector<std::string> watched) : FWatched(std::move(watched)) {}

    int FlushFile(int) override {
        std::lock_guard lock(FMutex);
        ++FFileFlushes;
        return 0;
    }
    int FlushFolder(int) override {
        std::lock_guard lock(FMutex);
        std::map<std::string, std::string> all;
        for (size_t i = 0; i < FWatched.size(); ++i)
            for (auto& [path, bytes] : FilesBelow(FWatched[i])) all[std::to_string(i) + ":" + path] = bytes;
        FDurable.push_back(std::move(all));
        return FDurable.size() == FFailAt ? EIO : 0;
    }
    bool LeavesFlushToCaller(int) override { return true; }

    size_t FFailAt = 0;  // the flush, counted from 1, that fails; 0: none
    int FFileFlushes = 0;
    // What each flush made durable, in order: "watched folder:relative path" to bytes.
    std::vector<std::map<std::string, std::string>> FDurable;

private:
    std::mutex FMutex;
    const std::vector<std::string> FWatched;
};

TReplaceItem ItemFor(const TempDir& dir, const std::string& folder, const std::string& name) {
    TReplaceItem item;
    item.Path = dir.Path16(folder + "/" + name);
    item.Folder = folder;
    item.Name = name;
    struct stat st {};
    EXPECT_EQ(::stat((dir / folder).c_str(), &st), 0);
    const TFd fd(::open((dir / (folder + "/" + name)).c_str(), O_RDONLY | O_CLOEXEC));
    item.Found = FoundFileOf(fd.Get(), st.st_dev, st.st_ino, true);
    EXPECT_EQ(::fstat(fd.Get(), &st), 0);
    item.Size = st.st_size;
    return item;
}

class ReplaceRunTest : public ::testing::Test {
protected:
    static constexpr int kFiles = 60;

    static std::string Folder(int i) { return "d" + std::to_string(i % 4); }
    static std::string Name(int i) { return "f" + std::to_string(i) + ".txt"; }
    static std::string Old(int i) { return "old " + std::to_string(i) + "\n"; }
    static std::string New(int i) { return "new " + std::to_string(i) + "\n"; }

    void SetUp() override {
        for (int i = 0; i < kFiles; ++i) Dir.Write(Folder(i) + "/" + Name(i), Old(i));
        for (int i = 0; i < kFiles; ++i) Items.push_back(ItemFor(Dir, Folder(i), Name(i)));
        Root.Reset(OpenRootFolder(Dir.Path16()));
        ASSERT_GE(Root.Get(), 0);
    }

    std::vector<TReplaceSlot> Run(IFileFlush& flush, TUndoJournal* journal = nullptr) {
        const TReplaceExpression expression{
            .Search = TCompiledSearch::Compile(
                TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"old", .CountMatches = ncMatches}),
            .ReplaceWith = u"new"};
        return RunReplace(Items, Root.Get(), expression, 8, nullptr, journal, &flush);
    }

    // The first flush after which file i's path holds its new content, or -1.
    static int PlacedAt(const TDiskModel& disk, int i) {
        const std::string key = "0:" + Folder(i) + "/" + Name(i);
        for (size_t k = 0; k < disk.FDurable.size(); ++k) {
            const auto it = disk.FDurable[k].find(key);
            if (it != disk.FDurable[k].end() && it->second == New(i)) return static_cast<int>(k);
        }
        return -1;
    }

    // Whether a flush before the one at index before made durable a file
    // beside file i's path, other than it, holding bytes (in watched folder 0,
    // its own folder, the whole file; in 1, the journal, anywhere in a file:
    // the originals stand one after the other there, and as each begins
    // with "old " and ends with its only line feed, one is found only where
    // it was written).
    static bool DurableBefore(const TDiskModel& disk, int i, int before, const std::string& bytes, int watched) {
        const std::string own = "0:" + Folder(i) + "/" + Name(i);
        const std::string prefix = watched == 0 ? "0:" + Folder(i) + "/" : "1:";
        for (int k = 0; k < before; ++k)
            for (const auto& [path, held] : disk.FDurable[static_cast<size_t>(k)])
                if (path != own && path.rfind(prefix, 0) == 0 &&
                    (watched == 0 ? held == bytes : held.find(bytes) != std::string::npos))
                    return true;
        return false;
    }

    TempDir Dir;
    std::vector<TReplaceItem> Items;
    TFd Root;
};

// Each file's new content is durable beside it before it takes the file's
// place, and its place is durable before it counts as written; no worker
// flushes on its own what the flusher can flush for many.
TEST_F(ReplaceRunTest, EachFileIsDurableBesideItBeforeItTakesItsPlaceAndInItsPlaceBeforeItCounts) {
    TDiskModel disk({Dir.Path()});
    const std::vector<TReplaceSlot> slots = Run(disk);
    EXPECT_EQ(disk.FFileFlushes, 0);
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Name(i));
        ASSERT_EQ(slots[static_cast<size_t>(i)].Outcome, roWritten);
        EXPECT_EQ(ReadBytes(Dir / (Folder(i) + "/" + Name(i))), New(i));
        const int placed = PlacedAt(disk, i);
        ASSERT_GE(placed, 0) << "counted as written before its place was flushed";
        EXPECT_TRUE(DurableBefore(disk, i, placed, New(i), 0)) << "took its place before its content was flushed";
    }
    EXPECT_EQ(FilesBelow(Dir.Path()).size(), size_t(kFiles)) << "a side file stayed";
}

// With an undo journal the copy of each original is durable before its file
// is written, though the journal's flushes too are left to the flusher.
TEST_F(ReplaceRunTest, EachOriginalIsDurableInTheJournalBeforeItsFileIsWritten) {
    TempDir state;
    const std::string undo = state / "state/Trawlix/undo";
    std::unique_ptr<TUndoJournal> journal = TUndoJournal::Begin(undo, Dir.Path16());
    TDiskModel disk({Dir.Path(), undo});
    const std::vector<TReplaceSlot> slots = Run(disk, journal.get());
    journal->Finish();
    EXPECT_EQ(disk.FFileFlushes, 0);
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Name(i));
        ASSERT_EQ(slots[static_cast<size_t>(i)].Outcome, roWritten);
        const int placed = PlacedAt(disk, i);
        ASSERT_GE(placed, 0);
        EXPECT_TRUE(DurableBefore(disk, i, placed, Old(i), 1)) << "written before its original was flushed";
    }
    journal.reset();
    const TUndoOutcome undone = UndoLastReplace(undo);
    EXPECT_EQ(undone.Restored.size(), size_t(kFiles));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(ReadBytes(Dir / (Folder(i) + "/" + Name(i))), Old(i));
}

// A flush that fails ends the run: the files that waited for it are not
// written and keep their content, their temporary files go, and the error
// names such a file and the reason.
TEST_F(ReplaceRunTest, AFailedFlushLeavesTheFilesThatWaitedForItUnwritten) {
    TDiskModel disk({Dir.Path()});
    disk.FFailAt = 1;
    const std::vector<TReplaceSlot> slots = Run(disk);
    int failed = 0;
    for (int i = 0; i < kFiles; ++i) {
        SCOPED_TRACE(Name(i));
        const TReplaceSlot& slot = slots[static_cast<size_t>(i)];
        const std::string bytes = ReadBytes(Dir / (Folder(i) + "/" + Name(i)));
        if (slot.Outcome == roWritten) {
            EXPECT_EQ(bytes, New(i));
            // Its content was durable before a flush that did not fail.
            EXPECT_GE(PlacedAt(disk, i), 1);
            continue;
        }
        EXPECT_EQ(bytes, Old(i));
        if (slot.Outcome != roFailed) continue;
        ++failed;
        try {
            std::rethrow_exception(slot.Error);
        } catch (const Exception& e) {
            EXPECT_EQ(U8(e.Message()),
                      "Cannot create file \"" + (Dir / (Folder(i) + "/" + Name(i))) + "\". Input/output error");
        }
    }
    EXPECT_GE(failed, 1);
    EXPECT_EQ(FilesBelow(Dir.Path()).size(), size_t(kFiles)) << "a side file stayed";
}

// Files in hand hold their folders open while they wait for a flush; with
// each file in a folder of its own and a low limit of open descriptors, the
// run holds no more of them than the limit allows, and every file is written.
TEST(ReplaceRunLimitTest, FilesInHandStayWithinTheLimitOfOpenDescriptors) {
    constexpr int kFolders = 400;
    TempDir dir;
    std::vector<TReplaceItem> items;
    for (int i = 0; i < kFolders; ++i) dir.Write("d" + std::to_string(i) + "/f.txt", "old\n");
    for (int i = 0; i < kFolders; ++i) items.push_back(ItemFor(dir, "d" + std::to_string(i), "f.txt"));
    const TFd root(OpenRootFolder(dir.Path16()));
    const TReplaceExpression expression{
        .Search = TCompiledSearch::Compile(
            TSearchOptions{.Folder = dir.Path16(), .Pattern = u"old", .CountMatches = ncMatches}),
        .ReplaceWith = u"new"};
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const std::vector<TReplaceSlot> slots = RunReplace(items, root.Get(), expression, 64, nullptr);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    for (int i = 0; i < kFolders; ++i) {
        const TReplaceSlot& slot = slots[static_cast<size_t>(i)];
        std::string error;
        if (slot.Outcome == roFailed) try {
                std::rethrow_exception(slot.Error);
            } catch (const Exception& e) {
                error = U8(e.Message());
            }
        ASSERT_EQ(slot.Outcome, roWritten) << i << " " << U8(slot.Text) << error;
        EXPECT_EQ(ReadBytes(dir / ("d" + std::to_string(i) + "/f.txt")), "new\n");
    }
}

}  // namespace
}  // namespace trawlix
