// FileFlush.h on Windows: FlushFileBuffers of the file, and of the folder
// where it was opened for writing. Windows has no call
// that writes back one volume's dirty files for a user (flushing a volume
// needs an administrator), so the shared form flushes each file on its own
// and only counts. Results are error codes of GetLastError. Any thread.
#include "engine/files/FileFlush.h"

#include <windows.h>

#include "engine/platform/Platform.h"
#include "engine/platform/WindowsPath.h"

namespace trawlix {
namespace {

int FlushHandle(HANDLE h) {
    if (h == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    return ::FlushFileBuffers(h) ? 0 : static_cast<int>(::GetLastError());
}

class TDirectFlush final : public IFileFlush {
public:
    int FlushFile(int fd) override { return FlushHandle(HandleOf(fd)); }
    // NTFS journals the entries of a folder; a folder opened for writing
    // takes its own flush, one opened only to be read refuses it, which
    // costs nothing of what is already on disk.
    int FlushFolder(int dirFd) override {
        const int err = FlushHandle(HandleOf(dirFd));
        return err == ERROR_ACCESS_DENIED || err == ERROR_INVALID_FUNCTION ? 0 : err;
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

int TSharedFlush::FlushFile(int fd) {
    {
        std::lock_guard lock(FMutex);
        ++FAsked;
    }
    return DirectFlush().FlushFile(fd);
}

int TSharedFlush::FlushFolder(int dirFd) {
    {
        std::lock_guard lock(FMutex);
        ++FAsked;
    }
    return DirectFlush().FlushFolder(dirFd);
}

// Every flush there is the file's or folder's own.
bool TSharedFlush::LeavesFlushToCaller(int) { return false; }

uint64_t TSharedFlush::Asked() const {
    std::lock_guard lock(FMutex);
    return FAsked;
}

uint64_t TSharedFlush::Syncs() const {
    std::lock_guard lock(FMutex);
    return FSyncs;
}

}  // namespace trawlix
