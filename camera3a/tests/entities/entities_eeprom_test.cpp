// EEPROM calibration store and the IMX072 parser on the simulated camera: the module's image
// read from the camera's EEPROM node and decoded field by field against the image's own bytes,
// and damaged, short, empty or missing images refused with the store left empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "entities_camera.h"
#include "hal_eeprom.h"
#include "hal_ipipe.h"
#include "hal_manager.h"
#include "zjx/testing/log_capture.h"

namespace {

const char* const kEepromNode = "/dev/video1";

uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

class EepromTest : public ::testing::Test {
protected:
    // Binds the pipe's EEPROM object to the camera node whose card names `sensor`.
    void bind(const std::string& sensor, const std::string& eeprom = "eeprom 320 150\n")
    {
        camera_.describe("device /dev/video0\ncard omap3isp/" + sensor
            + "/dw9716/rt8515\nformat UYVY 640 480\n"
              "device /dev/video1\n"
            + eeprom);
        hal_ = hai_manager_create();
        ASSERT_NE(hal_, nullptr);
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0));
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_EEPROM, HAT_SUBDEV_VIDEO, nullptr, 0));
        hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_EEPROM, HAT_SUBDEV_EEPROM, 0},
            {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
        ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 2, list));
        ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
        ASSERT_EQ(0, hai_eeprom_reset(hal_, 0));
    }
    void TearDown() override
    {
        if (hal_)
            (void)hai_manager_destroy(hal_);
    }

    // The module's image as the node gives it.
    static std::vector<uint8_t> node_image()
    {
        std::vector<uint8_t> image(4096);
        int fd = open(kEepromNode, O_RDONLY);
        ssize_t got = fd >= 0 ? read(fd, image.data(), image.size()) : -1;
        if (fd >= 0)
            close(fd);
        image.resize(got > 0 ? size_t(got) : 0);
        return image;
    }

    // True when no part of the calibration can be read; the outputs stay as they were.
    bool store_empty()
    {
        hat_eeprom_version version;
        memset(&version, 0x5A, sizeof version);
        hat_eeprom_positions* positions = nullptr;
        hat_eeprom_center* center = nullptr;
        hat_eeprom_lsc* lsc = nullptr;
        hat_eeprom_black black[8];
        memset(black, 0x5A, sizeof black);
        bool empty = hai_eeprom_get_version(hal_, 0, &version) == -1
            && hai_eeprom_get_lens_positions(hal_, 0, &positions) == -1
            && hai_eeprom_get_center_sensetivity(hal_, 0, &center) == -1
            && hai_eeprom_get_sensetivity_array(hal_, 0, &lsc) == -1
            && hai_eeprom_get_black_level(hal_, 0, black, 8) == -1;
        return empty && positions == nullptr && center == nullptr && lsc == nullptr
            && version.camera_module_ver == 0x5A5A && black[0].R == 0x5A5A;
    }

    entities_camera camera_;
    hat_handle* hal_ = nullptr;
};

TEST_F(EepromTest, ModuleImageBecomesTheCalibrationRecord)
{
    bind("imx072");
    EXPECT_TRUE(store_empty());
    EXPECT_EQ(0, hai_eeprom_get_binary_size(hal_, 0)); // reset reads nothing: no auto-read
    std::vector<uint8_t> image = node_image();
    ASSERT_EQ(2190u, image.size());
    ASSERT_EQ(0, hai_eeprom_set_filename(hal_, 0, kEepromNode));
    EXPECT_EQ(2190, hai_eeprom_get_binary_size(hal_, 0));
    EXPECT_EQ(0, memcmp(image.data(), hai_eeprom_get_binary_ptr(hal_, 0), image.size()));

    hat_eeprom_version version;
    ASSERT_EQ(0, hai_eeprom_get_version(hal_, 0, &version));
    EXPECT_STREQ("IMX072_CAL_DAT", version.snum);
    // Infinity 320 and macro 150, times 4.
    hat_eeprom_positions* p = nullptr;
    ASSERT_EQ(0, hai_eeprom_get_lens_positions(hal_, 0, &p));
    EXPECT_EQ(1280, p->inf_pos_typ);
    EXPECT_EQ(1280, p->inf_pos_min);
    EXPECT_EQ(0, p->inf_pos_max);
    EXPECT_EQ(600, p->mac_pos_typ);
    EXPECT_EQ(600, p->mac_pos_max);
    EXPECT_EQ(0, p->mac_pos_min);
    // The centre spot takes the white balance (R, Gr, Gb, B in the image) at 6000 K.
    hat_eeprom_center* center = nullptr;
    ASSERT_EQ(0, hai_eeprom_get_center_sensetivity(hal_, 0, &center));
    ASSERT_EQ(1, center->color_temp_count);
    EXPECT_EQ(6000, center->spots[0].color_temp);
    EXPECT_EQ(le16(image, 0), center->spots[0].R);
    EXPECT_EQ(le16(image, 2), center->spots[0].Gr);
    EXPECT_EQ(le16(image, 4), center->spots[0].Gb);
    EXPECT_EQ(le16(image, 6), center->spots[0].B);
    // The white-balance module's word view of the same list.
    uint32_t** words = nullptr;
    ASSERT_EQ(0, hai_eeprom_get_center_sensetivity(hal_, 0, &words));
    EXPECT_EQ(uint32_t(le16(image, 6)), words[1][3]); // B
    // One 8 x 8 grid; each cell's R, Gr, Gb, B of the image become R, Gr, B, Gb.
    hat_eeprom_lsc* lsc = nullptr;
    ASSERT_EQ(0, hai_eeprom_get_sensetivity_array(hal_, 0, &lsc));
    ASSERT_EQ(8, lsc->xsz);
    ASSERT_EQ(8, lsc->ysz);
    ASSERT_EQ(1u, lsc->numc);
    EXPECT_EQ(6000, lsc->gridsp[0].color_temp);
    for (size_t cell = 0; cell < 64; cell++) {
        const hat_eeprom_lsc_cell& c = lsc->gridsp[0].pdata[cell];
        size_t at = 12 + 8 * cell;
        ASSERT_EQ(le16(image, at), c.R) << cell;
        ASSERT_EQ(le16(image, at + 2), c.Gr) << cell;
        ASSERT_EQ(le16(image, at + 4), c.Gb) << cell;
        ASSERT_EQ(le16(image, at + 6), c.B) << cell;
    }
    // Black levels: four tables of eight in the image, eight entries of four here; a count of
    // 10 copies 8, a count of 0 is refused.
    hat_eeprom_black black[10];
    memset(black, 0, sizeof black);
    ASSERT_EQ(0, hai_eeprom_get_black_level(hal_, 0, black, 10));
    for (size_t step = 0; step < 8; step++) {
        EXPECT_EQ(le16(image, 524 + 2 * step), black[step].R);
        EXPECT_EQ(le16(image, 540 + 2 * step), black[step].Gr);
        EXPECT_EQ(le16(image, 556 + 2 * step), black[step].Gb);
        EXPECT_EQ(le16(image, 572 + 2 * step), black[step].B);
    }
    EXPECT_EQ(0, black[8].R);
    EXPECT_EQ(-1, hai_eeprom_get_black_level(hal_, 0, black, 0));
    // Parts this module does not carry.
    uint8_t otp[12] = {};
    int16_t pedestal = 7;
    hat_eeprom_dpc dpc = {};
    uint8_t specific[100];
    EXPECT_EQ(-1, hai_eeprom_get_otp(hal_, 0, otp));
    EXPECT_EQ(-1, hai_eeprom_get_data_pedestal(hal_, 0, &pedestal));
    EXPECT_EQ(7, pedestal);
    EXPECT_EQ(-1, hai_eeprom_get_dpc(hal_, 0, &dpc));
    EXPECT_EQ(-1, hai_eeprom_get_sensor_specific(hal_, 0, specific, sizeof specific));
    // A reset empties the store.
    ASSERT_EQ(0, hai_eeprom_reset(hal_, 0));
    EXPECT_TRUE(store_empty());
    EXPECT_EQ(nullptr, hai_eeprom_get_binary_ptr(hal_, 0));
}

TEST_F(EepromTest, DamagedShortEmptyAndMissingImagesAreRefused)
{
    bind("imx072");
    std::vector<uint8_t> image = node_image();
    ASSERT_EQ(2190u, image.size());
    for (int32_t size : {2189, 2191, 1024}) {
        std::vector<uint8_t> bytes(image);
        bytes.resize(size_t(size), 0);
        ASSERT_EQ(0, hai_eeprom_reset(hal_, 0));
        zjx::testing::LogCapture log;
        EXPECT_EQ(-1, hai_eeprom_set_binary(hal_, 0, bytes.data(), size)) << size;
        EXPECT_TRUE(
            log.contains("Data size do not match target: 2190 source: " + std::to_string(size)));
        EXPECT_TRUE(log.contains("Specific EEPROM parser fail!"));
        EXPECT_TRUE(store_empty()) << size;
        EXPECT_EQ(size, hai_eeprom_get_binary_size(hal_, 0)) << "the bytes stay";
    }
    // A 1024-byte file is read whole (a second read finds the end).
    std::string path = camera_.directory() + "/short.img";
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(image.data()), 1024);
    }
    ASSERT_EQ(0, hai_eeprom_reset(hal_, 0));
    EXPECT_EQ(-1, hai_eeprom_set_filename(hal_, 0, path.c_str()));
    EXPECT_EQ(1024, hai_eeprom_get_binary_size(hal_, 0));
    // Empty and missing files, no path: nothing loaded.
    std::string empty = camera_.directory() + "/empty.img";
    {
        std::ofstream create(empty);
    }
    const struct {
        const char* path;
        const char* message;
    } bad_files[] = {{empty.c_str(), "Can't read data from file"},
        {"/nonexistent/eeprom.img", "Can't open file /nonexistent/eeprom.img"},
        {nullptr, "Invalid arguments"}};
    for (const auto& bad : bad_files) {
        ASSERT_EQ(0, hai_eeprom_reset(hal_, 0));
        zjx::testing::LogCapture log;
        EXPECT_EQ(-1, hai_eeprom_set_filename(hal_, 0, bad.path));
        EXPECT_TRUE(log.contains(bad.message)) << bad.message;
        EXPECT_EQ(0, hai_eeprom_get_binary_size(hal_, 0));
        EXPECT_TRUE(store_empty());
    }
    EXPECT_EQ(-1, hai_eeprom_set_binary(hal_, 0, image.data(), 0));
}

TEST_F(EepromTest, VoidLensStopsZeroThePositionsButKeepThemReadable)
{
    const struct {
        const char* eeprom;
    } cases[] = {{"eeprom 0 150\n"}, {"eeprom 320 255\n"}};
    for (const auto& c : cases) {
        bind("imx072", c.eeprom);
        ASSERT_EQ(0, hai_eeprom_set_filename(hal_, 0, kEepromNode)) << c.eeprom;
        hat_eeprom_positions* p = nullptr;
        ASSERT_EQ(0, hai_eeprom_get_lens_positions(hal_, 0, &p));
        EXPECT_EQ(0,
            p->inf_pos_typ | p->inf_pos_min | p->inf_pos_max | p->mac_pos_typ | p->mac_pos_min
                | p->mac_pos_max)
            << c.eeprom;
        (void)hai_manager_destroy(hal_);
        hal_ = nullptr;
    }
}

TEST_F(EepromTest, DummyEntityKeepsTheBytesWithoutParsing)
{
    bind("common");
    EXPECT_EQ(-1, hai_eeprom_set_filename(hal_, 0, kEepromNode));
    EXPECT_EQ(2190, hai_eeprom_get_binary_size(hal_, 0));
    EXPECT_NE(nullptr, hai_eeprom_get_binary_ptr(hal_, 0));
    EXPECT_TRUE(store_empty());
}

} // namespace
