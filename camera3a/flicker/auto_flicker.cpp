// The flicker detection module around the detection core: the tuning record, the four test
// exposures and gains of a sequence, the frame check that picks out the statistics taken with
// an awaited test exposure, and the unpacking of those statistics for the core.
#include "auto_flicker.h"

#include <cstdlib>
#include <cstring>

#include "drv_general.h"
#include "fw_utils.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

// Runs a sequence of four test exposures and passes the statistics taken with them to the
// detection core. auto_flicker_control computes the exposures with gains that balance them and
// configures the core. Each auto_flicker_process call then requests the next test and checks
// whether the incoming statistics belong to the awaited one, since they may arrive some calls
// after the request. frame_count tracks the requests and step the statistics, and both return to 0
// when a sequence restarts.
ZQT_DBG_VARIABLE(flickerfw, "flickerfw", "Flicker - FW", 0x7);

namespace {

int parse_tuning(void* user, dtp_cursor* c, const dtp_reader_ops* ops)
{
    auto* d = static_cast<flicker_dtp_data*>(user);
    if (!d || !c || !ops)
        return -1;
    // The order of the five reads is the layout of the record.
    d->peak_threshold = uint16_t(ops->read16(c));
    d->red_index = uint16_t(ops->read16(c));
    d->green1_index = uint16_t(ops->read16(c));
    d->green2_index = uint16_t(ops->read16(c));
    d->blue_index = uint16_t(ops->read16(c));
    // A word index beyond the paxel's eight words would read another paxel.
    if (c->overrun || d->red_index > 7 || d->green1_index > 7 || d->green2_index > 7
        || d->blue_index > 7)
        return -1;
    return 0;
}

// Exposure tests: two multiples of the 100 Hz half period one half period apart, then two of
// the 120 Hz one.
uint32_t test_exposure(uint32_t test, uint32_t e)
{
    // For e = 33000 the tests are 25000, 30000, 25002 and 29169. The fixed values serve exposures
    // below three half periods, where the formulas would give a first test of one half period or
    // even 0.
    switch (test) {
    case 0:
        return e <= 14999 ? 5000 : (e / 5000) * 5000 - 5000;
    case 1:
        return e <= 14999 ? 10000 : (e / 5000) * 5000;
    case 2:
        return e <= 12500 ? 4167 : (e / 4167) * 4167 - 4167;
    default:
        return e <= 12500 ? 8334 : (e / 4167) * 4167;
    }
}

} // namespace

int dtp_parse_flicker_tuning(flicker_dtp_data* data, ts_dtp* list)
{
    if (!data || !list) {
        ZQT_ERR(flickerfw_level, "%4d:%s: Null pointer!\n");
        return 1;
    }
    if (ts_dtp_process(list, DTP_ALG_FLICKER, 1, DTP_RECORD_MODE_ALL, 1, 0, parse_tuning, data)
        != 0) {
        ZQT_ERR(flickerfw_level, "%4d:%s: Invalid Auto Flicker DTP server data!\n");
        return -1;
    }
    return 0;
}

int auto_flicker_create(void** handle, void* create_in)
{
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!handle) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 231);
        return -1;
    }
    auto* f = static_cast<auto_flicker_instance*>(calloc(1, sizeof(auto_flicker_instance)));
    if (!f) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 231);
        return -1;
    }
    *handle = f;
    // Tuning is mandatory: a missing create_in or a rejected record ends creation, and handle is
    // set back to null so that the caller keeps no freed pointer.
    if (dtp_parse_flicker_tuning(&f->tuning, in ? in->dtp : nullptr) != 0) {
        free(f);
        *handle = nullptr;
        ZQT_ERR(flickerfw_level, "%4d:%s: Error flicker dtp data parsing! Exit!\n");
        return 1;
    }
    f->frame_count = 0;
    f->step = 0;
    f->configure_result = 0;
    f->last_result = FLICKER_PENDING;
    f->core = flicker_alg_create();
    if (!f->core) {
        free(f);
        *handle = nullptr;
        ZQT_ERR(flickerfw_level, "%4d:%s: Can't allocate memory!!\n");
        return 1;
    }
    return 0;
}

int auto_flicker_delete(void* handle)
{
    auto* f = static_cast<auto_flicker_instance*>(handle);
    if (!f) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 517);
        return 1;
    }
    flicker_alg_delete(f->core);
    free(f);
    return 0;
}

int auto_flicker_control(void* handle, void* control)
{
    auto* f = static_cast<auto_flicker_instance*>(handle);
    auto* in = static_cast<auto_flicker_control_in*>(control);
    if (!f || !in) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 282);
        return -1;
    }
    f->control = *in;
    // A new control abandons a running sequence; the next process call requests test 0 again.
    f->last_result = FLICKER_PENDING;
    f->frame_count = 0;
    f->step = 0;
    memset(f->test_gain, 0, sizeof(f->test_gain));
    memset(f->test_dgain, 0, sizeof(f->test_dgain));
    memset(f->test_exposure, 0, sizeof(f->test_exposure));
    const uint32_t e = in->exposure;
    const uint32_t level = ev_tenths_to_q8(int32_t(in->gain));
    for (uint32_t k = 0; k < 4; ++k) {
        uint32_t t = test_exposure(k, e);
        f->test_exposure[k] = t;
        // Gain that keeps exposure times gain constant, with 256 as one. For level = 256, e =
        // 33000 and t = 25000 it is 8448000 / 25000 = 337. The product must stay below 2^32, so a
        // level of 2048 allows e up to 2097151.
        uint32_t need = t ? uint32_t((level * e) / t) : 0; // 32-bit, as the sensor's code
        uint32_t g;
        if (need > 2048) {
            // The test gain is capped at 2048, and the digital gain carries the rest: need = 4096
            // gives 4096 * 256 / 2048 = 512.
            g = 2048;
        } else {
            g = need <= 255 ? 256 : need;
            // Going to tenths of EV and back puts g on the grid that test_gain can express. If
            // that lands above need, the next lower step is taken.
            g = ev_tenths_to_q8(ratio_to_ev_tenths(g, 256));
            if (g > need)
                g = ev_tenths_to_q8(ratio_to_ev_tenths(g, 256) - 1);
        }
        // Makes up the remainder between the stepped gain and need, again with 256 as one.
        f->test_dgain[k] = g ? (need * 256) / g : 0;
        f->test_gain[k] = ratio_to_ev_tenths(g, 256);
    }
    // The result is stored because auto_flicker_process refuses to run while it is not 0.
    f->configure_result = flicker_alg_configure(
        f->core, in->row_time, uint16_t(in->window_height), f->tuning.peak_threshold);
    return f->configure_result == 0 ? 0 : -1;
}

// Returns the index of the test that used this exposure, or -1. The gain is only logged. Exposure
// alone is enough, as multiples of 5000 and 4167 first coincide at 20835000.
int flicker_check_h3a_frame(const auto_flicker_instance* f, int32_t gain, uint32_t exposure)
{
    for (int k = 0; k < 4; ++k) {
        if (f->test_exposure[k] == exposure) {
            ZQT_MSG(flickerfw_level, "%4d:%s:  Found Exposure (%d) and gain (%d)\n", int(exposure),
                int(gain));
            return k;
        }
        ZQT_MSG(flickerfw_level, "%4d:%s: Exposure (%d) and gain (%d) not for us\n", int(exposure),
            int(gain));
    }
    return -1;
}

int auto_flicker_process(void* handle, void* in, void* out)
{
    auto* f = static_cast<auto_flicker_instance*>(handle);
    auto* input = static_cast<auto_flicker_process_in*>(in);
    auto* output = static_cast<auto_flicker_process_out*>(out);
    if (!f || !input || !output) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 406);
        return -1;
    }
    if (f->configure_result != 0)
        return -1;
    output->apply = 0;
    // The first four calls of a sequence each request one test. Later calls leave apply at 0 and
    // only wait for statistics.
    if (f->frame_count <= 3) {
        output->apply = 1;
        output->exposure = f->test_exposure[f->frame_count];
        output->gain = f->test_gain[f->frame_count];
        output->dgain = f->test_dgain[f->frame_count];
    }
    f->frame_count++;
    output->result = FLICKER_PENDING;
    int n = flicker_check_h3a_frame(f, int32_t(input->gain), input->exposure);
    // Statistics count only in test order; those of an earlier or later test are ignored.
    if (n >= 0 && uint32_t(n) == f->step && f->step <= 3) {
        // The core reads a 12 x 32 grid: a smaller one is padded with zero paxels, and a grid
        // the buffer does not hold is not read at all.
        uint32_t paxels = input->win_count_h * input->win_count_v;
        // Each full group of eight paxels takes 144 bytes and each remaining paxel 16, so 100
        // paxels need 12 * 144 + 4 * 16 = 1792. The 64-bit sum cannot overflow.
        uint64_t needed = uint64_t(paxels / 8) * 144 + uint64_t(paxels % 8) * 16;
        if (paxels > 4608 || !input->h3a || needed > input->h3a_size) {
            ZQT_ERR(flickerfw_level, "%4d:%s: Statistics of %u paxels do not fit %u bytes\n",
                unsigned(paxels), unsigned(input->h3a_size));
            // step is not advanced, so the same test remains awaited.
            f->last_result = output->result;
            return 0;
        }
        uint32_t count = paxels > FLICKER_PAXELS ? paxels : FLICKER_PAXELS;
        auto* array = static_cast<flicker_paxel*>(calloc(count, sizeof(flicker_paxel)));
        if (!array) {
            ZQT_ERR(flickerfw_level, "%4d:%s: Can not allocate h3a buffer\n");
            return -1;
        }
        // The second pointer marks where the paxels after the last full group of eight begin.
        hat_aewb_unpack_src src{input->h3a, input->h3a + size_t(paxels / 8) * 144,
            input->win_count_h, input->win_count_v, f->tuning.blue_index, f->tuning.red_index,
            f->tuning.green1_index, f->tuning.green2_index};
        (void)haip_aewb_paxel_unpack(&src, reinterpret_cast<uint16_t*>(array));
        output->result
            = flicker_alg_detect(f->core, array, int32_t(input->pix_in_win), f->step == 3 ? 1 : 0);
        // The last test gave no finding, so the exposures are requested anew. step then moves to
        // 4, and statistics are ignored until the restart below or a new control sets it to 0.
        if (f->step == 3 && (output->result == FLICKER_NONE || output->result == FLICKER_PENDING))
            f->frame_count = 0;
        f->step++;
        // From the sixth call on, a call without the awaited statistics restarts the sequence. As
        // the match is tested first, a late sequence still completes while its frames keep coming.
        free(array);
    } else if (f->frame_count > 5) {
        f->step = 0;
        f->frame_count = 0;
        output->result = FLICKER_PENDING;
    }
    f->last_result = output->result;
    return 0;
}

int auto_flicker_status(void* handle, void* status)
{
    auto* f = static_cast<auto_flicker_instance*>(handle);
    auto* s = static_cast<auto_flicker_state*>(status);
    if (!f || !s) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 596);
        return -1;
    }
    // Holds the result of the latest process call, so a finding is replaced by the next one.
    s->result = f->last_result;
    s->frame_count = f->frame_count;
    s->step = f->step;
    return 0;
}

int auto_flicker_version(fw_algo_version* v)
{
    if (!v) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 625);
        return 1;
    }
    *v = {8, 0, 1};
    return 0;
}

// Checks its pointers only: copy and size keep what the caller put there even when 0 is returned.
int auto_flicker_store(void* handle, void** copy, uint32_t* size)
{
    if (!handle || !copy || !size) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 548);
        return 1;
    }
    return 0;
}

int auto_flicker_restore(void* handle, void* copy)
{
    if (!handle || !copy) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 573);
        return 1;
    }
    return 0;
}

int auto_flicker_mknote(void* handle, void* section, uint32_t)
{
    if (!handle || !section) {
        ZQT_ERR(flickerfw_level, "%4d:%s: NULL pointer %d\n", 650);
        return 1;
    }
    return 0;
}
