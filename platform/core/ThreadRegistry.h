#pragma once
// Internal to the thread layer: the process-wide list of threads whose
// routine has not finished, and the interrupt that wakes one from a
// blocking call (a signal on POSIX, a close of its windows on Windows). A
// listed thread's OS handle stays valid while the list's lock is held;
// once the list is empty, no routine touches a global again.
// Tests: tests/unit/ThreadTest.cpp (platform_tests),
// tests/window/tst_TApplication.cpp (application).

#include "ThreadState.h"

#include <memory>

namespace platform {

// Before the first thread is made: the interrupt must have its handler.
void PrepareInterrupt();
// Wakes the thread from a blocking call, only while its routine runs.
// Called with no lock of the state held.
void Interrupt(TThread::State& state);

// Whether the calling thread runs a body that has been asked to end: its
// synchronised calls are then refused at once, so that it does not sit
// waiting for the main thread where the interrupt cannot reach it.
bool CallerAskedToEnd();

// At Start, and as the very last act of the thread's routine.
void AddRunningThread(const std::shared_ptr<TThread::State>& state);
void RemoveRunningThread(const std::shared_ptr<TThread::State>& state);

} // namespace platform
