// The camera side of platform/VideoDevices: the devices a scan opened, told
// by what they are; the check of a device that is no longer it; the try to
// take the default camera. Runs on the simulated webcam (tools/fakecam,
// preloaded), whose control file FAKECAM_CONTROL puts it in a fault.

#include "platform/linux/VideoDevices.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using platform::OpenFds;
using platform::ProbeCamera;
using platform::VideoDevicesOpenedSince;

namespace {

void SetFault(const char* line)
{
    const char* control = std::getenv("FAKECAM_CONTROL");
    ASSERT_NE(control, nullptr);
    const std::string tmp = std::string(control) + ".new";
    FILE* f = std::fopen(tmp.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%s\n", line);
    std::fclose(f);
    ASSERT_EQ(std::rename(tmp.c_str(), control), 0);
}

int OpenCamera() { return open(platform::kDefaultCamera, O_RDWR | O_CLOEXEC); }

class VideoDevices : public ::testing::Test {
protected:
    void SetUp() override { SetFault("ok"); }
    void TearDown() override { SetFault("ok"); }
};

} // namespace

// Another thread (Qt's Wayland plug-in repainting) frees a number while the
// library opens the camera, which takes that number.
TEST_F(VideoDevices, ACameraOnANumberFreedDuringTheOpenIsNew)
{
    const int memfd = memfd_create("repaint", MFD_CLOEXEC);
    ASSERT_GE(memfd, 0);
    const auto before = OpenFds();
    close(memfd);
    const int camera = OpenCamera();
    ASSERT_EQ(camera, memfd) << "the camera did not take the freed number";
    const auto devices = VideoDevicesOpenedSince(before);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Fd, camera);
    close(camera);
}

TEST_F(VideoDevices, ACameraOpenBeforeIsNotNew)
{
    const int first = OpenCamera();
    ASSERT_GE(first, 0);
    const auto before = OpenFds();
    const int second = OpenCamera();
    ASSERT_GE(second, 0);
    const auto devices = VideoDevicesOpenedSince(before);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].Fd, second);
    close(second);
    close(first);
}

// The number of a camera that went is no longer the camera: a pipe on it
// whose other end is closed reports a hang-up, which is no lost camera.
TEST_F(VideoDevices, ANumberThatIsNoLongerTheDeviceIsNotPolled)
{
    const auto before = OpenFds();
    const int camera = OpenCamera();
    ASSERT_GE(camera, 0);
    const auto devices = VideoDevicesOpenedSince(before);
    ASSERT_EQ(devices.size(), 1u);
    close(camera);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(ends[0], camera);
    close(ends[1]);
    EXPECT_FALSE(platform::DeviceFailing(devices, true));
    close(ends[0]);
}

TEST_F(VideoDevices, ProbeTellsACameraThatCannotBeTaken)
{
    struct Case {
        const char* fault;
        bool otherHandleHolds;
        bool held;
        const char* reason;
    } cases[] = {
        {"ok", false, false, ""},
        {"ok", true, true, "setting the camera's format (VIDIOC_S_FMT): Device or resource busy (16)"},
        {"reqbufs-fail", false, true, "requesting a video buffer (VIDIOC_REQBUFS): Cannot allocate memory (12)"},
        {"reqbufs-none", false, true, "requesting a video buffer (VIDIOC_REQBUFS): the driver granted none"},
        // Not there: the library tells what is wrong.
        {"unplug", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + (c.otherHandleHolds ? " (held)" : ""));
        SetFault(c.fault);
        int other = -1;
        if (c.otherHandleHolds) {
            other = OpenCamera();
            v4l2_format format{};
            format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            ASSERT_EQ(ioctl(other, VIDIOC_G_FMT, &format), 0);
            ASSERT_EQ(ioctl(other, VIDIOC_S_FMT, &format), 0);
        }
        const auto probe = ProbeCamera(platform::kDefaultCamera);
        EXPECT_EQ(probe.Held, c.held);
        EXPECT_EQ(probe.Reason, c.reason);
        if (other >= 0)
            close(other);
        // The probe let go: another handle can take the camera now.
        SetFault("ok");
        const int after = OpenCamera();
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        EXPECT_EQ(ioctl(after, VIDIOC_G_FMT, &format), 0);
        EXPECT_EQ(ioctl(after, VIDIOC_S_FMT, &format), 0);
        close(after);
    }
}
