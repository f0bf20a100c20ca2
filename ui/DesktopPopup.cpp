// The combined popup menu: the desktop's submenu goes in for one request and
// comes out again, whatever happens. UI thread only.
#include "ui/DesktopPopup.h"

#include <memory>
#include <vector>

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>

namespace trawlix {
namespace {

// The submenu goes in before the first separator: after "Expand", "Open at
// Line" and "Copy Location".
QAction* FirstSeparator(const QList<QAction*>& actions) {
    for (QAction* a : actions)
        if (a->isSeparator()) return a;
    return nullptr;
}

}  // namespace

TDesktopPopupChoice PopupWithDesktopMenu(QMenu* popup, const std::u16string& path, const QPoint& globalPos,
                                         TDesktopErrorSink errors) {
    std::unique_ptr<TDesktopMenu> desktop = CreateDesktopMenu(path, std::move(errors));
    auto submenu = std::make_unique<QMenu>(QStringLiteral("Context menu"));
    desktop->Fill(submenu.get());

    const QList<QAction*> own = popup->actions();
    popup->insertAction(FirstSeparator(own), submenu->menuAction());
    QAction* chosen = nullptr;
    {
        // The menu would run an own item's command itself, inside this
        // request; it is run by the caller instead, after the clean-up.
        std::vector<std::unique_ptr<QSignalBlocker>> quiet;
        for (QAction* action : own) quiet.push_back(std::make_unique<QSignalBlocker>(action));
        struct TTakeOut {
            QMenu* Popup;
            QAction* Item;
            ~TTakeOut() { Popup->removeAction(Item); }
        } takeOut{popup, submenu->menuAction()};
        chosen = popup->exec(globalPos);
    }

    TDesktopPopupChoice choice;
    if (!chosen) return choice;
    if (own.contains(chosen)) choice.Own = chosen;
    else choice.Desktop = desktop->CommandOf(chosen);
    return choice;
}

}  // namespace trawlix
