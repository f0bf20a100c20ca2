// Starting a program that outlives the window, with an argument list and
// never through a shell, and finding programs on PATH. Free of Qt and of
// GLib's headers (GLib and Qt both claim the word `signals`). Arguments are
// the bytes the program receives. Any thread.
#pragma once

#include <string>
#include <vector>

namespace trawlix {

// Starts argv[0] (looked up on PATH unless it holds a "/") with argv as its
// arguments, detached: nobody waits for it, and it keeps running when the
// window closes. It inherits the environment and the standard streams, no
// other descriptor. Empty when it was started, else the reason it was not
// (a missing or unexecutable program is known before this returns).
std::string SpawnDetached(const std::vector<std::string>& argv);

// Whether name is a program that SpawnDetached would find.
bool ProgramOnPath(const std::string& name);

}  // namespace trawlix
