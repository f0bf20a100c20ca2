// The result tree's node collection: nodes with text and image, children in
// order, creation through a node-class event, deletion of subtrees, expanded
// state and update brackets. Every structural change is reported to an
// observer so that a view model can follow it row by row. UI thread only.
//
// Children are kept both as a linked list (sibling steps in O(1)) and in an
// order-statistic treap (row of a node and node at a row in O(log n)), so a
// folder with 100,000 entries builds without quadratic costs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace trawlix {

class TTreeNode;
class TTreeNodes;

// A node class: makes one node object of that class.
using TTreeNodeClass = std::unique_ptr<TTreeNode> (*)();

template <class T>
std::unique_ptr<TTreeNode> MakeNodeOf() {
    return std::make_unique<T>();
}

// Follows the collection. parent is null for top-level nodes. Begin* come
// before the change, End* after it, so that a Qt model can bracket its row
// signals. Inside an update bracket, nodes appended one after another as the
// last children of one parent are reported as one range when that run ends
// (at the next other change or at the end of the bracket): a file's thousand
// matching lines are one insertion. Until then those rows are not counted by
// ReportedCount, and changes of their text or image are not reported, since
// the insertion itself shows them. An observer must not raise: reports also
// come from the end of an update bracket while it unwinds.
class ITreeObserver {
public:
    virtual ~ITreeObserver() = default;
    virtual void BeginInsert(TTreeNode* parent, int first, int last) = 0;
    virtual void EndInsert(TTreeNode* parent, int first, int last) = 0;
    virtual void BeginRemove(TTreeNode* parent, int first, int last) = 0;
    virtual void EndRemove(TTreeNode* parent, int first, int last) = 0;
    virtual void Changed(TTreeNode* node) = 0;          // text or image
    virtual void ExpandedChanged(TTreeNode* node) = 0;
    virtual void UpdateBegun() {}
    virtual void UpdateEnded() {}
};

class TTreeNode {
public:
    TTreeNode();
    virtual ~TTreeNode();
    TTreeNode(const TTreeNode&) = delete;
    TTreeNode& operator=(const TTreeNode&) = delete;

    // Runs once the node is in the collection, before its text is set.
    virtual void AfterConstruction() {}

    const std::u16string& Text() const { return FText; }
    void SetText(std::u16string text);
    int ImageIndex() const { return FImageIndex; }
    int SelectedIndex() const { return FSelectedIndex; }
    void SetImageIndex(int index);
    void SetSelectedIndex(int index);

    TTreeNodes* Owner() const { return FOwner; }
    // Null for a top-level node.
    TTreeNode* Parent() const;
    int Count() const;  // number of children
    bool HasChildren() const { return FFirstChild != nullptr; }
    TTreeNode* GetFirstChild() const { return FFirstChild; }
    TTreeNode* GetLastChild() const { return FLastChild; }
    TTreeNode* GetNextSibling() const { return FNextSibling; }
    TTreeNode* GetPrevSibling() const { return FPrevSibling; }
    // The next node in tree order: first child, else next sibling, else the
    // next sibling of the nearest ancestor that has one.
    TTreeNode* GetNext() const;
    // Row among its siblings (top-level nodes among the top level).
    int Index() const;
    // Child at a row, or null.
    TTreeNode* Item(int row) const;
    int Level() const;

    bool Expanded() const { return FExpanded; }
    void Expand(bool recurse = false);
    void Collapse();

    // Deletes this node with its subtree.
    void Delete();
    void DeleteChildren();

private:
    friend class TTreeNodes;
    friend struct TChildList;

    TTreeNodes* FOwner = nullptr;
    TTreeNode* FParent = nullptr;
    TTreeNode* FFirstChild = nullptr;
    TTreeNode* FLastChild = nullptr;
    TTreeNode* FNextSibling = nullptr;
    TTreeNode* FPrevSibling = nullptr;
    // Order-statistic treap over the children of one parent.
    TTreeNode* FChildRoot = nullptr;  // treap root of this node's children
    TTreeNode* FTLeft = nullptr;
    TTreeNode* FTRight = nullptr;
    TTreeNode* FTUp = nullptr;
    uint32_t FTPriority = 0;
    int FTSize = 1;

    std::u16string FText;
    int FImageIndex = -1;
    int FSelectedIndex = -1;
    bool FExpanded = false;
    bool FUnreported = false;  // in the pending run of appended nodes
};

class TTreeNodes {
public:
    TTreeNodes();
    ~TTreeNodes();
    TTreeNodes(const TTreeNodes&) = delete;
    TTreeNodes& operator=(const TTreeNodes&) = delete;

    // The tree view's node-class event: given the class that the caller
    // asks for (null: plain TTreeNode), the class of the node to make. Unset:
    // the class asked for.
    std::function<TTreeNodeClass(TTreeNodeClass wanted)> OnCreateNodeClass;

    void SetObserver(ITreeObserver* observer) {
        ReportRun();
        FObserver = observer;
    }
    ITreeObserver* Observer() const { return FObserver; }

    // Each makes a node of nodeClass (null: a plain TTreeNode), as
    // OnCreateNodeClass has it.
    // A new last sibling of sibling (a new last top-level node when null).
    TTreeNode* Add(TTreeNode* sibling, std::u16string text, TTreeNodeClass nodeClass = nullptr);
    // A new last child of parent (top level when null).
    TTreeNode* AddChild(TTreeNode* parent, std::u16string text, TTreeNodeClass nodeClass = nullptr);
    // A new first child of parent (top level when null).
    TTreeNode* AddChildFirst(TTreeNode* parent, std::u16string text, TTreeNodeClass nodeClass = nullptr);
    // A new node right before sibling (a new last top-level node when null).
    TTreeNode* Insert(TTreeNode* sibling, std::u16string text, TTreeNodeClass nodeClass = nullptr);

    void Delete(TTreeNode* node);
    void Clear();

    // Nodes deleted so far: a node pointer kept aside stays valid for as
    // long as this stays the same.
    uint64_t Deletions() const { return FDeletions; }

    TTreeNode* GetFirstNode() const { return FTop.FFirstChild; }
    int TopCount() const;
    TTreeNode* TopItem(int row) const;
    int Count() const { return FCount; }  // all nodes
    // The children of parent (top level when null) that the observer has been
    // told of: Count() but for a pending run of appended nodes.
    int ReportedCount(const TTreeNode* parent) const;

    // Nesting brackets; every structural change is still reported, the
    // brackets let a view defer repainting.
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

private:
    friend class TTreeNode;
    TTreeNode* Create(TTreeNode* parent, TTreeNode* before, std::u16string text, TTreeNodeClass nodeClass);
    void DeleteNode(TTreeNode* node);
    void DeleteChildrenOf(TTreeNode* parent);
    TTreeNode* Visible(TTreeNode* parent) const { return parent == &FTop ? nullptr : parent; }
    // Reports the pending run of appended nodes, if any, as one insertion.
    void ReportRun();
    void ReportChanged(TTreeNode* node);
    void ReportExpanded(TTreeNode* node);

    TTreeNode FTop;  // holds the top-level nodes as its children; never shown
    ITreeObserver* FObserver = nullptr;
    // The pending run: FRunCount nodes appended to FRunParent from row
    // FRunFirst on, not reported yet. Only inside an update bracket.
    TTreeNode* FRunParent = nullptr;
    int FRunFirst = 0;
    int FRunCount = 0;
    int FUpdateCount = 0;
    int FCount = 0;
    uint64_t FDeletions = 0;
    uint32_t FSeed = 0x9E3779B9u;
};

// Holds a collection in update mode for one scope; EndUpdate runs however the
// scope ends, so an error never leaves a view frozen.
class TUpdateBracket {
public:
    explicit TUpdateBracket(TTreeNodes* nodes) : FNodes(nodes) {
        if (FNodes) FNodes->BeginUpdate();
    }
    ~TUpdateBracket() {
        if (FNodes) FNodes->EndUpdate();
    }
    TUpdateBracket(const TUpdateBracket&) = delete;
    TUpdateBracket& operator=(const TUpdateBracket&) = delete;

private:
    TTreeNodes* FNodes;
};

}  // namespace trawlix
