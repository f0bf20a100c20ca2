// Conversion between UTF-16 text and a named charset (an iconv name such as
// "ISO-8859-1"), for files without a byte-order mark. Keeps no state shared
// between threads: the iconv descriptors are cached per thread. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace trawlix {

// The charset that files without a mark are read in: nl_langinfo(CODESET) of
// the calling thread's LC_CTYPE.
std::string LocaleCharset();

// UTF-8 and plain ASCII (the C locale), which take the lossless mapping of
// Utf.h, so that every file without a mark comes back byte for byte there.
bool IsLosslessCharset(std::string_view name);

// UTF-8 and plain ASCII take the lossless mapping of Utf.h. Other charsets go
// through iconv: a byte that the charset cannot decode becomes U+DC00 + byte,
// and on encoding such a lone U+DC80..U+DCFF becomes its byte again while a
// character that the charset cannot represent becomes '?'. A charset that
// iconv does not know falls back to the lossless mapping.
std::u16string DecodeCharset(std::string_view bytes, const std::string& charset);
std::string EncodeCharset(std::u16string_view text, const std::string& charset);

}  // namespace trawlix
