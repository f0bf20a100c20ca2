// The window's benchmark: drives the real window under Qt's offscreen
// platform and measures, per run, the wall time of a search from the click on
// "Start" to the root's final text, against trawlix-find on the same search
// run as a program; and, over all runs, the longest stretch that the UI thread
// spent without coming back to its event loop. While a search runs the tree is
// open on the search and scrolled every 16 ms, as a user watching it would.
//
//   window_bench [--runs=N] [--find=PATH] [--unwatched] TREE PATTERN [/SWITCHES]
//
// --unwatched leaves the tree closed and unscrolled. --close-after=MS instead
// starts three searches, closes the window after MS milliseconds and tells
// how long the program then takes until no job thread is left.
//
// Not a test: it prints its figures and exits 0.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "engine/search/Trawlixer.h"
#include "results/TrawlixNodes.h"
#include "ui/QtDispatcher.h"
#include "ui/ResultModel.h"
#include "ui/TrawlixMain.h"

using namespace trawlix;

namespace {

// The busy part of every pass of the event loop: from waking (or from the
// end of the previous pass, when it did not sleep) to going to sleep again.
class TStretchMeter : public QObject {
public:
    explicit TStretchMeter(QAbstractEventDispatcher* dispatcher) {
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] {
            const qint64 now = FClock.nsecsElapsed();
            if (FBusy) Record(now - FStart);
            FStart = now;
            FBusy = true;
        });
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (FBusy) Record(FClock.nsecsElapsed() - FStart);
            FBusy = false;
        });
        FClock.start();
    }
    void Reset() {
        FLongest = 0;
        FOver50 = 0;
        FPasses = 0;
    }
    double LongestMs() const { return FLongest / 1e6; }
    int Over50() const { return FOver50; }
    long Passes() const { return FPasses; }

private:
    void Record(qint64 ns) {
        ++FPasses;
        FLongest = std::max(FLongest, ns);
        if (ns > 50'000'000) ++FOver50;
    }
    QElapsedTimer FClock;
    qint64 FStart = 0;
    bool FBusy = false;
    qint64 FLongest = 0;
    int FOver50 = 0;
    long FPasses = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 5;
    bool watch = true;
    int closeAfterMs = -1;
    QString find = QStringLiteral(TRAWLIX_FIND_PROGRAM);
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--runs=", 0) == 0) runs = std::max(1, std::atoi(a.c_str() + 7));
        else if (a.rfind("--find=", 0) == 0) find = QString::fromStdString(a.substr(7));
        else if (a == "--unwatched") watch = false;
        else if (a.rfind("--close-after=", 0) == 0) closeAfterMs = std::atoi(a.c_str() + 14);
        else words.push_back(a);
    }
    if (words.size() < 2 || words.size() > 3) {
        std::fprintf(stderr, "usage: window_bench [--runs=N] [--find=PATH] [--unwatched] TREE PATTERN [/SWITCHES]\n");
        return 2;
    }
    const QString tree = QString::fromStdString(words[0]);
    const QString pattern = QString::fromStdString(words[1]);
    const QString switches = words.size() == 3 ? QString::fromStdString(words[2]) : QString();

    if (closeAfterMs >= 0) {
        TQtDispatcher dispatcher;
        SetMainDispatcher(&dispatcher);
        auto w = std::make_unique<TfTrawlixMain>();
        w->show();
        w->cbFolder->setEditText(tree);
        w->cbPattern->setEditText(pattern);
        for (int i = 0; i < 3; ++i) w->btnStart->click();
        QEventLoop loop;
        QTimer::singleShot(closeAfterMs, &loop, &QEventLoop::quit);
        loop.exec();
        const int running = TTrawlixer::RunningJobs();
        QElapsedTimer clock;
        clock.start();
        w->close();
        w.reset();
        TTrawlixer::TerminateAll();
        std::printf("closed with %d searches running: %.1f ms until no job thread was left (%d left)\n", running,
                    clock.nsecsElapsed() / 1e6, TTrawlixer::RunningJobs());
        SetMainDispatcher(nullptr);
        return 0;
    }

    std::vector<double> windowMs, findMs;
    double longest = 0;
    int over50 = 0;
    long passes = 0;
    QString finalText;
    {
        TQtDispatcher dispatcher;
        SetMainDispatcher(&dispatcher);
        std::vector<std::u16string> commandLine;
        if (!switches.isEmpty()) commandLine.push_back(switches.toStdU16String());
        TfTrawlixMain w(commandLine);
        w.resize(900, 700);
        w.show();
        w.cbFolder->setEditText(tree);
        w.cbPattern->setEditText(pattern);
        TStretchMeter meter(QAbstractEventDispatcher::instance());

        // The user watching: the search open, the view scrolled and repainted.
        QTimer user;
        QObject::connect(&user, &QTimer::timeout, [&] {
            QTreeView* tv = w.tvMatches;
            if (tv->model()->rowCount() > 0) tv->expand(tv->model()->index(0, 0));
            QScrollBar* bar = tv->verticalScrollBar();
            bar->setValue(bar->value() >= bar->maximum() ? 0 : bar->value() + 3);
            tv->viewport()->update();
        });

        for (int run = 0; run < runs; ++run) {
            // trawlix-find on the same search, as a user would run it.
            QStringList args{QStringLiteral("--counts")};
            if (!switches.isEmpty()) args << switches;
            args << tree << pattern;
            QProcess process;
            process.setStandardOutputFile(QProcess::nullDevice());
            process.setStandardErrorFile(QProcess::nullDevice());
            QElapsedTimer findClock;
            findClock.start();
            process.start(find, args);
            process.waitForFinished(-1);
            findMs.push_back(findClock.nsecsElapsed() / 1e6);
            QCoreApplication::processEvents();  // the wait above is no stretch of the window's

            // The window: Start clicked, until the root shows its final text.
            w.aDeleteAll->setEnabled(true);
            w.aDeleteAll->trigger();
            QCoreApplication::processEvents();  // the previous run's tree goes first
            QEventLoop loop;
            QElapsedTimer clock;
            bool done = false;
            bool started = false;  // Start itself changes the root before its job runs
            auto check = QObject::connect(w.Model(), &QAbstractItemModel::dataChanged, [&] {
                auto* root = static_cast<TTrawlixerNode*>(w.Nodes().GetFirstNode());
                if (started && !done && root && !root->IsFinding()) {
                    done = true;
                    windowMs.push_back(clock.nsecsElapsed() / 1e6);
                    loop.quit();
                }
            });
            meter.Reset();
            if (watch) user.start(16);
            clock.start();
            w.btnStart->click();
            started = true;
            if (!done) loop.exec();
            user.stop();
            QObject::disconnect(check);
            longest = std::max(longest, meter.LongestMs());
            over50 += meter.Over50();
            passes += meter.Passes();
            finalText = w.tvMatches->model()->index(0, 0).data().toString();
        }
        TTrawlixer::TerminateAll();
        SetMainDispatcher(nullptr);
    }

    std::printf("search: %s\n", finalText.toUtf8().constData());
    std::printf("runs: %d\n", runs);
    std::printf("window, Start to final text: median %.0f ms (runs:", Median(windowMs));
    for (double ms : windowMs) std::printf(" %.0f", ms);
    std::printf(")\ntrawlix-find --counts:        median %.0f ms (runs:", Median(findMs));
    for (double ms : findMs) std::printf(" %.0f", ms);
    std::printf(")\nratio window / trawlix-find: %.2f\n", Median(windowMs) / std::max(1.0, Median(findMs)));
    std::printf("longest UI stretch without returning to the event loop: %.1f ms (%d over 50 ms, %ld passes)\n",
                longest, over50, passes);
    return 0;
}
