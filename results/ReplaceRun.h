// The writing part of a replace: every planned file read, replaced and
// committed, on several worker threads at once whose flushes one flusher
// thread shares out, or on the calling thread alone. Started and waited for
// on the calling thread (the UI thread); each worker owns its own expression
// object and one file at a time; the files between the halves of their
// commits are handed between the workers and the flusher.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/FileFlush.h"
#include "engine/files/FoundFile.h"
#include "engine/files/TextFile.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/SearchOptions.h"

namespace trawlix {

class TUndoJournal;

// A file to write: checked already, one per device and inode. It is reached
// again from the search's root folder: its folder (relative to the root) and
// its name there, as bytes, and the file that the search read.
struct TReplaceItem {
    std::u16string Path;  // for messages
    std::string Folder;
    std::string Name;
    TFoundFile Found;
    int64_t Size = 0;  // when it was checked
};

enum TReplaceOutcome : int {
    roNotStarted = 0,  // never taken up: the run stopped or failed first
    roWritten = 1,     // on disk, counted as changed
    roUntouched = 2,   // left as it was; Text says why
    roFailed = 3,      // the error that ends the run; the file is as it was
};

struct TReplaceSlot {
    TReplaceOutcome Outcome = roNotStarted;
    std::u16string Text;         // roUntouched: the reason
    std::exception_ptr Error;    // roFailed: what was raised
    TFileIdentity Written{};     // roWritten: the file that holds the new content
};

struct TReplaceExpression {
    std::shared_ptr<const TCompiledSearch> Search;  // the search as it ran
    std::u16string ReplaceWith;
};

// Threads a replace uses by default: the work waits on the disk far more than
// on the processor, so many more than there are cores (never more than
// there are files).
int32_t DefaultReplaceThreads();

// Reads, replaces and commits each item, reached from the root folder open
// at rootFd; returns one slot per item, in the items' order. Each file is
// committed only after its new bytes are on disk, and only while it is still
// the file that the search read, and it counts as written only once it is.
// The files in hand at once, their bytes and the new bytes built for them,
// are held to a bound (a file beyond it is replaced alone). Memory running
// out for a file ends the run with an error that names the file. With threads above 1 the items are shared out
// among that many workers; the results are those of one thread, except that
// a failure or a stop lets the files already in hand on other workers be
// finished. After the first failure (an expression that cannot be carried
// out, a write that fails) no further file is taken up. stop, when given, is
// asked on the calling thread before each file (one thread) or while the
// workers run; once it says true no further file is taken up. journal, when
// given, keeps each file's original bytes before its commit; a file whose
// original it cannot keep fails the run unwritten. On several threads the
// flushes that can be shared are made by a thread of the run's own, one
// flush of each file system for all the files that wait for it (a failed
// one fails the run with its files unwritten); flush, when given, makes
// them in place of the run's own shared flush (a seam for tests).
// progress, when given, is told on the calling thread, each time just before
// stop would be asked, how many items have left the run's hands (written,
// left untouched or failed) and how many there are in all.
using TReplaceProgress = std::function<void(int64_t settled, int64_t total)>;
std::vector<TReplaceSlot> RunReplace(const std::vector<TReplaceItem>& items, int rootFd,
                                     const TReplaceExpression& expression, int32_t threads,
                                     const std::function<bool()>& stop, TUndoJournal* journal = nullptr,
                                     IFileFlush* flush = nullptr, const TReplaceProgress& progress = {});

}  // namespace trawlix
