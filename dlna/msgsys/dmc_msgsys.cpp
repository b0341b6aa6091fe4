// Posting, dispatch, synchronous requests and notifications, the registry of commands waiting
// for a device's answer, and the controller's frame: context, semaphores and device timer.
#include "dmc_msgsys.h"

#include "mbm_debug.h"
#include "mbm_msgid.h"
#include "mbmw_os.h"

#include <atomic>
#include <cstring>

namespace {

constexpr uint32_t kEventAnswered = 0x1;
constexpr const char* kTask = "MBMW_DMC";

dmc_main_table* g_main_table = nullptr;              // dmcMainTable: loaded by StartApplication
std::atomic<dmc_main_table*> g_bound_table{nullptr}; // the command handlers' table
dmc_context_t g_context;
volatile int g_running = 0;

// Answers a message nobody handled: a response without payload carrying result 6.
void answer_not_handled(dmc_msg_t* message)
{
    if (message->response == nullptr)
        return;
    dmc_rsp_t local{};
    auto* response = message->response_buffer != nullptr
        ? static_cast<dmc_rsp_t*>(message->response_buffer)
        : &local;
    response->id = message->id;
    response->handle = message->handle;
    response->reserved = 0;
    response->result = DMC_RESULT_NOT_HANDLED;
    response->owned = 0;
    response->free = dmcsys_FreeResponse;
    message->response(response, DMC_RSP_SIZE_NO_PAYLOAD, message->user_data);
}

int control(const dmc_control_entry* table, int count, uint32_t index)
{
    dmc_control_fn function = mediasys_FindControlHandler(index, table, count);
    return function != nullptr ? function() : -6;
}

int free_record(uint32_t id, void* record, uint16_t owned, const dmc_free_entry* table, int count)
{
    dmc_free_fn function = mediasys_FindFreeHandler(id, table, count);
    if (function != nullptr)
        return function(record);
    if (owned)
        mbmw_free(record);
    return -6;
}

dmc_msg_t* copy_head(const dmc_msg_t* message)
{
    auto* copy = static_cast<dmc_msg_t*>(mbmw_calloc(1, sizeof(dmc_msg_t)));
    if (copy != nullptr)
        std::memcpy(copy, message, static_cast<size_t>(DMC_MSG_HEAD_SIZE));
    if (copy != nullptr)
        copy->owned = 1;
    return copy;
}

void free_pending(dmc_pending_t* entry)
{
    mbmw_free(entry->message);
    mbmw_free(entry);
}

using PendingMatch = bool (*)(const dmc_pending_t* entry, uint32_t id, uint32_t key);

// Finds, removes and hands over the copy of the first matching entry. The walk takes no lock;
// removing takes "DMC_SET_RES".
int take_pending(uint32_t id, uint32_t key, dmc_msg_t** out, PendingMatch match)
{
    if (out == nullptr)
        return -2;
    MBM_list* registry = g_context.registry;
    if (registry == nullptr)
        return -1;
    for (int i = 0; i < MBM_list_size(registry); ++i) {
        auto* entry = static_cast<dmc_pending_t*>(MBM_list_get(registry, i));
        if (entry == nullptr || !match(entry, id, key))
            continue;
        (void)dmc_SemaphoreGet(1);
        MBM_list_remove(registry, i);
        dmc_SemaphoreRelease(1);
        *out = entry->message;
        mbmw_free(entry);
        return 0;
    }
    return -1;
}

int remove_pending(uint32_t id, uint32_t key, PendingMatch match)
{
    MBM_list* registry = g_context.registry;
    if (registry == nullptr)
        return -1;
    (void)dmc_SemaphoreGet(1);
    for (int i = 0; i < MBM_list_size(registry);) {
        auto* entry = static_cast<dmc_pending_t*>(MBM_list_get(registry, i));
        if (entry != nullptr && match(entry, id, key)) {
            MBM_list_remove(registry, i);
            free_pending(entry);
        } else {
            ++i;
        }
    }
    dmc_SemaphoreRelease(1);
    return 0;
}

MBM_list g_registry_list; // the list behind dmcContextHandlers

} // namespace

// ---- task ----------------------------------------------------------------------------------

int DMC_EnableFrame()
{
    return mbmw_enable_task(kTask, dmcsys_wakeup, dmcsys_OnReceiveMessage, nullptr, 0, nullptr);
}

int DMC_DisableFrame() { return mbmw_disable_task(kTask, 0); }

int dmcsys_wakeup(void*, int code, unsigned)
{
    if (code == 1)
        g_running = 1;
    if (code == -1)
        g_running = 0;
    return 0;
}

int dmcsys_OnReceiveMessage(void*, int, void* payload, int length)
{
    auto* message = static_cast<dmc_msg_t*>(payload);
    (void)dmcsys_main(message, length);
    // The record itself is the queue's copy, released by the runtime: only its contents go here.
    message->owned = 0;
    dmcsys_FreeMessage(message);
    return 0;
}

int dmcsys_main(dmc_msg_t* message, int length)
{
    if (!g_running)
        return -1;
    return dmcsys_parser(message, length);
}

int64_t DMC_SetMessage(dmc_msg_t* message, int length, int mode, int urgent)
{
    if (message == nullptr || length <= 0)
        return -2;
    if (mode == DMC_MODE_DIRECT) {
        dmc_handler_fn handler = g_main_table != nullptr ? mediasys_FindMsgHandler(message->id,
                                     g_main_table->api_handlers, g_main_table->api_count)
                                                         : nullptr;
        if (handler == nullptr) {
            dmcsys_FreeMessage(message);
            return -6;
        }
        uint16_t state = g_main_table->current_state;
        return handler(message, length, &state);
    }
    mbmw_event_t* event = nullptr;
    if (mode == DMC_MODE_SYNC) {
        if (mbmw_create_event(&event, "DMC") != 0) {
            dmcsys_FreeMessage(message);
            return -5;
        }
        message->user_data = event;
        message->response = dmcsys_OnWakeupResponse;
    }
    if (mbmw_send_message(kTask, message, length, urgent) != 0) {
        dmcsys_FreeMessage(message);
        if (event != nullptr)
            mbmw_delete_event(event);
        return -1;
    }
    if (event != nullptr) {
        uint32_t bits = kEventAnswered;
        (void)mbmw_wait_event(event, &bits, MBMW_WAIT_FOREVER);
        mbmw_delete_event(event);
    }
    return 0;
}

void dmcsys_OnWakeupResponse(void*, int, void* user_data)
{
    if (user_data != nullptr)
        (void)mbmw_set_event(static_cast<mbmw_event_t*>(user_data), kEventAnswered);
}

int dmcsys_parser(dmc_msg_t* message, int length)
{
    if (message == nullptr)
        return -2;
    if (message->id == 640 && g_main_table == nullptr) {
        const int type = length > DMC_MSG_HEAD_SIZE ? static_cast<int>(message->payload[0]) : 0;
        (void)dmcsys_LoadMainTable(type);
    }
    dmc_main_table* table = g_main_table;
    if (table == nullptr) {
        answer_not_handled(message);
        return -6;
    }
    bool handled = false;
    uint16_t copy = table->current_state;
    if (dmc_handler_fn before
        = mediasys_FindMsgHandler(message->id, table->before_handlers, table->before_count)) {
        before(message, length, &copy);
        handled = true;
    }
    if (table->current_state < table->state_count) {
        const dmc_state_entry& state = table->states[table->current_state];
        if (dmc_handler_fn handler
            = mediasys_FindMsgHandler(message->id, state.handlers, state.count)) {
            uint16_t next = table->current_state;
            handler(message, length, &next);
            if (g_main_table != nullptr)
                g_main_table->current_state = next;
            handled = true;
        }
    }
    table = g_main_table;
    if (table != nullptr) {
        copy = table->current_state;
        if (dmc_handler_fn after
            = mediasys_FindMsgHandler(message->id, table->after_handlers, table->after_count)) {
            after(message, length, &copy);
            handled = true;
        }
        if (message->id == 641 && table->current_state == DMC_STATE_IDLE)
            dmcsys_ReleaseMainTable();
    }
    if (!handled) {
        answer_not_handled(message);
        return -6;
    }
    return 0;
}

// ---- synchronous delivery to the application ---------------------------------------------

int dmcsys_SetRequest(dmc_msg_t* request, int size)
{
    if (request == nullptr)
        return -2;
    dmc_main_table* table = g_main_table;
    const bool locked
        = table != nullptr && control(table->semaphore_handlers, table->semaphore_count, 2) == 0;
    int rc = -9;
    if (table != nullptr && request->id >= 778 && request->id <= 788 && table->request != nullptr) {
        mbmw_event_t* event = nullptr;
        rc = mbmw_create_event(&event, "REQ");
        if (rc == 0) {
            request->user_data = event;
            request->response = dmcsys_OnWakeupResponse;
            rc = table->request(request, size, table);
            if (rc == 0) {
                uint32_t bits = kEventAnswered;
                (void)mbmw_wait_event(event, &bits, MBMW_WAIT_FOREVER);
            }
            mbmw_delete_event(event);
        }
    }
    if (locked)
        control(table->semaphore_handlers, table->semaphore_count, 3);
    return rc;
}

int dmcsys_SetNotification(dmc_noti_t* notification, int size)
{
    if (notification == nullptr)
        return -2;
    notification->free = dmcsys_FreeNotification;
    dmc_main_table* table = g_main_table;
    const bool locked
        = table != nullptr && control(table->semaphore_handlers, table->semaphore_count, 2) == 0;
    int rc;
    if (table != nullptr && notification->id >= 770 && notification->id <= 777
        && table->notification != nullptr) {
        rc = table->notification(notification, size); // frees the notification when done
    } else {
        dmcsys_FreeNotification(notification);
        rc = -9;
    }
    if (locked)
        control(table->semaphore_handlers, table->semaphore_count, 3);
    return rc;
}

// ---- freeing ------------------------------------------------------------------------------

namespace {

// The free handlers of the loaded table, or of the bound one before it is loaded: what a
// message to an unloaded controller carries is released as well.
const dmc_main_table* free_table()
{
    return g_main_table != nullptr ? g_main_table : g_bound_table.load();
}

} // namespace

int dmcsys_FreeMessage(void* record)
{
    if (record == nullptr)
        return -2;
    auto* message = static_cast<dmc_msg_t*>(record);
    const dmc_main_table* t = free_table();
    return free_record(message->id, record, message->owned, t ? t->free_msg_handlers : nullptr,
        t ? t->free_msg_count : 0);
}

int dmcsys_FreeResponse(void* record)
{
    if (record == nullptr)
        return -2;
    auto* response = static_cast<dmc_rsp_t*>(record);
    const dmc_main_table* t = free_table();
    return free_record(response->id, record, response->owned, t ? t->free_res_handlers : nullptr,
        t ? t->free_res_count : 0);
}

int dmcsys_FreeNotification(void* record)
{
    if (record == nullptr)
        return -2;
    auto* notification = static_cast<dmc_noti_t*>(record);
    const dmc_main_table* t = free_table();
    return free_record(notification->id, record, notification->owned,
        t ? t->free_not_handlers : nullptr, t ? t->free_not_count : 0);
}

int dmcsys_FreeIndication(void* record)
{
    if (record == nullptr)
        return -2;
    // The application's answer to a request travels as a response record.
    auto* indication = static_cast<dmc_rsp_t*>(record);
    const dmc_main_table* t = free_table();
    return free_record(indication->id, record, indication->owned,
        t ? t->free_ind_handlers : nullptr, t ? t->free_ind_count : 0);
}

// ---- table access -------------------------------------------------------------------------

// reach-kept: message-system interface; nothing in the controller calls it
dmc_main_table* dmcsys_GetMainTable() { return g_main_table; }

void dmcsys_BindDispatchTable(dmc_main_table* table) { g_bound_table.store(table); }

int dmcsys_LoadMainTable(int application_type)
{
    if (application_type == 0)
        return -2; // a zero type loads nothing
    dmc_main_table* bound = g_bound_table.load();
    if (bound == nullptr)
        return -6; // no dispatch table bound
    g_main_table = bound;
    g_main_table->application_type = application_type;
    g_main_table->current_state = DMC_STATE_IDLE;
    return 0;
}

int dmcsys_ReleaseMainTable()
{
    g_main_table = nullptr;
    return 0;
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmcsys_SetApplicationType(int type)
{
    if (g_main_table == nullptr)
        return -6;
    g_main_table->application_type = type;
    return 0;
}

int dmcsys_GetApplicationType()
{
    return g_main_table != nullptr ? g_main_table->application_type : 0;
}

int dmcsys_SetMainNotificationFunction(dmc_notification_fn function)
{
    if (g_main_table == nullptr)
        return -6;
    g_main_table->notification = function;
    return 0;
}

int dmcsys_SetMainRequestFunction(dmc_request_fn function)
{
    if (g_main_table == nullptr)
        return -6;
    g_main_table->request = function;
    return 0;
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmcsys_Initialize() { return 0; }
int dmcsys_Terminate() { return 0; }

// ---- registry of commands waiting for a device's answer ------------------------------------

int dmc_InitResponseCmd()
{
    MBM_list* registry = g_context.registry;
    if (registry == nullptr)
        return -1;
    (void)dmc_SemaphoreGet(1);
    while (MBM_list_size(registry) > 0) {
        auto* entry = static_cast<dmc_pending_t*>(MBM_list_get(registry, 0));
        MBM_list_remove(registry, 0);
        free_pending(entry);
    }
    dmc_SemaphoreRelease(1);
    return 0;
}

int dmc_RegistResponseCmdByValue(uint32_t id, uint32_t, const dmc_msg_t* message, int length)
{
    if (message == nullptr || length <= 0)
        return -2;
    MBM_list* registry = g_context.registry;
    if (registry == nullptr)
        return -1;
    auto* entry = static_cast<dmc_pending_t*>(mbmw_calloc(1, sizeof(dmc_pending_t)));
    if (entry == nullptr)
        return -3;
    entry->id = id;
    entry->value = 0; // the value is not kept
    entry->message = copy_head(message);
    if (entry->message == nullptr) {
        mbmw_free(entry);
        return -3;
    }
    (void)dmc_SemaphoreGet(1);
    const int rc = MBM_list_add(registry, entry, -1, 0);
    dmc_SemaphoreRelease(1);
    if (rc < 0) {
        free_pending(entry);
        return -3;
    }
    return 0;
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmc_RegistResponseCmd(uint32_t key, const dmc_msg_t* message, int length)
{
    return dmc_RegistResponseCmdByValue(key, 0, message, length);
}

int dmc_GetResponseCmdByHandle(uint32_t id, dmc_msg_t** out, uint32_t handle)
{
    return take_pending(id, handle, out, [](const dmc_pending_t* e, uint32_t i, uint32_t h) {
        return e->id == i && e->message != nullptr && e->message->handle == h;
    });
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmc_GetResponseCmdByValue(uint32_t id, dmc_msg_t** out, uint32_t value)
{
    return take_pending(id, value, out,
        [](const dmc_pending_t* e, uint32_t i, uint32_t v) { return e->id == i && e->value == v; });
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmc_GetResponseCmd(uint32_t id, dmc_msg_t** out)
{
    return take_pending(
        id, 0, out, [](const dmc_pending_t* e, uint32_t i, uint32_t) { return e->id == i; });
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmc_RemoveResponseCmd(uint32_t id)
{
    return remove_pending(
        id, 0, [](const dmc_pending_t* e, uint32_t i, uint32_t) { return e->id == i; });
}

int dmc_ResetResponseCmdByValue(uint32_t value)
{
    return remove_pending(
        0, value, [](const dmc_pending_t* e, uint32_t, uint32_t v) { return e->value == v; });
}

// reach-kept: message-system interface; nothing in the controller calls it
int dmc_ResetResponseCmd()
{
    return remove_pending(0, 0, [](const dmc_pending_t*, uint32_t, uint32_t) { return true; });
}

// ---- context -------------------------------------------------------------------------------

int dmc_APP_SetAppPtr()
{
    dmc_main_table* bound = g_bound_table.load();
    dmc_context_handlers* handlers = bound != nullptr ? bound->context : nullptr;
    if (handlers == nullptr)
        return -6;
    if (handlers->registry == nullptr) {
        (void)MBM_list_init(&g_registry_list);
        handlers->registry = &g_registry_list;
    }
    g_context.registry = handlers->registry;
    return 0;
}

// reach-kept: message-system interface; nothing in the controller calls it
MBM_list* dmc_APP_GetDMCAppPtr() { return g_context.registry; }
dmc_context_t* dmc_APP_GetMainDBPtr() { return &g_context; }

// ---- device timer ---------------------------------------------------------------------------

int dmc_TimerInitialize()
{
    return mbmw_create_timer(&g_context.timers[0], "DMC_DEVICE_TIMEOUT", MBMW_TIMER_USER,
        dmc_DeviceTimeoutCheckTimerFunc, nullptr);
}

int dmc_TimerEnable(int index, unsigned ms)
{
    if (index != 0 || g_context.timers[0] == nullptr)
        return -1;
    return mbmw_enable_timer_ex(g_context.timers[0], ms, kTask);
}

int dmc_TimerDisable(int index)
{
    if (index != 0 || g_context.timers[0] == nullptr)
        return -1;
    return mbmw_disable_timer(g_context.timers[0]);
}

int dmc_TimerTerminate()
{
    if (g_context.timers[0] == nullptr)
        return -1;
    const int rc = mbmw_delete_timer(g_context.timers[0]);
    g_context.timers[0] = nullptr;
    return rc;
}

void dmc_DeviceTimeoutCheckTimerFunc(mbmw_timer_t*, void*, int)
{
    dmc_main_table* bound = g_bound_table.load();
    if (bound != nullptr && bound->context != nullptr && bound->context->timer_loop != nullptr)
        bound->context->timer_loop();
}

// ---- semaphores -----------------------------------------------------------------------------

int dmc_SemaphoreInitialize()
{
    if (mbmw_create_sema(&g_context.semaphores[0], "DMC_SET_NOTI", 1) != 0)
        return -1;
    if (mbmw_create_sema(&g_context.semaphores[1], "DMC_SET_RES", 1) != 0)
        return -1;
    return 0;
}

int dmc_SemaphoreTerminate()
{
    for (mbmw_sema_t*& sema : g_context.semaphores) {
        if (sema != nullptr)
            mbmw_delete_sema(sema);
        sema = nullptr;
    }
    return 0;
}

int dmc_SemaphoreGet(int index)
{
    if (index < 0 || index > 1 || g_context.semaphores[index] == nullptr)
        return -1;
    return mbmw_obtain_sema(g_context.semaphores[index], MBMW_WAIT_FOREVER);
}

int dmc_SemaphoreRelease(int index)
{
    if (index < 0 || index > 1 || g_context.semaphores[index] == nullptr)
        return -1;
    return mbmw_release_sema(g_context.semaphores[index]);
}

int dmc_SemaphoreOpenSetNotification() { return dmc_SemaphoreGet(0); }
int dmc_SemaphoreCloseSetNotification() { return dmc_SemaphoreRelease(0); }

// ---- frame ----------------------------------------------------------------------------------

int dmc_FrameInitialize()
{
    dmc_main_table* table = g_main_table;
    if (table == nullptr)
        return -6;
    g_context = dmc_context_t{};
    control(table->semaphore_handlers, table->semaphore_count, 0);
    control(table->timer_handlers, table->timer_count, 0);
    return 0;
}

int dmc_FrameTerminate()
{
    dmc_main_table* table = g_main_table;
    if (table == nullptr)
        return -6;
    (void)dmc_InitResponseCmd();
    control(table->semaphore_handlers, table->semaphore_count, 1);
    control(table->timer_handlers, table->timer_count, 1);
    g_context = dmc_context_t{};
    return 0;
}
