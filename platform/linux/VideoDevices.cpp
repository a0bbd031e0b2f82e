/*
 * Reads the process's descriptors from /proc/self/fd, with what fstat says of each, and compares
 * two such lists to find the cameras opened in between. The caller keeps the earlier list; nothing
 * is stored here. Before a poll the identity is read afresh, so that a reused number is left out.
 * The camera try stands apart, on a descriptor of its own.
 */
#include "VideoDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

constexpr unsigned kVideoMajor = 81; // V4L2's character devices

bool Describe(int fd, OpenFd* out)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    out->Fd = fd;
    out->Dev = st.st_dev;
    out->Ino = st.st_ino;
    out->Rdev = st.st_rdev;
    // S_ISCHR comes first: st_rdev names a character device only when the file is one.
    out->Video = S_ISCHR(st.st_mode) && major(st.st_rdev) == kVideoMajor;
    return true;
}

// A signal may interrupt the call (EINTR), which says nothing about the camera, so it is repeated;
// other errors return with errno set for the caller's message.
int Ioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r != 0 && errno == EINTR);
    return r;
}

std::string Failed(const char* what, int error)
{
    return std::string(what) + ": " + std::strerror(error) + " (" + std::to_string(error) + ")";
}

} // namespace

std::vector<OpenFd> OpenFds()
{
    std::vector<OpenFd> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        OpenFd d;
        // "." and ".." hold no digits, so end stays at the name's start and they are skipped. So
        // are the descriptor of this listing, which closedir ends, and one closed since it was
        // listed, as fstat then fails.
        if (end != entry->d_name && *end == '\0' && fd != own && Describe(static_cast<int>(fd), &d))
            fds.push_back(d);
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end(), [](const OpenFd& a, const OpenFd& b) { return a.Fd < b.Fd; });
    return fds;
}

std::vector<OpenFd> VideoDevicesOpenedSince(const std::vector<OpenFd>& before)
{
    std::vector<OpenFd> devices;
    for (const OpenFd& d : OpenFds())
        if (d.Video && std::find(before.begin(), before.end(), d) == before.end())
            devices.push_back(d);
    return devices;
}

bool DeviceFailing(const std::vector<OpenFd>& devices, bool streaming)
{
    std::vector<pollfd> polled;
    for (const OpenFd& d : devices) {
        OpenFd now;
        // Even with no events asked for, poll reports POLLERR and POLLHUP.
        if (Describe(d.Fd, &now) && now == d)
            polled.push_back(pollfd{d.Fd, static_cast<short>(streaming ? POLLIN : 0), 0});
    }
    if (polled.empty() || poll(polled.data(), polled.size(), 0) <= 0)
        return false;
    return std::any_of(polled.begin(), polled.end(),
                       [](const pollfd& p) { return (p.revents & (POLLERR | POLLHUP)) != 0; });
}

CameraProbe ProbeCamera(const char* path)
{
    CameraProbe probe;
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return probe;
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
        v4l2_requestbuffers buffers{};
        buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffers.memory = V4L2_MEMORY_MMAP;
        buffers.count = 1;
        // Sets the format just read, so that the try chooses none of its own.
        if (Ioctl(fd, VIDIOC_S_FMT, &format) != 0) {
            probe = {true, Failed("setting the camera's format (VIDIOC_S_FMT)", errno)};
        } else {
            // The driver writes the number granted back into count, so 0 after a successful call
            // is a refusal too.
            if (Ioctl(fd, VIDIOC_REQBUFS, &buffers) != 0)
                probe = {true, Failed("requesting a video buffer (VIDIOC_REQBUFS)", errno)};
            else if (buffers.count == 0)
                probe = {true, "requesting a video buffer (VIDIOC_REQBUFS): the driver granted none"};
            // Back to no buffers, which lets go of the camera.
            buffers.count = 0;
            Ioctl(fd, VIDIOC_REQBUFS, &buffers);
        }
    }
    close(fd);
    return probe;
}

} // namespace platform
