// Saving a whole file so that it stays the same file: SaveTextFile, the
// checks that a replace makes before it writes anything, and the commit of
// one file's bytes by one of two write strategies. Stateless; any thread.
//
// Temporary file and rename: the new content goes into a hidden file beside
// the target, which is given the target's owner, group, mode and extended
// attributes (ACLs included) and then takes the target's place atomically.
// A crash leaves either the old file or the new one, plus at worst the hidden
// temporary file.
//
// In place: used where a rename would change what the file is (more than one
// hard link, an owner or group this process cannot give a new file,
// attributes it cannot copy, a folder that refuses the rename). A copy of the
// original goes beside it first, then the new content over the old, flushed;
// the copy is removed at the end. When writing fails (a full disk), the
// original content is written back from memory; if even that fails, the copy
// stays and the error names it.
#include "engine/files/TextFileSave.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/files/FileAttributes.h"
#include "engine/files/FileFlush.h"
#include "engine/files/TextFile.h"
#include "engine/platform/FileHandle.h"

namespace trawlix {
namespace {

// Keep temporary names well inside NAME_MAX (255 bytes) whatever the target's
// name is.
constexpr size_t kMaxTempBaseName = 200;
// The longest name we add beside a file: "." + base + tag + suffix.
constexpr size_t kMaxAddedName = 1 + kMaxTempBaseName + kCopyTag.size() + 8;

[[noreturn]] void FailCreate(const std::u16string& path, int err) {
    throw Exception(u"Cannot create file \"" + AbsolutePath(path) + u"\". " + SystemErrorText(err));
}

std::string RandomSuffix() {
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[8];
    if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // Without entropy the clock still makes clashes rare; O_EXCL and the
        // retries settle the rest.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                               static_cast<unsigned long long>(::getpid()) << 32 ^
                               reinterpret_cast<uintptr_t>(&ts);
        for (auto& b : raw) {
            b = static_cast<unsigned char>(v);
            v = v >> 8 | v << 56;
        }
    }
    std::string out;
    for (unsigned char b : raw) out.push_back(kDigits[b % (sizeof kDigits - 1)]);
    return out;
}

// A hidden file of ours beside the target, removed unless kept.
class TSideFile {
public:
    TSideFile() = default;
    ~TSideFile() { Discard(); }
    TSideFile(const TSideFile&) = delete;
    TSideFile& operator=(const TSideFile&) = delete;

    // 0, or the errno of the failure.
    int Create(const std::string& prefix, mode_t mode) {
        int err = EEXIST;
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string name = prefix + RandomSuffix();
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) {
                FName = std::move(name);
                FFd.Reset(fd);
                return 0;
            }
            err = errno;
            if (err != EEXIST && err != EINTR) return err;
        }
        return err;
    }
    int Fd() const { return FFd.Get(); }
    int Close() { return FFd.Close(); }
    const std::string& Name() const { return FName; }
    // The name no longer holds a file of ours (renamed away, or removed).
    void Keep() { FName.clear(); }
    void Discard() {
        FFd.Close();
        if (!FName.empty()) ::unlink(FName.c_str());
        FName.clear();
    }

private:
    std::string FName;
    TFd FFd;
};

// The file that a path leads to.
struct TTarget {
    std::u16string Path;  // as given, for messages
    std::string Real;     // links resolved
    std::string Folder;
    std::string Base;
    struct stat St {};
    bool Exists = false;

    std::string SidePrefix(std::string_view tag) const {
        return (Folder.back() == '/' ? Folder : Folder + "/") + "." + Base.substr(0, kMaxTempBaseName) +
               std::string(tag);
    }
};

// 0, or the errno that stops resolving the path. A missing file is no error:
// Exists tells.
int Resolve(const std::u16string& path, TTarget& t) {
    t.Path = path;
    t.Real = EncodePath(path);
    if (t.Real.empty()) return ENOENT;
    // A NUL would cut the name short and write some other file.
    if (t.Real.find('\0') != std::string::npos) return EINVAL;
    if (::lstat(t.Real.c_str(), &t.St) == 0) {
        t.Exists = true;
        // A symbolic link stays a link: the new content replaces its final
        // target.
        if (S_ISLNK(t.St.st_mode)) {
            char* real = ::realpath(t.Real.c_str(), nullptr);
            if (!real) return errno;
            t.Real = real;
            std::free(real);
            if (::stat(t.Real.c_str(), &t.St) != 0) return errno;
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    const size_t slash = t.Real.rfind('/');
    t.Folder = slash == std::string::npos ? std::string(".") : t.Real.substr(0, slash == 0 ? 1 : slash);
    t.Base = slash == std::string::npos ? t.Real : t.Real.substr(slash + 1);
    return 0;
}

// 0, or the errno that refuses writing an existing target. A rename needs
// only the folder's permission; these keep what would stop writing the file
// in place: no write permission bit at all (a read-only file, refused for
// root too), or no right to write it.
int Writable(const TTarget& t) {
    if (S_ISDIR(t.St.st_mode)) return EISDIR;
    if (!S_ISREG(t.St.st_mode)) return ENOTSUP;
    if ((t.St.st_mode & 0222) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, t.Real.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

void SyncFolder(IFileFlush& flush, const std::string& folder) {
    // The content is durable already, so a failure here is not worth an error.
    (void)flush.FlushFolder(folder);
}

// Whether the file at the target's path is still the one expected.
TCommitResult StillTheFile(const TTarget& t, const TFileIdentity* expected) {
    struct stat now;
    if (::stat(t.Real.c_str(), &now) != 0) return errno == ENOENT ? crGone : crChanged;
    if (expected ? FileIdentityOf(now) != *expected
                 : (now.st_dev != t.St.st_dev || now.st_ino != t.St.st_ino))
        return crChanged;
    return crWritten;
}

// Makes the temporary file the target's equal in everything but content.
// False when that cannot be done.
bool SameFileAs(int fd, const TTarget& t) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if ((st.st_uid != t.St.st_uid || st.st_gid != t.St.st_gid) && ::fchown(fd, t.St.st_uid, t.St.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears set-id bits. Before the
    // attributes: an ACL sets the group bits from its mask.
    if (::fchmod(fd, t.St.st_mode & 07777) != 0) return false;
    if (!CopyExtendedAttributes(t.Real.c_str(), fd)) return false;
    if (::fstat(fd, &st) != 0) return false;
    return st.st_uid == t.St.st_uid && st.st_gid == t.St.st_gid && (st.st_mode & 07777) == (t.St.st_mode & 07777);
}

enum TRenameOutcome { roDone, roInPlace };

// The temporary file and rename strategy for an existing target; roInPlace
// when the result would not be the same file.
TRenameOutcome WriteByRename(const TTarget& t, std::string_view bytes, const TFileIdentity* expected,
                             IFileFlush& flush, TCommitResult& result) {
    TSideFile temp;
    // Unreadable to others until it has the old file's bits.
    if (int err = temp.Create(t.SidePrefix(kTempTag), 0600)) FailCreate(t.Path, err);
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, errno);
    if (!SameFileAs(temp.Fd(), t)) return roInPlace;
    if (int err = flush.FlushFile(temp.Fd(), t.Folder)) FailCreate(t.Path, err);
    if (temp.Close() != 0) FailCreate(t.Path, errno);

    result = StillTheFile(t, expected);
    if (result != crWritten) return roDone;

    // Exchanging the two names never creates a target that has gone, and
    // leaves the old file at the temporary name, where it can be checked once
    // more: if another program put a file there in the meantime, the exchange
    // is undone.
    if (::renameat2(AT_FDCWD, temp.Name().c_str(), AT_FDCWD, t.Real.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat old;
        const bool same = ::lstat(temp.Name().c_str(), &old) == 0 &&
                          (expected ? FileIdentityOf(old) == *expected
                                    : old.st_dev == t.St.st_dev && old.st_ino == t.St.st_ino);
        if (!same) {
            if (::renameat2(AT_FDCWD, temp.Name().c_str(), AT_FDCWD, t.Real.c_str(), RENAME_EXCHANGE) == 0) {
                result = crChanged;
                return roDone;  // the temporary name holds our content again: removed
            }
            // The other program's file now sits at our temporary name; it is
            // theirs, not ours to remove.
            temp.Keep();
            FailCreate(t.Path, errno);
        }
        // The temporary name holds the old file now.
    } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
        // A file system without exchange: a plain rename, checked first.
        result = StillTheFile(t, expected);
        if (result != crWritten) return roDone;
        if (::rename(temp.Name().c_str(), t.Real.c_str()) != 0) {
            if (errno == EPERM || errno == EACCES) return roInPlace;
            FailCreate(t.Path, errno);
        }
        temp.Keep();
    } else if (errno == EPERM || errno == EACCES) {
        // A sticky folder, say, where only the owner may rename the file.
        return roInPlace;
    } else {
        FailCreate(t.Path, errno);
    }
    temp.Discard();
    SyncFolder(flush, t.Folder);
    result = crWritten;
    return roDone;
}

bool ReadAllAt(int fd, std::string& out, size_t size) {
    out.assign(size, '\0');
    size_t got = 0;
    while (got < size) {
        ssize_t r = ::pread(fd, out.data() + got, size - got, static_cast<off_t>(got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

// Writes content over the file at fd from its start, cuts it to the content's
// length and flushes it; 0 or the errno of the failure.
int Overwrite(int fd, std::string_view content, IFileFlush& flush, const std::string& folder) {
    if (!WriteAllAt(fd, content.data(), content.size(), 0)) return errno;
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return errno;
    return flush.FlushFile(fd, folder);
}

// The in-place strategy.
TCommitResult WriteInPlace(const TTarget& t, std::string_view bytes, const TFileIdentity* expected,
                           IFileFlush& flush) {
    TFd fd(::open(t.Real.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        if (expected && errno == ENOENT) return crGone;
        FailCreate(t.Path, errno);
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) FailCreate(t.Path, errno);
    if (!S_ISREG(st.st_mode)) FailCreate(t.Path, ENOTSUP);
    if (expected ? FileIdentityOf(st) != *expected : (st.st_dev != t.St.st_dev || st.st_ino != t.St.st_ino))
        return crChanged;

    // The original as it is now, kept in memory and in a copy beside it.
    std::string original;
    if (!ReadAllAt(fd.Get(), original, static_cast<size_t>(st.st_size))) {
        if (expected) return crChanged;
        FailCreate(t.Path, errno ? errno : EIO);
    }
    TSideFile copy;
    if (int err = copy.Create(t.SidePrefix(kCopyTag), 0600)) FailCreate(t.Path, err);
    if (!WriteAll(copy.Fd(), original.data(), original.size())) FailCreate(t.Path, errno);
    if (int err = flush.FlushFile(copy.Fd(), t.Folder)) FailCreate(t.Path, err);
    if (copy.Close() != 0) FailCreate(t.Path, errno);
    SyncFolder(flush, t.Folder);

    // Once more right before the commit.
    if (::fstat(fd.Get(), &st) != 0) FailCreate(t.Path, errno);
    if (expected && FileIdentityOf(st) != *expected) return crChanged;
    const TCommitResult now = StillTheFile(t, expected);
    if (now != crWritten) return now;

    if (int err = Overwrite(fd.Get(), bytes, flush, t.Folder)) {
        if (Overwrite(fd.Get(), original, flush, t.Folder) == 0) FailCreate(t.Path, err);
        const std::u16string kept = DecodePath(copy.Name());
        copy.Keep();
        throw Exception(u"Cannot create file \"" + AbsolutePath(t.Path) + u"\". " + SystemErrorText(err) +
                        u". Its original content is kept in \"" + AbsolutePath(kept) + u"\"");
    }
    // Writing clears set-id bits for a writer without the right to keep them;
    // the owner may set them again.
    if (::fstat(fd.Get(), &st) == 0 && (st.st_mode & 07777) != (t.St.st_mode & 07777))
        (void)::fchmod(fd.Get(), t.St.st_mode & 07777);
    fd.Close();
    copy.Discard();
    SyncFolder(flush, t.Folder);
    return crWritten;
}

TCommitResult Commit(const TTarget& t, std::string_view bytes, const TFileIdentity* expected, IFileFlush& flush) {
    TCommitResult result = crWritten;
    if (t.St.st_nlink <= 1 && WriteByRename(t, bytes, expected, flush, result) == roDone) return result;
    return WriteInPlace(t, bytes, expected, flush);
}

// A new file is created as any new file is (umask and the folder's default
// ACL apply), through a temporary file so that a failed write leaves nothing.
void CreateNew(const TTarget& t, std::string_view bytes) {
    TSideFile temp;
    if (int err = temp.Create(t.SidePrefix(kTempTag), 0666)) FailCreate(t.Path, err);
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, errno);
    if (::fsync(temp.Fd()) != 0) FailCreate(t.Path, errno);
    if (temp.Close() != 0) FailCreate(t.Path, errno);
    if (::rename(temp.Name().c_str(), t.Real.c_str()) != 0) FailCreate(t.Path, errno);
    temp.Keep();
    SyncFolder(DirectFlush(), t.Folder);
}

}  // namespace

void SaveTextFile(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind) {
    // Encode first: running out of memory then leaves everything untouched.
    const std::string bytes = EncodeText(text, kind);
    TTarget t;
    if (int err = Resolve(path, t)) FailCreate(path, err);
    if (!t.Exists) {
        CreateNew(t, bytes);
        return;
    }
    if (int err = Writable(t)) FailCreate(path, err);
    // Without a read to compare with, the file is the one found just now.
    const TCommitResult r = Commit(t, bytes, nullptr, DirectFlush());
    if (r == crGone) FailCreate(path, ENOENT);
    if (r == crChanged) FailCreate(path, EAGAIN);
}

std::u16string CheckWritable(const std::u16string& path, TFileIdentity* identity) {
    TTarget t;
    if (int err = Resolve(path, t)) return err == ENOENT ? u"no longer exists" : SystemErrorText(err);
    if (!t.Exists) return u"no longer exists";
    if (!S_ISREG(t.St.st_mode)) return u"not a regular file";
    if ((t.St.st_mode & 0222) == 0) return u"read-only";
    if (::faccessat(AT_FDCWD, t.Real.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EACCES ? u"no permission to write it" : SystemErrorText(errno);
    if (::faccessat(AT_FDCWD, t.Folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EACCES ? u"its folder does not let this user add a file" : SystemErrorText(errno);
    if (t.Real.size() >= PATH_MAX || t.Folder.size() + 1 + kMaxAddedName >= PATH_MAX)
        return u"path too long";
    if (identity) *identity = FileIdentityOf(t.St);
    return {};
}

TCommitResult CommitFileBytes(const std::u16string& path, std::string_view bytes, const TFileIdentity& expected,
                              IFileFlush& flush) {
    TTarget t;
    if (int err = Resolve(path, t)) {
        if (err == ENOENT) return crGone;
        FailCreate(path, err);
    }
    if (!t.Exists) return crGone;
    if (FileIdentityOf(t.St) != expected) return crChanged;
    if (int err = Writable(t)) FailCreate(path, err);
    return Commit(t, bytes, &expected, flush);
}

}  // namespace trawlix
