/* What the parts of the simulated webcam share; nothing here leaves the
 * library.
 *
 * libzbar talks to cameras through libv4l2 (v4l2_open, v4l2_ioctl, ...).
 * Defining those functions puts them ahead of the real libv4l2, so one
 * device path (FAKECAM_DEVICE, /dev/video0 by default) becomes a camera
 * that shows PGM pictures on the wall clock; every other path and handle
 * goes to the real libv4l2.  The handle given out is a timerfd armed at the
 * frame period while streaming, so poll() on it behaves like on a camera.
 *
 *   entries.c   the interposed functions: camera or pass-through
 *   device.c    the V4L2 camera behind its handle
 *   faults.c    the control file and the faults it injects
 *   scene.c     which picture is in view, from the scene file
 *   pgm.c       reading a PGM picture into a frame
 *   settings.c  the FAKECAM_* environment, read once
 *   log.c       the event log and the verbose messages
 *
 * Settings: see README.md beside this file.
 */
#ifndef FAKECAM_H
#define FAKECAM_H

#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#pragma GCC visibility push(hidden)

/* ---- settings.c -------------------------------------------------------- */

struct settings {
    char device_path[256];
    unsigned width, height;
    double fps;
    double origin_fixed;  /* Unix time, when FAKECAM_ORIGIN is a number; else -1 */
    int origin_at_load;   /* FAKECAM_ORIGIN=load */
    double load_time;     /* Unix time the library was loaded */
    char *log_path;
    int verbose;
    char *scene_path;
    char *control_path;
};

/* Written by configure() only (load_time when the library is loaded). */
extern struct settings settings;

/* Reads the environment on the first call; later calls do nothing. */
void configure(void);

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

/* A width x height frame with the picture at path centred on white, or
 * NULL (the reason is on stderr). */
unsigned char *pgm_read_frame(const char *path, unsigned width, unsigned height);

/* ---- scene.c ----------------------------------------------------------- */

/* From configure(): the white frame, and the one picture of FAKECAM_IMAGE
 * when there is no scene file (image may be NULL). */
void scene_setup(const char *image);
/* Reads the scene file again when it has changed. */
void scene_refresh(void);
/* The picture in view now, -1 for white; open_time is the Unix time of the
 * camera's open (the origin unless FAKECAM_ORIGIN says otherwise). */
int scene_image_now(double open_time);
/* A picture's frame (NULL when even the white frame could not be had) and
 * its name in the scene ("-" for white). */
const unsigned char *scene_pixels(int image);
const char *scene_image_name(int image);

/* ---- faults.c ---------------------------------------------------------- */

enum fault { FAULT_NONE, FAULT_UNPLUG, FAULT_ERROR, FAULT_EMPTY, FAULT_TRUNCATED };

/* All of these are called with camera_lock held. */

/* Reads the control file again when it has changed: 1 when it was read. */
int faults_refresh(void);
enum fault fault_now(void);
/* A lost camera: unplugged (gone) or in error. */
int camera_lost(void);
/* The errno of a request to a lost camera. */
int lost_errno(void);
/* The seconds of a stall to start now (0: none); a stall is taken once. */
double fault_take_stall(void);
/* 1 once after "fail-dqbuf": this DQBUF fails. */
int fault_take_dqbuf_failure(void);
/* What a poll() on the camera reports beyond its timer: POLLERR (and
 * POLLHUP) for a lost camera, POLLERR once after "fail-poll" and at every
 * poll for the seconds of a "glitch"; else 0. */
short fault_poll_events(void);

/* ---- device.c ---------------------------------------------------------- */

/* Guards the camera and the faults; DQBUF drops it while it waits. */
extern pthread_mutex_t camera_lock;

/* Whether a path names the simulated camera (reads the settings first). */
int is_device(const char *file);
/* The camera's handle, -1 while closed; needs no lock. */
int device_fd(void);

/* The rest are called with camera_lock held, and fail as the calls they
 * stand for: -1 (MAP_FAILED) with errno. */

/* Whether fd is the camera's open handle. */
int device_owns(int fd);
/* Reads the control file again, starting a stall it asks for. */
void device_check_faults(void);
/* Opens the camera; a new handle, or -1 (busy, lost, no timer). */
int device_open(int oflag);
/* Closes the camera's handle fd. */
void device_close(int fd);
int device_ioctl(int fd, unsigned long req, void *arg);
/* The buffer at offset; MAP_FAILED with EINVAL when there is none. */
void *device_mmap(size_t length, int64_t offset);
/* 1 when start was a mapped camera buffer, now unmapped. */
int device_munmap(void *start);

static inline int fail(int err)
{
    errno = err;
    return -1;
}

#pragma GCC visibility pop

#endif
