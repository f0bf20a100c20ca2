// Memory that counting the matches of one text takes: bounded by the text,
// not by how many matches it holds. The program replaces operator new and
// delete to follow the bytes in use, so it is a suite of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/FileMatcher.h"

namespace {

std::atomic<long long> gInUse{0};
std::atomic<long long> gPeak{0};

void* Allocate(std::size_t size) {
    // The size goes in front of the block, so that delete can subtract it.
    void* block = std::malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const long long now = gInUse += static_cast<long long>(size);
    long long peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + 16;
}

void Release(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    gInUse -= static_cast<long long>(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

namespace trawlix {
namespace {

// One match per code unit, 36 capture groups: keeping every match's offsets
// would take 296 bytes per match.
TEST(MatchMemoryTest, CountingKeepsNoOffsetsOfTheMatches) {
    const std::u16string alphabet = u"abcdefghijklmnopqrstuvwxyz0123456789";
    std::u16string pattern;
    for (char16_t c : alphabet) pattern += (pattern.empty() ? u"(" : u"|(") + std::u16string(1, c) + u")";
    const size_t matches = 36 * 20000;
    std::u16string text;
    for (size_t i = 0; i < matches; ++i) text += alphabet[i % alphabet.size()];

    for (TTrawlixerCountMatches mode : {ncMatches, ncSubMatches}) {
        TFileMatcher matcher(TSearchOptions{u"", u"", u"", pattern, false, false, mode});
        matcher.Match(u"warm-up");  // compiles the pattern
        std::u16string copy = text;
        const long long before = gInUse.load();
        gPeak = before;
        const std::vector<int32_t> vals = matcher.Match(std::move(copy));
        const long long extra = gPeak.load() - before;
        std::vector<int32_t> expected = {static_cast<int32_t>(matches)};
        if (mode == ncSubMatches) expected.resize(37, static_cast<int32_t>(matches / 36));
        EXPECT_EQ(vals, expected);
        EXPECT_LT(extra, 64 * 1024) << "mode " << mode << ": " << extra << " bytes for " << matches << " matches";
    }
}

}  // namespace
}  // namespace trawlix
