// A small event loop that plays the UI thread where there is no window: the
// command-line front end and the tests. Post from any thread; run on the
// thread that owns the loop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

#include "engine/search/Dispatcher.h"

namespace trawlix {

class TEventLoop : public IDispatcher {
public:
    void Post(std::function<void()> task) override;

    // Runs tasks until done() is true (tested before each wait and after each
    // task). Returns false when the timeout passed first.
    bool RunUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::hours(24 * 365));
    // Runs what is queued now, without waiting.
    void ProcessPending();
    // Runs at most one task, waiting up to timeout for it; true when one ran.
    bool ProcessOne(std::chrono::milliseconds timeout);

    // Called on the loop's thread each time it is about to wait with no task
    // queued: the posting side (a search) is waiting for something itself, so
    // what the loop's owner holds back for a batch should go out now.
    void SetOnIdle(std::function<void()> onIdle) { FOnIdle = std::move(onIdle); }

private:
    std::function<void()> FOnIdle;             // the loop's thread only
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<std::function<void()>> FTasks;  // guarded by FMutex
    std::atomic<int> FQueued{0};               // FTasks.size(), for a short spin before sleeping
};

}  // namespace trawlix
