// The HAL core with the real entities on the simulated OMAP3 ISP camera: the server's view
// finder pipe from binding to destruction, its driver states and bounds, its settings (H3A
// windows, exposure and gain timed to the V-sync) and one AEWB statistics frame end to end.
#include <poll.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "drv_general.h"
#include "entities_camera.h"
#include "hal_events.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "hal_stat.h"
#include "zqt_dbg.h"

// Each fixture test starts with pipe 0 configured and enabled over a simulated camera, calls the
// HAL, then takes the logged driver requests to see what reached the device. Events go the other
// way: the test raises one on the camera, the HAL calls back, and the callback writes the event
// into a pipe that the test reads with a time limit. The log is emptied before a step whose
// requests are counted, so that set-up traffic stays out of the count. The last test needs no
// camera and walks a linker section.
extern "C" const dbg_variable __start_zqtdbgvarlist[] __attribute__((weak));
extern "C" const dbg_variable __stop_zqtdbgvarlist[] __attribute__((weak));

namespace {

// The expectations below read these numbers back: default exposure 100 and gain 8, 30 frames a
// second, 1304 x 980 active pixels and the 2608 wide array. Changing one here means changing its
// check.
const char* const kCamera = "device /dev/video0\n"
                            "card omap3isp/imx072/dw9716/rt8515\n"
                            "format UYVY 640 480\n"
                            "cropcap 0 0 1280 960\n"
                            "crop 0 0 1280 960\n"
                            "parm 1 30\n"
                            "control 0x980911 exposure int 1 65535 1 100\n"
                            "control 0x980913 gain int 0 255 1 8\n"
                            "sensor_info 96000000 0 0 1304 980 0 0 2608 1960 2 2\n";

// An AEWB callback that hands each event to the test through a pipe.
int forward_event(void* priv, const hat_event* event)
{
    // The registration passes &events_[1], so priv is the address of the write end and must stay
    // valid until the event is unregistered. A short or failed write returns -1.
    int fd = *static_cast<int*>(priv);
    return write(fd, event, sizeof *event) == static_cast<ssize_t>(sizeof *event) ? 0 : -1;
}

class HalIspTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The description comes before any HAL call, so set-up already meets this camera. 82944
        // bytes hold 36 x 128 = 4608 windows in groups of eight, 144 bytes a group: 576 x 144.
        camera_.describe(kCamera, "stat aewb 82944\nstat af 4096\n"); // the largest AEWB grid
        hal_ = hai_manager_create();
        ASSERT_NE(hal_, nullptr);
        ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0), 0);
        hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_SENSOR_PHY, HAT_SUBDEV_SENSOR, 0},
            {HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_SUBDEV_SENSOR, 0},
            {HAT_IPIPE_OBJECT_CSI2, HAT_SUBDEV_CSI2, 0},
            {HAT_IPIPE_OBJECT_CCDC, HAT_SUBDEV_CCDC, 0},
            {HAT_IPIPE_OBJECT_AEWB, HAT_SUBDEV_AEWB, 0}, {HAT_IPIPE_OBJECT_AF, HAT_SUBDEV_AF, 0},
            {HAT_IPIPE_OBJECT_PREVIEWER, HAT_SUBDEV_PREVIEWER, 0},
            {HAT_IPIPE_OBJECT_RESIZER, HAT_SUBDEV_RESIZER, 0},
            {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
        // The count must match the list, which runs from the sensor to memory with the two
        // statistics units beside the image path.
        ASSERT_EQ(hai_ipipe_configure(hal_, 0, 9, list), 0);
        ASSERT_EQ(hai_ipipe_enable(hal_, 0), 0);
        ASSERT_EQ(pipe(events_), 0);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, so the handle
        // may still be null. The HAL goes first, while the pipe its callbacks write to is still
        // open.
        if (hal_)
            (void)hai_manager_destroy(hal_);
        close(events_[0]);
        close(events_[1]);
    }

    // The next event the callback forwarded, waiting at most two seconds.
    bool next_event(hat_event* event)
    {
        pollfd p = {events_[0], POLLIN, 0};
        // A timeout makes poll return 0, so a missing event fails the caller's assertion instead
        // of blocking the run. A short read counts as no event.
        return poll(&p, 1, 2000) == 1 && read(events_[0], event, sizeof *event) == sizeof *event;
    }

    entities_camera camera_;
    hat_handle* hal_ = nullptr;
    // Stays -1 until pipe() succeeds; closing -1 merely fails, so TearDown needs no check.
    int events_[2] = {-1, -1};
};

TEST_F(HalIspTest, DriverStatesGiveTheViewFinderBounds)
{
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(states.sensor_info.active_width, 1304);
    EXPECT_EQ(states.sensor_info.pixel_width, 2);
    EXPECT_EQ(states.sensor_info.update, 1u);
    EXPECT_EQ(states.sensor_mode.exposure, 100u);
    EXPECT_EQ(states.sensor_mode.gain, 8);
    EXPECT_EQ(states.framerate.denominator, 30);
    const hat_ipipe_bound* b = states.bound;
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_SENSOR_PHY].input.width, 2608);
    // One line less than the 980 active lines of the description.
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_CCDC].output.height, 979);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_PREVIEWER].input.left, 12);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_RESIZER].output.width, 640);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_MEMORY_DST].input.height, 480);
    hat_dev_id id = {};
    ASSERT_EQ(hai_ipipe_get_id(hal_, 0, &id), 0);
    // The sensor's part of the card line, without the lens and flash names.
    EXPECT_STREQ(id.Key1, "imx072");

    // The second read asks the driver only for the resizer's crop.
    camera_.take_requests();
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    auto requests = camera_.take_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("VIDIOC_G_CROP"), std::string::npos);
}

TEST_F(HalIspTest, SettingsReachTheDriverAndExposureWaitsForTheVsync)
{
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    // make_unique zeroes the record, so the sections not filled in below keep their update flag at
    // 0.
    auto settings = std::make_unique<hat_ipipe_settings>();
    haip_aewb_scm_windows_distribute(
        &states.bound[HAT_IPIPE_OBJECT_AEWB].input, &settings->h3a.aewb, 36, 128);
    settings->h3a.aewb.update = 1;
    settings->h3a.aewb.aewb_enable = 1;
    ASSERT_EQ(hai_ipipe_apply_mode(hal_, 0, 1), 0);
    // Exposure 2000 and gain 16 differ from the defaults 100 and 8, so a value read back shows
    // whether the new settings have taken effect.
    settings->sensor = {1, {}, 2000, 16, 0};
    camera_.take_requests();
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    auto aewb = camera_.take_requests("AEWB_CFG");
    ASSERT_EQ(aewb.size(), 1u);
    // 36 windows of 36 pixels take 1296 columns; of the 1304 active ones 8 remain, and half of
    // them is the start, 4.
    EXPECT_TRUE(has_fields(
        aewb[0], {"win_width=36", "hor_win_count=36", "hor_win_start=4", "aewb_enable=1"}))
        << aewb[0];
    // Setting exposure and gain only leaves them pending; nothing is written before a V-sync.
    EXPECT_TRUE(camera_.take_requests("VIDIOC_S_EXT_CTRLS").empty());

    // The V-sync writes gain then exposure; the states report them two frames later. A
    // callback registered after the HAL's own V-sync handler tells when the handler has run.
    ASSERT_EQ(
        hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_HS_VS, forward_event, &events_[1]), 0);
    uint32_t seen[3] = {};
    hat_event event = {};
    // Each round waits for its event before reading the states. Without the wait the read could
    // come before the handler has counted this V-sync, and the values in seen would shift by a
    // frame.
    for (uint32_t& exposure : seen) {
        ASSERT_TRUE(camera_.raise("hsvs"));
        ASSERT_TRUE(next_event(&event));
        ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
        exposure = states.sensor_mode.exposure;
    }
    auto writes = camera_.take_requests("VIDIOC_S_EXT_CTRLS");
    // Three V-syncs give two writes, one for each control: pending values are written once, not on
    // every frame.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_NE(writes[0].find("0x980913=16"), std::string::npos) << writes[0];
    EXPECT_NE(writes[1].find("0x980911=2000"), std::string::npos) << writes[1];
    EXPECT_EQ(seen[0], 100u);
    EXPECT_EQ(seen[1], 100u);
    // The first V-sync writes 2000, the second still reports 100, and the third reports the new
    // value.
    EXPECT_EQ(seen[2], 2000u);
    EXPECT_EQ(states.sensor_mode.gain, 16);
    ASSERT_EQ(hai_events_unregister_event(hal_, 0, HAT_EVENT_TYPE_HS_VS), 0);
}

TEST_F(HalIspTest, AnAewbFrameTravelsFromTheEventToTheLockedBuffer)
{
    // A single buffer is configured on purpose: holding its lock leaves no place for the next
    // frame, which the skip check below relies on.
    ASSERT_EQ(hai_stat_config(hal_, 0, HAT_STAT_AEWB, 1, haip_maximum_scm_buffer_size()), 0);
    ASSERT_EQ(
        hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, forward_event, &events_[1]), 0);
    EXPECT_EQ(camera_.take_requests("VIDIOC_SUBSCRIBE_EVENT").size(), 1u);
    ASSERT_TRUE(camera_.raise("aewb"));
    hat_event event = {};
    ASSERT_TRUE(next_event(&event));
    EXPECT_EQ(event.type, HAT_EVENT_TYPE_AEWB);
    EXPECT_EQ(event.avail, 1u);
    EXPECT_EQ(event.seq, 0u);

    hat_stat_buffer buffer = {};
    ASSERT_EQ(hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &buffer), 0);
    EXPECT_EQ(buffer.update, 1);
    ASSERT_NE(buffer.buffer, nullptr);
    uint16_t first;
    // memcpy reads the first 16-bit word without assuming the buffer's type or alignment.
    memcpy(&first, buffer.buffer, sizeof first);
    EXPECT_EQ(first, buffer.frame); // the simulator's words count up from the frame number
    // While the only buffer is locked a new frame is skipped and not announced: the next
    // event delivered is the third frame's, numbered 1.
    const uint16_t first_frame = buffer.frame;
    ASSERT_TRUE(camera_.raise("aewb"));
    ASSERT_EQ(hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AEWB, &buffer), 0);
    ASSERT_TRUE(camera_.raise("aewb"));
    ASSERT_TRUE(next_event(&event));
    EXPECT_EQ(event.seq, 1u);
    ASSERT_EQ(hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &buffer), 0);
    // The frame number counts the skipped frame while seq counts only delivered events, so one
    // moves by 2 and the other by 1.
    EXPECT_EQ(buffer.frame, first_frame + 2);
    ASSERT_EQ(hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AEWB, &buffer), 0);

    ASSERT_EQ(hai_events_unregister_event(hal_, 0, HAT_EVENT_TYPE_AEWB), 0);
    EXPECT_EQ(camera_.take_requests("VIDIOC_UNSUBSCRIBE_EVENT").size(), 1u);
    ASSERT_EQ(hai_ipipe_disable(hal_, 0), 0);
    ASSERT_EQ(hai_stat_reset(hal_, 0), -1); // the pipe is no longer enabled
}

TEST_F(HalIspTest, SensorStraightToMemorySwitchesTheCsi2Route)
{
    // Pipe 0 was built on the same sensor, CSI2 and video subdevices, so it is disabled before
    // pipe 1 takes them.
    ASSERT_EQ(hai_ipipe_disable(hal_, 0), 0);
    hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_SUBDEV_SENSOR, 0},
        {HAT_IPIPE_OBJECT_CSI2, HAT_SUBDEV_CSI2, 0},
        {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
    ASSERT_EQ(hai_ipipe_configure(hal_, 1, 3, list), 0);
    camera_.take_requests();
    ASSERT_EQ(hai_ipipe_enable(hal_, 1), 0);
    auto on = camera_.take_requests("VIDIOC_S_CTRL");
    ASSERT_EQ(on.size(), 1u);
    EXPECT_TRUE(has_fields(on[0], {"id=0x8000000", "value=1"})) << on[0];
    // Disabling must write the same control back to 0, or the route would stay switched for the
    // next pipe.
    ASSERT_EQ(hai_ipipe_disable(hal_, 1), 0);
    auto off = camera_.take_requests("VIDIOC_S_CTRL");
    ASSERT_EQ(off.size(), 1u);
    EXPECT_TRUE(has_fields(off[0], {"id=0x8000000", "value=0"})) << off[0];
}

TEST(HalIspDebug, EveryHalModuleIsInTheDebugSection)
{
    std::string found;
    // The linker supplies the two bounds when some object has a section of this name. Being weak,
    // they are null otherwise: the loop then ends at once and every name below is reported, where
    // a strong reference would fail to link.
    for (const dbg_variable* v = __start_zqtdbgvarlist; v && v < __stop_zqtdbgvarlist; v++)
        found += std::string(v->name) + " ";
    // The space after each name keeps HALIPIPE from being found inside HALIPIPEP or HALIPIPEC.
    for (const char* name : {"HALMNGR", "HALIPIPE", "HALIPIPEP", "HALIPIPEC", "HALSTAT",
             "HALEVENTS", "HALUTL", "drvgnrl", "HALLens", "HALEEprom"})
        EXPECT_NE(found.find(std::string(name) + " "), std::string::npos) << name;
}

} // namespace
