// What the engine asks of the operating system beyond the C++ library:
// listing a folder, opening and reading a file, telling files apart by their
// identity, mapping memory for a large file, the processors this process may
// use and the priority of a search thread. PosixPlatform.cpp implements it on
// Linux; another system gets a twin of that file, and the search code above
// stays as it is. Stateless apart from what an object holds; any thread, each
// object on the thread that uses it.
#pragma once

#include <utility>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trawlix {

// What tells two names of one file or folder apart: the same identity is the
// same file (a hard link, a folder reached again through a link).
struct TFileId {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    auto operator<=>(const TFileId&) const = default;
};

enum class TFileKind { Unknown, Regular, Folder, Link, Other };

struct TFileStatus {
    TFileKind Kind = TFileKind::Unknown;
    TFileId Id;
    int64_t Size = 0;
    int64_t ModifiedNs = 0;  // last change of the content, in ns since 1970
};

// The error of the last platform call that failed on this thread, for
// SystemErrorText (FileHandle.h).
int LastError();

// The status of what path names; follow: of what a link points to, else of
// the link itself. False, with LastError set, when it cannot be looked at.
bool PathStatus(const std::string& path, bool follow, TFileStatus& status);
// The same for an open descriptor.
bool DescriptorStatus(int fd, TFileStatus& status);
// The same for a file opened by its name in a listed folder (never through
// a link), which lies on that folder's device, folderDevice (its Id.Device):
// where asking for a file's device is dear, the folder's is taken.
bool DescriptorStatusIn(int fd, uint64_t folderDevice, TFileStatus& status);

// Opens a file to read it, never as the process's terminal and without
// waiting for a writer (a FIFO); noFollow: a link there is not followed (the
// open fails). A descriptor, or -1 with LastError set.
int OpenForReading(const std::string& path, bool noFollow);
// Opens the folder at path to open its files by name (OpenForReadingIn),
// when it is the folder of identity id: another folder (or a link to one)
// that took its name since is not opened, and LastError then says that the
// folder is gone (IsGoneError). A descriptor, or -1 with LastError set;
// always -1 where the system opens files by path alone, with an error that
// is not IsGoneError.
int OpenFolderFor(const std::string& path, const TFileId& id);
// OpenForReading of the entry name (no separator) of the folder opened by
// OpenFolderFor, looked up in that very folder.
int OpenForReadingIn(int folder, const char* name, bool noFollow);
// One read at the file offset (offset < 0) or at offset, repeated only when
// a signal interrupted it: the bytes read, 0 at the end, -1 with LastError
// set. Goes through the read seam (ReadSeam.h) where a test set one.
int64_t ReadSome(int fd, char* buf, size_t n, int64_t offset);
// The same at the file offset, with 0 for an error too.
size_t ReadOnce(int fd, char* buf, size_t n);
// What ReadSome does without the seam: the system's read itself.
int64_t SystemRead(int fd, char* buf, size_t n, int64_t offset);
// The file is about to be read from start to end.
void AdviseSequential(int fd);

// An entry found a moment ago that a call then failed on: whether the error
// says that it is gone (removed, or one of its folders renamed), or that
// it may be (below /proc: a process that has ended), so that NothingAt
// decides.
bool IsGoneError(int error);
bool IsEndedProcessError(int error);
// Nothing is left under the name, not even a link that leads nowhere.
bool NothingAt(const std::string& path);

// One folder's entries in the file system's order, "." and ".." included.
// The names are bytes as the file system holds them.
class TFolderListing {
public:
    struct TEntry {
        const char* Name;  // valid until the next call of Next
        // What the listing says the entry is; Unknown where it does not say
        // (then Look tells).
        TFileKind Kind;
        // Hidden by the system's convention, and so neither read nor
        // entered: on Linux a name that begins with "." (which covers "."
        // and ".."), on Windows the hidden attribute (and "." and "..").
        bool Hidden;
    };
    // Opens the listing; Opened() tells whether that worked.
    explicit TFolderListing(const std::string& path);
    ~TFolderListing();
    TFolderListing(const TFolderListing&) = delete;
    TFolderListing& operator=(const TFolderListing&) = delete;
    // False with LastError set when the folder could not be opened.
    bool Opened() const { return FHandle != nullptr; }
    // The next entry; false at the end.
    bool Next(TEntry& entry);
    // The status of an entry of this folder by name (see PathStatus), looked
    // at relative to the opened folder, not by its path again.
    bool Look(const char* name, bool follow, TFileStatus& status) const;

private:
    void* FHandle = nullptr;
};

// Memory for one large file, mapped for it alone and returned to the system
// whole when it goes: the heap would keep such blocks (one heap per thread),
// and the memory of a search would grow with every large file. Raises
// std::bad_alloc when it cannot be had.
class TMappedBuffer {
public:
    TMappedBuffer() = default;
    explicit TMappedBuffer(size_t size);
    ~TMappedBuffer() { Free(); }
    TMappedBuffer(TMappedBuffer&& other) noexcept
        : FData(std::exchange(other.FData, nullptr)), FSize(other.FSize) {}
    TMappedBuffer& operator=(TMappedBuffer&& other) noexcept {
        Free();
        FData = std::exchange(other.FData, nullptr);
        FSize = other.FSize;
        return *this;
    }
    char* Data() const { return FData; }

private:
    void Free();
    char* FData = nullptr;
    size_t FSize = 0;
};

// The processors this process may run on (not all of the machine's: a
// container or a pinned run may have fewer).
unsigned UsableProcessors();

// Lowers the calling thread's priority by one step, so that long walks never
// make the window sluggish; does nothing at the lowest priority or when
// refused.
void LowerThreadPriority();

// Gives the calling thread a descriptor table of its own, so that opening
// and closing files never waits for the lock of the process's shared table,
// which every other helper takes just as often. The copy holds the
// descriptors open right now until the thread ends; the thread must close
// every one it opens itself. Refused (an old kernel, a sandbox) or not
// offered by the system: the shared table works too.
void UsePrivateDescriptorTable();

// Lets the heap keep a few megabytes free at the top of each thread's arena
// rather than hand every free stretch back to the system at once: the
// helpers' listings grow and free their arenas all through a search, and
// each growth or return is a change of the address space that every other
// thread's page faults wait for (1,400 of them in a search of the kernel
// tree). Memory in use stays the same. Process-wide, once, on any thread;
// where the system's heap has no such setting, nothing.
void KeepHeapSlack();

}  // namespace trawlix
