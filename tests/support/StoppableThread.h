// A thread that runs a body until asked to stop, and is stopped and joined
// at the latest when it goes, so that a failing check cannot leave it
// running. Made and stopped on the test's thread; the body runs on its own.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace trawlix::test {

class TStoppableThread {
public:
    // body runs until the flag it is given turns true.
    explicit TStoppableThread(std::function<void(const std::atomic<bool>&)> body)
        : FThread([this, body = std::move(body)] { body(FStop); }) {}
    TStoppableThread(const TStoppableThread&) = delete;
    TStoppableThread& operator=(const TStoppableThread&) = delete;
    ~TStoppableThread() { Stop(); }

    void Stop() {
        FStop = true;
        if (FThread.joinable()) FThread.join();
    }

private:
    std::atomic<bool> FStop{false};
    std::thread FThread;  // after FStop: it may use FStop as soon as it starts
};

}  // namespace trawlix::test
