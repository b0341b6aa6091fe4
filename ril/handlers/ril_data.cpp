// Packet data calls: each cid (1-4) has its own control channel, where its contexts are defined,
// activated and bound to the cid's data channel, and the hand-over of the address to the init
// service that configures the cid's network interface. The modem's context list is the state.
#define LOG_TAG "RIL"

#include "ril_data.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_util.h"
#include "ril_util.h"
#include "zjx/base/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <log/log.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using ril::format;
using ril::requestInt;

constexpr int kMaxCid = 4;
constexpr int kMaxDeactivateCid = 11;
constexpr size_t kAddressField = 36; // address and DNS fields of request 161
constexpr size_t kAddressCleared = 35;
constexpr size_t kAddressMaxLength = 34;
constexpr int kPollIntervalUs = 100000;
constexpr char kDefaultNetDevName[] = "vsnet%d";

constexpr int kRequestDataCallList = 57;

bool validCid(int cid) { return cid >= 1 && cid <= kMaxCid; }

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

// The interface name pattern holds one integer conversion; a configured pattern that would
// read anything else falls back to the default.
std::string netDevNameFor(int cid)
{
    const char* pattern = getNetDevName();
    bool usable = pattern != nullptr;
    int conversions = 0;
    for (const char* p = pattern; usable && *p != '\0'; p++) {
        if (*p != '%') {
            continue;
        }
        if (p[1] == '%') {
            p++;
        } else if (p[1] == 'd' && conversions == 0) {
            conversions++;
            p++;
        } else {
            usable = false;
        }
    }
    if (!usable || conversions != 1) {
        ALOGE("zjx-ril: unusable network device name pattern, using %s", kDefaultNetDevName);
        pattern = kDefaultNetDevName;
    }
    char name[PROPERTY_VALUE_MAX];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    snprintf(name, sizeof(name), pattern, cid - 1);
#pragma GCC diagnostic pop
    return name;
}

// Sends one step of a sequence; false (after the step's log line) unless it succeeded.
bool sendStep(int ch, const std::string& command, const char* name, int* error)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command(ch, command.c_str(), &response);
    bool ok = err == 0 && response != nullptr && response->success;
    if (!ok) {
        ALOGE("%s returned null or error or unable to write", name);
        *error = err;
    }
    if (response != nullptr) {
        at_response_free(response);
    }
    return ok;
}

struct Step {
    std::string command;
    const char* name;
};

// Runs the steps in order; on the first failure completes t through the error completion.
bool runSteps(int ch, const std::vector<Step>& steps, RIL_Token t)
{
    for (const Step& step : steps) {
        int error = AT_ERROR_GENERIC;
        if (!sendStep(ch, step.command, step.name, &error)) {
            OnRILRequestProcessingError(t, error);
            return false;
        }
    }
    return true;
}

void queryContextStates(int ch)
{
    AtCmdResult* response = nullptr;
    // The answer is judged from the response record.
    (void)at_send_command_multiline(ch, "AT+CGACT?", "+CGACT:", &response);
    if (response != nullptr) {
        at_response_free(response);
    }
}

// The QoS command of context c: the requested profile (and the minimum one), or back to the
// subscribed values. Empty when a profile does not fit.
std::string buildQosCommand(int c, const QosProfile* requested, const QosProfile* minimum)
{
    if (requested == nullptr) {
        return format("AT+CGQREQ=%d;+CGQMIN=%d", c, c);
    }
    char text[MAX_AT_COMMAND];
    int used = snprintf(text, sizeof(text), "AT+CGEQREQ=%d", c);
    char* end = printQosProfileToATString(text + used, sizeof(text) - used, requested);
    if (end != nullptr && minimum != nullptr) {
        size_t left = sizeof(text) - static_cast<size_t>(end - text);
        int added = snprintf(end, left, ";+CGEQMIN=%d", c);
        end = added >= 0 && static_cast<size_t>(added) < left
            ? printQosProfileToATString(end + added, left - added, minimum)
            : nullptr;
    }
    return end != nullptr ? std::string(text) : std::string();
}

// The filters go into the command as given (their quoted fields included): a line end, another
// control character or a ';' would let the rest run as a command of its own.
bool filtersAreParameters(const DataCallRequest* request)
{
    for (int k = 0; k < DATA_CALL_MAX_FILTERS && request->filters[k] != nullptr; k++) {
        for (const char* p = request->filters[k]; *p != '\0'; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c < 0x20 || c == 0x7F || c == ';') {
                ALOGE("zjx-ril: packet filter with a command separator refused");
                return false;
            }
        }
    }
    return true;
}

// The PDP type, APN, user name and password go between quotes (an absent one as empty).
bool quotedTextsFit(const DataCallRequest* request)
{
    for (const char* text : {request->protocol, request->apn, request->user, request->password}) {
        if (text != nullptr && !ril::isQuotableText(text)) {
            ALOGE("zjx-ril: data call text with a quote or a control character refused");
            return false;
        }
    }
    return true;
}

// "AT+CGTFT=c,1,f1;+CGTFT=c,2,f2..." up to the first absent filter; empty without filters.
std::string buildTftCommand(int c, const DataCallRequest* request)
{
    std::string command;
    for (int k = 1; k <= DATA_CALL_MAX_FILTERS && request->filters[k - 1] != nullptr; k++) {
        command += format("%s+CGTFT=%d,%d,%s", k == 1 ? "AT" : ";", c, k, request->filters[k - 1]);
    }
    return command;
}

const DataCallRequest* dataCallRequest(void* data, size_t datalen)
{
    return data != nullptr && datalen >= sizeof(DataCallRequest)
        ? static_cast<const DataCallRequest*>(data)
        : nullptr;
}

void completeWithCid(RIL_Token t, int cid)
{
    char cidText[12];
    snprintf(cidText, sizeof(cidText), "%d", cid);
    char zero[] = "0";
    char* response[2] = {zero, cidText};
    RIL_onRequestComplete(t, RIL_E_SUCCESS, response, sizeof(response));
}

// The control channel of the primary cid for requests 207 and 272, or -1 after failing t.
int primaryControlChannel(const DataCallRequest* request, bool modify, RIL_Token t)
{
    if (request == nullptr) {
        ALOGE("zjx-ril: data call request without its record");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return -1;
    }
    if (!validCid(request->primaryCid)) {
        ALOGE("wrong primCid %d", request->primaryCid);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return -1;
    }
    int ch = getChannelInfo(request->primaryCid);
    if (modify) {
        ALOGD("modify: Using control channel #%d.", ch);
    } else {
        ALOGD("activate secondary: Using control channel #%d.", ch);
    }
    if (ch < 0) {
        ALOGE(" Error! Invalid fd for cid %d", request->primaryCid);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return -1;
    }
    return ch;
}

// Copies a token of at most kAddressMaxLength characters into a cleared field.
void takeAddress(char* field, const char* text)
{
    if (text != nullptr && strlen(text) <= kAddressMaxLength) {
        memcpy(field, text, strlen(text) + 1);
    }
}

void getPdpAddress(int cid, char* address, int ch)
{
    memset(address, 0, kAddressCleared);
    std::string command = format("AT+CGPADDR=%d", cid);
    AtCmdResult* response = nullptr;
    int err = at_send_command_multiline(ch, command.c_str(), "+CGPADDR:", &response);
    if (err == 0 && response != nullptr && response->success
        && response->p_intermediates != nullptr) {
        char* cursor = response->p_intermediates->line;
        int lineCid = -1;
        char* text = nullptr;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &lineCid) < 0 || lineCid != cid
            || !at_tok_hasmore(&cursor) || at_tok_nextstr(&cursor, &text) < 0 || text == nullptr) {
            ALOGE("getPdpAddress: wrong parameters");
        } else {
            takeAddress(address, text);
            ALOGD("PDP address(cid=%d): %s", cid, address);
        }
    }
    if (response != nullptr) {
        at_response_free(response);
    }
}

void getDnsServers(int cid, char* dns1, char* dns2, int ch)
{
    memset(dns1, 0, kAddressCleared);
    memset(dns2, 0, kAddressCleared);
    ALOGD("Getting DNS from modem...");
    AtCmdResult* response = nullptr;
    int err = at_send_command_multiline(ch, "AT+XDNS?", "+XDNS:", &response);
    if (err == 0 && response != nullptr && response->success) {
        for (AtResultLine* line = response->p_intermediates; line != nullptr; line = line->p_next) {
            char* cursor = line->line;
            int lineCid = -1;
            if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &lineCid) < 0
                || lineCid != cid) {
                continue;
            }
            char* text = nullptr;
            if (at_tok_nextstr(&cursor, &text) >= 0) {
                takeAddress(dns1, text);
            }
            text = nullptr;
            if (at_tok_nextstr(&cursor, &text) >= 0) {
                takeAddress(dns2, text);
            }
        }
        ALOGD("DNS info (cid=%d): addr1=%s, addr2=%s", cid, dns1, dns2);
    }
    if (response != nullptr) {
        at_response_free(response);
    }
}

bool isValidPdpAddress(const char* address)
{
    size_t length = address != nullptr ? strlen(address) : 0;
    return length >= 7 && length <= 15 && strcmp(address, "0.0.0.0") != 0;
}

// One turn of a property poll: kPollIntervalUs of protocol time.
void pollPause()
{
    usleep(static_cast<useconds_t>(zjx::real_wait_ms(kPollIntervalUs / 1000)) * 1000);
}

bool waitForPropertyValue(const char* key, const char* value)
{
    char current[PROPERTY_VALUE_MAX];
    for (int i = 0; i < 10; i++) {
        property_get(key, current, "");
        if (strcmp(current, value) == 0) {
            return true;
        }
        pollPause();
    }
    return false;
}

// Polls key until its emptiness matches wantEmpty; the last value read stays in buffer.
bool waitProperty(const char* key, char* buffer, bool wantEmpty, long timeoutUs)
{
    if (key == nullptr || buffer == nullptr) {
        return false;
    }
    buffer[0] = '\0';
    for (long elapsed = 0; elapsed < timeoutUs; elapsed += kPollIntervalUs) {
        property_get(key, buffer, "");
        if ((buffer[0] == '\0') == wantEmpty) {
            return true;
        }
        pollPause();
    }
    property_get(key, buffer, "");
    return (buffer[0] == '\0') == wantEmpty;
}

void setPropertyAndWait(const char* key, const char* value)
{
    int error = property_set(key, value);
    ALOGD("Set %s property to %s, error = %d", key, value, error);
    if (!waitForPropertyValue(key, value)) {
        ALOGE("WARNING! unable to set property. Key - %s, Val - %s.", key, value);
    }
}

// Hands the address and interface name of cid to its init service and waits for its answer.
// False when the service did not confirm.
bool configureInterface(int cid, const char* address, const char* iface)
{
    std::string ipKey = format("net.pdp%d.ip", cid);
    std::string nameKey = format("net.pdp%d.name", cid);
    std::string doneKey = format("net.pdp%d.svc_done", cid);
    setPropertyAndWait(ipKey.c_str(), address);
    setPropertyAndWait(nameKey.c_str(), iface);

    char value[PROPERTY_VALUE_MAX];
    property_set(doneKey.c_str(), "");
    if (!waitProperty(doneKey.c_str(), value, true, 1000000)) {
        ALOGE("WARNING! unable to reset property %s(%s).", doneKey.c_str(), value);
    }
    std::string service = format("rawip_vsnet%d", cid);
    property_set("ctl.stop", service.c_str());
    ALOGD("Starting: %s", service.c_str());
    property_set("ctl.start", service.c_str());

    bool confirmed = true;
    if (!waitProperty(doneKey.c_str(), value, false, 2000000)) {
        ALOGE("waitProperty(%s) failed", doneKey.c_str());
        confirmed = false;
    } else if (strcmp(value, "1") != 0) {
        ALOGE("waitProperty(%s): service failure detected(%s)", doneKey.c_str(), value);
        confirmed = false;
    }
    property_set(doneKey.c_str(), "");
    return confirmed;
}

bool isLayer2ForData(const char* protocol)
{
    if (protocol == nullptr) {
        return false;
    }
    for (const char* known : {"PPP", "M-OPT-PPP", "M-HEX", "M-RAW_IP"}) {
        if (strcmp(protocol, known) == 0) {
            return true;
        }
    }
    return false;
}

// The request's cid as the channel choice reads it; 0 when the request names none.
int cidOfRequest(int request, const void* data, size_t datalen)
{
    int cid = 0;
    switch (request) {
    case 27:
    case 187:
    case 253:
    case 255:
    case 256:
    case 258:
    case 126:
    case 161:
        // A value the request lacks keeps its default.
        (void)requestInt(data, datalen, 0, &cid);
        break;
    case 41:
        (void)requestInt(data, datalen, 1, &cid);
        break;
    case 208:
        // A value the request lacks keeps its default.
        (void)requestInt(data, datalen, 2, &cid);
        break;
    case 207:
    case 272:
        // A value the request lacks keeps its default.
        (void)requestInt(data, datalen, 1, &cid);
        break;
    case 197: {
        // Layer-2 protocol text, count, pointer to the cid list.
        struct EnterDataState {
            const char* protocol;
            int count;
            const int* cids;
        } record;
        if (data != nullptr && datalen >= sizeof(record)) {
            memcpy(&record, data, sizeof(record));
            if (record.count > 0 && record.cids != nullptr && isLayer2ForData(record.protocol)) {
                cid = record.cids[0];
            }
        }
        break;
    }
    case 200: {
        // Response (0 or 1), layer-2 protocol text, cid.
        struct ManualResponse {
            int response;
            const char* protocol;
            int cid;
        } record;
        if (data != nullptr && datalen >= sizeof(record)) {
            memcpy(&record, data, sizeof(record));
            if ((record.response == 0 || record.response == 1)
                && isLayer2ForData(record.protocol)) {
                cid = record.cid;
            }
        }
        break;
    }
    default:
        break;
    }
    return cid;
}

} // namespace

extern "C" int getDataControlDLCId4RilRequest(
    int defaultDlc, int request, void* data, size_t datalen)
{
    int cid = cidOfRequest(request, data, datalen);
    return validCid(cid) ? getChannelInfo(cid) : defaultDlc;
}

extern "C" char* printQosProfileToATString(char* buffer, size_t size, const QosProfile* profile)
{
    if (buffer == nullptr || profile == nullptr) {
        ALOGE("printQosProfileToAtString error: invalid parameters!\n");
        return buffer;
    }
    const int leading[] = {profile->trafficClass, profile->maxBitrateUl, profile->maxBitrateDl,
        profile->guaranteedBitrateUl, profile->guaranteedBitrateDl, profile->deliveryOrder,
        profile->maxSduSize};
    const char* texts[] = {profile->sduErrorRatio, profile->residualBitErrorRatio};
    const int trailing[] = {profile->deliveryOfErroneousSdus, profile->transferDelay,
        profile->trafficHandlingPriority, profile->sourceStatisticsDescriptor,
        profile->signallingIndication};
    std::string text;
    bool absent = false;
    for (int value : leading) {
        if (absent || value == -1) {
            absent = true;
            break;
        }
        text += format(",%d", value);
    }
    for (const char* value : texts) {
        if (absent || value == nullptr || value[0] == '\0') {
            absent = true;
            break;
        }
        // The ratios are written without quotes: a quote, a separator or a line end in one
        // would end the command early.
        if (!ril::isBareToken(value)) {
            ALOGE("printQosProfileToAtString error: ratio text refused");
            return nullptr;
        }
        text += format(",%s", value);
    }
    for (int value : trailing) {
        if (absent || value == -1) {
            break;
        }
        text += format(",%d", value);
    }
    if (text.size() + 1 > size) {
        ALOGE("printQosProfileToAtString error: profile does not fit");
        return nullptr;
    }
    memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer + text.size();
}

extern "C" int isContextActive(int cid, int channelCid)
{
    int ch = getChannelInfo(channelCid);
    if (ch < 0) {
        return 0;
    }
    AtCmdResult* response = nullptr;
    int err = at_send_command_multiline(ch, "AT+CGACT?", "+CGACT:", &response);
    bool active = false;
    if (err == 0 && response != nullptr && response->success) {
        for (AtResultLine* line = response->p_intermediates; line != nullptr; line = line->p_next) {
            char* cursor = line->line;
            int lineCid = -1;
            int state = 0;
            if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &lineCid) < 0
                || at_tok_nextint(&cursor, &state) < 0) {
                break;
            }
            if (lineCid == cid && state != 0) {
                active = true;
                break;
            }
        }
    }
    if (response != nullptr) {
        at_response_free(response);
    }
    return active ? 1 : 0;
}

extern "C" void requestSetupDataCall(int /*dlc*/, void* data, size_t datalen, RIL_Token t)
{
    ALOGD("requestSetupDataCall() START");
    const DataCallRequest* request = dataCallRequest(data, datalen);
    if (request == nullptr) {
        ALOGE("requestSetupDataCall(): no request record");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    int c = request->cid;
    if (!validCid(c)) {
        ALOGE("requestSetupDataCall(): wrong cid received: %d", c);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    int ch = getChannelInfo(c);
    ALOGD("# cId: %d, fd: %d, dlc: %d", c, ch >= 0 ? getDlcFd(ch) : -1, ch);
    if (ch < 0) {
        ALOGE(" Error! Invalid fd for cid %d", c);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("activate: Using control channel #%s.", orEmpty(getDlcDevicePath(ch)));

    int authType = request->authType != nullptr ? atoi(request->authType) : 0;
    if (authType == 3) {
        authType = 1;
    }
    std::string bind;
    if (getRilChannel() == RIL_CHANNEL_PTS) {
        bind = format("AT+XDATACHANNEL=1,1,\"/mux/%d\",\"/mux/%d\",0", getCtrlChannel(c - 1),
            getDataChannel(c - 1));
    } else if (getRilChannel() == RIL_CHANNEL_HSI) {
        bind = format("AT+XDATACHANNEL=1,1,\"/mipi_hsi/%d\",\"/mipi_hsi/%d\",0",
            getCtrlChannel(c - 1), getDataChannel(c - 1));
    } else {
        // No binding is defined for another transport: the context cannot carry data.
        ALOGE("requestSetupDataCall(): no data channel binding for this transport");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("requestSetupDataCall: PDP protocol - \"%s\"", orEmpty(request->protocol));
    std::string qos = buildQosCommand(c, request->requestedQos, request->minimumQos);
    if (qos.empty() || !filtersAreParameters(request) || !quotedTextsFit(request)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    std::string tft = buildTftCommand(c, request);

    if (isContextActive(c, c)) {
        if (!runSteps(ch, {{format("AT+CGACT=0,%d", c), "cmd_deactivate"}}, t)) {
            return;
        }
    }
    std::vector<Step> steps;
    steps.push_back({format("AT+CGDCONT=%d,\"%s\",\"%s\",,0,0", c, orEmpty(request->protocol),
                         orEmpty(request->apn)),
        "cmd_cgdcont"});
    steps.push_back({qos, "cmd_qos"});
    if (!tft.empty()) {
        steps.push_back({tft, "cmd_tft"});
    }
    steps.push_back({format("AT+XGAUTH=%d,%d,\"%s\",\"%s\"", c, authType, orEmpty(request->user),
                         orEmpty(request->password)),
        "cmd_xgauth"});
    steps.push_back({format("AT+XDNS=%d,1", c), "cmd_xdns"});
    steps.push_back({format("AT+CGACT=1,%d", c), "cmd_activate"});
    steps.push_back({bind, "cmd_xdata"});
    steps.push_back({format("AT+CGDATA=\"M-RAW_IP\",%d", c), "cmd_rawip"});
    bool done = runSteps(ch, steps, t);
    // The authentication command held the password.
    std::string& auth = steps[tft.empty() ? 2 : 3].command;
    std::fill(auth.begin(), auth.end(), '\0');
    if (!done) {
        return;
    }
    queryContextStates(ch);

    std::string ifaceKey = format("net.pdp%d.iface", c);
    property_set(ifaceKey.c_str(), "");
    char cidText[12];
    snprintf(cidText, sizeof(cidText), "%d", c);
    ALOGD("Returning: cmeerr=%s, cid=%s", "0", cidText);
    completeWithCid(t, c);
}

extern "C" void requestZjxSetupSecondaryDataCall(
    int /*dlc*/, void* data, size_t datalen, RIL_Token t)
{
    ALOGD("requestZjxSetupSecondaryDataCall()");
    const DataCallRequest* request = dataCallRequest(data, datalen);
    int ch = primaryControlChannel(request, false, t);
    if (ch < 0) {
        return;
    }
    int c = request->cid;
    std::string qos = buildQosCommand(c, request->requestedQos, request->minimumQos);
    if (qos.empty() || !filtersAreParameters(request)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    std::string tft = buildTftCommand(c, request);
    ALOGD("attempt to activate secondary context");
    if (isContextActive(c, request->primaryCid)) {
        if (!runSteps(ch, {{format("AT+CGACT=0,%d", c), "cmd_deactivate"}}, t)) {
            return;
        }
    }
    std::vector<Step> steps;
    steps.push_back({format("AT+CGDSCONT=%d,%d", c, request->primaryCid), "cmd_cgdscont"});
    steps.push_back({qos, "cmd_qos"});
    if (!tft.empty()) {
        steps.push_back({tft, "cmd_tft"});
    }
    steps.push_back({format("AT+CGACT=1,%d", c), "cmd_activate"});
    if (!runSteps(ch, steps, t)) {
        return;
    }
    ALOGD("secondary context activated");
    completeWithCid(t, c);
}

extern "C" void requestZjxModifyPDPContext(int /*dlc*/, void* data, size_t datalen, RIL_Token t)
{
    const DataCallRequest* request = dataCallRequest(data, datalen);
    int ch = primaryControlChannel(request, true, t);
    if (ch < 0) {
        return;
    }
    int c = request->cid;
    std::string qos = buildQosCommand(c, request->requestedQos, request->minimumQos);
    if (qos.empty() || !filtersAreParameters(request)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    // This form clears the context's filters first, also when no filter is given.
    std::string tft = format("AT+CGTFT=%d", c);
    for (int k = 1; k <= DATA_CALL_MAX_FILTERS && request->filters[k - 1] != nullptr; k++) {
        tft += format(";+CGTFT=%d,%d,%s", c, k, request->filters[k - 1]);
    }
    if (!runSteps(ch,
            {{qos, "cmd_qos"}, {tft, "cmd_tft"}, {format("AT+CGCMOD=%d", c), "cmd_modify"}}, t)) {
        return;
    }
    completeWithCid(t, c);
}

extern "C" void requestDeactivatePDP(int /*dlc*/, void* data, size_t datalen, RIL_Token t)
{
    int cid = 0;
    int primaryCid = 0;
    if (!requestInt(data, datalen, 0, &cid) || !requestInt(data, datalen, 1, &primaryCid)) {
        ALOGE("requestDeactivatePDP: datalen(%d) is invalid", static_cast<int>(datalen));
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("requestDeactivatePDP() cid[%d] primCid[%d]", cid, primaryCid);
    if (!validCid(primaryCid)) {
        ALOGE("wrong primCid %d", primaryCid);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    int ch = getChannelInfo(primaryCid);
    if (ch < 0) {
        ALOGE("requestDeactivatePDP: data control channel isn't opened");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("deactivate: Using control channel #%d.", ch);
    if (cid < 1 || cid > kMaxDeactivateCid) {
        ALOGE("requestDeactivatePDP: wrong cid(%d)", cid);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    if (!runSteps(ch, {{format("AT+CGACT=0,%d", cid), "cmd_deactivate"}}, t)) {
        return;
    }
    queryContextStates(ch);
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxShowPDPAddress(int /*dlc*/, void* data, size_t datalen, RIL_Token t)
{
    int cid = 0;
    if (!requestInt(data, datalen, 0, &cid)) {
        ALOGE("datalen(%d) is invalid", static_cast<int>(datalen));
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    int ch = getChannelInfo(cid);
    if (ch < 0) {
        // Only cids 1-4 have a control channel to ask.
        ALOGE(" Error! Invalid fd for cid %d", cid);
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    char cidText[12];
    snprintf(cidText, sizeof(cidText), "%d", cid);
    char address[kAddressField] = {};
    char dns1[kAddressField] = {};
    char dns2[kAddressField] = {};
    char iface[PROPERTY_VALUE_MAX];
    snprintf(iface, sizeof(iface), "%s", netDevNameFor(cid).c_str());

    getPdpAddress(cid, address, ch);
    getDnsServers(cid, dns1, dns2, ch);
    if (isValidPdpAddress(address) && !configureInterface(cid, address, iface)) {
        iface[0] = '\0';
    }
    ALOGD("PDP(cid=%s) info: address=%s, iface=%s, dns1=%s, dns2=%s, gw=%s", cidText, address,
        iface, dns1, dns2, address);
    char* response[6] = {cidText, address, iface, dns1, dns2, address};
    RIL_onRequestComplete(t, RIL_E_SUCCESS, response, sizeof(response));
}

extern "C" void requestDataCallList(int dlc, void* /*data*/, size_t /*datalen*/, RIL_Token t)
{
    requestOrSendDataCallList(dlc, t);
}

extern "C" void requestOrSendDataCallList(int dlc, RIL_Token t)
{
    AtCmdResult* states = nullptr;
    AtCmdResult* contexts = nullptr;
    std::vector<RIL_Data_Call_Response> entries;
    char empty[] = "";
    int err = at_send_command_multiline(dlc, "AT+CGACT?", "+CGACT:", &states);
    bool ok = err == 0 && states != nullptr && states->success;
    for (AtResultLine* line = ok ? states->p_intermediates : nullptr; line != nullptr;
         line = line->p_next) {
        RIL_Data_Call_Response entry = {-1, -1, empty, empty, empty};
        char* cursor = line->line;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &entry.cid) < 0
            || at_tok_nextint(&cursor, &entry.active) < 0) {
            ok = false;
            break;
        }
        entries.push_back(entry);
    }
    if (ok) {
        err = at_send_command_multiline(dlc, "AT+CGDCONT?", "+CGDCONT:", &contexts);
        ok = err == 0 && contexts != nullptr && contexts->success;
    }
    for (AtResultLine* line = ok ? contexts->p_intermediates : nullptr; line != nullptr;
         line = line->p_next) {
        char* cursor = line->line;
        int cid = -1;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &cid) < 0) {
            ok = false;
            break;
        }
        RIL_Data_Call_Response* entry = nullptr;
        for (RIL_Data_Call_Response& candidate : entries) {
            if (candidate.cid == cid) {
                entry = &candidate;
                break;
            }
        }
        if (entry == nullptr) {
            continue;
        }
        char* type = nullptr;
        char* apn = nullptr;
        char* address = nullptr;
        if (at_tok_nextstr(&cursor, &type) < 0 || at_tok_nextstr(&cursor, &apn) < 0
            || at_tok_nextstr(&cursor, &address) < 0) {
            ok = false;
            break;
        }
        entry->type = type != nullptr ? type : empty;
        entry->apn = apn != nullptr ? apn : empty;
        entry->address = address != nullptr ? address : empty;
    }

    if (!ok) {
        if (t != nullptr) {
            OnRILRequestProcessingError(t, err);
        } else {
            RIL_onUnsolicitedResponse(RIL_UNSOL_DATA_CALL_LIST_CHANGED, nullptr, 0);
        }
    } else {
        void* payload = entries.empty() ? nullptr : entries.data();
        size_t length = entries.size() * sizeof(RIL_Data_Call_Response);
        if (t != nullptr) {
            RIL_onRequestComplete(t, RIL_E_SUCCESS, payload, length);
        } else {
            RIL_onUnsolicitedResponse(RIL_UNSOL_DATA_CALL_LIST_CHANGED, payload, length);
        }
    }
    if (states != nullptr) {
        at_response_free(states);
    }
    if (contexts != nullptr) {
        at_response_free(contexts);
    }
}

extern "C" void onDataCallListChanged(void* /*param*/)
{
    ALOGD("zjx-ril: onDataCallListChanged START");
    runRequestFunction(kRequestDataCallList, nullptr, 0, nullptr);
    ALOGD("zjx-ril: onDataCallListChanged END");
}

extern "C" void unsolicitedPsSignalingStatus(const char* line)
{
    ALOGD("unsolicitedPsSignalingStatus with param: %s", orEmpty(line));
    char* copy = line != nullptr ? strdup(line) : nullptr;
    char* cursor = copy;
    int value = 0;
    if (copy == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &value) < 0) {
        ALOGE("Invalid +XPSSIGCONN data: %s", orEmpty(line));
    } else {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_PS_SIGNALING_STATUS, &value, sizeof(value));
    }
    free(copy);
}

extern "C" void unsolicitedZjxDun(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    char* cursor = copy;
    int value = 0;
    if (copy == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &value) < 0) {
        ALOGE("Invalid line %s", orEmpty(line));
    } else {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_DUN_STATUS, &value, sizeof(value));
    }
    free(copy);
}
