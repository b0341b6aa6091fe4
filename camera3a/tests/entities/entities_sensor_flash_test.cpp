// Sensor and flash entities against the simulated camera: the IMX072's sensitivity by mode,
// control reads and range queries on nodes with and without the controls, and the flash's
// staging, request order and shared context.
#include <gtest/gtest.h>

#include "entities_camera.h"
#include "hal_ent_flash.h"
#include "hal_ent_sensor.h"

namespace {

// A child table resolved the way the manager resolves it: parent linked, empty slots taken.
template <typename Table> Table resolve(const Table& child, Table* parent)
{
    Table table = child;
    table.head.parent = &parent->head;
    void** words = reinterpret_cast<void**>(&table);
    void* const* from = reinterpret_cast<void* const*>(parent);
    for (size_t i = 5; i < sizeof(Table) / sizeof(void*); i++)
        if (words[i] == nullptr)
            words[i] = from[i];
    return table;
}

constexpr const char* kSensorControls
    = "control 0x980911 Exposure 1 1 30000 1 1000\ncontrol 0x980913 Gain 1 0 255 1 16\n";

class Sensor : public ::testing::Test {
protected:
    void SetUp() override
    {
        virtual_ = resolve(haes_sensor_virtual_ops, &haes_sensor_v4l2_ops);
        imx072_ = resolve(haes_sensor_imx072_ops, &virtual_);
    }
    int open_sensor(const std::string& extra)
    {
        camera_.describe(std::string("device ") + entities_camera::kSensor
            + "\ncard omap3isp/imx072/dw9716/rt8515\n" + extra);
        int fd = camera_.open_node(entities_camera::kSensor);
        camera_.take_requests();
        return fd;
    }
    entities_camera camera_;
    hat_iface_sens virtual_;
    hat_iface_sens imx072_;
};

TEST_F(Sensor, Imx072SensitivityComesFromItsModeTable)
{
    struct mode_case {
        const char* info; // PIXCLOCK ACTIVE(L T W H) FULL(L T W H) PIXEL(W H)
        uint32_t sensitivity;
    } const cases[] = {
        {"96000000 0 0 1304 980 0 0 2608 1960 2 2", 0x20000},
        {"96000000 0 0 652 490 0 0 2608 1960 4 4", 0x20000},
        {"96000000 0 0 2608 1960 0 0 2608 1960 1 1", 0x10000},
        {"96000000 0 0 1280 720 0 0 2608 1960 2 2", 0x10000}, // not a mode of the table
        {"96000000 8 0 1304 980 0 0 2608 1960 2 2", 0x10000}, // an active area not at 0, 0
    };
    for (const mode_case& c : cases) {
        int fd = open_sensor(std::string("sensor_info ") + c.info + "\n");
        hat_sensor_params params;
        memset(&params, 0xEE, sizeof params);
        ASSERT_EQ(0, imx072_.read_parameters(&imx072_.head, fd, &params)) << c.info;
        EXPECT_EQ(c.sensitivity, params.sensitivity) << c.info;
        EXPECT_EQ(96000000, params.pixel_clock);
        EXPECT_EQ(2608, params.full_width);
        EXPECT_EQ(0xEEEEEEEEu, params.update); // the reader's word is not the entity's
        EXPECT_EQ(0u, params.reserved[0] | params.reserved[1]);
        camera_.close_node(fd);
    }
}

TEST_F(Sensor, RefusedSensorInformationLeavesTheRecord)
{
    int fd = open_sensor(""); // no sensor_info: the driver refuses
    hat_sensor_params params;
    memset(&params, 0x5A, sizeof params);
    EXPECT_NE(0, imx072_.read_parameters(&imx072_.head, fd, &params));
    EXPECT_EQ(0x5A5A5A5Au, static_cast<uint32_t>(params.active_width));
    EXPECT_EQ(0x10000u, params.sensitivity); // the IMX072 still sets its default
    // A plain V4L2 sensor has no read_parameters at all.
    EXPECT_EQ(nullptr, haes_sensor_v4l2_ops.read_parameters);
    hat_iface_sens orphan = haes_sensor_imx072_ops; // not resolved: no parent
    EXPECT_EQ(-1, orphan.read_parameters(&orphan.head, fd, &params));
    int32_t gain = 5;
    EXPECT_EQ(-1, orphan.read_gain(&orphan.head, fd, &gain));
}

TEST_F(Sensor, ExposureAndGainGoThroughTheUserControls)
{
    int fd = open_sensor(kSensorControls);
    ASSERT_EQ(0, imx072_.write_gain(&imx072_.head, fd, 42));
    ASSERT_EQ(0, imx072_.write_exposure(&imx072_.head, fd, 2000));
    auto sent = camera_.take_requests("VIDIOC_S_EXT_CTRLS");
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"class=0x980000", "count=1", "0x980913=42"})) << sent[0];
    EXPECT_TRUE(has_fields(sent[1], {"0x980911=2000"})) << sent[1];
    int32_t gain = 0, exposure = 0;
    EXPECT_EQ(0, imx072_.read_gain(&imx072_.head, fd, &gain));
    EXPECT_EQ(0, imx072_.read_exposure(&imx072_.head, fd, &exposure));
    EXPECT_EQ(42, gain);
    EXPECT_EQ(2000, exposure);
    hat_ctrl_info info = {};
    ASSERT_EQ(0, imx072_.query_exposure(&imx072_.head, fd, &info));
    EXPECT_EQ(1u, info.supported);
    EXPECT_EQ(30000, info.maximum);
    EXPECT_EQ(1000, info.default_value);
}

TEST_F(Sensor, MissingControlsLeaveZeroAndUnsupported)
{
    int fd = open_sensor("");
    int32_t exposure = 77;
    EXPECT_NE(0, haes_sensor_read_exposure(&haes_sensor_v4l2_ops.head, fd, &exposure));
    EXPECT_EQ(0, exposure);
    hat_ctrl_info gain = {0xABCD, 9, 0, 0, 0, 0};
    EXPECT_EQ(-1, haes_sensor_query_gain(&haes_sensor_v4l2_ops.head, fd, &gain));
    EXPECT_EQ(0u, gain.supported);
    EXPECT_EQ(0xABCDu, gain.id); // written only after an answer
    hat_ctrl_info exposure_info = {0xABCD, 9, 0, 0, 0, 0};
    EXPECT_EQ(-1, haes_sensor_query_exposure(&haes_sensor_v4l2_ops.head, fd, &exposure_info));
    EXPECT_EQ(0u, exposure_info.supported);
    EXPECT_EQ(0x980911u, exposure_info.id);
    EXPECT_EQ(-1, haes_sensor_query_gain(&haes_sensor_v4l2_ops.head, fd, nullptr));
}

constexpr const char* kFlashControls
    = "control 0x9a0912 Strobe 2 0 1 1 0\ncontrol 0x9a0913 Timeout 1 0 500000 1 100000\n"
      "control 0x9a0914 Flash 1 0 100 1 0\ncontrol 0x9a0915 Torch 1 0 100 1 0\ncontrol 0x9a0916 "
      "Indicator 1 0 100 1 0\n";

class Flash : public ::testing::Test {
protected:
    void SetUp() override
    {
        led_ = haes_flash_led_ops;
        adp_ = resolve(haes_flash_adp_ops, &led_);
        adp_.head.parent = &led_.head;
        ASSERT_EQ(0, adp_.head.create(&adp_.head, nullptr)); // creates the LED context
    }
    void TearDown() override { haes_flash_destroy(&led_.head); }
    int open_flash(const std::string& extra)
    {
        camera_.describe(std::string("device ") + entities_camera::kFlash
            + "\ncard omap3isp/none/none/rt8515\n" + extra);
        int fd = camera_.open_node(entities_camera::kFlash);
        camera_.take_requests();
        return fd;
    }
    hat_iface* led() { return &led_.head; }
    entities_camera camera_;
    hat_iface_flash led_;
    hat_iface_flash adp_;
};

TEST_F(Flash, StagedParametersGoInOneRequestStrobeLast)
{
    int fd = open_flash(kFlashControls);
    struct staging_case {
        std::vector<std::pair<uint32_t, int32_t>> setup;
        const char* request;
    } const cases[] = {
        {{{HAT_FLASH_STROBE, 1}, {HAT_FLASH_TIMEOUT, 300000}},
            "count=2 0x9a0913=300000 0x9a0912=1"},
        {{{HAT_FLASH_TORCH, 20}, {HAT_FLASH_INDICATOR, 10}}, "count=2 0x9a0916=10 0x9a0915=20"},
        {{{HAT_FLASH_INTENSITY, 5}, {HAT_FLASH_INTENSITY, 9}},
            "count=1 0x9a0914=9"}, // the last value stays
    };
    for (const staging_case& c : cases) {
        for (const auto& [param, value] : c.setup)
            ASSERT_EQ(0, haes_flash_setup(led(), fd, param, value));
        ASSERT_EQ(0, haes_flash_apply(led(), fd));
        EXPECT_EQ(0, haes_flash_apply(led(), fd)); // nothing pending any more
        auto sent = camera_.take_requests("VIDIOC_S_EXT_CTRLS");
        ASSERT_EQ(1u, sent.size());
        EXPECT_NE(std::string::npos, sent[0].find(std::string("class=0x9a0000 ") + c.request))
            << sent[0];
    }
    EXPECT_EQ(-1, haes_flash_setup(led(), fd, 5, 1));
    EXPECT_EQ(0, haes_flash_apply(led(), fd));
    EXPECT_TRUE(camera_.take_requests().empty());
}

TEST_F(Flash, RefusedApplyIsNotRepeatedAndResetReportsSuccess)
{
    int fd = open_flash(std::string(kFlashControls) + "fail VIDIOC_S_EXT_CTRLS EIO\n");
    ASSERT_EQ(0, haes_flash_setup(led(), fd, HAT_FLASH_TORCH, 3));
    EXPECT_NE(0, haes_flash_apply(led(), fd));
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_S_EXT_CTRLS").size());
    EXPECT_EQ(0, haes_flash_apply(led(), fd));
    EXPECT_TRUE(camera_.take_requests().empty());
    EXPECT_EQ(0, haes_flash_reset(led(), fd));
    EXPECT_EQ(1u, camera_.take_requests("VIDIOC_S_EXT_CTRLS").size());
}

TEST_F(Flash, ResetSendsZeroForAllFiveInOrder)
{
    int fd = open_flash(kFlashControls);
    EXPECT_EQ(0, haes_flash_reset(led(), fd));
    auto sent = camera_.take_requests("VIDIOC_S_EXT_CTRLS");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos,
        sent[0].find("count=5 0x9a0913=0 0x9a0914=0 0x9a0916=0 0x9a0915=0 0x9a0912=0"))
        << sent[0];
}

TEST_F(Flash, QueriesReportRangesAndRefusals)
{
    int fd = open_flash("control 0x9a0913 Timeout 1 0 500000 1000 100000\n");
    hat_flash_ctrl_info info = {};
    ASSERT_EQ(0, haes_flash_query(led(), fd, HAT_FLASH_TIMEOUT, &info));
    EXPECT_EQ(HAES_FLASH_CID_TIMEOUT, info.id);
    EXPECT_EQ(1u, info.supported);
    EXPECT_EQ(500000, info.maximum);
    EXPECT_EQ(1000, info.step);
    camera_.take_requests();
    EXPECT_EQ(-1, haes_flash_query(led(), fd, 5, &info));
    EXPECT_TRUE(camera_.take_requests().empty());
    info = {};
    EXPECT_EQ(-1, haes_flash_query(led(), fd, HAT_FLASH_TORCH, &info));
    EXPECT_EQ(0u, info.supported);
    EXPECT_EQ(HAES_FLASH_CID_TORCH, info.id);
    EXPECT_EQ(-1, haes_flash_query(led(), fd, HAT_FLASH_TORCH, nullptr));
}

TEST_F(Flash, Rt8515SharesTheLedContext)
{
    int fd = open_flash(kFlashControls);
    ASSERT_EQ(nullptr, adp_.head.priv);
    ASSERT_NE(nullptr, led_.head.priv);
    ASSERT_EQ(0, adp_.setup(&adp_.head, fd, HAT_FLASH_TIMEOUT, 1234));
    EXPECT_EQ(1234, static_cast<hatp_flash_ctx*>(led_.head.priv)->timeout);
    ASSERT_EQ(0, haes_flash_apply(led(), fd)); // through the LED record: the same staging
    auto sent = camera_.take_requests("VIDIOC_S_EXT_CTRLS");
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].find("0x9a0913=1234"));
    // A second create keeps the context; without one every operation fails.
    void* context = led_.head.priv;
    EXPECT_EQ(0, adp_.head.create(&adp_.head, nullptr));
    EXPECT_EQ(context, led_.head.priv);
    hat_iface_flash bare = haes_flash_led_ops;
    EXPECT_EQ(-1, haes_flash_setup(&bare.head, fd, HAT_FLASH_STROBE, 1));
    EXPECT_EQ(-1, haes_flash_apply(&bare.head, fd));
    EXPECT_EQ(-1, haes_flash_reset(&bare.head, fd));
}

} // namespace
