// Windows: the program's end starts when its last window closes, before the
// toolkit hides that window: under Wine without a window manager hiding a
// shown window waits 2 s for a window manager to confirm it, and the scans'
// previews, asked to close only once the loop had ended, then waited their
// own 2 s after the main window's. Now the two waits overlap.
// Tests: the close timings of tests/windows/program-under-wine.sh.

#include "ApplicationParts.h"

#include "platform/core/Thread.h"

#include <QApplication>
#include <QWidget>

namespace platform {

void EndAtLastClose(QObject* receiver, const QEvent* event)
{
    auto* window = qobject_cast<QWidget*>(receiver);
    if (!window || !window->isWindow() || !event->isAccepted() || !window->testAttribute(Qt::WA_QuitOnClose) ||
        !QGuiApplication::quitOnLastWindowClosed())
        return;
    for (QWidget* other : QApplication::topLevelWidgets())
        if (other != window && other->isVisible() && other->testAttribute(Qt::WA_QuitOnClose))
            return;
    TThread::TerminateAll();
}

} // namespace platform
