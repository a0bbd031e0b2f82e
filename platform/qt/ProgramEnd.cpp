// Program end. Closing the main window ends the loop; the scans then still
// run on their workers, inside the library. What ends them is what a user
// would do, closing the preview windows the scans' library shows, and the
// interrupt that wakes a worker from a blocking call so that it sees
// Terminated. The windows are closed again every 50 ms, as a worker may
// have been about to open its window; the interrupt is raised again at
// every pass, as it lands only while the worker is inside a blocking call,
// and a worker asked to end no longer waits for the main thread in a
// synchronised call (refused at once), so that it is back in the library's
// wait between two reports. The calls already made (OnTerminate among
// them) are served meanwhile, for up to graceMs. Then the mailbox refuses
// further calls and a worker refused just now gets 200 ms more to leave,
// interrupted all the while. If one is still running after that, it is
// stuck inside the library: the library stays loaded and nothing is freed
// under it, and the process ends at once with the loop's code (without
// freeAll, for tests, Run returns instead). Otherwise freeAll frees the
// program; on Windows it leaves the library loaded even then, as the
// library's video driver's own thread may still be on its last
// instructions inside the DLL after the camera has closed, and unloading
// it under that thread crashed the process at exit now and then. Every
// other way the program ends: docs/program-end.md.
// Tests: tests/window/tst_TApplication.cpp (application), the e2e groups
// close_main and close_load.

#include "Application.h"

#include "platform/core/LibraryHold.h"
#include "platform/core/Synchronize.h"
#include "platform/core/Thread.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace platform {

int TApplication::Run(const std::function<void()>& freeAll, int graceMs)
{
    int code = 1;
    if (m_endRequested)
        m_endRequested = false;
    else
        code = exec();
    QElapsedTimer clock;
    clock.start();
    qint64 lastClose = -1000;
    while (TThread::RunningCount() > 0 && clock.elapsed() < graceMs) {
        if (clock.elapsed() - lastClose >= 50) {
            CloseLibraryWindows();
            lastClose = clock.elapsed();
        }
        // At every pass: an interrupt lands only if the worker is inside a
        // blocking call just then.
        TThread::TerminateAll();
        processEvents(QEventLoop::AllEvents, 5);
        CheckSynchronize();
        TThread::WaitForAll(5);
    }
    StopSynchronize();
    QElapsedTimer last;
    last.start();
    do {
        TThread::TerminateAll();
        m_threadsEnded = TThread::WaitForAll(5);
    } while (!m_threadsEnded && last.elapsed() < 200);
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
