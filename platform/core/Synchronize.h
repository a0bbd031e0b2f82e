#pragma once
// The main loop's side of TThread::Synchronize: a mailbox for one call at a
// time. A waiting thread returns once its call has run on the main thread,
// or is refused (EThread) once the loop stops serving; it never waits for
// a loop that is gone.
// Tests: tests/unit/ThreadTest.cpp (platform_tests),
// tests/window/tst_TApplication.cpp (application).

namespace platform {

void SetMainThread(); // the calling thread becomes the main thread
bool IsMainThread();
// Called from any thread when a call waits; it must make the main thread
// call CheckSynchronize soon.
using WakeMainThreadFunction = void (*)();
void SetWakeMainThread(WakeMainThreadFunction wake);
// Runs the pending synchronised call, if any; returns whether one ran.
bool CheckSynchronize();
// From now on every synchronised call is refused; a waiting one as well.
void StopSynchronize();
void ResumeSynchronize(); // for tests that run several loops in one process

} // namespace platform
