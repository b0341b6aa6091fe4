// Active objects, queues, timers and the event pump: queue capacity and order, dispatch order
// across priorities within one pass, timer expiry rules and the time-to-next-pass answer.
#include "TpHsmActive.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpHsmEventPump.h"
#include "TpHsmTimer.h"

namespace {

// ---- queue ----

TEST(TpHsmQueueTest, RingOfNHoldsNPlusOneEvents)
{
    PublishedLog p;
    TpHsmEvent ring[3];
    TpHsmQueue q;
    q.Init(ring, 3);
    EXPECT_FALSE(q.IsReady());
    for (uint8_t i = 1; i <= 4; i++)
        EXPECT_EQ(1, q.PostFifo(10, i));
    EXPECT_TRUE(q.IsReady());
    EXPECT_EQ(0, q.PostFifo(10, 5));
    EXPECT_EQ(0, q.PostLifo(10, 6));
    EXPECT_EQ(3, q.GetHighWater());
    for (uint8_t i = 1; i <= 4; i++) {
        TpHsmEvent e;
        q.Get(&e);
        EXPECT_EQ(i, e.par);
    }
    EXPECT_FALSE(q.IsReady());
    TpHsmEvent e{9, 9};
    q.Get(&e);
    EXPECT_EQ(0, e.sig);
    EXPECT_TRUE(p.sink.asserts.empty());
}

TEST(TpHsmQueueTest, LifoEventIsTakenNext)
{
    TpHsmEvent ring[2];
    TpHsmQueue q;
    q.Init(ring, 2);
    EXPECT_EQ(1, q.PostFifo(10, 'A'));
    EXPECT_EQ(1, q.PostFifo(10, 'B'));
    EXPECT_EQ(1, q.PostLifo(10, 'N')); // tail wraps from the ring start to its end
    std::string order;
    for (TpHsmEvent e; (q.Get(&e), e.sig != 0);)
        order += static_cast<char>(e.par);
    EXPECT_EQ("NAB", order);
    // Interleaved use keeps the order through both wraps.
    EXPECT_EQ(1, q.PostFifo(10, 'C'));
    EXPECT_EQ(1, q.PostFifo(10, 'D'));
    TpHsmEvent e;
    q.Get(&e);
    EXPECT_EQ('C', e.par);
    EXPECT_EQ(1, q.PostLifo(10, 'L'));
    EXPECT_EQ(1, q.PostFifo(10, 'F'));
    order.clear();
    for (; (q.Get(&e), e.sig != 0);)
        order += static_cast<char>(e.par);
    EXPECT_EQ("LDF", order);
}

TEST(TpHsmQueueTest, SignalZeroIsRefused)
{
    PublishedLog p;
    TpHsmEvent ring[2];
    TpHsmQueue q;
    q.Init(ring, 2);
    EXPECT_EQ(0, q.PostFifo(0, 1));
    EXPECT_EQ(0, q.PostLifo(0, 1));
    EXPECT_FALSE(q.IsReady());
    EXPECT_EQ(2u, p.sink.asserts.size());
}

// ---- active objects and the pump ----

class Recorder : public TpHsmActive {
public:
    Recorder(const char* name, uint8_t priority, std::vector<std::string>* order)
        : TpHsmActive(&Initial, name, TpLogLevel(0, 7)), m_order(order)
    {
        Start(priority, m_ring, 8);
    }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent*)
    {
        me->InitTran(&Working);
        return nullptr;
    }
    static TpHsmState Working(TpHsm* me, const TpHsmEvent* e)
    {
        if (e->sig < Q_USER_SIG)
            return &TpHsm::Top;
        Recorder* r = static_cast<Recorder*>(me);
        r->m_order->push_back(std::string(1, static_cast<char>(e->par)));
        if (r->onEvent)
            r->onEvent(*e);
        return nullptr;
    }

    std::function<void(const TpHsmEvent&)> onEvent;
    TpHsmTimer timer;
    TpHsmTimer second;

private:
    std::vector<std::string>* m_order;
    TpHsmEvent m_ring[8];
};

class TpHsmPumpTest : public ::testing::Test {
protected:
    // Runs one pass at the given clock.
    uint32_t RunAt(uint32_t ms)
    {
        p.sink.ms = ms;
        return pump.Run();
    }
    void SetClock(uint32_t ms)
    {
        p.sink.ms = ms;
        TpLog::UpdateClock();
    }

    PublishedLog p{0};
    TpHsmEventPump pump;
    std::vector<std::string> order;
};

TEST_F(TpHsmPumpTest, EmptyPumpIsIdle) { EXPECT_EQ(100000000u, RunAt(5)); }

TEST_F(TpHsmPumpTest, LowerSlotsRunFirstIncludingWhatTheyPostDuringThePass)
{
    Recorder low("peLow", 5, &order);
    Recorder high("peHigh", 9, &order);
    pump.Register(&high);
    pump.Register(&low);
    low.onEvent = [&](const TpHsmEvent& e) {
        if (e.par == '1')
            EXPECT_EQ(1, low.PostFifo(20, '2'));
    };
    high.onEvent = [&](const TpHsmEvent& e) {
        if (e.par == 'a')
            EXPECT_EQ(1, low.PostFifo(20, '3'));
    };
    EXPECT_EQ(1, high.PostFifo(20, 'a'));
    EXPECT_EQ(1, high.PostFifo(20, 'b'));
    EXPECT_EQ(1, low.PostFifo(20, '1'));
    EXPECT_EQ(100000000u, RunAt(0));
    EXPECT_EQ((std::vector<std::string>{"1", "2", "a", "3", "b"}), order);
    EXPECT_FALSE(low.IsReady());
    EXPECT_FALSE(high.IsReady());
}

TEST_F(TpHsmPumpTest, RegistrationBySlot)
{
    Recorder first("peA", 7, &order);
    Recorder second("peB", 7, &order);
    pump.Register(&first);
    pump.Register(&second); // same priority: replaces silently
    EXPECT_EQ(&second, pump.GetSlot(7));
    EXPECT_EQ(1, first.PostFifo(20, 'x'));
    EXPECT_EQ(1, second.PostFifo(20, 'y'));
    RunAt(0);
    EXPECT_EQ((std::vector<std::string>{"y"}), order);
    pump.Unregister(&second);
    EXPECT_EQ(1, second.PostFifo(20, 'z'));
    RunAt(0);
    EXPECT_EQ(1u, order.size());
}

TEST_F(TpHsmPumpTest, PriorityAboveSixtyIsRefused)
{
    Recorder ok("peOk", 60, &order);
    pump.Register(&ok);
    EXPECT_EQ(&ok, pump.GetSlot(60));
    Recorder bad("peBad", 61, &order);
    EXPECT_EQ(1u, p.sink.asserts.size());
    pump.Register(&bad);
    pump.Unregister(&bad);
    EXPECT_EQ(3u, p.sink.asserts.size());
    EXPECT_EQ(&ok, pump.GetSlot(60));
}

TEST_F(TpHsmPumpTest, OneShotOfZeroFiresOneMillisecondLater)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    SetClock(1000);
    r.timer.Arm(&r, 20, 'z', 0);
    EXPECT_EQ(2u, RunAt(1000)); // due now: the next pass must come at once
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(100000000u, RunAt(1001));
    EXPECT_EQ((std::vector<std::string>{"z"}), order);
    EXPECT_FALSE(r.timer.IsArmed());
    EXPECT_EQ(nullptr, r.GetTimerList());
}

TEST_F(TpHsmPumpTest, PeriodicFiringTimes)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    const uint32_t t = 5000;
    SetClock(t);
    r.timer.ArmPeriodic(&r, 20, 'p', 100);
    struct Step {
        uint32_t at;
        size_t fired;
        uint32_t next;
    } steps[] = {
        {t + 100, 0, 2}, {t + 101, 1, 100}, {t + 150, 1, 51}, {t + 201, 2, 100},
        {t + 450, 3, 1},  // late: fires once, start moves to t + 300, already due again
        {t + 451, 4, 50}, // the next pass fires the missed period, back on the grid
    };
    for (const Step& s : steps) {
        EXPECT_EQ(s.next, RunAt(s.at)) << s.at - t;
        EXPECT_EQ(s.fired, order.size()) << s.at - t;
    }
    EXPECT_TRUE(r.timer.IsArmed());
}

TEST_F(TpHsmPumpTest, TimeToNextPassCountsFromTheEndOfThePass)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    SetClock(1000);
    r.timer.Arm(&r, 20, 't', 10);
    struct Case {
        uint32_t endOfPass;
        uint32_t next;
    } cases[] = {{1010, 2}, {1015, 1}, {1003, 8}};
    for (const Case& c : cases) {
        r.onEvent = [&](const TpHsmEvent& e) {
            if (e.par == 'k')
                p.sink.ms = c.endOfPass; // time passes during the dispatch loop
        };
        EXPECT_EQ(1, r.PostFifo(20, 'k'));
        EXPECT_EQ(c.next, RunAt(1000)) << c.endOfPass;
    }
    // Timers that expire during the loop wait for the next pass.
    order.clear();
    r.onEvent = nullptr;
    EXPECT_EQ(100000000u, RunAt(1011));
    EXPECT_EQ((std::vector<std::string>{"t"}), order);
}

TEST_F(TpHsmPumpTest, NearestTimerOfAllObjectsWins)
{
    Recorder a("peA", 1, &order);
    Recorder b("peB", 2, &order);
    pump.Register(&a);
    pump.Register(&b);
    SetClock(0);
    a.timer.Arm(&a, 20, 'a', 500);
    b.timer.Arm(&b, 20, 'b', 300);
    b.second.ArmPeriodic(&b, 20, 'c', 700);
    EXPECT_EQ(301u, RunAt(0));
    EXPECT_EQ(2u, RunAt(300)); // b is due at the end of this pass: fire it at once
}

TEST_F(TpHsmPumpTest, TimersDueTogetherPostMostRecentlyArmedFirst)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    SetClock(0);
    r.timer.Arm(&r, 20, 'x', 10);
    r.second.Arm(&r, 20, 'y', 20);
    RunAt(30);
    EXPECT_EQ((std::vector<std::string>{"y", "x"}), order);
}

TEST_F(TpHsmPumpTest, ReArmingRestartsInPlaceAndDisarmUnlinks)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    SetClock(0);
    r.timer.Arm(&r, 20, 'a', 100);
    r.second.Arm(&r, 20, 'b', 200);
    SetClock(50);
    r.timer.Arm(&r, 20, 'c', 100); // restart: start 50, new event
    int linked = 0;
    for (TpHsmTimer* t = r.GetTimerList(); t != nullptr; t = t->GetNext())
        linked++;
    EXPECT_EQ(2, linked);
    EXPECT_EQ(50u, r.timer.GetStart());
    EXPECT_EQ(101u, RunAt(50));
    r.second.Disarm(); // the head of the list
    EXPECT_EQ(&r.timer, r.GetTimerList());
    r.second.Disarm(); // idle: nothing happens
    TpHsmTimer loose;
    loose.Disarm();
    EXPECT_EQ(100000000u, RunAt(151));
    EXPECT_EQ((std::vector<std::string>{"c"}), order);
    EXPECT_TRUE(p.sink.asserts.empty());
}

// Between passes the timers are armed, restarted and disarmed by anyone; each pass must see
// them as they are now, whatever an earlier pass found.
TEST_F(TpHsmPumpTest, EachPassSeesTheTimersAsArmedSinceTheLastOne)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    SetClock(0);
    r.timer.Arm(&r, 20, 'a', 100);
    EXPECT_EQ(101u, RunAt(0));
    EXPECT_EQ(91u, RunAt(10));
    SetClock(20);
    r.second.Arm(&r, 20, 'b', 5); // shorter than what the first timer has left
    EXPECT_EQ(6u, RunAt(20));
    EXPECT_EQ(75u, RunAt(26));
    EXPECT_EQ((std::vector<std::string>{"b"}), order);
    SetClock(30);
    r.second.Arm(&r, 20, 'c', 50);
    r.second.Disarm();
    r.timer.Arm(&r, 20, 'd', 10); // restarted in place with a new time
    EXPECT_EQ(11u, RunAt(30));
    EXPECT_EQ(2u, RunAt(40));
    // A timer armed during the pass's own dispatch counts for its answer.
    r.onEvent = [&](const TpHsmEvent& e) {
        if (e.par == 'd')
            r.second.Arm(&r, 20, 'e', 3);
    };
    EXPECT_EQ(4u, RunAt(41));
    EXPECT_EQ((std::vector<std::string>{"b", "d"}), order);
    EXPECT_EQ(3u, RunAt(42));
    EXPECT_EQ(100000000u, RunAt(45));
    EXPECT_EQ((std::vector<std::string>{"b", "d", "e"}), order);
    // A remaining time beyond 2^31 ms reads as overdue, as the walk's signed difference has it.
    SetClock(50);
    r.timer.Arm(&r, 20, 'f', 0x80000010u);
    EXPECT_EQ(1u, RunAt(50));
    EXPECT_EQ(1u, RunAt(60));
    EXPECT_EQ(3u, order.size()) << "not expired";
    EXPECT_TRUE(p.sink.asserts.empty());
}

// A pass that finds nothing due skips asking the objects until something changes: another
// object's timer armed between passes, an object registered with a timer already running, an
// object taken out. Each pass still fires and answers as a walk of every object would.
TEST_F(TpHsmPumpTest, QuietPassesNoticeChangesToAnyObject)
{
    Recorder a("peA", 3, &order);
    Recorder b("peB", 5, &order);
    pump.Register(&a);
    SetClock(0);
    a.timer.Arm(&a, 20, 'a', 100);
    b.timer.Arm(&b, 20, 'b', 30); // running before b is in the pump
    EXPECT_EQ(101u, RunAt(0));
    EXPECT_EQ(91u, RunAt(10));
    pump.Register(&b);
    EXPECT_EQ(11u, RunAt(20));
    EXPECT_EQ(70u, RunAt(31));
    EXPECT_EQ((std::vector<std::string>{"b"}), order);
    SetClock(40);
    a.second.Arm(&a, 20, 'c', 5);
    EXPECT_EQ(6u, RunAt(40));
    EXPECT_EQ(55u, RunAt(46));
    EXPECT_EQ((std::vector<std::string>{"b", "c"}), order);
    SetClock(47);
    b.timer.Arm(&b, 20, 'd', 2);
    EXPECT_EQ(3u, RunAt(47));
    EXPECT_EQ(2u, RunAt(48));
    EXPECT_EQ(51u, RunAt(50));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), order);
    pump.Unregister(&a);
    EXPECT_EQ(100000000u, RunAt(60));
    EXPECT_EQ(100000000u, RunAt(200));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "d"}), order) << "a's timer is out of the pump";
    EXPECT_TRUE(p.sink.asserts.empty());
}

TEST_F(TpHsmPumpTest, TimersSurviveTheWrapOfTheMillisecondCounter)
{
    Recorder r("peT", 3, &order);
    pump.Register(&r);
    SetClock(0xFFFFFF00u);
    r.timer.Arm(&r, 20, 'w', 0x200);
    EXPECT_EQ(0x201u, RunAt(0xFFFFFF00u));
    EXPECT_EQ(2u, RunAt(0x100u));
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(100000000u, RunAt(0x101u));
    EXPECT_EQ(1u, order.size());
}

TEST_F(TpHsmPumpTest, TimerIntoAFullQueueLosesTheEventAndReports)
{
    Recorder r("peT", 3, &order);
    TpHsmEvent none[1];
    r.Queue().Init(none, 0); // room for the front event only
    pump.Register(&r);
    r.onEvent = nullptr;
    SetClock(0);
    r.timer.Arm(&r, 20, 't', 5);
    EXPECT_EQ(1, r.PostFifo(20, 'q'));
    p.sink.ms = 10;
    r.FireTimers(10);
    EXPECT_EQ(1u, p.sink.asserts.size());
    EXPECT_FALSE(r.timer.IsArmed());
    RunAt(10);
    EXPECT_EQ((std::vector<std::string>{"q"}), order);
}

TEST_F(TpHsmPumpTest, ArmingWithoutOwnerIsRefused)
{
    TpHsmTimer t;
    t.Arm(nullptr, 20, 0, 10);
    EXPECT_EQ(1u, p.sink.asserts.size());
    EXPECT_FALSE(t.IsArmed());
}

TEST_F(TpHsmPumpTest, DestroyedOwnerLeavesItsTimersIdle)
{
    TpHsmTimer outside;
    {
        Recorder r("peT", 3, &order);
        outside.Arm(&r, 20, 'o', 10);
    }
    EXPECT_FALSE(outside.IsArmed());
    EXPECT_EQ(nullptr, outside.GetOwner());
}

} // namespace
