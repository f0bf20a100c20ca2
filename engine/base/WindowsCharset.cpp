// Charset conversion on Windows: through the system's code pages
// (MultiByteToWideChar, WideCharToMultiByte) instead of iconv, which Windows
// lacks. The charset of files without a mark is the ANSI code page (GetACP).
// Stateless; any thread.
#include "engine/base/Charset.h"

#include <windows.h>

#include <climits>

#include "engine/base/Utf.h"

namespace trawlix {
namespace {

std::string NormalizedCharset(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// The code page of a charset name: "CP1252" and "WINDOWS-1252" as the number
// they carry, the usual iconv names of the others as Windows numbers them; 0
// for a name that no code page answers to.
UINT CodePageOf(std::string_view name) {
    const std::string n = NormalizedCharset(name);
    auto number = [&](size_t skip) -> UINT {
        if (n.size() <= skip || n.size() > skip + 5) return 0;
        UINT value = 0;
        for (size_t i = skip; i < n.size(); ++i) {
            if (n[i] < '0' || n[i] > '9') return 0;
            value = value * 10 + static_cast<UINT>(n[i] - '0');
        }
        return value;
    };
    if (n.rfind("CP", 0) == 0) return number(2);
    if (n.rfind("WINDOWS", 0) == 0) return number(7);
    if (n.rfind("ISO8859", 0) == 0) {
        const UINT part = number(7);
        return part >= 1 && part <= 16 ? 28590 + part : 0;
    }
    static constexpr struct {
        const char* Name;
        UINT CodePage;
    } kNamed[] = {
        {"LATIN1", 28591}, {"SHIFTJIS", 932}, {"SJIS", 932},    {"EUCJP", 20932}, {"GBK", 936},
        {"GB2312", 936},   {"EUCCN", 936},    {"GB18030", 54936}, {"BIG5", 950},
        {"EUCKR", 51949},  {"UHC", 949},      {"KOI8R", 20866}, {"KOI8U", 21866}, {"TIS620", 874},
    };
    for (const auto& entry : kNamed)
        if (n == entry.Name) return entry.CodePage;
    return 0;
}

// Code pages that refuse MB_ERR_INVALID_CHARS and WC_NO_BEST_FIT_CHARS.
bool TakesNoFlags(UINT cp) {
    return cp == 42 || cp == 50220 || cp == 50221 || cp == 50222 || cp == 50225 || cp == 50227 || cp == 50229 ||
           (cp >= 57002 && cp <= 57011) || cp == 65000;
}

// The text of bytes in cp when every one of them decodes; false otherwise.
bool DecodeStrict(UINT cp, std::string_view bytes, std::u16string& out) {
    out.clear();
    if (bytes.empty()) return true;
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    const DWORD flags = TakesNoFlags(cp) ? 0 : MB_ERR_INVALID_CHARS;
    const int n = static_cast<int>(bytes.size());
    const int need = ::MultiByteToWideChar(cp, flags, bytes.data(), n, nullptr, 0);
    if (need <= 0) return false;
    out.resize(static_cast<size_t>(need));
    const int got = ::MultiByteToWideChar(cp, flags, bytes.data(), n, reinterpret_cast<wchar_t*>(out.data()), need);
    if (got <= 0) return false;
    out.resize(static_cast<size_t>(got));
    return true;
}

// Decoding that keeps every byte: what the code page cannot read becomes
// U+DC00 + byte, as on Linux, so that encoding gives the byte back. The whole
// text goes in one call; only text with such bytes is taken apart, one
// character (one byte, or a lead byte and its trail byte) at a time.
std::u16string DecodeCodePage(UINT cp, std::string_view bytes) {
    std::u16string out;
    if (DecodeStrict(cp, bytes, out)) return out;
    out.clear();
    CPINFO info{};
    const bool doubleByte = ::GetCPInfo(cp, &info) && info.MaxCharSize == 2;
    std::u16string piece;
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char b = static_cast<unsigned char>(bytes[i]);
        size_t len = 1;
        if (doubleByte && i + 1 < bytes.size() && ::IsDBCSLeadByteEx(cp, b)) len = 2;
        if (DecodeStrict(cp, bytes.substr(i, len), piece) && !piece.empty()) {
            out += piece;
            i += len;
            continue;
        }
        out.push_back(static_cast<char16_t>(0xDC00 + b));
        ++i;
    }
    return out;
}

void EncodeRun(UINT cp, std::u16string_view run, std::string& out) {
    if (run.empty()) return;
    const bool noFlags = TakesNoFlags(cp) || cp == CP_UTF8 || cp == 54936;
    const DWORD flags = noFlags ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* replacement = noFlags ? nullptr : "?";
    const auto* in = reinterpret_cast<const wchar_t*>(run.data());
    const int n = static_cast<int>(run.size());
    const int need = ::WideCharToMultiByte(cp, flags, in, n, nullptr, 0, replacement, nullptr);
    if (need <= 0) {
        out.append(run.size(), '?');
        return;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(need));
    const int got = ::WideCharToMultiByte(cp, flags, in, n, out.data() + at, need, replacement, nullptr);
    out.resize(at + static_cast<size_t>(got > 0 ? got : 0));
}

// A character that the code page lacks becomes '?' (not the nearest letter
// that Windows would choose, which would change the text silently); a lone
// U+DC80..U+DCFF becomes the byte that decoding could not read.
std::string EncodeCodePage(UINT cp, std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    // Only GB18030 among the code pages has characters beyond U+FFFF; for the
    // others such a character is one "?", not one for each half.
    const bool beyondBmp = cp == 54936;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (!beyondBmp && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            EncodeRun(cp, text.substr(start, i - start), out);
            out.push_back('?');
            start = ++i + 1;
            continue;
        }
        if (c < 0xDC80 || c > 0xDCFF) continue;
        if (i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) continue;  // the second half of a pair
        EncodeRun(cp, text.substr(start, i - start), out);
        out.push_back(static_cast<char>(c - 0xDC00));
        start = i + 1;
    }
    EncodeRun(cp, text.substr(start), out);
    return out;
}

bool Lossless(UINT cp) { return cp == CP_UTF8 || cp == 20127; }

}  // namespace

bool IsLosslessCharset(std::string_view name) {
    const std::string n = NormalizedCharset(name);
    return n.empty() || n == "UTF8" || n == "ANSIX3.41968" || n == "ASCII" || n == "USASCII" || n == "646" ||
           n == "ISO646US" || Lossless(CodePageOf(n));
}

std::string LocaleCharset() {
    const UINT cp = ::GetACP();
    if (cp == CP_UTF8) return "UTF-8";
    return "CP" + std::to_string(cp);
}

std::u16string DecodeCharset(std::string_view bytes, const std::string& charset) {
    const UINT cp = IsLosslessCharset(charset) ? 0 : CodePageOf(charset);
    if (cp == 0 || !::IsValidCodePage(cp)) return Utf8ToUtf16(bytes);
    return DecodeCodePage(cp, bytes);
}

std::string EncodeCharset(std::u16string_view text, const std::string& charset) {
    const UINT cp = IsLosslessCharset(charset) ? 0 : CodePageOf(charset);
    if (cp == 0 || !::IsValidCodePage(cp)) return Utf16ToUtf8(text);
    return EncodeCodePage(cp, text);
}

// Windows names files in UTF-16, and a name may hold a lone surrogate.
// Where a path passes through a narrow string (the arguments as the command
// line reader takes them, the platform layer's calls, the output) it is in
// the lossless UTF-8 form of Utf.h, where a lone surrogate other than
// U+DC80..U+DCFF has its 3-byte form (ED A0..BF xx); decoding reads that form
// back as the surrogate, so every name survives the way there and back.
std::u16string DecodePath(std::string_view bytes) {
    std::u16string out;
    size_t start = 0;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 2]);
        if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || b2 < 0x80 || b2 > 0xBF) continue;
        out += Utf8ToUtf16(bytes.substr(start, i - start));
        out.push_back(static_cast<char16_t>(0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F)));
        i += 2;
        start = i + 1;
    }
    out += Utf8ToUtf16(bytes.substr(start));
    return out;
}

std::string EncodePath(std::u16string_view path) { return Utf16ToUtf8(path); }

}  // namespace trawlix
