/* A simulated V4L2 webcam for tests and demos, loaded with LD_PRELOAD.
 *
 * libzbar talks to cameras through libv4l2 (v4l2_open, v4l2_ioctl, ...).
 * Defining those functions here puts them ahead of the real libv4l2, so
 * one device path (FAKECAM_DEVICE, /dev/video0 by default) becomes a camera
 * that shows PGM pictures on the wall clock; every other path and handle
 * goes to the real libv4l2.  The handle given out is a timerfd armed at the
 * frame period while streaming, so poll() on it behaves like on a camera.
 *
 * Settings: see README.md beside this file.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#define FC_EXPORT __attribute__((visibility("default")))
/* Caps what REQBUFS grants, and is also the size of the queue ring. */
#define FC_MAX_BUFFERS 8

/* The real libv4l2's entry points, looked up on first use. */
typedef int (*open_fn)(const char *, int, ...);
typedef int (*close_fn)(int);
typedef int (*ioctl_fn)(int, unsigned long int, ...);
typedef void *(*mmap_fn)(void *, size_t, int, int, int, int64_t);
typedef int (*munmap_fn)(void *, size_t);
typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef int (*fstat_fn)(int, struct stat *);

/* An entry holds from its start until the next entry's start, so the array has to be sorted by
   start. */
struct scene_entry {
    double start;          /* seconds after the origin */
    int image;             /* index into images, -1 for a plain white frame */
};

/* Owns both its name and its pixels; forget_scene frees them. */
struct image {
    char *name;            /* as written in the scene, for the log */
    unsigned char *pixels; /* a whole frame, width x height */
};

struct buffer {
    unsigned char *mem;    /* page-aligned, from mmap */
    /* The frame's size in bytes; the mapping itself is buffer_stride long. */
    size_t length;
    int queued;            /* given to the driver by QBUF */
    /* Set by v4l2_mmap and cleared by v4l2_munmap; release_buffers leaves mapped memory to the
       program. */
    int mapped;
    unsigned flags;
};

/* Guards the handle, the buffers, the queue and the faults. It is not recursive, so code that
   holds it must not call poll() or the v4l2_ entries here. do_dqbuf lets go of it while it waits
   for a tick. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

/* Settings, read once. */
static int configured;
static char device_path[256] = "/dev/video0";
static unsigned width = 640, height = 480;
static double fps = 15.0;
/* A negative value means that no fixed origin was given. */
static double origin_fixed = -1.0; /* Unix time, when FAKECAM_ORIGIN is a number */
static int origin_at_load;        /* FAKECAM_ORIGIN=load */
static double load_time;
static double loop_period;        /* 0: the last picture stays */
static char *log_path;
static int verbose;
static char *scene_path;
static struct timespec scene_mtime;
/* -2 before the first look, -1 while the file cannot be read, otherwise its size at the last load.
   No real size equals either mark, so a file that appears is loaded. */
static off_t scene_size = -2;

/* Scene entries refer to pictures by index, so the array may move when it grows. */
static struct image *images;
static size_t image_count;
static struct scene_entry *scene;
static size_t scene_count;
/* Shown when no picture is due. It is null if its allocation failed, and do_dqbuf then leaves the
   buffer's content as it is. */
static unsigned char *white_frame;

/* The one open handle of the device, if any. */
static int cam_fd = -1;
static int cam_nonblock;
static int streaming;
/* Unix time of the last successful open, the scene's origin unless FAKECAM_ORIGIN sets another. */
static double open_time;
static struct buffer buffers[FC_MAX_BUFFERS];
static unsigned buffer_count;
/* Frame size rounded up to whole pages; buffer i has the mmap offset i * buffer_stride. */
static size_t buffer_stride;
/* A ring of buffer indexes in the order they were queued. QBUF refuses a buffer that is already in
   it, so it cannot hold more than FC_MAX_BUFFERS. */
static unsigned queue[FC_MAX_BUFFERS];
static unsigned queue_head, queue_len;
static uint32_t sequence;
static int last_image_shown; /* -2: none since STREAMON */

/* Faults, from the control file (FAKECAM_CONTROL), read again whenever it
 * changes: see README.md. */
enum fault { FAULT_NONE, FAULT_UNPLUG, FAULT_ERROR, FAULT_EMPTY, FAULT_TRUNCATED };
static char *control_path;
static struct timespec control_mtime;
/* Uses the same marks as scene_size: -2 before the first look, -1 while the file is absent. */
static off_t control_size = -2;
static enum fault fault;
static double stall_seconds;      /* a stall to start at the next chance */
static int fail_poll_pending;     /* one poll() reports POLLERR */
static int fail_dqbuf_pending;    /* one DQBUF fails with EIO */

/* Finds the real libv4l2's function, or null when there is none. The library handle is not closed,
   since that could unload the code the address points to. */
static void *next_symbol(const char *name)
{
    void *sym = dlsym(RTLD_NEXT, name);
    if (!sym) {
        /* libzbar is often dlopen'ed privately; its libv4l2 is then not in
         * the global scope that RTLD_NEXT searches. */
        void *h = dlopen("libv4l2.so.0", RTLD_NOW | RTLD_LOCAL);
        if (h)
            sym = dlsym(h, name);
    }
    return sym;
}

/* libc's own functions behind the ones defined here. */
static void *libc_symbol(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

/* Declares var in the calling block and looks it up by name. The result may be null, so users test
   var before calling it. The do-while covers only the assignment: var must outlive it. */
#define REAL(type, name, var)                                   \
    type var;                                                   \
    do {                                                        \
        void *sym_ = next_symbol(name);                         \
        memcpy(&var, &sym_, sizeof var);                        \
    } while (0)

/* A double keeps a present-day Unix time to within a microsecond, enough for frame periods and log
   lines. */
static double clock_seconds(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...)
{
    if (!verbose)
        return;
    va_list ap;
    va_start(ap, fmt);
    fputs("fakecam: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

/* One line per event, written with one write() on an O_APPEND handle so
 * that several processes can share a log file. */
static void log_event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Starts each line with the wall clock, which scenes run on, and the monotonic clock, which frame
   timestamps use. It may change errno, so callers set theirs after logging. */
static void log_event(const char *fmt, ...)
{
    if (!log_path && !verbose)
        return;
    char line[1024];
    int n = snprintf(line, sizeof line, "%.6f %.6f ", clock_seconds(CLOCK_REALTIME),
                     clock_seconds(CLOCK_MONOTONIC));
    va_list ap;
    va_start(ap, fmt);
    /* The capacity passed leaves one byte for the newline. vsnprintf returns the length it wanted
       rather than what it wrote, so n can point past the buffer until the next step. */
    n += vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
    va_end(ap);
    /* A text that was cut leaves n at 1022 of 1024: the newline then replaces the terminating
       zero, and 1023 bytes are written. */
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    if (verbose)
        fprintf(stderr, "fakecam: %.*s", n, line);
    if (log_path) {
        /* Opened afresh for each line, so no descriptor stays open in the host program between
           events. */
        int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t w = write(fd, line, (size_t)n);
            (void)w;
            close(fd);
        }
    }
}

/* ---- pictures ---------------------------------------------------------- */

static int pgm_token(FILE *f, unsigned long *out)
{
    int c;
    for (;;) {
        c = fgetc(f);
        if (c == '#') {
            while (c != '\n' && c != EOF)
                c = fgetc(f);
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            break;
        }
    }
    if (c < '0' || c > '9')
        return -1;
    unsigned long v = 0;
    while (c >= '0' && c <= '9') {
        v = v * 10 + (unsigned long)(c - '0');
        /* Tested at each digit, so a long run of digits is refused before v can overflow. */
        if (v > 100000000UL)
            return -1;
        c = fgetc(f);
    }
    *out = v;
    return 0; /* the single whitespace after the number is consumed */
}

/* Reads a P5 or P2 greymap and centres it on a white frame (cropping a
 * picture larger than the frame), scaling grey levels to 0..255. */
static unsigned char *load_pgm(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "fakecam: cannot open picture '%s': %s\n", path, strerror(errno));
        return NULL;
    }
    /* Both start as null so that the exits below may free them however far the work got; a bad
       header thus returns null. */
    unsigned char *frame = NULL, *row = NULL;
    char magic[2];
    unsigned long w, h, maxval;
    if (fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '2') ||
        pgm_token(f, &w) || pgm_token(f, &h) || pgm_token(f, &maxval) || w == 0 || h == 0 ||
        maxval == 0 || maxval > 65535) {
        fprintf(stderr, "fakecam: '%s' is not a PGM (P5 or P2) picture\n", path);
        goto out;
    }
    frame = malloc((size_t)width * height);
    row = malloc(w);
    if (!frame || !row)
        goto fail;
    memset(frame, 255, (size_t)width * height);
    /* Half the difference, negative for a larger picture. On a 640-wide frame a width of 320 gives
       160, and a width of 800 gives -80, which drops 80 columns on either side. */
    long off_x = ((long)width - (long)w) / 2, off_y = ((long)height - (long)h) / 2;
    /* Binary samples take two bytes, high byte first, once maxval does not fit in one. */
    int wide = maxval > 255;
    for (unsigned long y = 0; y < h; y++) {
        for (unsigned long x = 0; x < w; x++) {
            unsigned long v;
            if (magic[1] == '2') {
                if (pgm_token(f, &v))
                    goto short_file;
            } else if (wide) {
                int hi = fgetc(f), lo = fgetc(f);
                /* After the end of the file further reads fail too, so testing the low byte covers
                   both. */
                if (lo == EOF)
                    goto short_file;
                v = ((unsigned long)hi << 8) | (unsigned long)lo;
            } else {
                int c = fgetc(f);
                if (c == EOF)
                    goto short_file;
                v = (unsigned long)c;
            }
            /* A sample above maxval would scale past 255 and wrap in the byte. */
            if (v > maxval)
                v = maxval;
            /* With maxval 15, a sample of 7 becomes 7 * 255 / 15 = 119. */
            row[x] = (unsigned char)(v * 255 / maxval);
        }
        long fy = (long)y + off_y;
        /* Rows outside the frame are skipped only here, after they were read, because the file can
           only be followed in sequence. */
        if (fy < 0 || fy >= (long)height)
            continue;
        for (unsigned long x = 0; x < w; x++) {
            long fx = (long)x + off_x;
            if (fx >= 0 && fx < (long)width)
                frame[(size_t)fy * width + (size_t)fx] = row[x];
        }
    }
    goto out;
/* The labels run into one another: a short file is reported, then its partial frame is dropped,
   then the common cleanup runs. A failed allocation enters at the second label, and success goes
   straight to the last. */
short_file:
    fprintf(stderr, "fakecam: picture '%s' ends early\n", path);
fail:
    free(frame);
    frame = NULL;
out:
    free(row);
    fclose(f);
    return frame;
}

/* Returns the picture's index, or -3 on failure, since -1 already means white. Pictures are
   matched by the name as written, so a picture repeated in a scene is loaded once. */
static int add_image(const char *name, const char *path)
{
    for (size_t i = 0; i < image_count; i++)
        if (strcmp(images[i].name, name) == 0)
            return (int)i;
    unsigned char *px = load_pgm(path);
    if (!px)
        return -3;
    /* Kept apart from images until it is known to have worked, because a failed realloc leaves the
       old array valid and in use. */
    struct image *grown = realloc(images, (image_count + 1) * sizeof *images);
    if (!grown) {
        free(px);
        return -3;
    }
    images = grown;
    images[image_count].name = strdup(name);
    images[image_count].pixels = px;
    return (int)image_count++;
}

/* Adds one step to the scene and returns 0, or -1 when the picture or memory is not to be had. "-"
   needs no file and keeps index -1. With dir "demo", "a.pgm" becomes "demo/a.pgm"; an absolute
   name is used as it stands. */
static int add_entry(double start, const char *name, const char *dir)
{
    int idx = -1;
    if (strcmp(name, "-") != 0) {
        char path[4096];
        if (name[0] == '/' || !dir)
            snprintf(path, sizeof path, "%s", name);
        else
            snprintf(path, sizeof path, "%s/%s", dir, name);
        idx = add_image(name, path);
        if (idx == -3)
            return -1;
    }
    struct scene_entry *grown = realloc(scene, (scene_count + 1) * sizeof *scene);
    if (!grown)
        return -1;
    scene = grown;
    scene[scene_count].start = start;
    scene[scene_count].image = idx;
    scene_count++;
    return 0;
}

static int cmp_entry(const void *a, const void *b)
{
    const struct scene_entry *x = a, *y = b;
    /* Comparing twice gives -1, 0 or 1. Returning the difference as an int would turn 0.25 into 0
       and make two different starts look equal. */
    return (x->start > y->start) - (x->start < y->start);
}

/* Scene file: "<seconds> <picture>" per line (picture relative to the
 * file's folder, "-" for white), "loop <seconds>" to repeat, # comments. */
static void forget_scene(void)
{
    for (size_t i = 0; i < image_count; i++) {
        free(images[i].name);
        free(images[i].pixels);
    }
    free(images);
    free(scene);
    /* The next load grows both arrays with realloc, which needs null pointers and zero counts to
       start from. */
    images = NULL;
    scene = NULL;
    image_count = scene_count = 0;
    loop_period = 0;
}

static void load_scene(const char *path)
{
    /* The old scene goes first, so a file that cannot be opened leaves a white picture and not the
       former one. */
    forget_scene();
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "fakecam: cannot open scene '%s': %s\n", path, strerror(errno));
        return;
    }
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    /* Cuts the path down to its folder: "demo/wall.txt" gives "demo", and a bare "wall.txt" gives
       ".". For "/wall.txt" the result is empty, and add_entry's slash then leads to the root. */
    if (slash)
        *slash = '\0';
    else
        snprintf(dir, sizeof dir, ".");
    char line[4096];
    unsigned lineno = 0;
    while (fgets(line, sizeof line, f)) {
        lineno++;
        /* A # starts a comment anywhere in the line, so a picture's name cannot contain one. */
        char *hash = strchr(line, '#');
        if (hash)
            *hash = '\0';
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        char *end = p + strlen(p);
        /* Only the ends are trimmed, so blanks inside a picture's name are kept. */
        while (end > p && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t'))
            *--end = '\0';
        if (!*p)
            continue;
        if (strncmp(p, "loop", 4) == 0 && (p[4] == ' ' || p[4] == '\t')) {
            /* Text that is no number gives 0, which means no loop. */
            loop_period = strtod(p + 5, NULL);
            continue;
        }
        char *rest;
        double t = strtod(p, &rest);
        /* A number must come first and a blank must follow it. Trailing blanks are already gone,
           so that blank also proves that a name comes after it. */
        if (rest == p || (*rest != ' ' && *rest != '\t')) {
            fprintf(stderr, "fakecam: %s:%u: expected '<seconds> <picture>'\n", path, lineno);
            continue;
        }
        while (*rest == ' ' || *rest == '\t')
            rest++;
        /* A picture that fails to load costs only its own line; the rest of the scene is still
           read. */
        if (add_entry(t, rest, dir) != 0)
            fprintf(stderr, "fakecam: %s:%u: picture left out\n", path, lineno);
    }
    fclose(f);
    /* Lines may come in any order in the file, but image_now stops at the first entry that starts
       later than now. */
    qsort(scene, scene_count, sizeof *scene, cmp_entry);
}

/* Takes the settings from the environment at the first call; later changes to the environment have
   no effect. is_device calls it before it compares a path, as the device's path is one of the
   settings. */
static void configure(void)
{
    if (configured)
        return;
    configured = 1;
    const char *v;
    /* Any value except an empty one and "0" turns messages on. */
    verbose = (v = getenv("FAKECAM_VERBOSE")) && *v && strcmp(v, "0") != 0;
    if ((v = getenv("FAKECAM_DEVICE")) && *v)
        snprintf(device_path, sizeof device_path, "%s", v);
    if ((v = getenv("FAKECAM_SIZE")) && *v) {
        unsigned w, h;
        /* Both sides must be given and lie within 16..4096, which holds a frame to 16777216 bytes
           at most. A refused value leaves the default size. */
        if (sscanf(v, "%ux%u", &w, &h) == 2 && w >= 16 && h >= 16 && w <= 4096 && h <= 4096) {
            width = w;
            height = h;
        } else {
            fprintf(stderr, "fakecam: FAKECAM_SIZE '%s' ignored (want WxH)\n", v);
        }
    }
    if ((v = getenv("FAKECAM_FPS")) && *v) {
        double f = strtod(v, NULL);
        /* The limits give a frame period between about 4.2 ms and 10 s, which arm_timer can turn
           into nanoseconds. */
        if (f >= 0.1 && f <= 240)
            fps = f;
        else
            fprintf(stderr, "fakecam: FAKECAM_FPS '%s' ignored (want 0.1..240)\n", v);
    }
    if ((v = getenv("FAKECAM_ORIGIN")) && *v) {
        /* "open" sets neither variable, and image_now then falls back to open_time. */
        if (strcmp(v, "load") == 0)
            origin_at_load = 1;
        else if (strcmp(v, "open") != 0)
            origin_fixed = strtod(v, NULL);
    }
    if ((v = getenv("FAKECAM_LOG")) && *v)
        log_path = strdup(v);
    if ((v = getenv("FAKECAM_CONTROL")) && *v)
        control_path = strdup(v);
    /* Has to come after FAKECAM_SIZE is read, and so do the pictures below, which are fitted to
       the frame as they load. */
    white_frame = malloc((size_t)width * height);
    if (white_frame)
        memset(white_frame, 255, (size_t)width * height);
    /* A scene wins over a single picture. Its path is only noted here, and refresh_scene reads it
       at each open if it changed. The single picture is loaded now, as one entry at 0 seconds, and
       scene_path stays null so that no refresh drops it. */
    if ((v = getenv("FAKECAM_SCENE")) && *v)
        scene_path = strdup(v);
    else if ((v = getenv("FAKECAM_IMAGE")) && *v)
        add_entry(0.0, v, NULL);
    say("device %s, %ux%u GREY at %.3g fps", device_path, width, height, fps);
}

__attribute__((constructor)) static void on_load(void)
{
    /* Noted at load time because configure runs only later, when a path is first compared. */
    load_time = clock_seconds(CLOCK_REALTIME);
}

/* The scene file is read again at an open when it has changed, so that a
 * test or demo can show another scene to the next scan. */
static void refresh_scene(void)
{
    if (!scene_path)
        return;
    struct stat st;
    if (stat(scene_path, &st) != 0) {
        /* Complains once: after this the size is -1, and further opens with the file still missing
           stay silent. */
        if (scene_size != -1)
            fprintf(stderr, "fakecam: cannot read scene '%s': %s\n", scene_path, strerror(errno));
        forget_scene();
        scene_size = -1;
        return;
    }
    /* Size and modification time must both match for the loaded scene to stay. At the first look
       the size is -2, so this cannot match. */
    if (st.st_size == scene_size && st.st_mtim.tv_sec == scene_mtime.tv_sec &&
        st.st_mtim.tv_nsec == scene_mtime.tv_nsec)
        return;
    scene_size = st.st_size;
    scene_mtime = st.st_mtim;
    load_scene(scene_path);
    say("scene %s: %zu entries, %zu pictures", scene_path, scene_count, image_count);
}

/* The picture in view now, as an index into images (-1: white). */
static int image_now(void)
{
    /* A fixed time comes first, then the load time, then the time of the open. */
    double origin = origin_fixed >= 0 ? origin_fixed : origin_at_load ? load_time : open_time;
    double t = clock_seconds(CLOCK_REALTIME) - origin;
    /* With a loop of 10 s, 23.5 s after the origin counts as 3.5. Times before the origin are left
       alone, since fmod would keep them negative. */
    if (loop_period > 0 && t >= 0)
        t = fmod(t, loop_period);
    int img = -1;
    /* The last entry that has started wins: with starts 0, 2 and 5, a time of 3.5 shows the
       second. Before the first start the frame is white, also at the beginning of each loop. */
    for (size_t i = 0; i < scene_count && scene[i].start <= t; i++)
        img = scene[i].image;
    return img;
}

/* ---- the device -------------------------------------------------------- */

static int is_device(const char *file)
{
    if (!file)
        return 0;
    configure();
    return strcmp(file, device_path) == 0;
}

static void arm_timer(int on)
{
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    if (on) {
        /* 15 frames per second gives 66666666 ns. */
        long ns = (long)(1e9 / fps);
        its.it_interval.tv_sec = ns / 1000000000L;
        its.it_interval.tv_nsec = ns % 1000000000L;
        /* The first tick comes one whole period after the start. When on is 0 the value stays
           zero, which stops the timer. */
        its.it_value = its.it_interval;
    }
    timerfd_settime(cam_fd, 0, &its, NULL);
    if (!on) {
        /* Drop an expiry already counted, so poll() goes quiet. */
        uint64_t n;
        int fl = fcntl(cam_fd, F_GETFL);
        /* A read on a stopped timer with nothing counted would block for good, so the handle is
           made non-blocking for this one read and then gets its own flags back. */
        fcntl(cam_fd, F_SETFL, fl | O_NONBLOCK);
        ssize_t r = read(cam_fd, &n, sizeof n);
        (void)r;
        fcntl(cam_fd, F_SETFL, fl);
    }
}

/* The control file: one line, "ok", "unplug", "error", "empty",
 * "truncated", "stall <seconds>", "fail-poll" or "fail-dqbuf". Called with
 * the lock held, at each call that reaches the camera. */
static const char *fault_name(enum fault f)
{
    /* In the order of enum fault, which serves as the index; a new fault needs its name at the
       same place. */
    static const char *const names[] = {"ok", "unplug", "error", "empty", "truncated"};
    return names[f];
}

static void start_stall(void)
{
    /* Until there is a stream the request stays in stall_seconds, and STREAMON calls this again to
       start it. */
    if (!streaming || stall_seconds <= 0 || cam_fd < 0)
        return;
    /* The next tick comes after the stall, then ticks go on as before. */
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    long ns = (long)(1e9 / fps);
    its.it_interval.tv_sec = ns / 1000000000L;
    its.it_interval.tv_nsec = ns % 1000000000L;
    /* A stall of 2.5 becomes 2 s and 500000000 ns. */
    its.it_value.tv_sec = (time_t)stall_seconds;
    its.it_value.tv_nsec = (long)((stall_seconds - (double)(time_t)stall_seconds) * 1e9);
    /* A zero value would stop the timer instead of letting it go on, so a tiny stall becomes 1 ns. */
    if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0)
        its.it_value.tv_nsec = 1;
    timerfd_settime(cam_fd, 0, &its, NULL);
    uint64_t n;
    int fl = fcntl(cam_fd, F_GETFL);
    fcntl(cam_fd, F_SETFL, fl | O_NONBLOCK);
    ssize_t r = read(cam_fd, &n, sizeof n); /* an expiry already counted */
    (void)r;
    fcntl(cam_fd, F_SETFL, fl);
    log_event("stall seconds=%g", stall_seconds);
    /* Used up, so the next STREAMON does not stall again. */
    stall_seconds = 0;
}

static void refresh_control(void)
{
    if (!control_path)
        return;
    struct stat st;
    int found = stat(control_path, &st) == 0;
    if (!found) {
        /* The absence was already dealt with, and the fault it cleared need not be cleared again. */
        if (control_size == -1)
            return;
        control_size = -1;
    } else {
        if (st.st_size == control_size && st.st_mtim.tv_sec == control_mtime.tv_sec &&
            st.st_mtim.tv_nsec == control_mtime.tv_nsec)
            return;
        control_size = st.st_size;
        control_mtime = st.st_mtim;
    }
    /* The default stands when the file is missing, empty or cannot be opened, so removing the file
       ends a lasting fault. */
    char line[128] = "ok";
    FILE *f = found ? fopen(control_path, "r") : NULL;
    if (f) {
        if (!fgets(line, sizeof line, f))
            snprintf(line, sizeof line, "ok");
        fclose(f);
    }
    char word[32] = "";
    double arg = 0;
    int n = sscanf(line, "%31s %lf", word, &arg);
    enum fault was = fault;
    /* Each new content replaces the lasting fault. The one-time requests, stall, fail-poll and
       fail-dqbuf, are kept apart and wait until they are used, whatever the file says afterwards. */
    fault = FAULT_NONE;
    if (n < 1 || strcmp(word, "ok") == 0)
        ;
    else if (strcmp(word, "unplug") == 0)
        fault = FAULT_UNPLUG;
    else if (strcmp(word, "error") == 0)
        fault = FAULT_ERROR;
    else if (strcmp(word, "empty") == 0)
        fault = FAULT_EMPTY;
    else if (strcmp(word, "truncated") == 0)
        fault = FAULT_TRUNCATED;
    else if (strcmp(word, "stall") == 0 && n == 2 && arg > 0)
        stall_seconds = arg;
    else if (strcmp(word, "fail-poll") == 0)
        fail_poll_pending = 1;
    else if (strcmp(word, "fail-dqbuf") == 0)
        fail_dqbuf_pending = 1;
    else
        fprintf(stderr, "fakecam: control '%s': unknown '%s', taken as ok\n", control_path, word);
    /* A change of lasting fault is logged under its name. Otherwise the word itself is logged when
       it differs from that name: "stall 2" on a working camera compares with "ok" and is logged as
       "fault stall". */
    if (fault != was)
        log_event("fault %s", fault_name(fault));
    else if (n >= 1 && strcmp(word, fault_name(fault)) != 0)
        log_event("fault %s", word);
    /* A stall asked for in mid-stream starts now. */
    start_stall();
}

/* A lost camera: unplugged (gone) or in error. */
static int camera_lost(void)
{
    /* The empty and truncated faults do not count: such a camera still delivers frames, with a
       smaller bytesused. */
    return fault == FAULT_UNPLUG || fault == FAULT_ERROR;
}

/* Meaningful only after camera_lost() said yes: anything other than an unplug gives EIO. */
static int lost_errno(void)
{
    return fault == FAULT_UNPLUG ? ENODEV : EIO;
}

/* Queued buffers go back to the program unfilled, while their memory and mappings stay. cam_fd
   must still be the open handle, because arm_timer works on it. */
static void stream_off(void)
{
    if (streaming)
        arm_timer(0);
    streaming = 0;
    queue_head = queue_len = 0;
    for (unsigned i = 0; i < buffer_count; i++)
        buffers[i].queued = 0;
}

/* Memory of a released buffer stays until it is unmapped, as with mmap(2)
 * on a real device. */
static void release_buffers(void)
{
    /* The buffers were allocated with the present buffer_stride, so do_reqbufs calls this before
       it computes a new one. */
    for (unsigned i = 0; i < buffer_count; i++) {
        /* A buffer still mapped is freed by its v4l2_munmap, which then
         * passes through to munmap(2). */
        if (!buffers[i].mapped && buffers[i].mem)
            munmap(buffers[i].mem, buffer_stride);
        /* For a mapped buffer this drops the only record of its address, so the later v4l2_munmap
           finds no match here. */
        memset(&buffers[i], 0, sizeof buffers[i]);
    }
    buffer_count = 0;
}

static size_t frame_size(void)
{
    /* GREY takes one byte per pixel: 640 x 480 is 307200 bytes. */
    return (size_t)width * height;
}

/* Answers with the one format the camera has and overwrites whatever the program proposed. */
static void fill_format(struct v4l2_format *fmt)
{
    memset(&fmt->fmt, 0, sizeof fmt->fmt);
    fmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt->fmt.pix.width = width;
    fmt->fmt.pix.height = height;
    fmt->fmt.pix.pixelformat = V4L2_PIX_FMT_GREY;
    fmt->fmt.pix.field = V4L2_FIELD_NONE;
    fmt->fmt.pix.bytesperline = width;
    fmt->fmt.pix.sizeimage = (uint32_t)frame_size();
    fmt->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
}

/* The index comes by value because callers pass b->index, and b is cleared before it is filled
   again. */
static void fill_buffer(unsigned i, struct v4l2_buffer *b)
{
    uint32_t index = (uint32_t)i;
    memset(b, 0, sizeof *b);
    b->index = index;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    /* v4l2_mmap looks for exactly this offset, so the two formulas must stay the same. */
    b->m.offset = (uint32_t)(i * buffer_stride);
    b->length = (uint32_t)buffers[i].length;
    b->field = V4L2_FIELD_NONE;
    b->flags = buffers[i].flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
               (buffers[i].mapped ? V4L2_BUF_FLAG_MAPPED : 0u) |
               (buffers[i].queued ? V4L2_BUF_FLAG_QUEUED : 0u);
}

/* Sets errno and gives the -1 to return. Call it last, after logging and unlocking, which might
   change errno. */
static int fail(int err)
{
    errno = err;
    return -1;
}

static int do_reqbufs(struct v4l2_requestbuffers *rb)
{
    if (rb->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    /* libv4l2 refuses user pointers on a converted stream; libzbar relies
     * on that to choose mmap. */
    if (rb->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    /* libzbar crashes when this fails, so a request while streaming stops
     * the stream instead of answering EBUSY. */
    stream_off();
    release_buffers();
    unsigned count = rb->count > FC_MAX_BUFFERS ? FC_MAX_BUFFERS : rb->count;
    long page = sysconf(_SC_PAGESIZE);
    /* Rounds up to whole pages: with 4096-byte pages, a 100 x 100 frame of 10000 bytes takes
       12288. */
    buffer_stride = (frame_size() + (size_t)page - 1) / (size_t)page * (size_t)page;
    for (unsigned i = 0; i < count; i++) {
        void *m = mmap(NULL, buffer_stride, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        /* Running out of memory part way grants the buffers made so far, and rb->count tells the
           program how many it got. */
        if (m == MAP_FAILED)
            break;
        buffers[i].mem = m;
        buffers[i].length = frame_size();
        buffer_count = i + 1;
    }
    /* A request for 0 buffers just frees the old ones and is no error. */
    if (count && !buffer_count)
        return fail(ENOMEM);
    rb->count = buffer_count;
    rb->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    return 0;
}

/* Called with the lock held; may drop it while waiting for the timer. */
static int do_dqbuf(int fd, struct v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (camera_lost())
        return fail(lost_errno());
    if (fail_dqbuf_pending) {
        /* Cleared before the failure is returned, so the next DQBUF works again. */
        fail_dqbuf_pending = 0;
        log_event("dqbuf failed");
        return fail(EIO);
    }
    /* Each way through the body returns or breaks, so a call waits for one tick at most. */
    for (;;) {
        /* Without a stream or a queued buffer the wait below could bring nothing, so it is refused
           up front. */
        if (!streaming || !queue_len)
            return fail(EINVAL);
        /* Other threads can queue buffers, stop the stream or close the handle during the wait, so
           the state is tested again once the lock is back. */
        pthread_mutex_unlock(&lock);
        uint64_t expiries;
        /* Blocks until the next frame is due (unless opened O_NONBLOCK). */
        ssize_t r = read(fd, &expiries, sizeof expiries);
        /* Saved at once, as taking the lock may change errno. */
        int err = errno;
        pthread_mutex_lock(&lock);
        /* The handle was closed during the wait, and its number may by now belong to something
           else. */
        if (cam_fd != fd)
            return fail(EBADF);
        if (camera_lost())
            return fail(lost_errno());
        /* The number of expiries is not used: a program that comes late gets one frame for several
           missed ticks, and sequence counts delivered frames only. */
        if (r == (ssize_t)sizeof expiries)
            break;
        if (err == EINTR)
            return fail(EINTR);
        if (err == EAGAIN)
            return fail(EAGAIN);
        return fail(EIO);
    }
    /* The stream may have been stopped, or the last buffer taken by another thread, while the lock
       was free. */
    if (!streaming || !queue_len)
        return fail(EINVAL);
    /* Buffers come back in the order they were queued. */
    unsigned i = queue[queue_head];
    queue_head = (queue_head + 1) % FC_MAX_BUFFERS;
    queue_len--;
    buffers[i].queued = 0;
    /* The picture is chosen at delivery, by the wall clock, and not when the buffer was queued. */
    int img = image_now();
    const unsigned char *src = img >= 0 ? images[img].pixels : white_frame;
    if (src)
        memcpy(buffers[i].mem, src, frame_size());
    fill_buffer(i, b);
    /* Added after fill_buffer, which clears the whole struct; the same holds for the fields below. */
    b->flags |= V4L2_BUF_FLAG_DONE;
    /* The buffer always gets the whole picture and only the reported size shrinks: a truncated
       307200-byte frame claims 102400. */
    b->bytesused = (uint32_t)(fault == FAULT_EMPTY ? 0 : fault == FAULT_TRUNCATED ? frame_size() / 3 : frame_size());
    b->sequence = sequence++;
    struct timespec ts;
    /* The clock promised by the monotonic timestamp flag in fill_buffer. */
    clock_gettime(CLOCK_MONOTONIC, &ts);
    b->timestamp.tv_sec = ts.tv_sec;
    b->timestamp.tv_usec = ts.tv_nsec / 1000;
    /* Logs only a change of picture. The -2 set at STREAMON differs from every index and from
       white, so the first frame is logged too. */
    if (img != last_image_shown) {
        last_image_shown = img;
        log_event("frame seq=%u buffer=%u image=%s", b->sequence, i, img >= 0 ? images[img].name : "-");
    }
    return 0;
}

/* Answers one request for the camera with the lock held by v4l2_ioctl, which also keeps errno for
   the caller. */
static int handle_ioctl(int fd, unsigned long req, void *arg)
{
    if (!arg && req != VIDIOC_LOG_STATUS)
        return fail(EFAULT);
    /* An unplugged device answers nothing; one in error refuses streaming. */
    if (fault == FAULT_UNPLUG)
        return fail(ENODEV);
    if (fault == FAULT_ERROR && (req == VIDIOC_QBUF || req == VIDIOC_DQBUF || req == VIDIOC_STREAMON))
        return fail(EIO);
    switch (req) {
    case VIDIOC_QUERYCAP: {
        struct v4l2_capability *c = arg;
        memset(c, 0, sizeof *c);
        snprintf((char *)c->driver, sizeof c->driver, "fakecam");
        snprintf((char *)c->card, sizeof c->card, "Simulated webcam");
        snprintf((char *)c->bus_info, sizeof c->bus_info, "platform:fakecam");
        /* The kernel's way of packing a version, here 6.1.0. */
        c->version = (6u << 16) | (1u << 8);
        /* Read/write access is not offered, which leaves programs the mmap streaming that the
           buffers here support. */
        c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        struct v4l2_input *in = arg;
        /* There is one input, and the error for index 1 is what ends a program's enumeration. */
        if (in->index != 0)
            return fail(EINVAL);
        /* Kept aside because the struct is cleared as a whole. */
        uint32_t index = in->index;
        memset(in, 0, sizeof *in);
        in->index = index;
        snprintf((char *)in->name, sizeof in->name, "Camera");
        in->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT:
        *(int *)arg = 0;
        return 0;
    case VIDIOC_S_INPUT:
        return *(int *)arg == 0 ? 0 : fail(EINVAL);
    case VIDIOC_CROPCAP: {
        struct v4l2_cropcap *cc = arg;
        if (cc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        /* Clears from bounds to the end of the struct and so keeps the type the caller set. */
        memset(&cc->bounds, 0, sizeof *cc - offsetof(struct v4l2_cropcap, bounds));
        cc->bounds.width = cc->defrect.width = width;
        cc->bounds.height = cc->defrect.height = height;
        cc->pixelaspect.numerator = cc->pixelaspect.denominator = 1;
        return 0;
    }
    case VIDIOC_G_CROP: {
        struct v4l2_crop *cr = arg;
        memset(&cr->c, 0, sizeof cr->c);
        cr->c.width = width;
        cr->c.height = height;
        return 0;
    }
    case VIDIOC_S_CROP:
        return 0; /* the whole picture is always sent */
    case VIDIOC_ENUM_FMT: {
        struct v4l2_fmtdesc *d = arg;
        if (d->index != 0 || d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        memset(d->reserved, 0, sizeof d->reserved);
        d->flags = 0;
        snprintf((char *)d->description, sizeof d->description, "8-bit Greyscale");
        d->pixelformat = V4L2_PIX_FMT_GREY;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        struct v4l2_frmsizeenum *s = arg;
        if (s->index != 0 || s->pixel_format != V4L2_PIX_FMT_GREY)
            return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = width;
        s->discrete.height = height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        struct v4l2_frmivalenum *iv = arg;
        if (iv->index != 0 || iv->pixel_format != V4L2_PIX_FMT_GREY || iv->width != width ||
            iv->height != height)
            return fail(EINVAL);
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        /* The interval is a fraction in seconds. The factor 1000 keeps three decimals of the rate:
           29.97 fps becomes 1000/29970. */
        iv->discrete.numerator = 1000;
        iv->discrete.denominator = (uint32_t)lround(fps * 1000);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT: /* libzbar crashes if this fails: adjust, never refuse */
    case VIDIOC_TRY_FMT: {
        struct v4l2_format *f = arg;
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE && req == VIDIOC_G_FMT)
            return fail(EINVAL);
        fill_format(f);
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        struct v4l2_streamparm *p = arg;
        if (p->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        /* A rate asked for with S_PARM is not taken over; the reply shows the configured one. */
        memset(&p->parm.capture, 0, sizeof p->parm.capture);
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe.numerator = 1000;
        p->parm.capture.timeperframe.denominator = (uint32_t)lround(fps * 1000);
        p->parm.capture.readbuffers = 0;
        return 0;
    }
    case VIDIOC_REQBUFS:
        return do_reqbufs(arg);
    case VIDIOC_QUERYBUF: {
        struct v4l2_buffer *b = arg;
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buffer_count)
            return fail(EINVAL);
        fill_buffer(b->index, b);
        return 0;
    }
    case VIDIOC_QBUF: {
        struct v4l2_buffer *b = arg;
        /* Refusing a buffer that is already queued keeps each index in the ring at most once. */
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
            b->index >= buffer_count || buffers[b->index].queued)
            return fail(EINVAL);
        buffers[b->index].queued = 1;
        /* The free place behind the last entry, wrapping round: with head 6 and length 3 it is 9 %
           8 = 1. */
        queue[(queue_head + queue_len) % FC_MAX_BUFFERS] = b->index;
        queue_len++;
        fill_buffer(b->index, b);
        return 0;
    }
    case VIDIOC_DQBUF:
        return do_dqbuf(fd, arg);
    case VIDIOC_STREAMON:
        /* Buffers must exist, but none need be queued yet. */
        if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE || !buffer_count)
            return fail(EINVAL);
        /* A second STREAMON succeeds without touching the timer, so the frame rhythm is not
           disturbed. */
        if (!streaming) {
            streaming = 1;
            last_image_shown = -2;
            arm_timer(1);
            log_event("streamon");
            /* Must follow arm_timer, which would otherwise overwrite the stall's first tick. */
            start_stall();
        }
        return 0;
    case VIDIOC_STREAMOFF:
        if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (streaming)
            log_event("streamoff");
        stream_off();
        return 0;
    default:
        /* Controls, standards, tuners...: this camera has none.  An error
         * ends libzbar's control enumeration. */
        say("ioctl 0x%lx not supported", req);
        /* EINVAL tells that the control does not exist, ENOTTY that the device does not know the
           request at all. */
        return fail(req == VIDIOC_QUERYCTRL || req == VIDIOC_QUERY_EXT_CTRL || req == VIDIOC_G_CTRL ||
                            req == VIDIOC_S_CTRL || req == VIDIOC_G_EXT_CTRLS ||
                            req == VIDIOC_S_EXT_CTRLS || req == VIDIOC_QUERYMENU
                        ? EINVAL
                        : ENOTTY);
    }
}

/* ---- libv4l2's entry points ------------------------------------------- */

FC_EXPORT int v4l2_open(const char *file, int oflag, ...)
{
    mode_t mode = 0;
    /* The mode argument is there only with these flags. O_TMPFILE consists of several bits, one of
       them shared with O_DIRECTORY, so all of them have to match. */
    if ((oflag & O_CREAT) || (oflag & O_TMPFILE) == O_TMPFILE) {
        va_list ap;
        va_start(ap, oflag);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (!is_device(file)) {
        REAL(open_fn, "v4l2_open", real);
        if (!real)
            return fail(ENOSYS);
        return real(file, oflag, mode);
    }
    pthread_mutex_lock(&lock);
    /* Read before anything else so that an unplug, or a plug-in again, written since the last call
       decides this open. */
    refresh_control();
    if (camera_lost()) {
        /* Unplugged: the node is gone; in error: the driver refuses. */
        int err = fault == FAULT_UNPLUG ? ENOENT : EIO;
        log_event("open failed: %s", strerror(err));
        pthread_mutex_unlock(&lock);
        return fail(err);
    }
    if (cam_fd >= 0) {
        /* One user at a time, like a webcam that another program holds. */
        log_event("busy");
        pthread_mutex_unlock(&lock);
        return fail(EBUSY);
    }
    /* Created without a running timer: no tick comes before STREAMON arms it. */
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        pthread_mutex_unlock(&lock);
        return fail(err);
    }
    /* Done only once the open is certain to succeed, so a refused open does not change the scene
       of the program that holds the camera. */
    refresh_scene();
    /* Stored atomically because fake_stat reads it without the lock. */
    __atomic_store_n(&cam_fd, fd, __ATOMIC_RELAXED);
    cam_nonblock = (oflag & O_NONBLOCK) != 0;
    if (cam_nonblock)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    streaming = 0;
    sequence = 0;
    last_image_shown = -2;
    open_time = clock_seconds(CLOCK_REALTIME);
    log_event("open fd=%d", fd);
    pthread_mutex_unlock(&lock);
    return fd;
}

FC_EXPORT int v4l2_close(int fd)
{
    pthread_mutex_lock(&lock);
    if (fd >= 0 && fd == cam_fd) {
        /* The order matters: stopping the timer needs cam_fd, and cam_fd is forgotten before the
           close so that a reused number is not taken for the camera. */
        stream_off();
        release_buffers();
        __atomic_store_n(&cam_fd, -1, __ATOMIC_RELAXED);
        close(fd);
        log_event("close fd=%d", fd);
        pthread_mutex_unlock(&lock);
        return 0;
    }
    pthread_mutex_unlock(&lock);
    REAL(close_fn, "v4l2_close", real);
    /* Without a real libv4l2 the handle is closed as a plain descriptor. */
    return real ? real(fd) : close(fd);
}

FC_EXPORT int v4l2_ioctl(int fd, unsigned long int request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    pthread_mutex_lock(&lock);
    if (fd >= 0 && fd == cam_fd) {
        refresh_control();
        int r = handle_ioctl(fd, request, arg);
        /* Kept over the unlock, so the program sees the errno of its request. */
        int err = errno;
        pthread_mutex_unlock(&lock);
        errno = err;
        return r;
    }
    pthread_mutex_unlock(&lock);
    REAL(ioctl_fn, "v4l2_ioctl", real);
    if (!real)
        return fail(ENOSYS);
    return real(fd, request, arg);
}

FC_EXPORT void *v4l2_mmap(void *start, size_t length, int prot, int flags, int fd, int64_t offset)
{
    pthread_mutex_lock(&lock);
    if (fd >= 0 && fd == cam_fd) {
        void *result = MAP_FAILED;
        int err = EINVAL;
        for (unsigned i = 0; i < buffer_count; i++) {
            /* The offset must be the start of a buffer as QUERYBUF gave it, and the length may not
               exceed the stride. The memory exists since REQBUFS, so its address is handed out;
               start, prot and flags are not used. */
            if ((int64_t)(i * buffer_stride) == offset && length <= buffer_stride) {
                buffers[i].mapped = 1;
                result = buffers[i].mem;
                break;
            }
        }
        pthread_mutex_unlock(&lock);
        if (result == MAP_FAILED)
            errno = err;
        return result;
    }
    pthread_mutex_unlock(&lock);
    REAL(mmap_fn, "v4l2_mmap", real);
    if (!real) {
        errno = ENOSYS;
        return MAP_FAILED;
    }
    return real(start, length, prot, flags, fd, offset);
}

FC_EXPORT int v4l2_munmap(void *start, size_t length)
{
    pthread_mutex_lock(&lock);
    for (unsigned i = 0; i < buffer_count; i++) {
        if (buffers[i].mem == start && buffers[i].mapped) {
            /* Only the mark is cleared. The memory stays for further frames until release_buffers
               unmaps it. */
            buffers[i].mapped = 0;
            pthread_mutex_unlock(&lock);
            return 0;
        }
    }
    pthread_mutex_unlock(&lock);
    REAL(munmap_fn, "v4l2_munmap", real);
    /* Also takes the memory of buffers that were released while still mapped, as these are no
       longer in the table. */
    return real ? real(start, length) : munmap(start, length);
}

/* ---- the handle as the kernel shows it --------------------------------- */

/* poll(): a lost camera reports POLLERR (and POLLHUP when unplugged) at
 * once, whatever was asked for, as a V4L2 device does; "fail-poll" makes
 * one poll report POLLERR while the camera is fine. */
FC_EXPORT int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    static poll_fn real;
    if (!real) {
        void *sym = libc_symbol("poll");
        memcpy(&real, &sym, sizeof real);
    }
    /* Stays 0 for a working camera; its handle is a real timer descriptor, so the C library's poll
       can do all the waiting. */
    short cam_events = 0;
    pthread_mutex_lock(&lock);
    int watched = 0;
    for (nfds_t i = 0; i < nfds; i++)
        if (cam_fd >= 0 && fds[i].fd == cam_fd)
            watched = 1;
    if (watched) {
        refresh_control();
        if (camera_lost()) {
            cam_events = (short)(POLLERR | (fault == FAULT_UNPLUG ? POLLHUP : 0));
        } else if (fail_poll_pending) {
            fail_poll_pending = 0;
            cam_events = POLLERR;
            log_event("poll failed");
        }
    }
    /* Copied under the lock, because the handle may be closed while the real poll runs. */
    int fd_now = cam_fd;
    pthread_mutex_unlock(&lock);
    if (!cam_events)
        return real(fds, nfds, timeout);
    /* The camera's event is already known, so this collects the other descriptors' events without
       waiting. */
    int n = real(fds, nfds, 0);
    if (n < 0)
        return n;
    n = 0;
    for (nfds_t i = 0; i < nfds; i++) {
        if (fds[i].fd == fd_now)
            fds[i].revents = (short)((fds[i].revents & ~POLLIN) | cam_events);
        if (fds[i].revents)
            n++;
    }
    return n;
}

/* fstat(): the handle is a V4L2 character device (major 81), as a real
 * camera's is, so that a program can tell it among its files. */
static int fake_stat(int fd, struct stat *st)
{
    /* No lock: stdio calls fstat() while the control file is read. */
    int is_cam = fd >= 0 && fd == __atomic_load_n(&cam_fd, __ATOMIC_RELAXED);
    if (!is_cam)
        return 1;
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    /* Major 81 with minor 0, the numbers of a first video device. */
    st->st_rdev = makedev(81, 0);
    st->st_nlink = 1;
    st->st_blksize = 4096;
    return 0;
}

FC_EXPORT int fstat(int fd, struct stat *st)
{
    /* The camera's handle is really a timer descriptor, and the kernel's own answer would not show
       a character device. */
    if (fake_stat(fd, st) == 0)
        return 0;
    static fstat_fn real;
    if (!real) {
        void *sym = libc_symbol("fstat");
        memcpy(&real, &sym, sizeof real);
    }
    return real(fd, st);
}

/* fstat64 passes its struct to fake_stat as a struct stat, which needs the two to have one size. */
_Static_assert(sizeof(struct stat) == sizeof(struct stat64), "one layout");

FC_EXPORT int fstat64(int fd, struct stat64 *st)
{
    if (fake_stat(fd, (struct stat *)st) == 0)
        return 0;
    typedef int (*fstat64_fn)(int, struct stat64 *);
    static fstat64_fn real;
    if (!real) {
        void *sym = libc_symbol("fstat64");
        memcpy(&real, &sym, sizeof real);
    }
    return real(fd, st);
}
