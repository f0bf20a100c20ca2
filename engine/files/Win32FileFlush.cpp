// FileFlush.h on Windows: FlushFileBuffers of the file, and of the folder
// where the system lets a folder be opened for writing. Windows has no call
// that writes back one volume's dirty files for a user (flushing a volume
// needs an administrator), so the shared form flushes each file on its own
// and only counts. Results are error codes of GetLastError. Any thread.
#include "engine/files/FileFlush.h"

#include <windows.h>

#include "engine/platform/Platform.h"
#include "engine/platform/Win32Path.h"

namespace trawlix {
namespace {

int FlushHandle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    return ::FlushFileBuffers(h) ? 0 : static_cast<int>(::GetLastError());
}

class TDirectFlush final : public IFileFlush {
public:
    int FlushFile(int fd, const std::string&) override { return FlushHandle(HandleOf(fd)); }
    // NTFS journals the entries of a folder; where the folder can be opened
    // for writing, its own flush writes them out at once.
    int FlushFolder(const std::string& folder) override {
        const std::wstring wide = SystemPath(folder);
        if (wide.empty()) return ERROR_INVALID_NAME;
        HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
        const int err = FlushHandle(h);
        ::CloseHandle(h);
        return err;
    }
};

}  // namespace

IFileFlush& DirectFlush() {
    static TDirectFlush direct;
    return direct;
}

struct TSharedFlush::TGroup {};

TSharedFlush::TSharedFlush() = default;
TSharedFlush::~TSharedFlush() = default;

int TSharedFlush::FlushFile(int fd, const std::string& folder) {
    {
        std::lock_guard lock(FMutex);
        ++FAsked;
    }
    return DirectFlush().FlushFile(fd, folder);
}

int TSharedFlush::FlushFolder(const std::string& folder) {
    {
        std::lock_guard lock(FMutex);
        ++FAsked;
    }
    return DirectFlush().FlushFolder(folder);
}

uint64_t TSharedFlush::Asked() const {
    std::lock_guard lock(FMutex);
    return FAsked;
}

uint64_t TSharedFlush::Syncs() const {
    std::lock_guard lock(FMutex);
    return FSyncs;
}

}  // namespace trawlix
