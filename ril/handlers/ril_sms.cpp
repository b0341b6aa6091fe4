// Short messages in PDU mode: sending (after the modem's "> " prompt), acknowledging, the
// message store (list, read, delete, send from storage), the "more messages to send" setting,
// the phone's memory state, and the modem's SMS indications turned into daemon events.
#define LOG_TAG "RIL"

#include "ril_sms.h"

#include "at_channel.h"
#include "at_response.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_util.h"

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <log/log.h>
#include <vector>

// The records handed to the daemon: 32-bit integers and pointer-wide texts in natural alignment
// (12, 8, 20 and 16 bytes where pointers are 32 bits wide).
static_assert(offsetof(RIL_SMS_Response, ackPDU) == sizeof(void*)
        && offsetof(RIL_SMS_Response, errorCode) == 2 * sizeof(void*),
    "RIL_SMS_Response layout");
static_assert(sizeof(ZjxSmsCommandResponse) == 2 * sizeof(void*), "SMS command response layout");
static_assert(offsetof(ZjxListedMessage, stat) == 4 && offsetof(ZjxListedMessage, alpha) == 8
        && offsetof(ZjxListedMessage, pdu) == 8 + 2 * sizeof(void*)
        && sizeof(ZjxListedMessage) == 8 + 3 * sizeof(void*),
    "listed message layout");
static_assert(offsetof(ZjxReadMessage, alpha) == sizeof(void*)
        && offsetof(ZjxReadMessage, pdu) == 3 * sizeof(void*)
        && sizeof(ZjxReadMessage) == 4 * sizeof(void*),
    "read message layout");
static_assert(offsetof(ZjxSendMessageFromStorage, address) == sizeof(void*)
        && offsetof(ZjxSendMessageFromStorage, toda) == 2 * sizeof(void*),
    "send-from-storage layout");

namespace {

using ril::isQuotableText;
using ril::requestInt;
using ril::succeeded;

constexpr int kFdnCheckFailure = 545;

// The PDU goes out raw after the prompt and ends at Ctrl-Z: only hexadecimal digits may be in
// it, or a stray Ctrl-Z / line break would end it early and the rest would reach the modem as
// a command line.
bool isHexText(const char* text)
{
    for (const char* p = text; *p != '\0'; p++) {
        if (!isxdigit(static_cast<unsigned char>(*p))) {
            return false;
        }
    }
    return true;
}

// Sends a command without an answer and completes as the completion pattern says.
void sendSimpleCommand(int dlc, const char* command, RIL_Token t, const char* handlerName)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, command, &response);
    if (succeeded(err, response)) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    } else {
        ALOGE("ERROR: %s failed\n", handlerName);
        OnRILRequestProcessingError(t, err);
    }
    if (response != nullptr) {
        at_response_free(response);
    }
}

// The two texts of a send request, checked: the SMSC (null = default) and the TPDU.
bool readSendRequest(const void* data, size_t datalen, const char** smsc, const char** tpdu)
{
    if (data == nullptr || datalen < 2 * sizeof(char*)) {
        return false;
    }
    const char* const* texts = static_cast<const char* const*>(data);
    *smsc = texts[0];
    *tpdu = texts[1];
    return *tpdu != nullptr && isHexText(*tpdu) && (*smsc == nullptr || isHexText(*smsc));
}

// Sends "<command>=<TPDU octets>" and, after the prompt, the SMSC and TPDU texts. The result
// is handed back (may be null); the send result is returned.
int sendPdu(int dlc, const char* commandName, const char* smsc, const char* tpdu,
    const char* prefix, AtCmdResult** response)
{
    *response = nullptr;
    char command[32];
    snprintf(command, sizeof(command), "%s=%d", commandName, static_cast<int>(strlen(tpdu) / 2));
    char* pdu = nullptr;
    if (asprintf(&pdu, "%s%s", smsc != nullptr ? smsc : "00", tpdu) < 0) {
        return AT_ERROR_GENERIC;
    }
    int err = at_send_command_sms(dlc, command, pdu, prefix, response);
    free(pdu);
    return err;
}

void sendSms(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* smsc = nullptr;
    const char* tpdu = nullptr;
    if (!readSendRequest(data, datalen, &smsc, &tpdu)) {
        ALOGE("requestSendSMS: missing or malformed PDU");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    AtCmdResult* response = nullptr;
    int err = sendPdu(dlc, "AT+CMGS", smsc, tpdu, "+CMGS:", &response);
    if (err == 0 && response != nullptr && response->success
        && response->p_intermediates != nullptr) {
        char* cursor = response->p_intermediates->line;
        int messageRef = 0;
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &messageRef) >= 0) {
            RIL_SMS_Response answer = {messageRef, nullptr, 0};
            RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
            at_response_free(response);
            return;
        }
    }
    int cmsError = -2;
    if (err == 0 && response != nullptr && !response->success) {
        cmsError = at_get_cms_error(response);
    }
    ALOGE("*** requestSendSMS: cms_err = %d\n", cmsError);
    if (cmsError == kFdnCheckFailure) {
        RIL_onRequestComplete(t, RIL_E_FDN_CHECK_FAILURE, nullptr, 0);
    } else {
        OnRILRequestProcessingError(t, err);
    }
    if (response != nullptr) {
        at_response_free(response);
    }
}

// "AT+CMGF?": 0 PDU mode, 1 text mode; -1 when it cannot be read (the request then fails).
int readMessageFormat(int dlc, int* sendResult)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, "AT+CMGF?", "+CMGF:", &response);
    *sendResult = err;
    int format = -1;
    if (err < 0 || response == nullptr || !response->success
        || response->p_intermediates == nullptr) {
        ALOGE("AT+CMGF? gave no answer (err %d)", err);
    } else {
        char* cursor = response->p_intermediates->line;
        int value = 0;
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &value) >= 0) {
            format = value;
        } else {
            ALOGE("AT+CMGF? answer unreadable");
        }
    }
    if (response != nullptr) {
        at_response_free(response);
    }
    return format;
}

// The texts copied out of the answer lines; they live until the completion has returned.
struct CopiedTexts {
    std::vector<char*> texts;
    ~CopiedTexts()
    {
        for (char* text : texts) {
            free(text);
        }
    }
    // A copy of text ("" for null); null only when memory runs out.
    char* keep(const char* text)
    {
        char* copy = strdup(text != nullptr ? text : "");
        if (copy != nullptr) {
            texts.push_back(copy);
        }
        return copy;
    }
};

// Header of a listed message: index, stat, alpha, length.
bool parseHeader(char* line, ZjxListedMessage* record, CopiedTexts* copies)
{
    char* cursor = line;
    char* alpha = nullptr;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &record->index) < 0
        || at_tok_nextint(&cursor, &record->stat) < 0 || at_tok_nextstr(&cursor, &alpha) < 0) {
        return false;
    }
    record->alpha = copies->keep(alpha);
    return record->alpha != nullptr && at_tok_nextint(&cursor, &record->length) >= 0;
}

// Header of a read message: stat, alpha, length.
bool parseHeader(char* line, ZjxReadMessage* record, CopiedTexts* copies)
{
    char* cursor = line;
    char* alpha = nullptr;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &record->stat) < 0
        || at_tok_nextstr(&cursor, &alpha) < 0) {
        return false;
    }
    record->alpha = copies->keep(alpha);
    return record->alpha != nullptr && at_tok_nextint(&cursor, &record->length) >= 0;
}

ZjxListedMessage emptyRecord(ZjxListedMessage*)
{
    return {-1, -1, const_cast<char*>(""), -1, const_cast<char*>("")};
}

ZjxReadMessage emptyRecord(ZjxReadMessage*)
{
    return {-1, const_cast<char*>(""), -1, const_cast<char*>("")};
}

// Lists (AT+CMGL) or reads (AT+CMGR) stored messages in PDU mode; the answer lines come in
// header/PDU pairs, one record each. The response is an array of record pointers whose length
// is the record count.
template <typename Record>
void queryStoredMessages(
    int dlc, void* data, size_t datalen, RIL_Token t, const char* command, const char* handlerName)
{
    int selector = 0;
    if (!requestInt(data, datalen, 0, &selector)) {
        ALOGE("%s: no request data", handlerName);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    int err = 0;
    int format = readMessageFormat(dlc, &err);
    if (format < 0) {
        OnRILRequestProcessingError(t, err);
        return;
    }
    char text[32];
    if (selector == -1) {
        snprintf(text, sizeof(text), "%s", command);
    } else {
        snprintf(text, sizeof(text), "%s=%d", command, selector);
    }
    AtCmdResult* response = nullptr;
    err = at_send_command_multiline(dlc, text, "", &response);
    if (!succeeded(err, response) || format != 0) {
        ALOGE("ERROR: %s failed (err %d, format %d)\n", handlerName, err, format);
        OnRILRequestProcessingError(t, err);
        if (response != nullptr) {
            at_response_free(response);
        }
        return;
    }

    std::vector<AtResultLine*> lines;
    for (AtResultLine* line = response->p_intermediates; line != nullptr; line = line->p_next) {
        lines.push_back(line);
    }
    if (lines.size() % 2 != 0) {
        ALOGW("%s: unpaired last answer line ignored", handlerName);
    }
    size_t count = lines.size() / 2;
    std::vector<Record> records(count, emptyRecord(static_cast<Record*>(nullptr)));
    std::vector<Record*> pointers(count + 1, nullptr); // never empty: a valid array address
    CopiedTexts copies;
    bool parsed = true;
    for (size_t i = 0; i < count && parsed; i++) {
        pointers[i] = &records[i];
        parsed = parseHeader(lines[2 * i]->line, &records[i], &copies);
        char* cursor = lines[2 * i + 1]->line;
        char* pdu = nullptr;
        if (parsed && at_tok_nextstr(&cursor, &pdu) >= 0) {
            records[i].pdu = copies.keep(pdu);
            parsed = records[i].pdu != nullptr;
        } else {
            parsed = false;
        }
    }
    at_response_free(response);
    if (!parsed) {
        ALOGE("ERROR: %s: unreadable answer\n", handlerName);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, pointers.data(), count);
}

} // namespace

extern "C" void requestSendSMS(int dlc, void* data, size_t datalen, RIL_Token t)
{
    sendSms(dlc, data, datalen, t);
}

extern "C" void requestSendSMSExpectMore(int dlc, void* data, size_t datalen, RIL_Token t)
{
    AtCmdResult* response = nullptr;
    // The answer is judged from the response record below.
    (void)at_send_command(dlc, "AT+CMMS=1", &response);
    if (response != nullptr) {
        at_response_free(response);
    }
    sendSms(dlc, data, datalen, t);
}

extern "C" void requestSMSAcknowledge(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int received = -1;
    if (!requestInt(data, datalen, 0, &received) || (received != 0 && received != 1)) {
        ALOGE("unsupported arg to RIL_REQUEST_SMS_ACKNOWLEDGE\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    sendSimpleCommand(dlc, received == 1 ? "AT+CNMA=1" : "AT+CNMA=2", t, "requestSMSAcknowledge");
}

extern "C" void requestDeleteSmsOnSim(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int index = 0;
    if (!requestInt(data, datalen, 0, &index)) {
        ALOGE("ERROR: requestDeleteSmsOnSim, no index\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    char command[32];
    snprintf(command, sizeof(command), "AT+CMGD=%d", index);
    sendSimpleCommand(dlc, command, t, "requestDeleteSmsOnSim");
}

extern "C" void requestReportSmsPhoneMemoryStatus(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int available = -1;
    if (!requestInt(data, datalen, 0, &available)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    if (available != 0 && available != 1) {
        ALOGE("ERROR: requestReportSmsPhoneMemoryStatus, invalid parameter\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    // The modem is told whether the memory is exhausted: the inverse of the request's value.
    sendSimpleCommand(
        dlc, available == 1 ? "AT+XTESM=0" : "AT+XTESM=1", t, "requestReportSmsPhoneMemoryStatus");
}

extern "C" void requestZjxSetSendSMSExpectMoreStatus(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int mode = 0;
    if (!requestInt(data, datalen, 0, &mode)) {
        ALOGE("ERROR: requestZjxSetSendSMSExpectMoreStatus, no value\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    if (mode < 0 || mode > 2) {
        mode = 1;
    }
    char command[32];
    snprintf(command, sizeof(command), "AT+CMMS=%d", mode);
    sendSimpleCommand(dlc, command, t, "requestZjxSetSendSMSExpectMoreStatus");
}

extern "C" void requestZjxGetSendSMSExpectMoreStatus(
    int dlc, void* /*data*/, size_t /*datalen*/, RIL_Token t)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, "AT+CMMS?", "+CMMS:", &response);
    if (succeeded(err, response) && response->p_intermediates != nullptr) {
        char* cursor = response->p_intermediates->line;
        int mode = 0;
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &mode) >= 0) {
            RIL_onRequestComplete(t, RIL_E_SUCCESS, &mode, sizeof(mode));
            at_response_free(response);
            return;
        }
    }
    ALOGE("ERROR: requestZjxGetSendSMSExpectMoreStatus failed\n");
    OnRILRequestProcessingError(t, err);
    if (response != nullptr) {
        at_response_free(response);
    }
}

extern "C" void requestZjxSendMessageFromStorage(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (data == nullptr || datalen < sizeof(ZjxSendMessageFromStorage)) {
        ALOGE("ERROR: requestZjxSendMessageFromStorage, no request data\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    const auto* request = static_cast<const ZjxSendMessageFromStorage*>(data);
    const char* address = request->address != nullptr ? request->address : "";
    if (request->index == -1 || !isQuotableText(address)) {
        ALOGE("ERROR: requestZjxSendMessageFromStorage, invalid parameter\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    char* command = nullptr;
    int made;
    if (address[0] == '\0') {
        made = asprintf(&command, "AT+CMSS=%d,", request->index);
    } else if (request->toda == -1) {
        made = asprintf(&command, "AT+CMSS=%d,\"%s\",", request->index, address);
    } else {
        made = asprintf(&command, "AT+CMSS=%d,\"%s\",%d", request->index, address, request->toda);
    }
    if (made < 0) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    sendSimpleCommand(dlc, command, t, "requestZjxSendMessageFromStorage");
    free(command);
}

extern "C" void requestZjxSendCommandMessage(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* smsc = nullptr;
    const char* tpdu = nullptr;
    if (!readSendRequest(data, datalen, &smsc, &tpdu)) {
        ALOGE("requestZjxSendCommandMessage: missing or malformed PDU");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    AtCmdResult* response = nullptr;
    int err = sendPdu(dlc, "AT+CMGC", smsc, tpdu, "+CMGC:", &response);
    if (err == 0 && response != nullptr && response->success
        && response->p_intermediates != nullptr) {
        char* cursor = response->p_intermediates->line;
        ZjxSmsCommandResponse answer = {0, nullptr};
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &answer.messageRef) >= 0
            && at_tok_nextstr(&cursor, &answer.ackPDU) >= 0 && answer.ackPDU != nullptr) {
            RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
            at_response_free(response);
            return;
        }
    }
    ALOGE("ERROR: requestZjxSendCommandMessage failed\n");
    OnRILRequestProcessingError(t, err);
    if (response != nullptr) {
        at_response_free(response);
    }
}

extern "C" void requestZjxListMessageInPduMode(int dlc, void* data, size_t datalen, RIL_Token t)
{
    queryStoredMessages<ZjxListedMessage>(
        dlc, data, datalen, t, "AT+CMGL", "requestZjxListMessageInPduMode");
}

extern "C" void requestZjxMessageStatusInPduMode(int dlc, void* data, size_t datalen, RIL_Token t)
{
    queryStoredMessages<ZjxReadMessage>(
        dlc, data, datalen, t, "AT+CMGR", "requestZjxMessageStatusInPduMode");
}

extern "C" void unsolicitedCMTI(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    if (copy == nullptr) {
        return;
    }
    char* cursor = copy;
    char* storage = nullptr;
    int index = 0;
    if (at_tok_start(&cursor) < 0 || at_tok_nextstr(&cursor, &storage) < 0
        || at_tok_nextint(&cursor, &index) < 0) {
        ALOGE("Invalid +CMTI data: %s", line);
    } else {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NEW_SMS_ON_SIM, &index, sizeof(index));
    }
    free(copy);
}

extern "C" void unsolicitedZjxSmsValue(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    if (copy == nullptr) {
        return;
    }
    char* cursor = copy;
    int value[2] = {0, 1};
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &value[0]) < 0) {
        ALOGE("unsolicitedZjxSmsValue(): Invalid line %s", line);
    } else {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_SMS_VALUE, value, sizeof(value));
    }
    free(copy);
}

extern "C" void unsolicitedSmsFailByMemoryStatus(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    if (copy == nullptr) {
        return;
    }
    char* cursor = copy;
    int location = -1;
    bool reported = false;
    if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &location) >= 0) {
        ALOGD("unsolicitedSmsFailByMemoryStatus, mem_loc = %d", location);
        if (location == 0) {
            RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_PHONE_SMS_MEMORY_FULL, nullptr, 0);
            reported = true;
        } else if (location == 1) {
            RIL_onUnsolicitedResponse(RIL_UNSOL_SIM_SMS_STORAGE_FULL, nullptr, 0);
            reported = true;
        } else {
            ALOGE("Invalid XSMSMMSTAT line %s", line);
        }
    }
    if (!reported) {
        ALOGE("unsolicitedSmsFailByMemoryStatus failed");
    }
    free(copy);
}
