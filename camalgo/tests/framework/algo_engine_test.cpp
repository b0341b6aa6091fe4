// The per-still algorithm driven by an engine record alone, over a stand-in glue family that
// records its calls: which stills the gating settings let through, Start failing with either
// policy, a family without Start and Stop, and the settings as camera parameter keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo_engine.h"
#include "zjx/testing/log_capture.h"

using namespace android;

namespace {

// The one global g is both the context handed to the class and the record of its calls. Assigning
// a new Glue to it resets everything while its address stays the same. The middle setting starts
// at 7 so that a kept value can be told from a zeroed one.
struct Glue {
    std::vector<std::string> calls;
    int32_t settings[3] = {0, 7, 0};
    int32_t startResult = 0;
    int32_t getResult = 0;
} g;

int32_t create(void** context)
{
    g.calls.push_back("create");
    *context = &g;
    return 0;
}
int32_t destroy(void*)
{
    g.calls.push_back("destroy");
    return 0;
}
// Recorded before the result is returned, so a failing start still shows in the call list.
int32_t start(void*)
{
    g.calls.push_back("start");
    return g.startResult;
}
int32_t stop(void*)
{
    g.calls.push_back("stop");
    return 0;
}
// The byte written to the still proves that the caller's own buffer arrived here.
int32_t process(void*, uint8_t* still, int32_t width, int32_t height)
{
    g.calls.push_back("process " + std::to_string(width) + "x" + std::to_string(height));
    still[0] = 1;
    return -1; // a failing engine: the class still reports 0
}
// Fills in the values even when it reports failure, so the class has to go by the result and not
// by what it finds in v.
int32_t getConfig(void*, int32_t* v)
{
    for (int i = 0; i < 3; ++i)
        v[i] = g.settings[i];
    return g.getResult;
}
int32_t setConfig(void*, const int32_t* v)
{
    for (int i = 0; i < 3; ++i)
        g.settings[i] = v[i];
    return 0;
}

// The order ties three things together: key i belongs to settings[i] and to bit i of the gate, so
// t-level, at bit 1, does not gate.
const char* const kKeys[] = {"t-on", "t-level", "t-size"};

// The record points only to functions and to kKeys, which last for the whole program, so it can be
// returned by value.
AlgoEngine Record(bool withStart, bool processWhenStartFails)
{
    AlgoEngine e;
    e.className = "CameraAlgoTestEffect";
    e.create = create;
    e.destroy = destroy;
    e.start = withStart ? start : nullptr;
    e.stop = withStart ? stop : nullptr;
    e.process = process;
    e.keys = kKeys;
    e.settingCount = 3;
    e.getConfig = getConfig;
    e.setConfig = setConfig;
    e.gate = 0b101; // "t-on" and "t-size" above 0
    e.processWhenStartFails = processWhenStartFails;
    return e;
}

std::string Calls()
{
    std::string s;
    for (const std::string& c : g.calls)
        s += (s.empty() ? "" : ", ") + c;
    return s;
}

} // namespace

TEST(CameraAlgoStillEffectTest, GatingSettingsAndStartPolicyDecideWhatRuns)
{
    // Each case resets g and builds a new object, so the rows are independent of each other. Stop
    // is expected even after a failed start; processWhenStartFails only decides whether process
    // runs between the two.
    struct Case {
        const char* name;
        bool withStart, processWhenStartFails;
        int on, size; // -1: key absent
        int32_t startResult;
        const char* calls;
    } cases[] = {
        {"closed gate: t-size absent keeps 0", true, false, 1, -1, 0, ""},
        {"open gate", true, false, 1, 4, 0, "start, process 8x2, stop"},
        {"start fails", true, false, 2, 4, -1, "start, stop"},
        {"start fails, processed all the same", true, true, 2, 4, -1, "start, process 8x2, stop"},
        {"no start or stop", false, false, 1, 4, 0, "process 8x2"},
        {"setting 0 closes it again", true, false, 0, 4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g = Glue{};
        g.startResult = c.startResult;
        const AlgoEngine record = Record(c.withStart, c.processWhenStartFails);
        zjx::testing::LogCapture log;
        {
            // The inner block ends the object's life while log and g are still there, so the
            // destroy call and its log line can be checked afterwards.
            CameraAlgoStillEffect algo(record);
            CameraParameters q;
            if (c.on >= 0)
                q.set("t-on", c.on);
            if (c.size >= 0)
                q.set("t-size", c.size);
            q.set("t-level", -1); // negative: the setting is kept
            EXPECT_EQ(algo.setParameters(q), 0);
            // Drops the create entry, leaving only what processStill calls.
            g.calls.clear();
            // 8 x 2 pixels at two bytes each.
            uint8_t still[32] = {};
            EXPECT_EQ(algo.processStill(still, 8, 2), 0);
            EXPECT_EQ(Calls(), c.calls);
            // The mark must be there exactly when the expected calls include process, so a closed
            // gate also means an untouched still.
            EXPECT_EQ(still[0], std::string(c.calls).find("process") != std::string::npos);
            CameraParameters back;
            EXPECT_EQ(algo.getParameters(back), 0);
            EXPECT_EQ(back.getInt("t-on"), c.on);
            EXPECT_EQ(back.getInt("t-level"), 7);
            EXPECT_EQ(back.getInt("t-size"), c.size >= 0 ? c.size : 0);
        }
        EXPECT_EQ(g.calls.back(), "destroy");
        EXPECT_TRUE(log.contains("Creating CameraAlgoTestEffect object"));
        EXPECT_TRUE(log.contains("CameraAlgoTestEffect::processStill"));
        EXPECT_TRUE(log.contains("Destroying CameraAlgoTestEffect object"));
    }
}

TEST(CameraAlgoStillEffectTest, AFailingSettingsReadIsReturnedAndChangesNothing)
{
    g = Glue{};
    const AlgoEngine record = Record(true, false);
    CameraAlgoStillEffect algo(record);
    // Set after the object is built, so only the settings reads that follow fail.
    g.getResult = -1;
    CameraParameters p;
    p.set("t-on", 3);
    p.set("t-size", 3);
    EXPECT_EQ(algo.setParameters(p), -1);
    // With the read failed, nothing may be written back: the 3 from the parameters must not reach
    // the glue.
    EXPECT_EQ(g.settings[0], 0);
    CameraParameters back;
    EXPECT_EQ(algo.getParameters(back), -1);
    // The key is left out altogether; it is not reported as 0.
    EXPECT_EQ(back.get("t-on"), nullptr);
    g.calls.clear();
    uint8_t still[4] = {};
    EXPECT_EQ(algo.processStill(still, 2, 1), 0);
    EXPECT_EQ(Calls(), "") << "the class copies stayed 0";
}
