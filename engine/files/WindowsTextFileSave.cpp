// Saving a whole file on Windows so that it stays the same file: the twin of
// TextFileSave.cpp, with the same two strategies. Stateless; any thread.
//
// Temporary file and ReplaceFileW: the new content goes into a hidden file
// beside the target, which is given the target's attributes and creation
// time and then takes the target's place; ReplaceFileW carries the target's
// security descriptor, short name, object id and named streams over to it.
// The old file is moved to a backup name on the way, where it is checked
// once more: if another program put a file at the target's name in the
// meantime, that file is put back and nothing of ours stays.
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
#include <string>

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
            HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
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
    std::string FolderNarrow() const { return NarrowPath(Folder); }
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
    (void)flush.FlushFolder(t.FolderNarrow());
}

bool Matches(const TFileStatus& now, const TTarget& t, const TFileIdentity* expected) {
    return expected ? FileIdentityOf(now) == *expected : now.Id == t.St.Id;
}

// Whether the file at the target's path is still the one expected.
TCommitResult StillTheFile(const TTarget& t, const TFileIdentity* expected) {
    TFileStatus now;
    if (const DWORD err = LookAt(t.Real, false, now)) return Missing(err) ? crGone : crChanged;
    return now.Kind == TFileKind::Regular && Matches(now, t, expected) ? crWritten : crChanged;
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

enum TReplaceOutcome { roDone, roInPlace };

// The temporary file strategy for an existing target; roInPlace when the
// result would not be the same file or the folder refuses the replacement.
TReplaceOutcome WriteByReplace(const TTarget& t, std::string_view bytes, const TFileIdentity* expected,
                               IFileFlush& flush, TCommitResult& result) {
    TSideFile temp;
    if (const DWORD err = temp.Create(t.SidePrefix(kTempTag))) FailCreate(t.Path, err);
    if (!OwnerCarriesOver(t, temp.Handle())) return roInPlace;
    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (const int err = flush.FlushFile(temp.Fd(), t.FolderNarrow())) FailCreate(t.Path, static_cast<DWORD>(err));
    if (!TakeAttributes(temp.Handle(), t)) return roInPlace;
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

    // The old file goes to a backup name of ours, where it is looked at once
    // more before it is removed.
    const std::wstring backup = t.SidePrefix(kCopyTag) + RandomSuffix();
    auto keptIn = [&](DWORD err, const char16_t* what) {
        throw Exception(u"Cannot create file \"" + AbsolutePath(t.Path) + u"\". " +
                        SystemErrorText(static_cast<int>(err)) + what + AbsolutePath(DecodePath(NarrowPath(backup))) +
                        u"\"");
    };
    BOOL replaced = ::ReplaceFileW(t.Real.c_str(), temp.Name().c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                                   nullptr, nullptr);
    if (!replaced && ::GetLastError() == ERROR_SHARING_VIOLATION) {
        // A system whose replacement wants more of the file than the guard
        // shares: without it, then.
        held.Close();
        result = StillTheFile(t, expected);
        if (result != crWritten) return roDone;
        replaced = ::ReplaceFileW(t.Real.c_str(), temp.Name().c_str(), backup.c_str(),
                                  REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    }
    if (!replaced) {
        const DWORD err = ::GetLastError();
        switch (err) {
            case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
                // The old file is at the backup name and ours did not take
                // its place: the old one goes back.
                held.Close();
                if (!::MoveFileExW(backup.c_str(), t.Real.c_str(), MOVEFILE_WRITE_THROUGH))
                    keptIn(err, u". Its original content is kept in \"");
                FailCreate(t.Path, err);
            case ERROR_ACCESS_DENIED:
            case ERROR_UNABLE_TO_REMOVE_REPLACED:
            case ERROR_NOT_SUPPORTED:
            case ERROR_INVALID_FUNCTION:
                return roInPlace;
            default:
                FailCreate(t.Path, err);
        }
    }
    temp.Keep();
    held.Close();
    TFileStatus old;
    if (LookAt(backup, false, old) == 0 && Matches(old, t, expected)) {
        ::DeleteFileW(backup.c_str());
    } else {
        // Another program's file had taken the name: it goes back there, and
        // our content, now at the name, goes away with that. Where the name
        // has gone meanwhile (renamed by that program), theirs goes back
        // alone.
        if (!::ReplaceFileW(t.Real.c_str(), backup.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                            nullptr)) {
            const DWORD err = ::GetLastError();
            if (!(Missing(err) && ::MoveFileExW(backup.c_str(), t.Real.c_str(), MOVEFILE_WRITE_THROUGH)))
                keptIn(err, u". The file that took its place meanwhile is kept in \"");  // theirs: not ours to remove
        }
        result = crChanged;
        return roDone;
    }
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
DWORD Overwrite(int fd, std::string_view content, IFileFlush& flush, const TTarget& t) {
    if (!WriteAllAt(fd, content.data(), content.size(), 0)) return static_cast<DWORD>(LastError());
    if (!CutTo(HandleOf(fd), content.size())) return ::GetLastError();
    return static_cast<DWORD>(flush.FlushFile(fd, t.FolderNarrow()));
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
    if (ReadFromStart(fd.Get(), original.data(), original.size()) != original.size()) {
        if (expected) return crChanged;
        FailCreate(t.Path, ERROR_READ_FAULT);
    }
    TSideFile copy;
    if (const DWORD err = copy.Create(t.SidePrefix(kCopyTag))) FailCreate(t.Path, err);
    if (!WriteAll(copy.Fd(), original.data(), original.size())) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (const int err = flush.FlushFile(copy.Fd(), t.FolderNarrow())) FailCreate(t.Path, static_cast<DWORD>(err));
    if (const DWORD err = copy.Close()) FailCreate(t.Path, err);
    SyncFolder(flush, t);

    // Once more right before the commit.
    if (!DescriptorStatus(fd.Get(), st)) FailCreate(t.Path, static_cast<DWORD>(LastError()));
    if (!Matches(st, t, expected)) return crChanged;

    if (const DWORD err = Overwrite(fd.Get(), bytes, flush, t)) {
        if (Overwrite(fd.Get(), original, flush, t) == 0) FailCreate(t.Path, err);
        const std::u16string kept = DecodePath(NarrowPath(copy.Name()));
        copy.Keep();
        throw Exception(u"Cannot create file \"" + AbsolutePath(t.Path) + u"\". " +
                        SystemErrorText(static_cast<int>(err)) + u". Its original content is kept in \"" +
                        AbsolutePath(kept) + u"\"");
    }
    fd.Close();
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

std::u16string CheckWritable(const std::u16string& path, TFileIdentity* identity) {
    TTarget t;
    if (const DWORD err = Resolve(path, t)) return Missing(err) ? u"no longer exists" : SystemErrorText(static_cast<int>(err));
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
    if (identity) *identity = FileIdentityOf(t.St);
    return {};
}

TCommitResult CommitFileBytes(const std::u16string& path, std::string_view bytes, const TFileIdentity& expected,
                              IFileFlush& flush) {
    TTarget t;
    if (const DWORD err = Resolve(path, t)) {
        if (Missing(err)) return crGone;
        FailCreate(path, err);
    }
    if (!t.Exists) return crGone;
    if (FileIdentityOf(t.St) != expected) return crChanged;
    if (const DWORD err = Writable(t)) FailCreate(path, err);
    return Commit(t, bytes, &expected, flush);
}

}  // namespace trawlix
