// Writing a file's whole new content so that it stays the same file: the
// checks before a replace writes anything, and the commit of one file's new
// bytes with its two write strategies (a temporary file renamed over the
// target, or in place behind a copy of the original). Stateless; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/files/FileFlush.h"
#include "engine/files/FoundFile.h"
#include "engine/files/TextFile.h"

namespace trawlix {

// Why the reached file cannot be written now, for the user; empty when it
// can: it is a regular file, has a write permission bit (refused for root
// too), this user may write it, and its folder takes a new file from this
// user.
std::u16string CheckWritable(const TReachedFile& file);

enum TCommitResult : int {
    crWritten = 0,
    crChanged = 1,  // not the file that was read any more: left untouched
    crGone = 2,     // no longer exists: nothing was created
};

// Replaces the whole content of the reached file (its entry in its opened
// folder; path names it in messages) by bytes, when it still is the file
// that was read (expected: same device, inode, size and modification time,
// checked right before the commit and again right after a rename, which is
// undone when it took another file's place). Every step is made relative to
// the opened folder. Afterwards it is the same file: owner, group, mode,
// extended attributes, ACL and hard links as before. A file with more than
// one link, or whose owner, group or attributes a new file cannot be given,
// is written in place behind a copy of the original; any other through a
// temporary file and a rename. Raises "Cannot create file "<absolute path>".
// <reason>" when writing fails; the old content is then the file's again.
// Whatever must be on disk before the next step (the new content before it
// takes the file's place, the copy before the original is overwritten) goes
// through flush; so does the folder's entry at the end, and crWritten means
// all of it is on disk. written, when given, receives the file's identity
// afterwards (a new inode where the new content took the old one's place).
// step, when given, is told right before the steps that change a name or
// the file (a seam for tests that change the folder in between).
enum TSaveStep : int {
    ssCommit = 0,   // after the last check: the exchange, rename or overwrite
    ssCleanup = 1,  // after the commit: the side file's removal
};
TCommitResult CommitFileBytes(const TReachedFile& file, const std::u16string& path, std::string_view bytes,
                              const TFileIdentity& expected, IFileFlush& flush = DirectFlush(),
                              TFileIdentity* written = nullptr, const std::function<void(TSaveStep)>& step = {});

// CommitFileBytes in two halves, for a replace of many files that shares its
// flushes: PrepareCommit makes the checks and writes the new content beside
// the file (or, for a file written in place, writes it whole, flushes
// included, and is settled); CompleteCommit then puts the new content in the
// file's place, with the same checks right before and after, and returns
// what CommitFileBytes returns. Both raise what CommitFileBytes raises; a
// prepared commit dropped unfinished removes its temporary file. With
// leaveFlushes, each flush that flush leaves to its caller
// (IFileFlush::LeavesFlushToCaller) is not made, and FlushLeft /
// FolderFlushLeft say so: the caller must then flush the folder's file system
// (flush.FlushFolder of FolderFd) after PrepareCommit and before
// CompleteCommit, so that the new content is on disk before it takes the
// file's place, and again after CompleteCommit before the file counts as
// written, so that its new entry is. Any thread; one thread at a time for
// one prepared commit. (On Windows no flush is left: PrepareCommit makes the
// whole commit at once, settled, and CompleteCommit has nothing to do.)
class TPreparedCommit {
public:
    TPreparedCommit();
    ~TPreparedCommit();
    TPreparedCommit(TPreparedCommit&&) noexcept;
    TPreparedCommit& operator=(TPreparedCommit&&) noexcept;

    // Nothing is left for CompleteCommit to do; Result is final.
    bool Settled() const;
    TCommitResult Result() const;
    bool FlushLeft() const;
    bool FolderFlushLeft() const;
    // The file's folder, and the device of the file (and of its folder).
    int FolderFd() const;
    uint64_t Device() const;

private:
    friend TPreparedCommit PrepareCommit(const TReachedFile&, const std::u16string&, std::string_view,
                                         const TFileIdentity&, IFileFlush&, bool, TFileIdentity*,
                                         std::function<void(TSaveStep)>);
    friend TCommitResult CompleteCommit(TPreparedCommit&, IFileFlush&, bool, TFileIdentity*);
    struct TState;
    std::unique_ptr<TState> F;
};

TPreparedCommit PrepareCommit(const TReachedFile& file, const std::u16string& path, std::string_view bytes,
                              const TFileIdentity& expected, IFileFlush& flush, bool leaveFlushes,
                              TFileIdentity* written = nullptr, std::function<void(TSaveStep)> step = {});
TCommitResult CompleteCommit(TPreparedCommit& commit, IFileFlush& flush, bool leaveFlushes,
                             TFileIdentity* written = nullptr);

// Leftovers of a save cut short by a crash are hidden files named after the
// file with these tags: ".<name>.trawlix-XXXXXXXX" (a new content not yet
// renamed) and ".<name>.trawlix-original-XXXXXXXX" (a copy of the original
// while it is overwritten in place).
inline constexpr std::string_view kTempTag = ".trawlix-";
inline constexpr std::string_view kCopyTag = ".trawlix-original-";

}  // namespace trawlix
