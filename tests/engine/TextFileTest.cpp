// Reading and writing whole text files by byte-order mark: the edge cases of
// the marks over exact bytes, files that are not regular, round trips, and the
// safety of saving (temporary file, permissions, links, refusals, failures
// part-way).
#include "engine/files/TextFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "engine/files/TextFileSave.h"
#include "support/TempDir.h"

using namespace std::literals;

namespace trawlix {
namespace {

using test::Escaped;
using test::ReadBytes;
using test::TempDir;
using test::U8;

// A kind value that no load writes, to see that a failed load leaves the
// caller's variable alone.
constexpr auto kUnwritten = static_cast<TTextEncodingKind>(77);

// Serves as user id, as group id and as the named user in an ACL entry. It is used as a bare
// number, so the tests do not look up an account by name.
constexpr uid_t kNobody = 65534;

// Writes the code units as hex so that a failure message can show what a terminal cannot print:
// u"A\0" comes out as "0041 0000 ", and a lone surrogate such as DC80 stays visible. A char16_t
// has at most four hex digits, so with the space and the terminator six of the eight bytes in buf
// are used.
std::string Units(std::u16string_view text) {
    std::string out;
    char buf[8];
    for (char16_t c : text) {
        std::snprintf(buf, sizeof buf, "%04X ", static_cast<unsigned>(c));
        out += buf;
    }
    return out;
}

// The names are sorted because a directory iterator gives them in no fixed order, and the tests
// compare them with literal lists. Hidden names are included, so a temporary file left behind by a
// save, whose name starts with a dot, makes such a comparison fail.
std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Asks about the path itself and does not follow a link, so the tests can tell a link that
// survived a save from a regular file that took its place. A missing path gives 0, which cannot be
// mistaken for an existing file because the type bits of a real mode are not zero.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode;
}

// Compares the charset name without its dashes, underscores and case, since systems spell it
// differently: "ISO-8859-1" and "iso8859_1" both become "ISO88591". The cast to unsigned char is
// needed because toupper is undefined for negative values other than EOF.
bool NormalizedCharsetIsLatin1() {
    std::string n;
    for (char c : LocaleCharset())
        if (c != '-' && c != '_') n.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return n == "ISO88591";
}

// The message SaveTextFile raised, or a marker when it did not raise.
std::u16string SaveError(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind) {
    // Only the project's own Exception is turned into text. Another exception type passes through
    // and fails the test, or ends as exit code 253 when this runs inside InChild.
    try {
        SaveTextFile(path, text, kind);
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"<no error>";
}

// Builds the whole expected message, so the tests pin the wording, the path and the reason
// together. The caller passes a path that is already absolute, and a reason in the C library's
// English wording, such as "Permission denied" for EACCES.
std::u16string CannotCreate(const std::u16string& absolute, const char* reason) {
    return u"Cannot create file \"" + absolute + u"\". " + DecodePath(reason);
}

// Runs body in a forked child and returns its exit code (or 128 + signal). A
// watchdog alarm turns a body that blocks into a failure instead of a hang.
// With asNobody, a root child first drops to the unprivileged user, so that
// permission checks apply to it.
int InChild(const std::function<int()>& body, bool asNobody = false) {
    // Empties the stdio buffers before the fork. Otherwise the child would start with a copy of
    // the pending output and could write it a second time.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return 250;
    if (pid == 0) {
        ::alarm(60);
        if (asNobody && ::geteuid() == 0) {
            // The order matters: the supplementary groups and the group id go first, because after
            // setuid the process no longer has the right to change them. If one step fails the
            // child stops with 251 rather than run the body with more rights than the test
            // assumes.
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(251);
        }
        // A gtest assertion that fails in the child is recorded only in the child's copy of the
        // test state, which is thrown away. For that reason a body reports through its return
        // value, and the parent checks the exit code.
        int code = 252;
        // An exception must not get out of this branch: it would unwind into the child's copy of
        // the test runner, which would then go on as a second run of the program. It is turned
        // into code 253 instead.
        try {
            code = body();
        } catch (...) {
            code = 253;
        }
        ::_exit(code);
    }
    int status = 0;
    // A signal that arrives during the wait makes waitpid return early with EINTR, so the wait is
    // repeated until the child has really been collected.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Body codes should stay small, because 250 and up report trouble in the helper itself and 128
    // and up mean death by a signal. A body that blocks until the alarm is killed by SIGALRM,
    // number 14 on Linux, and gives 142.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 254;
}

// In a child: 0 when SaveTextFile raised exactly the expected message, 1 when
// it did not raise, 2 when the message differed (printed for the log).
int ExpectSaveError(const std::u16string& path, std::u16string_view text, TTextEncodingKind kind,
                    const std::u16string& expected) {
    std::u16string got = SaveError(path, text, kind);
    if (got == expected) return 0;
    // Goes to stderr, which is not fully buffered. The child leaves through _exit, which does not
    // flush stdio, so text waiting in a buffer would be lost with it.
    std::fprintf(stderr, "got: %s\nexpected: %s\n", U8(got).c_str(), U8(expected).c_str());
    return got == u"<no error>" ? 1 : 2;
}

// Fixture for the tests that touch files or depend on the locale. The tests get a temporary folder
// of their own, so they can compare its complete listing without seeing names from another test.
class TextFileTest : public ::testing::Test {
protected:
    // Files without a mark follow the locale; the C locale is on every
    // machine and takes the lossless mapping.
    void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr); }
    // The locale belongs to the whole process. Some tests below switch it, and a test that stops
    // early at an assertion would otherwise hand its locale on to the next one.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
    TempDir Dir;
};

// ---------------------------------------------------------------------------
// Loading: the marks, over exact bytes

struct TLoadCase {
    const char* Name;
    // Filled from literals with the s suffix, because a plain literal would end at its first NUL:
    // "a\0b\0"s keeps all four bytes.
    std::string Bytes;
    // The kind that the load must report. A file without a complete mark counts as tekAnsi, also
    // when its bytes happen to be valid UTF-8.
    TTextEncodingKind Kind;
    std::u16string Text;
};

// The table fixes three rules. Without a mark, a byte that is not part of valid UTF-8 becomes a
// unit DC00 plus the byte, so 80 gives DC80. After FF FE the bytes pair up low byte first and an
// odd last byte is dropped, so FF FE 41 00 42 gives just "A". After EF BB BF broken sequences
// become U+FFFD: one for the cut-off E2 82, three for the encoded surrogate ED A0 80.
const std::vector<TLoadCase>& LoadCases() {
    // Several literals are split in two, as in "\xFF\xFE" "A". A hex escape takes in all hex
    // digits that follow it, so written in one piece the A would become part of the escape.
    static const std::vector<TLoadCase> cases = {
        {"empty", ""s, tekAnsi, u""s},
        {"one byte", "A"s, tekAnsi, u"A"s},
        {"one high byte", "\xFF"s, tekAnsi, u"\xDCFF"s},
        {"one NUL", "\0"s, tekAnsi, u"\0"s},
        {"exactly FF FE", "\xFF\xFE"s, tekUtf16, u""s},
        {"FF FE + one byte", "\xFF\xFE" "A"s, tekUtf16, u""s},
        {"FF FE + three bytes", "\xFF\xFE" "A\0B"s, tekUtf16, u"A"s},
        {"FF FE + units", "\xFF\xFE" "A\0\xE9\0"s, tekUtf16, u"A\u00E9"s},
        {"FF FE + NUL unit", "\xFF\xFE" "A\0\0\0B\0"s, tekUtf16, u"A\0B"s},
        {"FF FE + pair", "\xFF\xFE\x3D\xD8\x00\xDE"s, tekUtf16, u"\xD83D\xDE00"s},
        {"FF FE + lone surrogate", "\xFF\xFE\x00\xD8" "a\0"s, tekUtf16, u"\xD800" "a"s},
        {"FF FE + FF FE", "\xFF\xFE\xFF\xFE"s, tekUtf16, u"\xFEFF"s},
        {"exactly EF BB BF", "\xEF\xBB\xBF"s, tekUtf8, u""s},
        {"EF BB alone", "\xEF\xBB"s, tekAnsi, u"\xDCEF\xDCBB"s},
        {"EF BB + A", "\xEF\xBB" "A"s, tekAnsi, u"\xDCEF\xDCBB" "A"s},
        // EF BB BE is valid UTF-8 without being the mark.
        {"EF BB + BE", "\xEF\xBB\xBE"s, tekAnsi, u"\uFEFE"s},
        {"EF BB + FF", "\xEF\xBB\xFF"s, tekAnsi, u"\xDCEF\xDCBB\xDCFF"s},
        {"EF alone", "\xEF"s, tekAnsi, u"\xDCEF"s},
        {"FF alone then A", "\xFF" "A"s, tekAnsi, u"\xDCFF" "A"s},
        {"FE FF start", "\xFE\xFF\0A"s, tekAnsi, u"\xDCFE\xDCFF\0A"s},
        {"FE FF exactly", "\xFE\xFF"s, tekAnsi, u"\xDCFE\xDCFF"s},
        {"marked UTF-8 valid", "\xEF\xBB\xBF" "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"s, tekUtf8,
         u"a\u00E9\u20AC\xD83D\xDE00"s},
        {"marked UTF-8 broken", "\xEF\xBB\xBF" "a\xC3(b"s, tekUtf8, u"a\xFFFD(b"s},
        {"marked UTF-8 cut off", "\xEF\xBB\xBF" "a\xE2\x82"s, tekUtf8, u"a\xFFFD"s},
        {"marked UTF-8 lone byte", "\xEF\xBB\xBF\xFF"s, tekUtf8, u"\xFFFD"s},
        {"marked UTF-8 encoded surrogate", "\xEF\xBB\xBF\xED\xA0\x80"s, tekUtf8, u"\xFFFD\xFFFD\xFFFD"s},
        {"marked UTF-8 NUL", "\xEF\xBB\xBF" "a\0b"s, tekUtf8, u"a\0b"s},
        {"marked UTF-8 second mark", "\xEF\xBB\xBF\xEF\xBB\xBF"s, tekUtf8, u"\xFEFF"s},
        {"no mark NUL", "a\0b\0"s, tekAnsi, u"a\0b\0"s},
        {"no mark valid UTF-8", "\xC3\xA9t\xC3\xA9"s, tekAnsi, u"\u00E9t\u00E9"s},
        {"no mark invalid bytes", "a\x80z\xC3"s, tekAnsi, u"a\xDC80z\xDCC3"s},
        {"no mark encoded surrogate", "\xED\xA0\x80"s, tekAnsi, u"\xDCED\xDCA0\xDC80"s},
        {"no mark overlong", "\xC0\x80"s, tekAnsi, u"\xDCC0\xDC80"s},
        {"no mark FF FF", "\xFF\xFF"s, tekAnsi, u"\xDCFF\xDCFF"s},
    };
    return cases;
}

TEST_F(TextFileTest, LoadsByMark) {
    for (const auto& c : LoadCases()) {
        SCOPED_TRACE(std::string(c.Name) + ": " + Escaped(c.Bytes));
        Dir.Write("f.txt", c.Bytes);
        // Starts from a value outside the expected kinds, so a load that forgets to report the
        // kind fails here even when the right answer is tekAnsi.
        TTextEncodingKind kind = kUnwritten;
        std::u16string text = LoadTextFile(Dir.Path16("f.txt"), kind);
        EXPECT_EQ(kind, c.Kind);
        EXPECT_EQ(text, c.Text) << "got " << Units(text) << " expected " << Units(c.Text);
    }
}

TEST_F(TextFileTest, LoadsALargeFileWholeInEveryKind) {
    // Past any read chunk size, so that the loop over short reads is used.
    std::string body;
    // The pattern repeats after 26 letters, which does not divide a power of two. A chunk of such
    // a size that is lost, doubled or read into the wrong place therefore changes the text rather
    // than matching by luck.
    for (int i = 0; i < 300000; ++i) body.push_back(static_cast<char>('a' + i % 26));
    // Widening char by char is correct only because the body is plain ASCII. A byte from 80 up
    // could be negative as a char and would turn into a different unit.
    std::u16string text(body.begin(), body.end());

    Dir.Write("ansi.txt", body);
    Dir.Write("utf8.txt", "\xEF\xBB\xBF" + body);
    // EncodeText supplies the mark along with the units, so this file has 600,002 bytes: two for
    // the mark and two for each of the 300,000 letters.
    Dir.Write("utf16.txt", EncodeText(text, tekUtf16));
    for (auto [name, kindWanted] : {std::pair{"ansi.txt", tekAnsi}, {"utf8.txt", tekUtf8}, {"utf16.txt", tekUtf16}}) {
        SCOPED_TRACE(name);
        TTextEncodingKind kind = kUnwritten;
        EXPECT_EQ(LoadTextFile(Dir.Path16(name), kind), text);
        EXPECT_EQ(kind, kindWanted);
    }
}

TEST_F(TextFileTest, AFileThatAnnouncesNoSizeIsReadToItsEnd) {
    // The kernel's own files say they hold nothing and give their text when
    // read; the matching lines of such a file must not come out empty.
    std::ifstream in("/proc/version", std::ios::binary);
    // Stream buffer iterators read the bytes as they are, whitespace included, and go on to the
    // end of the data without relying on the announced size.
    std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct stat st{};
    // The test proves something only if the size is reported as zero while there is text to read.
    // Where /proc is absent or behaves differently it is skipped.
    if (expected.empty() || ::stat("/proc/version", &st) != 0 || st.st_size != 0)
        GTEST_SKIP() << "no /proc/version that announces no size here";
    TTextEncodingKind kind = kUnwritten;
    EXPECT_EQ(LoadTextFile(u"/proc/version", kind), Utf8ToUtf16(expected));
    EXPECT_EQ(kind, tekAnsi);
}

// ---------------------------------------------------------------------------
// Loading what cannot be read

TEST_F(TextFileTest, MissingFileGivesEmptyTextAndLeavesKind) {
    // Run with several starting values, because a load that wrote one fixed kind on failure would
    // pass if the variable happened to hold that kind already.
    for (auto kindBefore : {kUnwritten, tekUtf16, tekUtf8}) {
        TTextEncodingKind kind = kindBefore;
        EXPECT_EQ(LoadTextFile(Dir.Path16("nothing-here.txt"), kind), u"");
        EXPECT_EQ(kind, kindBefore);
    }
    TTextEncodingKind kind = kUnwritten;
    // An empty path must behave like a missing file: empty text, and the kind untouched.
    EXPECT_EQ(LoadTextFile(u"", kind), u"");
    EXPECT_EQ(kind, kUnwritten);
}

TEST_F(TextFileTest, NonRegularFilesGiveEmptyTextAndLeaveKind) {
    Dir.MakeDir("folder");
    ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0644), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sockPath = Dir / "sock";
    // The path and its terminating NUL must fit in the fixed array of the address. The check has
    // to come before the copy below, which would otherwise write past the end when the temporary
    // folder has a long name.
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.c_str(), sockPath.size() + 1);
    // Binding is what creates the socket's name in the folder. Without it there would be no such
    // path to load, and the case would only repeat the missing file.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    // A FIFO with no writer would block a reading open; the child's watchdog
    // turns such a block into a failure.
    const std::vector<std::u16string> paths = {Dir.Path16("folder"), Dir.Path16("fifo"), Dir.Path16("sock"),
                                               u"/dev/null", u"/dev/zero"};
    for (const auto& path : paths) {
        SCOPED_TRACE(U8(path));
        // The return codes tell which expectation failed: 1 for text that should be empty, 2 for a
        // kind that was written, 3 for the checked load. Reading /dev/zero would never reach an
        // end, so that case too depends on the file type being looked at first.
        int code = InChild([&] {
            TTextEncodingKind kind = kUnwritten;
            std::u16string text = LoadTextFile(path, kind);
            if (!text.empty()) return 1;
            if (kind != kUnwritten) return 2;
            TLoadedTextFile checked = LoadTextFileChecked(path);
            if (checked.Opened || !checked.Text.empty()) return 3;
            return 0;
        });
        EXPECT_EQ(code, 0);
    }
    ::close(sock);
}

TEST_F(TextFileTest, NulInThePathOpensNothing) {
    Dir.Write("a.txt", "content");
    TTextEncodingKind kind = kUnwritten;
    // The NUL is added as a character because a literal would stop at it. A system call given this
    // path as a C string would see only "a.txt", which exists and has content, so a path cut off
    // at the NUL would show up as "content".
    EXPECT_EQ(LoadTextFile(Dir.Path16("a.txt") + u'\0' + u"b", kind), u"");
    EXPECT_EQ(kind, kUnwritten);
    EXPECT_EQ(LoadTextFile(Dir.Path16("a.txt"), kind), u"content");
}

TEST_F(TextFileTest, UnreadableFileGivesEmptyText) {
    Dir.Write("secret.txt", "content");
    ASSERT_EQ(::chmod((Dir / "secret.txt").c_str(), 0), 0);
    // Lets the unprivileged user pass through the folder, so that the refusal comes from the mode
    // of the file and not from the folder around it.
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    int code = InChild(
        [&] {
            if (::geteuid() == 0) return 10;  // could not drop root: the check would not mean anything
            TTextEncodingKind kind = kUnwritten;
            std::u16string text = LoadTextFile(Dir.Path16("secret.txt"), kind);
            // The file exists but cannot be opened, and the answer must be the same as for a
            // missing one: no text, kind untouched, no exception, which InChild would report as
            // 253.
            return text.empty() && kind == kUnwritten ? 0 : 1;
        },
        true);
    EXPECT_EQ(code, 0);
}

TEST_F(TextFileTest, FileOf2GiBOrMoreIsNotRead) {
    // A sparse file: no disk space, and a reader that tried to hold it would
    // need gigabytes.
    std::string path = Dir / "huge.txt";
    Dir.Write("huge.txt", "");
    // The size is 2,147,483,648 bytes, exactly 2 GiB and one more than the largest 32-bit signed
    // integer. The shift is done in off_t because an int could not hold the result.
    if (::truncate(path.c_str(), off_t(1) << 31) != 0) GTEST_SKIP() << "no sparse 2 GiB file here: " << std::strerror(errno);
    TTextEncodingKind kind = kUnwritten;
    EXPECT_EQ(LoadTextFile(Dir.Path16("huge.txt"), kind), u"");
    EXPECT_EQ(kind, kUnwritten);
    // LoadTextFile alone cannot tell a refused file from an empty one. The checked load must say
    // that the file was not opened.
    EXPECT_FALSE(LoadTextFileChecked(Dir.Path16("huge.txt")).Opened);
}

// ---------------------------------------------------------------------------
// Encoding

struct TEncodeCase {
    const char* Name;
    std::u16string Text;
    TTextEncodingKind Kind;
    std::string Bytes;
};

// Lone surrogates are where the kinds differ. UTF-16 writes them as they are, and UTF-8 replaces
// them with U+FFFD, bytes EF BF BD. For tekAnsi a unit from DC80 to DCFF becomes the single byte
// it stands for, so DC80 gives 80, while D800 is written in the three-byte form ED A0 80.
TEST_F(TextFileTest, EncodesByKind) {
    const std::vector<TEncodeCase> cases = {
        {"empty UTF-16", u""s, tekUtf16, "\xFF\xFE"s},
        {"empty UTF-8", u""s, tekUtf8, "\xEF\xBB\xBF"s},
        {"empty ANSI", u""s, tekAnsi, ""s},
        {"UTF-16 low byte first", u"A\0\u00E9\u20AC"s, tekUtf16, "\xFF\xFE" "A\0\0\0\xE9\0\xAC\x20"s},
        {"UTF-16 lone surrogate kept", u"\xD800\xDC80"s, tekUtf16, "\xFF\xFE\x00\xD8\x80\xDC"s},
        {"UTF-8 pair", u"\xD83D\xDE00"s, tekUtf8, "\xEF\xBB\xBF\xF0\x9F\x98\x80"s},
        {"UTF-8 NUL", u"a\0b"s, tekUtf8, "\xEF\xBB\xBF" "a\0b"s},
        {"UTF-8 lone high surrogate", u"a\xD800" "b"s, tekUtf8, "\xEF\xBB\xBF" "a\xEF\xBF\xBD" "b"s},
        {"UTF-8 lone byte surrogate", u"\xDC80"s, tekUtf8, "\xEF\xBB\xBF\xEF\xBF\xBD"s},
        {"ANSI lossless byte", u"\xDC80\xDCFF"s, tekAnsi, "\x80\xFF"s},
        {"ANSI other lone surrogate", u"\xD800"s, tekAnsi, "\xED\xA0\x80"s},
        {"ANSI characters", u"\u00E9\0"s, tekAnsi, "\xC3\xA9\0"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both sides are compared in escaped form, so a failure prints readable bytes instead of
        // control characters and NULs.
        EXPECT_EQ(Escaped(EncodeText(c.Text, c.Kind)), Escaped(c.Bytes));
    }
}

// ---------------------------------------------------------------------------
// Round trips

TEST_F(TextFileTest, LoadThenSaveGivesTheSameBytes) {
    std::string allBytes = "x";
    for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
    // The marked files listed here are well formed: UTF-16 with an even length, UTF-8 without
    // broken sequences. Others lose information on loading, which the checked loads further down
    // cover. The files without a mark may hold anything, since their invalid bytes are kept as
    // units.
    const std::vector<std::pair<std::string, TTextEncodingKind>> files = {
        {"\xFF\xFE"s, tekUtf16},
        {"\xFF\xFE" "A\0\0\0\x00\xD8\x80\xDC\x3D\xD8\x00\xDE\xFF\xFF"s, tekUtf16},
        {"\xEF\xBB\xBF"s, tekUtf8},
        {"\xEF\xBB\xBF" "line\r\nz\0\xC3\xA9\xF4\x8F\xBF\xBF\xEF\xBB\xBF"s, tekUtf8},
        {""s, tekAnsi},
        {allBytes, tekAnsi},
        {"\xEF\xBB"s, tekAnsi},
        {"\xEF\xBB" "A"s, tekAnsi},
        {"\xFE\xFF\0a"s, tekAnsi},
        {"\xED\xA0\x80\xED\xB0\x80\xC0\x80\xF4\x90\x80\x80\xF8\x88\x80\x80\x80"s, tekAnsi},
        {"\xC3\xA9 \xE2\x82 \xF0\x9F\x98"s, tekAnsi},
    };
    for (const auto& [bytes, expectedKind] : files) {
        SCOPED_TRACE(Escaped(bytes));
        Dir.Write("r.txt", bytes);
        TTextEncodingKind kind = kUnwritten;
        std::u16string text = LoadTextFile(Dir.Path16("r.txt"), kind);
        ASSERT_EQ(kind, expectedKind);
        ASSERT_NO_THROW(SaveTextFile(Dir.Path16("r.txt"), text, kind));
        EXPECT_EQ(Escaped(ReadBytes(Dir / "r.txt")), Escaped(bytes));
        // The listing after the save shows that the file was replaced under its own name and that
        // no temporary file stayed beside it.
        EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"r.txt"});
    }
}

TEST_F(TextFileTest, ArbitraryBytesWithoutMarkRoundTrip) {
    // The seed is fixed, so the round number printed on a failure leads to the same bytes on the
    // next run.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        // The remainder lies between 0 and 4999, so the length is 1 to 5000. It must not be zero,
        // because the first byte is overwritten below.
        std::string bytes(1 + rng() % 5000, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        bytes[0] = 'x';  // no mark
        Dir.Write("r.bin", bytes);
        TTextEncodingKind kind = kUnwritten;
        std::u16string text = LoadTextFile(Dir.Path16("r.bin"), kind);
        ASSERT_EQ(kind, tekAnsi);
        SaveTextFile(Dir.Path16("r.bin"), text, kind);
        ASSERT_EQ(ReadBytes(Dir / "r.bin"), bytes) << "round " << round;
    }
}

TEST_F(TextFileTest, FileNameWithInvalidUtf8RoundTrips) {
    // The bytes FF and 80 are not valid UTF-8 in a file name. They have to survive the way to
    // UTF-16 and back exactly, or the save would create a second file under another name, which
    // the listing at the end would reveal.
    const std::string name = "n\xFF" "ame\x80.txt";
    Dir.Write(name, "old \x80 text");
    const std::u16string path = Dir.Path16(name);
    TTextEncodingKind kind = kUnwritten;
    std::u16string text = LoadTextFile(path, kind);
    ASSERT_EQ(kind, tekAnsi);
    EXPECT_EQ(text, u"old \xDC80 text");
    SaveTextFile(path, text + u"!", kind);
    EXPECT_EQ(ReadBytes(Dir / name), "old \x80 text!");
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{name});
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(TextFileTest, SavingEmptyTextWritesOnlyTheMark) {
    const std::vector<std::pair<TTextEncodingKind, std::string>> cases = {
        {tekUtf16, "\xFF\xFE"s}, {tekUtf8, "\xEF\xBB\xBF"s}, {tekAnsi, ""s}};
    for (const auto& [kind, bytes] : cases) {
        SCOPED_TRACE(static_cast<int>(kind));
        Dir.Write("old.txt", "some old content");
        SaveTextFile(Dir.Path16("old.txt"), u"", kind);
        EXPECT_EQ(Escaped(ReadBytes(Dir / "old.txt")), Escaped(bytes));
        // Removed in each round so that the save really creates the file. From the second round on
        // it would otherwise overwrite the one left by the previous kind.
        std::filesystem::remove(Dir / "new.txt");
        SaveTextFile(Dir.Path16("new.txt"), u"", kind);
        EXPECT_EQ(Escaped(ReadBytes(Dir / "new.txt")), Escaped(bytes));
        EXPECT_EQ(List(Dir.Path()), (std::vector<std::string>{"new.txt", "old.txt"}));
    }
}

TEST_F(TextFileTest, SaveWritesTheEncodedText) {
    // The text holds a character outside ASCII, a NUL and a surrogate pair, so an encoder that
    // stops at the NUL or splits the pair writes different bytes.
    const std::u16string text = u"a\u00E9\0\xD83D\xDE00"s;
    for (auto kind : {tekUtf16, tekUtf8, tekAnsi}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Dir.Write("f.txt", "a much longer old content than the new one, so truncation shows");
        SaveTextFile(Dir.Path16("f.txt"), text, kind);
        // EncodeText can serve as the reference because its own output is compared with literal
        // bytes in EncodesByKind.
        EXPECT_EQ(Escaped(ReadBytes(Dir / "f.txt")), Escaped(EncodeText(text, kind)));
    }
}

TEST_F(TextFileTest, SaveKeepsPermissionBits) {
    // The list includes 0200, where the owner may write but not read. For a user other than root,
    // the save must therefore succeed without being able to read the old content.
    for (mode_t mode : {0640, 0604, 0777, 0200, 0620}) {
        SCOPED_TRACE(mode);
        Dir.Write("p.txt", "old");
        ASSERT_EQ(::chmod((Dir / "p.txt").c_str(), mode), 0);
        SaveTextFile(Dir.Path16("p.txt"), u"new", tekAnsi);
        ::chmod((Dir / "p.txt").c_str(), 0600);
        // Read under the temporary mode 0600, since with 0200 the owner has no read permission.
        EXPECT_EQ(ReadBytes(Dir / "p.txt"), "new");
        ::chmod((Dir / "p.txt").c_str(), mode);
        EXPECT_EQ(ModeOf(Dir / "p.txt") & 07777, mode);
        EXPECT_TRUE(S_ISREG(ModeOf(Dir / "p.txt")));
    }
}

TEST_F(TextFileTest, SaveKeepsOwnerAndGroupWhenRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    Dir.Write("o.txt", "old");
    ASSERT_EQ(::chown((Dir / "o.txt").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod((Dir / "o.txt").c_str(), 0664), 0);
    SaveTextFile(Dir.Path16("o.txt"), u"new", tekAnsi);
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "o.txt").c_str(), &st), 0);
    // A file newly created by root belongs to root. If the save puts a new file in place of the
    // old one, these checks hold only when it hands the owner and group over.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadBytes(Dir / "o.txt"), "new");
}

TEST_F(TextFileTest, NewFileGetsModeFromUmask) {
    for (mode_t mask : {022, 027, 077, 0}) {
        SCOPED_TRACE(mask);
        // The umask belongs to the whole process, so it is put back before the first assertion can
        // leave the test. SaveError helps with that: a save that raises becomes text instead of
        // jumping over the restore.
        mode_t old = ::umask(mask);
        std::filesystem::remove(Dir / "n.txt");
        std::u16string err = SaveError(Dir.Path16("n.txt"), u"new", tekUtf8);
        ::umask(old);
        ASSERT_EQ(err, u"<no error>");
        // A new file starts from 0666 minus the masked bits: 022 gives 0644, 027 gives 0640, 077
        // gives 0600, and 0 leaves 0666.
        EXPECT_EQ(ModeOf(Dir / "n.txt") & 07777, 0666 & ~mask);
        EXPECT_EQ(ReadBytes(Dir / "n.txt"), "\xEF\xBB\xBFnew");
    }
}

TEST_F(TextFileTest, SaveWritesThroughSymbolicLinks) {
    Dir.Write("real/target.txt", "old");
    ASSERT_EQ(::chmod((Dir / "real/target.txt").c_str(), 0640), 0);
    // A relative link is resolved from the folder that holds the link, not from the current one,
    // hence the "..". The second link points at the first, so saving through it has to follow a
    // chain of two.
    Dir.Symlink("../real/target.txt", "links/l.txt");
    Dir.Symlink("l.txt", "links/l2.txt");

    SaveTextFile(Dir.Path16("links/l.txt"), u"first", tekAnsi);
    EXPECT_EQ(ReadBytes(Dir / "real/target.txt"), "first");
    SaveTextFile(Dir.Path16("links/l2.txt"), u"second", tekAnsi);
    EXPECT_EQ(ReadBytes(Dir / "real/target.txt"), "second");

    // Renaming a new file onto the path the caller gave would replace the link with a regular
    // file. The save has to work on the final target for these checks to pass.
    EXPECT_TRUE(S_ISLNK(ModeOf(Dir / "links/l.txt")));
    EXPECT_TRUE(S_ISLNK(ModeOf(Dir / "links/l2.txt")));
    EXPECT_EQ(std::filesystem::read_symlink(Dir / "links/l.txt").string(), "../real/target.txt");
    EXPECT_EQ(std::filesystem::read_symlink(Dir / "links/l2.txt").string(), "l.txt");
    EXPECT_EQ(ModeOf(Dir / "real/target.txt") & 07777, 0640u);
    // Both folders are listed, because a temporary file could be left beside the target as well as
    // beside the link.
    EXPECT_EQ(List(Dir / "real"), std::vector<std::string>{"target.txt"});
    EXPECT_EQ(List(Dir / "links"), (std::vector<std::string>{"l.txt", "l2.txt"}));
}

TEST_F(TextFileTest, DanglingLinkIsRefusedAndStaysDangling) {
    Dir.Symlink("nowhere.txt", "dangling");
    // The save does not create the file that the link points to, although a plain open for writing
    // would. The error names the link, and the listing below shows that nowhere.txt did not come
    // into being.
    EXPECT_EQ(SaveError(Dir.Path16("dangling"), u"x", tekAnsi),
              CannotCreate(Dir.Path16("dangling"), "No such file or directory"));
    EXPECT_TRUE(S_ISLNK(ModeOf(Dir / "dangling")));
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"dangling"});
}

TEST_F(TextFileTest, ReadOnlyFileIsRefusedEvenForRoot) {
    Dir.Write("ro.txt", "old content");
    // The kernel lets root write to a file without write bits. To give the same refusal to root,
    // the save has to look at the mode itself instead of relying on a failed open.
    ASSERT_EQ(::chmod((Dir / "ro.txt").c_str(), 0444), 0);
    Dir.Symlink("ro.txt", "link-to-ro");
    EXPECT_EQ(SaveError(Dir.Path16("ro.txt"), u"new", tekAnsi), CannotCreate(Dir.Path16("ro.txt"), "Permission denied"));
    // The message names the path the caller gave, not the link's target.
    EXPECT_EQ(SaveError(Dir.Path16("link-to-ro"), u"new", tekUtf8),
              CannotCreate(Dir.Path16("link-to-ro"), "Permission denied"));
    EXPECT_EQ(ReadBytes(Dir / "ro.txt"), "old content");
    EXPECT_EQ(ModeOf(Dir / "ro.txt") & 07777, 0444u);
    EXPECT_EQ(List(Dir.Path()), (std::vector<std::string>{"link-to-ro", "ro.txt"}));
}

TEST_F(TextFileTest, DirectoryTargetIsRefused) {
    Dir.MakeDir("sub/inner");
    // The folder is not empty, and the check on its inner folder afterwards shows that the save
    // did not clear anything out of its way.
    EXPECT_EQ(SaveError(Dir.Path16("sub"), u"x", tekAnsi), CannotCreate(Dir.Path16("sub"), "Is a directory"));
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "sub/inner"));
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"sub"});
}

TEST_F(TextFileTest, FifoTargetIsRefusedWithoutBlocking) {
    ASSERT_EQ(::mkfifo((Dir / "fifo").c_str(), 0666), 0);
    // Opening a FIFO for writing blocks while nobody reads from it. The child's alarm turns such a
    // block into a failing exit code.
    int code = InChild(
        [&] { return ExpectSaveError(Dir.Path16("fifo"), u"x", tekAnsi, CannotCreate(Dir.Path16("fifo"), "Operation not supported")); });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(S_ISFIFO(ModeOf(Dir / "fifo")));
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"fifo"});
}

TEST_F(TextFileTest, MissingFolderRaisesWithTheAbsolutePath) {
    EXPECT_EQ(SaveError(Dir.Path16("no-folder/x.txt"), u"x", tekAnsi),
              CannotCreate(Dir.Path16("no-folder/x.txt"), "No such file or directory"));
    Dir.Write("plain", "file");
    // Here the parent exists but is a regular file. The reason changes from "No such file or
    // directory" to "Not a directory", so the message carries the actual cause and not one fixed
    // text.
    EXPECT_EQ(SaveError(Dir.Path16("plain/x.txt"), u"x", tekAnsi),
              CannotCreate(Dir.Path16("plain/x.txt"), "Not a directory"));
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"plain"});
}

TEST_F(TextFileTest, RelativePathIsMadeAbsoluteButNotNormalised) {
    std::string oldCwd = std::filesystem::current_path().string();
    // The current folder is shared by the whole process. Both saves go through SaveError, so an
    // exception cannot skip the way back, and the assertions on the results wait until the old
    // folder is restored.
    ASSERT_EQ(::chdir(Dir.Path().c_str()), 0);
    std::u16string missing = SaveError(u"no-folder/../x.txt", u"x", tekAnsi);
    std::u16string created = SaveError(u"rel.txt", u"rel", tekAnsi);
    ASSERT_EQ(::chdir(oldCwd.c_str()), 0);

    // Normalising would reduce "no-folder/../x.txt" to "x.txt", and the save would succeed. Left
    // as given, the path has to pass through a folder that does not exist, and the message shows
    // it in that form.
    EXPECT_EQ(missing, CannotCreate(Dir.Path16() + u"/no-folder/../x.txt", "No such file or directory"));
    EXPECT_EQ(created, u"<no error>");
    EXPECT_EQ(ReadBytes(Dir / "rel.txt"), "rel");
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"rel.txt"});
}

TEST_F(TextFileTest, NulInThePathIsRefused) {
    Dir.Write("a.txt", "old");
    std::u16string path = Dir.Path16("a.txt") + u'\0' + u"b";
    // The expected message contains the path past its NUL. If the path were cut there, the save
    // would overwrite the existing a.txt instead of being refused.
    EXPECT_EQ(SaveError(path, u"new", tekAnsi), CannotCreate(path, "Invalid argument"));
    EXPECT_EQ(ReadBytes(Dir / "a.txt"), "old");
    EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"a.txt"});
}

TEST_F(TextFileTest, FileTheUserMayNotWriteIsRefused) {
    // The folder lets anyone create and rename files, so only the check of the
    // file itself stops the save. As root, a child drops to nobody; otherwise
    // the owner lacks the write bit that the group has.
    const bool root = ::geteuid() == 0;
    Dir.MakeDir("d");
    Dir.Write("d/f.txt", "old");
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((Dir / "d").c_str(), 0777), 0);
    // With 0644 the file belongs to root, and nobody gets only the read bit for others. With 0420
    // the owner has just the read bit, and the write bit of the group does not help, because the
    // kernel checks an owner against the owner bits alone. In both cases some write bit is set, so
    // the file is not simply read-only.
    ASSERT_EQ(::chmod((Dir / "d/f.txt").c_str(), root ? 0644 : 0420), 0);
    int code = InChild(
        [&] {
            if (root && ::geteuid() == 0) return 10;
            return ExpectSaveError(Dir.Path16("d/f.txt"), u"new", tekAnsi,
                                   CannotCreate(Dir.Path16("d/f.txt"), "Permission denied"));
        },
        true);
    EXPECT_EQ(code, 0);
    ::chmod((Dir / "d/f.txt").c_str(), 0644);
    EXPECT_EQ(ReadBytes(Dir / "d/f.txt"), "old");
    EXPECT_EQ(List(Dir / "d"), std::vector<std::string>{"f.txt"});
}

TEST_F(TextFileTest, FolderThatCannotTakeTheTemporaryFileIsRefused) {
    const bool root = ::geteuid() == 0;
    Dir.MakeDir("d");
    Dir.Write("d/f.txt", "old");
    ASSERT_EQ(::chmod(Dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((Dir / "d/f.txt").c_str(), 0666), 0);
    // The file itself is writable by anyone, but no name can be created in the folder. The save is
    // expected to refuse in this state and not to fall back to overwriting the file in place.
    ASSERT_EQ(::chmod((Dir / "d").c_str(), 0555), 0);
    int code = InChild(
        [&] {
            // A child that is still root would not be stopped by the folder's mode, so it reports
            // 10 instead of giving a result that means nothing.
            if (root && ::geteuid() == 0) return 10;
            return ExpectSaveError(Dir.Path16("d/f.txt"), u"new", tekAnsi,
                                   CannotCreate(Dir.Path16("d/f.txt"), "Permission denied"));
        },
        true);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(Dir / "d/f.txt"), "old");
    EXPECT_EQ(List(Dir / "d"), std::vector<std::string>{"f.txt"});
}

TEST_F(TextFileTest, WriteFailingPartWayKeepsTheOldContent) {
    const std::string old = "old content that must survive\n";
    Dir.Write("big.txt", old);
    ASSERT_EQ(::chmod((Dir / "big.txt").c_str(), 0640), 0);
    // Long enough to pass the limit in all three kinds: 65,536 bytes as ANSI, 65,539 as UTF-8 with
    // its mark, and 131,074 as UTF-16 with its mark.
    const std::u16string text(64 * 1024, u'x');
    for (auto kind : {tekAnsi, tekUtf8, tekUtf16}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // A resource limit and a signal setting last as long as the process. Set in a child, they
        // cannot disturb later tests.
        int code = InChild([&] {
            // The limit makes the first write short and the next one fail.
            ::signal(SIGXFSZ, SIG_IGN);
            // At most 1024 bytes fit in a file. A longer write stores that many and returns short,
            // and the next one fails with EFBIG, "File too large". The signal has to be ignored
            // first, because its default action would kill the child before the error is returned.
            struct rlimit lim {1024, 1024};
            if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 20;
            return ExpectSaveError(Dir.Path16("big.txt"), text, kind, CannotCreate(Dir.Path16("big.txt"), "File too large"));
        });
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadBytes(Dir / "big.txt"), old);
        EXPECT_EQ(ModeOf(Dir / "big.txt") & 07777, 0640u);
        // The listing shows that the partly written temporary file was removed on the failure path
        // too.
        EXPECT_EQ(List(Dir.Path()), std::vector<std::string>{"big.txt"});
    }
}

TEST_F(TextFileTest, WriteFailingPartWayOnANewFileLeavesNothing) {
    const std::u16string text(64 * 1024, u'x');
    int code = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {1024, 1024};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 20;
        return ExpectSaveError(Dir.Path16("new.txt"), text, tekAnsi, CannotCreate(Dir.Path16("new.txt"), "File too large"));
    });
    EXPECT_EQ(code, 0);
    // With no earlier file to fall back on, a failed save must leave the folder empty: neither a
    // cut-off new.txt nor a temporary file.
    EXPECT_TRUE(List(Dir.Path()).empty());
}

TEST_F(TextFileTest, WriteFailingPartWayInPlaceRestoresTheOriginal) {
    // A second hard link makes the save write in place: the file is
    // overwritten, fails past the size limit, and gets its old bytes back.
    const std::string old(2000, 'o');
    Dir.Write("f.txt", old);
    ASSERT_EQ(::link((Dir / "f.txt").c_str(), (Dir / "other-name").c_str()), 0);
    struct stat before {};
    ASSERT_EQ(::stat((Dir / "f.txt").c_str(), &before), 0);
    const std::u16string text(64 * 1024, u'x');
    int code = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 20;
        return ExpectSaveError(Dir.Path16("f.txt"), text, tekAnsi, CannotCreate(Dir.Path16("f.txt"), "File too large"));
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(Dir / "f.txt"), old);
    struct stat after {};
    ASSERT_EQ(::stat((Dir / "f.txt").c_str(), &after), 0);
    // The same inode and still two links mean that the old bytes were written back into the same
    // file. Restoring by renaming a copy into place would have separated the two names.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(List(Dir.Path()), (std::vector<std::string>{"f.txt", "other-name"}));
}

TEST_F(TextFileTest, SaveKeepsLinksAttributesAndAcl) {
    // One file with a second hard link: written in place, the same inode. One
    // with a user attribute and an ACL: both come along (in place or not).
    Dir.Write("linked.txt", "old");
    ASSERT_EQ(::link((Dir / "linked.txt").c_str(), (Dir / "second").c_str()), 0);
    Dir.Write("attrs.txt", "old");
    const std::string path = Dir / "attrs.txt";
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // The length 4 counts "kept" without its terminating NUL, so the value read back later
    // compares equal to the plain text.
    if (::setxattr(path.c_str(), "user.note", "kept", 4, 0) != 0)
        GTEST_SKIP() << "no user attributes here: " << std::strerror(errno);
    // The access ACL user::rw-, user:65534:r--, group::r--, mask::r--,
    // other::---, as the xattr form of the kernel: version 2, then
    // (tag, perm, id) entries.
    auto entry = [](uint16_t tag, uint16_t perm, uint32_t id) {
        // One entry takes eight bytes: the tag at offset 0, the permissions at 2 and the id at 4.
        // The fields are copied byte by byte because a string's data need not be aligned for them.
        std::string e(8, '\0');
        std::memcpy(e.data(), &tag, 2);
        std::memcpy(e.data() + 2, &perm, 2);
        std::memcpy(e.data() + 4, &id, 4);
        return e;
    };
    // The kernel accepts the entries only in this order: owner, named user, owning group, mask,
    // others. An entry without a user or group of its own carries the id ~0u. Four bytes of
    // version and five entries make 44 bytes. The permissions agree with mode 0640, since with an
    // ACL the group bits of the mode show the mask.
    const std::string acl = std::string("\x02\0\0\0", 4) + entry(0x01, 6, ~0u) + entry(0x02, 4, kNobody) +
                            entry(0x04, 4, ~0u) + entry(0x10, 4, ~0u) + entry(0x20, 0, ~0u);
    if (::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    // Taken after the attributes and the ACL are set, since setting an ACL can change the mode,
    // and before the saves, so that the comparison shows only what saving did.
    struct stat before {}, linkedBefore {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(::stat((Dir / "linked.txt").c_str(), &linkedBefore), 0);

    SaveTextFile(Dir.Path16("linked.txt"), u"new", tekAnsi);
    SaveTextFile(Dir.Path16("attrs.txt"), u"new", tekAnsi);

    // Read through the second name. It sees the new text only if the save wrote into the shared
    // inode, which the comparison of inode numbers below confirms.
    EXPECT_EQ(ReadBytes(Dir / "second"), "new");
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "linked.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, linkedBefore.st_ino);
    EXPECT_EQ(ReadBytes(path), "new");
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode, before.st_mode);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_EQ(st.st_gid, before.st_gid);
    char value[256];
    ssize_t n = ::getxattr(path.c_str(), "user.note", value, sizeof value);
    // getxattr gives -1 when the attribute is gone. Using that as a length would be wrong, so a
    // missing attribute is compared as an empty string and fails cleanly.
    EXPECT_EQ(n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string(), "kept");
    n = ::getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_EQ(Escaped(n > 0 ? std::string(value, static_cast<size_t>(n)) : std::string()), Escaped(acl));
    EXPECT_EQ(List(Dir.Path()), (std::vector<std::string>{"attrs.txt", "linked.txt", "second"}));
}

// What another program does between the read and the commit.
struct TMeanwhileCase {
    const char* Name;
    bool SecondLink;  // written in place rather than by rename
    // Called with the path after the read and before the commit. Empty when nothing is to happen,
    // so it is tested before the call.
    std::function<void(const std::string& path)> Meanwhile;
    TCommitResult Result;
    std::string After;  // the file afterwards; "-" for none
};

TEST_F(TextFileTest, CommitLeavesAFileThatChangedOrWentSinceItWasRead) {
    const std::vector<TMeanwhileCase> cases = {
        {"unchanged", false, nullptr, crWritten, "new"},
        {"unchanged, in place", true, nullptr, crWritten, "new"},
        {"appended", false, [](const std::string& p) { test::TempDir::Append(p, "more\n"); }, crChanged, "old\nmore\n"},
        {"appended, in place", true, [](const std::string& p) { test::TempDir::Append(p, "more\n"); }, crChanged,
         "old\nmore\n"},
        {"deleted", false, [](const std::string& p) { ::unlink(p.c_str()); }, crGone, "-"},
        {"replaced by another file", false,
         [](const std::string& p) {
             // The other file is prepared under its own name and then renamed over the first. The
             // path stays the same but leads to a different inode, which is how many programs
             // replace a file.
             const std::string other = p + ".other";
             test::TempDir::Append(other, "other\n");
             ::rename(other.c_str(), p.c_str());
         },
         crChanged, "other\n"},
    };
    for (const TMeanwhileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh folder per case, because the cases leave different names and links behind and
        // the listing at the end is compared exactly.
        TempDir dir;
        dir.Write("log.txt", "old\n");
        if (c.SecondLink) {
            ASSERT_EQ(::link((dir / "log.txt").c_str(), (dir / "second").c_str()), 0);
        }
        TReachedFile reached;
        bool exists = false;
        // ReachPath returns an error text that is empty on success. The reached file it fills is
        // then used for the read and for the commit, so both start from the same place.
        ASSERT_EQ(U8(ReachPath(dir.Path16("log.txt"), reached, exists)), "");
        ASSERT_TRUE(exists);
        const TTextFileContent read = LoadTextFileContent(reached);
        ASSERT_TRUE(read.Opened && read.Complete);
        if (c.Meanwhile) c.Meanwhile(dir / "log.txt");
        // The commit receives the identity taken at the read and writes only if the file still
        // matches it. In the "appended" case the file has grown from 4 to 9 bytes, so the result
        // is crChanged and the added line stays.
        EXPECT_EQ(CommitFileBytes(reached, dir.Path16("log.txt"), "new", read.Identity), c.Result);
        if (c.After == "-") {
            // A deleted file must stay deleted. ModeOf gives 0 for a path that does not exist.
            EXPECT_EQ(ModeOf(dir / "log.txt"), 0u) << "created again";
        } else {
            EXPECT_EQ(ReadBytes(dir / "log.txt"), c.After);
        }
        std::vector<std::string> expected;
        // Added in sorted order, as List returns the names. A side file left by the commit would
        // be an extra name and break the comparison.
        if (c.After != "-") expected.push_back("log.txt");
        if (c.SecondLink) expected.push_back("second");
        EXPECT_EQ(List(dir.Path()), expected);
    }
}

// Every name below folder, hidden ones included, with each regular file's
// bytes, one a line, sorted; links are shown, not followed.
std::string TreeOf(const std::string& folder) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        // Cuts off the folder's own path and keeps the slash after it, so "/sub/log.txt" is the
        // same in any temporary folder.
        const std::string rel = e.path().string().substr(folder.size());
        // Links have to be tested first, because is_regular_file follows them: a link to a file
        // would otherwise be listed with the content of its target.
        if (e.is_symlink()) lines.push_back(rel + " -> link");
        else if (e.is_regular_file()) lines.push_back(rel + " = " + Escaped(ReadBytes(e.path().string())));
        else lines.push_back(rel + "/");
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

// Flushes as the direct flush does, and runs swap on the first file it is
// asked to flush: the temporary file or the copy, between two steps of a save.
class TSwapOnFlush final : public IFileFlush {
public:
    std::function<void()> Swap;
    int FlushFile(int fd) override {
        // The exchange empties Swap before the function runs, so the swap happens at the first
        // flush only, however many flushes the commit asks for.
        if (Swap) std::exchange(Swap, nullptr)();
        return DirectFlush().FlushFile(fd);
    }
    int FlushFolder(int dirFd) override { return DirectFlush().FlushFolder(dirFd); }
};

// The folder that holds the file is renamed and a link to a folder outside,
// with a file of the same name, takes its place: right after the side file
// was written and flushed, right before the exchange or the overwrite, or
// right before the side file is removed. Every step stays in the folder that
// was opened: the file read gets the new content (in its folder's new
// place), nothing outside changes, and no side file stays anywhere.
TEST_F(TextFileTest, AFolderSwappedForALinkDuringASaveSendsNoStepElsewhere) {
    struct TCase {
        const char* Name;
        bool InPlace;  // a second hard link: written in place behind a copy
        int Moment;    // -1: at the side file's flush; else the TSaveStep
    };
    const std::vector<TCase> cases = {
        {"rename, after the temporary file", false, -1}, {"rename, before the exchange", false, ssCommit},
        {"rename, before the removal", false, ssCleanup}, {"in place, after the copy", true, -1},
        {"in place, before the overwrite", true, ssCommit}, {"in place, before the removal", true, ssCleanup},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir tree, outside;
        tree.Write("sub/log.txt", "old\n");
        if (c.InPlace) {
            ASSERT_EQ(::link((tree / "sub/log.txt").c_str(), (tree / "sub/second").c_str()), 0);
        }
        // A file of the same name outside, with its own content. If a step looked up the path
        // again it would go through the new link and reach this one.
        outside.Write("sub/log.txt", "outside\n");
        const std::string outsideBefore = TreeOf(outside.Path());

        TReachedFile reached;
        bool exists = false;
        ASSERT_EQ(U8(ReachPath(tree.Path16("sub/log.txt"), reached, exists)), "");
        const TTextFileContent read = LoadTextFileContent(reached);
        ASSERT_TRUE(read.Opened);
        // Moves the folder away and puts the link in its place. Both steps are needed: the commit
        // has to work on with the folder it holds open while the old path leads elsewhere.
        auto swap = [&] {
            ASSERT_EQ(::rename((tree / "sub").c_str(), (tree / "moved").c_str()), 0);
            ASSERT_EQ(::symlink((outside / "sub").c_str(), (tree / "sub").c_str()), 0);
        };
        TSwapOnFlush flush;
        // There are two ways to get in between the steps. A moment of -1 uses the flush of the
        // side file, and the others use the step callback, which gets the step that is about to
        // run.
        if (c.Moment < 0) flush.Swap = swap;
        const std::function<void(TSaveStep)> step = [&](TSaveStep s) {
            if (s == c.Moment) swap();
        };
        EXPECT_EQ(CommitFileBytes(reached, tree.Path16("sub/log.txt"), "new\n", read.Identity, flush, nullptr, step),
                  crWritten);
        EXPECT_EQ(TreeOf(outside.Path()), outsideBefore);
        // For a file with two links both names show the new text, as they share one inode. The
        // full listing also proves that no side file remained in the moved folder. A newline
        // appears as \x0a because TreeOf escapes the bytes.
        EXPECT_EQ(TreeOf(tree.Path()), c.InPlace ? "/moved/\n/moved/log.txt = new\\x0a\n/moved/second = new\\x0a\n/sub -> link\n"
                                                 : "/moved/\n/moved/log.txt = new\\x0a\n/sub -> link\n");
    }
}

// Leaves every flush to its caller, and counts the flushes still asked of it.
class TLeavingFlush final : public IFileFlush {
public:
    int Files = 0;
    int Folders = 0;
    // Still flushes when asked, but the count lets the test prove that no file flush was requested
    // between preparing and checking.
    int FlushFile(int fd) override {
        ++Files;
        return DirectFlush().FlushFile(fd);
    }
    int FlushFolder(int dirFd) override {
        ++Folders;
        return DirectFlush().FlushFolder(dirFd);
    }
    bool LeavesFlushToCaller(int) override { return true; }
};

// A commit in two halves waits between them (for a flush shared with many
// other files), and whatever happens to the file or its folder meanwhile is
// looked at again right before the new content takes its place: a file put
// in its place, a link, a removal, a second hard link, the folder swapped for
// a link. The flushes that the flush object leaves are not made, and no side
// file stays anywhere.
TEST_F(TextFileTest, ACommitInTwoHalvesLooksAtTheFileAgainBeforeItTakesItsPlace) {
    struct TCase {
        const char* Name;
        // Run between PrepareCommit and CompleteCommit, with the tree that holds the file and the
        // folder outside that must not change.
        std::function<void(const TempDir& tree, const TempDir& outside)> Between;
        TCommitResult Result;
        std::string Tree;
    };
    const std::vector<TCase> cases = {
        {"nothing", [](const TempDir&, const TempDir&) {}, crWritten, "/sub/\n/sub/log.txt = new\\x0a\n"},
        {"another file put in its place",
         [](const TempDir& tree, const TempDir&) {
             // Written in the root of the tree first and then renamed, so that log.txt becomes a
             // different inode in one step.
             tree.Write("other", "other\n");
             ASSERT_EQ(::rename((tree / "other").c_str(), (tree / "sub/log.txt").c_str()), 0);
         },
         crChanged, "/sub/\n/sub/log.txt = other\\x0a\n"},
        {"a link put in its place",
         [](const TempDir& tree, const TempDir& outside) {
             ASSERT_EQ(::unlink((tree / "sub/log.txt").c_str()), 0);
             ASSERT_EQ(::symlink((outside / "sub/log.txt").c_str(), (tree / "sub/log.txt").c_str()), 0);
         },
         crChanged, "/sub/\n/sub/log.txt -> link\n"},
        {"removed",
         [](const TempDir& tree, const TempDir&) { ASSERT_EQ(::unlink((tree / "sub/log.txt").c_str()), 0); },
         crGone, "/sub/\n"},
        {"a second hard link made",
         [](const TempDir& tree, const TempDir&) {
             // The file is still the one that was read, so the commit goes ahead. Replacing it by
             // rename would now leave the second name with the old text. The expected tree has the
             // new text under both names, which means the content was written in place.
             ASSERT_EQ(::link((tree / "sub/log.txt").c_str(), (tree / "sub/second").c_str()), 0);
         },
         crWritten, "/sub/\n/sub/log.txt = new\\x0a\n/sub/second = new\\x0a\n"},
        {"another file put at the temporary name",
         [](const TempDir& tree, const TempDir&) {
             // The side file's name has a random part, so it is found by its fixed beginning. The
             // planted file must not be taken for the new content: log.txt keeps its old text, and
             // the planted file is left where it is.
             for (const auto& e : std::filesystem::directory_iterator(tree / "sub")) {
                 const std::string name = e.path().filename().string();
                 if (name.rfind(".log.txt.trawlix-", 0) != 0) continue;
                 tree.Write("planted", "planted\n");
                 ASSERT_EQ(::rename((tree / "planted").c_str(), e.path().c_str()), 0);
             }
         },
         crChanged, "/sub/\n/sub/.log.txt.trawlix-* = planted\\x0a\n/sub/log.txt = old\\x0a\n"},
        {"its folder swapped for a link",
         [](const TempDir& tree, const TempDir& outside) {
             ASSERT_EQ(::rename((tree / "sub").c_str(), (tree / "moved").c_str()), 0);
             ASSERT_EQ(::symlink((outside / "sub").c_str(), (tree / "sub").c_str()), 0);
         },
         crWritten, "/moved/\n/moved/log.txt = new\\x0a\n/sub -> link\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir tree, outside;
        tree.Write("sub/log.txt", "old\n");
        outside.Write("sub/log.txt", "outside\n");
        const std::string outsideBefore = TreeOf(outside.Path());
        TReachedFile reached;
        bool exists = false;
        ASSERT_EQ(U8(ReachPath(tree.Path16("sub/log.txt"), reached, exists)), "");
        const TTextFileContent read = LoadTextFileContent(reached);
        ASSERT_TRUE(read.Opened);

        TLeavingFlush flush;
        TFileIdentity written;
        // The first half writes the new content to a side file and stops before it takes the
        // file's place. The last argument receives an identity, which is compared with the file on
        // disk at the end of the case.
        TPreparedCommit commit =
            PrepareCommit(reached, tree.Path16("sub/log.txt"), "new\n", read.Identity, flush, true, &written);
        reached = TReachedFile();  // the commit keeps its folder itself
        ASSERT_FALSE(commit.Settled());
        EXPECT_TRUE(commit.FlushLeft());
        // No flush was made, which is what FlushLeft reports: making the new content durable is
        // now up to the caller, before it completes the commit.
        EXPECT_EQ(flush.Files, 0);
        c.Between(tree, outside);
        EXPECT_EQ(CompleteCommit(commit, flush, true, &written), c.Result);
        // A folder flush is still owed only where a new file took the name in the folder. Writing
        // in place changes no name, and a refused commit puts nothing in place, so those leave
        // none.
        EXPECT_EQ(commit.FolderFlushLeft(), c.Result == crWritten && std::string(c.Name) != "a second hard link made");
        // The random part of a side file's name is no part of the answer.
        std::string now = TreeOf(tree.Path());
        // The marker ".trawlix-" has nine characters, so the random part starts at at + 9 and runs
        // to the space before the equals sign: ".log.txt.trawlix-ab12 = " becomes
        // ".log.txt.trawlix-* = ".
        for (size_t at = now.find(".trawlix-"); at != std::string::npos; at = now.find(".trawlix-", at + 1))
            now.replace(at + 9, now.find(' ', at) - at - 9, "*");
        EXPECT_EQ(now, c.Tree);
        EXPECT_EQ(TreeOf(outside.Path()), outsideBefore);
        if (c.Result == crWritten) {
            struct stat st;
            // After the folder swap the path under "sub" leads outside through the link, so the
            // file is looked up under "moved" in that case.
            ASSERT_EQ(::lstat((tree / (c.Tree.rfind("/moved/", 0) == 0 ? "moved/log.txt" : "sub/log.txt")).c_str(), &st), 0);
            // The caller gets the identity of the file that is now in place, so it can recognise
            // that file later as its own result.
            EXPECT_EQ(written.Ino, static_cast<uint64_t>(st.st_ino));
        }
    }
}

// A prepared commit that is dropped, or whose flush is not left to the
// caller, leaves nothing behind; the file is as it was until its commit is
// completed.
TEST_F(TextFileTest, APreparedCommitDroppedLeavesTheFileAndNoSideFile) {
    TempDir tree;
    tree.Write("log.txt", "old\n");
    TReachedFile reached;
    bool exists = false;
    ASSERT_EQ(U8(ReachPath(tree.Path16("log.txt"), reached, exists)), "");
    const TTextFileContent read = LoadTextFileContent(reached);
    {
        // The block limits the life of the prepared commit. Its end drops the commit without
        // completing it, and the check after the block sees what that leaves behind.
        TLeavingFlush flush;
        TPreparedCommit commit = PrepareCommit(reached, tree.Path16("log.txt"), "new\n", read.Identity, flush, true);
        EXPECT_NE(TreeOf(tree.Path()).find(".log.txt.trawlix-"), std::string::npos);
        // Moving hands the side file over to the new object. Both objects are destroyed at the end
        // of the block, and the check there expects the side file gone and the original untouched.
        TPreparedCommit moved = std::move(commit);
        EXPECT_EQ(ReadBytes(tree / "log.txt"), "old\n");
    }
    EXPECT_EQ(TreeOf(tree.Path()), "/log.txt = old\\x0a\n");
    // Not left: flushed on the way, as CommitFileBytes flushes.
    TSwapOnFlush direct;
    // The same reached file and identity can be used again, because the dropped commit did not
    // change log.txt.
    TPreparedCommit commit = PrepareCommit(reached, tree.Path16("log.txt"), "new\n", read.Identity, direct, true);
    EXPECT_FALSE(commit.FlushLeft());
    EXPECT_EQ(CompleteCommit(commit, direct, true), crWritten);
    EXPECT_FALSE(commit.FolderFlushLeft());
    EXPECT_EQ(TreeOf(tree.Path()), "/log.txt = new\\x0a\n");
}

// ---------------------------------------------------------------------------
// Checked loading

struct TCheckedCase {
    const char* Name;
    std::string Bytes;
    TTextEncodingKind Kind;
    // The reason why saving would not give the same bytes, or empty when it would.
    std::u16string NotRoundTrip;
};

TEST_F(TextFileTest, CheckedLoadTellsWhetherTheTextRoundTrips) {
    const std::vector<TCheckedCase> cases = {
        {"empty", ""s, tekAnsi, u""},
        {"plain", "plain"s, tekAnsi, u""},
        {"invalid bytes without mark", "\x80\xFF\xEF\xBB"s, tekAnsi, u""},
        {"exactly FF FE", "\xFF\xFE"s, tekUtf16, u""},
        {"UTF-16 even", "\xFF\xFE" "A\0"s, tekUtf16, u""},
        {"UTF-16 lone surrogate", "\xFF\xFE\x00\xD8"s, tekUtf16, u""},
        {"UTF-16 odd", "\xFF\xFE" "A"s, tekUtf16, u"odd length UTF-16 file"},
        {"UTF-16 odd longer", "\xFF\xFE" "A\0B"s, tekUtf16, u"odd length UTF-16 file"},
        {"exactly EF BB BF", "\xEF\xBB\xBF"s, tekUtf8, u""},
        {"UTF-8 valid", "\xEF\xBB\xBF" "ok \xC3\xA9\0"s, tekUtf8, u""},
        {"UTF-8 with a real U+FFFD", "\xEF\xBB\xBF\xEF\xBF\xBD"s, tekUtf8, u""},
        {"UTF-8 broken", "\xEF\xBB\xBF\xC3("s, tekUtf8, u"broken UTF-8 sequences"},
        {"UTF-8 encoded surrogate", "\xEF\xBB\xBF\xED\xA0\x80"s, tekUtf8, u"broken UTF-8 sequences"},
        {"UTF-8 cut off", "\xEF\xBB\xBF" "a\xF0\x9F"s, tekUtf8, u"broken UTF-8 sequences"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + ": " + Escaped(c.Bytes));
        Dir.Write("c.txt", c.Bytes);
        TLoadedTextFile got = LoadTextFileChecked(Dir.Path16("c.txt"));
        TTextEncodingKind kind = kUnwritten;
        std::u16string text = LoadTextFile(Dir.Path16("c.txt"), kind);
        EXPECT_TRUE(got.Opened);
        EXPECT_EQ(got.Kind, c.Kind);
        EXPECT_EQ(got.Kind, kind);
        EXPECT_EQ(got.Text, text);
        EXPECT_EQ(U8(got.NotRoundTrip), U8(c.NotRoundTrip));
        // Checks the reason against an actual encoding: it must be empty exactly when the bytes
        // come back. For FF FE 41 the text is empty and encodes to the two bytes FF FE, so a
        // reason is due. A genuine U+FFFD, EF BF BD, encodes to itself and needs none, so finding
        // that character is not enough to call a file broken.
        EXPECT_EQ(got.NotRoundTrip.empty(), EncodeText(got.Text, got.Kind) == c.Bytes);
    }
}

struct TCheckedCharsetCase {
    const char* Charset;
    std::string Bytes;
    std::u16string Text;
    std::u16string NotRoundTrip;
};

TEST_F(TextFileTest, CheckedLoadInANamedCharset) {
    const std::u16string cannot = u"characters the locale charset cannot write back";
    // In the redundant shift case four bytes, 1B 28 42 61, decode to a single "a", which encodes
    // to the one byte 61. The text is right and the bytes are still not the same.
    const std::vector<TCheckedCharsetCase> cases = {
        {"ISO-8859-1", "caf\xE9"s, u"caf\u00E9"s, u""},
        {"WINDOWS-1252", "\x80\x81"s, u"\u20AC\xDC81"s, u""},
        // Two byte pairs of this charset stand for one character, which is
        // written back as the other pair.
        {"CP932", "\xED\x40"s, u"\u7E8A"s, cannot},
        {"CP932", "\xFA\x5C"s, u"\u7E8A"s, u""},
        // A redundant shift back to ASCII is not written again.
        {"ISO-2022-JP", "\x1B(Ba"s, u"a"s, cannot},
        {"UTF-8", "\xC3\xA9\x80"s, u"\u00E9\xDC80"s, u""},
        // Marked files do not depend on the charset.
        {"ISO-8859-1", "\xEF\xBB\xBF\xC3\xA9"s, u"\u00E9"s, u""},
        {"ISO-8859-1", "\xFF\xFE\xE9\0"s, u"\u00E9"s, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Charset) + ": " + Escaped(c.Bytes));
        Dir.Write("c.txt", c.Bytes);
        // The charset is passed by name, so these cases do not depend on which locales the machine
        // has installed.
        TLoadedTextFile got = LoadTextFileChecked(Dir.Path16("c.txt"), c.Charset);
        EXPECT_TRUE(got.Opened);
        EXPECT_EQ(got.Text, c.Text) << "got " << Units(got.Text);
        EXPECT_EQ(U8(got.NotRoundTrip), U8(c.NotRoundTrip));
    }
}

TEST_F(TextFileTest, CheckedLoadOfMissingFile) {
    TLoadedTextFile got = LoadTextFileChecked(Dir.Path16("missing.txt"));
    // The empty text alone would look like an empty file, for which the checked load reports
    // Opened as true.
    EXPECT_FALSE(got.Opened);
    EXPECT_TRUE(got.Text.empty());
}

// ---------------------------------------------------------------------------
// Charsets

struct TDecodeCase {
    const char* Charset;
    std::string Bytes;
    std::u16string Text;
};

// Works without the fixture: the charset is given by name and the bytes come from memory, so
// neither the locale nor a temporary folder plays a part.
TEST(TextFileCharset, Decodes) {
    const std::vector<TDecodeCase> cases = {
        {"ISO-8859-1", "\xE9t\xE9"s, u"\u00E9t\u00E9"s},
        {"ISO-8859-1", "a\0b"s, u"a\0b"s},
        {"WINDOWS-1252", "\x80\x9F" "a"s, u"\u20AC\u0178" "a"s},
        // Bytes that the charset leaves undefined are kept losslessly.
        {"WINDOWS-1252", "\x81\x8D" "a\x90"s, u"\xDC81\xDC8D" "a\xDC90"s},
        {"KOI8-R", "\xC1\xC2"s, u"\u0430\u0431"s},
        // A two-byte sequence, and one cut off by the end of the file.
        {"SHIFT_JIS", "\x93\xFA" "a\x93"s, u"\u65E5" "a\xDC93"s},
        {"ISO-2022-JP", "\x1B$BF|\x1B(B" "a"s, u"\u65E5" "a"s},
        // UTF-8, plain ASCII and unknown charsets map bytes losslessly.
        {"UTF-8", "\xC3\xA9\xFF"s, u"\u00E9\xDCFF"s},
        {"utf8", "\xC3\xA9\xFF"s, u"\u00E9\xDCFF"s},
        {"ANSI_X3.4-1968", "\xC3\xA9\xFF"s, u"\u00E9\xDCFF"s},
        {"US-ASCII", "\xC3\xA9\xFF"s, u"\u00E9\xDCFF"s},
        {"NO-SUCH-CHARSET-KNOWN", "\xC3\xA9\xFF"s, u"\u00E9\xDCFF"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Charset) + ": " + Escaped(c.Bytes));
        std::u16string got = DecodeCharset(c.Bytes, c.Charset);
        EXPECT_EQ(got, c.Text) << "got " << Units(got) << " expected " << Units(c.Text);
    }
}

struct TEncodeCharsetCase {
    const char* Charset;
    std::u16string Text;
    std::string Bytes;
};

// A character the charset lacks becomes one question mark, also when it takes two units: D83D DE00
// gives a single "?". Units from DC80 to DCFF turn back into their byte, while DC41 lies outside
// that range and is replaced. In ISO-2022-JP the shift back to ASCII has to come before the
// question mark, or it would be read as half of a two-byte character.
TEST(TextFileCharset, Encodes) {
    const std::vector<TEncodeCharsetCase> cases = {
        {"ISO-8859-1", u"\u00E9t\0"s, "\xE9t\0"s},
        {"ISO-8859-1", u"\u20AC"s, "?"s},
        {"ISO-8859-1", u"a\xD83D\xDE00" "b"s, "a?b"s},  // one character, one replacement
        {"ISO-8859-1", u"\xDC80\xDCFF"s, "\x80\xFF"s},
        {"ISO-8859-1", u"a\xD800"s, "a?"s},
        {"ISO-8859-1", u"\xD800" "b"s, "?b"s},
        {"ISO-8859-1", u"\xDC41" "b"s, "?b"s},
        {"WINDOWS-1252", u"\u20AC\u0178"s, "\x80\x9F"s},
        {"WINDOWS-1252", u"\u0100"s, "?"s},
        {"WINDOWS-1252", u"\xDC81"s, "\x81"s},
        // The replacement is written in the charset's state at that point.
        {"ISO-2022-JP", u"\u65E5\u00E9"s, "\x1B$BF|\x1B(B?"s},
        {"UTF-8", u"\u00E9\xDC80\xD800"s, "\xC3\xA9\x80\xED\xA0\x80"s},
        {"ANSI_X3.4-1968", u"\u00E9\xDC80"s, "\xC3\xA9\x80"s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Charset) + ": " + Units(c.Text));
        EXPECT_EQ(Escaped(EncodeCharset(c.Text, c.Charset)), Escaped(c.Bytes));
    }
}

TEST(TextFileCharset, EveryByteRoundTripsInSingleByteCharsets) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    for (const char* cs : {"ISO-8859-1", "WINDOWS-1252", "KOI8-R", "ISO-8859-7", "UTF-8"}) {
        SCOPED_TRACE(cs);
        // The 256 bytes are taken twice, so a conversion that loses its place after an undefined
        // byte or at the end of the first run shows up in the second. Bytes a charset does not
        // define survive as units from DC80 up.
        std::u16string text = DecodeCharset(all + all, cs);
        EXPECT_EQ(Escaped(EncodeCharset(text, cs)), Escaped(all + all));
    }
}

TEST(TextFileCharset, ThreadsConvertAtTheSameTime) {
    // More charsets than a thread keeps descriptors for, taken in a different
    // order by each thread: a descriptor shared between threads, or one
    // closed while another thread still converts with it, mixes results.
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    const std::vector<std::string> charsets = {"ISO-8859-1", "ISO-8859-2", "ISO-8859-5", "ISO-8859-7",
                                               "ISO-8859-15", "WINDOWS-1250", "WINDOWS-1251", "WINDOWS-1252",
                                               "KOI8-R", "KOI8-U", "CP437", "CP850"};
    // The charset tables above check single conversions; here each result is
    // compared with the same conversion done alone on this thread.
    std::vector<std::u16string> texts;
    for (const auto& cs : charsets) texts.push_back(DecodeCharset(all, cs));
    // Guards the test itself. An unknown charset is decoded by the lossless fallback, and if they
    // all ended there the texts would be equal and a mix-up between threads could not be seen.
    for (size_t i = 1; i < texts.size(); ++i) ASSERT_NE(texts[i], texts[0]) << charsets[i];

    // The threads only count, and the assertion comes after the joins, so one message sums up all
    // 4800 comparisons: six threads, 400 rounds, two conversions each.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 6; ++t) {
        // The thread number is captured by value because the loop goes on changing t. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < 400; ++i) {
                // Gives the threads different starts and steps through the twelve charsets. Thread
                // 0 takes 0, 1, 2 and so on, thread 1 takes 5, 7, 9, 11, 1, and thread 5 switches
                // between 1 and 7.
                const size_t k = (t * 5 + i * (t + 1)) % charsets.size();
                if (DecodeCharset(all, charsets[k]) != texts[k]) ++failures;
                if (EncodeCharset(texts[k], charsets[k]) != all) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

// ---------------------------------------------------------------------------
// The locale decides what "no mark" means

TEST_F(TextFileTest, CAndUtf8LocalesReadFilesWithoutMarkLosslessly) {
    Dir.Write("a.txt", "\xC3\xA9\x80");
    for (const char* loc : {"C", "C.UTF-8", "POSIX"}) {
        // A locale that is not installed leaves the current one in force, so going on would only
        // test the previous locale again under a wrong name.
        if (!std::setlocale(LC_ALL, loc)) continue;
        SCOPED_TRACE(loc);
        TTextEncodingKind kind = kUnwritten;
        EXPECT_EQ(LoadTextFile(Dir.Path16("a.txt"), kind), u"\u00E9\xDC80");
        EXPECT_EQ(kind, tekAnsi);
        EXPECT_EQ(EncodeText(u"\u00E9\xDC80", tekAnsi), "\xC3\xA9\x80");
    }
}

TEST_F(TextFileTest, SingleByteLocaleGoesThroughItsCharset) {
    const char* found = nullptr;
    for (const char* loc : {"C.ISO-8859-1", "en_US.ISO-8859-1", "en_US", "de_DE.ISO-8859-1", "de_DE", "fr_FR"}) {
        // A successful setlocale is not enough: a name such as "en_US" does not say which charset
        // it brings. The charset is checked before the locale is accepted.
        if (std::setlocale(LC_ALL, loc) && NormalizedCharsetIsLatin1()) {
            found = loc;
            break;
        }
    }
    if (!found) GTEST_SKIP() << "no ISO-8859-1 locale installed; the charset tests above cover iconv";
    Dir.Write("l.txt", "caf\xE9");
    TTextEncodingKind kind = kUnwritten;
    EXPECT_EQ(LoadTextFile(Dir.Path16("l.txt"), kind), u"caf\u00E9");
    EXPECT_EQ(kind, tekAnsi);
    // The euro sign does not exist in ISO-8859-1 and becomes a question mark, while the accented
    // letter is the single byte E9 rather than the UTF-8 pair C3 A9.
    EXPECT_EQ(EncodeText(u"caf\u00E9\u20AC", tekAnsi), "caf\xE9?");
    TLoadedTextFile checked = LoadTextFileChecked(Dir.Path16("l.txt"));
    EXPECT_TRUE(checked.NotRoundTrip.empty());
    // Saving does not raise for a character the charset cannot hold; the replacement goes into the
    // file.
    SaveTextFile(Dir.Path16("l.txt"), u"\u00E9\u20AC", tekAnsi);
    EXPECT_EQ(ReadBytes(Dir / "l.txt"), "\xE9?");
}

}  // namespace
}  // namespace trawlix
