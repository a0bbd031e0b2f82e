#include "ThreadRegistry.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#ifdef _WIN32
#  include "platform/windows/ShownWindows.h"
#else
#  include <csignal>
#endif

namespace platform {

namespace {

std::mutex gRegistryLock;
std::condition_variable gRegistryChanged;
std::set<std::shared_ptr<TThread::State>> gRegistry;

#ifndef _WIN32
// Real-time signals above the few that the C library keeps for itself are
// free for applications.
int InterruptSignal() { return SIGRTMIN + 3; }

void OnInterrupt(int) {}
#endif

} // namespace

void PrepareInterrupt()
{
#ifndef _WIN32
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: poll() and friends return EINTR
        sigaction(InterruptSignal(), &action, nullptr);
    });
#endif
}

void Interrupt(TThread::State& state)
{
    std::lock_guard lock(state.Lock);
    if (!state.Started || state.Done)
        return;
#ifndef _WIN32
    pthread_kill(state.Os, InterruptSignal());
#else
    // Windows has no signal that ends a wait; the library's preview ends
    // its wait when closed.
    CloseShownWindows(GetThreadId(state.Os));
#endif
}

void AddRunningThread(const std::shared_ptr<TThread::State>& state)
{
    std::lock_guard registry(gRegistryLock);
    gRegistry.insert(state);
}

void RemoveRunningThread(const std::shared_ptr<TThread::State>& state)
{
    // Notify under the lock: once a waiter sees the registry empty, this
    // thread touches no global any more, and the process may end.
    std::lock_guard registry(gRegistryLock);
    gRegistry.erase(state);
    gRegistryChanged.notify_all();
}

void TThread::TerminateAll()
{
    // Under the registry lock no listed routine can finish, so every OS
    // handle reached here is valid.
    std::lock_guard registry(gRegistryLock);
    for (const auto& state : gRegistry) {
        state->Terminated.store(true);
        Interrupt(*state);
    }
}

std::size_t TThread::RunningCount()
{
    std::lock_guard registry(gRegistryLock);
    return gRegistry.size();
}

bool TThread::WaitForAll(int timeoutMs)
{
    std::unique_lock registry(gRegistryLock);
    return gRegistryChanged.wait_for(registry, std::chrono::milliseconds(timeoutMs), [] { return gRegistry.empty(); });
}

} // namespace platform
