// The framework manager without the server: statistics windows from the pipeline geometry,
// the exposure class's frame input and output on the image-pipe records, and the manager's
// chain with the exposure algorithm connected and created from the authored tuning.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "dtp_author.h"
#include "fw_convert.h"
#include "fw_manager.h"
#include "maker_note.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

// Drives the manager and its algorithm classes by plain calls and checks what they leave in the
// image-pipe records. A manager test hands a zeroed states and settings pair to
// mng_create_framework, fills in what a camera would report, and reads results from the same pair.
// Where real modules run, the order is connect, create from a tuning list, configure or start,
// then process; teardown destroys the algorithms before the manager and frees the list last. Two
// things are process-wide and are put back by the tests that change them: the registered focus
// library and the debug level fwmng_level declared here.
ZQT_DBG_EXTERN(fwmng);

namespace {

constexpr size_t ICAM_SETTINGS_SIZE_FOR_TEST = 144; // SICam_Settings

// The flicker record every camera needs (the module has no built-in tuning).
#define FLICKER_RECORD_TEXT                                                                        \
    "record alg=FLICKER id=1 mode=ALL key1=1 key2=0 version=1\n  u16 1000 1 0 3 2\nend\n"

// The two records that the manager and the classes share. Both are value-initialised, so a test
// starts with every update marker at 0 and needs to set only the fields it relies on.
struct Pipe {
    hat_ipipe_states states{};
    hat_ipipe_settings settings{};
};

// Covers the window set-up for exposure and white-balance statistics, first into a record passed
// by the caller and then, for full resolution, into the manager's own settings.
TEST(StatisticsWindows, AewbFromTheGeometry)
{
    // The manager keeps the addresses of these two records: the full-resolution calls below get
    // nothing but m and still change pipe->settings. The pipe therefore has to outlive the
    // manager.
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_NE(m, nullptr);
    hat_h3a_aewb_config cfg{};
    // 12 windows across 4000 pixels would be 333 wide: redone with 24.
    hat_rect wide{0, 0, 4000, 480};
    // With 24 windows each is about 4000 / 24 = 166 pixels wide, which is under the 256 checked
    // below. The caller's count of 12 is a request, so code that walks the statistics must use the
    // count stored in the configuration.
    EXPECT_EQ(mng_configure_aewb_scm(m, &wide, 12, 32, &cfg), 0);
    EXPECT_EQ(cfg.hor_win_count, 24);
    EXPECT_LT(cfg.win_width, 256);
    EXPECT_EQ(cfg.saturation_limit, 958) << "no dark-current value: black level 64";
    EXPECT_EQ(cfg.update, 1);
    EXPECT_EQ(cfg.aewb_enable, 1);
    // At 640 pixels, 12 windows are about 53 wide, so the requested count stands. The same cfg is
    // used again, which shows that the earlier 24 does not carry over.
    hat_rect normal{0, 0, 640, 480};
    EXPECT_EQ(mng_configure_aewb_scm(m, &normal, 12, 32, &cfg), 0);
    EXPECT_EQ(cfg.hor_win_count, 12);

    // Full resolution without an AEWB object: 640 x 480.
    EXPECT_EQ(mng_configure_aewb_scm_full_resolution(m), 0);
    EXPECT_EQ(pipe->settings.h3a.aewb.saturation_limit, 958);
    EXPECT_EQ(pipe->settings.h3a.aewb.aewb_enable, 1);
    EXPECT_EQ(mng_configure_af_scm_full_resolution(m, &pipe->settings.h3a.af), 0);
    // Switching off is a change too: enable is 0, but update is 1 so that the new state is marked
    // for whoever applies the settings.
    EXPECT_EQ(pipe->settings.h3a.af.enable, 0);
    EXPECT_EQ(pipe->settings.h3a.af.update, 1);
    EXPECT_EQ(mng_disable_scm(m), 0);
    EXPECT_EQ(pipe->settings.h3a.aewb.aewb_enable, 0);
    EXPECT_EQ(mng_disable_scm(nullptr), -1);
    (void)mng_destroy_framework(m);
}

// The AEWB saturation limit sits below the dark-current subtraction that one tuning pass
// produces for the frame's gain (1022 - 40); the tuning class's own control is left as it was.
TEST(StatisticsWindows, AewbSaturationFollowsTheDarkCurrent)
{
    std::vector<uint8_t> image;
    std::string error;
    // The signed word 40 in the TUNING record is the dark-current value that the saturation check
    // below expects. The FLICKER record has to be there as well, or the algorithms cannot be
    // created.
    ASSERT_TRUE(dtp_author_compile(
        "file order=le tuning=1\n" FLICKER_RECORD_TEXT "record alg=TUNING id=1 mode=PREVIEW "
        "key1=0 key2=0xC0000 version=1\n  u16 1\n  i16 40\n  u16 0\nend\n",
        &image, &error))
        << error;
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    fw_algo_create_in in{nullptr, list};
    ASSERT_EQ(mng_create_algorithms(m, &in, "cam"), 0);
    (void)class_tuning_configure(&m->tuning, 0x8, 1);
    hat_h3a_aewb_config cfg{};
    hat_rect rect{0, 0, 640, 480};
    // The call runs a tuning pass to learn the dark current, so the algorithms must already be
    // connected and created. Without a value from tuning the limit would use 64 and come out at
    // 958, as in the previous test; here it is 1022 - 40 = 982.
    EXPECT_EQ(mng_configure_aewb_scm(m, &rect, 12, 32, &cfg), 0);
    EXPECT_EQ(cfg.saturation_limit, 1022 - 40);
    // A step of the tuning class clears both its flags and its history reset. Finding the pending
    // 0x8 and the reset still set shows that the pass for the saturation limit did not consume a
    // request meant for the next real step.
    EXPECT_EQ(m->tuning.control.flags, 0x8u);
    EXPECT_EQ(m->tuning.control.history_reset, 1);
    EXPECT_EQ(mng_destroy_algorithms(m), 0);
    (void)mng_disconnect_algorithms(m);
    (void)mng_destroy_framework(m);
    (void)ts_dtp_free(list);
}

TEST(StatisticsWindows, AfFiltersByGainAndTwelveBitCoefficients)
{
    auto pipe = std::make_unique<Pipe>();
    pipe->states.bound[HAT_IPIPE_OBJECT_CCDC].output = {640, 480};
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    // The request is a flat array of 56 words. Two filter pairs of eleven coefficients each start
    // at 9 and 21, and at 33 and 45, so the last one used is 45 + 10 = 55; word 44, between the
    // halves of the second pair, holds the gain threshold.
    uint32_t request[56] = {};
    request[0] = 3;
    request[1] = 3;
    request[2] = request[3] = 128;
    for (int i = 0; i < 11; ++i) {
        // The value 0x1000 + i keeps just i once it is cut to twelve bits, for example 0x100A
        // becomes 10. The distinct bases 0, 20, 40 and 60 make it visible which array a
        // coefficient came from.
        request[9 + i] = 0x1000 + i; // first pair, with a bit above the twelve kept
        request[21 + i] = 20 + i;
        request[33 + i] = 40 + i; // second pair
        request[45 + i] = 60 + i;
    }
    request[44] = 30; // gain threshold between the pairs
    request[8] = 1;
    hat_h3a_af_config cfg{};
    hat_rect rect{100, 100, 300, 200};
    // The threshold is inclusive for the first pair: gain 30 against threshold 30 selects the
    // coefficients from words 9 and 21, while gain 29 below selects those from 33 and 45.
    EXPECT_EQ(mng_configure_af_scm(m, &rect, request, 30, &cfg), 0);
    EXPECT_EQ(cfg.coef_f_0[0], 0) << "equal gain takes the first pair, twelve bits";
    EXPECT_EQ(cfg.coef_f_0[10], 10);
    EXPECT_EQ(cfg.coef_f_1[0], 20);
    EXPECT_EQ(cfg.mode, 1u);
    EXPECT_EQ(cfg.enable, 1);
    EXPECT_EQ(mng_configure_af_scm(m, &rect, request, 29, &cfg), 0);
    EXPECT_EQ(cfg.coef_f_0[0], 40) << "a gain below the threshold takes the second pair";
    EXPECT_EQ(cfg.coef_f_1[10], 70);
    EXPECT_EQ(mng_configure_af_scm(nullptr, &rect, request, 0, &cfg), -1);

    // Three whole-share paxels need 16 pixels each: a window too narrow for them is widened a
    // pixel on each side until they fit, and a window at the left edge is still widened once.
    request[2] = 256;
    struct Case {
        hat_rect rect;
        uint32_t hz_count;
    };
    // Three paxels need 48 pixels. Width 44 at left 10 grows to 46 and then 48, so three fit. At
    // the left edge there is one widening: 46 becomes 48 and holds three, but 44 becomes 46 and
    // holds 46 / 16 = 2.
    for (const Case& c :
        {Case{{10, 100, 44, 200}, 3}, Case{{0, 100, 46, 200}, 3}, Case{{0, 100, 44, 200}, 2}}) {
        EXPECT_EQ(mng_configure_af_scm(m, &c.rect, request, 30, &cfg), 0);
        EXPECT_EQ(cfg.hz_count, c.hz_count) << c.rect.left << " " << c.rect.width;
    }
    (void)mng_destroy_framework(m);
}

// Returns the authored tuning text as one string. TUNING_TEXT must be set in the environment,
// because a null pointer is not a valid file name for the stream; a file that cannot be opened
// gives an empty string here rather than an error.
std::string tuning_text()
{
    std::ifstream in(getenv("TUNING_TEXT"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses the exposure class on its own, without a manager, so the input and output steps can be
// checked field by field. The algorithm never runs: the test writes the result record by hand.
TEST(ExposureClass, FrameInputAndOutputOnThePipeRecords)
{
    auto pipe = std::make_unique<Pipe>();
    hat_h3a_aewb_config& a = pipe->settings.h3a.aewb;
    a.win_width = 16;
    a.win_height = 8;
    a.subsample_hor_inc = 2;
    a.subsample_ver_inc = 2;
    a.hor_win_count = 12;
    a.ver_win_count = 32;
    std::vector<uint8_t> stats(8192);
    // In order: buffer, size, the valid marker, frame number 77. The 8192 bytes are more than the
    // grid uses, so the end pointers must come from the window counts and not from the buffer
    // size.
    pipe->states.stat[0] = {stats.data(), uint32_t(stats.size()), 1, 77, 0, {5, 6}};
    pipe->states.sensor_mode.exposure = 12345;
    pipe->states.sensor_mode.gain = 7;
    pipe->settings.prev.wbal.dgain = 1000;
    pipe->settings.prev.wbal.coef[3] = 40;

    fw_class_exposure c{};
    class_exposure_initialize(&c);
    // The input gain is an unsigned field, so its negative starting value is compared through a
    // signed cast. The control record's gain of -1 is the value that the converter uses for
    // automatic ISO.
    EXPECT_EQ(int32_t(c.in.again), -79);
    EXPECT_EQ(c.control.again, -1);
    EXPECT_EQ(c.control.mains_frequency, 3u);
    class_exposure_prepare_input(&c, &pipe->states, &pipe->settings);
    // Sampled points in a window: (16 / 2) x (8 / 2) = 8 x 4 = 32.
    EXPECT_EQ(c.in.pix_in_win, 32u);
    EXPECT_EQ(c.in.h3a, stats.data());
    // Statistics come in groups of eight windows: eight 16-byte entries followed by eight 2-byte
    // counts, 144 bytes together. 12 x 32 = 384 windows make 48 groups, and 48 x 144 = 6912. With
    // no partial group, the last-group and end pointers coincide.
    EXPECT_EQ(c.in.h3a_last, stats.data() + 6912) << "384 windows: 48 whole groups";
    EXPECT_EQ(c.in.h3a_end, c.in.h3a_last);
    EXPECT_EQ(c.in.shutter, 12345u);
    EXPECT_EQ(c.in.again, 7u);
    EXPECT_EQ(c.in.frame_index, 77u);
    // The previewer's gain has 32 as 1.0 and the algorithm's has 256, so 40 goes in as 40 x 8 =
    // 320.
    EXPECT_EQ(c.in.wb_gain[3], 320u);
    a.hor_win_count = 10;
    a.ver_win_count = 1;
    class_exposure_prepare_input(&c, &pipe->states, &pipe->settings);
    // Ten windows are one whole group, 144 bytes, and two left over. The end pointer adds 2 x 16 =
    // 32 bytes for the partial group, giving 176, so a reader must treat the windows after
    // h3a_last separately.
    EXPECT_EQ(c.in.h3a_last, stats.data() + 144);
    EXPECT_EQ(c.in.h3a_end, stats.data() + 176);
    pipe->states.stat[0].update = 0;
    class_exposure_prepare_input(&c, &pipe->states, &pipe->settings);
    EXPECT_EQ(c.in.h3a, nullptr) << "a buffer not marked valid is not read";
    // One zero increment is enough: the vertical one is still 2, and the point count must come out
    // as 0 instead of dividing by zero.
    a.subsample_hor_inc = 0;
    class_exposure_prepare_input(&c, &pipe->states, &pipe->settings);
    EXPECT_EQ(c.in.pix_in_win, 0u) << "never configured: no division";

    c.out.dgain = 300;
    c.out.again = 12;
    c.out.shutter = 999;
    class_exposure_prepare_output(&c, &pipe->states, &pipe->settings);
    // The algorithm's gain multiplies the one already in the previewer settings, with 256 as 1.0:
    // 1000 x 300 / 256 = 1171, which does not fit the field's ten bits and is held at 1023.
    EXPECT_EQ(pipe->settings.prev.wbal.dgain, 1023) << "1000 x 300 / 256 limited to ten bits";
    EXPECT_EQ(pipe->settings.sensor.exposure, 999u);
    EXPECT_EQ(pipe->settings.sensor.gain, 12);
    EXPECT_EQ(pipe->settings.sensor.update, 1);
}

// Follows the exposure algorithm through a whole life in the manager, from connecting to
// disconnecting, and checks the class state and the shared records at each stage.
TEST(Manager, ChainRunsExposureAndAssemblesTheMakerNote)
{
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile(tuning_text(), &image, &error)) << error;
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    auto pipe = std::make_unique<Pipe>();
    pipe->states.sensor_info.sensitivity = 0x10000;
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    EXPECT_NE(m->exposure.ops.slot[3], nullptr) << "mknote in the fourth kind slot";
    fw_algo_create_in in{nullptr, list};
    ASSERT_EQ(mng_create_algorithms(m, &in, "cam"), 0);
    EXPECT_EQ(pipe->settings.prev.wbal.coef[0], 32) << "previewer gains start at 1.0";
    // A one-shot request: starting passes it to the module through the control call and then
    // clears it, so a later control call does not load the defaults again.
    m->exposure.control.load_default = 1;
    ASSERT_EQ(mng_start(m, MNG_ALGO_AEWB_GROUP), 0);
    EXPECT_EQ(m->exposure.state, uint32_t(FW_CLASS_STARTED));
    EXPECT_EQ(m->exposure.control.load_default, 0) << "cleared after the control call";
    // Just the marker is set; the buffer pointer is still null. The chain must get through such a
    // frame, still produce an exposure and still clear the marker, or the same frame would count
    // as new next time.
    pipe->states.stat[0].update = 1; // a frame without statistics
    EXPECT_EQ(mng_process(m, MNG_ALGO_AEWB_GROUP), 0);
    EXPECT_EQ(pipe->states.stat[0].update, 0) << "the new-statistics marker is cleared";
    EXPECT_GT(pipe->settings.sensor.exposure, 0u) << "the first allotment reached the settings";
    // A flicker frame runs the flicker step alone: exposure does not run.
    uint32_t before = pipe->settings.sensor.update;
    // Exposure is in the mask too, yet the flicker bit wins. The unchanged sensor update marker
    // shows that no exposure output was written, which matters because the flicker search sets
    // test exposures in the same settings.
    EXPECT_EQ(mng_process(m, MNG_ALGO_AE | MNG_ALGO_FLICKER), 0);
    EXPECT_EQ(pipe->settings.sensor.update, before);

    std::vector<uint8_t> note(MAKER_NOTE_SIZE, 0);
    EXPECT_EQ(mng_read_makernote(m, note.data(), MAKER_NOTE_SIZE), 0);
    EXPECT_EQ(note[128 + 4] | note[128 + 5] << 8, 20112);
    // A buffer one byte short of the full note is refused, so callers have to provide
    // MAKER_NOTE_SIZE bytes.
    EXPECT_EQ(mng_read_makernote(m, note.data(), MAKER_NOTE_SIZE - 1), -1);
    ASSERT_EQ(mng_stop(m, MNG_ALGO_AEWB_GROUP), 0);
    EXPECT_EQ(m->exposure.state, uint32_t(FW_CLASS_STOPPED));
    // Stopping also leaves the control mode at suspend, so the record that a later control call
    // would hand over says the same as the class state.
    EXPECT_EQ(m->exposure.control.ctrl_mode, uint32_t(AE_CTRL_MODE_SUSPEND));
    // Deletion goes through the connected functions, and disconnecting clears them without
    // touching the handle. Disconnecting first would leave an instance that could no longer be
    // deleted through its record.
    EXPECT_EQ(mng_destroy_algorithms(m), 0);
    EXPECT_EQ(mng_disconnect_algorithms(m), 0);
    EXPECT_EQ(m->exposure.ops.process, nullptr);
    EXPECT_EQ(connect_auto_exposure(nullptr, "x"), -1);
    (void)mng_destroy_framework(m);
    (void)ts_dtp_free(list);
}

// A bound auto-focus library that cannot start fails the set-up, and the algorithms made
// before it are deleted again.
TEST(Manager, FocusLibraryThatCannotStartFailsTheSetUp)
{
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile(tuning_text(), &image, &error)) << error;
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    // The lambda below has to convert to a plain function pointer and so cannot capture anything;
    // a static counter is how it reports that it was called.
    static int creates = 0;
    const fw_focus_library failing{[](void**, void*) {
                                       ++creates;
                                       return -1;
                                   },
        [](void*) { return 0; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    // The library must be registered before mng_connect_algorithms, since connecting is what
    // copies its functions into the focus record.
    mng_set_focus_library(&failing);
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    fw_algo_create_in in{nullptr, list};
    EXPECT_EQ(mng_create_algorithms(m, &in, "cam"), -1);
    // One attempt and no retry. The null handles that follow show the roll-back: the exposure,
    // white-balance and flicker instances are gone, so there is nothing left for
    // mng_destroy_algorithms, and the test goes straight to disconnecting.
    EXPECT_EQ(creates, 1);
    EXPECT_EQ(m->exposure.ops.handle, nullptr);
    EXPECT_EQ(m->wbalance.ops.handle, nullptr);
    EXPECT_EQ(m->flicker.ops.handle, nullptr);
    EXPECT_EQ(m->focus.ops.handle, nullptr);
    (void)mng_disconnect_algorithms(m);
    (void)mng_destroy_framework(m);
    // The registration outlasts the manager. Left in place, it would make the next test that
    // creates the algorithms fail.
    mng_set_focus_library(nullptr);
    (void)ts_dtp_free(list);
}

// Every connector fills the record's nine operation words with its module's functions, the
// kind-specific four in the order of its kind (exposure, effects, scenes, tuning, faces: store,
// restore, status, mknote; white balance, focus: status, mknote, store, restore; flicker:
// mknote, store, restore, status), whatever name it is given; white balance, focus and effects
// clear word 0. The handle is left alone by connecting and disconnecting; disconnecting clears
// the nine words of every kind alike.
TEST(Connectors, EachBindsItsModuleInTheOrderOfItsKind)
{
    int (*const focus_status)(void*, void*) = [](void*, void*) { return 0; };
    int (*const focus_mknote)(void*, void*, uint32_t, uint32_t)
        = [](void*, void*, uint32_t, uint32_t) { return 0; };
    int (*const focus_create)(void**, void*) = [](void**, void*) { return 0; };
    int (*const focus_version)(fw_algo_version*) = [](fw_algo_version* v) {
        *v = {2, 0, 0x1000};
        return 0;
    };
    // The library's own order is create first, status and mknote in fifth and sixth place, version
    // last. The connector has to rearrange them: status goes to slot 0 and mknote to slot 1 of the
    // focus record.
    const fw_focus_library focus{focus_create, nullptr, nullptr, nullptr, focus_status,
        focus_mknote, nullptr, nullptr, focus_version};
    mng_set_focus_library(&focus);
    // Turns function pointers of different signatures into one type, so that they can share the
    // table and be compared with the untyped slots.
    auto word = [](auto f) { return reinterpret_cast<void*>(f); };
    struct Case {
        const char* name;
        int (*connect)(fw_algo_ops*, const char*);
        int (*disconnect)(fw_algo_ops*);
        void* create;
        void* status;
        void* mknote;
        int status_slot, mknote_slot;
        bool clears_reserved;
    } cases[] = {
        {"exposure", connect_auto_exposure, disconnect_auto_exposure, word(auto_exposure_create),
            word(auto_exposure_status), word(auto_exposure_mknote), 2, 3, false},
        {"white balance", connect_auto_white_balance, disconnect_auto_white_balance,
            word(auto_white_balance_create), word(auto_white_balance_status),
            word(auto_white_balance_mknote), 0, 1, true},
        {"focus", connect_auto_focus, disconnect_auto_focus, word(focus_create), word(focus_status),
            word(focus_mknote), 0, 1, true},
        {"effects", connect_effects, disconnect_effects, word(effects_create), word(effects_status),
            word(effects_mknote), 2, 3, true},
        {"scenes", connect_scenes, disconnect_scenes, word(scenes_create), word(scenes_status),
            word(scenes_mknote), 2, 3, false},
        {"tuning", connect_tuning, disconnect_tuning, word(fw_tuning_create),
            word(fw_tuning_status), word(fw_tuning_mknote), 2, 3, false},
        {"faces", connect_faces, disconnect_faces, word(faces_create), word(faces_status),
            word(faces_mknote), 2, 3, false},
        {"flicker", connect_flicker, disconnect_flicker, word(auto_flicker_create),
            word(auto_flicker_status), word(auto_flicker_mknote), 3, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fw_algo_ops ops{};
        // A non-zero pattern makes clearing visible. Word 0 is checked just for the kinds that
        // clear it.
        ops.reserved = 0xA5A5A5A5u;
        int instance = 0;
        // The address stands for a live module instance. It must survive both connecting and
        // disconnecting, because neither of them owns the instance.
        ops.handle = &instance;
        ASSERT_EQ(c.connect(&ops, ""), 0);
        EXPECT_EQ(word(ops.create), c.create);
        EXPECT_EQ(ops.slot[c.status_slot], c.status);
        EXPECT_EQ(ops.slot[c.mknote_slot], c.mknote);
        EXPECT_NE(ops.version, nullptr);
        EXPECT_EQ(ops.handle, &instance);
        if (c.clears_reserved) {
            EXPECT_EQ(ops.reserved, 0u);
        }
        ASSERT_EQ(c.disconnect(&ops), 0);
        EXPECT_EQ(ops.create, nullptr);
        EXPECT_EQ(ops.destroy, nullptr);
        EXPECT_EQ(ops.control, nullptr);
        EXPECT_EQ(ops.process, nullptr);
        for (void* slot : ops.slot)
            EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(ops.version, nullptr);
        EXPECT_EQ(ops.handle, &instance) << "a module is deleted before it is disconnected";
        EXPECT_EQ(c.connect(nullptr, "dummy"), -1);
        EXPECT_EQ(c.disconnect(nullptr), -1);
    }
    // Without a registered library the focus record stays empty and connecting it fails.
    mng_set_focus_library(nullptr);
    fw_algo_ops ops{};
    EXPECT_EQ(connect_auto_focus(&ops, "dummy"), -1);
    EXPECT_EQ(ops.create, nullptr);
}

// The white-balance class on the pipe records: a warm gray frame (light of 3000 K, the
// default tuning's segment 11) gives the previewer the neutralising gains, a matrix whose
// rows sum to 1.0 and the colour temperature; the status and maker note carry the result.
TEST(WhiteBalanceClass, FrameWritesThePreviewerRecords)
{
    // Runs the white-balance algorithm on a synthetic frame whose right answer is known, then
    // follows that one result into the previewer settings, the client's status record and the
    // maker note.
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    // A camera's record list without white-balance or tuning records: the built-in ones.
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile("file order=le tuning=1\n" FLICKER_RECORD_TEXT, &image, &error))
        << error;
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    fw_algo_create_in in{nullptr, list};
    ASSERT_EQ(mng_create_algorithms(m, &in, "cam"), 0);
    hat_h3a_aewb_config& a = pipe->settings.h3a.aewb;
    a.win_width = a.win_height = 16;
    a.subsample_hor_inc = a.subsample_ver_inc = 2;
    a.hor_win_count = 12;
    a.ver_win_count = 32;
    ASSERT_EQ(mng_start(m, MNG_ALGO_AWB), 0);
    EXPECT_EQ(m->wbalance.state, uint32_t(FW_CLASS_STARTED));
    // 384 paxels of 64 points: sums of 4 x 64 x the level of each channel, {Gr, R, B, Gb}.
    std::vector<uint8_t> stats(48 * 144, 0);
    // The levels are the light's gains turned round: a channel that needs gain 213 / 256 is
    // brighter than green, 150 x 256 / 213 = 180, and one that needs 416 / 256 is darker, 150 x
    // 256 / 416 = 92. Multiplying by the gains brings both back to about 150.
    const uint16_t level[4] = {150, 150 * 256 / 213, 150 * 256 / 416, 150};
    for (size_t p = 0; p < 384; ++p) {
        // Window p lies in group p / 8 at entry p % 8, and its point count follows the eight
        // entries at byte 128. Window 10, for example, has its sums at 144 + 32 = 176 and its
        // count at 144 + 128 + 4 = 276.
        uint8_t* g = stats.data() + 144 * (p / 8);
        for (int w = 0; w < 4; ++w) {
            // The largest sum is red's, 180 x 256 = 46080, which still fits sixteen bits. Brighter
            // levels would have to stay below 256 to keep the sums from wrapping.
            uint16_t v = uint16_t(level[w] * 4 * 64);
            memcpy(g + 16 * (p % 8) + 2 * w, &v, 2);
        }
        uint16_t count = 64;
        memcpy(g + 128 + 2 * (p % 8), &count, 2);
    }
    pipe->states.stat[0] = {stats.data(), uint32_t(stats.size()), 1, 7, 0, {0, 0}};
    pipe->states.sensor_mode.exposure = 10000;
    const uint8_t updates = pipe->settings.prev.wbal.update;
    ASSERT_EQ(mng_process(m, MNG_ALGO_AWB), 0);
    EXPECT_EQ(pipe->settings.colour_temperature, 3000u);
    // The marker is an eight-bit counter here. Casting the difference back to eight bits keeps the
    // check right even when the counter wraps from 255 to 0.
    EXPECT_EQ(uint8_t(pipe->settings.prev.wbal.update - updates), 1);
    // The algorithm's 256-based gain is rounded to the previewer's 32-based one by adding half a
    // step before the shift: 213 becomes 217 >> 3 = 27, and 256 becomes 32.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(pipe->settings.prev.wbal.coef[i], uint8_t((m->wbalance.status.gain[i] + 4) >> 3))
            << i;
    // Red against blue as the light's pair (213 : 416), within the coefficients' rounding.
    double ratio = double(pipe->settings.prev.wbal.coef[1]) / pipe->settings.prev.wbal.coef[2];
    EXPECT_NEAR(ratio, 213.0 / 416.0, 0.03);
    EXPECT_EQ(pipe->settings.prev.rgb2rgb.update, 1);
    // 256 is 1.0 in the matrix. A row sum of exactly 1.0 keeps a neutral pixel neutral, so the
    // colour matrix cannot undo the balance that the gains have just set.
    for (const auto& row : pipe->settings.prev.rgb2rgb.matrix)
        EXPECT_EQ(row[0] + row[1] + row[2], 256);
    EXPECT_EQ(m->wbalance.state, uint32_t(FW_CLASS_CONVERGED));
    EXPECT_EQ(m->wbalance.status.status, 2u);
    uint8_t status[120] = {};
    // With the white-balance record as third argument, the colour temperature is added to the
    // client's status at byte 76. It is read with memcpy because the record is a plain byte array.
    ASSERT_EQ(convert_status_zqt2app(status, &m->exposure.status, &m->wbalance.status), 0);
    uint32_t kelvin;
    memcpy(&kelvin, status + 76, 4);
    EXPECT_EQ(kelvin, 3000u);
    std::vector<uint8_t> note(MAKER_NOTE_SIZE, 0);
    EXPECT_EQ(mng_read_makernote(m, note.data(), MAKER_NOTE_SIZE), 0);
    const uint8_t* awb = maker_note_get_awb_ancillary_ptr(note.data(), MAKER_NOTE_SIZE);
    ASSERT_NE(awb, nullptr);
    EXPECT_EQ(awb[0] | awb[1] << 8 | awb[2] << 16 | uint32_t(awb[3]) << 24, 0x081020EEu);
    ASSERT_EQ(mng_stop(m, MNG_ALGO_AWB), 0);
    EXPECT_EQ(m->wbalance.state, uint32_t(FW_CLASS_STOPPED));
    EXPECT_EQ(mng_destroy_algorithms(m), 0);
    (void)mng_destroy_framework(m);
    (void)ts_dtp_free(list);
}

TEST(Converters, TablesRangesAndTheExposureGroup)
{
    // The first member is the framework's value and the second the application's. Neither column
    // is unique, so both directions take the first match: application 2 gives framework 2, not 3,
    // and framework 1 gives application 0, not 1.
    const conv_entry table[] = {{1, 0}, {1, 1}, {2, 2}, {3, 2}};
    int32_t out = 7;
    EXPECT_EQ(convert_s2f(&out, 2, 9, table, 4), 1);
    EXPECT_EQ(out, 2) << "the first entry with that application value";
    // The return value tells whether the target changed, not whether the lookup worked: a value
    // missing from the table still returns 1 when the default differs from what was there.
    EXPECT_EQ(convert_s2f(&out, 2, 9, table, 4), 0) << "unchanged";
    EXPECT_EQ(convert_s2f(&out, 5, 9, table, 4), 1);
    EXPECT_EQ(out, 9) << "not in the table: the default";
    EXPECT_EQ(convert_f2s(&out, 1, 9, table, 4), 1);
    EXPECT_EQ(out, 0);
    int8_t level = 0;
    // The limits are inclusive, so -100 is accepted. 101 is not clamped to 100 but replaced by the
    // default 0, and that counts as a change because the level was -100.
    EXPECT_EQ(convert_direct8(&level, -100, -100, 100, 0), 1);
    EXPECT_EQ(level, -100);
    EXPECT_EQ(convert_direct8(&level, 101, -100, 100, 0), 1);
    EXPECT_EQ(level, 0);

    uint8_t s[ICAM_SETTINGS_SIZE_FOR_TEST] = {};
    s[0] = 7;  // BACKLIGHTING
    s[4] = 2;  // WIDE
    s[8] = 3;  // ISO 400
    s[12] = 5; // +0.5 stop
    s[16] = 0x10;
    s[26] = 30;
    s[96] = 77; // an anti-banding value the flicker table does not hold: nothing changes
    ae_control_in ae{};
    ae.mains_frequency = 9; // a value the flicker table does not hold
    (void)convert_ae_app2zqt(s, &ae);
    EXPECT_EQ(ae.exp_mode, uint32_t(AE_EXP_MODE_BACKLIGHT));
    EXPECT_EQ(ae.spot_weighting, 2u);
    // Gains run in tenths of a stop: ISO 400 is two stops above 100 and gives 20. The exposure
    // compensation uses the same scale, with 5 for half a stop.
    EXPECT_EQ(ae.again, 20) << "ISO 400 is two stops above 100";
    EXPECT_EQ(ae.EV_compensation, 5);
    EXPECT_EQ(ae.shutter, 16u);
    EXPECT_EQ(ae.framerate, 30);
    uint8_t back[ICAM_SETTINGS_SIZE_FOR_TEST] = {};
    (void)convert_ae_zqt2app(back, &ae);
    EXPECT_EQ(back[0], 7);
    EXPECT_EQ(back[8], 3) << "ISO 400 back to its application value";
    EXPECT_EQ(back[96], 50) << "unknown mains frequency reads as 50";
    EXPECT_EQ(back[12], 5);
    s[8] = 0;
    (void)convert_ae_app2zqt(s, &ae);
    EXPECT_EQ(ae.again, -1) << "automatic ISO";

    ae_status_out st{};
    st.flash_required = 1;
    st.shutter = 33333;
    st.again = 12;
    st.total_exposure = 777;
    st.iso = 400;
    uint8_t status[120] = {};
    // The white-balance record is left out here, which is allowed; the exposure record is
    // required, as the null call at the end of this test shows.
    EXPECT_EQ(convert_status_zqt2app(status, &st), 0);
    EXPECT_EQ(status[0], 1);
    EXPECT_EQ(status[16], 12);
    uint32_t v;
    memcpy(&v, status + 20, 4);
    EXPECT_EQ(v, 33333u);
    memcpy(&v, status + 24, 4);
    EXPECT_EQ(v, 777u) << "the total exposure right after the exposure time";
    // ISO is a sixteen-bit little-endian field. 400 is above 255, so the check covers both of its
    // bytes.
    EXPECT_EQ(status[30] | status[31] << 8, 400);
    EXPECT_EQ(convert_status_zqt2app(status, nullptr), -1);
}

// Each anti-banding choice of the client reaches the exposure's control record as the
// framework's mains frequency, and reads back as it was set.
TEST(Converters, AntiBandingSettingReachesTheExposureAndReadsBack)
{
    struct Row {
        uint8_t setting;    // general.flicker_avoidance
        uint32_t framework; // ae_control_in.mains_frequency
    } rows[] = {{0, 2}, {50, 0}, {60, 1}, {61, 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.setting));
        uint8_t s[ICAM_SETTINGS_SIZE_FOR_TEST] = {};
        s[96] = row.setting;
        ae_control_in ae{};
        // The record must start with a value other than the expected one, or the conversion could
        // leave it untouched and still pass: 0 is used for the row that expects 3, and 3 for the
        // others.
        ae.mains_frequency = row.framework == 3 ? 0 : 3;
        EXPECT_GT(convert_ae_app2zqt(s, &ae), 0) << "a change is counted";
        EXPECT_EQ(ae.mains_frequency, row.framework);
        uint8_t back[ICAM_SETTINGS_SIZE_FOR_TEST] = {};
        (void)convert_ae_zqt2app(back, &ae);
        EXPECT_EQ(back[96], row.setting);
    }
}
TEST(Manager, TorchDecisions)
{
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    // A reference into the shared settings, so it shows what the manager wrote there. The torch's
    // present state is read from a different record, pipe->states.
    hat_light_config& request = pipe->settings.light_source.torch;
    EXPECT_EQ(mng_decide_torch(m, MNG_ALGO_AF), -1) << "no torch on this platform";
    EXPECT_EQ(request.update, 0);
    pipe->states.flash_bounds.torch.supported = 1;
    struct Case {
        const char* what;
        uint32_t mask;
        int32_t assist_mode, torch_mode;
        uint16_t assist_required;
        uint8_t on_now;
        uint8_t update, enable;
        uint16_t intensity;
    } cases[] = {
        {"mask 0 switches off", 0, 0, 0, 0, 1, 1, 0, 0},
        {"assist ON, torch off: 50", MNG_ALGO_AF, 1, 0, 0, 0, 1, 1, 50},
        {"assist ON, torch already on: nothing", MNG_ALGO_AF, 1, 0, 0, 1, 0, 0, 0},
        {"assist AUTO, AE wants light", MNG_ALGO_AF, 0, 0, 1, 0, 1, 1, 50},
        {"assist AUTO, no need, torch on: off", MNG_ALGO_AF, 0, 0, 0, 1, 1, 0, 0},
        {"assist OFF, torch on: off", MNG_ALGO_AF, 2, 0, 0, 1, 1, 0, 0},
        {"torch mode ON for AEWB: 30", MNG_ALGO_AEWB_GROUP, 0, 1, 0, 0, 1, 1, 30},
        {"torch mode OFF for AEWB, torch off: nothing", MNG_ALGO_AEWB_GROUP, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decision sets update but does not clear it when nothing is to be done, so the
        // previous case's request has to be wiped first.
        request = {};
        m->general.focus_assist_mode = c.assist_mode;
        m->general.torch_mode = c.torch_mode;
        m->exposure.out.assist_required = c.assist_required;
        m->exposure.out.assist_intensity = 50;
        pipe->states.light_source.torch.enable = c.on_now;
        EXPECT_EQ(mng_decide_torch(m, c.mask), 0);
        EXPECT_EQ(request.update, c.update);
        if (c.update) {
            // Enable and intensity have a meaning only together with a set update marker. Focus
            // assist uses the exposure's intensity, 50 here, while the torch mode uses 30 although
            // the exposure still offers 50.
            EXPECT_EQ(request.enable, c.enable);
            EXPECT_EQ(request.intensity, c.intensity);
        }
    }
    EXPECT_EQ(mng_configure_flash(m), 0);
    (void)mng_destroy_framework(m);
}

TEST(Manager, FacesReachTheExposureOncePerWrite)
{
    auto pipe = std::make_unique<Pipe>();
    for (uint32_t o : {HAT_IPIPE_OBJECT_RESIZER, HAT_IPIPE_OBJECT_PREVIEWER, HAT_IPIPE_OBJECT_AEWB,
             HAT_IPIPE_OBJECT_AF}) {
        // The four objects get the same 640 x 480 geometry, so no crop or zoom enters the face
        // coordinates and the expected numbers come from the grid scaling alone.
        pipe->states.bound[o].present = 1;
        pipe->states.bound[o].input = {0, 0, 640, 480};
        pipe->states.bound[o].output = {640, 480};
    }
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    // Client payload: enable, two faces, boxes as {top, left, width, height}.
    uint8_t payload[172] = {};
    payload[0] = 1;
    payload[1] = 2;
    int32_t boxes[2][4] = {{120, 160, 320, 240}, {0, 0, 64, 48}};
    memcpy(payload + 12, boxes, sizeof(boxes));
    fw_face_boxes& direct = m->general.direct_faces;
    EXPECT_EQ(convert_app2zqt_face_tracking(payload, &direct), 0);
    EXPECT_EQ(direct.face_num, 2);
    EXPECT_EQ(direct.box[0].left, 160) << "left and top exchanged into the framework order";
    EXPECT_EQ(direct.box[0].top, 120);
    uint8_t back[172] = {};
    (void)convert_zqt2app_face_tracking(&direct, back);
    EXPECT_EQ(memcmp(back + 12, payload + 12, 32), 0);
    // Each consumer has its own bit in this word, so one client write can be taken once by each of
    // them. The exposure takes 0x01, leaving 0x62; the focus takes 0x20, leaving 0x42; the bits
    // 0x40 and 0x02 stay for others.
    direct.update = 0x63;

    // Face source 0: the consumer's input is marked updated and disabled, the record kept.
    EXPECT_EQ(mng_update_faces(m, MNG_ALGO_AE), 0);
    // Updated but not enabled tells the exposure to stop using faces it may have had before.
    // Because the client's record is not consumed, its bits are still there when the source is
    // switched to direct.
    EXPECT_EQ(m->exposure.in.faces.update, 1);
    EXPECT_EQ(m->exposure.in.faces.enable, 0);
    EXPECT_EQ(direct.update, 0x63);
    // Direct source: converted onto a 256 x 256 grid over the statistics window, once.
    m->general.face_source[0] = 1;
    EXPECT_EQ(mng_update_faces(m, MNG_ALGO_AE), 0);
    const ae_face_input& in = m->exposure.in.faces;
    EXPECT_EQ(in.count, 2);
    // The first box is scaled from 640 x 480 to 256 x 256: left 160 x 256 / 640 = 64, top 120 x
    // 256 / 480 = 64, width 320 x 256 / 640 = 128, height 240 x 256 / 480 = 128.
    EXPECT_EQ(in.box[0].left, 64);
    EXPECT_EQ(in.box[0].top, 64);
    EXPECT_EQ(in.box[0].width, 128);
    EXPECT_EQ(in.box[0].height, 128);
    EXPECT_EQ(direct.update, 0x62) << "the exposure took its bit";
    // A planted count that no conversion would give. If the second call converted the boxes again,
    // it would go back to 2.
    m->exposure.in.faces.count = 7;
    EXPECT_EQ(mng_update_faces(m, MNG_ALGO_AE), 0);
    EXPECT_EQ(in.count, 7) << "no new write: nothing converted";
    // Focus takes the same record through its own bit, as rectangles on the AF window's grid.
    m->general.face_source[2] = 1;
    EXPECT_EQ(mng_update_faces(m, MNG_ALGO_AF), 0);
    EXPECT_EQ(m->focus.in.face_count, 2u);
    EXPECT_EQ(m->focus.in.faces[0][0], 64);
    EXPECT_EQ(m->focus.in.faces[0][3], 128);
    EXPECT_EQ(direct.update, 0x42) << "the focus took its bit";
    (void)mng_destroy_framework(m);
}

TEST(ScenesClass, SettingsReachTheirRecords)
{
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    fw_algo_create_in in{nullptr, nullptr};
    void* handle = nullptr;
    // The module is created by hand instead of through mng_create_algorithms, so its handle is
    // stored in the class here and deleted by the test at the end. The functions themselves come
    // from connecting.
    ASSERT_EQ(scenes_create(&handle, &in), 0) << "no DTP list: the built-in scenes";
    m->scene.ops.handle = handle;
    class_scene_initialize(&m->scene);
    EXPECT_EQ(m->scene.control.scene, 2u);
    m->scene.control = {0, 13}; // night
    m->exposure.control.exp_mode = 0;
    ASSERT_EQ(class_scene_configure(&m->scene, &pipe->states, &pipe->settings, &m->general,
                  &m->exposure.control, &m->wbalance.control, &m->effects.control),
        0);
    EXPECT_EQ(m->exposure.control.exp_mode, uint32_t(AE_EXP_MODE_NIGHT));
    EXPECT_EQ(m->exposure.control.framerate, 5);
    EXPECT_EQ(pipe->settings.framerate.update, 1);
    // The scene's frame rate goes to two places that must agree: the exposure control, which
    // limits the shutter by it, and the sensor's frame interval, where 5 frames a second is the
    // denominator.
    EXPECT_EQ(pipe->settings.framerate.denominator, 5);
    EXPECT_EQ(m->effects.control.sharpness, 70);
    // A hand-made list through a module stand-in: the rule of each id, an unknown id skipped,
    // nothing applied after the end mark.
    m->scene.ops.process = [](void*, void* out, void*) -> int {
        // Static, because the class walks the list after this function has returned. The order is
        // 42, 2, 1, 8, 12, then the end mark with id 0, and behind it a second entry for id 1 with
        // value 3.
        static scene_setting e{0, 0, nullptr}, a{1, 3, nullptr};
        static scene_setting r{12, 0, &e}, f{8, 14, &r}, md{1, 12, &f}, sh{2, 300, &md},
            od{42, 1, &sh};
        e.next = &a;
        *static_cast<scene_entry*>(out) = {99, &od};
        return 0;
    };
    ASSERT_EQ(class_scene_configure(&m->scene, &pipe->states, &pipe->settings, &m->general,
                  &m->exposure.control, &m->wbalance.control, &m->effects.control),
        0);
    // Id 2 carries the shutter in hundreds: 300 becomes 30000.
    EXPECT_EQ(m->exposure.control.shutter, 30000u);
    // This check also covers the end mark: had the walk gone on to the last entry, the mode would
    // be 3.
    EXPECT_EQ(m->exposure.control.exp_mode, 0u) << "12 is beyond the modes: AUTO";
    EXPECT_EQ(m->effects.control.effect_type, 0u) << "14 becomes 0";
    // Id 12 with value 0 means no fixed rate for the exposure, while the sensor's frame interval
    // needs a real number and gets 30.
    EXPECT_EQ(m->exposure.control.framerate, 0);
    EXPECT_EQ(pipe->settings.framerate.denominator, 30);
    EXPECT_EQ(class_scene_configure(nullptr, &pipe->states, &pipe->settings, &m->general,
                  &m->exposure.control, &m->wbalance.control, &m->effects.control),
        -1);
    (void)scenes_delete(handle);
    (void)mng_destroy_framework(m);
}

TEST(Manager, AewbDumpOnTheSixthMarkedFrame)
{
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    std::vector<uint8_t> stats(64);
    for (size_t i = 0; i < stats.size(); ++i)
        stats[i] = uint8_t(i);
    const char* first = "/tmp/aewb_000.h3a";
    // A file left by an earlier run would make the check for frames 1 to 5 fail, so it is removed
    // first.
    unlink(first);
    const uint32_t level = fwmng_level;
    fwmng_level |= 0x2000000;
    for (int frame = 1; frame <= 7; ++frame) {
        // The marker has to be set again for every frame, since mng_process clears it, and the
        // dump counts marked frames. The mask is 0, so the dump does not depend on any algorithm
        // running.
        pipe->states.stat[0] = {stats.data(), uint32_t(stats.size()), 1, uint16_t(frame), 0, {}};
        EXPECT_EQ(mng_process(m, 0), 0);
        EXPECT_EQ(access(first, F_OK) == 0, frame >= 6) << "frame " << frame;
    }
    fwmng_level = level;
    std::ifstream dumped(first, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(dumped)), {});
    EXPECT_EQ(bytes.size(), stats.size());
    EXPECT_EQ(bytes[63], 63);
    unlink(first);
    // The seventh frame is dumped too, under the next number, so a second file has to be removed.
    unlink("/tmp/aewb_001.h3a");
    (void)mng_destroy_framework(m);
}
} // namespace

namespace {

// The tuning class between the manager and the module: flags gathered until the step, blocks
// copied into the settings once, the digital gain raised for the black level taken off.
TEST(TuningClass, FlagsGatherAndBlocksReachTheSettingsOnce)
{
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile(
        "file order=le tuning=1\n" FLICKER_RECORD_TEXT "record alg=TUNING id=1 mode=PREVIEW "
        "key1=0 key2=0xC0000 version=1\n  u16 1\n  i16 64\n  u16 0\nend\n",
        &image, &error))
        << error;
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    fw_algo_create_in in{nullptr, list};
    ASSERT_EQ(mng_create_algorithms(m, &in, "cam"), 0);
    fw_class_tuning& t = m->tuning;
    EXPECT_EQ(t.view_mode, 1u);

    EXPECT_EQ(class_tuning_configure(&t, 0x8, 0), 0);
    // The last argument decides between adding and replacing. 0x22E6 does not contain 0x8, so its
    // absence shows that the earlier flag was dropped; without the reset the two calls that follow
    // add up to 0x40 | 0x2 = 0x42.
    EXPECT_EQ(class_tuning_configure(&t, 0x22E6, 1), 0);
    EXPECT_EQ(t.control.flags, 0x22E6u) << "a reset replaces the flags";
    t.control = {0, 0};
    (void)class_tuning_configure(&t, 0x40, 0);
    (void)class_tuning_configure(&t, 0x2, 0);
    EXPECT_EQ(t.control.flags, 0x42u);

    pipe->states.sensor_mode.gain = 0;
    pipe->settings.prev.wbal.dgain = 256;
    // The step uses up the gathered flags and the reset. A caller that wants a block again has to
    // ask for it again.
    ASSERT_EQ(class_tuning_process(&t, &pipe->states, &pipe->settings, &m->general), 0);
    EXPECT_EQ(t.control.flags, 0u);
    EXPECT_EQ(t.control.history_reset, 0);
    EXPECT_EQ(pipe->settings.prev.nf.update, 1);
    EXPECT_EQ(pipe->settings.prev.nf.spread, 3);
    EXPECT_EQ(pipe->settings.prev.rgb2rgb.matrix[0][0], 256) << "identity without matrices";
    // Clearing the marker by hand makes a second copy visible. The next step has no flags, so it
    // must leave the noise-filter settings alone.
    pipe->settings.prev.nf.update = 0;
    ASSERT_EQ(class_tuning_process(&t, &pipe->states, &pipe->settings, &m->general), 0);
    EXPECT_EQ(pipe->settings.prev.nf.update, 0) << "copied once";

    // The manager's first tuning frame of a preview: DC subtraction of 64 raises a 1.0
    // digital gain by 1023 / (1023 - 64): 256 x (261888 / 959) >> 8 = 273.
    pipe->settings.prev.wbal.update = 0;
    (void)class_tuning_configure(&t, MNG_TUNING_PREVIEW, 1);
    EXPECT_EQ(mng_process(m, MNG_ALGO_TUNING), 0);
    EXPECT_EQ(pipe->settings.ccdc.dcsub.update, 1);
    EXPECT_EQ(pipe->settings.ccdc.dcsub.dcsubval, 64);
    // The gain before this frame is still the 256 set above. Taking 64 off each pixel also lowers
    // the white point from 1023 to 959, and the raised gain brings it back to full scale.
    EXPECT_EQ(pipe->settings.prev.wbal.dgain, 273);
    EXPECT_EQ(pipe->settings.prev.csc.matrix[0][0], 76);

    t.view_mode = 3;
    EXPECT_EQ(class_tuning_process(&t, &pipe->states, &pipe->settings, &m->general), 1)
        << "no DTP mode: the module refuses";
    EXPECT_EQ(mng_destroy_algorithms(m), 0);
    (void)mng_disconnect_algorithms(m);
    (void)mng_destroy_framework(m);
    (void)ts_dtp_free(list);
}

} // namespace

namespace {

// The flicker class on the pipe records: the packet pointers of the grid, the sensor line time,
// test exposures written to the sensor settings, and the manager's countdown deciding "no
// flicker" when a search runs out of frames.
TEST(FlickerClass, FramesOfTheSearchAndTheCountdown)
{
    std::vector<uint8_t> image;
    std::string error;
    ASSERT_TRUE(dtp_author_compile("file order=le tuning=1\n" FLICKER_RECORD_TEXT, &image, &error))
        << error;
    ts_dtp* list = nullptr;
    ASSERT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
    auto pipe = std::make_unique<Pipe>();
    fw_manager* m = mng_create_framework(&pipe->states, &pipe->settings);
    ASSERT_EQ(mng_connect_algorithms(m), 0);
    fw_algo_create_in in{nullptr, list};
    ASSERT_EQ(mng_create_algorithms(m, &in, "cam"), 0);
    std::vector<uint8_t> h3a(144 * 144);
    pipe->states.stat[0].buffer = h3a.data();
    pipe->states.stat[0].size = uint32_t(h3a.size());
    pipe->states.sensor_info.pixel_clock = 96000000;
    pipe->states.sensor_info.full_width = 2608;
    pipe->settings.sensor.exposure = 20000;
    hat_h3a_aewb_config& a = pipe->settings.h3a.aewb;
    a.win_width = a.win_height = 16;
    a.subsample_hor_inc = a.subsample_ver_inc = 2;
    a.hor_win_count = 12;
    a.ver_win_count = 31;
    fw_class_flicker& f = m->flicker;
    EXPECT_EQ(class_process_flicker_detection(&f, &pipe->states, &pipe->settings), 1);
    // The sensor line time, computed in integers: 25600000 / 96000 is cut to 266, 266 x 2608 =
    // 693728, and shifting by 8 gives 2709. Dividing in another order would give a slightly
    // different number, so the order matters to this check.
    EXPECT_EQ(f.control.row_time, 2709u) << "((25600000 / 96000) x 2608) >> 8";
    // 12 x 31 = 372 windows are 46 whole groups and four windows more: 46 x 144 = 6624, and 4 x 16
    // = 64 bytes further is the end at 6688.
    EXPECT_EQ(f.in.h3a_last, h3a.data() + 6624);
    EXPECT_EQ(f.in.h3a_end, h3a.data() + 6688);
    EXPECT_EQ(f.in.pix_in_win, 64u);
    // The search replaces the exposure of 20000 in the sensor settings by its own, which is why
    // the exposure algorithm must not run on the same frame.
    EXPECT_EQ(pipe->settings.sensor.exposure, 15000u) << "the first test exposure";
    EXPECT_EQ(pipe->settings.sensor.update, 1);
    a.hor_win_count = 36;
    a.ver_win_count = 32;
    (void)class_process_flicker_detection(&f, &pipe->states, &pipe->settings);
    // 36 x 32 = 1152 windows are exactly 144 groups, 20736 bytes, which is the whole buffer. The
    // end pointer may stand one past the last byte but nothing may be read there.
    EXPECT_EQ(f.in.h3a_last, h3a.data() + 20736);
    EXPECT_EQ(f.in.h3a_end, h3a.data() + 20736);

    // A flicker frame runs flicker alone; the countdown's end decides "none" (code 2).
    m->flicker.countdown = 1;
    m->exposure.control.mains_frequency = 3;
    pipe->settings.prev.wbal.update = 0;
    EXPECT_EQ(mng_process(m, MNG_ALGO_FLICKER | MNG_ALGO_AWB), 0);
    EXPECT_EQ(pipe->settings.prev.wbal.update, 0) << "white balance did not run";
    EXPECT_EQ(m->exposure.control.mains_frequency, 2u);
    // The countdown is loaded again once it has decided, so the next search starts with its full
    // allowance of 200 frames.
    EXPECT_EQ(m->flicker.countdown, 200);
    EXPECT_EQ(mng_destroy_algorithms(m), 0);
    (void)mng_disconnect_algorithms(m);
    (void)mng_destroy_framework(m);
    (void)ts_dtp_free(list);
}

} // namespace

namespace {

// A stand-in for the auto-focus library: it records the control input and the paxel count it
// was given, answers the H3A request, and reports the focus state the test sets.
struct StandIn {
    fw_focus_control_in seen{};
    uint32_t state = AF_STATE_RUNNING;
    int processed = 0;
    uint32_t paxels = 0;
};
StandIn g_focus;

// Input and output travel as a pair of pointers in one argument. The input is copied, so the test
// can examine it after the call, and the 6 x 4 grid is the answer that the class has to keep as
// its request.
int focus_control(void*, void* pair, void*)
{
    auto* p = static_cast<fw_focus_control*>(pair);
    g_focus.seen = *p->in;
    p->out->hwc = 6;
    p->out->vwc = 4;
    return 0;
}
int focus_process(void*, void* in, void*)
{
    ++g_focus.processed;
    g_focus.paxels = static_cast<fw_focus_process_in*>(in)->paxel_count;
    return 0;
}
int focus_status(void*, void* status)
{
    static_cast<fw_focus_status*>(status)->state = g_focus.state;
    return 0;
}

TEST(FocusClass, WindowZoomStatesAndTheStandInLibrary)
{
    auto pipe = std::make_unique<Pipe>();
    fw_general_settings general{};
    ae_process_out ae{};
    ae.shutter = 20000;
    ae.again = 12;
    fw_class_focus c{};
    class_focus_initialize(&c);
    EXPECT_EQ(c.control.control, uint32_t(AF_CTRL_MODE_SUSPEND));
    c.ops.handle = &g_focus;
    c.ops.control
        = reinterpret_cast<fw_algo_control_fn>(reinterpret_cast<void (*)()>(focus_control));
    c.ops.process = focus_process;
    c.ops.slot[0] = reinterpret_cast<void*>(focus_status);
    hat_h3a_af_config& af = pipe->settings.h3a.af;
    af.width = 16;
    af.height = 8;
    af.hz_count = 6;
    af.vt_count = 4;
    af.hz_start = 100;
    af.vt_start = 50;
    pipe->states.bound[HAT_IPIPE_OBJECT_AF].input = {0, 0, 1280, 960};
    pipe->states.bound[HAT_IPIPE_OBJECT_CCDC].output = {640, 480};
    pipe->states.sensor_info.pixel_clock = 96000000;
    ASSERT_EQ(class_focus_enable(&c, &pipe->states, &pipe->settings, &general, &ae), 0);
    EXPECT_EQ(c.state, uint32_t(FW_CLASS_STARTED));
    EXPECT_EQ(c.in.paxel_count, 24u);
    EXPECT_EQ(c.in.paxel_pixels, 128u);
    // The 6 x 4 paxels of 16 x 8 pixels cover 96 x 32 from (100, 50). Against the AF input of 1280
    // x 960 that is 100 x 256 / 1280 = 20, 96 x 256 / 1280 = 19, 50 x 256 / 960 = 13 and 32 x 256
    // / 960 = 8, each cut to an integer.
    const uint16_t window[4] = {20, 19, 13, 8}; // x, width, y, height in 1/256
    EXPECT_EQ(memcmp(c.in.h3a_window, window, sizeof(window)), 0)
        << c.in.h3a_window[0] << " " << c.in.h3a_window[1] << " " << c.in.h3a_window[2] << " "
        << c.in.h3a_window[3];
    // Again 256 is 1.0: the AF input is twice as wide as the CCDC output, 1280 x 256 / 640 = 512.
    EXPECT_EQ(c.in.view_ratio[0], 512);
    // Enabling turns the suspend mode from initialisation into normal before the library sees it;
    // otherwise the library would start suspended.
    EXPECT_EQ(g_focus.seen.control, uint32_t(AF_CTRL_MODE_NORMAL));
    EXPECT_EQ(g_focus.seen.exposure_time, 20000u);
    EXPECT_EQ(g_focus.seen.pixel_clock, 96000000u);
    EXPECT_EQ(c.request.hwc, 6u) << "the library's H3A request is kept";

    // A statistics buffer smaller than the configured grid: only the paxels it holds go over.
    std::vector<uint8_t> stats(10 * H3A_AF_PAXEL_SIZE);
    pipe->states.stat[1].buffer = stats.data();
    pipe->states.stat[1].size = uint32_t(stats.size());
    pipe->states.stat[1].update = 1;
    pipe->states.stat[1].frame = 7;
    g_focus.state = AF_STATE_SUCCESS;
    ASSERT_EQ(class_focus_process(&c, &pipe->states, &pipe->settings, &general, &ae), 0);
    EXPECT_EQ(c.state, 5u);
    EXPECT_EQ(c.in.frame, 7u);
    EXPECT_EQ(g_focus.paxels, 10u) << "24 paxels configured, 10 in the buffer";
    EXPECT_EQ(pipe->states.stat[1].update, 0);
    g_focus.state = 7;
    pipe->states.stat[1].update = 1;
    ASSERT_EQ(class_focus_process(&c, &pipe->states, &pipe->settings, &general, &ae), 0);
    EXPECT_EQ(c.state, 5u) << "an unknown state leaves the class state";
    // The marker is cleared even when the library reports a state the class does not know, so the
    // statistics are not processed twice.
    EXPECT_EQ(pipe->states.stat[1].update, 0);

    c.control.control = AF_CTRL_MODE_ABORT;
    ASSERT_EQ(class_focus_disable(&c, &pipe->states, &pipe->settings, &general, &ae), 0);
    // An abort that is already requested survives disabling and is not turned into another mode.
    EXPECT_EQ(c.control.control, uint32_t(AF_CTRL_MODE_ABORT));
    EXPECT_EQ(c.state, uint32_t(FW_CLASS_STOPPED));
    EXPECT_EQ(class_focus_process(&c, &pipe->states, &pipe->settings, &general, nullptr), -1);
}

} // namespace

// A GBCE module stand-in: keeps the input it was given and answers with a prepared output.
struct GbceStandIn {
    fw_gbce_class_in seen{};
    fw_gbce_class_out answer{};
    int calls = 0;
};

int gbce_stand_in_process(void* handle, void* in, void* out)
{
    auto* m = static_cast<GbceStandIn*>(handle);
    m->seen = *static_cast<const fw_gbce_class_in*>(in);
    *static_cast<fw_gbce_class_out*>(out) = m->answer;
    ++m->calls;
    return 7;
}

TEST(GbceClass, InputFromTheSettingsAndOutputBackIntoThem)
{
    auto pipe = std::make_unique<Pipe>();
    hat_prev_config& prev = pipe->settings.prev;
    pipe->settings.h3a.aewb.hor_win_count = 12;
    prev.blkadj = {1, 30, 20, 10}; // update, red, green, blue
    prev.rgb2rgb.update = 1;
    for (int i = 0; i < 9; ++i)
        prev.rgb2rgb.matrix[i / 3][i % 3] = int16_t(100 + i);
    prev.rgb2rgb.offset[2] = -5;
    prev.csc.update = 0;
    // Planted to show that offsets of an unmarked colour conversion are not kept: they have to be
    // 0 after the module has supplied a new matrix.
    prev.csc.offset[0] = 99;
    prev.wbal.update = 1;
    const uint8_t coef[4] = {32, 40, 48, 56};
    memcpy(prev.wbal.coef, coef, 4);

    fw_class_gbce c{};
    class_gbce_initialize(&c);
    GbceStandIn module;
    c.ops.handle = &module;
    c.ops.process = gbce_stand_in_process;
    // Missing states are refused before the module is called, as the zero call count confirms.
    EXPECT_EQ(class_gbce_process(&c, nullptr, &pipe->settings), -1);
    EXPECT_EQ(module.calls, 0);

    fw_gbce_class_out& a = module.answer;
    for (int i = 0; i < 1024; ++i)
        a.tone[i] = uint8_t(i / 4);
    a.tone_present = 1;
    a.csc_present = 1;
    for (int i = 0; i < 9; ++i)
        a.csc[i] = int16_t(-i);
    // A zero present flag means the module has no opinion on that block, so the settings must keep
    // their own values and not take over the zeros in the answer.
    a.blkadj_present = 0;
    a.rgb2rgb_present = 0;
    ASSERT_EQ(class_gbce_process(&c, &pipe->states, &pipe->settings), 7);

    // What the module saw.
    const fw_gbce_class_in& in = module.seen;
    EXPECT_EQ(in.aewb.hor_win_count, 12);
    EXPECT_EQ(in.stats_present, 1);
    EXPECT_EQ(in.blkadj[0], 10) << "blue first";
    EXPECT_EQ(in.blkadj[2], 30);
    EXPECT_EQ(in.rgb2rgb_present, 1);
    EXPECT_EQ(in.rgb2rgb[4], 104);
    // The nine matrix values are followed by the three offsets, so offset 2 is at 9 + 2 = 11.
    EXPECT_EQ(in.rgb2rgb[11], -5);
    EXPECT_EQ(in.csc_present, 0);
    EXPECT_EQ(in.gains_present, 1);
    EXPECT_EQ(in.gains[3], 56u * 8);

    // What came back: one tone table in all three gamma tables; the colour conversion with its
    // offsets cleared, as it was not marked before; the black adjustment and RGB matrix left.
    for (const uint8_t* t : {prev.gtable.red, prev.gtable.green, prev.gtable.blue})
        EXPECT_EQ(memcmp(t, a.tone, 1024), 0);
    EXPECT_EQ(prev.gtable.update, 1);
    EXPECT_EQ(prev.gtable.enable, 1);
    EXPECT_EQ(prev.csc.update, 1);
    EXPECT_EQ(prev.csc.matrix[2][2], -8);
    EXPECT_EQ(prev.csc.offset[0], 0);
    EXPECT_EQ(prev.blkadj.blue, 10);
    EXPECT_EQ(prev.rgb2rgb.matrix[0][0], 100);

    // A marked colour conversion keeps its offsets; an unmarked black adjustment goes in as 0.
    prev.csc.offset[1] = 42;
    prev.blkadj.update = 0;
    a.blkadj_present = 1;
    a.blkadj[0] = 3;
    ASSERT_EQ(class_gbce_process(&c, &pipe->states, &pipe->settings), 7);
    EXPECT_EQ(module.seen.blkadj[0], 0);
    // The first round marked the colour conversion as updated and nothing has cleared it since.
    // That mark is also why the offset 42 survives this time.
    EXPECT_EQ(module.seen.csc_present, 1);
    EXPECT_EQ(prev.csc.offset[1], 42);
    EXPECT_EQ(prev.blkadj.blue, 3);
    EXPECT_EQ(prev.blkadj.update, 1);

    // Configuration only checks its arguments; enable and disable set the state.
    int config = 0;
    EXPECT_EQ(class_gbce_configure(&c, &pipe->states, &pipe->settings, &config), 0);
    EXPECT_EQ(class_gbce_configure(&c, &pipe->states, &pipe->settings, nullptr), -1);
    EXPECT_EQ(class_gbce_enable(&c, &pipe->states, &pipe->settings), 0);
    EXPECT_EQ(c.state, uint32_t(FW_CLASS_STARTED));
    EXPECT_EQ(class_gbce_disable(&c, nullptr, &pipe->settings), -1);
    // The refused disable must not change the state; a class that looked stopped here would no
    // longer match its module.
    EXPECT_EQ(c.state, uint32_t(FW_CLASS_STARTED));
    EXPECT_EQ(class_gbce_disable(&c, &pipe->states, &pipe->settings), 0);
    EXPECT_EQ(c.state, uint32_t(FW_CLASS_STOPPED));
}
