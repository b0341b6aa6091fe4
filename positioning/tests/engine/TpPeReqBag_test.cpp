// The request bag and the position handlers: which request is in charge, rare-fix mode, slot
// limits and type bits, the GSV rate, the periodic report cadence, completion by counts, the
// time-out relaxation of the accuracy mask, and the single shot's acceptance rule.
#include "TpPeReqBag.h"
#include "TpPeRqdAsst.h"

#include <gtest/gtest.h>

#include <string>

#include "FakeLogSink.h"
#include "ReqTestUtil.h"
#include "TpMeAidRecords.h"
#include "TpMeas.h"
#include "TpMePeLink.h"
#include "TpMem.h"
#include "TpPeManager.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeRqHdlrPos.h"
#include "TpPeTimeManager.h"
#include "TpReqSmLinks.h"
#include "TpSettings.h"

ReqRecorder* ReqRecorder::current = nullptr;

namespace {

class ReqBagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpMemInit();
        ReqRecorder::current = &rec_;
        SetClock(10000);
    }
    void TearDown() override
    {
        bag_.TerminateAll();
        bag_.CleanupPass();
        ReqRecorder::current = nullptr;
    }
    void SetClock(uint32_t ms)
    {
        log_.sink.ms = ms;
        TpLog::ReadClockMs();
    }
    int Add(TpRequest* r, bool* timedOut = nullptr)
    {
        r->SetStartTime(TpLog::GetTimeMs());
        return bag_.AddNewRequest(r, TpLog::GetTimeMs(), parts_, timedOut, nullptr);
    }
    // One measurement cycle as the state machine runs it: tick, fix, NMEA, reports, clean-up.
    void Cycle(uint32_t ms, const TpPe_FixStatus& fix)
    {
        SetClock(ms);
        bag_.OnTick(ms);
        bag_.SetFixStatus(fix, 0);
        TpPeBurstInput input;
        bag_.NmeaPass(input);
        bag_.ReportFixes();
        bag_.CleanupPass();
    }
    bool Logged(const std::string& text) const
    {
        return log_.sink.Joined().find(text) != std::string::npos;
    }

    PublishedLog log_;
    ReqRecorder rec_;
    TpSettings settings_;
    TpPeManager posMgr_;
    TpPeRqHdlrParts parts_{&posMgr_, nullptr};
    TpPeReqBag bag_{&settings_};
};

TEST_F(ReqBagTest, RequestInCharge)
{
    // A periodic request without time-out has no time left: it is in charge.
    ASSERT_EQ(Add(ReqRecorder::SingleShot(30, 50)), 1);
    ASSERT_EQ(Add(ReqRecorder::Periodic(1000, -1, 50)), 1);
    EXPECT_EQ(bag_.GetHandlerInCharge(), 1);
    EXPECT_EQ(bag_.GetTimeoutSec(), -1);
    EXPECT_EQ(bag_.GetRemainingMs(), -1);
    EXPECT_EQ(bag_.GetMinPeriod(), 1000u);
    bag_.TerminateAll();
    bag_.CleanupPass();
    EXPECT_TRUE(bag_.IsEmpty());
    EXPECT_EQ(bag_.GetHandlerInCharge(), TpPeReqBag::kNoHandler);

    // Of two single shots the one with less time left.
    Add(ReqRecorder::SingleShot(30, 50));
    Add(ReqRecorder::SingleShot(20, 50));
    EXPECT_EQ(bag_.GetHandlerInCharge(), 1);
    SetClock(15000);
    EXPECT_EQ(bag_.GetRemainingMs(), 15000);
    bag_.TerminateAll();
    bag_.CleanupPass();

    // With only requests outside the position group, the least time left among them.
    Add(ReqRecorder::Timer(5000));
    Add(ReqRecorder::Cntin());
    EXPECT_EQ(bag_.GetHandlerInCharge(), 0);
}

TEST_F(ReqBagTest, RareFixModeNeedsASingleShotLongerThanOneSecond)
{
    Add(ReqRecorder::SingleShot(1, 50));
    EXPECT_FALSE(bag_.IsRareFixMode());
    bag_.TerminateAll();
    bag_.CleanupPass();
    Add(ReqRecorder::SingleShot(2, 50));
    EXPECT_TRUE(bag_.IsRareFixMode());
    EXPECT_TRUE(Logged("RareFixMode enabled by single shot request\n"));
    Add(ReqRecorder::Periodic(1000, -1, 50));
    EXPECT_FALSE(bag_.IsRareFixMode());
}

TEST_F(ReqBagTest, SeventhRequestIsRefusedAndTypeBitsFollowTheSlots)
{
    TpRequest* first = ReqRecorder::SingleShot(30, 50);
    Add(first);
    for (int i = 0; i < 5; ++i)
        Add(ReqRecorder::SingleShot(static_cast<int16_t>(40 + i), 50));
    const int32_t inCharge = bag_.GetHandlerInCharge();
    TpRequest* seventh = ReqRecorder::SingleShot(10, 50);
    EXPECT_EQ(Add(seventh), 0);
    ASSERT_FALSE(rec_.statuses.empty());
    EXPECT_EQ(rec_.statuses.back(), std::make_pair(seventh, int32_t{TP_REQ_STATUS_REFUSED}));
    EXPECT_EQ(bag_.CountHandlers(), 6);
    EXPECT_EQ(bag_.GetHandlerInCharge(), inCharge);
    TpRequest::Free(seventh);

    // The first leaves; the others of its type keep the type bit.
    bag_.TerminateRequest(first);
    bag_.CleanupPass();
    EXPECT_TRUE(rec_.Released(first));
    EXPECT_EQ(bag_.CountHandlers(), 5);
    EXPECT_TRUE(bag_.HasType(TP_REQ_SINGLE_SHOT));
    bag_.TerminateAll();
    bag_.CleanupPass();
    EXPECT_FALSE(bag_.HasType(TP_REQ_SINGLE_SHOT));
    EXPECT_EQ(rec_.releases.size(), 6u);
}

TEST_F(ReqBagTest, HandlerSendsNewThenIdOnceAndGsvAtTheRate)
{
    TpRequest* r = ReqRecorder::Periodic(1000, -1, 50);
    r->SetGsvRate(3);
    r->SetStartTime(TpLog::GetTimeMs());
    {
        // The base behaviour, on a handler of its own.
        TpPeRqHdlrGeneric h(r, 0, 1, false);
        const TpPe_FixStatus fix = MakeFix(0, 10.0);
        std::string sent;
        for (int n = 1; n <= 7; ++n) {
            // The handler's output is read from the sink below.
            (void)h.OutputNmea(TP_NMEA_GGA, fix, "G", 1);
            if (h.OutputNmea(TP_NMEA_GSV, fix, "V", 1))
                sent += std::to_string(n);
        }
        EXPECT_EQ(sent, "147");
    }
    const std::vector<std::string> out = rec_.NmeaOf(r);
    ASSERT_GE(out.size(), 3u);
    EXPECT_EQ(out[0].rfind("$PTPOR,0,NEW,PERFIX,1,PER,1000,QOP,50*", 0), 0u) << out[0];
    EXPECT_EQ(out[1].rfind("$PTPOR,0,RID,", 0), 0u);
    EXPECT_EQ(out[2], "G");
    int ids = 0;
    for (const std::string& s : out)
        ids += s.rfind("$PTPOR,0,RID,", 0) == 0 ? 1 : 0;
    EXPECT_EQ(ids, 1);
    TpRequest::Free(r);
}

TEST_F(ReqBagTest, PeriodicReportsTheFirstFixAtOnceThenByPeriodAndEndsByCount)
{
    TpRequest* r = ReqRecorder::Periodic(1000, -1, 50);
    r->SetFixCounts(-1, 5, -1, 1);
    Add(r);
    // Fixes every 400 ms: the first at once, later ones once more than 700 ms have passed.
    std::vector<uint32_t> reportedAt;
    for (uint32_t t = 10400; t <= 14000 && !rec_.Released(r); t += 400) {
        const size_t before = rec_.positions.size();
        Cycle(t, MakeFix(t, 10.0));
        if (rec_.positions.size() > before)
            reportedAt.push_back(t);
    }
    EXPECT_EQ(reportedAt, (std::vector<uint32_t>{10400, 11200, 12000, 12800, 13600}));
    EXPECT_TRUE(Logged("REQ Complete: TF=T VF=F TOUT=F\n"));
    EXPECT_TRUE(rec_.Released(r));
    const std::vector<std::string> out = rec_.NmeaOf(r);
    ASSERT_FALSE(out.empty());
    // FIN: completion 0, handler 1, nine fixes accepted, none of them aided.
    EXPECT_EQ(out.back().rfind("$PTPOR,2,FIN,0,1,9,0*", 0), 0u) << out.back();
    for (const std::string& s : out)
        EXPECT_TRUE(NmeaChecksumOk(s)) << s;
    // The RMC of a reported fix is preceded by the FIX sentence.
    bool fixBeforeRmc = false;
    for (size_t i = 1; i < out.size(); ++i) {
        if (out[i].find("RMC,") != std::string::npos) {
            fixBeforeRmc = out[i - 1].rfind("$PTPOR,0,FIX,", 0) == 0;
            break;
        }
    }
    EXPECT_TRUE(fixBeforeRmc);
}

TEST_F(ReqBagTest, PeriodicMaskRelaxesNearTheTimeOutAndReturns)
{
    TpRequest* r = ReqRecorder::Periodic(1000, 20, 30);
    Add(r);
    uint32_t firstValidAt = 0;
    for (uint32_t t = 11000; t <= 40000 && firstValidAt == 0; t += 1000) {
        Cycle(t, MakeFix(t, 35.0));
        const TpPe_FixStatus& last = rec_.positions.back().second;
        if (last.positionValid != 0)
            firstValidAt = t;
    }
    // Invalid until 19 s (time-out minus the 1000 ms margin) passed without an accepted fix.
    EXPECT_EQ(firstValidAt, 29000u);
    auto* h = static_cast<TpPeRqHdlrPeriodic*>(bag_.GetHandler(0));
    EXPECT_EQ(h->GetCurrentMask(), 30);
    Cycle(30000, MakeFix(30000, 35.0));
    EXPECT_EQ(rec_.positions.back().second.positionValid, 0);
    // A fix missing the mask is reported as invalid, not suppressed.
    EXPECT_EQ(rec_.positions.size(), 20u);
}

TEST_F(ReqBagTest, SingleShotAcceptanceAndTimeOutZero)
{
    struct Case {
        uint32_t source;
        bool acceptable;
    };
    for (const Case& c : {Case{0, true}, Case{4, false}}) {
        rec_.positions.clear();
        TpRequest* r = ReqRecorder::SingleShot(2, 50);
        Add(r);
        TpPe_FixStatus fix = MakeFix(0, 80.0);
        fix.positionSource = c.source;
        // One second before the time-out: the fix passes the relaxed mask, nothing timed out yet.
        Cycle(TpLog::GetTimeMs() + 1000, fix);
        auto* h = static_cast<TpPeRqHdlrSingleShot*>(bag_.GetHandler(0));
        if (c.acceptable) {
            EXPECT_EQ(h, nullptr) << "answered and gone";
            ASSERT_EQ(rec_.positions.size(), 1u);
            EXPECT_EQ(rec_.positions[0].second.positionValid, 1);
        } else {
            ASSERT_NE(h, nullptr);
            EXPECT_FALSE(h->IsAcceptable());
            EXPECT_TRUE(rec_.positions.empty());
        }
        bag_.TerminateAll();
        bag_.CleanupPass();
    }
    // Time-out 0: answered at once with the empty fix (no assisted position), gone at clean-up.
    rec_.positions.clear();
    TpRequest* r = ReqRecorder::SingleShot(0, 50);
    bool timedOut = false;
    EXPECT_EQ(Add(r, &timedOut), 1);
    EXPECT_TRUE(timedOut);
    ASSERT_EQ(rec_.positions.size(), 1u);
    EXPECT_EQ(rec_.positions[0].second.positionValid, 0);
    bag_.CleanupPass();
    EXPECT_TRUE(rec_.Released(r));
    EXPECT_TRUE(bag_.IsEmpty());
}

// A position manager that knows an assisted position of a given age.
class AgedPositionManager : public TpPeManager {
public:
    uint32_t ageS = 0;
    bool GetAsstPosLla(double* lat, double* lon, double* alt, uint32_t* age) override
    {
        *lat = 52.52;
        *lon = 13.405;
        *alt = 34.0;
        *age = ageS;
        return true;
    }
};

TEST_F(ReqBagTest, SingleShotWithTimeOutZeroAnswersWithAnAgedFix)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(10000, 2200, 345600000, 100000);
    AgedPositionManager manager;
    parts_ = TpPeRqHdlrParts{&manager, &time};
    struct Case {
        uint32_t ageS;
        uint8_t valid;
    };
    for (const Case& c : {Case{7200, 1}, Case{7201, 0}}) {
        rec_.positions.clear();
        manager.ageS = c.ageS;
        Add(ReqRecorder::SingleShot(0, 50, 7200));
        ASSERT_EQ(rec_.positions.size(), 1u);
        const TpPe_FixStatus& fix = rec_.positions[0].second;
        EXPECT_EQ(fix.positionValid, c.valid) << c.ageS;
        if (c.valid != 0) {
            EXPECT_DOUBLE_EQ(fix.latitude, 52.52);
            EXPECT_EQ(fix.fixType, 5);
            EXPECT_EQ(fix.gpsTime.week, 2200);
            EXPECT_EQ(fix.gpsTime.towMs, 345600000u - 7200000u);
        }
        bag_.CleanupPass();
    }
    EXPECT_TRUE(Logged("AgedFix 52.520000 13.405000 34  (2.0 hours old)\n"));
}

TEST_F(ReqBagTest, MeasurementRequestsGetTheSmoothedReceivedTime)
{
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(nullptr, &osc);
    constexpr double kC = 299792458.0;
    // One GPS satellite: received time (ms fraction), carrier phase (m), epoch, cycle slip.
    auto feed = [&](uint32_t lms, double rstBias, double cph, uint32_t epoch, bool slip,
                    bool locked = true) {
        TpMeas m;
        m.timeLms = lms;
        m.sv[0].Init(5);
        if (locked)
            m.sv[0].flags.Set(TP_MEAS_CL);
        if (slip)
            m.sv[0].flags.Set(TP_MEAS_CSP);
        m.sv[0].rstBias = rstBias;
        m.sv[0].cph = cph;
        m.sv[0].epochCount = epoch;
        msmt.CurrentDoppler(m, 24);
        bag_.OnMeas(msmt);
        return msmt.GetCurrentMeas().sv[0];
    };
    // A fix request alone: nothing is smoothed.
    ASSERT_EQ(Add(ReqRecorder::SingleShot(30, 50)), 1);
    EXPECT_EQ(0, feed(5000, 100.0003, 0.0, 1000, false).smoothCount);
    EXPECT_EQ(nullptr, bag_.GetSmoother(5));

    ASSERT_EQ(Add(ReqRecorder::Install(TpRequest::CreateMeasSingleShot(30, 50, 0,
                  ReqRecorder::OnStatus, nullptr, ReqRecorder::Alloc, ReqRecorder::Dealloc, 0))),
        1);
    TpMeasSv sv = feed(5001, 100.0003, 0.0, 1001, false);
    EXPECT_EQ(2, sv.smoothCount);
    EXPECT_NEAR(0.3, sv.subMs, 1e-7);
    EXPECT_NEAR(100000.3, sv.subMsTimeMs, 1e-6);
    // The carrier phase shortens by 0.1 ms of range: predicted 0.2, measured 0.24.
    sv = feed(5002, 100.00124, -1e-4 * kC, 1002, false);
    EXPECT_EQ(3, sv.smoothCount);
    EXPECT_NEAR(0.22, sv.subMs, 1e-7);
    // A cycle slip resets the smoother.
    sv = feed(5003, 100.00224, -1e-4 * kC, 1003, true);
    EXPECT_EQ(1, sv.smoothCount);
    EXPECT_EQ(0.0, sv.subMs);
    // A received time without code lock is left out and starts the smoother again: the next
    // locked one is taken as it is.
    feed(5004, 100.0034, 0.0, 1004, false);
    EXPECT_EQ(0, feed(5005, 100.0059, 0.0, 1005, false, false).smoothCount);
    sv = feed(5006, 100.0061, 0.0, 1006, false);
    EXPECT_EQ(2, sv.smoothCount);
    EXPECT_NEAR(0.1, sv.subMs, 1e-7);
}

TEST_F(ReqBagTest, FullSmootherPoolDropsSatellitesNoLongerMeasured)
{
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(nullptr, &osc);
    ASSERT_EQ(Add(ReqRecorder::Install(TpRequest::CreateMeasSingleShot(30, 50, 0,
                  ReqRecorder::OnStatus, nullptr, ReqRecorder::Alloc, ReqRecorder::Dealloc, 0))),
        1);
    // 24 satellites, then 24 others: the pool of 40 fills with 16 of the second set and makes
    // room by dropping the first set's satellites.
    for (uint16_t first : {1, 25}) {
        TpMeas m;
        m.timeLms = 5000 + first;
        for (uint16_t i = 0; i < 24; ++i) {
            m.sv[i].Init(static_cast<uint16_t>(first + i));
            m.sv[i].rstBias = 100.0003;
            m.sv[i].epochCount = 1000;
            m.sv[i].flags.Set(TP_MEAS_CL);
        }
        msmt.CurrentDoppler(m, 24);
        bag_.OnMeas(msmt);
    }
    EXPECT_EQ(nullptr, bag_.GetSmoother(1));
    EXPECT_EQ(nullptr, bag_.GetSmoother(24));
    for (uint16_t id = 25; id <= 48; ++id) {
        ASSERT_NE(nullptr, bag_.GetSmoother(id)) << id;
        EXPECT_EQ(2, msmt.GetCurrentMeas().sv[id - 25].smoothCount) << id;
    }
}

// A required-assistance query takes the next assistance report once and leaves at the clean-up
// pass after it (a query left unanswered would hold its caller's session forever).
TEST_F(ReqBagTest, RequiredAssistanceQueryIsAnsweredOnceAndThenReleased)
{
    static std::vector<uint32_t> needs;
    needs.clear();
    TpRequest* r = ReqRecorder::Install(TpRequest::CreateQueryRqdAsstData(
        ReqRecorder::OnStatus,
        [](TpRequest*, const TpPeRqdAsst* need) { needs.push_back(need->flags); },
        ReqRecorder::Alloc, ReqRecorder::Dealloc));
    ASSERT_GE(Add(r), 0);
    bag_.CleanupPass();
    EXPECT_TRUE(needs.empty()) << "answered before any assistance report";
    EXPECT_TRUE(rec_.releases.empty());
    TpPeRqdAsst need;
    need.flags = 0x9;
    bag_.SetRqdAsstData(need);
    need.flags = 0xF;
    bag_.SetRqdAsstData(need);
    EXPECT_EQ(needs, (std::vector<uint32_t>{0x9}));
    bag_.CleanupPass();
    EXPECT_EQ(rec_.releases, (std::vector<TpRequest*>{r}));
}

// Range aids of GPS satellites 1..count, each visible an hour ahead when asked for that time.
struct VisibleAids : TpReqSmLinks {
    TpMeSatAidSet aids;
    uint32_t askedLms = 0;
    explicit VisibleAids(int count)
    {
        for (int i = 0; i < count; ++i)
            aids.aid[i].svId = static_cast<uint16_t>(i + 1);
    }
    const TpMeSatAidSet* RangeAidSet() override { return &aids; }
    bool RangeAidIsSvVisible(uint16_t, uint32_t lms) override
    {
        askedLms = lms;
        return true;
    }
};

// An ephemeris collection ends by itself: 10 s after its start while no satellite is
// decodable (data sync and at least -140 dBm), 60 s while one is, and at once once a fix is
// valid with more than five range-aid satellites visible an hour ahead.
TEST_F(ReqBagTest, EphemerisCollectionEndsByItsTimesOrItsEphemerides)
{
    struct Case {
        const char* what;
        bool sync;
        float power;
        int visible;
        bool fix;
        uint32_t endsAfterMs; // released at the first cycle at or past this elapsed time
    };
    const Case cases[] = {
        {"nothing measured", false, -130.0f, 0, false, 10000},
        {"no data sync", false, -120.0f, 0, false, 10000},
        {"too weak to decode", true, -140.5f, 0, false, 10000},
        {"decoding at -140 dBm", true, -140.0f, 0, false, 60000},
        {"decoding, five visible", true, -130.0f, 5, true, 60000},
        {"decoding, six visible without a fix", true, -130.0f, 6, false, 60000},
        // The fix of a cycle follows its measurements: the next set sees it.
        {"six visible with a valid fix", true, -130.0f, 6, true, 2000},
    };
    TpPeOscModel osc;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rec_.releases.clear();
        VisibleAids links(c.visible);
        TpPeMsmtMgr msmt(nullptr, &osc);
        parts_.links = &links;
        SetClock(20000);
        TpRequest* r = ReqRecorder::Install(TpRequest::CreateCollectEph(
            ReqRecorder::OnStatus, ReqRecorder::Alloc, ReqRecorder::Dealloc));
        ASSERT_EQ(Add(r), 1);
        TpPe_FixStatus fix;
        TpPe_FixStatus::Clear(&fix);
        fix.positionValid = c.fix ? 1 : 0;
        uint32_t releasedAt = 0;
        for (uint32_t elapsed = 1000; elapsed <= 61000 && releasedAt == 0; elapsed += 1000) {
            const uint32_t now = 20000 + elapsed;
            SetClock(now);
            bag_.OnTick(now);
            TpMeas m;
            m.timeLms = now;
            if (std::string(c.what) != "nothing measured") {
                m.sv[0].Init(5);
                m.sv[0].flags.Set(TP_MEAS_CL);
                if (c.sync)
                    m.sv[0].flags.Set(TP_MEAS_SS);
                m.sv[0].ss = c.power;
            }
            msmt.CurrentDoppler(m, 24);
            bag_.OnMeas(msmt);
            bag_.SetFixStatus(fix, 0);
            bag_.ReportFixes();
            bag_.CleanupPass();
            if (!rec_.releases.empty())
                releasedAt = elapsed;
        }
        EXPECT_EQ(releasedAt, c.endsAfterMs);
        if (c.visible > 0)
            EXPECT_EQ(links.askedLms, 20000u + 3700000u) << "visibility an hour and more ahead";
        bag_.TerminateAll();
        bag_.CleanupPass();
        parts_.links = nullptr;
    }
}

TEST(PeStatusRecTest, RunHooksAndLinkCounters)
{
    PublishedLog log;
    TpPeStatusRec rec;
    rec.EngineRunStart(100);
    rec.EngineRunEnd(130);
    rec.EngineRunStart(1130);
    rec.EngineRunEnd(1150);
    EXPECT_EQ(rec.longestInside, 30u);
    EXPECT_EQ(rec.totalInside, 50u);
    EXPECT_EQ(rec.longestBetween, 1000u);
    TpPeLinkStats stats;
    stats.txCount = 500;
    stats.rxCount = 900;
    stats.txErrors[0] = 1;
    stats.rxErrors[1] = 3;
    stats.histogram[0] = 99;
    stats.histogram[6] = 1;
    rec.SetLinkStats(&stats);
    TpMeas meas;
    meas.timeLms = 60000;
    meas.sv[0].svId = 5;
    meas.sv[0].ss = -130.0f;
    EXPECT_TRUE(rec.OnMeas(meas, 2000));
    EXPECT_EQ(rec.txCount, 500u);
    EXPECT_EQ(rec.rxErrors, 3u);
    EXPECT_TRUE(rec.seenSet.IsSet(5));
    EXPECT_EQ(rec.histLowPct, 99u);
    EXPECT_EQ(rec.histHighPct, 1u);
    EXPECT_EQ(rec.halResult, TP_TEST_FAILED);
    EXPECT_EQ(rec.rfLevel, -130);
    EXPECT_EQ(rec.nextUpdateLms, 120000u);
    meas.timeLms = 61000;
    stats.txCount = 600;
    EXPECT_FALSE(rec.OnMeas(meas, 3000));
    EXPECT_EQ(rec.txCount, 100u);
    // The host fell no further behind the chip: no latency accumulated.
    EXPECT_EQ(rec.hatmd, 0);
}

} // namespace

namespace {

// The assistance parts a GPS data query reads: an ephemeris of indices 3 and 17, the GPS
// almanac of numbers 2 and 32, GLONASS slot 24, QZSS 5, SBAS 33 and 51, and a position; no
// ionosphere, no UTC.
struct DataLinks : TpReqSmLinks {
    bool GpsDataEph(uint8_t index, TpAsstEph* out) override
    {
        if (index != 3 && index != 17)
            return false;
        out->words[0] = index;
        return true;
    }
    bool GpsDataAlm(int32_t kind, uint8_t number, TpAsstAlm* out) override
    {
        const bool known = (kind == 0 && (number == 2 || number == 32))
            || (kind == 2 && number == 24) || (kind == 3 && number == 5);
        out->satellite = number;
        return known;
    }
    bool GpsDataPos(TpAsstPos* out) override
    {
        out->latitude = 48.5;
        return true;
    }
    bool GpsDataSbas(uint16_t svId, TpAsstSbasSat* out) override
    {
        out->prn = static_cast<uint8_t>(svId + 87);
        return svId == 33 || svId == 51;
    }
};

struct DataItem {
    uint32_t item;
    int value; // the record's satellite field, -1 for no record
    bool operator==(const DataItem&) const = default;
};
std::vector<DataItem> dataItems;

void OnData(TpRequest*, uint32_t item, const void* value)
{
    int v = -1;
    if (value != nullptr) {
        switch (item) {
        case 0x1:
            v = static_cast<const TpAsstEph*>(value)->words[0];
            break;
        case 0x2:
        case 0x80:
        case 0x100:
            v = static_cast<const TpAsstAlm*>(value)->satellite;
            break;
        case 0x4:
            v = static_cast<int>(static_cast<const TpGpsTime*>(value)->uncertaintyUs / 1000);
            break;
        case 0x8:
            v = static_cast<int>(static_cast<const TpAsstPos*>(value)->latitude * 10);
            break;
        case 0x40:
            v = static_cast<const TpAsstSbasSat*>(value)->prn;
            break;
        default:
            v = 0;
        }
    }
    dataItems.push_back({item, v});
}

} // namespace

TEST_F(ReqBagTest, GpsDataQueryDeliversTheMaskedKindsInOrderAtItsFirstCleanup)
{
    DataLinks links;
    TpPeTimeManager time(nullptr, 0);
    parts_.links = &links;
    parts_.timeMgr = &time;
    struct Case {
        uint32_t mask;
        bool stopFirst;
        std::vector<DataItem> want;
    };
    const std::vector<Case> cases = {
        // Nothing asked: only the begin and end items.
        {0x0, false, {{0x0, -1}, {0x8000, -1}}},
        // Everything: each kind's records then its end; unknown time still goes out (its
        // uncertainty says unknown), missing ionosphere and UTC send only their end.
        {0x1FF, false,
            {{0x0, -1}, {0x1, 3}, {0x1, 17}, {0x1, -1}, {0x2, 2}, {0x2, 32}, {0x2, -1},
                {0x4, static_cast<int>(0xFFFFFFFFu / 1000)}, {0x4, -1}, {0x8, 485}, {0x8, -1},
                {0x10, -1}, {0x20, -1}, {0x40, 120}, {0x40, 138}, {0x40, -1}, {0x80, 24},
                {0x80, -1}, {0x100, 5}, {0x100, -1}, {0x8000, -1}}},
        // The almanac selection skips the other kinds.
        {0x1C2, false,
            {{0x0, -1}, {0x2, 2}, {0x2, 32}, {0x2, -1}, {0x40, 120}, {0x40, 138}, {0x40, -1},
                {0x80, 24}, {0x80, -1}, {0x100, 5}, {0x100, -1}, {0x8000, -1}}},
        // A query stopped before its clean-up answers nothing.
        {0x3F, true, {}},
    };
    for (const Case& c : cases) {
        dataItems.clear();
        TpRequest* r = ReqRecorder::Install(
            TpRequest::CreateQueryGpsData(c.mask, ReqRecorder::OnStatus, OnData, nullptr, nullptr));
        ASSERT_EQ(Add(r), 1);
        if (c.stopFirst)
            bag_.TerminateRequest(r);
        bag_.CleanupPass();
        EXPECT_EQ(dataItems, c.want) << "mask 0x" << std::hex << c.mask;
        EXPECT_TRUE(rec_.Released(r));
        EXPECT_EQ(bag_.CountHandlers(), 0);
    }
}

TEST_F(ReqBagTest, GpsDataQueryRaisesAKnownTimesUncertaintyToASecond)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(TpLog::GetTimeMs(), 1653, 240000000u, 2000u);
    parts_.timeMgr = &time;
    dataItems.clear();
    TpRequest* r = ReqRecorder::Install(
        TpRequest::CreateQueryGpsData(0x4, ReqRecorder::OnStatus, OnData, nullptr, nullptr));
    ASSERT_EQ(Add(r), 1);
    bag_.CleanupPass();
    ASSERT_EQ(dataItems.size(), 4u);
    EXPECT_EQ(dataItems[1], (DataItem{0x4, 1000}));
}

namespace {
struct SyncinRecord {
    std::vector<int32_t> statuses;
    std::vector<std::pair<int32_t, double>> pulses;
    std::vector<std::pair<uint32_t, uint32_t>> data;
};
SyncinRecord syncin;
TpRequest* SyncinQuery(int16_t timeoutS)
{
    syncin = SyncinRecord();
    return ReqRecorder::Install(TpRequest::CreateQuerySyncin(
        timeoutS, [](TpRequest*, uint32_t v1, uint32_t v2) { syncin.data.emplace_back(v1, v2); },
        [](TpRequest*, int32_t status) { syncin.statuses.push_back(status); },
        [](TpRequest*, int32_t kind, double t) { syncin.pulses.emplace_back(kind, t); },
        ReqRecorder::OnStatus, ReqRecorder::Alloc, ReqRecorder::Dealloc));
}
} // namespace

TEST_F(ReqBagTest, SyncinQueryReportsArmingAndPulseAndEndsWithAnAbortWhenStopped)
{
    TpRequest* r = SyncinQuery(30);
    ASSERT_EQ(Add(r), 1);
    // A second sync-in query is refused while the first runs.
    TpRequest* second = SyncinQuery(30);
    EXPECT_EQ(Add(second), 0);
    EXPECT_EQ(rec_.statuses.back(), std::make_pair(second, int32_t{TP_REQ_STATUS_SYNCIN_BUSY}));
    TpRequest::Free(second);
    syncin = SyncinRecord();
    bag_.SetSyncinEvent(TP_SYNCIN_STAT_ARM, 0.0);
    bag_.SetSyncinEvent(TP_SYNCIN_STAT_RCVD_PULSE, 1955.75);
    bag_.CleanupPass();
    EXPECT_EQ(syncin.statuses, (std::vector<int32_t>{TP_SYNCIN_STAT_ARM}));
    EXPECT_EQ(syncin.pulses, (std::vector<std::pair<int32_t, double>>{{1, 1955.75}}));
    EXPECT_TRUE(rec_.releases.empty()) << "waits for the pulse's time";
    EXPECT_TRUE(Logged("TpPeRqHdlrSyncin::SetSyncinEvent(TP_SYNCIN_STAT_RCVD_PULSE, 1955.750000)"));
    bag_.TerminateAll();
    bag_.CleanupPass();
    EXPECT_EQ(syncin.statuses.back(), TP_SYNCIN_STAT_ABORT);
    EXPECT_EQ(rec_.releases, (std::vector<TpRequest*>{r}));
}

TEST_F(ReqBagTest, SyncinQueryEndsWithATimeOutStatusOnAFailedArmingOrItsTimeOut)
{
    TpRequest* r = SyncinQuery(30);
    ASSERT_EQ(Add(r), 1);
    bag_.SetSyncinEvent(TP_SYNCIN_STAT_FAIL, 0.0);
    // Done: later events are not reported.
    bag_.SetSyncinEvent(TP_SYNCIN_STAT_RCVD_PULSE, 10.0);
    bag_.CleanupPass();
    EXPECT_EQ(syncin.statuses, (std::vector<int32_t>{TP_SYNCIN_STAT_FAIL, TP_SYNCIN_STAT_TOUT}));
    EXPECT_TRUE(syncin.pulses.empty());
    EXPECT_EQ(rec_.releases, (std::vector<TpRequest*>{r}));

    TpRequest* late = SyncinQuery(2);
    ASSERT_EQ(Add(late), 1);
    bag_.SetSyncinEvent(TP_SYNCIN_STAT_ARM, 0.0);
    SetClock(13000);
    bag_.OnTick(13000);
    bag_.CleanupPass();
    EXPECT_EQ(syncin.statuses, (std::vector<int32_t>{TP_SYNCIN_STAT_ARM, TP_SYNCIN_STAT_TOUT}));
    EXPECT_EQ(rec_.releases.back(), late);
}

TEST_F(ReqBagTest, SyncinQueryGivesThePulsesGpsTimeWithTheFirstPreciseFix)
{
    TpPeTimeManager time(nullptr, 0);
    time.InitializeWithGpsTime(10000, 2200, 345600000u, 5u);
    parts_.timeMgr = &time;
    TpRequest* r = SyncinQuery(30);
    ASSERT_EQ(Add(r), 1);
    // A fix before any pulse dates nothing.
    bag_.SetFixStatus(MakeFix(10100, 5.0), 0);
    bag_.ReportFixes();
    EXPECT_TRUE(syncin.data.empty());
    bag_.SetSyncinEvent(TP_SYNCIN_STAT_RCVD_PULSE, 10250.0);
    bag_.SetFixStatus(MakeFix(10400, 5.0), 0);
    bag_.ReportFixes();
    // The pulse came 250 ms after the time of week was 345600000 ms.
    EXPECT_EQ(syncin.data, (std::vector<std::pair<uint32_t, uint32_t>>{{2, 345600250u}}));
    bag_.CleanupPass();
    EXPECT_EQ(rec_.releases, (std::vector<TpRequest*>{r}));
}
