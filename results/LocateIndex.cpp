// TLocateIndex: sorted folder map and max-augmented treap of the other
// children. UI thread only.
#include "results/LocateIndex.h"

#include "results/TrawlixNodes.h"

namespace trawlix {

// Finds insertion points under one parent with two structures that mirror its children: a multimap
// of folders by name, and a treap of the other children keyed by position, not by text. Sync has
// to run before a lookup, and each insertion or removal made through the index is then reported so
// that the count stays in step. When the children break the folders-first, sorted shape, FLinear
// switches the lookups to walking the siblings.
struct TLocateIndex::TItem {
    TTreeNode* Node;
    const std::u16string* Text;  // the node's text; never changes for these children
    const std::u16string* Max;   // greatest text in this subtree
    unsigned Priority;
    int Size = 1;
    TItem* Left = nullptr;
    TItem* Right = nullptr;
};

namespace {

using TItem = TLocateIndex::TItem;

int Size(TItem* t) { return t ? t->Size : 0; }

// Both subtrees must be up to date already, so callers run this from the bottom up after changing
// a link.
void Update(TItem* t) {
    t->Size = 1 + Size(t->Left) + Size(t->Right);
    const std::u16string* m = t->Text;
    if (t->Left && CompareText(*t->Left->Max, *m) > 0) m = t->Left->Max;
    if (t->Right && CompareText(*t->Right->Max, *m) > 0) m = t->Right->Max;
    t->Max = m;
}

// Puts the first k items of t into l and the rest into r, keeping their order. With k = 3 and a
// left subtree of 2, the root goes to l too and the right subtree is split at 3 - 2 - 1 = 0.
void Split(TItem* t, int k, TItem*& l, TItem*& r) {
    if (!t) {
        l = r = nullptr;
        return;
    }
    if (Size(t->Left) < k) {
        Split(t->Right, k - Size(t->Left) - 1, t->Right, r);
        l = t;
    } else {
        Split(t->Left, k, l, t->Left);
        r = t;
    }
    Update(t);
}

// Everything in l must come before everything in r, as texts are not compared here. The higher
// priority becomes the root, which keeps the expected depth logarithmic.
TItem* Merge(TItem* l, TItem* r) {
    if (!l) return r;
    if (!r) return l;
    if (l->Priority > r->Priority) {
        l->Right = Merge(l->Right, r);
        Update(l);
        return l;
    }
    r->Left = Merge(l, r->Left);
    Update(r);
    return r;
}

bool IsFolder(TTreeNode* n) { return dynamic_cast<TTrawlixFolderNode*>(n) != nullptr; }

}  // namespace

bool TLocateIndex::TLess::operator()(const std::u16string& a, const std::u16string& b) const {
    return CompareText(a, b) < 0;
}

TLocateIndex::TLocateIndex() = default;
TLocateIndex::~TLocateIndex() = default;

// The item points at the node's text instead of copying it, so the node must outlive its use in
// the treap. The shifts never turn a nonzero seed into zero, so the priorities keep varying.
TLocateIndex::TItem* TLocateIndex::NewItem(TTreeNode* node) {
    FSeed ^= FSeed << 13;
    FSeed ^= FSeed >> 17;
    FSeed ^= FSeed << 5;
    auto item = std::make_unique<TItem>(TItem{node, &node->Text(), &node->Text(), FSeed});
    TItem* raw = item.get();
    FItems.push_back(std::move(item));
    return raw;
}

void TLocateIndex::Rebuild(TTreeNode* parent) {
    FFolders.clear();
    FItems.clear();
    FRoot = nullptr;
    FCount = 0;
    // Linear mode lasts until the next rebuild, which judges the shape afresh.
    FLinear = false;
    bool others = false;
    const std::u16string* last = nullptr;
    for (TTreeNode* c = parent->GetFirstChild(); c; c = c->GetNextSibling()) {
        ++FCount;
        if (auto* f = dynamic_cast<TTrawlixFolderNode*>(c); f && !others) {
            if (last && CompareText(*last, f->FolderName) > 0) FLinear = true;
            last = &f->FolderName;
            FFolders.emplace_hint(FFolders.end(), f->FolderName, f);
        } else if (IsFolder(c)) {
            FLinear = true;
        } else {
            others = true;
            // Merging on the right appends, so treap order equals sibling order.
            FRoot = Merge(FRoot, NewItem(c));
        }
    }
}

void TLocateIndex::Sync(TTreeNode* parent) {
    // Only the counts are compared: a change that leaves the count equal does not cause a rebuild.
    if (parent->Count() != FCount) Rebuild(parent);
}

TTreeNode* TLocateIndex::FolderStop(TTreeNode* parent, const std::u16string& name) {
    if (FLinear) {
        TTreeNode* c = parent->GetFirstChild();
        while (c) {
            auto* f = dynamic_cast<TTrawlixFolderNode*>(c);
            if (!f || CompareText(f->FolderName, name) >= 0) break;
            c = c->GetNextSibling();
        }
        return c;
    }
    auto it = FFolders.lower_bound(name);
    if (it != FFolders.end()) return it->second;
    if (FFolders.empty()) return parent->GetFirstChild();
    // Every folder is below name, so the stop is whatever follows the last folder: the first other
    // child, or null.
    return std::prev(FFolders.end())->second->GetNextSibling();
}

TTrawlixFolderNode* TLocateIndex::FolderExact(TTreeNode* parent, const std::u16string& name) {
    if (FLinear) {
        for (TTreeNode* c = FolderStop(parent, name); c; c = c->GetNextSibling()) {
            auto* f = dynamic_cast<TTrawlixFolderNode*>(c);
            if (!f || CompareText(f->FolderName, name) != 0) break;
            if (f->FolderName == name) return f;
        }
        return nullptr;
    }
    // The range holds the names equal under CompareText; the exact comparison then chooses among
    // them.
    auto [first, last] = FFolders.equal_range(name);
    for (auto it = first; it != last; ++it)
        if (it->second->FolderName == name) return it->second;
    return nullptr;
}

void TLocateIndex::FolderInserted(TTrawlixFolderNode* node) {
    ++FCount;
    if (FLinear) return;
    // Before every equal name: the newer of two names that differ only in
    // case stands first, as the walk over the children places it.
    FFolders.emplace_hint(FFolders.lower_bound(node->FolderName), node->FolderName, node);
}

// Call this while the node still has the name it was indexed under, since that name finds the
// range. The pointer then picks the entry, because several folders can share a range.
void TLocateIndex::FolderRemoved(TTrawlixFolderNode* node) {
    --FCount;
    if (FLinear) return;
    auto [first, last] = FFolders.equal_range(node->FolderName);
    for (auto it = first; it != last; ++it) {
        if (it->second == node) {
            FFolders.erase(it);
            return;
        }
    }
}

TLocateIndex::TStop TLocateIndex::FileStop(TTreeNode* parent, const std::u16string& name) {
    if (FLinear) {
        TTreeNode* c = parent->GetFirstChild();
        while (c && IsFolder(c)) c = c->GetNextSibling();
        int index = 0;
        while (c && CompareText(c->Text(), name) < 0) {
            c = c->GetNextSibling();
            ++index;
        }
        return {c, index};
    }
    int index = 0;
    TItem* t = FRoot;
    while (t) {
        // If the left maximum reaches name, the first hit lies there. Otherwise the whole left
        // subtree is below name and can be skipped, even though the texts are unsorted.
        if (t->Left && CompareText(*t->Left->Max, name) >= 0) {
            t = t->Left;
        } else if (CompareText(*t->Text, name) >= 0) {
            return {t->Node, index + Size(t->Left)};
        } else {
            // Skips the left subtree and this item: with 2 items on the left, index grows by 3.
            index += Size(t->Left) + 1;
            t = t->Right;
        }
    }
    return {nullptr, index};
}

// The index must come from FileStop with no change in between. At index 2 of 5 items, two stay
// before the new one and three follow; an index equal to the size appends.
void TLocateIndex::FileInserted(TTreeNode* node, int index) {
    ++FCount;
    // The count has already grown, so Sync does not rebuild merely because of this insertion.
    if (FLinear) return;
    TItem *l, *r;
    Split(FRoot, index, l, r);
    FRoot = Merge(Merge(l, NewItem(node)), r);
}

}  // namespace trawlix
