/*
 * Matches Windows' device-removal messages against the cameras of running scans. Begin, called on
 * a scan's thread, records the thread id and a device path and enters the watch in a list shared
 * under a mutex; the destructor takes it out. The notification window's procedure hands each
 * WM_DEVICECHANGE to CameraRemoved, which tests the listed watches with IsCameraRemoval, sets the
 * lost flag of those that match and has their threads' windows closed. Removals arrive only
 * between StartCameraNotifications and StopCameraNotifications.
 */
#include "CameraWatch.h"

#ifdef _WIN32

#  include "ShownWindows.h"

#  include <dbt.h>
#  include <dshow.h>

#  include <algorithm>
#  include <cstddef>
#  include <cwctype>
#  include <mutex>
#  include <vector>

namespace platform {

namespace {

// The interface classes under which a webcam's driver lists it.
constexpr GUID kVideoClasses[] = {
    // KSCATEGORY_VIDEO_CAMERA
    {0xe5323777, 0xf976, 0x4f5b, {0x9b, 0x55, 0xb9, 0x46, 0x99, 0xc4, 0x6e, 0x44}},
    // KSCATEGORY_CAPTURE
    {0x65e8773d, 0x8f56, 0x11d0, {0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}},
    // KSCATEGORY_VIDEO
    {0x6994ad05, 0x93ef, 0x11d0, {0xa3, 0xcc, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96}},
};

bool IsVideoClass(const GUID& guid)
{
    return std::any_of(std::begin(kVideoClasses), std::end(kVideoClasses),
                       [&](const GUID& g) { return IsEqualGUID(g, guid); });
}

// "\\?\usb#vid_046d&pid_0825&mi_00#6&1a2b&0&0000#{guid}\global": the part
// before "#{", lower case.
std::wstring DevicePart(const std::wstring& path)
{
    // Without "#{" find gives npos, and the whole path is kept.
    std::wstring device = path.substr(0, path.find(L"#{"));
    for (wchar_t& c : device)
        c = static_cast<wchar_t>(std::towlower(c));
    return device;
}

// The first video input device's path, as the system lists them; empty
// when there is none or it has no path.
std::wstring FirstVideoDevicePath()
{
    // Stays empty on every failure below, COM not initialised on the calling thread included;
    // IsCameraRemoval then accepts any video device for this watch.
    std::wstring path;
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                reinterpret_cast<void**>(&devices))))
        return path;
    IEnumMoniker* monikers = nullptr;
    // S_FALSE: no device of the category.
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) == S_OK) {
        IMoniker* moniker = nullptr;
        if (monikers->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                VARIANT value;
                VariantInit(&value);
                if (SUCCEEDED(bag->Read(L"DevicePath", &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal)
                    path.assign(value.bstrVal, SysStringLen(value.bstrVal));
                VariantClear(&value);
                bag->Release();
            }
            moniker->Release();
        }
        monikers->Release();
    }
    devices->Release();
    return path;
}

// Guards gWatches, which scan threads change while the window's thread walks it. The pointers do
// not own: a watch takes itself out before its members go.
std::mutex gWatchesLock;
std::vector<CameraWatch*> gWatches;

// Outside the lock: only the start and stop functions use these two.
HWND gWindow = nullptr;
std::vector<HDEVNOTIFY> gRegistrations;

LRESULT CALLBACK WatchWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE) {
        CameraRemoved(wParam, lParam);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

CameraWatch::CameraWatch(DWORD thread, std::wstring devicePath) : m_thread(thread), m_devicePath(std::move(devicePath))
{}

std::shared_ptr<CameraWatch> CameraWatch::Begin() { return Begin(FirstVideoDevicePath()); }

std::shared_ptr<CameraWatch> CameraWatch::Begin(std::wstring devicePath)
{
    std::shared_ptr<CameraWatch> watch(new CameraWatch(GetCurrentThreadId(), std::move(devicePath)));
    // Declared after watch, so that it is released first if push_back throws: the destructor of
    // watch then takes the same mutex without a deadlock.
    std::lock_guard lock(gWatchesLock);
    gWatches.push_back(watch.get());
    return watch;
}

CameraWatch::~CameraWatch()
{
    std::lock_guard lock(gWatchesLock);
    gWatches.erase(std::remove(gWatches.begin(), gWatches.end(), this), gWatches.end());
}

bool IsCameraRemoval(WPARAM event, LPARAM data, const std::wstring& devicePath)
{
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
    // The size is tested before the cast, and it also keeps the subtraction for room from wrapping
    // below zero.
    if (event != DBT_DEVICEREMOVECOMPLETE || !header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W))
        return false;
    const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    if (!IsVideoClass(device->dbcc_classguid))
        return false;
    if (devicePath.empty())
        return true;
    // The name ends at its NUL or at the end of the structure.
    const std::size_t room =
        (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
    // With dbch_size 128 and the name at offset 28, room is 50 characters; with no NUL among them,
    // the name takes all 50.
    const std::wstring name(device->dbcc_name, std::find(device->dbcc_name, device->dbcc_name + room, L'\0'));
    return !name.empty() && DevicePart(name) == DevicePart(devicePath);
}

void CameraRemoved(WPARAM event, LPARAM data)
{
    // Held for the whole walk, so no watch can go while it is tested. The close is posted, not
    // sent: a scan thread waiting in ~CameraWatch for this lock does not block it.
    std::lock_guard lock(gWatchesLock);
    for (CameraWatch* watch : gWatches)
        if (IsCameraRemoval(event, data, watch->m_devicePath)) {
            // Set before the close is posted, so a scan that ends because of that close already
            // finds Lost() true.
            watch->m_lost.store(true);
            CloseShownWindows(watch->m_thread);
        }
}

void StartCameraNotifications()
{
    if (gWindow)
        return;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = WatchWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kCameraWatchClass;
    // The class outlives the window: on a start after a stop this call fails, and the window is
    // made from the class already registered.
    RegisterClassW(&windowClass);
    // Message-only: no taskbar entry, no broadcasts; the notifications
    // registered below are sent to it all the same.
    gWindow = CreateWindowExW(0, kCameraWatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!gWindow)
        return;
    for (const GUID& videoClass : kVideoClasses) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = videoClass;
        if (HDEVNOTIFY registration = RegisterDeviceNotificationW(gWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE))
            gRegistrations.push_back(registration);
    }
}

void StopCameraNotifications()
{
    // Registrations end before the window they name is destroyed.
    for (HDEVNOTIFY registration : gRegistrations)
        UnregisterDeviceNotification(registration);
    gRegistrations.clear();
    // Windows lets only the thread that made a window destroy it, so stop belongs on the thread
    // that called start.
    if (gWindow)
        DestroyWindow(gWindow);
    gWindow = nullptr;
}

} // namespace platform

#endif // _WIN32
