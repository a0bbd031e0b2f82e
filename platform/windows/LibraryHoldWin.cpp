// Windows: the library's preview is a window of the worker's thread, closed
// by the thread's interrupt; its camera's removal is told by Windows
// (CameraWatch), so there is nothing to look for on a timer.

#include "platform/core/LibraryHold.h"

#include "CameraWatch.h"
#include "NewWindowsPlace.h"

#include <mutex>

namespace platform {

struct LibraryHold::State {
    bool Opening = false;
    std::shared_ptr<CameraWatch> Watch; // the worker's own
};

namespace {

std::mutex gOpenLock; // one hold between BeginOpen and EndOpen

} // namespace

LibraryHold::LibraryHold(std::string) : m_state(std::make_shared<State>()) {}

LibraryHold::~LibraryHold()
{
    if (m_state->Opening)
        EndOpen();
    Release();
}

// No try of the camera here: it is DirectShow's, opened through the
// library only.
bool LibraryHold::DefaultCameraFree(std::string*) { return true; }

// A stream that fails is not told by Windows apart from the removal.
void LibraryHold::SetStreaming(bool) {}

void LibraryHold::BeginOpen()
{
    gOpenLock.lock();
    m_state->Opening = true;
}

void LibraryHold::EndOpen()
{
    if (!m_state->Opening)
        return;
    m_state->Watch = CameraWatch::Begin();
    m_state->Opening = false;
    gOpenLock.unlock();
}

// The preview takes the program's own icon, and Windows places it.
// The thread's own windows are the scan's; the icon is the program's own.
void LibraryHold::PlaceWindows(const WindowPlace& place, const std::vector<std::uint32_t>&)
{
    PlaceNewThreadWindows(place);
}

void LibraryHold::Release() { m_state->Watch.reset(); }

bool LibraryHold::DeviceLost() const { return m_state->Watch && m_state->Watch->Lost(); }

void CloseLibraryWindows() {}

bool CheckLibraryDevices() { return false; }

void SetOnDeviceHeld(void (*)()) {}

} // namespace platform
