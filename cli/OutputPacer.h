// When the buffered output of a streamed search goes out to its reader. One
// write per matching file costs a system call each (37,000 of them for a
// common word in a kernel tree), so the lines gather in the stream's buffer
// and go out together: at the latest kLatest after the last time they went
// out (looked at as each file is written), whenever the search waits for
// something (the loop has nothing to run: a slow folder, a file that takes
// its time), and at the end. A reader piping into head or watching a
// terminal sees what was found as promptly as before. The loop's thread.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>

namespace trawlix {

class TOutputPacer {
public:
    using TClock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::milliseconds kLatest{50};

    // clock: the time source, a test's seam; empty for the steady clock.
    explicit TOutputPacer(std::ostream& out, TClock clock = {});

    // A file's output has been put into the stream; it goes out now when the
    // last flush lies kLatest or more behind. False once the stream has failed
    // (the reader went away, a full disk), and then for good.
    bool Wrote();
    // Sends what is pending now. False once the stream has failed.
    bool Flush();
    // Something was written since the last flush.
    bool Pending() const { return FPending; }

private:
    std::chrono::steady_clock::time_point Now() const;

    std::ostream& FOut;
    TClock FClock;
    std::chrono::steady_clock::time_point FLastFlush;
    bool FPending = false;
};

}  // namespace trawlix
