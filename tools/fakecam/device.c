/* The device: a UVC webcam as Linux 6.1's uvcvideo and videobuf2 show it.
 *
 * Any number of handles may be open.  The first handle that sets the
 * format or the frame rate, or asks for buffers, holds the camera until it
 * asks for 0 buffers or is closed; every other handle then gets EBUSY from
 * S_FMT, S_PARM, REQBUFS, QUERYBUF, QBUF, DQBUF, STREAMON and STREAMOFF.
 * With FAKECAM_DIR the hold is a lock on a file there, so that it counts
 * across processes too.  The queue (buffers, stream) lives in the holding
 * process.  Each handle is a timerfd; the holder's ticks at the frame rate
 * while it streams, and each tick fills the oldest queued buffer. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/videodev2.h>
#include <math.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "../preload/v4l2_answers.h"
#include "fakecam.h"

/* Handles are looked up by descriptor number in a flat array, so device_open refuses any
   descriptor at or above this. */
#define FC_MAX_FD 4096
#define FC_MAX_BUFFERS 32 /* videobuf2's VB2_MAX_FRAME */
#define FC_MAX_REGIONS 128

/* The system calls behind the ones this library defines. */
#define SYS_CLOSE(fd) real_syscall(SYS_close, (fd), 0, 0, 0, 0, 0)
#define SYS_READ(fd, buf, len) real_syscall(SYS_read, (fd), (long)(buf), (long)(len), 0, 0, 0)

/* One open of the device. The descriptor is a real timerfd, which gives the handle a number no
   other open file in the process has and something that poll can wait on. */
struct handle {
    int fd;
    /* Wall-clock seconds at the open. do_dqbuf passes it to scene_image_now, so the picture can
       depend on how long this handle has been open. */
    double open_time;
    /* Set by acquire and cleared by dismiss, together with holder: it is 1 exactly while holder
       points to this handle. */
    int privileged;
    int lock_fd; /* the hold across processes, -1 */
};

/* A buffer goes round: do_qbuf makes it QUEUED, take_ticks makes it DONE and do_dqbuf makes it
   DEQUEUED again. stream_off sends all of them straight back to DEQUEUED. */
enum buffer_state { BUF_DEQUEUED, BUF_QUEUED, BUF_DONE };

struct buffer {
    enum buffer_state state;
    unsigned char *mem;    /* MMAP: page-aligned memory */
    unsigned long userptr; /* USERPTR: the program's memory */
    size_t user_length;
    size_t offset; /* MMAP: what mmap() takes for it */
};

/* Memory that a program may have mapped: freed when both the queue and
 * every mapping have let go, as with mmap(2) on a real device. */
struct region {
    unsigned char *mem;
    size_t length;
    /* Mappings handed out by device_mmap and not yet given back through device_munmap. */
    int maps;
    /* 1 while a buffer of the current queue uses this memory, 0 once free_buffers has orphaned it. */
    int in_queue;
};

/* Guards all the state below except handle_open's lock-free reads. The device_ functions take it
   and the static helpers expect it held. It is not recursive, so a helper that locked it again
   would deadlock. */
pthread_mutex_t camera_lock = PTHREAD_MUTEX_INITIALIZER;

static struct handle *handles[FC_MAX_FD];
/* A flag beside handles[], so that is_handle can answer for any descriptor without waiting for
   camera_lock. It is set after the handle is filled in and cleared before the handle is freed. */
static unsigned char handle_open[FC_MAX_FD]; /* read without the lock */

/* The device's format and frame rate. */
static uint32_t cur_fourcc;
/* These and cur_fps follow cur_fourcc: while that is 0 nothing has been chosen yet, and
   load_format puts in the defaults. */
static unsigned cur_width, cur_height;
static double cur_fps;

/* The queue, of the holder in this process. */
static struct handle *holder;
/* Compared with the memory type in each QBUF and DQBUF, and set only when REQBUFS has made at
   least one buffer. */
static enum v4l2_memory memory; /* 0: no buffers */
static struct buffer buffers[FC_MAX_BUFFERS];
static unsigned buffer_count;
static size_t buffer_length; /* sizeimage when they were made */
/* Two rings of buffer indexes, queued and done. An entry goes in at (head + len) % 32: with head
   30 and len 3 that is slot 1. Neither can overflow, because a buffer must be DEQUEUED to be
   queued and so sits in at most one ring, once. */
static unsigned queued[FC_MAX_BUFFERS], queued_head, queued_len;
static unsigned done[FC_MAX_BUFFERS], done_head, done_len;
static int streaming;
/* While set, QBUF and DQBUF fail with EIO and poll reports POLLERR. stream_off, a fresh STREAMON
   or freeing the buffers clears it. */
static int queue_error;         /* videobuf2's q->error */
static int waiting_for_buffers; /* no QBUF since STREAMON */
static uint32_t sequence;
static int last_image_shown; /* -2: none since STREAMON */
static struct region regions[FC_MAX_REGIONS];

int is_device(const char *file)
{
    if (!file)
        return 0;
    configure();
    /* The path must match letter for letter; another spelling of the same file is not taken for
       the device. */
    return strcmp(file, settings.device_path) == 0;
}

int is_handle(int fd)
{
    /* The acquire load pairs with the release stores in device_open and device_close. */
    return fd >= 0 && fd < FC_MAX_FD && __atomic_load_n(&handle_open[fd], __ATOMIC_ACQUIRE);
}

static struct handle *handle_of(int fd)
{
    /* Call with camera_lock held: the pointer is good only until the lock is dropped, since
       device_close may then free the handle. */
    return fd >= 0 && fd < FC_MAX_FD ? handles[fd] : NULL;
}

static void fill_stat(struct stat *st)
{
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(81, 0);
    st->st_dev = makedev(0, 5); /* devtmpfs */
    st->st_ino = 600;
    st->st_nlink = 1;
    st->st_gid = 44; /* video */
    st->st_blksize = 4096;
    st->st_mtim.tv_sec = st->st_atim.tv_sec = st->st_ctim.tv_sec = (time_t)settings.load_time;
}

void handle_stat(struct stat *st)
{
    fill_stat(st);
}

int device_stat(struct stat *st)
{
    configure();
    pthread_mutex_lock(&camera_lock);
    faults_refresh();
    int gone = camera_unplugged();
    pthread_mutex_unlock(&camera_lock);
    /* With the camera unplugged the node does not exist, so stat fails just as device_open does. */
    if (gone)
        return fail(ENOENT);
    fill_stat(st);
    return 0;
}

/* ---- formats ------------------------------------------------------------ */

static const struct camera_format *find_format(uint32_t fourcc)
{
    /* The order of settings.formats matters elsewhere: entry 0 is the default and the fallback of
       try_format, and ENUM_FMT lists them by index. */
    for (unsigned i = 0; i < settings.format_count; i++)
        if (settings.formats[i].fourcc == fourcc)
            return &settings.formats[i];
    return NULL;
}

static size_t bytes_per_line(uint32_t fourcc, unsigned width)
{
    /* Only YUYV has a fixed line length, at two bytes a pixel: 640 pixels give 1280. Any other
       format gets 0. */
    return fourcc == V4L2_PIX_FMT_YUYV ? (size_t)width * 2 : 0;
}

/* The format is the device's: with FAKECAM_DIR it is kept there, so that
 * every process sees what the holder set. */
static void format_path(char *path, size_t size)
{
    snprintf(path, size, "%s/format", settings.state_dir);
}

/* Called after each change by the holder. Failure is silent: the new format still holds in this
   process, and other processes go on seeing the old file. */
static void save_format(void)
{
    if (!settings.state_dir)
        return;
    char path[4096], tmp[4200], text[128];
    format_path(path, sizeof path);
    /* The text goes to a file named after this process and is then renamed over the real one, so a
       reader in another process sees the old line or the new one, never half of one. */
    snprintf(tmp, sizeof tmp, "%s.%d", path, (int)getpid());
    /* The rate is stored in thousandths to keep it an integer: 29.97 fps is written as 29970, and
       load_format divides by 1000. */
    int n = snprintf(text, sizeof text, "%u %u %u %ld\n", cur_fourcc, cur_width, cur_height,
                     lround(cur_fps * 1000));
    int fd = (int)real_syscall(SYS_openat, AT_FDCWD, (long)tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                               0644, 0, 0);
    if (fd < 0)
        return;
    long w = real_syscall(SYS_write, fd, (long)text, n, 0, 0, 0);
    SYS_CLOSE(fd);
    /* A short or failed write must not replace the good file. */
    if (w == n)
        rename(tmp, path);
}

/* Runs at each open and before each request, so that a handle that does not hold the camera sees
   what another process has set since. */
static void load_format(void)
{
    /* The first call in the process: start from the first configured format, its first size and
       its own rate. */
    if (!cur_fourcc) {
        const struct camera_format *f = &settings.formats[0];
        cur_fourcc = f->fourcc;
        cur_width = f->sizes[0].width;
        cur_height = f->sizes[0].height;
        cur_fps = f->fps;
    }
    /* The holder's own values are the newest there are. Reading the file back could undo a change
       whose save failed, or alter the format under existing buffers. */
    if (!settings.state_dir || (holder && holder->privileged))
        return;
    char path[4096], text[128];
    format_path(path, sizeof path);
    int fd = (int)real_syscall(SYS_openat, AT_FDCWD, (long)path, O_RDONLY | O_CLOEXEC, 0, 0, 0);
    if (fd < 0)
        return;
    long n = real_syscall(SYS_read, fd, (long)text, sizeof text - 1, 0, 0, 0);
    SYS_CLOSE(fd);
    unsigned fourcc, w, h;
    long rate;
    /* One byte of text was left free for the terminator. A line that is incomplete, names a format
       this camera lacks or has no positive rate is ignored as a whole, and the values in force
       stay. */
    if (n > 0 && (text[n] = '\0', sscanf(text, "%u %u %u %ld", &fourcc, &w, &h, &rate) == 4) &&
        find_format(fourcc) && rate > 0) {
        cur_fourcc = fourcc;
        cur_width = w;
        cur_height = h;
        cur_fps = (double)rate / 1000.0;
    }
}

static void fill_format(struct v4l2_format *fmt, uint32_t fourcc, unsigned width, unsigned height)
{
    /* Clears the whole union, so nothing the program left in it comes back as an answer. */
    memset(&fmt->fmt, 0, sizeof fmt->fmt);
    fmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    answer_pix_format(&fmt->fmt.pix, fourcc, width, height, (uint32_t)bytes_per_line(fourcc, width),
                      (uint32_t)frame_max_size(fourcc, width, height));
}

/* As uvcvideo: an unknown format becomes the first one, the size the
 * nearest one offered. */
static void try_format(struct v4l2_format *fmt)
{
    const struct camera_format *f = find_format(fmt->fmt.pix.pixelformat);
    if (!f)
        f = &settings.formats[0];
    /* The distance is the difference in width plus that in height. If 640x480 and 1280x720 are
       offered and 800x600 is asked for, they score 160+120=280 and 480+120=600, so 640x480 wins.
       On a tie the one listed first stays, as the comparison is strict. */
    const struct frame_size *best = &f->sizes[0];
    long best_d = -1;
    for (unsigned i = 0; i < f->size_count; i++) {
        long dw = (long)f->sizes[i].width - (long)fmt->fmt.pix.width;
        long dh = (long)f->sizes[i].height - (long)fmt->fmt.pix.height;
        long d = labs(dw) + labs(dh);
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = &f->sizes[i];
        }
    }
    fill_format(fmt, f->fourcc, best->width, best->height);
}

/* The frame rates of a format: its own, and 5 fps when that is slower. */
static unsigned frame_rates(const struct camera_format *f, double rates[2])
{
    /* A format of 30 fps gives {30, 5} and returns 2. One of 5 fps or less returns 1 and leaves
       rates[1] unset, so callers must check the count before reading it. */
    rates[0] = f->fps;
    if (f->fps > 5.0) {
        rates[1] = 5.0;
        return 2;
    }
    return 1;
}

static struct v4l2_fract interval_of(double fps)
{
    /* An interval is seconds per frame, the inverse of the rate: 30 fps becomes 1000/30000 and
       29.97 fps becomes 1000/29970, without rounding to whole frames. */
    return (struct v4l2_fract){1000, (uint32_t)lround(fps * 1000)};
}

/* ---- who holds the camera ----------------------------------------------- */

static const char *request_name(unsigned long req)
{
    switch (req) {
    case VIDIOC_S_FMT: return "S_FMT";
    case VIDIOC_S_PARM: return "S_PARM";
    case VIDIOC_REQBUFS: return "REQBUFS";
    case VIDIOC_QUERYBUF: return "QUERYBUF";
    case VIDIOC_QBUF: return "QBUF";
    case VIDIOC_DQBUF: return "DQBUF";
    case VIDIOC_STREAMON: return "STREAMON";
    case VIDIOC_STREAMOFF: return "STREAMOFF";
    default: return "?";
    }
}

static int busy(struct handle *h, unsigned long req)
{
    log_event("busy fd=%d request=%s", h->fd, request_name(req));
    return fail(EBUSY);
}

/* Makes h the holder, or fails with EBUSY. It costs nothing to call again for a handle that
   already holds the camera. A caller that fails later for another reason does not give the hold
   back. */
static int acquire(struct handle *h, unsigned long req)
{
    if (h->privileged)
        return 0;
    /* Another handle of this process has it, so there is no need to try the lock file. */
    if (holder)
        return busy(h, req);
    if (settings.state_dir) {
        char path[4096];
        snprintf(path, sizeof path, "%s/holder.lock", settings.state_dir);
        /* The descriptor stays open in lock_fd because the flock lives as long as it does.
           O_CLOEXEC keeps a program started by exec from carrying the hold along. */
        int fd =
            (int)real_syscall(SYS_openat, AT_FDCWD, (long)path, O_RDWR | O_CREAT | O_CLOEXEC, 0644, 0, 0);
        if (fd < 0) {
            fprintf(stderr, "fakecam: cannot open '%s': %s\n", path, strerror(errno));
            return fail(EIO);
        }
        /* It must not wait: camera_lock is held here, and a blocking flock would stop every other
           handle in the process until the other holder let go. */
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            SYS_CLOSE(fd);
            return busy(h, req);
        }
        h->lock_fd = fd;
    }
    h->privileged = 1;
    holder = h;
    return 0;
}

/* Undoes acquire, and does nothing for a handle without the hold. Turn the stream off first:
   stream_off finds the timer to stop through holder. */
static void dismiss(struct handle *h)
{
    if (!h->privileged)
        return;
    /* Closing the descriptor is what releases the flock; the lock file itself stays for the next
       holder. */
    if (h->lock_fd >= 0)
        SYS_CLOSE(h->lock_fd);
    h->lock_fd = -1;
    h->privileged = 0;
    if (holder == h)
        holder = NULL;
}

/* ---- the queue ------------------------------------------------------------ */

static struct timespec period_of(double fps)
{
    /* 30 fps gives 33333333 ns; 0.5 fps gives 2000000000 ns, split into 2 s and 0 ns, since
       tv_nsec must stay below one second. */
    long ns = (long)(1e9 / fps);
    struct timespec ts = {.tv_sec = ns / 1000000000L, .tv_nsec = ns % 1000000000L};
    return ts;
}

static void drop_pending_ticks(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    uint64_t n;
    /* Polls first because a timerfd opened without O_NONBLOCK would block the read when no tick is
       pending, and that with camera_lock held. */
    if (real_poll(&p, 1, 0) == 1 && (p.revents & POLLIN))
        (void)SYS_READ(fd, &n, sizeof n);
}

/* Starts the ticks after first_seconds, then one per frame period; 0 leaves its all zero, which
   stops the timer. For 2.5 at 30 fps the first tick comes after 2 s and 500000000 ns, the next
   ones 33333333 ns apart. */
static void arm_timer(int fd, double first_seconds)
{
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    if (first_seconds > 0) {
        its.it_interval = period_of(cur_fps);
        its.it_value.tv_sec = (time_t)first_seconds;
        its.it_value.tv_nsec = (long)((first_seconds - (double)(time_t)first_seconds) * 1e9);
        /* An all-zero it_value would disarm the timer, so a delay that rounds down to nothing
           becomes 1 ns. */
        if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0)
            its.it_value.tv_nsec = 1;
    }
    timerfd_settime(fd, 0, &its, NULL);
    drop_pending_ticks(fd);
}

static void start_stall(void)
{
    /* Without a stream the stall is not asked for here; do_streamon calls this again once the
       timer is running. */
    if (!streaming || !holder)
        return;
    double seconds = fault_take_stall();
    if (seconds <= 0)
        return;
    /* The next tick comes after the stall, then ticks go on as before. */
    arm_timer(holder->fd, seconds);
    char text[32];
    log_event("stall seconds=%s", c_seconds(text, seconds));
}

/* Reads the control file again, acting on what a new line starts. */
static void check_faults(void)
{
    if (!faults_refresh())
        return;
    start_stall();
    if (fault_take_queue_error() && streaming) {
        queue_error = 1;
        log_event("queue error");
    }
}

/* Records new memory as in use by the queue and not yet mapped by the program. */
static void region_add(unsigned char *mem, size_t length)
{
    for (unsigned i = 0; i < FC_MAX_REGIONS; i++)
        if (!regions[i].mem) {
            regions[i] = (struct region){mem, length, 0, 1};
            return;
        }
}

/* Call after either count drops. The memory goes back only when no mapping and no queue use is
   left, and the cleared slot, with mem NULL, is free for region_add. */
static void region_release(struct region *r)
{
    if (r->maps == 0 && !r->in_queue) {
        real_syscall(SYS_munmap, (long)r->mem, (long)r->length, 0, 0, 0, 0);
        memset(r, 0, sizeof *r);
    }
}

static struct region *region_of(const void *mem)
{
    for (unsigned i = 0; i < FC_MAX_REGIONS; i++)
        if (regions[i].mem && regions[i].mem == mem)
            return &regions[i];
    return NULL;
}

/* Also used to reset the queue when nothing streams: the timer and the log are touched only if a
   stream was running, the rest happens regardless. Frames that were done but not dequeued are
   dropped. */
static void stream_off(void)
{
    if (streaming && holder)
        arm_timer(holder->fd, 0);
    if (streaming)
        log_event("streamoff");
    streaming = 0;
    queue_error = 0;
    waiting_for_buffers = 1;
    queued_head = queued_len = done_head = done_len = 0;
    for (unsigned i = 0; i < buffer_count; i++)
        buffers[i].state = BUF_DEQUEUED;
}

/* Buffers still mapped are orphaned: their memory stays until unmapped. */
static void free_buffers(void)
{
    for (unsigned i = 0; i < buffer_count; i++) {
        /* USERPTR buffers have no mem: that memory belongs to the program and is never released
           here. */
        struct region *r = buffers[i].mem ? region_of(buffers[i].mem) : NULL;
        if (r) {
            r->in_queue = 0;
            region_release(r);
        }
        memset(&buffers[i], 0, sizeof buffers[i]);
    }
    buffer_count = 0;
    memory = 0;
    queue_error = 0;
}

/* The frames due since the last look: each fills the oldest queued buffer
 * (its pixels are written when it is dequeued); with none queued the frame
 * is lost, as on a camera. */
static void take_ticks(void)
{
    if (!streaming || !holder)
        return;
    struct pollfd p = {holder->fd, POLLIN, 0};
    uint64_t n = 0;
    /* One read returns the number of ticks since the last read and sets it back to 0, so a program
       that looks rarely still gets all frames due. The zero-timeout poll keeps the read from
       blocking. */
    if (real_poll(&p, 1, 0) != 1 || !(p.revents & POLLIN) ||
        SYS_READ(holder->fd, &n, sizeof n) != (long)sizeof n)
        return;
    /* With 3 ticks and 2 queued buffers, both buffers become done and the third frame is lost.
       Buffers queued afterwards wait for the next tick, as the count has been used up. */
    for (uint64_t i = 0; i < n; i++) {
        if (!queued_len)
            break;
        unsigned b = queued[queued_head];
        queued_head = (queued_head + 1) % FC_MAX_BUFFERS;
        queued_len--;
        buffers[b].state = BUF_DONE;
        done[(done_head + done_len) % FC_MAX_BUFFERS] = b;
        done_len++;
    }
}

static void fill_buffer_info(unsigned i, struct v4l2_buffer *b)
{
    /* Wipes the caller's struct, so callers read what they need from it first, and do_dqbuf sets
       bytesused, sequence and timestamp after this call. */
    memset(b, 0, sizeof *b);
    b->index = i;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = memory;
    b->field = V4L2_FIELD_NONE;
    b->length = (uint32_t)(memory == V4L2_MEMORY_MMAP ? buffer_length : buffers[i].user_length);
    if (memory == V4L2_MEMORY_MMAP)
        b->m.offset = (uint32_t)buffers[i].offset;
    else
        b->m.userptr = buffers[i].userptr;
    b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_SOE;
    if (buffers[i].state == BUF_QUEUED)
        b->flags |= V4L2_BUF_FLAG_QUEUED;
    if (buffers[i].state == BUF_DONE)
        b->flags |= V4L2_BUF_FLAG_DONE;
    /* The MAPPED flag comes from the region's count, so it goes away when the last mapping is
       undone. */
    struct region *r = buffers[i].mem ? region_of(buffers[i].mem) : NULL;
    if (r && r->maps)
        b->flags |= V4L2_BUF_FLAG_MAPPED;
}

static int do_reqbufs(struct handle *h, struct v4l2_requestbuffers *rb)
{
    if (rb->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    if (rb->memory != V4L2_MEMORY_MMAP && rb->memory != V4L2_MEMORY_USERPTR)
        return fail(EINVAL);
    /* Even a request for 0 buffers must first get the hold, so a handle cannot free the buffers of
       another one. */
    if (acquire(h, VIDIOC_REQBUFS) != 0)
        return -1;
    if (streaming)
        return fail(EBUSY);
    /* The old buffers go before the new ones are tried, so a request that fails from here on
       leaves none. */
    free_buffers();
    memset(rb->reserved, 0, sizeof rb->reserved);
    rb->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP | V4L2_BUF_CAP_SUPPORTS_USERPTR |
                       V4L2_BUF_CAP_SUPPORTS_DMABUF | V4L2_BUF_CAP_SUPPORTS_ORPHANED_BUFS;
    unsigned count = rb->count > FC_MAX_BUFFERS ? FC_MAX_BUFFERS : rb->count;
    if (count && fault_now() == FAULT_REQBUFS_FAIL) {
        log_event("reqbufs failed");
        return fail(ENOMEM); /* the hold stays, as uvcvideo's does */
    }
    if (count && fault_now() == FAULT_REQBUFS_NONE) {
        log_event("reqbufs none");
        count = 0;
    }
    buffer_length = frame_max_size(cur_fourcc, cur_width, cur_height);
    long page = sysconf(_SC_PAGESIZE);
    /* Rounds up to whole pages, as offsets given to mmap must be page-aligned. With 4096-byte
       pages 614400 bytes stay 614400, while 614401 become 618496. Buffer i then starts at offset i
       * stride, though each has a mapping of its own. */
    size_t stride = (buffer_length + (size_t)page - 1) / (size_t)page * (size_t)page;
    for (unsigned i = 0; i < count; i++) {
        if (rb->memory == V4L2_MEMORY_MMAP) {
            void *m = (void *)real_syscall(SYS_mmap, 0, (long)stride, PROT_READ | PROT_WRITE,
                                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m == MAP_FAILED)
                break;
            buffers[i].mem = m;
            buffers[i].offset = i * stride;
            region_add(m, stride);
        }
        buffers[i].state = BUF_DEQUEUED;
        /* Counts up one by one, so if the third of four mappings fails the program is told it got
           2 buffers, not an error. */
        buffer_count = i + 1;
    }
    rb->count = buffer_count;
    if (buffer_count)
        memory = rb->memory;
    else
        dismiss(h); /* asking for no buffers lets go of the camera */
    /* Nothing streams here, so this only empties the rings, whose indexes could still name the old
       buffers. */
    stream_off();
    return 0;
}

static int do_qbuf(struct v4l2_buffer *b)
{
    if (queue_error || fault_now() == FAULT_ERROR)
        return fail(EIO);
    /* Before REQBUFS buffer_count is 0, so every index is refused here. */
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != memory || b->index >= buffer_count)
        return fail(EINVAL);
    struct buffer *buf = &buffers[b->index];
    /* A buffer that is still queued, or done but not yet dequeued, may not be queued again; the
       rings rely on this. */
    if (buf->state != BUF_DEQUEUED)
        return fail(EINVAL);
    if (memory == V4L2_MEMORY_USERPTR) {
        /* The program's memory must hold the largest frame of the format in force when the buffers
           were requested. */
        if (!b->m.userptr || b->length < buffer_length)
            return fail(EINVAL);
        buf->userptr = b->m.userptr;
        buf->user_length = b->length;
    }
    buf->state = BUF_QUEUED;
    queued[(queued_head + queued_len) % FC_MAX_BUFFERS] = b->index;
    queued_len++;
    /* From now on poll waits for a frame instead of reporting POLLERR. */
    waiting_for_buffers = 0;
    fill_buffer_info(b->index, b);
    return 0;
}

/* Blocks (the lock dropped) for at most ms on the holder's timer. */
static void wait_tick(int ms)
{
    /* Copied before the lock is dropped, since holder may change during the wait. With no holder
       the poll has no descriptors and merely sleeps. */
    int fd = holder ? holder->fd : -1;
    pthread_mutex_unlock(&camera_lock);
    struct pollfd p = {fd, POLLIN, 0};
    /* Only waits for the tick and does not read it; take_ticks does that once the lock is held
       again. */
    real_poll(&p, fd >= 0 ? 1 : 0, ms);
    pthread_mutex_lock(&camera_lock);
}

static int do_dqbuf(struct handle *h, struct v4l2_buffer *b)
{
    /* The test of memory itself is needed when no buffers exist: memory is then 0, and a request
       with memory 0 would otherwise match. */
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != memory || !memory)
        return fail(EINVAL);
    if (fault_take_dqbuf_failure())
        return fail(EIO);
    /* Kept aside because h may be freed while wait_tick has the lock dropped; afterwards h is only
       compared until it is known to be still the holder. */
    const int fd = h->fd;
    /* Every condition is tested again on each pass, because another thread or the control file may
       have changed it during the wait. */
    for (;;) {
        if (camera_unplugged())
            return fail(ENODEV);
        if (!streaming)
            return fail(EINVAL);
        if (queue_error || fault_now() == FAULT_ERROR)
            return fail(EIO);
        take_ticks();
        if (done_len)
            break;
        /* Read on each pass, so a change of the flag after the open counts too. */
        if (fcntl(fd, F_GETFL) & O_NONBLOCK)
            return fail(EAGAIN);
        /* Short slices, so that a fault or a stream stopped elsewhere is
         * seen as the kernel would wake the wait. */
        wait_tick(50);
        /* Another thread closed this handle or gave up the camera during the wait. */
        if (handle_of(fd) != h || holder != h)
            return fail(EINVAL);
        check_faults();
    }
    unsigned i = done[done_head];
    done_head = (done_head + 1) % FC_MAX_BUFFERS;
    done_len--;
    buffers[i].state = BUF_DEQUEUED;
    /* The picture is chosen now, not at the tick: a frame that waited in the done ring shows the
       scene as it is when the program fetches it. */
    int img = scene_image_now(h->open_time);
    size_t len = 0;
    const unsigned char *src = frame_bytes(img, cur_fourcc, cur_width, cur_height, &len);
    unsigned char *dst = memory == V4L2_MEMORY_MMAP ? buffers[i].mem : (unsigned char *)buffers[i].userptr;
    size_t room = memory == V4L2_MEMORY_MMAP ? buffer_length : buffers[i].user_length;
    /* A frame longer than the buffer is cut, so the copy cannot run past the program's memory. */
    if (len > room)
        len = room;
    if (src && dst)
        memcpy(dst, src, len);
    fill_buffer_info(i, b);
    enum fault fault = fault_now();
    /* Must follow fill_buffer_info, which zeroes it. The pixels are copied whole even under a
       fault; only the reported size differs: of 90000 bytes, FAULT_TRUNCATED reports 30000 and
       FAULT_EMPTY 0. */
    b->bytesused = (uint32_t)(!src || fault == FAULT_EMPTY ? 0 : fault == FAULT_TRUNCATED ? len / 3 : len);
    b->sequence = sequence++;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    b->timestamp.tv_sec = ts.tv_sec;
    b->timestamp.tv_usec = ts.tv_nsec / 1000;
    /* Logs only when the picture changes, not for each frame. */
    if (img != last_image_shown) {
        last_image_shown = img;
        log_event("frame seq=%u buffer=%u image=%s", b->sequence, i, scene_image_name(img));
    }
    return 0;
}

static int do_streamon(struct handle *h)
{
    (void)h;
    if (fault_now() == FAULT_ERROR)
        return fail(EIO);
    /* A second STREAMON succeeds without restarting the timer or clearing a queue error. */
    if (streaming)
        return 0;
    if (!buffer_count)
        return fail(EINVAL);
    streaming = 1;
    queue_error = 0;
    /* Buffers may be queued before STREAMON; poll then need not report an error. */
    waiting_for_buffers = queued_len == 0;
    last_image_shown = -2;
    /* The first frame is due one period after the start. holder is set here, since only the handle
       with the hold gets this far. */
    arm_timer(holder->fd, 1.0 / cur_fps);
    log_event("streamon %.4s %ux%u", (const char *)&cur_fourcc, cur_width, cur_height);
    /* After arm_timer, since a pending stall works by arming the timer again with a later first
       tick. */
    start_stall();
    return 0;
}

/* ---- requests -------------------------------------------------------------- */

static int handle_ioctl(struct handle *h, unsigned long req, void *arg)
{
    /* Checked before anything else, so an unplugged camera answers ENODEV to every request. */
    if (camera_unplugged())
        return fail(ENODEV);
    if (!arg)
        return fail(EFAULT);
    /* Brings the format up to date before the switch, as many requests answer from cur_fourcc and
       its companions. */
    load_format();
    if (!capture_type_ok(req, arg))
        return fail(EINVAL);
    switch (req) {
    case VIDIOC_QUERYCAP:
        answer_querycap(arg, "uvcvideo", "usb-0000:00:14.0-1",
                        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT,
                        V4L2_CAP_META_CAPTURE);
        return 0;
    case VIDIOC_ENUMINPUT: {
        struct v4l2_input *in = arg;
        if (in->index != 0)
            return fail(EINVAL);
        memset(in, 0, sizeof *in);
        snprintf((char *)in->name, sizeof in->name, "Camera 1");
        in->type = V4L2_INPUT_TYPE_CAMERA;
        return 0;
    }
    case VIDIOC_G_INPUT: *(int *)arg = 0; return 0;
    case VIDIOC_S_INPUT: return *(int *)arg == 0 ? 0 : fail(EINVAL);
    case VIDIOC_ENUM_FMT: {
        struct v4l2_fmtdesc *d = arg;
        /* EINVAL past the last entry is how a program learns that an enumeration has ended; the
           frame sizes and intervals below do the same. */
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= settings.format_count)
            return fail(EINVAL);
        const uint32_t fourcc = settings.formats[d->index].fourcc;
        const int mjpeg = fourcc == V4L2_PIX_FMT_MJPEG;
        answer_fmtdesc(d, fourcc, mjpeg ? V4L2_FMT_FLAG_COMPRESSED : 0, mjpeg ? "Motion-JPEG" : "YUYV 4:2:2");
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        struct v4l2_frmsizeenum *s = arg;
        const struct camera_format *f = find_format(s->pixel_format);
        if (!f || s->index >= f->size_count)
            return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = f->sizes[s->index].width;
        s->discrete.height = f->sizes[s->index].height;
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        struct v4l2_frmivalenum *iv = arg;
        const struct camera_format *f = find_format(iv->pixel_format);
        int size_found = 0;
        /* The size must be one the format offers exactly; an unknown format leaves size_found at
           0, so frame_rates is not reached with a null pointer. */
        for (unsigned i = 0; f && i < f->size_count; i++)
            size_found |= f->sizes[i].width == iv->width && f->sizes[i].height == iv->height;
        double rates[2];
        if (!size_found || iv->index >= frame_rates(f, rates))
            return fail(EINVAL);
        iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        iv->discrete = interval_of(rates[iv->index]);
        return 0;
    }
    case VIDIOC_G_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_S_FMT: {
        struct v4l2_format *f = arg;
        if (req == VIDIOC_G_FMT) {
            fill_format(f, cur_fourcc, cur_width, cur_height);
            return 0;
        }
        if (req == VIDIOC_TRY_FMT) {
            try_format(f);
            return 0;
        }
        /* Only S_FMT takes the hold; G_FMT and TRY_FMT work while another handle has the camera. */
        if (acquire(h, req) != 0)
            return -1;
        if (buffer_count)
            return fail(EBUSY); /* the buffers are of the format in force */
        try_format(f);
        /* Another pixel format brings its own frame rate; a change of size alone keeps the rate
           set by S_PARM. The lookup cannot fail, as try_format only writes formats from the
           settings. */
        if (f->fmt.pix.pixelformat != cur_fourcc) {
            const struct camera_format *cf = find_format(f->fmt.pix.pixelformat);
            cur_fps = cf->fps;
        }
        cur_fourcc = f->fmt.pix.pixelformat;
        cur_width = f->fmt.pix.width;
        cur_height = f->fmt.pix.height;
        save_format();
        return 0;
    }
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: {
        struct v4l2_streamparm *p = arg;
        if (req == VIDIOC_S_PARM) {
            /* Taken before the interval is looked at, so even an S_PARM that changes nothing makes
               this handle the holder. */
            if (acquire(h, req) != 0)
                return -1;
            if (streaming)
                return fail(EBUSY);
            const struct v4l2_fract *t = &p->parm.capture.timeperframe;
            /* An interval with a zero in it leaves the rate alone, and the answer below reports
               the rate in force. */
            if (t->numerator && t->denominator) {
                double want = (double)t->denominator / t->numerator, rates[2];
                unsigned n = frame_rates(find_format(cur_fourcc), rates);
                /* Picks the nearer rate. With 30 and 5 on offer, a wish for 10 fps is 20 from the
                   one and 5 from the other and gets 5; at 17.5 both are equally far and 30 stays. */
                cur_fps = n == 2 && fabs(rates[1] - want) < fabs(rates[0] - want) ? rates[1] : rates[0];
                save_format();
            }
        }
        answer_capture_parm(p, interval_of(cur_fps));
        return 0;
    }
    case VIDIOC_REQBUFS: return do_reqbufs(h, arg);
    case VIDIOC_QUERYBUF: {
        struct v4l2_buffer *b = arg;
        if (!h->privileged)
            return busy(h, req);
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= buffer_count)
            return fail(EINVAL);
        fill_buffer_info(b->index, b);
        return 0;
    }
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF:
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF:
        /* These requests never take the hold themselves: the handle must have it already from
           S_FMT, S_PARM or REQBUFS. */
        if (!h->privileged)
            return busy(h, req);
        if (req == VIDIOC_QBUF)
            return do_qbuf(arg);
        if (req == VIDIOC_DQBUF)
            return do_dqbuf(h, arg);
        if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        if (req == VIDIOC_STREAMON)
            return do_streamon(h);
        stream_off();
        return 0;
    case VIDIOC_QUERYCTRL:
    case VIDIOC_QUERY_EXT_CTRL:
    case VIDIOC_G_CTRL:
    case VIDIOC_S_CTRL:
    case VIDIOC_G_EXT_CTRLS:
    case VIDIOC_S_EXT_CTRLS:
    case VIDIOC_TRY_EXT_CTRLS:
    case VIDIOC_QUERYMENU:
        /* This camera has no controls: the enumeration ends at once. */
        return fail(EINVAL);
    default:
        /* Cropping, standards, tuners...: not a UVC camera's. */
        say("ioctl 0x%lx not supported", req);
        return fail(ENOTTY);
    }
}

int device_ioctl(int fd, unsigned long req, void *arg)
{
    pthread_mutex_lock(&camera_lock);
    struct handle *h = handle_of(fd);
    int r;
    if (!h) {
        r = fail(EBADF);
    } else {
        /* Before the request, so that a new line in the control file already affects this call. */
        check_faults();
        r = handle_ioctl(h, req, arg);
    }
    /* Saved so that the unlock cannot disturb the error the request reports. */
    int err = errno;
    pthread_mutex_unlock(&camera_lock);
    errno = err;
    return r;
}

int device_open(int oflag)
{
    configure();
    pthread_mutex_lock(&camera_lock);
    check_faults();
    int fd = -1, err = 0;
    if (camera_unplugged()) {
        err = ENOENT; /* the node is gone */
    } else if (fault_now() == FAULT_ERROR) {
        err = EIO;
    } else {
        /* The open flags are carried over to the timerfd, where do_dqbuf later finds O_NONBLOCK. */
        fd = timerfd_create(CLOCK_MONOTONIC, ((oflag & O_CLOEXEC) ? TFD_CLOEXEC : 0) |
                                                 ((oflag & O_NONBLOCK) ? TFD_NONBLOCK : 0));
        if (fd < 0) {
            err = errno;
        } else if (fd >= FC_MAX_FD || !(handles[fd] = calloc(1, sizeof **handles))) {
            SYS_CLOSE(fd);
            fd = -1;
            err = EMFILE;
        }
    }
    if (fd < 0) {
        log_event("open failed: %s", strerror(err));
        pthread_mutex_unlock(&camera_lock);
        return fail(err);
    }
    scene_refresh();
    load_format();
    handles[fd]->fd = fd;
    handles[fd]->lock_fd = -1;
    handles[fd]->open_time = clock_seconds(CLOCK_REALTIME);
    /* Last, when the handle is complete: from here on is_handle accepts the descriptor. */
    __atomic_store_n(&handle_open[fd], 1, __ATOMIC_RELEASE);
    log_event("open fd=%d", fd);
    pthread_mutex_unlock(&camera_lock);
    return fd;
}

int device_close(int fd)
{
    pthread_mutex_lock(&camera_lock);
    struct handle *h = handle_of(fd);
    if (!h) {
        pthread_mutex_unlock(&camera_lock);
        return fail(EBADF);
    }
    /* The order matters: stream_off needs holder to stop the timer and buffer_count to reset the
       states, free_buffers then clears the buffers, and dismiss lets others in once all is gone. */
    if (h->privileged) {
        stream_off();
        free_buffers();
        dismiss(h);
    }
    /* Before the descriptor is closed, because the kernel may give the same number to another file
       at once, and that must not be taken for a camera. */
    __atomic_store_n(&handle_open[fd], 0, __ATOMIC_RELEASE);
    handles[fd] = NULL;
    free(h);
    SYS_CLOSE(fd);
    log_event("close fd=%d", fd);
    pthread_mutex_unlock(&camera_lock);
    return 0;
}

/* Makes no new mapping: it returns the address of the buffer's own memory and counts the use.
   Mapping a buffer twice gives the same address twice and needs two calls of device_munmap. */
void *device_mmap(int fd, size_t length, int prot, int64_t offset)
{
    (void)prot;
    pthread_mutex_lock(&camera_lock);
    void *result = MAP_FAILED;
    int err = EINVAL;
    if (!handle_of(fd)) {
        err = EBADF;
    } else if (camera_unplugged()) {
        err = ENODEV;
    } else if (memory == V4L2_MEMORY_MMAP) {
        for (unsigned i = 0; i < buffer_count; i++) {
            struct region *r = region_of(buffers[i].mem);
            /* The offset must be exactly one that QUERYBUF reported, and the length at most the
               page-rounded size of the buffer. */
            if ((int64_t)buffers[i].offset == offset && r && length <= r->length) {
                r->maps++;
                result = buffers[i].mem;
                break;
            }
        }
    }
    pthread_mutex_unlock(&camera_lock);
    if (result == MAP_FAILED)
        errno = err;
    return result;
}

/* Returns 1 if the address was a camera buffer with a mapping to give back, else 0. One call
   undoes one device_mmap, whatever the length. Memory orphaned by free_buffers is released when
   its last mapping goes. */
int device_munmap(void *start, size_t length)
{
    (void)length;
    pthread_mutex_lock(&camera_lock);
    struct region *r = region_of(start);
    int mine = r && r->maps > 0;
    if (mine) {
        r->maps--;
        region_release(r);
    }
    pthread_mutex_unlock(&camera_lock);
    return mine;
}

/* As videobuf2's poll: nothing unless input is asked; an error for a
 * stream that is off, in error or has no buffer queued yet; input when a
 * buffer is done.  An unplugged camera reports POLLERR, POLLHUP and POLLPRI
 * whatever was asked. */
short device_poll(int fd, short events, int *wait_fd)
{
    *wait_fd = -1;
    pthread_mutex_lock(&camera_lock);
    short r = 0;
    struct handle *h = handle_of(fd);
    check_faults();
    if (!h) {
        r = POLLNVAL;
    } else if (camera_unplugged()) {
        r = POLLERR | POLLHUP | POLLPRI;
    } else if ((r = fault_poll_events()) != 0) {
        ;
    } else if (!(events & (POLLIN | POLLRDNORM))) {
        r = 0;
    } else if (!streaming || queue_error || fault_now() == FAULT_ERROR || waiting_for_buffers) {
        r = POLLERR;
    } else {
        /* Collects the frames due first, so that a tick which has already passed counts as input
           now. */
        take_ticks();
        if (done_len)
            r = POLLIN | POLLRDNORM;
        else if (holder)
            *wait_fd = holder->fd;
    }
    pthread_mutex_unlock(&camera_lock);
    return r;
}
