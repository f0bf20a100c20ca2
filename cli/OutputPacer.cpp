// TOutputPacer. The loop's thread.
#include "cli/OutputPacer.h"

#include <utility>

namespace trawlix {

// Holds back flushes by time; the clock starts at construction, so output written in the first 50
// ms waits too.
TOutputPacer::TOutputPacer(std::ostream& out, TClock clock) : FOut(out), FClock(std::move(clock)) {
    FLastFlush = Now();
}

std::chrono::steady_clock::time_point TOutputPacer::Now() const {
    return FClock ? FClock() : std::chrono::steady_clock::now();
}

bool TOutputPacer::Wrote() {
    FPending = true;
    if (!FOut) return false;
    if (Now() - FLastFlush < kLatest) return true;
    return Flush();
}

bool TOutputPacer::Flush() {
    // With nothing pending, the time of the last flush stays and only the stream's state is
    // reported.
    if (FPending) {
        FPending = false;
        FOut.flush();
        FLastFlush = Now();
    }
    return static_cast<bool>(FOut);
}

}  // namespace trawlix
