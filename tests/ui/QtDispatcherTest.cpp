// The hand-over on Qt's event loop: tasks from other threads run on the UI
// thread in the order posted, and a long run of them gives the loop back
// now and then, so that timers, painting and input are never held up.
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include "WindowFixture.h"
#include "ui/QtDispatcher.h"

using namespace trawlix;
using namespace trawlix::test;

class QtDispatcherTest : public QObject {
    Q_OBJECT
private slots:
    void tasksRunOnTheUiThreadInOrder() {
        TQtDispatcher dispatcher;
        std::vector<int> seen;
        bool offThread = false;
        const auto ui = std::this_thread::get_id();
        std::thread poster([&] {
            for (int i = 0; i < 5000; ++i)
                dispatcher.Post([&, i] {
                    if (std::this_thread::get_id() != ui) offThread = true;
                    seen.push_back(i);
                });
        });
        poster.join();
        QVERIFY(WaitUntil([&] { return seen.size() == 5000; }));
        QVERIFY(!offThread);
        for (int i = 0; i < 5000; ++i) QCOMPARE(seen[static_cast<size_t>(i)], i);
    }

    void aLongRunGivesTheLoopBack() {
        TQtDispatcher dispatcher;
        std::atomic<int> done{0};
        int ticksBeforeTheEnd = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (done.load() < 200) ++ticksBeforeTheEnd;
        });
        timer.start(0);
        for (int i = 0; i < 200; ++i)
            dispatcher.Post([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++done;
            });
        QVERIFY(WaitUntil([&] { return done.load() == 200; }));
        QVERIFY2(ticksBeforeTheEnd > 0, "the timer never ran while the tasks did");
    }
};

QTEST_MAIN(QtDispatcherTest)
#include "QtDispatcherTest.moc"
