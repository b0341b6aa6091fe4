// The white-balance estimation core and the statistics preparation in front of it: integer gains,
// colour temperature and colour matrix from one frame of H3A paxel sums.
#include "awb_core.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "zjx/base/byte_order.h"
#include "zqt_dbg.h"

// Packed H3A statistics are unpacked into paxels, from which one frame's gains, temperature and
// matrix are estimated. An instance is created, then configured through awb_alg_control, and only
// then processed; awb_alg_process dispatches to the manual, grey-world, flash or automatic
// estimator. The flash and automatic ones bring paxels into the golden module's colour space,
// classify them against the tuning's loci, average the white ones and convert the gains back to
// the sensor's space. awb_alg_average afterwards smooths the output through one ring buffer that
// belongs to the file rather than to an instance.
ZQT_DBG_EXTERN(fwawbfw);

// Entry s is 8500 - 500 * s. segment_of computes the inverse and manual_estimate divides by the
// fixed 500 K step, so the spacing cannot change on its own.
const uint16_t awb_segment_kelvins[AWB_SEGMENTS]
    = {8500, 8000, 7500, 7000, 6500, 6000, 5500, 5000, 4500, 4000, 3500, 3000, 2500, 2000};

// clang-format off
const uint8_t awb_gamma_lut[256] = {
    0, 6, 11, 17, 22, 27, 31, 35, 39, 43, 46, 50, 52, 56, 59, 61,
    64, 66, 69, 71, 73, 76, 78, 79, 81, 83, 86, 88, 89, 91, 93, 94,
    96, 98, 99, 101, 103, 104, 106, 107, 108, 110, 111, 113, 114, 115, 117, 118,
    119, 121, 122, 123, 125, 126, 127, 128, 129, 130, 131, 133, 134, 135, 136, 137,
    138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153,
    154, 155, 156, 157, 158, 159, 159, 160, 161, 162, 163, 164, 164, 165, 166, 167,
    168, 168, 169, 170, 171, 171, 172, 173, 174, 175, 175, 176, 177, 178, 179, 179,
    180, 181, 181, 182, 183, 183, 184, 185, 185, 186, 187, 188, 188, 189, 190, 191,
    191, 192, 193, 193, 194, 194, 195, 195, 196, 197, 197, 198, 199, 199, 200, 201,
    201, 202, 202, 203, 204, 204, 205, 205, 206, 207, 207, 208, 209, 209, 210, 210,
    211, 211, 212, 212, 213, 213, 214, 215, 215, 216, 216, 217, 217, 218, 218, 219,
    219, 220, 220, 221, 222, 222, 223, 223, 223, 224, 224, 225, 225, 226, 226, 227,
    228, 228, 228, 229, 229, 230, 230, 231, 231, 232, 232, 233, 233, 234, 234, 234,
    235, 235, 236, 236, 237, 238, 238, 238, 239, 239, 239, 240, 240, 241, 241, 242,
    242, 243, 243, 243, 244, 244, 245, 245, 246, 246, 247, 247, 247, 248, 248, 248,
    249, 249, 250, 250, 251, 251, 251, 252, 252, 252, 253, 253, 254, 254, 255, 255,
};
// clang-format on

struct awb_paxel_info {
    // There is one record per paxel, cleared by the estimator before use. luma stays 0 for invalid
    // or dark paxels, and weight stays 0 for those not classed as white.
    uint32_t luma, weight, reserved_a[2];
    // A cls of 4 and a nearest_point of 255 mean no hit. In the automatic estimate cls is the
    // radius band 0 to 2; in the flash estimate it is the number of the flash table, 0 to 3.
    uint16_t white, nearest_point, cls, reserved_b, unused_c, reserved_d, unused_e, grass, segment,
        reserved_f[2];
};

struct awb_alg_state {
    // White paxels left out of the weighting by the caller's mask, per segment.
    uint32_t masked_count[AWB_SEGMENTS];
    // Holds summed paxel weights first and, once normalised, each segment's share in percent.
    uint32_t segment_weight[AWB_SEGMENTS];
    // Block of paxel_capacity records, released together with the state.
    awb_paxel_info* work;
};

struct awb_alg_instance {
    // Borrowed from the caller and not released by awb_alg_delete, so the tuning record must
    // outlive the instance.
    const awb_dtp_data* tuning;
    uint16_t sensor_sensitivity[3];
    awb_alg_state* state;
    uint16_t paxel_capacity;
    uint16_t awb_call_type, awb_module_type, white_balance_mode;
    // In manual mode start_segment and end_segment both carry the requested kelvins instead of
    // segment numbers.
    uint16_t start_segment, end_segment, yellow_cast_segment;
};

namespace {

// Result record of an estimator: the output's fields from the gains to the warnings.
struct awb_result {
    // awb_alg_process fills this from the current output first, so a field that an estimator does
    // not set keeps its former value.
    uint16_t gain_R, gain_G, gain_B;
    uint32_t awb_calc_status;
    uint16_t kelvins;
    int16_t ccm[9];
    uint16_t warnings;
};

struct awb_history {
    // avg_pos is the slot written next, avg_count the number of filled slots, at most 30. Slots
    // fill from 0, so 0 to avg_count - 1 are valid at every moment.
    uint16_t avg_pos, avg_count;
    uint16_t gains[30][4];
    int16_t ccm[30][9];
};
// Every caller of awb_alg_average shares this ring, whichever instance produced the output.
awb_history history;

// Valid for 2000 to 8999 K only, giving 13 down to 0: 5200 / 500 = 10 gives segment 7. From 9000 K
// the subtraction would wrap, and below 2000 K the index would leave the 14-entry tables, so
// callers check or clamp first.
inline uint16_t segment_of(uint32_t kelvins) { return uint16_t(17u - kelvins / 500u); }

inline uint32_t luma_of(int32_t r, int32_t g, int32_t b)
{
    // The weights add up to 256, so a grey input returns its own value; 128 rounds to nearest.
    return uint32_t(77 * r + 150 * g + 29 * b + 128) >> 8;
}

// Paxel chroma: the half-luma term takes the sign of its numerator.
void paxel_chroma(int32_t r, int32_t g, int32_t b, int32_t y, int16_t* cr, int16_t* cb)
{
    // y must not be 0; callers raise it to 1. The weights of each numerator cancel out, so grey
    // gives 0. For r, g, b = 120, 100, 80, y is 104, Cr is 3032 / 104 = 29 and Cb is -3472 / 104 =
    // -33.
    int32_t h = y / 2;
    int32_t ncr = 128 * r - 107 * g - 21 * b;
    int32_t ncb = -43 * r - 85 * g + 128 * b;
    *cr = int16_t((ncr + (ncr >= 0 ? h : -h)) / y);
    *cb = int16_t((ncb + (ncb >= 0 ? h : -h)) / y);
}

inline bool inside(const awb_region_limits& l, int16_t cr, int16_t cb)
{
    // All four bounds are exclusive: a point lying on a limit is outside.
    return l.Cr_min < cr && cr < l.Cr_max && l.Cb_min < cb && cb < l.Cb_max;
}

// Rescales the gains so that neither red nor blue ends below 256 (1.0), keeping their ratios up to
// rounding. A gain of 0 is left alone, which also avoids dividing by it.
void normalise(uint32_t& r, uint32_t& g, uint32_t& b)
{
    if (r >= 1 && r <= 255) {
        g = uint16_t((g * 256 + r / 2) / r);
        b = uint16_t((b * 256 + r / 2) / r);
        r = 256;
    }
    // Works on the values the red step left behind. Gains 200, 256, 150 become 256, 328, 192 above
    // and 341, 437, 256 here.
    if (b >= 1 && b <= 255) {
        g = uint16_t((g * 256 + b / 2) / b);
        r = uint16_t((r * 256 + b / 2) / b);
        b = 256;
    }
}

struct refine_in {
    uint16_t gain[3];
    int16_t ccm[9];
    const awb_rgb_paxel* buff;
    uint16_t count;
    uint16_t data_count;
    // Position in lut of the luma a paxel has to exceed; the callers pass the frame's average
    // luma.
    uint32_t threshold_index;
    // Number of paxels of which a tenth must qualify before the correction counts.
    uint16_t base_count;
    const uint8_t* lut;
};

// Renders each valid paxel through gains, matrix and gamma table, keeps the bright ones that come
// out nearly grey, and adjusts red and blue so that their average becomes grey. Green passes
// through unchanged.
void capture_refine(const refine_in& in, uint16_t out[3])
{
    // A correction of 256 is neutral in Q8 and remains in force when too few paxels qualify.
    uint32_t cR = 256, cB = 256;
    if (in.count) {
        uint32_t sr = 0, sg = 0, sb = 0, n = 0;
        uint32_t t = in.threshold_index > 255 ? 255 : in.threshold_index;
        for (uint32_t i = 0; i < in.count; ++i) {
            const awb_rgb_paxel& p = in.buff[i];
            if (!p.valid)
                continue;
            uint32_t c[3] = {(uint32_t(in.gain[0]) * p.R + 128) >> 8,
                (uint32_t(in.gain[1]) * p.G + 128) >> 8, (uint32_t(in.gain[2]) * p.B + 128) >> 8};
            // Clipping comes before the matrix, so the matrix sees values no greater than 255.
            for (uint32_t& v : c)
                v = v > 255 ? 255 : v;
            int32_t o[3];
            for (int k = 0; k < 3; ++k) {
                // Each row of three Q8 coefficients makes one output channel. Negative results are
                // possible here and must be clamped before v indexes the table.
                int32_t v = (in.ccm[3 * k] * int32_t(c[0]) + in.ccm[3 * k + 1] * int32_t(c[1])
                                + in.ccm[3 * k + 2] * int32_t(c[2]) + 128)
                    / 256;
                v = v < 0 ? 0 : v > 255 ? 255 : v;
                o[k] = in.lut[v];
            }
            int32_t sum = 77 * o[0] + 150 * o[1] + 29 * o[2] + 128;
            // h is half of y, taken from the same sum, and serves as the rounding term of the
            // chroma divisions.
            int32_t y = sum >> 8, h = sum >> 9;
            if (y == 0) {
                y = 1;
                h = 0;
            }
            // y was computed from gamma-encoded channels, so the threshold goes through the same
            // table to be comparable.
            if (y > in.lut[t]) {
                int32_t cb = (-43 * o[0] - 85 * o[1] + 128 * o[2] + h) / y;
                int32_t cr = (128 * o[0] - 107 * o[1] - 21 * o[2] + h) / y;
                // Near grey means a chroma distance of at most 10, compared as squares.
                if (cr * cr + cb * cb <= 100) {
                    // The sums use the values before matrix and gamma, because the correction
                    // multiplies the gains, which act at that stage.
                    sr += c[0];
                    sg += c[1];
                    sb += c[2];
                    ++n;
                }
            }
        }
        // Nonzero sums are needed for the divisions. They also require at least one qualifying
        // paxel when base_count / 10 is 0.
        if (sg && sr && sb && n >= uint32_t(in.base_count) / 10) {
            // If red sums to 1000 and green to 1100, cR is 282, and a red gain of 400 becomes 441.
            cR = (sg * 256 + sr / 2) / sr;
            cB = (sg * 256 + sb / 2) / sb;
        }
    }
    out[0] = uint16_t((in.gain[0] * cR + 128) >> 8);
    out[1] = in.gain[1];
    out[2] = uint16_t((in.gain[2] * cB + 128) >> 8);
}

// The gains are expected relative to a green of 256, before normalise, since the tuning's pairs
// are compared with them directly. A null ccm means that only the temperature is wanted.
uint16_t to_kelvins(const awb_dtp_data* t, uint32_t r, uint32_t g, uint32_t b, int16_t* ccm)
{
    awb_temperature rec{uint16_t(r), uint16_t(g), uint16_t(b), 0, {}};
    // The caller's matrix goes in first because awb_gains_to_kelvins leaves it as it is when
    // segment 0 is the nearest.
    if (ccm)
        memcpy(rec.ccm, ccm, sizeof(rec.ccm));
    awb_gains_to_kelvins(t, &rec);
    if (ccm)
        memcpy(ccm, rec.ccm, sizeof(rec.ccm));
    return rec.kelvins;
}

// Sensitivity correction of the sensor unit against the tuning's module: both ratios (8.8),
// 256 when not applied; returns the warning base (4 when rejected).
uint16_t sensitivity_ratios(const awb_alg_instance* inst, uint16_t* ratio_R, uint16_t* ratio_B)
{
    const uint16_t* sens = inst->sensor_sensitivity;
    const uint16_t* ms = inst->tuning->module_sensitivity[0];
    *ratio_R = *ratio_B = 256;
    // A module type other than 1 or a zero channel means no correction and no warning, and keeps
    // the divisors below nonzero.
    if (inst->awb_module_type != 1 || !sens[0] || !sens[1] || !sens[2] || !ms[0] || !ms[1]
        || !ms[2])
        return 0;
    // Each ratio is the golden module's colour ratio over the unit's. Unit R:G 480:800 against
    // golden 400:800 gives 213 (0.83), so multiplying a paxel's red by it brings the reading to
    // the golden module's level.
    int32_t dr = int32_t(sens[0]) * ms[1], db = int32_t(sens[2]) * ms[1];
    int16_t rr = int16_t((int64_t(sens[1]) * ms[0] * 256 + dr / 2) / dr);
    int16_t rb = int16_t((int64_t(sens[1]) * ms[2] * 256 + db / 2) / db);
    // The accepted range is 0.25 to 4.0. If either ratio falls outside it, both stay at 256, so
    // red and blue are corrected together or not at all.
    if (rr < 64 || rr > 1024 || rb < 64 || rb > 1024)
        return 4;
    *ratio_R = uint16_t(rr);
    *ratio_B = uint16_t(rb);
    return 0;
}

// Flash locus: hit and nearest point of one flash table.
bool flash_classify(int16_t cr, int16_t cb, const awb_flash_tuning& t, uint16_t* nearest)
{
    uint32_t count = t.points > AWB_FLASH_POINTS ? AWB_FLASH_POINTS : t.points;
    auto dist = [&](uint32_t i) {
        int32_t a = t.Cr[i] - cr, b = t.Cb[i] - cb;
        return uint32_t(a * a + b * b);
    };
    // The first point within the radius decides, and only the next point may replace it when
    // strictly closer. Without a hit *nearest is not written.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t d = dist(i);
        if (d > t.radius)
            continue;
        *nearest = uint16_t(i);
        if (i + 1 < count && dist(i + 1) < d)
            *nearest = uint16_t(i + 1);
        return true;
    }
    return false;
}

// Averages the paxels that lie on a flash locus and takes the grey-balancing gains of that
// average. If this fails, the tuning's flash gains or those of a flash and ambient mixture step
// in. Both ways then pass through capture_refine, the temperature lookup, the return to sensor
// space and normalise, in that order.
void flash_estimate(awb_alg_instance* inst, const zqt_awb_input* in, awb_result* res,
    awb_calc_info* info, uint16_t n)
{
    const awb_dtp_data* t = inst->tuning;
    awb_paxel_info* work = inst->state->work;
    awb_rgb_paxel* buff = in->h3a_res_buff;
    uint16_t ratio_R, ratio_B;
    uint16_t warn = sensitivity_ratios(inst, &ratio_R, &ratio_B);
    bool gw_valid = false, all_dark = true;
    uint16_t avg_luma = 255;
    uint32_t n_white = 0;
    if (n == 0) {
        warn = uint16_t(warn + 2);
    } else {
        // data_count is a divisor here; awb_alg_process has already refused 0.
        uint32_t d = in->data_count, sum[3] = {}, n_valid = 0;
        // The share of flash light decides how many tables are tried. The ratios that reach this
        // function, 16 to 100, give 0 to 3; a ratio of 60 gives 2, so tables 0 to 2 are tested.
        uint32_t tables = in->flash_ratio / 26u;
        for (uint32_t i = 0; i < n; ++i) {
            const awb_rgb_paxel& s = in->h3a_res[i];
            uint32_t r = (s.R + d / 2) / d, g = (s.G + d / 2) / d, b = (s.B + d / 2) / d;
            uint16_t valid = s.valid;
            r = (r * ratio_R + 128) >> 8;
            b = (b * ratio_B + 128) >> 8;
            if (r > 255 || b > 255)
                valid = 0;
            if (uint32_t sat = t->levels.saturation_level)
                valid = (r < sat && g < sat && b < sat) ? 1 : 0;
            // The corrected averages go into the caller's scratch buffer, which needs room for n
            // paxels. Classification, weighting and refinement read them from there.
            buff[i] = {uint16_t(r), uint16_t(g), uint16_t(b), valid};
        }
        for (uint32_t i = 0; i < n; ++i) {
            awb_paxel_info& w = work[i];
            w = {};
            w.nearest_point = 255;
            w.cls = 4;
            const awb_rgb_paxel& p = buff[i];
            if (!p.valid)
                continue;
            sum[0] += p.R;
            sum[1] += p.G;
            sum[2] += p.B;
            ++n_valid;
            int32_t y = int32_t(luma_of(p.R, p.G, p.B));
            if (y == 0)
                y = 1;
            int16_t cr, cb;
            paxel_chroma(p.R, p.G, p.B, y, &cr, &cb);
            // The paxel has already been added to the frame average: dark paxels count there but
            // cannot become white.
            if (y <= t->levels.dark_level)
                continue;
            all_dark = false;
            w.luma = uint32_t(y);
            if (!inside(t->wb_tuning_data.region_limits, cr, cb))
                continue;
            // The loop does not stop at a hit, so the highest-numbered matching table sets cls and
            // nearest_point.
            for (uint32_t k = 0; k <= tables && k < 4; ++k) {
                uint16_t near = 255;
                if (flash_classify(cr, cb, t->flash_tuning[k], &near)) {
                    w.white = 1;
                    w.cls = uint16_t(k);
                    w.nearest_point = near;
                    ++n_white;
                }
            }
        }
        if (sum[0] && sum[1] && sum[2] && n_valid) {
            int32_t r = int32_t((sum[0] + n_valid / 2) / n_valid);
            int32_t g = int32_t((sum[1] + n_valid / 2) / n_valid);
            int32_t b = int32_t((sum[2] + n_valid / 2) / n_valid);
            int32_t ya = int32_t(luma_of(r, g, b));
            avg_luma = uint16_t(ya ? ya : 1);
            gw_valid = true;
        } else {
            warn = uint16_t(warn + 2);
        }
        for (uint32_t i = 0; i < n; ++i) {
            awb_paxel_info& w = work[i];
            if (!w.white)
                continue;
            uint32_t y = w.luma, b = buff[i].B;
            // Bright and bluish paxels weigh more. For y = 100 and b = 80 the two terms are 125
            // and 204, and a quarter of their sum is 82.
            uint32_t weight = (y * b / 64 + (y ? 256 * b / y : 0)) >> 2;
            // Entries 2 to 5 of field_3 are percentages, one per flash table; entries 0 and 1
            // belong to the grass step of auto_estimate.
            if (w.cls <= 3)
                weight = weight * t->manufactory_settings.field_3[2 + w.cls] / 100;
            w.weight = weight;
        }
    }
    // Half a percent of the paxels must be white, in whole numbers: 300 paxels need 1. Below 200
    // paxels the limit is 0, and the zero weight sum further down then sends an empty selection to
    // the fallback.
    bool enough_white = n / 200u <= n_white;
    uint32_t R = 0, B = 0, status = 1;
    uint16_t decision = 0;
    bool weighted = false;
    if (n > 0 && enough_white) {
        int64_t sr = 0, sg = 0, sb = 0, sw = 0;
        for (uint32_t i = 0; i < n; ++i) {
            // Paxels that are not white still have weight 0 and so drop out of the sums.
            int64_t w = work[i].weight;
            sr += int16_t(buff[i].R) * w;
            sg += int16_t(buff[i].G) * w;
            sb += int16_t(buff[i].B) * w;
            sw += w;
        }
        if (sr && sw && sb && sg && gw_valid) {
            uint64_t ar = uint64_t((sr + sw / 2) / sw), ag = uint64_t((sg + sw / 2) / sw);
            uint64_t ab = uint64_t((sb + sw / 2) / sw);
            uint32_t gr = ar ? uint32_t((ag * 256 + ar / 2) / ar) : 0;
            uint32_t gb = ab ? uint32_t((ag * 256 + ab / 2) / ab) : 0;
            if (gr && gb) {
                R = gr;
                B = gb;
                status = 0;
                decision = 1;
                weighted = true;
            }
        }
    }
    if (!weighted) {
        R = t->flash_gain_R;
        B = t->flash_gain_B;
        status = 1;
        decision = 0;
        int32_t amb = in->ambient_kelvins;
        // Ambient and flash temperature are mixed by the flash ratio. Ambient 3000 K, flash 5500 K
        // and a ratio of 60 give 4500 K and therefore the gains of segment 8. Both range checks
        // keep segment_of within its tables.
        if (amb >= 2000 && amb <= 8000) {
            int32_t k = int16_t(((100 - int32_t(in->flash_ratio)) * amb
                                    + int32_t(in->flash_ratio) * t->flash_kelvins)
                / 100);
            if (k >= 2000 && k <= 8000) {
                uint16_t s = segment_of(uint32_t(k));
                R = t->gains[s].wb_gains_0;
                B = t->gains[s].wb_gains_1;
                decision = 4096;
            }
        }
    }
    // The gains found so far choose the matrix under which the refinement judges greyness.
    uint16_t s1 = segment_of(to_kelvins(t, R, 256, B, nullptr));
    refine_in r{
        {uint16_t(R), 256, uint16_t(B)}, {}, buff, n, in->data_count, avg_luma, n, awb_gamma_lut};
    memcpy(r.ccm, t->ccms[s1], sizeof(r.ccm));
    uint16_t g3[3];
    capture_refine(r, g3);
    R = g3[0];
    uint32_t G = g3[1];
    B = g3[2];
    // The temperature has to be taken before the sensitivity ratios are put back, because the
    // tuning's gain pairs describe the golden module.
    uint16_t kelvins = to_kelvins(t, R, G, B, nullptr);
    // The paxels were multiplied by these ratios, so gains meant for the raw sensor values must
    // contain them as well.
    R = uint16_t((R * ratio_R + 128) >> 8);
    B = uint16_t((B * ratio_B + 128) >> 8);
    normalise(R, G, B);
    res->gain_R = uint16_t(R);
    res->gain_G = uint16_t(G);
    res->gain_B = uint16_t(B);
    res->kelvins = kelvins;
    memcpy(res->ccm, t->ccms[segment_of(kelvins)], sizeof(res->ccm));
    res->awb_calc_status = status;
    // The warnings add up: 1 all paxels dark, 2 no usable average, 4 sensitivity rejected. An
    // empty frame therefore reports at least 3.
    res->warnings = uint16_t(warn + (all_dark ? 1 : 0));
    *info = {ratio_R, ratio_B, decision, avg_luma, uint16_t(enough_white ? 1 : 0), 0, {0, 0, 0, 0}};
}

// Runs both the automatic and the preset mode, which differ in the segments allowed and in the
// fallback gains. Steps 1 to 10 work in the golden module's space and fill the work records and
// segment shares. Steps 11 to 17 settle the gains, and the rest converts them for the sensor. The
// order matters because several steps look up a segment from the gains as they stand at that
// moment.
void auto_estimate(awb_alg_instance* inst, const zqt_awb_input* in, awb_result* res,
    awb_calc_info* info, uint16_t n)
{
    const awb_dtp_data* t = inst->tuning;
    awb_alg_state* st = inst->state;

    // 1. Sensitivity correction.
    uint16_t ratio_R, ratio_B;
    uint16_t warn = sensitivity_ratios(inst, &ratio_R, &ratio_B);
    // 2. Exposure class.
    int cls = in->total_expo_ms <= t->total_exposure_middle_ms ? 0
        : in->total_expo_ms <= t->total_exposure_low_ms        ? 1
                                                               : 2;
    // 3. Segment weights.
    uint32_t w_seg[AWB_SEGMENTS] = {};
    // Only the preset mode narrows this range, and only the preset fallback in step 12 reads it
    // later.
    uint16_t range_start = 0, range_end = 13;
    if (inst->white_balance_mode == AWB_WB_PRESET) {
        range_start = inst->start_segment;
        range_end = inst->end_segment;
        // If start lies above end, all weights stay 0 and the estimate ends in the fallback.
        for (int s = range_start; s <= range_end && s < AWB_SEGMENTS; ++s)
            w_seg[s] = 100;
    } else {
        const awb_subsegment& sub = cls == 0 ? t->awb_subsegment_high_light
            : cls == 1                       ? t->awb_subsegment_middle_light
                                             : t->awb_subsegment_low_light;
        // A valid pair of bounds gives its segments full weight and the others none. A bound above
        // 13 switches to the percentage table of the same exposure class.
        if (sub.start_segment <= 13 && sub.end_segment <= 13) {
            for (int s = sub.start_segment; s <= sub.end_segment; ++s)
                w_seg[s] = 100;
        } else {
            const uint16_t* table = cls == 0 ? t->manufactory_settings.field_11
                : cls == 1                   ? t->manufactory_settings.field_10
                                             : t->manufactory_settings.field_12;
            for (int s = 0; s < AWB_SEGMENTS; ++s)
                w_seg[s] = table[s];
        }
    }
    const uint16_t* w_class = t->manufactory_settings.field_2;

    // 4. State.
    memset(st->masked_count, 0, sizeof(st->masked_count));
    memset(st->segment_weight, 0, sizeof(st->segment_weight));
    bool gw_valid = false, all_dark = true, enough_white = false;
    // Segment 7 (5000 K) stands in when there is no grey-world average or no segment range
    // contains its point.
    uint16_t avg_luma = 255, gw_segment = 7;
    uint32_t n_white = 0, n_grass = 0;
    awb_rgb_paxel* buff = in->h3a_res_buff;
    awb_paxel_info* work = st->work;
    if (n == 0) {
        warn = uint16_t(warn + 2);
        enough_white = true; // 0 / 200 white paxels of none
    } else {
        // 5. Paxel averages.
        uint32_t d = in->data_count, maxc[3] = {};
        for (uint32_t i = 0; i < n; ++i) {
            const awb_rgb_paxel& s = in->h3a_res[i];
            uint32_t r = (s.R + d / 2) / d, g = (s.G + d / 2) / d, b = (s.B + d / 2) / d;
            uint16_t valid = s.valid;
            // Corrected to the golden module's response first, because the loci and limits of the
            // tuning were laid out for it.
            r = (r * ratio_R + 128) >> 8;
            b = (b * ratio_B + 128) >> 8;
            if (r > 255 || b > 255)
                valid = 0;
            // A nonzero saturation level decides validity by itself and replaces the flag that
            // came with the paxel.
            if (t->levels.saturation_level) {
                uint32_t sat = t->levels.saturation_level;
                valid = (r < sat && g < sat && b < sat) ? 1 : 0;
            }
            buff[i] = {uint16_t(r), uint16_t(g), uint16_t(b), valid};
            // Only valid paxels set the maxima, so a saturated one does not hold back the stretch
            // below.
            if (valid) {
                maxc[0] = r > maxc[0] ? r : maxc[0];
                maxc[1] = g > maxc[1] ? g : maxc[1];
                maxc[2] = b > maxc[2] ? b : maxc[2];
            }
        }
        // 6. Dark-scene stretch.
        uint32_t m = maxc[0] > maxc[1] ? maxc[0] : maxc[1];
        m = maxc[2] > m ? maxc[2] : m;
        // Raises the brightest channel of a dark frame to about 120: m = 60 gives k = 512, a
        // doubling. The cap of 1024 limits this to four times, so m = 20 reaches only 80. One
        // factor for all three channels keeps the colour apart from rounding.
        if (m >= 2 && m <= 119) {
            uint32_t k = 30720 / m;
            k = k > 1024 ? 1024 : k;
            for (uint32_t i = 0; i < n; ++i) {
                buff[i].R = uint16_t((buff[i].R * k + 128) >> 8);
                buff[i].G = uint16_t((buff[i].G * k + 128) >> 8);
                buff[i].B = uint16_t((buff[i].B * k + 128) >> 8);
            }
        }
        // 7. Classification.
        uint32_t sum[3] = {}, n_valid = 0;
        for (uint32_t i = 0; i < n; ++i) {
            awb_paxel_info& w = work[i];
            w = {};
            w.nearest_point = 255;
            w.cls = 4;
            w.unused_c = w.unused_e = 255;
            const awb_rgb_paxel& p = buff[i];
            if (!p.valid)
                continue;
            sum[0] += p.R;
            sum[1] += p.G;
            sum[2] += p.B;
            ++n_valid;
            int32_t y = int32_t(luma_of(p.R, p.G, p.B));
            if (y == 0)
                y = 1;
            int16_t cr, cb;
            paxel_chroma(p.R, p.G, p.B, y, &cr, &cb);
            if (y > t->levels.dark_level) {
                all_dark = false;
                w.luma = uint32_t(y);
                uint16_t c = 4, near = 255;
                // The box test comes first and spares most of the locus scan for points far away
                // from it.
                if (inside(t->wb_tuning_data.region_limits, cr, cb)) {
                    awb_classify_point(cr, cb, t, &c, &near);
                    if (c != 4) {
                        w.white = 1;
                        w.cls = c;
                        w.nearest_point = near;
                        ++n_white;
                    }
                }
                // White takes precedence: a paxel in both regions counts as white and not as
                // grass.
                if (!w.white && inside(t->grass_region_limits, cr, cb)) {
                    w.grass = 4;
                    ++n_grass;
                }
            }
        }
        // 8. Gray-world average.
        if (sum[0] && sum[1] && sum[2] && n_valid) {
            int32_t r = int32_t((sum[0] + n_valid / 2) / n_valid);
            int32_t g = int32_t((sum[1] + n_valid / 2) / n_valid);
            int32_t b = int32_t((sum[2] + n_valid / 2) / n_valid);
            int32_t ya = int32_t(luma_of(r, g, b)), h = ya / 2;
            if (ya == 0) {
                ya = 1;
                h = 0;
            }
            // Half the luma is added here whatever the sign of the numerator, unlike in
            // paxel_chroma. With a numerator of -160 and ya = 100 this gives -1, where
            // paxel_chroma would give -2, so the two are not interchangeable.
            int16_t cra = int16_t((128 * r - 107 * g - 21 * b + h) / ya);
            int16_t cba = int16_t((-43 * r - 85 * g + 128 * b + h) / ya);
            uint16_t point = 255;
            awb_nearest_point(cra, cba, t, &point);
            // With overlapping ranges the last matching segment wins here, while step 9 takes the
            // first.
            for (int s = 0; s < AWB_SEGMENTS; ++s)
                if (t->wb_tuning_data.segments[s].segments_0 <= point
                    && point <= t->wb_tuning_data.segments[s].segments_1)
                    gw_segment = uint16_t(s);
            avg_luma = uint16_t(ya);
            gw_valid = true;
        } else {
            warn = uint16_t(warn + 2);
        }
        // 9. White weighting.
        for (uint32_t i = 0; i < n; ++i) {
            awb_paxel_info& w = work[i];
            if (!w.white)
                continue;
            int seg = -1;
            for (int s = 0; s < AWB_SEGMENTS && seg < 0; ++s) {
                const awb_segment_range& r = t->wb_tuning_data.segments[s];
                // A lower bound of 255 marks a segment without locus points.
                if (r.segments_0 != 255 && r.segments_0 <= w.nearest_point
                    && w.nearest_point <= r.segments_1)
                    seg = s;
            }
            if (seg < 0)
                continue;
            // The mask is optional. A masked paxel keeps its place in n_white but adds nothing to
            // the segment weights.
            if (in->paxel_mask && in->paxel_mask[i]) {
                w.weight = 0;
                ++st->masked_count[seg];
                continue;
            }
            w.segment = uint16_t(seg);
            uint32_t y = w.luma, b = buff[i].B;
            uint32_t weight = (y * b / 64 + (y ? 256 * b / y : 0)) >> 2;
            weight = weight * w_class[w.cls < 3 ? w.cls : 2] / 100;
            // Class weight and segment weight are both percentages, so a segment outside the
            // allowed range brings the weight down to 0.
            w.weight = weight * w_seg[seg] / 100;
        }
        // 10. Enough white.
        enough_white = n / 200u <= n_white;
        if (enough_white) {
            uint32_t total = 0;
            // Paxels without a weight still carry segment 0 from clearing, and adding their 0
            // there changes nothing.
            for (uint32_t i = 0; i < n; ++i)
                st->segment_weight[work[i].segment] += work[i].weight;
            for (uint32_t v : st->segment_weight)
                total += v;
            // Turns the sums into percentages: 300 and 100 become 75 and 25. With a total of 0
            // they stay 0 and step 11 finds no weight.
            if (total)
                for (uint32_t& v : st->segment_weight)
                    v = v * 100 / total;
        }
    }
    // 11. White-weighted estimate.
    uint32_t R = 0, B = 0;
    uint16_t decision = 0;
    uint32_t status = 1;
    bool weighted = false;
    if (n > 0 && enough_white) {
        uint64_t sr = 0, sg = 0, sb = 0, sw = 0;
        for (uint32_t i = 0; i < n; ++i) {
            if (!buff[i].valid)
                continue;
            // A paxel counts with the share of its segment here, not with its own weight from step
            // 9.
            uint32_t w = st->segment_weight[work[i].segment];
            sr += uint64_t(buff[i].R) * w;
            sg += uint64_t(buff[i].G) * w;
            sb += uint64_t(buff[i].B) * w;
            sw += w;
        }
        if (sr && sw && sb && sg && gw_valid) {
            uint64_t ar = (sr + sw / 2) / sw, ag = (sg + sw / 2) / sw, ab = (sb + sw / 2) / sw;
            // Green over red in Q8, rounded: averages of 100 and 80 give 320. A channel average
            // that rounds to 0 yields gain 0, which leads to the fallback.
            uint32_t gr = ar ? uint32_t((ag * 256 + ar / 2) / ar) : 0;
            uint32_t gb = ab ? uint32_t((ag * 256 + ab / 2) / ab) : 0;
            if (gr && gb) {
                R = gr;
                B = gb;
                decision = 1;
                status = 0;
                weighted = true;
            }
        }
    }
    if (!weighted) {
        const awb_gain_pair* gp = t->gains;
        uint16_t g = gw_segment;
        if (inst->white_balance_mode == AWB_WB_PRESET) {
            // 12. Preset fallback.
            uint16_t mid = uint16_t((range_start + range_end) / 2);
            R = gp[mid].wb_gains_0;
            B = gp[mid].wb_gains_1;
            // If the grey-world segment lies within the preset, its gains are averaged with those
            // of the middle one. For range 4 to 8 and g = 7 these are segments 6 and 7. Outside
            // the range the middle alone is used.
            if (range_start <= g && g <= range_end) {
                R = uint16_t((gp[g].wb_gains_0 + R + 1) / 2);
                B = uint16_t((gp[g].wb_gains_1 + B + 1) / 2);
                decision = 24;
            } else {
                decision = 16;
            }
        } else {
            // 13. Automatic fallback.
            int p = g <= 3 ? -1 : g <= 7 ? 7 : g <= 9 ? g - 2 : g - 3;
            if (p < 0) {
                R = gp[6].wb_gains_0;
                B = gp[6].wb_gains_1;
            } else {
                R = uint16_t((gp[g].wb_gains_0 + gp[p].wb_gains_0 + 1) / 2);
                B = uint16_t((gp[g].wb_gains_1 + gp[p].wb_gains_1 + 1) / 2);
            }
            decision = 2;
        }
        status = 1;
    }
    // 14. Capture refinement.
    uint32_t G = 256;
    // Only call type 1 is refined; for the others green stays at 256.
    if (inst->awb_call_type == 1) {
        uint16_t s = segment_of(to_kelvins(t, R, 256, B, nullptr));
        refine_in r{{uint16_t(R), 256, uint16_t(B)}, {}, buff, n, in->data_count, avg_luma, n,
            awb_gamma_lut};
        memcpy(r.ccm, t->ccms[s], sizeof(r.ccm));
        uint16_t g3[3];
        capture_refine(r, g3);
        R = g3[0];
        G = g3[1];
        B = g3[2];
    }
    // 15. Yellow cast.
    uint16_t s = segment_of(to_kelvins(t, R, 256, B, nullptr));
    // Caps warm scenes at the blue gain of the configured segment. Since s is at most 13, a
    // setting above 13 turns this off, and on a match the index is within the gain table.
    if (inst->yellow_cast_segment <= s) {
        B = t->gains[inst->yellow_cast_segment].wb_gains_1;
        status = 2;
        decision = uint16_t(decision + 4);
    }
    // 16. Grass.
    uint16_t grass_percent = 0;
    // Applies between 5500 K and 3000 K. s dates from before the yellow-cast step, so a blue gain
    // replaced there does not alter this choice.
    if (s >= 6 && s <= 11) {
        // With 60 grass paxels of 300 and a factor of 50, p is 10 percent.
        int16_t p = n ? int16_t(int32_t(n_grass * t->manufactory_settings.field_3[0]) / n) : 0;
        if (p != 0) {
            if (p > int16_t(t->manufactory_settings.field_3[1]))
                p = int16_t(t->manufactory_settings.field_3[1]);
            // Blends p percent of segment 6 into the gains: a red gain of 400 against 300 at p =
            // 10 becomes 390.
            R = uint16_t(((100 - p) * int32_t(R) + int32_t(t->gains[6].wb_gains_0) * p) / 100);
            B = uint16_t(((100 - p) * int32_t(B) + int32_t(t->gains[6].wb_gains_1) * p) / 100);
            decision = uint16_t(decision + 8192);
            grass_percent = uint16_t(p);
        }
    }
    // 17. Limits.
    const auto& lim = t->wb_color_gain_limits;
    // The limits apply to gains in the golden module's space, before the temperature is read. The
    // sensor ratios and normalise follow, so the final gains may lie above these values.
    R = R < lim.max_gainR ? R : lim.max_gainR;
    G = G < lim.max_gainG ? G : lim.max_gainG;
    B = B < lim.max_gainB ? B : lim.max_gainB;
    // 18. Temperature; 19. sensor space; 20. normalisation.
    uint16_t kelvins = to_kelvins(t, R, G, B, nullptr);
    // Undoes the correction of step 1 for use on raw sensor values, after the temperature lookup
    // for the same reason as in flash_estimate.
    R = uint16_t((R * ratio_R + 128) >> 8);
    B = uint16_t((B * ratio_B + 128) >> 8);
    normalise(R, G, B);
    // 21. Result.
    res->gain_R = uint16_t(R);
    res->gain_G = uint16_t(G);
    res->gain_B = uint16_t(B);
    res->kelvins = kelvins;
    memcpy(res->ccm, t->ccms[segment_of(kelvins)], sizeof(res->ccm));
    res->awb_calc_status = status;
    res->warnings = uint16_t(warn + (all_dark ? 1 : 0));
    *info = {ratio_R, ratio_B, decision, avg_luma, uint16_t(enough_white ? 1 : 0), grass_percent,
        {0, 0, 0, 0}};
}

// Interpolates gains and matrix between the two table segments around k. It reads no paxels and
// applies no sensitivity ratios.
void manual_estimate(const awb_dtp_data* t, uint32_t k, awb_result* res)
{
    uint16_t warn = 0;
    // The upper limit is 8000 rather than 8500 because the lookup needs a neighbour at u - 1: 8000
    // K gives u = 1, while 8500 K would give u = 0.
    if (k < 2000) {
        k = 2000;
        warn = 8;
    } else if (k > 8000) {
        k = 8000;
        warn = 8;
    }
    uint16_t u = segment_of(k), i = uint16_t(u - 1);
    int32_t tu = awb_segment_kelvins[u], ti = awb_segment_kelvins[i], kk = int32_t(k);
    // The weights are the distances to the opposite ends. At 5200 K, u is 7 (5000 K) and i is 6
    // (5500 K), so gains of 400 and 350 give (400 * 300 + 350 * 200 + 250) / 500 = 380.
    auto lerp
        = [&](int32_t vu, int32_t vi) { return (vu * (ti - kk) + vi * (kk - tu) + 250) / 500; };
    uint32_t R = uint16_t(lerp(t->gains[u].wb_gains_0, t->gains[i].wb_gains_0));
    uint32_t B = uint16_t(lerp(t->gains[u].wb_gains_1, t->gains[i].wb_gains_1));
    for (int j = 0; j < 9; ++j)
        res->ccm[j] = int16_t(lerp(t->ccms[u][j], t->ccms[i][j]));
    uint32_t G = 256;
    normalise(R, G, B);
    res->gain_R = uint16_t(R);
    res->gain_G = uint16_t(G);
    res->gain_B = uint16_t(B);
    res->kelvins = uint16_t(k);
    res->awb_calc_status = 1;
    res->warnings = warn;
}

// Balances the plain average of the valid paxels to grey, without locus or sensitivity correction.
// It sets no matrix, so the one already in the output remains.
void grayworld_estimate(const awb_dtp_data* t, const zqt_awb_input* in, uint16_t n, awb_result* res)
{
    uint32_t sr = 0, sg = 0, sb = 0, d = in->data_count;
    for (uint32_t i = 0; i < n; ++i) {
        awb_rgb_paxel& p = in->h3a_res[i];
        uint32_t r = (p.R + d / 2) / d, g = (p.G + d / 2) / d, b = (p.B + d / 2) / d;
        // The validity flag is written back into the caller's input array.
        if (uint32_t sat = t->levels.saturation_level)
            p.valid = (r < sat && g < sat && b < sat) ? 1 : 0;
        if (p.valid) {
            sr += r;
            sg += g;
            sb += b;
        }
    }
    // Status 8 covers both outcomes; the warnings value tells an estimate (0) from the fallback
    // (2).
    res->awb_calc_status = 8;
    if (n && sr && sg && sb) {
        uint32_t R = uint16_t((uint64_t(sg) * 256 + sr / 2) / sr);
        uint32_t B = uint16_t((uint64_t(sg) * 256 + sb / 2) / sb);
        uint32_t G = 256;
        // Taken while green is still 256, since normalise may rescale the gains away from the
        // scale of the tuning's pairs.
        res->kelvins = to_kelvins(t, R, 256, B, nullptr);
        normalise(R, G, B);
        res->gain_R = uint16_t(R);
        res->gain_G = uint16_t(G);
        res->gain_B = uint16_t(B);
        res->warnings = 0;
        return;
    }
    // Segment 6 is the 5500 K entry, matching the temperature reported with it.
    res->gain_R = t->gains[6].wb_gains_0;
    res->gain_G = 256;
    res->gain_B = t->gains[6].wb_gains_1;
    res->kelvins = 5500;
    res->warnings = 2;
}

} // namespace

// Grades a point by the radius band of the first locus point that reaches it: 0 innermost, 1, 2,
// or 4 for none. The radii are compared with squared distances and must ascend within each triple.
// *nearest is written only on a hit, so the caller presets it.
void awb_classify_point(
    int16_t cr, int16_t cb, const awb_dtp_data* t, uint16_t* cls, uint16_t* nearest)
{
    const awb_wb_tuning& wb = t->wb_tuning_data;
    uint32_t count = wb.points > AWB_POINTS ? AWB_POINTS : wb.points;
    auto dist = [&](uint32_t i) {
        int32_t a = wb.Cr[i] - cr, b = wb.Cb[i] - cb;
        return uint32_t(a * a + b * b);
    };
    auto classify = [&](uint32_t i, uint32_t d) -> uint16_t {
        return d > wb.radius[i][2] ? 4 : d > wb.radius[i][1] ? 2 : d > wb.radius[i][0] ? 1 : 0;
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t d = dist(i);
        if (d > wb.radius[i][2])
            continue;
        uint16_t c = classify(i, d);
        uint16_t near = uint16_t(i);
        // The following point takes over only with a strictly better band, not merely a smaller
        // distance: band 2 here and band 0 at i + 1 gives i + 1.
        if (i + 1 < count) {
            uint16_t cj = classify(i + 1, dist(i + 1));
            if (cj < c) {
                c = cj;
                near = uint16_t(i + 1);
            }
        }
        *cls = c;
        *nearest = near;
        return;
    }
    *cls = 4;
}

// Returns the smallest distance and stores its index. With an empty locus *index is untouched and
// the result is 65535.
uint16_t awb_nearest_point(int16_t cr, int16_t cb, const awb_dtp_data* t, uint16_t* index)
{
    const awb_wb_tuning& wb = t->wb_tuning_data;
    uint32_t count = wb.points > AWB_POINTS ? AWB_POINTS : wb.points;
    uint16_t best = 65535;
    for (uint32_t i = 0; i < count; ++i) {
        // A negative difference wraps and still squares correctly: -3 becomes 65533, whose square
        // is 9 in 16 bits.
        uint16_t a = uint16_t(wb.Cr[i] - cr), b = uint16_t(wb.Cb[i] - cb);
        // 16-bit arithmetic that wraps, as the firmware computes it
        uint16_t d = uint16_t(uint16_t(uint32_t(a) * a) + uint16_t(uint32_t(b) * b));
        // On a tie the later point wins. Accepting equality also means that a first point at
        // distance 65535 still sets the index.
        if (d <= best) {
            best = d;
            *index = uint16_t(i);
        }
    }
    return best;
}

// Picks the segment whose red and blue gains are nearest and returns its table temperature,
// without interpolating. Green does not enter the distance, so the gains must refer to a green of
// 256.
void awb_gains_to_kelvins(const awb_dtp_data* t, awb_temperature* rec)
{
    auto dist = [&](int s) {
        int64_t a = int64_t(rec->gain_R) - t->gains[s].wb_gains_0;
        int64_t b = int64_t(rec->gain_B) - t->gains[s].wb_gains_1;
        return a * a + b * b;
    };
    int64_t best = dist(0);
    rec->kelvins = 8500;
    for (int s = 1; s < AWB_SEGMENTS; ++s) {
        int64_t d = dist(s);
        // On equal distances the lower segment, the higher temperature, is kept.
        if (d < best) {
            best = d;
            rec->kelvins = awb_segment_kelvins[s];
            memcpy(rec->ccm, t->ccms[s], sizeof(rec->ccm));
        }
    }
}

// Converts the packed statistics to one record per paxel. The input comes in groups of 144 bytes:
// eight blocks of 16 bytes, then eight 16-bit pixel counts. A last group of fewer than eight
// paxels is read through in->partial.
int ipipehal_awb_data_prepare_zqt2(
    const data_prepare_in* in, data_prepare_out* out, uint16_t percents, uint32_t pix_in_win)
{
    // Smallest pixel count that makes a paxel valid: 80 percent of 256 pixels gives 204. A
    // threshold of 0 accepts every paxel.
    uint32_t threshold = uint32_t(percents) * pix_in_win / 100u;
    ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Enter\n");
    if (!in || !out || !out->h3a_res) {
        ZQT_LAYER(fwawbfw_level, 2, "%4d:%s: AWBZQT2FW: NULL pointer in or out \n");
        ZQT_ERR(fwawbfw_level, "%4d:%s: AWBZQT2FW: NULL pointer line %d\n", __LINE__);
        return 1;
    }
    uint32_t n = in->win_count_h * in->win_count_v, full = n / 8, rem = n - 8 * full;
    // An empty grid succeeds before the buffers are looked at, so they may be missing in that
    // case.
    if (n == 0) {
        ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit - Ok\n");
        return 0;
    }
    // A configuration of more paxels than the output holds, a missing buffer, or groups
    // reaching past the buffer are refused rather than read or written out of bounds.
    bool fits = n <= AWB_MAX_PAXELS && in->buffer && (rem == 0 || in->partial);
    if (fits) { // a buffer of unknown size (0) holds nothing that may be read
        // For 20 paxels full is 2 and rem is 4, so the full groups alone need 288 bytes.
        uint64_t need = uint64_t(full) * 144u;
        // Even a partly filled group needs its whole 144 bytes, because the counts start at byte
        // 128. A partial group 288 bytes into the buffer requires 432.
        if (rem)
            need = uint64_t(in->partial - in->buffer) + 144u;
        fits = in->partial >= in->buffer && need <= in->buffer_size;
    }
    if (!fits) {
        ZQT_ERR(fwawbfw_level, "%4d:%s: AWBZQT2FW: statistics of %u paxels do not fit\n", n);
        return 1;
    }
    // A block holds eight 16-bit values, so an index above 7 would read into the next block. This
    // is checked before any output is written.
    const uint16_t idx[4] = {in->red_index, in->green1_index, in->blue_index, in->green2_index};
    for (uint16_t i : idx)
        if (i > 7)
            return 1;
    auto paxel = [&](uint32_t o, const uint8_t* block, const uint8_t* count) {
        uint32_t r = zjx::load_le16(block + 2 * idx[0]);
        uint32_t g
            = (uint32_t(zjx::load_le16(block + 2 * idx[1])) + zjx::load_le16(block + 2 * idx[3]))
            / 2;
        uint32_t b = zjx::load_le16(block + 2 * idx[2]);
        // The two low bits are dropped, so a 10-bit 1023 becomes 255. Green is the mean of its two
        // channels before the shift.
        out->h3a_res[o] = {uint16_t(r >> 2), uint16_t(g >> 2), uint16_t(b >> 2),
            uint16_t(zjx::load_le16(count) >= threshold ? 1 : 0)};
    };
    for (uint32_t g = 0; g < full; ++g)
        for (uint32_t j = 0; j < 8; ++j)
            paxel(8 * g + j, in->buffer + 144 * g + 16 * j, in->buffer + 144 * g + 128 + 2 * j);
    for (uint32_t j = 0; j < rem; ++j)
        paxel(8 * full + j, in->partial + 16 * j, in->partial + 128 + 2 * j);
    ZQT_FUNC(fwawbfw_level, "%4d:%s: AWBZQT2FW: Exit - Ok\n");
    return 0;
}

// Allocates instance, state and work records, which awb_alg_delete later gives back. Mode, segment
// range and yellow-cast segment start at zero, so awb_alg_control must run before the first
// awb_alg_process.
uint32_t awb_alg_create(awb_alg_instance** handle, awb_alloc_fn alloc, const awb_dtp_data* tuning,
    const awb_core_config* config)
{
    // Cleared before the other checks, so every failure with a usable handle pointer leaves it
    // null.
    if (handle)
        *handle = nullptr;
    if (!handle || !config || !alloc || !tuning)
        return AWB_ALG_NULL;
    uint16_t capacity = uint16_t(uint32_t(config->h_num_paxels) * config->v_num_paxels);
    // The allocator is malloc-compatible (the module's): blocks taken before a failing
    // allocation are returned with free().
    auto* inst = static_cast<awb_alg_instance*>(alloc(sizeof(awb_alg_instance)));
    if (!inst)
        return AWB_ALG_NO_MEMORY;
    auto* state = static_cast<awb_alg_state*>(alloc(sizeof(awb_alg_state)));
    if (!state) {
        free(inst);
        return AWB_ALG_NO_MEMORY;
    }
    // This block is not cleared: both estimators that use it reset the first n records before
    // reading them.
    auto* work = static_cast<awb_paxel_info*>(alloc(uint32_t(capacity) * sizeof(awb_paxel_info)));
    if (!work) {
        free(state);
        free(inst);
        return AWB_ALG_NO_MEMORY;
    }
    memset(inst, 0, sizeof(*inst));
    memset(state, 0, sizeof(*state));
    state->work = work;
    inst->tuning = tuning;
    inst->state = state;
    inst->paxel_capacity = capacity;
    memcpy(inst->sensor_sensitivity, config->sensor_sensitivity, sizeof(inst->sensor_sensitivity));
    *handle = inst;
    return AWB_ALG_OK;
}

// The release function must match the allocator given to awb_alg_create. The caller's pointer
// dangles afterwards and must not be used again.
uint32_t awb_alg_delete(awb_alg_instance* instance, awb_free_fn release)
{
    if (!instance || !release)
        return AWB_ALG_NULL;
    // Inner blocks go first, since they are reached through the outer ones.
    release(instance->state->work);
    release(instance->state);
    release(instance);
    return AWB_ALG_OK;
}

// Takes over the mode settings, which stay in force for later frames. Tuning and sensor
// sensitivities remain those of awb_alg_create.
uint32_t awb_alg_control(awb_alg_instance* instance, const awb_core_config* config)
{
    if (!instance || !config)
        return AWB_ALG_NULL;
    instance->awb_module_type = uint16_t(config->awb_module_type);
    instance->white_balance_mode = uint16_t(config->white_balance_mode);
    instance->start_segment = config->start_segment;
    instance->end_segment = config->end_segment;
    if (instance->white_balance_mode == AWB_WB_PRESET) {
        // An out-of-range bound opens its side of the range completely instead of being clamped: a
        // start of 20 becomes 0, not 13.
        if (instance->start_segment > 13)
            instance->start_segment = 0;
        if (instance->end_segment > 13)
            instance->end_segment = 13;
    } else if (instance->white_balance_mode == AWB_WB_MANUAL) {
        // manual_estimate reads the kelvins from here and clamps them itself.
        instance->start_segment = instance->end_segment = config->manual_kelvins;
    }
    instance->yellow_cast_segment = config->yellow_cast_segment;
    return AWB_ALG_OK;
}

uint32_t awb_alg_version() { return AWB_ALG_VERSION; }

// Checks the input, runs the estimator for the current mode on a result record and copies that
// back to the output. An error return comes before any write to the output.
uint32_t awb_alg_process(awb_alg_instance* instance, const zqt_awb_input* in, zqt_awb_output* out)
{
    if (!instance || !in || !out || !in->h3a_res_buff || !in->h3a_res)
        return AWB_ALG_NULL;
    // The estimators divide the paxel sums by this count.
    if (in->data_count == 0)
        return AWB_ALG_NO_PIXELS;
    instance->awb_call_type = uint16_t(in->awb_call_type);
    const awb_dtp_data* t = instance->tuning;
    if (t->manufactory_settings.field_4 != AWB_CHECK_WORD)
        return AWB_ALG_BAD_TUNING;
    uint16_t n = uint16_t(uint32_t(in->rgbs_count[0]) * in->rgbs_count[1]);
    // The work block has paxel_capacity records, so a larger frame cannot be classified.
    if (n > instance->paxel_capacity)
        return AWB_ALG_TOO_MANY_PAXELS;

    // Preloaded with the present output because grayworld_estimate does not set the matrix.
    awb_result res{out->gain_R, out->gain_G, out->gain_B, out->awb_calc_status, out->kelvins, {},
        out->warnings};
    memcpy(res.ccm, out->ccm_r, 3 * sizeof(int16_t));
    memcpy(res.ccm + 3, out->ccm_g, 3 * sizeof(int16_t));
    memcpy(res.ccm + 6, out->ccm_b, 3 * sizeof(int16_t));
    awb_calc_info info{};
    bool wrote_info = false;
    switch (instance->white_balance_mode) {
    case AWB_WB_MANUAL:
        manual_estimate(t, instance->start_segment, &res);
        break;
    case AWB_WB_GRAYWORLD:
        grayworld_estimate(t, in, n, &res);
        break;
    // Automatic and preset modes both arrive here. The flash estimator runs only outside preset
    // mode, for call type 2 with a flash ratio of 16 to 100; below 16 the automatic one is used.
    default:
        if (instance->white_balance_mode != AWB_WB_PRESET && instance->awb_call_type == 2
            && in->flash_ratio >= 16 && in->flash_ratio <= 100)
            flash_estimate(instance, in, &res, &info, n);
        else
            auto_estimate(instance, in, &res, &info, n);
        wrote_info = true;
        break;
    }
    out->gain_R = res.gain_R;
    out->gain_G = res.gain_G;
    out->gain_B = res.gain_B;
    out->awb_calc_status = res.awb_calc_status;
    out->kelvins = res.kelvins;
    memcpy(out->ccm_r, res.ccm, 3 * sizeof(int16_t));
    memcpy(out->ccm_g, res.ccm + 3, 3 * sizeof(int16_t));
    memcpy(out->ccm_b, res.ccm + 6, 3 * sizeof(int16_t));
    out->warnings = res.warnings;
    // Manual and grey-world modes leave the calculation info of the output as it was.
    if (wrote_info)
        memcpy(out->awb_calc_info_area, &info, sizeof(info));
    return AWB_ALG_OK;
}

// Replaces the output by its mean over the last 30 results at most. It has to run after
// awb_alg_process, whose output it expects in out.
uint32_t awb_alg_average(
    const zqt_awb_input* in, const awb_dtp_data* tuning, zqt_awb_output* out, uint32_t reset)
{
    // Handled before the pointer checks, so a reset may pass null pointers. Clearing the counters
    // is enough, because slots beyond avg_count are not read.
    if (reset) {
        history.avg_pos = history.avg_count = 0;
        return AWB_ALG_OK;
    }
    if (!in || !tuning || !out)
        return AWB_ALG_NULL;
    // Other call types neither enter the ring nor get smoothed.
    if (in->awb_call_type != 0)
        return AWB_ALG_OK;
    uint16_t pos = history.avg_pos;
    // The estimate is stored before the mean overwrites out, so the ring holds unsmoothed values
    // and the smoothing does not feed on itself.
    history.gains[pos][0] = out->gain_R;
    history.gains[pos][1] = out->gain_G;
    history.gains[pos][2] = out->gain_B;
    history.gains[pos][3] = out->kelvins;
    memcpy(history.ccm[pos], out->ccm_r, 3 * sizeof(int16_t));
    memcpy(history.ccm[pos] + 3, out->ccm_g, 3 * sizeof(int16_t));
    memcpy(history.ccm[pos] + 6, out->ccm_b, 3 * sizeof(int16_t));
    if (history.avg_count < 30)
        ++history.avg_count;
    // After slot 29 the oldest entry is overwritten. The mean does not depend on the order of the
    // entries.
    history.avg_pos = pos >= 29 ? 0 : uint16_t(pos + 1);
    uint32_t count = history.avg_count, sum[4] = {};
    int32_t msum[9] = {};
    for (uint32_t e = 0; e < count; ++e) {
        for (int k = 0; k < 4; ++k)
            sum[k] += history.gains[e][k];
        for (int k = 0; k < 9; ++k)
            msum[k] += history.ccm[e][k];
    }
    out->gain_R = uint16_t(sum[0] / count);
    out->gain_G = uint16_t(sum[1] / count);
    out->gain_B = uint16_t(sum[2] / count);
    out->kelvins = uint16_t(sum[3] / count);
    int16_t m[9];
    // The count is made signed because matrix coefficients can be negative; an unsigned divisor
    // would turn a sum such as -90 into a huge positive number.
    for (int k = 0; k < 9; ++k)
        m[k] = int16_t(msum[k] / int32_t(count));
    memcpy(out->ccm_r, m, 3 * sizeof(int16_t));
    memcpy(out->ccm_g, m + 3, 3 * sizeof(int16_t));
    memcpy(out->ccm_b, m + 6, 3 * sizeof(int16_t));
    return AWB_ALG_OK;
}
