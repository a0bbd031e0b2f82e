// Start-up. Without a display the toolkit's platform cannot start: Qt
// then gives a few lines of hints and aborts, leaving a core. While the
// application object is made, the toolkit's messages are held back; a fatal
// one then means that no display could be opened, and the program ends
// with one line saying so and status 1, as at a display lost later. After a
// good start the messages held back go out as they came.
// Tests: start_without_display (tests/window/start-without-display.sh).

#include "ApplicationParts.h"

#include "platform/core/LostDisplay.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

struct HeldMessage {
    QtMsgType Type;
    QByteArray File, Function, Category;
    int Line;
    QString Text;
};
std::mutex gStartMutex;
bool gStarting = false;
std::vector<HeldMessage> gHeldMessages;
QtMessageHandler gStartPrevious = nullptr;

#ifndef _WIN32
std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}
#endif

std::string NoDisplayLine()
{
    std::string line = "testzbar: no display could be opened";
#ifndef _WIN32
    const std::string platformName = EnvironmentValue("QT_QPA_PLATFORM");
    if (!platformName.empty())
        line += " with QT_QPA_PLATFORM=" + platformName;
    const std::string x = EnvironmentValue("DISPLAY");
    const std::string wayland = EnvironmentValue("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty())
        line += " (DISPLAY and WAYLAND_DISPLAY are not set)";
    else
        line += " (DISPLAY" + (x.empty() ? std::string(" not set") : "=" + x) + ", WAYLAND_DISPLAY" +
                (wayland.empty() ? std::string(" not set") : "=" + wayland) + ")";
#endif
    return line + "\n";
}

void OnStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    std::unique_lock lock(gStartMutex);
    if (!gStarting) {
        lock.unlock();
        gStartPrevious(type, context, text);
        return;
    }
    if (type == QtFatalMsg)
        EndForLostDisplay(NoDisplayLine().c_str());
    gHeldMessages.push_back({type, context.file, context.function, context.category, context.line, text});
}

} // namespace

int& BeginStart(int& argc)
{
    std::lock_guard lock(gStartMutex);
    gStarting = true;
    gStartPrevious = qInstallMessageHandler(OnStartMessage);
    return argc;
}

void EndStart()
{
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(gStartMutex);
        gStarting = false;
        held.swap(gHeldMessages);
    }
    qInstallMessageHandler(gStartPrevious);
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.File.isNull() ? nullptr : m.File.constData(), m.Line,
                                         m.Function.isNull() ? nullptr : m.Function.constData(),
                                         m.Category.isNull() ? nullptr : m.Category.constData());
        gStartPrevious(m.Type, context, m.Text);
    }
}

} // namespace platform
