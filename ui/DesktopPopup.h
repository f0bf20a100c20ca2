// The tree's popup menu combined with the desktop's menu for one file or
// folder: the submenu "Context menu" stands before the first separator of
// the popup menu (after "Copy Location") while it is on screen and is gone afterwards. The entry chosen is handed
// back, not run, so that the caller runs it once everything is cleaned up
// and outside any guard that would hide its errors. UI thread only.
#pragma once

#include <string>

#include <QPoint>

#include "ui/DesktopMenu.h"

class QAction;
class QMenu;

namespace trawlix {

// What the user chose from the combined menu: one of the popup menu's own
// items, a desktop entry's command, or nothing.
struct TDesktopPopupChoice {
    QAction* Own = nullptr;
    TDesktopCommand Desktop;
};

// Shows popup at globalPos with the desktop's submenu for the item at path
// and waits until it closes. Raises before anything is shown when the
// desktop has no menu for the item; popup then has its own items only, as
// it has after every return.
TDesktopPopupChoice PopupWithDesktopMenu(QMenu* popup, const std::u16string& path, const QPoint& globalPos,
                                         TDesktopErrorSink errors);

}  // namespace trawlix
