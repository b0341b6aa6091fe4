// The loopback test terminal: the configuration text it carries and the stack built from it
// (the test terminal's own settings, not the engine's), its state table, a failure on the
// in-memory link that puts it into its error state, from which a tick resets it, and its call
// control against a stand-in remote terminal: the codec choice of either role, the checks of
// incoming channels, the conflicts of video channels, the remote's refusals of T2's channels and
// the requests T2 answers with functionNotSupported.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "stand_in_remote.h"
#include "zjx/testing/fast_clock.h"

#include "KBTVTELS_LocalLoopback.h"
#include "KBTVTELS_Network.h"
#include "KBTVTELS_T2.h"
#include "KBTVTELS_T2_rval.h"

namespace {

// A completion record that writes down every result it is run with.
struct Completions {
    std::vector<M4OSA_ERR> results;
    KBTVTELS_CallBackContext* record()
    {
        KBTVTELS_CallBackContext* r = nullptr;
        EXPECT_EQ(KBTVTELS_initCallback(&r, this,
                      [](M4OSA_Context c, M4OSA_ERR e) {
                          static_cast<Completions*>(c)->results.push_back(e);
                          return M4NO_ERROR;
                      }),
            M4NO_ERROR);
        return r;
    }
};

TEST(T2Configuration, TheTextIsServedLineByLineToItsEnd)
{
    const std::string text(KBTVTELS_T2_rval_configText, KBTVTELS_T2_rval_configSize);
    ASSERT_EQ(text.size(), 10880u);
    KBTVTELS_rval_Context c{};
    ASSERT_EQ(KBTVTELS_T2_rval_openConfigInterface(&c), 0);
    std::string joined;
    char line[256];
    int lines = 0;
    while (KBTVTELS_T2_rval_readConfigLine(&c, line, sizeof line) == 0) {
        joined += line;
        joined += "\r\n";
        ++lines;
    }
    EXPECT_EQ(joined, text); // every line whole, without its CR LF
    EXPECT_EQ(lines, 325);
    EXPECT_EQ(KBTVTELS_T2_rval_readConfigLine(&c, line, sizeof line), -1);
    // Rewound, a short buffer gets the start of the first line and the next read the next line.
    ASSERT_EQ(KBTVTELS_T2_rval_closeConfigInterface(&c), 0);
    char small[8];
    ASSERT_EQ(KBTVTELS_T2_rval_readConfigLine(&c, small, sizeof small), 0);
    EXPECT_EQ(std::string(small), text.substr(0, 7));
    ASSERT_EQ(KBTVTELS_T2_rval_readConfigLine(&c, line, sizeof line), 0);
    const size_t second = text.find("\r\n") + 2;
    EXPECT_EQ(std::string(line), text.substr(second, text.find("\r\n", second) - second));
    EXPECT_EQ(KBTVTELS_T2_rval_readConfigLine(nullptr, line, sizeof line), -1);
}

struct T2Stack {
    KBTVTELS_rval_Context* c = nullptr;
    T2Stack() { EXPECT_EQ(KBTVTELS_T2_rval_init(&c), M4NO_ERROR); }
    ~T2Stack()
    {
        if (c) {
            EXPECT_EQ(KBTVTELS_T2_rval_cleanup(&c), M4NO_ERROR);
        }
    }
    HPVT tree() const { return Rv3G324mGetValTree(c->hStack); }
    RvPvtNodeId h245() const { return cmGetH245ConfigurationHandle(c->hStack); }
    RvPvtNodeId tcs() const
    {
        return pvtGetNodeIdByPath(tree(), h245(), "capabilities.terminalCapabilitySet");
    }
    RvInt32 value(RvPvtNodeId root, const char* path) const
    {
        RvInt32 v = -12345;
        pvtGetByPath(tree(), root, path, nullptr, &v, nullptr);
        return v;
    }
    RvPvtNodeId entry(RvInt32 number) const
    {
        RvPvtNodeId table = pvtGetNodeIdByPath(tree(), tcs(), "capabilityTable");
        for (RvPvtNodeId e = pvtChild(tree(), table); e >= 0; e = pvtBrother(tree(), e))
            if (value(e, "capabilityTableEntryNumber") == number)
                return e;
        return -1;
    }
    RvPvtNodeId channel(const std::string& name) const
    {
        RvPvtNodeId list = pvtGetNodeIdByPath(tree(), h245(), "channels");
        for (RvPvtNodeId e = pvtChild(tree(), list); e >= 0; e = pvtBrother(tree(), e)) {
            char buf[64] = {};
            RvInt32 n
                = pvtGetString(tree(), pvtGetNodeIdByPath(tree(), e, "name"), sizeof buf - 1, buf);
            if (n > 0 && name == std::string(buf, static_cast<size_t>(n)))
                return e;
        }
        return -1;
    }
};

// The settings in which the test terminal differs from the engine, read back from its stack.
TEST(T2Configuration, TheStackHoldsTheTestTerminalsOwnSettings)
{
    T2Stack s;
    ASSERT_NE(s.c, nullptr);
    const RvPvtNodeId root = pvtParent(s.tree(), s.h245());
    const struct {
        const char* path;
        RvInt32 value; // -12345: absent
    } settings[] = {{"3g324mSystem.allocations.totalPvtNodes", 750},
        {"3g324mSystem.allocations.controlBufferSize", 1000},
        {"3g324mSystem.allocations.controlNumOfBuffers", 50},
        {"3g324mSystem.allocations.logicalChannelBufferSize", 1024},
        {"3g324mSystem.allocations.logicalChannelNumOfBuffers", 50},
        {"3g324mSystem.allocations.maxAsn1BufferSize", -12345},
        {"3g324mSystem.allocations.acpNumOfBuffers", -12345},
        {"3g324mSystem.h223Params.sendQueueSizePerChannel", 250},
        {"3g324mSystem.h223Params.srpTimer", -12345}, {"3g324mSystem.h223Params.nsrpTimer", -12345},
        {"3g324mSystem.h223Params.al3RetransmissionTimer", -12345},
        {"3g324mSystem.h223Params.n400Counter", -12345},
        {"3g324mSystem.h223Params.n402Counter", -12345}, {"h245.channelsTimeout", 40},
        {"h245.roundTripTimeout", 40}, {"h245.requestCloseTimeout", 40},
        {"h245.requestModeTimeout", 40}, {"h245.multiplexEntrySendTimeout", 40},
        {"h245.mediaLoopTimeout", -12345}, {"h245.masterSlave.terminalType", 40},
        {"h245.masterSlave.timeout", 40}, {"h245.capabilities.timeout", 40},
        {"h245.capabilities.terminalCapabilitySet.multiplexCapability.h223Capability."
         "maximumDelayJitter",
            0},
        {"h245.capabilities.terminalCapabilitySet.multiplexCapability.h223Capability."
         "mobileOperationTransmitCapability.modeChangeCapability",
            0}};
    for (const auto& k : settings)
        EXPECT_EQ(s.value(root, k.path), k.value) << k.path;
    // A second capability time-out of 100 s follows the descriptors.
    RvPvtNodeId caps = pvtGetNodeIdByPath(s.tree(), s.h245(), "capabilities");
    std::vector<RvInt32> timeouts;
    for (RvPvtNodeId n = pvtChild(s.tree(), caps); n >= 0; n = pvtBrother(s.tree(), n)) {
        char name[32] = {};
        RvPstFieldId field = -1;
        RvInt32 v = -1;
        if (pvtGet(s.tree(), n, &field, nullptr, &v, nullptr) >= 0
            && pstGetFieldName(cmEmGetH245Syntax(s.c->hStack), field, sizeof name, name) >= 0
            && std::string(name) == "timeout")
            timeouts.push_back(v);
    }
    EXPECT_EQ(timeouts, (std::vector<RvInt32>{40, 100}));

    // Capabilities: no user input, H.263 without trade-off, G.723.1 with 31 frames and no
    // silence suppression, AMR with a non-collapsing parameter beside its collapsing one.
    EXPECT_GE(s.entry(1), 0);
    EXPECT_LT(s.entry(5), 0);
    const RvPvtNodeId h263 = s.entry(263);
    EXPECT_EQ(s.value(h263,
                  "capability.receiveAndTransmitVideoCapability.h263VideoCapability."
                  "temporalSpatialTradeOffCapability"),
        0);
    EXPECT_EQ(s.value(h263,
                  "capability.receiveAndTransmitVideoCapability.h263VideoCapability."
                  "bppMaxKb"),
        40);
    const RvPvtNodeId g7231 = s.entry(7231);
    EXPECT_EQ(s.value(g7231,
                  "capability.receiveAndTransmitAudioCapability.g7231."
                  "maxAl-sduAudioFrames"),
        31);
    EXPECT_EQ(s.value(g7231,
                  "capability.receiveAndTransmitAudioCapability.g7231."
                  "silenceSuppression"),
        0);
    const RvPvtNodeId amr = pvtGetNodeIdByPath(s.tree(), s.entry(475),
        "capability.receiveAndTransmitAudioCapability.genericAudioCapability");
    EXPECT_EQ(s.value(amr, "collapsing.1.parameterIdentifier.standard"), 0);
    EXPECT_EQ(s.value(amr, "collapsing.1.parameterValue.unsignedMin"), 1);
    EXPECT_EQ(s.value(amr, "nonCollapsing.1.parameterIdentifier.standard"), 1);
    EXPECT_EQ(s.value(amr, "nonCollapsing.1.parameterValue.unsignedMin"), 0);

    // Descriptor 0 offers H.263 before MPEG-4, then AMR or G.723.1, and nothing else.
    std::vector<std::vector<RvInt32>> sets;
    RvPvtNodeId list
        = pvtGetNodeIdByPath(s.tree(), s.tcs(), "capabilityDescriptors.1.simultaneousCapabilities");
    for (RvPvtNodeId a = pvtChild(s.tree(), list); a >= 0; a = pvtBrother(s.tree(), a)) {
        sets.emplace_back();
        for (RvPvtNodeId e = pvtChild(s.tree(), a); e >= 0; e = pvtBrother(s.tree(), e)) {
            RvInt32 v = -1;
            pvtGet(s.tree(), e, nullptr, nullptr, &v, nullptr);
            sets.back().push_back(v);
        }
    }
    EXPECT_EQ(sets, (std::vector<std::vector<RvInt32>>{{263, 1}, {475, 7231}}));

    // Channels: the engine's names, the same H.263 and G.723.1 settings, and a T.120 channel.
    EXPECT_EQ(s.value(s.channel("h263VideoCapability"),
                  "dataType.videoData.h263VideoCapability.temporalSpatialTradeOffCapability"),
        0);
    EXPECT_EQ(s.value(s.channel("g7231"), "dataType.audioData.g7231.maxAl-sduAudioFrames"), 31);
    EXPECT_GE(s.channel("genericVideoCapability"), 0);
    EXPECT_GE(s.channel("genericAudioCapability"), 0);
    EXPECT_EQ(s.value(s.channel("t120"), "dataType.data.maxBitRate"), 1000);
}

// A state the test terminal never takes refuses every request and falls back to idle.
TEST(T2States, AStateOutsideTheTableRefusesEverythingAndFallsBackToIdle)
{
    M4OSA_UInt32 state = 3;
    EXPECT_EQ(KBTVTELS_T2_ctrl_isActivityAllowed(&state, KBTVTELS_T2_REQ_CALL_START), 1u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(KBTVTELS_T2_ctrl_isActivityAllowed(nullptr, KBTVTELS_T2_REQ_INIT), 1u);
}

// The test terminal over the in-memory link without an engine at the other end.
struct T2Link : ::testing::Test {
    KBTVTELS_NetworkContext* nw = nullptr;
    KBTVTELS_T2_Context* t2 = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 1), M4NO_ERROR);
        ASSERT_EQ(
            KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_LOCAL_LOOPBACK, nullptr), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_T2_init(&t2, nw), M4NO_ERROR);
    }
    void TearDown() override
    {
        if (t2) {
            EXPECT_EQ(KBTVTELS_T2_cleanUp(t2), M4NO_ERROR);
        }
        EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
    }
    M4OSA_UInt32 state() const
    {
        M4OSA_UInt32 s = 99;
        EXPECT_EQ(KBTVTELS_T2_getState(t2, &s), M4NO_ERROR);
        return s;
    }
};

TEST_F(T2Link, ASendTheLinkRefusesPutsItIntoItsErrorStateAndTheNextTickResetsIt)
{
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_PENDING);
    EXPECT_EQ(state(), KBTVTELS_T2_STATE_STARTING);
    EXPECT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_ERR_STATE);
    // Looped back, the link refuses the test terminal's bytes.
    ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 1), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_T2_protocolRunLoop(t2), KBTVTELS_T2_ERR_SEND);
    EXPECT_EQ(state(), KBTVTELS_T2_STATE_ERROR);
    // The next tick resets it: the call is dropped and the terminal is idle, ready for a call.
    EXPECT_EQ(KBTVTELS_T2_protocolRunLoop(t2), M4NO_ERROR);
    EXPECT_EQ(state(), KBTVTELS_T2_STATE_IDLE);
    EXPECT_EQ(t2->rval->hCall, nullptr);
    ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 0), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_PENDING);
    EXPECT_EQ(KBTVTELS_T2_callHangUp(t2), M4NO_ERROR);
    EXPECT_EQ(state(), KBTVTELS_T2_STATE_IDLE);
}

TEST_F(T2Link, AHangUpWhileStartingResetsTheCallAndUserInputWaitsForTheCall)
{
    M4OSA_Char text[16];
    M4OSA_UInt32 length = sizeof text, kind = 9;
    EXPECT_EQ(KBTVTELS_T2_sendUserInput(t2, reinterpret_cast<const M4OSA_Char*>("1")),
        KBTVTELS_T2_ERR_STATE);
    EXPECT_EQ(KBTVTELS_T2_receiveUserInput(t2, text, &length, &kind), KBTVTELS_T2_ERR_STATE);
    EXPECT_EQ(KBTVTELS_T2_callHangUp(t2), KBTVTELS_T2_ERR_STATE); // no call
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_PENDING);
    EXPECT_EQ(KBTVTELS_T2_sendUserInput(t2, reinterpret_cast<const M4OSA_Char*>("1")),
        KBTVTELS_T2_ERR_STATE);
    // Not yet synchronised, the dropped call goes at once.
    EXPECT_EQ(KBTVTELS_T2_callHangUp(t2), M4NO_ERROR);
    EXPECT_EQ(state(), KBTVTELS_T2_STATE_IDLE);
    EXPECT_EQ(t2->rval->hCall, nullptr);
}

TEST_F(T2Link, ACleanUpInCallStillFreesEverything)
{
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_PENDING);
    EXPECT_EQ(KBTVTELS_T2_cleanUp(t2), KBTVTELS_T2_ERR_STATE); // the sanitizer checks for leaks
    t2 = nullptr;
}

// The control context: its own copy of the engine's user parameters, the engine's call
// parameters until a call brings others, configuration only while idle.
TEST(T2Control, TheContextOwnsItsUserParametersAndStartsWithTheEnginesCallParameters)
{
    KBTVTELS_NetworkContext *nw = nullptr, *other = nullptr;
    ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 1), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_App_networkInit(&other, 1), M4NO_ERROR);
    const M4OSA_Char* product = reinterpret_cast<const M4OSA_Char*>("T1");
    KBTVTELS_userParams u{};
    u.configName = reinterpret_cast<const M4OSA_Char*>("/nowhere/3g324mConfig_T2.val");
    u.networkContext = nw;
    u.productNumber = product;
    KBTVTELS_T2_Context* t2 = nullptr;
    EXPECT_EQ(
        KBTVTELS_T2_init(&t2, static_cast<const KBTVTELS_userParams*>(nullptr)), M4ERR_PARAMETER);
    ASSERT_EQ(KBTVTELS_T2_init(&t2, &u), M4NO_ERROR); // the name is not read
    u.productNumber = nullptr;
    u.networkContext = other;
    ASSERT_NE(t2->pUserParams, &u);
    EXPECT_EQ(t2->pUserParams->productNumber, product);
    EXPECT_EQ(t2->pUserParams->networkContext, nw);
    EXPECT_EQ(t2->network, nw);
    EXPECT_EQ(t2->self, t2);
    EXPECT_NE(t2->pCallStruct, nullptr);
    const KBTVTELS_callParams& p = t2->params;
    EXPECT_EQ(
        (std::vector<M4OSA_UInt32>{p.muxLevel, p.videoAl, p.txMediaMode, p.txVideoFrameSize,
            p.txVideoCodec, p.txVideoBitRate, p.txVideoFrameRate, p.txAudioCodec, p.txAudioBitRate,
            p.rxMediaMode, p.rxVideoCodec, p.rxVideoBitRate, p.rxAudioCodec, p.rxAudioBitRate}),
        (std::vector<M4OSA_UInt32>{3, 1, 17, 0, 0, 40000, 100, 1, 12200, 17, 0, 40000, 1, 12200}));
    KBTVTELS_callInfo info{};
    EXPECT_EQ(KBTVTELS_T2_getCallInfo(t2, &info), KBTVTELS_T2_ERR_STATE);
    // Configured while idle: a fresh copy, and the multiplexer on the network it names.
    ASSERT_EQ(KBTVTELS_T2_configure(t2, &u), M4NO_ERROR);
    EXPECT_EQ(t2->pUserParams->productNumber, nullptr);
    EXPECT_EQ(t2->network, other);
    EXPECT_EQ(KBTVTELS_T2_configure(t2, nullptr), M4ERR_PARAMETER);
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_PENDING);
    u.networkContext = nw;
    EXPECT_EQ(KBTVTELS_T2_configure(t2, &u), KBTVTELS_T2_ERR_STATE);
    EXPECT_EQ(t2->network, other);
    M4OSA_UInt32 s = 99;
    EXPECT_EQ(KBTVTELS_T2_getState(t2, &s), M4NO_ERROR);
    EXPECT_EQ(s, KBTVTELS_T2_STATE_STARTING);
    EXPECT_EQ(KBTVTELS_T2_callHangUp(t2), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_T2_cleanUp(t2), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_App_networkClose(other), M4NO_ERROR);
}

// The pre-start record is freed unrun; a start that fails tells the start record, and the stop
// record runs once the reset has made T2 idle again, and only for that call.
TEST_F(T2Link, TheStartRecordLearnsOfAFailedStartAndTheStopRecordOfTheReset)
{
    Completions preStart, start, stop;
    ASSERT_EQ(KBTVTELS_T2_callPreStart(t2, preStart.record(), stop.record()), M4NO_ERROR);
    KBTVTELS_callParams p = t2->params;
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, nw, &p, start.record()), KBTVTELS_T2_PENDING);
    ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 1), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_T2_protocolRunLoop(t2), KBTVTELS_T2_ERR_SEND);
    EXPECT_EQ(start.results, (std::vector<M4OSA_ERR>{KBTVTELS_T2_ERR_SEND}));
    EXPECT_TRUE(stop.results.empty());
    EXPECT_EQ(KBTVTELS_T2_protocolRunLoop(t2), M4NO_ERROR);
    EXPECT_EQ(state(), KBTVTELS_T2_STATE_IDLE);
    EXPECT_EQ(stop.results, (std::vector<M4OSA_ERR>{M4NO_ERROR}));
    EXPECT_TRUE(preStart.results.empty());
    // A call without records: nothing runs again. A start refused outside idle frees its record.
    ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 0), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, 75, 0), KBTVTELS_T2_PENDING);
    EXPECT_EQ(KBTVTELS_T2_callStart(t2, nw, &p, start.record()), KBTVTELS_T2_ERR_STATE);
    EXPECT_EQ(KBTVTELS_T2_callHangUp(t2, 7), M4NO_ERROR);
    EXPECT_EQ(start.results.size(), 1u);
    EXPECT_EQ(stop.results.size(), 1u);
    // A stop record still held at clean-up is freed with T2 (the sanitizer checks for leaks).
    ASSERT_EQ(KBTVTELS_T2_callPreStart(t2, nullptr, stop.record()), M4NO_ERROR);
}

// The codec choice over capability descriptors as the stack lists them.
TEST(T2CodecChoice, TheSlaveTakesTheRemotesFirstEntriesTheMasterWhatTheRemoteReceives)
{
    const auto cap = [](const char* name, int direction) {
        return cmCapStruct{name, 0, -1, direction, 0};
    };
    const cmCapStruct mpeg4 = cap("genericVideoCapability", cmCapReceiveAndTransmit);
    const cmCapStruct h263 = cap("h263VideoCapability", cmCapReceiveAndTransmit);
    const cmCapStruct amr = cap("genericAudioCapability", cmCapReceive);
    const cmCapStruct g7231 = cap("g7231", cmCapTransmit);
    const cmCapStruct t120 = cap("t120", cmCapReceiveAndTransmit);
    const cmCapStruct uii = cap("userInputCapability", cmCapReceiveAndTransmit);
    using Set = std::vector<const cmCapStruct*>;
    // T2's own first descriptor: {H.263, MPEG-4}, {AMR-NB, G.723.1}.
    const std::vector<Set> own = {{&h263, &mpeg4}, {&amr, &g7231}};
    const auto remote_caps = [&](std::initializer_list<std::pair<const char*, int>> list) {
        std::vector<cmCapStruct> out;
        for (const auto& [name, direction] : list)
            out.push_back(cap(name, direction));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<Set> descriptor;
        bool master;
        std::vector<cmCapStruct> remote; // as master: the remote's capability table
        M4OSA_ERR result;
        std::string audio, video;
    };
    const Case cases[] = {
        {"slave, {MPEG-4, H.263}, {AMR-NB}", {{&mpeg4, &h263}, {&amr}}, false, {}, M4NO_ERROR,
            "genericAudioCapability", "genericVideoCapability"},
        {"slave, entries of any direction", {{&uii, &g7231, &h263}, {&amr}}, false, {}, M4NO_ERROR,
            "g7231", "h263VideoCapability"},
        {"slave, no video", {{&t120}, {&amr}}, false, {}, KBTVTELS_T2_NO_VIDEO,
            "genericAudioCapability", "nocodec"},
        {"slave, nothing", {{&t120}}, false, {}, KBTVTELS_T2_NO_CODEC, "nocodec", "nocodec"},
        {"master, the remote receives everything", own, true,
            remote_caps({{"h263VideoCapability", cmCapReceive},
                {"genericVideoCapability", cmCapReceiveAndTransmit},
                {"genericAudioCapability", cmCapReceiveAndTransmit}, {"g7231", cmCapReceive}}),
            M4NO_ERROR, "genericAudioCapability", "h263VideoCapability"},
        {"master, a capability the remote only sends is passed over", own, true,
            remote_caps(
                {{"h263VideoCapability", cmCapTransmit}, {"genericVideoCapability", cmCapReceive},
                    {"genericAudioCapability", cmCapTransmit}, {"g7231", cmCapReceiveAndTransmit}}),
            M4NO_ERROR, "g7231", "genericVideoCapability"},
        {"master, no audio the remote takes", own, true,
            remote_caps({{"h263VideoCapability", cmCapReceiveAndTransmit}}), KBTVTELS_T2_NO_AUDIO,
            "nocodec", "h263VideoCapability"},
        {"master, nothing in common", own, true, remote_caps({{"t120", cmCapReceive}}),
            KBTVTELS_T2_NO_CODEC, "nocodec", "nocodec"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each set ended by a null, the list by a second one.
        std::vector<cmCapStruct*> list;
        for (const Set& set : c.descriptor) {
            for (const cmCapStruct* e : set)
                list.push_back(const_cast<cmCapStruct*>(e));
            list.push_back(nullptr);
        }
        list.push_back(nullptr);
        KBTVTELS_T2_CodecChoice choice{};
        EXPECT_EQ(
            KBTVTELS_T2_cc_chooseCodecs(list.data(), static_cast<int>(list.size()),
                c.master ? c.remote.data() : nullptr, static_cast<int>(c.remote.size()), &choice),
            c.result);
        EXPECT_EQ(std::string(choice.audio), c.audio);
        EXPECT_EQ(std::string(choice.video), c.video);
    }
}

// T2 against the stand-in remote terminal (terminal type 40) over a socket pair, carried through
// T2's side of the in-memory link, on stepped protocol time.
struct T2Remote : ::testing::Test {
    zjx::testing::SteppedClock clock;
    int wire[2] = {-1, -1};
    std::unique_ptr<videocall_test::Remote> remote;
    KBTVTELS_NetworkContext* nw = nullptr;
    KBTVTELS_T2_Context* t2 = nullptr;
    std::vector<M4OSA_ERR> failures; // what T2's ticks returned other than 0

    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, wire), 0);
        remote = std::make_unique<videocall_test::Remote>(wire[0]);
        ASSERT_EQ(KBTVTELS_App_networkInit(&nw, 1), M4NO_ERROR);
        ASSERT_EQ(
            KBTVTELS_App_networkConnect(nw, KBTVTELS_NETWORK_LOCAL_LOOPBACK, nullptr), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_T2_init(&t2, nw), M4NO_ERROR);
    }
    void TearDown() override
    {
        if (t2) {
            M4OSA_UInt32 s = 0;
            (void)KBTVTELS_T2_getState(t2, &s);
            if (s == KBTVTELS_T2_STATE_IN_CALL) {
                EXPECT_EQ(KBTVTELS_T2_callHangUp(t2), M4NO_ERROR);
            }
            (void)KBTVTELS_T2_cleanUp(t2);
        }
        EXPECT_EQ(KBTVTELS_App_networkClose(nw), M4NO_ERROR);
        remote.reset();
        close(wire[0]);
        close(wire[1]);
    }
    // T2's terminal type decides its role against the remote's 40.
    void start(M4OSA_UInt32 terminalType, M4OSA_UInt32 frameRate = 75, M4OSA_UInt32 size = 0)
    {
        ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(t2->rval, terminalType), M4NO_ERROR);
        ASSERT_EQ(KBTVTELS_T2_callStart(t2, frameRate, size), KBTVTELS_T2_PENDING);
    }
    // One 20 ms round: T2's tick, its bytes to the remote and the remote's to T2.
    void round()
    {
        const M4OSA_ERR e = KBTVTELS_T2_protocolRunLoop(t2);
        if (e != M4NO_ERROR)
            failures.push_back(e);
        uint8_t buffer[512];
        M4OSA_UInt32 n;
        while ((n = KBTVTELS_App_localLoopbackRecvT1Data(&nw->link, buffer, sizeof buffer)) > 0) {
            for (M4OSA_UInt32 k = 0; k < n; ++k)
                buffer[k] = videocall_test::reverse(buffer[k]);
            ASSERT_EQ(::write(wire[1], buffer, n), static_cast<ssize_t>(n));
        }
        ssize_t r;
        while ((r = ::read(wire[1], buffer, sizeof buffer)) > 0) {
            for (ssize_t k = 0; k < r; ++k)
                buffer[k] = videocall_test::reverse(buffer[k]);
            ASSERT_EQ(KBTVTELS_App_localLoopbackSendT1Data(
                          &nw->link, buffer, static_cast<M4OSA_UInt32>(r)),
                static_cast<M4OSA_UInt32>(r));
        }
        remote->step();
        clock.advance(std::chrono::milliseconds(20));
    }
    bool run(const std::function<bool()>& done, int rounds = 1500)
    {
        for (int i = 0; i < rounds; ++i) {
            if (done())
                return true;
            round();
        }
        return done();
    }
    M4OSA_UInt32 state() const
    {
        M4OSA_UInt32 s = 99;
        EXPECT_EQ(KBTVTELS_T2_getState(t2, &s), M4NO_ERROR);
        return s;
    }
    bool in_call() const { return state() == KBTVTELS_T2_STATE_IN_CALL; }
    // The codecs of the channels the remote received from T2 (a duplex one marked "<>").
    std::vector<std::string> received_by_remote() const
    {
        std::vector<std::string> names;
        for (const auto& c : remote->channels)
            if (!c.outgoing)
                names.push_back(c.name + (c.duplex ? " <> " + c.reverse : ""));
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t count(const std::string& message) const
    {
        return static_cast<size_t>(
            std::count(remote->messages.begin(), remote->messages.end(), message));
    }
    // The remote's MPEG-4 data type: its decoder configuration parameter, or all its
    // nonCollapsing parameters, taken away.
    void strip_remote_mpeg4(bool all)
    {
        HPVT t = Rv3G324mGetValTree(remote->rval->hStack);
        RvPvtNodeId list
            = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(remote->rval->hStack), "channels");
        for (RvPvtNodeId ch = pvtChild(t, list); ch >= 0; ch = pvtBrother(t, ch)) {
            RvPvtNodeId params = pvtGetNodeIdByPath(
                t, ch, "dataType.videoData.genericVideoCapability.nonCollapsing");
            if (params < 0)
                continue;
            RvPvtNodeId dci = pvtBrother(t, pvtBrother(t, pvtChild(t, params)));
            ASSERT_GE(all ? params : dci, 0);
            ASSERT_EQ(pvtDelete(t, all ? params : dci), RV_OK);
        }
    }
};

// Requests in each state the test terminal rests in, made through its interface: what each
// returns and the state it leaves behind. A request out of place is refused and changes
// nothing; a hang-up ends a call being set up or in progress at once; in the error state only
// the next tick (which resets) makes progress.
enum class From { idle, starting, inCall, error };
enum class Ask {
    configure,
    callStart,
    hangUp,
    sendUserInput,
    receiveUserInput,
    tick,
    cleanUp,
    linkRefuses,
    remoteEnds
};
struct StateCase {
    const char* name;
    From from;
    Ask ask;
    M4OSA_ERR result;
    M4OSA_UInt32 after; // kGone: the terminal is freed
};
constexpr M4OSA_UInt32 kGone = 99;
std::ostream& operator<<(std::ostream& o, const StateCase& c) { return o << c.name; }

struct T2StateRequest : T2Remote, ::testing::WithParamInterface<StateCase> {
    void reach(From from)
    {
        if (from == From::idle)
            return;
        start(200);
        if (from == From::inCall) {
            ASSERT_TRUE(run([&] { return in_call(); })) << "state " << state();
        } else if (from == From::error) {
            // Looped back, the link refuses the terminal's bytes.
            ASSERT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 1), M4NO_ERROR);
            ASSERT_EQ(KBTVTELS_T2_protocolRunLoop(t2), KBTVTELS_T2_ERR_SEND);
        }
    }
    M4OSA_ERR ask(Ask a)
    {
        M4OSA_Char text[16];
        M4OSA_UInt32 length = sizeof text, kind = 0;
        switch (a) {
        case Ask::configure: {
            const KBTVTELS_userParams u = *t2->pUserParams;
            return KBTVTELS_T2_configure(t2, &u);
        }
        case Ask::callStart:
            return KBTVTELS_T2_callStart(t2, 75, 0);
        case Ask::hangUp:
            return KBTVTELS_T2_callHangUp(t2);
        case Ask::sendUserInput:
            return KBTVTELS_T2_sendUserInput(t2, reinterpret_cast<const M4OSA_Char*>("5"));
        case Ask::receiveUserInput:
            return KBTVTELS_T2_receiveUserInput(t2, text, &length, &kind);
        case Ask::tick:
            return KBTVTELS_T2_protocolRunLoop(t2);
        case Ask::cleanUp: {
            const M4OSA_ERR e = KBTVTELS_T2_cleanUp(t2);
            t2 = nullptr;
            return e;
        }
        case Ask::linkRefuses:
            EXPECT_EQ(KBTVTELS_App_setNwLoopbackMode(nw, 1), M4NO_ERROR);
            return KBTVTELS_T2_protocolRunLoop(t2);
        case Ask::remoteEnds:
            // The remote drops the call; T2's ticks see it through.
            EXPECT_EQ(Rv3G324mCallDrop(remote->call), RV_OK);
            EXPECT_TRUE(run([&] { return !in_call(); })) << "state " << state();
            return failures.empty() ? M4NO_ERROR : failures.front();
        }
        return M4ERR_PARAMETER;
    }
};

TEST_P(T2StateRequest, ARequestGivesItsResultAndLeavesItsState)
{
    const StateCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(reach(c.from));
    EXPECT_EQ(ask(c.ask), c.result);
    if (c.after != kGone) {
        EXPECT_EQ(state(), c.after);
    }
}

constexpr M4OSA_UInt32 kIdle = KBTVTELS_T2_STATE_IDLE, kStarting = KBTVTELS_T2_STATE_STARTING,
                       kInCall = KBTVTELS_T2_STATE_IN_CALL, kError = KBTVTELS_T2_STATE_ERROR;
constexpr M4OSA_ERR kOk = M4NO_ERROR, kRefused = KBTVTELS_T2_ERR_STATE,
                    kPending = KBTVTELS_T2_PENDING;
INSTANTIATE_TEST_SUITE_P(Requests, T2StateRequest,
    ::testing::Values(
        // Idle: configured, cleaned up or started; nothing of a call is taken.
        StateCase{"IdleConfigure", From::idle, Ask::configure, kOk, kIdle},
        StateCase{"IdleCallStart", From::idle, Ask::callStart, kPending, kStarting},
        StateCase{"IdleHangUp", From::idle, Ask::hangUp, kRefused, kIdle},
        StateCase{"IdleSendUserInput", From::idle, Ask::sendUserInput, kRefused, kIdle},
        StateCase{"IdleReceiveUserInput", From::idle, Ask::receiveUserInput, kRefused, kIdle},
        StateCase{"IdleTick", From::idle, Ask::tick, kOk, kIdle},
        StateCase{"IdleCleanUp", From::idle, Ask::cleanUp, kOk, kGone},
        // Starting: a second start, configuration and user input wait; a hang-up drops the call.
        StateCase{"StartingConfigure", From::starting, Ask::configure, kRefused, kStarting},
        StateCase{"StartingCallStart", From::starting, Ask::callStart, kRefused, kStarting},
        StateCase{"StartingSendUserInput", From::starting, Ask::sendUserInput, kRefused, kStarting},
        StateCase{"StartingHangUp", From::starting, Ask::hangUp, kOk, kIdle},
        StateCase{"StartingCleanUp", From::starting, Ask::cleanUp, kRefused, kGone},
        // In call: user input both ways; the call ends by a hang-up, the remote or a failure.
        StateCase{"InCallConfigure", From::inCall, Ask::configure, kRefused, kInCall},
        StateCase{"InCallCallStart", From::inCall, Ask::callStart, kRefused, kInCall},
        StateCase{"InCallSendUserInput", From::inCall, Ask::sendUserInput, kOk, kInCall},
        StateCase{"InCallReceiveUserInput", From::inCall, Ask::receiveUserInput, kOk, kInCall},
        StateCase{"InCallHangUp", From::inCall, Ask::hangUp, kOk, kIdle},
        StateCase{"InCallRemoteEnds", From::inCall, Ask::remoteEnds, kOk, kIdle},
        StateCase{
            "InCallLinkRefuses", From::inCall, Ask::linkRefuses, KBTVTELS_T2_ERR_SEND, kError},
        // Error: everything waits for the next tick, which resets the terminal to idle.
        StateCase{"ErrorConfigure", From::error, Ask::configure, kRefused, kError},
        StateCase{"ErrorCallStart", From::error, Ask::callStart, kRefused, kError},
        StateCase{"ErrorSendUserInput", From::error, Ask::sendUserInput, kRefused, kError},
        StateCase{"ErrorHangUp", From::error, Ask::hangUp, kPending, kError},
        StateCase{"ErrorTick", From::error, Ask::tick, kOk, kIdle}),
    [](const ::testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// As master T2 takes its own first entries the remote receives (H.263 before MPEG-4, AMR-NB),
// names its vendor, refuses what it does not carry out and keeps the remote's skew.
TEST_F(T2Remote, AsMasterItChoosesFromItsOwnDescriptorAndRefusesWhatItDoesNotCarryOut)
{
    KBTVTELS_T2_VendorId vendor{};
    vendor.t35CountryCode = 0xB5;
    std::strcpy(reinterpret_cast<char*>(vendor.productNumber), "T2");
    ASSERT_EQ(KBTVTELS_T2_setVendorIdentification(t2, &vendor), M4NO_ERROR);
    start(200, 75, 2);
    ASSERT_TRUE(run([&] { return in_call() && received_by_remote().size() == 2; }))
        << "state " << state();
    EXPECT_EQ(cmCallMasterSlaveStatus(t2->rval->hCall), cmMSMaster);
    EXPECT_EQ(received_by_remote(),
        (std::vector<std::string>{"genericAudioCapability", "h263VideoCapability"}));
    // Its H.263 comes in the preferred SQCIF alone.
    RvInt32 forward = -1;
    ASSERT_EQ(
        cmChannelGetParam(remote->channel("h263VideoCapability", false), 0, &forward, nullptr),
        RV_OK);
    HPVT rt = Rv3G324mGetValTree(remote->rval->hStack);
    EXPECT_GE(pvtGetNodeIdByPath(rt, forward, "videoData.h263VideoCapability.sqcifMPI"), 0);
    EXPECT_LT(pvtGetNodeIdByPath(rt, forward, "videoData.h263VideoCapability.qcifMPI"), 0);
    EXPECT_EQ(count("vendorIdentification"), 1u);
    // The remote's one-way video does not conflict with T2's one-way video.
    EXPECT_TRUE(remote->rejectCauses.empty());
    HCHAN video = remote->channel("h263VideoCapability", true);
    HCHAN audio = remote->channel("genericAudioCapability", true);
    HCHAN fromT2 = remote->channel("h263VideoCapability", false);
    ASSERT_TRUE(video && audio && fromT2);
    const RvInt32 lcn = cmChannelGetNumber(fromT2);
    ASSERT_EQ(cmChannelVideoFastUpdateGOB(fromT2, 1, 2), RV_OK);
    ASSERT_EQ(cmChannelTSTOCommand(fromT2, 5), RV_OK);
    ASSERT_TRUE(remote->send_command({{"command.miscellaneousCommand.logicalChannelNumber", lcn},
        {"command.miscellaneousCommand.type.videoFastUpdateMB.firstGOB", 0},
        {"command.miscellaneousCommand.type.videoFastUpdateMB.firstMB", 1},
        {"command.miscellaneousCommand.type.videoFastUpdateMB.numberOfMBs", 3}}));
    ASSERT_TRUE(remote->send_command({{"request.maintenanceLoopRequest.type.mediaLoop", lcn}}));
    ASSERT_EQ(cmChannelH223MaxSkew(video, audio, 40), RV_OK);
    ASSERT_TRUE(run([&] { return count("functionNotSupported") == 4; }, 100))
        << count("functionNotSupported");
    EXPECT_EQ(t2->remoteSkew, -40); // told on the remote's video channel
    EXPECT_TRUE(failures.empty());
    // The channels' parameters: H.263 at the preferred size (SQCIF) out, the remote's H.263 in
    // QCIF (its qcifMPI), AMR-NB at the preferred rate out and at the rate of the remote's audio
    // mode in.
    const struct {
        M4OSA_UInt32 which, codec, value;
    } params[] = {{0, 1, 2}, {1, 1, 0}, {2, 1, 12200}, {3, 1, 12200}};
    ASSERT_TRUE(run(
        [&] {
            KBTVTELS_CcLCParams lc{};
            for (M4OSA_UInt32 which = 0; which < 4; ++which)
                if (KBTVTELS_T2_cc_getLCParams(t2, which, &lc) != M4NO_ERROR)
                    return false;
            return true;
        },
        200));
    for (const auto& p : params) {
        SCOPED_TRACE("channel parameters " + std::to_string(p.which));
        KBTVTELS_CcLCParams lc{9, 9, nullptr, 9, 0};
        ASSERT_EQ(KBTVTELS_T2_cc_getLCParams(t2, p.which, &lc), M4NO_ERROR);
        EXPECT_EQ(lc.codec, p.codec);
        EXPECT_EQ(lc.resolutionOrBitRate, p.value);
        EXPECT_EQ(lc.decoderConfigLength, 0u);
    }
    // An indication of trade-off is not a request: nothing answers it.
    ASSERT_EQ(cmChannelTSTOIndication(fromT2, 5), RV_OK);
    for (int i = 0; i < 20; ++i)
        round();
    EXPECT_EQ(count("functionNotSupported"), 4u);
}

// In call: the start record has run with 0, the channel-open callback has kept the four
// channels' parameters, and the call information gives them with the call parameters.
TEST_F(T2Remote, InCallTheCallInformationGivesTheChannelsOpened)
{
    Completions started;
    ASSERT_EQ(KBTVTELS_rval_ForceTerminalType(t2->rval, 200), M4NO_ERROR);
    KBTVTELS_callParams p = t2->params;
    p.txVideoFrameSize = 2;
    p.txVideoFrameRate = 75;
    p.muxLevel = 2;
    ASSERT_EQ(KBTVTELS_T2_callStart(t2, nw, &p, started.record()), KBTVTELS_T2_PENDING);
    ASSERT_TRUE(run([&] {
        return in_call() && t2->txVideoParams.codec && t2->rxVideoParams.codec
            && t2->txAudioParams.codec && t2->rxAudioParams.codec;
    })) << "state "
        << state();
    EXPECT_EQ(started.results, (std::vector<M4OSA_ERR>{M4NO_ERROR}));
    EXPECT_TRUE(t2->ccStarted);
    KBTVTELS_callInfo info{};
    ASSERT_EQ(KBTVTELS_T2_getCallInfo(t2, &info), M4NO_ERROR);
    // H.263 at the preferred SQCIF out, the remote's H.263 in QCIF, AMR-NB both ways, video on
    // AL2.
    EXPECT_EQ((std::vector<M4OSA_UInt32>{info.muxLevel, info.videoAl, info.txMediaMode,
                  info.txVideoFrameSize, info.txVideoCodec, info.txVideoBitRate,
                  info.txVideoFrameRate, info.txAudioCodec, info.txAudioBitRate, info.rxMediaMode,
                  info.rxVideoFrameSize, info.rxVideoCodec, info.rxVideoBitRate,
                  info.rxVideoFrameRate, info.rxAudioCodec, info.rxAudioBitRate}),
        (std::vector<M4OSA_UInt32>{
            2, 1, 17, 2, 1, 40000, 75, 1, 12200, 17, 0, 1, 40000, 0, 1, 12200}));
    EXPECT_EQ(KBTVTELS_T2_getCallInfo(t2, nullptr), M4ERR_PARAMETER);
    EXPECT_TRUE(failures.empty());
}

// As master, the remote's video both ways is refused while T2 sends video of its own.
TEST_F(T2Remote, AsMasterItRefusesVideoBothWaysBesideItsOwn)
{
    remote->videoBothWays = true;
    start(200);
    ASSERT_TRUE(run([&] { return !remote->rejectCauses.empty(); })) << "state " << state();
    EXPECT_EQ(remote->rejectCauses, (std::vector<std::string>{"masterSlaveConflict"}));
    EXPECT_TRUE(failures.empty());
}

// As slave, the master's MPEG-4 both ways is refused as to its reverse parameters and replaced
// by T2's own MPEG-4 both ways, whose reverse is what the master sends; T2 sends with the row of
// its decoder configurations for 12.5 frames/s SQCIF, and keeps the master's configuration.
TEST_F(T2Remote, AsSlaveItReplacesTheMastersMpeg4BothWaysWithItsOwn)
{
    remote->videoChannel = "genericVideoCapability";
    remote->videoBothWays = true;
    start(10, 125, 2);
    ASSERT_TRUE(run([&] {
        for (const std::string& c : received_by_remote())
            if (c == "genericVideoCapability <> genericVideoCapability")
                return in_call();
        return false;
    })) << "state "
        << state();
    EXPECT_EQ(cmCallMasterSlaveStatus(t2->rval->hCall), cmMSSlave);
    EXPECT_EQ(remote->rejectCauses, (std::vector<std::string>{"unsuitableReverseParameters"}));
    // Row 7: profile and level 3, 12.5 frames/s, SQCIF.
    const uint8_t row7[30] = {0x00, 0x00, 0x01, 0xb0, 0x03, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x90, 0x80, 0x0c, 0xd0, 0x40,
        0x40, 0xc1, 0x46, 0x3f};
    HPVT t = Rv3G324mGetValTree(t2->rval->hStack);
    RvPvtNodeId list
        = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(t2->rval->hStack), "channels");
    int found = 0;
    for (RvPvtNodeId ch = pvtChild(t, list); ch >= 0; ch = pvtBrother(t, ch)) {
        RvPvtNodeId params
            = pvtGetNodeIdByPath(t, ch, "dataType.videoData.genericVideoCapability.nonCollapsing");
        RvPvtNodeId dci = pvtBrother(t, pvtBrother(t, pvtChild(t, params)));
        char bytes[64] = {};
        if (params >= 0
            && pvtGetString(t, pvtGetNodeIdByPath(t, dci, "parameterValue.octetString"), 64, bytes)
                == 30) {
            EXPECT_EQ(std::memcmp(bytes, row7, 30), 0);
            ++found;
        }
    }
    EXPECT_GT(found, 0);
    // The master's configuration (QCIF, 7.5 frames/s) is kept and given with the incoming
    // video's parameters; the outgoing video is MPEG-4 at the preferred size.
    KBTVTELS_CcLCParams lc{};
    ASSERT_EQ(KBTVTELS_T2_cc_getLCParams(t2, 1, &lc), M4NO_ERROR);
    EXPECT_EQ(lc.codec, 0u);
    ASSERT_EQ(lc.decoderConfigLength, 30u);
    const auto* dci = static_cast<const uint8_t*>(lc.decoderConfig);
    EXPECT_EQ(dci[4], 0x08);
    EXPECT_EQ(dci[23], 0x07);
    ASSERT_EQ(KBTVTELS_T2_cc_getLCParams(t2, 0, &lc), M4NO_ERROR);
    EXPECT_EQ(lc.codec, 0u);
    EXPECT_EQ(lc.resolutionOrBitRate, 2u);
    EXPECT_TRUE(failures.empty());
}

// The remote's MPEG-4 channel without parameters, or in a codec T2 does not list, is refused; one
// without a decoder configuration is asked to close.
TEST_F(T2Remote, AnMpeg4ChannelWithoutItsDecoderConfigurationIsRefusedOrAskedToClose)
{
    enum Fault { noParameters, noDecoderConfiguration, notListedByT2 };
    const struct {
        Fault fault;
        std::vector<std::string> causes;
        size_t closeRequests;
    } cases[] = {{noParameters, {"dataTypeNotSupported"}, 0}, {noDecoderConfiguration, {}, 1},
        {notListedByT2, {"dataTypeNotSupported"}, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        if (c.fault != noParameters) { // a fresh pair
            TearDown();
            t2 = nullptr;
            SetUp();
        }
        remote->videoChannel = "genericVideoCapability";
        if (c.fault == notListedByT2) {
            // T2's capability table without MPEG-4, its descriptor H.263 alone.
            HPVT t = Rv3G324mGetValTree(t2->rval->hStack);
            const RvPvtNodeId tcs
                = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(t2->rval->hStack),
                    "capabilities.terminalCapabilitySet");
            const RvPvtNodeId table = pvtGetNodeIdByPath(t, tcs, "capabilityTable");
            for (RvPvtNodeId e = pvtChild(t, table); e >= 0; e = pvtBrother(t, e)) {
                RvInt32 number = -1;
                pvtGetByPath(t, e, "capabilityTableEntryNumber", nullptr, &number, nullptr);
                if (number == 1) {
                    ASSERT_EQ(pvtDelete(t, e), RV_OK);
                    break;
                }
            }
            ASSERT_GE(pvtSetByPath(t, tcs, "capabilityDescriptors.1.simultaneousCapabilities.1.2",
                          263, nullptr),
                0);
        } else {
            strip_remote_mpeg4(c.fault == noParameters);
        }
        start(200);
        ASSERT_TRUE(run([&] {
            return received_by_remote().size() == 2
                && (!remote->rejectCauses.empty() || count("requestChannelClose") > 0);
        })) << "state "
            << state();
        EXPECT_EQ(remote->rejectCauses, c.causes);
        EXPECT_EQ(count("requestChannelClose"), c.closeRequests);
        EXPECT_EQ(t2->remoteDciLength, 0u);
    }
}

// The remote refuses T2's channels: as conflicting or as to the reverse parameters T2 expects
// it and goes on; any other cause is a failure that puts T2 into its error state.
TEST_F(T2Remote, TheRemotesRefusalsOfItsChannelsByCause)
{
    const struct {
        int cause;
        bool failure;
    } cases[] = {{10, false}, {1, false}, {0, true}, {7, true}};
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE("cause " + std::to_string(c.cause));
        if (!first) {
            TearDown();
            t2 = nullptr;
            failures.clear();
            SetUp();
        }
        first = false;
        remote->rejectCause = c.cause;
        start(200);
        // Both of T2's channels refused, then time for a failure to show.
        ASSERT_TRUE(run([&] {
            size_t refused = 0;
            for (int i = 0; i < KBTVTELS_T2_CHANNELS; ++i)
                refused += t2->channels[i].outgoing && t2->channels[i].rejected ? 1 : 0;
            return refused == 2 || !failures.empty();
        })) << "state "
            << state();
        for (int i = 0; i < 5; ++i)
            round();
        EXPECT_EQ(
            std::count(failures.begin(), failures.end(), KBTVTELS_T2_ERR_CHANNEL) > 0, c.failure);
        if (!c.failure) {
            EXPECT_TRUE(failures.empty());
        }
    }
}

// The engine's call parameters: the audio codec orders T2's audio alternatives; no channel
// parameters before a channel is connected; the version.
TEST_F(T2Link, TheCallParametersOrderTheAudioAlternatives)
{
    HPVT t = Rv3G324mGetValTree(t2->rval->hStack);
    const RvPvtNodeId set = pvtGetNodeIdByPath(t, cmGetH245ConfigurationHandle(t2->rval->hStack),
        "capabilities.terminalCapabilitySet.capabilityDescriptors.1.simultaneousCapabilities.2");
    ASSERT_GE(set, 0);
    const auto order = [&] {
        RvInt32 a = -1, b = -1;
        pvtGetByPath(t, set, "1", nullptr, &a, nullptr);
        pvtGetByPath(t, set, "2", nullptr, &b, nullptr);
        return std::vector<RvInt32>{a, b};
    };
    KBTVTELS_CcLCParams lc{};
    EXPECT_EQ(KBTVTELS_T2_cc_getLCParams(t2, 0, &lc), KBTVTELS_T2_ERR_NO_CHANNEL);
    for (const auto& [codec, expected] :
        {std::pair<M4OSA_UInt32, std::vector<RvInt32>>{2, {7231, 475}}, {3, {7231, 475}},
            {1, {475, 7231}}}) {
        SCOPED_TRACE("audio codec " + std::to_string(codec));
        KBTVTELS_callParams p{
            3, 1, 17, 0, 0, 40000, 100, codec, 6300, 17, 0, 40000, 1, 12200, 0, 0, 0, 0};
        ASSERT_EQ(KBTVTELS_T2_callStart(t2, nw, &p), KBTVTELS_T2_PENDING);
        EXPECT_EQ(order(), expected); // another codec leaves the order as it was
        EXPECT_EQ(KBTVTELS_T2_callHangUp(t2, 0), M4NO_ERROR);
    }
    M4OSA_UInt8 version[4] = {};
    ASSERT_EQ(KBTVTELS_T2_getVersion(t2, version), M4NO_ERROR);
    EXPECT_EQ(std::vector<int>(version, version + 4), (std::vector<int>{4, 1, 1, 16}));
    KBTVTELS_versionInfo info{};
    ASSERT_EQ(KBTVTELS_T2_getVersion(t2, &info), M4NO_ERROR);
    EXPECT_EQ((std::vector<M4OSA_UInt32>{info.major, info.minor, info.revision, info.build}),
        (std::vector<M4OSA_UInt32>{4, 1, 1, 16}));
}

// In call T2 sends the engine's commands: they reach the remote; without the channels they need
// they are refused.
TEST_F(T2Remote, InCallItSendsTheCommandsTheEngineSends)
{
    EXPECT_EQ(KBTVTELS_T2_cc_sendVideoFastUpdateGOB(t2, 0, 1), KBTVTELS_T2_ERR_STATE);
    EXPECT_EQ(KBTVTELS_T2_cc_sendSkewIndication(t2, 10), KBTVTELS_T2_ERR_STATE);
    EXPECT_EQ(KBTVTELS_T2_cc_sendRoundTripDelay(t2, 10), KBTVTELS_T2_ERR_STATE);
    start(200);
    ASSERT_TRUE(run([&] {
        KBTVTELS_CcLCParams lc{};
        for (M4OSA_UInt32 which = 0; which < 4; ++which)
            if (KBTVTELS_T2_cc_getLCParams(t2, which, &lc) != M4NO_ERROR)
                return false;
        // Connected, T2 asks for an intra picture of the remote's video.
        return in_call() && remote->fastUpdates == 1;
    })) << "state "
        << state() << ", fast updates " << remote->fastUpdates;
    const size_t misc = count("miscellaneousCommand");
    ASSERT_EQ(KBTVTELS_T2_cc_sendVideoFastUpdateGOB(t2, 3, 4), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_T2_cc_sendVideoTemporalSpatialTradeOff(t2, 7), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_T2_cc_sendRoundTripDelay(t2, 10), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_T2_cc_sendSkewIndication(t2, 60), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_T2_cc_sendMultiplexReconfiguration(t2, Rv3G324mMuxLevel1), M4NO_ERROR);
    ASSERT_TRUE(run(
        [&] {
            return !remote->gobUpdates.empty() && count("roundTripDelayRequest") > 0
                && count("h223SkewIndication") > 0 && count("h223MultiplexReconfiguration") > 0
                && count("miscellaneousCommand") == misc + 2;
        },
        200))
        << ::testing::PrintToString(remote->messages);
    EXPECT_EQ(remote->gobUpdates, (std::vector<std::pair<int, int>>{{3, 4}}));
    EXPECT_TRUE(failures.empty());
}

} // namespace

// A call as master with the remote's audio and H.263 coming in and T2's going out, ready for
// the remote's media.
struct T2Echo : T2Remote {
    void SetUp() override
    {
        T2Remote::SetUp();
        start(200);
        ASSERT_TRUE(run([&] {
            return in_call() && remote->channel("genericAudioCapability", false)
                && remote->channel("h263VideoCapability", false) && t2->rxAudioParams.codec;
        })) << "state "
            << state();
    }
    std::vector<std::vector<uint8_t>>& echoed(const std::string& name)
    {
        return remote->received[name];
    }
    // Sends the SDUs on the remote's channel and runs until expected of them came back, then a
    // few rounds more for any that should not.
    void exchange(
        const std::string& name, const std::vector<std::vector<uint8_t>>& sdus, size_t expected)
    {
        echoed(name).clear();
        for (const auto& sdu : sdus)
            ASSERT_TRUE(remote->send_sdu(name, sdu));
        ASSERT_TRUE(run([&] { return echoed(name).size() >= expected; }, 400))
            << echoed(name).size() << " of " << expected;
        for (int i = 0; i < 20; ++i)
            round();
    }
};

std::vector<uint8_t> frame(uint8_t first, size_t size)
{
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i)
        f[i] = static_cast<uint8_t>(i == 0 ? first : 0x40 + i);
    return f;
}

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Audio SDUs are cut by the frame sizes of the incoming codec (AMR-NB by the type in the low 4
// bits, G.723.1 by the low 2 bits) and each frame goes back on its own, 20 ms apiece.
TEST_F(T2Echo, AudioGoesBackFrameByFrame)
{
    const struct {
        const char* what;
        M4OSA_UInt32 codec; // 1 AMR-NB, 2 G.723.1
        std::vector<std::vector<uint8_t>> frames;
    } cases[] = {
        {"AMR 12.2 then 4.75", 1, {frame(0x37, 31), frame(0x30, 13)}},
        {"AMR every speech type", 1,
            {frame(0x00, 13), frame(0x01, 14), frame(0x02, 16), frame(0x03, 18), frame(0x04, 19),
                frame(0x05, 21), frame(0x06, 26), frame(0x07, 31)}},
        {"AMR comfort noise and no data", 1,
            {frame(0x08, 6), frame(0x09, 6), frame(0x0A, 6), frame(0x0B, 6), frame(0xFF, 1)}},
        {"G.723.1 6.3, 5.3, SID, untransmitted", 2,
            {frame(0xFC, 24), frame(0x01, 20), frame(0x02, 4), frame(0x03, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t2->rxAudioParams.codec = c.codec;
        const M4OSA_UInt32 time = t2->audioTimeMs;
        exchange("genericAudioCapability", {join(c.frames)}, c.frames.size());
        EXPECT_EQ(echoed("genericAudioCapability"), c.frames);
        EXPECT_EQ(t2->audioTimeMs - time, 20u * c.frames.size());
    }
    EXPECT_TRUE(failures.empty());
}

// An audio SDU with a bad frame header (it ends inside its frame, or its type names no frame):
// the whole frames before it go back, the rest is lost, and the next receive step reports the
// framing fault, which ends T2's call through its error state.
struct BadFrame {
    const char* name;
    std::vector<uint8_t> bytes;
    friend void PrintTo(const BadFrame& b, std::ostream* os) { *os << b.name; }
};
struct T2EchoFault : T2Echo, ::testing::WithParamInterface<BadFrame> { };

TEST_P(T2EchoFault, AnAudioSduWithABadFrameEndsTheCall)
{
    const auto good = frame(0x30, 13);
    const std::vector<std::vector<uint8_t>> sdu{join({good, GetParam().bytes})};
    exchange("genericAudioCapability", sdu, 1);
    EXPECT_EQ(echoed("genericAudioCapability"), (std::vector<std::vector<uint8_t>>{good}));
    EXPECT_EQ(failures, (std::vector<M4OSA_ERR>{KBTVTELS_T2_ERR_FRAMING}));
    EXPECT_TRUE(run([&] { return state() == KBTVTELS_T2_STATE_IDLE; }, 200)) << state();
}

INSTANTIATE_TEST_SUITE_P(BadFrames, T2EchoFault,
    ::testing::Values(
        BadFrame{"TruncatedFrame", frame(0x07, 20)}, BadFrame{"TypeWithoutAFrame", frame(0x0C, 6)}),
    [](const auto& info) { return std::string(info.param.name); });

// A picture goes back until it is past 5000 bytes; its later SDUs are dropped until a start
// code (MPEG-4 or H.263) begins the next picture.
TEST_F(T2Echo, AnOversizedPictureIsCutAndTheNextStartCodeResumes)
{
    auto sdu = [](std::vector<uint8_t> head, uint8_t fill) {
        std::vector<uint8_t> s(250, fill);
        std::copy(head.begin(), head.end(), s.begin());
        return s;
    };
    std::vector<std::vector<uint8_t>> sent, expected;
    auto add = [&](std::vector<uint8_t> s, bool back) {
        sent.push_back(s);
        if (back)
            expected.push_back(s);
    };
    // 24 SDUs of 250 bytes: the 21st brings the picture to 5250 bytes and is the last sent back.
    add(sdu({0x00, 0x00, 0x80}, 1), true);
    for (int i = 2; i <= 24; ++i)
        add(sdu({}, static_cast<uint8_t>(i)), i <= 21);
    add(sdu({0x00, 0x00, 0x84}, 30), false); // not a picture start
    add(sdu({0x00, 0x00, 0x01, 0xB5}, 31), false);
    add(sdu({0x00, 0x00, 0x01, 0xB6}, 32), true);
    add(sdu({}, 33), true);
    add(sdu({0x00, 0x00, 0x01, 0xB0}, 34), true);
    add(sdu({0x00, 0x00, 0x83}, 35), true);
    exchange("h263VideoCapability", sent, expected.size());
    EXPECT_EQ(echoed("h263VideoCapability"), expected);
    EXPECT_EQ(t2->pictures, 4u);
    EXPECT_TRUE(failures.empty());
}
