/* The scene: which picture is in view at which time, from the scene file
 * (FAKECAM_SCENE, read again at an open when it has changed) or the one
 * picture of FAKECAM_IMAGE. */
#define _GNU_SOURCE
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "fakecam.h"

struct scene_entry {
    double start; /* seconds after the origin */
    int image;    /* index into images, -1 for a plain white frame */
};

struct image {
    char *name; /* as written in the scene, for the log */
    char *path;
};

static struct image *images;
static size_t image_count;
static struct scene_entry *scene;
static size_t scene_count;
static double loop_period; /* 0: the last picture stays */
static unsigned generation;
static struct timespec scene_mtime;
static off_t scene_size = -2;

static int add_image(const char *name, const char *path)
{
    for (size_t i = 0; i < image_count; i++)
        if (strcmp(images[i].name, name) == 0)
            return (int)i;
    /* Read once here, so that a picture that cannot be is told at once. */
    unsigned char *px = pgm_read_frame(path, 16, 16);
    if (!px)
        return -3;
    free(px);
    struct image *grown = realloc(images, (image_count + 1) * sizeof *images);
    if (!grown)
        return -3;
    images = grown;
    images[image_count].name = strdup(name);
    images[image_count].path = strdup(path);
    return (int)image_count++;
}

static int add_entry(double start, const char *name, const char *dir)
{
    int idx = -1;
    if (strcmp(name, "-") != 0) {
        char path[4096];
        if (name[0] == '/' || !dir)
            snprintf(path, sizeof path, "%s", name);
        else
            snprintf(path, sizeof path, "%s/%s", dir, name);
        idx = add_image(name, path);
        if (idx == -3)
            return -1;
    }
    struct scene_entry *grown = realloc(scene, (scene_count + 1) * sizeof *scene);
    if (!grown)
        return -1;
    scene = grown;
    scene[scene_count].start = start;
    scene[scene_count].image = idx;
    scene_count++;
    return 0;
}

static int cmp_entry(const void *a, const void *b)
{
    const struct scene_entry *x = a, *y = b;
    return (x->start > y->start) - (x->start < y->start);
}

static void forget_scene(void)
{
    for (size_t i = 0; i < image_count; i++) {
        free(images[i].name);
        free(images[i].path);
    }
    free(images);
    free(scene);
    images = NULL;
    scene = NULL;
    image_count = scene_count = 0;
    loop_period = 0;
    generation++;
}

/* Scene file: "<seconds> <picture>" per line (picture relative to the
 * file's folder, "-" for white), "loop <seconds>" to repeat, # comments. */
static void load_scene(const char *path)
{
    forget_scene();
    FILE *f = fopen(path, "r");
    if (!f) {
        fprintf(stderr, "fakecam: cannot open scene '%s': %s\n", path, strerror(errno));
        return;
    }
    char dir[4096];
    snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash)
        *slash = '\0';
    else
        snprintf(dir, sizeof dir, ".");
    char line[4096];
    unsigned lineno = 0;
    while (fgets(line, sizeof line, f)) {
        lineno++;
        char *hash = strchr(line, '#');
        if (hash)
            *hash = '\0';
        char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        char *end = p + strlen(p);
        while (end > p && (end[-1] == '\n' || end[-1] == '\r' || end[-1] == ' ' || end[-1] == '\t'))
            *--end = '\0';
        if (!*p)
            continue;
        if (strncmp(p, "loop", 4) == 0 && (p[4] == ' ' || p[4] == '\t')) {
            loop_period = c_strtod(p + 5, NULL);
            continue;
        }
        char *rest;
        double t = c_strtod(p, &rest);
        if (rest == p || (*rest != ' ' && *rest != '\t')) {
            fprintf(stderr, "fakecam: %s:%u: expected '<seconds> <picture>'\n", path, lineno);
            continue;
        }
        while (*rest == ' ' || *rest == '\t')
            rest++;
        if (add_entry(t, rest, dir) != 0)
            fprintf(stderr, "fakecam: %s:%u: picture left out\n", path, lineno);
    }
    fclose(f);
    qsort(scene, scene_count, sizeof *scene, cmp_entry);
}

void scene_setup(const char *image)
{
    if (image)
        add_entry(0.0, image, NULL);
}

/* Read again only at an open, so that a test or demo can show another
 * scene to the next scan without changing the one in progress. */
void scene_refresh(void)
{
    if (!settings.scene_path)
        return;
    struct stat st;
    if (stat(settings.scene_path, &st) != 0) {
        if (scene_size != -1)
            fprintf(stderr, "fakecam: cannot read scene '%s': %s\n", settings.scene_path, strerror(errno));
        forget_scene();
        scene_size = -1;
        return;
    }
    if (st.st_size == scene_size && st.st_mtim.tv_sec == scene_mtime.tv_sec &&
        st.st_mtim.tv_nsec == scene_mtime.tv_nsec)
        return;
    scene_size = st.st_size;
    scene_mtime = st.st_mtim;
    load_scene(settings.scene_path);
    say("scene %s: %zu entries, %zu pictures", settings.scene_path, scene_count, image_count);
}

int scene_image_now(double open_time)
{
    double origin = settings.origin_fixed >= 0 ? settings.origin_fixed
                    : settings.origin_at_load  ? settings.load_time
                                               : open_time;
    double t = clock_seconds(CLOCK_REALTIME) - origin;
    if (loop_period > 0 && t >= 0)
        t = fmod(t, loop_period);
    int img = -1;
    for (size_t i = 0; i < scene_count && scene[i].start <= t; i++)
        img = scene[i].image;
    return img;
}

const char *scene_image_path(int image)
{
    return image >= 0 ? images[image].path : NULL;
}

const char *scene_image_name(int image)
{
    return image >= 0 ? images[image].name : "-";
}

unsigned scene_generation(void)
{
    return generation;
}
