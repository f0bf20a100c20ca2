// The writing part of a replace, on worker threads or the calling thread.
//
// Most of a replace's time goes to waiting for the disk: each file's new
// content is flushed before it takes the file's place, and the old content's
// blocks are freed afterwards. One file after the other, those waits add up
// (minutes for a few hundred thousand small files); on several threads they
// overlap. Each worker takes the next file in the items' order, so the files
// in hand at any moment are a short run of consecutive items, and stops
// taking files once the run fails or is stopped. Workers block the
// asynchronous signals, which therefore reach the calling thread, where the
// front end's handler expects them.
#include "results/ReplaceRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <signal.h>

#include "engine/base/Exception.h"
#include "engine/files/FileFlush.h"
#include "engine/files/TextFileSave.h"
#include "engine/files/TextSplice.h"
#include "engine/platform/FileHandle.h"
#include "engine/regex/RegExp.h"

namespace trawlix {
namespace {

std::unique_ptr<IRegExp2> MakeExpression(const TReplaceExpression& e) { return CreateSearchRegExp(e.Search); }

// One file: read, replaced, spliced into its own bytes, committed. Raises
// what ends the run.
TReplaceSlot ReplaceOne(IRegExp2& regExp, const TReplaceItem& item, const std::u16string& replaceWith,
                        IFileFlush& flush) {
    const TTextFileContent content = LoadTextFileContent(item.Path);
    if (!content.Opened) return {roUntouched, u"cannot be read", {}};
    if (!content.Complete || !content.Identity.SameFile(item.Identity))
        return {roUntouched, u"changed since it was read", {}};
    TSplicedText spliced = [&] {
        try {
            return ReplaceInFileBytes(regExp, content, replaceWith);
        } catch (const Exception& e) {
            // The expression's own message does not say where it failed,
            // and the file it failed on is the one the user must look at.
            throw Exception(e.Message() + u" in file \"" + AbsolutePath(item.Path) + u"\"");
        }
    }();
    if (!spliced.Ok) return {roUntouched, std::move(spliced.Failure), {}};
    switch (CommitFileBytes(item.Path, spliced.Bytes, content.Identity, flush)) {
        case crChanged: return {roUntouched, u"changed since it was read", {}};
        case crGone: return {roUntouched, u"no longer exists", {}};
        case crWritten: break;
    }
    return {roWritten, {}, {}};
}

TReplaceSlot Failed(std::exception_ptr error) {
    TReplaceSlot slot;
    slot.Outcome = roFailed;
    slot.Error = std::move(error);
    return slot;
}

std::vector<TReplaceSlot> RunHere(const std::vector<TReplaceItem>& items, const TReplaceExpression& expression,
                                  const std::function<bool()>& stop) {
    std::vector<TReplaceSlot> slots(items.size());
    if (items.empty()) return slots;
    std::unique_ptr<IRegExp2> regExp;
    for (size_t i = 0; i < items.size(); ++i) {
        if (stop && stop()) break;
        try {
            if (!regExp) regExp = MakeExpression(expression);
            slots[i] = ReplaceOne(*regExp, items[i], expression.ReplaceWith, DirectFlush());
        } catch (...) {
            slots[i] = Failed(std::current_exception());
            break;
        }
    }
    return slots;
}

// The bytes of the files that workers hold at once are bounded, so that
// many large files are not all in memory together (each takes several times
// its size while it is replaced); a file larger than the bound is replaced
// alone, as on one thread.
constexpr int64_t kBytesInHand = int64_t(64) << 20;

class TWorkers {
public:
    TWorkers(const std::vector<TReplaceItem>& items, const TReplaceExpression& expression)
        : FItems(items), FExpression(expression), FSlots(items.size()) {}

    std::vector<TReplaceSlot> Run(int32_t threads, const std::function<bool()>& stop) {
        // A stop that came before the first file begins no file at all.
        if (stop && stop()) return std::move(FSlots);
        std::vector<std::thread> workers;
        workers.reserve(static_cast<size_t>(threads));
        try {
            for (int32_t i = 0; i < threads; ++i) workers.emplace_back([this] { Work(); });
        } catch (...) {
            // Fewer threads than asked for still do the whole job; with none
            // at all the error is the caller's.
            if (workers.empty()) throw;
        }
        {
            std::unique_lock lock(FMutex);
            while (FFinished < workers.size()) {
                // The stop question is the caller's, so it is asked here, on
                // the caller's thread, a few times a second.
                FWake.wait_for(lock, std::chrono::milliseconds(20));
                if (stop && !FQuit.load()) {
                    lock.unlock();
                    if (stop()) FQuit = true;
                    lock.lock();
                }
            }
        }
        for (std::thread& w : workers) w.join();
        return std::move(FSlots);
    }

private:
    // Waits until the file's bytes fit beside those already in hand.
    class TBytesInHand {
    public:
        TBytesInHand(TWorkers& w, int64_t size) : FW(w), FSize(std::max<int64_t>(size, 0)) {
            std::unique_lock lock(FW.FMutex);
            FW.FRoom.wait(lock, [&] { return FW.FInHand == 0 || FW.FInHand + FSize <= kBytesInHand; });
            FW.FInHand += FSize;
        }
        ~TBytesInHand() {
            std::lock_guard lock(FW.FMutex);
            FW.FInHand -= FSize;
            FW.FRoom.notify_all();
        }
        TBytesInHand(const TBytesInHand&) = delete;
        TBytesInHand& operator=(const TBytesInHand&) = delete;

    private:
        TWorkers& FW;
        int64_t FSize;
    };

    void Work() {
#ifndef _WIN32
        // (Windows hands a console's Ctrl+C to a thread of its own.)
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
        std::unique_ptr<IRegExp2> regExp;
        while (!FQuit.load()) {
            const size_t i = FNext.fetch_add(1);
            if (i >= FItems.size()) break;
            const TBytesInHand hold(*this, FItems[i].Identity.Size);
            // Each slot is written by the one worker that took its index and
            // read by the caller after the join.
            try {
                if (!regExp) regExp = MakeExpression(FExpression);
                FSlots[i] = ReplaceOne(*regExp, FItems[i], FExpression.ReplaceWith, FFlush);
            } catch (...) {
                FSlots[i] = Failed(std::current_exception());
                FQuit = true;
            }
        }
        std::lock_guard lock(FMutex);
        ++FFinished;
        FWake.notify_all();
    }

    const std::vector<TReplaceItem>& FItems;
    const TReplaceExpression& FExpression;
    std::vector<TReplaceSlot> FSlots;
    TSharedFlush FFlush;
    std::atomic<size_t> FNext{0};
    std::atomic<bool> FQuit{false};
    std::mutex FMutex;
    std::condition_variable FWake;
    size_t FFinished = 0;  // guarded by FMutex
    int64_t FInHand = 0;   // guarded by FMutex: bytes of the files being replaced
    std::condition_variable FRoom;
};

}  // namespace

int32_t DefaultReplaceThreads() {
    // Nearly all of a worker's time is spent waiting: for the shared flush,
    // which serves more files the more workers wait for it, and on file
    // systems that discard freed blocks at once, for the blocks of each old
    // content to be discarded. 200,000 small files on ext4: 64 workers took
    // 1 min 59 s, 256 took 39 s, 512 no less.
    return 256;
}

std::vector<TReplaceSlot> RunReplace(const std::vector<TReplaceItem>& items, const TReplaceExpression& expression,
                                     int32_t threads, const std::function<bool()>& stop) {
    threads = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), items.size()));
    if (threads <= 1) return RunHere(items, expression, stop);
    return TWorkers(items, expression).Run(threads, stop);
}

}  // namespace trawlix
