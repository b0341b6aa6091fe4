// The controller message system: every command, device answer, discovery and event becomes a
// message queued to task "MBMW_DMC" and dispatched there by controller state through the
// dispatch table; responses, notifications and requests travel back through the same records.
#ifndef ZJX_DLNA_DMC_MSGSYS_H
#define ZJX_DLNA_DMC_MSGSYS_H

#include "mbm_util.h"
#include "mbmw_task.h"

#include <cstdint>

using dmc_response_fn = void (*)(void* response, int size, void* user_data);
using dmc_free_fn = int (*)(void* record);

// A controller message; posted by value, the task queue keeps a copy of its bytes.
struct dmc_msg_t {
    uint32_t id;
    uint32_t handle;
    dmc_response_fn response;
    void* response_buffer;
    void* user_data;
    uint16_t owned;
    uintptr_t payload[4]; // a word each; pointer-sized so that records travel by address
};
// __builtin_offsetof: libupnp's list header replaces offsetof with a form that is no constant.
constexpr int DMC_MSG_HEAD_SIZE = static_cast<int>(__builtin_offsetof(dmc_msg_t, payload));

struct dmc_rsp_t {
    uint32_t id;
    uint32_t handle;
    uint32_t reserved;
    int16_t result;
    uint16_t owned;
    dmc_free_fn free;
    void* payload; // left out of responses without payload
};
constexpr int DMC_RSP_SIZE_NO_PAYLOAD = static_cast<int>(__builtin_offsetof(dmc_rsp_t, payload));

struct dmc_noti_t {
    uint32_t id;
    uint32_t reserved;
    uint16_t reserved16;
    uint16_t owned;
    dmc_free_fn free;
    uint32_t reserved2;
    void* payload;
};

// Handlers get the message, its length and the controller state (which a state handler may
// change).
using dmc_handler_fn = int (*)(dmc_msg_t* message, int length, uint16_t* state);
using dmc_control_fn = int (*)();

struct dmc_handler_entry {
    uint32_t id;
    dmc_handler_fn function;
};

struct dmc_free_entry {
    uint32_t id;
    dmc_free_fn function;
};

struct dmc_control_entry {
    uint32_t id;
    dmc_control_fn function;
};

struct dmc_state_entry {
    char name[64];
    int count;
    const dmc_handler_entry* handlers;
};

struct dmc_context_handlers {
    void (*timer_loop)();
    MBM_list* registry;
};

// Delivery of notifications and requests to the application (the adaptation layer).
using dmc_notification_fn = int (*)(dmc_noti_t* notification, int size);
struct dmc_main_table;
using dmc_request_fn = int (*)(dmc_msg_t* request, int size, dmc_main_table* table);

struct dmc_main_table {
    int api_count;
    const dmc_handler_entry* api_handlers;
    int before_count;
    const dmc_handler_entry* before_handlers;
    int after_count;
    const dmc_handler_entry* after_handlers;
    int state_count;
    const dmc_state_entry* states;
    int reserved1_count;
    const void* reserved1;
    int frame_count;
    const dmc_control_entry* frame_handlers;
    int free_msg_count;
    const dmc_free_entry* free_msg_handlers;
    int free_not_count;
    const dmc_free_entry* free_not_handlers;
    int reserved2_count;
    const void* reserved2;
    int free_ind_count;
    const dmc_free_entry* free_ind_handlers;
    int free_res_count;
    const dmc_free_entry* free_res_handlers;
    int semaphore_count;
    const dmc_control_entry* semaphore_handlers;
    int timer_count;
    const dmc_control_entry* timer_handlers;
    int reserved3_count;
    const void* reserved3;
    dmc_context_handlers* context;
    dmc_notification_fn notification;
    dmc_request_fn request;
    int application_type;
    uint16_t current_state;
};

enum { DMC_STATE_IDLE = 0, DMC_STATE_SERVICE = 1, DMC_STATE_CLOSE = 2 };
enum { DMC_MODE_ASYNC = 0, DMC_MODE_SYNC = 1, DMC_MODE_DIRECT = 2 };
constexpr int16_t DMC_RESULT_NOT_HANDLED = 6;

// The controller's dispatch table comes from the command handlers' module; the adaptation layer
// binds it at start-up before the first message; the message system loads it when
// the application starts (640) and reaches the context handlers (registry, device timer)
// through it. Bound (kept, not copied) or null to unbind.
void dmcsys_BindDispatchTable(dmc_main_table* table);

struct dmc_pending_t {
    uint32_t id;
    uint32_t value;
    dmc_msg_t* message; // copy of the message head, owned
};

struct dmc_context_t {
    MBM_list* registry;
    mbmw_sema_t* semaphores[2]; // "DMC_SET_NOTI", "DMC_SET_RES"
    mbmw_timer_t* timers[1];    // "DMC_DEVICE_TIMEOUT"
};

[[nodiscard]] int DMC_EnableFrame();
[[nodiscard]] int DMC_DisableFrame();
[[nodiscard]] int64_t DMC_SetMessage(dmc_msg_t* message, int length, int mode, int urgent);

[[nodiscard]] int dmcsys_OnReceiveMessage(void* user, int kind, void* payload, int length);
[[nodiscard]] int dmcsys_wakeup(void* user, int code, unsigned argument);
[[nodiscard]] int dmcsys_main(dmc_msg_t* message, int length);
[[nodiscard]] int dmcsys_parser(dmc_msg_t* message, int length);
void dmcsys_OnWakeupResponse(void* response, int size, void* user_data);
[[nodiscard]] int dmcsys_SetRequest(dmc_msg_t* request, int size);
[[nodiscard]] int dmcsys_SetNotification(dmc_noti_t* notification, int size);
int dmcsys_FreeMessage(void* message);
int dmcsys_FreeResponse(void* response);
int dmcsys_FreeNotification(void* notification);
int dmcsys_FreeIndication(void* indication);

dmc_main_table* dmcsys_GetMainTable();
[[nodiscard]] int dmcsys_LoadMainTable(int application_type);
int dmcsys_ReleaseMainTable();
[[nodiscard]] int dmcsys_SetApplicationType(int type);
[[nodiscard]] int dmcsys_GetApplicationType();
[[nodiscard]] int dmcsys_SetMainNotificationFunction(dmc_notification_fn function);
[[nodiscard]] int dmcsys_SetMainRequestFunction(dmc_request_fn function);
[[nodiscard]] int dmcsys_Initialize();
int dmcsys_Terminate();

[[nodiscard]] int dmc_InitResponseCmd();
[[nodiscard]] int dmc_RegistResponseCmdByValue(
    uint32_t id, uint32_t value, const dmc_msg_t* message, int length);
[[nodiscard]] int dmc_RegistResponseCmd(uint32_t key, const dmc_msg_t* message, int length);
[[nodiscard]] int dmc_GetResponseCmdByHandle(uint32_t id, dmc_msg_t** out, uint32_t handle);
[[nodiscard]] int dmc_GetResponseCmdByValue(uint32_t id, dmc_msg_t** out, uint32_t value);
[[nodiscard]] int dmc_GetResponseCmd(uint32_t id, dmc_msg_t** out);
int dmc_RemoveResponseCmd(uint32_t id);
[[nodiscard]] int dmc_ResetResponseCmdByValue(uint32_t value);
[[nodiscard]] int dmc_ResetResponseCmd();

[[nodiscard]] int dmc_APP_SetAppPtr();
MBM_list* dmc_APP_GetDMCAppPtr();
dmc_context_t* dmc_APP_GetMainDBPtr();

[[nodiscard]] int dmc_TimerInitialize();
[[nodiscard]] int dmc_TimerEnable(int index, unsigned ms);
[[nodiscard]] int dmc_TimerDisable(int index);
int dmc_TimerTerminate();
void dmc_DeviceTimeoutCheckTimerFunc(mbmw_timer_t* timer, void* user, int zero);

[[nodiscard]] int dmc_SemaphoreInitialize();
int dmc_SemaphoreTerminate();
[[nodiscard]] int dmc_SemaphoreGet(int index);
int dmc_SemaphoreRelease(int index);
[[nodiscard]] int dmc_SemaphoreOpenSetNotification();
int dmc_SemaphoreCloseSetNotification();

[[nodiscard]] int dmc_FrameInitialize();
int dmc_FrameTerminate();

#endif
