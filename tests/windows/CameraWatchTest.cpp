// Which device notifications tell that a scan's camera went away.

#include "platform/windows/CameraWatch.h"

#include <dbt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// These tests pin down which WM_DEVICECHANGE notifications count as the loss of a scan's camera.
// The first two pass hand-built notification structures straight to the deciding function, a table
// for the usual cases and single calls for malformed or foreign input. The last sends the same
// structures to the live message-only window and reads the result from two watches, one with a
// camera path and one without. That window exists only between the start and stop calls, so the
// sends have to lie between them.
constexpr GUID kVideoCamera = {0xe5323777, 0xf976, 0x4f5b, {0x9b, 0x55, 0xb9, 0x46, 0x99, 0xc4, 0x6e, 0x44}};
constexpr GUID kCapture = {0x65e8773d, 0x8f56, 0x11d0, {0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}};
// GUID_DEVINTERFACE_DISK
constexpr GUID kDisk = {0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// This and the next path name one device: they differ in letter case and in the class GUID at the
// end, so a match has to disregard both.
const std::wstring kCameraCapture =
    L"\\\\?\\USB#VID_046D&PID_0825&MI_00#6&1A2B3C&0&0000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global";
const std::wstring kCameraAsCamera =
    L"\\\\?\\usb#vid_046d&pid_0825&mi_00#6&1a2b3c&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";
const std::wstring kOtherCamera =
    L"\\\\?\\usb#vid_0c45&pid_6366&mi_00#7&2b3c4d&0&0000#{e5323777-f976-4f5b-9b55-b94699c46e44}\\global";

// A notification as Windows sends it: the structure with the name after it.
struct Notification {
    // The buffer is sized from the offset of the name, not from sizeof, which would add padding.
    // An empty name gives 28 + 2 = 30 bytes, its NUL included.
    Notification(const GUID& classGuid, const std::wstring& name, DWORD type = DBT_DEVTYP_DEVICEINTERFACE)
        : bytes(offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t))
    {
        auto* d = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
        d->dbcc_size = static_cast<DWORD>(bytes.size());
        d->dbcc_devicetype = type;
        d->dbcc_classguid = classGuid;
        std::memcpy(d->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    }
    // The result points into this object's buffer, so the object must outlive the call that
    // receives it.
    LPARAM lparam() { return reinterpret_cast<LPARAM>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

struct Case {
    const char* what;
    WPARAM event;
    GUID classGuid;
    std::wstring name;
    // An empty path stands for a scan whose camera is not known by path; the removal of any camera
    // then counts, but not that of a disk.
    std::wstring watched;
    bool removal;
};

TEST(CameraWatch, TellsTheRemovalOfTheWatchedCameraOnly)
{
    const Case cases[] = {
        {"the camera, in the class the path was taken from", DBT_DEVICEREMOVECOMPLETE, kCapture, kCameraCapture,
         kCameraCapture, true},
        {"the camera, as a camera interface, other case", DBT_DEVICEREMOVECOMPLETE, kVideoCamera, kCameraAsCamera,
         kCameraCapture, true},
        {"another camera", DBT_DEVICEREMOVECOMPLETE, kVideoCamera, kOtherCamera, kCameraCapture, false},
        {"the camera arriving", DBT_DEVICEARRIVAL, kVideoCamera, kCameraAsCamera, kCameraCapture, false},
        {"the camera about to go (it may still be refused)", DBT_DEVICEQUERYREMOVE, kVideoCamera, kCameraAsCamera,
         kCameraCapture, false},
        {"a disk", DBT_DEVICEREMOVECOMPLETE, kDisk, kCameraAsCamera, kCameraCapture, false},
        {"a camera, the watched one without a path", DBT_DEVICEREMOVECOMPLETE, kVideoCamera, kOtherCamera, L"", true},
        {"a disk, the watched one without a path", DBT_DEVICEREMOVECOMPLETE, kDisk, kOtherCamera, L"", false},
        {"a camera without a name", DBT_DEVICEREMOVECOMPLETE, kVideoCamera, L"", kCameraCapture, false},
    };
    for (const Case& c : cases) {
        Notification n(c.classGuid, c.name);
        EXPECT_EQ(platform::IsCameraRemoval(c.event, n.lparam(), c.watched), c.removal) << c.what;
    }
}

TEST(CameraWatch, IgnoresWhatIsNoDeviceInterface)
{
    EXPECT_FALSE(platform::IsCameraRemoval(DBT_DEVICEREMOVECOMPLETE, 0, L""));
    EXPECT_FALSE(platform::IsCameraRemoval(DBT_DEVNODES_CHANGED, 0, L""));
    // Class and name are those of a camera here, so only the device type can cause the refusal.
    Notification volume(kVideoCamera, kCameraCapture, DBT_DEVTYP_VOLUME);
    EXPECT_FALSE(platform::IsCameraRemoval(DBT_DEVICEREMOVECOMPLETE, volume.lparam(), L""));
    // A name that runs to the end of the structure without its NUL.
    Notification cut(kVideoCamera, kCameraAsCamera);
    auto* d = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(cut.bytes.data());
    // The NUL is still in the buffer but now outside the stated size, so the name's end has to
    // follow from dbcc_size.
    d->dbcc_size -= sizeof(wchar_t);
    EXPECT_TRUE(platform::IsCameraRemoval(DBT_DEVICEREMOVECOMPLETE, cut.lparam(), kCameraCapture));
    // The size now covers just the common header, without class or name. Even the empty path,
    // which accepts any camera, must not match.
    d->dbcc_size = sizeof(DEV_BROADCAST_HDR);
    EXPECT_FALSE(platform::IsCameraRemoval(DBT_DEVICEREMOVECOMPLETE, cut.lparam(), L""));
}

// The window that Windows notifies: a removal sent to it marks the scan's
// camera lost (the closing of the preview is shown with the program).
TEST(CameraWatch, ARemovalSentToTheWindowMarksTheScansCameraLost)
{
    platform::StartCameraNotifications();
    HWND target = FindWindowExW(HWND_MESSAGE, nullptr, platform::kCameraWatchClass, nullptr);
    ASSERT_NE(target, nullptr);
    {
        // Both watches live at once, so each message below is judged against a known path and an
        // unknown one.
        auto watch = platform::CameraWatch::Begin(kCameraCapture);
        auto unknown = platform::CameraWatch::Begin(L"");
        // The disk carries the watched camera's own path, which leaves the class as the sole
        // difference.
        Notification disk(kDisk, kCameraCapture);
        // SendMessageW returns only after the window procedure has handled the message, so Lost()
        // can be checked at once without waiting.
        SendMessageW(target, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, disk.lparam());
        EXPECT_FALSE(watch->Lost());
        EXPECT_FALSE(unknown->Lost());
        Notification other(kVideoCamera, kOtherCamera);
        SendMessageW(target, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, other.lparam());
        EXPECT_FALSE(watch->Lost());
        EXPECT_TRUE(unknown->Lost());
        Notification gone(kVideoCamera, kCameraAsCamera);
        SendMessageW(target, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, gone.lparam());
        EXPECT_TRUE(watch->Lost());
    }
    platform::StopCameraNotifications();
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, platform::kCameraWatchClass, nullptr), nullptr);
}

} // namespace
