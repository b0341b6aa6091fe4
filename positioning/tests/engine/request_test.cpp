// Engine requests: the factories' defaults and rules, the description line, the pool limit
// and the return of freed objects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeLogSink.h"
#include "TpMem.h"
#include "TpRequest.h"

namespace {

// Outcomes land here because the callbacks are plain function pointers with no test object behind
// them. SetUp empties the list, so each test starts with no recorded status.
std::vector<std::pair<TpRequest*, int>> gStatus;
void OnStatus(TpRequest* request, int32_t status) { gStatus.emplace_back(request, status); }
// These callbacks do nothing. The tests need them only as non-null arguments, and Print shows some
// of them as upper case letters.
void OnMeas(TpRequest*, const TpPeMeasReport*) { }
void OnTimer(TpRequest*) { }
void OnRelease(TpRequest*) { }
void OnSyncData(TpRequest*, uint32_t, uint32_t) { }
void OnSyncStatus(TpRequest*, int32_t) { }
void OnSyncPulse(TpRequest*, int32_t, double) { }
void OnNeed(TpRequest*, const TpPeRqdAsst*) { }
void OnData(TpRequest*, uint32_t, const void*) { }

class RequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TpMemInit();
        gStatus.clear();
    }
    void TearDown() override
    {
        // Frees what Keep recorded. A test that frees a kept request itself must also clear made_,
        // or the request would be freed twice here.
        for (TpRequest* r : made_)
            TpRequest::Free(r);
    }
    TpRequest* Keep(TpRequest* r)
    {
        // A refused request comes back as null and isn't recorded, so TearDown sees only real
        // objects. The pointer is passed through either way, so the caller can still assert on it.
        if (r != nullptr)
            made_.push_back(r);
        return r;
    }
    // Constructed with the fixture, before SetUp runs, and destroyed after TearDown, so the frees
    // there still happen with a log in place.
    PublishedLog log_;
    std::vector<TpRequest*> made_;
};

TEST_F(RequestTest, EveryTypeIsBuiltWithItsNameAndDefaults)
{
    struct Case {
        TpRequest* request;
        int32_t type;
        const char* name;
        int16_t timeout;
        int32_t accuracy;
    };
    // Building this table creates six requests at once and fills the pool. The periodic one passes
    // -1 as timeout and keeps it, because a period of 1000 is too short to yield one. The
    // factories for types 4 and 5 take no accuracy and show their defaults, 400 and 100.
    const Case cases[] = {
        {Keep(TpRequest::CreatePeriodic(1000, -1, 50, OnStatus, nullptr, nullptr)), 0,
            "TP_REQ_PERIODIC", -1, 50},
        {Keep(TpRequest::CreateSingleShot(30, 25, 5, OnStatus, nullptr, nullptr)), 1,
            "TP_REQ_SINGLE_SHOT", 30, 25},
        {Keep(TpRequest::CreateMeasSingleShot(20, 80, 1, OnStatus, OnMeas, nullptr, nullptr, 1)), 2,
            "TP_REQ_MEAS_SINGLE_SHOT", 20, 80},
        {Keep(TpRequest::CreateMeasPeriodic(2000, 90, 0, OnStatus, OnMeas, nullptr, nullptr, 0)), 3,
            "TP_REQ_MEAS_PERIODIC", -1, 90},
        {Keep(TpRequest::CreateCollectEph(OnStatus, nullptr, nullptr)), 4, "TP_REQ_COLLECT_EPH", -1,
            400},
        {Keep(TpRequest::CreateQueryCntin(OnStatus, nullptr, nullptr)), 5, "TP_REQ_QUERY_CNTIN", -1,
            100},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.request, nullptr) << c.name;
        EXPECT_EQ(c.request->GetType(), c.type);
        EXPECT_STREQ(c.request->GetName(), c.name);
        EXPECT_EQ(c.request->GetTimeout(), c.timeout) << c.name;
        EXPECT_EQ(c.request->GetAccuracy(), c.accuracy) << c.name;
        EXPECT_EQ(c.request->GetDuration(), -1);
        EXPECT_EQ(c.request->GetGsvRate(), 1);
        EXPECT_EQ(c.request->GetValidFixCount(), -1);
        EXPECT_EQ(c.request->GetCountOption(), 1);
        EXPECT_EQ(c.request->GetOwner(), nullptr);
    }
    // The pool holds six: free them before the other five types.
    for (TpRequest* r : made_)
        TpRequest::Free(r);
    // Without this, TearDown would free the six requests a second time. The pointers in cases are
    // stale from here on and must not be read.
    made_.clear();
    // The sync query's 12 and the factory test's 60 come back as timeouts. The timer's 3 and 500
    // are a count and a period instead, so its timeout stays -1.
    const Case more[] = {
        {Keep(TpRequest::CreateQuerySyncin(
             12, OnSyncData, OnSyncStatus, OnSyncPulse, OnStatus, nullptr, nullptr)),
            6, "TP_REQ_QUERY_SYNCIN", 12, 100},
        {Keep(TpRequest::CreateTimer(3, 500, OnTimer, OnStatus, nullptr, nullptr)), 7,
            "TP_REQ_TIMER", -1, 100},
        {Keep(TpRequest::CreateFactoryTest(7, 0, 1, 2, 60, 5, OnStatus, nullptr, nullptr)), 8,
            "TP_REQ_FACTORY_TEST", 60, 100},
        {Keep(TpRequest::CreateQueryRqdAsstData(OnStatus, OnNeed, nullptr, nullptr)), 9,
            "TP_REQ_QUERY_RQD_ASST_DATA", -1, 100},
        {Keep(TpRequest::CreateQueryGpsData(0x3F, OnStatus, OnData, nullptr, nullptr)), 10,
            "TP_REQ_QUERY_GPS_DATA", -1, 100},
    };
    for (const Case& c : more) {
        ASSERT_NE(c.request, nullptr) << c.name;
        EXPECT_EQ(c.request->GetType(), c.type);
        EXPECT_STREQ(c.request->GetName(), c.name);
        EXPECT_EQ(c.request->GetTimeout(), c.timeout) << c.name;
        EXPECT_EQ(c.request->GetAccuracy(), c.accuracy) << c.name;
    }
    EXPECT_EQ(more[1].request->GetTimerCount(), 3u);
    EXPECT_EQ(more[1].request->GetPeriod(), 500u);
    EXPECT_EQ(more[4].request->GetDataMask(), 0x3Fu);
    // Building a request reports nothing through the status callback; only a refusal does, as the
    // pool test shows.
    EXPECT_TRUE(gStatus.empty());
}

TEST_F(RequestTest, PeriodTurnsIntoTimeoutOnlyWithoutExplicitOne)
{
    // With -1 as timeout, a period of 10000 ms or more gives whole seconds, rounded down: 10000
    // gives 10 and 25500 gives 25, while 9999 leaves -1. An explicit timeout wins at either end,
    // as 7 does over 25500 and 3 over 500.
    struct Case {
        uint32_t period;
        int16_t timeout;
        int16_t expected;
    } cases[] = {{9999, -1, -1}, {10000, -1, 10}, {25500, -1, 25}, {25500, 7, 7}, {500, 3, 3}};
    for (const Case& c : cases) {
        TpRequest* r
            = TpRequest::CreatePeriodic(c.period, c.timeout, 100, OnStatus, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetTimeout(), c.expected) << c.period;
        EXPECT_EQ(r->GetPeriod(), c.period);
        // Freed inside the loop and never given to Keep, so the cases don't add up in the pool and
        // TearDown doesn't free them again.
        TpRequest::Free(r);
    }
    // The measuring factory follows the same rule, checked here right at the 10000 ms limit.
    TpRequest* meas
        = TpRequest::CreateMeasPeriodic(10000, 100, 0, OnStatus, OnMeas, nullptr, nullptr, 0);
    EXPECT_EQ(meas->GetTimeout(), 10);
    TpRequest::Free(meas);
}

TEST_F(RequestTest, AccuracyIsCheckedOnlyWithATimeout)
{
    // With a timeout of 30, an accuracy of -1 passes silently as a value of its own, any other
    // negative such as -2 becomes 100, and 401 is cut to 400 while 400 itself is accepted. With a
    // timeout of 0 the check is skipped, so 1000 is stored unchanged and no warning appears.
    struct Case {
        int16_t timeout;
        int32_t accuracy;
        int32_t expected;
        const char* warning;
    } cases[] = {
        {30, -1, -1, nullptr},
        {30, -2, 100, "Warning: Requested accuracy is negative, using default instead.\n"},
        {30, 401, 400, "Warning: Requested accuracy too large, using 400m instead.\n"},
        {30, 400, 400, nullptr},
        {0, 1000, 1000, nullptr},
    };
    for (const Case& c : cases) {
        // Drops the warnings of earlier cases, so the counts below belong to this request alone.
        log_.sink.lines.clear();
        TpRequest* r
            = TpRequest::CreateSingleShot(c.timeout, c.accuracy, 0, OnStatus, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetAccuracy(), c.expected) << c.accuracy;
        if (c.warning == nullptr) {
            EXPECT_TRUE(log_.sink.lines.empty()) << log_.sink.Joined();
        } else {
            ASSERT_EQ(log_.sink.lines.size(), 1u);
            // A log line starts with a nine-character prefix, which substr(9) skips. Position 7
            // inside that prefix holds the priority letter, W for a warning.
            EXPECT_EQ(log_.sink.lines[0].substr(9), c.warning);
            EXPECT_EQ(log_.sink.lines[0][7], 'W');
        }
        TpRequest::Free(r);
    }
}

TEST_F(RequestTest, FactoryTestSatelliteFields)
{
    // A satellite number is stored only if it lies in the low range: 7 and 32 pass, while 0, 120
    // and 193 give 255, the unset value. A channel from -7 to 6 is stored with 59 added, so -7
    // becomes 52, 0 becomes 59 and 6 becomes 65; -8 and 7 give 255.
    struct Case {
        int16_t satellite;
        int16_t channel;
        int16_t sat;
        int16_t glns;
    } cases[] = {
        {7, -7, 7, 52}, {120, 6, 255, 65}, {32, 7, 32, 255}, {193, -8, 255, 255}, {0, 0, 255, 59}};
    for (const Case& c : cases) {
        TpRequest* r = TpRequest::CreateFactoryTest(
            c.satellite, c.channel, 1, 0, 60, 5, OnStatus, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->GetTestSat(), c.sat) << c.satellite;
        EXPECT_EQ(r->GetTestGlnsSat(), c.glns) << c.channel;
        EXPECT_EQ(r->GetAveragingInterval(), 5);
        TpRequest::Free(r);
    }
    // Numbers from 120 to 138 map to indexes 33 to 51 (87 less), and 193 to 197 map to 66 to 70
    // (127 less). Indexes 52 to 65 between them are the channel-based ones, so 52 has no number
    // and gives 255.
    EXPECT_EQ(TpRequest::SatNumberToIndex(138), 51);
    EXPECT_EQ(TpRequest::SatNumberToIndex(197), 70);
    EXPECT_EQ(TpRequest::SatIndexToNumber(33), 120);
    EXPECT_EQ(TpRequest::SatIndexToNumber(66), 193);
    EXPECT_EQ(TpRequest::SatIndexToNumber(52), 255);
}

TEST_F(RequestTest, ExtendedFactoryTestStoresTheSweep)
{
    // The arguments are start, end, step, acquisition time and band flag. With the flag set,
    // satellite 1 is filled in and the channel field stays unset.
    TpRequest* gps
        = Keep(TpRequest::CreateFactoryTestEx(-100, 100, 5, 2000, 1, OnStatus, nullptr, nullptr));
    TpRequest* glns
        = Keep(TpRequest::CreateFactoryTestEx(1, 2, 3, 4, 0, OnStatus, nullptr, nullptr));
    ASSERT_NE(gps, nullptr);
    ASSERT_NE(glns, nullptr);
    EXPECT_EQ(gps->GetTestSat(), 1);
    EXPECT_EQ(gps->GetTestGlnsSat(), 255);
    // Band flag clear: channel value 59 is out of range, so both fields stay unset.
    EXPECT_EQ(glns->GetTestSat(), 255);
    EXPECT_EQ(glns->GetTestGlnsSat(), 255);
    EXPECT_EQ(gps->GetTestItems(), 0);
    EXPECT_EQ(gps->GetTestMode(), 1);
    EXPECT_EQ(gps->GetTimeout(), -1);
    EXPECT_EQ(gps->GetAveragingInterval(), -1);
    TpReqTestParams p;
    gps->GetTestParams(&p);
    EXPECT_EQ(p.start, -100);
    EXPECT_EQ(p.end, 100);
    EXPECT_EQ(p.step, 5);
    EXPECT_EQ(p.acqTime, 2000);
    EXPECT_EQ(p.bandFlag, 1);
    EXPECT_EQ(p.lastFlag, 1);
    TpRequest* plain
        = Keep(TpRequest::CreateFactoryTest(5, 0, 3, 0, 10, 0, OnStatus, nullptr, nullptr));
    // The struct still holds the sweep's lastFlag of 1, so reading 0 shows that a plain factory
    // test overwrites it.
    plain->GetTestParams(&p);
    EXPECT_EQ(p.bandFlag, 1);
    EXPECT_EQ(p.lastFlag, 0);
    EXPECT_EQ(plain->GetTestItems(), 3);
}

TEST_F(RequestTest, FixCountsKeepDurationForNegative)
{
    TpRequest* r = Keep(TpRequest::CreatePeriodic(1000, -1, 100, OnStatus, nullptr, nullptr));
    r->SetFixCounts(5, 10, 120, 2);
    EXPECT_EQ(r->GetValidFixCount(), 5);
    EXPECT_EQ(r->GetFixCount(), 10);
    EXPECT_EQ(r->GetDuration(), 120);
    EXPECT_EQ(r->GetCountOption(), 2);
    // A negative duration means keep the old one, so 120 survives while the counts change. Zero
    // isn't negative and does replace it, as the last call shows.
    r->SetFixCounts(1, 2, -1, 0);
    EXPECT_EQ(r->GetDuration(), 120);
    EXPECT_EQ(r->GetFixCount(), 2);
    r->SetFixCounts(1, 2, 0, 0);
    EXPECT_EQ(r->GetDuration(), 0);
}

TEST_F(RequestTest, PrintDescribesCallbacksAndParameters)
{
    // Prints one request and returns its line without the nine-character prefix. A fatal assertion
    // can't be used in a lambda that returns a value, so an empty sink yields an empty string and
    // the comparison fails instead of reading past the end.
    auto line = [&](TpRequest* r) {
        log_.sink.lines.clear();
        r->Print(TP_LOG_INFO);
        EXPECT_EQ(log_.sink.lines.size(), 1u);
        return log_.sink.lines.empty() ? std::string() : log_.sink.lines[0].substr(9);
    };
    auto identity = [](TpRequest* r) {
        char text[16];
        // Print identifies a request by the low 32 bits of its address in eight upper case hex
        // digits. On a 64-bit build the cast drops the upper half, as the expected text must.
        snprintf(text, sizeof text, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(r)));
        return std::string(text);
    };
    TpRequest* periodic = Keep(TpRequest::CreatePeriodic(1000, -1, 50, OnStatus, nullptr, nullptr));
    // A letter in the cb field turns upper case when its callback is set: the status callback
    // gives S, this one gives P, and the three sync callbacks give Y, D and L. OnMeas and OnData
    // change no letter.
    periodic->SetReleaseCallback(OnRelease);
    EXPECT_EQ(line(periodic),
        "TP_REQ_PERIODIC(" + identity(periodic)
            + ") cb=(SnrctP ydlt)  acc=50 per=1000 timeout=-1\n");
    TpRequest* single = Keep(TpRequest::CreateSingleShot(30, 25, 7, nullptr, nullptr, nullptr));
    EXPECT_EQ(line(single),
        "TP_REQ_SINGLE_SHOT(" + identity(single) + ") cb=(snrctp ydlt)  acc=25 tout=30 age=7\n");
    TpRequest* meas
        = Keep(TpRequest::CreateMeasPeriodic(2000, 90, 1, OnStatus, OnMeas, nullptr, nullptr, 1));
    EXPECT_EQ(line(meas),
        "TP_REQ_MEAS_PERIODIC(" + identity(meas)
            + ") cb=(Snrctp ydlt)  acc=90 tout=-1 per=2000 timeout=-1 Enh=1 Ctime=1\n");
    TpRequest* sync = Keep(TpRequest::CreateQuerySyncin(
        12, OnSyncData, OnSyncStatus, OnSyncPulse, OnStatus, nullptr, nullptr));
    EXPECT_EQ(line(sync), "TP_REQ_QUERY_SYNCIN(" + identity(sync) + ") cb=(Snrctp YDLt) \n");
    TpRequest* test
        = Keep(TpRequest::CreateFactoryTest(7, -7, 1, 2, 60, 0, OnStatus, nullptr, nullptr));
    // The number in brackets is the stored channel value, -7 + 59 = 52, and max_duration is the
    // request's timeout.
    EXPECT_EQ(line(test),
        "TP_REQ_FACTORY_TEST(" + identity(test)
            + ") cb=(Snrctp ydlt) PRN=7(52) items=1 mode=2 max_duration=60\n");
    // This is the sixth request held at once, so the pool is now full. Another one in this test
    // would need a Free first.
    TpRequest* data
        = Keep(TpRequest::CreateQueryGpsData(0x1C2, OnStatus, OnData, nullptr, nullptr));
    EXPECT_EQ(
        line(data), "TP_REQ_QUERY_GPS_DATA(" + identity(data) + ") cb=(Snrctp ydlt)  data=0x1c2\n");
    // A disabled priority writes nothing.
    log_.log.SetPriorityMask(0x3F);
    // The last call of line() left its output in the sink, which would make the emptiness check
    // fail.
    log_.sink.lines.clear();
    data->Print(TP_LOG_DEBUG);
    EXPECT_TRUE(log_.sink.lines.empty());
}

TEST_F(RequestTest, PoolHoldsSixAndReusesFreedElement)
{
    // Held in a plain array rather than through Keep, because the test frees and replaces an
    // element by hand.
    TpRequest* r[6];
    for (auto& p : r) {
        p = TpRequest::CreateSingleShot(30, 100, 0, OnStatus, nullptr, nullptr);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(TpRequest::CreateSingleShot(30, 100, 0, OnStatus, nullptr, nullptr), nullptr);
    ASSERT_EQ(gStatus.size(), 1u);
    // No object exists when the pool is full, so the refusal reaches the callback with a null
    // request. A status callback must therefore cope with null.
    EXPECT_EQ(gStatus[0].first, nullptr);
    EXPECT_EQ(gStatus[0].second, TP_REQ_STATUS_REFUSED);
    EXPECT_NE(log_.sink.Joined().find("OOM(3)"), std::string::npos);
    TpRequest* second = r[1];
    TpRequest::Free(second);
    TpRequest* again = TpRequest::CreateTimer(1, 100, OnTimer, OnStatus, nullptr, nullptr);
    // The freed element is the only free one, so the next request must land on the same address,
    // even though it has another type.
    EXPECT_EQ(again, second);
    EXPECT_EQ(again->GetType(), TP_REQ_TIMER);
    r[1] = again;
    for (auto* p : r)
        TpRequest::Free(p);
}

int gAllocCalls = 0;
int gFreeCalls = 0;
// Aligned because a request object is built directly in this memory. ArenaAlloc returns the same
// block on every call, so only one request may live in it at a time.
alignas(16) unsigned char gArena[1024];
void* ArenaAlloc(uint32_t size)
{
    ++gAllocCalls;
    return size <= sizeof gArena ? gArena : nullptr;
}
void ArenaFree(void* p)
{
    ++gFreeCalls;
    EXPECT_EQ(p, gArena);
}

TEST_F(RequestTest, PlatformAllocatorPairIsUsedBothWays)
{
    gAllocCalls = gFreeCalls = 0;
    TpRequest* r = TpRequest::CreateCollectEph(OnStatus, ArenaAlloc, ArenaFree);
    ASSERT_EQ(static_cast<void*>(r), static_cast<void*>(gArena));
    // Free isn't told which allocator to use, so the request has to remember the ArenaFree given
    // to its factory. It isn't passed to Keep, so TearDown doesn't free it again.
    TpRequest::Free(r);
    EXPECT_EQ(gAllocCalls, 1);
    EXPECT_EQ(gFreeCalls, 1);
    // The pools expect no allocator and report it.
    EXPECT_FALSE(log_.sink.asserts.empty());
}

TEST_F(RequestTest, BadTypeHasNoNameAndIsReported)
{
    TpRequest* r = Keep(TpRequest::CreateCollectEph(OnStatus, nullptr, nullptr));
    // Corrupt the type word as a stray write would (the first field after the table pointer).
    int32_t* type = reinterpret_cast<int32_t*>(reinterpret_cast<unsigned char*>(r) + sizeof(void*));
    // Confirms that the computed address really is the type word before anything is written there.
    // The value 11 is one past the highest type, 10, and the real type is put back at the end,
    // before TearDown frees the request.
    ASSERT_EQ(*type, TP_REQ_COLLECT_EPH);
    *type = 11;
    EXPECT_EQ(r->GetName(), nullptr);
    ASSERT_EQ(log_.sink.asserts.size(), 1u);
    EXPECT_EQ(log_.sink.asserts[0], "tprequest:665");
    *type = TP_REQ_COLLECT_EPH;
}

TEST_F(RequestTest, CallbacksAreSkippedWhenAbsentAndElapsedWraps)
{
    // Every callback is absent here, so each report below must return without calling through a
    // null pointer.
    TpRequest* r = Keep(TpRequest::CreateCollectEph(nullptr, nullptr, nullptr));
    r->ReportStatus(0);
    r->ReportNmea("$GPGGA\r\n", 8);
    r->ReportRelease();
    r->ReportTimer();
    int owner = 0;
    r->SetOwner(&owner);
    EXPECT_EQ(r->GetOwner(), &owner);
    log_.sink.ms = 5;
    TpLog::ReadClockMs();
    // The start lies 16 ms before the 32-bit counter wraps and the clock reads 5, so unsigned
    // subtraction gives 16 + 5 = 21. Shifting by 100 moves the start further back, which makes the
    // elapsed time 121.
    r->SetStartTime(0xFFFFFFF0u);
    EXPECT_EQ(r->GetElapsedMs(), 21u);
    r->ShiftStartTime(100);
    EXPECT_EQ(r->GetElapsedMs(), 121u);
}

} // namespace
