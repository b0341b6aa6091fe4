// User dynamics classifier: class bounds, the four-update debounce, the speed hysteresis, and
// the recent-motion, calm and settled status as time passes.
#include <gtest/gtest.h>

#include "FakeLogSink.h"
#include "TpMeUserDynamic.h"

namespace {

struct Limits : TpMeUserDynamicSource {
    uint32_t lms = 1000;
    uint16_t speed = 0;
    uint32_t CurrentLms() const override { return lms; }
    uint16_t DeclaredSpeed() const override { return speed; }
    float DeclaredAccel() const override { return 2.0f; }
};

struct Changes : TpMeUserDynamicListener {
    int count = 0;
    void OnUserDynamicChange(int, int) override { ++count; }
};

struct UserDynamicTest : testing::Test {
    PublishedLog log{0x0F};
    Limits limits;
    TpMeUserDynamic ud{&limits};
    Changes changes;

    UserDynamicTest() { ud.SetListener(&changes); }
    void Update(uint16_t speed, uint32_t stepMs = 1000)
    {
        limits.speed = speed;
        ud.TpMeUserDynamicUpdate();
        limits.lms += stepMs;
    }
};

TEST_F(UserDynamicTest, FirstUpdateTakesItsClassAtOnce)
{
    Update(20);
    EXPECT_EQ(ud.State(), TP_UD_DRIVING);
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(ud.Status().recentMotion, 1);
    EXPECT_EQ(ud.Status().recentDriving, 1);
    EXPECT_EQ(ud.Status().excludeMacqLacq, 1);
    EXPECT_FALSE(ud.IsCalm());
}

TEST(UserDynamic, ClassBounds)
{
    struct Case {
        uint16_t speed;
        uint32_t state;
    };
    const Case cases[] = {{0, TP_UD_STATIONARY}, {5, TP_UD_STATIONARY}, {6, TP_UD_DRIVING},
        {44, TP_UD_DRIVING}, {45, TP_UD_TRAIN}, {83, TP_UD_TRAIN}, {84, TP_UD_FLYING}};
    for (const Case& c : cases) {
        PublishedLog log{0x0F};
        Limits limits;
        limits.speed = c.speed;
        TpMeUserDynamic ud(&limits);
        ud.TpMeUserDynamicUpdate();
        EXPECT_EQ(ud.State(), c.state) << c.speed;
        EXPECT_STREQ(TpMeUserDynamic::StateName(c.state), TpMeUserDynamic::StateName(ud.State()));
    }
    EXPECT_STREQ(TpMeUserDynamic::StateName(7), "UNKNOWN");
}

TEST_F(UserDynamicTest, NewClassNeedsFourConsecutiveProposals)
{
    Update(20);
    Update(3);
    EXPECT_EQ(ud.Status().excludeMacqLacq, 0) << "cleared on the first update below 5.55";
    Update(3);
    Update(3);
    EXPECT_EQ(ud.State(), TP_UD_DRIVING);
    Update(3);
    EXPECT_EQ(ud.State(), TP_UD_STATIONARY) << "taken on the fourth proposal";
    EXPECT_EQ(changes.count, 2);

    // An interruption starts the count again.
    Update(50);
    Update(50);
    Update(3);
    Update(50);
    Update(50);
    Update(50);
    EXPECT_EQ(ud.State(), TP_UD_STATIONARY);
    Update(50);
    EXPECT_EQ(ud.State(), TP_UD_TRAIN);

    // Hysteresis: 10 m/s neither sets nor clears the exclusion.
    Update(10);
    EXPECT_EQ(ud.Status().excludeMacqLacq, 1);
}

TEST_F(UserDynamicTest, MotionFadesAfterThreeMinutesAndCalmAfterThirtySeconds)
{
    Update(20);
    for (int i = 0; i < 4; ++i)
        Update(0);
    ASSERT_EQ(ud.State(), TP_UD_STATIONARY);
    // The last DRIVING update was at 4000 ms (the fourth update still held the class).
    limits.lms = 4000 + 29999;
    Update(0, 0);
    EXPECT_FALSE(ud.IsCalm());
    limits.lms = 4000 + 30000;
    Update(0, 0);
    EXPECT_TRUE(ud.IsCalm());
    EXPECT_EQ(ud.Status().recentMotion, 1);
    limits.lms = 4000 + 179999;
    Update(0, 0);
    EXPECT_EQ(ud.Status().recentDriving, 1);
    limits.lms = 4000 + 180000;
    Update(0, 0);
    EXPECT_EQ(ud.Status().recentMotion, 0);
    EXPECT_EQ(ud.Status().recentDriving, 0);
    EXPECT_TRUE(ud.IsSettled()) << "never more than ten restless updates in a row";
    EXPECT_TRUE(log.sink.asserts.empty());
}

TEST_F(UserDynamicTest, LongRestlessSpellClearsSettledForGood)
{
    for (int i = 0; i < 10; ++i)
        Update(30);
    EXPECT_TRUE(ud.IsSettled());
    Update(30);
    EXPECT_FALSE(ud.IsSettled());
    for (int i = 0; i < 4; ++i)
        Update(0);
    ASSERT_EQ(ud.State(), TP_UD_STATIONARY);
    limits.lms += 600000;
    Update(0);
    EXPECT_TRUE(ud.IsCalm());
    EXPECT_FALSE(ud.IsSettled());
}

TEST_F(UserDynamicTest, TimeGoingBackIsAnAssertion)
{
    Update(20);
    for (int i = 0; i < 4; ++i)
        Update(0);
    ASSERT_EQ(ud.State(), TP_UD_STATIONARY);
    limits.lms = 2000; // before the last DRIVING stamp (3000)
    Update(0);
    EXPECT_FALSE(log.sink.asserts.empty());
}

} // namespace
