// Direct and shared flushes of what a save wrote. Any thread.
#include "engine/files/FileFlush.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "engine/platform/FileHandle.h"

namespace trawlix {
namespace {

int Fsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

class TDirectFlush final : public IFileFlush {
public:
    int FlushFile(int fd) override { return Fsync(fd); }
    int FlushFolder(int dirFd) override { return Fsync(dirFd); }
};

// syncfs reports write-back errors only from Linux 5.8 on; before, a failed
// write-back would pass for a flushed file, so every file gets its own fsync.
bool SyncfsReportsErrors() {
    static const bool reports = [] {
        struct utsname u;
        int major = 0, minor = 0;
        if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

// File systems whose syncfs writes back all dirty data and metadata, and
// whose write-back errors syncfs reports.
bool SyncfsCovers(long type) {
    if (!SyncfsReportsErrors()) return false;
    switch (static_cast<unsigned long>(type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x58465342:  // XFS
        case 0x9123683E:  // Btrfs
        case 0x01021994:  // tmpfs
            return true;
        default:
            return false;
    }
}

}  // namespace

IFileFlush& DirectFlush() {
    static TDirectFlush flush;
    return flush;
}

// One file system's shared flushes. Tickets are handed out in order; a
// syncfs that begins when ticket n is the last one handed out serves every
// ticket up to n.
struct TSharedFlush::TGroup {
    TFd Fd;  // a copy of the first descriptor seen on this file system
    std::mutex M;
    std::condition_variable Done;
    uint64_t Asked = 0;   // guarded by M: the last ticket handed out
    uint64_t Served = 0;  // guarded by M: every ticket up to here is flushed
    bool Busy = false;    // guarded by M: a syncfs runs
    // guarded by M: ticket ranges [first, last] whose syncfs failed, with its errno.
    struct TFailure {
        uint64_t First, Last;
        int Err;
    };
    std::vector<TFailure> Failures;
};

TSharedFlush::TSharedFlush() = default;
TSharedFlush::~TSharedFlush() = default;

uint64_t TSharedFlush::Asked() const {
    std::lock_guard lock(FMutex);
    return FAsked;
}

uint64_t TSharedFlush::Syncs() const {
    std::lock_guard lock(FMutex);
    return FSyncs;
}

TSharedFlush::TGroup* TSharedFlush::GroupOf(int fd, bool ask) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return nullptr;
    std::lock_guard lock(FMutex);
    if (ask) ++FAsked;
    const dev_t dev = st.st_dev;
    auto covered = FCovered.find(dev);
    if (covered == FCovered.end()) {
        struct statfs fs;
        bool shared = ::fstatfs(fd, &fs) == 0 && SyncfsCovers(fs.f_type);
        if (shared) {
            auto group = std::make_unique<TGroup>();
            group->Fd.Reset(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            shared = group->Fd.Get() >= 0;
            if (shared) FGroups.emplace(dev, std::move(group));
        }
        covered = FCovered.emplace(dev, shared).first;
    }
    if (!covered->second) return nullptr;
    auto it = FGroups.find(dev);
    return it == FGroups.end() ? nullptr : it->second.get();
}

int TSharedFlush::Flush(TGroup& g) {
    std::unique_lock lock(g.M);
    const uint64_t mine = ++g.Asked;
    while (g.Served < mine) {
        if (g.Busy) {
            g.Done.wait(lock);
            continue;
        }
        // Everything asked so far was written before its ticket was taken,
        // so one syncfs from now covers it all.
        g.Busy = true;
        const uint64_t first = g.Served + 1, last = g.Asked;
        lock.unlock();
        const int err = ::syncfs(g.Fd.Get()) == 0 ? 0 : errno;
        {
            std::lock_guard count(FMutex);
            ++FSyncs;
        }
        lock.lock();
        if (err) g.Failures.push_back({first, last, err});
        g.Served = last;
        g.Busy = false;
        g.Done.notify_all();
    }
    for (const TGroup::TFailure& f : g.Failures)
        if (f.First <= mine && mine <= f.Last) return f.Err;
    return 0;
}

int TSharedFlush::FlushFile(int fd) {
    if (TGroup* g = GroupOf(fd)) return Flush(*g);
    return Fsync(fd);
}

bool TSharedFlush::LeavesFlushToCaller(int fd) { return GroupOf(fd, false) != nullptr; }

int TSharedFlush::FlushFolder(int dirFd) {
    if (TGroup* g = GroupOf(dirFd)) return Flush(*g);
    return Fsync(dirFd);
}

}  // namespace trawlix
