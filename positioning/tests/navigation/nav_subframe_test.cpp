// Decoded subframes through the position engine: a whole engine with the navigation maker
// installed takes the generator's on-air subframes (parity-correct, data bits restored, as the
// frame manager hands them over) through TpPosEng::SetSubframe. They must come out of the
// assistance container as the very ephemerides, ionosphere and UTC terms the generator
// broadcast, and a subframe the parser refuses must leave nothing behind. Raw data bits given
// through TpPosEng::SetGpsBits, with the satellite's epoch count tied to the chip millisecond by
// a measurement set, must recover the true time of week of the subframe starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "LtsMgr.h"
#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpPeAsstMgr.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"
#include "nav_engine.h"
#include "navscen.h"
#include "zjx/testing/scratch_dir.h"

namespace {

TpMeGpsSubframeBlock BlockOf(const navscen::Subframe& f)
{
    TpMeGpsSubframeBlock b;
    b.svId = static_cast<uint16_t>(f.prn);
    b.subframe = static_cast<uint8_t>(f.sf);
    b.towS = static_cast<uint32_t>((f.sow + 6) % 604800);
    for (int i = 0; i < 10; ++i)
        b.words[i] = f.DataWord(i);
    return b;
}

// An engine whose GPS time is the scenario's first epoch.
struct Engine : NavEngine {
    explicit Engine(const navscen::Scenario& sc)
        : NavEngine(sc.epochs.front().lms, static_cast<uint16_t>(sc.epochs.front().week),
            static_cast<uint32_t>(std::lround(sc.epochs.front().tow * 1000.0)))
    { }
};

// The scenario's first frame starts one frame before subframe 4 page 18 (ionosphere and UTC).
constexpr const char* kScenario = "--duration 60 --tow 346230 --seed 71 > /dev/null";

TEST(NavSubframe, EngineSubframesBecomeTheBroadcastEphemerides)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), kScenario), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    ASSERT_FALSE(sc.ephs.empty());
    Engine eng(sc);
    ASSERT_NE(eng.asst, nullptr);
    for (const auto& e : sc.ephs)
        EXPECT_FALSE(eng.asst->GpsEph().ValidSet().IsSet(static_cast<uint32_t>(e.prn)));

    for (const auto& f : sc.subframes)
        eng.pe->SetSubframe(BlockOf(f));

    // Every satellite's ephemeris is the generator's record, word for word.
    for (const auto& e : sc.ephs) {
        TpAsstEph got;
        int32_t kind = 0;
        ASSERT_EQ(eng.asst->GpsEph().GetAsstEph(static_cast<uint8_t>(e.prn), &got, &kind), 1)
            << "PRN " << e.prn;
        EXPECT_EQ(kind, 1) << "broadcast source, PRN " << e.prn;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            EXPECT_EQ(got.words[i], e.words[static_cast<size_t>(i)])
                << "PRN " << e.prn << " word " << i;
    }
    // Page 18 of subframe 4: the broadcast ionosphere and UTC integers.
    TpAsstIono io;
    ASSERT_TRUE(eng.asst->Iono().GetAsstIono(&io));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(io.alpha[i], sc.models.iono[static_cast<size_t>(i)]);
        EXPECT_EQ(io.beta[i], sc.models.iono[static_cast<size_t>(i + 4)]);
    }
    ASSERT_TRUE(eng.asst->Utc().IsValid());
    EXPECT_EQ(eng.asst->Utc().Model().dtls, sc.models.utc[4]);
    EXPECT_EQ(eng.asst->Utc().Model().wnlsf, sc.models.utc[5]);
}

TEST(NavSubframe, RefusedSubframesLeaveNoEphemeris)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), kScenario), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    Engine eng(sc);
    ASSERT_NE(eng.asst, nullptr);
    const int prn = sc.ephs.front().prn;
    struct Case {
        const char* name;
        void (*spoil)(TpMeGpsSubframeBlock& b);
    };
    const Case cases[] = {
        // The HOW names another subframe than the block: the subframe is dropped.
        {"HOW subframe id", [](TpMeGpsSubframeBlock& b) { b.words[1] ^= 3u << 8; }},
        // Not a GPS or QZSS satellite.
        {"SBAS id", [](TpMeGpsSubframeBlock& b) { b.svId = 40; }},
    };
    for (const auto& c : cases) {
        for (const auto& f : sc.subframes) {
            if (f.prn != prn || f.sf > 3)
                continue;
            TpMeGpsSubframeBlock b = BlockOf(f);
            c.spoil(b);
            eng.pe->SetSubframe(b);
        }
        EXPECT_FALSE(eng.asst->GpsEph().ValidSet().IsSet(static_cast<uint32_t>(prn))) << c.name;
    }
    // The same subframes untouched do make it.
    for (const auto& f : sc.subframes)
        if (f.prn == prn && f.sf <= 3)
            eng.pe->SetSubframe(BlockOf(f));
    EXPECT_TRUE(eng.asst->GpsEph().ValidSet().IsSet(static_cast<uint32_t>(prn)));
}

// One satellite's on-air bits as the measurement engine hands them over: blocks of up to 64 bits,
// first bit most significant, stamped with the epoch count of their first bit.
std::vector<TpMeGpsBitsBlock> BitBlocksOf(
    const navscen::Scenario& sc, int prn, uint32_t epoch0, int* sow0, size_t maxBits)
{
    std::vector<uint8_t> bits;
    *sow0 = -1;
    for (const auto& f : sc.subframes) {
        if (f.prn != prn)
            continue;
        if (*sow0 < 0)
            *sow0 = f.sow;
        for (uint32_t w : f.words)
            for (int b = 29; b >= 0; --b)
                bits.push_back(static_cast<uint8_t>((w >> b) & 1u));
    }
    if (bits.size() > maxBits)
        bits.resize(maxBits);
    std::vector<TpMeGpsBitsBlock> out;
    for (size_t i = 0; i < bits.size(); i += 64) {
        TpMeGpsBitsBlock b;
        b.svId = static_cast<uint16_t>(prn);
        b.firstBitMs = epoch0 + static_cast<uint32_t>(i) * 20u;
        b.bitCount = static_cast<uint16_t>(std::min<size_t>(64, bits.size() - i));
        for (size_t k = 0; k < b.bitCount; ++k)
            b.bits[k / 32] |= static_cast<uint32_t>(bits[i + k]) << (31 - k % 32);
        out.push_back(b);
    }
    return out;
}

TEST(NavSubframe, EngineBitsRecoverTheTimeOfWeek)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), kScenario), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const auto& e0 = sc.epochs.front();
    const int prns[] = {sc.subframes.front().prn, sc.subframes.back().prn};
    ASSERT_NE(prns[0], prns[1]);
    // The satellite's epoch counter runs 123456 ms ahead of the chip's millisecond count; its
    // bits arrive 70 ms after they were sent.
    constexpr uint32_t kEpochOffset = 123456;
    struct Case {
        const char* name;
        bool measSet;   // a measurement set ties the epoch counter to the chip ms
        uint16_t svId;  // satellite the bits are given for (0: the true one)
        bool confirmed; // time of week recovered and confirmed
    };
    const Case cases[] = {
        {"bits after a measurement set", true, 0, true},
        {"bits without any measurement set", false, 0, false},
        {"bits of an SBAS id", true, 40, false},
    };
    for (const auto& c : cases) {
        Engine eng(sc);
        ASSERT_NE(eng.pe, nullptr) << c.name;
        auto* nav = static_cast<TpPeNavEngine*>(eng.pe->GetNavParts());
        int sow0[2] = {};
        std::vector<TpMeGpsBitsBlock> blocks[2];
        uint32_t firstLms[2] = {};
        for (int s = 0; s < 2; ++s) {
            for (const auto& f : sc.subframes)
                if (f.prn == prns[s]) {
                    sow0[s] = f.sow;
                    break;
                }
            firstLms[s] = e0.lms
                + static_cast<uint32_t>(
                    static_cast<int64_t>(sow0[s]) * 1000 + 70 - std::lround(e0.tow * 1000.0));
            blocks[s] = BitBlocksOf(sc, prns[s], firstLms[s] + kEpochOffset, &sow0[s], 600 + 64);
            ASSERT_EQ(blocks[s].size(), 11u) << c.name;
        }
        if (c.measSet) {
            TpMeas meas;
            meas.timeLms = e0.lms;
            for (int s = 0; s < 2; ++s) {
                meas.sv[s].Init(static_cast<uint16_t>(prns[s]));
                meas.sv[s].flags.Set(TP_MEAS_EP);
                meas.sv[s].epochCount = e0.lms + kEpochOffset;
            }
            eng.pe->SetSIGMeasuement(meas);
        }
        for (size_t i = 0; i < blocks[0].size(); ++i) {
            for (int s = 0; s < 2; ++s) {
                TpMeGpsBitsBlock b = blocks[s][i];
                if (c.svId != 0)
                    b.svId = c.svId;
                eng.pe->SetGpsBits(b);
            }
        }
        for (int s = 0; s < 2; ++s) {
            const uint8_t sv = static_cast<uint8_t>(prns[s]);
            EXPECT_EQ(nav->Lts().IsTowValid(sv), c.confirmed) << c.name << " PRN " << prns[s];
            if (!c.confirmed)
                continue;
            const LtsMgr::Slot* slot = nav->Lts().Lookup(sv, true);
            ASSERT_NE(slot, nullptr);
            EXPECT_GE(slot->matchCount, 2) << "PRN " << prns[s];
            // The match sits on a subframe start whose time of week the generator sent.
            const uint32_t bit = (slot->matchEpoch - (firstLms[s] + kEpochOffset)) / 20u;
            EXPECT_EQ(bit % 300u, 0u) << "PRN " << prns[s];
            EXPECT_EQ(slot->matchTow * 6u, static_cast<uint32_t>(sow0[s]) + bit / 50u)
                << "PRN " << prns[s];
        }
    }
}

} // namespace
