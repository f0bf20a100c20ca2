// FileHandle.h on Windows: descriptors of the C library that own system
// handles, read and written by ReadFile and WriteFile; the system's messages
// by FormatMessageW. A failed write leaves its error in LastError()
// (Platform.h) and EIO in errno. Stateless; any thread.
#include "engine/platform/FileHandle.h"

#include <windows.h>

#include <io.h>

#include <cerrno>

#include "engine/platform/Platform.h"
#include "engine/platform/WindowsPath.h"

namespace trawlix {
namespace {

constexpr DWORD kMaxTransfer = 1u << 30;

DWORD Chunk(size_t n) { return n > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(n); }

// Writes all n bytes at the file pointer (offset < 0) or from offset on.
bool WriteLoop(int fd, const char* p, size_t n, long long offset) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) {
        SetLastPlatformError(ERROR_INVALID_HANDLE);
        errno = EBADF;
        return false;
    }
    while (n > 0) {
        DWORD wrote = 0;
        OVERLAPPED at{};
        if (offset >= 0) {
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
        }
        if (!::WriteFile(h, p, Chunk(n), &wrote, offset >= 0 ? &at : nullptr)) {
            SetLastPlatformError(::GetLastError());
            errno = EIO;
            return false;
        }
        if (wrote == 0) {
            SetLastPlatformError(ERROR_WRITE_FAULT);
            errno = EIO;
            return false;
        }
        p += wrote;
        if (offset >= 0) offset += wrote;
        n -= wrote;
    }
    return true;
}

}  // namespace

int TFd::Close() {
    int r = 0;
    if (FFd >= 0) r = ::_close(FFd);
    FFd = -1;
    return r;
}

size_t ReadFully(int fd, char* buf, size_t n) {
    HANDLE h = HandleOf(fd);
    if (h == INVALID_HANDLE_VALUE) return 0;
    size_t got = 0;
    while (got < n) {
        DWORD r = 0;
        if (!::ReadFile(h, buf + got, Chunk(n - got), &r, nullptr) || r == 0) break;
        got += r;
    }
    return got;
}

bool WriteAll(int fd, const char* p, size_t n) { return WriteLoop(fd, p, n, -1); }

bool WriteAllAt(int fd, const char* p, size_t n, long long offset) { return WriteLoop(fd, p, n, offset); }

// The system's own message for an error code of GetLastError, without the
// line end that it comes with.
std::u16string SystemErrorText(int err) {
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string out;
    if (n > 0 && text) out.assign(text, text + n);
    if (text) ::LocalFree(text);
    while (!out.empty() && (out.back() == u'\r' || out.back() == u'\n' || out.back() == u' ')) out.pop_back();
    if (out.empty()) {
        const std::string code = std::to_string(static_cast<unsigned long>(err));
        out = u"Error " + std::u16string(code.begin(), code.end());
    }
    return out;
}

std::u16string AbsolutePath(const std::u16string& path) {
    if (path.empty() || path.find(u'\0') != std::u16string::npos) return path;
    const std::wstring wide(path.begin(), path.end());
    const DWORD need = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return path;
    std::wstring full(need, L'\0');
    const DWORD got = ::GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return path;
    return std::u16string(full.begin(), full.begin() + got);
}

}  // namespace trawlix
