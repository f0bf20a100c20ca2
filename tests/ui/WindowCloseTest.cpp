// The window's searches end when asked, whatever their helpers are reading:
// Abort stops the reading itself, and closing the window does not wait for
// a read that the system does not return from.
#include <QAction>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "WindowFixture.h"
#include "support/FileSeams.h"

using namespace trawlix;
using namespace trawlix::test;

class WindowCloseTest : public QObject {
    Q_OBJECT

private slots:
    // Aborted while it reads a file without end, the search reads no further
    // piece of it, and its job ends by itself.
    void abortStopsTheReading() {
        TempDir dir;
        dir.Write("endless", "");
        TEndlessFile seam(dir / "endless");
        constexpr size_t kAbortAt = 50;
        std::mutex mutex;
        std::condition_variable changed;
        bool reached = false, aborted = false;  // guarded by mutex
        seam.OnRead = [&](size_t number) {
            if (number != kAbortAt) return;
            std::unique_lock lock(mutex);
            reached = true;
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return aborted; });
        };
        TSeamScope scope(&seam);
        // Last, so that it is gone, and its jobs with it, before the seam.
        TWindowWorld world;
        TfTrawlixMain* w = world.Open({DecodePath(dir.Path()), u"needle"});
        QVERIFY(WaitUntil([&] {
            std::lock_guard lock(mutex);
            return reached;
        }));
        w->tvMatches->selectionModel()->setCurrentIndex(RowIndex(w, {0}), QItemSelectionModel::ClearAndSelect);
        w->aTerminate->trigger();
        QCOMPARE(RowIndex(w, {0}).data(TResultModel::ImageIndexRole).toInt(), 3);
        {
            std::lock_guard lock(mutex);
            aborted = true;
        }
        changed.notify_all();
        QVERIFY(WaitUntil([] { return TTrawlixer::RunningJobs() == 0; }));
        QCOMPARE(seam.Reads.load(), kAbortAt);
    }

    // Closed while a helper is stuck in a read, the window goes at once and
    // the program's last step reports the search still running, so that the
    // program ends without it; once the read returns, the job ends.
    void closingDoesNotWaitForAStuckRead() {
        TempDir dir;
        dir.Write("stuck.txt", "cat\n");
        TStuckFile seam(dir / "stuck.txt");
        TSeamScope scope(&seam);
        TWindowWorld world;
        TfTrawlixMain* w = world.Open({DecodePath(dir.Path()), u"cat"});
        QVERIFY(WaitUntil([&] { return seam.Entered(); }));
        QVERIFY(w->close());
        world.Window.reset();
        QVERIFY(!EndSearches());
        QCOMPARE(TTrawlixer::RunningJobs(), 1);
        seam.Release();
        TTrawlixer::TerminateAll();
        QCOMPARE(TTrawlixer::RunningJobs(), 0);
    }
};

QTEST_MAIN(WindowCloseTest)
#include "WindowCloseTest.moc"
