// The lifecycle of one player engine: fourteen states, sixteen messages. The engine sends a
// request before it touches the graph and a "done" message after the graph has done it.
#ifndef PLAYER_ENGINE_PE_STATE_MACHINE_H
#define PLAYER_ENGINE_PE_STATE_MACHINE_H

#include "tarsel_state_machine.h"

// Declares the states, the message codes and the state machine class that ties them together for
// playback. Work that takes time has a state of its own between request and result: PREPARING
// comes before PREPARED, PAUSING before PAUSED. TarselPlayerEngine holds one machine, feeds it
// codes through changeState() and reports its state through getState(). State values index from 0
// and message codes start at 3010, so the two ranges cannot be confused.
enum PE_STATE : uint32_t {
    PE_STATE_IDLE = 0,
    PE_STATE_INITIALIZED = 1,
    PE_STATE_PREPARING = 2,
    PE_STATE_PREPARED = 3,
    PE_STATE_STARTING = 4,
    PE_STATE_STARTED = 5,
    PE_STATE_PAUSING = 6,
    PE_STATE_PAUSED = 7,
    PE_STATE_STOPPING = 8,
    PE_STATE_STOPPED = 9,
    PE_STATE_SUSPENDING = 10,
    PE_STATE_SUSPENDED = 11,
    PE_STATE_PBCOMPLETED = 12,
    PE_STATE_INVALID = 13,
};

// Requests and their results are separate codes, such as PE_MSG_PAUSE (3018) and PE_MSG_PAUSED
// (3019). PREPARE and PREPAREASYNC are two requests, but there is only one PREPARING state.
enum PE_MSG : int32_t {
    PE_MSG_RESET = 3010,
    PE_MSG_SETDATASOURCE = 3011,
    PE_MSG_PREPARE = 3012,
    PE_MSG_PREPAREASYNC = 3013,
    PE_MSG_PREPARED = 3014,
    PE_MSG_START = 3015,
    PE_MSG_STARTED = 3016,
    PE_MSG_SEEK = 3017,
    PE_MSG_PAUSE = 3018,
    PE_MSG_PAUSED = 3019,
    PE_MSG_STOP = 3020,
    PE_MSG_STOPPED = 3021,
    PE_MSG_SUSPEND = 3022,
    PE_MSG_SUSPENDED = 3023,
    PE_MSG_COMPLETED = 3024,
    PE_MSG_ERROR = 3025,
};

class PEStateMachine : public TarselStateMachine {
public:
    PEStateMachine() : TarselStateMachine(PE_STATE_IDLE) { }
    ~PEStateMachine() override;
    // The base class reaches the state table through this override; a virtual call made while the
    // base constructor is still running would not get here.
    const TarselStateMapEntry* GetStateMap() override;

    // Handlers are named by the state they go to, not by the message, so several messages can
    // share one. Their results are marked nodiscard because a caller has to notice a failure.
    [[nodiscard]] int PE_STATE_GO_IDLE(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_INIT(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_PREPARING(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_PREPARED(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_STARTING(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_STARTED(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_PAUSING(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_PAUSED(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_STOPPING(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_STOPPED(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_SUSPENDING(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_SUSPENDED(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_COMPLETED(TarselMSG&);
    [[nodiscard]] int PE_STATE_GO_INVALID(TarselMSG&);

    // One message table getter stands for each of the fourteen states, so a new state needs its
    // enum value, a handler and a getter together.
    const TarselMsgMapEntry* GetPE_STATE_IDLEMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_INITIALIZEDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_PREPARINGMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_PREPAREDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_STARTINGMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_STARTEDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_PAUSINGMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_PAUSEDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_STOPPINGMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_STOPPEDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_SUSPENDINGMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_SUSPENDEDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_PBCOMPLETEDMsgMap();
    const TarselMsgMapEntry* GetPE_STATE_INVALIDMsgMap();
};

#endif
