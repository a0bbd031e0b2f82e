#pragma once
// Windows: a camera that goes away during a scan. The library goes on
// waiting without frames and says nothing; Windows tells a window of ours
// of every video capture device that is removed (device-interface
// notifications). A scan's camera found removed is marked lost and the
// scan's preview is closed, as a user would close it.

#ifdef _WIN32

#  include <windows.h>

#  include <atomic>
#  include <memory>
#  include <string>

namespace platform {

class CameraWatch {
public:
    // On the worker, right after the library has opened its camera and
    // shown its preview: this thread's shown windows are the scan's, and
    // the camera is the system's first video input device, as the library
    // takes it for the default device. Watched until the object goes.
    static std::shared_ptr<CameraWatch> Begin();
    // The same for the device with this path (empty: unknown).
    static std::shared_ptr<CameraWatch> Begin(std::wstring devicePath);
    ~CameraWatch();

    CameraWatch(const CameraWatch&) = delete;
    CameraWatch& operator=(const CameraWatch&) = delete;

    bool Lost() const { return m_lost.load(); }

private:
    CameraWatch(DWORD thread, std::wstring devicePath);
    friend void CameraRemoved(WPARAM, LPARAM);
    DWORD m_thread;
    std::wstring m_devicePath;
    std::atomic<bool> m_lost{false};
};

// The window that receives the notifications, on the main thread: made at
// start, gone at the end. Its class name is kCameraWatchClass.
void StartCameraNotifications();
void StopCameraNotifications();
inline constexpr wchar_t kCameraWatchClass[] = L"TestZBarCameraWatch";

// Whether a WM_DEVICECHANGE (wParam, lParam) tells that the video capture
// device with this path was removed. An interface path names the device and
// then its interface class, and a camera has one interface in several video
// classes: the device part is compared, without regard to case. An empty
// path (the system named no path) matches every removed video device.
bool IsCameraRemoval(WPARAM event, LPARAM data, const std::wstring& devicePath);

// What the notification window does with a WM_DEVICECHANGE: marks each
// watched camera that it names lost and closes that scan's preview.
void CameraRemoved(WPARAM event, LPARAM data);

} // namespace platform

#endif // _WIN32
