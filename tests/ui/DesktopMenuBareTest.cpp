// The Linux desktop menu on a bare desktop: no application for any type, so
// what the menu can still do rests on the file manager alone. Temporary XDG
// folders, and a fake freedesktop file manager on the session bus that
// dbus-run-session gives this program.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <cstdlib>

#include "engine/base/Utf.h"
#include "support/TempDir.h"
#include "ui/DesktopMenu.h"
#include "ui/FakeFileManager.h"
#include "ui/GioDesktop.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

constexpr int kWaitMs = 30000;  // a bound for a failing test on a loaded machine

QString Shown(const QAction* a) { return a->text().remove(u'&'); }

}  // namespace

class DesktopMenuBareTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeFileManagerOnBus> FFileManager;
    std::unique_ptr<TempDir> FDir;
    std::vector<std::u16string> FErrors;

    std::unique_ptr<TDesktopMenu> Make(const std::string& path, QMenu& menu) {
        auto desktop = CreateDesktopMenu(DecodePath(path), [this](const std::u16string& m) { FErrors.push_back(m); });
        desktop->Fill(&menu);
        return desktop;
    }

    static QStringList Captions(QMenu& menu) {
        QStringList captions;
        for (QAction* a : menu.actions()) captions << Shown(a) + (a->isEnabled() ? "" : " (disabled)");
        return captions;
    }

    static QAction* Entry(QMenu& menu, const QString& caption) {
        for (QAction* a : menu.actions())
            if (Shown(a) == caption) return a;
        return nullptr;
    }

    void Start() { FFileManager->Start(); }
    void Stop() { FFileManager->Stop(); }

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
        FFileManager = std::make_unique<TFakeFileManagerOnBus>(QStringLiteral("bare-fm"));
    }

    void init() {
        FDir = std::make_unique<TempDir>();
        FFileManager->Object.Calls.clear();
        FFileManager->Object.Fail = false;
        FErrors.clear();
    }

    void cleanup() {
        Stop();
        FDir.reset();
    }

    // Without a folder application a folder still opens: in the file manager.
    void folderOpensInTheFileManager() {
        Start();
        FDir->MakeDir("d");
        QMenu menu;
        auto desktop = Make(*FDir / "d", menu);
        QCOMPARE(Captions(menu), (QStringList{"Open", "Open With (disabled)", "Show in Folder", "Copy",
                                             "Move to Trash", "Properties"}));
        desktop->CommandOf(Entry(menu, "Open"))();
        const QString uri = QString::fromStdString(GioFileUri(*FDir / "d"));
        QTRY_COMPARE_WITH_TIMEOUT(FFileManager->Object.Calls, QStringList{"ShowFolders " + uri}, kWaitMs);
    }

    // Nothing on the desktop can open, show or describe the file: those
    // entries stay in their places, disabled, with no command.
    void nothingToActWith() {
        FDir->Write("a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "a.txt", menu);
        QCOMPARE(Captions(menu), (QStringList{"Open (disabled)", "Open With (disabled)", "Show in Folder (disabled)",
                                             "Copy", "Move to Trash", "Properties (disabled)"}));
        for (const char* caption : {"Open", "Show in Folder", "Properties"})
            QVERIFY(!desktop->CommandOf(Entry(menu, caption)));
    }

    // A file manager that answers with an error, and no folder application
    // to fall back on: the failure is reported once it is known.
    void refusalWithoutFallbackIsReported() {
        Start();
        FFileManager->Object.Fail = true;
        FDir->Write("a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "a.txt", menu);
        desktop->CommandOf(Entry(menu, "Show in Folder"))();
        QTRY_COMPARE_WITH_TIMEOUT(FErrors.size(), size_t(1), kWaitMs);
        const QString error = QString::fromStdU16String(FErrors[0]);
        QVERIFY2(error.startsWith("Cannot show \"" + QString::fromStdString(*FDir / "a.txt") + "\" in its folder. "),
                 qPrintable(error));
        QVERIFY2(error.contains("no window today"), qPrintable(error));
    }
};

int main(int argc, char** argv) {
    // GLib reads the XDG folders once, at its first use.
    TempDir desktop;
    for (const char* folder : {"data", "sysdata", "config", "sysconfig", "home"}) desktop.MakeDir(folder);
    setenv("XDG_DATA_HOME", (desktop / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (desktop / "sysdata").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (desktop / "sysconfig").c_str(), 1);
    setenv("HOME", (desktop / "home").c_str(), 1);
    setenv("TMPDIR", desktop.Path().c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    QApplication app(argc, argv);
    DesktopMenuBareTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopMenuBareTest.moc"
