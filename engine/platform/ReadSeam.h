// A test seam under a search's file work: the search's helpers open folders
// and files and read them through here, so that a test can stand in for the
// file system at a chosen moment (a source that never ends, a read that
// blocks until released, an entry removed between its listing and its
// reading). Programs never set it: every call then goes straight to the
// system. Set while no search runs; used on any thread.
#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace trawlix {

class IReadSeam {
public:
    virtual ~IReadSeam() = default;
    // Right before a search lists a folder or opens a file, by the path as
    // it is about to be opened.
    virtual void BeforeOpen(const std::string& path) { (void)path; }
    // In place of read (offset < 0) or pread: the same results, errno too.
    virtual ssize_t Read(int fd, char* buf, size_t n, off_t offset);
};

// Null puts the system back.
void SetReadSeam(IReadSeam* seam);
IReadSeam* ReadSeam();

// The seam's calls, or the system's where none is set.
void SeamBeforeOpen(const std::string& path);
ssize_t SeamRead(int fd, char* buf, size_t n, off_t offset);

}  // namespace trawlix
