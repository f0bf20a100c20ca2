// Whole-file reading and writing of text by byte-order mark. Keeps no state
// shared between threads: the only cache (iconv descriptors) is per thread.
#include "engine/TextFile.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "engine/Exception.h"
#include "engine/Utf.h"

namespace trawlix {
namespace {

// Files of 2 GiB or more are treated like files that cannot be opened: the
// text model of the system counts lengths in 32-bit signed values, a search
// would otherwise pull several GiB into memory for one file, and the replace
// command must never rewrite a file that it could not read whole. Such a file
// gives the empty text and leaves the kind unwritten.
constexpr off_t kMaxFileSize = off_t(1) << 31;

// Keep temporary names well inside NAME_MAX (255 bytes) whatever the target's
// name is.
constexpr size_t kMaxTempBaseName = 200;

constexpr bool kLittleEndian = std::endian::native == std::endian::little;
// The UTF-16 form that iconv reads and writes straight from and into a
// std::u16string on this machine.
constexpr const char* kNativeUtf16 = kLittleEndian ? "UTF-16LE" : "UTF-16BE";

class TFd {
public:
    explicit TFd(int fd) : FFd(fd) {}
    ~TFd() { Close(); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }
    // The result of close(), for callers that must see a late write error.
    int Close() {
        int r = 0;
        if (FFd >= 0) r = ::close(FFd);
        FFd = -1;
        return r;
    }

private:
    int FFd;
};

// Reads until n bytes, end of file or an error; what was read counts either
// way (a file that shrank, a device error).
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

void SwapUnits(char16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<char16_t>((p[i] >> 8) | (p[i] << 8));
}

// ---------------------------------------------------------------------------
// Charsets

std::string NormalizedCharset(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// UTF-8 and plain ASCII (the C locale) take the lossless mapping, so that every
// file without a mark comes back byte for byte there.
bool IsLosslessCharset(std::string_view name) {
    const std::string n = NormalizedCharset(name);
    return n.empty() || n == "UTF8" || n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII" || n == "646" ||
           n == "ISO646US";
}

// iconv descriptors cost a module look-up to open, and LoadTextFile runs once
// per searched file; so each thread keeps its own few, which also keeps them
// out of reach of other threads (an iconv_t carries conversion state).
class TIconvCache {
public:
    ~TIconvCache() {
        for (auto& e : FEntries)
            if (e.Cd != Invalid()) iconv_close(e.Cd);
    }
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }

    // A descriptor reset to its initial state, or Invalid() when iconv does
    // not know the charset (remembered, so the look-up is not repeated).
    iconv_t Get(const std::string& charset, bool toUtf16) {
        for (auto& e : FEntries) {
            if (e.ToUtf16 == toUtf16 && e.Charset == charset) {
                if (e.Cd != Invalid()) iconv(e.Cd, nullptr, nullptr, nullptr, nullptr);
                return e.Cd;
            }
        }
        if (FEntries.size() >= kMaxEntries) {
            if (FEntries.front().Cd != Invalid()) iconv_close(FEntries.front().Cd);
            FEntries.erase(FEntries.begin());
        }
        iconv_t cd = toUtf16 ? iconv_open(kNativeUtf16, charset.c_str()) : iconv_open(charset.c_str(), kNativeUtf16);
        FEntries.push_back({charset, toUtf16, cd});
        return cd;
    }

private:
    static constexpr size_t kMaxEntries = 8;
    struct TEntry {
        std::string Charset;
        bool ToUtf16;
        iconv_t Cd;
    };
    std::vector<TEntry> FEntries;
};

thread_local TIconvCache tIconvCache;

constexpr size_t kIconvError = static_cast<size_t>(-1);

std::u16string IconvDecode(iconv_t cd, std::string_view bytes) {
    std::u16string out;
    // One unit a byte fits every single-byte charset; a few charsets give more
    // characters than bytes, which the E2BIG branch absorbs.
    out.resize(bytes.size() + 8);
    size_t used = 0;
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    for (;;) {
        char* outp = reinterpret_cast<char*>(out.data() + used);
        size_t outLeft = (out.size() - used) * sizeof(char16_t);
        const bool flushing = inLeft == 0;
        size_t r = flushing ? iconv(cd, nullptr, nullptr, &outp, &outLeft) : iconv(cd, &in, &inLeft, &outp, &outLeft);
        const int err = errno;
        used = static_cast<size_t>(reinterpret_cast<char16_t*>(outp) - out.data());
        if (r != kIconvError) {
            if (flushing) break;
            continue;
        }
        if (err == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (flushing) break;
        // EILSEQ, or EINVAL for a sequence cut off at the end: the byte is kept
        // as U+DC00 + byte so that encoding gives it back, and decoding goes on
        // with the next one.
        if (used == out.size()) out.resize(out.size() * 2 + 16);
        out[used++] = static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
    }
    out.resize(used);
    return out;
}

// Runs iconv over the input into out from used on, growing out; false when it
// stopped at input it cannot convert (errno tells why).
bool IconvInto(iconv_t cd, char** in, size_t* inLeft, std::string& out, size_t& used) {
    for (;;) {
        char* outp = out.data() + used;
        size_t outLeft = out.size() - used;
        size_t r = iconv(cd, in, inLeft, &outp, &outLeft);
        const int err = errno;
        used = static_cast<size_t>(outp - out.data());
        if (r != kIconvError) return true;
        if (err != E2BIG) {
            errno = err;
            return false;
        }
        out.resize(out.size() * 2 + 16);
    }
}

std::string IconvEncode(iconv_t cd, std::u16string_view text) {
    std::string out;
    out.resize(text.size() + 16);
    size_t used = 0;
    const char16_t* base = text.data();
    char* in = const_cast<char*>(reinterpret_cast<const char*>(base));
    size_t inLeft = text.size() * sizeof(char16_t);
    while (inLeft > 0) {
        if (IconvInto(cd, &in, &inLeft, out, used)) break;
        const size_t pos = static_cast<size_t>(reinterpret_cast<const char16_t*>(in) - base);
        const char16_t c = text[pos];
        size_t skip = 1;
        if (c >= 0xDC80 && c <= 0xDCFF) {
            // A byte that decoding could not read goes back as it was. iconv
            // stops at a low surrogate only when it is lone.
            if (used == out.size()) out.resize(out.size() * 2 + 16);
            out[used++] = static_cast<char>(c - 0xDC00);
        } else {
            if (c >= 0xD800 && c <= 0xDBFF && pos + 1 < text.size() && text[pos + 1] >= 0xDC00 &&
                text[pos + 1] <= 0xDFFF)
                skip = 2;  // one character, one replacement
            // The replacement goes through the same descriptor, so that a
            // stateful charset writes it in its current shift state.
            static constexpr char16_t kQuestion[] = u"?";
            char* q = const_cast<char*>(reinterpret_cast<const char*>(kQuestion));
            size_t qLeft = sizeof(char16_t);
            if (!IconvInto(cd, &q, &qLeft, out, used)) {
                if (used == out.size()) out.resize(out.size() * 2 + 16);
                out[used++] = '?';
            }
        }
        in += skip * sizeof(char16_t);
        inLeft -= skip * sizeof(char16_t);
    }
    // Return a stateful charset to its initial state at the end.
    for (;;) {
        char* outp = out.data() + used;
        size_t outLeft = out.size() - used;
        size_t r = iconv(cd, nullptr, nullptr, &outp, &outLeft);
        const int err = errno;
        used = static_cast<size_t>(outp - out.data());
        if (r == kIconvError && err == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        break;
    }
    out.resize(used);
    return out;
}

std::u16string DecodeAnsi(std::string_view bytes, const std::string& charset) {
    if (IsLosslessCharset(charset)) return Utf8ToUtf16(bytes);
    iconv_t cd = tIconvCache.Get(charset, true);
    if (cd == TIconvCache::Invalid()) return Utf8ToUtf16(bytes);
    return IconvDecode(cd, bytes);
}

std::string EncodeAnsi(std::u16string_view text, const std::string& charset) {
    if (IsLosslessCharset(charset)) return Utf16ToUtf8(text);
    iconv_t cd = tIconvCache.Get(charset, false);
    if (cd == TIconvCache::Invalid()) return Utf16ToUtf8(text);
    return IconvEncode(cd, text);
}

// ---------------------------------------------------------------------------
// Reading

struct TRead {
    bool Opened = false;
    TTextEncodingKind Kind = tekAnsi;
    std::u16string Text;
    // The bytes read, for marked UTF-8 and ANSI files, only when asked for.
    std::string Bytes;
    // A UTF-16 file whose last byte was dropped.
    bool OddByte = false;
    std::string Charset;
};

// charset: the charset of files without a mark; null for the locale's.
TRead ReadTextFile(const std::u16string& path, bool keepBytes, const std::string* charset) {
    TRead res;
    const std::string name = EncodePath(path);
    // A NUL would cut the name short and open some other file.
    if (name.empty() || name.find('\0') != std::string::npos) return res;
    // Looking before opening keeps open() away from devices, where opening
    // alone can have effects (tape rewinds, watchdogs); the fstat below still
    // decides, as the file may change in between.
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return res;
    TFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0) return res;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size >= kMaxFileSize)
        return res;
    ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const size_t size = static_cast<size_t>(st.st_size);

    char head[2];
    const size_t headWant = size >= 2 ? 2 : 0;
    const size_t headGot = ReadFully(fd.Get(), head, headWant);
    if (headGot == 2 && head[0] == '\xFF' && head[1] == '\xFE') {
        // UTF-16 goes straight into the string; room for an odd last byte so
        // that the read tells whether there was one.
        const size_t rest = size - 2;
        res.Text.resize((rest + 1) / 2);
        const size_t got = ReadFully(fd.Get(), reinterpret_cast<char*>(res.Text.data()), rest);
        res.Text.resize(got / 2);
        if constexpr (!kLittleEndian) SwapUnits(res.Text.data(), res.Text.size());
        res.Opened = true;
        res.Kind = tekUtf16;
        res.OddByte = got % 2 != 0;
        return res;
    }

    std::string bytes;
    bytes.resize(size);
    std::memcpy(bytes.data(), head, headGot);
    size_t got = headGot;
    if (headGot == headWant) got += ReadFully(fd.Get(), bytes.data() + headGot, size - headGot);
    bytes.resize(got);
    fd.Close();

    res.Opened = true;
    if (got >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF') {
        res.Kind = tekUtf8;
        res.Text = Utf8ToUtf16Replacing(std::string_view(bytes).substr(3));
    } else {
        res.Kind = tekAnsi;
        res.Charset = charset ? *charset : LocaleCharset();
        res.Text = DecodeAnsi(bytes, res.Charset);
    }
    if (keepBytes) res.Bytes = std::move(bytes);
    return res;
}

// ---------------------------------------------------------------------------
// Writing

// GNU and XSI strerror_r differ in their result; both land here.
[[maybe_unused]] inline const char* ErrorText(int result, const char* buf) {
    return result == 0 ? buf : "Unknown error";
}
[[maybe_unused]] inline const char* ErrorText(const char* result, const char*) { return result; }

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

[[noreturn]] void FailCreate(const std::u16string& path, int err) {
    char buf[256];
    const char* reason = ErrorText(strerror_r(err, buf, sizeof buf), buf);
    // strerror speaks the charset of LC_CTYPE.
    throw Exception(u"Cannot create file \"" + AbsolutePath(path) + u"\". " + DecodeAnsi(reason, LocaleCharset()));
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

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            errno = EIO;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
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

std::string LocaleCharset() {
    const char* cs = nl_langinfo(CODESET);
    return cs ? std::string(cs) : std::string();
}

std::u16string DecodeCharset(std::string_view bytes, const std::string& charset) { return DecodeAnsi(bytes, charset); }

std::string EncodeCharset(std::u16string_view text, const std::string& charset) { return EncodeAnsi(text, charset); }

std::u16string LoadTextFile(const std::u16string& path, TTextEncodingKind& kind) {
    TRead r = ReadTextFile(path, false, nullptr);
    if (r.Opened) kind = r.Kind;
    return std::move(r.Text);
}

namespace {

TLoadedTextFile Checked(const std::u16string& path, const std::string* charset) {
    TRead r = ReadTextFile(path, true, charset);
    TLoadedTextFile out;
    out.Opened = r.Opened;
    out.Kind = r.Kind;
    if (!r.Opened) return out;
    switch (r.Kind) {
        case tekUtf16:
            // The text is the code units as read; only a dropped odd byte is lost.
            if (r.OddByte) out.NotRoundTrip = u"odd length UTF-16 file";
            break;
        case tekUtf8:
            if ("\xEF\xBB\xBF" + Utf16ToUtf8Replacing(r.Text) != r.Bytes) out.NotRoundTrip = u"broken UTF-8 sequences";
            break;
        default:
            if (EncodeAnsi(r.Text, r.Charset) != r.Bytes)
                out.NotRoundTrip = IsLosslessCharset(r.Charset) ? u"content would change"
                                                                : u"characters the locale charset cannot write back";
            break;
    }
    out.Text = std::move(r.Text);
    return out;
}

}  // namespace

TLoadedTextFile LoadTextFileChecked(const std::u16string& path) { return Checked(path, nullptr); }

TLoadedTextFile LoadTextFileChecked(const std::u16string& path, const std::string& charset) {
    return Checked(path, &charset);
}

std::string EncodeText(std::u16string_view text, TTextEncodingKind kind) {
    switch (kind) {
        case tekUtf16: {
            std::string out;
            out.resize(2 + text.size() * 2);
            out[0] = '\xFF';
            out[1] = '\xFE';
            if constexpr (kLittleEndian) {
                if (!text.empty()) std::memcpy(out.data() + 2, text.data(), text.size() * 2);
            } else {
                for (size_t i = 0; i < text.size(); ++i) {
                    out[2 + 2 * i] = static_cast<char>(text[i] & 0xFF);
                    out[3 + 2 * i] = static_cast<char>(text[i] >> 8);
                }
            }
            return out;
        }
        case tekUtf8:
            return "\xEF\xBB\xBF" + Utf16ToUtf8Replacing(text);
        default:
            // Any other value is "no recognised mark".
            return EncodeAnsi(text, LocaleCharset());
    }
}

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
