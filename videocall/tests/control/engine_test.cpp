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
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KBTVTELS_Network.h"
#include "KBTVTELS_T2.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_api.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Trace.h"
#include "KBTVTELS_mux_api.h"
#include "engine_support.h"
#include "h324m/rv3g324m.h"
#include "recorder_stand_in.h"
#include "stand_in_remote.h"
#include "zjx/testing/pty_pair.h"
#include "zjx/testing/wait.h"

namespace {

using std::chrono::milliseconds;
using videocall_test::Remote;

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

// Video the writer cannot queue (its production requests into the video transmit pool fail)
// is borne for 30 protocol ticks in a row; the 31st drops the call. A tick that succeeds in
// between starts the count again.
TEST_F(EngineCall, TheCallDropsOnThe31stSuccessiveVideoProductionFailure)
{
    Remote remote(pty.master());
    start_call(remote);
    auto* avs = static_cast<KBTVTELS_AvsContext*>(engine->pAvsContext);
    auto* pools = static_cast<KBTVTELS_BuffMgrContext*>(engine->pBuffMgrContext);
    ASSERT_NE(avs->writerData, nullptr);
    // One picture goes out first (the decoder configuration in front of it); then a
    // reservation held on the video pool makes every request of the writer fail.
    {
        M4WRITER_AccessUnit unit{};
        ASSERT_EQ(avs->writerData->pStartAU(
                      avs->writerData->pWriterContext, KBTVTELS_H223W_VIDEO_STREAM, &unit),
            M4NO_ERROR);
        const M4OSA_UInt8 picture[] = {0x00, 0x00, 0x01, 0xB6, 0x10, 0x20, 0x30};
        std::memcpy(unit.dataAddress, picture, sizeof picture);
        unit.size = sizeof picture;
        ASSERT_EQ(avs->writerData->pProcessAU(
                      avs->writerData->pWriterContext, KBTVTELS_H223W_VIDEO_STREAM, &unit),
            M4NO_ERROR);
    }
    M4OSA_UInt8* held = nullptr;
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(pools, Avs2MuxVideoPool, &held, 100), M4NO_ERROR);
    auto failing_tick = [&] {
        M4WRITER_AccessUnit unit{};
        (void)avs->writerData->pStartAU(
            avs->writerData->pWriterContext, KBTVTELS_H223W_VIDEO_STREAM, &unit);
        (void)KBTVTELS_protocolRunLoop(engine);
        remote.step();
    };
    for (int i = 0; i < 20; ++i)
        failing_tick();
    (void)KBTVTELS_protocolRunLoop(engine); // a tick without a failure
    remote.step();
    for (int i = 0; i < 30; ++i) {
        failing_tick();
        ASSERT_EQ(state(), KBTVTELS_STATE_IN_CALL) << "failure " << i + 1;
    }
    failing_tick();
    const M4OSA_UInt32 dropped = state();
    EXPECT_TRUE(dropped == KBTVTELS_STATE_ERROR || dropped == KBTVTELS_STATE_RESETTING)
        << "the 31st failure drops the call: state " << dropped;
    ASSERT_EQ(KBTVTELS_buffmgr_productionDone(pools, Avs2MuxVideoPool, 0, nullptr), M4NO_ERROR);
    ASSERT_TRUE(run_until([&] { return seen.has("stop:0"); }, &remote));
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

// The remote drops a running call: the engine ends it as a hang-up (hanging up, both halves
// stopped, the stop record with 0), not as an error with an internal reset; no tick reports an
// error.
TEST_F(EngineCall, TheRemoteEndingARunningCallEndsItAsAHangUp)
{
    Remote remote(pty.master());
    start_call(remote);
    ASSERT_EQ(Rv3G324mCallDrop(remote.call), RV_OK);
    std::vector<M4OSA_UInt32> states;
    std::vector<M4OSA_ERR> tickErrors;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            const M4OSA_ERR e = KBTVTELS_protocolRunLoop(engine);
            if (M4OSA_ERR_IS_ERROR(e))
                tickErrors.push_back(e);
            (void)KBTVTelS_mediaRunLoop(engine);
            remote.step();
            const M4OSA_UInt32 s = state();
            if (states.empty() || states.back() != s)
                states.push_back(s);
            return seen.has("stop:0");
        },
        std::chrono::seconds(20), milliseconds(5)))
        << seen.text();
    EXPECT_EQ(states,
        (std::vector<M4OSA_UInt32>{
            KBTVTELS_STATE_IN_CALL, KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_IDLE}));
    EXPECT_TRUE(tickErrors.empty()) << std::hex << tickErrors.front();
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
