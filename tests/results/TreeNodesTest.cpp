// The node collection: order, rows, tree-order steps, deletion and what the
// observer sees, checked against a plain list model.
#include <gtest/gtest.h>

#include <list>
#include <random>

#include "engine/base/Utf.h"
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
    TTreeNodes* Nodes = nullptr;  // when set, each report also notes the rows the observer may see
    static std::string Range(int first, int last) { return std::to_string(first) + ".." + std::to_string(last); }
    // The count is read at the moment of the callback, so a begin line shows the rows before the
    // insertion and an end line those after it: "insert s 0..1 (0)", then "inserted s 0..1 (2)".
    // Without Nodes the suffix is empty. The removal lines don't call this and carry no count
    // either way.
    std::string Seen(TTreeNode* parent) const {
        return Nodes ? " (" + std::to_string(Nodes->ReportedCount(parent)) + ")" : std::string();
    }
    void BeginInsert(TTreeNode* parent, int first, int last) override {
        Lines.push_back("insert " + Name(parent) + " " + Range(first, last) + Seen(parent));
    }
    void EndInsert(TTreeNode* parent, int first, int last) override {
        Lines.push_back("inserted " + Name(parent) + " " + Range(first, last) + Seen(parent));
    }
    void BeginRemove(TTreeNode* parent, int first, int last) override {
        Lines.push_back("remove " + Name(parent) + " " + Range(first, last));
    }
    void EndRemove(TTreeNode* parent, int first, int last) override {
        Lines.push_back("removed " + Name(parent) + " " + Range(first, last));
    }
    // The name is read when the report arrives, so a text change is logged under the new text:
    // renaming x to x2 gives "changed x2".
    void Changed(TTreeNode* node) override { Lines.push_back("changed " + Name(node)); }
    void ExpandedChanged(TTreeNode* node) override {
        Lines.push_back(std::string(node->Expanded() ? "expanded " : "collapsed ") + Name(node));
    }
};

TEST(TreeNodesTest, CreationOperationsPlaceNodes) {
    TTreeNodes nodes;
    TTreeNode* a = nodes.Add(nullptr, u"a");
    // The first argument of Add is a sibling, not a parent: b lands at the top level beside a.
    // AddChild is the call that nests.
    TTreeNode* b = nodes.Add(a, u"b");
    TTreeNode* c1 = nodes.AddChild(a, u"c1");
    nodes.AddChild(a, u"c3");
    nodes.AddChildFirst(a, u"c0");
    // At this point the sibling after c1 is c3, so c2 goes in between them. With a null node, as
    // in the next line, Insert appends at the top level.
    nodes.Insert(c1->GetNextSibling(), u"c2");
    nodes.Insert(nullptr, u"z");
    EXPECT_EQ(Utf16ToUtf8(TreeText(nodes)), "a\n  c0\n  c1\n  c2\n  c3\nb\nz\n");
    EXPECT_EQ(a->Count(), 4);
    EXPECT_EQ(b->Parent(), nullptr);
    EXPECT_EQ(c1->Parent(), a);
    EXPECT_EQ(c1->Index(), 1);
    EXPECT_EQ(a->Item(2)->Text(), u"c2");
    // One past the last row gives null, here and for TopItem below, so a caller may probe an index
    // without checking the count first.
    EXPECT_EQ(a->Item(4), nullptr);
    EXPECT_EQ(nodes.TopCount(), 3);
    EXPECT_EQ(nodes.TopItem(1), b);
    EXPECT_EQ(nodes.TopItem(3), nullptr);
    // Count covers the whole tree, 3 top nodes and 4 children, where TopCount and a node's own
    // Count cover one level.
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
    // The walk goes down before it goes sideways, and climbs when a level ends: after a1x comes
    // a2, the next sibling of its parent, and after a2 comes b.
    for (TTreeNode* n = nodes.GetFirstNode(); n; n = n->GetNext()) order += Utf16ToUtf8(n->Text()) + " ";
    EXPECT_EQ(order, "a a1 a1x a2 b ");
}

TEST(TreeNodesTest, ObserverSeesRowsAndBrackets) {
    TTreeNodes nodes;
    TLog log;
    nodes.SetObserver(&log);
    TTreeNode* r = nodes.Add(nullptr, u"r");
    TTreeNode* x = nodes.AddChild(r, u"x");
    // Inserting before x takes row 0 and pushes x to row 1, which is why the later deletion of x
    // is reported as 1..1.
    nodes.Insert(x, u"w");
    x->SetText(u"x2");
    x->SetText(u"x2");  // unchanged: no notification
    r->Expand();
    r->Expand();  // already expanded: no notification
    r->Collapse();
    r->Expand();
    x->Delete();
    nodes.AddChild(r, u"y");
    // The children left are w and y, and they go as one removal of rows 0..1, not one report per
    // child.
    r->DeleteChildren();
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"insert <top> 0..0", "inserted <top> 0..0", "insert r 0..0",
                                                   "inserted r 0..0", "insert r 0..0", "inserted r 0..0", "changed x2",
                                                   "expanded r", "collapsed r", "expanded r", "remove r 1..1",
                                                   "removed r 1..1", "insert r 1..1", "inserted r 1..1",
                                                   "remove r 0..1", "removed r 0..1"}));
}

// Inside an update bracket, appends to one parent become one insertion, told
// before anything else changes; the observer never counts rows it was not
// told of, and the texts of unreported rows need no report of their own.
TEST(TreeNodesTest, AppendsInABracketAreOneInsertion) {
    TTreeNodes nodes;
    TLog log;
    log.Nodes = &nodes;
    nodes.SetObserver(&log);
    TTreeNode* r = nodes.Add(nullptr, u"r");
    TTreeNode* s = nodes.Add(nullptr, u"s");
    // The two top-level nodes were added outside a bracket and so told at once; dropping those
    // lines leaves only what the bracket produces.
    log.Lines.clear();
    {
        TUpdateBracket bracket(&nodes);
        for (int i = 0; i < 1000; ++i) nodes.AddChild(r, u"line")->SetImageIndex(5);
        // The rows are already in the tree while the observer still counts none of them. An
        // observer that sized itself by Count here would later add the same 1000 rows twice.
        EXPECT_EQ(nodes.ReportedCount(r), 0);
        EXPECT_EQ(r->Count(), 1000);
        r->Expand();                      // another change: the run is told first
        // The row is still unreported when its text changes, so the log has no "changed a2"; the
        // insertion that follows covers it.
        nodes.AddChild(r, u"a")->SetText(u"a2");
        nodes.AddChild(r, u"b");
        nodes.AddChild(s, u"c");          // another parent ends the run
        nodes.AddChild(s, u"d");
        // This ends the pending run of c and d, so "insert s 0..1" comes before "changed first".
        r->Item(0)->SetText(u"first");    // a reported row: told
        nodes.Insert(r->Item(0), u"z");   // not an append: told at once
        // Nothing follows this append inside the bracket, so it is the closing of the bracket that
        // tells it, as row 2 after c and d.
        nodes.AddChild(s, u"e");
    }
    EXPECT_EQ(log.Lines, (std::vector<std::string>{
                             "insert r 0..999 (0)", "inserted r 0..999 (1000)", "expanded r",
                             "insert r 1000..1001 (1000)", "inserted r 1000..1001 (1002)",
                             "insert s 0..1 (0)", "inserted s 0..1 (2)", "changed first",
                             "insert r 0..0 (1002)", "inserted r 0..0 (1003)",
                             "insert s 2..2 (2)", "inserted s 2..2 (3)"}));
    // A deletion ends a run too, before it is told.
    log.Lines.clear();
    {
        TUpdateBracket bracket(&nodes);
        nodes.AddChild(s, u"f");
        s->Item(0)->Delete();
    }
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"insert s 3..3 (3)", "inserted s 3..3 (4)", "remove s 0..0",
                                                   "removed s 0..0"}));
    // Outside a bracket every append is told at once.
    log.Lines.clear();
    // Deleting c left d, e and f, so g takes row 3, the same row f was reported at before.
    nodes.AddChild(s, u"g");
    EXPECT_EQ(log.Lines, (std::vector<std::string>{"insert s 3..3 (3)", "inserted s 3..3 (4)"}));
}

struct TCounted : TTreeNode {
    // Both counters are static and are not reset, so another test that creates these nodes would
    // shift the totals expected below.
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
    // The handler captures next by reference, so assigning next changes the class of nodes added
    // afterwards and leaves existing ones alone. A null result yields a node that is not a
    // TCounted.
    nodes.OnCreateNodeClass = [&](TTreeNodeClass) { return next; };
    TTreeNode* a = nodes.Add(nullptr, u"a");
    TTreeNode* b = nodes.AddChild(a, u"b");
    nodes.AddChild(b, u"c");
    next = nullptr;
    TTreeNode* plain = nodes.AddChild(a, u"plain");
    EXPECT_NE(dynamic_cast<TCounted*>(a), nullptr);
    EXPECT_EQ(dynamic_cast<TCounted*>(plain), nullptr);
    EXPECT_EQ(TCounted::Alive, 3);
    EXPECT_EQ(TCounted::Constructed, 3);
    // Deleting b takes its child c along: of three counted nodes only a stays alive, and the tree
    // keeps a and plain.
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
    // This closes only the inner level, so the observer hears nothing yet; just the outermost
    // begin and end are reported.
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
        // Three steps in four insert, so the list tends to grow. An empty model always inserts,
        // which also keeps the modulo in the delete branch from dividing by zero.
        if (op < 3 || model.empty()) {
            // The position may equal the size: with 5 nodes, 5 means the end and goes through
            // AddChild, while 0 to 4 insert before an existing node. The model inserts before the
            // same iterator, so both sides agree.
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
        // The comparison visits every child, so it runs on every 97th step only, starting with
        // step 0.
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
            // The sibling chain must end exactly where the model does; a node left linked after
            // its deletion would show up here.
            ASSERT_EQ(c, nullptr);
            ASSERT_EQ(parent->GetLastChild(), prev);
        }
    }
}

}  // namespace
