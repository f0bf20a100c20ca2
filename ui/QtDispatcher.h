// The hand-over to the UI thread on Qt's event loop. Jobs post tasks into a
// queue of this object's own; one queued Qt event at a time drains it on the
// UI thread. A job hands over its next notification right after the previous
// one was handled, so the drain looks for it awake for a moment before it
// gives the loop back, and it gives the loop back after a few milliseconds at
// the latest, so that painting and input are never held up. Post from any
// thread; tasks run on the UI thread, in the order posted. The dispatcher must
// outlive every job that may still post to it (the program's entry terminates
// and joins them first).
#pragma once

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>

#include "engine/search/Dispatcher.h"

namespace trawlix {

class TQtDispatcher : public QObject, public IDispatcher {
    Q_OBJECT
public:
    explicit TQtDispatcher(QObject* parent = nullptr) : QObject(parent) {}
    void Post(std::function<void()> task) override;

private:
    void Drain();
    void Schedule();

    std::mutex FMutex;
    std::deque<std::function<void()>> FTasks;  // guarded by FMutex
    bool FScheduled = false;                   // guarded by FMutex: a drain event is queued or running
    std::atomic<int> FQueued{0};               // FTasks.size(), for looking without the lock
};

}  // namespace trawlix
