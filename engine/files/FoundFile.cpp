// Reaching a found file again by descriptors. Stateless; any thread.
//
// The folder is opened beneath the root with openat2 and no links at all
// where the kernel has it (one call); where a link lies on the way (the
// search enters links to folders) or openat2 is missing or refused, it is
// opened one component after the other, each relative to the one above, a
// component that is a link followed on its own. Whichever way, the folder
// reached must be the one that the search listed (device and inode), and the
// entry in it must lead to the file that the search read: a folder or file
// swapped meanwhile for a link or for another one is not used.
#include "engine/files/FoundFile.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/base/Utf.h"

namespace trawlix {
namespace {

const char16_t* const kReplaced = u"replaced by another file since the search";
const char16_t* const kFolderReplaced = u"its folder was replaced since the search";
const char16_t* const kGone = u"no longer exists";

// As many links in a row as the kernel follows.
constexpr int kMaxHops = 40;

int OpenByComponents(int rootFd, const std::string& rel) {
    TFd current(::openat(rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (current.Get() < 0) return -1;
    for (size_t at = 0; at < rel.size();) {
        size_t end = rel.find('/', at);
        if (end == std::string::npos) end = rel.size();
        const std::string part = rel.substr(at, end - at);
        at = end + 1;
        if (part.empty()) continue;
        int fd = ::openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            struct stat st;
            if (::fstatat(current.Get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                fd = ::openat(current.Get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            else
                errno = ENOTDIR;
        }
        if (fd < 0) return -1;
        current.Reset(fd);
    }
    return current.Release();
}

int OpenBeneath(int rootFd, const std::string& rel) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, rootFd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // Answers about the path itself; anything else (a link on the way, a
    // kernel without openat2, a filter that refuses it, a rename racing the
    // walk) is settled component by component.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ENAMETOOLONG) return -1;
    return OpenByComponents(rootFd, rel);
}

std::u16string ErrorReason(int err) { return err == ENOENT || err == ENOTDIR ? kGone : SystemErrorText(err); }

bool ReadLink(int dirFd, const std::string& name, std::string& target) {
    target.assign(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), target.data(), target.size());
        if (n < 0) return false;
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return true;
        }
        if (target.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        target.resize(target.size() * 2);
    }
}

// Looks at out.Name in out.Folder; a link is followed (when follow says so)
// to the folder of its target and the name there, link after link. Empty
// when a regular file is there; gone, when the final name does not exist.
std::u16string ReachEntry(TReachedFile& out, bool follow, bool& gone,
                          std::u16string (*reasonOf)(int) = ErrorReason) {
    gone = false;
    for (int hop = 0;; ++hop) {
        if (::fstatat(out.Dir(), out.Name.c_str(), &out.St, AT_SYMLINK_NOFOLLOW) != 0) {
            // A link whose target is missing is no missing file.
            gone = errno == ENOENT && hop == 0;
            return reasonOf(errno);
        }
        if (!S_ISLNK(out.St.st_mode)) break;
        if (!follow) return kReplaced;
        if (hop == kMaxHops) return SystemErrorText(ELOOP);
        std::string target;
        if (!ReadLink(out.Dir(), out.Name, target)) return SystemErrorText(errno);
        if (target.empty()) return reasonOf(ENOENT);
        const size_t slash = target.rfind('/');
        if (slash != std::string::npos) {
            const std::string dir = target.substr(0, slash == 0 ? 1 : slash);
            const int fd = ::openat(target[0] == '/' ? AT_FDCWD : out.Dir(), dir.c_str(),
                                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return reasonOf(errno);
            out.Folder = std::make_shared<const TFd>(fd);
        }
        out.Name = slash == std::string::npos ? target : target.substr(slash + 1);
        if (out.Name.empty() || out.Name == "." || out.Name == "..") return u"not a regular file";
    }
    if (!S_ISREG(out.St.st_mode)) return u"not a regular file";
    return {};
}

}  // namespace

std::u16string ReachFoundFile(int rootFd, const std::string& folder, const std::string& name, const TFoundFile& found,
                              TReachedFile& out, TFolderCache* cache) {
    if (!found.Known) return u"could not be read by the search";
    if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        folder.find('\0') != std::string::npos)
        return u"not a valid file name";
    if (cache && cache->Fd && cache->Rel == folder && cache->Dev == found.FolderDev && cache->Ino == found.FolderIno) {
        // The folder checked for the file before: the same folder, whatever
        // has been renamed since.
        out.Folder = cache->Fd;
    } else {
        const int fd = OpenBeneath(rootFd, folder);
        if (fd < 0) return ErrorReason(errno);
        out.Folder = std::make_shared<const TFd>(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0) return SystemErrorText(errno);
        if (static_cast<uint64_t>(st.st_dev) != found.FolderDev || static_cast<uint64_t>(st.st_ino) != found.FolderIno)
            return kFolderReplaced;
        if (cache) *cache = TFolderCache{folder, found.FolderDev, found.FolderIno, out.Folder};
    }
    out.Name = name;
    bool gone = false;
    std::u16string reason = ReachEntry(out, !found.Plain, gone);
    if (!reason.empty()) return reason;
    if (static_cast<uint64_t>(out.St.st_dev) != found.Dev || static_cast<uint64_t>(out.St.st_ino) != found.Ino)
        return kReplaced;
    return {};
}

std::u16string ReachPath(const std::u16string& path, TReachedFile& out, bool& exists) {
    exists = false;
    const std::string bytes = EncodePath(path);
    // A NUL would cut the name short and reach some other file.
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return SystemErrorText(bytes.empty() ? ENOENT : EINVAL);
    const size_t slash = bytes.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : bytes.substr(0, slash == 0 ? 1 : slash);
    out.Name = slash == std::string::npos ? bytes : bytes.substr(slash + 1);
    if (out.Name.empty()) return SystemErrorText(EISDIR);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return SystemErrorText(errno);
    out.Folder = std::make_shared<const TFd>(fd);
    bool gone = false;
    std::u16string reason = ReachEntry(out, true, gone, SystemErrorText);
    if (gone) return {};
    exists = true;
    // Whatever is there is the caller's to judge (a folder, a FIFO).
    if (reason == u"not a regular file") return {};
    return reason;
}

int OpenRootFolder(const std::u16string& path) {
    const std::string bytes = path.empty() ? std::string("/") : EncodePath(path);
    if (bytes.find('\0') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    return ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace trawlix
