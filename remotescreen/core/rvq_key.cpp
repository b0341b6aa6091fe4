// Key adapter of the remote-screen core over the uinput key device of libzjrvq-sysutil.
#include "rvq_key.h"
#include "rvq_core.h"

#include "rvq_sysutil.h"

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

} // namespace

void rvq_key_initialize()
{
    rvq_os_trace(3, "[adapt/key] initialize\n");
    rvq_sysutil_key_init();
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
