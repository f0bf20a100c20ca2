// Thread priority for search work: every thread of a job runs one nice step
// below the UI, so long walks never make the window sluggish. Called on the
// thread whose priority changes.
#pragma once

namespace trawlix {

// Lowers the calling thread's priority by one step (Linux keeps a nice value
// per thread); does nothing at the lowest priority or when refused.
void LowerThreadPriority();

}  // namespace trawlix
