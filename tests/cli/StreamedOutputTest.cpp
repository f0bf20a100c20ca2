// The streamed forms' output in batches: when it goes out (the pacer's 50 ms,
// a search that waits, the end), its order against the error output, and a
// search stopped by a signal, which hands out what it found first. The runs
// call the front end in process; a held read stops the search at a chosen
// file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "cli/Interrupt.h"
#include "cli/OutputPacer.h"
#include "cli/TrawlixFind.h"
#include "support/FileSeams.h"
#include "support/TempDir.h"

using namespace trawlix;
using namespace trawlix::test;
using namespace std::chrono_literals;

namespace {

// What reached the reader, out and err together, in the order it came.
class TTranscript {
public:
    void Append(const char* data, size_t n, bool isOut) {
        std::lock_guard lock(FMutex);
        FText.append(data, n);
        if (isOut) ++FOutWrites;
        FChanged.notify_all();
    }
    std::string Text() {
        std::lock_guard lock(FMutex);
        return FText;
    }
    int OutWrites() {
        std::lock_guard lock(FMutex);
        return FOutWrites;
    }
    // True once the text holds what; false when nothing brought it within a
    // minute (a fault, not a slow machine).
    bool WaitFor(const std::string& what) {
        std::unique_lock lock(FMutex);
        return FChanged.wait_for(lock, 60s, [&] { return FText.find(what) != std::string::npos; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::string FText;  // guarded by FMutex
    int FOutWrites = 0;  // guarded by FMutex
};

// A stream buffer that hands its bytes to the transcript only when it is
// full or flushed, as the program's own output does; with size 0, every byte
// at once (the error output).
class TTranscriptBuf : public std::streambuf {
public:
    TTranscriptBuf(TTranscript& to, bool isOut, size_t size) : FTo(to), FIsOut(isOut), FBuffer(size) {
        if (size > 0) setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
    }
    ~TTranscriptBuf() override { sync(); }

protected:
    int_type overflow(int_type ch) override {
        sync();
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        const char c = traits_type::to_char_type(ch);
        if (FBuffer.empty()) {
            FTo.Append(&c, 1, FIsOut);
        } else {
            *pptr() = c;
            pbump(1);
        }
        return ch;
    }
    int sync() override {
        if (pptr() != pbase()) FTo.Append(pbase(), static_cast<size_t>(pptr() - pbase()), FIsOut);
        if (!FBuffer.empty()) setp(FBuffer.data(), FBuffer.data() + FBuffer.size());
        return 0;
    }

private:
    TTranscript& FTo;
    bool FIsOut;
    std::vector<char> FBuffer;
};

struct TRun {
    int Status = -1;
    std::string Transcript;
};

TRun RunFind(const std::vector<std::string>& args, TTranscript& transcript) {
    TTranscriptBuf outBuf(transcript, true, 64 * 1024), errBuf(transcript, false, 0);
    std::ostream out(&outBuf), err(&errBuf);
    TRun r;
    r.Status = RunTrawlixFind(args, out, err);
    out.flush();
    r.Transcript = transcript.Text();
    return r;
}

// ---- the pacer alone, on a clock of the test's

TEST(OutputPacerTest, LinesGoOutAfter50MsOnAFlushOrNotAtAll) {
    struct TStep {
        int AtMs;
        bool Flush;       // Flush() rather than Wrote()
        int WritesAfter;  // the reader's writes so far
    };
    struct TCase {
        const char* Name;
        std::vector<TStep> Steps;
    } cases[] = {
        {"gathered until 50 ms have passed", {{0, false, 0}, {10, false, 0}, {49, false, 0}, {50, false, 1}}},
        {"counted from the last flush", {{50, false, 1}, {60, false, 1}, {99, false, 1}, {100, false, 2}}},
        {"a flush sends at once", {{1, false, 0}, {2, true, 1}, {3, false, 1}, {51, false, 1}, {52, false, 2}}},
        {"a flush with nothing pending writes nothing", {{1, true, 0}, {80, true, 0}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTranscript transcript;
        TTranscriptBuf buf(transcript, true, 4096);
        std::ostream out(&buf);
        std::chrono::steady_clock::time_point now{};
        TOutputPacer pacer(out, [&] { return now; });
        for (const TStep& step : c.Steps) {
            now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(step.AtMs);
            if (step.Flush) {
                EXPECT_TRUE(pacer.Flush());
            } else {
                out << "line\n";
                EXPECT_TRUE(pacer.Wrote());
            }
            EXPECT_EQ(transcript.OutWrites(), step.WritesAfter) << "at " << step.AtMs << " ms";
        }
    }
}

TEST(OutputPacerTest, AFailedStreamStaysFailed) {
    std::ostringstream out;
    std::chrono::steady_clock::time_point now{};
    TOutputPacer pacer(out, [&] { return now; });
    out << "x";
    EXPECT_TRUE(pacer.Wrote());
    out.setstate(std::ios::badbit);
    EXPECT_FALSE(pacer.Wrote());
    EXPECT_FALSE(pacer.Flush());
    now += 1s;
    EXPECT_FALSE(pacer.Wrote());
}

// ---- the program's runs

// first.txt is found in the folder itself; the search then waits for
// sub/slow.txt, held by the seam; sub/deep/after.txt comes after it.
class StreamedOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir.Write("first.txt", "cat\n");
        Dir.Write("sub/slow.txt", "cat\n");
        Dir.Write("sub/deep/after.txt", "cat\n");
    }
    TempDir Dir;
};

TEST_F(StreamedOutputTest, WhatWasFoundGoesOutWhileTheSearchWaits) {
    for (const char* form : {"--paths", "--counts", "--grep"}) {
        SCOPED_TRACE(form);
        TStuckFile stuck(Dir / "sub/slow.txt");
        TSeamScope scope(&stuck);
        TTranscript transcript;
        std::atomic<bool> seenWhileHeld{false};
        std::thread watcher([&] {
            // Held for as long as the line of first.txt has not come out.
            seenWhileHeld = transcript.WaitFor(Dir / "first.txt");
            stuck.Release();
        });
        const TRun r = RunFind({form, Dir.Path(), "cat"}, transcript);
        watcher.join();
        EXPECT_TRUE(seenWhileHeld);
        EXPECT_EQ(r.Status, 0);
        EXPECT_NE(r.Transcript.find(Dir / "sub/deep/after.txt"), std::string::npos) << r.Transcript;
    }
}

// Stands in for the default action of SIGINT, which would end the test
// program: the front end sends the signal again once it has handed out what
// it found.
class TSigintCounter {
public:
    TSigintCounter() {
        Count = 0;
        struct sigaction sa {};
        sa.sa_handler = [](int) { Count.fetch_add(1); };
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &FOld);
    }
    ~TSigintCounter() { sigaction(SIGINT, &FOld, nullptr); }
    static inline std::atomic<int> Count{0};

private:
    struct sigaction FOld {};
};

TEST_F(StreamedOutputTest, AnInterruptedSearchHandsOutWhatItFoundAndEndsAsTheSignalWould) {
    for (const char* form : {"--paths", "--counts"}) {
        SCOPED_TRACE(form);
        TSigintCounter counter;
        TStuckFile stuck(Dir / "sub/slow.txt");
        TSeamScope scope(&stuck);
        TTranscript transcript;
        std::thread watcher([&] {
            // first.txt and slow.txt may be taken by two helpers at once, so
            // the read being held does not yet mean first.txt was told; its
            // line going out does (the search waits for slow.txt).
            for (int i = 0; i < 60'000 && !stuck.Entered(); ++i) std::this_thread::sleep_for(1ms);
            const std::string line = std::string(form) == "--paths" ? Dir / "first.txt" : (Dir / "first.txt") + ":1";
            transcript.WaitFor(line + "\n");
            // Ctrl+C while the search waits for slow.txt.
            kill(getpid(), SIGINT);
            // The read is let go once the front end has sent the signal on,
            // so nothing after slow.txt can have been found.
            for (int i = 0; i < 60'000 && TSigintCounter::Count.load() == 0; ++i) std::this_thread::sleep_for(1ms);
            stuck.Release();
        });
        const TRun r = RunFind({form, Dir.Path(), "cat"}, transcript);
        watcher.join();
        EXPECT_EQ(TSigintCounter::Count.load(), 1);
        EXPECT_EQ(r.Status, 2);
        const std::string first = std::string(form) == "--paths" ? Dir / "first.txt" : (Dir / "first.txt") + ":1";
        EXPECT_EQ(r.Transcript, first + "\n");
    }
}

TEST(InterruptGuardTest, ASignalIgnoredAtTheStartStaysIgnored) {
    // As under nohup: SIGHUP ignored, SIGTERM at its default.
    struct sigaction oldHup {}, oldTerm {}, ignore {}, byDefault {};
    ignore.sa_handler = SIG_IGN;
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGHUP, &ignore, &oldHup);
    sigaction(SIGTERM, &byDefault, &oldTerm);
    int hup = -1, term = -1;
    {
        TInterruptGuard guard;
        raise(SIGHUP);
        hup = guard.Signal();
        raise(SIGTERM);
        term = guard.Signal();
    }
    struct sigaction after {};
    sigaction(SIGHUP, nullptr, &after);
    const bool stillIgnored = after.sa_handler == SIG_IGN;
    sigaction(SIGHUP, &oldHup, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    EXPECT_EQ(hup, 0);
    EXPECT_EQ(term, SIGTERM);
    EXPECT_TRUE(stillIgnored);
}

TEST_F(StreamedOutputTest, AMessageOnTheErrorOutputComesAfterTheLinesFoundBeforeIt) {
    // An entry that cannot be searched between two matching files.
    Dir.Symlink("nowhere", "sub/broken");
    TTranscript transcript;
    const TRun r = RunFind({"--paths", Dir.Path(), "cat"}, transcript);
    EXPECT_EQ(r.Status, 2);
    const size_t first = r.Transcript.find(Dir / "first.txt");
    const size_t message = r.Transcript.find("trawlix-find: " + (Dir / "sub/broken"));
    const size_t after = r.Transcript.find(Dir / "sub/deep/after.txt");
    ASSERT_NE(first, std::string::npos) << r.Transcript;
    ASSERT_NE(message, std::string::npos) << r.Transcript;
    ASSERT_NE(after, std::string::npos) << r.Transcript;
    EXPECT_LT(first, message) << r.Transcript;
    EXPECT_LT(message, after) << r.Transcript;
}

}  // namespace
