// The recording lifecycle: every state against every message (the accepted pairs written out
// from the recorder's documented table, everything else refused), and the walks a recorder
// makes through it.
#include "re_state_machine.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

// (state, message) -> new state, for every accepted pair.
const std::map<std::pair<uint32_t, int32_t>, uint32_t>& accepted()
{
    static const std::map<std::pair<uint32_t, int32_t>, uint32_t> table = {
        {{RE_STATE_IDLE, RE_MSG_ERROR}, RE_STATE_INVALID},
        {{RE_STATE_IDLE, RE_MSG_RESET}, RE_STATE_IDLE},
        {{RE_STATE_IDLE, RE_MSG_STOP}, RE_STATE_IDLE},
        {{RE_STATE_IDLE, RE_MSG_SETAUDIOSRC}, RE_STATE_INITIALIZED},
        {{RE_STATE_IDLE, RE_MSG_SETVIDEOSRC}, RE_STATE_INITIALIZED},
        {{RE_STATE_INITIALIZED, RE_MSG_ERROR}, RE_STATE_INVALID},
        {{RE_STATE_INITIALIZED, RE_MSG_RESET}, RE_STATE_IDLE},
        {{RE_STATE_INITIALIZED, RE_MSG_STOP}, RE_STATE_IDLE},
        {{RE_STATE_INITIALIZED, RE_MSG_SETAUDIOSRC}, RE_STATE_CONFIGURED},
        {{RE_STATE_INITIALIZED, RE_MSG_SETVIDEOSRC}, RE_STATE_CONFIGURED},
        {{RE_STATE_INITIALIZED, RE_MSG_SETOUTPUTFMT}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_ERROR}, RE_STATE_INVALID},
        {{RE_STATE_CONFIGURED, RE_MSG_RESET}, RE_STATE_IDLE},
        {{RE_STATE_CONFIGURED, RE_MSG_STOP}, RE_STATE_IDLE},
        {{RE_STATE_CONFIGURED, RE_MSG_SETAUDIOENC}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_SETVIDEOENC}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_SETOUTPUTFILE}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_SETOUTPUTFMT}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_SETVIDEOSIZE}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_SETVIDEOFRAMERATE}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_SETPREVIEWDISPLAY}, RE_STATE_CONFIGURED},
        {{RE_STATE_CONFIGURED, RE_MSG_PREPARED}, RE_STATE_PREPARED},
        {{RE_STATE_PREPARED, RE_MSG_ERROR}, RE_STATE_INVALID},
        {{RE_STATE_PREPARED, RE_MSG_RESET}, RE_STATE_IDLE},
        {{RE_STATE_PREPARED, RE_MSG_STOP}, RE_STATE_IDLE},
        {{RE_STATE_PREPARED, RE_MSG_STARTED}, RE_STATE_STARTED},
        {{RE_STATE_STARTING, RE_MSG_STARTED}, RE_STATE_STARTED},
        {{RE_STATE_STARTED, RE_MSG_ERROR}, RE_STATE_INVALID},
        {{RE_STATE_STARTED, RE_MSG_RESET}, RE_STATE_IDLE},
        {{RE_STATE_STARTED, RE_MSG_STOP}, RE_STATE_IDLE},
        {{RE_STATE_STOPPING, RE_MSG_IDLE}, RE_STATE_IDLE},
        {{RE_STATE_INVALID, RE_MSG_RESET}, RE_STATE_IDLE},
    };
    return table;
}

TEST(REStateMachine, EveryStateAgainstEveryMessage)
{
    int taken = 0;
    for (uint32_t state = RE_STATE_IDLE; state <= RE_STATE_INVALID; ++state) {
        for (int32_t code = RE_MSG_RESET; code <= RE_MSG_ERROR; ++code) {
            REStateMachine m(state);
            TarselMSG msg;
            msg.code = code;
            const auto it = accepted().find({state, code});
            const int r = m.OnStateMessage(msg);
            if (it == accepted().end()) {
                EXPECT_EQ(r, 0) << state << " " << REStateMachine::messageName(code);
                EXPECT_EQ(m.GetState(), state);
            } else {
                ++taken;
                EXPECT_EQ(r, 1) << state << " " << REStateMachine::messageName(code);
                EXPECT_EQ(m.GetState(), it->second) << state << " " << code;
                EXPECT_EQ(m.GetOldState(), state);
            }
        }
    }
    EXPECT_EQ(taken, static_cast<int>(accepted().size()));
}

// The steps as a recorder feeds them (TarselFeedStateMessage: 0 taken, -20 refused).
TEST(REStateMachine, RecorderWalks)
{
    REStateMachine m;
    EXPECT_EQ(m.GetState(), RE_STATE_IDLE);
    EXPECT_EQ(m.GetOldState(), RE_STATE_IDLE); // not the base's "none"
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_STOP, "rec"), 0);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_SETAUDIOSRC, "rec"), 0);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_SETVIDEOSRC, "rec"), 0);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_SETAUDIOSRC, "rec"), -20); // a third source
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_STARTED, "rec"), -20);     // start before prepare
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_SETVIDEOENC, "rec"), 0);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_PREPARED, "rec"), 0);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_PREPARED, "rec"), -20); // prepare twice
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_STARTED, "rec"), 0);
    EXPECT_EQ(m.GetState(), RE_STATE_STARTED);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_ERROR, "rec"), 0);
    EXPECT_EQ(m.GetState(), RE_STATE_INVALID);
    EXPECT_EQ(TarselFeedStateMessage(&m, RE_MSG_STOP, "rec"), -20); // reset feeds STOP: refused
    EXPECT_EQ(m.GetState(), RE_STATE_INVALID);
    EXPECT_STREQ(REStateMachine::messageName(RE_MSG_SETOUTPUTFMT), "RE_MSG_SETOUTPUTFMT");
    EXPECT_STREQ(REStateMachine::messageName(4000), "UNKNOWN");
}

} // namespace
