#include "Thread.h"

#include "Exceptions.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#ifdef _WIN32
#  include <process.h>
#  include <windows.h>
#else
#  include <csignal>
#  include <pthread.h>
#endif

namespace platform {

struct TThread::TState {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Started = false;
    bool Cancelled = false; // destroyed before Start
    bool Done = false;      // the routine has finished with the object
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Finished{false};
    std::thread::id OsId;
    bool Detached = false;
#ifdef _WIN32
    HANDLE Os = nullptr;
#else
    pthread_t Os{};
#endif
};

namespace {

// Threads whose routine has not finished; program end waits for them.
std::mutex gRegistryLock;
std::condition_variable gRegistryChanged;
std::set<std::shared_ptr<void>> gRegistry;

std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};

// Synchronised calls: one request at a time for the whole process.
struct TSyncRequest {
    const TThreadMethod* Method;
    std::exception_ptr Error;
    bool Done = false;
    bool Refused = false;
};

std::mutex gSyncOneAtATime;
std::mutex gSyncLock;
std::condition_variable gSyncChanged;
TSyncRequest* gSyncPending = nullptr;
bool gSyncServing = true;
std::atomic<TWakeMainThread> gWakeMainThread{nullptr};

struct TStartArgs {
    TThread* Self;
    std::shared_ptr<TThread::TState> State;
    void (*Run)(TThread*, std::shared_ptr<TThread::TState>);
};

#ifdef _WIN32
unsigned __stdcall OsEntry(void* raw)
#else
void* OsEntry(void* raw)
#endif
{
    std::unique_ptr<TStartArgs> args(static_cast<TStartArgs*>(raw));
    args->Run(args->Self, std::move(args->State));
    return 0;
}

#ifndef _WIN32
// Real-time signals above the few that the C library keeps for itself are
// free for applications.
int InterruptSignal() { return SIGRTMIN + 3; }

void OnInterrupt(int) {}

void InstallInterruptHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART: poll() and friends return EINTR
        sigaction(InterruptSignal(), &action, nullptr);
    });
}
#endif

// Wakes the thread from a blocking call; only while its routine runs, so
// that the OS handle is still valid. Called with no lock of the state held.
void Interrupt(TThread::TState& state);

std::string LastSystemErrorText(int code)
{
#ifdef _WIN32
    (void)code;
    return WindowsErrorText(GetLastError());
#else
    return std::strerror(code);
#endif
}

} // namespace

TThread::TThread(std::size_t stackSize) : FState(std::make_shared<TState>())
{
#ifndef _WIN32
    InstallInterruptHandler();
#endif
    auto* args = new TStartArgs{this, FState, &TThread::Routine};
#ifdef _WIN32
    FState->Os = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, static_cast<unsigned>(stackSize), OsEntry, args, STACK_SIZE_PARAM_IS_A_RESERVATION,
                       nullptr));
    if (!FState->Os) {
        delete args;
        throw EThread("Thread creation error: " + LastSystemErrorText(0));
    }
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = stackSize ? pthread_attr_setstacksize(&attr, stackSize) : 0;
    if (rc == 0)
        rc = pthread_create(&FState->Os, &attr, OsEntry, args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete args;
        throw EThread("Thread creation error: " + LastSystemErrorText(rc));
    }
#endif
}

TThread::~TThread()
{
    TState& s = *FState;
    std::thread::id osId;
    {
        std::lock_guard lock(s.Lock);
        osId = s.OsId;
    }
    if (std::this_thread::get_id() == osId) {
        // Freed by its own routine: nobody will join it.
        s.Detached = true;
#ifdef _WIN32
        CloseHandle(s.Os);
#else
        pthread_detach(s.Os);
#endif
        return;
    }
    {
        std::lock_guard lock(s.Lock);
        if (!s.Started)
            s.Cancelled = true;
    }
    s.Changed.notify_all();
#ifdef _WIN32
    WaitForSingleObject(s.Os, INFINITE);
    CloseHandle(s.Os);
#else
    pthread_join(s.Os, nullptr);
#endif
}

void TThread::Start()
{
    {
        std::lock_guard registry(gRegistryLock);
        gRegistry.insert(FState);
    }
    {
        std::lock_guard lock(FState->Lock);
        FState->Started = true;
    }
    FState->Changed.notify_all();
}

namespace {

#ifdef _WIN32
BOOL CALLBACK CloseShownWindow(HWND window, LPARAM)
{
    // Only what the user sees: the thread's hidden helper windows (input
    // method, COM) must stay.
    if (IsWindowVisible(window))
        PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}
#endif

void Interrupt(TThread::TState& state)
{
    std::lock_guard lock(state.Lock);
    if (!state.Started || state.Done)
        return;
#ifndef _WIN32
    pthread_kill(state.Os, InterruptSignal());
#else
    // Windows has no signal that ends a wait. A body that waits in a
    // window's message loop (the library's preview) returns when that
    // window is closed, as a user would close it.
    EnumThreadWindows(GetThreadId(state.Os), CloseShownWindow, 0);
#endif
}

} // namespace

void TThread::Terminate()
{
    FState->Terminated.store(true);
    Interrupt(*FState);
}
bool TThread::Terminated() const { return FState->Terminated.load(); }
bool TThread::Finished() const { return FState->Finished.load(); }

void TThread::WaitFor()
{
    std::unique_lock lock(FState->Lock);
    FState->Changed.wait(lock, [this] { return FState->Done; });
}

void TThread::Routine(TThread* self, std::shared_ptr<TState> state)
{
    {
        std::unique_lock lock(state->Lock);
        state->OsId = std::this_thread::get_id();
        state->Changed.wait(lock, [&] { return state->Started || state->Cancelled; });
        if (state->Cancelled)
            return;
    }
    try {
        self->Execute();
    } catch (...) {
        self->FatalException = std::current_exception();
    }
    state->Finished.store(true);
    if (self->OnTerminate) {
        try {
            Synchronize([self] { self->OnTerminate(self); });
        } catch (...) {
            // Refused at program end: nobody is left to tell.
        }
    }
    if (self->FreeOnTerminate)
        delete self;
    {
        std::lock_guard lock(state->Lock);
        state->Done = true;
    }
    state->Changed.notify_all();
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
    for (const auto& entry : gRegistry) {
        auto state = std::static_pointer_cast<TState>(entry);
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
    return gRegistryChanged.wait_for(registry, std::chrono::milliseconds(timeoutMs),
                                     [] { return gRegistry.empty(); });
}

void TThread::Synchronize(const TThreadMethod& method)
{
    if (IsMainThread()) {
        method();
        return;
    }
    std::lock_guard one(gSyncOneAtATime);
    TSyncRequest request{&method, nullptr};
    {
        std::lock_guard lock(gSyncLock);
        if (!gSyncServing)
            throw EThread("Synchronize refused: the main loop has ended");
        gSyncPending = &request;
    }
    if (TWakeMainThread wake = gWakeMainThread.load())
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

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void SetMainThread() { gMainThread.store(std::this_thread::get_id()); }
bool IsMainThread() { return std::this_thread::get_id() == gMainThread.load(); }
void SetWakeMainThread(TWakeMainThread wake) { gWakeMainThread.store(wake); }

bool CheckSynchronize()
{
    TSyncRequest* request;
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
