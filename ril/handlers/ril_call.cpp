// Call control requests and call state indications. Each handler turns one daemon request
// into AT commands on the call-control DLC and completes it exactly once; the indication
// handlers turn +XCALLSTAT, +CNAP and +COLP lines into daemon events and keep the ringback
// tone state and the guard that hangs up a dialling call when the network is lost.
#define LOG_TAG "RIL"

#include "ril_call.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_helpers.h"
#include "ril_util.h"
#include "zjx/base/handle_table.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <log/log.h>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using ril::format;
using ril::succeeded;

constexpr int kRequestHangUpCall = 204;

std::atomic<int> gIsRingbackToneActivated{0};
std::atomic<int> dialingCallExist{0};
std::atomic<int> requestHangUpCall{0};

// Handles for the 32-bit pointer words of the records handed to the daemon (0 for none).
zjx::HandleTable<const void*>& handles()
{
    static zjx::HandleTable<const void*> table;
    return table;
}
uint32_t addHandle(const void* pointer) { return pointer != nullptr ? handles().add(pointer) : 0; }
const void* findHandle(uint32_t handle) { return handles().find(handle).value_or(nullptr); }

void freeResponse(AtCmdResult* response)
{
    if (response != nullptr) {
        at_response_free(response);
    }
}

// The completion pattern for a command without data answer.
void sendAndComplete(int dlc, const std::string& command, RIL_Token t, const char* handler)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, command.c_str(), &response);
    if (succeeded(err, response)) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    } else {
        ALOGE("%s: failed (%d)", handler, err);
        OnRILRequestProcessingError(t, err);
    }
    freeResponse(response);
}

// The completion pattern for a query answering one integer.
void queryIntAndComplete(
    int dlc, const char* command, const char* prefix, RIL_Token t, const char* handler)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, command, prefix, &response);
    int value = 0;
    if (succeeded(err, response) && response->p_intermediates != nullptr) {
        char* cursor = response->p_intermediates->line;
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &value) >= 0) {
            RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
            freeResponse(response);
            return;
        }
    }
    ALOGE("%s: failed (%d)", handler, err);
    OnRILRequestProcessingError(t, err);
    freeResponse(response);
}

// A request whose data is one integer; false (and the request failed) when it is missing.
bool readInt(void* data, size_t datalen, int* value, RIL_Token t, const char* handler)
{
    if (!ril::requestInt(data, datalen, 0, value)) {
        ALOGE("%s: no integer in the request", handler);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return false;
    }
    return true;
}

int clirFromProperty()
{
    char value[PROPERTY_VALUE_MAX] = {0};
    property_get("persist.radio.clir", value, "0");
    return static_cast<int>(strtol(value, nullptr, 10));
}

const char* clirSuffix(int clir) { return clir == 1 ? "I" : clir == 2 ? "i" : ""; }

const char* text(const char* value) { return value != nullptr ? value : ""; }

// Completion of the transfer-like requests, which answer one integer either way.
void completeWithCmeCode(int dlc, const std::string& command, RIL_Token t, const char* logName)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, command.c_str(), &response);
    if (succeeded(err, response)) {
        int zero = 0;
        RIL_onRequestComplete(t, RIL_E_SUCCESS, &zero, sizeof(zero));
    } else {
        ALOGE("[%s] Error or p_response is NULL. err: %d", logName, err);
        int code = response != nullptr ? at_get_cme_error(response) : -1;
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, &code, sizeof(code));
    }
    freeResponse(response);
}

} // namespace

extern "C" const void* rilCallResolveHandle(uint32_t handle)
{
    return handle != 0 ? findHandle(handle) : nullptr;
}

// ---- current calls ----

extern "C" void releaseCallRecordHandles(RIL_Call* p_call)
{
    if (p_call != nullptr && p_call->number != 0) {
        handles().remove(p_call->number);
        p_call->number = 0;
    }
}

extern "C" int parseCurrentCallLine(char* line, RIL_Call* p_call)
{
    char* cursor = line;
    int state = 0;
    int mode = 0;
    char flag = 0;
    bool usable = false;
    do {
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &p_call->index) < 0
            || at_tok_nextbool(&cursor, &flag) < 0) {
            break;
        }
        p_call->isMT = static_cast<uint8_t>(flag);
        if (at_tok_nextint(&cursor, &state) < 0 || state < 0 || state > 5) {
            break;
        }
        p_call->state = state;
        if (at_tok_nextint(&cursor, &mode) < 0) {
            break;
        }
        p_call->callMode = mode;
        checkAndFireUnsolicitedRingbackToneActive(state, mode);
        if (at_tok_nextbool(&cursor, &flag) < 0) {
            break;
        }
        p_call->isMpty = static_cast<uint8_t>(flag);
        if (at_tok_hasmore(&cursor)) {
            char* number = nullptr;
            if (at_tok_nextstr(&cursor, &number) < 0) {
                usable = true;
                break;
            }
            if (number != nullptr && number[0] != '\0' && strchr("+0123456789", number[0])) {
                p_call->number = addHandle(number);
            }
            if (at_tok_nextint(&cursor, &p_call->toa) < 0) {
                break;
            }
        }
        if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &p_call->numberPresentation) < 0) {
            break;
        }
        usable = true;
    } while (false);
    if (!usable) {
        ALOGE("invalid CLCC line\n");
        releaseCallRecordHandles(p_call);
        return -1;
    }
    return 0;
}

extern "C" void requestGetCurrentCalls(int dlc, void* /*data*/, size_t /*datalen*/, RIL_Token t)
{
    setDialingCallExist(0);
    AtCmdResult* response = nullptr;
    int err = at_send_command_multiline(dlc, "AT+CLCC", "+CLCC:", &response);
    if (!succeeded(err, response)) {
        ALOGE("requestGetCurrentCalls: failed (%d)", err);
        OnRILRequestProcessingError(t, err);
        freeResponse(response);
        return;
    }
    size_t count = 0;
    for (AtResultLine* line = response->p_intermediates; line != nullptr; line = line->p_next) {
        count++;
    }
    if (count == 0) {
        setRequestHangUpCall(0);
    }
    std::vector<RIL_Call> calls(count); // all bytes zero
    std::vector<uint32_t> pointers(count, 0);
    size_t usable = 0;
    for (AtResultLine* line = response->p_intermediates; line != nullptr; line = line->p_next) {
        RIL_Call& call = calls[usable];
        memset(&call, 0, sizeof(call));
        if (parseCurrentCallLine(line->line, &call) != 0) {
            continue;
        }
        if (call.state == 2) {
            const char* number = static_cast<const char*>(rilCallResolveHandle(call.number));
            setDialingCallExist(number != nullptr && strcmp(number, "112") == 0 ? 2 : 1);
        }
        pointers[usable] = addHandle(&call);
        usable++;
    }
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, usable != 0 ? pointers.data() : nullptr, usable * sizeof(uint32_t));
    for (size_t i = 0; i < usable; i++) {
        handles().remove(pointers[i]);
        releaseCallRecordHandles(&calls[i]);
    }
    freeResponse(response);
}

// ---- dialling ----

extern "C" void requestDial(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (data == nullptr || datalen < sizeof(RIL_Dial)) {
        // Nothing to dial: refused rather than dialling an empty number.
        ALOGE("requestDial: no dial record");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    const auto* dial = static_cast<const RIL_Dial*>(data);
    int clir = dial->clir;
    if (clir == -1) {
        AtCmdResult* response = nullptr;
        int err = at_send_command_singleline(dlc, "AT+CLIR?", "+CLIR: ", &response);
        if (succeeded(err, response) && response->p_intermediates != nullptr) {
            char* cursor = response->p_intermediates->line;
            int n = 0;
            int m = 0;
            if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &n) >= 0
                && at_tok_nextint(&cursor, &m) >= 0 && (m == 1 || m == 4)) {
                clir = n;
            }
        }
        freeResponse(response);
    }
    if (clir == 0) {
        clir = clirFromProperty();
    }
    std::string command = format("ATD%s%s;", text(dial->address), clirSuffix(clir));
    AtCmdResult* response = nullptr;
    // The call's progress reaches the framework through the call state reports only.
    (void)at_send_command(dlc, command.c_str(), &response);
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    freeResponse(response);
}

extern "C" void requestZjxDialExt(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (data == nullptr || datalen < sizeof(ZjxDialExt)) {
        ALOGE("requestZjxDialExt: no dial record");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    const auto* dial = static_cast<const ZjxDialExt*>(data);
    const char* modifier = "";
    switch (dial->modifier) {
    case 1:
        modifier = "I";
        break;
    case 2:
        modifier = "i";
        break;
    case 5:
        modifier = "G";
        break;
    case 6:
        modifier = "g";
        break;
    case 7:
        modifier = "P";
        break;
    case 8:
        modifier = "p";
        break;
    default:
        break;
    }
    const char* suffix = text(dial->suffix);
    std::string command;
    if (dial->dialKind != 4) {
        command = format("ATD%s%s%s", text(dial->number), modifier, suffix);
    } else if (text(dial->name)[0] != '\0') {
        command = format("ATD>\"%s\"%s%s", dial->name, modifier, suffix);
    } else {
        ALOGD("name is empty");
        if (text(dial->storage)[0] != '\0') {
            command = format("ATD>%s%d%s%s", dial->storage, dial->index, modifier, suffix);
        } else {
            ALOGD("mem is empty");
            if (suffix[0] != '\0') {
                command = format("ATD>%d%s%s", dial->index, modifier, suffix);
            } else {
                ALOGD("semicolon is empty");
                command = format("ATD>%d%s", dial->index, modifier);
            }
        }
    }
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, command.c_str(), &response);
    if (err == 0 && succeeded(err, response)) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    } else {
        ALOGE("requestZjxDialExt: failed (%d)", err);
        OnRILRequestProcessingError(t, err);
    }
    freeResponse(response);
}

extern "C" void requestZjxVideoDial(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (data == nullptr || datalen < sizeof(ZjxVideoDial)) {
        ALOGE("requestZjxVideoDial: no dial record");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    const auto* dial = static_cast<const ZjxVideoDial*>(data);
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, "AT+CBST=134,1,0", &response);
    bool ok = succeeded(err, response);
    freeResponse(response);
    response = nullptr;
    if (!ok) {
        ALOGE("ERROR: requestZjxVideoDial failed to set bearer service\n");
    } else {
        // Best effort: the modem keeps its defaults when it refuses these.
        (void)at_send_command(dlc, "AT+CMOD=0", nullptr);
        (void)at_send_command(dlc, "AT+FCLASS=0", nullptr);
        int clir = dial->clir;
        if (clir == 0) {
            clir = clirFromProperty();
        }
        std::string command = format("ATD%s%s", text(dial->address), clirSuffix(clir));
        err = at_send_command(dlc, command.c_str(), &response);
        ok = succeeded(err, response);
        freeResponse(response);
        if (!ok) {
            ALOGE("ERROR: requestZjxVideoDial failed to set address and clir\n");
        }
    }
    if (ok) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    } else {
        ALOGE("requestZjxVideoDial() must never return an error when radio is on");
        OnRILRequestProcessingError(t, err);
    }
}

extern "C" void requestZjxRedialLastNumber(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "ATDL", t, "requestZjxRedialLastNumber");
}

// ---- answering, hanging up, holding ----

extern "C" void requestAnswer(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "ATA", t, "requestAnswer");
}

extern "C" void requestHangup(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int index = 0;
    if (readInt(data, datalen, &index, t, "requestHangup")) {
        sendAndComplete(dlc, format("AT+CHLD=1%d", index), t, "requestHangup");
    }
}

extern "C" void requestHangupWaitingOrBackground(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "AT+CHLD=0", t, "requestHangupWaitingOrBackground");
}

extern "C" void requestHangupForegroundResumeBackground(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "AT+CHLD=1", t, "requestHangupForegroundResumeBackground");
}

extern "C" void requestSwitchWaitingOrHoldingAndActive(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "AT+CHLD=2", t, "requestSwitchWaitingOrHoldingAndActive");
}

extern "C" void requestConference(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "AT+CHLD=3", t, "requestConference");
}

extern "C" void requestUDUB(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "ATH", t, "requestUDUB");
}

extern "C" void requestSeparateConnection(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int index = 0;
    if (!readInt(data, datalen, &index, t, "requestSeparateConnection")) {
        return;
    }
    if (index < 1 || index > 9) {
        ALOGE("requestSeparateConnection: call index %d out of range", index);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    sendAndComplete(dlc, format("AT+CHLD=2%d", index), t, "requestSeparateConnection");
}

extern "C" void requestExplicitCallTransfer(int dlc, void*, size_t, RIL_Token t)
{
    completeWithCmeCode(dlc, "AT+CHLD=4", t, "requestExplicitCallTransfer");
}

extern "C" void requestZjxSetCallDeflection(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (data == nullptr || datalen == 0) {
        ALOGE("[requestZjxSetCallDeflection] no number");
        int code = -1;
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, &code, sizeof(code));
        return;
    }
    std::string number(
        static_cast<const char*>(data), strnlen(static_cast<const char*>(data), datalen));
    completeWithCmeCode(dlc, "AT+CTFR=\"" + number + "\"", t, "requestZjxSetCallDeflection");
}

extern "C" void requestZjxHangUpCall(int dlc, void*, size_t, RIL_Token t)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, "AT+CHUP", &response);
    if (t != nullptr) {
        if (succeeded(err, response)) {
            RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
        } else {
            ALOGE("ERROR: requestHangUpCall failed\n");
            OnRILRequestProcessingError(t, err);
        }
    }
    freeResponse(response);
}

// ---- DTMF and mute ----

extern "C" void requestDtmf(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* tones = static_cast<const char*>(data);
    if (tones == nullptr || datalen == 0 || tones[0] == '\0') {
        ALOGE("requestDtmf: no tone");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    sendAndComplete(dlc, format("AT+VTS=%c", tones[0]), t, "requestDtmf");
}

extern "C" void requestDtmfStart(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const auto* start = static_cast<const ZjxDtmfStart*>(data);
    if (start == nullptr || datalen < sizeof(ZjxDtmfStart) || start->tones == nullptr) {
        ALOGE("requestDtmfStart: no tones");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    std::string command = start->duration < 0
        ? format("AT+VTS=%s", start->tones)
        : format("AT+VTS=%s, %d", start->tones, start->duration);
    sendAndComplete(dlc, command, t, "requestDtmfStart");
}

extern "C" void requestDtmfStop(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "AT", t, "requestDtmfStop");
}

extern "C" void requestZjxSetDtmfDuration(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int duration = 0;
    if (readInt(data, datalen, &duration, t, "requestZjxSetDtmfDuration")) {
        sendAndComplete(dlc, format("AT+VTD=%d", duration), t, "requestZjxSetDtmfDuration");
    }
}

extern "C" void requestZjxGetDtmfDuration(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAndComplete(dlc, "AT+VTD?", "+VTD:", t, "requestZjxGetDtmfDuration");
}

extern "C" void requestSetMute(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int mute = 0;
    if (readInt(data, datalen, &mute, t, "requestSetMute")) {
        sendAndComplete(dlc, format("AT+CMUT=%d", mute), t, "requestSetMute");
    }
}

extern "C" void requestGetMute(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAndComplete(dlc, "AT+CMUT?", "+CMUT:", t, "requestGetMute");
}

// ---- call state indications ----

extern "C" void sendCallStateChanged(void* /*param*/)
{
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, nullptr, 0);
}

// reach-kept: test hook, the ring-back tone flag
extern "C" int getRingbackToneActivated(void) { return gIsRingbackToneActivated.load(); }

extern "C" void checkAndFireUnsolicitedRingbackToneActive(int callState, int callMode)
{
    int off = 0;
    if (callState == 3 && callMode == 1
        && gIsRingbackToneActivated.compare_exchange_strong(off, 1)) {
        int on = 1;
        RIL_onUnsolicitedResponse(RIL_UNSOL_RINGBACK_TONE, &on, sizeof(on));
    }
}

extern "C" void checkAndFireUnsolicitedRingbackToneDeactive(int callState)
{
    int on = 1;
    if ((callState == 0 || callState == 6 || callState == 7)
        && gIsRingbackToneActivated.compare_exchange_strong(on, 0)) {
        int off = 0;
        RIL_onUnsolicitedResponse(RIL_UNSOL_RINGBACK_TONE, &off, sizeof(off));
    }
}

extern "C" int unsolicitedXcallstat(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    char* cursor = copy;
    int values[2] = {0, 0};
    if (copy == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &values[0]) < 0
        || at_tok_nextint(&cursor, &values[1]) < 0) {
        ALOGE("unsolicitedXcallstat() invalid line: %s", text(line));
        free(copy);
        return 1;
    }
    free(copy);
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_XCALLSTAT, values, sizeof(values));
    checkAndFireUnsolicitedRingbackToneDeactive(values[1]);
    return values[1] == 7 ? 0 : 1;
}

extern "C" void unsolicitedZjxCNAP(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    char* cursor = copy;
    char* name = nullptr;
    ZjxCnapRecord record = {0, 0};
    if (copy == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextstr(&cursor, &name) < 0
        || name == nullptr
        || (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &record.validity) < 0)) {
        ALOGE("Invalid CNAP line received: '%s'", text(line));
        free(copy);
        return;
    }
    record.name = addHandle(name);
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_CNAP, &record, sizeof(record));
    handles().remove(record.name);
    free(copy);
}

extern "C" void unsolicitedCOLP(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    if (copy == nullptr) {
        ALOGE("Invalid COLP line received: '%s'", text(line));
        return;
    }
    removeTrailingCommas(copy);
    char* cursor = copy;
    char empty[] = "";
    char* number = empty;
    char* subaddress = empty;
    char* alpha = empty;
    int type = -1;
    int subaddressType = -1;
    bool valid = at_tok_start(&cursor) >= 0 && at_tok_nextstr(&cursor, &number) >= 0
        && at_tok_nextint(&cursor, &type) >= 0;
    if (valid && at_tok_hasmore(&cursor)) {
        valid = at_tok_nextstr(&cursor, &subaddress) >= 0
            && at_tok_nextint(&cursor, &subaddressType) >= 0;
        if (valid && at_tok_hasmore(&cursor)) {
            valid = at_tok_nextstr(&cursor, &alpha) >= 0;
        }
    }
    if (!valid) {
        ALOGE("Invalid COLP line received: '%s'", line);
        free(copy);
        return;
    }
    ZjxColpRecord record = {addHandle(number != nullptr ? number : empty), type,
        addHandle(subaddress != nullptr ? subaddress : empty), subaddressType,
        addHandle(alpha != nullptr ? alpha : empty)};
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_COLP, &record, sizeof(record));
    handles().remove(record.number);
    handles().remove(record.subaddress);
    handles().remove(record.alpha);
    free(copy);
}

// ---- automatic hang-up while dialling ----

extern "C" int getDialingCallExist(void) { return dialingCallExist.load(); }

extern "C" void setDialingCallExist(int value) { dialingCallExist.store(value); }

extern "C" int getRequestHangUpCall(void) { return requestHangUpCall.load(); }

extern "C" void setRequestHangUpCall(int value) { requestHangUpCall.store(value); }

extern "C" void hangUpDialingCallWhenSearching(const char* line)
{
    if (line == nullptr || getDialingCallExist() != 1 || getRequestHangUpCall() != 0
        || !strStartsWith(line, "+CREG: 2")) {
        return;
    }
    setRequestHangUpCall(1);
    const struct timeval delay = {0, 100000};
    RIL_requestTimedCallback(HanupCallInRilDByItself, nullptr, &delay);
}

extern "C" void HanupCallInRilDByItself(void* /*param*/)
{
    ALOGD("zjx-ril: HanupCallInRilDByItself");
    runRequestFunction(kRequestHangUpCall, nullptr, 0, nullptr);
}
