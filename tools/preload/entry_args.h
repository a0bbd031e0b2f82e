/* The arguments behind the "..." of the C library's entries that a
 * preloaded library defines again (open, ioctl, syscall).  va_start needs
 * the entry's own frame, hence macros. */
#ifndef PRELOAD_ENTRY_ARGS_H
#define PRELOAD_ENTRY_ARGS_H

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

/* The one argument of that type after `last`: ioctl's. */
#define ENTRY_ARG(last, type)                                                                                \
    __extension__({                                                                                          \
        va_list ap_;                                                                                         \
        va_start(ap_, last);                                                                                 \
        type arg_ = va_arg(ap_, type);                                                                       \
        va_end(ap_);                                                                                         \
        arg_;                                                                                                \
    })

/* Whether open's flags may make a file, and so come with a mode. */
static inline int entry_open_has_mode(int oflag)
{
    return (oflag & O_CREAT) || (oflag & O_TMPFILE) == O_TMPFILE;
}

/* open's mode, or 0 when there is none. */
#define ENTRY_OPEN_MODE(oflag) (entry_open_has_mode(oflag) ? (mode_t)ENTRY_ARG(oflag, int) : (mode_t)0)

/* The six words that syscall(number, ...) passes on, into long a[6]. */
#define ENTRY_SYSCALL_ARGS(number, a)                                                                        \
    do {                                                                                                     \
        va_list ap_;                                                                                         \
        va_start(ap_, number);                                                                               \
        for (int i_ = 0; i_ < 6; i_++)                                                                       \
            (a)[i_] = va_arg(ap_, long);                                                                     \
        va_end(ap_);                                                                                         \
    } while (0)

#endif
