/* The PGM reader: a P5 or P2 greymap of any depth, made into one camera
 * frame. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fakecam.h"

/* Reads a greymap as a stream, header first and then one sample at a time, into a newly allocated
   frame that the caller frees. pgm_token supplies the header numbers and, for P2, the samples too,
   skipping white space and comments before each. Every sample is scaled into a one-row buffer, and
   the part of the row that falls inside the frame is then copied. On any failure the result is
   NULL, never a partly filled frame. */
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
        /* Keeps v * 10 + 9 within a 32-bit unsigned long on the next round. */
        if (v > 100000000UL)
            return -1;
        c = fgetc(f);
    }
    *out = v;
    return 0; /* the single whitespace after the number is consumed */
}

/* Centres the picture on a white frame (cropping a picture larger than the
 * frame), scaling grey levels to 0..255. */
unsigned char *pgm_read_frame(const char *path, unsigned width, unsigned height)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "fakecam: cannot open picture '%s': %s\n", path, strerror(errno));
        return NULL;
    }
    unsigned char *frame = NULL, *row = NULL;
    char magic[2];
    unsigned long w, h, maxval;
    /* After maxval exactly one character has been consumed, so in a P5 file the next byte is the
       first sample. */
    if (fread(magic, 1, 2, f) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '2') ||
        pgm_token(f, &w) || pgm_token(f, &h) || pgm_token(f, &maxval) || w == 0 || h == 0 || maxval == 0 ||
        maxval > 65535) {
        fprintf(stderr, "fakecam: '%s' is not a PGM (P5 or P2) picture\n", path);
        goto out;
    }
    frame = malloc((size_t)width * height);
    row = malloc(w);
    if (!frame || !row)
        goto fail;
    memset(frame, 255, (size_t)width * height);
    /* Negative when the picture is larger: 800 columns on a 640 frame give -80, so columns 80 to
       719 show. */
    long off_x = ((long)width - (long)w) / 2, off_y = ((long)height - (long)h) / 2;
    int wide = maxval > 255;
    for (unsigned long y = 0; y < h; y++) {
        for (unsigned long x = 0; x < w; x++) {
            unsigned long v;
            if (magic[1] == '2') {
                if (pgm_token(f, &v))
                    goto short_file;
            } else if (wide) {
                /* Two-byte samples come high byte first. Testing lo is enough, since an end at hi
                   also leaves lo at EOF. */
                int hi = fgetc(f), lo = fgetc(f);
                if (lo == EOF)
                    goto short_file;
                v = ((unsigned long)hi << 8) | (unsigned long)lo;
            } else {
                int c = fgetc(f);
                if (c == EOF)
                    goto short_file;
                v = (unsigned long)c;
            }
            if (v > maxval)
                v = maxval;
            /* With maxval 1023, a sample of 512 becomes 130560 / 1023 = 127. */
            row[x] = (unsigned char)(v * 255 / maxval);
        }
        /* Tested only after the row is read, because rows outside the frame must still be consumed
           to reach the later ones. */
        long fy = (long)y + off_y;
        if (fy < 0 || fy >= (long)height)
            continue;
        for (unsigned long x = 0; x < w; x++) {
            long fx = (long)x + off_x;
            if (fx >= 0 && fx < (long)width)
                frame[(size_t)fy * width + (size_t)fx] = row[x];
        }
    }
    goto out;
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
