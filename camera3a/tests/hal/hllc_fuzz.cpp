// Fuzzes the lens-control thread's command decoding: the first 480 bytes are a configure
// payload (any lens type, tuning, step table), the rest a list of 16-byte moves (kind byte,
// then three words and the piezo planner byte) planned as the thread would plan them, with a
// position sensor that reads from the input. The step list must stay within its 128 entries
// and nothing may be read or written beyond the records.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hllc.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(hllc_api);

namespace {

const uint8_t* g_data;
size_t g_size, g_at;

int32_t next_word()
{
    uint32_t v = 0;
    if (g_at + 4 <= g_size)
        memcpy(&v, g_data + g_at, 4);
    g_at += 4;
    return int32_t(v);
}

int fake_position(hat_handle*, int32_t, int32_t* position)
{
    *position = next_word() % 2048;
    return 0;
}

int fake_tuning(hat_handle*, int32_t, void*, uint32_t) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < HLLC_PAYLOAD_SIZE)
        return 0;
    g_data = data;
    g_size = size;
    g_at = HLLC_PAYLOAD_SIZE;
    hllc_data d;
    memset(&d, 0, sizeof d);
    d.hal = reinterpret_cast<hat_handle*>(0x1000);
    hllc_ctx ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.data = &d;
    ctx.move = fake_position;
    ctx.get_state = fake_position;
    ctx.set_tunning = fake_tuning;
    hllc_msg msg;
    memset(&msg, 0, sizeof msg);
    memcpy(msg.payload, data, HLLC_PAYLOAD_SIZE);
    (void)hllc_lens_cfg(&msg, &ctx);
    d.measurement_time = 0; // the sensing piezo's settling wait is real time
    for (int moves = 0; moves < 16 && g_at + 16 <= size; moves++) {
        const uint8_t* m = data + g_at;
        g_at += 16;
        memset(&msg, 0, sizeof msg);
        memcpy(msg.payload, m + 1, 15);
        d.current_position = next_word() % 4096;
        if (m[0] & 1) {
            d.target = int32_t(hllc_msg_word(&msg, 0));
            d.move2pos = 1;
            (void)hllc_lens_move2pos(&msg, &ctx);
            for (int pass = 0; pass < 4 && hllc_lens_update_state(&ctx) != 0; pass++)
                d.pass_steps = next_word();
        } else {
            d.move2pos = 0;
            (void)hllc_lens_move(&msg, &ctx);
        }
        if (d.step_count < 0 || d.step_count > int32_t(HLLC_MAX_STEPS))
            abort();
    }
    free(d.step_table_positions);
    free(d.step_table_times);
    return 0;
}
