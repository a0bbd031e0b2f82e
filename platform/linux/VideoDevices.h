#pragma once
// The video devices that this process holds open, told apart by their
// descriptors, and whether one of them reports that it has gone.

#include <vector>

namespace platform {

// The process's open file descriptors, in ascending order.
std::vector<int> OpenFds();

// Whether the descriptor is a V4L2 character device.
bool IsVideoDevice(int fd);

// The video devices among the descriptors opened since `before` (sorted,
// as OpenFds gives it).
std::vector<int> VideoDevicesOpenedSince(const std::vector<int>& before);

// Whether one of the devices reports a hang-up or an error now, without
// waiting.
bool DeviceFailing(const std::vector<int>& fds);

} // namespace platform
