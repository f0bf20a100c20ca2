// Small helpers over POSIX file descriptors shared by reading and saving text
// files: an owned descriptor, whole reads and writes that survive EINTR and
// short transfers, the system's message for an error number, absolute paths.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace trawlix {

class TFd {
public:
    TFd() : FFd(-1) {}
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // The result of close(), for callers that must see a late write error.
    int Close();
    // Hands the descriptor over to the caller, unclosed.
    int Release() {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    // Closes the descriptor held and holds fd instead.
    void Reset(int fd) {
        Close();
        FFd = fd;
    }

private:
    int FFd;
};

// Reads until n bytes, end of file or an error; what was read counts either
// way (a file that shrank, a device error).
size_t ReadFully(int fd, char* buf, size_t n);
// Writes all n bytes; false with errno set when it cannot.
bool WriteAll(int fd, const char* p, size_t n);
// The same at an offset, leaving the file offset alone.
bool WriteAllAt(int fd, const char* p, size_t n, long long offset);

// strerror in the charset of LC_CTYPE, decoded; on Windows the system's
// message for an error code of GetLastError (Platform.h: LastError).
std::u16string SystemErrorText(int err);

// The path made absolute against the working folder, not normalised.
std::u16string AbsolutePath(const std::u16string& path);

}  // namespace trawlix
