#pragma once
// Windows: the windows that the calling thread has made and not shown yet
// (a library's preview, between its init and its show) get the program's
// icon and their place. Windows itself puts a new window near the top
// left corner of the screen whatever it covers, so the program places it.

#ifdef _WIN32

#  include "platform/core/WindowPlacement.h"

namespace platform {

// Each of the thread's top-level windows with a title bar that is not
// shown: its icons, big and small, become the program's ("MAINICON"), and
// it moves to where PlaceBeside puts a window of its size (when the place
// is known).
void PlaceNewThreadWindows(const WindowPlace& place);

} // namespace platform

#endif // _WIN32
