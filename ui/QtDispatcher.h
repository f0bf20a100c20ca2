// The hand-over to the UI thread on Qt's event loop: a job's task is queued
// as an event for this object, which lives on the UI thread, and runs there
// when the loop comes to it. Post from any thread. The dispatcher must outlive
// every job that may still post to it (the program's entry terminates and
// joins them first).
#pragma once

#include <QObject>

#include "engine/Dispatcher.h"

namespace trawlix {

class TQtDispatcher : public QObject, public IDispatcher {
    Q_OBJECT
public:
    explicit TQtDispatcher(QObject* parent = nullptr) : QObject(parent) {}
    void Post(std::function<void()> task) override;
};

}  // namespace trawlix
