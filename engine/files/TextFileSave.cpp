// Saving a whole file so that it stays the same file: SaveTextFile, the
// checks that a replace makes before it writes anything, and the commit of
// one file's bytes by one of two write strategies. Stateless; any thread.
//
// Every step works on the file's entry in its folder's opened descriptor:
// the temporary file, the copy, the exchange, the checks and every removal.
// A folder on the path swapped for a link, or renamed, between two steps
// cannot make a later step land in another folder.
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
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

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

// Keep the names we add beside a file ("." + base + tag + suffix) well
// inside NAME_MAX (255 bytes) whatever the target's name is.
constexpr size_t kMaxTempBaseName = 200;

[[noreturn]] void FailCreate(const std::u16string& path, const std::u16string& reason) {
    throw Exception(u"Cannot create file \"" + AbsolutePath(path) + u"\". " + reason);
}

[[noreturn]] void FailCreate(const std::u16string& path, int err) { FailCreate(path, SystemErrorText(err)); }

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

// The path of the folder open at dirFd as the system names it now, for a
// message; the folder of fallback when it cannot tell.
std::u16string FolderPathOf(int dirFd, const std::u16string& fallback) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, target.data(), target.size());
    if (n > 0 && static_cast<size_t>(n) < target.size() && target[0] == '/') {
        target.resize(static_cast<size_t>(n));
        return DecodePath(target);
    }
    const std::u16string abs = AbsolutePath(fallback);
    const size_t slash = abs.rfind(u'/');
    return slash == std::u16string::npos ? abs : abs.substr(0, slash == 0 ? 1 : slash);
}

// A hidden file of ours in the target's folder, removed unless kept. Every
// step is made relative to that folder's descriptor, so none can land in
// another folder whatever is renamed or swapped for a link meanwhile.
class TSideFile {
public:
    explicit TSideFile(int dirFd) : FDir(dirFd) {}
    ~TSideFile() { Discard(); }
    TSideFile(const TSideFile&) = delete;
    TSideFile& operator=(const TSideFile&) = delete;

    // 0, or the errno of the failure.
    int Create(const std::string& prefix, mode_t mode) {
        int err = EEXIST;
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::string name = prefix + RandomSuffix();
            int fd = ::openat(FDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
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
        if (!FName.empty()) ::unlinkat(FDir, FName.c_str(), 0);
        FName.clear();
    }

private:
    int FDir;
    std::string FName;
    TFd FFd;
};

// The file to write: its entry Base in the folder open at Dir.
struct TTarget {
    std::u16string Path;  // as given, for messages
    int Dir = -1;         // borrowed
    std::string Base;
    struct stat St {};
    const std::function<void(TSaveStep)>* Observer = nullptr;

    void Step(TSaveStep step) const {
        if (Observer && *Observer) (*Observer)(step);
    }

    std::string SidePrefix(std::string_view tag) const {
        return "." + Base.substr(0, kMaxTempBaseName) + std::string(tag);
    }
};

bool SameIdentity(const struct stat& st, const TTarget& t, const TFileIdentity* expected) {
    return expected ? FileIdentityOf(st) == *expected : st.st_dev == t.St.st_dev && st.st_ino == t.St.st_ino;
}

// 0, or the errno that refuses writing an existing target. A rename needs
// only the folder's permission; these keep what would stop writing the file
// in place: no write permission bit at all (a read-only file, refused for
// root too), or no right to write it.
int Writable(const TTarget& t) {
    if (S_ISDIR(t.St.st_mode)) return EISDIR;
    if (!S_ISREG(t.St.st_mode)) return ENOTSUP;
    if ((t.St.st_mode & 0222) == 0) return EACCES;
    if (::faccessat(t.Dir, t.Base.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

void SyncFolder(IFileFlush& flush, int dirFd) {
    // The content is durable already, so a failure here is not worth an error.
    (void)flush.FlushFolder(dirFd);
}

// Whether the entry is still the file expected (not a link put in its place);
// now, when given, receives what it is.
TCommitResult StillTheFile(const TTarget& t, const TFileIdentity* expected, struct stat* now = nullptr) {
    struct stat st;
    if (!now) now = &st;
    if (::fstatat(t.Dir, t.Base.c_str(), now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? crGone : crChanged;
    return SameIdentity(*now, t, expected) ? crWritten : crChanged;
}

// Makes the temporary file the target's equal in everything but content.
// False when that cannot be done.
bool SameFileAs(int fd, const TTarget& t) {
    TFd source(::openat(t.Dir, t.Base.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (source.Get() < 0 || ::fstat(source.Get(), &st) != 0) return false;
    if (st.st_dev != t.St.st_dev || st.st_ino != t.St.st_ino) return false;
    if (::fstat(fd, &st) != 0) return false;
    if ((st.st_uid != t.St.st_uid || st.st_gid != t.St.st_gid) && ::fchown(fd, t.St.st_uid, t.St.st_gid) != 0)
        return false;
    // After the owner: a change of owner clears set-id bits. Before the
    // attributes: an ACL sets the group bits from its mask.
    if (::fchmod(fd, t.St.st_mode & 07777) != 0) return false;
    if (!CopyExtendedAttributes(source.Get(), fd)) return false;
    if (::fstat(fd, &st) != 0) return false;
    return st.st_uid == t.St.st_uid && st.st_gid == t.St.st_gid && (st.st_mode & 07777) == (t.St.st_mode & 07777);
}

enum TRenameOutcome { roDone, roInPlace };

// The first half of the temporary file and rename strategy for an existing
// target: the new content written beside it and given its owner, group,
// mode and attributes, flushed unless the flush is left to the caller.
// roInPlace when the result would not be the same file.
TRenameOutcome WriteTemporary(const TTarget& t, std::string_view bytes, IFileFlush& flush, bool leaveFlush,
                              TSideFile& temp, struct stat& mine, bool& flushLeft) {
    // Unreadable to others until it has the old file's bits.
    if (int err = temp.Create(t.SidePrefix(kTempTag), 0600)) FailCreate(t.Path, err);
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, errno);
    if (!SameFileAs(temp.Fd(), t)) return roInPlace;
    flushLeft = leaveFlush && flush.LeavesFlushToCaller(temp.Fd());
    if (!flushLeft)
        if (int err = flush.FlushFile(temp.Fd())) FailCreate(t.Path, err);
    // Taken from our own descriptor: once it has the old file's place, this
    // is the file the entry holds.
    if (::fstat(temp.Fd(), &mine) != 0) FailCreate(t.Path, errno);
    if (temp.Close() != 0) FailCreate(t.Path, errno);
    return roDone;
}

// The second half: the flushed temporary file takes the target's place, when
// the target still is the file expected. The folder is flushed unless that
// is left to the caller (folderLeft says so afterwards).
TRenameOutcome ExchangeTemporary(const TTarget& t, const TFileIdentity* expected, IFileFlush& flush,
                                 bool leaveFlush, TSideFile& temp, const struct stat& mine, TCommitResult& result,
                                 TFileIdentity* written, bool& folderLeft) {
    struct stat now;
    result = StillTheFile(t, expected, &now);
    if (result != crWritten) return roDone;
    // A hard link made since the file was first looked at (a replace of many
    // files lets a flush pass in between) would keep the old content apart
    // from the new one after a rename.
    if (now.st_nlink > 1) return roInPlace;

    // Exchanging the two names never creates a target that has gone, and
    // leaves the old file at the temporary name, where it can be checked once
    // more: if another program put a file there in the meantime, the exchange
    // is undone.
    const char* tempName = temp.Name().c_str();
    t.Step(ssCommit);
    if (::renameat2(t.Dir, tempName, t.Dir, t.Base.c_str(), RENAME_EXCHANGE) == 0) {
        struct stat old, placed;
        const bool same = ::fstatat(t.Dir, tempName, &old, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(old, t, expected);
        // And the file's name holds our new content, not a file that another
        // program put at the temporary name while the commit waited.
        const bool ours = ::fstatat(t.Dir, t.Base.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
                          placed.st_dev == mine.st_dev && placed.st_ino == mine.st_ino;
        if (!same || !ours) {
            if (::renameat2(t.Dir, tempName, t.Dir, t.Base.c_str(), RENAME_EXCHANGE) == 0) {
                result = crChanged;
                // The temporary name holds our content again, removed, or
                // the other program's file, which is theirs.
                if (!ours) temp.Keep();
                return roDone;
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
        if (::renameat(t.Dir, tempName, t.Dir, t.Base.c_str()) != 0) {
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
    t.Step(ssCleanup);
    temp.Discard();
    folderLeft = leaveFlush && flush.LeavesFlushToCaller(t.Dir);
    if (!folderLeft) SyncFolder(flush, t.Dir);
    if (written) *written = FileIdentityOf(mine);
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
int Overwrite(int fd, std::string_view content, IFileFlush& flush) {
    if (!WriteAllAt(fd, content.data(), content.size(), 0)) return errno;
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) return errno;
    return flush.FlushFile(fd);
}

// The in-place strategy.
TCommitResult WriteInPlace(const TTarget& t, std::string_view bytes, const TFileIdentity* expected,
                           IFileFlush& flush, TFileIdentity* written) {
    TFd fd(::openat(t.Dir, t.Base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) {
        if (expected && errno == ENOENT) return crGone;
        if (expected && errno == ELOOP) return crChanged;  // a link in its place
        FailCreate(t.Path, errno);
    }
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) FailCreate(t.Path, errno);
    if (!S_ISREG(st.st_mode)) FailCreate(t.Path, ENOTSUP);
    if (!SameIdentity(st, t, expected)) return crChanged;

    // The original as it is now, kept in memory and in a copy beside it.
    std::string original;
    if (!ReadAllAt(fd.Get(), original, static_cast<size_t>(st.st_size))) {
        if (expected) return crChanged;
        FailCreate(t.Path, errno ? errno : EIO);
    }
    TSideFile copy(t.Dir);
    if (int err = copy.Create(t.SidePrefix(kCopyTag), 0600)) FailCreate(t.Path, err);
    if (!WriteAll(copy.Fd(), original.data(), original.size())) FailCreate(t.Path, errno);
    if (int err = flush.FlushFile(copy.Fd())) FailCreate(t.Path, err);
    if (copy.Close() != 0) FailCreate(t.Path, errno);
    SyncFolder(flush, t.Dir);

    // Once more right before the commit.
    if (::fstat(fd.Get(), &st) != 0) FailCreate(t.Path, errno);
    if (expected && FileIdentityOf(st) != *expected) return crChanged;
    const TCommitResult now = StillTheFile(t, expected);
    if (now != crWritten) return now;

    t.Step(ssCommit);
    if (int err = Overwrite(fd.Get(), bytes, flush)) {
        if (Overwrite(fd.Get(), original, flush) == 0) FailCreate(t.Path, err);
        const std::u16string kept = FolderPathOf(t.Dir, t.Path) + u"/" + DecodePath(copy.Name());
        copy.Keep();
        throw Exception(u"Cannot create file \"" + AbsolutePath(t.Path) + u"\". " + SystemErrorText(err) +
                        u". Its original content is kept in \"" + kept + u"\"");
    }
    // Writing clears set-id bits for a writer without the right to keep them;
    // the owner may set them again.
    if (::fstat(fd.Get(), &st) == 0 && (st.st_mode & 07777) != (t.St.st_mode & 07777))
        (void)::fchmod(fd.Get(), t.St.st_mode & 07777);
    if (written && ::fstat(fd.Get(), &st) == 0) *written = FileIdentityOf(st);
    fd.Close();
    t.Step(ssCleanup);
    copy.Discard();
    SyncFolder(flush, t.Dir);
    return crWritten;
}

TCommitResult Commit(const TTarget& t, std::string_view bytes, const TFileIdentity* expected, IFileFlush& flush,
                     TFileIdentity* written = nullptr) {
    if (t.St.st_nlink <= 1) {
        TSideFile temp(t.Dir);
        struct stat mine;
        bool left = false;
        if (WriteTemporary(t, bytes, flush, false, temp, mine, left) == roDone) {
            TCommitResult result = crWritten;
            if (ExchangeTemporary(t, expected, flush, false, temp, mine, result, written, left) == roDone)
                return result;
        }
    }
    return WriteInPlace(t, bytes, expected, flush, written);
}

// A new file is created as any new file is (umask and the folder's default
// ACL apply), through a temporary file so that a failed write leaves nothing.
void CreateNew(const TTarget& t, std::string_view bytes) {
    TSideFile temp(t.Dir);
    if (int err = temp.Create(t.SidePrefix(kTempTag), 0666)) FailCreate(t.Path, err);
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, errno);
    if (::fsync(temp.Fd()) != 0) FailCreate(t.Path, errno);
    if (temp.Close() != 0) FailCreate(t.Path, errno);
    if (::renameat(t.Dir, temp.Name().c_str(), t.Dir, t.Base.c_str()) != 0) FailCreate(t.Path, errno);
    temp.Keep();
    SyncFolder(DirectFlush(), t.Dir);
}

TTarget TargetOf(const TReachedFile& file, const std::u16string& path) {
    TTarget t;
    t.Path = path;
    t.Dir = file.Dir();
    t.Base = file.Name;
    t.St = file.St;
    return t;
}

// A file's temporary file, once more by its name: the new content that
// ExchangeTemporary could not put in the file's place, for the in-place write.
void ReadTemporary(const TTarget& t, const TSideFile& temp, const struct stat& mine, std::string& bytes) {
    TFd fd(::openat(t.Dir, temp.Name().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    struct stat st;
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) FailCreate(t.Path, errno);
    if (st.st_dev != mine.st_dev || st.st_ino != mine.st_ino || st.st_size != mine.st_size) FailCreate(t.Path, EAGAIN);
    if (!ReadAllAt(fd.Get(), bytes, static_cast<size_t>(st.st_size))) FailCreate(t.Path, errno ? errno : EIO);
}

}  // namespace

// What a prepared commit holds between its halves: the folder and the
// observer it borrows are its own, so that it may wait long after its
// caller's reached file is gone.
struct TPreparedCommit::TState {
    std::shared_ptr<const TFd> Folder;
    std::function<void(TSaveStep)> Observer;
    TTarget Target;
    TFileIdentity Expected;
    std::unique_ptr<TSideFile> Temp;  // null once settled
    struct stat Mine {};
    TCommitResult Result = crWritten;
    bool FlushLeft = false;
    bool FolderFlushLeft = false;
};

TPreparedCommit::TPreparedCommit() = default;
TPreparedCommit::~TPreparedCommit() = default;
TPreparedCommit::TPreparedCommit(TPreparedCommit&&) noexcept = default;
TPreparedCommit& TPreparedCommit::operator=(TPreparedCommit&&) noexcept = default;

bool TPreparedCommit::Settled() const { return !F || !F->Temp; }
TCommitResult TPreparedCommit::Result() const { return F ? F->Result : crGone; }
bool TPreparedCommit::FlushLeft() const { return F && F->FlushLeft; }
bool TPreparedCommit::FolderFlushLeft() const { return F && F->FolderFlushLeft; }
int TPreparedCommit::FolderFd() const { return F && F->Folder ? F->Folder->Get() : -1; }
uint64_t TPreparedCommit::Device() const { return F ? static_cast<uint64_t>(F->Target.St.st_dev) : 0; }

TPreparedCommit PrepareCommit(const TReachedFile& file, const std::u16string& path, std::string_view bytes,
                              const TFileIdentity& expected, IFileFlush& flush, bool leaveFlushes,
                              TFileIdentity* written, std::function<void(TSaveStep)> step) {
    TPreparedCommit prepared;
    prepared.F = std::make_unique<TPreparedCommit::TState>();
    TPreparedCommit::TState& s = *prepared.F;
    s.Folder = file.Folder;
    s.Observer = std::move(step);
    s.Expected = expected;
    s.Target = TargetOf(file, path);
    TTarget& t = s.Target;
    t.Observer = &s.Observer;
    if (::fstatat(t.Dir, t.Base.c_str(), &t.St, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) FailCreate(path, errno);
        s.Result = crGone;
        return prepared;
    }
    if (FileIdentityOf(t.St) != expected) {
        s.Result = crChanged;
        return prepared;
    }
    if (int err = Writable(t)) FailCreate(path, err);
    if (t.St.st_nlink <= 1) {
        auto temp = std::make_unique<TSideFile>(t.Dir);
        if (WriteTemporary(t, bytes, flush, leaveFlushes, *temp, s.Mine, s.FlushLeft) == roDone) {
            s.Temp = std::move(temp);
            return prepared;
        }
    }
    s.Result = WriteInPlace(t, bytes, &s.Expected, flush, written);
    return prepared;
}

TCommitResult CompleteCommit(TPreparedCommit& commit, IFileFlush& flush, bool leaveFlushes, TFileIdentity* written) {
    if (commit.Settled()) return commit.Result();
    TPreparedCommit::TState& s = *commit.F;
    const std::unique_ptr<TSideFile> temp = std::move(s.Temp);
    const TTarget& t = s.Target;
    if (ExchangeTemporary(t, &s.Expected, flush, leaveFlushes, *temp, s.Mine, s.Result, written, s.FolderFlushLeft) ==
        roDone)
        return s.Result;
    std::string bytes;
    ReadTemporary(t, *temp, s.Mine, bytes);
    temp->Discard();
    s.Result = WriteInPlace(t, bytes, &s.Expected, flush, written);
    return s.Result;
}

void SaveTextFile(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind) {
    // Encode first: running out of memory then leaves everything untouched.
    const std::string bytes = EncodeText(text, kind);
    TReachedFile file;
    bool exists = false;
    if (std::u16string reason = ReachPath(path, file, exists); !reason.empty()) FailCreate(path, reason);
    const TTarget t = TargetOf(file, path);
    if (!exists) {
        CreateNew(t, bytes);
        return;
    }
    if (int err = Writable(t)) FailCreate(path, err);
    // Without a read to compare with, the file is the one found just now.
    const TCommitResult r = Commit(t, bytes, nullptr, DirectFlush());
    if (r == crGone) FailCreate(path, ENOENT);
    if (r == crChanged) FailCreate(path, EAGAIN);
}

std::u16string CheckWritable(const TReachedFile& file) {
    if (!S_ISREG(file.St.st_mode)) return u"not a regular file";
    if ((file.St.st_mode & 0222) == 0) return u"read-only";
    const int dir = file.Dir();
    if (::faccessat(dir, file.Name.c_str(), W_OK, AT_EACCESS) != 0)
        return errno == EACCES ? u"no permission to write it" : SystemErrorText(errno);
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
        return errno == EACCES ? u"its folder does not let this user add a file" : SystemErrorText(errno);
    return {};
}

TCommitResult CommitFileBytes(const TReachedFile& file, const std::u16string& path, std::string_view bytes,
                              const TFileIdentity& expected, IFileFlush& flush, TFileIdentity* written,
                              const std::function<void(TSaveStep)>& step) {
    TTarget t = TargetOf(file, path);
    t.Observer = &step;
    if (::fstatat(t.Dir, t.Base.c_str(), &t.St, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return crGone;
        FailCreate(path, errno);
    }
    if (FileIdentityOf(t.St) != expected) return crChanged;
    if (int err = Writable(t)) FailCreate(path, err);
    return Commit(t, bytes, &expected, flush, written);
}

}  // namespace trawlix
