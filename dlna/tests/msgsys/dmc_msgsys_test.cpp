// The message system on the real task runtime with a dispatch table of recording handlers:
// loading by StartApplication, dispatch by state, the three posting modes, answers for
// unhandled messages, the pending-command registry, requests and notifications.
#include "dmc_msgsys.h"
#include "mbmw_os.h"

#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Drives the controller's message system from outside: a test posts numbered messages, the
// controller task looks each one up in a table of stub handlers, and the test checks what ran and
// what was answered. Handlers note the message id and may answer through the message's callback,
// which copies the answer into a shared vector. The test thread reads both vectors while the
// controller task may be appending, so one mutex guards them. Message 640 has to come first,
// because it loads the table. A handler changes the state through the pointer it is given, and
// that state selects the entries for later messages.
std::mutex g_mutex;
std::vector<uint32_t> g_handled;
std::vector<dmc_rsp_t> g_responses;

void record(uint32_t id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handled.push_back(id);
}

// Returns a copy made under the lock, so a test can compare it at leisure while the controller
// task goes on appending.
std::vector<uint32_t> handled()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_handled;
}

std::vector<dmc_rsp_t> responses()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_responses;
}

void on_response(void* response, int size, void*)
{
    // An answer can be shorter than the record: answer() sends only DMC_RSP_SIZE_NO_PAYLOAD bytes.
    // The copy starts zeroed so that the part not sent reads as zero.
    dmc_rsp_t copy{};
    std::memcpy(&copy, response, static_cast<size_t>(size));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_responses.push_back(copy);
}

// Echoes the message's id and handle, which is how a test tells whose answer it got. The answer
// lives on this stack frame, so the callback has to copy it before returning.
void answer(dmc_msg_t* m, int16_t result)
{
    if (m->response == nullptr)
        return;
    dmc_rsp_t rsp{m->id, m->handle, 0, result, 0, dmcsys_FreeResponse, nullptr};
    m->response(&rsp, DMC_RSP_SIZE_NO_PAYLOAD, m->user_data);
}

int start_application(dmc_msg_t* m, int, uint16_t*)
{
    // Recorded before answering, as in the other handlers that answer: a test that has waited for
    // the answer can then read handled() at once.
    record(m->id);
    // The frame and the application pointer are made before the answer goes out, so a test that
    // has seen the answer may use timers and the command registry.
    EXPECT_EQ(dmc_FrameInitialize(), 0);
    EXPECT_EQ(dmc_APP_SetAppPtr(), 0);
    answer(m, 0);
    return 0;
}

// Does not touch the table: unloading after a 641 in IDLE is left to the message system. It also
// serves as the 658 handler in SERVICE, where recording and answering are enough.
int stop_application(dmc_msg_t* m, int, uint16_t*)
{
    record(m->id);
    answer(m, 0);
    return 0;
}

int start_controller(dmc_msg_t* m, int, uint16_t* state)
{
    record(m->id);
    *state = DMC_STATE_SERVICE;
    answer(m, 0);
    return 0;
}

int stop_controller(dmc_msg_t* m, int, uint16_t* state)
{
    record(m->id);
    *state = DMC_STATE_IDLE;
    answer(m, 0);
    return 0;
}

// Sends no answer. Its return value is what a direct call hands back, so the caller sees 100 in
// IDLE, whose state number is 0.
int get_status(dmc_msg_t* m, int, uint16_t* state)
{
    record(m->id);
    return 100 + *state;
}

std::atomic<int> g_freed{0};
// Releases the block whose address is in payload[0] and leaves the message record alone. A 658
// message must therefore not be posted with an arbitrary word there.
int free_browse(void* record)
{
    ++g_freed;
    auto* m = static_cast<dmc_msg_t*>(record);
    mbmw_free(reinterpret_cast<void*>(m->payload[0]));
    return 0;
}

// Reached whatever the state tables hold: 644 is in none of them, yet a direct call in IDLE finds
// get_status.
const dmc_handler_entry kApi[] = {{644, get_status}};
// 658 is left out on purpose: the payload test needs a state in which that message has no handler.
const dmc_handler_entry kIdle[]
    = {{640, start_application}, {641, stop_application}, {642, start_controller}};
const dmc_handler_entry kService[]
    = {{641, stop_application}, {643, stop_controller}, {658, stop_application}};
const dmc_handler_entry kClose[] = {{640, start_application}, {641, stop_application}};
// Each number is the length of the array beside it and has to change with it.
const dmc_state_entry kStates[]
    = {{"IDLE", 3, kIdle}, {"SERVICE", 3, kService}, {"CLOSE", 2, kClose}};
const dmc_control_entry kSemaphores[] = {{0, dmc_SemaphoreInitialize}, {1, dmc_SemaphoreTerminate},
    {2, dmc_SemaphoreOpenSetNotification}, {3, dmc_SemaphoreCloseSetNotification}};
const dmc_control_entry kTimers[] = {{0, dmc_TimerInitialize}, {1, dmc_TimerTerminate}};
const dmc_free_entry kFreeMsg[] = {{658, free_browse}};
std::atomic<int> g_timer_loops{0};
void timer_loop() { ++g_timer_loops; }
dmc_context_handlers g_context_handlers{timer_loop, nullptr};

} // namespace

// The dispatch table of recording handlers, bound as the command handlers bind theirs.
dmc_main_table g_dispatch_table = {
    1,
    kApi,
    0,
    nullptr,
    0,
    nullptr,
    3,
    kStates,
    0,
    nullptr,
    0,
    nullptr,
    1,
    kFreeMsg,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    4,
    kSemaphores,
    2,
    kTimers,
    0,
    nullptr,
    &g_context_handlers,
    nullptr,
    nullptr,
    0,
    0,
};

namespace {

using zjx::testing::wait_until;

// The word goes into payload[0]. For 640 it is the application type: 7 loads the table, 0 loads
// nothing.
dmc_msg_t message(uint32_t id, uint32_t handle = 0, uint32_t word = 0)
{
    dmc_msg_t m{};
    m.id = id;
    m.handle = handle;
    m.response = on_response;
    m.payload[0] = word;
    return m;
}

// The length must cover payload[0], or the application type and the block addresses would not be
// part of the message. The word is as wide as a pointer because 658 carries an address in it.
constexpr int kOneWord = DMC_MSG_HEAD_SIZE + static_cast<int>(sizeof(uintptr_t));

// Gives each test a fresh runtime with the controller task running but no application loaded. A
// test that needs handlers posts 640 itself.
class DmcMessageSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_handled.clear();
        g_responses.clear();
        // Bound before the frame is enabled, so the table is already in place when the first 640
        // arrives.
        dmcsys_BindDispatchTable(&g_dispatch_table);
        ASSERT_EQ(mbmw_initialize(), 0);
        ASSERT_EQ(DMC_EnableFrame(), 0);
        ASSERT_TRUE(wait_until([] { return mbmw_get_taskstat("MBMW_DMC") == MBMW_STATE_RUNNING; }));
    }
    void TearDown() override
    {
        // A test that never loaded the table, or unloaded it with 641, has nothing to end here.
        // Otherwise the frame is ended first, while its table is still loaded.
        if (dmcsys_GetMainTable() != nullptr) {
            dmc_FrameTerminate();
            dmcsys_ReleaseMainTable();
        }
        EXPECT_EQ(mbmw_release(), 0);
        dmcsys_BindDispatchTable(nullptr);
    }

    // The message is this call's own copy and is gone on return, so the asynchronous post has to
    // keep a copy of the record. A block that payload[0] points to is then released by the message
    // system.
    void post(dmc_msg_t m, int length = kOneWord)
    {
        ASSERT_EQ(DMC_SetMessage(&m, length, DMC_MODE_ASYNC, 0), 0);
    }
    // n counts all answers since SetUp, not just the new ones.
    void wait_responses(size_t n)
    {
        ASSERT_TRUE(wait_until([n] { return responses().size() >= n; }));
    }
};

TEST_F(DmcMessageSystem, UnloadedControllerAnswersSixAndStartApplicationLoads)
{
    post(message(646, 11));    // GetServiceDesc before StartApplication
    post(message(640, 12, 0)); // StartApplication with type 0 loads nothing
    wait_responses(2);
    // Answers come in posting order, so the index in responses() tells which message was answered.
    EXPECT_EQ(responses()[0].id, 646u);
    EXPECT_EQ(responses()[0].handle, 11u);
    EXPECT_EQ(responses()[0].result, DMC_RESULT_NOT_HANDLED);
    EXPECT_EQ(responses()[1].result, DMC_RESULT_NOT_HANDLED);
    EXPECT_EQ(dmcsys_GetMainTable(), nullptr);
    EXPECT_TRUE(handled().empty());

    // One message does two things here: it loads the table and is then dispatched through it to
    // start_application.
    post(message(640, 13, 7));
    wait_responses(3);
    EXPECT_EQ(responses()[2].result, 0);
    EXPECT_EQ(dmcsys_GetApplicationType(), 7);
    post(message(646, 14)); // no handler in IDLE
    wait_responses(4);
    EXPECT_EQ(responses()[3].result, DMC_RESULT_NOT_HANDLED);
}

// Without a bound dispatch table the application's start loads nothing and no handler runs.
TEST_F(DmcMessageSystem, WithoutABoundTableNothingLoads)
{
    dmcsys_BindDispatchTable(nullptr);
    post(message(640, 1, 7));
    wait_responses(1);
    EXPECT_EQ(responses()[0].result, DMC_RESULT_NOT_HANDLED);
    EXPECT_EQ(dmcsys_GetMainTable(), nullptr);
    EXPECT_EQ(dmcsys_LoadMainTable(7), -6);
    EXPECT_EQ(dmc_APP_SetAppPtr(), -6);
    EXPECT_TRUE(handled().empty());
}

TEST_F(DmcMessageSystem, StateChangesAndStopApplicationUnloadsOnlyInIdle)
{
    post(message(640, 1, 7));
    post(message(642, 2)); // StartController: SERVICE
    post(message(641, 3)); // StopApplication in SERVICE: handled, table stays
    wait_responses(3);
    ASSERT_NE(dmcsys_GetMainTable(), nullptr);
    EXPECT_EQ(dmcsys_GetMainTable()->current_state, DMC_STATE_SERVICE);
    post(message(643, 4)); // StopController: IDLE
    post(message(641, 5));
    wait_responses(5);
    EXPECT_EQ(handled(), (std::vector<uint32_t>{640, 642, 641, 643, 641}));
    EXPECT_EQ(dmcsys_GetMainTable(), nullptr);
    // IDLE has a handler for 642, so this message goes unhandled because the table is gone, not
    // because of the state.
    post(message(642, 6));
    wait_responses(6);
    EXPECT_EQ(responses()[5].result, DMC_RESULT_NOT_HANDLED);
}

TEST_F(DmcMessageSystem, SynchronousAndDirectModes)
{
    dmc_msg_t start = message(640, 1, 7);
    // With no callback nothing is added to responses(). The return of the call is the only signal,
    // and handled() can be read without waiting.
    start.response = nullptr;
    ASSERT_EQ(DMC_SetMessage(&start, kOneWord, DMC_MODE_SYNC, 0), 0); // returns once answered
    EXPECT_EQ(handled(), std::vector<uint32_t>{640});

    dmc_msg_t status = message(644);
    EXPECT_EQ(
        DMC_SetMessage(&status, kOneWord, DMC_MODE_DIRECT, 0), 100); // on this thread, in IDLE
    dmc_msg_t unknown = message(645);
    EXPECT_EQ(DMC_SetMessage(&unknown, kOneWord, DMC_MODE_DIRECT, 0), -6);
    EXPECT_EQ(DMC_SetMessage(&unknown, 0, DMC_MODE_ASYNC, 0), -2);
    EXPECT_EQ(DMC_SetMessage(nullptr, kOneWord, DMC_MODE_ASYNC, 0), -2);
}

TEST_F(DmcMessageSystem, HandledMessagesReleaseTheirPayloadWhateverTheOutcome)
{
    // Before anything is loaded too: answered with 6, its payload released all the same.
    dmc_msg_t early = message(658, 9);
    early.payload[0] = reinterpret_cast<uintptr_t>(mbmw_malloc(32));
    post(early, kOneWord);
    wait_responses(1);
    EXPECT_EQ(responses()[0].result, DMC_RESULT_NOT_HANDLED);
    // The answer does not prove that the payload is already released, so the count is polled.
    ASSERT_TRUE(wait_until([] { return g_freed.load() == 1; }));
    g_freed = 0;
    post(message(640, 1, 7));
    post(message(642, 2));
    wait_responses(3);
    // A Browse whose payload owns a heap block: freed after handling (the sanitizer sees a leak
    // otherwise), and after an unhandled dispatch too.
    for (int i = 0; i < 2; ++i) {
        void* block = mbmw_malloc(32);
        dmc_msg_t browse = message(658, 3);
        browse.payload[0] = reinterpret_cast<uintptr_t>(block);
        // Round 0 runs in SERVICE, where 658 has a handler. Round 1 goes back to IDLE first, so
        // the same message finds none.
        if (i == 1)
            post(message(643, 4)); // back to IDLE: Browse has no handler there
        post(browse, kOneWord);
    }
    ASSERT_TRUE(wait_until([] { return g_freed.load() == 2; }));
}

TEST_F(DmcMessageSystem, RegistryFindsByHandleAndHandsOverTheCopy)
{
    dmc_msg_t probe = message(658, 1);
    EXPECT_EQ(dmc_RegistResponseCmd(658, &probe, kOneWord), -1); // no registry yet
    post(message(640, 1, 7));
    wait_responses(1);
    ASSERT_NE(dmc_APP_GetDMCAppPtr(), nullptr);

    dmc_msg_t a = message(658, 21);
    dmc_msg_t b = message(658, 22);
    dmc_msg_t c = message(686, 23);
    ASSERT_EQ(dmc_RegistResponseCmd(658, &a, kOneWord), 0);
    ASSERT_EQ(dmc_RegistResponseCmd(658, &b, kOneWord), 0);
    ASSERT_EQ(dmc_RegistResponseCmdByValue(686, 99, &c, kOneWord), 0);
    EXPECT_EQ(dmc_RegistResponseCmd(658, &a, 0), -2);

    dmc_msg_t* found = nullptr;
    // The command with handle 21 was registered first under the same id, so this shows that the
    // handle decides and not the order.
    ASSERT_EQ(dmc_GetResponseCmdByHandle(658, &found, 22), 0);
    EXPECT_EQ(found->handle, 22u);
    EXPECT_EQ(found->response, a.response);
    mbmw_free(found);
    EXPECT_EQ(dmc_GetResponseCmdByHandle(658, &found, 22), -1); // taken
    EXPECT_EQ(dmc_GetResponseCmdByValue(686, &found, 99), -1);  // the value is not kept
    ASSERT_EQ(dmc_GetResponseCmdByValue(686, &found, 0), 0);
    mbmw_free(found);
    EXPECT_EQ(dmc_GetResponseCmd(658, nullptr), -2);
    // Handle 21 is still registered under 658 at this point; after the removal the lookup finds
    // nothing.
    EXPECT_EQ(dmc_RemoveResponseCmd(658), 0);
    EXPECT_EQ(dmc_GetResponseCmd(658, &found), -1);
    ASSERT_EQ(dmc_RegistResponseCmd(700, &a, kOneWord), 0); // left for the frame to free
}

std::atomic<int> g_notified{0};
// Releases the notification through its own free pointer and passes that result on. The test
// leaves the field zero, so the message system has to fill it in before delivery.
int deliver_notification(dmc_noti_t* n, int)
{
    ++g_notified;
    return n->free(n);
}

dmc_msg_t* g_request = nullptr;
// The thread works on the caller's own request, which stays valid because dmcsys_SetRequest waits
// for the answer. Once the callback has been called, the thread must not touch the request again.
int deliver_request(dmc_msg_t* request, int, dmc_main_table*)
{
    g_request = request;
    // The application answers later, from its own thread.
    std::thread([request] {
        dmc_rsp_t rsp{request->id, request->handle, 0, 0, 0, nullptr, nullptr};
        request->response(&rsp, DMC_RSP_SIZE_NO_PAYLOAD, request->user_data);
    }).detach();
    return 0;
}

TEST_F(DmcMessageSystem, NotificationsAndRequestsReachTheApplication)
{
    post(message(640, 1, 7));
    wait_responses(1);
    ASSERT_EQ(dmcsys_SetMainNotificationFunction(deliver_notification), 0);
    ASSERT_EQ(dmcsys_SetMainRequestFunction(deliver_request), 0);

    auto* refused = static_cast<dmc_noti_t*>(mbmw_calloc(1, sizeof(dmc_noti_t)));
    refused->id = 778;
    refused->owned = 1;
    EXPECT_EQ(dmcsys_SetNotification(refused, sizeof(dmc_noti_t)), -9); // freed here
    auto* update = static_cast<dmc_noti_t*>(mbmw_calloc(1, sizeof(dmc_noti_t)));
    update->id = 771;
    update->owned = 1;
    EXPECT_EQ(
        dmcsys_SetNotification(update, sizeof(dmc_noti_t)), -6); // no free handler: freed as owned
    // One and not two: 778 was refused before it reached deliver_notification.
    EXPECT_EQ(g_notified.load(), 1);

    dmc_msg_t request = message(779, 5);
    EXPECT_EQ(dmcsys_SetRequest(&request, kOneWord), 0); // returns once answered
    EXPECT_EQ(g_request, &request);
    dmc_msg_t other = message(790, 6);
    EXPECT_EQ(dmcsys_SetRequest(&other, kOneWord), -9);
}

TEST_F(DmcMessageSystem, DeviceTimerRunsTheTimerLoopOnTheControllerTask)
{
    EXPECT_EQ(dmc_TimerEnable(0, 10), -1); // not made before the frame
    post(message(640, 1, 7));
    wait_responses(1);
    g_timer_loops = 0;
    ASSERT_EQ(dmc_TimerEnable(0, 10), 0);
    ASSERT_TRUE(wait_until([] { return g_timer_loops.load() == 1; }));
    // Still refused with the frame loaded, unlike timer 0.
    EXPECT_EQ(dmc_TimerEnable(1, 10), -1);
}

} // namespace
