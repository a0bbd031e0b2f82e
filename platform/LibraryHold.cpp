#include "LibraryHold.h"

#include "LostDisplay.h"
#include "CameraWatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#ifndef _WIN32
#  include "DisplayWindows.h"
#  include "VideoDevices.h"
#endif

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A device that reports a hang-up or an error for this long is gone.
constexpr auto kLostAfter = std::chrono::milliseconds(400);

} // namespace

struct LibraryHold::State {
    std::string Title;
    std::vector<int> FdsBefore;
    std::vector<std::uint32_t> WindowsBefore;
    // Written before registration, read by the main thread while listed.
    std::vector<int> Devices;
    std::vector<std::uint32_t> Windows;
    Clock::time_point FailingSince{};
    bool Failing = false;
    std::atomic<bool> Lost{false};
    bool Opening = false;
#ifdef _WIN32
    std::shared_ptr<CameraWatch> Watch; // the worker's own
#endif
};

namespace {

std::mutex gOpenLock;  // one hold between BeginOpen and EndOpen
std::mutex gHoldsLock; // the list, and everything the main thread reads of a hold
std::vector<std::shared_ptr<LibraryHold::State>> gHolds;
std::atomic<void (*)()> gOnDeviceHeld{nullptr};

#ifndef _WIN32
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
#endif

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

void LibraryHold::BeginOpen()
{
    gOpenLock.lock();
    m_state->Opening = true;
#ifndef _WIN32
    m_state->FdsBefore = OpenFds();
    bool ownerUnknown = false;
    m_state->WindowsBefore = FindOwnWindows(m_state->Title, &ownerUnknown);
#endif
}

void LibraryHold::EndOpen()
{
    if (!m_state->Opening)
        return;
#ifndef _WIN32
    EndProgramOnLostDisplay();
    std::vector<int> devices = VideoDevicesOpenedSince(m_state->FdsBefore);
    // This process's windows only, whatever another program calls its
    // own; of those, what another scan had shown before is not this one's.
    bool ownerUnknown = false;
    std::vector<std::uint32_t> windows;
    for (std::uint32_t w : FindOwnWindows(m_state->Title, &ownerUnknown))
        if (std::find(m_state->WindowsBefore.begin(), m_state->WindowsBefore.end(), w) ==
            m_state->WindowsBefore.end())
            windows.push_back(w);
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
#else
    m_state->Watch = CameraWatch::Begin();
#endif
    m_state->Opening = false;
    gOpenLock.unlock();
}

void LibraryHold::PlaceWindows(const WindowPlace& place, const std::vector<std::uint32_t>& icon)
{
    if (!m_state->Opening)
        return;
#ifndef _WIN32
    bool ownerUnknown = false;
    std::vector<std::uint32_t> windows;
    for (std::uint32_t w : FindOwnWindows(m_state->Title, &ownerUnknown))
        if (std::find(m_state->WindowsBefore.begin(), m_state->WindowsBefore.end(), w) ==
            m_state->WindowsBefore.end())
            windows.push_back(w);
    platform::PlaceWindows(windows, place, icon);
#else
    (void)place;
    (void)icon;
#endif
}

void LibraryHold::Release()
{
#ifdef _WIN32
    m_state->Watch.reset();
#endif
    std::lock_guard lock(gHoldsLock);
    gHolds.erase(std::remove(gHolds.begin(), gHolds.end(), m_state), gHolds.end());
    m_state->Devices.clear();
    m_state->Windows.clear();
}

bool LibraryHold::DeviceLost() const
{
#ifdef _WIN32
    return m_state->Watch && m_state->Watch->Lost();
#else
    return m_state->Lost.load();
#endif
}

void CloseLibraryWindows()
{
#ifndef _WIN32
    std::lock_guard lock(gHoldsLock);
    std::vector<std::uint32_t> windows;
    for (const auto& hold : gHolds)
        windows.insert(windows.end(), hold->Windows.begin(), hold->Windows.end());
    CloseWindows(windows);
#endif
}

void SetOnDeviceHeld(void (*started)()) { gOnDeviceHeld.store(started); }

bool CheckLibraryDevices()
{
#ifdef _WIN32
    return false;
#else
    std::lock_guard lock(gHoldsLock);
    const Clock::time_point now = Clock::now();
    bool devices = false;
    for (const auto& hold : gHolds) {
        devices = devices || !hold->Devices.empty();
        if (!DeviceFailing(hold->Devices)) {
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
#endif
}

} // namespace platform
