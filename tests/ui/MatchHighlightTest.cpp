// Match highlights in the result tree: the model hands out each matching
// line's spans through its role, the node's text stays as it is, and the
// delegate paints the spans in the palette's highlight colours (reversed on
// the selected row), nothing on context lines and other rows. Offscreen.
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QPalette>
#include <QtTest>

#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

const QColor kHighlight(255, 0, 255);
const QColor kHighlightedText(0, 255, 0);

// Pixels of colour in the view's rectangle of index: how many, and the
// first and last column they stand in.
struct TPixels {
    int Count = 0;
    int Left = INT_MAX;
    int Right = -1;
};

TPixels PixelsOf(QTreeView* view, const QModelIndex& index, const QColor& colour) {
    const QImage image = view->viewport()->grab().toImage();
    if (qEnvironmentVariableIsSet("TRAWLIX_SAVE_GRAB")) image.save(qEnvironmentVariable("TRAWLIX_SAVE_GRAB"));
    const qreal ratio = image.devicePixelRatio();
    QRect rect = view->visualRect(index);
    rect = QRect(rect.topLeft() * ratio, rect.size() * ratio).intersected(image.rect());
    TPixels p;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb()) {
                ++p.Count;
                p.Left = std::min(p.Left, int(x / ratio));
                p.Right = std::max(p.Right, int(x / ratio));
            }
    return p;
}

}  // namespace

class MatchHighlightTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    std::unique_ptr<TempDir> Dir;
    TfTrawlixMain* W = nullptr;
    TTrawlixMatchNode* File = nullptr;
    TTrawlixLineNode* Line = nullptr;

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        Dir = std::make_unique<TempDir>();
        Dir->Write("f.txt", "before\nxx needle yy\nafter\n");
        W = World->Open();
        QPalette palette = W->tvMatches->palette();
        palette.setColor(QPalette::Highlight, kHighlight);
        palette.setColor(QPalette::HighlightedText, kHighlightedText);
        W->tvMatches->setPalette(palette);
        W->cbFolder->setEditText(QString::fromStdString(Dir->Path()));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        W->btnStart->click();
        QVERIFY(WaitForSearches(W));
        for (TTreeNode* n = W->Nodes().GetFirstNode(); n && !File; n = n->GetNext())
            File = dynamic_cast<TTrawlixMatchNode*>(n);
        QVERIFY(File);
        File->DoDblClick();
        Line = dynamic_cast<TTrawlixLineNode*>(File->GetFirstChild());
        QVERIFY(Line);
        Line->DoDblClick();  // the context lines around it
        W->tvMatches->expandAll();
        W->tvMatches->scrollTo(W->Model()->IndexOf(File->GetLastChild()));
        // The column takes the width of its rows a moment after they changed.
        const QModelIndex line = W->Model()->IndexOf(Line);
        const int textWidth = QFontMetrics(W->tvMatches->font()).horizontalAdvance(line.data().toString());
        QVERIFY(WaitUntil([&] { return W->tvMatches->visualRect(line).width() > textWidth; }, 10000));
        // The root selected: the rows looked at are not.
        W->tvMatches->setCurrentIndex(W->Model()->IndexOf(W->Nodes().GetFirstNode()));
    }
    void cleanup() {
        World.reset();
        Dir.reset();
        W = nullptr;
        File = nullptr;
        Line = nullptr;
    }

    void theModelHandsOutTheSpansBesideTheUnchangedText() {
        const QModelIndex line = W->Model()->IndexOf(Line);
        QCOMPARE(line.data().toString(), QString::fromUtf8("000002\u2022xx needle yy"));
        QCOMPARE(line.data(TResultModel::MatchSpansRole).value<TResultModel::TSpanList>(),
                 (TResultModel::TSpanList{{10, 16}}));
        // Context lines, the file and the root have none.
        int context = 0;
        for (TTreeNode* n = File->GetFirstChild(); n; n = n->GetNextSibling())
            if (n != Line) {
                ++context;
                QVERIFY(!W->Model()->IndexOf(n).data(TResultModel::MatchSpansRole).isValid());
            }
        QCOMPARE(context, 2);
        QVERIFY(!W->Model()->IndexOf(File).data(TResultModel::MatchSpansRole).isValid());
        QVERIFY(!W->Model()->IndexOf(W->Nodes().GetFirstNode()).data(TResultModel::MatchSpansRole).isValid());
    }

    void theDelegatePaintsTheSpansOnly() {
        const QModelIndex line = W->Model()->IndexOf(Line);
        const QFontMetrics metrics(W->tvMatches->font());
        const TPixels p = PixelsOf(W->tvMatches, line, kHighlight);
        QVERIFY2(p.Count > 0, "no highlight on the matching line");
        // As wide as the match, and after the text before it.
        const int width = metrics.horizontalAdvance(QStringLiteral("needle"));
        QVERIFY2(std::abs((p.Right - p.Left + 1) - width) <= 3,
                 qPrintable(QString("span %1..%2, match %3 wide").arg(p.Left).arg(p.Right).arg(width)));
        const int before = metrics.horizontalAdvance(QString::fromUtf8("000002\u2022xx "));
        QVERIFY2(p.Left >= W->tvMatches->visualRect(line).left() + before - 3,
                 qPrintable(QString("span from %1, text before it %2 wide").arg(p.Left).arg(before)));
        for (TTreeNode* n = File->GetFirstChild(); n; n = n->GetNextSibling())
            if (n != Line) QCOMPARE(PixelsOf(W->tvMatches, W->Model()->IndexOf(n), kHighlight).Count, 0);
        QCOMPARE(PixelsOf(W->tvMatches, W->Model()->IndexOf(File), kHighlight).Count, 0);
    }

    void onTheSelectedRowTheColoursAreReversed() {
        const QModelIndex line = W->Model()->IndexOf(Line);
        W->tvMatches->setCurrentIndex(line);
        W->tvMatches->setFocus();
        const QFontMetrics metrics(W->tvMatches->font());
        const int width = metrics.horizontalAdvance(QStringLiteral("needle"));
        // The span's box in the text colour of a selection, on the row's
        // selection colour.
        const TPixels p = PixelsOf(W->tvMatches, line, kHighlightedText);
        QVERIFY2(p.Count >= width * 4, qPrintable(QString("%1 pixels").arg(p.Count)));
        QVERIFY(PixelsOf(W->tvMatches, line, kHighlight).Count > 0);
    }
};

QTEST_MAIN(MatchHighlightTest)
#include "MatchHighlightTest.moc"
