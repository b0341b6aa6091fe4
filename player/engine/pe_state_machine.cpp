// The playback lifecycle's constant tables; a message missing from a state's map is refused.
#include "pe_state_machine.h"

namespace {

template <int (PEStateMachine::*F)(TarselMSG&)> constexpr TarselMsgHandler go()
{
    return static_cast<TarselMsgHandler>(F);
}

template <const TarselMsgMapEntry* (PEStateMachine::*F)()> constexpr TarselMsgMapGetter map()
{
    return static_cast<TarselMsgMapGetter>(F);
}

constexpr TarselMsgMapEntry kEnd = {-1, nullptr};

// clang-format off

const TarselMsgMapEntry kIDLE[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOP, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_SETDATASOURCE, go<&PEStateMachine::PE_STATE_GO_INIT>()},
    kEnd,
};
const TarselMsgMapEntry kINITIALIZED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_PREPARE, go<&PEStateMachine::PE_STATE_GO_PREPARING>()},
    {PE_MSG_PREPAREASYNC, go<&PEStateMachine::PE_STATE_GO_PREPARING>()},
    {PE_MSG_SEEK, go<&PEStateMachine::PE_STATE_GO_INIT>()},
    {PE_MSG_SUSPEND, go<&PEStateMachine::PE_STATE_GO_SUSPENDING>()},
    kEnd,
};
const TarselMsgMapEntry kPREPARING[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_PREPARED, go<&PEStateMachine::PE_STATE_GO_PREPARED>()},
    kEnd,
};
const TarselMsgMapEntry kPREPARED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOP, go<&PEStateMachine::PE_STATE_GO_STOPPED>()},
    {PE_MSG_START, go<&PEStateMachine::PE_STATE_GO_STARTING>()},
    {PE_MSG_SEEK, go<&PEStateMachine::PE_STATE_GO_PREPARED>()},
    {PE_MSG_PAUSE, go<&PEStateMachine::PE_STATE_GO_PAUSED>()},
    {PE_MSG_SUSPEND, go<&PEStateMachine::PE_STATE_GO_SUSPENDING>()},
    kEnd,
};
const TarselMsgMapEntry kSTARTING[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STARTED, go<&PEStateMachine::PE_STATE_GO_STARTED>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    kEnd,
};
const TarselMsgMapEntry kSTARTED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOP, go<&PEStateMachine::PE_STATE_GO_STOPPING>()},
    {PE_MSG_START, go<&PEStateMachine::PE_STATE_GO_STARTED>()},
    {PE_MSG_SEEK, go<&PEStateMachine::PE_STATE_GO_STARTED>()},
    {PE_MSG_PAUSE, go<&PEStateMachine::PE_STATE_GO_PAUSING>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    {PE_MSG_SUSPEND, go<&PEStateMachine::PE_STATE_GO_SUSPENDING>()},
    kEnd,
};
const TarselMsgMapEntry kPAUSING[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_PAUSED, go<&PEStateMachine::PE_STATE_GO_PAUSED>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    kEnd,
};
const TarselMsgMapEntry kPAUSED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOP, go<&PEStateMachine::PE_STATE_GO_STOPPING>()},
    {PE_MSG_START, go<&PEStateMachine::PE_STATE_GO_STARTING>()},
    {PE_MSG_SEEK, go<&PEStateMachine::PE_STATE_GO_PAUSED>()},
    {PE_MSG_PAUSE, go<&PEStateMachine::PE_STATE_GO_PAUSED>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    {PE_MSG_SUSPEND, go<&PEStateMachine::PE_STATE_GO_SUSPENDING>()},
    kEnd,
};
const TarselMsgMapEntry kSTOPPING[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOPPED, go<&PEStateMachine::PE_STATE_GO_STOPPED>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    kEnd,
};
const TarselMsgMapEntry kSTOPPED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOP, go<&PEStateMachine::PE_STATE_GO_STOPPED>()},
    {PE_MSG_PREPARE, go<&PEStateMachine::PE_STATE_GO_PREPARING>()},
    {PE_MSG_PREPAREASYNC, go<&PEStateMachine::PE_STATE_GO_PREPARING>()},
    {PE_MSG_SUSPEND, go<&PEStateMachine::PE_STATE_GO_SUSPENDING>()},
    kEnd,
};
const TarselMsgMapEntry kSUSPENDING[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_SUSPENDED, go<&PEStateMachine::PE_STATE_GO_SUSPENDED>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    kEnd,
};
const TarselMsgMapEntry kSUSPENDED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_SETDATASOURCE, go<&PEStateMachine::PE_STATE_GO_INIT>()},
    {PE_MSG_PREPARED, go<&PEStateMachine::PE_STATE_GO_PREPARED>()},
    {PE_MSG_STOPPED, go<&PEStateMachine::PE_STATE_GO_STOPPED>()},
    {PE_MSG_STARTED, go<&PEStateMachine::PE_STATE_GO_STARTED>()},
    {PE_MSG_PAUSED, go<&PEStateMachine::PE_STATE_GO_PAUSED>()},
    {PE_MSG_COMPLETED, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    kEnd,
};
const TarselMsgMapEntry kPBCOMPLETED[] = {
    {PE_MSG_ERROR, go<&PEStateMachine::PE_STATE_GO_INVALID>()},
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    {PE_MSG_STOP, go<&PEStateMachine::PE_STATE_GO_STOPPED>()},
    {PE_MSG_START, go<&PEStateMachine::PE_STATE_GO_STARTING>()},
    {PE_MSG_PAUSE, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    {PE_MSG_SEEK, go<&PEStateMachine::PE_STATE_GO_COMPLETED>()},
    {PE_MSG_SUSPEND, go<&PEStateMachine::PE_STATE_GO_SUSPENDING>()},
    kEnd,
};
const TarselMsgMapEntry kINVALID[] = {
    {PE_MSG_RESET, go<&PEStateMachine::PE_STATE_GO_IDLE>()},
    kEnd,
};

const TarselStateMapEntry kStateMap[] = {
    {PE_STATE_IDLE, map<&PEStateMachine::GetPE_STATE_IDLEMsgMap>()},
    {PE_STATE_INITIALIZED, map<&PEStateMachine::GetPE_STATE_INITIALIZEDMsgMap>()},
    {PE_STATE_PREPARING, map<&PEStateMachine::GetPE_STATE_PREPARINGMsgMap>()},
    {PE_STATE_PREPARED, map<&PEStateMachine::GetPE_STATE_PREPAREDMsgMap>()},
    {PE_STATE_STARTING, map<&PEStateMachine::GetPE_STATE_STARTINGMsgMap>()},
    {PE_STATE_STARTED, map<&PEStateMachine::GetPE_STATE_STARTEDMsgMap>()},
    {PE_STATE_PAUSING, map<&PEStateMachine::GetPE_STATE_PAUSINGMsgMap>()},
    {PE_STATE_PAUSED, map<&PEStateMachine::GetPE_STATE_PAUSEDMsgMap>()},
    {PE_STATE_STOPPING, map<&PEStateMachine::GetPE_STATE_STOPPINGMsgMap>()},
    {PE_STATE_STOPPED, map<&PEStateMachine::GetPE_STATE_STOPPEDMsgMap>()},
    {PE_STATE_SUSPENDING, map<&PEStateMachine::GetPE_STATE_SUSPENDINGMsgMap>()},
    {PE_STATE_SUSPENDED, map<&PEStateMachine::GetPE_STATE_SUSPENDEDMsgMap>()},
    {PE_STATE_PBCOMPLETED, map<&PEStateMachine::GetPE_STATE_PBCOMPLETEDMsgMap>()},
    {PE_STATE_INVALID, map<&PEStateMachine::GetPE_STATE_INVALIDMsgMap>()},
    {-1, nullptr},
};
// clang-format on

} // namespace

PEStateMachine::~PEStateMachine() = default;

const TarselStateMapEntry* PEStateMachine::GetStateMap() { return kStateMap; }

const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_IDLEMsgMap() { return kIDLE; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_INITIALIZEDMsgMap() { return kINITIALIZED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_PREPARINGMsgMap() { return kPREPARING; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_PREPAREDMsgMap() { return kPREPARED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_STARTINGMsgMap() { return kSTARTING; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_STARTEDMsgMap() { return kSTARTED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_PAUSINGMsgMap() { return kPAUSING; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_PAUSEDMsgMap() { return kPAUSED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_STOPPINGMsgMap() { return kSTOPPING; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_STOPPEDMsgMap() { return kSTOPPED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_SUSPENDINGMsgMap() { return kSUSPENDING; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_SUSPENDEDMsgMap() { return kSUSPENDED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_PBCOMPLETEDMsgMap() { return kPBCOMPLETED; }
const TarselMsgMapEntry* PEStateMachine::GetPE_STATE_INVALIDMsgMap() { return kINVALID; }

int PEStateMachine::PE_STATE_GO_IDLE(TarselMSG&) { return SetState(PE_STATE_IDLE); }
int PEStateMachine::PE_STATE_GO_INIT(TarselMSG&) { return SetState(PE_STATE_INITIALIZED); }
int PEStateMachine::PE_STATE_GO_PREPARING(TarselMSG&) { return SetState(PE_STATE_PREPARING); }
int PEStateMachine::PE_STATE_GO_PREPARED(TarselMSG&) { return SetState(PE_STATE_PREPARED); }
int PEStateMachine::PE_STATE_GO_STARTING(TarselMSG&) { return SetState(PE_STATE_STARTING); }
int PEStateMachine::PE_STATE_GO_STARTED(TarselMSG&) { return SetState(PE_STATE_STARTED); }
int PEStateMachine::PE_STATE_GO_PAUSING(TarselMSG&) { return SetState(PE_STATE_PAUSING); }
int PEStateMachine::PE_STATE_GO_PAUSED(TarselMSG&) { return SetState(PE_STATE_PAUSED); }
int PEStateMachine::PE_STATE_GO_STOPPING(TarselMSG&) { return SetState(PE_STATE_STOPPING); }
int PEStateMachine::PE_STATE_GO_STOPPED(TarselMSG&) { return SetState(PE_STATE_STOPPED); }
int PEStateMachine::PE_STATE_GO_SUSPENDING(TarselMSG&) { return SetState(PE_STATE_SUSPENDING); }
int PEStateMachine::PE_STATE_GO_SUSPENDED(TarselMSG&) { return SetState(PE_STATE_SUSPENDED); }
int PEStateMachine::PE_STATE_GO_COMPLETED(TarselMSG&) { return SetState(PE_STATE_PBCOMPLETED); }
int PEStateMachine::PE_STATE_GO_INVALID(TarselMSG&) { return SetState(PE_STATE_INVALID); }
