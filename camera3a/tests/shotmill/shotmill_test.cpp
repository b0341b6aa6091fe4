// The still-capture library on the simulated camera: resolution limits from the sensor, the
// configuration checks, the request queue, high-quality captures (raw frame, post-processing,
// multi-pass snapshot, maker note) and high-performance frames checked against the camera's
// test scene, a device that fails mid-capture; and the aspect-ratio crop calculator.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "icap_ctx.h"
#include "isp_scene.h"
#include "ivisora.h"
#include "maker_note.h"
#include "shotmill.h"
#include "generator_fixture.h"
#include "shotmill_camera.h"
#include "ts_dtp.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"

ZQT_DBG_EXTERN(icapwrap); // the capture wrappers' debug level

namespace shotmill_test {

const std::string& folder()
{
    static std::string path;
    return path;
}

} // namespace shotmill_test

namespace {

using shotmill_test::configure;
using shotmill_test::describe_camera;

// BT.601 full-range luma of the test scene's bars: white, yellow, cyan, green, magenta, red,
// blue, black.
const int kBarLuma[8] = {255, 226, 179, 150, 105, 76, 29, 0};

using shotmill_test::flat_statistics;
using shotmill_test::Generator;
using shotmill_test::unity_exposure;

struct captured {
    std::vector<std::string> calls;
    std::vector<uint8_t> raw;
    uint32_t raw_width = 0, raw_height = 0;
    icap_snapshot_crop crop = {};
    icap_frame yuv = {};
    std::vector<uint8_t> h3a;
};

void record(captured* c, const char* name) { c->calls.push_back(name); }

icap_config make_config(
    captured* c, uint32_t mode, uint32_t w, uint32_t h, uint32_t sw, uint32_t sh)
{
    icap_config cfg = {};
    cfg.mode = mode;
    cfg.format = ICAP_FORMAT_UYVY;
    cfg.width = w;
    cfg.height = h;
    cfg.snapshot_width = sw;
    cfg.snapshot_height = sh;
    cfg.flash_mode = ICAP_FLASH_OFF;
    cfg.zoom_x = cfg.zoom_y = 0x10000;
    cfg.user = c;
    cfg.raw_cb = [](void* u, void* d) {
        auto* c = static_cast<captured*>(u);
        auto* f = static_cast<icap_frame*>(d);
        record(c, "raw");
        c->raw.assign(
            static_cast<uint8_t*>(f->address), static_cast<uint8_t*>(f->address) + f->fill);
        c->raw_width = f->width;
        c->raw_height = f->height;
    };
    cfg.frame_cb = [](void* u, void*) { record(static_cast<captured*>(u), "frame"); };
    cfg.h3a_cb = [](void* u, void* d) {
        auto* c = static_cast<captured*>(u);
        auto* f = static_cast<icap_frame*>(d);
        record(c, "h3a");
        if (f->address)
            c->h3a.assign(
                static_cast<uint8_t*>(f->address), static_cast<uint8_t*>(f->address) + f->fill);
    };
    cfg.lsc_cb = [](void* u, void*) { record(static_cast<captured*>(u), "lsc"); };
    cfg.ipp_cb = [](void* u, void*) { record(static_cast<captured*>(u), "ipp"); };
    cfg.makernote_cb = [](void* u, void*) { record(static_cast<captured*>(u), "makernote"); };
    cfg.yuv_cb = [](void* u, void* d) {
        record(static_cast<captured*>(u), "yuv");
        static_cast<captured*>(u)->yuv = *static_cast<icap_frame*>(d);
    };
    cfg.snapshot_cb = [](void* u, void*) { record(static_cast<captured*>(u), "snapshot"); };
    cfg.snapshot_crop_cb = [](void* u, void* d) {
        auto* c = static_cast<captured*>(u);
        record(c, "snapshot_crop");
        c->crop = *static_cast<icap_snapshot_crop*>(d);
    };
    return cfg;
}

class Shotmill : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (ctx_) {
            EXPECT_EQ(0, icap_destroy(ctx_));
        }
    }

    // A camera of the given raw size, configured and created.
    void create(uint32_t w, uint32_t h, const std::string& extra = "")
    {
        describe_camera(w, h, extra);
        configure();
        ASSERT_EQ(0, icap_create(&ctx_));
        ASSERT_NE(nullptr, ctx_);
    }

    // The viewfinder's 3A state: the server's status gives the capture exposure (10000 us at
    // two stops of gain, 40000 us in all) and whether the flash is needed; the maker note
    // travels with it.
    void tune(uint16_t flash_required = 0)
    {
        note_.assign(KGEN_MAKERNOTE_SIZE, 0);
        // The viewfinder's last frame: 40000 us at unity gain in all, mean level 100.
        uint8_t* ae = maker_note_get_ae_ancillary_ptr(note_.data(), int32_t(note_.size()));
        ae[36] = 100;
        ae[40] = 0x40, ae[41] = 0x9C;
        ae[44] = 0x40, ae[45] = 0x9C;
        record_.data = note_.data();
        record_.size = record_.received = uint32_t(note_.size());
        status_ = {};
        uint8_t* b = status_.bytes;
        b[0] = uint8_t(flash_required);
        b[24] = 0x40, b[25] = 0x9C; // total exposure 40000
        b[40] = 0x10, b[41] = 0x27; // shutter_cap 10000
        b[44] = 20;                 // again_cap, tenths of a stop
        SICam_Settings settings = {};
        icap_tuning tuning = {&status_, &settings, &record_};
        ASSERT_EQ(0, icap_config_tuning(ctx_, &tuning));
    }

    icap_ctx* ctx_ = nullptr;
    std::vector<uint8_t> note_;
    SICam_MakerNote record_ = {};
    ICam_Status status_ = {};
};

std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int luma(const std::vector<uint8_t>& image, uint32_t pitch, uint32_t x, uint32_t y)
{
    return image[size_t(y) * pitch + size_t(x) * 2 + 1];
}

TEST_F(Shotmill, LimitsFollowTheSensorsLargestFrame)
{
    create(2608, 1960);
    icap_res_entry e = {};
    ASSERT_EQ(0, icap_query_enumerate(ctx_, 0, &e));
    EXPECT_EQ(2592u, e.max_width);
    EXPECT_EQ(1948u, e.max_height);
    EXPECT_EQ(180u, e.min_width);
    EXPECT_EQ(136u, e.min_height);
    EXPECT_EQ(5184u, e.bytes_per_line);
    EXPECT_EQ(4u, e.step_width);
    EXPECT_EQ(2592u, ctx_->full_area.width);
    EXPECT_EQ(1950u, ctx_->full_area.height);
    EXPECT_EQ(1, ctx_->sensor_class); // 5MPIX
    ASSERT_EQ(0, icap_query_enumerate(ctx_, 3, &e));
    EXPECT_EQ(1u, e.mode);
    EXPECT_EQ(1u, e.format);
    EXPECT_EQ(1600u, e.max_width);
    EXPECT_EQ(1200u, e.max_height);
    EXPECT_EQ(3200u, e.bytes_per_line);
    EXPECT_EQ(-1, icap_query_enumerate(ctx_, 4, &e));
    EXPECT_EQ(-1, icap_query_enumerate(nullptr, 0, &e));

    // Size queries: pitch to 32 pixels, 8192 spare bytes, rounded to 16384.
    icap_res_entry q = {};
    q.mode = 0, q.max_width = 2048, q.max_height = 1536;
    ASSERT_EQ(0, icap_query_resolution(ctx_, 0, &q));
    EXPECT_EQ(4096u, q.bytes_per_line);
    EXPECT_EQ(6307840u, q.buffer_size);
    q.max_width = 2050;
    EXPECT_EQ(-1, icap_query_resolution(ctx_, 0, &q)); // not a step of 4
    q.mode = 1, q.max_width = 1598, q.max_height = 1198;
    EXPECT_EQ(0, icap_query_resolution(ctx_, 0, &q));
    q.mode = 2;
    EXPECT_EQ(-1, icap_query_resolution(ctx_, 0, &q));
}

TEST_F(Shotmill, ConfiguredHighPerformanceWidthSetsItsPitch)
{
    describe_camera(2608, 1960);
    configure("RAW_FORMAT = bayer10_grbg\nICAP_HP_MAX_WIDTH = 1000\n");
    ASSERT_EQ(0, icap_create(&ctx_));
    icap_res_entry e = {};
    ASSERT_EQ(0, icap_query_enumerate(ctx_, 2, &e));
    EXPECT_EQ(1000u, e.max_width);
    EXPECT_EQ(2048u, e.bytes_per_line);
}

TEST_F(Shotmill, CreationFailsWithoutAKnownBayerFormat)
{
    describe_camera(656, 498);
    for (const char* group : {"", "RAW_FORMAT = BAYER8_GRBG\n"}) {
        configure(group);
        icap_ctx* ctx = reinterpret_cast<icap_ctx*>(0x1);
        EXPECT_EQ(-1, icap_create(&ctx)) << group;
        EXPECT_EQ(reinterpret_cast<icap_ctx*>(0x1), ctx) << "the out pointer keeps its value";
    }
    EXPECT_EQ(-1, icap_create(nullptr));
}

// The library's debug options come in the debug control's own language, the one the 3A
// server takes: "--debug=<module><+|-><levels>", "--help".
TEST(ShotmillOptions, EnvironmentTakesTheDebugControlLanguage)
{
    const uint32_t saved = icapfw_level;
    icapfw_level = 0x7;
    ASSERT_EQ(0, setenv("ZQTDBGICAP", "--debug=icapfw-warn", 1));
    EXPECT_EQ(0, cmdline_parser_shotmill());
    EXPECT_EQ(0x3u, icapfw_level);
    ASSERT_EQ(0, setenv("ZQTDBGICAP", "--debug=icapfw+func,msg", 1));
    EXPECT_EQ(0, cmdline_parser_shotmill());
    EXPECT_EQ(0x1Bu, icapfw_level);
    // Help is printed and asked for once: the next parse without it goes on.
    ASSERT_EQ(0, setenv("ZQTDBGICAP", "--help", 1));
    EXPECT_EQ(-1, cmdline_parser_shotmill());
    ASSERT_EQ(0, setenv("ZQTDBGICAP", "--dbg", 1));
    EXPECT_EQ(-1, cmdline_parser_shotmill());
    ASSERT_EQ(0, unsetenv("ZQTDBGICAP"));
    EXPECT_EQ(0, cmdline_parser_shotmill());
    icapfw_level = saved;
}

TEST_F(Shotmill, CommonConfigurationChecksSizeZoomFormatAndFlash)
{
    create(2608, 1960);
    captured c;
    icap_config cfg = make_config(&c, 0, 640, 480, 160, 120);
    cfg.zoom_x = cfg.zoom_y = 0x20000;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    // Zoom 2 on the 2592 x 1950 area, 4:3 output: 1296 x 972 at (648, 488).
    EXPECT_EQ(648, ctx_->zoom_crop.left);
    EXPECT_EQ(488, ctx_->zoom_crop.top);
    EXPECT_EQ(1296, ctx_->zoom_crop.width);
    EXPECT_EQ(972, ctx_->zoom_crop.height);
    EXPECT_EQ(uint32_t(ICAP_IFLASH_NONE), ctx_->flash_mode);

    struct bad_case {
        const char* what;
        void (*edit)(icap_config*);
    } cases[] = {
        {"step", [](icap_config* c) { c->width = 642; }},
        {"size below the minimum", [](icap_config* c) { c->width = 100, c->height = 100; }},
        {"format", [](icap_config* c) { c->format = 5; }},
        {"flash", [](icap_config* c) { c->flash_mode = 5; }},
        {"mode", [](icap_config* c) { c->mode = 7; }},
        {"zoom below 1", [](icap_config* c) { c->zoom_x = 0x8000, c->width = 480; }},
    };
    for (const bad_case& b : cases) {
        icap_config bad = cfg;
        b.edit(&bad);
        EXPECT_EQ(-1, icap_config_common(ctx_, &bad)) << b.what;
        EXPECT_EQ(0, ctx_->configured) << b.what;
    }
    // A zoom outside 1 to 4 leaves the crop as it was.
    EXPECT_EQ(972, ctx_->zoom_crop.height);
    // Automatic flash waits for the capture's decision; on is the main flash.
    cfg.flash_mode = ICAP_FLASH_AUTO;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    EXPECT_EQ(uint32_t(ICAP_IFLASH_NONE), ctx_->flash_mode);
    cfg.flash_mode = ICAP_FLASH_ON;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    EXPECT_EQ(uint32_t(ICAP_IFLASH_MAIN), ctx_->flash_mode);
}

// The viewfinder's preview rectangle (from its status) is where the snapshot is cut, in
// whichever order the two configurations come; without one the zoom crop stands in.
TEST_F(Shotmill, PreviewRectangleOfTheStatusHoldsInEitherOrder)
{
    create(2608, 1960);
    captured c;
    icap_config cfg = make_config(&c, 0, 640, 480, 160, 120);
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    tune();
    EXPECT_EQ(ctx_->zoom_crop.width, ctx_->preview_rect.width) << "no rectangle in the status";
    auto put32 = [](uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; i++)
            p[i] = uint8_t(v >> (8 * i));
    };
    uint8_t* b = status_.bytes;
    put32(b + 104, 100); // top, left, width, height
    put32(b + 108, 200);
    put32(b + 112, 800);
    put32(b + 116, 600);
    SICam_Settings settings = {};
    icap_tuning tuning = {&status_, &settings, &record_};
    ASSERT_EQ(0, icap_config_tuning(ctx_, &tuning));
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg)) << "the common configuration after the tuning";
    EXPECT_EQ(200, ctx_->preview_rect.left);
    EXPECT_EQ(100, ctx_->preview_rect.top);
    EXPECT_EQ(800, ctx_->preview_rect.width);
    EXPECT_EQ(600, ctx_->preview_rect.height);
    // A later status without a rectangle returns to the zoom crop.
    put32(b + 112, 0);
    ASSERT_EQ(0, icap_config_tuning(ctx_, &tuning));
    EXPECT_EQ(ctx_->zoom_crop.width, ctx_->preview_rect.width);
    EXPECT_EQ(ctx_->zoom_crop.left, ctx_->preview_rect.left);
}

TEST_F(Shotmill, BuffersAreTakenOnlyWhenReadyAndUpToSixteen)
{
    create(656, 498);
    captured c;
    icap_config cfg = make_config(&c, 0, 320, 240, 0, 0);
    std::vector<uint8_t> memory(4096);
    icap_buffer main = {memory.data(), uint32_t(memory.size()), 0};
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    EXPECT_EQ(-1, icap_push_buffer(ctx_, &main, nullptr)) << "no tuning yet";
    tune();
    cfg.width = 322;
    EXPECT_EQ(-1, icap_config_common(ctx_, &cfg));
    EXPECT_EQ(-1, icap_push_buffer(ctx_, &main, nullptr)) << "after a failed configuration";
    cfg.width = 320;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(0, icap_push_buffer(ctx_, &main, nullptr)) << i;
    EXPECT_EQ(-1, icap_push_buffer(ctx_, &main, nullptr));
    EXPECT_EQ(16u, icap_queue_num_bufs(&ctx_->queue));
    EXPECT_EQ(1u, ctx_->task_state);
}

// A high-quality capture: the raw frame is the camera's GRBG test scene; the main image is its
// zoom crop developed and halved; the snapshot goes through the temporary image (one pass
// cannot shrink 640 to 160); the maker note carries the capture exposure.
TEST_F(Shotmill, HighQualityCaptureDevelopsTheSceneIntoMainAndSnapshot)
{
    create(656, 498);
    tune();
    captured c;
    icap_config cfg = make_config(&c, 0, 320, 240, 160, 120);
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    icap_res_entry q = {};
    q.mode = 0, q.max_width = 320, q.max_height = 240;
    ASSERT_EQ(0, icap_query_resolution(ctx_, 0, &q));
    std::vector<uint8_t> main(q.buffer_size, 0xEE), snap(icap_image_size(320, 120), 0xEE);
    icap_buffer mb = {main.data(), uint32_t(main.size()), 0},
                sb = {snap.data(), uint32_t(snap.size()), 0};
    ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, &sb));
    const std::string log = shotmill_test::folder() + "/isp.log";
    const size_t before = read_text(log).size();
    uint32_t state = 0;
    {
        shotmill_test::frame_pump pump;
        ASSERT_EQ(0, icap_process(ctx_, 0, &state));
    }
    EXPECT_EQ(9u, state);
    std::vector<std::string> order
        = {"raw", "frame", "h3a", "lsc", "ipp", "makernote", "snapshot", "yuv"};
    EXPECT_EQ(order, c.calls);
    // The raw frame is taken at the capture's frame period, 1/7 s, set before it streams.
    const std::string requests = read_text(log).substr(before);
    const size_t period = requests.find("VIDIOC_S_PARM type=1 capability=0x1000 capturemode=1 "
                                        "numerator=1 denominator=7");
    ASSERT_NE(std::string::npos, period);
    EXPECT_LT(period, requests.find("VIDIOC_STREAMON"));

    // Raw: 656 x 498 GRBG, white bar on the left: G, R, B all at 1020.
    ASSERT_EQ(656u, c.raw_width);
    ASSERT_EQ(498u, c.raw_height);
    ASSERT_GE(c.raw.size(), size_t(656 * 2 * 498));
    EXPECT_EQ(1020, c.raw[0] | c.raw[1] << 8);
    // Main: zoom crop (0, 4, 640, 480) halved. Bars in the top half, the ramp below.
    EXPECT_EQ(0, ctx_->zoom_crop.left);
    EXPECT_EQ(4, ctx_->zoom_crop.top);
    for (int bar = 0; bar < 8; bar++) {
        uint32_t x = uint32_t((bar * 82 + 41) / 2); // bar centres of the raw frame, halved
        EXPECT_NEAR(kBarLuma[bar], luma(main, 640, x, 40), 2) << "bar " << bar;
    }
    for (uint32_t x : {20u, 100u, 160u, 300u}) {
        double expected = 255.0 * (2 * x + 0.5) / 655.0;
        EXPECT_NEAR(expected, luma(main, 640, x, 200), 4) << "ramp at " << x;
    }
    EXPECT_EQ(0xEE, main[640 * 240]) << "nothing beyond the image";
    // The YUV callback describes the main image as the driver wrote it.
    EXPECT_EQ(main.data(), c.yuv.address);
    EXPECT_EQ(320u, c.yuv.width);
    EXPECT_EQ(240u, c.yuv.height);
    EXPECT_EQ(640u, c.yuv.bytes_per_line);
    EXPECT_EQ(640u * 240, c.yuv.fill);
    // Snapshot 160 x 120 of the same view.
    EXPECT_NEAR(kBarLuma[0], luma(snap, 320, 10, 20), 3);
    EXPECT_NEAR(kBarLuma[6], luma(snap, 320, 130, 20), 3);
    EXPECT_NEAR(255.0 * 150 / 160, luma(snap, 320, 150, 100), 8);
    EXPECT_NE(nullptr, ctx_->temp_buf.address);
    // The temporary image's width is the smallest single-pass output rounded to 4 (640 / 3.8
    // = 168.4 -> 168); the statistics pass writes it at the ISP's pitch.
    EXPECT_EQ(168u, ctx_->temp_buf.width);
    EXPECT_EQ(336u, ctx_->temp_buf.bytes_per_line);

    // The capture exposure: the viewfinder's 40000 us at unity gain allotted again, written to
    // the sensor for the raw frame and into the maker note's exposure section.
    kgen_output block = {};
    block.exposure.exposure = ctx_->raw_sensor.exposure;
    block.exposure.analog_gain = ctx_->raw_sensor.gain;
    EXPECT_NEAR(40000.0, unity_exposure(block), 40000.0 * 0.03);
    const uint8_t* ae = maker_note_get_ae_ancillary_ptr(note_.data(), int32_t(note_.size()));
    EXPECT_EQ(block.exposure.exposure, uint32_t(ae[8] | ae[9] << 8 | ae[10] << 16 | ae[11] << 24));
    EXPECT_EQ(uint8_t(block.exposure.analog_gain), ae[12]);
    // The generator's section holds the command before the processing one: the statistics
    // pass's windows over the frame (at most 36 x 128).
    const uint8_t* kgen = maker_note_get_kgen_ancillary_ptr(note_.data(), int32_t(note_.size()));
    EXPECT_EQ(1, kgen[8]);
    EXPECT_EQ(ctx_->settings.h3a.aewb.hor_win_count, kgen[8 + 10] | kgen[8 + 11] << 8);
    EXPECT_LE(kgen[8 + 8] | kgen[8 + 9] << 8, 128);
    // A second process with nothing queued fails and says so.
    EXPECT_EQ(-1, icap_process(ctx_, 0, &state));
}

// Debug output of the capture wrappers (or, given its level, of the capture framework) written
// to a temporary file while it lives; the level is restored with the output.
struct wrapper_debug {
    FILE* file = tmpfile();
    FILE* saved_stream = stddbg;
    uint32_t* level_of;
    uint32_t saved_level;
    explicit wrapper_debug(uint32_t level, uint32_t* of = &icapwrap_level)
        : level_of(of), saved_level(*of)
    {
        stddbg = file;
        *level_of = level;
    }
    ~wrapper_debug()
    {
        stddbg = saved_stream;
        *level_of = saved_level;
        if (file)
            fclose(file);
    }
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        fflush(file);
        rewind(file);
        char line[512];
        while (fgets(line, sizeof line, file))
            out.emplace_back(line);
        return out;
    }
};

// One capture run with the framework's debug lines taken: its result, and the lines in *lines.
int process_with_framework_log(icap_ctx* ctx, std::vector<std::string>* lines)
{
    uint32_t state = 0;
    wrapper_debug debug(icapfw_level | 0x20, &icapfw_level);
    shotmill_test::frame_pump pump;
    const int result = icap_process(ctx, 0, &state);
    *lines = debug.lines();
    return result;
}

// The CCDC block's flags at debug level 0, one line a sub-block in the log's own order, each
// after the process and function prefix; nothing without that level.
TEST(ShotmillDebug, CcdcConfigurationLinesAtLevelZero)
{
    hat_ccdc_config c{};
    c.alaw.update = 1, c.alaw.enable = 0;
    c.clamp.update = 0, c.clamp.enable = 1;
    c.blkcmp.update = 1;
    c.fpc.update = 1, c.fpc.enable = 1;
    c.culling.update = 0, c.culling.enable = 0;
    c.lsc.update = 1, c.lsc.enable = 1;
    c.colptn.update = 0;
    c.dcsub.update = 1, c.dcsub.enable = 0;
    const char* expected[] = {"alaw    : update 1, enable 0\n", "clamp   : update 0, enable 1\n",
        "blkcmp  : update 1\n", "fpc     : update 1, enable 1\n", "culling : update 0, enable 0\n",
        "lsc     : update 1, enable 1\n", "colptn  : update 0\n", "dcsub   : update 1, enable 0\n"};
    {
        wrapper_debug debug(0x7 | 0x20);
        ipipe_out_ccdc_config_debug(&c);
        const std::vector<std::string> lines = debug.lines();
        ASSERT_EQ(lines.size(), 8u);
        const std::string prefix = ":ipipe_out_ccdc_config_debug: ";
        for (size_t i = 0; i < 8; i++) {
            const size_t at = lines[i].find(prefix);
            ASSERT_NE(at, std::string::npos) << lines[i];
            EXPECT_EQ(lines[i].substr(at + prefix.size()), expected[i]);
        }
    }
    wrapper_debug quiet(0x7 | 0x40);
    ipipe_out_ccdc_config_debug(&c);
    EXPECT_TRUE(quiet.lines().empty());
}

// The raw frame's statistics pass: the frame goes back through the ISP from memory and the
// H3A callback gets the AEWB paxels summed over that very frame: every paxel's Gr, R, B, Gb
// sums, its sums over unsaturated points and its unsaturated count, worked out here from the
// raw frame and the windows the pass configured.
TEST_F(Shotmill, RawFrameStatisticsAreSummedFromTheFrameItself)
{
    create(656, 498);
    tune();
    captured c;
    icap_config cfg = make_config(&c, 0, 320, 240, 160, 120);
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    icap_res_entry q = {};
    q.mode = 0, q.max_width = 320, q.max_height = 240;
    ASSERT_EQ(0, icap_query_resolution(ctx_, 0, &q));
    std::vector<uint8_t> main(q.buffer_size), snap(icap_image_size(320, 120));
    icap_buffer mb = {main.data(), uint32_t(main.size()), 0},
                sb = {snap.data(), uint32_t(snap.size()), 0};
    ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, &sb));
    uint32_t state = 0;
    {
        // The raw frame's settings are logged with their CCDC block before they are written.
        wrapper_debug debug(icapwrap_level | 0x20);
        shotmill_test::frame_pump pump;
        ASSERT_EQ(0, icap_process(ctx_, 0, &state));
        const std::vector<std::string> lines = debug.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("ipipe_out_ccdc_config_debug: dcsub   : update") != std::string::npos;
        }));
    }
    const hat_h3a_aewb_config& g = ctx_->settings.h3a.aewb;
    ASSERT_GT(g.hor_win_count * g.ver_win_count, 0);
    ASSERT_GT(g.subsample_hor_inc, 0);
    ASSERT_GT(g.subsample_ver_inc, 0);
    const uint32_t paxels = uint32_t(g.hor_win_count) * g.ver_win_count;
    ASSERT_GE(c.h3a.size(), size_t(paxels / 8) * 144 + (paxels % 8 ? 144 : 0));
    ASSERT_GE(c.raw.size(), size_t(656) * 2 * 498);
    auto raw = [&](uint32_t x, uint32_t y) {
        return uint32_t(
            c.raw[(size_t(y) * 656 + x) * 2] | c.raw[(size_t(y) * 656 + x) * 2 + 1] << 8);
    };
    auto word = [&](size_t at) { return uint32_t(c.h3a[at] | c.h3a[at + 1] << 8); };
    const uint32_t limit = g.saturation_limit ? g.saturation_limit : 1023;
    std::set<uint32_t> distinct;
    for (uint32_t n = 0; n < paxels; n++) {
        const uint32_t x0 = g.hor_win_start + (n % g.hor_win_count) * g.win_width;
        const uint32_t y0 = g.ver_win_start + (n / g.hor_win_count) * g.win_height;
        uint32_t sum[4] = {}, clear[4] = {}, count = 0;
        for (uint32_t y = y0; y < y0 + g.win_height && y + 1 < 498; y += g.subsample_ver_inc)
            for (uint32_t x = x0; x < x0 + g.win_width && x + 1 < 656; x += g.subsample_hor_inc) {
                // G R on even lines, B G on odd ones.
                uint32_t v[4] = {raw(x, y), raw(x + 1, y), raw(x, y + 1), raw(x + 1, y + 1)};
                bool saturated = false;
                for (uint32_t k : v)
                    saturated |= k >= limit;
                for (int k = 0; k < 4; k++) {
                    sum[k] += v[k];
                    clear[k] += saturated ? 0 : v[k];
                }
                count += saturated ? 0 : 1;
            }
        const size_t group = size_t(n / 8) * 144, at = group + (n % 8) * 16;
        for (int k = 0; k < 4; k++) {
            ASSERT_EQ(std::min(sum[k], 0xFFFFu), word(at + 2 * k)) << "paxel " << n << " sum " << k;
            ASSERT_EQ(std::min(clear[k], 0xFFFFu), word(at + 8 + 2 * k))
                << "paxel " << n << " unsaturated sum " << k;
        }
        ASSERT_EQ(count, word(group + 128 + (n % 8) * 2)) << "paxel " << n << " count";
        distinct.insert(sum[0]);
    }
    // The scene's bars and ramp, not a flat field: a misplaced window would not match.
    EXPECT_GT(distinct.size(), 8u);
}

// High-performance frames: the scene streamed into the client's buffers; the stream keeps the
// exposure the sensor holds (its control's 10000 us), written with the stream's settings.
TEST_F(Shotmill, HighPerformanceFramesStreamTheSceneIntoClientBuffers)
{
    create(656, 498,
        "control 0x980911 Exposure 1 1 1000000 1 10000\ncontrol 0x980913 Gain 1 0 255 1 0\n");
    tune();
    // The viewfinder's white balance, which the frames are developed with: the sensor's neutral
    // gains at the default scene's 5000 K (Gr, R, B, Gb; 256 = 1.0), unity digital gain.
    double red, blue;
    isp_scene_neutral_gains(5000, &red, &blue);
    const uint32_t wb[4] = {256, uint32_t(red * 256 + 0.5), uint32_t(blue * 256 + 0.5), 256};
    zjx::store_le32(status_.bytes + 56, 256);
    for (int i = 0; i < 4; i++)
        zjx::store_le32(status_.bytes + 60 + 4 * i, wb[i]);
    {
        SICam_Settings settings = {};
        icap_tuning tuning = {&status_, &settings, &record_};
        ASSERT_EQ(0, icap_config_tuning(ctx_, &tuning));
    }
    captured c;
    icap_config cfg = make_config(&c, 1, 320, 240, 0, 0);
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    std::vector<uint8_t> a(icap_image_size(640, 240), 0xEE), b(a.size(), 0xEE);
    icap_buffer ba = {a.data(), uint32_t(a.size()), 0}, bb = {b.data(), uint32_t(b.size()), 0};
    ASSERT_EQ(0, icap_push_buffer(ctx_, &ba, nullptr));
    ASSERT_EQ(0, icap_push_buffer(ctx_, &bb, nullptr));
    const std::string isp_log = shotmill_test::folder() + "/isp.log";
    const size_t before = read_text(isp_log).size();
    {
        shotmill_test::frame_pump pump;
        ASSERT_EQ(0, icap_process(ctx_, 0, nullptr));
        EXPECT_EQ(1u, ctx_->hp_streaming) << "the stream runs on while requests are queued";
        ASSERT_EQ(0, icap_process(ctx_, 0, nullptr));
    }
    // One stream for both requests: two driver buffers, started once and stopped after the
    // last request; each frame is copied into its client buffer.
    const std::string stream = read_text(isp_log).substr(before);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = stream.find(what); at != std::string::npos; at = stream.find(what, at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(1u, count("VIDIOC_STREAMON"));
    EXPECT_EQ(1u, count("VIDIOC_STREAMOFF"));
    EXPECT_EQ(0u, ctx_->hp_streaming);
    EXPECT_EQ(10000u, ctx_->settings.sensor.exposure);
    const std::string log = read_text(shotmill_test::folder() + "/isp.log");
    const size_t at = log.rfind(" 0x980911=");
    ASSERT_NE(std::string::npos, at);
    EXPECT_EQ(10000, strtol(log.c_str() + at + 10, nullptr, 10));
    // The frames show the test scene in the default scene's light through that exposure and
    // the sensor's gain, developed with the white balance the previewer was given (its
    // request's "wbal=DGAIN,C3,C2,C1,C0", coefficients of the words Gb, B, R, Gr; 32 = 1.0): the
    // light model's picture, the white bar neutral.
    const size_t gain_at = log.rfind(" 0x980913=");
    const size_t wbal_at = stream.rfind(" wbal=");
    ASSERT_NE(std::string::npos, gain_at);
    ASSERT_NE(std::string::npos, wbal_at);
    unsigned d = 0, c3 = 0, c2 = 0, c1 = 0, c0 = 0;
    ASSERT_EQ(5, sscanf(stream.c_str() + wbal_at, " wbal=%u,%u,%u,%u,%u", &d, &c3, &c2, &c1, &c0));
    isp_picture_light light
        = {400, 5000, 10000, int32_t(strtol(log.c_str() + gain_at + 10, nullptr, 10)),
            {c0 / 32.0, c1 / 32.0, c2 / 32.0, c3 / 32.0}, d / 256.0};
    auto expected_luma = [&](uint32_t x, uint32_t y) {
        double raw[3], rgb[3];
        isp_scene_lit_pattern(x, y, 320, 240, light, raw, rgb);
        return int(std::lround(0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2]));
    };
    EXPECT_LT(expected_luma(5, 10), 230) << "the exposure leaves white below full scale";
    for (const std::vector<uint8_t>* image : {&a, &b}) {
        EXPECT_NEAR(expected_luma(5, 10), luma(*image, 640, 5, 10), 1);
        EXPECT_NEAR(expected_luma(5 * 40 + 20, 10), luma(*image, 640, 5 * 40 + 20, 10), 1);
        EXPECT_NEAR(128, (*image)[10 * 640], 2); // white: Cb 128
    }
    size_t yuv = 0;
    for (const std::string& call : c.calls)
        yuv += call == "yuv";
    EXPECT_EQ(2u, yuv);
}

// The snapshot rectangle handed with a zoomed high-performance frame, on a sensor binned 2 x 2
// (656 x 498 read out as 328 x 249) whose previewer leaves 320 x 240 of the CCDC's 328 x 248,
// i.e. a margin of 4 on each side. The zoom crop of 2.0 for a 320 x 240 frame (no preview
// rectangle in the status, so the preview is that crop) covers sensor (160, 124) 320 x 240 of
// the usable area. The resizer is given the same field of view from the pipe's sensor window
// (8, 8) 640 x 480: sensor (168, 128) 320 x 240, the previewer's (80, 60) 160 x 120. The
// preview thus starts 8 columns and 4 lines before the frame and fills it: in the frame it is
// (-8, -4) 320 x 240, handed with the left and top raised to 0. Scaled from the whole usable
// area instead, it would be the frame's middle quarter. The resizer keeps its crop across a
// new format, so a second stream must give the same 2.0 crop, not 2.0 over the first one's.
TEST_F(Shotmill, ZoomedHighPerformanceSnapshotRectangleFollowsTheResizerCrop)
{
    create(656, 498,
        "control 0x980911 Exposure 1 1 1000000 1 10000\ncontrol 0x980913 Gain 1 0 255 1 0\n"
        "sensor_info 96000000 0 0 328 249 0 0 656 498 2 2\ncropcap 0 0 320 240\n");
    tune();
    captured c;
    icap_config cfg = make_config(&c, 1, 320, 240, 0, 0);
    cfg.zoom_x = cfg.zoom_y = 0x20000;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    std::vector<uint8_t> a(icap_image_size(640, 240), 0xEE);
    icap_buffer ba = {a.data(), uint32_t(a.size()), 0};
    const std::string isp_log = shotmill_test::folder() + "/isp.log";
    for (int stream = 0; stream < 2; stream++) {
        SCOPED_TRACE(::testing::Message() << "stream " << stream);
        c.calls.clear();
        c.crop = {};
        ASSERT_EQ(0, icap_push_buffer(ctx_, &ba, nullptr));
        const size_t before = read_text(isp_log).size();
        {
            shotmill_test::frame_pump pump;
            ASSERT_EQ(0, icap_process(ctx_, 0, nullptr));
        }
        ASSERT_EQ(0u, ctx_->hp_streaming);
        const std::string requests = read_text(isp_log).substr(before);
        EXPECT_NE(std::string::npos,
            requests.find("VIDIOC_S_CROP type=1 left=80 top=60 width=160 height=120"))
            << requests;
        ASSERT_NE(c.calls.end(), std::find(c.calls.begin(), c.calls.end(), "snapshot_crop"));
        EXPECT_EQ(0, c.crop.left);
        EXPECT_EQ(0, c.crop.top);
        EXPECT_EQ(320, c.crop.width);
        EXPECT_EQ(240, c.crop.height);
    }
}

// A device that fails mid-capture, with and without the preflash: the capture fails, the
// client's buffer is untouched and the raw buffer freed. Without statistics events the
// preflash gives up after its bounded wait instead of holding the capture.
TEST_F(Shotmill, DeviceFailingMidCaptureLeavesTheBufferUntouched)
{
    struct row {
        const char* failure;
        uint32_t flash_mode;
    } rows[] = {
        {"fail VIDIOC_STREAMON EIO\n", ICAP_FLASH_OFF},
        {"fail VIDIOC_STREAMON EIO\n", ICAP_FLASH_ON},
        {"fail VIDIOC_SUBSCRIBE_EVENT EINVAL\n", ICAP_FLASH_ON},
        {"fail VIDIOC_DQEVENT EIO\n", ICAP_FLASH_ON},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.failure << " flash " << r.flash_mode);
        if (ctx_) {
            ASSERT_EQ(0, icap_destroy(ctx_));
            ctx_ = nullptr;
        }
        create(656, 498, r.failure);
        tune();
        captured c;
        icap_config cfg = make_config(&c, 0, 320, 240, 0, 0);
        cfg.flash_mode = r.flash_mode;
        ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
        std::vector<uint8_t> main(icap_image_size(640, 240), 0xEE);
        icap_buffer mb = {main.data(), uint32_t(main.size()), 0};
        ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, nullptr));
        uint32_t state = 0;
        {
            zjx::testing::FastClock fast(20); // the statistics wait's 2 s in 100 ms
            shotmill_test::frame_pump pump;
            EXPECT_EQ(-1, icap_process(ctx_, 0, &state));
        }
        EXPECT_EQ(9u, state);
        for (const std::string& call : c.calls)
            EXPECT_NE("yuv", call);
        EXPECT_EQ(std::vector<uint8_t>(main.size(), 0xEE), main);
        EXPECT_EQ(nullptr, ctx_->raw_buf.address) << "the raw buffer is freed";
    }
}

// The temporary image's buffer: (height x width rounded up to 32 + 4096) x 2 bytes, rounded up
// to a multiple of 16384, at sizes where the 4096 spare bytes, the rounding and the pitch each
// change the result. The decision comes before the raw frame, so a device that refuses to
// stream still shows it; the buffer stays with the context for the next capture.
TEST_F(Shotmill, TemporaryBufferTakesTheImageWithSpareBytesRoundedTo16384)
{
    struct row {
        uint32_t raw_w, raw_h, main_w, main_h, snap_w, snap_h;
        uint32_t temp_w, temp_h, size;
    } rows[] = {
        // 640 / 3.8 -> 168 by 488 / 3.8 -> 128 for the 160 x 120 snapshot:
        // (128 x 192 + 4096) x 2 = 57344 -> 65536 (without the spare bytes 49152, unrounded
        // 57344).
        {656, 498, 320, 240, 160, 120, 168, 128, 65536},
        // 800 / 3.8 -> 212 by 630 / 3.8 -> 168: (168 x 224 + 4096) x 2 = 83456 -> 98304 (at a
        // pitch of 212 or with 4096 spare bytes in all: 81920).
        {816, 640, 320, 240, 160, 120, 212, 168, 98304},
        // 2592 / 3.8 -> 684 by 1950 / 3.8 -> 516 for the 320 x 240 main image:
        // (516 x 704 + 4096) x 2 = 734720 -> 737280 (at a pitch of 684: 714080 -> 720896).
        {2608, 1960, 320, 240, 160, 120, 684, 516, 737280},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.raw_w << "x" << r.raw_h);
        if (ctx_) {
            ASSERT_EQ(0, icap_destroy(ctx_));
            ctx_ = nullptr;
        }
        create(r.raw_w, r.raw_h, "fail VIDIOC_STREAMON EIO\n");
        tune();
        captured c;
        icap_config cfg = make_config(&c, 0, r.main_w, r.main_h, r.snap_w, r.snap_h);
        ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
        std::vector<uint8_t> main(icap_image_size(r.main_w * 2, r.main_h)),
            snap(icap_image_size(r.snap_w * 2, r.snap_h));
        icap_buffer mb = {main.data(), uint32_t(main.size()), 0},
                    sb = {snap.data(), uint32_t(snap.size()), 0};
        ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, &sb));
        std::vector<std::string> lines;
        EXPECT_EQ(-1, process_with_framework_log(ctx_, &lines));
        const std::string expected = "ICAP  : temp buf is " + std::to_string(r.temp_w) + "x"
            + std::to_string(r.temp_h) + ", size " + std::to_string(r.size) + ", ptr=";
        EXPECT_EQ(1, std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(expected) != std::string::npos;
        })) << expected;
        EXPECT_EQ(r.size, ctx_->temp_buf.size);
        EXPECT_NE(nullptr, ctx_->temp_buf.address);
        EXPECT_EQ(0u, uintptr_t(ctx_->temp_buf.address) % 8192);
    }
}

// A snapshot too small for one pass from the temporary image goes through a local buffer of the
// same formula: 1920 x 1446 of usable area give a temporary image of 508 x 380 ((380 x 512 +
// 4096) x 2 = 397312 -> 409600); its snapshot rectangle of 508 x 378 cannot shrink to 40 x 30 at
// once (508 / 3.8 -> 136, 378 / 3.8 -> 100), so a local 136 x 100 image comes between:
// (100 x 160 + 4096) x 2 = 40192 -> 49152 (without the spare bytes 32768).
TEST_F(Shotmill, MultiPassSnapshotTakesALocalBufferOfTheSameFormula)
{
    create(1936, 1456);
    tune();
    captured c;
    icap_config cfg = make_config(&c, 0, 320, 240, 40, 30);
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    std::vector<uint8_t> main(icap_image_size(640, 240)), snap(icap_image_size(96, 30));
    icap_buffer mb = {main.data(), uint32_t(main.size()), 0},
                sb = {snap.data(), uint32_t(snap.size()), 0};
    ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, &sb));
    std::vector<std::string> lines;
    EXPECT_EQ(0, process_with_framework_log(ctx_, &lines));
    EXPECT_NE(c.calls.end(), std::find(c.calls.begin(), c.calls.end(), "snapshot"));
    std::vector<std::string> buffers;
    for (const std::string& l : lines)
        if (l.find("temp buf is") != std::string::npos)
            buffers.push_back(l.substr(l.find("ICAP  : "), l.find(", ptr=") - l.find("ICAP  : ")));
    const std::vector<std::string> expected = {"ICAP  : temp buf is 508x380, size 409600",
        "ICAP  : local temp buf is 136x100, size 49152"};
    EXPECT_EQ(expected, buffers);
}

// Automatic flash: the viewfinder's exposure section asks for flash, so the capture runs the
// preflash frame and fires the main flash with the raw frame; the maker note says it fired.
// Without the request no strobe reaches the flash.
TEST_F(Shotmill, AutomaticFlashFollowsTheViewfindersRequest)
{
    create(656, 498);
    for (int asked = 1; asked >= 0; asked--) {
        SCOPED_TRACE(asked ? "flash asked" : "no flash asked");
        tune(uint16_t(asked));
        captured c;
        icap_config cfg = make_config(&c, 0, 320, 240, 0, 0);
        cfg.flash_mode = ICAP_FLASH_AUTO;
        ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
        std::vector<uint8_t> main(icap_image_size(640, 240));
        icap_buffer mb = {main.data(), uint32_t(main.size()), 0};
        ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, nullptr));
        std::string log = shotmill_test::folder() + "/isp.log";
        size_t before = read_text(log).size();
        {
            shotmill_test::frame_pump pump;
            ASSERT_EQ(0, icap_process(ctx_, 0, nullptr));
        }
        std::string requests = read_text(log).substr(before);
        EXPECT_EQ(asked != 0, requests.find("0x9a0912=1") != std::string::npos) << "strobe";
        // The last word of the note's header says whether the flash fired.
        EXPECT_EQ(asked, note_[126] | note_[127] << 8) << "the maker note's flash word";
        EXPECT_NEAR(kBarLuma[0], luma(main, 640, 10, 40), 2);
    }
}

// A camera whose HAL refuses the flash object: creation configures the paths again without it,
// and a capture that asks for the flash is taken without one (no strobe) and developed.
TEST_F(Shotmill, RefusedFlashIsLeftOutAndCapturesGoOn)
{
    describe_camera(656, 498, "", shotmill_test::kCardWithoutFlash);
    configure("RAW_FORMAT = BAYER10_GRBG\n", shotmill_test::kCardWithoutFlash);
    ASSERT_EQ(0, icap_create(&ctx_)) << "the paths are configured again without the flash";
    tune(1);
    captured c;
    icap_config cfg = make_config(&c, 0, 320, 240, 0, 0);
    cfg.flash_mode = ICAP_FLASH_ON;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    EXPECT_EQ(uint32_t(ICAP_IFLASH_NONE), ctx_->flash_mode) << "no flash to fire";
    std::vector<uint8_t> main(icap_image_size(640, 240));
    icap_buffer mb = {main.data(), uint32_t(main.size()), 0};
    ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, nullptr));
    const std::string log = shotmill_test::folder() + "/isp.log";
    const size_t before = read_text(log).size();
    {
        shotmill_test::frame_pump pump;
        ASSERT_EQ(0, icap_process(ctx_, 0, nullptr));
    }
    EXPECT_EQ(std::string::npos, read_text(log).substr(before).find("0x9a0912=1")) << "strobe";
    EXPECT_NEAR(kBarLuma[0], luma(main, 640, 10, 40), 2);
}

// The main flash follows the preflash frame: in front of a brighter scene the statistics of the
// frame lit by the preflash ask for less light, and the raw frame is taken with a shorter
// exposure (the simulated camera sums its light model into the AEWB paxels through the
// exposure and gain the sensor was given).
TEST_F(Shotmill, MainFlashExposureFollowsThePreflashFrame)
{
    std::vector<double> exposures;
    for (int luminance : {50, 400}) {
        SCOPED_TRACE(luminance);
        if (ctx_) {
            ASSERT_EQ(0, icap_destroy(ctx_));
            ctx_ = nullptr;
        }
        create(656, 498,
            "control 0x980911 Exposure 1 1 1000000 1 10000\ncontrol 0x980913 Gain 1 0 255 1 0\n"
            "sensor_delay 0\nscene "
                + std::to_string(luminance) + " 5000\n");
        tune(1);
        captured c;
        icap_config cfg = make_config(&c, 0, 320, 240, 0, 0);
        cfg.flash_mode = ICAP_FLASH_AUTO;
        ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
        std::vector<uint8_t> main(icap_image_size(640, 240));
        icap_buffer mb = {main.data(), uint32_t(main.size()), 0};
        ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, nullptr));
        {
            shotmill_test::frame_pump pump;
            ASSERT_EQ(0, icap_process(ctx_, 0, nullptr));
        }
        kgen_output block = {};
        block.exposure.exposure = ctx_->raw_sensor.exposure;
        block.exposure.analog_gain = ctx_->raw_sensor.gain;
        exposures.push_back(unity_exposure(block));
        // The sensor was given that exposure (the last exposure control the camera saw).
        const std::string log = read_text(shotmill_test::folder() + "/isp.log");
        const size_t at = log.rfind(" 0x980911=");
        ASSERT_NE(std::string::npos, at);
        EXPECT_EQ(long(block.exposure.exposure), strtol(log.c_str() + at + 10, nullptr, 10));
    }
    // Eight times the light: less than a quarter of the exposure (gains go in tenths of a stop).
    EXPECT_LT(exposures[1], exposures[0] / 4);
}

// Red eye: the preflash frame, then the main flash no sooner than 390 ms after it. A watcher
// notes when the camera saw the preflash strobe go off and the main strobe go on.
TEST_F(Shotmill, RedEyeMainFlashWaitsAfterThePreflash)
{
    create(656, 498);
    tune();
    captured c;
    icap_config cfg = make_config(&c, 0, 320, 240, 0, 0);
    cfg.flash_mode = ICAP_FLASH_REDEYE;
    ASSERT_EQ(0, icap_config_common(ctx_, &cfg));
    std::vector<uint8_t> main(icap_image_size(640, 240));
    icap_buffer mb = {main.data(), uint32_t(main.size()), 0};
    ASSERT_EQ(0, icap_push_buffer(ctx_, &mb, nullptr));
    const std::string log = shotmill_test::folder() + "/isp.log";
    const size_t before = read_text(log).size();
    std::atomic<bool> done{false};
    int64_t preflash_off = -1, main_on = -1;
    // The watcher looks at the record each time the camera's folder reports a write (inotify),
    // and at the latest every 50 ms to see whether the capture has ended.
    const int changes = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(changes, 0) << "inotify";
    ASSERT_GE(inotify_add_watch(changes, shotmill_test::folder().c_str(), IN_MODIFY), 0);
    std::thread watcher([&] {
        while (!done && main_on < 0) {
            const std::string seen = read_text(log).substr(before);
            const size_t off = seen.find("0x9a0912=0");
            if (off != std::string::npos && preflash_off < 0)
                preflash_off = zjx::now_ms();
            if (off != std::string::npos && seen.find("0x9a0912=1", off) != std::string::npos)
                main_on = zjx::now_ms();
            pollfd written{changes, POLLIN, 0};
            (void)poll(&written, 1, 50);
            char events[4096];
            while (read(changes, events, sizeof(events)) > 0) { }
        }
    });
    {
        shotmill_test::frame_pump pump;
        EXPECT_EQ(0, icap_process(ctx_, 0, nullptr));
    }
    done = true;
    watcher.join();
    close(changes);
    ASSERT_GE(preflash_off, 0) << "preflash strobe off";
    ASSERT_GE(main_on, 0) << "main flash strobe";
    EXPECT_GE(main_on - preflash_off, 350);
    EXPECT_NEAR(kBarLuma[0], luma(main, 640, 10, 40), 2);
}

// ---- Capture-parameter generator -----------------------------------------------------------

TEST_F(Generator, StatusReadNeedsTheMakerNoteAndReportsFlash)
{
    std::vector<uint8_t> note(KGEN_MAKERNOTE_SIZE);
    kgen_input in = {};
    kgen_output out = {};
    in.flash_required = 1;
    EXPECT_EQ(1, run(KGEN_CMD_READ_3A_STATUS, &in, &out)) << "no maker note";
    in.vf_makernote = note.data();
    ASSERT_EQ(0, run(KGEN_CMD_READ_3A_STATUS, &in, &out));
    EXPECT_EQ(1, out.flash_required.update);
    EXPECT_EQ(1u, out.flash_required.value);
    EXPECT_EQ(1, kgenerator_process(kg_, &in, &out)) << "the command is spent";
    EXPECT_EQ(1, run(5, &in, &out)) << "not a command";
}

TEST_F(Generator, WindowsCoverTheShrunkAreaAndTheSectionTakesTheExposure)
{
    kgen_input in = {};
    kgen_output out = {};
    in.h3a_area = {0, 0, 2592, 1950};
    ASSERT_EQ(0, run(KGEN_CMD_PREFLASH_H3A, &in, &out));
    EXPECT_EQ(2, out.h3a.update);
    EXPECT_EQ(1, out.h3a.aewb_enable);
    EXPECT_LE(out.h3a.hor_win_count, 36);
    EXPECT_LE(out.h3a.ver_win_count, 32);
    EXPECT_GE(out.h3a.hor_win_start, 8);
    EXPECT_LE(uint32_t(out.h3a.hor_win_start) + uint32_t(out.h3a.hor_win_count) * out.h3a.win_width,
        2592u - 8);
    ASSERT_EQ(0, run(KGEN_CMD_CAPTURE_H3A_LSC, &in, &out));
    EXPECT_EQ(1, out.h3a.update);
    EXPECT_EQ(0, out.h3a.aewb_enable);
    EXPECT_LE(out.h3a.ver_win_count, 128);

    // Total exposure: the allotted total split into time and gain, the viewfinder's exposure
    // and gain into the maker note.
    std::vector<uint8_t> note(KGEN_MAKERNOTE_SIZE, 0x55);
    in.vf_makernote = note.data();
    in.exposure_valid = 1;
    in.exposure = 33333;
    in.analog_gain = 0x140;
    in.total_exposure = 33333;
    ASSERT_EQ(0, run(KGEN_CMD_TOTAL_EXPOSURE, &in, &out));
    EXPECT_NEAR(33333.0, unity_exposure(out), 33333.0 * 0.03);
    const uint8_t* ae = maker_note_get_ae_ancillary_ptr(note.data(), int32_t(note.size()));
    EXPECT_EQ(33333u, uint32_t(ae[8] | ae[9] << 8 | ae[10] << 16 | ae[11] << 24));
    EXPECT_EQ(0x40, ae[12]) << "the gain's low byte";
    // The section is written from the previous successful output (the H3A windows); blocks
    // not set keep what the buffer held.
    const uint8_t* kgen = maker_note_get_kgen_ancillary_ptr(note.data(), int32_t(note.size()));
    EXPECT_EQ(1, kgen[8]);
    EXPECT_EQ(0x55, kgen[4936]);
    uint8_t section[KGEN_ANCILLARY_SIZE];
    EXPECT_EQ(1, kgenerator_mknote(kg_, section, KGEN_ANCILLARY_SIZE - 1));
    ASSERT_EQ(0, kgenerator_mknote(kg_, section, KGEN_ANCILLARY_SIZE));
    EXPECT_EQ(1, section[4936]);
}

// ---- Aspect-ratio crop calculator ----------------------------------------------------------

// A capture under a brighter scene gets a shorter exposure: the allotted total is split into
// time and gain that multiply back to it.
TEST_F(Generator, TotalExposureSplitsTheAllottedTotal)
{
    std::vector<uint8_t> stats(64, 0);
    double previous = 0;
    uint32_t previous_time = 0;
    for (uint32_t total : {2000u, 10000u, 40000u, 80000u}) {
        SCOPED_TRACE(total);
        kgen_input in = {};
        kgen_output out = {};
        in.exposure_valid = 1;
        in.exposure = 10000;
        in.total_exposure = total;
        in.iso = -1; // automatic: past the sensor's 33 ms the gain makes up the rest
        in.h3a_buffer = stats.data();
        ASSERT_EQ(0, run(KGEN_CMD_TOTAL_EXPOSURE, &in, &out));
        EXPECT_EQ(nullptr, in.h3a_buffer) << "the allotment works without statistics";
        EXPECT_EQ(1, out.exposure.update);
        EXPECT_NEAR(double(total), unity_exposure(out), total * 0.03);
        EXPECT_GT(unity_exposure(out), previous);
        EXPECT_GE(out.exposure.exposure, previous_time);
        previous = unity_exposure(out);
        previous_time = out.exposure.exposure;
    }
}

TEST_F(Generator, ManualExposureTakesTheSensorsValues)
{
    kgen_input in = {};
    kgen_output out = {};
    EXPECT_EQ(1, run(KGEN_CMD_MANUAL_EXPOSURE, &in, &out)) << "no valid sensor exposure";
    in.exposure_valid = 1;
    in.exposure = 12345;
    in.analog_gain = 17;
    ASSERT_EQ(0, run(KGEN_CMD_MANUAL_EXPOSURE, &in, &out));
    EXPECT_EQ(1, out.exposure.update);
    EXPECT_EQ(12345u, out.exposure.exposure);
    EXPECT_EQ(17, out.exposure.analog_gain);
}

TEST_F(Generator, PreflashAndMainFlashExposures)
{
    kgen_input in = {};
    kgen_output out = {};
    in.h3a_area = {0, 0, 2592, 1950};
    ASSERT_EQ(0, run(KGEN_CMD_PREFLASH_H3A, &in, &out));
    const hat_h3a_aewb_config cfg = out.h3a;
    in.exposure_valid = 1;
    in.exposure = 20000;
    in.analog_gain = 10;
    in.total_exposure = 40000;
    // The viewfinder's last frame: 40000 us at unity gain, mean level 100.
    std::vector<uint8_t> note(KGEN_MAKERNOTE_SIZE, 0);
    uint8_t* ae = maker_note_get_ae_ancillary_ptr(note.data(), int32_t(note.size()));
    ae[36] = 100;
    ae[40] = 0x40, ae[41] = 0x9C; // 40000
    ae[44] = 0x40, ae[45] = 0x9C;
    in.vf_makernote = note.data();

    ASSERT_EQ(0, run(KGEN_CMD_PREFLASH_EXPOSURE, &in, &out));
    EXPECT_EQ(1, out.exposure.update);
    EXPECT_NE(0u, out.exposure.exposure);

    EXPECT_EQ(1, run(KGEN_CMD_MAINFLASH_EXPOSURE, &in, &out)) << "no preflash statistics";
    EXPECT_EQ(0, out.exposure.update);

    // With the preflash frame's statistics: the capture values, a flash share of at most 100.
    std::vector<uint8_t> stats = flat_statistics(cfg, 200);
    in.h3a_buffer = stats.data();
    ASSERT_EQ(0, run(KGEN_CMD_MAINFLASH_EXPOSURE, &in, &out));
    EXPECT_EQ(1, out.exposure.update);
    EXPECT_NE(0u, out.exposure.exposure);
    EXPECT_LE(unity_exposure(out), 40000.0 * 1.03) << "never above the viewfinder's total";
    EXPECT_LE(kg_->flash_light_ratio, 100);
}

TEST(AspectRatio, CropAndPositionTable)
{
    struct row {
        uint32_t dst_w, dst_h, crop_step, flags;
        uint32_t left, top, width, height, pos_left, pos_width;
    } rows[] = {
        {640, 480, 1, AR_CROP_BY_PHYSICAL, 0, 0, 2592, 1944, 0, 640},
        {800, 480, 1, AR_CROP_BY_PHYSICAL, 0, 194, 2592, 1556, 0, 800},
        {800, 480, 1, AR_CROP_BY_PHYSICAL | AR_SHRINK_WHOLE_SRC, 0, 0, 2592, 1944, 80, 640},
        {800, 480, 8, AR_CROP_BY_PHYSICAL, 0, 196, 2592, 1552, 0, 800},
    };
    for (const row& r : rows) {
        uint32_t l = 9, t = 9, w = 9, h = 9, pl = 9, pt = 9, pw = 9, ph = 9;
        ASSERT_EQ(0,
            aspect_ratio_calc(2592, 1944, 1, 1, 2592, 1944, r.dst_w, r.dst_h, r.crop_step,
                r.crop_step, 1, 1, &l, &t, &w, &h, &pl, &pt, &pw, &ph, r.flags));
        SCOPED_TRACE(::testing::Message()
            << r.dst_w << "x" << r.dst_h << " flags " << r.flags << " step " << r.crop_step);
        EXPECT_EQ(r.left, l);
        EXPECT_EQ(r.top, t);
        EXPECT_EQ(r.width, w);
        EXPECT_EQ(r.height, h);
        EXPECT_EQ(r.pos_left, pl);
        EXPECT_EQ(r.pos_width, pw);
    }
}

TEST(AspectRatio, RefusesBadCropPointersAndReferences)
{
    uint32_t l = 7, t = 7, w = 7, h = 7;
    EXPECT_EQ(-1,
        aspect_ratio_calc(2592, 1944, 1, 1, 2592, 1944, 640, 480, 1, 1, 1, 1, &l, nullptr, &w, &h,
            nullptr, nullptr, nullptr, nullptr, AR_CROP_BY_PHYSICAL));
    EXPECT_EQ(-1,
        aspect_ratio_calc(2592, 1944, 1, 1, 2592, 1944, 640, 480, 1, 1, 1, 1, &l, &t, &w, &h,
            nullptr, nullptr, nullptr, nullptr, AR_CROP_BY_PHYSICAL | AR_CROP_BY_SOURCE));
    EXPECT_EQ(7u, l) << "nothing written on failure";
    // Crop by the source: the crop is in source units.
    ASSERT_EQ(0,
        aspect_ratio_calc(2592, 1944, 1, 1, 1296, 972, 800, 480, 1, 1, 1, 1, &l, &t, &w, &h,
            nullptr, nullptr, nullptr, nullptr, AR_CROP_BY_SOURCE));
    EXPECT_EQ(1296u, w);
    EXPECT_EQ(778u, h); // 1296 x 1555 / 2592 = 777, aligned to 778
    EXPECT_EQ(97u, t);
}

TEST(LensShadingGain, PairClampsAndShiftsAsTheHardware)
{
    EXPECT_EQ(0x00C80064u, lsc_apply_gain_pair(0x00C80064, 256, 256, 8));
    EXPECT_EQ(0x03FF00C8u, lsc_apply_gain_pair(0x02000064, 512, 512, 8)); // 1024 -> 1023
    EXPECT_EQ(0u, lsc_apply_gain_pair(0x02000064, 512, 512, 32));
}

} // namespace

int main(int argc, char** argv)
{
    // The simulator reads its table at the first call it answers, which may come before main:
    // the program makes its folder and table, then runs itself again with them.
    if (const char* dir = getenv("SHOTMILL_FOLDER")) {
        const_cast<std::string&>(shotmill_test::folder()) = dir;
        ::testing::InitGoogleTest(&argc, argv);
        int result = RUN_ALL_TESTS();
        if (!getenv("SHOTMILL_KEEP"))
            std::filesystem::remove_all(dir);
        return result;
    }
    char path[] = "/tmp/shotmill_test.XXXXXX";
    if (!mkdtemp(path))
        return 2;
    std::string dir = path;
    mkfifo((dir + "/isp.trigger").c_str(), 0600);
    std::ofstream(dir + "/table") << "/dev/video0=isp:" << dir
                                  << "/camera.conf\n/dev/video1=isp:" << dir
                                  << "/camera.conf\n/dev/video2=isp:" << dir
                                  << "/camera.conf\n/etc/vadazed/du3v.conf=file:" << dir
                                  << "/du3v.conf\n";
    setenv("ZJX_DEVSIM", ("@" + dir + "/table").c_str(), 1);
    setenv("SHOTMILL_FOLDER", dir.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::filesystem::remove_all(dir);
    return 2;
}
