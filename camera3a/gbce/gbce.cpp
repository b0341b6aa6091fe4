// The GBCE module: the GBCE tuning record, the preparation of the raw H3A paxels (sums as they
// are, with an unsaturated flag), one core run per capture and the previewer blocks and
// maker-note section that come from it.
#include <cstdlib>
#include <cstring>

#include "gbce.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

namespace {

uint32_t g_gbce_level = 7;     // fixed: only error lines are written
uint32_t g_gbce_dtp_level = 7; // likewise for the tuning reader

// __VA_OPT__ emits the comma only when arguments follow the format, so a message without any still
// compiles.
#define GBCE_ERR(level, format, ...)                                                               \
    ZQT_LOG(level, ZQT_DBG_ERR, ZQT_PRIO_ERROR, format __VA_OPT__(, ) __VA_ARGS__)

} // namespace

// Each field takes exactly one 16-bit read, so the order of the assignments is the layout of the
// record. Adding, dropping or moving one shifts every field after it. The ranges are checked once,
// after the last read.
int gbce_zqt_parse_dtp(void* user, dtp_cursor* c, const dtp_reader_ops* ops)
{
    auto* d = static_cast<gbce_dtp_data*>(user);
    if (!d || !c || !ops) {
        GBCE_ERR(g_gbce_dtp_level, "%4d:%s: GBCEFWDTP :: NULL pointer %d\n", __LINE__);
        return -1;
    }
    auto r16 = [&]() { return uint16_t(ops->read16(c)); };
    d->enable = r16();
    d->red_index = r16();
    d->green2_index = r16();
    d->green1_index = r16();
    d->blue_index = r16();
    d->aux1 = r16();
    d->black_min_percent = r16();
    d->black_max = r16();
    d->aux2 = r16();
    d->white_level = r16();
    // The array's own length sets how many words are consumed. gbce_process indexes this table and
    // slope_limit with a condition of 0 to 30.
    for (uint16_t& v : d->gain_limit)
        v = r16();
    for (uint16_t& v : d->slope_limit)
        v = r16();
    // Byte-sized fields still occupy a whole word in the record and only the low byte is kept:
    // 0x0105 gives 5.
    d->first_single_bin = uint8_t(r16());
    d->match_bins = uint8_t(r16());
    d->x0_default = r16();
    d->x0_min = r16();
    d->x0_max = r16();
    for (uint16_t& v : d->target_hist)
        v = r16();
    d->matrix_limit = r16();
    d->strength = r16();
    d->flat_threshold = r16();
    d->black_flat_percent = r16();
    d->top_low_fraction = uint8_t(r16());
    d->top_high_fraction = uint8_t(r16());
    d->peak_ratio_high = uint8_t(r16());
    d->peak_ratio_low = uint8_t(r16());
    d->top_target_coloured = uint8_t(r16());
    d->top_target_neutral = uint8_t(r16());
    d->rg_max = r16();
    d->rg_min = r16();
    d->bg_max = r16();
    d->bg_min = r16();
    d->colour_tolerance = r16();
    // A record cut short, or naming words outside the paxel, is refused: GBCE stays off.
    if (c->overrun || d->red_index > 7 || d->green1_index > 7 || d->green2_index > 7
        || d->blue_index > 7) {
        // Wiping the record also clears enable, which may already have been read as non-zero;
        // gbce_process tests that field before using anything else.
        memset(d, 0, sizeof(*d));
        return -1;
    }
    return 0;
}

int gbce_dtp_process(gbce_dtp_data* data, ts_dtp* list)
{
    if (!data || !list)
        return -1;
    return ts_dtp_process(
               list, DTP_ALG_GBCE, 1, DTP_RECORD_MODE_ALL, 2, 1, gbce_zqt_parse_dtp, data)
            == 0
        ? 0
        : -1;
}

// Statistics come in groups of 144 bytes: eight paxels of eight 16-bit words (128 bytes), then
// eight 16-bit counts of unsaturated pixels. Full groups are read from h3a, a partial last group
// from h3a_last. With 20 paxels, full is 2, rem is 4 and need is 432 bytes. On refusal out is left
// untouched.
int ipipehal_awb_data_prepare_gbce(
    const gbce_prepare_in* in, gbce_paxel* out, uint16_t percentage, uint32_t pixels)
{
    if (!in || !out) {
        GBCE_ERR(g_gbce_level, "%4d:%s: GBCEFW :: NULL pointer line %d\n", 97);
        return -1;
    }
    // The division rounds down: 90 percent of 99 pixels gives 89, so a paxel with a count of 89
    // still gets the flag.
    const uint32_t threshold = (uint32_t(percentage) * pixels) / 100;
    const uint32_t n = in->win_count_h * in->win_count_v, full = n / 8, rem = n % 8;
    // Never more paxels than the array holds, nor groups beyond the buffer.
    const uint64_t need = uint64_t(full) * 144 + (rem ? 144 : 0);
    // A partial group counts as a whole 144 bytes, because its counts sit at offset 128 however
    // few paxels it holds. The channel indexes must stay below 8, the number of words in a paxel.
    if (n > GBCE_MAX_PAXELS || !in->h3a || need > in->h3a_size || (rem && !in->h3a_last)
        || in->red_index > 7 || in->green1_index > 7 || in->green2_index > 7 || in->blue_index > 7)
        return -1;
    // The partial group need not follow the full ones directly, so its own offset is checked
    // against the buffer as well.
    if (rem && uint64_t(in->h3a_last - in->h3a) + 144 > in->h3a_size)
        return -1;
    // Converts one paxel: o is its output index, w its eight words, count its unsaturated pixels.
    // The two greens are averaged rounding down, so 101 and 104 give 102.
    auto paxel = [&](uint32_t o, const uint8_t* w, const uint8_t* count) {
        uint16_t g1 = zjx::load_le16(w + 2 * in->green1_index);
        uint16_t g2 = zjx::load_le16(w + 2 * in->green2_index);
        out[o] = {zjx::load_le16(w + 2 * in->red_index), uint16_t((uint32_t(g1) + g2) / 2),
            zjx::load_le16(w + 2 * in->blue_index),
            uint16_t(zjx::load_le16(count) >= threshold ? 1 : 0)};
    };
    // For g = 1 and j = 3 the output index is 11, the words start at byte 192 and the count is at
    // byte 278.
    for (uint32_t g = 0; g < full; ++g)
        for (uint32_t j = 0; j < 8; ++j)
            paxel(8 * g + j, in->h3a + 144 * g + 16 * j, in->h3a + 144 * g + 128 + 2 * j);
    for (uint32_t j = 0; j < rem; ++j)
        paxel(8 * full + j, in->h3a_last + 16 * j, in->h3a_last + 128 + 2 * j);
    return 0;
}

// The instance owns both the core's state and the tuning record; the caller gets only the handle
// and gives it back through gbce_delete.
int gbce_create(void** handle, void* create_in)
{
    auto* in = static_cast<fw_algo_create_in*>(create_in);
    if (!handle || !in)
        return -1;
    auto* g = static_cast<gbce_instance*>(calloc(1, sizeof(gbce_instance)));
    if (!g)
        return -1;
    int r = gbce_alg_create(&g->state);
    g->tuning = static_cast<gbce_dtp_data*>(calloc(1, sizeof(gbce_dtp_data)));
    if (!g->tuning) {
        (void)gbce_alg_delete(g->state);
        free(g);
        return -1;
    }
    // The result can be ignored because calloc and the parser's wipe both leave enable at zero
    // when there is no usable record.
    if (in->dtp)
        (void)gbce_dtp_process(g->tuning, in->dtp); // none: all zero, GBCE stays off
    if (r != 0) {
        free(g->tuning);
        free(g);
        *handle = nullptr;
        return r;
    }
    *handle = g;
    return 0;
}

// reach-kept: module control entry; no manager in this system holds a GBCE module
int gbce_control(void*, void*) { return 0; }

int gbce_process(void* handle, void* in, void* out)
{
    auto* g = static_cast<gbce_instance*>(handle);
    auto* input = static_cast<gbce_process_in*>(in);
    auto* output = static_cast<gbce_process_out*>(out);
    // Cleared before any check, so on every early return the present flags read zero and the
    // caller finds no block to apply.
    if (output)
        memset(output, 0, sizeof(*output));
    if (!g || !input || !output)
        return -1;
    const gbce_dtp_data& t = *g->tuning;
    // Switched off is a success with an empty output, not an error.
    if (t.enable == 0)
        return 0;
    // The initialisers are positional: they must follow the member order of gbce_prepare_in, with
    // blue ahead of red.
    g->prepare = {input->h3a, input->h3a_last, input->win_count_h, input->win_count_v,
        input->h3a_size, t.blue_index, t.red_index, t.green1_index, t.green2_index};
    // These buffers live in the instance and would otherwise carry over the previous capture, as
    // the preparation fills only the paxels of the current grid.
    memset(g->paxels, 0, sizeof(g->paxels));
    memset(g->curve, 0, sizeof(g->curve));
    memset(&g->ipipe, 0, sizeof(g->ipipe));
    int prepared = ipipehal_awb_data_prepare_gbce(&g->prepare, g->paxels, 90, input->pix_in_win);
    // The limit tables are indexed with this, so larger conditions share the last entry: 45 uses
    // entry 30.
    const uint32_t condition = input->condition > 30 ? 30 : input->condition;
    gbce_alg_input& a = g->input;
    a.paxels = g->paxels;
    a.columns = uint16_t(input->win_count_h);
    a.rows = uint16_t(input->win_count_v);
    a.pixels = uint16_t(input->pix_in_win);
    a.bit_depth = 10;
    // The mask folds a paxel word index of 0 to 7 onto the four gains; index 5 picks gain 1.
    a.gain_r = uint16_t(input->gains[t.red_index & 3]);
    a.gain_g = uint16_t((uint32_t(uint16_t(input->gains[t.green1_index & 3]))
                            + uint16_t(input->gains[t.green2_index & 3]))
        / 2);
    a.gain_b = uint16_t(input->gains[t.blue_index & 3]);
    a.enable = t.enable;
    memcpy(a.blkadj, input->blkadj, sizeof(a.blkadj));
    memcpy(a.rgb2rgb, input->rgb2rgb, sizeof(a.rgb2rgb));
    memcpy(a.rgb2rgb_offset, input->rgb2rgb_offset, sizeof(a.rgb2rgb_offset));
    memcpy(a.csc, input->csc, sizeof(a.csc));
    a.matrix_limit = t.matrix_limit;
    a.strength = t.strength;
    a.tuning = g->tuning;
    a.slope_limit = t.slope_limit[condition];
    a.gain_limit = t.gain_limit[condition];
    // The core runs only if the preparation succeeded, since || stops at the first failure.
    if (prepared != 0 || gbce_alg_process(g->state, &a, g->curve, &g->ipipe, &g->info) != 0) {
        GBCE_ERR(g_gbce_level, "%4d:%s: GBCEFW :: statistics of %u x %u paxels refused\n",
            unsigned(input->win_count_h), unsigned(input->win_count_v));
        return -1;
    }
    // Present flags are raised only from here on, after the core has succeeded.
    output->gamma_present = 1;
    for (int i = 0; i < 1024; ++i)
        output->gamma[i] = uint8_t(g->curve[i]);
    output->blkadj_present = 1;
    memcpy(output->blkadj, g->ipipe.blkadj, sizeof(output->blkadj));
    output->rgb2rgb_present = 1;
    memcpy(output->rgb2rgb, g->ipipe.rgb2rgb, sizeof(output->rgb2rgb));
    memcpy(output->rgb2rgb_offset, g->ipipe.rgb2rgb_offset, sizeof(output->rgb2rgb_offset));
    output->csc_present = 1;
    memcpy(output->csc, g->ipipe.csc, sizeof(output->csc));
    return 0;
}

int gbce_delete(void* handle)
{
    auto* g = static_cast<gbce_instance*>(handle);
    if (!g)
        return -1;
    int r = g->tuning ? 0 : 1;
    (void)gbce_alg_delete(g->state);
    free(g->tuning);
    free(g);
    return r;
}

int gbce_mknote(void* handle, void* section, uint32_t size)
{
    auto* g = static_cast<gbce_instance*>(handle);
    auto* p = static_cast<uint8_t*>(section);
    if (!g || !p) {
        GBCE_ERR(g_gbce_level, "%4d:%s: GBCEFW :: NULL pointer %d\n", 385);
        return 1;
    }
    // The size must match exactly: the stores below use fixed offsets up to byte 155 and check
    // nothing themselves.
    if (size != GBCE_SECTION_SIZE) {
        GBCE_ERR(g_gbce_level, "%4d:%s: GBCEFW :: Invalid size %d of ancillary data\n", int(size));
        return 1;
    }
    const gbce_dtp_data& t = *g->tuning;
    const gbce_alg_info& i = g->info;
    const gbce_alg_input& a = g->input;
    // The first argument is a byte offset into the section, not a field number. Bytes 70, 71, 98,
    // 99 and 113 are not written and keep the caller's contents.
    auto u16 = [p](uint32_t at, uint32_t v) { zjx::store_le16(p + at, uint16_t(v)); };
    u16(0, i.constant);
    const uint16_t head[9] = {t.enable, t.red_index, t.green2_index, t.green1_index, t.blue_index,
        t.aux1, t.black_min_percent, t.black_max, t.aux2};
    for (int k = 0; k < 9; ++k)
        u16(2 + 2 * k, head[k]);
    zjx::store_le32(p + 20, t.white_level);
    // These are the single limits chosen for the last capture's condition, not the tables they
    // came from.
    u16(24, a.gain_limit);
    u16(26, a.slope_limit);
    p[28] = t.first_single_bin;
    p[29] = t.match_bins;
    u16(30, t.x0_default);
    u16(32, t.x0_min);
    u16(34, t.x0_max);
    u16(36, t.matrix_limit);
    u16(38, t.strength);
    u16(40, t.flat_threshold);
    u16(42, t.black_flat_percent);
    const uint8_t bytes[6] = {t.top_low_fraction, t.top_high_fraction, t.peak_ratio_high,
        t.peak_ratio_low, t.top_target_coloured, t.top_target_neutral};
    memcpy(p + 44, bytes, 6);
    const uint16_t ratios[5] = {t.rg_max, t.rg_min, t.bg_max, t.bg_min, t.colour_tolerance};
    for (int k = 0; k < 5; ++k)
        u16(50 + 2 * k, ratios[k]);
    p[60] = i.highlight_target;
    p[61] = i.highlight_level;
    u16(62, i.rg_ratio);
    u16(64, i.bg_ratio);
    u16(66, i.highlight_ratio);
    u16(68, i.curve_parameter);
    zjx::store_le32(p + 72, i.saturation);
    const uint16_t extremes[8]
        = {i.max_r, i.max_g, i.max_b, i.max_y, i.min_r, i.min_g, i.min_b, i.min_y};
    for (int k = 0; k < 8; ++k)
        u16(76 + 2 * k, extremes[k]);
    u16(92, i.paxels_read);
    u16(94, i.black);
    u16(96, i.gain);
    zjx::store_le32(p + 100, i.lowest_flat);
    u16(104, a.gain_r);
    u16(106, a.gain_g);
    u16(108, a.gain_b);
    memcpy(p + 110, g->ipipe.blkadj, 3);
    // Signed values are stored as their 16-bit two's complement pattern, so -1 becomes 0xFFFF.
    for (int k = 0; k < 9; ++k)
        u16(114 + 2 * k, uint16_t(g->ipipe.rgb2rgb[k]));
    for (int k = 0; k < 3; ++k)
        u16(132 + 2 * k, uint16_t(g->ipipe.rgb2rgb_offset[k]));
    for (int k = 0; k < 9; ++k)
        u16(138 + 2 * k, uint16_t(g->ipipe.csc[k]));
    return 0;
}
