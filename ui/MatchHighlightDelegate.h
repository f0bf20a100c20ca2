// Paints the result tree's rows as the style does, and in a matching line's
// text the parts that its matches cover, in the platform's highlight colours
// (reversed on a selected row, so that they stay visible). The text itself
// is the node's, unchanged; rows without match spans are left to the style.
// UI thread only.
#pragma once

#include <QStyledItemDelegate>

namespace trawlix {

class TMatchHighlightDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace trawlix
