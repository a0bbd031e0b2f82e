#pragma once
// Internal to the thread layer: the state that a thread object, its OS
// thread and the registry of running threads share. It outlives the object,
// so that a routine that frees its object can still finish with it.

#include "Thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace platform {

struct TThread::State {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Started = false;
    bool Cancelled = false; // destroyed before Start
    bool Done = false;      // the routine has finished with the object
    std::atomic<bool> Terminated{false};
    std::atomic<bool> Finished{false};
    std::thread::id OsId;
#ifdef _WIN32
    HANDLE Os = nullptr;
#else
    pthread_t Os{};
#endif
};

} // namespace platform
