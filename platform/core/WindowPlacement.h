#pragma once
// Where a second window goes so that it leaves the main window readable:
// beside it where the screen has room, else where it covers least of the
// part that matters (the log). Plain arithmetic in the system's pixels,
// the same for X11 and Windows.
// Tests: tests/unit/WindowPlacementTest.cpp (platform_tests), the e2e group
// placement.

namespace platform {

struct ScreenRect {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;

    bool Empty() const { return Width <= 0 || Height <= 0; }
    int Right() const { return X + Width; } // one past the last column
    int Bottom() const { return Y + Height; }
};

struct ScreenPoint {
    int X = 0;
    int Y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// What a window is placed against, in the system's pixels on the screen.
struct WindowPlace {
    ScreenRect Beside;    // the main window, its frame included
    ScreenRect KeepClear; // the log, inside it
    ScreenRect Screen;    // the screen's room (without the task bar)
    bool Known() const { return !Beside.Empty() && !Screen.Empty(); }
};

// The top left corner for a window of width x height (its frame included):
// wholly on the screen beside the main window (right of it, else left,
// below, above; lined up with its top or left edge, moved along it just
// far enough to be on the screen); where none of these has room, the
// position on the screen that covers least of KeepClear, then least of
// the main window, then stays nearest to it. A window larger than the
// screen keeps its top left corner on it.
ScreenPoint PlaceBeside(int width, int height, const WindowPlace& place);

} // namespace platform
