#include "NewWindowsPlace.h"

#ifdef _WIN32

#  include <windows.h>

namespace platform {

namespace {

// Where a window waits for its first show: the place, and the window
// procedure it had.
struct Waiting {
    WindowPlace Place;
    WNDPROC Procedure;
    // The window's kind of text, kept: a procedure set through the other
    // kind would turn an ANSI window (ZBar's) into a Unicode one.
    bool Wide;
};
constexpr wchar_t kWaitingProperty[] = L"TestZBarPlaceAtShow";

// The program's icon in one of the system's two sizes; shared, so that it
// lives as long as the program and is never destroyed under a window.
HICON ProgramIcon(int widthMetric, int heightMetric)
{
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON,
                                         GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_SHARED));
}

// A library sizes its window only when it shows it (ZBar: to the video's
// size): the place is taken at that first show, from the size it then
// has, before anything is drawn. Then the window has its own procedure
// back.
LRESULT CALLBACK PlaceAtShow(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* waiting = static_cast<Waiting*>(GetPropW(window, kWaitingProperty));
    if (!waiting)
        return DefWindowProcW(window, message, wParam, lParam);
    const WNDPROC procedure = waiting->Procedure;
    const bool wide = waiting->Wide;
    const bool shows =
        message == WM_WINDOWPOSCHANGING && (reinterpret_cast<WINDOWPOS*>(lParam)->flags & SWP_SHOWWINDOW);
    if (shows || message == WM_NCDESTROY) {
        if (shows) {
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            RECT frame{};
            GetWindowRect(window, &frame);
            const int width = (pos->flags & SWP_NOSIZE) ? frame.right - frame.left : pos->cx;
            const int height = (pos->flags & SWP_NOSIZE) ? frame.bottom - frame.top : pos->cy;
            const ScreenPoint at = PlaceBeside(width, height, waiting->Place);
            pos->x = at.X;
            pos->y = at.Y;
            pos->flags &= ~UINT(SWP_NOMOVE);
        }
        if (wide)
            SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
        else
            SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
        RemovePropW(window, kWaitingProperty);
        delete waiting;
    }
    return wide ? CallWindowProcW(procedure, window, message, wParam, lParam)
                : CallWindowProcA(procedure, window, message, wParam, lParam);
}

BOOL CALLBACK PlaceIfNew(HWND window, LPARAM data)
{
    // Shown windows are placed already; the thread's helpers (input
    // method, COM) have no title bar and never show.
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    if (IsWindowVisible(window) || (style & WS_CAPTION) != WS_CAPTION || GetWindow(window, GW_OWNER) ||
        GetPropW(window, kWaitingProperty))
        return TRUE;
    if (HICON big = ProgramIcon(SM_CXICON, SM_CYICON))
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    if (HICON small = ProgramIcon(SM_CXSMICON, SM_CYSMICON))
        SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    const auto& place = *reinterpret_cast<const WindowPlace*>(data);
    if (!place.Known())
        return TRUE;
    auto* waiting = new Waiting{place, nullptr, IsWindowUnicode(window) != FALSE};
    if (!SetPropW(window, kWaitingProperty, waiting)) {
        delete waiting;
        return TRUE;
    }
    const auto procedure = reinterpret_cast<LONG_PTR>(PlaceAtShow);
    waiting->Procedure = reinterpret_cast<WNDPROC>(waiting->Wide ? SetWindowLongPtrW(window, GWLP_WNDPROC, procedure)
                                                                 : SetWindowLongPtrA(window, GWLP_WNDPROC, procedure));
    if (!waiting->Procedure) {
        RemovePropW(window, kWaitingProperty);
        delete waiting;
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
