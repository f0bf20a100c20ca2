// The new bytes of a replaced file keep every byte outside the matches: over
// exact bytes in each encoding, including charsets whose encoder is not the
// inverse of its decoder.
#include "engine/TextSplice.h"

#include <gtest/gtest.h>

#include "engine/RegExp.h"
#include "support/TempDir.h"

using namespace std::literals;

namespace trawlix {
namespace {

struct TSpliceCase {
    const char* Name;
    std::string Charset;  // for files without a mark
    std::string Bytes;
    std::u16string Pattern, With;
    std::string After;         // expected bytes, or empty when refused
    std::u16string Failure;    // expected reason when refused
};

TEST(TextSpliceTest, BytesOutsideTheMatchesStay) {
    const std::vector<TSpliceCase> cases = {
        {"UTF-16 keeps its odd last byte", "UTF-8", "\xFF\xFE" "c\0a\0t\0\x0A"s, u"cat", u"dog",
         "\xFF\xFE" "d\0o\0g\0\x0A"s, u""},
        {"marked UTF-8", "UTF-8", "\xEF\xBB\xBF" "\xC3\xA9 cat\r\n", u"cat", u"\u20AC", "\xEF\xBB\xBF" "\xC3\xA9 \xE2\x82\xAC\r\n", u""},
        {"marked UTF-8 with a broken sequence is refused", "UTF-8", "\xEF\xBB\xBF" "cat \xC3(", u"cat", u"dog", "",
         u"broken UTF-8 sequences"},
        {"bytes that are not UTF-8 without a mark", "UTF-8", "\x80" "cat\xFF\xC3", u"cat", u"", "\x80\xFF\xC3", u""},
        // 88 66 is U+00CA, which the encoder holds back in case a combining
        // mark follows: it must not trade places with the byte after it.
        {"BIG5-HKSCS, held-back character before a byte it cannot read", "BIG5-HKSCS", "\x88\x66 foo\xFF\n",
         u" foo", u"", "\x88\x66\xFF\n", u""},
        {"BIG5-HKSCS, the same within one stretch", "BIG5-HKSCS", "\x88\x66\xFF foo\n", u" foo", u"", "\x88\x66\xFF\n",
         u""},
        {"ISO-8859-1", "ISO-8859-1", "caf\xE9 cat", u"cat", u"\u00E9\u20AC", "caf\xE9 \xE9?", u""},
        // A match inside a run of shifted characters cannot be cut out of the
        // bytes: refused rather than rewritten.
        {"ISO-2022-JP, match inside a shifted run", "ISO-2022-JP", "\x1B$BF|K\\8l\x1B(B", u"\u672C", u"x", "",
         u"characters the locale charset cannot write back"},
        {"ISO-2022-JP, match outside", "ISO-2022-JP", "\x1B$BF|K\\\x1B(B cat", u"cat", u"dog",
         "\x1B$BF|K\\\x1B(B dog", u""},
    };
    test::TempDir dir;
    for (const TSpliceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dir.Write("f", c.Bytes);
        const TTextFileContent file = LoadTextFileContent(dir.Path16("f"), &c.Charset);
        ASSERT_TRUE(file.Opened);
        auto regExp = CoRegExp::Create();
        regExp->SetPattern(c.Pattern);
        regExp->SetGlobal(true);
        const auto matches = regExp->ReplaceMatches(file.Text, c.With);
        ASSERT_FALSE(matches.empty());
        const TSplicedText spliced = SpliceText(file, matches);
        EXPECT_EQ(spliced.Ok, c.Failure.empty());
        EXPECT_EQ(test::Escaped(spliced.Ok ? spliced.Bytes : ""), test::Escaped(c.After));
        EXPECT_EQ(test::U8(spliced.Failure), test::U8(c.Failure));
    }
}

}  // namespace
}  // namespace trawlix
