// The main window fTrawlixMain: the search form, the result tree and its
// commands, the settings and histories. UI thread only.
#pragma once

#include <QWidget>

namespace trawlix {

class TfTrawlixMain : public QWidget {
    Q_OBJECT
public:
    explicit TfTrawlixMain(QWidget* parent = nullptr);
};

}  // namespace trawlix
