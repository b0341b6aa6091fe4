// The ISP entity against the simulated ISP: H3A configurations as the driver receives them,
// statistics numbers and reads over real frames, and the previewer and CCDC requests built
// from the settings blocks.
#include <gtest/gtest.h>

#include "entities_camera.h"
#include "hal_ent_isp.h"

namespace {

// Calls the ISP operations directly on an open descriptor, without a HAL object. Each test fills a
// settings block, calls one operation and compares the logged request with the values the driver
// should get.
class Isp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Works on a copy of the operations table, because create stores the context in head.priv;
        // the shared table stays without one.
        table_ = haes_isp_ops;
        ASSERT_EQ(0, haes_isp_create(&table_.head, nullptr));
        ASSERT_NE(nullptr, table_.head.priv);
        // The controls are declared with their ranges, which matter to the tests: contrast runs
        // from 0 to 255. extra_ is added last and extends the ISP node.
        camera_.describe(std::string("device ") + entities_camera::kIsp
            + "\ncard omap3isp/private/none/none\ncontrol 0x980900 Brightness 1 0 255 1 0\n"
              "control 0x980901 Contrast 1 0 255 1 0\ncontrol 0x980911 Exposure 1 1 30000 1 1200\n"
              "control 0x980913 Gain 1 0 255 1 33\n"
            + extra_);
        fd_ = camera_.open_node(entities_camera::kIsp);
        ASSERT_GE(fd_, 0);
        // Clears what opening the node logged, so that the tests see only their own requests.
        camera_.take_requests();
    }
    void TearDown() override { haes_isp_destroy(&table_.head); }
    hat_iface* self() { return &table_.head; }

    std::string extra_;
    entities_camera camera_;
    hat_iface_isp table_;
    int fd_ = -1;
};

// Sizes and counts are given in natural units and must arrive in the encoding of the registers,
// while flags are reduced to 0 or 1.
TEST_F(Isp, AfConfigurationReachesTheDriverAsRegisterValues)
{
    hat_h3a_af_config af = {};
    af.update = 1;
    // Any non-zero value means on: 7 arrives as 1.
    af.enable = 7;
    // Out of range and sent as 0. Cutting it down to three bits would have given 1 instead.
    af.rgb_pos = 9;
    af.hmf_enable = 0x101; // only the low byte counts
    // Width, height and line increment are halved and reduced by one: 128 becomes 63, 64 becomes
    // 31 and 2 becomes 0.
    af.width = 128;
    af.height = 64;
    af.line_incr = 2;
    // Counts are sent less one, 36 as 35 and 128 as 127, whereas hz_start goes through unchanged.
    af.hz_count = 36;
    af.vt_count = 128;
    af.hz_start = 2;
    // The first entry of one set and the last of the other show that all eleven coefficients
    // travel in order and that the sign survives.
    af.coef_f_0[0] = -5;
    af.coef_f_1[10] = 31;
    ASSERT_EQ(0, haes_isp_focus_h3a_config(self(), fd_, &af));
    auto sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_AF_CFG");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0],
        {"width=63", "height=31", "line_incr=0", "hz_count=35", "vt_count=127", "hz_start=2",
            "rgb_pos=0", "enable=1", "hmf_enable=1", "coef0=-5,0,0,0,0,0,0,0,0,0,0",
            "coef1=0,0,0,0,0,0,0,0,0,0,31"}))
        << sent[0];
}

// Unlike the AF settings, these values reach the driver as given: a width of 32 stays 32 and 36
// windows stay 36. A null configuration or a null interface is refused with -1.
TEST_F(Isp, AewbConfigurationIsTheRecordsPayload)
{
    hat_h3a_aewb_config aewb = {};
    aewb.saturation_limit = 1023;
    aewb.win_height = 16;
    aewb.win_width = 32;
    aewb.ver_win_count = 24;
    aewb.hor_win_count = 36;
    aewb.subsample_hor_inc = 4;
    aewb.aewb_enable = 1;
    ASSERT_EQ(0, haes_isp_aewb_h3a_config(self(), fd_, &aewb));
    auto sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_AEWB_CFG");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0],
        {"saturation_limit=1023", "win_height=16", "win_width=32", "ver_win_count=24",
            "hor_win_count=36", "subsample_hor_inc=4", "aewb_enable=1", "alaw_enable=0"}))
        << sent[0];
    EXPECT_EQ(-1, haes_isp_aewb_h3a_config(self(), fd_, nullptr));
    EXPECT_EQ(-1, haes_isp_aewb_h3a_config(nullptr, fd_, &aewb));
}

// The same fixture with a driver that refuses both configurations and the AEWB statistics request;
// extra_ has to be set before the base SetUp uses it.
class IspRefusing : public Isp {
protected:
    void SetUp() override
    {
        extra_ = "fail VIDIOC_PRIVATE_ISP_AEWB_CFG EINVAL\nfail VIDIOC_PRIVATE_ISP_AF_CFG 803\n"
                 "fail VIDIOC_PRIVATE_ISP_AEWB_REQ EBUSY\n";
        Isp::SetUp();
    }
};

TEST_F(IspRefusing, RefusedConfigurationsAreOnlyLogged)
{
    hat_h3a_aewb_config aewb = {};
    hat_h3a_af_config af = {};
    // A refused configuration still returns 0, so a caller cannot learn of it from the result;
    // only the log shows it.
    EXPECT_EQ(0, haes_isp_aewb_h3a_config(self(), fd_, &aewb));
    EXPECT_EQ(0, haes_isp_focus_h3a_config(self(), fd_, &af));
    EXPECT_EQ(2u, camera_.take_requests("refused").size());
    uint16_t number = 1234;
    // Statistics requests do report the failure, and they leave the caller's number as it was.
    EXPECT_LT(haes_isp_current_aewb_statistic_number(self(), fd_, &number), 0);
    EXPECT_EQ(1234, number);
}

TEST_F(Isp, StatisticsOfRealFrames)
{
    uint16_t number = 0;
    ASSERT_EQ(0, haes_isp_current_aewb_statistic_number(self(), fd_, &number));
    // The number is that of the frame in progress: 1 before any frame has ended and 4 after three.
    // The last finished frame is therefore one less.
    EXPECT_EQ(1, number);
    ASSERT_TRUE(camera_.raise("frame 3", 3));
    ASSERT_EQ(0, haes_isp_current_aewb_statistic_number(self(), fd_, &number));
    EXPECT_EQ(4, number);

    // The last finished frame: the driver hands out its own buffer below 4 GiB.
    uint8_t mine[64];
    hat_stat_buffer stat = {mine, sizeof mine, 0, 0, 0, {0, 0}};
    ASSERT_EQ(0, haes_isp_read_aewb_statistic(self(), fd_, &stat, 3));
    EXPECT_EQ(1, stat.update);
    EXPECT_EQ(3, stat.frame);
    EXPECT_EQ(4, stat.curr);
    EXPECT_NE(0u, stat.time[0]);
    ASSERT_NE(nullptr, stat.buffer);
    // The caller's pointer is replaced by the driver's buffer, so the data must be read through
    // stat.buffer and not through mine.
    ASSERT_NE(static_cast<void*>(mine), stat.buffer);
    const uint16_t* words = static_cast<const uint16_t*>(stat.buffer);
    EXPECT_EQ(3, words[0]); // the simulated statistics count up from the frame number
    EXPECT_EQ(4, words[1]);
    EXPECT_EQ(0u, stat.size) << "no grid accepted yet: nothing of the driver's may be read";

    // The driver's buffer holds the grid it accepted, whatever the caller's buffer size:
    // 3 x 3 paxels are one group of eight and one paxel with its count block, 176 bytes.
    hat_h3a_aewb_config grid = {};
    grid.win_width = grid.win_height = 16;
    grid.hor_win_count = grid.ver_win_count = 3;
    grid.subsample_hor_inc = grid.subsample_ver_inc = 2;
    grid.aewb_enable = 1;
    ASSERT_EQ(0, haes_isp_aewb_h3a_config(self(), fd_, &grid));
    // The size passed in is far from the real one on purpose: 176 must come from the accepted grid
    // and not from the caller.
    stat = {mine, 229104, 0, 0, 0, {0, 0}};
    ASSERT_EQ(0, haes_isp_read_aewb_statistic(self(), fd_, &stat, 3));
    EXPECT_EQ(176u, stat.size);

    stat = {mine, sizeof mine, 9, 0, 0, {5, 5}};
    // Frame 2 is not the newest, so this also shows that an older frame can still be read.
    ASSERT_EQ(0, haes_isp_read_focus_statistic(self(), fd_, &stat, 2));
    EXPECT_EQ(2, stat.frame);
    EXPECT_EQ(2, static_cast<const uint16_t*>(stat.buffer)[0]);

    // A frame the ISP no longer holds comes back without a buffer.
    stat = {mine, sizeof mine, 9, 0, 0, {5, 5}};
    // A failed read overwrites the old contents instead of leaving them: update and both times
    // become 0 (the times start at 5), and frame and curr become 0xFFFF.
    EXPECT_EQ(-1, haes_isp_read_aewb_statistic(self(), fd_, &stat, 100));
    EXPECT_EQ(0, stat.update);
    EXPECT_EQ(0xFFFF, stat.frame);
    EXPECT_EQ(0xFFFF, stat.curr);
    EXPECT_EQ(0u, stat.time[0] + stat.time[1]);
    stat = {mine, sizeof mine, 9, 0, 0, {5, 5}};
    EXPECT_EQ(-1, haes_isp_read_focus_statistic(self(), fd_, &stat, 100));
    EXPECT_EQ(0, stat.update);
}

TEST_F(Isp, HistogramOfFrameZeroAsksForFrameOne)
{
    ASSERT_TRUE(camera_.raise("hist", 1));
    camera_.take_requests();
    uint8_t mine[16];
    hat_stat_buffer stat = {mine, sizeof mine, 0, 0, 0, {0, 0}};
    // Frame 0 is turned into 1 before the request is sent, and the result then reports frame 1.
    ASSERT_EQ(0, haes_isp_read_histogram(self(), fd_, &stat, 0));
    auto sent = camera_.take_requests("HIST_REQ");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"update=1", "frame=1"})) << sent[0];
    // This differs from the AEWB and focus reads, which swap in the driver's buffer.
    EXPECT_EQ(static_cast<void*>(mine), stat.buffer); // the caller's pointer stays
    EXPECT_EQ(1, stat.update);
    EXPECT_EQ(1, stat.frame);
    stat = {mine, sizeof mine, 0, 0, 0, {0, 0}};
    EXPECT_NE(0, haes_isp_read_histogram(self(), fd_, &stat, 50));
    EXPECT_EQ(0, stat.update);
}

TEST_F(Isp, PreviewerRequestFromTheUpdatedBlocks)
{
    hat_prev_config prev;
    // Clears every update mark, so each block is left out until the test switches it on.
    memset(&prev, 0, sizeof prev);
    EXPECT_EQ(0, haes_isp_prev_config(self(), fd_, &prev));
    EXPECT_TRUE(camera_.take_requests().empty()); // nothing to update: no request

    prev.csup.update = 1; // switched off: update bit with the flag clear
    prev.wbal.update = 1;
    prev.wbal.dgain = 256;
    // The gains are sent in reverse order behind the digital gain: 256, then 40, 30, 20, 10.
    prev.wbal.coef[0] = 10, prev.wbal.coef[1] = 20, prev.wbal.coef[2] = 30, prev.wbal.coef[3] = 40;
    prev.wbal_extra[0] = prev.wbal_extra[1] = 0x55;
    prev.yclimits.update = 1;
    // The request lists chroma before luma, each as minimum and maximum: 16,240 and then 16,235.
    prev.yclimits.min_y = 16, prev.yclimits.min_c = 16, prev.yclimits.max_y = 235,
    prev.yclimits.max_c = 240;
    prev.cfa.update = prev.cfa.enable = 1;
    prev.cfa.format = 2;
    // 0xFF in a signed byte is -1 and must stay -1 when the coefficient is widened for the
    // request.
    prev.cfa.coef[0] = static_cast<int8_t>(0xFF);
    prev.dcor.update = prev.dcor.enable = 1;
    // Two neighbouring values share a 32-bit word with the first in the low half: 2 << 16 | 1 is
    // 0x20001.
    prev.dcor.detect_correct[0][0] = 1;
    prev.dcor.detect_correct[0][1] = 2;
    prev.gtable.update = 1;
    prev.ave.update = 1; // a wrapper block: not this request's
    ASSERT_EQ(0, haes_isp_prev_config(self(), fd_, &prev));
    auto sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_PRV_CFG");
    ASSERT_EQ(1u, sent.size());
    // The update word adds up cfa 0x8, csup 0x10, wbal 0x20, yclimits 0x200, dcor 0x400 and the
    // three gamma tables 0xe000. The flag word holds only cfa, wbal and dcor, 0x428.
    EXPECT_TRUE(has_fields(sent[0],
        {"update=0xe638", "flag=0x428", "wbal=256,40,30,20,10", "yclimits=16,240,16,235",
            "cfa=2,0,0,-1", "dcor=0,0x20001", "gamma=set,set,set"}))
        << sent[0];
    // Sent blocks lose their update mark, so the next call does not send them again. The ave block
    // was not part of the request and keeps its mark.
    EXPECT_EQ(0, prev.csup.update | prev.wbal.update | prev.cfa.update | prev.gtable.update);
    EXPECT_EQ(0, prev.wbal_extra[0] | prev.wbal_extra[1]);
    EXPECT_EQ(1, prev.ave.update);

    prev.hmed.update = 1; // no gamma update: the gamma tables are not sent
    ASSERT_EQ(0, haes_isp_prev_config(self(), fd_, &prev));
    sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_PRV_CFG");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"update=0x4", "flag=0x0", "gamma=null,null,null"})) << sent[0];
}

// Brightness and contrast share one block but go out as two control requests, brightness first,
// and the block's update mark is cleared afterwards.
TEST_F(Isp, ContrastAndBrightnessAreControlsOfTheNode)
{
    hat_prev_config prev;
    memset(&prev, 0, sizeof prev);
    prev.cntbrt.update = 1;
    prev.cntbrt.brightness = 12;
    prev.cntbrt.contrast = 200;
    EXPECT_EQ(0, haes_isp_prev_config(self(), fd_, &prev));
    auto sent = camera_.take_requests("VIDIOC_S_CTRL");
    ASSERT_EQ(2u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"id=0x980900", "value=12"})) << sent[0];
    EXPECT_TRUE(has_fields(sent[1], {"id=0x980901", "value=200"})) << sent[1];
    EXPECT_EQ(0, prev.cntbrt.update);
    // 300 is above the declared maximum of 255; the call fails and nothing is sent to the driver.
    EXPECT_EQ(-1, haes_isp_write_contrast(self(), fd_, 300));
    EXPECT_TRUE(camera_.take_requests().empty());
    EXPECT_EQ(-1, haes_isp_prev_config(self(), fd_, nullptr));
}

TEST_F(Isp, CcdcRequestFromTheUpdatedBlocks)
{
    hat_ccdc_config ccdc;
    memset(&ccdc, 0, sizeof ccdc);
    // The previewer skips the request when no block is marked, but here it goes out with both
    // words 0.
    ASSERT_EQ(0, haes_isp_ccdc_config(self(), fd_, &ccdc, nullptr));
    auto sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_CCDC_CFG");
    ASSERT_EQ(1u, sent.size()); // sent also with nothing to update
    EXPECT_TRUE(has_fields(sent[0], {"update=0x0", "flag=0x0"})) << sent[0];

    ccdc.colptn.update = 1;
    // Each row fills one byte with two bits per pixel, so 0,1,0,1 gives 0x11 and the equal rows
    // give 0x11111111.
    for (auto& row : ccdc.colptn.pattern)
        row[0] = 0, row[1] = 1, row[2] = 0, row[3] = 1; // Gr R Gr R
    ccdc.clamp.update = 1;
    // Only the low eight bits are kept: 300 - 256 arrives as 44.
    ccdc.clamp.obstpixel = 300;
    ccdc.clamp.obgain = 3;
    // This block has no update mark set; its value of 64 travels as the last field of the clamp
    // group.
    ccdc.dcsub.enable = 1;
    ccdc.dcsub.dcsubval = 64;
    ccdc.blkcmp.update = 1;
    ccdc.blkcmp.b_mg = 1, ccdc.blkcmp.gb_g = 2, ccdc.blkcmp.gr_cy = 3, ccdc.blkcmp.r_ye = 4;
    // Marked without a table: the settings bit 0x80 is sent, the table bit 0x100 is not, and the
    // table pointer is null. With colptn 0x40, blkcmp 0x8 and clamp 0x4 the update word is 0xcc.
    ccdc.lsc.update = 1;
    ccdc.lsc.size = 1024;
    ASSERT_EQ(0, haes_isp_ccdc_config(self(), fd_, &ccdc, nullptr));
    sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_CCDC_CFG");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0],
        {"update=0xcc", "flag=0x8", "colptn=0x11111111", "clamp=3,44,0,0,64", "blkcmp=1,2,3,4",
            "lsc_table=null"}))
        << sent[0];
    EXPECT_EQ(0, ccdc.colptn.update | ccdc.clamp.update | ccdc.blkcmp.update | ccdc.lsc.update);

    uint8_t gains[16] = {};
    // The mark has to be set again because the previous call cleared it. With a table present the
    // update word is 0x80 + 0x100 = 0x180, and the other blocks stay out.
    ccdc.lsc.update = 1;
    ccdc.lsc.table = gains;
    ASSERT_EQ(0, haes_isp_ccdc_config(self(), fd_, &ccdc, gains));
    sent = camera_.take_requests("VIDIOC_PRIVATE_ISP_CCDC_CFG");
    ASSERT_EQ(1u, sent.size());
    EXPECT_TRUE(has_fields(sent[0], {"update=0x180", "flag=0x100", "lsc_table=set"})) << sent[0];
    EXPECT_EQ(-1, haes_isp_ccdc_config(self(), fd_, nullptr, nullptr));
}

// Both operations build their requests in the context that create allocates, so a table without it
// must be refused with -1.
TEST(IspContext, OperationsNeedingTheContextRefuseWithoutIt)
{
    hat_iface_isp bare = haes_isp_ops; // never created
    hat_prev_config prev = {};
    hat_ccdc_config ccdc = {};
    EXPECT_EQ(-1, haes_isp_prev_config(&bare.head, 3, &prev));
    EXPECT_EQ(-1, haes_isp_ccdc_config(&bare.head, 3, &ccdc, nullptr));
    // The staging areas must be reachable through the requests' 32-bit words.
    hat_iface_isp made = haes_isp_ops;
    ASSERT_EQ(0, haes_isp_create(&made.head, nullptr));
    // The sum is the address just past the context, so 4 GiB itself is allowed: the last byte then
    // lies at 0xFFFFFFFF.
    EXPECT_LE(reinterpret_cast<uintptr_t>(made.head.priv) + sizeof(hatp_isp_ctx), 0x100000000u);
    haes_isp_destroy(&made.head);
}

} // namespace
