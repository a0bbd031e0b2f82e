/*
 * Hands a callable from a worker thread to the main thread through one pending slot and blocks the
 * worker until the call has run or been refused. Synchronize posts a request that lives on its own
 * stack, wakes the main loop and waits; CheckSynchronize takes the request out, runs it with no
 * lock held and reports back. gSyncLock guards the slot, the serving flag and the two result
 * flags, and gSyncChanged announces a change of those flags.
 */
#include "Synchronize.h"

#include "Exceptions.h"
#include "Thread.h"
#include "ThreadRegistry.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace platform {

namespace {

std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

struct SyncRequest {
    const ThreadMethod* Method;
    std::exception_ptr Error;
    bool Done = false;
    bool Refused = false;
};

// Held by a caller for its whole exchange, so a waiting request is never overwritten in the single
// slot. It is taken before gSyncLock, and the serving side does not need it.
std::mutex gSyncOneAtATime;
std::mutex gSyncLock;
std::condition_variable gSyncChanged;
SyncRequest* gSyncPending = nullptr;
bool gSyncServing = true;
std::atomic<WakeMainThreadFunction> gWakeMainThread{nullptr};

} // namespace

void TThread::Synchronize(const ThreadMethod& method)
{
    if (IsMainThread()) {
        method();
        return;
    }
    // A body asked to end may be inside a library's wait, which only the
    // interrupt ends; the interrupt lands only while the thread is in that
    // wait, never while it waits here for the main thread.
    if (CallerAskedToEnd())
        throw EThread("Synchronize refused: the thread is asked to end");
    std::lock_guard one(gSyncOneAtATime);
    SyncRequest request{&method, nullptr};
    {
        std::lock_guard lock(gSyncLock);
        if (!gSyncServing)
            throw EThread("Synchronize refused: the main loop has ended");
        gSyncPending = &request;
    }
    if (WakeMainThreadFunction wake = gWakeMainThread.load())
        wake();
    {
        std::unique_lock lock(gSyncLock);
        gSyncChanged.wait(lock, [&] { return request.Done || request.Refused; });
    }
    if (request.Refused)
        throw EThread("Synchronize refused: the main loop has ended");
    if (request.Error)
        std::rethrow_exception(request.Error);
}

void SetMainThread() { gMainThread.store(std::this_thread::get_id()); }
bool IsMainThread() { return std::this_thread::get_id() == gMainThread.load(); }
void SetWakeMainThread(WakeMainThreadFunction wake) { gWakeMainThread.store(wake); }

bool CheckSynchronize()
{
    SyncRequest* request;
    {
        std::lock_guard lock(gSyncLock);
        request = gSyncPending;
        gSyncPending = nullptr;
    }
    if (!request)
        return false;
    try {
        (*request->Method)();
    } catch (...) {
        request->Error = std::current_exception();
    }
    {
        std::lock_guard lock(gSyncLock);
        // The last touch of the request: once the lock is released the waiter may return and its
        // stack object is gone, so the notify below uses only a global.
        request->Done = true;
    }
    gSyncChanged.notify_all();
    return true;
}

void StopSynchronize()
{
    {
        std::lock_guard lock(gSyncLock);
        gSyncServing = false;
        if (gSyncPending) {
            gSyncPending->Refused = true;
            gSyncPending = nullptr;
        }
    }
    gSyncChanged.notify_all();
}

void ResumeSynchronize()
{
    std::lock_guard lock(gSyncLock);
    gSyncServing = true;
}

} // namespace platform
