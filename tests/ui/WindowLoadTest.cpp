// Twenty searches at once in the window, with Refresh, Abort, Remove and
// Remove all fired, rows selected and expanded while the searches add and
// prune them, and a second thread changing the folder; then the window
// closed in the middle. The model is checked by Qt's own model tester
// throughout. A second run fires the commands as a user does (keys and the
// menu's actions on the selected row), opens files and lines, replaces in
// ended searches, and checks that an aborted search receives nothing more
// and that no replace leaves a file of its own behind. AddressSanitizer
// checks for crashes and leaks (Qt is not instrumented, so not
// ThreadSanitizer; the results-level load test runs under it). Test thread
// (the UI thread) and one writer thread.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "WindowFixture.h"
#include "support/StoppableThread.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

void MakeTree(const TempDir& dir) {
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 4; ++b)
            for (int f = 0; f < 4; ++f)
                dir.Write("Tree/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(f) + ".txt",
                          f == 3 ? "nothing\n" : "a needle\n\tand a needle, needle\n");
    // Folders whose files never match: each search prunes them when it is
    // done with them.
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 2; ++b) dir.Write("Tree/d" + std::to_string(a) + "/p" + std::to_string(b) + "/quiet.txt", "nothing\n");
}

// Creates, renames and deletes files and folders below the tree until stopped.
void Churn(const std::string& root, const std::atomic<bool>& stop) {
    std::mt19937 rng(11);
    std::error_code ignored;
    while (!stop.load()) {
        const std::string folder = root + "/d" + std::to_string(rng() % 6) + "/e" + std::to_string(rng() % 4);
        const std::string name = folder + "/churn" + std::to_string(rng() % 6) + ".txt";
        switch (rng() % 4) {
            case 0: {
                std::filesystem::create_directories(folder + "/new", ignored);
                if (FILE* f = std::fopen((folder + "/new/n.txt").c_str(), "w")) {
                    std::fputs("needle\n", f);
                    std::fclose(f);
                }
                if (FILE* f = std::fopen(name.c_str(), "w")) {
                    std::fputs("needle\n", f);
                    std::fclose(f);
                }
                break;
            }
            case 1: std::filesystem::rename(name, name + ".moved", ignored); break;
            case 2: std::filesystem::remove(name + ".moved", ignored); break;
            case 3: std::filesystem::remove_all(folder + "/new", ignored); break;
        }
        std::this_thread::yield();
    }
}


// A node and everything below it, as text with images.
void DumpNode(const TTreeNode* node, int level, std::string& out) {
    out += std::string(level * 2, ' ') + U8(node->Text()) + " [" + std::to_string(node->ImageIndex()) + "]\n";
    for (const TTreeNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) DumpNode(c, level + 1, out);
}

std::string Dump(const TTreeNode* node) {
    std::string out;
    DumpNode(node, 0, out);
    return out;
}

// A row of the view's model picked at random: a top-level row, then down
// into a random child while there is one and the dice say so.
template <class Rng>
QModelIndex AnyRow(const QAbstractItemModel* m, Rng& rng) {
    QModelIndex row = m->index(int(rng() % unsigned(m->rowCount())), 0);
    while (m->rowCount(row) > 0 && rng() % 4 != 0) row = m->index(int(rng() % unsigned(m->rowCount(row))), 0, row);
    return row;
}

}  // namespace

class WindowLoadTest : public QObject {
    Q_OBJECT

private slots:
    void twentySearchesWithCommandsThenTheWindowCloses() {
        TempDir dir;
        MakeTree(dir);
        TStoppableThread writer([root = dir / "Tree"](const std::atomic<bool>& stop) { Churn(root, stop); });
        {
            TWindowWorld world;
            TfTrawlixMain* w = world.Open();
            QAbstractItemModelTester tester(w->tvMatches->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            auto start = [&](int i) {
                w->cbFolder->setEditText(QString::fromStdString(dir / "Tree"));
                w->cbPattern->setEditText(i % 2 ? QStringLiteral("needle") : QStringLiteral("a"));
                (i % 3 ? w->rbCountMatches : w->rbCountSubMatches)->setChecked(true);
                QTest::mouseClick(w->btnStart, Qt::LeftButton);
            };
            for (int i = 0; i < 20; ++i) start(i);

            std::mt19937 rng(2024);
            QAbstractItemModel* m = w->tvMatches->model();
            for (int step = 0; step < 1000 && !QTest::currentTestFailed(); ++step) {
                QCoreApplication::processEvents();
                const int tops = m->rowCount();
                if (tops == 0) {
                    for (int i = 0; i < 5; ++i) start(i);
                    continue;
                }
                // A random row somewhere below a random search.
                QModelIndex row = m->index(static_cast<int>(rng() % tops), 0);
                for (int depth = 0; depth < 3 && m->rowCount(row) > 0 && rng() % 2; ++depth)
                    row = m->index(static_cast<int>(rng() % m->rowCount(row)), 0, row);
                w->tvMatches->setFocus();
                switch (rng() % 30) {
                    case 0: case 1: case 2: case 3:  // select: a folder becomes the next one listed
                        w->tvMatches->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
                        break;
                    case 4: case 5: w->tvMatches->expand(row); break;
                    case 6: w->tvMatches->expandAll(); break;
                    case 7: w->tvMatches->collapseAll(); break;
                    case 8:
                        w->tvMatches->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
                        w->aRefresh->trigger();
                        break;
                    case 9:
                        w->tvMatches->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
                        w->aTerminate->trigger();
                        break;
                    case 10:
                        w->tvMatches->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
                        w->aDelete->trigger();
                        break;
                    case 11:
                        if (rng() % 10 == 0) w->aDeleteAll->trigger();
                        break;
                    case 12:
                        if (rng() % 5 == 0) w->aTerminateAll->trigger();
                        break;
                    default: break;
                }
            }
            // Nothing the commands did may have shown an error.
            for (const TShownBox& box : world.Boxes) QVERIFY2(box.Kind != QStringLiteral("error"), qPrintable(box.Text));
            // The window closes with searches still running; the world then
            // ends every job.
            for (int i = 0; i < 10; ++i) start(i);
            w->close();
            world.Window.reset();
        }
        QCOMPARE(TTrawlixer::RunningJobs(), 0);
    }

    void commandsAsAUserGivesThemWhileFilesChange() {
        TempDir dir;
        MakeTree(dir);
        TStoppableThread writer([root = dir / "Tree"](const std::atomic<bool>& stop) { Churn(root, stop); });

        auto world = std::make_unique<TWindowWorld>();
        TfTrawlixMain* w = world->Open();
        w->AskReplacement = [](const std::u16string&, std::u16string& with) {
            with = u"$&";
            return true;
        };
        const QString folder = QString::fromStdString(dir / "Tree");
        QRadioButton* modes[] = {w->rbCountFiles, w->rbCountMatches, w->rbCountSubMatches};
        auto start = [&](int i) {
            w->cbFolder->setEditText(folder);
            w->cbPattern->setEditText(i % 4 == 0 ? QStringLiteral("(needle)|(and)") : QStringLiteral("needle"));
            w->cbRegExp->setChecked(i % 4 == 0);
            modes[i % 3]->setChecked(true);
            QTest::mouseClick(w->btnStart, Qt::LeftButton);
        };
        for (int i = 0; i < 20; ++i) start(i);
        QCOMPARE(w->Nodes().Count() >= 20, true);

        // Aborted searches and their subtree as it stood: no notification
        // may reach them afterwards.
        std::map<TTrawlixerNode*, std::string> aborted;
        std::mt19937 rng(2024);
        for (int step = 0; step < 400; ++step) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (!w->Nodes().GetFirstNode()) {
                for (int i = 0; i < 20; ++i) start(i);
                continue;
            }
            const QPersistentModelIndex row(AnyRow(w->tvMatches->model(), rng));
            // Every command acts on the selected row's search, as a user's would.
            w->tvMatches->setFocus();
            w->tvMatches->selectionModel()->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect);
            TTrawlixerNode* root = RootOf(w->Model()->NodeOf(row));
            QVERIFY(root);
            switch (rng() % 24) {
                case 0:
                    aborted.erase(root);
                    QTest::keyClick(w->tvMatches, Qt::Key_F5);
                    break;
                case 1:
                    if (root->IsFinding()) {
                        w->aTerminate->trigger();
                        aborted[root];
                    }
                    break;
                case 2:
                    aborted.erase(root);
                    QTest::keyClick(w->tvMatches, Qt::Key_Delete);
                    break;
                case 3:
                    if (rng() % 6 == 0) {
                        aborted.clear();
                        QTest::keyClick(w->tvMatches, Qt::Key_Delete, Qt::ControlModifier);
                    }
                    break;
                case 4:
                    if (rng() % 6 == 0) {
                        for (TTreeNode* n = w->Nodes().GetFirstNode(); n; n = n->GetNextSibling())
                            if (auto* r = dynamic_cast<TTrawlixerNode*>(n); r && r->IsFinding()) aborted[r];
                        w->aTerminateAll->trigger();
                    }
                    break;
                case 5:  // on a running search it says so; on an ended one it writes
                    if (rng() % 3 == 0) w->aReplace->trigger();
                    break;
                case 6: case 7: case 8:  // open the row: a file lists its lines, a line its context
                    QTest::keyClick(w->tvMatches, Qt::Key_Return);
                    break;
                case 9: case 10:
                    w->Expand1->trigger();
                    break;
                case 11:
                    if (row.isValid()) w->tvMatches->expand(row);
                    break;
                default:  // selected only: a folder is searched next, a root shows its progress
                    break;
            }
            // What the commands themselves changed is the baseline.
            for (auto& [r, dump] : aborted) dump = Dump(r);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            for (auto& [r, dump] : aborted) {
                QVERIFY(!r->IsFinding());
                QCOMPARE(QString::fromStdString(Dump(r)), QString::fromStdString(dump));
            }
        }

        // A replace in an ended search while the files change: it reports
        // what it did, or that a file could not be written.
        QVERIFY(WaitForSearches(w));
        if (!w->Nodes().GetFirstNode()) {
            start(1);
            QVERIFY(WaitForSearches(w));
        }
        w->tvMatches->selectionModel()->setCurrentIndex(w->tvMatches->model()->index(0, 0),
                                                        QItemSelectionModel::ClearAndSelect);
        const size_t shown = world->Boxes.size();
        w->aReplace->trigger();
        QCOMPARE(world->Boxes.size(), shown + 1);
        QVERIFY2(world->Boxes.back().Kind.startsWith(QStringLiteral("information")) ||
                     world->Boxes.back().Text.startsWith(QStringLiteral("Cannot create file")),
                 qPrintable(world->Boxes.back().Text));

        // Only the messages the commands may give were shown.
        for (const TShownBox& box : world->Boxes) {
            if (box.Kind != QStringLiteral("error")) continue;
            const bool expected = box.Text.startsWith(QStringLiteral("Matching job is still running")) ||
                                  box.Text.startsWith(QStringLiteral("Cannot create file"));
            QVERIFY2(expected, qPrintable(box.Text));
        }

        // The window closes with searches running: their notifications,
        // some already posted to the event loop, must reach nothing.
        for (int i = 0; i < 10; ++i) start(i);
        QVERIFY(w->close());
        world->Window.reset();
        QVERIFY(WaitUntil([] { return TTrawlixer::RunningJobs() == 0; }));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        world.reset();

        writer.Stop();
        // Every replace has ended: none left a temporary file or a copy behind.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
            QVERIFY2(entry.path().filename().string().find(".trawlix-") == std::string::npos,
                     entry.path().c_str());
    }
};

QTEST_MAIN(WindowLoadTest)
#include "WindowLoadTest.moc"
