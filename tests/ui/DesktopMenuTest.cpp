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
#include <QDBusMessage>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeView>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/base/Exception.h"
#include "engine/base/Utf.h"
#include "support/TempDir.h"
#include "ui/ActivationToken.h"
#include "ui/FakeFileManager.h"
#include "ui/DesktopMenu.h"
#include "ui/DesktopPopup.h"
#include "ui/FakeFileManager.h"
#include "ui/GioDesktop.h"
#include "UiDriver.h"
#include "WindowFixture.h"
#include "ui/TrawlixReplace.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

// Points at the TempDir that main keeps on its stack. The helpers below dereference it without a
// check, so none of them may run before main has set it.
TempDir* Desktop = nullptr;  // the fake desktop's folders, made in main

// How long a started application or the bus may take on a loaded machine;
// a bound for a failing test, not a measurement.
constexpr int kWaitMs = 30000;

// Returns a new string, so a c_str() taken from the result is valid only until the end of the
// statement that calls it.
std::string DesktopPath(std::string_view relative) { return *Desktop / relative; }

// Lines that a fake application's script wrote, one per start.
QStringList Launched(const char* app) {
    // The file appears with the application's first start. Until then the list is empty, which
    // lets a test poll this function while the script is still on its way, and also lets it check
    // that an application was not started.
    QFile f(QString::fromStdString(DesktopPath(std::string("launched-") + app)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    // The script prints each of its arguments on a line of its own. A start without arguments
    // prints an empty line, which is dropped here and so does not show up as a launch.
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// The scripts append, and the desktop folder outlives the single test, so init has to call this or
// a test would see the launches of the one before. A file that is not there makes std::remove
// fail, which does not matter here.
void ClearLaunched() {
    for (const char* app : {"viewer", "editor", "files"}) {
        std::remove(DesktopPath(std::string("launched-") + app).c_str());
        std::remove(DesktopPath(std::string("tokens-") + app).c_str());
    }
}

// The activation tokens that a fake application found in its environment,
// "DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN" a line, one per start.
QStringList Tokens(const char* app) {
    // A start with neither variable set still leaves a line holding the single space between the
    // two values. That line is not empty, so it stays in the list and such a start can be told
    // from no start.
    QFile f(QString::fromStdString(DesktopPath(std::string("tokens-") + app)));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// A caption as shown, without its accelerator marks.
QString Shown(const QAction* a) {
    QString text = a->text();
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and takes the character after it as it is: "&Open" gives "Open" and "Fake
        // && Viewer" gives "Fake & Viewer". An "&" at the very end has nothing to mark and is
        // kept.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The combined menu with a popup menu shaped like the tree's: eleven
// items whose clicks are counted.
struct TPopup {
    QMenu Menu;
    // Every item in menu order, separators included, so that a test can compare the whole list
    // with Menu.actions() after a popup and see that nothing was added, lost or moved.
    // "Replace..." is at index 7.
    QList<QAction*> Items;
    QStringList Clicks;
    TPopup() {
        for (const char* caption : {"Expand", "Copy Location", "-", "Refresh", "Abort", "Remove", "-",
                                    "Replace...", "-", "Abort all", "Remove all"}) {
            QAction* a = QString(caption) == "-" ? Menu.addSeparator() : Menu.addAction(caption);
            // The handler captures this, so a TPopup has to stay where it was built. Clicks
            // records a real trigger of an item, which is how the tests tell an item that was
            // merely chosen from one that ran.
            QObject::connect(a, &QAction::triggered, &Menu, [this, a] { Clicks << a->text(); });
            Items << a;
        }
    }
};

}  // namespace

// Tests the desktop menu without the main window, first as a TDesktopMenu filling a plain QMenu,
// then through PopupWithDesktopMenu. Qt Test runs init and cleanup around every test function and
// every data row, so each starts with an empty folder, no recorded launches or errors, and the
// file manager on the bus. The desktop folders themselves, with mimeapps.list and the trash, are
// shared by all tests.
class DesktopMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeFileManagerOnBus> FBus;
    std::unique_ptr<TempDir> FDir;
    // Messages passed to the error callback given to Make or Popup. Failures that are thrown as an
    // Exception do not arrive here.
    std::vector<std::u16string> FErrors;

    // Tests that need a desktop without a file manager call this themselves, and cleanup then
    // calls it a second time, so stopping twice has to be harmless.
    void StopFileManager() { FBus->Stop(); }

    std::unique_ptr<TDesktopMenu> Make(const std::string& path, QMenu& menu) {
        // The callback captures this and stores the message instead of showing it, since a request
        // to the file manager may fail long after the command has returned.
        auto desktop = CreateDesktopMenu(DecodePath(path), [this](const std::u16string& m) { FErrors.push_back(m); });
        desktop->Fill(&menu);
        return desktop;
    }

    // The entry of menu with the shown caption.
    static QAction* Entry(QMenu& menu, const QString& caption) {
        // Looks at the top level alone and takes the first match; entries inside "Open With" are
        // not found. A caption that is absent gives nullptr, which Choose turns into a test
        // failure.
        for (QAction* a : menu.actions())
            if (Shown(a) == caption) return a;
        return nullptr;
    }

    // Runs the entry's command as the window does once the menu has closed.
    static void Choose(const TDesktopMenu& desktop, QAction* entry) {
        // A failing QVERIFY returns from this helper only. The test is then marked as failed, but
        // its function goes on with the next statement.
        QVERIFY(entry);
        TDesktopCommand command = desktop.CommandOf(entry);
        QVERIFY(command);
        command();
    }

    std::string Uri(const std::string& path) { return GioFileUri(path); }

    // Opens the combined menu for path and lets answer act on it while open.
    TDesktopPopupChoice Popup(TPopup& popup, const std::string& path, std::function<void(QMenu*)> answer,
                              bool* shown = nullptr) {
        // The watch must be set up before the menu opens, because PopupWithDesktopMenu comes back
        // only when the menu has closed. Holding it in a local keeps it alive for that whole time.
        auto watch = OnPopup(std::move(answer), shown);
        return PopupWithDesktopMenu(&popup.Menu, DecodePath(path), QPoint(10, 10),
                                    [this](const std::u16string& m) { FErrors.push_back(m); });
    }


private slots:
    // Without a session bus of its own the fake file manager has nowhere to register, so the run
    // stops here with a hint rather than failing test by test.
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"), "run under dbus-run-session");
        FBus = std::make_unique<TFakeFileManagerOnBus>(QStringLiteral("fake-fm"));
    }

    void init() {
        // TMPDIR points into the fake desktop, so this folder is created below it.
        FDir = std::make_unique<TempDir>();
        FErrors.clear();
        ClearLaunched();
        FBus->Start();
    }

    void cleanup() {
        StopFileManager();
        FDir.reset();
    }

    void fileMenuHasItsEntriesInOrder() {
        FDir->Write("a.txt", "hello\n");
        QMenu menu;
        // The menu is declared before the desktop object in these tests, so the desktop object is
        // destroyed first and does not outlive the menu it filled.
        auto desktop = Make(*FDir / "a.txt", menu);
        QStringList captions;
        for (QAction* a : menu.actions()) captions << Shown(a) + (a->isEnabled() ? "" : " (disabled)");
        // A disabled entry would carry the suffix " (disabled)", so this one comparison checks the
        // captions, their order and that all six are enabled.
        QCOMPARE(captions, (QStringList{"Open", "Open With", "Show in Folder", "Copy", "Move to Trash", "Properties"}));
        // An action that the menu did not make, or none at all, gives an empty command and not an
        // error. A caller can therefore pass on whatever a popup returned.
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
        // mimeinfo.cache names the viewer first, so the editor's place at the top comes from its
        // being the default in mimeapps.list. The second name also shows that an "&" in an
        // application's name is escaped for the menu and does not become an accelerator mark.
        QCOMPARE(names, (QStringList{"Fake Editor", "Fake & Viewer"}));
        QVERIFY(!openWith->actions().at(1)->icon().isNull());  // the viewer's icon is a file of its own

        Choose(*desktop, openWith->actions().at(1));
        // The script runs as a process of its own, so its note has to be waited for. Once the
        // viewer's line is there, the editor's missing file shows that the default was not started
        // instead.
        QTRY_COMPARE_WITH_TIMEOUT(Launched("viewer"), QStringList{QString::fromStdString(*FDir / "a.txt")}, kWaitMs);
        QVERIFY(Launched("editor").isEmpty());
        // Remembered as the last one used for the type.
        const std::string mimeapps = ReadBytes(DesktopPath("config/mimeapps.list"));
        // MakeDesktop writes text/plain with the editor alone, so a line that begins with the
        // viewer must have been added by the choice above. The default has to stay the editor,
        // because openLaunchesTheDefault relies on it with this same file.
        QVERIFY2(mimeapps.find("text/plain=trawlix-fake-viewer.desktop") != std::string::npos, mimeapps.c_str());
    }

    void openLaunchesTheDefault_data() {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void openLaunchesTheDefault() {
        QFETCH(bool, folder);
        // One file serves both rows: "d" itself is the folder to open, "d/a.txt" the file.
        FDir->Write("d/a.txt", "hello\n");
        const std::string path = *FDir / (folder ? "d" : "d/a.txt");
        QMenu menu;
        auto desktop = Make(path, menu);
        Choose(*desktop, Entry(menu, "Open"));
        // The folder goes to the application registered for inode/directory although the fake file
        // manager is on the bus at this time.
        QTRY_COMPARE_WITH_TIMEOUT(Launched(folder ? "files" : "editor"), QStringList{QString::fromStdString(path)}, kWaitMs);
    }

    void showInFolderAndPropertiesReachTheFileManager() {
        // The name holds a space and a byte that is not valid UTF-8, so it tests that the path's
        // bytes survive up to the address sent over the bus.
        FDir->Write("a b\xff.txt", "hello\n");
        const std::string path = *FDir / "a b\xff.txt";
        QMenu menu;
        auto desktop = Make(path, menu);
        Choose(*desktop, Entry(menu, "Show in Folder"));
        Choose(*desktop, Entry(menu, "Properties"));
        const QString uri = QString::fromStdString(Uri(path));
        // The space becomes %20 and the byte 0xFF becomes %FF. Had the name gone through a text
        // conversion on the way, the last byte would come out as something else.
        QVERIFY(uri.endsWith(QStringLiteral("/a%20b%FF.txt")));
        // The whole list is compared, so the two requests must arrive in the order in which they
        // were made and nothing else may be sent.
        QTRY_COMPARE_WITH_TIMEOUT(FBus->Object.Calls, (QStringList{"ShowItems " + uri, "ShowItemProperties " + uri}), kWaitMs);
        // Show in Folder starts the folder application when the file manager fails it; an empty
        // list shows that this fallback was not used.
        QVERIFY(Launched("files").isEmpty());
        QVERIFY(FErrors.empty());
    }

    // Every window opened for the user gets its own activation token, so that
    // the desktop brings it to the front.
    void everyWindowOpenedGetsAnActivationToken() {
        int issued = 0;
        // Puts the old source back even when a check below returns early. It is declared after
        // issued and so destroyed before it, which means that the lambda holding a reference to
        // issued is gone by the time the counter is.
        struct TRestore {
            TActivationTokenSource Saved = ActivationTokenSource();
            ~TRestore() { ActivationTokenSource() = Saved; }
        } restore;
        ActivationTokenSource() = [&issued] { return "token-" + std::to_string(++issued); };
        FDir->Write("d/a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "d/a.txt", menu);
        Choose(*desktop, Entry(menu, "Show in Folder"));
        Choose(*desktop, Entry(menu, "Properties"));
        // The number in a token grows with each request to the source, so the exact list proves
        // one token for each window: a token that was reused or fetched twice would shift all
        // later numbers.
        QTRY_COMPARE_WITH_TIMEOUT(FBus->Object.StartupIds, (QStringList{"token-1", "token-2"}), kWaitMs);
        Choose(*desktop, Entry(menu, "Open"));
        // The script prints both environment variables, and both must carry the same token: the
        // older DESKTOP_STARTUP_ID and the newer XDG_ACTIVATION_TOKEN.
        QTRY_COMPARE_WITH_TIMEOUT(Tokens("editor"), QStringList{"token-3 token-3"}, kWaitMs);
        QMenu folderMenu;
        auto folder = Make(*FDir / "d", folderMenu);
        StopFileManager();
        Choose(*folder, Entry(folderMenu, "Open"));  // the folder application
        QTRY_COMPARE_WITH_TIMEOUT(Tokens("files"), QStringList{"token-4 token-4"}, kWaitMs);
        FBus->Start();
    }

    void withoutFileManagerTheParentFolderOpens() {
        // Has to come before Make, because whether Properties is enabled is already settled when
        // the menu is filled.
        StopFileManager();
        FDir->Write("d/a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "d/a.txt", menu);
        QVERIFY(!Entry(menu, "Properties")->isEnabled());
        QVERIFY(!desktop->CommandOf(Entry(menu, "Properties")));
        Choose(*desktop, Entry(menu, "Show in Folder"));
        // Show in Folder can do without a file manager: it opens the parent, here "d", in the
        // folder application. Properties has no such substitute, which is why it is disabled
        // above.
        QTRY_COMPARE_WITH_TIMEOUT(Launched("files"), QStringList{QString::fromStdString(*FDir / "d")}, kWaitMs);
        QVERIFY(FBus->Object.Calls.isEmpty());
    }

    void fileManagerRefusingFallsBackOrReports() {
        // The file manager stays on the bus but answers with an error, so the entries are enabled
        // and the failure shows up only after the command has run.
        FBus->Object.Fail = true;
        FDir->Write("d/a.txt", "hello\n");
        QMenu menu;
        auto desktop = Make(*FDir / "d/a.txt", menu);
        Choose(*desktop, Entry(menu, "Show in Folder"));
        QTRY_COMPARE_WITH_TIMEOUT(Launched("files"), QStringList{QString::fromStdString(*FDir / "d")}, kWaitMs);
        Choose(*desktop, Entry(menu, "Properties"));
        // A count of one also covers Show in Folder: its refusal was made good by the fallback and
        // must not be reported, so FErrors[0] is the message about Properties.
        QTRY_COMPARE_WITH_TIMEOUT(FErrors.size(), size_t(1), kWaitMs);
        const QString error = QString::fromStdU16String(FErrors[0]);
        QVERIFY2(error.startsWith("Cannot show the properties of \"" + QString::fromStdString(*FDir / "d/a.txt") +
                                  "\". "),
                 qPrintable(error));
        // This is the fake file manager's own error text, so the message has to pass on the cause
        // and not just the failure.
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
        // Three forms for three kinds of reader. The URI list ends its line with CR LF, the GNOME
        // form is the word "copy", a newline and the URI with nothing after it, and the plain text
        // is the decoded path and not a URI.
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
        // lstat looks at the name itself and does not follow a link, so success here would mean
        // that something is still at the path.
        QVERIFY(::lstat(path.c_str(), &st) != 0);
        const std::string trashed = DesktopPath("data/Trash/files/a.txt");
        QCOMPARE(ReadBytes(trashed), std::string("hello\n"));
        const std::string info = ReadBytes(DesktopPath("data/Trash/info/a.txt.trashinfo"));
        QVERIFY2(info.find("Path=" + path) != std::string::npos, info.c_str());
        // The trash is shared by the whole run. If this a.txt stayed, the next one trashed would
        // be stored under another name, and desktopEntriesRunFromTheWindow would look at the wrong
        // file.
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
            // Trashing is done while the command runs and its failure is thrown to the caller,
            // unlike requests to the file manager, whose errors come through the callback.
            trash();
            QFAIL("no error");
        } catch (const Exception& e) {
            QVERIFY2(QString::fromStdU16String(e.Message()).startsWith("Cannot move \"" + QString::fromStdString(path) + "\" to the trash. "),
                     e.what());
        }
        // The bytes under the new name are unchanged, so a refused trash does not end in a
        // deletion.
        QCOMPARE(ReadBytes(*FDir / "b.txt"), std::string("hello\n"));
    }

    void vanishedItemHasNoMenu() {
        try {
            // No error callback is needed here: a missing item is reported by an exception from
            // the creation itself, before there is a menu or a command.
            CreateDesktopMenu(DecodePath(*FDir / "gone.txt"), nullptr);
            QFAIL("a menu for a missing file");
        } catch (const Exception& e) {
            QVERIFY2(std::string(e.what()).find("gone.txt") != std::string::npos, e.what());
        }
    }

    void typeWithoutApplicationsKeepsTheShape() {
        // The explicit length is needed because the data starts with a zero byte, at which a plain
        // C string would end and give an empty file.
        FDir->Write("b.bin", std::string("\0\1\2\3", 4));
        QMenu menu;
        auto desktop = Make(*FDir / "b.bin", menu);
        QStringList captions;
        for (QAction* a : menu.actions()) captions << Shown(a) + (a->isEnabled() ? "" : " (disabled)");
        // The two entries that need an application are disabled but keep their places. Show in
        // Folder and Properties stay enabled because the file manager serves them whatever the
        // type is.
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
            // Closing without a choice is what lets Popup return; both members of the result must
            // then be empty.
            m->close();
        });
        QCOMPARE(seen, (QStringList{"Expand", "Copy Location", "Context menu", "-", "Refresh", "Abort", "Remove", "-",
                                    "Replace...", "-", "Abort all", "Remove all"}));
        QCOMPARE(inside, (QStringList{"Open", "Open With", "Show in Folder", "Copy", "Move to Trash", "Properties"}));
        QVERIFY(!choice.Own);
        QVERIFY(!choice.Desktop);
        // The same actions in the same order: the submenu was there only while the popup was open
        // and is gone before the caller sees the result.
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
        // Return would normally trigger the item at once. Clicks being still empty below shows
        // that the popup held that back and returned the action for the caller to run.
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
        // Holds the watch for the submenu. It lives outside the answer function because that
        // function returns before the submenu's own answer has run.
        std::unique_ptr<QTimer> inner;
        TDesktopPopupChoice choice = Popup(popup, path, [&](QMenu* m) {
            QMenu* sub = m->actions().at(2)->menu();
            m->setActiveAction(m->actions().at(2));
            QTest::keyClick(m, Qt::Key_Right);
            // sub is a local of the outer answer, which may have ended by the time this runs, so
            // it is captured by value; the rest are locals of the test and are captured by
            // reference.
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
        // The clipboard was cleared at the start, so no URI list in it now proves that choosing
        // Copy has not yet copied anything. mimeData may be null on an empty clipboard, hence the
        // first half of the check.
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
            // The answer closes the menu so that a popup which opened against expectation would
            // fail the check on shown and not block the run.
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
        // The root is its own parent, so a caller always gets a folder back. Slashes at the end or
        // doubled do not count as a level: "/a/b/" gives "/a", just as "/a/b" would.
        QTest::newRow("root") << "/" << "/";
        QTest::newRow("double slash") << "/a//b" << "/a";
    }

    void parentPaths() {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(QString::fromStdString(GioParentPath(path.toStdString())), parent);
    }
};

// The combined menu in the real window: which nodes get it, its shape, the
// popup menu's eleven items after every request, and how the entry chosen
// runs.
class DesktopMenuWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFakeFileManagerOnBus> FBus;
    // Made anew for every test, along with the window it opens. W and FDialog below are plain
    // pointers that are not deleted here, and W must not be used once World has been reset.
    std::unique_ptr<TWindowWorld> World;
    TfTrawlixMain* W = nullptr;
    TfTrawlixReplace* FDialog = nullptr;
    std::unique_ptr<TempDir> FDir;

    static QString Q(const std::string& bytes) { return QString::fromStdU16String(DecodePath(bytes)); }

    void Search(const QString& pattern, bool regExp = false) {
        W->cbFolder->setEditText(Q(FDir->Path()));
        W->cbPattern->setEditText(pattern);
        W->cbRegExp->setChecked(regExp);
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QVERIFY(WaitForSearches(W));
        // Rows must be expanded to have a place on the screen: RightClick takes the middle of a
        // row's visualRect, which is empty for a row inside a closed branch.
        W->tvMatches->expandAll();
    }

    // The row of the last search whose text begins with text, at any depth.
    QModelIndex Row(const QString& text, const QModelIndex& parent = {}) {
        const QAbstractItemModel* m = W->tvMatches->model();
        // Goes from the last row to the first, so that the newest search wins when earlier ones
        // are still in the tree. A row is tested before its children, and an invalid index comes
        // back when nothing matches.
        for (int r = m->rowCount(parent) - 1; r >= 0; --r) {
            const QModelIndex i = m->index(r, 0, parent);
            if (i.data().toString().startsWith(text)) return i;
            if (QModelIndex below = Row(text, i); below.isValid()) return below;
        }
        return {};
    }

    // Right-clicks at point of the tree's viewport; answer acts on the menu
    // while it is open. The captions seen at the top level come back, with
    // the submenu's as "Context menu: ...".
    QStringList RightClick(const QPoint& point, std::function<void(QMenu*)> answer = {}) {
        QStringList seen;
        bool shown = false;
        auto watch = OnPopup(
            [&](QMenu* m) {
                for (QAction* a : m->actions()) {
                    QString caption = a->isSeparator() ? QStringLiteral("-") : Shown(a);
                    if (a->menu()) {
                        QStringList inside;
                        for (QAction* b : a->menu()->actions()) inside << Shown(b);
                        caption += QStringLiteral(": ") + inside.join(u',');
                    }
                    seen << caption;
                }
                // Something has to close the menu, since sendEvent below does not return while it
                // is open. An answer that is passed in takes over that duty.
                if (answer) answer(m);
                else m->close();
            },
            &shown);
        QWidget* viewport = W->tvMatches->viewport();
        QContextMenuEvent event(QContextMenuEvent::Mouse, point, viewport->mapToGlobal(point));
        // sendEvent handles the event before it returns, menu included. seen is therefore complete
        // afterwards, and the lambda's references to these locals stay valid for as long as it can
        // run.
        QApplication::sendEvent(viewport, &event);
        // QVERIFY leaves its function with a plain return, which does not compile in one that
        // returns a list, so it is wrapped in a lambda called on the spot.
        [&] { QVERIFY(shown); }();
        return seen;
    }

    QStringList RightClick(const QModelIndex& row, std::function<void(QMenu*)> answer = {}) {
        [&] { QVERIFY(row.isValid()); }();
        return RightClick(W->tvMatches->visualRect(row).center(), std::move(answer));
    }

    // Chooses the entry with the shown caption: at the top level, or inside
    // the submenu "Context menu".
    static std::function<void(QMenu*)> Choose(const QString& caption, std::unique_ptr<QTimer>& inner,
                                              std::function<void()> whileOpen = {}) {
        // The caption is copied, but inner is held by reference: the caller must keep it alive
        // until RightClick has returned. whileOpen runs first, so it can change the disk after the
        // menu was built and before the entry is chosen.
        return [caption, &inner, whileOpen](QMenu* m) {
            if (whileOpen) whileOpen();
            for (QAction* a : m->actions())
                if (!a->menu() && Shown(a) == caption) {
                    m->setActiveAction(a);
                    QTest::keyClick(m, Qt::Key_Return);
                    return;
                }
            // The caption is not at the top level, so the submenu is made active and opened with
            // the Right key. It is a popup of its own and needs a second watch, which then picks
            // the entry there.
            for (QAction* a : m->actions())
                if (a->menu()) m->setActiveAction(a);
            QTest::keyClick(m, Qt::Key_Right);
            inner = OnPopup([caption](QMenu* sub) {
                for (QAction* a : sub->actions())
                    if (Shown(a) == caption) sub->setActiveAction(a);
                QTest::keyClick(sub, Qt::Key_Return);
            });
        };
    }

    void CheckTwelveItems() {
        // Nine commands and three separators. This is run after a request to make sure that the
        // submenu has been taken out again and has not piled up in the window's own menu.
        QCOMPARE(W->PopupMenu1->actions().size(), 12);
        for (QAction* a : W->PopupMenu1->actions()) QVERIFY(!a->menu());
    }

    // Picks the texts of the error boxes, in the order shown, from all the boxes that the window
    // world has recorded.
    QStringList Errors() const {
        QStringList errors;
        for (const TShownBox& b : World->Boxes)
            if (b.Kind == QStringLiteral("error")) errors << b.Text;
        return errors;
    }

    const QStringList kPlain{"Expand", "Open at Line", "Copy Location", "-", "Refresh", "Abort", "Remove", "-",
                             "Replace...", "-", "Abort all", "Remove all"};
    // Written in the form that RightClick produces: the caption, a colon and a space, then the
    // inner captions joined by commas.
    const QString kSubmenu = QStringLiteral("Context menu: Open,Open With,Show in Folder,Copy,Move to Trash,Properties");

    QStringList Combined() const {
        QStringList c = kPlain;
        // Index 3 is right after "Copy Location" and before the first separator, as this menu has
        // "Open at Line" as well. TPopup lacks that item, so there the submenu is at index 2.
        c.insert(3, kSubmenu);
        return c;
    }

private slots:
    void initTestCase() { FBus = std::make_unique<TFakeFileManagerOnBus>(QStringLiteral("fake-fm-window")); }

    void init() {
        FBus->Start();
        World = std::make_unique<TWindowWorld>();
        W = World->Open();
        FDialog = new TfTrawlixReplace(W);
        ConnectReplaceDialog(*W, *FDialog);
        FDir = std::make_unique<TempDir>();
        // Two levels, so that the result tree has a folder and a file side by side below "/d":
        // "/e" with b.txt in it, and a.txt.
        FDir->Write("d/a.txt", "cat\n");
        FDir->Write("d/e/b.txt", "a cat\n");
    }

    void cleanup() {
        // The window goes first, while the folder it searched and the file manager it may call are
        // still there.
        World.reset();
        W = nullptr;
        FDir.reset();
        FBus->Stop();
    }

    void combinedMenuForFolderAndFileNodes() {
        Search(QStringLiteral("cat"));
        QCOMPARE(RightClick(Row(QStringLiteral("/d"))), Combined());
        CheckTwelveItems();
        QCOMPARE(RightClick(Row(QStringLiteral("a.txt"))), Combined());
        CheckTwelveItems();
        QCOMPARE(RightClick(Row(QStringLiteral("/e"))), Combined());
        CheckTwelveItems();
    }

    void plainMenuForRootsLinesErrorsAndEmptySpace() {
        Search(QStringLiteral("cat"));
        // The root row shows the searched folder's full path. It gets the plain menu although it
        // stands for a folder that exists.
        QCOMPARE(RightClick(Row(Q(FDir->Path()))), kPlain);
        CheckTwelveItems();
        // The file's matching lines.
        W->tvMatches->setCurrentIndex(Row(QStringLiteral("a.txt")));
        W->tvMatches->setFocus();
        // Return on a file's row brings in its matching lines. They may arrive later, so the next
        // check waits for the row that starts with the line number 000001.
        QTest::keyClick(W->tvMatches, Qt::Key_Return);
        QTRY_VERIFY(Row(QStringLiteral("000001")).isValid());
        QCOMPARE(RightClick(Row(QStringLiteral("000001"))), kPlain);
        CheckTwelveItems();
        // Below the last row.
        QCOMPARE(RightClick(QPoint(5, W->tvMatches->viewport()->height() - 3)), kPlain);
        CheckTwelveItems();
        // An error message node.
        Search(QStringLiteral("("), true);
        QModelIndex error = Row(QStringLiteral("missing closing parenthesis"));
        QCOMPARE(RightClick(error), kPlain);
        CheckTwelveItems();
    }

    void menuKeyOnASelectedFolder() {
        Search(QStringLiteral("cat"));
        W->tvMatches->setCurrentIndex(Row(QStringLiteral("/d")));
        W->tvMatches->setFocus();
        QStringList seen;
        bool shown = false;
        auto watch = OnPopup(
            [&](QMenu* m) {
                for (QAction* a : m->actions()) seen << (a->isSeparator() ? QStringLiteral("-") : Shown(a));
                m->close();
            },
            &shown);
        // What the desktop platforms make of the menu key (the offscreen one
        // makes nothing): a keyboard request to the focused tree at its
        // current item.
        const QPoint at = W->tvMatches->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, W->tvMatches->mapToGlobal(at));
        QApplication::sendEvent(W->tvMatches, &event);
        QVERIFY(shown);
        QCOMPARE(seen.value(3), QStringLiteral("Context menu"));
        CheckTwelveItems();
    }

    void vanishedFileGivesThePlainMenu() {
        Search(QStringLiteral("cat"));
        // The row stays in the tree after its file is gone, so the request is made for an item
        // that no longer exists. It must end in the plain menu without an error box.
        QVERIFY(std::remove((*FDir / "d/a.txt").c_str()) == 0);
        QCOMPARE(RightClick(Row(QStringLiteral("a.txt"))), kPlain);
        CheckTwelveItems();
        QVERIFY(World->Boxes.empty());
    }

    void copyLocationFromTheCombinedMenu() {
        Search(QStringLiteral("cat"));
        QGuiApplication::clipboard()->clear();
        std::unique_ptr<QTimer> inner;
        RightClick(Row(QStringLiteral("b.txt")), Choose(QStringLiteral("Copy Location"), inner));
        QCOMPARE(QGuiApplication::clipboard()->text(), Q(*FDir / "d/e/b.txt"));
        CheckTwelveItems();
    }

    // The program's own command runs after the clean-up and shows its error:
    // a replace that stops half-way at a file that cannot be written (past
    // the file-size limit).
    void ownCommandRunsAfterTheCleanUpAndShowsItsError() {
        std::string many;
        // 1500 times four bytes makes 6000, above the limit of 4096 set below, and "dog" is as
        // long as "cat", so the new content is too large as well. The six bytes of b.txt stay far
        // under the limit.
        for (int i = 0; i < 1500; ++i) many += "cat ";
        FDir->Write("d/a.txt", many);
        Search(QStringLiteral("cat"));
        // Folders come before files: b.txt is written first, then a.txt fails.
        const std::string failing = *FDir / "d/a.txt";
        int itemsWhileAsked = -1;
        auto dialogWatch = OnModal<TfTrawlixReplace>([&](TfTrawlixReplace* d) {
            // Counted while the dialog is open, that is, while the command is running. Twelve
            // items at that moment prove that the submenu was removed before the command began.
            itemsWhileAsked = W->PopupMenu1->actions().size();
            d->txtReplaceWith->setPlainText(QStringLiteral("dog"));
            d->btnOk->click();
        });
        struct rlimit old {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &old) == 0);
        struct rlimit lim = old;
        lim.rlim_cur = 4096;
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error that the program can report.
        void (*oldXfsz)(int) = signal(SIGXFSZ, SIG_IGN);
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lim) == 0);
        std::unique_ptr<QTimer> inner;
        RightClick(Row(QStringLiteral("b.txt")), Choose(QStringLiteral("Replace..."), inner));
        // Limit and signal are put back before the first comparison, since a failing one would
        // return and leave the rest of the run under the limit. Only the soft limit was lowered,
        // so it may be raised again.
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, oldXfsz);
        QCOMPARE(itemsWhileAsked, 12);
        QCOMPARE(Errors().size(), 1);
        QVERIFY2(Errors()[0].contains(Q(failing)), qPrintable(Errors()[0]));
        QCOMPARE(ReadBytes(*FDir / "d/e/b.txt"), std::string("a dog\n"));
        // The file that failed keeps all of its old content, while b.txt, written before it, keeps
        // the replacement: the error stops the work but does not undo what was done.
        QCOMPARE(ReadBytes(failing), many);
        CheckTwelveItems();
    }

    void desktopEntriesRunFromTheWindow() {
        Search(QStringLiteral("cat"));
        std::unique_ptr<QTimer> inner;
        RightClick(Row(QStringLiteral("/e")), Choose(QStringLiteral("Show in Folder"), inner));
        QTRY_COMPARE_WITH_TIMEOUT(FBus->Object.Calls, QStringList{"ShowItems " + QString::fromStdString(GioFileUri(*FDir / "d/e"))}, kWaitMs);
        CheckTwelveItems();
        const std::string path = *FDir / "d/a.txt";
        RightClick(Row(QStringLiteral("a.txt")), Choose(QStringLiteral("Move to Trash"), inner));
        // No waiting is needed here, unlike for the file manager above: the file is in the trash
        // by the time RightClick returns.
        QCOMPARE(ReadBytes(DesktopPath("data/Trash/files/a.txt")), std::string("cat\n"));
        struct stat st {};
        QVERIFY(::lstat(path.c_str(), &st) != 0);
        QVERIFY(Row(QStringLiteral("a.txt")).isValid());  // the node stays until a Refresh
        QVERIFY(World->Boxes.empty());
        std::remove(DesktopPath("data/Trash/files/a.txt").c_str());
        std::remove(DesktopPath("data/Trash/info/a.txt.trashinfo").c_str());
        CheckTwelveItems();
    }

    void trashRefusalIsShown() {
        Search(QStringLiteral("cat"));
        const std::string path = *FDir / "d/a.txt";
        std::unique_ptr<QTimer> inner;
        // The file goes while the menu is open.
        RightClick(Row(QStringLiteral("a.txt")),
                   Choose(QStringLiteral("Move to Trash"), inner, [&] { std::remove(path.c_str()); }));
        // The refusal that reaches a direct caller as an exception has to end up as exactly one
        // error box in the window.
        QCOMPARE(Errors().size(), 1);
        QVERIFY2(Errors()[0].startsWith("Cannot move \"" + Q(path) + "\" to the trash. "), qPrintable(Errors()[0]));
        QVERIFY(Errors()[0].endsWith(u'.'));
        CheckTwelveItems();
    }
};

namespace {

void WriteExecutable(const std::string& path, const std::string& text) {
    // Write expects a path relative to the folder, so the folder's path and the slash after it are
    // cut off: with "/tmp/x" as the folder, "/tmp/x/bin/fake-viewer" becomes "bin/fake-viewer".
    // The path passed in must therefore lie below Desktop.
    Desktop->Write(path.substr(Desktop->Path().size() + 1), text);
    chmod(path.c_str(), 0755);
}

// A fake desktop: three applications, the defaults for text and folders, an
// empty system part, and a trash, all below one temporary folder.
void MakeDesktop() {
    // Each script appends its two token variables to one file and then its arguments to another.
    // The file names stand in single quotes in the script, so the temporary folder's path must not
    // contain one.
    for (const char* app : {"viewer", "editor", "files"})
        WriteExecutable(DesktopPath(std::string("bin/fake-") + app),
                        "#!/bin/sh\nprintf '%s %s\\n' \"$DESKTOP_STARTUP_ID\" \"$XDG_ACTIVATION_TOKEN\" >> '" +
                            DesktopPath(std::string("tokens-") + app) + "'\nprintf '%s\\n' \"$@\" >> '" +
                            DesktopPath(std::string("launched-") + app) + "'\n");
    QImage icon(16, 16, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    // QImage::save does not create folders, so this one has to exist first.
    Desktop->MakeDir("icons");
    icon.save(QString::fromStdString(DesktopPath("icons/viewer.png")));
    // The %f in Exec stands for a single local path, so a start hands the script one argument, and
    // the tests compare that with the path they chose.
    auto entry = [](const char* app, const char* name, const char* types, const std::string& extra) {
        Desktop->Write(std::string("data/applications/trawlix-fake-") + app + ".desktop",
                       std::string("[Desktop Entry]\nType=Application\nName=") + name + "\nExec=" +
                           DesktopPath(std::string("bin/fake-") + app) + " %f\nMimeType=" + types + "\n" + extra);
    };
    // This icon is named by its full path and can be loaded from the file just saved; the editor's
    // is a bare theme name for which no image is made here.
    entry("viewer", "Fake & Viewer", "text/plain;", "Icon=" + DesktopPath("icons/viewer.png") + "\n");
    entry("editor", "Fake Editor", "text/plain;", "Icon=fake-editor\n");
    entry("files", "Fake Files", "inode/directory;", "");
    // What update-desktop-database writes; GIO finds an application for a
    // type through it.
    Desktop->Write("data/applications/mimeinfo.cache",
                   "[MIME Cache]\ntext/plain=trawlix-fake-viewer.desktop;trawlix-fake-editor.desktop;\n"
                   "inode/directory=trawlix-fake-files.desktop;\n");
    // Names the editor as the default for text, against the order in the cache above, so that the
    // tests can tell a default from the first application found.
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
    // Must precede the first DesktopPath call, which is in the very next line.
    Desktop = &desktop;
    setenv("XDG_DATA_HOME", DesktopPath("data").c_str(), 1);
    setenv("XDG_DATA_DIRS", DesktopPath("sysdata").c_str(), 1);
    setenv("XDG_CONFIG_HOME", DesktopPath("config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", DesktopPath("sysconfig").c_str(), 1);
    setenv("HOME", DesktopPath("home").c_str(), 1);
    setenv("TMPDIR", desktop.Path().c_str(), 1);
    // With this variable set, GIO would also look for mimeapps files named after the running
    // desktop, and the outcome would depend on where the test is started.
    unsetenv("XDG_CURRENT_DESKTOP");
    QApplication app(argc, argv);
    MakeDesktop();
    DesktopMenuTest menu;
    DesktopMenuWindowTest window;
    int status = QTest::qExec(&menu, argc, argv);
    // Both classes run even if the first one fails, and combining the results with "or" keeps a
    // failure of either: 0 and 2 give 2, so the exit status is zero only when both are zero.
    status |= QTest::qExec(&window, argc, argv);
    return status;
}

#include "DesktopMenuTest.moc"
