// H3A window distribution on the server's own windows and counts, the AF corrections at
// their limits, and the AEWB paxel unpacking of a known byte layout.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drv_general.h"

namespace {

// One row holds the window and the counts asked for, then the ten values expected back. Rows are
// filled by position, so the field order must match the initialisers in the test below.
struct aewb_case {
    hat_rect window;
    int32_t hor, ver;
    uint16_t width, height, hor_count, ver_count, hstart, vstart, hinc, vinc, black;
};

TEST(HalDrvGeneral, AewbGridsAreCentredWithBoundedSubsampling)
{
    // Row one traced: 640 / 36 gives 17, made even 16; 36 x 16 = 576, and half of the 64 pixels
    // left over is the start, 32. Vertically 128 x 2 = 256 leaves 224, so the start is 112. The
    // black row start is the last window's top plus 2: 112 + 2 x 127 + 2 = 368. In row three a
    // window 10 pixels wide cannot hold 36 columns, so one of width 6 remains, starting at (10 -
    // 6) / 2 = 2.
    const aewb_case cases[] = {
        {{0, 0, 640, 480}, 36, 128, 16, 2, 36, 128, 32, 112, 2, 2, 368},
        {{0, 0, 2608, 1960}, 36, 128, 72, 12, 36, 128, 8, 212, 4, 4, 212 + 12 * 127 + 2},
        {{0, 0, 10, 480}, 36, 128, 6, 2, 1, 128, 2, 112, 2, 2, 368},
    };
    for (const auto& c : cases) {
        hat_h3a_aewb_config cfg = {};
        // Set before the call so the last check can show that the distribution does not touch the
        // enable flag.
        cfg.aewb_enable = 1;
        haip_aewb_scm_windows_distribute(&c.window, &cfg, c.hor, c.ver);
        EXPECT_EQ(cfg.win_width, c.width);
        EXPECT_EQ(cfg.win_height, c.height);
        EXPECT_EQ(cfg.hor_win_count, c.hor_count);
        EXPECT_EQ(cfg.ver_win_count, c.ver_count);
        EXPECT_EQ(cfg.hor_win_start, c.hstart);
        EXPECT_EQ(cfg.ver_win_start, c.vstart);
        EXPECT_EQ(cfg.subsample_hor_inc, c.hinc);
        EXPECT_EQ(cfg.subsample_ver_inc, c.vinc);
        EXPECT_EQ(cfg.blk_ver_win_start, c.black);
        EXPECT_EQ(cfg.saturation_limit, 1022);
        EXPECT_EQ(cfg.blk_win_height, 2);
        EXPECT_EQ(cfg.aewb_enable, 1); // left as it was
    }
}

TEST(HalDrvGeneral, AewbRefusesCountsOutsideTheEngine)
{
    const hat_rect window = {0, 0, 640, 480};
    // The first two pairs are one past 36 and 128, counts the previous test shows being accepted;
    // the third has no columns.
    for (auto counts : {std::pair{37, 10}, std::pair{10, 129}, std::pair{0, 10}}) {
        hat_h3a_aewb_config cfg;
        // With every byte at 0xEE, a 16-bit field that nobody wrote reads 0xEEEE, which is how a
        // refusal shows: the call has no result to check.
        memset(&cfg, 0xEE, sizeof cfg);
        haip_aewb_scm_windows_distribute(&window, &cfg, counts.first, counts.second);
        EXPECT_EQ(cfg.win_width, 0xEEEE);
    }
    const hat_rect negative = {0, 0, -640, -480};
    hat_h3a_aewb_config cfg = {};
    haip_aewb_scm_windows_distribute(&negative, &cfg, 36, 128); // must end
    EXPECT_EQ(cfg.hor_win_count, 0);
}

TEST(HalDrvGeneral, AfCorrectsCountsAndSizesAtTheLimits)
{
    const hat_rect window = {0, 40, 2608, 1960};
    hat_h3a_af_config cfg = {};
    // Counts of zero are raised to one, and the single window then covers the full 2608 x 1960.
    // The horizontal start comes out as 2 although the window's left is 0, while the vertical
    // start keeps the window's top of 40.
    hat_af_scm_request whole = {0, 0, 256, 256};
    haip_focus_scm_windows_distribute(&window, &cfg, &whole);
    EXPECT_EQ(cfg.hz_count, 1u);
    EXPECT_EQ(cfg.vt_count, 1u);
    EXPECT_EQ(cfg.width, 2608u);
    EXPECT_EQ(cfg.height, 1960u);
    EXPECT_EQ(cfg.hz_start, 2u);
    EXPECT_EQ(cfg.vt_start, 40u);
    EXPECT_EQ(cfg.line_incr, 1u);

    hat_af_scm_request wrap = {36, 4, 1, 256}; // f above 256 with the size at 1: the count wraps
    // The width is chosen to give 300 per window: 36 x 256 x 300 / 36 / 256, which is over 256.
    const hat_rect wide = {0, 0, 36 * 256 * 300, 400};
    haip_focus_scm_windows_distribute(&wide, &cfg, &wrap);
    EXPECT_EQ(cfg.hz_count, 1u);

    hat_af_scm_request odd = {10, 10, 256, 256};
    // 170 / 10 gives windows 17 wide. Rounding up to 18 would need 180 pixels, so the width drops
    // to 16.
    const hat_rect small = {0, 0, 10 * 17, 100};
    haip_focus_scm_windows_distribute(&small, &cfg, &odd);
    EXPECT_EQ(cfg.width, 17u + 1u - 2u); // 17 does not fit one more pixel: made even downward
}

TEST(HalDrvGeneral, AfDefaultsAndBufferSize)
{
    hat_h3a_af_config cfg;
    // The fill separates fields that get a default from fields that are skipped: a skipped 32-bit
    // field still reads 0xABABABAB.
    memset(&cfg, 0xAB, sizeof cfg);
    af_scm_set_defaults(&cfg);
    EXPECT_EQ(cfg.hz_count, 36u);
    EXPECT_EQ(cfg.vt_count, 128u);
    EXPECT_EQ(cfg.width, 127u);
    EXPECT_EQ(cfg.coef_f_1[10], 1024);
    EXPECT_EQ(cfg.update, 1);
    EXPECT_EQ(cfg.hmf_enable & 0xFF, 0u);
    EXPECT_EQ(cfg.iir_hz_start, 0xABABABABu); // left as it was
    EXPECT_EQ(haip_maximum_scm_buffer_size(), 229104u);
}

TEST(HalDrvGeneral, PaxelUnpackReadsGroupsAndTheLastPartialGroup)
{
    // 3 x 3 paxels: one whole group of 8 (144 bytes) and one paxel in the last group.
    std::vector<uint8_t> data(144, 0), last(16, 0);
    // Stores a 16-bit value low byte first at a word index; a paxel of 16 bytes has words 0 to 7.
    auto put = [](uint8_t* paxel, int word, uint16_t v) {
        paxel[2 * word] = v & 0xFF;
        paxel[2 * word + 1] = v >> 8;
    };
    for (int p = 0; p < 8; p++) {
        put(&data[p * 16], 0, 400 + p); // A
        put(&data[p * 16], 3, 800);     // B
        put(&data[p * 16], 1, 100);     // G1
        put(&data[p * 16], 2, 300);     // G2
    }
    put(&last[0], 0, 4000);
    hat_aewb_unpack_src src = {data.data(), last.data(), 3, 3, 0, 3, 1, 2};
    // Nine paxels with four output words each; the 0xFFFF fill makes an unwritten word stand out.
    std::vector<uint16_t> out(9 * 4, 0xFFFF);
    ASSERT_EQ(haip_aewb_paxel_unpack(&src, out.data()), 0);
    EXPECT_EQ(out[0], 200);         // B / 4
    EXPECT_EQ(out[1], 50);          // ((G1 + G2) / 2) / 4
    // Paxel 7 was given 407 for A, and 407 / 4 truncates to 101.
    EXPECT_EQ(out[4 * 7 + 2], 101); // A of paxel 7 / 4
    // Paxel 8 is the only one read through the second pointer, so 4000 / 4 here proves the switch
    // from the whole group to the last one.
    EXPECT_EQ(out[4 * 8 + 2], 1000);
    EXPECT_EQ(out[4 * 8 + 3], 1);
    EXPECT_EQ(haip_aewb_paxel_unpack(nullptr, out.data()), 1);
    src.a = 8; // outside the paxel
    EXPECT_EQ(haip_aewb_paxel_unpack(&src, out.data()), 1);
}

} // namespace
