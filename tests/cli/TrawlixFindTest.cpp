// trawlix-find end to end on temporary trees: the output forms, the exit
// status, options and switches, the progress line, replacing, and a reader
// that goes away. Most runs call the front end in process; a few run the
// program itself to see what only a process shows (SIGPIPE, the bytes that
// a process writes). Written in the platform's separators; what differs on
// Windows (its "/" switch rule, its messages, no undo journal) is checked
// there, and what it lacks (FIFOs, sockets, permission bits) is left out.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <clocale>
#include <csignal>
#include <climits>
#include <filesystem>
#include <sstream>
#include <optional>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/FdOutput.h"
#include "cli/TrawlixFind.h"
#include "engine/base/PathSeparator.h"
#include "engine/platform/FileHandle.h"
#include "engine/platform/ReadSeam.h"
#include "support/EnvScope.h"
#include "support/Program.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

struct TResult {
    int Status = -1;
    std::string Out, Err;
};

TResult Find(const std::vector<std::string>& args, bool terminal = false, int columns = 80) {
    std::ostringstream out, err;
    TResult r;
    r.Status = RunTrawlixFind(args, out, err, terminal, columns);
    r.Out = out.str();
    r.Err = err.str();
    return r;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// The system's message for a path that leads nowhere.
std::string NoSuchFile() {
#ifdef _WIN32
    return U8(SystemErrorText(ERROR_FILE_NOT_FOUND));
#else
    return "No such file or directory";
#endif
}

// One file a folder level, so that the order in which the job finds files is
// fixed (z.txt in the folder itself, then sub, then sub/deep), while the tree
// sorts folders before files: the two orders differ.
class TrawlixFindTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.Write("z.txt", "cat\nCat cat\n");
        Dir.Write("sub/a.txt", "\tthe cat sat on a cat\n");
        Dir.Write("sub/deep/b.md", "nothing here\n");
        Dir.Write("sub/deep/c.txt", "concatenate\n");
    }
    std::string D() const { return Dir.Path(); }

    TempDir Dir;
};

TEST_F(TrawlixFindTest, OutputForms) {
    const std::string d = D();
    // Ignoring case, counting files: what no option and --tree both print.
    const std::string defaultTree = d + "\u2022" "3\u2022" "cat\u2022\u2022\n"
        "  /sub\u2022" "2\n"
        "    /deep\u2022" "1\n"
        "      c.txt\n"
        "    a.txt\n"
        "  z.txt\n";
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"tree by default, ignoring case, counting files",
         {d, "cat"},
         defaultTree},
        {"--tree is the same",
         {"--tree", d, "cat"},
         defaultTree},
        {"counting matches",
         {"/a", d, "cat"},
         d + "\u2022" "3\u00b7" "6\u2022" "cat\u2022\u2022\n"
             "  /sub\u2022" "2\u00b7" "3\n"
             "    /deep\u2022" "1\n"
             "      c.txt\u2022" "1\n"
             "    a.txt\u2022" "2\n"
             "  z.txt\u2022" "3\n"},
        {"case-sensitive",
         {"/-ca", d, "cat"},
         d + "\u2022" "3\u00b7" "5\u2022" "cat\u2022\u2022\n"
             "  /sub\u2022" "2\u00b7" "3\n"
             "    /deep\u2022" "1\n"
             "      c.txt\u2022" "1\n"
             "    a.txt\u2022" "2\n"
             "  z.txt\u2022" "2\n"},
        {"file filter and exclusion in the root's text",
         {d, "\\.txt$", "z\\.", "cat"},
         d + "\u2022" "2\u2022" "cat\u2022\\.txt$\u2022z\\.\n"
             "  /sub\u2022" "2\n"
             "    /deep\u2022" "1\n"
             "      c.txt\n"
             "    a.txt\n"},
        {"paths in the order found",
         {"--paths", d, "cat"},
         d + "/z.txt\n" + d + "/sub/a.txt\n" + d + "/sub/deep/c.txt\n"},
        {"counts in the order found",
         {"--counts", "/a", d, "cat"},
         d + "/z.txt:3\n" + d + "/sub/a.txt:2\n" + d + "/sub/deep/c.txt:1\n"},
        {"counts of files",
         {d, "--counts", "cat"},
         d + "/z.txt:1\n" + d + "/sub/a.txt:1\n" + d + "/sub/deep/c.txt:1\n"},
        {"lines below each file, tabs at 4",
         {"--lines", d, "cat"},
         d + "\u2022" "3\u2022" "cat\u2022\u2022\n"
             "  /sub\u2022" "2\n"
             "    /deep\u2022" "1\n"
             "      c.txt\n"
             "        000001\u2022" "concatenate\n"
             "    a.txt\n"
             "      000001\u2022" "    the cat sat on a cat\n"
             "  z.txt\n"
             "    000001\u2022" "cat\n"
             "    000002\u2022" "Cat cat\n"},
        {"lines with another tab size",
         {"--tree", "--lines", "--tab-size=2", "/-c", d, "Cat"},
         d + "\u2022" "1\u2022" "Cat\u2022\u2022\n"
             "  z.txt\n"
             "    000002\u2022" "Cat cat\n"},
        {"lines with tabs at 2",
         {"--lines", "--tab-size=2", d, "sat"},
         d + "\u2022" "1\u2022" "sat\u2022\u2022\n"
             "  /sub\u2022" "1\n"
             "    a.txt\n"
             "      000001\u2022" "  the cat sat on a cat\n"},
        {"tab size beyond any integer counts as 256",
         {"--lines", "--tab-size=99999999999", d, "sat"},
         d + "\u2022" "1\u2022" "sat\u2022\u2022\n"
             "  /sub\u2022" "1\n"
             "    a.txt\n"
             "      000001\u2022" + std::string(256, ' ') + "the cat sat on a cat\n"},
        {"tab size below any integer counts as 1",
         {"--lines", "--tab-size=-99999999999", d, "sat"},
         d + "\u2022" "1\u2022" "sat\u2022\u2022\n"
             "  /sub\u2022" "1\n"
             "    a.txt\n"
             "      000001\u2022" " the cat sat on a cat\n"},
        {"nothing found: the root alone",
         {d, "zebra"},
         d + "\u2022" "0\u2022" "zebra\u2022\u2022\n"},
        {"nothing found: no paths", {"--paths", d, "zebra"}, ""},
        {"nothing found: no counts", {"--counts", d, "zebra"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TResult r = Find(c.args);
        EXPECT_EQ(r.Out, Seps(c.out));
        EXPECT_EQ(r.Err, "");
    }
}

// Names differ by their case on Linux alone: on Windows a folder given in
// other letters is the same folder, and the paths found begin as it was
// given.
TEST_F(TrawlixFindTest, AFolderGivenInOtherLettersIsTheSameFolderOnWindowsOnly) {
    std::string upper = D();
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    ASSERT_NE(upper, D());
    TResult r = Find({"--paths", upper, "cat"});
#ifdef _WIN32
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, upper + Seps("/z.txt\n") + upper + Seps("/sub/a.txt\n") + upper + Seps("/sub/deep/c.txt\n"));
#else
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: cannot search '" + upper + "': " + NoSuchFile() + "\n");
#endif
}

TEST_F(TrawlixFindTest, SubMatchCountsInTreeAndCountsForms) {
    TempDir t;
    t.Write("top.txt", "cat ca cab\n");    // "cat" has groups 1 and 2; both "ca" only group 1
    t.Write("s/inner.txt", "CAT cat\n");
    const std::string d = t.Path();
    const std::string expr = "c(a)(t)?(x)?";

    TResult counts = Find({"/sr", "--counts", d, expr});
    EXPECT_EQ(counts.Status, 0);
    EXPECT_EQ(counts.Out, Seps(d + "/top.txt:3:3:1:0\n" + d + "/s/inner.txt:2:2:2:0\n"));

    TResult tree = Find({"/sr", d, expr});
    EXPECT_EQ(tree.Out, d + "\u2022" "2\u00b7" "5 \\1=5 \\2=3 \\3=0\u2022" + expr + "\u2022\u2022\n" +
                            Seps("  /s\u2022" "1\u00b7" "2 \\1=2 \\2=2 \\3=0\n"
                                 "    inner.txt\u2022" "2 \\1=2 \\2=2 \\3=0\n"
                                 "  top.txt\u2022" "3 \\1=3 \\2=1 \\3=0\n"));

    // Two groups: three counts, joined by middle dots.
    TResult two = Find({"/s+r", "--counts", d, "c(a)(t)?"});
    EXPECT_EQ(two.Out, Seps(d + "/top.txt:3:3:1\n" + d + "/s/inner.txt:2:2:2\n"));
}

TEST_F(TrawlixFindTest, ExitStatusAndMessages) {
    const std::string d = D();
    Dir.Write("file.txt", "x");
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string errFirstLine;  // exact; empty: no message at all
    };
    const std::string unknownX = "trawlix-find: Unknown command line option at position 2:\"/x\"";
    const Case cases[] = {
        {"match", {d, "cat"}, 0, ""},
        {"no match", {d, "zebra"}, 1, ""},
        {"switch letters taken", {"/CMAR", d, "c.t"}, 0, ""},
        {"bad switch", {"/x", d, "cat"}, 2, unknownX},
        {"bad switch later letter", {"/CMx", d, "cat"}, 2,
         "trawlix-find: Unknown command line option at position 4:\"/CMx\""},
        {"bad long option", {"--bogus", d, "cat"}, 2, "trawlix-find: unknown option '--bogus'"},
        {"bad short option", {"-x", d, "cat"}, 2, "trawlix-find: unknown option '-x'"},
        {"expression with a dash needs --", {d, "-flag"}, 2, "trawlix-find: unknown option '-flag'"},
        {"value for a plain option", {"--tree=1", d, "cat"}, 2, "trawlix-find: option '--tree' takes no value"},
        {"tab size not a number", {"--tab-size=abc", d, "cat"}, 2,
         "trawlix-find: option '--tab-size' needs a whole number, not 'abc'"},
        {"tab size with a tail", {"--tab-size=4x", d, "cat"}, 2,
         "trawlix-find: option '--tab-size' needs a whole number, not '4x'"},
        {"tab size empty", {"--tab-size=", d, "cat"}, 2,
         "trawlix-find: option '--tab-size' needs a whole number, not ''"},
        {"tab size with a sign and nothing else", {"--tab-size=-", d, "cat"}, 2,
         "trawlix-find: option '--tab-size' needs a whole number, not '-'"},
        {"tab size without value", {"--tab-size", d, "cat"}, 2,
         "trawlix-find: option '--tab-size' needs a number: --tab-size=N"},
        {"replace without value", {"--replace", d, "cat"}, 2,
         "trawlix-find: option '--replace' needs its text: --replace=TEXT"},
        {"two forms", {"--paths", "--counts", d, "cat"}, 2,
         "trawlix-find: --tree, --paths, --counts and --grep exclude one another"},
        {"lines with paths", {"--lines", "--paths", d, "cat"}, 2, "trawlix-find: --lines goes with the tree form only"},
        {"lines with grep", {"--lines", "--grep", d, "cat"}, 2, "trawlix-find: --lines goes with the tree form only"},
        {"column without grep", {"--column", d, "cat"}, 2, "trawlix-find: --column goes with --grep only"},
        {"short help", {"-h"}, 0, ""},
        {"short version", {"-V"}, 0, ""},
        {"short option with a value", {"-s=1", d, "cat"}, 2, "trawlix-find: unknown option '-s=1'"},
        {"rejected expression", {"/r", d, "("}, 2, "trawlix-find: expression: missing closing parenthesis at offset 1"},
        {"plain text with an empty alternative", {d, "cat||dog"}, 2,
         "trawlix-find: expression: The search expression \"cat||dog\" is plain text with an empty alternative (a "
         "\"|\" at its start or end, or two in a row), which would match at every position of every file; set "
         "RegExp to search for it as an expression"},
        {"the same as an expression", {"/r", d, "cat||dog"}, 0, ""},
        {"plain text with two texts", {d, "cat|dog"}, 0, ""},
        {"no arguments", {}, 2, "trawlix-find: FOLDER and EXPRESSION are needed"},
        {"folder alone", {d}, 2, "trawlix-find: FOLDER and EXPRESSION are needed"},
        {"switch and folder", {"/r", d}, 2, "trawlix-find: FOLDER and EXPRESSION are needed"},
        {"five positional", {d, "a", "b", "c", "cat"}, 2,
         "trawlix-find: too many arguments: at most FOLDER FILES NOTFILES EXPRESSION"},
        {"four positional after a switch", {"/a", d, "", "", "cat"}, 0, ""},
        {"lone slash is a switch argument", {"/", d, "cat"}, 0, ""},
        {"missing folder", {d + Seps("/nope"), "cat"}, 2,
         "trawlix-find: cannot search '" + d + Seps("/nope") + "': " + NoSuchFile()},
        {"file as folder", {d + Seps("/file.txt"), "x"}, 2,
         "trawlix-find: cannot search '" + d + Seps("/file.txt") + "': not a folder"},
        {"help", {"--help"}, 0, ""},
        {"version", {"--version"}, 0, ""},
        {"help wins over what follows", {"--help", "--bogus"}, 0, ""},
        {"bad option before help", {"--bogus", "--help"}, 2, "trawlix-find: unknown option '--bogus'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TResult r = Find(c.args);
        EXPECT_EQ(r.Status, c.status);
        if (c.errFirstLine.empty()) {
            EXPECT_EQ(r.Err, "");
        } else {
            EXPECT_EQ(FirstLine(r.Err), c.errFirstLine);
        }
    }
}

TEST_F(TrawlixFindTest, RejectedExpressionIsNamedAndNoSearchStarts) {
    TResult r = Find({"/r", D(), "("});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: expression: missing closing parenthesis at offset 1\n");
    // As plain text the same "(" is escaped and simply not found.
    EXPECT_EQ(Find({D(), "("}).Status, 1);
}

TEST_F(TrawlixFindTest, RejectedExpressionsAreNamedWithAHintForShellPatterns) {
    const std::string d = D();
    const std::string quantifier = "quantifier does not follow a repeatable item at offset 0\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{d, "*.h", "cat"},
         "trawlix-find: file filter: " + quantifier +
             "trawlix-find: the filters are regular expressions, for example \\.h$\n"},
        {{d, "", "*.txt", "cat"},
         "trawlix-find: exclusion filter: " + quantifier +
             "trawlix-find: the filters are regular expressions, for example \\.txt$\n"},
        {{d, "?*.{c,h}", "cat"},
         "trawlix-find: file filter: " + quantifier +
             "trawlix-find: the filters are regular expressions, for example \\.h$\n"},
        {{d, "(", "cat"}, "trawlix-find: file filter: missing closing parenthesis at offset 1\n"},
        {{d, "\\.txt$", "a(", "cat"}, "trawlix-find: exclusion filter: missing closing parenthesis at offset 2\n"},
        {{"/r", d, "*cat"}, "trawlix-find: expression: " + quantifier},
#ifndef _WIN32  // arguments come as UTF-16 there, not as bytes of a locale's charset
        // In the C locale a byte above 0x7F is no text.
        {{d, "caf\xe9", "cat"},
         "trawlix-find: file filter: UTF-16 error: isolated low surrogate at offset 3\n"
         "trawlix-find: it holds bytes that are no text in the locale's charset (ANSI_X3.4-1968); set LC_ALL or "
         "LANG to the charset the names and files are written in\n"},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        TResult r = Find(c.args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Out, "");  // no search, so no partial tree
        EXPECT_EQ(r.Err, c.err);
    }
}

TEST_F(TrawlixFindTest, UsageErrorsPointToHelp) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"/x", D(), "cat"}, {D()}}) {
        TResult r = Find(args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Out, "");
        const std::string last = "Try 'trawlix-find --help' for more information.\n";
        ASSERT_GE(r.Err.size(), last.size());
        EXPECT_EQ(r.Err.substr(r.Err.size() - last.size()), last);
    }
}

TEST_F(TrawlixFindTest, HelpAndVersion) {
    TResult v = Find({"--version"});
    EXPECT_EQ(v.Out, "trawlix-find 0.1.0\n");
    EXPECT_EQ(Find({"-V"}).Out, v.Out);
    TResult h = Find({"--help"});
    EXPECT_EQ(Find({"-h"}).Out, h.Out);
    EXPECT_EQ(FirstLine(h.Out), "Usage: trawlix-find [OPTIONS] [/SWITCHES] FOLDER [FILES [NOTFILES]] EXPRESSION");
    for (const char* word : {"--tree", "--paths", "--counts", "--grep", "--column", "--lines", "--tab-size=N",
                             "--replace=TEXT", "-s, --no-messages", "-h, --help", "-V, --version", "Exit status",
                             "Case is ignored unless /-c is given, in the search and in --replace alike.\n",
                             "^ and $ match at the start and end of the whole file unless /M is given.\n",
                             "Links to folders and files are followed"})
        EXPECT_NE(h.Out.find(word), std::string::npos) << word;
}

TEST(TrawlixFindSwitchTest, PlainTextRegExpAndMultiLine) {
    TempDir t;
    t.Write("lit.txt", "x a+b y\n");
    t.Write("re.txt", "aab\n");
    t.Write("bar.txt", "cat\n");
    t.Write("dog.txt", "dog\n");
    t.Write("ml.txt", "first\nbee\n");
    const std::string d = t.Path();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string paths;  // file names below d, in tree order
    };
    const Case cases[] = {
        {"plain text is literal", {d, "a+b"}, "lit.txt"},
        {"regexp is not", {"/r", d, "a+b"}, "re.txt"},
        {"later letter overrides", {"/r-r", d, "a+b"}, "lit.txt"},
        {"bar stays an alternation in plain text", {d, "cat|dog"}, "bar.txt dog.txt"},
        {"ignore case is on by default", {d, "BEE"}, "ml.txt"},
        {"ignore case off", {"/-c", d, "BEE"}, ""},
        {"single line: ^ at the start only", {"/r", d, "^bee"}, ""},
        {"multi line: ^ at each line", {"/rm", d, "^bee"}, "ml.txt"},
        {"plain text ^ is literal also with multi line", {"/m", d, "^bee"}, ""},
        {"file filter", {d, std::string("^.*") + (kPathSeparatorByte == '/' ? "/" : "\\\\") + "(re|lit)\\.txt$", "a"},
         "lit.txt re.txt"},
        {"exclusion filter", {d, "", "re\\.txt$", "a"}, "bar.txt lit.txt"},
        {"-- before an expression with a dash", {"--paths", d, "--", "-x"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--paths");
        TResult r = Find(args);
        // One folder: the order found is the file system's.
        std::vector<std::string> found;
        std::istringstream lines(r.Out);
        for (std::string line; std::getline(lines, line);) {
            ASSERT_EQ(line.rfind(d + kPathSeparatorByte, 0), 0u) << line;
            found.push_back(line.substr(d.size() + 1));
        }
        std::sort(found.begin(), found.end());
        std::string names;
        for (const std::string& name : found) names += (names.empty() ? "" : " ") + name;
        EXPECT_EQ(names, c.paths);
        EXPECT_EQ(r.Status, c.paths.empty() ? 1 : 0);
    }
}

TEST(TrawlixFindSwitchTest, DoubleDashEndsOptionsAndTheSwitchArgument) {
    TempDir t;
    t.Write("-dir/f.txt", "-v here\n");
    const std::string d = t.Path();
    TResult r = Find({"--paths", "--", d + Seps("/-dir"), "-v"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, d + Seps("/-dir/f.txt\n"));

    // After "--" a word beginning with "/" is the folder, not switches; this
    // one does not exist.
    TResult s = Find({"--", "/r", d, "x"});
    EXPECT_EQ(s.Status, 2);
    EXPECT_EQ(s.Err, "trawlix-find: cannot search '/r': " + NoSuchFile() + "\n");
}

#ifdef _WIN32
// Paths there begin with a drive letter or a backslash: a first argument
// that begins with "/" switches even when it names a folder of the current
// drive (here the working folder, which Wine also finds by its Linux path),
// and the message tells how to search that folder.
TEST(TrawlixFindSwitchTest, AFirstArgumentWithASlashIsTheSwitchArgumentEvenWhenItNamesAFolder) {
    std::string slashed = "/" + U8(std::filesystem::current_path().relative_path().u16string());
    for (char& c : slashed)
        if (c == '\\') c = '/';
    ASSERT_TRUE(std::filesystem::is_directory(slashed)) << slashed;
    TResult r = Find({"--paths", slashed, "^$", "x"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    const std::string lead = "trawlix-find: Unknown command line option at position ";
    EXPECT_EQ(r.Err.substr(0, lead.size()), lead) << r.Err;
    EXPECT_NE(r.Err.find(":\"" + slashed + "\"\ntrawlix-find: to search the folder " + slashed +
                         ", give it after --: trawlix-find -- " + slashed + " ...\n"),
              std::string::npos)
        << r.Err;
}
#endif

TEST(TrawlixFindSwitchTest, TopLevelFolderWithALetterThatIsNoSwitchIsTheFolder) {
#ifndef _WIN32  // there every first argument with a "/" switches (the test above)
    // "/etc" holds letters that are no switches and names a folder: it is
    // searched (no file passes this filter, so nothing is found).
    TResult r = Find({"--paths", "/etc", "^$", "x"});
    EXPECT_EQ(r.Status, 1) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err.find("Unknown command line option"), std::string::npos) << r.Err;
#endif
    // "/" alone is a switch argument without letters, so one word is left;
    // the message says how to search it instead.
    TResult slash = Find({"/", "x"});
    EXPECT_EQ(slash.Status, 2);
    EXPECT_EQ(slash.Err,
              "trawlix-find: FOLDER and EXPRESSION are needed\n"
              "trawlix-find: to search the folder /, give it after --: trawlix-find -- / ...\n"
              "Try 'trawlix-find --help' for more information.\n");
    // A switch argument that is not a folder is refused for its letter.
    TResult q = Find({"/qqq", "x", "y"});
    EXPECT_EQ(q.Err,
              "trawlix-find: Unknown command line option at position 2:\"/qqq\"\n"
              "Try 'trawlix-find --help' for more information.\n");
}

TEST(TrawlixFindSwitchTest, NonAsciiAndOddBytesComeOutAsOnDisk) {
    TempDir t;
    const std::string odd = "caf\xc3\xa9-\xff\xfe.txt";  // UTF-8 é, then two bytes that are no UTF-8
    // On Windows the two bytes are the lone surrogates U+DCFF U+DCFE of a
    // name, which Wine cannot keep (it stores names as UTF-8).
    try {
        t.Write(odd, "na\xc3\xafve\n");
    } catch (const std::exception& e) {
        GTEST_SKIP() << "a name with bytes that are no UTF-8 cannot be made here: " << e.what();
    }
    const std::string d = t.Path();
    TResult paths = Find({"--paths", d, "na\xc3\xafve"});
    EXPECT_EQ(paths.Status, 0);
    EXPECT_EQ(paths.Out, d + kPathSeparatorByte + odd + "\n");
    TResult tree = Find({d, "NA\xc3\x8fVE"});  // ignore case folds beyond ASCII too
    EXPECT_EQ(tree.Out, d + "\u2022" "1\u2022" "NA\xc3\x8fVE\u2022\u2022\n  " + odd + "\n");
}

TEST(TrawlixFindProgressTest, TerminalShowsOneClearedLineCutToWidth) {
    TempDir t;
    t.Write("a/b/c.txt", "cat\n");
    const std::string d = t.Path();
    TResult r = Find({d, "cat"}, /*terminal=*/true, /*columns=*/20);
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(FirstLine(r.Out), d + "\u2022" "1\u2022" "cat\u2022\u2022");
    // The first progress (the searched folder itself) is always drawn; the
    // line ends cleared.
    const std::string first = "\r" + ("..." + d).substr(0, 19) + "\x1b[K";
    ASSERT_EQ(r.Err.rfind(first, 0), 0u) << Escaped(r.Err);
    const std::string clear = "\r\x1b[K";
    ASSERT_GE(r.Err.size(), first.size() + clear.size());
    EXPECT_EQ(r.Err.substr(r.Err.size() - clear.size()), clear);
    // Every drawn text fits in 19 columns and none breaks the line.
    EXPECT_EQ(r.Err.find('\n'), std::string::npos);
    std::istringstream parts(r.Err);
    for (std::string part; std::getline(parts, part, '\r');) {
        if (part.empty()) continue;
        ASSERT_GE(part.size(), 3u);
        EXPECT_EQ(part.substr(part.size() - 3), "\x1b[K");
        EXPECT_LE(part.size() - 3, 19u) << Escaped(part);
    }

    // Not a terminal: nothing at all.
    EXPECT_EQ(Find({d, "cat"}, false, 20).Err, "");
}

TEST(TrawlixFindProgressTest, ControlCharactersAndWideTextDoNotBreakTheLine) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows allows no control characters in file names";
#endif
    TempDir t;
    t.Write("x\ny\x1b/f.txt", "cat\n");
    const std::string folder = t / "x\ny\x1b";
    TResult r = Find({folder, "cat"}, true, 400);
    ASSERT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err.rfind("\r..." + t.Path() + Seps("/x?y?\x1b[K"), 0), 0u) << Escaped(r.Err);

}

TEST(TrawlixFindProgressTest, WideCharactersTakeTwoColumns) {
    // Widths come from the locale, which the program takes from the
    // environment; a UTF-8 one is what a terminal of CJK names runs in.
    // Windows' console gives them by the character (the program's own table).
    const std::string oldLocale = std::setlocale(LC_CTYPE, nullptr);
#ifndef _WIN32
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
#endif
    const std::filesystem::path oldDir = std::filesystem::current_path();

    TempDir w;
    const std::string wide = "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5";  // 5 x U+65E5
    w.Write(wide + "/f.txt", "cat\n");
    // A relative folder keeps the progress text short: "..." and 4 of the 5
    // wide characters fill the 11 columns of a 12-column line.
    std::filesystem::current_path(std::filesystem::path(w.Path16()));
    TResult v = Find({wide, "cat"}, true, 12);
    std::filesystem::current_path(oldDir);
    std::setlocale(LC_CTYPE, oldLocale.c_str());
    EXPECT_EQ(v.Status, 0);
    EXPECT_EQ(v.Err.rfind("\r..." + wide.substr(0, 12) + "\x1b[K", 0), 0u) << Escaped(v.Err);
}

TEST_F(TrawlixFindTest, EntriesThatCouldNotBeSearchedAreToldAndMakeTheStatus2) {
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    const std::string d = D();
    Dir.Symlink("nowhere", "sub/broken");
    Dir.Symlink("nowhere", "sub/deep/broken");
    const std::string told = "trawlix-find: " + d + Seps("/sub/broken: ") + NoSuchFile() + "\n" +
                             "trawlix-find: " + d + Seps("/sub/deep/broken: ") + NoSuchFile() + "\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const Case cases[] = {
        {{"--counts", d, "cat"}, 2, told},
        {{"--counts", d, "zebra"}, 2, told},
        {{"-s", "--counts", d, "cat"}, 0, ""},
        {{"--no-messages", "--counts", d, "zebra"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1] + " " + c.args[0]);
        TResult r = Find(c.args);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Err, c.err);
        // The output is the same either way.
        EXPECT_EQ(r.Out, c.args.back() == "cat" ? Seps(d + "/z.txt:1\n" + d + "/sub/a.txt:1\n" + d + "/sub/deep/c.txt:1\n")
                                                : "");
    }
}

TEST_F(TrawlixFindTest, EntriesThatCouldNotBeSearchedAreToldAsTheSearchComesToThem) {
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    Dir.Symlink("nowhere", "sub/broken");
    // Output and messages into one stream, as on a terminal.
    std::ostringstream both;
    EXPECT_EQ(RunTrawlixFind({"--paths", D(), "cat"}, both, both), 2);
    const std::string text = both.str();
    const size_t told = text.find("trawlix-find: " + D() + Seps("/sub/broken: ") + NoSuchFile() + "\n");
    ASSERT_NE(told, std::string::npos) << text;
    EXPECT_LT(text.find(D() + Seps("/z.txt\n")), told) << text;
    EXPECT_GT(text.find(D() + Seps("/sub/deep/c.txt\n")), told) << text;
}

#ifndef _WIN32  // Windows' folders hold no FIFOs, sockets or devices
// As with grep and ripgrep, FIFOs, sockets and devices are passed without a
// word and leave the status to the matches.
TEST_F(TrawlixFindTest, SpecialFilesAreSkippedQuietly) {
    const std::string d = D();
    ASSERT_EQ(mkfifo((Dir / "sub/pipe").c_str(), 0600), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = Dir / "sub/deep/socket";
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    sockPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    Dir.Symlink("/dev/null", "sub/device");
    for (const char* expression : {"cat", "zebra"}) {
        SCOPED_TRACE(expression);
        TResult r = Find({"--paths", d, expression});
        EXPECT_EQ(r.Status, expression == std::string("cat") ? 0 : 1);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Out, expression == std::string("cat") ? d + "/z.txt\n" + d + "/sub/a.txt\n" + d + "/sub/deep/c.txt\n"
                                                          : "");
    }
    close(sock);
}
#endif

// A folder removed after its parent was listed, before the search lists it:
// missed without a word, and the status stays the matches'.
TEST_F(TrawlixFindTest, AFolderGoneBeforeItIsListedIsMissedQuietly) {
    struct TRemover : IReadSeam {
        std::string Folder;
        std::atomic<bool> Removed{false};
        void BeforeOpen(const std::string& path) override {
            if (path != Folder) return;
            std::filesystem::remove_all(Folder);
            Removed = true;
        }
    } seam;
    seam.Folder = Dir / "sub/deep";
    SetReadSeam(&seam);
    TResult r = Find({"--paths", D(), "cat"});
    SetReadSeam(nullptr);
    EXPECT_TRUE(seam.Removed.load());
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, Seps(D() + "/z.txt\n" + D() + "/sub/a.txt\n"));
}

#ifndef _WIN32  // permission bits; Wine enforces no access rights
TEST_F(TrawlixFindTest, FolderThatCannotBeListedIsAnError) {
    if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    ASSERT_EQ(chmod(D().c_str(), 0300), 0);
    TResult r = Find({D(), "cat"});
    chmod(D().c_str(), 0700);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: cannot search '" + D() + "': Permission denied\n");
}
#endif

TEST_F(TrawlixFindTest, ReplaceWritesFilesAndTellsHowMany) {
    TResult r = Find({"--replace=<$&>", D(), "cat"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "Performed replace, 3 file(s) changed.\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "<cat>\n<Cat> <cat>\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/a.txt"), "\tthe <cat> sat on a <cat>\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/deep/c.txt"), "con<cat>enate\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/deep/b.md"), "nothing here\n");
}

TEST_F(TrawlixFindTest, ReplaceWithAFormPrintsTheSearchFirst) {
    TResult r = Find({"--paths", "/-c", "--replace=", D(), "Cat"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, D() + Seps("/z.txt\n") + "Performed replace, 1 file(s) changed.\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "cat\n cat\n");

    // --lines shows the lines as they were before the replace.
    TResult l = Find({"--lines", "--replace=dog", D(), "cat"});
    EXPECT_EQ(l.Status, 0);
    EXPECT_NE(l.Out.find("    000001\u2022" "cat\n    000002\u2022" " cat\n"), std::string::npos) << l.Out;
    EXPECT_EQ(l.Out.substr(l.Out.size() - 38), "Performed replace, 3 file(s) changed.\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "dog\n dog\n");
}

TEST_F(TrawlixFindTest, ReplaceWithNothingFound) {
    TResult r = Find({"--replace=x", D(), "zebra"});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Out, "Performed replace, 0 file(s) changed.\n");
}

TEST_F(TrawlixFindTest, ReplaceNamesUntouchedFiles) {
    // A marked UTF-8 file with a broken sequence cannot be written back as read.
    Dir.Write("sub/broken.txt", "\xEF\xBB\xBF" "cat \xFF\n");
    TResult r = Find({"--replace=dog", D(), "cat"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out,
              "Performed replace, 3 file(s) changed.\n"
              "Left untouched, 1 file(s):\n"
              "  " + D() + Seps("/sub/broken.txt") + ": broken UTF-8 sequences\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/broken.txt"), "\xEF\xBB\xBF" "cat \xFF\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "dog\ndog dog\n");
}

TEST_F(TrawlixFindTest, FileThatCannotBeWrittenIsLeftAndTheOthersReplaced) {
    // On Windows the read-only attribute.
    std::filesystem::permissions(std::filesystem::path(Dir.Path16("sub/a.txt")),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                     std::filesystem::perms::others_read);
    TResult r = Find({"--replace=dog", D(), "cat"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out,
              "Performed replace, 2 file(s) changed.\n"
              "Left untouched, 1 file(s):\n"
              "  " + D() + Seps("/sub/a.txt") + ": read-only\n");
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadBytes(Dir / "sub/a.txt"), "\tthe cat sat on a cat\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "dog\ndog dog\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/deep/c.txt"), "condogenate\n");
}

TEST_F(TrawlixFindTest, NoReplaceAfterASearchError) {
    TResult r = Find({"/r", "--replace=x", D(), "(cat"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: expression: missing closing parenthesis at offset 4\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "cat\nCat cat\n");
}

// A file on which the expression cannot be carried out ends the search: the
// tree shows the expression's message, the error output names the file too,
// and nothing is replaced.
TEST_F(TrawlixFindTest, AnExpressionThatCannotBeCarriedOutEndsTheSearchNamingTheFile) {
    std::string hostile;
    for (int i = 0; i < 200; ++i) hostile += std::string(45, 'a') + "!";
    // It does match, at its end (the "ab"), so that no prefilter can rule
    // the file out before the expression is carried out on it.
    hostile += "b\nab\n";
    Dir.Write("sub/deep/hostile.txt", hostile);
    for (const std::string replace : {"", "--replace=x"}) {
        SCOPED_TRACE(replace);
        std::vector<std::string> args = {"/r", D(), "c.t|(a+)+b"};
        if (!replace.empty()) args.insert(args.begin(), replace);
        TResult r = Find(args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(r.Err, "trawlix-find: " + D() + Seps("/sub/deep/hostile.txt") + ": match limit exceeded\n");
        if (replace.empty()) {
            EXPECT_NE(r.Out.find("\n  match limit exceeded\n"), std::string::npos) << r.Out;
        } else {
            EXPECT_EQ(r.Out, "");
        }
        EXPECT_EQ(ReadBytes(Dir / "z.txt"), "cat\nCat cat\n");
        EXPECT_TRUE(ReadBytes(Dir / "sub/deep/hostile.txt") == hostile);
    }
}

// ---- output that cannot be written

// Windows has no SIGPIPE: a write to a pipe without a reader fails there.
class TrawlixFindPipeTest : public TrawlixFindTest {
protected:
#ifndef _WIN32
    void SetUp() override {
        TrawlixFindTest::SetUp();
        FOldPipe = std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override { std::signal(SIGPIPE, FOldPipe); }
#endif

    // A pipe whose reader is gone before anything is written.
    struct TClosedPipe {
        int Fd[2] = {-1, -1};
#ifdef _WIN32
        TClosedPipe() {
            if (_pipe(Fd, 4096, _O_BINARY) == 0) _close(Fd[0]);
        }
        ~TClosedPipe() {
            if (Fd[1] >= 0) _close(Fd[1]);
        }
#else
        TClosedPipe() {
            if (pipe(Fd) == 0) close(Fd[0]);
        }
        ~TClosedPipe() {
            if (Fd[1] >= 0) close(Fd[1]);
        }
#endif
    };

    TResult RunTo(int fd, const std::vector<std::string>& args) {
        TFdOutputBuf buf(fd);
        std::ostream out(&buf);
        std::ostringstream err;
        TResult r;
        r.Status = RunTrawlixFind(args, out, err, false, 80);
        r.Err = err.str();
        return r;
    }

    // Every form that writes as it finds, into a pipe whose reader is gone,
    // searching root for "cat": the search's own status, nothing told.
    void ExpectQuietWhenTheReaderIsGone(const std::string& root) {
        // Not --grep: its lines are listed beside the walk and written as
        // they are ready, so on a busy machine the walk may end before the
        // first write finds the reader gone, and what it met meanwhile is
        // rightly told.
        for (const char* form : {"--paths", "--counts"}) {
            SCOPED_TRACE(form);
            TClosedPipe p;
            TResult r = RunTo(p.Fd[1], {form, root, "cat"});
            EXPECT_EQ(r.Status, 0);
            EXPECT_EQ(r.Err, "");
        }
    }

    void (*FOldPipe)(int) = SIG_DFL;
};

TEST_F(TrawlixFindPipeTest, ReaderGoneEndsQuietlyWithTheSearchStatus) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{D(), "cat"}, 0},
        {{D(), "zebra"}, 1},  // the root line alone is still written, and fails
        {{"--counts", D(), "cat"}, 0},
        {{"--grep", D(), "cat"}, 0},
        {{"/r", D(), "("}, 2},
        {{"--version"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        TClosedPipe p;
        ASSERT_GE(p.Fd[1], 0);
        TResult r = RunTo(p.Fd[1], c.args);
        EXPECT_EQ(r.Status, c.status);
        // Only the search's own error is told, not the failed writes.
        EXPECT_EQ(r.Err, c.status == 2 ? "trawlix-find: expression: missing closing parenthesis at offset 1\n" : "");
    }
}

TEST_F(TrawlixFindPipeTest, ReaderGoneStopsAStreamedSearchAtOnce) {
    // A file found first, in the folder itself, and a large tree below whose
    // every folder holds a link that leads nowhere, which a search that went
    // on would tell about.
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    TempDir t;
    t.Write("first.txt", "cat\n");
    for (int i = 0; i < 200; ++i) {
        const std::string folder = "d" + std::to_string(i);
        t.Write(folder + "/f.txt", "cat\n");
        t.Symlink("nowhere", folder + "/deep/broken");
    }
    ExpectQuietWhenTheReaderIsGone(t.Path());
    // Read to the end, the same tree tells of every such link.
    TResult all = Find({"--paths", t.Path(), "cat"});
    EXPECT_EQ(all.Status, 2);
    EXPECT_EQ(std::count(all.Err.begin(), all.Err.end(), '\n'), 200);
}

TEST_F(TrawlixFindPipeTest, NothingMetAfterTheFailedWriteIsTold) {
    // A folder's entries come after its parent's files, in the same
    // hand-over for a tree this small: the link after the failed write.
    if (!TempDir::CanSymlink()) GTEST_SKIP() << "symbolic links cannot be made here";
    TempDir t;
    t.Write("a.txt", "cat\n");
    t.Symlink("nowhere", "sub/broken");
    ExpectQuietWhenTheReaderIsGone(t.Path());
}

TEST_F(TrawlixFindPipeTest, ReaderGoneStopsBeforeReplacing) {
    TClosedPipe p;
    TResult r = RunTo(p.Fd[1], {"--tree", "--replace=dog", D(), "cat"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "cat\nCat cat\n");
}

TEST_F(TrawlixFindPipeTest, OtherWriteErrorsAreReported) {
#ifndef _WIN32  // a device that is always full
    int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    TResult r = RunTo(fd, {D(), "cat"});
    close(fd);
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Err, "trawlix-find: cannot write the output: No space left on device\n");
#endif

    // A stream that fails without saying why is an error too.
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);
    EXPECT_EQ(RunTrawlixFind({D(), "cat"}, out, err), 2);
    EXPECT_EQ(err.str(), "trawlix-find: cannot write the output\n");
}

// ---- the program itself

// Runs the program with stdout to a pipe (closed before the program writes
// when closeOut) and stderr to a pipe; SIGPIPE at its default in the child.
TProcessResult Spawn(const std::vector<std::string>& args, bool closeOut) {
    return RunProgram(TRAWLIX_FIND_PROGRAM, args, closeOut);
}

// The bytes of the output as the process writes them: on Windows too each
// line ends in LF alone, and a file's CR LF stays as it is.
TEST_F(TrawlixFindTest, ProgramPrintsWhatTheFrontEndPrints) {
    ASSERT_TRUE(CanRunProgram(TRAWLIX_FIND_PROGRAM)) << "build trawlix-find first: " << TRAWLIX_FIND_PROGRAM;
    Dir.Write("sub/crlf.txt", "a cat\r\nno\r\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--paths", D(), "cat"}, {"/a", D(), "cat"}, {D(), "zebra"}, {"/x", D(), "y"},
          {"--grep", D(), "cat"}, {"--lines", D(), "cat"}}) {
        TResult inProcess = Find(args);
        TProcessResult p = Spawn(args, false);
        ASSERT_TRUE(p.Exited);
        EXPECT_EQ(p.Status, inProcess.Status);
        EXPECT_EQ(p.Out, inProcess.Out);
        EXPECT_EQ(p.Err, inProcess.Err);  // stderr is no terminal: no progress line
    }
}

TEST_F(TrawlixFindTest, ProgramSurvivesAClosedPipe) {
    ASSERT_TRUE(CanRunProgram(TRAWLIX_FIND_PROGRAM)) << "build trawlix-find first: " << TRAWLIX_FIND_PROGRAM;
    TProcessResult p = Spawn({D(), "cat"}, true);
    EXPECT_TRUE(p.Exited) << "killed by signal " << p.Signal;
    EXPECT_EQ(p.Status, 0);
    EXPECT_EQ(p.Err, "");
}

}  // namespace

// Undo journals go below a state folder of the test's own.
class TrawlixFindUndoTest : public TrawlixFindTest {
protected:
    TempDir State;
    TEnvScope StateHome{"XDG_STATE_HOME", State.Path()};
};

#ifdef _WIN32
// A replace there keeps no journal yet: it writes its files all the same,
// and --undo says why it cannot.
TEST_F(TrawlixFindUndoTest, WindowsReplacesWithoutAJournalAndUndoSaysSo) {
    ASSERT_EQ(Find({"--replace=dog", D(), "cat"}).Status, 0);
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "dog\ndog dog\n");
    TResult r = Find({"--undo"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: Undo is not available on Windows yet: a replace there keeps no journal\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "dog\ndog dog\n");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(State.Path16("Trawlix"))));
}
#endif

TEST_F(TrawlixFindUndoTest, UndoRestoresWhatTheLastReplaceWroteAndListsTheRest) {
#ifdef _WIN32
    GTEST_SKIP() << "a replace on Windows keeps no undo journal yet";
#endif
    ASSERT_EQ(Find({"--replace=dog", D(), "cat"}).Status, 0);
    Dir.Write("z.txt", "changed meanwhile\n");
    TResult r = Find({"--undo"});
    EXPECT_EQ(r.Status, 2);
    const std::string journal = r.Out.substr(r.Out.rfind(' ') + 1);
    EXPECT_EQ(r.Out,
              "Undid replace, 2 file(s) restored.\n"
              "Left untouched, 1 file(s):\n"
              "  " + D() + Seps("/z.txt") + ": changed since the replace\n"
              "The journal is kept in " + journal);
    EXPECT_EQ(journal.compare(0, State.Path().size() + 14, State.Path() + "/Trawlix/undo/"), 0) << journal;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadBytes(Dir / "sub/a.txt"), "\tthe cat sat on a cat\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/deep/c.txt"), "concatenate\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "changed meanwhile\n");

    // Put back as the replace left it, the last file is restored too and the
    // journal goes.
    Dir.Write("z.txt", "dog\ndog dog\n");
    r = Find({"--undo"});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out, "Undid replace, 1 file(s) restored.\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "cat\nCat cat\n");
    r = Find({"--undo"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: There is no replace to undo\n");
}

TEST_F(TrawlixFindUndoTest, UndoGoesAlone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--undo", D(), "cat"}, {"--undo", "--replace=x"}, {"--undo", "--", D()}}) {
        TResult r = Find(args);
        EXPECT_EQ(r.Status, 2);
        EXPECT_EQ(FirstLine(r.Err), "trawlix-find: --undo goes alone");
    }
}

TEST_F(TrawlixFindUndoTest, AJournalThatCannotBeWrittenStopsTheReplaceBeforeAnyFile) {
#ifdef _WIN32
    GTEST_SKIP() << "a replace on Windows keeps no undo journal yet";
#endif
    State.Write("Trawlix", "a file where the folder belongs");
    TResult r = Find({"--replace=dog", D(), "cat"});
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "trawlix-find: Cannot keep the undo journal in \"" + State.Path() +
                         "/Trawlix/undo\": \"Trawlix\" is a link or no folder. Nothing was replaced\n");
    EXPECT_EQ(ReadBytes(Dir / "z.txt"), "cat\nCat cat\n");
    EXPECT_EQ(ReadBytes(Dir / "sub/a.txt"), "\tthe cat sat on a cat\n");
}
