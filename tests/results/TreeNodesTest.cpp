// The node collection: order, rows, tree-order steps, deletion and what the
// observer sees, checked against a plain list model.
#include <gtest/gtest.h>

#include <list>
#include <random>

#include "engine/Utf.h"
#include "results/TreeNodes.h"
#include "results/TreeText.h"

using namespace trawlix;

namespace {

std::u16string T(const std::string& s) { return Utf8ToUtf16(s); }

// Records every notification as a line.
class TLog : public ITreeObserver {
public:
    std::vector<std::string> Lines;
    static std::string Name(TTreeNode* n) { return n ? Utf16ToUtf8(n->Text()) : "<top>"; }
    void BeginInsert(TTreeNode* parent, int row) override {
        Lines.push_back("insert " + Name(parent) + " " + std::to_string(row));
    }
    void EndInsert(TTreeNode* node) override { Lines.push_back("inserted " + Name(node)); }
    void BeginRemove(TTreeNode* parent, int first, int last) override {
        Lines.push_back("remove " + Name(parent) + " " + std::to_string(first) + ".." + std::to_string(last));
    }
    void EndRemove() override { Lines.push_back("removed"); }
    void Changed(TTreeNode* node) override { Lines.push_back("changed " + Name(node)); }
    void ExpandedChanged(TTreeNode* node) override {
        Lines.push_back(std::string(node->Expanded() ? "expanded " : "collapsed ") + Name(node));
    }
};

TEST(TreeNodesTest, CreationOperationsPlaceNodes) {
    TTreeNodes nodes;
    TTreeNode* a = nodes.Add(nullptr, u"a");
    TTreeNode* b = nodes.Add(a, u"b");
    TTreeNode* c1 = nodes.AddChild(a, u"c1");
    nodes.AddChild(a, u"c3");
    nodes.AddChildFirst(a, u"c0");
    nodes.Insert(c1->GetNextSibling(), u"c2");
    nodes.Insert(nullptr, u"z");
    EXPECT_EQ(Utf16ToUtf8(TreeText(nodes)), "a\n  c0\n  c1\n  c2\n  c3\nb\nz\n");
    EXPECT_EQ(a->Count(), 4);
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(c1->Parent(), a);
    EXPECT_EQ(c1->Index(), 1);
    EXPECT_EQ(a->Item(2)->Text(), u"c2");
    EXPECT_EQ(a->Item(4), nullptr);
    EXPECT_EQ(nodes.TopCount(), 3);
    EXPECT_EQ(nodes.TopItem(1), b);
    EXPECT_EQ(nodes.TopItem(3), nullptr);
    EXPECT_EQ(nodes.Count(), 7);
    EXPECT_EQ(c1->Level(), 1);
    EXPECT_EQ(a->Level(), 0);
}

TEST(TreeNodesTest, GetNextWalksTreeOrder) {
    TTreeNodes nodes;
    TTreeNode* a = nodes.Add(nullptr, u"a");
    TTreeNode* a1 = nodes.AddChild(a, u"a1");
    nodes.AddChild(a1, u"a1x");
    nodes.AddChild(a, u"a2");
    nodes.Add(nullptr, u"b");
    std::string order;
    for (TTreeNode* n = nodes.GetFirstNode(); n; n = n->GetNext()) order += Utf16ToUtf8(n->Text()) + " ";
    EXPECT_EQ(order, "a a1 a1x a2 b ");
}

TEST(TreeNodesTest, ObserverSeesRowsAndBrackets) {
    TTreeNodes nodes;
    TLog log;
    nodes.SetObserver(&log);
    TTreeNode* r = nodes.Add(nullptr, u"r");
    TTreeNode* x = nodes.AddChild(r, u"x");
    nodes.Insert(x, u"w");
    x->SetText(u"x2");
    x->SetText(u"x2");  // unchanged: no notification
    r->Expand();
    r->Expand();  // already expanded: no notification
    r->Collapse();
    r->Expand();
    x->Delete();
    nodes.AddChild(r, u"y");
    r->DeleteChildren();
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"insert <top> 0", "inserted r", "insert r 0", "inserted x",
                                                   "insert r 0", "inserted w", "changed x2", "expanded r", "collapsed r", "expanded r",
                                                   "remove r 1..1", "removed", "insert r 1", "inserted y",
                                                   "remove r 0..1", "removed"}));
}

struct TCounted : TTreeNode {
    static inline int Alive = 0;
    static inline int Constructed = 0;
    std::u16string TextAtConstruction;
    TCounted() { ++Alive; }
    ~TCounted() override { --Alive; }
    void AfterConstruction() override {
        ++Constructed;
        TextAtConstruction = Text();
    }
};

TEST(TreeNodesTest, NodeClassEventChoosesTheClassAndDeletionFreesSubtrees) {
    TTreeNodes nodes;
    TTreeNodeClass next = &MakeNodeOf<TCounted>;
    nodes.OnCreateNodeClass = [&] { return next; };
    TTreeNode* a = nodes.Add(nullptr, u"a");
    TTreeNode* b = nodes.AddChild(a, u"b");
    nodes.AddChild(b, u"c");
    next = nullptr;
    TTreeNode* plain = nodes.AddChild(a, u"plain");
    EXPECT_NE(dynamic_cast<TCounted*>(a), nullptr);
    EXPECT_EQ(dynamic_cast<TCounted*>(plain), nullptr);
    EXPECT_EQ(TCounted::Alive, 3);
    EXPECT_EQ(TCounted::Constructed, 3);
    b->Delete();
    EXPECT_EQ(TCounted::Alive, 1);
    EXPECT_EQ(nodes.Count(), 2);
    nodes.Clear();
    EXPECT_EQ(TCounted::Alive, 0);
}

TEST(TreeNodesTest, UpdateBracketsNest) {
    struct TBrackets : TLog {
        int Begun = 0, Ended = 0;
        void UpdateBegun() override { ++Begun; }
        void UpdateEnded() override { ++Ended; }
    } log;
    TTreeNodes nodes;
    nodes.SetObserver(&log);
    nodes.BeginUpdate();
    nodes.BeginUpdate();
    nodes.EndUpdate();
    EXPECT_EQ(log.Ended, 0);
    nodes.EndUpdate();
    nodes.EndUpdate();  // unbalanced extra: ignored
    EXPECT_EQ(log.Begun, 1);
    EXPECT_EQ(log.Ended, 1);
    EXPECT_EQ(nodes.UpdateCount(), 0);
}

// Random inserts and deletes against a list model: order, rows, siblings.
TEST(TreeNodesTest, RandomEditsKeepOrderAndRows) {
    TTreeNodes nodes;
    TTreeNode* parent = nodes.Add(nullptr, u"p");
    std::list<TTreeNode*> model;
    std::mt19937 rng(42);
    int serial = 0;
    for (int step = 0; step < 4000; ++step) {
        int op = static_cast<int>(rng() % 4);
        if (op < 3 || model.empty()) {
            size_t pos = model.empty() ? 0 : rng() % (model.size() + 1);
            auto it = std::next(model.begin(), static_cast<long>(pos));
            std::u16string text = T(std::to_string(serial++));
            TTreeNode* n = it == model.end() ? nodes.AddChild(parent, text) : nodes.Insert(*it, text);
            model.insert(it, n);
        } else {
            auto it = std::next(model.begin(), static_cast<long>(rng() % model.size()));
            (*it)->Delete();
            model.erase(it);
        }
        if (step % 97 == 0) {
            ASSERT_EQ(parent->Count(), static_cast<int>(model.size()));
            int row = 0;
            TTreeNode* c = parent->GetFirstChild();
            TTreeNode* prev = nullptr;
            for (TTreeNode* m : model) {
                ASSERT_EQ(c, m);
                ASSERT_EQ(c->Index(), row);
                ASSERT_EQ(parent->Item(row), m);
                ASSERT_EQ(c->GetPrevSibling(), prev);
                prev = c;
                c = c->GetNextSibling();
                ++row;
            }
            ASSERT_EQ(c, nullptr);
            ASSERT_EQ(parent->GetLastChild(), prev);
        }
    }
}

}  // namespace
