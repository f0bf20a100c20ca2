// What a replacement would change, found before anything is written: how
// many matches in how many files the replacement changes (a match replaced
// by its own text changes nothing), and the first changed lines, before and
// after. Worked out on a thread of its own, which reads the files one after
// the other and stops when told; the front end takes snapshots from any
// thread while it runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/search/CompiledSearch.h"

namespace trawlix {

class TTrawlixerNode;

struct TPreviewLine {
    std::u16string Path;
    int64_t Line = 0;  // from 1: the first line that the change touches
    std::u16string Before;  // the lines the change touches, as they are
    std::u16string After;   // the same lines with the replacements made
};

struct TPreviewSnapshot {
    int64_t Matches = 0;    // matches whose replacement differs from them
    int64_t Files = 0;      // files with at least one of them
    int64_t FilesRead = 0;  // of FilesTotal, read so far
    int64_t FilesTotal = 0;
    int64_t FilesFailed = 0;        // could not be read or matched
    std::u16string Error;           // the expression's own error, which ends the work
    bool Done = false;
    std::vector<TPreviewLine> Lines;  // the first changed lines, in the files' order
};

class TReplacePreview {
public:
    // The files of root's search, in tree order, each once however many
    // paths lead to it; the files that the search could not read are left
    // out, as the replace leaves them. UI thread.
    static std::vector<std::u16string> FilesOf(TTrawlixerNode& root);

    // Starts at once. changed is called on the worker thread when a
    // snapshot would show more than the last one taken (at most once until
    // the next Snapshot call) and when the work ends.
    TReplacePreview(std::vector<std::u16string> files, std::shared_ptr<const TCompiledSearch> search,
                    std::u16string replaceWith,
                    size_t maxLines, std::function<void()> changed);
    // Stops and waits for the thread, which leaves off within one file.
    ~TReplacePreview();
    TReplacePreview(const TReplacePreview&) = delete;
    TReplacePreview& operator=(const TReplacePreview&) = delete;

    // Asks the thread to stop; it reads no further file. Any thread.
    void Stop() { FStop = true; }
    bool Finished() const { return FFinished.load(); }
    // What is known so far. Any thread.
    TPreviewSnapshot Snapshot();

private:
    void Run();
    void Changed();

    const std::vector<std::u16string> FFiles;
    const std::shared_ptr<const TCompiledSearch> FSearch;
    const std::u16string FReplaceWith;
    const size_t FMaxLines;
    const std::function<void()> FChanged;
    std::atomic<bool> FStop{false};
    std::atomic<bool> FFinished{false};
    std::atomic<bool> FToldChange{false};
    std::mutex FMutex;
    TPreviewSnapshot FState;  // guarded by FMutex
    std::thread FThread;      // last: starts once everything else is made
};

}  // namespace trawlix
