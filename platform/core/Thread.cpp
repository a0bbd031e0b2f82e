/*
 * Runs a virtual Execute on an OS thread that the constructor creates and that waits at a gate
 * until Start or the destructor opens it. Object and routine each hold a reference to one State,
 * whose Lock and Changed carry Started, Cancelled and Done, so the state survives a routine that
 * deletes its object. After Execute the routine sets Finished, runs OnTerminate through
 * Synchronize, deletes the object if asked, then sets Done and leaves the registry.
 */
#include "Thread.h"

#include "ThreadRegistry.h"
#include "ThreadState.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#  include <process.h>
#endif

namespace platform {

namespace {

// The state of the body that runs on this thread, while it runs.
thread_local const TThread::State* tBody = nullptr;

struct StartArgs {
    TThread* Self;
    std::shared_ptr<TThread::State> State;
    void (*Run)(TThread*, std::shared_ptr<TThread::State>);
};

#ifdef _WIN32
unsigned __stdcall OsEntry(void* raw)
#else
void* OsEntry(void* raw)
#endif
{
    // Takes over the block that the constructor allocated; the constructor deletes it only when no
    // thread was created.
    std::unique_ptr<StartArgs> args(static_cast<StartArgs*>(raw));
    args->Run(args->Self, std::move(args->State));
    return 0;
}

} // namespace

TThread::TThread(std::size_t stackSize) : m_state(std::make_shared<State>())
{
    PrepareInterrupt();
    auto* args = new StartArgs{this, m_state, &TThread::Routine};
#ifdef _WIN32
    m_state->Os = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, static_cast<unsigned>(stackSize), OsEntry, args,
                                                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!m_state->Os) {
        const int code = static_cast<int>(GetLastError());
        delete args;
        throw EThread("Thread creation error: " + OsErrorText(code));
    }
#else
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = stackSize ? pthread_attr_setstacksize(&attr, stackSize) : 0;
    if (rc == 0)
        rc = pthread_create(&m_state->Os, &attr, OsEntry, args);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete args;
        throw EThread("Thread creation error: " + OsErrorText(rc));
    }
#endif
}

TThread::~TThread()
{
    State& s = *m_state;
    std::thread::id osId;
    {
        std::lock_guard lock(s.Lock);
        osId = s.OsId;
    }
    if (std::this_thread::get_id() == osId) {
        // Freed by its own routine: nobody will join it.
#ifdef _WIN32
        CloseHandle(s.Os);
#else
        pthread_detach(s.Os);
#endif
        return;
    }
    {
        // A thread still at the gate leaves without running Execute; one already started is waited
        // for until its routine ends.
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
    // Listed before the gate opens, so that the removal at the routine's end cannot come before
    // the insertion and leave a finished thread in the registry.
    AddRunningThread(m_state);
    {
        std::lock_guard lock(m_state->Lock);
        m_state->Started = true;
    }
    m_state->Changed.notify_all();
}

void TThread::Terminate()
{
    m_state->Terminated.store(true);
    Interrupt(*m_state);
}
bool TThread::Terminated() const { return m_state->Terminated.load(); }
bool TThread::Finished() const { return m_state->Finished.load(); }

void TThread::WaitFor()
{
    std::unique_lock lock(m_state->Lock);
    m_state->Changed.wait(lock, [this] { return m_state->Done; });
}

void TThread::Routine(TThread* self, std::shared_ptr<State> state)
{
    {
        std::unique_lock lock(state->Lock);
        state->OsId = std::this_thread::get_id();
        state->Changed.wait(lock, [&] { return state->Started || state->Cancelled; });
        if (state->Cancelled)
            return;
    }
    tBody = state.get();
    try {
        self->Execute();
    } catch (...) {
        self->FatalException = std::current_exception();
    }
    // Cleared before OnTerminate, because CallerAskedToEnd would otherwise make Synchronize refuse
    // the handler of a thread that was asked to terminate.
    tBody = nullptr;
    state->Finished.store(true);
    if (self->OnTerminate) {
        try {
            Synchronize([self] { self->OnTerminate(self); });
        } catch (...) {
            // Refused at program end: nobody is left to tell.
        }
    }
    // The flag is read while the object still exists; after this step only the routine's own state
    // reference is used.
    if (self->FreeOnTerminate)
        delete self;
    {
        std::lock_guard lock(state->Lock);
        state->Done = true;
    }
    state->Changed.notify_all();
    RemoveRunningThread(state);
}

bool CallerAskedToEnd() { return tBody && tBody->Terminated.load(); }

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

} // namespace platform
