/* The entries: the functions that LD_PRELOAD puts ahead of libv4l2's
 * (v4l2_open, v4l2_close, v4l2_ioctl, v4l2_mmap, v4l2_munmap) and of the
 * C library's (poll, fstat, fstat64).  Each hands a call on the simulated
 * camera to the device and passes every other call through unchanged;
 * these are the only symbols the library exports. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "fakecam.h"

#define FC_EXPORT __attribute__((visibility("default")))

/* The real libv4l2's entry points, looked up on first use. */
typedef int (*open_fn)(const char *, int, ...);
typedef int (*close_fn)(int);
typedef int (*ioctl_fn)(int, unsigned long int, ...);
typedef void *(*mmap_fn)(void *, size_t, int, int, int, int64_t);
typedef int (*munmap_fn)(void *, size_t);
typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef int (*fstat_fn)(int, struct stat *);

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

#define REAL(type, name, var)                                   \
    type var;                                                   \
    do {                                                        \
        void *sym_ = next_symbol(name);                         \
        memcpy(&var, &sym_, sizeof var);                        \
    } while (0)

/* Unlocks keeping the errno of the call the device answered. */
static void unlock_keeping_errno(void)
{
    int err = errno;
    pthread_mutex_unlock(&camera_lock);
    errno = err;
}

/* ---- libv4l2's entry points ------------------------------------------- */

FC_EXPORT int v4l2_open(const char *file, int oflag, ...)
{
    mode_t mode = 0;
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
    /* A slow camera (a driver that takes its time to answer): the wait
     * holds no lock, so the other calls go on meanwhile. */
    pthread_mutex_lock(&camera_lock);
    device_check_faults();
    double delay = fault_open_delay();
    if (delay > 0)
        log_event("slow open %g", delay);
    pthread_mutex_unlock(&camera_lock);
    if (delay > 0) {
        struct timespec ts = {(time_t)delay, (long)((delay - (double)(time_t)delay) * 1e9)};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
            ;
    }
    pthread_mutex_lock(&camera_lock);
    int fd = device_open(oflag);
    unlock_keeping_errno();
    return fd;
}

FC_EXPORT int v4l2_close(int fd)
{
    pthread_mutex_lock(&camera_lock);
    if (device_owns(fd)) {
        device_close(fd);
        pthread_mutex_unlock(&camera_lock);
        return 0;
    }
    pthread_mutex_unlock(&camera_lock);
    REAL(close_fn, "v4l2_close", real);
    return real ? real(fd) : close(fd);
}

FC_EXPORT int v4l2_ioctl(int fd, unsigned long int request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    pthread_mutex_lock(&camera_lock);
    if (device_owns(fd)) {
        int r = device_ioctl(fd, request, arg);
        unlock_keeping_errno();
        return r;
    }
    pthread_mutex_unlock(&camera_lock);
    REAL(ioctl_fn, "v4l2_ioctl", real);
    if (!real)
        return fail(ENOSYS);
    return real(fd, request, arg);
}

FC_EXPORT void *v4l2_mmap(void *start, size_t length, int prot, int flags, int fd, int64_t offset)
{
    pthread_mutex_lock(&camera_lock);
    if (device_owns(fd)) {
        void *result = device_mmap(length, offset);
        unlock_keeping_errno();
        return result;
    }
    pthread_mutex_unlock(&camera_lock);
    REAL(mmap_fn, "v4l2_mmap", real);
    if (!real) {
        errno = ENOSYS;
        return MAP_FAILED;
    }
    return real(start, length, prot, flags, fd, offset);
}

FC_EXPORT int v4l2_munmap(void *start, size_t length)
{
    pthread_mutex_lock(&camera_lock);
    int mine = device_munmap(start);
    pthread_mutex_unlock(&camera_lock);
    if (mine)
        return 0;
    REAL(munmap_fn, "v4l2_munmap", real);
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
    short cam_events = 0;
    pthread_mutex_lock(&camera_lock);
    int watched = 0;
    for (nfds_t i = 0; i < nfds; i++)
        if (device_owns(fds[i].fd))
            watched = 1;
    if (watched) {
        device_check_faults();
        cam_events = fault_poll_events();
    }
    int fd_now = device_fd();
    pthread_mutex_unlock(&camera_lock);
    if (!cam_events)
        return real(fds, nfds, timeout);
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
    int is_cam = fd >= 0 && fd == device_fd();
    if (!is_cam)
        return 1;
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(81, 0);
    st->st_nlink = 1;
    st->st_blksize = 4096;
    return 0;
}

FC_EXPORT int fstat(int fd, struct stat *st)
{
    if (fake_stat(fd, st) == 0)
        return 0;
    static fstat_fn real;
    if (!real) {
        void *sym = libc_symbol("fstat");
        memcpy(&real, &sym, sizeof real);
    }
    return real(fd, st);
}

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
