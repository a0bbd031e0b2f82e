// The thread layer: suspended start, self-freeing, end event on the main
// thread, and the synchronised call with its refusal at program end.

#include "platform/core/Exceptions.h"
#include "platform/core/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#ifndef _WIN32
#  include <pthread.h>
#endif

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Serves synchronised calls on this (the main) thread until done() holds.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    // A steady clock, so a change of the system time cannot shorten or stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Giving up with false turns a hang into a failed assertion in the calling test.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        CheckSynchronize();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs the given function as its body and passes itself in, so a body can poll Terminated(), which
// is made public here.
class TLambdaThread : public TThread {
public:
    explicit TLambdaThread(std::function<void(TLambdaThread&)> body, std::size_t stack = 0)
        : TThread(stack), FBody(std::move(body))
    {}
    ~TLambdaThread() override
    {
        // Lets a test see that a self-freeing thread is gone without touching the object. The flag
        // has to outlive the thread.
        if (Destroyed)
            *Destroyed = true;
    }
    using TThread::Terminated;
    std::atomic<bool>* Destroyed = nullptr;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(TLambdaThread&)> FBody;
};

class ThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainThread();
        // The test that stops synchronised calls leaves them refused; this lifts it for the next
        // test.
        ResumeSynchronize();
    }
    void TearDown() override
    {
        // Threads that free themselves need the main thread to serve their end, so this pumps
        // instead of just waiting, and no thread runs on into the next test.
        ASSERT_TRUE(PumpUntil([] { return TThread::RunningCount() == 0; }));
    }
};

TEST_F(ThreadTest, SynchronizeOnTheMainThreadRunsAtOnce)
{
    int runs = 0;
    // Nothing pumps here, so a call that was queued instead of run directly would never come back.
    TThread::Synchronize([&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST_F(ThreadTest, SynchronizeRunsOnTheMainThreadAndBlocksTheCallerUntilThen)
{
    // Static, so the wake-up lambda can count without a capture.
    static std::atomic<int> wakes{0};
    SetWakeMainThread([] { ++wakes; });
    std::atomic<bool> returned{false};
    std::thread::id ranOn;
    std::thread caller([&] {
        TThread::Synchronize([&] { ranOn = std::this_thread::get_id(); });
        returned = true;
    });
    // Wait for the wake-up without serving it.
    for (int i = 0; i < 2000 && wakes.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(wakes.load(), 0);
    // Gives a caller that wrongly does not block the time to show it. Nothing has been served yet,
    // so returned must still be false.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned) << "the caller went on before the main thread ran its call";
    ASSERT_TRUE(PumpUntil([&] { return returned.load(); }));
    // After the join, ranOn can be read without a lock.
    caller.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    SetWakeMainThread(nullptr);
}

TEST_F(ThreadTest, AnExceptionOfTheMethodIsRaisedAgainInTheCaller)
{
    std::string caught;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        try {
            // Thrown on the main thread while it serves the call, yet caught below on the calling
            // thread.
            TThread::Synchronize([] { throw Exception("handler failed"); });
        } catch (const Exception& e) {
            caught = e.what();
        }
        done = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    caller.join();
    EXPECT_EQ(caught, "handler failed");
}

TEST_F(ThreadTest, CallsFromSeveralThreadsRunOneAtATime)
{
    std::atomic<int> inside{0}, most{0}, runs{0};
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            for (int k = 0; k < 25; ++k)
                TThread::Synchronize([&] {
                    // If two calls overlapped, the second would raise inside to 2 and most would
                    // keep that value.
                    most = std::max(most.load(), ++inside);
                    ++runs;
                    --inside;
                });
        });
    // Four callers with 25 calls each make 100. The last call is served in full before the count
    // is looked at again, so no caller needs pumping during the joins.
    ASSERT_TRUE(PumpUntil([&] { return runs.load() == 100; }));
    for (auto& t : callers)
        t.join();
    EXPECT_EQ(most.load(), 1);
}

TEST_F(ThreadTest, AfterStopAWaitingAndEveryLaterCallIsRefused)
{
    static std::atomic<int> wakes{0};
    // A static keeps its value when the test is repeated in one process, and an old count would
    // end the wait below too early.
    wakes = 0;
    SetWakeMainThread([] { ++wakes; });
    std::atomic<int> refused{0}, ran{0};
    std::thread caller([&] {
        // Two calls cover both cases: the first is already waiting when the stop comes, the second
        // is made after it.
        for (int i = 0; i < 2; ++i) {
            try {
                TThread::Synchronize([&] { ++ran; });
            } catch (const EThread&) {
                ++refused;
            }
        }
    });
    // The wake-up comes once the first call is handed over and waits.
    for (int i = 0; i < 5000 && wakes.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(wakes.load(), 0);
    StopSynchronize();
    caller.join();
    SetWakeMainThread(nullptr);
    EXPECT_EQ(refused.load(), 2);
    EXPECT_EQ(ran.load(), 0);
    // The refused call must not be left behind for a later pump to run.
    EXPECT_FALSE(CheckSynchronize());
}

// The interrupt lands only in a blocking call of the body, never while it
// waits for the main thread: a body asked to end is refused at once.
TEST_F(ThreadTest, ABodyAskedToEndIsRefusedItsSynchronisedCallsAtOnce)
{
    std::atomic<int> outcome{0}; // 1: the call returned, 2: refused
    std::atomic<bool> ran{false};
    auto* t = new TLambdaThread([&](TLambdaThread& self) {
        while (!self.Terminated())
            std::this_thread::sleep_for(1ms);
        try {
            TThread::Synchronize([&] { ran = true; });
            outcome = 1;
        } catch (const EThread&) {
            outcome = 2;
        }
    });
    // The object deletes itself at its end, so t must not be used once that can happen.
    t->FreeOnTerminate = true;
    t->Start();
    t->Terminate();
    // Not served here: a call that waited for the main thread would not
    // come back.
    for (int i = 0; i < 2000 && outcome.load() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(outcome.load(), 2);
    EXPECT_FALSE(ran.load());
}

TEST_F(ThreadTest, CreatedSuspendedRunsOnlyAfterStart)
{
    std::atomic<bool> ran{false};
    auto* t = new TLambdaThread([&](TLambdaThread&) { ran = true; });
    // Time enough for a thread that wrongly started at creation to set the flag.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(ran);
    delete t; // never started: the body never runs
    EXPECT_FALSE(ran);
}

TEST_F(ThreadTest, EndsWithOnTerminateOnTheMainThreadThenFreesItself)
{
    std::atomic<bool> destroyed{false}, executed{false};
    bool terminatedAfterExecute = false;
    std::thread::id terminateOn;
    auto* t = new TLambdaThread([&](TLambdaThread&) { executed = true; });
    t->Destroyed = &destroyed;
    t->FreeOnTerminate = true;
    t->OnTerminate = [&](TThread* sender) {
        terminateOn = std::this_thread::get_id();
        // Fixes the order of the end: body done, Finished() true, OnTerminate called, and only
        // then the object freed.
        terminatedAfterExecute = executed && sender == t && sender->Finished() && !destroyed;
    };
    t->Start();
    // Waiting for the destructor, the last step, means OnTerminate has run before its results are
    // checked.
    ASSERT_TRUE(PumpUntil([&] { return destroyed.load(); }));
    EXPECT_TRUE(terminatedAfterExecute);
    EXPECT_EQ(terminateOn, std::this_thread::get_id());
}

TEST_F(ThreadTest, AnExceptionThatEscapesTheBodyIsHeldAndTheEndStillRuns)
{
    std::string held;
    auto* t = new TLambdaThread([](TLambdaThread&) { throw Exception("body failed"); });
    t->OnTerminate = [&](TThread* sender) {
        try {
            // The exception is held as a pointer and has to be thrown again for its text to be
            // read.
            std::rethrow_exception(sender->FatalException);
        } catch (const Exception& e) {
            held = e.what();
        }
    };
    t->Start();
    ASSERT_TRUE(PumpUntil([&] { return !held.empty(); }));
    // This thread does not free itself, so it is waited for before the delete.
    t->WaitFor();
    delete t;
    EXPECT_EQ(held, "body failed");
}

TEST_F(ThreadTest, TerminateAllReachesEveryRunningBody)
{
    std::atomic<int> ended{0};
    for (int i = 0; i < 3; ++i) {
        auto* t = new TLambdaThread([&](TLambdaThread& self) {
            while (!self.Terminated())
                std::this_thread::sleep_for(1ms);
            ++ended;
        });
        t->FreeOnTerminate = true;
        t->Start();
    }
    EXPECT_EQ(TThread::RunningCount(), 3u);
    // No body has been asked to end yet, so the 20 ms must run out and give false.
    EXPECT_FALSE(TThread::WaitForAll(20));
    TThread::TerminateAll();
    EXPECT_TRUE(TThread::WaitForAll(5000));
    EXPECT_EQ(ended.load(), 3);
}

#if defined(__linux__)
TEST_F(ThreadTest, TheStackIsAtLeastTheSizeAskedFor)
{
    std::size_t stack = 0;
    auto* t = new TLambdaThread(
        [&](TLambdaThread&) {
            pthread_attr_t attr;
            // Reads the attributes of the running thread, not those asked for; the call is an
            // extension, hence the Linux guard.
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        },
        4 * 1024 * 1024);
    t->Start();
    t->WaitFor();
    delete t;
    // At least, not exactly, since the system may round the size up.
    EXPECT_GE(stack, 4u * 1024 * 1024);
}
#endif

} // namespace

namespace {

TEST_F(ThreadTest, AThreadThatCannotBeMadeRaisesEThread)
{
    // No machine maps a stack of 64 TiB, nor one of 3 GiB into a 32-bit process.
    const std::size_t tooLarge = sizeof(std::size_t) >= 8 ? static_cast<std::size_t>(std::uint64_t(1) << 46)
                                                          : static_cast<std::size_t>(std::uint64_t(3) << 30);
    try {
        // The constructor itself has to throw. The object then never exists, so its destructor
        // does not run.
        TLambdaThread t([](TLambdaThread&) {}, tooLarge);
        FAIL() << "the thread was made";
    } catch (const EThread& e) {
        // rfind() from position 0 can match only at the start, so this tests the prefix; the next
        // check wants some reason after it.
        EXPECT_EQ(std::string(e.what()).rfind("Thread creation error: ", 0), 0u) << e.what();
        EXPECT_GT(std::string(e.what()).size(), std::string("Thread creation error: ").size());
    }
    // A failed creation must not stay in the count, or every later TearDown would wait for a
    // thread that does not exist.
    EXPECT_EQ(TThread::RunningCount(), 0u);
}

} // namespace

#ifndef _WIN32
#  include <cerrno>
#  include <poll.h>

namespace {

TEST_F(ThreadTest, TerminateInterruptsABlockingCall)
{
    // As a library's wait without time limit would, the body sits in poll().
    std::atomic<int> result{0}, error{0};
    std::atomic<bool> blocking{false};
    auto* t = new TLambdaThread([&](TLambdaThread&) {
        blocking = true;
        // With no descriptors poll() is a plain sleep of ten seconds, which only a signal can cut
        // short.
        result = poll(nullptr, 0, 10000);
        // Read straight after poll(), before another call can overwrite it.
        error = errno;
    });
    t->Start();
    while (!blocking)
        std::this_thread::sleep_for(1ms);
    const auto start = std::chrono::steady_clock::now();
    // Repeated, as the body may not have entered poll() at the first one.
    while (!t->Finished() && std::chrono::steady_clock::now() - start < 5s) {
        t->Terminate();
        std::this_thread::sleep_for(20ms);
    }
    t->WaitFor();
    // Well below the ten seconds of poll(), so the body cannot have ended by its timeout; that
    // would also have given 0 and not -1.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(result.load(), -1);
    EXPECT_EQ(error.load(), EINTR);
    delete t;
}

} // namespace
#endif
