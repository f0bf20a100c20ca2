// What every window suite needs: a temporary settings folder (APPDATA), the
// Qt dispatcher as the jobs' hand-over, message boxes recorded instead of
// shown, and helpers that read the tree as a user sees it. Test thread (the
// UI thread) only.
#pragma once

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QStringList>
#include <QTest>
#include <QTreeView>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "engine/search/Dispatcher.h"
#include "engine/search/Trawlixer.h"
#include "results/TrawlixNodes.h"
#include "support/TempDir.h"
#include "ui/Application.h"
#include "ui/QtDispatcher.h"
#include "ui/ResultModel.h"
#include "ui/TrawlixMain.h"

namespace trawlix::test {

struct TShownBox {
    QString Kind;  // "error", "question", "information"
    QString Title;
    QString Text;
};

class TWindowWorld {
public:
    TWindowWorld() {
        qputenv("APPDATA", QByteArray::fromStdString(Settings.Path()));
        SetMainDispatcher(&Dispatcher);
        SetApplicationTitle(QStringLiteral("Trawlix"));
        MessageBoxes().Error = [this](QWidget*, const QString& title, const QString& text) {
            Boxes.push_back({QStringLiteral("error"), title, text});
        };
        MessageBoxes().YesNo = [this](QWidget*, const QString& title, const QString& text) {
            Boxes.push_back({QStringLiteral("question"), title, text});
            return AnswerYes;
        };
        MessageBoxes().Information = [this](QWidget*, const QString& title, const QString& text) {
            Boxes.push_back({QStringLiteral("information"), title, text});
        };
    }
    ~TWindowWorld() {
        Window.reset();
        TTrawlixer::TerminateAll();
        SetMainDispatcher(nullptr);
        qunsetenv("APPDATA");
    }

    // The settings folder's file, as APPDATA/Trawlix/name.
    std::string SettingsFile(const std::string& name) const { return Settings / ("Trawlix/" + name); }

    TfTrawlixMain* Open(std::vector<std::u16string> commandLine = {}) {
        Window = std::make_unique<TfTrawlixMain>(std::move(commandLine));
        Window->show();
        (void)QTest::qWaitForWindowExposed(Window.get());
        return Window.get();
    }

    TempDir Settings;
    TQtDispatcher Dispatcher;
    std::vector<TShownBox> Boxes;
    bool AnswerYes = true;
    std::unique_ptr<TfTrawlixMain> Window;
};

// Runs the event loop until done() holds (looked at every few
// milliseconds) or the time is up. Unlike QTest::qWaitFor, which sleeps
// between rounds, the loop wakes for each posted notification at once, as
// the program's own loop does.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || clock.elapsed() > timeoutMs) loop.quit();
    });
    poll.start(2);
    loop.exec();
    return done();
}

// Waits until no search of the window runs.
inline bool WaitForSearches(TfTrawlixMain* w, int timeoutMs = 60000) {
    return WaitUntil(
        [w] {
            for (TTreeNode* n = w->Nodes().GetFirstNode(); n; n = n->GetNextSibling())
                if (auto* r = dynamic_cast<TTrawlixerNode*>(n); r && r->IsFinding()) return false;
            return true;
        },
        timeoutMs);
}

// The rows of the view's model as text: two blanks a level, the text and the
// image index, every row whether expanded or not.
inline void DumpRows(const QAbstractItemModel* m, const QModelIndex& parent, int level, QString& out) {
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        out += QString(level * 2, QLatin1Char(' ')) + i.data().toString() + QStringLiteral(" [") +
               QString::number(i.data(TResultModel::ImageIndexRole).toInt()) + QStringLiteral("]\n");
        DumpRows(m, i, level + 1, out);
    }
}

inline QString Rows(TfTrawlixMain* w, const QString& rootPath = {}) {
    QString out;
    DumpRows(w->tvMatches->model(), {}, 0, out);
    if (!rootPath.isEmpty()) out.replace(rootPath, QStringLiteral("~"));
    return out;
}

inline QModelIndex RowIndex(TfTrawlixMain* w, const QList<int>& path) {
    QModelIndex i;
    for (int r : path) i = w->tvMatches->model()->index(r, 0, i);
    return i;
}

}  // namespace trawlix::test
