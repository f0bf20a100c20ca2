// The pictures of ImageList1, drawn once with QPainter at 1x and 2x. Node
// kinds differ in shape as well as colour: folders are folders (with a tick,
// an hourglass or a cross for their state), files are pages, an error is a
// red disc, lines are bars.
#include "ui/NodeImageList.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

#include "results/NodeImages.h"

namespace trawlix {

namespace {

// Paints small pictures from vector shapes and hands them out by index. The shapes use coordinates
// on a 16 by 16 grid whatever the resolution, and Render scales that grid to real pixels. The
// first valid request builds the whole set through Render and Draw; later ones are answered from
// that set. Layers depend on paint order, so a folder comes before its badge, and a badge before
// the sign on it.
const QColor kFolderBack(0xE0, 0xA8, 0x30);
const QColor kFolderFront(0xF6, 0xCC, 0x5A);
const QColor kOutline(0x5A, 0x46, 0x1E);

void DrawFolder(QPainter& p) {
    p.setPen(QPen(kOutline, 0.8));
    p.setBrush(kFolderBack);
    QPainterPath back;
    back.moveTo(1.5, 3.5);
    back.lineTo(6, 3.5);
    back.lineTo(7.5, 5);
    back.lineTo(14.5, 5);
    back.lineTo(14.5, 13.5);
    back.lineTo(1.5, 13.5);
    back.closeSubpath();
    p.drawPath(back);
    // The front is painted over the back and covers it from y 6.5 down, so only the tab and a
    // strip above that stay visible.
    p.setBrush(kFolderFront);
    p.drawRect(QRectF(1.5, 6.5, 13, 7));
}

// The disc fills the lower right corner, with a white rim that sets it off from the folder
// beneath. Its centre is (11.75, 11.75), and the signs drawn on it are placed around that point.
void DrawBadge(QPainter& p, const QColor& colour) {
    p.setPen(QPen(Qt::white, 0.8));
    p.setBrush(colour);
    p.drawEllipse(QRectF(8, 8, 7.5, 7.5));
}

void DrawTick(QPainter& p) {
    DrawBadge(p, QColor(0x2E, 0x9E, 0x3E));
    p.setPen(QPen(Qt::white, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(9.8, 11.8);
    tick.lineTo(11.3, 13.3);
    tick.lineTo(13.8, 10.2);
    p.drawPath(tick);
}

void DrawHourglass(QPainter& p) {
    DrawBadge(p, QColor(0x2F, 0x6F, 0xD0));
    p.setPen(QPen(Qt::white, 1.0));
    p.setBrush(Qt::white);
    QPolygonF glass;
    // The points run top left, top right, bottom left, bottom right, so two edges cross at (11.8,
    // 11.8) and leave two triangles. Going round the corners in order would give a plain
    // rectangle.
    glass << QPointF(10, 9.8) << QPointF(13.6, 9.8) << QPointF(10, 13.8) << QPointF(13.6, 13.8);
    p.drawPolygon(glass);
}

void DrawCross(QPainter& p, const QRectF& r, const QColor& colour, qreal width) {
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void DrawFailedBadge(QPainter& p) {
    DrawBadge(p, QColor(0xC8, 0x28, 0x28));
    DrawCross(p, QRectF(10.2, 10.2, 3.2, 3.2), Qt::white, 1.4);
}

void DrawPage(QPainter& p, const QRectF& r, bool lines) {
    p.setPen(QPen(QColor(0x50, 0x5A, 0x6A), 0.8));
    p.setBrush(Qt::white);
    // Size of the turned-down corner: the outline cuts it off, and the small triangle below fills
    // it in as the fold.
    const qreal fold = 3.5;
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.drawPath(page);
    p.setBrush(QColor(0xD8, 0xDE, 0xE8));
    QPolygonF corner;
    corner << QPointF(r.right() - fold, r.top()) << QPointF(r.right() - fold, r.top() + fold)
           << QPointF(r.right(), r.top() + fold);
    p.drawPolygon(corner);
    if (!lines) return;
    p.setPen(QPen(QColor(0x6A, 0x8C, 0xC8), 1.0));
    // Starts below the fold and stops short of the lower edge. The file page (top 1.5, bottom
    // 14.5) gets lines at 7, 9.5 and 12; the front page of the copy picture (4.5 to 15.5) gets
    // two, at 10 and 12.5.
    for (qreal y = r.top() + 5.5; y < r.bottom() - 1; y += 2.5)
        p.drawLine(QPointF(r.left() + 2, y), QPointF(r.right() - 2, y));
}

void DrawBar(QPainter& p, const QColor& colour) {
    p.setPen(QPen(colour.darker(130), 0.8));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(2.5, 6, 11, 4.5), 1.2, 1.2);
}

void DrawErrorDisc(QPainter& p) {
    p.setPen(QPen(QColor(0x8A, 0x10, 0x10), 0.8));
    p.setBrush(QColor(0xD8, 0x30, 0x30));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    // The rim's pen must go before the white bar and dot of the exclamation mark, or both would
    // get a dark red edge.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(7, 4, 2, 5.5), 0.8, 0.8);
    p.drawEllipse(QRectF(7, 10.5, 2, 2));
}

void DrawStop(QPainter& p) {
    p.setPen(QPen(QColor(0x8A, 0x10, 0x10), 0.8));
    p.setBrush(QColor(0xD8, 0x30, 0x30));
    QPolygonF octagon;
    // The octagon is the square from 1.5 to 14.5 with 3 units cut off at each corner, which gives
    // 4.5 and 11.5.
    const qreal a = 4.5, b = 11.5;
    octagon << QPointF(a, 1.5) << QPointF(b, 1.5) << QPointF(14.5, a) << QPointF(14.5, b) << QPointF(b, 14.5)
            << QPointF(a, 14.5) << QPointF(1.5, b) << QPointF(1.5, a);
    p.drawPolygon(octagon);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(5, 7, 6, 2));
}

void DrawRefresh(QPainter& p) {
    const QColor blue(0x2F, 0x6F, 0xD0);
    p.setPen(QPen(blue, 2.0, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock. The arc runs
    // from 60 to 330 degrees and leaves a gap at the right; it starts near (10.5, 3.7), which the
    // arrowhead then covers.
    p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 270 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    QPolygonF head;
    head << QPointF(9.5, 0.8) << QPointF(13.5, 3.6) << QPointF(9.0, 6.0);
    p.drawPolygon(head);
}

void DrawCopy(QPainter& p) {
    DrawPage(p, QRectF(1.5, 1.5, 9, 11), false);
    // Painted second so that it hides part of the page behind, which therefore needs no text
    // lines.
    DrawPage(p, QRectF(5.5, 4.5, 9, 11), true);
}

// Sets no brush and relies on the fresh painter from Render having none; with a brush set,
// drawPath would fill the open curve as an area.
void DrawReplace(QPainter& p) {
    const QColor green(0x2E, 0x9E, 0x3E);
    p.setPen(QPen(QColor(0x50, 0x5A, 0x6A), 1.2));
    p.drawLine(QPointF(1.5, 4), QPointF(7, 4));
    p.setPen(QPen(green, 1.2));
    p.drawLine(QPointF(9, 12), QPointF(14.5, 12));
    p.setPen(QPen(green, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath arrow;
    arrow.moveTo(4, 6.5);
    arrow.cubicTo(4, 11, 6, 12, 10, 12);
    p.drawPath(arrow);
}

void DrawUnused(QPainter& p) {
    p.setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 0.8, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(3.5, 3.5, 9, 9));
}

void Draw(QPainter& p, int index) {
    switch (index) {
        case niDone:
            DrawFolder(p);
            DrawTick(p);
            break;
        case niRunning:
            DrawFolder(p);
            DrawHourglass(p);
            break;
        case niFile: DrawPage(p, QRectF(3, 1.5, 10.5, 13), true); break;
        case niFailed:
            DrawFolder(p);
            DrawFailedBadge(p);
            break;
        case niError: DrawErrorDisc(p); break;
        case niMatchLine: DrawBar(p, QColor(0x3C, 0xB4, 0x4A)); break;
        case niContextGap: DrawBar(p, QColor(0xD6, 0xD6, 0xD6)); break;
        case niContextClosed: DrawBar(p, QColor(0x9A, 0x9A, 0x9A)); break;
        case niAbort: DrawStop(p); break;
        case niReplace: DrawReplace(p); break;
        case niRefresh: DrawRefresh(p); break;
        case niCopy: DrawCopy(p); break;
        case niRemove: DrawCross(p, QRectF(3.5, 3.5, 9, 9), QColor(0xC8, 0x28, 0x28), 2.2); break;
        // Catches every index without a case of its own, so that each slot of the set holds a
        // picture.
        default: DrawUnused(p); break;
    }
}

QPixmap Render(int index, qreal scale) {
    QPixmap pixmap(static_cast<int>(16 * scale), static_cast<int>(16 * scale));
    // Has to precede the painter, which takes its scale from the pixmap: at scale 2 there are 32
    // by 32 pixels, still addressed as 16 by 16 units.
    pixmap.setDevicePixelRatio(scale);
    // A new pixmap's content is undefined, so it is cleared before shapes that leave parts
    // uncovered are drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    Draw(p, index);
    return pixmap;
}

struct TPictures {
    std::array<QIcon, kNodeImageCount> Icons;
    std::array<QPixmap, kNodeImageCount> Pixmaps;
    TPictures() {
        for (int i = 0; i < kNodeImageCount; ++i) {
            Pixmaps[i] = Render(i, 1);
            Icons[i].addPixmap(Pixmaps[i]);
            // With both sizes added, QIcon can choose the sharper one on a high-density screen.
            // Pixmaps keeps the 1x picture only.
            Icons[i].addPixmap(Render(i, 2));
        }
    }
};

const TPictures& Pictures() {
    // Built on the first call and not at program start, because a QPixmap needs the application
    // object to exist.
    static const TPictures pictures;
    return pictures;
}

}  // namespace

QIcon TNodeImageList::Icon(int index) {
    if (index < 0 || index >= kNodeImageCount) return QIcon();
    return Pictures().Icons[index];
}

// Returns the 1x picture on any screen, and a null pixmap for an index out of range, which is
// tested before the set is built or read.
QPixmap TNodeImageList::Picture(int index) {
    if (index < 0 || index >= kNodeImageCount) return QPixmap();
    return Pictures().Pixmaps[index];
}

}  // namespace trawlix
