// Supplementary services with the 27.007 commands for them, and their indications.
#define LOG_TAG "RIL"

#include "ril_ss.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_util.h"
#include "ril_util.h"

#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <log/log.h>
#include <string>
#include <vector>

using ril::Command;
using ril::countCommas;
using ril::failRequest;
using ril::failureOf;
using ril::isQuotableText;
using ril::Result;

namespace { } // namespace

extern "C" void requestSendUSSD(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* ussd = static_cast<const char*>(data);
    // The string goes between quotes: a quote or a line end would end the command early.
    if (ussd == nullptr || !isQuotableText(ussd)) {
        failRequest(t, AT_ERROR_GENERIC, "requestSendUSSD: USSD string refused");
        return;
    }
    Command command;
    command.append("AT+CUSD=%d, ", 1);
    command.append("\"%s\",15", ussd);
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestCancelUssd(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_numeric(dlc, "AT+CUSD=2", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    char* line = result.firstLine();
    RIL_onRequestComplete(t, RIL_E_SUCCESS, line, line != nullptr ? sizeof(char*) : 0);
}

extern "C" void requestGetClir(int dlc, void*, size_t, RIL_Token t)
{
    int values[2] = {1, 1};
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CLIR?", "+CLIR: ", result.out());
    char* cursor = result.firstLine();
    if (err >= 0 && result.ok() && cursor != nullptr && at_tok_start(&cursor) >= 0) {
        int n = 1;
        int m = 1;
        if (at_tok_nextint(&cursor, &n) >= 0) {
            values[0] = n;
            if (at_tok_nextint(&cursor, &m) >= 0) {
                values[1] = m;
            }
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values, sizeof(values));
}

extern "C" void requestSetClir(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int n = 0;
    if (!ril::requestInt(data, datalen, 0, &n)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CLIR=%d", n);
    Result result;
    int err = at_send_command(dlc, command.c_str(), result.out());
    if (err != 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    property_set("persist.radio.clir", std::to_string(n).c_str());
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestQueryCallForwardStatus(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* request = static_cast<ZjxCallForwardInfo*>(data);
    if (request == nullptr || datalen < sizeof(ZjxCallForwardInfo)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ALOGD("requestQueryCallForwardStatus data = %d,%d,%d", request->reason, request->status,
        request->serviceClass);
    Command command;
    command.append(
        "AT+CCFC=%d,%d,\"\",,%d", request->reason, request->status, request->serviceClass);
    Result result;
    int err = at_send_command_multiline(dlc, command.c_str(), "+CCFC:", result.out());
    if (err != 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    static char empty[] = "";
    std::vector<char*> lines = result.lines();
    std::vector<ZjxCallForwardInfo> records(lines.size(), {0, request->reason, 0, 0, empty, 0});
    for (size_t i = 0; i < lines.size(); i++) {
        ZjxCallForwardInfo& r = records[i];
        char* cursor = lines[i];
        bool ok = at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &r.status) >= 0
            && at_tok_nextint(&cursor, &r.serviceClass) >= 0;
        if (ok && at_tok_hasmore(&cursor)) {
            ok = ril::nextStr(&cursor, &r.number) >= 0;
            if (r.number == nullptr) {
                r.number = empty;
            }
            if (ok && at_tok_hasmore(&cursor)) {
                ok = at_tok_nextint(&cursor, &r.toa) >= 0;
            }
            char* subaddress = nullptr;
            int subaddressType = 0;
            if (ok && at_tok_hasmore(&cursor)) {
                (void)ril::nextStr(&cursor, &subaddress); // not kept
                if (at_tok_hasmore(&cursor)) {
                    // An optional field: a missing one keeps its default.
                    (void)at_tok_nextint(&cursor, &subaddressType);
                    if (at_tok_hasmore(&cursor)) {
                        ok = at_tok_nextint(&cursor, &r.timeSeconds) >= 0;
                    }
                }
            }
        }
        if (!ok) {
            failRequest(t, AT_ERROR_GENERIC, "requestQueryCallForwardStatus: invalid +CCFC line");
            return;
        }
    }
    std::vector<ZjxCallForwardInfo*> pointers;
    for (ZjxCallForwardInfo& r : records) {
        pointers.push_back(&r);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, pointers.empty() ? nullptr : pointers.data(),
        pointers.size() * sizeof(ZjxCallForwardInfo*));
}

extern "C" void requestSetCallForward(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* request = static_cast<ZjxCallForwardInfo*>(data);
    if (request == nullptr || datalen < sizeof(ZjxCallForwardInfo)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    const char* number = request->number != nullptr ? request->number : "";
    if (!isQuotableText(number)) {
        failRequest(t, AT_ERROR_GENERIC, "requestSetCallForward: number refused");
        return;
    }
    Command command;
    if (request->status == 0) {
        ALOGD("data = %d,%d,%s,%d,%d", request->status, request->reason, number, request->toa,
            request->serviceClass);
        command.append("AT+CCFC=%d,0,\"\",,%d", request->reason, request->serviceClass);
    } else {
        ALOGD("data = %d,%d,%s,%d,%d,%d", request->status, request->reason, number, request->toa,
            request->serviceClass, request->timeSeconds);
        bool withTime = request->reason == 2 && (request->status == 1 || request->status == 3)
            && request->timeSeconds >= 1 && request->timeSeconds <= 30;
        if (withTime) {
            command.append("AT+CCFC=2,%d,\"%s\",%d,%d,,,%d", request->status, number, request->toa,
                request->serviceClass, request->timeSeconds);
        } else {
            command.append("AT+CCFC=%d,%d,\"%s\",%d,%d", request->reason, request->status, number,
                request->toa, request->serviceClass);
        }
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestQueryCallWaiting(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int requested = 0;
    if (!ril::requestInt(data, datalen, 0, &requested)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CCWA=1,2,%d", requested);
    Result result;
    int err = at_send_command_multiline(dlc, command.c_str(), "+CCWA:", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    int classes = 0;
    for (char* line : result.lines()) {
        char* cursor = line;
        int status = 0;
        int serviceClass = 0;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &status) < 0) {
            continue;
        }
        if (at_tok_hasmore(&cursor)) {
            // An optional field: a missing one keeps its default.
            (void)at_tok_nextint(&cursor, &serviceClass);
        }
        if (status != 1) {
            continue;
        }
        if (requested == 3) {
            classes |= serviceClass == 1 ? 1 : 0;
        } else if (serviceClass >= 1 && serviceClass <= 128) {
            classes |= serviceClass;
        }
    }
    int answer[2] = {classes > 0 ? 1 : 0, classes};
    RIL_onRequestComplete(t, RIL_E_SUCCESS, answer, sizeof(answer));
}

extern "C" void requestSetCallWaiting(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int enable = 0;
    int serviceClass = 0;
    if (!ril::requestInt(data, datalen, 0, &enable)
        || !ril::requestInt(data, datalen, 1, &serviceClass)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CCWA=0,%d,%d", enable, serviceClass);
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestQueryCLIP(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CLIP?", "+CLIP:", result.out());
    char* cursor = result.firstLine();
    int n = 0;
    int m = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &n) < 0 || at_tok_nextint(&cursor, &m) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &m, sizeof(m));
}

extern "C" void requestSetSuppSVCNotification(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int n = 0;
    if (!ril::requestInt(data, datalen, 0, &n)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CSSN=%d,%d", n, n);
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxSetCLIP(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int n = 0;
    Result result;
    int err = AT_ERROR_GENERIC;
    if (ril::requestInt(data, datalen, 0, &n)) {
        Command command;
        command.append("AT+CLIP=%d", n);
        err = at_send_command(dlc, command.c_str(), result.out());
    }
    if (err < 0 || !result.ok()) {
        ALOGE("ERROR: requestZjxSetCLIP failed\n");
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetCallWaiting(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CCWA?", "+CCWA:", 1);
}

extern "C" void requestZjxGetSuppSVCNotification(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CSSN?", "+CSSN:", 2);
}

extern "C" void requestZjxGetMSISDN(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+CNUM", "+CNUM:", result.out());
    if (err < 0 || !result.ok()) {
        ALOGE("requestZjxGetMSISDN CNUM returned error or p_response is NULL: err=%d", err);
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<char*> lines = result.lines();
    ALOGD("requestZjxGetMSISDN: %d lines returned.", static_cast<int>(lines.size()));
    if (lines.empty()) {
        failRequest(t, AT_ERROR_GENERIC, "requestZjxGetMSISDN() failed");
        return;
    }
    static char empty[] = "";
    std::vector<ZjxSubscriberNumber> records(lines.size(), {empty, empty, -1, -1, -1, -1});
    for (size_t i = 0; i < lines.size(); i++) {
        ZjxSubscriberNumber& r = records[i];
        char* cursor = lines[i];
        if (at_tok_start(&cursor) < 0 || ril::nextStr(&cursor, &r.alpha) < 0
            || ril::nextStr(&cursor, &r.number) < 0) {
            failRequest(t, AT_ERROR_GENERIC, "requestZjxGetMSISDN() failed");
            return;
        }
        r.alpha = r.alpha != nullptr ? r.alpha : empty;
        r.number = r.number != nullptr ? r.number : empty;
        for (int* field : {&r.type, &r.speed, &r.service, &r.itc}) {
            if (!at_tok_hasmore(&cursor)) {
                break;
            }
            int value = -1;
            if (at_tok_nextint(&cursor, &value) >= 0) {
                *field = value;
            }
        }
    }
    std::vector<ZjxSubscriberNumber*> pointers;
    for (ZjxSubscriberNumber& r : records) {
        pointers.push_back(&r);
    }
    // The length given is that of the records, as the framework expects it.
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, pointers.data(), records.size() * sizeof(ZjxSubscriberNumber));
}

extern "C" void requestZjxSetCOLP(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+COLP=%d", data, datalen);
}

extern "C" void requestZjxGetCOLP(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+COLP?", "+COLP:", 2);
}

extern "C" void requestZjxCOLR(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+COLR?", "+COLR:", 1);
}

extern "C" void requestZjxSetClosedUserGroup(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = ril::intCount(data, datalen);
    Command command("AT+CCUG=");
    for (size_t i = 0; i < count; i++) {
        int value = 0;
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, i, &value);
        if (value != -1) {
            command.append("%d", value);
        }
        command.append(",");
    }
    if (count > 0) {
        command.dropTrailingCommas();
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetClosedUserGroup(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CCUG?", "+CCUG:", 3);
}

extern "C" void requestZjxSetCallingNamePresentation(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int n = -1;
    if (!ril::requestInt(data, datalen, 0, &n) || n < 0 || n > 1) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ALOGD("[requestZjxSetCallingNamePresentation] n: %d", n);
    Command command;
    command.append("AT+CNAP=%d", n);
    Result result;
    int err = at_send_command(dlc, command.c_str(), result.out());
    if (err < 0) {
        ALOGE("[requestZjxSetCallingNamePresentation] Error! err: %d", err);
        failRequest(t, err);
        return;
    }
    if (!result.ok()) {
        ALOGE("[requestZjxSetCallingNamePresentation] Error! p_response is NULL or "
              "p_response->success == 0");
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetCallingNamePresentation(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CNAP?", "+CNAP:", 2);
}

extern "C" void unsolicitedSuppSVCNotification(int notificationType, const char* line)
{
    std::string copy = line;
    int commas = countCommas(copy.c_str());
    char* cursor = copy.data();
    static char empty[] = "";
    ZjxSuppSvcNotification record = {notificationType, -1, 10, -1, empty};
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &record.code) < 0
        || record.code > 10) {
        ALOGE("unsolicitedSuppSVCNotification Invalid CSSN line %s\n", line);
        return;
    }
    if (commas >= 1 && at_tok_nextint(&cursor, &record.index) < 0) {
        ALOGE("unsolicitedSuppSVCNotification Invalid index");
        record.index = 10;
    }
    if (commas >= 2) {
        if (ril::nextStr(&cursor, &record.number) < 0) {
            ALOGE("unsolicitedSuppSVCNotification Invalid CSSN line %s\n", line);
            return;
        }
        if (record.number == nullptr) {
            record.number = empty;
        }
    }
    if (commas >= 3 && at_tok_nextint(&cursor, &record.type) < 0) {
        ALOGE("unsolicitedSuppSVCNotification Invalid type");
        record.type = -1;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_SUPP_SVC_NOTIFICATION, &record, sizeof(record));
}

extern "C" void unsolicitedUssd(const char* line)
{
    std::string copy = line;
    char* cursor = copy.data();
    int mode = 0;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &mode) < 0) {
        ALOGE("Invalid line %s", line);
        return;
    }
    std::string modeText = std::to_string(mode);
    const char* answer[3] = {modeText.c_str(), nullptr, nullptr};
    std::string dcsText;
    if (mode == 0 || mode == 1) {
        char* message = nullptr;
        if (ril::nextStr(&cursor, &message) < 0) {
            ALOGE("Invalid line %s", line);
            return;
        }
        answer[1] = message;
        if (at_tok_hasmore(&cursor)) {
            int dcs = 0;
            if (at_tok_nextint(&cursor, &dcs) < 0) {
                ALOGE("Invalid line %s", line);
                return;
            }
            dcsText = std::to_string(dcs);
            answer[2] = dcsText.c_str();
        }
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ON_USSD, answer, sizeof(answer));
}
