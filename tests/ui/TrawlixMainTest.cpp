// The main window as a user meets it before any search: its controls with
// their captions, accelerators, states and places, the layout when widened,
// the tab order, the tree's settings, the popup menu and the actions, what a
// screen reader is told, and the three actions that follow the tree's focus.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "WindowFixture.h"
#include "results/NodeImages.h"
#include "ui/NodeImageList.h"

using namespace trawlix;
using namespace trawlix::test;

// Qt Test calls the private slots one by one and wraps init and cleanup round each test function,
// and round each data row of a function that has a _data partner. Each run therefore meets a newly
// opened window and may type, tick or resize without putting anything back. Tests find the
// controls by object name, so renaming a control breaks them at run time, not when compiling.
class TrawlixMainTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    // Borrowed from World, so nothing here deletes it. It may be used only between init and
    // cleanup.
    TfTrawlixMain* W = nullptr;

    template <class T>
    T* Control(const char* name) {
        // findChild searches the whole tree of children and filters by type as well as by name, so
        // a control of another class than T counts as absent.
        T* c = W->findChild<T*>(QLatin1String(name));
        // qFatal ends the whole test program, not just the current test. QVERIFY cannot stand here
        // because it leaves with a plain return and this function returns a value. Callers may
        // thus use the result without a null check.
        if (!c) qFatal("no control %s", name);
        return c;
    }

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        W = World->Open();
    }
    void cleanup() {
        // The world goes first and the borrowed pointer is cleared after it, so a use between two
        // tests would meet null and not a stale address.
        World.reset();
        W = nullptr;
    }

    void windowTitleAndDesignSize() {
        QCOMPARE(W->objectName(), QStringLiteral("fTrawlixMain"));
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Trawlix"));
        // The design client area, with the status line below the tree.
        QCOMPARE(W->size(), QSize(697, 513 + 22));
        // pixelSize gives -1 for a font set in points, so this also requires that the size was set
        // in pixels.
        QCOMPARE(W->font().pixelSize(), 12);
    }

    void controlsWithCaptionsAndStates() {
        struct Row {
            const char* name;
            const char* kind;
            const char* caption;
        };
        // The captions carry their ampersands because text() returns the mnemonic marker too.
        // Controls without a caption of their own have an empty string.
        const Row rows[] = {
            {"Label1", "QLabel", "&Search directory"},     {"cbFolder", "QComboBox", ""},
            {"btnSelectFolder", "QPushButton", "..."},     {"Label2", "QLabel", "&Filter filenames"},
            {"cbFiles", "QComboBox", ""},                  {"Label4", "QLabel", "AND NOT"},
            {"cbNotFiles", "QComboBox", ""},               {"Label3", "QLabel", "Search e&xpression"},
            {"cbPattern", "QComboBox", ""},                {"cbRegExp", "QCheckBox", "&RegExp"},
            {"cbIgnoreCase", "QCheckBox", "&Ignore case"}, {"cbMultiLine", "QCheckBox", "&Multi line"},
            {"Label5", "QLabel", "&Count:"},               {"rbCountFiles", "QRadioButton", "Files"},
            {"rbCountMatches", "QRadioButton", "Matches"}, {"rbCountSubMatches", "QRadioButton", "Sub-matches"},
            {"btnStart", "QPushButton", "Start"},          {"txtProgress", "QLineEdit", ""},
            {"btnSearchSection", "QPushButton", "..."},    {"tvMatches", "QTreeView", ""},
        };
        for (const Row& row : rows) {
            // Looked up as a plain QWidget, so a control of the wrong class gets as far as the
            // inherits check and fails there under its name, where a narrower type would end the
            // program in Control.
            QWidget* c = Control<QWidget>(row.name);
            // inherits also accepts subclasses, so a control may be a class derived from the one
            // listed.
            QVERIFY2(c->inherits(row.kind), row.name);
            QString caption;
            if (auto* l = qobject_cast<QLabel*>(c)) caption = l->text();
            // QAbstractButton covers push buttons, check boxes and radio buttons alike. For combo
            // boxes, the edit field and the tree neither cast succeeds and the caption stays null,
            // which compares equal to the empty string in the table.
            if (auto* b = qobject_cast<QAbstractButton*>(c)) caption = b->text();
            QCOMPARE(caption, QString::fromUtf8(row.caption));
        }
        // Labels move the focus to their controls.
        QCOMPARE(Control<QLabel>("Label1")->buddy(), Control<QWidget>("cbFolder"));
        QCOMPARE(Control<QLabel>("Label2")->buddy(), Control<QWidget>("cbFiles"));
        QCOMPARE(Control<QLabel>("Label3")->buddy(), Control<QWidget>("cbPattern"));
        // The buddy of the count label is the first radio button of the group, so Alt+C lands
        // there.
        QCOMPARE(Control<QLabel>("Label5")->buddy(), Control<QWidget>("rbCountFiles"));

        for (const char* name : {"cbFolder", "cbFiles", "cbNotFiles", "cbPattern"}) {
            auto* cb = Control<QComboBox>(name);
            QVERIFY(cb->isEditable());
            QCOMPARE(cb->maxVisibleItems(), 32);
            // A fresh window has no earlier entries in its lists, and the edit fields start empty
            // as well.
            QCOMPARE(cb->count(), 0);
            QCOMPARE(cb->currentText(), QString());
        }
        QVERIFY(!Control<QCheckBox>("cbRegExp")->isChecked());
        QVERIFY(Control<QCheckBox>("cbIgnoreCase")->isChecked());
        QVERIFY(!Control<QCheckBox>("cbMultiLine")->isChecked());
        QVERIFY(Control<QRadioButton>("rbCountFiles")->isChecked());
        QVERIFY(Control<QPushButton>("btnStart")->isDefault());
        QVERIFY(Control<QLineEdit>("txtProgress")->isReadOnly());
        QCOMPARE(Control<QLineEdit>("txtProgress")->text(), QString());
        // The read-only field is painted in the window's own background colour, so it does not
        // look like a place to type.
        QCOMPARE(Control<QLineEdit>("txtProgress")->palette().color(QPalette::Base),
                 W->palette().color(QPalette::Window));
        QVERIFY(Control<QComboBox>("cbPattern")->hasFocus());
    }

    void acceleratorsMoveTheFocus() {
        // A label's accelerator moves the focus to its buddy while the key event is handled, so
        // the result can be checked at once.
        QTest::keyClick(W, Qt::Key_S, Qt::AltModifier);
        QVERIFY(Control<QComboBox>("cbFolder")->hasFocus());
        QTest::keyClick(W, Qt::Key_F, Qt::AltModifier);
        QVERIFY(Control<QComboBox>("cbFiles")->hasFocus());
        QTest::keyClick(W, Qt::Key_X, Qt::AltModifier);
        QVERIFY(Control<QComboBox>("cbPattern")->hasFocus());
        QTest::keyClick(W, Qt::Key_C, Qt::AltModifier);
        QVERIFY(Control<QRadioButton>("rbCountFiles")->hasFocus());
        QTest::keyClick(W, Qt::Key_R, Qt::AltModifier);
        // A button's accelerator makes an animated click, which toggles the box only after a short
        // delay. The check therefore polls; a plain QVERIFY would run too early.
        QTRY_VERIFY(Control<QCheckBox>("cbRegExp")->isChecked());
        QTest::keyClick(W, Qt::Key_I, Qt::AltModifier);
        // This box starts ticked, so the same kind of click clears it.
        QTRY_VERIFY(!Control<QCheckBox>("cbIgnoreCase")->isChecked());
        QTest::keyClick(W, Qt::Key_M, Qt::AltModifier);
        QTRY_VERIFY(Control<QCheckBox>("cbMultiLine")->isChecked());
    }

    void layoutAtDesignSizeAndWidened_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("design");
        QTest::addColumn<QRect>("widened");  // at 897 by 635: 200 wider, 100 taller
        // Rectangles are x, y, width, height. A control tied to both sides gains 200 in width, as
        // cbFolder does from 649 to 849, and one tied to the right edge gains it in x, as
        // btnSelectFolder does from 664 to 864.
        auto row = [](const char* name, QRect design, QRect widened) {
            QTest::newRow(name) << QString::fromLatin1(name) << design << widened;
        };
        row("Label1", {8, 8, 102, 14}, {8, 8, 102, 14});
        row("cbFolder", {8, 24, 649, 22}, {8, 24, 849, 22});
        row("btnSelectFolder", {664, 24, 25, 25}, {864, 24, 25, 25});
        row("Label2", {8, 48, 95, 14}, {8, 48, 95, 14});
        // Of the two filter boxes in this line the left one takes all the extra width, 353 to 553.
        // Label4 and cbNotFiles keep their size and move right by 200.
        row("cbFiles", {8, 64, 353, 22}, {8, 64, 553, 22});
        row("Label4", {368, 68, 56, 14}, {568, 68, 56, 14});
        row("cbNotFiles", {432, 64, 257, 22}, {632, 64, 257, 22});
        row("Label3", {8, 88, 116, 14}, {8, 88, 116, 14});
        row("cbPattern", {8, 104, 681, 22}, {8, 104, 881, 22});
        row("cbRegExp", {8, 128, 67, 17}, {8, 128, 67, 17});
        row("cbIgnoreCase", {80, 128, 97, 17}, {80, 128, 97, 17});
        row("cbMultiLine", {183, 128, 79, 17}, {183, 128, 79, 17});
        row("Label5", {264, 129, 43, 14}, {264, 129, 43, 14});
        row("rbCountFiles", {313, 128, 48, 17}, {313, 128, 48, 17});
        row("rbCountMatches", {367, 128, 74, 17}, {367, 128, 74, 17});
        row("rbCountSubMatches", {447, 128, 113, 17}, {447, 128, 113, 17});
        row("btnStart", {8, 151, 75, 25}, {8, 151, 75, 25});
        row("txtProgress", {88, 152, 569, 22}, {88, 152, 769, 22});
        row("btnSearchSection", {664, 151, 25, 25}, {864, 151, 25, 25});
        // The tree takes up the extra height: 321 + 100 = 421. The controls above it keep their y.
        row("tvMatches", {8, 184, 681, 321}, {8, 184, 881, 421});
        // This one stays at the bottom edge, 507 + 100 = 607, two pixels below the tree, which
        // ends at 184 + 321 = 505.
        row("btnUnsearched", {8, 507, 681, 20}, {8, 607, 881, 20});
    }
    void layoutAtDesignSizeAndWidened() {
        QFETCH(QString, name);
        QFETCH(QRect, design);
        QFETCH(QRect, widened);
        QWidget* c = W->findChild<QWidget*>(name);
        QVERIFY(c);
        QCOMPARE(c->geometry(), design);
        W->resize(897, 635);
        // No pass of the event loop lies between resize and this check, so the window has to place
        // its controls before resize returns.
        QCOMPARE(c->geometry(), widened);
        // Going back must give the first rectangle exactly; an offset that adds up from one resize
        // to the next would show here.
        W->resize(697, 535);
        QCOMPARE(c->geometry(), design);
    }

    // Tab as a user presses it, from the expression box round to it again;
    // the three radio buttons are one stop.
    void tabOrder() {
        // Gives the object name of the current stop, or an empty string when nothing has the
        // focus.
        auto focused = [] {
            QWidget* f = QApplication::focusWidget();
            // An editable combo box's own edit field stands for the box.
            if (f && qobject_cast<QComboBox*>(f->parentWidget())) f = f->parentWidget();
            return f ? f->objectName() : QString();
        };
        Control<QComboBox>("cbPattern")->setFocus(Qt::TabFocusReason);
        QStringList order{focused()};
        // The bound ends the walk when the focus never comes back to its start. The list then
        // holds more names than expected and the comparison fails, where an open loop would hang.
        for (int i = 0; i < 20; ++i) {
            // The key goes to whichever widget has the focus now, as a real key press would.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            if (focused() == order.front()) break;
            order << focused();
        }
        // rbCountFiles stands for its group because Tab enters a radio group at the checked
        // button, and that is the one checked in a fresh window.
        QCOMPARE(order, (QStringList{"cbPattern", "cbRegExp", "cbIgnoreCase", "cbMultiLine", "btnStart",
                                     "txtProgress", "tvMatches", "cbFolder", "btnSelectFolder", "cbFiles",
                                     "cbNotFiles", "btnSearchSection", "rbCountFiles"}));
    }

    void treeSettings() {
        auto* tv = Control<QTreeView>("tvMatches");
        QCOMPARE(tv->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(tv->indentation(), 19);
        // With uniform heights the view may measure one row and use that for the rest, so rows of
        // differing height would be drawn wrongly.
        QVERIFY(tv->uniformRowHeights());
        QVERIFY(tv->rootIsDecorated());
        // Without sorting, the rows appear in the model's own order.
        QVERIFY(!tv->isSortingEnabled());
        QVERIFY(tv->isHeaderHidden());
        QCOMPARE(tv->selectionMode(), QAbstractItemView::SingleSelection);
        QCOMPARE(tv->model()->rowCount(), 0);
    }

    void popupMenuItemsInOrder() {
        auto* menu = Control<QMenu>("PopupMenu1");
        QStringList items;
        // Each entry becomes "objectName:text", and a separator "objectName:-", so one comparison
        // covers names, texts, order and the places of the lines.
        for (QAction* a : menu->actions())
            items << (a->isSeparator() ? a->objectName() + QStringLiteral(":-") : a->objectName() + QLatin1Char(':') + a->text());
        QCOMPARE(items, (QStringList{"Expand1:Expand", "aOpenAtLine:Open at Line", "aCopy:Copy Location", "N1:-", "aRefresh:Refresh",
                                     "aTerminate:Abort", "aDelete:Remove", "N2:-", "aReplace:Replace...", "N3:-",
                                     "aTerminateAll:Abort all", "aDeleteAll:Remove all"}));
        QCOMPARE(menu->defaultAction()->objectName(), QStringLiteral("Expand1"));
        // The menu picture of aTerminate is a property of its own: the same action has -1 as its
        // imageIndex in the table of actions below.
        QCOMPARE(Control<QAction>("aTerminate")->property("menuImageIndex").toInt(), 24);
    }

    void actions_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QKeySequence>("shortcut");
        QTest::addColumn<int>("image");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("aCopy") << "aCopy" << "Copy Location" << QKeySequence(Qt::CTRL | Qt::Key_C) << 27 << false;
        QTest::newRow("aRefresh") << "aRefresh" << "Refresh" << QKeySequence(Qt::Key_F5) << 26 << true;
        // An empty key sequence here requires that the action has no shortcut at all.
        QTest::newRow("aTerminate") << "aTerminate" << "Abort" << QKeySequence() << -1 << true;
        QTest::newRow("aDelete") << "aDelete" << "Remove" << QKeySequence(Qt::Key_Delete) << 28 << false;
        QTest::newRow("aReplace") << "aReplace" << "Replace..." << QKeySequence() << -1 << true;
        QTest::newRow("aTerminateAll") << "aTerminateAll" << "Abort all" << QKeySequence() << -1 << true;
        QTest::newRow("aDeleteAll") << "aDeleteAll" << "Remove all" << QKeySequence(Qt::CTRL | Qt::Key_Delete) << -1
                                    << false;
    }
    void actions() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QKeySequence, shortcut);
        QFETCH(int, image);
        QFETCH(bool, enabled);
        auto* a = W->findChild<QAction*>(name);
        QVERIFY(a);
        QCOMPARE(a->text(), caption);
        QCOMPARE(a->shortcut(), shortcut);
        // A property that was not set would read as 0 through toInt, so the rows with -1 require
        // that the value was set explicitly.
        QCOMPARE(a->property("imageIndex").toInt(), image);
        // In a fresh window the focus is in the expression box, which is why the three actions
        // tied to the tree's focus are expected to be off.
        QCOMPARE(a->isEnabled(), enabled);
    }

    void imageListHasTwentyNineDistinctPictures() {
        QList<QImage> used;
        for (int i = 0; i < kNodeImageCount; ++i) {
            const QPixmap p = TNodeImageList::Picture(i);
            QCOMPARE(p.size(), QSize(16, 16));
            QVERIFY(!TNodeImageList::Icon(i).isNull());
        }
        // The index just past the end must give a null icon. Since the loop wants an icon for
        // every index below kNodeImageCount, that constant can be at most 29.
        QVERIFY(TNodeImageList::Icon(29).isNull());
        // Every picture that something shows differs from every other one.
        const int shown[] = {niDone, niRunning, niFile, niFailed, niError, niMatchLine, niContextGap,
                             niContextClosed, niAbort, niReplace, niRefresh, niCopy, niRemove};
        // The condition a < b takes each pair once and leaves out a picture against itself. The
        // pictures are compared as images because QPixmap has no equality operator.
        for (int a : shown)
            for (int b : shown)
                if (a < b)
                    QVERIFY2(TNodeImageList::Picture(a).toImage() != TNodeImageList::Picture(b).toImage(),
                             qPrintable(QStringLiteral("%1 and %2 look alike").arg(a).arg(b)));
    }

    // The spoken names are the captions without their ampersands. The progress field and the tree
    // show no caption, so their names have to be set for the screen reader separately.
    void screenReaderNamesEveryControlByItsCaption_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("cbFolder") << "cbFolder" << "Search directory";
        QTest::newRow("cbFiles") << "cbFiles" << "Filter filenames";
        QTest::newRow("cbNotFiles") << "cbNotFiles" << "AND NOT";
        QTest::newRow("cbPattern") << "cbPattern" << "Search expression";
        QTest::newRow("cbRegExp") << "cbRegExp" << "RegExp";
        QTest::newRow("cbIgnoreCase") << "cbIgnoreCase" << "Ignore case";
        QTest::newRow("cbMultiLine") << "cbMultiLine" << "Multi line";
        QTest::newRow("rbCountFiles") << "rbCountFiles" << "Files";
        QTest::newRow("rbCountMatches") << "rbCountMatches" << "Matches";
        QTest::newRow("rbCountSubMatches") << "rbCountSubMatches" << "Sub-matches";
        QTest::newRow("btnStart") << "btnStart" << "Start";
        QTest::newRow("btnSelectFolder") << "btnSelectFolder" << "...";
        QTest::newRow("btnSearchSection") << "btnSearchSection" << "...";
        QTest::newRow("txtProgress") << "txtProgress" << "Progress";
        QTest::newRow("tvMatches") << "tvMatches" << "Results";
    }
    void screenReaderNamesEveryControlByItsCaption() {
        QFETCH(QString, name);
        QFETCH(QString, spoken);
        QWidget* c = W->findChild<QWidget*>(name);
        QVERIFY(c);
        // The interface belongs to Qt's own cache and must not be deleted here.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c);
        QVERIFY(iface);
        // Checked before anything is typed, since text in a combo box can change the name it
        // reports.
        QCOMPARE(iface->text(QAccessible::Name), spoken);
        if (auto* combo = qobject_cast<QComboBox*>(c)) {
            // On Linux a combo box is named by its text once it has one; a
            // screen reader then reads the box's label through the
            // labelled-by relation.
            combo->setEditText(QStringLiteral("typed"));
            QCOMPARE(iface->text(QAccessible::Value), QStringLiteral("typed"));
            QStringList labels;
            // Each relation is a pair of the other interface and the kind of relation. Only the
            // names are gathered, and one of them has to be the label's.
            for (const auto& [other, relation] : iface->relations(QAccessible::Label)) labels << other->text(QAccessible::Name);
            QVERIFY2(labels.contains(spoken), qPrintable(labels.join(QLatin1Char(','))));
        }
    }

    void screenReaderNamesTreeRowsByTheirTexts() {
        TTrawlixerNode* root = nullptr;
        // The row is put straight into the node list, so no search runs and no folder is read.
        root = static_cast<TTrawlixerNode*>(
            W->Nodes().Add(nullptr, u"/src\u2022...\u2022x\u2022\u2022", &MakeNodeOf<TTrawlixerNode>));
        QVERIFY(root);
        QTest::qWait(0);  // the view lays its rows out
        QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(W->tvMatches);
        QVERIFY(tree);
        QStringList names;
        // The children of the accessible tree need not be this row alone, so their names are
        // collected and searched without relying on a position.
        for (int i = 0; i < tree->childCount(); ++i) names << tree->child(i)->text(QAccessible::Name);
        QVERIFY2(names.contains(QString::fromUtf8("/src\u2022...\u2022x\u2022\u2022")), qPrintable(names.join(QLatin1Char('|'))));
    }

    // Copy Location, Remove and Remove all are on only while the tree has
    // the focus; otherwise their keys reach the edit boxes.
    void threeActionsFollowTheTreesFocus() {
        auto* tv = Control<QTreeView>("tvMatches");
        auto* copy = Control<QAction>("aCopy");
        auto* del = Control<QAction>("aDelete");
        auto* delAll = Control<QAction>("aDeleteAll");
        tv->setFocus(Qt::TabFocusReason);
        QVERIFY(tv->hasFocus());
        // The actions are switched while the focus moves; no pass of the event loop comes between
        // setFocus and this check.
        QVERIFY(copy->isEnabled() && del->isEnabled() && delAll->isEnabled());
        QVERIFY(Control<QAction>("aRefresh")->isEnabled());
        Control<QComboBox>("cbPattern")->setFocus(Qt::TabFocusReason);
        // The shortcut of a disabled action does not fire, which is what leaves Ctrl+C and Del to
        // the box being edited.
        QVERIFY(!copy->isEnabled() && !del->isEnabled() && !delAll->isEnabled());
        QVERIFY(Control<QAction>("aRefresh")->isEnabled() && Control<QAction>("aTerminate")->isEnabled() &&
                Control<QAction>("aReplace")->isEnabled() && Control<QAction>("aTerminateAll")->isEnabled());
    }

    void ctrlCInTheExpressionBoxCopiesItsText() {
        auto* cb = Control<QComboBox>("cbPattern");
        cb->setFocus();
        cb->setEditText(QStringLiteral("needle"));
        cb->lineEdit()->selectAll();
        // Emptied first, so that text left on the clipboard from before cannot make the check
        // pass.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(cb->lineEdit(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("needle"));
        // Del deletes the selection in the box instead of removing a search.
        cb->lineEdit()->selectAll();
        // The whole text is selected again before this key, so one Del empties the box; without a
        // selection it would remove one character at most.
        QTest::keyClick(cb->lineEdit(), Qt::Key_Delete);
        QCOMPARE(cb->currentText(), QString());
    }
};

// Supplies main with a QApplication. The moc file has to be included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TrawlixMainTest)
#include "TrawlixMainTest.moc"
