// Aspect-ratio crop calculator: the centred crop of the sensor image and the centred position
// of the result in a destination of another aspect ratio, snapped to alignment steps; and the
// software lens-shading gain routines for packed 10-bit raw frames. All arithmetic is 32-bit
// unsigned, as on the phone.
#include <cstdint>

#include "icap_ctx.h"
#include "zqt_dbg.h"

// Works out a crop in units of the sensor size times its aspect factors, then converts it to the
// basis chosen in the flags. Sensor and destination shapes are compared as 16.16 ratios, and where
// they differ the crop, and with shrinking also the picture's place in the destination, is
// resized. Snapping, clamping and centring follow in that order, so the offsets belong to the
// final sizes. The gain routines stand apart and keep no state.
ZQT_DBG_VARIABLE(fwAR, "fwAR", "Image Capture - Aspect ratio", 7);

namespace {

// The nearest multiple of twice the step, halves going up.
uint32_t align(uint32_t v, uint32_t a) { return a == 0 ? v : ((v + a) / (2 * a)) * 2 * a; }

const char* flag_name(uint32_t flags, uint32_t bit, const char* name)
{
    return (flags & bit) ? name : "-";
}

} // namespace

int aspect_ratio_calc(uint32_t sensor_w, uint32_t sensor_h, uint32_t aspect_w, uint32_t aspect_h,
    uint32_t src_w, uint32_t src_h, uint32_t dst_w, uint32_t dst_h, uint32_t crop_align_w,
    uint32_t crop_align_h, uint32_t pos_align_w, uint32_t pos_align_h, uint32_t* crop_left,
    uint32_t* crop_top, uint32_t* crop_width, uint32_t* crop_height, uint32_t* pos_left,
    uint32_t* pos_top, uint32_t* pos_width, uint32_t* pos_height, uint32_t flags)
{
    ZQT_FUNC(fwAR_level, "%4d:%s: Enter\n");
    if (!crop_left || !crop_top || !crop_width || !crop_height) {
        ZQT_WARN(fwAR_level, "%4d:%s: Invalid arguments\n");
        return -1;
    }
    // The scaling by 65536 has to fit in 32 bits, so these products and the source and destination
    // widths must stay below 65536 or the ratio wraps. A 400 x 300 area gives 26214400 / 300 =
    // 87381, which is 1.333 in 16.16.
    uint32_t pw = sensor_w * aspect_w, ph = sensor_h * aspect_h;
    // Heights of 0 are outside what callers pass; they give ratio 0 instead of a trap.
    uint32_t rp = ph ? pw * 65536u / ph : 0;
    uint32_t rd = dst_h ? dst_w * 65536u / dst_h : 0;
    uint32_t rs = src_h ? src_w * 65536u / src_h : 0;
    ZQT_LAYER(fwAR_level, 0, "%4d:%s: Input Parameters:\n");
    ZQT_LAYER(fwAR_level, 0, "%4d:%s: \tSensor      : Width = %5d,  Height = %5d\n", int(sensor_w),
        int(sensor_h));
    ZQT_LAYER(fwAR_level, 0, "%4d:%s: \tFlags       : %s,%s,%s,%s,%s\n",
        flag_name(flags, AR_KEEP_ASPECT, "Keep Aspect Ratio"),
        flag_name(flags, AR_SHRINK_WHOLE_SRC, "Shrink Whole Src"),
        flag_name(flags, AR_CROP_BY_PHYSICAL, "Crop rect by Physical area"),
        flag_name(flags, AR_CROP_BY_SOURCE, "Crop rect by Source area"),
        flag_name(flags, AR_CROP_BY_DESTINATION, "Crop rect by Destination area"));
    ZQT_LAYER(fwAR_level, 0, "%4d:%s: \tScale       : Phys  = %5d,  Src    = %5d,  Dst   = %5d\n",
        int(rp / 1024), int(rs / 1024), int(rd / 1024));
    uint32_t cw = pw, ch = ph, qw = dst_w, qh = dst_h;
    // Ratios are compared in steps of 1/64, so a small rounding difference need not cause a crop.
    // 87381 and 87400 both give 85 and leave the whole sensor area and the whole destination in
    // use.
    if (rp / 1024 != rd / 1024) {
        bool shrink = (flags & AR_SHRINK_WHOLE_SRC) != 0;
        if (rp < rd) {
            if (!shrink) {
                // A destination wider than the sensor area takes height from the crop. For 400 x
                // 300 into 320 x 180, rd is 116508 and the height becomes 26214400 / 116508 = 225,
                // with the full width of 400 kept.
                ch = rd ? pw * 65536u / rd : ch;
            } else {
                // Keeping the whole source widens the crop past the sensor area, in the same
                // example to 300 * 116508 / 65536 = 533, which the later clamp brings back to 400.
                // The picture narrows inside the destination to 87381 * 180 / 65536 = 239 before
                // alignment.
                cw = ph * rd / 65536u;
                qw = rp * qh / 65536u;
            }
        } else {
            if (!shrink) {
                cw = ph * rd / 65536u;
            } else {
                ch = rd ? pw * 65536u / rd : ch;
                qh = rp ? qw * 65536u / rp : qh;
            }
        }
    }
    uint32_t ref_w, ref_h;
    // Exactly one basis may be set. None, or several together, reach the default branch, which
    // fails before the outputs are written.
    switch (flags & (AR_CROP_BY_PHYSICAL | AR_CROP_BY_SOURCE | AR_CROP_BY_DESTINATION)) {
    case AR_CROP_BY_SOURCE:
        cw = pw ? src_w * cw / pw : 0;
        ch = ph ? src_h * ch / ph : 0;
        ref_w = src_w, ref_h = src_h;
        break;
    case AR_CROP_BY_DESTINATION:
        cw = pw ? dst_w * cw / pw : 0;
        ch = ph ? dst_h * ch / ph : 0;
        ref_w = dst_w, ref_h = dst_h;
        break;
    case AR_CROP_BY_PHYSICAL:
        ref_w = pw, ref_h = ph;
        break;
    default:
        ZQT_ERR(fwAR_level, "%4d:%s: Invalid setting for Cropping by...\n");
        return -1;
    }
    ZQT_LAYER(fwAR_level, 0, "%4d:%s: Output Parameters:\n");
    ZQT_LAYER(fwAR_level, 0,
        "%4d:%s: \tCrop        : Left  = %5d,  Top    = %5d,  Width = %5d,  Height = %5d\n",
        int((ref_w - (cw < ref_w ? cw : ref_w)) / 2), int((ref_h - (ch < ref_h ? ch : ref_h)) / 2),
        int(cw < ref_w ? cw : ref_w), int(ch < ref_h ? ch : ref_h));
    // Alignment can round up past the reference area, so the clamp follows it and keeps the crop
    // offsets from wrapping. A clamped size need not be a multiple of the step: 300 with step 8
    // aligns to 304 and is cut back to 300.
    uint32_t aw = align(cw, crop_align_w), ah = align(ch, crop_align_h);
    *crop_width = aw < ref_w ? aw : ref_w;
    *crop_height = ah < ref_h ? ah : ref_h;
    *crop_left = (ref_w - *crop_width) / 2;
    *crop_top = (ref_h - *crop_height) / 2;
    ZQT_LAYER(fwAR_level, 0,
        "%4d:%s: \tCrop Align  : Left  = %5d,  Top    = %5d,  Width = %5d,  Height = %5d\n",
        int(*crop_left), int(*crop_top), int(*crop_width), int(*crop_height));
    qw = align(qw, pos_align_w);
    qh = align(qh, pos_align_h);
    if (pos_width)
        *pos_width = qw;
    if (pos_height)
        *pos_height = qh;
    if (pos_left)
        *pos_left = (dst_w - qw) / 2;
    if (pos_top)
        *pos_top = (dst_h - qh) / 2;
    ZQT_LAYER(fwAR_level, 0,
        "%4d:%s: \tPos Align   : Left  = %5d,  Top    = %5d,  Width = %5d,  Height = %5d\n",
        pos_left ? int(*pos_left) : -1, pos_top ? int(*pos_top) : -1,
        pos_width ? int(*pos_width) : -1, pos_height ? int(*pos_height) : -1);
    ZQT_FUNC(fwAR_level, "%4d:%s: Exit ( %d x %d x %d x %d)\n", int(*crop_left), int(*crop_top),
        int(*crop_width), int(*crop_height));
    return 0;
}

// reach-kept: nothing calls it by design: lens-shading gain helper kept with its family
uint32_t lsc_apply_gain_pair(uint32_t packed, uint32_t gain_low, uint32_t gain_high, uint32_t shift)
{
    // Shifting a 32-bit value by 32 or more is undefined, hence the explicit 0. With shift 8,
    // sample 512 and gain 384 give 768, while gain 1024 gives 2048 and saturates to 1023.
    auto one = [shift](uint32_t sample, uint32_t gain) {
        uint32_t product = shift >= 32 ? 0 : (sample * gain) >> shift;
        return product > 1022 ? 1023u : product;
    };
    uint32_t low = one(packed & 0xFFFF, gain_low), high = one(packed >> 16, gain_high);
    return (low & 0xFFFF) | (high << 16);
}

// reach-kept: nothing calls it by design: lens-shading gain helper kept with its family
void lsc_apply_gain_grid(const uint32_t* src, uint32_t* dst, uint32_t width, uint32_t height,
    uint32_t pitch, const uint32_t* grid, uint32_t grid_pitch, uint32_t d, uint32_t e, uint32_t h,
    uint32_t g)
{
    if (d >= 16 || e >= 16 || h >= 16)
        return;
    uint32_t words = width / 2;
    uint32_t pax_w = 1u << d, pax_h = 1u << e;
    // Partial cells at the right edge count as whole columns. Interpolation also reads the next
    // column and the next row, so the grid needs cols + 1 entries in a row and rows + 1 rows.
    uint32_t cols = (words + pax_w - 1) / pax_w, rows = (height / 2 + pax_h - 1) / pax_h;
    uint32_t shift = d + e + h;
    auto gain = [&](uint32_t r, uint32_t i, int byte) {
        return int64_t((grid[r * grid_pitch + i] >> (8 * byte)) & 0xFF) + int64_t(g) * (1 << h);
    };
    auto apply = [&](uint32_t sample, int64_t scaled) {
        int64_t product = int64_t(sample) * scaled;
        if (product < 0)
            return 1023u;
        uint64_t v = uint64_t(product) >> shift;
        return v >= 1023 ? 1023u : uint32_t(v);
    };
    for (uint32_t r = 0; r < rows; r++) {
        for (uint32_t i = 0; i < cols; i++) {
            for (uint32_t y = 0; y < pax_h && (r * pax_h + y) * 2 + 1 < height + 1; y++) {
                uint32_t pair = r * pax_h + y;
                if (pair * 2 >= height)
                    break;
                for (uint32_t x = 0; x < pax_w; x++) {
                    uint32_t word = i * pax_w + x;
                    if (word >= words)
                        break;
                    for (uint32_t line = 0; line < 2 && pair * 2 + line < height; line++) {
                        uint32_t sample_word = src[(pair * 2 + line) * pitch + word];
                        uint32_t out[2];
                        for (int half = 0; half < 2; half++) {
                            // byte 0 high / byte 1 low of the first line, 2 / 3 of the second.
                            int byte = int(line * 2) + (half == 1 ? 0 : 1);
                            int64_t f = gain(r, i, byte), dd = gain(r, i + 1, byte),
                                    c = gain(r + 1, i, byte), ee = gain(r + 1, i + 1, byte);
                            // Bilinear blend of the four corner gains, scaled by 2^(d + e) to stay
                            // in integers. With d = e = 1, f = c = 64 and dd = ee = 96, the point
                            // x = 1, y = 0 gives 256 + 64 = 320, four times the midpoint gain of
                            // 80.
                            int64_t scaled = (f << (d + e)) + (dd - f) * x * (1 << e)
                                + (c - f) * y * (1 << d) + (f + ee - dd - c) * x * y;
                            uint32_t sample
                                = half == 0 ? (sample_word & 0xFFFF) : (sample_word >> 16);
                            out[half] = apply(sample, scaled);
                        }
                        dst[(pair * 2 + line) * pitch + word] = (out[0] & 0xFFFF) | (out[1] << 16);
                    }
                }
            }
        }
    }
}
