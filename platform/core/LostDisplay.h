#pragma once
// Losing the display ends the process at once: one line on the standard
// error stream and status 1, whichever thread notices first, so that no
// two threads run the exit handlers at the same time.

namespace platform {

// Idempotent; called again once a library has brought its own display
// connection.
void EndProgramOnLostDisplay();
// From here on an exit() is the program's own.
void NormalProgramEnd();
// The ending itself: line (with its line break) goes out, unless another
// thread is already ending the process.
[[noreturn]] void EndForLostDisplay(const char* line);
// The one line of a lost display, whichever connection noticed it: the
// toolkit's to an X server or a Wayland compositor, or a library's own.
inline constexpr const char* kLostDisplayLine = "testzbar: the connection to the display was lost\n";

} // namespace platform
