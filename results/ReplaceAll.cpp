// Replace in all files of a search. UI thread only.
//
// Every file node below the root is visited in tree order and its line
// children go. Then, before anything is written, every file is checked (it
// is still a regular file that this user may write, in a folder that takes
// the temporary file or the copy), and the files that several paths lead to
// (symbolic and hard links) are kept once, by device and inode. Then each
// file is read, the expression replaced, and the new bytes built from the
// file's own bytes between the matches, so that no byte outside a match
// changes; the file is committed only if it still is the file that was read.
// Files that fail any of this are left untouched and reported with a reason.
// Every other file is written and counted, whether the replacement changed
// it or not.
#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "engine/Exception.h"
#include "engine/RegExp.h"
#include "engine/TextFile.h"
#include "engine/TextFileSave.h"
#include "engine/TextSplice.h"
#include "results/TrawlixNodes.h"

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
    std::u16string Path;
    TFileIdentity Identity;
};

}  // namespace

int64_t TTrawlixerNode::ReplaceAll(const std::u16string& ReplaceWith, std::vector<TUntouchedFile>* untouched,
                                   std::vector<std::u16string>* changed, const std::function<bool()>& stop) {
    // One object serves every file; the pattern goes in before the options.
    std::unique_ptr<IRegExp2> regExp = CreateSearchRegExp(SearchOptions());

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

    int64_t written = 0;
    for (const TPlanned& p : planned) {
        if (stop && stop()) break;
        const TTextFileContent content = LoadTextFileContent(p.Path);
        if (!content.Opened) {
            leave(p.Order, p.Path, u"cannot be read");
            continue;
        }
        if (!content.Complete || !content.Identity.SameFile(p.Identity)) {
            leave(p.Order, p.Path, u"changed since it was read");
            continue;
        }
        // An error of the expression or of the write ends the run; the files
        // written so far stay written, and the message says how many.
        TCommitResult result = crWritten;
        try {
            const std::vector<TReplacedMatch> matches = regExp->ReplaceMatches(content.Text, ReplaceWith);
            TSplicedText spliced = SpliceText(content, matches);
            if (!spliced.Ok) {
                leave(p.Order, p.Path, std::move(spliced.Failure));
                continue;
            }
            result = CommitFileBytes(p.Path, spliced.Bytes, content.Identity);
        } catch (const Exception& e) {
            report();
            throw Exception(e.Message() + u". " + Num(written) + u" file(s) had already been changed");
        }
        if (result == crChanged) {
            leave(p.Order, p.Path, u"changed since it was read");
        } else if (result == crGone) {
            leave(p.Order, p.Path, u"no longer exists");
        } else {
            ++written;
            if (changed) changed->push_back(p.Path);
        }
    }
    report();
    return written;
}

}  // namespace trawlix
