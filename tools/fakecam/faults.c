/* The faults: the control file (FAKECAM_CONTROL), one line read again
 * whenever it changes, and the fault it puts the camera in: "ok",
 * "unplug", "error", "queue-error", "empty", "truncated", "stall <seconds>",
 * "fail-poll", "glitch <seconds>", "fail-dqbuf", "slow-open <seconds>",
 * "reqbufs-fail" or "reqbufs-none" (see README.md). */
#define _GNU_SOURCE
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakecam.h"

static struct timespec control_mtime;
static off_t control_size = -2;
static enum fault fault;
static double stall_seconds;    /* a stall to start at the next chance */
static int fail_poll_pending;   /* one poll() reports POLLERR */
static int fail_dqbuf_pending;  /* one DQBUF fails with EIO */
static double glitch_until;     /* CLOCK_MONOTONIC: every poll() until then reports POLLERR */
static double open_delay;       /* every open takes this long */
static int queue_error_pending; /* the running stream's queue goes into error */

/* The lines that put the camera in a lasting fault, in enum fault's order. */
static const char *const fault_names[] = {"ok",        "unplug",       "error",       "empty",
                                          "truncated", "reqbufs-fail", "reqbufs-none"};

static const char *fault_name(enum fault f)
{
    return fault_names[f];
}

/* The lasting fault that a word names, or -1. */
static int fault_named(const char *word)
{
    for (size_t f = 0; f < sizeof fault_names / sizeof *fault_names; f++)
        if (strcmp(word, fault_names[f]) == 0)
            return (int)f;
    return -1;
}

int faults_refresh(void)
{
    const char *path = settings.control_path;
    if (!path)
        return 0;
    struct stat st;
    int found = stat(path, &st) == 0;
    if (!found) {
        if (control_size == -1)
            return 0;
        control_size = -1;
    } else {
        if (st.st_size == control_size && st.st_mtim.tv_sec == control_mtime.tv_sec &&
            st.st_mtim.tv_nsec == control_mtime.tv_nsec)
            return 0;
        control_size = st.st_size;
        control_mtime = st.st_mtim;
    }
    char line[128] = "ok";
    FILE *f = found ? fopen(path, "r") : NULL;
    if (f) {
        if (!fgets(line, sizeof line, f))
            snprintf(line, sizeof line, "ok");
        fclose(f);
    }
    char word[32] = "";
    double arg = 0;
    int n = sscanf(line, "%31s", word);
    if (n == 1) {
        char *start = strstr(line, word) + strlen(word), *end;
        arg = c_strtod(start, &end);
        if (end != start)
            n = 2;
    }
    enum fault was = fault;
    fault = FAULT_NONE;
    glitch_until = 0; /* a new line ends a glitch */
    open_delay = 0;
    const int named = n < 1 ? FAULT_NONE : fault_named(word);
    if (named >= 0)
        fault = (enum fault)named;
    else if (strcmp(word, "queue-error") == 0)
        queue_error_pending = 1;
    else if (strcmp(word, "stall") == 0 && n == 2 && arg > 0)
        stall_seconds = arg;
    else if (strcmp(word, "fail-poll") == 0)
        fail_poll_pending = 1;
    else if (strcmp(word, "glitch") == 0 && n == 2 && arg > 0)
        glitch_until = clock_seconds(CLOCK_MONOTONIC) + arg;
    else if (strcmp(word, "fail-dqbuf") == 0)
        fail_dqbuf_pending = 1;
    else if (strcmp(word, "slow-open") == 0 && n == 2 && arg > 0)
        open_delay = arg;
    else
        fprintf(stderr, "fakecam: control '%s': unknown '%s', taken as ok\n", path, word);
    if (fault != was)
        log_event("fault %s", fault_name(fault));
    else if (n >= 1 && strcmp(word, fault_name(fault)) != 0)
        log_event("fault %s", word);
    return 1;
}

enum fault fault_now(void)
{
    return fault;
}

int camera_unplugged(void)
{
    return fault == FAULT_UNPLUG;
}

int fault_take_queue_error(void)
{
    int taken = queue_error_pending;
    queue_error_pending = 0;
    return taken;
}

double fault_take_stall(void)
{
    double s = stall_seconds;
    stall_seconds = 0;
    return s;
}

double fault_open_delay(void)
{
    return open_delay;
}

int fault_take_dqbuf_failure(void)
{
    if (!fail_dqbuf_pending)
        return 0;
    fail_dqbuf_pending = 0;
    log_event("dqbuf failed");
    return 1;
}

short fault_poll_events(void)
{
    /* Which thread saw it: a program that polls the camera itself can be
     * told from the library that streams from it. */
    if (fail_poll_pending) {
        fail_poll_pending = 0;
        log_event("poll failed thread=%ld", (long)gettid());
        return POLLERR;
    }
    if (clock_seconds(CLOCK_MONOTONIC) < glitch_until) {
        log_event("poll failed thread=%ld", (long)gettid());
        return POLLERR;
    }
    return 0;
}
