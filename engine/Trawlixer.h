// The search job: a worker thread that walks a folder tree breadth-first,
// filters files by their full path, reads and matches each kept file and hands
// every finding to its owner's handler on the UI thread, one at a time, while
// it waits. Create, Terminate and SetPrioFolder are called on the UI thread;
// the walk runs on the job's own thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/Dispatcher.h"

namespace trawlix {

enum TTrawlixerCountMatches : int { ncFiles = 0, ncMatches = 1, ncSubMatches = 2 };

enum TTrawlixerNotifyMessage : int {
    nmError = 0,
    nmDone = 1,
    nmFolderFound = 2,
    nmProgress = 3,
    nmFolderDone = 4,
    nmMatchFound = 5,
};

// An entry below the folder that a search could not search: a folder it could
// not list, a file it could not read (not opened, not a regular file, too
// large), with the reason.
struct TSkippedEntry {
    std::u16string Path;
    std::u16string Reason;
};

// msg and vals are valid for the duration of the call only.
using TTrawlixerNotifyEvent =
    std::function<void(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals)>;

class TTrawlixer : public std::enable_shared_from_this<TTrawlixer> {
public:
    // Starts a job at once, below normal priority. The job keeps itself alive
    // until its thread ends; the returned reference is the owner's, to drop
    // after the last notification or right after Terminate. dispatcher null:
    // MainDispatcher().
    static std::shared_ptr<TTrawlixer> Create(std::u16string Folder, std::u16string Files, std::u16string NotFiles,
                                              std::u16string Pattern, bool IgnoreCase, bool MultiLine,
                                              TTrawlixerCountMatches CountMatches, TTrawlixerNotifyEvent OnNotify,
                                              IDispatcher* dispatcher = nullptr);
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

    // Terminates every job still running and joins its thread. Every front end
    // calls it before main returns; no job thread outlives it.
    static void TerminateAll();
    // Jobs whose threads have not ended yet.
    static int RunningJobs();

private:
    TTrawlixer() = default;
    void ThreadBody();
    void Execute();
    void Notify(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals);
    void SyncNotify();

    std::u16string FFolder;
    std::u16string FFiles;
    std::u16string FNotFiles;
    std::u16string FPattern;
    bool FIgnoreCase = false;
    bool FMultiLine = false;
    TTrawlixerCountMatches FCountMatches = ncFiles;
    TTrawlixerNotifyEvent FOnNotify;
    // Written by the job thread only while no hand-over is pending, read by
    // SyncNotify only while the job waits for it.
    TTrawlixerNotifyMessage FOnNotify_nm = nmDone;
    std::u16string FOnNotify_msg;
    std::vector<int32_t> FOnNotify_vals;

    IDispatcher* FDispatcher = nullptr;
    std::atomic<bool> FTerminated{false};

    void AddSkipped(const std::u16string& path, std::u16string reason);

    mutable std::mutex FSkippedMutex;
    std::vector<TSkippedEntry> FSkipped;  // guarded by FSkippedMutex

    mutable std::mutex FPrioMutex;
    std::u16string FPrioFolder;  // guarded by FPrioMutex

    std::mutex FHandMutex;
    std::condition_variable FHandDone;
    bool FHandPending = false;        // guarded by FHandMutex
    // Mirrors !FHandPending for the job's short spin before it sleeps.
    std::atomic<bool> FHandReturned{false};
    std::exception_ptr FHandError;    // guarded by FHandMutex
};

}  // namespace trawlix
