// Saving a whole text file: the text encoded by kind, written through a
// temporary file in the same folder that is renamed over the target.
// Stateless; any thread.
#include "engine/TextFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/Exception.h"
#include "engine/FileHandle.h"
#include "engine/Utf.h"

namespace trawlix {
namespace {

// Keep temporary names well inside NAME_MAX (255 bytes) whatever the target's
// name is.
constexpr size_t kMaxTempBaseName = 200;

[[noreturn]] void FailCreate(const std::u16string& path, int err) {
    throw Exception(u"Cannot create file \"" + AbsolutePath(path) + u"\". " + SystemErrorText(err));
}

std::string RandomSuffix() {
    static constexpr char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char raw[8];
    if (getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
        // Without entropy the clock still makes clashes rare; O_EXCL and the
        // retries settle the rest.
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long v = static_cast<unsigned long long>(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^
                               static_cast<unsigned long long>(::getpid()) << 32 ^
                               reinterpret_cast<uintptr_t>(&ts);
        for (auto& b : raw) {
            b = static_cast<unsigned char>(v);
            v = v >> 8 | v << 56;
        }
    }
    std::string out;
    for (unsigned char b : raw) out.push_back(kDigits[b % (sizeof kDigits - 1)]);
    return out;
}

// Removes the temporary file unless the rename took it.
class TTempFile {
public:
    TTempFile(std::string name, int fd) : FName(std::move(name)), FFd(fd) {}
    ~TTempFile() {
        FFd.Close();
        if (!FKept) ::unlink(FName.c_str());
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    int Fd() const { return FFd.Get(); }
    int Close() { return FFd.Close(); }
    const std::string& Name() const { return FName; }
    void Keep() { FKept = true; }

private:
    std::string FName;
    TFd FFd;
    bool FKept = false;
};

}  // namespace

void SaveTextFile(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind) {
    // Encode first: running out of memory then leaves everything untouched.
    const std::string bytes = EncodeText(text, kind);

    std::string target = EncodePath(path);
    if (target.empty()) FailCreate(path, ENOENT);
    if (target.find('\0') != std::string::npos) FailCreate(path, EINVAL);

    // A symbolic link stays a link: the new content replaces its final target.
    struct stat st;
    bool exists = false;
    if (::lstat(target.c_str(), &st) == 0) {
        exists = true;
        if (S_ISLNK(st.st_mode)) {
            char* real = ::realpath(target.c_str(), nullptr);
            if (!real) FailCreate(path, errno);
            target = real;
            std::free(real);
            if (::stat(target.c_str(), &st) != 0) FailCreate(path, errno);
        }
    } else if (errno != ENOENT) {
        FailCreate(path, errno);
    }

    // The rename below needs only the folder's permission; these checks keep
    // what would stop writing the file in place: no write permission bit at
    // all (a read-only file, refused for root too), or no right to write it.
    if (exists) {
        if (S_ISDIR(st.st_mode)) FailCreate(path, EISDIR);
        if (!S_ISREG(st.st_mode)) FailCreate(path, ENOTSUP);
        if ((st.st_mode & 0222) == 0) FailCreate(path, EACCES);
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) FailCreate(path, errno);
    }

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash == 0 ? 1 : slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string prefix = (folder.back() == '/' ? folder : folder + "/") + "." +
                               base.substr(0, kMaxTempBaseName) + ".trawlix-";

    // A replaced file is written unreadable to others until it has the old
    // file's bits; a new file is created as any new file is (umask and the
    // folder's default ACL apply), which is what it ends up as anyway.
    const mode_t createMode = exists ? 0600 : 0666;
    int fd = -1;
    std::string tempName;
    int lastErr = EEXIST;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        tempName = prefix + RandomSuffix();
        fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, createMode);
        if (fd < 0) {
            lastErr = errno;
            if (lastErr != EEXIST && lastErr != EINTR) FailCreate(path, lastErr);
        }
    }
    if (fd < 0) FailCreate(path, lastErr);
    TTempFile temp(tempName, fd);

    if (!WriteAll(temp.Fd(), bytes.data(), bytes.size())) FailCreate(path, errno);
    if (exists) {
        // Owner and group are kept where the system lets us (root, or a group
        // we are in); the permission bits are set afterwards, as a change of
        // owner may clear set-id bits.
        if (::fchown(temp.Fd(), st.st_uid, st.st_gid) != 0) (void)::fchown(temp.Fd(), static_cast<uid_t>(-1), st.st_gid);
        if (::fchmod(temp.Fd(), st.st_mode & 07777) != 0) FailCreate(path, errno);
    }
    if (::fsync(temp.Fd()) != 0) FailCreate(path, errno);
    if (temp.Close() != 0) FailCreate(path, errno);
    if (::rename(temp.Name().c_str(), target.c_str()) != 0) FailCreate(path, errno);
    temp.Keep();

    // Make the rename itself durable; the content is already, so a failure
    // here is not worth an error.
    TFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) (void)::fsync(dir.Get());
}

}  // namespace trawlix
