// The client's API: the configuration text with its ranges, prefixes and separators, the
// engine's creation and end (a missing log, a second engine, the end asked from inside a
// callback waits for the outermost call), the managers with and without database memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "LbsConfig.h"
#include "TpLbs.h"
#include "lbs_test_platform.h"

namespace {

using namespace lbs_test;

TEST(LbsConfigText, ValuesAreReadByPrefixHeldToTheirRangesAndSmallDatabasesDropped)
{
    TestPlatform p("lbs-config");
    // Numbers outside a range are moved to its nearer end (7 to 2, 3 to 120, 999 to 256, -4 to 0),
    // but a database size under 8 becomes 0, not 8. A name may be shortened to a prefix, as Lbs or
    // Min. An empty name, a missing equals sign or an unknown name leaves the setting at its
    // default.
    struct Case {
        const char* text;
        // A pointer to member lets one loop check a different setting in each row.
        int32_t LbsConfig::*field;
        int32_t value;
        const char* logged; // a line holding this, or null
    } cases[] = {
        {"LbsMode=7", &LbsConfig::LbsMode, 2, "LbsConfig: Parsing parameter \"LbsMode\" ..."},
        {"MinDbSyncDelay=3", &LbsConfig::MinDbSyncDelay, 120, nullptr},
        {"Lbs=1", &LbsConfig::LbsMode, 1, nullptr},
        {"Min=500", &LbsConfig::MinDbSyncDelay, 500, nullptr},
        {"LbsMode=", &LbsConfig::LbsMode, 0, nullptr},
        {"=5\nLbsMode", &LbsConfig::LbsMode, 0, nullptr},
        {"Foo=1", &LbsConfig::LbsMode, 0, "LbsConfig: Unsupported parameter ignored: \"Foo\""},
        {"RilDownloadedDbSizeKb=5", &LbsConfig::RilDownloadedDbSizeKb, 0,
            "RilDownloadedDbSizeKb < 8 => RilDownloadedDbSizeKb = 0"},
        {"WlanDownloadedDbSizeKb=999", &LbsConfig::WlanDownloadedDbSizeKb, 256, nullptr},
        {"WlanDownloadedDbSizeKb=7", &LbsConfig::WlanDownloadedDbSizeKb, 0,
            "WlanDownloadedDbSizeKb < 8 => WlanDownloadedDbSizeKb = 0"},
        {"MaxPositionTTL=-4", &LbsConfig::MaxPositionTTL, 0, nullptr},
        {"DisableDbUpload=1+LbsMode=2\r\nRilLearnedDbSizeKb=64", &LbsConfig::RilLearnedDbSizeKb, 64,
            nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        p.lines.clear();
        // A new configuration for each row keeps the values of one text from showing up as results
        // of the next.
        LbsConfig config;
        config.Parse(c.text);
        EXPECT_EQ(config.*(c.field), c.value);
        if (c.logged)
            EXPECT_TRUE(p.logged(c.logged));
    }
    LbsConfig joined;
    // The table's row with this text checks only its last setting. Here the first two are read,
    // which shows that both the plus sign and the line end separate settings.
    joined.Parse("DisableDbUpload=1+LbsMode=2\r\nRilLearnedDbSizeKb=64");
    EXPECT_FALSE(joined.IsDbUploadEnabled());
    EXPECT_EQ(joined.GetLbsMode(), 2);
    LbsConfig none;
    // A null text is logged and leaves the defaults in place, as the values below show.
    none.Parse(nullptr);
    EXPECT_TRUE(p.logged("LbsConfig: null string passed"));
    EXPECT_EQ(none.MaxPositionTTL, 10000);
    EXPECT_EQ(none.ConnectTimeoutSec(), -1);
    EXPECT_EQ(none.ResponseTimeoutSec(), 60);
}

// Setup only prepares the callback table. Each test calls TpLbsInit itself, because the
// configuration text differs and one test needs the time before any engine exists.
class LbsApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        table_.os = p_.os;
        table_.log = p_.sink;
    }
    void TearDown() override
    {
        // Runs also after tests that have already ended their engine, so TpLbsDone must accept
        // that there is none. It comes before p_ is destroyed, as the engine's callbacks lead into
        // p_.
        TpLbsDone();
        // The platform's bindings again (TpLbsInit bound its own copy).
        LbsSetOsCallbacks(&p_.os);
        LbsSetLogSink(&p_.sink);
    }
    TestPlatform p_{"lbs-api"};
    TpLbsOsCallbacks table_;
};

TEST_F(LbsApi, OneEngineIsMadeOnlyWithALog)
{
    // A copy, so that the fixture's table keeps its log for the valid call further down.
    TpLbsOsCallbacks no_log = table_;
    no_log.log.write = nullptr;
    EXPECT_EQ(TpLbsInit(&no_log, "", nullptr), -2);
    EXPECT_EQ(TpLbsInit(nullptr, "", nullptr), -2);
    EXPECT_EQ(TpLbsConnectionEngine(), nullptr);
    EXPECT_EQ(TpLbsForceSave(), -1);
    ASSERT_EQ(TpLbsInit(&table_, "LbsMode=1", nullptr), 0);
    EXPECT_NE(TpLbsConnectionEngine(), nullptr);
    // The second call is refused with -1, whereas missing arguments give -2.
    EXPECT_EQ(TpLbsInit(&table_, "", nullptr), -1);
    EXPECT_TRUE(p_.logged("LBS Instance already exist"));
    EXPECT_EQ(TpLbsSetDeviceId(nullptr), -2);
    EXPECT_EQ(TpLbsRilInit(nullptr), -2);
    TpLbsDone();
    EXPECT_EQ(TpLbsConnectionEngine(), nullptr);
    // The -2 comes from the missing engine, not from the null argument: with an engine the same
    // call returns 0.
    EXPECT_EQ(TpLbsAppStop(nullptr), -2);
    EXPECT_EQ(TpLbsSync(0, 0, nullptr), -1);
}

// Each radio report is printed by its type; the stop of the application reaches the engine.
TEST_F(LbsApi, RadioReportsArePrintedByTheirTypeAndTheStopReachesTheEngine)
{
    ASSERT_EQ(TpLbsInit(&table_, "", nullptr), 0);
    TpLbsRilData gsm;
    gsm.type = 1;
    gsm.servingCount = 1;
    gsm.serving.kind = kLbsCellGsm;
    gsm.serving.mcc = 262;
    gsm.serving.mnc = 1;
    gsm.serving.lac = 40;
    gsm.serving.ci = 7;
    gsm.serving.presence = 1; // the channel, no identity code
    gsm.serving.arfcn = 100;
    // Set without its presence bit, so it prints as (0,5): the flag is 0, but the value is still
    // shown.
    gsm.serving.bsic = 5;
    gsm.serving.has_level = true;
    gsm.serving.level = 33;
    TpLbsRilData wcdma;
    wcdma.type = 1;
    wcdma.servingCount = 1;
    wcdma.serving.kind = kLbsCellWcdma;
    wcdma.serving.mcc = 262;
    wcdma.serving.mnc = 2;
    wcdma.serving.ucid = 70007;
    // For this kind, bit 2 marks psc, which prints as the first pair, (1,100).
    wcdma.serving.presence = 2;
    wcdma.serving.psc = 100;
    wcdma.serving.has_level = true;
    wcdma.serving.level = 40;
    TpLbsRilData lists;
    lists.type = 2;
    lists.servingCount = 1;
    lists.nmrPresent = true;
    // Different counts show the order in the line: the mrl list comes first as (1,1), then the nmr
    // list as (1,3).
    lists.nmrCount = 3;
    lists.mrlPresent = true;
    lists.mrlCount = 1;
    // No serving cell is set, which prints "(CELL, 0)" with a space. Type 5 below prints the same
    // words without the space, so the two cases stay distinct.
    TpLbsRilData no_cell;
    no_cell.type = 1;
    TpLbsRilData stop;
    stop.type = 4;
    TpLbsRilData none;
    none.type = 5;
    TpLbsRilData other;
    other.type = 9;
    const struct {
        const TpLbsRilData* data;
        const char* line;
    } cases[] = {
        {&gsm, "(GSM,1)(262,1,40,7)(1,100)(0,5)(1,33)"},
        {&wcdma, "(WCDMA,1)(262,2,70007)(1,100)(0,0)(1,40)(0,0)"},
        {&lists, "(NMR-MRL,1,(1,1),(1,3),(0,0))"},
        {&no_cell, "(CELL, 0)"},
        {&stop, "(STOP)"},
        {&none, "(CELL,0)"},
        {&other, "(TYPE,9)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared for each report, so that the count of one belongs to this call alone.
        p_.lines.clear();
        TpLbsRilNotify(c.data);
        EXPECT_EQ(p_.count_lines(c.line), 1);
    }
    p_.lines.clear();
    EXPECT_EQ(TpLbsAppStop(nullptr), 0);
    // The spaces are padding after the state's name in the log and part of the expected text.
    EXPECT_EQ(p_.count_lines("LbsEngStateIdle               : OnNotifyGpsStop()"), 1);
}

TEST_F(LbsApi, TheEndAskedFromACallbackWaitsForTheOutermostCall)
{
    ASSERT_EQ(TpLbsInit(&table_, "", nullptr), 0);
    // Static, because the done function is a lambda without captures and can reach no locals of
    // the test.
    static bool alive_in_callback = false;
    // Starts at 1, so the 0 expected below also proves that the callback ran.
    static int result = 1;
    // Nothing to ask: the done function runs inside TpLbsSync.
    EXPECT_EQ(TpLbsSync(0, 0,
                  [](int r) {
                      result = r;
                      TpLbsDone();
                      // TpLbsDone has already returned here, yet the engine must still exist:
                      // TpLbsSync is running on it and would otherwise return into a destroyed
                      // object. It is gone once that outer call has ended.
                      alive_in_callback = TpLbsConnectionEngine() != nullptr;
                  }),
        0);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(alive_in_callback);
    EXPECT_EQ(TpLbsConnectionEngine(), nullptr);
    EXPECT_TRUE(p_.logged("TPLBSEngine::Destroy: "));
}

TEST_F(LbsApi, ManagersComeOnceAndWithoutMemoryTheirDatabasesAreOff)
{
    // Only the RIL sizes are set to 0. The WLAN sizes keep their defaults, so the WLAN manager
    // does allocate its learned buffer below, while the RIL manager starts without one and still
    // returns 0.
    ASSERT_EQ(TpLbsInit(&table_, "RilLearnedDbSizeKb=0+RilDownloadedDbSizeKb=0", nullptr), 0);
    TpLbsRilCallbacks ril;
    EXPECT_EQ(TpLbsRilInit(&ril), 0);
    EXPECT_FALSE(p_.logged("Alloc RIL"));
    EXPECT_TRUE(p_.logged("neighborCells disabled"));
    EXPECT_TRUE(p_.logged("learnedCells disabled"));
    EXPECT_EQ(TpLbsRilInit(&ril), -1);
    TpLbsWlanCallbacks wlan;
    EXPECT_EQ(TpLbsWlanInit(&wlan), 0);
    EXPECT_TRUE(p_.logged("Alloc WLAN learned DB buffer"));
    EXPECT_EQ(TpLbsWlanInit(&wlan), -1);
    // The identity's digits stay out of the log.
    TpLbsDeviceId id;
    std::strcpy(id.imsi, "262019876543210");
    std::strcpy(id.imei, "358240051111110");
    EXPECT_EQ(TpLbsSetDeviceId(&id), 0);
    EXPECT_TRUE(p_.logged("API: TpLbsSetDeviceId(15 digits, 15 digits, 0 digits)"));
    // Searches for the first seven digits of the imsi instead of the whole number, so that a
    // shortened print would be found too.
    for (const std::string& l : p_.lines)
        EXPECT_EQ(l.find("2620198"), std::string::npos) << l;
    EXPECT_EQ(TpLbsForceSave(), 0);
}

// An application's periodic session through the API: every fix is checked against its limits
// (accuracy 50 m: 50 is used, 51 only reported as best so far), the periodic cell and WLAN
// reports start with it and stop at the end; without a session each fix logs the failed check.
TEST_F(LbsApi, ThePeriodicSessionIsToldOfEveryFixAndStartsThePeriodicReports)
{
    ASSERT_EQ(TpLbsInit(&table_, "LbsMode=1", nullptr), 0);
    static std::vector<int> ril_kinds, wlan_codes;
    // Statics outlive the test, so they are emptied in case it is run again in the same process.
    ril_kinds.clear();
    wlan_codes.clear();
    TpLbsRilCallbacks ril;
    ril.cbLbsRilDataReq = [](void*, int kind) { ril_kinds.push_back(kind); };
    ASSERT_EQ(TpLbsRilInit(&ril), 0);
    TpLbsWlanCallbacks wlan;
    wlan.cbLbsWlanDataReq = [](void*, int code) { wlan_codes.push_back(code); };
    ASSERT_EQ(TpLbsWlanInit(&wlan), 0);

    TpLbsGpsFix fix;
    fix.position.valid = 1;
    fix.position.flags = kLbsLocRadius;
    fix.position.latitude = 48.137;
    fix.position.longitude = 11.575;
    fix.position.radius = 50;
    // The test moves the clock by hand, one second for each fix.
    TestPlatform::now_ms = 5000;
    TpLbsGpsNotify(&fix);
    EXPECT_TRUE(p_.logged("CheckPeriodicList: Invalid position for periodic session!!!"));

    struct Seen {
        int calls = 0;
        double lat = 0;
        uint32_t radius = 0;
        void* user = nullptr;
    };
    static Seen seen;
    seen = Seen{};
    LbsAppCallbacks app;
    app.cbLbsAppNotifyPosition = [](const LbsAppNotification& n, void* user) {
        ++seen.calls;
        seen.lat = n.location.latitude;
        seen.radius = n.location.radius;
        seen.user = user;
    };
    int user = 0;
    // The two fixes that follow come one second apart and both reach the application, so the 30000
    // given here does not hold them back.
    ASSERT_EQ(TpLbsAppStartPeriodic(30000, 50, &app, &user), 0);
    EXPECT_EQ(ril_kinds, std::vector<int>{3});
    EXPECT_EQ(wlan_codes, std::vector<int>{3});

    // The fix before the session logged the same failure text that must be absent below, so the
    // old lines have to go first.
    p_.lines.clear();
    TestPlatform::now_ms = 6000;
    TpLbsGpsNotify(&fix);
    // One call in all: the fix notified before the session is not delivered in addition.
    EXPECT_EQ(seen.calls, 1);
    EXPECT_DOUBLE_EQ(seen.lat, 48.137);
    EXPECT_EQ(seen.user, &user);
    EXPECT_FALSE(p_.logged("CheckPeriodicList: Invalid position"));

    fix.position.radius = 51;
    TestPlatform::now_ms = 7000;
    TpLbsGpsNotify(&fix);
    EXPECT_EQ(seen.calls, 2) << "the best so far still goes to the application";
    EXPECT_EQ(seen.radius, 51u);
    // This must be a new line, since the same text was checked as absent after the fix with radius
    // 50.
    EXPECT_TRUE(p_.logged("CheckPeriodicList: Invalid position for periodic session!!!"));

    // No stop is requested by the application: ending the engine closes the session, and each
    // manager gets its 4 after the 3 from the start.
    TpLbsDone();
    EXPECT_EQ(ril_kinds, (std::vector<int>{3, 4}));
    EXPECT_EQ(wlan_codes, (std::vector<int>{3, 4}));
    EXPECT_TRUE(p_.logged("StopSessions"));
    // The callbacks are still valid; the call fails because the engine is gone.
    EXPECT_EQ(TpLbsAppStartPeriodic(30000, 50, &app, nullptr), -2);
}

} // namespace
