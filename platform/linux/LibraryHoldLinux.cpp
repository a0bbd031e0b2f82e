// Linux: the library's preview windows found on the X display through
// xcb, its cameras among the process's open V4L2 devices (known by what
// they are), and a try to take the default camera before the library
// opens it.
// Tests: see LibraryHold.h.

#include "platform/core/LibraryHold.h"

#include "DisplayWindows.h"
#include "VideoDevices.h"
#include "platform/core/LostDisplay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A device that reports a hang-up or an error for this long is gone.
constexpr auto kLostAfter = std::chrono::milliseconds(400);

} // namespace

struct LibraryHold::State {
    std::string Title;
    std::vector<OpenFd> FdsBefore;
    std::vector<std::uint32_t> WindowsBefore;
    // Written before registration, read by the main thread while listed.
    std::vector<OpenFd> Devices;
    std::vector<std::uint32_t> Windows;
    Clock::time_point FailingSince{};
    bool Failing = false;
    std::atomic<bool> Streaming{false};
    std::atomic<bool> Lost{false};
    bool Opening = false;
};

namespace {

std::mutex gOpenLock;  // one hold between BeginOpen and EndOpen
std::mutex gHoldsLock; // the list, and everything the main thread reads of a hold
std::vector<std::shared_ptr<LibraryHold::State>> gHolds;
std::atomic<void (*)()> gOnDeviceHeld{nullptr};

// Without the server's word a window of that title may be another
// program's: none is touched, and the user learns why a lost camera then
// leaves the preview open.
void SayOwnerUnknown()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::fputs("testzbar: the X server does not tell which program made a window (no X Resource extension 1.2, "
                   "or no libxcb-res.so.0): the preview windows are left alone; a lost camera does not end the scan, "
                   "close its preview then\n",
                   stderr);
        std::fflush(stderr);
    });
}

// This process's windows only, whatever another program calls its own; of
// those, what another scan had shown before is not this one's.
std::vector<std::uint32_t> NewWindows(const LibraryHold::State& state, bool* ownerUnknown)
{
    std::vector<std::uint32_t> windows;
    for (std::uint32_t w : FindOwnWindows(state.Title, ownerUnknown))
        if (std::find(state.WindowsBefore.begin(), state.WindowsBefore.end(), w) == state.WindowsBefore.end())
            windows.push_back(w);
    return windows;
}

} // namespace

LibraryHold::LibraryHold(std::string windowTitle) : m_state(std::make_shared<State>())
{
    m_state->Title = std::move(windowTitle);
}

LibraryHold::~LibraryHold()
{
    if (m_state->Opening)
        EndOpen();
    Release();
}

bool LibraryHold::DefaultCameraFree(std::string* reason)
{
    const CameraProbe probe = ProbeCamera(kDefaultCamera);
    if (reason)
        *reason = probe.Reason;
    return !probe.Held;
}

void LibraryHold::SetStreaming(bool streaming) { m_state->Streaming.store(streaming); }

void LibraryHold::BeginOpen()
{
    gOpenLock.lock();
    m_state->Opening = true;
    m_state->FdsBefore = OpenFds();
    bool ownerUnknown = false;
    m_state->WindowsBefore = FindOwnWindows(m_state->Title, &ownerUnknown);
}

void LibraryHold::EndOpen()
{
    if (!m_state->Opening)
        return;
    EndProgramOnLostDisplay();
    std::vector<OpenFd> devices = VideoDevicesOpenedSince(m_state->FdsBefore);
    bool ownerUnknown = false;
    std::vector<std::uint32_t> windows = NewWindows(*m_state, &ownerUnknown);
    if (ownerUnknown)
        SayOwnerUnknown();
    {
        std::lock_guard lock(gHoldsLock);
        m_state->Devices = std::move(devices);
        m_state->Windows = std::move(windows);
        gHolds.push_back(m_state);
    }
    if (!m_state->Devices.empty())
        if (void (*started)() = gOnDeviceHeld.load())
            started();
    m_state->Opening = false;
    gOpenLock.unlock();
}

void LibraryHold::PlaceWindows(const WindowPlace& place, const std::vector<std::uint32_t>& icon)
{
    if (!m_state->Opening)
        return;
    bool ownerUnknown = false;
    platform::PlaceWindows(NewWindows(*m_state, &ownerUnknown), place, icon);
}

void LibraryHold::Release()
{
    std::lock_guard lock(gHoldsLock);
    gHolds.erase(std::remove(gHolds.begin(), gHolds.end(), m_state), gHolds.end());
    m_state->Devices.clear();
    m_state->Windows.clear();
}

bool LibraryHold::DeviceLost() const { return m_state->Lost.load(); }

void CloseLibraryWindows()
{
    std::lock_guard lock(gHoldsLock);
    std::vector<std::uint32_t> windows;
    for (const auto& hold : gHolds)
        windows.insert(windows.end(), hold->Windows.begin(), hold->Windows.end());
    CloseWindows(windows);
}

void SetOnDeviceHeld(void (*started)()) { gOnDeviceHeld.store(started); }

bool CheckLibraryDevices()
{
    std::lock_guard lock(gHoldsLock);
    const Clock::time_point now = Clock::now();
    bool devices = false;
    for (const auto& hold : gHolds) {
        devices = devices || !hold->Devices.empty();
        if (!DeviceFailing(hold->Devices, hold->Streaming.load())) {
            hold->Failing = false;
            continue;
        }
        if (!hold->Failing) {
            hold->Failing = true;
            hold->FailingSince = now;
        }
        if (now - hold->FailingSince >= kLostAfter) {
            hold->Lost.store(true);
            // Again at each check, should the library have missed one.
            CloseWindows(hold->Windows);
        }
    }
    return devices;
}

} // namespace platform
