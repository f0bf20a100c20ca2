// Read seams for tests of searches that must end and stop: a file that
// never ends and a file whose reads hang until released. Made on the test
// thread, called on the search's helper threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>

#include "engine/platform/ReadSeam.h"

namespace trawlix::test {

// Puts a read seam in place for a scope.
struct TSeamScope {
    explicit TSeamScope(IReadSeam* seam) { SetReadSeam(seam); }
    ~TSeamScope() { SetReadSeam(nullptr); }
};

// A read seam that acts on one file, known by its device and inode so that
// every descriptor of it counts, however it was opened.
class TOneFileSeam : public IReadSeam {
public:
    explicit TOneFileSeam(const std::string& path) {
        struct stat st;
        if (stat(path.c_str(), &st) != 0) throw std::runtime_error("no file " + path);
        FDev = st.st_dev;
        FIno = st.st_ino;
    }

protected:
    bool IsTheFile(int fd) const {
        struct stat st;
        return fstat(fd, &st) == 0 && st.st_dev == FDev && st.st_ino == FIno;
    }

private:
    dev_t FDev;
    ino_t FIno;
};

// Stands in for a file that says it holds nothing and never ends, as
// /proc/self/pagemap does (about 256 GiB): every read of it gives all that
// was asked for (the reader's own buffer is left as it was). Reads of other
// files go to the system. OnRead is called with the number of each read of
// the file, on the reading thread. Past 4 GiB it ends after all, so that a
// reader that would never stop fails instead of hanging.
class TEndlessFile : public TOneFileSeam {
public:
    using TOneFileSeam::TOneFileSeam;
    ssize_t Read(int fd, char* buf, size_t n, off_t offset) override {
        if (!IsTheFile(fd)) return IReadSeam::Read(fd, buf, n, offset);
        const size_t number = Reads.fetch_add(1) + 1;
        if (OnRead) OnRead(number);
        if (Bytes.load() >= (uint64_t(4) << 30)) return 0;
        Bytes.fetch_add(n);
        return static_cast<ssize_t>(n);
    }
    std::atomic<size_t> Reads{0};
    std::atomic<uint64_t> Bytes{0};
    std::function<void(size_t)> OnRead;
};

// Holds every read of one file until released (or, should nothing release
// it, for a minute, so that a fault fails the test instead of hanging it).
class TStuckFile : public TOneFileSeam {
public:
    using TOneFileSeam::TOneFileSeam;
    ssize_t Read(int fd, char* buf, size_t n, off_t offset) override {
        if (IsTheFile(fd)) {
            std::unique_lock lock(FMutex);
            FEntered = true;
            FChanged.notify_all();
            FChanged.wait_for(lock, std::chrono::seconds(60), [this] { return FReleased; });
        }
        return IReadSeam::Read(fd, buf, n, offset);
    }
    bool Entered() {
        std::lock_guard lock(FMutex);
        return FEntered;
    }
    void Release() {
        std::lock_guard lock(FMutex);
        FReleased = true;
        FChanged.notify_all();
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    bool FEntered = false;   // guarded by FMutex
    bool FReleased = false;  // guarded by FMutex
};

}  // namespace trawlix::test
