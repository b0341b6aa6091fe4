// Acceptance of the installed still-capture library out/lib/libshotmill.so: a camera process
// (this program run again with the installed device simulator preloaded, as the camera
// service ran with the camera's drivers) loads it with dlopen, reads the platform
// configuration the service wrote and captures one high-quality still of the installed
// simulated camera. The still's pixels are checked against the camera's test scene: eight
// colour bars over the top half (white, yellow, cyan, green, magenta, red, blue, black, whose
// BT.601 full-range lumas are 255, 226, 179, 150, 105, 76, 29, 0) and a grey ramp below; the
// raw frame is the sensor's whole 10-bit GRBG frame. The library writes no file of its own
// (no JPEG is built): the caller receives the images through its callbacks.
#include "camera_rig.h"

#include "ivisora.h"
#include "shotmill.h"

namespace {

using camera_rig::read_file;

const auto* const g_root = ::testing::AddGlobalTestEnvironment(new camera_rig::PrivateRoot);

// ---- The camera process: run again with CAMERA3A_CAPTURE_DIR set ------------------------------

struct Captured {
    icap_frame main{}, snapshot{}, raw{};
    std::vector<uint8_t> raw_bytes;
};

bool write_bytes(const std::string& path, const void* data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, data, size) == ssize_t(size);
    return close(fd) == 0 && ok;
}

// One capture of 320 x 240 with a 160 x 120 snapshot through the installed library; the
// images go to the folder as main.yuv, snapshot.yuv and raw.grbg10 with their sizes in
// sizes.txt. Returns the process's exit status.
int capture(const std::string& dir)
{
    std::string library = zjx::testing::installed_path("lib/libshotmill.so");
    zjx::testing::InstalledLibrary handle(library);
    if (!handle.loaded()) {
        fprintf(stderr, "%s\n", handle.error().c_str());
        return 3;
    }
    handle.keep(); // the capture's threads may still be on their way out when this returns
    auto sym = [&](const char* name) { return handle.get<void>(name); };
    auto create = reinterpret_cast<int32_t (*)(icap_ctx**)>(sym("icap_create"));
    auto destroy = reinterpret_cast<int32_t (*)(icap_ctx*)>(sym("icap_destroy"));
    auto query = reinterpret_cast<int32_t (*)(icap_ctx*, uint32_t, icap_res_entry*)>(
        sym("icap_query_resolution"));
    auto config
        = reinterpret_cast<int32_t (*)(icap_ctx*, const icap_config*)>(sym("icap_config_common"));
    auto tune
        = reinterpret_cast<int32_t (*)(icap_ctx*, const icap_tuning*)>(sym("icap_config_tuning"));
    auto push = reinterpret_cast<int32_t (*)(icap_ctx*, const icap_buffer*, const icap_buffer*)>(
        sym("icap_push_buffer"));
    auto process
        = reinterpret_cast<int32_t (*)(icap_ctx*, uint32_t, uint32_t*)>(sym("icap_process"));
    if (!create || !destroy || !query || !config || !tune || !push || !process)
        return 4;
    icap_ctx* ctx = nullptr;
    if (create(&ctx) != 0)
        return 5;
    Captured c;
    icap_config cfg = {};
    cfg.width = 320, cfg.height = 240, cfg.snapshot_width = 160, cfg.snapshot_height = 120;
    cfg.flash_mode = ICAP_FLASH_OFF;
    cfg.zoom_x = cfg.zoom_y = 0x10000;
    cfg.user = &c;
    cfg.yuv_cb
        = [](void* u, void* d) { static_cast<Captured*>(u)->main = *static_cast<icap_frame*>(d); };
    cfg.snapshot_cb = [](void* u, void* d) {
        static_cast<Captured*>(u)->snapshot = *static_cast<icap_frame*>(d);
    };
    cfg.raw_cb = [](void* u, void* d) {
        auto* c = static_cast<Captured*>(u);
        c->raw = *static_cast<icap_frame*>(d);
        auto* p = static_cast<uint8_t*>(c->raw.address);
        c->raw_bytes.assign(p, p + c->raw.fill);
    };
    icap_res_entry q = {};
    q.mode = 0, q.max_width = 320, q.max_height = 240;
    std::vector<uint8_t> note(16480);
    SICam_MakerNote vf = {note.data(), uint32_t(note.size()), uint32_t(note.size())};
    icap_tuning tuning = {nullptr, nullptr, &vf};
    uint32_t state = 0;
    int err = config(ctx, &cfg);
    err = err ? err : query(ctx, 0, &q);
    std::vector<uint8_t> main(q.buffer_size ? q.buffer_size : 320 * 2 * 240),
        snapshot(160 * 2 * 120);
    icap_buffer mb = {main.data(), uint32_t(main.size()), 0};
    icap_buffer sb = {snapshot.data(), uint32_t(snapshot.size()), 0};
    err = err ? err : tune(ctx, &tuning);
    err = err ? err : push(ctx, &mb, &sb);
    err = err ? err : process(ctx, 0, &state);
    if (err != 0) {
        fprintf(stderr, "capture failed: %d, task state %u\n", err, state);
        return 6;
    }
    bool ok = write_bytes(
                  dir + "/main.yuv", c.main.address, size_t(c.main.bytes_per_line) * c.main.height)
        && write_bytes(dir + "/snapshot.yuv", c.snapshot.address,
            size_t(c.snapshot.bytes_per_line) * c.snapshot.height)
        && write_bytes(dir + "/raw.grbg10", c.raw_bytes.data(), c.raw_bytes.size());
    std::ofstream(dir + "/sizes.txt")
        << c.main.width << " " << c.main.height << " " << c.main.bytes_per_line << " "
        << c.snapshot.width << " " << c.snapshot.height << " " << c.snapshot.bytes_per_line << " "
        << c.raw.width << " " << c.raw.height << "\n";
    return destroy(ctx) == 0 && ok ? 0 : 7;
}

// Runs before the tests when this program is the camera process.
const int g_camera_process = [] {
    const char* dir = getenv("CAMERA3A_CAPTURE_DIR");
    if (dir)
        _exit(capture(dir));
    return 0;
}();

// ---- The tests ---------------------------------------------------------------------------------

int luma(const std::string& image, uint32_t pitch, uint32_t x, uint32_t y)
{
    return uint8_t(image[y * pitch + x * 2 + 1]);
}

const int kBarLuma[8] = {255, 226, 179, 150, 105, 76, 29, 0};

class ShotmillAcceptance : public camera_rig::CameraRig { };

TEST_F(ShotmillAcceptance, HighQualityStillShowsTheCamerasScene)
{
    const std::string trigger = dir_ + "/isp.trigger";
    ASSERT_EQ(0, mkfifo(trigger.c_str(), 0600));
    describe("trigger " + trigger + "\n");
    start_frames(trigger);
    char self[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    const char* asan = getenv("ZJX_ASAN_PRELOAD");
    sim_process_options options;
    options.argv = {self};
    options.environment = devsim_environment();
    options.environment[0] = "LD_PRELOAD=" + std::string(asan && *asan ? asan : "") + " " + devsim_;
    options.environment.push_back("CAMERA3A_CAPTURE_DIR=" + dir_);
    sim_process camera;
    ASSERT_EQ(0, sim_process_start(options, &camera));
    sim_process_output out;
    ASSERT_EQ(0, sim_process_finish(&camera, 9000, &out));
    ASSERT_TRUE(WIFEXITED(out.wait_status) && WEXITSTATUS(out.wait_status) == 0)
        << out.standard_error.substr(0, 4000);

    unsigned w = 0, h = 0, pitch = 0, sw = 0, shh = 0, spitch = 0, rw = 0, rh = 0;
    std::istringstream(read_file(dir_ + "/sizes.txt")) >> w >> h >> pitch >> sw >> shh >> spitch
        >> rw >> rh;
    EXPECT_EQ(320u, w);
    EXPECT_EQ(240u, h);
    ASSERT_GE(pitch, 640u);
    EXPECT_EQ(160u, sw);
    EXPECT_EQ(120u, shh);
    // The main image: a 4:3 crop of the whole sensor, the bars 40 pixels wide, the ramp
    // rising from left to right below.
    std::string main = read_file(dir_ + "/main.yuv");
    ASSERT_EQ(size_t(pitch) * h, main.size());
    for (int bar = 0; bar < 8; bar++)
        EXPECT_NEAR(kBarLuma[bar], luma(main, pitch, uint32_t(bar * 40 + 20), 40), 3)
            << "bar " << bar;
    for (uint32_t x : {20u, 100u, 160u, 300u})
        EXPECT_NEAR(255.0 * (x + 0.5) / 320.0, luma(main, pitch, x, 200), 5) << "ramp at " << x;
    // The snapshot shows the same scene at half the size.
    std::string snapshot = read_file(dir_ + "/snapshot.yuv");
    ASSERT_EQ(size_t(spitch) * shh, snapshot.size());
    for (int bar = 0; bar < 8; bar++)
        EXPECT_NEAR(kBarLuma[bar], luma(snapshot, spitch, uint32_t(bar * 20 + 10), 20), 3)
            << "snapshot bar " << bar;
    // The raw frame: the sensor's whole frame as the installed description gives it
    // (2608 x 1960), 10-bit GRBG; the white bar's pixels at 1020, the black bar's at 0.
    EXPECT_EQ(2608u, rw);
    EXPECT_EQ(1960u, rh);
    std::string raw = read_file(dir_ + "/raw.grbg10");
    ASSERT_GE(raw.size(), size_t(rw) * 2 * rh);
    auto pixel = [&](uint32_t x, uint32_t y) {
        size_t at = (size_t(y) * rw + x) * 2;
        return uint8_t(raw[at]) | uint8_t(raw[at + 1]) << 8;
    };
    EXPECT_EQ(1020, pixel(10, 10));
    EXPECT_EQ(1020, pixel(11, 10));
    EXPECT_EQ(0, pixel(rw - 10, 10));
}

} // namespace
