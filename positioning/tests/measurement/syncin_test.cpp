// The sync-in machine: a request arms the chip and asks for its arm status, the status decides
// between armed and failed, a second request while armed only reports armed again, a cancel
// sends the chip's cancel only while armed, a pulse is always reported, and the manager's
// armed flag follows the machine.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TpMeSignals.h"
#include "TpMeSyncIn.h"
#include "link_fixture.h"

namespace {

struct SyncSink : WrittenBytes {
    std::vector<std::pair<int, double>> events;
    void SetSyncinEvent(int status, double timeMs) override { events.emplace_back(status, timeMs); }
};

struct SyncFixture : ::testing::Test {
    LinkFixture link;
    SyncSink pe;
    bool armed = true;

    // Lines of what the chip received since the last call.
    std::vector<std::string> Sent()
    {
        TpChipScenario s;
        TpChipModel model(s);
        std::vector<uint8_t> out;
        model.Feed(link.chip.bytes.data(), link.chip.bytes.size(), 0, &out);
        link.chip.bytes.clear();
        return model.TakeRecord();
    }
};

TEST_F(SyncFixture, ArmPulseAndCancel)
{
    {
        TpMeSyncIn sync(&link.ctx, &pe, &armed);
        sync.Begin();
        EXPECT_FALSE(armed);
        EXPECT_STREQ(sync.StateName(), "wait4syncinReq");
        sync.Send(AM2SI_GOT_REQ);
        EXPECT_TRUE(armed);
        const std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_NE(sent[0].find("id=43 words=1 [00000001]"), std::string::npos) << sent[0];
        EXPECT_NE(sent[1].find("rx request addr=0x40 id=12"), std::string::npos) << sent[1];
        // A cancel before the arm status: aborted, no cancel packet.
        sync.Send(AM2SI_GOT_CANCEL);
        EXPECT_TRUE(Sent().empty());
        EXPECT_FALSE(armed);
        // Again, armed this time; a second request only reports armed again.
        sync.Send(AM2SI_GOT_REQ);
        Sent();
        sync.ArmStatus(true);
        EXPECT_STREQ(sync.StateName(), "wait4syncinPulse");
        sync.Send(AM2SI_GOT_REQ);
        EXPECT_TRUE(Sent().empty()) << "no re-arm";
        sync.Pulse(1, 12345.5);
        EXPECT_STREQ(sync.StateName(), "wait4syncinReq");
        // A pulse with no request pending is still reported.
        sync.Pulse(1, 20000.25);
        // Armed, then cancelled: the chip gets the cancel.
        sync.Send(AM2SI_GOT_REQ);
        Sent();
        sync.ArmStatus(true);
        sync.Send(AM2SI_GOT_CANCEL);
        const std::vector<std::string> cancel = Sent();
        ASSERT_EQ(cancel.size(), 1u);
        EXPECT_NE(cancel[0].find("id=43 words=1 [00000004]"), std::string::npos);
        // A failed arming.
        sync.Send(AM2SI_GOT_REQ);
        sync.ArmStatus(false);
        EXPECT_STREQ(sync.StateName(), "wait4syncinReq");
        sync.Send(AM2SI_GOT_REQ);
        EXPECT_TRUE(armed);
    }
    EXPECT_FALSE(armed) << "destroying the machine clears the flag";
    const std::vector<std::pair<int, double>> expected
        = {{TP_SYNCIN_STAT_ABORT, 0.0}, {TP_SYNCIN_STAT_ARM, 0.0}, {TP_SYNCIN_STAT_ARM, 0.0},
            {TP_SYNCIN_STAT_RCVD_PULSE, 12345.5}, {TP_SYNCIN_STAT_RCVD_PULSE, 20000.25},
            {TP_SYNCIN_STAT_ARM, 0.0}, {TP_SYNCIN_STAT_ABORT, 0.0}, {TP_SYNCIN_STAT_FAIL, 0.0}};
    EXPECT_EQ(pe.events, expected);
}

} // namespace
