/* The settings: the FAKECAM_* environment, read once at the first open,
 * with the values that are out of range refused on stderr. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fakecam.h"

struct settings settings = {
    .device_path = "/dev/video0",
    .width = 640,
    .height = 480,
    .fps = 15.0,
    .origin_fixed = -1.0,
};

static int configured;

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
        double f = strtod(v, NULL);
        if (f >= 0.1 && f <= 240)
            settings.fps = f;
        else
            fprintf(stderr, "fakecam: FAKECAM_FPS '%s' ignored (want 0.1..240)\n", v);
    }
    if ((v = getenv("FAKECAM_ORIGIN")) && *v) {
        if (strcmp(v, "load") == 0)
            settings.origin_at_load = 1;
        else if (strcmp(v, "open") != 0)
            settings.origin_fixed = strtod(v, NULL);
    }
    if ((v = getenv("FAKECAM_LOG")) && *v)
        settings.log_path = strdup(v);
    if ((v = getenv("FAKECAM_CONTROL")) && *v)
        settings.control_path = strdup(v);
    const char *image = NULL;
    if ((v = getenv("FAKECAM_SCENE")) && *v)
        settings.scene_path = strdup(v);
    else if ((v = getenv("FAKECAM_IMAGE")) && *v)
        image = v;
    /* The frame size is known now: the scene can make its frames. */
    scene_setup(image);
    say("device %s, %ux%u GREY at %.3g fps", settings.device_path, settings.width, settings.height,
        settings.fps);
}
