// Fixed-point exposure arithmetic and the maker-note layout, against the values worked out by
// hand from their definitions (2^(k/10) tables, base-2 logarithms, section sizes).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fw_utils.h"
#include "maker_note.h"

namespace {

// Feeds tables of inputs to the integer exposure helpers and compares exact results, so rounding,
// saturation and wrapping are pinned along with the plain values. The last test walks the maker
// note's sections in order, adding up their sizes to predict each offset, then checks how the
// copies are bounded. The tests share no state and can run in any order.
TEST(FixedPoint, EvTenthsToFactor)
{
    // Whole stops shift the entry of the remaining tenths: 9 gives 477, -1 gives 477 / 2 = 238,
    // and 239 gives 477 x 2^23. At 240 the factor would be 2^32, so it saturates.
    struct {
        int32_t ev;
        uint32_t q8;
    } cases[] = {{-81, 0}, {-80, 1}, {-11, 119}, {-10, 128}, {-1, 238}, {0, 256}, {1, 274},
        {9, 477}, {10, 512}, {20, 1024}, {100, 262144}, {239, 4001366016u}, {240, 0xFFFFFFFFu}};
    for (auto c : cases)
        EXPECT_EQ(ev_tenths_to_q8(c.ev), c.q8) << c.ev;
    EXPECT_EQ(scale_by_ev_tenths(100, 10), 200);
    // 2^0.3 in Q8 is 315, and 100 x 315 / 256 = 123.
    EXPECT_EQ(scale_by_ev_tenths(100, 3), 123);
    EXPECT_EQ(scale_by_ev_tenths(100, 40), 1600);
    EXPECT_EQ(scale_by_ev_tenths(200, uint16_t(-1)), 65535) << "a negative step meets all ones";
    EXPECT_EQ(q8_mul_u16(100, 384), 150);
}

TEST(FixedPoint, LogarithmAndSteps)
{
    // The logarithm has 65536 to a doubling. Ratios 256 and 1000 both stop at 524097, just under 8
    // x 65536, and a zero divisor gives the largest value.
    struct {
        uint32_t a, b;
        int32_t log;
    } logs[] = {{1, 1, 0}, {2, 1, 65536}, {3, 2, 38332}, {1, 2, -65536}, {255, 1, 523912},
        {1000, 1, 524097}, {256, 1, 524097}, {1, 256, -524288}, {5, 0, 0x7FFFFFFF}};
    for (auto c : logs)
        EXPECT_EQ(q8_log2_ratio(c.a, c.b), c.log) << c.a << "/" << c.b;
    // A halving gives -9 here but -10 from ref_ratio_to_ev_tenths below, so the two are not
    // interchangeable.
    struct {
        uint32_t a, b;
        int32_t ev;
    } steps[] = {{512, 256, 10}, {3, 2, 6}, {256, 1, 80}, {1, 2, -9}, {1, 256, -79}, {7, 0, 0}};
    for (auto c : steps)
        EXPECT_EQ(ratio_to_ev_tenths(c.a, c.b), c.ev) << c.a << "/" << c.b;
    struct {
        uint16_t value;
        int16_t ev;
    } iso[] = {{50, -10}, {64, -7}, {80, -3}, {100, 0}, {125, 3}, {160, 7}, {200, 10}, {1600, 40}};
    for (auto c : iso)
        EXPECT_EQ(int16_t(ref_ratio_to_ev_tenths(100, c.value)), c.ev) << c.value;
    // The result is unsigned: 0xFFF6 is -10 in 16 bits, hence the cast in the loop above.
    EXPECT_EQ(ref_ratio_to_ev_tenths(100, 50), 0xFFF6);
    EXPECT_EQ(ref_ratio_to_ev_tenths(0, 50), 0);
}

TEST(FixedPoint, PreviewerWhiteBalanceFields)
{
    // The results match (gain + 4) / 8 kept to eight bits: 2043 gives 255, 2044 gives 256 and so
    // 0, 4000 gives 500 - 256 = 244.
    EXPECT_EQ(wbal_gain_q8_to_coef(3), 0);
    EXPECT_EQ(wbal_gain_q8_to_coef(4), 1);
    EXPECT_EQ(wbal_gain_q8_to_coef(2043), 255);
    EXPECT_EQ(wbal_gain_q8_to_coef(2044), 0) << "wraps in eight bits";
    EXPECT_EQ(wbal_gain_q8_to_coef(4000), 244);
    EXPECT_EQ(wbal_coef_to_gain_q8(255), 2040);
    EXPECT_EQ(wbal_dgain_clamp(1023), 1023);
    EXPECT_EQ(wbal_dgain_clamp(1024), 1023);
    EXPECT_EQ(wbal_dgain_to_q8(700), 700);
}

TEST(MakerNote, SectionsFollowOneAnotherAndRefuseOtherSizes)
{
    std::vector<uint8_t> note(MAKER_NOTE_SIZE);
    uint8_t* base = note.data();
    struct {
        uint8_t* (*get)(void*, int32_t);
        int32_t (*size)();
        int32_t offset;
    } sections[] = {{maker_note_get_ae_ancillary_ptr, maker_note_get_ae_ancillary_size, 128},
        {maker_note_get_af_ancillary_ptr, maker_note_get_af_ancillary_size, 400},
        {maker_note_get_awb_ancillary_ptr, maker_note_get_awb_ancillary_size, 1824},
        {maker_note_get_tuning_ancillary_ptr, maker_note_get_tuning_ancillary_size, 1912},
        {maker_note_get_effects_ancillary_ptr, maker_note_get_effects_ancillary_size, 6868},
        {maker_note_get_gbce_ancillary_ptr, maker_note_get_gbce_ancillary_size, 10768},
        {maker_note_get_kgen_ancillary_ptr, maker_note_get_kgen_ancillary_size, 10924}};
    int32_t expected = 128;
    // Each start is the previous start plus its size, so AE at 128 and AF at 400 make AE 272
    // bytes. A note size off by one either way gives null.
    for (auto& s : sections) {
        EXPECT_EQ(s.offset, expected);
        EXPECT_EQ(s.get(base, MAKER_NOTE_SIZE), base + s.offset);
        EXPECT_EQ(s.get(base, MAKER_NOTE_SIZE - 1), nullptr);
        EXPECT_EQ(s.get(base, MAKER_NOTE_SIZE + 1), nullptr);
        expected += s.size();
    }
    EXPECT_EQ(expected, 15964);
    EXPECT_EQ(maker_note_size(), 16480);
    EXPECT_EQ(maker_note_get_ancillary_size(), 16480);

    std::vector<uint8_t> source(20000, 0xAB), destination(20000, 0);
    maker_note_copy_in(source.data(), destination.data(), 20000);
    EXPECT_EQ(destination[16479], 0xAB);
    EXPECT_EQ(destination[16480], 0) << "cut to the maker note's size";
    // Clears what copy_in left, which would otherwise satisfy the next check. Note that copy_out
    // takes the destination first, copy_in the source.
    std::fill(destination.begin(), destination.end(), 0);
    maker_note_copy_out(destination.data(), source.data(), 100);
    EXPECT_EQ(destination[99], 0xAB);
    EXPECT_EQ(destination[100], 0);
}

} // namespace
