// The adaptation layer between the Java bridge and the controller's message system: owned copies
// of the application's requests become controller messages, the lifecycle order is enforced,
// the six function commands run directly, and answers, notifications and local-resource
// requests go up to the application through the delivery function the bridge installs.
#ifndef ZJX_DLNA_MSL_ADAPT_H
#define ZJX_DLNA_MSL_ADAPT_H

#include "dmc_msgsys.h"
#include "mdmc.h"

#include <cstdint>

enum : uint32_t {
    MSL_FLAG_RUNTIME = 0x01,
    MSL_FLAG_FRAME = 0x02,
    MSL_FLAG_APP_STARTING = 0x04,
    MSL_FLAG_APP_RUNNING = 0x08,
    MSL_FLAG_CTRL_STARTING = 0x10,
    MSL_FLAG_CTRL_RUNNING = 0x20,
    MSL_FLAG_TEARDOWN = 0x40,
};

enum {
    DMC_InitSysResource = 790,
    DMC_ReleaseSysResource = 791,
    DMC_EnableFrameCmd = 792,
    DMC_DisableFrameCmd = 793,
    DMC_GetIPAddress = 794,
    DMC_SetLogMask = 795,
};

// Requests handed over by the bridge (its conversions fill them; the layer copies them).
struct msl_play_request {
    char* udn;
    char* url;
    int speed;
    media_metadata_t* metadata;
};

struct msl_ipaddress_request {
    char* interface_name;
    uint32_t address;
};

struct msl_logmask_request {
    int module;
    int level;
    int format;
    int print_enable;
};

// The payload of the StartController answer: the port the web server serves on.
struct msl_start_result {
    int port;
};

// Delivery to the application: (id, handle, result, payload) → 0 when the application took it.
using msl_delivery_fn = int (*)(uint32_t id, uint32_t handle, int result, void* payload);
[[nodiscard]] int msl_set_delivery(msl_delivery_fn delivery);

[[nodiscard]] int MSL_Adapt_SetMessege(
    uint32_t id, uint32_t handle, intptr_t value, int reserved, int length, void* record);
[[nodiscard]] int MSL_Adapt_Function(uint32_t id, uint32_t handle, void* record, int length);

void MSL_DMCResponseCB(void* response, int size, void* user_data);
[[nodiscard]] int MSL_DMCNotificationCB(dmc_noti_t* notification, int size);
[[nodiscard]] int MSL_DMCRequestCB(dmc_msg_t* request, int size, dmc_main_table* table);
dmc_main_table* mediasys_GetMainTable();

uint32_t msl_get_flags();

#endif
