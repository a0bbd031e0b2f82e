#include "NewWindowsPlace.h"

#ifdef _WIN32

#  include <windows.h>

namespace platform {

namespace {

// The program's icon in one of the system's two sizes; shared, so that it
// lives as long as the program and is never destroyed under a window.
HICON ProgramIcon(int widthMetric, int heightMetric)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                         GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_SHARED));
}

BOOL CALLBACK PlaceIfNew(HWND window, LPARAM data)
{
    // Shown windows are placed already; the thread's helpers (input
    // method, COM) have no title bar and never show.
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (IsWindowVisible(window) || (style & WS_CAPTION) != WS_CAPTION || GetWindow(window, GW_OWNER))
        return TRUE;
    if (HICON big = ProgramIcon(SM_CXICON, SM_CYICON))
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = ProgramIcon(SM_CXSMICON, SM_CYSMICON))
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    const auto& place = *reinterpret_cast<const WindowPlace*>(data);
    RECT frame;
    if (place.Known() && GetWindowRect(window, &frame)) {
        const ScreenPoint at = PlaceBeside(frame.right - frame.left, frame.bottom - frame.top, place);
        SetWindowPos(window, nullptr, at.X, at.Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return TRUE;
}

} // namespace

void PlaceNewThreadWindows(const WindowPlace& place)
{
    EnumThreadWindows(GetCurrentThreadId(), PlaceIfNew, reinterpret_cast<LPARAM>(&place));
}

} // namespace platform

#endif // _WIN32
