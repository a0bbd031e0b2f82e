#pragma once
// The application object: the Qt main loop, the error box for exceptions
// that leave a handler run by the loop, and a program end that lets
// running workers finish before anything they use goes away.
// Tests: tests/window/tst_TApplication.cpp (application), and every window
// test runs on it.

#include <QApplication>

#include <exception>
#include <functional>

namespace platform {

class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Runs the main loop until the main window closes, then ends the
    // program's threads and calls freeAll (the comment at the definition
    // tells how). Returns the loop's exit code; when a thread has not
    // ended, a given freeAll is skipped and the process ends at once.
    int Run(const std::function<void()>& freeAll = nullptr, int graceMs = 3000);
    // Whether every thread had ended when Run returned.
    bool ThreadsEnded() const { return m_threadsEnded; }
    // Whether the user chose to end the program in the error box before
    // the main loop ran; Run() then ends the program with 1 at once.
    bool EndRequested() const { return m_endRequested; }

    // Shows the error of an exception caught in a handler, with the choice
    // to continue or to end the program.
    static void HandleException(std::exception_ptr error);

    // The box itself: returns true to continue. Tests replace it so that
    // nothing modal blocks them; null restores the real box.
    using ErrorBox = std::function<bool(const QString& message)>;
    static void SetErrorBox(ErrorBox box);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool m_threadsEnded = true;
    bool m_endRequested = false;
};

// Calls handler; an exception that leaves it goes to the error box.
template <typename F> void CallHandler(F&& handler)
{
    try {
        handler();
    } catch (...) {
        TApplication::HandleException(std::current_exception());
    }
}

} // namespace platform
