// Decoded subframes through the position engine: a whole engine with the navigation maker
// installed takes the generator's on-air subframes (parity-correct, data bits restored, as the
// frame manager hands them over) through TpPosEng::SetSubframe. They must come out of the
// assistance container as the very ephemerides, ionosphere and UTC terms the generator
// broadcast, and a subframe the parser refuses must leave nothing behind.
#include <gtest/gtest.h>

#include <cmath>

#include "EngineTestClient.h"
#include "InertChip.h"
#include "TpEngineImplStd.h"
#include "TpMeAidRecords.h"
#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"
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

// An engine loaded through its API, with GPS time at the scenario's first epoch.
struct Engine {
    EngineTestClient client;
    TpEngine* api = nullptr;
    TpPosEng* pe = nullptr;
    TpPeAsstMgr* asst = nullptr;

    explicit Engine(const navscen::Scenario& sc)
    {
        InstallInertChip();
        TpNavInstall();
        EngineTestClient::current = &client;
        api = TpEngine::Create(EngineTestClient::Callbacks());
        if (api == nullptr)
            return;
        api->SetUserData(&client);
        api->SetLogCallback(EngineTestClient::Log);
        api->SetMicrosecondClock(EngineTestClient::ClockUs);
        TpAsstTime load;
        if (api->SetAsstTime(&load, 1000) != 1)
            return;
        pe = static_cast<TpEngineImplStd*>(api)->GetPosEng();
        if (pe == nullptr || pe->GetNavParts() == nullptr)
            return;
        const auto& e0 = sc.epochs.front();
        pe->GetTimeMgr()->Reset();
        pe->GetTimeMgr()->InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
            static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
        asst = static_cast<TpPeNavEngine*>(pe->GetNavParts())->Orbits().Asst();
    }
    ~Engine()
    {
        if (api != nullptr)
            api->Destroy(nullptr);
        EngineTestClient::current = nullptr;
    }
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

} // namespace
