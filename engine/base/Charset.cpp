// Charset conversion through iconv, with one small cache of descriptors per
// thread. Any thread.
#include "engine/base/Charset.h"

#include <bit>
#include <cerrno>
#include <vector>

#include <iconv.h>
#include <langinfo.h>

#include "engine/base/Utf.h"

namespace trawlix {
namespace {

// The UTF-16 form that iconv reads and writes straight from and into a
// std::u16string on this machine.
constexpr const char* kNativeUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

std::string NormalizedCharset(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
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
// stopped at input it cannot convert (errno tells why). With no input it
// writes out what the descriptor holds back.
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

// Writes out what the descriptor holds back and returns it to its initial
// state.
void Flush(iconv_t cd, std::string& out, size_t& used) { IconvInto(cd, nullptr, nullptr, out, used); }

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
            // stops at a low surrogate only when it is lone. What iconv still
            // holds back goes out first: a charset that combines characters
            // (BIG5-HKSCS) keeps the last one until it sees the next, which
            // would otherwise land after this byte.
            Flush(cd, out, used);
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
    Flush(cd, out, used);
    out.resize(used);
    return out;
}

}  // namespace

bool IsLosslessCharset(std::string_view name) {
    const std::string n = NormalizedCharset(name);
    return n.empty() || n == "UTF8" || n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII" || n == "646" ||
           n == "ISO646US";
}

std::string LocaleCharset() {
    const char* cs = nl_langinfo(CODESET);
    return cs ? std::string(cs) : std::string();
}

std::u16string DecodeCharset(std::string_view bytes, const std::string& charset) {
    if (IsLosslessCharset(charset)) return Utf8ToUtf16(bytes);
    iconv_t cd = tIconvCache.Get(charset, true);
    if (cd == TIconvCache::Invalid()) return Utf8ToUtf16(bytes);
    return IconvDecode(cd, bytes);
}

std::string EncodeCharset(std::u16string_view text, const std::string& charset) {
    if (IsLosslessCharset(charset)) return Utf16ToUtf8(text);
    iconv_t cd = tIconvCache.Get(charset, false);
    if (cd == TIconvCache::Invalid()) return Utf16ToUtf8(text);
    return IconvEncode(cd, text);
}

namespace {

// The locale's charset as the last path conversion of this thread found it:
// names are converted by the thousand, and working out whether a charset is a
// lossless one each time would cost more than the conversion itself.
struct TPathCharset {
    std::string Name;
    bool Lossless = true;
};

const TPathCharset& PathCharset() {
    thread_local TPathCharset cached;
    thread_local bool known = false;
    const char* cs = nl_langinfo(CODESET);
    if (!cs) cs = "";
    if (!known || cached.Name != cs) {
        cached.Name = cs;
        cached.Lossless = IsLosslessCharset(cached.Name);
        known = true;
    }
    return cached;
}

}  // namespace

std::u16string DecodePath(std::string_view bytes) {
    const TPathCharset& charset = PathCharset();
    return charset.Lossless ? Utf8ToUtf16(bytes) : DecodeCharset(bytes, charset.Name);
}

std::string EncodePath(std::u16string_view path) {
    const TPathCharset& charset = PathCharset();
    return charset.Lossless ? Utf16ToUtf8(path) : EncodeCharset(path, charset.Name);
}

}  // namespace trawlix
