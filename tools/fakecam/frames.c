/* The frames: a grey picture as the camera sends it, YUYV 4:2:2 (grey:
 * the chroma bytes at 128) or Motion-JPEG (YCbCr 4:2:2, as a webcam's
 * encoder makes it, by libjpeg-turbo).  Each picture, format and size is
 * made once and kept until the scene is read again. */
#define _GNU_SOURCE
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
/* After stdio.h, which it needs. */
#include <jpeglib.h>

#include "fakecam.h"

/* Turns the grey picture now in view into the bytes a camera would deliver, and keeps each result
   in a linked list keyed by picture, format and size. frame_bytes answers from that list or has a
   new entry made by to_yuyv or to_jpeg. An entry belongs to one scene generation and is freed on a
   later call once that number has moved on. The list keeps ownership of the bytes, so callers must
   not free them or hold them across a scene reload. */
struct frame {
    struct frame *next;
    unsigned generation;
    int image;
    uint32_t fourcc;
    unsigned width, height;
    unsigned char *bytes;
    size_t length;
};

static struct frame *frames;

size_t frame_max_size(uint32_t fourcc, unsigned width, unsigned height)
{
    /* uvcvideo's sizeimage for Motion-JPEG is the camera's largest frame,
     * which webcams give as that of YUYV. */
    (void)fourcc;
    return (size_t)width * height * 2;
}

static unsigned char *to_yuyv(const unsigned char *grey, unsigned width, unsigned height, size_t *length)
{
    size_t n = (size_t)width * height;
    unsigned char *out = malloc(n * 2);
    if (!out)
        return NULL;
    /* Each pixel has its own luma byte, followed by U and V in turn: greys 10, 20 become 10 128 20
       128. */
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = grey[i];
        out[2 * i + 1] = 128;
    }
    *length = n * 2;
    return out;
}

static unsigned char *to_jpeg(const unsigned char *grey, unsigned width, unsigned height, size_t *length)
{
    struct jpeg_compress_struct c;
    struct jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *out = NULL;
    unsigned long out_len = 0;
    /* With out NULL the library allocates the buffer and enlarges it as needed; it is ours to
       free. */
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = width;
    c.image_height = height;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCbCr);
    /* Must follow jpeg_set_colorspace, which puts the sampling factors back to its defaults. */
    c.comp_info[0].h_samp_factor = 2; /* 4:2:2 */
    c.comp_info[0].v_samp_factor = 1;
    jpeg_set_quality(&c, 85, TRUE);
    jpeg_start_compress(&c, TRUE);
    unsigned char *row = malloc((size_t)width * 3);
    if (!row) {
        jpeg_abort_compress(&c);
        jpeg_destroy_compress(&c);
        free(out);
        return NULL;
    }
    while (c.next_scanline < height) {
        const unsigned char *src = grey + (size_t)c.next_scanline * width;
        for (unsigned x = 0; x < width; x++)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[x];
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&c, rows, 1);
    }
    /* Only finishing flushes the last data and stores the final buffer and length in out and
       out_len. */
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(row);
    *length = out_len;
    return out;
}

const unsigned char *frame_bytes(int image, uint32_t fourcc, unsigned width, unsigned height, size_t *length)
{
    const unsigned generation = scene_generation();
    /* p points at the link that leads to f, so a stale entry is unlinked the same way at the head
       as further down. */
    for (struct frame **p = &frames; *p;) {
        struct frame *f = *p;
        if (f->generation != generation) {
            *p = f->next;
            free(f->bytes);
            free(f);
            continue;
        }
        if (f->image == image && f->fourcc == fourcc && f->width == width && f->height == height) {
            *length = f->length;
            return f->bytes;
        }
        p = &f->next;
    }
    const char *path = scene_image_path(image);
    unsigned char *grey = path ? pgm_read_frame(path, width, height) : NULL;
    /* No picture in view, or one that cannot be read, gives a white frame, which is kept like any
       other. */
    if (!grey) {
        grey = malloc((size_t)width * height);
        if (!grey)
            return NULL;
        memset(grey, 255, (size_t)width * height);
    }
    struct frame *f = calloc(1, sizeof *f);
    if (f) {
        f->bytes = fourcc == V4L2_PIX_FMT_MJPEG ? to_jpeg(grey, width, height, &f->length)
                                                : to_yuyv(grey, width, height, &f->length);
    }
    free(grey);
    /* Nothing is linked yet, so a failure is not remembered and the next call tries again. */
    if (!f || !f->bytes) {
        free(f);
        return NULL;
    }
    f->generation = generation;
    f->image = image;
    f->fourcc = fourcc;
    f->width = width;
    f->height = height;
    f->next = frames;
    frames = f;
    *length = f->length;
    return f->bytes;
}
