// Packet-domain registration, attach and radio settings, and the context, QoS and TFT commands
// of the packet-data test requests.
#define LOG_TAG "RIL"

#include "ril_packet.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_data.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_copy.h"
#include "ril_request_util.h"
#include "ril_util.h"

#include <cstdint>
#include <cstring>
#include <log/log.h>
#include <mutex>
#include <string>
#include <vector>

using ril::Command;
using ril::countCommas;
using ril::failRequest;
using ril::failureOf;
using ril::isQuotableText;
using ril::Result;

namespace {

std::mutex s_engineeringMutex;
std::string s_engineeringText;

int radioTechnology(int act)
{
    static const int kByAct[] = {1, 1, 3, 2, 9, 10, 11, 3};
    return act >= 0 && act <= 7 ? kByAct[act] : -1;
}

// Records of 32-bit ints ('i') and texts ('s') read from answer lines, laid out as the daemon's
// structures (natural alignment), texts pointing into the lines.
class Records {
public:
    explicit Records(const char* layout) : layout_(layout)
    {
        size_t offset = 0;
        for (const char* kind = layout; *kind != '\0'; kind++) {
            size_t size = *kind == 'i' ? sizeof(int32_t) : sizeof(char*);
            offset = (offset + size - 1) / size * size;
            offsets_.push_back(offset);
            offset += size;
        }
        size_ = (offset + sizeof(char*) - 1) / sizeof(char*) * sizeof(char*);
    }
    // Reads each line after its prefix; false when a field does not read. A line without text
    // after its prefix keeps its preset record when emptyLineKept, else it fails.
    [[nodiscard]] bool read(const std::vector<char*>& lines, int32_t preset, bool emptyLineKept)
    {
        static char empty[] = "";
        block_.assign(lines.size() * size_, 0);
        for (size_t n = 0; n < lines.size(); n++) {
            char* base = block_.data() + n * size_;
            for (size_t f = 0; f < offsets_.size(); f++) {
                if (layout_[f] == 'i') {
                    memcpy(base + offsets_[f], &preset, sizeof(preset));
                } else {
                    char* text = empty;
                    memcpy(base + offsets_[f], &text, sizeof(text));
                }
            }
            char* cursor = lines[n];
            if (at_tok_start(&cursor) < 0) {
                return false;
            }
            if (!at_tok_hasmore(&cursor) && emptyLineKept) {
                continue;
            }
            for (size_t f = 0; f < offsets_.size(); f++) {
                if (layout_[f] == 'i') {
                    int32_t value = 0;
                    if (at_tok_nextint(&cursor, &value) < 0) {
                        return false;
                    }
                    memcpy(base + offsets_[f], &value, sizeof(value));
                } else {
                    char* text = nullptr;
                    if (ril::nextStr(&cursor, &text) < 0 || text == nullptr) {
                        return false;
                    }
                    memcpy(base + offsets_[f], &text, sizeof(text));
                }
            }
        }
        pointers_.clear();
        for (size_t n = 0; n < lines.size(); n++) {
            pointers_.push_back(block_.data() + n * size_);
        }
        return true;
    }
    void* pointers() { return pointers_.empty() ? nullptr : pointers_.data(); }
    size_t count() const { return pointers_.size(); }
    void* flat() { return block_.empty() ? nullptr : block_.data(); }
    size_t size() const { return size_; }

private:
    const char* layout_;
    std::vector<size_t> offsets_;
    size_t size_ = 0;
    std::vector<char> block_;
    std::vector<void*> pointers_;
};

enum class ListAnswer { Pointers, PointersCountedByRecords, Flat };

// A multi-line list query into records.
void listQuery(int dlc, RIL_Token t, const char* command, const char* prefix, const char* layout,
    int32_t preset, ListAnswer answer, const char* failLog, bool emptyLineKept = false)
{
    Result result;
    int err = at_send_command_multiline(dlc, command, prefix, result.out());
    Records records(layout);
    if (err < 0 || !result.ok() || !records.read(result.lines(), preset, emptyLineKept)) {
        failRequest(t, failureOf(err), failLog);
        return;
    }
    switch (answer) {
    case ListAnswer::Pointers:
        RIL_onRequestComplete(
            t, RIL_E_SUCCESS, records.pointers(), records.count() * sizeof(void*));
        break;
    case ListAnswer::PointersCountedByRecords:
        RIL_onRequestComplete(t, RIL_E_SUCCESS, records.pointers(), records.count());
        break;
    case ListAnswer::Flat:
        RIL_onRequestComplete(t, RIL_E_SUCCESS, records.flat(), records.count() * records.size());
        break;
    }
}

// "head" then "%d," per int of the data, the last character removed.
Command intList(const char* head, const void* data, size_t datalen)
{
    Command command(head);
    size_t count = ril::intCount(data, datalen);
    for (size_t i = 0; i < count; i++) {
        int value = 0;
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, i, &value);
        command.append("%d,", value);
    }
    command.dropLast();
    return command;
}

const char kQosReport[] = "iiiiiiissiiiii";
const char kPacketFilter[] = "iiisissisi";

[[nodiscard]] bool knownLayer2(const char* text)
{
    if (text == nullptr) {
        return false;
    }
    for (const char* known : {"PPP", "M-OPT-PPP", "M-HEX", "M-RAW_IP"}) {
        if (strcmp(text, known) == 0) {
            return true;
        }
    }
    return false;
}

void setProfile(
    int dlc, void* data, RIL_Token t, const char* head, const char* failLog, bool logCommand)
{
    auto* profile = static_cast<QosProfile*>(data);
    if (profile == nullptr) {
        failRequest(t, AT_ERROR_GENERIC, failLog);
        return;
    }
    // The ratios are written without quotes: letters and digits only.
    if ((profile->sduErrorRatio != nullptr && !ril::isBareToken(profile->sduErrorRatio))
        || (profile->residualBitErrorRatio != nullptr
            && !ril::isBareToken(profile->residualBitErrorRatio))) {
        failRequest(t, AT_ERROR_GENERIC, failLog);
        return;
    }
    char buffer[DLC_COMMAND_BUFFER_SIZE];
    int n = snprintf(buffer, sizeof(buffer), "%s", head);
    if (printQosProfileToATString(buffer + n, sizeof(buffer) - static_cast<size_t>(n), profile)
        == nullptr) {
        failRequest(t, AT_ERROR_GENERIC, failLog);
        return;
    }
    if (logCommand) {
        ALOGD("cmdBuf=%s", buffer);
    }
    ril::sendAndComplete(dlc, t, buffer, failLog);
}

} // namespace

extern "C" void requestGPRSRegistrationState(int dlc, void*, size_t, RIL_Token t)
{
    const char* failed = "requestRegistrationState must never return an error when radio is on";
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CGREG?", "+CGREG:", result.out());
    char* cursor = result.firstLine();
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, failureOf(err), failed);
        return;
    }
    int commas = countCommas(cursor);
    int n = 0;
    int stat = 0;
    int lac = -1;
    int ci = -1;
    int act = -1;
    int rac = -1;
    int texts = 3;
    bool ok = true;
    switch (commas) {
    case 0:
        ok = at_tok_nextint(&cursor, &stat) >= 0;
        break;
    case 1:
        ok = at_tok_nextint(&cursor, &n) >= 0 && at_tok_nextint(&cursor, &stat) >= 0;
        break;
    case 2:
        ok = at_tok_nextint(&cursor, &stat) >= 0 && at_tok_nexthexint(&cursor, &lac) >= 0
            && at_tok_nexthexint(&cursor, &ci) >= 0;
        break;
    case 3:
    case 4:
    case 5:
        ok = at_tok_nextint(&cursor, &n) >= 0 && at_tok_nextint(&cursor, &stat) >= 0
            && at_tok_nexthexint(&cursor, &lac) >= 0 && at_tok_nexthexint(&cursor, &ci) >= 0;
        if (ok && commas >= 4) {
            ok = at_tok_nextint(&cursor, &act) >= 0 && radioTechnology(act) >= 0;
            texts = 4;
        }
        if (ok && commas == 5) {
            ok = at_tok_nexthexint(&cursor, &rac) >= 0;
            texts = 5;
        }
        break;
    default:
        ok = false;
        break;
    }
    if (!ok) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    std::string values[5] = {std::to_string(stat), std::to_string(lac), std::to_string(ci),
        std::to_string(radioTechnology(act)), std::to_string(rac)};
    const char* answer[5];
    for (int i = 0; i < 5; i++) {
        answer[i] = values[i].c_str();
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, answer, static_cast<size_t>(texts) * sizeof(char*));
}

extern "C" void requestZjxSetGPRSAttachOrDetach(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CGATT=%d", value);
    Result result;
    int err = at_send_command(dlc, command.c_str(), result.out());
    if (err != 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetGPRSAttachOrDetach(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CGATT?", "+CGATT:", 1);
}

extern "C" void requestZjxSetGPRSMobileClass(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* mclass = static_cast<const char*>(data);
    if (mclass == nullptr) {
        ALOGE("data is null");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("mclass = %s", mclass);
    if (!isQuotableText(mclass)) {
        ALOGE("mclass is null");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+CGCLASS=\"%s\"", mclass);
    ril::sendAndComplete(dlc, t, command, "ERROR: requestZjxSetGPRSMobileClass failed\n");
}

extern "C" void requestZjxGetGPRSMobileClass(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryTextAndComplete(dlc, t, "AT+CGCLASS?", "+CGCLASS:");
}

extern "C" void requestZjxSetGmmAttachMode(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int mode = 0;
    int flag = 0;
    if (!ril::requestInt(data, datalen, 0, &mode) || !ril::requestInt(data, datalen, 1, &flag)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    mode &= 3;
    flag &= 1;
    ALOGD("[Zjx-ril-datacall] requestSetGmmAttachMode(): gmmMode = %d\n", mode);
    ALOGD("[Zjx-ril-datacall] requestSetGmmAttachMode(): noCGATT = %d\n", flag);
    const char* command = nullptr;
    switch (mode) {
    case 1:
        command = flag == 0 ? "AT+CGCLASS=\"B\";+CGATT=1" : "AT+CGCLASS=\"B\"";
        break;
    case 2:
        command = "AT+CGCLASS=\"CG\"";
        break;
    case 0:
        command = "AT+CGCLASS=\"CC\"";
        break;
    default:
        ALOGE("[Zjx-ril-datacall] requestSetGmmAttachMode(): Unknown GMM Attach Mode!\n");
        ALOGE("ERROR: requestZjxSetGmmAttachMode failed\n");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Result result;
    int err = at_send_command(dlc, command, result.out());
    RIL_onRequestComplete(
        t, err < 0 || !result.ok() ? RIL_E_GENERIC_FAILURE : RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxSetRadioLinkProtocol(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = ril::intCount(data, datalen);
    int first = -1;
    // A value the request lacks keeps its default.
    (void)ril::requestInt(data, datalen, 0, &first);
    ALOGD("requestZjxSetRadioLinkProtocol: numparams=%d, data=%x", static_cast<int>(count), first);
    if (datalen % sizeof(int) != 0) {
        ALOGE("wrong datalen");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command("AT+CRLP=");
    for (size_t i = 0; i < count; i++) {
        int value = 0;
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, i, &value);
        if (value == -1) {
            command.append(",");
        } else {
            command.append("%d,", value);
        }
    }
    command.dropTrailingCommas();
    ril::sendAndComplete(dlc, t, command, "requestZjxSetRadioLinkProtocol: FAILED");
}

extern "C" void requestZjxGetRadioLinkProtocol(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CRLP?", "+CRLP:", 4);
}

extern "C" void requestZjxQueryGprsCellEngineeringInfo(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+CGED=%d", data, datalen);
}

extern "C" void requestZjxGoFastDormancy(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+XFDOR = %d", data, datalen);
}

extern "C" void requestZjxGoFastDormancyTimer(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+XFDORT = %d", data, datalen);
}

extern "C" void requestZjxGetHsdupaValues(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+XHSDUPA?", "+XHSDUPA:", result.out());
    char* cursor = result.firstLine();
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    int values[4] = {0, 0, 0, 0};
    size_t count = 0;
    while (count < 4 && at_tok_hasmore(&cursor)) {
        if (at_tok_nextint(&cursor, &values[count]) < 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        count++;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, count > 0 ? values : nullptr, count * sizeof(int));
}

extern "C" void unsolicitedGprsEngineeringInfo(const char* line)
{
    ALOGD("unsolicitedGprsEngineeringInfo");
    std::string copy = line;
    char* cursor = copy.data();
    char* text = nullptr;
    if (at_tok_start(&cursor) < 0 || ril::nextStr(&cursor, &text) < 0 || text == nullptr) {
        ALOGE("Invalid line %s", line);
        return;
    }
    std::string report;
    {
        std::lock_guard<std::mutex> lock(s_engineeringMutex);
        s_engineeringText = text;
        for (char& c : s_engineeringText) {
            c = c == '!' ? '\n' : c;
        }
        report = s_engineeringText;
    }
    ALOGD("response %s", report.c_str());
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_GPRS_ENGINEERING_INFO, report.c_str(), report.size());
}

extern "C" void requestServiceProfileQuality(int dlc, void* data, size_t, RIL_Token t)
{
    setProfile(dlc, data, t, "AT+CGEQREQ=1", "ERROR: requestServiceProfileQuality failed\n", false);
}

extern "C" void requestZjxSetMinServiceProfileQuality(int dlc, void* data, size_t, RIL_Token t)
{
    setProfile(dlc, data, t, "AT+CGEQMIN=1",
        "ERROR: requestZjxSetMinServiceProfileQuality failed\n", true);
}

extern "C" void requestZjxGetServiceProfileQuality(int dlc, void*, size_t, RIL_Token t)
{
    listQuery(dlc, t, "AT+CGEQREQ?", "+CGEQREQ:", kQosReport, -1, ListAnswer::Pointers,
        "ERROR: requestZjxGetServiceProfileQuality failed\n");
}

extern "C" void requestZjxGetMinServiceProfileQuality(int dlc, void*, size_t, RIL_Token t)
{
    listQuery(dlc, t, "AT+CGEQMIN?", "+CGEQMIN:", kQosReport, -1, ListAnswer::Pointers,
        "ERROR: requestZjxGetMinServiceProfileQuality failed\n");
}

extern "C" void requestZjxGetNegServiceProfileQuality(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    Command command = intList("AT+CGEQNEG=", data, datalen);
    ALOGD("NEG=%s", command.c_str());
    listQuery(dlc, t, command.c_str(), "+CGEQNEG:", kQosReport, -1, ListAnswer::Pointers,
        "ERROR: requestZjxGetNegServiceProfileQuality failed\n");
}

extern "C" void requestZjxPPDNegQoS(int dlc, void* data, size_t datalen, RIL_Token t)
{
    Command command = intList("AT+XQNEG=", data, datalen);
    listQuery(dlc, t, command.c_str(), "+XQNEG:", "iiiiii", -1, ListAnswer::Flat, nullptr);
}

extern "C" void requestZjxSetTFTPacketFilter(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* failed = "ERROR: requestZjxSetTFTPacketFilter failed\n";
    auto* f = static_cast<ZjxPacketFilter*>(data);
    if (f == nullptr || datalen < sizeof(ZjxPacketFilter)) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    for (const char* text :
        {f->addressAndMask, f->destinationPorts, f->sourcePorts, f->tosAndMask}) {
        if (text != nullptr && !isQuotableText(text)) {
            failRequest(t, AT_ERROR_GENERIC, failed);
            return;
        }
    }
    auto present = [](const char* text) { return text != nullptr && text[0] != '\0'; };
    Command command("AT+CGTFT=");
    if (f->cid != -1) {
        command.append("%d", f->cid);
        if (f->filterId != -1 && f->precedence != -1) {
            command.append(",%d,%d", f->filterId, f->precedence);
            if (present(f->addressAndMask)) {
                command.append(",\"%s\"", f->addressAndMask);
                if (f->protocol != -1) {
                    command.append(",%d", f->protocol);
                    if (present(f->destinationPorts)) {
                        command.append(",\"%s\"", f->destinationPorts);
                        if (present(f->sourcePorts)) {
                            command.append(",\"%s\"", f->sourcePorts);
                            if (f->spi != -1) {
                                command.append(",%d", f->spi);
                                if (present(f->tosAndMask)) {
                                    command.append(",\"%s\"", f->tosAndMask);
                                    if (f->flowLabel != -1) {
                                        command.append(",%d", f->flowLabel);
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    ALOGD("cmd=%s", command.c_str());
    ril::sendAndComplete(dlc, t, command, failed);
}

extern "C" void requestZjxGetTFTPacketFilters(int dlc, void*, size_t, RIL_Token t)
{
    listQuery(dlc, t, "AT+CGTFT?", "+CGTFT:", kPacketFilter, -1, ListAnswer::Pointers,
        "ERROR: requestZjxGetTFTPacketFilters failed\n");
}

extern "C" void requestZjxEnterDataState(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct EnterDataState {
        char* layer2;
        int count;
        int* cids;
    };
    auto* request = static_cast<EnterDataState*>(data);
    const char* failed = "Zjx-ril-datacall: requestEnterDataState returns error";
    if (request == nullptr || datalen < sizeof(EnterDataState)) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    Command command("AT+CGDATA=");
    if (knownLayer2(request->layer2)) {
        command.append("\"%s\"", request->layer2);
        for (int i = 0; request->cids != nullptr && i < request->count; i++) {
            command.append(",%d", request->cids[i]);
        }
    }
    ril::sendAndComplete(dlc, t, command, failed);
}

extern "C" void requestZjxSetPDPContextActivation(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int n = -1;
    if (!ril::requestInt(data, datalen, 0, &n) || n < 0 || n > 3) {
        ALOGE("requestZjxSetPDPContextActivation: Parameter <n> is invalid. N must be >=0 && <=3");
        ALOGE("requestZjxSetPDPContextActivation: FAILED");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+CGAUTO=%d", n);
    Result result;
    // The answer is judged from the result record below.
    (void)at_send_command(dlc, command.c_str(), result.out());
    if (!result.ok()) {
        ALOGE("requestZjxSetPDPContextActivation: FAILED");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetPDPContextActivation(int dlc, void*, size_t, RIL_Token t)
{
    const char* failed = "ERROR: requestZjxGetPDPContextActivation failed\n";
    Result result;
    int err = at_send_command_multiline(dlc, "AT+CGAUTO?", "+CGAUTO:", result.out());
    char* cursor = result.firstLine();
    int value = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &value) < 0) {
        failRequest(t, failureOf(err), failed);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
}

extern "C" void requestZjxManualResponse(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct ManualResponse {
        int response;
        char* layer2;
        int cid;
    };
    auto* request = static_cast<ManualResponse*>(data);
    if (request == nullptr || datalen < sizeof(ManualResponse) || request->response < 0
        || request->response > 1 || !knownLayer2(request->layer2)) {
        ALOGE("Zjx-ril-datacall: l2p or respons is invalid");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+CGANS=%d,\"%s\",%d", request->response, request->layer2, request->cid);
    ril::sendAndComplete(dlc, t, command, "Zjx-ril-datacall: requestManualResponse returns error");
}

extern "C" void requestZjxSetSecondaryPDP(int dlc, void* data, size_t datalen, RIL_Token t)
{
    Command command = intList("AT+CGDSCONT=", data, datalen);
    ALOGD("cmd=%s", command.c_str());
    ril::sendAndComplete(dlc, t, command, "ERROR: requestZjxSetSecondaryPDP failed\n");
}

extern "C" void requestZjxGetSecondaryPDP(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+CGDSCONT?", "+CGDSCONT:", result.out());
    Records records("iiii");
    if (err < 0 || !result.ok() || !records.read(result.lines(), -1, false)) {
        // A failed query answers an empty list.
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, records.pointers(), records.count() * sizeof(void*));
}

extern "C" void requestZjxSetDefaultPDP(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int count = 0;
    int state = 0;
    if (!ril::requestInt(data, datalen, 0, &count) || !ril::requestInt(data, datalen, 1, &state)
        || count < 0 || static_cast<size_t>(count) + 2 > ril::intCount(data, datalen)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CGACT=%d", state);
    int last = 0;
    for (int i = 0; i < count; i++) {
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, static_cast<size_t>(2 + i), &last);
        command.append(",%d", last);
    }
    ALOGD("[requestActivateDefaultPDP] CID: %d", last);
    Result result;
    int err = at_send_command(dlc, command.c_str(), result.out());
    if (err < 0) {
        ALOGE("[requestActivateDefaultPDP] Error! err: %d", err);
        failRequest(t, err);
        return;
    }
    if (!result.ok()) {
        ALOGE("[requestActivateDefaultPDP] Error! p_response is NULL or p_response->success == 0");
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetDefaultPDP(int dlc, void*, size_t, RIL_Token t)
{
    listQuery(dlc, t, "AT+CGACT?", "+CGACT:", "ii", 0, ListAnswer::Pointers,
        "ERROR: requestZjxGetDefaultPDP failed\n", true);
}

extern "C" void requestZjxPPDGetGPRSDataCounter(int dlc, void*, size_t, RIL_Token t)
{
    listQuery(dlc, t, "AT+XGCNTRD", "+XGCNTRD:", "iiiii", -1, ListAnswer::PointersCountedByRecords,
        "ERROR: requestZjxPPDGetGPRSDataCounter failed\n");
}

extern "C" void requestZjxPPDSetGPRSDataCounter(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (data == nullptr || datalen != 5 * sizeof(int)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    int values[3] = {0, 0, 0};
    for (size_t i = 0; i < 3; i++) {
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, i, &values[i]);
    }
    Command command;
    command.append("AT+XGCNTSET=%d", values[0]);
    if (values[1] != -1 && values[2] != -1) {
        command.append(",%d,%d", values[1], values[2]);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxPPDSetAuthType(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct AuthType {
        int cid;
        int type;
        char* user;
        char* password;
    };
    auto* request = static_cast<AuthType*>(data);
    if (request == nullptr || datalen != requestRecordSize("AuthType")
        || !isQuotableText(request->user) || !isQuotableText(request->password)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    // The command carries the password: the channel layer logs it masked, and the text is
    // cleared once sent.
    Command command;
    command.append("AT+XGAUTH=%d,%d,\"%s\",\"%s\"", request->cid, request->type, request->user,
        request->password);
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxPPDSetIMSInformation(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct Ims {
        int first;
        int second;
        char* unused;
        int fourth;
        int fifth;
    };
    auto* request = static_cast<Ims*>(data);
    if (request == nullptr || datalen != requestRecordSize("IMS")) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+XIMS=%d", request->first);
    if (request->second != -1) {
        command.append(",%d,%d,%d", request->second, request->fourth, request->fifth);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxPPDGetIMSInformation(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+XIMS=%d", value);
    Result result;
    int err = at_send_command_multiline(dlc, command.c_str(), "", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<char*> lines = result.lines();
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, lines.empty() ? nullptr : lines.data(), lines.size() * sizeof(char*));
}

extern "C" void requestZjxPPDEnhancedTFT(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct EnhancedTft {
        int first;
        char* second;
        int third;
        char* fourth;
    };
    auto* request = static_cast<EnhancedTft*>(data);
    if (request == nullptr || datalen != requestRecordSize("TFT")
        || !isQuotableText(request->second) || !isQuotableText(request->fourth)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+XETFT=%d,\"%s\",%d,\"%s\"", request->first, request->second, request->third,
        request->fourth);
    ril::sendAndComplete(dlc, t, command);
}
