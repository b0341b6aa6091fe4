// Image-pipe table selection: for the camera mode of the frame, each section the update mask
// names is chosen from the mode's tables by gain (per-gain rows), colour temperature (colour
// matrices, lens shading) and exposure, adapted to the sensor's binning and active window,
// or filled from the built-in tables. A short history spares reselecting unchanged tables.
#include <cstdlib>
#include <cstring>

#include "fw_tuning.h"
#include "fw_utils.h"
#include "ts_dtp.h"
#include "hal_eeprom.h"
#include "zqt_dbg.h"

ZQT_DBG_VARIABLE(fwtunsel, "fwtunsel", "Tunning Select", 0x7);

namespace {

#define SEL_ENTER() ZQT_FUNC(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Enter\n")
#define SEL_EXIT() ZQT_FUNC(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Exit - Ok\n")

// Nine coefficients, then three offsets, with 256 as one. The first row sums to 256 and the other
// two to 0, so a grey input keeps its level and gets no chroma.
const int16_t kRgb2Yuv[12] = {76, 152, 28, -44, -84, 128, 128, -108, -20, 0, 0, 0};

const uint16_t kNfThres[32] = {12, 12, 12, 12, 12, 12, 13, 14, 15, 15, 16, 17, 18, 19, 19, 20, 21,
    22, 23, 23, 24, 25, 26, 27, 27, 28, 30, 30, 31, 31, 32, 33};
const uint16_t kNfStr[32] = {31, 31, 31, 30, 30, 29, 29, 28, 28, 27, 27, 26, 25, 25, 24, 23, 23, 22,
    21, 20, 20, 19, 18, 17, 16, 15, 14, 13, 11, 10, 8, 6};

// clang-format off
const int8_t kCfaA[48] = {0, -12, 0, -3, -12, 36, 27, 12, 0, 27, 0, -12, -3, 12, -12, 4, 0, -2, 0,
    -6, -2, 0, 42, 0, 4, -12, 12, -3, -12, 0, 27, 0, 12, 27, 36, -12, -3, 0, -12, 0, 0, 42, 0, -2,
    -6, 0, -2, 0};
const int8_t kCfaB[48] = {-3, 0, -12, 0, 12, 27, 36, -12, -12, 0, 27, 0, 4, -12, 12, -3, -6, 0, -2,
    0, 0, 42, 0, -2, -3, 12, -12, 4, 0, 27, 0, -12, -12, 36, 27, 12, 0, -12, 0, -3, -2, 0, 42, 0, 0,
    -2, 0, -6};
const int8_t kCfaC[48] = {-3, 12, -12, 4, 0, 27, 0, -12, -12, 36, 27, 12, 0, -12, 0, -3, -6, 0, -2,
    0, 0, 42, 0, -2, -3, 0, -12, 0, 12, 27, 36, -12, -12, 0, 27, 0, 4, -12, 12, -3, -2, 0, 42, 0, 0,
    -2, 0, -6};
const int8_t kCfaD[48] = {4, -12, 12, -3, -12, 0, 27, 0, 12, 27, 36, -12, -3, 0, -12, 0, 0, -2, 0,
    -6, -2, 0, 42, 0, 0, -12, 0, -3, -12, 36, 27, 12, 0, 27, 0, -12, -3, 12, -12, 4, 0, 42, 0, -2,
    -6, 0, -2, 0};
// clang-format on

void builtin_cfa(uint8_t out[576])
{
    // Twelve blocks of 48 bytes fill the 576-byte table; block / 3 puts each pattern in three
    // consecutive blocks.
    const int8_t* patterns[4] = {kCfaA, kCfaB, kCfaC, kCfaD};
    for (int block = 0; block < 12; ++block)
        memcpy(out + 48 * block, patterns[block / 3], 48);
}

// Tables have one row per gain step, and gains past the end use the last row: gain 35 with 31 rows
// gives row 30. The count must not be zero, or count - 1 wraps.
uint32_t clamp_row(uint32_t gain, uint32_t count) { return gain < count ? gain : count - 1; }

// Both limits are inclusive: with within = 2 and a stored 20, gains 18 to 22 count as near and 23
// doesn't.
bool near(int32_t a, int32_t b, int32_t within) { return a - b >= -within && a - b <= within; }

void gamma_tbl_select(const tun_gamma* table, tun_gamma_section* out)
{
    SEL_ENTER();
    if (!table || !out)
        return;
    out->update = 1;
    out->enable = 1;
    for (auto& t : out->table)
        memcpy(t, table->table, 1024);
    SEL_EXIT();
}

// Picks the table by gain. In preview a gain within 2 of the last one used returns at once and
// leaves the section as it is, which keeps small gain changes from causing updates.
void cfa_table_update(
    const tun_cfa* cfa, tun_cfa_section* out, uint16_t gain, tuning_history* h, bool preview)
{
    SEL_ENTER();
    if (!out)
        return;
    if (preview && near(int32_t(gain), h->cfa_gain, 2))
        return;
    if (cfa && cfa->table_count && cfa->tables && cfa->row_count) {
        uint32_t row = clamp_row(gain, cfa->row_count);
        // Each row is three bytes: the table number, then the hor and ver values.
        const uint8_t* r = cfa->rows + 3 * row;
        uint32_t t = r[0];
        // The gain points to the table already in use, so the copy of 576 bytes is spared. The
        // gain is still stored, as the preview check measures from it.
        if (h->enabled && h->cfa_table == int16_t(t)) {
            h->cfa_gain = int16_t(gain);
            out->update = 0;
            return;
        }
        h->cfa_table = int16_t(t);
        out->hor = r[1];
        out->ver = r[2];
        // A table number beyond the stored tables falls back to table 0, so the copy never reads
        // past the pointer array.
        memcpy(out->table, cfa->tables[t < cfa->table_count ? t : 0], 576);
    } else {
        out->hor = 40;
        out->ver = 40;
        builtin_cfa(out->table);
    }
    out->enable = 1;
    out->update = 1;
    out->format = 0;
    h->cfa_gain = int16_t(gain);
    SEL_EXIT();
}

// Works like cfa_table_update(), except that table numbers count from 1. Number 0, or one above
// the table count, switches the filter off; with no tuning data the filter stays on with the
// built-in thresholds and strengths.
void nsf_tbl_update(
    const tun_nsf* nsf, tun_nf_section* out, uint16_t gain, tuning_history* h, bool preview)
{
    SEL_ENTER();
    if (!out)
        return;
    if (preview && near(int32_t(gain), h->nsf_gain, 2))
        return;
    out->spread = 3;
    const uint16_t* table = nullptr;
    bool enable = true;
    if (nsf && nsf->rows && nsf->tables && nsf->table_count) {
        uint32_t row = clamp_row(gain, nsf->row_count);
        uint32_t t = nsf->rows[row][0];
        if (h->enabled && h->nsf_table == int16_t(t)) {
            h->nsf_gain = int16_t(gain);
            out->update = 0;
            return;
        }
        h->nsf_table = int16_t(t);
        if (t != 0 && t <= nsf->table_count) {
            out->spread = nsf->rows[row][1];
            table = nsf->tables[t - 1];
        } else {
            enable = false;
        }
    }
    out->update = 1;
    out->enable = enable ? 1 : 0;
    if (enable) {
        if (table) {
            // A stored table is 32 16-bit thresholds, which make the 64 bytes, followed by 32
            // strengths of which only the low byte is used.
            memcpy(out->thres, table, 64);
            for (int i = 0; i < 32; ++i)
                out->str[i] = uint16_t(table[32 + i] & 0xFF);
        } else {
            memcpy(out->thres, kNfThres, sizeof(kNfThres));
            memcpy(out->str, kNfStr, sizeof(kNfStr));
        }
    }
    h->nsf_gain = int16_t(gain);
    SEL_EXIT();
}

// The history keeps the row here, not the gain, so gains past the last row all count as unchanged.
// Without tuning data both thresholds are 200 and the section is written on each call.
void dpc_update(const tun_dpc* dpc, tun_dcor_section* out, uint16_t gain, tuning_history* h)
{
    SEL_ENTER();
    if (!out)
        return;
    int16_t first = 200, second = 200;
    if (dpc && dpc->count && dpc->rows) {
        uint32_t row = clamp_row(gain, dpc->count);
        if (h->enabled && int16_t(row) == h->dpc_row) {
            out->update = 0;
            return;
        }
        h->dpc_row = int16_t(row);
        first = dpc->rows[row][0];
        second = dpc->rows[row][1];
    }
    out->update = 1;
    out->enable = 1;
    out->couplet_mode = 1;
    // All pairs get the same two thresholds, with the row's second value in front.
    for (auto& pair : out->thres) {
        pair[0] = second;
        pair[1] = first;
    }
    SEL_EXIT();
}

// Missing tuning data still produces an update, with zero for all three colours, so values from an
// earlier mode don't remain in force.
void blk_lvl_update(const tun_blkadj* b, tun_blkadj_section* out)
{
    SEL_ENTER();
    if (!out)
        return;
    out->update = 1;
    out->red = b ? b->red : 0;
    out->green = b ? b->green : 0;
    out->blue = b ? b->blue : 0;
    SEL_EXIT();
}

void rgb2yuv_mtx_select(const tun_rgb2yuv* m, tun_matrix_section* out)
{
    SEL_ENTER();
    if (!out)
        return;
    out->update = 1;
    if (m) {
        memcpy(out->coef, m->coef, sizeof(out->coef));
        memcpy(out->offset, m->offset, sizeof(out->offset));
    } else {
        // The built-in array is split in two: elements 0 to 8 are the coefficients and the last
        // three the offsets.
        memcpy(out->coef, kRgb2Yuv, sizeof(out->coef));
        memcpy(out->offset, kRgb2Yuv + 9, sizeof(out->offset));
    }
    SEL_EXIT();
}

// Chooses the colour matrix for the colour temperature. Gain plays no part in the matrix itself,
// but it does in deciding whether to write it again, because rgb2rgb_desaturate() later changes
// the written matrix in place according to gain.
void rgb2rgb_mtx_select(const tun_rgb2rgb* m, tun_matrix_section* out, const tuning_input* in,
    tuning_history* h, const tun_desat* desat)
{
    SEL_ENTER();
    if (!out)
        return;
    uint16_t gain = uint16_t(in->gain);
    int16_t temp = int16_t(in->color_temp);
    if (h->enabled && desat) {
        bool temp_same = near(temp, h->rgb2rgb_temp, 999);
        // Below the threshold rgb2rgb_desaturate() leaves the matrix alone, so only a temperature
        // change of 1000 or more calls for a new one. From the threshold on, a gain change of more
        // than 1 does so too.
        if (int32_t(gain) < desat->threshold) {
            if (temp_same)
                return;
        } else if (temp_same && near(int32_t(gain), h->rgb2rgb_gain, 1)) {
            return;
        }
    }
    if (!m || !m->count || !m->entries) {
        memset(out->coef, 0, sizeof(out->coef));
        // With no matrices at all the identity is used; 256 stands for one.
        out->coef[0] = out->coef[4] = out->coef[8] = 256;
    } else {
        const tun_rgb2rgb_entry* cooler = nullptr;
        const tun_rgb2rgb_entry* warmer = nullptr;
        const tun_rgb2rgb_entry* exact = nullptr;
        int32_t best_cool = 0, best_warm = 0;
        // Finds the nearest entry on either side of the requested temperature and stops at an
        // exact match. The entries need no particular order.
        for (uint32_t i = 0; i < m->count; ++i) {
            const tun_rgb2rgb_entry& e = m->entries[i];
            int32_t d = int32_t(e.color_temp) - int32_t(in->color_temp);
            if (d == 0) {
                exact = &e;
                break;
            }
            if (d < 0 && (!cooler || -d < best_cool)) {
                cooler = &e;
                best_cool = -d;
            } else if (d > 0 && (!warmer || d < best_warm)) {
                warmer = &e;
                best_warm = d;
            }
        }
        // Outside the range of the entries one neighbour is missing, and the nearest entry is used
        // as it is; nothing is extrapolated.
        if (exact || !cooler || !warmer) {
            const tun_rgb2rgb_entry* e = exact ? exact : cooler ? cooler : warmer;
            memcpy(out->coef, e->coef, sizeof(out->coef));
        } else {
            // Linear in colour temperature with an 8-bit weight on the cooler entry.
            uint32_t tc = cooler->color_temp, tw = warmer->color_temp;
            // With entries at 3000 and 5000 and a request for 3500, w is 1500 * 256 / 2000 = 192,
            // so the entry at 3000 counts three quarters. Coefficients 300 and 200 then give 275.
            // The divisor can't be zero, as the neighbours lie strictly on either side.
            uint16_t w = uint16_t(((tw - in->color_temp) * 256u) / (tw - tc));
            for (int i = 0; i < 9; ++i) {
                int32_t v
                    = int32_t(w) * cooler->coef[i] + (256 - int32_t(w)) * warmer->coef[i] + 128;
                out->coef[i] = int16_t(v / 256);
            }
        }
    }
    memset(out->offset, 0, sizeof(out->offset));
    out->update = 1;
    // Stored only when a matrix has been written, so slow drift adds up against the last written
    // state and does trigger an update in the end.
    h->rgb2rgb_gain = int16_t(gain);
    h->rgb2rgb_temp = temp;
    SEL_EXIT();
}

void cntbrt_update(tun_cntbrt_section* out)
{
    SEL_ENTER();
    if (!out)
        return;
    out->update = 1;
    out->contrast = 16;
    out->brightness = 0;
    SEL_EXIT();
}

// Without tuning data the section is left untouched, update flag included. No history is
// consulted, so the value is written again on each call.
void dcsub_update(const tun_dcsub* d, tun_dcsub_section* out, uint16_t gain)
{
    SEL_ENTER();
    if (!out || !d || !d->count || !d->values)
        return;
    out->value = d->values[clamp_row(gain, d->count)];
    out->enable = 1;
    out->update = 1;
    SEL_EXIT();
}

void yclimits_update(const tun_yclimits* y, tun_yclimits_section* out)
{
    ZQT_FUNC(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Enter (in = %p, out=%p)\n",
        static_cast<const void*>(y), static_cast<void*>(out));
    if (!out || !y)
        return;
    out->update = 1;
    memcpy(out->value, y->value, 4);
    SEL_EXIT();
}

// Takes the black levels from the EEPROM instead of the mode's tables. If they can't be read, the
// section keeps its contents.
void ccdc_blkcmp_update(tun_blkcmp_section* out, hat_handle* hal, uint16_t gain)
{
    SEL_ENTER();
    if (!out)
        return;
    // Turns the gain into a whole linear factor and limits it to 1 to 8, because it selects one of
    // eight rows as g - 1. A converted gain of 640 gives 2, so row 1 is used.
    uint32_t g = ev_tenths_to_q8(int32_t(gain)) / 256;
    g = g < 1 ? 1 : g > 8 ? 8 : g;
    uint16_t levels[8][4] = {};
    if (hai_eeprom_get_black_level(hal, 0, levels, int(g)) != 0)
        return;
    const uint16_t* e = levels[g - 1];
    out->update = 1;
    // The levels are stored negated as signed bytes: a level of 16 becomes -16. The EEPROM row
    // runs red, green of red rows, green of blue rows, blue.
    out->b = int8_t(-int8_t(e[3] & 0xFF));
    out->gb = int8_t(-int8_t(e[2] & 0xFF));
    out->gr = int8_t(-int8_t(e[1] & 0xFF));
    out->r = int8_t(-int8_t(e[0] & 0xFF));
    SEL_EXIT();
}

// Counts the paxels needed to cover the pixels plus one closing column or row: 640 pixels at mode
// 5, 32 pixels each, give 639 / 32 + 2 = 21. Pixels must not be zero and mode must be below 32.
uint32_t paxel_count(uint32_t pixels, uint32_t mode) { return (pixels - 1) / (1u << mode) + 2; }

// Chooses a table by exposure index and colour temperature and places it in the caller's buffer:
// copied as it is if it fits the sensor's active window, otherwise adapted by omap_lsc_resize().
// The stored table isn't modified.
void lsc_tbl_select(const tun_lsc_list* list, tun_lsc_config* out, const tuning_input* in,
    uint8_t* buffer, uint32_t buffer_size)
{
    SEL_ENTER();
    if (!out)
        return;
    // The gain has 8 fractional bits, so dividing by 256000 yields linear gain times exposure /
    // 1000. A converted gain of 512, or 2, with an exposure of 33000 gives 66.
    uint16_t ei = uint16_t((ev_tenths_to_q8(int32_t(uint16_t(in->gain))) * in->exposure) / 256000u);
    if (!list || !list->count || !list->entries)
        return;
    const tun_lsc_entry* chosen = nullptr;
    uint32_t best = 0;
    for (uint32_t i = 0; i < list->count; ++i) {
        const tun_lsc_entry& e = list->entries[i];
        // Only entries whose range includes the exposure index compete on colour temperature, and
        // on a tie the earlier one stays. If no range matches, the first entry is used, so a
        // non-empty list always yields a table.
        if (ei < e.ei_low || ei > e.ei_high)
            continue;
        uint32_t d = e.color_temp > in->color_temp ? e.color_temp - in->color_temp
                                                   : in->color_temp - e.color_temp;
        if (!chosen || d < best) {
            chosen = &e;
            best = d;
        }
    }
    if (!chosen)
        chosen = &list->entries[0];
    const tun_lsc_config& src = chosen->config;
    if (!buffer)
        return; // nowhere to put the table
    // active[2] and active[3] are the width and height of the active window. When they equal the
    // size the table was made for, no binning or cropping is needed.
    if (int32_t(src.width) == in->active[2] && int32_t(src.height) == in->active[3]) {
        ZQT_FUNC(fwtunsel_level, "%4d:%s: LSC table is the same\n");
        out->update = 1;
        out->enable = 1;
        out->gain_mode_m = src.gain_mode_m;
        out->gain_mode_n = src.gain_mode_n;
        out->gain_format = src.gain_format;
        out->initial_y = src.initial_x;
        out->initial_x = src.initial_y;
        out->offset = src.offset;
        out->size = src.size;
        out->width = src.width;
        out->height = src.height;
        // The section points to the caller's buffer and not to the list's table, which
        // tun_lsc_generate() frees when it rebuilds the list.
        out->table = buffer;
        ZQT_LAYER(fwtunsel_level, 1, "%4d:%s: Gain format %d Mode N %d  Mode M %d Size %ld\n",
            int(src.gain_format), int(src.gain_mode_n), int(src.gain_mode_m), long(src.size));
        uint32_t n = src.size < buffer_size ? src.size : buffer_size;
        if (src.table)
            memcpy(buffer, src.table, n);
        return;
    }
    ZQT_MSG(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Input params:\n");
    ZQT_MSG(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: %4d %4d active\n", int(in->active[2]),
        int(in->active[3]));
    ZQT_MSG(
        fwtunsel_level, "%4d:%s: FWTUN-SELECT :: %4d %4d lsc\n", int(src.width), int(src.height));
    tun_sensor_geometry g{in->full, in->active, in->pixel_width, in->pixel_height};
    (void)omap_lsc_resize(&src, out, &g, buffer, buffer_size);
}

} // namespace

// Copies the gain's row into the auxiliary section: 10 bytes for kind 1 and 40 for kind 2, but no
// more than an element holds. Another kind or missing data returns 0 without touching the section;
// only a null section is an error.
int tun_aux_select(const dtp_table* aux, uint32_t kind, tun_aux_section* out, uint16_t gain)
{
    if (!out)
        return -1;
    if ((kind != 1 && kind != 2) || !aux || !aux->count || !aux->elements)
        return 0;
    uint32_t row = clamp_row(gain, aux->count);
    uint32_t bytes = kind == 1 ? 10 : 40;
    memcpy(out->values, aux->elements + size_t(row) * aux->element_size,
        bytes < aux->element_size ? bytes : aux->element_size);
    out->kind = kind;
    out->update = 1;
    return 0;
}

// Scales the off-diagonal coefficients by (step + 64) / 64 and sets the diagonal so that each row
// sums to 256, which keeps greys grey. A step of -64 or less gives the identity. With step -32,
// the row 400, -100, -44 becomes 328, -50, -22.
void tun_awb_sat_cc(int16_t coef[9], int16_t step)
{
    int16_t b = int16_t(step + 64);
    if (b < 0)
        b = 0;
    for (int row = 0; row < 3; ++row) {
        int16_t* r = coef + 3 * row;
        int32_t sum = 0;
        for (int col = 0; col < 3; ++col) {
            if (col == row)
                continue;
            r[col] = int16_t((int32_t(b) * r[col]) / 64);
            sum += r[col];
        }
        r[row] = int16_t(256 - sum);
    }
}

// Reduces colour saturation as gain rises past the threshold, changing the matrix in place. It
// isn't repeatable: a second call on the same matrix reduces it again. Disabled data, a zero
// divisor or a gain below the threshold returns 0 with the matrix unchanged.
int rgb2rgb_desaturate(const tun_desat* d, uint16_t gain, int16_t coef[9])
{
    if (!d)
        return -1;
    if (!d->enable || d->divisor == 0)
        return 0;
    if (int32_t(gain) < int32_t(d->threshold))
        return 0;
    // With threshold 20, gain 26 and slope 4, c is -24. The minimum is a floor that limits the
    // effect at high gain. A divisor of 48 then makes the step -24 * 64 / 48 = -32, which halves
    // the off-diagonal terms.
    int16_t c = int16_t((int32_t(d->threshold) - int32_t(gain)) * int32_t(d->slope));
    if (c < d->minimum)
        c = d->minimum;
    int16_t step = int16_t((int32_t(c) * 64) / d->divisor);
    tun_awb_sat_cc(coef, step);
    return 0;
}

// Adapts a table to the sensor mode in three stages: vertical binning, horizontal binning,
// cropping. The order matters, since each stage uses the row count, line offset and paxel size the
// previous one left. All work is done on a copy of the settings, and *out is written only at the
// end; wrong input returns -1 before that.
int omap_lsc_resize(const tun_lsc_config* src, tun_lsc_config* out,
    const tun_sensor_geometry* geometry, uint8_t* buffer, uint32_t buffer_size)
{
    ZQT_FUNC(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Enter In %6p Out %6p Sen_mode %6p\n",
        static_cast<const void*>(src), static_cast<void*>(out), static_cast<const void*>(geometry));
    if (!src || !out || !geometry || !buffer || !geometry->active) {
        ZQT_ERR(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Wrong input!\n");
        return -1;
    }
    tun_lsc_config c = *src;
    c.update = 1;
    c.enable = 1;
    c.table = buffer;
    uint32_t copy = src->size < buffer_size ? src->size : buffer_size;
    if (src->table)
        memcpy(buffer, src->table, copy);
    // Every move below stays inside the work buffer: tables whose geometry claims more
    // rows or paxels than the buffer holds are cut, not read or written beyond it.
    auto in_buffer = [&](uint64_t at, uint64_t n) { return at + n <= buffer_size; };
    // The mode is an unsigned byte that the binning loops below decrement, so going under 0 wraps
    // to 255. The test against 31 keeps such a mode out of the shift and settles for 2.
    uint32_t rows = c.gain_mode_n < 31 ? paxel_count(c.height ? c.height : 1, c.gain_mode_n) : 2;

    uint32_t v = geometry->pixel_height;
    if (v < 2) {
        ZQT_MSG(fwtunsel_level, "%4d:%s: NO VERTICAL BINNING\n");
    } else {
        ZQT_MSG(fwtunsel_level, "%4d:%s: VERTICAL BINNING\n");
        // Binning by two needs no change to the gains: the same paxel covers half as many output
        // pixels, so its mode drops by one. With a factor of 4, mode 6 becomes 4 and height 1200
        // becomes 300.
        while (v > 1 && v % 2 == 0) {
            c.gain_mode_n = uint8_t(c.gain_mode_n - 1);
            c.initial_y = uint8_t((c.initial_y + 1) >> 1);
            c.height = uint16_t((c.height + 1) >> 1);
            v >>= 1;
        }
        // An odd factor can't be expressed as a power-of-two paxel size, so rows are dropped
        // instead. A factor of 6 is halved once above and arrives here as 3, keeping every third
        // row.
        if (v > 1) {
            ZQT_MSG(fwtunsel_level, "%4d:%s: ODD VERTICAL BINNING\n");
            c.initial_y = uint8_t((c.initial_y + v / 2) / v);
            c.height = uint16_t((c.height + v / 2) / v);
            uint32_t r2
                = c.gain_mode_n < 31 ? paxel_count(c.height ? c.height : 1, c.gain_mode_n) : 2;
            c.size = r2 * c.offset;
            // Rows move towards the start in ascending order, so a row is read before a later copy
            // lands on it. The last row is left out here and set separately.
            for (uint32_t j = 0; j + 1 < r2; ++j) {
                uint64_t from = uint64_t(v) * j * c.offset, to = uint64_t(j) * c.offset;
                if (in_buffer(from, c.offset) && in_buffer(to, c.offset))
                    memmove(buffer + to, buffer + from, c.offset);
            }
            // The final row is taken from the end of the source rather than from the every-v-th
            // pattern, so the table still closes with the gains of the bottom edge.
            uint64_t last = uint64_t(rows ? rows - 1 : 0) * c.offset;
            uint64_t to = uint64_t(r2 - 1) * c.offset;
            if (in_buffer(last, c.offset) && in_buffer(to, c.offset))
                memmove(buffer + to, buffer + last, c.offset);
            rows = r2;
        } else {
            ZQT_MSG(fwtunsel_level, "%4d:%s: EVEN VERTICAL BINNING\n");
        }
    }

    uint32_t h = geometry->pixel_width;
    if (h > 1) {
        ZQT_MSG(fwtunsel_level, "%4d:%s: HORIZONTAL BINNING\n");
        uint32_t source_paxels
            = c.gain_mode_m < 31 ? paxel_count(c.width ? c.width : 1, c.gain_mode_m) : 2;
        while (h > 1 && h % 2 == 0) {
            c.gain_mode_m = uint8_t(c.gain_mode_m - 1);
            c.initial_x = uint8_t((c.initial_x + 1) >> 1);
            c.width = uint16_t((c.width + 1) >> 1);
            h >>= 1;
        }
        if (h > 1) {
            ZQT_MSG(fwtunsel_level, "%4d:%s: ODD HORIZONTAL BINNING\n");
            // Counted again after the halving, as width and mode have both changed. It locates the
            // last paxel of the line, which is copied separately below to keep the right edge.
            source_paxels
                = c.gain_mode_m < 31 ? paxel_count(c.width ? c.width : 1, c.gain_mode_m) : 2;
            c.initial_x = uint8_t((c.initial_x + h / 2) / h);
            c.width = uint16_t((c.width + h / 2) / h);
            uint32_t c2
                = c.gain_mode_m < 31 ? paxel_count(c.width ? c.width : 1, c.gain_mode_m) : 2;
            // Within each remaining row every h-th paxel of four bytes is kept. The line offset
            // stays the same during this loop, so rows don't affect one another.
            for (uint32_t r = 0; r < rows; ++r) {
                uint64_t line = uint64_t(r) * c.offset;
                for (uint32_t k = 0; k + 1 < c2; ++k) {
                    uint64_t from = line + uint64_t(h) * k * 4, to = line + uint64_t(k) * 4;
                    if (in_buffer(from, 4) && in_buffer(to, 4))
                        memmove(buffer + to, buffer + from, 4);
                }
                uint64_t from = line + uint64_t(source_paxels - 1) * 4;
                uint64_t to = line + uint64_t(c2 - 1) * 4;
                if (in_buffer(from, 4) && in_buffer(to, 4))
                    memmove(buffer + to, buffer + from, 4);
            }
            // Lines can now be shorter, but never below 256 bytes: 50 paxels need 200 bytes and
            // get 256, while 70 need 280 and get 280.
            uint32_t offset = c2 * 4 > 256 ? c2 * 4 : 256;
            if (offset < c.offset) {
                // Packs the rows to the shorter offset. Row 0 is already in place, and ascending
                // order ensures that a row is moved before its old place is reused.
                for (uint32_t r = 1; r < rows; ++r) {
                    uint64_t from = uint64_t(r) * c.offset, to = uint64_t(r) * offset;
                    if (in_buffer(from, offset) && in_buffer(to, offset))
                        memmove(buffer + to, buffer + from, offset);
                }
            }
            c.offset = uint16_t(offset);
        }
    }

    const int32_t* active = geometry->active;
    if (active[2] < int32_t(c.width) || active[3] < int32_t(c.height)) {
        ZQT_MSG(fwtunsel_level, "%4d:%s: CROPPING\n");
        int32_t step_x = c.gain_mode_m < 31 ? int32_t(1u << c.gain_mode_m) : 1;
        int32_t step_y = c.gain_mode_n < 31 ? int32_t(1u << c.gain_mode_n) : 1;
        // Whole paxels to skip at the left and top; what is left over becomes the new initial
        // offset below. With a window starting at 100, no initial offset and 32-pixel paxels, cx
        // is 3 and 4 pixels remain.
        int32_t cx = (active[0] - int32_t(c.initial_x)) / step_x;
        int32_t cy = (active[1] - int32_t(c.initial_y)) / step_y;
        rows = active[3] > 0 && c.gain_mode_n < 31 ? paxel_count(uint32_t(active[3]), c.gain_mode_n)
                                                   : 2;
        uint16_t block = uint16_t(uint32_t(c.offset) * rows);
        if (cx != 0 || cy != 0) {
            // Moving the block by whole rows and four-byte paxels puts the window's first paxel at
            // the buffer start. Source and destination overlap, hence memmove. A start before the
            // buffer or a block past its end leaves the data where it is.
            int64_t from = int64_t(cy) * c.offset + int64_t(cx) * 4;
            if (from >= 0 && in_buffer(uint64_t(from), block))
                memmove(buffer, buffer + from, block);
        }
        c.size = block;
        int32_t mx = (active[0] - int32_t(c.initial_x)) % step_x;
        int32_t my = (active[1] - int32_t(c.initial_y)) % step_y;
        // The % operator takes the sign of its left operand, so a negative remainder is raised by
        // one paxel: -4 with a step of 32 becomes 28.
        c.initial_x = uint8_t(mx < 0 ? mx + step_x : mx);
        c.initial_y = uint8_t(my < 0 ? my + step_y : my);
        c.width = uint16_t(active[2] & ~1);
        c.height = uint16_t(active[3] & ~1);
    }
    c.initial_x = uint8_t(c.initial_x & ~1u);
    c.initial_y = uint8_t(c.initial_y & ~1u);
    c.size = src->size;
    *out = c;
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d update\n", int(c.update));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d enable\n", int(c.enable));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d initial_x\n", int(c.initial_x));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d initial_y\n", int(c.initial_y));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d gain_mode_m\n", int(c.gain_mode_m));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d gain_mode_n\n", int(c.gain_mode_n));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d gain_format\n", int(c.gain_format));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d width\n", int(c.width));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d height\n", int(c.height));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d offset\n", int(c.offset));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d size\n", int(c.size));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %p table\n", static_cast<void*>(c.table));
    ZQT_MSG(fwtunsel_level, "%4d:%s: %d pax\n", int(rows));
    ZQT_FUNC(fwtunsel_level, "%4d:%s: FWTUN-SELECT :: Exit - %s\n", "ok");
    return 0;
}

// Fills only the sections named in the context's update mask, which is read here but not cleared.
// Null input or an unknown camera mode returns 1 before any section is touched; a section that
// can't be filled doesn't make the call fail.
int fw_tuning_select(tuning_ctx* ctx, const tuning_input* in, tuning_output* out)
{
    if (!ctx || !in || !out)
        return 1;
    ZQT_LAYER(fwtunsel_level, 4, "%4d:%s: context->camera_mode = %d\n", int(in->camera_mode));
    bool preview = (in->camera_mode & 0x2) != 0;
    tuning_table_set* set = nullptr;
    switch (in->camera_mode) {
    case 2:
        set = &ctx->preview;
        break;
    // Modes 4 and 12 share the high-quality capture tables. Only mode 2 among the accepted ones
    // has the preview bit, so the small-gain-change shortcuts apply to it alone.
    case 4:
    case 12:
        set = &ctx->capture_hq;
        break;
    case 8:
        set = &ctx->capture_hp;
        break;
    default:
        return 1;
    }
    uint32_t mask = ctx->update_mask;
    uint16_t gain = uint16_t(in->gain);
    tuning_history* h = &ctx->history;
    if (mask & TUN_UPD_GAMMA)
        gamma_tbl_select(set->gamma, &out->gamma);
    if (mask & TUN_UPD_CFA)
        cfa_table_update(set->cfa, &out->cfa, gain, h, preview);
    if (mask & TUN_UPD_NSF)
        nsf_tbl_update(set->nsf, &out->nf, gain, h, preview);
    // The gains go into the context's own buffer, so the table pointer in the output shows new
    // contents after the next selection with this bit.
    if (mask & TUN_UPD_LSC)
        lsc_tbl_select(set->lsc, &out->lsc, in, ctx->lsc_buffer, ctx->lsc_buffer_size);
    if (mask & TUN_UPD_DPC)
        dpc_update(set->dpc, &out->dcor, gain, h);
    if (mask & TUN_UPD_BLKADJ)
        blk_lvl_update(set->blkadj, &out->blkadj);
    if (mask & TUN_UPD_RGB2YUV)
        rgb2yuv_mtx_select(set->rgb2yuv, &out->rgb2yuv);
    if (mask & TUN_UPD_RGB2RGB)
        rgb2rgb_mtx_select(set->rgb2rgb, &out->rgb2rgb, in, h, set->desat);
    if (mask & TUN_UPD_CNTBRT)
        cntbrt_update(&out->cntbrt);
    if (mask & TUN_UPD_DCSUB)
        dcsub_update(set->dcsub, &out->dcsub, gain);
    if (mask & TUN_UPD_AUX)
        (void)tun_aux_select(set->aux, set->aux_kind, &out->aux, gain);
    if (mask & TUN_UPD_YCLIMITS)
        yclimits_update(set->yclimits, &out->yclimits);
    if (mask & TUN_UPD_BLKCMP)
        ccdc_blkcmp_update(&out->blkcmp, ctx->hal, gain);
    // Has to come after the matrix selection above, as it works on that result. An override, if
    // flagged, replaces the selected matrix first, and desaturation then applies to whichever of
    // the two is in place.
    if (mask & TUN_UPD_AWB_CC) {
        if (in->rgb2rgb_override.update)
            out->rgb2rgb = in->rgb2rgb_override;
        if (out->rgb2rgb.update)
            (void)rgb2rgb_desaturate(set->desat, gain, out->rgb2rgb.coef);
    }
    return 0;
}
