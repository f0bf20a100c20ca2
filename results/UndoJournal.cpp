// Undo journals: writing one while a replace runs, pruning old ones, and
// undoing the newest. Begin, Finish and UndoLastReplace run on the calling
// thread; Keep, Written and Dropped on a replace's workers, the manifest's
// lines under FMutex. The originals are kept one after the other in one file
// of the journal, each at the place that its Keep took from FOriginalsEnd:
// a replace of many small files then writes a few large blocks and creates
// no name per file (a name per copy took turns on the journal folder's lock
// and a block of its own each).
//
// Each folder on the way below the state folder is opened without following
// a link and must belong to this user, and every later step is made relative
// to an opened folder: a journal folder or file swapped for a link, or one
// planted by another user, is never written to or read from. The manifest's
// lines are text, every name and path in hexadecimal:
//   trawlix-undo 2 ROOT                       the search's root path
//   P ID FOLDER NAME PATH DEV INO FDEV FINO PLAIN SHA AT LENGTH   before the commit
//   W ID DEV INO                               the commit took place
//   D ID                                       it did not
//   U ID                                       undone
// Undo reaches each file as the replace did, from the root by descriptors
// through the folder that the search listed, and accepts an entry only when
// its folder and name lead exactly to the path that it names below that
// root, so that a manifest changed by hand cannot send a write elsewhere.
#include "results/UndoJournal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/base/Exception.h"
#include "engine/files/FoundFile.h"
#include "engine/base/Sha256.h"
#include "engine/files/TextFileSave.h"
#include "engine/base/Utf.h"

namespace trawlix {
namespace {

constexpr const char* kManifest = "manifest";
constexpr const char* kOriginals = "originals";
constexpr const char* kHeader = "trawlix-undo 2 ";
// Journals of the first version kept each original in a file named by its
// entry's number; they are still undone.
constexpr const char* kHeaderV1 = "trawlix-undo 1 ";
// No file that a replace loads is larger.
constexpr uint64_t kMaxOriginal = static_cast<uint64_t>(kMaxTextFileSize);
// A manifest beyond this is no manifest of ours.
constexpr off_t kMaxManifest = off_t(1) << 30;

std::string Hex(std::string_view bytes) {
    if (bytes.empty()) return "-";
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

bool Unhex(const std::string& hex, std::string& out) {
    out.clear();
    if (hex == "-") return true;
    if (hex.empty() || hex.size() % 2) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

std::u16string Quoted(const std::string& bytes) { return u"\"" + DecodePath(bytes) + u"\""; }

[[noreturn]] void FailJournal(const std::string& where, const std::u16string& reason) {
    throw Exception(u"Cannot keep the undo journal in " + Quoted(where) + u": " + reason + u". Nothing was replaced");
}

// Opens the folder name in dirFd, which must be a folder of this user's and
// no link; creates it (private) when create says so and it is missing. -1
// with the reason in why.
int OpenOwnFolder(int dirFd, const std::string& name, bool create, std::u16string& why) {
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(dirFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            why = SystemErrorText(errno);
            return -1;
        }
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        why = errno == ELOOP || errno == ENOTDIR ? u"\"" + DecodePath(name) + u"\" is a link or no folder"
                                                : SystemErrorText(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        why = u"\"" + DecodePath(name) + u"\" belongs to another user";
        ::close(fd);
        return -1;
    }
    // Nobody else may add, rename or remove entries in it.
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 07700);
    return fd;
}

// The undo folder, opened; its own parents are the user's to place (a link
// there is the user's choice) and are created where missing.
int OpenUndoFolder(const std::string& path, bool create, std::u16string& why) {
    if (path.empty() || path[0] != '/') {
        why = u"neither XDG_STATE_HOME nor HOME names a folder";
        return -1;
    }
    const size_t trawlix = path.rfind('/', path.size() - 1);
    const size_t parentEnd = trawlix == std::string::npos ? 0 : path.rfind('/', trawlix - 1);
    if (trawlix == std::string::npos || parentEnd == std::string::npos || trawlix == 0) {
        why = SystemErrorText(EINVAL);
        return -1;
    }
    const std::string base = path.substr(0, parentEnd == 0 ? 1 : parentEnd);
    if (create) {
        // mkdir -p, private, of the state folder.
        for (size_t at = 1; at <= base.size(); ++at)
            if (at == base.size() || base[at] == '/') (void)::mkdir(base.substr(0, at).c_str(), 0700);
    }
    TFd state(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (state.Get() < 0) {
        why = SystemErrorText(errno);
        return -1;
    }
    TFd own(OpenOwnFolder(state.Get(), path.substr(parentEnd + 1, trawlix - parentEnd - 1), create, why));
    if (own.Get() < 0) return -1;
    return OpenOwnFolder(own.Get(), path.substr(trawlix + 1), create, why);
}

// A regular file of this user's, no link, in dirFd.
int OpenOwnFile(int dirFd, const std::string& name, int flags, std::u16string& why) {
    const int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        why = errno == ELOOP ? u"its file \"" + DecodePath(name) + u"\" is a link" : SystemErrorText(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        why = u"its file \"" + DecodePath(name) + u"\" is no file of this user's";
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool WriteAllAt(int fd, std::string_view bytes, uint64_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
    }
    return true;
}

// Exactly length bytes at at; false with errno, EIO where the file ends
// before them (told before any room is made for them: a damaged entry may
// name any length).
bool ReadAllAt(int fd, std::string& out, uint64_t at, uint64_t length) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (at + length > static_cast<uint64_t>(st.st_size)) {
        errno = EIO;
        return false;
    }
    out.assign(static_cast<size_t>(length), '\0');
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::string& out, off_t limit) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (st.st_size > limit) {
        errno = EFBIG;
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, static_cast<size_t>(n));
        if (static_cast<off_t>(out.size()) > limit) {
            errno = EFBIG;
            return false;
        }
    }
}

// Journal folders are named by the time they were begun, so that their
// names sort as their ages: 16 hexadecimal digits of nanoseconds, a dash and
// 8 random ones.
bool IsJournalName(const std::string& name) {
    if (name.size() != 25 || name[16] != '-') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (i != 16 && !((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f'))) return false;
    return true;
}

std::string NewJournalName() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    uint32_t random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random)
        random = static_cast<uint32_t>(ns ^ static_cast<uint64_t>(::getpid()) << 16);
    char name[32];
    std::snprintf(name, sizeof name, "%016llx-%08x", static_cast<unsigned long long>(ns), random);
    return name;
}

std::vector<std::string> JournalNames(int undoFd) {
    std::vector<std::string> names;
    const int fd = ::openat(undoFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir))
        if (IsJournalName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The disk space of a journal's files; -1 when it cannot be looked into.
int64_t JournalBytes(int undoFd, const std::string& name) {
    std::u16string why;
    const int fd = OpenOwnFolder(undoFd, name, false, why);
    if (fd < 0) return -1;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return -1;
    }
    int64_t bytes = 0;
    while (const dirent* e = ::readdir(dir)) {
        struct stat st;
        // What it takes on disk: a small file takes a whole block.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            bytes += std::max<int64_t>(st.st_size, static_cast<int64_t>(st.st_blocks) * 512);
    }
    ::closedir(dir);
    return bytes;
}

// Removes a journal folder and its files; false when it is in use (its
// manifest locked by a replace or an undo) or cannot be removed.
bool RemoveJournal(int undoFd, const std::string& name) {
    std::u16string why;
    const int fd = OpenOwnFolder(undoFd, name, false, why);
    if (fd < 0) return false;
    {
        TFd manifest(OpenOwnFile(fd, kManifest, O_RDONLY, why));
        if (manifest.Get() >= 0 && ::flock(manifest.Get(), LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return false;
        }
        std::vector<std::string> files;
        while (const dirent* e = ::readdir(dir))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") files.emplace_back(e->d_name);
        for (const std::string& f : files) (void)::unlinkat(::dirfd(dir), f.c_str(), 0);
        ::closedir(dir);
    }
    return ::unlinkat(undoFd, name.c_str(), AT_REMOVEDIR) == 0;
}

void Prune(int undoFd, const std::string& current, const TUndoLimits& limits) {
    struct TJournal {
        std::string Name;
        int64_t Bytes;
    };
    std::vector<TJournal> all;
    uint64_t total = 0;
    for (const std::string& name : JournalNames(undoFd)) {
        const int64_t bytes = std::max<int64_t>(JournalBytes(undoFd, name), 0);
        all.push_back({name, bytes});
        total += static_cast<uint64_t>(bytes);
    }
    size_t count = all.size();
    for (const TJournal& j : all) {  // oldest first
        if (count <= limits.Journals && total <= limits.Bytes) break;
        if (j.Name == current) continue;
        if (!RemoveJournal(undoFd, j.Name)) continue;
        --count;
        total -= static_cast<uint64_t>(j.Bytes);
    }
}

bool SyncFolderFd(int fd) { return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

}  // namespace

std::string UndoFolderPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/Trawlix/undo";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/Trawlix/undo";
    return {};
}

std::unique_ptr<TUndoJournal> TUndoJournal::Begin(const std::string& undoFolder, const std::u16string& rootPath,
                                                  const TUndoLimits& limits) {
    std::unique_ptr<TUndoJournal> j(new TUndoJournal());
    j->FLimits = limits;
    std::u16string why;
    j->FUndo.Reset(OpenUndoFolder(undoFolder, true, why));
    if (j->FUndo.Get() < 0) FailJournal(undoFolder, why);
    for (int attempt = 0;; ++attempt) {
        j->FName = NewJournalName();
        if (::mkdirat(j->FUndo.Get(), j->FName.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt == 8) FailJournal(undoFolder, SystemErrorText(errno));
    }
    j->FFolderPath = undoFolder + "/" + j->FName;
    auto fail = [&](const std::u16string& reason) {
        j->FOriginals.Close();
        j->FManifest.Close();
        j->FDir.Close();
        RemoveJournal(j->FUndo.Get(), j->FName);
        FailJournal(undoFolder, reason);
    };
    j->FDir.Reset(OpenOwnFolder(j->FUndo.Get(), j->FName, false, why));
    if (j->FDir.Get() < 0) fail(why);
    j->FManifest.Reset(::openat(j->FDir.Get(), kManifest,
                                O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (j->FManifest.Get() < 0) fail(SystemErrorText(errno));
    if (::flock(j->FManifest.Get(), LOCK_EX) != 0) fail(SystemErrorText(errno));
    const std::string root = rootPath.empty() ? std::string() : EncodePath(rootPath);
    if (!WriteAll(j->FManifest.Get(), kHeader + Hex(root) + "\n")) fail(SystemErrorText(errno ? errno : EIO));
    if (::fsync(j->FManifest.Get()) != 0) fail(SystemErrorText(errno));
    // Its name is on disk with the manifest's, so that a copy later needs
    // only its own bytes flushed.
    j->FOriginals.Reset(
        ::openat(j->FDir.Get(), kOriginals, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (j->FOriginals.Get() < 0) fail(SystemErrorText(errno));
    if (!SyncFolderFd(j->FDir.Get()) || !SyncFolderFd(j->FUndo.Get())) fail(SystemErrorText(errno));
    return j;
}

TUndoJournal::~TUndoJournal() = default;

std::u16string TUndoJournal::Path() const { return DecodePath(FFolderPath); }

void TUndoJournal::Note(const std::string& line) {
    std::lock_guard lock(FMutex);
    if (!WriteAll(FManifest.Get(), line))
        throw Exception(u"Cannot write the undo journal " + Quoted(FFolderPath) + u": " +
                        SystemErrorText(errno ? errno : EIO));
}

uint64_t TUndoJournal::Keep(const TReplaceItem& item, std::string_view original, std::string_view newBytes,
                            IFileFlush& flush, bool leaveFlush, bool* flushLeft) {
    const bool left = leaveFlush && flush.LeavesFlushToCaller(FDir.Get());
    if (flushLeft) *flushLeft = left;
    const uint64_t id = FNext.fetch_add(1);
    auto fail = [&](int err) {
        throw Exception(u"Cannot keep the original of \"" + AbsolutePath(item.Path) + u"\" in the undo journal " +
                        Quoted(FFolderPath) + u": " + SystemErrorText(err) + u". The file was not written");
    };
    if (original.size() > kMaxOriginal) fail(EFBIG);
    // A place of its own: copies written at once by several workers never
    // share a byte, and a failed one leaves only unused bytes behind.
    const uint64_t at = FOriginalsEnd.fetch_add(original.size());
    if (!WriteAllAt(FOriginals.Get(), original, at)) {
        const int err = errno ? errno : EIO;
        // Given back when no copy took a place after it, so that a copy
        // that does not fit (a limit of the file's size) does not push the
        // next ones beyond it too.
        uint64_t end = at + original.size();
        FOriginalsEnd.compare_exchange_strong(end, at);
        fail(err);
    }
    // Writes to an open file go on after its name is gone: a journal removed
    // under the replace must stop it, as it would once a copy needed a name.
    struct stat st;
    if (::fstat(FOriginals.Get(), &st) != 0) fail(errno);
    if (st.st_nlink == 0) fail(ENOENT);
    if (!left)
        if (int err = flush.FlushFile(FOriginals.Get())) fail(err);
    std::ostringstream line;
    line << "P " << id << ' ' << Hex(item.Folder) << ' ' << Hex(item.Name) << ' ' << Hex(EncodePath(item.Path))
         << ' ' << item.Found.Dev << ' ' << item.Found.Ino << ' ' << item.Found.FolderDev << ' '
         << item.Found.FolderIno << ' ' << (item.Found.Plain ? 1 : 0) << ' ' << Sha256Hex(newBytes) << ' ' << at
         << ' ' << original.size() << '\n';
    Note(line.str());
    return id;
}

void TUndoJournal::Written(uint64_t id, const TFileIdentity& now) {
    ++FWritten;
    // The file is written; a note that cannot be made costs only its undo,
    // which then names the file as cut short.
    try {
        Note("W " + std::to_string(id) + ' ' + std::to_string(now.Dev) + ' ' + std::to_string(now.Ino) + '\n');
    } catch (const Exception&) {
    }
}

void TUndoJournal::Written(const std::vector<std::pair<uint64_t, TFileIdentity>>& entries) {
    if (entries.empty()) return;
    FWritten += entries.size();
    std::string lines;
    for (const auto& [id, now] : entries)
        lines += "W " + std::to_string(id) + ' ' + std::to_string(now.Dev) + ' ' + std::to_string(now.Ino) + '\n';
    try {
        Note(lines);
    } catch (const Exception&) {
    }
}

void TUndoJournal::Dropped(uint64_t id) {
    // Its copy's bytes stay unused until the journal goes.
    try {
        Note("D " + std::to_string(id) + '\n');
    } catch (const Exception&) {
    }
}

void TUndoJournal::Finish() {
    (void)::fsync(FManifest.Get());
    if (FWritten.load() == 0) {
        FOriginals.Close();
        FManifest.Close();  // lets go of the lock
        FDir.Close();
        RemoveJournal(FUndo.Get(), FName);
    }
    Prune(FUndo.Get(), FName, FLimits);
}

// ---- Undo

namespace {

struct TEntry {
    uint64_t Id = 0;
    std::string Folder, Name, Path;
    TFoundFile Found;  // as the search found it
    std::string Sha;
    bool Written = false, Dropped = false, Undone = false;
    uint64_t Dev = 0, Ino = 0;  // the file the replace left
    // Where its original is: bytes At to At + Length of the originals
    // file; in a file of its own, named by its number, in the first version.
    bool InOriginals = false;
    uint64_t At = 0, Length = 0;
};

bool ValidRelative(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || folder.find('\0') != std::string::npos)
        return false;
    if (folder.empty()) return true;
    if (folder[0] == '/') return false;
    std::istringstream parts(folder);
    std::string part;
    size_t seen = 0;
    while (std::getline(parts, part, '/')) {
        if (part.empty() || part == "." || part == "..") return false;
        ++seen;
    }
    return seen > 0 && folder.back() != '/';
}

// The manifest's root and entries, in the order of their numbers; false
// when it is no manifest of ours.
bool ParseManifest(const std::string& text, std::string& root, std::vector<TEntry>& out) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line)) return false;
    const bool first = line.compare(0, std::strlen(kHeaderV1), kHeaderV1) == 0;
    if (!first && line.compare(0, std::strlen(kHeader), kHeader) != 0) return false;
    if (!Unhex(line.substr(std::strlen(first ? kHeaderV1 : kHeader)), root)) return false;
    if (!root.empty() && root[0] != '/') return false;
    std::map<uint64_t, TEntry> entries;
    while (std::getline(in, line)) {
        if (in.eof() && !text.empty() && text.back() != '\n') break;  // a line cut short by a crash
        std::istringstream f(line);
        std::string kind;
        uint64_t id = 0;
        if (!(f >> kind >> id)) return false;
        if (kind == "P") {
            TEntry e;
            e.Id = id;
            std::string folder, name, path;
            int plain = 0;
            if (!(f >> folder >> name >> path >> e.Found.Dev >> e.Found.Ino >> e.Found.FolderDev >> e.Found.FolderIno >>
                  plain >> e.Sha))
                return false;
            if (!first) {
                if (!(f >> e.At >> e.Length) || e.Length > kMaxOriginal || e.At > UINT64_MAX - e.Length) return false;
                e.InOriginals = true;
            }
            if (!Unhex(folder, e.Folder) || !Unhex(name, e.Name) || !Unhex(path, e.Path)) return false;
            e.Found.Known = true;
            e.Found.Plain = plain != 0;
            entries[id] = std::move(e);
            continue;
        }
        auto it = entries.find(id);
        if (it == entries.end()) return false;
        if (kind == "W") {
            if (!(f >> it->second.Dev >> it->second.Ino)) return false;
            it->second.Written = true;
        } else if (kind == "D") {
            it->second.Dropped = true;
        } else if (kind == "U") {
            it->second.Undone = true;
        } else {
            return false;
        }
    }
    for (auto& [id, e] : entries) out.push_back(std::move(e));
    return true;
}

bool Pending(const TEntry& e) { return !e.Dropped && !e.Undone; }

using TIdentityMap = std::map<std::pair<uint64_t, uint64_t>, std::pair<uint64_t, uint64_t>>;

// A restored file holds again the bytes that the replace before left, but
// the restore may have given it a new inode: the older journals learn the
// new one, so that undoing them next still finds the file as it was left.
void CarryIdentities(int undoFd, const std::vector<std::string>& older, const TIdentityMap& moved) {
    if (moved.empty()) return;
    for (const std::string& name : older) {
        std::u16string why;
        TFd dir(OpenOwnFolder(undoFd, name, false, why));
        if (dir.Get() < 0) continue;
        TFd manifest(OpenOwnFile(dir.Get(), kManifest, O_RDWR | O_APPEND, why));
        if (manifest.Get() < 0 || ::flock(manifest.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        std::string text, root;
        std::vector<TEntry> entries;
        if (!ReadAll(manifest.Get(), text, kMaxManifest) || !ParseManifest(text, root, entries)) continue;
        std::string lines;
        for (const TEntry& e : entries) {
            if (!e.Written || !Pending(e)) continue;
            const auto it = moved.find({e.Dev, e.Ino});
            if (it == moved.end()) continue;
            lines += "W " + std::to_string(e.Id) + ' ' + std::to_string(it->second.first) + ' ' +
                     std::to_string(it->second.second) + '\n';
        }
        if (!lines.empty() && WriteAll(manifest.Get(), lines)) (void)::fsync(manifest.Get());
    }
}

// Entry e's original: from the originals file, open at originals (or -1
// where it could not be opened), or, in a journal of the first version,
// from its own file in dirFd.
bool ReadOriginal(int dirFd, int originals, const TEntry& e, std::string& out, std::u16string& why) {
    if (!e.InOriginals) {
        TFd copy(OpenOwnFile(dirFd, std::to_string(e.Id), O_RDONLY, why));
        if (copy.Get() < 0) return false;
        if (!ReadAll(copy.Get(), out, static_cast<off_t>(kMaxOriginal))) {
            why = SystemErrorText(errno);
            return false;
        }
        return true;
    }
    TFd opened;
    if (originals < 0) {  // once more, for the reason
        opened.Reset(OpenOwnFile(dirFd, kOriginals, O_RDONLY, why));
        if (opened.Get() < 0) return false;
        originals = opened.Get();
    }
    if (!ReadAllAt(originals, out, e.At, e.Length)) {
        why = errno == EIO ? u"its file \"" + DecodePath(kOriginals) + u"\" is cut short" : SystemErrorText(errno);
        return false;
    }
    return true;
}

// Where the original of an entry that undo leaves alone can be found. One
// kept among the others is copied out into a file of its own in the journal,
// named by the entry's number, so that the user can take it from there; the
// copy takes that name whole or not at all.
std::u16string KeptOriginal(int dirFd, int originals, const std::string& folderPath, const TEntry& e) {
    const std::string name = std::to_string(e.Id);
    const std::u16string there = u"its original content is kept in \"" + DecodePath(folderPath) + u"/" +
                                 DecodePath(name) + u"\"";
    if (!e.InOriginals) return there;
    std::string original;
    std::u16string why;
    if (ReadOriginal(dirFd, originals, e, original, why)) {
        const std::string part = name + ".part";
        (void)::unlinkat(dirFd, part.c_str(), 0);
        TFd copy(::openat(dirFd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (copy.Get() >= 0 && WriteAll(copy.Get(), original) && ::fsync(copy.Get()) == 0 && copy.Close() == 0 &&
            ::renameat(dirFd, part.c_str(), dirFd, name.c_str()) == 0)
            return there;
        copy.Close();
        (void)::unlinkat(dirFd, part.c_str(), 0);
    }
    return u"its original content is kept in \"" + DecodePath(folderPath) + u"/" + DecodePath(kOriginals) +
           u"\", " + DecodePath(std::to_string(e.Length)) + u" bytes from byte " + DecodePath(std::to_string(e.At));
}

}  // namespace

TUndoOutcome UndoLastReplace(const std::string& undoFolder) {
    std::u16string why;
    TFd undo(OpenUndoFolder(undoFolder, false, why));
    if (undo.Get() < 0) {
        if (why == SystemErrorText(ENOENT)) throw Exception(std::u16string(u"There is no replace to undo"));
        throw Exception(u"Cannot read the undo journals in " + Quoted(undoFolder) + u": " + why);
    }
    std::vector<std::string> names = JournalNames(undo.Get());
    // Newest first; a journal with nothing left to undo is cleared away.
    for (auto n = names.rbegin(); n != names.rend(); ++n) {
        const std::string folderPath = undoFolder + "/" + *n;
        auto fail = [&](const std::u16string& reason) -> TUndoOutcome {
            throw Exception(u"Cannot undo the last replace with its journal " + Quoted(folderPath) + u": " + reason);
        };
        TFd dir(OpenOwnFolder(undo.Get(), *n, false, why));
        if (dir.Get() < 0) return fail(why);
        TFd manifest(OpenOwnFile(dir.Get(), kManifest, O_RDWR | O_APPEND, why));
        if (manifest.Get() < 0) return fail(why);
        if (::flock(manifest.Get(), LOCK_EX | LOCK_NB) != 0)
            return fail(errno == EWOULDBLOCK ? u"a replace or an undo is still using it" : SystemErrorText(errno));
        std::string text, root;
        std::vector<TEntry> entries;
        if (!ReadAll(manifest.Get(), text, kMaxManifest)) return fail(SystemErrorText(errno));
        if (!ParseManifest(text, root, entries)) return fail(u"its manifest is damaged");
        if (std::none_of(entries.begin(), entries.end(), Pending)) {
            manifest.Close();
            dir.Close();
            RemoveJournal(undo.Get(), *n);
            continue;
        }

        TUndoOutcome outcome;
        const std::u16string rootPath = DecodePath(root);
        const TFd rootFd(OpenRootFolder(rootPath));
        const int rootErr = errno;
        // Absent in a journal of the first version; an entry that needs it
        // then says why it cannot be read.
        TFd originals(OpenOwnFile(dir.Get(), kOriginals, O_RDONLY, why));
        TFolderCache folders;
        TIdentityMap moved;
        bool allDone = true;
        for (const TEntry& e : entries) {
            if (!Pending(e)) continue;
            const std::u16string path = DecodePath(e.Path);
            auto leave = [&](std::u16string reason) {
                outcome.Untouched.push_back({path, std::move(reason)});
                allDone = false;
            };
            if (!ValidRelative(e.Folder, e.Name) ||
                e.Path != root + "/" + (e.Folder.empty() ? std::string() : e.Folder + "/") + e.Name) {
                leave(u"its entry in the journal does not name this file");
                continue;
            }
            if (!e.Written) {
                leave(u"the replace was cut short while writing it; " +
                      KeptOriginal(dir.Get(), originals.Get(), folderPath, e));
                continue;
            }
            if (rootFd.Get() < 0) {
                leave(rootErr == ENOENT || rootErr == ENOTDIR ? u"no longer exists" : SystemErrorText(rootErr));
                continue;
            }
            TFoundFile now = e.Found;
            now.Dev = e.Dev;
            now.Ino = e.Ino;
            TReachedFile reached;
            std::u16string reason = ReachFoundFile(rootFd.Get(), e.Folder, e.Name, now, reached, &folders);
            if (reason == u"replaced by another file since the search") reason = u"replaced by another file since the replace";
            if (reason == u"its folder was replaced since the search") reason = u"its folder was replaced since the replace";
            if (reason.empty()) reason = CheckWritable(reached);
            if (!reason.empty()) {
                leave(std::move(reason));
                continue;
            }
            const TTextFileContent content = LoadTextFileContent(reached);
            if (!content.Opened) {
                leave(u"cannot be read");
                continue;
            }
            if (!content.Identity.SameFile({e.Dev, e.Ino}) || !content.Complete ||
                Sha256Hex(content.Bytes) != e.Sha) {
                leave(u"changed since the replace");
                continue;
            }
            std::string original;
            if (!ReadOriginal(dir.Get(), originals.Get(), e, original, why)) {
                leave(u"its original content cannot be read from the journal: " + why);
                continue;
            }
            TFileIdentity restored;
            try {
                switch (CommitFileBytes(reached, path, original, content.Identity, DirectFlush(), &restored)) {
                    case crChanged: leave(u"changed since the replace"); continue;
                    case crGone: leave(u"no longer exists"); continue;
                    case crWritten: break;
                }
            } catch (const Exception& err) {
                leave(err.Message());
                continue;
            }
            outcome.Restored.push_back(path);
            moved[{e.Found.Dev, e.Found.Ino}] = {restored.Dev, restored.Ino};
            // Noted at once, so that an undo again does not take the restored
            // file for one changed since.
            const std::string line = "U " + std::to_string(e.Id) + "\n";
            if (!WriteAll(manifest.Get(), line) || ::fsync(manifest.Get()) != 0) allDone = false;
        }
        CarryIdentities(undo.Get(), std::vector<std::string>(names.begin(), std::prev(n.base())), moved);
        if (allDone) {
            manifest.Close();
            dir.Close();
            if (!RemoveJournal(undo.Get(), *n)) outcome.KeptJournal = DecodePath(folderPath);
        } else {
            outcome.KeptJournal = DecodePath(folderPath);
        }
        return outcome;
    }
    throw Exception(std::u16string(u"There is no replace to undo"));
}

}  // namespace trawlix
