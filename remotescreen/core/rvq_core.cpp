// The remote-screen core's spine. Every state change runs on the command task; the other
// threads (Java callers, the link tasks, the timer) only post fixed command records to it.
#include "rvq_core.h"
#include "rvq_context.h"
#include "rvq_protocol.h"
#include "rvq_fs.h"
#include "rvq_ftp.h"
#include "rvq_key.h"
#include "rvq_pc.h"
#include "rvq_send.h"
#include "rvq_stream.h"
#include "rvq_xpt_pc_usb.h"

#include "rvq_sysutil.h"

#include "zjx/base/clock.h"

#include <android/log.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

struct RvqCmd {
    int32_t command;
    uint8_t payload[RVQ_CMD_PAYLOAD];
};

struct XptEventPayload {
    int32_t type;
    int32_t event;
    uint8_t byte;
};

RvqGlobalInfo* global = nullptr;
int trace_level = 2;

// The command queue and the command task.
std::mutex command_lock;
RvqCmd queue[RVQ_CMD_QUEUE];
int write_index = 0;
int read_index = 0;
int queued = 0;
rvq_signal processing;
bool running = false;
std::thread command_task;

// The single one-shot timer, delivered by a thread so that posting is safe.
std::mutex timer_lock;
std::condition_variable timer_wake;
bool timer_armed = false;
bool timer_stop = false;
std::chrono::steady_clock::time_point timer_deadline;
void (*timer_callback)(void*) = nullptr;
void* timer_context = nullptr;
std::thread timer_thread;

// The phone's links (registered by the platform before start-up) and the PC role's own.
const RvqXptOps* transports[4] = {};
const RvqXptOps* pc_transports[4] = {nullptr, &rvq_xpt_pc_usb, nullptr, nullptr};

const RvqXptOps* role_transport(int32_t type)
{
    if (type < 0 || type > 3 || global == nullptr) {
        return nullptr;
    }
    return global->role == RVQ_ROLE_PC ? pc_transports[type] : transports[type];
}
const RvqInputOps* input = nullptr;

void handle_xpt_event(const void* payload);

void enable_service(const void* payload)
{
    int32_t type;
    memcpy(&type, payload, 4);
    if (type < 0 || type > 3 || transports[type] == nullptr) {
        return;
    }
    // An enabled link stays as it is; a suspended one waits for the session to end.
    if (RVQ_IsServiceEnabled(type) == 1) {
        return;
    }
    if (global->role == RVQ_ROLE_PC && rvq_check_status(RVQ_STATUS_CONNECTED)) {
        rvq_os_trace(3, "[RVQ] enable request during a PC-role session\n");
        return;
    }
    memcpy(global->settings[type], static_cast<const uint8_t*>(payload) + 4, 112);
    global->role = 0;
    transports[type]->enable(global->settings[type]);
}

void disable_service(const void* payload)
{
    int32_t type;
    memcpy(&type, payload, 4);
    if (type < 0 || type > 3 || transports[type] == nullptr) {
        return;
    }
    uint32_t bit = 1u << type;
    if ((global->suspended_mask & bit) != 0) {
        global->suspended_mask &= ~bit;
        rvq_raise_event(RVQ_DISABLED_EVT, nullptr);
    } else if ((global->enabled_mask & bit) != 0) {
        transports[type]->disable();
    }
}

void proceed_encode(const void*) { rvq_proceed_encode(); }

using Handler = void (*)(const void* payload);
const Handler HANDLERS[RVQ_CMD_COUNT] = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr,
    enable_service,             // 14
    disable_service,            // 15
    rvq_api_ftp_authorize,      // 16
    rvq_api_context_update,     // 17
    handle_xpt_event,           // 18
    rvq_grcb_cmp_handler,       // 19
    rvq_grcb_cpt_handler,       // 20
    rvq_os_timer_handler,       // 21
    rvq_packet_sent_cb_handler, // 22
    proceed_encode,             // 23
    nullptr,                    // 24 file transfer aborted
};

void rvq_proc_cmd_handler()
{
    RvqCmd command{};
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(command_lock);
        if (global != nullptr && global->pending_data != 0) {
            global->pending_data = 0;
            command.command = RVQ_CMD_XPT_EVENT;
            XptEventPayload data{global->current_transport, RVQ_XPTCB_DATA, 0};
            memcpy(command.payload, &data, sizeof(data));
            taken = true;
        } else if (queued > 0) {
            command = queue[read_index];
            read_index = (read_index + 1) % RVQ_CMD_QUEUE;
            queued--;
            taken = true;
        }
    }
    if (!taken) {
        return;
    }
    if (command.command >= RVQ_CMD_CONNECT && command.command <= RVQ_CMD_GET_SKIN
        && global->role == RVQ_ROLE_PC) {
        rvq_pc_command(command.command, command.payload);
    } else if (command.command == RVQ_CMD_TIMER && global->role == RVQ_ROLE_PC) {
        rvq_pc_timer(command.payload);
    } else if (command.command >= 0 && command.command < RVQ_CMD_COUNT
        && HANDLERS[command.command] != nullptr) {
        HANDLERS[command.command](command.payload);
    } else {
        rvq_os_trace(3, "[RVQ] No command handler for %d commnad\n", command.command);
        rvq_pc_release_command(command.command, command.payload);
    }
    rvq_signal_trig(&processing);
}

void rvq_os_task()
{
    // While a put runs the task also wakes on its own, so that a PC that stops sending loses the
    // put at its deadline even when nothing else happens.
    bool watching = false;
    while (running) {
        if (watching) {
            rvq_signal_timewait(&processing, RVQ_FTP_WATCH_PERIOD_MS);
        } else {
            rvq_signal_wait(&processing);
        }
        if (!running) {
            break;
        }
        rvq_proc_cmd_handler();
        watching = rvq_ftp_watch();
    }
}

void timer_loop()
{
    std::unique_lock<std::mutex> lock(timer_lock);
    while (!timer_stop) {
        if (!timer_armed) {
            timer_wake.wait(lock);
            continue;
        }
        if (timer_wake.wait_until(lock, timer_deadline) == std::cv_status::timeout && timer_armed) {
            timer_armed = false;
            auto callback = timer_callback;
            void* context = timer_context;
            lock.unlock();
            callback(context);
            lock.lock();
        }
    }
}

void connected(int32_t type)
{
    rvq_os_trace(3, "[RVQ] RVQ_XPTCB_CONNECTED\n");
    global->screen_on = 1;
    global->context_id = 2;
    global->current_transport = type;
    global->current_slot = 0;
    global->received = 0;
    global->context7 = 0;
    global->authenticated = false;
    rvq_add_status(RVQ_STATUS_CONNECTED);
    global->frame_memory = static_cast<uint8_t*>(calloc(2 * RVQ_FRAME_BYTES, 1));
    if (global->frame_memory != nullptr) {
        global->slots[0].buffer = global->frame_memory;
        global->slots[1].buffer = global->frame_memory + RVQ_FRAME_BYTES;
    }
    if (global->role == RVQ_ROLE_PC) {
        rvq_pc_connected(type);
        return;
    }
    global->width = 240;
    global->height = 400;
    global->format = RVQ_IMAGE_YCBCR420;
    global->source = RVQ_Image_Create(global->width, global->height, global->format);
    if (global->source == nullptr || global->frame_memory == nullptr
        || RVQ_Encode_Initialize(global->width, global->height) == 0) {
        RVQ_Encode_Terminate();
        RVQ_Image_Destroy(global->source);
        global->source = nullptr;
        free(global->frame_memory);
        global->frame_memory = nullptr;
        const uint8_t code = 0;
        rvq_protocol_context_update(0, 0, RVQ_CONTEXT_ERROR, &code, 1);
        return;
    }
    for (int32_t other = 0; other < 4; other++) {
        uint32_t bit = 1u << other;
        if (other != type && (global->enabled_mask & bit) != 0 && transports[other] != nullptr) {
            global->suspended_mask |= bit;
            transports[other]->disable();
        }
    }
    rvq_raise_event(RVQ_CONNECTED_EVT, &type);
    if (rvq_key_get_edit_mode() == 1) {
        rvq_protocol_context_update(1, 0, RVQ_CONTEXT_EDITABLE, nullptr, 0);
    }
}

void disconnected()
{
    rvq_os_trace(3, "[RVQ] RVQ_XPTCB_DISCONNECTED\n");
    rvq_ss_clear();
    if (global->role == RVQ_ROLE_PC) {
        rvq_pc_disconnected();
    } else {
        rvq_ftp_disconnect();
        if (rvq_check_status(RVQ_STATUS_STREAMING)) {
            rvq_gr_capture_stop();
        }
    }
    RVQ_Image_Destroy(global->pc_image);
    global->pc_image = nullptr;
    RVQ_Encode_Terminate();
    RVQ_Image_Destroy(global->source);
    global->source = nullptr;
    free(global->frame_memory);
    global->frame_memory = nullptr;
    rvq_del_status(RVQ_STATUS_SESSION_MASK);
    global->slots[0].length = global->slots[1].length = -1;
    global->current_slot = 0;
    global->received = 0;
    global->authenticated = false;
    rvq_raise_event(RVQ_DISCONNECTED_EVT, nullptr);
    global->current_transport = -1;
    for (int32_t type = 0; type < 4 && global->role == RVQ_ROLE_PHONE; type++) {
        if ((global->suspended_mask & (1u << type)) != 0 && transports[type] != nullptr) {
            transports[type]->enable(global->settings[type]);
        }
    }
}

void handle_xpt_event(const void* payload)
{
    XptEventPayload e;
    memcpy(&e, payload, sizeof(e));
    uint32_t bit = e.type >= 0 && e.type < 4 ? 1u << e.type : 0;
    switch (e.event) {
    case RVQ_XPTCB_CONNECTED:
        connected(e.type);
        break;
    case RVQ_XPTCB_DISCONNECTED:
        disconnected();
        break;
    case RVQ_XPTCB_ENABLED: {
        uint8_t ok = e.byte;
        if (ok == 0) {
            rvq_os_trace(3, "[RVQ] RVQ_XPTCB_ENABLED failed\n");
        } else {
            if (global->enabled_mask == 0) {
                RVQ_Encode_CreateTables();
            }
            global->enabled_mask |= bit;
        }
        if ((global->suspended_mask & bit) != 0) {
            global->suspended_mask &= ~bit;
            break;
        }
        rvq_raise_event(RVQ_ENABLED_EVT, &ok);
        break;
    }
    case RVQ_XPTCB_DISABLED:
        rvq_os_trace(3, "[RVQ] RVQ_XPTCB_DISABLED\n");
        global->enabled_mask &= ~bit;
        if (global->enabled_mask == 0) {
            RVQ_Encode_DestroyTables();
        }
        if ((global->suspended_mask & bit) == 0) {
            rvq_raise_event(RVQ_DISABLED_EVT, nullptr);
        }
        break;
    case RVQ_XPTCB_SENT:
        rvq_ss_xpt_sent();
        rvq_ss_flush();
        break;
    case RVQ_XPTCB_DATA:
        rvq_protocol_handle_packet();
        break;
    default:
        break;
    }
}

int32_t post_proceed()
{
    rvq_proc_put_cmd(RVQ_CMD_PROCEED_ENCODE, nullptr);
    return 1;
}

bool core_connected() { return rvq_check_status(RVQ_STATUS_CONNECTED); }

void codec_trace(const char* text) { rvq_os_trace(3, "%s", text); }

} // namespace

void rvq_os_timer_cback(void* context)
{
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    memcpy(payload, &context, sizeof(context));
    rvq_proc_put_cmd(RVQ_CMD_TIMER, payload);
}

RvqGlobalInfo* rvq_get_global_info() { return global; }

bool rvq_check_status(uint32_t mask) { return global != nullptr && (global->status & mask) != 0; }

void rvq_add_status(uint32_t mask) { global->status |= mask; }

void rvq_del_status(uint32_t mask) { global->status &= ~mask; }

void rvq_proc_put_cmd(int32_t command, const void* payload)
{
    std::lock_guard<std::mutex> lock(command_lock);
    XptEventPayload event{};
    if (command == RVQ_CMD_XPT_EVENT && payload != nullptr) {
        memcpy(&event, payload, sizeof(event));
    }
    if (command == RVQ_CMD_XPT_EVENT && event.event == RVQ_XPTCB_DATA && global != nullptr) {
        if (global->pending_data != 0) {
            return;
        }
        global->pending_data = 1;
    } else if (queued < RVQ_CMD_QUEUE) {
        RvqCmd& slot = queue[write_index];
        slot.command = command;
        if (payload != nullptr) {
            memcpy(slot.payload, payload, RVQ_CMD_PAYLOAD);
        }
        write_index = (write_index + 1) % RVQ_CMD_QUEUE;
        queued++;
    } else {
        rvq_os_trace(3, "[RVQ] Error - Command queue overflow\n");
    }
    rvq_signal_trig(&processing);
}

// reach-kept: the trace level setting its design offers; nothing in the system changes it
// (the tests raise it)
void rvq_os_set_trace_level(int level) { trace_level = level; }

void rvq_os_trace(int level, const char* format, ...)
{
    if (level > trace_level) {
        return;
    }
    static const int PRIORITIES[] = {ANDROID_LOG_FATAL, ANDROID_LOG_ERROR, ANDROID_LOG_WARN,
        ANDROID_LOG_INFO, ANDROID_LOG_DEBUG};
    int priority = level >= 0 && level < 5 ? PRIORITIES[level] : ANDROID_LOG_VERBOSE;
    va_list arguments;
    va_start(arguments, format);
    __android_log_vprint(priority, "RVQ_NDK", format, arguments);
    va_end(arguments);
}

uint32_t rvq_os_get_tick() { return static_cast<uint32_t>(zjx::now_ms()); }

void rvq_os_set_timer(uint32_t milliseconds, void* context, void (*callback)(void*))
{
    std::lock_guard<std::mutex> lock(timer_lock);
    if (timer_armed) {
        return;
    }
    timer_armed = true;
    timer_callback = callback;
    timer_context = context;
    timer_deadline = std::chrono::steady_clock::now()
        + zjx::real_wait(std::chrono::milliseconds(milliseconds));
    timer_wake.notify_all();
}

void rvq_raise_event(int32_t event, void* record)
{
    if (global != nullptr && global->callback != nullptr) {
        global->callback(event, record);
    }
}

void rvq_xpt_register(int32_t type, const RvqXptOps* ops)
{
    if (type >= 0 && type < 4) {
        transports[type] = ops;
    }
}

// reach-kept: test seam: the fuzz target puts its own link in place of the PC's USB transport
void rvq_xpt_register_pc(int32_t type, const RvqXptOps* ops)
{
    if (type >= 0 && type < 4) {
        pc_transports[type] = ops;
    }
}

void rvq_xpt_cback(int32_t type, int32_t event, uint8_t byte)
{
    XptEventPayload payload{type, event, byte};
    uint8_t record[RVQ_CMD_PAYLOAD] = {};
    memcpy(record, &payload, sizeof(payload));
    rvq_proc_put_cmd(RVQ_CMD_XPT_EVENT, record);
}

int32_t rvq_xpt_send(const uint8_t* bytes, int32_t length)
{
    const RvqXptOps* ops = role_transport(global != nullptr ? global->current_transport : -1);
    return ops != nullptr ? ops->send(bytes, length) : -1;
}

int32_t rvq_xpt_recv(uint8_t* buffer, int32_t size)
{
    const RvqXptOps* ops = role_transport(global != nullptr ? global->current_transport : -1);
    return ops != nullptr ? ops->receive(buffer, size) : -1;
}

int32_t rvq_xpt_connect(int32_t type, const uint8_t* settings, const char* name)
{
    const RvqXptOps* ops = role_transport(type);
    if (ops == nullptr || ops->connect == nullptr) {
        rvq_os_trace(1, "[RVQ] no transport %d to connect\n", type);
        return -20;
    }
    return ops->connect(settings, name);
}

int32_t rvq_xpt_disconnect(int32_t type)
{
    const RvqXptOps* ops = role_transport(type);
    return ops != nullptr && ops->disconnect != nullptr ? ops->disconnect() : -20;
}

void rvq_input_register(const RvqInputOps* ops) { input = ops; }

const RvqInputOps* rvq_input_ops() { return input; }

extern "C" {

int32_t RVQ_Initialize(RvqMainCallback callback)
{
    if (rvq_check_status(RVQ_STATUS_INITIALISED)) {
        rvq_os_trace(3, "[RVQ] It has been initialized, already\n");
        return 0;
    }
    RVQ_MEM_Init();
    global = static_cast<RvqGlobalInfo*>(calloc(1, sizeof(RvqGlobalInfo)));
    if (global == nullptr) {
        return 0;
    }
    global->callback = callback;
    RVQ_Image_Initialize();
    RvqCodecHost host{
        post_proceed, rvq_os_get_tick, core_connected, RVQ_IMAGE_YCBCR420, codec_trace};
    rvq_codec_set_host(host);
    write_index = read_index = queued = 0;
    rvq_protocol_reset_auth_guard(); // before the command task runs
    rvq_protocol_load_auth_salt();
    // Always succeeds (a condition variable and its mutex)
    (void)rvq_signal_create(&processing);
    running = true;
    command_task = std::thread(rvq_os_task);
    timer_stop = false;
    timer_armed = false;
    timer_thread = std::thread(timer_loop);
    // The service is asked for its model text; the model sent to the PC stays the phone's own.
    if (const RvqServiceOps* service = rvq_service_ops();
        service != nullptr && service->get_model_info != nullptr) {
        uint16_t model[32] = {};
        (void)service->get_model_info(model, 32);
    }
    bool pool = rvq_ss_alloc_pool();
    // Without the grab socket the session runs without screens; start-up still succeeds.
    if (rvq_gr_initialize() == 0) {
        rvq_os_trace(1, "[RVQ] grab adapter not available\n");
    }
    global->slots[0].length = global->slots[1].length = -1;
    global->quality = 2;
    global->send_buffer = static_cast<uint8_t*>(malloc(RVQ_BUFFER_SIZE));
    global->receive_buffer = static_cast<uint8_t*>(malloc(RVQ_BUFFER_SIZE));
    global->current_transport = -1;
    global->context_id = -1;
    for (int32_t type = 0; type < 4; type++) {
        for (const RvqXptOps* ops : {transports[type], pc_transports[type]}) {
            if (ops != nullptr && ops->initialize != nullptr) {
                ops->initialize(rvq_xpt_cback, nullptr);
            }
        }
    }
    rvq_add_status(RVQ_STATUS_INITIALISED);
    if (!pool || global->send_buffer == nullptr || global->receive_buffer == nullptr) {
        RVQ_Terminate();
        return 0;
    }
    return 1;
}

void RVQ_Terminate(void)
{
    if (!rvq_check_status(RVQ_STATUS_INITIALISED)) {
        return;
    }
    running = false;
    rvq_signal_trig(&processing);
    command_task.join();
    {
        std::lock_guard<std::mutex> lock(timer_lock);
        timer_stop = true;
        timer_armed = false;
        timer_wake.notify_all();
    }
    timer_thread.join();
    rvq_signal_terminate(&processing);
    rvq_gr_terminate();
    for (int32_t type = 0; type < 4; type++) {
        for (const RvqXptOps* ops : {transports[type], pc_transports[type]}) {
            if (ops != nullptr && ops->terminate != nullptr) {
                ops->terminate();
            }
        }
    }
    // Requests still queued give back the blocks they carry.
    for (; queued > 0; queued--, read_index = (read_index + 1) % RVQ_CMD_QUEUE) {
        rvq_pc_release_command(queue[read_index].command, queue[read_index].payload);
    }
    if (global->role == RVQ_ROLE_PC) {
        rvq_pc_disconnected();
    } else {
        rvq_ftp_disconnect(); // a transfer still running is closed, a partial file removed
    }
    RVQ_Image_Destroy(global->pc_image);
    RVQ_Encode_Terminate();
    RVQ_Encode_DestroyTables();
    RVQ_Image_Destroy(global->source);
    free(global->frame_memory);
    free(global->send_buffer);
    free(global->receive_buffer);
    rvq_ss_free_pool();
    RVQ_Image_Terminate();
    rvq_fs_terminate();
    free(global);
    global = nullptr;
}

void RVQ_EnableService(int32_t type, const uint8_t* settings)
{
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    memcpy(payload, &type, 4);
    if (settings != nullptr) {
        memcpy(payload + 4, settings, 112);
    }
    rvq_proc_put_cmd(RVQ_CMD_ENABLE_SERVICE, payload);
}

void RVQ_DisableService(int32_t type)
{
    uint8_t payload[RVQ_CMD_PAYLOAD] = {};
    memcpy(payload, &type, 4);
    rvq_proc_put_cmd(RVQ_CMD_DISABLE_SERVICE, payload);
}

int32_t RVQ_IsServiceEnabled(int32_t type)
{
    if (global == nullptr || type < 0 || type > 3) {
        return 0;
    }
    uint32_t bit = 1u << type;
    return ((global->enabled_mask | global->suspended_mask) & bit) != 0 ? 1 : 0;
}

int32_t RVQ_GetCurrentTransport(void) { return global != nullptr ? global->current_transport : -1; }

int32_t RVQ_ContextGetID(void)
{
    if (!rvq_check_status(RVQ_STATUS_CONNECTED)) {
        return -1;
    }
    return global->context_id++;
}

void RVQ_GetResolution(int32_t* width, int32_t* height)
{
    if (width != nullptr) {
        *width = global != nullptr ? global->width : 0;
    }
    if (height != nullptr) {
        *height = global != nullptr ? global->height : 0;
    }
}

uint8_t* RVQ_GetSourceImage(void)
{
    return global != nullptr ? RVQ_Image_GetPix(global->pc_image) : nullptr;
}

void RVQ_MEM_Init(void) { }

void* RVQ_MEM_Alloc(uint32_t size, void** out)
{
    void* block = malloc(size);
    if (out != nullptr) {
        *out = block;
    }
    return block;
}

void RVQ_MEM_Free(void* block) { free(block); }

int32_t rvq_get_role(void)
{
    return global != nullptr ? std::atomic_ref<int32_t>(global->role).load() : RVQ_ROLE_PHONE;
}

void rvq_set_role(int32_t role)
{
    if (global == nullptr || (role != RVQ_ROLE_PHONE && role != RVQ_ROLE_PC)) {
        return;
    }
    if (rvq_check_status(RVQ_STATUS_CONNECTED)) {
        rvq_os_trace(1, "[RVQ] role kept during a session\n");
        return;
    }
    std::atomic_ref<int32_t>(global->role).store(role);
}

} // extern "C"
