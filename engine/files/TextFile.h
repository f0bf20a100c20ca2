// Whole-file reading and writing of text by byte-order mark: reading in
// TextFile.cpp, saving in TextFileSave.cpp, the charsets of files without a
// mark in Charset.h. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include "engine/base/Charset.h"
#include "engine/files/FoundFile.h"
#include "engine/platform/Platform.h"

namespace trawlix {

enum TTextEncodingKind : int { tekUtf16 = 0, tekUtf8 = 1, tekAnsi = 2 };

// The file's whole text; kind is written only when the file could be opened.
// A file that cannot be opened, or that is not a regular file (FIFO, socket,
// device), gives the empty text. So does a file of 2 GiB or more, which is
// treated as one that cannot be opened. Never raises for such files; raises
// std::bad_alloc when memory runs out.
std::u16string LoadTextFile(const std::u16string& path, TTextEncodingKind& kind);
// The same, with unread set to why the file could not be read (the system's
// message, "not a regular file", or the size limit), or emptied when it was.
std::u16string LoadTextFile(const std::u16string& path, TTextEncodingKind& kind, std::u16string& unread);

// The one rule of what is read as a text file, by a search as by a replace:
// a regular file (FIFOs, sockets and devices are not), of less than 2 GiB.
// Why a file of this status is not read, as LoadTextFile reports it; empty
// when it is. kindOnly: looked at before opening, the size left to the look
// at the opened file (it may still change).
std::u16string UnreadableReason(const TFileStatus& status, bool kindOnly = false);
// The size limit of that rule, whatever size a file says it has while it is
// read: the text model of the system counts lengths in 32-bit signed values,
// a search would otherwise pull several GiB into memory for one file, and the
// replace command must never rewrite a file that it could not read whole.
// Such a file gives the empty text and leaves the kind unwritten.
constexpr int64_t kMaxTextFileSize = int64_t(1) << 31;
// Why such a file is not read.
inline constexpr char16_t kTooLargeText[] = u"file of 2 GiB or more, too large to search";

// The text of a file's whole content as read, decoded by its mark exactly as
// LoadTextFile decodes it, and the kind found.
std::u16string DecodeTextBytes(std::string_view bytes, TTextEncodingKind& kind);

// Replaces the file's whole content by the text in the given encoding so that
// it stays the same file and a failed write leaves the old content (the write
// strategies are those of CommitFileBytes in TextFileSave.h); a missing file
// is created through a temporary file. Raises trawlix::Exception
// "Cannot create file "<absolute path>". <reason>" when it cannot.
void SaveTextFile(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind);

// What LoadTextFile gives, plus whether saving the text back in the same kind
// would give exactly the bytes that were read.
struct TLoadedTextFile {
    bool Opened = false;
    TTextEncodingKind Kind = tekAnsi;
    std::u16string Text;
    // Empty when the text encodes back to the bytes read; otherwise a short
    // reason for the user, e.g. "odd length UTF-16".
    std::u16string NotRoundTrip;
};
TLoadedTextFile LoadTextFileChecked(const std::u16string& path);

// The text in the given encoding, mark included, as SaveTextFile writes it.
std::string EncodeText(std::u16string_view text, TTextEncodingKind kind);

// What a file was when it was read, to tell before writing it whether another
// program has changed, replaced or removed it since.
struct TFileIdentity {
    uint64_t Dev = 0;
    uint64_t Ino = 0;
    int64_t Size = -1;
    int64_t MTimeNs = 0;
    bool operator==(const TFileIdentity&) const = default;
    bool SameFile(const TFileIdentity& o) const { return Dev == o.Dev && Ino == o.Ino; }
};
TFileIdentity FileIdentityOf(const TFileStatus& status);
#ifndef _WIN32
TFileIdentity FileIdentityOf(const struct stat& st);
#endif

// A whole file as a replace reads it: its bytes as they are on disk (mark
// included), its text and kind as LoadTextFile gives them, the charset that
// a file without a mark was decoded in, and what it was when it was read.
struct TTextFileContent {
    bool Opened = false;
    TTextEncodingKind Kind = tekAnsi;
    std::u16string Text;
    std::string Bytes;
    std::string Charset;  // tekAnsi only
    TFileIdentity Identity;
    // False when the bytes read were not the file's announced size: fewer
    // (it shrank while it was read, or the device failed) or more (it grew,
    // or the kernel makes it as it is read, as in /proc, which announces
    // none). The text holds all that was read either way.
    bool Complete = false;
};
// charset: for files without a mark; null for the locale's.
TTextFileContent LoadTextFileContent(const std::u16string& path, const std::string* charset = nullptr);
// The same for a file reached by descriptors: its entry in its folder is
// opened without following a link.
TTextFileContent LoadTextFileContent(const TReachedFile& file, const std::string* charset = nullptr);

// The text in the given kind without the mark; tekAnsi in the named charset.
std::string EncodeBody(std::u16string_view text, TTextEncodingKind kind, const std::string& charset);

// LoadTextFileChecked with files without a mark read in the named charset
// instead of the locale's.
TLoadedTextFile LoadTextFileChecked(const std::u16string& path, const std::string& charset);

}  // namespace trawlix
