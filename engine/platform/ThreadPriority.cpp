// LowerThreadPriority. Runs on the calling thread.
#include "engine/platform/ThreadPriority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace trawlix {

void LowerThreadPriority() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // A nice value can itself be -1, so only errno, cleared first, tells it from a failure.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    // Higher is weaker: 0 becomes 1, and 19 stays.
    if (current < 19) setpriority(PRIO_PROCESS, tid, current + 1);
}

}  // namespace trawlix
