/* How long a Windows program waits when it takes a shown window off the
 * screen, each way there is; for Wine without a window manager, which waits
 * for one to confirm the hide of a window it manages.
 *
 *   i686-w64-mingw32-gcc -O2 -Wall -o wine_hide_wait.exe bench/wine_hide_wait.c
 *   wine wine_hide_wait.exe hide|offscreen|minimize|restyle|parent|destroy|popup
 *
 * Each run shows a window with a title bar (popup: one without, shown
 * inactive), lets it settle, then does the one thing named and hides it,
 * printing the milliseconds of each call. */
#include <windows.h>
#include <stdio.h>
#include <string.h>

static double now(void)
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return (double)c.QuadPart * 1000.0 / (double)f.QuadPart;
}

static void pump(int ms)
{
    const double end = now() + ms;
    MSG m;
    while (now() < end) {
        while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        Sleep(5);
    }
}

int main(int argc, char** argv)
{
    const char* how = argc > 1 ? argv[1] : "hide";
    const int popup = strcmp(how, "popup") == 0;
    WNDCLASSW wc = {0};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(0);
    wc.lpszClassName = L"HideWait";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, L"HideWait", L"Hide wait", popup ? WS_POPUP : WS_OVERLAPPEDWINDOW, 100, 100, 300, 200,
                             0, 0, wc.hInstance, 0);
    ShowWindow(w, popup ? SW_SHOWNOACTIVATE : SW_SHOWNORMAL);
    pump(500);
    double t = now();
    if (strcmp(how, "offscreen") == 0) {
        SetWindowPos(w, 0, -10000, -10000, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        printf("move off the screen: %.0f ms\n", now() - t);
    } else if (strcmp(how, "minimize") == 0) {
        ShowWindow(w, SW_MINIMIZE);
        printf("minimise: %.0f ms\n", now() - t);
        pump(300);
    } else if (strcmp(how, "restyle") == 0) {
        SetWindowLongW(w, GWL_STYLE, WS_POPUP | WS_VISIBLE);
        SetWindowLongW(w, GWL_EXSTYLE, 0);
        SetWindowPos(w, 0, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
        printf("no title bar any more: %.0f ms\n", now() - t);
        pump(300);
    } else if (strcmp(how, "parent") == 0) {
        SetParent(w, HWND_MESSAGE);
        printf("SetParent(HWND_MESSAGE): %.0f ms\n", now() - t);
    } else if (strcmp(how, "destroy") == 0) {
        DestroyWindow(w);
        printf("destroy while shown: %.0f ms\n", now() - t);
        return 0;
    }
    t = now();
    ShowWindow(w, SW_HIDE);
    printf("hide: %.0f ms\n", now() - t);
    DestroyWindow(w);
    return 0;
}
