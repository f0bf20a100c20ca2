// Reading whole text files by byte-order mark, and the encoding of a text
// back into a kind's bytes. Stateless; any thread.
#include "engine/files/TextFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/platform/FileHandle.h"
#ifdef _WIN32
#include "engine/platform/WindowsPath.h"
#endif
#include "engine/base/Utf.h"

namespace trawlix {
namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

TFileIdentity IdentityOf(const TFileStatus& status) {
    return TFileIdentity{
        .Dev = status.Id.Device, .Ino = status.Id.Inode, .Size = status.Size, .MTimeNs = status.ModifiedNs};
}

void SwapUnits(char16_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<char16_t>((p[i] >> 8) | (p[i] << 8));
}

// Reads on past what fstat announced, to the end or the text limit, onto
// bytes; returns how many more there were. A file the kernel makes as it is
// read (/proc, many of /sys) announces nothing, and a file that another
// program appends to has grown since.
size_t ReadPastSize(int fd, std::string& bytes) {
    // The usual file ends where it said: a read into a small buffer finds
    // that without growing bytes (which would double its memory).
    char probe[4096];
    const size_t first = ReadFully(fd, probe, sizeof probe);
    if (first == 0) return 0;
    bytes.append(probe, first);
    size_t more = first;
    if (first < sizeof probe) return more;
    size_t chunk = 64 * 1024;
    while (bytes.size() < static_cast<size_t>(kMaxTextFileSize)) {
        const size_t old = bytes.size();
        chunk = std::min(chunk, static_cast<size_t>(kMaxTextFileSize) - old);
        bytes.resize(old + chunk);
        const size_t got = ReadFully(fd, bytes.data() + old, chunk);
        bytes.resize(old + got);
        more += got;
        if (got < chunk) break;
        chunk = std::min<size_t>(chunk * 2, size_t(16) << 20);
    }
    return more;
}

struct TRead {
    bool Opened = false;
    TTextEncodingKind Kind = tekAnsi;
    std::u16string Text;
    // The bytes read, for marked UTF-8 and ANSI files, only when asked for.
    std::string Bytes;
    // A UTF-16 file whose last byte was dropped.
    bool OddByte = false;
    std::string Charset;
    TFileIdentity Identity;
    // Every byte that fstat announced was read, and no more was there.
    bool Complete = false;
    // Why the file could not be read, when it could not.
    std::u16string Unread;
};

// The whole file open at fd. charset: the charset of files without a mark;
// null for the locale's.
TRead ReadOpenFile(TFd& fd, bool keepBytes, const std::string* charset) {
    TRead res;
    auto unread = [&res](std::u16string why) {
        res.Unread = std::move(why);
        return res;
    };
    TFileStatus status;
    if (!DescriptorStatus(fd.Get(), status)) return unread(SystemErrorText(LastError()));
    if (std::u16string why = UnreadableReason(status); !why.empty()) return unread(std::move(why));
    AdviseSequential(fd.Get());
    const size_t size = static_cast<size_t>(status.Size);
    res.Identity = IdentityOf(status);

    char head[2];
    const size_t headWant = size >= 2 ? 2 : 0;
    const size_t headGot = ReadFully(fd.Get(), head, headWant);
    if (headGot == 2 && head[0] == '\xFF' && head[1] == '\xFE') {
        // UTF-16 goes straight into the string; room for an odd last byte so
        // that the read tells whether there was one.
        const size_t rest = size - 2;
        res.Text.resize((rest + 1) / 2);
        size_t got = ReadFully(fd.Get(), reinterpret_cast<char*>(res.Text.data()), rest);
        res.Complete = got == rest;
        if (res.Complete) {
            std::string more;
            if (ReadPastSize(fd.Get(), more) > 0) {
                res.Complete = false;
                res.Text.resize((got + more.size() + 1) / 2);
                std::memcpy(reinterpret_cast<char*>(res.Text.data()) + got, more.data(), more.size());
                got += more.size();
            }
        }
        if (keepBytes) res.Bytes = std::string(head, 2) + std::string(reinterpret_cast<const char*>(res.Text.data()), got);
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
    res.Complete = got == size && ReadPastSize(fd.Get(), bytes) == 0;
    got = bytes.size();
    fd.Close();

    res.Opened = true;
    if (got >= 3 && bytes[0] == '\xEF' && bytes[1] == '\xBB' && bytes[2] == '\xBF') {
        res.Kind = tekUtf8;
        res.Text = Utf8ToUtf16Replacing(std::string_view(bytes).substr(3));
    } else {
        res.Kind = tekAnsi;
        res.Charset = charset ? *charset : LocaleCharset();
        res.Text = DecodeCharset(bytes, res.Charset);
    }
    if (keepBytes) res.Bytes = std::move(bytes);
    return res;
}

TRead ReadTextFile(const std::u16string& path, bool keepBytes, const std::string* charset) {
    TRead res;
    const std::string name = EncodePath(path);
    // A NUL would cut the name short and open some other file.
    if (name.empty() || name.find('\0') != std::string::npos) {
        res.Unread = u"not a valid file name";
        return res;
    }
    // Looking before opening keeps open() away from devices, where opening
    // alone can have effects (tape rewinds, watchdogs); the fstat after it
    // still decides, as the file may change in between.
    auto unread = [&res](std::u16string why) {
        res.Unread = std::move(why);
        return res;
    };
    TFileStatus status;
    if (!PathStatus(name, true, status)) return unread(SystemErrorText(LastError()));
    if (std::u16string why = UnreadableReason(status, true); !why.empty()) return unread(std::move(why));
    TFd fd(OpenForReading(name, false));
    if (fd.Get() < 0) return unread(SystemErrorText(LastError()));
    return ReadOpenFile(fd, keepBytes, charset);
}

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
            if (EncodeCharset(r.Text, r.Charset) != r.Bytes)
                out.NotRoundTrip = IsLosslessCharset(r.Charset) ? u"content would change"
                                                                : u"characters the locale charset cannot write back";
            break;
    }
    out.Text = std::move(r.Text);
    return out;
}

}  // namespace

std::u16string LoadTextFile(const std::u16string& path, TTextEncodingKind& kind) {
    TRead r = ReadTextFile(path, false, nullptr);
    if (r.Opened) kind = r.Kind;
    return std::move(r.Text);
}

std::u16string DecodeTextBytes(std::string_view bytes, TTextEncodingKind& kind) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
        kind = tekUtf16;
        std::u16string text((bytes.size() - 2) / 2, u'\0');
        if (!text.empty()) std::memcpy(text.data(), bytes.data() + 2, text.size() * 2);
        if constexpr (!kLittleEndian) SwapUnits(text.data(), text.size());
        return text;
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        kind = tekUtf8;
        return Utf8ToUtf16Replacing(bytes.substr(3));
    }
    kind = tekAnsi;
    return DecodeCharset(bytes, LocaleCharset());
}

std::u16string LoadTextFile(const std::u16string& path, TTextEncodingKind& kind, std::u16string& unread) {
    TRead r = ReadTextFile(path, false, nullptr);
    if (r.Opened) kind = r.Kind;
    unread = std::move(r.Unread);
    return std::move(r.Text);
}

TLoadedTextFile LoadTextFileChecked(const std::u16string& path) { return Checked(path, nullptr); }

TLoadedTextFile LoadTextFileChecked(const std::u16string& path, const std::string& charset) {
    return Checked(path, &charset);
}

namespace {

TTextFileContent ContentOf(TRead r) {
    TTextFileContent out;
    out.Opened = r.Opened;
    if (!r.Opened) return out;
    out.Kind = r.Kind;
    out.Text = std::move(r.Text);
    out.Bytes = std::move(r.Bytes);
    out.Charset = r.Kind == tekAnsi ? std::move(r.Charset) : std::string();
    out.Identity = r.Identity;
    out.Complete = r.Complete;
    return out;
}

}  // namespace

TTextFileContent LoadTextFileContent(const std::u16string& path, const std::string* charset) {
    return ContentOf(ReadTextFile(path, true, charset));
}

TTextFileContent LoadTextFileContent(const TReachedFile& file, const std::string* charset) {
    // The entry was a regular file a moment ago; were it swapped since, the
    // link is not followed and anything else fails the read's own checks.
#ifdef _WIN32
    // Through the held folder's path (FoundFile.h), no link followed.
    const std::wstring folder = FolderPathOf(file.Dir());
    if (folder.empty()) return {};
    TFd fd(OpenForReading(NarrowPath(folder + L"\\") + file.Name, true));
#else
    TFd fd(::openat(file.Dir(), file.Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
#endif
    if (fd.Get() < 0) return {};
    return ContentOf(ReadOpenFile(fd, true, charset));
}


TFileIdentity FileIdentityOf(const TFileStatus& status) { return IdentityOf(status); }

#ifndef _WIN32
TFileIdentity FileIdentityOf(const struct stat& st) {
    return TFileIdentity{.Dev = static_cast<uint64_t>(st.st_dev),
                         .Ino = static_cast<uint64_t>(st.st_ino),
                         .Size = static_cast<int64_t>(st.st_size),
                         .MTimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}
#endif

std::u16string UnreadableReason(const TFileStatus& status, bool kindOnly) {
    if (status.Kind != TFileKind::Regular) return u"not a regular file";
    if (!kindOnly && (status.Size < 0 || status.Size >= kMaxTextFileSize)) return kTooLargeText;
    return {};
}

std::string EncodeBody(std::u16string_view text, TTextEncodingKind kind, const std::string& charset) {
    switch (kind) {
        case tekUtf16: return EncodeText(text, tekUtf16).substr(2);
        case tekUtf8: return Utf16ToUtf8Replacing(text);
        default: return EncodeCharset(text, charset);
    }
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
            return EncodeCharset(text, LocaleCharset());
    }
}

}  // namespace trawlix
