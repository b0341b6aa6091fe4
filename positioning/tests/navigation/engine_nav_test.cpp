// The navigation parts inside a whole position engine: the engine built through its API with
// the navigation maker installed, assisted time and the scenario's ephemerides given through the
// API, a periodic request started, and the generated measurement sets handed to the engine as
// the measurement engine hands them. The request's NMEA sentences then carry the fixes, which
// land on the scenario's truth (read back from the GGA sentences, checksums checked apart
// from the engine's writer), and no sentence ever carries a NaN or an infinity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EngineTestClient.h"
#include "InertChip.h"
#include "TpEngineImplStd.h"
#include "TpMeas.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"
#include "TpRequest.h"
#include "nav_engine.h"
#include "navscen.h"
#include "nmea_test_util.h"
#include "tppe_matrix.h"
#include "zjx/testing/scratch_dir.h"

namespace {

std::vector<std::string>* gSentences = nullptr;
int gValidFixes = 0;

void OnNmea(TpRequest*, const char* text, uint16_t length)
{
    gSentences->emplace_back(text, length);
}
void OnPosition(TpRequest*, const TpPe_FixStatus* fix)
{
    if (fix != nullptr && fix->positionValid != 0)
        ++gValidFixes;
}
void OnStatus(TpRequest*, int32_t) { }

// Degrees of an NMEA "ddmm.mmmm" field with its hemisphere.
double NmeaDegrees(const std::string& v, const std::string& hemi, int degDigits)
{
    const double deg = std::atof(v.substr(0, static_cast<size_t>(degDigits)).c_str());
    const double min = std::atof(v.substr(static_cast<size_t>(degDigits)).c_str());
    const double d = deg + min / 60.0;
    return (hemi == "S" || hemi == "W") ? -d : d;
}

std::vector<std::string> Fields(const std::string& s)
{
    std::vector<std::string> f;
    size_t start = 0;
    const size_t end = s.find('*');
    while (true) {
        const size_t comma = s.find(',', start);
        if (comma == std::string::npos || comma > end) {
            f.push_back(s.substr(start, end - start));
            break;
        }
        f.push_back(s.substr(start, comma - start));
        start = comma + 1;
    }
    return f;
}

// The raw broadcast ionosphere integers of scenario.json.
bool ReadIonoRaw(const std::string& dir, TpAsstIono* out)
{
    std::ifstream in(dir + "/scenario.json");
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    auto grab = [&](const char* key, int8_t v[4]) {
        size_t p = s.find(key);
        if (p == std::string::npos)
            return false;
        p = s.find('[', p);
        for (int i = 0; i < 4; ++i) {
            char* end = nullptr;
            v[i] = static_cast<int8_t>(std::strtol(s.c_str() + p + 1, &end, 10));
            p = static_cast<size_t>(end - s.c_str());
        }
        return true;
    };
    return grab("\"iono_alpha_raw\"", out->alpha) && grab("\"iono_beta_raw\"", out->beta);
}

} // namespace

TEST(EngineNav, PeriodicRequestGetsRealFixesInItsNmea)
{
    InstallInertChip();
    TpNavInstall();
    zjx::testing::ScratchDir dir;
    // With the broadcast ionosphere in the measurements: the model reaches the filter through
    // the engine API in its broadcast integers.
    ASSERT_EQ(navscen::Generate(dir.path(),
                  "--duration 40 --receiver line:48.1,11.5,520,8,6,0 --iono > /dev/null"),
        0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));

    EngineTestClient client;
    EngineTestClient::current = &client;
    std::vector<std::string> sentences;
    gSentences = &sentences;
    gValidFixes = 0;
    TpEngine* engine = TpEngine::Create(EngineTestClient::Callbacks());
    ASSERT_NE(engine, nullptr);
    engine->SetUserData(&client);
    engine->SetLogCallback(EngineTestClient::Log);
    engine->SetMicrosecondClock(EngineTestClient::ClockUs);
    auto* impl = static_cast<TpEngineImplStd*>(engine);

    // Time at the first epoch's chip millisecond, then the ephemerides.
    const auto& e0 = sc.epochs.front();
    TpAsstTime t0;
    t0.week = static_cast<uint16_t>(e0.week);
    t0.towMs = static_cast<uint32_t>(std::lround(e0.tow * 1000.0));
    TpAsstTime loadTime;
    ASSERT_EQ(engine->SetAsstTime(&loadTime, 1000), 1); // loads the engine
    ASSERT_NE(impl->GetPosEng(), nullptr);
    ASSERT_NE(impl->GetPosEng()->GetNavParts(), nullptr);
    impl->GetPosEng()->GetTimeMgr()->Reset();
    impl->GetPosEng()->GetTimeMgr()->InitializeWithGpsTime(e0.lms, t0.week, t0.towMs, 10);
    for (const auto& e : sc.ephs) {
        TpAsstEph a;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            a.words[i] = e.words[static_cast<size_t>(i)];
        EXPECT_EQ(1, engine->SetAsstEph(&a));
    }
    TpAsstIono iono;
    ASSERT_TRUE(ReadIonoRaw(dir.path(), &iono));
    EXPECT_EQ(engine->SetAsstIono(&iono), 1);
    TpRequest* r = TpRequest::CreatePeriodic(1000, 120, 50, OnStatus, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    r->SetNmeaCallback(OnNmea);
    r->SetPositionCallback(OnPosition);
    ASSERT_EQ(engine->StartRequest(r), 1);

    std::vector<double> errors;
    std::vector<double> vErrors;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        m.SetConstellation(1);
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv)
                break;
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(4);
            v.ss = static_cast<float>(s.cn0 - 174.0);
            // The generator adds no troposphere; the filter removes one: put one in.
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
        client.nowMs = 1000 + static_cast<uint32_t>(k) * 1000u;
        const size_t before = sentences.size();
        impl->GetPosEng()->SetSIGMeasuement(m);
        for (size_t i = before; i < sentences.size(); ++i) {
            const std::string& s = sentences[i];
            ASSERT_TRUE(NmeaChecksumOk(s)) << s;
            EXPECT_EQ(s.find("nan"), std::string::npos) << s;
            EXPECT_EQ(s.find("inf"), std::string::npos) << s;
            if (s.compare(0, 6, "$GPGGA") != 0)
                continue;
            const auto f = Fields(s);
            if (f.size() < 10 || f[6] == "0" || f[2].empty())
                continue;
            const double lat = NmeaDegrees(f[2], f[3], 2);
            const double lon = NmeaDegrees(f[4], f[5], 3);
            TpLla truth;
            EXPECT_EQ(
                1, TpEcefToLla(TpEcef{sc.rx[k].pos[0], sc.rx[k].pos[1], sc.rx[k].pos[2]}, truth));
            TpNed d;
            TpGeoDelta(d, TpLla{lat, lon, truth.hgt}, truth, false);
            errors.push_back(std::hypot(d.n, d.e));
            // Altitude above the geoid plus the geoid separation: the ellipsoid height.
            const double hgt = std::atof(f[9].c_str()) + std::atof(f[11].c_str());
            vErrors.push_back(std::fabs(hgt - truth.hgt));
        }
    }
    const std::string log = client.LogText();
    engine->Destroy(nullptr);
    EngineTestClient::current = nullptr;
    gSentences = nullptr;

    // The start is classified before the first fix by what the engine was given: a time within
    // 10 us, the scenario's ephemerides as assistance, no oscillator value, no start position.
    // After the first fix the initial data analysis is written once.
    auto count = [&log](const std::string& s) {
        size_t n = 0;
        for (size_t at = log.find(s); at != std::string::npos; at = log.find(s, at + s.size()))
            ++n;
        return n;
    };
    EXPECT_EQ(count("TPL_Startup Type: "), 1u);
    EXPECT_EQ(
        count("TPL_Startup Type: Cold,Tim[T],Osc[F],Pos[F],Eph[F],Cbee[F],Pqy[F],AEph[T]"), 1u);
    EXPECT_EQ(count("TpPeManager::Initial data analysis  v1.0"), 1u);
    EXPECT_EQ(count("TpPeManager::End Initial data analysis"), 1u);
    EXPECT_EQ(count("Init Position:  was not available"), 1u);
    EXPECT_EQ(count("Startup Type: Cold\n"), 1u);

    std::printf("GGA sentences with a fix: %zu of %zu epochs\n", errors.size(), sc.epochs.size());
    ASSERT_GE(errors.size(), sc.epochs.size() - 5);
    for (double e : errors)
        EXPECT_LT(e, 1.5); // GGA keeps 1e-4 minutes: about 0.2 m
    std::sort(vErrors.begin(), vErrors.end());
    std::printf("GGA height error median %.2f m, largest %.2f m\n", vErrors[vErrors.size() / 2],
        vErrors.back());
    EXPECT_LT(vErrors[vErrors.size() / 2], 1.5); // GGA keeps 0.1 m of altitude
    EXPECT_GE(gValidFixes, static_cast<int>(sc.epochs.size()) - 5);
}

// Real-time integrity data through the engine API: the satellite it lists as bad never appears
// among the satellites of a GSA sentence, while the other fixes go on.
TEST(EngineNav, IntegrityDataKeepASatelliteOutOfTheFixes)
{
    InstallInertChip();
    TpNavInstall();
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), "--duration 25 --seed 23 > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    EngineTestClient client;
    EngineTestClient::current = &client;
    std::vector<std::string> sentences;
    gSentences = &sentences;
    gValidFixes = 0;
    TpEngine* engine = TpEngine::Create(EngineTestClient::Callbacks());
    ASSERT_NE(engine, nullptr);
    engine->SetUserData(&client);
    engine->SetLogCallback(EngineTestClient::Log);
    engine->SetMicrosecondClock(EngineTestClient::ClockUs);
    auto* impl = static_cast<TpEngineImplStd*>(engine);
    const auto& e0 = sc.epochs.front();
    TpAsstTime loadTime;
    ASSERT_EQ(engine->SetAsstTime(&loadTime, 1000), 1);
    impl->GetPosEng()->GetTimeMgr()->Reset();
    impl->GetPosEng()->GetTimeMgr()->InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    for (const auto& e : sc.ephs) {
        TpAsstEph a;
        for (int i = 0; i < TpAsstEph::kWords; ++i)
            a.words[i] = e.words[static_cast<size_t>(i)];
        EXPECT_EQ(1, engine->SetAsstEph(&a));
    }
    // The highest satellite of the first epoch is listed bad.
    int bad = 0;
    double top = -90.0;
    for (const auto& t : sc.sats)
        if (t.k == e0.k && t.el > top) {
            top = t.el;
            bad = t.prn;
        }
    ASSERT_NE(bad, 0);
    TpAsstRti rti;
    rti.words[0] = 0xFFFFFFFFu;     // every GPS satellite covered
    rti.words[4] = 1u << (bad - 1); // one of them bad
    EXPECT_EQ(1, engine->SetRealTimeIntegrity(&rti));
    TpRequest* r = TpRequest::CreatePeriodic(1000, 120, 50, OnStatus, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    r->SetNmeaCallback(OnNmea);
    r->SetPositionCallback(OnPosition);
    ASSERT_EQ(engine->StartRequest(r), 1);
    int gsaWithFix = 0;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        m.SetConstellation(1);
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv)
                break;
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.flags.Set(4);
            v.ss = static_cast<float>(s.cn0 - 174.0);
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
        client.nowMs = 1000 + static_cast<uint32_t>(k) * 1000u;
        impl->GetPosEng()->SetSIGMeasuement(m);
    }
    for (const std::string& s : sentences) {
        if (s.compare(0, 6, "$GPGSA") != 0)
            continue;
        const auto f = Fields(s);
        ASSERT_GE(f.size(), 15u) << s;
        bool any = false;
        for (size_t i = 3; i < 15; ++i) {
            if (f[i].empty())
                continue;
            any = true;
            EXPECT_NE(std::atoi(f[i].c_str()), bad) << s;
        }
        gsaWithFix += any ? 1 : 0;
    }
    engine->Destroy(nullptr);
    EngineTestClient::current = nullptr;
    gSentences = nullptr;
    std::printf("GSA sentences with satellites: %d, valid fixes %d of %zu epochs\n", gsaWithFix,
        gValidFixes, sc.epochs.size());
    EXPECT_GE(gsaWithFix, static_cast<int>(sc.epochs.size()) - 8);
    EXPECT_GE(gValidFixes, static_cast<int>(sc.epochs.size()) - 8);
}

// The power mode the request state machine switches the chip to reaches the filter through the
// engine's links, and stays there until the next switch.
TEST(EngineNav, FilterKeepsThePowerModeOfTheChip)
{
    NavEngine eng(100000u, 2100, 300000000u);
    ASSERT_NE(eng.asst, nullptr) << "engine not loaded";
    // The navigation parts are the links the request state machine was given.
    auto* nav = static_cast<TpPeNavEngine*>(eng.pe->GetNavParts());
    TpReqSmLinks& links = *nav;
    TpPeKF& kf = nav->Kf();
    EXPECT_EQ(kf.GetPowerMode(), 0u);
    links.KfSetPowerMode(1);
    EXPECT_EQ(kf.GetPowerMode(), 1u);
    links.KfInitialize();
    EXPECT_EQ(kf.GetPowerMode(), 1u) << "a restart of the filter leaves the chip's mode";
    links.KfSetPowerMode(0);
    EXPECT_EQ(kf.GetPowerMode(), 0u);
}
