// Qt's xcb connection says so in a warning when its display goes, then
// calls exit(): the ending is ours, with that one line.

#include "ApplicationParts.h"

#include "platform/core/LostDisplay.h"

#include <QString>
#include <QtGlobal>

namespace platform {

namespace {

QtMessageHandler gQtMessages = nullptr;

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")))
        EndForLostDisplay((text + QLatin1Char('\n')).toLocal8Bit().constData());
    if (gQtMessages)
        gQtMessages(type, context, text);
}

} // namespace

void InstallLostDisplayMessage() { gQtMessages = qInstallMessageHandler(OnQtMessage); }

void RemoveLostDisplayMessage() { qInstallMessageHandler(gQtMessages); }

} // namespace platform
