/* The answers that both simulated webcams give in the same shape, as a
 * Linux 6.1 driver fills them in.  What each camera offers, and which
 * handle may ask, stays with the camera. */
#ifndef PRELOAD_V4L2_ANSWERS_H
#define PRELOAD_V4L2_ANSWERS_H

#include <linux/videodev2.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* QUERYCAP: device_caps are the node's, extra_caps what the device as a
 * whole has besides. */
static inline void answer_querycap(struct v4l2_capability *c, const char *driver, const char *bus_info,
                                   uint32_t device_caps, uint32_t extra_caps)
{
    memset(c, 0, sizeof *c);
    snprintf((char *)c->driver, sizeof c->driver, "%s", driver);
    snprintf((char *)c->card, sizeof c->card, "Simulated webcam");
    snprintf((char *)c->bus_info, sizeof c->bus_info, "%s", bus_info);
    c->version = (6u << 16) | (1u << 8);
    c->device_caps = device_caps;
    c->capabilities = device_caps | extra_caps | V4L2_CAP_DEVICE_CAPS;
}

/* ENUM_FMT: the format at d->index, of the type asked. */
static inline void answer_fmtdesc(struct v4l2_fmtdesc *d, uint32_t fourcc, uint32_t flags,
                                  const char *description)
{
    const uint32_t index = d->index, type = d->type;
    memset(d, 0, sizeof *d);
    d->index = index;
    d->type = type;
    d->pixelformat = fourcc;
    d->flags = flags;
    snprintf((char *)d->description, sizeof d->description, "%s", description);
}

/* Whether a format or stream-parameter request is for video capture, the
 * one buffer type both cameras have: the V4L2 core refuses any other with
 * EINVAL before the driver sees it.  Other requests pass. */
static inline int capture_type_ok(unsigned long request, const void *arg)
{
    switch (request) {
    case VIDIOC_G_FMT:
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: return ((const struct v4l2_format *)arg)->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
    case VIDIOC_G_PARM:
    case VIDIOC_S_PARM: return ((const struct v4l2_streamparm *)arg)->type == V4L2_BUF_TYPE_VIDEO_CAPTURE;
    default: return 1;
    }
}

/* The format in G_FMT, S_FMT and TRY_FMT: progressive sRGB. */
static inline void answer_pix_format(struct v4l2_pix_format *p, uint32_t fourcc, uint32_t width,
                                     uint32_t height, uint32_t bytesperline, uint32_t sizeimage)
{
    *p = (struct v4l2_pix_format){.width = width,
                                  .height = height,
                                  .pixelformat = fourcc,
                                  .field = V4L2_FIELD_NONE,
                                  .bytesperline = bytesperline,
                                  .sizeimage = sizeimage,
                                  .colorspace = V4L2_COLORSPACE_SRGB};
}

/* G_PARM and S_PARM: the frame interval in force, which may be set. */
static inline void answer_capture_parm(struct v4l2_streamparm *p, struct v4l2_fract timeperframe)
{
    memset(&p->parm.capture, 0, sizeof p->parm.capture);
    p->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
    p->parm.capture.timeperframe = timeperframe;
}

#endif
