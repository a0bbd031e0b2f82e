#pragma once
// The application object: the Qt main loop, the error box for exceptions
// that leave a handler run by the loop, and a program end that lets
// running workers finish before anything they use goes away.

#include <QApplication>

#include <exception>
#include <functional>
#include <string>

namespace platform {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Runs the main loop until the main window closes, then asks running
    // threads to end and serves their synchronised calls for up to
    // graceMs. Returns the loop's exit code.
    int Run(int graceMs = 3000);
    // Whether every thread had ended when Run returned.
    bool ThreadsEnded() const { return FThreadsEnded; }
    // Whether the user chose to end the program in the error box before
    // the main loop ran; Run() then returns 1 at once.
    bool EndRequested() const { return FEndRequested; }

    // Shows the error of an exception caught in a handler, with the choice
    // to continue or to end the program.
    static void HandleException(std::exception_ptr error);

    // The box itself: returns true to continue. Tests replace it so that
    // nothing modal blocks them; null restores the real box.
    using TErrorBox = std::function<bool(const QString& message)>;
    static void SetErrorBox(TErrorBox box);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool FThreadsEnded = true;
    bool FEndRequested = false;
};

// Calls handler; an exception that leaves it goes to the error box.
template <typename F>
void CallHandler(F&& handler)
{
    try {
        handler();
    } catch (...) {
        TApplication::HandleException(std::current_exception());
    }
}

std::string ExceptionMessage(std::exception_ptr error);

} // namespace platform
