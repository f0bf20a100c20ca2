// LocateIndex: finds, for one parent node, the child before which the next
// folder or file node goes, with the same result as walking the children from
// the first one, in O(log n). UI thread only.
//
// The folder children come first and stay sorted by FolderName (each new one
// goes before the first name that is not below it), so a sorted multimap finds
// the folder pass's stopping point. The other children need not be sorted: a
// file text carries a count suffix, so "a•2" may end up after "a.b•1". Their
// stopping point is the first child whose text is not below the new name; a
// treap in child order that knows the greatest text of each subtree finds that
// first child exactly, whatever the order.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trawlix {

class TTreeNode;
class TTrawlixFolderNode;

class TLocateIndex {
public:
    TLocateIndex();
    ~TLocateIndex();

    // Rebuilds from the children when they changed behind the index's back
    // (an error node added, all children deleted).
    void Sync(TTreeNode* parent);

    // The child at which the folder pass stops: the first folder whose
    // FolderName is not below name, else the first other child; null: the end.
    TTreeNode* FolderStop(TTreeNode* parent, const std::u16string& name);
    // Among the folders whose names equal name when case is folded, the one
    // whose name equals it exactly; null when there is none.
    TTrawlixFolderNode* FolderExact(TTreeNode* parent, const std::u16string& name);
    void FolderInserted(TTrawlixFolderNode* node);
    void FolderRemoved(TTrawlixFolderNode* node);

    struct TStop {
        TTreeNode* Node;  // null: the end
        int Index;        // among the non-folder children
    };
    // The first non-folder child whose text is not below name.
    TStop FileStop(TTreeNode* parent, const std::u16string& name);
    void FileInserted(TTreeNode* node, int index);

    struct TItem;

private:
    struct TLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };
    void Rebuild(TTreeNode* parent);
    TItem* NewItem(TTreeNode* node);

    std::multimap<std::u16string, TTrawlixFolderNode*, TLess> FFolders;
    std::vector<std::unique_ptr<TItem>> FItems;  // owns the treap items
    TItem* FRoot = nullptr;
    int FCount = 0;        // children the index knows of
    bool FLinear = false;  // children not in the folders-then-others shape
    unsigned FSeed = 0x2545F491u;
};

}  // namespace trawlix
