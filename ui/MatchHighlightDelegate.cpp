// TMatchHighlightDelegate: the row through the style without its text, then
// the text laid out with a format range per match span. UI thread only.
#include "ui/MatchHighlightDelegate.h"

#include <algorithm>

#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include "ui/ResultModel.h"

namespace trawlix {

void TMatchHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
    const QVariant value = index.data(TResultModel::MatchSpansRole);
    if (!value.isValid()) return QStyledItemDelegate::paint(painter, option, index);
    const auto spans = value.value<TResultModel::TSpanList>();

    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const QString fullText = opt.text;
    // Background, selection, focus and the picture as the style draws them.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
    opt.text = fullText;

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (opt.state & QStyle::State_Active) ? QPalette::Active
                                                                             : QPalette::Inactive;
    const QColor highlight = opt.palette.color(group, QPalette::Highlight);
    const QColor highlightedText = opt.palette.color(group, QPalette::HighlightedText);
    // Where the style would have put the text: its rectangle less the
    // margin that the common style keeps on either side.
    QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    textRect.adjust(margin, 0, -margin, 0);

    // A text wider than its room ends in an ellipsis, as the style's own
    // rows do; the spans stop where it begins.
    QString text = fullText;
    qsizetype shown = text.size();
    const QFontMetrics metrics(opt.font);
    if (metrics.horizontalAdvance(text) > textRect.width()) {
        text = metrics.elidedText(fullText, Qt::ElideRight, textRect.width());
        shown = text == fullText ? text.size() : std::max<qsizetype>(text.size() - 1, 0);
    }

    QTextCharFormat match;
    match.setBackground(selected ? highlightedText : highlight);
    match.setForeground(selected ? highlight : highlightedText);
    QList<QTextLayout::FormatRange> ranges;
    for (const auto& [start, end] : spans) {
        if (start < 0 || end <= start || start >= shown) continue;
        ranges.append({start, static_cast<int>(std::min<qsizetype>(end, shown)) - start, match});
    }

    QTextLayout layout(text, opt.font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::NoWrap);
    textOption.setTextDirection(opt.direction);
    layout.setTextOption(textOption);
    layout.setFormats(ranges);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) line.setLineWidth(std::max(textRect.width(), 1));
    layout.endLayout();
    if (!line.isValid()) return;
    const qreal top = textRect.top() + (textRect.height() - line.height()) / 2.0;

    painter->save();
    painter->setClipRect(textRect);
    painter->setPen(opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, QPointF(textRect.left(), top));
    painter->restore();
}

}  // namespace trawlix
