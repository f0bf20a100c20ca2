// TQtDispatcher: Post on any thread, the drain on the UI thread.
#include "ui/QtDispatcher.h"

#include <QMetaObject>

#include <chrono>

namespace trawlix {

namespace {

// How long one drain may hold the UI thread before the loop gets its turn.
constexpr auto kDrainBudget = std::chrono::milliseconds(8);
// How long a drain waits awake for the next task once the queue is empty. A
// job posts its next notification moments after the previous one was
// handled; putting the UI thread to sleep and waking it again for each one
// made a search of the kernel tree more than twice as slow as trawlix-find on
// a busy machine. The wait costs nothing once the searches have ended.
constexpr auto kAwake = std::chrono::microseconds(400);

}  // namespace

void TQtDispatcher::Post(std::function<void()> task) {
    bool schedule = false;
    {
        std::lock_guard lock(FMutex);
        FTasks.push_back(std::move(task));
        FQueued.fetch_add(1, std::memory_order_release);
        if (!FScheduled) schedule = FScheduled = true;
    }
    if (schedule) Schedule();
}

void TQtDispatcher::Schedule() {
    QMetaObject::invokeMethod(this, [this] { Drain(); }, Qt::QueuedConnection);
}

void TQtDispatcher::Drain() {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kDrainBudget;
    for (;;) {
        if (FQueued.load(std::memory_order_acquire) == 0) {
            const auto until = Clock::now() + kAwake;
            while (FQueued.load(std::memory_order_acquire) == 0 && Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
        std::function<void()> task;
        {
            std::lock_guard lock(FMutex);
            if (FTasks.empty()) {
                FScheduled = false;
                return;
            }
            task = std::move(FTasks.front());
            FTasks.pop_front();
            FQueued.fetch_sub(1, std::memory_order_relaxed);
        }
        // The task catches what its handler raises and carries it back to
        // the job; nothing crosses the event loop.
        task();
        if (Clock::now() >= deadline) {
            // Still scheduled: the next drain comes after what the loop has
            // waiting, input and painting included.
            Schedule();
            return;
        }
    }
}

}  // namespace trawlix
