// The panorama engine's configuration and capture: the motion check's rules, the reduction
// and frame store, and simulated sweeps of a turning camera through the exported interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kps_engine.h"
#include "pano_sweep.h"
#include "pas_context.h"
#include "pas_mem.h"
#include "pas_opticalflow.h"
#include "pixmora/panorama.h"
#include "tracker/cm_tracker.h"
#include "mmem.h"

namespace {

using panotest::Camera;
using panotest::Frame;
using panotest::kDeg;
using panotest::Scene;
using panotest::TheScene;

// An engine over a work buffer of the camera-algorithm library's size (w x h x 30 bytes).
struct Engine {
    std::vector<uint8_t> work;
    KPS_PARAM param{};
    KPS_LENS lens{560, 4740};
    MHandle h = nullptr;
    explicit Engine(int w = 640, int h = 480, MLong mode = 1, int pw = 0, int ph = 0)
    {
        work.assign(std::max<size_t>(size_t(w) * h * 30, 200000), 0);
        param.pWorkBuffer = work.data();
        param.lWorkBufferSize = MLong(work.size());
        param.lMode = mode;
        param.lPreviewWidth = w, param.lPreviewHeight = h;
        param.lPictureWidth = pw ? pw : w, param.lPictureHeight = ph ? ph : h;
        param.pszResultPath = "/tmp/unused.jpg";
        param.lThumbWidth = 320, param.lThumbHeight = 240;
    }
    MRESULT Configure() { return KPSConfigure(&param, &lens, &h); }
    KPS_CONTEXT* ctx() const { return static_cast<KPS_CONTEXT*>(h); }
    ~Engine()
    {
        if (h != nullptr)
            (void)KPSUninitial(h);
    }
};

// One traced frame's outputs.
struct Trace {
    MRESULT rc;
    MLong captured = 0, guide[2] = {0, 0};
    KPS_DIRECTION dir{};
};

struct Caller { // what the camera-algorithm library keeps between frames
    MLong count = 0, enough = 0;
    Trace Run(Engine& e, const Frame& f)
    {
        Trace t{};
        t.rc = KPSTracePreviewImage(e.h, &f.rec, &t.captured, t.guide, &count, &t.dir, &enough);
        return t;
    }
};

TEST(MotionCheck, CaptureWindowsOfA640x480Preview)
{
    struct Case {
        MLong acc[2]; // accumulated before this frame
        MLong d[2];   // this frame's displacement
        MLong locked, mode;
        MLong want; // 0 capture, -1 not
        MLong lockedAfter;
    } cases[] = {
        {{-20, 0}, {-10, 0}, -2, 1, -1, -2},  // max 30: small motion
        {{-380, 0}, {-5, 0}, -2, 1, -1, -2},  // 385 is not beyond L
        {{-380, 0}, {-6, 10}, -2, 1, 0, 0},   // 386 captures, scene moving left
        {{390, 50}, {0, 0}, -2, 2, 0, 1},     // |Y| 50 < 60 in temp-file mode
        {{390, 70}, {0, 0}, -2, 2, -1, -2},   // |Y| 70 >= 60 in temp-file mode
        {{390, 70}, {0, 0}, -2, 1, 0, 1},     // but < 96 in preview mode
        {{390, 96}, {0, 0}, -2, 1, -1, -2},   // tilted too much
        {{-480, 0}, {0, 0}, -2, 1, -1, -2},   // moved too far: 3 w / 4 is not below
        {{-470, 0}, {-20, 0}, -2, 1, -1, -2}, // a fast frame jumps over the window
        {{0, -250}, {0, 0}, -2, 1, 0, 2},     // upward scene motion
        {{79, 359}, {0, 0}, -2, 1, 0, 3},
        {{80, 300}, {0, 0}, -2, 1, -1, -2}, // |X| 80 is not below w / 8
        {{0, 360}, {0, 0}, -2, 1, -1, -2},
        {{200, 200}, {0, 0}, -2, 1, -1, -2}, // a diagonal that cannot be told
        {{0, 300}, {0, 0}, 1, 1, -1, 1},     // direction 3 against locked 1
        {{-400, 0}, {0, 0}, 1, 1, 0, 0},     // direction 0 passes the consistency rule
    };
    for (const Case& c : cases) {
        MLong acc[2] = {c.acc[0], c.acc[1]};
        MLong locked = c.locked, candidate = c.locked, counter = 3;
        KPS_DIRECTION flags{7, 7, 7, 7};
        const MLong got
            = KPS360_PointCheck(640, 480, acc, c.d, &locked, &candidate, &counter, &flags, c.mode);
        EXPECT_EQ(got, c.want) << c.acc[0] << "," << c.acc[1];
        EXPECT_EQ(locked, c.lockedAfter) << c.acc[0] << "," << c.acc[1];
        EXPECT_EQ(acc[0], c.acc[0] + c.d[0]);
        const bool vertical = c.lockedAfter == 2 || c.lockedAfter == 3;
        EXPECT_EQ(counter, got == 0 && vertical ? 4 : 3)
            << "vertical captures count, horizontal do not";
    }
    // A conflict leaves the flags as they were.
    MLong acc[2] = {0, 300}, locked = 1, candidate = 1, counter = 2;
    KPS_DIRECTION flags{7, 7, 7, 7};
    EXPECT_EQ(KPS360_PointCheck(640, 480, acc, acc, &locked, &candidate, &counter, &flags, 1), -1);
    EXPECT_EQ(flags.bUp, 7);
    // The first call always captures and counts.
    MLong a2[2] = {0, 0}, d2[2] = {0, 0}, l2 = -2, c2 = -2, n2 = 0;
    EXPECT_EQ(KPS360_PointCheck(640, 480, a2, d2, &l2, &c2, &n2, &flags, 1), 0);
    EXPECT_EQ(n2, 1);
    EXPECT_EQ(flags.bUp + flags.bDown + flags.bLeft + flags.bRight, 4);
}

TEST(MotionCheck, DirectionFlagsAndDirections)
{
    KPS_DIRECTION f{};
    KPS360_SetDirectionInfo(-2, 0, &f);
    EXPECT_EQ(f.bUp, 1);
    EXPECT_EQ(f.bDown, 1);
    EXPECT_EQ(f.bLeft, 0);
    EXPECT_EQ(f.bRight, 1);
    KPS360_SetDirectionInfo(2, 1, &f);
    EXPECT_EQ(f.bUp, 0);
    EXPECT_EQ(f.bDown, 1);
    EXPECT_EQ(f.bLeft, 1);
    EXPECT_EQ(f.bRight, 0);
    KPS360_SetDirectionInfo(-1, -2, &f); // any other value clears the second flag
    EXPECT_EQ(f.bDown, 0);
    EXPECT_EQ(KPS360_ObtainDirection(0, 0), -1);
    EXPECT_EQ(KPS360_ObtainDirection(5, -5), -2);
    EXPECT_EQ(KPS360_ObtainDirection(-6, 5), 0);
    EXPECT_EQ(KPS360_ObtainDirection(6, 5), 1);
    EXPECT_EQ(KPS360_ObtainDirection(1, -5), 2);
    EXPECT_EQ(KPS360_ObtainDirection(1, 5), 3);
    MLong acc[2] = {0, 0}, d[2] = {-100, 3}, l = -2, c = -2, n = 1;
    EXPECT_EQ(KPS360_PointCheckForPCTest(640, 480, acc, d, &l, &c, &n, &f), 0);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(c, 0);
}

TEST(MotionCheck, OpticalFlowTakesOnlyTheTrackersLayouts)
{
    std::vector<uint8_t> work(200000);
    KPS360_MemAllocInit(MMemMgrCreate(work.data(), MLong(work.size())));
    MHandle tracker = nullptr;
    MLong d[2] = {7, 7};
    // A packed frame 6 pixels wide (its grey copy gets rows of 8), tracked twice.
    Frame uyvy = panotest::Flat(6, 4, KPS_FMT_UYVY, 50);
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &uyvy.rec, d), 0);
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &uyvy.rec, d), 0);
    EXPECT_EQ(d[0], 0);
    // Another size than the tracker was made for.
    Frame other = panotest::Flat(8, 4, KPS_FMT_UYVY, 50);
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &other.rec, d), 1);
    EXPECT_NE(tracker, nullptr);
    KMCM_DestroyTracker(reinterpret_cast<cmTracker**>(&tracker));
    // Colour rows must be whole words, grey rows the width rounded up to 4.
    Frame bgr = panotest::Flat(5, 4, KPS_FMT_BGR24, 50); // 15-byte rows
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &bgr.rec, d), 1);
    Frame grey = panotest::Flat(6, 4, KPS_FMT_I420, 50); // 6-byte rows
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &grey.rec, d), 1);
    Frame grey8 = panotest::Flat(8, 4, KPS_FMT_I420, 50);
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &grey8.rec, d), 0);
    grey8.rec.u32PixelArrayFormat = KPS_FMT_YVYU;
    EXPECT_EQ(KPS360_Opticalflow(&tracker, &grey8.rec, d), 1);
    EXPECT_EQ(KPS360_Opticalflow(&tracker, nullptr, d), 1);
    KMCM_DestroyTracker(reinterpret_cast<cmTracker**>(&tracker));
}

TEST(EngineConfigure, ModesRadiusStripAndRefusals)
{
    struct Case {
        MLong mode;
        int pw, ph;
        MRESULT want;
        MLong modeAfter;
    } cases[] = {
        {0, 640, 480, 0, 1},
        {7, 640, 480, 0, 1},
        {0, 640, 600, 1, 0},
        {0, 2048, 1536, 0, 2},
        {3, 640, 480, 0, 3},
        {2, 640, 480, 0, 2},
    };
    for (const Case& c : cases) {
        Engine e(640, 480, c.mode, c.pw, c.ph);
        EXPECT_EQ(e.Configure(), c.want) << c.mode << " " << c.pw << "x" << c.ph;
        if (c.want == 0)
            EXPECT_EQ(e.ctx()->lMode, c.modeAfter);
    }
    Engine e;
    e.param.rcStrip = {101, 3, 333, 400};
    MLong seen = 0;
    e.param.pUserData = &seen; // not taken without a callback
    ASSERT_EQ(e.Configure(), 0);
    KPS_CONTEXT* ctx = e.ctx();
    EXPECT_EQ(ctx->lRadius, 756);
    EXPECT_EQ(ctx->lCircleLength[0], 4988);
    EXPECT_EQ(ctx->lCircleLength[1], 4988);
    EXPECT_EQ(e.param.rcStrip.left, 100);
    EXPECT_EQ(e.param.rcStrip.right, 332);
    EXPECT_EQ(ctx->rcStrip.top, 3);
    EXPECT_EQ(ctx->pUserData, nullptr);
    EXPECT_EQ(ctx->lDirection, -2);
    EXPECT_EQ(ctx->lTrackerState, 1);
    EXPECT_EQ(g_MemHandle, ctx->hMemMgr);
    EXPECT_EQ(g_OriW, 640);
    EXPECT_STREQ(ctx->szResultPath, "/tmp/unused.jpg");
    // The radius comes from the picture size, the circle from the preview's.
    Engine big(640, 480, 2, 1280, 960);
    ASSERT_EQ(big.Configure(), 0);
    EXPECT_EQ(big.ctx()->lRadius, 1512);
    EXPECT_EQ(big.ctx()->lCircleLength[0], 4988);

    Engine none;
    MHandle h = nullptr;
    EXPECT_EQ(KPSConfigure(nullptr, &none.lens, &h), 2);
    EXPECT_EQ(KPSConfigure(&none.param, nullptr, &h), 2);
    none.param.lWorkBufferSize = 20;
    EXPECT_EQ(KPSConfigure(&none.param, &none.lens, &h), 2);
    none.param.lWorkBufferSize = 2000; // room for the arena, not the context's blocks
    EXPECT_EQ(KPSConfigure(&none.param, &none.lens, &h), 2);
    none.param.lWorkBufferSize = MLong(none.work.size());
    KPS_LENS zero{560, 0};
    EXPECT_EQ(KPSConfigure(&none.param, &zero, &h), 1);
    EXPECT_EQ(h, nullptr);
}

TEST(EngineCapture, ReductionOfPackedAndPlanarFrames)
{
    Engine e(4, 2);
    ASSERT_EQ(e.Configure(), 0);
    const uint8_t luma[2][4] = {{10, 20, 30, 40}, {50, 60, 70, 80}};
    uint8_t uyvy[2][8];
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            uyvy[y][2 * x] = 128, uyvy[y][2 * x + 1] = luma[y][x];
    KPS_OFFSCREEN rec{};
    rec.u32PixelArrayFormat = KPS_FMT_UYVY;
    rec.u.packed = {4, 2, 8, &uyvy[0][0]};
    ASSERT_EQ(KPS360Zoom22Preview(e.ctx(), &rec), 0);
    const uint8_t* out = e.ctx()->pReducedPreview->u.planar.pPlane[0];
    EXPECT_EQ(out[0], 35);
    EXPECT_EQ(out[1], 55);
    uint8_t planes[8 + 2 + 2];
    std::memcpy(planes, luma, 8);
    KPS_OFFSCREEN p{};
    p.u32PixelArrayFormat = KPS_FMT_I420;
    p.u.planar.i32Width[0] = 4, p.u.planar.i32Height[0] = 2, p.u.planar.i32LineBytes[0] = 4;
    p.u.planar.pPlane[0] = planes;
    ASSERT_EQ(KPS360Zoom22Preview(e.ctx(), &p), 0);
    EXPECT_EQ(out[0], 25);
    EXPECT_EQ(out[1], 45);
    // Other formats, other sizes than the configured preview and short rows are refused.
    KPS_OFFSCREEN bad = rec;
    bad.u32PixelArrayFormat = KPS_FMT_BGR24;
    EXPECT_EQ(KPS360Zoom22Preview(e.ctx(), &bad), 1);
    bad = rec;
    bad.u.packed.i32Width = 6;
    EXPECT_EQ(KPS360Zoom22Preview(e.ctx(), &bad), 1);
    bad = rec;
    bad.u.packed.i32LineBytes = 6;
    EXPECT_EQ(KPS360Zoom22Preview(e.ctx(), &bad), 1);
}

TEST(EngineCapture, FrameStoreCopiesEveryLayout)
{
    Engine e(64, 48);
    ASSERT_EQ(e.Configure(), 0);
    for (MDWord fmt :
        {KPS_FMT_UYVY, KPS_FMT_YUYV, KPS_FMT_BGR24, KPS_FMT_I420, KPS_FMT_YV12, KPS_FMT_NV21}) {
        Frame f = panotest::Flat(64, 48, fmt == KPS_FMT_YV12 ? KPS_FMT_I420 : fmt, 0);
        for (size_t i = 0; i < f.pixels.size(); ++i)
            f.pixels[i] = uint8_t(i * 7 + 3);
        if (fmt == KPS_FMT_YV12)
            f.rec.u32PixelArrayFormat = KPS_FMT_YV12; // planes 1, 2 = V, U
        ASSERT_EQ(PSRecordInputData_Buffer(e.ctx(), &f.rec, 3), 0) << fmt;
        const KPS_OFFSCREEN* s = e.ctx()->ppFrameStore[3];
        if (fmt == KPS_FMT_UYVY || fmt == KPS_FMT_YUYV || fmt == KPS_FMT_BGR24) {
            EXPECT_NE(s->u.packed.pPixel, f.rec.u.packed.pPixel);
            EXPECT_EQ(std::memcmp(s->u.packed.pPixel, f.pixels.data(), f.pixels.size()), 0) << fmt;
            continue;
        }
        EXPECT_EQ(std::memcmp(s->u.planar.pPlane[0], f.rec.u.planar.pPlane[0], 64 * 48), 0) << fmt;
        if (fmt == KPS_FMT_NV21) {
            EXPECT_EQ(std::memcmp(s->u.planar.pPlane[1], f.rec.u.planar.pPlane[1], 64 * 24), 0);
            EXPECT_EQ(s->u.planar.pPlane[2], nullptr);
        } else {
            const int u = fmt == KPS_FMT_YV12 ? 2 : 1, v = 3 - u;
            EXPECT_EQ(s->u32PixelArrayFormat, KPS_FMT_I420);
            EXPECT_EQ(std::memcmp(s->u.planar.pPlane[1], f.rec.u.planar.pPlane[u], 32 * 24), 0)
                << fmt;
            EXPECT_EQ(std::memcmp(s->u.planar.pPlane[2], f.rec.u.planar.pPlane[v], 32 * 24), 0)
                << fmt;
        }
    }
    Frame f = panotest::Flat(64, 48, KPS_FMT_UYVY, 9);
    EXPECT_EQ(PSRecordInputData_Buffer(e.ctx(), &f.rec, 12), 5);
    // Confirmations past the offsets table's 36 entries are counted, not written.
    for (int k = 0; k < 40; ++k)
        (void)KPSConformSelect(e.h);
    EXPECT_EQ(KPSConformSelect(e.h), 40);
    // The arena runs out: 2.
    while (KPS360_MemAlloc(64 * 48 * 2) != nullptr) { }
    EXPECT_EQ(PSRecordInputData_Buffer(e.ctx(), &f.rec, 4), 2);
}

TEST(EngineCapture, FirstFrameEnoughFlagStripModeAndRefusals)
{
    Engine e;
    ASSERT_EQ(e.Configure(), 0);
    Caller c;
    const Frame flat = panotest::Flat(640, 480, KPS_FMT_UYVY, 90);
    Trace t = c.Run(e, flat);
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.captured, 1);
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(e.ctx()->lDirection, -2);
    EXPECT_EQ(e.ctx()->lFrameCount, 1);
    EXPECT_EQ(e.ctx()->ppFrameStore[0]->u.packed.pPixel[1], 90);
    // Frames without texture never move: no capture, no error.
    for (int k = 0; k < 5; ++k) {
        t = c.Run(e, flat);
        EXPECT_EQ(t.rc, 0);
        EXPECT_EQ(t.captured, 0);
        EXPECT_EQ(t.guide[0], 0);
    }
    // Formats the reduction cannot read, the two packed layouts preview mode cannot keep, and
    // frames of another size than configured are refused.
    for (MDWord fmt : {KPS_FMT_BGR24, KPS_FMT_YVYU, KPS_FMT_VYUY}) {
        Frame f = panotest::Flat(640, 480, fmt == KPS_FMT_BGR24 ? fmt : KPS_FMT_YUYV, 9);
        f.rec.u32PixelArrayFormat = fmt;
        EXPECT_EQ(c.Run(e, f).rc, 1) << fmt;
    }
    EXPECT_EQ(c.Run(e, panotest::Flat(642, 480, KPS_FMT_UYVY, 9)).rc, 1);
    EXPECT_EQ(c.Run(e, flat).rc, 0); // and the next call works normally
    MLong captured = 5, guide[2], count = 0, enough = 0;
    KPS_DIRECTION dir;
    EXPECT_EQ(KPSTracePreviewImage(e.h, nullptr, &captured, guide, &count, &dir, &enough), 1);
    EXPECT_EQ(KPSTracePreviewImage(nullptr, &flat.rec, &captured, guide, &count, &dir, &enough), 1);
    // A caller whose enough flag is set ends tracking.
    enough = 1;
    captured = 5;
    EXPECT_EQ(KPSTracePreviewImage(e.h, &flat.rec, &captured, guide, &count, &dir, &enough), 0);
    EXPECT_EQ(captured, 0);
    EXPECT_EQ(e.ctx()->bEnough, 1);

    Engine strip(640, 480, 3);
    ASSERT_EQ(strip.Configure(), 0);
    captured = 5, guide[0] = guide[1] = 7, count = 9, enough = 0;
    EXPECT_EQ(KPSTracePreviewImage(strip.h, &flat.rec, &captured, guide, &count, &dir, &enough), 0);
    EXPECT_EQ(captured, 5);
    EXPECT_EQ(guide[0], 7);
    EXPECT_EQ(count, 9);
    EXPECT_EQ(KPSUninitial(strip.h), 0);
}

MLong StopAtOnce(MLong progress, MPVoid user)
{
    EXPECT_EQ(progress, 0);
    ++*static_cast<int*>(user);
    return -1;
}

TEST(EngineCapture, ProgressCallbackStopsTrackingAndReleasesTheTracker)
{
    Engine e;
    int calls = 0;
    e.param.fnProgress = StopAtOnce;
    e.param.pUserData = &calls;
    ASSERT_EQ(e.Configure(), 0);
    Caller c;
    const Frame flat = panotest::Flat(640, 480, KPS_FMT_UYVY, 90);
    EXPECT_EQ(c.Run(e, flat).rc, -1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(e.ctx()->hTracker, nullptr);
}

// A sweep of the camera turning by `step` radians per frame from yaw0, with the caller
// confirming every capture as the camera-algorithm library does once the user has started.
struct SweepResult {
    std::vector<double> yawAtCapture;
    std::vector<MRESULT> codes;
    MLong frames = 0, enough = 0;
    MRESULT last = 0;
    int traced = 0;
};

SweepResult Sweep(Engine& e, Camera cam, double step, int maxFrames, MDWord fmt = KPS_FMT_UYVY,
    double pitchStep = 0)
{
    SweepResult r;
    Caller c;
    for (int k = 0; k < maxFrames && !c.enough; ++k) {
        const Frame f = panotest::Render(TheScene(), cam, fmt);
        const Trace t = c.Run(e, f);
        ++r.traced;
        r.last = t.rc;
        if (t.rc != 0)
            break;
        if (t.captured) {
            r.yawAtCapture.push_back(cam.yaw);
            r.frames = KPSConformSelect(e.h);
        }
        cam.yaw += step;
        cam.pitch += pitchStep;
        cam.gain = 1.0 + 0.08 * std::sin(k * 0.3); // the exposure breathes
        cam.seed = uint32_t(k + 2);
    }
    r.enough = c.enough;
    return r;
}

// A 320 x 240 preview (focal length 378 pixels, the lens of the 640 x 480 one) turning by
// 3 degrees a frame: 19.8 pixels at the centre.
Camera SmallCamera()
{
    Camera cam;
    cam.width = 320, cam.height = 240, cam.focal = 378;
    return cam;
}

TEST(EngineSweep, CapturesFollowTheTurningCameraAndStopAfterTwelveFrames)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    Engine e(320, 240);
    ASSERT_EQ(e.Configure(), 0);
    Camera cam = SmallCamera();
    cam.noise = 2.0;
    cam.pitch = 0.5 * kDeg;
    cam.roll = 0.3 * kDeg;
    const double step = 3.0 * kDeg;
    const SweepResult r = Sweep(e, cam, step, 300);
    ASSERT_EQ(r.last, 0);
    EXPECT_EQ(r.enough, 1);
    EXPECT_EQ(r.frames, 12);
    ASSERT_EQ(r.yawAtCapture.size(), 12u);
    EXPECT_EQ(e.ctx()->lDirection, 0); // the scene moves left
    // The measured step between confirmed frames against the scene's true motion at the
    // centre. The tracker averages features across the frame, where a turn moves the scene
    // up to 1/cos^2 faster than at the centre; it loses the motion of the frame that starts a
    // new tracker after each confirmation and of frames where the features are found anew.
    const MLong* off = e.ctx()->pConfirmedOffsets;
    std::vector<double> ratios;
    for (int k = 1; k < 12; ++k) {
        const double truth = panotest::CentreShift(cam, r.yawAtCapture[k - 1], r.yawAtCapture[k]);
        const double seen = off[2 * k] - off[2 * (k - 1)];
        ratios.push_back(seen / truth);
        // The capture fires once the measured motion passes L = 19 w / 32 + 5, before 3 w / 4.
        EXPECT_LT(seen, -195) << k;
        EXPECT_GT(seen, -240) << k;
        // The tilted camera bows the scene's rows: features entering at the side drift a few
        // pixels down on their way to the centre.
        EXPECT_LE(std::abs(off[2 * k + 1]), 50) << k;
    }
    std::sort(ratios.begin(), ratios.end());
    // Where the view holds fewer than three corners (the night sky beside the rocket), every
    // frame finds its features anew and measures nothing: one step loses half its motion.
    EXPECT_GT(ratios.front(), 0.45) << "no step loses more than 55 % of the motion";
    EXPECT_LT(ratios.back(), 1.07) << "no step is measured more than 7 % too long";
    EXPECT_GT(ratios[ratios.size() / 2], 0.90);
    std::printf(
        "sweep: 12 frames in %d traced; measured / true step: min %.3f median %.3f max %.3f\n",
        r.traced, ratios.front(), ratios[ratios.size() / 2], ratios.back());
    // The next frame after twelve: enough, nothing captured.
    Caller c{12, 0};
    cam.yaw = r.yawAtCapture.back() + step;
    const Trace t = c.Run(e, panotest::Render(TheScene(), cam, KPS_FMT_UYVY));
    EXPECT_EQ(t.rc, 0);
    EXPECT_EQ(t.captured, 0);
    EXPECT_EQ(c.enough, 1);
}

TEST(EngineSweep, PlanarFramesOfOddSizesAndARightwardSweep)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    // Half the width, 161, is not a multiple of 4: the reduced image's rows are laid out
    // the tracker's way all the same.
    Engine e(322, 241);
    ASSERT_EQ(e.Configure(), 0);
    Camera cam;
    cam.width = 322, cam.height = 241, cam.focal = 380, cam.yaw = 2.0;
    const SweepResult r = Sweep(e, cam, -3.0 * kDeg, 40, KPS_FMT_NV21);
    ASSERT_EQ(r.last, 0);
    ASSERT_GE(r.yawAtCapture.size(), 3u);
    EXPECT_EQ(e.ctx()->lDirection, 1);
    EXPECT_GT(e.ctx()->pConfirmedOffsets[2], (19 * 322) / 32 + 5);
}

TEST(EngineSweep, SweepTurningBackIsRefusedAndTooMuchTiltNeverCaptures)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    {
        // Two frames to the right, then the camera turns back the other way.
        Engine e(320, 240);
        ASSERT_EQ(e.Configure(), 0);
        Camera cam = SmallCamera();
        SweepResult r = Sweep(e, cam, 3 * kDeg, 20);
        ASSERT_EQ(r.last, 0);
        ASSERT_EQ(r.yawAtCapture.size(), 2u);
        cam.yaw = r.yawAtCapture.back();
        Caller c{2, 0};
        MRESULT rc = 0;
        MLong captured = 0;
        for (int k = 0; k < 30 && rc == 0 && !captured; ++k) {
            cam.yaw -= 3 * kDeg;
            const Trace t = c.Run(e, panotest::Render(TheScene(), cam, KPS_FMT_UYVY));
            rc = t.rc, captured = t.captured;
        }
        EXPECT_EQ(rc, 5);
        EXPECT_EQ(captured, 1);
    }
    {
        // The camera tilts as it turns: the scene drifts down beyond height / 5 before the
        // turn reaches the capture distance.
        Engine e(320, 240);
        ASSERT_EQ(e.Configure(), 0);
        const SweepResult r = Sweep(e, SmallCamera(), 3 * kDeg, 16, KPS_FMT_UYVY, 1.2 * kDeg);
        EXPECT_EQ(r.last, 0);
        EXPECT_EQ(r.yawAtCapture.size(), 1u) << "only the first frame";
    }
}

// Exposure stepping 6 % up and down from one preview frame to the next (0.94, 1.06, 0.94, ...)
// beside the same sweep at one exposure: the tracker's step on every frame that measures one
// stays on the camera's turn, and the frames between captures are the same within one. Where the
// view holds fewer than three corners (the night sky beside the rocket, yaw 168 to 204 degrees)
// the tracker finds its features anew on every frame and measures nothing, with or without the
// exposure steps, and the seventh capture comes 20 frames or more after the sixth.
TEST(EngineSweep, ExposureSteppedSixPercentAFrameMeasuresTheSameSteps)
{
    ASSERT_GT(TheScene().width, 0) << "the scene needs python3-skimage (make_scene.py)";
    struct Run {
        std::vector<int> captures; // frame numbers
        std::vector<MLong> steps;  // measured x step of every frame
    };
    const auto sweep = [](bool stepped) {
        Run r;
        Engine e(320, 240);
        EXPECT_EQ(e.Configure(), 0);
        Camera cam = SmallCamera();
        cam.noise = 1.0;
        Caller c;
        MLong total = 0;
        for (int k = 0; k < 120 && r.captures.size() < 8; ++k) {
            cam.gain = stepped ? (k % 2 != 0 ? 1.06 : 0.94) : 1.0;
            cam.seed = uint32_t(k + 2);
            const Trace t = c.Run(e, panotest::Render(TheScene(), cam, KPS_FMT_UYVY));
            EXPECT_EQ(t.rc, 0);
            r.steps.push_back(e.ctx()->lTotalOffset[0] - total);
            total = e.ctx()->lTotalOffset[0];
            if (t.captured) {
                r.captures.push_back(k);
                (void)KPSConformSelect(e.h);
            }
            cam.yaw += 3 * kDeg;
        }
        return r;
    };
    const Run stepped = sweep(true), even = sweep(false);
    const double truth = -378 * 3 * kDeg; // -19.8 columns a frame at the centre
    int measured = 0;
    for (const Run* r : {&stepped, &even})
        for (MLong step : r->steps)
            if (step != 0) {
                ++measured;
                EXPECT_NEAR(double(step), truth, 4.0);
            }
    EXPECT_GT(measured, 130);
    ASSERT_EQ(stepped.captures.size(), 8u);
    ASSERT_EQ(even.captures.size(), 8u);
    for (size_t i = 1; i < 8; ++i)
        EXPECT_NEAR(stepped.captures[i] - stepped.captures[i - 1],
            even.captures[i] - even.captures[i - 1], 1)
            << "capture " << i;
    for (const Run* r : {&stepped, &even}) {
        EXPECT_GE(r->captures[6] - r->captures[5], 20);
        std::printf("captures on frames");
        for (int k : r->captures)
            std::printf(" %d", k);
        std::printf("\n");
    }
}

} // namespace
