/* Prints when a top-level window with a given title is mapped on the X
 * server.  usage: mapwait TITLE TIMEOUT-SECONDS
 * Prints "ready" once it listens, then "<CLOCK_MONOTONIC seconds> <window>"
 * when the window maps, and exits 0; exits 1 on timeout.  The benchmark
 * starts the program after "ready", so the two clocks are the same one. */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static int has_title(Display* dpy, Window w, const char* title)
{
    char* name = NULL;
    int match = 0;
    if (XFetchName(dpy, w, &name) && name) {
        match = strcmp(name, title) == 0;
        XFree(name);
    }
    return match;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: mapwait TITLE TIMEOUT-SECONDS\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "mapwait: cannot open the display\n");
        return 2;
    }
    const double deadline = now() + atof(argv[2]);
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    printf("ready\n");
    fflush(stdout);
    struct pollfd pfd = {ConnectionNumber(dpy), POLLIN, 0};
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && has_title(dpy, ev.xmap.window, argv[1])) {
                printf("%.6f 0x%lx\n", now(), (unsigned long)ev.xmap.window);
                return 0;
            }
        }
        const double left = deadline - now();
        if (left <= 0)
            break;
        poll(&pfd, 1, (int)(left * 1000) + 1);
    }
    fprintf(stderr, "mapwait: no window '%s' mapped in time\n", argv[1]);
    return 1;
}
