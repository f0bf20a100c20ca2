// Reads and matches the files of a job ahead of its notifications on helper
// threads, so that the job's hand-overs to the UI and the file work overlap.
// The job thread submits files in listing order and takes their results in
// the same order; what the handler sees does not change. Each helper thread
// owns its expression objects, a private descriptor table and one read
// buffer made once; files too large for that buffer share a byte budget, so
// that the memory of a search does not grow with the files it meets. Once the
// search is terminated, queued work is left undone and a file being read is
// given up within one step of its reading. The job thread owns this object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/FoundFile.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/search/FileMatcher.h"
#include "engine/search/SearchCounters.h"
#include "engine/search/SearchOptions.h"

namespace trawlix {

// The state of a task: 0 queued, 1 being worked on, 2 done; whoever moves it
// from 0 to 1 does it. What the task produced is written by the thread that
// did it and read after State is 2.
struct TTask {
    // What a task is, looked at for every task taken (a virtual look-up by
    // type cost a thirtieth of a helper's time).
    enum TKind : uint8_t { tkFile, tkList, tkPart };
    explicit TTask(TKind kind) : Kind(kind) {}
    virtual ~TTask() = default;
    const TKind Kind;
    std::atomic<int> State{0};
    std::exception_ptr Error;
};

struct TFileTask : TTask {
    TFileTask(std::string name, size_t leafAt, bool regular, bool plain)
        : TTask(tkFile), Name(std::move(name)), LeafAt(leafAt), Regular(regular), Plain(plain) {}
    const std::string Name;  // the path as opened
    const size_t LeafAt;     // where the entry's own name begins in Name
    // The listing saw a regular file, so it is opened without looking first;
    // Plain: and not through a link.
    const bool Regular;
    const bool Plain;
    std::vector<int32_t> Vals;
    // Why the file could not be read; empty when it was, and for what is
    // passed quietly (not a regular file, gone since the listing).
    std::u16string Unread;
    // For a file that matched: what was read, in which folder (set by the
    // listing), for a replace to find that very file again.
    uint64_t FolderDev = 0, FolderIno = 0;
    TFoundFile Found;
    bool Taken = false;     // job thread only
};

// A directory on the walked path: the loop guard compares a new folder with
// every ancestor, so a link back up the tree is neither reported nor entered.
struct TAncestor {
    TFileId Id;
    std::shared_ptr<const TAncestor> Parent;
};

// One entry of a listing, between reading the listing and notifying it.
struct TListedEntry {
    std::u16string Path;
    bool IsFolder = false;
    // For a folder: reached through a symbolic link; its path as opened; its
    // directory and ancestors (null when it could not be looked at).
    bool FolderIsLink = false;
    std::string FolderBytes;
    std::shared_ptr<const TAncestor> FolderChain;
    std::shared_ptr<TFileTask> Task;  // for a kept file
    std::exception_ptr FilterError;   // for a file whose filter test failed
};

struct TListTask : TTask {
    TListTask(std::u16string path, std::string bytes, std::string childPrefix, std::shared_ptr<const TAncestor> chain)
        : TTask(tkList), Path(std::move(path)), Bytes(std::move(bytes)), ChildPrefix(std::move(childPrefix)), Chain(std::move(chain)) {}
    const std::u16string Path;               // as reported
    const std::string Bytes;                 // as opened
    const std::string ChildPrefix;           // what an entry's name is appended to, after a separator
    const std::shared_ptr<const TAncestor> Chain;  // this folder and its ancestors; null when unknown
    // Its sub-folders (links back up the walked path left out) and its files
    // that pass both filters, in listing order.
    std::vector<TListedEntry> Entries;
    size_t Files = 0;
    std::u16string ListError;  // why the folder could not be listed; empty when it was
    int Lister = -1;           // the helper that listed it; -1: another thread
};

// Bytes that the files being read at one moment may hold in memory together,
// beyond the helpers' own buffers. A request larger than the whole budget
// waits until nothing else is held and then takes all of it, so a file of
// any size is still read, one such file at a time.
class TByteBudget {
public:
    explicit TByteBudget(size_t total) : FTotal(total), FFree(total) {}
    // Blocks until the bytes are free; returns what was taken, for Release.
    size_t Acquire(size_t bytes);
    void Release(size_t taken);
    size_t Total() const { return FTotal; }

private:
    const size_t FTotal;
    std::mutex FMutex;
    std::condition_variable FFreed;
    size_t FFree;  // guarded by FMutex
};

class TReadAhead {
public:
    // helpers 0: everything runs on the job thread when its result is taken.
    TReadAhead(std::shared_ptr<const TCompiledSearch> search, int helpers, const std::atomic<bool>& terminated);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    // A folder's listing, read by a helper once Flush hands it over; its kept
    // files go to the helpers as soon as it is read.
    std::shared_ptr<TListTask> SubmitListing(std::u16string path, std::string bytes, std::string childPrefix,
                                             std::shared_ptr<const TAncestor> chain);
    // Hands every listing submitted since the last Flush to the helpers, with
    // one wake-up.
    void Flush();
    // The listing, read here on the job thread if nobody has started it;
    // raises what reading it raised. Its files are then queued.
    void TakeListing(TListTask& task);
    // The values of the file's match notification (empty: no match); raises
    // what reading or matching raised. A task nobody started yet is done here,
    // on the job thread. May be taken again, with the same outcome; the
    // values live as long as the task.
    const std::vector<int32_t>& Take(TFileTask& task);
    // A listing whose notifications are all handled, freed by the helper
    // that made it, when that helper next looks for work: its entries are
    // in that helper's heap (malloc's arena), and any other thread freeing
    // them would wait for that heap's lock on every entry.
    void Release(std::shared_ptr<TListTask> listing);
    // Waits up to timeout for a helper to finish the task; true when it has.
    bool WaitReady(const TTask& task, std::chrono::microseconds timeout);
    // True when the task's result is in, so taking it will not wait.
    static bool Ready(const TTask& task) { return task.State.load(std::memory_order_acquire) == 2; }
    // Files listed whose results have not been taken yet.
    size_t PendingFiles() const { return FPendingFiles.load(std::memory_order_relaxed); }

    // Files read and bytes read from now on go to counters (null: nowhere),
    // which must outlive this object. Any thread.
    void CountInto(TSearchCounters* counters) { FCounters.store(counters, std::memory_order_relaxed); }

    // Helper threads worth starting: the cores this process may run on.
    static int DefaultHelpers();

    // The bytes of one helper's read buffer and of the shared budget, and of
    // the piece of it that files are first read and looked at in.
    static constexpr size_t kBufferBytes = size_t(1) << 20;
    static constexpr size_t kPieceBytes = size_t(64) << 10;
    static constexpr size_t kBudgetBytes = size_t(48) << 20;
    // A file of at least two such parts is counted part by part on every
    // helper that is free, rather than by one helper alone.
    static constexpr size_t kPartBytes = size_t(1) << 20;

    // What one thread needs to list folders and read and match files; made on
    // that thread.
    struct TWorker;

private:
    void HelperBody(int index);
    void Queue(std::vector<std::shared_ptr<TTask>>& tasks);
    // Wakes helpers for so many tasks just queued.
    void Wake(size_t tasks);
    void Work(TTask& task, std::unique_ptr<TWorker>& worker);
    void List(TListTask& task, TWorker& worker);
    // Reading one file, step by step (see ReadAhead.cpp).
    class TFileBytes;
    void Read(TFileTask& task, TWorker& worker);
    int Open(TFileTask& task, TWorker& worker);
    static int Unread(TFileTask& task, std::u16string why);
    static int Failed(TFileTask& task, int error);
    void ReadFile(TFileTask& task, TWorker& worker, TFd& fd, TFileBytes& file);
    void ReadLarge(int fd, size_t size, bool inPlace, TWorker& worker, TFileBytes& file);
    bool Stopped() const { return FTerminated.load(std::memory_order_relaxed); }
    // kMatches: the expression is its literals alone, one of them was
    // found, and only whether the file matches is asked.
    enum TScan { kNoMatch, kMayMatch, kMatches, kTooLarge, kStopped };
    using TLook = std::function<std::optional<TScan>(std::string_view view, uint64_t start, bool last)>;
    TScan InPieces(int fd, TWorker& worker, size_t have, size_t keep, const TLook& look);
    TScan MayMatchInPieces(int fd, TWorker& worker, size_t have);
    TScan CountInPieces(int fd, TWorker& worker, size_t have, const TLiteralPrefilter& prefilter, uint64_t& count);
    TScan AutomatonInPieces(int fd, TWorker& worker, size_t have);
    std::optional<size_t> FileLength(int fd, TWorker& worker, size_t reported);
    std::optional<std::vector<int32_t>> MatchInParts(std::string_view text, TWorker& worker);
    // Marks the task done and wakes whoever waits for it.
    void Finish(TTask& task);
    // Does the task here unless somebody else started it, then waits for it.
    void TakeTask(TTask& task);

    const std::shared_ptr<const TCompiledSearch> FSearch;
    const std::atomic<bool>& FTerminated;
    TByteBudget FBudget{kBudgetBytes};
    std::unique_ptr<TWorker> FOwn;  // the job thread's, made when it first needs one
    std::vector<std::shared_ptr<TTask>> FListings;  // job thread only: submitted, not yet handed over
    // Per helper: the listings it made that it is to free.
    struct TFreeList {
        std::mutex Mutex;
        std::vector<std::shared_ptr<TListTask>> Listings;  // guarded by Mutex
        std::atomic<bool> Waiting{false};  // Listings is not empty (a hint; written under Mutex)
    };
    std::vector<std::unique_ptr<TFreeList>> FFreeLists;  // one per helper, made before they start
    std::atomic<size_t> FPendingFiles{0};
    std::atomic<TSearchCounters*> FCounters{nullptr};

    std::mutex FMutex;
    std::condition_variable FWork;   // tasks queued, or stopping
    std::mutex FDoneMutex;           // held by the job thread while it waits
    std::condition_variable FDone;   // the awaited task finished (with FDoneMutex)
    std::deque<std::shared_ptr<TTask>> FQueue;  // guarded by FMutex
    std::atomic<const TTask*> FAwaited{nullptr};  // what the job thread waits for, written under FDoneMutex
    bool FStopping = false;                     // guarded by FMutex
    std::atomic<int> FIdle{0};                  // helpers waiting for work (written under FMutex)
    std::vector<std::thread> FHelpers;
};

}  // namespace trawlix
