// The navigation message parser with the ionosphere and UTC models: the generator's on-air
// subframes routed to the managers, the models decoded with the published scale factors, their
// navigation words rebuilt, their NV records, and UTC time of day across a leap second worked
// out by hand from IS-GPS-200 20.3.3.5.2.4.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "TpPeIonoMgr.h"
#include "TpPeUtcMgr.h"
#include "TpUtlSlogCodec.h"
#include "asst_fixture.h"
#include "nv_lines.h"

namespace {

using asst_test::Scenario;

TpPeFrameMeas FrameOf(const navscen::Subframe& f)
{
    TpPeFrameMeas m;
    m.svId = static_cast<uint16_t>(f.prn);
    m.subFrame = static_cast<uint8_t>(f.sf);
    m.towSec = static_cast<uint32_t>((f.sow + 6) % 604800);
    for (int i = 0; i < 10; ++i)
        m.words[i] = f.DataWord(i);
    return m;
}

// The first frame starts one frame before page 18 of subframe 4.
constexpr const char* kPage18 = "--duration 60 --tow 346230 --seed 51";

TEST(TpPeNavMsgParserTest, OnAirSubframesReachEveryManager)
{
    Scenario s;
    ASSERT_TRUE(s.Make(kPage18));
    TpPeAsstMgr& asst = s.E().asst;
    for (const auto& f : s.Data().subframes) {
        TpPeFrameMeas m = FrameOf(f);
        asst.SetFrameMeas(&m);
        EXPECT_EQ(m.words[0] & TP_NAV_WORD_INVALID, 0u);
        EXPECT_EQ(m.words[1] & TP_NAV_WORD_INVALID, 0u);
        EXPECT_EQ(m.words[9] & TP_NAV_WORD_INVALID, 0u);
    }
    for (const auto& e : s.Data().ephs) {
        EXPECT_TRUE(asst.GpsEph().ValidSet().IsSet(static_cast<uint32_t>(e.prn))) << e.prn;
        EXPECT_TRUE(asst.GpsEph().VerifiedSet().IsSet(static_cast<uint32_t>(e.prn))) << e.prn;
    }

    // Ionosphere: the broadcast integers scaled by 2^-30, 2^-27, 2^-24, 2^-24 and 2^11, 2^14,
    // 2^16, 2^16.
    const auto& io = s.Data().models.iono;
    double alpha[4], beta[4];
    ASSERT_TRUE(asst.Iono().GetModel(alpha, beta));
    const double aScale[4]
        = {std::ldexp(1, -30), std::ldexp(1, -27), std::ldexp(1, -24), std::ldexp(1, -24)};
    const double bScale[4] = {2048, 16384, 65536, 65536};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(alpha[i], io[static_cast<size_t>(i)] * aScale[i]);
        EXPECT_EQ(beta[i], io[static_cast<size_t>(i + 4)] * bScale[i]);
    }
    TpAsstIono ai;
    ASSERT_TRUE(asst.Iono().GetAsstIono(&ai));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ai.alpha[i], io[static_cast<size_t>(i)]);
        EXPECT_EQ(ai.beta[i], io[static_cast<size_t>(i + 4)]);
    }

    // UTC: the terms with their scale factors, and words 6..9 as they were received.
    const auto& u = s.Data().models.utc;
    const TpPeUtcModel& m = asst.Utc().Model();
    ASSERT_TRUE(asst.Utc().IsValid());
    EXPECT_EQ(m.a1, u[0] * std::ldexp(1, -50));
    EXPECT_EQ(m.a0, u[1] * std::ldexp(1, -30));
    EXPECT_EQ(m.tot, u[2] * 4096);
    EXPECT_EQ(m.wnt, u[3]);
    EXPECT_EQ(m.dtls, u[4]);
    EXPECT_EQ(m.wnlsf, u[5]);
    EXPECT_EQ(m.dn, u[6]);
    EXPECT_EQ(m.dtlsf, u[7]);
    for (const auto& f : s.Data().subframes) {
        if (f.sf != 4 || f.page != 18)
            continue;
        for (int w = 3; w <= 5; ++w) {
            uint32_t word = 0;
            ASSERT_TRUE(asst.Iono().GetNavWords(&word, w));
            EXPECT_EQ(word >> 6, f.DataWord(w - 1) >> 6) << "iono word " << w;
        }
        for (int w = 6; w <= 9; ++w) {
            uint32_t word = 0;
            ASSERT_TRUE(asst.Utc().GetNavWords(&word, w));
            EXPECT_EQ(word >> 6, f.DataWord(w - 1) >> 6) << "utc word " << w;
        }
        break;
    }
    int32_t offset = 0;
    TpGpsTime now;
    now.week = static_cast<uint16_t>(s.Data().epochs[0].week);
    now.towMs = 346300000;
    ASSERT_TRUE(asst.Utc().GetUtcOffset(now, &offset));
    EXPECT_EQ(offset, u[4]);
}

TEST(TpPeNavMsgParserTest, IdentityChecksDropOrFlag)
{
    Scenario s;
    ASSERT_TRUE(s.Make(kPage18));
    TpPeAsstMgr& asst = s.E().asst;
    const navscen::Subframe* sf1 = nullptr;
    for (const auto& f : s.Data().subframes) {
        if (f.sf == 1 && sf1 == nullptr)
            sf1 = &f;
    }
    ASSERT_NE(sf1, nullptr);
    const uint32_t sv = static_cast<uint32_t>(sf1->prn);

    // A HOW naming subframe 2 drops the whole subframe 1: with subframes 2 and 3 the
    // satellite still has no ephemeris; the true subframe 1 completes it.
    std::vector<TpPeFrameMeas> frame;
    for (const auto& f : s.Data().subframes) {
        if (f.prn == sf1->prn && f.sow >= sf1->sow && f.sow < sf1->sow + 18)
            frame.push_back(FrameOf(f));
    }
    ASSERT_EQ(frame.size(), 3u);
    TpPeFrameMeas wrong = frame[0];
    wrong.words[1] = (wrong.words[1] & ~(7u << 8)) | (2u << 8);
    asst.SetFrameMeas(&wrong);
    asst.SetFrameMeas(&frame[1]);
    asst.SetFrameMeas(&frame[2]);
    EXPECT_TRUE(asst.GpsEph().ValidSet().IsClear(sv));
    asst.SetFrameMeas(&frame[0]);
    EXPECT_TRUE(asst.GpsEph().ValidSet().IsSet(sv));

    // A TLM with preamble 0x8A is flagged, the subframe still routed; a HOW whose time
    // disagrees, or whose balance bits are 01, is flagged too.
    struct Flag {
        int word;
        uint32_t xorMask;
    };
    const Flag flags[] = {{0, 1u << 22}, {1, 1u << 13}, {1, 1u}, {9, 2u}};
    for (const auto& fl : flags) {
        TpPeFrameMeas f = FrameOf(*sf1);
        f.words[fl.word] ^= fl.xorMask;
        asst.SetFrameMeas(&f);
        EXPECT_NE(f.words[fl.word] & TP_NAV_WORD_INVALID, 0u) << fl.word;
    }

    // A subframe 2 of satellite 40 reaches no manager.
    Scenario t;
    ASSERT_TRUE(t.Make(kPage18));
    TpPeFrameMeas sbas = frame[1];
    sbas.svId = 40;
    t.E().asst.SetFrameMeas(&sbas);
    sbas.svId = 8;
    TpPeFrameMeas gps = sbas;
    t.E().asst.SetFrameMeas(&gps);
    EXPECT_EQ(t.E().asst.GpsEph().ValidSet().Count(), 0);
}

TEST(TpPeIonoMgrTest, PageFromAnUnhealthyOrStaleSatelliteIsIgnored)
{
    Scenario s;
    ASSERT_TRUE(s.Make(kPage18));
    std::vector<const navscen::Subframe*> frame; // subframes 1..5 of the page-18 frame
    int prn = 0;
    for (const auto& f : s.Data().subframes) {
        if (f.sf == 4 && f.page == 18) {
            prn = f.prn;
            break;
        }
    }
    ASSERT_NE(prn, 0);
    for (const auto& f : s.Data().subframes) {
        if (f.prn == prn && f.page == 18)
            frame.push_back(&f);
    }
    ASSERT_EQ(frame.size(), 5u);
    struct Case {
        const char* name;
        uint32_t sf1Health; // health bits put into subframe 1 word 3
        bool sf5First;      // subframe 5 between subframe 1 and page 18
        bool valid;
    };
    const Case cases[] = {
        {"healthy", 0, false, true},
        {"health 0x01", 1, false, false},
        {"after subframe 5", 0, true, false},
    };
    for (const auto& c : cases) {
        TpPeIonoMgr iono;
        TpPeUtcMgr utc(&s.E().time);
        EXPECT_FALSE(iono.IsValid());
        TpAsstIono none;
        EXPECT_FALSE(iono.GetAsstIono(&none));
        TpPeFrameMeas f1 = FrameOf(*frame[0]);
        f1.words[2] = (f1.words[2] & ~(0x3Fu << 8)) | (c.sf1Health << 8);
        iono.SetFrameMeas(f1);
        utc.SetFrameMeas(f1);
        if (c.sf5First) {
            iono.SetFrameMeas(FrameOf(*frame[4]));
            utc.SetFrameMeas(FrameOf(*frame[4]));
        }
        iono.SetFrameMeas(FrameOf(*frame[3]));
        utc.SetFrameMeas(FrameOf(*frame[3]));
        EXPECT_EQ(iono.IsValid(), c.valid) << c.name;
        EXPECT_EQ(utc.IsValid(), c.valid) << c.name;
    }
}

using Lines = asst_test::NvLines;

TEST(TpPeNavModelsTest, NvRecordsRoundTrip)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(5000, 2449, 100000000, 10);
    TpPeIonoMgr iono;
    TpAsstIono ai;
    const int8_t a[4] = {12, 8, -64, -64}, b[4] = {44, 0, -3, -1};
    for (int i = 0; i < 4; ++i) {
        ai.alpha[i] = a[i];
        ai.beta[i] = b[i];
    }
    iono.SetAsstIono(ai);
    TpPeUtcMgr utc(&time);
    TpAsstUtc au;
    au.a1 = -3;
    au.a0 = 5;
    au.tot = 24;
    au.wnt = 145;
    au.dtls = 18;
    au.wnlsf = 155;
    au.dn = 7;
    au.dtlsf = 18;
    utc.SetAsstUtc(au);
    Lines lines;
    iono.Serialize(&lines);
    utc.Serialize(&lines);
    ASSERT_EQ(lines.records.size(), 2u);
    EXPECT_EQ(lines.records[0].Type(), 33u);
    EXPECT_EQ(lines.records[0].Length(), 1 + 32 + 16);
    EXPECT_EQ(lines.records[1].Type(), 35u);
    EXPECT_EQ(lines.records[1].Length(), 1 + 16 + 1 + 4 + 4 + 2 + 4);

    TpPeIonoMgr iono2;
    iono2.Deserialize(&lines.records[0]);
    TpAsstIono back;
    ASSERT_TRUE(iono2.GetAsstIono(&back));
    EXPECT_EQ(std::memcmp(&back, &ai, sizeof back), 0);
    // A second record after a valid model is ignored.
    TpUtlSlogCodec other = lines.records[0];
    iono2.SetAsstIono(TpAsstIono());
    iono2.Deserialize(&other);
    ASSERT_TRUE(iono2.GetAsstIono(&back));
    EXPECT_EQ(back.alpha[0], 0);

    TpPeUtcMgr utc2(&time);
    utc2.Deserialize(&lines.records[1]);
    TpAsstUtc ub;
    ASSERT_TRUE(utc2.GetAsstUtc(&ub));
    EXPECT_EQ(ub.a0, 5);
    EXPECT_EQ(ub.a1, -3);
    EXPECT_EQ(ub.tot, 24);
    EXPECT_EQ(ub.wnlsf, 155);
    EXPECT_EQ(utc2.Model().refWeek, 2449);
    EXPECT_EQ(utc2.Model().refMs, 100000000);
    // Version 1 leaves the model unchanged.
    TpUtlSlogCodec v1;
    v1.StartRecord(35, 1);
    v1.PutDouble(1.0);
    v1.PutDouble(0.0);
    v1.PutS8(30);
    v1.PutS32(0);
    v1.PutU8(0);
    v1.PutU8(0);
    v1.PutU8(1);
    v1.PutS8(30);
    TpPeUtcMgr utc3(&time);
    utc3.Deserialize(&v1);
    EXPECT_FALSE(utc3.IsValid());
}

// UTC time of day and GPS-UTC offsets by hand from the ICD's rules: 18 leap seconds, one more
// announced for the end of day 7 of week 2449 (the event falls 18 s into week 2450 in GPS time).
TEST(TpPeUtcMgrTest, TimeOfDayAcrossALeapSecond)
{
    TpPeUtcMgr utc(nullptr);
    TpAsstUtc au;
    au.dtls = 18;
    au.dtlsf = 19;
    au.wnlsf = 2449 % 256;
    au.wnt = 2449 % 256;
    au.dn = 7;
    TpGpsTime ref;
    ref.week = 2449;
    ref.towMs = 0;
    utc.SetAsstUtc(au, &ref);
    struct Case {
        uint16_t week;
        double tow;
        double tod;
        int32_t offset;
    };
    const Case cases[] = {
        {2449, 100000.0, 13582.0, 18},       // far from the event
        {2449, 604700.0, 86282.0, 18},       // in the six hours before
        {2450, 10.0, 86392.0, 18},           // GPS week turned, UTC day not yet
        {2450, 18.5, 86400.5, 18},           // the inserted second 23:59:60
        {2450, 19.5, 0.5, 19},               // the new UTC day
        {2450, 30000.0, 29981.0, 19},        // past and no longer near
        {2449 + 256, 100000.0, 13582.0, 18}, // week fields are 8-bit: 256 weeks on looks "before"
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(utc.UtcTimeOfDay(c.week, c.tow), c.tod, 1e-9) << c.week << ":" << c.tow;
        TpGpsTime g;
        g.week = c.week;
        g.towMs = static_cast<uint32_t>(c.tow * 1000);
        int32_t offset = 0;
        if (c.week < 2449 + 8) {
            ASSERT_TRUE(utc.GetUtcOffset(g, &offset));
            EXPECT_EQ(offset, c.offset) << c.week << ":" << c.tow;
        }
    }
    // A1 of 1e-6 s/s over 200000 s since t_ot adds 0.2 s.
    TpPeUtcMgr drift(nullptr);
    TpAsstUtc ad = au;
    ad.a1 = static_cast<int32_t>(std::lround(1e-6 * std::ldexp(1, 50)));
    ad.wnlsf = 0;
    drift.SetAsstUtc(ad, &ref);
    EXPECT_NEAR(drift.UtcTimeOfDay(2449, 200000.0), 200000.0 - 18.2 - 2 * 86400.0, 1e-6);

    // Eight weeks after the reference an offset is given, one second later none.
    TpGpsTime g;
    g.week = 2457;
    g.towMs = 0;
    int32_t offset = 0;
    EXPECT_TRUE(utc.GetUtcOffset(g, &offset));
    g.towMs = 1000;
    EXPECT_FALSE(utc.GetUtcOffset(g, &offset));

    // Update rule: an earlier reference is ignored, a later one with the same terms stored.
    TpAsstUtc other = au;
    other.dtls = 30;
    TpGpsTime earlier = ref;
    earlier.week = 2448;
    utc.SetAsstUtc(other, &earlier);
    EXPECT_EQ(utc.Model().dtls, 18);
    TpGpsTime later = ref;
    later.towMs = 1;
    utc.SetAsstUtc(au, &later);
    EXPECT_EQ(utc.Model().refMs, 1);
}

// The UTC offset with both polynomial terms and a reference time in the week before, from the
// published relation dt_UTC = dt_LS + A0 + A1 (t_E - t_ot + 604800 (WN - WN_t)), worked out
// here from the broadcast integers and their scale factors.
TEST(TpPeUtcMgrTest, PolynomialTermsAcrossTheReferenceWeek)
{
    TpAsstUtc au;
    au.a0 = 32212255; // x 2^-30 s: about 30 ms
    au.a1 = static_cast<int32_t>(std::lround(2e-9 * std::ldexp(1, 50)));
    au.tot = 100; // x 4096 s
    au.wnt = 2448 % 256;
    au.dtls = 18;
    au.dtlsf = 18;
    au.wnlsf = 2400 % 256;
    au.dn = 1;
    TpGpsTime ref;
    ref.week = 2449;
    ref.towMs = 0;
    TpPeUtcMgr utc(nullptr);
    utc.SetAsstUtc(au, &ref);
    const double a0 = std::ldexp(static_cast<double>(au.a0), -30);
    const double a1 = std::ldexp(static_cast<double>(au.a1), -50);
    const double tot = au.tot * 4096.0;
    for (const double tow : {50000.0, 300000.5, 604799.0}) {
        const double dt = 18.0 + a0 + a1 * (tow - tot + 604800.0 * (2449 - 2448));
        const double expected = std::fmod(tow - dt, 86400.0);
        EXPECT_NEAR(utc.UtcTimeOfDay(2449, tow), expected, 1e-9) << tow;
    }
}

} // namespace
