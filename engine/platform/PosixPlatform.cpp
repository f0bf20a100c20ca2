// Platform.h on Linux (POSIX with a few Linux calls: the per-thread nice
// value, a private descriptor table, transparent huge pages). Stateless; any
// thread.
#include "engine/platform/Platform.h"

#include "engine/platform/ReadSeam.h"

#include <dirent.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

namespace trawlix {

namespace {

TFileKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return TFileKind::Regular;
    if (S_ISDIR(mode)) return TFileKind::Folder;
    if (S_ISLNK(mode)) return TFileKind::Link;
    return TFileKind::Other;
}

void Fill(const struct stat& st, TFileStatus& status) {
    status.Kind = KindOf(st.st_mode);
    status.Id = TFileId{.Device = static_cast<uint64_t>(st.st_dev), .Inode = static_cast<uint64_t>(st.st_ino)};
    status.Size = static_cast<int64_t>(st.st_size);
    status.ModifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool Status(int result, const struct stat& st, TFileStatus& status) {
    if (result != 0) return false;
    Fill(st, status);
    return true;
}

// Whether transparent huge pages are given to a mapping that asks for them
// ("always" or "madvise" in the kernel's setting).
bool HugePagesOnRequest() {
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return false;
    const std::string_view setting(text, static_cast<size_t>(n));
    return setting.find("[always]") != std::string_view::npos || setting.find("[madvise]") != std::string_view::npos;
}

}  // namespace

int LastError() { return errno; }

bool PathStatus(const std::string& path, bool follow, TFileStatus& status) {
    struct stat st;
    return Status(follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st), st, status);
}

bool DescriptorStatus(int fd, TFileStatus& status) {
    struct stat st;
    return Status(::fstat(fd, &st), st, status);
}

// fstat gives the device with the rest at no cost, and a file mounted over
// its entry lies on a device of its own.
bool DescriptorStatusIn(int fd, uint64_t, TFileStatus& status) { return DescriptorStatus(fd, status); }

int OpenForReading(const std::string& path, bool noFollow) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
}

int OpenFolderFor(const std::string& path, const TFileId& id) {
    // O_PATH: the folder is only named through, never read, so neither its
    // read permission nor a lock of it is needed.
    const int fd = ::open(path.empty() ? "/" : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const bool stat = ::fstat(fd, &st) == 0;
    if (!stat || st.st_dev != id.Device || st.st_ino != id.Inode) {
        const int error = stat ? ENOENT : errno;  // another folder: the one asked for is gone
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int OpenForReadingIn(int folder, const char* name, bool noFollow) {
    return ::openat(folder, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
}

int64_t SystemRead(int fd, char* buf, size_t n, int64_t offset) {
    return offset < 0 ? ::read(fd, buf, n) : ::pread(fd, buf, n, static_cast<off_t>(offset));
}

int64_t ReadSome(int fd, char* buf, size_t n, int64_t offset) {
    for (;;) {
        const ssize_t r = SeamRead(fd, buf, n, static_cast<off_t>(offset));
        if (r >= 0 || errno != EINTR) return r;
    }
}

size_t ReadOnce(int fd, char* buf, size_t n) {
    const int64_t r = ReadSome(fd, buf, n, -1);
    return r > 0 ? static_cast<size_t>(r) : 0;
}

bool IsGoneError(int error) { return error == ENOENT || error == ENOTDIR; }

bool IsEndedProcessError(int error) { return error == ESRCH; }

bool NothingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 && IsGoneError(errno);
}

void AdviseSequential(int fd) { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

TFolderListing::TFolderListing(const std::string& path) : FHandle(::opendir(path.c_str())) {}

TFolderListing::~TFolderListing() {
    if (FHandle) ::closedir(static_cast<DIR*>(FHandle));
}

bool TFolderListing::Next(TEntry& entry) {
    const dirent* e = ::readdir(static_cast<DIR*>(FHandle));
    if (!e) return false;
    entry.Name = e->d_name;
    entry.Hidden = e->d_name[0] == '.';
    switch (e->d_type) {
    case DT_REG: entry.Kind = TFileKind::Regular; break;
    case DT_DIR: entry.Kind = TFileKind::Folder; break;
    case DT_LNK: entry.Kind = TFileKind::Link; break;
    case DT_UNKNOWN: entry.Kind = TFileKind::Unknown; break;
    default: entry.Kind = TFileKind::Other; break;
    }
    return true;
}

bool TFolderListing::Look(const char* name, bool follow, TFileStatus& status) const {
    struct stat st;
    const int dirFd = ::dirfd(static_cast<DIR*>(FHandle));
    return Status(::fstatat(dirFd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW), st, status);
}

TMappedBuffer::TMappedBuffer(size_t size) : FSize(size) {
    // In huge pages where the system gives them when asked: a large file
    // then faults in a few pages, not thousands (and unmapping it is as
    // quick); else every page is mapped in at once, which is quicker than
    // faulting them in one by one while reading.
    static const bool huge = HugePagesOnRequest();
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (huge ? 0 : MAP_POPULATE),
                     -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (huge) (void)::madvise(p, size, MADV_HUGEPAGE);
    FData = static_cast<char*>(p);
}

void TMappedBuffer::Free() {
    if (FData) ::munmap(FData, FSize);
    FData = nullptr;
}

unsigned UsableProcessors() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

void LowerThreadPriority() {
    // Linux keeps a nice value per thread.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, tid);
    if (current == -1 && errno != 0) return;
    if (current < 19) (void)::setpriority(PRIO_PROCESS, tid, current + 1);
}

void KeepHeapSlack() {
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] { (void)::mallopt(M_TOP_PAD, 16 << 20); });
#endif
}

void UsePrivateDescriptorTable() {
    // ThreadSanitizer knows one table per process and takes the same number
    // in two tables for one descriptor used by two threads, so its builds
    // keep the shared table.
#ifndef __SANITIZE_THREAD__
    (void)::unshare(CLONE_FILES);
#endif
}

}  // namespace trawlix
