// The writing part of a replace, on worker threads and a flusher thread, or
// on the calling thread.
//
// Most of a replace's time goes to waiting for the disk: each file's new
// content is flushed before it takes the file's place, its place is flushed
// before it counts, and the old content's blocks are freed afterwards. One
// file after the other, those waits add up (minutes for a few hundred
// thousand small files). On several threads the workers write the new
// contents beside their files and leave the flushes to one flusher thread,
// whose every flush serves all the files that wait for it; the workers go on
// with other files meanwhile. Workers take the files window after window of
// consecutive items, one folder after the other within a window, so the
// files in hand at any moment lie in a short run of the items, and stop
// taking files once the run fails or is stopped. Workers and the flusher
// block the asynchronous signals, which therefore reach the calling thread,
// where the front end's handler expects them.
#include "results/ReplaceRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <thread>

#include <signal.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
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

// A file between the two halves of its commit, on the shared path: its new
// content written beside it, waiting for the flush that puts it on disk, or
// in its place, waiting for the flush of its folder.
struct TInHand {
    size_t Index = 0;
    TPreparedCommit Commit;
    uint64_t Kept = 0;          // its journal entry, or 0
    bool JournalLeft = false;   // its original's flush was left to the run
    TFileIdentity Written{};
};

// One file up to its commit: reached again as the search found it, read,
// replaced, spliced into its own bytes, its original kept in the journal,
// and its new content prepared (or, written in place, committed). Raises
// what ends the run. grow hears of the new bytes' room beyond the file's
// size. True when hand holds a commit to complete; otherwise slot is final.
// With leaveFlushes, the flushes that flush leaves to its caller are left
// (TPreparedCommit, TUndoJournal::Keep).
bool PrepareOne(IRegExp2& regExp, int rootFd, TFolderCache& folders, const TReplaceItem& item,
                const std::u16string& replaceWith, IFileFlush& flush, bool leaveFlushes, bool leaveJournalFlush,
                const TSpliceGrowth& grow, TUndoJournal* journal, TReplaceSlot& slot, TInHand& hand) {
    try {
        TReachedFile file;
        if (std::u16string reason = ReachFoundFile(rootFd, item.Folder, item.Name, item.Found, file, &folders);
            !reason.empty()) {
            slot = {roUntouched, std::move(reason), {}};
            return false;
        }
        const TTextFileContent content = LoadTextFileContent(file);
        if (!content.Opened) {
            slot = {roUntouched, u"cannot be read", {}};
            return false;
        }
        if (content.Identity.Dev != item.Found.Dev || content.Identity.Ino != item.Found.Ino) {
            slot = {roUntouched, u"replaced by another file since the search", {}};
            return false;
        }
        if (!content.Complete) {
            slot = {roUntouched, u"changed since it was read", {}};
            return false;
        }
        TSplicedText spliced = [&] {
            try {
                return ReplaceInFileBytes(regExp, content, replaceWith, grow);
            } catch (const Exception& e) {
                // The expression's own message does not say where it failed,
                // and the file it failed on is the one the user must look at.
                throw Exception(e.Message() + u" in file \"" + AbsolutePath(item.Path) + u"\"");
            }
        }();
        if (!spliced.Ok) {
            slot = {roUntouched, std::move(spliced.Failure), {}};
            return false;
        }
        // The original goes into the journal, on disk, before the commit can
        // take its place.
        const uint64_t kept =
            journal ? journal->Keep(item, content.Bytes, spliced.Bytes, flush, leaveJournalFlush, &hand.JournalLeft) : 0;
        TFileIdentity written{};
        try {
            hand.Commit = PrepareCommit(file, item.Path, spliced.Bytes, content.Identity, flush, leaveFlushes, &written);
        } catch (...) {
            if (journal) journal->Dropped(kept);
            throw;
        }
        hand.Kept = kept;
        if (!hand.Commit.Settled()) return true;
        const TCommitResult result = hand.Commit.Result();
        if (journal) result == crWritten ? journal->Written(kept, written) : journal->Dropped(kept);
        switch (result) {
            case crChanged: slot = {roUntouched, u"changed since it was read", {}}; break;
            case crGone: slot = {roUntouched, u"no longer exists", {}}; break;
            case crWritten: slot = {roWritten, {}, {}, written}; break;
        }
        return false;
    } catch (const std::bad_alloc&) {
        // Nothing was written: the file is as it was.
        throw Exception(u"Out of memory in file \"" + AbsolutePath(item.Path) + u"\"");
    }
}

// One file from start to end, its flushes made on the way.
TReplaceSlot ReplaceOne(IRegExp2& regExp, int rootFd, TFolderCache& folders, const TReplaceItem& item,
                        const std::u16string& replaceWith, IFileFlush& flush, const TSpliceGrowth& grow,
                        TUndoJournal* journal) {
    TReplaceSlot slot;
    TInHand hand;
    if (!PrepareOne(regExp, rootFd, folders, item, replaceWith, flush, false, false, grow, journal, slot, hand))
        return slot;
    TCommitResult result = crWritten;
    try {
        result = CompleteCommit(hand.Commit, flush, false, &slot.Written);
    } catch (...) {
        if (journal) journal->Dropped(hand.Kept);
        throw;
    }
    if (journal) result == crWritten ? journal->Written(hand.Kept, slot.Written) : journal->Dropped(hand.Kept);
    switch (result) {
        case crChanged: return {roUntouched, u"changed since it was read", {}};
        case crGone: return {roUntouched, u"no longer exists", {}};
        case crWritten: break;
    }
    slot.Outcome = roWritten;
    return slot;
}

TReplaceSlot Failed(std::exception_ptr error) {
    TReplaceSlot slot;
    slot.Outcome = roFailed;
    slot.Error = std::move(error);
    return slot;
}

std::vector<TReplaceSlot> RunHere(const std::vector<TReplaceItem>& items, int rootFd,
                                  const TReplaceExpression& expression, const std::function<bool()>& stop,
                                  TUndoJournal* journal, const TReplaceProgress& progress) {
    std::vector<TReplaceSlot> slots(items.size());
    if (items.empty()) return slots;
    std::unique_ptr<IRegExp2> regExp;
    TFolderCache folders;
    const auto total = static_cast<int64_t>(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        if (progress) progress(static_cast<int64_t>(i), total);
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
// Files between the halves of their commits at once. Each holds its folder
// open (shared with the other files of that folder) and a few hundred bytes;
// the more wait for one flush, the fewer flushes the whole replace takes.
constexpr int64_t kFilesInHand = 8192;

// How many workers and files in hand the descriptors allow: every worker
// its own, and every file in hand its folder in the worst case, where each
// is in a folder of its own.
struct TRunShape {
    int32_t Workers = 1;
    int64_t InHand = 1;
};

TRunShape ShapeTheDescriptorsAllow(int32_t threads) {
#ifdef _WIN32
    // The C library's table of descriptors holds 2048 there.
    const int64_t room = 2048 - kDescriptorsKept;
#else
    struct rlimit limit;
    const int64_t room = ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY
                             ? INT64_MAX / 4
                             : static_cast<int64_t>(limit.rlim_cur) - kDescriptorsKept;
#endif
    TRunShape shape;
    // Half the room for the workers at most, the rest for the files in hand.
    shape.Workers = static_cast<int32_t>(std::clamp<int64_t>(room / (2 * kDescriptorsPerWorker), 1, threads));
    shape.InHand = std::clamp<int64_t>(room - kDescriptorsPerWorker * shape.Workers, shape.Workers, kFilesInHand);
    return shape;
}

// The files in hand move through the run in this order, and the workers and
// the flusher hand them on under FMutex:
//   taken       a worker prepares it: read, replaced, its original kept in
//               the journal, its new content written beside it
//   FAwaitData  its new content (and its original's copy) waits for the
//               flusher's next flush
//   FReady      on disk: a worker puts it in the file's place
//   FAwaitFolder  in its place: its folder entry waits for the next flush,
//               after which the flusher counts it as written
// A file whose flushes were not left to the run (a file system whose
// flushes are not shared, a file written in place) passes every step on its
// worker. One flush of each file system serves every file that waits for it,
// so a replace of many small files takes a few flushes a second, not two for
// each file.
// The order in which the workers take the items up: window after window of
// consecutive items, and within a window one file of each folder in turn.
// Creating, renaming and removing names in one folder take that folder's
// lock, one call at a time; files of many folders at once let those calls
// run side by side.
constexpr size_t kTakeWindow = 4 * kFilesInHand;

std::vector<size_t> TakeOrder(const std::vector<TReplaceItem>& items) {
    std::vector<size_t> order;
    order.reserve(items.size());
    for (size_t start = 0; start < items.size(); start += kTakeWindow) {
        const size_t end = std::min(items.size(), start + kTakeWindow);
        std::map<std::string_view, size_t> folderOf;  // folder, its place in runs
        std::vector<std::vector<size_t>> runs;
        for (size_t i = start; i < end; ++i) {
            const auto [it, added] = folderOf.emplace(items[i].Folder, runs.size());
            if (added) runs.emplace_back();
            runs[it->second].push_back(i);
        }
        for (size_t k = 0; order.size() < end; ++k)
            for (const std::vector<size_t>& run : runs)
                if (k < run.size()) order.push_back(run[k]);
    }
    return order;
}

class TWorkers {
public:
    TWorkers(const std::vector<TReplaceItem>& items, int rootFd, const TReplaceExpression& expression,
             TUndoJournal* journal, int64_t inHand, IFileFlush* flush)
        : FItems(items), FRootFd(rootFd), FExpression(expression), FJournal(journal), FSlots(items.size()),
          FMaxInHand(std::max<int64_t>(inHand, 1)), FOrder(TakeOrder(items)), FFlush(flush ? *flush : FOwnFlush) {}

    std::vector<TReplaceSlot> Run(int32_t threads, const std::function<bool()>& stop,
                                  const TReplaceProgress& progress) {
        const auto total = static_cast<int64_t>(FItems.size());
        if (progress) progress(0, total);
        // A stop that came before the first file begins no file at all.
        if (stop && stop()) return std::move(FSlots);
        struct stat journalSt;
        // The flusher must know the journal's file system to flush it;
        // without, each Keep flushes its copy itself.
        FJournalLeave = FJournal && ::fstat(FJournal->FolderFd(), &journalSt) == 0;
        if (FJournalLeave) FJournalDev = static_cast<uint64_t>(journalSt.st_dev);
        std::thread flusher;
        try {
            flusher = std::thread([this] { Flusher(); });
            FLeave = true;
        } catch (...) {
            // Without a flusher each worker makes its own flushes, shared
            // with the workers that wait at the same time.
        }
        std::vector<std::thread> workers;
        workers.reserve(static_cast<size_t>(threads));
        try {
            for (int32_t i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
        } catch (...) {
            // Fewer threads than asked for still do the whole job; with none
            // at all the error is the caller's.
            if (workers.empty()) {
                EndFlusher(flusher);
                throw;
            }
        }
        {
            std::unique_lock lock(FMutex);
            while (FFinished < workers.size()) {
                // The stop question is the caller's, so it is asked here, on
                // the caller's thread, a few times a second.
                FWake.wait_for(lock, std::chrono::milliseconds(20));
                if (progress || (stop && !FQuit.load())) {
                    lock.unlock();
                    if (progress) progress(FSettled.load(), total);
                    if (stop && !FQuit.load() && stop()) Quit();
                    lock.lock();
                }
            }
        }
        for (std::thread& w : workers) w.join();
        EndFlusher(flusher);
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
            FW.FRoom.wait(lock, [&] { return FW.FBytes == 0 || FW.FBytes + FSize <= kBytesInHand; });
            FW.FBytes += FSize;
            FW.FHolders.insert(FIndex);
        }
        ~TBytesInHand() {
            std::lock_guard lock(FW.FMutex);
            FW.FBytes -= FSize;
            FW.FHolders.erase(FIndex);
            FW.FRoom.notify_all();
        }
        TBytesInHand(const TBytesInHand&) = delete;
        TBytesInHand& operator=(const TBytesInHand&) = delete;

        void Grow(size_t more) {
            const int64_t n = static_cast<int64_t>(std::min<size_t>(more, size_t(INT64_MAX / 4)));
            std::unique_lock lock(FW.FMutex);
            FW.FRoom.wait(lock, [&] { return *FW.FHolders.begin() == FIndex || FW.FBytes + n <= kBytesInHand; });
            FW.FBytes += n;
            FSize += n;
        }

    private:
        TWorkers& FW;
        const size_t FIndex;
        int64_t FSize;
    };

    // No further file is taken up.
    void Quit() {
        std::lock_guard lock(FMutex);
        FQuit = true;
        FWork.notify_all();
    }

    bool MoreToTake() const { return !FQuit.load() && FNext < FItems.size(); }  // FMutex held

    void Work() {
#ifndef _WIN32
        // (Windows hands a console's Ctrl+C to a thread of its own.)
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
        std::unique_ptr<IRegExp2> regExp;
        TFolderCache folders;
        for (;;) {
            TInHand hand;
            bool ready = false;
            size_t i = 0;
            {
                std::unique_lock lock(FMutex);
                // A file on disk goes first: its place in hand is freed
                // soonest that way.
                FWork.wait(lock, [&] {
                    return !FReady.empty() || (MoreToTake() && FInHand < FMaxInHand) || (!MoreToTake() && FInHand == 0);
                });
                if (!FReady.empty()) {
                    hand = std::move(FReady.front());
                    FReady.pop_front();
                    ready = true;
                } else if (MoreToTake() && FInHand < FMaxInHand) {
                    i = FOrder[FNext++];
                    ++FInHand;
                } else {
                    break;
                }
            }
            if (ready)
                Complete(std::move(hand));
            else
                Prepare(i, regExp, folders);
        }
        std::lock_guard lock(FMutex);
        ++FFinished;
        FWork.notify_all();
        FWake.notify_all();
    }

    // The file at i leaves the run's hands with slot.
    void Settle(size_t i, TReplaceSlot slot) {
        // Each slot is written by the one thread that holds its file and
        // read by the caller after the join.
        FSlots[i] = std::move(slot);
        FSettled.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(FMutex);
        --FInHand;
        FWork.notify_all();
    }

    void Prepare(size_t i, std::unique_ptr<IRegExp2>& regExp, TFolderCache& folders) {
        TReplaceSlot slot;
        TInHand hand;
        hand.Index = i;
        TBytesInHand hold(*this, i, 3 * FItems[i].Size);
        bool pending = false;
        try {
            if (!regExp) regExp = MakeExpression(FExpression);
            pending = PrepareOne(*regExp, FRootFd, folders, FItems[i], FExpression.ReplaceWith, FFlush, FLeave,
                                 FLeave && FJournalLeave, [&hold](size_t more) { hold.Grow(more); }, FJournal, slot,
                                 hand);
        } catch (...) {
            slot = Failed(std::current_exception());
            Quit();
        }
        if (!pending) return Settle(i, std::move(slot));
        if (hand.Commit.FlushLeft() || hand.JournalLeft) {
            std::lock_guard lock(FMutex);
            FAwaitData.push_back(std::move(hand));
            FFlushWake.notify_one();
            return;
        }
        // Nothing to wait for (a prepared commit may still hold the new
        // bytes, so within the file's share of the bound).
        Complete(std::move(hand));
    }

    void Complete(TInHand hand) {
        const size_t i = hand.Index;
        TCommitResult result = crWritten;
        try {
            result = CompleteCommit(hand.Commit, FFlush, FLeave, &hand.Written);
        } catch (...) {
            if (FJournal) FJournal->Dropped(hand.Kept);
            Quit();
            return Settle(i, Failed(std::current_exception()));
        }
        if (result == crWritten && hand.Commit.FolderFlushLeft()) {
            std::lock_guard lock(FMutex);
            FAwaitFolder.push_back(std::move(hand));
            FFlushWake.notify_one();
            return;
        }
        if (FJournal) result == crWritten ? FJournal->Written(hand.Kept, hand.Written) : FJournal->Dropped(hand.Kept);
        switch (result) {
            case crChanged: return Settle(i, {roUntouched, u"changed since it was read", {}});
            case crGone: return Settle(i, {roUntouched, u"no longer exists", {}});
            case crWritten: return Settle(i, {roWritten, {}, {}, hand.Written});
        }
    }

    // The flusher's thread: one flush of each file system for every file
    // that waits, again and again until the workers are done.
    void Flusher() {
#ifndef _WIN32
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
        for (;;) {
            std::vector<TInHand> data, placed;
            {
                std::unique_lock lock(FMutex);
                FFlushWake.wait(lock, [&] { return !FAwaitData.empty() || !FAwaitFolder.empty() || FWorkersDone; });
                if (FAwaitData.empty() && FAwaitFolder.empty()) return;
                data.swap(FAwaitData);
                placed.swap(FAwaitFolder);
            }
            // Everything taken here was written before this point, so one
            // flush of each file system from now on covers it.
            std::map<uint64_t, int> systems;  // device, a folder on it
            for (const TInHand& h : data) systems.emplace(h.Commit.Device(), h.Commit.FolderFd());
            for (const TInHand& h : placed) systems.emplace(h.Commit.Device(), h.Commit.FolderFd());
            const bool journalLeft = std::any_of(data.begin(), data.end(), [](const TInHand& h) { return h.JournalLeft; });
            if (journalLeft) systems.emplace(FJournalDev, FJournal->FolderFd());
            std::map<uint64_t, int> errors;
            for (const auto& [dev, fd] : systems) errors[dev] = FFlush.FlushFolder(fd);
            const int journalErr = journalLeft ? errors[FJournalDev] : 0;

            // In place and their entries on disk: written. A failed flush of
            // the folder costs nothing here: the new content was on disk
            // before it took the file's place.
            std::vector<std::pair<uint64_t, TFileIdentity>> notes;
            for (TInHand& h : placed) {
                FSlots[h.Index] = {roWritten, {}, {}, h.Written};
                if (FJournal) notes.push_back({h.Kept, h.Written});
            }
            if (FJournal) FJournal->Written(notes);
            // On disk: ready to take their files' places, unless the flush
            // failed, which ends the run with the file untouched.
            std::vector<TInHand> ready;
            size_t settled = placed.size();
            for (TInHand& h : data) {
                const int err = errors[h.Commit.Device()];
                if (!err && !(h.JournalLeft && journalErr)) {
                    ready.push_back(std::move(h));
                    continue;
                }
                const std::u16string& path = FItems[h.Index].Path;
                const std::u16string message =
                    err ? u"Cannot create file \"" + AbsolutePath(path) + u"\". " + SystemErrorText(err)
                        : u"Cannot keep the original of \"" + AbsolutePath(path) + u"\" in the undo journal \"" +
                              FJournal->Path() + u"\": " + SystemErrorText(journalErr) + u". The file was not written";
                h.Commit = TPreparedCommit();  // its temporary file goes
                if (FJournal) FJournal->Dropped(h.Kept);
                FSlots[h.Index] = Failed(std::make_exception_ptr(Exception(message)));
                ++settled;
            }
            FSettled.fetch_add(static_cast<int64_t>(settled), std::memory_order_relaxed);
            std::lock_guard lock(FMutex);
            if (settled > placed.size()) FQuit = true;
            for (TInHand& h : ready) FReady.push_back(std::move(h));
            FInHand -= static_cast<int64_t>(settled);
            FWork.notify_all();
        }
    }

    void EndFlusher(std::thread& flusher) {
        if (!flusher.joinable()) return;
        {
            std::lock_guard lock(FMutex);
            FWorkersDone = true;
            FFlushWake.notify_all();
        }
        flusher.join();
    }

    const std::vector<TReplaceItem>& FItems;
    const int FRootFd;
    const TReplaceExpression& FExpression;
    TUndoJournal* const FJournal;
    std::vector<TReplaceSlot> FSlots;
    const int64_t FMaxInHand;
    const std::vector<size_t> FOrder;  // the items' indices in the order they are taken up
    TSharedFlush FOwnFlush;
    IFileFlush& FFlush;
    bool FLeave = false;  // set before the workers start: flushes are left to the flusher
    bool FJournalLeave = false;  // set before the workers start: so are the journal's
    uint64_t FJournalDev = 0;    // set before the workers start: the journal's file system
    std::atomic<bool> FQuit{false};
    // Items whose slots are final, for the caller's progress; a count only,
    // so no order with the slots is needed.
    std::atomic<int64_t> FSettled{0};
    std::mutex FMutex;
    std::condition_variable FWake;       // the caller: a worker finished
    std::condition_variable FWork;       // the workers: a file is ready, a place in hand is free, the run quits
    std::condition_variable FFlushWake;  // the flusher: a file waits for a flush, or the workers are done
    size_t FNext = 0;                    // guarded by FMutex: the next item to take up
    size_t FFinished = 0;                // guarded by FMutex
    int64_t FInHand = 0;                 // guarded by FMutex: files taken and not yet settled
    std::deque<TInHand> FReady;          // guarded by FMutex
    std::vector<TInHand> FAwaitData;     // guarded by FMutex
    std::vector<TInHand> FAwaitFolder;   // guarded by FMutex
    bool FWorkersDone = false;           // guarded by FMutex
    int64_t FBytes = 0;                  // guarded by FMutex: bytes of the files being prepared
    std::set<size_t> FHolders;           // guarded by FMutex: the items whose bytes are in hand
    std::condition_variable FRoom;
};

}  // namespace

int32_t DefaultReplaceThreads() {
    // A worker waits for no flush (the flusher makes them); what it
    // waits for is the disk: on file systems that discard freed blocks at
    // once, the discard of each old content's blocks, which the block layer
    // lets only a few at a time. 200,000 small files on ext4 mounted with
    // discard, paired runs on a shared machine: 64 workers 19.1 s to 29.3 s,
    // 256 workers 21.2 s to 29.1 s, 512 26.9 s, 16 32.9 s.
    return 64;
}

std::vector<TReplaceSlot> RunReplace(const std::vector<TReplaceItem>& items, int rootFd,
                                     const TReplaceExpression& expression, int32_t threads,
                                     const std::function<bool()>& stop, TUndoJournal* journal,
                                     IFileFlush* flush, const TReplaceProgress& progress) {
    threads = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), items.size()));
    // Running out of descriptors would fail files that are fine.
    const TRunShape shape = ShapeTheDescriptorsAllow(threads);
    if (shape.Workers <= 1) return RunHere(items, rootFd, expression, stop, journal, progress);
    return TWorkers(items, rootFd, expression, journal, shape.InHand, flush).Run(shape.Workers, stop, progress);
}

}  // namespace trawlix
