// The result node family of the search tree and what goes with it: the
// settings a front end gives its roots (TabSize, ReplaceThreads),
// CompareText and the count-list text. A root node runs its search job and
// turns the job's notifications into folder and file nodes. UI thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/base/PathSeparator.h"
#include "engine/search/CompiledSearch.h"
#include "engine/search/Trawlixer.h"
#include "results/NodeImages.h"
#include "results/TreeNodes.h"

namespace trawlix {

class TLocateIndex;
class TTrawlixerNode;
class TUndoJournal;

// What a front end sets for a root it makes, beyond its search: values of
// that front end, never shared by the process.
struct TRootSettings {
    // Tab width of the line texts (DetabLine).
    int32_t TabSize = 4;
    // Worker threads of a replace; 0 lets the replace choose, 1 writes one
    // file after the other on the calling thread.
    int32_t ReplaceThreads = 0;
    // False for a front end that neither shows nor replaces the tree and
    // takes the matches as they come (OnMatchFound): a match then adds to
    // the totals without folder and file nodes, which saves building and
    // freeing a node for every matching file.
    bool FileNodes = true;
};

// Ordinal comparison of UTF-16 code units where only a..z fold to A..Z; a
// prefix sorts first. Negative, 0 or positive.
int CompareText(std::u16string_view a, std::u16string_view b);

// c0, then "·"ci for up to three counts, else " \i=ci" for each further one.
// A file's counts are 32-bit as the job sends them; sums over files are
// 64-bit, as enough files (or hard links to one big file) pass 2^31.
std::u16string CountList(std::span<const int32_t> counts);
std::u16string CountList(std::span<const int64_t> counts);

// Expands tabs to TabSize columns in place and returns the indentation
// width. A TabSize below 1 is taken as 1, one above 256 as 256, and the
// blanks that one line's tabs add stop at 2^20 (each further tab is then
// one blank).
int32_t DetabLine(std::u16string& Line, int32_t TabSize);
// The same, and moves each of positions (ascending places in Line as it was,
// Line's length at most) to the place where that character stands after the
// expansion.
int32_t DetabLine(std::u16string& Line, int32_t TabSize, std::span<size_t> positions);

// A run of a node's text, from Start up to End - 1 (UTF-16 code units).
struct TTextSpan {
    int32_t Start = 0;
    int32_t End = 0;
    bool operator==(const TTextSpan&) const = default;
};

// Text of a line node: "%.6d" line number, "•", the expanded line.
std::u16string LineNodeText(int32_t lineNumber, const std::u16string& detabbedLine);

// A node image (a TNodeImage): ImageIndex and SelectedIndex always move together.
void SetNodeImage(TTreeNode* node, int index);

using TTrawlixerNodeProgress = std::function<void(TTrawlixerNode* Sender, const std::u16string& PrgTxt)>;

class TTrawlixTreeNode : public TTreeNode {
public:
    TTrawlixTreeNode();
    ~TTrawlixTreeNode() override;
    // Shown in the progress box while the node is selected.
    virtual std::u16string ProgressText();
    // Double-click, Enter, or Expand on a node without children.
    virtual void DoDblClick() {}

private:
    friend class TTrawlixerNode;
    // Where LocateNode finds children of this node quickly; made on demand.
    std::unique_ptr<TLocateIndex> FLocate;
};

// A file that replace left alone, and why: it could not be written or read,
// its bytes outside the matches would change, or another program changed or
// removed it after it was read.
struct TUntouchedFile {
    std::u16string Path;
    std::u16string Reason;
};

// How far a search came: files searched, bytes read, and the time from its
// start to its end (to now while it runs). Known is false before the search
// ever started.
struct TSearchStats {
    bool Known = false;
    bool Running = false;
    int64_t Files = 0;
    int64_t Bytes = 0;
    std::chrono::milliseconds Elapsed{0};
};

class TTrawlixerNode : public TTrawlixTreeNode {
public:
    ~TTrawlixerNode() override;

    // Options.Folder is the folder as the user gave it.
    void Start(TSearchOptions Options);
    // Read when the root lists lines and replaces; the front end's to set.
    TRootSettings Settings;
    void Refresh();
    void Abort();
    void FinderNotify(TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals);

    // Replaces the expression in every file found and returns the number of
    // files written. Each file is the one the search read (device and inode),
    // reached again from the root folder by descriptors through the folder
    // the search listed; one that has been replaced since is left alone. Each
    // is written once however many paths lead to it, and stays the same file
    // (owner, group, mode, attributes, ACL, links). Before anything is
    // written, every file is checked; those that cannot be written, cannot be
    // read, would change outside the matches, or that another program
    // replaced, changed or removed meanwhile are left untouched and appended
    // to untouched (in tree order).
    // The paths written are appended to changed, in tree order. The files
    // are written on several threads (Settings.ReplaceThreads); each counts once its
    // new content is on disk. stop, when given, is asked on this thread while
    // files are written; once it says true no further file is begun, and
    // those in hand are finished. A failure while writing does the same and
    // then raises with the file's name and how many files had been changed.
    // journal, when given, keeps each file's original before it is written
    // (a file it cannot keep ends the replace unwritten) and is finished
    // before this returns or raises. stop is asked every few hundred files
    // while they are checked, too; a stop then writes nothing. progress,
    // when given, is told on this thread, just before each time stop would
    // be asked while files are written, how many of the files to write are
    // done with (written, left or failed) and how many there are.
    int64_t ReplaceAll(const std::u16string& ReplaceWith, std::vector<TUntouchedFile>* untouched = nullptr,
                       std::vector<std::u16string>* changed = nullptr, const std::function<bool()>& stop = {},
                       TUndoJournal* journal = nullptr,
                       const std::function<void(int64_t settled, int64_t total)>& progress = {});

    std::u16string ProgressText() override { return FProgressText; }
    bool IsFinding() const { return FTrawlixer != nullptr; }
    // The counters of the last start or refresh, live while the job runs.
    // UI thread.
    TSearchStats Stats() const;
    // Every file path below the root, each followed by CR LF.
    std::u16string AllFilePaths();

    // Called with each match notification's path and values as it is
    // handled, for front ends that report in notification order.
    std::function<void(const std::u16string& path, std::span<const int32_t> vals)> OnMatchFound;

    const TTrawlixerNodeProgress& OnProgress() const { return FOnProgress; }
    void SetOnProgress(TTrawlixerNodeProgress handler) { FOnProgress = std::move(handler); }
    const std::u16string& Pattern() const { return FOptions.Pattern; }
    const std::u16string& RootPath() const { return FOptions.Folder; }
    // The root path as texts show it: the separator ("/"; "\" on Windows) for
    // the empty root path, which names the top of the file system (a search
    // of "/" or of nothing; on Windows the current drive's root).
    std::u16string ShownRootPath() const {
        return FOptions.Folder.empty() ? std::u16string(1, kPathSeparator) : FOptions.Folder;
    }
    const std::u16string& Files() const { return FOptions.Files; }
    const std::u16string& NotFiles() const { return FOptions.NotFiles; }
    bool IgnoreCase() const { return FOptions.IgnoreCase; }
    bool MultiLine() const { return FOptions.MultiLine; }
    TTrawlixerCountMatches CountMatches() const { return FOptions.CountMatches; }
    // The inputs of this root's search, with the root path as the folder.
    const TSearchOptions& SearchOptions() const { return FOptions; }
    // The same compiled, for whatever matches its files again.
    const std::shared_ptr<const TCompiledSearch>& Search() const { return FSearch; }
    // The messages of the errors of the last run, in the order its error
    // nodes show them: a folder that could not be searched, the error that
    // ended the run (a rejected expression, a file that could not be
    // matched), an abort. Empty when it ran to its end.
    const std::vector<std::u16string>& Errors() const { return FErrors; }
    int64_t TotalFilesFound() const { return FTotalFilesFound; }
    const std::vector<int64_t>& TotalFinds() const { return FTotalFinds; }
    // The entries below the folder that this run could not search so far (a
    // folder it could not list, a file it could not read), with the reasons,
    // in walk order; kept when the search ends, until the next Refresh. The
    // searched folder itself is not among them: a folder that cannot be
    // listed ends the search with an error node instead.
    const std::vector<TSkippedEntry>& Unsearched();
    // The job of a running search, for the priority folder; null when idle.
    TTrawlixer* Trawlixer() const { return FTrawlixer.get(); }

private:
    TTreeNode* LocateNode(const std::u16string& msg, bool isFile, std::span<const int32_t> vals);
    // Where the walk of msg may begin: the folder node that the last walk
    // ended in when msg lies below it (a folder's notifications come
    // together), else the root. start is set past that node's path.
    TTreeNode* WalkStart(const std::u16string& msg, size_t& start) const;
    void PruneFrom(TTreeNode* node);
    std::u16string MatchNodeText(const std::u16string& name, std::span<const int32_t> vals) const;
    std::u16string Totals() const;
    // An error node with the message, the root marked as failed.
    void AddError(const std::u16string& message);
    // Takes what the job could not search since the last call into
    // FUnsearched; the searched folder's own entry makes an error node.
    void CollectUnsearched();

    std::shared_ptr<TTrawlixer> FTrawlixer;
    // The running or last job's counters, kept after it ends, and when it
    // started and ended.
    std::shared_ptr<const TSearchCounters> FCounters;
    std::chrono::steady_clock::time_point FStarted{};
    std::optional<std::chrono::steady_clock::time_point> FEnded;
    TSearchOptions FOptions;  // Folder: the root path, without a final "/"
    std::shared_ptr<const TCompiledSearch> FSearch;
    std::u16string FProgressText;
    std::vector<std::u16string> FErrors;
    int64_t FTotalFilesFound = 0;
    std::vector<int64_t> FTotalFinds;
    TTrawlixerNodeProgress FOnProgress;
    std::vector<TSkippedEntry> FUnsearched;
    size_t FUnsearchedTaken = 0;  // entries of the job's list looked at so far
    // The node that held the last component of the last path walked, its
    // path, and the tree's deletion count then: valid while that count holds.
    TTreeNode* FLastHolder = nullptr;
    std::u16string FLastHolderPath;
    uint64_t FLastHolderDeletions = 0;
};

class TTrawlixFolderNode : public TTrawlixTreeNode {
public:
    void AfterConstruction() override;
    std::u16string ProgressText() override { return FolderPath(); }
    // The root's path followed by the FolderName of every folder node from the
    // top down to this one.
    std::u16string FolderPath() const;
    // Names this folder as the running job's next folder; nothing when idle.
    void SetPrioFolder();

    int64_t MatchingFiles() const { return FMatchingFiles; }
    int32_t Folders() const { return FFolders; }
    const std::vector<int64_t>& Matches() const { return FMatches; }

    // "/" and the folder's own name.
    std::u16string FolderName;

private:
    friend class TTrawlixerNode;
    void AddMatches(std::span<const int32_t> vals);

    int64_t FMatchingFiles = 0;
    int32_t FFolders = 0;
    std::vector<int64_t> FMatches;
};

class TTrawlixMatchNode : public TTrawlixTreeNode {
public:
    void AfterConstruction() override;
    std::u16string ProgressText() override { return FFilePath; }
    // Lists the lines on which matches begin, once.
    void DoDblClick() override;

    const std::u16string& FilePath() const { return FFilePath; }
    // The file as the search read it; a replace writes that file only.
    const TFoundFile& Found() const { return FFound; }
    int32_t Lines() const { return FLines; }
    bool MatchingLinesLoaded() const { return FMatchingLinesLoaded; }

private:
    friend class TTrawlixerNode;
    std::u16string FFilePath;
    TFoundFile FFound;
    int32_t FLines = -1;
    bool FMatchingLinesLoaded = false;
};

class TTrawlixLineNode : public TTrawlixTreeNode {
public:
    // Shows the lines around this one and its enclosing outline.
    void DoDblClick() override;

    int32_t LineNumber() const { return FLineNumber; }
    int32_t IndentLevel() const { return FIndentLevel; }
    // Where the matches stand in the node's text, in order, none empty; a
    // matching line's only (a context line has none).
    const std::vector<TTextSpan>& MatchSpans() const { return FMatchSpans; }

private:
    friend class TTrawlixMatchNode;
    friend struct TContextBuilder;
    void UpdateGapMarks();

    int32_t FLineNumber = 0;
    int32_t FIndentLevel = 0;
    std::vector<TTextSpan> FMatchSpans;
};

// The root above a node (the node itself when it is one), or null.
TTrawlixerNode* RootOf(TTreeNode* node);

}  // namespace trawlix
