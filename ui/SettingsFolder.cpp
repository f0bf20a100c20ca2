// The settings folder from the environment.
#include "ui/SettingsFolder.h"

#include <QCoreApplication>

namespace trawlix {

TSettingsFolder SettingsFolder() {
    const QString appData = qEnvironmentVariable("APPDATA");
    // An empty variable counts as unset; otherwise the path would become "/Trawlix/" at the root.
    if (!appData.isEmpty()) return {appData + QStringLiteral("/Trawlix/"), true};
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!config.isEmpty()) return {config + QStringLiteral("/Trawlix/"), true};
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return {home + QStringLiteral("/.config/Trawlix/"), true};
    // Needs the application object to exist. Callers append file names directly, hence the slash;
    // false keeps DoClose from calling mkpath.
    return {QCoreApplication::applicationDirPath() + QLatin1Char('/'), false};
}

}  // namespace trawlix
