// The task runtime under the controller library: five named message-driven tasks, a timer
// thread with a 10 ms tick, event-flag groups and counting semaphores, all from fixed pools
// whose handles carry signature words checked by every entry point.
#ifndef ZJX_DLNA_MBMW_TASK_H
#define ZJX_DLNA_MBMW_TASK_H

#include "cs_aq.h"
#include "mbm_util.h"

#include <pthread.h>
#include <semaphore.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The g_tasks table in the source file has one written-out row per task, so a change of this
// number needs a matching row there.
constexpr int MBMW_TASK_COUNT = 5;
constexpr int MBMW_EVENT_POOL = 128;
constexpr int MBMW_SEMA_POOL = 256;
constexpr int MBMW_TIMER_POOL = 64;
// Capacity a task's expiry ring is created with. An expiry that finds the ring full is lost, and
// its timer stays silent until it is enabled again.
constexpr int MBMW_TIMER_RING = 8;
// Reserved timeout value that selects the untimed wait in mbmw_wait_event and mbmw_obtain_sema, so
// the longest timed wait is 0xFFFFFFFE ms.
constexpr uint32_t MBMW_WAIT_FOREVER = 0xFFFFFFFFu;

// Marks of live handles. A signature of 0 means a free pool slot and 1 a slot that is taken but
// not usable, so these words must be neither.
constexpr uint32_t MBMW_EVENT_SIGNATURE = 0xFACE1234u;
constexpr uint32_t MBMW_SEMA_SIGNATURE = 0x1234ABCDu;
constexpr uint32_t MBMW_TIMER_SIGNATURE = 0x1234CAFEu;

// Bits of a task's main event group.
constexpr uint32_t MBMW_EV_QUEUE = 0x00000001u;
constexpr uint32_t MBMW_EV_WAKEUP = 0x00000002u;
constexpr uint32_t MBMW_EV_TIMER = 0x01000000u;
// Carries no flags itself: they wait in the task's app_event, and this bit tells the task to fetch
// them.
constexpr uint32_t MBMW_EV_EFLAGS = 0x02000000u;
constexpr uint32_t MBMW_EV_PERIODIC = 0x20000000u;
// Tested last in the task loop, so work flagged in the same wake-up is still handled before the
// thread ends.
constexpr uint32_t MBMW_EV_QUIT = 0x40000000u;
// Bits of a synchronous disable's completion event.
constexpr uint32_t MBMW_EV_DISABLED = 0x8u;
constexpr uint32_t MBMW_EV_ENDED = 0x80000000u;

// A USER timer runs its callback on the thread of the task that owns it; a KERNEL timer runs it on
// the timer thread, where a slow callback delays every other timer.
enum { MBMW_TIMER_USER = 0, MBMW_TIMER_KERNEL = 1 };
// Enable and disable requests travel through the same queue as messages, which is how they reach
// the task's own thread.
enum { MBMW_ITEM_MESSAGE = 1, MBMW_ITEM_ENABLE = 4, MBMW_ITEM_DISABLE = 8 };
// While a task's thread runs, that thread alone changes its state; other threads ask for a change
// by queueing an item.
enum {
    MBMW_STATE_OFF = 0,
    MBMW_STATE_STARTING = 1,
    MBMW_STATE_RUNNING = 2,
    MBMW_STATE_STOPPING = -1
};

// The mutex and condition variable are held by pointer because neither can be assigned, while a
// slot is reset by assigning an empty struct to it.
struct mbmw_event_t {
    uint32_t signature;
    char name[16];
    // A bit stays set until a wait whose mask covers it takes it, so setting it twice before that
    // counts once.
    uint32_t flags;
    std::mutex* mutex;
    std::condition_variable* cond;
};

struct mbmw_sema_t {
    uint32_t signature;
    char name[16];
    sem_t sem;
};

struct mbmw_task_t;
struct mbmw_timer_t;

// Lifecycle: (user data, 1, 2) on enable, (user data, 2, interrupt count) periodic or wake-up,
// (user data, -1, 0) on disable.
using mbmw_lifecycle_fn = int (*)(void* user, int code, unsigned argument);
using mbmw_message_fn = int (*)(void* user, int kind, void* payload, int length);
using mbmw_eflags_fn = int (*)(uint32_t flags);
using mbmw_timer_fn = void (*)(mbmw_timer_t* timer, void* user, int zero);

// Timers are one-shot: an expiry that is delivered clears armed, and repetition needs another
// enable.
struct mbmw_timer_t {
    uint32_t signature;
    char name[16];
    int mode;
    int armed;
    unsigned interval_ms;
    mbmw_task_t* owner;
    void* user_data;
    mbmw_timer_fn callback;
    // Changed by each enable and disable, so an expiry already on its way to a task can be
    // recognised as out of date.
    uint32_t generation;
};

// Copied by value into the owner's ring; the generation is the one the timer had when the expiry
// was posted.
struct mbmw_timer_expiry_t {
    mbmw_timer_t* timer;
    uint32_t generation;
};

struct mbmw_task_t {
    char name[16];
    int index;
    int priority_offset;
    int status;
    unsigned message_count;
    // Counts periodic calls and explicit wake-ups together; the running number is passed to the
    // lifecycle function.
    unsigned interrupt_count;
    void* current_payload;
    int current_length;
    // First four payload bytes of the message being handled, in host byte order; 0 between
    // messages and for payloads shorter than four bytes.
    uint32_t current_id;
    // 0 means no periodic calls. Disabling the task sets it back to 0.
    unsigned period_ms;
    void* user_data;
    int state;
    mbmw_lifecycle_fn lifecycle;
    mbmw_message_fn handler;
    mbmw_eflags_fn eflags_handler;
    // The item being handled stays at the head until its handler has returned.
    MBM_list queue;
    cs_aq ring;
    mbmw_timer_expiry_t ring_storage[MBMW_TIMER_RING];
    pthread_t thread;
    int thread_started;
    mbmw_event_t* main_event;
    mbmw_event_t* app_event;
    mbmw_sema_t* sema;
    mbmw_timer_t* periodic;
    // One bit per user event handed out by mbmw_task_alloc_events; bits outside it are refused
    // when waiting, setting or freeing.
    uint16_t user_bits;
    mbmw_event_t* user_event;
    // Non-null while a mbmw_disable_task call is waiting for this task; read and written under the
    // global lock.
    mbmw_event_t* completion;
};

// Queue item: length, kind, then the payload bytes.
struct mbmw_msg_item_t {
    // Payload size for messages. For enable and disable items it is 4 although no payload bytes
    // follow, so check the kind before reading the payload.
    int length;
    int kind;
    unsigned char payload[];
};

// ---- start and stop -------------------------------------------------------------------------
[[nodiscard]] int mbmw_initialize();
[[nodiscard]] int mbmw_start();
int mbmw_release();

// ---- tasks ----------------------------------------------------------------------------------
[[nodiscard]] int mbmw_enable_task(const char* name, mbmw_lifecycle_fn lifecycle,
    mbmw_message_fn handler, void* user, unsigned period_ms, mbmw_task_t** out);
[[nodiscard]] int mbmw_disable_task(const char* name, unsigned wait_ms);
[[nodiscard]] int mbmw_send_message(const char* name, const void* payload, int length, int urgent);
using mbmw_match_fn = int (*)(const void* payload, void* a, void* b, int kind);
[[nodiscard]] int mbmw_cancel_message(const char* name, void* a, void* b, mbmw_match_fn match);
[[nodiscard]] int mbmw_wakeup_task(const char* name);
[[nodiscard]] int mbmw_set_eflags(const char* name, uint32_t flags);
[[nodiscard]] int mbmw_register_eflagshandler(const char* name, mbmw_eflags_fn handler);
[[nodiscard]] int mbmw_get_taskstat(const char* name);
[[nodiscard]] int mbmw_get_current_task(const char** name, mbmw_task_t** task);
mbmw_task_t* mbmw_find_task(const char* name);
[[nodiscard]] int mbmw_task_set_orig_priority();
[[nodiscard]] int mbmw_task_set_high_priority();
[[nodiscard]] int mbmw_task_adjust_priority(int delta);
[[nodiscard]] int mbmw_task_alloc_events(uint32_t* bits);
int mbmw_task_free_events(uint32_t bits);
[[nodiscard]] int mbmw_task_valid_events(uint32_t bits);
[[nodiscard]] int mbmw_task_wait_events(uint32_t bits, uint32_t timeout_ms, uint32_t* out);
[[nodiscard]] int mbmw_task_set_events(mbmw_task_t* task, uint32_t bits);

// ---- event-flag groups and semaphores -------------------------------------------------------
[[nodiscard]] int mbmw_create_event(mbmw_event_t** out, const char* name);
int mbmw_delete_event(mbmw_event_t* event);
[[nodiscard]] int mbmw_set_event(mbmw_event_t* event, uint32_t bits);
// bits is both input and output: the mask to wait for, then the bits of it that were found set. On
// failure it is left as it was.
[[nodiscard]] int mbmw_wait_event(mbmw_event_t* event, uint32_t* bits, uint32_t timeout_ms);
[[nodiscard]] int mbmw_create_sema(mbmw_sema_t** out, const char* name, unsigned count);
int mbmw_delete_sema(mbmw_sema_t* sema);
[[nodiscard]] int mbmw_obtain_sema(mbmw_sema_t* sema, uint32_t timeout_ms);
int mbmw_release_sema(mbmw_sema_t* sema);

// ---- timers ---------------------------------------------------------------------------------
[[nodiscard]] int mbmw_create_timer(
    mbmw_timer_t** out, const char* name, int mode, mbmw_timer_fn callback, void* user);
int mbmw_delete_timer(mbmw_timer_t* timer);
[[nodiscard]] int mbmw_enable_timer(mbmw_timer_t* timer, unsigned ms);
// The owner name matters for USER timers alone; with a null name the calling task becomes the
// owner.
[[nodiscard]] int mbmw_enable_timer_ex(mbmw_timer_t* timer, unsigned ms, const char* owner);
[[nodiscard]] int mbmw_disable_timer(mbmw_timer_t* timer);

// ---- clock and sleep ------------------------------------------------------------------------
uint32_t mbmw_get_systime();
uint32_t mbmw_get_systime_msec();
int mbmw_usleep(unsigned microseconds);
// The point in time a wait of timeout_ms started at (seconds, microseconds) ends at.
void mbmw_deadline_after(int64_t seconds, int64_t microseconds, uint32_t timeout_ms,
    int64_t* end_seconds, int64_t* end_microseconds);

// ---- debug ----------------------------------------------------------------------------------
int mbmw_dump_mask(uint32_t mask);
int mbmw_dump_data(uint16_t kind, const void* data, int size, int flush, int sub_key);
int mbmw_printf_mask(uint32_t module_mask, uint32_t level_mask, int filter, int enable);
[[nodiscard]] int mbmw_print_memory(const void* bytes, int length);
const char* mbmw_task_status_text(int status);
[[nodiscard]] int mbmDBG_VTCmd_tsi(int kind, const char* argument, MBM_PrintFn print);
[[nodiscard]] int mbmDBG_VTCmd_tmi(int kind, const char* argument, MBM_PrintFn print);
[[nodiscard]] int mbmDBG_VTCmd_tsi_help(MBM_PrintFn print);
[[nodiscard]] int mbmDBG_VTCmd_tmi_help(MBM_PrintFn print);
using mbmDBG_mtrace_hook = void (*)(int from, int to, uint32_t id);
[[nodiscard]] int mbmDBG_mtrace_set(mbmDBG_mtrace_hook hook);

#endif
