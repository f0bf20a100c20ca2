// The application object's share of the window: its title (shown on the
// taskbar and as the caption of its message boxes), its error handling,
// which every Qt slot enters through, so that no exception crosses Qt's event
// loop, and the end of its searches on the way out. UI thread only.
#pragma once

#include <QString>

#include <exception>
#include <functional>

#include "engine/base/Exception.h"

class QWidget;

namespace trawlix {

// The silent abort: ends a command without any message.
class EAbort : public Exception {
public:
    explicit EAbort(std::u16string message = u"Operation aborted") : Exception(std::move(message)) {}
};

QString ApplicationTitle();
void SetApplicationTitle(const QString& title);

// A message as the error display shows it: a full stop is appended when its
// last character comes after the full stop in code order.
QString ErrorText(const QString& message);

// Shows the error that e holds: a message box titled with the application
// title, an error icon and OK. A silent abort shows nothing. Never raises.
void ShowException(std::exception_ptr e, QWidget* parent = nullptr);

// Runs handler, and hands any error it raises to ShowException.
template <class F>
void Guarded(F&& handler, QWidget* parent = nullptr) noexcept {
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception(), parent);
    }
}

// Places a message box for parent before it is shown. Qt centres a box on
// its parent; a parent that is not on screen yet (the window's own command
// line fails while it opens, before the desktop has placed it) would put the
// box at the screen's corner, so the box is centred on the screen instead.
void PlaceMessageBox(QWidget& box, QWidget* parent);

// On the way out, once the window is gone: terminates every search and waits
// a moment for their threads. False when some are still inside one file's
// work (a read that the system does not return from, matching one huge
// file): the program then ends at once without them, as closing promises.
bool EndSearches();

// Where message boxes go. The default shows them; tests record them instead.
struct TMessageBoxes {
    // An error message box (title, text).
    std::function<void(QWidget* parent, const QString& title, const QString& text)> Error;
    // A question with Yes and No; true for Yes.
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> YesNo;
    // An information box with OK.
    std::function<void(QWidget* parent, const QString& title, const QString& text)> Information;
};
TMessageBoxes& MessageBoxes();

}  // namespace trawlix
