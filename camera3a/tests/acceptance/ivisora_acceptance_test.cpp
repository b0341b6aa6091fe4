// Acceptance of the installed client library out/lib/libivisora.so, loaded with dlopen as the
// camera service loads it, against the installed kelvard on the simulated camera: its twelve
// calls each reach the server and bring back its answer, the preview's 3A converges on the
// scene as the calls report it, and RELEASE with 1 ends the server.
#include "camera_rig.h"

namespace {

using camera_rig::read_file;

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new camera_rig::PrivateRoot);

class IVisoraAcceptance : public camera_rig::CameraRig { };

TEST_F(IVisoraAcceptance, TheTwelveCallsDriveThePreviewAndItsThreeA)
{
    describe("scene 1000 4000\n");
    start_kelvard();
    connect();
    camera_rig::Settings settings{};
    EXPECT_EQ(calls_.read_settings(handle_, &settings), -1) << "nothing loaded yet";
    ASSERT_EQ(calls_.init(handle_), 0) << read_file(log_);
    EXPECT_EQ(calls_.init(handle_), -1) << "INIT of a loaded server";
    ASSERT_EQ(calls_.read_settings(handle_, &settings), 0);
    settings.bytes[127] = 40; // contrast
    ASSERT_EQ(calls_.write_settings(handle_, &settings), 0);
    camera_rig::Settings back{};
    ASSERT_EQ(calls_.read_settings(handle_, &back), 0);
    EXPECT_EQ(back.bytes[127], 40) << "the settings written came back";

    ASSERT_EQ(calls_.view_finder(handle_, 1), 0) << read_file(log_);
    EXPECT_EQ(calls_.view_finder(handle_, 1), -1) << "the preview runs already";
    ASSERT_TRUE(settled()) << read_file(record_).substr(0, 4000);
    // The status the library reads reports the scene's light: colour temperature within one
    // segment, red-to-blue gain ratio on the sensor's neutral gains.
    double red, blue;
    isp_scene_neutral_gains(4000, &red, &blue);
    uint32_t awb[8] = {};
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] {
            return awb_words(awb) && awb[5] != 0
                && std::abs(double(awb[4]) / awb[5] - red / blue) <= red / blue * 0.06
                && std::abs(int(awb[7]) - 4000) <= 500;
        },
        std::chrono::seconds(3)))
        << awb[4] << " / " << awb[5] << " at " << awb[7] << " K";
    double gains[4];
    wb_gains(gains);
    double expected = truth(1000, 4000, gains);
    EXPECT_NEAR(light(), expected, expected * 0.12);

    uint8_t faces[172] = {};
    EXPECT_EQ(calls_.face_tracking(handle_, faces), 0);
    EXPECT_EQ(calls_.c_focus(handle_, 1), 0) << read_file(log_);
    EXPECT_EQ(calls_.c_focus(handle_, 0), 0);
    EXPECT_EQ(calls_.a_focus(handle_, 1), 0) << read_file(log_);
    EXPECT_EQ(calls_.a_focus(handle_, 0), 0);

    // The maker note, read in chunks: the whole 16480 bytes.
    camera_rig::MakerNote note{};
    ASSERT_EQ(calls_.read_maker_note(handle_, &note), 0);
    EXPECT_EQ(note.size, 16480u);
    EXPECT_EQ(note.received, note.size);
    ASSERT_NE(note.data, nullptr);
    free(note.data);

    ASSERT_EQ(calls_.view_finder(handle_, 0), 0);
    ASSERT_EQ(calls_.release(handle_, 1), 0);
    sim_process_output out;
    ASSERT_EQ(sim_process_finish(&server_, 5000, &out), 0) << "RELEASE 1 ends the server";
    server_.pid = -1;
    EXPECT_EQ(calls_.destroy(handle_), 0);
    handle_ = nullptr;
}

} // namespace
