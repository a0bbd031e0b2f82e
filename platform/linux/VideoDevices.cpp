#include "VideoDevices.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>

namespace platform {

std::vector<int> OpenFds()
{
    std::vector<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return fds;
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end != entry->d_name && *end == '\0' && fd != own)
            fds.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

bool IsVideoDevice(int fd)
{
    constexpr unsigned kVideoMajor = 81; // V4L2's character devices
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == kVideoMajor;
}

std::vector<int> VideoDevicesOpenedSince(const std::vector<int>& before)
{
    std::vector<int> devices;
    for (int fd : OpenFds())
        if (!std::binary_search(before.begin(), before.end(), fd) && IsVideoDevice(fd))
            devices.push_back(fd);
    return devices;
}

bool DeviceFailing(const std::vector<int>& fds)
{
    std::vector<pollfd> polled;
    for (int fd : fds)
        polled.push_back(pollfd{fd, 0, 0});
    if (polled.empty() || poll(polled.data(), polled.size(), 0) <= 0)
        return false;
    return std::any_of(polled.begin(), polled.end(),
                       [](const pollfd& p) { return (p.revents & (POLLERR | POLLHUP)) != 0; });
}

} // namespace platform
