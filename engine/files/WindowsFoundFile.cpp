// Reaching a found file again on Windows. Stateless; any thread.
//
// Windows opens no name relative to an open folder outside its native
// interface; it pins instead: a folder opened without delete sharing cannot
// be renamed or removed while it is held, so the path that the system gives
// for the held folder keeps naming it, and every later step goes through
// that path. The folder reached must be the one that the search listed
// (volume and file index), and the entry in it must lead to the file that the
// search read: a folder or file swapped meanwhile for a link or for another
// one is not used.
#include "engine/files/FoundFile.h"

#include <windows.h>

#include <sys/stat.h>

#include "engine/base/Utf.h"
#include "engine/platform/Platform.h"
#include "engine/platform/WindowsPath.h"

namespace trawlix {
namespace {

const char16_t* const kReplaced = u"replaced by another file since the search";
const char16_t* const kFolderReplaced = u"its folder was replaced since the search";
const char16_t* const kGone = u"no longer exists";

bool Missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

std::u16string ErrorReason(DWORD err) { return Missing(err) ? kGone : SystemErrorText(static_cast<int>(err)); }

std::wstring WideOf(const std::string& narrow) {
    const std::u16string wide = DecodePath(narrow);
    return std::wstring(wide.begin(), wide.end());
}

// A folder held so that nobody renames or removes it meanwhile; -1 with the
// error in err.
int HoldFolder(const std::wstring& path, DWORD& err) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        err = ::GetLastError();
        return -1;
    }
    const int fd = DescriptorOf(h, false);
    if (fd < 0) err = ERROR_TOO_MANY_OPEN_FILES;
    return fd;
}

DWORD StatusAt(const std::wstring& path, bool follow, TFileStatus& status) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    const DWORD err = HandleStatus(h, status) ? 0 : ::GetLastError();
    ::CloseHandle(h);
    return err;
}

// The final path of what path leads to, links followed.
std::wstring FinalPathOf(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    const std::wstring out = FinalPathOfHandle(h);
    ::CloseHandle(h);
    return out;
}

void FillStat(const TFileStatus& status, struct stat& st) {
    st = {};
    st.st_mode = status.Kind == TFileKind::Regular ? S_IFREG : status.Kind == TFileKind::Folder ? S_IFDIR : 0;
    st.st_size = static_cast<decltype(st.st_size)>(status.Size);
}

// Looks at out.Name in out.Folder; a link is followed (when follow says so)
// to the folder of its final target, held, and the name there. Empty when a
// regular file is there; gone, when the name does not exist.
std::u16string ReachEntry(TReachedFile& out, bool follow, bool& gone, TFileStatus& status) {
    gone = false;
    const std::wstring folder = FolderPathOf(out.Dir());
    if (folder.empty()) return ErrorReason(::GetLastError());
    const std::wstring path = folder + (folder.back() == L'\\' ? L"" : L"\\") + WideOf(out.Name);
    if (const DWORD err = StatusAt(path, false, status)) {
        gone = Missing(err);
        return ErrorReason(err);
    }
    if (status.Kind == TFileKind::Link) {
        if (!follow) return kReplaced;
        const std::wstring target = FinalPathOf(path);
        if (target.empty()) return ErrorReason(::GetLastError());
        const size_t slash = target.rfind(L'\\');
        if (slash == std::wstring::npos) return u"not a regular file";
        DWORD err = 0;
        const int fd = HoldFolder(target.substr(0, slash), err);
        if (fd < 0) return ErrorReason(err);
        out.Folder = std::make_shared<const TFd>(fd);
        out.Name = NarrowPath(target.substr(slash + 1));
        if (const DWORD e = StatusAt(target, false, status)) return ErrorReason(e);
    }
    FillStat(status, out.St);
    if (status.Kind != TFileKind::Regular) return u"not a regular file";
    return {};
}

}  // namespace

std::u16string ReachFoundFile(int rootFd, const std::string& folder, const std::string& name, const TFoundFile& found,
                              TReachedFile& out, TFolderCache* cache) {
    if (!found.Known) return u"could not be read by the search";
    if (name.empty() || name.find_first_of("\\/") != std::string::npos || name.find('\0') != std::string::npos ||
        folder.find('\0') != std::string::npos)
        return u"not a valid file name";
    if (cache && cache->Fd && cache->Rel == folder && cache->Dev == found.FolderDev && cache->Ino == found.FolderIno) {
        out.Folder = cache->Fd;
    } else {
        std::wstring path = FolderPathOf(rootFd);
        if (path.empty()) return ErrorReason(::GetLastError());
        if (!folder.empty()) path += (path.back() == L'\\' ? L"" : L"\\") + WideOf(folder);
        DWORD err = 0;
        const int fd = HoldFolder(path, err);
        if (fd < 0) return ErrorReason(err);
        out.Folder = std::make_shared<const TFd>(fd);
        TFileStatus st;
        if (!DescriptorStatus(fd, st)) return SystemErrorText(LastError());
        if (st.Id.Device != found.FolderDev || st.Id.Inode != found.FolderIno) return kFolderReplaced;
        if (cache) *cache = TFolderCache{folder, found.FolderDev, found.FolderIno, out.Folder};
    }
    out.Name = name;
    bool gone = false;
    TFileStatus status;
    std::u16string reason = ReachEntry(out, !found.Plain, gone, status);
    if (!reason.empty()) return reason;
    if (status.Id.Device != found.Dev || status.Id.Inode != found.Ino) return kReplaced;
    return {};
}

std::u16string ReachPath(const std::u16string& path, TReachedFile& out, bool& exists) {
    exists = false;
    const std::wstring full = SystemPath(path);
    if (full.empty()) return SystemErrorText(ERROR_INVALID_NAME);
    const size_t slash = full.rfind(L'\\');
    out.Name = NarrowPath(full.substr(slash + 1));
    if (out.Name.empty()) return SystemErrorText(ERROR_DIRECTORY);
    DWORD err = 0;
    std::wstring folder = full.substr(0, slash);
    if (folder.size() == 6 && folder[5] == L':') folder += L'\\';  // \\?\C: is the drive's root
    const int fd = HoldFolder(folder, err);
    if (fd < 0) return SystemErrorText(static_cast<int>(err));
    out.Folder = std::make_shared<const TFd>(fd);
    bool gone = false;
    TFileStatus status;
    std::u16string reason = ReachEntry(out, true, gone, status);
    if (gone) return {};
    exists = true;
    if (reason == u"not a regular file") return {};
    return reason;
}

int OpenRootFolder(const std::u16string& path) {
    DWORD err = 0;
    const std::wstring full = SystemPath(path.empty() ? std::u16string(u"\\") : path);
    const int fd = full.empty() ? -1 : HoldFolder(full, err);
    if (fd < 0) errno = full.empty() || Missing(err) ? ENOENT : EACCES;
    return fd;
}

}  // namespace trawlix
