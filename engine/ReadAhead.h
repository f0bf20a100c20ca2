// Reads and matches the files of a job ahead of its notifications on helper
// threads, so that the job's hand-overs to the UI and the file work overlap.
// The job thread submits files in listing order and takes their results in
// the same order; what the handler sees does not change. Each helper thread
// owns its own expression object; the job thread owns this object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/FileMatcher.h"

namespace trawlix {

struct TFileTask {
    explicit TFileTask(std::u16string path) : Path(std::move(path)) {}
    const std::u16string Path;
    // 0 queued, 1 being worked on, 2 done; whoever moves it from 0 to 1 does it.
    std::atomic<int> State{0};
    // Written by the thread that did the task, read after State is 2.
    std::vector<int32_t> Vals;
    std::u16string Unread;  // why the file could not be read; empty when it was
    std::exception_ptr Error;
};

class TReadAhead {
public:
    // helpers 0: everything runs on the job thread when its result is taken.
    TReadAhead(const std::u16string& pattern, bool ignoreCase, bool multiLine, TTrawlixerCountMatches mode,
               int helpers);
    ~TReadAhead();
    TReadAhead(const TReadAhead&) = delete;
    TReadAhead& operator=(const TReadAhead&) = delete;

    std::shared_ptr<TFileTask> Submit(std::u16string path);
    // Hands over every task made by Submit since the last Flush at once: one
    // wake-up per batch, not one per file, since waking a sleeping thread is
    // the dearest thing a pool does on a virtual machine.
    void Flush();
    // The values of the file's match notification (empty: no match); raises
    // what reading or matching raised. A task nobody started yet is done here
    // with own, the job thread's matcher.
    std::vector<int32_t> Take(TFileTask& task, TFileMatcher& own);

    // Helper threads worth starting on this machine.
    static int DefaultHelpers();

private:
    void HelperBody();
    static void Run(TFileTask& task, TFileMatcher& matcher);

    const std::u16string FPattern;
    const bool FIgnoreCase;
    const bool FMultiLine;
    const TTrawlixerCountMatches FMode;

    std::mutex FMutex;
    std::condition_variable FWork;   // tasks queued, or stopping
    std::condition_variable FDone;   // a task finished
    std::deque<std::shared_ptr<TFileTask>> FQueue;  // guarded by FMutex
    std::vector<std::shared_ptr<TFileTask>> FBatch; // job thread only
    bool FStopping = false;                         // guarded by FMutex
    std::vector<std::thread> FHelpers;
};

}  // namespace trawlix
