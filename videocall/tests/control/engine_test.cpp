// The engine through its API over a real data channel: a pty pair whose far end is a stand-in
// 3G-324M terminal built from the same embedded configuration. A call is pre-started, started,
// its channels open and are reported, transmit media is started, and the hang-up ends it; a
// misplaced request ends a call through the internal reset; the protocol tick keeps its cadence
// on the engine's clock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_T2.h"
#include "KBTVTELS_api.h"
#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Trace.h"
#include "KBTVTELS_mux_api.h"
#include "M4VT_Glue.h"
#include "h324m/rv3g324m.h"
#include "recorder_stand_in.h"
#include "stand_in_remote.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

namespace {

using std::chrono::milliseconds;
using videocall_test::Remote;

double steady_ms(M4OSA_Context)
{
    return std::chrono::duration<double, std::milli>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// What the engine's completion records and application callbacks reported, in order.
struct Seen {
    std::vector<std::string> events;
    void add(const std::string& name, M4OSA_UInt32 value)
    {
        events.push_back(name + ":" + std::to_string(value));
    }
    std::string text() const
    {
        std::string s;
        for (const auto& e : events)
            s += e + " ";
        return s;
    }
    bool has(const std::string& e) const
    {
        for (const auto& x : events)
            if (x == e)
                return true;
        return false;
    }
};

#define RECORD(name)                                                                               \
    [](M4OSA_Context s, M4OSA_ERR v) -> M4OSA_ERR {                                                \
        static_cast<Seen*>(s)->add(name, v);                                                       \
        return M4NO_ERROR;                                                                         \
    }

KBTVTELS_CallBackContext* record(Seen& seen, KBTVTELS_CallBackPtrFct f)
{
    KBTVTELS_CallBackContext* r = nullptr;
    EXPECT_EQ(KBTVTELS_initCallback(&r, &seen, f), M4NO_ERROR);
    return r;
}

struct EngineCall : ::testing::Test {
    zjx::testing::PtyPair pty;
    KBTVTELS_NetworkContext* nw = nullptr;
    KBTVTELS_CtrlContext* engine = nullptr;
    KBTVTELS_userParams params{};
    Seen seen;
    KBTVTELS_Vtels_CBTbl table{};

    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal (/dev/ptmx) on this machine";
        ASSERT_EQ(KBTVTELS_App_3GNetSetDevicePath(pty.slave_path().c_str()), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 0), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_DEVICE, nullptr), M4NO_ERROR);
        params.configName = "3g324mconfig.val";
        params.systemClock = steady_ms;
        params.audioClock = steady_ms;
        params.appContext = &seen;
        params.productNumber = "VLX-T350A";
        params.version = "RK4_1.3.0";
        EXPECT_EQ(KBTVTELS_initCallback(&params.vendorIdCb, &seen, RECORD("vendor")), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_initCallback(&params.userInputCb, &seen, RECORD("uii")), M4NO_ERROR);
        table.KBTVTELS_App_CB_recvTerminalType = RECORD("terminalType");
        ASSERT_EQ(KBTVTELS_init(&engine, &params, &table), M4NO_ERROR);
    }
    void TearDown() override
    {
        if (engine) {
            EXPECT_EQ(KBTVTELS_cleanUp(engine), M4NO_ERROR);
        }
        EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR);
    }
    M4OSA_UInt32 state()
    {
        M4OSA_UInt32 s = 99;
        EXPECT_EQ(KBTVTELS_getCallState(engine, &s), M4NO_ERROR);
        return s;
    }
    // Protocol ticks (and the remote's) until done() holds.
    template <typename Done> bool run_until(Done done, Remote* remote = nullptr)
    {
        return zjx::testing::wait_until(
            [&] {
                (void)KBTVTELS_protocolRunLoop(engine);
                (void)KBTVTelS_mediaRunLoop(engine);
                if (remote)
                    remote->step();
                return done();
            },
            std::chrono::seconds(20), milliseconds(5));
    }
    // Pre-start, start and transmit media up to the running call.
    void start_call(Remote& remote)
    {
        ASSERT_EQ(KBTVTELS_callPreStart(engine, record(seen, RECORD("prestart")),
                      record(seen, RECORD("stop")), nullptr),
            KBTVTELS_IO_PENDING);
        ASSERT_TRUE(run_until([&] { return seen.has("prestart:0"); }));
        KBTVTELS_callParams p = call_params();
        ASSERT_EQ(KBTVTELS_callStart(engine, nw, &p, record(seen, RECORD("start")),
                      record(seen, RECORD("channels")), nullptr),
            KBTVTELS_IO_PENDING);
        ASSERT_TRUE(run_until([&] { return seen.has("channels:85"); }, &remote)) << seen.text();
        ASSERT_EQ(KBTVTELS_startTxMedia(engine, 16 | 64), M4NO_ERROR);
        ASSERT_TRUE(run_until([&] { return seen.has("start:0"); }, &remote));
        ASSERT_EQ(state(), KBTVTELS_STATE_IN_CALL);
    }
    KBTVTELS_callParams call_params() const
    {
        return KBTVTELS_callParams{
            3, 1, 17, 0, 0, 40000, 75, 1, 12200, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};
    }
};

TEST_F(EngineCall, ACallSetsUpOverThePtyReportsItsChannelsAndEndsWithTheHangUp)
{
    Remote remote(pty.master());
    if (getenv("ENGINE_TRACE")) {
        EXPECT_EQ(KBTVTELS_dbg_init(), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_dbg_setTraceLevel(1, 0x3f, 3), M4NO_ERROR);
        gVTInterfaceTraceLevel = 3;
    }
    ASSERT_EQ(KBTVTELS_callPreStart(
                  engine, record(seen, RECORD("prestart")), record(seen, RECORD("stop")), nullptr),
        KBTVTELS_IO_PENDING);
    EXPECT_EQ(state(), KBTVTELS_STATE_PRESTARTING);
    ASSERT_TRUE(run_until([&] { return seen.has("prestart:0"); }));
    EXPECT_EQ(state(), KBTVTELS_STATE_PRESTARTED);

    KBTVTELS_callParams p = call_params();
    ASSERT_EQ(KBTVTELS_callStart(engine, nw, &p, record(seen, RECORD("start")),
                  record(seen, RECORD("channels")), record(seen, RECORD("firstFrame"))),
        KBTVTELS_IO_PENDING);
    EXPECT_EQ(state(), KBTVTELS_STATE_STARTING);
    // Every channel opens: audio and video both ways (1 + 4 + 16 + 64).
    const bool opened = run_until([&] { return seen.has("channels:85"); }, &remote);
    ASSERT_TRUE(opened) << seen.text();
    EXPECT_EQ(state(), KBTVTELS_STATE_STARTING);
    EXPECT_FALSE(seen.has("start:0")); // transmit media was not asked for yet
    ASSERT_EQ(KBTVTELS_startTxMedia(engine, 16 | 64), M4NO_ERROR);
    ASSERT_TRUE(run_until([&] { return seen.has("start:0"); }, &remote));
    EXPECT_EQ(state(), KBTVTELS_STATE_IN_CALL);
    EXPECT_TRUE(seen.has("terminalType:40"));
    // The remote's vendor identification arrived and reads back.
    ASSERT_TRUE(
        run_until([&] { return seen.has("vendor:" + std::to_string(0x1002000F)); }, &remote));
    KBTVTELS_CcVendorId vendor{};
    ASSERT_EQ(KBTVTELS_remoteVendorId(engine, &vendor), M4NO_ERROR);
    EXPECT_EQ(vendor.kind, 1u);
    EXPECT_EQ(vendor.t35CountryCode, 0xB5);
    EXPECT_EQ(vendor.manufacturerCode, 0x4242);
    EXPECT_STREQ(vendor.productNumber, "REMOTE-1");
    EXPECT_STREQ(vendor.version, "9.9");

    // User input both ways: the remote's keys reach the engine's record and read back; the
    // engine's are sent on a protocol tick.
    ASSERT_TRUE(remote.send_user_input("123#"));
    ASSERT_TRUE(run_until([&] { return seen.has("uii:" + std::to_string(0x10020005)); }, &remote));
    M4OSA_Char keys[512] = {};
    M4OSA_UInt32 length = sizeof keys, kind = 9;
    ASSERT_EQ(KBTVTELS_receiveUII(engine, keys, &length, &kind, nullptr), M4NO_ERROR);
    EXPECT_EQ(std::string(keys, length), "123#");
    EXPECT_EQ(kind, 2u);
    ASSERT_EQ(KBTVTELS_sendUserInput(engine, "42", 2, 2, nullptr, 0, 0), M4NO_ERROR);
    ASSERT_TRUE(run_until([&] { return !remote.userInputs.empty(); }, &remote));
    EXPECT_EQ(remote.userInputs[0], "42");

    KBTVTELS_callInfo info{};
    ASSERT_EQ(KBTVTELS_getCallInfo(engine, &info), M4NO_ERROR);
    EXPECT_EQ(info.muxLevel, 3u);
    EXPECT_EQ(info.txMediaMode, 17u);
    EXPECT_EQ(info.txAudioCodec, 1u);
    // The remote opened H.263, was refused as conflicting with the master's MPEG-4 and followed.
    EXPECT_EQ(info.rxVideoCodec, 0u);
    EXPECT_EQ(remote.rejectCauses, std::vector<std::string>{"masterSlaveConflict"});
    EXPECT_EQ(remote.reopened, std::vector<std::string>{"genericVideoCapability"});
    EXPECT_EQ(info.txVideoCodec, 0u); // both offer MPEG-4 and it is preferred

    // In call a trade-off value reaches call control, which sends it on the next tick.
    EXPECT_EQ(KBTVTELS_sendTSTO(engine, 31), M4NO_ERROR);
    EXPECT_EQ(state(), KBTVTELS_STATE_IN_CALL);

    const char callRecord[8] = {};
    ASSERT_EQ(KBTVTELS_callHangUp(engine, callRecord, 0), KBTVTELS_IO_PENDING);
    EXPECT_EQ(state(), KBTVTELS_STATE_HANGING_UP);
    ASSERT_TRUE(run_until([&] { return seen.has("stop:0") && remote.idle(); }, &remote));
    EXPECT_EQ(state(), KBTVTELS_STATE_IDLE);

    // The order the application sees: prepared, channels, started, stopped.
    std::vector<std::string> order;
    for (const auto& e : seen.events)
        if (e.rfind("prestart", 0) == 0 || e.rfind("start", 0) == 0 || e.rfind("stop", 0) == 0)
            order.push_back(e);
    EXPECT_EQ(order, (std::vector<std::string>{"prestart:0", "start:0", "stop:0"}));
}

// Frames put into the transmit pools leave as AL-SDUs (video cut to 140 bytes) and arrive at the
// remote whole; the remote's SDUs are cut into audio frames and gathered into video frames in
// the receive pools; every pool block comes back once the stack is done with it.
TEST_F(EngineCall, MediaAccessUnitsCrossTheMultiplexerBothWays)
{
    // A call recorder is registered: it learns the received streams and records received video.
    videocall_test::Recorder recorder;
    M4OSA_Void* recorderInterface[3];
    recorder.fill(recorderInterface);
    ASSERT_EQ(KBTVTELS_setFileRecordInterface(engine, recorderInterface, &recorder), M4NO_ERROR);
    Remote remote(pty.master());
    start_call(remote);
    // MPEG-4 QCIF (the master's codec, which the remote followed) and AMR come in.
    ASSERT_FALSE(recorder.infos.empty());
    EXPECT_TRUE(recorder.infos.back().audio);
    EXPECT_TRUE(recorder.infos.back().video);
    EXPECT_EQ(recorder.infos.back().height, 144u);
    EXPECT_EQ(recorder.infos.back().width, 176u);
    EXPECT_EQ(recorder.infos.back().flags, (std::vector<uint8_t>{1, 1, 1, 1, 1}));
    auto* pools = static_cast<KBTVTELS_BuffMgrContext*>(engine->pBuffMgrContext);
    auto put = [&](KBTVTELS_POOL_NAME pool, const std::vector<uint8_t>& frame) {
        M4OSA_UInt8* data = nullptr;
        ASSERT_EQ(KBTVTELS_buffmgr_productionReq(pools, pool, &data, frame.size()), M4NO_ERROR);
        std::memcpy(data, frame.data(), frame.size());
        M4OSA_UInt8 info[12] = {};
        ASSERT_EQ(KBTVTELS_buffmgr_productionDone(pools, pool, frame.size(), info), M4NO_ERROR);
    };
    auto take = [&](KBTVTELS_POOL_NAME pool, std::vector<std::vector<uint8_t>>& out) {
        M4OSA_UInt8* data = nullptr;
        M4OSA_UInt32 size = 0;
        while (KBTVTELS_buffmgr_consumeReq(pools, pool, &data, &size, nullptr) == M4NO_ERROR) {
            out.emplace_back(data, data + size);
            EXPECT_EQ(KBTVTELS_buffmgr_consumeDone(pools, pool), M4NO_ERROR);
        }
    };
    // Outgoing: three AMR frames (12.2 kbit/s, 31 bytes) and a 300-byte MPEG-4 picture.
    std::vector<std::vector<uint8_t>> audioOut;
    for (uint8_t k = 0; k < 3; ++k) {
        std::vector<uint8_t> f(31);
        f[0] = 0x07;
        for (size_t i = 1; i < f.size(); ++i)
            f[i] = static_cast<uint8_t>(k * 40 + i);
        audioOut.push_back(f);
        put(Avs2MuxAudioPool, f);
    }
    std::vector<uint8_t> picture(300);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7 + 1);
    picture[0] = 0x00, picture[1] = 0x00, picture[2] = 0x01, picture[3] = 0xB6;
    put(Avs2MuxVideoPool, picture);
    ASSERT_TRUE(run_until(
        [&] {
            return remote.received["genericAudioCapability"].size() >= 3
                && remote.received["genericVideoCapability"].size() >= 3;
        },
        &remote))
        << remote.received.size();
    EXPECT_EQ(remote.received["genericAudioCapability"], audioOut);
    const auto& sdus = remote.received["genericVideoCapability"]; // MPEG-4 was negotiated
    ASSERT_EQ(sdus.size(), 3u);
    EXPECT_EQ(sdus[0].size(), 140u);
    EXPECT_EQ(sdus[1].size(), 140u);
    EXPECT_EQ(sdus[2].size(), 20u);
    std::vector<uint8_t> joined;
    for (const auto& sdu : sdus)
        joined.insert(joined.end(), sdu.begin(), sdu.end());
    EXPECT_EQ(joined, picture);
    // The stack gave every buffer back: the blocks are free again.
    ASSERT_TRUE(run_until(
        [&] {
            return pools->PoolInfoTbl[Avs2MuxAudioPool].freeBytes == 8192
                && pools->PoolInfoTbl[Avs2MuxVideoPool].freeBytes == 40960;
        },
        &remote));

    // Incoming: one SDU with two AMR frames, a picture in two SDUs closed by the next picture.
    std::vector<uint8_t> twoFrames(62);
    twoFrames[0] = 0x07, twoFrames[31] = 0x07;
    for (size_t i = 1; i < 31; ++i)
        twoFrames[i] = twoFrames[31 + i] = static_cast<uint8_t>(200 - i);
    ASSERT_TRUE(remote.send_sdu("genericAudioCapability", twoFrames));
    std::vector<uint8_t> first(120), second(50), next(30, 0x11);
    first[0] = 0x00, first[1] = 0x00, first[2] = 0x01, first[3] = 0xB6;
    for (size_t i = 4; i < first.size(); ++i)
        first[i] = static_cast<uint8_t>(i | 0x40);
    for (size_t i = 0; i < second.size(); ++i)
        second[i] = static_cast<uint8_t>(i | 0x40);
    next[0] = 0x00, next[1] = 0x00, next[2] = 0x01, next[3] = 0xB6;
    ASSERT_TRUE(remote.send_sdu("genericVideoCapability", first));
    ASSERT_TRUE(remote.send_sdu("genericVideoCapability", second));
    ASSERT_TRUE(remote.send_sdu("genericVideoCapability", next));
    // Received audio waits in its pool for its playout time; received video goes to the video
    // decoder at once, and to the call recorder.
    std::vector<std::vector<uint8_t>> audioIn;
    ASSERT_TRUE(run_until(
        [&] {
            take(Mux2AvsAudioPool, audioIn);
            return audioIn.size() >= 2 && !recorder.units.empty();
        },
        &remote));
    ASSERT_EQ(audioIn.size(), 2u);
    EXPECT_EQ(audioIn[0], std::vector<uint8_t>(twoFrames.begin(), twoFrames.begin() + 31));
    EXPECT_EQ(audioIn[1], std::vector<uint8_t>(twoFrames.begin() + 31, twoFrames.end()));
    std::vector<uint8_t> gathered = first;
    gathered.insert(gathered.end(), second.begin(), second.end());
    ASSERT_EQ(recorder.units.size(), 1u); // the third picture is pending until the one after it
    EXPECT_EQ(recorder.units[0].kind, 2u);
    EXPECT_EQ(recorder.units[0].data, gathered);

    const char callRecord[8] = {};
    ASSERT_EQ(KBTVTELS_callHangUp(engine, callRecord, 0), KBTVTELS_IO_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("stop:0") && remote.idle(); }, &remote));
}

TEST_F(EngineCall, MediaSelectionAndAHandoverSuspendAndRestoreTheMediaModes)
{
    Remote remote(pty.master());
    start_call(remote);
    M4OSA_UInt32 mode = 0;
    // Transmit audio only: the change completes on a later tick through its record.
    ASSERT_EQ(KBTVTELS_setTransmitMediaMode(engine, 1, record(seen, RECORD("txMode"))),
        KBTVTELS_IO_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("txMode:0"); }, &remote));
    ASSERT_EQ(KBTVTELS_getTransmitMediaMode(engine, &mode), M4NO_ERROR);
    EXPECT_EQ(mode, 1u);

    // A handover switches both sides off; a mode asked for meanwhile is kept for its end.
    ASSERT_EQ(KBTVTELS_handoverStart(
                  engine, record(seen, RECORD("handover")), record(seen, RECORD("handoverStart"))),
        KBTVTELS_IO_PENDING);
    ASSERT_TRUE(
        run_until([&] { return seen.has("handoverStart:0") && seen.has("handover:0"); }, &remote));
    EXPECT_EQ(
        KBTVTELS_setTransmitMediaMode(engine, 17, record(seen, RECORD("txMode2"))), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_getTransmitMediaMode(engine, &mode), M4NO_ERROR);
    EXPECT_EQ(mode, 17u); // the mode kept while the handover lasts
    ASSERT_EQ(
        KBTVTELS_handoverStop(engine, record(seen, RECORD("handoverEnd"))), KBTVTELS_IO_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("handoverEnd:0"); }, &remote));
    ASSERT_EQ(KBTVTELS_getReceiveMediaMode(engine, &mode), M4NO_ERROR);
    EXPECT_EQ(mode, 17u);
    ASSERT_TRUE(run_until(
        [&] {
            M4OSA_UInt32 m = 0;
            return KBTVTELS_getTransmitMediaMode(engine, &m) == M4NO_ERROR && m == 17;
        },
        &remote));
    // A second start during a handover is refused and puts the call in error; the internal
    // reset ends it and runs the stop record.
    ASSERT_EQ(KBTVTELS_handoverStart(engine, nullptr, nullptr), KBTVTELS_IO_PENDING);
    EXPECT_EQ(KBTVTELS_handoverStart(engine, nullptr, nullptr), M4ERR_STATE);
    EXPECT_EQ(state(), KBTVTELS_STATE_ERROR);
    ASSERT_TRUE(run_until([&] { return seen.has("stop:0") && remote.idle(); }, &remote));
    EXPECT_EQ(state(), KBTVTELS_STATE_IDLE);
    EXPECT_FALSE(seen.has("txMode2:0"));
}

TEST_F(EngineCall, AHangUpEndsTheCallWhenTheRemoteHasVanished)
{
    {
        Remote remote(pty.master());
        start_call(remote);
    }
    // The far end is gone: the line hangs up and nothing answers any more.
    pty.close_master();
    const char callRecord[8] = {};
    ASSERT_EQ(KBTVTELS_callHangUp(engine, callRecord, 1), KBTVTELS_IO_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("stop:0"); })) << seen.text();
    EXPECT_EQ(state(), KBTVTELS_STATE_IDLE);
}

TEST_F(EngineCall, ArgumentAndCodecErrorsAndAMisplacedRequestEndThroughTheInternalReset)
{
    KBTVTELS_callParams p = call_params();
    const char callRecord[8] = {};
    // In idle errors are not taken: missing arguments are state errors and nothing moves.
    EXPECT_EQ(KBTVTELS_callStart(engine, nullptr, &p, nullptr, nullptr, nullptr), M4ERR_STATE);
    EXPECT_EQ(KBTVTELS_callHangUp(engine, nullptr, 0), M4ERR_STATE);
    EXPECT_EQ(state(), KBTVTELS_STATE_IDLE);
    M4OSA_UInt32 s = 0;
    EXPECT_EQ(KBTVTELS_getCallState(engine, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(KBTVTELS_getCallState(engine, &s), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_startRxMedia(engine, 1), M4ERR_API_NOT_SUPPORTED);
    EXPECT_EQ(KBTVTELS_sendTSTO(engine, 32), M4ERR_PARAMETER);
    EXPECT_EQ(KBTVTELS_sendTSTO(engine, 31), M4ERR_STATE);
    EXPECT_EQ(state(), KBTVTELS_STATE_IDLE);

    struct {
        M4OSA_UInt32 txVideo, txAudio, rxVideo, rxAudio;
        M4OSA_ERR result;
    } codecs[] = {
        {2, 1, 0, 1, KBTVTELS_ERR_VIDEO_CODEC},
        {0, 2, 0, 1, KBTVTELS_ERR_AUDIO_CODEC},
        {0, 1, 5, 1, KBTVTELS_ERR_VIDEO_CODEC},
        {0, 1, 0, 0, KBTVTELS_ERR_AUDIO_CODEC},
    };
    for (const auto& k : codecs) {
        KBTVTELS_callParams q = p;
        q.txVideoCodec = k.txVideo;
        q.txAudioCodec = k.txAudio;
        q.rxVideoCodec = k.rxVideo;
        q.rxAudioCodec = k.rxAudio;
        EXPECT_EQ(KBTVTELS_callStart(engine, nw, &q, nullptr, nullptr, nullptr), k.result);
    }

    // A second pre-start while one is pending is refused and puts the engine in error; the
    // next tick starts the internal reset, whose end runs the stop record.
    ASSERT_EQ(KBTVTELS_callPreStart(
                  engine, record(seen, RECORD("prestart")), record(seen, RECORD("stop")), nullptr),
        KBTVTELS_IO_PENDING);
    EXPECT_EQ(KBTVTELS_callPreStart(engine, nullptr, nullptr, nullptr), M4ERR_STATE);
    EXPECT_EQ(state(), KBTVTELS_STATE_ERROR);
    EXPECT_EQ(KBTVTELS_getCallInfo(engine, nullptr), M4ERR_PARAMETER);
    ASSERT_TRUE(run_until([&] { return seen.has("stop:0"); }));
    EXPECT_EQ(state(), KBTVTELS_STATE_IDLE);
    EXPECT_FALSE(seen.has("prestart:0"));

    // A hang-up while the call starts frees the records of the start and resets.
    ASSERT_EQ(KBTVTELS_callPreStart(engine, record(seen, RECORD("prestart2")),
                  record(seen, RECORD("stop2")), nullptr),
        KBTVTELS_IO_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("prestart2:0"); }));
    ASSERT_EQ(KBTVTELS_callStart(engine, nw, &p, record(seen, RECORD("start2")),
                  record(seen, RECORD("channels2")), nullptr),
        KBTVTELS_IO_PENDING);
    M4OSA_ERR e = KBTVTELS_callHangUp(engine, callRecord, 0);
    EXPECT_TRUE(e == KBTVTELS_IO_PENDING || e == M4NO_ERROR) << std::hex << e;
    EXPECT_EQ(KBTVTELS_callHangUp(engine, callRecord, 2), M4ERR_PARAMETER);
    ASSERT_TRUE(run_until([&] { return state() == KBTVTELS_STATE_IDLE; }));
    EXPECT_FALSE(seen.has("start2:0"));
}

// The engine's clock, set by the test.
double gFakeClock = 1000.0;
double fake_ms(M4OSA_Context) { return gFakeClock; }
std::vector<M4OSA_UInt32> gSleeps;
void record_sleep(M4OSA_Context, M4OSA_UInt32 ms) { gSleeps.push_back(ms); }

TEST_F(EngineCall, TheProtocolTickSleepsTheRestOfItsPeriodAndRebasesALateTick)
{
    KBTVTELS_userParams q = params;
    q.systemClock = fake_ms;
    q.sleep = record_sleep;
    q.networkContext = nw;
    ASSERT_EQ(KBTVTELS_configure(engine, &q), M4NO_ERROR);
    gSleeps.clear();
    gFakeClock = 1000.0;
    // First tick: the deadline is now + 20 and the tick took no time.
    EXPECT_EQ(KBTVTELS_protocolRunLoop(engine), M4NO_ERROR);
    // Next tick 5 ms later: deadline 1040, 35 ms ahead; at most one period is slept.
    gFakeClock = 1005.0;
    EXPECT_EQ(KBTVTELS_protocolRunLoop(engine), M4NO_ERROR);
    // A tick far behind its deadline does not sleep and starts again from the clock.
    gFakeClock = 2000.0;
    EXPECT_EQ(KBTVTELS_protocolRunLoop(engine), M4NO_ERROR);
    gFakeClock = 2012.0;
    EXPECT_EQ(KBTVTELS_protocolRunLoop(engine), M4NO_ERROR);
    EXPECT_EQ(gSleeps, (std::vector<M4OSA_UInt32>{20, 20, 8}));
}

// One engine of a call between two engines, each in its own process on its own data channel.
// It starts a call, sends three audio frames and a video picture filled with its own mark and
// checks that the other side's arrive whole.
struct Terminal {
    videocall_test::Recorder recorder;
    M4OSA_Void* recorderInterface[3] = {};
    KBTVTELS_NetworkContext* nw = nullptr;
    KBTVTELS_CtrlContext* engine = nullptr;
    KBTVTELS_userParams params{};
    KBTVTELS_Vtels_CBTbl table{};
    Seen seen;
    std::string failure;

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
                (void)KBTVTELS_protocolRunLoop(engine);
                (void)KBTVTelS_mediaRunLoop(engine);
                return done();
            },
            std::chrono::seconds(seconds), milliseconds(2));
    }
    // What arrived: audio frames from their receive pool (they wait there for their playout
    // time), then the pictures the call recorder was given (the video decoder takes them from
    // theirs at once).
    static size_t received(KBTVTELS_BuffMgrContext* pools, const videocall_test::Recorder& recorder,
        std::vector<std::vector<uint8_t>>& got)
    {
        static std::vector<std::vector<uint8_t>> audio;
        if (got.empty())
            audio.clear();
        M4OSA_UInt8* data = nullptr;
        M4OSA_UInt32 size = 0;
        while (KBTVTELS_buffmgr_consumeReq(pools, Mux2AvsAudioPool, &data, &size, nullptr)
            == M4NO_ERROR) {
            audio.emplace_back(data, data + size);
            (void)KBTVTELS_buffmgr_consumeDone(pools, Mux2AvsAudioPool);
        }
        got = audio;
        for (const auto& unit : recorder.units)
            if (unit.kind == 2)
                got.push_back(unit.data);
        return got.size();
    }
    static std::vector<std::vector<uint8_t>> frames(uint8_t mark)
    {
        std::vector<std::vector<uint8_t>> out;
        for (uint8_t k = 0; k < 3; ++k) {
            std::vector<uint8_t> f(31, static_cast<uint8_t>(mark + k));
            f[0] = 0x07; // AMR 12.2 kbit/s
            out.push_back(f);
        }
        std::vector<uint8_t> picture(260, mark);
        picture[0] = 0, picture[1] = 0, picture[2] = 1, picture[3] = 0xB6; // an MPEG-4 VOP
        out.push_back(picture);
        return out;
    }
    // 0 when the call was set up, media crossed both ways and the call ended.
    // arrived runs once the other side's media is here; hangUp, when given, is polled until it
    // allows the hang-up (the other side has its media too).
    bool call(const std::string& line, uint8_t mine, uint8_t theirs,
        const std::function<void()>& arrived, const std::function<bool()>& hangUp)
    {
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(line.c_str()), M4NO_ERROR);
        if (KBTVTELS_App_networkInit(&nw, 0) != M4NO_ERROR
            || KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_DEVICE, nullptr) != M4NO_ERROR)
            return fail("no data channel");
        params.configName = "3g324mconfig.val";
        params.systemClock = steady_ms;
        params.audioClock = steady_ms;
        params.appContext = &seen;
        params.productNumber = "VLX-T350A";
        params.version = "RK4_1.3.0";
        if (KBTVTELS_init(&engine, &params, &table) != M4NO_ERROR)
            return fail("init");
        recorder.fill(recorderInterface);
        if (KBTVTELS_setFileRecordInterface(engine, recorderInterface, &recorder) != M4NO_ERROR)
            return fail("recorder");
        KBTVTELS_CallBackContext* r = nullptr;
        (void)KBTVTELS_initCallback(&r, &seen, RECORD("prestart"));
        KBTVTELS_CallBackContext* stop = nullptr;
        (void)KBTVTELS_initCallback(&stop, &seen, RECORD("stop"));
        if (KBTVTELS_callPreStart(engine, r, stop, nullptr) != KBTVTELS_IO_PENDING
            || !run_until([&] { return seen.has("prestart:0"); }))
            return fail("pre-start");
        KBTVTELS_callParams p{
            3, 1, 17, 0, 0, 40000, 75, 1, 12200, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};
        KBTVTELS_CallBackContext *start = nullptr, *channels = nullptr;
        (void)KBTVTELS_initCallback(&start, &seen, RECORD("start"));
        (void)KBTVTELS_initCallback(&channels, &seen, RECORD("channels"));
        if (KBTVTELS_callStart(engine, nw, &p, start, channels, nullptr) != KBTVTELS_IO_PENDING
            || !run_until([&] { return seen.has("channels:85"); }))
            return fail("channels");
        if (KBTVTELS_startTxMedia(engine, 16 | 64) != M4NO_ERROR
            || !run_until([&] { return seen.has("start:0"); }))
            return fail("start");
        auto* pools = static_cast<KBTVTELS_BuffMgrContext*>(engine->pBuffMgrContext);
        for (const auto& f : frames(mine)) {
            M4OSA_UInt8* data = nullptr;
            const KBTVTELS_POOL_NAME pool = f.size() == 31 ? Avs2MuxAudioPool : Avs2MuxVideoPool;
            if (KBTVTELS_buffmgr_productionReq(pools, pool, &data, f.size()) != M4NO_ERROR)
                return fail("pool");
            std::memcpy(data, f.data(), f.size());
            (void)KBTVTELS_buffmgr_productionDone(pools, pool, f.size(), nullptr);
        }
        // The other side's picture is committed when the next one starts: it sends two.
        {
            std::vector<uint8_t> next = {0, 0, 1, 0xB6, 0x55};
            M4OSA_UInt8* data = nullptr;
            (void)KBTVTELS_buffmgr_productionReq(pools, Avs2MuxVideoPool, &data, next.size());
            std::memcpy(data, next.data(), next.size());
            (void)KBTVTELS_buffmgr_productionDone(pools, Avs2MuxVideoPool, next.size(), nullptr);
        }
        std::vector<std::vector<uint8_t>> got;
        const bool all = run_until([&] { return received(pools, recorder, got) >= 4; });
        if (!all || got != frames(theirs))
            return fail("media: " + std::to_string(got.size()) + " blocks");
        arrived();
        if (hangUp) {
            if (!run_until(hangUp))
                return fail("the other side's media");
            const char record[8] = {};
            if (KBTVTELS_callHangUp(engine, record, 0) != KBTVTELS_IO_PENDING)
                return fail("hang-up");
        }
        // The side that did not hang up learns the end from the remote and resets.
        if (!run_until([&] { return seen.has("stop:0"); }))
            return fail("end of call");
        return true;
    }
    ~Terminal()
    {
        if (engine)
            (void)KBTVTELS_cleanUp(engine);
        if (nw)
            (void)KBTVTELS_App_networkClose(nw);
        EXPECT_EQ(KBTVTELS_App_3GNetSetDevicePath(nullptr), M4NO_ERROR);
    }
};

// Two engines, in two processes, call each other over two pty pairs whose lines the test joins:
// they negotiate MPEG-4 and AMR, open their channels both ways and move media access units
// through their multiplexers in both directions; the hang-up of one ends the other's call.
TEST(TwoEngines, CallEachOtherAndExchangeMediaBothWays)
{
    zjx::testing::PtyPair a, b;
    ASSERT_TRUE(a.ok() && b.ok()) << "no pseudo-terminal (/dev/ptmx) on this machine";
    int report[2], received[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe2(received, O_NONBLOCK), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        std::string failure;
        {
            Terminal t;
            if (!t.call(
                    b.slave_path(), 0xB0, 0xA0, [&] { (void)!write(received[1], "r", 1); },
                    nullptr))
                failure = t.failure;
        }
        (void)!write(report[1], failure.data(), failure.size());
        _exit(failure.empty() ? 0 : 1);
    }
    close(report[1]);
    // The line between the two data channels: bytes as they are on the wire, both ways.
    std::atomic<bool> done{false};
    std::thread line([&] {
        uint8_t buf[512];
        ::fcntl(a.master(), F_SETFL, O_NONBLOCK);
        ::fcntl(b.master(), F_SETFL, O_NONBLOCK);
        while (!done) {
            bool moved = false;
            for (auto [from, to] :
                {std::pair{a.master(), b.master()}, std::pair{b.master(), a.master()}}) {
                ssize_t n = ::read(from, buf, sizeof buf);
                if (n > 0) {
                    moved = true;
                    for (ssize_t off = 0; off < n && !done;) {
                        ssize_t w = ::write(to, buf + off, static_cast<size_t>(n - off));
                        if (w > 0)
                            off += w;
                        else
                            zjx::testing::wait_until(
                                [] { return false; }, milliseconds(1), milliseconds(1));
                    }
                }
            }
            if (!moved) {
                pollfd fds[2] = {{a.master(), POLLIN, 0}, {b.master(), POLLIN, 0}};
                (void)::poll(fds, 2, 5);
            }
        }
    });
    std::string failure;
    {
        Terminal t;
        char r = 0;
        if (!t.call(
                a.slave_path(), 0xA0, 0xB0, [] {}, [&] { return read(received[0], &r, 1) == 1; }))
            failure = t.failure;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    done = true;
    line.join();
    char text[512] = {};
    const ssize_t n = read(report[0], text, sizeof text - 1);
    close(report[0]);
    close(received[0]);
    close(received[1]);
    EXPECT_TRUE(failure.empty()) << "caller: " << failure;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "answerer: " << std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

// One side of a call with real audio: the microphone reads a PCM file, the loudspeaker writes
// one (the glue's stand-ins), and the protocol tick runs every 20 ms of the real clock.
// A camera whose pictures can be told apart (a drifting gradient and a moving square) and a
// screen that keeps what it is shown, for a call's video.
struct VideoStandIns {
    static constexpr int kW = 176, kH = 144;
    std::vector<std::vector<uint8_t>> taken; // every picture the camera gave, in order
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
        v->taken.push_back(picture(int(v->taken.size())));
        std::memcpy(buffer, v->taken.back().data(), v->taken.back().size());
        return M4NO_ERROR;
    }
    static M4OSA_ERR present(M4OSA_Context self, const M4VIFI_ImagePlane* planes)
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
    M4VG_Interface cameraTable{VideoStandIns::capture};
    M4VP_Interface screenTable{VideoStandIns::present};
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
};

// Two engines in two processes call each other over joined pty pairs with real media both
// ways, each with its microphone playing toneIn[side] and the test camera's scene; each side's
// loudspeaker file is left in speakerOut[side] and its video figures are reported.
void call_with_media(M4OSA_UInt32 videoCodec, const std::string (&micIn)[2],
    const std::string (&speakerOut)[2], SideReport (&sides)[2], bool clapper = false,
    unsigned damageEvery = 0)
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

// The loopback test mode: the engine calls the test terminal inside the library over the
// in-memory link; the test terminal takes the engine's codecs and sends every frame back, so
// the engine receives what it sent.
TEST(Loopback, TheTestTerminalAnswersOverTheInMemoryLinkAndSendsTheMediaBack)
{
    KBTVTELS_NetworkContext* nw = nullptr;
    ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 1), M4NO_ERROR);
    ASSERT_EQ(
        KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_LOCAL_LOOPBACK, nullptr), M4NO_ERROR);
    Seen seen;
    KBTVTELS_userParams params{};
    params.configName = "3g324mconfig.val";
    params.systemClock = steady_ms;
    params.audioClock = steady_ms;
    params.appContext = &seen;
    params.networkContext = nw;
    // The test terminal is made from the engine's user parameters, as the application layer
    // makes it.
    KBTVTELS_T2_Context* t2 = nullptr;
    ASSERT_EQ(KBTVTELS_T2_init(&t2, &params), M4NO_ERROR);
    KBTVTELS_T2_VendorId t2Vendor{};
    t2Vendor.t35CountryCode = 0x20;
    t2Vendor.manufacturerCode = 0x1234;
    std::strcpy(reinterpret_cast<char*>(t2Vendor.productNumber), "T2-LOOP");
    std::strcpy(reinterpret_cast<char*>(t2Vendor.versionNumber), "4.1");
    ASSERT_EQ(KBTVTELS_T2_setVendorIdentification(t2, &t2Vendor), M4NO_ERROR);
    KBTVTELS_Vtels_CBTbl table{};
    KBTVTELS_CtrlContext* engine = nullptr;
    ASSERT_EQ(KBTVTELS_init(&engine, &params, &table), M4NO_ERROR);
    videocall_test::Recorder recorder;
    M4OSA_Void* recorderInterface[3];
    recorder.fill(recorderInterface);
    ASSERT_EQ(KBTVTELS_setFileRecordInterface(engine, recorderInterface, &recorder), M4NO_ERROR);
    auto run_until = [&](auto done) {
        return zjx::testing::wait_until(
            [&] {
                (void)KBTVTELS_protocolRunLoop(engine);
                (void)KBTVTelS_mediaRunLoop(engine);
                (void)KBTVTELS_T2_protocolRunLoop(t2);
                return done();
            },
            std::chrono::seconds(30), milliseconds(2));
    };
    ASSERT_EQ(KBTVTELS_callPreStart(
                  engine, record(seen, RECORD("prestart")), record(seen, RECORD("stop")), nullptr),
        KBTVTELS_IO_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("prestart:0"); }));
    KBTVTELS_callParams p{3, 1, 17, 0, 0, 40000, 75, 1, 12200, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};
    ASSERT_EQ(KBTVTELS_callStart(engine, nw, &p, record(seen, RECORD("start")),
                  record(seen, RECORD("channels")), nullptr),
        KBTVTELS_IO_PENDING);
    ASSERT_EQ(KBTVTELS_T2_callPreStart(t2, nullptr, record(seen, RECORD("t2stop"))), M4NO_ERROR);
    ASSERT_EQ(
        KBTVTELS_T2_callStart(t2, nw, &p, record(seen, RECORD("t2start"))), KBTVTELS_T2_PENDING);
    ASSERT_TRUE(run_until([&] { return seen.has("channels:85"); })) << seen.text();
    ASSERT_TRUE(run_until([&] { return seen.has("t2start:0"); })) << seen.text();
    ASSERT_EQ(KBTVTELS_startTxMedia(engine, 16 | 64), M4NO_ERROR);
    ASSERT_TRUE(run_until([&] { return seen.has("start:0"); })) << seen.text();
    KBTVTELS_callInfo info{};
    ASSERT_EQ(KBTVTELS_getCallInfo(engine, &info), M4NO_ERROR);
    EXPECT_EQ(info.txVideoCodec, 0u); // the test terminal took the engine's MPEG-4
    EXPECT_EQ(info.rxVideoCodec, 0u);
    // The test terminal, slave, named its vendor after master/slave determination, and holds
    // the engine's MPEG-4 decoder configuration for its incoming video.
    KBTVTELS_CcVendorId vendor{};
    ASSERT_TRUE(run_until([&] {
        return KBTVTELS_remoteVendorId(engine, &vendor) == M4NO_ERROR
            && vendor.productNumber[0] != 0;
    }));
    EXPECT_EQ(vendor.kind, 1u);
    EXPECT_EQ(vendor.t35CountryCode, 0x20);
    EXPECT_EQ(vendor.manufacturerCode, 0x1234);
    EXPECT_STREQ(reinterpret_cast<const char*>(vendor.productNumber), "T2-LOOP");
    EXPECT_STREQ(reinterpret_cast<const char*>(vendor.version), "4.1");
    KBTVTELS_CcLCParams lc{};
    ASSERT_EQ(KBTVTELS_T2_cc_getLCParams(t2, 1, &lc), M4NO_ERROR);
    EXPECT_EQ(lc.codec, 0u);
    ASSERT_GE(lc.decoderConfigLength, 4u);
    const auto* dci = static_cast<const uint8_t*>(lc.decoderConfig);
    EXPECT_EQ(std::vector<uint8_t>(dci, dci + 4), (std::vector<uint8_t>{0, 0, 1, 0xB0}));
    // The test terminal's call information: MPEG-4 on AL2 and AMR-NB both ways, at the rates of
    // the call parameters; its incoming video record holds that configuration.
    KBTVTELS_callInfo t2Info{};
    ASSERT_EQ(KBTVTELS_T2_getCallInfo(t2, &t2Info), M4NO_ERROR);
    EXPECT_EQ((std::vector<M4OSA_UInt32>{t2Info.muxLevel, t2Info.videoAl, t2Info.txVideoCodec,
                  t2Info.txVideoFrameRate, t2Info.txAudioCodec, t2Info.txAudioBitRate,
                  t2Info.rxVideoCodec, t2Info.rxAudioCodec, t2Info.rxAudioBitRate}),
        (std::vector<M4OSA_UInt32>{3, 1, 0, 75, 1, 12200, 0, 1, 12200}));
    EXPECT_EQ(t2->rxVideoParams.decoderConfigLength, lc.decoderConfigLength);

    // User input both ways between the engine and the test terminal, which is in call now.
    M4OSA_UInt32 inCall = 99;
    ASSERT_EQ(KBTVTELS_T2_getState(t2, &inCall), M4NO_ERROR);
    EXPECT_EQ(inCall, KBTVTELS_T2_STATE_IN_CALL);
    ASSERT_EQ(KBTVTELS_sendUserInput(engine, "12#", 3, 2, nullptr, 0, 0), M4NO_ERROR);
    M4OSA_Char keys[64] = {};
    M4OSA_UInt32 length = 0, kind = 9;
    ASSERT_TRUE(run_until([&] {
        length = sizeof keys;
        return KBTVTELS_T2_receiveUserInput(t2, keys, &length, &kind) == M4NO_ERROR && length > 0;
    }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(keys), length), "12#");
    EXPECT_EQ(kind, 1u); // alphanumeric
    ASSERT_EQ(KBTVTELS_T2_sendUserInput(t2, reinterpret_cast<const M4OSA_Char*>("*9")), M4NO_ERROR);
    ASSERT_TRUE(run_until([&] {
        length = sizeof keys;
        return KBTVTELS_receiveUII(engine, keys, &length, &kind, nullptr) == M4NO_ERROR
            && length > 0;
    }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(keys), length), "*9");

    auto* pools = static_cast<KBTVTELS_BuffMgrContext*>(engine->pBuffMgrContext);
    const std::vector<std::vector<uint8_t>> sent = Terminal::frames(0x60);
    for (const auto& f : sent) {
        M4OSA_UInt8* data = nullptr;
        const KBTVTELS_POOL_NAME pool = f.size() == 31 ? Avs2MuxAudioPool : Avs2MuxVideoPool;
        ASSERT_EQ(KBTVTELS_buffmgr_productionReq(pools, pool, &data, f.size()), M4NO_ERROR);
        std::memcpy(data, f.data(), f.size());
        ASSERT_EQ(KBTVTELS_buffmgr_productionDone(pools, pool, f.size(), nullptr), M4NO_ERROR);
    }
    const std::vector<uint8_t> next = {0, 0, 1, 0xB6, 0x77}; // closes the picture on return
    M4OSA_UInt8* data = nullptr;
    ASSERT_EQ(
        KBTVTELS_buffmgr_productionReq(pools, Avs2MuxVideoPool, &data, next.size()), M4NO_ERROR);
    std::memcpy(data, next.data(), next.size());
    ASSERT_EQ(
        KBTVTELS_buffmgr_productionDone(pools, Avs2MuxVideoPool, next.size(), nullptr), M4NO_ERROR);
    std::vector<std::vector<uint8_t>> back;
    ASSERT_TRUE(run_until([&] { return Terminal::received(pools, recorder, back) >= 4; }))
        << back.size();
    EXPECT_EQ(back, sent);

    // The hang-up ends both calls.
    const char callRecord[8] = {};
    ASSERT_EQ(KBTVTELS_callHangUp(engine, callRecord, 0), KBTVTELS_IO_PENDING);
    M4OSA_UInt32 t2State = 99;
    ASSERT_TRUE(run_until([&] {
        return seen.has("stop:0") && KBTVTELS_T2_getState(t2, &t2State) == M4NO_ERROR
            && t2State == 0;
    }));
    EXPECT_TRUE(seen.has("t2stop:0")) << seen.text();
    EXPECT_EQ(KBTVTELS_cleanUp(engine), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_T2_cleanUp(t2), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
}

} // namespace
