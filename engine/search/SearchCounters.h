// How far a search has come, for a front end to show while it runs: files
// looked at and bytes read. Written by the search's helper threads, read by
// any thread; the values only grow.
#pragma once

#include <atomic>
#include <cstdint>

namespace trawlix {

struct TSearchCounters {
    // Files whose reading (or looking at) ended, whether they matched, could
    // not be read or were no regular file.
    std::atomic<int64_t> Files{0};
    // Bytes read from files (not from folders).
    std::atomic<int64_t> Bytes{0};
};

}  // namespace trawlix
