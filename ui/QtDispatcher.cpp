// TQtDispatcher: Post on any thread, tasks on the UI thread.
#include "ui/QtDispatcher.h"

#include <QMetaObject>

namespace trawlix {

void TQtDispatcher::Post(std::function<void()> task) {
    // The task catches what its handler raises and carries it back to the
    // job; nothing crosses the event loop.
    QMetaObject::invokeMethod(
        this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

}  // namespace trawlix
