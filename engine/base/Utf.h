// Conversions between UTF-16 text and bytes. Stateless; any thread.
//
// Two families:
//  - Utf8ToUtf16 / Utf16ToUtf8: lossless byte<->text mapping for data that has
//    no declared encoding (file names, files without a mark in a UTF-8 or C
//    locale). Each byte of an invalid UTF-8 sequence (0x80..0xFF) becomes U+DC00 + byte, and
//    a lone U+DC80..U+DCFF encodes back to that byte, so bytes -> text -> bytes
//    is the identity. Other lone surrogates encode as their 3-byte form.
//  - Utf8ToUtf16Replacing: the strict-free decoder for marked UTF-8 files,
//    where a broken sequence becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace trawlix {

std::u16string Utf8ToUtf16(std::string_view bytes);
std::string Utf16ToUtf8(std::u16string_view text);

std::u16string Utf8ToUtf16Replacing(std::string_view bytes);

// True when the bytes are well-formed UTF-8 (no overlong form, no encoded
// surrogate, nothing above U+10FFFF), so that both decoders above give the
// standard decoding, character for character.
bool IsValidUtf8(std::string_view bytes);

// Standard UTF-8 encoding where a lone surrogate (which has no UTF-8 form)
// becomes U+FFFD; used for text handed to the outside world, such as a UTF-8
// file with a mark.
std::string Utf16ToUtf8Replacing(std::u16string_view text);

// True when the text is exactly what Utf8ToUtf16Replacing produces from
// Utf16ToUtf8Replacing(text), i.e. it holds no lone surrogate.
bool IsWellFormedUtf16(std::u16string_view text);

// Equality of two texts when case is ignored, by the user locale's simple
// case mapping of each code unit (towupper), as folder names are compared.
bool SameTextIgnoreCase(std::u16string_view a, std::u16string_view b);

// File names on Linux are bytes. They are read as files without a mark are
// (Charset.h): in a UTF-8 or C locale by the lossless mapping above, in any
// other locale by its charset, so that a name in that charset reads as the
// user typed it; EncodePath gives back the bytes. The command-line arguments
// of the front ends are read the same way. Defined in Charset.cpp.
std::u16string DecodePath(std::string_view bytes);
std::string EncodePath(std::u16string_view path);

}  // namespace trawlix
