#pragma once
// What a library holds for a worker outside our toolkit: the top-level
// windows it shows on a display connection of its own (a preview) and the
// video devices it opens. The main thread ends such a library's wait as a
// user does, by closing those windows, and notices a device that is gone,
// which the library itself never reports.

#include "platform/core/WindowPlacement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

class LibraryHold {
public:
    // windowTitle: the title of the library's windows.
    explicit LibraryHold(std::string windowTitle);
    ~LibraryHold();

    LibraryHold(const LibraryHold&) = delete;
    LibraryHold& operator=(const LibraryHold&) = delete;

    // On the worker, before the library opens the default camera: false
    // when another handle or program holds it (the library would then
    // crash), with what failed in *reason. Always true on Windows.
    bool DefaultCameraFree(std::string* reason);

    // On the worker, around the library calls that open the device and
    // show the windows: what appears in between is this worker's. One hold
    // at a time is between the two calls.
    void BeginOpen();
    void EndOpen();
    // In between, once the library has made its windows and before it
    // shows them: gives them the icon (see platform::PlaceWindows; on
    // Windows the program's own, and icon is not used) and puts them
    // beside the main window where the system leaves that to the program.
    void PlaceWindows(const WindowPlace& place, const std::vector<std::uint32_t>& icon);
    // Before the library lets go of its windows and devices: from here on
    // nothing of them is touched. Also done by the destructor.
    void Release();

    // On the worker: whether the library's stream runs (after scanning was
    // switched on; off before it is switched off). A running stream that
    // reports an error for some time is lost too; one that is off is not.
    void SetStreaming(bool streaming);

    // Whether a device was found lost; its windows have then been closed.
    bool DeviceLost() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Asks every window of every hold to close. Any thread.
void CloseLibraryWindows();

// For each hold whose device has reported a hang-up or an error for some
// time (a single report is a glitch), marks it lost and closes its windows.
// Called on the main thread every few hundred milliseconds while it
// returns true (holds with devices are open); when a hold opens, the
// function set here is called (on the worker) to start the calls again.
bool CheckLibraryDevices();
inline constexpr int kCheckDevicesMs = 200;
void SetOnDeviceHeld(void (*started)());

} // namespace platform
