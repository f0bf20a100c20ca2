// SHA-256 of bytes, incrementally or in one call, for telling whether a file
// still holds exactly the bytes that were written to it. Each object belongs
// to one thread; the function is stateless.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace trawlix {

class TSha256 {
public:
    TSha256();
    void Add(std::string_view bytes);
    // The digest of everything added; the object is spent afterwards.
    std::array<uint8_t, 32> Finish();

private:
    void Block(const uint8_t* p);
    uint32_t FState[8];
    uint8_t FBuffer[64];
    size_t FFill = 0;
    uint64_t FLength = 0;  // bytes added
};

// The digest of bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

}  // namespace trawlix
