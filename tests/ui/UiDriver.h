// Helpers for the window's suites: answering a modal dialog or a popup menu
// while the code under test waits in its event loop. Test thread only.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace trawlix::test {

inline void CloseOpenWindows() {
    while (QWidget* p = QApplication::activePopupWidget()) p->close();
    while (auto* m = qobject_cast<QDialog*>(QApplication::activeModalWidget())) m->reject();
}

// Runs step on the first widget that find returns, polling the event loop.
// When none appears, every open popup and modal dialog is closed after a
// while, so that a broken command fails its test instead of hanging it. The
// watcher lives as long as the returned handle.
template <class T>
std::unique_ptr<QTimer> WhenOpen(std::function<QWidget*()> find, std::function<void(T*)> step, bool* ran = nullptr) {
    auto timer = std::make_unique<QTimer>();
    QTimer* t = timer.get();
    auto tries = std::make_shared<int>(0);
    QObject::connect(t, &QTimer::timeout, t, [=] {
        if (*tries < 0) {
            // The step ran; a check that failed inside it returns before it
            // closed its widget, so close what is still open after a while.
            if (--*tries < -2000) {
                t->stop();
                CloseOpenWindows();
            }
            return;
        }
        if (auto* w = qobject_cast<T*>(find())) {
            *tries = -1;
            if (ran) *ran = true;
            QPointer<QWidget> still(w);
            step(w);
            if (!still || !still->isVisible()) t->stop();
        } else if (++*tries > 2000) {
            t->stop();
            CloseOpenWindows();
        }
    });
    t->start(5);
    return timer;
}

template <class T>
std::unique_ptr<QTimer> OnModal(std::function<void(T*)> step, bool* ran = nullptr) {
    // A dialog is answered once it is the active window, so that its first
    // focus has been given before the step types into it.
    return WhenOpen<T>(
        [] {
            QWidget* w = QApplication::activeModalWidget();
            return w && w->isActiveWindow() && QApplication::focusWidget() ? w : nullptr;
        },
        std::move(step), ran);
}

inline std::unique_ptr<QTimer> OnPopup(std::function<void(QMenu*)> step, bool* ran = nullptr) {
    return WhenOpen<QMenu>([] { return QApplication::activePopupWidget(); }, std::move(step), ran);
}

}  // namespace trawlix::test
