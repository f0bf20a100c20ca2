// The desktop's knowledge about one file or folder, through GIO: its content
// type, the applications registered for that type, launching them, the trash,
// file URIs. Free of Qt and of GLib's headers, so that Qt code can use it
// (GLib and Qt both claim the word `signals`). Paths are the file system's
// bytes. Every failure raises trawlix::Exception with GIO's message. UI thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace trawlix {

// What GIO says about an existing file or folder.
struct TGioItem {
    std::string ContentType;  // "inode/directory" for a folder
    bool IsDirectory = false;
    bool CanTrash = false;
};

// How the desktop draws an application: theme icon names, best first, or an
// icon file.
struct TGioIcon {
    std::vector<std::string> ThemeNames;
    std::string FilePath;
};

// An application that the desktop knows (a .desktop entry). Copies share the
// one GIO object, so a copy may outlive the list it came from.
class TGioApp {
public:
    // UTF-8 display name.
    std::string Name() const;
    std::string Id() const;
    TGioIcon Icon() const;
    // Starts the application on the file or folder at path. A non-empty
    // activationToken goes to it as its startup notification id (GIO's
    // launch context) and as DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN in
    // its environment, so that its window comes to the front.
    void Launch(const std::string& path, const std::string& activationToken = {}) const;
    // Remembers the application as the last one used for contentType, as
    // file managers do after "Open With".
    void SetAsLastUsedFor(const std::string& contentType) const;
    bool SameAs(const TGioApp& other) const;

private:
    friend struct TGioAppAccess;
    std::shared_ptr<void> FApp;  // the GAppInfo, unreferenced when the last copy goes
};

// Raises when the item cannot be queried (it was deleted or moved).
TGioItem GioQueryItem(const std::string& path);
// The default application for the type, if the desktop names one.
std::optional<TGioApp> GioDefaultApp(const std::string& contentType);
// Every application registered for the type, the default first.
std::vector<TGioApp> GioAppsFor(const std::string& contentType);
// Moves the file or folder into the user's trash; raises when GIO refuses
// (nothing is deleted then).
void GioTrash(const std::string& path);
// "file://..." with every byte outside the URI alphabet escaped.
std::string GioFileUri(const std::string& path);
// The folder that holds path (path without its last component).
std::string GioParentPath(const std::string& path);

}  // namespace trawlix
