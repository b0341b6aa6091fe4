// The interface layer with its worker threads, the application layer and the feature engine,
// through the operations the Java bridge calls: a call over a pty to a stand-in terminal whose
// events arrive in order and whose end-of-call chain ends every thread; the coarse call state's
// refusals; a failed initialisation and a clean-up before any call leave nothing behind.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DHVSWVTIL_API.h"
#include "M4OSA_Trace.h"
#include "DHVSWVTIL_internal.h"
#include "KBTVTELS_Network.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_dumps.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"
#include "M4VT_Glue.h"
#include "stand_in_remote.h"
#include "vtandroid/vtandroid.h"
#include "zjx/base/fd.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

namespace {

using std::chrono::seconds;

struct Event {
    M4OSA_UInt32 event;
    M4OSA_UInt32 param; // the word the parameter points to, or 0xFFFFFFFF without one
    M4OSA_UInt32 status;
};

struct Events {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Event> seen;

    static M4OSA_ERR callback(
        M4OSA_Void* self, M4OSA_UInt32 event, M4OSA_Void* param, M4OSA_UInt32 status)
    {
        auto* e = static_cast<Events*>(self);
        std::lock_guard<std::mutex> g(e->lock);
        e->seen.push_back(
            {event, param ? *static_cast<M4OSA_UInt32*>(param) : 0xFFFFFFFFu, status});
        e->changed.notify_all();
        return M4NO_ERROR;
    }
    bool wait_for(M4OSA_UInt32 event, M4OSA_UInt32 param = 0xFFFFFFFEu)
    {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, seconds(20), [&] {
            for (const Event& e : seen)
                if (e.event == event && (param == 0xFFFFFFFEu || e.param == param))
                    return true;
            return false;
        });
    }
    // The status of the first event of that kind, or 0xFFFFFFFF when none came within 20 s.
    M4OSA_UInt32 status_of(M4OSA_UInt32 event)
    {
        std::unique_lock<std::mutex> l(lock);
        M4OSA_UInt32 status = 0xFFFFFFFFu;
        changed.wait_for(l, seconds(20), [&] {
            for (const Event& e : seen)
                if (e.event == event) {
                    status = e.status;
                    return true;
                }
            return false;
        });
        return status;
    }
    // The statuses of the events of that kind so far, in order.
    std::vector<M4OSA_UInt32> statuses(M4OSA_UInt32 event)
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<M4OSA_UInt32> s;
        for (const Event& e : seen)
            if (e.event == event)
                s.push_back(e.status);
        return s;
    }
    size_t count(M4OSA_UInt32 event)
    {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const Event& e : seen)
            n += e.event == event;
        return n;
    }
    std::vector<M4OSA_UInt32> kinds()
    {
        std::lock_guard<std::mutex> g(lock);
        std::vector<M4OSA_UInt32> k;
        for (const Event& e : seen)
            k.push_back(e.event);
        return k;
    }
};

// The remote terminal stepped on a thread of its own: at once when the engine's bytes arrive,
// else at its line's 10 ms pace (a wait on the line with that limit), until it is told to stop
// through a descriptor of its own.
struct RemoteThread {
    videocall_test::Remote remote;
    int stopFd = ::eventfd(0, EFD_CLOEXEC);
    std::thread thread;
    explicit RemoteThread(int fd) : remote(fd)
    {
        thread = std::thread([this, fd] {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            for (;;) {
                remote.step();
                fds[0].revents = fds[1].revents = 0;
                if (::poll(fds, 2, 10) < 0 && errno != EINTR)
                    return;
                if (fds[1].revents != 0)
                    return;
                if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))
                    fds[0].fd = -1; // a closed line: the pace alone from now on
            }
        });
    }
    ~RemoteThread()
    {
        join();
        ::close(stopFd);
    }
    void join()
    {
        const uint64_t one = 1;
        if (thread.joinable()) {
            EXPECT_EQ(::write(stopFd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
            thread.join();
        }
    }
};

DHVSWVTIL_CallPrefs prefs()
{
    DHVSWVTIL_CallPrefs p{};
    p.txVideoCodingFormat = 0;
    p.txVideoBitRate = 40000;
    p.txVideoFrameRate = 75;
    p.txAudioCodingFormat = 1;
    p.txAudioBitRate = 12200;
    p.rxVideoCodingFormat = 0;
    p.rxVideoBitRate = 40000;
    p.rxAudioCodingFormat = 1;
    p.rxAudioBitRate = 12200;
    return p;
}

// The remote-video surface the library draws on in the loopback call.
std::shared_ptr<vtandroid::Surface> gRemoteSurface;
M4OSA_ERR set_remote_surface(M4OSA_Context presenter, M4OSA_Context)
{
    return M4VP_setSurface(presenter, gRemoteSurface);
}

struct Vtil : ::testing::Test {
    zjx::testing::PtyPair pty;
    Events events;
    DHVSWVTIL_Context* ctx = nullptr;
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal (/dev/ptmx) on this machine";
        ASSERT_EQ(KBTVTELS_App_3GNetSetDevicePath(pty.slave_path().c_str()), M4NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR); }
    // A loopback call started with the camera (the test terminal inside the library answers),
    // the remote video on gRemoteSurface when there is one.
    void start_loopback_call()
    {
        if (getenv("VT_TRACE")) {
            gVTInterfaceTraceLevel = 3;
            gVTelSTraceLevel = gCallControlTraceLevel = 3;
        }
        if (gRemoteSurface)
            DHVSWVTIL_setSurfaceHook(set_remote_surface);
        const M4OSA_ERR initialised = DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 1);
        DHVSWVTIL_setSurfaceHook(nullptr);
        ASSERT_EQ(initialised, M4NO_ERROR);
        DHVSWVTIL_CallPrefs p = prefs();
        EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
        EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 0, nullptr), M4NO_ERROR);
        ASSERT_TRUE(events.wait_for(2));
        ASSERT_TRUE(events.wait_for(18));
        EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), (M4OSA_ERR)0x50010002);
        for (M4OSA_UInt32 bit : {1u, 4u, 16u, 64u})
            ASSERT_TRUE(events.wait_for(0, bit)) << "channel " << bit;
        EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 16), M4NO_ERROR);
        EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 64), M4NO_ERROR);
        ASSERT_TRUE(events.wait_for(3)) << ::testing::PrintToString(events.kinds());
    }
    void end_call()
    {
        EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
        ASSERT_TRUE(events.wait_for(10));
        EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
    }
    M4OSA_UInt32 state()
    {
        M4OSA_UInt32 s = 99;
        EXPECT_EQ(DHVSWVTIL_getCallState(ctx, &s), M4NO_ERROR);
        return s;
    }
};

TEST_F(Vtil, ACallRunsOnTheWorkerThreadsAndTheEndOfCallChainEndsThemAll)
{
    RemoteThread remote(pty.master());
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    EXPECT_EQ(state(), 1u);
    DHVSWVTIL_Options options{128, 0, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(DHVSWVTIL_setVideoTelephonyOptions(ctx, &options), M4NO_ERROR);

    DHVSWVTIL_CallPrefs p = prefs();
    EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
    EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 0, nullptr), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(events.wait_for(18));
    EXPECT_EQ(state(), 2u);
    M4OSA_UInt8 frame[M4VT_LOCAL_FRAME_SIZE];
    EXPECT_EQ(DHVSWVTIL_CaptureLocalFrame(ctx, frame), M4ERR_STATE);

    EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), (M4OSA_ERR)0x50010002);
    EXPECT_EQ(state(), 3u);
    EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), M4ERR_STATE);
    for (M4OSA_UInt32 bit : {1u, 4u, 16u, 64u})
        ASSERT_TRUE(events.wait_for(0, bit)) << "channel " << bit;
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 16), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 64), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(3));
    ASSERT_TRUE(events.wait_for(20, 0xFFFFFFFFu));

    // Operations nothing in the library calls: call information, frame rate, trade-off.
    KBTVTELS_callInfo info{};
    EXPECT_EQ(DHVSWVTIL_getCallInfo(ctx, &info), M4NO_ERROR);
    EXPECT_EQ(info.muxLevel, 3u);
    EXPECT_EQ(KBTVTELS_AppSetTxVideoFrameRate(3), M4ERR_PARAMETER);
    EXPECT_EQ(KBTVTELS_AppSetTxVideoFrameRate(2), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppTriggerIFrame(gKBTVTELS_AppContext, 2), M4ERR_PARAMETER);
    EXPECT_EQ(KBTVTELS_AppTriggerIFrame(gKBTVTELS_AppContext, 0), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_sendTemporalSpatialTradeOff(ctx, 11), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_app_sendRTDRequest(gKBTVTELS_AppContext), M4NO_ERROR);
    M4OSA_UInt8 connected = 0;
    EXPECT_EQ(KBTVTELS_AppIsVideoCallConnected(&connected), M4NO_ERROR);
    EXPECT_EQ(connected, 1);

    // In call: the local frame is the camera's; the current transmit mode answers at once.
    EXPECT_EQ(DHVSWVTIL_CaptureLocalFrame(ctx, frame), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_setTxMediaMode(ctx, 17), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(17, 0xFFFFFFFFu));

    EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(19));
    ASSERT_TRUE(events.wait_for(10));
    EXPECT_EQ(state(), 4u);
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
    remote.join();
    EXPECT_TRUE(remote.remote.idle());

    // The order of the call's own events.
    std::vector<M4OSA_UInt32> order;
    for (M4OSA_UInt32 k : events.kinds())
        if (k == 2 || k == 3 || k == 10)
            order.push_back(k);
    EXPECT_EQ(order, (std::vector<M4OSA_UInt32>{2, 3, 10}));
}

// The network dumps asked for before the initialisation hold the line's bytes: the transmit
// dump every byte the engine put on the pty, as the far side read it; the receive dump the far
// side's bytes as the engine read them, each bit-reversed from the line's order.
TEST_F(Vtil, TheNetworkDumpsHoldWhatCrossedTheLine)
{
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(KBTVTELS_AppSetDumpFolder((dir.path() + "/").c_str()), M4NO_ERROR);
    ASSERT_EQ(DHVSWVTIL_enableDataDumps(1, 0, 0), M4NO_ERROR);
    RemoteThread remote(pty.master());
    remote.remote.keepLine = true;
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    DHVSWVTIL_CallPrefs p = prefs();
    EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
    EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 0, nullptr), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(events.wait_for(18));
    EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), (M4OSA_ERR)0x50010002);
    for (M4OSA_UInt32 bit : {1u, 4u, 16u, 64u})
        ASSERT_TRUE(events.wait_for(0, bit)) << "channel " << bit;
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 16), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 64), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(3));
    EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(10));
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
    remote.join();
    EXPECT_EQ(DHVSWVTIL_enableDataDumps(0, 0, 0), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppSetDumpFolder(nullptr), M4NO_ERROR);
    uint8_t rest[512];
    for (ssize_t r; (r = ::read(pty.master(), rest, sizeof rest)) > 0;)
        remote.remote.lineIn.insert(remote.remote.lineIn.end(), rest, rest + r);

    std::string tx, rx;
    ASSERT_TRUE(zjx::ReadFileToString(reinterpret_cast<const char*>(gNWTxFileName), &tx));
    ASSERT_TRUE(zjx::ReadFileToString(reinterpret_cast<const char*>(gNWRxFileName), &rx));
    const std::vector<uint8_t>& in = remote.remote.lineIn;
    ASSERT_GT(in.size(), 1600u) << "ten slices at least went out";
    EXPECT_TRUE(tx == std::string(in.begin(), in.end()))
        << tx.size() << " bytes dumped, " << in.size() << " read from the line";
    // The engine reads the far side's bytes from its device's opening on: a run of them.
    ASSERT_GT(rx.size(), 1600u);
    std::string mirrored;
    for (uint8_t b : remote.remote.lineOut) {
        uint8_t m = 0;
        for (int bit = 0; bit < 8; ++bit)
            m = static_cast<uint8_t>(m | (((b >> bit) & 1) << (7 - bit)));
        mirrored.push_back(static_cast<char>(m));
    }
    EXPECT_NE(mirrored.find(rx), std::string::npos) << "not a run of the far side's bytes";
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

// A recording of a far end that sends nothing cannot be written: its close is a failure
// (event 13 with the writer's refusal), never the closed event, and no file is left. A far end
// sending audio alone is recorded: the close is reported and the file holds its AMR track.
TEST_F(Vtil, ARecordingIsClosedWithAFileOnlyWhenTheFarEndSentMedia)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    if (getenv("VT_TRACE")) {
        gVTInterfaceTraceLevel = 3;
        gVTelSTraceLevel = gCallControlTraceLevel = 3;
        (void)DHVEVTELS_App_SetTraceLevel(3);
    }
    zjx::testing::ScratchDir dir{"vtilrecord"};
    RemoteThread remote(pty.master());
    // 12.2 kbit/s AMR frames in IF2 form: frame type 7, 31 bytes.
    remote.remote.audioFrame.assign(31, 0);
    remote.remote.audioFrame[0] = 0x07;
    for (size_t i = 1; i < 31; ++i)
        remote.remote.audioFrame[i] = static_cast<uint8_t>(0x35 * i);
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    DHVSWVTIL_CallPrefs p = prefs();
    EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
    EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 0, nullptr), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(events.wait_for(18));
    EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), (M4OSA_ERR)0x50010002);
    for (M4OSA_UInt32 bit : {1u, 4u, 16u, 64u})
        ASSERT_TRUE(events.wait_for(0, bit)) << "channel " << bit;
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 16), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 64), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(3));

    const std::string silent = dir.file("silent.3gp");
    // A recording request whose two leading fields are not both 0 (the bridge hands the image
    // type in the second) is refused and records nothing.
    for (auto [imageType, kind] : {std::pair<M4OSA_UInt32, M4OSA_UInt32>{1, 0}, {2, 0}, {0, 1}}) {
        DHVSWVTIL_FeatureRecord refused{
            imageType, nullptr, const_cast<M4OSA_Char*>(silent.c_str()), kind, 300000};
        EXPECT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 2, &refused), M4ERR_PARAMETER)
            << imageType << " " << kind;
    }
    DHVSWVTIL_FeatureRecord first{0, nullptr, const_cast<M4OSA_Char*>(silent.c_str()), 0, 0};
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 2, &first), M4NO_ERROR);
    EXPECT_EQ(events.status_of(11), 0u);
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 2, -1, nullptr), M4NO_ERROR);
    const M4OSA_UInt32 failure = events.status_of(13);
    EXPECT_NE(failure, 0xFFFFFFFFu) << "the failed close is told";
    EXPECT_NE(failure, 0u) << "with the writer's refusal";
    EXPECT_EQ(events.count(12), 1u) << "the recording's end is told";
    EXPECT_EQ(events.status_of(12), failure) << "with the failure, not as a closed recording";
    EXPECT_NE(::access(silent.c_str(), F_OK), 0) << "no file for a recording without frames";

    const std::string spoken = dir.file("spoken.3gp");
    DHVSWVTIL_FeatureRecord second{0, nullptr, const_cast<M4OSA_Char*>(spoken.c_str()), 0, 0};
    remote.remote.sendAudio = true;
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 2, &second), M4NO_ERROR);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return events.count(11) == 2; }, seconds(20)));
    const unsigned from = remote.remote.audioSent;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return remote.remote.audioSent >= from + 100; }, seconds(8)));
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 2, -1, nullptr), M4NO_ERROR);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return events.count(12) == 2; }, seconds(20)));
    EXPECT_EQ(events.statuses(12), (std::vector<M4OSA_UInt32>{failure, 0}))
        << "the audio recording is closed";
    remote.remote.sendAudio = false;
    const std::string streams = run_text(ffprobe
        + " -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames "
          "-of default=nw=1 "
        + spoken + " 2>&1");
    EXPECT_NE(streams.find("codec_name=amr_nb"), std::string::npos) << streams;
    EXPECT_EQ(streams.find("codec_type=video"), std::string::npos) << streams;
    const size_t at = streams.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << streams;
    EXPECT_GE(std::stoi(streams.substr(at + 15)), 40) << streams;

    EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(10));
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
}

// A recording on a medium that takes no byte (a full disk) fails in its writer while the far
// end speaks: the writer takes nothing more, as at its size limit, and the feature error is told
// once however long the far end goes on; the stop's failed close is told again (a new request),
// nothing is closed whole, and the writer goes once, however the call ends.
TEST_F(Vtil, ARecordingOnAFullDiskIsToldOnceAndItsWriterGoesOnce)
{
    RemoteThread remote(pty.master());
    remote.remote.audioFrame.assign(31, 0);
    remote.remote.audioFrame[0] = 0x07;
    for (size_t i = 1; i < 31; ++i)
        remote.remote.audioFrame[i] = static_cast<uint8_t>(0x35 * i);
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    DHVSWVTIL_CallPrefs p = prefs();
    EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
    EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 0, nullptr), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(2));
    ASSERT_TRUE(events.wait_for(18));
    EXPECT_EQ(DHVSWVTIL_callStart(ctx, 255), (M4OSA_ERR)0x50010002);
    for (M4OSA_UInt32 bit : {1u, 4u, 16u, 64u})
        ASSERT_TRUE(events.wait_for(0, bit)) << "channel " << bit;
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 16), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_startMedia(ctx, 64), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(3));
    remote.remote.sendAudio = true;
    DHVSWVTIL_FeatureRecord full{0, nullptr, const_cast<M4OSA_Char*>("/dev/full"), 0, 0};
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 2, &full), M4NO_ERROR);
    EXPECT_EQ(events.status_of(11), 0u);
    const unsigned from = remote.remote.audioSent;
    EXPECT_EQ(events.status_of(13), 0u) << "the writer stopped taking units, as at its limit";
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] { return remote.remote.audioSent >= from + 250; }, seconds(8)));
    EXPECT_EQ(events.count(13), 1u) << "told once while the far end goes on";
    ASSERT_EQ(DHVSWVTIL_switchFeature(ctx, 2, -1, nullptr), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
    ASSERT_TRUE(events.wait_for(10));
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
    EXPECT_EQ(events.count(12), 1u) << "the recording's end is told";
    EXPECT_NE(events.status_of(12), 0u) << "with its failure: no recording was closed whole";
    EXPECT_EQ(events.count(13), 2u) << "the stop's failed close, after the new request";
}

TEST_F(Vtil, TheCallStateRefusesMisplacedRequestsAndCleanUpEndsIdleThreads)
{
    // The levels set before the initialisation are the engine's trace levels as given: a stack
    // level beyond the highest one still sets the stack adapter's modules.
    EXPECT_EQ(DHVSWVTIL_setTraceLevel(0, 2, 0, 4), M4NO_ERROR);
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_setTraceLevel(0, 0, 0, 0), M4NO_ERROR);
    for (auto [group, level] :
        {std::pair<M4OSA_UInt32, M4OSA_UInt32>{0x04, 2}, {0x08, 2}, {0x01, 0}, {0x20, 4}}) {
        M4OSA_UInt32 got = 99;
        EXPECT_EQ(KBTVTELS_dbg_getTraceLevel(group, &got), M4NO_ERROR);
        EXPECT_EQ(got, level) << "group " << group;
    }
    M4OSA_UInt8 frame[M4VT_LOCAL_FRAME_SIZE];
    DHVSWVTIL_FeatureRecord record{};
    // Nothing to hang up before a pre-start; frames and features wait for their states.
    EXPECT_EQ(DHVSWVTIL_callHangUp(ctx, 0), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_CaptureLocalFrame(ctx, frame), M4ERR_STATE);
    EXPECT_EQ(DHVSWVTIL_setCameraParams(ctx, "zoom", "2"), M4ERR_STATE);
    EXPECT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 2, &record), M4ERR_STATE);
    EXPECT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 0, &record), M4ERR_STATE);
    EXPECT_EQ(DHVSWVTIL_startFeature(ctx, 9, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(DHVSWVTIL_setCameraId(ctx, 4), M4ERR_PARAMETER);
    EXPECT_EQ(DHVSWVTIL_callStart(nullptr, 255), M4ERR_PARAMETER);
    EXPECT_EQ(DHVSWVTIL_sendUserInputIndication(ctx, nullptr), M4ERR_PARAMETER);
    M4OSA_Char version[16] = {};
    EXPECT_EQ(DHVSWVTIL_getVersion(ctx, version), M4NO_ERROR);
    EXPECT_STREQ(version, "RK4_1.3.0");

    DHVSWVTIL_CallPrefs p = prefs();
    EXPECT_EQ(DHVSWVTIL_callPreStart(ctx, &p, 0), (M4OSA_ERR)0x50010002);
    ASSERT_TRUE(events.wait_for(2));
    EXPECT_EQ(DHVSWVTIL_switchFeature(ctx, -1, 0, &record), M4NO_ERROR); // camera in state 2
    ASSERT_TRUE(events.wait_for(18));
    // A caller blocked in the interface layer goes on when another thread unblocks it, and the
    // critical section is free again afterwards.
    std::atomic<bool> released{false};
    std::thread blocked([&] {
        EXPECT_EQ(DHVSWVTIL_blockVTIL(ctx), M4NO_ERROR);
        released = true;
    });
    EXPECT_EQ(DHVSWVTIL_UnblockVTIL(ctx), M4NO_ERROR);
    blocked.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(DHVSWVTIL_enterCriticalSection(ctx), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_exitCriticalSection(ctx), M4NO_ERROR);
    // Out of call the round trip cannot be asked for.
    EXPECT_EQ(KBTVTELS_app_sendRTDRequest(gKBTVTELS_AppContext), M4ERR_STATE);

    // Clean-up without a call: the end-of-call chain runs first, every thread ends.
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
    EXPECT_EQ(DHVSWVTIL_cleanup(nullptr), M4NO_ERROR);
}

// An event listener that does not return (Java's listener waiting for a lock that the thread
// calling the clean-up holds) stalls the end-of-call chain at its last step, the clean-up-done
// event on the protocol thread. The clean-up gives up at its bound with M4ERR_STATE and leaves
// the context whole; once the listener returns, a clean-up of the same context releases it all.
TEST_F(Vtil, ACleanUpWhoseEndOfCallChainStallsIsRefusedAtItsBound)
{
    struct StalledListener {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, released = false;
        static M4OSA_ERR callback(M4OSA_Void* self, M4OSA_UInt32 event, M4OSA_Void*, M4OSA_UInt32)
        {
            auto* l = static_cast<StalledListener*>(self);
            if (event != 10)
                return M4NO_ERROR;
            std::unique_lock<std::mutex> g(l->lock);
            l->held = true;
            l->changed.notify_all();
            l->changed.wait(g, [l] { return l->released; });
            return M4NO_ERROR;
        }
        void release()
        {
            std::lock_guard<std::mutex> g(lock);
            released = true;
            changed.notify_all();
        }
        bool is_held()
        {
            std::lock_guard<std::mutex> g(lock);
            return held;
        }
    } listener;
    ASSERT_EQ(DHVSWVTIL_init(&ctx, StalledListener::callback, &listener, nullptr, 0), M4NO_ERROR);
    std::atomic<bool> returned{false};
    std::atomic<M4OSA_ERR> result{M4NO_ERROR};
    std::thread cleaner;
    {
        // The 10 s bound passes in 100 ms.
        zjx::testing::FastClock fast(100);
        cleaner = std::thread([&] {
            result = DHVSWVTIL_cleanup(ctx);
            returned = true;
        });
        EXPECT_TRUE(zjx::testing::wait_until([&] { return listener.is_held(); }))
            << "the chain reached its clean-up-done event";
        EXPECT_TRUE(zjx::testing::wait_until([&] { return returned.load(); }, seconds(5)))
            << "the clean-up waits for ever for the stalled chain";
        listener.release();
        cleaner.join();
    }
    EXPECT_EQ(result.load(), M4ERR_STATE);
    if (result.load() == M4ERR_STATE)
        EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
}

TEST_F(Vtil, TheEngineGetsTheVendorIdentificationBoundedOrTheDefaults)
{
    // No record: the library's own identification.
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    const KBTVTELS_userParams* u = gKBTVTELS_AppContext->userParams;
    EXPECT_EQ(u->vendorIdKind, 0u);
    EXPECT_STREQ(u->objectId, "DHV Software");
    EXPECT_STREQ(u->productNumber, "VLX-T350A");
    EXPECT_STREQ(u->version, "RK4_1.3.0");
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);

    // A T.35 record keeps its codes and sends no object identifier; texts are cut to 256.
    std::string product(300, 'p');
    M4OSA_Char version[] = "2.0";
    MKBTVTELS_vendorId_params vendor{};
    vendor.kind = 1;
    vendor.t35CountryCode = 0xB5;
    vendor.t35Extension = 1;
    vendor.manufacturerCode = 0x1234;
    vendor.productNumber = product.data();
    vendor.productVersion = version;
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, &vendor, 0), M4NO_ERROR);
    u = gKBTVTELS_AppContext->userParams;
    EXPECT_EQ(u->vendorIdKind, 1u);
    EXPECT_EQ(u->objectId, nullptr);
    EXPECT_EQ(u->t35CountryCode, 0xB5);
    EXPECT_EQ(u->manufacturerCode, 0x1234);
    EXPECT_EQ(std::string(u->productNumber), std::string(256, 'p'));
    EXPECT_STREQ(u->version, "2.0");
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
}

// The library clock in milliseconds as the platform gives it: wall-clock seconds times 1000 plus
// the milliseconds, in 31 bits.
double wall_ms()
{
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    return double((uint32_t(tv.tv_sec) * 1000u + uint32_t(tv.tv_usec) / 1000u) & 0x7FFFFFFFu);
}

// The completions of a camera start and of the two frame captures, which nothing in the library
// asks for, raise their events with the result and no parameter; the engine's clock hooks give
// the library clock, the audio clock the same one, and its sleep hook does not wait.
TEST_F(Vtil, TheUnaskedCompletionsRaiseTheirEventsAndTheHooksGiveTheLibraryClock)
{
    ASSERT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, nullptr, 0), M4NO_ERROR);
    KBTVTELS_AppContext* app = gKBTVTELS_AppContext;
    const struct {
        M4OSA_ERR (*completion)(M4OSA_Context, M4OSA_UInt32);
        M4OSA_UInt32 event, result;
    } cases[] = {{KBTVTELS_App_CB_StartCamera, 65535, M4NO_ERROR},
        {KBTVTELS_App_CB_CaptureLocalFrame, 7, M4ERR_ALLOC},
        {KBTVTELS_App_CB_CaptureRemoteFrame, 6, 0x80000004}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.completion(app, c.result), M4NO_ERROR);
        ASSERT_EQ(events.count(c.event), 1u) << c.event;
        EXPECT_EQ(events.status_of(c.event), c.result) << c.event;
        EXPECT_TRUE(events.wait_for(c.event, 0xFFFFFFFFu)) << "no parameter with " << c.event;
    }

    const KBTVTELS_userParams* u = app->userParams;
    EXPECT_EQ(u->systemClock, &VTelSApp_systemClock);
    EXPECT_EQ(u->audioClock, &VTelSApp_systemClock);
    EXPECT_EQ(u->sleep, &VTelSApp_sleepFunction);
    const double before = wall_ms();
    const double system = VTelSApp_systemClock(app), audio = VTelSApp_audioClock(app);
    const double after = wall_ms();
    EXPECT_LE(before, system);
    EXPECT_LE(system, audio);
    EXPECT_LE(audio, after);
    const auto start = std::chrono::steady_clock::now();
    VTelSApp_sleepFunction(app, 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(DHVSWVTIL_cleanup(ctx), M4NO_ERROR);
}

TEST(VtilQueue, AFullQueueRefusesTheMessageAndItsPayloadIsFreed)
{
    M4OSA_Context queue = nullptr;
    ASSERT_EQ(M4OSA_CreateQueue(&queue, "VT_ProtoThreadMSGQueue"), M4NO_ERROR);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(DHVVTIL_post(queue, DHVVTIL_MSG_PROTO_TICK, nullptr, "tick", "lost"), M4NO_ERROR);
    // The seventh is lost; its payload does not leak (the sanitizer's leak check sees it).
    auto* payload = static_cast<M4OSA_UInt8*>(M4OSA_malloc(1, 0x0200, "TSTO Req Message"));
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(
        DHVVTIL_post(queue, DHVVTIL_MSG_TSTO, payload, "TSTO Req Message", "lost"), M4ERR_ALLOC);
    // The six taken in order, each freed by its taker.
    for (int i = 0; i < 6; ++i) {
        DHVVTIL_ThreadMsg* m = nullptr;
        M4OSA_UInt32 word = 7;
        ASSERT_EQ(DHVVTIL_ThreadRcvMsg(queue, &m, 0, &word), M4NO_ERROR);
        EXPECT_EQ(m->type, DHVVTIL_MSG_PROTO_TICK);
        EXPECT_EQ(word, 0u);
        DHVVTIL_freeMsg(m);
    }
    EXPECT_EQ(DHVVTIL_ThreadRcvMsg(queue, nullptr, 0, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(M4OSA_DestroyQueue(queue), M4NO_ERROR);
}

// Loopback test mode: no data channel; the test terminal inside the library answers the call
// over the in-memory link, and once the call is up the engine's stream comes back to itself:
// the live camera's pictures (the stand-in camera's frame n is grey of luma n), taken through
// the feature engine's video bridge, encoded, echoed and decoded, reach the remote-video
// surface.
TEST_F(Vtil, ALoopbackCallIsAnsweredByTheTestTerminalInsideTheLibrary)
{
    const int handle = vtandroid::Surface::create();
    gRemoteSurface = vtandroid::Surface::fromHandle(handle);
    start_loopback_call();
    KBTVTELS_callInfo info{};
    EXPECT_EQ(DHVSWVTIL_getCallInfo(ctx, &info), M4NO_ERROR);
    EXPECT_EQ(info.txVideoCodec, 0u); // the test terminal took the engine's MPEG-4
    // Camera pictures come back: grey, not the black the bridge gives without a camera.
    const bool grey = zjx::testing::wait_until(
        [&] {
            std::vector<uint8_t> frame = gRemoteSurface->lastFrame();
            if (frame.size() < 2 * 176 * 144)
                return false;
            const unsigned pixel = frame[2 * (72 * 176 + 88)] | frame[2 * (72 * 176 + 88) + 1] << 8;
            const unsigned r = pixel >> 11, g = (pixel >> 5) & 0x3F, b = pixel & 0x1F;
            return g > 8 && std::abs(int(r * 2) - int(g)) <= 4
                && std::abs(int(b * 2) - int(g)) <= 4;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    EXPECT_TRUE(grey);
    end_call();
    gRemoteSurface.reset();
    vtandroid::Surface::destroy(handle);
}

// The transmit and receive dumps asked for before the initialisation, in a loopback call: only
// the four files asked for are made, the video and audio the engine encoded as it sent them
// (an MPEG-4 stream ffprobe reads as QCIF pictures, AMR-NB 12.2 frames in IF2), and the
// receive dumps the same units come back, in order.
TEST_F(Vtil, TheMediaDumpsHoldWhatTheEngineSentAndGotBack)
{
    ZJX_REQUIRE_TOOL(ffprobe, "ffprobe", "ffmpeg");
    zjx::testing::ScratchDir dir;
    ASSERT_EQ(KBTVTELS_AppSetDumpFolder((dir.path() + "/").c_str()), M4NO_ERROR);
    ASSERT_EQ(DHVSWVTIL_enableDataDumps(0, 1, 1), M4NO_ERROR);
    start_loopback_call();
    // Two seconds of media each way, on the call's own clock.
    std::string videoRx;
    (void)zjx::testing::wait_until(
        [&] {
            return zjx::ReadFileToString(
                       reinterpret_cast<const char*>(gAvsVideoRxFileName), &videoRx)
                && videoRx.size() > 8000;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    end_call();
    EXPECT_EQ(DHVSWVTIL_enableDataDumps(0, 0, 0), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_AppSetDumpFolder(nullptr), M4NO_ERROR);

    std::vector<std::string> names;
    for (const char* n : {reinterpret_cast<const char*>(gAvsAudioTxFileName),
             reinterpret_cast<const char*>(gAvsVideoTxFileName),
             reinterpret_cast<const char*>(gAvsAudioRxFileName),
             reinterpret_cast<const char*>(gAvsVideoRxFileName)})
        names.push_back(n);
    EXPECT_EQ(run_text("ls " + dir.path() + " | wc -l"), "4\n") << run_text("ls " + dir.path());
    std::string audioTx, videoTx, audioRx;
    ASSERT_TRUE(zjx::ReadFileToString(names[0], &audioTx));
    ASSERT_TRUE(zjx::ReadFileToString(names[1], &videoTx));
    ASSERT_TRUE(zjx::ReadFileToString(names[2], &audioRx));
    ASSERT_TRUE(zjx::ReadFileToString(names[3], &videoRx));
    std::printf("dumps: audio %zu/%zu, video %zu/%zu bytes\n", audioTx.size(), audioRx.size(),
        videoTx.size(), videoRx.size());

    // The video sent: QCIF MPEG-4 pictures, as ffprobe reads the stream.
    const std::string probe = run_text(ffprobe
        + " -v error -f m4v -count_frames -select_streams v:0 -show_entries "
          "stream=codec_name,width,height,nb_read_frames -of csv=p=0 "
        + names[1]);
    int width = 0, height = 0, frames = 0;
    char codec[32] = {};
    ASSERT_EQ(std::sscanf(probe.c_str(), "%31[^,],%d,%d,%d", codec, &width, &height, &frames), 4)
        << probe;
    EXPECT_STREQ(codec, "mpeg4");
    EXPECT_EQ(width, 176);
    EXPECT_EQ(height, 144);
    EXPECT_GE(frames, 10);
    // The audio sent: whole 31-byte IF2 frames of the 12.2 kbit/s mode (frame type 7 in the low
    // four bits of each frame's first byte).
    ASSERT_GT(audioTx.size(), 31u * 50) << "a second of speech frames";
    EXPECT_EQ(audioTx.size() % 31, 0u);
    for (size_t i = 0; i < audioTx.size(); i += 31)
        ASSERT_EQ(audioTx[i] & 0x0F, 7) << "frame " << i / 31;
    // What came back is what went out: the received units are a run of the sent ones.
    ASSERT_GT(videoRx.size(), 4000u);
    EXPECT_NE(videoTx.find(videoRx.substr(0, 4000)), std::string::npos);
    ASSERT_GT(audioRx.size(), 31u * 25);
    EXPECT_NE(audioTx.find(audioRx.substr(0, 31 * 25)), std::string::npos);
}

TEST_F(Vtil, AFailedInitialisationLeavesNothingRunning)
{
    // A vendor identification of an unknown kind is refused: the initialisation undoes every
    // stage.
    MKBTVTELS_vendorId_params vendor{};
    vendor.kind = 2;
    EXPECT_EQ(DHVSWVTIL_init(&ctx, Events::callback, &events, &vendor, 0), M4ERR_PARAMETER);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_TRUE(events.kinds().empty());
}

} // namespace
