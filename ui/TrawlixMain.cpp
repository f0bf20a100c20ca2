// The main window. UI thread only.
#include "ui/TrawlixMain.h"

namespace trawlix {

TfTrawlixMain::TfTrawlixMain(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("fTrawlixMain"));
    setWindowTitle(QStringLiteral("Trawlix"));
    resize(697, 513);
}

}  // namespace trawlix
