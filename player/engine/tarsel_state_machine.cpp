// The table-driven state machine both engines keep their lifecycle in.
#include "tarsel_state_machine.h"

#include <android/log.h>

namespace {

// Finds a message's handler by current state and then by message code, and reports an unhandled
// message as an error. State maps end with state -1 and message lists with code -1; both scans
// rely on that last row to stop.
const TarselStateMapEntry kEmptyStateMap[] = {{-1, nullptr}};

} // namespace

TarselStateMachine::TarselStateMachine(uint32_t initial) : m_state(initial) { }

TarselStateMachine::~TarselStateMachine() = default;

const TarselStateMapEntry* TarselStateMachine::GetStateMap() { return kEmptyStateMap; }

// Remembers just one earlier state. The fixed 1 lets a handler return this call as its own
// "accepted" result.
int TarselStateMachine::SetState(uint32_t state)
{
    m_oldState = m_state;
    m_state = state;
    return 1;
}

int TarselStateMachine::OnStateMessage(TarselMSG& msg)
{
    const TarselStateMapEntry* row = GetStateMap();
    if (row == nullptr) {
        return 0;
    }
    for (; row->state != -1; ++row) {
        if (static_cast<uint32_t>(row->state) == m_state) {
            break;
        }
    }
    if (row->state == -1 || row->getter == nullptr) {
        return 0;
    }
    const TarselMsgMapEntry* entry = (this->*(row->getter))();
    if (entry == nullptr) {
        return 0;
    }
    for (; entry->code != -1; ++entry) {
        if (entry->code == msg.code && entry->handler != nullptr) {
            return (this->*(entry->handler))(msg);
        }
    }
    return 0;
}

int TarselFeedStateMessage(TarselStateMachine* machine, int32_t code, const char* tag)
{
    if (machine == nullptr) {
        __android_log_print(ANDROID_LOG_ERROR, tag, "PTR is NULL");
        return 1;
    }
    TarselMSG msg;
    msg.code = code;
    int result = 0;
    if (machine->OnStateMessage(msg) == 0) {
        __android_log_print(ANDROID_LOG_ERROR, tag,
            "%d StateMessage return ERROR!!! Error State[%ld]!!", code,
            static_cast<long>(machine->GetState()));
        result = -20;
    }
    // Runs after the handler, for refused messages too. The handler gets msg by reference, so it
    // can set the callback and arguments used here.
    if (msg.callback != nullptr) {
        msg.callback(msg.arg1, msg.arg2);
    }
    return result;
}
