// TTrawlixer: the walk (job thread, TWalk; its files are read and matched
// ahead by the job's TReadAhead helpers), the hand-over (job thread waits, UI
// thread runs SyncNotify over a batch of notifications) and the registry that
// joins every job thread before the program ends.
#include "engine/search/Trawlixer.h"


#include <deque>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "engine/base/Exception.h"
#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFile.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/FileMatcher.h"
#include "engine/search/ReadAhead.h"

namespace trawlix {

namespace {

// Job threads are joinable, never detached: the registry joins the ones that
// have ended whenever a job starts, and all of them in TerminateAll.
struct TJobThread {
    std::thread Thread;
    std::weak_ptr<TTrawlixer> Job;
    std::shared_ptr<std::atomic<bool>> Ended;
};

struct TJobRegistry {
    std::mutex Mutex;
    std::vector<TJobThread> Threads;  // guarded by Mutex
    std::condition_variable Ended;    // a job thread has ended (with Mutex)

    // Takes out the threads that have ended, to be joined outside the lock.
    std::vector<TJobThread> TakeEnded() {
        std::vector<TJobThread> ended;
        std::lock_guard lock(Mutex);
        for (auto it = Threads.begin(); it != Threads.end();) {
            if (it->Ended->load(std::memory_order_acquire)) {
                ended.push_back(std::move(*it));
                it = Threads.erase(it);
            } else {
                ++it;
            }
        }
        return ended;
    }

    // Takes out every thread and tells its job to stop; the caller joins
    // them, or waits for them, outside the lock.
    std::vector<TJobThread> TakeAllTerminating() {
        std::vector<TJobThread> all;
        {
            std::lock_guard lock(Mutex);
            all.swap(Threads);
        }
        for (auto& t : all)
            if (auto job = t.Job.lock()) job->Terminate();
        return all;
    }

    ~TJobRegistry() { TTrawlixer::TerminateAll(); }
};

TJobRegistry& Registry() {
    static TJobRegistry registry;
    return registry;
}

std::atomic<int> gRunningJobs{0};

// How long a job waits awake for its handler before it sleeps: a few
// microseconds on current machines, about what a small batch takes.
constexpr int kHandOverSpins = 500;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A queued folder, and its listing once that was asked for.
struct TQueuedFolder {
    std::u16string Path;   // as reported
    std::string Bytes;     // as opened
    std::shared_ptr<const TAncestor> Chain;  // this folder and its ancestors; null when unknown
    std::shared_ptr<TListTask> Listing;      // null until listed or read ahead
};

// A batch worth waking the UI thread for: so many notifications, or the
// oldest of them waiting so long. Each wake-up costs a switch on a core that
// a helper needs.
constexpr size_t kWorthABatch = 128;
constexpr std::chrono::microseconds kBatchAge{2'000};
// Results the job lets gather before it wakes for them.
constexpr size_t kWakeEvery = 128;

// How far the walk reads ahead of its notifications: enough files to keep the
// helpers busy while a folder's notifications go out, not so many that a
// stopped search leaves much work behind.
constexpr size_t kReadAheadFiles = 2048;
constexpr size_t kReadAheadFolders = 256;

// Every directory that this search has walked or queued, by device and inode.
// A folder reached through a symbolic link is entered only when its directory
// is not among them: links that fan out (or the link farms below /sys) would
// otherwise multiply the walk with every level. A real folder is always
// entered, so its real path wins wherever it is met and no directory is
// walked more than twice.
class TSeenDirs {
public:
    // True when the directory was not seen before; it is seen from now on.
    bool Add(const TFileId& id) { return FSeen.insert(id).second; }
    void Remove(const TFileId& id) { FSeen.erase(id); }

private:
    std::set<TFileId> FSeen;
};

}  // namespace

std::shared_ptr<TTrawlixer> TTrawlixer::Create(TSearchOptions Options, TTrawlixerNotifyEvent OnNotify,
                                               IDispatcher* dispatcher, TTrawlixerTuning tuning) {
    if (!dispatcher) dispatcher = MainDispatcher();
    if (!dispatcher) throw Exception(std::u16string(u"No UI dispatcher to deliver search results to"));

    // Before the job's thread and its helpers make their arenas: each is
    // made with the slack from the start.
    KeepHeapSlack();
    std::shared_ptr<TTrawlixer> job(new TTrawlixer());
    job->FOptions = std::move(Options);
    job->FTuning = tuning;
    if (job->FTuning.MaxBatch == 0) job->FTuning.MaxBatch = 1;
    job->FOnNotify = std::move(OnNotify);
    job->FDispatcher = dispatcher;

    auto& registry = Registry();
    for (auto& ended : registry.TakeEnded()) ended.Thread.join();

    auto endedFlag = std::make_shared<std::atomic<bool>>(false);
    gRunningJobs.fetch_add(1);
    std::lock_guard lock(registry.Mutex);
    // The thread holds the job until its body returns: the job frees itself
    // when the walk ends and nobody else holds it.
    std::thread thread;
    try {
        thread = std::thread([self = job, endedFlag]() mutable {
            self->ThreadBody();
            self.reset();
            gRunningJobs.fetch_sub(1);
            TJobRegistry& registry = Registry();
            {
                std::lock_guard lock(registry.Mutex);
                endedFlag->store(true, std::memory_order_release);
            }
            registry.Ended.notify_all();
        });
    } catch (...) {
        gRunningJobs.fetch_sub(1);
        throw;
    }
    registry.Threads.push_back(TJobThread{std::move(thread), job, endedFlag});
    return job;
}

TTrawlixer::~TTrawlixer() = default;

void TTrawlixer::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    {
        std::lock_guard lock(FHandMutex);
    }
    FHandDone.notify_all();
}

std::vector<TSkippedEntry> TTrawlixer::Skipped(size_t from) const {
    std::lock_guard lock(FSkippedMutex);
    if (from >= FSkipped.size()) return {};
    return std::vector<TSkippedEntry>(FSkipped.begin() + static_cast<std::ptrdiff_t>(from), FSkipped.end());
}

void TTrawlixer::AddSkipped(const std::u16string& path, std::u16string reason) {
    std::lock_guard lock(FSkippedMutex);
    FSkipped.push_back(TSkippedEntry{path, std::move(reason)});
}

std::u16string TTrawlixer::FailedFile() const {
    std::lock_guard lock(FSkippedMutex);
    return FFailedFile;
}

void TTrawlixer::SetFailedFile(std::u16string path) {
    std::lock_guard lock(FSkippedMutex);
    FFailedFile = std::move(path);
}

void TTrawlixer::SetPrioFolder(std::u16string relative) {
    std::lock_guard lock(FPrioMutex);
    FPrioFolder = std::move(relative);
}

std::u16string TTrawlixer::PrioFolder() const {
    std::lock_guard lock(FPrioMutex);
    return FPrioFolder;
}

void TTrawlixer::TerminateAll() {
    std::vector<TJobThread> all = Registry().TakeAllTerminating();
    for (auto& t : all)
        if (t.Thread.joinable()) t.Thread.join();
}

bool TTrawlixer::TerminateAllWithin(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto& registry = Registry();
    std::vector<TJobThread> all = registry.TakeAllTerminating();
    auto ended = [&all] {
        for (const auto& t : all)
            if (!t.Ended->load(std::memory_order_acquire)) return false;
        return true;
    };
    {
        std::unique_lock lock(registry.Mutex);
        registry.Ended.wait_until(lock, deadline, ended);
    }
    std::vector<TJobThread> running;
    for (auto& t : all) {
        if (t.Ended->load(std::memory_order_acquire)) t.Thread.join();
        else running.push_back(std::move(t));
    }
    const bool allEnded = running.empty();
    std::lock_guard lock(registry.Mutex);
    for (auto& t : running) registry.Threads.push_back(std::move(t));
    return allEnded;
}

int TTrawlixer::RunningJobs() { return gRunningJobs.load(); }

void TTrawlixer::ThreadBody() {
    LowerThreadPriority();
    try {
        Execute();
    } catch (...) {
        // An error of the handler while it handled nmError or nmDone ends the
        // job at once; nothing may leave the thread.
    }
}

// One run's working data and the steps of the walk, on the job thread.
//
// The walk runs ahead of the UI. It chooses each next folder with the
// priority folder as it is at that moment and prepares that folder's
// notifications while the UI thread still handles earlier ones; at most one
// batch is with the UI at a time. Every folder's notifications carry the
// priority folder its choice was made with, and the UI thread, right before
// it delivers the first of them (so right after the previous folder's last
// one was handled, as one notification at a time would have it), checks that
// the priority folder is still the same. If it is not, it stops there, and
// the walk undoes that folder and every one after it and chooses again. So
// the handler sees exactly what a walk that waited for each notification
// would have shown it.
class TTrawlixer::TWalk {
public:
    explicit TWalk(TTrawlixer& job)
        : FJob(job), FOptions(job.FOptions), FSearch(TCompiledSearch::Compile(FOptions)),
          FReadAhead(FSearch, job.FTuning.Helpers < 0 ? TReadAhead::DefaultHelpers() : job.FTuning.Helpers,
                     job.FTerminated) {
        FReadAhead.CountInto(job.FCounters.get());
        // A rejected expression is reported at once, not only when the first
        // file reaches it (a tree without files would otherwise hide it).
        FSearch->Check();

        TQueuedFolder root;
        root.Path = FOptions.Folder;
        // An empty root is the file system's root (on Windows the current
        // drive's); paths below it begin with the separator.
        root.Bytes = FOptions.Folder.empty() ? std::string(1, kPathSeparatorByte) : EncodePath(FOptions.Folder);
        if (TFileStatus st; PathStatus(root.Bytes, true, st)) {
            root.Chain = std::make_shared<const TAncestor>(TAncestor{.Id = st.Id, .Parent = nullptr});
            FSeen.Add(st.Id);
        }
        FQueue.push_back(std::move(root));
    }

    // Steps 5 to 9: folder after folder until the queue is empty and every
    // notification has been handled, or the job is terminated.
    void Run() {
        while (!FJob.Terminated()) {
            if (!FQueue.empty()) {
                Folder();
            } else if (FJob.FInFlight || !FJob.FQueued.empty()) {
                // Folders that turn out to be chosen wrongly come back.
                Settle();
            } else {
                return;
            }
        }
    }

private:
    // What choosing a folder changed, to undo it.
    struct TChoice {
        uint64_t Seq;          // its number, which its notifications carry
        size_t Index;          // where the folder was in the queue
        TQueuedFolder Folder;  // the folder, while it may have to go back
        size_t Queued = 0;     // sub-folders appended to the queue
        std::vector<TFileId> Seen;  // directories claimed
    };

    // One folder, steps 5 to 8.
    void Folder() {
        std::u16string prio = FJob.PrioFolder();
        const size_t index = ChooseNextFolder(prio);
        FChoices.push_back(TChoice{++FSeq, index, std::move(FQueue[index]), 0, {}});
        FQueue.erase(FQueue.begin() + static_cast<std::ptrdiff_t>(index));
        FJob.FQueuedSegments.push_back(TSegment{FJob.FQueued.size(), FSeq, std::move(prio)});
        try {
            NotifyFolder(FChoices.back());
        } catch (...) {
            // The handler's error ends the run right where it was raised.
            if (FJob.Terminated() || FJob.FHandlerFailed) throw;
            // The error stands only once everything before it has been
            // handled and the folder proves to be the one to list.
            if (Settle() && Complete()) throw;
        }
    }

    // False when the folder was undone.
    bool NotifyFolder(TChoice& choice) {
        TQueuedFolder& folder = choice.Folder;
        FJob.Notify(nmProgress, folder.Path, {});
        if (!folder.Listing) folder.Listing = Submit(folder);
        if (FJob.FTuning.ListAhead) ListAhead();
        FReadAhead.Flush();
        // Listing may take a while (a slow disk): what is ready goes out.
        if (!Await(*folder.Listing)) return false;
        FReadAhead.TakeListing(*folder.Listing);
        if (!folder.Listing->ListError.empty()) FJob.NotifySkipped(folder.Path, folder.Listing->ListError);
        const std::vector<TListedEntry>& entries = folder.Listing->Entries;
        for (size_t index = 0; index < entries.size(); ++index) {
            const TListedEntry& e = entries[index];
            if (FJob.Terminated()) return false;
            if (e.IsFolder) {
                // A directory is claimed by the first path that reports it, in
                // the order of the notifications, whichever folders were listed
                // ahead; a real folder is always entered.
                if (const TAncestor* self = e.FolderChain.get()) {
                    if (FSeen.Add(self->Id)) choice.Seen.push_back(self->Id);
                    else if (e.FolderIsLink) continue;
                }
                FQueue.push_back(TQueuedFolder{e.Path, e.FolderBytes, e.FolderChain, nullptr});
                ++choice.Queued;
                FJob.Notify(nmFolderFound, e.Path, {});
            } else {
                if (e.FilterError) std::rethrow_exception(e.FilterError);
                // While this file is still read, what is ready goes out. The
                // job waits for a file a little further on, so that it wakes
                // once for a run of results rather than once for each.
                if (!TReadAhead::Ready(*e.Task) && !Await(*e.Task, LaterFile(entries, index))) return false;
                const std::vector<int32_t>* vals = nullptr;
                try {
                    vals = &FReadAhead.Take(*e.Task);
                } catch (...) {
                    FJob.SetFailedFile(e.Path);
                    throw;
                }
                if (!e.Task->Unread.empty()) FJob.NotifySkipped(e.Path, e.Task->Unread);
                if (!vals->empty()) FJob.Notify(nmMatchFound, e.Path, *vals, e.Task->Found);
            }
            if (FJob.FQueued.size() >= FJob.FTuning.MaxBatch && !Settle()) return false;
        }
        FJob.Notify(nmFolderDone, folder.Path, {});
        return Poll();
    }

    // Waits for the batch with the UI, then hands over what is prepared.
    // False when folders were undone.
    bool Settle() {
        if (!Complete()) return false;
        FJob.Post();
        return true;
    }

    // Hands over what is prepared if the UI is done with the last batch and
    // enough has gathered (or waited long enough) to be worth waking the UI
    // thread for; does not wait. False when folders were undone.
    bool Poll() {
        if (FJob.FInFlight && !FJob.Returned()) return true;
        if (FJob.FQueued.size() < kWorthABatch && !FJob.Waited(kBatchAge)) return true;
        return Settle();
    }

    // Before the job waits for a helper's result: a short wait first, then
    // what is prepared goes out, so the UI is never held up by a slow file.
    // False when folders were undone.
    bool Await(const TTask& task, const TTask* later = nullptr) {
        if (TReadAhead::Ready(task) || FReadAhead.WaitReady(later ? *later : task, kBatchAge)) return true;
        return Settle();
    }

    // The file task some files after index in the listing, or in the
    // listings of the next queued folders that are read already (their files
    // were queued after these), else the last one there is; helpers take
    // tasks in order, so by the time it is done the ones before it mostly
    // are too. Looking past the folder's end matters where the helpers are
    // slower than the job: with a wake-up per folder, the job's sleeps and
    // wake-ups took a tenth of two cores.
    const TTask* LaterFile(const std::vector<TListedEntry>& entries, size_t index) const {
        const TTask* later = nullptr;
        size_t files = 0;
        auto look = [&](const std::vector<TListedEntry>& list, size_t from) {
            for (size_t i = from; i < list.size() && files < kWakeEvery; ++i) {
                if (!list[i].Task) continue;
                later = list[i].Task.get();
                ++files;
            }
        };
        look(entries, index);
        for (size_t q = 0; q < FQueue.size() && q < kReadAheadFolders && files < kWakeEvery; ++q) {
            const TListTask* listing = FQueue[q].Listing.get();
            if (!listing || !TReadAhead::Ready(*listing)) break;
            look(listing->Entries, 0);
        }
        return later;
    }

    // Waits for the batch with the UI (raising the handler's error) and
    // settles the choices it carried. False when folders were undone (or the
    // job was terminated meanwhile).
    bool Complete() {
        if (!FJob.FInFlight) return true;
        const uint64_t stop = FJob.Wait();
        if (FJob.Terminated()) return false;
        const uint64_t confirmed = stop ? stop - 1 : FJob.FPostedSeq;
        // The newest choice stays, confirmed or not: its folder may still be
        // in progress, adding to it.
        for (; FChoices.size() > 1 && FChoices.front().Seq <= confirmed; FChoices.pop_front())
            FReadAhead.Release(std::move(FChoices.front().Folder.Listing));
        if (!stop) return true;
        FJob.FQueued.clear();
        FJob.FQueuedSegments.clear();
        for (; !FChoices.empty() && FChoices.back().Seq >= stop; FChoices.pop_back()) Undo(FChoices.back());
        return false;
    }

    void Undo(TChoice& choice) {
        for (size_t i = 0; i < choice.Queued; ++i) FQueue.pop_back();
        for (const TFileId& id : choice.Seen) FSeen.Remove(id);
        FQueue.insert(FQueue.begin() + static_cast<std::ptrdiff_t>(choice.Index), std::move(choice.Folder));
    }

    // Step 5: the priority folder if it is queued, else the first one.
    size_t ChooseNextFolder(const std::u16string& prio) const {
        if (prio.empty()) return 0;
        const size_t want = FOptions.Folder.size() + prio.size();
        const std::u16string wanted = FOptions.Folder + prio;
        for (size_t i = 0; i < FQueue.size(); ++i)
            if (FQueue[i].Path.size() == want && SameTextIgnoreCase(FQueue[i].Path, wanted)) return i;
        return 0;
    }

    std::shared_ptr<TListTask> Submit(const TQueuedFolder& folder) {
        // Below an empty root (the file system's root) names follow the separator alone.
        std::string prefix = FOptions.Folder.empty() && folder.Path.empty() ? std::string() : folder.Bytes;
        return FReadAhead.SubmitListing(folder.Path, folder.Bytes, std::move(prefix), folder.Chain);
    }

    // Has the next queued folders listed now, so that the helpers read their
    // files while this folder's notifications go out. Which folders are
    // listed ahead changes nothing that the handler sees.
    void ListAhead() {
        for (size_t i = 0; i < FQueue.size() && i < kReadAheadFolders; ++i) {
            if (FReadAhead.PendingFiles() >= kReadAheadFiles || FJob.Terminated()) break;
            if (!FQueue[i].Listing) FQueue[i].Listing = Submit(FQueue[i]);
        }
    }

    TTrawlixer& FJob;
    const TSearchOptions& FOptions;
    const std::shared_ptr<const TCompiledSearch> FSearch;
    std::deque<TQueuedFolder> FQueue;
    // Directories are claimed in notification order, so a directory goes to
    // the first path that reports it.
    TSeenDirs FSeen;
    std::deque<TChoice> FChoices;  // folders chosen and not yet confirmed, oldest first
    uint64_t FSeq = 0;
    // Last: its helpers stop before the rest of the run's data goes.
    TReadAhead FReadAhead;
};

void TTrawlixer::Execute() {
    std::u16string error;
    bool failed = false;
    auto fail = [&](std::u16string message) {
        failed = true;
        error = std::move(message);
    };
    try {
        TWalk walk(*this);
        walk.Run();
    } catch (const std::bad_alloc&) {
        fail(u"Out of memory");
    } catch (const std::exception& e) {
        fail(MessageOf(e));
    } catch (...) {
        // Whatever a handler throws, the run still ends with nmError, nmDone.
        fail(u"Unknown error");
    }
    if (Terminated()) return;
    // What is still prepared was never to be sent: the run ended before it.
    FQueued.clear();
    FQueuedSegments.clear();
    // A batch still with the UI comes first; its handler's error is the one
    // that ended the run.
    if (FInFlight) {
        try {
            Wait();
        } catch (const std::exception& e) {
            fail(MessageOf(e));
            SetFailedFile({});
        } catch (...) {
            fail(u"Unknown error");
            SetFailedFile({});
        }
        if (Terminated()) return;
    }
    if (failed) Notify(nmError, error, {});
    Notify(nmDone, std::u16string(), {});
    Post();
    Wait();
}

void TTrawlixer::Notify(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals,
                        const TFoundFile& found) {
    TNotification* n = NextSlot();
    if (!n) return;
    n->Nm = nm;
    n->Msg.assign(msg);
    n->Vals.assign(vals.begin(), vals.end());
    n->SkipReason.clear();
    n->Skip = false;
    n->Found = found;
    Queued();
}

void TTrawlixer::NotifySkipped(const std::u16string& path, std::u16string reason) {
    TNotification* n = NextSlot();
    if (!n) return;
    n->Nm = nmError;
    n->Msg.assign(path);
    n->Vals.clear();
    n->SkipReason = std::move(reason);
    n->Skip = true;
    n->Found = {};
    Queued();
}

bool TTrawlixer::Waited(std::chrono::microseconds age) const {
    return !FQueued.empty() && std::chrono::steady_clock::now() - FQueuedSince >= age;
}

TTrawlixer::TNotification* TTrawlixer::NextSlot() {
    if (Terminated()) return nullptr;
    if (FQueued.empty()) FQueuedSince = std::chrono::steady_clock::now();
    return &FQueued.Add();
}

void TTrawlixer::Queued() {
    if (FTuning.MaxBatch == 1) {
        Post();
        Wait();
    }
}

bool TTrawlixer::Returned() const { return FHandReturned.load(std::memory_order_acquire); }

void TTrawlixer::Post() {
    if (Terminated()) FQueued.clear();
    if (FQueued.empty()) return;
    FHanded.swap(FQueued);
    FHandedSegments.swap(FQueuedSegments);
    FQueued.clear();
    FQueuedSegments.clear();
    if (!FHandedSegments.empty()) FPostedSeq = FHandedSegments.back().Seq;
    FHandedNext = 0;
    FHandedSegment = 0;
    {
        std::lock_guard lock(FHandMutex);
        FHandPending = true;
        FHandError = nullptr;
        FHandStop = 0;
    }
    FHandReturned.store(false, std::memory_order_relaxed);
    FInFlight = true;
    FDispatcher->Post([self = shared_from_this()] { self->SyncNotify(); });
}

uint64_t TTrawlixer::Wait() {
    if (!FInFlight) return 0;
    // A batch usually takes the handler microseconds; waiting for it awake
    // saves a sleep and a wake-up.
    for (int spin = 0; spin < kHandOverSpins && !Returned() && !Terminated(); ++spin) CpuRelax();
    std::exception_ptr error;
    uint64_t stop = 0;
    {
        std::unique_lock lock(FHandMutex);
        FHandDone.wait(lock, [this] { return !FHandPending || Terminated(); });
        // The UI thread may still be inside SyncNotify (a handler that
        // terminates the job), so the batch is left alone from now on.
        if (Terminated()) return 0;
        FInFlight = false;
        error = std::exchange(FHandError, nullptr);
        stop = FHandStop;
    }
    FHanded.clear();
    FHandedSegments.clear();
    if (error) {
        FHandlerFailed = true;
        std::rethrow_exception(error);
    }
    return stop;
}

void TTrawlixer::SyncNotify() {
    std::exception_ptr error;
    uint64_t stop = 0;
    const auto start = std::chrono::steady_clock::now();
    while (FHandedNext < FHanded.size()) {
        // A notification still waiting when the owner terminated the job is
        // dropped here, and so is everything after it.
        if (Terminated()) break;
        // A folder chosen with a priority folder that has changed since: the
        // walk takes it back, with everything after it.
        if (FHandedSegment < FHandedSegments.size() && FHandedSegments[FHandedSegment].First == FHandedNext) {
            const TSegment& segment = FHandedSegments[FHandedSegment++];
            if (PrioFolder() != segment.Prio) {
                stop = segment.Seq;
                break;
            }
        }
        const TNotification& n = FHanded[FHandedNext++];
        if (n.Skip) {
            AddSkipped(n.Msg, n.SkipReason);
            // Back to the UI's loop, so that its owner can tell the entry
            // before anything after it is handled.
            if (FHandedNext < FHanded.size()) {
                FDispatcher->Post([self = shared_from_this()] { self->SyncNotify(); });
                return;
            }
            continue;
        }
        // The handler gets its own copy of the values, valid for the call.
        std::vector<int32_t> vals = n.Vals;
        FNotifiedFile = n.Found;
        try {
            FOnNotify(n.Nm, n.Msg, vals);
        } catch (...) {
            error = std::current_exception();
            break;
        }
        // Back to the UI's own loop now and then, however long the batch:
        // the rest follows in a task of its own.
        if (FHandedNext < FHanded.size() && std::chrono::steady_clock::now() - start >= FTuning.Slice) {
            FDispatcher->Post([self = shared_from_this()] { self->SyncNotify(); });
            return;
        }
    }
    {
        std::lock_guard lock(FHandMutex);
        FHandPending = false;
        // Handed over whole: the job's thread, which reads it, is then the
        // only one to hold the error, and frees it itself.
        FHandError = std::move(error);
        FHandStop = stop;
    }
    FHandReturned.store(true, std::memory_order_release);
    FHandDone.notify_all();
}

}  // namespace trawlix
