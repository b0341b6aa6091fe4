// The table-driven state machine both engines keep their lifecycle in. A derived machine gives
// a state map (state -> getter of that state's message map) and its transition functions; the
// base looks up what the current state does with a message and runs it.
#ifndef PLAYER_ENGINE_TARSEL_STATE_MACHINE_H
#define PLAYER_ENGINE_TARSEL_STATE_MACHINE_H

#include <cstdint>

// One lifecycle step, built on the caller's stack with everything but the code zero.
struct TarselMSG {
    int32_t code = 0;
    uint32_t arg1 = 0;
    uint32_t arg2 = 0;
    void (*callback)(uint32_t, uint32_t) = nullptr;
    uint8_t flag = 0;
};

class TarselStateMachine;

using TarselMsgHandler = int (TarselStateMachine::*)(TarselMSG&);

struct TarselMsgMapEntry {
    int32_t code; // -1 closes the map
    TarselMsgHandler handler;
};

using TarselMsgMapGetter = const TarselMsgMapEntry* (TarselStateMachine::*)();

struct TarselStateMapEntry {
    int32_t state; // -1 closes the map
    TarselMsgMapGetter getter;
};

class TarselStateMachine {
public:
    explicit TarselStateMachine(uint32_t initial);
    virtual ~TarselStateMachine();

    // 0 when the current state refuses the message, else the transition's result.
    [[nodiscard]] int OnStateMessage(TarselMSG& msg);
    [[nodiscard]] int SetState(uint32_t state);
    uint32_t GetState() const { return m_state; }
    uint32_t GetOldState() const { return m_oldState; }
    virtual const TarselStateMapEntry* GetStateMap();

private:
    uint32_t m_state;
    uint32_t m_oldState = 0xffffffffu;
};

// Feeds one step to a machine the way the engines do: 0 when taken, -20 when refused, 1 with
// no machine; the record's completion callback runs either way. tag names the caller's log.
[[nodiscard]] int TarselFeedStateMessage(
    TarselStateMachine* machine, int32_t code, const char* tag);

#endif
