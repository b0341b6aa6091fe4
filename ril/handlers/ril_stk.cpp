// The SIM application toolkit through the modem's own command set (+SATE, +SATR, +SATD, +STKTR
// to the card; +SATI, +SATN, +SATE, +SATF, +STKCTRLIND, +STKLBR from it) and the UICC logical
// channels (+CCHO, +CGLA, +CCHC) with application discovery (+CUAD).
#define LOG_TAG "RIL"

#include "ril_stk.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_call.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_util.h"
#include "ril_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <log/log.h>
#include <string>
#include <vector>

using ril::Command;
using ril::countCommas;
using ril::failRequest;
using ril::failureOf;
using ril::isHexText;
using ril::Result;

namespace {

// The first string after the prefix, reported with code; false when it does not read.
bool reportFirstString(int code, const char* line)
{
    char* copy = strdup(line);
    if (copy == nullptr) {
        return false;
    }
    char* cursor = copy;
    char* text = nullptr;
    bool ok = at_tok_start(&cursor) >= 0 && ril::nextStr(&cursor, &text) >= 0 && text != nullptr;
    if (ok) {
        RIL_onUnsolicitedResponse(code, text, strlen(text));
    }
    free(copy);
    return ok;
}

void reportStatusWords(const char* line, const char* name)
{
    char* copy = strdup(line);
    if (copy == nullptr) {
        return;
    }
    char* cursor = copy;
    int words[2] = {0, 0};
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &words[0]) < 0
        || at_tok_nextint(&cursor, &words[1]) < 0) {
        ALOGE("Invalid %s data: %s", name, line);
        free(copy);
        return;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_STK_STATUS_WORDS, words, sizeof(words));
    if (words[0] != 0x91) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_STK_SESSION_END, nullptr, 0);
    }
    free(copy);
}

// Envelope and terminal response: one hexadecimal text between quotes.
void sendHexText(int dlc, void* data, size_t datalen, RIL_Token t, const char* format)
{
    auto* text = static_cast<const char*>(data);
    // The copy of a string request is the text itself (its length counts the characters, not
    // a pointer): the text must be hexadecimal digits, as it goes between quotes.
    if (text == nullptr || datalen == 0 || !isHexText(text)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append(format, text);
    ril::sendAndComplete(dlc, t, command);
}

} // namespace

extern "C" void requestSTKGetprofile(int, void*, size_t, RIL_Token t)
{
    failRequest(t, AT_ERROR_GENERIC);
}

extern "C" void requestSTKSetProfile(int, void*, size_t, RIL_Token t)
{
    failRequest(t, AT_ERROR_GENERIC);
}

extern "C" void requestSTKSendEnvelopeCommand(int dlc, void* data, size_t datalen, RIL_Token t)
{
    sendHexText(dlc, data, datalen, t, "AT+SATE=\"%s\"");
}

extern "C" void requestSTKSendTerminalResponse(int dlc, void* data, size_t datalen, RIL_Token t)
{
    sendHexText(dlc, data, datalen, t, "AT+SATR=\"%s\"");
}

extern "C" void requestStkHandleCallSetupRequestedFromSim(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int accept = 0;
    if (!ril::requestInt(data, datalen, 0, &accept)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    char* buffer = getDlcCommandBuffer(dlc);
    char local[32];
    if (buffer == nullptr) {
        buffer = local;
    }
    snprintf(buffer, 32, "AT+SATD=%d", accept);
    ALOGD("[requestStkHandleCallSetupRequestedFromSim] result: %d", accept);
    Result result;
    int err = at_send_command(dlc, buffer, result.out());
    if (err < 0) {
        ALOGE("[requestStkHandleCallSetupRequestedFromSim] Error! err: %d", err);
        failRequest(t, err);
        return;
    }
    if (!result.ok()) {
        ALOGE("[requestStkHandleCallSetupRequestedFromSim] Error! p_response is NULL or "
              "p_response->success == 0");
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    if (accept == 1) {
        const timeval halfSecond = {0, 500000};
        const timeval tenth = {0, 100000};
        RIL_requestTimedCallback(sendCallStateChanged, nullptr, &halfSecond);
        RIL_requestTimedCallback(
            sendMoCallFromOther, reinterpret_cast<void*>(static_cast<intptr_t>(1)), &tenth);
    }
}

extern "C" void sendMoCallFromOther(void* param)
{
    int origin = static_cast<int>(reinterpret_cast<intptr_t>(param));
    ALOGD("sendMoCallFromOther() call_from[%d]", origin);
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_MO_CALL_FROM_OTHER, &origin, sizeof(origin));
}

extern "C" void requestSTKReportSTKServiceIsRunning(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "AT+CFUN=6");
}

extern "C" void requestZjxSTK_TerminalResponse(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* text = static_cast<const char*>(data);
    if (text == nullptr) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    std::string copy = text;
    int commas = countCommas(copy.c_str());
    char* cursor = copy.data();
    int type = 0;
    if (at_tok_nextint(&cursor, &type) < 0) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ALOGD("command = %d", type);
    int ints = 0;          // values after the type read as ints
    bool textLast = false; // the last field is written as read
    bool valid = false;
    switch (type) {
    case 1:
    case 16:
    case 20:
        valid = commas == 1 || commas == 2;
        ints = commas;
        break;
    case 5:
    case 21:
        valid = commas == 1;
        ints = 1;
        break;
    case 17:
    case 18:
    case 19:
        valid = commas == 2 || commas == 3;
        ints = commas;
        break;
    case 32:
    case 33:
    case 37:
    case 38:
    case 40:
        valid = commas == 2;
        ints = 2;
        break;
    case 34:
    case 35:
    case 36:
        valid = commas == 5;
        ints = 4;
        textLast = true;
        break;
    case 80:
    case 81:
        valid = commas == 3;
        ints = 2;
        textLast = true;
        break;
    default:
        break;
    }
    if (!valid) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+STKTR=%d", type);
    for (int i = 0; i < ints; i++) {
        int value = 0;
        if (at_tok_nextint(&cursor, &value) < 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        // Types 34-36 need a third value (after the type) of 0.
        if ((type == 34 || type == 35 || type == 36) && i == 2 && value != 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        command.append(", %d", value);
    }
    if (textLast) {
        char* last = nullptr;
        // The field goes into the command without quotes: letters and digits only.
        if (ril::nextStr(&cursor, &last) < 0 || !ril::isBareToken(last)) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        command.append(", %s", last);
    }
    Result result;
    int err = command.ok() ? at_send_command(dlc, command.c_str(), result.out()) : AT_ERROR_GENERIC;
    if (err < 0 || !result.ok()) {
        ALOGE("!!!!!RIL_E_GENERIC_FAILURE!!!!!!!");
        failRequest(t, failureOf(err));
        return;
    }
    ALOGD("SUCCESS");
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxSetResponseToSimapLBR(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int result = 0;
    int additional = 0;
    if (!ril::requestInt(data, datalen, 0, &result)
        || !ril::requestInt(data, datalen, 1, &additional)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ALOGD("[requestZjxSetResponseToSimapLBR] result: %d, add_result: %d", result, additional);
    Command command;
    command.append("AT+STKLBR=%d%d", result, additional);
    Result answer;
    int err = at_send_command(dlc, command.c_str(), answer.out());
    if (err < 0) {
        ALOGE("[requestZjxSetResponseToSimapLBR] Error! err: %d", err);
        failRequest(t, err);
        return;
    }
    if (!answer.ok()) {
        ALOGE("[requestZjxSetResponseToSimapLBR] Error! p_response is NULL or p_response->success "
              "== 0");
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxSetUICCApplicationDiscovery(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryLineAndComplete(dlc, t, "AT+CUAD", "+CUAD:");
}

extern "C" void requestZjxOpenLogicalChannel(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* aid = static_cast<const char*>(data);
    if (aid == nullptr || !isHexText(aid)) {
        ALOGE("ERROR: requestZjxOpenLogicalChannel failed\n");
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+CCHO=\"%s\"", aid);
    Result result;
    int err = at_send_command_singleline(dlc, command.c_str(), "+CCHO:", result.out());
    char* cursor = result.firstLine();
    int session = 0;
    if (err >= 0 && result.ok() && cursor == nullptr) {
        ALOGE("requestZjxOpenLogicalChannel: response contains NULL pointer");
    }
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &session) < 0) {
        ALOGE("ERROR: requestZjxOpenLogicalChannel failed\n");
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &session, sizeof(session));
}

extern "C" void requestZjxCloseLogicalChannel(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int session = 0;
    Result result;
    int err = AT_ERROR_GENERIC;
    if (ril::requestInt(data, datalen, 0, &session)) {
        Command command;
        command.append("AT+CCHC=%d", session);
        err = at_send_command(dlc, command.c_str(), result.out());
    }
    if (err < 0 || !result.ok()) {
        ALOGE("ERROR: requestZjxCloseLogicalChannel failed\n");
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGenericUiccLogicalChannelAccess(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* failed = "ERROR: requestZjxGenericUiccLogicalChannelAccess failed\n";
    auto* access = static_cast<ZjxUiccChannelAccess*>(data);
    if (access == nullptr || datalen < sizeof(ZjxUiccChannelAccess)
        || !isHexText(access->command)) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    Command command;
    command.append("AT+CGLA = %d, %d, \"%s\"", access->session, access->length, access->command);
    Result result;
    int err = command.ok()
        ? at_send_command_singleline(dlc, command.c_str(), "+CGLA:", result.out())
        : AT_ERROR_GENERIC;
    char* cursor = result.firstLine();
    ZjxUiccChannelAnswer answer = {0, nullptr};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &answer.length) < 0
        || ril::nextStr(&cursor, &answer.response) < 0) {
        failRequest(t, failureOf(err), failed);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void unsolicitedSATI(const char* line)
{
    if (!reportFirstString(RIL_UNSOL_STK_PROACTIVE_COMMAND, line)) {
        ALOGE("Invalid +SATI data: %s", line);
    }
}

extern "C" void unsolicitedSATN(const char* line)
{
    if (!reportFirstString(RIL_UNSOL_STK_EVENT_NOTIFY, line)) {
        ALOGE("Invalid +SATN data: %s", line);
    }
}

extern "C" void unsolicitedZjxSATE(const char* line) { reportStatusWords(line, "+SATE"); }

extern "C" void unsolicitedZjxSATF(const char* line) { reportStatusWords(line, "+SATF"); }

extern "C" void unsolicitedZjxSTKCTRLIND(const char* line)
{
    std::string copy = line;
    int commas = countCommas(copy.c_str());
    char* cursor = copy.data();
    ZjxStkCallControl record = {-1, -1, nullptr, nullptr, -1, nullptr, -1, -1, nullptr};
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &record.type) < 0
        || at_tok_nextint(&cursor, &record.result) < 0) {
        ALOGE("Invalid STKCTRLIND line %s", line);
        return;
    }
    if (ril::nextStr(&cursor, &record.text1) < 0) {
        ALOGE("Invalid STKCTRLIND line %s", line);
        record.text1 = nullptr;
        if (commas > 2) {
            at_tok_skip_next_comma(&cursor);
        }
    }
    ALOGD("response->type = %d", record.type);
    auto readText = [&](char** field) {
        if (ril::nextStr(&cursor, field) < 0) {
            ALOGE("Invalid STKCTRLIND line %s", line);
            *field = nullptr;
        }
    };
    auto readInt = [&](int* field) {
        int value = -1;
        if (at_tok_nextint(&cursor, &value) < 0) {
            ALOGE("Invalid STKCTRLIND line %s", line);
        } else {
            *field = value;
        }
    };
    if (record.type == 2) {
        readInt(&record.int4);
        readText(&record.text4);
    } else {
        readText(&record.text3);
        readInt(&record.int3);
        if (record.type == 3) {
            readText(&record.text2);
            readInt(&record.int2);
        }
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_STK_CALL_CONTROL, &record, sizeof(record));
}

extern "C" void unsolicitedZjxSimapLBRCommand(const char* line)
{
    std::string copy = line;
    int commas = countCommas(copy.c_str());
    char* cursor = copy.data();
    static char empty[] = "";
    ZjxStkLocalBearer record = {commas > 3 ? commas - 3 : 0, empty, empty, empty, empty, nullptr};
    std::vector<char*> further;
    auto readText = [&](char** field) {
        char* value = nullptr;
        if (ril::nextStr(&cursor, &value) < 0 || value == nullptr) {
            ALOGE("Invalid STKLBR line %s", line);
        } else {
            *field = value;
        }
    };
    if (at_tok_start(&cursor) < 0) {
        ALOGE("Invalid STKLBR line %s", line);
    } else {
        readText(&record.a);
        readText(&record.b);
        if (at_tok_hasmore(&cursor) && commas > 1) {
            readText(&record.c);
        }
        if (!(at_tok_hasmore(&cursor) && commas < 3)) {
            readText(&record.d);
            if (commas > 3) {
                further.assign(static_cast<size_t>(commas - 3), empty);
                for (size_t i = 0; i < further.size() && at_tok_hasmore(&cursor); i++) {
                    readText(&further[i]);
                }
                record.further = further.data();
            }
        }
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_STK_LOCAL_BEARER, &record, sizeof(record));
}
