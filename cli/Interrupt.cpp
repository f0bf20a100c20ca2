// The interrupt guard: sigaction handlers that record the signal. Main thread.
#include "cli/Interrupt.h"

#include <atomic>
#include <csignal>

namespace trawlix {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[std::size(kSignals)];

// Lock-free, so that the handler may store into it.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnSignal(int sig) { gSignal.store(sig); }

}  // namespace

TInterruptGuard::TInterruptGuard() {
    gSignal.store(0);
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    // Restarted system calls: a write in hand goes on to its end.
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], nullptr, &gPrevious[i]);
        // A signal ignored when the program started stays ignored: a run
        // under nohup, or in the background of a shell without job control,
        // was asked not to stop for it.
        const bool ignored = !(gPrevious[i].sa_flags & SA_SIGINFO) && gPrevious[i].sa_handler == SIG_IGN;
        if (!ignored) sigaction(kSignals[i], &sa, nullptr);
    }
}

TInterruptGuard::~TInterruptGuard() {
    if (FRestored) return;
    for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
    FRestored = true;
}

int TInterruptGuard::Signal() const { return gSignal.load(); }

void TInterruptGuard::Resend() {
    const int sig = Signal();
    if (!FRestored) {
        for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
        FRestored = true;
    }
    if (sig != 0) std::raise(sig);
}

}  // namespace trawlix
