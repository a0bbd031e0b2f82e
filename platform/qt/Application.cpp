/*
 * Holds the toolkit's messages from before Qt's constructor runs until this one's body begins,
 * then sets up the main thread's services, which the destructor takes down. Events pass through
 * one try block, so that a handler's exception reaches the error box and not Qt's loop.
 */
#include "Application.h"

#include "ApplicationParts.h"
#include "platform/core/LostDisplay.h"
#include "platform/core/Synchronize.h"

#ifdef _WIN32
#  include "platform/windows/CameraWatch.h"
#endif

namespace platform {

TApplication::TApplication(int& argc, char** argv) : QApplication(BeginStart(argc), argv)
{
    EndStart();
    SetMainThread();
    SetWakeMainThread(&WakeMainLoop);
    ResumeSynchronize();
    EndProgramOnLostDisplay();
    InstallLostDisplayMessage();
    StartDeviceCheck(this);
#ifdef _WIN32
    // Windows tells of a removed camera instead.
    StartCameraNotifications();
#endif
}

TApplication::~TApplication()
{
    NormalProgramEnd();
#ifdef _WIN32
    StopCameraNotifications();
#endif
    RemoveLostDisplayMessage();
    StopDeviceCheck();
    SetWakeMainThread(nullptr);
    StopSynchronize();
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
#ifdef _WIN32
        if (event->type() == QEvent::Close) {
            // Delivered first: EndAtLastClose reads whether the window accepted the event, which
            // is known only afterwards.
            const bool handled = QApplication::notify(receiver, event);
            EndAtLastClose(receiver, event);
            return handled;
        }
#endif
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

} // namespace platform
