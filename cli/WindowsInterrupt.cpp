// The interrupt guard on Windows: a console control handler records Ctrl+C,
// Ctrl+Break and the console's closing. The handler runs on a thread that
// the system starts for it. For a closing console, log-off or shut-down the
// system ends the process once the handler returns, so the handler holds it
// back until the guard goes (the file in hand is finished by then) or the
// system's own grace period runs out.
#include "cli/Interrupt.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace trawlix {
namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Set when the guard has gone: a held-back closing may go on.
HANDLE gReleased = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            gSignal.store(SIGINT);
            return TRUE;
        case CTRL_BREAK_EVENT:
            gSignal.store(SIGBREAK);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            gSignal.store(SIGTERM);
            if (gReleased) ::WaitForSingleObject(gReleased, INFINITE);
            return FALSE;  // the next handler, in the end the system's: the process ends
        default:
            return FALSE;
    }
}

void Release() {
    ::SetConsoleCtrlHandler(OnControl, FALSE);
    if (gReleased) ::SetEvent(gReleased);
}

}  // namespace

TInterruptGuard::TInterruptGuard() {
    gSignal.store(0);
    if (!gReleased) gReleased = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (gReleased) ::ResetEvent(gReleased);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

TInterruptGuard::~TInterruptGuard() {
    if (FRestored) return;
    Release();
    FRestored = true;
}

int TInterruptGuard::Signal() const { return gSignal.load(); }

// The process ends as Ctrl+C ends a console program that does not handle it,
// with the status STATUS_CONTROL_C_EXIT. A closing console ends it as soon as
// the handler lets go.
void TInterruptGuard::Resend() {
    const int sig = Signal();
    if (!FRestored) {
        Release();
        FRestored = true;
    }
    if (sig == SIGINT || sig == SIGBREAK) ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace trawlix
