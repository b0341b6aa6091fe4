// What the navigation parts answer the fix status record and the request layer: a whole engine
// built through its API with the navigation maker installed, assisted time, the scenario's
// ephemerides and its receiver's place given through the API, a periodic request and an
// ephemeris collection started, and the generated measurement sets handed to the engine as the
// measurement engine hands them. The fixes then carry the time source, the oscillator offset
// the fixes taught the oscillator model (the scenario's receiver clock runs 50 ppb fast), the
// slot of a GLONASS channel and signal levels smoothed while the filter knows its clock drift;
// the status dump names the ephemerides by source, and the collection ends with a fix once
// enough satellites are still in view an hour ahead.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "EngineTestClient.h"
#include "InertChip.h"
#include "TpEngineImplStd.h"
#include "TpMeas.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"
#include "TpRequest.h"
#include "navscen.h"
#include "tpchip_nav.h"
#include "tppe_matrix.h"
#include "zjx/testing/scratch_dir.h"

namespace {

std::vector<TpPe_FixStatus>* gFixes = nullptr;
bool gCollectReleased = false;

void OnPosition(TpRequest*, const TpPe_FixStatus* fix)
{
    if (fix != nullptr)
        gFixes->push_back(*fix);
}
void OnStatus(TpRequest*, int32_t) { }
void OnCollectRelease(TpRequest*) { gCollectReleased = true; }

const TpPeFixSv* Entry(const TpPe_FixStatus& fix, uint16_t svId)
{
    for (int i = 0; i < fix.svCount && i < TP_PE_FIX_MAX_SV; ++i) {
        if (fix.sv[i].svId == svId)
            return &fix.sv[i];
    }
    return nullptr;
}

// The GLONASS frequency channel listened to beside the GPS satellites (heard, not tracked).
constexpr int kGlonassChannel = 2;
constexpr uint16_t kGlonassId = 59 + kGlonassChannel;
// From this epoch on one satellite is heard 20 dB weaker.
constexpr size_t kDropEpoch = 30;
constexpr double kDropDb = 20.0;

struct PlayedRun {
    navscen::Scenario sc;
    std::vector<TpPe_FixStatus> fixes;
    std::vector<size_t> fixEpoch; // epoch of each fix
    size_t collectEndEpoch = 0;   // 0: the collection did not end
    int droppedPrn = 0;
    double droppedCn0 = 0.0; // its C/N0 before the drop
    std::string log;
};

void Play(PlayedRun* run)
{
    InstallInertChip();
    TpNavInstall();
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(),
                  "--duration 40 --receiver static:48.1,11.5,520 --clock-drift 5e-8 > /dev/null"),
        0);
    ASSERT_TRUE(navscen::Load(dir.path(), &run->sc));
    const navscen::Scenario& sc = run->sc;

    EngineTestClient client;
    EngineTestClient::current = &client;
    gFixes = &run->fixes;
    gCollectReleased = false;
    TpEngine* engine = TpEngine::Create(EngineTestClient::Callbacks());
    ASSERT_NE(engine, nullptr);
    engine->SetUserData(&client);
    engine->SetLogCallback(EngineTestClient::Log);
    engine->SetMicrosecondClock(EngineTestClient::ClockUs);
    auto* impl = static_cast<TpEngineImplStd*>(engine);

    const auto& e0 = sc.epochs.front();
    TpAsstTime loadTime;
    ASSERT_EQ(engine->SetAsstTime(&loadTime, 1000), 1); // loads the engine
    ASSERT_NE(impl->GetPosEng(), nullptr);
    ASSERT_NE(impl->GetPosEng()->GetNavParts(), nullptr);
    impl->GetPosEng()->GetTimeMgr()->Reset();
    impl->GetPosEng()->GetTimeMgr()->InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    for (const auto& e : sc.ephs) {
        TpAsstEph a;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            a.words[i] = e.words[static_cast<size_t>(i)];
        EXPECT_EQ(1, engine->SetAsstEph(&a));
    }
    TpAsstPos pos;
    pos.latitude = 48.1;
    pos.longitude = 11.5;
    pos.altitude = 520.0;
    pos.horizontalUnc = 100.0;
    pos.verticalUnc = 100.0;
    EXPECT_EQ(engine->SetAsstPos(&pos, 0), 1);

    TpRequest* periodic = TpRequest::CreatePeriodic(1000, 120, 50, OnStatus, nullptr, nullptr);
    ASSERT_NE(periodic, nullptr);
    periodic->SetPositionCallback(OnPosition);
    ASSERT_EQ(engine->StartRequest(periodic), 1);
    TpRequest* collect = TpRequest::CreateCollectEph(OnStatus, nullptr, nullptr);
    ASSERT_NE(collect, nullptr);
    collect->SetReleaseCallback(OnCollectRelease);
    ASSERT_EQ(engine->StartRequest(collect), 1);

    run->droppedPrn = sc.epochs.front().sats.front().prn;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        m.SetConstellation(1);
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv - 1)
                break;
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(TP_MEAS_FL);
            v.flags.Set(TP_MEAS_SS);
            double cn0 = s.cn0;
            if (s.prn == run->droppedPrn) {
                if (k + 1 == kDropEpoch)
                    run->droppedCn0 = cn0;
                if (k >= kDropEpoch)
                    cn0 -= kDropDb;
            }
            v.ss = static_cast<float>(cn0 - 174.0);
            double el = 45.0;
            for (const auto& t : sc.sats)
                if (t.k == e.k && t.prn == s.prn)
                    el = t.el;
            const double se = std::sin(el * M_PI / 180.0);
            v.rstBias = s.txTow - 2.4 * 1.001 / std::sqrt(0.002001 + se * se) / 299792458.0;
            v.rstBiasErr = 2.0 / 299792458.0;
            v.dop = -s.rangeRate / 299792458.0;
            v.dopErr = 0.1 / 299792458.0;
        }
        // A GLONASS channel heard weakly, without a code lock: listed, not used.
        TpMeasSv& g = m.sv[n++];
        g.Init(kGlonassId);
        g.flags.Set(TP_MEAS_SS);
        g.ss = -150.0f;
        client.nowMs = 1000 + static_cast<uint32_t>(k) * 1000u;
        const size_t before = run->fixes.size();
        impl->GetPosEng()->SetSIGMeasuement(m);
        for (size_t i = before; i < run->fixes.size(); ++i)
            run->fixEpoch.push_back(k);
        if (run->collectEndEpoch == 0 && gCollectReleased)
            run->collectEndEpoch = k;
    }
    run->log = client.LogText();
    engine->Destroy(nullptr);
    EngineTestClient::current = nullptr;
    gFixes = nullptr;
}

const PlayedRun& TheRun()
{
    static PlayedRun run;
    static bool played = false;
    if (!played) {
        played = true;
        Play(&run);
    }
    return run;
}

} // namespace

TEST(NavFixStatus, FixesCarryTimeSourceOscillatorAndGlonassSlot)
{
    const PlayedRun& run = TheRun();
    ASSERT_FALSE(run.fixes.empty());
    size_t valid = 0;
    for (const TpPe_FixStatus& f : run.fixes) {
        // The time came as a GPS time with the engine's start: source bit 1.
        EXPECT_EQ(f.timeSource, 1);
        valid += f.positionValid != 0 ? 1 : 0;
        // The GLONASS channel carries the first orbital slot of its frequency in the
        // almanac, the slot the simulated chip flies it in.
        const TpPeFixSv* g = Entry(f, kGlonassId);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->constellation, TP_GNSS_GLONASS);
        EXPECT_EQ(g->number, TpChipGlonassSlotOf(kGlonassChannel));
    }
    ASSERT_GE(valid, run.sc.epochs.size() - 8);
    // The fixes teach the oscillator model the receiver clock's 50 ppb.
    const TpPe_FixStatus& last = run.fixes.back();
    EXPECT_NEAR(last.clockOffsetPpb, 50, 3);
    // From the model's unknown 2000 ppb to what the clean range rates give: a few ppb.
    EXPECT_LT(last.clockOffsetUncPpb, 10);
}

TEST(NavFixStatus, SignalLevelsAreSmoothedOnceTheClockDriftIsKnown)
{
    const PlayedRun& run = TheRun();
    ASSERT_GT(run.droppedCn0, 0.0);
    // The level falls at a tenth of the drop per second: after the first second of it the
    // satellite's level stands 2 dB below its old one, not 20.
    const TpPe_FixStatus* at = nullptr;
    for (size_t i = 0; i < run.fixes.size(); ++i) {
        if (run.fixEpoch[i] == kDropEpoch)
            at = &run.fixes[i];
    }
    ASSERT_NE(at, nullptr);
    const TpPeFixSv* sv = Entry(*at, static_cast<uint16_t>(run.droppedPrn));
    ASSERT_NE(sv, nullptr);
    const double before = run.droppedCn0 - 4.0; // C/N0 = power + 174, power = level - 4
    EXPECT_NEAR(sv->cn0, before - kDropDb * 0.1, 1.0);
    // The measured values are those of the epoch itself.
    EXPECT_NEAR(sv->measPower, run.droppedCn0 - kDropDb - 174.0 - 4.0, 1.0);
}

TEST(NavFixStatus, StatusDumpNamesEphemeridesAndCollectionEndsWithVisibleSatellites)
{
    const PlayedRun& run = TheRun();
    // The scenario's ephemerides came as assistance: all in the assisted set.
    std::string assisted = "TP100 Eph [ A:{ ";
    for (const auto& e : run.sc.ephs) {
        char number[8];
        snprintf(number, sizeof number, "%02d ", e.prn);
        assisted += number;
    }
    assisted += "} ]";
    EXPECT_NE(run.log.find(assisted), std::string::npos) << assisted;
    // More than five satellites an hour ahead and a valid fix end the collection early (it
    // would run 60 s without them).
    ASSERT_NE(run.collectEndEpoch, 0u);
    size_t firstValid = 0;
    while (firstValid < run.fixes.size() && run.fixes[firstValid].positionValid == 0)
        ++firstValid;
    ASSERT_LT(firstValid, run.fixes.size());
    EXPECT_LE(run.collectEndEpoch, run.fixEpoch[firstValid] + 2);
}
