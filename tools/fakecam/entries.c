/* The entries: the functions that LD_PRELOAD puts ahead of the C
 * library's.  syscall() is how libv4l2 reaches a device (SYS_openat,
 * SYS_ioctl, SYS_mmap, SYS_munmap, SYS_read, SYS_close); open, ioctl,
 * poll, mmap and the stat family are how libzbar and programs do.  Each
 * hands a call on the camera's path or one of its handles to the device
 * and passes every other call through unchanged; these are the only
 * symbols the library exports. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "../preload/entry_args.h"
#include "fakecam.h"

#define FC_EXPORT __attribute__((visibility("default")))

/* RTLD_NEXT starts the search after this library, so the name resolves to a later library's
   function and not to the one exported here. Callers use the result untested, so a missing symbol
   stops the program at once. */
static void *next(const char *name)
{
    void *sym = dlsym(RTLD_NEXT, name);
    if (!sym)
        abort();
    return sym;
}

/* Declares real_ in the calling block and fills it at the first pass, so each place of use keeps
   its own cached pointer. It expands to several statements and needs a braced block around it.
   memcpy moves the address because ISO C defines no conversion from void * to a function pointer. */
#define REAL(type, name)                                                                                     \
    static type real_;                                                                                       \
    if (!real_) {                                                                                            \
        void *sym_ = next(name);                                                                             \
        memcpy(&real_, &sym_, sizeof real_);                                                                 \
    }

typedef long (*syscall_fn)(long, ...);
typedef int (*poll_fn)(struct pollfd *, nfds_t, int);
typedef int (*ppoll_fn)(struct pollfd *, nfds_t, const struct timespec *, const sigset_t *);

/* The way past the exported syscall() below: calling that by name would come back into this
   library. Six arguments are passed whatever the number, and the kernel ignores those a call does
   not take. A failure comes back as -1 with errno set. */
long real_syscall(long number, long a, long b, long c, long d, long e, long f)
{
    REAL(syscall_fn, "syscall");
    return real_(number, a, b, c, d, e, f);
}

int real_poll(struct pollfd *fds, unsigned long nfds, int timeout)
{
    REAL(poll_fn, "poll");
    return real_(fds, (nfds_t)nfds, timeout);
}

/* ---- open and close ------------------------------------------------------- */

/* A slow camera (a driver that takes its time to answer): the wait holds
 * no lock, so the other calls go on meanwhile. */
static int open_camera(int oflag)
{
    configure();
    pthread_mutex_lock(&camera_lock);
    faults_refresh();
    /* Read under the lock just after the refresh; the sleep below then works from this copy with
       the lock released. */
    double delay = fault_open_delay();
    char text[32];
    if (delay > 0)
        log_event("slow open %s", c_seconds(text, delay));
    pthread_mutex_unlock(&camera_lock);
    if (delay > 0) {
        /* Splits the seconds into whole and fractional parts: 1.25 gives tv_sec 1 and tv_nsec
           250000000. */
        struct timespec ts = {(time_t)delay, (long)((delay - (double)(time_t)delay) * 1e9)};
        /* nanosleep writes the time still to go back into ts, so a signal neither cuts the delay
           short nor starts it afresh. */
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
            ;
    }
    return device_open(oflag);
}

/* The open entries below all end here. The camera is known by its path alone, whatever dirfd is;
   any other file goes to openat, which with AT_FDCWD does what open does. */
static int open_at(int dirfd, const char *file, int oflag, mode_t mode)
{
    if (is_device(file))
        return open_camera(oflag);
    return (int)real_syscall(SYS_openat, dirfd, (long)file, oflag, mode, 0, 0);
}

FC_EXPORT int open(const char *file, int oflag, ...)
{
    /* The mode is an optional argument, so it is worked out here in the variadic function and
       open_at gets a plain value. */
    return open_at(AT_FDCWD, file, oflag, ENTRY_OPEN_MODE(oflag));
}
FC_EXPORT int open64(const char *file, int oflag, ...)
{
    return open_at(AT_FDCWD, file, oflag, ENTRY_OPEN_MODE(oflag));
}
FC_EXPORT int openat(int dirfd, const char *file, int oflag, ...)
{
    return open_at(dirfd, file, oflag, ENTRY_OPEN_MODE(oflag));
}
FC_EXPORT int openat64(int dirfd, const char *file, int oflag, ...)
{
    return open_at(dirfd, file, oflag, ENTRY_OPEN_MODE(oflag));
}

/* The fortified forms, which take no mode. */
FC_EXPORT int __open_2(const char *file, int oflag)
{
    return open_at(AT_FDCWD, file, oflag, 0);
}
FC_EXPORT int __open64_2(const char *file, int oflag)
{
    return open_at(AT_FDCWD, file, oflag, 0);
}
FC_EXPORT int __openat_2(int dirfd, const char *file, int oflag)
{
    return open_at(dirfd, file, oflag, 0);
}
FC_EXPORT int __openat64_2(int dirfd, const char *file, int oflag)
{
    return open_at(dirfd, file, oflag, 0);
}

/* Handles are tested first, so that the device hears of the close and can end its side of the
   handle. */
FC_EXPORT int close(int fd)
{
    if (is_handle(fd))
        return device_close(fd);
    return (int)real_syscall(SYS_close, fd, 0, 0, 0, 0, 0);
}

/* ---- requests, memory, reads ---------------------------------------------- */

FC_EXPORT int ioctl(int fd, unsigned long request, ...)
{
    /* Taken as a pointer whatever the request really carries; for other descriptors the same bits
       go on to the kernel as a long. */
    void *arg = ENTRY_ARG(request, void *);
    if (is_handle(fd))
        return device_ioctl(fd, request, arg);
    return (int)real_syscall(SYS_ioctl, fd, (long)request, (long)arg, 0, 0, 0);
}

/* Shared by mmap and mmap64. For the camera, start and flags are not used. For the rest, a failing
   system call gives -1, which cast to a pointer is MAP_FAILED. */
static void *map(void *start, size_t length, int prot, int flags, int fd, off_t offset)
{
    if (is_handle(fd))
        return device_mmap(fd, length, prot, offset);
    return (void *)real_syscall(SYS_mmap, (long)start, (long)length, prot, flags, fd, (long)offset);
}

FC_EXPORT void *mmap(void *start, size_t length, int prot, int flags, int fd, off_t offset)
{
    return map(start, length, prot, flags, fd, offset);
}

FC_EXPORT void *mmap64(void *start, size_t length, int prot, int flags, int fd, off_t offset)
{
    return map(start, length, prot, flags, fd, offset);
}

FC_EXPORT int munmap(void *start, size_t length)
{
    /* munmap carries no descriptor, so the device is asked whether the range is its own. Nonzero
       means it dealt with the call; zero sends the range to the kernel. */
    if (device_munmap(start, length))
        return 0;
    return (int)real_syscall(SYS_munmap, (long)start, (long)length, 0, 0, 0, 0);
}

/* A camera without read() support (uvcvideo has none). */
static long camera_read(int fd)
{
    struct stat st;
    (void)fd;
    /* device_stat serves here just to tell whether the node is still there; what it puts in st is
       not used. */
    return device_stat(&st) != 0 ? fail(ENODEV) : fail(EINVAL);
}

FC_EXPORT ssize_t read(int fd, void *buf, size_t count)
{
    if (is_handle(fd))
        return camera_read(fd);
    return real_syscall(SYS_read, fd, (long)buf, (long)count, 0, 0, 0);
}

/* libv4l2's way in. */
FC_EXPORT long syscall(long number, ...)
{
    /* Holds the arguments in the raw system call's order, which differs from call to call: the
       path is a[1] for SYS_openat but a[0] for SYS_open, and SYS_mmap has its descriptor in a[4]
       and its offset in a[5]. */
    long a[6];
    ENTRY_SYSCALL_ARGS(number, a);
    switch (number) {
    case SYS_openat:
        if (is_device((const char *)a[1]))
            return open_camera((int)a[2]);
        break;
    case SYS_open:
        if (is_device((const char *)a[0]))
            return open_camera((int)a[1]);
        break;
    case SYS_close:
        if (is_handle((int)a[0]))
            return device_close((int)a[0]);
        break;
    case SYS_ioctl:
        if (is_handle((int)a[0]))
            return device_ioctl((int)a[0], (unsigned long)a[1], (void *)a[2]);
        break;
    case SYS_mmap:
        if (is_handle((int)a[4]))
            return (long)device_mmap((int)a[4], (size_t)a[1], (int)a[2], a[5]);
        break;
    case SYS_munmap:
        if (device_munmap((void *)a[0], (size_t)a[1]))
            return 0;
        break;
    case SYS_read:
    /* A write to the camera gets the same answer as a read. */
    case SYS_write:
        if (is_handle((int)a[0]))
            return camera_read((int)a[0]);
        break;
    default: break;
    }
    /* Reached by unknown numbers and by each case that found the call was not the camera's; the
       arguments go on as they came. */
    return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

/* ---- poll ------------------------------------------------------------------ */

/* Waits of at most this long between two looks at the camera, so that a
 * fault or a stream stopped elsewhere is seen as the kernel's wake-up. */
#define SLICE_MS 50

/* One shape for both kinds of wait, so that camera_poll serves poll and ppoll alike. A negative ms
   means no limit, as in poll. */
typedef int (*wait_fn)(struct pollfd *, nfds_t, int ms, const sigset_t *);

static int wait_poll(struct pollfd *fds, nfds_t n, int ms, const sigset_t *mask)
{
    (void)mask;
    return real_poll(fds, n, ms);
}

/* Turns milliseconds into a timespec: 50 becomes {0, 50000000}. The mask is in force only during
   each wait, so over a long ppoll it is set and restored once per slice. */
static int wait_ppoll(struct pollfd *fds, nfds_t n, int ms, const sigset_t *mask)
{
    REAL(ppoll_fn, "ppoll");
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    return real_(fds, n, ms < 0 ? NULL : &ts, mask);
}

/* Decides between the untouched path and camera_poll; one camera handle in the set is enough for
   the latter. */
static int has_handle(const struct pollfd *fds, nfds_t nfds)
{
    for (nfds_t i = 0; i < nfds; i++)
        if (is_handle(fds[i].fd))
            return 1;
    return 0;
}

/* A poll over the camera's handles and other descriptors: the camera's
 * events come from the device, the others' from the kernel. */
static int camera_poll(struct pollfd *fds, nfds_t nfds, int timeout, wait_fn wait, const sigset_t *mask)
{
    /* Sets of up to 16 descriptors need no allocation; larger ones use the heap, and each exit
       must free just what was allocated. */
    struct pollfd local[16];
    short local_cam[16];
    struct pollfd *tmp = nfds <= 16 ? local : malloc(nfds * sizeof *tmp);
    short *cam = nfds <= 16 ? local_cam : malloc(nfds * sizeof *cam);
    if (!tmp || !cam) {
        if (tmp != local)
            free(tmp);
        if (cam != local_cam)
            free(cam);
        return fail(ENOMEM);
    }
    /* A timeout of 250 puts this 0.25 s ahead. With a negative timeout the value is meaningless,
       and both places that read it test timeout >= 0 first. */
    const double deadline = clock_seconds(CLOCK_MONOTONIC) + timeout / 1000.0;
    int result;
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < nfds; i++) {
            /* The copy is built again in each round, because the descriptor to wait on and the
               camera's state may have changed. The caller's fd and events stay as they were. */
            tmp[i] = fds[i];
            tmp[i].revents = 0;
            /* -1 marks a descriptor that is not the camera's; 0 or more holds the camera's events
               for this entry. */
            cam[i] = -1;
            if (!is_handle(fds[i].fd))
                continue;
            int wait_fd;
            short r = device_poll(fds[i].fd, fds[i].events, &wait_fd);
            /* Errors and hang-ups are reported even when not asked for, as poll() does; other
               events only when the caller wants them. */
            cam[i] = (short)(r & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
            ready |= cam[i] != 0;
            /* The kernel skips a negative fd, so an entry that already has its answer is left out.
               Otherwise the wait is on the descriptor the device named, and its wake-up only leads
               to another look. */
            tmp[i].fd = cam[i] ? -1 : wait_fd;
            tmp[i].events = POLLIN;
        }
        int ms = SLICE_MS;
        if (ready) {
            /* With a camera event at hand the wait only collects what the other descriptors have
               ready now. */
            ms = 0;
        } else if (timeout >= 0) {
            double left = deadline - clock_seconds(CLOCK_MONOTONIC);
            /* Rounds up: 0.0101 s left gives 11 ms. Rounding down would end in a burst of
               zero-length waits just before the deadline. */
            int left_ms = left > 0 ? (int)(left * 1000.0 + 0.999) : 0;
            if (left_ms < ms)
                ms = left_ms;
        }
        if (wait(tmp, nfds, ms, mask) < 0) {
            /* An interrupted wait ends the whole call, with the errno of the wait kept below. */
            result = -1;
            break;
        }
        int count = 0;
        for (nfds_t i = 0; i < nfds; i++) {
            /* A camera entry takes the device's events even when the wait ended on its descriptor;
               if they are 0 the next round asks the device again. */
            fds[i].revents = cam[i] >= 0 ? cam[i] : tmp[i].revents;
            count += fds[i].revents != 0;
        }
        /* A timeout of 0 is past its deadline here in the first round, so such a call looks once
           and returns. */
        if (count || (timeout >= 0 && clock_seconds(CLOCK_MONOTONIC) >= deadline)) {
            result = count;
            break;
        }
    }
    /* Freeing the arrays must not disturb the errno of a failed wait. */
    int err = errno;
    if (tmp != local)
        free(tmp);
    if (cam != local_cam)
        free(cam);
    errno = err;
    return result;
}

FC_EXPORT int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    /* Without a camera handle the caller's full timeout goes to the kernel in one wait, with no
       slices. */
    if (!has_handle(fds, nfds))
        return real_poll(fds, nfds, timeout);
    return camera_poll(fds, nfds, timeout, wait_poll, NULL);
}

FC_EXPORT int __poll_chk(struct pollfd *fds, nfds_t nfds, int timeout, size_t fdslen)
{
    (void)fdslen;
    return poll(fds, nfds, timeout);
}

FC_EXPORT int ppoll(struct pollfd *fds, nfds_t nfds, const struct timespec *ts, const sigset_t *mask)
{
    if (!has_handle(fds, nfds)) {
        REAL(ppoll_fn, "ppoll");
        return real_(fds, nfds, ts, mask);
    }
    /* No timespec means no limit, hence -1. Nanoseconds round up, so 2 s and 500001 ns become 2001
       ms and a wait of 1 ns does not turn into 0. */
    int ms = ts ? (int)(ts->tv_sec * 1000 + (ts->tv_nsec + 999999) / 1000000) : -1;
    return camera_poll(fds, nfds, ms, wait_ppoll, mask);
}

FC_EXPORT int __ppoll_chk(struct pollfd *fds, nfds_t nfds, const struct timespec *ts, const sigset_t *mask,
                          size_t fdslen)
{
    (void)fdslen;
    return ppoll(fds, nfds, ts, mask);
}

/* ---- the stat family: a V4L2 character device (major 81) -------------------- */

/* 0 when the path or handle is the camera's (st filled, or -1 with errno
 * for a node that is gone); 1 when the call is not about the camera. */
static int camera_stat(int dirfd, const char *path, int flags, struct stat *st)
{
    if (path && *path && is_device(path))
        return device_stat(st);
    /* A call names a handle in two ways: with no path, as fstat does through do_stat, or with an
       empty path and AT_EMPTY_PATH, as fstatat and statx allow. */
    if ((!path || (!*path && (flags & AT_EMPTY_PATH))) && is_handle(dirfd)) {
        handle_stat(st); /* an open handle still shows its node after an unplug */
        return 0;
    }
    return 1;
}

/* Both 0 and -1 from camera_stat are final answers, and only 1 goes on to the kernel. A null path
   stands for fstat, with dirfd as the descriptor. */
static int do_stat(int dirfd, const char *path, int flags, struct stat *st)
{
    int r = camera_stat(dirfd, path, flags, st);
    if (r != 1)
        return r;
    if (!path)
        return (int)real_syscall(SYS_fstat, dirfd, (long)st, 0, 0, 0, 0);
    return (int)real_syscall(SYS_newfstatat, dirfd, (long)path, (long)st, flags, 0, 0);
}

/* The 64-bit entries cast their struct stat64 pointer to struct stat, which needs the two to
   match. */
_Static_assert(sizeof(struct stat) == sizeof(struct stat64), "one layout");

FC_EXPORT int stat(const char *path, struct stat *st)
{
    return do_stat(AT_FDCWD, path, 0, st);
}
FC_EXPORT int stat64(const char *path, struct stat64 *st)
{
    return do_stat(AT_FDCWD, path, 0, (struct stat *)st);
}
FC_EXPORT int lstat(const char *path, struct stat *st)
{
    return do_stat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, st);
}
FC_EXPORT int lstat64(const char *path, struct stat64 *st)
{
    return do_stat(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, (struct stat *)st);
}
FC_EXPORT int fstat(int fd, struct stat *st)
{
    return do_stat(fd, NULL, 0, st);
}
FC_EXPORT int fstat64(int fd, struct stat64 *st)
{
    return do_stat(fd, NULL, 0, (struct stat *)st);
}
FC_EXPORT int fstatat(int dirfd, const char *path, struct stat *st, int flags)
{
    return do_stat(dirfd, path, flags, st);
}
FC_EXPORT int fstatat64(int dirfd, const char *path, struct stat64 *st, int flags)
{
    return do_stat(dirfd, path, flags, (struct stat *)st);
}
/* The entries of programs built against a C library before 2.33. */
FC_EXPORT int __xstat(int ver, const char *path, struct stat *st)
{
    (void)ver;
    /* The version is not looked at, since there is one layout to fill. */
    return stat(path, st);
}
FC_EXPORT int __xstat64(int ver, const char *path, struct stat64 *st)
{
    (void)ver;
    return stat64(path, st);
}
FC_EXPORT int __lxstat(int ver, const char *path, struct stat *st)
{
    (void)ver;
    return lstat(path, st);
}
FC_EXPORT int __lxstat64(int ver, const char *path, struct stat64 *st)
{
    (void)ver;
    return lstat64(path, st);
}
FC_EXPORT int __fxstat(int ver, int fd, struct stat *st)
{
    (void)ver;
    return fstat(fd, st);
}
FC_EXPORT int __fxstat64(int ver, int fd, struct stat64 *st)
{
    (void)ver;
    return fstat64(fd, st);
}
FC_EXPORT int __fxstatat(int ver, int dirfd, const char *path, struct stat *st, int flags)
{
    (void)ver;
    return fstatat(dirfd, path, st, flags);
}
FC_EXPORT int __fxstatat64(int ver, int dirfd, const char *path, struct stat64 *st, int flags)
{
    (void)ver;
    return fstatat64(dirfd, path, st, flags);
}

FC_EXPORT int statx(int dirfd, const char *path, int flags, unsigned int mask, struct statx *stx)
{
    struct stat st;
    /* The camera's data is gathered as a struct stat and then copied field by field into the other
       layout. */
    int r = camera_stat(dirfd, path, flags, &st);
    if (r == 1)
        return (int)real_syscall(SYS_statx, dirfd, (long)path, flags, mask, (long)stx, 0);
    if (r != 0)
        return r;
    /* Fields not copied below, such as the owner and the times, read as zero. */
    memset(stx, 0, sizeof *stx);
    /* The caller's mask is not consulted for the camera: the basic set is reported as filled
       whatever was asked. */
    stx->stx_mask = STATX_BASIC_STATS;
    stx->stx_mode = (uint16_t)st.st_mode;
    stx->stx_nlink = (uint32_t)st.st_nlink;
    stx->stx_gid = st.st_gid;
    stx->stx_ino = st.st_ino;
    stx->stx_blksize = (uint32_t)st.st_blksize;
    stx->stx_rdev_major = major(st.st_rdev);
    stx->stx_rdev_minor = minor(st.st_rdev);
    stx->stx_dev_major = major(st.st_dev);
    stx->stx_dev_minor = minor(st.st_dev);
    return 0;
}

FC_EXPORT int access(const char *path, int mode)
{
    if (is_device(path)) {
        struct stat st;
        if (device_stat(&st) != 0)
            return -1;
        /* Like a device node without execute permission: reading and writing are granted, and any
           request that includes X_OK is refused. */
        return (mode & X_OK) ? fail(EACCES) : 0;
    }
    return (int)real_syscall(SYS_faccessat, AT_FDCWD, (long)path, mode, 0, 0, 0);
}
