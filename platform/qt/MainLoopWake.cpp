// The main loop's side of the synchronised call (Synchronize.h).
// Tests: every synchronised call of the window tests (tests/window) and the
// e2e groups.

#include "ApplicationParts.h"

#include "platform/core/Synchronize.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace platform {

void WakeMainLoop()
{
    // Any thread may post; the call runs on the main thread between events.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
}

} // namespace platform
