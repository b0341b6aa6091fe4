// The navigation parts' records in the engine's NV image: an engine given the scenario's
// ephemerides and ionosphere writes its image; a fresh engine reads it back and makes fixes
// from the generated measurements with what it read, as a warm start would.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

#include "FakeLogSink.h"
#include "TpMem.h"
#include "TpMeas.h"
#include "TpNvMem.h"
#include "TpPeGlnTimeMgr.h"
#include "TpPeAsstMgr.h"
#include "TpPeKfSatPosLink.h"
#include "TpPeMsmtMgr.h"
#include "TpPeNavEngine.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "navscen.h"
#include "tppe_kf.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// The platform's NV storage, one write session kept, read back in small pieces.
class MemoryStore : public TpNvMemSource, public TpUtlSlogOutput {
public:
    std::string image;
    std::string session;

    void ReadNv(TpNvMem* nv) override
    {
        for (size_t at = 0; at < image.size(); at += 13) {
            const std::string chunk = image.substr(at, 13);
            nv->FeedBytes(reinterpret_cast<const uint8_t*>(chunk.data()),
                static_cast<uint32_t>(chunk.size()));
        }
    }
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override
    {
        if (phase == 0)
            session.clear();
        if (phase == 1)
            session.append(reinterpret_cast<const char*>(bytes), length);
        if (phase == 2)
            image = session;
    }
};

} // namespace

TEST(NavNv, EphemeridesIonosphereAndPositionsSurviveTheImage)
{
    TpMemInit();
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), "--duration 10 > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const auto& e0 = sc.epochs.front();
    auto timeOf = [&](TpPeTimeManager& t) {
        t.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
            static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
        t.SetCurrentAsicLms(e0.lms);
    };
    MemoryStore store;
    TpLla start;
    EXPECT_EQ(1, TpEcefToLla(TpEcef{sc.rx[0].pos[0], sc.rx[0].pos[1], sc.rx[0].pos[2]}, start));
    start.lat += 0.005;

    {
        TpPeTimeManager time(nullptr, 0);
        timeOf(time);
        TpPeNavEngine nav(&time);
        for (const auto& e : sc.ephs) {
            TpAsstEph a;
            for (int i = 0; i < TpAsstEph::kWords; ++i)
                a.words[i] = e.words[static_cast<size_t>(i)];
            nav.SetAsstEph(a);
        }
        TpAsstIono iono;
        iono.alpha[0] = 12;
        iono.beta[0] = 44;
        nav.SetAsstIono(iono);
        // An assisted position (near the receiver, as a network would give it) and three
        // recent positions of the filter.
        nav.SetAsstPos(start.lat, start.lon, start.hgt, 2000.0, 100.0, 2);
        for (uint32_t i = 0; i < 3; ++i) {
            TpPeRecentPos r;
            r.lat = 45.0 + i;
            r.lon = 5.0 + i;
            r.hgt = 200.0 + i;
            r.acc1 = r.acc2 = 10.0 + i;
            r.week = static_cast<uint32_t>(e0.week);
            r.towMs = 1000u * (i + 1);
            r.modulus = 1024;
            nav.Kf().AddRecentPos(r);
        }
        TpNvMemParts parts;
        parts.time = &time;
        parts.owners = &nav;
        parts.source = &store;
        parts.output = &store;
        TpNvMem writer(parts);
        writer.Write();
    }
    ASSERT_FALSE(store.image.empty());

    TpPeTimeManager time(nullptr, 0);
    timeOf(time);
    TpPeNavEngine nav(&time);
    for (const auto& e : sc.ephs)
        EXPECT_NE(nav.Orbits().CheckEph(static_cast<uint16_t>(e.prn), e0.lms), 0);
    TpNvMemParts parts;
    parts.time = &time;
    parts.owners = &nav;
    parts.source = &store;
    parts.output = &store;
    TpNvMem reader(parts);
    ASSERT_TRUE(reader.Read());
    // The image carries the time only as a reference for its own records: the engine's time
    // comes again from assistance.
    if (!time.IsTimeKnown())
        timeOf(time);
    for (const auto& e : sc.ephs)
        EXPECT_EQ(nav.Orbits().CheckEph(static_cast<uint16_t>(e.prn), e0.lms), 0) << e.prn;
    // The assisted position, and the recent positions back in the filter.
    double lat = 0.0, lon = 0.0, alt = 0.0;
    ASSERT_TRUE(nav.GetAsstPosLla(&lat, &lon, &alt));
    EXPECT_DOUBLE_EQ(lat, start.lat);
    EXPECT_DOUBLE_EQ(lon, start.lon);
    // The position read starts the filter as a stored one.
    EXPECT_EQ(nav.Kf().GetInitPos().source, 3);
    EXPECT_DOUBLE_EQ(nav.Kf().GetInitPos().lat, start.lat);
    ASSERT_EQ(nav.Kf().GetRecentPosCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const TpPeRecentPos& r = nav.Kf().GetRecentPos(i);
        EXPECT_DOUBLE_EQ(r.lat, 45.0 + i);
        EXPECT_DOUBLE_EQ(r.acc1, 10.0 + i);
        EXPECT_EQ(r.week, static_cast<uint32_t>(e0.week));
        EXPECT_EQ(r.towMs, 1000u * (i + 1));
    }
    float a[4], b[4];
    ASSERT_TRUE(nav.Orbits().GetIono(a, b));
    EXPECT_FLOAT_EQ(a[0], 12.0f * std::ldexp(1.0f, -30));
    EXPECT_FLOAT_EQ(b[0], 44.0f * 2048.0f);

    // Fixes from what was read.
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(&time, &osc);
    int valid = 0;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const auto& e = sc.epochs[k];
        TpMeas m;
        m.Clear();
        m.timeLms = e.lms;
        int n = 0;
        for (const auto& s : e.sats) {
            if (n >= TpMeas::kMaxSv)
                break;
            TpMeasSv& v = m.sv[n++];
            v.Init(static_cast<uint16_t>(s.prn));
            v.flags.Set(TP_MEAS_CL);
            v.rstBias = s.txTow;
            v.rstBiasErr = 2.0 / 299792458.0;
        }
        time.SetCurrentAsicLms(e.lms);
        msmt.CurrentDoppler(m, 24);
        nav.Kf().SetMsmt(nullptr, &msmt);
        const TpPeKfPosition& p = nav.Kf().GetPosition();
        if (p.valid == 0)
            continue;
        ++valid;
        TpLla truth;
        EXPECT_EQ(1, TpEcefToLla(TpEcef{sc.rx[k].pos[0], sc.rx[k].pos[1], sc.rx[k].pos[2]}, truth));
        TpNed d;
        TpGeoDelta(d, TpLla{p.lat, p.lon, p.hgt}, truth, true);
        EXPECT_LT(std::hypot(d.n, d.e), 15.0) << k; // the troposphere is not in the data
        // Each satellite's record in the measurement manager keeps the elevation the update
        // saw it at (whole degrees, truncated).
        for (const auto& t : sc.sats) {
            if (t.k != e.k || !nav.Kf().State().prUsed.IsSet(static_cast<uint32_t>(t.prn)))
                continue;
            EXPECT_NEAR(
                msmt.GetSvRecord(static_cast<uint16_t>(t.prn)).elevationDeg, std::trunc(t.el), 1.0)
                << t.prn;
        }
    }
    EXPECT_GE(valid, static_cast<int>(sc.epochs.size()) - 1);
}

// Issue numbers of the ephemerides the filter's satellite link holds: IODE and IODC of a GPS
// ephemeris as given, -1 and -1 without one and for SBAS.
TEST(NavLinks, EphemerisIssueNumbers)
{
    TpMemInit();
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(navscen::Generate(dir.path(), "--duration 1 > /dev/null"), 0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(dir.path(), &sc));
    const auto& e0 = sc.epochs.front();
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(e0.lms, static_cast<uint16_t>(e0.week),
        static_cast<uint32_t>(std::lround(e0.tow * 1000.0)), 10);
    time.SetCurrentAsicLms(e0.lms);
    TpPeKfSatPosLink link(&time);
    ASSERT_FALSE(sc.ephs.empty());
    const auto& e = sc.ephs.front();
    TpAsstEph a;
    for (int i = 0; i < TpAsstEph::kWords; ++i)
        a.words[i] = e.words[static_cast<size_t>(i)];
    a.words[6] = 0x1A3; // IODC; its low byte is the IODE
    ASSERT_EQ(link.SetAsstEph(a), 1);
    TpPeKF kf(&time, &link);
    int32_t first = 0;
    int32_t second = 0;
    EXPECT_EQ(kf.GetEphIssue(static_cast<uint16_t>(e.prn), e0.lms, &first, &second), 1);
    EXPECT_EQ(first, 0xA3);
    EXPECT_EQ(second, 0x1A3);
    // A GPS satellite without ephemeris and an SBAS satellite.
    uint16_t missing = 1;
    auto held = [&](uint16_t prn) {
        for (const auto& other : sc.ephs)
            if (other.prn == prn)
                return true;
        return false;
    };
    while (held(missing))
        ++missing;
    for (uint16_t id : {missing, uint16_t{40}}) {
        first = second = 0;
        EXPECT_EQ(kf.GetEphIssue(id, e0.lms, &first, &second), 0) << id;
        EXPECT_EQ(first, -1) << id;
        EXPECT_EQ(second, -1) << id;
    }
}

// The oscillator model across a restart: the offset comes back from the image, and the
// uncertainty is aged by the hours the engine was off (98 ppb up to two hours, one ppb a second
// beyond). A stored value that was never validated stays unusable.
TEST(NavNv, OscillatorModelSurvivesTheImage)
{
    TpMemInit();
    const uint16_t week = 2300;
    const uint32_t towMs = 100000000u;
    struct Case {
        double unc;      // as stored, a fraction
        uint32_t offS;   // time the engine was off
        int16_t wantUnc; // ppb after start-up
    } cases[] = {{40e-9, 3600, 98}, {40e-9, 7300, 140}, {150e-9, 60, 301}};
    for (const Case& c : cases) {
        MemoryStore store;
        {
            TpPeTimeManager time(nullptr, 0);
            time.InitializeWithGpsTime(5000, week, towMs, 10);
            time.SetCurrentAsicLms(5000);
            TpPeNavEngine nav(&time);
            nav.SetOscOff(-153.4e-9, c.unc);
            TpNvMemParts parts;
            parts.time = &time;
            parts.owners = &nav;
            parts.source = &store;
            parts.output = &store;
            TpNvMem writer(parts);
            writer.Write();
        }
        ASSERT_FALSE(store.image.empty());
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(9000, week, towMs + c.offS * 1000u, 10);
        time.SetCurrentAsicLms(9000);
        TpPeNavEngine nav(&time);
        TpNvMemParts parts;
        parts.time = &time;
        parts.owners = &nav;
        parts.source = &store;
        parts.output = &store;
        TpNvMem reader(parts);
        ASSERT_TRUE(reader.Read());
        double offset = 0.0;
        double unc = 0.0;
        uint32_t stamp = 0;
        nav.GetOscOff(&offset, &unc, &stamp);
        EXPECT_EQ(std::lround(offset * 1e9), -153) << c.offS;
        EXPECT_EQ(std::lround(unc * 1e9), c.wantUnc) << c.offS;
        EXPECT_EQ(stamp, 9000u) << c.offS;
    }
}

// The extended-ephemeris manager's bad sets and file identifier, the GLONASS inter-channel
// biases and the GLONASS time record come back from the image; a satellite marked bad stays out of use after the restart.
TEST(NavNv, ExtendedEphemerisBadSetsAndChannelBiasesSurviveTheImage)
{
    TpMemInit();
    const uint8_t file[16] = {0xA5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0x5A};
    MemoryStore store;
    {
        TpPeTimeManager time(nullptr, 0);
        time.InitializeWithGpsTime(5000, 2300, 100000000u, 10);
        TpPeGlnTimeMgr glnTime(nullptr, &time); // outlives the parts bound to it
        TpPeNavEngine nav(&time);
        TpPeAsstMgr& asst = *nav.Orbits().Asst();
        asst.Pqy().SetFileId(file);
        asst.MarkPqyBad(TP_GNSS_GPS, 17);
        asst.Icb().Set(3, 1400000000u, 2.75, 0.25); // GLONASS channel -4
        nav.BindGlnTime(&glnTime);
        glnTime.SetTimeParams(8, 367, 0, 0, -1); // a negative leap second announced
        TpNvMemParts parts;
        parts.time = &time;
        parts.owners = &nav;
        parts.source = &store;
        parts.output = &store;
        TpNvMem writer(parts);
        writer.Write();
    }
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(9000, 2300, 100060000u, 10);
    TpPeGlnTimeMgr glnTime(nullptr, &time);
    TpPeNavEngine nav(&time);
    nav.BindGlnTime(&glnTime);
    TpNvMemParts parts;
    parts.time = &time;
    parts.owners = &nav;
    parts.source = &store;
    parts.output = &store;
    TpNvMem reader(parts);
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(glnTime.LeapNotice(), -1) << "the GLONASS time record came back";
    TpPeAsstMgr& asst = *nav.Orbits().Asst();
    EXPECT_TRUE(asst.IsPqyBad(TP_GNSS_GPS, 17));
    EXPECT_FALSE(asst.IsPqyBad(TP_GNSS_GPS, 16));
    uint8_t id[16] = {};
    ASSERT_EQ(asst.Pqy().GetFileId(id, 16), 16u);
    EXPECT_EQ(id[0], 0xA5);
    EXPECT_EQ(id[15], 0x5A);
    uint32_t set = 0;
    double bias = 0.0, var = 0.0;
    ASSERT_TRUE(asst.Icb().Get(3, &set, &bias, &var));
    EXPECT_EQ(set, 1400000000u);
    EXPECT_DOUBLE_EQ(bias, 2.75);
}

namespace {

// An engine's image with the stored altitude of the altitude assistance.
std::string ImageWithAltitude(double lat, double lon, float variance)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(5000, 2300, 100000000u, 10);
    TpPeNavEngine nav(&time);
    TpPeAltAsst::StoreRam(nav.Kf(), lat, lon, variance, false);
    TpPeAltAsst::StoreNv(nav.Kf());
    MemoryStore store;
    TpNvMemParts parts;
    parts.time = &time;
    parts.owners = &nav;
    parts.output = &store;
    TpNvMem writer(parts);
    writer.Write();
    return store.image;
}

// The stored and the working copy of the altitude reference in a fresh engine that read the
// image.
std::pair<TpPeKF::AltStore, TpPeKF::AltStore> AltitudeCopiesAfterReading(const std::string& image)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(9000, 2300, 100100000u, 10);
    TpPeNavEngine nav(&time);
    MemoryStore store;
    store.image = image;
    TpNvMemParts parts;
    parts.time = &time;
    parts.owners = &nav;
    parts.source = &store;
    TpNvMem reader(parts);
    (void)reader.Read();
    return {nav.Kf().GetAltStore(true), nav.Kf().GetAltStore(false)};
}

TpPeKF::AltStore StoredAltitudeAfterReading(const std::string& image)
{
    return AltitudeCopiesAfterReading(image).first;
}

} // namespace

// The altitude assistance's stored altitude is kept in the image as its own record and comes
// back in a fresh engine; a record whose bytes were changed is refused, not taken.
TEST(NavNv, StoredAltitudeSurvivesTheImageAndADamagedRecordIsRefused)
{
    TpMemInit();
    const std::string image = ImageWithAltitude(48.137154, 11.576124, 400.0f);
    const size_t at = image.find("@^@av");
    ASSERT_NE(at, std::string::npos) << image;
    const TpPeKF::AltStore back = StoredAltitudeAfterReading(image);
    ASSERT_TRUE(back.valid);
    EXPECT_DOUBLE_EQ(back.lat, 48.137154);
    EXPECT_DOUBLE_EQ(back.lon, 11.576124);
    EXPECT_FLOAT_EQ(back.sqrtVar, 20.0f);
    EXPECT_FLOAT_EQ(back.sigma, 20.0f);
    // The restarted engine's altitude measurements and its refresh of the reference work on the
    // working copy: it starts as the stored one, not empty (an empty one would give no altitude
    // measurement and be replaced by the first fix, however poor its height).
    const TpPeKF::AltStore working = AltitudeCopiesAfterReading(image).second;
    ASSERT_TRUE(working.valid);
    EXPECT_DOUBLE_EQ(working.lat, 48.137154);
    EXPECT_DOUBLE_EQ(working.alt, back.alt);
    EXPECT_FLOAT_EQ(working.sigma, 20.0f);
    EXPECT_FLOAT_EQ(working.sqrtVar, 20.0f);

    // One payload character of the record changed (a valid base64 character, so the line
    // still decodes): its check no longer matches.
    std::string damaged = image;
    const size_t payload = at + 30; // inside the latitude's octets
    ASSERT_LT(payload, image.find('\n', at));
    damaged[payload] = damaged[payload] == 'A' ? 'B' : 'A';
    PublishedLog log;
    const auto refusedCopies = AltitudeCopiesAfterReading(damaged);
    EXPECT_FALSE(refusedCopies.first.valid);
    EXPECT_FALSE(refusedCopies.second.valid);
    bool refused = false;
    for (const std::string& l : log.sink.lines)
        refused = refused || l.find("Alt Asst record in NVRAM refused") != std::string::npos;
    EXPECT_TRUE(refused);
}
