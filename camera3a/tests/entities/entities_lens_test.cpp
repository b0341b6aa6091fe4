// Lens operations, lens entities and the lens-control thread on the simulated camera's focus
// lens: the requests the entities send, and the thread driving the lens through the public
// lens operations over its two mailboxes, as the auto-focus library does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "entities_camera.h"
#include "hal_ent_lens.h"
#include "hal_ipipe.h"
#include "hal_lens.h"
#include "hal_manager.h"
#include "hllc.h"
#include "osal_mailbox.h"
#include "zjx/base/byte_order.h"
#include "zjx/testing/log_capture.h"

namespace {

const char* const kCamera = "device /dev/video0\n"
                            "card omap3isp/imx072/dw9716/rt8515\n"
                            "format UYVY 640 480\n";

class LensTest : public ::testing::Test {
protected:
    void bind(const std::string& lens = "lens 0 1023 2 80 800\n")
    {
        camera_.describe(kCamera, lens);
        hal_ = hai_manager_create();
        ASSERT_NE(hal_, nullptr);
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0));
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_LENS, HAT_SUBDEV_VIDEO, nullptr, 0));
        hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_LENS, HAT_SUBDEV_LENS, 0},
            {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
        ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 2, list));
        ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
        camera_.take_requests();
    }
    void TearDown() override
    {
        if (hal_)
            (void)hai_manager_destroy(hal_);
    }

    entities_camera camera_;
    hat_handle* hal_ = nullptr;
};

TEST_F(LensTest, Dw9716MovesAsTheAbsoluteLensAndRunsScripts)
{
    bind();
    int32_t position = 300;
    ASSERT_EQ(0, hai_lens_move(hal_, 0, &position));
    auto sent = camera_.take_requests("VIDIOC_S_EXT_CTRLS");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"class=0x9a0000", "count=1", "0x9a090a=300"})) << sent[0];
    // The lens travels; its state reads where it is until it arrives.
    int32_t at = -1;
    EXPECT_TRUE(
        zjx::testing::wait_until([&] { return hai_lens_get_state(hal_, 0, &at) == 0 && at == 300; },
            std::chrono::seconds(4)));

    // A script of 128 steps reaches the driver; 129 steps are refused before it, and the
    // public operation still reports 0.
    std::vector<int32_t> script(1 + 2 * 129);
    for (int i = 0; i < 129; i++) {
        script[1 + 2 * i] = 10 * i;
        script[2 + 2 * i] = 100;
    }
    script[0] = 128;
    ASSERT_EQ(0, hai_lens_script(hal_, 0, script.data()));
    auto lines = camera_.take_requests("LENS script");
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(has_fields(lines[0], {"steps=128", "target=1023"})) << lines[0];
    script[0] = 129;
    EXPECT_EQ(0, hai_lens_script(hal_, 0, script.data()));
    EXPECT_TRUE(camera_.take_requests("S_CTRL").empty());
    // No lens entity takes tuning: reported as done.
    uint32_t words[2] = {1, 2};
    EXPECT_EQ(0, hai_lens_set_tunning(hal_, 0, words, 2));
    // Pipe 1 has no lens.
    EXPECT_NE(0, hai_lens_move(hal_, 1, &position));
}

TEST_F(LensTest, CustomLensClampsTheGivenPositionAndRelativeReadFailureKeepsIt)
{
    bind();
    int fd = camera_.open_node(entities_camera::kVideo);
    ASSERT_GE(fd, 0);
    camera_.take_requests();
    const struct {
        int32_t position;
        const char* given;
    } cases[] = {{1024, "given=255"}, {1023, "given=1023"}, {-1, "given=65535"}};
    for (const auto& c : cases) {
        int32_t position = c.position;
        EXPECT_EQ(0, haes_lens_custom_get_state(&haes_lens_custom_ops.head, fd, &position));
        auto lines = camera_.take_requests("LENS custom");
        ASSERT_EQ(1u, lines.size());
        EXPECT_TRUE(has_fields(lines[0], {"command=2", c.given})) << lines[0];
    }
    int32_t position = 700;
    EXPECT_EQ(0, haes_lens_custom_move(&haes_lens_custom_ops.head, fd, &position));
    EXPECT_EQ(700, position); // the driver's returned position

    // A camera without the lens refuses the focus controls: the read leaves the position.
    camera_.close_node(fd);
    (void)hai_manager_destroy(hal_);
    hal_ = nullptr;
    camera_.describe(kCamera);
    fd = camera_.open_node(entities_camera::kVideo);
    position = 42;
    EXPECT_EQ(-1, haes_lens_rel_get_state(&haes_lens_rel_ops.head, fd, &position));
    EXPECT_EQ(42, position);
}

TEST_F(LensTest, EmptySlotsAreReportedAndAnsweredWithZero)
{
    camera_.describe(
        "device /dev/video0\ncard omap3isp/imx072/relative/rt8515\n", "lens 0 1023 2 80 800\n");
    hal_ = hai_manager_create();
    ASSERT_NE(hal_, nullptr);
    ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0));
    ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_LENS, HAT_SUBDEV_VIDEO, nullptr, 0));
    hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_LENS, HAT_SUBDEV_LENS, 0},
        {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
    ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 2, list));
    ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
    camera_.take_requests();
    zjx::testing::LogCapture log;
    int32_t script[3] = {1, 100, 1000};
    EXPECT_EQ(0, hai_lens_script(hal_, 0, script));
    EXPECT_TRUE(log.contains("Not implemented script()"));
    EXPECT_EQ(0, hai_lens_filter_select(hal_, 0, 1));
    EXPECT_TRUE(log.contains("Not implemented select_filter()"));
    EXPECT_EQ(0, hai_lens_reset(hal_, 0));
    // The manager's reset names no pipe (-1): it succeeds on a HAL object, so a manager reset
    // never reports a failure for it.
    EXPECT_EQ(0, hai_lens_reset(hal_, -1));
    EXPECT_EQ(-1, hai_lens_reset(nullptr, -1));
    EXPECT_TRUE(camera_.take_requests("LENS").empty()) << "nothing reached the lens";
    // The relative lens moves by the value.
    int32_t by = 40;
    ASSERT_EQ(0, hai_lens_move(hal_, 0, &by));
    auto lines = camera_.take_requests("LENS move");
    ASSERT_EQ(1u, lines.size());
    EXPECT_TRUE(has_fields(lines[0], {"relative=40", "target=40"})) << lines[0];
}

// The auto-focus library's side of the lens-control thread.
class LensThreadTest : public LensTest {
protected:
    void start(const char* camera, hat_handle* hal)
    {
        char name[OSAL_MAILBOX_NAME_SIZE];
        osal_mailbox_name_create(name, sizeof name, camera, HLLC_OUT_SUFFIX);
        ASSERT_EQ(0, osal_mailbox_create(&out_, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH));
        osal_mailbox_name_create(name, sizeof name, camera, HLLC_IN_SUFFIX);
        ASSERT_EQ(0, osal_mailbox_create(&in_, name, HLLC_PAYLOAD_SIZE, HLLC_QUEUE_DEPTH));
        hllc_init_prm prm = {};
        prm.get_state = hai_lens_get_state;
        prm.move = hai_lens_move;
        prm.set_tunning = hai_lens_set_tunning;
        prm.hal = hal;
        snprintf(prm.camera, sizeof prm.camera, "%s", camera);
        ASSERT_EQ(0, hllc_create(&thread_, &prm));
        started_ = true;
    }
    void start_thread_for(hat_handle* hal) { start("/dev/video0", hal); }
    void stop_thread()
    {
        if (!started_)
            return;
        started_ = false;
        hllc_msg exit = message(HLLC_MSG_EXIT);
        ASSERT_EQ(0, osal_mailbox_write(&in_, &exit.header));
        hllc_msg reply;
        bool seen = false;
        while (!seen && osal_mailbox_readtimed(&out_, &reply.header, 5000) == 0)
            seen = reply.header.id == (HLLC_REPLY_BIT | HLLC_MSG_EXIT);
        EXPECT_TRUE(seen);
        (void)osal_mailbox_release(&in_, 1);
        (void)osal_mailbox_release(&out_, 1);
        (void)hllc_destroy(&thread_);
    }
    void TearDown() override
    {
        stop_thread();
        LensTest::TearDown();
    }

    static hllc_msg message(uint32_t id)
    {
        hllc_msg m;
        memset(&m, 0, sizeof m);
        m.header.id = id;
        return m;
    }

    // Sends a command and reads its reply (bounded).
    bool ask(hllc_msg* m)
    {
        uint32_t id = m->header.id;
        if (osal_mailbox_write(&in_, &m->header) != 0)
            return false;
        if (osal_mailbox_readtimed(&out_, &m->header, 5000) != 0)
            return false;
        return m->header.id == (id | HLLC_REPLY_BIT);
    }

    static hllc_msg voice_coil_config()
    {
        hllc_msg m = message(HLLC_MSG_CFG);
        uint8_t* p = m.payload;
        zjx::store_le32(p + HLLC_CFG_LENS_MIN, 0);
        zjx::store_le32(p + HLLC_CFG_LENS_MAX, 1023);
        p[HLLC_CFG_LENS_TYPE] = HLLC_LENS_VOICE_COIL;
        zjx::store_le16(p + HLLC_CFG_VCM_DIFF_DELTA, 20);
        zjx::store_le16(p + HLLC_CFG_VCM_MOVE_STEPS, 3);
        zjx::store_le32(p + HLLC_CFG_VCM_HYST_PERIOD_US, 1000);
        zjx::store_le32(p + HLLC_CFG_VCM_MIN_US_PER_LSB, 10);
        zjx::store_le32(p + HLLC_CFG_VCM_APROX_STEP_DELAY, 1000);
        zjx::store_le32(p + HLLC_CFG_VCM_DIFF_MV_TIME, 3000);
        zjx::store_le32(p + HLLC_CFG_VCM_DIFF_PS_TIME, 1500);
        return m;
    }

    osal_mbox out_ = {};
    osal_mbox in_ = {};
    osal_thread thread_ = {};
    bool started_ = false;
};

TEST_F(LensThreadTest, MovesTheSimulatedLensThroughThePublicLensOperations)
{
    bind();
    start("/dev/video0", hal_);
    hllc_msg m = message(HLLC_MSG_MOVE);
    hllc_msg_set_word(&m, 0, 10);
    ASSERT_TRUE(ask(&m)); // before init
    EXPECT_EQ(HLLC_LENS_FAILURE, m.header.status);
    EXPECT_EQ(0u, m.header.payload_size);
    m = voice_coil_config();
    ASSERT_TRUE(ask(&m)); // configure before init
    EXPECT_EQ(HLLC_LENS_FAILURE, m.header.status);

    m = message(HLLC_MSG_INIT);
    ASSERT_TRUE(ask(&m));
    EXPECT_EQ(HLLC_LENS_SUCCESS, m.header.status);
    m = voice_coil_config();
    ASSERT_TRUE(ask(&m));
    EXPECT_EQ(HLLC_LENS_SUCCESS, m.header.status);

    // An H3A time is not answered; an unknown id gets an ABORT_ACK with its status.
    m = message(HLLC_MSG_H3A_TIME);
    hllc_msg_set_word(&m, 0, 12345);
    ASSERT_EQ(0, osal_mailbox_write(&in_, &m.header));
    m = message(7);
    m.header.status = 9;
    ASSERT_TRUE(ask(&m));
    EXPECT_EQ(9, m.header.status);
    EXPECT_EQ(0u, m.header.payload_size);

    // First move to position: the coil rests at 0 first, then ramps to 1023 (1200 clamped).
    camera_.take_requests();
    m = message(HLLC_MSG_MOVE2POS);
    hllc_msg_set_word(&m, 0, 1200);
    ASSERT_TRUE(ask(&m));
    EXPECT_EQ(HLLC_LENS_SUCCESS, m.header.status);
    EXPECT_EQ(12u, m.header.payload_size);
    EXPECT_EQ(1023u, hllc_msg_word(&m, 2));
    EXPECT_LE(hllc_msg_word(&m, 0), hllc_msg_word(&m, 1)); // start before end
    std::vector<std::string> moves = camera_.take_requests("LENS move");
    ASSERT_GE(moves.size(), 3u);
    EXPECT_TRUE(has_fields(moves.front(), {"absolute=0"})) << moves.front();
    EXPECT_TRUE(has_fields(moves.back(), {"absolute=1023"})) << moves.back();
    // The lens gets there.
    int32_t at = -1;
    EXPECT_TRUE(zjx::testing::wait_until(
        [&] { return hai_lens_get_state(hal_, 0, &at) == 0 && at == 1023; },
        std::chrono::seconds(4)));

    // A move by steps from there ramps back to 1000.
    m = message(HLLC_MSG_MOVE);
    hllc_msg_set_word(&m, 0, uint32_t(-23));
    ASSERT_TRUE(ask(&m));
    EXPECT_EQ(HLLC_LENS_SUCCESS, m.header.status);
    EXPECT_EQ(1000u, hllc_msg_word(&m, 2));
}

TEST_F(LensThreadTest, PiezoAndSmartLensesParkAndMoveTheSimulatedLens)
{
    const struct {
        const char* card_lens; // the lens key of the card name
        uint8_t type;
    } cases[] = {{"relative", HLLC_LENS_PIEZO}, {"relative", HLLC_LENS_PIEZO_POS},
        {"absolute", HLLC_LENS_SMART}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.card_lens) + " type " + std::to_string(c.type));
        camera_.describe(
            std::string("device /dev/video0\ncard omap3isp/imx072/") + c.card_lens + "/rt8515\n",
            "lens 0 1023 1 80 800\n");
        hal_ = hai_manager_create();
        ASSERT_NE(hal_, nullptr);
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_VIDEO, 0, "/dev/video0", 0));
        ASSERT_EQ(0, hai_manager_configure(hal_, HAT_SUBDEV_LENS, HAT_SUBDEV_VIDEO, nullptr, 0));
        hat_ipipe_object_cfg list[] = {{HAT_IPIPE_OBJECT_LENS, HAT_SUBDEV_LENS, 0},
            {HAT_IPIPE_OBJECT_MEMORY_DST, HAT_SUBDEV_VIDEO, 0}};
        ASSERT_EQ(0, hai_ipipe_configure(hal_, 0, 2, list));
        ASSERT_EQ(0, hai_ipipe_enable(hal_, 0));
        // The lens starts half way up.
        int32_t start = 500;
        ASSERT_EQ(0, hai_lens_move(hal_, 0, &start));
        start_thread_for(hal_);
        hllc_msg m = message(HLLC_MSG_INIT);
        ASSERT_TRUE(ask(&m));
        m = message(HLLC_MSG_CFG);
        uint8_t* p = m.payload;
        zjx::store_le32(p + HLLC_CFG_LENS_MIN, 0);
        zjx::store_le32(p + HLLC_CFG_LENS_MAX, 1023);
        zjx::store_le32(p + HLLC_CFG_US_PER_STEP, 2); // the lens travels a unit in 1 us
        // The sensing piezo's closed loop: a step moves the lens one unit.
        zjx::store_le32(p + HLLC_CFG_PWM_PER_LSB_DENOM, 1);
        // Readings 1 ms after a pass; within 2 units is there; after 3 passes fixed steps,
        // single ones within 70 units.
        zjx::store_le32(p + HLLC_CFG_MEASUREMENT_TIME, 1000);
        zjx::store_le32(p + HLLC_CFG_TARGET_POS_THR, 2);
        zjx::store_le32(p + HLLC_CFG_ROUGH_STEP_SIZE, 64);
        zjx::store_le32(p + HLLC_CFG_FINE_STEP_SIZE, 1);
        zjx::store_le32(p + HLLC_CFG_MOVE2POS_TIMEOUT_MAX, 3);
        zjx::store_le32(p + HLLC_CFG_MIN_POSITION_DIFF_THR, 70);
        zjx::store_le32(p + HLLC_CFG_DOWN_RATIO_DEN, 1);
        zjx::store_le32(p + HLLC_CFG_DOWN_RATIO_NUM, 1);
        zjx::store_le32(p + HLLC_CFG_LENS_REG_SIZE, 8); // 255 steps a command
        p[HLLC_CFG_LENS_TYPE] = c.type;
        ASSERT_TRUE(ask(&m));
        ASSERT_EQ(HLLC_LENS_SUCCESS, m.header.status);
        // The first move parks the lens at the lower end, then climbs to 300.
        m = message(HLLC_MSG_MOVE2POS);
        hllc_msg_set_word(&m, 0, 300);
        ASSERT_TRUE(ask(&m));
        EXPECT_EQ(HLLC_LENS_SUCCESS, m.header.status);
        EXPECT_EQ(300u, hllc_msg_word(&m, 2));
        // The lens arrives and stays (the sensing piezo's loop stops within its threshold of 2).
        int32_t at = -1, before = -2;
        auto settled = [&] {
            before = at;
            return hai_lens_get_state(hal_, 0, &at) == 0 && at == before;
        };
        EXPECT_TRUE(zjx::testing::wait_until(settled, std::chrono::seconds(4)));
        EXPECT_LE(298, at);
        EXPECT_GE(302, at);
        int32_t reached = at;
        // A move by 50 steps up.
        m = message(HLLC_MSG_MOVE);
        hllc_msg_set_word(&m, 0, 50);
        ASSERT_TRUE(ask(&m));
        EXPECT_EQ(350u, hllc_msg_word(&m, 2));
        EXPECT_TRUE(zjx::testing::wait_until(settled, std::chrono::seconds(4)));
        EXPECT_EQ(reached + 50, at);
        stop_thread();
        (void)hai_manager_destroy(hal_);
        hal_ = nullptr;
    }
}

TEST_F(LensThreadTest, InitWithoutAHalObjectFails)
{
    camera_.describe(kCamera);
    start("cam_no_hal", nullptr);
    hllc_msg m = message(HLLC_MSG_INIT);
    ASSERT_TRUE(ask(&m));
    EXPECT_EQ(HLLC_LENS_FAILURE, m.header.status);
    EXPECT_EQ(0u, m.header.payload_size);
}

} // namespace
