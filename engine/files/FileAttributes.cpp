// Copying extended attributes with the plain xattr system calls. Stateless;
// any thread.
#include "engine/files/FileAttributes.h"

#include <cerrno>
#include <algorithm>
#include <string>
#include <vector>

#include <sys/xattr.h>

namespace trawlix {
namespace {

bool NotSupported(int err) { return err == ENOTSUP || err == ENOSYS; }

// The names, or false when they cannot be listed. A file system without
// extended attributes has none.
template <class TList>
bool Names(TList list, std::vector<std::string>& names) {
    names.clear();
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = list(nullptr, 0);
        if (size < 0) return NotSupported(errno);
        if (size == 0) return true;
        std::string buf(static_cast<size_t>(size), '\0');
        size = list(buf.data(), buf.size());
        if (size < 0) {
            if (errno == ERANGE) continue;  // grew in between
            return NotSupported(errno);
        }
        buf.resize(static_cast<size_t>(size));
        for (size_t at = 0; at < buf.size();) {
            const size_t end = buf.find('\0', at);
            const size_t stop = end == std::string::npos ? buf.size() : end;
            if (stop > at) names.push_back(buf.substr(at, stop - at));
            at = stop + 1;
        }
        return true;
    }
    return false;
}

bool Value(int fd, const std::string& name, std::string& value) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) return false;
        value.assign(static_cast<size_t>(size), '\0');
        size = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (size < 0) {
            if (errno == ERANGE) continue;
            return false;
        }
        value.resize(static_cast<size_t>(size));
        return true;
    }
    return false;
}

}  // namespace

bool CopyExtendedAttributes(int fromFd, int toFd) {
    std::vector<std::string> wanted, present;
    if (!Names([&](char* b, size_t n) { return ::flistxattr(fromFd, b, n); }, wanted)) return false;
    std::string value;
    for (const std::string& name : wanted) {
        if (!Value(fromFd, name, value)) return false;
        if (::fsetxattr(toFd, name.c_str(), value.data(), value.size(), 0) != 0) return false;
    }
    // What the new file got by itself (a folder's default ACL, say) and the
    // original does not have.
    if (!Names([&](char* b, size_t n) { return ::flistxattr(toFd, b, n); }, present)) return false;
    for (const std::string& name : present)
        if (std::find(wanted.begin(), wanted.end(), name) == wanted.end() && ::fremovexattr(toFd, name.c_str()) != 0)
            return false;
    return true;
}

}  // namespace trawlix
