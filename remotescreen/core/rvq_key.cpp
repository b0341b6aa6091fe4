// Key adapter of the remote-screen core over the uinput key device of libzjrvq-sysutil.
#include "rvq_key.h"
#include "rvq_core.h"

#include "rvq_sysutil.h"

#include <atomic>

namespace {

struct KeyRow {
    int32_t code;
    int32_t key;
};

// Searched in this order; several protocol codes share a key.
constexpr KeyRow KEY_TABLE[] = {
    {130, 102},
    {131, 217},
    {51, 212},
    {13, 231},
    {16, 139},
    {129, 158},
    {14, 107},
    {132, 116},
    {21, 115},
    {22, 114},
    {55, 42},
    {57, 56},
    {54, 28},
    {60, 57},
    {135, 111},
    {62, 103},
    {61, 105},
    {63, 106},
    {64, 108},
    {49, 103},
    {47, 105},
    {48, 106},
    {50, 108},
    {15, 158},
    {33, 102},
    {34, 217},
};
constexpr int32_t KEY_UNKNOWN = 240;
constexpr uint16_t EV_KEY_TYPE = 1;

int32_t last_pressed = 0;
std::atomic<int32_t> swivel_status{0};
std::atomic<const RvqServiceOps*> service{nullptr};

} // namespace

void rvq_key_initialize()
{
    rvq_os_trace(3, "[adapt/key] initialize\n");
    // Without the key device, keys from the PC are logged and dropped.
    (void)rvq_sysutil_key_init();
}

void rvq_key_terminate()
{
    rvq_os_trace(3, "[adapt/key] terminate\n");
    rvq_sysutil_key_terminate();
}

int32_t rvq_key_get_edit_mode() { return 1; }

int32_t rvq_key_to_scan_code(int32_t code)
{
    for (const KeyRow& row : KEY_TABLE) {
        if (row.code == code) {
            return row.key;
        }
    }
    return KEY_UNKNOWN;
}

void rvq_key_out(int32_t code, int32_t action)
{
    last_pressed = action == 0 ? code : 0;
    rvq_sysutil_key_send(
        EV_KEY_TYPE, static_cast<uint16_t>(rvq_key_to_scan_code(code)), action == 0 ? 1 : 0);
}

void rvq_cancel_last_key_down()
{
    if (last_pressed != 0) {
        rvq_key_out(last_pressed, 1);
    }
}

void rvq_service_register(const RvqServiceOps* ops) { service = ops; }

const RvqServiceOps* rvq_service_ops() { return service.load(); }

void rvq_touch_out(int32_t action, int32_t x, int32_t y)
{
    if (const RvqServiceOps* ops = service.load();
        ops != nullptr && ops->inject_motion != nullptr) {
        ops->inject_motion(action, x, y);
    }
}

void rvq_send_key_event(int32_t android_code, int32_t linux_code)
{
    if (const RvqServiceOps* ops = service.load(); ops != nullptr && ops->inject_key != nullptr) {
        ops->inject_key(false, android_code, linux_code);
        ops->inject_key(true, android_code, linux_code);
    }
}

// reach-kept: a key its design lists and says nothing sends
void rvq_stop_playing_music() { rvq_send_key_event(86, 166); }

void rvq_char_out(const uint16_t* text, int32_t count, int32_t mode)
{
    const RvqServiceOps* ops = service.load();
    if (mode == 3) {
        rvq_send_key_event(67, 14);
        return;
    }
    if (mode != 0 || text == nullptr || count <= 0) {
        return;
    }
    bool single = count == 1 || (count == 2 && text[1] == 0);
    if (single && text[0] < 32 && text[0] != '\t') {
        if (text[0] == '\n') {
            rvq_send_key_event(66, 28);
        }
        return;
    }
    if (ops != nullptr && ops->commit_text != nullptr) {
        ops->commit_text(text, single ? 1 : count);
    }
}

const char16_t* rvq_os_get_model() { return u"ZJ-K418"; }

const char16_t* rvq_os_get_skinid() { return u"K418"; }

int32_t rvq_os_get_swivel_status() { return swivel_status.load(); }

void rvq_os_swivel_update(int32_t status)
{
    swivel_status = status;
    rvq_cancel_last_key_down();
}

void rvq_os_swivel_inform()
{
    const RvqServiceOps* ops = service.load();
    int32_t status = swivel_status.load();
    if (ops == nullptr || ops->set_orientation == nullptr) {
        return;
    }
    if (status == 1 || status == 3) {
        ops->set_orientation(false);
    } else if (status == 0) {
        ops->set_orientation(true);
    }
}
