// The new bytes of a replaced file keep every byte outside the matches: over
// exact bytes in each encoding, including charsets whose encoder is not the
// inverse of its decoder.
#include "engine/files/TextSplice.h"

#include <gtest/gtest.h>

#include "engine/base/Exception.h"
#include "engine/regex/RegExp.h"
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
    bool Multiline = false;
};

// The file's new bytes, or its refusal, as a replace of every match gives it.
void CheckCases(const std::vector<TSpliceCase>& cases) {
    test::TempDir dir;
    for (const TSpliceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dir.Write("f", c.Bytes);
        const TTextFileContent file = LoadTextFileContent(dir.Path16("f"), &c.Charset);
        ASSERT_TRUE(file.Opened);
        auto regExp = CoRegExp::Create();
        regExp->SetPattern(c.Pattern);
        regExp->SetGlobal(true);
        regExp->SetMultiline(c.Multiline);
        const TSplicedText spliced = ReplaceInFileBytes(*regExp, file, c.With);
        EXPECT_EQ(spliced.Ok, c.Failure.empty());
        EXPECT_EQ(test::Escaped(spliced.Ok ? spliced.Bytes : ""), test::Escaped(c.After));
        EXPECT_EQ(test::U8(spliced.Failure), test::U8(c.Failure));
    }
}

TEST(TextSpliceTest, BytesOutsideTheMatchesStay) {
    const std::vector<TSpliceCase> cases = {
        {"UTF-16 keeps its odd last byte", "UTF-8", "\xFF\xFE" "c\0a\0t\0\x0A"s, u"cat", u"dog",
         "\xFF\xFE" "d\0o\0g\0\x0A"s, u""},
        {"marked UTF-8", "UTF-8", "\xEF\xBB\xBF" "\xC3\xA9 cat\r\n", u"cat", u"\u20AC", "\xEF\xBB\xBF" "\xC3\xA9 \xE2\x82\xAC\r\n", u""},
        {"marked UTF-8 with a broken sequence is refused", "UTF-8", "\xEF\xBB\xBF" "cat \xC3(", u"cat", u"dog", "",
         u"broken UTF-8 sequences"},
        {"bytes that are not UTF-8 without a mark", "UTF-8", "\x80" "cat\xFF\xC3", u"cat", u"", "\x80\xFF\xC3", u""},
#ifndef _WIN32  // iconv's charsets; Windows' code pages have no HKSCS, no shift states
        // 88 66 is U+00CA, which the encoder holds back in case a combining
        // mark follows: it must not trade places with the byte after it.
        {"BIG5-HKSCS, held-back character before a byte it cannot read", "BIG5-HKSCS", "\x88\x66 foo\xFF\n",
         u" foo", u"", "\x88\x66\xFF\n", u""},
        {"BIG5-HKSCS, the same within one stretch", "BIG5-HKSCS", "\x88\x66\xFF foo\n", u" foo", u"", "\x88\x66\xFF\n",
         u""},
#endif
        {"ISO-8859-1", "ISO-8859-1", "caf\xE9 cat", u"cat", u"\u00E9\u20AC", "caf\xE9 \xE9?", u""},
#ifndef _WIN32  // iconv's charsets; Windows' code pages have no HKSCS, no shift states
        // A match inside a run of shifted characters cannot be cut out of the
        // bytes: refused rather than rewritten.
        {"ISO-2022-JP, match inside a shifted run", "ISO-2022-JP", "\x1B$BF|K\\8l\x1B(B", u"\u672C", u"x", "",
         u"characters the locale charset cannot write back"},
        {"ISO-2022-JP, match outside", "ISO-2022-JP", "\x1B$BF|K\\\x1B(B cat", u"cat", u"dog",
         "\x1B$BF|K\\\x1B(B dog", u""},
#endif
    };
    CheckCases(cases);
}

// Line ends, lone surrogates, both marks, the charsets and every $ form of
// the replacement, each over the exact bytes of a small file.
TEST(TextSpliceTest, EveryMatchReplacedInTheFilesOwnBytes) {
    const std::vector<TSpliceCase> cases = {
        {"CR LF: empty matches go around the pair", "UTF-8", "a\r\nb", u"", u"-", "-a-\r\n-b-", u""},
        {"CR LF: line starts in multiline mode", "UTF-8", "\r\nb\r\n", u"^", u"<>", "<>\r\n<>b\r\n", u"", true},
        {"CR LF: pairs become LF", "UTF-8", "one\r\ntwo\r\n", u"\\r\\n", u"\n", "one\ntwo\n", u""},
        {"CR LF in UTF-16, line ends in multiline mode", "UTF-8", "\xFF\xFE" "a\0\r\0\n\0"s, u"$", u"$",
         "\xFF\xFE" "a\0$\0\r\0\n\0$\0"s, u"", true},
        {"UTF-16 lone surrogate stays", "UTF-8", "\xFF\xFE" "a\0\x00\xD8" "b\0"s, u"b", u"$&$&",
         "\xFF\xFE" "a\0\x00\xD8" "b\0b\0"s, u""},
        {"UTF-16 empty matches beside a lone surrogate", "UTF-8", "\xFF\xFE" "a\0\x00\xDC" "b\0"s, u"", u"-",
         "\xFF\xFE" "-\0a\0-\0\x00\xDC-\0b\0-\0"s, u""},
        {"UTF-16 lone surrogate next to a match", "UTF-8", "\xFF\xFE" "a\0\x00\xD8" "b\0"s, u"a[^b]*", u"[$&]",
         "\xFF\xFE" "[\0a\0]\0\x00\xD8" "b\0"s, u""},
        {"UTF-16 pair, $' and the odd last byte", "UTF-8", "\xFF\xFE" "=\xD8\x00\xDE" "x\0\x41"s, u"x", u"$'|$&",
         "\xFF\xFE" "=\xD8\x00\xDE" "|\0x\0\x41"s, u""},
        // FE FF is no mark: the bytes are read as UTF-8 and $` repeats them.
        {"big-endian bytes without a mark, $`", "UTF-8", "\xFE\xFF" "\0c\0a\0t"s, u"a", u"$`",
         "\xFE\xFF" "\0c\0\xFE\xFF\0c\0\0t"s, u""},
        {"$n, $$, $&, a group beyond the pattern's, a lone $", "UTF-8", "x=1,y=22", u"(\\w)=(\\d+)", u"$2$$$1[$&]$9$",
         "1$x[x=1]$9$,22$y[y=22]$9$", u""},
        {"$` and $'", "UTF-8", "ab", u"a|b", u"<$`|$'>", "<|b><a|>", u""},
        {"$nn, and $n before a digit", "UTF-8", "abcdefghijkl", u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)",
         u"$12|$13|$01|$0", "l|a3|a|$0", u""},
        {"a group that took no part gives nothing", "UTF-8", "A-b", u"(a)|(b)", u"{$1$2}", "A-{b}", u""},
        {"UTF-8 without a mark, broken bytes around the match", "UTF-8", "\x80" "cat\xFF\xC3", u"cat", u"$&$&",
         "\x80" "catcat\xFF\xC3", u""},
        {"marked UTF-8, a pair in and out", "UTF-8", "\xEF\xBB\xBF" "\xF0\x9F\x98\x80" "a", u"a", u"\U0001F600",
         "\xEF\xBB\xBF" "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", u""},
        {"no match leaves every byte", "UTF-8", "\xFF\xFE" "a\0b"s, u"z", u"y", "\xFF\xFE" "a\0b"s, u""},
        {"mark only", "UTF-8", "\xEF\xBB\xBF", u"", u"-", "\xEF\xBB\xBF" "-", u""},
        {"WINDOWS-1252", "WINDOWS-1252", "price 80\x80", u"\\d+", u"$&\u20AC\u0101", "price 80\x80?\x80", u""},
        {"ISO-8859-1, CR LF kept", "ISO-8859-1", "caf\xE9\r\n", u"\u00E9", u"e\u0301$&", "cafe?\xE9\r\n", u""},
#ifndef _WIN32  // iconv's charsets; Windows' code pages have no HKSCS, no shift states
        {"BIG5-HKSCS, $& of a held-back character", "BIG5-HKSCS", "\x88\x66 foo\xFF\n", u"\u00CA", u"$&$&",
         "\x88\x66\x88\x66 foo\xFF\n", u""},
        {"ISO-2022-JP, a whole shifted run", "ISO-2022-JP", "\x1B$BF|K\\\x1B(B cat", u"\u65E5\u672C", u"$&!",
         "\x1B$BF|K\\\x1B(B! cat", u""},
#endif
    };
    CheckCases(cases);
}

#ifndef _WIN32  // a shift state: iconv's ISO-2022-JP
// A file that cannot be replaced in its own bytes still has its scan carried
// out to the end: an expression that cannot be carried out further on is an
// error of the run, not a reason to leave this one file.
TEST(TextSpliceTest, RefusedFileStillRaisesWhatTheExpressionRaises) {
    test::TempDir dir;
    const std::string charset = "ISO-2022-JP";
    dir.Write("f", "\x1B$BF|K\\\x1B(B " + std::string(40, 'a') + "!");
    const TTextFileContent file = LoadTextFileContent(dir.Path16("f"), &charset);
    ASSERT_TRUE(file.Opened);
    auto regExp = CoRegExp::Create();
    regExp->SetGlobal(true);
    regExp->SetPattern(u"\u672C");
    const TSplicedText refused = ReplaceInFileBytes(*regExp, file, u"x");
    EXPECT_FALSE(refused.Ok);
    EXPECT_EQ(test::U8(refused.Failure), "characters the locale charset cannot write back");
    regExp->SetPattern(u"\u672C|(a+)+b");
    try {
        ReplaceInFileBytes(*regExp, file, u"x");
        ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
        EXPECT_EQ(test::U8(e.Message()), "match limit exceeded");
    }
}
#endif

// Ranges given out of order, or outside the text, refuse the file.
TEST(TextSpliceTest, RangesOutOfOrderAreRefused) {
    TTextFileContent file;
    file.Opened = true;
    file.Kind = tekAnsi;
    file.Charset = "UTF-8";
    file.Text = u"abcd";
    file.Bytes = "abcd";
    const struct {
        std::vector<std::pair<int32_t, int32_t>> Ranges;
        std::string After;
    } cases[] = {
        {{{0, 1}, {2, 4}}, "x-bx-"},
        {{{2, 3}, {1, 2}}, ""},
        {{{1, 0}}, ""},
        {{{-1, 1}}, ""},
        {{{3, 5}}, ""},
    };
    for (const auto& c : cases) {
        TTextSplicer splicer(file);
        for (const auto& [start, end] : c.Ranges) splicer.Add(start, end, u"x-");
        const TSplicedText spliced = splicer.Finish();
        EXPECT_EQ(spliced.Ok, !c.After.empty());
        EXPECT_EQ(spliced.Bytes, c.After);
        EXPECT_EQ(test::U8(spliced.Failure), spliced.Ok ? "" : "matches out of order");
    }
}

}  // namespace
}  // namespace trawlix
