// The desktop's own context menu for one file or folder of the results: the
// seam between the window and the desktop. The window asks for it once per
// popup request, lets it fill the "Context menu" submenu, and after the menu
// has closed and been cleaned up runs the command of the entry chosen. The
// Linux build fills it from GIO and the freedesktop file manager
// (XdgDesktopMenu.cpp); a Windows build puts the shell's own menu behind the
// same interface. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;

namespace trawlix {

// The work of a chosen entry. It holds everything it needs, so it runs after
// the menu and the TDesktopMenu are gone; it raises with a message when it
// fails.
using TDesktopCommand = std::function<void()>;

// Where an entry reports a failure that shows only after its command has
// returned (a file manager that answers a request with an error).
using TDesktopErrorSink = std::function<void(const std::u16string& message)>;

class TDesktopMenu {
public:
    virtual ~TDesktopMenu() = default;
    // Adds the desktop's entries to menu, which the caller owns. An entry
    // that cannot act for this item is added disabled, so the menu keeps its
    // shape.
    virtual void Fill(QMenu* menu) = 0;
    // The command of chosen when it is one of the entries added by Fill (also
    // inside their submenus); empty otherwise.
    virtual TDesktopCommand CommandOf(const QAction* chosen) const = 0;
};

// Made for one request on the file or folder at path (a result path, taken
// by value: the tree may change while the menu is open). Raises when the
// desktop has no menu for it, for example when it was deleted or moved.
std::unique_ptr<TDesktopMenu> CreateDesktopMenu(const std::u16string& path, TDesktopErrorSink errors);

}  // namespace trawlix
