/* Preloaded into the program by bench/scan_growth.py: every HEAPCLOCK_MS
 * milliseconds (default 1000) appends one line to the file HEAPCLOCK_LOG:
 * the CLOCK_MONOTONIC time in seconds, the bytes that malloc has handed out
 * and not taken back (all arenas, mapped chunks included), and the resident
 * set in KiB. The heap is the figure that a growth shows first; the
 * resident set moves by whole pages and with the X server's buffers. */
#define _GNU_SOURCE
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long resident_kib(void)
{
    long kib = -1;
    char line[256];
    FILE* f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    while (fgets(line, sizeof line, f))
        if (strncmp(line, "VmRSS:", 6) == 0) {
            kib = strtol(line + 6, NULL, 10);
            break;
        }
    fclose(f);
    return kib;
}

static void* sample(void* arg)
{
    const char* path = arg;
    const char* ms_text = getenv("HEAPCLOCK_MS");
    long ms = ms_text ? strtol(ms_text, NULL, 10) : 1000;
    if (ms <= 0)
        ms = 1000;
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct mallinfo2 m = mallinfo2();
        FILE* f = fopen(path, "a");
        if (f) {
            fprintf(f, "%.3f %zu %ld\n", now.tv_sec + now.tv_nsec / 1e9, m.uordblks + m.hblkhd, resident_kib());
            fclose(f);
        }
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        nanosleep(&pause, NULL);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void)
{
    const char* path = getenv("HEAPCLOCK_LOG");
    if (!path || !*path)
        return;
    /* Only the program: the helpers it starts keep their own memory. */
    static char copy[4096];
    snprintf(copy, sizeof copy, "%s", path);
    unsetenv("HEAPCLOCK_LOG");
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_create(&thread, &attr, sample, copy);
    pthread_attr_destroy(&attr);
}
