/* The event log (FAKECAM_LOG) and the verbose messages (FAKECAM_VERBOSE). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "fakecam.h"

void say(const char *fmt, ...)
{
    if (!settings.verbose)
        return;
    va_list ap;
    va_start(ap, fmt);
    fputs("fakecam: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

/* One line per event, written with one write() on an O_APPEND handle so
 * that several processes can share a log file. */
void log_event(const char *fmt, ...)
{
    if (!settings.log_path && !settings.verbose)
        return;
    char line[1024];
    /* Written as integers: %f follows the program's locale, which may
     * want a decimal comma, and the log is read by other programs. */
    struct timespec unix_now, mono_now;
    clock_gettime(CLOCK_REALTIME, &unix_now);
    clock_gettime(CLOCK_MONOTONIC, &mono_now);
    int n = snprintf(line, sizeof line, "%lld.%06ld %lld.%06ld ", (long long)unix_now.tv_sec,
                     unix_now.tv_nsec / 1000, (long long)mono_now.tv_sec, mono_now.tv_nsec / 1000);
    va_list ap;
    va_start(ap, fmt);
    n += vsnprintf(line + n, sizeof line - (size_t)n - 1, fmt, ap);
    va_end(ap);
    if (n > (int)sizeof line - 2)
        n = (int)sizeof line - 2;
    line[n++] = '\n';
    if (settings.verbose)
        fprintf(stderr, "fakecam: %.*s", n, line);
    if (settings.log_path) {
        int fd = open(settings.log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t w = write(fd, line, (size_t)n);
            (void)w;
            close(fd);
        }
    }
}
