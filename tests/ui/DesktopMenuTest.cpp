// The Linux desktop menu against a desktop of the test's own: temporary XDG
// folders with fake applications (scripts that note how they were started),
// a mimeapps.list naming the defaults, a trash of its own, and a fake
// freedesktop file manager registered on the session bus that
// dbus-run-session gives this program.
#include <QtTest>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QImage>
#include <QMenu>
#include <QMimeData>

#include <cstdlib>
#include <sys/stat.h>

#include "engine/Exception.h"
#include "engine/Utf.h"
#include "support/TempDir.h"
#include "ui/DesktopMenu.h"
#include "ui/DesktopPopup.h"
#include "ui/GioDesktop.h"
#include "UiDriver.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

TempDir* Desktop = nullptr;  // the fake desktop's folders, made in main

std::string DesktopPath(std::string_view relative) { return *Desktop / relative; }

// Lines that a fake application's script wrote, one per start.
QStringList Launched(const char* app) {
    QFile f(QString::fromStdString(DesktopPath(std::string("launched-") + app)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void ClearLaunched() {
    for (const char* app : {"viewer", "editor", "files"}) std::remove(DesktopPath(std::string("launched-") + app).c_str());
}

// A caption as shown, without its accelerator marks.
QString Shown(const QAction* a) {
    QString text = a->text();
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The combined menu with a popup menu shaped like the tree's: eleven
// items whose clicks are counted.
struct TPopup {
    QMenu Menu;
    QList<QAction*> Items;
    QStringList Clicks;
    TPopup() {
        for (const char* caption : {"Expand", "Copy Location", "-", "Refresh", "Abort", "Remove", "-",
                                    "Replace...", "-", "Abort all", "Remove all"}) {
            QAction* a = QString(caption) == "-" ? Menu.addSeparator() : Menu.addAction(caption);
            QObject::connect(a, &QAction::triggered, &Menu, [this, a] { Clicks << a->text(); });
            Items << a;
        }
    }
};

}  // namespace

// Records what the menu asked of the file manager; answers with an error
// while Fail is set.
class TFakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList Calls;
    bool Fail = false;

public slots:
    void ShowFolders(const QStringList& uris, const QString&) { Note(QStringLiteral("ShowFolders"), uris); }
    void ShowItems(const QStringList& uris, const QString&) { Note(QStringLiteral("ShowItems"), uris); }
    void ShowItemProperties(const QStringList& uris, const QString&) {
        Note(QStringLiteral("ShowItemProperties"), uris);
    }

private:
    void Note(const QString& method, const QStringList& uris) {
        Calls << method + u' ' + uris.join(u',');
        if (Fail) sendErrorReply(QDBusError::Failed, QStringLiteral("no window today"));
    }
};

class DesktopMenuTest : public QObject {
    Q_OBJECT

    TFakeFileManager FFileManager;
    QDBusConnection FFileManagerBus{QStringLiteral("none")};
    std::unique_ptr<TempDir> FDir;
    std::vector<std::u16string> FErrors;

    void StartFileManager() {
        QVERIFY(FFileManagerBus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    void StopFileManager() { FFileManagerBus.unregisterService(QStringLiteral("org.freedesktop.FileManager1")); }

    std::unique_ptr<TDesktopMenu> Make(const std::string& path, QMenu& menu) {
        auto desktop = CreateDesktopMenu(DecodePath(path), [this](const std::u16string& m) { FErrors.push_back(m); });
        desktop->Fill(&menu);
        return desktop;
    }

    // The entry of menu with the shown caption.
    static QAction* Entry(QMenu& menu, const QString& caption) {
        for (QAction* a : menu.actions())
            if (Shown(a) == caption) return a;
        return nullptr;
    }

    // Runs the entry's command as the window does once the menu has closed.
    static void Choose(const TDesktopMenu& desktop, QAction* entry) {
        QVERIFY(entry);
        TDesktopCommand command = desktop.CommandOf(entry);
        QVERIFY(command);
        command();
    }

    std::string Uri(const std::string& path) { return GioFileUri(path); }

    // Opens the combined menu for path and lets answer act on it while open.
    TDesktopPopupChoice Popup(TPopup& popup, const std::string& path, std::function<void(QMenu*)> answer,
                              bool* shown = nullptr) {
        auto watch = OnPopup(std::move(answer), shown);
        return PopupWithDesktopMenu(&popup.Menu, DecodePath(path), QPoint(10, 10),
                                    [this](const std::u16string& m) { FErrors.push_back(m); });
    }


private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
        FFileManagerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-fm"));
        QVERIFY(FFileManagerBus.isConnected());
        QVERIFY(FFileManagerBus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &FFileManager,
                                               QDBusConnection::ExportAllSlots));
    }

    void init() {
        FDir = std::make_unique<TempDir>();
        FFileManager.Calls.clear();
        FFileManager.Fail = false;
        FErrors.clear();
        ClearLaunched();
        StartFileManager();
    }

    void cleanup() {
        StopFileManager();
        FDir.reset();
    }

    void fileMenuHasItsEntriesInOrder() {
        FDir->Write("a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "a.txt", menu);
        QStringList captions;
        for (QAction* a : menu.actions()) captions << Shown(a) + (a->isEnabled() ? "" : " (disabled)");
        QCOMPARE(captions, (QStringList{"Open", "Open With", "Show in Folder", "Copy", "Move to Trash", "Properties"}));
        QVERIFY(!desktop->CommandOf(nullptr));
        QAction stranger;
        QVERIFY(!desktop->CommandOf(&stranger));
    }

    void openWithListsTheRegisteredApplicationsDefaultFirst() {
        FDir->Write("a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "a.txt", menu);
        QMenu* openWith = Entry(menu, "Open With")->menu();
        QVERIFY(openWith);
        QStringList names;
        for (QAction* a : openWith->actions()) names << Shown(a);
        QCOMPARE(names, (QStringList{"Fake Editor", "Fake & Viewer"}));
        QVERIFY(!openWith->actions().at(1)->icon().isNull());  // the viewer's icon is a file of its own

        Choose(*desktop, openWith->actions().at(1));
        QTRY_COMPARE(Launched("viewer"), QStringList{QString::fromStdString(*FDir / "a.txt")});
        QVERIFY(Launched("editor").isEmpty());
        // Remembered as the last one used for the type.
        const std::string mimeapps = ReadBytes(DesktopPath("config/mimeapps.list"));
        QVERIFY2(mimeapps.find("text/plain=trawlix-fake-viewer.desktop") != std::string::npos, mimeapps.c_str());
    }

    void openLaunchesTheDefault_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void openLaunchesTheDefault() {
        QFETCH(bool, folder);
        FDir->Write("d/a.txt", "hello\n");
        const std::string path = *FDir / (folder ? "d" : "d/a.txt");
        QMenu menu;
        auto desktop = Make(path, menu);
        Choose(*desktop, Entry(menu, "Open"));
        QTRY_COMPARE(Launched(folder ? "files" : "editor"), QStringList{QString::fromStdString(path)});
    }

    void showInFolderAndPropertiesReachTheFileManager() {
        FDir->Write("a b\xff.txt", "hello\n");
        const std::string path = *FDir / "a b\xff.txt";
        QMenu menu;
        auto desktop = Make(path, menu);
        Choose(*desktop, Entry(menu, "Show in Folder"));
        Choose(*desktop, Entry(menu, "Properties"));
        const QString uri = QString::fromStdString(Uri(path));
        QVERIFY(uri.endsWith(QStringLiteral("/a%20b%FF.txt")));
        QTRY_COMPARE(FFileManager.Calls, (QStringList{"ShowItems " + uri, "ShowItemProperties " + uri}));
        QVERIFY(Launched("files").isEmpty());
        QVERIFY(FErrors.empty());
    }

    void withoutFileManagerTheParentFolderOpens() {
        StopFileManager();
        FDir->Write("d/a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "d/a.txt", menu);
        QVERIFY(!Entry(menu, "Properties")->isEnabled());
        QVERIFY(!desktop->CommandOf(Entry(menu, "Properties")));
        Choose(*desktop, Entry(menu, "Show in Folder"));
        QTRY_COMPARE(Launched("files"), QStringList{QString::fromStdString(*FDir / "d")});
        QVERIFY(FFileManager.Calls.isEmpty());
    }

    void fileManagerRefusingFallsBackOrReports() {
        FFileManager.Fail = true;
        FDir->Write("d/a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "d/a.txt", menu);
        Choose(*desktop, Entry(menu, "Show in Folder"));
        QTRY_COMPARE(Launched("files"), QStringList{QString::fromStdString(*FDir / "d")});
        Choose(*desktop, Entry(menu, "Properties"));
        QTRY_COMPARE(FErrors.size(), size_t(1));
        const QString error = QString::fromStdU16String(FErrors[0]);
        QVERIFY2(error.startsWith("Cannot show the properties of \"" + QString::fromStdString(*FDir / "d/a.txt") +
                                  "\". "),
                 qPrintable(error));
        QVERIFY2(error.contains("no window today"), qPrintable(error));
    }

    void copyPutsTheFileOnTheClipboard() {
        FDir->Write("a b\xff.txt", "hello\n");
        const std::string path = *FDir / "a b\xff.txt";
        QMenu menu;
        auto desktop = Make(path, menu);
        Choose(*desktop, Entry(menu, "Copy"));
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        QVERIFY(data);
        const QByteArray uri = QByteArray::fromStdString(Uri(path));
        QCOMPARE(data->data("text/uri-list"), uri + "\r\n");
        QCOMPARE(data->data("x-special/gnome-copied-files"), "copy\n" + uri);
        QCOMPARE(data->text(), QString::fromStdU16String(DecodePath(path)));
    }

    void moveToTrashUsesTheTrash() {
        FDir->Write("d/a.txt", "hello\n");
        const std::string path = *FDir / "d/a.txt";
        QMenu menu;
        auto desktop = Make(path, menu);
        QVERIFY(Entry(menu, "Move to Trash")->isEnabled());
        // The command holds what it needs: it runs after the menu is gone.
        TDesktopCommand trash = desktop->CommandOf(Entry(menu, "Move to Trash"));
        desktop.reset();
        trash();
        struct stat st {};
        QVERIFY(::lstat(path.c_str(), &st) != 0);
        const std::string trashed = DesktopPath("data/Trash/files/a.txt");
        QCOMPARE(ReadBytes(trashed), std::string("hello\n"));
        const std::string info = ReadBytes(DesktopPath("data/Trash/info/a.txt.trashinfo"));
        QVERIFY2(info.find("Path=" + path) != std::string::npos, info.c_str());
        std::remove(trashed.c_str());
        std::remove(DesktopPath("data/Trash/info/a.txt.trashinfo").c_str());
    }

    void trashRefusalIsRaisedAndDeletesNothing() {
        FDir->Write("a.txt", "hello\n");
        const std::string path = *FDir / "a.txt";
        QMenu menu;
        auto desktop = Make(path, menu);
        TDesktopCommand trash = desktop->CommandOf(Entry(menu, "Move to Trash"));
        // The file goes away while the menu is open.
        QVERIFY(std::rename(path.c_str(), (*FDir / "b.txt").c_str()) == 0);
        try {
            trash();
            QFAIL("no error");
        } catch (const Exception& e) {
            QVERIFY2(QString::fromStdU16String(e.Message()).startsWith("Cannot move \"" + QString::fromStdString(path) + "\" to the trash. "),
                     e.what());
        }
        QCOMPARE(ReadBytes(*FDir / "b.txt"), std::string("hello\n"));
    }

    void vanishedItemHasNoMenu() {
        try {
            CreateDesktopMenu(DecodePath(*FDir / "gone.txt"), nullptr);
            QFAIL("a menu for a missing file");
        } catch (const Exception& e) {
            QVERIFY2(std::string(e.what()).find("gone.txt") != std::string::npos, e.what());
        }
    }

    void typeWithoutApplicationsKeepsTheShape() {
        FDir->Write("b.bin", std::string("\0\1\2\3", 4));
        QMenu menu;
        auto desktop = Make(*FDir / "b.bin", menu);
        QStringList captions;
        for (QAction* a : menu.actions()) captions << Shown(a) + (a->isEnabled() ? "" : " (disabled)");
        QCOMPARE(captions, (QStringList{"Open (disabled)", "Open With (disabled)", "Show in Folder", "Copy",
                                        "Move to Trash", "Properties"}));
    }

    void combinedMenuHasTheSubmenuAtPositionTwo() {
        FDir->Write("a.txt", "hello\n");
        TPopup popup;
        QStringList seen, inside;
        TDesktopPopupChoice choice = Popup(popup, *FDir / "a.txt", [&](QMenu* m) {
            for (QAction* a : m->actions()) seen << (a->isSeparator() ? "-" : Shown(a));
            if (QMenu* sub = m->actions().at(2)->menu())
                for (QAction* a : sub->actions()) inside << Shown(a);
            m->close();
        });
        QCOMPARE(seen, (QStringList{"Expand", "Copy Location", "Context menu", "-", "Refresh", "Abort", "Remove", "-",
                                    "Replace...", "-", "Abort all", "Remove all"}));
        QCOMPARE(inside, (QStringList{"Open", "Open With", "Show in Folder", "Copy", "Move to Trash", "Properties"}));
        QVERIFY(!choice.Own);
        QVERIFY(!choice.Desktop);
        QCOMPARE(popup.Menu.actions(), popup.Items);
        QVERIFY(popup.Clicks.isEmpty());
    }

    // An own item is handed back and runs only when the caller triggers it.
    void ownItemIsRunByTheCallerAfterwards() {
        FDir->Write("a.txt", "hello\n");
        TPopup popup;
        TDesktopPopupChoice choice = Popup(popup, *FDir / "a.txt", [&](QMenu* m) {
            m->setActiveAction(m->actions().at(8));  // "Replace...", one further down for the submenu
            QTest::keyClick(m, Qt::Key_Return);
        });
        QCOMPARE(choice.Own, popup.Items.at(7));
        QVERIFY(!choice.Desktop);
        QVERIFY(popup.Clicks.isEmpty());
        QCOMPARE(popup.Menu.actions(), popup.Items);
        choice.Own->trigger();
        QCOMPARE(popup.Clicks, QStringList{"Replace..."});
    }

    void desktopEntryIsHandedBackAsACommand() {
        FDir->Write("a.txt", "hello\n");
        const std::string path = *FDir / "a.txt";
        TPopup popup;
        QGuiApplication::clipboard()->clear();
        bool opened = false;
        std::unique_ptr<QTimer> inner;
        TDesktopPopupChoice choice = Popup(popup, path, [&](QMenu* m) {
            QMenu* sub = m->actions().at(2)->menu();
            m->setActiveAction(m->actions().at(2));
            QTest::keyClick(m, Qt::Key_Right);
            inner = OnPopup([&, sub](QMenu* open) {
                QCOMPARE(open, sub);
                open->setActiveAction(Entry(*open, "Copy"));
                QTest::keyClick(open, Qt::Key_Return);
            }, &opened);
        });
        QVERIFY(opened);
        QVERIFY(!choice.Own);
        QVERIFY(choice.Desktop);
        QCOMPARE(popup.Menu.actions(), popup.Items);
        const QMimeData* before = QGuiApplication::clipboard()->mimeData();
        QVERIFY(!before || before->data("text/uri-list").isEmpty());
        choice.Desktop();
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->data("text/uri-list"),
                 QByteArray::fromStdString(Uri(path)) + "\r\n");
    }

    void vanishedItemShowsNothingAndLeavesThePopupAlone() {
        TPopup popup;
        bool shown = false;
        try {
            Popup(popup, *FDir / "gone.txt", [](QMenu* m) { m->close(); }, &shown);
            QFAIL("no error");
        } catch (const Exception&) {
        }
        QVERIFY(!shown);
        QCOMPARE(popup.Menu.actions(), popup.Items);
    }

    void parentPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("nested") << "/a/b/c.txt" << "/a/b";
        QTest::newRow("top") << "/a" << "/";
        QTest::newRow("trailing slash") << "/a/b/" << "/a";
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("double slash") << "/a//b" << "/a";
    }

    void parentPaths() {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(QString::fromStdString(GioParentPath(path.toStdString())), parent);
    }
};

namespace {

void WriteExecutable(const std::string& path, const std::string& text) {
    Desktop->Write(path.substr(Desktop->Path().size() + 1), text);
    chmod(path.c_str(), 0755);
}

// A fake desktop: three applications, the defaults for text and folders, an
// empty system part, and a trash, all below one temporary folder.
void MakeDesktop() {
    for (const char* app : {"viewer", "editor", "files"})
        WriteExecutable(DesktopPath(std::string("bin/fake-") + app),
                        "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + DesktopPath(std::string("launched-") + app) + "'\n");
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    Desktop->MakeDir("icons");
    icon.save(QString::fromStdString(DesktopPath("icons/viewer.png")));
    auto entry = [](const char* app, const char* name, const char* types, const std::string& extra) {
        Desktop->Write(std::string("data/applications/trawlix-fake-") + app + ".desktop",
                       std::string("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=" +
                           DesktopPath(std::string("bin/fake-") + app) + " %f\nMimeType=" + types + "\n" + extra);
    };
    entry("viewer", "Fake & Viewer", "text/plain;", "Icon=" + DesktopPath("icons/viewer.png") + "\n");
    entry("editor", "Fake Editor", "text/plain;", "Icon=fake-editor\n");
    entry("files", "Fake Files", "inode/directory;", "");
    // What update-desktop-database writes; GIO finds an application for a
    // type through it.
    Desktop->Write("data/applications/mimeinfo.cache",
                   "[MIME Cache]\ntext/plain=trawlix-fake-viewer.desktop;trawlix-fake-editor.desktop;\n"
                   "inode/directory=trawlix-fake-files.desktop;\n");
    Desktop->Write("config/mimeapps.list",
                   "[Default Applications]\ntext/plain=trawlix-fake-editor.desktop\n"
                   "inode/directory=trawlix-fake-files.desktop\n");
    Desktop->MakeDir("data/Trash");
    Desktop->MakeDir("sysdata");
    Desktop->MakeDir("sysconfig");
    Desktop->MakeDir("home");
}

}  // namespace

int main(int argc, char** argv) {
    // GLib reads the XDG folders once, at its first use: they are set before
    // anything else runs. The test files live below the same folder as the
    // trash, so that trashing moves them there.
    TempDir desktop;
    Desktop = &desktop;
    setenv("XDG_DATA_HOME", DesktopPath("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", DesktopPath("sysdata").c_str(), 1);
    setenv("XDG_CONFIG_HOME", DesktopPath("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", DesktopPath("sysconfig").c_str(), 1);
    setenv("HOME", DesktopPath("home").c_str(), 1);
    setenv("TMPDIR", desktop.Path().c_str(), 1);
    unsetenv("XDG_CURRENT_DESKTOP");
    QApplication app(argc, argv);
    MakeDesktop();
    DesktopMenuTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopMenuTest.moc"
