// The Qt item model over the result-node collection: one column, a row per
// node, the node's text and picture. The collection's change reports become
// the model's row signals one to one, so views keep their selection and
// expansion across insertions and removals elsewhere; a node the collection
// has deleted is never handed out again. UI thread only.
#pragma once

#include <QAbstractItemModel>

#include "results/TreeNodes.h"

namespace trawlix {

class TResultModel : public QAbstractItemModel, private ITreeObserver {
    Q_OBJECT
public:
    // The node's TNodeImage, for tests and for anyone who reads the index.
    static constexpr int ImageIndexRole = Qt::UserRole + 1;
    // Where a matching line's matches stand in its text, as (start, end)
    // pairs of UTF-16 positions in order (TSpanList); no value for other
    // nodes. The delegate paints them.
    static constexpr int MatchSpansRole = Qt::UserRole + 2;
    using TSpanList = QList<std::pair<int, int>>;

    explicit TResultModel(TTreeNodes* nodes, QObject* parent = nullptr);
    ~TResultModel() override;

    TTreeNodes* Nodes() const { return FNodes; }
    // The node of an index of this model; null for the invalid index.
    TTreeNode* NodeOf(const QModelIndex& index) const;
    // The index of a node that the model has reported; invalid for null.
    QModelIndex IndexOf(TTreeNode* node) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // A node was expanded or collapsed by the result tree itself.
    void expandedChanged(const QModelIndex& index, bool expanded);
    // The collection's outermost update bracket begins and ends.
    void updateBegun();
    void updateEnded();

private:
    void BeginInsert(TTreeNode* parent, int first, int last) override;
    void EndInsert(TTreeNode* parent, int first, int last) override;
    void BeginRemove(TTreeNode* parent, int first, int last) override;
    void EndRemove(TTreeNode* parent, int first, int last) override;
    void Changed(TTreeNode* node) override;
    void ExpandedChanged(TTreeNode* node) override;
    void UpdateBegun() override;
    void UpdateEnded() override;

    TTreeNodes* FNodes;
};

}  // namespace trawlix
