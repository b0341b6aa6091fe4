// The email store adapter over the email core library: synchronised mail is stored, changed,
// removed and read back as library messages found by their server id, attachments are saved
// and tracked, and every stored change is told to the email application.
#include "eas_email_adapt.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include <zjx/base/byte_order.h>

#include "eas_account.h"
#include "eas_email_map.h"
#include "eas_jni_bridge.h"
#include "eas_platform.h"

namespace {

constexpr int32_t kMaxMessageSize = 7000000;
constexpr uint32_t kServerIdBuffer = 65;
constexpr int kLibResult20002 = 0x20002;
constexpr int kLibNoMemory = 2;
constexpr int32_t kRespCodeAccountReady = 27;
constexpr int32_t kRespCodePolicy = 26;
constexpr int32_t kReqCodePolicy = 23;
constexpr int32_t kReqCodeGal = 17;
constexpr int32_t kReqCodeListRefresh = 27;

// The message object of one operation, destroyed on every way out.
struct Message {
    EMMessage* msg = emMessage_Create(4);
    Message() = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    ~Message() { Release(); }
    void Release()
    {
        if (msg)
            emMessage_Destroy(msg);
        msg = nullptr;
    }
    // Replaces the object by a stored message.
    int Load(int32_t msgId)
    {
        Release();
        return emStorage_LoadMessage(msgId, &msg);
    }
};

int32_t AccountIndex()
{
    EMAccountInfo account;
    return GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account);
}

int32_t g_storedChanges = 0;

void NotifyStored(int32_t operation, int32_t msgId)
{
    if (operation != EAS_UI_OP_NONE)
        ++g_storedChanges;
    EmailAdapt_PostProgressInfoToEmailList(
        g_nReqCode, operation, nullptr, 1, 0, msgId, AccountIndex(), -1, 0);
}

void Post(EASUINotifyData* rec, int32_t respCode) { JNI_PostEventToExternalApp(0, respCode, rec); }

bool HasMime(const EASRespData* w)
{
    return w->pstItem && static_cast<const EASEmailItem*>(w->pstItem)->pcMIMEData;
}

} // namespace

extern "C" {

int32_t EmailAdapt_StoredChangeCount(void) { return g_storedChanges; }

int32_t MakeEmailResult(int nLibResult)
{
    switch (nLibResult) {
    case EM_OK:
        return EMAIL_ADAPT_DONE;
    case kLibResult20002:
        return EMAIL_ADAPT_FAILED_20002;
    case kLibNoMemory:
        return EMAIL_ADAPT_NO_MEMORY;
    case EM_ERR_STORAGE_FULL:
        return EMAIL_ADAPT_STORAGE_FULL;
    default:
        return EMAIL_ADAPT_FAILED;
    }
}

int32_t EmailAdapt_AddItem(EASRespData* w)
{
    if (!w)
        return EMAIL_ADAPT_FAILED;
    Message m;
    if (!m.msg)
        return EMAIL_ADAPT_NO_MEMORY;
    int32_t folder = 0, msgId = 0;
    int r = w->pcServerId ? emailAdapt_GetMsgIDByServerID(w->pcServerId, &folder, &msgId)
                          : EM_ERR_NOT_FOUND;
    if (r == EM_OK) {
        if (msgId != 0)
            return EMAIL_ADAPT_DONE; // stored already
        if ((r = m.Load(0)) != EM_OK)
            return MakeEmailResult(r);
        emMessage_RemoveContent(m.msg);
    } else if ((r = emailAdapt_GetMsgBoxIDByServerID(w->pcCollectionId, &folder)) != EM_OK) {
        return MakeEmailResult(r);
    }
    if (HasMime(w))
        return EMAIL_ADAPT_DONE; // MIME data is stored by EmailAdapt_AddMimeItem
    if ((r = MappingItem2Msg(w, m.msg)) != EM_OK)
        return MakeEmailResult(r);
    r = emStorage_SaveMessage(folder, m.msg, &msgId);
    if (r == EM_OK)
        NotifyStored(EAS_UI_OP_MAIL_ADDED, msgId);
    return MakeEmailResult(r);
}

int32_t EmailAdapt_AddMimeItem(EASRespData* w, uint32_t ulMimeLen)
{
    if (!w)
        return EMAIL_ADAPT_FAILED;
    Message m;
    if (!m.msg)
        return EMAIL_ADAPT_NO_MEMORY;
    int32_t folder = 0, msgId = 0;
    int r = w->pcServerId ? emailAdapt_GetMsgIDByServerID(w->pcServerId, &folder, &msgId)
                          : EM_ERR_NOT_FOUND;
    if (r == EM_OK) {
        if ((r = m.Load(msgId)) != EM_OK)
            return MakeEmailResult(r);
        emMessage_RemoveContent(m.msg);
    } else if ((r = emailAdapt_GetMsgBoxIDByServerID(w->pcCollectionId, &folder)) != EM_OK) {
        return MakeEmailResult(r);
    }
    if (!HasMime(w))
        return EMAIL_ADAPT_DONE;
    const EASEmailItem* e = static_cast<const EASEmailItem*>(w->pstItem);
    r = emEmailStorage_SaveMIMEToHNEML(folder, e->pcMIMEData, ulMimeLen, &msgId);
    if (r == EM_OK)
        NotifyStored(EAS_UI_OP_NONE, msgId);
    return MakeEmailResult(r);
}

int32_t EmailAdapt_ProcessFetchedData(EASRespData* w) { return EmailAdapt_AddItem(w); }

int32_t EmailAdapt_ProcessFetchedMIMEData(EASRespData* w, uint32_t ulMimeLen)
{
    return EmailAdapt_AddMimeItem(w, ulMimeLen);
}

int32_t EmailAdapt_ChangeItem(EASRespData* w, EASEmailChanged* mask)
{
    if (!w || !mask || !w->pstItem)
        return EMAIL_ADAPT_FAILED;
    int32_t folder = 0, msgId = 0;
    int r = emailAdapt_GetMsgIDByServerID(w->pcServerId, &folder, &msgId);
    if (r != EM_OK)
        return MakeEmailResult(r);
    Message m;
    if (!m.msg)
        return EMAIL_ADAPT_NO_MEMORY;
    if ((r = m.Load(msgId)) != EM_OK)
        return MakeEmailResult(r);
    const EASEmailItem* e = static_cast<const EASEmailItem*>(w->pstItem);
    // The mask: the number of email elements, then their indices in arrival order.
    uint16_t count = mask->ausSlots[0];
    r = EM_OK;
    for (uint16_t i = 0; i < count && i + 1u < sizeof(mask->ausSlots) / 2; ++i) {
        switch (mask->ausSlots[i + 1]) {
        case 1: // Body
            r = emMessage_RemoveContent(m.msg);
            if (r == EM_OK && e->pcBody)
                r = emMessage_AddTextContent(m.msg, e->pcBody, static_cast<uint32_t>(e->nBodySize));
            break;
        case 3: { // BodyTruncated
            std::vector<uint8_t> ext(EM_EXTERNAL_DATA_SIZE);
            r = emEmailMessage_GetExternalData(m.msg, ext.data(), EM_EXTERNAL_DATA_SIZE);
            ext[EM_EXT_OFF_TRUNCATED] = e->nBodyTruncated == 1 ? 1 : 0;
            if (r == EM_OK)
                r = emEmailMessage_SetExternalData(m.msg, ext.data(), EM_EXTERNAL_DATA_SIZE);
            break;
        }
        case 4:
        case 17: // Cc, CC
            r = emMessage_SetAddress(m.msg, 2, e->pcCc ? e->pcCc : "");
            break;
        case 7: // From
            r = emMessage_SetAddress(m.msg, 1, e->pcFrom ? e->pcFrom : "");
            break;
        case 12: // Read
            r = emMessage_SetReadMark(m.msg, e->nRead == 1 ? 1 : 0);
            break;
        case 14: // Subject
            r = emMessage_SetSubject(m.msg, e->pcSubject ? e->pcSubject : "");
            break;
        case 16: // To
            r = emMessage_SetAddress(m.msg, 0, e->pcTo ? e->pcTo : "");
            break;
        default:
            break;
        }
    }
    if (r != EM_OK)
        return MakeEmailResult(r);
    NotifyStored(EAS_UI_OP_MAIL_CHANGED, msgId);
    return MakeEmailResult(emStorage_SaveMessage(folder, m.msg, &msgId));
}

int32_t EmailAdapt_DeleteItem(const char* pcServerId)
{
    int32_t folder = 0, msgId = 0;
    int r = emailAdapt_GetMsgIDByServerID(pcServerId, &folder, &msgId);
    if (r != EM_OK)
        return MakeEmailResult(r);
    r = emStorage_RemoveMessageAndLog(AccountIndex(), folder, msgId, 1);
    if (r == EM_OK)
        NotifyStored(EAS_UI_OP_MAIL_DELETED, msgId);
    return MakeEmailResult(r);
}

int32_t EmailAdapt_FetchItem(EASRespData* w)
{
    if (!w)
        return EMAIL_ADAPT_FAILED;
    int32_t folder = 0, msgId = 0;
    int r = emailAdapt_GetMsgIDByServerID(w->pcServerId, &folder, &msgId);
    if (r != EM_OK) {
        EAS_LOG("[EAS_EmailAdapt] fetch of mail %s: not in the store",
            w->pcServerId ? w->pcServerId : "");
        return MakeEmailResult(r);
    }
    char coll[kServerIdBuffer] = {};
    if (emailAdapt_GetServerIDByMsgBoxID(folder, coll, sizeof(coll)) == EM_OK) {
        char* copy = EAS_strdup(coll);
        if (copy) {
            EAS_freemem(&w->pcCollectionId);
            w->pcCollectionId = copy;
        }
    }
    Message m;
    if (!m.msg)
        return EMAIL_ADAPT_NO_MEMORY;
    if ((r = m.Load(msgId)) == EM_OK)
        r = MappingMsg2Item(m.msg, w);
    if (r != EM_OK) {
        FreeEmailElementItem(w);
        return MakeEmailResult(r);
    }
    return EMAIL_ADAPT_DONE;
}

int32_t EmailAdapt_ChangeServerId(const char* pcClientId, const char* pcServerId)
{
    if (!pcClientId || !pcServerId)
        return EMAIL_ADAPT_FAILED;
    int32_t folder = 0, msgId = 0;
    int r = emailAdapt_GetMsgIDByServerID(pcClientId, &folder, &msgId);
    if (r != EM_OK)
        return MakeEmailResult(r);
    Message m;
    if (!m.msg)
        return EMAIL_ADAPT_NO_MEMORY;
    if ((r = m.Load(msgId)) != EM_OK)
        return MakeEmailResult(r);
    std::vector<uint8_t> ext(EM_EXTERNAL_DATA_SIZE);
    if ((r = emEmailMessage_GetExternalData(m.msg, ext.data(), EM_EXTERNAL_DATA_SIZE)) != EM_OK)
        return MakeEmailResult(r);
    emRecord_SetText(ext.data(), EM_EXT_OFF_SERVER_ID, EM_EXT_LEN_SERVER_ID, pcServerId);
    if ((r = emEmailMessage_SetExternalData(m.msg, ext.data(), EM_EXTERNAL_DATA_SIZE)) != EM_OK)
        return MakeEmailResult(r);
    return MakeEmailResult(emStorage_SaveMessage(folder, m.msg, &msgId));
}

int32_t EmailAdapt_SaveAttachData(
    const char* pcMsgServerId, const void* pData, uint32_t ulLen, const char* pcFileName)
{
    if (!pcMsgServerId || !pcFileName)
        return EMAIL_ADAPT_FAILED;
    int32_t folder = 0, msgId = 0;
    if (emailAdapt_GetMsgIDByServerID(pcMsgServerId, &folder, &msgId) != EM_OK)
        return EMAIL_ADAPT_FAILED;
    char path[256];
    if (GetFileFullPath(msgId, pcFileName, path, sizeof(path)) != 1)
        return EMAIL_ADAPT_FAILED;
    return MakeEmailResult(emailAdapt_SaveAttachFile(pData, ulLen, path, 0));
}

int32_t EmailAdapt_UpdateAttStatus(const char* pcServerId, const char* pcFileRef, int32_t nStatus)
{
    if (!pcServerId || !pcServerId[0] || !pcFileRef || !pcFileRef[0])
        return -1;
    int32_t folder = 0, msgId = 0;
    if (emailAdapt_GetMsgIDByServerID(pcServerId, &folder, &msgId) != EM_OK)
        return -1;
    Message m;
    if (!m.msg || m.Load(msgId) != EM_OK)
        return -1;
    std::vector<uint8_t> rec(EM_ATTACH_INFO_SIZE);
    int count = emailAdapt_GetAttachCount(m.msg);
    for (int i = 0; i < count; ++i) {
        if (emailAdapt_GetAttachInfo(m.msg, i, rec.data()) != EM_OK)
            continue;
        if (strncmp(emRecord_Text(rec.data(), EM_ATT_OFF_FILE_REF), pcFileRef, EM_ATT_LEN_FILE_REF)
            != 0)
            continue;
        emRecord_SetWord(rec.data(), EM_ATT_OFF_STATUS, nStatus);
        int32_t id = -1;
        if (emailAdapt_SetAttachInfo(m.msg, i, rec.data(), &id) != EM_OK)
            return -1;
        return emRecord_GetWord(rec.data(), EM_ATT_OFF_ID);
    }
    return -1;
}

int EmailAdapt_GetInlineAttachInfoToDownload(EASReqParams** ppstRequest)
{
    if (!ppstRequest || !EmailAdapt_DoesEASAccExist())
        return 0;
    std::vector<uint8_t> rec(EM_ATTACH_INFO_SIZE);
    int32_t word = 0, count = 0;
    if (emailAdapt_GetPreparingAttachInfo(AccountIndex(), 2, 1, rec.data(), &word, &count) != EM_OK
        || count <= 0)
        return 0;
    const char* sid = emRecord_Text(rec.data(), EM_ATT_OFF_MSG_SERVER_ID);
    const char* ref = emRecord_Text(rec.data(), EM_ATT_OFF_FILE_REF);
    const char* name = emRecord_Text(rec.data(), EM_ATT_OFF_DISPLAY_NAME);
    size_t sidLen = strnlen(sid, EM_ATT_LEN_MSG_SERVER_ID);
    size_t refLen = strnlen(ref, EM_ATT_LEN_FILE_REF);
    size_t nameLen = strnlen(name, EM_ATT_LEN_DISPLAY_NAME);
    if (!sidLen || !refLen || !nameLen)
        return 0;
    EASReqParams* p = static_cast<EASReqParams*>(EAS_malloc(sizeof(EASReqParams)));
    char* a = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(sidLen + 1)));
    char* b = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(refLen + 1)));
    char* c = static_cast<char*>(EAS_malloc(static_cast<uint32_t>(nameLen + 1)));
    if (!p || !a || !b || !c) {
        EAS_freemem(&p);
        EAS_freemem(&a);
        EAS_freemem(&b);
        EAS_freemem(&c);
        return 0;
    }
    memcpy(a, sid, sidLen);
    memcpy(b, ref, refLen);
    memcpy(c, name, nameLen);
    p->pcServerId = a;
    p->ulServerIdLen = static_cast<uint32_t>(sidLen);
    p->pcFilePath = b;
    p->ulFilePathLen = static_cast<uint32_t>(refLen);
    p->pcFileName = c;
    p->ulFileNameLen = static_cast<uint32_t>(nameLen);
    *ppstRequest = p;
    return 1;
}

uint8_t* EmailAdapt_GetMoveItems(int32_t* pnCount)
{
    int32_t account = 0, count = 0;
    if (!pnCount || emailAdapt_GetAccountID(&account) != EM_OK
        || emailAdapt_GetLogItemCount(account, 1, 4, &count) != EM_OK || count <= 0)
        return nullptr;
    uint32_t size = static_cast<uint32_t>(count) * EM_MOVE_LOG_ITEM_SIZE;
    uint8_t* items = static_cast<uint8_t*>(EAS_malloc(size));
    if (!items)
        return nullptr;
    if (emailAdapt_GetLogItems(account, 1, 4, items, size) != EM_OK) {
        EAS_freemem(&items);
        return nullptr;
    }
    *pnCount = count;
    return items;
}

void EmailAdapt_UnSetMoveFlag(void)
{
    int32_t account = 0;
    if (emailAdapt_GetAccountID(&account) == EM_OK)
        emailAdapt_RemoveLogItems(account, 1, 4);
}

char* EmailAdapt_GetMsgBody(int32_t nMsgId)
{
    int32_t folder = 0;
    if (emailAdapt_GetMsgBoxIDByMsgID(nMsgId, &folder) != EM_OK)
        return nullptr;
    Message m;
    if (!m.msg || m.Load(nMsgId) != EM_OK)
        return nullptr;
    double size = 0;
    std::vector<uint8_t> rec(EM_ATTACH_INFO_SIZE);
    int count = emMessage_GetAttachmentCount(m.msg);
    for (int i = 0; i < count; ++i) {
        if (emEmailMessage_GetAttachmentInfo(m.msg, i, rec.data()) == EM_OK)
            size += 2.0 * emRecord_GetWord(rec.data(), EM_ATT_OFF_SIZE);
    }
    size += emMessage_GetTextContentLength(m.msg) * 4 / 3;
    size += 1538949.12;
    uint32_t bytes = static_cast<uint32_t>(size);
    char* buf = static_cast<char*>(EAS_malloc(bytes));
    if (!buf)
        return nullptr;
    if (emailAdapt_GetMsgBodyData(m.msg, buf, bytes) != EM_OK)
        EAS_freemem(&buf);
    return buf;
}

int32_t EmailAdapt_GetEmailMsgMaxSize(void)
{
    const void* value = emMessageService_GetConfig(EM_CONFIG_MAX_MESSAGE_SIZE);
    int32_t size = 0;
    if (value)
        memcpy(&size, value, sizeof(size));
    return size >= 1 && size <= kMaxMessageSize ? size : kMaxMessageSize;
}

int32_t EmailAdapt_GetRxDBNum(void)
{
    int32_t index = AccountIndex();
    return index < 0 ? 0 : emEmailAccount_GetMessageCount(index, 0);
}

int32_t EmailAdapt_SearchServerId(const char* pcServerId)
{
    int32_t folder = 0, msgId = 0;
    return emailAdapt_GetMsgIDByServerID(pcServerId, &folder, &msgId) == EM_OK ? msgId : -1;
}

int32_t EmailAdapt_SearchTxServerId(const char* pcServerId)
{
    return EmailAdapt_SearchServerId(pcServerId);
}

char* EmailAdapt_GetRxDBFieldData(int32_t nMsgId, int32_t nField)
{
    if (nField != 0 && nField != 1)
        return nullptr;
    char* text = static_cast<char*>(EAS_malloc(kServerIdBuffer));
    if (!text)
        return nullptr;
    int r = EM_ERR_FAIL;
    if (nField == 0) {
        r = emailAdapt_GetServerIDByMsgID(nMsgId, text, kServerIdBuffer);
    } else {
        int32_t folder = 0;
        r = emailAdapt_GetMsgBoxIDByMsgID(nMsgId, &folder);
        if (r == EM_OK)
            r = emailAdapt_GetServerIDByMsgBoxID(folder, text, kServerIdBuffer);
    }
    if (r != EM_OK)
        EAS_freemem(&text);
    return text;
}

char* EmailAdapt_GetTxDBFieldData(int32_t nMsgId, int32_t nField)
{
    return EmailAdapt_GetRxDBFieldData(nMsgId, nField);
}

int32_t EmailAdapt_ClearDBbyFolderId(int32_t nFolderId)
{
    return MakeEmailResult(emStorage_RemoveAll(nFolderId));
}

int32_t EmailAdapt_ClearDB(void)
{
    EMAccountInfo account;
    if (GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) < 0)
        return EMAIL_ADAPT_FAILED;
    int32_t root = emRecord_GetWord(&account, EM_ACC_OFF_ROOT_FOLDER);
    int32_t* ids = nullptr;
    int32_t count = 0;
    if (emEmailStorage_GetChildFolderList(root, 1, &ids, &count) == EM_OK) {
        for (int32_t i = 0; i < count; ++i)
            emStorage_RemoveAll(ids[i]);
        free(ids);
    }
    return MakeEmailResult(emStorage_RemoveAll(root));
}

int32_t EmailAdapt_DoesEASAccExist(void) { return AccountIndex() >= 0 ? 1 : 0; }
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t EmailAdapt_CheckItemDuplication(void) { return 0; }
void EmailAdapt_GetParentId(void) { }

void EmailAdapt_PostProgressInfoToEmailList(int32_t nReqCode, int32_t nOperation,
    const char* pcFileName, int32_t bSuccess, int32_t bEnd, int32_t nMsgId, int32_t nAccIdx,
    int32_t nAttachId, int32_t nRcvdSize)
{
    EASUINotifyData* rec = static_cast<EASUINotifyData*>(EAS_malloc(sizeof(EASUINotifyData)));
    if (!rec)
        return;
    rec->enReqCode = nReqCode;
    rec->enEASOperation = nOperation;
    rec->bIsSuccess = bSuccess;
    rec->bIsEnd = bEnd;
    rec->pcFileName = pcFileName ? EAS_strdup(pcFileName) : nullptr;
    if (pcFileName && !rec->pcFileName) {
        EAS_freemem(&rec);
        return;
    }
    rec->nMsgId = nMsgId;
    rec->nAccIdx = nAccIdx;
    rec->ulAttachID = nAttachId;
    rec->ulRcvdAttachSize = nRcvdSize;
    Post(rec, 0);
    EAS_freemem(&rec->pcFileName);
    EAS_freemem(&rec);
}

void EmailAdapt_PostInfoToEmailList(int32_t nRespCode, int32_t nMsgId, int32_t nAttachId)
{
    EASUINotifyData rec = {};
    rec.enReqCode = g_nReqCode;
    rec.bIsSuccess = 1;
    rec.bIsEnd = 1;
    rec.nMsgId = nMsgId;
    rec.nAccIdx = AccountIndex();
    rec.ulAttachID = nAttachId;
    Post(&rec, nRespCode);
}

void EmailAdapt_PostInfoToEmailSettings(int32_t nRespCode) { Post(nullptr, nRespCode); }

void EmailAdapt_PostEndInfoToClass(int32_t nClass, int32_t nRespCode)
{
    EASUINotifyData* rec = static_cast<EASUINotifyData*>(EAS_malloc(sizeof(EASUINotifyData)));
    if (!rec)
        return;
    rec->enReqCode = g_nReqCode;
    rec->enEASOperation = EAS_UI_OP_NONE;
    rec->bIsSuccess = 1;
    rec->bIsEnd = 1;
    rec->nMsgId = -1;
    rec->nAccIdx = AccountIndex();
    rec->ulAttachID = -1;
    JNI_PostEventToExternalApp(nClass, nRespCode, rec);
    EAS_freemem(&rec);
}

// reach-kept: adapter and session interface; nothing in the engine calls it
void EmailAdapt_RequestListUpdateToEmailList(void)
{
    EASUINotifyData rec = {};
    rec.enReqCode = kReqCodeListRefresh;
    rec.enEASOperation = EAS_UI_OP_LIST_REFRESH;
    rec.nAccIdx = AccountIndex();
    Post(&rec, 0);
}

void EmailAdapt_SavePolicyData(void* pstPolicy, int32_t bAccountSetupComplete)
{
    if (!pstPolicy)
        return;
    EASUINotifyData rec = {};
    rec.enReqCode = kReqCodePolicy;
    rec.bIsSuccess = 1;
    rec.bIsEnd = 1;
    rec.pvExtraData = pstPolicy;
    Post(&rec, bAccountSetupComplete == 1 ? kRespCodeAccountReady : kRespCodePolicy);
}

void EmailAdapt_AddGalDataBySearchCommand(void* pstGalEntry)
{
    if (!pstGalEntry)
        return;
    EASUINotifyData rec = {};
    rec.enReqCode = kReqCodeGal;
    rec.bIsSuccess = 1;
    rec.bIsEnd = 1;
    rec.pvExtraData = pstGalEntry;
    Post(&rec, 0);
}

} // extern "C"
