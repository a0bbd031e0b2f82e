#pragma once
// Internal to TApplication: one concern per file, each set up by the
// application object's constructor and undone by its destructor
// (Application.cpp).

#include <QEvent>
#include <QObject>

namespace platform {

// StartWithoutDisplay.cpp: while the application object is made, the
// toolkit's messages are held back; a fatal one ends the program with one
// line that no display could be opened, and status 1. BeginStart returns
// argc, for the base class's constructor.
int& BeginStart(int& argc);
void EndStart();

// LostDisplayMessage.cpp: the toolkit's warning that its X connection
// broke ends the program as a display lost does (LostDisplay.h).
void InstallLostDisplayMessage();
void RemoveLostDisplayMessage();

// DeviceCheck.cpp: the timer that looks for a library's lost camera while
// a scan holds one; owned by app.
void StartDeviceCheck(QObject* app);
void StopDeviceCheck();

// MainLoopWake.cpp: from any thread, makes the main loop serve a waiting
// synchronised call.
void WakeMainLoop();

#ifdef _WIN32
// LastCloseWin.cpp: after a close event went to receiver, starts the
// program's end when that was its last window.
void EndAtLastClose(QObject* receiver, const QEvent* event);
#endif

} // namespace platform
