// Call control against a stand-in remote terminal whose capability set, terminal type and
// behaviour each case edits; the two stacks meet over a socket pair on stepped protocol time,
// so every timer fires after the same number of rounds however loaded the machine is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_mux_api.h"
#include "M4OSA_Memory.h"
#include "stand_in_remote.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/pty_pair.h"

namespace {

using videocall_test::Remote;

struct Seen {
    std::vector<std::pair<std::string, M4OSA_ERR>> reports;
    // Call control's state as each report was made, when a context is watched.
    KBTVTELS_CcContext* const* watch = nullptr;
    std::vector<M4OSA_UInt32> states;
    M4OSA_UInt32 state_at(const std::string& slot) const
    {
        for (size_t i = 0; i < reports.size(); ++i)
            if (reports[i].first == slot)
                return states[i];
        return ~0u;
    }
    bool has(const std::string& slot, M4OSA_ERR v) const
    {
        for (const auto& r : reports)
            if (r.first == slot && r.second == v)
                return true;
        return false;
    }
    bool any(const std::string& slot) const
    {
        for (const auto& r : reports)
            if (r.first == slot)
                return true;
        return false;
    }
};

#define SLOT(name)                                                                                 \
    [](M4OSA_Context s, M4OSA_ERR v) -> M4OSA_ERR {                                                \
        auto* seen = static_cast<Seen*>(s);                                                        \
        seen->reports.emplace_back(name, v);                                                       \
        seen->states.push_back(seen->watch&& * seen->watch ? (*seen->watch)->state : ~0u);         \
        return M4NO_ERROR;                                                                         \
    }

const KBTVTELS_CcCallbackTable kTable = {SLOT("start"), SLOT("hangUp"), SLOT("reset"),
    SLOT("indication"), SLOT("error"), SLOT("olc"), SLOT("olcStart"), SLOT("clc"), SLOT("tsto"),
    SLOT("rtd"), SLOT("evalDCI"), SLOT("muxSync"), SLOT("msdRx")};

// The remote's local H.245 configuration, to edit before its call sends anything.
struct RemoteConfig {
    HPVT t;
    RvPvtNodeId tcs;
    explicit RemoteConfig(Remote& r)
        : t(Rv3G324mGetValTree(r.rval->hStack)),
          tcs(pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(r.rval->hStack),
              "capabilities.terminalCapabilitySet"))
    { }
    RvPvtNodeId entry(RvInt32 number)
    {
        RvPvtNodeId table = pvtGetNodeIdByPath(t, tcs, "capabilityTable");
        for (RvPvtNodeId e = pvtChild(t, table); e >= 0; e = pvtBrother(t, e)) {
            RvInt32 v = -1;
            pvtGetByPath(t, e, "capabilityTableEntryNumber", nullptr, &v, nullptr);
            if (v == number)
                return e;
        }
        return -1;
    }
    void set(RvPvtNodeId node, const char* path, RvInt32 value)
    {
        ASSERT_GE(pvtSetByPath(t, node, path, value, nullptr), 0) << path;
    }
    void set_amr_max(RvInt32 v)
    {
        set(entry(475),
            "capability.receiveAndTransmitAudioCapability.genericAudioCapability.maxBitRate", v);
    }
    void set_mpeg4_max(RvInt32 v)
    {
        set(entry(1),
            "capability.receiveAndTransmitVideoCapability.genericVideoCapability.maxBitRate", v);
    }
    void h223(const char* field, RvInt32 v)
    {
        set(tcs, (std::string("multiplexCapability.h223Capability.") + field).c_str(), v);
    }
    // The first alternative set of the first descriptor becomes {a, b}.
    void video_order(RvInt32 a, RvInt32 b)
    {
        set(tcs, "capabilityDescriptors.1.simultaneousCapabilities.1.1", a);
        set(tcs, "capabilityDescriptors.1.simultaneousCapabilities.1.2", b);
    }
};

struct CcPair : ::testing::Test {
    zjx::testing::SteppedClock clock;
    int wire[2] = {-1, -1};
    bool overPty = false; // the two terminals meet over a pty rather than a socket pair
    std::unique_ptr<zjx::testing::PtyPair> line;
    std::unique_ptr<Remote> remote;
    KBTVTELS_rval_Context* rval = nullptr;
    KBTVTELS_CcContext* cc = nullptr;
    KBTVTELS_mux_Context* mux = nullptr;
    KBTVTELS_BuffMgrContext* pools = nullptr;
    M4OSA_Bool drop = 0, gone = 0;
    Seen seen;

    void SetUp() override
    {
        if (overPty) {
            line = std::make_unique<zjx::testing::PtyPair>();
            ASSERT_TRUE(line->ok()) << "this machine gives no pty (/dev/ptmx missing)";
            wire[0] = ::dup(line->master());
            wire[1] = ::dup(line->slave());
            ASSERT_GE(wire[1], 0);
            ::fcntl(wire[1], F_SETFL, ::fcntl(wire[1], F_GETFL) | O_NONBLOCK);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, wire), 0);
        }
        remote = std::make_unique<Remote>(wire[0]);
        ASSERT_EQ(KBTVTELS_rval_init(&rval), M4NO_ERROR);
        KBTVTELS_CcInitParams p{};
        p.ctrlContext = &seen;
        p.rvalContext = rval;
        p.dropFlag = &drop;
        p.linkGoneFlag = &gone;
        p.vendorIdKind = 1;
        p.vendorIdConfiguration = 2;
        p.clock = [](M4OSA_Context) { return static_cast<double>(zjx::now_ms()); };
        p.muxReconfigurationSupport = p.tstoSupport = 1;
        ASSERT_EQ(KBTVTELS_cc_init(&cc, &p, &kTable), M4NO_ERROR);
        // The multiplexer registers call control's tables with the stack.
        KBTVTELS_BuffMgrParams bm{nullptr};
        ASSERT_EQ(KBTVTELS_buffmgr_init(&pools, &bm), M4NO_ERROR);
        KBTVTELS_mux_userParams mp{};
        mp.rvalContext = rval;
        mp.buffMgrContext = pools;
        ASSERT_EQ(KBTVTELS_mux_init(&mux, &mp, nullptr), M4NO_ERROR);
    }
    void TearDown() override
    {
        EXPECT_EQ(KBTVTELS_cc_cleanUp(&cc), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_mux_cleanUp(&mux), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_buffmgr_cleanup(&pools), M4NO_ERROR);
        remote.reset();
        EXPECT_EQ(KBTVTELS_rval_cleanup(&rval), M4NO_ERROR);
        close(wire[0]);
        close(wire[1]);
        line.reset();
    }
    void start(const KBTVTELS_callParams& params)
    {
        // The encoder's decoder configuration: QCIF at 7.5 frames/s.
        static const M4OSA_UInt8 kDci[30] = {0x00, 0x00, 0x01, 0xb0, 0x08, 0x00, 0x00, 0x01, 0xb5,
            0x89, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x90, 0x80,
            0x07, 0xd0, 0x58, 0x41, 0x21, 0x46, 0x3f};
        KBTVTELS_CcDecoderConfig dci{
            static_cast<M4OSA_UInt8*>(M4OSA_malloc(30, 0x1002, "test dci")), 30};
        std::memcpy(dci.buffer, kDci, 30);
        ASSERT_EQ(KBTVTELS_cc_start(cc, &dci, &params), KBTVTELS_CC_PENDING);
    }
    // One 20 ms round of both terminals; without the tick, call control's run loop is left out.
    void round(bool tick = true)
    {
        uint8_t slice[160];
        RvUint32 n = sizeof slice;
        if (Rv3G324mCallSend(rval->hCall, slice, &n) == RV_OK && n > 0) {
            for (RvUint32 k = 0; k < n; ++k)
                slice[k] = videocall_test::reverse(slice[k]);
            (void)::write(wire[1], slice, n);
        }
        uint8_t in[512];
        ssize_t r;
        while ((r = ::read(wire[1], in, sizeof in)) > 0) {
            for (ssize_t k = 0; k < r; ++k)
                in[k] = videocall_test::reverse(in[k]);
            Rv3G324mCallReceive(rval->hCall, in, static_cast<RvUint32>(r));
        }
        Rv3G324mProcessEvents(rval->hStack);
        if (tick)
            (void)KBTVTELS_cc_runLoop(cc);
        remote->step();
        clock.advance(std::chrono::milliseconds(20));
    }
    bool run(const std::function<bool()>& done, int rounds = 3000)
    {
        for (int i = 0; i < rounds; ++i) {
            if (done())
                return true;
            round();
        }
        return done();
    }
    std::vector<std::string> outgoing_channels() const
    {
        std::vector<std::string> names;
        for (KBTVTELS_CcChannelContext* ch = cc->channelHead; ch; ch = ch->next)
            if (ch->origin == 1)
                names.emplace_back(ch->codecName);
        return names;
    }
};

KBTVTELS_callParams prefs(
    M4OSA_UInt32 videoCodec, M4OSA_UInt32 videoRate = 48000, M4OSA_UInt32 audioRate = 12200)
{
    return KBTVTELS_callParams{
        3, 1, 17, 0, videoCodec, videoRate, 75, 1, audioRate, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};
}

struct NegotiationCase {
    const char* name;
    M4OSA_UInt32 remoteTerminalType; // 128 here: below is slave, above master
    std::function<void(RemoteConfig&)> edit;
    KBTVTELS_callParams params;
    M4OSA_ERR result;
    const char* video;      // the outgoing video channel's codec ("nocodec": none)
    M4OSA_UInt32 videoRate; // 100 bit/s, as the channel carries it
    M4OSA_Int32 videoAl;
    const char* audio;
    M4OSA_UInt32 audioRate; // bit/s
    M4OSA_UInt32 audioMode;
};

TEST_F(CcPair, CodecsAreChosenFromThePairOfCapabilitySets)
{
    const NegotiationCase cases[] = {
        {"master, both offer all, MPEG-4 preferred", 40, [](RemoteConfig&) {}, prefs(0), 0,
            "genericVideoCapability", 400, 2, "genericAudioCapability", 12200, 7},
        {"master, H.263 preferred", 40, [](RemoteConfig&) {}, prefs(1), 0, "h263VideoCapability",
            480, 2, "genericAudioCapability", 12200, 7},
        {"master, the remote cannot take MPEG-4", 40,
            [](RemoteConfig& r) {
                RvPvtNodeId e = r.entry(1);
                ASSERT_GE(e, 0);
                pvtDelete(r.t, e);
                r.video_order(263, 263);
            },
            prefs(0), 0, "h263VideoCapability", 480, 2, "genericAudioCapability", 12200, 7},
        {"master, the remote's H.263 maximum lowers the rate", 40,
            [](RemoteConfig& r) {
                r.set(r.entry(263),
                    "capability.receiveAndTransmitVideoCapability.h263VideoCapability.maxBitRate",
                    200);
            },
            prefs(1, 48000), 0, "h263VideoCapability", 200, 2, "genericAudioCapability", 12200, 7},
        {"slave, the remote lists H.263 first", 240, [](RemoteConfig& r) { r.video_order(263, 1); },
            prefs(0), 0, "h263VideoCapability", 480, 2, "genericAudioCapability", 12200, 7},
        {"slave, the remote lists MPEG-4 first", 240, [](RemoteConfig&) {}, prefs(1), 0,
            "genericVideoCapability", 400, 2, "genericAudioCapability", 12200, 7},
        {"the remote's AMR maximum 7.4 kbit/s", 40, [](RemoteConfig& r) { r.set_amr_max(74); },
            prefs(0), 0, "genericVideoCapability", 400, 2, "genericAudioCapability", 7400, 4},
        {"the remote's AMR maximum is no AMR rate", 40, [](RemoteConfig& r) { r.set_amr_max(100); },
            prefs(0), 0x9002000e, "genericVideoCapability", 400, 2, "genericAudioCapability", 12200,
            7},
        {"the remote has no AMR", 40,
            [](RemoteConfig& r) {
                RvPvtNodeId e = r.entry(475);
                ASSERT_GE(e, 0);
                pvtDelete(r.t, e);
            },
            prefs(0), 0x5002001a, "genericVideoCapability", 400, 2, "nocodec", 122, 7},
        {"the remote takes video on AL3 only", 40,
            [](RemoteConfig& r) { r.h223("videoWithAL2", 0); }, prefs(0), 0,
            "genericVideoCapability", 400, 5, "genericAudioCapability", 12200, 7},
    };
    for (const NegotiationCase& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        seen = Seen{};
        SetUp();
        RemoteConfig config(*remote);
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, k.remoteTerminalType), M4NO_ERROR);
        k.edit(config);
        start(k.params);
        ASSERT_TRUE(run([&] { return cc->negotiated != 0; }));
        EXPECT_EQ(cc->negotiation, k.result);
        EXPECT_STREQ(cc->videoDesc.codecName, k.video);
        EXPECT_STREQ(cc->audioDesc.codecName, k.audio);
        if (std::strcmp(k.video, "nocodec") != 0) {
            EXPECT_EQ(cc->videoDesc.bitRate, k.videoRate);
            EXPECT_EQ(cc->videoDesc.alCode, k.videoAl);
        }
        EXPECT_EQ(cc->audioDesc.bitRate, k.audioRate);
        if (std::strcmp(k.audio, "nocodec") != 0) {
            EXPECT_EQ(cc->audioDesc.modeIndex, k.audioMode);
        }
        // A medium without a common codec is not to be opened any more.
        M4OSA_UInt32 toOpen = 0;
        ASSERT_EQ(KBTVTELS_cc_getTxLCopenStatus(cc, &toOpen), M4NO_ERROR);
        EXPECT_EQ(
            toOpen, (k.result == 0x5002001a ? 0u : 0x10u) | (k.result == 0x5002001b ? 0u : 0x40u));
        if (k.result == 0) {
            // Both channels open with the chosen codecs and the call completes.
            EXPECT_EQ(outgoing_channels(), (std::vector<std::string>{k.audio, k.video}));
            EXPECT_TRUE(run([&] { return seen.any("start"); }));
            EXPECT_TRUE(seen.has("start", 0));
        }
    }
}

struct FaultCase {
    const char* name;
    std::function<void(Remote&, RemoteConfig&)> play;
    const char* slot; // what call control reports
    M4OSA_ERR value;
};

// Each fault ends in the report the engine acts on, within bounded protocol time, or the call
// completes all the same.
TEST_F(CcPair, TheRemotesFaultsEndInTheirReportsWithoutAStall)
{
    const FaultCase cases[] = {
        {"a silent line: level synchronisation never happens",
            [](Remote& r, RemoteConfig&) { r.silent = true; }, "start", 0x9002000f},
        {"a peer that never answers capability exchange",
            [](Remote& r, RemoteConfig&) { r.ignoreCapabilities = true; }, "start", 0x9002000a},
        {"a peer that never answers our multiplex table",
            [](Remote& r, RemoteConfig&) { r.ignoreMultiplexTables = true; }, "error", 0x90020003},
        {"a peer that rejects our channels without a cause",
            [](Remote& r, RemoteConfig&) { r.rejectCause = 0; }, "error", 0x90020006},
        {"a peer that rejects them as data types it does not take",
            [](Remote& r, RemoteConfig&) { r.rejectCause = 2; }, "error", 0x90020006},
        {"a link that damages every fifth slice from the peer",
            [](Remote& r, RemoteConfig&) { r.corruptEvery = 5; }, "start", 0},
        {"a peer whose maximum SDU sizes are zero",
            [](Remote&, RemoteConfig& c) {
                c.h223("maximumAl2SDUSize", 0);
                c.h223("maximumAl3SDUSize", 0);
            },
            "start", 0},
    };
    for (const FaultCase& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        seen = Seen{};
        SetUp();
        RemoteConfig config(*remote);
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
        k.play(*remote, config);
        start(prefs(0));
        // 60 s of protocol time: more than any of the procedures' timers.
        EXPECT_TRUE(run([&] { return seen.has(k.slot, k.value); }));
    }
}

// Commands and indications both ways: fast update requests (at most one a second), requests
// this terminal does not carry out answered with functionNotSupported, a round trip measured.
TEST_F(CcPair, CommandsAndIndicationsReachTheOtherSide)
{
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_cc_disableTSTOSupport(cc), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_cc_disableMuxLevelChangeSupport(cc), M4NO_ERROR);
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    // The call itself asked for an intra picture once it was connected.
    ASSERT_TRUE(run([&] { return remote->fastUpdates == 1; }, 50));

    // Two more requests within a second: the first is refused as too early, and so is the
    // second; one sent after a quiet second goes out.
    ASSERT_EQ(KBTVTELS_cc_sendVideoFastUpdatePicture(cc), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_cc_sendVideoFastUpdatePicture(cc), M4NO_ERROR);
    run([] { return false; }, 60);
    EXPECT_EQ(remote->fastUpdates, 1);
    run([] { return false; }, 60);
    ASSERT_EQ(KBTVTELS_cc_sendVideoFastUpdatePicture(cc), M4NO_ERROR);
    EXPECT_TRUE(run([&] { return remote->fastUpdates == 2; }, 50));

    // The remote asks us for an intra picture on the video we send.
    HCHAN ours = remote->channel("h263VideoCapability", false);
    ASSERT_NE(ours, nullptr);
    ASSERT_EQ(cmChannelVideoFastUpdatePicture(ours), RV_OK);
    EXPECT_TRUE(run([&] { return seen.has("indication", KBTVTELS_CC_IND_FAST_UPDATE); }, 50));

    // Flow control, a GOB update, a trade-off command (switched off here) and a multiplex level
    // change (switched off): each is answered with functionNotSupported.
    ASSERT_TRUE(remote->send_command({{"command.flowControlCommand.scope.wholeMultiplex", 0},
        {"command.flowControlCommand.restriction.maximumBitRate", 100}}));
    EXPECT_TRUE(run([&] { return remote->has_message("functionNotSupported"); }, 50));
    const auto answers = [&] {
        size_t n = 0;
        for (const auto& m : remote->messages)
            n += m == "functionNotSupported";
        return n;
    };
    ASSERT_EQ(cmChannelVideoFastUpdateGOB(ours, 0, 3), RV_OK);
    EXPECT_TRUE(run([&] { return answers() == 2 && seen.has("error", 0x50020001); }, 50));
    ASSERT_EQ(cmChannelTSTOCommand(ours, 12), RV_OK);
    EXPECT_TRUE(run([&] { return answers() == 3; }, 50));
    EXPECT_FALSE(seen.any("tsto"));
    ASSERT_EQ(Rv3G324mCallSendH223MultiplexReconfiguration(remote->call, Rv3G324mMuxLevel1, 160, 0),
        RV_OK);
    EXPECT_TRUE(run([&] { return answers() == 4; }, 50));

    // A round trip, measured through the command queue.
    ASSERT_EQ(KBTVTELS_cc_sendRoundTripDelay(cc, 10), M4NO_ERROR);
    EXPECT_TRUE(run([&] { return seen.has("rtd", 0); }, 200));
    M4OSA_Int32 delay = -1;
    ASSERT_EQ(KBTVTELS_cc_getRoundTripDelay(cc, &delay), M4NO_ERROR);
    EXPECT_GE(delay, 0);
}

// The remote asks for some entries of our multiplex table: it gets an acknowledgement of those
// it named, in its order, and a table of just them in place of the full one; numbers the table
// does not hold are left out, and a request for none of ours is answered by the full table.
TEST_F(CcPair, RequestedMultiplexEntriesAreSentAlone)
{
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    ASSERT_FALSE(remote->tables.empty());
    // Our table: one entry per outgoing channel, audio and video.
    ASSERT_EQ(remote->tables.back(), (std::vector<int>{1, 2}));
    struct Case {
        std::vector<int> requested;
        std::vector<int> acked; // empty: no acknowledgement
        std::vector<int> table;
    };
    const Case cases[] = {
        {{2}, {2}, {2}},
        {{2, 1}, {2, 1}, {2, 1}},
        {{7, 1}, {1}, {1}},
        {{9}, {}, {1, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::PrintToString(k.requested));
        const size_t tables = remote->tables.size(), acks = remote->entryAcks.size();
        ASSERT_TRUE(remote->request_entries(k.requested));
        ASSERT_TRUE(run([&] { return remote->tables.size() > tables; }, 50));
        run([] { return false; }, 10);
        // One table only: the full one was kept back.
        ASSERT_EQ(remote->tables.size(), tables + 1);
        EXPECT_EQ(remote->tables.back(), k.table);
        if (k.acked.empty()) {
            EXPECT_EQ(remote->entryAcks.size(), acks);
        } else {
            ASSERT_EQ(remote->entryAcks.size(), acks + 1);
            EXPECT_EQ(remote->entryAcks.back(), k.acked);
        }
        EXPECT_FALSE(rval->answerRequestedEntries);
    }
    // The reduced tables were acknowledged like any other.
    EXPECT_FALSE(seen.has("error", 0x90020003));
}

// Sends made at once on the protocol thread: a GOB update on the video the remote sends us
// (refused before any is connected), a multiplex level change (nothing when the level is the
// current one) and our vendor identification.
TEST_F(CcPair, GobUpdateMultiplexReconfigurationAndVendorIdentificationGoOut)
{
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_cc_sendVideoFastUpdateGOB(cc, 0, 1), (M4OSA_ERR)0x80000002);
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    EXPECT_EQ(KBTVTELS_cc_sendVideoFastUpdateGOB(cc, 5, 3), M4NO_ERROR);
    EXPECT_TRUE(run([&] { return !remote->gobUpdates.empty(); }, 50));
    EXPECT_EQ(remote->gobUpdates, (std::vector<std::pair<int, int>>{{5, 3}}));

    const auto count = [&](const char* name) {
        size_t n = 0;
        for (const auto& m : remote->messages)
            n += m == name;
        return n;
    };
    ASSERT_EQ(cc->muxLevel, static_cast<M4OSA_UInt32>(Rv3G324mMuxLevel2));
    EXPECT_EQ(KBTVTELS_cc_sendMultiplexReconfiguration(cc, Rv3G324mMuxLevel2, 0), M4NO_ERROR);
    run([] { return false; }, 10);
    EXPECT_EQ(count("h223MultiplexReconfiguration"), 0u);
    EXPECT_EQ(KBTVTELS_cc_sendMultiplexReconfiguration(cc, Rv3G324mMuxLevel1, 0), M4NO_ERROR);
    EXPECT_TRUE(run([&] { return count("h223MultiplexReconfiguration") == 1; }, 50));
    // A level the stack cannot ask for is refused.
    EXPECT_EQ(
        KBTVTELS_cc_sendMultiplexReconfiguration(cc, Rv3G324mMuxLevel3, 0), KBTVTELS_CC_ERR_STACK);

    const size_t vendors = count("vendorIdentification");
    EXPECT_EQ(KBTVTELS_cc_sendVendorIdentification(cc), M4NO_ERROR);
    EXPECT_TRUE(run([&] { return count("vendorIdentification") == vendors + 1; }, 50));
    // The call still carries commands after the level change.
    const M4OSA_Char key[] = "5";
    ASSERT_EQ(KBTVTELS_cc_sendUserInputData(cc, 2, key, 1, nullptr, 0, 0), M4NO_ERROR);
    EXPECT_TRUE(run([&] { return remote->userInputs.size() == 1; }, 100));
}

// Configuration 1 sends our vendor identification just before the capability set, 2 once
// master/slave determination is over: either way once per call.
struct CcVendorConfiguration : CcPair, ::testing::WithParamInterface<M4OSA_UInt32> { };

TEST_P(CcVendorConfiguration, VendorIdentificationGoesWithTheCapabilitySetOrAfterMasterSlave)
{
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    const M4OSA_UInt32 configuration = GetParam();
    ASSERT_EQ(KBTVTELS_cc_changeVendorIDConfiguration(cc, configuration), M4NO_ERROR);
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    const auto& m = remote->messages;
    const auto at
        = [&](const char* name) { return std::find(m.begin(), m.end(), name) - m.begin(); };
    ASSERT_LT(at("vendorIdentification"), static_cast<long>(m.size()));
    EXPECT_EQ(std::count(m.begin(), m.end(), "vendorIdentification"), 1);
    if (configuration == 1)
        EXPECT_EQ(at("vendorIdentification") + 1, at("terminalCapabilitySet"));
    else
        EXPECT_GT(at("vendorIdentification"), at("terminalCapabilitySet"));
}

INSTANTIATE_TEST_SUITE_P(Configurations, CcVendorConfiguration, ::testing::Values(1u, 2u));

// The remote ends the call: the stack call is gone as soon as its Idle event has run, before
// any protocol tick, and call control reports the end.
// The call is started (the start callback) once this terminal's audio and video and the remote's
// audio and video are all connected, not when the stack finds the channels opened so far
// connected: a remote that opens its video late starts the call with it.
TEST_F(CcPair, TheCallStartsWhenAllFourChannelsAreConnected)
{
    remote->openVideo = false;
    start(prefs(1));
    auto four = [&] {
        int n = 0;
        for (KBTVTELS_CcChannelContext* ch = cc->channelHead; ch; ch = ch->next)
            n += ch->state == cmChannelStateConnected && ch->media <= 1;
        return n;
    };
    // This terminal's two channels and the remote's audio connect; the call is not started.
    ASSERT_TRUE(run([&] { return four() == 3 && remote->call; }));
    for (int i = 0; i < 50; ++i)
        round();
    EXPECT_FALSE(seen.any("start")) << "started without the remote's video";
    remote->open(remote->videoChannel.c_str(), true);
    Rv3G324mCallSendMultiplexEntryTable(remote->call);
    ASSERT_TRUE(run([&] { return seen.any("start"); }));
    EXPECT_TRUE(seen.has("start", M4NO_ERROR));
    EXPECT_EQ(four(), 4);
    EXPECT_TRUE(seen.has("olc", KBTVTELS_CC_IND_RX_VIDEO_OPEN));
    // The connected call asks the remote for an intra picture of its video.
    ASSERT_TRUE(run([&] { return remote->fastUpdates > 0; }));
}

TEST_F(CcPair, TheStackCallGoesWithItsIdleEvent)
{
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    seen.watch = &cc;
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    ASSERT_NE(rval->hCall, nullptr);
    ASSERT_EQ(Rv3G324mCallDrop(remote->call), RV_OK);
    for (int i = 0; i < 500 && cc->state != KBTVTELS_CC_STATE_IDLE; ++i)
        round(false);
    ASSERT_EQ(cc->state, static_cast<M4OSA_UInt32>(KBTVTELS_CC_STATE_IDLE));
    EXPECT_EQ(rval->hCall, nullptr);
    EXPECT_EQ(cc->channelHead, nullptr);
    // A running call that ends is hung up, whoever ended it; engine control hears of the end
    // before call control counts the call idle.
    EXPECT_TRUE(seen.has("hangUp", M4NO_ERROR));
    EXPECT_FALSE(seen.any("error"));
    EXPECT_EQ(seen.state_at("hangUp"), static_cast<M4OSA_UInt32>(KBTVTELS_CC_STATE_IN_CALL));
    // Later ticks find nothing left to release.
    EXPECT_EQ(KBTVTELS_cc_runLoop(cc), M4NO_ERROR);
    round();
}

// Engine requests are queued and carried out one per protocol tick in the order they came; the
// queue refuses what it cannot hold, and a stop empties it.
TEST_F(CcPair, QueuedCommandsGoOutOnePerTickInOrder)
{
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    run([] { return false; }, 60); // past the fast update the connection asked for
    const M4OSA_Char a[] = "1", b[] = "2", d[] = "3";
    ASSERT_EQ(KBTVTELS_cc_sendUserInputData(cc, 2, a, 1, nullptr, 0, 0), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_cc_sendUserInputData(cc, 2, b, 1, nullptr, 0, 0), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_cc_sendUserInputData(cc, 2, d, 1, nullptr, 0, 0), M4NO_ERROR);
    // One tick, one command.
    const M4OSA_UInt32 before = cc->fifoRead;
    EXPECT_EQ(KBTVTELS_cc_runLoop(cc), M4NO_ERROR);
    EXPECT_EQ(cc->fifoRead, (before + 1) % KBTVTELS_CC_FIFO_SIZE);
    ASSERT_TRUE(run([&] { return remote->userInputs.size() == 3; }, 50));
    EXPECT_EQ(remote->userInputs, (std::vector<std::string>{"1", "2", "3"}));

    // 49 commands fit; the 50th is refused and the queue does not read as empty.
    int accepted = 0;
    for (int i = 0; i < 60; ++i)
        accepted += KBTVTELS_cc_sendRoundTripDelay(cc, 10) == M4NO_ERROR;
    EXPECT_EQ(accepted, 49);
    EXPECT_NE(cc->fifoRead, cc->fifoWrite);
    // A stop empties it: nothing queued for this call reaches the next.
    EXPECT_EQ(KBTVTELS_cc_stop(cc, 0), KBTVTELS_CC_PENDING);
    EXPECT_EQ(drop, 1);
    EXPECT_EQ(cc->fifoRead, cc->fifoWrite);
    EXPECT_EQ(KBTVTELS_cc_runLoop(cc), M4NO_ERROR);
    // Stopping again after the end changes nothing; a reset while resetting is refused.
    EXPECT_EQ(KBTVTELS_cc_reset(cc), KBTVTELS_CC_PENDING);
    EXPECT_EQ(KBTVTELS_cc_reset(cc), M4ERR_STATE);
}

// The remote's MPEG-4 channel: taken with its decoder configuration, or refused when its rate or
// its profile is more than this terminal decodes.
TEST_F(CcPair, IncomingMpeg4ChannelsAreTakenOrRejectedByRateAndProfile)
{
    static const char kDci[] = "\x00\x00\x01\xb0\x08\x00\x00\x01\xb5\x89\x13\x00\x00\x01\x00"
                               "\x00\x00\x01\x20\x00\xc4\x90\x80\x07\xd0\x40\x40\xc1\x46\x3f";
    const struct {
        RvInt32 maxBitRate, profile;
        const char* cause; // nullptr: accepted
    } cases[] = {{640, 8, nullptr}, {641, 8, "insufficientBandwidth"}, {640, 3, "unspecified"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(std::to_string(k.maxBitRate) + " " + std::to_string(k.profile));
        TearDown();
        seen = Seen{};
        SetUp();
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
        remote->videoChannel = "genericVideoCapability";
        HPVT t = Rv3G324mGetValTree(remote->rval->hStack);
        RvPvtNodeId channels
            = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(remote->rval->hStack), "channels");
        RvPvtNodeId generic = -1;
        for (RvPvtNodeId ch = pvtChild(t, channels); ch >= 0 && generic < 0; ch = pvtBrother(t, ch))
            generic = pvtGetNodeIdByPath(t, ch, "dataType.videoData.genericVideoCapability");
        ASSERT_GE(generic, 0);
        ASSERT_GE(pvtSetByPath(t, generic, "maxBitRate", k.maxBitRate, nullptr), 0);
        RvPvtNodeId first = pvtChild(t, pvtGetNodeIdByPath(t, generic, "nonCollapsing"));
        ASSERT_GE(pvtSetByPath(t, first, "parameterValue.unsignedMax", k.profile, nullptr), 0);
        RvPvtNodeId third = pvtBrother(t, pvtBrother(t, first));
        ASSERT_GE(pvtSetByPath(t, third, "parameterValue.octetString", 30, kDci), 0);
        start(prefs(0)); // MPEG-4 both ways: no conflict with the master's choice
        if (k.cause) {
            ASSERT_TRUE(run([&] { return !remote->rejectCauses.empty(); }));
            EXPECT_EQ(remote->rejectCauses[0], k.cause);
            continue;
        }
        ASSERT_TRUE(run([&] { return seen.has("olc", KBTVTELS_CC_IND_RX_VIDEO_OPEN); }))
            << (remote->rejectCauses.empty() ? "" : remote->rejectCauses[0]) << " "
            << remote->connected.size();
        EXPECT_TRUE(remote->rejectCauses.empty());
        EXPECT_TRUE(seen.any("evalDCI")); // the engine was asked to judge the configuration
        M4OSA_UInt8* dci = nullptr;
        M4OSA_UInt32 length = 0;
        ASSERT_EQ(KBTVTELS_cc_getDCI(cc, &dci, &length), M4NO_ERROR);
        ASSERT_EQ(length, 30u);
        EXPECT_EQ(std::memcmp(dci, kDci, 30), 0);
        KBTVTELS_CcLCParams lc{};
        ASSERT_EQ(KBTVTELS_cc_getLCParams(cc, 1, &lc), M4NO_ERROR);
        EXPECT_EQ(lc.codec, 0u);
        EXPECT_EQ(lc.resolutionOrBitRate, 2u); // SQCIF, read from the configuration
        EXPECT_EQ(lc.decoderConfigLength, 30u);
    }
}

// This terminal's openLogicalChannel requests carry the rate of the channel as opened, not the
// configured one: video in 100 bit/s (MPEG-4 at 40 kbit/s, H.263 at the preferred rate) and AMR
// in kbit/s at the rate chosen.
TEST_F(CcPair, OwnChannelsAnnounceTheirRates)
{
    const struct {
        M4OSA_UInt32 videoCodec, audioRate;
        const char* video;
        RvInt32 videoMax, audioMax;
    } cases[] = {
        {0, 12200, "genericVideoCapability", 400, 122}, {1, 7400, "h263VideoCapability", 480, 74}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.video);
        TearDown();
        seen = Seen{};
        SetUp();
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
        remote->videoChannel = k.video; // no conflict with the master's choice
        start(prefs(k.videoCodec, 48000, k.audioRate));
        ASSERT_TRUE(run([&] { return seen.has("start", M4NO_ERROR); }));
        EXPECT_EQ(remote->openedMaxBitRates[k.video], k.videoMax);
        EXPECT_EQ(remote->openedMaxBitRates["genericAudioCapability"], k.audioMax);
    }
}

// An incoming channel is refused as dataTypeNotSupported as soon as it is announced when its
// codec is none of this terminal's capabilities of its kind (G.723.1 audio, which this terminal
// does not offer), or when it is MPEG-4 without the parameters that carry the decoder
// configuration; nothing of it reaches the engine.
TEST_F(CcPair, IncomingChannelsOutsideTheLocalCapabilitiesAreNotSupported)
{
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "G.723.1 audio" : "MPEG-4 without parameters");
        TearDown();
        seen = Seen{};
        SetUp();
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
        if (audio) {
            remote->audioChannel = "g7231";
        } else {
            remote->videoChannel = "genericVideoCapability";
            HPVT t = Rv3G324mGetValTree(remote->rval->hStack);
            RvPvtNodeId channels = pvtGetNodeIdByPath(
                t, cmGetH245ConfigurationHandle(remote->rval->hStack), "channels");
            RvPvtNodeId generic = -1;
            for (RvPvtNodeId ch = pvtChild(t, channels); ch >= 0 && generic < 0;
                 ch = pvtBrother(t, ch))
                generic = pvtGetNodeIdByPath(t, ch, "dataType.videoData.genericVideoCapability");
            ASSERT_GE(generic, 0);
            ASSERT_GE(pvtDelete(t, pvtGetNodeIdByPath(t, generic, "nonCollapsing")), 0);
        }
        start(prefs(audio ? 1 : 0));
        ASSERT_TRUE(run([&] { return !remote->rejectCauses.empty(); }));
        EXPECT_EQ(remote->rejectCauses, std::vector<std::string>{"dataTypeNotSupported"});
        for (int i = 0; i < 50; ++i)
            round();
        EXPECT_FALSE(
            seen.has("olc", audio ? KBTVTELS_CC_IND_RX_AUDIO_OPEN : KBTVTELS_CC_IND_RX_VIDEO_OPEN));
        EXPECT_FALSE(seen.any("error"));
    }
}

// A peer that names no SDU size leaves the multiplexer's own limit: video still goes out, in
// SDUs of 140 bytes.
TEST_F(CcPair, VideoToAPeerWithoutAnSduSizeGoesOutInSdusOfOurSize)
{
    RemoteConfig config(*remote);
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 40), M4NO_ERROR);
    config.h223("maximumAl2SDUSize", 0);
    config.h223("maximumAl3SDUSize", 0);
    start(prefs(1));
    ASSERT_TRUE(run([&] { return seen.has("start", 0); }));
    M4OSA_UInt32 sdu = 99;
    ASSERT_EQ(KBTVTELS_cc_getRemoteSduSize(cc, &sdu), M4NO_ERROR);
    EXPECT_EQ(sdu, 0u);
    ASSERT_EQ(KBTVTELS_mux_start(mux), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_mux_setRemoteSduSize(mux, sdu), M4NO_ERROR);
    M4OSA_UInt8* data = nullptr;
    ASSERT_EQ(KBTVTELS_buffmgr_productionReq(pools, Avs2MuxVideoPool, &data, 300), M4NO_ERROR);
    std::memset(data, 0x42, 300);
    ASSERT_EQ(KBTVTELS_buffmgr_productionDone(pools, Avs2MuxVideoPool, 300, nullptr), M4NO_ERROR);
    // The transmit step's share: the stack takes the SDUs once the multiplex table is agreed.
    ASSERT_TRUE(run(
        [&] {
            EXPECT_EQ(KBTVTELS_mux_sendVideoData(mux), M4NO_ERROR);
            return remote->received["h263VideoCapability"].size() >= 3;
        },
        500));
    const auto& sdus = remote->received["h263VideoCapability"];
    EXPECT_EQ(sdus[0].size(), 140u);
    EXPECT_EQ(sdus[1].size(), 140u);
    EXPECT_EQ(sdus[2].size(), 20u);
}

TEST(CcParameters, PictureSizeFromDecoderConfigurations)
{
    using Bytes = std::vector<M4OSA_UInt8>;
    const Bytes qcif = {0x00, 0x00, 0x01, 0xb0, 0x08, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13, 0x00,
        0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x90, 0x80, 0x07, 0xd0, 0x58, 0x41,
        0x21, 0x46, 0x3f};
    Bytes sqcif = qcif;
    sqcif[25] = 0x40, sqcif[26] = 0x40, sqcif[27] = 0xc1;
    Bytes shaped = qcif; // video_object_layer_shape binary: no size
    shaped[21] |= 0x01;
    const struct {
        const char* name;
        Bytes dci;
        M4OSA_UInt32 width, height;
    } cases[] = {
        {"MPEG-4 QCIF", qcif, 176, 144},
        {"MPEG-4 SQCIF", sqcif, 128, 96},
        {"MPEG-4 layer that is not rectangular", shaped, 0, 0},
        {"MPEG-4 cut inside the layer header", Bytes(qcif.begin(), qcif.begin() + 24), 0, 0},
        // H.263 picture start code, temporal reference, PTYPE with source format 2 / 3.
        {"H.263 QCIF", {0x00, 0x00, 0x80, 0x02, 0x08, 0x00}, 176, 144},
        {"H.263 CIF after further zero bytes", {0x00, 0x00, 0x00, 0x80, 0x02, 0x0C, 0x00}, 352,
            288},
        {"no start code", {0x12, 0x34, 0x00, 0x01, 0x20, 0x00}, 0, 0},
    };
    for (const auto& k : cases) {
        M4OSA_UInt32 w = 1, h = 1;
        KBTVTELS_cc_getVideoSizeFromDCI(
            k.dci.data(), static_cast<M4OSA_UInt32>(k.dci.size()), &w, &h);
        EXPECT_EQ(w, k.width) << k.name;
        EXPECT_EQ(h, k.height) << k.name;
    }
}

TEST(CcParameters, RemoteSduSizeIsTheSmallerOfTheNamedOnes)
{
    const struct {
        M4OSA_UInt32 al2, al3, expected;
    } cases[] = {{512, 0, 512}, {0, 256, 256}, {0, 0, 0}, {300, 200, 200}, {100, 512, 100}};
    KBTVTELS_CcContext c{};
    for (const auto& k : cases) {
        c.remoteAl2SduSize = k.al2;
        c.remoteAl3SduSize = k.al3;
        M4OSA_UInt32 size = 99;
        ASSERT_EQ(KBTVTELS_cc_getRemoteSduSize(&c, &size), M4NO_ERROR);
        EXPECT_EQ(size, k.expected) << k.al2 << " " << k.al3;
    }
}

} // namespace

namespace {

// Video channels against the master's codec, over a pty: the master refuses the slave's video
// in another codec with masterSlaveConflict and the slave opens it again in the master's codec;
// as slave, this terminal follows the master's video and opens its own again in that codec.
TEST_F(CcPair, VideoChannelsFollowTheMastersCodec)
{
    const struct {
        const char* name;
        M4OSA_UInt32 remoteTerminalType;         // 40: we are master, 240: we are slave
        M4OSA_UInt32 preferred;                  // our preferred video (0 MPEG-4, 1 H.263)
        bool remoteH263First;                    // the remote lists H.263 before MPEG-4
        const char* offered;                     // the video the remote opens first
        std::vector<std::string> ourRejects;     // of the remote's channels
        std::vector<std::string> remoteReopened; // the remote's video opened again, in codec
        std::vector<std::string> remoteRefused;  // our video the remote refused, as master
        const char* received;                    // the remote's video we take
        const char* sent;                        // the video we end up sending
    } cases[] = {
        {"master with MPEG-4, H.263 offered", 40, 0, false, "h263VideoCapability",
            {"masterSlaveConflict"}, {"genericVideoCapability"}, {}, "genericVideoCapability",
            "genericVideoCapability"},
        {"master with H.263, MPEG-4 offered", 40, 1, false, "genericVideoCapability",
            {"masterSlaveConflict"}, {"h263VideoCapability"}, {}, "h263VideoCapability",
            "h263VideoCapability"},
        {"master with MPEG-4, MPEG-4 offered", 40, 0, false, "genericVideoCapability", {}, {}, {},
            "genericVideoCapability", "genericVideoCapability"},
        {"slave, MPEG-4 listed first, the master sends H.263", 240, 0, false, "h263VideoCapability",
            {}, {}, {"genericVideoCapability"}, "h263VideoCapability", "h263VideoCapability"},
        {"slave, H.263 listed first, the master sends MPEG-4", 240, 1, true,
            "genericVideoCapability", {}, {}, {"h263VideoCapability"}, "genericVideoCapability",
            "genericVideoCapability"},
        {"slave, the master sends what it listed first", 240, 1, false, "genericVideoCapability",
            {}, {}, {}, "genericVideoCapability", "genericVideoCapability"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        TearDown();
        seen = Seen{};
        overPty = true;
        SetUp();
        RemoteConfig config(*remote);
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, k.remoteTerminalType), M4NO_ERROR);
        if (k.remoteH263First)
            config.video_order(263, 1);
        remote->videoChannel = k.offered;
        start(prefs(k.preferred));
        ASSERT_TRUE(run([&] {
            return seen.has("olc", KBTVTELS_CC_IND_RX_VIDEO_OPEN)
                && seen.has("olc", KBTVTELS_CC_IND_TX_VIDEO_OPEN) && seen.any("start");
        }));
        EXPECT_TRUE(seen.has("start", 0));
        EXPECT_FALSE(seen.any("error")); // a conflict is settled quietly
        EXPECT_EQ(remote->rejectCauses, k.ourRejects);
        EXPECT_EQ(remote->reopened, k.remoteReopened);
        EXPECT_EQ(remote->refused, k.remoteRefused);
        EXPECT_STREQ(cc->videoDesc.codecName, k.sent);
        // One incoming video channel is up, in the codec expected; ours reaches the remote in
        // the codec we end up sending.
        std::vector<std::string> in, out;
        for (KBTVTELS_CcChannelContext* ch = cc->channelHead; ch; ch = ch->next)
            if (ch->media == 1 && ch->state == cmChannelStateConnected)
                (ch->origin ? out : in).emplace_back(ch->codecName);
        EXPECT_EQ(in, std::vector<std::string>{k.received});
        EXPECT_EQ(out, std::vector<std::string>{k.sent});
        KBTVTELS_CcLCParams lc{};
        ASSERT_EQ(KBTVTELS_cc_getLCParams(cc, 0, &lc), M4NO_ERROR);
        EXPECT_EQ(lc.codec, std::strcmp(k.sent, "h263VideoCapability") == 0 ? 1u : 0u);
        EXPECT_TRUE(run([&] { return remote->channel(k.sent, false) != nullptr; }));
    }
    overPty = false;
}

// As slave, the master's MPEG-4 both ways with a real reverse: refused as to its reverse
// parameters and replaced by a bidirectional MPEG-4 channel of this terminal whose reverse is
// what the master sends; a profile or rate this terminal does not take is refused outright.
TEST_F(CcPair, TheMastersMpeg4BothWaysIsReplacedByOneOfOurs)
{
    const struct {
        RvInt32 profile, maxBitRate;
        const char* cause;
        bool replaced;
    } cases[] = {{8, 400, "unsuitableReverseParameters", true}, {3, 400, "unspecified", false},
        {8, 641, "insufficientBandwidth", false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.cause);
        TearDown();
        seen = Seen{};
        SetUp();
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(remote->rval, 240), M4NO_ERROR);
        remote->videoChannel = "genericVideoCapability";
        remote->videoBothWays = true;
        HPVT t = Rv3G324mGetValTree(remote->rval->hStack);
        RvPvtNodeId list
            = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(remote->rval->hStack), "channels");
        RvPvtNodeId generic = -1;
        for (RvPvtNodeId ch = pvtChild(t, list); ch >= 0 && generic < 0; ch = pvtBrother(t, ch))
            generic = pvtGetNodeIdByPath(t, ch, "dataType.videoData.genericVideoCapability");
        ASSERT_GE(generic, 0);
        ASSERT_GE(pvtSetByPath(t, generic, "maxBitRate", k.maxBitRate, nullptr), 0);
        ASSERT_GE(pvtSetByPath(t, pvtChild(t, pvtGetNodeIdByPath(t, generic, "nonCollapsing")),
                      "parameterValue.unsignedMax", k.profile, nullptr),
            0);
        start(prefs(0));
        ASSERT_TRUE(run([&] { return !remote->rejectCauses.empty(); }));
        EXPECT_EQ(remote->rejectCauses, std::vector<std::string>{k.cause});
        EXPECT_FALSE(seen.any("error")); // settled quietly
        // Ours both ways reaches the remote with the remote's own MPEG-4 as its reverse.
        const auto ours = [&]() -> const Remote::Channel* {
            for (const Remote::Channel& c : remote->channels)
                if (!c.outgoing && c.duplex)
                    return &c;
            return nullptr;
        };
        if (!k.replaced) {
            run([&] { return false; }, 100);
            EXPECT_EQ(ours(), nullptr);
            continue;
        }
        ASSERT_TRUE(run([&] { return ours() != nullptr; }));
        EXPECT_EQ(ours()->name, "genericVideoCapability");
        EXPECT_EQ(ours()->reverse, "genericVideoCapability");
        size_t both = 0;
        for (KBTVTELS_CcChannelContext* ch = cc->channelHead; ch; ch = ch->next)
            if (ch->origin == 1 && ch->bidirectional && ch->media == 1)
                ++both;
        EXPECT_EQ(both, 1u);
        EXPECT_EQ(cc->outVideoBidirectional, 1);
        // The remote's video comes on ours' reverse: it is reported received and the call
        // completes with it.
        ASSERT_TRUE(run([&] { return seen.has("olc", KBTVTELS_CC_IND_RX_VIDEO_OPEN); }));
        ASSERT_TRUE(run([&] { return seen.any("start"); }));
        EXPECT_TRUE(seen.has("start", 0));
        KBTVTELS_CcLCParams lc{};
        ASSERT_EQ(KBTVTELS_cc_getLCParams(cc, 1, &lc), M4NO_ERROR);
        EXPECT_EQ(lc.codec, 0u);
    }
}

} // namespace
