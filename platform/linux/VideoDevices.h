#pragma once
// The video devices that this process holds open, told apart by what each
// descriptor is (device and inode), not by its number alone, which another
// thread may free and the next open take; whether one of them reports that
// it has gone or that its stream has failed; and a try to take the default
// camera before the library opens it. Linux. Tested by
// tests/unit/VideoDevicesTest.cpp on the simulated webcam, and by the
// end-to-end groups controls and camera_lost.

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// An open descriptor and what it is open on.
struct OpenFd {
    int Fd = -1;
    dev_t Dev = 0;
    ino_t Ino = 0;
    dev_t Rdev = 0;
    bool Video = false; // a V4L2 character device
    friend bool operator==(const OpenFd&, const OpenFd&) = default;
};

// The process's open file descriptors, in ascending order of number.
std::vector<OpenFd> OpenFds();

// The video devices open now that were not open as the same thing in
// `before` (a snapshot from OpenFds): a number that was a memfd then and is
// a camera now is a camera opened since.
std::vector<OpenFd> VideoDevicesOpenedSince(const std::vector<OpenFd>& before);

// Whether one of the devices reports a hang-up or an error now, without
// waiting. With `streaming` the poll asks for input, as a reader does: a
// stream in error reports it only then (and so does one that is off, which
// is why a paused stream is polled without). A descriptor that is no longer
// the device it was is left out.
bool DeviceFailing(const std::vector<OpenFd>& devices, bool streaming);

// A try to take the camera at `path` as the library will (the format it
// has, one buffer, then none), with handles of our own that are closed
// again. Held: another handle or program has it, or it grants no buffers;
// the library would then fail past its own error handling. A camera that
// cannot be opened or asked for its format is not held: the library says
// what is wrong with it.
struct CameraProbe {
    bool Held = false;
    std::string Reason; // what failed, with the system's text
};
CameraProbe ProbeCamera(const char* path);
inline constexpr char kDefaultCamera[] = "/dev/video0";

} // namespace platform
