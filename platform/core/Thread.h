#pragma once
// A thread class in the style the program's worker expects: created
// suspended, started explicitly, frees itself when asked, and reaches the
// main thread only through Synchronize. Free of any GUI toolkit: the main
// loop plugs in through Synchronize.h. Its OS thread is joined or detached,
// never left behind, and OnTerminate runs before the object goes.
// Tests: tests/unit/ThreadTest.cpp (platform_tests),
// tests/window/tst_TApplication.cpp (application).

#include "Exceptions.h"
#include "Synchronize.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace platform {

using ThreadMethod = std::function<void()>;

class TThread;
using TNotifyEvent = std::function<void(TThread* sender)>;

class TThread {
public:
    // The OS thread is made here and waits until Start(). Raises EThread
    // when it cannot be made.
    explicit TThread(std::size_t stackSize = 0);
    virtual ~TThread();

    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    void Start();
    // Sets Terminated and interrupts a blocking system call of the running
    // thread (on POSIX by a signal whose handler does nothing, installed
    // without SA_RESTART; on Windows by a WM_CLOSE posted to each window
    // that the thread shows), so that a body waiting inside a library
    // returns and can look at Terminated.
    void Terminate();
    bool Terminated() const;
    bool Finished() const;
    // Blocks until the body and OnTerminate have run. Not for threads that
    // free themselves.
    void WaitFor();

    bool FreeOnTerminate = false;
    TNotifyEvent OnTerminate;
    // What escaped Execute, kept until the object goes.
    std::exception_ptr FatalException;

    // Runs method on the main thread and returns when it has run there;
    // an exception it raises is raised again here. On the main thread it
    // runs at once. Raises EThread when the main loop no longer serves.
    static void Synchronize(const ThreadMethod& method);

    // Process-wide, for program end: Terminate() for every running thread.
    // An interrupt can come just before a body blocks: call it again until
    // the threads have ended.
    static void TerminateAll();
    static std::size_t RunningCount();
    // Waits up to timeoutMs for every thread's routine to finish.
    static bool WaitForAll(int timeoutMs);

    struct State; // shared with the OS thread, outlives the object

protected:
    virtual void Execute() = 0;

private:
    static void Routine(TThread* self, std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

void Sleep(int milliseconds);

} // namespace platform
