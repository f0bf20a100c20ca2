// The per-file match counts of the job against ripgrep's on a real tree that
// this test does not make: /usr/include, present wherever a C++ compiler is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <memory>

#include "engine/base/Utf.h"
#include "engine/search/EventLoop.h"
#include "engine/search/Trawlixer.h"
#include "support/Recorder.h"

using namespace trawlix;
using namespace std::chrono_literals;

namespace {

const char* kTree = "/usr/include";

std::string ShellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// ripgrep lists a folder under every link that leads to it, the job under the
// first path that reaches it: the counts are compared per file, as identified
// by device and inode (one of its paths shown).
std::string ByIdentity(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return path;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

struct TCount {
    std::string Path;  // one of the file's paths
    long N = 0;
};
using TCounts = std::map<std::string, TCount>;

TCounts RipgrepCounts(const std::string& pattern, bool ignoreCase) {
    // PCRE2 mode, no ignore files, binary files searched as text, links followed.
    std::string cmd = "rg --count-matches --pcre2 --text --follow --no-ignore --no-messages --no-config ";
    if (ignoreCase) cmd += "--ignore-case ";
    cmd += "-e " + ShellQuote(pattern) + " " + kTree;
    TCounts counts;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    if (!pipe) return counts;
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = getline(&line, &cap, pipe.get())) > 0) {
        std::string s(line, static_cast<size_t>(n));
        if (!s.empty() && s.back() == '\n') s.pop_back();
        auto colon = s.rfind(':');
        if (colon == std::string::npos) continue;
        const std::string path = s.substr(0, colon);
        counts[ByIdentity(path)] = {path, std::stol(s.substr(colon + 1))};
    }
    free(line);
    return counts;
}

// automaton: with the Hyperscan prefilter where it applies.
TCounts JobCounts(const std::u16string& pattern, bool ignoreCase, bool automaton) {
    TEventLoop loop;
    test::TRecorder rec;
    auto job = TTrawlixer::Create(TSearchOptions{.Folder = DecodePath(kTree),
                                                 .Pattern = pattern,
                                                 .IgnoreCase = ignoreCase,
                                                 .CountMatches = ncMatches,
                                                 .HyperscanPrefilter = automaton},
                                  rec.Handler(), &loop);
    EXPECT_TRUE(loop.RunUntil([&] { return rec.Done(); }, 600s));
    TCounts counts;
    for (auto& e : rec.Events) {
        EXPECT_NE(e.Nm, nmError) << Utf16ToUtf8(e.Msg);
        if (e.Nm != nmMatchFound) continue;
        const std::string path = EncodePath(e.Msg);
        counts[ByIdentity(path)] = {path, e.Vals.at(0)};
    }
    // The job's thread may still be leaving Post after its last notification
    // ran here; it must be gone before the loop it posts to.
    job.reset();
    TTrawlixer::TerminateAll();
    return counts;
}

struct TCase {
    std::string Pattern;
    bool IgnoreCase;
};

class RgDifferentialTest : public ::testing::TestWithParam<TCase> {};

TEST_P(RgDifferentialTest, PerFileCountsAgree) {
    struct stat st;
    ASSERT_EQ(stat(kTree, &st), 0) << kTree << " is missing";
    ASSERT_EQ(system("rg --version >/dev/null 2>&1"), 0) << "ripgrep (package ripgrep) is not installed";
    const auto& c = GetParam();
    auto theirs = RipgrepCounts(c.Pattern, c.IgnoreCase);
    ASSERT_GT(theirs.size(), 10u) << "too small a tree to compare";
    for (bool automaton : {true, false}) {
        SCOPED_TRACE(automaton ? "with the Hyperscan prefilter where it applies" : "without the Hyperscan prefilter");
        auto ours = JobCounts(Utf8ToUtf16(c.Pattern), c.IgnoreCase, automaton);
        int shown = 0;
        for (auto& [id, c] : theirs) {
            auto it = ours.find(id);
            long mine = it == ours.end() ? 0 : it->second.N;
            if (mine != c.N && shown++ < 10) ADD_FAILURE() << c.Path << ": ripgrep " << c.N << ", Trawlix " << mine;
        }
        for (auto& [id, c] : ours)
            if (!theirs.count(id) && shown++ < 10) ADD_FAILURE() << c.Path << ": ripgrep 0, Trawlix " << c.N;
    }
}

INSTANTIATE_TEST_SUITE_P(UsrInclude, RgDifferentialTest,
                         ::testing::Values(TCase{"int", false}, TCase{"define", true},
                                           TCase{"\\bstruct[ \\t]+[A-Za-z_]\\w*", false},
                                           TCase{"[A-Z]{3,}_[A-Z0-9_]+", false}, TCase{"(?:un)?signed", false},
                                           TCase{"[a-z]{5}[ \\t]+[a-z]{5}[ \\t]+[a-z]{5}", false},
                                           TCase{"\\([a-z_]+\\)", true}));

}  // namespace
