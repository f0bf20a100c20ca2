// Where the settings file and the four history files live: APPDATA/Trawlix/
// when APPDATA is set and not empty, else $XDG_CONFIG_HOME/Trawlix/ (by
// default ~/.config/Trawlix/), else the program's own folder. Any thread.
#pragma once

#include <QString>

namespace trawlix {

struct TSettingsFolder {
    QString Path;        // ends with "/"
    bool Create = false; // closing creates it, with its parents; never the program's folder
};

TSettingsFolder SettingsFolder();

}  // namespace trawlix
