// trawlix-find's grep form on a small fixture of exact bytes: CRLF and LF
// lines, two matches on a line, a UTF-16 file, a name that is no UTF-8, the
// column in bytes, and its agreement with the lines that --lines lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/TrawlixFind.h"
#include "engine/base/PathSeparator.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

struct TResult {
    int Status = -1;
    std::string Out, Err;
};

TResult Find(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    TResult r;
    r.Status = RunTrawlixFind(args, out, err);
    r.Out = out.str();
    r.Err = err.str();
    return r;
}

// One file a folder level, so that the order found is fixed: the root's file,
// then a/, a/b/, a/b/c/.
class GrepFormTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.Write("crlf.txt", "one cat\r\ntwo\r\ncat and cat\r\n");
        Dir.Write("a/lf.txt", "no\n\tcat here\n");
        Dir.Write("a/none.txt", "dog\n");
        // UTF-16LE with its mark: "é cat" LF "x".
        Dir.Write("a/b/u16.txt", std::string("\xFF\xFE\xE9\0 \0c\0a\0t\0\n\0x\0", 16));
        Dir.Write(Odd + "/" + OddName, "\xe9 cat\n");
    }
    std::string D() const { return Dir.Path(); }

    const std::string Odd = "a/b/c";
#ifdef _WIN32
    // Names are UTF-16 there and come out in UTF-8; a byte that is no UTF-8
    // would be a lone surrogate, which Wine cannot keep in a name.
    const std::string OddName = "caf\xc3\xa9.txt";
#else
    // Names are bytes, and come out as they are.
    const std::string OddName = "caf\xe9.txt";
#endif
    TempDir Dir;
};

TEST_F(GrepFormTest, LinesAsInTheFileInTheOrderFound) {
    const std::string d = D();
    const std::string oddPath = d + Seps("/a/b/c/") + OddName;
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"path, line, text",
         {"--grep", d, "cat"},
         Seps(d + "/crlf.txt:1:one cat\n" + d + "/crlf.txt:3:cat and cat\n" +
              d + "/a/lf.txt:2:\tcat here\n" +
              d + "/a/b/u16.txt:1:\xc3\xa9 cat\n") +
             oddPath + ":1:\xe9 cat\n"},
        {"with the first match's column in bytes",
         {"--grep", "--column", d, "cat"},
         Seps(d + "/crlf.txt:1:5:one cat\n" + d + "/crlf.txt:3:1:cat and cat\n" +
              d + "/a/lf.txt:2:2:\tcat here\n" +
              d + "/a/b/u16.txt:1:4:\xc3\xa9 cat\n") +
             oddPath + ":1:3:\xe9 cat\n"},
        {"nothing found", {"--grep", d, "zebra"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TResult r = Find(c.args);
        EXPECT_EQ(r.Out, c.out);
        EXPECT_EQ(r.Err, "");
        EXPECT_EQ(r.Status, c.out.empty() ? 1 : 0);
    }
}

// file name -> the line numbers listed for it, from the grep form.
std::map<std::string, std::set<int>> GrepLines(const std::string& out) {
    std::map<std::string, std::set<int>> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // PATH:LINE:TEXT with a PATH that holds no ':' here but a drive's.
        const size_t first = line.find(':', line.size() > 1 && line[1] == ':' ? 2 : 0);
        const size_t second = line.find(':', first + 1);
        const std::string path = line.substr(0, first);
        lines[path.substr(path.rfind(kPathSeparatorByte) + 1)].insert(
            std::stoi(line.substr(first + 1, second - first - 1)));
    }
    return lines;
}

// The same from the tree of --lines: line nodes below their file node.
std::map<std::string, std::set<int>> TreeLines(const std::string& out) {
    std::map<std::string, std::set<int>> lines;
    std::istringstream in(out);
    std::string file;
    std::getline(in, file);  // the root
    file.clear();
    for (std::string line; std::getline(in, line);) {
        const std::string text = line.substr(line.find_first_not_of(' '));
        if (text[0] == kPathSeparatorByte) continue;  // a folder
        const size_t bullet = text.find("\u2022");
        if (bullet >= 6 && text.find_first_not_of("0123456789") == bullet) {
            lines[file].insert(std::stoi(text.substr(0, bullet)));
        } else {
            file = text.substr(0, bullet);  // a file, its count after the bullet
            lines[file];
        }
    }
    return lines;
}

TEST_F(GrepFormTest, AgreesWithTheLinesOfTheTree) {
    // Lines where matches span lines, are empty, or begin on a terminator.
    Dir.Write("a/b/edge.txt", "x\n\ncat\r\n\rcat\nend");
    for (const std::vector<std::string>& search :
         {std::vector<std::string>{"cat"}, {"/r", "^"}, {"/rm", "^"}, {"/rm", "$"}, {"/r", "t\\s+\\S"},
          {"/r", "\\n"}, {"/rm", "^$"}, {"/r", "[^\\r\\n]*"}}) {
        std::vector<std::string> grep = {"--grep"}, tree = {"--lines"};
        for (std::vector<std::string>* args : {&grep, &tree}) {
            if (search.size() == 2) args->push_back(search[0]);
            args->push_back(D());
            args->push_back(search.back());
        }
        SCOPED_TRACE(search.back());
        TResult g = Find(grep);
        TResult t = Find(tree);
        EXPECT_EQ(g.Status, t.Status);
        std::map<std::string, std::set<int>> treeLines = TreeLines(t.Out);
        // A matching file that lists no line has no line in the grep form.
        for (auto it = treeLines.begin(); it != treeLines.end();)
            it = it->second.empty() ? treeLines.erase(it) : std::next(it);
        EXPECT_EQ(GrepLines(g.Out), treeLines) << g.Out << "\n" << t.Out;
    }
}

// Files are listed ahead on several threads and written in the order found;
// more of them than may wait at once.
TEST(GrepFormOrderTest, ManyFilesComeOutInTheOrderFound) {
    TempDir t;
    for (int i = 0; i < 600; ++i)
        t.Write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".txt",
                "cat\nno\n" + std::string(i % 5, 'x') + "cat " + std::to_string(i) + "\n");
    TResult counts = Find({"--counts", t.Path(), "cat"});
    TResult grep = Find({"--grep", t.Path(), "cat"});
    ASSERT_EQ(grep.Status, 0);
    std::string expected;
    std::istringstream in(counts.Out);
    for (std::string line; std::getline(in, line);) {
        const std::string path = line.substr(0, line.rfind(':'));
        const std::string name = path.substr(path.rfind(kPathSeparatorByte) + 2);
        const int i = std::stoi(name.substr(0, name.find('.')));
        expected += path + ":1:cat\n" + path + ":3:" + std::string(i % 5, 'x') + "cat " + std::to_string(i) + "\n";
    }
    EXPECT_EQ(std::count(counts.Out.begin(), counts.Out.end(), '\n'), 600);
    EXPECT_EQ(grep.Out, expected);
}

// In a Latin-1 locale, arguments are read in Latin-1 as the file names are,
// so a filter and an expression typed there select a Latin-1 name and text,
// ignoring case beyond ASCII, and the output gives back the bytes on disk.
TEST(GrepFormLocaleTest, ArgumentsInALatin1LocaleSelectLatin1Names) {
#ifdef _WIN32
    // The ANSI code page there is the process's own, fixed when it starts
    // (UTF-8 for the test programs), and arguments come in UTF-16;
    // WindowsFilesTest reads files in other code pages.
    GTEST_SKIP() << "no locale with a charset of its own on Windows";
#else
    TempDir locales;
    const std::string made = "localedef -i en_US -f ISO-8859-1 -c '" + (locales / "lat1") + "' >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(made.c_str());
    ASSERT_EQ(setenv("LOCPATH", locales.Path().c_str(), 1), 0);
    const bool haveLocale = std::setlocale(LC_ALL, "lat1") != nullptr;
    TResult grep, paths;
    TempDir t;
    if (haveLocale) {
        t.Write("caf\xe9.txt", "\xe9t\xe9 ici\n");
        t.Write("cafe.txt", "\xe9t\xe9\n");
        grep = Find({"--grep", "--column", t.Path(), "caf\xe9", "T\xc9"});
        paths = Find({"--paths", t.Path(), "\xe9\\.", "\xc9T\xc9"});
    }
    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    if (!haveLocale) GTEST_SKIP() << "no Latin-1 locale could be made (package locales)";
    EXPECT_EQ(grep.Err, "");
    EXPECT_EQ(grep.Out, t.Path() + "/caf\xe9.txt:1:3:\xe9t\xe9 ici\n");
    EXPECT_EQ(paths.Out, t.Path() + "/caf\xe9.txt\n");
    EXPECT_EQ(paths.Status, 0);
#endif
}

}  // namespace
