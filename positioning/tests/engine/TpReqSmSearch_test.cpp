// The request state machine's search strategy against a recording chip and scripted managers:
// the signal-aiding list at the start of a session and after each measurement set (almanac
// order, "search all GPS", tracked, reset and pending marks, exclusions), the satellite aid
// (sent only once the chip's time is known, never to a null engine, recomputed once per second
// of a slow periodic request, thinned to the highest satellites on request) and the factory
// test's own list and wide aid.
#include "TpReqSm.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "FakeLogSink.h"
#include "InertChip.h"
#include "ReqTestUtil.h"
#include "TpHsmEventPump.h"
#include "TpMeAidRecords.h"
#include "TpMem.h"
#include "TpPeMsmtMgr.h"
#include "TpPeOscModel.h"
#include "TpPeTimeManager.h"
#include "TpSettings.h"
#include "TpUtlSlogCodec.h"

namespace {

struct SigAid {
    uint16_t sv;
    uint16_t mask;
};

class RecordingChip : public InertChip {
public:
    void SetSignalAiding(uint32_t count, const uint16_t* ids, const uint16_t* masks) override
    {
        std::vector<SigAid> list;
        for (uint32_t i = 0; i < count; ++i)
            list.push_back({ids[i], masks[i]});
        signalLists.push_back(list);
    }
    void SetSatAiding(const TpMeSatAidSet& set) override { satAids.push_back(set); }
    void SetBitAiding(const TpPePredBits& bits) override { bitAids.push_back(bits.svId); }
    void SetPowerState(uint8_t state) override { powerStates.push_back(state); }
    void SetOscOffsAiding(uint32_t, double, double) override { ++oscAids; }

    std::vector<std::vector<SigAid>> signalLists;
    std::vector<uint16_t> bitAids; // satellites, in the order sent
    std::vector<TpMeSatAidSet> satAids;
    std::vector<int> powerStates;
    int oscAids = 0;
};

class ScriptedLinks : public TpReqSmLinks {
public:
    std::vector<uint16_t> order; // almanac search order; empty: the default 1..32
    TpUtlSet tracked;
    TpMeSatAidSet aids;
    bool haveAids = true;
    int recomputes = 0;
    std::vector<std::pair<uint16_t, int32_t>> factoryAids;

    bool askedGps = false, askedGlonass = false; // the systems of the last order asked for
    bool keepOrder = false;                      // the planner keeps its previous order
    // The SBAS manager: its table and what it holds of each satellite.
    std::vector<uint16_t> sbasTable;
    std::map<uint16_t, SbasState> sbas;
    uint32_t GetSbasSvIds(uint16_t* ids, uint32_t max) override
    {
        uint32_t n = 0;
        for (uint16_t id : sbasTable)
            if (n < max)
                ids[n++] = id;
        return n;
    }
    bool GetSbasState(uint16_t svId, SbasState* out) override
    {
        if (sbas.count(svId) == 0)
            return false;
        *out = sbas[svId];
        return true;
    }
    uint32_t GetHighestElevSvs(
        const TpUtlSet& t, uint16_t* ids, uint32_t max, bool gps, bool glonass) override
    {
        askedGps = gps;
        askedGlonass = glonass;
        if (keepOrder)
            return 0;
        if (order.empty())
            return TpReqSmLinks::GetHighestElevSvs(t, ids, max, gps, glonass);
        uint32_t n = 0;
        for (uint16_t id : order)
            if (n < max)
                ids[n++] = id;
        return n;
    }
    void KfGetTrackedSet(TpUtlSet* out) override { *out = tracked; }
    bool RangeAidRecompute(uint32_t, TpUtlSet*) override
    {
        ++recomputes;
        return haveAids;
    }
    bool RangeAidHasAids() override { return haveAids; }
    const TpMeSatAidSet* RangeAidSet() override { return &aids; }
    // Bit aiding: the times asked for; every satellite in bitAidSvs gets a record.
    std::vector<uint32_t> bitAidTimes;
    std::vector<uint16_t> bitAidSvs;
    void BuildBitAid(uint32_t timeMs, TpPePredBits* out, int capacity, int* count) override
    {
        bitAidTimes.push_back(timeMs);
        *count = 0;
        for (uint16_t sv : bitAidSvs)
            if (*count < capacity)
                out[(*count)++].svId = sv;
    }
    void RangeAidAddFactoryTestAid(uint16_t svId, int32_t items) override
    {
        factoryAids.emplace_back(svId, items);
    }
    // The oscillator model, and what was set into it.
    double oscOffset = 0.0, oscUnc = 2e-6;
    std::vector<std::pair<double, double>> oscSets;
    void GetOscOff(double* offset, double* uncertainty, uint32_t* stamp) override
    {
        *offset = oscOffset;
        *uncertainty = oscUnc;
        *stamp = static_cast<uint32_t>(oscSets.size());
    }
    void SetOscOff(double offset, double uncertainty) override
    {
        oscSets.emplace_back(offset, uncertainty);
        oscOffset = offset;
        oscUnc = uncertainty;
    }
    // The power modes the filter was told.
    std::vector<uint32_t> kfPowerModes;
    void KfSetPowerMode(uint32_t mode) override { kfPowerModes.push_back(mode); }

    // Far start: a remembered position of some age and the satellites below its horizon.
    bool posKnown = false;
    uint32_t posAgeS = 0;
    std::vector<uint16_t> underground;
    int invalidations = 0;
    int aidResets = 0;
    bool GetAsstPosAge(uint32_t* ageS) override
    {
        *ageS = posAgeS;
        return posKnown;
    }
    bool GetAsstPosLla(double* lat, double* lon, double* alt) override
    {
        *lat = 48.1;
        *lon = 11.5;
        *alt = 520.0;
        return posKnown;
    }
    void InvalidateAsstPos() override
    {
        ++invalidations;
        posKnown = false;
    }
    void RangeAidReset() override { ++aidResets; }
    uint32_t GetBelowHorizonSvs(
        uint32_t, double, double, double, TpUtlSet* set, uint16_t* list, uint32_t max) override
    {
        set->ClearAll();
        uint32_t n = 0;
        for (uint16_t sv : underground)
            if (n < max) {
                set->Set(sv);
                list[n++] = sv;
            }
        return n;
    }
};

class ScriptedPosMgr : public TpPeManager {
public:
    int lowPowerAllowed = 0;
    int IsLowPowerAllowed(int) override { return lowPowerAllowed; }
    TpUtlSet reset;
    TpUtlSet pending;
    void GetResetSvSet(TpUtlSet* out) override { *out = reset; }
    void TakePendingSvSet(TpUtlSet* out) override
    {
        *out = pending;
        pending.ClearAll();
    }
};

// An aid entry of the set: satellite, elevation, unhealthy mark.
void PutAid(TpMeSatAidSet* set, int slot, uint16_t sv, int16_t elevation, bool unhealthy = false)
{
    TpMeSatAid& a = set->aid[slot];
    a.Init();
    a.svId = sv;
    a.elevation = elevation;
    if (unhealthy)
        a.signals.Set(8);
}

class ReqSmSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpMemInit();
        ReqRecorder::current = &rec_;
        log_.sink.ms = 100000;
        TpLog::ReadClockMs();
        for (TpMeSatAid& a : links_.aids.aid) {
            a.Init();
            a.svId = TP_ME_SV_UNUSED;
        }
    }
    void TearDown() override
    {
        sm_.reset();
        ReqRecorder::current = nullptr;
    }
    void Start(TpRequest* request)
    {
        TpReqSmParts parts;
        parts.chip = &chip_;
        parts.settings = &settings_;
        parts.timeMgr = &time_;
        parts.engineFix = &fix_;
        parts.pump = &pump_;
        parts.links = &links_;
        parts.posMgr = &posMgr_;
        parts.msmt = msmt_;
        sm_ = std::make_unique<TpReqSm>(parts);
        sm_->StartRequest(request);
        sm_->OnMeIsOn();
        ASSERT_STREQ(sm_->GetStateName(), "processing");
    }
    // The highest-elevation choice over fourteen GPS satellites from 10 to 75 degrees, an
    // unhealthy one at 80, one set and an SBAS satellite, for a single shot.
    void StartHighestElevation()
    {
        settings_.SetFeature(6, true);
        time_.SetCurrentAsicLms(5000);
        int slot = 0;
        for (uint16_t sv = 1; sv <= 14; ++sv)
            PutAid(&links_.aids, slot++, sv, static_cast<int16_t>(5 * sv + 5));
        PutAid(&links_.aids, slot++, 20, 80, true);
        PutAid(&links_.aids, slot++, 21, -3);
        PutAid(&links_.aids, slot++, 40, 30);
        Start(ReqRecorder::SingleShot(60, 50));
    }
    // A single shot from a remembered position four hours old, with satellites 7, 19 and 23 below
    // its horizon.
    void StartFar()
    {
        links_.posKnown = true;
        links_.posAgeS = 4 * 3600;
        links_.underground = {7, 19, 23};
        time_.SetCurrentAsicLms(5000);
        Start(ReqRecorder::SingleShot(600, 50));
    }
    void Meas()
    {
        meas_.timeLms = TpLog::GetTimeMs();
        sm_->SetCurrentMeas(&meas_);
        sm_->OnNewMeas(1);
    }
    const std::vector<SigAid>& LastList() const { return chip_.signalLists.back(); }
    uint16_t MaskOf(uint16_t sv) const
    {
        for (const SigAid& e : LastList())
            if (e.sv == sv)
                return e.mask;
        ADD_FAILURE() << "satellite " << sv << " not in the list";
        return 0;
    }
    std::vector<uint16_t> AidedSvs(const TpMeSatAidSet& set) const
    {
        std::vector<uint16_t> svs;
        for (const TpMeSatAid& a : set.aid)
            if (a.svId != TP_ME_SV_UNUSED && a.svId != 0)
                svs.push_back(a.svId);
        return svs;
    }

    PublishedLog log_;
    TpHsmEventPump pump_;
    TpSettings settings_;
    TpPeTimeManager time_{nullptr, 0};
    RecordingChip chip_;
    ScriptedLinks links_;
    ScriptedPosMgr posMgr_;
    TpPe_FixStatus fix_;
    TpMeas meas_;
    ReqRecorder rec_;
    TpPeMsmtMgr* msmt_ = nullptr; // the measurement store, when a test gives one
    std::unique_ptr<TpReqSm> sm_;
};

// The almanac order is asked for the systems the settings enable: GPS alone by default, GLONASS
// with it when the satellite set names the GLONASS ids; their channels join the list.
TEST_F(ReqSmSearchTest, AlmanacOrderCoversTheEnabledSystems)
{
    links_.order = {5, 61, 12};
    TpUtlSet systems;
    for (uint32_t id = 1; id <= 32; ++id)
        systems.Set(id);
    for (uint32_t id = 52; id <= 65; ++id)
        systems.Set(id);
    settings_.FilterSatSet(systems);
    Start(ReqRecorder::SingleShot(60, 50));
    EXPECT_TRUE(links_.askedGps);
    EXPECT_TRUE(links_.askedGlonass);
    ASSERT_EQ(LastList().size(), 3u);
    EXPECT_EQ(LastList()[1].sv, 61);
}

TEST_F(ReqSmSearchTest, SessionSearchesTheAlmanacOrderAndAidsOnceTheChipTimeIsKnown)
{
    links_.order = {14, 3, 22};
    PutAid(&links_.aids, 0, 14, 40);
    // The chip has not told its time yet: the list goes out, the aid waits.
    Start(ReqRecorder::SingleShot(60, 50));
    EXPECT_TRUE(links_.askedGps);
    EXPECT_FALSE(links_.askedGlonass) << "no system named: GPS only";
    ASSERT_EQ(chip_.signalLists.size(), 1u);
    ASSERT_EQ(LastList().size(), 3u);
    const uint16_t want[3] = {14, 3, 22};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(LastList()[i].sv, want[i]);
        EXPECT_EQ(LastList()[i].mask, 14);
    }
    EXPECT_TRUE(chip_.satAids.empty());
    EXPECT_EQ(links_.recomputes, 0);

    time_.SetCurrentAsicLms(5000);
    Meas();
    ASSERT_EQ(chip_.satAids.size(), 1u);
    EXPECT_EQ(AidedSvs(chip_.satAids.back()), std::vector<uint16_t>{14});
    EXPECT_EQ(links_.recomputes, 1);
    EXPECT_EQ(chip_.signalLists.size(), 2u);
}

TEST_F(ReqSmSearchTest, SlowPeriodicRequestAgesTheAidOncePerSecondOfItsPeriod)
{
    time_.SetCurrentAsicLms(5000);
    Start(ReqRecorder::Periodic(5000, 60, 50));
    const int atStart = links_.recomputes;
    EXPECT_EQ(atStart, 5);
    Meas();
    EXPECT_EQ(links_.recomputes - atStart, 5);
}

TEST_F(ReqSmSearchTest, NullEngineGetsNoSatelliteAid)
{
    settings_.SetNullMe();
    time_.SetCurrentAsicLms(5000);
    TpReqSmParts parts;
    parts.chip = &chip_;
    parts.settings = &settings_;
    parts.timeMgr = &time_;
    parts.engineFix = &fix_;
    parts.pump = &pump_;
    parts.links = &links_;
    sm_ = std::make_unique<TpReqSm>(parts);
    sm_->StartRequest(ReqRecorder::Periodic(1000, -1, 50));
    for (int i = 0; i < 3; ++i) {
        log_.sink.ms += 1000;
        TpLog::ReadClockMs();
        pump_.Run();
    }
    ASSERT_STREQ(sm_->GetStateName(), "processing");
    EXPECT_FALSE(chip_.signalLists.empty());
    EXPECT_TRUE(chip_.satAids.empty());
    EXPECT_EQ(links_.recomputes, 0);
}

TEST_F(ReqSmSearchTest, SearchAllGpsListsEveryGpsSatellite)
{
    settings_.SetFeature(2, true);
    links_.order = {14, 3};
    Start(ReqRecorder::SingleShot(60, 50));
    ASSERT_EQ(LastList().size(), 32u);
    for (uint16_t i = 0; i < 32; ++i) {
        EXPECT_EQ(LastList()[i].sv, i + 1);
        EXPECT_EQ(LastList()[i].mask, 0x200e);
    }
}

TEST_F(ReqSmSearchTest, TrackedResetAndPendingSatellitesAreMarked)
{
    links_.order = {3, 14, 22, 9};
    links_.tracked.Set(3);
    posMgr_.reset.Set(22);
    posMgr_.pending.Set(14);
    Start(ReqRecorder::SingleShot(60, 50));
    struct Case {
        uint16_t sv;
        uint16_t mask;
    };
    for (const Case& c :
        {Case{3, 14 | 0x800}, Case{14, 14 | 0x1000}, Case{22, 14 | 0x1}, Case{9, 14}})
        EXPECT_EQ(MaskOf(c.sv), c.mask) << "satellite " << c.sv;

    // The pending mark was taken once; a satellite the filter no longer tracks loses its mark.
    links_.tracked.ClearAll();
    Meas();
    EXPECT_EQ(MaskOf(14), 14);
    EXPECT_EQ(MaskOf(3), 14);
    EXPECT_EQ(MaskOf(22), 14 | 0x1);
}

TEST_F(ReqSmSearchTest, HighestElevationKeepsElevenHealthySatellitesAboveTheHorizon)
{
    StartHighestElevation();
    ASSERT_FALSE(chip_.satAids.empty());
    const std::vector<uint16_t> expected = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    EXPECT_EQ(AidedSvs(chip_.satAids.back()), expected);
    EXPECT_TRUE(sm_->GetExcludedSet().IsSet(20));
    EXPECT_TRUE(sm_->GetExcludedSet().IsSet(40)) << "SBAS waits for the chip's first minute";

    // The new exclusion rebuilds the list without the unhealthy and the SBAS satellite.
    links_.order = {20, 1, 40, 2};
    Meas();
    ASSERT_EQ(LastList().size(), 2u);
    EXPECT_EQ(LastList()[0].sv, 1);
    EXPECT_EQ(LastList()[1].sv, 2);

    // A planner that keeps its previous order: a new exclusion takes its satellite out of the
    // list as it stands (the list does not go empty).
    links_.keepOrder = true;
    PutAid(&links_.aids, 1, 2, 15, true);
    Meas(); // excludes it
    Meas();
    ASSERT_EQ(LastList().size(), 1u);
    EXPECT_EQ(LastList()[0].sv, 1);
}

// The highest-elevation choice logs what it weighed: every satellite above the horizon, the
// ones kept, those dropped for the channel budget (lowest first), the unhealthy ones and those
// of a system not searched (SBAS before the chip's first minute); and, per cycle, the measured
// satellites and which of them give their channels back.
TEST_F(ReqSmSearchTest, HighestElevationLogsItsChoiceAndTheChannelsItFrees)
{
    StartHighestElevation();
    const std::string all = log_.sink.Joined();
    for (const char* line : {
             "Highest Elev: considered:  G01:10 G02:15 G03:20 G04:25 G05:30 G06:35 G07:40 G08:45 "
             "G09:50 G10:55 G11:60 G12:65 G13:70 G14:75 S08:30\n",
             "Highest Elev:   selected:  G04:25 G05:30 G06:35 G07:40 G08:45 G09:50 G10:55 G11:60 "
             "G12:65 G13:70 G14:75\n",
             "Highest Elev:    removed:  G01:10 G02:15 G03:20\n",
             "Highest Elev:  unhealthy:  G20:80\n",
             "Highest Elev:   disabled:  S08:30\n",
         })
        EXPECT_NE(all.find(line), std::string::npos) << line << "\n" << all;

    struct Case {
        std::vector<uint16_t> order;    // the signal-aiding list (selected)
        std::vector<uint16_t> measured; // this cycle's measured satellites
        const char* meas;
        const char* reset;
    };
    const Case cases[] = {
        // 2 of the 31 selected (20 is unhealthy) measured; 11 - 4 channels free and 29 selected
        // satellites unmeasured: the measured 40 and 41 give theirs back.
        {{}, {1, 2, 40, 41}, "Highest Elev:       meas: {01 02 40 41 }\n",
            "Highest Elev:      reset: {40 41 }\n"},
        {{3, 5}, {3, 5, 9}, "Highest Elev:       meas: {03 05 09 }\n",
            "Highest Elev:      reset: {none to reset:selected in meas}\n"},
        {{3, 5}, {3}, "Highest Elev:       meas: {03 }\n",
            "Highest Elev:      reset: {none to reset:free=10 outOfSet=1}\n"},
    };
    for (const Case& c : cases) {
        sm_.reset();
        links_.order = c.order;
        Start(ReqRecorder::SingleShot(60, 50));
        TpUtlSet measured;
        for (uint16_t sv : c.measured)
            measured.Set(sv);
        // The first cycle rebuilds the list for the exclusions the start made; the second
        // weighs it.
        sm_->SearchStrategy(TpLog::GetTimeMs() + 1000, &measured, nullptr, true);
        log_.sink.lines.clear();
        sm_->SearchStrategy(TpLog::GetTimeMs() + 1000, &measured, nullptr, true);
        const std::string cycle = log_.sink.Joined();
        EXPECT_NE(cycle.find(c.meas), std::string::npos) << c.meas << "\n" << cycle;
        EXPECT_NE(cycle.find(c.reset), std::string::npos) << c.reset << "\n" << cycle;
    }
}

// SBAS supervision: from the chip's first minute on, a GEO of the table in the aids is tried
// for 240 s and searched meanwhile; then it is kept for 600 s when its messages came at half a
// second's rate or more, else put on probation for 600 s (excluded, out of the list). A GEO
// with an accuracy index above 6 on a living ephemeris is disabled for good.
TEST_F(ReqSmSearchTest, SbasSatellitesAreTriedKeptOrPutOnProbationByTheirMessageRate)
{
    struct Case {
        double perSecond;
        bool kept;
    } cases[] = {{0.6, true}, {0.3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perSecond);
        TearDown();
        SetUp();
        chip_.signalLists.clear();
        settings_.SetFeature(6, true);
        TpUtlSet systems;
        for (uint32_t id = 1; id <= 51; ++id)
            systems.Set(id);
        settings_.FilterSatSet(systems);
        links_.order = {1, 2, 3};
        links_.sbasTable = {40};
        links_.sbas[40] = TpReqSmLinks::SbasState();
        for (uint16_t sv = 1; sv <= 3; ++sv)
            PutAid(&links_.aids, sv - 1, sv, 40);
        PutAid(&links_.aids, 3, 40, 30);
        time_.SetCurrentAsicLms(59000);
        Start(ReqRecorder::Periodic(1000, -1, 50));
        EXPECT_TRUE(sm_->GetExcludedSet().IsSet(40)) << "not in the first minute";
        auto at = [&](uint32_t lms) {
            time_.SetCurrentAsicLms(lms);
            log_.sink.ms = lms;
            links_.sbas[40].msgCount = static_cast<uint32_t>((lms - 60000) / 1000 * c.perSecond);
            // The list goes out before the aid's selection: the second set's list shows it.
            Meas();
            Meas();
        };
        auto listed = [&] {
            for (const SigAid& e : LastList())
                if (e.sv == 40)
                    return true;
            return false;
        };
        at(60000);
        EXPECT_FALSE(sm_->GetExcludedSet().IsSet(40));
        EXPECT_TRUE(listed()) << "tried";
        at(299000);
        EXPECT_TRUE(listed()) << "still tried";
        at(300000);
        EXPECT_EQ(listed(), c.kept);
        EXPECT_EQ(sm_->GetExcludedSet().IsSet(40), !c.kept);
        at(899000);
        EXPECT_EQ(listed(), c.kept);
        at(900000); // the end of either period: the last kept answer, or still refused
        EXPECT_EQ(listed(), c.kept);
        at(901000);
        EXPECT_TRUE(listed()) << "tried again";
    }

    // A bad accuracy index disables the satellite for good.
    links_.sbas[40].hasEph = true;
    links_.sbas[40].ura = 7;
    links_.sbas[40].timeLeftS = 1500;
    for (uint32_t lms : {960000u, 1000000u, 2000000u}) {
        time_.SetCurrentAsicLms(lms);
        log_.sink.ms = lms;
        Meas();
        EXPECT_TRUE(sm_->GetExcludedSet().IsSet(40)) << lms;
    }
}

// In a weak signal environment (the measurement store's figure below -7: the four strongest
// levels' mean below -137 dBm) no SBAS satellite is tried; the "too low" line comes once for a
// figure, again when it changes, and the satellite is tried once the figure is back up.
TEST_F(ReqSmSearchTest, SbasWaitsForASignalEnvironmentAboveMinusSeven)
{
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(nullptr, &osc);
    msmt_ = &msmt;
    const auto levels = [&msmt](uint32_t lms, float dbm) {
        TpMeas m;
        m.timeLms = lms;
        for (int i = 0; i < 4; ++i) {
            m.sv[i].svId = static_cast<uint16_t>(i + 1);
            m.sv[i].flags.Set(TP_MEAS_CL);
            m.sv[i].ss = dbm;
        }
        m.sv[4].svId = 4095;
        msmt.CurrentDoppler(m, 24);
    };
    settings_.SetFeature(6, true);
    TpUtlSet systems;
    for (uint32_t id = 1; id <= 51; ++id)
        systems.Set(id);
    settings_.FilterSatSet(systems);
    links_.order = {1, 2, 3};
    links_.sbasTable = {40};
    links_.sbas[40] = TpReqSmLinks::SbasState();
    for (uint16_t sv = 1; sv <= 3; ++sv)
        PutAid(&links_.aids, sv - 1, sv, 40);
    PutAid(&links_.aids, 3, 40, 30);
    levels(1000, -140.0f); // -10
    ASSERT_FLOAT_EQ(msmt.GetSignalEnvCurrent(), -10.0f);
    time_.SetCurrentAsicLms(59000);
    Start(ReqRecorder::Periodic(1000, -1, 50));
    auto at = [&](uint32_t lms) {
        time_.SetCurrentAsicLms(lms);
        log_.sink.ms = lms;
        Meas();
        Meas();
    };
    auto listed = [&] {
        for (const SigAid& e : LastList())
            if (e.sv == 40)
                return true;
        return false;
    };
    auto tooLow = [&] {
        size_t n = 0;
        for (const std::string& l : log_.sink.lines)
            n += l.find("SbasStateMachine:SEP too low  SvId:40  SEP:") != std::string::npos ? 1 : 0;
        return n;
    };
    at(60000);
    at(61000);
    EXPECT_FALSE(listed());
    EXPECT_TRUE(sm_->GetExcludedSet().IsSet(40));
    EXPECT_EQ(tooLow(), 1u) << log_.sink.Joined();
    levels(2000, -210.0f); // the average falls by more than a dB: a new figure, stored
    ASSERT_LT(msmt.GetSignalEnvCurrent(), -11.0f);
    at(62000);
    EXPECT_EQ(tooLow(), 2u);
    EXPECT_FALSE(listed());
    // Strong levels lift the running average above -137 dBm.
    for (uint32_t k = 0; msmt.GetSignalEnvCurrent() < -7.0f && k < 400; ++k)
        levels(3000 + k, -100.0f);
    ASSERT_GE(msmt.GetSignalEnvCurrent(), -7.0f);
    at(63000);
    at(64000);
    EXPECT_TRUE(listed()) << "tried once the environment is back";
    EXPECT_FALSE(sm_->GetExcludedSet().IsSet(40));
    EXPECT_EQ(tooLow(), 2u);
    EXPECT_NE(
        log_.sink.Joined().find("SbasStateMachine:Verify  SvId:40  EndLms:"), std::string::npos);
    sm_.reset();
    msmt_ = nullptr;
}

TEST_F(ReqSmSearchTest, FactoryTestSearchesItsSatelliteWithAWideAid)
{
    time_.SetCurrentAsicLms(5000);
    TpRequest* test = ReqRecorder::FactoryTest(); // satellite 5, items 1
    Start(test);
    ASSERT_FALSE(chip_.signalLists.empty());
    ASSERT_EQ(LastList().size(), 1u);
    EXPECT_EQ(LastList()[0].sv, 5);
    EXPECT_EQ(LastList()[0].mask, 0x400e);
    ASSERT_EQ(links_.factoryAids.size(), 1u);
    EXPECT_EQ(links_.factoryAids[0], std::make_pair(uint16_t{5}, int32_t{1}));
    EXPECT_EQ(chip_.satAids.size(), 1u);
    // Measurement sets leave the factory test's list alone.
    const size_t lists = chip_.signalLists.size();
    Meas();
    EXPECT_EQ(chip_.signalLists.size(), lists);
}

// A receiver whose remembered position is older than the settings trust (10800 s) starts a far
// start: 4 s searches of the satellites below that position's horizon every 45 s, then, 180 s
// without finding one, a cold start that drops the position.
TEST_F(ReqSmSearchTest, FarStartSearchesUndergroundSatellitesThenGivesThePositionUp)
{
    StartFar();
    const TpUtlSet none;
    auto farList = [&] {
        std::vector<uint16_t> svs;
        for (const SigAid& e : LastList()) {
            EXPECT_EQ(e.mask, 14) << e.sv;
            svs.push_back(e.sv);
        }
        return svs;
    };
    const std::vector<uint16_t> underground = {7, 19, 23};

    sm_->SearchStrategy(100000, &none, nullptr, true);
    ASSERT_TRUE(sm_->IsFarStartActive());
    EXPECT_EQ(farList(), underground);
    // Searched anywhere: the widest aid, no Doppler.
    const TpMeSatAidSet& wide = chip_.satAids.back();
    EXPECT_EQ(AidedSvs(wide), underground);
    EXPECT_EQ(wide.aid[0].rxTimeOffsetUncS, 604800.0);
    EXPECT_EQ(wide.aid[0].elevation, -90);
    // Two seconds on: a new round over the same satellites.
    sm_->SearchStrategy(102000, &none, nullptr, true);
    EXPECT_EQ(farList(), underground);

    // After 4 s the search stops (warm start) and the usual list returns.
    sm_->SearchStrategy(104000, &none, nullptr, true);
    EXPECT_FALSE(sm_->IsFarStartActive());
    EXPECT_EQ(LastList().size(), 32u);
    sm_->SearchStrategy(140000, &none, nullptr, true);
    EXPECT_FALSE(sm_->IsFarStartActive());
    // 45 s after the last switch-on it runs again.
    sm_->SearchStrategy(149000, &none, nullptr, true);
    EXPECT_TRUE(sm_->IsFarStartActive());
    sm_->SearchStrategy(153000, &none, nullptr, true);
    EXPECT_FALSE(sm_->IsFarStartActive());
    EXPECT_EQ(links_.invalidations, 0);

    // 180 s after the cycle started without an underground satellite: cold start.
    sm_->SearchStrategy(281000, &none, nullptr, true);
    EXPECT_EQ(links_.invalidations, 1);
    EXPECT_GE(links_.aidResets, 1);
    EXPECT_FALSE(sm_->IsFarStartActive());
    // Without a position there is nothing left to search around.
    sm_->SearchStrategy(400000, &none, nullptr, true);
    EXPECT_FALSE(sm_->IsFarStartActive());
}

TEST_F(ReqSmSearchTest, FarStartEndsOnAnUndergroundSatelliteOrFiveInView)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> firstSeen; // at the first evaluation
        std::vector<uint32_t> thenSeen;  // while the search runs
        bool everActive;
        int invalidations;
    };
    const Case cases[] = {
        {"an underground satellite in view", {}, {4, 19}, true, 1},
        {"other satellites in view", {}, {4, 5}, true, 0},
        {"five in view at the first evaluation", {1, 2, 3, 4, 5}, {}, false, 0},
    };
    for (const Case& c : cases) {
        links_ = ScriptedLinks();
        StartFar();
        TpUtlSet first, then;
        for (uint32_t sv : c.firstSeen)
            first.Set(sv);
        for (uint32_t sv : c.thenSeen)
            then.Set(sv);
        sm_->SearchStrategy(100000, &first, nullptr, true);
        EXPECT_EQ(sm_->IsFarStartActive(), c.everActive) << c.name;
        sm_->SearchStrategy(101000, &then, nullptr, true);
        sm_->SearchStrategy(102000, &then, nullptr, true);
        EXPECT_EQ(links_.invalidations, c.invalidations) << c.name;
        if (c.invalidations != 0) {
            EXPECT_FALSE(sm_->IsFarStartActive()) << c.name;
        }
        sm_.reset();
    }
}

// A far start that ends in a cold start drops what the chip was told of the oscillator: the
// next cycle sends the oscillator model again although the model did not change.
TEST_F(ReqSmSearchTest, FarStartColdStartSendsTheOscillatorModelAgain)
{
    StartFar();
    const TpUtlSet none;
    TpUtlSet seen;
    seen.Set(19);
    sm_->SearchStrategy(100000, &none, nullptr, true);
    ASSERT_TRUE(sm_->IsFarStartActive());
    Meas();
    const int before = chip_.oscAids;
    EXPECT_GE(before, 1);
    Meas();
    EXPECT_EQ(chip_.oscAids, before) << "an unchanged model is not sent again";
    sm_->SearchStrategy(101000, &seen, nullptr, true);
    ASSERT_EQ(links_.invalidations, 1);
    Meas();
    EXPECT_EQ(chip_.oscAids, before + 1);
}

// More underground satellites than search channels: each round goes on where the last stopped,
// so every satellite is searched before any is searched again.
TEST_F(ReqSmSearchTest, FarStartRoundsRotateThroughTheUndergroundSatellites)
{
    links_.posKnown = true;
    links_.posAgeS = 4 * 3600;
    for (uint16_t sv = 1; sv <= 15; ++sv)
        links_.underground.push_back(sv);
    time_.SetCurrentAsicLms(5000);
    Start(ReqRecorder::SingleShot(600, 50));
    const TpUtlSet none;
    auto listed = [&] {
        std::vector<uint16_t> svs;
        for (const SigAid& e : LastList())
            svs.push_back(e.sv);
        return svs;
    };
    sm_->SearchStrategy(100000, &none, nullptr, true);
    EXPECT_EQ(listed(), std::vector<uint16_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    sm_->SearchStrategy(102000, &none, nullptr, true);
    EXPECT_EQ(listed(), std::vector<uint16_t>({13, 14, 15, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Once the GPS time is set, every measurement cycle asks for the words from the last one before
// the current subframe (89 ms of latency taken off the chip's time), across the week's start
// too, and each record goes to the chip; at most 16 of them.
TEST_F(ReqSmSearchTest, BitAidingFollowsTheGpsTimeFromTheWordBeforeTheCurrentSubframe)
{
    for (uint16_t sv = 1; sv <= 20; ++sv)
        links_.bitAidSvs.push_back(sv);
    time_.SetCurrentAsicLms(5000);
    Start(ReqRecorder::Periodic(1000, 60, 50));
    Meas();
    EXPECT_TRUE(links_.bitAidTimes.empty()); // no GPS time yet
    EXPECT_TRUE(chip_.bitAids.empty());
    // The GPS time set at one chip millisecond; the cases are later chip milliseconds, the last
    // three in the next week (its time of week x at weekStart + x).
    time_.InitializeWithGpsTime(1000000, 2100, 123456789, 10);
    const uint32_t weekStart = 1000000u + (604800000u - 123456789u);
    struct Case {
        uint32_t lms;
        uint32_t want;
    };
    const Case cases[] = {
        {1000000u, 123455940u}, {weekStart + 50u, 604793940u}, // 89 ms earlier is the week before
        {weekStart + 6088u, 604799940u}, // 89 ms earlier is the end of the week's first subframe
        {weekStart + 6089u, 5940u},      // exactly at the second one's start
    };
    for (const Case& c : cases) {
        time_.SetCurrentAsicLms(c.lms);
        links_.bitAidTimes.clear();
        chip_.bitAids.clear();
        Meas();
        ASSERT_FALSE(links_.bitAidTimes.empty()) << c.lms;
        EXPECT_EQ(links_.bitAidTimes.back(), c.want) << c.lms;
        ASSERT_EQ(chip_.bitAids.size(), 16u) << c.lms;
        EXPECT_EQ(chip_.bitAids.front(), 1);
        EXPECT_EQ(chip_.bitAids.back(), 16);
    }
}

} // namespace

// The power-mode manager's verdict reaches the chip with the signal aiding once it changed:
// full power at the start, power save once the engine's setting and the navigation part allow
// it, full power again when the setting is withdrawn.
TEST_F(ReqSmSearchTest, PowerStateGoesToTheChipWhenTheModeChanges)
{
    Start(ReqRecorder::Periodic(1000, 600, 50));
    Meas();
    EXPECT_EQ(chip_.powerStates, std::vector<int>{0});
    posMgr_.lowPowerAllowed = 1;
    Meas();
    EXPECT_EQ(chip_.powerStates, std::vector<int>{0}) << "power save not enabled";
    sm_->SetPowerSave(true);
    Meas();
    EXPECT_EQ(chip_.powerStates, (std::vector<int>{0, 1}));
    Meas();
    EXPECT_EQ(chip_.powerStates, (std::vector<int>{0, 1})) << "told once";
    sm_->SetPowerSave(false);
    Meas();
    EXPECT_EQ(chip_.powerStates, (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(links_.kfPowerModes, (std::vector<uint32_t>{0, 1, 0})) << "the filter is told too";
    EXPECT_EQ(sm_->GetPowerMode(), 0u);
}

// In power save (the mode the chip was told) no SBAS satellite is a candidate: one tried at
// full power is excluded once the mode changes.
TEST_F(ReqSmSearchTest, SbasIsNotSearchedInPowerSave)
{
    settings_.SetFeature(6, true);
    TpUtlSet systems;
    for (uint32_t id = 1; id <= 51; ++id)
        systems.Set(id);
    settings_.FilterSatSet(systems);
    links_.order = {1, 2, 3};
    links_.sbasTable = {40};
    links_.sbas[40] = TpReqSmLinks::SbasState();
    for (uint16_t sv = 1; sv <= 3; ++sv)
        PutAid(&links_.aids, sv - 1, sv, 40);
    PutAid(&links_.aids, 3, 40, 30);
    time_.SetCurrentAsicLms(61000);
    Start(ReqRecorder::Periodic(1000, -1, 50));
    Meas();
    EXPECT_FALSE(sm_->GetExcludedSet().IsSet(40)) << "tried at full power";
    posMgr_.lowPowerAllowed = 1;
    sm_->SetPowerSave(true);
    Meas();
    Meas();
    ASSERT_EQ(sm_->GetPowerMode(), 1u);
    EXPECT_TRUE(sm_->GetExcludedSet().IsSet(40));
}

namespace {

// A measured satellite of a set: usable, its Doppler and the Doppler's uncertainty.
struct MeasSv {
    uint16_t sv;
    double dop;
    double dopErr = 5e-9;
};

TpMeas MakeSet(uint32_t lms, std::initializer_list<MeasSv> svs)
{
    TpMeas m;
    m.timeLms = lms;
    int i = 0;
    for (const MeasSv& s : svs) {
        TpMeasSv& sv = m.sv[i++];
        sv.svId = s.sv;
        sv.flags.Set(TP_MEAS_CL);
        sv.ss = -130.0f;
        sv.dop = s.dop;
        sv.dopErr = s.dopErr;
    }
    return m;
}

// The initial-Doppler record of the NV image: satellite and Doppler (fraction) each.
void ReadInitial(TpPeMsmtMgr* msmt, std::initializer_list<std::pair<uint8_t, double>> entries)
{
    TpUtlSlogCodec record;
    record.StartRecord(TpPeMsmtMgr::kRecordInitialDopplers, 1);
    record.PutU8(static_cast<uint8_t>(entries.size()));
    for (const auto& [sv, doppler] : entries) {
        record.PutU8(sv);
        record.PutDouble(doppler);
    }
    msmt->ReadInitialDopplers(record);
}

} // namespace

// Right after a short sleep the chip is aided by the Dopplers of the NV image (each a Doppler
// aid of 10 ppb and nothing else) while the range aid generator has no aids; once it has, its
// aids go out again. Without the time manager's verdict the initial Dopplers stay unused.
TEST_F(ReqSmSearchTest, InitialDopplersAidTheChipUntilTheGeneratorHasAids)
{
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(&time_, &osc);
    msmt_ = &msmt;
    ReadInitial(&msmt, {{5, 1.2e-6}, {17, -0.8e-6}});
    links_.haveAids = false;
    PutAid(&links_.aids, 0, 14, 40);
    time_.SetCurrentAsicLms(5000);

    Start(ReqRecorder::SingleShot(60, 50));
    ASSERT_EQ(chip_.satAids.size(), 1u);
    EXPECT_EQ(AidedSvs(chip_.satAids.back()), std::vector<uint16_t>{14}) << "not valid yet";
    sm_.reset();

    msmt.SetInitialDopplersValid(true); // the time manager found a sleep under 100 s
    Start(ReqRecorder::SingleShot(60, 50));
    ASSERT_EQ(chip_.satAids.size(), 2u);
    const TpMeSatAidSet& sent = chip_.satAids.back();
    EXPECT_EQ(AidedSvs(sent), (std::vector<uint16_t>{5, 17}));
    for (const TpMeSatAid& a : sent.aid) {
        if (a.svId == TP_ME_SV_UNUSED)
            continue;
        EXPECT_DOUBLE_EQ(a.doppler, a.svId == 5 ? 1.2e-6 : -0.8e-6);
        EXPECT_DOUBLE_EQ(a.dopplerUnc, 1e-8);
        for (uint32_t bit = 1; bit <= 8; ++bit)
            EXPECT_EQ(a.signals.IsSet(bit), bit == 4) << "signal bit " << bit;
    }
    EXPECT_NE(log_.sink.Joined().find("InitialDopplers: Setting SAT aid based on initial dopplers"),
        std::string::npos);

    links_.haveAids = true;
    Meas();
    EXPECT_EQ(AidedSvs(chip_.satAids.back()), std::vector<uint16_t>{14});
}

// The first measurements of a satellite with an initial Doppler confirm them when the measured
// Doppler (with the oscillator model's offset added back, as the record stores them) lies within
// 100 ppb; the list is then reordered once, the satellites with an initial Doppler first.
TEST_F(ReqSmSearchTest, FirstMeasurementsConfirmTheInitialDopplersAndReorderTheList)
{
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(&time_, &osc);
    msmt_ = &msmt;
    ReadInitial(&msmt, {{17, -0.8e-6}, {5, 1.2e-6}});
    msmt.SetInitialDopplersValid(true);
    links_.haveAids = false; // every set rebuilds the list
    links_.oscOffset = 250e-9;
    links_.order = {3, 17, 9, 5, 22};
    const std::vector<uint16_t> almanac = {3, 17, 9, 5, 22};
    auto order = [&] {
        std::vector<uint16_t> ids;
        for (const SigAid& e : LastList())
            ids.push_back(e.sv);
        return ids;
    };
    Start(ReqRecorder::SingleShot(60, 50));
    EXPECT_EQ(order(), almanac);

    // 17 measured 150 ppb off what it had: not confirmed.
    msmt.CurrentDoppler(MakeSet(6000, {{17, -0.8e-6 - 250e-9 + 150e-9}}), 24);
    Meas();
    EXPECT_FALSE(sm_->AreInitialDopplersConfirmed());
    EXPECT_EQ(order(), almanac);

    // 30 ppb off: confirmed, the list reordered with its marks.
    links_.tracked.Set(9);
    msmt.CurrentDoppler(MakeSet(7000, {{17, -0.8e-6 - 250e-9 - 30e-9}}), 24);
    Meas();
    EXPECT_TRUE(sm_->AreInitialDopplersConfirmed());
    EXPECT_EQ(order(), (std::vector<uint16_t>{5, 17, 3, 9, 22}));
    EXPECT_EQ(MaskOf(9), 14 | 0x800);
    const std::string log = log_.sink.Joined();
    EXPECT_NE(log.find("InitialDopplers: SvId 17 Expect -800.000000 Found -830.000000 Diff "
                       "-30.000000"),
        std::string::npos);
    EXPECT_NE(log.find("InitialDopplers: NewSigAid:  5  17  3  9  22"), std::string::npos);

    // Once for the engine's life: the next rebuild keeps the almanac order.
    msmt.CurrentDoppler(MakeSet(8000, {{17, -0.8e-6 - 250e-9}}), 24);
    Meas();
    EXPECT_EQ(order(), almanac);
}

// A measurement request learns the oscillator offset from the first satellite measured with a
// Doppler finer than 15 ppb: the aid's Doppler less the measured one (the chip measures the
// satellite's Doppler less a fast oscillator's offset), averaged over the cycles into the model
// at 80 ppb, until the model is better than 80 ppb.
TEST_F(ReqSmSearchTest, MeasurementRequestLearnsTheOscillatorOffsetFromTheDopplers)
{
    TpPeOscModel osc;
    TpPeMsmtMgr msmt(&time_, &osc);
    msmt_ = &msmt;
    time_.SetCurrentAsicLms(5000);
    PutAid(&links_.aids, 0, 4, 30);
    PutAid(&links_.aids, 1, 9, 50);
    links_.aids.aid[0].doppler = -2.0e-6;
    links_.aids.aid[1].doppler = 1.5e-6;
    Start(TpRequest::CreateMeasPeriodic(
        1000, 50, 0, ReqRecorder::OnStatus, [](TpRequest*, const TpPeMeasReport*) {},
        ReqRecorder::Alloc, ReqRecorder::Dealloc, 0));
    // The oscillator is 330 ppb slow: the chip measures each Doppler 330 ppb above the aid's.
    // Satellite 4's Doppler is too coarse; 9 is taken.
    msmt.CurrentDoppler(
        MakeSet(6000, {{4, -2.0e-6 + 330e-9, 20e-9}, {9, 1.5e-6 + 330e-9, 10e-9}}), 24);
    Meas();
    ASSERT_EQ(links_.oscSets.size(), 1u);
    EXPECT_NEAR(links_.oscSets[0].first, -330e-9, 1e-15);
    EXPECT_DOUBLE_EQ(links_.oscSets[0].second, 8e-8);

    msmt.CurrentDoppler(MakeSet(7000, {{9, 1.5e-6 + 310e-9}}), 24);
    Meas();
    ASSERT_EQ(links_.oscSets.size(), 2u);
    EXPECT_NEAR(links_.oscSets[1].first, -320e-9, 1e-15) << "the average of the two";

    // A model better than 80 ppb (the filter's) is left alone.
    links_.oscUnc = 5e-8;
    msmt.CurrentDoppler(MakeSet(8000, {{9, 1.5e-6 + 300e-9}}), 24);
    Meas();
    EXPECT_EQ(links_.oscSets.size(), 2u);
}
