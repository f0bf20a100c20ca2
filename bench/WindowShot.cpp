// Takes a screenshot of the real window after a real search: window_shot
// OUT.png WIDTH HEIGHT [command line of trawlix...]. Run it on an X server
// (Xvfb); it waits for the search to end, opens the first levels of the tree
// and selects the first file, then grabs the window from the screen.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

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

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_shot OUT.png WIDTH HEIGHT [ARGS...]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    std::vector<std::u16string> args;
    for (int i = 4; i < argc; ++i) args.push_back(DecodePath(argv[i]));

    int status = 0;
    {
        TQtDispatcher dispatcher;
        SetMainDispatcher(&dispatcher);
        TfTrawlixMain w(args);
        w.resize(width, height);
        w.show();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            TTreeNode* root = w.Nodes().GetFirstNode();
            if (root && static_cast<TTrawlixerNode*>(root)->IsFinding()) return;
            poll.stop();
            // Open the search and its first folders, and select a file.
            TTrawlixMatchNode* file = nullptr;
            for (TTreeNode* n = root; n; n = n->GetNext()) {
                if (n->Level() < 2 && n->HasChildren()) n->Expand();
                if (!file) file = dynamic_cast<TTrawlixMatchNode*>(n);
            }
            if (file) {
                if (file->Parent()) file->Parent()->Expand();
                file->DoDblClick();
                w.tvMatches->setCurrentIndex(w.Model()->IndexOf(file));
            }
            w.tvMatches->setFocus();
            QTimer::singleShot(500, [&] {
                const QPixmap shot = w.screen()->grabWindow(w.winId());
                if (!shot.save(out)) status = 1;
                QApplication::quit();
            });
        });
        poll.start(100);
        QApplication::exec();
        TTrawlixer::TerminateAll();
        SetMainDispatcher(nullptr);
    }
    return status;
}
