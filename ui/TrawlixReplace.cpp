// The replace dialog form. UI thread only.
#include "ui/TrawlixReplace.h"

namespace trawlix {

TfTrawlixReplace::TfTrawlixReplace(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("fTrawlixReplace"));
}

}  // namespace trawlix
