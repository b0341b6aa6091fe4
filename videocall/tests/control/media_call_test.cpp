// Two engines in two processes calling each other over joined pty pairs with real media: each
// side's microphone plays a PCM file and its camera a scene the other side can recognise; what
// each loudspeaker plays and each screen shows is checked against what the other side gave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_api.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_ctrl.h"
#include "M4VT_Glue.h"
#include "engine_support.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

namespace {

using std::chrono::milliseconds;

// A camera whose pictures can be told apart (a drifting gradient and a moving square) and a
// screen that keeps what it is shown, for a call's video.
struct VideoStandIns {
    static constexpr int kW = 176, kH = 144;
    // The scene moves on a picture every 67 ms from the first frame asked for.
    double sceneStart = 0;
    int lastPicture = -1;
    std::vector<uint8_t> current;
    std::vector<std::vector<uint8_t>> shown; // luma of every picture presented
    static std::vector<uint8_t> picture(int n)
    {
        std::vector<uint8_t> p(kW * kH * 3 / 2, 128);
        for (int r = 0; r < kH; ++r)
            for (int c = 0; c < kW; ++c) {
                int v = (r + c + 2 * n) % 200 + 20;
                const int x = (3 * n) % (kW - 40);
                if (r >= 40 && r < 80 && c >= x && c < x + 40)
                    v = 235;
                p[size_t(r * kW + c)] = uint8_t(v);
            }
        return p;
    }
    // Clapper mode: the camera shows a flash (bright) from 500 to 800 ms of every second since
    // the microphone started, dark otherwise; the microphone's file claps at the same times
    // (long enough for the 7.5 pictures a second to catch each one).
    bool clapper = false;
    double micStarted = 0;
    struct Moment {
        double at;
        double level;
    };
    std::vector<Moment> pictureLevels, soundLevels; // what was shown (clapper) and played, when
    static std::vector<uint8_t> flash(bool bright)
    {
        std::vector<uint8_t> p(kW * kH * 3 / 2, 128);
        std::fill(p.begin(), p.begin() + kW * kH, bright ? 235 : 16);
        return p;
    }
    // The camera: it opens, powers and closes at once, reporting each step, and fills each
    // frame asked for with the picture its capture makes, delivered at once through the frame
    // record (two frames in turn).
    std::vector<uint8_t> requested[2] = {std::vector<uint8_t>(size_t(kW * kH * 3 / 2)),
        std::vector<uint8_t>(size_t(kW* kH * 3 / 2))};
    M4VIFI_ImagePlane requestedPlanes[2][3] = {};
    int nextFrame = 0;
    M4OSA_Context user = nullptr;
    M4VG_GrabCallback events = nullptr;
    M4CB_CallBackContext* frameReady = nullptr;
    static M4OSA_ERR request(M4OSA_Context self, M4VIFI_ImagePlane** out)
    {
        auto* v = static_cast<VideoStandIns*>(self);
        std::vector<uint8_t>& frame = v->requested[v->nextFrame];
        (void)capture(self, frame.data()); // always 0
        uint8_t* d = frame.data();
        M4VIFI_ImagePlane* p = v->requestedPlanes[v->nextFrame];
        p[0] = {kW, kH, 0, kW, d};
        p[1] = {kW / 2, kH / 2, 0, kW / 2, d + kW * kH};
        p[2] = {kW / 2, kH / 2, 0, kW / 2, d + kW * kH * 5 / 4};
        *out = p;
        v->nextFrame ^= 1;
        return M4CB_executeCallback(v->frameReady, M4NO_ERROR);
    }
    static M4VG_Interface cameraTable()
    {
        M4VG_Interface t{};
        t.setVideoGrabCallBack = [](M4OSA_Context self, M4OSA_Context user, M4VG_GrabCallback cb) {
            static_cast<VideoStandIns*>(self)->user = user;
            static_cast<VideoStandIns*>(self)->events = cb;
            return M4NO_ERROR;
        };
        t.asyncOpenVideoGrab
            = [](M4OSA_Context self, const M4VG_OpenParams*, M4CB_CallBackContext* record) {
                  auto* v = static_cast<VideoStandIns*>(self);
                  v->frameReady = record;
                  return v->events(v->user, M4NO_ERROR, M4VG_kGrabOpened);
              };
        t.asyncCloseVideoGrab = [](M4OSA_Context self) {
            auto* v = static_cast<VideoStandIns*>(self);
            return v->events(v->user, M4NO_ERROR, M4VG_kGrabClosed);
        };
        t.asyncPowerOnCamera = [](M4OSA_Context self) {
            auto* v = static_cast<VideoStandIns*>(self);
            return v->events(v->user, M4NO_ERROR, M4VG_kGrabPoweredOn);
        };
        t.asyncPowerOffCamera = [](M4OSA_Context self) {
            auto* v = static_cast<VideoStandIns*>(self);
            return v->events(v->user, M4NO_ERROR, M4VG_kGrabPoweredOff);
        };
        t.asyncRequestNewFrame = request;
        return t;
    }
    static M4OSA_ERR capture(M4OSA_Context self, M4OSA_UInt8* buffer)
    {
        auto* v = static_cast<VideoStandIns*>(self);
        if (v->clapper) {
            const double since = steady_ms(nullptr) - v->micStarted;
            const auto p = flash(v->micStarted > 0 && std::fmod(since, 1000.0) >= 500
                && std::fmod(since, 1000.0) < 800);
            std::memcpy(buffer, p.data(), p.size());
            return M4NO_ERROR;
        }
        const double now = steady_ms(nullptr);
        if (v->lastPicture < 0)
            v->sceneStart = now;
        const int n = int((now - v->sceneStart) / 67.0);
        if (n != v->lastPicture) {
            v->lastPicture = n;
            v->current = picture(n);
        }
        std::memcpy(buffer, v->current.data(), v->current.size());
        return M4NO_ERROR;
    }
    // The screen's output filter sees the decoded planes; what it draws into is a scratch plane.
    M4VIFI_ImagePlane scratch{kW, kH, 0, kW * 2, nullptr};
    std::vector<uint8_t> scratchPixels = std::vector<uint8_t>(size_t(kW * kH * 2));
    static M4OSA_ERR beginDraw(M4OSA_Context self, M4VIFI_ImagePlane** out)
    {
        auto* v = static_cast<VideoStandIns*>(self);
        v->scratch.pac_data = v->scratchPixels.data();
        *out = &v->scratch;
        return M4NO_ERROR;
    }
    static M4OSA_ERR endDraw(M4OSA_Context, M4OSA_UInt8) { return M4NO_ERROR; }
    static M4OSA_ERR setFilter(M4OSA_Context, M4VP_OutputFilter, M4OSA_Void*) { return M4NO_ERROR; }
    static M4OSA_ERR getFilter(M4OSA_Context self, M4VP_OutputFilter* f, M4OSA_Void** data)
    {
        *f = present;
        if (data)
            *data = self;
        return M4NO_ERROR;
    }
    static M4OSA_ERR present(M4OSA_Void* self, const M4VIFI_ImagePlane* planes, M4VIFI_ImagePlane*)
    {
        auto* v = static_cast<VideoStandIns*>(self);
        std::vector<uint8_t> luma(size_t(kW * kH));
        for (int r = 0; r < kH && r < int(planes[0].u_height); ++r)
            std::memcpy(luma.data() + r * kW,
                planes[0].pac_data + planes[0].u_topleft + size_t(r) * planes[0].u_stride,
                std::min<size_t>(kW, planes[0].u_width));
        if (v->clapper) {
            double sum = 0;
            for (uint8_t y : luma)
                sum += y;
            v->pictureLevels.push_back({steady_ms(nullptr), sum / double(luma.size())});
        }
        v->shown.push_back(std::move(luma));
        return M4NO_ERROR;
    }
    // The moments sound and picture each turn from quiet or dark to loud or bright.
    static std::vector<double> onsets(const std::vector<Moment>& m, double threshold)
    {
        std::vector<double> out;
        for (size_t i = 1; i < m.size(); ++i)
            if (m[i].level > threshold && m[i - 1].level <= threshold)
                out.push_back(m[i].at);
        return out;
    }
    // Picture minus sound of each clap seen and heard, in ms, averaged.
    double clap_skew(size_t* claps) const
    {
        const auto sound = onsets(soundLevels, 1000.0), picture = onsets(pictureLevels, 128.0);
        double total = 0;
        *claps = 0;
        for (double a : sound) {
            double best = 1e9;
            for (double v : picture)
                if (std::fabs(v - a) < std::fabs(best))
                    best = v - a;
            if (std::fabs(best) < 500) {
                total += best;
                ++*claps;
            }
        }
        return *claps ? total / double(*claps) : 1e9;
    }
    static double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        double se = 0;
        for (size_t i = 0; i < size_t(kW * kH); ++i)
            se += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
        const double mse = se / double(kW * kH);
        return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    }
    // Each picture shown against the picture the other side's camera gave that it is closest
    // to, averaged (the other side's camera runs the same scene).
    double average_psnr() const
    {
        if (shown.empty())
            return 0;
        static std::vector<std::vector<uint8_t>> scene;
        for (int n = int(scene.size()); n < 200; ++n)
            scene.push_back(picture(n));
        double total = 0;
        for (const auto& s : shown) {
            double best = 0;
            for (const auto& candidate : scene)
                best = std::max(best, psnr(s, candidate));
            total += best;
        }
        return total / double(shown.size());
    }
};

struct AudioTerminal;
AudioTerminal* gClapperSide = nullptr; // the one terminal of this process

struct AudioTerminal {
    VideoStandIns video;
    M4AG_Interface micTable = M4AG_VTinterface;
    M4VG_Interface cameraTable = VideoStandIns::cameraTable();
    M4VP_Interface screenTable{VideoStandIns::beginDraw, VideoStandIns::endDraw,
        VideoStandIns::setFilter, VideoStandIns::getFilter};
    M4OSA_UInt32 videoCodec = 0;
    KBTVTELS_NetworkContext* nw = nullptr;
    KBTVTELS_CtrlContext* engine = nullptr;
    M4OSA_Context mic = nullptr, speaker = nullptr;
    M4AP_Interface apTable{};
    KBTVTELS_userParams params{};
    KBTVTELS_Vtels_CBTbl table{};
    Seen seen;
    std::string failure;
    double nextTick = 0, nextMediaTick = 0;
    M4OSA_UInt32 negotiated = 99;
    std::function<void()> started; // run once the call's media has started
    // The largest SDU this side's stack announces it takes (AL2 and AL3); -1 leaves its own.
    int announcedSdu = -1;
    M4OSA_UInt32 remoteSdu = 99; // the SDU size the other side announced

    bool fail(const std::string& why)
    {
        if (failure.empty())
            failure = why + " [" + seen.text() + "]";
        return false;
    }
    template <typename Done> bool run_until(Done done, int seconds = 30)
    {
        return zjx::testing::wait_until(
            [&] {
                const double now = steady_ms(nullptr);
                if (now >= nextTick) {
                    nextTick = std::max(nextTick + 20, now - 20);
                    (void)KBTVTELS_protocolRunLoop(engine);
                }
                if (now >= nextMediaTick) {
                    nextMediaTick = std::max(nextMediaTick + 67, now - 67);
                    (void)KBTVTelS_mediaRunLoop(engine);
                }
                return done();
            },
            std::chrono::seconds(seconds), milliseconds(1));
    }
    M4OSA_UInt32 played() const { return M4AP_VTbytesPlayed(speaker); }
    // Plays its microphone to the other side until its own loudspeaker has played the bytes
    // asked for and, when given, hangUp allows the hang-up; otherwise waits for the remote's.
    bool call(const std::string& line, M4OSA_UInt32 bytes, const std::function<void()>& heard,
        const std::function<bool()>& hangUp)
    {
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(line.c_str()), M4NO_ERROR);
        if (KBTVTELS_App_networkInit(&nw, 0) != M4NO_ERROR
            || KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_DEVICE, nullptr) != M4NO_ERROR)
            return fail("no data channel");
        params.configName = "3g324mconfig.val";
        params.systemClock = steady_ms;
        params.audioClock = steady_ms;
        params.appContext = &seen;
        if (KBTVTELS_init(&engine, &params, &table) != M4NO_ERROR)
            return fail("init");
        if (announcedSdu >= 0) {
            // The stack's own capability set, as its configuration gives it to the far end.
            HAPP stack = engine->pRvalContext->hStack;
            HPVT tree = Rv3G324mGetValTree(stack);
            const RvPvtNodeId h223 = pvtGetNodeIdByPath(tree, cmGetH245ConfigurationHandle(stack),
                "capabilities.terminalCapabilitySet.multiplexCapability.h223Capability");
            if (h223 < 0 || pvtSetByPath(tree, h223, "maximumAl2SDUSize", announcedSdu, nullptr) < 0
                || pvtSetByPath(tree, h223, "maximumAl3SDUSize", announcedSdu, nullptr) < 0)
                return fail("SDU size");
        }
        if (M4AG_VTinitAudioGrab(&mic) != M4NO_ERROR
            || M4AP_VTinitAudioPresenter(&speaker) != M4NO_ERROR
            || M4AP_VTgetInterface(&apTable) != M4NO_ERROR
            || KBTVTELS_setAudioGrabber(engine, mic, &micTable) != M4NO_ERROR
            || KBTVTELS_setAudioPresenter(engine, speaker, &apTable) != M4NO_ERROR
            || KBTVTELS_setVideoGrabber(engine, &video, &cameraTable) != M4NO_ERROR
            || KBTVTELS_setVideoPresenter(engine, &video, &screenTable) != M4NO_ERROR)
            return fail("media devices");
        // The loudspeaker's chunks are timed and their loudness kept; in clapper mode the
        // clapper's clock starts with the microphone.
        gClapperSide = this;
        if (video.clapper) {
            micTable.asyncStartAudioRecord = [](M4OSA_Context g) {
                gClapperSide->video.micStarted = steady_ms(nullptr);
                return M4AG_VTasyncStartAudioRecord(g);
            };
        }
        {
            apTable.storeData = [](M4OSA_Context p, const M4OSA_UInt8* d, M4OSA_UInt32 n) {
                double e = 0;
                for (M4OSA_UInt32 i = 0; i + 1 < n; i += 2) {
                    int16_t x;
                    std::memcpy(&x, d + i, 2);
                    e += double(x) * x;
                }
                gClapperSide->video.soundLevels.push_back(
                    {steady_ms(nullptr), std::sqrt(e / double(n / 2 ? n / 2 : 1))});
                return M4AP_VTstoreData(p, d, n);
            };
        }
        KBTVTELS_CallBackContext *r = nullptr, *stop = nullptr;
        (void)KBTVTELS_initCallback(&r, &seen, RECORD("prestart"));
        (void)KBTVTELS_initCallback(&stop, &seen, RECORD("stop"));
        nextTick = nextMediaTick = steady_ms(nullptr);
        if (KBTVTELS_callPreStart(engine, r, stop, nullptr) != KBTVTELS_IO_PENDING
            || !run_until([&] { return seen.has("prestart:0"); }))
            return fail("pre-start");
        KBTVTELS_callParams p{3, 1, 17, 0, videoCodec, 40000, 75, 1, 12200, 17, videoCodec, 40000,
            1, 12200, 0, 0, 0, 0};
        KBTVTELS_CallBackContext *start = nullptr, *channels = nullptr;
        (void)KBTVTELS_initCallback(&start, &seen, RECORD("start"));
        (void)KBTVTELS_initCallback(&channels, &seen, RECORD("channels"));
        if (KBTVTELS_callStart(engine, nw, &p, start, channels, nullptr) != KBTVTELS_IO_PENDING
            || !run_until([&] { return seen.has("channels:85"); }))
            return fail("channels");
        if (KBTVTELS_startTxMedia(engine, 16 | 64) != M4NO_ERROR
            || !run_until([&] { return seen.has("start:0"); }))
            return fail("start");
        if (started)
            started();
        KBTVTELS_callInfo info{};
        if (KBTVTELS_getCallInfo(engine, &info) == M4NO_ERROR)
            negotiated = info.rxVideoCodec;
        if (KBTVTELS_cc_getRemoteSduSize(
                static_cast<KBTVTELS_CcContext*>(engine->pCcContext), &remoteSdu)
            != M4NO_ERROR)
            return fail("remote SDU size");
        // Enough of the other side: the bytes of sound asked for and, with video, some pictures
        // (two claps in clapper mode); a loaded machine only takes longer.
        const M4OSA_UInt32 from = played();
        const bool enough = run_until(
            [&] {
                size_t claps = 0;
                if (video.clapper)
                    (void)video.clap_skew(&claps);
                size_t loud = 0;
                for (const auto& m : video.soundLevels)
                    loud += m.level > 1000.0 ? 1 : 0;
                return played() >= from + bytes && loud >= (video.clapper ? 20u : 50u)
                    && (video.clapper ? claps >= 2 : video.shown.size() >= 8);
            },
            60);
        if (!enough)
            return fail("loudspeaker: " + std::to_string(played() - from) + " bytes, "
                + std::to_string(video.shown.size()) + " pictures");
        heard();
        if (hangUp) {
            if (!run_until(hangUp))
                return fail("the other side's audio");
            const char record[8] = {};
            if (KBTVTELS_callHangUp(engine, record, 0) != KBTVTELS_IO_PENDING)
                return fail("hang-up");
        }
        if (!run_until([&] { return seen.has("stop:0"); }))
            return fail("end of call");
        return true;
    }
    ~AudioTerminal()
    {
        if (engine)
            (void)KBTVTELS_cleanUp(engine);
        if (mic)
            (void)M4AG_VTcleanUpAudioGrab(mic);
        if (speaker)
            (void)M4AP_VTcleanUp(speaker);
        if (nw)
            (void)KBTVTELS_App_networkClose(nw);
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR);
    }
};

std::vector<int16_t> read_pcm(const std::string& path)
{
    std::vector<int16_t> s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int16_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 2, 4096, f)) > 0)
            s.insert(s.end(), buf, buf + n);
        std::fclose(f);
    }
    return s;
}

void write_tone(const std::string& path, double hz, double seconds)
{
    std::vector<int16_t> s(size_t(8000 * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(6000 * std::sin(2 * M_PI * hz * double(i) / 8000.0));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(s.data(), 2, s.size(), f), s.size());
    std::fclose(f);
}

// Share of a signal's power at frequency f (Goertzel).
double share_at(const std::vector<int16_t>& s, double f)
{
    const double w = 2 * M_PI * f / 8000.0, k = 2 * std::cos(w);
    double a = 0, b = 0, total = 0;
    for (int16_t x : s) {
        const double y = x + k * a - b;
        b = a;
        a = y;
        total += double(x) * x;
    }
    return total > 0 ? 2 * (a * a + b * b - k * a * b) / (total * double(s.size())) : 0;
}

// The first sample from which a 20 ms window carries sound.
size_t onset(const std::vector<int16_t>& s)
{
    for (size_t at = 0; at + 160 <= s.size(); at += 160) {
        double e = 0;
        for (size_t i = at; i < at + 160; ++i)
            e += double(s[i]) * s[i];
        if (e / 160 > 1000.0 * 1000.0)
            return at;
    }
    return s.size();
}

// What one side of a two-engine call heard and saw.
struct SideReport {
    std::string failure;
    double videoPsnr = 0;
    size_t pictures = 0;
    M4OSA_UInt32 codec = 99;
    double skew = 0; // picture minus sound of the claps, ms
    size_t claps = 0;
    M4OSA_UInt32 remoteSdu = 99;
};

// Two engines in two processes call each other over joined pty pairs with real media both
// ways, each with its microphone playing toneIn[side] and the test camera's scene; each side's
// loudspeaker file is left in speakerOut[side] and its video figures are reported.
void call_with_media(M4OSA_UInt32 videoCodec, const std::string (&micIn)[2],
    const std::string (&speakerOut)[2], SideReport (&sides)[2], bool clapper = false,
    unsigned damageEvery = 0, int answererSdu = -1)
{
    zjx::testing::PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok()) << "no pseudo-terminal (/dev/ptmx) on this machine";
    const M4OSA_UInt32 kBytes = 2 * 8000 * 2; // two seconds of the other side
    int report[2], heard[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe2(heard, O_NONBLOCK), 0);
    auto summary = [](AudioTerminal& t, SideReport& r) {
        r.failure = t.failure;
        r.videoPsnr = t.video.average_psnr();
        r.pictures = t.video.shown.size();
        r.codec = t.negotiated;
        r.skew = t.video.clap_skew(&r.claps);
        r.remoteSdu = t.remoteSdu;
    };
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        setenv("VT_AUDIO_IN", micIn[1].c_str(), 1);
        setenv("VT_AUDIO_OUT", speakerOut[1].c_str(), 1);
        SideReport r;
        {
            AudioTerminal t;
            t.videoCodec = videoCodec;
            t.video.clapper = clapper;
            t.announcedSdu = answererSdu;
            (void)t.call(
                b.slave_path(), clapper ? 3 * kBytes / 2 : kBytes,
                [&] { (void)!write(heard[1], "h", 1); }, nullptr);
            summary(t, r);
        }
        char line[600];
        const int n = std::snprintf(line, sizeof line, "%f %zu %u %f %zu %s", r.videoPsnr,
            r.pictures, r.codec, r.skew, r.claps, r.failure.c_str());
        (void)!write(report[1], line, size_t(std::max(n, 0)));
        _exit(r.failure.empty() ? 0 : 1);
    }
    close(report[1]);
    std::atomic<bool> done{false}, damaging{false};
    std::thread line([&] {
        uint8_t buf[512];
        size_t carried = 0;
        ::fcntl(a.master(), F_SETFL, O_NONBLOCK);
        ::fcntl(b.master(), F_SETFL, O_NONBLOCK);
        while (!done) {
            for (auto [from, to] :
                {std::pair{a.master(), b.master()}, std::pair{b.master(), a.master()}}) {
                ssize_t n = ::read(from, buf, sizeof buf);
                if (n > 0 && damaging && damageEvery) {
                    // A damaging link: one byte in every damageEvery flipped, another dropped.
                    ssize_t kept = 0;
                    for (ssize_t k = 0; k < n; ++k, ++carried) {
                        if (carried % damageEvery == damageEvery / 2)
                            continue;
                        buf[kept++] = carried % damageEvery == 0 ? uint8_t(buf[k] ^ 0xA5) : buf[k];
                    }
                    n = kept;
                }
                for (ssize_t off = 0; n > 0 && off < n && !done;) {
                    ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
                    if (w > 0)
                        off += w;
                    else {
                        pollfd out{to, POLLOUT, 0};
                        (void)::poll(&out, 1, 5);
                    }
                }
            }
            pollfd fds[2] = {{a.master(), POLLIN, 0}, {b.master(), POLLIN, 0}};
            (void)::poll(fds, 2, 5);
        }
    });
    setenv("VT_AUDIO_IN", micIn[0].c_str(), 1);
    setenv("VT_AUDIO_OUT", speakerOut[0].c_str(), 1);
    {
        AudioTerminal t;
        t.videoCodec = videoCodec;
        t.video.clapper = clapper;
        char h = 0;
        t.started = [&] { damaging = true; };
        (void)t.call(
            a.slave_path(), clapper ? 3 * kBytes / 2 : kBytes, [] {},
            [&] {
                if (read(heard[0], &h, 1) != 1)
                    return false;
                damaging = false; // the hang-up goes over a sound line
                return true;
            });
        summary(t, sides[0]);
    }
    unsetenv("VT_AUDIO_IN");
    unsetenv("VT_AUDIO_OUT");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    done = true;
    line.join();
    char text[600] = {};
    const ssize_t n = read(report[0], text, sizeof text - 1);
    close(report[0]);
    close(heard[0]);
    close(heard[1]);
    char failure[600] = {};
    if (n > 0)
        (void)std::sscanf(text, "%lf %zu %u %lf %zu %599[^\n]", &sides[1].videoPsnr,
            &sides[1].pictures, &sides[1].codec, &sides[1].skew, &sides[1].claps, failure);
    sides[1].failure = failure;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && sides[1].failure.empty())
        sides[1].failure = "answerer ended badly";
}

// Two engines in two processes hold a call over joined pty pairs with real media both ways:
// each microphone's tone, AMR-NB encoded, multiplexed, carried and decoded, comes out of the
// other side's loudspeaker at its own frequency after the playout delay, and each side shows the
// other's camera scene, decoded, within a stated PSNR: in H.263 and in MPEG-4.
TEST(TwoEngines, EachSideHearsAndSeesTheOther)
{
    zjx::testing::ScratchDir dir;
    const std::string micIn[2] = {dir.path() + "/a_mic.pcm", dir.path() + "/b_mic.pcm"};
    write_tone(micIn[0], 1000, 30);
    write_tone(micIn[1], 600, 30);
    const struct {
        M4OSA_UInt32 codec;
        const char* name;
        double minimumPsnr;
    } codecs[] = {{1, "H.263", 28.0}, {0, "MPEG-4", 28.0}};
    for (const auto& codec : codecs) {
        SCOPED_TRACE(codec.name);
        const std::string speakerOut[2] = {dir.path() + "/a_speaker_" + codec.name + ".pcm",
            dir.path() + "/b_speaker_" + codec.name + ".pcm"};
        SideReport sides[2];
        call_with_media(codec.codec, micIn, speakerOut, sides);
        ASSERT_TRUE(sides[0].failure.empty()) << "caller: " << sides[0].failure;
        ASSERT_TRUE(sides[1].failure.empty()) << "answerer: " << sides[1].failure;
        const double hz[2] = {600.0, 1000.0}; // what each side hears: the other's tone
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side);
            const auto heardPcm = read_pcm(speakerOut[side]);
            const size_t start = onset(heardPcm);
            ASSERT_LT(start + 6400, heardPcm.size()) << "no 0.8 s of sound";
            // Everything heard from the onset on: silent stretches add no power, while late
            // ticks on a loaded machine conceal or drop frames, which spreads some; the other
            // side's tone is what is heard, this side's own nearly absent.
            const std::vector<int16_t> second(heardPcm.begin() + long(start), heardPcm.end());
            EXPECT_GT(share_at(second, hz[side]), 0.1);
            EXPECT_GT(share_at(second, hz[side]), 20 * share_at(second, hz[1 - side]));
            EXPECT_EQ(sides[side].codec, codec.codec);
            EXPECT_GT(sides[side].pictures, 5u);
            EXPECT_GT(sides[side].videoPsnr, codec.minimumPsnr);
            std::printf("[ figures  ] %s side %d: tone share %.3f, sound from %.0f ms of playout, "
                        "%zu pictures shown, luma PSNR %.1f dB\n",
                codec.name, side, share_at(second, hz[side]), double(start) / 8.0,
                sides[side].pictures, sides[side].videoPsnr);
        }
    }
}

// Lip sync: both sides' microphones clap (a 300 ms burst every second) while their cameras flash
// at the same moments; on each side the other's claps are heard and seen within 400 ms of each
// other, the offset the video decoder's lip-sync trace measures against (a bright picture after
// dark ones is a large unit that the 64 kbit/s line takes a few hundred ms to carry).
TEST(TwoEngines, TheClapperIsHeardAndSeenTogether)
{
    zjx::testing::ScratchDir dir;
    const std::string micIn[2] = {dir.path() + "/a_mic.pcm", dir.path() + "/b_mic.pcm"};
    const std::string speakerOut[2]
        = {dir.path() + "/a_speaker.pcm", dir.path() + "/b_speaker.pcm"};
    for (const auto& path : micIn) {
        std::vector<int16_t> clip(size_t(8000 * 30));
        for (size_t i = 0; i < clip.size(); ++i) {
            const size_t inSecond = i % 8000;
            if (inSecond >= 4000 && inSecond < 6400)
                clip[i] = int16_t(8000 * std::sin(2 * M_PI * 1000 * double(i) / 8000.0));
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(clip.data(), 2, clip.size(), f), clip.size());
        std::fclose(f);
    }
    SideReport sides[2];
    call_with_media(0, micIn, speakerOut, sides, true);
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        ASSERT_TRUE(sides[side].failure.empty()) << sides[side].failure;
        EXPECT_GE(sides[side].claps, 1u);
        EXPECT_LT(std::fabs(sides[side].skew), 400.0 + 133.0); // and one picture period
        std::printf("[ figures  ] side %d: %zu claps, picture minus sound %.0f ms\n", side,
            sides[side].claps, sides[side].skew);
    }
}

// A damaging line (one byte in 2000 flipped and another dropped, both ways, while the media
// flows): neither side crashes or stalls, the tones still come through at their frequencies,
// pictures are still shown, and the call ends cleanly.
TEST(TwoEngines, MediaSurvivesADamagingLine)
{
    zjx::testing::ScratchDir dir;
    const std::string micIn[2] = {dir.path() + "/a_mic.pcm", dir.path() + "/b_mic.pcm"};
    const std::string speakerOut[2]
        = {dir.path() + "/a_speaker.pcm", dir.path() + "/b_speaker.pcm"};
    write_tone(micIn[0], 1000, 30);
    write_tone(micIn[1], 600, 30);
    SideReport sides[2];
    call_with_media(1, micIn, speakerOut, sides, false, 2000);
    const double hz[2] = {600.0, 1000.0};
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        ASSERT_TRUE(sides[side].failure.empty()) << sides[side].failure;
        const auto heardPcm = read_pcm(speakerOut[side]);
        const size_t start = onset(heardPcm);
        ASSERT_LT(start + 3200, heardPcm.size());
        const std::vector<int16_t> heardPart(heardPcm.begin() + long(start), heardPcm.end());
        EXPECT_GT(share_at(heardPart, hz[side]), 0.1);
        EXPECT_GT(share_at(heardPart, hz[side]), 20 * share_at(heardPart, hz[1 - side]));
        EXPECT_GT(sides[side].pictures, 3u);
        std::printf("[ figures  ] damaged line, side %d: tone share %.3f, %zu pictures shown, "
                    "luma PSNR %.1f dB\n",
            side, share_at(heardPart, hz[side]), sides[side].pictures, sides[side].videoPsnr);
    }
}

// The answerer announces that it takes SDUs of 0 bytes (no limit named: the caller keeps its own)
// or of 1 byte (every video SDU the caller sends carries one byte of a picture): no crash and no
// stall, the tones come through both ways, each side shows the other's pictures (the receiver
// finds the picture start codes cut over several SDUs), and the call ends cleanly.
TEST(TwoEngines, AnAnnouncedSduOfZeroOrOneByteKeepsTheCallGoing)
{
    zjx::testing::ScratchDir dir;
    const std::string micIn[2] = {dir.path() + "/a_mic.pcm", dir.path() + "/b_mic.pcm"};
    write_tone(micIn[0], 1000, 30);
    write_tone(micIn[1], 600, 30);
    for (int sdu : {0, 1}) {
        SCOPED_TRACE(sdu);
        const std::string speakerOut[2]
            = {dir.path() + "/a_speaker_" + std::to_string(sdu) + ".pcm",
                dir.path() + "/b_speaker_" + std::to_string(sdu) + ".pcm"};
        SideReport sides[2];
        call_with_media(1, micIn, speakerOut, sides, false, 0, sdu);
        EXPECT_TRUE(sides[0].failure.empty()) << "caller: " << sides[0].failure;
        EXPECT_TRUE(sides[1].failure.empty()) << "answerer: " << sides[1].failure;
        EXPECT_EQ(sides[0].remoteSdu, M4OSA_UInt32(sdu)); // the caller heard the announcement
        const double hz[2] = {600.0, 1000.0};
        for (int side = 0; side < 2; ++side) {
            SCOPED_TRACE(side);
            const auto heardPcm = read_pcm(speakerOut[side]);
            const size_t start = onset(heardPcm);
            ASSERT_LT(start + 3200, heardPcm.size());
            const std::vector<int16_t> heardPart(heardPcm.begin() + long(start), heardPcm.end());
            EXPECT_GT(share_at(heardPart, hz[side]), 0.1);
            EXPECT_GT(share_at(heardPart, hz[side]), 20 * share_at(heardPart, hz[1 - side]));
            EXPECT_GT(sides[side].pictures, 3u);
            EXPECT_GT(sides[side].videoPsnr, 28.0);
            std::printf("[ figures  ] announced SDU %d, side %d: tone share %.3f, %zu pictures "
                        "shown, luma PSNR %.1f dB\n",
                sdu, side, share_at(heardPart, hz[side]), sides[side].pictures,
                sides[side].videoPsnr);
        }
    }
}

} // namespace
