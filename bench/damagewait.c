/* Prints when a window's bottom strip is drawn on the X server: the moment
 * a report reaches the status bar of a program whose text we cannot read
 * from outside (the Windows program under Wine).
 * usage: damagewait WINDOW-ID STRIP-PIXELS SECONDS
 * Prints "ready" once it listens, then "<CLOCK_MONOTONIC seconds>" for each
 * damage that reaches into the bottom STRIP-PIXELS rows of the window, for
 * SECONDS; exits 0 (1 when the window or the extension is missing). */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: damagewait WINDOW-ID STRIP-PIXELS SECONDS\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "damagewait: cannot open the display\n");
        return 1;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const int strip = atoi(argv[2]);
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
        fprintf(stderr, "damagewait: no DAMAGE extension\n");
        return 1;
    }
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, window, &attrs)) {
        fprintf(stderr, "damagewait: no window %s\n", argv[1]);
        return 1;
    }
    XDamageCreate(dpy, window, XDamageReportRawRectangles);
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    const double deadline = now() + atof(argv[3]);
    struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != event_base + XDamageNotify)
                continue;
            const XDamageNotifyEvent* d = (const XDamageNotifyEvent*)&ev;
            if (d->area.y + d->area.height > attrs.height - strip) {
                printf("%.6f\n", now());
                fflush(stdout);
            }
        }
        const double left = deadline - now();
        if (left <= 0)
            return 0;
        poll(&pfd, 1, (int)(left * 1000) + 1);
    }
}
