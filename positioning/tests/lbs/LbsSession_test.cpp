// The session's position choice over the GPS, cell and WLAN sources, the sources' stores, and
// the timer pool with and without platform timers, all on a clock the test steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "LbsLog.h"
#include "LbsPlatform.h"
#include "LbsSession.h"
#include "lbs_test_platform.h"

namespace {

using namespace lbs_test;

// The longitude is fixed and the flags mark the radius as given, so tests tell positions apart by
// latitude and vary only uncertainty and validity.
LbsLocation at(double lat, uint32_t radius, bool valid = true)
{
    LbsLocation l;
    l.valid = valid ? 1 : 0;
    l.flags = kLbsLocRadius;
    l.latitude = lat;
    l.longitude = 11;
    l.radius = radius;
    return l;
}

// The notification callback casts its user pointer back to the fixture, so a session must be
// started with this as its last argument for notified_ to fill.
class LbsSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        now_ms = 50000;
        app_.cbLbsAppNotifyPosition = [](const LbsAppNotification& n, void* user) {
            static_cast<LbsSessions*>(user)->notified_.push_back(n);
        };
    }
    bool logged(const std::string& text) const { return p_.logged(text); }

    // A reference to the platform's own clock, so assigning it here steps the time the code under
    // test reads. It is static and keeps its value between tests, hence the reset in SetUp.
    static inline uint32_t& now_ms = TestPlatform::now_ms;
    TestPlatform p_{"lbs-sessions"};
    LbsAppCallbacks app_;
    std::vector<LbsAppNotification> notified_;
};

// Sources are told apart by their latitude: GPS 1, cell 2, WLAN 3.
TEST_F(LbsSessions, TheSessionGetsTheLastSourceWithinItsLimitsOrTheBestSoFar)
{
    struct Source {
        bool present;
        uint32_t age; // ms
        uint32_t radius;
        bool valid;
    };
    // A result of 1 means a source met the limits. A result of 0 can still come with a
    // notification: GPS with 51 m against a limit of 50 returns 0, yet latitude 1 is reported as
    // the best so far.
    struct Case {
        const char* what;
        int32_t accuracy;
        Source gps, ril, wlan;
        int result;
        double reported; // 0: nothing notified
        int sats;
    } cases[] = {
        {"GPS at the limit", 50, {true, 100, 50, true}, {}, {}, 1, 1, 7},
        {"GPS a metre over it: the best so far", 50, {true, 100, 51, true}, {}, {}, 0, 1, 7},
        {"GPS older than the maximum age", 50, {true, 5001, 10, true}, {}, {}, 0, 0, 0},
        {"cell then WLAN both within", 100, {}, {true, 100, 30, true}, {true, 100, 40, true}, 1, 3,
            0},
        {"equal uncertainty keeps GPS the best", 10, {true, 100, 60, true}, {true, 100, 60, true},
            {}, 0, 1, 7},
        {"an invalid GPS fix gives way to the cell", 10, {true, 100, 5, false},
            {true, 100, 60, true}, {}, 0, 2, 0},
        {"GPS within, a less certain cell beyond the limit", 50, {true, 100, 20, true},
            {true, 100, 80, true}, {}, 1, 1, 7},
        {"a cell position of ten seconds ago", 100, {}, {true, 10001, 30, true}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so the log check after the loop sees the last case alone.
        p_.lines.clear();
        notified_.clear();
        now_ms = 50000;
        LbsPeriodicSession session;
        session.Start(5000, c.accuracy, &app_, this);
        // Twenty seconds after the start, even the oldest position (10001 ms, so taken at 59999)
        // is later than the session's start at 50000.
        now_ms = 70000;
        LbsPositionSources sources;
        sources.satCount = 7;
        sources.sats[0] = 0x42;
        // An absent source still gets its session flag; what sets it apart is inUse 0 and an
        // invalid position.
        auto fill = [](LbsPositionSource& s, const Source& d, double lat) {
            s.inUse = d.present;
            s.sessionFlag = 1;
            s.position = at(lat, d.radius, d.valid);
            s.time = now_ms - d.age;
        };
        fill(sources.gps, c.gps, 1);
        fill(sources.ril, c.ril, 2);
        fill(sources.wlan, c.wlan, 3);
        EXPECT_EQ(CheckUpdateSession(session, sources), c.result);
        // Zero can stand for no notification because the sources' latitudes are 1, 2 and 3.
        if (c.reported == 0) {
            EXPECT_TRUE(notified_.empty());
            continue;
        }
        ASSERT_EQ(notified_.size(), 1u);
        EXPECT_EQ(notified_[0].location.latitude, c.reported);
        EXPECT_EQ(notified_[0].satCount, c.sats);
        EXPECT_EQ(notified_[0].sats[0], 0x42); // the GPS list goes along whatever was chosen
    }
    EXPECT_FALSE(logged("GPS")); // the last case has no GPS source at all
}

TEST_F(LbsSessions, NoClockOrAClockBeforeTheStartGivesNoPosition)
{
    LbsPeriodicSession session;
    session.Start(5000, 100, &app_, this);
    LbsPositionSources sources;
    sources.gps.inUse = sources.gps.sessionFlag = 1;
    // Fresh and well within the 100 m limit, so only the clock can be what holds this position
    // back.
    sources.gps.position = at(1, 5);
    sources.gps.time = now_ms;
    now_ms = 40000;
    EXPECT_EQ(CheckUpdateSession(session, sources), 0);
    EXPECT_TRUE(logged("is less than m_start_time 50000"));
    // A clock reading of 0 counts as having no clock at all and gives the same log line as a
    // missing callback.
    now_ms = 0;
    EXPECT_EQ(CheckUpdateSession(session, sources), 0);
    EXPECT_TRUE(logged("No OS get_time callback"));
    EXPECT_TRUE(notified_.empty());
    // A cleared session (limit 0 m) has no application to tell.
    now_ms = 50001;
    // The clock is past the start again and the GPS position is 1 ms old, so clearing the session
    // is the one thing left that stops a notification.
    session.Clear();
    EXPECT_EQ(CheckUpdateSession(session, sources), 0);
    EXPECT_TRUE(notified_.empty());
}

TEST_F(LbsSessions, AComputedPositionKeepsAMoreCertainOneForASecond)
{
    LbsPositionSource ril;
    now_ms = 10000;
    ASSERT_EQ(ril.Update(at(1, 20)), 1);
    // The cases build on each other: 25 m is refused twice against the 20 m stored at 10000, 15 m
    // replaces it at 10500, and 25 m is taken at 11500 because a full 1000 ms have passed.
    struct Case {
        uint32_t later;
        LbsLocation next;
        int stored;
    } cases[] = {
        {500, at(2, 25), 0},
        {999, at(2, 25), 0},
        {500, at(2, 15), 1},
        {1000, at(3, 25), 1},
    };
    for (const Case& c : cases) {
        now_ms += c.later;
        EXPECT_EQ(ril.Update(c.next), c.stored) << c.later;
        if (c.stored == 0)
            now_ms -= c.later; // nothing changed: the next case starts from the same store
    }
    EXPECT_EQ(ril.position.latitude, 3);
    // Without the radius flag there is no uncertainty to compare, so the update is stored although
    // the clock has not moved since the last one.
    LbsLocation no_radius = at(4, 0);
    no_radius.flags = 0;
    EXPECT_EQ(ril.Update(no_radius), 1);
    EXPECT_EQ(ril.Set(at(5, 900)), 1);
    EXPECT_EQ(ril.time, now_ms);
    ril.computeTime = now_ms;
    // The window is 2000 ms with its end excluded: 1999 ms still counts as recent, 2000 does not.
    now_ms += 1999;
    EXPECT_TRUE(ril.ComputedRecently());
    now_ms += 1;
    EXPECT_FALSE(ril.ComputedRecently());
}

struct Waiter : LbsTimerOwner {
    int timeouts = 0;
    void onTimeout() override { ++timeouts; }
};

// Creation hands out the same handle, 5, each time. Calls are recorded before the arm result is
// returned, so a refused arm appears in the list too.
struct FakePlatformTimers {
    int next = 5;
    int arm_result = 1;
    std::vector<std::string> calls;
};

TEST_F(LbsSessions, ThePoolHandsOutAPlatformTimerThenThePolledOne)
{
    FakePlatformTimers fake;
    p_.os.owner = &fake;
    p_.os.cbLbsOsTimerCreate = [](void* o) { return static_cast<FakePlatformTimers*>(o)->next; };
    p_.os.cbLbsOsTimerArm = [](void* o, int h, uint32_t ms) {
        auto* f = static_cast<FakePlatformTimers*>(o);
        f->calls.push_back("arm " + std::to_string(h) + " " + std::to_string(ms));
        return f->arm_result;
    };
    p_.os.cbLbsOsTimerDisarm = [](void* o, int h) {
        static_cast<FakePlatformTimers*>(o)->calls.push_back("disarm " + std::to_string(h));
    };
    p_.os.cbLbsOsTimerDestroy = [](void* o, int h) {
        static_cast<FakePlatformTimers*>(o)->calls.push_back("destroy " + std::to_string(h));
    };
    Waiter a, b, c;
    {
        // The pool lives in an inner scope so that its destructor's disarm and destroy calls are
        // recorded before the list is compared.
        LbsTimerPool pool;
        LbsTimer* ta = pool.Create(&a);
        ASSERT_NE(ta, nullptr);
        ta->Arm(3000);
        // Arming an armed timer is logged and dropped: the 10 ms never reach the platform and the
        // 3000 ms stand.
        ta->Arm(10);
        EXPECT_TRUE(logged("Timer is already armed"));
        pool.OnOsTimerExpired(6); // another handle
        EXPECT_EQ(a.timeouts, 0);
        pool.OnOsTimerExpired(5);
        EXPECT_EQ(a.timeouts, 1);
        // The first expiry left the timer unarmed, so a repeated one is logged and not delivered
        // to the owner.
        pool.OnOsTimerExpired(5);
        EXPECT_TRUE(logged("Timer is not armed"));
        EXPECT_EQ(a.timeouts, 1);
        // A platform that refuses to arm delivers the time-out at once.
        fake.arm_result = 0;
        ta->Arm(100);
        EXPECT_EQ(a.timeouts, 2);
        EXPECT_FALSE(ta->armed());
        fake.arm_result = 1;
        // Left armed on purpose, so that destroying the pool has to disarm the handle before
        // giving it back.
        ta->Arm(200);
        LbsTimer* tb = pool.Create(&b); // the polled one
        ASSERT_NE(tb, nullptr);
        EXPECT_NE(tb, ta);
        EXPECT_EQ(pool.Create(&c), nullptr);
        EXPECT_TRUE(logged("No more timers available"));
    }
    EXPECT_EQ(fake.calls,
        (std::vector<std::string>{
            "arm 5 3000", "arm 5 100", "arm 5 200", "disarm 5", "destroy 5"}));
}

TEST_F(LbsSessions, WithoutPlatformTimersOnePolledTimerServes)
{
    LbsTimerPool pool;
    Waiter a, b;
    LbsTimer* t = pool.Create(&a);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(logged("Timer creation failed"));
    EXPECT_EQ(pool.Create(&b), nullptr);
    // A polled timer fires only once the clock has passed its due time, not on reaching it. Armed
    // for 0 ms at 50000, it stays quiet at 50000 and fires at 50001.
    t->Arm(0);
    pool.Poll();
    EXPECT_EQ(a.timeouts, 0); // not before the next millisecond
    now_ms += 1;
    pool.Poll();
    EXPECT_EQ(a.timeouts, 1);
    t->Arm(1000);
    now_ms += 1000;
    pool.Poll();
    EXPECT_EQ(a.timeouts, 1);
    // At exactly 1000 ms the timer was due but not yet fired; disarming now cancels it, so the
    // poll 5000 ms later delivers nothing.
    t->Disarm();
    now_ms += 5000;
    pool.Poll();
    EXPECT_EQ(a.timeouts, 1);
    // Given back, it serves the next owner.
    pool.Destroy(t);
    EXPECT_EQ(pool.Create(&b), t);
    t->Arm(10);
    // One millisecond more than the 10 armed, since a poll at exactly 10 would not fire.
    now_ms += 11;
    pool.Poll();
    EXPECT_EQ(b.timeouts, 1);
}

} // namespace
