// The replace dialog fTrawlixReplace: created hidden at start-up, shown by the
// main window's Replace command. UI thread only.
#pragma once

#include <QDialog>

namespace trawlix {

class TfTrawlixReplace : public QDialog {
    Q_OBJECT
public:
    explicit TfTrawlixReplace(QWidget* parent = nullptr);
};

}  // namespace trawlix
