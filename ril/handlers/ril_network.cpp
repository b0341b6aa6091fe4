// Network requests of the radio layer: signal strength, registration state, operator and
// network selection, preferred network type and bands, preferred operator lists and time-zone
// settings, plus the network error report (1043) and the restricted state indication.
#define LOG_TAG "RIL"

#include "ril_network.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_sim.h"
#include "ril_util.h"

#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <log/log.h>
#include <string>
#include <vector>

namespace {

// Owns one command result and frees it on every path.
class Result {
public:
    Result() = default;
    ~Result()
    {
        if (response_ != nullptr) {
            at_response_free(response_);
        }
    }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    AtCmdResult** out() { return &response_; }
    AtCmdResult* get() const { return response_; }
    bool ok() const { return response_ != nullptr && response_->success; }
    // The first answer line, or null.
    char* firstLine() const
    {
        return response_ != nullptr && response_->p_intermediates != nullptr
            ? response_->p_intermediates->line
            : nullptr;
    }
    int cmeError() const { return response_ != nullptr ? at_get_cme_error(response_) : -1; }

private:
    AtCmdResult* response_ = nullptr;
};

// The error to complete with: the send's own error, or a generic one for an error answer.
int failureOf(int err) { return err != 0 ? err : AT_ERROR_GENERIC; }

// Composes a command in the DLC's command buffer (a local one when the DLC has none). Null
// when the text does not fit: a cut command must never be sent.
char* compose(int dlc, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* compose(int dlc, const char* format, ...)
{
    static thread_local char fallback[DLC_COMMAND_BUFFER_SIZE];
    char* buffer = getDlcCommandBuffer(dlc);
    if (buffer == nullptr) {
        buffer = fallback;
    }
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer, DLC_COMMAND_BUFFER_SIZE, format, args);
    va_end(args);
    if (written < 0 || written >= DLC_COMMAND_BUFFER_SIZE) {
        ALOGE("zjx-ril: network command does not fit the command buffer");
        return nullptr;
    }
    return buffer;
}

// Appends to a command composed in the buffer; false when it does not fit.
bool append(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
bool append(char* buffer, const char* format, ...)
{
    size_t used = strlen(buffer);
    va_list args;
    va_start(args, format);
    int written = vsnprintf(buffer + used, DLC_COMMAND_BUFFER_SIZE - used, format, args);
    va_end(args);
    return written >= 0 && static_cast<size_t>(written) < DLC_COMMAND_BUFFER_SIZE - used;
}

// A text that goes between double quotes of a command: a quote or a line break in it would end
// the parameter early and let the rest run as a command of its own.
bool isSafeQuotedText(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c < 0x20) {
            ALOGE("zjx-ril: refused operator text with a quote or control character");
            return false;
        }
    }
    return true;
}

// A command without answer lines; success completes without data.
void sendAndComplete(int dlc, const char* command, RIL_Token t)
{
    if (command == nullptr) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    Result result;
    int err = at_send_command(dlc, command, result.out());
    if (err != 0 || !result.ok()) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

// "AT+X=%d" with the first int of the request.
void setIntAndComplete(int dlc, const char* format, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value)) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    sendAndComplete(dlc, compose(dlc, format, value), t);
}

// A single-line query answered with its first int.
void queryIntAndComplete(int dlc, const char* command, const char* prefix, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, command, prefix, result.out());
    char* cursor = result.firstLine();
    int value = 0;
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &value) < 0) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
}

int mapAccessTechnology(int act)
{
    static const int kRadioTechnology[] = {1, 1, 3, 2, 9, 10, 11, 3};
    if (act < 0 || act > 7) {
        return -1;
    }
    return kRadioTechnology[act];
}

// The "+NEER:" answer's first string, for values 10 and 100 of the network error report.
bool queryNetworkErrorText(int dlc, std::string* text)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+NEER", "+NEER:", result.out());
    char* cursor = result.firstLine();
    char* value = nullptr;
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextstr(&cursor, &value) < 0 || value == nullptr) {
        return false;
    }
    *text = value;
    return true;
}

void reportNetworkError(int value)
{
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_NETWORK_ERROR, &value, sizeof(value));
}

enum class NetworkSetting { PreferredType, Bands, WcdmaBands };

// The frame of requests 73, 288 and 292: de-register, apply, complete, register again the way
// the modem was, all under the network request lock.
void runNetworkSetting(NetworkSetting kind, int dlc, void* data, size_t datalen, RIL_Token t)
{
    pthread_mutex_t* lock = getNwRequestMutex();
    pthread_mutex_lock(lock);
    size_t expected = kind == NetworkSetting::WcdmaBands ? sizeof(char*) : sizeof(int);
    if (data == nullptr || datalen != expected
        || (kind == NetworkSetting::WcdmaBands && !isSafeQuotedText(*static_cast<char**>(data)))) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        pthread_mutex_unlock(lock);
        return;
    }

    std::string keptLine;
    int mode = 0;
    {
        Result result;
        int err = at_send_command_singleline(dlc, "AT+COPS?", "+COPS:", result.out());
        char* cursor = result.firstLine();
        if (err != 0 || !result.ok() || cursor == nullptr) {
            OnRILRequestProcessingError(t, failureOf(err));
            pthread_mutex_unlock(lock);
            return;
        }
        keptLine = cursor;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &mode) < 0) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            pthread_mutex_unlock(lock);
            return;
        }
    }
    {
        Result result;
        int err = at_send_command(dlc, "AT+COPS=2", result.out());
        if (err != 0 || !result.ok()) {
            OnRILRequestProcessingError(t, failureOf(err));
            pthread_mutex_unlock(lock);
            return;
        }
        unsolicitedNetworkError(dlc, -2);
    }

    int failed = 1;
    if (kind == NetworkSetting::PreferredType) {
        failed = zjxInternalSetPreferredNetworkType(dlc, *static_cast<int*>(data));
    } else if (kind == NetworkSetting::Bands) {
        int value = *static_cast<int*>(data);
        zjxInternalSetPreferredNetworkType(dlc, value != 0 ? 1 : 0);
        ALOGD("after zjxInternalSetPreferredNetworkType");
        failed = zjxInternalSetBandValues(dlc, &value, sizeof(value));
        if (value == 0) {
            Result result;
            // Best effort: the band selection is only a preference.
            (void)at_send_command(dlc, "AT+XUBANDSEL=0", result.out());
        }
    } else {
        zjxInternalSetPreferredNetworkType(dlc, 2);
        ALOGD("after zjxInternalSetPreferredNetworkType");
        failed = internalWcdmaSetBandValues(dlc, static_cast<char**>(data), datalen);
    }
    if (failed != 0) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
    } else {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    }

    const char* command = "AT+COPS=0";
    if (mode == 1) {
        std::vector<char> line(keptLine.begin(), keptLine.end());
        line.push_back('\0');
        char* cursor = line.data();
        int ignoredMode = 0;
        int format = 0;
        char* oper = nullptr;
        command = nullptr;
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &ignoredMode) >= 0
            && at_tok_nextint(&cursor, &format) >= 0 && at_tok_nextstr(&cursor, &oper) >= 0
            && oper != nullptr && isSafeQuotedText(oper)) {
            command = compose(dlc, "AT+COPS=1,%d,\"%s\"", format, oper);
        }
    }
    if (command != nullptr) {
        Result result;
        int err = at_send_command(dlc, command, result.out());
        if (kind == NetworkSetting::PreferredType) {
            if (err == 0) {
                unsolicitedNetworkError(dlc, result.cmeError());
            }
        } else if (err != 0 || !result.ok()) {
            ALOGD("Ignore error:AT+COPS=0");
            RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, nullptr, 0);
        }
    }
    pthread_mutex_unlock(lock);
}

// One operator group of a "+COPS=?" answer.
struct AvailableNetwork {
    std::string longName;
    std::string shortName;
    std::string numeric;
    std::string status;
    std::string act;
};

// The next quoted text after the next comma, from *pos; false when a part is missing or the
// group ends first.
bool nextQuoted(const char* line, size_t* pos, std::string* out)
{
    const char* comma = strchr(line + *pos, ',');
    if (comma == nullptr) {
        return false;
    }
    const char* open = strchr(comma, '"');
    const char* close = open != nullptr ? strchr(open + 1, '"') : nullptr;
    const char* groupEnd = strchr(line + *pos, ')');
    if (open == nullptr || close == nullptr || (groupEnd != nullptr && groupEnd < open)) {
        return false;
    }
    out->assign(open + 1, close);
    *pos = static_cast<size_t>(close + 1 - line);
    return true;
}

// Reads the group that opens at line[start] == '('; *next is the position after its ')'.
bool readGroup(const char* line, size_t start, AvailableNetwork* network, size_t* next)
{
    size_t pos = start + 1;
    const char* comma = strchr(line + pos, ',');
    const char* groupEnd = strchr(line + pos, ')');
    if (comma == nullptr || groupEnd == nullptr || groupEnd < comma) {
        return false;
    }
    network->status.assign(line + pos, comma);
    pos = static_cast<size_t>(comma - line);
    if (!nextQuoted(line, &pos, &network->longName) || !nextQuoted(line, &pos, &network->shortName)
        || !nextQuoted(line, &pos, &network->numeric)) {
        return false;
    }
    comma = strchr(line + pos, ',');
    groupEnd = strchr(line + pos, ')');
    if (comma == nullptr || groupEnd == nullptr || groupEnd < comma) {
        return false;
    }
    network->act.assign(comma + 1, groupEnd);
    *next = static_cast<size_t>(groupEnd + 1 - line);
    return true;
}

const char* statusText(const std::string& status)
{
    if (status == "1") {
        return "available";
    }
    if (status == "2") {
        return "current";
    }
    if (status == "3") {
        return "forbidden";
    }
    return "unknown";
}

// The "+CPOL?" lines in one format into the records; false on a bad line.
bool readPreferredOperators(int dlc, int format, std::vector<ZjxPreferredOperatorRecord>* records,
    std::vector<std::string>* names)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+CPOL?", "+CPOL:", result.out());
    if (err != 0 || !result.ok()) {
        return false;
    }
    int count = static_cast<int>(records->size());
    for (AtResultLine* line = result.get()->p_intermediates; line != nullptr; line = line->p_next) {
        char* cursor = line->line;
        int index = 0;
        int lineFormat = 0;
        char* name = nullptr;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &index) < 0 || index < 1
            || index > count || at_tok_nextint(&cursor, &lineFormat) < 0 || lineFormat != format
            || at_tok_nextstr(&cursor, &name) < 0 || name == nullptr) {
            return false;
        }
        ZjxPreferredOperatorRecord& record = (*records)[index - 1];
        std::string& slot = (*names)[(index - 1) * 2 + (format == 2 ? 1 : 0)];
        slot = name;
        if (format == 0 && at_tok_hasmore(&cursor)) {
            if (at_tok_nextint(&cursor, &record.gsmAct) < 0
                || at_tok_nextint(&cursor, &record.gsmCompactAct) < 0
                || at_tok_nextint(&cursor, &record.utranAct) < 0) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" void unsolicitedNetworkError(int dlc, int value)
{
    ALOGD("unsolicitedZjxNetworkError(): networkError %d", value);
    if (value == -1 || value == 0 || value == 14) {
        return;
    }
    if (value == 10 || value == 100) {
        std::string text;
        if (!queryNetworkErrorText(dlc, &text)) {
            return;
        }
        if (text == "SOS/Emergency calls only ") {
            reportNetworkError(32);
        } else if (text == "Detached") {
            reportNetworkError(-1);
        }
        return;
    }
    reportNetworkError(value);
}

extern "C" void unsolicitedRestrictedStateChanged(const char* line)
{
    if (line == nullptr) {
        return;
    }
    std::string copy = line;
    char* cursor = copy.data();
    int state = 0;
    if (at_tok_start(&cursor) < 0 || at_tok_nexthexint(&cursor, &state) < 0) {
        ALOGE("unsolicitedRestrictedStateChanged Invalid $ZJRS data: %s", line);
        return;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESTRICTED_STATE_CHANGED, &state, sizeof(state));
}

extern "C" int zjxInternalSetPreferredNetworkType(int dlc, int networkType)
{
    int act = 0;
    int preferred = 0;
    switch (networkType) {
    case 0:
    case 7:
        act = 1;
        preferred = 2;
        break;
    case 1:
        break;
    case 2:
        act = 2;
        preferred = 2;
        break;
    case 3:
        act = 1;
        break;
    default:
        ALOGE("zjx-ril: unknown preferred network type %d", networkType);
        return 1;
    }
    const char* command = compose(dlc, "AT+XRAT=%d,%d", act, preferred);
    if (command == nullptr) {
        return 1;
    }
    Result result;
    int err = at_send_command(dlc, command, result.out());
    return err == 0 && result.ok() ? 0 : 1;
}

extern "C" int zjxInternalSetBandValues(int dlc, const int* values, size_t datalen)
{
    ALOGD("zjxInternalSetBandValues: start");
    int count = static_cast<int>(datalen / sizeof(int));
    ALOGD("count= %d", count);
    if (values == nullptr || count < 1 || count > 4) {
        ALOGE("requestZjxSetBandValues: wrong number of values. %d", count);
        return 1;
    }
    char* command = compose(dlc, "AT+XBANDSEL=%d", values[0]);
    for (int i = 1; command != nullptr && i < count; i++) {
        if (!append(command, ",%d", values[i])) {
            return 1;
        }
    }
    if (command == nullptr) {
        return 1;
    }
    ALOGD("data = %s", command);
    Result result;
    int err = at_send_command(dlc, command, result.out());
    return err == 0 && result.ok() ? 0 : 1;
}

extern "C" int internalWcdmaSetBandValues(int dlc, char* const* texts, size_t datalen)
{
    ALOGD("internalWcdmaSetBandValues: start");
    int count = static_cast<int>(datalen / sizeof(char*));
    ALOGD("count= %d", count);
    if (texts == nullptr || count < 1 || count > 4) {
        ALOGE("requestWCDMASetBandValues: wrong number of values. %d", count);
        return 1;
    }
    for (int i = 0; i < count; i++) {
        if (!isSafeQuotedText(texts[i])) {
            return 1;
        }
    }
    char* command = compose(dlc, "AT+XUBANDSEL=\"%s\"", texts[0]);
    for (int i = 1; command != nullptr && i < count; i++) {
        if (!append(command, ",\"%s\"", texts[i])) {
            return 1;
        }
    }
    if (command == nullptr) {
        return 1;
    }
    ALOGD("data = %s", command);
    Result result;
    int err = at_send_command(dlc, command, result.out());
    return err == 0 && result.ok() ? 0 : 1;
}

extern "C" void networkZjxAttachforSimRecovery(int stat, int dlc)
{
    ALOGD("---[SIM Recovery ] xsim : cregvalue = %d", stat);
    if (stat != 1 && stat != 5) {
        ALOGD("---[SIM Recovery ] xsim : COPS 0");
        Result result;
        int err = at_send_command(dlc, "AT+COPS=0", result.out());
        ALOGD("return code = %d ", err);
        setsimremovedstatus(-1);
    } else {
        ALOGD("---[SIM Recovery] already attached ??? = %d ", stat);
    }
}

extern "C" void requestSignalStrength(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CSQ", "+CSQ:", result.out());
    char* cursor = result.firstLine();
    int values[2] = {0, 0};
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &values[0]) < 0 || at_tok_nextint(&cursor, &values[1]) < 0) {
        ALOGE("requestSignalStrength must never return an error when radio is on");
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values, sizeof(values));
}

extern "C" void requestRegistrationState(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CREG?", "+CREG:", result.out());
    if (err == 0 && result.get() != nullptr) {
        unsolicitedNetworkError(dlc, result.cmeError());
    }
    char* cursor = result.firstLine();
    int n = 0;
    int stat = 0;
    int lac = -1;
    int ci = -1;
    int act = -1;
    bool good = err == 0 && cursor != nullptr && at_tok_start(&cursor) >= 0;
    int commas = 0;
    if (good) {
        for (const char* p = cursor; *p != '\0'; p++) {
            commas += *p == ',' ? 1 : 0;
        }
        bool withN = commas == 1 || commas == 3 || commas == 4;
        if (commas > 4 || (withN && at_tok_nextint(&cursor, &n) < 0)
            || at_tok_nextint(&cursor, &stat) < 0) {
            good = false;
        }
    }
    if (good && commas >= 2) {
        if (at_tok_nexthexint(&cursor, &lac) < 0) {
            lac = -1;
        }
        if (at_tok_nexthexint(&cursor, &ci) < 0) {
            ci = -1;
        }
        if (commas == 4 && (at_tok_nexthexint(&cursor, &act) < 0 || act < 0 || act > 7)) {
            good = false;
        }
    }
    if (!good) {
        ALOGE("requestRegistrationState must never return an error when radio is on");
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    // The texts live on this frame until the completion call has returned.
    char texts[4][16];
    char* answer[4] = {texts[0], texts[1], texts[2], texts[3]};
    snprintf(texts[0], sizeof(texts[0]), "%d", stat);
    snprintf(texts[1], sizeof(texts[1]), "%d", lac);
    snprintf(texts[2], sizeof(texts[2]), "%d", ci);
    size_t count = 3;
    if (commas == 4) {
        snprintf(texts[3], sizeof(texts[3]), "%d", mapAccessTechnology(act));
        count = 4;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, answer, count * sizeof(char*));
}

extern "C" void requestOperator(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(
        dlc, "AT+COPS=3,0;+COPS?;+COPS=3,1;+COPS?;+COPS=3,2;+COPS?", "+COPS:", result.out());
    char* names[3] = {nullptr, nullptr, nullptr};
    bool good = err == 0 && result.ok();
    int i = 0;
    for (AtResultLine* line = good ? result.get()->p_intermediates : nullptr; good && line;
         line = line->p_next, i++) {
        if (i >= 3) {
            break;
        }
        char* cursor = line->line;
        int value = 0;
        if (at_tok_start(&cursor) < 0) {
            ALOGE("requestOperator *** error 1\n");
            good = false;
        } else if (at_tok_nextint(&cursor, &value) < 0) {
            ALOGE("requestOperator *** error 2\n");
            good = false;
        } else if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &value) < 0) {
            ALOGE("requestOperator *** error 3\n");
            good = false;
        } else if (at_tok_hasmore(&cursor) && at_tok_nextstr(&cursor, &names[i]) < 0) {
            ALOGE("requestOperator *** error 4\n");
            good = false;
        }
    }
    if (good) {
        int lines = 0;
        for (AtResultLine* line = result.get()->p_intermediates; line; line = line->p_next) {
            lines++;
        }
        if (lines != 3) {
            ALOGE("requestOperator *** error 5, i: %d\n", lines);
            good = false;
        }
    }
    if (!good) {
        ALOGE("requestOperator must not return error when radio is on");
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, names, sizeof(names));
}

extern "C" void requestQueryNetworkSelectionMode(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+COPS?", "+COPS:", result.out());
    char* cursor = result.firstLine();
    int mode = 0;
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &mode) < 0) {
        ALOGE("requestQueryNetworkSelectionMode must never return error when radio is on");
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &mode, sizeof(mode));
}

extern "C" void requestSetNetworkSelectionAutomatic(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command(dlc, "AT+COPS=0", result.out());
    if (err == 0) {
        unsolicitedNetworkError(dlc, result.cmeError());
    }
    bool done = false;
    if (err == 0 && result.ok()) {
        Result check;
        err = at_send_command(dlc, "AT", check.out());
        done = err == 0 && check.ok();
    }
    if (done) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    } else {
        OnRILRequestProcessingError(t, failureOf(err));
    }
    propertyRilSetReset(0);
}

extern "C" void requestSetNetworkSelectionManual(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* request = static_cast<ZjxNetworkSelectionManual*>(data);
    const char* command = nullptr;
    if (request != nullptr && datalen == sizeof(ZjxNetworkSelectionManual)) {
        const char* oper = request->operatorNumeric;
        if (oper == nullptr || oper[0] == '\0') {
            command = "AT+COPS=1";
        } else if (isSafeQuotedText(oper)) {
            command = compose(dlc, "AT+COPS=1,2,\"%s\", %d", oper, request->accessTechnology);
        }
    }
    if (command == nullptr) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        propertyRilSetReset(0);
        return;
    }
    Result result;
    int err = at_send_command(dlc, command, result.out());
    if (err == 0) {
        unsolicitedNetworkError(dlc, result.cmeError());
    }
    if (err == 0 && result.ok()) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    } else {
        OnRILRequestProcessingError(t, failureOf(err));
    }
    propertyRilSetReset(0);
}

extern "C" void requestQueryAvailableNetwork(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    // Taken as multi-line so that an answer without any line is a success with no entries.
    int err = at_send_command_multiline(dlc, "AT+COPS=?", "+COPS:", result.out());
    if (err != 0 || !result.ok()) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    const char* line = result.firstLine();
    if (line == nullptr) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
        return;
    }
    int groups = 0;
    for (const char* p = strchr(line, '('); p != nullptr; p = strchr(p + 1, '(')) {
        const char* close = strchr(p, ')');
        if (close == nullptr) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
        groups++;
        p = close;
    }
    std::vector<AvailableNetwork> kept;
    const char* open = strchr(line, '(');
    for (int i = 0; i < groups && open != nullptr; i++) {
        AvailableNetwork network;
        size_t next = 0;
        if (!readGroup(line, static_cast<size_t>(open - line), &network, &next)) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
        const std::string& shortName = !network.shortName.empty() ? network.shortName
            : !network.longName.empty()                           ? network.longName
                                                                  : network.numeric;
        std::string longName = !network.longName.empty() ? network.longName : shortName;
        network.shortName = shortName;
        network.longName = longName;
        bool duplicate = false;
        for (const AvailableNetwork& other : kept) {
            duplicate |= other.numeric == network.numeric && other.act == network.act;
        }
        if (!duplicate) {
            kept.push_back(network);
        }
        const char* comma = strchr(line + next, ',');
        open = comma != nullptr ? strchr(comma, '(') : nullptr;
    }
    std::vector<const char*> answer;
    for (const AvailableNetwork& network : kept) {
        answer.push_back(network.longName.c_str());
        answer.push_back(network.shortName.c_str());
        answer.push_back(network.numeric.c_str());
        answer.push_back(statusText(network.status));
        answer.push_back(network.act.c_str());
    }
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, answer.empty() ? nullptr : answer.data(), answer.size() * sizeof(char*));
}

extern "C" void requestSetPreferredNetworkType(int dlc, void* data, size_t datalen, RIL_Token t)
{
    runNetworkSetting(NetworkSetting::PreferredType, dlc, data, datalen, t);
}

extern "C" void requestGetPreferredNetworkType(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+XRAT?", "+XRAT:", result.out());
    char* cursor = result.firstLine();
    int act = 0;
    int preferred = 0;
    int type = -1;
    if (err == 0 && result.ok() && cursor != nullptr && at_tok_start(&cursor) >= 0
        && at_tok_nextint(&cursor, &act) >= 0) {
        if (act == 0) {
            type = 1;
        } else if (act == 2) {
            type = 2;
        } else if (act == 1 && at_tok_nextint(&cursor, &preferred) >= 0) {
            type = preferred == 2 ? 0 : preferred == 0 ? 3 : -1;
        }
    }
    if (type < 0) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &type, sizeof(type));
}

extern "C" void requestSetLocationUpdates(int dlc, void*, size_t, RIL_Token t)
{
    sendAndComplete(dlc, "AT+CREG=2", t);
}

extern "C" void requestZjxSetRegistrationStateInfo(int dlc, void* data, size_t datalen, RIL_Token t)
{
    setIntAndComplete(dlc, "AT+CREG=%d", data, datalen, t);
}

extern "C" void requestZjxSetOperator(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ALOGD("requestZjxSetOperator");
    auto* request = static_cast<ZjxOperatorRecord*>(data);
    char* command = nullptr;
    bool fits = false;
    if (request != nullptr && datalen >= sizeof(ZjxOperatorRecord)
        && (request->oper == nullptr || isSafeQuotedText(request->oper))) {
        command = compose(dlc, "AT+COPS=");
        fits = command != nullptr;
        if (fits && request->mode != -1) {
            fits = append(command, "%d", request->mode);
            if (fits && request->format != -1) {
                fits = append(command, ",%d", request->format);
                if (fits && request->oper != nullptr) {
                    fits = append(command, ",\"%s\"", request->oper);
                    if (fits && request->accessTechnology != -1) {
                        fits = append(command, ",%d", request->accessTechnology);
                    }
                }
            }
        }
    }
    if (!fits) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    ALOGD("requestZjxSetOperator = %s", command);
    sendAndComplete(dlc, command, t);
}

extern "C" void requestZjxGetOperator(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+COPS?", "+COPS:", result.out());
    char* cursor = result.firstLine();
    ZjxOperatorRecord record = {0, 0, nullptr, 0};
    bool good = err == 0 && result.ok() && cursor != nullptr && at_tok_start(&cursor) >= 0
        && at_tok_nextint(&cursor, &record.mode) >= 0;
    if (good && at_tok_hasmore(&cursor)) {
        good = at_tok_nextint(&cursor, &record.format) >= 0;
        if (good && at_tok_hasmore(&cursor)) {
            good = at_tok_nextstr(&cursor, &record.oper) >= 0;
            if (good && at_tok_hasmore(&cursor)) {
                good = at_tok_nextint(&cursor, &record.accessTechnology) >= 0;
            }
        }
    }
    if (!good) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &record, sizeof(record));
}

extern "C" void requestZjxAdaptedNetworkName(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int kind = 0;
    const char* command
        = ril::requestInt(data, datalen, 0, &kind) ? compose(dlc, "AT+XCOPS=%d", kind) : nullptr;
    if (command == nullptr) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    Result result;
    int err = at_send_command_singleline(dlc, command, "+XCOPS:", result.out());
    if (err == 0 && result.get() != nullptr) {
        unsolicitedNetworkError(dlc, result.cmeError());
    }
    char* cursor = result.firstLine();
    ZjxAdaptedNetworkName answer = {0, nullptr, 0};
    bool good = err == 0 && result.ok() && cursor != nullptr && at_tok_start(&cursor) >= 0
        && at_tok_nextint(&cursor, &answer.kind) >= 0;
    if (good && at_tok_hasmore(&cursor)) {
        good = at_tok_nextstr(&cursor, &answer.name) >= 0;
    }
    if (!good) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestZjxSetPreferredOperatorList(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* request = static_cast<ZjxPreferredOperatorRecord*>(data);
    if (request == nullptr || datalen < sizeof(ZjxPreferredOperatorRecord)) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    const char* longName = request->longName != nullptr ? request->longName : "";
    const char* numeric = request->numericName != nullptr ? request->numericName : "";
    char* command = compose(dlc, "AT+CPOL=%d", request->index);
    bool fits = command != nullptr;
    if (fits && (longName[0] != '\0' || numeric[0] != '\0')) {
        bool useNumeric = numeric[0] != '\0';
        const char* name = useNumeric ? numeric : longName;
        fits = isSafeQuotedText(name) && append(command, ",%d,\"%s\"", useNumeric ? 2 : 0, name);
    }
    if (fits && request->gsmAct != -1) {
        fits = append(command, ",%d", request->gsmAct);
        if (fits && request->gsmCompactAct != -1) {
            fits = append(command, ",%d", request->gsmCompactAct);
            if (fits && request->utranAct != -1) {
                fits = append(command, ",%d", request->utranAct);
            }
        }
    }
    if (!fits) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    sendAndComplete(dlc, command, t);
}

extern "C" void requestZjxGetPreferredOperatorList(int dlc, void*, size_t, RIL_Token t)
{
    int count = 0;
    int err = 0;
    {
        Result result;
        err = at_send_command_singleline(dlc, "AT+CPOL=?", "+CPOL:", result.out());
        const char* line = result.firstLine();
        const char* open = line != nullptr ? strchr(line, '(') : nullptr;
        const char* dash = open != nullptr ? strchr(open, '-') : nullptr;
        const char* close = dash != nullptr ? strchr(dash, ')') : nullptr;
        if (err == 0 && result.ok() && close != nullptr) {
            count = atoi(dash + 1);
        }
    }
    bool good = count > 0 && count <= 1000;
    std::vector<ZjxPreferredOperatorRecord> records;
    std::vector<std::string> names; // long and numeric name of each record
    if (good) {
        records.resize(static_cast<size_t>(count));
        names.resize(static_cast<size_t>(count) * 2);
        for (int i = 0; i < count; i++) {
            records[i] = {i + 1, nullptr, nullptr, 1, 1, 1};
        }
        for (int format : {0, 2}) {
            Result select;
            err = at_send_command(dlc, format == 0 ? "AT+CPOL=,0" : "AT+CPOL=,2", select.out());
            if (err != 0 || !select.ok()
                || !readPreferredOperators(dlc, format, &records, &names)) {
                good = false;
                break;
            }
        }
    }
    if (!good) {
        ALOGE("ERROR: requestZjxGetPreferredOperatorList failed");
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    std::vector<ZjxPreferredOperatorRecord*> answer;
    for (int i = 0; i < count; i++) {
        records[i].longName = names[i * 2].data();
        records[i].numericName = names[i * 2 + 1].data();
        answer.push_back(&records[i]);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, answer.data(), answer.size() * sizeof(void*));
}

extern "C" void requestZjxGetNetworkRegistrationState(int dlc, void*, size_t, RIL_Token t)
{
    int simRemoveState = networkZjxGetSimRemoveState();
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CREG?", "+CREG:", result.out());
    char* cursor = result.firstLine();
    ZjxRegistrationRecord record = {0, 0, nullptr, nullptr, 0};
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    int readErr = at_tok_nextint(&cursor, &record.n);
    ALOGD("requestZjxGetNetworkRegistrationState: err = %d, reg.n = %d", readErr, record.n);
    if (readErr >= 0) {
        readErr = at_tok_nextint(&cursor, &record.stat);
        ALOGD(
            "requestZjxGetNetworkRegistrationState: err = %d, reg.stat = %d", readErr, record.stat);
    }
    if (readErr < 0) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    if (simRemoveState == 0) {
        networkZjxAttachforSimRecovery(record.stat, dlc);
    }
    if (at_tok_hasmore(&cursor)) {
        if (at_tok_nextstr(&cursor, &record.lac) < 0 || at_tok_nextstr(&cursor, &record.ci) < 0) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
        if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &record.act) < 0) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &record, sizeof(record));
}

extern "C" void requestZjxSetAutoTimeZoneUpdate(int dlc, void* data, size_t datalen, RIL_Token t)
{
    setIntAndComplete(dlc, "AT+CTZU=%d", data, datalen, t);
}

extern "C" void requestZjxGetAutoTimeZoneUpdate(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAndComplete(dlc, "AT+CTZU?", "+CTZU:", t);
}

extern "C" void requestZjxSetWirelessNetworkType(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    const char* command
        = ril::requestInt(data, datalen, 0, &value) ? compose(dlc, "AT+WS46=%d", value) : nullptr;
    Result result;
    int err = command != nullptr ? at_send_command(dlc, command, result.out()) : AT_ERROR_GENERIC;
    if (err != 0 || !result.ok()) {
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetWirelessNetworkType(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAndComplete(dlc, "AT+WS46?", "+WS46:", t);
}

extern "C" void requestZjxSetTimeZoneReporting(int dlc, void* data, size_t datalen, RIL_Token t)
{
    setIntAndComplete(dlc, "AT+CTZR=%d", data, datalen, t);
}

extern "C" void requestZjxGetTimeZoneReporting(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAndComplete(dlc, "AT+CTZR?", "+CTZR:", t);
}

extern "C" void requestZjxGetOperatorNames(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+COPN", "+COPN:", result.out());
    std::vector<ZjxOperatorNamePair> pairs;
    std::vector<bool> read;
    int good = 0;
    if (err == 0 && result.ok()) {
        for (AtResultLine* line = result.get()->p_intermediates; line; line = line->p_next) {
            char* cursor = line->line;
            ZjxOperatorNamePair pair = {nullptr, nullptr};
            bool ok = at_tok_start(&cursor) >= 0 && at_tok_nextstr(&cursor, &pair.numeric) >= 0
                && at_tok_nextstr(&cursor, &pair.alpha) >= 0;
            pairs.push_back(pair);
            read.push_back(ok);
            good += ok ? 1 : 0;
        }
    }
    if (good == 0) {
        ALOGE("ERROR: requestZjxGetOperatorNames failed");
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    std::vector<ZjxOperatorNamePair*> answer;
    for (size_t i = 0; i < pairs.size(); i++) {
        answer.push_back(read[i] ? &pairs[i] : nullptr);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, answer.data(), static_cast<size_t>(good));
}

extern "C" void requestZjxSetSelectionOfPreferredPLMNList(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    setIntAndComplete(dlc, "AT+CPLS=%d", data, datalen, t);
}

extern "C" void requestZjxGetSelectionOfPreferredPLMNList(int dlc, void*, size_t, RIL_Token t)
{
    queryIntAndComplete(dlc, "AT+CPLS?", "+CPLS:", t);
}

extern "C" void requestZjxErrReportForLocationUpdate(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+NEER", "+NEER:", result.out());
    char* cursor = result.firstLine();
    char* text = nullptr;
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextstr(&cursor, &text) < 0) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, text, sizeof(char*));
}

extern "C" void requestZjxSetBandValues(int dlc, void* data, size_t datalen, RIL_Token t)
{
    runNetworkSetting(NetworkSetting::Bands, dlc, data, datalen, t);
}

extern "C" void requestZjxGetBandValues(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+XBANDSEL?", "+XBANDSEL:", result.out());
    char* cursor = result.firstLine();
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    int values[4] = {0, 0, 0, 0};
    size_t count = 0;
    while (count < 4 && at_tok_hasmore(&cursor)) {
        if (at_tok_nextint(&cursor, &values[count]) < 0) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
        count++;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values, count * sizeof(int));
}

extern "C" void requestZjxWcdmaSetBandValues(int dlc, void* data, size_t datalen, RIL_Token t)
{
    runNetworkSetting(NetworkSetting::WcdmaBands, dlc, data, datalen, t);
}

extern "C" void requestZjxWcdmaGetBandValues(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+XUBANDSEL?", "+XUBANDSEL:", result.out());
    char* cursor = result.firstLine();
    if (err != 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        OnRILRequestProcessingError(t, failureOf(err));
        return;
    }
    // Every value of the line is answered, the last one included.
    std::vector<char*> texts;
    while (at_tok_hasmore(&cursor)) {
        char* text = nullptr;
        if (at_tok_nextstr(&cursor, &text) < 0) {
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
        texts.push_back(text);
    }
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, texts.empty() ? nullptr : texts.data(), texts.size() * sizeof(char*));
}
