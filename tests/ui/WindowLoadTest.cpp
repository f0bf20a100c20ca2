// Twenty searches at once in the window, with Refresh, Abort, Remove and
// Remove all fired, rows selected and expanded while the searches add and
// prune them, and a second thread changing the folder; then the window
// closed in the middle. The model is checked by Qt's own model tester
// throughout; AddressSanitizer checks for crashes and leaks. Test thread (the
// UI thread) and one writer thread.
#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "WindowFixture.h"

using namespace trawlix;
using namespace trawlix::test;

namespace {

void MakeTree(const TempDir& dir) {
    for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 4; ++b)
            for (int f = 0; f < 4; ++f)
                dir.Write("Tree/d" + std::to_string(a) + "/e" + std::to_string(b) + "/f" + std::to_string(f) + ".txt",
                          f == 3 ? "nothing\n" : "a needle\nand a needle, needle\n");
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

}  // namespace

class WindowLoadTest : public QObject {
    Q_OBJECT

private slots:
    void twentySearchesWithCommandsThenTheWindowCloses() {
        TempDir dir;
        MakeTree(dir);
        std::atomic<bool> stop{false};
        std::thread writer(Churn, dir / "Tree", std::cref(stop));
        struct TJoin {
            std::atomic<bool>& Stop;
            std::thread& Writer;
            ~TJoin() {
                Stop = true;
                Writer.join();
            }
        } join{stop, writer};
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
};

QTEST_MAIN(WindowLoadTest)
#include "WindowLoadTest.moc"
