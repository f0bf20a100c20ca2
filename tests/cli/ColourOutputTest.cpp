// trawlix-find's --color: when --grep and --lines are painted (always,
// never, auto with a terminal, NO_COLOR and TERM), what the painted lines
// hold, and that the unpainted output stays byte for byte the plain one,
// also from the program itself through a pipe and on a terminal.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/Colour.h"
#include "cli/TrawlixFind.h"
#include "support/EnvScope.h"
#include "support/Program.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

// The escape sequences that the expected strings are put together from: magenta for the path,
// green for line and column numbers, cyan for separators, bold red for a match, and the reset.
// Each painted part ends with its own R before the next one begins, and unpainted text such as "
// dog" stands outside any pair.
const std::string M = "\x1b[35m", G = "\x1b[32m", C = "\x1b[36m", B = "\x1b[1;31m", R = "\x1b[0m";

// Fixes NO_COLOR and TERM for each test, so that the environment the tests are started from does
// not decide whether auto paints.
class ColourOutputTest : public ::testing::Test {
protected:
    // One line with a single match, one with two matches that differ in case and have a tab
    // between them, and one without a match, which must not show up in the output.
    void SetUp() override { Dir.Write("z.txt", "cat\nCat\tcat dog\nno\n"); }

    // Adds the folder and the expression after the caller's options, so callers pass options only.
    // It expects an empty error stream, so a run that should complain has to call RunTrawlixFind
    // itself.
    std::string Run(std::vector<std::string> args, bool outIsTerminal, int* status = nullptr) {
        args.push_back(Dir.Path());
        args.push_back("cat");
        std::ostringstream out, err;
        const int s = RunTrawlixFind(args, out, err, false, 80, outIsTerminal);
        if (status) *status = s;
        EXPECT_EQ(err.str(), "");
        return out.str();
    }
    std::string Path() const { return Dir / "z.txt"; }

    TempDir Dir;
    TEnvScope NoColor{"NO_COLOR", std::nullopt};
    TEnvScope Term{"TERM", std::string("xterm")};
};

std::string PaintedGrep(const std::string& path) {
    const std::string prefix = M + path + R + C + ":" + R;
    return prefix + G + "1" + R + C + ":" + R + B + "cat" + R + "\n" +  //
           prefix + G + "2" + R + C + ":" + R + B + "Cat" + R + "\t" + B + "cat" + R + " dog\n";
}

TEST_F(ColourOutputTest, GrepLinesArePaintedPartByPart) {
    EXPECT_EQ(Run({"--grep", "--color=always"}, false), PaintedGrep(Path()));
    const std::string prefix = M + Path() + R + C + ":" + R;
    EXPECT_EQ(Run({"--grep", "--column", "--color=always"}, false),
              prefix + G + "1" + R + C + ":" + R + G + "1" + R + C + ":" + R + B + "cat" + R + "\n" +  //
                  prefix + G + "2" + R + C + ":" + R + G + "1" + R + C + ":" + R + B + "Cat" + R + "\t" + B +
                  "cat" + R + " dog\n");
}

TEST_F(ColourOutputTest, LinesOfTheTreeArePaintedAfterTheirTabsAreExpanded) {
    const std::string plain = Run({"--lines"}, false);
    const std::string painted = Run({"--lines", "--color=always"}, false);
    // Only the line nodes change: their number, the bullet and the matches.
    const std::string bullet = "\u2022";
    // Starting from the plain output makes the comparison cover the rest of the tree too: a colour
    // anywhere but in the two replaced lines fails the test.
    std::string expected = plain;
    // Replaces the first occurrence only. A failed ASSERT leaves just this lambda, so the test
    // goes on and the later comparison fails as well.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from << " in\n" << plain;
        expected.replace(at, from.size(), to);
    };
    replace("000001" + bullet + "cat\n", G + "000001" + R + C + bullet + R + B + "cat" + R + "\n");
    replace("000002" + bullet + "Cat cat dog\n",
            G + "000002" + R + C + bullet + R + B + "Cat" + R + " " + B + "cat" + R + " dog\n");
    EXPECT_EQ(painted, expected);
}

// NoColor tells unset (nullopt) from set but empty (""), because auto treats the two alike but a
// non-empty value differently.
struct TWhenCase {
    const char* Name;
    std::vector<std::string> Options;
    bool Terminal;
    std::optional<std::string> NoColor;
    std::string TermValue;
    bool Painted;
};

class WhenCases : public ColourOutputTest, public ::testing::WithParamInterface<TWhenCase> {};

TEST_P(WhenCases, PaintedOnlyWhenAskedOrOnATerminal) {
    const TWhenCase& c = GetParam();
    TEnvScope noColor("NO_COLOR", c.NoColor);
    TEnvScope term("TERM", c.TermValue);
    std::vector<std::string> args = {"--grep"};
    args.insert(args.end(), c.Options.begin(), c.Options.end());
    int status = -1;
    const std::string out = Run(args, c.Terminal, &status);
    EXPECT_EQ(status, 0);
    if (c.Painted) EXPECT_EQ(out, PaintedGrep(Path()));
    else EXPECT_EQ(out, Path() + ":1:cat\n" + Path() + ":2:Cat\tcat dog\n");
}

// By these rows, auto, which is also the default, paints only on a terminal, with NO_COLOR unset
// or empty and TERM not "dumb"; always and never decide regardless of the terminal, and the last
// option wins. Names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    When, WhenCases,
    ::testing::Values(TWhenCase{"DefaultOnATerminal", {}, true, std::nullopt, "xterm", true},
                      TWhenCase{"DefaultIntoAFile", {}, false, std::nullopt, "xterm", false},
                      TWhenCase{"AutoOnATerminal", {"--color=auto"}, true, std::nullopt, "xterm", true},
                      TWhenCase{"BareColorIsAuto", {"--color"}, true, std::nullopt, "xterm", true},
                      TWhenCase{"AutoIntoAFile", {"--color=auto"}, false, std::nullopt, "xterm", false},
                      TWhenCase{"AutoWithNoColor", {"--color=auto"}, true, "1", "xterm", false},
                      TWhenCase{"AutoWithEmptyNoColor", {"--color=auto"}, true, "", "xterm", true},
                      TWhenCase{"AutoOnADumbTerminal", {"--color=auto"}, true, std::nullopt, "dumb", false},
                      TWhenCase{"AlwaysIntoAFile", {"--color=always"}, false, std::nullopt, "xterm", true},
                      TWhenCase{"AlwaysDespiteNoColor", {"--colour=always"}, false, "1", "dumb", true},
                      TWhenCase{"NeverOnATerminal", {"--color=never"}, true, std::nullopt, "xterm", false},
                      TWhenCase{"LastOneCounts", {"--color=always", "--color=never"}, true, std::nullopt, "xterm",
                                false}),
    [](const ::testing::TestParamInfo<TWhenCase>& info) { return std::string(info.param.Name); });

TEST_F(ColourOutputTest, OtherFormsAndTheTreeWithoutLinesStayPlain) {
    for (const char* form : {"--paths", "--counts", "--tree"})
        EXPECT_EQ(Run({form, "--color=always"}, true), Run({form}, false)) << form;
}

TEST_F(ColourOutputTest, AnUnknownWhenIsAUsageError) {
    // Called directly because Run expects no error text. Status 2 with nothing on the output shows
    // that the option is refused before results are written.
    std::ostringstream out, err;
    EXPECT_EQ(RunTrawlixFind({"--grep", "--color=sometimes", Dir.Path(), "cat"}, out, err), 2);
    EXPECT_NE(err.str().find("--color"), std::string::npos) << err.str();
    EXPECT_EQ(out.str(), "");
}

// ---- The program itself

std::string ThroughAPipe(const std::vector<std::string>& args) {
    const TProcessResult p = RunProgram(TRAWLIX_FIND_PROGRAM, args);
    EXPECT_TRUE(p.Exited);
    EXPECT_EQ(p.Err, "");
    return p.Out;
}

TEST_F(ColourOutputTest, ThroughAPipeAutoIsPlain) {
    ASSERT_TRUE(CanRunProgram(TRAWLIX_FIND_PROGRAM)) << TRAWLIX_FIND_PROGRAM;
    const std::string plain = Path() + ":1:cat\n" + Path() + ":2:Cat\tcat dog\n";
    EXPECT_EQ(ThroughAPipe({"--grep", Dir.Path(), "cat"}), plain);
    EXPECT_EQ(ThroughAPipe({"--grep", "--color=auto", Dir.Path(), "cat"}), plain);
    // The same pipe with always gives colours, so the plain results above come from the choice
    // made by auto.
    EXPECT_EQ(ThroughAPipe({"--grep", "--color=always", Dir.Path(), "cat"}), PaintedGrep(Path()));
}

#ifndef _WIN32  // a pseudo-terminal; a Windows console is not one that a test can read back
// Runs trawlix-find with stdout on fd (the parent keeps its own copy).
std::string Program(const std::vector<std::string>& args, int outFd, int readFd) {
    std::string program = TRAWLIX_FIND_PROGRAM;
    // execv wants writable char pointers, so argv points into these copies; they must not change
    // or go away before the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        close(outFd);
        close(readFd);
        // The program inherits the environment, and with it the fixture's NO_COLOR and TERM.
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit keeps the child from running the test program's
        // exit handlers or flushing its copied buffers.
        _exit(127);
    }
    // Must come before the reading: while the parent holds the terminal side open, the read would
    // wait forever once the program has gone.
    close(outFd);
    std::string out;
    char buf[4096];
    // Reads to the end before waiting for the child, since a program blocked on a full terminal
    // buffer would never exit. Both 0 and an error end the loop.
    for (ssize_t n; (n = read(readFd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    close(readFd);
    int status = 0;
    waitpid(pid, &status, 0);
    // Tells a normal exit from a signal only; a failed execv also passes here and shows as missing
    // output in the caller's comparison.
    EXPECT_TRUE(WIFEXITED(status));
    return out;
}

TEST_F(ColourOutputTest, OnATerminalAutoPaints) {
    ASSERT_TRUE(CanRunProgram(TRAWLIX_FIND_PROGRAM)) << TRAWLIX_FIND_PROGRAM;
    // Program closes both descriptors, so the test must not use or close them afterwards.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // The terminal passes the bytes as they are: no CR added to line ends.
    termios raw{};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);
    // Set before the program starts, as the mode belongs to the terminal and so holds for what the
    // child writes.
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    // Reading the master after the program has gone ends with EIO.
    EXPECT_EQ(Program({"--grep", Dir.Path(), "cat"}, slave, master), PaintedGrep(Path()));
}
#endif

}  // namespace
