// Searches started from the form and from the command line, run to their end
// on the real window, and the commands on the result tree: the progress box
// and the caption following the selection, Copy Location, Refresh, Abort,
// Remove, Abort all, Remove all, Expand, double-click and Enter, the silent
// aborts, and the error display.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

const QString kBullet = QString::fromUtf8("\u2022");
const QString kDot = QString::fromUtf8("\u00b7");

// The worked example's letters: two files in 2023, one in the folder itself,
// one file without a match, and an empty folder that is pruned.
void WriteLetters(const TempDir& dir) {
    dir.Write("Letters/2023/march.txt", "invoice 1\ninvoice 2\nno\ninvoice 3 invoice 4\n");
    dir.Write("Letters/2023/may.txt", "one invoice\n");
    dir.Write("Letters/summary.txt", "invoice\r\n\tinvoice\r\n");
    dir.Write("Letters/other.txt", "nothing here\n");
    dir.MakeDir("Letters/empty");
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

class SearchCommandsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowWorld> World;
    std::unique_ptr<TempDir> Dir;
    TfTrawlixMain* W = nullptr;
    QString Letters;

    // Fills the form and clicks Start; waits for the search to end.
    void Search(const QString& pattern, QRadioButton* mode = nullptr, const QString& folder = {}) {
        W->cbFolder->setEditText(folder.isEmpty() ? Letters : folder);
        W->cbPattern->setEditText(pattern);
        if (mode) mode->setChecked(true);
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QVERIFY(WaitForSearches(W));
    }

    QModelIndex Row(const QList<int>& path) { return RowIndex(W, path); }
    void Select(const QModelIndex& index) {
        W->tvMatches->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    int TopRows() { return W->tvMatches->model()->rowCount(); }

private slots:
    void init() {
        World = std::make_unique<TWindowWorld>();
        Dir = std::make_unique<TempDir>();
        WriteLetters(*Dir);
        Letters = Q(*Dir / "Letters");
        W = World->Open();
    }
    void cleanup() {
        World.reset();
        Dir.reset();
        W = nullptr;
    }

    void searchFromTheFormFillsTheTree() {
        Search(QStringLiteral("invoice"), W->rbCountMatches);
        QCOMPARE(Rows(W, Letters),
                 QStringLiteral("~•3·7•invoice••\n"
                                "  /2023•2·5 [0]\n"
                                "    march.txt•4 [2]\n"
                                "    may.txt•1 [2]\n"
                                "  summary.txt•2 [2]\n")
                     .replace(QStringLiteral("~•3·7•invoice••\n"), QStringLiteral("~•3·7•invoice•• [0]\n")));
        // The new root is selected: its final text in the progress box, the
        // search in the caption and the application title.
        QCOMPARE(W->tvMatches->currentIndex(), Row({0}));
        QCOMPARE(W->txtProgress->text(), Letters + QStringLiteral("•3·7•invoice••"));
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - ") + Letters + QStringLiteral(" - invoice"));
        QCOMPARE(ApplicationTitle(), W->windowTitle());
        // The inputs went into the histories.
        QCOMPARE(W->cbFolder->itemText(0), Letters);
        QCOMPARE(W->cbPattern->itemText(0), QStringLiteral("invoice"));
        QCOMPARE(W->cbFiles->count(), 0);  // empty texts add nothing
    }

    void plainTextIsEscapedAndRegExpIsNot() {
        Dir->Write("Letters/plus.txt", "a+b\naab\n");
        Search(QStringLiteral("a+b"), W->rbCountMatches);
        QCOMPARE(W->tvMatches->model()->index(0, 0).data().toString(),
                 Letters + QStringLiteral("•1·1•a\\+b••"));
        W->cbRegExp->setChecked(true);
        Search(QStringLiteral("a+b"));
        QCOMPARE(W->tvMatches->model()->index(1, 0).data().toString(), Letters + QStringLiteral("•1·1•a+b••"));
        QCOMPARE(W->cbPattern->currentText(), QStringLiteral("a+b"));  // the box keeps the text as typed
    }

    void plainTextWithAnEmptyAlternativeIsRefusedBeforeStarting() {
        for (const QString& text : {QStringLiteral("a||b"), QStringLiteral("|a"), QStringLiteral("a|")}) {
            World->Boxes.clear();
            W->cbFolder->setEditText(Letters);
            W->cbPattern->setEditText(text);
            QTest::mouseClick(W->btnStart, Qt::LeftButton);
            QCOMPARE(TopRows(), 0);
            QCOMPARE(int(World->Boxes.size()), 1);
            QCOMPARE(World->Boxes[0].Kind, QStringLiteral("error"));
            QCOMPARE(World->Boxes[0].Title, QStringLiteral("Trawlix"));
            QVERIFY2(World->Boxes[0].Text.contains(QLatin1Char('"') + text + QLatin1Char('"')),
                     qPrintable(World->Boxes[0].Text));
            QVERIFY(World->Boxes[0].Text.endsWith(QLatin1Char('.')));
            QCOMPARE(W->cbPattern->count(), 0);
        }
        // As a regular expression it is the user's own.
        W->cbRegExp->setChecked(true);
        World->Boxes.clear();
        Search(QStringLiteral("march|"));
        QCOMPARE(TopRows(), 1);
        QVERIFY(World->Boxes.empty());
    }

    void enterInTheExpressionBoxStartsASearch() {
        W->cbFolder->setEditText(Letters);
        W->cbPattern->setFocus();
        W->cbPattern->setEditText(QStringLiteral("invoice"));
        QTest::keyClick(W->cbPattern->lineEdit(), Qt::Key_Return);
        QCOMPARE(TopRows(), 1);
        QVERIFY(WaitForSearches(W));
        // The expression is selected for the next one.
        QCOMPARE(W->cbPattern->lineEdit()->selectedText(), QStringLiteral("invoice"));
    }

    void progressBoxSelectionBecomesTheNextExpression() {
        Search(QStringLiteral("invoice"));
        W->txtProgress->setText(QStringLiteral("see a.b here"));
        W->txtProgress->setFocus();
        W->txtProgress->setSelection(4, 3);
        // Enter in the progress box: the selection, searched literally.
        QTest::keyClick(W->txtProgress, Qt::Key_Return);
        QCOMPARE(W->cbPattern->currentText(), QStringLiteral("a.b"));
        QCOMPARE(TopRows(), 2);
        QVERIFY(WaitForSearches(W));
        QVERIFY(W->tvMatches->model()->index(1, 0).data().toString().contains(QStringLiteral("•a\\.b•")));

        // With RegExp set the selection is escaped into the box; a click on
        // the "..." beside the progress box uses it, a click on Start does not.
        W->cbRegExp->setChecked(true);
        W->txtProgress->setText(QStringLiteral("x (1) y"));
        W->txtProgress->setFocus();
        W->txtProgress->setSelection(2, 3);
        QTest::mouseClick(W->btnSearchSection, Qt::LeftButton);
        QCOMPARE(W->cbPattern->currentText(), QStringLiteral("\\(1\\)"));
        QVERIFY(WaitForSearches(W));
        W->txtProgress->setText(QStringLiteral("other"));
        W->txtProgress->setSelection(0, 5);
        W->cbPattern->setEditText(QStringLiteral("kept"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QCOMPARE(W->cbPattern->currentText(), QStringLiteral("kept"));
        QVERIFY(WaitForSearches(W));
    }

    void historiesIgnoreCaseAndStaySorted() {
        W->cbFolder->addItems({QStringLiteral("a"), QStringLiteral("c")});
        W->cbFolder->setEditText(QStringLiteral("B"));
        W->cbPattern->setEditText(QStringLiteral("x"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QVERIFY(WaitForSearches(W));
        W->cbFolder->setEditText(QStringLiteral("C"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        QVERIFY(WaitForSearches(W));
        QStringList entries;
        for (int i = 0; i < W->cbFolder->count(); ++i) entries << W->cbFolder->itemText(i);
        QCOMPARE(entries, (QStringList{"a", "B", "c"}));
        QCOMPARE(W->cbFolder->currentText(), QStringLiteral("C"));  // the box keeps the typed text
    }

    void commandLineFillsTheFormAndStartsOnce() {
        World->Window.reset();
        W = World->Open({u"/-c+ra", Letters.toStdU16String(), u"INVOICE|Invoice"});
        QCOMPARE(TopRows(), 1);
        QVERIFY(WaitForSearches(W));
        QVERIFY(!W->cbIgnoreCase->isChecked());
        QVERIFY(W->cbRegExp->isChecked());
        QVERIFY(W->rbCountMatches->isChecked());
        QCOMPARE(W->cbPattern->currentText(), QStringLiteral("INVOICE|Invoice"));
        QCOMPARE(Rows(W, Letters), QStringLiteral("~•0·0•INVOICE|Invoice•• [0]\n"));
        // Qt shows the window again after a minimise: no second search.
        W->showMinimized();
        W->showNormal();
        QTest::qWait(10);
        QCOMPARE(TopRows(), 1);
    }

    void commandLineCases_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("roots");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("error");
        QTest::newRow("folder alone") << QStringList{"/x/y"} << 0 << "/x/y" << "" << "";
        QTest::newRow("switch alone") << QStringList{"/r"} << 0 << "" << "" << "";
        QTest::newRow("five fill nothing") << QStringList{"a", "b", "c", "d", "e"} << 0 << "" << "" << "";
        QTest::newRow("bad switch") << QStringList{"/CMx", "d", "p"} << 0 << "" << ""
                                    << "Unknown command line option at position 4:\"/CMx\"";
        QTest::newRow("path is a folder") << QStringList{"/no/such/folder", "p"} << 1 << "/no/such/folder" << "p"
                                          << "";
    }
    void commandLineCases() {
        QFETCH(QStringList, args);
        QFETCH(int, roots);
        QFETCH(QString, folder);
        QFETCH(QString, pattern);
        QFETCH(QString, error);
        World->Window.reset();
        std::vector<std::u16string> line;
        for (const QString& a : args) line.push_back(a.toStdU16String());
        W = World->Open(line);
        QCOMPARE(TopRows(), roots);
        QCOMPARE(W->cbFolder->currentText(), folder);
        QCOMPARE(W->cbPattern->currentText(), pattern);
        if (error.isEmpty()) {
            QVERIFY(World->Boxes.empty());
        } else {
            QCOMPARE(int(World->Boxes.size()), 1);
            QCOMPARE(World->Boxes[0].Text, error);  // ends with a quotation mark: no full stop
            QVERIFY(W->cbIgnoreCase->isChecked() && W->cbMultiLine->isChecked());  // C and M took effect
        }
        if (args.size() == 1 && args[0] == QLatin1String("/x/y")) QVERIFY(W->cbPattern->hasFocus());
        QVERIFY(WaitForSearches(W));
    }

    void selectionRoutesProgressAndCaption() {
        Search(QStringLiteral("invoice"), W->rbCountMatches);
        W->tvMatches->expandAll();
        Select(Row({0, 0}));  // the folder
        QCOMPARE(W->txtProgress->text(), Letters + QStringLiteral("/2023"));
        Select(Row({0, 0, 1}));  // a file
        QCOMPARE(W->txtProgress->text(), Letters + QStringLiteral("/2023/may.txt"));
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - ") + Letters + QStringLiteral(" - invoice"));

        // A second search with an error node: its message, its caption.
        W->cbRegExp->setChecked(true);
        Search(QStringLiteral("x("), nullptr, Q(*Dir / "missing"));
        QCOMPARE(TopRows(), 2);
        const QModelIndex error = Row({1, 0});
        QCOMPARE(error.data(TResultModel::ImageIndexRole).toInt(), 4);
        Select(error);
        QCOMPARE(W->txtProgress->text(), error.data().toString());
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - ") + Q(*Dir / "missing") + QStringLiteral(" - x("));
        // No selection: the progress box empties, the caption stays.
        W->tvMatches->selectionModel()->clearCurrentIndex();
        QCOMPARE(W->txtProgress->text(), QString());
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - ") + Q(*Dir / "missing") + QStringLiteral(" - x("));
    }

    // A running search's root shows its progress live; one of its folders
    // shows its path only, and the live updates stop.
    void liveProgressFollowsTheSelectedRootOnly() {
        for (int i = 0; i < 400; ++i) Dir->Write("Many/d" + std::to_string(i) + "/f.txt", "needle\n");
        W->cbFolder->setEditText(Q(*Dir / "Many"));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        QStringList shown;
        auto spy = connect(W->txtProgress, &QLineEdit::textChanged, [&](const QString& t) { shown << t; });
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        // The folder of the first file found: selected while the search may
        // still run, it shows its path and stops the live updates.
        auto* root = static_cast<TTrawlixerNode*>(W->Nodes().GetFirstNode());
        QVERIFY(WaitUntil([&] { return root->TotalFilesFound() > 0; }));
        disconnect(spy);
        // On a busy machine the whole search may have been handled before
        // the wait looked: its last text is then the final one.
        if (!root->IsFinding() && !shown.isEmpty() && shown.last() == Row({0}).data().toString()) shown.removeLast();
        // Every folder the job went to was shown as it went there.
        QVERIFY2(shown.size() >= 2, qPrintable(shown.join(QLatin1Char('|'))));
        for (const QString& text : shown) QVERIFY2(text.startsWith(QStringLiteral("...")), qPrintable(text));
        TTrawlixFolderNode* folder = nullptr;
        for (TTreeNode* n = root; n && !folder; n = n->GetNext())
            if (n->HasChildren()) folder = dynamic_cast<TTrawlixFolderNode*>(n);
        QVERIFY(folder);
        Select(W->Model()->IndexOf(folder));
        const QString path = W->txtProgress->text();
        QCOMPARE(path, QString::fromStdU16String(folder->FolderPath()));
        QVERIFY(WaitForSearches(W));
        QCOMPARE(W->txtProgress->text(), path);
        // Back on the root: its final text.
        Select(Row({0}));
        QCOMPARE(W->txtProgress->text(), Row({0}).data().toString());
    }

    void copyLocationByNodeKind() {
        Search(QStringLiteral("invoice"), W->rbCountMatches);
        W->tvMatches->expandAll();
        W->tvMatches->setFocus();
        struct Case {
            QList<int> row;
            QString copied;
        };
        const QString all = Letters + QStringLiteral("/2023/march.txt\r\n") + Letters +
                            QStringLiteral("/2023/may.txt\r\n") + Letters + QStringLiteral("/summary.txt\r\n");
        for (const Case& c : {Case{{0}, all}, Case{{0, 0}, Letters + QStringLiteral("/2023")},
                              Case{{0, 1}, Letters + QStringLiteral("/summary.txt")}}) {
            Select(Row(c.row));
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(W->tvMatches, Qt::Key_C, Qt::ControlModifier);
            QCOMPARE(QGuiApplication::clipboard()->text(), c.copied);
        }
        // A line node copies its text; an error node its message.
        Select(Row({0, 1}));
        QTest::keyClick(W->tvMatches, Qt::Key_Return);
        const QModelIndex line = Row({0, 1, 1});
        QCOMPARE(line.data().toString(), QStringLiteral("000002•    invoice"));
        Select(line);
        QTest::keyClick(W->tvMatches, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("000002•    invoice"));
        // A search that found nothing copies the empty text.
        Search(QStringLiteral("zzz"));
        Select(Row({1}));
        W->tvMatches->setFocus();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(W->tvMatches, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    void expandDoubleClickAndEnter() {
        Search(QStringLiteral("invoice"), W->rbCountMatches);
        W->tvMatches->expand(Row({0}));
        // Expand on a folder with children opens it one level.
        Select(Row({0, 0}));
        W->Expand1->trigger();
        QVERIFY(W->tvMatches->isExpanded(Row({0, 0})));
        QVERIFY(!W->tvMatches->isExpanded(Row({0, 0, 0})));
        // Expand on a file lists its matching lines, shown open.
        Select(Row({0, 0, 0}));
        W->Expand1->trigger();
        QCOMPARE(W->tvMatches->model()->rowCount(Row({0, 0, 0})), 3);
        QVERIFY(W->tvMatches->isExpanded(Row({0, 0, 0})));
        QCOMPARE(Row({0, 0, 0, 2}).data().toString(), QStringLiteral("000004•invoice 3 invoice 4"));
        QCOMPARE(Row({0, 0, 0, 2}).data(TResultModel::ImageIndexRole).toInt(), 5);
        // A double-click on a file lists its lines and leaves them open.
        W->tvMatches->setFocus();
        const QRect summary = W->tvMatches->visualRect(Row({0, 1}));
        QTest::mouseClick(W->tvMatches->viewport(), Qt::LeftButton, {}, summary.center());
        QTest::mouseDClick(W->tvMatches->viewport(), Qt::LeftButton, {}, summary.center());
        QCOMPARE(W->tvMatches->model()->rowCount(Row({0, 1})), 2);
        QVERIFY(W->tvMatches->isExpanded(Row({0, 1})));
        // Once more: a node with children toggles.
        QTest::mouseDClick(W->tvMatches->viewport(), Qt::LeftButton, {}, summary.center());
        QVERIFY(!W->tvMatches->isExpanded(Row({0, 1})));
        // Enter on a line shows its context (march.txt's line 3 comes in
        // before line 4); it starts no search.
        Select(Row({0, 0, 0, 2}));
        QTest::keyClick(W->tvMatches, Qt::Key_Return);
        QCOMPARE(TopRows(), 1);
        QCOMPARE(W->tvMatches->model()->rowCount(Row({0, 0, 0})), 4);
        QCOMPARE(Row({0, 0, 0, 2}).data().toString(), QStringLiteral("000003•no"));
    }

    void refreshAbortRemoveAndTheSilentAborts() {
        // Nothing selected: F5, Abort and Remove end silently.
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, Qt::Key_F5);
        W->aTerminate->trigger();
        QTest::keyClick(W->tvMatches, Qt::Key_Delete);
        W->aReplace->trigger();
        QVERIFY(World->Boxes.empty());

        Search(QStringLiteral("invoice"), W->rbCountMatches);
        Search(QStringLiteral("one"));
        QCOMPARE(TopRows(), 2);
        W->tvMatches->expandAll();
        // Refresh from a file node: the whole search runs again, and the
        // remembered node is its root from then on.
        Select(Row({0, 1}));
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, Qt::Key_F5);
        QCOMPARE(Row({0}).data(TResultModel::ImageIndexRole).toInt(), 1);
        QVERIFY(WaitForSearches(W));
        QCOMPARE(Row({0}).data().toString(), Letters + QStringLiteral("•3·7•invoice••"));
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(W->tvMatches, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(QGuiApplication::clipboard()->text().count(QStringLiteral("\r\n")) == 3);

        // Abort on an ended search adds nothing new to the tree text image.
        W->aTerminate->trigger();
        QVERIFY(World->Boxes.empty());

        // Remove on a file node removes its whole search; the other is
        // selected then, and names the caption.
        W->tvMatches->expandAll();
        Select(Row({1, 0}));
        QTest::keyClick(W->tvMatches, Qt::Key_Delete);
        QCOMPARE(TopRows(), 1);
        QCOMPARE(W->tvMatches->currentIndex(), Row({0}));
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix - ") + Letters + QStringLiteral(" - invoice"));
        // Removing the last one: "Trawlix", an empty progress box, the focus
        // in the expression box.
        QTest::keyClick(W->tvMatches, Qt::Key_Delete);
        QCOMPARE(TopRows(), 0);
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Trawlix"));
        QCOMPARE(W->txtProgress->text(), QString());
        QVERIFY(W->cbPattern->hasFocus());
        QVERIFY(World->Boxes.empty());
    }

    void abortAllAndRemoveAll() {
        // A slow search: many folders, each listed by the job in turn.
        for (int i = 0; i < 300; ++i) Dir->Write("Many/d" + std::to_string(i) + "/f.txt", "needle\n");
        W->cbFolder->setEditText(Q(*Dir / "Many"));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        Search(QStringLiteral("invoice"));
        W->aTerminateAll->trigger();
        // Every root ends; an aborted one shows the error picture and message.
        QVERIFY(WaitForSearches(W));
        for (int r = 0; r < TopRows(); ++r) QVERIFY(Row({r}).data(TResultModel::ImageIndexRole).toInt() != 1);

        W->tvMatches->setFocus();
        Select(Row({1}));
        QTest::keyClick(W->tvMatches, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(TopRows(), 0);
        QCOMPARE(W->windowTitle(), QStringLiteral("Trawlix"));
        QCOMPARE(W->txtProgress->text(), QString());
        QVERIFY(W->cbPattern->hasFocus());
        // Then F5 does nothing and shows nothing.
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, Qt::Key_F5);
        QCOMPARE(TopRows(), 0);
        QVERIFY(World->Boxes.empty());
    }

    void abortOfARunningSearchFromAFileNode() {
        for (int i = 0; i < 400; ++i) Dir->Write("Many/d" + std::to_string(i) + "/f.txt", "needle\n");
        W->cbFolder->setEditText(Q(*Dir / "Many"));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        // Wait for the first file, select it, abort from it.
        TTrawlixerNode* root = static_cast<TTrawlixerNode*>(W->Nodes().GetFirstNode());
        QVERIFY(WaitUntil([&] { return root->TotalFilesFound() > 0; }));
        TTrawlixMatchNode* file = nullptr;
        for (TTreeNode* n = root; n && !file; n = n->GetNext()) file = dynamic_cast<TTrawlixMatchNode*>(n);
        QVERIFY(file);
        Select(W->Model()->IndexOf(file));
        W->aTerminate->trigger();
        QVERIFY(!root->IsFinding());
        QCOMPARE(Row({0}).data(TResultModel::ImageIndexRole).toInt(), 3);
        const int last = W->tvMatches->model()->rowCount(Row({0})) - 1;
        QCOMPARE(Row({0, last}).data().toString(), QStringLiteral("Aborted by user"));
        // The remembered node is the root now: Copy Location copies the
        // search's paths, though the file node is still selected.
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, Qt::Key_C, Qt::ControlModifier);
        QVERIFY2(QGuiApplication::clipboard()->text().endsWith(QStringLiteral("/f.txt\r\n")), qPrintable(QGuiApplication::clipboard()->text()));
    }

    void replaceRefusesWhileTheSearchRuns() {
        for (int i = 0; i < 400; ++i) Dir->Write("Many/d" + std::to_string(i) + "/f.txt", "needle\n");
        W->cbFolder->setEditText(Q(*Dir / "Many"));
        W->cbPattern->setEditText(QStringLiteral("needle"));
        bool asked = false;
        W->AskReplacement = [&](const std::u16string&, std::u16string&) { return asked = true; };
        QTest::mouseClick(W->btnStart, Qt::LeftButton);
        W->aReplace->trigger();
        QCOMPARE(int(World->Boxes.size()), 1);
        QCOMPARE(World->Boxes[0].Text, QStringLiteral("Matching job is still running. Wait for it to complete first."));
        QVERIFY(!asked);
        QVERIFY(WaitForSearches(W));
    }

    void vanishedFileAndFolderPicker() {
        Search(QStringLiteral("invoice"), W->rbCountMatches);
        W->tvMatches->expandAll();
        // The file goes away after the search.
        QFile::remove(Q(*Dir / "Letters/summary.txt"));
        Select(Row({0, 1}));
        W->tvMatches->setFocus();
        QTest::keyClick(W->tvMatches, Qt::Key_Return);
        // An unreadable file reads as empty: no lines, and no crash.
        QCOMPARE(W->tvMatches->model()->rowCount(Row({0, 1})), 0);
        // A folder picker whose answer is taken; a cancel changes nothing.
        const TfTrawlixMain::TFolderPicker saved = TfTrawlixMain::FolderPicker();
        TfTrawlixMain::FolderPicker() = [&](QWidget*, const QString& title, const QString& start) {
            World->Boxes.push_back({QStringLiteral("picker"), title, start});
            return start.isEmpty() ? QString() : QStringLiteral("/chosen");
        };
        W->cbFolder->setEditText(Letters);
        QTest::mouseClick(W->btnSelectFolder, Qt::LeftButton);
        QCOMPARE(World->Boxes.back().Title, QStringLiteral("Select directory to search in"));
        QCOMPARE(World->Boxes.back().Text, Letters);
        QCOMPARE(W->cbFolder->currentText(), QStringLiteral("/chosen"));
        W->cbFolder->setEditText(QStringLiteral("/no/such/folder"));
        QTest::mouseClick(W->btnSelectFolder, Qt::LeftButton);
        QCOMPARE(World->Boxes.back().Text, QString());  // starts with nothing chosen
        QCOMPARE(W->cbFolder->currentText(), QStringLiteral("/no/such/folder"));
        TfTrawlixMain::FolderPicker() = saved;
    }

    void errorTextFullStopRule() {
        QCOMPARE(ErrorText(QStringLiteral("Cannot open")), QStringLiteral("Cannot open."));
        QCOMPARE(ErrorText(QStringLiteral("ends 4")), QStringLiteral("ends 4."));
        QCOMPARE(ErrorText(QStringLiteral("done.")), QStringLiteral("done."));
        QCOMPARE(ErrorText(QStringLiteral("quoted\"")), QStringLiteral("quoted\""));
        QCOMPARE(ErrorText(QStringLiteral("why!")), QStringLiteral("why!"));
        QCOMPARE(ErrorText(QString()), QString());
        World->Boxes.clear();
        Guarded([] { throw EAbort(u"Nothing selected"); });
        QVERIFY(World->Boxes.empty());
        Guarded([] { throw Exception(std::u16string(u"Boom")); });
        QCOMPARE(World->Boxes.back().Text, QStringLiteral("Boom."));
        QCOMPARE(World->Boxes.back().Title, ApplicationTitle());
    }
};

QTEST_MAIN(SearchCommandsTest)
#include "SearchCommandsTest.moc"
