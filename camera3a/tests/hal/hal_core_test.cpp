// HAL core against scripted entities: registry resolution and binding by card name, the
// image pipe (configuration, bounds, driver states, settings with V-sync timing), the
// statistics queues and the event distribution. Device nodes are files holding a card name.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hal_events.h"
#include "hal_fake_entities.h"
#include "hal_ipipe.h"
#include "hal_ipipe_ctrl.h"
#include "hal_ipipe_private.h"
#include "hal_manager.h"
#include "hal_media.h"
#include "hal_stat.h"
#include "zjx/testing/scratch_dir.h"

using ::testing::ElementsAre;

namespace {

class HalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_reset();
        dir_ = scratch_.path();
        video_ = node("video", "omap3isp/imx072/dw9716/rt8515");
        hal_ = hai_manager_create();
        ASSERT_NE(hal_, nullptr);
    }
    void TearDown() override
    {
        if (hal_)
            (void)hai_manager_destroy(hal_);
    }

    std::string node(const std::string& name, const std::string& card)
    {
        std::string path = dir_ + "/" + name;
        std::ofstream(path) << card;
        return path;
    }

    // The view finder of the server: sensor to memory through CCDC, previewer and resizer,
    // with AEWB and AF statistics, and optionally the flash.
    void configure_view_finder(bool with_flash = false)
    {
        ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, video_.c_str(), 0), 0);
        std::vector<hat_ipipe_object_cfg> list = {
            {HAT_IPIPE_OBJECT_SENSOR_PHY, HAT_SUBDEV_SENSOR, 0},
            {HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_SUBDEV_SENSOR, 0},
            {HAT_IPIPE_OBJECT_CSI2, HAT_SUBDEV_CSI2, 0},
            {HAT_IPIPE_OBJECT_CCDC, HAT_SUBDEV_CCDC, 0},
            {HAT_IPIPE_OBJECT_AEWB, HAT_SUBDEV_AEWB, 0}, {HAT_IPIPE_OBJECT_AF, HAT_SUBDEV_AF, 0},
            {HAT_IPIPE_OBJECT_PREVIEWER, HAT_SUBDEV_PREVIEWER, 0},
            {HAT_IPIPE_OBJECT_RESIZER, HAT_SUBDEV_RESIZER, 0},
            {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
        if (with_flash)
            list.push_back({HAT_IPIPE_OBJECT_FLASH, HAT_SUBDEV_FLASH, 0});
        ASSERT_EQ(hai_ipipe_configure(hal_, 0, list.size(), list.data()), 0);
        g_fake.sensor.active_width = 1304;
        g_fake.sensor.active_height = 980;
        g_fake.sensor.pixel_width = 2;
        g_fake.sensor.pixel_height = 2;
        g_fake.crop_bounds = {0, 0, 1280, 960};
        g_fake.crop = {0, 0, 1280, 960};
        g_fake.format_width = 640;
        g_fake.format_height = 480;
        ASSERT_EQ(hai_ipipe_enable(hal_, 0), 0);
    }

    hatp_ipipe_ctx* ipipe() { return static_cast<hatp_ipipe_ctx*>(hal_->ctx[HAT_ENTITY_IPIPE]); }

    zjx::testing::ScratchDir scratch_{"camhal"};
    std::string dir_, video_;
    hat_handle* hal_ = nullptr;
};

hat_sub_module* row(int i) { return halSubModules_list()[i]; }

// ---- Manager and registry --------------------------------------------------------------------

TEST_F(HalTest, CreationResolvesChildrenFromTheRootDown)
{
    int complete = 0, remapped = 0;
    for (int i = 0; i < HAL_REGISTRY_COUNT; i++) {
        ASSERT_NE(row(i), nullptr) << i;
        if (row(i)->flags & HAT_SUB_MODULE_REMAPPED)
            remapped++;
        else if (row(i)->flags & HAT_SUB_MODULE_COMPLETE)
            complete++;
    }
    EXPECT_EQ(complete, 15);
    EXPECT_EQ(remapped, 4);

    auto* imx = hat_iface_as<hat_iface_sens>(row(14)->ops);
    auto* virt = hat_iface_as<hat_iface_sens>(row(13)->ops);
    auto* base = hat_iface_as<hat_iface_sens>(row(2)->ops);
    EXPECT_EQ(imx->head.parent, row(13)->ops);
    EXPECT_EQ(imx->head.owner, hal_);
    EXPECT_EQ(virt->head.parent, row(2)->ops);
    // Own operations stay, empty slots come from the V4L2 sensor through "Virtual".
    EXPECT_NE(imx->read_parameters, nullptr);
    EXPECT_NE(imx->read_gain, base->read_gain);
    EXPECT_NE(imx->write_gain, base->write_gain);
    EXPECT_EQ(imx->read_exposure, base->read_exposure);
    EXPECT_EQ(imx->write_exposure, base->write_exposure);
    EXPECT_EQ(imx->query_gain, base->query_gain);
    EXPECT_EQ(virt->read_gain, base->read_gain);

    // A second object re-resolves from cleared flags and names itself the owner.
    (void)hai_manager_destroy(hal_);
    hal_ = hai_manager_create();
    ASSERT_NE(hal_, nullptr);
    EXPECT_EQ(imx->head.owner, hal_);
}

TEST_F(HalTest, BindingByCardNameChoosesEntitiesPerType)
{
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, video_.c_str(), 0), 0);
    auto bound = [&](uint32_t subdev, uint32_t type) {
        hat_iface* iface = nullptr;
        int fd = -1;
        EXPECT_EQ(haip_mngr_get_devctx(hal_, subdev, 3, type, &fd, nullptr, &iface), 0);
        EXPECT_GT(fd, 0);
        int r = -1;
        for (int i = 0; i < HAL_REGISTRY_COUNT; i++)
            if (iface && row(i)->ops == iface)
                r = i;
        return r;
    };
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_SENS), 14);   // IMX072 sensor
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_LENS), 15);   // DW9716
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_FLASH), 18);  // RT8515
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_EEPROM), 16); // IMX072 EEPROM
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_MEDIA), 0);
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_BUFFER), 1);
    EXPECT_EQ(bound(HAT_SUBDEV_LENS, HAT_ENTITY_ISP), 8); // through inheritance of "Video"
    EXPECT_EQ(bound(HAT_SUBDEV_VIDEO, HAT_ENTITY_STATISTIC), -1);

    // The RT8515 flash and its parent were each created once, child first.
    EXPECT_EQ(g_created[18], 1);
    EXPECT_EQ(g_created[17], 1);
    EXPECT_THAT(calls_of("RT8515/FLASH.create"), ElementsAre("RT8515/FLASH.create()"));
    (void)hai_manager_destroy(hal_);
    hal_ = nullptr;
    EXPECT_EQ(g_destroyed[18], 1);
    EXPECT_EQ(g_destroyed[17], 1);
    EXPECT_EQ(g_destroyed[8], 1);
}

TEST_F(HalTest, PreviewerAndResizerNodesTakeTheirMediaEntityFromTheCardName)
{
    std::string resizer = node("resizer", "omap3/resizer");
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_RESIZER, 0, resizer.c_str(), 0), 0);
    hat_iface *media = nullptr, *buffer = nullptr, *sens = nullptr;
    (void)haip_mngr_get_devctx(
        hal_, HAT_SUBDEV_RESIZER, 0, HAT_ENTITY_MEDIA, nullptr, nullptr, &media);
    (void)haip_mngr_get_devctx(
        hal_, HAT_SUBDEV_RESIZER, 0, HAT_ENTITY_BUFFER, nullptr, nullptr, &buffer);
    EXPECT_EQ(media, row(9)->ops);
    EXPECT_EQ(buffer, row(10)->ops);
    EXPECT_EQ(g_created[9], 1);
    // "omap3" (or nothing) as second field: the virtual sensor.
    std::string isp = node("isp", "omap3isp/omap3");
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, isp.c_str(), 0), 0);
    (void)haip_mngr_get_devctx(hal_, HAT_SUBDEV_VIDEO, 0, HAT_ENTITY_SENS, nullptr, nullptr, &sens);
    EXPECT_EQ(sens, row(13)->ops);
    hat_dev_id id = {};
    ASSERT_EQ(hai_manager_get_id(hal_, HAT_SUBDEV_RESIZER, &id), 0);
    EXPECT_STREQ(id.Name, "omap3/resizer");
    EXPECT_STREQ(id.Key1, "resizer");
}

TEST_F(HalTest, SlotsInheritOneLevelAndFollowTheVideoSlot)
{
    // A node that does not exist: -1, the slot keeps its state with descriptor -1.
    std::string missing = dir_ + "/none";
    EXPECT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_SENSOR, 0, missing.c_str(), 0), -1);
    EXPECT_EQ(hal_->subdev[HAT_SUBDEV_SENSOR].state, HATP_SUBDEV_NODE);
    EXPECT_EQ(haip_mngr_get_dev(hal_, HAT_SUBDEV_SENSOR), -1);

    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, video_.c_str(), 0), 0);
    int video_fd = haip_mngr_get_dev(hal_, HAT_SUBDEV_VIDEO);
    ASSERT_GT(video_fd, 0);
    // Inheritance only: no recognition, the inherited slot's device and bindings are used.
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_SENSOR, HAT_SUBDEV_VIDEO, nullptr, 0), 0);
    EXPECT_EQ(haip_mngr_get_dev(hal_, HAT_SUBDEV_SENSOR), video_fd);
    hat_dev_id id;
    memset(&id, 0x5A, sizeof id);
    EXPECT_EQ(hai_manager_get_id(hal_, HAT_SUBDEV_SENSOR, &id), 0);
    EXPECT_EQ(static_cast<unsigned char>(id.Name[0]), 0x5A); // nothing copied
    // One level only: a slot inheriting the sensor slot gets the sensor slot's own descriptor.
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_LENS, HAT_SUBDEV_SENSOR, nullptr, 0), 0);
    EXPECT_EQ(haip_mngr_get_dev(hal_, HAT_SUBDEV_LENS), -1);
    // While "Video" is bound a closed slot inherits it; after "Video" is closed, "Enumerator".
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_FLASH, 0, nullptr, 0), 0);
    EXPECT_EQ(hal_->subdev[HAT_SUBDEV_FLASH].inherit, HAT_SUBDEV_VIDEO);
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, nullptr, 0), 0);
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_FLASH, 0, nullptr, 0), 0);
    EXPECT_EQ(hal_->subdev[HAT_SUBDEV_FLASH].inherit, HAT_SUBDEV_ENUMERATOR);
    // The descriptor was closed with the slot.
    EXPECT_EQ(fcntl(video_fd, F_GETFD), -1);
}

TEST_F(HalTest, BindingRefusesWhatDoesNotFitASlot)
{
    EXPECT_EQ(hai_manager_configure(nullptr, HAT_SUBDEV_VIDEO, 0, video_.c_str(), 0), -1);
    EXPECT_EQ(hai_manager_configure(hal_, 21, 0, video_.c_str(), 0), -1);
    EXPECT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_SENSOR, 21, nullptr, 0), -1);
    std::string long_path(200, 'x');
    EXPECT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_SENSOR, 0, long_path.c_str(), 0), -1);
    EXPECT_EQ(hai_manager_destroy(nullptr), -1);
    hat_dev_id id;
    EXPECT_EQ(hai_manager_get_id(hal_, 21, &id), -1);
    EXPECT_EQ(hai_manager_get_id(hal_, HAT_SUBDEV_VIDEO, nullptr), -1);
}

TEST_F(HalTest, SearchPrefersMoreMatchesAndEarlierRecords)
{
    hat_sub_module* found = nullptr;
    hat_sub_module_keys keys = {"common", nullptr, nullptr};
    EXPECT_EQ(haip_mngr_search_key(hal_, HAT_ENTITY_FLASH, &keys, &found), 0);
    EXPECT_EQ(found, row(6));
    keys.key0 = "nosuch";
    EXPECT_EQ(haip_mngr_search_key(hal_, HAT_ENTITY_FLASH, &keys, &found), -1);
    EXPECT_EQ(found, nullptr);
    // Without keys every record scores 0: the first of the type wins.
    EXPECT_EQ(haip_mngr_search_key(hal_, HAT_ENTITY_LENS, nullptr, &found), 0);
    EXPECT_EQ(found, row(3));
    EXPECT_EQ(haip_mngr_search_key(hal_, 11, &keys, &found), -1);
}

TEST_F(HalTest, ResetKeepsBindingsAndConfigurationButNotTheEnabledPipe)
{
    configure_view_finder();
    EXPECT_EQ(hai_manager_reset(hal_), 0);
    EXPECT_EQ(ipipe()->path[0].enabled, 0u);
    EXPECT_EQ(ipipe()->path[0].objects, 0u);
    EXPECT_EQ(ipipe()->path[0].configured, 1u);
    EXPECT_GT(haip_mngr_get_dev(hal_, HAT_SUBDEV_VIDEO), 0);
    EXPECT_EQ(hai_manager_reset(nullptr), -1);
}

struct card_case {
    const char* name;
    const char* keys[4];
};

TEST(HalCardName, KeysAreCutAtSlashes)
{
    const card_case cases[] = {
        {"omap3isp/imx072/dw9716/rt8515", {"omap3isp", "imx072", "dw9716", "rt8515"}},
        {"omap3isp//dw9716", {"omap3isp", "", "dw9716", ""}},
        {"//lead/second", {"lead", "second", "", ""}},
        {"a/b/c/d/e", {"a", "b", "c", "d"}},
        {"a/0123456789abcdefXYZ/c", {"a", "0123456789abcde", "c", ""}},
    };
    for (const auto& c : cases) {
        hat_dev_id id = {};
        (void)haips_detect_camera_id(c.name, &id);
        EXPECT_STREQ(id.Name, c.name);
        EXPECT_STREQ(id.Key0, c.keys[0]) << c.name;
        EXPECT_STREQ(id.Key1, c.keys[1]) << c.name;
        EXPECT_STREQ(id.Key2, c.keys[2]) << c.name;
        EXPECT_STREQ(id.Key3, c.keys[3]) << c.name;
    }
    std::string longer = std::string(70, 'n') + "/k1";
    hat_dev_id id = {};
    (void)haips_detect_camera_id(longer.c_str(), &id);
    EXPECT_STREQ(id.Name, "");
    EXPECT_STREQ(id.Key1, "k1");
}

TEST(HalCodeMaps, PixelFormatsAndQueuePoints)
{
    EXPECT_EQ(haip_ctrl_v4l2_to_hal_pixfmt(0x30314142), 4u);
    EXPECT_EQ(haip_ctrl_hal_to_v4l2_pixfmt(11), 0u);
    for (uint32_t f = 1; f <= 10; f++)
        EXPECT_EQ(haip_ctrl_v4l2_to_hal_pixfmt(haip_ctrl_hal_to_v4l2_pixfmt(f)), f);
    EXPECT_EQ(haip_ctrl_hal_to_v4l2_point(0), 2u);
    EXPECT_EQ(haip_ctrl_hal_to_v4l2_point(1), 1u);
    EXPECT_EQ(haip_ctrl_hal_to_v4l2_point(2), 0x80u);
    EXPECT_EQ(haip_ctrl_hal_to_v4l2_point(3), 0u);
}

// ---- Image pipe ------------------------------------------------------------------------------

TEST_F(HalTest, ConfigurationRefusesObjectsWithoutTheirEntities)
{
    std::string plain = node("plain", "omap3isp/imx072"); // no lens key
    ASSERT_EQ(hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, plain.c_str(), 0), 0);
    hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_SENSOR_OUT, HAT_SUBDEV_SENSOR, 0},
        {HAT_IPIPE_OBJECT_LENS, HAT_SUBDEV_LENS, 0},
        {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
    EXPECT_EQ(hai_ipipe_configure(hal_, 0, 3, list), -1);
    EXPECT_EQ(list[0].accepted, 1u);
    EXPECT_EQ(list[1].accepted, 0u);
    EXPECT_EQ(ipipe()->path[0].configured, 0u);
    EXPECT_EQ(ipipe()->path[0].objects, 0u);
    // Again without the refused entry: configured, and every object marked for a fresh read.
    hat_ipipe_object_cfg retry[] = {list[0], list[2]};
    ASSERT_EQ(hai_ipipe_configure(hal_, 0, 2, retry), 0);
    EXPECT_EQ(ipipe()->path[0].objects, 0x1004u);
    EXPECT_EQ(ipipe()->path[0].update, 0x1004u);
    // A configuration with nothing leaves the pipe unconfigured.
    EXPECT_EQ(hai_ipipe_configure(hal_, 1, 0, nullptr), 0);
    EXPECT_EQ(hai_ipipe_enable(hal_, 1), -1);
}

TEST_F(HalTest, OnePipeIsEnabledAtATime)
{
    configure_view_finder();
    hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
    ASSERT_EQ(hai_ipipe_configure(hal_, 1, 1, list), 0);
    uint32_t tracking_before = ipipe()->path[1].tracking[HAT_IPIPE_OBJECT_AEWB];
    EXPECT_EQ(hai_ipipe_enable(hal_, 1), -1);
    EXPECT_EQ(ipipe()->path[1].enabled, 0u);
    EXPECT_EQ(ipipe()->path[1].tracking[HAT_IPIPE_OBJECT_AEWB], tracking_before);
    EXPECT_EQ(hai_ipipe_configure(hal_, 0, 1, list), -1); // enabled: not reconfigured
    EXPECT_EQ(hai_ipipe_enable(hal_, 0), -1);             // already enabled
    EXPECT_EQ(hai_ipipe_disable(hal_, 1), -1);            // configured, not enabled
    ASSERT_EQ(hai_ipipe_disable(hal_, 0), 0);
    EXPECT_EQ(hai_ipipe_enable(hal_, 1), 0);
}

TEST_F(HalTest, BoundsFollowTheChainAndTheTrackedResizer)
{
    configure_view_finder();
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    const hat_ipipe_bound* b = states.bound;
    for (uint32_t o : {1, 2, 4, 6, 7, 8, 10, 11, 12})
        EXPECT_EQ(b[o].state, HAT_BOUND_UPDATE) << o;
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_SENSOR_PHY].input.width, 2608);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_SENSOR_OUT].output.width, 1304);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_CCDC].output.height, 979); // one line fewer
    const hat_rect prev_in = b[HAT_IPIPE_OBJECT_PREVIEWER].input;
    EXPECT_EQ(prev_in.left, 12);
    EXPECT_EQ(prev_in.top, 9);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_AEWB].previous, HAT_IPIPE_OBJECT_CCDC);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_AEWB].output.width, 256); // follows the CCDC by default
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_MEMORY_DST].input.width, 640);
    EXPECT_EQ(states.sensor_info.update, 1u);

    // Nothing changed: all ACTUAL; only the current crop is read again.
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    for (uint32_t o : {1, 2, 4, 6, 7, 8, 10, 11, 12})
        EXPECT_EQ(b[o].state, HAT_BOUND_ACTUAL) << o;
    EXPECT_THAT(g_calls, ElementsAre("V4L2/MEDIA.get_crop(1)"));
    EXPECT_EQ(states.sensor_info.update, 0u);

    // The statistics follow the resizer: a new crop moves them, converted into CCDC output.
    ASSERT_EQ(hai_ipipe_tracking(hal_, 0, HAT_IPIPE_OBJECT_AEWB, HAT_IPIPE_OBJECT_RESIZER), 0);
    ASSERT_EQ(hai_ipipe_tracking(hal_, 0, HAT_IPIPE_OBJECT_AF, HAT_IPIPE_OBJECT_RESIZER), 0);
    g_fake.crop = {100, 80, 640, 480};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_RESIZER].state, HAT_BOUND_UPDATE);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_MEMORY_DST].state, HAT_BOUND_UPDATE);
    EXPECT_EQ(b[HAT_IPIPE_OBJECT_PREVIEWER].state, HAT_BOUND_ACTUAL);
    for (uint32_t o : {HAT_IPIPE_OBJECT_AEWB, HAT_IPIPE_OBJECT_AF}) {
        EXPECT_EQ(b[o].state, HAT_BOUND_UPDATE);
        EXPECT_EQ(b[o].input.left, 112);
        EXPECT_EQ(b[o].input.top, 89);
        EXPECT_EQ(b[o].input.width, 640);
        EXPECT_EQ(b[o].output.height, 256);
    }
    // A disable invalidates the bounds.
    ASSERT_EQ(hai_ipipe_disable(hal_, 0), 0);
    EXPECT_EQ(ipipe()->path[0].bound[HAT_IPIPE_OBJECT_RESIZER].state, HAT_BOUND_INVALID);
    EXPECT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0); // not enabled: nothing read
}

TEST_F(HalTest, UpdateMarksObjectsForAFreshRead)
{
    configure_view_finder();
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    // The groups read are done; objects without a driver state keep their marks.
    const uint32_t left = ipipe()->path[0].update;
    EXPECT_EQ(left & 0x1806u, 0u);
    (void)hai_ipipe_update(hal_, 0, 40);
    EXPECT_EQ(ipipe()->path[0].update, left);
    (void)hai_ipipe_update(hal_, 9, -1);
    EXPECT_EQ(ipipe()->path[0].update, ipipe()->path[0].objects);
    g_calls.clear();
    g_fake.exposure = 77;
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(states.sensor_mode.exposure, 77u);
    EXPECT_EQ(states.sensor_mode.update, 1);
    EXPECT_EQ(states.sensor_info.update, 0u); // same parameters as before
    EXPECT_EQ(states.framerate.denominator, 30);
}

// The media operations hand the object's point to the entity and, after a change, have the
// next states read take the object's driver states afresh.
TEST_F(HalTest, MediaChangesMarkTheObjectForAFreshRead)
{
    configure_view_finder();
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    ASSERT_EQ(states.framerate.denominator, 30);

    const hat_fract period = {1, 15};
    ASSERT_EQ(hai_media_set_framerate(hal_, 0, HAT_IPIPE_OBJECT_SENSOR_PHY, &period), 0);
    hat_fract read = {};
    ASSERT_EQ(hai_media_get_framerate(hal_, 0, HAT_IPIPE_OBJECT_SENSOR_PHY, &read), 0);
    EXPECT_EQ(read.denominator, 15);
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(states.framerate.denominator, 15);

    // A new crop of the resizer: its bounds and the output format are read again.
    hat_rect crop = {16, 12, 1248, 936};
    ASSERT_EQ(hai_media_set_crop(hal_, 0, HAT_IPIPE_OBJECT_RESIZER, &crop), 0);
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_THAT(g_calls,
        ElementsAre(
            "V4L2/MEDIA.query_bounds(1)", "V4L2/MEDIA.get_format(1)", "V4L2/MEDIA.get_crop(1)"));
    EXPECT_EQ(states.bound[HAT_IPIPE_OBJECT_RESIZER].input.width, 1248);

    hat_rect bounds = {}, defrect = {};
    hat_fract aspect = {};
    ASSERT_EQ(
        hai_media_query_bounds(hal_, 0, HAT_IPIPE_OBJECT_RESIZER, &bounds, &defrect, &aspect), 0);
    EXPECT_EQ(bounds.width, 1280);

    // Missing arguments reach no entity; a slot the entity leaves empty is refused.
    g_calls.clear();
    EXPECT_EQ(hai_media_set_crop(hal_, 0, HAT_IPIPE_OBJECT_RESIZER, nullptr), -1);
    EXPECT_EQ(hai_media_get_crop(hal_, 0, HAT_IPIPE_OBJECT_RESIZER, nullptr), -1);
    EXPECT_EQ(
        hai_media_query_bounds(hal_, 0, HAT_IPIPE_OBJECT_RESIZER, &bounds, nullptr, &aspect), -1);
    uint32_t fmt = 0, w = 0, h = 0, line = 0, size = 0;
    EXPECT_EQ(
        hai_media_get_format(hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, &fmt, &w, nullptr, &line, &size),
        -1);
    EXPECT_EQ(hai_media_set_crop(hal_, 6, HAT_IPIPE_OBJECT_RESIZER, &crop), -1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(hai_media_reset(hal_, 0, HAT_IPIPE_OBJECT_RESIZER), -1);
    w = 640;
    h = 480;
    EXPECT_EQ(hai_media_try_format(
                  hal_, 0, HAT_IPIPE_OBJECT_MEMORY_DST, HAT_PIXFMT_UYVY, &w, &h, &line, &size),
        -1);
    EXPECT_TRUE(g_calls.empty());
}

TEST_F(HalTest, SettingsInDirectModeWriteGainThenExposure)
{
    configure_view_finder();
    auto settings = std::make_unique<hat_ipipe_settings>();
    settings->sensor = {1, {}, 1000, 20, 0};
    settings->framerate = {1, {}, 1, 15};
    settings->h3a.aewb.update = 1;
    settings->h3a.aewb.hor_win_count = 36;
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    EXPECT_THAT(g_calls,
        ElementsAre("IMX072/SENS.write_gain(20)", "IMX072/SENS.write_exposure(1000)",
            "V4L2/MEDIA.set_framerate(1,1/15)", "Private/ISP.aewb_h3a_config(36)",
            "Private/ISP.ccdc_config(null)", "Private/ISP.prev_config()"));
    EXPECT_EQ(settings->sensor.update, 0);
    EXPECT_EQ(settings->framerate.update, 0);
    EXPECT_EQ(settings->h3a.aewb.update, 0);
    // Nothing flagged: only the unconditional CCDC and previewer hand-overs.
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    EXPECT_THAT(g_calls, ElementsAre("Private/ISP.ccdc_config(null)", "Private/ISP.prev_config()"));
}

TEST_F(HalTest, VsyncModeReportsAWrittenExposureTwoFramesLater)
{
    configure_view_finder();
    g_fake.exposure = 500;
    g_fake.gain = 10;
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    ASSERT_EQ(hai_ipipe_apply_mode(hal_, 0, 1), 0);
    ASSERT_EQ(hai_ipipe_apply_mode(hal_, 0, 1), 0); // again, as when AE/AWB starts
    EXPECT_THAT(g_event_commands, ElementsAre("subscribe 4 pipe 0"));

    auto settings = std::make_unique<hat_ipipe_settings>();
    settings->sensor = {1, {}, 900, 30, 0};
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    EXPECT_TRUE(calls_of("IMX072/SENS.write").empty()); // staged for the V-sync
    EXPECT_EQ(settings->sensor.update, 0);

    hat_event vsync = {HAT_EVENT_TYPE_HS_VS, {0, 0}, 0, 0, 0};
    uint32_t seen[3];
    for (uint32_t& exposure : seen) {
        ASSERT_EQ(haip_events_send_event(g_events_ctx, &vsync), 0);
        ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
        exposure = states.sensor_mode.exposure;
    }
    EXPECT_THAT(calls_of("IMX072/SENS.write"),
        ElementsAre("IMX072/SENS.write_gain(30)", "IMX072/SENS.write_exposure(900)"));
    EXPECT_EQ(seen[0], 500u);
    EXPECT_EQ(seen[1], 500u);
    EXPECT_EQ(seen[2], 900u);
    EXPECT_EQ(states.sensor_mode.gain, 30);

    // Back to direct mode: the handler goes, a pending record is written at once.
    settings->sensor = {1, {}, 1200, 40, 0};
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_apply_mode(hal_, 0, 0), 0);
    EXPECT_THAT(
        g_calls, ElementsAre("IMX072/SENS.write_gain(40)", "IMX072/SENS.write_exposure(1200)"));
    EXPECT_EQ(g_event_commands.back(), "unsubscribe 4 pipe 0");
}

TEST_F(HalTest, LightsAreStagedThenAppliedOnce)
{
    configure_view_finder(true);
    hat_ipipe_states states = {};
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(states.flash_bounds.update, 1);
    EXPECT_EQ(states.flash_bounds.flash.maximum, 102);
    EXPECT_EQ(states.flash_bounds.torch.maximum, 104);

    auto settings = std::make_unique<hat_ipipe_settings>();
    settings->light_source.torch = {1, 0, 50, 0};
    settings->light_source.flash = {1, 1, 7, 3000};
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    EXPECT_THAT(calls_of("RT8515/FLASH."),
        ElementsAre("RT8515/FLASH.setup(4,0)", "RT8515/FLASH.setup(1,3000)",
            "RT8515/FLASH.setup(2,7)", "RT8515/FLASH.setup(0,1)", "RT8515/FLASH.apply()"));
    EXPECT_EQ(settings->light_source.torch.update, 0);
    EXPECT_EQ(settings->light_source.flash.update, 0);
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(states.light_source.flash.intensity, 7);
    EXPECT_EQ(states.light_source.flash.update, 1); // applied copy, cleared after this read
    ASSERT_EQ(hai_ipipe_get_states(hal_, 0, &states), 0);
    EXPECT_EQ(states.light_source.flash.update, 0);
}

TEST_F(HalTest, LightsWaitWithoutAFlashObject)
{
    configure_view_finder(false);
    auto settings = std::make_unique<hat_ipipe_settings>();
    settings->light_source.torch = {1, 1, 50, 0};
    g_calls.clear();
    ASSERT_EQ(hai_ipipe_set_settings(hal_, 0, settings.get()), 0);
    EXPECT_TRUE(calls_of("RT8515/FLASH.").empty());
    EXPECT_EQ(settings->light_source.torch.update, 1);
}

TEST_F(HalTest, LatestStatisticReadSkipsAnUnchangedFrame)
{
    configure_view_finder();
    uint8_t data[16];
    hat_stat_buffer buffer = {data, sizeof data, 0, 0, 0, {0, 0}};
    g_fake.current_aewb = 5;
    EXPECT_EQ(hai_ipipe_read_latest_aewb_statistic(hal_, 0, &buffer), 0);
    EXPECT_EQ(hai_ipipe_read_latest_aewb_statistic(hal_, 0, &buffer), -1);
    g_fake.current_aewb = 1;
    EXPECT_EQ(hai_ipipe_read_latest_aewb_statistic(hal_, 0, &buffer), 0);
    EXPECT_THAT(calls_of("Private/ISP.read_aewb"),
        ElementsAre("Private/ISP.read_aewb(4)", "Private/ISP.read_aewb(65535)"));
}

// ---- Statistics queues -------------------------------------------------------------------------

TEST_F(HalTest, SingleBufferQueueSkipsWhileLockedAndKeepsTheNewest)
{
    configure_view_finder();
    ASSERT_EQ(hai_stat_config(hal_, 0, HAT_STAT_AEWB, 1, 64), 0);
    hat_event event = {HAT_EVENT_TYPE_AEWB, {0, 0}, 0, -1, 0};
    g_fake.current_aewb = 0;
    g_fake.stat_marker = 1;
    ASSERT_EQ(haip_stat_add_stat(hal_, HAT_STAT_AEWB, &event), 0);
    g_fake.current_aewb = 7;
    g_fake.stat_marker = 2;
    ASSERT_EQ(haip_stat_add_stat(hal_, HAT_STAT_AEWB, &event), 0); // refills the full buffer
    EXPECT_THAT(calls_of("Private/ISP.read_aewb"),
        ElementsAre("Private/ISP.read_aewb(4094)", "Private/ISP.read_aewb(6)"));

    hat_stat_buffer out = {};
    ASSERT_EQ(hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &out), 0);
    EXPECT_EQ(static_cast<uint8_t*>(out.buffer)[0], 2);
    EXPECT_EQ(out.frame, 6);
    EXPECT_EQ(out.size, 64u);
    EXPECT_EQ(haip_stat_add_stat(hal_, HAT_STAT_AEWB, &event), -1); // only buffer is locked
    EXPECT_EQ(hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &out), -1);
    ASSERT_EQ(hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AEWB, &out), 0);
    EXPECT_EQ(hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AEWB, &out), -1);
    // A failed read puts the buffer back on the free list.
    g_fake.read_result = -1;
    EXPECT_EQ(haip_stat_add_stat(hal_, HAT_STAT_AEWB, &event), -1);
    EXPECT_EQ(hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AEWB, &out), -1);
}

TEST_F(HalTest, DeeperQueueHandsOutOldestFirstAndRefillsTheNewest)
{
    configure_view_finder();
    ASSERT_EQ(hai_stat_config(hal_, 0, HAT_STAT_AF, 3, 32), 0);
    hat_event event = {HAT_EVENT_TYPE_AF, {0, 0}, 0, -1, 0};
    for (uint8_t marker : {1, 2, 3, 4}) {
        g_fake.stat_marker = marker;
        ASSERT_EQ(haip_stat_add_stat(hal_, HAT_STAT_AF, &event), 0);
    }
    std::vector<int> order;
    hat_stat_buffer out = {};
    while (hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AF, &out) == 0)
        order.push_back(static_cast<uint8_t*>(out.buffer)[0]);
    EXPECT_THAT(order, ElementsAre(1, 2, 4));
    // Clearing brings every buffer back to free.
    ASSERT_EQ(hai_stat_clear(hal_, 0, HAT_STAT_AF), 0);
    EXPECT_EQ(hai_stat_push_and_unlock(hal_, 0, HAT_STAT_AF, &out), -1);
    ASSERT_EQ(haip_stat_add_stat(hal_, HAT_STAT_AF, &event), 0);
    ASSERT_EQ(hai_stat_reset(hal_, 0), 0);
    EXPECT_EQ(hai_stat_pull_and_lock(hal_, 0, HAT_STAT_AF, &out), -1);
}

TEST_F(HalTest, QueueConfigurationAndTypesAreChecked)
{
    configure_view_finder();
    EXPECT_EQ(hai_stat_config(hal_, 0, HAT_STAT_AEWB, 1, 0), -1);
    EXPECT_EQ(hai_stat_config(hal_, 0, 4, 1, 16), -1);
    EXPECT_EQ(hai_stat_config(hal_, 0, HAT_STAT_HIST, 1, 16), -1); // HIST not in the pipe
    EXPECT_EQ(hai_stat_config(hal_, 3, HAT_STAT_AEWB, 1, 16), -1); // pipe not enabled
    hat_event event = {HAT_EVENT_TYPE_HIST, {0, 0}, 0, -1, 0};
    EXPECT_EQ(haip_stat_add_stat(hal_, 9, &event), -1);
}

// ---- Event distribution ----------------------------------------------------------------------

struct received {
    std::vector<uint32_t> seq;
};

int record_event(void* priv, const hat_event* event)
{
    static_cast<received*>(priv)->seq.push_back(event->seq);
    return 0;
}

TEST_F(HalTest, EventsCarryTheDistributionsSequence)
{
    configure_view_finder();
    received first, second;
    ASSERT_EQ(hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, record_event, &first), 0);
    ASSERT_EQ(hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, record_event, &second), 0);
    EXPECT_THAT(g_event_commands, ElementsAre("subscribe 1 pipe 0"));
    hat_event aewb = {HAT_EVENT_TYPE_AEWB, {0, 0}, 99, -1, 1};
    hat_event af = {HAT_EVENT_TYPE_AF, {0, 0}, 99, -1, 1};
    (void)haip_events_send_event(g_events_ctx, &aewb);
    (void)haip_events_send_event(g_events_ctx, &af); // nobody listens, the count still moves
    (void)haip_events_send_event(g_events_ctx, &aewb);
    EXPECT_THAT(first.seq, ElementsAre(0u, 2u));
    EXPECT_THAT(second.seq, ElementsAre(0u, 2u));
    ASSERT_EQ(hai_events_reset(hal_, 0), 0);
    (void)haip_events_send_event(g_events_ctx, &aewb);
    EXPECT_EQ(first.seq.back(), 0u);
    // Registrations survive a reset; unregistering removes both and unsubscribes.
    ASSERT_EQ(hai_events_unregister_event(hal_, 0, HAT_EVENT_TYPE_AEWB), 0);
    EXPECT_EQ(g_event_commands.back(), "unsubscribe 1 pipe 0");
    (void)haip_events_send_event(g_events_ctx, &aewb);
    EXPECT_EQ(first.seq.size(), 3u);
}

TEST_F(HalTest, HalRegistrationsKeepATypeSubscribed)
{
    configure_view_finder();
    received mine;
    ASSERT_EQ(hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_HS_VS, record_event, &mine), 0);
    ASSERT_EQ(hai_ipipe_apply_mode(hal_, 0, 1), 0); // the HAL's own V-sync handler
    ASSERT_EQ(hai_events_unregister_event(hal_, 0, HAT_EVENT_TYPE_HS_VS), 0);
    EXPECT_THAT(g_event_commands, ElementsAre("subscribe 4 pipe 0"));
    ASSERT_EQ(hai_ipipe_apply_mode(hal_, 0, 0), 0);
    EXPECT_THAT(g_event_commands, ElementsAre("subscribe 4 pipe 0", "unsubscribe 4 pipe 0"));
}

TEST_F(HalTest, EventOperationsNeedAnEnabledPipeWithMemoryOutput)
{
    received mine;
    EXPECT_EQ(hai_events_register_event(hal_, 0, HAT_EVENT_TYPE_AEWB, record_event, &mine), -1);
    configure_view_finder();
    EXPECT_EQ(hai_events_register_event(hal_, 2, HAT_EVENT_TYPE_AEWB, record_event, &mine), -1);
    EXPECT_EQ(hai_events_register_event(hal_, 7, HAT_EVENT_TYPE_AEWB, record_event, &mine), -1);
    EXPECT_TRUE(g_event_commands.empty());
    struct {
        uint32_t given;
        int32_t set;
    } timeouts[] = {{0, 1}, {20000, 10000}, {static_cast<uint32_t>(-5), 10000}, {250, 250}};
    for (auto t : timeouts) {
        ASSERT_EQ(hai_events_set_timeout(hal_, 0, t.given), 0);
        EXPECT_EQ(g_event_timeout, t.set);
    }
}

TEST(HalEventsNoThread, RegistrationIsRefusedWithoutTheEventsEntity)
{
    // An events entity that cannot start, and a program that bound none, both leave the HAL
    // object without an events thread (and so without registrations that pretend to work).
    for (bool bound : {true, false}) {
        SCOPED_TRACE(bound ? "entity fails to start" : "no entity bound");
        fake_reset();
        g_fail_events_entity = bound;
        if (!bound)
            haip_events_bind_entity(nullptr);
        hat_handle* hal = hai_manager_create();
        ASSERT_NE(hal, nullptr);
        EXPECT_EQ(static_cast<hatp_events_ctx*>(hal->ctx[HAT_ENTITY_EVENTS])->entity, nullptr);
        EXPECT_EQ(hai_manager_destroy(hal), 0);
    }
    fake_reset();
}

} // namespace
