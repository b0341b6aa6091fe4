// Engine control: the state machine read against the call's life (set-up, hang-up, errors,
// misplaced requests), completion records, the control context's frame-rate tables, and the
// configuration options acting on a stack adapter built from the embedded configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KBTVTELS_api.h"
#include "KBTVTELS_avs_api.h"
#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_ctrl_internal.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_mux_api.h"
#include "M4OSA_Trace.h"
#include "vol_writer.h"
#include "zjx/testing/log_capture.h"

namespace {

struct Step {
    KBTVTELS_CTRL_STATE from;
    KBTVTELS_REQUEST_FSM request;
    M4OSA_Bool refused;
    KBTVTELS_CTRL_STATE to;
};

void expect_steps(const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        KBTVTELS_CtrlContext c{};
        c.ctrlState = s.from;
        EXPECT_EQ(KBTVTELS_ctrl_isActivityAllowed(&c, s.request), s.refused)
            << "request " << s.request << " in state " << s.from;
        EXPECT_EQ(c.ctrlState, s.to) << "request " << s.request << " in state " << s.from;
    }
}

TEST(CtrlStateMachine, ACallRunsFromPreStartToHangUpAndBackThroughReset)
{
    KBTVTELS_CtrlContext c{};
    struct {
        KBTVTELS_REQUEST_FSM request;
        KBTVTELS_CTRL_STATE state;
    } call[] = {{KBTVTELS_REQ_INIT, 0}, {KBTVTELS_REQ_CONFIGURE, 0}, {KBTVTELS_REQ_PRESTART, 1},
        {KBTVTELS_REQ_AVS_PREPARE_OK, 3}, {KBTVTELS_REQ_CALL_START, 4},
        {KBTVTELS_REQ_CC_START_OK, 4}, {KBTVTELS_REQ_START_TX_MEDIA, 4},
        {KBTVTELS_REQ_AVS_START_OK, 2}, {KBTVTELS_REQ_TSTO, 2}, {KBTVTELS_REQ_MEDIA_MODE, 2},
        {KBTVTELS_REQ_AVS_MEDIA_MODE_OK, 2}, {KBTVTELS_REQ_CC_HANGUP_OK, 5},
        {KBTVTELS_REQ_AVS_HANGUP_OK, 5}, {KBTVTELS_REQ_AVS_HANGUP_FAIL, 6}, {KBTVTELS_REQ_TICK, 7},
        {KBTVTELS_REQ_CC_RESET_OK, 7}, {KBTVTELS_REQ_AVS_RESET_OK, 7}};
    for (const auto& s : call) {
        EXPECT_EQ(KBTVTELS_ctrl_isActivityAllowed(&c, s.request), M4OSA_FALSE) << s.request;
        EXPECT_EQ(c.ctrlState, s.state) << s.request;
    }
}

TEST(CtrlStateMachine, MisplacedRequestsAndTheCornersOfTheTable)
{
    expect_steps({
        // Errors are not taken while idle; resetting falls back to error.
        {0, KBTVTELS_REQ_ERROR, 1, 0},
        {7, KBTVTELS_REQ_ERROR, 0, 6},
        {6, KBTVTELS_REQ_ERROR, 0, 6},
        // Hang-up from every state that has a call in some form.
        {0, KBTVTELS_REQ_HANGUP, 1, 0},
        {1, KBTVTELS_REQ_HANGUP, 0, 7},
        {2, KBTVTELS_REQ_HANGUP, 0, 5},
        {3, KBTVTELS_REQ_HANGUP, 0, 7},
        {4, KBTVTELS_REQ_HANGUP, 0, 7},
        {5, KBTVTELS_REQ_HANGUP, 0, 5},
        {6, KBTVTELS_REQ_HANGUP, 0, 6},
        {7, KBTVTELS_REQ_HANGUP, 0, 7},
        // Media-mode successes are refused while stopping; failures are taken.
        {5, KBTVTELS_REQ_AVS_MEDIA_MODE_OK, 1, 5},
        {7, KBTVTELS_REQ_AVS_MEDIA_MODE_OK, 1, 7},
        {5, KBTVTELS_REQ_AVS_MEDIA_MODE_FAIL, 0, 5},
        {7, KBTVTELS_REQ_AVS_MEDIA_MODE_FAIL, 0, 7},
        // In error only the audio encoder's prepare failure is refused among the failures,
        // and the successes are refused.
        {6, KBTVTELS_REQ_AVS_PREPARE_ENC_FAIL, 1, 6},
        {6, KBTVTELS_REQ_CC_START_FAIL, 0, 6},
        {6, KBTVTELS_REQ_AVS_RESET_FAIL, 0, 6},
        {6, KBTVTELS_REQ_CC_RESET_OK, 1, 6},
        {6, KBTVTELS_REQ_AVS_START_OK, 1, 6},
        // Start failures end a starting call in error; reset failures send resetting back.
        {4, KBTVTELS_REQ_AVS_PREPARE_ENC_FAIL, 0, 6},
        {4, KBTVTELS_REQ_CC_START_FAIL, 0, 6},
        {7, KBTVTELS_REQ_CC_RESET_FAIL, 0, 6},
        {2, KBTVTELS_REQ_CC_HANGUP_FAIL, 0, 6},
        // The tick only moves the error state.
        {0, KBTVTELS_REQ_TICK, 1, 0},
        {2, KBTVTELS_REQ_TICK, 1, 2},
        // A call start before pre-start, a second pre-start, clean-up during a call.
        {0, KBTVTELS_REQ_CALL_START, 1, 0},
        {1, KBTVTELS_REQ_PRESTART, 1, 1},
        {2, KBTVTELS_REQ_CLEANUP, 1, 2},
        {2, KBTVTELS_REQ_SET_IO, 1, 2},
        // A state outside the table is refused and made idle; so is an unknown request.
        {8, KBTVTELS_REQ_INIT, 1, 0},
        {0xFFFFFFFFu, KBTVTELS_REQ_HANGUP, 1, 0},
        {2, KBTVTELS_REQ_COUNT, 1, 2},
    });
    std::vector<Step> never;
    for (KBTVTELS_CTRL_STATE s = 0; s < 8; ++s) {
        never.push_back({s, KBTVTELS_REQ_RESERVED16, 1, s});
        never.push_back({s, KBTVTELS_REQ_RESERVED28, 1, s});
    }
    expect_steps(never);
}

TEST(CtrlCallbacks, ARecordRunsItsFunctionWithItsContextUntilFreed)
{
    struct Seen {
        M4OSA_Context context = nullptr;
        M4OSA_ERR value = 0;
        int calls = 0;
    };
    static Seen seen;
    seen = Seen{};
    int owner = 0;
    KBTVTELS_CallBackContext* r = nullptr;
    ASSERT_EQ(KBTVTELS_initCallback(&r, &owner,
                  [](M4OSA_Context ctx, M4OSA_ERR v) -> M4OSA_ERR {
                      seen.context = ctx;
                      seen.value = v;
                      ++seen.calls;
                      return KBTVTELS_IO_PENDING;
                  }),
        M4NO_ERROR);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KBTVTELS_executeCallback(r, 0x54u), KBTVTELS_IO_PENDING);
    EXPECT_EQ(seen.context, &owner);
    EXPECT_EQ(seen.value, 0x54u);
    // Running does not free: the record runs again.
    EXPECT_EQ(KBTVTELS_executeCallback(r, 0), KBTVTELS_IO_PENDING);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(KBTVTELS_freeCallback(r), M4NO_ERROR);

    KBTVTELS_CallBackContext* empty = nullptr;
    ASSERT_EQ(KBTVTELS_initCallback(&empty, &owner, nullptr), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_executeCallback(empty, 7), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_executeCallback(nullptr, 7), M4NO_ERROR);
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(KBTVTELS_freeCallback(empty), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_freeCallback(nullptr), M4NO_ERROR);
}

TEST(CtrlContext, StartsIdleWithTheFrameRateTablesAndCallDefaults)
{
    KBTVTELS_CtrlContext* c = KBTVTELS_ctrl_allocControllerContext(nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ctrlState, KBTVTELS_STATE_IDLE);
    EXPECT_EQ(c->self, c);
    EXPECT_EQ(c->sendSkewIndication, 1);
    EXPECT_EQ(c->sendMaxPduSize, 1);
    EXPECT_EQ(c->dciReceived, 0);
    EXPECT_EQ(c->callParams.muxLevel, 3u);
    EXPECT_EQ(c->callParams.txVideoFrameRate, 100u);
    EXPECT_EQ(c->callParams.rxAudioBitRate, 12200u);
    const M4OSA_UInt32 fpsToTsto[6] = {6, 11, 16, 21, 26, 31};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c->pTSTOTableStruct->pFpsToTSTOMap[i], fpsToTsto[i]) << i;
    // 7 frames per second is none of the known rates, so TSTO 10-19 read as 15 as well.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(c->pTSTOTableStruct->pTSTOToFpsMap[i], i < 10 ? 50u : 150u) << i;
    EXPECT_EQ(KBTVTELS_ctrl_freeControllerContext(c), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_ctrl_freeControllerContext(nullptr), KBTVTELS_ERR_NULL_CONTEXT);
}

// Completion records still held when the context goes (a request the call ended before it
// completed) go with it: nothing is left for the leak checker.
TEST(CtrlContext, FreeingItFreesTheCompletionRecordsItStillHolds)
{
    KBTVTELS_CtrlContext* c = KBTVTELS_ctrl_allocControllerContext(nullptr);
    ASSERT_NE(c, nullptr);
    auto none = [](M4OSA_Context, M4OSA_ERR) -> M4OSA_ERR { return M4NO_ERROR; };
    KBTVTELS_CallBackContext** slots[] = {&c->preStartCb, &c->startCb, &c->stopCb,
        &c->hangupNotifyCb, &c->lcOpenCb, &c->firstFrameCb, &c->txModeCb, &c->rxModeCb,
        &c->handoverCb, &c->handoverStartCb, &c->rtdCb};
    for (KBTVTELS_CallBackContext** slot : slots)
        ASSERT_EQ(KBTVTELS_initCallback(slot, c, none), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_ctrl_freeControllerContext(c), M4NO_ERROR);
}

// A control context over a stack adapter built from the embedded configuration, with call
// control, multiplexer and audio/video subsystem contexts.
struct Engine {
    KBTVTELS_CtrlContext* c = nullptr;
    KBTVTELS_CcContext* cc = nullptr;
    KBTVTELS_mux_Context* mux = nullptr;
    KBTVTELS_AvsContext* avs = nullptr;
    Engine()
    {
        c = KBTVTELS_ctrl_allocControllerContext(nullptr);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(KBTVTELS_rval_init(&c->pRvalContext), M4NO_ERROR);
        KBTVTELS_CcInitParams ccParams{};
        ccParams.ctrlContext = c;
        ccParams.rvalContext = c->pRvalContext;
        ccParams.productNumber = "VLX-T350A";
        ccParams.vendorIdConfiguration = 2;
        ccParams.muxReconfigurationSupport = 1;
        ccParams.tstoSupport = 1;
        EXPECT_EQ(KBTVTELS_cc_init(&cc, &ccParams, nullptr), M4NO_ERROR);
        KBTVTELS_mux_userParams muxParams{};
        muxParams.ctrlContext = c;
        EXPECT_EQ(KBTVTELS_mux_init(&mux, &muxParams, nullptr), M4NO_ERROR);
        KBTVTELS_AvsUserParams avsParams{};
        avsParams.ctrlContext = c;
        EXPECT_EQ(KBTVTELS_avs_init(&avs, &avsParams, nullptr), M4NO_ERROR);
        c->pCcContext = cc;
        c->pMuxContext = mux;
        c->pAvsContext = avs;
    }
    ~Engine()
    {
        EXPECT_EQ(KBTVTELS_avs_cleanUp(&avs), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_mux_cleanUp(&mux), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_cc_cleanUp(&cc), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_rval_cleanup(&c->pRvalContext), M4NO_ERROR);
        EXPECT_EQ(KBTVTELS_ctrl_freeControllerContext(c), M4NO_ERROR);
    }
    HPVT tree() const { return Rv3G324mGetValTree(c->pRvalContext->hStack); }
    RvPvtNodeId h245() const { return cmGetH245ConfigurationHandle(c->pRvalContext->hStack); }
    RvInt32 value(const char* path) const
    {
        RvInt32 v = -12345;
        pvtGetByPath(tree(), h245(), path, nullptr, &v, nullptr);
        return v;
    }
    bool has(const char* path) const { return pvtGetNodeIdByPath(tree(), h245(), path) >= 0; }
    std::vector<RvInt32> entry_numbers() const
    {
        std::vector<RvInt32> out;
        RvPvtNodeId table = pvtGetNodeIdByPath(
            tree(), h245(), "capabilities.terminalCapabilitySet.capabilityTable");
        for (RvPvtNodeId e = pvtChild(tree(), table); e >= 0; e = pvtBrother(tree(), e)) {
            RvInt32 v = -1;
            pvtGetByPath(tree(), e, "capabilityTableEntryNumber", nullptr, &v, nullptr);
            out.push_back(v);
        }
        return out;
    }
    std::vector<std::string> channel_names() const
    {
        std::vector<std::string> out;
        RvPvtNodeId list = pvtGetNodeIdByPath(tree(), h245(), "channels");
        for (RvPvtNodeId e = pvtChild(tree(), list); e >= 0; e = pvtBrother(tree(), e)) {
            char buf[64];
            RvInt32 n
                = pvtGetString(tree(), pvtGetNodeIdByPath(tree(), e, "name"), sizeof buf, buf);
            out.emplace_back(buf, static_cast<size_t>(n < 0 ? 0 : n));
        }
        return out;
    }
    // The settings the options may change, for before/after comparisons.
    std::string snapshot() const
    {
        std::string s;
        for (const char* p : {"capabilities.timeout", "channelsTimeout", "masterSlave.timeout",
                 "multiplexEntrySendTimeout", "roundTripTimeout", "requestCloseTimeout",
                 "requestModeTimeout", "masterSlave.terminalType"})
            s += std::to_string(value(p)) + ",";
        for (RvInt32 n : entry_numbers())
            s += std::to_string(n) + ",";
        for (const std::string& n : channel_names())
            s += n + ",";
        s += std::to_string(c->sendMaxPduSize) + std::to_string(c->sendSkewIndication);
        s += "," + std::to_string(cc->vendorIdConfiguration) + std::to_string(cc->tstoSupport)
            + std::to_string(cc->muxReconfigurationSupport);
        return s;
    }
};

TEST(CtrlOptions, IdleOptionsEditTheStackConfigurationForTheNextCall)
{
    const char* timers[] = {"capabilities.timeout", "channelsTimeout", "masterSlave.timeout",
        "multiplexEntrySendTimeout", "roundTripTimeout", "requestCloseTimeout",
        "requestModeTimeout"};
    Engine e;
    ASSERT_EQ(e.value("channelsTimeout"), 25);
    for (M4OSA_UInt32 t = 0; t < 7; ++t) {
        EXPECT_EQ(KBTVTELS_configureTimers(e.c, t, 40 + t), M4NO_ERROR) << t;
        EXPECT_EQ(e.value(timers[t]), static_cast<RvInt32>(40 + t)) << timers[t];
    }
    EXPECT_EQ(KBTVTELS_configureTimers(e.c, 7, 40), KBTVTELS_RVAL_ERR_STACK);

    EXPECT_EQ(KBTVTELS_setTerminalType(e.c, 240), M4NO_ERROR);
    EXPECT_EQ(e.value("masterSlave.terminalType"), 240);

    EXPECT_EQ(KBTVTELS_disableVideoCodec(e.c, 1), M4NO_ERROR);
    // G.723.1 went when call control was created: the engine never offers it.
    EXPECT_EQ(e.entry_numbers(), (std::vector<RvInt32>{1, 475, 5}));
    EXPECT_EQ(e.channel_names(),
        (std::vector<std::string>{"genericAudioCapability", "genericVideoCapability"}));
    EXPECT_EQ(KBTVTELS_disableVideoCodec(e.c, 0), M4NO_ERROR);
    EXPECT_EQ(e.entry_numbers(), (std::vector<RvInt32>{475, 5}));

    EXPECT_EQ(KBTVTELS_disableUIISupport(e.c), M4NO_ERROR);
    EXPECT_EQ(e.entry_numbers(), (std::vector<RvInt32>{475}));
    EXPECT_FALSE(e.has("capabilities.terminalCapabilitySet.capabilityDescriptors.1."
                       "simultaneousCapabilities.3"));

    EXPECT_EQ(KBTVTELS_disableMaxPDUSizeCommand(e.c), M4NO_ERROR);
    EXPECT_EQ(e.c->sendMaxPduSize, 0);
    EXPECT_EQ(e.c->sendSkewIndication, 1);
    EXPECT_EQ(KBTVTELS_disableSkewIndication(e.c), M4NO_ERROR);
    EXPECT_EQ(e.c->sendSkewIndication, 0);
    EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_IDLE);
}

TEST(CtrlOptions, OutsideIdleTheOptionsChangeNothingAndPutTheCallInError)
{
    using Option = M4OSA_ERR (*)(KBTVTELS_CtrlContext*);
    const Option options[] = {
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_configureTimers(c, 1, 99); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableVideoCodec(c, 1); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableVideoCodec(c, 5); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableUIISupport(c); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableMaxPDUSizeCommand(c); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableSkewIndication(c); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_configureVendorIdenfication(c, 1); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableTSTOSupport(c); },
        [](KBTVTELS_CtrlContext* c) { return KBTVTELS_disableMuxLevelChange(c); },
        [](KBTVTELS_CtrlContext* c) {
            const M4OSA_UInt32 values[6] = {1, 2, 3, 4, 5, 6};
            KBTVTELS_TSTOConfig config{values, nullptr};
            return KBTVTELS_configureTSTO(c, &config);
        },
    };
    Engine e;
    const std::string before = e.snapshot();
    const std::vector<M4OSA_UInt32> tsto(
        e.c->pTSTOTableStruct->pFpsToTSTOMap, e.c->pTSTOTableStruct->pFpsToTSTOMap + 6);
    for (KBTVTELS_CTRL_STATE state : {1u, 2u, 4u, 5u}) {
        for (size_t i = 0; i < std::size(options); ++i) {
            e.c->ctrlState = state;
            EXPECT_EQ(options[i](e.c), M4ERR_STATE) << "option " << i << " in state " << state;
            EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_ERROR) << "option " << i;
        }
    }
    EXPECT_EQ(e.snapshot(), before);
    EXPECT_EQ(std::vector<M4OSA_UInt32>(
                  e.c->pTSTOTableStruct->pFpsToTSTOMap, e.c->pTSTOTableStruct->pFpsToTSTOMap + 6),
        tsto);

    // The terminal type is taken in any state; MONA is refused in every one.
    e.c->ctrlState = KBTVTELS_STATE_IN_CALL;
    EXPECT_EQ(KBTVTELS_setTerminalType(e.c, 12), M4NO_ERROR);
    EXPECT_EQ(e.value("masterSlave.terminalType"), 12);
    EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_IN_CALL);
    EXPECT_EQ(KBTVTELS_configureMONA(e.c, 1, nullptr), M4ERR_API_NOT_SUPPORTED);
    EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_ERROR);
    e.c->ctrlState = KBTVTELS_STATE_IDLE;
    EXPECT_EQ(KBTVTELS_configureMONA(e.c, 0, nullptr), M4ERR_API_NOT_SUPPORTED);

    EXPECT_EQ(KBTVTELS_disableSkewIndication(nullptr), KBTVTELS_ERR_NULL_CONTEXT);
    EXPECT_EQ(KBTVTELS_setTerminalType(nullptr, 1), KBTVTELS_ERR_NULL_CONTEXT);
}

TEST(CtrlOptions, CallOptionsReachCallControlTheMultiplexerAndTheMediaSubsystem)
{
    Engine e;
    // Idle options of call control.
    EXPECT_EQ(e.cc->vendorIdConfiguration, 2u);
    EXPECT_EQ(KBTVTELS_configureVendorIdenfication(e.c, 1), M4NO_ERROR);
    EXPECT_EQ(e.cc->vendorIdConfiguration, 1u);
    EXPECT_EQ(KBTVTELS_disableTSTOSupport(e.c), M4NO_ERROR);
    EXPECT_EQ(e.cc->tstoSupport, 0);
    EXPECT_EQ(e.cc->muxReconfigurationSupport, 1);
    EXPECT_EQ(KBTVTELS_disableMuxLevelChange(e.c), M4NO_ERROR);
    EXPECT_EQ(e.cc->muxReconfigurationSupport, 0);

    // Fast call set-up: scheme 1 switches it on, 0 and 2 off, others are refused; refused
    // only while the call starts or runs.
    struct {
        KBTVTELS_CTRL_STATE state;
        M4OSA_UInt32 scheme;
        M4OSA_ERR result;
        M4OSA_UInt8 flag;
        KBTVTELS_CTRL_STATE after;
    } fast[] = {
        {0, 0, M4NO_ERROR, 0, 0},
        {0, 1, M4NO_ERROR, 1, 0},
        {1, 2, M4NO_ERROR, 0, 1},
        {3, 1, M4NO_ERROR, 1, 3},
        {5, 0, M4NO_ERROR, 0, 5},
        {2, 1, M4ERR_STATE, 0, 6},
        {4, 1, M4ERR_STATE, 0, 6},
        {3, 3, M4ERR_PARAMETER, 0, 6},
    };
    for (const auto& f : fast) {
        e.c->ctrlState = f.state;
        EXPECT_EQ(KBTVTELS_setFastCallSetupScheme(e.c, f.scheme), f.result) << f.state << f.scheme;
        EXPECT_EQ(e.cc->fastCallSetup, f.flag) << f.state << f.scheme;
        EXPECT_EQ(e.c->ctrlState, f.after) << f.state << f.scheme;
    }

    // The audio delay, in any state: 2000 ms or more falls back to 700 with a warning, which
    // is no error.
    e.c->ctrlState = KBTVTELS_STATE_IN_CALL;
    EXPECT_EQ(e.mux->audioDelay, 700u);
    EXPECT_EQ(KBTVTELS_setAudioDelay(e.c, 1999), M4NO_ERROR);
    EXPECT_EQ(e.mux->audioDelay, 1999u);
    EXPECT_EQ(KBTVTELS_setAudioDelay(e.c, 2000), KBTVTELS_MUX_WAR_AUDIO_DELAY);
    EXPECT_EQ(e.mux->audioDelay, 700u);
    EXPECT_EQ(KBTVTELS_setAudioDelay(e.c, 0), M4NO_ERROR);
    EXPECT_EQ(e.mux->audioDelay, 0u);
    EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_IN_CALL);

    // Intra-frame settings, in any state, for the next encoder start.
    EXPECT_EQ(KBTVTELS_setIFrameInterval(e.c, 4), M4NO_ERROR);
    EXPECT_EQ(KBTVTELS_setIFrameQPValue(e.c, 12), M4NO_ERROR);
    EXPECT_EQ(e.avs->iFrameInterval, 4u);
    EXPECT_EQ(e.avs->iFrameQp, 12u);
    EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_IN_CALL);
}

// Whether the control's error request was submitted while the log was captured.
bool error_requested(const zjx::testing::LogCapture& log)
{
    for (const zjx::testing::LogLine& l : log.taken())
        if (l.message.find("KBTVTELS_ctrl_isActivityAllowed(") != std::string::npos
            && l.message.find("KBTVTELS_REQUEST_FSM 0x6)") != std::string::npos)
            return true;
    return false;
}

TEST(CtrlOptions, FrameRateTablesTakeOnlyValidValuesAndAllOrNothing)
{
    Engine e;
    ASSERT_EQ(KBTVTELS_dbg_init(), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x01, 2), M4NO_ERROR);
    gVTInterfaceTraceLevel = 2;
    M4OSA_UInt32* fpsToTsto = e.c->pTSTOTableStruct->pFpsToTSTOMap;
    M4OSA_UInt32* tstoToFps = e.c->pTSTOTableStruct->pTSTOToFpsMap;
    const M4OSA_UInt32 values[6] = {0, 5, 10, 15, 20, 31};
    M4OSA_UInt32 map[32];
    for (int i = 0; i < 32; ++i)
        map[i] = 25 * (1 + i % 6);

    struct Bad {
        const char* what;
        M4OSA_UInt32 value_at_2, map_at_7;
        bool null_record;
    } bad[] = {{"a map entry of 60", 10, 60, false}, {"a TSTO value of 32", 32, 25, false},
        {"a map entry of 0", 10, 0, false}, {"no record", 10, 25, true}};
    for (const Bad& b : bad) {
        M4OSA_UInt32 v[6];
        std::copy(values, values + 6, v);
        v[2] = b.value_at_2;
        M4OSA_UInt32 m[32];
        std::copy(map, map + 32, m);
        m[7] = b.map_at_7;
        KBTVTELS_TSTOConfig config{v, m};
        zjx::testing::LogCapture log;
        EXPECT_EQ(KBTVTELS_configureTSTO(e.c, b.null_record ? nullptr : &config), M4ERR_PARAMETER)
            << b.what;
        EXPECT_TRUE(error_requested(log)) << b.what;
        EXPECT_EQ(fpsToTsto[1], 11u) << b.what << ": nothing is copied";
        EXPECT_EQ(tstoToFps[1], 50u) << b.what << ": nothing is copied";
    }

    // Either table alone, then both.
    KBTVTELS_TSTOConfig only_values{values, nullptr};
    EXPECT_EQ(KBTVTELS_configureTSTO(e.c, &only_values), M4NO_ERROR);
    EXPECT_EQ(std::vector<M4OSA_UInt32>(fpsToTsto, fpsToTsto + 6),
        std::vector<M4OSA_UInt32>(values, values + 6));
    EXPECT_EQ(tstoToFps[1], 50u);
    KBTVTELS_TSTOConfig only_map{nullptr, map};
    EXPECT_EQ(KBTVTELS_configureTSTO(e.c, &only_map), M4NO_ERROR);
    EXPECT_EQ(std::vector<M4OSA_UInt32>(tstoToFps, tstoToFps + 32),
        std::vector<M4OSA_UInt32>(map, map + 32));

    // An unknown video codec is refused without the error request.
    zjx::testing::LogCapture log;
    EXPECT_EQ(KBTVTELS_disableVideoCodec(e.c, 2), M4ERR_PARAMETER);
    EXPECT_FALSE(error_requested(log));
    EXPECT_EQ(e.entry_numbers(), (std::vector<RvInt32>{1, 263, 475, 5}));
    gVTInterfaceTraceLevel = 0;
    EXPECT_EQ(KBTVTELS_dbg_cleanup(), M4NO_ERROR);
}

} // namespace

namespace {

TEST(CtrlInfo, GettersGiveStateVersionAndCapabilitiesAndMissingOutputsAreErrors)
{
    KBTVTELS_CtrlContext c{};
    c.ctrlState = KBTVTELS_STATE_STARTING;
    M4OSA_UInt32 v = 0;
    EXPECT_EQ(KBTVTELS_getCallState(&c, &v), M4NO_ERROR);
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(KBTVTELS_getCapabilities(&c, &v), M4NO_ERROR);
    EXPECT_EQ(v, 2269u);
    KBTVTELS_versionInfo version{};
    EXPECT_EQ(KBTVTELS_getVersion(&c, &version), M4NO_ERROR);
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 4u);
    EXPECT_EQ(version.revision, 1u);
    EXPECT_EQ(version.build, 16u);

    // A missing output during a call puts the engine in error.
    EXPECT_EQ(KBTVTELS_getCallState(&c, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(c.ctrlState, KBTVTELS_STATE_ERROR);
    c.ctrlState = KBTVTELS_STATE_IDLE;
    EXPECT_EQ(KBTVTELS_getVersion(&c, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(KBTVTELS_getCapabilities(&c, nullptr), M4ERR_PARAMETER);
    EXPECT_EQ(c.ctrlState, KBTVTELS_STATE_IDLE);
    EXPECT_EQ(KBTVTELS_getCallState(nullptr, &v), KBTVTELS_ERR_NULL_CONTEXT);
}

// The video decoder takes a configuration's headers only: it is cut before the first group-of-VOP
// or VOP start code, wherever that stands.
TEST(CtrlCallbacks, DecoderConfigurationsAreCutBeforeTheFirstPictureStartCode)
{
    const struct {
        std::vector<M4OSA_UInt8> dci;
        M4OSA_UInt32 headers;
    } cases[] = {
        {{0, 0, 1, 0xB0, 8, 0, 0, 1, 0x20, 0x11, 0, 0, 1, 0xB6, 0x40}, 10},
        {{0, 0, 1, 0xB0, 8, 0, 0, 1, 0xB3, 0x22, 0, 0, 1, 0xB6}, 5},
        {{0, 0, 1, 0xB0, 8, 0, 0, 0, 1, 0xB6}, 6},     // after a further zero byte
        {{0, 0, 1, 0xB0, 8, 0, 0, 1, 0x20, 0x11}, 10}, // headers only: whole
        {{0, 0, 1, 0xB0, 8, 0, 0, 1}, 8},              // a start code cut short: whole
    };
    for (const auto& k : cases)
        EXPECT_EQ(KBTVTELS_ctrl_decoderConfigHeaders(
                      k.dci.data(), static_cast<M4OSA_UInt32>(k.dci.size())),
            k.headers)
            << k.dci.size();
}

// A configuration found in the received stream: its picture size becomes the receive frame
// size, and the decoder starts from it once, with the whole configuration in its record while
// the size kept for the call is that of the headers.
TEST(CtrlCallbacks, TheMultiplexersInBandConfigurationStartsTheVideoDecoder)
{
    Engine e;
    // Visual object sequence and video object layer headers for SQCIF, then a VOP.
    const M4OSA_UInt8 dci[] = {0x00, 0x00, 0x01, 0xb0, 0x08, 0x00, 0x00, 0x01, 0xb5, 0x89, 0x13,
        0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x90, 0x80, 0x07, 0xd0, 0x40,
        0x40, 0xc1, 0x46, 0x3f, 0x00, 0x00, 0x01, 0xb6, 0x10, 0x20};
    std::memcpy(e.mux->dsi, dci, sizeof dci);
    e.mux->dsiLength = sizeof dci;
    e.c->rxVideoParams.codec = 0;
    e.c->rxVideoParams.frameSize = 0;
    e.avs->state = 2;
    const KBTVTELS_MuxCallbackTable& mux = KBTVTELS_ctrl_muxCallbacks;
    EXPECT_EQ(mux.firstVideoFrame, nullptr); // that event comes from the media subsystem
    ASSERT_EQ(mux.evalDSI(e.c, M4NO_ERROR), M4NO_ERROR);
    EXPECT_EQ(e.c->rxVideoParams.frameSize, 2u); // 128 x 96
    ASSERT_EQ(mux.startVideoDecoder(e.c, M4NO_ERROR), M4NO_ERROR);
    EXPECT_EQ(e.avs->videoDecoderRunning, 1);
    EXPECT_EQ(e.avs->videoDecoder.decoderConfigSize, sizeof dci);
    EXPECT_EQ(e.avs->videoDecoder.frameSize, 2u);
    EXPECT_EQ(e.c->rxVideoParams.decoderConfigSize, 30u);
    EXPECT_EQ(e.c->openChannelMask & 4, 4u);
    EXPECT_EQ(e.c->rxStartedMask & 4, 4u);
    // A second configuration does not start the decoder again.
    e.avs->videoDecoderRunning = 0;
    ASSERT_EQ(mux.startVideoDecoder(e.c, M4NO_ERROR), M4NO_ERROR);
    EXPECT_EQ(e.avs->videoDecoderRunning, 0);
}

// The media subsystem judges a received MPEG-4 configuration as this terminal's decoder takes it:
// a rectangular QCIF or SQCIF layer without sprites or complexity estimation, with well-formed
// quantiser matrices; an H.263 short header passes (and is announced); what lacks a layer, or is
// cut inside it, does not. The check itself always succeeds.
TEST(AvsDecoderConfiguration, TakesWhatTheDecoderDecodesAndTellsShortHeaders)
{
    auto with = [](auto edit) {
        VolFields f;
        edit(f);
        return vol(f);
    };
    // An encoder's own SQCIF headers (sequence, visual object, object, layer).
    const std::vector<M4OSA_UInt8> encoderSqcif = {0x00, 0x00, 0x01, 0xb0, 0x08, 0x00, 0x00, 0x01,
        0xb5, 0x89, 0x13, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x20, 0x00, 0xc4, 0x90, 0x80,
        0x07, 0xd0, 0x40, 0x40, 0xc1, 0x46, 0x3f};
    std::vector<M4OSA_UInt8> cut = vol(VolFields{});
    cut.resize(cut.size() - 6); // ends inside the layer's timing fields
    const struct {
        const char* name;
        std::vector<M4OSA_UInt8> dci;
        M4OSA_Bool valid, shortHeader;
        const char* trace; // a line the check writes, or nullptr
    } cases[] = {
        {"encoder SQCIF", encoderSqcif, 1, 0, nullptr},
        {"QCIF", vol(VolFields{}), 1, 0, nullptr},
        {"SQCIF, vbv and fixed rate", with([](VolFields& f) {
             f.width = 128, f.height = 96, f.vbv = true, f.fixedRate = true;
         }),
            1, 0, nullptr},
        {"CIF", with([](VolFields& f) { f.width = 352, f.height = 288; }), 0, 0,
            "AVS: KBTVTELS_avs_validateDCI : DSI Invalid : Resolution not QCIF or SQCIF"},
        {"QCIF wide, SQCIF high", with([](VolFields& f) { f.height = 96; }), 1, 0, nullptr},
        {"width only wrong", with([](VolFields& f) { f.width = 160; }), 0, 0,
            "AVS: KBTVTELS_avs_validateDCI :DSI Invalid : Resolution not QCIF or SQCIF"},
        {"binary shape", with([](VolFields& f) { f.shape = 1; }), 0, 0, nullptr},
        {"sprite", with([](VolFields& f) { f.sprite = 1; }), 0, 0, nullptr},
        {"complexity estimation", with([](VolFields& f) { f.complexityEstimationDisable = 0; }), 0,
            0, "AVS:KBTVTELS_avs_validateDCI: complexity estimation not supported"},
        {"intra matrix from 8", with([](VolFields& f) {
             f.intraMatrix = {8, 17, 18, 0}, f.nonIntraMatrix = {16, 0};
         }),
            1, 0, nullptr},
        {"intra matrix from 16", with([](VolFields& f) {
             f.intraMatrix = {16, 17, 0};
         }),
            0, 0, nullptr},
        {"non-intra matrix from 0", with([](VolFields& f) { f.nonIntraMatrix = {0}; }), 0, 0,
            nullptr},
        {"no layer", {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0xB6, 0x10}, 0, 0,
            "AVS: KBTVTELS_avs_validateDCI :DSI Invalid : VOL Start Code not found"},
        {"layer cut short", cut, 0, 0, nullptr},
        {"short header", {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80, 0x02, 0x0A}, 1, 1, nullptr},
        {"object code at the end", {0x00, 0x00, 0x01, 0xB0, 0x08, 0x00, 0x00, 0x01, 0x01}, 1, 1,
            nullptr},
    };
    ASSERT_EQ(KBTVTELS_dbg_init(), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x02, 1), M4NO_ERROR);
    gVTInterfaceTraceLevel = 1;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Engine e;
        e.avs->callbacks = &KBTVTELS_ctrl_avsCallbacks;
        zjx::testing::LogCapture log;
        M4OSA_Bool valid = 7;
        EXPECT_EQ(KBTVTELS_avs_validateDCI(
                      e.avs, k.dci.data(), static_cast<M4OSA_UInt32>(k.dci.size()), &valid),
            M4NO_ERROR);
        EXPECT_EQ(valid, k.valid);
        EXPECT_EQ(e.avs->shortVideoHeader, k.shortHeader);
        EXPECT_EQ(e.mux->shortVideoHeader, k.shortHeader); // the engine control was told
        if (k.trace)
            EXPECT_TRUE(log.contains(k.trace));
    }
    gVTInterfaceTraceLevel = 0;
    EXPECT_EQ(KBTVTELS_dbg_cleanup(), M4NO_ERROR);
}

// The remote's configuration from its capabilities or channel, and one found in the received
// stream, are judged by the media subsystem: one the decoder does not take answers 0x8000000A
// (call control then refuses the channel; the in-band one starts no decoder and leaves the
// receive frame size).
TEST(CtrlCallbacks, DecoderConfigurationsTheDecoderDoesNotTakeAreRefused)
{
    VolFields cif;
    cif.width = 352, cif.height = 288;
    VolFields sqcif;
    sqcif.width = 128, sqcif.height = 96;
    for (const auto& [dci, accepted] : {std::pair{vol(VolFields{}), true},
             std::pair{vol(sqcif), true}, std::pair{vol(cif), false}}) {
        SCOPED_TRACE(accepted ? "taken" : "refused");
        Engine e;
        std::memcpy(e.cc->remoteDci, dci.data(), dci.size());
        e.cc->remoteDciLength = static_cast<M4OSA_UInt32>(dci.size());
        e.cc->remoteDciReceived = 1;
        EXPECT_EQ(KBTVTELS_ctrl_ccCallbacks.evalDCI(e.c, M4NO_ERROR),
            accepted ? M4NO_ERROR : static_cast<M4OSA_ERR>(0x8000000A));
        EXPECT_EQ(e.c->dciReceived, 1);

        std::memcpy(e.mux->dsi, dci.data(), dci.size());
        e.mux->dsiLength = static_cast<M4OSA_UInt32>(dci.size());
        e.c->rxVideoParams.frameSize = 1;
        EXPECT_EQ(KBTVTELS_ctrl_muxCallbacks.evalDSI(e.c, M4NO_ERROR),
            accepted ? M4NO_ERROR : static_cast<M4OSA_ERR>(0x8000000A));
        EXPECT_EQ(e.c->rxVideoParams.frameSize, accepted ? (dci == vol(sqcif) ? 2u : 0u) : 1u);
    }
    // No configuration at all is not one the decoder takes.
    Engine e;
    EXPECT_EQ(
        KBTVTELS_ctrl_ccCallbacks.evalDCI(e.c, M4NO_ERROR), static_cast<M4OSA_ERR>(0x8000000A));
}

// Once call control has started, the received AMR audio is described to the multiplexer and to
// the media subsystem (for the call recorder), as the incoming stream; other audio is not.
TEST(CtrlCallbacks, TheReceivedAudioStreamIsDescribedToTheMediaSubsystem)
{
    for (const M4OSA_UInt32 codec : {1u, 2u}) {
        SCOPED_TRACE(codec);
        Engine e;
        e.c->rxAudioParams[0] = codec;
        e.c->rxVideoParams.codec = 5; // no video described
        e.c->ctrlState = KBTVTELS_STATE_STARTING;
        ASSERT_EQ(KBTVTELS_ctrl_ccCallbacks.start(e.c, M4NO_ERROR), M4NO_ERROR);
        EXPECT_EQ(e.avs->audioStreamType, codec == 1 ? 259u : 0u);
        EXPECT_EQ(e.avs->audioStreamIncoming, codec == 1 ? 1 : 0);
    }
}

// What the completion records of a test saw: each run as "name:value".
struct Runs {
    std::vector<std::string> seen;
    static Runs& of()
    {
        static Runs r;
        return r;
    }
    static KBTVTELS_CallBackContext* record(const char* name)
    {
        KBTVTELS_CallBackContext* r = nullptr;
        EXPECT_EQ(KBTVTELS_initCallback(&r, const_cast<char*>(name),
                      [](M4OSA_Context who, M4OSA_ERR v) -> M4OSA_ERR {
                          char text[64];
                          std::snprintf(text, sizeof text, "%s:0x%x", static_cast<const char*>(who),
                              static_cast<unsigned>(v));
                          of().seen.push_back(text);
                          return M4NO_ERROR;
                      }),
            M4NO_ERROR);
        return r;
    }
};

// A failed call-control start completes the start record with its code, except an MSD failure
// and the failure kept from the application, which only free it; the engine goes to error.
TEST(CtrlCallbacks, StartFailuresCompleteTheStartRecordExceptTheSilentOnes)
{
    const struct {
        M4OSA_ERR code;
        bool run;
    } cases[] = {{static_cast<M4OSA_ERR>(0x9002000A), true},
        {static_cast<M4OSA_ERR>(0x9002000B), false}, {static_cast<M4OSA_ERR>(0x900200FF), false},
        {static_cast<M4OSA_ERR>(0x90020013), true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.code);
        Runs::of().seen.clear();
        Engine e;
        e.c->ctrlState = KBTVTELS_STATE_STARTING;
        e.c->startCb = Runs::record("start");
        EXPECT_EQ(KBTVTELS_ctrl_ccCallbacks.start(e.c, k.code), M4NO_ERROR);
        EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_ERROR);
        EXPECT_EQ(e.c->startCb, nullptr); // freed either way
        char want[32];
        std::snprintf(want, sizeof want, "start:0x%x", static_cast<unsigned>(k.code));
        EXPECT_EQ(
            Runs::of().seen, k.run ? std::vector<std::string>{want} : std::vector<std::string>{});
    }
}

// An error reported while the call is hanging up, in error or resetting changes no state; it
// waits for the next protocol tick as the pending error. In a call it moves the engine to error.
TEST(CtrlCallbacks, ErrorsWhileTheCallEndsAreKeptForTheNextTick)
{
    const M4OSA_ERR code = static_cast<M4OSA_ERR>(0x90020007);
    const struct {
        KBTVTELS_CTRL_STATE from, to;
    } cases[] = {{KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_HANGING_UP},
        {KBTVTELS_STATE_ERROR, KBTVTELS_STATE_ERROR},
        {KBTVTELS_STATE_RESETTING, KBTVTELS_STATE_RESETTING},
        {KBTVTELS_STATE_IN_CALL, KBTVTELS_STATE_ERROR}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.from);
        Engine e;
        e.c->ctrlState = k.from;
        EXPECT_EQ(KBTVTELS_ctrl_ccCallbacks.error(e.c, code), M4NO_ERROR);
        EXPECT_EQ(e.c->ctrlState, k.to);
        EXPECT_EQ(e.c->pendingError, code);
    }
}

// A channel that opens again in the same call reuses its encoder (the channel mask is reported
// again); a closed outgoing audio channel forgets its acknowledgement and its start, so a new
// opening waits for both again, while the used mask keeps its encoder.
TEST(CtrlCallbacks, ReopenedChannelsReuseTheirEncodersAndWaitForANewAcknowledgement)
{
    Runs::of().seen.clear();
    Engine e;
    e.avs->state = 2;
    e.c->ctrlState = KBTVTELS_STATE_IN_CALL;
    e.c->lcOpenCb = Runs::record("channels");
    const KBTVTELS_CcCallbackTable& cc = KBTVTELS_ctrl_ccCallbacks;
    ASSERT_EQ(cc.olc(e.c, KBTVTELS_CC_IND_TX_VIDEO_OPEN), M4NO_ERROR);
    EXPECT_EQ(e.avs->videoEncoderRunning, 1);
    e.avs->videoEncoderRunning = 0;
    ASSERT_EQ(cc.clc(e.c, KBTVTELS_CC_IND_TX_VIDEO_OPEN), M4NO_ERROR);
    ASSERT_EQ(cc.olc(e.c, KBTVTELS_CC_IND_TX_VIDEO_OPEN), M4NO_ERROR);
    EXPECT_EQ(e.avs->videoEncoderRunning, 0); // not prepared again
    EXPECT_EQ(Runs::of().seen,
        (std::vector<std::string>{"channels:0x40", "channels:0x0", "channels:0x40"}));

    e.c->openChannelMask |= 16;
    e.c->usedChannelMask |= 16;
    e.c->audioTxAcked = e.c->audioTxStarted = e.c->audioTxRequested = 1;
    e.c->videoTxAcked = 1;
    ASSERT_EQ(cc.clc(e.c, KBTVTELS_CC_IND_TX_AUDIO_OPEN), M4NO_ERROR);
    EXPECT_EQ(e.c->audioTxAcked, 0);
    EXPECT_EQ(e.c->audioTxStarted, 0);
    EXPECT_EQ(e.c->audioTxRequested, 0);
    EXPECT_EQ(e.c->videoTxAcked, 1);
    EXPECT_EQ(e.c->openChannelMask & 16, 0u);
    EXPECT_EQ(e.c->usedChannelMask & 16, 16u);
    EXPECT_EQ(Runs::of().seen.back(), "channels:0x40");
    EXPECT_EQ(KBTVTELS_freeCallback(e.c->lcOpenCb), M4NO_ERROR); // the call's end would
    e.c->lcOpenCb = nullptr;
}

// The audio encoder is prepared for the outgoing audio channel as it was opened, not as the
// application preferred it: an AMR rate lowered to the remote's maximum, or the G.723.1 the
// master's own audio made this terminal open again.
TEST(CtrlCallbacks, TheAudioEncoderTakesTheCodecAndRateOfTheOpenedChannel)
{
    struct {
        const char* codecName;
        M4OSA_UInt32 channelRate;
        M4OSA_UInt32 kind, codec;
    } cases[] = {{"genericAudioCapability", 7400, 0, 1}, {"g7231", 6300, 2, 2}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.codecName);
        Engine e;
        e.avs->state = 2;
        e.c->ctrlState = KBTVTELS_STATE_STARTING;
        e.c->callParams.txAudioCodec = 1;
        e.c->callParams.txAudioBitRate = 12200;
        KBTVTELS_CcChannelContext channel{};
        channel.origin = 1;
        channel.media = 0;
        channel.state = cmChannelStateConnected;
        std::strcpy(channel.codecName, k.codecName);
        e.cc->channelHead = e.cc->channelTail = &channel;
        e.cc->audioDesc.bitRate = k.channelRate;
        EXPECT_EQ(KBTVTELS_ctrl_ccCallbacks.olc(e.c, KBTVTELS_CC_IND_TX_AUDIO_OPEN), M4NO_ERROR);
        EXPECT_EQ(e.c->ctrlState, KBTVTELS_STATE_STARTING);
        EXPECT_EQ(e.avs->audioEncoder.encoderKind, k.kind);
        EXPECT_EQ(e.avs->audioEncoder.codec, k.codec);
        EXPECT_EQ(e.avs->audioEncoder.bitRate, k.channelRate);
        e.cc->channelHead = e.cc->channelTail = nullptr;
    }
}

// The last reset completion ends the call: after a drop for a bad radio link the stop record
// hears the radio link warning, after any other reset 0; either half may finish last.
TEST(CtrlCallbacks, AResetAfterABadRadioLinkEndsWithTheRadioLinkWarning)
{
    for (const bool badLink : {true, false}) {
        for (const bool mediaLast : {true, false}) {
            SCOPED_TRACE(std::string(badLink ? "bad link" : "other reset")
                + (mediaLast ? ", media last" : ", call control last"));
            Runs::of().seen.clear();
            Engine e;
            e.c->ctrlState = KBTVTELS_STATE_RESETTING;
            e.c->stopCb = Runs::record("stop");
            e.c->badLinkDrop = badLink;
            if (mediaLast) {
                e.c->ccResetDone = 1;
                EXPECT_EQ(KBTVTELS_ctrl_avsCallbacks.reset(e.c, M4NO_ERROR), M4NO_ERROR);
            } else {
                e.c->avsResetDone = 1;
                EXPECT_EQ(KBTVTELS_ctrl_ccCallbacks.reset(e.c, M4NO_ERROR), M4NO_ERROR);
            }
            EXPECT_EQ(Runs::of().seen,
                std::vector<std::string>{badLink ? "stop:0x50010004" : "stop:0x0"});
            EXPECT_EQ(e.c->stopCb, nullptr);
            EXPECT_EQ(e.c->badLinkDrop, 0);
        }
    }
}

// The remote's trade-off command sets the video encoder's frame rate from the context's table
// (value 12 is 15 frames a second) and a value past the table is ignored; its skew indication
// reaches the multiplexer and the media subsystem with the same value.
TEST(CtrlCallbacks, TheRemotesTradeOffAndSkewReachTheMedia)
{
    Engine e;
    e.c->ctrlState = KBTVTELS_STATE_IN_CALL;
    e.avs->state = 6; // the media run
    const KBTVTELS_CcCallbackTable& cc = KBTVTELS_ctrl_ccCallbacks;
    EXPECT_EQ(cc.tsto(e.c, 12), M4NO_ERROR);
    EXPECT_EQ(e.avs->encoderFps, 150u);
    EXPECT_EQ(cc.tsto(e.c, 40), M4NO_ERROR);
    EXPECT_EQ(e.avs->encoderFps, 150u);
    EXPECT_EQ(cc.tsto(e.c, 0), M4NO_ERROR);
    EXPECT_EQ(e.avs->encoderFps, e.c->pTSTOTableStruct->pTSTOToFpsMap[0]);

    e.cc->remoteSkew = 120;
    EXPECT_EQ(cc.indication(e.c, static_cast<M4OSA_ERR>(0x1002000C)), M4NO_ERROR);
    EXPECT_EQ(e.mux->skew, 120);
    EXPECT_EQ(e.avs->skew, 120);
}

// The frame rates the reader and writer count (whole pictures a second) as the call information
// gives them (tenths); a frame-rate change outside the running media is refused.
TEST(CtrlCallbacks, FrameRatesInTenthsAndRateChangesOnlyWhileTheMediaRun)
{
    const std::pair<M4OSA_UInt32, M4OSA_UInt32> rates[]
        = {{7, 70}, {15, 150}, {2, 20}, {0, 10}, {1, 10}, {16, 10}, {30, 10}};
    for (auto [counted, tenths] : rates) {
        KBTVTELS_frameRateCodeToValue(&counted);
        EXPECT_EQ(counted, tenths);
    }
    Engine e;
    e.avs->state = 4;
    EXPECT_EQ(KBTVTELS_avs_setVideoEncoderFPS(e.avs, 150), M4ERR_STATE);
    EXPECT_EQ(KBTVTELS_avs_generateIVOP(e.avs), M4NO_ERROR);
    EXPECT_EQ(e.avs->intraFrameRequests, 0u);
    e.avs->state = 6;
    EXPECT_EQ(KBTVTELS_avs_setVideoEncoderFPS(e.avs, 150), M4NO_ERROR);
}

// Call control's start completion: the encoders count as prepared at once only when no audio
// channel is to go out (no audio encoder will be prepared); otherwise they wait for the audio
// encoder's preparation, even when it has not completed yet.
TEST(CtrlCallbacks, TheStartCompletionWaitsForTheAudioEncoderOnlyWhenAudioGoesOut)
{
    for (const M4OSA_Bool audioOut : {M4OSA_Bool(0), M4OSA_Bool(1)}) {
        SCOPED_TRACE(audioOut ? "audio goes out" : "no audio out");
        Engine e;
        e.cc->audioToOpen = audioOut;
        e.cc->videoToOpen = 1;
        e.c->ctrlState = KBTVTELS_STATE_STARTING;
        ASSERT_EQ(KBTVTELS_ctrl_ccCallbacks.start(e.c, M4NO_ERROR), M4NO_ERROR);
        EXPECT_NE(e.c->ctrlState, KBTVTELS_STATE_ERROR);
        EXPECT_EQ(e.c->ccStarted, 1);
        EXPECT_EQ(e.c->encodersPrepared, audioOut ? 0 : 1);
    }
}

// Every step a sub-module answers reports its success or its failure to the state machine:
// the state each leaves behind (from a state where the two differ), the failure's trace, and a
// failure that the next protocol tick is to handle kept as the pending error.
TEST(CtrlCallbacks, EachAnsweredStepReportsItsSuccessOrItsFailure)
{
    const KBTVTELS_AvsCallbackTable& avs = KBTVTELS_ctrl_avsCallbacks;
    const KBTVTELS_CcCallbackTable& cc = KBTVTELS_ctrl_ccCallbacks;
    const M4OSA_ERR failure = static_cast<M4OSA_ERR>(0x90020099);
    struct Case {
        const char* step;
        M4OSA_ERR (*callback)(M4OSA_Context, M4OSA_ERR);
        KBTVTELS_CTRL_STATE from, afterSuccess, afterFailure;
        const char* failureTrace; // nullptr: a failure is not traced
        bool failureKept;
    } cases[] = {
        {"audio/video prepared", avs.preStart, KBTVTELS_STATE_PRESTARTING,
            KBTVTELS_STATE_PRESTARTED, KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_preStartAvsCallback()\tAVS Prepare error, Error Code "
            "0x90020099",
            false},
        {"encoders prepared", avs.prepareEnc, KBTVTELS_STATE_STARTING, KBTVTELS_STATE_STARTING,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_prepareEncAvsCallback()\tAVS PrepareEncoders error, "
            "Error Code = "
            "0x90020099",
            true},
        {"audio/video started", avs.start, KBTVTELS_STATE_STARTING, KBTVTELS_STATE_IN_CALL,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_startAvsCallback()\tAVS Start error, Error Code = "
            "0x90020099",
            false},
        {"audio/video stopped", avs.hangup, KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_HANGING_UP,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_hangupAvsCallback()\tAVS Hangup Failed, Error Code = "
            "0x90020099",
            true},
        {"audio/video reset", avs.reset, KBTVTELS_STATE_RESETTING, KBTVTELS_STATE_RESETTING,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_resetAvsCallback()\tAVS Reset Failed. Error Code = "
            "0x90020099",
            true},
        // While hanging up a media mode's success is refused, its failure is not.
        {"transmit mode set", avs.setTxMediaMode, KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_ERROR,
            KBTVTELS_STATE_HANGING_UP,
            "VTCtrL: KBTVTELS_ctrl_setTxMediaModeAvsCallback()\t SetMode FailedError Code = "
            "0x90020099",
            false},
        {"receive mode set", avs.setRxMediaMode, KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_ERROR,
            KBTVTELS_STATE_HANGING_UP,
            "VTCtrL: KBTVTELS_ctrl_setRxMediaModeAvsCallback()\t SetMode FailedError Code = "
            "0x90020099",
            false},
        {"preference set", avs.setVdoDecPref, KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_ERROR,
            KBTVTELS_STATE_HANGING_UP, nullptr, false},
        {"call control started", cc.start, KBTVTELS_STATE_STARTING, KBTVTELS_STATE_STARTING,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_startCcCallback()\tStart Call Failed, Error Code "
            "0x90020099",
            false},
        {"call control hung up", cc.hangUp, KBTVTELS_STATE_HANGING_UP, KBTVTELS_STATE_HANGING_UP,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_hangUpCcCallback()\t CC HangUp Failed. Error Code = "
            "0x90020099",
            true},
        {"call control reset", cc.reset, KBTVTELS_STATE_RESETTING, KBTVTELS_STATE_RESETTING,
            KBTVTELS_STATE_ERROR,
            "VTCtrL: ERROR -> KBTVTELS_ctrl_resetCcCallback()\t CC Reset Failed. Error Code = "
            "0x90020099",
            true},
    };
    ASSERT_EQ(KBTVTELS_dbg_init(), M4NO_ERROR);
    ASSERT_EQ(KBTVTELS_dbg_setTraceLevel(KBTVTELS_DBG_MODE_LOG, 0x01, 1), M4NO_ERROR);
    gVTInterfaceTraceLevel = 1;
    for (const Case& k : cases) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(k.step) + (fails ? " failed" : " succeeded"));
            Engine e;
            // The halves that the success path would wait for are still running.
            e.c->muxStopped = 1;
            e.avs->state = 8;
            e.c->ctrlState = k.from;
            zjx::testing::LogCapture log;
            (void)k.callback(e.c, fails ? failure : M4NO_ERROR);
            EXPECT_EQ(e.c->ctrlState, fails ? k.afterFailure : k.afterSuccess);
            EXPECT_EQ(e.c->pendingError, fails && k.failureKept ? failure : M4NO_ERROR);
            if (fails && k.failureTrace) {
                EXPECT_TRUE(log.contains(k.failureTrace));
            } else {
                EXPECT_FALSE(log.contains("0x90020099"));
            }
        }
    }
    gVTInterfaceTraceLevel = 0;
    EXPECT_EQ(KBTVTELS_dbg_cleanup(), M4NO_ERROR);
}

} // namespace
