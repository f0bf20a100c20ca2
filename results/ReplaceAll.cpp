// Replace in all files of a search. UI thread only.
//
// Every file node below the root is visited in tree order; its line children
// go, its file is read, the expression is replaced on the whole text and the
// text is written back in the encoding it was read in. Two kinds of file are
// never written, because writing them would destroy bytes that no match
// touched:
//  - a file that cannot be read (it was deleted or renamed since the search,
//    it is no longer a regular file, it has grown past what we read, or we may
//    not read it): its empty text would empty or create the file;
//  - a file whose text as read does not encode back to exactly the bytes read
//    (UTF-16 of odd length, a marked UTF-8 file with broken sequences, a
//    locale charset that cannot write back what it read).
// Both are reported to the caller with a reason and are not counted. Every
// other file is written and counted, whether the replacement changed it or not.
#include <memory>

#include "engine/RegExp.h"
#include "engine/TextFile.h"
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

}  // namespace

int32_t TTrawlixerNode::ReplaceAll(const std::u16string& ReplaceWith, std::vector<TUntouchedFile>* untouched) {
    // One object serves every file; the pattern goes in before the options.
    std::unique_ptr<IRegExp2> regExp = CreateSearchRegExp(SearchOptions());

    auto leave = [&](const std::u16string& path, std::u16string reason) {
        if (untouched) untouched->push_back({path, std::move(reason)});
    };

    TUpdateBracket bracket(Owner());
    int32_t written = 0;
    TTreeNode* const stop = AfterSubtree(this);
    for (TTreeNode* node = GetFirstChild(); node && node != stop; node = node->GetNext()) {
        auto* file = dynamic_cast<TTrawlixMatchNode*>(node);
        if (!file) continue;

        // The line nodes show the old text; once they are gone, opening the
        // node again must list the lines anew rather than nothing.
        if (file->HasChildren()) file->DeleteChildren();
        file->FMatchingLinesLoaded = false;
        file->FLines = -1;

        const std::u16string& path = file->FilePath();
        TLoadedTextFile loaded = LoadTextFileChecked(path);
        if (!loaded.Opened) {
            leave(path, u"cannot be read");
            continue;
        }
        if (!loaded.NotRoundTrip.empty()) {
            leave(path, std::move(loaded.NotRoundTrip));
            continue;
        }

        const std::u16string replaced = regExp->Replace(loaded.Text, ReplaceWith);
        // Raises with the file's name when it cannot be written; the old
        // content then stays, as do the files written before it.
        SaveTextFile(path, replaced, loaded.Kind);
        ++written;
    }
    return written;
}

}  // namespace trawlix
