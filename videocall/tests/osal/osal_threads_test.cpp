// Threads, mutexes and message queues of the OS abstraction: start and stop hand-shakes, a
// priority Linux refuses to a normal thread, a step that ends its thread, the queue's order and
// limit, and the mutex's owner rules. Waits are bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "M4OSA_Thread.h"
#include "M4OSA_Timer.h"
#include "zjx/testing/wait.h"

namespace {

using namespace std::chrono_literals;

// Shared by the test thread and the thread under test, hence the atomics. A negative endAfter lets
// the step go on until the thread is stopped.
struct Steps {
    std::atomic<int> count{0};
    std::atomic<int> endAfter{-1};
};

// The thread calls this over and over, and any answer but M4NO_ERROR ends it. With endAfter at 3,
// calls one and two return M4NO_ERROR and the third returns M4ERR_STATE.
M4OSA_ERR step(M4OSA_Void* p)
{
    auto* s = static_cast<Steps*>(p);
    int n = ++s->count;
    std::this_thread::yield();
    return s->endAfter >= 0 && n >= s->endAfter ? M4ERR_STATE : M4NO_ERROR;
}

TEST(OsalThreads, AThreadRunsItsStepUntilStoppedAtEveryPriorityLevel)
{
    for (M4OSA_UInt32 level : {11u, 20u, 30u, 37u, 60u}) {
        M4OSA_Context t = nullptr;
        ASSERT_EQ(M4OSA_threadSyncOpen(&t, step), M4NO_ERROR);
        // Options must be set while the thread is only opened; once it runs, the same call answers
        // M4ERR_STATE, as checked further down.
        ASSERT_EQ(M4OSA_threadSyncSetOption(t, M4OSA_ThreadPriority, &level), M4NO_ERROR);
        ASSERT_EQ(M4OSA_threadSyncSetOption(t, M4OSA_ThreadName, const_cast<char*>("VTProtocol")),
            M4NO_ERROR);
        // The running thread holds a pointer to this local, so the stop has to come before the end
        // of the loop body.
        Steps s;
        ASSERT_EQ(M4OSA_threadSyncStart(t, &s), M4NO_ERROR) << "level " << level;
        M4OSA_UInt32 state = 0;
        EXPECT_EQ(M4OSA_threadSyncGetState(t, &state), M4NO_ERROR);
        EXPECT_EQ(state, static_cast<M4OSA_UInt32>(M4OSA_kThreadRunning));
        EXPECT_TRUE(zjx::testing::wait_until([&] { return s.count > 10; }, 5s));
        EXPECT_EQ(M4OSA_threadSyncSetOption(t, M4OSA_ThreadPriority, &level), M4ERR_STATE);
        EXPECT_EQ(M4OSA_threadSyncStart(t, &s), M4ERR_STATE);
        ASSERT_EQ(M4OSA_threadSyncStop(t), M4NO_ERROR);
        // Read after the stop has returned, when the count must be final; a step still running
        // would raise it past this value.
        int after = s.count;
        EXPECT_EQ(M4OSA_threadSyncGetState(t, &state), M4NO_ERROR);
        EXPECT_EQ(state, static_cast<M4OSA_UInt32>(M4OSA_kThreadOpened));
        std::this_thread::yield();
        EXPECT_EQ(s.count, after) << "nothing runs after the stop returned";
        M4OSA_Char* name = nullptr;
        EXPECT_EQ(M4OSA_threadSyncGetOption(t, M4OSA_ThreadName, &name), M4NO_ERROR);
        EXPECT_STREQ(name, "VTProtocol");
        EXPECT_EQ(M4OSA_threadSyncClose(t), M4NO_ERROR);
    }
}

TEST(OsalThreads, LevelsOutsideTheTableAndAStepThatEndsItsThread)
{
    M4OSA_Context t = nullptr;
    ASSERT_EQ(M4OSA_threadSyncOpen(&t, step), M4NO_ERROR);
    // Levels are checked in two places: 61 is refused when it is set, while 25 is accepted here
    // and refused only by the start. That failed start leaves the thread opened, so the same
    // context can be given a valid level and started later.
    M4OSA_UInt32 level = 61;
    EXPECT_EQ(M4OSA_threadSyncSetOption(t, M4OSA_ThreadPriority, &level), M4ERR_PARAMETER);
    level = 25;
    EXPECT_EQ(M4OSA_threadSyncSetOption(t, M4OSA_ThreadPriority, &level), M4NO_ERROR);
    Steps s;
    EXPECT_EQ(M4OSA_threadSyncStart(t, &s), M4ERR_PARAMETER);
    M4OSA_UInt32 state = 0;
    EXPECT_EQ(M4OSA_threadSyncGetState(t, &state), M4NO_ERROR);
    EXPECT_EQ(state, static_cast<M4OSA_UInt32>(M4OSA_kThreadOpened));
    EXPECT_EQ(M4OSA_threadSyncSetOption(t, 0xC0810009, &level), M4ERR_OPTION_UNKNOWN);

    level = 30;
    ASSERT_EQ(M4OSA_threadSyncSetOption(t, M4OSA_ThreadPriority, &level), M4NO_ERROR);
    // Set before the start because the step reads it from its very first call.
    s.endAfter = 3;
    ASSERT_EQ(M4OSA_threadSyncStart(t, &s), M4NO_ERROR);
    // The thread returns to the opened state by itself some time after the third step, so the
    // state is polled rather than read once.
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            M4OSA_UInt32 st = 0;
            (void)M4OSA_threadSyncGetState(t, &st);
            return st == M4OSA_kThreadOpened;
        },
        5s));
    EXPECT_EQ(s.count, 3);
    // A thread that ended by itself has nothing left to stop, hence the error; it can still be
    // closed.
    EXPECT_EQ(M4OSA_threadSyncStop(t), M4ERR_STATE);
    EXPECT_EQ(M4OSA_threadSyncClose(t), M4NO_ERROR);
}

TEST(OsalQueues, SixMessagesInOrderAndAReceiverWaitsForTheNext)
{
    M4OSA_Context q = nullptr;
    ASSERT_EQ(M4OSA_CreateQueue(&q, "a queue name longer than the thirty-nine characters kept"),
        M4NO_ERROR);
    // Only the addresses matter: the queue passes pointers, and the values are never read.
    int items[7];
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(M4OSA_SendMessagetoQueue(q, &items[i]), M4NO_ERROR);
    // The refused message must not disturb the six already queued, which the loop below receives
    // in order.
    EXPECT_EQ(M4OSA_SendMessagetoQueue(q, &items[6]), M4ERR_ALLOC) << "the seventh is refused";
    for (int i = 0; i < 6; ++i) {
        M4OSA_Void* m = nullptr;
        ASSERT_EQ(M4OSA_RcvMessagefromQueue(q, &m), M4NO_ERROR);
        EXPECT_EQ(m, &items[i]);
    }
    // The queue is empty by now, so the receive below waits unless the sender gets there first;
    // both orders give the same result.
    std::thread sender([&] { EXPECT_EQ(M4OSA_SendMessagetoQueue(q, &items[6]), M4NO_ERROR); });
    M4OSA_Void* m = nullptr;
    EXPECT_EQ(M4OSA_RcvMessagefromQueue(q, &m), M4NO_ERROR);
    EXPECT_EQ(m, &items[6]);
    // Joined before the queue is destroyed, so that the sender is no longer inside a call on it.
    sender.join();
    EXPECT_EQ(M4OSA_DestroyQueue(q), M4NO_ERROR);
}

TEST(OsalMutex, OnlyTheOwnerUnlocksAndASecondLockByItIsRefused)
{
    M4OSA_Context m = nullptr;
    ASSERT_EQ(M4OSA_mutexOpen(&m), M4NO_ERROR);
    ASSERT_EQ(M4OSA_mutexLock(m, -1), M4NO_ERROR);
    // A second lock by the owner comes back with an error instead of blocking the thread on
    // itself.
    EXPECT_EQ(M4OSA_mutexLock(m, -1), M4ERR_BAD_CONTEXT);
    // Ownership belongs to a thread, so a second one is needed to try a foreign unlock and a lock
    // that times out.
    std::thread other([m] {
        EXPECT_EQ(M4OSA_mutexUnlock(m), M4ERR_BAD_CONTEXT);
        EXPECT_EQ(M4OSA_mutexLock(m, 50), M4WAR_TIME_OUT);
    });
    // The join comes before the unlock, so the mutex stays held for the full 50 ms of the other
    // thread's attempt.
    other.join();
    EXPECT_EQ(M4OSA_mutexUnlock(m), M4NO_ERROR);
    std::thread taker([m] {
        EXPECT_EQ(M4OSA_mutexLock(m, 1000), M4NO_ERROR);
        EXPECT_EQ(M4OSA_mutexUnlock(m), M4NO_ERROR);
    });
    taker.join();
    EXPECT_EQ(M4OSA_mutexClose(m), M4NO_ERROR);
}

TEST(OsalMutex, TheRecursiveMutexIsHeldUntilItsLastUnlock)
{
    M4OSA_Context m = nullptr;
    ASSERT_EQ(M4OSA_mutexOpenRecursive(&m), M4NO_ERROR);
    ASSERT_EQ(M4OSA_mutexLock(m, -1), M4NO_ERROR);
    ASSERT_EQ(M4OSA_mutexLock(m, 0), M4NO_ERROR);
    ASSERT_EQ(M4OSA_mutexLock(m, -1), M4NO_ERROR);
    // Tries the mutex from a fresh thread: a foreign unlock must be refused, then the lock is
    // attempted and given back if it succeeds, so the probe leaves the mutex as it was. The join
    // makes the result ready to return.
    auto others_lock = [m](M4OSA_Int32 timeoutMs) {
        M4OSA_ERR got = 0;
        std::thread other([&] {
            EXPECT_EQ(M4OSA_mutexUnlock(m), M4ERR_BAD_CONTEXT);
            got = M4OSA_mutexLock(m, timeoutMs);
            if (got == M4NO_ERROR) {
                EXPECT_EQ(M4OSA_mutexUnlock(m), M4NO_ERROR);
            }
        });
        other.join();
        return got;
    };
    // Three locks less two unlocks leave one, so the mutex must still keep other threads out.
    EXPECT_EQ(M4OSA_mutexUnlock(m), M4NO_ERROR);
    EXPECT_EQ(M4OSA_mutexUnlock(m), M4NO_ERROR);
    EXPECT_EQ(others_lock(30), M4WAR_TIME_OUT); // one lock still held
    EXPECT_EQ(M4OSA_mutexUnlock(m), M4NO_ERROR);
    EXPECT_EQ(M4OSA_mutexUnlock(m), M4ERR_BAD_CONTEXT); // no longer owned
    EXPECT_EQ(others_lock(1000), M4NO_ERROR);
    EXPECT_EQ(M4OSA_mutexClose(m), M4NO_ERROR);
}

} // namespace

namespace {

TEST(OsalTimers, APeriodicTimerCallsBackOffItsCreatorsThreadUntilStopped)
{
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<bool> otherThread{true};
        std::thread::id creator;
    };
    // Static so that the lambda given to the wait below can use it without a capture, and so that
    // it outlives any callback.
    static Seen seen;
    seen.calls = 0;
    // This field is not atomic, so it is written before the timer starts and only read afterwards.
    seen.creator = std::this_thread::get_id();
    M4OSA_Context t = nullptr;
    ASSERT_EQ(M4OSA_createTimer(
                  &t, "VTMediaTickTimerWithALongName",
                  [](M4OSA_Void* d) {
                      auto* s = static_cast<Seen*>(d);
                      // The flag is cleared before the call is counted, so once three calls are
                      // seen, the thread check of those three is already recorded.
                      if (std::this_thread::get_id() == s->creator)
                          s->otherThread = false;
                      ++s->calls;
                  },
                  &seen),
        M4NO_ERROR);
    ASSERT_EQ(M4OSA_startTimer(t, 5), M4NO_ERROR);
    EXPECT_TRUE(zjx::testing::wait_until([] { return seen.calls >= 3; }, 5s));
    EXPECT_TRUE(seen.otherThread);
    ASSERT_EQ(M4OSA_stopTimer(t), M4NO_ERROR);
    EXPECT_EQ(M4OSA_destroyTimer(t), M4NO_ERROR);
}

TEST(OsalTimers, PeriodsOfASecondOrMoreAreRefusedAndTheTimerStaysUsable)
{
    M4OSA_Context t = nullptr;
    // A timer needs neither a name nor user data.
    ASSERT_EQ(M4OSA_createTimer(
                  &t, nullptr, [](M4OSA_Void*) {}, nullptr),
        M4NO_ERROR);
    // One timer goes through all three periods: 1000 and 5000 are refused, then 999 must still
    // start. The stop succeeds even after a refused start.
    for (auto [period, result] : {std::pair<M4OSA_UInt32, M4OSA_ERR>{1000, M4ERR_ALLOC},
             {5000, M4ERR_ALLOC}, {999, M4NO_ERROR}}) {
        EXPECT_EQ(M4OSA_startTimer(t, period), result) << period;
        EXPECT_EQ(M4OSA_stopTimer(t), M4NO_ERROR);
    }
    EXPECT_EQ(M4OSA_destroyTimer(t), M4NO_ERROR);
}

} // namespace
