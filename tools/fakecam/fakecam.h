/* What the parts of the simulated webcam share; nothing here leaves the
 * library.
 *
 * The camera sits below libv4l2, where the kernel is: libv4l2 reaches a
 * device through syscall(SYS_openat, ...), syscall(SYS_ioctl, ...) and
 * syscall(SYS_mmap, ...), libzbar and programs through the C library's
 * open, ioctl, poll and the stat family.  Those entries are defined here,
 * so one device path (FAKECAM_DEVICE, /dev/video0 by default) becomes a
 * camera that answers as Linux 6.1's uvcvideo with videobuf2 does; every
 * other path and descriptor goes to the kernel.  Each open gives a handle
 * of its own, a timerfd that ticks at the frame rate while its stream runs.
 *
 *   entries.c   the interposed functions: camera or pass-through
 *   device.c    the camera: handles, who holds it, requests, the queue
 *   frames.c    a picture as the camera sends it (YUYV, Motion-JPEG)
 *   faults.c    the control file and the faults it injects
 *   scene.c     which picture is in view, from the scene file
 *   pgm.c       reading a PGM picture into a grey frame
 *   settings.c  the FAKECAM_* environment, read once
 *   log.c       the event log and the verbose messages
 *   ../preload/ what this camera shares with winecam: the V4L2 answers
 *               of the same shape, the entries' variadic arguments
 *
 * Settings: see README.md beside this file.
 */
#ifndef FAKECAM_H
#define FAKECAM_H

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#pragma GCC visibility push(hidden)

/* ---- settings.c -------------------------------------------------------- */

#define FC_MAX_FORMATS 4
#define FC_MAX_SIZES 4

struct frame_size {
    unsigned width, height;
};

/* One pixel format the camera offers, with its sizes (largest first) and
 * one frame rate for all of them. */
struct camera_format {
    uint32_t fourcc; /* V4L2_PIX_FMT_YUYV or V4L2_PIX_FMT_MJPEG */
    struct frame_size sizes[FC_MAX_SIZES];
    unsigned size_count;
    double fps;
};

struct settings {
    char device_path[256];
    unsigned width, height; /* FAKECAM_SIZE: the largest size */
    double fps;
    struct camera_format formats[FC_MAX_FORMATS];
    unsigned format_count;
    double origin_fixed; /* Unix time, when FAKECAM_ORIGIN is a number; else -1 */
    int origin_at_load;  /* FAKECAM_ORIGIN=load */
    double load_time;    /* Unix time the library was loaded */
    char *log_path;
    int verbose;
    char *scene_path;
    char *control_path;
    char *state_dir; /* FAKECAM_DIR: shared by the processes on this camera */
};

/* Written by configure() only (load_time when the library is loaded). */
extern struct settings settings;

/* Reads the environment on the first call; later calls do nothing. */
void configure(void);

/* Numbers as the files and the log write them, whatever the program's
 * locale (which may want a decimal comma). */
double c_strtod(const char *s, char **end);
/* Seconds with three decimals into buf (at least 32 bytes). */
const char *c_seconds(char *buf, double seconds);

/* ---- log.c ------------------------------------------------------------- */

/* A line on stderr with FAKECAM_VERBOSE. */
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* An event line in FAKECAM_LOG (and on stderr with FAKECAM_VERBOSE). */
void log_event(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

static inline double clock_seconds(clockid_t id)
{
    struct timespec ts;
    clock_gettime(id, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* ---- pgm.c ------------------------------------------------------------- */

/* A width x height grey frame with the picture at path centred on white,
 * or NULL (the reason is on stderr). */
unsigned char *pgm_read_frame(const char *path, unsigned width, unsigned height);

/* ---- scene.c ----------------------------------------------------------- */

/* From configure(): the one picture of FAKECAM_IMAGE when there is no
 * scene file (image may be NULL). */
void scene_setup(const char *image);
/* Reads the scene file again when it has changed. */
void scene_refresh(void);
/* The picture in view now, -1 for white; open_time is the Unix time of the
 * streaming handle's open (the origin unless FAKECAM_ORIGIN says otherwise). */
int scene_image_now(double open_time);
/* A picture's file (NULL for white) and its name in the scene ("-"). */
const char *scene_image_path(int image);
const char *scene_image_name(int image);
/* A number that changes whenever the pictures are loaded again. */
unsigned scene_generation(void);

/* ---- frames.c ---------------------------------------------------------- */

/* The picture as the camera sends it in this format and size: its bytes
 * and their count, or NULL when not even a white frame could be had.  Made
 * once per picture, format and size, and kept. */
const unsigned char *frame_bytes(int image, uint32_t fourcc, unsigned width, unsigned height, size_t *length);
/* The bytes of a whole frame, or the most a compressed one may take. */
size_t frame_max_size(uint32_t fourcc, unsigned width, unsigned height);

/* ---- faults.c ---------------------------------------------------------- */

enum fault {
    FAULT_NONE,
    FAULT_UNPLUG,
    FAULT_ERROR,
    FAULT_EMPTY,
    FAULT_TRUNCATED,
    FAULT_REQBUFS_FAIL,
    FAULT_REQBUFS_NONE,
};

/* All of these are called with camera_lock held. */

/* Reads the control file again when it has changed: 1 when it was read. */
int faults_refresh(void);
enum fault fault_now(void);
int camera_unplugged(void);
/* 1 once after "queue-error": the running stream's queue goes into error. */
int fault_take_queue_error(void);
/* The seconds of a stall to start now (0: none); a stall is taken once. */
double fault_take_stall(void);
/* The seconds that each open takes while "slow-open" is the line. */
double fault_open_delay(void);
/* 1 once after "fail-dqbuf": this DQBUF fails. */
int fault_take_dqbuf_failure(void);
/* POLLERR once after "fail-poll" and at every poll for the seconds of a
 * "glitch", whatever the poll asks; else 0. */
short fault_poll_events(void);

/* ---- entries.c --------------------------------------------------------- */

struct pollfd;
/* The kernel's calls, past this library's own definitions. */
long real_syscall(long number, long a, long b, long c, long d, long e, long f);
int real_poll(struct pollfd *fds, unsigned long nfds, int timeout);

/* ---- device.c ---------------------------------------------------------- */

/* Guards the camera and the faults; waits drop it. */
extern pthread_mutex_t camera_lock;

/* Whether a path names the simulated camera (reads the settings first). */
int is_device(const char *file);
/* Whether fd is an open handle of the camera; needs no lock. */
int is_handle(int fd);
/* The camera's node as stat() shows it: 0, or -1 with ENOENT when it is
 * unplugged (reads the control file). */
int device_stat(struct stat *st);
/* What fstat() shows of an open handle, also after an unplug. */
void handle_stat(struct stat *st);

/* Like the calls they stand for: -1 (MAP_FAILED) with errno on failure.
 * Each takes camera_lock itself. */
int device_open(int oflag);
int device_close(int fd);
int device_ioctl(int fd, unsigned long req, void *arg);
void *device_mmap(int fd, size_t length, int prot, int64_t offset);
/* 1 when start was a mapped camera buffer, now unmapped. */
int device_munmap(void *start, size_t length);
/* What a poll that asks for events reports for the handle now (0: nothing
 * yet); *wait_fd gets a descriptor to wait on for a change (or -1). */
short device_poll(int fd, short events, int *wait_fd);

static inline int fail(int err)
{
    errno = err;
    return -1;
}

#pragma GCC visibility pop

#endif
