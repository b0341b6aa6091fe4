// GBCE below the capture-parameter generator: the tuning record in both byte orders, the raw
// paxel preparation, the core's grids, gain and curve, and the module's frame and maker note.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dtp_author.h"
#include "gbce.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"

namespace {

// The 348 values of a GBCE record: enable, the word indices of the simulated paxels (red 1,
// second green 3, first green 0, blue 2), and values of each field's own.
std::vector<uint16_t> record_values(uint16_t enable = 1)
{
    // The order of the pushes is the record layout: 10 + 31 + 31 + 5 + 256 + 15 = 348. A value
    // added or dropped anywhere shifts the fields behind it, so a change here must follow the
    // layout that gbce_dtp_process reads.
    std::vector<uint16_t> v;
    v.insert(v.end(), {enable, 1, 3, 0, 2, 77, 50, 64, 88, 230});
    // Both limit tables step by one per entry, so an expected value names its index: 542 is
    // gain_limit[30], and 517 in the maker note is entry 5.
    for (int i = 0; i < 31; ++i)
        v.push_back(uint16_t(512 + i)); // gain_limit
    for (int i = 0; i < 31; ++i)
        v.push_back(uint16_t(4096 + i)); // slope_limit
    v.insert(v.end(), {2, 128, 100, 8, 4000});
    for (int i = 0; i < 256; ++i)
        v.push_back(uint16_t(i < 128 ? 1 : 0)); // target_hist
    v.insert(v.end(), {1024, 256, 40, 80, 8, 32, 20, 10, 220, 200, 300, 200, 300, 200, 64});
    return v;
}

std::string record_text(const std::vector<uint16_t>& v, const char* order = "le")
{
    // The values are written as numbers and the header names the byte order, so one vector serves
    // both orders. No count is written, which lets a shortened vector yield a record cut short.
    std::string t = std::string("file order=") + order
        + "\nrecord alg=GBCE id=1 mode=ALL key1=2 key2=1 version=1\n";
    for (uint16_t x : v)
        t += "  u16 " + std::to_string(x) + "\n";
    return t + "end\n";
}

// Owns one ts_dtp from construction to destruction. Pass its list pointer on and do not copy the
// struct, because two copies would free the same list.
struct List {
    ts_dtp* list = nullptr;
    explicit List(const std::string& text)
    {
        std::vector<uint8_t> image;
        std::string error;
        // EXPECT is used since the ASSERT macros return from the function, which a constructor
        // does not allow. A failed compile is therefore reported and ts_dtp_create still runs.
        EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    }
    ~List() { (void)ts_dtp_free(list); }
};

TEST(GbceTuning, RecordInBothByteOrders)
{
    ASSERT_EQ(record_values().size(), GBCE_DTP_VALUES);
    for (const char* order : {"le", "be"}) {
        List l(record_text(record_values(), order));
        gbce_dtp_data d{};
        ASSERT_EQ(gbce_dtp_process(&d, l.list), 0) << order;
        EXPECT_EQ(d.green2_index, 3);
        EXPECT_EQ(d.white_level, 230u);
        EXPECT_EQ(d.gain_limit[30], 542);
        EXPECT_EQ(d.slope_limit[0], 4096);
        EXPECT_EQ(d.match_bins, 128);
        EXPECT_EQ(d.target_hist[127], 1);
        // This is the last of the 348 values, so it matches only if the fields before it were read
        // at their full lengths.
        EXPECT_EQ(d.colour_tolerance, 64);
    }
    std::vector<uint16_t> shortened = record_values();
    shortened.pop_back();
    List cut(record_text(shortened));
    gbce_dtp_data d{};
    EXPECT_EQ(gbce_dtp_process(&d, cut.list), -1);
    EXPECT_EQ(d.enable, 0) << "a record cut short leaves GBCE off";
}

// One AEWB group with paxel 0 of words {100, 200, 300, 400, ...} and unsaturated count c.
std::vector<uint8_t> one_group(uint16_t count)
{
    // A group is eight paxels of 16 bytes, then eight 16-bit counts from byte 128: 8 x 16 + 8 x 2
    // = 144. Counts left at zero make paxels 1 to 7 invalid.
    std::vector<uint8_t> h3a(144, 0);
    for (int w = 0; w < 4; ++w)
        zjx::store_le16(&h3a[2 * w], uint16_t(100 * (w + 1)));
    zjx::store_le16(&h3a[128], count);
    return h3a;
}

TEST(GbcePreparation, RawSumsWithTheUnsaturatedFlag)
{
    std::vector<uint8_t> h3a = one_group(58); // 90 % of 64 pixels is 57
    // The last four values are word indices, in another order than in the tuning record: blue 2,
    // red 1, then the two greens 0 and 3.
    gbce_prepare_in in{h3a.data(), h3a.data() + 144, 8, 1, uint32_t(h3a.size()), 2, 1, 0, 3};
    gbce_paxel out[8];
    ASSERT_EQ(ipipehal_awb_data_prepare_gbce(&in, out, 90, 64), 0);
    EXPECT_EQ(out[0].R, 200);
    EXPECT_EQ(out[0].G, 250) << "(100 + 400) / 2, not divided by 4";
    EXPECT_EQ(out[0].B, 300);
    EXPECT_EQ(out[0].valid, 1);
    EXPECT_EQ(out[1].valid, 0);
    in.h3a_size = 100;
    EXPECT_EQ(ipipehal_awb_data_prepare_gbce(&in, out, 90, 64), -1)
        << "a buffer shorter than the grid";
    in.h3a_size = 144;
    in.win_count_h = 200;
    in.win_count_v = 200;
    EXPECT_EQ(ipipehal_awb_data_prepare_gbce(&in, out, 90, 64), -1) << "more paxels than the array";
}

// Holds the core's state with a uniform grey input of valid paxels. The input points into this
// object's own paxels and tuning, so a copied Core would go on reading the original's. Tests edit
// the input and call run() again on the same state, which overwrites curve, ipipe and info.
struct Core {
    gbce_alg_state* state = nullptr;
    gbce_dtp_data tuning{};
    std::vector<gbce_paxel> paxels = std::vector<gbce_paxel>(GBCE_MAX_PAXELS, {400, 400, 400, 1});
    gbce_alg_input in{};
    uint16_t curve[1024] = {};
    gbce_alg_ipipe ipipe{};
    gbce_alg_info info{};
    Core()
    {
        EXPECT_EQ(gbce_alg_create(&state), 0);
        tuning.enable = 1;
        tuning.white_level = 230;
        tuning.black_min_percent = 50;
        tuning.black_max = 64;
        tuning.x0_default = 100;
        tuning.x0_min = 8;
        tuning.x0_max = 4000;
        tuning.match_bins = 128;
        tuning.strength = 256;
        for (int i = 0; i < 128; ++i)
            tuning.target_hist[i] = 1;
        in = {paxels.data(), 12, 32, 4, 10, 256, 256, 256, 1, {0, 0, 0},
            {256, 0, 0, 0, 256, 0, 0, 0, 256}, {0, 0, 0}, {77, 150, 29, 0, 0, 0, 0, 0, 0}, 1024,
            256, &tuning, 8000, 1024};
    }
    ~Core() { (void)gbce_alg_delete(state); }
    int run() { return gbce_alg_process(state, &in, curve, &ipipe, &info); }
};

TEST(GbceCore, GridsRefusedGridsAndTheCurve)
{
    Core c;
    ASSERT_EQ(c.run(), 0);
    // The block height is (32 + 6) / 12 = 3, giving 32 / 3 = 10 grid rows, and 10 x 3 rows of 12
    // paxels are 360.
    EXPECT_EQ(c.info.paxels_read, 360u) << "block height 3: paxel rows 30 and 31 unread";
    EXPECT_EQ(c.state->grid_rows, 10);
    EXPECT_EQ(c.info.constant, 60000u);
    EXPECT_EQ(c.info.saturation, 256u);
    EXPECT_EQ(c.curve[0], 0);
    EXPECT_EQ(c.curve[1023], 255);
    for (int x = 1; x < 1024; ++x)
        ASSERT_GE(c.curve[x], c.curve[x - 1]) << "the curve never falls";
    c.in.columns = 36;
    c.in.rows = 128;
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.state->grid_rows, 32) << "block height (128 + 18) / 36 = 4";
    c.in.columns = 2;
    EXPECT_EQ(c.run(), 3);
    // Columns go back to an accepted value first, so that only the row count can cause the next
    // refusal; 128 rows ran above.
    c.in.columns = 12;
    c.in.rows = 129;
    EXPECT_EQ(c.run(), 3);

    // GBCE off: gain 1.0, no black offset, the default parameter: V = 100.
    c.in.rows = 32;
    c.in.enable = 0;
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.info.curve_parameter, 100u);
    // The sum 1123 is 1023 + V and the divisor 101 is 1 + V. 1173 / 101 truncates to 11, and the
    // shift from 10 to 8 bits leaves 2.
    EXPECT_EQ(c.curve[1], 2) << "((1123 + 50) / 101) >> 2";
    EXPECT_EQ(c.info.gain, 256);
    EXPECT_EQ(c.ipipe.rgb2rgb[0], 256);
    EXPECT_EQ(c.ipipe.csc[0], 77) << "saturation 1.0 leaves the conversion";
}

TEST(GbceCore, GainFromTheBrightestPaxel)
{
    Core c;
    gbce_alg_state& s = *c.state;
    // Clears the state so that gbce_alg_gain, called here without the rest of the process, sees
    // only the fields set below.
    memset(&s, 0, sizeof(s));
    s.info.max_r = 800;
    s.white_target = 230;
    s.ratio_high = s.ratio_low = 10; // equal bounds: the highlights do not limit the gain
    s.tolerance = 1;
    s.target_coloured = s.target_neutral = 200;
    gbce_alg_gain(&c.in, &s);
    // 58880 / 200 truncates to 294, about 1.15 where 256 is 1.0. The shift brings the 10-bit
    // maximum to the 8-bit scale of the target.
    EXPECT_EQ(s.gain, 294) << "(230 x 256) / (800 >> 2)";
    EXPECT_EQ(s.info.highlight_target, 0);
}

TEST(GbceModule, FrameAndMakerNote)
{
    std::vector<uint16_t> values = record_values();
    List l(record_text(values));
    fw_algo_create_in create{nullptr, l.list};
    void* handle = nullptr;
    ASSERT_EQ(gbce_create(&handle, &create), 0);
    // 48 groups of eight paxels fill the 12 x 32 grid of 384 paxels.
    std::vector<uint8_t> h3a(48 * 144, 0);
    for (size_t g = 0; g < 48; ++g)
        for (int j = 0; j < 8; ++j) {
            uint8_t* w = &h3a[g * 144 + 16 * j];
            for (int k = 0; k < 4; ++k)
                zjx::store_le16(w + 2 * k, uint16_t(3000 + 100 * k + g));
            // The count equals the 64 pixels per paxel passed in below, so every paxel is fully
            // unsaturated.
            zjx::store_le16(&h3a[g * 144 + 128 + 2 * j], 64);
        }
    // The final 5 selects the entry of both limit tables, and the four gains before it are ordered
    // by paxel word, not by colour.
    auto in = std::make_unique<gbce_process_in>();
    *in = {h3a.data(), h3a.data() + 48 * 144, nullptr, 12, 32, 64, uint32_t(h3a.size()), 1,
        {10, 10, 10}, 1, {256, 0, 0, 0, 256, 0, 0, 0, 256}, {0, 0, 0}, 1,
        {77, 150, 29, -43, -85, 128, 128, -107, -21}, 1, {256, 300, 400, 256}, 5};
    auto out = std::make_unique<gbce_process_out>();
    ASSERT_EQ(gbce_process(handle, in.get(), out.get()), 0);
    EXPECT_EQ(out->gamma_present, 1);
    EXPECT_EQ(out->rgb2rgb_present, 1);
    EXPECT_EQ(out->gamma[1023], 255);
    std::vector<uint8_t> note(GBCE_SECTION_SIZE, 0);
    EXPECT_EQ(gbce_mknote(handle, note.data(), GBCE_SECTION_SIZE - 1), 1);
    ASSERT_EQ(gbce_mknote(handle, note.data(), GBCE_SECTION_SIZE), 0);
    EXPECT_EQ(zjx::load_le16(&note[0]), 60000);
    EXPECT_EQ(zjx::load_le16(&note[24]), 517) << "gain_limit entry 5";
    EXPECT_EQ(zjx::load_le16(&note[26]), 4101) << "slope_limit entry 5";
    EXPECT_EQ(zjx::load_le16(&note[104]), 300) << "red gain from word 1";
    EXPECT_EQ(zjx::load_le16(&note[106]), 256) << "mean of the greens of words 0 and 3";
    EXPECT_EQ(zjx::load_le16(&note[108]), 400) << "blue gain from word 2";
    EXPECT_EQ(gbce_delete(handle), 0);

    // Without a record GBCE is off: nothing flagged.
    List off(record_text(record_values(0)));
    // This record is complete and differs only in its enable value, so gbce_create still succeeds.
    // The first handle was deleted above, which frees the variable for reuse.
    create.dtp = off.list;
    ASSERT_EQ(gbce_create(&handle, &create), 0);
    // The output still carries the flags set by the first frame, so the zero sum below also shows
    // that a disabled module clears them.
    ASSERT_EQ(gbce_process(handle, in.get(), out.get()), 0);
    EXPECT_EQ(
        out->gamma_present + out->rgb2rgb_present + out->csc_present + out->blkadj_present, 0);
    EXPECT_EQ(gbce_delete(handle), 0);
}

} // namespace
