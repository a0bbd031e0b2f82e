/*
 * Enumerates the thread's top-level windows and posts the close, so callers do not wait for that
 * thread.
 */
#include "ShownWindows.h"

namespace platform {

namespace {

BOOL CALLBACK CloseShownWindow(HWND window, LPARAM)
{
    if (IsWindowVisible(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

} // namespace

void CloseShownWindows(DWORD threadId) { EnumThreadWindows(threadId, CloseShownWindow, 0); }

} // namespace platform
