// The freedesktop file manager interface (org.freedesktop.FileManager1) on
// the session bus: show a folder, show items selected in their folder, show
// an item's properties. Calls never block: a file manager that is started on
// demand may take seconds, and one that lives in this very process (a test)
// could not answer a blocking call at all. UI thread.
#pragma once

#include <functional>

#include <QString>

namespace trawlix {

class TFileManager1 {
public:
    // Called on the UI thread with the bus's error message when a call fails.
    using TOnError = std::function<void(const QString& message)>;

    // A file manager owns the interface's name, or the bus can start one.
    static bool Available();

    // startupId: the activation token for the window the file manager opens
    // (empty: none), so that it comes to the front.
    static void ShowFolders(const QString& uri, const QString& startupId, TOnError onError);
    static void ShowItems(const QString& uri, const QString& startupId, TOnError onError);
    static void ShowItemProperties(const QString& uri, const QString& startupId, TOnError onError);
};

}  // namespace trawlix
