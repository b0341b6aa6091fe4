// The white-balance tuning record: white-point locus with its colour-temperature segments, skin,
// sky, grass and flash loci, gain limits, sensitivities, per-segment gains and matrices, the
// presets of the white-balance modes, feature flags and the colour pattern of the H3A statistics.
#include "awb_dtp.h"

#include <cstring>
#include <initializer_list>

#include "ts_dtp.h"
#include "zqt_dbg.h"

// Fills and checks one tuning record of 1201 sixteen-bit values, taken either from a tuning list
// or from the numbers built in here. A single visitor, walk, fixes the order of the values, so
// that reading a record and writing it out as values cannot drift apart. awb_dtp_lookup gives the
// list awb_parse_dtp as callback, which reads through the cursor straight into the caller's record
// and then tests it with awb_dtp_usable. When the list reports a failure, the defaults are copied
// over the caller's record; they are built once, on first use, and shared read-only.
ZQT_DBG_VARIABLE(fwawbzqt2dtp, "fwawbzqt2dtp", "AE ZQT DTP PARSER", 0x7);

namespace {

// The signed and unsigned forms of one integer type may alias, so the visitor gets the same two
// bytes without a conversion: -56 is visited as 65480, and 65480 read from a record is -56 again.
uint16_t& u(int16_t& v) { return reinterpret_cast<uint16_t&>(v); }

// Visits every value of the record in record order.
template <class F> void walk(awb_dtp_data& d, F&& f)
{
    // The full capacity n is visited whatever the count says, which keeps the record at a fixed
    // length: a locus of 20 points still takes up 50 pairs. Cr and Cb alternate here while the
    // structure holds them in two separate arrays, so a record cannot be copied into place as one
    // block.
    auto points = [&](uint16_t& count, int16_t* cr, int16_t* cb, int n) {
        f(count);
        for (int i = 0; i < n; ++i) {
            f(u(cr[i]));
            f(u(cb[i]));
        }
    };
    auto limits = [&](awb_region_limits& l) {
        f(u(l.Cr_min));
        f(u(l.Cr_max));
        f(u(l.Cb_min));
        f(u(l.Cb_max));
    };
    auto segments = [&](awb_segment_range* s) {
        for (int i = 0; i < AWB_SEGMENTS; ++i) {
            f(s[i].segments_0);
            f(s[i].segments_1);
        }
    };
    auto locus = [&](awb_locus_tuning& l) {
        points(l.points, l.Cr, l.Cb, AWB_POINTS);
        f(l.radius);
        limits(l.region_limits);
        segments(l.segments);
    };
    awb_wb_tuning& wb = d.wb_tuning_data;
    points(wb.points, wb.Cr, wb.Cb, AWB_POINTS);
    for (auto& r : wb.radius)
        for (uint16_t& v : r)
            f(v);
    limits(wb.region_limits);
    segments(wb.segments);
    f(d.awb_subsegment_high_light.start_segment);
    f(d.awb_subsegment_high_light.end_segment);
    f(d.total_exposure_middle_ms);
    f(d.awb_subsegment_middle_light.start_segment);
    f(d.awb_subsegment_middle_light.end_segment);
    f(d.total_exposure_low_ms);
    f(d.awb_subsegment_low_light.start_segment);
    f(d.awb_subsegment_low_light.end_segment);
    locus(d.skin_tuning_data);
    locus(d.sky_tuning_data);
    limits(d.grass_region_limits);
    auto& g = d.wb_color_gain_limits;
    // Pointers are listed, not values, because the parser writes through them; a list of values
    // would only change copies.
    for (uint16_t* v :
        {&g.min_gainR, &g.max_gainR, &g.min_gainG, &g.max_gainG, &g.min_gainB, &g.max_gainB})
        f(*v);
    f(d.module_sensitivity_count);
    for (auto& row : d.module_sensitivity)
        for (uint16_t& v : row)
            f(v);
    for (auto& p : d.gains) {
        f(p.wb_gains_0);
        f(p.wb_gains_1);
    }
    for (auto& m : d.ccms)
        for (int16_t& v : m)
            f(u(v));
    for (auto& t : d.flash_tuning) {
        points(t.points, t.Cr, t.Cb, AWB_FLASH_POINTS);
        f(t.radius);
    }
    f(d.flash_kelvins);
    f(d.flash_gain_R);
    f(d.flash_gain_B);
    f(d.levels.saturation_level);
    f(d.levels.dark_level);
    auto& m = d.manufactory_settings;
    // The arrays decay to pointers in this list and lose their length, so the bound of 16 has to
    // be written out.
    for (uint16_t* a : {m.field_10, m.field_11, m.field_12, m.field_13})
        for (int i = 0; i < 16; ++i)
            f(a[i]);
    for (uint16_t& v : m.field_2)
        f(v);
    for (uint16_t& v : m.field_3)
        f(v);
    f(m.field_4);
    for (auto& t : d.awb_modes_tuning) {
        f(t.start_segment);
        f(t.end_segment);
        for (int16_t& v : t.ccms)
            f(u(v));
    }
    f(d.awb_alg_features.yellow_cast_segment);
    f(d.awb_alg_features.alg_flags);
    auto& p = d.dtp_h3a_pattern;
    for (uint16_t* v :
        {&p.red_index, &p.green1_index, &p.blue_index, &p.green2_index, &p.unsat_pix_pax_percents})
        f(*v);
}

// The source is a reference to an array, so sizeof gives all 18 bytes; for a plain pointer it
// would give the size of the pointer. The target must have room for nine values.
void set_matrix(int16_t* to, const int16_t (&from)[9]) { memcpy(to, from, sizeof(from)); }

awb_dtp_data make_defaults()
{
    // The braces zero the whole record, so list entries past a point count, and whatever is not
    // set below, read as zero.
    awb_dtp_data d{};
    awb_wb_tuning& wb = d.wb_tuning_data;
    static const int16_t cb[20] = {39, 31, 23, 15, 7, -1, -9, -17, -25, -32, -40, -48, -56, -63,
        -71, -78, -86, -93, -101, -108};
    wb.points = 20;
    for (int i = 0; i < 20; ++i) {
        wb.Cr[i] = int16_t(-56 + 8 * i);
        wb.Cb[i] = cb[i];
        // Only the first 19 of the 20 points get radii, as many as there are gaps between
        // neighbouring points; entry 19 keeps its zeros.
        if (i < 19) {
            wb.radius[i][0] = 64;
            wb.radius[i][1] = 100;
            wb.radius[i][2] = 196;
        }
    }
    wb.region_limits = {-256, 256, -256, 256};
    static const uint16_t seg[14][2] = {{255, 255}, {255, 255}, {0, 0}, {1, 1}, {2, 3}, {3, 4},
        {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16}, {17, 17}, {255, 255}};
    for (int s = 0; s < 14; ++s)
        wb.segments[s] = {seg[s][0], seg[s][1]};
    d.awb_subsegment_high_light = d.awb_subsegment_middle_light = d.awb_subsegment_low_light
        = {255, 255};
    d.total_exposure_middle_ms = 5;
    d.total_exposure_low_ms = 100;

    static const int16_t skin_cr[24] = {-50, -46, -42, -38, -34, -30, -26, -22, -18, -14, -10, -6,
        -2, 2, 6, 10, 16, 22, 28, 34, 40, 46, 52, 56};
    static const int16_t skin_cb[24] = {-31, -34, -37, -40, -43, -47, -50, -54, -58, -61, -65, -68,
        -72, -75, -78, -81, -84, -87, -89, -90, -90, -89, -87, -84};
    d.skin_tuning_data.points = 24;
    memcpy(d.skin_tuning_data.Cr, skin_cr, sizeof(skin_cr));
    memcpy(d.skin_tuning_data.Cb, skin_cb, sizeof(skin_cb));
    d.skin_tuning_data.radius = 25;
    d.skin_tuning_data.region_limits = {-60, 65, -100, -25};
    static const int16_t sky_cr[23] = {-100, -98, -96, -94, -92, -88, -84, -80, -76, -72, -68, -64,
        -60, -56, -52, -48, -44, -40, -36, -30, -24, -18, -12};
    static const int16_t sky_cb[23] = {48, 43, 38, 33, 28, 19, 11, 3, -5, -12, -19, -25, -31, -36,
        -41, -46, -50, -53, -56, -59, -62, -63, -64};
    d.sky_tuning_data.points = 23;
    memcpy(d.sky_tuning_data.Cr, sky_cr, sizeof(sky_cr));
    memcpy(d.sky_tuning_data.Cb, sky_cb, sizeof(sky_cb));
    d.sky_tuning_data.radius = 25;
    d.sky_tuning_data.region_limits = {-115, -5, -75, 55};
    for (int s = 0; s < 14; ++s)
        d.skin_tuning_data.segments[s] = d.sky_tuning_data.segments[s] = {255, 255};
    d.grass_region_limits = {-45, -50, -75, -30};
    d.wb_color_gain_limits = {180, 370, 256, 256, 220, 456};
    d.module_sensitivity_count = 1;
    for (auto& row : d.module_sensitivity) {
        row[0] = 550;
        row[1] = 603;
        row[2] = 493;
    }
    static const uint16_t gains[14][2]
        = {{370, 223}, {364, 224}, {356, 226}, {347, 232}, {336, 241}, {323, 254}, {308, 271},
            {292, 293}, {275, 318}, {256, 346}, {235, 379}, {213, 416}, {189, 455}, {163, 500}};
    // The gains are 8.8 fixed point, so 256 is 1.0: segment 9 has red 256 (1.0) and blue 346
    // (about 1.35). From each segment to the next, red falls and blue rises.
    for (int s = 0; s < 14; ++s)
        d.gains[s] = {gains[s][0], gains[s][1]};
    // Each row of the three matrices adds up to 256, as in 423 - 92 - 75, so equal red, green and
    // blue inputs give equal outputs. A changed coefficient has to be balanced within its row, or
    // greys take on a tint.
    static const int16_t warm[9] = {423, -92, -75, -57, 379, -66, -2, -143, 401};
    static const int16_t mid[9] = {404, -79, -69, -68, 373, -49, -12, -194, 462};
    static const int16_t cold[9] = {379, -13, -110, -86, 386, -44, -45, -246, 547};
    for (int s = 0; s < 14; ++s)
        set_matrix(d.ccms[s], s <= 7 ? warm : s <= 10 ? mid : cold);

    awb_flash_tuning& f0 = d.flash_tuning[0];
    f0.points = 20;
    // Needs the white-point locus filled above: its 20 points are copied, not referenced, so a
    // later change to one list does not reach the other.
    memcpy(f0.Cr, wb.Cr, 20 * sizeof(int16_t));
    memcpy(f0.Cb, wb.Cb, 20 * sizeof(int16_t));
    static const int16_t f1[2][8]
        = {{30, 20, 10, 0, -10, -20, -30, -40}, {-60, -50, -40, -30, -20, -10, 0, 10}};
    static const int16_t f2[2][5] = {{-40, -30, -20, -10, 0}, {-10, -20, -30, -40, -50}};
    static const int16_t f3[2][3] = {{-30, -25, -20}, {-30, -35, -40}};
    d.flash_tuning[1].points = 8;
    memcpy(d.flash_tuning[1].Cr, f1[0], sizeof(f1[0]));
    memcpy(d.flash_tuning[1].Cb, f1[1], sizeof(f1[1]));
    d.flash_tuning[2].points = 5;
    memcpy(d.flash_tuning[2].Cr, f2[0], sizeof(f2[0]));
    memcpy(d.flash_tuning[2].Cb, f2[1], sizeof(f2[1]));
    d.flash_tuning[3].points = 3;
    memcpy(d.flash_tuning[3].Cr, f3[0], sizeof(f3[0]));
    memcpy(d.flash_tuning[3].Cb, f3[1], sizeof(f3[1]));
    for (auto& t : d.flash_tuning)
        t.radius = 8;
    d.flash_kelvins = 5000;
    d.flash_gain_R = 368;
    d.flash_gain_B = 400;
    d.levels = {0, 8};
    auto& m = d.manufactory_settings;
    static const uint16_t f10[16]
        = {1, 40, 60, 80, 100, 100, 100, 100, 100, 100, 100, 100, 80, 30, 0, 0};
    static const uint16_t f11[16] = {0, 0, 1, 5, 50, 100, 100, 100, 100, 10, 2, 1, 1, 0, 0, 0};
    memcpy(m.field_10, f10, sizeof(f10));
    memcpy(m.field_11, f11, sizeof(f11));
    for (int i = 0; i < 16; ++i)
        m.field_12[i] = m.field_13[i] = 100;
    static const uint16_t f3w[8] = {200, 50, 25, 50, 75, 100, 0, 0};
    m.field_2[0] = 100;
    m.field_2[1] = 80;
    m.field_2[2] = 60;
    memcpy(m.field_3, f3w, sizeof(f3w));
    m.field_4 = AWB_CHECK_WORD;
    static const uint16_t modes[12][2] = {{0, 13}, {0, 13}, {5, 7}, {6, 8}, {1, 3}, {10, 12},
        {7, 9}, {10, 12}, {7, 9}, {0, 3}, {4, 9}, {11, 13}};
    for (int i = 0; i < 12; ++i) {
        d.awb_modes_tuning[i].start_segment = modes[i][0];
        d.awb_modes_tuning[i].end_segment = modes[i][1];
        // The matrix goes by the index of the mode and is not derived from its segment range, so a
        // new range in the table above leaves the matrix as it is.
        set_matrix(d.awb_modes_tuning[i].ccms,
            (i == 5 || i == 7)       ? cold
                : (i == 6 || i == 8) ? mid
                                     : warm);
    }
    d.awb_alg_features.yellow_cast_segment = 255;
    d.awb_alg_features.alg_flags = 8;
    d.dtp_h3a_pattern = {1, 0, 2, 3, 90};
    return d;
}

} // namespace

const awb_dtp_data& awb_dtp_defaults()
{
    // The language runs this initialisation once, even when several threads arrive together.
    static const awb_dtp_data defaults = make_defaults();
    return defaults;
}

bool awb_dtp_usable(const awb_dtp_data& t)
{
    // A count equal to the capacity is still valid, since 50 points use the indices 0 to 49.
    if (t.wb_tuning_data.points > AWB_POINTS || t.skin_tuning_data.points > AWB_POINTS
        || t.sky_tuning_data.points > AWB_POINTS)
        return false;
    for (const auto& f : t.flash_tuning)
        if (f.points > AWB_FLASH_POINTS)
            return false;
    // The four indices also place the reported gains into four slots: a permutation of 0...3.
    const auto& p = t.dtp_h3a_pattern;
    // Each index sets its own bit, so four different ones give 15: the defaults 1, 0, 2, 3 make 2
    // + 1 + 4 + 8. A repeated index leaves a bit clear: 1, 1, 2, 3 gives 14 and is refused.
    unsigned seen = 0;
    for (uint16_t i : {p.red_index, p.green1_index, p.blue_index, p.green2_index}) {
        // Tested before the shift, because shifting by the width of the type or more is undefined.
        if (i > 3)
            return false;
        seen |= 1u << i;
    }
    return seen == 0xF;
}

// reach-kept: test seam: the record as its values, for the tests
void awb_dtp_to_values(const awb_dtp_data& tuning, uint16_t* values)
{
    // walk takes a record it may change, so the constant one is copied first. The target needs
    // room for AWB_DTP_VALUES entries.
    awb_dtp_data copy = tuning;
    uint32_t i = 0;
    walk(copy, [&](uint16_t& v) { values[i++] = v; });
}

int awb_parse_dtp(void* tuning, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!tuning || !cursor || !ops)
        return -1;
    auto* d = static_cast<awb_dtp_data*>(tuning);
    // The values land in the caller's record before they are checked, so after a refusal it holds
    // the refused values and must not be used until something overwrites it.
    walk(*d, [&](uint16_t& v) { v = uint16_t(ops->read16(cursor)); });
    // Counts beyond the point lists and a pattern that is no permutation of the four gain
    // slots would send the estimation outside its arrays: such a record is not used.
    if (!awb_dtp_usable(*d)) {
        ZQT_WARN(fwawbzqt2dtp_level,
            "%4d:%s: AWB record refused: locus point count or colour pattern out of range\n");
        return -1;
    }
    return 0;
}

int awb_dtp_lookup(awb_dtp_data* tuning, ts_dtp* list)
{
    if (!tuning || !list)
        return -1;
    // A result of -1 with valid arguments still leaves a complete record behind, so a caller can
    // go on with the defaults.
    if (ts_dtp_process(list, DTP_ALG_AWB, 1, DTP_RECORD_MODE_ALL, 2, 0, awb_parse_dtp, tuning) == 0)
        return 0;
    *tuning = awb_dtp_defaults();
    return -1;
}
