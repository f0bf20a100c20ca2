// Replace in all files of a search. Called on the UI thread; the files are
// written by ReplaceRun's workers while it waits.
//
// Every file node below the root is visited in tree order and its line
// children go. Then, before anything is written, every file is checked (it
// is still a regular file that this user may write, in a folder that takes
// the temporary file or the copy), and the files that several paths lead to
// (symbolic and hard links) are kept once, by device and inode. Then each
// file is read, the expression replaced, and the new bytes built from the
// file's own bytes between the matches, so that no byte outside a match
// changes; the file is committed only if it still is the file that was read
// (ReplaceRun, on several threads).
// Files that fail any of this are left untouched and reported with a reason.
// Every other file is written and counted, whether the replacement changed
// it or not.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/base/Exception.h"
#include "engine/files/TextFile.h"
#include "engine/files/TextFileSave.h"
#include "engine/files/TextSplice.h"
#include "engine/regex/RegExp.h"
#include "results/ReplaceRun.h"
#include "results/TrawlixNodes.h"

namespace trawlix {

int32_t ReplaceThreads = 0;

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
    std::u16string Path;
    TFileIdentity Identity;
};

}  // namespace

int64_t TTrawlixerNode::ReplaceAll(const std::u16string& ReplaceWith, std::vector<TUntouchedFile>* untouched,
                                   std::vector<std::u16string>* changed, const std::function<bool()>& stop) {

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
    std::vector<TPlanned> planned;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    size_t order = 0;
    TTreeNode* const end = AfterSubtree(this);
    for (TTreeNode* node = GetFirstChild(); node && node != end; node = node->GetNext()) {
        auto* file = dynamic_cast<TTrawlixMatchNode*>(node);
        if (!file) continue;
        // The line nodes show the old text; once they are gone, opening the
        // node again must list the lines anew rather than nothing.
        if (file->HasChildren()) file->DeleteChildren();
        file->FMatchingLinesLoaded = false;
        file->FLines = -1;

        TPlanned p{order++, file->FilePath(), {}};
        if (std::u16string reason = CheckWritable(p.Path, &p.Identity); !reason.empty()) {
            leave(p.Order, p.Path, std::move(reason));
            continue;
        }
        // Another path to a file already planned: it is written once.
        if (!seen.insert({p.Identity.Dev, p.Identity.Ino}).second) continue;
        planned.push_back(std::move(p));
    }

    std::vector<TReplaceItem> items;
    items.reserve(planned.size());
    for (const TPlanned& p : planned) items.push_back({p.Path, p.Identity});
    const TReplaceExpression expression{SearchOptions(), ReplaceWith};
    const int32_t threads = ReplaceThreads > 0 ? ReplaceThreads : DefaultReplaceThreads();
    std::vector<TReplaceSlot> slots = RunReplace(items, expression, threads, stop);

    // Reported in tree order whichever worker wrote which file. An error of
    // the expression or of a write ended the run; the files written so far
    // stay written, and the message says how many.
    int64_t written = 0;
    const TReplaceSlot* failure = nullptr;
    for (size_t i = 0; i < slots.size(); ++i) {
        TReplaceSlot& slot = slots[i];
        switch (slot.Outcome) {
            case roWritten:
                ++written;
                if (changed) changed->push_back(planned[i].Path);
                break;
            case roUntouched: leave(planned[i].Order, planned[i].Path, std::move(slot.Text)); break;
            case roFailed:
                if (!failure) failure = &slot;
                break;
            case roNotStarted: break;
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
