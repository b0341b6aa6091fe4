// Payload copies driven by a field layout per record: 'i' a 32-bit int, 's' a string, 'e' a
// string whose empty text becomes null, 'u' a pointer to a 16-byte user-to-user record, 'q' a
// pointer to a QoS profile, 'c' an int count followed by 'a', a pointer to that many ints, and
// 'l' a list of eight strings that ends at its first null. Offsets follow the machine's natural
// alignment, as the daemon's own structures do.
#define LOG_TAG "RIL"

#include "ril_request_copy.h"

#include "ril_helpers.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <log/log.h>

namespace {

constexpr size_t kPointer = sizeof(void*);
constexpr size_t kUserToUserSize = 16;
constexpr int kDataCallListSize = 8;
const char kQosLayout[] = "iiiiiiissiiiii";

struct Field {
    char kind;
    size_t offset;
};

size_t fieldSize(char kind) { return kind == 'i' || kind == 'c' ? sizeof(int32_t) : kPointer; }

size_t alignUp(size_t value, size_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Offset of every field of the layout, and the record size; a list counts as eight strings.
size_t layoutFields(const char* layout, Field* fields, int* count)
{
    size_t offset = 0;
    int n = 0;
    for (const char* kind = layout; *kind != '\0'; kind++) {
        int repeat = *kind == 'l' ? kDataCallListSize : 1;
        for (int i = 0; i < repeat; i++) {
            size_t size = fieldSize(*kind);
            offset = alignUp(offset, size);
            if (fields != nullptr) {
                fields[n] = {*kind, offset};
            }
            n++;
            offset += size;
        }
    }
    if (count != nullptr) {
        *count = n;
    }
    return alignUp(offset, kPointer);
}

size_t layoutSize(const char* layout) { return layoutFields(layout, nullptr, nullptr); }

template <typename T> T readAt(const void* record, size_t offset)
{
    T value;
    memcpy(&value, static_cast<const char*>(record) + offset, sizeof(T));
    return value;
}

template <typename T> void writeAt(void* record, size_t offset, T value)
{
    memcpy(static_cast<char*>(record) + offset, &value, sizeof(T));
}

char* duplicate(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

void freeRecord(const char* layout, void* record);

void* copyRecord(const char* layout, const void* source)
{
    Field fields[64];
    int count = 0;
    size_t size = layoutFields(layout, fields, &count);
    void* copy = calloc(1, size);
    if (copy == nullptr) {
        return nullptr;
    }
    bool listEnded = false;
    int32_t lastCount = 0;
    for (int i = 0; i < count; i++) {
        const Field& field = fields[i];
        switch (field.kind) {
        case 'i':
            writeAt(copy, field.offset, readAt<int32_t>(source, field.offset));
            break;
        case 'c':
            lastCount = readAt<int32_t>(source, field.offset);
            writeAt(copy, field.offset, lastCount);
            break;
        case 's':
            writeAt(copy, field.offset, duplicate(readAt<const char*>(source, field.offset)));
            break;
        case 'e': {
            const char* text = readAt<const char*>(source, field.offset);
            writeAt(
                copy, field.offset, text != nullptr && text[0] != '\0' ? duplicate(text) : nullptr);
            break;
        }
        case 'l': {
            const char* text = listEnded ? nullptr : readAt<const char*>(source, field.offset);
            listEnded = listEnded || text == nullptr;
            writeAt(copy, field.offset, duplicate(text));
            break;
        }
        case 'u': {
            const void* block = readAt<const void*>(source, field.offset);
            void* blockCopy = nullptr;
            if (block != nullptr && (blockCopy = malloc(kUserToUserSize)) != nullptr) {
                memcpy(blockCopy, block, kUserToUserSize);
            }
            writeAt(copy, field.offset, blockCopy);
            break;
        }
        case 'q': {
            const void* profile = readAt<const void*>(source, field.offset);
            writeAt(
                copy, field.offset, profile != nullptr ? copyRecord(kQosLayout, profile) : nullptr);
            break;
        }
        case 'a': {
            const int32_t* values = readAt<const int32_t*>(source, field.offset);
            int32_t* valuesCopy = nullptr;
            if (values != nullptr && lastCount > 0 && lastCount <= 4096
                && (valuesCopy = static_cast<int32_t*>(
                        malloc(sizeof(int32_t) * static_cast<size_t>(lastCount))))
                    != nullptr) {
                memcpy(valuesCopy, values, sizeof(int32_t) * static_cast<size_t>(lastCount));
            }
            writeAt(copy, field.offset, valuesCopy);
            break;
        }
        default:
            break;
        }
    }
    return copy;
}

void freeRecord(const char* layout, void* record)
{
    if (record == nullptr) {
        return;
    }
    Field fields[64];
    int count = 0;
    size_t size = layoutFields(layout, fields, &count);
    int32_t lastCount = 0;
    for (int i = 0; i < count; i++) {
        const Field& field = fields[i];
        switch (field.kind) {
        case 'c':
            lastCount = readAt<int32_t>(record, field.offset);
            break;
        case 's':
        case 'e':
        case 'l':
            zeroAndFreeString(readAt<char*>(record, field.offset));
            break;
        case 'u':
            zeroAndFree(readAt<void*>(record, field.offset), kUserToUserSize);
            break;
        case 'q':
            freeRecord(kQosLayout, readAt<void*>(record, field.offset));
            break;
        case 'a':
            zeroAndFree(readAt<void*>(record, field.offset),
                lastCount > 0 ? sizeof(int32_t) * static_cast<size_t>(lastCount) : 0);
            break;
        default:
            break;
        }
    }
    zeroAndFree(record, size);
}

bool validInput(const char* name, const void* data, size_t datalen, size_t needed)
{
    if (data == nullptr || datalen == 0) {
        ALOGE("%s: Invalid data", name);
        return false;
    }
    if (datalen < needed) {
        // A short payload would be read past its end.
        ALOGE("%s: Invalid data (length %zu, record %zu)", name, datalen, needed);
        return false;
    }
    return true;
}

void* copyLayout(const char* name, const char* layout, void* data, size_t datalen)
{
    if (!validInput(name, data, datalen, layoutSize(layout))) {
        return nullptr;
    }
    return copyRecord(layout, data);
}

void* copyFlat(const char* name, size_t size, void* data, size_t datalen)
{
    if (!validInput(name, data, datalen, size)) {
        return nullptr;
    }
    void* copy = malloc(size);
    if (copy != nullptr) {
        memcpy(copy, data, size);
    }
    return copy;
}

// Pointer array to records of recordSize bytes: one allocation, pointers first.
void* copyPointerArray(const char* name, size_t recordSize, void* data, size_t datalen)
{
    if (!validInput(name, data, datalen, kPointer)) {
        return nullptr;
    }
    size_t count = datalen / kPointer;
    auto* block = static_cast<char*>(calloc(count, kPointer + recordSize));
    if (block == nullptr) {
        return nullptr;
    }
    auto** pointers = reinterpret_cast<void**>(block);
    char* records = block + count * kPointer;
    for (size_t i = 0; i < count; i++) {
        const void* source = static_cast<void**>(data)[i];
        if (source != nullptr) {
            memcpy(records + i * recordSize, source, recordSize);
        }
        pointers[i] = records + i * recordSize;
    }
    return block;
}

struct NamedLayout {
    const char* name;
    const char* layout;
};

const NamedLayout kLayouts[] = {
    {"IntString", "is"},
    {"Dial", "siu"},
    {"DialExt", "sisiiss"},
    {"ZjxVideoDial", "si"},
    {"StartDtmf", "si"},
    {"CallForward", "iiiiei"},
    {"SIM_IO", "iisiiiss"},
    {"ZjxRestrictedUiccIo", "iiisiiis"},
    {"ZjxFacilityLock", "ssi"},
    {"ZjxPhonebookEntry", "isisississ"},
    {"ZjxPreferredOperatorList", "issiii"},
    {"ZjxOperator", "iisi"},
    {"ZjxServiceCenterAddr", "si"},
    {"ZjxSendMessageFromStorage", "isi"},
    {"ZjxVoiceMailNumber", "isi"},
    {"ZjxManualResponse", "isi"},
    {"ZjxEnterDataState", "sca"},
    {"SCB", "iss"},
    {"SmsWrite", "iss"},
    {"Alarm", "siissi"},
    {"TFT", "isis"},
    {"IMS", "iisii"},
    {"AuthType", "iiss"},
    {"ZjxPacketFilter", "iiisissisi"},
    {"ZjxServiceProfileQuality", kQosLayout},
    {"ZjxDataCall", "iisssssssqql"},
    {"ZjxUiccLogicalChannelAccess", "iis"},
};

const char* layoutOf(const char* name)
{
    for (const NamedLayout& entry : kLayouts) {
        if (strcmp(entry.name, name) == 0) {
            return entry.layout;
        }
    }
    return nullptr;
}

} // namespace

extern "C" size_t requestRecordSize(const char* name)
{
    const char* layout = name != nullptr ? layoutOf(name) : nullptr;
    return layout != nullptr ? layoutSize(layout) : 0;
}

extern "C" void* copyRequestVoid(void* data, size_t /*datalen*/) { return data; }

extern "C" void cleanupVoid(void* /*copy*/, size_t /*datalen*/) { }

extern "C" void* copyRequestRaw(void* data, size_t /*datalen*/) { return data; }

extern "C" void cleanupRaw(void* /*copy*/, size_t /*datalen*/) { }

extern "C" void* copyRequestInts(void* data, size_t datalen)
{
    if (!validInput("copyRequestInts", data, datalen, 0)) {
        return nullptr;
    }
    void* copy = malloc(datalen);
    if (copy != nullptr) {
        memcpy(copy, data, datalen);
    }
    return copy;
}

extern "C" void cleanupInts(void* copy, size_t datalen)
{
    zeroAndFree(copy, copy != nullptr ? datalen : 0);
}

extern "C" void* copyRequestString(void* data, size_t datalen)
{
    if (!validInput("copyRequestString", data, datalen, 0)) {
        return nullptr;
    }
    // The daemon's length counts the terminating NUL; the copy is terminated either way.
    auto* copy = static_cast<char*>(malloc(datalen + 1));
    if (copy != nullptr) {
        memcpy(copy, data, datalen);
        copy[datalen] = '\0';
    }
    return copy;
}

extern "C" void cleanupString(void* copy, size_t /*datalen*/)
{
    zeroAndFreeString(static_cast<char*>(copy));
}

extern "C" void* copyRequestStrings(void* data, size_t datalen)
{
    if (!validInput("copyRequestStrings", data, datalen, kPointer)) {
        return nullptr;
    }
    size_t count = datalen / kPointer;
    auto** copy = static_cast<char**>(calloc(count, kPointer));
    if (copy == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        copy[i] = duplicate(static_cast<char**>(data)[i]);
    }
    return copy;
}

extern "C" void cleanupStrings(void* copy, size_t datalen)
{
    if (copy == nullptr) {
        return;
    }
    size_t count = datalen / kPointer;
    for (size_t i = 0; i < count; i++) {
        zeroAndFreeString(static_cast<char**>(copy)[i]);
    }
    zeroAndFree(copy, count * kPointer);
}

#define RIL_LAYOUT_COPY(name, logName)                                                             \
    extern "C" void* copyRequest##name(void* data, size_t datalen)                                 \
    {                                                                                              \
        return copyLayout(logName, layoutOf(#name), data, datalen);                                \
    }                                                                                              \
    extern "C" void cleanup##name(void* copy, size_t /*datalen*/)                                  \
    {                                                                                              \
        freeRecord(layoutOf(#name), copy);                                                         \
    }

RIL_LAYOUT_COPY(IntString, "copyRequestIntString")
RIL_LAYOUT_COPY(Dial, "copyRequestDial")
RIL_LAYOUT_COPY(DialExt, "copyRequestDialExt")
RIL_LAYOUT_COPY(ZjxVideoDial, "copyRequestZjxVideoDial")
RIL_LAYOUT_COPY(StartDtmf, "copyRequestStartDtmf")
RIL_LAYOUT_COPY(CallForward, "copyRequestCallForward")
RIL_LAYOUT_COPY(SIM_IO, "copyRequestSIM_IO")
RIL_LAYOUT_COPY(ZjxRestrictedUiccIo, "copyRequestZjxRestrictedUiccIo")
RIL_LAYOUT_COPY(ZjxFacilityLock, "copyRequestZjxFacilityLock")
RIL_LAYOUT_COPY(ZjxPhonebookEntry, "copyRequestZjxPhonebookEntry")
RIL_LAYOUT_COPY(ZjxPreferredOperatorList, "copyRequestZjxPreferredOperatorList")
RIL_LAYOUT_COPY(ZjxOperator, "copyRequestZjxOperator")
RIL_LAYOUT_COPY(ZjxServiceCenterAddr, "copyRequestZjxServiceCenterAddr")
RIL_LAYOUT_COPY(ZjxSendMessageFromStorage, "copyRequestZjxSendMessageFromStorage")
RIL_LAYOUT_COPY(ZjxVoiceMailNumber, "copyRequestZjxVoiceMailNumber")
RIL_LAYOUT_COPY(ZjxManualResponse, "copyRequestEnterDataState")
RIL_LAYOUT_COPY(ZjxEnterDataState, "copyRequestZjxEnterDataState")
RIL_LAYOUT_COPY(SCB, "copyRequestSCB")
RIL_LAYOUT_COPY(SmsWrite, "copyRequestSmsWrite")
RIL_LAYOUT_COPY(Alarm, "copyRequestAlarm")
RIL_LAYOUT_COPY(TFT, "copyRequestTFT")
RIL_LAYOUT_COPY(IMS, "copyRequestIMS")
RIL_LAYOUT_COPY(ZjxPacketFilter, "copyRequestPacketFilter")
RIL_LAYOUT_COPY(ZjxServiceProfileQuality, "copyRequestZjxServiceProfileQuality")
RIL_LAYOUT_COPY(ZjxDataCall, "copyRequestDataCall")
RIL_LAYOUT_COPY(ZjxUiccLogicalChannelAccess, "copyRequestZjxUiccLogicalChannelAccess")

extern "C" void* copyRequestAuthType(void* data, size_t datalen)
{
    return copyLayout("copyRequestAuthType", layoutOf("AuthType"), data, datalen);
}

extern "C" void cleanupAuthType(void* copy, size_t /*datalen*/)
{
    ALOGD("cleanupAuthType started");
    freeRecord(layoutOf("AuthType"), copy);
    ALOGD("cleanupAuthType ended");
}

#define RIL_FLAT_COPY(name, size)                                                                  \
    extern "C" void* copyRequest##name(void* data, size_t datalen)                                 \
    {                                                                                              \
        return copyFlat("copyRequest" #name, size, data, datalen);                                 \
    }                                                                                              \
    extern "C" void cleanup##name(void* copy, size_t /*datalen*/)                                  \
    {                                                                                              \
        zeroAndFree(copy, copy != nullptr ? size : 0);                                             \
    }

RIL_FLAT_COPY(ZjxTextModeParameters, 16)
RIL_FLAT_COPY(DataCounter, 20)
RIL_FLAT_COPY(CdmaSms, 372)
RIL_FLAT_COPY(CdmaSmsAck, 8)
RIL_FLAT_COPY(RilCdmaSmsWriteArgs, 376)

extern "C" void* copyRequestCdmaBrSmsCnf(void* data, size_t datalen)
{
    return copyPointerArray("copyRequestCdmaBrSmsCnf", 12, data, datalen);
}

extern "C" void cleanupCdmaBrSmsCnf(void* copy, size_t datalen)
{
    zeroAndFree(copy, copy != nullptr ? datalen / kPointer * (kPointer + 12) : 0);
}

// reach-kept: copy pair carried without a request that uses it
extern "C" void* copyRequestGsmBrSmsCnf(void* data, size_t datalen)
{
    return copyPointerArray("copyRequestGsmBrSmsCnf", 20, data, datalen);
}

// reach-kept: copy pair carried without a request that uses it
extern "C" void cleanupGsmBrSmsCnf(void* copy, size_t datalen)
{
    zeroAndFree(copy, copy != nullptr ? datalen / kPointer * (kPointer + 20) : 0);
}

// reach-kept: release of a QoS record for callers that hold one
extern "C" void freeQosProfile(void* profile) { freeRecord(kQosLayout, profile); }

// reach-kept: data-call release carried without a request that uses it
extern "C" void freeDataCall(void* dataCall) { freeRecord(layoutOf("ZjxDataCall"), dataCall); }
