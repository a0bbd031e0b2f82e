/* The device: the V4L2 camera behind its one handle, a timerfd that ticks
 * at the frame rate while streaming.  It answers the requests libzbar
 * makes (capabilities, format, mmap buffers, queueing, streaming) and
 * fills each dequeued buffer with the picture in view. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <linux/videodev2.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "fakecam.h"

#define FC_MAX_BUFFERS 8

struct buffer {
    unsigned char *mem;    /* page-aligned, from mmap */
    size_t length;
    int queued;            /* given to the driver by QBUF */
    int mapped;
    unsigned flags;
};

pthread_mutex_t camera_lock = PTHREAD_MUTEX_INITIALIZER;

/* The one open handle of the device, if any. */
static int cam_fd = -1;
static int cam_nonblock;
static int streaming;
static double open_time;
static struct buffer buffers[FC_MAX_BUFFERS];
static unsigned buffer_count;
static size_t buffer_stride;
static unsigned queue[FC_MAX_BUFFERS];
static unsigned queue_head, queue_len;
static uint32_t sequence;
static int last_image_shown; /* -2: none since STREAMON */

int is_device(const char *file)
{
    if (!file)
        return 0;
    configure();
    return strcmp(file, settings.device_path) == 0;
}

int device_fd(void)
{
    return __atomic_load_n(&cam_fd, __ATOMIC_RELAXED);
}

int device_owns(int fd)
{
    return fd >= 0 && fd == cam_fd;
}

static size_t frame_size(void)
{
    return (size_t)settings.width * settings.height;
}

static struct timespec frame_period(void)
{
    long ns = (long)(1e9 / settings.fps);
    struct timespec ts = {.tv_sec = ns / 1000000000L, .tv_nsec = ns % 1000000000L};
    return ts;
}

/* Drops an expiry already counted, so that poll() waits for the next. */
static void drop_pending_tick(void)
{
    uint64_t n;
    int fl = fcntl(cam_fd, F_GETFL);
    fcntl(cam_fd, F_SETFL, fl | O_NONBLOCK);
    ssize_t r = read(cam_fd, &n, sizeof n);
    (void)r;
    fcntl(cam_fd, F_SETFL, fl);
}

static void arm_timer(int on)
{
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    if (on) {
        its.it_interval = frame_period();
        its.it_value = its.it_interval;
    }
    timerfd_settime(cam_fd, 0, &its, NULL);
    if (!on)
        drop_pending_tick();
}

static void start_stall(void)
{
    if (!streaming || cam_fd < 0)
        return;
    double stall_seconds = fault_take_stall();
    if (stall_seconds <= 0)
        return;
    /* The next tick comes after the stall, then ticks go on as before. */
    struct itimerspec its;
    memset(&its, 0, sizeof its);
    its.it_interval = frame_period();
    its.it_value.tv_sec = (time_t)stall_seconds;
    its.it_value.tv_nsec = (long)((stall_seconds - (double)(time_t)stall_seconds) * 1e9);
    if (its.it_value.tv_sec == 0 && its.it_value.tv_nsec == 0)
        its.it_value.tv_nsec = 1;
    timerfd_settime(cam_fd, 0, &its, NULL);
    drop_pending_tick();
    log_event("stall seconds=%g", stall_seconds);
}

void device_check_faults(void)
{
    if (faults_refresh())
        start_stall();
}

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
    for (unsigned i = 0; i < buffer_count; i++) {
        /* A buffer still mapped is freed by its v4l2_munmap, which then
         * passes through to munmap(2). */
        if (!buffers[i].mapped && buffers[i].mem)
            munmap(buffers[i].mem, buffer_stride);
        memset(&buffers[i], 0, sizeof buffers[i]);
    }
    buffer_count = 0;
}

static void fill_format(struct v4l2_format *fmt)
{
    memset(&fmt->fmt, 0, sizeof fmt->fmt);
    fmt->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt->fmt.pix.width = settings.width;
    fmt->fmt.pix.height = settings.height;
    fmt->fmt.pix.pixelformat = V4L2_PIX_FMT_GREY;
    fmt->fmt.pix.field = V4L2_FIELD_NONE;
    fmt->fmt.pix.bytesperline = settings.width;
    fmt->fmt.pix.sizeimage = (uint32_t)frame_size();
    fmt->fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
}

static void fill_buffer(unsigned i, struct v4l2_buffer *b)
{
    uint32_t index = (uint32_t)i;
    memset(b, 0, sizeof *b);
    b->index = index;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    b->m.offset = (uint32_t)(i * buffer_stride);
    b->length = (uint32_t)buffers[i].length;
    b->field = V4L2_FIELD_NONE;
    b->flags = buffers[i].flags | V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC |
               (buffers[i].mapped ? V4L2_BUF_FLAG_MAPPED : 0u) |
               (buffers[i].queued ? V4L2_BUF_FLAG_QUEUED : 0u);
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
    buffer_stride = (frame_size() + (size_t)page - 1) / (size_t)page * (size_t)page;
    for (unsigned i = 0; i < count; i++) {
        void *m = mmap(NULL, buffer_stride, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            break;
        buffers[i].mem = m;
        buffers[i].length = frame_size();
        buffer_count = i + 1;
    }
    if (count && !buffer_count)
        return fail(ENOMEM);
    rb->count = buffer_count;
    rb->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    return 0;
}

/* Drops the lock while waiting for the timer. */
static int do_dqbuf(int fd, struct v4l2_buffer *b)
{
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (camera_lost())
        return fail(lost_errno());
    if (fault_take_dqbuf_failure())
        return fail(EIO);
    for (;;) {
        if (!streaming || !queue_len)
            return fail(EINVAL);
        pthread_mutex_unlock(&camera_lock);
        uint64_t expiries;
        /* Blocks until the next frame is due (unless opened O_NONBLOCK). */
        ssize_t r = read(fd, &expiries, sizeof expiries);
        int err = errno;
        pthread_mutex_lock(&camera_lock);
        if (cam_fd != fd)
            return fail(EBADF);
        if (camera_lost())
            return fail(lost_errno());
        if (r == (ssize_t)sizeof expiries)
            break;
        if (err == EINTR)
            return fail(EINTR);
        if (err == EAGAIN)
            return fail(EAGAIN);
        return fail(EIO);
    }
    if (!streaming || !queue_len)
        return fail(EINVAL);
    unsigned i = queue[queue_head];
    queue_head = (queue_head + 1) % FC_MAX_BUFFERS;
    queue_len--;
    buffers[i].queued = 0;
    int img = scene_image_now(open_time);
    const unsigned char *src = scene_pixels(img);
    if (src)
        memcpy(buffers[i].mem, src, frame_size());
    fill_buffer(i, b);
    b->flags |= V4L2_BUF_FLAG_DONE;
    enum fault fault = fault_now();
    b->bytesused = (uint32_t)(fault == FAULT_EMPTY ? 0 : fault == FAULT_TRUNCATED ? frame_size() / 3 : frame_size());
    b->sequence = sequence++;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    b->timestamp.tv_sec = ts.tv_sec;
    b->timestamp.tv_usec = ts.tv_nsec / 1000;
    if (img != last_image_shown) {
        last_image_shown = img;
        log_event("frame seq=%u buffer=%u image=%s", b->sequence, i, scene_image_name(img));
    }
    return 0;
}

static int handle_ioctl(int fd, unsigned long req, void *arg)
{
    if (!arg && req != VIDIOC_LOG_STATUS)
        return fail(EFAULT);
    /* An unplugged device answers nothing; one in error refuses streaming. */
    if (fault_now() == FAULT_UNPLUG)
        return fail(ENODEV);
    if (fault_now() == FAULT_ERROR && (req == VIDIOC_QBUF || req == VIDIOC_DQBUF || req == VIDIOC_STREAMON))
        return fail(EIO);
    const unsigned width = settings.width, height = settings.height;
    const uint32_t rate = (uint32_t)lround(settings.fps * 1000);
    switch (req) {
    case VIDIOC_QUERYCAP: {
        struct v4l2_capability *c = arg;
        memset(c, 0, sizeof *c);
        snprintf((char *)c->driver, sizeof c->driver, "fakecam");
        snprintf((char *)c->card, sizeof c->card, "Simulated webcam");
        snprintf((char *)c->bus_info, sizeof c->bus_info, "platform:fakecam");
        c->version = (6u << 16) | (1u << 8);
        c->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        c->capabilities = c->device_caps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUMINPUT: {
        struct v4l2_input *in = arg;
        if (in->index != 0)
            return fail(EINVAL);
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
        iv->discrete.numerator = 1000;
        iv->discrete.denominator = rate;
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
        memset(&p->parm.capture, 0, sizeof p->parm.capture);
        p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe.numerator = 1000;
        p->parm.capture.timeperframe.denominator = rate;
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
        if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
            b->index >= buffer_count || buffers[b->index].queued)
            return fail(EINVAL);
        buffers[b->index].queued = 1;
        queue[(queue_head + queue_len) % FC_MAX_BUFFERS] = b->index;
        queue_len++;
        fill_buffer(b->index, b);
        return 0;
    }
    case VIDIOC_DQBUF:
        return do_dqbuf(fd, arg);
    case VIDIOC_STREAMON:
        if (*(int *)arg != V4L2_BUF_TYPE_VIDEO_CAPTURE || !buffer_count)
            return fail(EINVAL);
        if (!streaming) {
            streaming = 1;
            last_image_shown = -2;
            arm_timer(1);
            log_event("streamon");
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
        return fail(req == VIDIOC_QUERYCTRL || req == VIDIOC_QUERY_EXT_CTRL || req == VIDIOC_G_CTRL ||
                            req == VIDIOC_S_CTRL || req == VIDIOC_G_EXT_CTRLS ||
                            req == VIDIOC_S_EXT_CTRLS || req == VIDIOC_QUERYMENU
                        ? EINVAL
                        : ENOTTY);
    }
}

int device_ioctl(int fd, unsigned long req, void *arg)
{
    device_check_faults();
    return handle_ioctl(fd, req, arg);
}

int device_open(int oflag)
{
    device_check_faults();
    if (camera_lost()) {
        /* Unplugged: the node is gone; in error: the driver refuses. */
        int err = fault_now() == FAULT_UNPLUG ? ENOENT : EIO;
        log_event("open failed: %s", strerror(err));
        return fail(err);
    }
    if (cam_fd >= 0) {
        /* One user at a time, like a webcam that another program holds. */
        log_event("busy");
        return fail(EBUSY);
    }
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        return -1;
    scene_refresh();
    __atomic_store_n(&cam_fd, fd, __ATOMIC_RELAXED);
    cam_nonblock = (oflag & O_NONBLOCK) != 0;
    if (cam_nonblock)
        fcntl(fd, F_SETFL, O_NONBLOCK);
    streaming = 0;
    sequence = 0;
    last_image_shown = -2;
    open_time = clock_seconds(CLOCK_REALTIME);
    log_event("open fd=%d", fd);
    return fd;
}

void device_close(int fd)
{
    stream_off();
    release_buffers();
    __atomic_store_n(&cam_fd, -1, __ATOMIC_RELAXED);
    close(fd);
    log_event("close fd=%d", fd);
}

void *device_mmap(size_t length, int64_t offset)
{
    for (unsigned i = 0; i < buffer_count; i++) {
        if ((int64_t)(i * buffer_stride) == offset && length <= buffer_stride) {
            buffers[i].mapped = 1;
            return buffers[i].mem;
        }
    }
    errno = EINVAL;
    return MAP_FAILED;
}

int device_munmap(void *start)
{
    for (unsigned i = 0; i < buffer_count; i++) {
        if (buffers[i].mem == start && buffers[i].mapped) {
            buffers[i].mapped = 0;
            return 1;
        }
    }
    return 0;
}
