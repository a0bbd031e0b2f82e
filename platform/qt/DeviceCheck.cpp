// A library does not tell when its camera goes: look for it, while a scan
// holds one (LibraryHold.h).
// Tests: the e2e group camera_lost.

#include "ApplicationParts.h"

#include "platform/core/LibraryHold.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace platform {

namespace {

QTimer* gDeviceCheck = nullptr;

void OnDeviceHeld()
{
    // From a worker: the timer belongs to the main thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                if (gDeviceCheck)
                    gDeviceCheck->start();
            },
            Qt::QueuedConnection);
}

} // namespace

void StartDeviceCheck(QObject* app)
{
    gDeviceCheck = new QTimer(app);
    gDeviceCheck->setInterval(kCheckDevicesMs);
    QObject::connect(gDeviceCheck, &QTimer::timeout, app, [] {
        if (!CheckLibraryDevices())
            gDeviceCheck->stop();
    });
    SetOnDeviceHeld(&OnDeviceHeld);
}

void StopDeviceCheck()
{
    SetOnDeviceHeld(nullptr);
    gDeviceCheck = nullptr;
}

} // namespace platform
