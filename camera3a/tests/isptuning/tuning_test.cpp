// The tuning module below the manager: its records through the DTP server (and the records it
// refuses), the instance's operations and maker-note section, the table selection by gain,
// colour temperature and sensor geometry, and lens-shading tables generated from grids and
// the module's EEPROM shading spots.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dtp_author.h"
#include "fw_tuning.h"
#include "hal_eeprom.h"
#include "hal_manager.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

// Writes tuning records as text, compiles them into a binary list and checks what an instance
// makes of them. List holds the compiled records and Instance the module built on them, so a test
// declares them in that order and the instance is destroyed first. Instance::frame makes one
// control call and one process call, and the result lands in a tuning_output that the test may
// keep between frames. The lens-shading generators are also run directly, on plain work buffers.
// One test changes this level together with stddbg and puts both back, as both outlive the test.
extern uint32_t fwtunsel_level;

namespace {

// One tuning record (algorithm 1, id 1, key 1 0) of `kind` for the camera modes `mode`.
std::string record(uint32_t kind, const std::string& body, const char* mode = "PREVIEW")
{
    // The body must end with its own line break, because "end" is appended straight after it. The
    // record kind travels as key2; the other keys stay fixed, so records in one list differ by
    // kind and mode.
    return std::string("record alg=TUNING id=1 mode=") + mode
        + " key1=0 key2=" + std::to_string(kind) + " version=1\n" + body + "end\n";
}

// A record list that holds no tuning record (a file needs one record of some kind).
const std::string kNoTuning = "record alg=FW id=9 mode=ALL key1=0 key2=0 version=1\n  u8 0\nend\n";

// Owns the compiled record list until the end of the test. A failed compile or create is reported
// with EXPECT, since gtest's ASSERT macros cannot return from a constructor, so the test body
// still runs after such a failure.
struct List {
    ts_dtp* list = nullptr;
    explicit List(const std::string& records, const char* order = "le")
    {
        std::vector<uint8_t> image;
        std::string error;
        std::string text = std::string("file order=") + order + " tuning=1\n" + records;
        EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    }
    ~List() { (void)ts_dtp_free(list); }
};

// Owns one module instance. A non-zero result does not imply a null ctx: with refused records,
// create reports failure and still hands back a usable instance, so tests look at both.
struct Instance {
    tuning_ctx* ctx = nullptr;
    int result = 0;
    // Bit 0 of modes asks for the preview set, and 0x7 brings in the two capture sets as well. A
    // non-zero history lets the module remember its last choices, which the hysteresis tests
    // depend on.
    Instance(ts_dtp* list, uint32_t modes, hat_handle* hal = nullptr, uint32_t history = 1)
    {
        fw_algo_create_in in{hal, list};
        void* handle = nullptr;
        result = fw_tuning_create(&handle, &in, modes, history);
        ctx = static_cast<tuning_ctx*>(handle);
    }
    ~Instance()
    {
        // Create leaves the handle null when it refuses its arguments, and then there is nothing
        // to delete.
        if (ctx)
            (void)fw_tuning_delete(ctx);
    }
    // One frame: control with `flags`, then process.
    int frame(tuning_input* in, tuning_output* out, uint32_t flags, int32_t reset = 0)
    {
        // Control must come first, because it sets the mask of groups to update and process spends
        // that mask. A reset of exactly 1 also forgets the earlier choices, so a frame is then not
        // held back by hysteresis.
        tuning_ctrl c{reset, flags};
        EXPECT_EQ(fw_tuning_control(ctx, &c), 0);
        return fw_tuning_process(ctx, in, out);
    }
};

// Gain counts tenths of a stop, so 0 is 1x and 40 is 2^4 = 16x. Active elements 2 and 3 are the
// window's width and height, and pixel sizes of 1 mean no binning. Mode 2 selects the preview set.
tuning_input preview_input(uint32_t gain = 0, uint32_t temp = 5000)
{
    tuning_input in{};
    in.gain = gain;
    in.color_temp = temp;
    in.exposure = 10000;
    in.camera_mode = 2;
    in.active[2] = 640;
    in.active[3] = 480;
    in.pixel_width = in.pixel_height = 1;
    return in;
}

// A CFA record with `tables` tables (table t filled with t + 1) and rows (table, hor, ver).
std::string cfa_body(int tables, const std::vector<std::array<int, 3>>& rows)
{
    // The row count is taken from the list, so the header agrees with the rows that follow. Table
    // numbers are written unchecked, which lets a test name a table that does not exist. The
    // distinct fill shows which table was picked: table 1 holds only 2s.
    std::string b = "  u8 " + std::to_string(tables) + " " + std::to_string(rows.size()) + "\n";
    for (auto& r : rows)
        b += "  u8 " + std::to_string(r[0]) + " " + std::to_string(r[1]) + " "
            + std::to_string(r[2]) + "\n";
    for (int t = 0; t < tables; ++t)
        b += "  fill u8 576 " + std::to_string(t + 1) + "\n";
    return b;
}

TEST(TuningRecords, SetsFollowTheModeMaskAndRefuseWhatTheyCannotHold)
{
    const std::string cfa = cfa_body(2, {{0, 10, 11}, {1, 20, 21}});
    std::string aux1 = "  u8 1\n  u16 1 2 3 4 5\n";
    std::string aux2 = "  u8 1\n  fill u16 20 7\n";
    // The good and the bad records share one list to show that a refusal drops just its own
    // record. The noise-filter row names table 1 of none, the desaturation pair ends in a divisor
    // of 0, and three defect-correction rows need six values where four are given.
    List l(record(TUN_DTP_CFA, cfa, "CAP") + record(TUN_DTP_AUX1, aux1, "ALL")
        + record(TUN_DTP_AUX2, aux2, "ALL")
        + record(TUN_DTP_NSF, "  u8 0 1\n  u8 1 3\n")                // no table: refused
        + record(TUN_DTP_DESAT, "  u16 1 20 5 0 0\n")                // divides by zero: refused
        + record(TUN_DTP_DPC, "  u8 3\n  i16 1 2 3 4\n", "CAP-HQ")); // short by a row
    Instance t(l.list, 0x7);
    ASSERT_NE(t.ctx, nullptr);
    EXPECT_NE(t.result, 0) << "refused records make create report failure";
    ASSERT_NE(t.ctx->capture_hq.cfa, nullptr);
    ASSERT_NE(t.ctx->capture_hp.cfa, nullptr);
    EXPECT_EQ(t.ctx->preview.cfa, nullptr) << "mode mask 12 is not the preview's";
    // Rows are stored flat as table, hor, ver, so index 4 is 1 x 3 + 1, the hor of the second row.
    EXPECT_EQ(t.ctx->capture_hq.cfa->rows[4], 20);
    EXPECT_EQ(t.ctx->capture_hq.cfa->tables[1][575], 2);
    EXPECT_EQ(t.ctx->preview.aux_kind, 2u) << "the twenty-value table wins";
    EXPECT_EQ(t.ctx->preview.nsf, nullptr);
    EXPECT_EQ(t.ctx->preview.desat, nullptr);
    EXPECT_EQ(t.ctx->capture_hq.dpc, nullptr);
    // The preview still runs on the built-in noise filter.
    tuning_input in = preview_input();
    // The preview's noise-filter pointer is null here, because its record was refused, and process
    // falls back to built-in values instead of failing.
    tuning_output out{};
    EXPECT_EQ(t.frame(&in, &out, TUN_UPD_NSF | TUN_UPD_AUX), 0);
    EXPECT_EQ(out.nf.update, 1);
    EXPECT_EQ(out.nf.thres[31], 33);
    EXPECT_EQ(out.nf.str[0], 31);
    EXPECT_EQ(out.aux.kind, 2u);
    EXPECT_EQ(out.aux.values[19], 7);
}

TEST(TuningRecords, RowsNamingAbsentTablesAreRefused)
{
    struct Case {
        const char* what;
        uint32_t kind;
        std::string body;
    };
    // Table numbering differs by kind. CFA rows count from 0, so with two tables the number 2 is
    // one too many; noise-filter rows count from 1 and use 0 for off, so with one table the number
    // 2 is out of range. The lens-shading entry claims 9000 bytes but carries 100.
    const Case cases[] = {
        {"CFA table 2 of 2", TUN_DTP_CFA, cfa_body(2, {{2, 1, 1}})},
        {"noise-filter table 2 of 1", TUN_DTP_NSF, "  u8 1 1\n  u8 2 3\n  fill u16 64 9\n"},
        {"lens-shading table beyond the record", TUN_DTP_LSC,
            "  u8 1\n  u16 5000 0 65535\n  u8 7 7 5 0 0\n  u16 256\n  u32 9000\n  u16 640 480\n"
            "  fill u8 100 1\n"},
        {"gamma cut short", TUN_DTP_GAMMA, "  fill u8 1000 3\n"},
    };
    for (const Case& c : cases) {
        // Each case gets a list of its own, as the parser returns one result for the whole list
        // and a shared one would not show which record was refused.
        List l(record(c.kind, c.body));
        tuning_table_set set{};
        EXPECT_NE(fw_tun_dtp_parser(&set, 2, l.list), 0) << c.what;
        EXPECT_EQ(set.cfa, nullptr) << c.what;
        EXPECT_EQ(set.nsf, nullptr) << c.what;
        EXPECT_EQ(set.gamma, nullptr) << c.what;
        EXPECT_EQ(set.lsc, nullptr) << c.what;
        // The set is released after a refusal too, which also shows that the free accepts a set
        // whose pointers are null.
        tuning_table_set_free(&set);
    }
}

TEST(TuningRecords, ReadInBothByteOrders)
{
    std::string lsc = "  u8 3\n";
    // The largest table sits in the middle, so a maximum taken from just the first or the last
    // entry would give 4096 or 6000 instead of 8192.
    for (int size : {4096, 8192, 6000})
        lsc += "  u16 5000 0 65535\n  u8 7 6 5 1 2\n  u16 256\n  u32 " + std::to_string(size)
            + "\n  u16 640 480\n  fill u8 " + std::to_string(size) + " 9\n";
    std::string rgb = "  u8 1\n  u16 4000\n  i16 300 -30 -14 -20 290 -14 -6 -40 302 1 2 3\n";
    for (const char* order : {"le", "be"}) {
        List l(record(TUN_DTP_LSC, lsc) + record(TUN_DTP_RGB2RGB, rgb), order);
        tuning_table_set set{};
        EXPECT_EQ(fw_tun_dtp_parser(&set, 2, l.list), 0) << order;
        ASSERT_NE(set.lsc, nullptr);
        EXPECT_EQ(set.lsc->max_size, 8192u);
        EXPECT_EQ(set.lsc->entries[0].config.gain_mode_n, 7) << "n is read before m";
        EXPECT_EQ(set.lsc->entries[0].config.gain_mode_m, 6);
        EXPECT_EQ(set.lsc->entries[0].config.initial_x, 1) << "x is read before y";
        ASSERT_NE(set.rgb2rgb, nullptr);
        // A negative value exposes a missed byte swap: -30 is 0xFFE2, and with its bytes exchanged
        // it would read as 0xE2FF, which is -7425.
        EXPECT_EQ(set.rgb2rgb->entries[0].coef[1], -30) << order;
        EXPECT_EQ(set.rgb2rgb->entries[0].offset[2], 3);
        tuning_table_set_free(&set);
    }
}

TEST(TuningModule, CreateControlProcessAndMakerNote)
{
    {
        // With neither a HAL handle nor a record list, create refuses and leaves the handle as it
        // was.
        fw_algo_create_in in{nullptr, nullptr};
        void* handle = nullptr;
        EXPECT_EQ(fw_tuning_create(&handle, &in, 1, 1), -1);
        EXPECT_EQ(handle, nullptr);
    }
    List empty(kNoTuning);
    {
        Instance none(empty.list, 0);
        EXPECT_EQ(none.result, 0);
        EXPECT_EQ(none.ctx->lsc_buffer, nullptr) << "no set, no work buffer";
    }
    Instance t(empty.list, 1);
    EXPECT_EQ(t.result, 0);
    ASSERT_NE(t.ctx->preview.lsc, nullptr) << "the flat default list";
    EXPECT_EQ(t.ctx->lsc_buffer_size, 8192u);

    tuning_input in = preview_input();
    tuning_output out{};
    in.camera_mode = 0;
    // An unusable mode is an error, while mode 6 below is accepted and produces nothing. Even so,
    // the mask is spent in mode 6, so those updates are not carried over to the next frame.
    EXPECT_EQ(t.frame(&in, &out, 0x3FFF), 1);
    in.camera_mode = 6;
    EXPECT_EQ(t.frame(&in, &out, 0x3FFF), 0);
    EXPECT_EQ(out.rgb2yuv.update, 0) << "mode 6 writes nothing";
    EXPECT_EQ(t.ctx->update_mask, 0u);

    in.camera_mode = 2;
    EXPECT_EQ(t.frame(&in, &out, TUN_UPD_RGB2YUV | TUN_UPD_CNTBRT | TUN_UPD_DPC), 0);
    EXPECT_EQ(out.rgb2yuv.coef[0], 76);
    EXPECT_EQ(out.rgb2yuv.coef[8], -20);
    EXPECT_EQ(out.cntbrt.contrast, 16);
    EXPECT_EQ(out.dcor.thres[0][0], 200);
    // Clearing the output matters here: groups that are not produced keep their old contents, so a
    // leftover update of 1 would hide the result.
    out = {};
    EXPECT_EQ(fw_tuning_process(t.ctx, &in, &out), 0);
    EXPECT_EQ(out.rgb2yuv.update, 0) << "the mask was spent by the previous frame";

    // History reset only with exactly 1, and only when the history is on.
    t.ctx->history.cfa_table = 5;
    tuning_ctrl c{2, 0};
    (void)fw_tuning_control(t.ctx, &c);
    EXPECT_EQ(t.ctx->history.cfa_table, 5);
    c.history_reset = 1;
    (void)fw_tuning_control(t.ctx, &c);
    EXPECT_EQ(t.ctx->history.cfa_table, -1);

    // The maker note carries the groups of the last frame: the lens-shading table's first
    // 1000 bytes (here a 300-byte table: its bytes then zeros) and the matrices.
    std::vector<uint8_t> note(TUN_SECTION_SIZE, 0xAA);
    EXPECT_EQ(fw_tuning_mknote(t.ctx, note.data(), TUN_SECTION_SIZE - 1), -1);
    EXPECT_EQ(t.frame(&in, &out, TUN_UPD_LSC | TUN_UPD_RGB2YUV), 0);
    // The table bytes and the size are planted after the frame, since the note is built from the
    // work buffer and the last output at the time of the call. The table starts at byte 20, so 300
    // bytes end at 319 and the zero padding runs up to 1019.
    memset(t.ctx->lsc_buffer, 0x5C, 8192);
    t.ctx->last.lsc.size = 300;
    EXPECT_EQ(fw_tuning_mknote(t.ctx, note.data(), TUN_SECTION_SIZE), 0);
    EXPECT_EQ(note[4], 1);
    EXPECT_EQ(note[20], 0x5C);
    EXPECT_EQ(note[319], 0x5C);
    EXPECT_EQ(note[320], 0);
    EXPECT_EQ(note[1019], 0);
    EXPECT_EQ(note[1794], 1);
    EXPECT_EQ(note[1796], 76);
    EXPECT_EQ(note[1768], 0xAA) << "RGB2RGB was not produced: its group is left alone";

    // Store and restore give the same instance back.
    void* copy = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(fw_tuning_store(t.ctx, &copy, &size), 0);
    EXPECT_EQ(size, sizeof(tuning_ctx));
    // The stored copy was taken with the mask already spent, so a restore has to turn this 77 back
    // into 0.
    t.ctx->update_mask = 77;
    EXPECT_EQ(fw_tuning_restore(t.ctx, copy), 0);
    EXPECT_EQ(t.ctx->update_mask, 0u);
    fw_algo_version v{};
    EXPECT_EQ(fw_tuning_version(&v), 0);
    EXPECT_EQ(v.framework_type, 6u);
    EXPECT_EQ(v.version, 0x1000u);
}

TEST(TuningSelection, ColourMatricesFollowTheLightAndDesaturateWithGain)
{
    // Entries at 2800 K and 5000 K; the cooler one is the identity scaled to 1.0 in its first
    // coefficient, the warmer one 0 there.
    std::string rgb = "  u8 3\n  u16 5000\n  i16 0 0 0 0 256 0 0 0 256 0 0 0\n"
                      "  u16 2800\n  i16 256 0 0 0 256 0 0 0 256 0 0 0\n"
                      "  u16 6500\n  i16 100 100 56 0 256 0 0 0 256 0 0 0\n";
    // The desaturation record holds one pair, a start at 20 and a factor of 2; the pair's second
    // value, 10, is the divisor of the step. The colour entries above are listed out of
    // temperature order on purpose of the lookup: 4000 K must find its neighbours 2800 K and 5000
    // K by value, not by position.
    List l(record(TUN_DTP_RGB2RGB, rgb) + record(TUN_DTP_DESAT, "  u16 1 20 2\n  i16 -100 10\n"));
    Instance t(l.list, 1);
    tuning_input in = preview_input(0, 4000);
    tuning_output out{};
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_RGB2RGB), 0);
    // w = 1000 x 256 / 2200 = 116 on the cooler entry: (116 x 256 + 140 x 0 + 128) / 256.
    EXPECT_EQ(out.rgb2rgb.coef[0], 116);
    // Both neighbours hold 256 in this place, so blending must return it unchanged: the weights
    // 116 and 140 add up to 256.
    EXPECT_EQ(out.rgb2rgb.coef[4], 256);

    in.color_temp = 6500;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_RGB2RGB, 1), 0);
    EXPECT_EQ(out.rgb2rgb.coef[0], 100) << "an exact hit takes that entry alone";
    // The previous frame left this at 1. It is cleared so that the check below sees whether
    // process wrote to the group.
    out.rgb2rgb.update = 0;
    in.color_temp = 6000;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_RGB2RGB), 0);
    EXPECT_EQ(out.rgb2rgb.update, 0) << "within 999 K of the last choice below the threshold";

    // Desaturation above 20 tenths of gain: c = (20 - 60) x 2 = -80, step = -80 x 64 / 10
    // = -512, which clamps b to 0: every row becomes the identity's.
    in.gain = 60;
    // Desaturation works on the matrix already in the output, here the 6500 K one whose first row
    // is 100 100 56. The flag is set by hand because the frame before did not produce a matrix.
    out.rgb2rgb.update = 1;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_AWB_CC), 0);
    EXPECT_EQ(out.rgb2rgb.coef[0], 256);
    EXPECT_EQ(out.rgb2rgb.coef[1], 0);
    // Each row sums to 256, as in 300 - 30 - 14. The diagonal is rebuilt from that sum, so a
    // matrix with other row sums could not pass the unchanged check for a step of 0.
    int16_t m[9] = {300, -30, -14, -20, 290, -14, -6, -40, 302};
    int16_t same[9];
    memcpy(same, m, sizeof(m));
    tun_awb_sat_cc(m, 0);
    EXPECT_EQ(memcmp(m, same, sizeof(m)), 0) << "a step of 0 changes nothing";
    // The off-diagonals are scaled by (64 + step) / 64, here 32 / 64. So -30 becomes -15 and -14
    // becomes -7, and the diagonal takes up the difference: 256 + 15 + 7 = 278.
    tun_awb_sat_cc(m, -32); // halves the off-diagonals, rows keep summing to 256
    EXPECT_EQ(m[1], -15);
    EXPECT_EQ(m[0], 256 + 15 + 7);
}

TEST(TuningSelection, PerGainTablesWithHistoryAndHysteresis)
{
    std::string dpc = "  u8 2\n  i16 10 20 30 40\n";
    // One table and two rows: the first row uses table 1 with spread 5, the second is off. The 32
    // thresholds and 32 strengths follow as 16-bit values; 0x1234 shows that just the low byte of
    // a strength is kept.
    std::string nsf = "  u8 1 2\n  u8 1 5 0 0\n  fill u16 32 7\n  fill u16 32 0x1234\n";
    List l(record(TUN_DTP_CFA, cfa_body(2, {{0, 10, 11}, {1, 20, 21}})) + record(TUN_DTP_DPC, dpc)
        + record(TUN_DTP_NSF, nsf));
    Instance t(l.list, 1);
    tuning_input in = preview_input(0);
    tuning_output out{};
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_CFA | TUN_UPD_NSF | TUN_UPD_DPC), 0);
    EXPECT_EQ(out.cfa.update, 1);
    EXPECT_EQ(out.cfa.hor, 10);
    EXPECT_EQ(out.cfa.ver, 11);
    EXPECT_EQ(out.nf.enable, 1);
    EXPECT_EQ(out.nf.spread, 5);
    EXPECT_EQ(out.nf.str[0], 0x34) << "strengths take the low byte";
    EXPECT_EQ(out.dcor.thres[0][0], 20) << "pairs are (second, first)";
    EXPECT_EQ(out.dcor.thres[0][1], 10);

    // Gain 2 in preview: within 2 of the last choice, CFA and noise filter are left alone.
    out = {};
    in.gain = 2;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_CFA | TUN_UPD_NSF), 0);
    EXPECT_EQ(out.cfa.update, 0);
    EXPECT_EQ(out.cfa.hor, 0);
    // Gain 3, far beyond the last row: the last row, table 1 for CFA, table 0 (off) for NSF.
    in.gain = 300;
    // A planted value shows that switching the filter off leaves the thresholds alone. The update
    // flag is still 1, since the change to disabled has to be passed on.
    out.nf.thres[0] = 99;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_CFA | TUN_UPD_NSF | TUN_UPD_DPC), 0);
    EXPECT_EQ(out.cfa.hor, 20);
    EXPECT_EQ(out.cfa.table[0], 2);
    EXPECT_EQ(out.nf.update, 1);
    EXPECT_EQ(out.nf.enable, 0);
    EXPECT_EQ(out.nf.thres[0], 99) << "a disabled filter leaves its tables";
    EXPECT_EQ(out.dcor.thres[0][0], 40);
    // The same CFA table again after a move of 3: update 0, the new gain recorded.
    in.gain = 303;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_CFA | TUN_UPD_DPC), 0);
    EXPECT_EQ(out.cfa.update, 0);
    EXPECT_EQ(t.ctx->history.cfa_gain, 303);
    EXPECT_EQ(out.dcor.update, 0) << "the same defect-correction row";
}

TEST(TuningSelection, BlackCompensationFromTheEepromByGain)
{
    auto hal = std::make_unique<hat_handle>();
    // Zeroing the handle leaves the other entity contexts null, so the EEPROM is the one entity
    // the module can find.
    memset(hal.get(), 0, sizeof(hat_handle));
    hatp_eeprom_ctx eeprom{};
    hal->ctx[HAT_ENTITY_EEPROM] = &eeprom;
    for (int g = 0; g < 8; ++g)
        for (int c = 0; c < 4; ++c)
            eeprom.black_level[g][c] = uint16_t(10 * (g + 1) + c);
    List empty(kNoTuning);
    Instance t(empty.list, 1, hal.get());
    tuning_input in = preview_input(40); // 16x
    tuning_output out{};
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_BLKCMP), 0);
    EXPECT_EQ(out.blkcmp.update, 0) << "no black levels in the calibration";
    // Setting the flag after create takes effect on the next frame, as the calibration is read
    // through the handle at that time. The EEPROM context must therefore outlive the instance.
    eeprom.flags = HAT_EEPROM_BLACK_LEVEL;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_BLKCMP), 0);
    EXPECT_EQ(out.blkcmp.update, 1);
    EXPECT_EQ(out.blkcmp.r, -80) << "the eighth entry";
    EXPECT_EQ(out.blkcmp.b, -83);
    in.gain = 0;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_BLKCMP), 0);
    EXPECT_EQ(out.blkcmp.gr, -11) << "1x: the first entry";
}

TEST(TuningSelection, LensShadingFitsTheSensorWindow)
{
    // Two entries: 3000 K and 5000 K, each a table of 4 rows of 256 bytes, row r filled r + 1.
    std::string lsc = "  u8 2\n";
    for (int temp : {3000, 5000}) {
        lsc += "  u16 " + std::to_string(temp)
            + " 0 65535\n  u8 4 4 5 2 6\n  u16 256\n  u32 1024\n"
              "  u16 48 32\n";
        // Each row has its own value, 1 to 4 for 3000 K and 11 to 14 for 5000 K, so one output
        // byte tells both the chosen entry and the source row.
        for (int r = 0; r < 4; ++r)
            lsc += "  fill u8 256 " + std::to_string(r + 1 + (temp == 5000 ? 10 : 0)) + "\n";
    }
    List l(record(TUN_DTP_LSC, lsc));
    Instance t(l.list, 1);
    tuning_input in = preview_input(0, 4800);
    in.active[2] = 48;
    in.active[3] = 32;
    tuning_output out{};
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_LSC), 0);
    EXPECT_EQ(out.lsc.update, 1);
    EXPECT_EQ(out.lsc.table, t.ctx->lsc_buffer);
    EXPECT_EQ(out.lsc.table[0], 11) << "the 5000 K entry is nearer";
    EXPECT_EQ(out.lsc.initial_x, 6) << "a same-size table swaps initial x and y";
    EXPECT_EQ(out.lsc.initial_y, 2);

    // Vertical binning by 2: height and initial y halved (rounded up), mode N one lower.
    in.active[2] = 640;
    in.active[3] = 480;
    in.pixel_height = 2;
    ASSERT_EQ(t.frame(&in, &out, TUN_UPD_LSC), 0);
    EXPECT_EQ(out.lsc.gain_mode_n, 3);
    EXPECT_EQ(out.lsc.height, 16);
    EXPECT_EQ(out.lsc.initial_y, 2) << "(6 + 1) >> 1 = 3, made even";
    EXPECT_EQ(out.lsc.initial_x, 2);
    // Binning by 3 decimates the rows: 11 lines in paxels of 16 are 2 rows, the last of
    // which takes the source's last row (row 2 of a 32-line table).
    in.pixel_height = 3;
    FILE* log = tmpfile();
    ASSERT_NE(log, nullptr);
    FILE* saved = stddbg;
    const uint32_t level = fwtunsel_level;
    stddbg = log;
    fwtunsel_level = 0x7 | 0x10;
    // The result is kept and checked only after both globals are restored. An ASSERT before that
    // point would return from the test and leave the debug stream on the temporary file.
    const int r = t.frame(&in, &out, TUN_UPD_LSC);
    fwtunsel_level = level;
    stddbg = saved;
    ASSERT_EQ(r, 0);
    EXPECT_EQ(out.lsc.height, 11);
    EXPECT_EQ(out.lsc.table[0], 11);
    EXPECT_EQ(out.lsc.table[256], 13);
    EXPECT_EQ(out.lsc.size, 1024u) << "the source's size is reported";
    // The resized configuration is dumped field by field, in this order.
    std::string text;
    // C requires a repositioning between writing to a stream and reading from it, besides the need
    // to start at the beginning.
    rewind(log);
    for (int ch; (ch = fgetc(log)) != EOF;)
        text += char(ch);
    fclose(log);
    char table[32];
    snprintf(table, sizeof(table), "%p table\n", static_cast<void*>(out.lsc.table));
    const std::string lines[] = {"1 update\n", "1 enable\n", "2 initial_x\n", "2 initial_y\n",
        "4 gain_mode_m\n", "4 gain_mode_n\n", "5 gain_format\n", "48 width\n", "11 height\n",
        "256 offset\n", "1024 size\n", table, "2 pax\n"};
    // The search starts at this heading, so lines logged earlier in the frame cannot satisfy the
    // field checks.
    size_t at = text.find("ODD VERTICAL BINNING");
    ASSERT_NE(at, std::string::npos) << text;
    for (const std::string& line : lines) {
        // Each search begins just past the previous match. This enforces the order of the fields
        // while still allowing other lines between them.
        const size_t found = text.find("omap_lsc_resize: " + line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << text;
        at = found + 1;
    }
}

// ---- Lens-shading tables from calibration ----------------------------------------------------

TEST(LensShadingGeneration, SplineMatricesAreTheNaturalSpline)
{
    // The same nine leading values serve all three sizes, because entries shrink about 3.73 times
    // per column (2353 to 630 to 169) and the far end of the grid no longer shows in them.
    const int16_t first[] = {8780, 8780, -2353, 630, -169, 45, -12, 3, -1};
    const int16_t second[] = {-19913, -19913, 14116, -3782, 1013, -272, 73, -19, 5};
    for (uint32_t n : {10u, 13u, 17u}) {
        const int16_t* m = lsc2d_spline_matrix(n);
        ASSERT_NE(m, nullptr);
        for (uint32_t j = 0; j < 9 && j < n; ++j) {
            EXPECT_EQ(m[j], first[j]) << n << " row 0 col " << j;
            EXPECT_EQ(m[n + j], second[j]) << n << " row 1 col " << j;
        }
        for (uint32_t k = 0; k < n; ++k)
            for (uint32_t j = 0; j < n; ++j)
                EXPECT_EQ(m[k * n + j], m[(n - 1 - k) * n + (n - 1 - j)]) << "half-turn symmetry";
    }
    const int16_t* m17 = lsc2d_spline_matrix(17);
    // Row 8 is the middle of 17, far enough from both ends to show the pattern of an inner row.
    EXPECT_EQ(m17[8 * 17 + 8], -23988);
    EXPECT_EQ(m17[8 * 17 + 9], 15208);
    EXPECT_EQ(m17[8 * 17 + 10], -4075);
    EXPECT_EQ(lsc2d_spline_matrix(12), nullptr);
}

// A grid of 13 x 10 points in four planes of 130 values, with red first and blue at 260. The table
// is preset to 0xEE so that a byte the generator skips shows up as 238 in the checks.
struct Grid {
    tun_lsc2d_params p{};
    std::vector<uint16_t> values;
    std::vector<uint8_t> table;
    std::vector<uint8_t> work = std::vector<uint8_t>(TUN_LSC2D_WORK_SIZE);
    Grid(uint16_t value, uint16_t bayer = 1, uint16_t extra_paxels = 0)
    {
        // 640 x 480 in paxels of 32 x 32: 21 x 16 paxels (half-resolution spacing 16).
        p = {640, 480, 20, 15, uint16_t(20 + extra_paxels), 15, 32, 32, 13, 10, 4, bayer};
        values.assign(13 * 10 * 4, value);
        table.assign(size_t(p.pax_per_line) * 4 * 15, 0xEE);
    }
    // Prepare checks the parameters and fills the work buffer that generate reads, so generate
    // runs only after prepare returned 0. A refusal is returned as prepare's own code.
    int run()
    {
        int r = lsc2d_prepare(&p, work.data());
        return r ? r : lsc2d_generate(values.data(), table.data(), work.data());
    }
};

TEST(LensShadingGeneration, FlatGridsGiveFlatTables)
{
    Grid unity(8192);
    ASSERT_EQ(unity.run(), 0);
    for (uint8_t b : unity.table)
        ASSERT_EQ(b, 0) << "unity gain is 0";
    // This is 16384, twice the unity value 8192, and (16384 - 8192) / 128 = 64. The tolerance of 1
    // leaves room for fixed-point rounding.
    Grid raised(8192 + 64 * 128);
    ASSERT_EQ(raised.run(), 0);
    for (uint8_t b : raised.table)
        ASSERT_NEAR(b, 64, 1) << "each further 128 adds 1";

    // Bayer code 2 puts red in byte 2 and blue in byte 0 of every paxel.
    Grid bayer(8192, 2);
    for (size_t i = 0; i < 130; ++i)
        bayer.values[i] = 8192 + 10 * 128; // red plane
    for (size_t i = 260; i < 390; ++i)
        bayer.values[i] = 8192 + 30 * 128; // blue plane
    ASSERT_EQ(bayer.run(), 0);
    EXPECT_NEAR(bayer.table[2], 10, 1);
    EXPECT_NEAR(bayer.table[0], 30, 1);
    EXPECT_EQ(bayer.table[1], 0);

    // A line two paxels longer than computed: the last two copy paxel P - 1.
    Grid padded(8192 + 5 * 128, 1, 2);
    // Raising one corner makes the gain climb towards the right edge. On a flat grid, the copied
    // paxels would match their neighbours however they were filled.
    padded.values[12] = 8192 + 40 * 128; // the red grid's top right corner
    ASSERT_EQ(padded.run(), 0);
    EXPECT_EQ(padded.table[20 * 4], padded.table[19 * 4]);
    EXPECT_EQ(padded.table[21 * 4], padded.table[19 * 4]);

    Grid refused(8192);
    refused.p.grid_cols = 15;
    EXPECT_EQ(refused.run(), 1);
    // The parameters are reset before each case, so just one of them is wrong at a time and the
    // code returned belongs to that one.
    refused.p = Grid(8192).p;
    refused.p.bayer = 7;
    EXPECT_EQ(refused.run(), 10);
    refused.p = Grid(8192).p;
    refused.p.pax_cols = 163;
    EXPECT_EQ(refused.run(), 2);
    // A zeroed work buffer was never through prepare, and generate detects that instead of reading
    // parameters from it.
    std::vector<uint8_t> unprepared(TUN_LSC2D_WORK_SIZE, 0);
    EXPECT_EQ(lsc2d_generate(unity.values.data(), unity.table.data(), unprepared.data()), 11);
}

// A HAL handle whose EEPROM context holds one shading grid per temperature. The handle points at
// eeprom, and the grids point into spots, so the object has to stay where it was built.
struct Calibration {
    std::unique_ptr<hat_handle> hal = std::make_unique<hat_handle>();
    hatp_eeprom_ctx eeprom{};
    std::vector<hat_eeprom_shading_grid> grids;
    std::vector<std::array<uint32_t, 4>> spots;
    Calibration(std::initializer_list<uint32_t> temperatures, uint16_t xsz, uint16_t ysz)
    {
        memset(hal.get(), 0, sizeof(hat_handle));
        hal->ctx[HAT_ENTITY_EEPROM] = &eeprom;
        eeprom.flags = HAT_EEPROM_SHADING;
        // The full size is set before any pointer into the vector is taken, since a later growth
        // would move the spots and leave the grids pointing at freed memory.
        spots.resize(temperatures.size() * xsz * ysz);
        uint32_t i = 0;
        for (uint32_t t : temperatures) {
            hat_eeprom_shading_grid g{};
            g.color_temp = t;
            g.spots = reinterpret_cast<uint32_t(*)[4]>(spots[i * xsz * ysz].data());
            // The first channel is the temperature plus the spot number, so 4001 can only be the
            // second spot of the 4000 K grid.
            for (uint32_t s = 0; s < uint32_t(xsz) * ysz; ++s)
                spots[i * xsz * ysz + s] = {t + s, 2, 3, 4};
            grids.push_back(g);
            ++i;
        }
        // The grid array is linked after the last push_back, when its address no longer changes.
        eeprom.shading = {xsz, ysz, uint32_t(grids.size()), {grids.data()}};
    }
};

TEST(LensShadingGeneration, EepromSpotsOfTheNearestTemperature)
{
    Calibration cal({2800, 4000, 6500}, 2, 2);
    tun_sensor_profile profile{};
    profile.spots = 4;
    // 5000 K is 1000 K from 4000 K and 1500 K from 6500 K. 5250 K is 1250 K from both, and the tie
    // goes to the earlier, lower entry.
    for (uint16_t temp : {5000, 5250}) {
        uint16_t* spots = nullptr;
        ASSERT_EQ(sensor_profile_prepare(cal.hal.get(), &profile, &spots, temp), 0);
        EXPECT_EQ(spots[0], 4000) << temp << " K takes 4000 K";
        EXPECT_EQ(spots[4], 4001);
        free(spots);
    }
    profile.spots = 5;
    uint16_t* spots = nullptr;
    EXPECT_EQ(sensor_profile_prepare(cal.hal.get(), &profile, &spots, 5000), -1)
        << "a profile of another spot count";
    cal.eeprom.flags = 0;
    profile.spots = 4;
    EXPECT_EQ(sensor_profile_prepare(cal.hal.get(), &profile, &spots, 5000), -1);
}

TEST(LensShadingGeneration, CorrectionScalesTheGridByReferenceOverMeasured)
{
    // One spot, one weight of 1.0 per cell: a module measuring half the reference doubles the
    // grid; more than 64 spots and black spots are refused.
    std::vector<uint16_t> ref = {1000, 1000, 1000, 1000};
    std::vector<uint16_t> measured = {500, 1000, 250, 1000};
    // Weights have 24 fractional bits, so 1 << 24 is 1.0. With one spot there is a single weight
    // for each of the 130 grid cells.
    std::vector<int32_t> weights(13 * 10, 1 << 24);
    tun_csvr_params p{13, 10, 3, ref.data(), -1, measured.data(), -1, 1, weights.data(), 0};
    std::vector<uint8_t> work(TUN_CSVR_WORK_SIZE);
    ASSERT_EQ(csvr_prepare(&p, work.data()), 0);
    std::vector<uint16_t> grid(13 * 10 * 3, 8192);
    // Source and destination are the same grid here, so the correction must also work in place.
    ASSERT_EQ(csvr_apply(grid.data(), grid.data(), work.data()), 0);
    EXPECT_EQ(grid[0], 16384) << "red: 1000 / 500";
    EXPECT_EQ(grid[130], 8192) << "green";
    EXPECT_EQ(grid[260], 32768) << "blue: 1000 / 250";
    p.spot_count = 80;
    EXPECT_EQ(csvr_prepare(&p, work.data()), 2);
    // The work buffer was prepared successfully before, so this shows that a refused prepare also
    // invalidates the earlier state.
    EXPECT_EQ(csvr_apply(grid.data(), grid.data(), work.data()), 1) << "not prepared";
    p.spot_count = 1;
    p.cols = 18;
    EXPECT_EQ(csvr_prepare(&p, work.data()), 4);
    p.cols = 13;
    measured[0] = 0;
    EXPECT_NE(csvr_prepare(&p, work.data()), 0) << "a black spot cannot be divided by";
}

TEST(LensShadingGeneration, CreateBuildsThePreviewListFromTheGrid)
{
    Calibration cal({5000}, 1, 1);
    cal.spots[0] = {500, 1000, 1000, 1000}; // the module's red is half the reference
    // The 84 is the line length in bytes: 21 paxels of 4 bytes, one more than the 20 computed. The
    // 390 values are 13 x 10 points in three planes.
    std::string grid = "  u16 640 480 20 15 84 32 32 1\n  u16 1\n  u16 13 10 3 5000 0 65535\n"
                       "  fill u16 390 "
        + std::to_string(8192 + 10 * 128) + "\n";
    // The 8 is the byte size of the four reference values, and 520 that of the 130 weights of 4
    // bytes each. 16777216 is a weight of 1.0, so the correction is simply reference over
    // measured.
    std::string profile = "  i16 -1 -1\n  u16 1 0\n  u32 8\n  u16 1000 1000 1000 1000\n"
                          "  u32 520\n  fill i32 130 16777216\n";
    List l(record(TUN_DTP_LSC_GRID, grid) + record(TUN_DTP_SENSOR_PROFILE, profile, "ALL"));
    Instance t(l.list, 1, cal.hal.get());
    EXPECT_EQ(t.result, 0);
    ASSERT_NE(t.ctx->preview.lsc, nullptr);
    // No frame has run yet, so the table checked here was generated during create. Mode 5 stands
    // for paxels of 2^5 = 32, and the work buffer takes the size of this list's largest table, 84
    // x 15 = 1260.
    const tun_lsc_entry& e = t.ctx->preview.lsc->entries[0];
    EXPECT_EQ(e.config.gain_mode_m, 5);
    EXPECT_EQ(e.config.size, 84u * 15);
    EXPECT_EQ(t.ctx->lsc_buffer_size, 84u * 15);
    // Red doubled by the correction: 2 x (8192 + 1280) = 8192 + 10 x 128 + 9472, 84 steps.
    EXPECT_NEAR(e.config.table[0], 84, 1);
    EXPECT_NEAR(e.config.table[1], 10, 1);
    EXPECT_EQ(e.config.table[20 * 4], e.config.table[19 * 4]) << "spare paxel of the line";
}

} // namespace
