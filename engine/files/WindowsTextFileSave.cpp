// Saving a whole file on Windows so that it stays the same file: the twin of
// TextFileSave.cpp, with the same two strategies. Stateless; any thread.
//
// Temporary file and rename: the new content goes into a hidden file beside
// the target, which is given the target's attributes, creation time and
// access rights and then takes the target's place in one rename (not by
// ReplaceFileW, which moves the old file away first, so that for a moment
// there is no file at the name). From the last look until the rename the
// target is held against writers. A file with named streams, or whose
// owner or rights a new file cannot have, is written in place.
//
// In place behind a copy: where a replacement would not be the same file (a
// file with more than one hard link, or an owner that a new file of this
// user would not have) or the folder refuses it. The file is opened with no
// sharing, the original goes into a copy beside it, then the new content
// over the old; when writing fails the original is written back, and if
// even that fails the copy stays and the error names it.
//
// A file that another program has open (for reading or writing) cannot be
// written: the target is opened without sharing first, as the system's own
// save does.
#define _CRT_RAND_S
#include <stdlib.h>

#include "engine/files/TextFileSave.h"

#include <windows.h>

#include <aclapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/files/FileFlush.h"
#include "engine/files/TextFile.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/Platform.h"
#include "engine/platform/WindowsPath.h"

namespace trawlix {
namespace {

// Keep the names we add well inside the 255 characters of a name.
constexpr size_t kMaxTempBaseName = 200;
constexpr size_t kMaxAddedName = 1 + kMaxTempBaseName + kCopyTag.size() + 8;
// The longest path that the \\?\ form takes.
constexpr size_t kMaxSystemPath = 32767;

[[noreturn]] void FailCreate(const std::u16string& path, DWORD err) {
    throw Exception(u"Cannot create file \"" + AbsolutePath(path) + u"\". " + SystemErrorText(static_cast<int>(err)));
}

std::wstring Wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring RandomSuffix() {
    static constexpr wchar_t kDigits[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring out;
    for (int i = 0; i < 8; ++i) {
        unsigned int v = 0;
        if (rand_s(&v) != 0) {
            // Without the system's random numbers the clock still makes
            // clashes rare; CREATE_NEW and the retries settle the rest.
            LARGE_INTEGER t{};
            ::QueryPerformanceCounter(&t);
            v = static_cast<unsigned int>(t.QuadPart * 0x9E3779B97F4A7C15ull >> 32) ^ ::GetCurrentThreadId() ^
                static_cast<unsigned int>(i * 7919);
        }
        out.push_back(kDigits[v % (std::size(kDigits) - 1)]);
    }
    return out;
}

// The status of what a system path names, links followed or not.
DWORD LookAt(const std::wstring& path, bool follow, TFileStatus& status, BY_HANDLE_FILE_INFORMATION* info = nullptr) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    DWORD err = 0;
    if (!HandleStatus(h, status) || (info && !::GetFileInformationByHandle(h, info))) err = ::GetLastError();
    ::CloseHandle(h);
    return err;
}

bool Missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// A hidden file of ours beside the target, removed unless kept.
class TSideFile {
public:
    TSideFile() = default;
    ~TSideFile() { Discard(); }
    TSideFile(const TSideFile&) = delete;
    TSideFile& operator=(const TSideFile&) = delete;

    // 0, or the error of the failure. The file has the folder's inherited
    // security, as any new file there.
    DWORD Create(const std::wstring& prefix) {
        DWORD err = ERROR_FILE_EXISTS;
        for (int attempt = 0; attempt < 64; ++attempt) {
            std::wstring name = prefix + RandomSuffix();
            // WRITE_DAC: the target's access rights are set through it.
            HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC,
                                     0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (h != INVALID_HANDLE_VALUE) {
                const int fd = DescriptorOf(h, true);
                if (fd < 0) {
                    ::DeleteFileW(name.c_str());
                    return ERROR_TOO_MANY_OPEN_FILES;
                }
                FName = std::move(name);
                FFd.Reset(fd);
                return 0;
            }
            err = ::GetLastError();
            if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS) return err;
        }
        return err;
    }
    int Fd() const { return FFd.Get(); }
    HANDLE Handle() const { return HandleOf(FFd.Get()); }
    // 0, or the error of the failure.
    DWORD Close() { return FFd.Close() == 0 ? 0 : ERROR_WRITE_FAULT; }
    const std::wstring& Name() const { return FName; }
    // The name no longer holds a file of ours (moved away, or removed).
    void Keep() { FName.clear(); }
    void Discard() {
        FFd.Close();
        if (!FName.empty()) ::DeleteFileW(FName.c_str());
        FName.clear();
    }

private:
    std::wstring FName;
    TFd FFd;
};

// The file that a path leads to.
struct TTarget {
    std::u16string Path;  // as given, for messages
    std::wstring Real;    // \\?\ form, links resolved
    std::wstring Folder;
    std::wstring Base;
    TFileStatus St;
    BY_HANDLE_FILE_INFORMATION Info{};
    bool Exists = false;

    std::wstring SidePrefix(std::string_view tag) const {
        return Folder + (Folder.back() == L'\\' ? L"." : L"\\.") + Base.substr(0, kMaxTempBaseName) + Wide(tag);
    }
    int DirFd = -1;  // the held folder of a reached file
    // Told right before the steps that change a name or the file.
    std::function<void(TSaveStep)> Step;
    void Tell(TSaveStep step) const {
        if (Step) Step(step);
    }
};

// The final path of an open file, in \\?\ form; empty when the system cannot
// tell it.
std::wstring FinalPath(HANDLE h) {
    std::wstring out(MAX_PATH, L'\0');
    for (int i = 0; i < 2; ++i) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n + 1);
    }
    return {};
}

// 0, or the error that stops resolving the path. A missing file is no error:
// Exists tells.
DWORD Resolve(const std::u16string& path, TTarget& t) {
    t.Path = path;
    t.Real = SystemPath(path);
    if (t.Real.empty()) return ERROR_INVALID_NAME;
    HANDLE h = ::CreateFileW(t.Real.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        DWORD err = 0;
        if (!HandleStatus(h, t.St) || !::GetFileInformationByHandle(h, &t.Info)) err = ::GetLastError();
        // A symbolic link or junction stays what it is: the new content
        // replaces its final target.
        if (std::wstring real = FinalPath(h); !real.empty()) t.Real = std::move(real);
        ::CloseHandle(h);
        if (err) return err;
        t.Exists = true;
    } else if (const DWORD err = ::GetLastError(); err != ERROR_FILE_NOT_FOUND) {
        return err;
    }
    const size_t slash = t.Real.rfind(L'\\');
    t.Folder = t.Real.substr(0, slash);
    if (t.Folder.size() == 6 && t.Folder[5] == L':') t.Folder += L'\\';  // \\?\C: is the drive's root
    t.Base = t.Real.substr(slash + 1);
    return 0;
}

// The target of a reached file: its entry in the held folder, which the
// system names by a path that stays valid while the folder is held.
DWORD FromReached(const TReachedFile& file, const std::u16string& path, TTarget& t) {
    const std::wstring folder = FolderPathOf(file.Dir());
    if (folder.empty()) return ::GetLastError();
    const std::u16string name = DecodePath(file.Name);
    t.Folder = folder;
    t.Base = std::wstring(name.begin(), name.end());
    t.Real = folder + (folder.back() == L'\\' ? L"" : L"\\") + t.Base;
    t.Path = path.empty() ? DecodePath(NarrowPath(t.Real)) : path;
    t.DirFd = file.Dir();
    const DWORD err = LookAt(t.Real, false, t.St, &t.Info);
    if (err == ERROR_FILE_NOT_FOUND) return 0;
    if (err) return err;
    if (t.St.Kind == TFileKind::Link) return ERROR_NOT_SUPPORTED;
    t.Exists = true;
    return 0;
}

// 0, or the error that refuses writing an existing target. These keep what
// would stop the system's own save: a folder, a read-only file, no right to
// write it, another program that has it open.
DWORD Writable(const TTarget& t) {
    if (t.St.Kind == TFileKind::Folder) return ERROR_ACCESS_DENIED;
    if (t.St.Kind != TFileKind::Regular) return ERROR_NOT_SUPPORTED;
    if (t.Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
    HANDLE h = ::CreateFileW(t.Real.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(h);
    return 0;
}

void SyncFolder(IFileFlush& flush, const TTarget& t) {
    // The content is durable already, so a failure here is not worth an error.
    if (t.DirFd >= 0) (void)flush.FlushFolder(t.DirFd);
}

bool Matches(const TFileStatus& now, const TTarget& t, const TFileIdentity* expected) {
    return expected ? FileIdentityOf(now) == *expected : now.Id == t.St.Id;
}


// The owner of an open file; false when the system does not tell it.
bool SameOwner(HANDLE a, HANDLE b) {
    PSID ownerA = nullptr, ownerB = nullptr;
    PSECURITY_DESCRIPTOR sdA = nullptr, sdB = nullptr;
    bool same = false;
    if (::GetSecurityInfo(a, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &ownerA, nullptr, nullptr, nullptr, &sdA) ==
            ERROR_SUCCESS &&
        ::GetSecurityInfo(b, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &ownerB, nullptr, nullptr, nullptr, &sdB) ==
            ERROR_SUCCESS)
        same = ownerA && ownerB && ::EqualSid(ownerA, ownerB);
    if (sdA) ::LocalFree(sdA);
    if (sdB) ::LocalFree(sdB);
    return same;
}

// The target's owner is the one a new file of this user gets, so a
// replacement takes nothing away from it.
bool OwnerCarriesOver(const TTarget& t, HANDLE temp) {
    HANDLE h = ::CreateFileW(t.Real.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool same = SameOwner(h, temp);
    ::CloseHandle(h);
    return same;
}

// The target's attributes and creation time on the open temporary file,
// which thereby stops being hidden unless the target is.
bool TakeAttributes(HANDLE temp, const TTarget& t) {
    FILE_BASIC_INFO basic{};
    if (!::GetFileInformationByHandleEx(temp, FileBasicInfo, &basic, sizeof basic)) return false;
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = t.Info.dwFileAttributes & kKept;
    basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    basic.CreationTime.LowPart = t.Info.ftCreationTime.dwLowDateTime;
    basic.CreationTime.HighPart = static_cast<LONG>(t.Info.ftCreationTime.dwHighDateTime);
    return ::SetFileInformationByHandle(temp, FileBasicInfo, &basic, sizeof basic) != 0;
}

// The target's access rights on the temporary file: its own entries as
// they are, the inherited ones from the folder again, protection from
// inheritance kept. False when they cannot be read or set.
bool TakeAccessRights(HANDLE temp, const TTarget& t) {
    HANDLE h = ::CreateFileW(t.Real.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    const DWORD got = ::GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
    ::CloseHandle(h);
    if (got != ERROR_SUCCESS) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool ok = ::GetSecurityDescriptorControl(sd, &control, &revision) != 0;
    if (ok) {
        const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                           ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
        ok = ::SetSecurityInfo(temp, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    ::LocalFree(sd);
    return ok;
}

// Whether the target holds named streams besides its content, which a new
// file would not have. Where the system cannot list streams, none are known.
bool HasNamedStreams(const TTarget& t) {
    WIN32_FIND_STREAM_DATA data{};
    HANDLE find = ::FindFirstStreamW(t.Real.c_str(), FindStreamInfoStandard, &data, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool named = false;
    do {
        if (std::wstring_view(data.cStreamName) != L"::$DATA") named = true;
    } while (!named && ::FindNextStreamW(find, &data));
    ::FindClose(find);
    return named;
}

enum TReplaceOutcome { roDone, roInPlace };

// The temporary file strategy for an existing target; roInPlace when the
// result would not be the same file or the folder refuses the replacement.
TReplaceOutcome WriteByReplace(const TTarget& t, std::string_view bytes, const TFileIdentity* expected,
                               IFileFlush& flush, TCommitResult& result) {
    TSideFile temp;
    if (const DWORD err = temp.Create(t.SidePrefix(kTempTag))) FailCreate(t.Path, err);
    if (!OwnerCarriesOver(t, temp.Handle())) return roInPlace;
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (const int err = flush.FlushFile(temp.Fd())) FailCreate(t.Path, static_cast<DWORD>(err));
    if (!TakeAttributes(temp.Handle(), t) || HasNamedStreams(t)) return roInPlace;
    if (!TakeAccessRights(temp.Handle(), t)) return roInPlace;
    if (const DWORD err = temp.Close()) FailCreate(t.Path, err);

    // From the last look until the replacement, nobody else may write the
    // file: a guard that shares reading and the rename that ReplaceFileW
    // makes, not writing. A program that writes it right now makes the save
    // fail, as the system's own save does.
    HANDLE guard = ::CreateFileW(t.Real.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (guard == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (expected && Missing(err)) {
            result = crGone;
            return roDone;
        }
        FailCreate(t.Path, err);
    }
    struct TGuard {
        HANDLE H;
        ~TGuard() { Close(); }
        void Close() {
            if (H != INVALID_HANDLE_VALUE) ::CloseHandle(H);
            H = INVALID_HANDLE_VALUE;
        }
    } held{guard};
    TFileStatus now;
    if (!HandleStatus(guard, now)) FailCreate(t.Path, ::GetLastError());
    if (now.Kind != TFileKind::Regular || !Matches(now, t, expected)) {
        result = crChanged;
        return roDone;
    }

    // The new content takes the name in one step, so that a reader finds
    // the old file or the new one, never none (ReplaceFileW moves the old
    // one away first). The guard is let go right before, as the rename
    // opens the old file itself; a writer that opens it in that moment
    // writes to the old file, as it would on Linux.
    t.Tell(ssCommit);
    held.Close();
    if (!::MoveFileExW(temp.Name().c_str(), t.Real.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_ACCESS_DENIED) return roInPlace;
        FailCreate(t.Path, err);
    }
    temp.Keep();
    SyncFolder(flush, t);
    result = crWritten;
    return roDone;
}

bool CutTo(HANDLE h, size_t size) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(h, FileEndOfFileInfo, &end, sizeof end) != 0;
}

// Writes content over the file at fd from its start, cuts it to the content's
// length and flushes it; 0 or the error of the failure.
DWORD Overwrite(int fd, std::string_view content, IFileFlush& flush) {
    if (!WriteAllAt(fd, content.data(), content.size(), 0)) return static_cast<DWORD>(LastError());
    if (!CutTo(HandleOf(fd), content.size())) return ::GetLastError();
    return static_cast<DWORD>(flush.FlushFile(fd));
}

// The in-place strategy.
TCommitResult WriteInPlace(const TTarget& t, std::string_view bytes, const TFileIdentity* expected,
                           IFileFlush& flush) {
    // No sharing: nobody reads a half-written file or writes meanwhile. A
    // link put at the name meanwhile is opened as itself and refused below.
    HANDLE h = ::CreateFileW(t.Real.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        if (expected && Missing(err)) return crGone;
        FailCreate(t.Path, err);
    }
    TFd fd(DescriptorOf(h, true));
    if (fd.Get() < 0) FailCreate(t.Path, ERROR_TOO_MANY_OPEN_FILES);
    TFileStatus st;
    if (!DescriptorStatus(fd.Get(), st)) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (st.Kind != TFileKind::Regular) FailCreate(t.Path, ERROR_NOT_SUPPORTED);
    if (!Matches(st, t, expected)) return crChanged;

    // The original as it is now, kept in memory and in a copy beside it.
    std::string original(static_cast<size_t>(st.Size), '\0');
    size_t got = 0;
    while (got < original.size()) {
        const int64_t r = SystemRead(fd.Get(), original.data() + got, original.size() - got, static_cast<int64_t>(got));
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    if (got != original.size()) {
        if (expected) return crChanged;
        FailCreate(t.Path, ERROR_READ_FAULT);
    }
    TSideFile copy;
    if (const DWORD err = copy.Create(t.SidePrefix(kCopyTag))) FailCreate(t.Path, err);
    if (!WriteAll(copy.Fd(), original.data(), original.size())) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (const int err = flush.FlushFile(copy.Fd())) FailCreate(t.Path, static_cast<DWORD>(err));
    if (const DWORD err = copy.Close()) FailCreate(t.Path, err);
    SyncFolder(flush, t);

    // Once more right before the commit.
    if (!DescriptorStatus(fd.Get(), st)) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (!Matches(st, t, expected)) return crChanged;

    t.Tell(ssCommit);
    if (const DWORD err = Overwrite(fd.Get(), bytes, flush)) {
        if (Overwrite(fd.Get(), original, flush) == 0) FailCreate(t.Path, err);
        const std::u16string kept = DecodePath(NarrowPath(copy.Name()));
        copy.Keep();
        throw Exception(u"Cannot create file \"" + AbsolutePath(t.Path) + u"\". " +
                        SystemErrorText(static_cast<int>(err)) + u". Its original content is kept in \"" +
                        AbsolutePath(kept) + u"\"");
    }
    fd.Close();
    t.Tell(ssCleanup);
    copy.Discard();
    SyncFolder(flush, t);
    return crWritten;
}

TCommitResult Commit(const TTarget& t, std::string_view bytes, const TFileIdentity* expected, IFileFlush& flush) {
    TCommitResult result = crWritten;
    if (t.Info.nNumberOfLinks <= 1 && WriteByReplace(t, bytes, expected, flush, result) == roDone) return result;
    return WriteInPlace(t, bytes, expected, flush);
}

// A new file is created as any new file there is (the folder's inherited
// security applies), through a temporary file so that a failed write leaves
// nothing. A file that appears at the name meanwhile is not replaced.
void CreateNew(const TTarget& t, std::string_view bytes) {
    TSideFile temp;
    if (const DWORD err = temp.Create(t.SidePrefix(kTempTag))) FailCreate(t.Path, err);
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (!::FlushFileBuffers(temp.Handle())) FailCreate(t.Path, ::GetLastError());
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!::SetFileInformationByHandle(temp.Handle(), FileBasicInfo, &basic, sizeof basic))
        FailCreate(t.Path, ::GetLastError());
    if (const DWORD err = temp.Close()) FailCreate(t.Path, err);
    if (!::MoveFileExW(temp.Name().c_str(), t.Real.c_str(), MOVEFILE_WRITE_THROUGH)) FailCreate(t.Path, ::GetLastError());
    temp.Keep();
    SyncFolder(DirectFlush(), t);
}

}  // namespace

void SaveTextFile(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind) {
    // Encode first: running out of memory then leaves everything untouched.
    const std::string bytes = EncodeText(text, kind);
    TTarget t;
    if (const DWORD err = Resolve(path, t)) FailCreate(path, err);
    if (!t.Exists) {
        CreateNew(t, bytes);
        return;
    }
    if (const DWORD err = Writable(t)) FailCreate(path, err);
    // Without a read to compare with, the file is the one found just now.
    const TCommitResult r = Commit(t, bytes, nullptr, DirectFlush());
    if (r == crGone) FailCreate(path, ERROR_FILE_NOT_FOUND);
    if (r == crChanged) FailCreate(path, ERROR_SHARING_VIOLATION);
}

std::u16string CheckWritable(const TReachedFile& file) {
    TTarget t;
    if (const DWORD err = FromReached(file, u"", t)) return Missing(err) ? u"no longer exists" : SystemErrorText(static_cast<int>(err));
    if (!t.Exists) return u"no longer exists";
    if (t.St.Kind != TFileKind::Regular) return u"not a regular file";
    if (t.Info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return u"read-only";
    if (const DWORD err = Writable(t)) {
        if (err == ERROR_ACCESS_DENIED) return u"no permission to write it";
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return u"open in another program";
        return SystemErrorText(static_cast<int>(err));
    }
    HANDLE folder = ::CreateFileW(t.Folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        const DWORD err = ::GetLastError();
        return err == ERROR_ACCESS_DENIED ? u"its folder does not let this user add a file"
                                          : SystemErrorText(static_cast<int>(err));
    }
    ::CloseHandle(folder);
    if (t.Folder.size() + 1 + kMaxAddedName >= kMaxSystemPath) return u"path too long";
    return {};
}

TCommitResult CommitFileBytes(const TReachedFile& file, const std::u16string& path, std::string_view bytes,
                              const TFileIdentity& expected, IFileFlush& flush, TFileIdentity* written,
                              const std::function<void(TSaveStep)>& step) {
    TTarget t;
    if (const DWORD err = FromReached(file, path, t)) {
        if (Missing(err)) return crGone;
        FailCreate(path, err);
    }
    if (!t.Exists) return crGone;
    if (FileIdentityOf(t.St) != expected) return crChanged;
    if (const DWORD err = Writable(t)) FailCreate(path, err);
    t.Step = step;
    const TCommitResult r = Commit(t, bytes, &expected, flush);
    if (r == crWritten && written) {
        TFileStatus now;
        if (LookAt(t.Real, false, now) == 0) *written = FileIdentityOf(now);
    }
    return r;
}

// No flush is left to the caller here, so the commit is made whole at once
// and is settled: no second copy of the new bytes waits for a second half.
struct TPreparedCommit::TState {
    TReachedFile File;
    TCommitResult Result = crWritten;
};

TPreparedCommit::TPreparedCommit() = default;
TPreparedCommit::~TPreparedCommit() = default;
TPreparedCommit::TPreparedCommit(TPreparedCommit&&) noexcept = default;
TPreparedCommit& TPreparedCommit::operator=(TPreparedCommit&&) noexcept = default;

bool TPreparedCommit::Settled() const { return true; }
TCommitResult TPreparedCommit::Result() const { return F ? F->Result : crGone; }
bool TPreparedCommit::FlushLeft() const { return false; }
bool TPreparedCommit::FolderFlushLeft() const { return false; }
int TPreparedCommit::FolderFd() const { return F ? F->File.Dir() : -1; }
uint64_t TPreparedCommit::Device() const { return F ? static_cast<uint64_t>(F->File.St.st_dev) : 0; }

TPreparedCommit PrepareCommit(const TReachedFile& file, const std::u16string& path, std::string_view bytes,
                              const TFileIdentity& expected, IFileFlush& flush, bool, TFileIdentity* written,
                              std::function<void(TSaveStep)> step) {
    TPreparedCommit prepared;
    prepared.F = std::make_unique<TPreparedCommit::TState>();
    prepared.F->File = file;
    prepared.F->Result = CommitFileBytes(file, path, bytes, expected, flush, written, std::move(step));
    return prepared;
}

TCommitResult CompleteCommit(TPreparedCommit& commit, IFileFlush&, bool, TFileIdentity*) { return commit.Result(); }

}  // namespace trawlix
