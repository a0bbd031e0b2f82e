#pragma once
// Top-level windows on the X display, reached through the xcb library that
// is already in the process (the toolkit's, or a library's own Xlib). Each
// call makes a connection of its own for a moment. Where no xcb is loaded
// (Wayland without X, Windows) there are no windows to find or close.

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using DisplayWindow = std::uint32_t;

// The top-level windows with exactly this title, also when a window
// manager has framed them.
std::vector<DisplayWindow> FindWindows(const std::string& title);

// Asks each window to close, as a window manager's close button does.
void CloseWindows(const std::vector<DisplayWindow>& windows);

} // namespace platform
