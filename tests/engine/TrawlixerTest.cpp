// The search job end to end on real temporary trees, with a recording handler
// and the test's own event loop as the UI thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "engine/base/Exception.h"
#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"
#include "engine/platform/Platform.h"
#include "engine/regex/EscapeRegExp.h"
#include "engine/platform/ReadSeam.h"
#include "engine/search/EventLoop.h"
#include "engine/search/FileMatcher.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/ReadAhead.h"
#include "engine/search/Trawlixer.h"
#include "support/FileSeams.h"
#include "support/Recorder.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;
using namespace std::chrono_literals;

namespace {

struct TSearch {
    std::u16string Files{}, NotFiles{};
    std::u16string Pattern = u"x";
    bool IgnoreCase = false, MultiLine = false;
    TTrawlixerCountMatches Mode = ncFiles;
};

#ifdef __SANITIZE_THREAD__
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Waits until no job thread is left; jobs end by themselves after Terminate.
// The bound is generous: a job busy matching a large file finishes it first,
// which takes a while in a sanitizer build on a loaded machine.
void ExpectAllJobsEnd() {
    for (int i = 0; i < 6000 && TTrawlixer::RunningJobs() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(TTrawlixer::RunningJobs(), 0);
}

#ifndef _WIN32  // a socket in the file system
// A listening socket in the file system, closed and removed at the end.
class TSocketFile {
public:
    explicit TSocketFile(const std::string& path) : FPath(path), FFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof addr.sun_path) << path;
        path.copy(addr.sun_path, sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(FFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    }
    ~TSocketFile() {
        close(FFd);
        unlink(FPath.c_str());
    }

private:
    std::string FPath;
    int FFd;
};

#endif

class TrawlixerTest : public ::testing::Test {
protected:
    TempDir Dir;
    TEventLoop Loop;
    TRecorder Rec;

    std::shared_ptr<TTrawlixer> Start(const std::u16string& folder, const TSearch& s) {
        return TTrawlixer::Create(TSearchOptions{.Folder = folder, .Files = s.Files, .NotFiles = s.NotFiles, .Pattern = s.Pattern, .IgnoreCase = s.IgnoreCase, .MultiLine = s.MultiLine, .CountMatches = s.Mode},
                                  Rec.Handler(), &Loop);
    }
    // The last run's FailedFile.
    std::u16string FailedFile;
    std::string Run(const TSearch& s, bool sortBlocks = true) {
        auto job = Start(Dir.Path16(), s);
        EXPECT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s)) << Rec.Dump(Dir.Path16());
        FailedFile = job->FailedFile();
        job.reset();
        return Rec.Dump(Dir.Path16(), sortBlocks);
    }
    void TearDown() override {
        TTrawlixer::TerminateAll();
        EXPECT_EQ(TTrawlixer::RunningJobs(), 0);
    }
};

TEST_F(TrawlixerTest, ExactSequenceOfAChain) {
    // One entry per folder, so the raw order is fixed.
    Dir.Write("a/b/hit.txt", "xx");
    EXPECT_EQ(Run({}, false),
              "progress ~\n"
              "found ~/a\n"
              "folder-done ~\n"
              "progress ~/a\n"
              "found ~/a/b\n"
              "folder-done ~/a\n"
              "progress ~/a/b\n"
              "match ~/a/b/hit.txt 1\n"
              "folder-done ~/a/b\n"
              "done\n");
}

TEST_F(TrawlixerTest, BreadthFirstSmallTree) {
    Dir.Write("top.txt", "x");
    Dir.Write("none.txt", "y");
    Dir.Write("d1/one.txt", "x x");
    Dir.Write("d1/deep/two.txt", "x");
    Dir.Write("d2/no.txt", "nothing");
    Dir.MakeDir("d3");
    std::string dump = Run({.Mode = ncMatches});
    // Folders are listed in the order they were found (the file system's).
    std::vector<std::string> queued;
    for (auto& e : Rec.Events)
        if (e.Nm == nmFolderFound && e.Msg.size() == Dir.Path16().size() + 3)
            queued.push_back(Utf16ToUtf8(e.Msg.substr(Dir.Path16().size() + 1)));
    ASSERT_EQ(queued.size(), 3u) << dump;
    std::map<std::string, std::string> block = {
        {"d1", "progress ~/d1\nfound ~/d1/deep\nmatch ~/d1/one.txt 2\nfolder-done ~/d1\n"},
        {"d2", "progress ~/d2\nfolder-done ~/d2\n"},
        {"d3", "progress ~/d3\nfolder-done ~/d3\n"}};
    std::string expected =
        "progress ~\n"
        "found ~/d1\n"
        "found ~/d2\n"
        "found ~/d3\n"
        "match ~/top.txt 1\n"
        "folder-done ~\n";
    for (auto& q : queued) expected += block[q];
    expected +=
        "progress ~/d1/deep\n"
        "match ~/d1/deep/two.txt 1\n"
        "folder-done ~/d1/deep\n"
        "done\n";
    EXPECT_EQ(dump, expected);
}

struct TModeCase {
    const char* Name;
    TTrawlixerCountMatches Mode;
    std::u16string Pattern;
    std::string Text;
    std::vector<int32_t> Expected;  // empty: no match notification
};

// A file larger than a helper's buffer, with hits at its start, middle and
// end around filler, and a head that decides how it is read.
std::string LargeText(const std::string& head, const std::string& filler, const std::string& hit) {
    std::string text = head + hit;
    while (text.size() < (TReadAhead::kBufferBytes * 3) / 2) text += filler;
    text += hit;
    while (text.size() < TReadAhead::kBufferBytes * 3) text += filler;
    return text + hit;
}

std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

class TrawlixerModeTest : public TrawlixerTest, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(TrawlixerModeTest, ValuesOfTheMatchNotification) {
    const auto& c = GetParam();
    Dir.Write("f.txt", c.Text);
    auto job = Start(Dir.Path16(), {.Pattern = c.Pattern, .Mode = c.Mode});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
    std::vector<std::vector<int32_t>> found;
    for (auto& e : Rec.Events)
        if (e.Nm == nmMatchFound) found.push_back(e.Vals);
    if (c.Expected.empty()) {
        EXPECT_TRUE(found.empty());
    } else {
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], c.Expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TrawlixerModeTest,
    ::testing::Values(
        TModeCase{"FilesIsAlwaysOne", ncFiles, u"a", "a a a", {1}},
        TModeCase{"FilesNoMatch", ncFiles, u"z", "a a a", {}},
        TModeCase{"MatchesCounts", ncMatches, u"a", "a a a", {3}},
        TModeCase{"MatchesNoMatch", ncMatches, u"z", "a", {}},
        TModeCase{"MatchesEmptyPatternOnEmptyFile", ncMatches, u"", "", {1}},
        TModeCase{"SubNoGroups", ncSubMatches, u"a", "aa", {2}},
        // a(b)?(c?): "ab" b,"" / "ac" unset,"c" / "a" unset,"" -> group 1 once, group 2 always.
        TModeCase{"SubEmptyAndUnsetGroups", ncSubMatches, u"a(b)?(c?)", "ab ac a", {3, 1, 3}},
        TModeCase{"SubAlternativeGroups", ncSubMatches, u"(x)|(y)|(z)", "xyyzzz", {6, 1, 2, 3}},
        TModeCase{"SubNoMatch", ncSubMatches, u"(q)", "abc", {}},
        // Large files: well-formed UTF-8 is counted as read; a broken
        // sequence, or a UTF-16 mark, has the file decoded.
        TModeCase{"LargeUtf8", ncMatches, u"h\u00e9t", LargeText("", "caf\xC3\xA9 x\n", "h\xC3\xA9t"), {3}},
        TModeCase{"LargeBrokenUtf8", ncMatches, u"hit", LargeText("", "x \xFF\xC3 y\n", "hit"), {3}},
        TModeCase{"LargeBrokenUtf8Files", ncFiles, u"h.t", LargeText("\xC3", "x \n", "hit"), {1}},
        // Counted in parts: matches that reach over the seams of parts.
        TModeCase{"LargeInParts", ncMatches, u"x+y|\u00e9", LargeText("", "x", "y"), {2}},
        TModeCase{"LargeInPartsFiles", ncFiles, u"x+y", LargeText("", "x", "y"), {1}},
        TModeCase{"LargeInPartsEmpty", ncMatches, u"$", LargeText("", "ab\r\n", "z"), {1}},
        TModeCase{"LargeInPartsLines", ncMatches, u"(?m)^", LargeText("", "ab\r\n", "z"),
                  {static_cast<int32_t>(LargeText("", "ab\r\n", "z").size() / 4 + 1)}},
        TModeCase{"LargeUtf16", ncMatches, u"hit", LargeText("\xFF\xFE", Utf16Le("x y\n"), Utf16Le("hit")), {3}}),
    [](const auto& info) { return std::string(info.param.Name); });

// A file larger than one piece is looked at piece by piece before it is read
// whole: a literal that the expression needs is found wherever it lies, also
// across the seam of two pieces, in the last bytes of a file that ends on a
// seam, or in a later piece only, after damaged bytes or a mark; and a file
// without it has no match. Asked only which files match, a literal found is
// the answer (the expression is its literals alone), the file not read on.
TEST_F(TrawlixerTest, LiteralsFoundWhereverTheyLieInALargeFile) {
    const size_t piece = TReadAhead::kPieceBytes;
    struct TPlacement {
        const char* Name;
        size_t Size;   // of the file
        size_t Start;  // where the literal begins; npos: nowhere
    };
    const size_t none = std::string::npos;
    for (const TTrawlixerCountMatches mode : {ncMatches, ncFiles})
    for (const std::string literal : {"hit", "LINK_REQ_RST"}) {
        const std::vector<TPlacement> placements = {
            {"first", 3 * piece, 0},
            {"seam-all-before", 3 * piece, piece - literal.size()},
            {"seam-one-after", 3 * piece, piece - literal.size() + 1},
            {"seam-one-before", 3 * piece, piece - 1},
            {"seam-all-after", 3 * piece, piece},
            {"second-seam", 3 * piece, 2 * piece - 2},
            {"end-on-a-seam", 2 * piece, 2 * piece - literal.size()},
            {"end-one-past", 2 * piece + 1, 2 * piece + 1 - literal.size()},
            {"last-piece", 5 * piece + 77, 5 * piece + 10},
            {"nowhere", 4 * piece, none},
            {"cut-by-the-end", 2 * piece + 2, none},
            {"after-damage", 3 * piece, 2 * piece + 5},
            {"marked", 3 * piece, piece + 7},
        };
        SCOPED_TRACE(literal + (mode == ncFiles ? " (files)" : " (matches)"));
        TempDir dir;
        std::string expected;
        for (const auto& p : placements) {
            std::string text(p.Size, 'x');
            if (p.Start != none) text.replace(p.Start, literal.size(), literal);
            // The literal's head alone at the very end: no match.
            if (std::string(p.Name) == "cut-by-the-end") text.replace(p.Size - 2, 2, literal.substr(0, 2));
            if (std::string(p.Name) == "after-damage") text.replace(10, 3, "\xC3\xFF\xE2");
            if (std::string(p.Name) == "marked") text.replace(0, 3, "\xEF\xBB\xBF");
            dir.Write(std::string(p.Name) + ".txt", text);
        }
        // An alternation whose other literals are longer or shorter, so that
        // the overlap kept between pieces follows the longest.
        const std::u16string pattern = Utf8ToUtf16(literal == "hit" ? "hit|PME_TURN_OFF_LONGER" : "ERR|LINK_REQ_RST");
        auto job = TTrawlixer::Create(TSearchOptions{.Folder = dir.Path16(), .Pattern = pattern, .CountMatches = mode},
                                      Rec.Handler(), &Loop);
        ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
        job.reset();
        std::vector<std::string> found, wanted;
        for (auto& e : Rec.Events)
            if (e.Nm == nmMatchFound) found.push_back(Utf16ToUtf8(e.Msg.substr(dir.Path16().size() + 1)) + " " +
                                                      std::to_string(e.Vals.at(0)));
        for (const auto& p : placements)
            if (p.Start != none) wanted.push_back(std::string(p.Name) + ".txt 1");
        std::sort(found.begin(), found.end());
        std::sort(wanted.begin(), wanted.end());
        EXPECT_EQ(found, wanted);
        Rec.Events.clear();
    }
}

// A large file's matches of an expression that is its literals alone are
// counted in the pieces as they come: every occurrence once, also across
// seams and where two alternatives begin at one place; ignoring case, both
// cases, and a LONG S in a late piece that matches s, which only the
// library sees.
TEST_F(TrawlixerTest, LiteralsCountedPieceByPieceAsWhole) {
    const size_t piece = TReadAhead::kPieceBytes;
    std::string text(3 * piece + 5, 'x');
    size_t placed = 0;
    for (size_t at = 3; at + 8 < text.size(); at += 997, ++placed) text.replace(at, 4, placed % 2 ? "hits" : "HITs");
    Dir.Write("plain.txt", text);
    std::string signed_ = text;
    signed_.replace(3 * piece - 40, 5, "hit\xC5\xBF");
    Dir.Write("long-s.txt", signed_);
    const struct {
        const char16_t* Pattern;
        bool IgnoreCase;
    } cases[] = {
        {u"hits", false},
        {u"hits", true},
        // Both begin at each "hit": the first in order is counted.
        {u"hit|hits|ts", false},
        {u"HITS|Hit", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(c.Pattern));
        auto job = TTrawlixer::Create(
            TSearchOptions{.Folder = Dir.Path16(), .Pattern = c.Pattern, .IgnoreCase = c.IgnoreCase, .CountMatches = ncMatches},
            Rec.Handler(), &Loop);
        ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
        job.reset();
        std::vector<std::string> found;
        for (auto& e : Rec.Events)
            if (e.Nm == nmMatchFound)
                found.push_back(Utf16ToUtf8(e.Msg.substr(Dir.Path16().size() + 1)) + " " + std::to_string(e.Vals.at(0)));
        std::sort(found.begin(), found.end());
        std::string got;
        for (const std::string& f : found) got += f + "\n";
        // The plain text, matched whole by the library, is the judge.
        std::string expected;
        for (const std::string name : {"long-s.txt", "plain.txt"}) {
            TFileMatcher judge(TCompiledSearch::Compile(
                TSearchOptions{.Pattern = c.Pattern, .IgnoreCase = c.IgnoreCase, .CountMatches = ncMatches}));
            const std::vector<int32_t> vals = judge.Match(Utf8ToUtf16(name == std::string("plain.txt") ? text : signed_));
            if (!vals.empty()) expected += name + " " + std::to_string(vals[0]) + "\n";
        }
        EXPECT_EQ(got, expected);
        Rec.Events.clear();
    }
}

TEST_F(TrawlixerTest, FiltersIgnoreCaseAndSeeTheFullPath) {
    Dir.Write("keep/A.TXT", "x");
    Dir.Write("keep/b.dat", "x");
    Dir.Write("skip/c.txt", "x");
    Dir.Write("keep/skip/d.txt", "x");
    Dir.Write("keep/skipper/e.txt", "x");
    const std::u16string skip = kPathSeparator + std::u16string(u"skip") + kPathSeparator;
    std::string dump = Run({.Files = u"\\.txt$", .NotFiles = EscapeRegExp(skip)});
    EXPECT_NE(dump.find("match ~/keep/A.TXT 1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("match ~/keep/skipper/e.txt 1"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("b.dat"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("c.txt"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("d.txt"), std::string::npos) << dump;
    // Folders are never filtered.
    EXPECT_NE(dump.find("found ~/skip\n"), std::string::npos) << dump;
}

TEST_F(TrawlixerTest, SearchExpressionCaseFollowsTheOption) {
    Dir.Write("f.txt", "XX");
    EXPECT_EQ(Run({.Pattern = u"x"}).find("match"), std::string::npos);
    Rec.Events.clear();
    EXPECT_NE(Run({.Pattern = u"x", .IgnoreCase = true}).find("match ~/f.txt 1"), std::string::npos);
}

TEST_F(TrawlixerTest, BlankFilterIsARealFilter) {
    Dir.Write("nospace.txt", "x");
    Dir.Write("with space.txt", "x");
    std::string dump = Run({.Files = u" "});
    EXPECT_NE(dump.find("with space.txt"), std::string::npos);
    EXPECT_EQ(dump.find("nospace.txt"), std::string::npos);
}

#ifndef _WIN32  // hidden by a leading "." (Windows: the attribute, in WindowsFilesTest)
TEST_F(TrawlixerTest, HiddenEntriesAreNeitherReadNorEntered) {
    Dir.Write(".hidden.txt", "x");
    Dir.Write(".git/config", "x");
    Dir.Write("seen/.x/inner.txt", "x");
    Dir.Write("seen/ok.txt", "x");
    EXPECT_EQ(Run({}),
              "progress ~\n"
              "found ~/seen\n"
              "folder-done ~\n"
              "progress ~/seen\n"
              "match ~/seen/ok.txt 1\n"
              "folder-done ~/seen\n"
              "done\n");
}

TEST_F(TrawlixerTest, OnlyHiddenEntriesGiveTheThreeNotifications) {
    Dir.Write(".a", "x");
    Dir.MakeDir(".b");
    EXPECT_EQ(Run({}), "progress ~\nfolder-done ~\ndone\n");
}

#endif

TEST_F(TrawlixerTest, MissingRoot) {
    auto job = Start(Dir.Path16("missing"), {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
    EXPECT_EQ(Rec.Dump(Dir.Path16()), "progress ~/missing\nfolder-done ~/missing\ndone\n");
}

#ifndef _WIN32  // FIFOs, sparse files, modes and PATH_MAX
TEST_F(TrawlixerTest, UnreadableAndEmptyFilesAreTheEmptyText) {
    Dir.Write("empty.txt", "");
    Dir.Write("full.txt", "abc");
    ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0600), 0);
    // "^$" matches only the empty text; the FIFO must not block the walk.
    std::string dump = Run({.Pattern = u"^$"});
    EXPECT_NE(dump.find("match ~/empty.txt 1"), std::string::npos) << dump;
    EXPECT_NE(dump.find("match ~/pipe 1"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("full.txt"), std::string::npos) << dump;
}

// Every entry the walk could not search is kept with its reason, in walk
// order, while the notifications stay as they were: an unread file is still
// the empty text. FIFOs, sockets and devices are not among them: like grep
// and ripgrep, the walk passes them without a word.
TEST_F(TrawlixerTest, KeepsAListOfWhatItCouldNotSearch) {
    Dir.Write("ok.txt", "");
    ASSERT_EQ(mkfifo((Dir / "pipe").c_str(), 0600), 0);
    TSocketFile socket(Dir / "socket");
    Dir.Symlink("/dev/null", "device");
    Dir.Symlink("nowhere", "broken");
    Dir.MakeDir("big");
    {
        // Sparse: no disk space, but over the size limit.
        const int fd = open((Dir / "big/huge.log").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, off_t(1) << 31), 0);
        close(fd);
    }
    // A chain of folders whose full path grows past what the system accepts.
    const std::string longName(200, 'n');
    std::vector<int> fds{open(Dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    std::string deep = Dir.Path();
    std::string tooLong;
    while (tooLong.empty()) {
        ASSERT_EQ(mkdirat(fds.back(), longName.c_str(), 0700), 0);
        fds.push_back(openat(fds.back(), longName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_GE(fds.back(), 0);
        deep += "/" + longName;
        if (deep.size() >= PATH_MAX) tooLong = deep;
    }
    const bool root = geteuid() == 0;  // root lists any folder
    if (!root) {
        Dir.Write("locked/f.txt", "");
        ASSERT_EQ(chmod((Dir / "locked").c_str(), 0), 0);
    }

    auto job = Start(Dir.Path16(), {.Pattern = u"^$"});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s)) << Rec.Dump(Dir.Path16());
    std::vector<std::string> skipped;
    for (const TSkippedEntry& e : job->Skipped()) skipped.push_back(EncodePath(e.Path) + ": " + EncodePath(e.Reason));
    const std::string dump = Rec.Dump(Dir.Path16());
    job.reset();

    // Down the chain, and with it every folder fd, before TempDir removes the
    // rest by path.
    for (size_t i = fds.size() - 1; i > 0; --i) {
        close(fds[i]);
        ASSERT_EQ(unlinkat(fds[i - 1], longName.c_str(), AT_REMOVEDIR), 0);
    }
    close(fds[0]);
    if (!root) chmod((Dir / "locked").c_str(), 0700);

    std::vector<std::string> expected = {
        Dir / "broken: No such file or directory",
        Dir / "big/huge.log: file of 2 GiB or more, too large to search",
        tooLong + ": File name too long",
    };
    if (!root) expected.push_back(Dir / "locked: Permission denied");
    // Walk order: breadth-first, so the deep folder comes last.
    ASSERT_EQ(skipped.size(), expected.size()) << ::testing::PrintToString(skipped);
    EXPECT_EQ(skipped.back(), tooLong + ": File name too long");
    std::sort(skipped.begin(), skipped.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(skipped, expected);
    // The notifications do not change: each unread file matches "^$".
    for (const char* name : {"ok.txt", "pipe", "socket", "device", "broken", "big/huge.log"})
        EXPECT_NE(dump.find(std::string("match ~/") + name + " 1\n"), std::string::npos) << name << "\n" << dump;
}

#endif

#ifndef _WIN32  // links, /proc and POSIX paths; the read seam on Windows is untried
// Entries that are gone by the time the walk comes to them, each made to go
// right before it is opened: folders and files removed, a folder renamed
// and a file put in its place, a folder renamed and another folder or a
// link to one outside put in its place. They are missed as grep misses
// them, and what took their place is not read (it was never listed); a
// link that leads nowhere is a fault of the tree and is still told.
TEST_F(TrawlixerTest, EntriesGoneSinceTheirListingAreMissedQuietly) {
    Dir.Write("gone/f.txt", "x");
    Dir.Write("file.txt", "x");
    Dir.Write("moved/f.txt", "x");
    Dir.Write("swapped/f.txt", "x");
    Dir.Write("replaced/f.txt", "x");
    Dir.Write("linked/f.txt", "x");
    Dir.Write("kept.txt", "x");
    Dir.Symlink("nowhere", "broken");
    TempDir outside;
    outside.Write("f.txt", "x");
    struct TVanishing : IReadSeam {
        std::map<std::string, std::function<void()>> Before;  // by the path about to be opened; read-only
        std::mutex Mutex;
        std::vector<std::string> Done;  // guarded by Mutex
        void BeforeOpen(const std::string& path) override {
            auto it = Before.find(path);
            if (it == Before.end()) return;
            it->second();
            std::lock_guard lock(Mutex);
            Done.push_back(path.substr(path.rfind('/') + 1));
        }
    } seam;
    namespace fs = std::filesystem;
    seam.Before[Dir / "gone"] = [&] { fs::remove_all(Dir / "gone"); };
    seam.Before[Dir / "file.txt"] = [&] { fs::remove(Dir / "file.txt"); };
    seam.Before[Dir / "moved/f.txt"] = [&] {
        fs::rename(Dir / "moved", Dir / "moved2");
        Dir.Write("moved", "now a file");
    };
    seam.Before[Dir / "swapped"] = [&] {
        fs::remove_all(Dir / "swapped");
        Dir.Write("swapped", "now a file");
    };
    // Renamed to hidden names, which the walk does not enter.
    seam.Before[Dir / "replaced/f.txt"] = [&] {
        fs::rename(Dir / "replaced", Dir / ".replaced");
        Dir.Write("replaced/f.txt", "x");
    };
    seam.Before[Dir / "linked/f.txt"] = [&] {
        fs::rename(Dir / "linked", Dir / ".linked");
        fs::create_directory_symlink(outside.Path(), Dir / "linked");
    };
    TSeamScope scope(&seam);
    auto job = Start(Dir.Path16(), {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s)) << Rec.Dump(Dir.Path16());
    std::vector<std::string> skipped;
    for (const TSkippedEntry& e : job->Skipped()) skipped.push_back(EncodePath(e.Path) + ": " + EncodePath(e.Reason));
    std::sort(seam.Done.begin(), seam.Done.end());
    EXPECT_EQ(seam.Done, (std::vector<std::string>{"f.txt", "f.txt", "f.txt", "file.txt", "gone", "swapped"}));
    EXPECT_EQ(skipped, std::vector<std::string>{Dir / "broken: No such file or directory"});
    const std::string dump = Rec.Dump(Dir.Path16());
    EXPECT_NE(dump.find("match ~/kept.txt 1\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("match ~/replaced/"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("match ~/linked/"), std::string::npos) << dump;
}

// A file that says it is empty but never ends is read up to the size limit
// and no further, then told as too large: piece by piece where the
// expression has a literal to look for first, counted whole where not.
TEST_F(TrawlixerTest, AFileThatNeverEndsIsReadUpToTheSizeLimit) {
    for (const char16_t* pattern : {u"needle", u"\\d"}) {
        SCOPED_TRACE(U8(pattern));
        // 2 GiB looked at byte by byte take minutes under ThreadSanitizer;
        // the other builds look at them, and nothing in it is threaded.
        if (kThreadSanitizer && pattern[0] == u'n') continue;
        Rec.Events.clear();
        Dir.Write("endless", "");
        TEndlessFile seam(Dir / "endless");
        TSeamScope scope(&seam);
        auto job = Start(Dir.Path16(), {.Pattern = pattern});
        ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 300s)) << Rec.Dump(Dir.Path16());
        ASSERT_EQ(job->Skipped().size(), 1u);
        EXPECT_EQ(U8(job->Skipped()[0].Reason), "file of 2 GiB or more, too large to search");
        EXPECT_GE(seam.Bytes.load(), uint64_t(2) << 30);
        EXPECT_LE(seam.Bytes.load(), (uint64_t(2) << 30) + TReadAhead::kBufferBytes);
        EXPECT_EQ(Rec.Dump(Dir.Path16()), "progress ~\nfolder-done ~\ndone\n");
    }
}

// The kernel's own endless file, where there is one to read.
TEST_F(TrawlixerTest, PagemapEndsTooLarge) {
    if (kThreadSanitizer) GTEST_SKIP() << "2 GiB looked at byte by byte; the other builds do it";
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /proc/self/pagemap to read";
    close(fd);
    Dir.Symlink("/proc/self/pagemap", "pagemap");
    auto job = Start(Dir.Path16(), {.Pattern = u"needle"});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 300s)) << Rec.Dump(Dir.Path16());
    ASSERT_EQ(job->Skipped().size(), 1u);
    EXPECT_EQ(U8(job->Skipped()[0].Reason), "file of 2 GiB or more, too large to search");
}

// Terminated while it reads a file without end, the search reads no further
// piece of it, whichever way the file is being read, and the job ends.
TEST_F(TrawlixerTest, ATerminatedSearchStopsReadingWithinAPiece) {
    for (const char16_t* pattern : {u"needle", u"\\d"}) {
        SCOPED_TRACE(U8(pattern));
        Rec.Events.clear();
        Dir.Write("endless", "");
        TEndlessFile seam(Dir / "endless");
        std::mutex mutex;
        std::condition_variable started;
        std::shared_ptr<TTrawlixer> job;  // guarded by mutex
        constexpr size_t kStopAt = 100;
        seam.OnRead = [&](size_t number) {
            if (number != kStopAt) return;
            std::unique_lock lock(mutex);
            started.wait(lock, [&] { return job != nullptr; });
            job->Terminate();
        };
        TSeamScope scope(&seam);
        {
            std::lock_guard lock(mutex);
            job = Start(Dir.Path16(), {.Pattern = pattern});
        }
        started.notify_all();
        ExpectAllJobsEnd();
        EXPECT_EQ(seam.Reads.load(), kStopAt);
        std::lock_guard lock(mutex);
        job.reset();
    }
}

// Once its search is terminated, the read-ahead opens nothing more: what was
// queued is left undone, not read on to the end.
TEST(ReadAheadTest, NothingIsOpenedOnceTheSearchIsTerminated) {
    TempDir d;
    for (int i = 0; i < 20; ++i) d.Write("f" + std::to_string(i) + ".txt", "x");
    struct TOpens : IReadSeam {
        std::atomic<int> Opens{0};
        void BeforeOpen(const std::string&) override { ++Opens; }
    } seam;
    TSeamScope scope(&seam);
    std::atomic<bool> terminated{false};
    TReadAhead readAhead(
        TCompiledSearch::Compile(TSearchOptions{.Folder = d.Path16(), .Pattern = u"x", .CountMatches = ncFiles}), 0,
        terminated);
    auto listing = readAhead.SubmitListing(d.Path16(), d.Path(), d.Path(), nullptr);
    readAhead.TakeListing(*listing);
    ASSERT_EQ(listing->Entries.size(), 20u);
    EXPECT_EQ(seam.Opens.load(), 1);  // the folder
    EXPECT_EQ(readAhead.Take(*listing->Entries[0].Task), std::vector<int32_t>{1});
    EXPECT_EQ(seam.Opens.load(), 2);
    terminated = true;
    for (size_t i = 1; i < listing->Entries.size(); ++i)
        EXPECT_EQ(readAhead.Take(*listing->Entries[i].Task), std::vector<int32_t>());
    EXPECT_EQ(seam.Opens.load(), 2);
}

// A job whose helper is stuck in a read the system does not return from is
// not waited for past the time given, and is said to be still running; once
// the read returns, it ends and is joined.
TEST_F(TrawlixerTest, TerminateAllWithinLeavesAJobStuckInARead) {
    Dir.Write("stuck.txt", "x");
    TStuckFile seam(Dir / "stuck.txt");
    TSeamScope scope(&seam);
    auto job = Start(Dir.Path16(), {});
    // The loop runs meanwhile: the job may hand over notifications first.
    ASSERT_TRUE(Loop.RunUntil([&] { return seam.Entered(); }, 60s));
    job.reset();
    EXPECT_FALSE(TTrawlixer::TerminateAllWithin(20ms));
    EXPECT_EQ(TTrawlixer::RunningJobs(), 1);
    seam.Release();
    EXPECT_TRUE(TTrawlixer::TerminateAllWithin(60s));
    EXPECT_EQ(TTrawlixer::RunningJobs(), 0);
}
#endif

TEST_F(TrawlixerTest, LinkLoopIsNotEntered) {
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    Dir.Write("a/f.txt", "x");
    Dir.Symlink("..", "a/up");          // back to the root: an ancestor
    Dir.Symlink(Dir.Path(), "a/root");  // the same, by absolute path
    std::string dump = Run({});
    EXPECT_EQ(dump.find("up"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("~/a/root"), std::string::npos) << dump;
    EXPECT_NE(dump.find("match ~/a/f.txt 1"), std::string::npos) << dump;
}

TEST_F(TrawlixerTest, LinkToAFolderAlreadySeenIsSkippedARealFolderNever) {
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    Dir.Write("b/g.txt", "x");
    Dir.Symlink("../b", "a/tob");  // b is queued before a is listed
    Dir.Write("x/y/h.txt", "x");
    Dir.Symlink("x/y", "l");       // met before the real x/y: both are walked
    // Folders follow in the file system's order: compare the lines sorted.
    std::vector<std::string> lines;
    std::string dump = Run({});
    for (size_t at = 0, nl; (nl = dump.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(dump.substr(at, nl - at));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "done", "folder-done ~", "folder-done ~/a", "folder-done ~/b", "folder-done ~/l",
                         "folder-done ~/x", "folder-done ~/x/y", "found ~/a", "found ~/b", "found ~/l", "found ~/x",
                         "found ~/x/y", "match ~/b/g.txt 1", "match ~/l/h.txt 1", "match ~/x/y/h.txt 1", "progress ~",
                         "progress ~/a", "progress ~/b", "progress ~/l", "progress ~/x", "progress ~/x/y"}))
        << dump;
}

TEST_F(TrawlixerTest, LinksThatFanOutWalkEachFolderOnce) {
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    // L<i> holds f.txt and two links to L<i+1>: without the check of seen
    // folders the walk doubles with every level and never ends.
    constexpr int kLevels = 40;
    for (int i = 0; i <= kLevels; ++i) {
        const std::string level = "L" + std::to_string(i);
        Dir.Write(level + "/f.txt", "x");
        if (i == kLevels) continue;
        Dir.Symlink("../L" + std::to_string(i + 1), level + "/p");
        Dir.Symlink("../L" + std::to_string(i + 1), level + "/q");
    }
    auto job = Start(Dir.Path16("L0"), {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
    job.reset();
    int matches = 0;
    for (const auto& e : Rec.Events) matches += e.Nm == nmMatchFound ? 1 : 0;
    EXPECT_EQ(matches, kLevels + 1);
}

TEST_F(TrawlixerTest, SelfLinkAndBrokenLink) {
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    Dir.Symlink(".", "self");
    Dir.Symlink("nowhere", "broken");
    std::string dump = Run({.Pattern = u"^$"});
    // The broken link is a file that cannot be opened: the empty text.
    EXPECT_EQ(dump, "progress ~\nmatch ~/broken 1\nfolder-done ~\ndone\n");
}

#ifndef _WIN32  // names that are bytes
TEST_F(TrawlixerTest, NonUtf8FileNamesRoundTrip) {
    Dir.Write("caf\xe9.txt", "x");
    std::string dump = Run({});
    ASSERT_EQ(Rec.Events.size(), 4u) << dump;
    const auto& path = Rec.Events[1].Msg;
    EXPECT_EQ(EncodePath(path), Dir / "caf\xe9.txt");
    EXPECT_EQ(path.back() == u't' && path[path.size() - 5] == char16_t(0xDCE9), true);
}

#endif

// The priority folder is set by the handler while the job waits for it, so
// the point at which the job reads it is fixed.
TEST_F(TrawlixerTest, PriorityFolderIsListedNextIgnoringCase) {
    for (const char* d : {"a", "b", "Cc", "d"}) Dir.Write(std::string(d) + "/sub/f.txt", "x");
    std::shared_ptr<TTrawlixer> job;
    Rec.OnEvent = [&](const TRecorded& e) {
        if (e.Nm == nmFolderDone && e.Msg == Dir.Path16()) job->SetPrioFolder(kPathSeparator + std::u16string(u"cC"));
    };
    job = Start(Dir.Path16(), {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
    std::vector<std::u16string> progress;
    for (auto& e : Rec.Events)
        if (e.Nm == nmProgress) progress.push_back(e.Msg);
    ASSERT_EQ(progress.size(), 9u);
    EXPECT_EQ(progress[1], Dir.Path16("Cc"));
    // Its own sub-folder joins the back of the queue, behind the folders that
    // were queued before it; once taken, the lookup finds nothing more.
    EXPECT_EQ(progress[5], Dir.Path16("Cc/sub"));
    EXPECT_EQ(job->PrioFolder(), kPathSeparator + std::u16string(u"cC"));
}

TEST_F(TrawlixerTest, PriorityFolderNotQueuedChangesNothing) {
    for (const char* d : {"a", "b"}) Dir.Write(std::string(d) + "/f.txt", "x");
    for (std::u16string prio : {u"", u"/zzz", u"/a/b"}) {
        SCOPED_TRACE(Utf16ToUtf8(prio));
        TRecorder plain;
        auto job = TTrawlixer::Create(TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"x", .CountMatches = ncFiles}, plain.Handler(), &Loop);
        job->SetPrioFolder(prio);
        ASSERT_TRUE(Loop.RunUntil([&] { return plain.Done(); }, 20s));
        std::vector<std::u16string> found, progress;
        for (auto& e : plain.Events) {
            if (e.Nm == nmFolderFound) found.push_back(e.Msg);
            if (e.Nm == nmProgress) progress.push_back(e.Msg);
        }
        ASSERT_EQ(progress.size(), 3u);
        // Queue order: the order in which the folders were found.
        EXPECT_EQ(progress[1], found[0]);
        EXPECT_EQ(progress[2], found[1]);
    }
}

TEST_F(TrawlixerTest, PriorityFolderAlreadyListed) {
    Dir.Write("a/x/f.txt", "x");
    Dir.Write("b/f.txt", "x");
    std::shared_ptr<TTrawlixer> job;
    std::u16string first;
    Rec.OnEvent = [&](const TRecorded& e) {
        // Once the first sub-folder is listed, point at it: it is no longer queued.
        if (e.Nm == nmFolderDone && e.Msg != Dir.Path16() && first.empty()) {
            first = e.Msg;
            job->SetPrioFolder(e.Msg.substr(Dir.Path16().size()));
        }
    };
    job = Start(Dir.Path16(), {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Done(); }, 20s));
    std::vector<std::u16string> progress;
    for (auto& e : Rec.Events)
        if (e.Nm == nmProgress) progress.push_back(e.Msg);
    ASSERT_EQ(progress.size(), 4u);
    EXPECT_EQ(progress.back(), Dir.Path16("a/x"));
}

// A dispatcher that holds tasks back until the test lets them run.
class THeldDispatcher : public IDispatcher {
public:
    void Post(std::function<void()> task) override {
        std::lock_guard lock(FMutex);
        FTasks.push_back(std::move(task));
        FPosted.notify_all();
    }
    bool WaitForTask(std::chrono::milliseconds timeout) {
        std::unique_lock lock(FMutex);
        return FPosted.wait_for(lock, timeout, [&] { return !FTasks.empty(); });
    }
    void RunAll() {
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(FMutex);
            tasks.swap(FTasks);
        }
        for (auto& t : tasks) t();
    }

private:
    std::mutex FMutex;
    std::condition_variable FPosted;
    std::vector<std::function<void()>> FTasks;
};

TEST_F(TrawlixerTest, TerminateDuringAHandOverDropsTheWaitingNotification) {
    Dir.Write("f.txt", "x");
    THeldDispatcher held;
    std::weak_ptr<TTrawlixer> weak;
    {
        auto job = TTrawlixer::Create(TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"x", .CountMatches = ncFiles}, Rec.Handler(), &held);
        weak = job;
        ASSERT_TRUE(held.WaitForTask(5s));
        job->Terminate();  // the job waits for its first hand-over right now
    }
    ExpectAllJobsEnd();
    held.RunAll();  // the held notification arrives after Terminate: dropped
    EXPECT_TRUE(Rec.Events.empty());
    EXPECT_TRUE(weak.expired());
}

TEST_F(TrawlixerTest, TerminateFromTheHandlerDeliversNothingMore) {
    for (int i = 0; i < 20; ++i) Dir.Write("d" + std::to_string(i) + "/f.txt", "x");
    std::shared_ptr<TTrawlixer> job;
    Rec.OnEvent = [&](const TRecorded& e) {
        if (e.Nm == nmFolderFound) job->Terminate();
    };
    job = Start(Dir.Path16(), {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Events.size() >= 2; }, 20s));
    job.reset();
    ExpectAllJobsEnd();
    Loop.ProcessPending();
    ASSERT_EQ(Rec.Events.size(), 2u);
    EXPECT_EQ(Rec.Events[0].Nm, nmProgress);
    EXPECT_EQ(Rec.Events[1].Nm, nmFolderFound);
}

TEST_F(TrawlixerTest, TerminateWhileMatchingEndsTheJob) {
    // A large file keeps the job busy matching after the progress notification.
    std::string big(8 << 20, 'a');
    for (int i = 0; i < 4; ++i) Dir.Write("big" + std::to_string(i) + ".txt", big);
    std::shared_ptr<TTrawlixer> job;
    Rec.OnEvent = [&](const TRecorded& e) {
        if (e.Nm == nmProgress) job->Terminate();
    };
    job = Start(Dir.Path16(), {.Pattern = u"a", .Mode = ncMatches});
    ASSERT_TRUE(Loop.RunUntil([&] { return !Rec.Events.empty(); }, 20s));
    job.reset();
    ExpectAllJobsEnd();
    Loop.ProcessPending();
    EXPECT_EQ(Rec.Events.size(), 1u);
}

TEST_F(TrawlixerTest, HandlerErrorOnMatchEndsTheRun) {
    Dir.Write("a.txt", "x");
    Dir.Write("b.txt", "x");
    Rec.OnEvent = [](const TRecorded& e) {
        if (e.Nm == nmMatchFound) throw Exception(std::u16string(u"handler says no"));
    };
    EXPECT_EQ(Run({}, false).substr(0, 9), "progress ");
    ASSERT_GE(Rec.Events.size(), 4u);
    EXPECT_EQ(Rec.Events.size(), 4u) << Rec.Dump(Dir.Path16());
    EXPECT_EQ(Rec.Events[1].Nm, nmMatchFound);
    EXPECT_EQ(Rec.Events[2].Nm, nmError);
    EXPECT_EQ(Rec.Events[2].Msg, u"handler says no");
    EXPECT_EQ(Rec.Events[3].Nm, nmDone);
    // The handler's error is no file's.
    EXPECT_EQ(Utf16ToUtf8(FailedFile), "");
}

// Files are matched ahead on helper threads; a file that fails must still end
// the run at its own place in the listing, after every file listed before it.
TEST_F(TrawlixerTest, MatchErrorEndsTheRunAtItsPlaceInTheListing) {
    for (int i = 0; i < 12; ++i) Dir.Write("f" + std::to_string(i) + ".txt", "aaaa");
    Dir.Write("bad.txt", std::string(40, 'a') + "b");
    std::vector<std::string> listing;
    for (auto& e : std::filesystem::directory_iterator(Dir.Path())) listing.push_back(e.path().filename().string());
    // readdir gives the same order as the iterator above for an unchanged folder.
    Run({.Pattern = u"^(a+)+$"});
    std::vector<std::string> matched;
    std::u16string error;
    for (auto& e : Rec.Events) {
        if (e.Nm == nmMatchFound) matched.push_back(Utf16ToUtf8(e.Msg.substr(Dir.Path16().size() + 1)));
        if (e.Nm == nmError) error = e.Msg;
    }
    EXPECT_EQ(error, u"match limit exceeded");
    EXPECT_EQ(Utf16ToUtf8(FailedFile), Dir / "bad.txt");
    auto bad = std::find(listing.begin(), listing.end(), "bad.txt");
    ASSERT_NE(bad, listing.end());
    EXPECT_EQ(matched, std::vector<std::string>(listing.begin(), bad));
    EXPECT_EQ(Rec.Events.back().Nm, nmDone);
}

TEST_F(TrawlixerTest, HandlerErrorOnDoneEndsTheJobQuietly) {
    Dir.Write("a.txt", "x");
    Rec.OnEvent = [](const TRecorded& e) {
        if (e.Nm == nmDone) throw std::runtime_error("late");
    };
    Run({});
    ExpectAllJobsEnd();
    Loop.ProcessPending();
    EXPECT_EQ(Rec.Events.back().Nm, nmDone);
}

TEST_F(TrawlixerTest, RejectedExpressionIsReportedAsAnError) {
    Dir.Write("a.txt", "x");
    for (TSearch s : {TSearch{.Pattern = u"("}, TSearch{.Files = u"[", .Pattern = u"x"},
                      TSearch{.NotFiles = u"a{2,1}", .Pattern = u"x"}}) {
        Rec.Events.clear();
        std::string dump = Run(s);
        EXPECT_EQ(dump.substr(0, 6), "error ") << dump;
        EXPECT_EQ(dump.substr(dump.size() - 5), "done\n") << dump;
        EXPECT_EQ(dump.find("match"), std::string::npos) << dump;
    }
}

TEST_F(TrawlixerTest, EmptyRootListsTheFileSystemRoot) {
    std::shared_ptr<TTrawlixer> job;
    Rec.OnEvent = [&](const TRecorded& e) {
        if (e.Nm == nmFolderFound) job->Terminate();
    };
    job = Start(u"", {});
    ASSERT_TRUE(Loop.RunUntil([&] { return Rec.Events.size() >= 2; }, 20s));
    EXPECT_EQ(Rec.Events[0].Nm, nmProgress);
    EXPECT_EQ(Rec.Events[0].Msg, u"");
    const auto& found = Rec.Events[1].Msg;
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0], kPathSeparator);
    EXPECT_EQ(found.find(kPathSeparator, 1), std::u16string::npos);
    TFileStatus st;
    EXPECT_TRUE(PathStatus(EncodePath(found), true, st));
}

TEST_F(TrawlixerTest, SeveralJobsAtOnceShareNothing) {
    constexpr int kJobs = 6;
    std::vector<std::unique_ptr<TempDir>> dirs;
    std::vector<TRecorder> recs(kJobs);
    std::vector<std::shared_ptr<TTrawlixer>> jobs;
    for (int j = 0; j < kJobs; ++j) {
        dirs.push_back(std::make_unique<TempDir>());
        for (int i = 0; i <= j; ++i) dirs[j]->Write("d" + std::to_string(i) + "/f" + std::to_string(i), "x");
        jobs.push_back(TTrawlixer::Create(TSearchOptions{.Folder = dirs[j]->Path16(), .Pattern = u"x", .CountMatches = ncMatches}, recs[j].Handler(), &Loop));
    }
    ASSERT_TRUE(Loop.RunUntil([&] {
        for (auto& r : recs)
            if (!r.Done()) return false;
        return true;
    }, 30s));
    for (int j = 0; j < kJobs; ++j) {
        int matches = 0;
        for (auto& e : recs[j].Events) {
            if (e.Nm == nmMatchFound) {
                ++matches;
                EXPECT_EQ(e.Msg.substr(0, dirs[j]->Path16().size()), dirs[j]->Path16());
            }
        }
        EXPECT_EQ(matches, j + 1);
    }
}

// Stopping a job at any point, with helpers still reading ahead, ends it
// without a hang and without anything delivered afterwards.
TEST_F(TrawlixerTest, TerminateAtEveryPointOfAWalk) {
    for (int d = 0; d < 6; ++d)
        for (int f = 0; f < 8; ++f) Dir.Write("d" + std::to_string(d) + "/f" + std::to_string(f), "x x");
    TRecorder full;
    auto whole = TTrawlixer::Create(TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"x", .CountMatches = ncMatches}, full.Handler(), &Loop);
    ASSERT_TRUE(Loop.RunUntil([&] { return full.Done(); }, 20s));
    whole.reset();
    const size_t total = full.Events.size();
    for (size_t stopAt = 1; stopAt < total; stopAt += 3) {
        SCOPED_TRACE(stopAt);
        TRecorder rec;
        std::shared_ptr<TTrawlixer> job;
        rec.OnEvent = [&](const TRecorded&) {
            if (rec.Events.size() == stopAt) job->Terminate();
        };
        job = TTrawlixer::Create(TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"x", .CountMatches = ncMatches}, rec.Handler(), &Loop);
        ASSERT_TRUE(Loop.RunUntil([&] { return rec.Events.size() >= stopAt; }, 20s));
        job.reset();
        ExpectAllJobsEnd();
        Loop.ProcessPending();
        EXPECT_EQ(rec.Events.size(), stopAt);
    }
}

TEST_F(TrawlixerTest, TerminateAllReleasesWaitingJobs) {
    for (int i = 0; i < 3; ++i) Dir.Write("d" + std::to_string(i) + "/f", "x");
    THeldDispatcher held;
    for (int i = 0; i < 3; ++i)
        TTrawlixer::Create(TSearchOptions{.Folder = Dir.Path16(), .Pattern = u"x", .CountMatches = ncFiles}, Rec.Handler(), &held);
    ASSERT_TRUE(held.WaitForTask(5s));
    TTrawlixer::TerminateAll();  // must not hang on jobs blocked in a hand-over
    EXPECT_EQ(TTrawlixer::RunningJobs(), 0);
    held.RunAll();
    EXPECT_TRUE(Rec.Events.empty());
}

}  // namespace

// The helpers, the folders listed ahead and the batched, pipelined hand-over
// change nothing that the handler sees: the same notifications in the same
// order as the plain walk that hands each one over and waits, also when the
// handler sets a priority folder or terminates the job on the way.
class TrawlixerSequenceTest : public TrawlixerTest {
protected:
    void SetUp() override {
        // Wide and deep, files of all sizes, some matching, a large one
        // (read in pieces), a folder link (claimed by the first path that
        // reports it) and a file link.
        for (int a = 0; a < 6; ++a) {
            for (int b = 0; b < 5; ++b) {
                const std::string folder = "d" + std::to_string(a) + "/e" + std::to_string(b);
                for (int f = 0; f < 7; ++f) {
                    std::string text(static_cast<size_t>(f * 97 + a * 13), 'a');
                    if ((a + b + f) % 3 == 0) text += " hit";
                    if (f == 4) text += " hit hit";
                    Dir.Write(folder + "/f" + std::to_string(f) + ".txt", text);
                }
                if (b % 2 == 0) Dir.MakeDir(folder + "/empty");
            }
        }
        std::string large(3 << 20, 'x');
        large.replace(large.size() - 10, 3, "hit");
        Dir.Write("d2/large.txt", large);
        // The tree stands without its links where none can be made (Wine).
        if (TempDir::CanSymlink()) {
            Dir.Symlink("../d1/e2", "d0/link-to-e2");
            Dir.Symlink("../d3/e0/f3.txt", "d4/link.txt");
        }
    }

    // Every notification, and what the handler did on the way.
    std::vector<std::string> Sequence(const TTrawlixerTuning& tuning, const TSearch& s,
                                      const std::function<void(TTrawlixer&, size_t)>& onEvent) {
        TRecorder rec;
        std::shared_ptr<TTrawlixer> job;
        std::vector<std::string> seen;
        rec.OnEvent = [&](const TRecorded& e) {
            std::string line = std::to_string(e.Nm) + " " + Utf16ToUtf8(e.Msg);
            for (int32_t v : e.Vals) line += " " + std::to_string(v);
            seen.push_back(line);
            if (onEvent) onEvent(*job, seen.size());
        };
        job = TTrawlixer::Create(TSearchOptions{.Folder = Dir.Path16(), .Files = s.Files, .NotFiles = s.NotFiles, .Pattern = s.Pattern, .IgnoreCase = s.IgnoreCase, .MultiLine = s.MultiLine, .CountMatches = s.Mode},
                                 rec.Handler(), &Loop, tuning);
        Loop.RunUntil([&] { return rec.Done() || TTrawlixer::RunningJobs() == 0; }, 30s);
        job.reset();
        ExpectAllJobsEnd();
        Loop.ProcessPending();
        return seen;
    }

    static TTrawlixerTuning Plain() { return TTrawlixerTuning{.Helpers = 0, .ListAhead = false, .MaxBatch = 1}; }
    static std::vector<TTrawlixerTuning> Spread() {
        return {TTrawlixerTuning{}, TTrawlixerTuning{.Helpers = 3, .MaxBatch = 5},
                TTrawlixerTuning{.Helpers = 1, .ListAhead = false, .MaxBatch = 2}};
    }
};

TEST_F(TrawlixerSequenceTest, SameAsThePlainWalk) {
    for (TSearch s : {TSearch{.Pattern = u"hit", .Mode = ncMatches}, TSearch{.Pattern = u"(h)(z)?it", .Mode = ncSubMatches},
                      TSearch{.Files = u"f[0-3]", .Pattern = u"a+", .Mode = ncFiles}}) {
        SCOPED_TRACE(Utf16ToUtf8(s.Pattern));
        const auto plain = Sequence(Plain(), s, nullptr);
        ASSERT_GT(plain.size(), 200u);
        for (const auto& tuning : Spread()) EXPECT_EQ(Sequence(tuning, s, nullptr), plain);
    }
}

TEST_F(TrawlixerSequenceTest, PriorityFolderSetOnTheWay) {
    const TSearch s{.Pattern = u"hit", .Mode = ncMatches};
    // Each point and folder changes the order of the walk from there on;
    // the last one names a folder only reachable through the link.
    const std::vector<std::pair<size_t, std::u16string>> cases = {
        {3, u"/d4"}, {9, u"/D3/E1"}, {40, u"/d5/e4"}, {120, u"/d0/link-to-e2"}, {60, u"/nowhere"}};
    for (const auto& [at, prio] : cases) {
        SCOPED_TRACE(Utf16ToUtf8(prio));
        auto setPrio = [at = at, prio = prio](TTrawlixer& job, size_t n) {
            if (n == at) job.SetPrioFolder(prio);
            // Moving on to a second folder later in the run.
            if (n == at + 50) job.SetPrioFolder(u"/d1/e4");
        };
        const auto plain = Sequence(Plain(), s, setPrio);
        for (const auto& tuning : Spread()) EXPECT_EQ(Sequence(tuning, s, setPrio), plain);
    }
}

TEST_F(TrawlixerSequenceTest, TerminatedOnTheWay) {
    const TSearch s{.Pattern = u"hit", .Mode = ncMatches};
    const auto full = Sequence(Plain(), s, nullptr);
    for (size_t stopAt : {size_t(1), size_t(2), size_t(17), size_t(100), full.size() - 1}) {
        SCOPED_TRACE(stopAt);
        auto stop = [stopAt](TTrawlixer& job, size_t n) {
            if (n == stopAt) job.Terminate();
        };
        const std::vector<std::string> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(stopAt));
        EXPECT_EQ(Sequence(Plain(), s, stop), prefix);
        for (const auto& tuning : Spread()) EXPECT_EQ(Sequence(tuning, s, stop), prefix);
    }
}

TEST_F(TrawlixerSequenceTest, HandlerErrorOnTheWay) {
    const TSearch s{.Pattern = u"hit", .Mode = ncMatches};
    auto fail = [](TTrawlixer&, size_t n) {
        if (n == 77) throw std::runtime_error("handler gives up");
    };
    const auto plain = Sequence(Plain(), s, fail);
    ASSERT_EQ(plain.size(), 79u);
    EXPECT_EQ(plain[77], "0 handler gives up");
    for (const auto& tuning : Spread()) EXPECT_EQ(Sequence(tuning, s, fail), plain);
}

// Large files share a byte budget; one larger than all of it waits until
// nothing else is held and then takes everything, so it is still read.
TEST(ByteBudgetTest, LargerThanTheWholeBudgetWaitsForAllOfIt) {
    TByteBudget budget(100);
    const size_t small = budget.Acquire(30);
    EXPECT_EQ(small, 30u);
    std::atomic<bool> got{false};
    size_t taken = 0;
    std::thread big([&] {
        taken = budget.Acquire(1000);
        got = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(got.load());  // 70 of 100 free: not enough for "everything"
    budget.Release(small);
    big.join();
    EXPECT_EQ(taken, 100u);
    budget.Release(taken);
    EXPECT_EQ(budget.Acquire(100), 100u);
}

// Whatever a handler throws, even what is no exception object, the run ends
// with nmError and nmDone.
TEST_F(TrawlixerTest, HandlerThrowingAnythingStillEndsWithDone) {
    Dir.Write("a.txt", "x");
    Rec.OnEvent = [](const TRecorded& e) {
        if (e.Nm == nmMatchFound) throw 42;
    };
    Run({}, false);
    ASSERT_EQ(Rec.Events.size(), 4u) << Rec.Dump(Dir.Path16());
    EXPECT_EQ(Rec.Events[2].Nm, nmError);
    EXPECT_EQ(Rec.Events[2].Msg, u"Unknown error");
    EXPECT_EQ(Rec.Events[3].Nm, nmDone);
}
