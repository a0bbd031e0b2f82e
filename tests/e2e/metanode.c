/* Preloaded before the simulated webcam: the camera's node answers as a
 * UVC camera's metadata node does (uvcvideo on Linux 6.1). QUERYCAP tells
 * of metadata capture and streaming for the node and of video capture only
 * for the device as a whole, and every request of the video capture type
 * (formats, buffers) fails with EINVAL. libv4l2 makes its requests through
 * syscall(SYS_ioctl); libzbar's own go through ioctl(). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>

#include "../../tools/preload/entry_args.h"

/* Whether req on a video capture type is one that a metadata node refuses. */
static int refused(unsigned long req, void* arg)
{
    if (!arg)
        return 0;
    switch (req) {
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: return ((struct v4l2_format*)arg)->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
    case VIDIOC_ENUM_FMT: return ((struct v4l2_fmtdesc*)arg)->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
    case VIDIOC_REQBUFS: return ((struct v4l2_requestbuffers*)arg)->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
    default: return 0;
    }
}

static void answer(unsigned long req, void* arg, long rc)
{
    if (rc == 0 && req == VIDIOC_QUERYCAP && arg) {
        struct v4l2_capability* cap = arg;
        cap->device_caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
        cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
    }
}

long syscall(long number, ...)
{
    long a[6];
    ENTRY_SYSCALL_ARGS(number, a);
    static long (*next)(long, ...);
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "syscall");
    if (number == SYS_ioctl && refused((unsigned long)a[1], (void*)a[2])) {
        errno = EINVAL;
        return -1;
    }
    long rc = next(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (number == SYS_ioctl)
        answer((unsigned long)a[1], (void*)a[2], rc);
    return rc;
}

int ioctl(int fd, unsigned long req, ...)
{
    void* arg = ENTRY_ARG(req, void*);
    static int (*next)(int, unsigned long, ...);
    if (!next)
        *(void**)&next = dlsym(RTLD_NEXT, "ioctl");
    if (refused(req, arg)) {
        errno = EINVAL;
        return -1;
    }
    int rc = next(fd, req, arg);
    answer(req, arg, rc);
    return rc;
}
