// Locks, conditions, asynchronous variables, message queues, schedulers and futures, driven
// from real threads with bounded waits.
#include "tarsel_future.h"
#include "tarsel_message_queue.h"
#include "tarsel_scheduler.h"
#include "tarsel_sync.h"

#include "blocked_thread.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The first wait has no signaller, so 1500 runs out and gives 110; with the clock sped up 100
// times that takes about 15 ms of real time. The second wait passes 0, which here means no time
// limit, and returns 0 once signalled.
TEST(TarselSync, ConditionTimesOutWith110AndWakesOnSignal)
{
    zjx::testing::FastClock fast(100);
    TarselMutex mutex;
    TarselCondition cond;
    ASSERT_EQ(mutex.lock(), 0);
    EXPECT_EQ(cond.wait(mutex, 1500), 110);
    // The signaller starts while this thread still holds the mutex, so it blocks in lock until the
    // wait below releases it. That order keeps the signal from firing before anyone is waiting,
    // which would leave the unlimited wait asleep.
    std::thread signaller([&] {
        mutex.lock();
        cond.signal();
        mutex.unlock();
    });
    EXPECT_EQ(cond.wait(mutex, 0), 0);
    mutex.unlock();
    signaller.join();
}

TEST(TarselSync, DestroyedObjectsRefuseWork)
{
    zjx::testing::LogCapture log;
    TarselCondition cond;
    TarselMutex mutex;
    // A second destroy still returns 0, so destroying is repeatable, while using the object
    // afterwards gives -1 and a log line.
    EXPECT_EQ(cond.destroy(), 0);
    EXPECT_EQ(cond.destroy(), 0);
    EXPECT_EQ(cond.wait(mutex, 10), -1);
    EXPECT_TRUE(log.contains("TarselCondition wait failed"));
    EXPECT_EQ(mutex.destroy(), 0);
    EXPECT_EQ(mutex.destroy(), 0);
    EXPECT_EQ(mutex.lock(), -1);
    EXPECT_TRUE(log.contains("MutexLock failed"));

    TarselRecursiveMutex recursive;
    // The same thread locks twice without deadlocking, and each lock is paired with its own
    // unlock.
    ASSERT_EQ(recursive.lock(), 0);
    ASSERT_EQ(recursive.lock(), 0);
    EXPECT_EQ(recursive.unlock(), 0);
    EXPECT_EQ(recursive.unlock(), 0);
}

TEST(TarselSync, AsyncVariableWaitsOnlyForTheWantedValue)
{
    zjx::testing::FastClock fast(50);
    TarselAsyncVariable<unsigned long> v;
    ASSERT_EQ(v.set(3), 0);
    // The value is already 3, so the wait succeeds without a further set.
    EXPECT_EQ(v.waitValue(3, 5000), 0);

    // The wanted value set while the waiter sleeps wakes it.
    ASSERT_EQ(v.set(0), 0);
    // Zero stands for "not started yet"; the thread stores its id here so that the test can tell
    // when it is asleep. The result below starts at 1 so that a 0 can only come from waitValue.
    std::atomic<pid_t> waiter{0};
    std::atomic<int> woke{1};
    std::thread waiting([&] {
        waiter = player_test::current_tid();
        woke = v.waitValue(3, 5000);
    });
    // Setting the value before the waiter sleeps would only repeat the already-equal case above,
    // so the test holds back until the thread is blocked.
    ASSERT_TRUE(player_test::wait_blocked(waiter));
    ASSERT_EQ(v.set(3), 0);
    waiting.join();
    EXPECT_EQ(woke.load(), 0);

    // Another value set while it sleeps leaves it waiting to its time limit.
    ASSERT_EQ(v.set(0), 0);
    // Cleared so that the next check cannot pick up the id of the thread that has just been
    // joined.
    waiter = 0;
    std::atomic<int> result{0};
    auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
        waiter = player_test::current_tid();
        result = v.waitValue(3, 5000);
    });
    ASSERT_TRUE(player_test::wait_blocked(waiter));
    ASSERT_EQ(v.set(2), 0);
    other.join();
    EXPECT_EQ(result.load(), -11);
    // 5000 ms at 50 times speed is 100 ms of real time; 90 leaves some slack. A waiter that gave
    // up when 2 was set would return well before that.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

// The returned strong pointer is the only one, so a node passed straight to enqueue lives on
// through the queue's reference alone.
android::sp<TarselMessageNode> node(const char* name)
{
    android::sp<TarselMessageNode> n = new TarselMessageNode();
    n->mName = name;
    return n;
}

TEST(TarselMessageQueue, OrderAtBothEnds)
{
    TarselMessageQueue q;
    ASSERT_EQ(q.enqueue(node("A"), 0), 0);
    ASSERT_EQ(q.enqueue(node("B"), 0), 0);
    // A and B go in at the tail and C at the head, so the queue reads C, A, B and drains in that
    // order.
    ASSERT_EQ(q.enqueueHead(node("C"), 0), 0);
    android::sp<TarselMessageNode> out;
    std::string order;
    while (q.isEmpty() == 0) {
        ASSERT_EQ(q.dequeue(out, 0), 0);
        order += out->mName;
    }
    EXPECT_EQ(order, "CAB");
    (void)q.enqueue(node("A"), 0);
    (void)q.enqueue(node("B"), 0);
    ASSERT_EQ(q.dequeueTail(out, 0), 0);
    EXPECT_EQ(out->mName, "B");
}

TEST(TarselMessageQueue, BoundsAndTimeOuts)
{
    zjx::testing::FastClock fast(10);
    zjx::testing::LogCapture log;
    TarselMessageQueue q;
    android::sp<TarselMessageNode> out;
    EXPECT_EQ(q.dequeue(out, 20), -1);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(q.enqueue(node("n"), 0), 0);
    }
    EXPECT_EQ(q.isFull(), 1);
    // The queue holds 100 nodes, so this call waits out its limit, gives -1 and leaves the size
    // unchanged.
    EXPECT_EQ(q.enqueue(node("late"), 50), -1);
    EXPECT_EQ(q.size(), 100);
    // The queue is still full and 0 sets no limit, so the null check has to come before the wait
    // for room; otherwise this call would block with no consumer to free it.
    EXPECT_EQ(q.enqueue(nullptr, 0), -1);
    EXPECT_TRUE(log.contains("NULL Pointer Error"));

    // A producer without a time limit sleeps on the full queue until a consumer takes one.
    std::atomic<pid_t> producer{0};
    std::atomic<int> queued{1};
    std::thread producing([&] {
        producer = player_test::current_tid();
        queued = q.enqueue(node("waits"), 0);
    });
    ASSERT_TRUE(player_test::wait_blocked(producer));
    EXPECT_EQ(q.size(), 100);
    EXPECT_EQ(queued.load(), 1); // still waiting
    // Taking one node drops the size to 99, and the woken producer brings it back to 100. The join
    // comes before the size check so that the producer has finished.
    ASSERT_EQ(q.dequeue(out, 0), 0);
    producing.join();
    EXPECT_EQ(queued.load(), 0);
    EXPECT_EQ(q.size(), 100);
}

TEST(TarselMessageQueue, QueuedNodesAreReleasedWithTheQueue)
{
    // A weak pointer observes the node without keeping it alive, so promote gives null once both
    // the local strong pointer and the queue are gone.
    android::wp<TarselMessageNode> weak;
    {
        TarselMessageQueue q;
        android::sp<TarselMessageNode> n = node("kept");
        weak = n;
        (void)q.enqueue(n, 0);
    }
    EXPECT_EQ(weak.promote(), nullptr);
}

// Collects the names of executed requests. Scheduler threads add while the test reads, so both
// sides take the mutex and get returns a copy.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(s);
    }
    std::vector<std::string> get()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// A request that records its name when called and returns a preset result. Against a scheduler, -1
// ends the loop, and a nonzero cancelled flag gets it dropped before call. The recorder is held by
// reference and must outlive the request.
class NamedRequest : public TarselMethodRequest {
public:
    NamedRequest(Recorder& r, std::string name, int result, int cancelled = 0)
        : r_(r), name_(std::move(name)), result_(result), cancelled_(cancelled)
    { }
    int call() override
    {
        r_.add(name_);
        return result_;
    }
    int isCancelled() override { return cancelled_; }

private:
    Recorder& r_;
    std::string name_;
    int result_;
    int cancelled_;
};

TEST(TarselActivationQueue, SwappedInQueueStaysTheCallersAndTheOwnedOneGoes)
{
    Recorder r;
    // Both requests live on the stack, so the activation queue and its message queues must not
    // delete them, even when destroyed with requests still queued.
    NamedRequest first(r, "first", 0);
    NamedRequest second(r, "second", 0);
    TarselMessageQueue mine;
    {
        TarselActivationQueue activation(nullptr);
        ASSERT_EQ(activation.enqueue(&first, 0), 0);
        // The queue it made goes at the swap, with the nodes still in it.
        android::wp<TarselMessageNode> stale;
        {
            // The inner scope drops the local strong pointer, leaving the first queue as the
            // node's only owner; the null promote after the swap therefore proves that queue was
            // destroyed.
            android::sp<TarselMessageNode> n = node("stale");
            stale = n;
            ASSERT_EQ(activation.getQueue()->enqueue(n, 0), 0);
        }
        activation.setQueue(&mine);
        EXPECT_EQ(stale.promote(), nullptr);
        EXPECT_EQ(activation.getQueue(), &mine);
        ASSERT_EQ(activation.enqueue(&second, 0), 0);
        EXPECT_EQ(mine.size(), 1);
        EXPECT_EQ(activation.dequeue(0), &second);
        ASSERT_EQ(activation.enqueue(&second, 0), 0);
    }
    // Not owned: the queue outlives the activation queue with what it holds.
    EXPECT_EQ(mine.size(), 1);
}

TEST(TarselScheduler, RunsInOrderDropsCancelledAndStopsOnMinusOne)
{
    Recorder r;
    auto* s = new TarselScheduler("TestScheduler_order");
    (void)s->enqueue(new NamedRequest(r, "A", 0));
    (void)s->enqueue(new NamedRequest(r, "skipped", 0, 1));
    (void)s->enqueue(new NamedRequest(r, "B", 0));
    (void)s->enqueue(new NamedRequest(r, "stop", -1));
    // Requests behind the stop request stay queued and belong to the caller again.
    auto* late = new NamedRequest(r, "C", 0);
    (void)s->enqueue(late);
    // Waits for the scheduler thread to end before the scheduler is deleted and the record is
    // read. The stop request is recorded too, because its -1 is only known after call has run.
    EXPECT_EQ(TarselThreadManager::getInstance()->waitTask(s), 0);
    delete s;
    delete late;
    EXPECT_EQ(r.get(), (std::vector<std::string>{"A", "B", "stop"}));
}

TEST(TarselScheduler, DuplicateNameIsRefused)
{
    zjx::testing::LogCapture log;
    Recorder r;
    auto* first = new TarselScheduler("TestScheduler_dup");
    auto* second = new TarselScheduler("TestScheduler_dup");
    EXPECT_TRUE(log.contains("thread name duplicate"));
    // The refused scheduler has no thread to wait for, so this returns -1 instead of blocking. The
    // first one is still idle and holding the name until its stop request arrives.
    EXPECT_EQ(TarselThreadManager::getInstance()->waitTask(second), -1);
    (void)first->enqueue(new NamedRequest(r, "stop", -1));
    EXPECT_EQ(TarselThreadManager::getInstance()->waitTask(first), 0);
    delete first;
    delete second;

    TarselTaskBase orphan(nullptr, "orphan");
    EXPECT_EQ(orphan.wait(), -1);
    // The calling thread was not started by the manager, so the lookup fails and no join is tried.
    EXPECT_EQ(TarselThreadManager::getInstance()->joinThread(pthread_self(), nullptr), -1);
    EXPECT_TRUE(log.contains("can't find thread."));
}

TEST(TarselScheduler, OneManagerForConcurrentCallers)
{
    // Sized up front so that each thread writes its own element and the vector does not reallocate
    // under them.
    std::vector<TarselThreadManager*> seen(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] { seen[i] = TarselThreadManager::getInstance(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (auto* m : seen) {
        EXPECT_EQ(m, seen[0]);
    }
}

// Copies the future's value into an atomic, since update may run on the thread that sets the
// value.
class CountingObserver : public TarselFutureObserver<TARSEL_ERRTYPE> {
public:
    explicit CountingObserver(std::atomic<int>& seen) : seen_(seen) { }
    void update(const TarselFuture<TARSEL_ERRTYPE>& future) override
    {
        TARSEL_ERRTYPE v = 0;
        (void)future.get(&v);
        seen_ = v;
    }

private:
    std::atomic<int>& seen_;
};

TEST(TarselFuture, ValueCrossesThreadsOnceAndObserversSeeIt)
{
    TarselFuture<TARSEL_ERRTYPE> future;
    std::atomic<int> before{0};
    future.attach(new CountingObserver(before));
    // Copies share one state, so a value set through the copy reaches the original and its
    // observers.
    TarselFuture<TARSEL_ERRTYPE> copy = future;
    std::thread setter([copy]() mutable { copy.set(-20); });
    TARSEL_ERRTYPE value = 0;
    EXPECT_EQ(future.get(&value), 0);
    // get may return before the setter has finished notifying, so the observer's result is read
    // only after the join.
    setter.join();
    EXPECT_EQ(value, -20);
    EXPECT_EQ(before.load(), -20);
    // A second set reports success but leaves the first value, -20, in place.
    EXPECT_EQ(future.set(5), 0);
    (void)future.get(&value);
    EXPECT_EQ(value, -20);

    std::atomic<int> after{0};
    // Attaching to a future that already has its value calls update during attach, so no further
    // set is needed.
    future.attach(new CountingObserver(after));
    EXPECT_EQ(after.load(), -20);
}

} // namespace
