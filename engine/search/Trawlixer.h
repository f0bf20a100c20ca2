// The search job: a worker thread that walks a folder tree breadth-first,
// filters files by their full path, reads and matches each kept file and hands
// every finding to its owner's handler on the UI thread, in order, while it
// waits. Create, Terminate and SetPrioFolder are called on the UI thread;
// the walk runs on the job's own thread, its file work on helper threads.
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
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/files/FoundFile.h"
#include "engine/search/Dispatcher.h"
#include "engine/search/SearchCounters.h"
#include "engine/search/SearchOptions.h"

namespace trawlix {

enum TTrawlixerNotifyMessage : int {
    nmError = 0,
    nmDone = 1,
    nmFolderFound = 2,
    nmProgress = 3,
    nmFolderDone = 4,
    nmMatchFound = 5,
};

// An entry below the folder that a search could not search: a folder it could
// not list, a file it could not read (not opened, too large), with the
// reason. FIFOs, sockets, devices and entries gone since their folder was
// listed are not among them: they are passed quietly.
struct TSkippedEntry {
    std::u16string Path;
    std::u16string Reason;
};

// msg and vals are valid for the duration of the call only.
using TTrawlixerNotifyEvent =
    std::function<void(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals)>;

// How a job spreads its work; what it delivers is the same for every
// setting. The defaults are what every front end uses; tests compare them
// with a plain sequential run.
struct TTrawlixerTuning {
    // Helper threads that read and match files; -1: one per usable core.
    int Helpers = -1;
    // Folders listed ahead of their turn while earlier ones are notified.
    bool ListAhead = true;
    // Notifications prepared at most before the job waits for the UI to
    // take them; 1: each is handed over and waited for on its own, the plain
    // walk that the others must equal. The UI thread returns to its loop
    // after Slice within a batch and runs the rest in a task of its own.
    size_t MaxBatch = 4096;
    std::chrono::microseconds Slice{20'000};
};

class TTrawlixer : public std::enable_shared_from_this<TTrawlixer> {
public:
    // Starts a job at once, below normal priority. The job keeps itself alive
    // until its thread ends; the returned reference is the owner's, to drop
    // after the last notification or right after Terminate. dispatcher null:
    // MainDispatcher().
    static std::shared_ptr<TTrawlixer> Create(TSearchOptions Options, TTrawlixerNotifyEvent OnNotify,
                                              IDispatcher* dispatcher = nullptr, TTrawlixerTuning tuning = {});
    ~TTrawlixer();
    TTrawlixer(const TTrawlixer&) = delete;
    TTrawlixer& operator=(const TTrawlixer&) = delete;

    // From now on nothing more is delivered; a job waiting for a hand-over is
    // released at once. Does not wait for the thread.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    // The folder to list next, relative to the root: "/a/b" names
    // Folder + "/a/b". Empty for none.
    void SetPrioFolder(std::u16string relative);
    std::u16string PrioFolder() const;

    // What the walk could not search so far, in walk order, from the entry
    // numbered from on (0: all), so that an owner can tell each entry once as
    // it comes. The notifications do not change for these entries: a file
    // that could not be read is still matched as the empty text. Any thread.
    std::vector<TSkippedEntry> Skipped(size_t from = 0) const;
    // The file that the error which ended the run came from (one whose
    // reading or matching failed: an expression that cannot be carried out
    // on it, memory running out for it), so that a front end can name it
    // beside the error's message; empty when no such error ended the run.
    // Set before nmError is sent. Any thread.
    std::u16string FailedFile() const;

    // Files searched and bytes read so far; the object stays valid for as
    // long as the caller keeps it, after the job too. Any thread.
    std::shared_ptr<const TSearchCounters> Counters() const { return FCounters; }

    // The file of the nmMatchFound being handled, as the search read it, so
    // that a replace writes that file and no other. UI thread, while the
    // handler runs.
    const TFoundFile& NotifiedFile() const { return FNotifiedFile; }

    // Terminates every job still running and joins its thread. Every front end
    // calls it before main returns; no job thread outlives it.
    static void TerminateAll();
    // The same, waiting at most patience for the threads to end: true when
    // all of them did. A job still inside one file's work (a read that the
    // system does not return from, one huge file's matching) stays
    // registered, for a later TerminateAll; a program that gets false and
    // will not wait ends with _Exit, so that no destructor waits for it.
    static bool TerminateAllWithin(std::chrono::milliseconds patience);
    // Jobs whose threads have not ended yet.
    static int RunningJobs();

private:
    class TWalk;
    struct TNotification {
        TTrawlixerNotifyMessage Nm;
        std::u16string Msg;
        std::vector<int32_t> Vals;
        // Not for the handler: Msg is an entry that could not be searched,
        // for Skipped, and this the reason.
        std::u16string SkipReason{};
        bool Skip = false;
        TFoundFile Found{};  // nmMatchFound: the file read
    };
    // Notifications in their order. Clearing keeps the slots, and their
    // strings their room, so that a steady stream of them allocates and
    // frees nothing: making and freeing three strings per match was a
    // quarter of the job thread's time on a search with many.
    class TBatch {
    public:
        size_t size() const { return FCount; }
        bool empty() const { return FCount == 0; }
        void clear() { FCount = 0; }
        const TNotification& operator[](size_t i) const { return FItems[i]; }
        // The next slot, holding whatever it held before.
        TNotification& Add() {
            if (FCount == FItems.size()) FItems.emplace_back();
            return FItems[FCount++];
        }
        void swap(TBatch& other) {
            FItems.swap(other.FItems);
            std::swap(FCount, other.FCount);
        }

    private:
        std::vector<TNotification> FItems;
        size_t FCount = 0;
    };
    // Where the notifications of one chosen folder begin in a batch, and the
    // priority folder its choice was made with.
    struct TSegment {
        size_t First;
        uint64_t Seq;
        std::u16string Prio;
    };

    TTrawlixer() = default;
    void ThreadBody();
    void Execute();
    // Queues a notification for the handler.
    void Notify(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals,
                const TFoundFile& found = {});
    // Queues an entry that could not be searched: it joins Skipped when the
    // UI thread comes to it, so only what the handler has been shown counts.
    void NotifySkipped(const std::u16string& path, std::u16string reason);
    // The slot of a notification to prepare, then queued with Queued; null
    // once the job is terminated.
    TNotification* NextSlot();
    void Queued();
    // Posts the queued notifications to the UI thread; no batch may be in
    // flight. Does not wait.
    void Post();
    // Waits until the batch in flight has been handled, in order; raises the
    // handler's error. Returns the number of the folder at which the UI
    // stopped because the priority folder had changed, or 0.
    uint64_t Wait();
    // The batch in flight has been handled.
    bool Returned() const;
    // The oldest notification not yet posted has waited at least this long.
    bool Waited(std::chrono::microseconds age) const;
    void SyncNotify();

    TSearchOptions FOptions;
    TTrawlixerTuning FTuning;
    TTrawlixerNotifyEvent FOnNotify;
    // Job thread only: the notifications prepared and not yet posted, their
    // folders, whether a batch is with the UI, the last folder posted.
    TBatch FQueued;
    std::vector<TSegment> FQueuedSegments;
    std::chrono::steady_clock::time_point FQueuedSince;  // when the first of FQueued came
    bool FInFlight = false;
    bool FHandlerFailed = false;
    uint64_t FPostedSeq = 0;
    // Written by the job thread only while no batch is in flight, read and
    // advanced by SyncNotify only while one is.
    TBatch FHanded;
    std::vector<TSegment> FHandedSegments;
    size_t FHandedNext = 0;
    size_t FHandedSegment = 0;
    TFoundFile FNotifiedFile;  // UI thread: that of the notification being handled

    IDispatcher* FDispatcher = nullptr;
    std::atomic<bool> FTerminated{false};
    const std::shared_ptr<TSearchCounters> FCounters = std::make_shared<TSearchCounters>();

    void AddSkipped(const std::u16string& path, std::u16string reason);
    void SetFailedFile(std::u16string path);

    mutable std::mutex FSkippedMutex;
    std::vector<TSkippedEntry> FSkipped;  // guarded by FSkippedMutex
    std::u16string FFailedFile;           // guarded by FSkippedMutex

    mutable std::mutex FPrioMutex;
    std::u16string FPrioFolder;  // guarded by FPrioMutex

    std::mutex FHandMutex;
    std::condition_variable FHandDone;
    bool FHandPending = false;        // guarded by FHandMutex
    // Mirrors !FHandPending for the job's short spin before it sleeps.
    std::atomic<bool> FHandReturned{false};
    std::exception_ptr FHandError;    // guarded by FHandMutex
    uint64_t FHandStop = 0;           // guarded by FHandMutex
};

}  // namespace trawlix
