// The read seam: one pointer, loaded once for each call. Any thread.
#include "engine/platform/ReadSeam.h"

#include <atomic>

#include "engine/platform/Platform.h"

namespace trawlix {
namespace {

std::atomic<IReadSeam*> gSeam{nullptr};

}  // namespace

ssize_t IReadSeam::Read(int fd, char* buf, size_t n, off_t offset) { return SystemRead(fd, buf, n, offset); }

void SetReadSeam(IReadSeam* seam) { gSeam.store(seam, std::memory_order_release); }

IReadSeam* ReadSeam() { return gSeam.load(std::memory_order_acquire); }

void SeamBeforeOpen(const std::string& path) {
    if (IReadSeam* seam = ReadSeam()) seam->BeforeOpen(path);
}

ssize_t SeamRead(int fd, char* buf, size_t n, off_t offset) {
    if (IReadSeam* seam = ReadSeam()) return seam->Read(fd, buf, n, offset);
    return SystemRead(fd, buf, n, offset);
}

}  // namespace trawlix
