// The effects module below the manager: its tuning record (and the built-in set), the levels
// each effect adjusts, what each effect does to the frame's blocks, saturation, sharpness,
// contrast and brightness, and the maker-note section; then the effects class on the
// previewer settings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dtp_author.h"
#include "effects.h"
#include "fw_manager.h"
#include "ts_dtp.h"

namespace {

// Each instance owns one tuning list and one module handle built from it, and its destructor
// releases both, so tests keep it as a local and never copy it. Declaring a second instance gives
// a module with fresh state.
struct Effects {
    ts_dtp* list = nullptr;
    void* handle = nullptr;
    explicit Effects(const std::string& records = "")
    {
        std::vector<uint8_t> image;
        std::string error;
        // The FLICKER record goes in first, so the image holds a record even when a test passes
        // none of its own.
        std::string text = "file order=le\nrecord alg=FLICKER id=1 mode=ALL key1=1 key2=0 "
                           "version=1\n  u16 1000 1 0 3 2\nend\n"
            + records;
        // EXPECT is used because gtest's ASSERT macros return from the function, which a
        // constructor does not allow. A failed step is therefore reported and the next ones still
        // run.
        EXPECT_TRUE(dtp_author_compile(text, &image, &error)) << error;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
        fw_algo_create_in in{nullptr, list};
        EXPECT_EQ(effects_create(&handle, &in), 0);
    }
    ~Effects()
    {
        (void)effects_delete(handle);
        (void)ts_dtp_free(list);
    }
    eff_context* ctx() { return static_cast<eff_context*>(handle); }
    // Returns a copy of the levels as the module holds them after effects_control has adjusted
    // them, not as they were asked for. The arguments are brightness, contrast, saturation and
    // sharpness, and each must fit an int8_t.
    eff_control_in control(uint32_t type, int b = 0, int c = 0, int s = 0, int h = 0)
    {
        eff_control_in in{type, int8_t(b), int8_t(c), int8_t(s), int8_t(h)};
        EXPECT_EQ(effects_control(handle, &in, 1), 0);
        return ctx()->control;
    }
};

// The effects record body: a post-processing filter of `version` in each set.
std::string record_text(int version, int swap_first = 7)
{
    // The body's length depends on the version: five words follow for 1, twenty for 2 and none for
    // 3. A reader that took a fixed size would misplace every item after the first filter.
    auto postproc = [&](int v) {
        std::string t = "  u16 " + std::to_string(v) + "\n";
        if (v == 1)
            t += "  fill u16 5 11\n";
        if (v == 2)
            t += "  fill u16 20 22\n";
        return t;
    };
    // Each caller passes its own enable value, which tells the three noise filters apart once the
    // record has been read.
    auto nf = [](int enable) {
        return "  u8 " + std::to_string(enable) + " 4\n  fill u16 32 9\n  fill u16 32 8\n";
    };
    std::string t = "record alg=FW id=1 mode=ALL key1=0 key2=3 version=1\n";
    t += "  fill u8 1024 1\n";                                                   // solarize
    t += "  i16 " + std::to_string(swap_first) + " 0 0 0 256 0 0 0 256 5 5 5\n"; // swap
    t += "  i16 1 2 3 4 5 6 7 8 9 10 11 12\n";                                   // cool
    // The byte tables are filled with 1, 2, 3, 4 and 5 in record order, so a single element shows
    // which item landed in which field.
    t += "  fill u8 1024 2\n" + postproc(version) + nf(2);                       // whiteboard
    t += "  fill u8 1024 3\n" + postproc(version) + nf(3);                       // blackboard
    // 30 and 31 differ so that reading the wrong one of the two bytes fails the check on ver.
    t += "  fill u8 1024 4\n  u8 1\n  u32 0\n  u8 30 31\n  fill u8 576 5\n";     // emboss
    t += "  i16 256 0 0 0 256 0 0 0 256 0 0 0\n  i16 76 150 29 0 0 0 0 0 0 0 0 0\n";
    t += postproc(version) + nf(4);
    return t + "end\n";
}

TEST(EffectsTuning, RecordOrderSizesAndDefaults)
{
    // A list without the record: the built-in set, byte for byte.
    {
        Effects none;
        // memcmp also compares any padding, so this passes only if the whole structure matches,
        // not just its named fields.
        EXPECT_EQ(memcmp(&none.ctx()->tuning, eff_dtp_defaults(), sizeof(eff_dtp_data)), 0);
    }
    const eff_dtp_data& b = *eff_dtp_defaults();
    EXPECT_EQ(b.solarize_gamma[178], 128);
    EXPECT_EQ(b.solarize_gamma[500], 55);
    EXPECT_EQ(b.solarize_gamma[1023], 0);
    EXPECT_EQ(b.emboss_cfa.table[1], 239);
    EXPECT_EQ(b.emboss_cfa.table[15], 4);
    EXPECT_EQ(b.blackboard_nf.update, 1);
    EXPECT_EQ(b.cool.offset[2], -50);

    for (int version : {1, 2, 3}) {
        Effects e(record_text(version));
        const eff_dtp_data& t = e.ctx()->tuning;
        EXPECT_EQ(t.whiteboard_gamma[0], 2) << "the fourth item is the whiteboard's";
        EXPECT_EQ(t.blackboard_gamma[0], 3);
        EXPECT_EQ(t.whiteboard_nf.enable, 2);
        // The emboss noise filter is the last item, after all three post-processing filters, so a
        // wrong length for any of them shows up here.
        EXPECT_EQ(t.emboss_nf.enable, 4) << version;
        EXPECT_EQ(t.emboss_cfa.ver, 30);
        EXPECT_EQ(t.emboss_csc.coef[1], 150);
        EXPECT_EQ(t.blackboard_postproc.version, uint32_t(version));
        // The words read are 11 for version 1 and 22 for version 2. Version 3 carries none, and
        // the parameter must then read 0.
        EXPECT_EQ(t.blackboard_postproc.param[2], version == 1 ? 11 : version == 2 ? 22 : 0);
        EXPECT_EQ(t.blackboard_postproc.update, 0);
    }
    // A record cut short keeps the built-in set.
    std::string cut = record_text(1);
    // rfind lands on the last noise filter, the one with enable 4. Cutting there drops 2 + 2 * 64
    // = 130 bytes, so everything before it is still well formed and must nevertheless be ignored:
    // a record is taken whole or not at all.
    cut = cut.substr(0, cut.rfind("  u8 4 4")) + "end\n";
    Effects shortened(cut);
    EXPECT_EQ(memcmp(&shortened.ctx()->tuning, eff_dtp_defaults(), sizeof(eff_dtp_data)), 0);
}

TEST(EffectsModule, ControlAdjustsAndLimitsTheLevels)
{
    Effects e;
    // Type 14 is not refused: the call still succeeds, as control() expects, and the module falls
    // back to type 0.
    EXPECT_EQ(e.control(14).effect_type, 0u);
    // Vivid raises the saturation of 80 to 100, while the contrast already at 100 stays there.
    // Blackboard below shows the lower end, from -80 to -100.
    eff_control_in vivid = e.control(EFF_VIVID, 0, 100, 80);
    EXPECT_EQ(vivid.saturation, 100);
    EXPECT_EQ(vivid.contrast, 100);
    EXPECT_EQ(e.control(EFF_BLACKBOARD, -80).brightness, -100);
    // Away from the limits the adjustment shows in full: brightness 10 + 5 = 15 and saturation 0 -
    // 20 = -20.
    eff_control_in natural = e.control(EFF_NATURAL, 10, 0, 0);
    EXPECT_EQ(natural.brightness, 15);
    EXPECT_EQ(natural.saturation, -20);
}

TEST(EffectsModule, EffectsRewriteTheirBlocks)
{
    Effects e;
    // Emboss with nothing flagged: only CFA, post-processing and noise filter come back.
    e.control(EFF_EMBOSS);
    eff_ancillary r{};
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    EXPECT_EQ(r.cfa.update, 1);
    EXPECT_EQ(r.cfa.table[1], 239);
    EXPECT_EQ(r.postproc.update, 1);
    EXPECT_EQ(r.nf.update, 1);
    EXPECT_EQ(r.rgb2rgb.update + r.csc.update + r.gtable.update, 0);

    // Negative inverts tables as they come, sepia replaces the conversion.
    e.control(EFF_NEGATIVE);
    r = {};
    r.gtable.update = 1;
    r.gtable.table[0][10] = 200;
    r.rgb2rgb.update = 1;
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    // Each entry becomes 255 minus itself, so 200 gives 55 and the untouched 0 in the third table
    // gives 255. The colour matrix loses its update flag in the same call.
    EXPECT_EQ(r.gtable.table[0][10], 55);
    EXPECT_EQ(r.gtable.table[2][0], 255);
    EXPECT_EQ(r.gtable.enable, 1);
    EXPECT_EQ(r.rgb2rgb.update, 0);
    // The same block goes in again, and 255 - 55 gives 200. The inversion works in place, so a
    // caller must supply a freshly filled table for each frame.
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    EXPECT_EQ(r.gtable.table[0][10], 200) << "inverted back: nothing is remembered";

    e.control(EFF_SEPIA);
    r = {};
    r.csc.update = 1;
    r.cntbrt.update = 1;
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    EXPECT_EQ(r.cntbrt.update, 0);
    EXPECT_EQ(r.csc.coef[2], 128);
    EXPECT_EQ(r.csc.offset[1], -25);
    EXPECT_EQ(r.csc.offset[2], 20);

    // Out of focus raises the noise filter's enable and its thresholds.
    e.control(EFF_OUT_OF_FOCUS);
    r = {};
    // The block's update flag stays clear here, so this effect does not wait for the frame to flag
    // the noise filter.
    r.nf.enable = 1;
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    EXPECT_EQ(r.nf.enable, 2);
    EXPECT_EQ(r.nf.thres[31], 512);
}

TEST(EffectsModule, SaturationSharpnessContrastAndBrightness)
{
    // Saturation 0 brings rows 1 and 2 to the first row's sum in their third column.
    int16_t m[9] = {200, 30, 26, 10, 200, 40, 20, 20, 220};
    eff_rgb2rgb_saturation(m, 0);
    EXPECT_EQ(m[0], 200);
    EXPECT_EQ(m[3] + m[4] + m[5], 256);
    EXPECT_EQ(m[6] + m[7] + m[8], 256);
    EXPECT_EQ(m[4], 200);
    Effects e;
    e.control(EFF_NORMAL, 0, 0, 100);
    eff_ancillary r{};
    r.rgb2rgb.update = 1;
    const int16_t unit[9] = {256, 0, 0, 0, 256, 0, 0, 0, 256};
    memcpy(r.rgb2rgb.coef, unit, sizeof(unit));
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    // 256 * 96 / 64 = 384. The diagonal gains 128, and -64 is half of that, which keeps the row at
    // 256 when the other two columns share it equally.
    EXPECT_EQ(r.rgb2rgb.coef[0], 384) << "step 16: factor 96 / 64";
    EXPECT_EQ(r.rgb2rgb.coef[1], -64);

    struct Sharp {
        uint16_t value;
        int8_t sharpness;
        uint16_t expected;
    } sharp[] = {{150, 50, 175}, {90, 10, 100}, {400, 50, 550}};
    // The first and last cases fit a gain on the part above 100: 150 + 50 * 50 / 100 = 175 and 400
    // + 300 * 50 / 100 = 550. The middle one starts below 100 and comes back as 100.
    for (const Sharp& s : sharp) {
        e.control(EFF_NORMAL, 0, 0, 0, s.sharpness);
        r = {};
        r.postproc.update = 1;
        r.postproc.version = 1;
        r.postproc.param[2] = s.value;
        ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
        EXPECT_EQ(r.postproc.param[2], s.expected) << s.value;
        EXPECT_EQ(r.postproc.update, 2) << "raised, not set";
    }

    struct Level {
        int contrast, brightness;
        int16_t luma0, chroma, offset;
        uint8_t register_contrast;
    } levels[]
        = {{-100, 0, 38, 50, 80, 16}, {100, 0, 76, 200, -80, 32}, {0, 100, 76, 100, 127, 16}};
    for (const Level& l : levels) {
        e.control(EFF_NORMAL, l.brightness, l.contrast);
        r = {};
        r.csc.update = 1;
        r.cntbrt.update = 1;
        r.cntbrt.contrast = 16;
        const int16_t csc[9] = {76, 150, 29, 100, 100, 100, 100, 100, 100};
        memcpy(r.csc.coef, csc, sizeof(csc));
        r.csc.offset[0] = 10;
        ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
        EXPECT_EQ(r.csc.coef[0], l.luma0) << l.contrast;
        EXPECT_EQ(r.csc.coef[3], l.chroma) << l.contrast;
        EXPECT_EQ(r.csc.offset[0], l.offset) << l.contrast << " " << l.brightness;
        EXPECT_EQ(r.cntbrt.contrast, l.register_contrast);
    }
}

TEST(EffectsModule, MakerNoteOfTheLastFrame)
{
    Effects e;
    std::vector<uint8_t> note(EFF_SECTION_SIZE, 0);
    // A buffer one byte short is refused with 1; the exact section size is enough.
    EXPECT_EQ(effects_mknote(e.handle, note.data(), EFF_SECTION_SIZE - 1), 1);
    EXPECT_EQ(effects_mknote(e.handle, note.data(), EFF_SECTION_SIZE), 0);
    for (uint8_t b : note)
        ASSERT_EQ(b, 0) << "nothing before the first frame";
    e.control(EFF_BLACKBOARD);
    eff_ancillary r{};
    // The note follows the processed frame, so process has to run after control before the section
    // has anything to show.
    ASSERT_EQ(effects_process(e.handle, &r, nullptr), 0);
    EXPECT_EQ(effects_mknote(e.handle, note.data(), EFF_SECTION_SIZE), 0);
    EXPECT_EQ(note[3178], 1);
    EXPECT_EQ(note[3180], 2) << "blackboard spread";
    EXPECT_EQ(note[56], 1);
    EXPECT_EQ(note[60], 1) << "version 1";
    // Parameters are two bytes each from offset 64, so parameter 1 starts at 64 + 2 * 1 = 66 with
    // its low byte.
    EXPECT_EQ(note[64 + 2], 100) << "parameter 1, little-endian";
    EXPECT_EQ(note[3312], 0) << "no CFA";
}

// The class: changed previewer blocks go through the module and come back flagged.
TEST(EffectsClass, ChangedBlocksGoThroughTheModule)
{
    Effects e;
    auto states = std::make_unique<hat_ipipe_states>();
    auto settings = std::make_unique<hat_ipipe_settings>();
    fw_general_settings general{};
    fw_class_effects c{};
    ASSERT_EQ(connect_effects(&c.ops, ""), 0);
    // The class works on the fixture's module instead of creating one, so the fixture remains the
    // owner of the handle.
    c.ops.handle = e.handle;
    class_effects_initialize(&c);
    c.control = {EFF_NEGATIVE, 0, 0, 0, 0};
    // A changed control reaches the module through configure, which is why it runs before process
    // here and again for emboss below.
    ASSERT_EQ(class_effects_configure(&c, states.get(), settings.get(), &general), 0);
    ASSERT_EQ(class_effects_process(&c, states.get(), settings.get(), &general), 0);
    EXPECT_EQ(settings->prev.gtable.update, 0) << "nothing flagged, nothing written";
    settings->prev.gtable.update = 1;
    settings->prev.gtable.enable = 0;
    settings->prev.gtable.red[5] = 5;
    ASSERT_EQ(class_effects_process(&c, states.get(), settings.get(), &general), 0);
    EXPECT_EQ(settings->prev.gtable.enable, 1);
    // 255 - 5 = 250, and the table that came in disabled goes back enabled.
    EXPECT_EQ(settings->prev.gtable.red[5], 250);
    c.control = {EFF_EMBOSS, 0, 0, 0, 0};
    ASSERT_EQ(class_effects_configure(&c, states.get(), settings.get(), &general), 0);
    settings->prev.cfa.update = 0;
    ASSERT_EQ(class_effects_process(&c, states.get(), settings.get(), &general), 0);
    EXPECT_EQ(settings->prev.cfa.update, 1) << "written although none was copied in";
    // The previewer's coefficients are signed: the built-in table's 239 reads as 239 - 256 = -17
    // in eight bits.
    EXPECT_EQ(settings->prev.cfa.coef[1], -17);
    // The fixture deletes this handle when the test ends, so the class gives up its pointer first.
    c.ops.handle = nullptr;
}

} // namespace
