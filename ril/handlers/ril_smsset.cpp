// The modem's message service settings and cell broadcast selection, one command each.
#define LOG_TAG "RIL"

#include "ril_smsset.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_util.h"
#include "ril_util.h"

#include <cstring>
#include <log/log.h>
#include <string>

using ril::Command;
using ril::failRequest;
using ril::failureOf;
using ril::isQuotableText;
using ril::Result;

namespace {

// An int query that reads its line whatever the send gave, failing with error 3 when asked.
void queryIntAnyway(int dlc, RIL_Token t, const char* command, const char* prefix,
    const char* failLog, bool passwordError)
{
    Result result;
    int err = at_send_command_singleline(dlc, command, prefix, result.out());
    char* cursor = result.firstLine();
    int value = 0;
    if (cursor == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &value) < 0) {
        if (passwordError) {
            ALOGE("%s", failLog);
            RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        } else {
            failRequest(t, failureOf(err), failLog);
        }
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
}

} // namespace

extern "C" void requestGetSelectCBMType(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CSCB?", "+CSCB:", result.out());
    char* cursor = result.firstLine();
    ZjxBroadcastSelection answer = {0, nullptr, nullptr};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &answer.mode) < 0 || ril::nextStr(&cursor, &answer.mids) < 0
        || ril::nextStr(&cursor, &answer.dcss) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestSelectCBMType(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* failed = "ERROR: requestSelectCBMType failed\n";
    auto* selection = static_cast<ZjxBroadcastSelection*>(data);
    Command command("AT+CSCB=");
    if (selection != nullptr && datalen >= sizeof(int)) {
        bool complete = datalen >= sizeof(ZjxBroadcastSelection);
        const char* mids = complete ? selection->mids : nullptr;
        const char* dcss = complete ? selection->dcss : nullptr;
        if ((mids != nullptr && !isQuotableText(mids))
            || (dcss != nullptr && !isQuotableText(dcss))) {
            failRequest(t, AT_ERROR_GENERIC, failed);
            return;
        }
        command.append("%d", selection->mode);
        if (mids != nullptr && mids[0] != '\0') {
            command.append(",\"%s\"", mids);
            if (dcss != nullptr && dcss[0] != '\0') {
                command.append(",\"%s\"", dcss);
            }
        }
    }
    ril::sendAndComplete(dlc, t, command, failed);
}

extern "C" void requestZjxSetReportingCBS(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+XCBS=%d", data, datalen);
}

extern "C" void requestZjxGetReportingCBS(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+XCBS?", "+XCBS:", 1);
}

extern "C" void unsolicitedZjxXUCBS(const char* line)
{
    std::string copy = line;
    char* cursor = copy.data();
    int value = 0;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &value) < 0) {
        value = 0;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_CELL_BROADCAST_STATUS, &value, sizeof(value));
}

extern "C" void requestZjxSelectMessageService(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* failed = "ERROR: requestZjxSelectMessageService failed\n";
    int service = 0;
    if (!ril::requestInt(data, datalen, 0, &service)) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    Command command;
    command.append("AT+CSMS=%d", service);
    ril::queryIntsAndComplete(dlc, t, command.c_str(), "+CSMS:", 2, 1, failed);
}

extern "C" void requestZjxGetMessageService(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CSMS?", "+CSMS:", result.out());
    char* cursor = result.firstLine();
    int values[3] = {0, 0, 0};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &values[0]) < 0 || at_tok_nextint(&cursor, &values[1]) < 0
        || at_tok_nextint(&cursor, &values[2]) < 0) {
        failRequest(t, failureOf(err), "ERROR: requestZjxGetMessageService failed\n");
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values, sizeof(values));
}

extern "C" void requestZjxSetServiceCenterAddr(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* centre = static_cast<ZjxServiceCenter*>(data);
    if (centre == nullptr || datalen < sizeof(ZjxServiceCenter)
        || !isQuotableText(centre->address)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CSCA=\"%s\",", centre->address);
    if (centre->tosca != -1) {
        command.append("%d", centre->tosca);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetServiceCenterAddr(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CSCA?", "+CSCA:", result.out());
    char* cursor = result.firstLine();
    ZjxServiceCenter answer = {nullptr, 0};
    if (cursor == nullptr) {
        ALOGD("requestZjxGetServiceCenterAddr: response contains NULL pointer");
    }
    if (cursor == nullptr || at_tok_start(&cursor) < 0 || ril::nextStr(&cursor, &answer.address) < 0
        || at_tok_nextint(&cursor, &answer.tosca) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestZjxSetMOMessageService(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = -1;
    if (!ril::requestInt(data, datalen, 0, &value) || value < 0 || value > 3) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ril::setIntAndComplete(dlc, t, "AT+CGSMS=%d", data, datalen);
}

extern "C" void requestZjxGetMOMessageService(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CGSMS?", "+CGSMS:", 1);
}

extern "C" void requestZjxSetPreferredMessageFormat(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    Result result;
    int err = AT_ERROR_GENERIC;
    if (ril::requestInt(data, datalen, 0, &value)) {
        Command command;
        command.append("AT+CMGF=%d", value);
        err = at_send_command(dlc, command.c_str(), result.out());
    }
    if (err < 0 || !result.ok()) {
        ALOGE("ERROR: requestZjxSetPreferredMessageFormat failed\n");
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetPreferredMessageFormat(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAnyway(
        dlc, t, "AT+CMGF?", "+CMGF:", "ERROR: requestZjxGetPreferredMessageFormat failed\n", true);
}

extern "C" void requestZjxSetNewMessageIndication(int dlc, void* data, size_t datalen, RIL_Token t)
{
    Command command("AT+CNMI=");
    size_t count = ril::intCount(data, datalen);
    for (size_t i = 0; i < count; i++) {
        int value = 0;
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, i, &value);
        if (value != -1) {
            command.append("%d,", value);
        }
    }
    command.dropLast();
    Result result;
    // The modem's final answer is not looked at: only a command that did not go through fails.
    int err = command.ok() ? at_send_command(dlc, command.c_str(), result.out()) : AT_ERROR_GENERIC;
    if (err < 0) {
        failRequest(t, err, "ERROR: requestZjxSetNewMessageIndication failed\n");
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetNewMessageIndication(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CNMI?", "+CNMI:", 5);
}

extern "C" void requestZjxSetTextModeParameters(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* p = static_cast<ZjxTextModeParameters*>(data);
    if (p == nullptr || datalen < sizeof(ZjxTextModeParameters)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CSMP=");
    if (p->fo != -1) {
        command.append("%d,", p->fo);
        if (p->vp != -1) {
            command.append("%d,", p->vp);
            if (p->pid != -1) {
                command.append("%d,", p->pid);
                if (p->dcs != -1) {
                    command.append("%d", p->dcs);
                }
            }
        }
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetTextModeParameters(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CSMP?", "+CSMP:", 4);
}

extern "C" void requestZjxRestoreMessageServiceSettings(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int profile = 0;
    if (!ril::requestInt(data, datalen, 0, &profile)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CRES");
    if (profile != -1) {
        command.append("=%d", profile);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxSetShowTextModeParameters(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CSDH=");
    if (value != -1) {
        command.append("%d", value);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetShowTextModeParameters(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAnyway(dlc, t, "AT+CSDH?", "+CSDH:", nullptr, false);
}

extern "C" void requestZjxSetResendSMSViaCS(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+XCSSMS=%d", data, datalen);
}

extern "C" void requestZjxGetResendSMSViaCS(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+XCSSMS?", "+XCSSMS:", 1);
}

extern "C" void requestZjxSetDrSmFinishedIndValue(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+XSMS=%d", data, datalen);
}

extern "C" void requestZjxGetDrSmFinishedIndValue(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+XSMS?", "+XSMS:", 2);
}
