// SHA-256 as FIPS 180-4 defines it: 64-byte blocks, the message padded with
// a one bit, zeros and its length in bits. Any thread, one object each.
#include "engine/base/Sha256.h"

#include <algorithm>
#include <cstring>

namespace trawlix {
namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must stay within 1 to 31: a shift of a 32-bit value by 32 is undefined. The calls here use 2
// to 25.
constexpr uint32_t Rotr(uint32_t x, int n) { return x >> n | x << (32 - n); }

}  // namespace

TSha256::TSha256()
    : FState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// Reads exactly 64 bytes at p and folds them into FState. FBuffer, FFill and FLength are left to
// Add.
void TSha256::Block(const uint8_t* p) {
    uint32_t w[64];
    // Shifts build each word high byte first on a host of either byte order, and p needs no
    // alignment: 61 62 63 80 gives 0x61626380.
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
    uint32_t e = FState[4], f = FState[5], g = FState[6], h = FState[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding to the old state, not replacing it, chains each block to the ones before it.
    FState[0] += a;
    FState[1] += b;
    FState[2] += c;
    FState[3] += d;
    FState[4] += e;
    FState[5] += f;
    FState[6] += g;
    FState[7] += h;
}

// Between calls FFill stays below 64. With 60 bytes held, adding 100 completes the buffer with 4,
// hashes 64 straight from the input and keeps 32.
void TSha256::Add(std::string_view bytes) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t n = bytes.size();
    FLength += n;
    if (FFill > 0) {
        const size_t take = std::min(n, sizeof FBuffer - FFill);
        std::memcpy(FBuffer + FFill, p, take);
        FFill += take;
        p += take;
        n -= take;
        // The input is used up here; going on would reach the final copy and reset FFill to 0,
        // losing the held bytes.
        if (FFill < sizeof FBuffer) return;
        Block(FBuffer);
        FFill = 0;
    }
    for (; n >= 64; p += 64, n -= 64) Block(p);
    std::memcpy(FBuffer, p, n);
    FFill = n;
}

// Pads through Add, which changes the state, so the object cannot take more text or be finished
// again.
std::array<uint8_t, 32> TSha256::Finish() {
    // Taken before padding, because Add counts the padding into FLength too.
    const uint64_t bits = FLength * 8;
    static constexpr uint8_t kPad[64] = {0x80};
    // Fills up to byte 56 of a block, leaving 8 for the length. At least the 0x80 byte must go in:
    // 3 held bytes take 53, while 56 take a full 64 and spill into another block.
    Add(std::string_view(reinterpret_cast<const char*>(kPad), FFill < 56 ? 56 - FFill : 120 - FFill));
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Add(std::string_view(reinterpret_cast<const char*>(length), 8));
    std::array<uint8_t, 32> out;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<uint8_t>(FState[i] >> (24 - 8 * j));
    return out;
}

// Gives 64 lowercase digits, high half of each byte first.
std::string Sha256Hex(std::string_view bytes) {
    TSha256 sha;
    sha.Add(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : sha.Finish()) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace trawlix
