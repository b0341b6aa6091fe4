// The loopback test terminal: the configuration text it carries and the stack built from it
// (the test terminal's own settings, not the engine's), its state table, and a failure on the
// in-memory link that puts it into its error state, from which a tick resets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KBTVTELS_LocalLoopback.h"
#include "KBTVTELS_Network.h"
#include "KBTVTELS_T2.h"
#include "KBTVTELS_T2_rval.h"

namespace {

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

// The state table: every request in every state, as the test terminal's control defines them
// (no: refused; =: allowed, same state; a number: allowed, the next state).
TEST(T2States, EveryRequestInEveryState)
{
    const M4OSA_UInt32 states[] = {0, 4, 2, 5, 7, 8};
    const struct {
        M4OSA_UInt32 request;
        const char* cells[6];
    } table[] = {
        {0, {"=", "no", "no", "no", "no", "no"}},
        {1, {"=", "no", "no", "no", "no", "no"}},
        {7, {"=", "no", "no", "no", "no", "no"}},
        {3, {"4", "no", "no", "no", "no", "no"}},
        {4, {"no", "8", "5", "=", "=", "="}},
        {5, {"no", "no", "no", "no", "8", "no"}},
        {6, {"no", "7", "7", "7", "=", "7"}},
        {10, {"no", "no", "=", "no", "no", "no"}},
        {11, {"no", "no", "=", "no", "no", "no"}},
        {14, {"no", "2", "no", "no", "no", "no"}},
        {15, {"no", "no", "5", "=", "no", "no"}},
        {16, {"no", "no", "no", "no", "no", "="}},
        {17, {"no", "no", "5", "=", "no", "="}},
        {24, {"no", "7", "no", "no", "=", "no"}},
        {25, {"no", "no", "7", "7", "=", "no"}},
        {26, {"no", "no", "no", "no", "=", "7"}},
    };
    for (const auto& row : table) {
        for (int i = 0; i < 6; ++i) {
            const std::string cell = row.cells[i];
            M4OSA_UInt32 state = states[i];
            const M4OSA_UInt32 refused = KBTVTELS_T2_ctrl_isActivityAllowed(&state, row.request);
            SCOPED_TRACE("request " + std::to_string(row.request) + " in state "
                + std::to_string(states[i]));
            EXPECT_EQ(refused, cell == "no" ? 1u : 0u);
            const M4OSA_UInt32 next = cell == "no" || cell == "=" ? states[i] : std::stoul(cell);
            EXPECT_EQ(state, next);
        }
    }
    // A state outside the table refuses everything and falls back to idle.
    M4OSA_UInt32 state = 3;
    EXPECT_EQ(KBTVTELS_T2_ctrl_isActivityAllowed(&state, 3), 1u);
    EXPECT_EQ(state, 0u);
    EXPECT_EQ(KBTVTELS_T2_ctrl_isActivityAllowed(nullptr, 0), 1u);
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

} // namespace
