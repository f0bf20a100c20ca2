// Platform.h on Windows: wide paths throughout (\\?\ form), listings by
// FindFirstFileExW, identity from the volume's serial number and the file's
// index, reading by ReadFile through descriptors of the C library that own
// the handles. Symbolic links and junctions (name-surrogate reparse points)
// are the walk's links. Stateless apart from what an object holds; any
// thread.
#include "engine/platform/Platform.h"

#include <windows.h>
#include <winternl.h>

#include <fcntl.h>
#include <io.h>

#include <bit>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <utility>

#include "engine/base/Charset.h"
#include "engine/base/Utf.h"
#include "engine/platform/ReadSeam.h"
#include "engine/platform/WindowsPath.h"

namespace trawlix {
namespace {

thread_local DWORD tLastError = 0;

void Fail() { tLastError = ::GetLastError(); }

// FILETIME counts 100 ns from 1601; the program counts ns from 1970.
int64_t UnixNs(const FILETIME& t) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    return (ticks - 116444736000000000LL) * 100;
}

bool IsLinkTag(DWORD tag) { return IsReparseTagNameSurrogate(tag); }

// The reparse tag of an open handle, 0 for none.
DWORD ReparseTag(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return 0;
    return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? info.ReparseTag : 0;
}

// What a handle is, from its attributes.
TFileKind KindOf(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkTag(ReparseTag(handle))) return TFileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return TFileKind::Folder;
    return ::GetFileType(handle) == FILE_TYPE_DISK ? TFileKind::Regular : TFileKind::Other;
}

// Opens what path names to look at it only: no read or write access, so that
// no share mode of another program stands in the way and nothing is opened
// for real (a device, a file another program holds).
HANDLE OpenToLook(const std::wstring& path, bool follow) {
    if (path.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool StatusOf(const std::wstring& path, bool follow, TFileStatus& status) {
    HANDLE h = OpenToLook(path, follow);
    if (h == INVALID_HANDLE_VALUE) {
        Fail();
        return false;
    }
    const bool ok = HandleStatus(h, status);
    if (!ok) Fail();
    ::CloseHandle(h);
    return ok;
}

// One listing: the search handle and the entry found but not yet handed out.
struct TListing {
    HANDLE Find = INVALID_HANDLE_VALUE;
    std::wstring Folder;  // system form, with a trailing backslash
    WIN32_FIND_DATAW Data{};
    bool Pending = false;  // Data holds an entry not yet handed out
    std::string Name;
};

}  // namespace

void SetLastPlatformError(DWORD err) { tLastError = err; }

std::wstring SystemPath(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return {};
    std::wstring wide(path.begin(), path.end());
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return wide;
    // "C:" alone is the current folder of that drive to the system; the walk
    // means the drive's root, as "C:" + "\" + a name shows.
    if (wide.size() == 2 && wide[1] == L':') wide += L'\\';
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return {};
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return {};
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring SystemPath(const std::string& path) { return SystemPath(DecodePath(path)); }

std::string NarrowPath(const std::wstring& wide) {
    return EncodePath(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

bool HandleStatus(HANDLE handle, TFileStatus& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    status.Id = TFileId{.Device = info.dwVolumeSerialNumber,
                        .Inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    status.Size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    status.ModifiedNs = UnixNs(info.ftLastWriteTime);
    status.Kind = KindOf(handle, info.dwFileAttributes);
    if (status.Kind != TFileKind::Regular) status.Size = 0;
    return true;
}

// As HandleStatus, but the volume is given: the volume serial number that
// GetFileInformationByHandle includes is a question to the volume's driver
// (under Wine one round trip to its mount manager, half a millisecond, on a
// service that every program of the prefix shares), while the rest is the
// file's own. The file index is the one GetFileInformationByHandle gives.
bool HandleStatusOnVolume(HANDLE handle, uint64_t volume, TFileStatus& status) {
    FILE_BASIC_INFO basic{};
    FILE_STANDARD_INFO standard{};
    if (!::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
        return false;
    IO_STATUS_BLOCK io{};
    FILE_INTERNAL_INFORMATION internal{};
    const NTSTATUS nt = ::NtQueryInformationFile(handle, &io, &internal, sizeof internal, FileInternalInformation);
    if (nt < 0) {
        ::SetLastError(::RtlNtStatusToDosError(nt));
        return false;
    }
    status.Id = TFileId{.Device = volume, .Inode = static_cast<uint64_t>(internal.IndexNumber.QuadPart)};
    status.Size = standard.EndOfFile.QuadPart;
    FILETIME written{.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.LowPart),
                     .dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart)};
    status.ModifiedNs = UnixNs(written);
    status.Kind = KindOf(handle, basic.FileAttributes);
    if (status.Kind != TFileKind::Regular) status.Size = 0;
    return true;
}

HANDLE HandleOf(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

int DescriptorOf(HANDLE handle, bool writable) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), (writable ? _O_RDWR : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        tLastError = ERROR_TOO_MANY_OPEN_FILES;
    }
    return fd;
}

std::wstring FolderPathOf(int dirFd) {
    HANDLE h = HandleOf(dirFd);
    if (h == INVALID_HANDLE_VALUE) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return {};
    }
    return FinalPathOfHandle(h);
}

std::wstring FinalPathOfHandle(HANDLE h) {
    std::wstring out(MAX_PATH, L'\0');
    for (int i = 0; i < 3; ++i) {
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

int LastError() { return static_cast<int>(tLastError); }

bool PathStatus(const std::string& path, bool follow, TFileStatus& status) {
    return StatusOf(SystemPath(path), follow, status);
}

bool DescriptorStatus(int fd, TFileStatus& status) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!HandleStatus(h, status)) {
        Fail();
        return false;
    }
    return true;
}

bool DescriptorStatusIn(int fd, uint64_t folderDevice, TFileStatus& status) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        tLastError = ERROR_INVALID_HANDLE;
        return false;
    }
    if (!HandleStatusOnVolume(h, folderDevice, status)) {
        Fail();
        return false;
    }
    return true;
}

// Read sharing only: others may read the file meanwhile, but a file that
// another program has open for writing is not read half-written.
// Files are opened by their whole path here: CreateFileW takes no folder to
// start from.
int OpenFolderFor(const std::string&, const TFileId&) {
    tLastError = ERROR_NOT_SUPPORTED;
    return -1;
}

int OpenForReadingIn(int, const char*, bool) {
    tLastError = ERROR_INVALID_HANDLE;
    return -1;
}

int OpenForReading(const std::string& path, bool noFollow) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) {
        tLastError = ERROR_INVALID_NAME;
        return -1;
    }
    const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL;
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             flags | (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail();
        return -1;
    }
    if (noFollow) {
        // A link there is not followed; any other reparse point (a file of a
        // cloud or deduplicating store) is opened as what it stands for.
        const DWORD tag = ReparseTag(h);
        if (tag != 0) {
            ::CloseHandle(h);
            if (IsLinkTag(tag)) {
                tLastError = ERROR_CANT_ACCESS_FILE;
                return -1;
            }
            h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                Fail();
                return -1;
            }
        }
    }
    return DescriptorOf(h, false);
}

// ReadFile at the file pointer, or at offset (which moves the pointer too,
// unlike pread: every caller that reads at offsets reads only so).
int64_t SystemRead(int fd, char* buf, size_t n, int64_t offset) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        tLastError = ERROR_INVALID_HANDLE;
        return -1;
    }
    const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    OVERLAPPED at{};
    if (offset >= 0) {
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    }
    if (!::ReadFile(h, buf, want, &got, offset >= 0 ? &at : nullptr)) {
        const DWORD err = ::GetLastError();
        if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
        tLastError = err;
        return -1;
    }
    return got;
}

int64_t ReadSome(int fd, char* buf, size_t n, int64_t offset) {
    const ssize_t r = SeamRead(fd, buf, n, static_cast<off_t>(offset));
    if (r < 0 && tLastError == 0) tLastError = ERROR_READ_FAULT;
    return r;
}

size_t ReadOnce(int fd, char* buf, size_t n) {
    const int64_t r = ReadSome(fd, buf, n, -1);
    return r > 0 ? static_cast<size_t>(r) : 0;
}

bool IsGoneError(int error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY;
}

// Windows has no folder of processes to read.
bool IsEndedProcessError(int) { return false; }

bool NothingAt(const std::string& path) {
    const std::wstring wide = SystemPath(path);
    if (wide.empty()) return false;
    return ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES && IsGoneError(static_cast<int>(::GetLastError()));
}

// The open asked for sequential reading already (FILE_FLAG_SEQUENTIAL_SCAN).
void AdviseSequential(int) {}

TFolderListing::TFolderListing(const std::string& path) {
    auto listing = std::make_unique<TListing>();
    // An empty path lists the root of the current drive, as "\*" does.
    std::wstring folder = SystemPath(path.empty() ? std::string("\\") : path);
    if (folder.empty()) {
        tLastError = ERROR_INVALID_NAME;
        return;
    }
    if (folder.back() != L'\\') folder += L'\\';
    listing->Folder = folder;
    listing->Find = ::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &listing->Data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing->Find == INVALID_HANDLE_VALUE) {
        // A drive's root has no "." and "..": empty, it has no entry at all.
        if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            Fail();
            return;
        }
    } else {
        listing->Pending = true;
    }
    FHandle = listing.release();
}

TFolderListing::~TFolderListing() {
    auto* listing = static_cast<TListing*>(FHandle);
    if (!listing) return;
    if (listing->Find != INVALID_HANDLE_VALUE) ::FindClose(listing->Find);
    delete listing;
}

bool TFolderListing::Next(TEntry& entry) {
    auto* listing = static_cast<TListing*>(FHandle);
    if (listing->Find == INVALID_HANDLE_VALUE) return false;
    if (!listing->Pending && !::FindNextFileW(listing->Find, &listing->Data)) return false;
    listing->Pending = false;
    const WIN32_FIND_DATAW& d = listing->Data;
    listing->Name = NarrowPath(d.cFileName);
    entry.Name = listing->Name.c_str();
    const std::wstring_view name(d.cFileName);
    entry.Hidden = (d.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0 || name == L"." || name == L"..";
    // Wine shows a symbolic link of its host as a reparse point without a
    // tag; Windows always names the tag.
    if ((d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (d.dwReserved0 == 0 || IsLinkTag(d.dwReserved0)))
        entry.Kind = TFileKind::Link;
    else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        entry.Kind = TFileKind::Folder;
    else if (d.dwFileAttributes & FILE_ATTRIBUTE_DEVICE)
        entry.Kind = TFileKind::Other;
    else
        entry.Kind = TFileKind::Regular;
    return true;
}

// By path: Windows offers no look at a name relative to an open folder
// outside its native interface.
bool TFolderListing::Look(const char* name, bool follow, TFileStatus& status) const {
    const auto* listing = static_cast<const TListing*>(FHandle);
    const std::u16string wide = DecodePath(name);
    return StatusOf(listing->Folder + std::wstring(wide.begin(), wide.end()), follow, status);
}

TMappedBuffer::TMappedBuffer(size_t size) : FSize(size) {
    void* p = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) throw std::bad_alloc();
    FData = static_cast<char*>(p);
}

void TMappedBuffer::Free() {
    if (FData) ::VirtualFree(FData, 0, MEM_RELEASE);
    FData = nullptr;
}

unsigned UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<uint64_t>(process)));
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// One step of Windows' thread priorities: normal becomes below normal.
void LowerThreadPriority() {
    HANDLE self = ::GetCurrentThread();
    const int current = ::GetThreadPriority(self);
    if (current == THREAD_PRIORITY_ERROR_RETURN || current <= THREAD_PRIORITY_LOWEST) return;
    (void)::SetThreadPriority(self, current - 1);
}

// Windows has no private table of handles for a thread; the shared one works.
void UsePrivateDescriptorTable() {}

// Windows' heap keeps its own free memory.
void KeepHeapSlack() {}

}  // namespace trawlix
