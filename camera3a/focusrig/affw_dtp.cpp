// The auto-focus tuning sections read from the DTP records: every value through the record's
// reader operations in file order, every table allocated with its count. A count that runs
// past the record's data fails the parse before anything is allocated for it.
#include "affw_dtp.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ts_dtp.h"
#include "zqt_dbg.h"

// Fills the four tuning sections of an affw_dtp from DTP records and frees them again.
// affw_zqt2_parse_dtp_content pairs each section with its parser, passes both to ts_dtp_process
// and stops at the first failure. A parser wraps the cursor and operations in a Reader, copies
// scalars in record order and calls table before filling a counted array, so moving one read
// shifts the values after it. The section owns its tables until the matching deinit function runs.
// It must be zeroed or released before parsing, because table overwrites the old pointer without
// freeing it.
ZQT_DBG_VARIABLE(fwfocdtp, "fwfocdtp", "AF/CAF Algorithm ZQT 2 - Dinamic tunning parameters", 3);

namespace {

// Borrows the cursor and the operations for one parser call. Reads report no error of their own;
// trouble shows later through left and ok.
struct Reader {
    dtp_cursor* cursor;
    const dtp_reader_ops* ops;
    uint32_t u32() { return ops->read32(cursor); }
    uint16_t u16() { return uint16_t(ops->read16(cursor)); }
    uint8_t u8() { return uint8_t(ops->read8(cursor)); }
    // Bytes still unread in the record. An overrun cursor, or one whose position lies beyond the
    // end, gives 0 instead of a wrapped difference, so the next table call refuses its count.
    uint64_t left() const
    {
        return cursor->overrun || cursor->pos > cursor->end ? 0
                                                            : uint64_t(cursor->end - cursor->pos);
    }
    // Depends on the reader operations setting overrun. Parsers test it once after the last read,
    // which covers the scalars that no table check has measured.
    bool ok() const { return cursor->overrun == 0; }
};

// Allocates `count` elements for a table whose elements take `file_bytes` in the record. A
// zero count, or one the record's remaining data cannot hold, counts as a failed allocation.
template <typename T> bool table(T*& out, uint64_t count, uint64_t file_bytes, const Reader& r)
{
    // Cleared before the checks, so a refused table leaves null and the release functions skip it.
    out = nullptr;
    // With 5 bytes left, a count of 3 two-byte elements needs 6 and is refused, while a count of 2
    // passes. The product is 64-bit, so a large 32-bit count cannot wrap to a small size.
    if (count == 0 || count * file_bytes > r.left())
        return false;
    // The memory size comes from T, not from file_bytes, since a struct in memory may hold
    // pointers and padding that the record lacks. calloc zeroes the elements, which
    // release_tunings relies on when a parse stops halfway.
    out = static_cast<T*>(calloc(size_t(count), sizeof(T)));
    return out != nullptr;
}

// Consumes exactly kFilterBytes from the record. The caller has already checked that much through
// table, so the two must change together.
void read_filter(Reader& r, h3a_af_filter* f)
{
    for (int16_t& c : f->coef)
        c = int16_t(r.u16());
    f->hp2lp = r.u16();
    f->fv2green_idx = r.u32();
    f->filt_prm = r.u32();
}
// 22 bytes of coefficients, 2 for hp2lp and 4 for each of the two 32-bit values: 32 bytes per
// filter in the record.
constexpr uint64_t kFilterBytes = 11 * 2 + 2 + 4 + 4;

// Free accepts null, and the pointer is cleared afterwards, so releasing the same table twice
// frees it once.
template <typename T> void release(T*& p)
{
    free(p);
    p = nullptr;
}

// Shared entry check of the four parsers. It also logs the entry, so it has to run before anything
// else in them.
bool args_ok(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Enter\n");
    if (!section || !cursor || !ops) {
        ZQT_ERR(fwfocdtp_level, "%4d:%s: AFFW : Null pointer!\n");
        return false;
    }
    return true;
}

// Logs which step failed and returns 1, so that a parser can return the call directly. The number
// is local to the calling parser: 3 means a different table in each section.
int fail_dtp_memory(int number)
{
    ZQT_ERR(fwfocdtp_level, "%4d:%s: AFFW : %d: Unable to allocate DTP memory\n", number);
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit fail\n");
    return 1;
}

} // namespace

// Parses the af section. Returns 0 on success, or 1 after releasing the tables read so far. Apart
// from f2g_ratio, every table here is mandatory, because table refuses a zero count.
int affw_dtp_afsupp3_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!args_ok(section, cursor, ops))
        return 1;
    dtp_af& a = *static_cast<dtp_af*>(section);
    Reader r{cursor, ops};
    // The fail lambda captures this by reference, so it must be set before the table call it
    // describes.
    int number = 0;
    auto fail = [&](const char* text) {
        ZQT_ERR(fwfocdtp_level, text, number);
        ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit fail\n");
        // The deinit function takes a whole affw_dtp, so the section is copied into a zeroed one,
        // released there and copied back with null pointers. This also frees pointers of tables
        // not reached yet, which is why they must be null or own heap memory on entry.
        affw_dtp tmp{};
        tmp.af = a;
        affw_zqt2_dtp_af_deinit(&tmp);
        a = tmp.af;
        return 1;
    };
    const char* kBuffer1 = "%4d:%s: AFFW : %d Unable to allocate buffer!\n";
    const char* kBuffer = "%4d:%s: AFFW : %d Unable to allocate buffer\n";

    a.af_noise_vs_gain_size = r.u16();
    number = 1;
    if (!table(a.af_noise_vs_gain, a.af_noise_vs_gain_size, 2, r))
        return fail(kBuffer1);
    for (uint32_t i = 0; i < a.af_noise_vs_gain_size; ++i)
        a.af_noise_vs_gain[i] = r.u16();
    a.af_noise_param = r.u16();
    a.f2g_ratio_size = r.u16();
    // The record still carries one 16-bit value when the count is zero. Without reading it,
    // f2g_param and everything after would be taken two bytes too early. The f2g_ratio pointer
    // keeps its earlier value on this path.
    if (a.f2g_ratio_size == 0) {
        (void)r.u16(); // a single placeholder stands for the empty table
    } else {
        number = 2;
        if (!table(a.f2g_ratio, a.f2g_ratio_size, 2, r))
            return fail(kBuffer1);
        for (uint32_t i = 0; i < a.f2g_ratio_size; ++i)
            a.f2g_ratio[i] = r.u16();
    }
    a.f2g_param = r.u16();
    a.af_noise_vs_Y_size = r.u16();
    number = 3;
    if (!table(a.af_noise_vs_Y, a.af_noise_vs_Y_size, 4, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.af_noise_vs_Y_size; ++i) {
        // The record stores the pair in the opposite order to the array: values 5, 9 end up as
        // word[1] = 5 and word[0] = 9.
        a.af_noise_vs_Y[i].word[1] = r.u16();
        a.af_noise_vs_Y[i].word[0] = r.u16();
    }
    for (uint32_t& w : a.af_noise_prm)
        w = r.u32();
    a.af_h3a_filters_num_0 = r.u16();
    number = 4;
    // Two filter tables follow each other, each with its own count, and use the full 32-byte
    // filter layout.
    if (!table(a.af_h3a_filt_0, a.af_h3a_filters_num_0, kFilterBytes, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.af_h3a_filters_num_0; ++i)
        read_filter(r, &a.af_h3a_filt_0[i]);
    a.af_h3a_filters_num_1 = r.u16();
    number = 5;
    if (!table(a.af_h3a_filt_1, a.af_h3a_filters_num_1, kFilterBytes, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.af_h3a_filters_num_1; ++i)
        read_filter(r, &a.af_h3a_filt_1[i]);
    a.af_search_prm[0] = r.u16();
    a.af_search_prm[1] = r.u16();
    a.algorithm_type = r.u16();
    a.min_step_size = r.u32();
    a.min_position = int32_t(r.u32());
    a.max_position = int32_t(r.u32());
    a.lens_init_pos = int32_t(r.u32());
    a.af_step_params_size = r.u16();
    number = 6;
    // Four 32-bit words per entry, 16 bytes. The byte size given to table must match what the loop
    // below reads, or the bounds check covers the wrong amount.
    if (!table(a.af_step_params, a.af_step_params_size, 16, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.af_step_params_size; ++i)
        for (int32_t& w : a.af_step_params[i].word)
            w = int32_t(r.u32());
    a.af_pos_tol_size = r.u16();
    number = 7;
    if (!table(a.af_pos_tol, a.af_pos_tol_size, 10, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.af_pos_tol_size; ++i)
        for (uint16_t& w : a.af_pos_tol[i].word)
            w = r.u16();
    a.orient_modes_size = r.u16();
    number = 8;
    // The row types fix these sizes: ten 16-bit values make 20 bytes here, seven make 14 for
    // pri_modes, ten 32-bit values make 40 for pri_types and 37 16-bit values make 74 for
    // spec_params.
    if (!table(a.orient_modes, a.orient_modes_size, 20, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.orient_modes_size; ++i)
        for (uint16_t& w : a.orient_modes[i])
            w = r.u16();
    a.pri_modes_size = r.u16();
    number = 9;
    if (!table(a.pri_modes, a.pri_modes_size, 14, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.pri_modes_size; ++i)
        for (uint16_t& w : a.pri_modes[i])
            w = r.u16();
    a.pri_types_size = r.u16();
    number = 10;
    if (!table(a.pri_types, a.pri_types_size, 40, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.pri_types_size; ++i)
        for (uint32_t& w : a.pri_types[i])
            w = r.u32();
    a.spec_params_size = r.u16();
    number = 11;
    if (!table(a.spec_params, a.spec_params_size, 74, r))
        return fail(kBuffer);
    for (uint32_t i = 0; i < a.spec_params_size; ++i)
        for (uint16_t& w : a.spec_params[i])
            w = r.u16();
    // Catches a record that ended inside scalars, for example after the last table count was
    // accepted. Number 12 therefore means a short record, although the text is the one used for
    // allocation.
    if (!r.ok()) {
        number = 12;
        return fail(kBuffer);
    }
    ZQT_LAYER(fwfocdtp_level, 0, "%4d:%s: AFFW : af_noise_vs_gain_size = %d\n",
        int(a.af_noise_vs_gain_size));
    ZQT_LAYER(fwfocdtp_level, 0, "%4d:%s: AFFW : af_h3a_filters_num_0 = %d\n",
        int(a.af_h3a_filters_num_0));
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit OK\n");
    return 0;
}

// Parses the caf section by the same scheme as the af parser, with the step number passed to fail
// directly. Only fv2green_vs_gain may be empty; a zero count in any other table makes the parse
// return 1.
int affw_dtp_cafsupp3_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!args_ok(section, cursor, ops))
        return 1;
    dtp_caf& k = *static_cast<dtp_caf*>(section);
    Reader r{cursor, ops};
    // Releases through a temporary affw_dtp as the af parser does, and so has the same need for
    // null or owned pointers on entry.
    auto fail = [&](int number) {
        affw_dtp tmp{};
        tmp.caf = k;
        affw_zqt2_dtp_caf_deinit(&tmp);
        k = tmp.caf;
        return fail_dtp_memory(number);
    };
    k.f_numbers_count = r.u16();
    if (!table(k.f_numbers, k.f_numbers_count, 2, r))
        return fail(1);
    for (uint32_t i = 0; i < k.f_numbers_count; ++i)
        k.f_numbers[i] = r.u16();
    k.caf_ranges_size = r.u32();
    if (!table(k.caf_ranges, k.caf_ranges_size, 10, r))
        return fail(2);
    // Rows are stored back to front: the first value read goes to index 4 and the last to index 0.
    // affw_eeprom_apply writes indexes 4 and 3, which are the first two values of a row in the
    // record. The index is signed so that the loop can end below zero.
    for (uint32_t i = 0; i < k.caf_ranges_size; ++i)
        for (int w = 4; w >= 0; --w)
            k.caf_ranges[i][w] = r.u16();
    k.caf_step_prm_size = r.u32();
    if (!table(k.caf_step_prm, k.caf_step_prm_size, 8, r))
        return fail(3);
    // Reversed like the ranges above, with four values per row: record values 1, 2, 3, 4 become 4,
    // 3, 2, 1 in memory.
    for (uint32_t i = 0; i < k.caf_step_prm_size; ++i)
        for (int w = 3; w >= 0; --w)
            k.caf_step_prm[i][w] = r.u16();
    k.caf_mes_prm = r.u32();
    // Describes four tables of the same shape so that one loop can read them. The array order is
    // the record order, and the pointers lead into the section itself, so fail sees each table as
    // soon as it is allocated.
    struct PositionTable {
        uint32_t* size;
        int32_t** table;
        const char* name;
    } positions[] = {
        {&k.mac_mes_position_size, &k.mac_mes_position, "mac_mes_position"},
        {&k.inf_mes_position_size, &k.inf_mes_position, "inf_mes_position"},
        {&k.mac_position_size, &k.mac_position, "mac_position"},
        {&k.inf_position_size, &k.inf_position, "inf_position"},
    };
    int number = 4;
    for (PositionTable& p : positions) {
        *p.size = r.u32();
        // A count of 0x40000000 times 4 would be 0 in 32-bit arithmetic; the 64-bit product in
        // table keeps it at 4 GiB and compares that with the bytes left.
        if (!table(*p.table, *p.size, 4, r))
            return fail(number);
        // Steps 4 to 7 belong to these four tables, so the next table below starts at 8. Adding a
        // position table means renumbering the later steps.
        ++number;
        for (uint32_t i = 0; i < *p.size; ++i) {
            (*p.table)[i] = int32_t(r.u32());
            ZQT_LAYER(fwfocdtp_level, 0, "%4d:%s: AFFW : %s[%d] = %d\n", p.name, int(i),
                int((*p.table)[i]));
        }
    }
    k.caf_scalar_1 = r.u16();
    k.caf_scalar_0 = r.u16();
    k.caf_hp2lp = r.u16();
    k.caf_green_min = r.u16();
    k.caf_h3a_filt_1_size = r.u32();
    // These rows hold eleven coefficients and nothing else, 22 bytes, unlike the 32-byte filters
    // of the af section. The filt_1 table comes before filt_0 in the record.
    if (!table(k.caf_h3a_filt_1, k.caf_h3a_filt_1_size, 22, r))
        return fail(8);
    for (uint32_t i = 0; i < k.caf_h3a_filt_1_size; ++i)
        for (int16_t& w : k.caf_h3a_filt_1[i])
            w = int16_t(r.u16());
    k.caf_h3a_filt_0_size = r.u32();
    if (!table(k.caf_h3a_filt_0, k.caf_h3a_filt_0_size, 22, r))
        return fail(9);
    for (uint32_t i = 0; i < k.caf_h3a_filt_0_size; ++i)
        for (int16_t& w : k.caf_h3a_filt_0[i])
            w = int16_t(r.u16());
    k.flp_tol_coefs_size = r.u32();
    // 21 signed 16-bit values per row, 42 bytes.
    if (!table(k.flp_tol_coefs, k.flp_tol_coefs_size, 42, r))
        return fail(10);
    for (uint32_t i = 0; i < k.flp_tol_coefs_size; ++i)
        for (int16_t& w : k.flp_tol_coefs[i])
            w = int16_t(r.u16());
    k.fv2green_vs_gain_size = r.u16();
    // Same placeholder rule as f2g_ratio in the af section: the extra value must be consumed so
    // that fv2green_rows is read from the right place.
    if (k.fv2green_vs_gain_size == 0) {
        (void)r.u16(); // a single placeholder stands for the empty table
    } else {
        if (!table(k.fv2green_vs_gain, k.fv2green_vs_gain_size, 2, r))
            return fail(11);
        for (uint32_t i = 0; i < k.fv2green_vs_gain_size; ++i)
            k.fv2green_vs_gain[i] = r.u16();
    }
    k.fv2green_rows = r.u16();
    for (uint8_t& b : k.caf_bytes_0)
        b = r.u8();
    for (uint8_t& b : k.caf_bytes_1)
        b = r.u8();
    // The 16-bit value after the twenty bytes takes the twentieth byte's place (low byte).
    k.caf_bytes_1[19] = uint8_t(r.u16());
    k.caf_scalar_5 = r.u16();
    k.caf_scalar_6 = r.u16();
    k.caf_scalar_7 = r.u16();
    k.caf_scalar_8 = r.u16();
    k.caf_all_zones_cnt = r.u16();
    if (!table(k.caf_all_zones, k.caf_all_zones_cnt, 2, r))
        return fail(12);
    for (uint32_t i = 0; i < k.caf_all_zones_cnt; ++i)
        k.caf_all_zones[i] = r.u16();
    k.caf_zones_hi_prior_cnt = r.u16();
    if (!table(k.caf_zones_hi_prior, k.caf_zones_hi_prior_cnt, 2, r))
        return fail(13);
    for (uint32_t i = 0; i < k.caf_zones_hi_prior_cnt; ++i)
        k.caf_zones_hi_prior[i] = r.u16();
    // Number 14 reports a record that ran out, not a failed table.
    if (!r.ok())
        return fail(14);
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit : success\n");
    return 0;
}

// Parses the hllc section. Mostly scalars, followed by optional tables: here a zero count is
// valid, has no placeholder in the record and leaves the pointers as they were on entry.
int affw_dtp_hllc_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!args_ok(section, cursor, ops))
        return 1;
    dtp_hllc& h = *static_cast<dtp_hllc*>(section);
    Reader r{cursor, ops};
    auto fail = [&](int number) {
        affw_dtp tmp{};
        tmp.hllc = h;
        affw_zqt2_dtp_hllc_deinit(&tmp);
        h = tmp.hllc;
        return fail_dtp_memory(number);
    };
    h.lens_min = int32_t(r.u32());
    h.lens_max = int32_t(r.u32());
    h.piezo_pulse_time = r.u32();
    h.piezo_pos_denom = r.u32();
    h.piezo_pos_num = r.u32();
    h.piezo_tal = r.u8();
    h.piezo_tah = r.u8();
    h.piezo_tbl = r.u8();
    h.piezo_tbh = r.u8();
    h.piezo_period = r.u8();
    h.lens_type = r.u8();
    // The list order is the order of the values in the record, so it must not be sorted or
    // regrouped.
    for (uint32_t* w :
        {&h.measurement_time, &h.pwm_per_lsb_denom, &h.target_pos_thr, &h.move2pos_timeout_max,
            &h.min_position_diff_thr, &h.rough_step_size, &h.fine_step_size, &h.lens_reg_size})
        *w = r.u32();
    h.anti_hyst_step = r.u16();
    h.vcm_move_steps = r.u16();
    h.vcm_diff_delta = r.u16();
    for (uint32_t* w : {&h.vcm_hyst_period_us, &h.vcm_min_us_per_lsb, &h.vcm_aprox_step_delay,
             &h.vcm_diff_mv_time, &h.vcm_diff_ps_time})
        *w = r.u32();
    // The 24 words are kept as they come. Reading them also moves the cursor 96 bytes on, to
    // lens_test_enable.
    for (uint32_t& w : h.hllc_reserved)
        w = r.u32();
    h.lens_test_enable = r.u8();
    h.test_steps_cnt = r.u16();
    // One count serves two tables stored one after the other, all steps first and then all delays.
    // With a count of 3 the record holds 6 bytes of steps and 6 of delays.
    if (h.test_steps_cnt) {
        if (!table(h.test_steps, h.test_steps_cnt, 2, r))
            return fail(1);
        for (uint32_t i = 0; i < h.test_steps_cnt; ++i)
            h.test_steps[i] = r.u16();
        // Checked again, since the steps have already used up part of the record. If this fails,
        // test_steps is released by fail.
        if (!table(h.test_delays, h.test_steps_cnt, 2, r))
            return fail(2);
        for (uint32_t i = 0; i < h.test_steps_cnt; ++i)
            h.test_delays[i] = r.u16();
    }
    h.hllc_extra_cnt = r.u32();
    if (h.hllc_extra_cnt) {
        if (!table(h.hllc_extra, h.hllc_extra_cnt, 4, r))
            return fail(3);
        for (uint32_t i = 0; i < h.hllc_extra_cnt; ++i)
            h.hllc_extra[i] = r.u32();
    }
    if (!r.ok())
        return fail(4);
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit : success\n");
    return 0;
}

namespace {

// Reads one list of per-mode tunings, each with up to two filter tables. Returns false after
// logging base for the list, base + 1 for filter_0 or base + 2 for filter_1. It releases nothing:
// what was allocated stays reachable through out.
bool read_mode_tunings(Reader& r, af_mode_tuning*& out, uint8_t count, int base)
{
    if (count == 0)
        return true;
    // 46 bytes is the least an entry can take: eleven 32-bit key words and two count bytes. Two
    // entries thus need 92 bytes left. The filters vary in number, so they are checked separately
    // when their counts are known.
    if (!table(out, count, 44 + 2, r)) {
        fail_dtp_memory(base);
        return false;
    }
    for (uint32_t t = 0; t < count; ++t) {
        af_mode_tuning& m = out[t];
        for (uint32_t& w : m.mode_key)
            w = r.u32();
        m.filter_0_count = r.u8();
        // A zero count is valid here, and the pointer stays null from calloc.
        if (m.filter_0_count) {
            if (!table(m.filter_0, m.filter_0_count, kFilterBytes, r)) {
                fail_dtp_memory(base + 1);
                return false;
            }
            for (uint32_t i = 0; i < m.filter_0_count; ++i)
                read_filter(r, &m.filter_0[i]);
        }
        m.filter_1_count = r.u8();
        if (m.filter_1_count) {
            if (!table(m.filter_1, m.filter_1_count, kFilterBytes, r)) {
                fail_dtp_memory(base + 2);
                return false;
            }
            for (uint32_t i = 0; i < m.filter_1_count; ++i)
                read_filter(r, &m.filter_1[i]);
        }
    }
    return true;
}

} // namespace

// Parses the affw section. Unlike the other three parsers it does not release on failure; tables
// read up to then stay in the section until affw_zqt2_dtp_affw_deinit is called.
int affw_dtp_affw_apply(void* section, dtp_cursor* cursor, const dtp_reader_ops* ops)
{
    if (!args_ok(section, cursor, ops))
        return 1;
    dtp_affw& f = *static_cast<dtp_affw*>(section);
    Reader r{cursor, ops};
    f.ft_wvs = r.u16();
    f.ft_whs = r.u16();
    f.ft_vwc = r.u16();
    f.ft_hwc = r.u16();
    f.caf_fixed_h3a = r.u8();
    f.fixed_wvs = r.u16();
    f.fixed_whs = r.u16();
    f.fixed_vwc = r.u16();
    f.fixed_hwc = r.u16();
    f.af_skip_frames = r.u16();
    f.max_af_paxels = r.u16();
    f.max_caf_paxels = r.u16();
    f.mde_enable = r.u8();
    f.caf_cfg_param = r.u16();
    f.af_enable = r.u8();
    f.caf_enable = r.u8();
    f.trace_enable = r.u8();
    f.bracketing_enable = r.u8();
    f.bracketing_step = r.u16();
    f.filt_select_enable = r.u8();
    f.filt_test_step = r.u16();
    f.filt_test_count = r.u8();
    // This table is mandatory, so a filt_test_count of zero fails the parse even when
    // filt_select_enable is 0.
    if (!table(f.filt_test_coefs, f.filt_test_count, 22, r))
        return fail_dtp_memory(1);
    for (uint32_t i = 0; i < f.filt_test_count; ++i)
        for (int16_t& w : f.filt_test_coefs[i])
            w = int16_t(r.u16());
    f.caf_debug_enable = r.u8();
    f.eeprom_enable = r.u8();
    f.af_tuning_enable = r.u8();
    f.affw_af_tuning_cnt = r.u8();
    ZQT_LAYER(
        fwfocdtp_level, 0, "%4d:%s: AFFW : affw_af_tuning_cnt = %d\n", int(f.affw_af_tuning_cnt));
    // Takes step numbers 2 to 4; the caf list below takes 5 to 7, which leaves 8 for the final
    // overrun test. The helper has already logged, so only the result is passed on.
    if (!read_mode_tunings(r, f.af_tunings, f.affw_af_tuning_cnt, 2))
        return 1;
    f.caf_tuning_enable = r.u8();
    f.affw_caf_tuning_cnt = r.u8();
    ZQT_LAYER(
        fwfocdtp_level, 0, "%4d:%s: AFFW : affw_caf_tuning_cnt = %d\n", int(f.affw_caf_tuning_cnt));
    if (!read_mode_tunings(r, f.caf_tunings, f.affw_caf_tuning_cnt, 5))
        return 1;
    f.h3a_out_prm_0 = r.u32();
    f.h3a_out_prm_1 = r.u8();
    f.h3a_out_prm_2 = r.u32();
    f.h3a_out_prm_3 = r.u32();
    f.affw_reserved[0] = r.u8();
    f.affw_reserved[1] = r.u8();
    if (!r.ok())
        return fail_dtp_memory(8);
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit : success\n");
    return 0;
}

// Returns 0 when all four sections are parsed, 1 for a null argument and -1 when a record fails.
// After -1, sections parsed earlier in the loop still own their tables and need their deinit
// functions.
int affw_zqt2_parse_dtp_content(affw_dtp* dtp, ts_dtp* list)
{
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Enter\n");
    if (!dtp || !list) {
        ZQT_ERR(fwfocdtp_level, "%4d:%s: AFFW : Null pointer!\n");
        ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit %s\n", "fail");
        return 1;
    }
    // The target travels as void* and the parser casts it back, so a row must pair a parser with
    // its own section; the compiler cannot catch a mix-up.
    struct Step {
        uint32_t algorithm, key1;
        dtp_parse_fn parse;
        void* target;
        const char* message;
    } steps[] = {
        {DTP_ALG_AF, 2, affw_dtp_afsupp3_apply, &dtp->af,
            "%4d:%s: AFFW : Invalid AF ZQT DTP server data!\n"},
        {DTP_ALG_CAF, 2, affw_dtp_cafsupp3_apply, &dtp->caf,
            "%4d:%s: AFFW : Invalid CAF ZQT DTP server data!\n"},
        {DTP_ALG_AFFW, 0, affw_dtp_affw_apply, &dtp->affw,
            "%4d:%s: AFFW : Invalid AFFW ZQT DTP server data!\n"},
        {DTP_ALG_HLLC, 0, affw_dtp_hllc_apply, &dtp->hllc,
            "%4d:%s: AFFW : Invalid HLLC ZQT DTP server data!\n"},
    };
    for (const Step& s : steps) {
        // Sections are handled in table order, and the first nonzero result ends the loop, leaving
        // the later ones untouched.
        if (ts_dtp_process(
                list, s.algorithm, 1, uint8_t(DTP_RECORD_MODE_ALL), s.key1, 0, s.parse, s.target)
            != 0) {
            ZQT_ERR(fwfocdtp_level, s.message);
            return -1;
        }
    }
    ZQT_FUNC(fwfocdtp_level, "%4d:%s: AFFW : Exit %s\n", "ok");
    return 0;
}

// Frees the tables and clears their pointers but leaves the counts as they are. Code that loops
// over a section therefore has to test the pointer as well as the count. dtp itself must not be
// null.
int affw_zqt2_dtp_af_deinit(affw_dtp* dtp)
{
    dtp_af& a = dtp->af;
    release(a.af_noise_vs_gain);
    release(a.f2g_ratio);
    release(a.af_noise_vs_Y);
    release(a.af_h3a_filt_0);
    release(a.af_h3a_filt_1);
    release(a.af_step_params);
    release(a.af_pos_tol);
    release(a.orient_modes);
    release(a.pri_modes);
    release(a.pri_types);
    release(a.spec_params);
    return 0;
}

// Also called by the caf parser's fail path, so a table added to dtp_caf has to be released here
// to cover both cases.
int affw_zqt2_dtp_caf_deinit(affw_dtp* dtp)
{
    dtp_caf& k = dtp->caf;
    release(k.f_numbers);
    release(k.caf_ranges);
    release(k.caf_step_prm);
    release(k.mac_mes_position);
    release(k.inf_mes_position);
    release(k.mac_position);
    release(k.inf_position);
    release(k.caf_h3a_filt_1);
    release(k.caf_h3a_filt_0);
    release(k.flp_tol_coefs);
    release(k.fv2green_vs_gain);
    release(k.caf_all_zones);
    release(k.caf_zones_hi_prior);
    return 0;
}

namespace {
// Frees the filters inside the entries before the list that holds them, since their pointers are
// lost with it.
void release_tunings(af_mode_tuning*& t, uint8_t count)
{
    // The count may be nonzero while the list is null, when table refused it. In a partly read
    // list the remaining entries are zeroed, so releasing their filters does nothing.
    if (t)
        for (uint32_t i = 0; i < count; ++i) {
            release(t[i].filter_0);
            release(t[i].filter_1);
        }
    release(t);
}
} // namespace

// The tuning counts must still be the parsed ones, because they tell how many entries have filters
// to free.
int affw_zqt2_dtp_affw_deinit(affw_dtp* dtp)
{
    dtp_affw& f = dtp->affw;
    release(f.filt_test_coefs);
    release_tunings(f.af_tunings, f.affw_af_tuning_cnt);
    release_tunings(f.caf_tunings, f.affw_caf_tuning_cnt);
    return 0;
}

// test_steps and test_delays share a count but are separate allocations, so each is freed.
int affw_zqt2_dtp_hllc_deinit(affw_dtp* dtp)
{
    release(dtp->hllc.test_steps);
    release(dtp->hllc.test_delays);
    release(dtp->hllc.hllc_extra);
    return 0;
}
