#include "Application.h"

#include "LibraryHold.h"
#include "Thread.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <mutex>

namespace platform {

namespace {

TApplication::TErrorBox gErrorBox;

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

std::string ExceptionMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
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

void TApplication::SetErrorBox(TErrorBox box) { gErrorBox = std::move(box); }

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
        app->FEndRequested = true;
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

int TApplication::Run(int graceMs)
{
    if (FEndRequested) {
        FEndRequested = false;
        return 1;
    }
    const int code = exec();
    // Closing the main window ends running scans as a user does, by closing
    // the library's windows, and asks every thread to end; they may still
    // report while they finish. Both are repeated, as a thread may have
    // been about to open its window or to block when the last one came.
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
    // A thread refused in Synchronize right now still needs a moment.
    FThreadsEnded = TThread::WaitForAll(200);
    return code;
}

} // namespace platform
