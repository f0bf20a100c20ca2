// The window as a new user meets it on the first day: the counting mode's
// accelerator, a top-level folder on the command line, a search of "/" and of
// a folder that does not exist, the status line of entries that could not be
// searched, control characters and odd bytes in names, the minimum size, the
// menu key, the replace dialog's keys, and where a message box opens while
// the window is not on screen yet.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "UiDriver.h"
#include "WindowFixture.h"
#include "results/NodeImages.h"
#include "support/FileSeams.h"
#include "ui/TrawlixReplace.h"
#include "ui/UnsearchedList.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class FirstDayTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    std::unique_ptr<TempDir> Dir;
    TfTrawlixMain* W = nullptr;

    void Search(const QString& folder, const QString& pattern, QRadioButton* mode = nullptr) {
        W->cbFolder->setEditText(folder);
        W->cbPattern->setEditText(pattern);
        if (mode) mode->setChecked(true);
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QVERIFY(WaitForSearches(W));
    }
    void Select(const QModelIndex& index) {
        W->tvMatches->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    QModelIndex Row(const QList<int>& path) { return RowIndex(W, path); }
    QByteArray Copied(const QModelIndex& index, const QString& format) {
        Select(index);
        W->tvMatches->setFocus();
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(W->tvMatches, Qt::Key_C, Qt::ControlModifier);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data ? data->data(format) : QByteArray();
    }

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        Dir = std::make_unique<TempDir>();
    }
    void cleanup() {
        World.reset();
        Dir.reset();
        W = nullptr;
    }

    // Alt+C goes to the counting mode as chosen; it chooses nothing.
    void countAcceleratorKeepsTheChosenMode() {
        W = World->Open();
        for (QRadioButton* chosen : {W->rbCountMatches, W->rbCountSubMatches, W->rbCountFiles}) {
            chosen->setChecked(true);
            W->cbPattern->setFocus();
            QTest::keyClick(W, Qt::Key_C, Qt::AltModifier);
            QVERIFY(chosen->hasFocus());
            // The label's own handling would press its buddy ("Files") and
            // click it a moment later.
            QVERIFY(!W->rbCountFiles->isDown());
            QVERIFY(chosen->isChecked());
        }
    }

    void topLevelFolderOnTheCommandLineIsTheFolder() {
        W = World->Open({u"/tmp"});
        QVERIFY(World->Boxes.empty());
        QCOMPARE(W->cbFolder->currentText(), QStringLiteral("/tmp"));
        QVERIFY(W->cbPattern->hasFocus());
    }

    void searchOfTheFileSystemsRootShowsSlash() {
        W = World->Open();
        W->cbFolder->setEditText(QStringLiteral("/"));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QCOMPARE(Row({0}).data().toString(), QStringLiteral("/•...•needle••"));
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - / - needle"));
        auto* root = dynamic_cast<TTrawlixerNode*>(W->Nodes().GetFirstNode());
        QVERIFY(root);
        root->Abort();
        QVERIFY(Row({0}).data().toString().startsWith(QStringLiteral("/•0•needle")));
    }

    void folderThatDoesNotExistEndsAsAnError() {
        W = World->Open();
        Dir->Write("a.txt", "needle\n");
        const QString missing = Q(*Dir / "missing");
        Search(missing, QStringLiteral("needle"), W->rbCountMatches);
        QCOMPARE(Rows(W, missing), QStringLiteral("~•0·0•needle•• [3]\n"
                                                  "  Cannot search \"~\": No such file or directory [4]\n"));
    }

    // The status line's counters of the selected search, live while it runs:
    // one file's read is held, the others are counted meanwhile.
    void statusLineCountsFilesBytesAndTime() {
        W = World->Open();
        // The folder's own files come first, the sub-folder's after them;
        // they do not match, so no row changes while the read is held: only
        // the counters do.
        Dir->Write("a.txt", "nothing");
        Dir->Write("b.txt", std::string(100, 'x'));
        Dir->Write("sub/stuck.txt", "needle");
        TStuckFile seam(*Dir / "sub/stuck.txt");
        TSeamScope scope(&seam);
        W->cbFolder->setEditText(Q(Dir->Path()));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        // Waited for with events handled: the job reaches the sub-folder only
        // after the window took its first notifications.
        QVERIFY(WaitUntil([&] { return seam.Entered(); }));
        auto* root = dynamic_cast<TTrawlixerNode*>(W->Nodes().GetFirstNode());
        QVERIFY(root);
        const QRegularExpression shape(QStringLiteral("^(\\d+) file\\(s\\) searched, (\\d+) bytes read, \\d+\\.\\d s$"));
        QVERIFY(WaitUntil([&] { return W->lblSearchStats->text().startsWith(QStringLiteral("2 file(s) searched, 107 bytes read, ")); }));
        QVERIFY(root->IsFinding());
        QVERIFY2(shape.match(W->lblSearchStats->text()).hasMatch(), qPrintable(W->lblSearchStats->text()));
        seam.Release();
        QVERIFY(WaitForSearches(W));
        QVERIFY(WaitUntil([&] { return W->lblSearchStats->text().startsWith(QStringLiteral("3 file(s) searched, 113 bytes read, ")); }));
        const QString ended = W->lblSearchStats->text();
        QVERIFY2(shape.match(ended).hasMatch(), qPrintable(ended));

        // Another search shows its own; a node below the first names it again.
        TempDir other;
        other.Write("c.txt", "no");
        Search(Q(other.Path()), QStringLiteral("needle"));
        W->tvMatches->setCurrentIndex(Row({1}));
        QVERIFY2(W->lblSearchStats->text().startsWith(QStringLiteral("1 file(s) searched, 2 bytes read, ")),
                 qPrintable(W->lblSearchStats->text()));
        Select(Row({0, 0}));
        QCOMPARE(W->lblSearchStats->text(), ended);
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(W->lblSearchStats->text(), QString());
    }

    void statsText() {
        auto text = [](int64_t files, int64_t bytes, int64_t ms) {
            TSearchStats s;
            s.Known = true;
            s.Files = files;
            s.Bytes = bytes;
            s.Elapsed = std::chrono::milliseconds(ms);
            return SearchStatsText(s);
        };
        QCOMPARE(text(0, 0, 0), QStringLiteral("0 file(s) searched, 0 bytes read, 0.0 s"));
        QCOMPARE(text(5, 1023, 59'949), QStringLiteral("5 file(s) searched, 1023 bytes read, 59.9 s"));
        QCOMPARE(text(5, 1536, 60'000), QStringLiteral("5 file(s) searched, 1.5 KiB read, 1:00"));
        QCOMPARE(text(5, int64_t(3) << 20, 3'599'999), QStringLiteral("5 file(s) searched, 3.0 MiB read, 59:59"));
        QCOMPARE(text(5, int64_t(5) << 30, 3'723'000), QStringLiteral("5 file(s) searched, 5.0 GiB read, 1:02:03"));
        QCOMPARE(SearchStatsText(TSearchStats{}), QString());
    }

    void statusLineListsWhatCouldNotBeSearched() {
        W = World->Open();
        Dir->Write("sub/a.txt", "needle\n");
        QCOMPARE(mkfifo((*Dir / "sub/pipe").c_str(), 0600), 0);  // passed over quietly
        Dir->Symlink("nowhere", "broken");
        Dir->Symlink("../nowhere", "sub/broken");
        const QString d = Q(Dir->Path());
        Search(d, QStringLiteral("needle"));
        QVERIFY(W->btnUnsearched->isVisible());
        QCOMPARE(W->btnUnsearched->text(), QStringLiteral("2 entries could not be searched"));

        // Another search without such entries: nothing; back: the line again.
        TempDir clean;
        clean.Write("b.txt", "needle\n");
        Search(Q(clean.Path()), QStringLiteral("needle"));
        QVERIFY(!W->btnUnsearched->isVisible());
        Select(Row({0, 0}));  // a node below the first search names it too
        QVERIFY(W->btnUnsearched->isVisible());

        bool shown = false;
        QString listed;
        auto watch = OnModal<TfUnsearched>(
            [&](TfUnsearched* list) {
                listed = list->txtEntries->toPlainText();
                QGuiApplication::clipboard()->clear();
                list->btnCopy->click();
                list->btnClose->click();
            },
            &shown);
        QTest::mouseClick(W->btnUnsearched, Qt::LeftButton);
        QVERIFY(shown);
        QStringList lines = listed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines.sort();
        QCOMPARE(lines, QStringList({d + QStringLiteral("/broken: No such file or directory"),
                                     d + QStringLiteral("/sub/broken: No such file or directory")}));
        QCOMPARE(QGuiApplication::clipboard()->text(), listed);
    }

    // Shown visibly, kept as they are.
    void controlCharactersShowVisibly() {
        W = World->Open();
        Dir->Write("new\nline.txt", "needle\n");
        const QString d = Q(Dir->Path());
        W->cbRegExp->setChecked(true);
        Search(d, QStringLiteral("need\tle|needle"), W->rbCountMatches);
        const QModelIndex file = Row({0, 0});
        QCOMPARE(file.data().toString(), QStringLiteral("new\u240Aline.txt•1"));
        QCOMPARE(W->Model()->NodeOf(file)->Text(), u"new\nline.txt•1");
        Select(Row({0}));
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - ") + d + QStringLiteral(" - need\u2409le|needle"));
        Select(file);
        QCOMPARE(W->txtProgress->text(), d + QStringLiteral("/new\u240Aline.txt"));
        // A selection of the progress box is the text itself.
        W->cbRegExp->setChecked(false);
        W->txtProgress->setSelection(d.size() + 1, 8);
        QTest::mouseClick(W->btnSearchSection, Qt::LeftButton);
        QVERIFY(WaitForSearches(W));
        QCOMPARE(W->cbPattern->currentText(), QStringLiteral("new\nline"));
    }

    void copyLocationPutsTheBytesOfTheNames() {
        W = World->Open();
        const std::string odd = "caf\xff.txt";
        Dir->Write(odd, "needle\n");
        Search(Q(Dir->Path()), QStringLiteral("needle"));
        const QByteArray path = QByteArray::fromStdString(*Dir / odd);
        QByteArray uri = "file://" + QByteArray::fromStdString(Dir->Path()).toPercentEncoding("/") + "/caf%FF.txt";
        QCOMPARE(Copied(Row({0, 0}), QStringLiteral("text/plain")), path);
        QCOMPARE(Copied(Row({0, 0}), QStringLiteral("text/plain;charset=utf-8")), path);
        QCOMPARE(Copied(Row({0, 0}), QStringLiteral("text/uri-list")), uri + "\r\n");
        QCOMPARE(Copied(Row({0}), QStringLiteral("text/plain")), path + "\r\n");
        QCOMPARE(Copied(Row({0}), QStringLiteral("text/uri-list")), uri + "\r\n");
    }

    void minimumSizeKeepsEveryControlWhole() {
        W = World->Open();
        W->resize(420, 200);
        QCOMPARE(W->size(), W->minimumSize());
        for (QWidget* c : W->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!c->property("trawlixDesign").isValid()) continue;
            QVERIFY2(W->rect().contains(c->geometry()), qPrintable(c->objectName()));
            QVERIFY2(c->width() >= c->minimumSizeHint().width() || !c->minimumSizeHint().isValid() ||
                         c->property("trawlixDesign").toRect().width() <= c->width(),
                     qPrintable(c->objectName()));
        }
        // The anchored ones keep room: the file filter box still ends before
        // the exclusion box begins, the tree shows a few rows.
        QVERIFY(W->cbFiles->geometry().right() < W->cbNotFiles->geometry().left());
        QVERIFY(W->cbFiles->width() > 100);
        QVERIFY(W->tvMatches->height() >= 60);
        const QSize available = W->screen()->availableGeometry().size();
        QVERIFY(W->minimumSize().width() <= available.width());
    }

    void firstSizeFitsTheAvailableArea_data() {
        QTest::addColumn<QSize>("available");
        QTest::addColumn<QSize>("first");
        QTest::newRow("large screen: design size") << QSize(1920, 1040) << QSize(697, 535);
        QTest::newRow("1400x1000 at scale 2") << QSize(700, 470) << QSize(684, 422);
        QTest::newRow("too small: the minimum") << QSize(400, 300) << QSize(568, 278);
    }
    void firstSizeFitsTheAvailableArea() {
        QFETCH(QSize, available);
        QFETCH(QSize, first);
        W = World->Open();
        QCOMPARE(W->minimumSize(), QSize(568, 278));
        QCOMPARE(TfTrawlixMain::FirstSize(available, W->minimumSize()), first);
    }

    // The menu key: the menu at the node's label, Enter runs "Expand".
    void menuKeyOpensAtTheLabelWithTheFirstItemActive() {
        W = World->Open();
        Dir->Write("a.txt", "needle\n");
        Search(Q(Dir->Path()), QStringLiteral("needle"));
        const QModelIndex file = Row({0, 0});
        W->tvMatches->expand(Row({0}));
        Select(file);
        W->tvMatches->setFocus();
        const QRect row = W->tvMatches->visualRect(file);
        QAction* active = nullptr;
        QPoint opened;
        auto watch = OnPopup([&](QMenu* menu) {
            active = menu->activeAction();
            opened = menu->pos();
            QTest::keyClick(menu, Qt::Key_Return);
        });
        // As Qt sends it for the menu key: at the middle of the row.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, row.center(),
                              W->tvMatches->viewport()->mapToGlobal(row.center()));
        QApplication::sendEvent(W->tvMatches, &key);
        QCOMPARE(active, W->Expand1);
        const QPoint rowLeft = W->tvMatches->viewport()->mapToGlobal(row.topLeft());
        const int textWidth = W->tvMatches->fontMetrics().horizontalAdvance(file.data().toString());
        QVERIFY2(opened.x() > rowLeft.x() && opened.x() < rowLeft.x() + 16 + textWidth + 16,
                 qPrintable(QStringLiteral("%1 from %2").arg(opened.x()).arg(rowLeft.x())));
        QVERIFY(std::abs(opened.y() - W->tvMatches->viewport()->mapToGlobal(row.center()).y()) <= 1);
        // Enter ran Expand: the file's matching lines.
        QTRY_COMPARE(W->tvMatches->model()->rowCount(file), 1);
    }

    void replaceDialogCtrlEnterIsOkAndCtrlTabLeavesTheMemo() {
        TfTrawlixReplace dialog;
        std::u16string with;
        auto ok = OnModal<TfTrawlixReplace>([](TfTrawlixReplace* d) {
            QTest::keyClicks(d->txtReplaceWith, QStringLiteral("ab"));
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Tab);
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Return, Qt::ControlModifier);
        });
        QVERIFY(dialog.Ask(u"x", with));
        QCOMPARE(QString::fromStdU16String(with), QStringLiteral("ab\t"));

        QWidget* after = nullptr;
        QWidget* back = nullptr;
        auto tab = OnModal<TfTrawlixReplace>([&](TfTrawlixReplace* d) {
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Tab, Qt::ControlModifier);
            after = QApplication::focusWidget();
            d->txtReplaceWith->setFocus();
            QTest::keyClick(d->txtReplaceWith, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
            back = QApplication::focusWidget();
            d->btnCancel->click();
        });
        QVERIFY(!dialog.Ask(u"x", with));
        QCOMPARE(after, static_cast<QWidget*>(dialog.btnOk));
        QCOMPARE(back, static_cast<QWidget*>(dialog.tvPreview));  // backwards round to the last, the changed lines
        QCOMPARE(dialog.ReplaceWith(), QStringLiteral("ab\t"));  // no tab typed
    }

    // The command line's error comes while the window opens, before the
    // desktop has placed it: the box is centred on the screen.
    void commandLineErrorBoxIsCentredOnTheScreen() {
        QRect placed;
        bool parentOnScreen = true;
        MessageBoxes().Error = [&](QWidget* parent, const QString& title, const QString& text) {
            QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
            parentOnScreen = parent && parent->windowHandle() && parent->windowHandle()->isExposed();
            PlaceMessageBox(box, parent);
            placed = box.frameGeometry();
            World->Boxes.push_back({QStringLiteral("error"), title, text});
        };
        W = World->Open({u"/x"});
        QCOMPARE(World->Boxes.size(), size_t(1));
        QVERIFY(!parentOnScreen);
        const QRect area = W->screen()->availableGeometry();
        QVERIFY2(std::abs(placed.center().x() - area.center().x()) <= 1 &&
                     std::abs(placed.center().y() - area.center().y()) <= 1,
                 qPrintable(QStringLiteral("%1,%2").arg(placed.center().x()).arg(placed.center().y())));
        // Over a window on screen, Qt's own placement stays.
        QMessageBox over(QMessageBox::Critical, QStringLiteral("t"), QStringLiteral("m"), QMessageBox::Ok, W);
        QVERIFY(QTest::qWaitForWindowExposed(W));
        PlaceMessageBox(over, W);
        QVERIFY(!over.testAttribute(Qt::WA_Moved));
    }
};

QTEST_MAIN(FirstDayTest)
#include "FirstDayTest.moc"
