// Turning a fuzzer's bytes into the inputs of one run: texts of UTF-16 code
// units (lone surrogates and NUL included), split at a separator, and a few
// option bits. Header only; the fuzzer's thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trawlix::fuzz {

// Code units from byte pairs, low byte first; an odd last byte is dropped.
inline std::u16string CodeUnits(const uint8_t* data, size_t size) {
    std::u16string text;
    text.reserve(size / 2);
    for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    return text;
}

// The text cut at every U+FFFF (a noncharacter, so it stands for nothing the
// targets care about), into at least count parts; missing parts are empty.
inline std::vector<std::u16string> Parts(const std::u16string& text, size_t count) {
    std::vector<std::u16string> parts(1);
    for (char16_t c : text) {
        if (c == 0xFFFF && parts.size() < count) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    parts.resize(std::max(parts.size(), count));
    return parts;
}

}  // namespace trawlix::fuzz
