// TReadAhead: a small pool of helper threads per job. Submit, Flush and Take
// run on the job thread; HelperBody on the helpers.
#include "engine/ReadAhead.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <cerrno>
#include <system_error>

#include "engine/TextFile.h"
#include "engine/ThreadPriority.h"
#include "engine/Utf.h"

namespace trawlix {

namespace {

constexpr off_t kLargeFile = 32 << 20;

}  // namespace

TReadAhead::TReadAhead(const std::u16string& pattern, bool ignoreCase, bool multiLine, TTrawlixerCountMatches mode,
                       int helpers)
    : FPattern(pattern), FIgnoreCase(ignoreCase), FMultiLine(multiLine), FMode(mode) {
    for (int i = 0; i < helpers; ++i) {
        try {
            FHelpers.emplace_back([this] { HelperBody(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers, or none: the job thread does the rest itself
        }
    }
}

TReadAhead::~TReadAhead() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
        FQueue.clear();
    }
    FWork.notify_all();
    for (auto& t : FHelpers) t.join();
}

int TReadAhead::DefaultHelpers() {
    // The processors this process may run on, not all of the machine's: a
    // container or a pinned run gets no more helpers than it has cores.
    unsigned n = std::thread::hardware_concurrency();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n <= 1) return 0;
    // The job thread mostly waits for the UI, so every core may read.
    return static_cast<int>(std::min(n, 8u));
}

std::shared_ptr<TFileTask> TReadAhead::Submit(std::u16string path) {
    auto task = std::make_shared<TFileTask>(std::move(path));
    if (!FHelpers.empty()) FBatch.push_back(task);
    return task;
}

void TReadAhead::Flush() {
    if (FBatch.empty()) return;
    const size_t n = FBatch.size();
    {
        std::lock_guard lock(FMutex);
        for (auto& t : FBatch) FQueue.push_back(std::move(t));
    }
    FBatch.clear();
    if (n >= FHelpers.size()) FWork.notify_all();
    else
        for (size_t i = 0; i < n; ++i) FWork.notify_one();
}

void TReadAhead::Run(TFileTask& task, TFileMatcher& matcher) {
    try {
        TTextEncodingKind kind = tekAnsi;
        task.Vals = matcher.Match(LoadTextFile(task.Path, kind, task.Unread));
    } catch (...) {
        task.Error = std::current_exception();
    }
}

std::vector<int32_t> TReadAhead::Take(TFileTask& task, TFileMatcher& own) {
    for (;;) {
        int expected = 0;
        if (task.State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            Run(task, own);
            task.State.store(2, std::memory_order_release);
            break;
        }
        std::unique_lock lock(FMutex);
        // A helper may also hand a task back (a large file): then it is ours.
        FDone.wait(lock, [&] { return task.State.load(std::memory_order_acquire) != 1; });
        if (task.State.load(std::memory_order_acquire) == 2) break;
    }
    if (task.Error) std::rethrow_exception(task.Error);
    return std::move(task.Vals);
}

void TReadAhead::HelperBody() {
    LowerThreadPriority();
    // Made lazily, so a pool that gets no work never compiles the expression.
    std::unique_ptr<TFileMatcher> matcher;
    for (;;) {
        std::shared_ptr<TFileTask> task;
        {
            std::unique_lock lock(FMutex);
            FWork.wait(lock, [&] { return FStopping || !FQueue.empty(); });
            if (FStopping) return;
            task = std::move(FQueue.front());
            FQueue.pop_front();
        }
        int expected = 0;
        if (!task->State.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
        // Large files are left to the job thread, one at a time, so that
        // reading ahead never holds several of them in memory at once.
        struct stat st;
        if (stat(EncodePath(task->Path).c_str(), &st) == 0 && st.st_size > kLargeFile) {
            {
                std::lock_guard lock(FMutex);
                task->State.store(0, std::memory_order_release);
            }
            FDone.notify_all();
            continue;
        }
        try {
            if (!matcher) matcher = std::make_unique<TFileMatcher>(FPattern, FIgnoreCase, FMultiLine, FMode);
            Run(*task, *matcher);
        } catch (...) {
            task->Error = std::current_exception();
        }
        {
            std::lock_guard lock(FMutex);
            task->State.store(2, std::memory_order_release);
        }
        FDone.notify_all();
    }
}

}  // namespace trawlix
