// While a replace writes files, SIGINT, SIGTERM and SIGHUP ask it to stop
// after the file in hand instead of ending the program in the middle of one,
// which would leave a half-done save behind; while a search runs, they ask it
// to stop and hand out what it has found before the program ends. A signal
// that was ignored when the guard came (nohup) stays ignored. Main thread;
// the handler only stores the signal's number.
#pragma once

namespace trawlix {

class TInterruptGuard {
public:
    TInterruptGuard();   // installs the handlers
    ~TInterruptGuard();  // puts the previous ones back
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

    // The signal that arrived, or 0.
    int Signal() const;
    // Puts the previous handlers back and sends the signal that arrived to
    // the process again, so that it ends as that signal would have ended it
    // (returns when that signal is ignored or handled elsewhere).
    void Resend();

private:
    bool FRestored = false;
};

}  // namespace trawlix
