// The sensor adapter, its manager thread and its processors: the motion-mode, raw-sample and
// turn processors on hand-made samples, then the whole adapter with the sensor library
// stand-in loaded by the loader, replaying the phone sensors of generated vehicle and walker
// routes (navscen) on a fast protocol clock, against the routes' truth; and a library that is
// missing, fails, stalls or sends absurd samples.
#include "GpsHalReactor.h"
#include "GpsHalSensors.h"
#include "GpsHalSensorsProc.h"
#include "nav_scen_rig.h"
#include "navscen.h"
#include "shell_test_util.h"

#include "zjx/testing/fast_clock.h"
#include "zjx/testing/wait.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

// ---- Processors on hand-made samples ----

// Feeds one cycle of an accelerometer at rest (or shaken) at 50 Hz.
void FeedCycle(GpsHalMotionMode& mo, uint32_t t0, double shake, double z = 9.81)
{
    for (int i = 0; i < 50; ++i) {
        uint32_t t = t0 + (uint32_t)(i * 20);
        double wobble = shake * std::sin(i * 0.25); // a shake of about 2 Hz
        mo.AddAccel(t, (float)(0.1 + wobble), (float)(0.2 - wobble), (float)z);
    }
}

int FillValue(GpsHalMotionMode& mo, int* records)
{
    GpsHalSensRecList list;
    mo.Compute();
    *records = mo.Fill(&list);
    if (list.count == 0)
        return -1;
    EXPECT_EQ(list.records[0].kind, TP_EXT_SENS_MOVING);
    EXPECT_EQ(list.records[0].sampleCount, 1);
    return TpExtSensorGetInt(list.records[0].samples[0].value);
}

TEST(SensorsMotionMode, BinsOfOneHundredMilliseconds)
{
    GpsHalMotionMode mo;
    for (uint32_t t : {0u, 50u, 150u, 260u})
        mo.AddAccel(t, 0.0f, 0.0f, 9.8f);
    EXPECT_EQ(mo.completeBins(), 2);
    mo.Compute();
    ASSERT_EQ(mo.completeBins(), 3);
    EXPECT_EQ(mo.binStart(0), 0);
    EXPECT_EQ(mo.binStart(1), 100);
    EXPECT_EQ(mo.binStart(2), 200);
    // Bins beyond sixteen in a cycle are dropped.
    GpsHalMotionMode many;
    for (uint32_t t = 0; t < 3000; t += 50)
        many.AddAccel(t, 0.0f, 0.0f, 9.8f);
    many.Compute();
    EXPECT_EQ(many.completeBins(), 16);
}

TEST(SensorsMotionMode, RestAfterFourQuietCyclesMotionAtOnce)
{
    GpsHalMotionMode mo;
    int records = 0;
    for (int cycle = 0; cycle < 3; ++cycle) {
        FeedCycle(mo, cycle * 1000u, 0.0);
        EXPECT_EQ(FillValue(mo, &records), 0) << cycle;
    }
    FeedCycle(mo, 3000u, 0.0);
    EXPECT_EQ(FillValue(mo, &records), 1);
    EXPECT_TRUE(mo.aligned()); // flat, gravity on z
    FeedCycle(mo, 4000u, 1.0);
    EXPECT_EQ(FillValue(mo, &records), 0);
    // A phone on its edge still settles, but is not taken as aligned.
    GpsHalMotionMode edge;
    for (int cycle = 0; cycle < 4; ++cycle) {
        for (int i = 0; i < 50; ++i)
            edge.AddAccel(cycle * 1000u + i * 20u, 6.9f, 0.0f, 6.9f);
        FillValue(edge, &records);
    }
    EXPECT_EQ(edge.result(), 1);
    EXPECT_FALSE(edge.aligned());
}

TEST(SensorsMotionMode, TenUnsettledCyclesMeanMotion)
{
    // Each cycle is quiet inside (variance below 0.11), but the cycle means wander by more than
    // the long-term limit, so rest is never confirmed and the eleventh cycle reports motion.
    GpsHalMotionMode mo;
    int records = 0;
    int last = -1;
    for (int cycle = 0; cycle < 10; ++cycle) {
        FeedCycle(mo, cycle * 1000u, 0.0, 9.81 + ((cycle % 2) != 0 ? 0.25 : -0.25));
        last = FillValue(mo, &records);
        EXPECT_EQ(last, 0) << cycle;
        EXPECT_EQ(mo.longCount(), cycle + 1);
    }
    FeedCycle(mo, 10000u, 0.0);
    EXPECT_EQ(FillValue(mo, &records), 0);
    EXPECT_EQ(mo.longCount(), 0);
}

TEST(SensorsMotionMode, FiveEmptyCyclesSendNothingTheSixthSendsMotion)
{
    GpsHalMotionMode mo;
    int records = 0;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(FillValue(mo, &records), -1) << i;
        EXPECT_EQ(records, 0);
    }
    EXPECT_EQ(FillValue(mo, &records), 0);
    EXPECT_EQ(records, 1);
}

TEST(SensorsMotionMode, NotANumberIsMotionNotRest)
{
    GpsHalMotionMode mo;
    int records = 0;
    for (int cycle = 0; cycle < 6; ++cycle) {
        FeedCycle(mo, cycle * 1000u, 0.0);
        mo.AddAccel(cycle * 1000u + 990u, NAN, 0.0f, 9.8f);
        EXPECT_EQ(FillValue(mo, &records), 0) << cycle;
    }
}

TEST(SensorsRaw, DecimatesToSixteenMeansAndSums)
{
    GpsHalRawCollector raw;
    for (int i = 0; i < 40; ++i) {
        raw.AddAccel({{(float)i, 1.0f, 2.0f}, (uint32_t)i});
        raw.AddGyro({{0.5f, 0.0f, -0.25f}, (uint32_t)i});
    }
    raw.AddAccel({{0.0f, 0.0f, 0.0f}, 99}); // all zero: not kept
    raw.Decimate();
    ASSERT_EQ(raw.AccelCount(), 16);
    ASSERT_EQ(raw.GyroCount(), 16);
    double sumGyro = 0.0;
    int covered = 0;
    for (int i = 0; i < 16; ++i) {
        int groupSize = (int)std::lround(raw.GyroValue(i, 0) / 0.5);
        EXPECT_TRUE(groupSize == 2 || groupSize == 3) << i;
        // The accelerometer mean of a group of consecutive samples is its middle index.
        double expectMean = covered + (groupSize - 1) / 2.0;
        EXPECT_NEAR(raw.AccelValue(i, 0), expectMean, 1e-4) << i;
        EXPECT_FLOAT_EQ(raw.AccelValue(i, 2), 2.0f);
        covered += groupSize;
        sumGyro += raw.GyroValue(i, 0);
    }
    EXPECT_EQ(covered, 40);
    EXPECT_NEAR(sumGyro, 20.0, 1e-4); // increments add up to the whole angle
    GpsHalSensRecList list;
    EXPECT_EQ(raw.FillGyro(&list), 3);
    ASSERT_EQ(list.count, 3);
    EXPECT_EQ(list.records[0].kind, TP_EXT_SENS_GYRO_X);
    EXPECT_EQ(list.records[2].kind, TP_EXT_SENS_GYRO_Z);
    EXPECT_EQ(list.records[0].sampleCount, 16);
    // Rates: the increment times the sample count.
    EXPECT_NEAR(
        TpExtSensorGetFloat(list.records[2].samples[0].value), raw.GyroValue(0, 2) * 16.0f, 1e-4);
    EXPECT_FLOAT_EQ(TpExtSensorGetFloat(list.records[2].samples[0].uncertainty), -1.0f);

    GpsHalRawCollector few;
    for (int i = 0; i < 10; ++i)
        few.AddAccel({{1.0f, 2.0f, 3.0f}, 0});
    few.Decimate();
    EXPECT_EQ(few.AccelCount(), 10);
    GpsHalSensRecList list2;
    EXPECT_EQ(few.FillAccel(&list2), 3);
    EXPECT_EQ(list2.records[1].sampleCount, 10);
}

TEST(SensorsRecords, StateKindsCarryTheirStateWhereTheEngineReadsIt)
{
    GpsHalSensRecList list;
    GpsHalSensAddState(&list, TP_EXT_SENS_TURNING, 2);
    const TpExtSensorData& r = list.records[0];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    int32_t kind, timeKind, state40;
    int16_t n;
    std::memcpy(&kind, bytes + 0, 4);
    std::memcpy(&timeKind, bytes + 4, 4);
    std::memcpy(&n, bytes + 28, 2);
    std::memcpy(&state40, bytes + 32 + 40, 4);
    EXPECT_EQ(kind, 18);
    EXPECT_EQ(timeKind, 2);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(state40, 2);
}

// ---- Turn detector on hand-made samples ----

class TurnTest : public ::testing::Test {
protected:
    GpsHalSensorsConfig cfg;

    // One cycle of 50 azimuth samples turning at `rate` degrees per cycle from `from`, with
    // magnetometer data in the cycle or without.
    static void AzimuthCycle(GpsHalTurnDetector& d, uint32_t t0, double from, double rate)
    {
        for (int i = 0; i < 50; ++i)
            d.AddAzimuth(
                t0 + (uint32_t)(i * 20), (float)std::fmod(from + rate * i / 50.0 + 360.0, 360.0));
    }
    static void MagOnly(GpsHalTurnDetector& d, uint32_t t)
    {
        d.AddMag(t, 0.0f, 22.0f, -40.0f); // no accelerometer sample yet: no azimuth
    }
    // A fix with a usable course.
    static GpsHalSensFix Course(double deg)
    {
        GpsHalSensFix f;
        f.present = true;
        f.positionValid = 1;
        f.measured = 1;
        f.fixFlags = 0x2;
        f.courseValid = 1;
        f.courseDeg = deg;
        return f;
    }
    static int Cycle(GpsHalTurnDetector& d, int* records)
    {
        GpsHalSensRecList list;
        d.Compute();
        *records = d.Fill(&list);
        return list.count > 0 ? TpExtSensorGetInt(list.records[0].samples[0].value) : -1;
    }
};

TEST_F(TurnTest, TypeDefaultsAndConfiguredKeys)
{
    cfg.type = 3;
    GpsHalTurnDetector t3(cfg);
    EXPECT_EQ(t3.window(), 8);
    EXPECT_DOUBLE_EQ(t3.spreadLimit(), 8.0);
    EXPECT_DOUBLE_EQ(t3.tMin(), 1.0);
    EXPECT_DOUBLE_EQ(t3.tMax(), 5.0);
    EXPECT_EQ(t3.noTurnDelay(), 3);
    EXPECT_DOUBLE_EQ(t3.dynamicsLimit(), 2.0);
    cfg.type = 2;
    cfg.turnAngleMax = 20.0f;
    GpsHalTurnDetector t2(cfg);
    EXPECT_EQ(t2.window(), 4);
    EXPECT_DOUBLE_EQ(t2.tMax(), 20.0);
    EXPECT_DOUBLE_EQ(t2.dynamicsLimit(), 1.5);
}

TEST_F(TurnTest, AzimuthOutsideTheCircleIsIgnored)
{
    GpsHalTurnDetector d(cfg);
    d.AddAzimuth(0, 100.0f);
    d.AddAzimuth(20, 361.0f);
    d.AddAzimuth(40, -1.0f);
    d.AddAzimuth(60, NAN);
    EXPECT_DOUBLE_EQ(d.heading(), 100.0);
}

// The compass azimuth needs an accelerometer sample within a second of the magnetometer's,
// before or after it: a magnetometer sample stamped a little earlier than the last
// accelerometer sample still gives the azimuth (335.6 degrees for this field and gravity).
TEST_F(TurnTest, CompassAzimuthFromSamplesWithinASecondEitherWay)
{
    const struct {
        uint32_t acc, mag;
        bool azimuth;
    } cases[] = {{100, 100, true}, {100, 90, true}, {100, 1090, true}, {1100, 101, true},
        {1100, 100, false}, {100, 1100, false}};
    for (const auto& c : cases) {
        GpsHalTurnDetector d(cfg);
        d.AddAccel(c.acc, 0.0f, 0.0f, 9.8f);
        d.AddMag(c.mag, 10.0f, 22.0f, -40.0f);
        if (c.azimuth)
            EXPECT_NEAR(d.heading(), 335.6, 0.1) << c.acc << " " << c.mag;
        else
            EXPECT_DOUBLE_EQ(d.heading(), 0.0) << c.acc << " " << c.mag;
    }
}

TEST_F(TurnTest, OnlyUnknownUntilTheCourseValidatesTheMagnetometer)
{
    GpsHalTurnDetector d(cfg);
    int records = 0;
    double h = 10.0;
    for (int c = 0; c < 12; ++c) {
        MagOnly(d, c * 1000u);
        AzimuthCycle(d, c * 1000u, h, c >= 4 && c < 8 ? 20.0 : 0.0);
        h += c >= 4 && c < 8 ? 20.0 : 0.0;
        EXPECT_EQ(Cycle(d, &records), -1) << c; // nothing sent: unknown from the start
        EXPECT_EQ(d.reason(), 5) << c;
    }
    EXPECT_FALSE(d.magValidated());
}

TEST_F(TurnTest, ValidatedTurnSendsOneRecordNoMagnetometerGivesUnknown)
{
    GpsHalTurnDetector d(cfg);
    int records = 0;
    double h = 10.0;
    uint32_t t = 0;
    // A GPS course swinging through 60 degrees while the compass follows validates it.
    for (int c = 0; c < 6; ++c, t += 1000) {
        d.SetFix(Course(10.0 + 12.0 * c));
        MagOnly(d, t);
        AzimuthCycle(d, t, h, c > 0 ? 12.0 : 0.0);
        h += c > 0 ? 12.0 : 0.0;
        Cycle(d, &records);
    }
    ASSERT_TRUE(d.magValidated());
    // Straight on for a while: no turn.
    d.SetFix(Course(h));
    int noTurn = -1;
    for (int c = 0; c < 20 && noTurn != GpsHalTurnDetector::kNoTurn; ++c, t += 1000) {
        MagOnly(d, t);
        AzimuthCycle(d, t, h, 0.0);
        noTurn = Cycle(d, &records);
    }
    ASSERT_EQ(noTurn, GpsHalTurnDetector::kNoTurn);
    // A sharp 120-degree turn over two cycles, then straight again.
    int turn = -1;
    for (int c = 0; c < 6 && turn != GpsHalTurnDetector::kTurn; ++c, t += 1000) {
        double rate = c < 2 ? 60.0 : 0.0;
        MagOnly(d, t);
        AzimuthCycle(d, t, h, rate);
        h += rate;
        turn = Cycle(d, &records);
    }
    ASSERT_EQ(turn, GpsHalTurnDetector::kTurn);
    EXPECT_EQ(records, 1);
    // The same decision again sends nothing.
    MagOnly(d, t);
    AzimuthCycle(d, t, h, 60.0);
    h += 60.0;
    t += 1000;
    EXPECT_EQ(Cycle(d, &records), -1);
    EXPECT_EQ(records, 0);
    // A cycle without magnetometer samples: unknown, reason 6.
    AzimuthCycle(d, t, h, 0.0);
    EXPECT_EQ(Cycle(d, &records), GpsHalTurnDetector::kUnknown);
    EXPECT_EQ(d.reason(), 6);
    // At rest: unknown, reason 4.
    t += 1000;
    d.SetNoMotion(true);
    MagOnly(d, t);
    AzimuthCycle(d, t, h, 0.0);
    Cycle(d, &records);
    EXPECT_EQ(d.reason(), 4);
    EXPECT_EQ(d.lastReported(), GpsHalTurnDetector::kUnknown);
}

// ---- The adapter with the library stand-in ----

constexpr unsigned kScale = 25;

struct TruthRow {
    double t, speed, heading, yawRate;
    int moving, segment;
};

std::vector<TruthRow> LoadTruth(const std::string& path)
{
    std::vector<TruthRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        TruthRow r{};
        s >> r.t >> r.speed >> r.heading >> r.yawRate >> r.moving >> r.segment;
        rows.push_back(r);
    }
    return rows;
}

struct Received {
    double t; // scenario seconds when it reached the engine
    int32_t kind;
    int32_t state;
    int16_t samples;
    bool finite;
};

class RecordingEngine : public FakeEngine {
public:
    std::mutex mutex;
    std::vector<Received> got;
    // Every record as it came, with the scenario second it came at.
    std::vector<std::pair<double, TpExtSensorData>> records;
    int64_t startMs = 0;
    int SetSensorData(const TpSensorBatch* batch) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        double t = (zjx::now_ms() - startMs) * 0.001;
        for (int i = 0; i < batch->count; ++i) {
            const TpExtSensorData& r = batch->records[i];
            Received x{t, r.kind, 0, r.sampleCount, true};
            if (TpExtSensorIsStateKind(r.kind))
                x.state = TpExtSensorGetInt(r.samples[0].uncertainty);
            else
                for (int k = 0; k < r.sampleCount; ++k)
                    x.finite = x.finite && std::isfinite(TpExtSensorGetFloat(r.samples[k].value));
            got.push_back(x);
            records.emplace_back(t, r);
        }
        return 1;
    }
    std::vector<Received> Of(int32_t kind)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Received> out;
        for (const auto& r : got)
            if (r.kind == kind)
                out.push_back(r);
        return out;
    }
};

GpsHalConfig* testPlatform = nullptr;
GpsHalConfig* PlatformOf(TpEngine*) { return testPlatform; }

class SensorsAdapterTest : public ::testing::Test {
protected:
    ScratchDir dir;
    GpsHalConfig* platform = nullptr;
    RecordingEngine engine;
    zjx::testing::FastClock clock{kScale};
    GpsHalJobOps ops{};
    void* instance = nullptr;

    void SetUp() override
    {
        setenv("ZJX_TIME_SCALE", std::to_string(kScale).c_str(), 1);
        platform = ConsolePlatform(dir);
        testPlatform = platform;
        ops.platformOf = PlatformOf;
        GpsHalSetJobOps(&ops);
        tpgps_event_init();
        GpsHalSensorsCfg() = GpsHalSensorsConfig();
        GpsHalSensorsSetLibrary(SENSORSGPS_PATH);
        GpsHalSensorsSetMountFile((dir / "acc_file").c_str());
    }
    void TearDown() override
    {
        GpsHalSensorsAdapter()->Destroy(instance, &engine);
        tpgps_event_exit();
        GpsHalSetJobOps(nullptr);
        unsetenv("ZJX_SENSORS_SCENARIO");
        GpsHalSensorsSetLibrary(nullptr);
    }
    void Key(const char* k, const char* v) { GpsHalSensorsAdapter()->ConfigKey(instance, k, v); }
    // Starts the adapter over a scenario file with scanning on; the processors start afresh.
    void Start(const std::string& scenario)
    {
        setenv("ZJX_SENSORS_SCENARIO", scenario.c_str(), 1);
        GpsHalSensorsResetForTest();
        instance = GpsHalSensorsAdapter()->Create();
        Key("SensorsEnable", "true");
        GpsHalSensorsAdapter()->Start(instance, &engine);
        engine.startMs = zjx::now_ms();
        GpsHalSensorsStartRequest(platform);
    }
    // Runs the reactor for `seconds` of protocol time; every second it hands the adapter the
    // fix a receiver on the route would report (when asked).
    void Run(double seconds, const std::vector<TruthRow>* truth = nullptr)
    {
        int64_t end = zjx::now_ms() + (int64_t)(seconds * 1000);
        int64_t nextFix = zjx::now_ms();
        while (zjx::now_ms() < end) {
            if (truth != nullptr && zjx::now_ms() >= nextFix) {
                double t = (zjx::now_ms() - engine.startMs) * 0.001;
                size_t i = std::min(truth->size() - 1, (size_t)std::max(0.0, t * 10));
                TpPe_FixStatus fix{};
                fix.positionValid = 1;
                fix.usedSvCount = 8;
                fix.fixFlags = 0x2;
                fix.speedValid = 1;
                fix.speedKnots = (*truth)[i].speed / 0.514444;
                fix.courseValid = (*truth)[i].speed > 1.0 ? 1 : 0;
                fix.courseDeg = (*truth)[i].heading;
                GpsHalSensorsFixInput(platform, &fix);
                nextFix += 1000;
            }
            (void)tpgps_event_wait(platform, 5);
            while (GpsHalEventTake() != nullptr) { }
        }
    }
};

std::string Scenario(const std::string& dir, const std::string& route, const std::string& mode,
    const std::string& gait, int duration)
{
    std::string options = "--receiver route:48.1,11.5,520,0 --route " + route + " --duration "
        + std::to_string(duration) + " --sensors " + mode + " --gait " + gait;
    EXPECT_EQ(navscen::Generate(dir, options), 0) << options;
    return dir + "/sensors.txt";
}

// Truth over [from, to]: all rows moving faster than `fast` / all still, and the largest yaw
// rate.
struct Window {
    bool allMoving = true, allStill = true;
    double maxYaw = 0.0;
};
Window TruthWindow(const std::vector<TruthRow>& truth, double from, double to, double fast = 0.5)
{
    Window w;
    for (const auto& r : truth)
        if (r.t >= from && r.t <= to) {
            w.allMoving = w.allMoving && r.speed > fast;
            w.allStill = w.allStill && r.speed < 0.01;
            w.maxYaw = std::max(w.maxYaw, std::fabs(r.yawRate));
        }
    return w;
}

struct RouteCase {
    const char* name;
    const char* route;
    const char* mode;
    const char* gait;
    bool headingByGyro; // SensorsHeadingEnable: the gyroscope decides turns
    // Motion is judged where the truth is faster than this: a phone held still in a car that
    // runs smoothly feels nothing but gravity, so there only the fix's speed above 20 knots
    // (10.3 m/s) tells motion from rest.
    double judgeAbove;
    int minTurns;
};

class SensorsRouteTest : public SensorsAdapterTest,
                         public ::testing::WithParamInterface<RouteCase> { };

// Every MOVING state the engine got is checked against the route's truth over the cycle
// before it (cycles within two seconds of a change are not judged), and every TURNING state
// against the yaw rate: TURN only in or just after a turn, NOTURN only on a straight or
// standing; each turn of the route is reported.
TEST_P(SensorsRouteTest, MotionAndTurnsFollowTheTruth)
{
    const RouteCase& c = GetParam();
    std::string scen = dir / "scen";
    std::string file = Scenario(scen, c.route, c.mode, c.gait, 100);
    auto truth = LoadTruth(scen + "/motion.txt");
    ASSERT_GT(truth.size(), 900u);
    if (c.headingByGyro)
        Key("SensorsHeadingEnable", "true");
    Start(file);
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(96.0, &truth);

    auto moving = engine.Of(TP_EXT_SENS_MOVING);
    ASSERT_GT(moving.size(), 80u);
    // A record reaches the engine a little after its cycle (more on a loaded machine), so a
    // few cycles next to a change may be read either way: nine in ten must match.
    int judgedStill = 0, judgedMoving = 0, rest = 0, motion = 0;
    std::string misses;
    for (const auto& r : moving) {
        Window w = TruthWindow(truth, r.t - 3.0, r.t + 1.0, c.judgeAbove);
        if (w.allMoving) {
            ++judgedMoving;
            motion += r.state == 0;
            if (r.state != 0)
                misses += " " + std::to_string(r.t);
        } else if (w.allStill && TruthWindow(truth, r.t - 6.0, r.t).allStill) {
            ++judgedStill;
            rest += r.state == 1;
        }
    }
    EXPECT_GT(judgedMoving, 25);
    EXPECT_GE(motion * 10, judgedMoving * 9) << "read as rest while moving at" << misses;
    EXPECT_GT(judgedStill, 0);
    EXPECT_GT(rest, 0) << "standing still for six seconds never read as rest";

    // TURN only in or just after a turn. NOTURN never in a turn the method can see: any
    // steady turn for the gyroscope; for the compass only a sharp corner (in a slow turn its
    // lag stays within the spread plus 3 degrees, which reads as no turn).
    auto turning = engine.Of(TP_EXT_SENS_TURNING);
    int turns = 0;
    double seen = c.headingByGyro ? 5.0 : 40.0;
    for (const auto& r : turning) {
        Window w = TruthWindow(truth, r.t - 6.0, r.t + 1.0);
        if (r.state == GpsHalTurnDetector::kTurn) {
            ++turns;
            EXPECT_GT(w.maxYaw, 5.0) << "TURN on a straight at " << r.t;
        } else if (r.state == GpsHalTurnDetector::kNoTurn) {
            EXPECT_LT(TruthWindow(truth, r.t - 1.0, r.t - 0.5).maxYaw, seen)
                << "NOTURN in a turn at " << r.t;
        }
    }
    EXPECT_GE(turns, c.minTurns) << "the route's turns were not reported";
    GpsHalSensorsStats stats = GpsHalSensorsGetStats();
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_EQ(stats.skippedEvents, 0u);
}

INSTANTIATE_TEST_SUITE_P(Routes, SensorsRouteTest,
    // The compass method sees only sharp corners (its lag must pass the spread plus 15 degrees)
    // and is blind while the dynamics or the spread are high; the gyroscope method sees a
    // steady turn, not a corner taken in a second and a half (its rate deviation is too high
    // then). A walker's steps or a rocking phone may hide every corner: the detector then says
    // unknown, never a wrong state.
    ::testing::Values(RouteCase{"CarMountedCompass", "vehicle", "mounted", "drive", false, 11.0, 1},
        RouteCase{"CarMountedGyro", "vehicle", "mounted", "drive", true, 11.0, 1},
        RouteCase{"CarLooseCompass", "vehicle", "loose", "drive", false, 0.5, 0},
        RouteCase{"WalkerFlatGyro", "walker", "flat", "walk", true, 0.5, 0},
        RouteCase{"WalkerLooseCompass", "walker", "loose", "walk", false, 0.5, 0}),
    [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// The adapter's own records (the stand-in replaying the phone of a generated drive, lying flat,
// with the raw accelerometer and gyroscope records on) carry the navigation filter through the
// drive's 30 s tunnel at 15 m/s: each epoch of the drive takes the records that reached the
// engine in the second before it. Every tunnel epoch is a fix, within its reported accuracy of
// the truth at the exit.
TEST_F(SensorsAdapterTest, AdapterRecordsCarryTheFixesThroughATunnel)
{
    const std::string scen = dir / "tunnel";
    ASSERT_EQ(navscen::Generate(scen,
                  "--receiver route:48.1,11.5,520,60 --route 'stop:12 go:15:73' --duration 85"
                  " --tunnel 40:30 --sensors flat --gait drive --pr-noise 1 --doppler-noise 0.5"
                  " --seed 1 > /dev/null"),
        0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(scen, &sc));
    Key("SensorsRawAcclGyroEnable", "true");
    Start(scen + "/sensors.txt");
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(84.0);
    std::vector<std::pair<double, TpExtSensorData>> records;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        records = engine.records;
    }
    ASSERT_GT(records.size(), 400u);
    NavScenRig rig(sc);
    const uint32_t lms0 = sc.epochs.front().lms;
    size_t next = 0;
    int inside = 0, fixes = 0;
    double exitError = 1e9, exitAcc = 0.0;
    for (size_t k = 0; k < sc.epochs.size(); ++k) {
        const double t = (sc.epochs[k].lms - lms0) / 1000u;
        for (; next < records.size() && records[next].first <= t; ++next)
            rig.kf.SetSensorData(records[next].second);
        rig.Step(k, 0.5);
        if (t < 40.0 || t >= 70.0)
            continue;
        ++inside;
        const TpPeKfPosition& p = rig.kf.GetPosition();
        if (p.valid == 0)
            continue;
        ++fixes;
        if (t == 69.0) {
            TpLla truth;
            const auto& r = sc.rx[k].pos;
            ASSERT_NE(TpEcefToLla(TpEcef{r[0], r[1], r[2]}, truth), 0);
            truth.hgt = p.hgt;
            exitError = TpGeoHorizontalDistance(TpLla{p.lat, p.lon, p.hgt}, truth);
            exitAcc = p.hAcc;
        }
    }
    std::printf("adapter records through the tunnel: %d of %d epochs fixed, exit error %.1f m "
                "(reported %.1f m)\n",
        fixes, inside, exitError, exitAcc);
    EXPECT_EQ(inside, 30);
    // A loaded machine may hand a cycle's records over a second late (two in one epoch, none in
    // the next); the heading is carried either way, a late first record may cost an epoch.
    EXPECT_GE(fixes, inside - 2);
    EXPECT_LE(exitError, exitAcc);
    EXPECT_LT(exitError, 15.0);
}

} // namespace

namespace {

// ---- A library that is missing, fails, stalls or talks nonsense ----

std::string WriteScenario(const ScratchDir& dir, const std::string& name, const std::string& text)
{
    std::string path = dir / name;
    WriteFile(path, text);
    return path;
}

// Events of a phone lying still for `seconds` (from `fromMs`), at 50 Hz.
std::string StillPhone(int seconds, int fromMs = 0)
{
    std::string text;
    for (int ms = fromMs; ms <= fromMs + seconds * 1000; ms += 20) {
        text += std::to_string(ms) + " 1 0.05 0.10 9.80\n";
        text += std::to_string(ms) + " 2 0.0 22.0 -40.0\n";
        text += std::to_string(ms) + " 4 0.001 -0.002 0.001\n";
    }
    return text;
}

TEST_F(SensorsAdapterTest, MissingLibraryOrEntryPointLeavesTheAdapterOff)
{
    std::string scen = WriteScenario(dir, "s.txt", StillPhone(3));
    for (const char* library : {"/nonexistent/libsensorsgps.so", "libz.so.1"}) {
        StdoutCapture out;
        GpsHalSensorsSetLibrary(library);
        Start(scen);
        EXPECT_FALSE(MgrSensorsInitialised()) << library;
        Run(3.0);
        EXPECT_TRUE(engine.Of(TP_EXT_SENS_MOVING).empty());
        GpsHalSensorsAdapter()->Destroy(instance, &engine);
        std::string log = out.Take();
        EXPECT_NE(log.find("SENS_ARP: HalSensorsInit: done 0"), std::string::npos) << log;
        if (std::string(library) == "libz.so.1")
            EXPECT_NE(log.find("SENS_MGR: load: couldn't find symbols"), std::string::npos);
        else
            EXPECT_NE(log.find("SENS_MGR: load: module=/nonexistent/libsensorsgps.so"),
                std::string::npos);
    }
}

TEST_F(SensorsAdapterTest, LibraryThatRefusesToStart)
{
    StdoutCapture out;
    Start(WriteScenario(dir, "s.txt", "start-error\n" + StillPhone(2)));
    EXPECT_FALSE(MgrSensorsInitialised());
    GpsHalSensorsStartRequest(platform); // nothing to start
    Run(2.0);
    EXPECT_TRUE(engine.got.empty());
    EXPECT_NE(out.Take().find("SENS_MGR: MgrSensorsStart error"), std::string::npos);
}

TEST_F(SensorsAdapterTest, FailingPollsAreRestartedAndCostNoSpin)
{
    StdoutCapture out;
    Start(WriteScenario(dir, "s.txt", "poll-error\n" + StillPhone(10)));
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(9.0);
    GpsHalSensorsStats stats = GpsHalSensorsGetStats();
    EXPECT_GE(stats.cycles, 7u);
    EXPECT_GE(stats.reactivations, 1u);
    // Without samples the motion mode stays silent for five cycles, then reports motion
    // (nothing says the phone is at rest).
    for (const auto& r : engine.Of(TP_EXT_SENS_MOVING))
        EXPECT_EQ(r.state, 0);
    EXPECT_NE(out.Take().find("SENS_MGR: REACTIVATE"), std::string::npos);
}

TEST_F(SensorsAdapterTest, StalledLibraryBlocksNeitherTheReactorNorTheStop)
{
    Start(WriteScenario(dir, "s.txt", "stall 3600000\n" + StillPhone(4)));
    ASSERT_TRUE(MgrSensorsInitialised());
    auto before = std::chrono::steady_clock::now();
    Run(4.0); // the reactor runs on while the library holds the manager thread
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_TRUE(engine.got.empty());
    before = std::chrono::steady_clock::now();
    GpsHalSensorsAdapter()->Destroy(instance, &engine); // the quit releases the poll
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(MgrSensorsInitialised());
}

TEST_F(SensorsAdapterTest, AbsurdSamplesAreDroppedNotPassedOn)
{
    // A still phone whose library also sends values that are not numbers, rates no float
    // holds once in degrees, and a stamp that goes back in time.
    std::string text = StillPhone(2);
    text += "2000 1 nan 0.1 9.8\n2000 4 1e38 0 0\n2010 2 inf 0 0\n1000 1 0.05 0.10 9.80\n";
    text += "2020 4 0.001 0.001 0.001\n" + StillPhone(6, 2040);
    Key("SensorsRawAcclGyroEnable", "true");
    Start(WriteScenario(dir, "s.txt", text));
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(8.0);
    GpsHalSensorsStats stats = GpsHalSensorsGetStats();
    EXPECT_EQ(stats.skippedEvents, 3u);
    auto gyro = engine.Of(TP_EXT_SENS_GYRO_Z);
    auto acc = engine.Of(TP_EXT_SENS_ACC_Z);
    EXPECT_GE(acc.size(), 5u);
    EXPECT_GE(gyro.size(), 5u);
    for (const auto& r : engine.got)
        EXPECT_TRUE(r.finite) << "kind " << r.kind << " at " << r.t;
    for (const auto& r : acc) // up to 16 averaged samples (a cycle cut short has fewer)
        EXPECT_TRUE(r.samples >= 1 && r.samples <= 16) << r.samples;
}

TEST_F(SensorsAdapterTest, FullCollectorDropsAWholeAppend)
{
    // Raw records (six a cycle) pile up while the reactor does not take them: the append that
    // would pass 30 records is dropped whole.
    Key("SensorsRawAcclGyroEnable", "true");
    Key("SensorsMoEnable", "false");
    Key("SensorsTurnEnable", "false");
    StdoutCapture out;
    Start(WriteScenario(dir, "s.txt", StillPhone(12)));
    ASSERT_TRUE(MgrSensorsInitialised());
    ASSERT_TRUE(zjx::testing::wait_until(
        [] { return GpsHalSensorsGetStats().dropped > 0; }, std::chrono::seconds(5)));
    Run(1.5); // the reactor takes what was kept
    std::string log = out.Take();
    auto got = engine.Of(TP_EXT_SENS_ACC_X);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(GpsHalSensorsGetStats().dropped % 3, 0u); // whole appends of three records
    EXPECT_NE(log.find("SENS_MGR: DataCollector FULL !!!"), std::string::npos);
    EXPECT_NE(log.find("SENS_ARP: sens# = 30"), std::string::npos);
}

TEST_F(SensorsAdapterTest, MountStateIsSentWhenItChanges)
{
    WriteFile(dir / "acc_file", "\x04");
    Start(WriteScenario(dir, "s.txt", StillPhone(8)));
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(3.5);
    auto mount = engine.Of(TP_EXT_SENS_MOUNT);
    ASSERT_EQ(mount.size(), 1u);
    EXPECT_EQ(mount[0].state, 2);
    WriteFile(dir / "acc_file", std::string(1, '\0'));
    Run(6.0);
    mount = engine.Of(TP_EXT_SENS_MOUNT);
    ASSERT_EQ(mount.size(), 2u);
    EXPECT_EQ(mount[1].state, 0);
}

TEST_F(SensorsAdapterTest, StepDetectorLogsSamplesAndSendsNoRecord)
{
    Key("SensorsStepEnable", "true");
    Key("SensorsLog", "true");
    Key("SensorsMoEnable", "false");
    Key("SensorsTurnEnable", "false");
    std::filesystem::create_directories(dir / "log");
    Start(WriteScenario(dir, "s.txt", StillPhone(3)));
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(3.5);
    GpsHalSensorsStopRequest(platform);
    GpsHalSensorsAdapter()->Destroy(instance, &engine);
    EXPECT_TRUE(engine.got.empty() || engine.Of(TP_EXT_SENS_MOUNT).size() == engine.got.size());
    std::string all;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "log"))
        if (entry.path().filename().string().rfind("sens-", 0) == 0) {
            all += ReadFile(entry.path().string());
            ++files;
        }
    ASSERT_GE(files, 1);
    // Accelerometer and magnetometer samples (two thirds of the events) each make a line.
    size_t steps = CountOf(all, "SENS_STEP: update:");
    EXPECT_GT(steps, 200u);
    EXPECT_NE(all.find("SENS_MGR: FILL STEP and HEADING: 0"), std::string::npos);
    EXPECT_EQ(CountOf(all, "SENS_STEP") - steps, 0u);
}

// The sensor log of a still phone whose compass swings at 40 degrees a second (the bin-rate
// method): the configuration lists every key, the gyroscope angles the records carry add up to
// the events' own (the rate times the time), and each bin's rate goes to the log.
TEST_F(SensorsAdapterTest, SensorLogCarriesConfigurationAnglesAndBinRates)
{
    Key("SensorsLog", "true");
    Key("SensorsRawAcclGyroEnable", "true");
    Key("SensorsProcessing", "0");
    std::filesystem::create_directories(dir / "log");
    std::string text;
    for (int ms = 0; ms <= 4000; ms += 20) {
        text += std::to_string(ms) + " 1 0.05 0.10 9.80\n";
        text += std::to_string(ms) + " 4 0.01 -0.02 0.01\n";
        text += std::to_string(ms) + " 3 " + std::to_string(std::fmod(10.0 + 0.04 * ms, 360.0))
            + " 0 0\n";
    }
    Start(WriteScenario(dir, "s.txt", text));
    ASSERT_TRUE(MgrSensorsInitialised());
    Run(4.5);
    GpsHalSensorsStopRequest(platform);
    GpsHalSensorsAdapter()->Destroy(instance, &engine);
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "log"))
        if (entry.path().filename().string().rfind("sens-", 0) == 0)
            all += ReadFile(entry.path().string());
    EXPECT_NE(all.find("SensorsGyroScaleFactor=1.000000\nSensorsEnable=1\nSensorsStart="),
        std::string::npos);
    // Each HEAD line: the records' angle and the events' angle of each axis, in degrees.
    size_t at = all.rfind("SENS_MGR: HEAD: ");
    ASSERT_NE(at, std::string::npos);
    double rec[3], ev[3];
    ASSERT_EQ(std::sscanf(all.c_str() + at, "SENS_MGR: HEAD: (%lf, %lf) (%lf, %lf) (%lf, %lf)",
                  &rec[0], &ev[0], &rec[1], &ev[1], &rec[2], &ev[2]),
        6);
    const double rate[3] = {-0.01, 0.02, -0.01}; // the events negated, in rad/s
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(rec[a], ev[a], 1e-3) << a;
        double seconds = ev[a] / (rate[a] * 57.29578);
        EXPECT_GT(seconds, 2.0) << a; // at least the scan's first cycles
        EXPECT_LT(seconds, 4.1) << a;
    }
    EXPECT_GE(CountOf(all, "SENS_MAG: DBG2: V = "), 20u);
    EXPECT_GE(CountOf(all, "SENS_MAG: DBG1: num = "), 2u);
    // Bin after bin the compass turns 4 degrees in 100 ms; the cycle's rate, which also holds
    // the step from the previous cycle's last bin, is above the turn threshold (30).
    EXPECT_GE(CountOf(all, "delta =  40.00"), 20u);
    at = all.rfind("SENS_MAG: DBG1: ");
    ASSERT_NE(at, std::string::npos);
    int bins = 0, rates = 0;
    double r = 0.0, sigma = 0.0;
    ASSERT_EQ(std::sscanf(
                  all.c_str() + at, "SENS_MAG: DBG1: %d, %lf, %lf, %d", &bins, &r, &sigma, &rates),
        4);
    EXPECT_GT(r, 30.0);
    EXPECT_LE(r, 40.0);
    EXPECT_GE(bins, 5);
    EXPECT_EQ(rates, bins);
    auto turning = engine.Of(TP_EXT_SENS_TURNING);
    ASSERT_FALSE(turning.empty());
    EXPECT_EQ(turning.back().state, 2);
}

} // namespace

namespace {

// ---- The generated route itself, against an outside solver ----

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])
        + (a[2] - b[2]) * (a[2] - b[2]));
}

// A drive with a 30 s tunnel at 15 m/s and an urban canyon: the truth covers the tunnel at the
// route's speed, the RINEX files hold no epoch inside it, and rnx2rtkp fixes on the truth
// outside both, and off it (by the reflections) in the canyon.
TEST(NavScenRoute, TunnelAndCanyonReachTheRinexFiles)
{
    ZJX_REQUIRE_TOOL(rnx2rtkp, "rnx2rtkp", "rtklib");
    zjx::testing::ScratchDir dir;
    const std::string d = dir.path();
    ASSERT_EQ(
        navscen::Generate(d,
            "--receiver route:48.1,11.5,520,0 --route 'stop:5 go:15:25 go:15:60' --duration 90"
            " --tunnel 20:30 --canyon 60:15:5:30 > /dev/null"),
        0);
    navscen::Scenario sc;
    ASSERT_TRUE(navscen::Load(d, &sc));
    ASSERT_EQ(sc.rx.size(), 91u);
    // Through the tunnel at 15 m/s: 450 m along a straight road.
    EXPECT_NEAR(Distance(sc.rx[20].pos, sc.rx[50].pos), 450.0, 0.5);
    for (const auto& e : sc.epochs) {
        if (e.k >= 20 && e.k < 50)
            EXPECT_TRUE(e.sats.empty()) << e.k;
        else if (e.k >= 60 && e.k < 75)
            EXPECT_EQ(e.sats.size(), 5u) << e.k;
        else
            EXPECT_GE(e.sats.size(), 6u) << e.k;
    }
    const std::string cmd = rnx2rtkp + " -k " + d + "/rnx2rtkp.conf -p 0 -o " + d + "/out.pos " + d
        + "/obs.rnx " + d + "/nav.rnx 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto ref = navscen::LoadRefFixes(d + "/out.pos");
    ASSERT_GT(ref.size(), 50u);
    double worstOpen = 0.0, worstCanyon = 0.0;
    int inTunnel = 0;
    for (const auto& f : ref) {
        const navscen::RxTruth* truth = nullptr;
        for (const auto& r : sc.rx)
            if (std::fabs(r.tow - f.tow) < 0.01)
                truth = &r;
        ASSERT_NE(truth, nullptr) << f.tow;
        double err = Distance(f.pos, truth->pos);
        if (truth->k >= 20 && truth->k < 50)
            ++inTunnel;
        else if (truth->k >= 60 && truth->k < 75)
            worstCanyon = std::max(worstCanyon, err);
        else
            worstOpen = std::max(worstOpen, err);
    }
    EXPECT_EQ(inTunnel, 0);
    EXPECT_LT(worstOpen, 1.0);
    EXPECT_GT(worstCanyon, 5.0);
    std::printf("rnx2rtkp on the route: open sky worst %.2f m, canyon worst %.1f m\n", worstOpen,
        worstCanyon);
}

} // namespace
