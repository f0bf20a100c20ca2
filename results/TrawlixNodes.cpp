// The node family: texts, images, running a search and building its folder
// and file nodes from the job's notifications. UI thread only.
#include "results/TrawlixNodes.h"

#include <algorithm>
#include <charconv>

#include "engine/base/PathSeparator.h"
#include "results/LocateIndex.h"

namespace trawlix {

namespace {

// This bullet parts the fields of a node's text, such as name from counts, while kDot parts
// numbers inside one field. The ellipsis marks text that a running search has yet to replace.
const std::u16string kBullet = u"\u2022";
const std::u16string kDot = u"\u00B7";
const std::u16string kEllipsis = u"...";

std::u16string Num(int64_t n) {
    std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// Appends the digits without a temporary string. An int64_t needs at most 20 characters with its
// sign, so the buffer cannot run out and the error code of to_chars needs no look.
void AppendNum(std::u16string& to, int64_t n) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    for (char* d = digits; d != end; ++d) to += static_cast<char16_t>(*d);
}

// Adds vals into sums element-wise, growing sums to vals' length.
void AddInto(std::vector<int64_t>& sums, std::span<const int32_t> vals) {
    // Sums grow but never shrink: [5] plus [1, 2] gives [6, 2], and a shorter vals leaves the
    // later sums as they are.
    if (sums.size() < vals.size()) sums.resize(vals.size(), 0);
    for (size_t i = 0; i < vals.size(); ++i) sums[i] += vals[i];
}

}  // namespace

// Orders two texts with only the letters a to z folded to capitals; every other code unit compares
// by its value. The result is 0 for names that differ only in ASCII case, so it must not serve as
// a test for the same file. Folding upwards puts letters before the underscore: "ab" comes before
// "a_".
int CompareText(std::u16string_view a, std::u16string_view b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - 32);
        if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - 32);
        if (x != y) return x < y ? -1 : 1;
    }
    // One text is a prefix of the other here, and the shorter goes first.
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// Up to three counts are joined by dots, so [5, 2, 3] reads 5·2·3. From four on each later count
// carries its index: [5, 2, 3, 1] reads 5 \1=2 \2=3 \3=1. An empty span gives an empty text.
template <class TCount>
std::u16string CountListOf(std::span<const TCount> counts) {
    std::u16string out;
    if (counts.empty()) return out;
    out += Num(counts[0]);
    for (size_t i = 1; i < counts.size(); ++i) {
        if (counts.size() <= 3) out += kDot + Num(counts[i]);
        else out += u" \\" + Num(static_cast<int64_t>(i)) + u"=" + Num(counts[i]);
    }
    return out;
}

}  // namespace

std::u16string CountList(std::span<const int32_t> counts) { return CountListOf(counts); }
std::u16string CountList(std::span<const int64_t> counts) { return CountListOf(counts); }

// Both indexes are set together so that a node keeps its picture while it is selected.
void SetNodeImage(TTreeNode* node, int index) {
    node->SetImageIndex(index);
    node->SetSelectedIndex(index);
}

// The climb begins at the node itself, so a root node gives itself. Null, or a node with no such
// ancestor, gives null.
TTrawlixerNode* RootOf(TTreeNode* node) {
    for (TTreeNode* n = node; n; n = n->Parent())
        if (auto* root = dynamic_cast<TTrawlixerNode*>(n)) return root;
    return nullptr;
}

// ---- TTrawlixTreeNode

TTrawlixTreeNode::TTrawlixTreeNode() = default;
TTrawlixTreeNode::~TTrawlixTreeNode() = default;

std::u16string TTrawlixTreeNode::ProgressText() { return Text(); }

// ---- TTrawlixerNode

TTrawlixerNode::~TTrawlixerNode() {
    // The job may go on for a moment; after Terminate it delivers nothing.
    if (FTrawlixer) FTrawlixer->Terminate();
    FTrawlixer.reset();
}

void TTrawlixerNode::Start(TSearchOptions Options) {
    // Must be read before the options are moved from on the next line.
    FProgressText = kEllipsis + Options.Folder;
    FOptions = std::move(Options);
    // WalkStart counts on the folder having no separator at its end, as it skips the folder's
    // length plus one. A folder that is just the separator becomes empty, and paths below it are
    // then walked from index 1.
    if (!FOptions.Folder.empty() && FOptions.Folder.back() == kPathSeparator) FOptions.Folder.pop_back();
    FSearch = TCompiledSearch::Compile(FOptions);
    FTrawlixer.reset();
    Refresh();
}

// Runs the search again from the stored options. The old job is ended before its nodes go, and
// everything that refers to those nodes or to the old results is cleared before the new job is
// created.
void TTrawlixerNode::Refresh() {
    if (FTrawlixer) {
        FTrawlixer->Terminate();
        FTrawlixer.reset();
    }
    DeleteChildren();
    // The cached holder may be one of the children just deleted.
    FLastHolder = nullptr;
    FUnsearched.clear();
    FUnsearchedTaken = 0;
    SetNodeImage(this, niRunning);
    FTotalFilesFound = 0;
    // One zero rather than an empty list, so that the totals show 0 when nothing is found.
    FTotalFinds.assign(1, 0);
    FErrors.clear();
    SetText(ShownRootPath() + kBullet + kEllipsis + kBullet + FOptions.Pattern + kBullet + FOptions.Files + kBullet +
            FOptions.NotFiles);
    FTrawlixer = TTrawlixer::Create(
        SearchOptions(),
        [this](TTrawlixerNotifyMessage nm, const std::u16string& msg, std::span<const int32_t> vals) {
            FinderNotify(nm, msg, vals);
        });
    // Kept apart from the job so that Stats can still give the final numbers once the job has been
    // dropped.
    FCounters = FTrawlixer->Counters();
    FStarted = std::chrono::steady_clock::now();
    FEnded.reset();
}

// Before the first run there are no counters and the default stats go back. Later the elapsed time
// grows until FEnded is set and then stands still.
TSearchStats TTrawlixerNode::Stats() const {
    TSearchStats stats;
    if (!FCounters) return stats;
    stats.Known = true;
    stats.Running = !FEnded;
    stats.Files = FCounters->Files.load(std::memory_order_relaxed);
    stats.Bytes = FCounters->Bytes.load(std::memory_order_relaxed);
    stats.Elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        FEnded.value_or(std::chrono::steady_clock::now()) - FStarted);
    return stats;
}

// Does nothing without a job. Otherwise the skipped entries are fetched while the job still
// exists, and the two notifications it will no longer deliver are made here. The error goes first,
// so that nmDone finds the failed image and leaves it.
void TTrawlixerNode::Abort() {
    if (!FTrawlixer) return;
    FTrawlixer->Terminate();
    CollectUnsearched();
    FTrawlixer.reset();
    FinderNotify(nmError, u"Aborted by user", {});
    FinderNotify(nmDone, std::u16string(), {});
}

const std::vector<TSkippedEntry>& TTrawlixerNode::Unsearched() {
    CollectUnsearched();
    return FUnsearched;
}

// Takes over only the entries that came since the last call, so it can be called at any time
// during a run and again at its end.
void TTrawlixerNode::CollectUnsearched() {
    if (!FTrawlixer) return;
    for (TSkippedEntry& entry : FTrawlixer->Skipped(FUnsearchedTaken)) {
        // Counts every entry taken, also one for the root folder that becomes an error instead of
        // joining FUnsearched. With three entries, one of them the root, this is 3 while the list
        // holds 2, so the list's size could not serve as the position to go on from.
        ++FUnsearchedTaken;
        if (entry.Path != FOptions.Folder) {
            FUnsearched.push_back(std::move(entry));
            continue;
        }
        // The folder itself could not be listed (it does not exist, is no
        // folder, may not be read): the search failed, it did not find
        // nothing.
        AddError(u"Cannot search \"" + ShownRootPath() + u"\": " + entry.Reason);
    }
}

void TTrawlixerNode::AddError(const std::u16string& message) {
    FErrors.push_back(message);
    SetNodeImage(this, niFailed);
    TTreeNode* node = Owner()->AddChild(this, message, &MakeNodeOf<TTreeNode>);
    SetNodeImage(node, niError);
}

// With ncFiles the first sum stands alone. The other two modes put the number of matching files
// before it: 4 files with 9 matches read 4·9.
std::u16string TTrawlixerNode::Totals() const {
    const int64_t first = FTotalFinds.empty() ? 0 : FTotalFinds[0];
    switch (FOptions.CountMatches) {
        case ncFiles: return Num(first);
        case ncMatches: return Num(FTotalFilesFound) + kDot + Num(first);
        case ncSubMatches: return Num(FTotalFilesFound) + kDot + CountList(FTotalFinds);
    }
    return Num(first);
}

std::u16string TTrawlixerNode::MatchNodeText(const std::u16string& name, std::span<const int32_t> vals) const {
    switch (FOptions.CountMatches) {
        case ncFiles: return name;
        case ncMatches: return vals.empty() ? name : name + kBullet + Num(vals[0]);
        case ncSubMatches: return vals.empty() ? name : name + kBullet + CountList(vals);
    }
    return name;
}

// Takes the job's notifications and those that Abort makes itself. With Settings.FileNodes off,
// folder notifications are ignored and matches only add to the totals, though errors still get a
// node.
void TTrawlixerNode::FinderNotify(TTrawlixerNotifyMessage nm, const std::u16string& msg,
                                  std::span<const int32_t> vals) {
    switch (nm) {
        case nmError:
            AddError(msg);
            break;
        case nmDone: {
            // Before the job is dropped, since the entries come from it, and before the image is
            // chosen, since a root folder that could not be searched turns the node to failed.
            CollectUnsearched();
            FTrawlixer.reset();
            if (!FEnded) FEnded = std::chrono::steady_clock::now();
            if (ImageIndex() != niFailed) SetNodeImage(this, niDone);
            FProgressText = ShownRootPath() + kBullet + Totals() + kBullet + FOptions.Pattern + kBullet + FOptions.Files +
                            kBullet + FOptions.NotFiles;
            SetText(FProgressText);
            if (FOnProgress) FOnProgress(this, FProgressText);
            break;
        }
        case nmFolderFound:
            if (Settings.FileNodes) SetNodeImage(LocateNode(msg, false, vals), niRunning);
            break;
        case nmProgress:
            FProgressText = kEllipsis + msg;
            if (FOnProgress) FOnProgress(this, FProgressText);
            break;
        case nmFolderDone:
            if (Settings.FileNodes) PruneFrom(LocateNode(msg, false, vals));
            break;
        case nmMatchFound: {
            if (!Settings.FileNodes) {
                ++FTotalFilesFound;
                AddInto(FTotalFinds, vals);
                if (OnMatchFound) OnMatchFound(msg, vals);
                break;
            }
            TTreeNode* node = LocateNode(msg, true, vals);
            // Only the job's own notifications carry the file it read.
            if (FTrawlixer) static_cast<TTrawlixMatchNode*>(node)->FFound = FTrawlixer->NotifiedFile();
            SetNodeImage(node, niFile);
            ++FTotalFilesFound;
            AddInto(FTotalFinds, vals);
            // Each folder between the file and the root gets the same counts, so a folder's
            // figures include all its subfolders. The root is left out because its totals were
            // added above.
            for (TTreeNode* p = node->Parent(); p && p != this; p = p->Parent())
                if (auto* folder = dynamic_cast<TTrawlixFolderNode*>(p)) folder->AddMatches(vals);
            if (OnMatchFound) OnMatchFound(msg, vals);
            break;
        }
    }
}

// Chooses where the walk for msg begins. If msg lies below the folder of the previous path, the
// walk resumes at that folder's node; otherwise it begins at this root. The separator test at
// position n keeps /a/bc from passing as a path below /a/b.
TTreeNode* TTrawlixerNode::WalkStart(const std::u16string& msg, size_t& start) const {
    start = FOptions.Folder.size() + 1;  // past the root path and the separator after it
    // Any deletion in the tree may have freed the cached node, so a changed deletion count makes
    // the pointer unusable.
    if (!FLastHolder || FLastHolderDeletions != Owner()->Deletions()) return const_cast<TTrawlixerNode*>(this);
    const size_t n = FLastHolderPath.size();
    if (msg.size() <= n || msg[n] != kPathSeparator || msg.compare(0, n, FLastHolderPath) != 0)
        return const_cast<TTrawlixerNode*>(this);
    start = n + 1;
    return FLastHolder;
}

// Finds or creates the node for a path, one component at a time, with missing folders made on the
// way. A file path always gets a new match node, even if it was seen before, so it must be asked
// for once per match. A path equal to the root folder skips the loop and gives this node.
TTreeNode* TTrawlixerNode::LocateNode(const std::u16string& msg, bool isFile, std::span<const int32_t> vals) {
    TTreeNodes* nodes = Owner();
    // A folder's own nmFolderDone names the node its notifications went to.
    if (!isFile && FLastHolder && FLastHolder != this && FLastHolderDeletions == nodes->Deletions() &&
        msg == FLastHolderPath)
        return FLastHolder;
    size_t start = 0;
    TTreeNode* current = WalkStart(msg, start);
    while (start < msg.size()) {
        size_t end = msg.find(kPathSeparator, start);
        if (end == std::u16string::npos) end = msg.size();
        if (end == msg.size()) {
            // The node that holds the last component, for the next path.
            FLastHolder = current;
            // Cuts off the separator too: for /a/b/c.txt the last component starts at 5, so /a/b
            // is kept, and a following /a/b/d.txt begins at 5 again.
            FLastHolderPath.assign(msg, 0, start - 1);
            FLastHolderDeletions = nodes->Deletions();
        }
        std::u16string component = msg.substr(start, end - start);
        auto* parent = static_cast<TTrawlixTreeNode*>(current);
        if (!parent->FLocate) parent->FLocate = std::make_unique<TLocateIndex>();
        TLocateIndex& index = *parent->FLocate;
        index.Sync(current);
        if (isFile && end == msg.size()) {
            TLocateIndex::TStop stop = index.FileStop(current, component);
            std::u16string text = MatchNodeText(component, vals);
            const TTreeNodeClass fileClass = &MakeNodeOf<TTrawlixMatchNode>;
            TTreeNode* node = stop.Node ? nodes->Insert(stop.Node, std::move(text), fileClass)
                                        : nodes->AddChild(current, std::move(text), fileClass);
            static_cast<TTrawlixMatchNode*>(node)->FFilePath = msg;
            index.FileInserted(node, stop.Index);
            current = node;
        } else {
            std::u16string name = kPathSeparator + component;
            // Names that differ only in case stand side by side; the walk must
            // find the exact one among them, or a path below the older of two
            // such folders would get a second node of its own.
            if (TTrawlixFolderNode* existing = index.FolderExact(current, name)) {
                current = existing;
            } else {
                TTreeNode* stop = index.FolderStop(current, name);
                const TTreeNodeClass folderClass = &MakeNodeOf<TTrawlixFolderNode>;
                // The ellipsis stays in the text until the first match below renames the folder.
                // FolderName keeps the plain name with its leading separator, from which paths are
                // built.
                TTreeNode* node = stop ? nodes->Insert(stop, name + kEllipsis, folderClass)
                                       : nodes->AddChild(current, name + kEllipsis, folderClass);
                auto* folder = static_cast<TTrawlixFolderNode*>(node);
                folder->FolderName = name;
                index.FolderInserted(folder);
                // FFolders counts the subfolders still to be settled; PruneFrom takes them off
                // again. The root is no folder node, so it keeps no count.
                if (auto* up = dynamic_cast<TTrawlixFolderNode*>(current)) ++up->FFolders;
                current = folder;
            }
        }
        start = end + 1;
    }
    return current;
}

// Settles a finished folder and climbs: an empty folder is deleted, one with children is marked
// done, and either way its parent's count drops by one and the parent is looked at next. The climb
// ends at the root or at a folder that still has subfolders open.
void TTrawlixerNode::PruneFrom(TTreeNode* n) {
    while (n != this) {
        auto* folder = dynamic_cast<TTrawlixFolderNode*>(n);
        if (!folder) return;  // only folder nodes are located for folder paths
        TTreeNode* parent = n->Parent();
        if (!n->HasChildren()) {
            auto* up = static_cast<TTrawlixTreeNode*>(parent);
            // The index is told first, while the folder's node still exists.
            if (up->FLocate) up->FLocate->FolderRemoved(folder);
            n->Delete();
            n = parent;
        } else if (folder->FFolders != 0) {
            // Ends the loop and also skips the decrement below, as this folder is not settled yet.
            n = this;
        } else {
            SetNodeImage(n, niDone);
            n = parent;
        }
        if (n != this) {
            if (auto* f = dynamic_cast<TTrawlixFolderNode*>(n)) --f->FFolders;
        }
    }
}

// Visits the nodes from this one up to its next sibling, so only this search's files are listed.
// For the last root the sibling is null and the walk runs to the end of the tree. Every path, the
// last one too, is followed by a line break.
std::u16string TTrawlixerNode::AllFilePaths() {
    std::u16string out;
    TTreeNode* stop = GetNextSibling();
    for (TTreeNode* n = this; n && n != stop; n = n->GetNext())
        if (auto* m = dynamic_cast<TTrawlixMatchNode*>(n)) out += m->FilePath() + u"\r\n";
    return out;
}

// ---- TTrawlixFolderNode

void TTrawlixFolderNode::AfterConstruction() {
    FFolders = 0;
    FMatches.clear();
}

std::u16string TTrawlixFolderNode::FolderPath() const {
    std::u16string path;
    const TTreeNode* n = this;
    while (auto* f = dynamic_cast<const TTrawlixFolderNode*>(n)) {
        path = f->FolderName + path;
        n = n->Parent();
    }
    if (auto* root = dynamic_cast<const TTrawlixerNode*>(n)) path = root->RootPath() + path;
    return path;
}

// Hands the job the path relative to the root, with a leading separator, unlike FolderPath, which
// puts the root path in front. Without a running job it does nothing.
void TTrawlixFolderNode::SetPrioFolder() {
    std::u16string path;
    const TTreeNode* n = this;
    while (auto* f = dynamic_cast<const TTrawlixFolderNode*>(n)) {
        path = f->FolderName + path;
        n = n->Parent();
    }
    auto* root = dynamic_cast<const TTrawlixerNode*>(n);
    if (root && root->Trawlixer()) root->Trawlixer()->SetPrioFolder(path);
}

void TTrawlixFolderNode::AddMatches(std::span<const int32_t> vals) {
    ++FMatchingFiles;
    AddInto(FMatches, vals);
    // Made in one string: every matching file renames each folder above it.
    std::u16string text;
    text.reserve(FolderName.size() + 32);
    text += FolderName;
    text += kBullet;
    AppendNum(text, FMatchingFiles);
    // A single sum equal to the number of files would only repeat it. For /src with 4 files, [4]
    // shows just the 4, while [9] shows 4·9.
    if (!(FMatches.empty() || (FMatches.size() == 1 && FMatches[0] == FMatchingFiles))) {
        text += kDot;
        // Gives the same text as CountList would for up to three counts, but without its temporary
        // strings.
        if (FMatches.size() <= 3) {
            for (size_t i = 0; i < FMatches.size(); ++i) {
                if (i > 0) text += kDot;
                AppendNum(text, FMatches[i]);
            }
        } else {
            text += CountList(FMatches);
        }
    }
    SetText(std::move(text));
}

// ---- TTrawlixMatchNode

void TTrawlixMatchNode::AfterConstruction() {
    FMatchingLinesLoaded = false;
    FLines = -1;
}

}  // namespace trawlix
