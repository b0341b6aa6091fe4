// The feature engine in a call: a loopback call (the test terminal inside the library sends
// the engine's own stream back, so the remote-video surface shows what the engine sends)
// switched from the live camera to a still picture, to pictures that cannot be sent and to a
// video file, and back to the camera. What the surface shows is checked against ffmpeg's own
// decoding of the picture file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "DHVSWVTIL_API.h"
#include "DHVSWVTIL_internal.h"
#include "KBTVTELS_Network.h"
#include "KBTVTELS_ctrl.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Trace.h"
#include "M4VT_Glue.h"
#include "vtandroid/vtandroid.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

namespace {

struct Event {
    M4OSA_UInt32 event;
    M4OSA_UInt32 status;
};

struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> seen;
    // Called on the thread that raised the event, before it is recorded (as a Java handler
    // would be), when set.
    std::function<void(M4OSA_UInt32 event)> handler;

    static M4OSA_ERR callback(
        M4OSA_Void* self, M4OSA_UInt32 event, M4OSA_Void*, M4OSA_UInt32 status)
    {
        auto* e = static_cast<Events*>(self);
        if (e->handler)
            e->handler(event);
        std::lock_guard<std::mutex> g(e->lock);
        e->seen.push_back({event, status});
        e->changed.notify_all();
        return M4NO_ERROR;
    }
    std::vector<M4OSA_UInt32> kinds()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<M4OSA_UInt32> k;
        for (const Event& e : seen)
            k.push_back(e.event);
        return k;
    }
    size_t count(M4OSA_UInt32 event)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const Event& e : seen)
            n += e.event == event;
        return n;
    }
    // Waits for the n-th event of the kind; its status, or 0xFFFFFFFF after 20 s.
    M4OSA_UInt32 wait_for(M4OSA_UInt32 event, size_t n = 1)
    {
        std::unique_lock<std::mutex> l(lock);
        M4OSA_UInt32 status = 0xFFFFFFFFu;
        changed.wait_for(l, std::chrono::seconds(20), [&] {
            size_t k = 0;
            for (const Event& e : seen)
                if (e.event == event && ++k == n) {
                    status = e.status;
                    return true;
                }
            return false;
        });
        return status;
    }
};

std::shared_ptr<vtandroid::Surface> gRemote;
M4OSA_ERR set_remote_surface(M4OSA_Context presenter, M4OSA_Context)
{
    return M4VP_setSurface(presenter, gRemote);
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PSNR of two RGB565 pictures over their three colour channels brought to 8 bits.
double psnr565(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    const size_t n = std::min(a.size(), b.size()) / 2;
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned p = a[2 * i] | a[2 * i + 1] << 8, q = b[2 * i] | b[2 * i + 1] << 8;
        const int da = int((p >> 11) << 3) - int((q >> 11) << 3);
        const int db = int(((p >> 5) & 0x3F) << 2) - int(((q >> 5) & 0x3F) << 2);
        const int dc = int((p & 0x1F) << 3) - int((q & 0x1F) << 3);
        sum += double(da * da + db * db + dc * dc);
    }
    const double mse = sum / double(3 * n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct FeatureCall : ::testing::Test {
    zjx::testing::PtyPair pty;
    zjx::testing::ScratchDir dir{"featurecall"};
    Events events;
    DHVSWVTIL_Context* ctx = nullptr;
    int handle = 0;

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal (/dev/ptmx) on this machine";
        ASSERT_EQ(KBTVTELS_App_3GNetSetDevicePath(pty.slave_path().c_str()), M4NO_ERROR);
        handle = vtandroid::Surface::create();
        gRemote = vtandroid::Surface::fromHandle(handle);
    }
    void TearDown() override
    {
        gRemote.reset();
        vtandroid::Surface::destroy(handle);
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR);
    }
    void start_call()
    {
        if (std::getenv("VT_TRACE")) {
            gVTInterfaceTraceLevel = 3;
            (void)DHVEVTELS_App_SetTraceLevel(2);
        }
        DHVSWVTIL_setSurfaceHook(set_remote_surface);
        const M4OSA_ERR initialised = DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 1);
        DHVSWVTIL_setSurfaceHook(nullptr);
        ASSERT_EQ(initialised, M4NO_ERROR);
        DHVSWVTIL_CallPrefs p{};
        p.txVideoBitRate = 40000;
        p.txVideoFrameRate = 75;
        p.txAudioCodingFormat = 1;
        p.txAudioBitRate = 12200;
        p.rxVideoBitRate = 40000;
        p.rxAudioCodingFormat = 1;
        p.rxAudioBitRate = 12200;
        EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
        EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 0, nullptr), M4NO_ERROR);
        ASSERT_NE(events.wait_for(2), 0xFFFFFFFFu) << "pre-start done";
        ASSERT_NE(events.wait_for(18), 0xFFFFFFFFu) << "camera started";
        EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), (M4OSA_ERR)0x50010002);
        ASSERT_NE(events.wait_for(0, 4), 0xFFFFFFFFu) << "four channels opened";
        EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 16), M4NO_ERROR);
        EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 64), M4NO_ERROR);
        ASSERT_NE(events.wait_for(3), 0xFFFFFFFFu) << "call started";
    }
    void end_call()
    {
        EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
        EXPECT_NE(events.wait_for(10), 0xFFFFFFFFu) << "clean-up may follow";
        EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
    }
    // The best PSNR the surface reaches against the reference within the time given.
    double best_psnr(const std::vector<uint8_t>& reference, double enough, int seconds)
    {
        double best = 0;
        (void)zjx::testing::wait_until(
            [&] {
                const std::vector<uint8_t> shown = gRemote->lastFrame();
                if (shown.size() >= reference.size())
                    best = std::max(best, psnr565(shown, reference));
                return best >= enough;
            },
            std::chrono::seconds(seconds), std::chrono::milliseconds(20));
        return best;
    }
    // The grey level of the surface's picture when it is one of the stand-in camera's (grey at
    // three places), else -1.
    static int grey_level()
    {
        const std::vector<uint8_t> frame = gRemote->lastFrame();
        if (frame.size() < 2 * 176 * 144)
            return -1;
        int off = 0, level = 0;
        for (size_t i : {2 * (20 * 176 + 20), 2 * (72 * 176 + 88), 2 * (120 * 176 + 150)}) {
            const unsigned pixel = frame[i] | frame[i + 1] << 8;
            const int r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
            off = std::max({off, std::abs(r * 2 - g), std::abs(b * 2 - g)});
            level = g;
        }
        return off > 4 ? -1 : level;
    }
    // Whether the surface shows the stand-in camera's pictures: one grey, and with moving, one
    // that moves on from picture to picture (a camera left frozen after a switch holds one).
    bool shows_grey(bool moving = false)
    {
        int first = -1;
        return zjx::testing::wait_until(
            [&] {
                const int level = grey_level();
                if (level < 0)
                    return false;
                if (first < 0)
                    first = level;
                return !moving || std::abs(level - first) >= 2;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(20));
    }
};

TEST_F(FeatureCall, StillPictureReachesTheFarSideAndTheCameraComesBack)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    const std::string png = dir.file("picture.png"), ref = dir.file("picture.rgb");
    const std::string f = ffmpeg + " -loglevel error -y ";
    ASSERT_EQ(
        std::system((f + "-f lavfi -i testsrc2=size=176x144:rate=1 -frames:v 1 " + png).c_str()),
        0);
    ASSERT_EQ(std::system((f + "-i " + png + " -f rawvideo -pix_fmt rgb565le " + ref).c_str()), 0);
    const std::vector<uint8_t> reference = read_file(ref);
    ASSERT_EQ(reference.size(), 176u * 144 * 2);

    start_call();
    ASSERT_TRUE(shows_grey()) << "the camera's pictures first";
    const double camera = psnr565(gRemote->lastFrame(), reference);

    std::string path = png;
    DHVSWVTIL_FeatureRecord picture{3, nullptr, path.data(), 0, 0};
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 0, 1, &picture), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(19), 0u) << "camera stopped";
    EXPECT_EQ(events.wait_for(8), 0u) << "still picture started";
    const double sent = best_psnr(reference, 26, 8);
    std::printf("picture %.1f dB, camera grey %.1f dB\n", sent, camera);
    EXPECT_GE(sent, 24.0) << "the camera's grey gave " << camera << " dB";
    EXPECT_LT(camera, 15.0);

    // Back to the camera.
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 1, 0, nullptr), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(9), 0u) << "still picture stopped";
    EXPECT_EQ(events.wait_for(18, 2), 0u) << "camera started again";
    EXPECT_TRUE(shows_grey(true)) << "the camera's picture, frozen while it gave way, moves again";

    // A picture that is not there, and one that is no picture: nothing is sent of them, the
    // camera goes on, and the call with it.
    dir.write("broken.png", std::string(300, 'x'));
    size_t cameraStarts = 2;
    for (const std::string name : {"missing.png", "broken.png"}) {
        std::string p = dir.file(name);
        DHVSWVTIL_FeatureRecord bad{3, nullptr, p.data(), 0, 0};
        ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 0, 1, &bad), M4NO_ERROR);
        EXPECT_EQ(events.wait_for(18, ++cameraStarts), 0u) << name << ": the camera again";
        EXPECT_EQ(events.count(8), 1u) << name;
        EXPECT_TRUE(shows_grey()) << name;
    }

    // A 3GP file replaces the camera: its two halves (colour bars, then a test pattern) reach
    // the far side in turn, and again after the file's end, until the camera comes back.
    const std::string clip = dir.file("clip.3gp"), bars = dir.file("bars.rgb"),
                      rgb = dir.file("rgb.rgb");
    ASSERT_EQ(std::system((f
                  + "-f lavfi -i smptebars=size=176x144:rate=10:duration=1 -f lavfi "
                    "-i rgbtestsrc=size=176x144:rate=10:duration=1 -filter_complex "
                    "[0][1]concat=n=2:v=1 -c:v mpeg4 -q:v 2 -g 5 -an "
                  + clip)
                              .c_str()),
        0);
    ASSERT_EQ(std::system((f
                  + "-f lavfi -i smptebars=size=176x144 -frames:v 1 -f rawvideo "
                    "-pix_fmt rgb565le "
                  + bars)
                              .c_str()),
        0);
    ASSERT_EQ(std::system((f
                  + "-f lavfi -i rgbtestsrc=size=176x144 -frames:v 1 -f rawvideo "
                    "-pix_fmt rgb565le "
                  + rgb)
                              .c_str()),
        0);
    const std::vector<uint8_t> first = read_file(bars), second = read_file(rgb);
    DHVSWVTIL_FeatureRecord file{0, nullptr, const_cast<M4OSA_Char*>(clip.c_str()), 0, 0};
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 0, 3, &file), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(14), 0u) << "video file started";
    // The halves seen, in order: bars, pattern, bars again after the end.
    std::vector<int> order;
    (void)zjx::testing::wait_until(
        [&] {
            const std::vector<uint8_t> shown = gRemote->lastFrame();
            if (shown.size() < first.size())
                return false;
            const int half = psnr565(shown, first) >= 20 ? 0
                : psnr565(shown, second) >= 20           ? 1
                                                         : -1;
            if (half >= 0 && (order.empty() || order.back() != half))
                order.push_back(half);
            return order.size() >= 3;
        },
        std::chrono::seconds(9), std::chrono::milliseconds(10));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 0})) << "the file plays and starts over";
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 3, 0, nullptr), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(15), 0u) << "video file stopped";
    EXPECT_EQ(events.wait_for(18, ++cameraStarts), 0u);
    EXPECT_TRUE(shows_grey());

    // A file that is no video file: its error event, and the camera goes on.
    const std::string junk = dir.write("junk.3gp", std::string(2000, 'j'));
    DHVSWVTIL_FeatureRecord bad{0, nullptr, const_cast<M4OSA_Char*>(junk.c_str()), 0, 0};
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 0, 3, &bad), M4NO_ERROR);
    const M4OSA_UInt32 failed = events.wait_for(14, 2);
    EXPECT_TRUE(M4OSA_ERR_IS_ERROR(failed)) << std::hex << failed;
    EXPECT_EQ(events.wait_for(18, ++cameraStarts), 0u);
    EXPECT_TRUE(shows_grey());
    end_call();
}

// A caller's RGB 565 buffer of grey bands (black, two greys near the ends of the scale, white)
// sent in the call as a still picture comes back from the far end at its own levels: its greys
// are neither darkened nor lightened on the way, as a picture given full-range luma would be
// (a grey of 33 shown as 16, 231 as 251).
TEST_F(FeatureCall, AnRgb565BufferReachesTheFarSideAtItsOwnLevels)
{
    const int kGreys[4] = {0, 33, 231, 255};
    auto* buffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(176 * 144 * 2, 0, "test picture"));
    ASSERT_NE(buffer, nullptr);
    for (size_t y = 0; y < 144; ++y)
        for (size_t x = 0; x < 176; ++x) {
            const unsigned v = unsigned(kGreys[x / 44]);
            const unsigned pixel = (v >> 3) << 11 | (v >> 2) << 5 | v >> 3;
            buffer[(y * 176 + x) * 2] = static_cast<M4OSA_UInt8>(pixel & 0xFF);
            buffer[(y * 176 + x) * 2 + 1] = static_cast<M4OSA_UInt8>(pixel >> 8);
        }
    start_call();
    ASSERT_TRUE(shows_grey()) << "the camera's pictures first";
    DHVSWVTIL_FeatureRecord picture{1, buffer, nullptr, 0, 0};
    const M4OSA_ERR switched = DHVSWVTIL_switchFeature(ctx, 0, 1, &picture);
    M4OSA_free(picture.data); // null once taken over
    ASSERT_EQ(switched, M4NO_ERROR);
    EXPECT_EQ(events.wait_for(8), 0u) << "still picture started";
    // Each band's mean green level over its middle, on the 8-bit scale.
    std::vector<double> levels(4);
    auto within = [&](double tolerance) {
        const std::vector<uint8_t> shown = gRemote->lastFrame();
        if (shown.size() < 2 * 176 * 144)
            return false;
        bool close = true;
        for (int k = 0; k < 4; ++k) {
            double sum = 0;
            int n = 0;
            for (size_t y = 40; y < 104; ++y)
                for (size_t x = 44 * size_t(k) + 12; x < 44 * size_t(k) + 32; ++x, ++n) {
                    const unsigned p = shown[2 * (y * 176 + x)] | shown[2 * (y * 176 + x) + 1] << 8;
                    sum += ((p >> 5) & 0x3F) * 255.0 / 63;
                }
            levels[k] = sum / n;
            close = close && std::fabs(levels[k] - kGreys[k]) <= tolerance;
        }
        return close;
    };
    const bool kept = zjx::testing::wait_until(
        [&] { return within(6.0); }, std::chrono::seconds(8), std::chrono::milliseconds(20));
    EXPECT_TRUE(kept) << "shown at " << ::testing::PrintToString(levels) << " for "
                      << ::testing::PrintToString(std::vector<int>(kGreys, kGreys + 4));
    end_call();
}

// The far end's luma at the middle of the remote surface.
int remote_luma()
{
    const std::vector<uint8_t> frame = gRemote->lastFrame();
    if (frame.size() < 2 * 176 * 144)
        return -1;
    const size_t i = 2 * (72 * 176 + 88);
    return ((frame[i] | frame[i + 1] << 8) >> 5) & 0x3F;
}

// A caller's completion record that counts its runs and keeps the last result.
struct Counted {
    std::atomic<int> runs{0};
    std::atomic<M4OSA_ERR> result{0xFFFFFFFFu};
    static M4OSA_ERR run(M4OSA_Context self, M4OSA_ERR value)
    {
        auto* c = static_cast<Counted*>(self);
        c->result = value;
        ++c->runs;
        return M4NO_ERROR;
    }
    KBTVTELS_CallBackContext* record()
    {
        KBTVTELS_CallBackContext* r = nullptr;
        EXPECT_EQ(KBTVTELS_initCallback(&r, this, run), M4NO_ERROR);
        return r;
    }
};

// A PNG picture and a 3GP MPEG-4 clip made by ffmpeg; empty when ffmpeg fails.
std::string make_png(const zjx::testing::ScratchDir& dir, const std::string& ffmpeg)
{
    const std::string png = dir.file("switch.png");
    const std::string f = ffmpeg + " -loglevel error -y ";
    return std::system((f + "-f lavfi -i testsrc2=size=176x144:rate=1 -frames:v 1 " + png).c_str())
            == 0
        ? png
        : std::string();
}
std::string make_clip(const zjx::testing::ScratchDir& dir, const std::string& ffmpeg)
{
    const std::string clip = dir.file("switch.3gp");
    const std::string f = ffmpeg + " -loglevel error -y ";
    return std::system((f
               + "-f lavfi -i smptebars=size=176x144:rate=10:duration=2 -c:v mpeg4 "
                 "-q:v 2 -g 5 -an "
               + clip)
                           .c_str())
            == 0
        ? clip
        : std::string();
}

// Camera to a still picture (A); while A still opens (the handler of the camera's stop runs
// before the engine's next pass), more is asked for: the camera (B) and then a video file (C),
// or A's own stop. A is started and, once started, stopped and closed; the switch then ends in
// C (the camera not started again on the way), or in the camera; no request is refused.
TEST_F(FeatureCall, ASwitchAskedForWhileAFeatureStillOpensEndsInTheLastOneAsked)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    std::string png = make_png(dir, ffmpeg), clip = make_clip(dir, ffmpeg);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(clip.empty());
    start_call();
    ASSERT_TRUE(shows_grey());
    struct Case {
        const char* name;
        std::function<std::vector<M4OSA_ERR>()> ask;
        M4OSA_UInt32 last; // the event of the switch's end
        std::vector<M4OSA_UInt32> order;
    };
    const Case cases[] = {
        {"camera, then the video file",
            [&] {
                DHVSWVTIL_FeatureRecord file{0, nullptr, clip.data(), 0, 0};
                return std::vector<M4OSA_ERR>{DHVSWVTIL_switchFeature(ctx, 1, 0, nullptr),
                    DHVSWVTIL_switchFeature(ctx, 0, 3, &file)};
            },
            14, {19, 8, 9, 14}},
        {"the still picture's stop",
            [&] {
                EXPECT_EQ(KBTEVTELS_App_blockSwitchFeature(ctx->featureContext), M4NO_ERROR);
                const M4OSA_ERR e = KBTEVTELS_AppStopSendImage(ctx->featureContext, nullptr);
                EXPECT_EQ(KBTEVTELS_App_unblockSwitchFeature(ctx->featureContext), M4NO_ERROR);
                return std::vector<M4OSA_ERR>{e};
            },
            18, {19, 8, 9, 18}},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(events.lock);
            events.seen.clear();
        }
        std::atomic<int> asked{0};
        std::vector<M4OSA_ERR> answers;
        events.handler = [&](M4OSA_UInt32 event) {
            if (event == 19 && asked++ == 0) {
                EXPECT_TRUE(DHVEVTELS_IsTxFeatureSwitching(ctx->featureContext)) << c.name;
                answers = c.ask();
            }
        };
        DHVSWVTIL_FeatureRecord picture{3, nullptr, png.data(), 0, 0};
        ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 0, 1, &picture), M4NO_ERROR);
        EXPECT_EQ(events.wait_for(c.last), 0u) << c.name << ": the switch's end";
        events.handler = nullptr;
        for (M4OSA_ERR e : answers)
            EXPECT_EQ(e, M4NO_ERROR) << c.name;
        std::vector<M4OSA_UInt32> order;
        for (M4OSA_UInt32 k : events.kinds())
            if (k == 8 || k == 9 || k == 14 || k == 15 || k == 18 || k == 19)
                order.push_back(k);
        EXPECT_EQ(order, c.order) << c.name;
        if (c.last == 14) {
            // Back to the camera for the next case.
            ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 3, 0, nullptr), M4NO_ERROR);
            EXPECT_EQ(events.wait_for(18), 0u);
        }
    }
    end_call();
}

// The call ends while a switch runs (the still picture still opens): nothing is stopped then;
// the still picture's start completion starts the stop of all features, its caller's start
// record is dropped unrun, no stopped event is told while the call ends, and the call's
// clean-up follows.
TEST_F(FeatureCall, TheEndOfACallDuringASwitchIsTakenByTheStartThatEndsIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    std::string png = make_png(dir, ffmpeg);
    ASSERT_FALSE(png.empty());
    start_call();
    std::atomic<int> asked{0};
    std::atomic<bool> pendingSeen{false};
    events.handler = [&](M4OSA_UInt32 event) {
        if (event != 19 || asked++ != 0)
            return;
        EXPECT_TRUE(DHVEVTELS_IsTxFeatureSwitching(ctx->featureContext));
        EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
        // The call engine's end of call finds the switch running and leaves it pending.
        pendingSeen = zjx::testing::wait_until(
            [&] { return DHVEVTELS_IsStopAllFeaturePending(ctx->featureContext) != 0; },
            std::chrono::seconds(5), std::chrono::milliseconds(1));
    };
    Counted start;
    ASSERT_EQ(KBTEVTELS_App_blockSwitchFeature(ctx->featureContext), M4NO_ERROR);
    EXPECT_EQ(
        KBTEVTELS_AppStartSendImage(ctx->featureContext, nullptr, start.record(), 3, png.c_str()),
        M4NO_ERROR);
    ASSERT_EQ(KBTEVTELS_App_unblockSwitchFeature(ctx->featureContext), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(8), 0u) << "the still picture's start ends the switch";
    EXPECT_NE(events.wait_for(10), 0xFFFFFFFFu) << "the call's end went on";
    events.handler = nullptr;
    EXPECT_TRUE(pendingSeen) << "the stop of all features waited for the switch";
    EXPECT_FALSE(DHVEVTELS_IsStopAllFeaturePending(ctx->featureContext));
    EXPECT_EQ(start.runs.load(), 0) << "the start record of the switch the call's end took";
    EXPECT_EQ(events.count(9), 0u) << "no stopped event while the call ends";
    EXPECT_EQ(events.count(18), 1u) << "the camera is not started again";
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
}

// Records given with the requests run once each, with 0, when their requests complete: the
// still picture's start, its stop (the camera following), the camera's start again, the video
// file's start and stop, the recording's start and stop, and the camera's stop (its close).
TEST_F(FeatureCall, ACallersCompletionRecordRunsOnceWhenItsRequestCompletes)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    std::string png = make_png(dir, ffmpeg), clip = make_clip(dir, ffmpeg);
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(clip.empty());
    start_call();
    DHVEVTELS_AppContext* fc = ctx->featureContext;
    struct Locked {
        DHVEVTELS_AppContext* fc;
        explicit Locked(DHVEVTELS_AppContext* c) : fc(c)
        {
            EXPECT_EQ(KBTEVTELS_App_blockSwitchFeature(fc), M4NO_ERROR);
        }
        ~Locked() { EXPECT_EQ(KBTEVTELS_App_unblockSwitchFeature(fc), M4NO_ERROR); }
    };
    auto once = [](Counted& c, const char* what) {
        EXPECT_TRUE(
            zjx::testing::wait_until([&] { return c.runs.load() > 0; }, std::chrono::seconds(20)))
            << what;
        EXPECT_EQ(c.runs.load(), 1) << what;
        EXPECT_EQ(c.result.load(), 0u) << what;
    };
    Counted startPicture, stopPicture, startCamera, startFile, stopFile, startRecord, stopRecord,
        stopCamera;
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStartSendImage(fc, nullptr, startPicture.record(), 3, png.c_str()),
            M4NO_ERROR);
    }
    once(startPicture, "still picture started");
    EXPECT_EQ(events.wait_for(8), 0u);
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStopSendImage(fc, stopPicture.record()), M4NO_ERROR);
    }
    once(stopPicture, "still picture stopped");
    EXPECT_EQ(events.wait_for(18, 2), 0u) << "the camera follows the still picture";
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStartCamera(fc, startCamera.record()), M4NO_ERROR);
    }
    once(startCamera, "the camera asked for while it is sent");
    DHVSWVTIL_FeatureRecord file{0, nullptr, clip.data(), 0, 0};
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStartSendVideoFile(fc, &file, startFile.record()), M4NO_ERROR);
    }
    once(startFile, "video file started");
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStopSendVideoFile(fc, stopFile.record()), M4NO_ERROR);
    }
    once(stopFile, "video file stopped, the camera back");
    EXPECT_EQ(events.wait_for(18, 3), 0u);
    std::string path = dir.file("records.3gp");
    DHVSWVTIL_FeatureRecord recording{0, nullptr, path.data(), 0, 0};
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStartVTCallRecord(fc, &recording, startRecord.record()), M4NO_ERROR);
    }
    once(startRecord, "recording started");
    ASSERT_TRUE(shows_grey(true)) << "the far end's pictures arrive for the recording";
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStopVTCallRecord(fc, stopRecord.record()), M4NO_ERROR);
    }
    once(stopRecord, "recording closed");
    EXPECT_EQ(events.wait_for(12), 0u);
    {
        Locked l(fc);
        EXPECT_EQ(KBTEVTELS_AppStopCamera(fc, stopCamera.record()), M4NO_ERROR);
    }
    once(stopCamera, "camera stopped and closed");
    end_call();
    for (Counted* c : {&startPicture, &stopPicture, &startCamera, &startFile, &stopFile,
             &startRecord, &stopRecord, &stopCamera})
        EXPECT_EQ(c->runs.load(), 1);
}

// The camera's outgoing picture frozen by the user stays frozen through a switch to a still
// picture and back (the camera's start gives it the user's freeze again), and moves once the
// user lets it go.
TEST_F(FeatureCall, TheCameraComesBackFrozenWhenTheUserFrozeIt)
{
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    std::string png = make_png(dir, ffmpeg);
    ASSERT_FALSE(png.empty());
    start_call();
    ASSERT_TRUE(shows_grey(true));
    ASSERT_EQ(DHVSWVTIL_freezeOutGoingVideo(ctx, 1), M4NO_ERROR);
    DHVSWVTIL_FeatureRecord picture{3, nullptr, png.data(), 0, 0};
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 0, 1, &picture), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(8), 0u);
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 1, 0, nullptr), M4NO_ERROR);
    EXPECT_EQ(events.wait_for(18, 2), 0u);
    ASSERT_TRUE(shows_grey()) << "the camera's picture is sent again";
    // Held for a second and a half: the camera's grey does not move on.
    int first = -1, moved = 0;
    std::vector<int> seen;
    (void)zjx::testing::wait_until(
        [&] {
            const int l = grey_level();
            if (l < 0)
                return false;
            if (first < 0)
                first = l;
            if (seen.empty() || seen.back() != l)
                seen.push_back(l);
            moved = std::max(moved, std::abs(l - first));
            return false;
        },
        std::chrono::milliseconds(1500), std::chrono::milliseconds(20));
    EXPECT_LT(moved, 2) << "the picture stays frozen: " << ::testing::PrintToString(seen);
    ASSERT_EQ(DHVSWVTIL_freezeOutGoingVideo(ctx, 0), M4NO_ERROR);
    EXPECT_TRUE(shows_grey(true)) << "and moves once let go";
    end_call();
}

std::string run_text(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST_F(FeatureCall, TheFarEndIsRecordedIntoA3gpFileUpToItsLimit)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
    start_call();
    ASSERT_TRUE(shows_grey());
    struct Case {
        const char* name;
        M4OSA_UInt32 limit;
        bool fills;
    };
    const Case cases[] = {{"call.3gp", 500000, false}, {"short.3gp", 6000, true}};
    size_t n = 0;
    for (const Case& c : cases) {
        ++n;
        std::string path = dir.file(c.name);
        DHVSWVTIL_FeatureRecord rec{0, nullptr, path.data(), 0, c.limit};
        ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 2, &rec), M4NO_ERROR);
        EXPECT_EQ(events.wait_for(11, n), 0u) << c.name << ": recording started";
        if (c.fills) {
            EXPECT_EQ(events.wait_for(13), 0u) << "the size limit is told";
        } else {
            // Ten of the far end's pictures (each of its own grey) at least.
            std::vector<int> seen;
            (void)zjx::testing::wait_until(
                [&] {
                    const int l = remote_luma();
                    if (l >= 0 && (seen.empty() || seen.back() != l))
                        seen.push_back(l);
                    return seen.size() >= 10;
                },
                std::chrono::seconds(8), std::chrono::milliseconds(10));
            EXPECT_GE(seen.size(), 10u);
        }
        ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 2, -1, nullptr), M4NO_ERROR);
        EXPECT_EQ(events.wait_for(12, n), 0u) << c.name << ": recording closed";

        const std::string streams = run_text(ffprobe
            + " -v error -show_entries "
              "stream=codec_name,duration:format_tags=major_brand -of default=nw=1 "
            + path + " 2>&1");
        EXPECT_NE(streams.find("codec_name=mpeg4"), std::string::npos) << c.name << streams;
        EXPECT_NE(streams.find("codec_name=amr_nb"), std::string::npos) << c.name << streams;
        EXPECT_NE(streams.find("major_brand=3gp7"), std::string::npos) << c.name << streams;
        // Decoded without a word: the pictures keep apart on the recording's 20 ms grid, also
        // two that arrive close together on a loaded machine.
        EXPECT_EQ(run_text(ffmpeg + " -v warning -i " + path + " -f null - 2>&1"), "") << c.name;
        struct stat st { };
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        std::printf(
            "%s: %lld bytes\n%s", c.name, static_cast<long long>(st.st_size), streams.c_str());
        if (c.fills)
            EXPECT_LE(st.st_size, 6000 + 3000) << "the limit and the movie box";
        else
            EXPECT_GT(st.st_size, 6000);
    }
    end_call();
}

} // namespace
