// The engine API object driven by a test platform holding the ten callbacks: lazy loading,
// answers of the operations, timer requests, start/stop of requests with their release, the
// next-call report, re-entry from callbacks, stop, destroy and the rebuild after bad time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineTestClient.h"
#include "TpEngineImplStd.h"
#include "InertChip.h"
#include "TpMeAidRecords.h"
#include "TpMem.h"
#include "TpMeas.h"
#include "TpPosEng.h"

namespace {

struct RequestLog {
    std::vector<std::pair<TpRequest*, int32_t>> statuses;
    std::vector<TpRequest*> releases;
    std::vector<TpRequest*> timers;
};
RequestLog* gRequests = nullptr;
std::function<void(TpRequest*)> gOnTimer;
std::function<void(TpRequest*)> gOnRelease;
std::function<void(TpRequest*, int32_t)> gOnStatus;

alignas(16) unsigned char gSpare[1024];
int gSpareFrees = 0;
void* SpareAlloc(uint32_t size) { return size <= sizeof gSpare ? gSpare : nullptr; }
void SpareFree(void* p)
{
    EXPECT_EQ(p, gSpare);
    ++gSpareFrees;
}

void OnStatus(TpRequest* r, int32_t s)
{
    gRequests->statuses.emplace_back(r, s);
    if (gOnStatus)
        gOnStatus(r, s);
}
void OnRelease(TpRequest* r)
{
    gRequests->releases.push_back(r);
    if (gOnRelease)
        gOnRelease(r);
}
void OnTimer(TpRequest* r)
{
    gRequests->timers.push_back(r);
    if (gOnTimer)
        gOnTimer(r);
}

// A navigation maker that only records the raw data bits and the measurement references handed
// to the navigation parts.
struct NavRecord {
    std::vector<TpMeGpsBitsBlock> bits;
    std::vector<std::pair<uint32_t, uint32_t>> refs; // reference LMS, epoch count of PRN 5
    std::vector<std::pair<TpMeSbasBlock, uint32_t>> sbas;
};
NavRecord gNav;
void* RecordCreate(TpPosEng*, TpReqSmLinks**, TpPeManager**, TpNvMemOwners**) { return &gNav; }
void RecordDestroy(void*) { }
void RecordBits(void*, const TpMeGpsBitsBlock& b) { gNav.bits.push_back(b); }
void RecordRefs(void*, const TpMeas& m)
{
    for (int i = 0; i < TpMeas::kMaxSv && m.sv[i].svId != TP_MEAS_SV_END; ++i)
        if (m.sv[i].svId == 5)
            gNav.refs.emplace_back(m.timeLms, m.sv[i].epochCount);
}
void RecordSbas(void*, const TpMeSbasBlock& b, uint32_t lms) { gNav.sbas.emplace_back(b, lms); }
const TpNavMaker kRecordMaker
    = {RecordCreate, RecordDestroy, nullptr, nullptr, RecordBits, RecordRefs, RecordSbas};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EngineTestClient::current = &client_;
        gRequests = &requests_;
        gOnTimer = nullptr;
        gOnRelease = nullptr;
        gOnStatus = nullptr;
        engine_ = TpEngine::Create(EngineTestClient::Callbacks());
        ASSERT_NE(engine_, nullptr);
        engine_->SetUserData(&client_);
        engine_->SetLogCallback(EngineTestClient::Log);
        engine_->SetNextCallCallback(EngineTestClient::NextCallCb);
        engine_->SetMicrosecondClock(EngineTestClient::ClockUs);
    }
    void TearDown() override
    {
        // The hooks refer to the finished case's locals: the releases of the requests still
        // running when the engine goes must not reach them.
        gOnTimer = nullptr;
        gOnRelease = nullptr;
        gOnStatus = nullptr;
        if (engine_ != nullptr)
            engine_->Destroy(nullptr);
        EngineTestClient::current = nullptr;
        gRequests = nullptr;
    }
    TpEngineImplStd* Impl() { return static_cast<TpEngineImplStd*>(engine_); }
    TpRequest* Timer(uint32_t period)
    {
        TpRequest* r = TpRequest::CreateTimer(1, period, OnTimer, OnStatus, nullptr, nullptr);
        EXPECT_NE(r, nullptr);
        if (r != nullptr)
            r->SetReleaseCallback(OnRelease);
        return r;
    }
    TpRequest* SingleShot()
    {
        TpRequest* r = TpRequest::CreateSingleShot(30, 50, 0, OnStatus, nullptr, nullptr);
        EXPECT_NE(r, nullptr);
        if (r != nullptr)
            r->SetReleaseCallback(OnRelease);
        return r;
    }
    void Load()
    {
        TpAsstTime time;
        ASSERT_EQ(engine_->SetAsstTime(&time, 1000), 1);
        ASSERT_TRUE(Impl()->IsLoaded());
    }
    uint32_t LastNextCall() const
    {
        return client_.nextCalls.empty() ? 0xFFFFFFFFu : client_.nextCalls.back().ms;
    }
    int FreeRequestSlots() const
    {
        const TpMemPool* pool = TpMemFindPool(TP_MEM_POOL_REQUEST);
        return pool->count - __builtin_popcount(pool->used);
    }

    EngineTestClient client_;
    RequestLog requests_;
    TpEngine* engine_ = nullptr;
};

TEST_F(EngineTest, CreateBuildsNothingUntilAnOperationNeedsIt)
{
    EXPECT_EQ(engine_->GetUserData(), &client_);
    EXPECT_FALSE(Impl()->IsLoaded());
    EXPECT_EQ(client_.settingsCalls, 0);
    EXPECT_TRUE(client_.nextCalls.empty());
    // Not loaded: switches answer 0 (or nothing) and make only the idle report.
    EXPECT_EQ(engine_->SetFlightMode(true), 0);
    ASSERT_EQ(client_.nextCalls.size(), 1u);
    EXPECT_EQ(client_.nextCalls[0].ms, TP_ENGINE_IDLE_MS);
    EXPECT_EQ(client_.nextCalls[0].zero, 0u);
    engine_->SetCpuUsage(1); // before loading: nothing at all, not even the report
    EXPECT_EQ(client_.nextCalls.size(), 1u);
    TpPpsTimeStamp stamp;
    EXPECT_EQ(engine_->SetPpsPlatformTime(&stamp), 0);
    TpSensorBatch batch;
    EXPECT_EQ(engine_->SetSensorData(&batch), 0);
    engine_->OnAsicData(reinterpret_cast<const uint8_t*>("x"), 1);
    engine_->Tick();
    EXPECT_EQ(client_.settingsCalls, 0);
    EXPECT_FALSE(Impl()->IsLoaded());
    EXPECT_EQ(LastNextCall(), TP_ENGINE_IDLE_MS);
}

TEST_F(EngineTest, AssistanceLoadsTheEngineLogsAndAnswersOne)
{
    TpAsstTime time;
    time.week = 2000;
    time.towMs = 5000;
    time.count = 2;
    time.entries[0].satellite = 3;
    time.entries[1].satellite = 7;
    EXPECT_EQ(engine_->SetAsstTime(&time, 1000), 1);
    EXPECT_EQ(client_.settingsCalls, 1);
    EXPECT_TRUE(Impl()->IsLoaded());
    EXPECT_TRUE(client_.Logged("TpEngineImplStd::LoadComponents TPL is built as Little Endian "
                               "running on a Little Endian CPU\n"));
    EXPECT_TRUE(client_.Logged("TpEngine::SetAsstTime(2000, 5000 1000, 2 [ 3 7 ])\n"));
    EXPECT_TRUE(client_.Logged("TP_RF_TYPE(1) TP_FREQ_PLAN(1)"));
    EXPECT_TRUE(Impl()->GetPosEng()->HasAsstReceived());
    EXPECT_EQ(Impl()->GetPosEng()->GetLastTimeAid().week, 2000);
    // The operation ended with a pump pass and one report. Assistance starts a session (the
    // chip is turned on to apply it), so the engine asks to be called again soon.
    ASSERT_FALSE(client_.nextCalls.empty());
    EXPECT_LT(LastNextCall(), TP_ENGINE_IDLE_MS);

    TpAsstPos pos{48.1, 11.5, 500.0, 50.0, 20.0};
    EXPECT_EQ(engine_->SetAsstPos(&pos, 12), 1);
    EXPECT_TRUE(client_.Logged("TpEngine::SetAsstPos(48.1, 11.5, 500, 50, 20 12)\n"));
    TpAsstEph eph;
    eph.words[0] = 4;
    eph.words[24] = 1234;
    EXPECT_EQ(engine_->SetAsstEph(&eph), 1);
    EXPECT_TRUE(client_.Logged("TpEngine::SetAsstEph(5, 1234)\n"));
    TpAsstAlm alm;
    alm.satellite = 9;
    alm.toa = 144;
    EXPECT_EQ(engine_->SetAsstAlm(&alm), 1);
    EXPECT_TRUE(client_.Logged("TpEngine::SetAsstAlm(9, 144)\n"));
    TpAsstIono iono;
    TpAsstUtc utc;
    TpAsstAcq acq;
    TpAsstRti rti;
    EXPECT_EQ(engine_->SetAsstIono(&iono), 1);
    EXPECT_EQ(engine_->SetAsstUtc(&utc), 1);
    EXPECT_EQ(engine_->SetAsstAcq(&acq), 1);
    EXPECT_EQ(engine_->SetRealTimeIntegrity(&rti), 1);
    EXPECT_TRUE(client_.Logged("TpEngine::SetRealTimeIntegrity\n"));
    TpCalendarTime cal(2012, 6, 30, 23, 59, 59);
    EXPECT_EQ(engine_->SetAsstUtcTime(&cal, 2000), 1);
    EXPECT_EQ(Impl()->GetPosEng()->GetLastTimeAid().week, 1694);
    EXPECT_EQ(Impl()->GetPosEng()->GetLastTimeAid().towMs, 604799000u);
    EXPECT_EQ(client_.settingsCalls, 1);
    EXPECT_TRUE(client_.states.empty());
}

TEST_F(EngineTest, SettingsCallbackFillsSettingsAndMayCallTheEngine)
{
    client_.onSettings = [&](TpEngine* engine, TpSettings* settings) {
        settings->SetFrqPlan(18);
        settings->SetLogPriMask(0x7F); // no debug lines
        engine->EnablePowerSave(true);
        EXPECT_EQ(engine->SetPpsSettings(true, 100, 200), 1);
        EXPECT_EQ(engine->SetFlightMode(true), 0);
    };
    Load();
    // Calls made from inside the settings callback made no next-call report of their own.
    EXPECT_EQ(client_.nextCalls.size(), 1u);
    TpPosEng* pe = Impl()->GetPosEng();
    EXPECT_TRUE(pe->GetFlightMode());
    EXPECT_TRUE(pe->GetReqSm()->GetPowerSave());
    EXPECT_TRUE(pe->GetReqSm()->GetPpsEnable());
    EXPECT_EQ(pe->GetReqSm()->GetPpsCableDelay(), 100);
    EXPECT_EQ(Impl()->GetSettings()->GetFrqPlan(), 18);
    EXPECT_TRUE(client_.Logged("TP_FREQ_PLAN(18)"));
    EXPECT_FALSE(client_.Logged("Finished loading components")); // priority 7 masked
    EXPECT_EQ(TpLog::Instance()->GetPriorityMask(), 0x7F);
    EXPECT_EQ(TpLog::Instance()->GetFacilityMask(), 7u);
}

// The satellite ranges the chip reports at start-up name the systems the engine uses: they
// become the settings' satellite set (the search and the sentences read it), less any
// excluded constellation, and a chip of another kind replaces them.
TEST_F(EngineTest, ChipRangesBecomeTheSettingsSatelliteSet)
{
    Load();
    TpPosEng* pe = Impl()->GetPosEng();
    ASSERT_NE(pe, nullptr);
    TpSettings* settings = Impl()->GetSettings();
    const uint8_t first[] = {1, 33, 66, 52, 0}, last[] = {32, 51, 70, 65, 0};
    settings->SetExclusions(0, 1, 0, 0);
    pe->SetSignalRanges(first, last);
    const TpUtlSet& set = settings->GetSatSet();
    for (const uint32_t id : {1u, 32u, 52u, 65u, 66u, 70u})
        EXPECT_TRUE(set.IsSet(id)) << id;
    for (const uint32_t id : {33u, 51u, 71u})
        EXPECT_FALSE(set.IsSet(id)) << id;
    // A GPS and SBAS chip: no GLONASS any more.
    settings->SetExclusions(0, 0, 0, 0);
    const uint8_t gpsFirst[] = {1, 33, 0}, gpsLast[] = {32, 51, 0};
    pe->SetSignalRanges(gpsFirst, gpsLast);
    EXPECT_EQ(settings->GetSatSet().Count(), 51);
    EXPECT_FALSE(settings->GetSatSet().IsSet(52));
}

TEST_F(EngineTest, FailedSettingsReportState1AndLeaveTheEngineUnloaded)
{
    client_.settingsResult = 1;
    TpAsstPos pos;
    EXPECT_EQ(engine_->SetAsstPos(&pos, 0), 0);
    EXPECT_FALSE(Impl()->IsLoaded());
    ASSERT_EQ(client_.states.size(), 1u);
    EXPECT_EQ(client_.states[0].state, TP_ENGINE_COMM_BROKEN);
    EXPECT_EQ(LastNextCall(), TP_ENGINE_IDLE_MS);
    // The settings element went back to its pool: the next try can load.
    client_.settingsResult = 0;
    EXPECT_EQ(engine_->SetAsstPos(&pos, 0), 1);
    EXPECT_TRUE(Impl()->IsLoaded());
    // A request whose loading fails is released without a status.
    // Stopping is the set-up; what follows is checked.
    (void)engine_->Stop(false);
    Impl()->UnloadComponents();
    client_.settingsResult = 1;
    requests_ = {};
    TpRequest* r = SingleShot();
    EXPECT_EQ(engine_->StartRequest(r), 0);
    EXPECT_TRUE(requests_.statuses.empty());
    ASSERT_EQ(requests_.releases.size(), 1u);
    EXPECT_EQ(FreeRequestSlots(), 6);
}

TEST_F(EngineTest, TimerRequestsLimitsAndNextCall)
{
    TpRequest* longest = Timer(TP_ENGINE_IDLE_MS);
    EXPECT_EQ(engine_->StartRequest(longest), 1);
    ASSERT_EQ(requests_.statuses.size(), 1u);
    EXPECT_EQ(requests_.statuses[0].second, TP_REQ_STATUS_ACCEPTED);
    TpRequest* tooLong = Timer(TP_ENGINE_IDLE_MS + 1);
    EXPECT_EQ(engine_->StartRequest(tooLong), 0);
    EXPECT_EQ(
        requests_.statuses.back(), std::make_pair(tooLong, int32_t{TP_REQ_STATUS_BAD_PARAMS}));
    EXPECT_EQ(requests_.releases.back(), tooLong);
    // Timers do not load the engine.
    EXPECT_FALSE(Impl()->IsLoaded());
    for (uint32_t period : {500u, 300u, 900u, 2000u, 700u}) {
        EXPECT_EQ(engine_->StartRequest(Timer(period)), 1);
    }
    EXPECT_EQ(LastNextCall(), 300u);
    // The request pool holds six, so a seventh timer can only come from a platform allocator.
    gSpareFrees = 0;
    EXPECT_EQ(TpRequest::CreateTimer(1, 100, OnTimer, OnStatus, nullptr, nullptr), nullptr);
    requests_.statuses.pop_back(); // the factory's own refusal (null request, status 3)
    TpRequest* seventh = TpRequest::CreateTimer(1, 100, OnTimer, OnStatus, SpareAlloc, SpareFree);
    ASSERT_NE(seventh, nullptr);
    seventh->SetReleaseCallback(OnRelease);
    EXPECT_EQ(engine_->StartRequest(seventh), 0);
    EXPECT_EQ(requests_.statuses.back(), std::make_pair(seventh, int32_t{TP_REQ_STATUS_REFUSED}));
    EXPECT_EQ(requests_.releases.back(), seventh);
    EXPECT_EQ(gSpareFrees, 1);

    // 400 ms later the 300 ms timer fires: timer callback, release, free.
    client_.nowMs += 400;
    const size_t releasesBefore = requests_.releases.size();
    engine_->Tick();
    ASSERT_EQ(requests_.timers.size(), 1u);
    EXPECT_EQ(requests_.releases.size(), releasesBefore + 1);
    EXPECT_EQ(requests_.releases.back(), requests_.timers[0]);
    EXPECT_EQ(LastNextCall(), 100u); // the 500 ms timer is due in 100 ms
    EXPECT_EQ(FreeRequestSlots(), 1);
    // A timer whose due time has passed makes the next-call report 0.
    client_.nowMs += 150;
    (void)engine_->SetFlightMode(false); // answers 0 when the mode does not change
    EXPECT_EQ(LastNextCall(), 0u);
    // Stopping a timer releases it.
    EXPECT_EQ(1, engine_->StopRequest(longest));
    EXPECT_EQ(requests_.releases.back(), longest);
    EXPECT_EQ(FreeRequestSlots(), 2);
}

TEST_F(EngineTest, RequestsGoToTheEngineAndComeBackThroughRelease)
{
    int owner = 0;
    TpRequest* r = SingleShot();
    r->SetOwner(&owner);
    EXPECT_EQ(engine_->StartRequest(r), 1);
    EXPECT_TRUE(Impl()->IsLoaded());
    EXPECT_EQ(Impl()->GetPosEng()->GetReqSm()->GetRequest(0), r);
    EXPECT_TRUE(client_.Logged("StartRequest TP_REQ_SINGLE_SHOT("));
    EXPECT_TRUE(requests_.releases.empty());
    EXPECT_EQ(engine_->StopRequest(r), 1);
    ASSERT_EQ(requests_.releases.size(), 1u);
    EXPECT_EQ(requests_.releases[0], r);
    EXPECT_EQ(Impl()->GetPosEng()->GetReqSm()->CountRequests(), 0);
    EXPECT_EQ(FreeRequestSlots(), 6);
    // A null request is a reported fault, not a success.
    EXPECT_EQ(engine_->StopRequest(nullptr), 0);
    EXPECT_EQ(engine_->StartRequest(nullptr), 0);
    EXPECT_EQ(client_.states.back().module, "tpengine_std");
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_FAILURE);
}

TEST_F(EngineTest, ImmediateStopRefusesEverythingAfterAndTickUnloads)
{
    EXPECT_EQ(1, engine_->StartRequest(Timer(1000)));
    TpRequest* fix = SingleShot();
    EXPECT_EQ(1, engine_->StartRequest(fix));
    client_.logLines.clear();
    EXPECT_EQ(engine_->Stop(true), 1);
    EXPECT_TRUE(client_.Logged("Immediate TpEngine stop\n"));
    EXPECT_EQ(requests_.releases.size(), 2u);
    EXPECT_TRUE(Impl()->IsStopped());
    EXPECT_TRUE(Impl()->IsLoaded());
    EXPECT_EQ(LastNextCall(), 0u) << "the unload waits for a tick: one is asked for at once";
    // Every later request is refused with status 3 and released at once.
    TpRequest* late = SingleShot();
    EXPECT_EQ(engine_->StartRequest(late), 0);
    EXPECT_EQ(requests_.statuses.back(), std::make_pair(late, int32_t{TP_REQ_STATUS_REFUSED}));
    EXPECT_EQ(requests_.releases.back(), late);
    // A run while stopped asks for an immediate call.
    TpAsstIono iono;
    EXPECT_EQ(1, engine_->SetAsstIono(&iono));
    EXPECT_EQ(LastNextCall(), 0u);
    // The next tick unloads: the user abort is reported as state 4.
    engine_->Tick();
    EXPECT_FALSE(Impl()->IsLoaded());
    ASSERT_FALSE(client_.states.empty());
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_USER_STOP);
    EXPECT_EQ(FreeRequestSlots(), 6);
}

TEST_F(EngineTest, CallsFromInsideCallbacksSkipTheirOwnReport)
{
    EXPECT_EQ(1, engine_->StartRequest(Timer(100)));
    Load();
    gOnTimer = [&](TpRequest*) {
        TpAsstPos pos{1, 2, 3, 4, 5};
        EXPECT_EQ(engine_->SetAsstPos(&pos, 0), 1); // does its work ...
        EXPECT_EQ(engine_->SetFlightMode(true), 1);
    };
    client_.nowMs += 100;
    const size_t before = client_.nextCalls.size();
    engine_->Tick();
    // ... but only the tick itself reported the next call.
    EXPECT_EQ(client_.nextCalls.size(), before + 1);
    EXPECT_EQ(Impl()->GetPosEng()->GetAsstPosCount(), 1u);
    EXPECT_TRUE(Impl()->GetPosEng()->GetFlightMode());
    // A release callback may start the next request (the job reuses its slot).
    TpRequest* first = SingleShot();
    EXPECT_EQ(1, engine_->StartRequest(first));
    TpRequest* second = nullptr;
    gOnRelease = [&](TpRequest* released) {
        if (released == first) {
            second = SingleShot();
            EXPECT_EQ(engine_->StartRequest(second), 1);
        }
    };
    const size_t reports = client_.nextCalls.size();
    EXPECT_EQ(1, engine_->StopRequest(first));
    EXPECT_EQ(client_.nextCalls.size(), reports + 1);
    EXPECT_EQ(Impl()->GetPosEng()->GetReqSm()->CountRequests(), 1);
    EXPECT_EQ(Impl()->GetPosEng()->GetReqSm()->GetRequest(0), second);
}

// The start report of a request may give the engine assistance (the LCS server re-injects its
// reference position and time there). Time passes meanwhile, but the engine must not run
// under the start that is reporting: neither end the request (its owner still uses the
// slot) nor rebuild its components (the request machine is on the stack).
TEST_F(EngineTest, StartReportThatCallsTheEngineDoesNotEndTheStart)
{
    Load();
    struct Case {
        const char* what;
        TpRequest* (*make)();
    } cases[] = {
        {"single shot without time",
            [] { return TpRequest::CreateSingleShot(0, 50, 0, OnStatus, nullptr, nullptr); }},
        {"factory test without time",
            [] {
                return TpRequest::CreateFactoryTest(
                    -1, -8, 3, 1, 0, 10, OnStatus, nullptr, nullptr);
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TpRequest* r = c.make();
        ASSERT_NE(r, nullptr);
        r->SetReleaseCallback(OnRelease);
        bool reported = false;
        gOnStatus = [&](TpRequest* request, int32_t status) {
            if (request != r || status != TP_REQ_STATUS_ACCEPTED)
                return;
            reported = true;
            const size_t releases = requests_.releases.size();
            const size_t states = client_.states.size();
            client_.nowMs += 50;
            TpAsstPos pos{48.1, 11.5, 500, 100, 0};
            EXPECT_EQ(engine_->SetAsstPos(&pos, 0), 1);
            TpAsstTime time;
            EXPECT_EQ(engine_->SetAsstTime(&time, 1000), 1);
            EXPECT_EQ(requests_.releases.size(), releases)
                << "the request ended inside its start report";
            EXPECT_EQ(client_.states.size(), states)
                << "the engine was unloaded inside the start report";
        };
        EXPECT_EQ(1, engine_->StartRequest(r));
        gOnStatus = nullptr;
        EXPECT_TRUE(reported);
        // Afterwards the engine does its work: the request without time ends.
        for (int i = 0; i < 5 && (requests_.releases.empty() || requests_.releases.back() != r);
             ++i) {
            client_.nowMs += 1000;
            engine_->Tick();
        }
        ASSERT_FALSE(requests_.releases.empty());
        EXPECT_EQ(requests_.releases.back(), r);
        if (!Impl()->IsLoaded())
            Load();
    }
}

TEST_F(EngineTest, PpsSettingsBounds)
{
    struct Case {
        bool enable;
        int32_t delay;
        uint32_t second;
        int result;
    } cases[] = {
        {true, 500000, 500000000u, 1},
        {true, -500000, 0, 1},
        {true, 500001, 0, 0},
        {true, -500001, 0, 0},
        {true, 0, 500000001u, 0},
        {false, 999999999, 0xFFFFFFFFu, 1},
    };
    Load();
    TpReqSm* sm = Impl()->GetPosEng()->GetReqSm();
    ASSERT_EQ(engine_->SetPpsSettings(true, 7, 8), 1);
    for (const Case& c : cases) {
        const int32_t delayBefore = sm->GetPpsCableDelay();
        EXPECT_EQ(engine_->SetPpsSettings(c.enable, c.delay, c.second), c.result) << c.delay;
        if (c.result == 0) {
            EXPECT_EQ(sm->GetPpsCableDelay(), delayBefore);
        } else {
            EXPECT_EQ(sm->GetPpsEnable(), c.enable);
            EXPECT_EQ(sm->GetPpsCableDelay(), c.enable ? c.delay : 0);
            EXPECT_EQ(sm->GetPpsSecondValue(), c.enable ? c.second : 0u);
        }
    }
    EXPECT_TRUE(client_.Logged("TpEngine::SetPpsSettings(T 500000 500000000)\n"));
    EXPECT_TRUE(client_.Logged("TpEngine::SetPpsSettings(F 0 0)\n"));
}

TEST_F(EngineTest, AssistedPositionAltitudeRule)
{
    Load();
    TpPosEng* pe = Impl()->GetPosEng();
    TpAsstPos exact{0, 0, 100, 115000.0, 500};
    EXPECT_EQ(engine_->SetAsstPos(&exact, 0), 1);
    EXPECT_EQ(pe->GetAsstPosCount(), 1u);
    EXPECT_FALSE(pe->HasAltitudeAid());
    TpAsstPos vague{0, 0, 321, 115000.5, 101};
    EXPECT_EQ(engine_->SetAsstPos(&vague, 0), 1);
    EXPECT_EQ(pe->GetAsstPosCount(), 1u);
    EXPECT_FALSE(pe->HasAltitudeAid());
    TpAsstPos altOnly{0, 0, 432, 200000, 100};
    EXPECT_EQ(engine_->SetAsstPos(&altOnly, 0), 1);
    EXPECT_EQ(pe->GetAsstPosCount(), 1u);
    EXPECT_TRUE(pe->HasAltitudeAid());
    EXPECT_DOUBLE_EQ(pe->GetAltitudeAid(), 432.0);
}

TEST_F(EngineTest, ChipBytesAreHandedOnInChunksAndClearPending)
{
    Load();
    InertChip* ctrl = static_cast<InertChip*>(Impl()->GetPosEng()->GetChipCtrl());
    ASSERT_NE(ctrl, nullptr);
    Impl()->GetPosEng()->GetReqSm()->SetPending(true);
    std::vector<uint8_t> bytes(600, 0x55);
    engine_->OnAsicData(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(ctrl->rxBytes, 600u);
    EXPECT_EQ(ctrl->rxChunks, 3u);
    EXPECT_EQ(client_.nextCalls.back().pending, 0u);
    // The event input keeps the pending flag, which the next-call report then carries.
    Impl()->GetPosEng()->GetReqSm()->SetPending(true);
    engine_->OnAsicEvent(5, 2);
    EXPECT_EQ(ctrl->inputs, 1u);
    EXPECT_EQ(client_.nextCalls.back().pending, 1u);
    engine_->Tick();
    EXPECT_EQ(client_.nextCalls.back().pending, 0u);
    // Null bytes are a reported fault.
    engine_->OnAsicData(nullptr, 10);
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_FAILURE);
    EXPECT_EQ(ctrl->rxBytes, 600u);
}

TEST_F(EngineTest, NullRecordsAreReportedAndTheOperationGoesOn)
{
    Load();
    client_.states.clear();
    EXPECT_EQ(engine_->SetAsstEph(nullptr), 1);
    EXPECT_EQ(engine_->SetAsstPos(nullptr, 0), 1);
    EXPECT_EQ(engine_->SetFixStatus(nullptr), 1);
    ASSERT_EQ(client_.states.size(), 3u);
    for (const auto& s : client_.states) {
        EXPECT_EQ(s.state, TP_ENGINE_FAILURE);
        EXPECT_EQ(s.module, "tpengine_std");
    }
    EXPECT_TRUE(client_.Logged("Assertion failed in tpengine_std:"));
}

TEST_F(EngineTest, ReferenceFrequencyKind4LoadsOthersDoNot)
{
    TpRefFreqStatus query{};
    query.kind = 5;
    engine_->RefFreqStatus(&query);
    EXPECT_FALSE(Impl()->IsLoaded());
    TpRefFreqStatus aid{};
    aid.offsetPpb = -120;
    aid.uncertaintyPpb = 50;
    aid.kind = 4;
    engine_->RefFreqStatus(&aid);
    EXPECT_TRUE(Impl()->IsLoaded());
    EXPECT_TRUE(client_.Logged("TpEngine::RefFreqStatus(-120, 50)[4, 0x0] 0\n"));
}

TEST_F(EngineTest, StoredDataAndSwitchOperationsLoadAndLog)
{
    EXPECT_EQ(engine_->WriteNvMem(), 1);
    EXPECT_EQ(Impl()->GetPosEng()->GetNvWrites(), 1u);
    // The image goes to the platform as one session: begin, its lines, end.
    ASSERT_GE(client_.nvWrites.size(), 3u);
    EXPECT_EQ(client_.nvWrites.front().first, TP_NV_BEGIN);
    EXPECT_EQ(client_.nvWrites.back().first, TP_NV_END);
    EXPECT_TRUE(client_.Logged("TpEngineImplStd::WriteNvMem\n"));
    EXPECT_EQ(engine_->ForceReadPQYFile(), 1);
    EXPECT_EQ(Impl()->GetPosEng()->GetPqyReads(), 1u);
    engine_->SetCpuUsage(0);
    EXPECT_TRUE(client_.Logged("TpEngine::SetCpuUsage(L)\n"));
    EXPECT_TRUE(client_.Logged("\tCPU LOW(0)\n"));
    TpPpsTimeStamp stamp{2012, 6, 30, 23, 59, 58, 7, 42};
    EXPECT_EQ(engine_->SetPpsPlatformTime(&stamp), 1);
    EXPECT_TRUE(
        client_.Logged("TpEngineImplStd::SetPpsPlatformTime: (2012-6-30 23:59:58.007042)\n"));
}

TEST_F(EngineTest, NoLogCallbackMeansNoLogButFaultsStillReported)
{
    engine_->SetLogCallback(nullptr);
    Load();
    EXPECT_TRUE(client_.logLines.empty());
    (void)engine_->SetAsstEph(nullptr); // only the absence of log lines is checked
    EXPECT_TRUE(client_.logLines.empty());
    ASSERT_EQ(client_.states.size(), 1u);
    EXPECT_EQ(client_.states[0].state, TP_ENGINE_FAILURE);
}

TEST_F(EngineTest, StopOfAnEngineWithNothingToStopUnloadsIt)
{
    // Loaded for an NV write alone: idle, no request. A stop has nothing to wind down, so the
    // engine unloads at once and its user hears the stop (and can end).
    EXPECT_EQ(engine_->WriteNvMem(), 1);
    ASSERT_TRUE(Impl()->IsLoaded());
    ASSERT_STREQ(Impl()->GetPosEng()->GetReqSm()->GetStateName(), "idle");
    // Stopping is the set-up; what follows is checked.
    (void)engine_->Stop(false);
    EXPECT_FALSE(Impl()->IsLoaded());
    ASSERT_EQ(client_.states.size(), 1u);
    EXPECT_EQ(client_.states[0].state, TP_ENGINE_STOPPED);

    // With a request running the stop goes through the session as before.
    client_.states.clear();
    // The request's release is what is checked.
    (void)engine_->StartRequest(SingleShot());
    (void)engine_->Stop(false);
    EXPECT_TRUE(client_.states.empty());
}

// The stop report comes as the engine unloads; its user may stop or start requests from it
// (the job's adapters cancel their sessions there): the engine answers as an unloaded one, not
// through the parts it has just taken down.
TEST_F(EngineTest, StateReportOfTheUnloadMayCallTheEngine)
{
    EXPECT_EQ(engine_->WriteNvMem(), 1);
    ASSERT_TRUE(Impl()->IsLoaded());
    TpRequest* fix = SingleShot();
    int calls = 0;
    client_.onState = [&](TpEngine* engine, int32_t state) {
        if (state != TP_ENGINE_STOPPED)
            return;
        ++calls;
        EXPECT_EQ(engine->StopRequest(fix), 1);
        EXPECT_FALSE(Impl()->IsLoaded());
    };
    (void)engine_->Stop(false);
    client_.onState = nullptr;
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(Impl()->IsLoaded());
}

TEST_F(EngineTest, DestroyReleasesEverythingAndFreesTheObject)
{
    // The requests' releases are what is checked.
    (void)engine_->StartRequest(Timer(5000));
    (void)engine_->StartRequest(SingleShot());
    (void)engine_->StartRequest(SingleShot());
    engine_->Destroy(nullptr);
    engine_ = nullptr;
    EXPECT_EQ(requests_.releases.size(), 3u);
    ASSERT_EQ(client_.states.size(), 1u);
    EXPECT_EQ(client_.states[0].state, TP_ENGINE_STOPPED);
    EXPECT_EQ(TpLog::Instance(), nullptr);
    EXPECT_EQ(FreeRequestSlots(), 6);
    const TpMemPool* enginePool = TpMemFindPool(TP_MEM_POOL_ENGINE);
    EXPECT_EQ(enginePool->used, 0u);
    EXPECT_EQ(TpMemFindPool(TP_MEM_POOL_INSTANCE)->used, 0u);
    EXPECT_EQ(TpMemFindPool(TP_MEM_POOL_SETTINGS)->used, 0u);
    EXPECT_EQ(TpMemFindPool(TP_MEM_POOL_PUMP)->used, 0u);
    EXPECT_EQ(TpMemFindPool(TP_MEM_POOL_LOG)->used, 0u);
}

TEST_F(EngineTest, RestartAfterBadTimeCarriesRequestsOver)
{
    client_.onSettings = [](TpEngine*, TpSettings* s) { s->SetPsf(TP_PSF_RECOVER_JOBS); };
    TpRequest* r = SingleShot();
    ASSERT_EQ(engine_->StartRequest(r), 1);
    TpAsstTime time;
    time.week = 1700;
    time.towMs = 604799500;
    EXPECT_EQ(1, engine_->SetAsstTime(&time, 1000));
    client_.nowMs += 5000;
    Impl()->GetPosEng()->SetNeedTimeReset(true);
    engine_->Tick();
    EXPECT_TRUE(Impl()->IsLoaded());
    EXPECT_EQ(client_.settingsCalls, 2);
    EXPECT_TRUE(requests_.releases.empty());
    EXPECT_EQ(Impl()->GetPosEng()->GetReqSm()->GetRequest(0), r);
    EXPECT_EQ(r->GetElapsedMs(), 5000u);
    EXPECT_TRUE(client_.Logged("recover job 0 5000ms\n"));
    EXPECT_TRUE(client_.Logged("Abnormal TpEngine restart. Time is bad. Restarting 0x1.0 1\n"))
        << client_.LogText();
    // The time it gives the new engine: RestartAfterBadTimeAidsTheNewEngineWithItsOwnTime.
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_STOPPED);
}

// A request still waiting for admission when the time goes bad is carried over as well, behind
// the active one.
TEST_F(EngineTest, RestartAfterBadTimeCarriesPendingRequestsOver)
{
    client_.onSettings = [](TpEngine*, TpSettings* s) { s->SetPsf(TP_PSF_RECOVER_JOBS); };
    TpRequest* active = SingleShot();
    ASSERT_EQ(engine_->StartRequest(active), 1);
    client_.nowMs += 2;
    engine_->Tick(); // the session's first pass takes in what was pending at its start
    TpRequest* waiting = SingleShot();
    waiting->SetStartTime(client_.nowMs);
    ASSERT_EQ(Impl()->GetPosEng()->GetReqSm()->Input().PushRequest(waiting), 0);
    client_.nowMs += 5000;
    Impl()->GetPosEng()->SetNeedTimeReset(true);
    engine_->Tick();
    ASSERT_TRUE(Impl()->IsLoaded());
    EXPECT_TRUE(client_.Logged("Abnormal TpEngine restart. Time is bad. Restarting 0x1.1 0\n"))
        << client_.LogText();
    EXPECT_TRUE(requests_.releases.empty()) << "no request is given back to its client";
    TpReqSm* sm = Impl()->GetPosEng()->GetReqSm();
    auto held = [sm](TpRequest* r) {
        for (int slot = 0; slot < TpReqSm::kSlots; ++slot)
            if (sm->GetRequest(slot) == r)
                return true;
        for (int i = 0; i < sm->Input().pendingCount; ++i)
            if (sm->Input().pending[i] == r)
                return true;
        return false;
    };
    EXPECT_TRUE(held(waiting)) << "the waiting request is in the new engine";
    EXPECT_TRUE(held(active));
}

// The time the restart after bad time gives the new engine is the old engine's time at its
// chip millisecond, not the last time assistance: a minute of measurements after the aid, the
// new engine starts a minute later.
TEST_F(EngineTest, RestartAfterBadTimeAidsTheNewEngineWithItsOwnTime)
{
    client_.onSettings = [](TpEngine*, TpSettings* s) { s->SetPsf(TP_PSF_RECOVER_JOBS); };
    TpRequest* r = SingleShot();
    ASSERT_EQ(engine_->StartRequest(r), 1);
    client_.nowMs += 2;
    engine_->Tick();
    TpPosEng* pe = Impl()->GetPosEng();
    TpMeas meas;
    meas.timeLms = 50000;
    pe->SetSIGMeasuement(meas);
    TpAsstTime time;
    time.week = 1700;
    time.towMs = 100000;
    ASSERT_EQ(engine_->SetAsstTime(&time, 1000), 1);
    ASSERT_TRUE(pe->GetTimeMgr()->IsTimeKnown());
    meas.timeLms = 110000;
    pe->SetSIGMeasuement(meas);
    pe->SetNeedTimeReset(true);
    engine_->Tick();
    ASSERT_TRUE(Impl()->IsLoaded());
    EXPECT_TRUE(
        client_.Logged("Abnormal restart recover time [1700 160000] + [0 0] = [1700 160000]\n"))
        << client_.LogText();
    EXPECT_EQ(Impl()->GetPosEng()->GetLastTimeAid().towMs, 160000u);
}

TEST_F(EngineTest, SessionWithoutMeasurementsEndsWithCommunicationBroken)
{
    // The chip starts, but no measurement comes within the watchdog time: the session is
    // abandoned, the request released, and the unload reports the broken communication.
    TpRequest* r = SingleShot();
    ASSERT_EQ(engine_->StartRequest(r), 1);
    EXPECT_STREQ(Impl()->GetPosEng()->GetReqSm()->GetStateName(), "processing");
    client_.nowMs += 2;
    engine_->Tick();
    client_.nowMs += 10001;
    engine_->Tick();
    EXPECT_TRUE(client_.Logged("SetDeathCause(1)\n"));
    EXPECT_FALSE(Impl()->IsLoaded());
    ASSERT_EQ(requests_.releases.size(), 1u);
    EXPECT_EQ(requests_.releases[0], r);
    ASSERT_FALSE(client_.states.empty());
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_COMM_BROKEN);
}

TEST_F(EngineTest, AnsweredRequestEndsTheSessionThroughStandby)
{
    TpRequest* r = SingleShot();
    ASSERT_EQ(engine_->StartRequest(r), 1);
    TpPe_FixStatus fix;
    fix.positionValid = 1;
    fix.estAccuracy = 20.0;
    fix.latitude = 48.1;
    fix.longitude = 11.5;
    EXPECT_EQ(engine_->SetFixStatus(&fix), 1);
    ASSERT_EQ(requests_.releases.size(), 1u);
    // The next measurement finds nothing to do: standby (the NV image is written), then idle
    // and an orderly unload.
    client_.nowMs += 1000;
    TpMeas meas;
    meas.timeLms = 5000;
    meas.SetConstellation(1);
    client_.nvWrites.clear();
    Impl()->GetPosEng()->SetSIGMeasuement(meas);
    EXPECT_STREQ(Impl()->GetPosEng()->GetReqSm()->GetStateName(), "standby");
    ASSERT_FALSE(client_.nvWrites.empty());
    EXPECT_EQ(client_.nvWrites.back().first, TP_NV_END);
    engine_->Tick();
    EXPECT_FALSE(Impl()->IsLoaded());
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_STOPPED);
}

// With PPS output on, every measurement cycle reports the PPS to the platform as the fix event,
// and the platform's time stamp of it becomes the engine fix's second date-time for that cycle
// only (the PPS sentence prints it).
TEST_F(EngineTest, PpsCyclesReportTheFixEventAndTakeThePlatformStampOnce)
{
    Load();
    engine_->SetFixEventCallback(EngineTestClient::FixEvent);
    ASSERT_EQ(engine_->SetPpsSettings(true, 7, 8), 1);
    ASSERT_EQ(engine_->StartRequest(Timer(1)), 1);
    TpPosEng* pe = Impl()->GetPosEng();
    ASSERT_NE(pe, nullptr);
    TpPpsTimeStamp stamp{2012, 6, 30, 23, 59, 58, 7, 42};
    ASSERT_EQ(engine_->SetPpsPlatformTime(&stamp), 1);
    uint32_t lms = 5000;
    for (int cycle = 0; cycle < 2; ++cycle) {
        client_.nowMs += 1000;
        TpMeas meas;
        meas.timeLms = lms += 1000;
        meas.SetConstellation(1);
        pe->SetSIGMeasuement(meas);
        ASSERT_EQ(client_.fixEvents.size(), static_cast<size_t>(cycle + 1));
        EXPECT_EQ(client_.fixEvents.back().second, cycle == 0 ? 1u : 0u) << "stamp came";
        const TpPeDateTime& second = pe->GetEngineFix()->secondDateTime;
        if (cycle == 0) {
            EXPECT_EQ(second.year, 2012);
            EXPECT_EQ(second.month, 6);
            EXPECT_EQ(second.day, 30);
            EXPECT_EQ(second.hour, 23);
            EXPECT_EQ(second.minute, 59);
            EXPECT_EQ(second.second, 58);
            EXPECT_EQ(second.millisecond, 7);
        } else {
            EXPECT_EQ(second.year, 0) << "the stamp is used once";
        }
    }
}

// The sleep, run and measurement counts of each set reach the power-mode manager as the
// chip's power state: full power and then power save are both known codes (no "STRANGE").
TEST_F(EngineTest, SetCountsGiveThePowerModeManagerTheChipsPowerState)
{
    Load();
    TpRequest* r = Timer(1);
    ASSERT_EQ(engine_->StartRequest(r), 1);
    TpPosEng* pe = Impl()->GetPosEng();
    ASSERT_NE(pe, nullptr);
    ASSERT_STREQ(pe->GetReqSm()->GetStateName(), "processing");
    struct Case {
        int16_t sleep, run, meas;
        bool withSatellite;
        uint8_t mode;
        bool chipInSave;
    };
    const Case cases[] = {
        {0, 1000, 1000, false, 12, false},
        {0, 1000, 1000, true, 13, false},
        {800, 200, 200, false, 14, true},
        {800, 200, 200, true, 15, true},
        {0, 1000, 1000, true, 13, false},
    };
    uint32_t lms = 5000;
    for (const Case& c : cases) {
        client_.nowMs += 1000;
        TpMeas meas;
        meas.timeLms = lms += 1000;
        meas.SetConstellation(1);
        meas.SetHeader(TP_MEAS_HDR_SLEEP, c.sleep);
        meas.SetHeader(TP_MEAS_HDR_RUN, c.run);
        meas.SetHeader(TP_MEAS_HDR_MEAS, c.meas);
        if (c.withSatellite)
            meas.sv[0].svId = 5;
        pe->SetSIGMeasuement(meas);
        EXPECT_EQ(pe->GetPowerMode(), c.mode) << c.sleep << " " << c.withSatellite;
        EXPECT_EQ(pe->GetReqSm()->Pmm().IsChipInSave(), c.chipInSave) << c.sleep;
    }
    EXPECT_FALSE(client_.Logged("STRANGE power")) << client_.LogText();
    EXPECT_TRUE(client_.Logged("Save power 14<<")) << client_.LogText();
    EXPECT_TRUE(client_.Logged("FULL power 13<<")) << client_.LogText();
}

// Navigation parts whose managers keep the ephemerides and almanacs given to them, one set of
// managers per engine built.
struct HeldAsst : TpReqSmLinks {
    std::vector<TpAsstEph> eph;
    std::vector<TpAsstAlm> alm;
    void SetAsstEph(const TpAsstEph& e) override { eph.push_back(e); }
    void SetAsstAlm(const TpAsstAlm& a) override { alm.push_back(a); }
    bool GpsDataEph(uint8_t index, TpAsstEph* out) override
    {
        for (const TpAsstEph& e : eph)
            if (e.words[0] == index) {
                *out = e;
                return true;
            }
        return false;
    }
    bool GpsDataAlm(int32_t kind, uint8_t number, TpAsstAlm* out) override
    {
        for (const TpAsstAlm& a : alm)
            if (kind == 0 && a.satellite == number) {
                *out = a;
                return true;
            }
        return false;
    }
};
std::vector<HeldAsst*> gHeld;
void* HeldCreate(TpPosEng*, TpReqSmLinks** links, TpPeManager**, TpNvMemOwners**)
{
    gHeld.push_back(new HeldAsst());
    *links = gHeld.back();
    return gHeld.back();
}
void HeldDestroy(void*) { }
const TpNavMaker kHeldMaker = {HeldCreate, HeldDestroy};

TEST_F(EngineTest, RestartRequestRebuildsTheEngineWithItsPendingRequests)
{
    // A request still pending (not yet active) when the machine asks for a restart goes to the
    // rebuilt engine instead of back to the client.
    Load();
    TpRequest* r = SingleShot();
    r->SetStartTime(client_.nowMs);
    ASSERT_EQ(Impl()->GetPosEng()->GetReqSm()->Input().PushRequest(r), 0);
    Impl()->GetPosEng()->GetReqSm()->RequestRestart(true);
    engine_->Tick();
    EXPECT_TRUE(client_.Logged(
        "ReloadComponents() [PSF DerateTime 0 Restart 0] Reset 0  NeedRestart 1  Abort 0\n"));
    EXPECT_EQ(client_.states.back().state, TP_ENGINE_STOPPED);
    EXPECT_TRUE(Impl()->IsLoaded());
    EXPECT_TRUE(requests_.releases.empty());
    EXPECT_EQ(Impl()->GetPosEng()->GetReqSm()->GetRequest(0), r);
    // Once the session has measured, an active request ends with the engine: released, and
    // nothing is left to rebuild for.
    client_.nowMs += 2;
    engine_->Tick();
    Impl()->GetPosEng()->GetReqSm()->RequestRestart(true);
    engine_->Tick();
    EXPECT_FALSE(Impl()->IsLoaded());
    ASSERT_EQ(requests_.releases.size(), 1u);
    EXPECT_EQ(requests_.releases[0], r);
    EXPECT_EQ(LastNextCall(), TP_ENGINE_IDLE_MS);
}

// The ephemerides and almanacs given to an engine that is rebuilt for its pending requests are
// read back from its managers and given to the new engine's.
TEST_F(EngineTest, RestartRequestCarriesTheGivenEphemeridesAndAlmanacs)
{
    TpPosEngSetNavMaker(&kHeldMaker);
    Load();
    ASSERT_EQ(gHeld.size(), 1u);
    TpAsstEph eph;
    eph.words[0] = 4; // satellite 5
    eph.words[24] = 1234;
    ASSERT_EQ(engine_->SetAsstEph(&eph), 1);
    TpAsstAlm alm;
    alm.satellite = 7;
    alm.sqrtA = 10554000;
    ASSERT_EQ(engine_->SetAsstAlm(&alm), 1);
    ASSERT_EQ(gHeld[0]->eph.size(), 1u);
    ASSERT_EQ(gHeld[0]->alm.size(), 1u);

    TpRequest* r = SingleShot();
    r->SetStartTime(client_.nowMs);
    ASSERT_EQ(Impl()->GetPosEng()->GetReqSm()->Input().PushRequest(r), 0);
    Impl()->GetPosEng()->GetReqSm()->RequestRestart(true);
    engine_->Tick();
    ASSERT_TRUE(Impl()->IsLoaded());
    ASSERT_EQ(gHeld.size(), 2u) << "rebuilt with new navigation parts";
    ASSERT_EQ(gHeld[1]->eph.size(), 1u);
    EXPECT_EQ(gHeld[1]->eph[0].words[0], 4);
    EXPECT_EQ(gHeld[1]->eph[0].words[24], 1234);
    ASSERT_EQ(gHeld[1]->alm.size(), 1u);
    EXPECT_EQ(gHeld[1]->alm[0].satellite, 7);
    EXPECT_EQ(gHeld[1]->alm[0].sqrtA, 10554000u);
    engine_->Destroy(nullptr);
    engine_ = nullptr;
    TpPosEngSetNavMaker(nullptr);
    for (HeldAsst* held : gHeld)
        delete held;
    gHeld.clear();
}

// The chip stamps raw data bits on its second millisecond count, while the time-of-week
// recovery places them against each measurement's reference millisecond and channel epoch
// count. The bits it gets must land on the chip millisecond at which they were received.
TEST_F(EngineTest, RawBitsAndSbasMessagesReachTheNavigationParts)
{
    gNav = NavRecord();
    TpPosEngSetNavMaker(&kRecordMaker);
    Load();
    TpPosEng* pe = Impl()->GetPosEng();
    // Truth: at chip millisecond 80000 the channel's epoch count is 12000 and the second count
    // 70500; both then run with the chip millisecond.
    constexpr uint32_t kLms = 80000, kEpoch = 12000, kSecond = 70500;
    auto bitsAt = [&](uint32_t firstBitLms) {
        TpMeGpsBitsBlock b;
        b.svId = 5;
        b.bitCount = 40;
        b.firstBitMs = kSecond + (firstBitLms - kLms);
        pe->SetGpsBits(b);
    };
    // Before any measurement of the satellite the bits go as stamped.
    bitsAt(79000);
    ASSERT_EQ(gNav.bits.size(), 1u);
    EXPECT_EQ(gNav.bits[0].firstBitMs, kSecond - 1000);

    TpMeas meas;
    meas.timeLms = kLms;
    meas.sv[0].svId = 5;
    meas.sv[0].flags.Set(TP_MEAS_EP);
    meas.sv[0].epochCount = kEpoch;
    meas.sv[0].epochCount2 = kSecond;
    pe->SetSIGMeasuement(meas);
    ASSERT_EQ(gNav.refs.size(), 1u);
    for (uint32_t at : {81000u, 79600u, 80000u + 0x7FFFFFFFu}) {
        bitsAt(at);
        const uint32_t first = gNav.bits.back().firstBitMs;
        // Where the recovery places the first bit: reference LMS + (first-bit count - epoch).
        EXPECT_EQ(gNav.refs[0].first + (first - gNav.refs[0].second), at) << at;
    }
    // Another satellite, never measured, keeps its stamp.
    TpMeGpsBitsBlock other;
    other.svId = 6;
    other.bitCount = 1;
    other.firstBitMs = 123;
    pe->SetGpsBits(other);
    EXPECT_EQ(gNav.bits.back().firstBitMs, 123u);

    // SBAS messages reach the navigation parts with the chip millisecond of the latest set.
    TpMeSbasBlock sbas;
    sbas.svId = 40;
    sbas.type = 9;
    sbas.bits[0] = 0x53;
    pe->SetSbasMessage(sbas);
    ASSERT_EQ(gNav.sbas.size(), 1u);
    EXPECT_EQ(gNav.sbas[0].first.svId, 40);
    EXPECT_EQ(gNav.sbas[0].first.type, 9);
    EXPECT_EQ(gNav.sbas[0].first.bits[0], 0x53);
    EXPECT_EQ(gNav.sbas[0].second, kLms);
    engine_->Destroy(nullptr);
    engine_ = nullptr;
    TpPosEngSetNavMaker(nullptr);
}

} // namespace
