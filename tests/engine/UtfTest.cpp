// Byte/text conversions: the lossless mapping for names and unmarked files,
// the replacing one for marked UTF-8, and case-insensitive name comparison.
#include <gtest/gtest.h>

#include <random>

#include "engine/base/Utf.h"
#include "support/TempDir.h"

using namespace trawlix;

namespace {

TEST(UtfTest, LosslessRoundTripOfArbitraryBytes) {
    std::mt19937 rng(3);
    // Biased towards the bytes that make and break multi-byte sequences.
    const unsigned char interesting[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                                         0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0xA0, 0x9F, 0x90, 0x8F, 0xBB};
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(rng() % 12, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting] : rng() % 256);
        std::u16string text = Utf8ToUtf16(bytes);
        ASSERT_EQ(Utf16ToUtf8(text), bytes) << test::Escaped(bytes);
    }
}

TEST(UtfTest, DecodingTable) {
    struct TCase {
        std::string Bytes;
        std::u16string Lossless, Replacing;
    } cases[] = {
        {"abc", u"abc", u"abc"},
        {"caf\xc3\xa9", u"caf\u00e9", u"caf\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"\xff", u"\xdcff", u"\ufffd"},
        // An encoded surrogate is not UTF-8: three bytes, three marks.
        {"\xed\xa0\x80", u"\xdced\xdca0\xdc80", u"\ufffd\ufffd\ufffd"},
        // Overlong form of "/".
        {"\xc0\xaf", u"\xdcc0\xdcaf", u"\ufffd\ufffd"},
        // A cut sequence is one replacement character but two lossless marks.
        {"\xe2\x82x", u"\xdce2\xdc82x", u"\ufffdx"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.Bytes), c.Lossless) << test::Escaped(c.Bytes);
        EXPECT_EQ(Utf8ToUtf16Replacing(c.Bytes), c.Replacing) << test::Escaped(c.Bytes);
    }
}

TEST(UtfTest, EncodingLoneSurrogates) {
    // Lossless: a mark goes back to its byte; other lone surrogates keep a form.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a\xdc80")), "a\x80");
    EXPECT_EQ(Utf16ToUtf8(std::u16string(u"\xd800")), "\xed\xa0\x80");
    // Replacing: no lone surrogate reaches a UTF-8 file.
    EXPECT_EQ(Utf16ToUtf8Replacing(std::u16string(u"a\xdc80")), "a\xef\xbf\xbd");
    EXPECT_EQ(Utf16ToUtf8Replacing(std::u16string(u"\U0001F600")), "\xf0\x9f\x98\x80");
    EXPECT_TRUE(IsWellFormedUtf16(u"a\U0001F600"));
    EXPECT_FALSE(IsWellFormedUtf16(std::u16string(u"\xd800x")));
    EXPECT_FALSE(IsWellFormedUtf16(std::u16string(u"x\xdc00")));
}

TEST(UtfTest, SameTextIgnoreCase) {
    EXPECT_TRUE(SameTextIgnoreCase(u"/Src/Lib", u"/src/LIB"));
    EXPECT_FALSE(SameTextIgnoreCase(u"/src", u"/src2"));
    EXPECT_FALSE(SameTextIgnoreCase(u"/a_", u"/a-"));
    EXPECT_TRUE(SameTextIgnoreCase(std::u16string(u"\xdcff"), std::u16string(u"\xdcff")));
    EXPECT_FALSE(SameTextIgnoreCase(std::u16string(u"\xdcff"), std::u16string(u"\xdcfe")));
}

}  // namespace
