// The flicker detection module: its tuning record (no built-in values), the test exposures and
// gains of a sequence, the frame check, abandoned sequences and the verdict on statistics
// that the simulated scene's mains light bands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "auto_flicker.h"
#include "dtp_author.h"
#include "isp_scene.h"
#include "ts_dtp.h"

namespace {

// Drives the flicker module through create, control, process and status, checking its answers on
// tuning text and on statistics from the simulated scene. The fixture compiles the text to a
// big-endian image, builds the record list and creates the module from it, keeping the return code
// so that tests can also expect creation to fail. A control call fixes the four test exposures;
// process calls then hand them out and wait for frames that carry them. The last test closes this
// loop by rendering the next frame with the exposure and gain just handed out, until a verdict
// appears.
struct Module {
    ts_dtp* list = nullptr;
    void* handle = nullptr;
    int created = 0;
    explicit Module(const std::string& records = "record alg=FLICKER id=1 mode=ALL key1=1 key2=0 "
                                                 "version=1\n  u16 1000 1 0 3 2\nend\n")
    {
        std::vector<uint8_t> image;
        std::string error;
        EXPECT_TRUE(dtp_author_compile("file order=be\n" + records, &image, &error)) << error;
        EXPECT_EQ(ts_dtp_create(&list, image.data(), uint32_t(image.size())), 0);
        fw_algo_create_in in{nullptr, list};
        created = auto_flicker_create(&handle, &in);
    }
    ~Module()
    {
        // The handle stays null when creation is refused, so the delete is conditional; the module
        // goes before the list it was created from.
        if (handle)
            (void)auto_flicker_delete(handle);
        (void)ts_dtp_free(list);
    }
    auto_flicker_instance* f() { return static_cast<auto_flicker_instance*>(handle); }
};

TEST(FlickerModule, TuningRecordIsRequired)
{
    Module good;
    EXPECT_EQ(good.created, 0);
    EXPECT_EQ(good.f()->tuning.peak_threshold, 1000) << "big-endian file";
    EXPECT_EQ(good.f()->tuning.blue_index, 2);
    Module missing("record alg=AE id=1 mode=ALL key1=1 key2=0 version=1\n  u16 1\nend\n");
    EXPECT_EQ(missing.created, 1);
    EXPECT_EQ(missing.handle, nullptr);
    // Differs from the default record only in the index 9; a paxel here is 16 bytes, eight 16-bit
    // words, so 7 is the last usable index.
    Module beyond("record alg=FLICKER id=1 mode=ALL key1=1 key2=0 version=1\n  u16 1000 1 0 9 2\n"
                  "end\n");
    EXPECT_EQ(beyond.created, 1) << "a word index outside the paxel";
}

TEST(FlickerModule, TestExposuresAndGains)
{
    // Tests 0 and 1 are neighbouring multiples of 5000, tests 2 and 3 of 4167. For 33000 the upper
    // ones are 6 x 5000 = 30000 and 7 x 4167 = 29169; 9000 still gets 10000, as the upper multiple
    // does not drop below the second.
    struct Row {
        uint32_t exposure, gain;
        uint32_t tests[4];
        int32_t gains[4];
        uint32_t dgains[4];
    } rows[] = {
        {33000, 0, {25000, 30000, 25002, 29169}, {3, 1, 3, 1}, {273, 262, 273, 270}},
        {12000, 0, {5000, 10000, 4167, 8334}, {}, {}},
        {13000, 0, {5000, 10000, 8334, 12501}, {}, {}},
        {20000, 0, {15000, 20000, 12501, 16668}, {}, {}},
        {30000, 0, {25000, 30000, 25002, 29169}, {2, 0, 0, 0}, {267, 0, 0, 0}},
        {60000, 30, {55000, 60000, 54171, 58338}, {30, 0, 0, 0}, {279, 0, 0, 0}},
        {9000, 0, {5000, 10000, 4167, 8334}, {0, 0, 0, 0}, {0, 247, 0, 0}},
    };
    Module m;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.exposure);
        auto_flicker_control_in c{2717, 12, r.exposure, r.gain};
        ASSERT_EQ(auto_flicker_control(m.handle, &c), 0);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(m.f()->test_exposure[k], r.tests[k]) << k;
            // A zero digital gain marks an entry as unchecked, so the {} rows test exposures
            // alone. In the 60000 row the gain stays at 30 and 279/256 makes up for 60000/55000,
            // about 1.09.
            if (r.dgains[k]) {
                EXPECT_EQ(m.f()->test_gain[k], r.gains[k]) << k;
                EXPECT_EQ(m.f()->test_dgain[k], r.dgains[k]) << k;
            }
        }
    }
    // The row rate is 100000000 / (26042 x 16), just under 240, too slow to resolve light pulsing
    // at 120 Hz.
    auto_flicker_control_in slow{26042, 16, 20000, 0}; // 240 paxel rows a second or fewer
    EXPECT_EQ(auto_flicker_control(m.handle, &slow), -1);
    auto_flicker_process_in in{};
    auto_flicker_process_out out{};
    // This module accepted the controls in the loop above, so a refused control must also end the
    // earlier setup.
    EXPECT_EQ(auto_flicker_process(m.handle, &in, &out), -1) << "until a control is accepted";
}

TEST(FlickerModule, SequenceOfTestFramesAndItsRestart)
{
    Module m;
    auto_flicker_control_in c{2717, 12, 20000, 0};
    ASSERT_EQ(auto_flicker_control(m.handle, &c), 0);
    std::vector<uint8_t> h3a(48 * 144, 0);
    auto_flicker_process_in in{
        20000, 0, h3a.data(), h3a.data() + 48 * 144, nullptr, 12, 32, 64, uint32_t(h3a.size())};
    auto_flicker_process_out out{};
    auto_flicker_state st{};
    // Handed out in order; a frame of test 1 before test 0 is not analysed.
    ASSERT_EQ(auto_flicker_process(m.handle, &in, &out), 0);
    EXPECT_EQ(out.apply, 1u);
    EXPECT_EQ(out.exposure, 15000u);
    (void)auto_flicker_status(m.handle, &st);
    EXPECT_EQ(st.step, 0u) << "20000 is test 1, not the awaited test 0";
    in.exposure = 15000;
    ASSERT_EQ(auto_flicker_process(m.handle, &in, &out), 0);
    EXPECT_EQ(out.exposure, 20000u);
    (void)auto_flicker_status(m.handle, &st);
    EXPECT_EQ(st.step, 1u);
    ASSERT_EQ(auto_flicker_process(m.handle, &in, &out), 0);
    (void)auto_flicker_status(m.handle, &st);
    EXPECT_EQ(st.step, 1u) << "a second frame of test 0 is ignored";
    // Frames that never carry the awaited exposure: the sixth call restarts the sequence.
    in.exposure = 777;
    // Three calls came before, so these are calls 4 to 6 of the sequence.
    for (int call = 4; call <= 6; ++call)
        ASSERT_EQ(auto_flicker_process(m.handle, &in, &out), 0);
    (void)auto_flicker_status(m.handle, &st);
    EXPECT_EQ(st.frame_count, 0u);
    EXPECT_EQ(st.step, 0u);
    EXPECT_EQ(st.result, uint32_t(FLICKER_PENDING));

    // A grid the buffer does not hold is never read.
    ASSERT_EQ(auto_flicker_control(m.handle, &c), 0);
    in.exposure = 15000;
    // The exposure is the awaited 15000, so only the size can keep the step at 0; the call itself
    // still succeeds.
    in.h3a_size = 100;
    ASSERT_EQ(auto_flicker_process(m.handle, &in, &out), 0);
    (void)auto_flicker_status(m.handle, &st);
    EXPECT_EQ(st.step, 0u);
}

// Four frames of the simulated scene under mains light, each taken with the test exposure the
// module handed out, give the mains frequency; a steady light gives none.
flicker_result verdict(uint32_t mains_hz)
{
    Module m;
    const isp_aewb_grid grid{1023, 16, 16, 32, 12, 2, 2};
    auto_flicker_control_in c{15625, 16, 20000, 0}; // 400 paxel rows a second
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void.
    EXPECT_EQ(auto_flicker_control(m.handle, &c), 0);
    std::vector<uint8_t> h3a(48 * 144);
    auto_flicker_process_out out{};
    uint32_t exposure = 20000;
    int32_t gain = 0;
    // Frame 0 carries 20000, which is test 1, so the four awaited frames can be frames 1 to 4 at
    // the earliest; the sixth is spare.
    for (int frame = 0; frame < 6; ++frame) {
        // The 2500 microseconds between rows must match the control's 400 rows a second, or the
        // bands would appear at another frequency.
        isp_flicker light{mains_hz, 0.1, frame * 33333.0, 2500, true};
        isp_scene_fill_aewb(h3a.data(), h3a.size(), grid, 300, 5000, exposure, gain, &light);
        auto_flicker_process_in in{exposure, uint32_t(gain), h3a.data(), h3a.data() + 48 * 144,
            nullptr, 12, 32, isp_scene_points(grid), uint32_t(h3a.size())};
        EXPECT_EQ(auto_flicker_process(m.handle, &in, &out), 0);
        if (out.result != FLICKER_PENDING)
            return flicker_result(out.result);
        // Without apply the previous exposure and gain stay in use for the next frame.
        if (out.apply) {
            exposure = out.exposure;
            gain = out.gain;
        }
    }
    // No verdict within six frames fails all three expectations, including the steady light's,
    // since pending differs from none.
    return FLICKER_PENDING;
}

TEST(FlickerModule, VerdictOnTheSimulatedMainsLight)
{
    EXPECT_EQ(verdict(50), FLICKER_50HZ);
    EXPECT_EQ(verdict(60), FLICKER_60HZ);
    EXPECT_EQ(verdict(0), FLICKER_NONE);
}

} // namespace
