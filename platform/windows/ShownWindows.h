#pragma once
// Windows: a thread's shown windows asked to close, as a user closes them.
// A body that waits in a window's message loop (the library's preview)
// returns when that window is closed.
// Tests: tests/window/tst_TApplication.cpp under Wine and
// tests/windows/program-under-wine.sh (program end and a removed camera
// close the preview).

#include <windows.h>

namespace platform {

// Posts WM_CLOSE to each visible top-level window of the thread. Only what
// the user sees: the thread's hidden helper windows (input method, COM)
// must stay.
void CloseShownWindows(DWORD threadId);

} // namespace platform
