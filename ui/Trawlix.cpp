// The program trawlix: the application object and its title, the hand-over
// of the search jobs to the event loop, the main window, the hidden replace
// dialog, the event loop; on the way out every job is terminated and joined,
// or left to the end of the process when it does not end at once.
// UI thread.
#include <QApplication>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/Utf.h"
#include "engine/search/Dispatcher.h"
#include "engine/search/Trawlixer.h"
#include "ui/Application.h"
#include "ui/QtDispatcher.h"
#include "ui/TrawlixMain.h"
#include "ui/TrawlixReplace.h"

int main(int argc, char** argv) {
    using namespace trawlix;
    std::setlocale(LC_ALL, "");
    // The command line is the user's, word for word: a search for "-reverse"
    // or with "-platform" among its words keeps them. Qt sees the program's
    // name only and takes its settings from its environment variables
    // (QT_QPA_PLATFORM, QT_SCALE_FACTOR, ...). File names are bytes; the
    // arguments take the same lossless mapping.
    std::vector<std::u16string> commandLine;
    for (int i = 1; i < argc; ++i) commandLine.push_back(DecodePath(argv[i]));
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    // Past a file-size limit a write fails with EFBIG, which a replace reports,
    // instead of the process being killed.
    std::signal(SIGXFSZ, SIG_IGN);
    SetApplicationTitle(QStringLiteral("Trawlix"));

    int status = 0;
    {
        TQtDispatcher dispatcher;
        SetMainDispatcher(&dispatcher);
        try {
            TfTrawlixMain fTrawlixMain(std::move(commandLine));
            TfTrawlixReplace fTrawlixReplace(&fTrawlixMain);
            fTrawlixReplace.hide();
            ConnectReplaceDialog(fTrawlixMain, fTrawlixReplace);
            fTrawlixMain.show();
            status = QApplication::exec();
        } catch (...) {
            // The window could not be made (a TabSize that is not a whole
            // number): its message, and the program ends.
            ShowException(std::current_exception());
            status = 1;
        }
        // No job thread may outlive the program, nor post to a dispatcher
        // that is gone; one that does not end at once is left to the end of
        // the process (terminated, it posts nothing more).
        if (!EndSearches()) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
        SetMainDispatcher(nullptr);
    }
    return status;
}
