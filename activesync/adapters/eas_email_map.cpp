// Email item mapping: a synchronised mail into a library message and back, with the meeting
// request's fields kept in the message's external data block.
#include "eas_email_map.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include <zjx/base/base64.h>
#include <zjx/base/byte_order.h>
#include <zjx/base/hex.h>

#include "eas_platform.h"

namespace {

constexpr const char* kMeetingRequestClass = "IPM.Schedule.Meeting.Request";
constexpr const char* kAttachmentDir = "Messaging/Data/Email";
constexpr size_t kMaxOrganizerText = 255;
constexpr size_t kMaxGlobalObjIdText = 254;
constexpr size_t kMaxContentId = 512;

void SetWord(uint8_t* block, uint32_t offset, int32_t value)
{
    zjx::store_le32(block + offset, static_cast<uint32_t>(value));
}

int32_t Word(const uint8_t* block, uint32_t offset)
{
    return static_cast<int32_t>(zjx::load_le32(block + offset));
}

// Copies at most max characters of text into a field (the block is cleared beforehand).
void PutText(uint8_t* block, uint32_t offset, size_t max, const char* text)
{
    if (text)
        memcpy(block + offset, text, strnlen(text, max));
}

char* CopyOfField(const uint8_t* block, uint32_t offset, size_t size)
{
    const char* p = reinterpret_cast<const char*>(block + offset);
    size_t len = strnlen(p, size);
    char* out = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(len + 1)));
    if (out)
        memcpy(out, p, len);
    return out;
}

int32_t MapMeetingRequest(const EASEmailItem* e, uint8_t* ext)
{
    const EASMeetingRequest& m = e->stMeetingRequest;
    SetWord(ext, EM_EXT_OFF_MEETING, 1);
    if (m.pcStartTime)
        ConvertTimeFormat(
            m.pcStartTime, reinterpret_cast<char*>(ext + EM_EXT_OFF_START), EM_EXT_LEN_TIME);
    if (m.pcEndTime)
        ConvertTimeFormat(
            m.pcEndTime, reinterpret_cast<char*>(ext + EM_EXT_OFF_END), EM_EXT_LEN_TIME);
    if (m.pcDtStamp)
        ConvertTimeFormat(
            m.pcDtStamp, reinterpret_cast<char*>(ext + EM_EXT_OFF_DTSTAMP), EM_EXT_LEN_TIME);
    PutText(ext, EM_EXT_OFF_LOCATION, EM_EXT_LEN_LOCATION - 1, m.pcLocation);
    if (m.pcOrganizer) {
        char* name = ExtractOrganizerName(m.pcOrganizer);
        char* addr = ExtractOrganizerEmailAddr(m.pcOrganizer);
        PutText(ext, EM_EXT_OFF_ORG_NAME, kMaxOrganizerText, name);
        PutText(ext, EM_EXT_OFF_ORG_ADDR, kMaxOrganizerText, addr);
        EAS_freemem(&name);
        EAS_freemem(&addr);
    }
    if (m.pcGlobalObjId) {
        char* hex = B64DecodeGlobalObjId(m.pcGlobalObjId);
        if (hex && strlen(hex) <= kMaxGlobalObjIdText)
            PutText(ext, EM_EXT_OFF_GLOBAL_OBJ_ID, kMaxGlobalObjIdText, hex);
        EAS_freemem(&hex);
    }
    ext[EM_EXT_OFF_RESPONSE_REQUESTED] = static_cast<uint8_t>(m.nResponseRequested & 0xff);
    return EM_OK;
}

int32_t MapAttachments(const EASRespData* w, const EASEmailItem* e, EMMessage* msg)
{
    std::vector<uint8_t> block(EM_ATTACH_INFO_SIZE);
    uint8_t* rec = block.data();
    for (int32_t i = 0; i < EAS_MAX_ATTACHMENTS && e->apstAttachments[i]; ++i) {
        const EASAttachment* a = e->apstAttachments[i];
        memset(rec, 0, block.size());
        SetWord(rec, EM_ATT_OFF_ID, i);
        PutText(rec, EM_ATT_OFF_MSG_SERVER_ID, EM_ATT_LEN_MSG_SERVER_ID - 1, w->pcServerId);
        SetWord(rec, EM_ATT_OFF_SIZE, a->nAttSize);
        PutText(rec, EM_ATT_OFF_DISPLAY_NAME, EM_ATT_LEN_DISPLAY_NAME - 1, a->pcDisplayName);
        PutText(rec, EM_ATT_OFF_FILE_REF, EM_ATT_LEN_FILE_REF - 1, a->pcAttName);
        if (a->nIsInline == 1) {
            rec[EM_ATT_OFF_FLAGS] = EM_ATT_FLAG_INLINE;
            if (a->pcAttOid && strlen(a->pcAttOid) <= kMaxContentId)
                PutText(rec, EM_ATT_OFF_CONTENT_ID, kMaxContentId, a->pcAttOid);
        } else {
            rec[EM_ATT_OFF_FLAGS] = EM_ATT_FLAG_ORDINARY;
        }
        SetWord(rec, EM_ATT_OFF_STATUS, EM_ATT_STATUS_NOT_DOWNLOADED);
        int r = emailAdapt_SetAttachInfo(msg, i, rec, nullptr);
        if (r != EM_OK)
            return r;
    }
    return EM_OK;
}

} // namespace

extern "C" {

int32_t MappingImportance2Priority(int32_t nImportance)
{
    return nImportance == 0 ? 1 : nImportance == 2 ? 3 : 2;
}

int32_t MappingPriority2Importance(int32_t nPriority)
{
    return nPriority == 1 ? 0 : nPriority == 3 ? 2 : 1;
}

uint32_t EBase64_DecodeLen(uint32_t ulLen) { return (ulLen + 3) / 4 * 3 + 1; }

uint32_t EBase64_Decode(uint8_t* pOut, const char* pcText)
{
    if (!pOut || !pcText)
        return 0;
    // The text ends at its first byte outside the alphabet (the padding, the terminator).
    const size_t length = strlen(pcText);
    zjx::Base64Decoded decoded;
    if (!zjx::base64_decode(pcText, std::span<uint8_t>(pOut, zjx::base64_decoded_max(length)),
            zjx::Base64Form::SextetsToFirstOther, decoded))
        return 0;
    return static_cast<uint32_t>(decoded.bytes);
}

char* B64DecodeGlobalObjId(const char* pcText)
{
    if (!pcText)
        return nullptr;
    uint32_t len = EBase64_DecodeLen(static_cast<uint32_t>(strlen(pcText)));
    uint8_t* bytes = static_cast<uint8_t*>(EAS_malloc(len + 1));
    char* hex = static_cast<char*>(EAS_malloc(2 * len + 1));
    if (!bytes || !hex) {
        EAS_freemem(&bytes);
        EAS_freemem(&hex);
        return nullptr;
    }
    uint32_t n = EBase64_Decode(bytes, pcText);
    zjx::hex_encode(std::span<const uint8_t>(bytes, n), hex);
    EAS_freemem(&bytes);
    return hex;
}

namespace {
char* Between(const char* value, char open, char close)
{
    if (!value)
        return nullptr;
    const char* a = strchr(value, open);
    if (!a)
        return nullptr;
    const char* b = strchr(a + 1, close);
    if (!b)
        return nullptr;
    size_t len = static_cast<size_t>(b - a - 1);
    char* out = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(len + 1)));
    if (out)
        memcpy(out, a + 1, len);
    return out;
}
} // namespace

char* ExtractOrganizerName(const char* pcValue) { return Between(pcValue, '"', '"'); }
char* ExtractOrganizerEmailAddr(const char* pcValue) { return Between(pcValue, '<', '>'); }

void ConvertTimeFormat(const char* pcTime, char* pcBuf, uint32_t ulSize)
{
    if (!pcBuf || ulSize == 0)
        return;
    memset(pcBuf, 0, ulSize);
    if (!pcTime || strnlen(pcTime, 19) < 19 || ulSize < 17)
        return;
    // Characters 0-3, 5-6, 8-9, 10-12, 14-15, 17-18 and a closing Z.
    static const int kKeep[] = {0, 1, 2, 3, 5, 6, 8, 9, 10, 11, 12, 14, 15, 17, 18};
    uint32_t o = 0;
    for (int k : kKeep)
        pcBuf[o++] = pcTime[k];
    pcBuf[o] = 'Z';
}

int32_t GetFileFullPath(int32_t nMsgId, const char* pcFileName, char* pcBuf, uint32_t ulSize)
{
    if (!pcBuf || !pcFileName)
        return EM_ERR_INVALID_ARG;
    int n
        = snprintf(nullptr, 0, "%s/%ld/%s", kAttachmentDir, static_cast<long>(nMsgId), pcFileName);
    if (n < 0 || static_cast<uint32_t>(n) + 1 > ulSize)
        return 3;
    snprintf(pcBuf, ulSize, "%s/%ld/%s", kAttachmentDir, static_cast<long>(nMsgId), pcFileName);
    return 1;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
const char* GetFileName(const char* pcPath)
{
    if (!pcPath)
        return nullptr;
    const char* slash = strchr(pcPath, '/');
    return slash ? slash + 1 : pcPath;
}

int32_t GetAddress(EMMessage* pMsg, int nList, char** ppcText)
{
    int len = emMessage_GetAddressLength(pMsg, nList);
    if (len <= 0)
        return EM_OK;
    char* text = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(len + 1)));
    if (!text)
        return 2;
    int r = emMessage_GetAddress(pMsg, nList, text, static_cast<uint32_t>(len + 1));
    if (r != EM_OK) {
        EAS_freemem(&text);
        return r;
    }
    *ppcText = text;
    return EM_OK;
}

int32_t MappingItem2Msg(EASRespData* pstWrap, EMMessage* pMsg)
{
    std::vector<uint8_t> block(EM_EXTERNAL_DATA_SIZE);
    uint8_t* ext = block.data();
    if (!pstWrap || !pstWrap->pstItem)
        return EM_OK;
    const EASEmailItem* e = static_cast<const EASEmailItem*>(pstWrap->pstItem);
    int r = EM_OK;
    if (e->pcTo && (r = emMessage_SetAddress(pMsg, 0, e->pcTo)) != EM_OK)
        return r;
    if (e->pcFrom && (r = emMessage_SetAddress(pMsg, 1, e->pcFrom)) != EM_OK)
        return r;
    if (e->pcCc && (r = emMessage_SetAddress(pMsg, 2, e->pcCc)) != EM_OK)
        return r;
    if (e->pcSubject && (r = emMessage_SetSubject(pMsg, e->pcSubject)) != EM_OK)
        return r;
    if ((r = emMessage_SetReadMark(pMsg, e->nRead)) != EM_OK)
        return r;
    r = e->pcDateReceived ? emailAdapt_SetDateByUTC(pMsg, e->pcDateReceived)
                          : emailAdapt_SetRetrieved(pMsg);
    if (r != EM_OK)
        return r;
    if ((r = MapAttachments(pstWrap, e, pMsg)) != EM_OK)
        return r;
    if (e->pcBody) {
        int32_t len = static_cast<int32_t>(strlen(e->pcBody));
        ext[EM_EXT_OFF_TRUNCATED] = e->nBodyTruncated == 1 ? 1 : 0;
        SetWord(ext, EM_EXT_OFF_PLAIN_FULL, e->nBodyTruncated == 1 ? e->nBodySize : len);
        SetWord(ext, EM_EXT_OFF_PLAIN_STORED, len);
        r = emailAdapt_AppendBodyData(pMsg, e->pcBody, e->nBodySize, 0);
    } else if (e->pcData) {
        int32_t len = static_cast<int32_t>(strlen(e->pcData));
        ext[EM_EXT_OFF_TRUNCATED] = e->nTruncated == 1 ? 1 : 0;
        SetWord(ext, EM_EXT_OFF_DATA_FULL, e->nEstimatedDataSize);
        SetWord(ext, EM_EXT_OFF_DATA_STORED, e->nTruncated == 1 ? len : e->nEstimatedDataSize);
        r = emailAdapt_AppendBodyData(pMsg, e->pcData, e->nBodySize, 1);
    }
    if (r != EM_OK)
        return r;
    uint8_t option[EM_MSG_OPTION_SIZE] = {};
    SetWord(option, 0, MappingImportance2Priority(e->nImportance));
    if ((r = emEmailMessage_SetOption(pMsg, option, sizeof(option))) != EM_OK)
        return r;
    if (e->pcMessageClass && strcmp(e->pcMessageClass, kMeetingRequestClass) == 0)
        MapMeetingRequest(e, ext);
    PutText(ext, EM_EXT_OFF_SERVER_ID, EM_EXT_LEN_SERVER_ID - 1, pstWrap->pcServerId);
    return emEmailMessage_SetExternalData(pMsg, ext, EM_EXTERNAL_DATA_SIZE);
}

int32_t MappingMsg2Item(EMMessage* pMsg, EASRespData* pstWrap)
{
    if (!pstWrap)
        return 2;
    if (!pstWrap->pstItem) {
        pstWrap->pstItem = EAS_malloc(sizeof(EASEmailItem));
        if (!pstWrap->pstItem)
            return 2;
    }
    EASEmailItem* e = static_cast<EASEmailItem*>(pstWrap->pstItem);
    int r = GetAddress(pMsg, 0, &e->pcTo);
    if (r == EM_OK)
        r = GetAddress(pMsg, 1, &e->pcFrom);
    if (r == EM_OK)
        r = GetAddress(pMsg, 2, &e->pcCc);
    if (r != EM_OK)
        return r;
    int len = emMessage_GetSubjectLength(pMsg);
    if (len > 0) {
        e->pcSubject = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(len + 1)));
        if (!e->pcSubject)
            return 2;
        emMessage_GetSubject(pMsg, e->pcSubject, static_cast<uint32_t>(len + 1));
    }
    e->nRead = emMessage_GetReadMark(pMsg) == 1 ? 1 : 0;
    e->pcDateReceived = static_cast<char*>(EAS_malloc(EM_EXT_LEN_TIME));
    if (!e->pcDateReceived)
        return 2;
    emailAdapt_GetUTC(pMsg, EM_EXT_LEN_TIME, e->pcDateReceived);
    e->nBodySize = emMessage_GetTextContentLength(pMsg);
    if (e->nBodySize > 0) {
        e->pcBody = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(e->nBodySize + 1)));
        if (!e->pcBody)
            return 2;
        emMessage_GetTextContent(pMsg, e->pcBody, static_cast<uint32_t>(e->nBodySize + 1));
        e->pcBody[e->nBodySize] = '\0';
    }
    uint8_t option[EM_MSG_OPTION_SIZE] = {};
    emEmailMessage_GetOption(pMsg, option, sizeof(option));
    e->nImportance = MappingPriority2Importance(Word(option, 0));
    std::vector<uint8_t> block(EM_ATTACH_INFO_SIZE);
    uint8_t* rec = block.data();
    int count = emailAdapt_GetAttachCount(pMsg);
    for (int i = 0, slot = 0; i < count && i < EAS_MAX_ATTACHMENTS; ++i) {
        memset(rec, 0, block.size());
        if (emailAdapt_GetAttachInfo(pMsg, i, rec) != EM_OK)
            continue;
        EASAttachment* a = static_cast<EASAttachment*>(EAS_malloc(sizeof(EASAttachment)));
        if (!a)
            return 2;
        e->apstAttachments[slot++] = a;
        a->nAttSize = Word(rec, EM_ATT_OFF_SIZE);
        a->pcAttName = CopyOfField(rec, EM_ATT_OFF_FILE_NAME, EM_ATT_LEN_FILE_NAME);
        a->pcDisplayName = CopyOfField(rec, EM_ATT_OFF_DISPLAY_NAME, EM_ATT_LEN_DISPLAY_NAME);
        if (!a->pcAttName || !a->pcDisplayName)
            return 2;
    }
    std::vector<uint8_t> ext(EM_EXTERNAL_DATA_SIZE);
    r = emEmailMessage_GetExternalData(pMsg, ext.data(), EM_EXTERNAL_DATA_SIZE);
    e->nBodyTruncated = ext[EM_EXT_OFF_TRUNCATED] == 1 ? 1 : 0;
    return r;
}

int32_t FreeEmailElementItem(EASRespData* pstWrap)
{
    if (!pstWrap || !pstWrap->pstItem)
        return 1;
    EASEmailItem* e = static_cast<EASEmailItem*>(pstWrap->pstItem);
    EAS_freemem(&e->pcBody);
    EAS_freemem(&e->pcTo);
    EAS_freemem(&e->pcCc);
    EAS_freemem(&e->pcSubject);
    // From and the received date are filled by the read-back too; they go with the rest.
    EAS_freemem(&e->pcFrom);
    EAS_freemem(&e->pcDateReceived);
    for (auto& a : e->apstAttachments) {
        if (!a)
            break;
        EAS_freemem(&a->pcAttName);
        EAS_freemem(&a->pcDisplayName);
        EAS_freemem(&a);
    }
    return 1;
}

} // extern "C"
