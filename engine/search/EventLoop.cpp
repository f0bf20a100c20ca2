// TEventLoop and the process-wide main dispatcher. Tasks run on the loop's
// owning thread.
#include "engine/search/EventLoop.h"

#include <atomic>

namespace trawlix {

namespace {
std::atomic<IDispatcher*> gMainDispatcher{nullptr};
}

IDispatcher* MainDispatcher() { return gMainDispatcher.load(std::memory_order_acquire); }
void SetMainDispatcher(IDispatcher* dispatcher) { gMainDispatcher.store(dispatcher, std::memory_order_release); }

void TEventLoop::Post(std::function<void()> task) {
    {
        std::lock_guard lock(FMutex);
        FTasks.push_back(std::move(task));
        FQueued.fetch_add(1, std::memory_order_release);
    }
    FWake.notify_one();
}

bool TEventLoop::ProcessOne(std::chrono::milliseconds timeout) {
    // A job posts its next notification right after the previous one was
    // handled; looking for it awake for a moment avoids a sleep per hand-over.
    for (int spin = 0; spin < 500 && FQueued.load(std::memory_order_acquire) == 0; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    if (FOnIdle && FQueued.load(std::memory_order_acquire) == 0) FOnIdle();
    std::function<void()> task;
    {
        std::unique_lock lock(FMutex);
        if (!FWake.wait_for(lock, timeout, [this] { return !FTasks.empty(); })) return false;
        task = std::move(FTasks.front());
        FTasks.pop_front();
        FQueued.fetch_sub(1, std::memory_order_relaxed);
    }
    task();
    return true;
}

void TEventLoop::ProcessPending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(FMutex);
        batch.swap(FTasks);
        FQueued.store(0, std::memory_order_relaxed);
    }
    for (auto& task : batch) task();
}

bool TEventLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        ProcessOne(std::min(left, std::chrono::milliseconds(50)));
    }
    return true;
}

}  // namespace trawlix
