// How a save makes what it wrote durable: the content of a file, or the
// entries of a folder (names created, renamed or removed in it). The direct
// form flushes each on its own; the shared form lets the threads of one
// replace share flushes. Any thread; the shared form is made for one run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace trawlix {

class IFileFlush {
public:
    virtual ~IFileFlush() = default;
    // 0 once everything written to the file open at fd is on disk; else the
    // errno of the failure.
    virtual int FlushFile(int fd) = 0;
    // 0 once the entries of the folder open at dirFd are on disk; else the
    // errno of the failure.
    virtual int FlushFolder(int dirFd) = 0;
    // True when a caller may leave out the flush of what it wrote to the
    // file or folder open at fd: one FlushFolder of any folder on the same
    // file system, asked later, makes it durable too. A caller that writes
    // many files can then make one flush for all of them.
    virtual bool LeavesFlushToCaller(int /*fd*/) { return false; }
};

// fsync of the file, or of the folder.
IFileFlush& DirectFlush();

// For several threads that write many files at once. On file systems whose
// syncfs writes back every dirty file and folder and reports write-back
// errors (ext2/3/4, XFS, Btrfs; tmpfs holds nothing to flush), a thread that
// asks for a flush waits for one syncfs that began after it asked, and one
// syncfs serves every thread that asked before it began: a few hundred files
// are flushed for the price of one. Any error of such a syncfs is the error
// of every file it served. Elsewhere (network and user-space file systems,
// whose syncfs may do less) each file and folder is flushed on its own.
class TSharedFlush final : public IFileFlush {
public:
    TSharedFlush();
    ~TSharedFlush() override;
    TSharedFlush(const TSharedFlush&) = delete;
    TSharedFlush& operator=(const TSharedFlush&) = delete;

    int FlushFile(int fd) override;
    int FlushFolder(int dirFd) override;
    // True on the file systems whose flushes are shared.
    bool LeavesFlushToCaller(int fd) override;

    // How many flushes were asked for and how many syncfs calls served them
    // (benchmarks and tests).
    uint64_t Asked() const;
    uint64_t Syncs() const;

private:
    struct TGroup;
    // The group of the file system that holds the file or folder open at
    // fd, or null when its flushes are not shared.
    TGroup* GroupOf(int fd, bool ask = true);
    int Flush(TGroup& group);

    mutable std::mutex FMutex;
    std::map<dev_t, std::unique_ptr<TGroup>> FGroups;  // guarded by FMutex
    std::map<dev_t, bool> FCovered;                    // guarded by FMutex; file systems seen, shared or not
    uint64_t FSyncs = 0;                               // guarded by FMutex
    uint64_t FAsked = 0;                               // guarded by FMutex
};

}  // namespace trawlix
