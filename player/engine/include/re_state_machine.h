// The lifecycle of one recording: eight states, seventeen messages. The recorder engine feeds
// one message per step and treats a refused message as a refused step.
#ifndef PLAYER_ENGINE_RE_STATE_MACHINE_H
#define PLAYER_ENGINE_RE_STATE_MACHINE_H

#include "tarsel_state_machine.h"

// Declares the states, message codes and state machine class for recording, where the order of
// set-up calls is what the machine enforces. The declared handlers give that order: sources in
// IDLE or INITIALIZED, the output format from INITIALIZED on, then encoders, file, size and frame
// rate in CONFIGURED. TarselRecorderEngine owns one machine and sends it codes through
// changeState(). Its state() also answers RE_STATE_INVALID when it has no machine, so that value
// does not prove that a machine exists.
enum RE_STATE : uint32_t {
    RE_STATE_IDLE = 0,
    RE_STATE_INITIALIZED = 1,
    RE_STATE_CONFIGURED = 2,
    RE_STATE_PREPARED = 3,
    RE_STATE_STARTING = 4,
    RE_STATE_STARTED = 5,
    RE_STATE_STOPPING = 6,
    RE_STATE_INVALID = 7,
};

// The codes run without gaps from 4010 to 4026, apart from the player's 3010 to 3025, so no code
// means something in both machines.
enum RE_MSG : int32_t {
    RE_MSG_RESET = 4010,
    RE_MSG_IDLE = 4011,
    RE_MSG_SETAUDIOSRC = 4012,
    RE_MSG_SETVIDEOSRC = 4013,
    RE_MSG_SETOUTPUTFMT = 4014,
    RE_MSG_SETAUDIOENC = 4015,
    RE_MSG_SETVIDEOENC = 4016,
    RE_MSG_SETOUTPUTFILE = 4017,
    RE_MSG_SETVIDEOSIZE = 4018,
    RE_MSG_SETVIDEOFRAMERATE = 4019,
    RE_MSG_SETPREVIEWDISPLAY = 4020,
    RE_MSG_PREPARED = 4021,
    RE_MSG_START = 4022,
    RE_MSG_STARTED = 4023,
    RE_MSG_STOP = 4024,
    RE_MSG_RELEASED = 4025,
    RE_MSG_ERROR = 4026,
};

class REStateMachine : public TarselStateMachine {
public:
    // The starting state can be chosen, unlike in PEStateMachine, which starts idle; explicit
    // keeps a bare number from turning into a machine.
    explicit REStateMachine(uint32_t initial = RE_STATE_IDLE);
    ~REStateMachine() override;
    const TarselStateMapEntry* GetStateMap() override;

    // The message name the engine prints for a code ("UNKNOWN" for any other).
    static const char* messageName(int32_t code);

    // Handlers here are named by the state they leave and the message, so the same message can act
    // differently in each state. ERROR, RESET and STOP each have separate handlers for IDLE,
    // INITIALIZED, CONFIGURED, PREPARED and STARTED.
    [[nodiscard]] int RE_STATE_IDLE_RE_MSG_ERROR(TarselMSG&);
    [[nodiscard]] int RE_STATE_IDLE_RE_MSG_RESET(TarselMSG&);
    [[nodiscard]] int RE_STATE_IDLE_RE_MSG_STOP(TarselMSG&);
    [[nodiscard]] int RE_STATE_IDLE_RE_MSG_SETAUDIOSRC(TarselMSG&);
    [[nodiscard]] int RE_STATE_IDLE_RE_MSG_SETVIDEOSRC(TarselMSG&);
    [[nodiscard]] int RE_STATE_INITIALIZED_RE_MSG_ERROR(TarselMSG&);
    [[nodiscard]] int RE_STATE_INITIALIZED_RE_MSG_RESET(TarselMSG&);
    [[nodiscard]] int RE_STATE_INITIALIZED_RE_MSG_STOP(TarselMSG&);
    [[nodiscard]] int RE_STATE_INITIALIZED_RE_MSG_SETAUDIOSRC(TarselMSG&);
    [[nodiscard]] int RE_STATE_INITIALIZED_RE_MSG_SETVIDEOSRC(TarselMSG&);
    [[nodiscard]] int RE_STATE_INITIALIZED_RE_MSG_SETOUTPUTFMT(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_ERROR(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_RESET(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_STOP(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETAUDIOENC(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETVIDEOENC(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETOUTPUTFILE(TarselMSG&);
    // The output format has a handler here as well as in INITIALIZED, so it can be sent again
    // after the recording is configured.
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETOUTPUTFMT(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETVIDEOSIZE(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETVIDEOFRAMERATE(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_SETPREVIEWDISPLAY(TarselMSG&);
    [[nodiscard]] int RE_STATE_CONFIGURED_RE_MSG_PREPARE(TarselMSG&);
    [[nodiscard]] int RE_STATE_PREPARED_RE_MSG_ERROR(TarselMSG&);
    [[nodiscard]] int RE_STATE_PREPARED_RE_MSG_RESET(TarselMSG&);
    [[nodiscard]] int RE_STATE_PREPARED_RE_MSG_STOP(TarselMSG&);
    [[nodiscard]] int RE_STATE_PREPARED_RE_MSG_START(TarselMSG&);
    // The only handler declared for STARTING is the one for STARTED, just as STOPPING has only
    // IDLE.
    [[nodiscard]] int RE_STATE_STARTING_RE_MSG_STARTED(TarselMSG&);
    [[nodiscard]] int RE_STATE_STARTED_RE_MSG_ERROR(TarselMSG&);
    [[nodiscard]] int RE_STATE_STARTED_RE_MSG_RESET(TarselMSG&);
    [[nodiscard]] int RE_STATE_STARTED_RE_MSG_STOP(TarselMSG&);
    [[nodiscard]] int RE_STATE_STOPPING_RE_MSG_IDLE(TarselMSG&);
    // RESET is the only message with a handler declared for INVALID, which makes it the way out of
    // that state.
    [[nodiscard]] int RE_STATE_INVALID_RE_MSG_RESET(TarselMSG&);

    // Each getter supplies one state's message table, the second level below the state table from
    // GetStateMap().
    const TarselMsgMapEntry* GetRE_STATE_IDLEMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_INITIALIZEDMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_CONFIGUREDMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_PREPAREDMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_STARTINGMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_STARTEDMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_STOPPINGMsgMap();
    const TarselMsgMapEntry* GetRE_STATE_INVALIDMsgMap();
};

#endif
