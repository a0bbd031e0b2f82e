// Qt's plug-ins say so in a message of their own when their display goes
// (the X11 one in a warning, then exit(); the Wayland one likewise): the
// ending is ours, in the program's one line for it.

#include "ApplicationParts.h"

#include "platform/core/LostDisplay.h"

#include <QString>
#include <QtGlobal>

namespace platform {

namespace {

QtMessageHandler gQtMessages = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if ((type == QtWarningMsg || type == QtFatalMsg) &&
        (text.startsWith(QLatin1String("The X11 connection broke")) ||
         text.startsWith(QLatin1String("The Wayland connection broke")) ||
         text.startsWith(QLatin1String("The Wayland connection experienced a fatal error"))))
        EndForLostDisplay(kLostDisplayLine);
    if (gQtMessages)
        gQtMessages(type, context, text);
}

} // namespace

void InstallLostDisplayMessage() { gQtMessages = qInstallMessageHandler(OnQtMessage); }

void RemoveLostDisplayMessage() { qInstallMessageHandler(gQtMessages); }

} // namespace platform
