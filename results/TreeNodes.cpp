// TTreeNode / TTreeNodes: the node collection and its child treaps. UI thread.
#include "results/TreeNodes.h"

#include <utility>

namespace trawlix {

// Treap helpers over the children of one parent, ordered by position.
struct TChildList {
    static int Size(TTreeNode* x) { return x ? x->FTSize : 0; }
    // Must run after each change of FTLeft or FTRight, children before parents, since it trusts
    // the sizes stored in them. It sets the children's FTUp but leaves x's own to the caller.
    static void Update(TTreeNode* x) {
        x->FTSize = 1 + Size(x->FTLeft) + Size(x->FTRight);
        if (x->FTLeft) x->FTLeft->FTUp = x;
        if (x->FTRight) x->FTRight->FTUp = x;
    }
    // Splits t into the first k nodes and the rest.
    static void Split(TTreeNode* t, int k, TTreeNode*& l, TTreeNode*& r) {
        if (!t) {
            l = r = nullptr;
            return;
        }
        // With k = 3 and one node in the left subtree, t and its left side make up two of the
        // three, so one more is taken from the right subtree. The recursion writes its half
        // straight back into the child link it came from.
        if (Size(t->FTLeft) < k) {
            Split(t->FTRight, k - Size(t->FTLeft) - 1, t->FTRight, r);
            Update(t);
            l = t;
        } else {
            Split(t->FTLeft, k, l, t->FTLeft);
            Update(t);
            r = t;
        }
        // Both halves are roots now. Rank climbs until FTUp is null, so a stale link here would
        // add rows of a tree the node has left.
        if (l) l->FTUp = nullptr;
        if (r) r->FTUp = nullptr;
    }
    // Every node of l must come before every node of r, because only priorities are compared. The
    // higher priority becomes the root, which keeps the expected depth logarithmic even when rows
    // are only ever appended.
    static TTreeNode* Merge(TTreeNode* l, TTreeNode* r) {
        if (!l) return r;
        if (!r) return l;
        if (l->FTPriority > r->FTPriority) {
            l->FTRight = Merge(l->FTRight, r);
            Update(l);
            l->FTUp = nullptr;
            return l;
        }
        r->FTLeft = Merge(l, r->FTLeft);
        Update(r);
        r->FTUp = nullptr;
        return r;
    }
    // Climbs to the root and, at each step up from a right child, adds the parent and its left
    // subtree. A node with 2 nodes on its left that is the right child of a parent with 3 on its
    // left has row 2 + 3 + 1 = 6.
    static int Rank(const TTreeNode* x) {
        int rank = Size(x->FTLeft);
        for (const TTreeNode* n = x; n->FTUp; n = n->FTUp)
            if (n->FTUp->FTRight == n) rank += Size(n->FTUp->FTLeft) + 1;
        return rank;
    }
    static TTreeNode* At(TTreeNode* t, int k) {
        while (t) {
            int ls = Size(t->FTLeft);
            if (k < ls) {
                t = t->FTLeft;
            } else if (k == ls) {
                return t;
            } else {
                // Skips the left subtree and t itself: looking for row 5 with 3 nodes on the left
                // goes on as row 1 of the right subtree.
                k -= ls + 1;
                t = t->FTRight;
            }
        }
        return nullptr;
    }
    static void InsertAt(TTreeNode* parent, TTreeNode* x, int k) {
        TTreeNode *l, *r;
        Split(parent->FChildRoot, k, l, r);
        x->FTLeft = x->FTRight = x->FTUp = nullptr;
        x->FTSize = 1;
        parent->FChildRoot = Merge(Merge(l, x), r);
    }
    // Cuts out the single node at row k and joins the rest. The node is neither freed nor taken
    // out of the sibling list; Delete does both.
    static void RemoveAt(TTreeNode* parent, int k) {
        TTreeNode *l, *m, *r;
        Split(parent->FChildRoot, k, l, m);
        Split(m, 1, m, r);
        parent->FChildRoot = Merge(l, r);
    }
};

TTreeNode::TTreeNode() = default;
TTreeNode::~TTreeNode() = default;

void TTreeNode::SetText(std::u16string text) {
    if (FText == text) return;
    FText = std::move(text);
    if (FOwner) FOwner->ReportChanged(this);
}

void TTreeNode::SetImageIndex(int index) {
    if (FImageIndex == index) return;
    FImageIndex = index;
    if (FOwner) FOwner->ReportChanged(this);
}

void TTreeNode::SetSelectedIndex(int index) {
    if (FSelectedIndex == index) return;
    FSelectedIndex = index;
    if (FOwner) FOwner->ReportChanged(this);
}

TTreeNode* TTreeNode::Parent() const {
    // Top-level nodes hang below the hidden FTop, which must not leak out to callers, so they get
    // null instead.
    return FParent && FOwner && FParent == &FOwner->FTop ? nullptr : FParent;
}

int TTreeNode::Count() const { return TChildList::Size(FChildRoot); }

TTreeNode* TTreeNode::GetNext() const {
    if (FFirstChild) return FFirstChild;
    // Climbs until an ancestor has a next sibling. Reaching FTop means the node was the last in
    // tree order, and the result is null.
    for (const TTreeNode* n = this; n && n->FOwner && n != &n->FOwner->FTop; n = n->FParent) {
        if (n->FNextSibling) return n->FNextSibling;
        if (n->FParent == &n->FOwner->FTop) break;
    }
    return nullptr;
}

int TTreeNode::Index() const { return TChildList::Rank(this); }

TTreeNode* TTreeNode::Item(int row) const {
    if (row < 0 || row >= Count()) return nullptr;
    return TChildList::At(FChildRoot, row);
}

int TTreeNode::Level() const {
    int level = 0;
    // FTop is the one ancestor without a parent and is not counted, so a top-level node has level
    // 0 and its child level 1.
    for (const TTreeNode* p = FParent; p && p->FParent; p = p->FParent) ++level;
    return level;
}

void TTreeNode::Expand(bool recurse) {
    if (!FExpanded) {
        FExpanded = true;
        if (FOwner) FOwner->ReportExpanded(this);
    }
    // Goes down even when this node was expanded already, since nodes below it may still be
    // collapsed.
    if (recurse)
        for (TTreeNode* c = FFirstChild; c; c = c->FNextSibling) c->Expand(true);
}

void TTreeNode::Collapse() {
    if (!FExpanded) return;
    FExpanded = false;
    if (FOwner) FOwner->ReportExpanded(this);
}

// The node must belong to a collection, and it is destroyed when this returns.
void TTreeNode::Delete() { FOwner->Delete(this); }

void TTreeNode::DeleteChildren() { FOwner->DeleteChildrenOf(this); }

TTreeNodes::TTreeNodes() { FTop.FOwner = this; }

TTreeNodes::~TTreeNodes() {
    // Cleared first so that an observer hears nothing of the teardown; a pending run is then
    // dropped without a report.
    FObserver = nullptr;
    DeleteChildrenOf(&FTop);
}

TTreeNode* TTreeNodes::Create(TTreeNode* parent, TTreeNode* before, std::u16string text, TTreeNodeClass nodeClass) {
    TTreeNodeClass cls = OnCreateNodeClass ? OnCreateNodeClass(nodeClass) : nodeClass;
    std::unique_ptr<TTreeNode> made = cls ? cls() : std::make_unique<TTreeNode>();
    TTreeNode* node = made.get();
    node->FOwner = this;
    node->FParent = parent;
    // A xorshift step supplies the treap priority. FSeed must never be 0, as the step would then
    // yield 0 forever and the treap could degenerate into a list.
    FSeed ^= FSeed << 13;
    FSeed ^= FSeed >> 17;
    FSeed ^= FSeed << 5;
    node->FTPriority = FSeed;

    // Taken before the node is linked, as linking changes both values. An append to 3 children
    // gets row 3, and nodes of a pending run count too.
    const int row = before ? before->Index() : parent->Count();
    // An append right behind the pending run joins it; anything else ends it.
    const bool joinsRun = FObserver && !before && FRunCount > 0 && parent == FRunParent;
    if (!joinsRun) ReportRun();
    const bool startsRun = FObserver && !before && !joinsRun && FUpdateCount > 0;
    const bool reportNow = FObserver && !joinsRun && !startsRun;
    // The observer hears this while the parent still has its old rows. From the release below on,
    // the tree owns the node, and DeleteNode frees it.
    if (reportNow) FObserver->BeginInsert(Visible(parent), row, row);
    made.release();
    TChildList::InsertAt(parent, node, row);
    // The sibling links must give the same order as the treap, so both are updated for the same
    // place.
    if (before) {
        node->FNextSibling = before;
        node->FPrevSibling = before->FPrevSibling;
        if (before->FPrevSibling) before->FPrevSibling->FNextSibling = node;
        else parent->FFirstChild = node;
        before->FPrevSibling = node;
    } else {
        node->FPrevSibling = parent->FLastChild;
        if (parent->FLastChild) parent->FLastChild->FNextSibling = node;
        else parent->FFirstChild = node;
        parent->FLastChild = node;
    }
    ++FCount;
    // Set before AfterConstruction so it sees no observer traffic for the text.
    node->FText = std::move(text);
    if (startsRun) {
        FRunParent = parent;
        FRunFirst = row;
    }
    if (joinsRun || startsRun) {
        node->FUnreported = true;
        ++FRunCount;
    }
    if (reportNow) FObserver->EndInsert(Visible(parent), row, row);
    // Comes after EndInsert, so an image set in here is reported as a change of a row the observer
    // knows, or is dropped if the node waits in a run.
    node->AfterConstruction();
    return node;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, std::u16string text, TTreeNodeClass nodeClass) {
    // Uses FParent rather than Parent(), which would give null for a top-level sibling where
    // Create needs FTop.
    TTreeNode* parent = sibling ? sibling->FParent : &FTop;
    return Create(parent, nullptr, std::move(text), nodeClass);
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, std::u16string text, TTreeNodeClass nodeClass) {
    return Create(parent ? parent : &FTop, nullptr, std::move(text), nodeClass);
}

TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* parent, std::u16string text, TTreeNodeClass nodeClass) {
    TTreeNode* p = parent ? parent : &FTop;
    // Without children FFirstChild is null, and Create then appends, which is the same place.
    return Create(p, p->FFirstChild, std::move(text), nodeClass);
}

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, std::u16string text, TTreeNodeClass nodeClass) {
    if (!sibling) return Create(&FTop, nullptr, std::move(text), nodeClass);
    return Create(sibling->FParent, sibling, std::move(text), nodeClass);
}

int TTreeNodes::TopCount() const { return FTop.Count(); }

TTreeNode* TTreeNodes::TopItem(int row) const { return FTop.Item(row); }

// Does not unlink node from its parent or siblings; the callers have done that. Each node of the
// subtree counts as a deletion, so a folder with 3 files adds 4.
void TTreeNodes::DeleteNode(TTreeNode* node) {
    // Children go first, without observer traffic: the removal of their
    // ancestor has been announced already.
    TTreeNode* c = node->FFirstChild;
    while (c) {
        TTreeNode* next = c->FNextSibling;
        DeleteNode(c);
        c = next;
    }
    node->FFirstChild = node->FLastChild = node->FChildRoot = nullptr;
    --FCount;
    ++FDeletions;
    delete node;
}

void TTreeNodes::Delete(TTreeNode* node) {
    if (!node) return;
    // The node may itself be in the pending run, and the observer must know a row before it is
    // told of its removal.
    ReportRun();
    TTreeNode* parent = node->FParent;
    const int row = node->Index();
    if (FObserver) FObserver->BeginRemove(Visible(parent), row, row);
    TChildList::RemoveAt(parent, row);
    if (node->FPrevSibling) node->FPrevSibling->FNextSibling = node->FNextSibling;
    else parent->FFirstChild = node->FNextSibling;
    if (node->FNextSibling) node->FNextSibling->FPrevSibling = node->FPrevSibling;
    else parent->FLastChild = node->FPrevSibling;
    DeleteNode(node);
    if (FObserver) FObserver->EndRemove(Visible(parent), row, row);
}

void TTreeNodes::DeleteChildrenOf(TTreeNode* parent) {
    ReportRun();
    const int n = parent->Count();
    // Without children the range would be 0 to -1, so nothing is reported.
    if (n == 0) return;
    if (FObserver) FObserver->BeginRemove(Visible(parent), 0, n - 1);
    TTreeNode* c = parent->FFirstChild;
    // The whole treap and list are detached at once instead of row by row; c keeps hold of the
    // chain for freeing.
    parent->FFirstChild = parent->FLastChild = parent->FChildRoot = nullptr;
    while (c) {
        TTreeNode* next = c->FNextSibling;
        DeleteNode(c);
        c = next;
    }
    if (FObserver) FObserver->EndRemove(Visible(parent), 0, n - 1);
}

void TTreeNodes::Clear() { DeleteChildrenOf(&FTop); }

void TTreeNodes::BeginUpdate() {
    if (FUpdateCount++ == 0 && FObserver) FObserver->UpdateBegun();
}

void TTreeNodes::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored, so the count cannot go below 0.
    if (FUpdateCount == 0) return;
    // The run is reported while the bracket is still open, so its rows arrive before UpdateEnded.
    if (FUpdateCount == 1) ReportRun();
    if (--FUpdateCount == 0 && FObserver) FObserver->UpdateEnded();
}

int TTreeNodes::ReportedCount(const TTreeNode* parent) const {
    const TTreeNode* p = parent ? parent : &FTop;
    // With 10 children of which the last 4 are pending, the observer knows of 6.
    return p->Count() - (p == FRunParent ? FRunCount : 0);
}

void TTreeNodes::ReportRun() {
    if (FRunCount == 0) return;
    TTreeNode* parent = FRunParent;
    const int first = FRunFirst;
    const int last = first + FRunCount - 1;
    // The run is the parent's last children; its nodes become reported rows.
    int left = FRunCount;
    for (TTreeNode* n = parent->FLastChild; n && left > 0; n = n->FPrevSibling, --left) n->FUnreported = false;
    FRunParent = nullptr;
    FRunCount = 0;
    if (!FObserver) return;
    // ReportedCount must still leave the run out while the observer hears
    // that it is about to come.
    FRunParent = parent;
    FRunCount = last - first + 1;
    // For a run of 4 from row 6 the range is 6 to 9. ReportedCount gives 6 during this call and 10
    // during EndInsert, because the run is cleared in between.
    FObserver->BeginInsert(Visible(parent), first, last);
    FRunParent = nullptr;
    FRunCount = 0;
    FObserver->EndInsert(Visible(parent), first, last);
}

void TTreeNodes::ReportChanged(TTreeNode* node) {
    if (!FObserver || node->FUnreported) return;
    // A change to a row already reported ends the run, which keeps events in the order they
    // happened.
    ReportRun();
    FObserver->Changed(node);
}

void TTreeNodes::ReportExpanded(TTreeNode* node) {
    if (!FObserver) return;
    // Unlike a text change, expanding a pending node is not swallowed: its run is reported first,
    // so the observer knows the row.
    ReportRun();
    FObserver->ExpandedChanged(node);
}

}  // namespace trawlix
