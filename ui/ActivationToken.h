// The desktop's activation (startup) token for a window that the program has
// another program open for the user: the file manager's Properties or folder
// window, an application opened on a file. Without it the desktop's focus
// stealing prevention keeps the new window behind Trawlix. On X11 it is a
// startup notification id that carries the X server time of the user's last
// key or button event (the click that asked for the window), which window
// managers compare with the time of the user's last action. It goes to the
// FileManager1 calls as their startup id, and to launched applications as
// DESKTOP_STARTUP_ID and XDG_ACTIVATION_TOKEN. UI thread.
#pragma once

#include <functional>
#include <string>

namespace trawlix {

// Starts following the user's key and button events on X11; the program's
// window calls it when it is made. Does nothing on other platforms.
void TrackUserInput();

// A new token for one window to be opened; empty where the platform gives
// none (Qt's Wayland client of this Qt version offers no way to ask the
// compositor for one).
std::string NewActivationToken();

// Where NewActivationToken comes from; tests put their own here.
using TActivationTokenSource = std::function<std::string()>;
TActivationTokenSource& ActivationTokenSource();

}  // namespace trawlix
