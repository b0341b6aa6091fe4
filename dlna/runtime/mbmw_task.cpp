// Tasks, timers, event-flag groups and semaphores of the task runtime. Pools are static; one
// global lock guards pool slots, the task queues, timer fields and the expiry rings, and the
// timer scheduler has its own lock, always taken after the global one.
#include "mbmw_task.h"

#include "mbm_debug.h"
#include "mbm_msgid.h"
#include "mbmw_os.h"

#include "zjx/base/clock.h"

#include <sched.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Not recursive, so code that holds it must not call a function here that takes it. Timer
// callbacks are therefore fetched under the lock and called after it is released, which leaves
// them free to use the runtime.
std::mutex g_lock; // __mbmw_lock

// The rows are positional and follow the field order of mbmw_task_t, so a field added or moved
// there shifts every value here. The second value is the task's own index, which the console
// listing uses as its row.
mbmw_task_t g_tasks[MBMW_TASK_COUNT] = {
    {"MBMW_DMC", 0, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, {}, {}, {},
        {}, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"MBMW_DMS", 1, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, {}, {}, {},
        {}, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"MBMW_DMR", 2, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, {}, {}, {},
        {}, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"MBMW_DMP", 3, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, {}, {}, {},
        {}, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
    {"MBMW_TVCP", 4, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, {}, {},
        {}, {}, 0, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr},
};

mbmw_event_t g_events[MBMW_EVENT_POOL];
mbmw_sema_t g_semas[MBMW_SEMA_POOL];
mbmw_timer_t g_timers[MBMW_TIMER_POOL];
// The three counters say where the next search for a free slot begins. Moving on past the last
// slot taken delays the reuse of a freed one, so a stale handle is more likely to meet an empty
// signature than a new owner.
int g_next_event = 0;
int g_next_sema = 0;
int g_next_timer = 0;

// One pending arming of a timer, allocated by enable_timer and owned by the scheduler list once
// placed there. Whoever takes it off the list frees it.
struct TimerEntry {
    mbmw_timer_t* timer;
    int32_t start_s;
    int32_t start_us;
    int32_t expiry_s;
    int32_t expiry_us;
    // Set when the expiry is numerically below the start, that is when the signed 32-bit seconds
    // overflow between the two.
    int wrap;
};

// The list is kept soonest first, so the timer thread needs to look no further than its head. Its
// mutex covers the list, the entries and the last arming time; stop is atomic because it is read
// without the mutex.
struct Scheduler {
    std::atomic<int> stop{0};
    MBM_list list{};
    std::thread thread;
    std::mutex mutex;
    // Time of the most recent arming, kept to notice that the clock now reads less than it did
    // then.
    int32_t last_s = 0;
    int32_t last_us = 0;
} g_scheduler;

mbmDBG_mtrace_hook g_mtrace = nullptr;

// Keeps at most 15 characters; the cleared sixteenth byte ends the string. A null name is stored
// as the text NULL.
void copy_name(char* out, const char* name)
{
    std::memset(out, 0, 16);
    std::strncpy(out, name != nullptr ? name : "NULL", 15);
}

// Protocol time as (seconds, microseconds), the seconds in signed 32 bits as on the phone.
void clock_now(int32_t* s, int32_t* us)
{
    // Seconds beyond 2147483647 turn negative in the cast: 2147483648 becomes -2147483648. The
    // wrap flag of the schedule entries exists for this jump.
    const auto total
        = std::chrono::duration_cast<std::chrono::microseconds>(zjx::now().time_since_epoch())
              .count();
    *s = static_cast<int32_t>(static_cast<uint32_t>(total / 1000000));
    *us = static_cast<int32_t>(total % 1000000);
}

// Strictly earlier, seconds first and microseconds as tie-break: (5, 900000) is before (6, 0), and
// equal times are not before each other.
bool before(int32_t as, int32_t aus, int32_t bs, int32_t bus)
{
    return as < bs || (as == bs && aus < bus);
}

// Leaves out 0 on overflow, because 0 is the generation of a timer that has never been enabled.
uint32_t next_generation(uint32_t g) { return g == 0xFFFFFFFFu ? 1 : g + 1; }

// Walks the scheduled list and drops every entry of the timer.
void unschedule(mbmw_timer_t* timer)
{
    std::lock_guard<std::mutex> lock(g_scheduler.mutex);
    for (int i = 0; i < g_scheduler.list.size;) {
        auto* entry = static_cast<TimerEntry*>(MBM_list_get(&g_scheduler.list, i));
        if (entry->timer == timer) {
            // The index stays put after a removal, since the following entry moves into this
            // position.
            MBM_list_remove(&g_scheduler.list, i);
            mbmw_free(entry);
        } else {
            ++i;
        }
    }
}

// Identifies the caller by comparing its thread with the started task threads. It returns null on
// foreign threads, the timer thread among them, which is how the callers tell task code from other
// code.
mbmw_task_t* current_task()
{
    const pthread_t self = pthread_self();
    for (mbmw_task_t& task : g_tasks)
        if (task.thread_started && pthread_equal(task.thread, self))
            return &task;
    return nullptr;
}

// Leaves *previous untouched when the caller is not a task. Callers start it at -1, which makes
// the matching restore do nothing.
void set_status_if_task(int status, int* previous)
{
    mbmw_task_t* task = current_task();
    if (task == nullptr)
        return;
    *previous = task->status;
    task->status = status;
}

void restore_status_if_task(int previous)
{
    mbmw_task_t* task = current_task();
    if (task != nullptr && previous >= 0)
        task->status = previous;
}

// Delivers one expiry and runs on the timer thread. It either calls the callback here or posts a
// record to the owning task and wakes it.
void on_timer(mbmw_timer_t* timer)
{
    std::unique_lock<std::mutex> lock(g_lock);
    // The timer may have been deleted or disabled after its entry left the schedule, because the
    // scheduler lock was released in between.
    if (timer->signature != MBMW_TIMER_SIGNATURE || !timer->armed)
        return;
    // A USER timer enabled from a thread that is no task has no owner to deliver to, so its
    // callback runs on this thread as well.
    if (timer->mode == MBMW_TIMER_KERNEL || timer->owner == nullptr) {
        // Cleared before the callback, so that a callback which enables the timer again is not
        // undone afterwards.
        timer->armed = 0;
        mbmw_timer_fn callback = timer->callback;
        void* user = timer->user_data;
        lock.unlock();
        if (callback != nullptr)
            callback(timer, user, 0);
        return;
    }
    mbmw_task_t* owner = timer->owner;
    // armed stays set on this path; the owner clears it when it accepts the record. Until then a
    // disable or a new enable changes the generation and makes this record stale.
    const mbmw_timer_expiry_t expiry{timer, timer->generation};
    const int pushed = cs_aq_push(&owner->ring, &expiry); // a full ring drops the expiry
    mbmw_event_t* main = owner->main_event;
    // Released before the event is set, so the woken task can take the lock at once to read its
    // ring.
    lock.unlock();
    if (pushed > 0 && main != nullptr)
        (void)mbmw_set_event(main, MBMW_EV_TIMER);
}

// Tells whether an entry has expired at the given time, allowing for seconds that overflow from
// the largest positive value to negative.
bool due(const TimerEntry* e, int32_t s, int32_t us)
{
    if (before(s, us, e->expiry_s, e->expiry_us))
        return false;
    // With the expiry behind the overflow, the time must also have dropped below the start. Armed
    // at 2147483647 s for two seconds, the expiry is -2147483647 s: at 2147483647 s the clock is
    // past that number but not below the start, so the entry is not due; at -2147483647 s it is.
    if (e->wrap)
        return before(s, us, e->start_s, e->start_us);
    return true;
}

// Each pass takes at most one due entry off the head, delivers it outside the scheduler lock, and
// then sleeps for the rest of a 10 ms tick. The stop flag is looked at between passes, so a
// callback in progress is allowed to finish.
void timer_thread()
{
    for (;;) {
        if (g_scheduler.stop.load()) {
            g_scheduler.stop = 0;
            return;
        }
        const auto round_start = zjx::now();
        int32_t s, us;
        clock_now(&s, &us);
        mbmw_timer_t* fired = nullptr;
        bool next_due = false;
        {
            std::lock_guard<std::mutex> lock(g_scheduler.mutex);
            auto* head = static_cast<TimerEntry*>(MBM_list_get(&g_scheduler.list, 0));
            if (head != nullptr && due(head, s, us)) {
                // The timer pointer is saved because the entry that holds it is freed two lines
                // further down.
                fired = head->timer;
                MBM_list_remove(&g_scheduler.list, 0);
                mbmw_free(head);
                auto* next = static_cast<TimerEntry*>(MBM_list_get(&g_scheduler.list, 0));
                // Judged with the same time reading as the head, so timers that expired together
                // are delivered in consecutive passes without a sleep.
                next_due = next != nullptr && due(next, s, us);
            }
        }
        if (fired != nullptr)
            on_timer(fired);
        if (next_due)
            continue;
        const auto took
            = std::chrono::duration_cast<std::chrono::milliseconds>(zjx::now() - round_start);
        // The clock can be set back during a pass, which makes the elapsed time negative; a full
        // tick is slept then instead of a tick plus the size of the jump.
        if (took < std::chrono::milliseconds(0)) {
            std::this_thread::sleep_for(zjx::real_wait(std::chrono::milliseconds(10)));
        } else if (took < std::chrono::milliseconds(10)) {
            // A pass that took 3 ms sleeps 7 ms; one that took 10 ms or more goes on without
            // sleeping.
            std::this_thread::sleep_for(zjx::real_wait(std::chrono::milliseconds(10) - took));
        }
    }
}

// Callback of each task's periodic KERNEL timer. It runs on the timer thread and therefore just
// sets a bit; the lifecycle function itself is called on the task's thread.
void polling_func(mbmw_timer_t*, void* user, int)
{
    auto* task = static_cast<mbmw_task_t*>(user);
    if (task->main_event != nullptr)
        (void)mbmw_set_event(task->main_event, MBMW_EV_PERIODIC);
}

// Frees the items still queued after the task's thread has been joined. They are dropped without
// being handled.
void free_queue(mbmw_task_t* task)
{
    std::lock_guard<std::mutex> lock(g_lock);
    while (task->queue.size > 0) {
        void* item = MBM_list_get(&task->queue, 0);
        MBM_list_remove(&task->queue, 0);
        mbmw_free(item);
    }
}

// Copies the payload into a new item, so the caller keeps its own buffer and may reuse it on
// return. The item belongs to the queue once it is added and is freed after handling, by a cancel
// or by free_queue.
int queue_item(mbmw_task_t* task, int kind, const void* payload, int length, int urgent)
{
    // With the two 4-byte integers in front, a 12-byte message takes 20 bytes; an enable or
    // disable item is the header alone.
    const size_t bytes
        = sizeof(mbmw_msg_item_t) + (kind == MBMW_ITEM_MESSAGE ? static_cast<size_t>(length) : 0);
    auto* item = static_cast<mbmw_msg_item_t*>(mbmw_malloc(bytes));
    if (item == nullptr)
        return -3;
    item->kind = kind;
    item->length = kind == MBMW_ITEM_MESSAGE ? length : 4;
    if (kind == MBMW_ITEM_MESSAGE && length > 0)
        std::memcpy(item->payload, payload, static_cast<size_t>(length));
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (MBM_list_add(&task->queue, item, -1, urgent == 1 ? 1 : 0) < 0) {
            mbmw_free(item);
            return -63;
        }
    }
    // The bit is set after the item is in the list, so a task woken by it finds the item. The
    // result is that of setting the bit: by then the item is queued.
    return mbmw_set_event(task->main_event, MBMW_EV_QUEUE);
}

// Runs on the task's own thread with no lock held, so lifecycle and message handlers may send
// messages, arm timers and set events.
void handle_item(mbmw_task_t* task, mbmw_msg_item_t* item)
{
    if (item->kind == MBMW_ITEM_ENABLE) {
        // Enabling a task that already runs has no effect here: the new handler and user data are
        // already stored by mbmw_enable_task, and the lifecycle function is not called with 1
        // again.
        if (task->state == MBMW_STATE_OFF && task->lifecycle != nullptr) {
            task->state = MBMW_STATE_STARTING;
            task->status = 2;
            task->lifecycle(task->user_data, 1, 2);
            // Becomes RUNNING after the lifecycle call has returned, so start-up code is complete
            // before the first message is delivered.
            task->state = MBMW_STATE_RUNNING;
            task->status = 7;
            if (task->period_ms != 0)
                (void)mbmw_enable_timer(task->periodic, task->period_ms);
        }
    } else if (item->kind == MBMW_ITEM_DISABLE) {
        // A disable of a task that is not running skips the shutdown but still reports completion
        // below, so a waiting caller is released either way.
        if (task->state == MBMW_STATE_RUNNING && task->lifecycle != nullptr) {
            task->status = 1;
            task->state = MBMW_STATE_STOPPING;
            // Zeroed before the shutdown call so that a periodic bit still pending does not lead
            // to another call or a new arming.
            task->period_ms = 0;
            (void)mbmw_disable_timer(task->periodic);
            task->lifecycle(task->user_data, -1, 0);
            // A wait with timeout 0 over all bits empties the event, so flags set for this run are
            // not delivered after a later enable.
            uint32_t all = 0xFFFFFFFFu;
            (void)mbmw_wait_event(task->app_event, &all, 0);
            task->state = MBMW_STATE_OFF;
            task->status = 0;
        }
        mbmw_event_t* completion;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            completion = task->completion;
        }
        if (completion != nullptr)
            (void)mbmw_set_event(completion, MBMW_EV_DISABLED);
    } else if (item->kind == MBMW_ITEM_MESSAGE) {
        // Messages that arrive while the task is not running are dropped.
        if (task->state == MBMW_STATE_RUNNING && task->handler != nullptr) {
            const int previous = task->status;
            task->status = 3;
            ++task->message_count;
            task->current_payload = item->payload;
            task->current_length = item->length;
            uint32_t id = 0;
            // The copy avoids an unaligned read, and shorter payloads keep the id 0.
            if (item->length >= 4)
                std::memcpy(&id, item->payload, 4);
            task->current_id = id;
            task->handler(task->user_data, 2, item->payload, item->length);
            task->current_payload = nullptr;
            task->current_length = 0;
            task->current_id = 0;
            // Puts back the status from before the handler, normally 7, waiting for messages.
            task->status = previous;
        }
    }
}

// Thread body of every task. It sleeps on the main event and serves the bits found in a fixed
// order: periodic call, wake-up, event flags, one timer expiry, then the whole message queue, and
// quit last.
void* task_func(void* argument)
{
    auto* task = static_cast<mbmw_task_t*>(argument);
    task->status = 0;
    for (;;) {
        uint32_t bits = MBMW_EV_QUEUE | MBMW_EV_WAKEUP | MBMW_EV_TIMER | MBMW_EV_EFLAGS
            | MBMW_EV_PERIODIC | MBMW_EV_QUIT;
        // A successful wait clears all the bits it returns. Each of them must be dealt with or set
        // again in this pass, or the wake-up is lost.
        if (mbmw_wait_event(task->main_event, &bits, MBMW_WAIT_FOREVER) != 0)
            continue;
        // Sampled once, before the queue is served: an enable handled later in the same pass does
        // not make this pass's periodic, wake-up or flag bits count.
        const bool running = task->state == MBMW_STATE_RUNNING;
        if ((bits & MBMW_EV_PERIODIC) && running && task->lifecycle != nullptr
            && task->period_ms != 0) {
            task->status = 5;
            task->lifecycle(task->user_data, 2, ++task->interrupt_count);
            task->status = 7;
            // The one-shot timer is armed again after the call, so the period counts from its end:
            // 1000 ms with a call lasting 200 ms gives about 1200 ms between starts. The value is
            // tested again because the call may have changed it.
            if (task->period_ms != 0)
                (void)mbmw_enable_timer(task->periodic, task->period_ms);
        }
        if ((bits & MBMW_EV_WAKEUP) && running && task->lifecycle != nullptr) {
            task->status = 5;
            task->lifecycle(task->user_data, 2, ++task->interrupt_count);
            task->status = 7;
        }
        // An explicit wake-up also looks for flags, so flags already in app_event are picked up
        // even without their own bit.
        if ((bits & (MBMW_EV_WAKEUP | MBMW_EV_EFLAGS)) && running
            && task->eflags_handler != nullptr) {
            uint32_t flags = 0xFFFFFFFFu;
            // Takes all pending flags in one call; several settings since the last pass arrive as
            // one combined value. With none pending the wait fails at once and the handler is not
            // called.
            if (mbmw_wait_event(task->app_event, &flags, 0) == 0 && flags != 0) {
                task->status = 6;
                task->eflags_handler(flags);
                task->status = 7;
            }
        }
        if (bits & MBMW_EV_TIMER) {
            mbmw_timer_expiry_t expiry{};
            int remaining = 0;
            mbmw_timer_fn callback = nullptr;
            void* user = nullptr;
            {
                std::lock_guard<std::mutex> lock(g_lock);
                // One expiry is taken per pass, so a burst of timers alternates with the messages
                // instead of holding them up.
                if (cs_aq_pop(&task->ring, &expiry) != nullptr) {
                    remaining = task->ring.count;
                    mbmw_timer_t* timer = expiry.timer;
                    // An expiry counts only if the timer is still live, armed and of the same
                    // generation. Posted with generation 5 and then disabled, the timer has 6 and
                    // the record is dropped; a new enable makes it 7, which does not match either.
                    if (timer->signature == MBMW_TIMER_SIGNATURE && timer->armed
                        && timer->generation == expiry.generation) {
                        // Cleared before the callback, which may enable the timer again.
                        timer->armed = 0;
                        callback = timer->callback;
                        user = timer->user_data;
                    }
                }
            }
            if (callback != nullptr) {
                const int previous = task->status;
                task->status = 4;
                callback(expiry.timer, user, 0);
                task->status = previous;
            }
            // Several expiries can share one setting of the bit, as the first wait clears it.
            // Setting it again for the rest keeps them from lying in the ring until the next timer
            // fires.
            if (remaining > 0)
                (void)mbmw_set_event(task->main_event, MBMW_EV_TIMER);
        }
        if (bits & MBMW_EV_QUEUE) {
            // Runs until the queue is empty, including items that arrive meanwhile. Timer expiries
            // and periodic calls of this task wait until then.
            for (;;) {
                mbmw_msg_item_t* item;
                {
                    std::lock_guard<std::mutex> lock(g_lock);
                    item = static_cast<mbmw_msg_item_t*>(MBM_list_get(&task->queue, 0));
                }
                if (item == nullptr)
                    break;
                // The item stays at the head while it is handled, without the lock. That is why a
                // cancel starts its search at index 1 and the removal afterwards can rely on index
                // 0.
                handle_item(task, item);
                {
                    std::lock_guard<std::mutex> lock(g_lock);
                    MBM_list_remove(&task->queue, 0); // urgent items go behind the head
                }
                mbmw_free(item);
            }
        }
        if (bits & MBMW_EV_QUIT)
            break;
    }
    // A task that is still running when told to quit gets the same -1 call as on a disable, so its
    // user code can release what it set up.
    if (task->state == MBMW_STATE_RUNNING) {
        task->state = MBMW_STATE_STOPPING;
        task->status = 1;
        task->period_ms = 0;
        // The timer goes before the shutdown call, so it cannot set another periodic bit. The
        // pointer is cleared because mbmw_release deletes whatever timer is still there.
        if (task->periodic != nullptr)
            (void)mbmw_delete_timer(task->periodic);
        task->periodic = nullptr;
        if (task->lifecycle != nullptr)
            task->lifecycle(task->user_data, -1, 0);
        task->lifecycle = nullptr;
        task->state = MBMW_STATE_OFF;
        task->status = 0;
    }
    mbmw_event_t* completion;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        completion = task->completion;
    }
    if (completion != nullptr)
        (void)mbmw_set_event(completion, MBMW_EV_ENDED);
    return nullptr;
}

// SCHED_RR at the given priority; where the process may not choose its policy the thread runs
// with the default one.
int start_thread(pthread_t* thread, void* (*entry)(void*), void* argument, int priority)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without explicit scheduling the new thread would inherit the creator's policy and the two
    // settings below would be ignored.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    sched_param param{};
    param.sched_priority = priority;
    pthread_attr_setschedparam(&attr, &param);
    int rc = pthread_create(thread, &attr, entry, argument);
    pthread_attr_destroy(&attr);
    // EPERM is the answer when real-time scheduling is not permitted. The second attempt uses
    // default attributes, and the requested priority is dropped.
    if (rc == EPERM)
        rc = pthread_create(thread, nullptr, entry, argument);
    return rc == 0 ? 0 : -1;
}

void* timer_entry(void*)
{
    timer_thread();
    return nullptr;
}

pthread_t g_timer_pthread;
bool g_timer_started = false;

// Claims a free slot of a pool, searching from the slot after the last one taken and going round
// once. Returns -8 when all are in use; otherwise the caller has to write the real signature or
// give the slot back.
template <typename T, int N> int take_slot(T (&pool)[N], int& next, T** out)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (int n = 0; n < N; ++n) {
        const int i = (next + n) % N;
        if (pool[i].signature == 0) {
            // Any non-zero value keeps other searches away, while the entry points still refuse
            // the handle because it is not the full signature.
            pool[i].signature = 1; // taken, not yet live
            next = (i + 1) % N;
            *out = &pool[i];
            return 0;
        }
    }
    return -8;
}

} // namespace

// ---- start and stop -------------------------------------------------------------------------

int mbmw_initialize()
{
    // The pools are cleared without the lock, so no other thread may be using the runtime yet.
    // Clearing also sets each signature to 0, which makes the slots free.
    for (mbmw_event_t& e : g_events)
        e = mbmw_event_t{};
    for (mbmw_sema_t& s : g_semas)
        s = mbmw_sema_t{};
    for (mbmw_timer_t& t : g_timers)
        t = mbmw_timer_t{};
    (void)mbmDBG_initialize();
    g_scheduler.stop = 0;
    (void)MBM_list_init(&g_scheduler.list);
    // Started before the tasks, at the highest round-robin priority, since all timers depend on
    // this one thread. A failed step returns -1 with the earlier steps still in place.
    if (start_thread(&g_timer_pthread, timer_entry, nullptr, sched_get_priority_max(SCHED_RR)) != 0)
        return -1;
    g_timer_started = true;
    // Tasks start in the middle of the range: on Linux, with 1 to 99, that is 50. The offset in
    // the table is added to it.
    const int middle = (sched_get_priority_min(SCHED_RR) + sched_get_priority_max(SCHED_RR)) / 2;
    for (mbmw_task_t& task : g_tasks) {
        task.status = 0;
        task.state = MBMW_STATE_OFF;
        task.message_count = task.interrupt_count = 0;
        task.lifecycle = nullptr;
        task.handler = nullptr;
        task.eflags_handler = nullptr;
        task.completion = nullptr;
        task.user_bits = 0;
        if (mbmw_create_sema(&task.sema, task.name, 1) != 0)
            return -1;
        if (mbmw_create_event(&task.main_event, task.name) != 0)
            return -1;
        if (mbmw_create_event(&task.app_event, task.name) != 0)
            return -1;
        (void)MBM_list_init(&task.queue);
        (void)cs_aq_create(
            &task.ring, MBMW_TIMER_RING, sizeof(mbmw_timer_expiry_t), task.ring_storage);
        if (mbmw_create_timer(&task.periodic, task.name, MBMW_TIMER_KERNEL, polling_func, &task)
            != 0)
            return -1;
        // The events, queue, ring and periodic timer are created first, because the new thread
        // waits on main_event at once and uses the others from its loop.
        if (start_thread(&task.thread, task_func, &task, middle + task.priority_offset) != 0)
            return -1;
        task.thread_started = 1;
        if (mbmw_create_event(&task.user_event, task.name) != 0)
            return -1;
    }
    return mbmw_start();
}

int mbmw_start() { return mbmDBG_start(); }

int mbmw_release()
{
    for (mbmw_task_t& task : g_tasks) {
        // A task without a main event was not brought up, or has been released already.
        if (task.main_event == nullptr)
            continue;
        (void)mbmw_set_event(task.main_event, MBMW_EV_QUIT);
        // The thread has to be gone before its queue, events and timer are taken away, since its
        // loop uses them until the end.
        if (task.thread_started) {
            if (pthread_join(task.thread, nullptr) != 0)
                sleep(1);
            // Cleared so that current_task no longer compares against the id of a thread that has
            // ended.
            task.thread_started = 0;
        }
        free_queue(&task);
        if (task.periodic != nullptr)
            (void)mbmw_delete_timer(task.periodic);
        task.periodic = nullptr;
        (void)mbmw_delete_sema(task.sema);
        (void)mbmw_delete_event(task.main_event);
        (void)mbmw_delete_event(task.app_event);
        (void)mbmw_delete_event(task.user_event);
        task.sema = nullptr;
        task.main_event = task.app_event = task.user_event = nullptr;
        task.lifecycle = nullptr;
        task.handler = nullptr;
        task.eflags_handler = nullptr;
        task.state = MBMW_STATE_OFF;
        task.status = 0;
        (void)cs_aq_reset(&task.ring);
    }
    mbmDBG_stop();
    // The timer thread goes after the tasks. It notices the flag at its next pass, so the join
    // lasts about a tick, or as long as a callback that is still running.
    if (g_timer_started) {
        g_scheduler.stop = 1;
        pthread_join(g_timer_pthread, nullptr);
        g_timer_started = false;
    }
    {
        // Entries of timers that never came due are still allocated and are freed here.
        std::lock_guard<std::mutex> lock(g_scheduler.mutex);
        MBM_list_special_free(&g_scheduler.list, [](void* entry) { mbmw_free(entry); });
    }
    mbmDBG_deinitialize();
    return 0;
}

// ---- tasks ----------------------------------------------------------------------------------

mbmw_task_t* mbmw_find_task(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The whole name must match, upper and lower case included; the comparison covers the ending
    // zero, so MBMW_DM does not find MBMW_DMC.
    for (mbmw_task_t& task : g_tasks)
        if (std::strncmp(task.name, name, sizeof(task.name)) == 0)
            return &task;
    return nullptr;
}

// Stores the functions at once and lets the task's own thread do the actual start, so a return of
// 0 means the request is queued, not that the task is running. One of the two functions may be
// null, but not both.
int mbmw_enable_task(const char* name, mbmw_lifecycle_fn lifecycle, mbmw_message_fn handler,
    void* user, unsigned period_ms, mbmw_task_t** out)
{
    if (lifecycle == nullptr && handler == nullptr)
        return -2;
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr || task->main_event == nullptr)
        return -5;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        task->lifecycle = lifecycle;
        task->handler = handler;
        task->user_data = user;
        task->period_ms = period_ms;
    }
    if (out != nullptr)
        *out = task;
    return queue_item(task, MBMW_ITEM_ENABLE, nullptr, 0, 0);
}

// Queues the disable and, if wait_ms is not 0, waits until the task has carried it out. Items
// ahead of it are handled first and count towards that wait. Called from the task itself, a wait
// can only run out, because the same thread would have to handle the item.
int mbmw_disable_task(const char* name, unsigned wait_ms)
{
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr || task->main_event == nullptr)
        return -5;
    mbmw_event_t* sync = nullptr;
    if (wait_ms != 0) {
        const int rc = mbmw_create_event(&sync, "SYNC");
        if (rc != 0)
            return rc;
        // Registered before the item is queued; otherwise the task could finish the disable before
        // it knows whom to tell.
        std::lock_guard<std::mutex> lock(g_lock);
        task->completion = sync;
    }
    int rc = queue_item(task, MBMW_ITEM_DISABLE, nullptr, 0, 0);
    if (sync != nullptr) {
        if (rc == 0) {
            uint32_t bits = MBMW_EV_DISABLED;
            rc = mbmw_wait_event(sync, &bits, wait_ms);
        }
        {
            // Taken back under the lock before the event is deleted, whatever the outcome, so that
            // the task finds no pointer to it later.
            std::lock_guard<std::mutex> lock(g_lock);
            task->completion = nullptr;
        }
        (void)mbmw_delete_event(sync);
    }
    return rc;
}

// Accepts a message for a task that has a lifecycle function. The result covers queueing alone: if
// the task is not running when the message comes up, it is dropped without notice to the sender.
int mbmw_send_message(const char* name, const void* payload, int length, int urgent)
{
    if (payload == nullptr || length <= 0)
        return -2;
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr || task->lifecycle == nullptr || task->main_event == nullptr)
        return -5;
    if (g_mtrace != nullptr)
        (void)current_task(); // the sender is looked up; nothing is called
    return queue_item(task, MBMW_ITEM_MESSAGE, payload, length, urgent);
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_cancel_message(const char* name, void* a, void* b, mbmw_match_fn match)
{
    if (match == nullptr)
        return -2;
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr)
        return -5;
    int removed = 0;
    // Held during the match calls as well, so a match function must not send messages, touch
    // timers or create events.
    std::lock_guard<std::mutex> lock(g_lock);
    // The head may be the item being handled right now: it stays.
    for (int i = 1; i < task->queue.size;) {
        auto* item = static_cast<mbmw_msg_item_t*>(MBM_list_get(&task->queue, i));
        // A match function returns 0 for an item to remove, as with strcmp. The kind is tested
        // first because enable and disable items have no payload and must stay in the queue.
        if (item->kind == MBMW_ITEM_MESSAGE && match(item->payload, a, b, item->kind) == 0) {
            MBM_list_remove(&task->queue, i);
            mbmw_free(item);
            ++removed;
        } else {
            ++i;
        }
    }
    // All matching messages are removed, not just the first; -9 reports that there was none.
    return removed > 0 ? 0 : -9;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_wakeup_task(const char* name)
{
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr || task->main_event == nullptr)
        return -5;
    return mbmw_set_event(task->main_event, MBMW_EV_WAKEUP);
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_set_eflags(const char* name, uint32_t flags)
{
    if (flags == 0)
        return -2;
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr || task->main_event == nullptr)
        return -5;
    // The flags are stored before the task is woken. In the reverse order it could look for them,
    // find none and go back to sleep.
    const int rc = mbmw_set_event(task->app_event, flags);
    if (rc != 0)
        return rc;
    return mbmw_set_event(task->main_event, MBMW_EV_EFLAGS);
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_register_eflagshandler(const char* name, mbmw_eflags_fn handler)
{
    mbmw_task_t* task = mbmw_find_task(name);
    if (task == nullptr)
        return -5;
    std::lock_guard<std::mutex> lock(g_lock);
    task->eflags_handler = handler;
    return 0;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_get_taskstat(const char* name)
{
    mbmw_task_t* task = mbmw_find_task(name);
    // Returns the lifecycle state, where a task that is stopping gives -1; the error for an
    // unknown name is -5, which no state uses.
    return task == nullptr ? -5 : task->state;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_get_current_task(const char** name, mbmw_task_t** task)
{
    mbmw_task_t* found = current_task();
    if (found == nullptr)
        return -5;
    if (name != nullptr)
        *name = found->name;
    if (task != nullptr)
        *task = found;
    return 0;
}

// Changes the priority of the calling task; choose gets the current policy and priority and
// returns the new priority. A thread that is no task gets -5, and a value the system refuses gives
// -13.
static int set_priority(int (*choose)(int policy, int current))
{
    mbmw_task_t* task = current_task();
    if (task == nullptr)
        return -5;
    int policy = 0;
    sched_param param{};
    // The policy is read back instead of assumed, because start_thread may have fallen back to the
    // default one, whose priority range differs.
    if (pthread_getschedparam(task->thread, &policy, &param) != 0)
        return -13;
    param.sched_priority = choose(policy, param.sched_priority);
    return pthread_setschedparam(task->thread, policy, &param) == 0 ? 0 : -13;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_set_orig_priority()
{
    return set_priority([](int policy, int) {
        // current_task cannot be null here, as set_priority has already found the task before it
        // calls this function.
        return (sched_get_priority_min(policy) + sched_get_priority_max(policy)) / 2
            + current_task()->priority_offset;
    });
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_set_high_priority()
{
    return set_priority([](int policy, int) { return sched_get_priority_max(policy); });
}

// set_priority takes a plain function pointer, so the lambda cannot capture delta. The value goes
// through this variable, one per thread so that two tasks do not disturb each other.
static thread_local int t_priority_delta = 0;
// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_adjust_priority(int delta)
{
    t_priority_delta = delta;
    // Relative to the current priority, so calls add up: from 50, two calls with 5 lead to 60.
    return set_priority([](int, int current) { return current + t_priority_delta; });
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_alloc_events(uint32_t* bits)
{
    if (bits == nullptr)
        return -2;
    mbmw_task_t* task = current_task();
    if (task == nullptr)
        return -5;
    std::lock_guard<std::mutex> lock(g_lock);
    // Hands out the lowest free bit: with user_bits 0x0005 the caller gets 0x0002. Once all 16 are
    // taken the result is -8.
    for (int b = 0; b < 16; ++b) {
        if ((task->user_bits & (1u << b)) == 0) {
            task->user_bits = static_cast<uint16_t>(task->user_bits | (1u << b));
            *bits = 1u << b;
            return 0;
        }
    }
    return -8;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_free_events(uint32_t bits)
{
    mbmw_task_t* task = current_task();
    if (task == nullptr)
        return -5;
    std::lock_guard<std::mutex> lock(g_lock);
    // All or nothing: a single bit that is not allocated refuses the whole call and frees none.
    if ((bits & ~static_cast<uint32_t>(task->user_bits)) != 0)
        return -4;
    task->user_bits = static_cast<uint16_t>(task->user_bits & ~bits);
    return 0;
}

int mbmw_task_valid_events(uint32_t bits)
{
    mbmw_task_t* task = current_task();
    if (task == nullptr)
        return -5;
    // A mask of 0 passes, since it contains no bit that is not allocated.
    return (bits & ~static_cast<uint32_t>(task->user_bits)) == 0 ? 0 : -4;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_wait_events(uint32_t bits, uint32_t timeout_ms, uint32_t* out)
{
    mbmw_task_t* task = current_task();
    if (task == nullptr)
        return -5;
    // Waiting for a bit that was not allocated could last for ever, because mbmw_task_set_events
    // refuses to set it.
    if (mbmw_task_valid_events(bits) != 0)
        return -4;
    uint32_t mask = bits;
    const int rc = mbmw_wait_event(task->user_event, &mask, timeout_ms);
    // The caller gets the bits that ended the wait, not the whole mask, and 0 after a timeout or
    // error.
    if (out != nullptr)
        *out = rc == 0 ? mask : 0;
    return rc;
}

// reach-kept: task-runtime interface; nothing in the controller calls it
int mbmw_task_set_events(mbmw_task_t* task, uint32_t bits)
{
    if (task == nullptr || task->user_event == nullptr)
        return -2;
    // Checked against the receiving task's bits, not the caller's: a bit has to be allocated by
    // the task that will wait for it.
    if ((bits & ~static_cast<uint32_t>(task->user_bits)) != 0)
        return -4;
    return mbmw_set_event(task->user_event, bits);
}

// ---- event-flag groups ----------------------------------------------------------------------

int mbmw_create_event(mbmw_event_t** out, const char* name)
{
    if (out == nullptr)
        return -2;
    mbmw_event_t* event = nullptr;
    const int rc = take_slot(g_events, g_next_event, &event);
    if (rc != 0)
        return rc;
    copy_name(event->name, name);
    event->flags = 0;
    // Allocated here and owned by the event; mbmw_delete_event frees both.
    event->mutex = new std::mutex;
    event->cond = new std::condition_variable;
    // Written last, because the entry points use the mutex and condition variable as soon as they
    // see this word.
    event->signature = MBMW_EVENT_SIGNATURE;
    *out = event;
    return 0;
}

int mbmw_delete_event(mbmw_event_t* event)
{
    if (event == nullptr)
        return -2;
    std::unique_lock<std::mutex> lock(g_lock);
    if (event->signature != MBMW_EVENT_SIGNATURE)
        return -6;
    // Refuses further use of the handle but keeps the slot taken, so nobody can claim it while the
    // two objects are deleted without the lock. No thread may still be waiting on the event at
    // this point.
    event->signature = 1;
    lock.unlock();
    delete event->cond;
    delete event->mutex;
    lock.lock();
    *event = mbmw_event_t{};
    return 0;
}

// Adds bits to those already set and wakes the waiters. Bits that nobody waits for yet are kept,
// so a set before the wait is not lost.
int mbmw_set_event(mbmw_event_t* event, uint32_t bits)
{
    if (event == nullptr)
        return -2;
    if (event->signature != MBMW_EVENT_SIGNATURE)
        return -4;
    {
        std::lock_guard<std::mutex> lock(*event->mutex);
        event->flags |= bits;
    }
    // All waiters are woken because they may wait for different bits; each tests its own mask, and
    // the others go back to sleep.
    event->cond->notify_all();
    return 0;
}

void mbmw_deadline_after(int64_t seconds, int64_t microseconds, uint32_t timeout_ms,
    int64_t* end_seconds, int64_t* end_microseconds)
{
    // The part below a second may carry over: from (10, 900000) with 1250 ms the microseconds come
    // to 1150000, so the end is (12, 150000). The 64-bit type keeps the sum from overflowing.
    int64_t us = microseconds + static_cast<int64_t>(timeout_ms % 1000) * 1000;
    int64_t s = seconds + timeout_ms / 1000 + us / 1000000;
    us %= 1000000;
    *end_seconds = s;
    *end_microseconds = us;
}

// Waits until at least one bit of the mask is set, then returns and clears the bits found. Flags
// 0x0B with mask 0x03 give 0x03 and leave 0x08 set. Returns -1 if nothing is set and the timeout
// is 0, and -10 if the time runs out.
int mbmw_wait_event(mbmw_event_t* event, uint32_t* bits, uint32_t timeout_ms)
{
    if (event == nullptr || bits == nullptr)
        return -2;
    if (event->signature != MBMW_EVENT_SIGNATURE)
        return -4;
    const uint32_t mask = *bits;
    std::unique_lock<std::mutex> lock(*event->mutex);
    // Any bit of the mask is enough. With a mask of 0 the condition can never hold.
    auto satisfied = [&] { return (event->flags & mask) != 0; };
    if (!satisfied()) {
        if (timeout_ms == 0)
            return -1;
        int previous = -1;
        mbmw_task_t* task = current_task();
        // Waiting on its own main event is a task's idle state and keeps the status it had. A wait
        // on another event, from inside a handler, shows as 8 until it ends.
        const bool outside_loop = task != nullptr && event != task->main_event;
        if (outside_loop)
            set_status_if_task(8, &previous);
        if (timeout_ms == MBMW_WAIT_FOREVER) {
            event->cond->wait(lock, satisfied);
        } else {
            // The deadline is fixed once on the steady clock, so neither early wake-ups nor a
            // change of the system time stretches the wait.
            const auto deadline = std::chrono::steady_clock::now()
                + zjx::real_wait(std::chrono::milliseconds(timeout_ms));
            if (!event->cond->wait_until(lock, deadline, satisfied)) {
                if (outside_loop)
                    restore_status_if_task(previous);
                return -10;
            }
        }
        if (outside_loop)
            restore_status_if_task(previous);
    }
    *bits = event->flags & mask;
    // Done under the same lock as the test, so each setting of a bit is taken by one waiter. Bits
    // outside the mask stay for others.
    event->flags &= ~mask;
    return 0;
}

// ---- semaphores -----------------------------------------------------------------------------

int mbmw_create_sema(mbmw_sema_t** out, const char* name, unsigned count)
{
    if (out == nullptr)
        return -2;
    mbmw_sema_t* sema = nullptr;
    const int rc = take_slot(g_semas, g_next_sema, &sema);
    if (rc != 0)
        return rc;
    copy_name(sema->name, name);
    // On failure the slot goes back to the pool, because the caller gets no handle with which to
    // delete it.
    if (sem_init(&sema->sem, 0, count) != 0) {
        std::lock_guard<std::mutex> lock(g_lock);
        sema->signature = 0;
        return -1;
    }
    sema->signature = MBMW_SEMA_SIGNATURE;
    *out = sema;
    return 0;
}

int mbmw_delete_sema(mbmw_sema_t* sema)
{
    if (sema == nullptr)
        return -2;
    std::lock_guard<std::mutex> lock(g_lock);
    // A second delete of the same handle ends here, as the first one has cleared the signature.
    if (sema->signature != MBMW_SEMA_SIGNATURE)
        return -6;
    sem_destroy(&sema->sem);
    sema->signature = 0;
    std::memset(sema->name, 0, sizeof(sema->name));
    return 0;
}

int mbmw_obtain_sema(mbmw_sema_t* sema, uint32_t timeout_ms)
{
    if (sema == nullptr)
        return -2;
    if (sema->signature != MBMW_SEMA_SIGNATURE)
        return -4;
    int previous = -1;
    set_status_if_task(9, &previous);
    int rc;
    if (timeout_ms == MBMW_WAIT_FOREVER) {
        // A signal can interrupt the wait without the semaphore being taken, so EINTR starts it
        // again.
        while ((rc = sem_wait(&sema->sem)) != 0 && errno == EINTR) { }
    } else {
        timespec now{};
        // The monotonic clock keeps a change of the system time from shortening or lengthening the
        // wait. sem_clockwait expects an absolute end time, so a restart after a signal does not
        // begin the timeout anew.
        clock_gettime(CLOCK_MONOTONIC, &now);
        const auto real = zjx::real_wait(std::chrono::milliseconds(timeout_ms)).count();
        int64_t end_s, end_us;
        mbmw_deadline_after(
            now.tv_sec, now.tv_nsec / 1000, static_cast<uint32_t>(real), &end_s, &end_us);
        const timespec deadline{static_cast<time_t>(end_s), static_cast<long>(end_us * 1000)};
        while (
            (rc = sem_clockwait(&sema->sem, CLOCK_MONOTONIC, &deadline)) != 0 && errno == EINTR) { }
    }
    // Saved straight after the wait, before other calls could replace it; it tells a timeout, -10,
    // from other failures, -1.
    const int error = errno;
    restore_status_if_task(previous);
    if (rc == 0)
        return 0;
    return error == ETIMEDOUT ? -10 : -1;
}

int mbmw_release_sema(mbmw_sema_t* sema)
{
    if (sema == nullptr)
        return -2;
    if (sema->signature != MBMW_SEMA_SIGNATURE)
        return -4;
    return sem_post(&sema->sem) == 0 ? 0 : -1;
}

// ---- timers ---------------------------------------------------------------------------------

int mbmw_create_timer(
    mbmw_timer_t** out, const char* name, int mode, mbmw_timer_fn callback, void* user)
{
    if (out == nullptr)
        return -2;
    mbmw_timer_t* timer = nullptr;
    const int rc = take_slot(g_timers, g_next_timer, &timer);
    if (rc != 0)
        return rc;
    // Taken after take_slot has returned, since that function locks the same mutex itself.
    std::lock_guard<std::mutex> lock(g_lock);
    copy_name(timer->name, name);
    timer->mode = mode;
    timer->armed = 0;
    timer->interval_ms = 0;
    timer->owner = nullptr;
    timer->user_data = user;
    timer->callback = callback;
    timer->generation = 0;
    timer->signature = MBMW_TIMER_SIGNATURE;
    *out = timer;
    return 0;
}

int mbmw_delete_timer(mbmw_timer_t* timer)
{
    if (timer == nullptr)
        return -2;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Emptying the struct frees the slot and, with its signature gone, makes records still
        // lying in a task's ring fail the check there.
        if (timer->signature != MBMW_TIMER_SIGNATURE)
            return -6;
        *timer = mbmw_timer_t{};
    }
    // The schedule entry points at the timer and has to go as well. This takes the scheduler's
    // lock after the global one has been released.
    unschedule(timer);
    return 0;
}

// Arms a timer once, ms from now. It builds a schedule entry, marks the timer armed with a new
// generation, and puts the entry into the sorted list in place of any older one for the same
// timer, so enabling a running timer restarts it.
static int enable_timer(mbmw_timer_t* timer, unsigned ms, const char* owner_name)
{
    if (timer == nullptr)
        return -2;
    if (timer->signature != MBMW_TIMER_SIGNATURE || timer->callback == nullptr)
        return -6;
    mbmw_task_t* owner = nullptr;
    // A KERNEL timer keeps a null owner even if a name is given. Without a name the calling task
    // owns the timer, and a thread that is no task leaves it without an owner.
    if (timer->mode == MBMW_TIMER_USER) {
        if (owner_name != nullptr) {
            owner = mbmw_find_task(owner_name);
            if (owner == nullptr)
                return -5;
        } else {
            owner = current_task();
        }
    }
    // A delay of 0 is raised to 1 ms. Delivery follows the timer thread's tick, so it can come
    // some 10 ms later than asked for.
    if (ms == 0)
        ms = 1;
    auto* entry = static_cast<TimerEntry*>(mbmw_malloc(sizeof(TimerEntry)));
    if (entry == nullptr)
        return -3;
    entry->timer = timer;
    clock_now(&entry->start_s, &entry->start_us);
    int64_t end_s, end_us;
    mbmw_deadline_after(entry->start_s, entry->start_us, ms, &end_s, &end_us);
    entry->expiry_s
        = static_cast<int32_t>(static_cast<uint32_t>(end_s)); // signed 32-bit seconds wrap
    entry->expiry_us = static_cast<int32_t>(end_us);
    // The expiry lies after the start, so a smaller number can come only from the cast to 32 bits.
    entry->wrap
        = before(entry->expiry_s, entry->expiry_us, entry->start_s, entry->start_us) ? 1 : 0;
    {
        // The timer is marked armed before its entry enters the schedule; the other way round, the
        // timer thread could find the entry and drop it because armed is not set.
        std::lock_guard<std::mutex> lock(g_lock);
        timer->owner = owner;
        timer->generation = next_generation(timer->generation);
        timer->interval_ms = ms;
        timer->armed = 1;
    }
    bool placed = false;
    {
        std::lock_guard<std::mutex> lock(g_scheduler.mutex);
        MBM_list& list = g_scheduler.list;
        // The clock reads less than at the previous arming, as after an overflow of the seconds.
        // Entries marked as wrapped are then on the near side of it and are compared as ordinary
        // times from here on.
        if (before(entry->start_s, entry->start_us, g_scheduler.last_s, g_scheduler.last_us)) {
            for (int i = 0; i < list.size; ++i)
                static_cast<TimerEntry*>(MBM_list_get(&list, i))->wrap = 0;
        }
        g_scheduler.last_s = entry->start_s;
        g_scheduler.last_us = entry->start_us;
        for (int i = 0; i < list.size;) {
            auto* other = static_cast<TimerEntry*>(MBM_list_get(&list, i));
            // One pass does both jobs, removing the old entry and finding the place for the new
            // one, so a timer has at most one entry.
            if (other->timer == timer) { // an older arming of the same timer
                MBM_list_remove(&list, i);
                mbmw_free(other);
                continue;
            }
            if (!placed) {
                // True when the new entry belongs in front of this one: unwrapped before wrapped,
                // and otherwise the smaller expiry first. Equal times keep the order of arming.
                // With 100.5 s and 102.0 s in the list, 101.0 s goes in at index 1.
                const bool later = (!entry->wrap && other->wrap)
                    || (entry->wrap == other->wrap
                        && before(
                            entry->expiry_s, entry->expiry_us, other->expiry_s, other->expiry_us));
                if (later && MBM_list_add(&list, entry, i, 0) >= 0) {
                    placed = true;
                    // Steps over the new entry and the one it was put in front of, which has just
                    // been checked. The scan goes on because an older arming may stand further
                    // back.
                    i += 2;
                    continue;
                }
            }
            ++i;
        }
        // Reached when no entry is later, which includes an empty list; the new one then goes to
        // the end.
        if (!placed)
            placed = MBM_list_add(&list, entry, -1, 0) >= 0;
    }
    if (!placed) {
        // No room in the schedule: the timer is not armed, and the caller learns it.
        mbmw_free(entry);
        std::lock_guard<std::mutex> lock(g_lock);
        timer->armed = 0;
        return -3;
    }
    return 0;
}

int mbmw_enable_timer(mbmw_timer_t* timer, unsigned ms) { return enable_timer(timer, ms, nullptr); }

int mbmw_enable_timer_ex(mbmw_timer_t* timer, unsigned ms, const char* owner)
{
    return enable_timer(timer, ms, owner);
}

int mbmw_disable_timer(mbmw_timer_t* timer)
{
    if (timer == nullptr)
        return -2;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        if (timer->signature != MBMW_TIMER_SIGNATURE)
            return -6;
        timer->armed = 0;
        timer->owner = nullptr;
        // The new generation invalidates an expiry that is already in the owner's ring, so the
        // callback is not started from it after this call.
        timer->generation = next_generation(timer->generation);
    }
    unschedule(timer);
    return 0;
}

// ---- clock and sleep ------------------------------------------------------------------------

// reach-kept: task-runtime interface; nothing in the controller calls it
uint32_t mbmw_get_systime()
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    // System time, which moves when the clock is set; the waits and timers in this file do not use
    // it.
    return static_cast<uint32_t>(tv.tv_sec);
}

// reach-kept: task-runtime interface; nothing in the controller calls it
uint32_t mbmw_get_systime_msec()
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return 0;
    // The product is taken modulo 2^32, so the value starts over about every 49.7 days. The
    // unsigned difference of two readings stays right across one such step.
    return static_cast<uint32_t>(tv.tv_sec) * 1000u + static_cast<uint32_t>(tv.tv_usec / 1000);
}

int mbmw_usleep(unsigned microseconds)
{
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    return 0;
}

// ---- debug ----------------------------------------------------------------------------------

// reach-kept: a debugging hook: the task layer's wrapper of the debug dumps
int mbmw_dump_mask(uint32_t mask) { return mbmDBG_dump_mask(mask); }

// reach-kept: a debugging hook: the task layer's wrapper of the debug dumps
int mbmw_dump_data(uint16_t kind, const void* data, int size, int flush, int sub_key)
{
    return mbmDBG_dump_data(kind, data, size, flush, sub_key);
}

int mbmw_printf_mask(uint32_t module_mask, uint32_t level_mask, int filter, int enable)
{
    return mbmDBGPRN_set_mask(module_mask, level_mask, filter, enable);
}

// reach-kept: a debugging hook: formats a memory dump and drops it
int mbmw_print_memory(const void* bytes, int length)
{
    if (bytes == nullptr)
        return -2;
    const auto* p = static_cast<const unsigned char*>(bytes);
    // Eight bytes to a line: a length of 10 gives two lines, the second with two bytes and six
    // blank columns. A length of 0 or less gives none.
    for (int offset = 0; offset < length; offset += 8) {
        char line[64] = {};
        char text[9] = {};
        int used = 0;
        for (int i = 0; i < 8; ++i) {
            if (offset + i < length) {
                const unsigned char c = p[offset + i];
                used += std::snprintf(
                    line + used, sizeof(line) - static_cast<size_t>(used), "%02x ", c);
                // Control characters and bytes from 0x80 up become a dot in the text column.
                text[i] = (c >= 0x80 || c < 0x20) ? '.' : static_cast<char>(c);
            } else {
                used += std::snprintf(line + used, sizeof(line) - static_cast<size_t>(used), "   ");
            }
        }
        (void)text; // the lines are built and dropped
    }
    return 0;
}

// reach-kept: the debug console's task listing (its tsi command)
const char* mbmw_task_status_text(int status)
{
    // Indexed by the numbers the task code writes to status, so the order must not change: 3 while
    // a message is handled, 7 when idle, 8 and 9 while blocked on an event or a semaphore.
    static const char* const kTexts[] = {"Stopped", "Stopping", "Starting", "Processing Message",
        "Processing Timer", "Processing Interrupt", "Processing eFlags", "Waiting Message",
        "Waiting Events", "Waiting Semaphore"};
    return status >= 0 && status <= 9 ? kTexts[status] : "Unknown";
}

// reach-kept: the debug console's task listing (its tsi command)
static void print_task_status(const mbmw_task_t* task, MBM_PrintFn print)
{
    MBM_VT_ClearScreen(print);
    print("\x1b[7m");
    MBM_VT_PrintCenter(print, 2, "\t Task Status Information\t");
    print("\x1b[0m");
    MBM_VT_MoveCursor(print, 0, 4);
    print("    task name : %s", task->name);
    MBM_VT_MoveCursor(print, 0, 5);
    print("    task status : %s", mbmw_task_status_text(task->status));
    MBM_VT_MoveCursor(print, 0, 6);
    // The function addresses are cut to their low 32 bits for printing, so on a 64-bit system they
    // are not complete.
    print("    wakeup func = 0x%08x(%u), msg handler = 0x%08x, evtflags = 0x%04x.",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(task->lifecycle)), task->period_ms,
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(task->handler)), task->user_bits);
    MBM_VT_MoveCursor(print, 0, 7);
    print("    interrupt count : %u", task->interrupt_count);
    MBM_VT_MoveCursor(print, 0, 8);
    print("    message count : %u", task->message_count);
    MBM_VT_MoveCursor(print, 0, 9);
    print("    last received msgid : %u/%s", task->current_id,
        MBM_MessageID2String(task->current_id));
    // The payload pointer is set while a message handler runs and null otherwise, so this line
    // appears for a busy task alone.
    if (task->current_payload != nullptr) {
        MBM_VT_MoveCursor(print, 0, 10);
        print("    message info : cnt=%d, ptr=0x%08x, msg_id=%u, msg_len=%u", task->queue.size,
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(task->current_payload)),
            task->current_id, static_cast<unsigned>(task->current_length));
    }
}

// reach-kept: a command of the debug console, which nothing in the library runs
int mbmDBG_VTCmd_tsi(int kind, const char* argument, MBM_PrintFn print)
{
    // Kind 1 lists all tasks and kind 2 shows the one named by argument. Other values up to 2 end
    // in -5.
    if (kind > 2 || print == nullptr)
        return -2;
    if (kind == 1) {
        MBM_VT_ClearScreen(print);
        print("\x1b[7m");
        MBM_VT_PrintCenter(print, 2, "\t General Task Information\t");
        print("\x1b[0m");
        MBM_VT_MoveCursor(print, 0, 4);
        print("    number of established tasks : %d", MBMW_TASK_COUNT);
        MBM_VT_MoveCursor(print, 0, 8);
        print(
            "     NO :   NAME     :         STATUS       :     COUNT    :      LAST MESSAGE     ");
        for (const mbmw_task_t& task : g_tasks) {
            // The task's index picks the screen row, so the five tasks fill rows 10 to 14 below
            // the heading.
            MBM_VT_MoveCursor(print, 0, 10 + task.index);
            print("     %2d : %10s : %20s : %5d, %5d : 0x%08x(0x%08x,%u)", task.index, task.name,
                mbmw_task_status_text(task.status), task.interrupt_count, task.message_count,
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(task.current_payload)),
                task.current_id, static_cast<unsigned>(task.current_length));
        }
        return 0;
    }
    if (kind == 2) {
        for (const mbmw_task_t& task : g_tasks) {
            // Names are compared without regard to case here, unlike in mbmw_find_task, so a
            // console user may type them in lower case.
            if (argument != nullptr && strcasecmp(task.name, argument) == 0) {
                print_task_status(&task, print);
                return 0;
            }
        }
        return -9;
    }
    return -5;
}

// reach-kept: a command of the debug console, which nothing in the library runs
int mbmDBG_VTCmd_tmi(int kind, const char* argument, MBM_PrintFn print)
{
    if (kind > 2 || print == nullptr)
        return -2;
    if (kind == 1) {
        print("\t\t\t\tGeneral Timers Information\n\r");
        print("\t NO :      NAME       :  STATUS\t :  EXPIRES :\t ID    :    MODE  : CID  : TASK "
              "Name\n\r");
        int number = 0;
        for (int slot = 0; slot < MBMW_TIMER_POOL; ++slot) {
            const mbmw_timer_t& t = g_timers[slot];
            // Skips free slots and those still being set up, so the running number counts live
            // timers, while the id column shows the pool slot.
            if (t.signature != MBMW_TIMER_SIGNATURE)
                continue;
            // The column headed EXPIRES holds the interval last asked for, not the time left, and
            // CID holds the generation.
            print("\t %2d : %15s : %8s : %8d : %8d :  %6s  : %4d : %15s\n\r", number++, t.name,
                t.armed ? "ENABLED" : "DISABLED", static_cast<int>(t.interval_ms), slot,
                t.mode == MBMW_TIMER_KERNEL ? "KERNEL" : " USER ", static_cast<int>(t.generation),
                t.owner != nullptr ? t.owner->name : " ");
        }
        return 0;
    }
    if (kind == 2) {
        for (int slot = 0; slot < MBMW_TIMER_POOL; ++slot) {
            const mbmw_timer_t& t = g_timers[slot];
            if (t.signature != MBMW_TIMER_SIGNATURE || argument == nullptr
                || strcasecmp(t.name, argument) != 0)
                continue;
            print("\tStatus : %s.\n\r", t.armed ? "ENABLED" : "DISABLED");
            print("\tExpirations : %d.\n\r", static_cast<int>(t.interval_ms));
            print("\tUser-supplied id : %d.\n\r", slot);
            print("\tMode : %s.\n\r", t.mode == MBMW_TIMER_KERNEL ? "KERNEL" : "USER");
            print("\tCID : %d.\n\r", static_cast<int>(t.generation));
            print("\tTask : %s.\n\r", t.owner != nullptr ? t.owner->name : "");
            return 0;
        }
        // An unknown timer is reported as text and the command still returns 0, whereas the task
        // command returns -9 for an unknown task.
        print("Cannot found [%s] timer.\n\r", argument != nullptr ? argument : "");
        return 0;
    }
    return -5;
}

// reach-kept: a command of the debug console, which nothing in the library runs
int mbmDBG_VTCmd_tsi_help(MBM_PrintFn print)
{
    if (print == nullptr)
        return -2;
    print("\n\rtsi  : display the information of tasks.");
    print("\n\rusage: tsi [<task name>].\n\r");
    return 0;
}

// reach-kept: a command of the debug console, which nothing in the library runs
int mbmDBG_VTCmd_tmi_help(MBM_PrintFn print)
{
    if (print == nullptr)
        return -2;
    print("\n\rtmi  : display the information of timers.");
    print("\n\rusage: tmi [<timer name>].\n\r");
    return 0;
}

// reach-kept: a debugging hook: the message-trace hook, which nothing installs
int mbmDBG_mtrace_set(mbmDBG_mtrace_hook hook)
{
    g_mtrace = hook;
    return 0;
}
