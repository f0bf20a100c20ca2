// TEventLoop and the process-wide main dispatcher. Tasks run on the loop's
// owning thread.
#include "engine/EventLoop.h"

#include <atomic>

namespace trawlix {

namespace {
std::atomic<IDispatcher*> gMainDispatcher{nullptr};
}

// Null until a dispatcher is set. The acquire load pairs with the release store below, so a thread
// that sees the pointer also sees what was written before it was published.
IDispatcher* MainDispatcher() { return gMainDispatcher.load(std::memory_order_acquire); }
void SetMainDispatcher(IDispatcher* dispatcher) { gMainDispatcher.store(dispatcher, std::memory_order_release); }

void TEventLoop::Post(std::function<void()> task) {
    {
        std::lock_guard lock(FMutex);
        FTasks.push_back(std::move(task));
    }
    FWake.notify_one();
}

bool TEventLoop::ProcessOne(std::chrono::milliseconds timeout) {
    std::function<void()> task;
    {
        std::unique_lock lock(FMutex);
        if (!FWake.wait_for(lock, timeout, [this] { return !FTasks.empty(); })) return false;
        task = std::move(FTasks.front());
        FTasks.pop_front();
    }
    // Run with the mutex released, so a task may itself call Post without deadlock.
    task();
    return true;
}

void TEventLoop::ProcessPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(FMutex);
        // Tasks posted while the batch runs land in the emptied queue and wait for a later call,
        // so a task that reposts itself cannot keep this one looping.
        batch.swap(FTasks);
    }
    for (auto& task : batch) task();
}

bool TEventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        // The cap has done() looked at again at least every 50 ms while idle, even when nothing is
        // posted: an idle 120 ms timeout waits about 50, 50 and 20.
        ProcessOne(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

}  // namespace trawlix
