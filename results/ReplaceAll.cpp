// Replace in all files of a search. Called on the UI thread; the files are
// written by ReplaceRun's workers while it waits.
//
// Every file node below the root is visited in tree order and its line
// children go. Then, before anything is written, every file is reached again
// the way the search found it: from the root folder by descriptors, through
// the folder that the search listed, to the file that it read (both by
// device and inode), and checked (it is still a regular file that this user
// may write, in a folder that takes the temporary file or the copy); the
// files that several paths lead to (symbolic and hard links) are kept once.
// Then each file is reached again, read, the expression replaced, and the
// new bytes built from the file's own bytes between the matches, so that no
// byte outside a match changes; the file is committed only if it still is
// the file that was read, every step relative to its opened folder
// (ReplaceRun, on several threads).
// Files that fail any of this are left untouched and reported with a reason.
// Every other file is written and counted, whether the replacement changed
// it or not.
#include <algorithm>
#include <map>
#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/base/Exception.h"
#include "engine/base/PathSeparator.h"
#include "engine/base/Utf.h"
#include "engine/files/FoundFile.h"
#include "engine/files/TextFile.h"
#include "engine/files/TextFileSave.h"
#include "engine/files/TextSplice.h"
#include "engine/platform/FileHandle.h"
#include "engine/regex/RegExp.h"
#include "results/ReplaceRun.h"
#include "results/TrawlixNodes.h"
#include "results/UndoJournal.h"

namespace trawlix {


namespace {

// The first node in tree order after node's subtree, or null at the end of
// the tree. For a top-level root that is its next sibling.
TTreeNode* AfterSubtree(const TTreeNode* node) {
    for (const TTreeNode* n = node; n; n = n->Parent())
        if (TTreeNode* next = n->GetNextSibling()) return next;
    return nullptr;
}

std::u16string Num(int64_t n) {
    const std::string s = std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

struct TPlanned {
    size_t Order;  // place in tree order
    TReplaceItem Item;
};

// The file's folder relative to the root and its name there, as bytes;
// false when the path is not below the root.
bool SplitBelow(const std::string& root, const std::u16string& path, std::string& folder, std::string& name) {
    const std::string bytes = EncodePath(path);
    if (bytes.size() <= root.size() + 1 || bytes.compare(0, root.size(), root) != 0 ||
        bytes[root.size()] != kPathSeparatorByte)
        return false;
    const std::string rel = bytes.substr(root.size() + 1);
    const size_t slash = rel.rfind(kPathSeparatorByte);
    folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    return true;
}

}  // namespace

int64_t TTrawlixerNode::ReplaceAll(const std::u16string& ReplaceWith, std::vector<TUntouchedFile>* untouched,
                                   std::vector<std::u16string>* changed, const std::function<bool()>& stop,
                                   TUndoJournal* journal, const std::function<void(int64_t, int64_t)>& progress) {
    // Whichever way this ends, the journal's notes go to disk and an empty
    // journal goes.
    struct TFinish {
        TUndoJournal* J;
        ~TFinish() {
            if (J) J->Finish();
        }
    } finish{journal};

    std::vector<std::pair<size_t, TUntouchedFile>> left;
    auto leave = [&](size_t order, const std::u16string& path, std::u16string reason) {
        left.push_back({order, {path, std::move(reason)}});
    };
    // Tree order, whichever step left a file alone.
    auto report = [&] {
        if (!untouched) return;
        std::stable_sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [order, file] : left) untouched->push_back(std::move(file));
        left.clear();
    };

    TUpdateBracket bracket(Owner());
    // Every file is reached from the root folder as it was opened now; were
    // it gone, no file can be reached.
    const TFd root(OpenRootFolder(FOptions.Folder));
    const std::u16string rootReason = root.Get() < 0 ? (errno == ENOENT || errno == ENOTDIR ? u"no longer exists"
                                                                                              : SystemErrorText(errno))
                                                     : std::u16string();
    const std::string rootBytes = FOptions.Folder.empty() ? std::string() : EncodePath(FOptions.Folder);
    std::vector<TPlanned> planned;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    TFolderCache folders;  // the files of one folder follow one another
    size_t order = 0;
    // Checking a few hundred thousand files takes a while too; a stop meanwhile
    // writes nothing.
    constexpr size_t kCheckedBetweenStops = 256;
    bool stopped = false;
    TTreeNode* const end = AfterSubtree(this);
    for (TTreeNode* node = GetFirstChild(); node && node != end; node = node->GetNext()) {
        auto* file = dynamic_cast<TTrawlixMatchNode*>(node);
        if (!file) continue;
        if (stop && order % kCheckedBetweenStops == kCheckedBetweenStops - 1 && stop()) {
            stopped = true;
            break;
        }
        // The line nodes show the old text; once they are gone, opening the
        // node again must list the lines anew rather than nothing.
        if (file->HasChildren()) file->DeleteChildren();
        file->FMatchingLinesLoaded = false;
        file->FLines = -1;

        TPlanned p{order++, {file->FilePath(), {}, {}, file->Found(), 0}};
        TReplaceItem& item = p.Item;
        std::u16string reason = rootReason;
        TReachedFile reached;
        if (reason.empty() && !SplitBelow(rootBytes, item.Path, item.Folder, item.Name))
            reason = u"not below the search's folder";
        if (reason.empty()) reason = ReachFoundFile(root.Get(), item.Folder, item.Name, item.Found, reached, &folders);
        if (reason.empty()) reason = CheckWritable(reached);
        if (!reason.empty()) {
            leave(p.Order, item.Path, std::move(reason));
            continue;
        }
        item.Size = static_cast<int64_t>(reached.St.st_size);
        // Another path to a file already planned: it is written once.
        if (!seen.insert({item.Found.Dev, item.Found.Ino}).second) continue;
        planned.push_back(std::move(p));
    }

    std::vector<TReplaceItem> items;
    items.reserve(planned.size());
    for (TPlanned& p : planned) items.push_back(p.Item);
    const TReplaceExpression expression{.Search = FSearch, .ReplaceWith = ReplaceWith};
    const int32_t threads = Settings.ReplaceThreads > 0 ? Settings.ReplaceThreads : DefaultReplaceThreads();
    std::vector<TReplaceSlot> slots =
        stopped ? std::vector<TReplaceSlot>()
                : RunReplace(items, root.Get(), expression, threads, stop, journal, nullptr, progress);

    // Reported in tree order whichever worker wrote which file. An error of
    // the expression or of a write ended the run; the files written so far
    // stay written, and the message says how many.
    int64_t written = 0;
    const TReplaceSlot* failure = nullptr;
    // A file written by this replace is the one its nodes stand for from now
    // on, so that the next replace of these results still reaches it.
    std::map<std::pair<uint64_t, uint64_t>, TFileIdentity> rewritten;
    for (size_t i = 0; i < slots.size(); ++i) {
        TReplaceSlot& slot = slots[i];
        switch (slot.Outcome) {
            case roWritten:
                ++written;
                rewritten[{planned[i].Item.Found.Dev, planned[i].Item.Found.Ino}] = slot.Written;
                if (changed) changed->push_back(planned[i].Item.Path);
                break;
            case roUntouched: leave(planned[i].Order, planned[i].Item.Path, std::move(slot.Text)); break;
            case roFailed:
                if (!failure) failure = &slot;
                break;
            case roNotStarted: break;
        }
    }
    if (!rewritten.empty()) {
        for (TTreeNode* node = GetFirstChild(); node && node != end; node = node->GetNext()) {
            auto* file = dynamic_cast<TTrawlixMatchNode*>(node);
            if (!file || !file->FFound.Known) continue;
            const auto it = rewritten.find({file->FFound.Dev, file->FFound.Ino});
            if (it == rewritten.end()) continue;
            file->FFound.Dev = it->second.Dev;
            file->FFound.Ino = it->second.Ino;
        }
    }
    if (failure) {
        report();
        try {
            std::rethrow_exception(failure->Error);
        } catch (const Exception& e) {
            throw Exception(e.Message() + u". " + Num(written) + u" file(s) had already been changed");
        }
    }
    report();
    return written;
}

}  // namespace trawlix
