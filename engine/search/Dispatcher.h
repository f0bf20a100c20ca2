// The hand-over seam between job threads and the UI thread: a job posts a task
// that the UI thread runs later. The window implements it on the Qt event
// loop; tests and the command-line front end use TEventLoop. Post may be
// called from any thread; tasks run on the dispatcher's own thread, in the
// order posted. A dispatcher must outlive every thread that may post to it:
// a posting thread can still be inside Post when its task has already run.
#pragma once

#include <functional>

namespace trawlix {

class IDispatcher {
public:
    virtual ~IDispatcher() = default;
    virtual void Post(std::function<void()> task) = 0;
};

// The dispatcher of the UI thread, used by jobs created without an explicit
// one. Set once by the program's entry before the first job starts.
IDispatcher* MainDispatcher();
void SetMainDispatcher(IDispatcher* dispatcher);

}  // namespace trawlix
