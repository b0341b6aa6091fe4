// GLONASS slot status: strings 2, 3 and 4 of a channel give its health, type and orbital slot;
// a slot counts once string 4 agreed with itself and while it is recent.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

#include "TpPeGlnsSvStatusMgr.h"
#include "asst_fixture.h"
#include "tppe_matrix.h"

namespace {

// A string by the interface document's bit numbers (85 the idle bit, 84..81 the number), handed
// on with bit 85 at the top of words[0].
struct String {
    uint32_t words[3] = {};
    explicit String(int number) { Put(84, 4, static_cast<uint32_t>(number)); }
    String& Put(int high, int width, uint32_t value)
    {
        for (int i = 0; i < width; ++i) {
            const int at = 85 - (high - i);
            const uint32_t bit = (value >> (width - 1 - i)) & 1u;
            words[at / 32] |= bit << (31 - at % 32);
        }
        return *this;
    }
};

String Slot(uint32_t n, uint32_t m = 1) { return String(4).Put(15, 5, n).Put(10, 2, m); }

TEST(TpPeGlnsSvStatusMgrTest, BroadcastSlotTypeAndHealth)
{
    asst_test::Engine e;
    TpPeGlnsSvStatusMgr& st = e.asst.GlnsStatus();
    TpPeGlnsSvStatusMgr::ChannelInfo info;
    st.GetChannelInfo(-3, 1000, &info);
    EXPECT_EQ(info.slot, 0);
    EXPECT_EQ(info.glonassM, -1);
    EXPECT_EQ(info.healthy, -1);

    // The first string 4 only starts the validation; the next agreeing one makes the slot.
    st.SetGlonassDataString(-3, Slot(17).words, 1000);
    st.GetChannelInfo(-3, 1000, &info);
    EXPECT_EQ(info.slot, 0);
    EXPECT_EQ(info.glonassM, 1);
    st.SetGlonassDataString(-3, Slot(17).words, 31000);
    st.GetChannelInfo(-3, 31000, &info);
    EXPECT_EQ(info.slot, 17);
    EXPECT_EQ(st.GetSlotOfChannel(-3, 31000), 17);
    EXPECT_EQ(st.MappingSource(-3), 1);
    EXPECT_EQ(st.GetSlotOfSvId(56, 31000), 17);
    EXPECT_EQ(st.GetChannelOfSlot(17, 31000), -3);
    // 150000 ms later the slot is no longer reported, and the mapping lapses after 120000 ms.
    st.GetChannelInfo(-3, 31000 + 150000, &info);
    EXPECT_EQ(info.slot, 0);
    EXPECT_EQ(st.GetSlotOfChannel(-3, 31000 + 150000), 0);

    // Health: Bn bit 2, overridden by ln = 1; ln = 0 alone means healthy.
    st.SetGlonassDataString(2, String(3).Put(65, 1, 0).words, 5000);
    st.GetChannelInfo(2, 5000, &info);
    EXPECT_EQ(info.healthy, 1);
    st.SetGlonassDataString(2, String(2).Put(80, 3, 4).words, 5000);
    st.GetChannelInfo(2, 5000, &info);
    EXPECT_EQ(info.healthy, 0);
    st.SetGlonassDataString(2, String(2).Put(80, 3, 0).words, 6000);
    st.SetGlonassDataString(2, String(3).Put(65, 1, 1).words, 6000);
    st.GetChannelInfo(2, 6000, &info);
    EXPECT_EQ(info.healthy, 0) << "ln overrides a healthy Bn";
    st.SetGlonassDataString(2, Slot(5, 0).words, 6000);
    st.GetChannelInfo(2, 6000, &info);
    EXPECT_EQ(info.glonassM, 0);
}

// A differing slot lowers an established count; below three it replaces the slot.
TEST(TpPeGlnsSvStatusMgrTest, SlotValidationCount)
{
    asst_test::Engine e;
    TpPeGlnsSvStatusMgr& st = e.asst.GlnsStatus();
    uint32_t t = 0;
    for (int i = 0; i < 4; ++i) // count 3
        st.SetGlonassDataString(0, Slot(9).words, t += 30000);
    TpPeGlnsSvStatusMgr::ChannelInfo info;
    for (uint32_t other : {10u, 10u}) { // 3 -> 2 -> replaced
        st.SetGlonassDataString(0, Slot(other).words, t += 30000);
        st.GetChannelInfo(0, t, &info);
    }
    EXPECT_EQ(info.slot, 0) << "replaced, count 0";
    st.SetGlonassDataString(0, Slot(10).words, t += 30000);
    st.GetChannelInfo(0, t, &info);
    EXPECT_EQ(info.slot, 10);

    // After 3 agreeing, 1 differing keeps the old slot.
    TpPeGlnsSvStatusMgr other(&e.asst);
    t = 0;
    for (int i = 0; i < 4; ++i)
        other.SetGlonassDataString(1, Slot(12).words, t += 30000);
    other.SetGlonassDataString(1, Slot(13).words, t += 30000);
    other.GetChannelInfo(1, t, &info);
    EXPECT_EQ(info.slot, 12);
    // A slot field outside 1..24 counts as no slot.
    TpPeGlnsSvStatusMgr third(&e.asst);
    third.SetGlonassDataString(1, Slot(0).words, 1000);
    third.SetGlonassDataString(1, Slot(0).words, 2000);
    third.GetChannelInfo(1, 2000, &info);
    EXPECT_EQ(info.slot, 0);
}

} // namespace

namespace {

// Without broadcast slots, a channel carries the almanac's slot for it that stands higher at
// the assisted position (source 3), checked against the almanac positions seen from there.
TEST(TpPeGlnsSvStatusMgrTest, SlotFromTimePositionAndAlmanac)
{
    asst_test::Scenario s;
    ASSERT_TRUE(s.Make("--duration 1 --seed 89"));
    TpPeAsstMgr& asst = s.E().asst;
    asst.Alm().LoadDefaultAlm();
    const uint32_t now = s.Data().epochs.front().lms;
    s.SetNow(now);
    TpEcef user;
    TpLlaToEcef(user, TpLla{48.1, 11.5, 520.0});
    TpPeAsstPosRecord here;
    here.lat = 48.1;
    here.lon = 11.5;
    here.hgt = 520;
    here.hAcc = here.vAcc = 50;
    TpPeGlnsSvStatusMgr& st = asst.GlnsStatus();
    EXPECT_EQ(st.GetSlotOfChannel(1, now), 0) << "no assisted position";
    asst.AsstPos().SetAsstPos(here, TpPeAsstPosMgr::FROM_AGPS);
    auto elevation = [&](uint8_t slot) {
        TpSatPos p;
        if (asst.Alm().GetSatPos(TP_GNSS_GLNS, slot, now, &p) != 1)
            return -90.0;
        const double d[3] = {p.x - user.x, p.y - user.y, p.z - user.z};
        const double r = std::sqrt(user.x * user.x + user.y * user.y + user.z * user.z);
        const double rho = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        return std::asin((d[0] * user.x + d[1] * user.y + d[2] * user.z) / (r * rho)) * 180.0
            / 3.14159265358979;
    };
    int pairs = 0;
    for (int32_t k = -7; k <= 6; ++k) {
        int count = 0;
        uint8_t slots[2] = {};
        asst.Alm().GetGlonassSlotsForFcn(k, &count, slots);
        const uint8_t got = st.GetSlotOfChannel(k, now);
        if (count == 0) {
            EXPECT_EQ(got, 0) << k;
            continue;
        }
        EXPECT_EQ(st.MappingSource(k), 3) << k;
        if (count == 1) {
            EXPECT_EQ(got, slots[0]) << k;
            continue;
        }
        ++pairs;
        const double e0 = elevation(slots[0]), e1 = elevation(slots[1]);
        EXPECT_EQ(got, e0 > 0.0 && e0 > e1 ? slots[0] : slots[1]) << k << ": " << e0 << " " << e1;
    }
    EXPECT_GT(pairs, 4);
    // A derived mapping lapses after 10 s and is derived again.
    EXPECT_EQ(st.MappingSource(1), 3);
    (void)st.GetSlotOfChannel(1, now + 10000);
    EXPECT_EQ(st.MappingSource(1), 3);
}

} // namespace
