// POSIX descriptor helpers. Stateless; any thread.
#include "engine/platform/FileHandle.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "engine/base/Charset.h"
#include "engine/base/Utf.h"

namespace trawlix {
namespace {

// GNU and XSI strerror_r differ in their result; both land here.
[[maybe_unused]] inline const char* ErrorText(int result, const char* buf) {
    return result == 0 ? buf : "Unknown error";
}
[[maybe_unused]] inline const char* ErrorText(const char* result, const char*) { return result; }

}  // namespace

int TFd::Close() {
    int r = 0;
    if (FFd >= 0) r = ::close(FFd);
    FFd = -1;
    return r;
}

size_t ReadFully(int fd, char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return got;
}

namespace {

// Writes all n bytes through write (offset < 0) or pwrite, retrying short
// writes and interruptions; a write that makes no progress fails with EIO.
bool WriteLoop(int fd, const char* p, size_t n, long long offset) {
    while (n > 0) {
        ssize_t r = offset < 0 ? ::write(fd, p, n) : ::pwrite(fd, p, n, static_cast<off_t>(offset));
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            errno = EIO;
            return false;
        }
        p += r;
        if (offset >= 0) offset += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const char* p, size_t n) { return WriteLoop(fd, p, n, -1); }

bool WriteAllAt(int fd, const char* p, size_t n, long long offset) { return WriteLoop(fd, p, n, offset); }

std::u16string SystemErrorText(int err) {
    char buf[256];
    const char* reason = ErrorText(strerror_r(err, buf, sizeof buf), buf);
    return DecodeCharset(reason, LocaleCharset());
}

std::u16string AbsolutePath(const std::u16string& path) {
    if (!path.empty() && path[0] == u'/') return path;
    std::string cwd(256, '\0');
    for (;;) {
        if (::getcwd(cwd.data(), cwd.size())) break;
        if (errno != ERANGE) return path;  // the folder is gone: the path as given
        cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    std::u16string out = DecodePath(cwd);
    if (out.empty() || out.back() != u'/') out.push_back(u'/');
    return out + path;
}

}  // namespace trawlix
