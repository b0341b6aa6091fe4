// The recording lifecycle's constant tables; a message missing from a state's map is refused.
#include "re_state_machine.h"

namespace {

template <int (REStateMachine::*F)(TarselMSG&)> constexpr TarselMsgHandler go()
{
    return static_cast<TarselMsgHandler>(F);
}

template <const TarselMsgMapEntry* (REStateMachine::*F)()> constexpr TarselMsgMapGetter map()
{
    return static_cast<TarselMsgMapGetter>(F);
}

constexpr TarselMsgMapEntry kEnd = {-1, nullptr};

// clang-format off

const TarselMsgMapEntry kIDLE[] = {
    {RE_MSG_ERROR, go<&REStateMachine::RE_STATE_IDLE_RE_MSG_ERROR>()},
    {RE_MSG_RESET, go<&REStateMachine::RE_STATE_IDLE_RE_MSG_RESET>()},
    {RE_MSG_STOP, go<&REStateMachine::RE_STATE_IDLE_RE_MSG_STOP>()},
    {RE_MSG_SETAUDIOSRC, go<&REStateMachine::RE_STATE_IDLE_RE_MSG_SETAUDIOSRC>()},
    {RE_MSG_SETVIDEOSRC, go<&REStateMachine::RE_STATE_IDLE_RE_MSG_SETVIDEOSRC>()},
    kEnd,
};
const TarselMsgMapEntry kINITIALIZED[] = {
    {RE_MSG_ERROR, go<&REStateMachine::RE_STATE_INITIALIZED_RE_MSG_ERROR>()},
    {RE_MSG_RESET, go<&REStateMachine::RE_STATE_INITIALIZED_RE_MSG_RESET>()},
    {RE_MSG_STOP, go<&REStateMachine::RE_STATE_INITIALIZED_RE_MSG_STOP>()},
    {RE_MSG_SETAUDIOSRC, go<&REStateMachine::RE_STATE_INITIALIZED_RE_MSG_SETAUDIOSRC>()},
    {RE_MSG_SETVIDEOSRC, go<&REStateMachine::RE_STATE_INITIALIZED_RE_MSG_SETVIDEOSRC>()},
    {RE_MSG_SETOUTPUTFMT, go<&REStateMachine::RE_STATE_INITIALIZED_RE_MSG_SETOUTPUTFMT>()},
    kEnd,
};
const TarselMsgMapEntry kCONFIGURED[] = {
    {RE_MSG_ERROR, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_ERROR>()},
    {RE_MSG_RESET, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_RESET>()},
    {RE_MSG_STOP, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_STOP>()},
    {RE_MSG_SETAUDIOENC, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETAUDIOENC>()},
    {RE_MSG_SETVIDEOENC, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETVIDEOENC>()},
    {RE_MSG_SETOUTPUTFILE, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETOUTPUTFILE>()},
    {RE_MSG_SETOUTPUTFMT, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETOUTPUTFMT>()},
    {RE_MSG_SETVIDEOSIZE, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETVIDEOSIZE>()},
    {RE_MSG_SETVIDEOFRAMERATE, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETVIDEOFRAMERATE>()},
    {RE_MSG_SETPREVIEWDISPLAY, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_SETPREVIEWDISPLAY>()},
    {RE_MSG_PREPARED, go<&REStateMachine::RE_STATE_CONFIGURED_RE_MSG_PREPARE>()},
    kEnd,
};
const TarselMsgMapEntry kPREPARED[] = {
    {RE_MSG_ERROR, go<&REStateMachine::RE_STATE_PREPARED_RE_MSG_ERROR>()},
    {RE_MSG_RESET, go<&REStateMachine::RE_STATE_PREPARED_RE_MSG_RESET>()},
    {RE_MSG_STOP, go<&REStateMachine::RE_STATE_PREPARED_RE_MSG_STOP>()},
    {RE_MSG_STARTED, go<&REStateMachine::RE_STATE_PREPARED_RE_MSG_START>()},
    kEnd,
};
const TarselMsgMapEntry kSTARTING[] = {
    {RE_MSG_STARTED, go<&REStateMachine::RE_STATE_STARTING_RE_MSG_STARTED>()},
    kEnd,
};
const TarselMsgMapEntry kSTARTED[] = {
    {RE_MSG_ERROR, go<&REStateMachine::RE_STATE_STARTED_RE_MSG_ERROR>()},
    {RE_MSG_RESET, go<&REStateMachine::RE_STATE_STARTED_RE_MSG_RESET>()},
    {RE_MSG_STOP, go<&REStateMachine::RE_STATE_STARTED_RE_MSG_STOP>()},
    kEnd,
};
const TarselMsgMapEntry kSTOPPING[] = {
    {RE_MSG_IDLE, go<&REStateMachine::RE_STATE_STOPPING_RE_MSG_IDLE>()},
    kEnd,
};
const TarselMsgMapEntry kINVALID[] = {
    {RE_MSG_RESET, go<&REStateMachine::RE_STATE_INVALID_RE_MSG_RESET>()},
    kEnd,
};

const TarselStateMapEntry kStates[] = {
    {RE_STATE_IDLE, map<&REStateMachine::GetRE_STATE_IDLEMsgMap>()},
    {RE_STATE_INITIALIZED, map<&REStateMachine::GetRE_STATE_INITIALIZEDMsgMap>()},
    {RE_STATE_CONFIGURED, map<&REStateMachine::GetRE_STATE_CONFIGUREDMsgMap>()},
    {RE_STATE_PREPARED, map<&REStateMachine::GetRE_STATE_PREPAREDMsgMap>()},
    {RE_STATE_STARTING, map<&REStateMachine::GetRE_STATE_STARTINGMsgMap>()},
    {RE_STATE_STARTED, map<&REStateMachine::GetRE_STATE_STARTEDMsgMap>()},
    {RE_STATE_STOPPING, map<&REStateMachine::GetRE_STATE_STOPPINGMsgMap>()},
    {RE_STATE_INVALID, map<&REStateMachine::GetRE_STATE_INVALIDMsgMap>()},
    {-1, nullptr},
};

// clang-format on

} // namespace

REStateMachine::REStateMachine(uint32_t initial) : TarselStateMachine(initial)
{
    // The previous state starts equal to the initial one.
    (void)SetState(initial);
}

REStateMachine::~REStateMachine() = default;

const TarselStateMapEntry* REStateMachine::GetStateMap() { return kStates; }

const char* REStateMachine::messageName(int32_t code)
{
    switch (code) {
    case RE_MSG_RESET:
        return "RE_MSG_RESET";
    case RE_MSG_IDLE:
        return "RE_MSG_IDLE";
    case RE_MSG_SETAUDIOSRC:
        return "RE_MSG_SETAUDIOSRC";
    case RE_MSG_SETVIDEOSRC:
        return "RE_MSG_SETVIDEOSRC";
    case RE_MSG_SETOUTPUTFMT:
        return "RE_MSG_SETOUTPUTFMT";
    case RE_MSG_SETAUDIOENC:
        return "RE_MSG_SETAUDIOENC";
    case RE_MSG_SETVIDEOENC:
        return "RE_MSG_SETVIDEOENC";
    case RE_MSG_SETOUTPUTFILE:
        return "RE_MSG_SETOUTPUTFILE";
    case RE_MSG_SETVIDEOSIZE:
        return "RE_MSG_SETVIDEOSIZE";
    case RE_MSG_SETVIDEOFRAMERATE:
        return "RE_MSG_SETVIDEOFRAMERATE";
    case RE_MSG_SETPREVIEWDISPLAY:
        return "RE_MSG_SETPREVIEWDISPLAY";
    case RE_MSG_PREPARED:
        return "RE_MSG_PREPARED";
    case RE_MSG_START:
        return "RE_MSG_START";
    case RE_MSG_STARTED:
        return "RE_MSG_STARTED";
    case RE_MSG_STOP:
        return "RE_MSG_STOP";
    case RE_MSG_RELEASED:
        return "RE_MSG_RELEASED";
    case RE_MSG_ERROR:
        return "RE_MSG_ERROR";
    default:
        return "UNKNOWN";
    }
}

const TarselMsgMapEntry* REStateMachine::GetRE_STATE_IDLEMsgMap() { return kIDLE; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_INITIALIZEDMsgMap() { return kINITIALIZED; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_CONFIGUREDMsgMap() { return kCONFIGURED; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_PREPAREDMsgMap() { return kPREPARED; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_STARTINGMsgMap() { return kSTARTING; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_STARTEDMsgMap() { return kSTARTED; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_STOPPINGMsgMap() { return kSTOPPING; }
const TarselMsgMapEntry* REStateMachine::GetRE_STATE_INVALIDMsgMap() { return kINVALID; }

// Every transition sets its new state and reports the step taken.
#define RE_TRANSITION(name, target)                                                                \
    int REStateMachine::name(TarselMSG&)                                                           \
    {                                                                                              \
        (void)SetState(target);                                                                    \
        return 1;                                                                                  \
    }

RE_TRANSITION(RE_STATE_IDLE_RE_MSG_ERROR, RE_STATE_INVALID)
RE_TRANSITION(RE_STATE_IDLE_RE_MSG_RESET, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_IDLE_RE_MSG_STOP, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_IDLE_RE_MSG_SETAUDIOSRC, RE_STATE_INITIALIZED)
RE_TRANSITION(RE_STATE_IDLE_RE_MSG_SETVIDEOSRC, RE_STATE_INITIALIZED)
RE_TRANSITION(RE_STATE_INITIALIZED_RE_MSG_ERROR, RE_STATE_INVALID)
RE_TRANSITION(RE_STATE_INITIALIZED_RE_MSG_RESET, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_INITIALIZED_RE_MSG_STOP, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_INITIALIZED_RE_MSG_SETAUDIOSRC, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_INITIALIZED_RE_MSG_SETVIDEOSRC, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_INITIALIZED_RE_MSG_SETOUTPUTFMT, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_ERROR, RE_STATE_INVALID)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_RESET, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_STOP, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETAUDIOENC, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETVIDEOENC, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETOUTPUTFILE, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETOUTPUTFMT, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETVIDEOSIZE, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETVIDEOFRAMERATE, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_SETPREVIEWDISPLAY, RE_STATE_CONFIGURED)
RE_TRANSITION(RE_STATE_CONFIGURED_RE_MSG_PREPARE, RE_STATE_PREPARED)
RE_TRANSITION(RE_STATE_PREPARED_RE_MSG_ERROR, RE_STATE_INVALID)
RE_TRANSITION(RE_STATE_PREPARED_RE_MSG_RESET, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_PREPARED_RE_MSG_STOP, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_PREPARED_RE_MSG_START, RE_STATE_STARTED)
RE_TRANSITION(RE_STATE_STARTING_RE_MSG_STARTED, RE_STATE_STARTED)
RE_TRANSITION(RE_STATE_STARTED_RE_MSG_ERROR, RE_STATE_INVALID)
RE_TRANSITION(RE_STATE_STARTED_RE_MSG_RESET, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_STARTED_RE_MSG_STOP, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_STOPPING_RE_MSG_IDLE, RE_STATE_IDLE)
RE_TRANSITION(RE_STATE_INVALID_RE_MSG_RESET, RE_STATE_IDLE)
