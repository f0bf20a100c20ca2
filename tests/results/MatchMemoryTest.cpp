// Memory that counting the matches of one text, listing its matching lines,
// and replacing them in a file take: bounded by the text (and a replace's
// result), not by how many matches it holds. The program replaces operator
// new and delete to follow the bytes in use, so it is a suite of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/FoundFile.h"
#include "engine/files/TextFile.h"
#include "engine/files/TextFileSave.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/search/FileMatcher.h"
#include "results/MatchingLines.h"
#include "engine/base/Exception.h"
#include "engine/search/EventLoop.h"
#include "engine/search/ReadAhead.h"
#include "engine/search/Trawlixer.h"
#include "results/ReplaceRun.h"
#include "support/FileSeams.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

namespace {

std::atomic<long long> gInUse{0};
std::atomic<long long> gPeak{0};
// Blocks larger than this are refused as if memory had run out; 0: none.
std::atomic<std::size_t> gRefuseAbove{0};

void* Allocate(std::size_t size) {
    if (const std::size_t refuse = gRefuseAbove.load(); refuse != 0 && size > refuse) throw std::bad_alloc();
    // The size goes in front of the block, so that delete can subtract it.
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const long long now = gInUse += static_cast<long long>(size);
    long long peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}

void Release(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    gInUse -= static_cast<long long>(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
// The nothrow forms too (std::stable_sort's buffer in Hyperscan's compiler):
// a sanitizer's runtime would otherwise take them, and hand our delete a
// block that our new never made.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
// Page-aligned blocks (the search helpers' read buffers) come from the
// system's aligned allocation, not counted; they may be refused on their own.
std::atomic<bool> gRefuseAligned{false};

void* AllocateAligned(std::size_t size, std::align_val_t align) {
    if (gRefuseAligned.load()) throw std::bad_alloc();
    const auto alignment = static_cast<std::size_t>(align);
#ifdef _WIN32
    void* block = _aligned_malloc(size, alignment);
#else
    void* block = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
    if (!block) throw std::bad_alloc();
    return block;
}

void ReleaseAligned(void* p) {
#ifdef _WIN32
    _aligned_free(p);
#else
    std::free(p);
#endif
}

void* operator new(std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return AllocateAligned(size, align); }
void operator delete(void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }

void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace trawlix {
namespace {

// One match per code unit, 36 capture groups: keeping every match's offsets
// would take 296 bytes per match.
TEST(MatchMemoryTest, CountingKeepsNoOffsetsOfTheMatches) {
    const std::u16string alphabet = u"abcdefghijklmnopqrstuvwxyz0123456789";
    std::u16string pattern;
    for (char16_t c : alphabet) pattern += (pattern.empty() ? u"(" : u"|(") + std::u16string(1, c) + u")";
    const size_t matches = 36 * 20000;
    std::u16string text;
    for (size_t i = 0; i < matches; ++i) text += alphabet[i % alphabet.size()];

    for (TTrawlixerCountMatches mode : {ncMatches, ncSubMatches}) {
        TFileMatcher matcher(TCompiledSearch::Compile(TSearchOptions{.Pattern = pattern, .CountMatches = mode}));
        matcher.Match(u"warm-up");  // compiles the pattern
        std::u16string copy = text;
        const long long before = gInUse.load();
        gPeak = before;
        const std::vector<int32_t> vals = matcher.Match(std::move(copy));
        const long long extra = gPeak.load() - before;
        std::vector<int32_t> expected = {static_cast<int32_t>(matches)};
        if (mode == ncSubMatches) expected.resize(37, static_cast<int32_t>(matches / 36));
        EXPECT_EQ(vals, expected);
        EXPECT_LT(extra, 64 * 1024) << "mode " << mode << ": " << extra << " bytes for " << matches << " matches";
    }
}

// A million matches on a few long lines, and one per line elsewhere: the
// listing holds nothing of the matches, only the lines it reports.
TEST(MatchMemoryTest, ListingLinesKeepsNoOffsetsOfTheMatches) {
    std::u16string text;
    for (int line = 0; line < 4; ++line) text += std::u16string(250000, u'x') + u"\r\n";
    for (int line = 0; line < 1000; ++line) text += u"y\n";
    auto re = LineListingRegExp(TSearchOptions{.Pattern = u"(x)|(y)"});
    re->ForEachMatch(u"warm-up", [](std::span<const int32_t>) { return true; });
    const long long before = gInUse.load();
    gPeak = before;
    int32_t listed = 0;
    size_t lastFirst = 0;
    const int32_t lines = WalkMatchingLines(text, *re, [&](const TMatchingLine& line) {
        ++listed;
        lastFirst = line.FirstMatch;
    });
    const long long extra = gPeak.load() - before;
    EXPECT_EQ(lines, 1004);
    EXPECT_EQ(listed, 1004);
    EXPECT_EQ(lastFirst, text.size() - 2);
    EXPECT_LT(extra, 64 * 1024) << extra << " bytes for a million matches";
}

// A file of the folder as a search finds it.
TReplaceItem ItemFor(const test::TempDir& dir, const std::string& name) {
    TReplaceItem item;
    item.Path = dir.Path16(name);
    item.Name = name;
    TFileStatus folder;
    EXPECT_TRUE(PathStatus(dir.Path(), true, folder));
    const TFd fd(OpenForReading(dir / name, true));
    item.Found = FoundFileOf(fd.Get(), folder.Id.Device, folder.Id.Inode, true);
    TFileStatus file;
    EXPECT_TRUE(DescriptorStatus(fd.Get(), file));
    item.Size = file.Size;
    return item;
}

// A replace of a file with a match at every byte, as a replace all runs it:
// the new bytes are built while the matches are found, so besides the file's
// bytes, its text and the new bytes nothing grows with the matches (a list
// of them would take some 40 bytes each, ten times the file's size here).
TEST(MatchMemoryTest, ReplacingKeepsNoListOfTheMatches) {
    const size_t size = size_t(1) << 20;
    test::TempDir dir;
    dir.Write("a.txt", std::string(size, 'a'));
    const struct {
        std::u16string Pattern, With;
        std::string After;
    } cases[] = {
        {u"a", u"$&$&", std::string(2 * size, 'a')},
        {u"(a)|(b)|(c)|(d)|(e)|(f)|(g)|(h)", u"$1$2$3$4$5$6$7$8", std::string(size, 'a')},
    };
    const TFd root(OpenRootFolder(dir.Path16()));
    for (const auto& c : cases) {
        const TReplaceItem item = ItemFor(dir, "a.txt");
        const TReplaceExpression expression{
            .Search = TCompiledSearch::Compile(
                TSearchOptions{.Folder = dir.Path16(), .Pattern = c.Pattern, .CountMatches = ncMatches}),
            .ReplaceWith = c.With};
        const long long before = gInUse.load();
        gPeak = before;
        const std::vector<TReplaceSlot> slots = RunReplace({item}, root.Get(), expression, 1, nullptr);
        const long long extra = gPeak.load() - before;
        ASSERT_EQ(slots.size(), 1u);
        EXPECT_EQ(slots[0].Outcome, roWritten);
        const std::string after = test::ReadBytes(dir / "a.txt");
        EXPECT_EQ(after.size(), c.After.size());
        EXPECT_TRUE(after == c.After);
        // Bytes, text and new bytes: 1 + 2 + 2 times the size; a string that
        // grows may hold its old and new buffer at once.
        EXPECT_LT(extra, static_cast<long long>(6 * size + (1 << 20)))
            << test::U8(c.Pattern) << ": " << extra << " bytes for a file of " << size;
        dir.Write("a.txt", std::string(size, 'a'));
    }
}

// $` with a match at every byte makes each file's new bytes about half the
// square of its size: 5,000 bytes give 12.5 MB. Twelve such files on twelve
// workers held some 300 MB at once while only the files' own bytes were
// counted; counting the new bytes as they grow keeps all of them to the
// bound of 64 MiB plus the one file that may always grow.
TEST(MatchMemoryTest, WorkersCountTheNewBytesTheyBuild) {
    constexpr int kFiles = 12;
    constexpr size_t kSize = 5000;
    test::TempDir dir;
    std::vector<TReplaceItem> items;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        dir.Write(name, std::string(kSize, 'a'));
        items.push_back(ItemFor(dir, name));
    }
    const TFd root(OpenRootFolder(dir.Path16()));
    const TReplaceExpression expression{
        .Search = TCompiledSearch::Compile(
            TSearchOptions{.Folder = dir.Path16(), .Pattern = u"\\D", .CountMatches = ncMatches}),
        .ReplaceWith = u"$`"};
    const long long before = gInUse.load();
    gPeak = before;
    const std::vector<TReplaceSlot> slots = RunReplace(items, root.Get(), expression, 12, nullptr);
    const long long extra = gPeak.load() - before;
    const size_t newSize = kSize * (kSize - 1) / 2;
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(slots[static_cast<size_t>(i)].Outcome, roWritten) << i;
        EXPECT_EQ(test::ReadBytes(dir / ("f" + std::to_string(i) + ".txt")).size(), newSize);
    }
    RecordProperty("peak", std::to_string(extra));
    EXPECT_LT(extra, (128ll << 20)) << extra << " bytes in use at the peak";
}

// Memory that runs out while a file is replaced ends the run with a message
// that names the file; the file stays as it was.
TEST(MatchMemoryTest, MemoryRunningOutNamesTheFile) {
    test::TempDir dir;
    dir.Write("big.txt", std::string(6000, 'a'));
    const TFd root(OpenRootFolder(dir.Path16()));
    const TReplaceExpression expression{
        .Search = TCompiledSearch::Compile(
            TSearchOptions{.Folder = dir.Path16(), .Pattern = u"\\D", .CountMatches = ncMatches}),
        .ReplaceWith = u"$`"};
    for (int32_t threads : {1, 2}) {
        SCOPED_TRACE(threads);
        std::vector<TReplaceItem> items = {ItemFor(dir, "big.txt")};
        gRefuseAbove = size_t(4) << 20;
        const std::vector<TReplaceSlot> slots = RunReplace(items, root.Get(), expression, threads, nullptr);
        gRefuseAbove = 0;
        ASSERT_EQ(slots.size(), 1u);
        ASSERT_EQ(slots[0].Outcome, roFailed);
        std::string message;
        try {
            std::rethrow_exception(slots[0].Error);
        } catch (const Exception& e) {
            message = test::U8(e.Message());
        } catch (const std::exception& e) {
            message = std::string("not named: ") + e.what();
        }
        EXPECT_EQ(message, "Out of memory in file \"" + (dir / "big.txt") + "\"");
        EXPECT_EQ(test::ReadBytes(dir / "big.txt"), std::string(6000, 'a'));
    }
}

// A large file is counted in parts by every free helper; a helper whose
// first task is such a part makes its read buffer then. Should memory run
// out for it, the part fails in its place and the file is counted whole,
// rather than leave the helper that waits for the parts waiting for good.
TEST(MatchMemoryTest, AHelperWithoutMemoryForItsBufferGivesUpItsPart) {
    test::TempDir dir;
    constexpr int kParts = 16;
    std::string text = "xy\n";
    while (text.size() < kParts * TReadAhead::kPartBytes / 2) text += "ab\n";
    text += "xxy\n";
    while (text.size() < kParts * TReadAhead::kPartBytes) text += "ab\n";
    dir.Write("large.txt", text + "xy");
    // Once the file is opened, by a thread that has its buffer, no other
    // helper can make one.
    struct TRefuseBuffers : IReadSeam {
        void BeforeOpen(const std::string& path) override {
            if (path.size() >= 9 && path.compare(path.size() - 9, 9, "large.txt") == 0) gRefuseAligned = true;
        }
    } seam;
    const test::TSeamScope scope(&seam);
    TEventLoop loop;
    test::TRecorder rec;
    auto job = TTrawlixer::Create(TSearchOptions{.Folder = dir.Path16(), .Pattern = u"x+y", .CountMatches = ncMatches},
                                  rec.Handler(), &loop, TTrawlixerTuning{.Helpers = 8});
    loop.RunUntil([&] { return rec.Done(); }, std::chrono::seconds(30));
    const bool done = rec.Done();
    gRefuseAligned = false;
    ASSERT_TRUE(done) << "the search did not end";
    // The job's thread may still be handing its last batch to the loop.
    job.reset();
    for (int i = 0; i < 6000 && TTrawlixer::RunningJobs() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(TTrawlixer::RunningJobs(), 0);
    loop.ProcessPending();
    std::string matches;
    for (const test::TRecorded& e : rec.Events)
        if (e.Nm == nmMatchFound) matches += test::U8(e.Msg) + (e.Vals.empty() ? "" : " " + std::to_string(e.Vals[0])) + "\n";
    EXPECT_EQ(matches, (dir / "large.txt") + " 3\n");
}

}  // namespace
}  // namespace trawlix
