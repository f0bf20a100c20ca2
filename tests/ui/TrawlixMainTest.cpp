// The main window as a user meets it: its controls and their first states.
#include <QtTest>

#include "ui/TrawlixMain.h"

using namespace trawlix;

class TrawlixMainTest : public QObject {
    Q_OBJECT
private slots:
    void opensTitledTrawlix() {
        TfTrawlixMain w;
        w.show();
        QCOMPARE(w.objectName(), QStringLiteral("fTrawlixMain"));
        QCOMPARE(w.windowTitle(), QStringLiteral("Trawlix"));
    }
};

QTEST_MAIN(TrawlixMainTest)
#include "TrawlixMainTest.moc"
