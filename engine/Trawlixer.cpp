// TTrawlixer: the walk (job thread; its files are read and matched ahead by
// the job's TReadAhead helpers), the hand-over (job thread waits, UI thread
// runs SyncNotify) and the registry that joins every job thread before the
// program ends.
#include "engine/Trawlixer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <new>
#include <set>
#include <thread>
#include <utility>

#include "engine/Exception.h"
#include "engine/FileHandle.h"
#include "engine/FileMatcher.h"
#include "engine/ReadAhead.h"
#include "engine/TextFile.h"
#include "engine/ThreadPriority.h"
#include "engine/Utf.h"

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

    ~TJobRegistry() { TTrawlixer::TerminateAll(); }
};

TJobRegistry& Registry() {
    static TJobRegistry registry;
    return registry;
}

std::atomic<int> gRunningJobs{0};

// How long a job waits awake for its handler before it sleeps: a few tens of
// microseconds on current machines.
constexpr int kHandOverSpins = 4000;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A directory on the walked path: the loop guard compares a new folder with
// every ancestor, so a link back up the tree is neither reported nor entered.
struct TAncestor {
    dev_t Dev;
    ino_t Ino;
    std::shared_ptr<const TAncestor> Parent;
};

struct TEntry;

struct TQueuedFolder {
    std::u16string Path;   // as reported
    std::string Bytes;     // as opened
    std::shared_ptr<const TAncestor> Chain;  // this folder and its ancestors; null when unknown
    // Its listing, when it was read ahead while an earlier folder was notified.
    std::shared_ptr<std::vector<TEntry>> Listed;
    // Why the listing could not be read, when it was read ahead and could not.
    std::u16string ListError;
};

// One entry of a listing, between reading the listing and notifying it.
struct TEntry {
    std::u16string Path;
    std::unique_ptr<TQueuedFolder> Folder;  // set for a folder
    std::shared_ptr<TFileTask> Task;        // set for a kept file
    std::exception_ptr FilterError;
};

size_t CountFiles(const std::vector<TEntry>& entries) {
    size_t n = 0;
    for (const auto& e : entries) n += e.Folder ? 0 : 1;
    return n;
}

// How far the walk reads ahead of its notifications: enough files to keep the
// helpers busy while a folder's notifications go out, not so many that a
// stopped search leaves much work behind.
constexpr size_t kReadAheadFiles = 512;
constexpr size_t kReadAheadFolders = 64;

// Every directory that this search has walked or queued, by device and inode.
// A folder reached through a symbolic link is entered only when its directory
// is not among them: links that fan out (or the link farms below /sys) would
// otherwise multiply the walk with every level. A real folder is always
// entered, so its real path wins wherever it is met and no directory is
// walked more than twice.
class TSeenDirs {
public:
    // True when the directory was not seen before; it is seen from now on.
    bool Add(const struct stat& st) { return FSeen.emplace(st.st_dev, st.st_ino).second; }

private:
    std::set<std::pair<dev_t, ino_t>> FSeen;
};

bool IsAncestor(const std::shared_ptr<const TAncestor>& chain, const struct stat& st) {
    for (const TAncestor* a = chain.get(); a; a = a->Parent.get())
        if (a->Dev == st.st_dev && a->Ino == st.st_ino) return true;
    return false;
}

// Closes a listing also when an error leaves it early.
struct TDirCloser {
    DIR* Dir;
    ~TDirCloser() {
        if (Dir) closedir(Dir);
    }
};

}  // namespace

std::shared_ptr<TTrawlixer> TTrawlixer::Create(std::u16string Folder, std::u16string Files, std::u16string NotFiles,
                                               std::u16string Pattern, bool IgnoreCase, bool MultiLine,
                                               TTrawlixerCountMatches CountMatches, TTrawlixerNotifyEvent OnNotify,
                                               IDispatcher* dispatcher) {
    if (!dispatcher) dispatcher = MainDispatcher();
    if (!dispatcher) throw Exception(std::u16string(u"No UI dispatcher to deliver search results to"));

    std::shared_ptr<TTrawlixer> job(new TTrawlixer());
    job->FFolder = std::move(Folder);
    job->FFiles = std::move(Files);
    job->FNotFiles = std::move(NotFiles);
    job->FPattern = std::move(Pattern);
    job->FIgnoreCase = IgnoreCase;
    job->FMultiLine = MultiLine;
    job->FCountMatches = CountMatches;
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
            endedFlag->store(true, std::memory_order_release);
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

void TTrawlixer::SetPrioFolder(std::u16string relative) {
    std::lock_guard lock(FPrioMutex);
    FPrioFolder = std::move(relative);
}

std::u16string TTrawlixer::PrioFolder() const {
    std::lock_guard lock(FPrioMutex);
    return FPrioFolder;
}

void TTrawlixer::TerminateAll() {
    auto& registry = Registry();
    std::vector<TJobThread> all;
    {
        std::lock_guard lock(registry.Mutex);
        all.swap(registry.Threads);
    }
    for (auto& t : all)
        if (auto job = t.Job.lock()) job->Terminate();
    for (auto& t : all)
        if (t.Thread.joinable()) t.Thread.join();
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

void TTrawlixer::Execute() {
    std::u16string error;
    bool failed = false;
    try {
        std::deque<TQueuedFolder> queue;
        // Listings are read in queue order (also when read ahead), so a
        // directory is claimed by the first path that lists it.
        TSeenDirs seen;
        {
            TQueuedFolder root;
            root.Path = FFolder;
            // An empty root is the file system's root; paths below it begin with "/".
            root.Bytes = FFolder.empty() ? std::string("/") : EncodePath(FFolder);
            struct stat st;
            if (stat(root.Bytes.c_str(), &st) == 0) {
                root.Chain = std::make_shared<const TAncestor>(TAncestor{st.st_dev, st.st_ino, nullptr});
                seen.Add(st);
            }
            queue.push_back(std::move(root));
        }

        TFileMatcher search(FPattern, FIgnoreCase, FMultiLine, FCountMatches);
        auto files = MakePathFilter(FFiles);
        auto notFiles = MakePathFilter(FNotFiles);
        // A rejected expression is reported at once, not only when the first
        // file reaches it (a tree without files would otherwise hide it).
        search.Match(std::u16string());
        files->Test(u"");
        notFiles->Test(u"");
        TReadAhead readAhead(FPattern, FIgnoreCase, FMultiLine, FCountMatches, TReadAhead::DefaultHelpers());

        // Reads one folder's listing: its sub-folders (links back up the
        // walked path left out) and its files that pass both filters, each
        // handed to the helpers.
        auto listFolder = [&](const TQueuedFolder& folder, std::u16string& listError) {
            std::vector<TEntry> entries;
            TDirCloser listing{opendir(folder.Bytes.c_str())};
            if (!listing.Dir) {
                listError = SystemErrorText(errno);
                return entries;
            }
            const int dirFd = dirfd(listing.Dir);
            const std::string prefixBytes = FFolder.empty() && folder.Path.empty() ? std::string() : folder.Bytes;
            while (dirent* entry = readdir(listing.Dir)) {
                if (Terminated()) break;
                const char* name = entry->d_name;
                // ".", ".." and every hidden entry: skipped alike.
                if (name[0] == '.') continue;
                std::string nameBytes(name);
                TEntry e;
                e.Path = folder.Path + u'/' + DecodePath(nameBytes);

                bool isDir = entry->d_type == DT_DIR;
                bool isLink = entry->d_type == DT_LNK;
                struct stat st;
                bool haveStat = false;
                if (entry->d_type == DT_UNKNOWN)
                    isLink = fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
                if (entry->d_type == DT_DIR || isLink || entry->d_type == DT_UNKNOWN) {
                    haveStat = fstatat(dirFd, name, &st, 0) == 0;
                    if (haveStat) isDir = S_ISDIR(st.st_mode);
                }
                if (isDir) {
                    if (haveStat && IsAncestor(folder.Chain, st)) continue;
                    if (haveStat && !seen.Add(st) && isLink) continue;
                    e.Folder = std::make_unique<TQueuedFolder>();
                    e.Folder->Path = e.Path;
                    e.Folder->Bytes = prefixBytes + "/" + nameBytes;
                    if (haveStat)
                        e.Folder->Chain = std::make_shared<const TAncestor>(TAncestor{st.st_dev, st.st_ino, folder.Chain});
                } else {
                    // A filter's error belongs to this file's place in the order.
                    try {
                        bool keep = true;
                        if (!FFiles.empty() && !files->Test(e.Path)) keep = false;
                        if (keep && !FNotFiles.empty() && notFiles->Test(e.Path)) keep = false;
                        if (!keep) continue;
                    } catch (...) {
                        e.FilterError = std::current_exception();
                    }
                    if (!e.FilterError) e.Task = readAhead.Submit(e.Path);
                }
                entries.push_back(std::move(e));
            }
            readAhead.Flush();
            return entries;
        };
        size_t prelistedFiles = 0;

        while (!queue.empty() && !Terminated()) {
            size_t chosen = 0;
            std::u16string prio = PrioFolder();
            if (!prio.empty()) {
                const size_t want = FFolder.size() + prio.size();
                std::u16string wanted = FFolder + prio;
                for (size_t i = 0; i < queue.size(); ++i) {
                    if (queue[i].Path.size() == want && SameTextIgnoreCase(queue[i].Path, wanted)) {
                        chosen = i;
                        break;
                    }
                }
            }
            TQueuedFolder folder = std::move(queue[chosen]);
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(chosen));
            Notify(nmProgress, folder.Path, {});

            // Listings are read whole, and every kept file goes to the helpers;
            // the notifications then follow in listing order, each file's as
            // soon as its result is in. While they go out, the helpers already
            // work on the next folders in the queue, read ahead.
            std::vector<TEntry> entries;
            std::u16string listError;
            if (folder.Listed) {
                prelistedFiles -= CountFiles(*folder.Listed);
                entries = std::move(*folder.Listed);
                listError = std::move(folder.ListError);
            } else {
                entries = listFolder(folder, listError);
            }
            if (!listError.empty()) AddSkipped(folder.Path, std::move(listError));
            for (size_t i = 0; i < queue.size() && prelistedFiles < kReadAheadFiles && i < kReadAheadFolders; ++i) {
                if (Terminated()) break;
                if (queue[i].Listed) continue;
                queue[i].Listed = std::make_shared<std::vector<TEntry>>(listFolder(queue[i], queue[i].ListError));
                prelistedFiles += CountFiles(*queue[i].Listed);
            }
            for (TEntry& e : entries) {
                if (Terminated()) break;
                if (e.Folder) {
                    queue.push_back(std::move(*e.Folder));
                    Notify(nmFolderFound, e.Path, {});
                } else {
                    if (e.FilterError) std::rethrow_exception(e.FilterError);
                    std::vector<int32_t> vals = readAhead.Take(*e.Task, search);
                    if (!e.Task->Unread.empty()) AddSkipped(e.Path, std::move(e.Task->Unread));
                    if (!vals.empty()) Notify(nmMatchFound, e.Path, vals);
                }
            }
            if (Terminated()) break;
            Notify(nmFolderDone, folder.Path, {});
        }
    } catch (const std::bad_alloc&) {
        failed = true;
        error = u"Out of memory";
    } catch (const std::exception& e) {
        failed = true;
        error = MessageOf(e);
    }
    if (Terminated()) return;
    if (failed) Notify(nmError, error, {});
    Notify(nmDone, std::u16string(), {});
}

void TTrawlixer::Notify(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals) {
    if (Terminated()) return;
    FOnNotify_nm = nm;
    FOnNotify_msg = msg;
    FOnNotify_vals.assign(vals.begin(), vals.end());
    {
        std::lock_guard lock(FHandMutex);
        FHandPending = true;
        FHandError = nullptr;
    }
    FHandReturned.store(false, std::memory_order_relaxed);
    FDispatcher->Post([self = shared_from_this()] { self->SyncNotify(); });
    // A handler usually returns within microseconds; waiting for it awake
    // saves the two sleeps and wake-ups per notification that would otherwise
    // bound the pace of the whole walk.
    for (int spin = 0; spin < kHandOverSpins && !FHandReturned.load(std::memory_order_acquire) && !Terminated(); ++spin)
        CpuRelax();
    std::exception_ptr error;
    {
        std::unique_lock lock(FHandMutex);
        FHandDone.wait(lock, [this] { return !FHandPending || Terminated(); });
        if (Terminated()) return;
        error = FHandError;
        FHandError = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

void TTrawlixer::SyncNotify() {
    std::exception_ptr error;
    if (!Terminated()) {
        std::vector<int32_t> vals = FOnNotify_vals;
        try {
            FOnNotify(FOnNotify_nm, FOnNotify_msg, vals);
        } catch (...) {
            error = std::current_exception();
        }
    }
    {
        std::lock_guard lock(FHandMutex);
        FHandPending = false;
        FHandError = error;
    }
    FHandReturned.store(true, std::memory_order_release);
    FHandDone.notify_all();
}

}  // namespace trawlix
