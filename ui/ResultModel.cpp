// TResultModel: rows from the node collection, signals from its reports.
#include "ui/ResultModel.h"

#include "results/TrawlixNodes.h"
#include "ui/NodeImageList.h"
#include "ui/VisibleText.h"

namespace trawlix {

namespace {

// A line without spans gives an invalid QVariant, just as another kind of node does, and not an
// empty list. The cast also lets a null node through to that answer.
QVariant MatchSpans(TTreeNode* node) {
    const auto* line = dynamic_cast<const TTrawlixLineNode*>(node);
    if (!line || line->MatchSpans().empty()) return {};
    TResultModel::TSpanList spans;
    spans.reserve(static_cast<qsizetype>(line->MatchSpans().size()));
    for (const TTextSpan& s : line->MatchSpans()) spans.append({s.Start, s.End});
    return QVariant::fromValue(spans);
}

}  // namespace

TResultModel::TResultModel(TTreeNodes* nodes, QObject* parent) : QAbstractItemModel(parent), FNodes(nodes) {
    FNodes->SetObserver(this);
}

// The collection must outlive the model, since it is asked here. If another observer has taken the
// place meanwhile, it stays: clearing the slot would cut off its reports.
TResultModel::~TResultModel() {
    if (FNodes->Observer() == this) FNodes->SetObserver(nullptr);
}

TTreeNode* TResultModel::NodeOf(const QModelIndex& index) const {
    // Another model's index carries a pointer of its own kind, which the cast below would misread
    // as a node.
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<TTreeNode*>(index.internalPointer());
}

QModelIndex TResultModel::IndexOf(TTreeNode* node) const {
    if (!node) return {};
    // The node's address travels in the index, so NodeOf needs no search; an index kept past the
    // node's deletion would dangle.
    return createIndex(node->Index(), 0, node);
}

QModelIndex TResultModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    TTreeNode* p = NodeOf(parent);
    // rowCount answers from the same count, so both agree on which rows exist: with 3 reported,
    // rows 0 to 2 pass and row 3 gives the invalid index.
    if (row >= FNodes->ReportedCount(p)) return {};
    TTreeNode* node = p ? p->Item(row) : FNodes->TopItem(row);
    return node ? createIndex(row, 0, node) : QModelIndex();
}

QModelIndex TResultModel::parent(const QModelIndex& child) const {
    TTreeNode* node = NodeOf(child);
    if (!node) return {};
    // A top node has no parent node, and IndexOf turns that null into the invalid index, Qt's
    // root.
    return IndexOf(node->Parent());
}

int TResultModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() && parent.column() != 0) return 0;
    return FNodes->ReportedCount(NodeOf(parent));
}

int TResultModel::columnCount(const QModelIndex&) const { return 1; }

bool TResultModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant TResultModel::data(const QModelIndex& index, int role) const {
    TTreeNode* node = NodeOf(index);
    if (!node) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return VisibleText(QString::fromStdU16String(node->Text()));
        case Qt::AccessibleTextRole:
            // Assistive tools get the node's own text, without the VisibleText step.
            return QString::fromStdU16String(node->Text());
        case Qt::DecorationRole: return TNodeImageList::Icon(node->ImageIndex());
        case ImageIndexRole: return node->ImageIndex();
        case MatchSpansRole: return MatchSpans(node);
        default: return {};
    }
}

Qt::ItemFlags TResultModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // Read-only: node texts are never edited in place.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Qt needs this before the rows appear and EndInsert after. Both ends count: 2 to 4 announces
// three rows. A null parent means the top level.
void TResultModel::BeginInsert(TTreeNode* parent, int first, int last) {
    beginInsertRows(IndexOf(parent), first, last);
}

void TResultModel::EndInsert(TTreeNode*, int, int) { endInsertRows(); }

// Persistent indexes, such as the window's selected node, become invalid through this pair when
// their row or an ancestor goes.
void TResultModel::BeginRemove(TTreeNode* parent, int first, int last) {
    beginRemoveRows(IndexOf(parent), first, last);
}

void TResultModel::EndRemove(TTreeNode*, int, int) { endRemoveRows(); }

void TResultModel::Changed(TTreeNode* node) {
    const QModelIndex i = IndexOf(node);
    emit dataChanged(i, i, {Qt::DisplayRole, Qt::DecorationRole, ImageIndexRole});
}

// The main window answers with setExpanded on the view, whose own signals lead back to the node's
// Expand or Collapse.
void TResultModel::ExpandedChanged(TTreeNode* node) { emit expandedChanged(IndexOf(node), node->Expanded()); }

void TResultModel::UpdateBegun() { emit updateBegun(); }

void TResultModel::UpdateEnded() { emit updateEnded(); }

}  // namespace trawlix
