// The window's first size on a screen smaller than its design size: a
// 1400x1000 screen at QT_SCALE_FACTOR=2 has 700x500 device-independent
// pixels, less than the window's design size and frame. Its own program, so
// that the screen and the scale are set before Qt starts.
#include <QApplication>
#include <QComboBox>
#include <QScreen>
#include <QTemporaryFile>
#include <QtTest>

#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

class WindowSizeTest : public QObject {
    Q_OBJECT

private slots:
    void firstSizeFitsAScaledScreen() {
        TWindowWorld world;
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->geometry().size(), QSize(700, 500));
        TfTrawlixMain* w = world.Open();
        const QRect area = screen->availableGeometry();
        QVERIFY2(w->width() <= area.width() - 16 && w->height() <= area.height() - 48,
                 qPrintable(QStringLiteral("%1x%2").arg(w->width()).arg(w->height())));
        QVERIFY(w->width() >= w->minimumWidth() && w->height() >= w->minimumHeight());
        // The tree takes what the window lost; the controls above keep their
        // places.
        QCOMPARE(w->cbPattern->geometry().topLeft(), QPoint(8, 104));
        QCOMPARE(w->tvMatches->geometry().bottom() + 1 + 2 + 20 + 8, w->height());
    }
};

int main(int argc, char** argv) {
    // One screen of 1400x1000 pixels, shown at twice the scale.
    QTemporaryFile config;
    if (!config.open()) return 2;
    config.write(R"({"screens": [{"name": "s", "x": 0, "y": 0, "width": 1400, "height": 1000, "logicalDpi": 96}]})");
    config.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    WindowSizeTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WindowSizeTest.moc"
