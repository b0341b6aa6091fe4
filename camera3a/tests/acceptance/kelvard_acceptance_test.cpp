// Acceptance of the installed 3A server out/bin/kelvard: started as the camera service started
// it, on the installed simulated camera and tuning, driven through the installed client
// library. The preview's 3A converges: the exposure settles where the scene meets the tuning's
// target brightness, the white balance on the sensor's neutral gains for the scene's light,
// every request the sensor and ISP get is one they accept, and RELEASE ends the server.
#include "camera_rig.h"

namespace {

using camera_rig::read_file;

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new camera_rig::PrivateRoot);

class KelvardAcceptance : public camera_rig::CameraRig { };

// The installed description as it stands (no scene lines: the simulator's default scene,
// luminance 400 at 5000 K), frames at its own 33 ms clock.
TEST_F(KelvardAcceptance, PreviewExposureSettlesOnTheScenesTarget)
{
    describe();
    start_kelvard();
    connect();
    ASSERT_EQ(calls_.init(handle_), 0) << read_file(log_);
    ASSERT_EQ(calls_.view_finder(handle_, 1), 0) << read_file(log_);
    ASSERT_TRUE(settled()) << read_file(record_).substr(0, 4000);
    double gains[4];
    wb_gains(gains);
    double expected = truth(400, 5000, gains);
    EXPECT_GT(light(), expected * 0.88) << "truth " << expected;
    EXPECT_LT(light(), expected * 1.12) << "truth " << expected;

    std::string record = read_file(record_);
    EXPECT_EQ(std::string::npos, record.find("refused")) << "every grid and request accepted";
    std::vector<long> exposures, gains_given;
    sensor_requests(&exposures, &gains_given);
    ASSERT_FALSE(exposures.empty());
    for (long us : exposures)
        EXPECT_TRUE(us >= 1 && us <= 33000) << us << " us: outside the sensor's control";
    for (long gain : gains_given)
        EXPECT_TRUE(gain >= 0 && gain <= 255) << gain;

    ASSERT_EQ(calls_.view_finder(handle_, 0), 0);
    ASSERT_EQ(calls_.release(handle_, 1), 0);
    sim_process_output out;
    EXPECT_EQ(sim_process_finish(&server_, 5000, &out), 0) << "RELEASE 1 ends the server";
    EXPECT_TRUE(WIFEXITED(out.wait_status) && WEXITSTATUS(out.wait_status) == 0);
    server_.pid = -1;
}

// Scenes of other light: the exposure lands on each scene's target and the white balance's
// red-to-blue ratio on the sensor's neutral gains at the scene's temperature, its colour
// temperature within one segment (500 K).
struct Light {
    double luminance;
    uint32_t kelvin;
};
void PrintTo(const Light& l, std::ostream* os) { *os << l.luminance << " at " << l.kelvin << " K"; }

class KelvardAcceptanceLight : public KelvardAcceptance,
                               public ::testing::WithParamInterface<Light> { };

TEST_P(KelvardAcceptanceLight, ExposureAndWhiteBalanceFollowTheLight)
{
    const Light& scene = GetParam();
    describe(
        "scene " + std::to_string(scene.luminance) + " " + std::to_string(scene.kelvin) + "\n");
    start_kelvard();
    connect();
    ASSERT_EQ(calls_.init(handle_), 0) << read_file(log_);
    ASSERT_EQ(calls_.view_finder(handle_, 1), 0) << read_file(log_);
    ASSERT_TRUE(settled()) << read_file(record_).substr(0, 4000);
    // The white balance's preview result is an average of 30 frames: a second more of them.
    uint32_t awb[8] = {};
    double red, blue;
    isp_scene_neutral_gains(scene.kelvin, &red, &blue);
    const double want = red / blue;
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            return awb_words(awb) && awb[5] != 0
                && std::abs(double(awb[4]) / awb[5] - want) <= want * 0.06;
        },
        std::chrono::seconds(3)))
        << awb[4] << " / " << awb[5] << " against " << want;
    EXPECT_EQ(awb[0], 2u) << "automatic";
    EXPECT_LE(std::abs(int(awb[7]) - int(scene.kelvin)), 500) << awb[7];
    double gains[4];
    wb_gains(gains);
    double expected = truth(scene.luminance, scene.kelvin, gains);
    EXPECT_GT(light(), expected * 0.88) << "truth " << expected;
    EXPECT_LT(light(), expected * 1.12) << "truth " << expected;
    ASSERT_EQ(calls_.view_finder(handle_, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenes, KelvardAcceptanceLight,
    ::testing::Values(Light{1000, 2800}, Light{3000, 6500}),
    [](const auto& info) { return std::to_string(info.param.kelvin) + "K"; });

} // namespace
