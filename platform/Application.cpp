#include "Application.h"

#include "Exceptions.h"
#include "LibraryHold.h"
#include "Thread.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

TApplication::ErrorBox gErrorBox;

bool ShowErrorBox(const QString& message)
{
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message);
    // A message may carry outside text (a path, a library's words).
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(QStringLiteral("Continue, or end the program?"));
    QPushButton* goOn = box.addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("End program"), QMessageBox::DestructiveRole);
    box.setDefaultButton(goOn);
    box.exec();
    return box.clickedButton() == goOn;
}

QtMessageHandler gQtMessages = nullptr;

// Qt's xcb connection says so in a warning when its display goes, then
// calls exit(): the ending is ours, with that one line.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.startsWith(QLatin1String("The X11 connection broke")))
        EndForLostDisplay((text + QLatin1Char('\n')).toLocal8Bit().constData());
    if (gQtMessages)
        gQtMessages(type, context, text);
}

// Start-up. Without a display the toolkit's platform cannot start: Qt
// then gives a few lines of hints and aborts, leaving a core. While the
// application object is made, the toolkit's messages are held back; a fatal
// one then means that no display could be opened, and the program ends
// with one line saying so and status 1, as at a display lost later. After a
// good start the messages held back go out as they came.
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
    if (type == QtFatalMsg) {
        std::fputs(NoDisplayLine().c_str(), stderr);
        std::fflush(stderr);
        std::_Exit(1);
    }
    gHeldMessages.push_back({type, context.file, context.function, context.category, context.line, text});
}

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

QTimer* gDeviceCheck = nullptr;

void StartDeviceCheck()
{
    // From a worker: the timer belongs to the main thread.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] {
            if (gDeviceCheck)
                gDeviceCheck->start();
        }, Qt::QueuedConnection);
}

void WakeMainLoop()
{
    // Any thread may post; the call runs on the main thread between events.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
}

} // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(BeginStart(argc), argv)
{
    EndStart();
    SetMainThread();
    SetWakeMainThread(&WakeMainLoop);
    ResumeSynchronize();
    EndProgramOnLostDisplay();
    gQtMessages = qInstallMessageHandler(OnQtMessage);
    // A library does not tell when its camera goes: look for it, while a
    // scan holds one.
    gDeviceCheck = new QTimer(this);
    gDeviceCheck->setInterval(kCheckDevicesMs);
    connect(gDeviceCheck, &QTimer::timeout, this, [] {
        if (!CheckLibraryDevices())
            gDeviceCheck->stop();
    });
    SetOnDeviceHeld(&StartDeviceCheck);
}

TApplication::~TApplication()
{
    NormalProgramEnd();
    qInstallMessageHandler(gQtMessages);
    SetOnDeviceHeld(nullptr);
    gDeviceCheck = nullptr;
    SetWakeMainThread(nullptr);
    StopSynchronize();
}

void TApplication::SetErrorBox(ErrorBox box) { gErrorBox = std::move(box); }

void TApplication::HandleException(std::exception_ptr error)
{
    const QString message = QString::fromUtf8(ExceptionMessage(error));
    const bool goOn = gErrorBox ? gErrorBox(message) : ShowErrorBox(message);
    if (goOn)
        return;
    // Before the loop runs, exit() would be forgotten (and would make the
    // next modal loop return at once): Run() looks at the request instead.
    auto* app = dynamic_cast<TApplication*>(QCoreApplication::instance());
    if (app && QThread::currentThread()->loopLevel() == 0)
        app->m_endRequested = true;
    else
        QCoreApplication::exit(1);
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

// Program end. Closing the main window ends the loop; the scans then still
// run on their workers, inside the library. What ends them is what a user
// would do, closing the preview windows the scans' library shows, and the
// interrupt that wakes a worker from a blocking call so that it sees
// Terminated. Both are repeated every 50 ms, as a worker may have been
// about to open its window or to block when the last one came, and the
// workers' synchronised calls (their last reports, OnTerminate) are served
// meanwhile, for up to graceMs. Then the mailbox refuses further calls and
// a worker refused just now gets 200 ms more to leave. If one is still
// running after that, it is stuck inside the library: the library stays
// loaded and nothing is freed under it, and the process ends at once with
// the loop's code (without freeAll, for tests, Run returns instead).
// Otherwise freeAll frees the program; on Windows it leaves the library
// loaded even then, as the library's video driver's own thread may still be
// on its last instructions inside the DLL after the camera has closed, and
// unloading it under that thread crashed the process at exit now and then.
int TApplication::Run(const std::function<void()>& freeAll, int graceMs)
{
    int code = 1;
    if (m_endRequested)
        m_endRequested = false;
    else
        code = exec();
    QElapsedTimer clock;
    clock.start();
    qint64 lastInterrupt = -1000;
    while (TThread::RunningCount() > 0 && clock.elapsed() < graceMs) {
        if (clock.elapsed() - lastInterrupt >= 50) {
            CloseLibraryWindows();
            TThread::TerminateAll();
            lastInterrupt = clock.elapsed();
        }
        processEvents(QEventLoop::AllEvents, 5);
        CheckSynchronize();
        TThread::WaitForAll(5);
    }
    StopSynchronize();
    m_threadsEnded = TThread::WaitForAll(200);
    if (!freeAll)
        return code;
    if (!m_threadsEnded) {
        std::fflush(nullptr);
        std::_Exit(code);
    }
    freeAll();
    return code;
}

} // namespace platform
