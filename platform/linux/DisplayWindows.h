#pragma once
// Top-level windows on the X display, reached through the xcb library that
// is already in the process (the toolkit's, or a library's own Xlib). Each
// call makes a connection of its own for a moment. Where no xcb is loaded
// (Wayland without X, Windows) there are no windows to find or close.
// Tests: no unit test (it needs an X server): the e2e groups foreign_window,
// foreign_window_owner_unknown (a server without the X Resource extension),
// close_main and placement.

#include "platform/core/WindowPlacement.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using DisplayWindow = std::uint32_t;

// The top-level windows with exactly this title that this process made,
// also when a window manager has framed them. Which client made a window,
// and so which process, only the X server knows (the X Resource
// extension, 1.2 or later, through libxcb-res): where it cannot tell,
// *ownerUnknown is set and no window is given, so that a window of another
// program is never taken for one of ours.
std::vector<DisplayWindow> FindOwnWindows(const std::string& title, bool* ownerUnknown);

// Asks each window to close, as a window manager's close button does.
void CloseWindows(const std::vector<DisplayWindow>& windows);

// Gives each window the icon (_NET_WM_ICON: for each size its width, its
// height and its ARGB pixels, row by row; empty: none) and, where no window
// manager runs, moves it to where PlaceBeside puts a window of its size. A
// window manager places windows itself and is left to it: one runs when the
// root window names its check window (_NET_SUPPORTING_WM_CHECK) and that
// window names itself (a manager that has gone leaves a stale name).
void PlaceWindows(const std::vector<DisplayWindow>& windows, const WindowPlace& place,
                  const std::vector<std::uint32_t>& icon);

} // namespace platform
