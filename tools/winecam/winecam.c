/* A simulated webcam for Wine: a 32-bit library loaded with LD_PRELOAD into
 * Wine, answering for /dev/video0 the libc calls through which Wine's video
 * capture reaches V4L2 (stat to list the device, open64, ioctl, read, close).
 * The device offers one format, BGR24 640x480 at a few frames a second, and
 * read() capture only; each read waits for the next frame, as a camera does
 * (a read that says "try again" makes Wine spin).
 *
 * Settings, all optional: WINECAM_IMAGE (a PGM greymap, centred on a white
 * frame; without it the frame is white), WINECAM_FPS (15), WINECAM_DEVICE
 * (/dev/video0), WINECAM_LOG (a file that gets "open" and "close" lines),
 * WINECAM_CONTROL (a file read at each frame: "gone" unplugs the camera,
 * reads then fail with ENODEV and the device node is no more; "image PATH"
 * shows that PGM from the next frame on, "image -" a white frame; the log
 * then gets "frame <CLOCK_MONOTONIC seconds> PATH" for the first frame
 * that carries it).
 * As Linux's uvcvideo: any number of handles may be open; the first that
 * sets the format or reads holds the camera until it is closed, and every
 * other handle gets EBUSY from S_FMT and read(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../preload/entry_args.h"
#include "../preload/v4l2_answers.h"

#define EXPORT __attribute__((visibility("default")))
#define WIDTH 640
#define HEIGHT 480
#define FRAME_SIZE (WIDTH * HEIGHT * 3)

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static const char *device = "/dev/video0";
static unsigned fps = 15;
static unsigned char *frame; /* BGR, top row first */
static char shown[4096];     /* the picture set by the control file */
#define MAX_HANDLES 16
static int handles[MAX_HANDLES] = {[0 ... MAX_HANDLES - 1] = -1}; /* open handles; -1: free */
static int holder = -1;                                           /* the handle that holds the camera */
static struct timespec next_frame;

static void *next(const char *name)
{
    void *f = dlsym(RTLD_NEXT, name);
    if (!f) {
        fprintf(stderr, "winecam: no %s after this library\n", name);
        abort();
    }
    return f;
}

static void log_line(const char *what)
{
    const char *path = getenv("WINECAM_LOG");
    if (!path || !*path)
        return;
    FILE *f = fopen(path, "a");
    if (f) {
        fprintf(f, "%s %d\n", what, (int)getpid());
        fclose(f);
    }
}

/* Reads a binary PGM (P5, maxval 255) and centres it on the white frame. */
static void load_image(const char *path)
{
    memset(frame, 255, FRAME_SIZE);
    if (strcmp(path, "-") == 0)
        return;
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "winecam: cannot open %s\n", path);
        return;
    }
    unsigned w = 0, h = 0, maxval = 0;
    char magic[3] = {0};
    int ok = fscanf(f, "%2s", magic) == 1 && strcmp(magic, "P5") == 0;
    /* Comments between the header fields. */
    unsigned *fields[] = {&w, &h, &maxval};
    for (int i = 0; ok && i < 3; ++i) {
        int c;
        while ((c = fgetc(f)) == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '#')
            if (c == '#')
                while ((c = fgetc(f)) != '\n' && c != EOF) {
                }
        ungetc(c, f);
        ok = fscanf(f, "%u", fields[i]) == 1;
    }
    ok = ok && fgetc(f) != EOF && maxval == 255 && w > 0 && h > 0 && w <= 4096 && h <= 4096;
    unsigned char *grey = ok ? malloc((size_t)w * h) : NULL;
    if (!grey || fread(grey, 1, (size_t)w * h, f) != (size_t)w * h) {
        fprintf(stderr, "winecam: %s is no 8-bit binary PGM\n", path);
        free(grey);
        fclose(f);
        return;
    }
    fclose(f);
    const int x0 = ((int)WIDTH - (int)w) / 2, y0 = ((int)HEIGHT - (int)h) / 2;
    for (int y = 0; y < (int)h; ++y)
        for (int x = 0; x < (int)w; ++x) {
            const int fx = x0 + x, fy = y0 + y;
            if (fx >= 0 && fx < WIDTH && fy >= 0 && fy < HEIGHT)
                memset(frame + ((size_t)fy * WIDTH + (size_t)fx) * 3, grey[(size_t)y * w + (size_t)x], 3);
        }
    free(grey);
}

static void configure(void)
{
    const char *s = getenv("WINECAM_DEVICE");
    if (s && *s)
        device = s;
    s = getenv("WINECAM_FPS");
    if (s && atoi(s) > 0 && atoi(s) <= 60)
        fps = (unsigned)atoi(s);
    frame = malloc(FRAME_SIZE);
    if (!frame)
        abort();
    memset(frame, 255, FRAME_SIZE);
    s = getenv("WINECAM_IMAGE");
    if (s && *s)
        load_image(s);
}

static int is_device(const char *path)
{
    pthread_once(&once, configure);
    return path && strcmp(path, device) == 0;
}

/* The control file's first line, or "" when there is none. */
static void read_control(char *line, size_t size)
{
    line[0] = '\0';
    const char *path = getenv("WINECAM_CONTROL");
    if (!path || !*path)
        return;
    int (*real_open)(const char *, int, ...) = next("open64");
    ssize_t (*real_read)(int, void *, size_t) = next("read");
    int (*real_close)(int) = next("close");
    const int fd = real_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const ssize_t n = real_read(fd, line, size - 1);
    real_close(fd);
    line[n > 0 ? n : 0] = '\0';
    line[strcspn(line, "\r\n")] = '\0';
}

/* Whether the control file says the camera has been pulled out. */
static int unplugged(void)
{
    char line[16];
    read_control(line, sizeof line);
    return strncmp(line, "gone", 4) == 0;
}

static int handle_slot(int fd) /* with the lock */
{
    for (int i = 0; i < MAX_HANDLES; ++i)
        if (fd >= 0 && handles[i] == fd)
            return i;
    return -1;
}

static int is_camera(int fd)
{
    pthread_mutex_lock(&lock);
    const int yes = handle_slot(fd) >= 0;
    pthread_mutex_unlock(&lock);
    return yes;
}

/* 0 when fd holds the camera (taking it if no handle does), else EBUSY. */
static int take(int fd)
{
    pthread_mutex_lock(&lock);
    if (holder < 0) {
        holder = fd;
        clock_gettime(CLOCK_MONOTONIC, &next_frame);
    }
    const int mine = holder == fd;
    pthread_mutex_unlock(&lock);
    if (!mine)
        log_line("busy");
    return mine ? 0 : -1;
}

/* ---- open and close ---- */

static int open_camera(int flags)
{
    /* A real descriptor, so that whatever Wine does with it besides our
     * calls (fcntl, dup) stays harmless. */
    int (*real_open)(const char *, int, ...) = next("open64");
    const int fd = real_open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0)
        return -1;
    pthread_mutex_lock(&lock);
    int slot = -1;
    for (int i = 0; i < MAX_HANDLES && slot < 0; ++i)
        if (handles[i] < 0)
            slot = i;
    if (slot >= 0)
        handles[slot] = fd;
    pthread_mutex_unlock(&lock);
    if (slot < 0) {
        int (*real_close)(int) = next("close");
        real_close(fd);
        errno = EMFILE;
        return -1;
    }
    if (fd >= 0)
        log_line("open");
    return fd;
}

// The camera, or the real entry of that name with the mode the caller gave.
static int open_path(const char *entry, const char *path, int flags, mode_t mode)
{
    if (is_device(path)) {
        if (unplugged()) {
            errno = ENOENT;
            return -1;
        }
        return open_camera(flags);
    }
    int (*real)(const char *, int, ...) = next(entry);
    return real(path, flags, mode);
}

EXPORT int open64(const char *path, int flags, ...)
{
    return open_path("open64", path, flags, ENTRY_OPEN_MODE(flags));
}

EXPORT int open(const char *path, int flags, ...)
{
    return open_path("open", path, flags, ENTRY_OPEN_MODE(flags));
}

EXPORT int close(int fd)
{
    int released = 0;
    pthread_mutex_lock(&lock);
    const int slot = handle_slot(fd);
    if (slot >= 0) {
        handles[slot] = -1;
        if (holder == fd)
            holder = -1;
        released = 1;
    }
    pthread_mutex_unlock(&lock);
    if (released)
        log_line("close");
    int (*real)(int) = next("close");
    return real(fd);
}

/* ---- stat: a character device, as /dev/null is one ---- */

EXPORT int __stat64_time64(const char *path, void *buf)
{
    int (*real)(const char *, void *) = next("__stat64_time64");
    if (is_device(path) && unplugged()) {
        errno = ENOENT;
        return -1;
    }
    return real(is_device(path) ? "/dev/null" : path, buf);
}

EXPORT int stat64(const char *path, struct stat64 *buf)
{
    int (*real)(const char *, struct stat64 *) = next("stat64");
    if (is_device(path) && unplugged()) {
        errno = ENOENT;
        return -1;
    }
    return real(is_device(path) ? "/dev/null" : path, buf);
}

/* ---- read: one frame, at the frame rate ---- */

EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    ssize_t (*real)(int, void *, size_t) = next("read");
    if (!is_camera(fd))
        return real(fd, buf, count);
    if (take(fd) != 0) {
        errno = EBUSY;
        return -1;
    }
    pthread_mutex_lock(&lock);
    struct timespec due = next_frame;
    next_frame.tv_nsec += 1000000000L / fps;
    if (next_frame.tv_nsec >= 1000000000L) {
        next_frame.tv_nsec -= 1000000000L;
        next_frame.tv_sec += 1;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* After a pause in reading, frames start again from now. */
    if (now.tv_sec > next_frame.tv_sec + 1) {
        next_frame = now;
        due = now;
    }
    pthread_mutex_unlock(&lock);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, NULL) == EINTR) {
    }
    char control[sizeof shown];
    read_control(control, sizeof control);
    if (strncmp(control, "gone", 4) == 0) {
        errno = ENODEV;
        return -1;
    }
    int changed = 0;
    pthread_mutex_lock(&lock);
    if (strncmp(control, "image ", 6) == 0 && strcmp(control + 6, shown) != 0) {
        memmove(shown, control + 6, strlen(control + 6) + 1);
        load_image(shown);
        changed = 1;
    }
    const size_t n = count < FRAME_SIZE ? count : FRAME_SIZE;
    memcpy(buf, frame, n);
    pthread_mutex_unlock(&lock);
    if (changed) {
        struct timespec at;
        clock_gettime(CLOCK_MONOTONIC, &at);
        char line[sizeof shown + 40];
        snprintf(line, sizeof line, "frame %ld.%06ld %s", (long)at.tv_sec, at.tv_nsec / 1000, shown);
        log_line(line);
    }
    return (ssize_t)n;
}

/* ---- ioctl ---- */

static int fail(int err)
{
    errno = err;
    return -1;
}

static int camera_ioctl(int fd, unsigned long request, void *arg)
{
    if (!capture_type_ok(request, arg))
        return fail(EINVAL);
    switch (request) {
    case VIDIOC_QUERYCAP:
        answer_querycap(arg, "winecam", "platform:winecam", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_READWRITE, 0);
        return 0;
    case VIDIOC_ENUM_FMT: {
        struct v4l2_fmtdesc *d = arg;
        if (d->index != 0 || d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        answer_fmtdesc(d, V4L2_PIX_FMT_BGR24, 0, "BGR24");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        struct v4l2_frmsizeenum *s = arg;
        if (s->index != 0 || s->pixel_format != V4L2_PIX_FMT_BGR24)
            return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = WIDTH;
        s->discrete.height = HEIGHT;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        struct v4l2_frmivalenum *i = arg;
        if (i->index != 0 || i->pixel_format != V4L2_PIX_FMT_BGR24 || i->width != WIDTH ||
            i->height != HEIGHT)
            return fail(EINVAL);
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        i->discrete.numerator = 1;
        i->discrete.denominator = fps;
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        struct v4l2_format *f = arg;
        if (request == VIDIOC_S_FMT && take(fd) != 0)
            return fail(EBUSY);
        answer_pix_format(&f->fmt.pix, V4L2_PIX_FMT_BGR24, WIDTH, HEIGHT, WIDTH * 3, FRAME_SIZE);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: answer_capture_parm(arg, (struct v4l2_fract){1, fps}); return 0;
    default:
        /* No controls, no buffers: read() capture only. */
        return fail(EINVAL);
    }
}

// The camera, or the real entry of that name.
static int ioctl_fd(const char *entry, int fd, unsigned long request, void *arg)
{
    if (is_camera(fd))
        return unplugged() ? fail(ENODEV) : camera_ioctl(fd, request, arg);
    int (*real)(int, unsigned long, ...) = next(entry);
    return real(fd, request, arg);
}

EXPORT int __ioctl_time64(int fd, unsigned long request, ...)
{
    return ioctl_fd("__ioctl_time64", fd, request, ENTRY_ARG(request, void *));
}

EXPORT int ioctl(int fd, unsigned long request, ...)
{
    return ioctl_fd("ioctl", fd, request, ENTRY_ARG(request, void *));
}
