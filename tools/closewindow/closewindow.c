/* closewindow: asks an X11 window to close the way a window manager does,
 * with a WM_DELETE_WINDOW client message, so that tests can close windows
 * without running a window manager.  Destroying the window instead (as
 * `xdotool windowclose` does) is not what a user's close button does.
 *
 * usage: closewindow [-t SECONDS] [-a] [TITLE | -i WINDOW-ID]
 *   TITLE defaults to "zbar barcode reader"; -t waits up to SECONDS for the
 *   window to appear (default 0); -a closes every window with that title.
 * Exit status: 0 sent, 1 no such window, 2 usage or no display.
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* A window may vanish while the tree is walked: ignore its errors. */
static int ignore_error(Display *d, XErrorEvent *e)
{
    (void)d;
    (void)e;
    return 0;
}

static int title_is(Display *d, Window w, const char *title)
{
    int match = 0;
    Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char *data = NULL;
    if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        match = type == utf8 && strcmp((char *)data, title) == 0;
        XFree(data);
        if (match)
            return 1;
    }
    char *name = NULL;
    if (XFetchName(d, w, &name) && name) {
        match = strcmp(name, title) == 0;
        XFree(name);
    }
    return match;
}

static size_t find(Display *d, Window w, const char *title, Window *out, size_t max, size_t found)
{
    if (found < max && title_is(d, w, title))
        out[found++] = w;
    Window root, parent, *kids = NULL;
    unsigned nkids = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &nkids))
        return found;
    for (unsigned i = 0; i < nkids && found < max; i++)
        found = find(d, kids[i], title, out, max, found);
    if (kids)
        XFree(kids);
    return found;
}

static int send_delete(Display *d, Window w)
{
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    return XSendEvent(d, w, False, NoEventMask, &ev) != 0;
}

int main(int argc, char **argv)
{
    const char *title = "zbar barcode reader";
    double timeout = 0;
    int all = 0;
    Window id = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
            timeout = atof(argv[++i]);
        } else if (strcmp(argv[i], "-a") == 0) {
            all = 1;
        } else if (strcmp(argv[i], "-i") == 0 && i + 1 < argc) {
            id = (Window)strtoul(argv[++i], NULL, 0);
        } else if (argv[i][0] == '-' && argv[i][1]) {
            fprintf(stderr, "usage: %s [-t SECONDS] [-a] [TITLE | -i WINDOW-ID]\n", argv[0]);
            return 2;
        } else {
            title = argv[i];
        }
    }
    Display *d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "closewindow: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    Window wins[64];
    size_t n = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (id) {
            wins[0] = id;
            n = 1;
        } else {
            n = find(d, DefaultRootWindow(d), title, wins, all ? 64 : 1, 0);
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        double waited = (double)(now.tv_sec - start.tv_sec) + (double)(now.tv_nsec - start.tv_nsec) / 1e9;
        if (n || waited >= timeout)
            break;
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, NULL);
    }
    if (!n) {
        fprintf(stderr, "closewindow: no window titled '%s'\n", title);
        XCloseDisplay(d);
        return 1;
    }
    int ok = 1;
    for (size_t i = 0; i < n; i++)
        ok &= send_delete(d, wins[i]);
    XSync(d, False);
    XCloseDisplay(d);
    return ok ? 0 : 1;
}
