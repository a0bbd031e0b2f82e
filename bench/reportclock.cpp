// Preloaded into the program by the end-to-end benchmark: notes the moment
// each line lands in the log. It stands in for QPlainTextEdit's append,
// calls the real one, then writes "<CLOCK_MONOTONIC seconds> <line>" to the
// file named by REPORTCLOCK_LOG. The program itself prints nothing and
// reads no environment; this file is part of the benchmark only.

#include <QPlainTextEdit>
#include <QString>

#include <dlfcn.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using TAppend = void (*)(QPlainTextEdit*, const QString&);

TAppend RealAppend()
{
    static TAppend real = [] {
        void* address = dlsym(RTLD_NEXT, "_ZN14QPlainTextEdit15appendPlainTextERK7QString");
        TAppend fn = nullptr;
        std::memcpy(&fn, &address, sizeof fn);
        return fn;
    }();
    return real;
}

int LogFd()
{
    static int fd = [] {
        const char* path = std::getenv("REPORTCLOCK_LOG");
        return path && *path ? open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    }();
    return fd;
}

} // namespace

void QPlainTextEdit::appendPlainText(const QString& text)
{
    const TAppend real = RealAppend();
    if (!real)
        std::abort(); // no Qt to forward to: the measurement would be a lie
    real(this, text);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int fd = LogFd();
    if (fd < 0)
        return;
    const QByteArray utf8 = text.toUtf8();
    char head[64];
    const int n = std::snprintf(head, sizeof head, "%lld.%09ld ", static_cast<long long>(now.tv_sec), now.tv_nsec);
    QByteArray line(head, n);
    line += utf8;
    line += '\n';
    const ssize_t written = write(fd, line.constData(), static_cast<size_t>(line.size()));
    (void)written;
}
