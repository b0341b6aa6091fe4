// Advice of charge, call-related modem settings and the engineering pass-through requests.
#define LOG_TAG "RIL"

#include "ril_callset.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_util.h"
#include "ril_util.h"

#include <cstring>
#include <log/log.h>
#include <string.h>
#include <string>
#include <vector>

using ril::Command;
using ril::failRequest;
using ril::failureOf;
using ril::isQuotableText;
using ril::Result;

namespace {

constexpr size_t kFactoryTestBuffer = 512;

// Checks PIN2 with a change to the same value; true when the modem accepted it.
[[nodiscard]] bool checkPin2(int dlc, const char* pin2)
{
    Command command;
    command.append("AT+CPWD=\"P2\",\"%s\",\"%s\"", pin2, pin2);
    Result result;
    int err = command.ok() ? at_send_command(dlc, command.c_str(), result.out()) : AT_ERROR_GENERIC;
    return err >= 0 && result.ok();
}

// Resets a meter: with a PIN2 it is checked first (error 3 when refused), then head"PIN2";
// without one the head alone.
void resetMeter(int dlc, void* data, RIL_Token t, const char* head, const char* failLog)
{
    auto* pin2 = static_cast<const char*>(data);
    Command command(head);
    if (pin2 == nullptr) {
        ALOGD("data is null");
    } else {
        if (!isQuotableText(pin2) || !checkPin2(dlc, pin2)) {
            ALOGE("%s", failLog);
            RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
            return;
        }
        command.append("\"%s\"", pin2);
    }
    ril::sendAndComplete(dlc, t, command, failLog);
}

// A command without answer lines whose send must return exactly 0.
void sendExactly(int dlc, RIL_Token t, const char* command)
{
    Result result;
    int err = at_send_command(dlc, command, result.out());
    if (err != 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

// Sets an int within 0..max, refusing others without a command.
void setRanged(int dlc, void* data, size_t datalen, RIL_Token t, const char* format, unsigned max,
    const char* refusedLog, const char* errorLog)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value) || static_cast<unsigned>(value) > max) {
        ALOGE("%s", refusedLog);
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ril::setIntAndComplete(dlc, t, format, data, datalen, errorLog);
}

} // namespace

// ---- Advice of charge ----

extern "C" void requestZjxAOCQueryCCM(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryTextAndComplete(dlc, t, "AT+CAOC=0", "+CAOC:");
}

extern "C" void requestZjxGetAdviceOfCharge(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CAOC?", "+CAOC:", 1);
}

extern "C" void requestZjxAOCEnableCCMReports(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "AT+CAOC=2");
}

extern "C" void requestZjxAOCDisableCCMReports(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "AT+CAOC=1");
}

extern "C" void requestZjxAOCEnableCCMmaxReports(int dlc, void*, size_t, RIL_Token t)
{
    sendExactly(dlc, t, "AT+CCWE=1");
}

extern "C" void requestZjxAOCDisableCCMmaxReports(int dlc, void*, size_t, RIL_Token t)
{
    sendExactly(dlc, t, "AT+CCWE=0");
}

extern "C" void requestZjxGetCallMeter(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CCWE?", "+CCWE:", 1);
}

extern "C" void requestZjxAocResetCurrentCallMeter(int dlc, void* data, size_t, RIL_Token t)
{
    resetMeter(dlc, data, t, "AT+CLEAR_CCM=", "ERROR: requestZjxAocResetCurrentCallMeter failed\n");
}

extern "C" void requestZjxResetAccumulatedCallMeter(int dlc, void* data, size_t, RIL_Token t)
{
    resetMeter(dlc, data, t, "AT+CACM=", "ERROR: requestZjxResetAccumulatedCallMeter failed\n");
}

extern "C" void requestZjxGetAccumulatedCallMeter(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryTextAndComplete(dlc, t, "AT+CACM?", "+CACM:");
}

extern "C" void requestZjxSetAccumulatedCallMeterMax(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* maximum = ril::stringArg(data, datalen, 0);
    const char* pin2 = ril::stringArg(data, datalen, 1);
    if (ril::stringCount(data, datalen) < 2 || !isQuotableText(maximum) || !isQuotableText(pin2)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CAMM=\"%s\",\"%s\"", maximum, pin2);
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetAccumulatedCallMeterMax(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryTextAndComplete(dlc, t, "AT+CAMM?", "+CAMM:");
}

extern "C" void requestZjxSetPricePerUnitAndCurrency(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* currency = ril::stringArg(data, datalen, 0);
    const char* price = ril::stringArg(data, datalen, 1);
    const char* pin2 = ril::stringArg(data, datalen, 2);
    Result result;
    int err = AT_ERROR_GENERIC;
    if (ril::stringCount(data, datalen) >= 3 && isQuotableText(currency) && isQuotableText(price)
        && isQuotableText(pin2)) {
        Command command;
        command.append("AT+CPUC=\"%s\",\"%s\",\"%s\"", currency, price, pin2);
        err = at_send_command(dlc, command.c_str(), result.out());
    }
    if (err < 0 || !result.ok()) {
        ALOGE("ERROR:  requestZjxSetPricePerUnitAndCurrency failed\n");
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetPricePerUnitAndCurrency(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CPUC?", "+CPUC:", result.out());
    char* cursor = result.firstLine();
    char* answer[2] = {nullptr, nullptr};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &answer[0]) < 0 || ril::nextStr(&cursor, &answer[1]) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, answer, sizeof(answer));
}

extern "C" void unsolicitedZjxCurrentCallMeter(const char* line)
{
    std::string copy = line;
    char* cursor = copy.data();
    char* meter = nullptr;
    if (at_tok_start(&cursor) < 0 || ril::nextStr(&cursor, &meter) < 0) {
        ALOGE("unsolicitedZjxCurrentCallMeter Invalid line %s", line);
        meter = nullptr;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_CURRENT_CALL_METER, meter, sizeof(char*));
}

// ---- Call-related modem settings ----

extern "C" void requestZjxSetToneDialling(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "ATT");
}

extern "C" void requestZjxSetPulseDialling(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "ATP");
}

extern "C" void requestZjxSetCallMode(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+CMOD=%d", data, datalen);
}

extern "C" void requestZjxGetCallMode(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CMOD?", "+CMOD:", 1);
}

extern "C" void requestZjxSetAutoresponse(int dlc, void* data, size_t datalen, RIL_Token t)
{
    setRanged(dlc, data, datalen, t, "ATS0=%d", 255,
        "requestZjxSetAutoresponse: Parameter <n> is invalid",
        "requestZjxSetAutoresponse, AT error");
}

extern "C" void requestZjxGetAutoresponse(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "ATS0?", "", result.out());
    char* cursor = result.firstLine();
    int value = 0;
    // The whole line is the number: there is no prefix to skip.
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_nextint(&cursor, &value) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
}

extern "C" void requestZjxSetCellularResultCodes(int dlc, void* data, size_t datalen, RIL_Token t)
{
    setRanged(dlc, data, datalen, t, "AT+CRC=%d", 1, "Zjx-ril: Parameter <mode> is invalid",
        "Zjx-ril-call: requestSetCellularResultCodes, AT returns error");
}

extern "C" void requestZjxGetCellularResultCodes(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CRC?", "+CRC:", 1);
}

extern "C" void requestZjxSetServiceReportingControl(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    setRanged(
        dlc, data, datalen, t, "AT+CR=%d", 1, "Zjx-ril: Parameter <mode> is invalid", nullptr);
}

extern "C" void requestZjxGetServiceReportingControl(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryTextAndComplete(dlc, t, "AT+CR?", "+CR:");
}

extern "C" void requestZjxSetServiceClassSelection(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = -1;
    if (!ril::requestInt(data, datalen, 0, &value) || (value != 0 && value != 2 && value != 8)) {
        ALOGE("Value of ServiceClass is wrong");
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    if (value == 2) {
        ril::sendAndComplete(dlc, t, "AT+FCLASS=2.0");
        return;
    }
    ril::setIntAndComplete(dlc, t, "AT+FCLASS=%d", data, datalen);
}

extern "C" void requestZjxGetServiceClassSelection(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+FCLASS?", "+FCLASS:", 1);
}

extern "C" void requestZjxSetSelectTypeOfAddress(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int type = 0;
    if (!ril::requestInt(data, datalen, 0, &type)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CSTA=");
    if (type != -1) {
        command.append("%d", type);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetSelectTypeOfAddress(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CSTA?", "+CSTA:", 1);
}

extern "C" void requestZjxSetVoiceMailNumber(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* mail = static_cast<ZjxVoiceMailNumber*>(data);
    if (mail == nullptr || datalen < sizeof(ZjxVoiceMailNumber)
        || (mail->number != nullptr && !isQuotableText(mail->number))) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CSVM=");
    if (mail->mode != -1) {
        command.append("%d,", mail->mode);
        if (mail->number != nullptr && mail->number[0] != '\0') {
            command.append("\"%s\",", mail->number);
            if (mail->type != -1) {
                command.append("%d", mail->type);
            }
        }
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetVoiceMailNumber(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CSVM?", "+CSVM:", result.out());
    char* cursor = result.firstLine();
    ZjxVoiceMailNumber answer = {0, nullptr, 0};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &answer.mode) < 0 || ril::nextStr(&cursor, &answer.number) < 0
        || at_tok_nextint(&cursor, &answer.type) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestSetEngineeringScreen(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int page = 0;
    int mode = 0;
    Result result;
    int err = AT_ERROR_GENERIC;
    if (ril::requestInt(data, datalen, 0, &page) && ril::requestInt(data, datalen, 1, &mode)) {
        Command command;
        command.append("AT+XCGEDPAGE=%d,%d", page, mode);
        err = at_send_command(dlc, command.c_str(), result.out());
    }
    if (err != 0 || !result.ok()) {
        ALOGE("ERROR: requestEngineeringScreen failed");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

// ---- Engineering pass-through ----

extern "C" void requestZjxHiddenMenuSendCommand(int dlc, void* data, size_t, RIL_Token t)
{
    const char* failed = "ERROR: requestZjxHiddenMenuSendCommand failed\n";
    auto* text = static_cast<const char*>(data);
    // The text is run as it is, but as one command: a line end inside it would start another
    // command whose answer this request could not tell apart.
    if (text == nullptr || strpbrk(text, "\r\n") != nullptr) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    Result result;
    int err = at_send_command_multiline(dlc, text, "", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err), failed);
        return;
    }
    std::vector<char*> lines = result.lines();
    if (lines.empty()) {
        ALOGD("NULL answer on requestZjxHiddenMenuSendCommand");
    }
    for (size_t i = 0; i < lines.size(); i++) {
        ALOGD("Counter = %d", static_cast<int>(i + 1));
        ALOGD("line = %s", lines[i]);
        ALOGD("response[%d] = %s", static_cast<int>(i), lines[i]);
    }
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, lines.empty() ? nullptr : lines.data(), lines.size() * sizeof(char*));
}

extern "C" void requestZjxSendFactoryTestResponse(int dlc, void* data, size_t, RIL_Token t)
{
    auto* text = static_cast<const char*>(data);
    if (text == nullptr) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    // Used only by this request, which its single handler thread runs one at a time.
    static char buffer[kFactoryTestBuffer];
    strncpy(buffer, text, kFactoryTestBuffer - 1);
    buffer[kFactoryTestBuffer - 1] = '\0';
    Result result;
    int err = at_send_command_no_resp(dlc, buffer, result.out());
    RIL_onRequestComplete(
        t, err >= 0 && result.ok() ? RIL_E_SUCCESS : RIL_E_GENERIC_FAILURE, nullptr, 0);
}
