// The writing part of a replace, on worker threads or the calling thread.
//
// Most of a replace's time goes to waiting for the disk: each file's new
// content is flushed before it takes the file's place, and the old content's
// blocks are freed afterwards. One file after the other, those waits add up
// (minutes for a few hundred thousand small files); on several threads they
// overlap. Each worker takes the next file in the items' order, so the files
// in hand at any moment are a short run of consecutive items, and stops
// taking files once the run fails or is stopped. Workers block the
// asynchronous signals, which therefore reach the calling thread, where the
// front end's handler expects them.
#include "results/ReplaceRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "engine/base/Exception.h"
#include "engine/files/FileFlush.h"
#include "engine/files/FoundFile.h"
#include "engine/files/TextFileSave.h"
#include "engine/files/TextSplice.h"
#include "engine/platform/FileHandle.h"
#include "engine/regex/RegExp.h"
#include "results/UndoJournal.h"

namespace trawlix {
namespace {

std::unique_ptr<IRegExp2> MakeExpression(const TReplaceExpression& e) { return e.Search->NewExpression(); }

// One file: reached again as the search found it, read, replaced, spliced
// into its own bytes, committed. Raises what ends the run. grow hears of the
// new bytes' room beyond the file's size.
TReplaceSlot ReplaceOne(IRegExp2& regExp, int rootFd, TFolderCache& folders, const TReplaceItem& item,
                        const std::u16string& replaceWith, IFileFlush& flush, const TSpliceGrowth& grow,
                        TUndoJournal* journal) {
    try {
        TReachedFile file;
        if (std::u16string reason = ReachFoundFile(rootFd, item.Folder, item.Name, item.Found, file, &folders);
            !reason.empty())
            return {roUntouched, std::move(reason), {}};
        const TTextFileContent content = LoadTextFileContent(file);
        if (!content.Opened) return {roUntouched, u"cannot be read", {}};
        if (content.Identity.Dev != item.Found.Dev || content.Identity.Ino != item.Found.Ino)
            return {roUntouched, u"replaced by another file since the search", {}};
        if (!content.Complete) return {roUntouched, u"changed since it was read", {}};
        TSplicedText spliced = [&] {
            try {
                return ReplaceInFileBytes(regExp, content, replaceWith, grow);
            } catch (const Exception& e) {
                // The expression's own message does not say where it failed,
                // and the file it failed on is the one the user must look at.
                throw Exception(e.Message() + u" in file \"" + AbsolutePath(item.Path) + u"\"");
            }
        }();
        if (!spliced.Ok) return {roUntouched, std::move(spliced.Failure), {}};
        TReplaceSlot slot{roWritten, {}, {}, {}};
        // The original goes into the journal, on disk, before the commit can
        // take its place.
        const uint64_t kept = journal ? journal->Keep(item, content.Bytes, spliced.Bytes, flush) : 0;
        TCommitResult result = crWritten;
        try {
            result = CommitFileBytes(file, item.Path, spliced.Bytes, content.Identity, flush, &slot.Written);
        } catch (...) {
            if (journal) journal->Dropped(kept);
            throw;
        }
        if (journal) result == crWritten ? journal->Written(kept, slot.Written) : journal->Dropped(kept);
        switch (result) {
            case crChanged: return {roUntouched, u"changed since it was read", {}};
            case crGone: return {roUntouched, u"no longer exists", {}};
            case crWritten: break;
        }
        return slot;
    } catch (const std::bad_alloc&) {
        // Nothing was written: the file is as it was.
        throw Exception(u"Out of memory in file \"" + AbsolutePath(item.Path) + u"\"");
    }
}

TReplaceSlot Failed(std::exception_ptr error) {
    TReplaceSlot slot;
    slot.Outcome = roFailed;
    slot.Error = std::move(error);
    return slot;
}

std::vector<TReplaceSlot> RunHere(const std::vector<TReplaceItem>& items, int rootFd,
                                  const TReplaceExpression& expression, const std::function<bool()>& stop,
                                  TUndoJournal* journal) {
    std::vector<TReplaceSlot> slots(items.size());
    if (items.empty()) return slots;
    std::unique_ptr<IRegExp2> regExp;
    TFolderCache folders;
    for (size_t i = 0; i < items.size(); ++i) {
        if (stop && stop()) break;
        try {
            if (!regExp) regExp = MakeExpression(expression);
            slots[i] = ReplaceOne(*regExp, rootFd, folders, items[i], expression.ReplaceWith, DirectFlush(), {},
                                  journal);
        } catch (...) {
            slots[i] = Failed(std::current_exception());
            break;
        }
    }
    return slots;
}

// The bytes of the files that workers hold at once are bounded, so that
// many large files are not all in memory together: each file's bytes and
// text (about three times its size) from the start, and the new bytes as
// they are built, which an expression such as $` can make many times the
// file. A file whose share goes beyond the bound is replaced alone, as on
// one thread; the new bytes of the oldest file in hand may always grow, so
// that the others, which wait for room, always get it in the end.
constexpr int64_t kBytesInHand = int64_t(64) << 20;

// Descriptors that one worker may hold at once: its file's folder, the file
// or its temporary file or copy, and the file when it is written in place.
constexpr int64_t kDescriptorsPerWorker = 4;
// Left for the rest of the process (the window, a search running meanwhile).
constexpr int64_t kDescriptorsKept = 128;

int32_t WorkersTheDescriptorsAllow(int32_t threads) {
#ifdef _WIN32
    // The C library's table of descriptors holds 2048 there.
    return std::clamp<int32_t>(static_cast<int32_t>((2048 - kDescriptorsKept) / kDescriptorsPerWorker), 1, threads);
#else
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return threads;
    const int64_t room = (static_cast<int64_t>(limit.rlim_cur) - kDescriptorsKept) / kDescriptorsPerWorker;
    return static_cast<int32_t>(std::clamp<int64_t>(room, 1, threads));
#endif
}

class TWorkers {
public:
    TWorkers(const std::vector<TReplaceItem>& items, int rootFd, const TReplaceExpression& expression,
             TUndoJournal* journal)
        : FItems(items), FRootFd(rootFd), FExpression(expression), FJournal(journal), FSlots(items.size()) {}

    std::vector<TReplaceSlot> Run(int32_t threads, const std::function<bool()>& stop) {
        // A stop that came before the first file begins no file at all.
        if (stop && stop()) return std::move(FSlots);
        std::vector<std::thread> workers;
        workers.reserve(static_cast<size_t>(threads));
        try {
            for (int32_t i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
        } catch (...) {
            // Fewer threads than asked for still do the whole job; with none
            // at all the error is the caller's.
            if (workers.empty()) throw;
        }
        {
            std::unique_lock lock(FMutex);
            while (FFinished < workers.size()) {
                // The stop question is the caller's, so it is asked here, on
                // the caller's thread, a few times a second.
                FWake.wait_for(lock, std::chrono::milliseconds(20));
                if (stop && !FQuit.load()) {
                    lock.unlock();
                    if (stop()) FQuit = true;
                    lock.lock();
                }
            }
        }
        for (std::thread& w : workers) w.join();
        return std::move(FSlots);
    }

private:
    // A file's share of the bound: it waits until the file's bytes fit beside
    // those already in hand, and its new bytes wait the same way for room to
    // grow, unless its file is the oldest in hand.
    class TBytesInHand {
    public:
        TBytesInHand(TWorkers& w, size_t index, int64_t size) : FW(w), FIndex(index), FSize(std::max<int64_t>(size, 0)) {
            std::unique_lock lock(FW.FMutex);
            FW.FRoom.wait(lock, [&] { return FW.FInHand == 0 || FW.FInHand + FSize <= kBytesInHand; });
            FW.FInHand += FSize;
            FW.FHolders.insert(FIndex);
        }
        ~TBytesInHand() {
            std::lock_guard lock(FW.FMutex);
            FW.FInHand -= FSize;
            FW.FHolders.erase(FIndex);
            FW.FRoom.notify_all();
        }
        TBytesInHand(const TBytesInHand&) = delete;
        TBytesInHand& operator=(const TBytesInHand&) = delete;

        void Grow(size_t more) {
            const int64_t n = static_cast<int64_t>(std::min<size_t>(more, size_t(INT64_MAX / 4)));
            std::unique_lock lock(FW.FMutex);
            FW.FRoom.wait(lock, [&] { return *FW.FHolders.begin() == FIndex || FW.FInHand + n <= kBytesInHand; });
            FW.FInHand += n;
            FSize += n;
        }

    private:
        TWorkers& FW;
        const size_t FIndex;
        int64_t FSize;
    };

    void Work() {
#ifndef _WIN32
        // (Windows hands a console's Ctrl+C to a thread of its own.)
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
        std::unique_ptr<IRegExp2> regExp;
        TFolderCache folders;
        while (!FQuit.load()) {
            const size_t i = FNext.fetch_add(1);
            if (i >= FItems.size()) break;
            TBytesInHand hold(*this, i, 3 * FItems[i].Size);
            // Each slot is written by the one worker that took its index and
            // read by the caller after the join.
            try {
                if (!regExp) regExp = MakeExpression(FExpression);
                FSlots[i] = ReplaceOne(*regExp, FRootFd, folders, FItems[i], FExpression.ReplaceWith, FFlush,
                                       [&hold](size_t more) { hold.Grow(more); }, FJournal);
            } catch (...) {
                FSlots[i] = Failed(std::current_exception());
                FQuit = true;
            }
        }
        std::lock_guard lock(FMutex);
        ++FFinished;
        FWake.notify_all();
    }

    const std::vector<TReplaceItem>& FItems;
    const int FRootFd;
    const TReplaceExpression& FExpression;
    TUndoJournal* const FJournal;
    std::vector<TReplaceSlot> FSlots;
    TSharedFlush FFlush;
    std::atomic<size_t> FNext{0};
    std::atomic<bool> FQuit{false};
    std::mutex FMutex;
    std::condition_variable FWake;
    size_t FFinished = 0;  // guarded by FMutex
    int64_t FInHand = 0;   // guarded by FMutex: bytes of the files being replaced
    std::set<size_t> FHolders;  // guarded by FMutex: the items whose bytes are in hand
    std::condition_variable FRoom;
};

}  // namespace

int32_t DefaultReplaceThreads() {
    // Nearly all of a worker's time is spent waiting: for the shared flush,
    // which serves more files the more workers wait for it, and on file
    // systems that discard freed blocks at once, for the blocks of each old
    // content to be discarded. 200,000 small files on ext4: 64 workers took
    // 1 min 59 s, 256 took 39 s, 512 no less.
    return 256;
}

std::vector<TReplaceSlot> RunReplace(const std::vector<TReplaceItem>& items, int rootFd,
                                     const TReplaceExpression& expression, int32_t threads,
                                     const std::function<bool()>& stop, TUndoJournal* journal) {
    threads = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), items.size()));
    // Running out of descriptors would fail files that are fine.
    threads = WorkersTheDescriptorsAllow(threads);
    if (threads <= 1) return RunHere(items, rootFd, expression, stop, journal);
    return TWorkers(items, rootFd, expression, journal).Run(threads, stop);
}

}  // namespace trawlix
