// SIM handling of the radio layer: the SIM status query every SIM-dependent decision rests on,
// the card status record with its applications read from EF DIR, PIN/PUK entry and change,
// facility locks, the "+XSIM:" indication with the removed-SIM recovery, the poll that drives
// the radio state to SIM ready, and the re-entry of the stored PIN after a modem restart.
#define LOG_TAG "RIL"

#include "ril_sim.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_helpers.h"
#include "ril_network.h"
#include "ril_recovery.h"
#include "ril_startup.h"
#include "ril_util.h"
#include "zjx/base/hex.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <log/log.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using ril::isQuotableText;
using ril::succeeded;

constexpr int kRequestPollSimState = 276;
constexpr int kRequestOnSimReady = 277;
constexpr int kEfDir = 12032; // 0x2F00
constexpr uint8_t kScrambleSeed = 0x5A;
constexpr int kScrambleRotation = 3;
constexpr size_t kCommandSize = MAX_AT_COMMAND;
constexpr size_t kStoredPinText = 2 + 2 * RIL_STORED_PIN_MAX + 1;

// Module-wide SIM state: single 32-bit words, written by the reader, timer and network threads.
std::atomic<int> simremovestate{-1};
std::atomic<int> xsimstate{-1};
std::atomic<int> xsimstateforoneimage{-1};
std::atomic<int> s_rcPinDone{0};

// Application status by SIM status (no AID, no label, pin1_replaced and pin2 0).
struct AppRow {
    int32_t type, state, perso, pin1;
};
const AppRow kAppStatusBySimStatus[] = {
    {0, 0, 0, 0},  // 0 absent: no application
    {1, 1, 0, 0},  // 1 not ready
    {1, 5, 2, 0},  // 2 ready
    {1, 2, 0, 1},  // 3 PIN
    {1, 3, 0, 4},  // 4 PUK
    {1, 4, 3, 1},  // 5 network personalisation
    {0, 0, 0, 0},  // 6 error: no application
    {1, 6, 0, 5},  // 7
    {1, 7, 0, 0},  // 8
    {1, 4, 4, 1},  // 9
    {1, 4, 5, 1},  // 10
    {1, 4, 6, 1},  // 11
    {1, 4, 7, 1},  // 12
    {1, 4, 40, 1}, // 13
};

long threadId() { return static_cast<long>(syscall(SYS_gettid)); }

// Formats a command into a caller buffer; false when it does not fit.
bool formatCommand(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
bool formatCommand(char* buffer, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// The strings of a string-array request: count from the native pointer width.
size_t stringCount(void* data, size_t datalen)
{
    if (data == nullptr || datalen % sizeof(char*) != 0) {
        return 0;
    }
    return datalen / sizeof(char*);
}

const char* stringAt(void* data, size_t index) { return static_cast<char**>(data)[index]; }

void freeResponse(AtCmdResult*& response)
{
    if (response != nullptr) {
        at_response_free(response);
        response = nullptr;
    }
}

// Sends a command that carries a secret and clears the command text afterwards.
int sendSecret(int dlc, char* command, AtCmdResult** response)
{
    int err = at_send_command(dlc, command, response);
    explicit_bzero(command, strlen(command));
    return err;
}

void storeScrambledPin(const char* pin)
{
    if (pin == nullptr || strlen(pin) > RIL_STORED_PIN_MAX) {
        // The stored form cannot hold it: forget the old PIN rather than re-enter a wrong one.
        property_set(RIL_STORED_PIN_PROPERTY, "NULL");
        return;
    }
    char text[kStoredPinText];
    getScrambledPIN(text, pin);
    property_set(RIL_STORED_PIN_PROPERTY, text);
    explicit_bzero(text, sizeof(text));
}

// Decodes the stored PIN property into pin (RIL_STORED_PIN_MAX + 1 bytes). False when the text
// is not a stored PIN.
bool decodeStoredPin(const char* text, char* pin)
{
    size_t length = strlen(text);
    if (length < 4 || length % 2 != 0 || length > 2 + 2 * RIL_STORED_PIN_MAX) {
        return false;
    }
    uint8_t bytes[1 + RIL_STORED_PIN_MAX];
    int count = static_cast<int>(length / 2);
    // Digit by digit, not zjx::hex_decode: a non-digit reads as 0 here and the PIN check below
    // decides, where hex_decode would refuse the whole text.
    for (int i = 0; i < count; i++) {
        bytes[i] = static_cast<uint8_t>(
            zjf_Convert_Hex_FromChar(text[2 * i]) * 16 + zjf_Convert_Hex_FromChar(text[2 * i + 1]));
    }
    zjf_DeScramble_Passwd(bytes[0], bytes + 1, count - 1);
    memcpy(pin, bytes + 1, static_cast<size_t>(count - 1));
    pin[count - 1] = '\0';
    explicit_bzero(bytes, sizeof(bytes));
    return isQuotableText(pin) && pin[0] != '\0';
}

void pollSIMStateCallback(void* /*param*/) { pollSIMState(); }

// Hexadecimal text of count bytes (owned by the caller).
char* hexText(const uint8_t* bytes, int count)
{
    auto* text = static_cast<char*>(malloc(static_cast<size_t>(count) * 2 + 1));
    if (text != nullptr) {
        encodeByteArrayToHexString(bytes, count, text);
    }
    return text;
}

// Bytes of a hexadecimal text; *count is set. Null on memory failure.
uint8_t* hexBytes(const char* text, int* count)
{
    size_t length = strlen(text);
    auto* bytes = static_cast<uint8_t*>(malloc(length / 2 + 1));
    if (bytes == nullptr) {
        *count = 0;
        return nullptr;
    }
    decodeByteArrayFromHexString(text, bytes);
    *count = static_cast<int>(length / 2);
    return bytes;
}

// Reads "+CRSM: sw1,sw2[,data]" of a single-line answer; data may stay null.
bool readCrsm(AtCmdResult* response, int* sw1, int* sw2, char** data)
{
    *data = nullptr;
    if (response == nullptr || !response->success || response->p_intermediates == nullptr) {
        return false;
    }
    char* cursor = response->p_intermediates->line;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, sw1) < 0
        || at_tok_nextint(&cursor, sw2) < 0) {
        return false;
    }
    if (at_tok_hasmore(&cursor) && at_tok_nextstr(&cursor, data) < 0) {
        return false;
    }
    return true;
}

// Fills application record index from one decoded EF DIR record.
void readApplicationRecord(int index, const uint8_t* record, int length, RIL_AppStatus* app)
{
    int32_t type = 2;
    char* aid = nullptr;
    char* label = nullptr;
    const uint8_t* body = length > 2 ? record + 2 : nullptr;
    int bodyLength = length > 2 ? length - 2 : 0;
    const uint8_t* aidTag = body != nullptr ? tlvFindTag(body, bodyLength, 0x4F) : nullptr;
    if (aidTag != nullptr) {
        int aidLength = aidTag[1];
        aid = hexText(aidTag + 2, aidLength);
        ALOGD("getCardStatus: app(%d): aid_length: %d", index, aidLength);
        ALOGD("getCardStatus: app(%d): appStatus.aid_ptr:%s", index, aid != nullptr ? aid : "");
        // RID bytes 4-5 and the first two PIX bytes; a short AID reads as zeros there.
        uint8_t head[7] = {0, 0, 0, 0, 0, 0, 0};
        memcpy(head, aidTag + 2, static_cast<size_t>(aidLength < 7 ? aidLength : 7));
        int rid = (head[3] << 8) | head[4];
        int pix = (head[5] << 8) | head[6];
        ALOGD("getCardStatus: app(%d): rid: 0x%04X, pix: 0x%04X", index, rid, pix);
        if (rid == 0x0087 || rid == 0x0343) {
            if (pix == 0x1002) {
                type = 2;
                ALOGD("getCardStatus: USIM app found");
            } else if (pix == 0x1004) {
                type = 5;
                ALOGD("getCardStatus: ISIM app found");
            } else {
                type = 0;
                ALOGD("getCardStatus: unknown 3GPP app found");
            }
        } else {
            type = 1;
            ALOGD("getCardStatus: SIM app found");
        }
    }
    const uint8_t* labelTag = body != nullptr ? tlvFindTag(body, bodyLength, 0x50) : nullptr;
    if (labelTag != nullptr) {
        int labelLength = labelTag[1];
        label = hexText(labelTag + 2, labelLength);
        ALOGD("getCardStatus: app(%d): appl_length: %d", index, labelLength);
        ALOGD("getCardStatus: app(%d): appStatus.app_label_ptr:%s", index,
            label != nullptr ? label : "");
    }
    free(app->aid_ptr);
    free(app->app_label_ptr);
    *app = RIL_AppStatus{type, 5, 2, aid, label, 0, 0, 0};
}

void setApplicationFromTable(RIL_AppStatus* app, int simStatus)
{
    const AppRow& row = kAppStatusBySimStatus[simStatus];
    free(app->aid_ptr);
    free(app->app_label_ptr);
    *app = RIL_AppStatus{row.type, row.state, row.perso, nullptr, nullptr, 0, row.pin1, 0};
}

// Reads EF DIR into the application records. The number of applications, or 1 when the card
// lists none or a read fails.
int readEfDir(int dlc, RIL_CardStatus* status)
{
    AtCmdResult* response = nullptr;
    char command[64];
    snprintf(command, sizeof(command), "AT+CRSM=192, %d", kEfDir);
    int err = at_send_command_singleline(dlc, command, "+CRSM:", &response);
    int sw1 = 0, sw2 = 0;
    char* data = nullptr;
    if (err != 0 || !readCrsm(response, &sw1, &sw2, &data) || data == nullptr) {
        freeResponse(response);
        return 1;
    }
    ALOGD("getCardStatus: DIR EF exist: %s", data);
    free(status->applications[0].aid_ptr);
    free(status->applications[0].app_label_ptr);
    status->applications[0] = RIL_AppStatus{2, 5, 2, nullptr, nullptr, 0, 0, 0};

    int byteCount = 0;
    uint8_t* bytes = hexBytes(data, &byteCount);
    freeResponse(response);
    IccFileParameters* parameters = nullptr;
    parseIccGetResponseData(bytes, byteCount, &parameters);
    free(bytes);
    if (parameters == nullptr) {
        return 1;
    }
    int recordLength = parameters->recordLength;
    int count = parameters->numberOfRecords;
    ALOGD("getCardStatus: DIR EF: record length:%d, number of records:%d", recordLength, count);
    icc_response_free(&parameters);
    if (recordLength <= 0 || count <= 0) {
        return 1;
    }
    if (count >= 16) {
        ALOGD("getCardStatus: number of app records in EF(%d) is more than RIL_CARD_MAX_APPS(%d)."
              " Only the first %d records will be readed.",
            count, RIL_CARD_MAX_APPS, RIL_CARD_MAX_APPS);
        count = RIL_CARD_MAX_APPS;
    }
    for (int i = 1; i <= count; i++) {
        snprintf(command, sizeof(command), "AT+CRSM=178, %d, %d, 4, %d", kEfDir, i, recordLength);
        err = at_send_command_singleline(dlc, command, "+CRSM:", &response);
        if (err != 0 || !readCrsm(response, &sw1, &sw2, &data)) {
            freeResponse(response);
            return 1;
        }
        ALOGD("getCardStatus: simResponse[%d]: %s", i, data != nullptr ? data : "");
        int recordBytes = 0;
        uint8_t* record = data != nullptr ? hexBytes(data, &recordBytes) : nullptr;
        readApplicationRecord(
            i - 1, record, record != nullptr ? recordBytes : 0, &status->applications[i - 1]);
        free(record);
        freeResponse(response);
    }
    return count;
}

} // namespace

// ---- Card status record ----

extern "C" const uint8_t* tlvFindTag(const uint8_t* bytes, int length, uint8_t tag)
{
    if (bytes == nullptr) {
        return nullptr;
    }
    int position = 0;
    while (position < length) {
        int remaining = length - position;
        const uint8_t* current = bytes + position;
        if (remaining < 2) {
            return nullptr;
        }
        if (current[0] == tag) {
            return current[1] <= remaining - 2 ? current : nullptr;
        }
        if (current[1] > remaining - 2) {
            return nullptr;
        }
        position += 2 + current[1];
    }
    return nullptr;
}

extern "C" int parseIccGetResponseData(const uint8_t* bytes, int length, IccFileParameters** out)
{
    if (out == nullptr) {
        return -1;
    }
    *out = nullptr;
    if (bytes == nullptr || length <= 0) {
        return -1;
    }
    auto* parameters = static_cast<IccFileParameters*>(calloc(1, sizeof(IccFileParameters)));
    if (parameters == nullptr) {
        return -1;
    }
    const uint8_t* fcp = tlvFindTag(bytes, length, 0x62);
    const uint8_t* value = nullptr;
    int valueLength = 0;
    int left = fcp != nullptr ? length - static_cast<int>(fcp - bytes) : 0;
    if (fcp != nullptr && fcp[1] < 0x80) {
        value = fcp + 2;
        valueLength = fcp[1];
    } else if (fcp != nullptr && fcp[1] == 0x81 && left >= 3 && fcp[2] <= left - 3) {
        value = fcp + 3;
        valueLength = fcp[2];
    }
    const uint8_t* descriptor = value != nullptr ? tlvFindTag(value, valueLength, 0x82) : nullptr;
    // Descriptor byte, coding byte, record length (2 bytes) and record count must be there.
    if (descriptor == nullptr || descriptor[1] < 5) {
        icc_response_free(&parameters);
        return -1;
    }
    parameters->recordLength = static_cast<uint16_t>((descriptor[4] << 8) | descriptor[5]);
    parameters->numberOfRecords = descriptor[6];
    *out = parameters;
    return 0;
}

extern "C" void icc_response_free(IccFileParameters** holder)
{
    if (holder == nullptr) {
        return;
    }
    free(*holder);
    *holder = nullptr;
}

extern "C" int getCardStatus(int dlc, RIL_CardStatus** out)
{
    if (out == nullptr) {
        return -1;
    }
    auto* status = static_cast<RIL_CardStatus*>(calloc(1, sizeof(RIL_CardStatus)));
    *out = status;
    if (status == nullptr) {
        return -1;
    }
    status->universal_pin_state = 0;
    status->gsm_umts_subscription_app_index = RIL_CARD_MAX_APPS;
    status->cdma_subscription_app_index = RIL_CARD_MAX_APPS;

    int simStatus = getSIMStatus(dlc);
    ALOGD("sim_status %d", simStatus);
    if (simStatus == SIM_ABSENT || simStatus == SIM_ERROR || simStatus == SIM_REMOVED
        || simStatus < 0 || simStatus > SIM_REMOVED) {
        status->card_state = simStatus == SIM_ERROR ? 2 : simStatus == SIM_REMOVED ? 3 : 0;
        status->num_applications = 0;
        return 0;
    }
    if (simStatus == SIM_READY && currentState() != RADIO_STATE_SIM_READY) {
        setRadioState(RADIO_STATE_SIM_READY);
    }
    status->gsm_umts_subscription_app_index = 0;
    setApplicationFromTable(&status->applications[0], simStatus);

    int applications = 1;
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, "AT+XUICC?", "+XUICC:", &response);
    int uicc = 0;
    char* cursor = response != nullptr && response->success && response->p_intermediates
        ? response->p_intermediates->line
        : nullptr;
    bool readable = err == 0 && cursor != nullptr && at_tok_start(&cursor) >= 0
        && at_tok_nextint(&cursor, &uicc) >= 0;
    freeResponse(response);
    if (readable) {
        if (uicc == 1) {
            status->applications[0].app_type = 2;
        }
        if (simStatus == SIM_READY) {
            applications = readEfDir(dlc, status);
        }
    }
    status->card_state = 1;
    status->num_applications = applications;
    return 0;
}

extern "C" void freeCardStatus(RIL_CardStatus* status)
{
    if (status == nullptr) {
        return;
    }
    for (RIL_AppStatus& app : status->applications) {
        free(app.aid_ptr);
        free(app.app_label_ptr);
    }
    free(status);
}

// ---- SIM status query ----

extern "C" int getSIMStatus(int dlc)
{
    RIL_RadioState state = currentState();
    if (state == RADIO_STATE_OFF || state == RADIO_STATE_UNAVAILABLE) {
        return SIM_NOT_READY;
    }
    for (;;) {
        AtCmdResult* response = nullptr;
        int err = at_send_command_singleline(dlc, "AT+CPIN?", "+CPIN:", &response);
        if (err != 0 || response == nullptr) {
            freeResponse(response);
            return SIM_NOT_READY;
        }
        int cme = at_get_cme_error(response);
        if (cme != 0) {
            freeResponse(response);
            if (cme == 10) {
                return xsimstate.load() == 9 ? SIM_REMOVED : SIM_ABSENT;
            }
            return cme == 15 ? SIM_WRONG : SIM_NOT_READY;
        }
        char* cursor
            = response->p_intermediates != nullptr ? response->p_intermediates->line : nullptr;
        char* text = nullptr;
        if (cursor == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextstr(&cursor, &text) < 0
            || text == nullptr) {
            freeResponse(response);
            return SIM_NOT_READY;
        }
        struct Mapping {
            const char* text;
            int status;
        };
        static const Mapping kMappings[] = {
            {"SIM PIN2", SIM_READY},
            {"SIM PUK2", SIM_READY},
            {"READY", SIM_READY},
            {"SIM PUK", SIM_PUK},
            {"PH-NET PIN", SIM_NETWORK_PERSONALIZATION},
            {"PH-NETSUB PIN", SIM_NETWORK_SUBSET_PERSONALIZATION},
            {"PH-SP PIN", SIM_SERVICE_PROVIDER_PERSONALIZATION},
            {"PH-CORP PIN", SIM_CORPORATE_PERSONALIZATION},
            {"PH-SIM PIN", SIM_SIM_PERSONALIZATION},
            {"OTP FAIL", SIM_OTP_FAIL},
        };
        bool pinNeeded = strcmp(text, "SIM PIN") == 0;
        int result = SIM_ABSENT;
        for (const Mapping& mapping : kMappings) {
            if (strcmp(text, mapping.text) == 0) {
                result = mapping.status;
            }
        }
        freeResponse(response);
        if (!pinNeeded) {
            return result;
        }

        // After a restart the library asked for, the modem wants the PIN the card accepted
        // before: enter the stored one, once per process, and ask again.
        char stored[PROPERTY_VALUE_MAX];
        char progress[PROPERTY_VALUE_MAX];
        property_get(RIL_STORED_PIN_PROPERTY, stored, "NULL");
        property_get("ril.reset_progress", progress, "1");
        if (strcmp(stored, "NULL") == 0 || s_rcPinDone.load() != 0 || strcmp(progress, "1") != 0) {
            explicit_bzero(stored, sizeof(stored));
            return SIM_PIN;
        }
        ALOGD("RC Progressing");
        s_rcPinDone.store(1);
        char pin[RIL_STORED_PIN_MAX + 1];
        bool decoded = decodeStoredPin(stored, pin);
        explicit_bzero(stored, sizeof(stored));
        if (!decoded) {
            explicit_bzero(pin, sizeof(pin));
            return SIM_PIN;
        }
        char command[64];
        snprintf(command, sizeof(command), "AT+CPIN=\"%s\"", pin);
        explicit_bzero(pin, sizeof(pin));
        AtCmdResult* entry = nullptr;
        sendSecret(dlc, command, &entry);
        freeResponse(entry);
    }
}

// ---- PIN scrambler ----

extern "C" void zjf_Scremble_Passwd(uint8_t seed, uint8_t* output, const uint8_t* input, int length)
{
    for (int i = 0; i < length; i++) {
        uint8_t byte = input[i];
        uint8_t rotated
            = static_cast<uint8_t>((byte >> kScrambleRotation) | (byte << (8 - kScrambleRotation)));
        output[i] = static_cast<uint8_t>(rotated ^ static_cast<uint8_t>(seed + i));
    }
}

extern "C" void zjf_DeScramble_Passwd(uint8_t seed, uint8_t* buffer, int length)
{
    for (int i = 0; i < length; i++) {
        uint8_t byte = static_cast<uint8_t>(buffer[i] ^ static_cast<uint8_t>(seed + i));
        buffer[i]
            = static_cast<uint8_t>((byte << kScrambleRotation) | (byte >> (8 - kScrambleRotation)));
    }
}

extern "C" int zjf_Convert_Hex_FromChar(char character)
{
    int value = zjx::hex_value(character);
    // The exported contract gives 0 for a non-digit, and its callers add the result unchecked.
    return value < 0 ? 0 : value;
}

extern "C" int checkNullExist(const uint8_t* bytes, int length)
{
    for (int i = 0; i < length; i++) {
        if (bytes[i] == 0) {
            return 1;
        }
    }
    return 0;
}

extern "C" void getScrambledPIN(char* output, const char* pin)
{
    output[0] = '\0';
    if (pin == nullptr) {
        return;
    }
    size_t length = strlen(pin);
    if (length > RIL_STORED_PIN_MAX) {
        length = RIL_STORED_PIN_MAX;
    }
    int count = static_cast<int>(length);
    uint8_t scrambled[RIL_STORED_PIN_MAX];
    uint8_t seed = kScrambleSeed;
    // Each PIN byte rules out one seed, so a free seed is found within nine tries.
    for (int tries = 0; tries < 256; tries++) {
        zjf_Scremble_Passwd(seed, scrambled, reinterpret_cast<const uint8_t*>(pin), count);
        if (!checkNullExist(scrambled, count)) {
            break;
        }
        seed = static_cast<uint8_t>(seed + 1);
        ALOGD("requestEnterSimPin: Null found, increase passCode to %x", seed);
    }
    snprintf(output, 3, "%02x", seed);
    for (int i = 0; i < count; i++) {
        snprintf(output + 2 + 2 * i, 3, "%02x", scrambled[i]);
    }
    explicit_bzero(scrambled, sizeof(scrambled));
}

// ---- Requests ----

extern "C" void requestGetSIMStatus(int dlc, void* /*data*/, size_t /*datalen*/, RIL_Token t)
{
    RIL_CardStatus* status = nullptr;
    if (getCardStatus(dlc, &status) != 0 || status == nullptr) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, status, sizeof(RIL_CardStatus));
    freeCardStatus(status);
}

namespace {

// Enters the code the modem asks for with AT+CPIN. Only a SIM PIN (or the new PIN after a PUK)
// is kept for re-entry after a modem restart: PIN2 and depersonalisation codes go through the
// same command, and re-entering one of them as the SIM PIN would waste a PIN attempt.
void enterSimCode(int dlc, void* data, size_t datalen, RIL_Token t, bool keepAsSimPin)
{
    size_t count = stringCount(data, datalen);
    char command[kCommandSize];
    const char* kept = nullptr;
    bool composed = false;
    if (count == 1 && isQuotableText(stringAt(data, 0))) {
        kept = stringAt(data, 0);
        composed = formatCommand(command, sizeof(command), "AT+CPIN=\"%s\"", kept);
    } else if (count == 2 && isQuotableText(stringAt(data, 0))
        && isQuotableText(stringAt(data, 1))) {
        kept = stringAt(data, 1);
        composed = formatCommand(command, sizeof(command), "AT+CPIN=\"%s\",\"%s\"",
            stringAt(data, 0), stringAt(data, 1));
    }
    if (!composed) {
        explicit_bzero(command, sizeof(command));
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    AtCmdResult* response = nullptr;
    int err = sendSecret(dlc, command, &response);
    bool ok = succeeded(err, response) && err == 0;
    freeResponse(response);
    if (!ok) {
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    unsolicitedNetworkError(dlc, -2);
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    setRadioState(RADIO_STATE_SIM_NOT_READY);
    pollSIMState();
    if (keepAsSimPin) {
        storeScrambledPin(kept);
    }
}

} // namespace

extern "C" void requestEnterSimPin(int dlc, void* data, size_t datalen, RIL_Token t)
{
    enterSimCode(dlc, data, datalen, t, true);
}

extern "C" void requestEnterSimPin2OrDepersonalization(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    enterSimCode(dlc, data, datalen, t, false);
}

extern "C" void requestEnterSimPuk2(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = stringCount(data, datalen);
    char command[kCommandSize];
    bool composed = false;
    if (count == 1 && isQuotableText(stringAt(data, 0))) {
        composed = formatCommand(command, sizeof(command), "AT+CPIN2=\"%s\"", stringAt(data, 0));
    } else if (count == 2 && isQuotableText(stringAt(data, 0))
        && isQuotableText(stringAt(data, 1))) {
        composed = formatCommand(command, sizeof(command), "AT+CPIN2=\"%s\",\"%s\"",
            stringAt(data, 0), stringAt(data, 1));
    }
    if (!composed) {
        explicit_bzero(command, sizeof(command));
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    AtCmdResult* response = nullptr;
    int err = sendSecret(dlc, command, &response);
    bool ok = succeeded(err, response) && err == 0;
    freeResponse(response);
    if (!ok) {
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    setRadioState(RADIO_STATE_SIM_NOT_READY);
    pollSIMState();
}

namespace {

// Change of the PIN of facility "SC" or "FD": the card changes a PIN only while its lock is on,
// so a lock that is off is switched on with the old PIN and off again with the new one.
bool changeFacilityPin(
    int dlc, const char* facility, const char* logLine, void* data, size_t datalen)
{
    if (stringCount(data, datalen) != 2 || !isQuotableText(stringAt(data, 0))
        || !isQuotableText(stringAt(data, 1))) {
        return false;
    }
    const char* oldPin = stringAt(data, 0);
    const char* newPin = stringAt(data, 1);
    char command[kCommandSize];
    snprintf(command, sizeof(command), "AT+CLCK=\"%s\",2", facility);
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, command, "+CLCK: ", &response);
    if (!succeeded(err, response) || err != 0 || response->p_intermediates == nullptr) {
        freeResponse(response);
        return false;
    }
    AtResultLine* last = response->p_intermediates;
    while (last->p_next != nullptr) {
        last = last->p_next;
    }
    bool lockOff = strcmp(last->line, "+CLCK: 0") == 0;
    freeResponse(response);

    bool switchedOn = false;
    if (lockOff) {
        ALOGD("%s", logLine);
        if (!formatCommand(command, sizeof(command), "AT+CLCK=\"%s\",1,\"%s\"", facility, oldPin)) {
            return false;
        }
        err = sendSecret(dlc, command, &response);
        bool ok = succeeded(err, response) && err == 0;
        freeResponse(response);
        if (!ok) {
            return false;
        }
        switchedOn = true;
    }
    if (!formatCommand(
            command, sizeof(command), "AT+CPWD=\"%s\",\"%s\",\"%s\"", facility, oldPin, newPin)) {
        explicit_bzero(command, sizeof(command));
        return false;
    }
    err = sendSecret(dlc, command, &response);
    bool ok = succeeded(err, response) && err == 0;
    freeResponse(response);
    if (!ok) {
        return false;
    }
    if (switchedOn) {
        if (!formatCommand(command, sizeof(command), "AT+CLCK=\"%s\",0,\"%s\"", facility, newPin)) {
            return false;
        }
        err = sendSecret(dlc, command, &response);
        ok = succeeded(err, response) && err == 0;
        freeResponse(response);
        if (!ok) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" void requestChangeSimPin(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (!changeFacilityPin(
            dlc, "SC", "requestChangeSimPin: lock SIM before change SIM PIN", data, datalen)) {
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    storeScrambledPin(stringAt(data, 1));
}

extern "C" void requestChangeSimPin2(int dlc, void* data, size_t datalen, RIL_Token t)
{
    if (!changeFacilityPin(
            dlc, "FD", "requestChangeSimPin2: lock SIM before change SIM PIN", data, datalen)) {
        RIL_onRequestComplete(t, RIL_E_PASSWORD_INCORRECT, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

namespace {

// The optional string i of a request: "" when absent or null; false when unsafe.
bool optionalParameter(void* data, size_t count, size_t index, const char** out)
{
    const char* text = index < count ? stringAt(data, index) : nullptr;
    *out = text != nullptr ? text : "";
    return isQuotableText(*out);
}

} // namespace

extern "C" void requestQueryFacilityLock(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ALOGD("Query FACILITY Lock");
    size_t count = stringCount(data, datalen);
    const char* facility = nullptr;
    const char* password = nullptr;
    const char* serviceClass = nullptr;
    char command[kCommandSize];
    bool composed = count >= 1 && stringAt(data, 0) != nullptr
        && optionalParameter(data, count, 0, &facility)
        && optionalParameter(data, count, 1, &password)
        && optionalParameter(data, count, 2, &serviceClass)
        && formatCommand(command, sizeof(command), "AT+CLCK=\"%s\",2,\"%s\",%s", facility, password,
            serviceClass);
    int err = AT_ERROR_GENERIC;
    AtCmdResult* response = nullptr;
    int value = 0;
    bool ok = false;
    if (composed) {
        err = at_send_command_singleline(dlc, command, "+CLCK:", &response);
        explicit_bzero(command, sizeof(command));
        char* cursor = succeeded(err, response) && response->p_intermediates != nullptr
            ? response->p_intermediates->line
            : nullptr;
        ok = cursor != nullptr && at_tok_start(&cursor) >= 0
            && at_tok_nextint(&cursor, &value) >= 0;
    }
    freeResponse(response);
    if (!ok) {
        ALOGE("ERROR: requestQueryFacilityLock() failed\n");
        OnRILRequestProcessingError(t, err);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
}

extern "C" void requestSetFacilityLock(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = stringCount(data, datalen);
    const char* facility = count >= 1 ? stringAt(data, 0) : nullptr;
    const char* rawPassword = count >= 3 ? stringAt(data, 2) : nullptr;
    const char* lock = nullptr;
    const char* password = nullptr;
    const char* serviceClass = nullptr;
    char command[kCommandSize];
    if (facility == nullptr || !isQuotableText(facility)
        || !optionalParameter(data, count, 1, &lock) || lock[0] == '\0'
        || !optionalParameter(data, count, 2, &password)
        || !optionalParameter(data, count, 3, &serviceClass)) {
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    AtCmdResult* response = nullptr;
    int err = 0;
    if (rawPassword != nullptr && strcmp(facility, "FD") == 0) {
        // A PIN2 check that changes nothing: the old and new PIN2 are the same.
        if (!formatCommand(
                command, sizeof(command), "AT+CPWD=\"P2\",\"%s\",\"%s\"", password, password)) {
            explicit_bzero(command, sizeof(command));
            OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
            return;
        }
        err = sendSecret(dlc, command, &response);
        bool ok = succeeded(err, response) && err == 0;
        freeResponse(response);
        if (!ok) {
            OnRILRequestProcessingError(t, err);
            return;
        }
    }
    if (!formatCommand(command, sizeof(command), "AT+CLCK=\"%s\",%s,\"%s\",%s", facility, lock,
            password, serviceClass)) {
        explicit_bzero(command, sizeof(command));
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    err = sendSecret(dlc, command, &response);
    bool ok = succeeded(err, response) && err == 0;
    freeResponse(response);
    if (!ok) {
        OnRILRequestProcessingError(t, err);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    if (strcmp(facility, "SC") == 0) {
        storeScrambledPin(rawPassword);
    }
}

extern "C" void requestChangeBarringPassword(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = stringCount(data, datalen);
    char command[kCommandSize];
    bool composed = count >= 3 && isQuotableText(stringAt(data, 0))
        && isQuotableText(stringAt(data, 1)) && isQuotableText(stringAt(data, 2))
        && formatCommand(command, sizeof(command), "AT+CPWD=\"%s\",\"%s\",\"%s\"",
            stringAt(data, 0), stringAt(data, 1), stringAt(data, 2));
    if (!composed) {
        explicit_bzero(command, sizeof(command));
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    AtCmdResult* response = nullptr;
    int err = sendSecret(dlc, command, &response);
    bool ok = succeeded(err, response) && err == 0;
    freeResponse(response);
    if (!ok) {
        OnRILRequestProcessingError(t, err);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetFacilityLock(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* query = static_cast<ZjxFacilityLockQuery*>(data);
    char* buffer = getDlcCommandBuffer(dlc);
    if (query == nullptr || datalen < sizeof(ZjxFacilityLockQuery) || buffer == nullptr
        || !isQuotableText(query->facility)
        || (query->password != nullptr && !isQuotableText(query->password))) {
        ALOGE("ERROR1: requestZjxGetFacilityLock() failed\n");
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    bool composed
        = formatCommand(buffer, DLC_COMMAND_BUFFER_SIZE, "AT+CLCK=\"%s\",2", query->facility);
    if (composed) {
        ALOGD("requestZjxGetFacilityLock cmd = %s", buffer);
    }
    if (composed && query->password != nullptr && query->password[0] != '\0') {
        size_t used = strlen(buffer);
        composed = formatCommand(
            buffer + used, DLC_COMMAND_BUFFER_SIZE - used, ",\"%s\"", query->password);
        if (composed && query->serviceClass != -1) {
            used = strlen(buffer);
            composed = formatCommand(
                buffer + used, DLC_COMMAND_BUFFER_SIZE - used, ",%d", query->serviceClass);
        }
    }
    AtCmdResult* response = nullptr;
    int err = AT_ERROR_GENERIC;
    if (composed) {
        err = at_send_command_multiline(dlc, buffer, "+CLCK:", &response);
    }
    explicit_bzero(buffer, DLC_COMMAND_BUFFER_SIZE);
    if (!succeeded(err, response) || err != 0) {
        ALOGE("ERROR1: requestZjxGetFacilityLock() failed\n");
        freeResponse(response);
        OnRILRequestProcessingError(t, err);
        return;
    }
    int count = 0;
    for (AtResultLine* line = response->p_intermediates; line != nullptr; line = line->p_next) {
        count++;
    }
    auto* pairs = static_cast<ZjxFacilityLockPair*>(
        calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(ZjxFacilityLockPair)));
    auto** pointers = static_cast<ZjxFacilityLockPair**>(
        calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(ZjxFacilityLockPair*)));
    bool ok = pairs != nullptr && pointers != nullptr;
    int index = 0;
    for (AtResultLine* line = response->p_intermediates; ok && line != nullptr;
         line = line->p_next, index++) {
        ZjxFacilityLockPair& pair = pairs[index];
        pair = {-1, -1};
        pointers[index] = &pair;
        char* cursor = line->line;
        if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &pair.status) < 0
            || (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &pair.serviceClass) < 0)) {
            ALOGE("ERROR4: requestZjxGetFacilityLock() failed\n");
            ok = false;
        }
    }
    freeResponse(response);
    if (!ok) {
        free(pairs);
        free(pointers);
        OnRILRequestProcessingError(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, count > 0 ? pointers : nullptr,
        static_cast<size_t>(count) * sizeof(ZjxFacilityLockPair*));
    free(pairs);
    free(pointers);
}

// ---- SIM poll and radio state ----

extern "C" void pollSIMState(void)
{
    runRequestFunction(kRequestPollSimState, nullptr, 0, nullptr);
}

extern "C" void requestZjxInternalOnRadioPowerOn(
    int /*dlc*/, void* /*data*/, size_t /*datalen*/, RIL_Token /*t*/)
{
    pollSIMState();
}

extern "C" void requestZjxPollSimState(int dlc, void* /*data*/, size_t /*datalen*/, RIL_Token /*t*/)
{
    ALOGD("zjx-ril: ZjxpollSIMState start; thread = %ld", threadId());
    static const timeval kOneSecond = {1, 0};
    switch (getSIMStatus(dlc)) {
    case SIM_READY:
        ALOGD("zjx-ril: pollSIMState; getSIMStatus() = SIM_READY");
        setRadioState(RADIO_STATE_SIM_READY);
        break;
    case SIM_ERROR:
        setRadioState(RADIO_STATE_SIM_LOCKED_OR_ABSENT);
        [[fallthrough]];
    case SIM_NOT_READY:
        ALOGD("zjx-ril: pollSIMState; getSIMStatus() = SIM_NOT_READY");
        RIL_requestTimedCallback(pollSIMStateCallback, nullptr, &kOneSecond);
        break;
    default:
        setRadioState(RADIO_STATE_SIM_LOCKED_OR_ABSENT);
        ALOGD("zjx-ril: pollSIMState; getSIMStatus() = default");
        break;
    }
    ALOGD("zjx-ril: pollSIMState end; thread = %ld", threadId());
}

extern "C" void onSIMReady(void)
{
    ALOGD("zjx-ril: ON SIM_READY Start");
    initializeDlcCallback(0);
    ALOGD("zjx-ril: ON SIM_READY End");
    runRequestFunction(kRequestOnSimReady, nullptr, 0, nullptr);
}

extern "C" void requestZjxOnSimReady(int dlc, void* /*data*/, size_t /*datalen*/, RIL_Token /*t*/)
{
    AtCmdResult* response = nullptr;
    // The answer is judged from the response record.
    (void)at_send_command_singleline(dlc, "AT+CSMS=1", "+CSMS:", &response);
    freeResponse(response);
}

// ---- "+XSIM:" indication and removed-SIM recovery ----

extern "C" void unsolicitedXSimStatus(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    char* cursor = copy;
    int state = 0;
    if (copy == nullptr || at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &state) < 0) {
        ALOGE("Invalid +XSIM data: %s", line != nullptr ? line : "");
        free(copy);
        return;
    }
    free(copy);
    switch (state) {
    case 0:
        ALOGD("[UICC] SIM not present");
        xsimstate.store(0);
        break;
    case 1:
        ALOGD("[UICC] PIN verification needed");
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_SIM_STATE_CHANGED, nullptr, 0);
        break;
    case 4:
        ALOGD("[UICC] PUK verification needed");
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_SIM_STATE_CHANGED, nullptr, 0);
        break;
    case 5:
        ALOGD("[UICC] SIM permanently blocked");
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_SIM_STATE_CHANGED, nullptr, 0);
        break;
    case 7:
        ALOGD("--- [SIM Recovery : determine recovery or not !!!] --- status = % d", state);
        if (xsimstate.load() == 9) {
            simremovestate.store(0);
            ALOGD("--- [SIM Recovery : sim Inserted after removed !!!] --- xsimstate = % d, "
                  "simremovestate = %d",
                xsimstate.load(), simremovestate.load());
        } else {
            ALOGD("[UICC] ready for attach");
            RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_SIM_STATE_CHANGED, nullptr, 0);
        }
        xsimstate.store(7);
        break;
    case 9: {
        xsimstate.store(9);
        ALOGD("--- [SIM Recovery : sim removed !!!] --- xsimstate = % d", xsimstate.load());
        simremovestate.store(1);
        static const timeval kFiveSeconds = {0, 5000000};
        RIL_requestTimedCallback(SimStateCheckAfterDetached, nullptr, &kFiveSeconds);
        break;
    }
    default:
        break;
    }
    xsimstateforoneimage.store(state);
    ALOGD("[UICC] unsolicitedXSimStatus() xsimstateforoneimage : %d\n", state);
}

extern "C" void SimStateCheckAfterDetached(void* /*param*/)
{
    if (simremovestate.load() == 1) {
        ALOGD("--- [SIM Recovery : Sim Removeed] RIL_UNSOL_ZJX_USIM_REMOVED_STATUS ---");
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_USIM_REMOVED_STATUS, nullptr, 0);
    } else {
        ALOGD("--- [Sim Recovery : already excuted] RIL_UNSOL_ZJX_SIM_STATE_CHANGED ---");
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_SIM_STATE_CHANGED, nullptr, 0);
    }
}

// reach-kept: accessor of the removal state; the recovery reads it through the network call
extern "C" int getsimremovedstatus(void) { return simremovestate.load(); }

extern "C" void setsimremovedstatus(int value) { simremovestate.store(value); }

extern "C" int networkZjxGetSimRemoveState(void)
{
    int value = simremovestate.load();
    ALOGD("--- [SIM Recovery : Sim Removeed] simremovestate: %d ---", value);
    return value;
}

// reach-kept: test hook, the last +XSIM state
extern "C" int getXsimState(void) { return xsimstate.load(); }

extern "C" int getXsimStateForOneImage(void) { return xsimstateforoneimage.load(); }
