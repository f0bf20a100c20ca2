// The undo journal of a replace, and undoing the last replace. Before a
// replace writes a file, the file's original bytes are kept, on disk, in a
// journal folder of its own below the user's state folder
// ($XDG_STATE_HOME/Trawlix/undo, else ~/.local/state/Trawlix/undo), with a
// manifest that says which file each copy belongs to, how the replace
// reached it, and which file with which bytes (SHA-256) it left behind. The
// folders are the user's own (0700; files 0600); one that is a link or
// belongs to another user is refused. A journal object is made on the
// replace's calling thread; Keep, Written and Dropped are called by its
// workers, at once; Finish again on the calling thread. UndoLastReplace runs
// on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/files/FileFlush.h"
#include "engine/platform/FileHandle.h"
#include "engine/files/TextFile.h"
#include "results/ReplaceRun.h"
#include "results/TrawlixNodes.h"

namespace trawlix {

// How many journals are kept at most, and how many bytes all of them may
// take; beyond that the oldest go. The newest is always kept.
struct TUndoLimits {
    size_t Journals = 10;
    uint64_t Bytes = uint64_t(1) << 30;
};

// The folder that holds the journals, as bytes: $XDG_STATE_HOME/Trawlix/undo
// when XDG_STATE_HOME is an absolute path, else $HOME/.local/state/Trawlix/undo;
// empty when neither tells where.
std::string UndoFolderPath();

class TUndoJournal {
public:
    // Makes a new journal for a replace of the files below rootPath (the
    // search's root path), in undoFolder (created where missing), and makes
    // its manifest durable. Raises "Cannot keep the undo journal in "...":
    // <reason>. Nothing was replaced" when it cannot, before any file is
    // written.
    static std::unique_ptr<TUndoJournal> Begin(const std::string& undoFolder, const std::u16string& rootPath,
                                               const TUndoLimits& limits = {});
    ~TUndoJournal();
    TUndoJournal(const TUndoJournal&) = delete;
    TUndoJournal& operator=(const TUndoJournal&) = delete;

    // Right before item's new bytes are committed: keeps original, the bytes
    // that the commit replaces, in the journal (on disk through flush) and
    // notes the file and the checksum of newBytes. Returns the entry's
    // number. Raises when it cannot; the file must then not be written.
    // With leaveFlush, where flush leaves flushes to its caller
    // (IFileFlush::LeavesFlushToCaller), the copy and its note are not
    // flushed and flushLeft is set: the caller must then flush FolderFd
    // through flush before the commit.
    uint64_t Keep(const TReplaceItem& item, std::string_view original, std::string_view newBytes, IFileFlush& flush,
                  bool leaveFlush = false, bool* flushLeft = nullptr);
    // The journal folder, for a flush that Keep left to its caller.
    int FolderFd() const { return FDir.Get(); }
    // The commit of entry id took place; now is the file that holds the new
    // bytes.
    void Written(uint64_t id, const TFileIdentity& now);
    // The same for many entries at once, in one note.
    void Written(const std::vector<std::pair<uint64_t, TFileIdentity>>& entries);
    // The commit of entry id did not take place: its copy is not needed.
    void Dropped(uint64_t id);
    // At the end of the replace: the manifest on disk; a journal without a
    // written file removed; journals beyond the limits removed, oldest first.
    void Finish();

    // The journal folder, for messages.
    std::u16string Path() const;

private:
    TUndoJournal() = default;
    void Note(const std::string& line);

    std::string FFolderPath;  // bytes: the journal folder
    std::string FName;        // its name in the undo folder
    TFd FUndo;                // the undo folder
    TFd FDir;                 // the journal folder
    TFd FManifest;            // locked while the replace runs
    TFd FOriginals;           // the copies, one after the other
    std::atomic<uint64_t> FOriginalsEnd{0};
    TUndoLimits FLimits;
    std::atomic<uint64_t> FNext{1};
    std::atomic<uint64_t> FWritten{0};
    std::mutex FMutex;  // orders the manifest's lines
};

struct TUndoOutcome {
    std::vector<std::u16string> Restored;  // in the replace's order
    std::vector<TUntouchedFile> Untouched;  // left as they are, and why
    // The journal folder when it is kept (some file was not restored); empty
    // once it is removed.
    std::u16string KeptJournal;
};

// Undoes the newest replace of undoFolder: each file that it wrote and that
// is still exactly as it left it (the same file, reached the same way, with
// the bytes it wrote) gets its original bytes back by the same safe write;
// every other is left alone and listed with the reason. The journal is
// removed once every file is restored, else kept (restored files are noted
// in it). Raises "There is no replace to undo" when there is none, and the
// reasons why the journal cannot be used.
TUndoOutcome UndoLastReplace(const std::string& undoFolder);

}  // namespace trawlix
