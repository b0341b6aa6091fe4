// The extended-ephemeris file reader over real managers: predictions written from the simulated
// chip's scenario orbits give satellite positions on those orbits before any ephemeris is
// decoded; damaged, short, expired and oversized files are refused or stall as the format says;
// chunking does not matter; the base-and-deltas layout and the other sections land where they
// belong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "FakeLogSink.h"
#include "TpPeAsstMgr.h"
#include "TpPeGlnTimeMgr.h"
#include "TpPePqyReader.h"
#include "TpPeTimeManager.h"
#include "tppqy_file.h"

namespace {

constexpr uint32_t kWeek = 2400;
constexpr uint32_t kTow = 345600;
constexpr uint32_t kWeekStart = kWeek * 604800u;
constexpr uint32_t kNow = kWeekStart + kTow + 1800;

// A scenario with the built-in circular sky and one eccentric, inclined orbit flown as PRN 30.
TpChipScenario Sky()
{
    TpChipScenario s;
    s.gpsWeek = kWeek;
    s.gpsTowS = kTow;
    TpChipScenario::Orbit o;
    o.prn = 30;
    o.week = kWeek;
    o.toaS = 319488;
    o.e = 0.0123;
    o.inclinationRad = 0.9599;
    o.omegaDotRadS = -8.1e-9;
    o.sqrtA = 5153.62;
    o.omega0Rad = -1.234;
    o.omegaRad = 0.87;
    o.m0Rad = 2.2;
    for (int prn = 1; prn <= 24; ++prn) {
        TpChipScenario::Orbit c = o;
        c.prn = prn;
        c.e = 0.0;
        c.sqrtA = std::sqrt(26559700.0);
        c.inclinationRad = 55.0 * 3.14159265358979323846 / 180.0;
        c.omegaDotRadS = 0.0;
        c.omega0Rad = ((prn - 1) / 4) * 3.14159265358979323846 / 3;
        c.omegaRad = 0.0;
        c.m0Rad = ((prn - 1) % 4) * 3.14159265358979323846 / 2;
        s.orbits.push_back(c);
    }
    s.orbits.push_back(o);
    return s;
}

struct Engine {
    TpPeTimeManager time{nullptr, 0};
    std::unique_ptr<TpPeAsstMgr> asst;
    explicit Engine(uint32_t nowS = kNow)
    {
        time.InitializeWithGpsTime(
            1000, static_cast<uint16_t>(nowS / 604800u), (nowS % 604800u) * 1000u, 10);
        (void)time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel);
        asst = std::make_unique<TpPeAsstMgr>(&time);
    }
    int EphCount()
    {
        int n = 0;
        for (uint8_t sv = 1; sv <= 32; ++sv) {
            TpPeEphRecord r;
            n += asst->GpsEph().GetEph(sv, &r, false) ? 1 : 0;
        }
        return n;
    }
};

struct ReadResult {
    int success = 0;
    uint32_t count = 0;
    uint32_t state = 0;
};

// One file read as the engine does it: construct, feed in chunks, destroy (which applies).
ReadResult Read(TpPeAsstMgr& asst, uint32_t nowS, const TpPqyBytes& file, size_t chunk = 8192)
{
    ReadResult out;
    TpPePqyReader reader(&asst.Pqy(), nowS, &asst.ClkCal());
    for (size_t at = 0; at < file.size(); at += chunk) {
        const size_t n = std::min(chunk, file.size() - at);
        // Each chunk in a buffer of its own, so reading past it is caught.
        std::vector<uint8_t> piece(
            file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        reader.Feed(piece.data(), static_cast<uint32_t>(n));
    }
    out.success = reader.Succeeded();
    out.count = reader.BytesFed();
    out.state = reader.State();
    return out;
}

bool Has(const FakeLogSink& sink, const std::string& text)
{
    return sink.Joined().find(text) != std::string::npos;
}

std::vector<int> Prns()
{
    std::vector<int> prns;
    for (int prn = 1; prn <= 24; ++prn)
        prns.push_back(prn);
    prns.push_back(30);
    return prns;
}

// Predictions every four hours from a day before now to two days after.
TpPqyBytes Predictions(const TpChipModel& model, const TpChipScenario& s, uint32_t firstS)
{
    return TpPqyGpsSection(model, s, Prns(), firstS, 14400, 18);
}

TpPqyBytes Cat(std::initializer_list<TpPqyBytes> parts)
{
    TpPqyBytes out;
    for (const TpPqyBytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The nearest block's predictions place every satellite on its scenario orbit, from an hour
// before now to an hour after, to the quantisation of the broadcast fields; nothing was decoded
// from the sky.
TEST(TpPePqyReaderTest, PredictionsFollowTheScenarioOrbits)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const uint32_t first = kWeekStart + kTow - 86400; // a multiple of 7200
    const TpPqyBytes file = TpPqyFile(Predictions(model, s, first), 0x1234);
    Engine e;
    PublishedLog log;
    const ReadResult r = Read(*e.asst, kNow, file);
    EXPECT_EQ(r.success, 1);
    EXPECT_EQ(r.count, file.size());
    EXPECT_TRUE(Has(log.sink, "GPS PQY age 1.0d (88200s)\n")) << log.sink.Joined();
    const TpPePqyConstRecord* period = e.asst->Pqy().Record(0);
    EXPECT_EQ(period->startS, first);
    EXPECT_EQ(period->endS, first + 17 * 14400);
    uint8_t id[16] = {};
    ASSERT_EQ(e.asst->Pqy().GetFileId(id, sizeof id), 16u);
    EXPECT_EQ(0, std::memcmp(id, file.data() + 12, 16));

    double worst = 0.0;
    for (int prn : Prns()) {
        TpPeEphRecord rec;
        ASSERT_TRUE(e.asst->GpsEph().GetEph(static_cast<uint8_t>(prn), &rec, false)) << prn;
        EXPECT_EQ(rec.sourceKind, TP_EPH_SRC_PQY);
        // The block nearest to now (1800 s after a block's time).
        EXPECT_EQ(static_cast<uint32_t>(rec.toe), kTow) << prn;
        for (double dt = -3600.0; dt <= 3600.0; dt += 900.0) {
            const double tow = kTow + 1800.0 + dt;
            TpSatPos p;
            ASSERT_EQ(e.asst->GpsEph().GetSatPos(static_cast<uint8_t>(prn), (tow - rec.toc) * 1e3,
                          (tow - rec.toe) * 1e3, 0.0, &p),
                1);
            double truth[3];
            model.SatPosition(prn, tow, truth);
            const double d = std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]);
            worst = std::max(worst, d);
        }
    }
    EXPECT_LT(worst, 0.5);
    RecordProperty("worst_position_error_mm", static_cast<int>(worst * 1000));
}

// Refused files: nothing reaches the managers, the log says why, and the reader never reads
// past what it was given (each chunk lives in its own buffer under the address sanitizer).
TEST(TpPePqyReaderTest, DamagedShortEmptyAndExpiredFilesAreRefused)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const uint32_t first = kWeekStart + kTow - 86400;
    const TpPqyBytes good = TpPqyFile(Predictions(model, s, first));
    TpPqyBytes damaged = good;
    damaged[good.size() / 2] ^= 0x10;
    TpPqyBytes badMagic = good;
    badMagic[0] = 0;
    TpPqyBytes badVersion = good;
    badVersion[8] = 2;
    // Nearest block 10801 s and 10800 s from now.
    const TpPqyBytes expired = TpPqyFile(Predictions(model, s, kNow + 10801));
    const TpPqyBytes edge
        = TpPqyFile(TpPqyGpsSection(model, s, Prns(), kWeekStart + kTow + 7200, 7200, 1));
    struct Case {
        const char* name;
        TpPqyBytes file;
        uint32_t nowS;
        const char* line; // expected in the log (null: none of the refusals)
        bool applied;
    };
    const Case cases[] = {
        {"digest broken", damaged, kNow, "PQY ignored (integrity)\n", false},
        {"shorter than the header", TpPqyBytes(good.begin(), good.begin() + 20), kNow,
            "PQY ignored (integrity)\n", false},
        {"cut in a block", TpPqyBytes(good.begin(), good.begin() + 900), kNow,
            "PQY ignored (integrity)\n", false},
        {"empty", {}, kNow, "PQY not read (no data)\n", false},
        {"bad magic", badMagic, kNow, "PQY error code 0.630\n", false},
        {"bad version", badVersion, kNow, "PQY error code 0.630\n", false},
        {"nearest prediction 10801 s away", expired, kNow, "PQY error code 7.923\n", false},
        {"nearest prediction 10800 s away", edge, kWeekStart + kTow + 7200 - 10800, nullptr, true},
    };
    for (const Case& c : cases) {
        Engine e(c.nowS);
        PublishedLog log;
        const ReadResult r = Read(*e.asst, c.nowS, c.file);
        if (c.line != nullptr)
            EXPECT_TRUE(Has(log.sink, c.line)) << c.name << ": " << log.sink.Joined();
        EXPECT_EQ(e.EphCount(), c.applied ? 25 : 0) << c.name;
        EXPECT_FALSE(Has(log.sink, "error code") && c.applied) << c.name;
        uint8_t id[16];
        const bool digestOk
            = c.applied || std::string(c.name).find("prediction") != std::string::npos;
        EXPECT_EQ(e.asst->Pqy().GetFileId(id, sizeof id), digestOk ? 16u : 0u) << c.name;
        if (std::string(c.name) == "bad magic")
            EXPECT_EQ(r.state, TpPePqyReader::kStopped);
    }
}

// Two blocks as far from now: the earlier one is taken.
TEST(TpPePqyReaderTest, EqualAgesChooseTheEarlierBlock)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const uint32_t now = kWeekStart + kTow + 3600;
    const TpPqyBytes file
        = TpPqyFile(TpPqyGpsSection(model, s, Prns(), kWeekStart + kTow, 7200, 2));
    Engine e(now);
    (void)Read(*e.asst, now, file);
    TpPeEphRecord rec;
    ASSERT_TRUE(e.asst->GpsEph().GetEph(30, &rec, false));
    EXPECT_EQ(static_cast<uint32_t>(rec.toe), kTow);
}

// Chunks of one byte, of odd sizes and the whole file give the same managers' state.
TEST(TpPePqyReaderTest, ChunkSizeDoesNotMatter)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const TpPqyBytes file = TpPqyFile(Predictions(model, s, kWeekStart + kTow - 86400));
    std::vector<std::array<TpAsstEph, 32>> results;
    for (size_t chunk : {file.size(), size_t{1}, size_t{7}, size_t{2316}, size_t{2317}}) {
        Engine e;
        const ReadResult r = Read(*e.asst, kNow, file, chunk);
        EXPECT_EQ(r.count, file.size()) << chunk;
        EXPECT_EQ(r.success, 1) << chunk;
        std::array<TpAsstEph, 32> ephs{};
        for (uint8_t sv = 1; sv <= 32; ++sv)
            (void)e.asst->GpsEph().GetAsstEph(sv, &ephs[sv - 1]);
        results.push_back(ephs);
    }
    for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(0, std::memcmp(results[0].data(), results[i].data(), sizeof results[0])) << i;
}

// Base and deltas: block 0 carries the base records and the descriptors; a chosen delta block
// adds to or replaces the fields it names and empties every slot it does not update.
TEST(TpPePqyReaderTest, DeltaBlocksUpdateTheBaseRecords)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const uint32_t base = kWeekStart + kTow - 7200;
    std::vector<TpPqyEphRecord> records;
    for (int prn = 1; prn <= 8; ++prn)
        records.push_back(TpPqyRecordOf(model.LnavOrbit(prn, base - kWeekStart - 3600.0)));
    std::vector<uint8_t> desc(36, 0);
    desc[0] = TpPqyDescriptor(true, false, false, 6);   // slot
    desc[19] = TpPqyDescriptor(true, true, true, 32);   // M0 added
    desc[24] = TpPqyDescriptor(true, false, false, 16); // toe replaced
    desc[13] = TpPqyDescriptor(true, false, false, 16); // toc replaced
    const TpPqyEphRecord& r3 = records[2];
    const TpPqyEphRecord& r7 = records[6];
    // Slots 2 and 6 (PRNs 3 and 7) move on by two hours: the mean anomaly and the times.
    auto moved = [&](const TpPqyEphRecord& r, int prn) {
        const TpPqyEphRecord next
            = TpPqyRecordOf(model.LnavOrbit(prn, base + 7200 - kWeekStart - 3600.0));
        TpPqyEphRecord d{};
        d[0] = r[0];
        d[19] = next[19] - r[19];
        d[24] = next[24];
        d[13] = next[13];
        return d;
    };
    const TpPqyBytes block0 = TpPqyFullBlock(records, kTpPqyEphWidths, false, desc);
    const TpPqyBytes block1
        = TpPqyDeltaBlock(std::vector<TpPqyEphRecord>{moved(r3, 3), moved(r7, 7)}, desc);
    const TpPqyBytes section
        = TpPqySection(0x00BBCC00u, TpPqyEphBody(2, {{base, block0}, {base + 7200, block1}}));
    struct Case {
        const char* name;
        uint32_t nowS;
        std::vector<int> present;
        uint32_t toeTow;
    };
    const Case cases[] = {
        {"delta chosen", base + 7200 + 60, {3, 7}, kTow},
        {"block 0 chosen", base + 60, {1, 2, 3, 4, 5, 6, 7, 8}, kTow - 7200},
    };
    for (const Case& c : cases) {
        Engine e(c.nowS);
        PublishedLog log;
        const ReadResult r = Read(*e.asst, c.nowS, TpPqyFile(section));
        EXPECT_EQ(r.success, 1) << c.name << log.sink.Joined();
        for (int prn = 1; prn <= 32; ++prn) {
            const bool want = std::find(c.present.begin(), c.present.end(), prn) != c.present.end();
            TpPeEphRecord rec;
            ASSERT_EQ(e.asst->GpsEph().GetEph(static_cast<uint8_t>(prn), &rec, false), want)
                << c.name << " prn " << prn;
            if (!want)
                continue;
            EXPECT_EQ(static_cast<uint32_t>(rec.toe), c.toeTow) << c.name;
            // Where the satellite is at now, against the scenario's orbit.
            const double tow = c.nowS - kWeekStart;
            TpSatPos p;
            ASSERT_EQ(e.asst->GpsEph().GetSatPos(static_cast<uint8_t>(prn), (tow - rec.toc) * 1e3,
                          (tow - rec.toe) * 1e3, 0.0, &p),
                1);
            double truth[3];
            model.SatPosition(prn, tow, truth);
            EXPECT_LT(std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]), 0.5)
                << c.name << " prn " << prn;
        }
    }
}

// A block longer than the input buffer stalls the reader: what came before it still applies
// when the digest matches, the rest is only digested.
TEST(TpPePqyReaderTest, OversizedBlockStallsAfterWhatCameBefore)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const uint32_t first = kWeekStart + kTow;
    const TpPqyBytes fits = TpPqyGpsSection(model, s, Prns(), first, 7200, 1);
    // 33 records do not fit the 2312 bytes a block may have.
    std::vector<TpPqyEphRecord> many;
    for (int i = 0; i < 33; ++i)
        many.push_back(TpPqyRecordOf(model.LnavOrbit(1 + i % 24, first - kWeekStart - 3600.0)));
    TpPqyBytes big = TpPqyFullBlock(many, kTpPqyEphWidths, true, {});
    big[0] = 0xF8; // the count field says 32 records; the block's length is what stalls
    ASSERT_GT(big.size(), 2312u);
    const TpPqyBytes stalled = TpPqySection(0x00BBDD00u, TpPqyEphBody(1, {{first, big}}));
    const TpPqyBytes file = TpPqyFile(Cat({fits, stalled}));
    Engine e;
    PublishedLog log;
    const ReadResult r = Read(*e.asst, kNow, file, 100);
    EXPECT_LT(r.count, file.size());
    EXPECT_EQ(e.EphCount(), 25) << log.sink.Joined();
    EXPECT_FALSE(Has(log.sink, "integrity"));
}

// Almanac and satellite records, an unknown section passed over, and the almanac's gate: without an
// ephemeris section and a reference time the almanac is not applied.
TEST(TpPePqyReaderTest, OtherSectionsReachTheirManagers)
{
    TpPqyBits alm;
    alm.Put(0, 32); // the length word, filled in below
    alm.Put(4, 16);
    alm.Align();
    alm.Put(kWeek & 0xFF, 8);
    alm.Put(0, 6); // one record
    alm.Align();
    const uint32_t almFields[][2] = {{4, 6}, {1234, 16}, {78, 8}, {0x0F00, 16}, {0xFD40, 16},
        {0, 8}, {10554893, 24}, {0x123456, 24}, {0x654321, 24}, {0x0ABCDE, 24}, {5, 11}, {1, 11}};
    for (const auto& f : almFields)
        alm.Put(f[0], f[1]);
    alm.Align();
    TpPqyBytes almBody = alm.Bytes(true);
    const uint32_t len = static_cast<uint32_t>(almBody.size() - 4);
    almBody[0] = static_cast<uint8_t>(len >> 24);
    almBody[1] = static_cast<uint8_t>(len >> 16);
    almBody[2] = static_cast<uint8_t>(len >> 8);
    almBody[3] = static_cast<uint8_t>(len);
    const TpPqyBytes almSection = TpPqySection(0xAA11AACCu, almBody);

    TpPqyBits sat;
    sat.Put(2, 5); // three records, the last one out of range
    sat.Align();
    for (uint32_t number : {5u, 9u, 40u}) {
        sat.Put(number, 7);
        for (uint32_t t : {0x801u, 0x12345u, 0xFFFFFu, 7u})
            sat.Put(t, t == 0x801u ? 12 : 20);
        sat.Align();
    }
    const TpPqyBytes satBlock = sat.Bytes(false);
    const TpPqyBytes satSection = TpPqySection(0x0DEC2067u,
        Cat({TpPqyLe32(0), TpPqyLe32(0xABCD), TpPqyLe32(static_cast<uint32_t>(satBlock.size())),
            satBlock}));
    // A body longer than its parts: the rest is passed over, the next section still found.
    const TpPqyBytes ref = TpPqySection(0xFFCCFFCCu, Cat({TpPqyLe32(kNow - 86400), TpPqyLe32(0)}));
    const TpPqyBytes unknown = TpPqySection(0x01020304u, TpPqyBytes(37, 0xEE));

    struct Case {
        const char* name;
        TpPqyBytes sections;
        bool almanac;
    };
    const Case cases[] = {
        {"reference time a day old", Cat({unknown, ref, almSection, satSection}), true},
        {"no reference time, no ephemerides", Cat({almSection, unknown, satSection}), false},
    };
    for (const Case& c : cases) {
        Engine e;
        PublishedLog log;
        const ReadResult r = Read(*e.asst, kNow, TpPqyFile(c.sections));
        EXPECT_EQ(r.success, 0) << c.name; // the satellite number 40
        EXPECT_TRUE(Has(log.sink, "PQY error code 21.1688\n")) << c.name;
        TpAsstAlm a;
        const bool got = e.asst->Alm().GetAsstAlm(4, &a) == 1 && a.sqrtA == 10554893u;
        EXPECT_EQ(got, c.almanac) << c.name;
        if (got) {
            EXPECT_EQ(a.e, 1234);
            EXPECT_EQ(a.omegaDot, static_cast<int16_t>(0xFD40));
            EXPECT_NEAR(a.m0, 0x0ABCDE, 1); // kept as radians by the manager
        }
        // The records before the bad number stay.
        const TpPePqySatRecord* s5 = e.asst->Pqy().GetSatRecord(0, 5);
        const TpPePqySatRecord* s9 = e.asst->Pqy().GetSatRecord(0, 9);
        ASSERT_NE(s5, nullptr);
        EXPECT_EQ(s5->number, 5);
        EXPECT_EQ(s5->terms[0], -2047);
        EXPECT_EQ(s5->terms[2], -1);
        EXPECT_EQ(s9->number, 9);
    }
}

// A record naming a slot that does not exist: the block's good records stay, the error is
// logged with the state it arose in, the rest of the section is passed over and the next
// section is still read.
TEST(TpPePqyReaderTest, BadSlotsEndTheirSectionOnly)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const uint32_t t = kWeekStart + kTow;
    TpPqyEphRecord good = TpPqyRecordOf(model.LnavOrbit(5, t - kWeekStart - 3600.0));
    TpPqyEphRecord bad = good;
    bad[0] = 40;
    std::vector<uint8_t> desc(36, 0);
    desc[0] = TpPqyDescriptor(true, false, false, 6);
    desc[19] = TpPqyDescriptor(true, true, true, 32);
    TpPqyEphRecord badDelta{};
    badDelta[0] = 33;
    TpPqySbasRecord geo{};
    geo[0] = 60;
    const TpPqyBytes after = TpPqyGpsSection(model, s, {9}, t, 7200, 1);
    struct Case {
        const char* name;
        TpPqyBytes section;
        const char* line;
        std::vector<int> prns;
    };
    const Case cases[] = {
        {"full record",
            TpPqySection(0x00BBCC00u,
                TpPqyEphBody(1,
                    {{t,
                        TpPqyFullBlock(
                            std::vector<TpPqyEphRecord>{good, bad}, kTpPqyEphWidths, true, {})}})),
            "PQY error code 9.1040\n", {5, 9}},
        {"delta record",
            TpPqySection(0x00BBCC00u,
                TpPqyEphBody(2,
                    {{t - 7200,
                         TpPqyFullBlock(
                             std::vector<TpPqyEphRecord>{good}, kTpPqyEphWidths, false, desc)},
                        {t, TpPqyDeltaBlock(std::vector<TpPqyEphRecord>{badDelta}, desc)}})),
            "PQY error code 9.1031\n", {9}},
        {"SBAS record",
            TpPqySection(0x5BA55BA5u,
                TpPqySbasBody(1,
                    {{t,
                        TpPqyFullBlock(
                            std::vector<TpPqySbasRecord>{geo}, kTpPqySbasWidths, true, {})}})),
            "PQY error code 14.1282\n", {9}},
    };
    for (const Case& c : cases) {
        Engine e(t + 60);
        PublishedLog log;
        const ReadResult r = Read(*e.asst, t + 60, TpPqyFile(Cat({c.section, after})));
        EXPECT_EQ(r.success, 0) << c.name;
        EXPECT_TRUE(Has(log.sink, c.line)) << c.name << ": " << log.sink.Joined();
        for (int prn = 1; prn <= 32; ++prn) {
            TpPeEphRecord rec;
            const bool want = std::find(c.prns.begin(), c.prns.end(), prn) != c.prns.end();
            EXPECT_EQ(e.asst->GpsEph().GetEph(static_cast<uint8_t>(prn), &rec, false), want)
                << c.name << " prn " << prn;
        }
    }
}

// Predicted GEO orbits: the block nearest to now is taken when it is at most an hour away; the
// GEO then has the prediction as its ephemeris (source 3) at the position written.
TEST(TpPePqyReaderTest, SbasPredictionsWithinAnHourAreTaken)
{
    const double lon = -133.0 * 3.14159265358979323846 / 180.0;
    TpPqySbasRecord geo{};
    geo[0] = 48; // PRN 135
    geo[1] = kWeek % 1024;
    geo[2] = (kTow + 1800) / 16;
    geo[3] = 2;
    geo[4] = static_cast<uint32_t>(
        static_cast<int32_t>(std::lround(42164000.0 * std::cos(lon) / 0.08)));
    geo[5] = static_cast<uint32_t>(
        static_cast<int32_t>(std::lround(42164000.0 * std::sin(lon) / 0.08)));
    geo[6] = 1000;
    const TpPqyBytes block
        = TpPqyFullBlock(std::vector<TpPqySbasRecord>{geo}, kTpPqySbasWidths, true, {});
    struct Case {
        int32_t ageS;
        bool taken;
    };
    for (const Case c : {Case{3600, true}, Case{-3600, true}, Case{3601, false}}) {
        const uint32_t blockTime = static_cast<uint32_t>(static_cast<int64_t>(kNow) + c.ageS);
        const TpPqyBytes section
            = TpPqySection(0x5BA55BA5u, TpPqySbasBody(1, {{blockTime, block}}));
        Engine e;
        PublishedLog log;
        (void)Read(*e.asst, kNow, TpPqyFile(section));
        EXPECT_EQ(Has(log.sink, "PQY error code 13.1214\n"), !c.taken) << c.ageS;
        const TpPeGeoEph* g = e.asst->Waas().GetSbasSat(48);
        ASSERT_EQ(g != nullptr, c.taken) << c.ageS;
        if (g == nullptr)
            continue;
        int32_t source = 0;
        ASSERT_TRUE(e.asst->Waas().GetSbasSatSource(48, &source));
        EXPECT_EQ(source, 3);
        EXPECT_NEAR(g->x, 42164000.0 * std::cos(lon), 0.05);
        EXPECT_NEAR(g->y, 42164000.0 * std::sin(lon), 0.05);
        EXPECT_NEAR(g->z, 400.0, 1e-9);
        EXPECT_EQ(e.asst->Pqy().Record(1)->startS, blockTime);
    }
}

} // namespace

namespace {

// Three GLONASS satellites in different planes and slots.
TpChipGlonassSky GlonassSky()
{
    TpChipGlonassSky sky;
    sky.gpsWeek = kWeek;
    sky.startTowS = kTow;
    sky.satellites = {{1, 30.0, 40.0}, {-4, 150.0, 200.0}, {5, 270.0, 10.0}};
    return sky;
}

} // namespace

// The file's Kepler-form GLONASS predictions reach the GLONASS ephemeris manager by orbital
// slot and place each satellite on its trajectory (the simulator's integration of the GLONASS
// equations of motion, J2 included) within the records' stated accuracy, URA index 0 = 2.4 m,
// over the hour either side of now; the time parameters written with them reach the GLONASS
// time manager field by field, tau_GPS on to the engine's time.
TEST(TpPePqyReaderTest, GlonassPredictionsAndTimeParameters)
{
    const TpChipScenario s = Sky();
    const TpChipModel model(s);
    const TpChipGlonassSky sky = GlonassSky();
    const uint32_t first = kWeekStart + kTow - 14400;
    const TpPqyBytes gps = TpPqyGpsSection(model, s, {5}, first, 14400, 3);
    const TpPqyBytes glns = TpPqyGlonassSection(sky, first, 14400, 3);
    TpPqyGlonassTime params;
    params.n4 = 8;
    params.nt = 367;
    params.tauGps = -123456;
    params.kp = -2;
    params.tauC = -987654321;
    TpPqyGlonassTime noTauC = params;
    noTauC.withTauC = false;

    struct Case {
        const char* name;
        TpPqyBytes sections;
        bool glonass;
        bool timeParams;
        int32_t tauC;
    };
    const Case cases[] = {
        {"both", Cat({gps, TpPqyGlonassTimeSection(params), glns}), true, true, params.tauC},
        {"five-byte time body", Cat({glns, TpPqyGlonassTimeSection(noTauC)}), true, true, 0},
        {"no GLONASS predictions", Cat({gps, TpPqyGlonassTimeSection(params)}), false, false, 0},
    };
    double worstOfAll = 0.0;
    for (const Case& c : cases) {
        Engine e;
        TpPeGlnTimeMgr glnTime(nullptr, &e.time);
        e.asst->SetGlnTimeMgr(&glnTime);
        PublishedLog log;
        const ReadResult r = Read(*e.asst, kNow, TpPqyFile(c.sections));
        EXPECT_EQ(r.success, 1) << c.name << log.sink.Joined();
        if (c.glonass) {
            EXPECT_TRUE(Has(log.sink, "GLNS PQY age 0.2d (16200s)\n")) << log.sink.Joined();
            EXPECT_EQ(e.asst->Pqy().Record(2)->startS, first) << c.name;
        }
        double worst = 0.0;
        for (const TpChipGlonassSky::Satellite& sat : sky.satellites) {
            const auto slot = static_cast<uint8_t>(TpChipGlonassSlotOf(sat.k));
            TpPeEphRecord rec;
            ASSERT_EQ(e.asst->GlnsEph().GetKeplerEph(slot, &rec), c.glonass) << c.name;
            if (!c.glonass)
                continue;
            EXPECT_EQ(rec.sourceKind, TP_EPH_SRC_PQY);
            EXPECT_EQ(e.asst->GlnsEph().GetSlotEphKind(slot), 3);
            EXPECT_EQ(static_cast<uint32_t>(rec.toe), kTow) << static_cast<int>(slot);
            for (double dt = -3600.0; dt <= 3600.0; dt += 900.0) {
                const double tow = kTow + 1800.0 + dt;
                TpSatPos p;
                ASSERT_EQ(e.asst->GlnsEph().Kepler().GetSatPos(
                              slot, (tow - rec.toc) * 1e3, (tow - rec.toe) * 1e3, 0.0, &p),
                    1);
                double truth[3];
                ASSERT_TRUE(TpChipGlonassState(sky, sat.k, tow, truth, nullptr));
                worst = std::max(worst, std::hypot(p.x - truth[0], p.y - truth[1], p.z - truth[2]));
            }
        }
        EXPECT_LT(worst, 2.4) << c.name;
        worstOfAll = std::max(worstOfAll, worst);
        // Slots the file does not name stay empty.
        TpPeEphRecord none;
        EXPECT_FALSE(e.asst->GlnsEph().GetKeplerEph(24, &none));

        EXPECT_EQ(
            glnTime.TestFlag(TpPeGlnTimeMgr::kParams, TpPeGlnTimeMgr::kBitParams), c.timeParams)
            << c.name;
        if (!c.timeParams)
            continue;
        EXPECT_EQ(glnTime.ParamDay(), 367) << c.name;
        EXPECT_EQ(glnTime.ParamYear(), 1992u + 4u * 8u) << c.name;
        EXPECT_EQ(glnTime.LeapNotice(), -2) << c.name;
        EXPECT_DOUBLE_EQ(glnTime.ParamTauGps(), std::ldexp(-123456.0, -30)) << c.name;
        EXPECT_DOUBLE_EQ(glnTime.ParamTauC(), std::ldexp(static_cast<double>(c.tauC), -31))
            << c.name;
        EXPECT_TRUE(glnTime.TauGpsValid()) << c.name;
        EXPECT_DOUBLE_EQ(e.time.State().glnsCorrection, std::ldexp(-123456.0, -30)) << c.name;
    }
    RecordProperty("glonass_worst_position_error_mm", static_cast<int>(worstOfAll * 1000));
}
