/* The settings: the FAKECAM_* environment, read once at the first open,
 * with the values that are out of range refused on stderr. */
#define _GNU_SOURCE
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <linux/videodev2.h>

#include "fakecam.h"

/* Holds the process-wide settings: the defaults here stand unless configure finds a usable value
   in the environment. configure does its work on the first call only, and its order matters: size
   and rate come before the format list, which takes them as defaults, and the picture is handed to
   the scene last. Numbers with a fraction go through c_strtod, so that the program's locale cannot
   change how they are read. The load time is the exception, taken when the library is loaded. */
struct settings settings = {
    .device_path = "/dev/video0",
    .width = 640,
    .height = 480,
    .fps = 15.0,
    .origin_fixed = -1.0,
};

static int configured;

double c_strtod(const char *s, char **end)
{
    static locale_t c_locale;
    /* Made at the first use and kept for the life of the process; if it cannot be made, plain
       strtod serves. */
    if (!c_locale)
        c_locale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return c_locale ? strtod_l(s, end, c_locale) : strtod(s, end);
}

/* Writes seconds, taken as not negative, rounded to the millisecond: 2.0416 becomes 2042 ms and
   then "2.042". Integers keep the locale's decimal comma out. buf must have room for 32 bytes. */
const char *c_seconds(char *buf, double seconds)
{
    long ms = (long)(seconds * 1000.0 + 0.5);
    snprintf(buf, 32, "%ld.%03ld", ms / 1000, ms % 1000);
    return buf;
}

/* A format's sizes: its largest, then the common smaller ones. */
static void add_format(uint32_t fourcc, unsigned width, unsigned height, double fps)
{
    if (settings.format_count == FC_MAX_FORMATS)
        return;
    struct camera_format *f = &settings.formats[settings.format_count++];
    memset(f, 0, sizeof *f);
    f->fourcc = fourcc;
    f->fps = fps;
    /* The largest size is always at index 0, where configure looks for it. */
    f->sizes[f->size_count++] = (struct frame_size){width, height};
    static const struct frame_size smaller[] = {{640, 480}, {320, 240}, {160, 120}};
    /* Both sides must be smaller, so 1280x720 is followed by all three while 640x480 gets only
       320x240 and 160x120, as far as FC_MAX_SIZES allows. */
    for (unsigned i = 0; i < sizeof smaller / sizeof *smaller && f->size_count < FC_MAX_SIZES; i++)
        if (smaller[i].width < width && smaller[i].height < height)
            f->sizes[f->size_count++] = smaller[i];
}

/* FAKECAM_FORMATS: "YUYV,MJPG", each optionally with its own largest size
 * and rate ("MJPG:1920x1080@30"). */
static void parse_formats(const char *v)
{
    /* strtok_r writes into its input, so it works on a copy and leaves the environment string
       whole. */
    char list[256];
    snprintf(list, sizeof list, "%s", v);
    for (char *save = NULL, *item = strtok_r(list, ",", &save); item; item = strtok_r(NULL, ",", &save)) {
        char name[8] = "";
        unsigned w = settings.width, h = settings.height;
        double fps = settings.fps;
        /* n is 1 for a bare name and 3 for a name with a full size. A rate that reads to the end
           of the item raises 3 to 4, and only 1 and 4 are accepted, so "MJPG:1920x1080" without a
           rate is refused. */
        int n = sscanf(item, " %4[A-Z0-9]:%ux%u", name, &w, &h);
        const char *at = strchr(item, '@');
        if (n == 3 && at) {
            char *end;
            fps = c_strtod(at + 1, &end);
            n = *end ? 3 : 4;
        }
        uint32_t fourcc = strcmp(name, "YUYV") == 0   ? V4L2_PIX_FMT_YUYV
                          : strcmp(name, "MJPG") == 0 ? V4L2_PIX_FMT_MJPEG
                                                      : 0;
        if (!fourcc || (n != 1 && n != 4) || w < 16 || h < 16 || w > 4096 || h > 4096 || fps < 0.1 ||
            fps > 240) {
            fprintf(stderr, "fakecam: FAKECAM_FORMATS item '%s' ignored (want YUYV or MJPG[:WxH@FPS])\n",
                    item);
            continue;
        }
        add_format(fourcc, w, h, fps);
    }
}

/* Runs as the library is loaded, before configure, so that FAKECAM_ORIGIN=load can count from this
   moment. */
__attribute__((constructor)) static void on_load(void)
{
    settings.load_time = clock_seconds(CLOCK_REALTIME);
}

void configure(void)
{
    if (configured)
        return;
    configured = 1;
    const char *v;
    /* Read first, because say prints nothing until verbose is set. */
    settings.verbose = (v = getenv("FAKECAM_VERBOSE")) && *v && strcmp(v, "0") != 0;
    if ((v = getenv("FAKECAM_DEVICE")) && *v)
        snprintf(settings.device_path, sizeof settings.device_path, "%s", v);
    if ((v = getenv("FAKECAM_SIZE")) && *v) {
        unsigned w, h;
        if (sscanf(v, "%ux%u", &w, &h) == 2 && w >= 16 && h >= 16 && w <= 4096 && h <= 4096) {
            settings.width = w;
            settings.height = h;
        } else {
            fprintf(stderr, "fakecam: FAKECAM_SIZE '%s' ignored (want WxH)\n", v);
        }
    }
    if ((v = getenv("FAKECAM_FPS")) && *v) {
        double f = c_strtod(v, NULL);
        if (f >= 0.1 && f <= 240)
            settings.fps = f;
        else
            fprintf(stderr, "fakecam: FAKECAM_FPS '%s' ignored (want 0.1..240)\n", v);
    }
    /* "open" changes nothing: origin_fixed stays at -1, and the scene then counts from the time of
       each open. */
    if ((v = getenv("FAKECAM_ORIGIN")) && *v) {
        if (strcmp(v, "load") == 0)
            settings.origin_at_load = 1;
        else if (strcmp(v, "open") != 0)
            settings.origin_fixed = c_strtod(v, NULL);
    }
    /* Copied, since a later change to the environment may overwrite the string getenv returned. */
    if ((v = getenv("FAKECAM_LOG")) && *v)
        settings.log_path = strdup(v);
    if ((v = getenv("FAKECAM_CONTROL")) && *v)
        settings.control_path = strdup(v);
    if ((v = getenv("FAKECAM_DIR")) && *v)
        settings.state_dir = strdup(v);
    parse_formats((v = getenv("FAKECAM_FORMATS")) && *v ? v : "YUYV,MJPG");
    /* When every item was refused, the default list is used so that the camera still has a format
       to offer. */
    if (!settings.format_count)
        parse_formats("YUYV,MJPG");
    /* A scene file wins over a single picture. Only its path is kept here; scene_refresh does the
       loading. */
    const char *image = NULL;
    if ((v = getenv("FAKECAM_SCENE")) && *v)
        settings.scene_path = strdup(v);
    else if ((v = getenv("FAKECAM_IMAGE")) && *v)
        image = v;
    /* The frame size is known now: the scene can make its frames. */
    scene_setup(image);
    /* The fourcc's bytes in memory are its letters with no terminator, hence the limit of four in
       the format. */
    for (unsigned i = 0; i < settings.format_count; i++)
        say("device %s: %.4s up to %ux%u at %.3g fps", settings.device_path,
            (const char *)&settings.formats[i].fourcc, settings.formats[i].sizes[0].width,
            settings.formats[i].sizes[0].height, settings.formats[i].fps);
}
