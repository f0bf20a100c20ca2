// The program trawlix: the application object, the main window, the hidden
// replace dialog, the event loop. UI thread.
#include <QApplication>

#include "engine/Trawlixer.h"
#include "ui/TrawlixMain.h"
#include "ui/TrawlixReplace.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trawlix"));
    int status = 0;
    {
        trawlix::TfTrawlixMain fTrawlixMain;
        trawlix::TfTrawlixReplace fTrawlixReplace(&fTrawlixMain);
        fTrawlixReplace.hide();
        fTrawlixMain.show();
        status = QApplication::exec();
    }
    // No job thread may outlive the program.
    trawlix::TTrawlixer::TerminateAll();
    return status;
}
