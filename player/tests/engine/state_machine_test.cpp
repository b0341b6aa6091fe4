// The table-driven base and the playback lifecycle: every state against every message, the
// previous-state word, and the way the engines feed a step.
#include "pe_state_machine.h"

#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace {

// A small machine of two states whose maps show the base's walk: a null handler does not stop
// it and the first matching row wins.
class TwoStateMachine : public TarselStateMachine {
public:
    explicit TwoStateMachine(uint32_t initial) : TarselStateMachine(initial) { }
    const TarselStateMapEntry* GetStateMap() override;
    const TarselMsgMapEntry* MapA();
    const TarselMsgMapEntry* MapNull() { return nullptr; }
    int ToB(TarselMSG&) { return SetState(1) + 6; }
    int Stay(TarselMSG&) { return SetState(GetState()) + 1; }
};

const TarselMsgMapEntry kMapA[] = {
    {10, nullptr},
    {10, static_cast<TarselMsgHandler>(&TwoStateMachine::ToB)},
    {10, static_cast<TarselMsgHandler>(&TwoStateMachine::Stay)},
    {11, static_cast<TarselMsgHandler>(&TwoStateMachine::Stay)},
    {-1, nullptr},
};
const TarselStateMapEntry kTwoStates[] = {
    {0, static_cast<TarselMsgMapGetter>(&TwoStateMachine::MapA)},
    {1, static_cast<TarselMsgMapGetter>(&TwoStateMachine::MapNull)},
    {-1, nullptr},
};
const TarselStateMapEntry* TwoStateMachine::GetStateMap() { return kTwoStates; }
const TarselMsgMapEntry* TwoStateMachine::MapA() { return kMapA; }

TEST(TarselStateMachine, BaseWalk)
{
    TarselStateMachine bare(0);
    TarselMSG msg;
    msg.code = 10;
    EXPECT_EQ(bare.OnStateMessage(msg), 0);

    TwoStateMachine m(0);
    EXPECT_EQ(m.GetOldState(), 0xffffffffu);
    msg.code = 12;
    EXPECT_EQ(m.OnStateMessage(msg), 0); // no row: nothing changes
    EXPECT_EQ(m.GetState(), 0u);
    EXPECT_EQ(m.GetOldState(), 0xffffffffu);
    msg.code = 11;
    EXPECT_EQ(m.OnStateMessage(msg), 2); // same state: both words equal
    EXPECT_EQ(m.GetState(), 0u);
    EXPECT_EQ(m.GetOldState(), 0u);
    msg.code = 10;
    EXPECT_EQ(m.OnStateMessage(msg), 7); // skips the null row, first real row wins
    EXPECT_EQ(m.GetState(), 1u);
    EXPECT_EQ(m.GetOldState(), 0u);
    EXPECT_EQ(m.OnStateMessage(msg), 0); // state 1 has no map
    TwoStateMachine lost(5);             // a state missing from the map refuses everything
    msg.code = 11;
    EXPECT_EQ(lost.OnStateMessage(msg), 0);
    EXPECT_EQ(lost.GetState(), 5u);
}

enum S : uint32_t {
    IDLE = PE_STATE_IDLE,
    INIT = PE_STATE_INITIALIZED,
    PREPARING = PE_STATE_PREPARING,
    PREPARED = PE_STATE_PREPARED,
    STARTING = PE_STATE_STARTING,
    STARTED = PE_STATE_STARTED,
    PAUSING = PE_STATE_PAUSING,
    PAUSED = PE_STATE_PAUSED,
    STOPPING = PE_STATE_STOPPING,
    STOPPED = PE_STATE_STOPPED,
    SUSPENDING = PE_STATE_SUSPENDING,
    SUSPENDED = PE_STATE_SUSPENDED,
    COMPLETED = PE_STATE_PBCOMPLETED,
    INVALID = PE_STATE_INVALID,
};

// The playback lifecycle as the player needs it; every pair not listed must be refused.
const std::map<std::pair<uint32_t, int32_t>, uint32_t>& accepted()
{
    static const std::map<std::pair<uint32_t, int32_t>, uint32_t> table = [] {
        std::map<std::pair<uint32_t, int32_t>, uint32_t> t;
        for (uint32_t s = IDLE; s <= INVALID; ++s) {
            t[{s, PE_MSG_RESET}] = IDLE;
            if (s != INVALID) {
                t[{s, PE_MSG_ERROR}] = s == IDLE ? IDLE : INVALID;
            }
        }
        for (uint32_t s : {INIT, PREPARED, STARTED, PAUSED, STOPPED, COMPLETED}) {
            t[{s, PE_MSG_SUSPEND}] = SUSPENDING;
        }
        for (uint32_t s : {STARTING, STARTED, PAUSING, PAUSED, STOPPING, SUSPENDING, SUSPENDED}) {
            t[{s, PE_MSG_COMPLETED}] = COMPLETED;
        }
        const std::pair<std::pair<uint32_t, int32_t>, uint32_t> rest[] = {
            {{IDLE, PE_MSG_STOP}, IDLE},
            {{IDLE, PE_MSG_SETDATASOURCE}, INIT},
            {{INIT, PE_MSG_PREPARE}, PREPARING},
            {{INIT, PE_MSG_PREPAREASYNC}, PREPARING},
            {{INIT, PE_MSG_SEEK}, INIT},
            {{PREPARING, PE_MSG_PREPARED}, PREPARED},
            {{PREPARED, PE_MSG_STOP}, STOPPED},
            {{PREPARED, PE_MSG_START}, STARTING},
            {{PREPARED, PE_MSG_SEEK}, PREPARED},
            {{PREPARED, PE_MSG_PAUSE}, PAUSED},
            {{STARTING, PE_MSG_STARTED}, STARTED},
            {{STARTED, PE_MSG_STOP}, STOPPING},
            {{STARTED, PE_MSG_START}, STARTED},
            {{STARTED, PE_MSG_SEEK}, STARTED},
            {{STARTED, PE_MSG_PAUSE}, PAUSING},
            {{PAUSING, PE_MSG_PAUSED}, PAUSED},
            {{PAUSED, PE_MSG_STOP}, STOPPING},
            {{PAUSED, PE_MSG_START}, STARTING},
            {{PAUSED, PE_MSG_SEEK}, PAUSED},
            {{PAUSED, PE_MSG_PAUSE}, PAUSED},
            {{STOPPING, PE_MSG_STOPPED}, STOPPED},
            {{STOPPED, PE_MSG_STOP}, STOPPED},
            {{STOPPED, PE_MSG_PREPARE}, PREPARING},
            {{STOPPED, PE_MSG_PREPAREASYNC}, PREPARING},
            {{SUSPENDING, PE_MSG_SUSPENDED}, SUSPENDED},
            {{SUSPENDED, PE_MSG_SETDATASOURCE}, INIT},
            {{SUSPENDED, PE_MSG_PREPARED}, PREPARED},
            {{SUSPENDED, PE_MSG_STOPPED}, STOPPED},
            {{SUSPENDED, PE_MSG_STARTED}, STARTED},
            {{SUSPENDED, PE_MSG_PAUSED}, PAUSED},
            {{COMPLETED, PE_MSG_STOP}, STOPPED},
            {{COMPLETED, PE_MSG_START}, STARTING},
            {{COMPLETED, PE_MSG_PAUSE}, COMPLETED},
            {{COMPLETED, PE_MSG_SEEK}, COMPLETED},
        };
        for (const auto& r : rest) {
            t[r.first] = r.second;
        }
        return t;
    }();
    return table;
}

// Drives a fresh machine into a state along lifecycle messages only.
void drive(PEStateMachine& m, uint32_t target)
{
    static const std::map<uint32_t, std::vector<int32_t>> paths = {
        {IDLE, {}},
        {INIT, {PE_MSG_SETDATASOURCE}},
        {PREPARING, {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE}},
        {PREPARED, {PE_MSG_SETDATASOURCE, PE_MSG_PREPAREASYNC, PE_MSG_PREPARED}},
        {STARTING, {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_START}},
        {STARTED,
            {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_START, PE_MSG_STARTED}},
        {PAUSING,
            {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_START, PE_MSG_STARTED,
                PE_MSG_PAUSE}},
        {PAUSED, {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_PAUSE}},
        {STOPPING,
            {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_START, PE_MSG_STARTED,
                PE_MSG_STOP}},
        {STOPPED, {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_STOP}},
        {SUSPENDING, {PE_MSG_SETDATASOURCE, PE_MSG_SUSPEND}},
        {SUSPENDED, {PE_MSG_SETDATASOURCE, PE_MSG_SUSPEND, PE_MSG_SUSPENDED}},
        {COMPLETED,
            {PE_MSG_SETDATASOURCE, PE_MSG_PREPARE, PE_MSG_PREPARED, PE_MSG_START,
                PE_MSG_COMPLETED}},
        {INVALID, {PE_MSG_SETDATASOURCE, PE_MSG_ERROR}},
    };
    for (int32_t code : paths.at(target)) {
        TarselMSG msg;
        msg.code = code;
        ASSERT_EQ(m.OnStateMessage(msg), 1) << "code " << code;
    }
    ASSERT_EQ(m.GetState(), target);
}

TEST(PEStateMachine, EveryStateAgainstEveryMessage)
{
    for (uint32_t state = IDLE; state <= INVALID; ++state) {
        for (int32_t code = PE_MSG_RESET; code <= PE_MSG_ERROR; ++code) {
            PEStateMachine m;
            drive(m, state);
            const uint32_t before = m.GetOldState();
            TarselMSG msg;
            msg.code = code;
            const int rc = m.OnStateMessage(msg);
            auto it = accepted().find({state, code});
            if (it == accepted().end()) {
                EXPECT_EQ(rc, 0) << "state " << state << " code " << code;
                EXPECT_EQ(m.GetState(), state);
                EXPECT_EQ(m.GetOldState(), before);
            } else {
                EXPECT_EQ(rc, 1) << "state " << state << " code " << code;
                EXPECT_EQ(m.GetState(), it->second) << "state " << state << " code " << code;
                EXPECT_EQ(m.GetOldState(), state);
            }
        }
    }
}

TEST(PEStateMachine, FeedingAStep)
{
    zjx::testing::LogCapture log;
    PEStateMachine m;
    EXPECT_EQ(TarselFeedStateMessage(&m, PE_MSG_START, "Tarsel_Player"), -20);
    EXPECT_TRUE(log.contains("3015 StateMessage return ERROR!!! Error State[0]!!"));
    EXPECT_EQ(TarselFeedStateMessage(&m, PE_MSG_SETDATASOURCE, "Tarsel_Player"), 0);
    EXPECT_EQ(m.GetState(), INIT);
    EXPECT_EQ(TarselFeedStateMessage(nullptr, PE_MSG_RESET, "Tarsel_Player"), 1);
    EXPECT_TRUE(log.contains("PTR is NULL"));
}

} // namespace
