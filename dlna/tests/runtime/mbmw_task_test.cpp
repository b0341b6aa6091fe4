// The task runtime driven through its API: tasks, queues, urgent messages, timers owned by a
// task, event groups, semaphores and the debug views.
#include "mbm_msgid.h"
#include "mbmw_task.h"

#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zjx::testing::wait_until;

// What the task's callbacks saw, and a gate that holds the message handler.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> hold{false};
    std::atomic<int> in_handler{0};

    void add(std::string s)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(std::move(s));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }
};

int lifecycle(void* user, int code, unsigned argument)
{
    static_cast<Recorder*>(user)->add(
        "life " + std::to_string(code) + " " + std::to_string(argument));
    return 0;
}

int handler(void* user, int kind, void* payload, int length)
{
    auto* r = static_cast<Recorder*>(user);
    EXPECT_EQ(kind, 2);
    r->add(std::string(static_cast<char*>(payload), static_cast<size_t>(length)));
    ++r->in_handler;
    while (r->hold.load())
        std::this_thread::yield();
    --r->in_handler;
    return 0;
}

class MbmwRuntime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mbmw_initialize(), 0); }
    void TearDown() override
    {
        recorder.hold = false;
        EXPECT_EQ(mbmw_release(), 0);
    }

    void enable(const char* name = "MBMW_DMC", unsigned period = 0)
    {
        mbmw_task_t* task = nullptr;
        ASSERT_EQ(mbmw_enable_task(name, lifecycle, handler, &recorder, period, &task), 0);
        ASSERT_TRUE(wait_until([&] { return mbmw_get_taskstat(name) == MBMW_STATE_RUNNING; }));
    }

    void send(const char* text, int urgent = 0)
    {
        ASSERT_EQ(
            mbmw_send_message("MBMW_DMC", text, static_cast<int>(std::strlen(text)), urgent), 0);
    }

    Recorder recorder;
};

TEST_F(MbmwRuntime, MessagesArriveInOrderAndUrgentOnesJumpOnlyLongQueues)
{
    EXPECT_EQ(mbmw_send_message("MBMW_DMC", "x", 1, 0), -5); // never enabled
    EXPECT_EQ(mbmw_send_message("NO_TASK", "x", 1, 0), -5);
    EXPECT_EQ(mbmw_enable_task("MBMW_DMC", nullptr, nullptr, nullptr, 0, nullptr), -2);
    enable();
    EXPECT_EQ(recorder.taken(), std::vector<std::string>{"life 1 2"});

    // The handler holds the first message: it is still the head while three more wait.
    recorder.hold = true;
    send("m1");
    ASSERT_TRUE(wait_until([&] { return recorder.in_handler.load() == 1; }));
    send("m2");
    send("m3");
    send("u1", 1); // queue holds m1, m2, m3: lands second
    recorder.hold = false;
    ASSERT_TRUE(wait_until([&] { return recorder.count() == 5; }));
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"life 1 2", "m1", "u1", "m2", "m3"}));

    recorder.hold = true;
    send("n1");
    ASSERT_TRUE(wait_until([&] { return recorder.in_handler.load() == 1; }));
    send("n2");
    send("u2", 1); // queue holds n1, n2: lands at the tail
    send("n3");
    recorder.hold = false;
    ASSERT_TRUE(wait_until([&] { return recorder.count() == 9; }));
    const auto seen = recorder.taken();
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 5, seen.end()),
        (std::vector<std::string>{"n1", "n2", "u2", "n3"}));
}

TEST_F(MbmwRuntime, DisableWaitsForTheTaskAndLaterMessagesAreNotHandled)
{
    enable();
    EXPECT_EQ(mbmw_disable_task("MBMW_DMC", 2000), 0);
    EXPECT_EQ(mbmw_get_taskstat("MBMW_DMC"), MBMW_STATE_OFF);
    EXPECT_EQ(recorder.taken(), (std::vector<std::string>{"life 1 2", "life -1 0"}));
    send("late"); // the lifecycle callback is still known: accepted, then dropped
    EXPECT_EQ(mbmw_disable_task("MBMW_DMC", 2000), 0); // handled after the message
    EXPECT_EQ(recorder.count(), 2u);
    EXPECT_EQ(mbmw_disable_task("NO_TASK", 0), -5);
}

TEST_F(MbmwRuntime, PeriodicCallbackAndWakeUpCountInterrupts)
{
    enable("MBMW_DMS", 20);
    ASSERT_TRUE(wait_until([&] { return recorder.count() >= 3; }));
    EXPECT_EQ(recorder.taken()[1], "life 2 1");
    EXPECT_EQ(recorder.taken()[2], "life 2 2");
    EXPECT_EQ(mbmw_disable_task("MBMW_DMS", 2000), 0);
    const size_t after_disable = recorder.count();
    EXPECT_EQ(recorder.taken().back(), "life -1 0");
    enable("MBMW_DMS", 0);
    EXPECT_EQ(mbmw_wakeup_task("MBMW_DMS"), 0);
    ASSERT_TRUE(wait_until([&] { return recorder.count() == after_disable + 2; }));
    EXPECT_EQ(recorder.taken().back().rfind("life 2 ", 0), 0u);
}

std::atomic<uint32_t> g_eflags{0};
int eflags_handler(uint32_t flags)
{
    g_eflags |= flags;
    return 0;
}

TEST_F(MbmwRuntime, ApplicationFlagsReachTheRegisteredHandler)
{
    g_eflags = 0;
    enable();
    EXPECT_EQ(mbmw_set_eflags("MBMW_DMC", 0), -2);
    ASSERT_EQ(mbmw_register_eflagshandler("MBMW_DMC", eflags_handler), 0);
    ASSERT_EQ(mbmw_set_eflags("MBMW_DMC", 0x30), 0);
    ASSERT_TRUE(wait_until([] { return g_eflags.load() == 0x30; }));
}

std::mutex g_fired_mutex;
std::vector<std::string> g_fired;
void record_timer(mbmw_timer_t* timer, void*, int)
{
    std::lock_guard<std::mutex> lock(g_fired_mutex);
    g_fired.push_back(timer->name);
}
std::vector<std::string> fired()
{
    std::lock_guard<std::mutex> lock(g_fired_mutex);
    return g_fired;
}

TEST_F(MbmwRuntime, RearmingMovesTheSingleExpiry)
{
    g_fired.clear();
    mbmw_timer_t* a = nullptr;
    mbmw_timer_t* b = nullptr;
    ASSERT_EQ(mbmw_create_timer(&a, "A", MBMW_TIMER_KERNEL, record_timer, nullptr), 0);
    ASSERT_EQ(mbmw_create_timer(&b, "B", MBMW_TIMER_KERNEL, record_timer, nullptr), 0);
    ASSERT_EQ(mbmw_enable_timer(a, 30), 0);
    ASSERT_EQ(mbmw_enable_timer(b, 120), 0);
    ASSERT_EQ(mbmw_enable_timer(a, 250), 0); // moves A behind B
    ASSERT_TRUE(wait_until([] { return fired().size() == 2; }));
    EXPECT_EQ(fired(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(a->armed, 0);

    ASSERT_EQ(mbmw_enable_timer(a, 20), 0);
    ASSERT_EQ(mbmw_disable_timer(a), 0);
    ASSERT_EQ(mbmw_enable_timer(b, 60), 0);
    ASSERT_TRUE(wait_until([] { return fired().size() == 3; }));
    EXPECT_EQ(fired().back(), "B"); // A's disarmed expiry never came

    ASSERT_EQ(mbmw_delete_timer(a), 0);
    EXPECT_EQ(mbmw_enable_timer(a, 10), -6);
    EXPECT_EQ(mbmw_delete_timer(a), -6);
    mbmw_timer_t* silent = nullptr;
    ASSERT_EQ(mbmw_create_timer(&silent, "S", MBMW_TIMER_KERNEL, nullptr, nullptr), 0);
    EXPECT_EQ(mbmw_enable_timer(silent, 10), -6); // no callback
}

TEST_F(MbmwRuntime, UserTimersRunOnTheOwnerAndStaleOrSurplusExpiriesAreDropped)
{
    g_fired.clear();
    enable();
    std::vector<mbmw_timer_t*> timers(9);
    for (int i = 0; i < 9; ++i) {
        const std::string name = "T" + std::to_string(i);
        ASSERT_EQ(
            mbmw_create_timer(&timers[i], name.c_str(), MBMW_TIMER_USER, record_timer, nullptr), 0);
    }
    EXPECT_EQ(mbmw_enable_timer_ex(timers[0], 10, "NO_TASK"), -5);

    // The owner is busy in a message while all nine expire: its ring keeps eight.
    recorder.hold = true;
    send("busy");
    ASSERT_TRUE(wait_until([&] { return recorder.in_handler.load() == 1; }));
    for (int i = 0; i < 9; ++i)
        ASSERT_EQ(mbmw_enable_timer_ex(timers[i], 10 + 10 * i, "MBMW_DMC"), 0);
    // A KERNEL probe due after all nine: once it fired, the ninth expiry has met the full ring.
    g_fired.clear();
    mbmw_timer_t* probe = nullptr;
    ASSERT_EQ(mbmw_create_timer(&probe, "probe", MBMW_TIMER_KERNEL, record_timer, nullptr), 0);
    ASSERT_EQ(mbmw_enable_timer(probe, 150), 0);
    ASSERT_TRUE(wait_until([] { return fired().size() == 1; }));
    mbmw_task_t* dmc = mbmw_find_task("MBMW_DMC");
    EXPECT_EQ(dmc->ring.count, MBMW_TIMER_RING);
    // A queued expiry whose timer is disarmed in the meantime is stale.
    ASSERT_EQ(mbmw_disable_timer(timers[3]), 0);
    recorder.hold = false;
    ASSERT_TRUE(wait_until([] { return fired().size() == 8; }));
    ASSERT_TRUE(wait_until([&] { return dmc->ring.count == 0 && dmc->status == 7; }));
    EXPECT_EQ(
        fired(), (std::vector<std::string>{"probe", "T0", "T1", "T2", "T4", "T5", "T6", "T7"}));
    EXPECT_EQ(timers[8]->armed, 1); // its expiry was lost
}

TEST(MbmwEvents, PollWaitTimeoutAndSignatures)
{
    ASSERT_EQ(mbmw_initialize(), 0);
    mbmw_event_t* event = nullptr;
    ASSERT_EQ(mbmw_create_event(&event, "a name longer than fifteen"), 0);
    EXPECT_STREQ(event->name, "a name longer t");
    ASSERT_EQ(mbmw_set_event(event, 0x5), 0);
    uint32_t bits = 0x2;
    EXPECT_EQ(mbmw_wait_event(event, &bits, 0), -1);
    EXPECT_EQ(event->flags, 0x5u); // untouched
    bits = 0x6;
    EXPECT_EQ(mbmw_wait_event(event, &bits, 0), 0);
    EXPECT_EQ(bits, 0x4u);
    EXPECT_EQ(event->flags, 0x1u);
    bits = 0x8;
    EXPECT_EQ(mbmw_wait_event(event, &bits, 30), -10);
    std::thread setter([&] { EXPECT_EQ(mbmw_set_event(event, 0x8), 0); });
    bits = 0x8;
    EXPECT_EQ(mbmw_wait_event(event, &bits, MBMW_WAIT_FOREVER), 0);
    setter.join();
    ASSERT_EQ(mbmw_delete_event(event), 0);
    EXPECT_EQ(mbmw_set_event(event, 1), -4);
    EXPECT_EQ(mbmw_delete_event(event), -6);

    mbmw_sema_t* sema = nullptr;
    ASSERT_EQ(mbmw_create_sema(&sema, nullptr, 1), 0);
    EXPECT_STREQ(sema->name, "NULL");
    EXPECT_EQ(mbmw_obtain_sema(sema, 10), 0);
    EXPECT_EQ(mbmw_obtain_sema(sema, 30), -10);
    EXPECT_EQ(mbmw_release_sema(sema), 0);
    EXPECT_EQ(mbmw_obtain_sema(sema, MBMW_WAIT_FOREVER), 0);
    ASSERT_EQ(mbmw_delete_sema(sema), 0);
    EXPECT_EQ(mbmw_obtain_sema(sema, 0), -4);
    EXPECT_EQ(mbmw_release(), 0);
}

TEST(MbmwEvents, PoolsRunOutAndRefill)
{
    ASSERT_EQ(mbmw_initialize(), 0);
    std::vector<mbmw_timer_t*> timers;
    mbmw_timer_t* t = nullptr;
    while (mbmw_create_timer(&t, "fill", MBMW_TIMER_KERNEL, record_timer, nullptr) == 0)
        timers.push_back(t);
    EXPECT_EQ(mbmw_create_timer(&t, "fill", MBMW_TIMER_KERNEL, record_timer, nullptr), -8);
    EXPECT_EQ(timers.size(),
        static_cast<size_t>(MBMW_TIMER_POOL - MBMW_TASK_COUNT)); // tasks' periodic timers
    ASSERT_EQ(mbmw_delete_timer(timers[7]), 0);
    ASSERT_EQ(mbmw_create_timer(&t, "again", MBMW_TIMER_KERNEL, record_timer, nullptr), 0);
    EXPECT_EQ(t, timers[7]);
    EXPECT_EQ(mbmw_release(), 0);
}

TEST(MbmwClock, DeadlineCarriesMicrosecondsIntoSeconds)
{
    struct Case {
        int64_t s, us;
        uint32_t ms;
        int64_t end_s, end_us;
    };
    const Case cases[]
        = {{12, 700000, 500, 13, 200000}, {0, 999999, 1, 1, 999}, {5, 0, 2500, 7, 500000}};
    for (const Case& c : cases) {
        int64_t s = 0, us = 0;
        mbmw_deadline_after(c.s, c.us, c.ms, &s, &us);
        EXPECT_EQ(s, c.end_s);
        EXPECT_EQ(us, c.end_us);
    }
    EXPECT_NEAR(static_cast<double>(mbmw_get_systime()), static_cast<double>(time(nullptr)), 2.0);
}

std::string g_screen;
int screen(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_screen += buffer;
    return n;
}

TEST_F(MbmwRuntime, TaskAndTimerViews)
{
    enable();
    g_screen.clear();
    EXPECT_EQ(mbmDBG_VTCmd_tsi(1, nullptr, screen), 0);
    EXPECT_NE(g_screen.find("    number of established tasks : 5"), std::string::npos);
    EXPECT_NE(g_screen.find("      0 :   MBMW_DMC :      Waiting Message :"), std::string::npos)
        << g_screen;
    g_screen.clear();
    EXPECT_EQ(mbmDBG_VTCmd_tsi(2, "mbmw_dms", screen), 0);
    EXPECT_NE(g_screen.find("    task status : Stopped"), std::string::npos);
    EXPECT_EQ(mbmDBG_VTCmd_tsi(2, "nobody", screen), -9);
    EXPECT_EQ(mbmDBG_VTCmd_tsi(3, nullptr, screen), -2);
    EXPECT_EQ(mbmDBG_VTCmd_tsi(1, nullptr, nullptr), -2);
    EXPECT_EQ(mbmDBG_VTCmd_tsi(0, nullptr, screen), -5);

    g_screen.clear();
    EXPECT_EQ(mbmDBG_VTCmd_tmi(2, "none", screen), 0);
    EXPECT_EQ(g_screen, "Cannot found [none] timer.\n\r");
    g_screen.clear();
    EXPECT_EQ(mbmDBG_VTCmd_tmi(1, nullptr, screen), 0);
    EXPECT_NE(g_screen.find("\t  0 :        MBMW_DMC : DISABLED :        0 :        0 :  KERNEL  : "
                            "   0 :                \n\r"),
        std::string::npos)
        << g_screen;
}

TEST(MbmMessageNames, NamesAndHandlerLookups)
{
    struct Case {
        uint32_t id;
        const char* name;
    };
    const Case cases[] = {
        {0, "DMSCMD_StartApplication"},
        {6, "DMSCMD_UpdateSystemID"},
        {7, "Unknown Message ID"},
        {8, "DMSCMD_ChangeConnection"},
        {640, "DMCCMD_StartApplication"},
        {658, "DMCCMD_Browse"},
        {661, "DMCCMD_DestoryObject"},
        {677, "DMCCMD_SetAVTransportURI"},
        {686, "DMCCMD_MediaPlay"},
        {703, "DMCCMD_SelectPreset"},
        {704, "DMCCMD_GetBrightness"},
        {717, "DMCCMD_SetRedVideoBalckLevel"},
        {730, "DMCCMD_GetVolume"},
        {733, "DMCCMD_SetVolumeDB"},
        {756, "DMCCMD_GetRecordTaskConflicts"},
        {757, "Unknown Message ID"},
        {759, "DMCCMD_DeviceSearch"},
        {763, "DMCCMD_EventNofity"},
        {767, "DMCCMD_AddDevice"},
        {768, "Unknown Message ID"},
        {771, "DMCNOT_UpdateDevice"},
        {776, "DMCNOT_SearchTimeOut"},
        {779, "DMCREQ_GetResourcePath"},
        {790, "DMCFUN_InitSysResource"},
        {794, "DMCFUN_GetIPAddress"},
        {795, "Unknown Message ID"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(MBM_MessageID2String(c.id), c.name) << c.id;
    int first = 1, second = 2;
    const mediasys_handler_row table[] = {{658, &first}, {686, &second}, {658, &second}};
    EXPECT_EQ(mediasys_FindMsgHandler(658, table, 3), &first);
    EXPECT_EQ(mediasys_FindFreeHandler(686, table, 3), &second);
    EXPECT_EQ(mediasys_FindNotiHandler(686, table, 1), nullptr);
    EXPECT_EQ(mediasys_FindResourceHandler(700, table, 3), nullptr);
    EXPECT_EQ(
        mediasys_FindControlHandler(658, static_cast<const mediasys_handler_row*>(nullptr), 3),
        nullptr);
}

} // namespace
