// Sync request building: the collection header (class, sync key, collection id), the delete
// and get-changes switches, window size, per-class options and, with local changes, the
// Commands section. Leaves the collection id in g_pcCollectionId for the response handler.
#include <string.h>

#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_sync.h"

extern "C" {
char* g_pcCollectionId = nullptr;
uint32_t g_uiLimitValue = 5;
}

namespace {

// Loads the folder and opens Sync/Collections/Collection; null (and nothing kept) when the
// folder has no class.
struct Header {
    EASFolderRec rec;
    const char* className = nullptr;
    EASWbxmlDoc* doc = nullptr;
};

bool Open(int32_t idx, Header* h, bool withClass)
{
    memset(&h->rec, 0, sizeof(h->rec));
    if (idx < 0 || !FolderAdapt_LoadDBRec(idx, &h->rec))
        return false;
    h->doc = EASCvt_BuildWbxml_Init();
    if (!h->doc) {
        FolderAdapt_FreeAllocatedDBFields(&h->rec);
        return false;
    }
    h->className = Sync_GetClassType(h->rec.nType);
    if (!h->className) {
        EASCvt_BuildWbxml_Freemem(&h->doc);
        FolderAdapt_FreeAllocatedDBFields(&h->rec);
        return false;
    }
    if (withClass) {
        EASDoc_Open(h->doc, "AirSync:Sync");
        EASDoc_Open(h->doc, "AirSync:Collections");
        EASDoc_Open(h->doc, "AirSync:Collection");
    }
    return true;
}

void Discard(Header* h)
{
    EASCvt_BuildWbxml_Freemem(&h->doc);
    FolderAdapt_FreeAllocatedDBFields(&h->rec);
}

bool KeepCollectionId(const char* id)
{
    char* copy = EAS_strdup(id ? id : "");
    if (!copy)
        return false;
    EAS_freemem(&g_pcCollectionId);
    g_pcCollectionId = copy;
    return true;
}

int32_t Proto() { return g_pstSessionData ? g_pstSessionData->enProtoVersion : -1; }

const char* const kContactsSupported[] = {"Anniversary", "AssistantTelephoneNumber", "Birthday",
    "Body", "Business2TelephoneNumber", "BusinessAddressCity", "BusinessAddressCountry",
    "BusinessAddressPostalCode", "BusinessAddressState", "BusinessAddressStreet",
    "BusinessFaxNumber", "BusinessTelephoneNumber", "CarTelephoneNumber", "CompanyName",
    "Department", "Email1Address", "Email2Address", "Email3Address", "FileAs", "FirstName",
    "Home2TelephoneNumber", "HomeAddressCity", "HomeAddressCountry", "HomeAddressPostalCode",
    "HomeAddressState", "HomeAddressStreet", "HomeFaxNumber", "HomeTelephoneNumber", "JobTitle",
    "LastName", "MiddleName", "MobileTelephoneNumber", "OtherAddressCity", "OtherAddressCountry",
    "OtherAddressPostalCode", "OtherAddressState", "OtherAddressStreet", "OfficeLocation",
    "PagerNumber", "Picture", "RadioTelephoneNumber", "Suffix", "Title", "WebPage", "YomiFirstName",
    "YomiLastName"};
const char* const kContacts2Supported[] = {"AccountName", "CompanyMainPhone", "IMAddress",
    "IMAddress2", "IMAddress3", "ManagerName", "MMS", "NickName"};

// Appends the ApplicationData of one local item; false when the item cannot be fetched.
bool WriteLocalItem(EASWbxmlDoc* doc, int32_t nClass, const char* id, int32_t mode)
{
    if (nClass == 3) {
        EASContactRespData w = {static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem))),
            static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item))), EAS_strdup(id),
            nullptr};
        bool ok = w.pstContact && w.pstContact2 && w.pcServerId && ContactAdapt_FetchItem(&w) == 1;
        if (ok)
            Sync_BuildContactsAppData(doc, &w, mode);
        Sync_FreeContactsClassData(&w);
        if (!ok)
            EAS_LOG(
                "[EAS_Sync] local contact %s cannot be fetched: no request is built", id ? id : "");
        return ok;
    }
    size_t size = nClass == 0 ? sizeof(EASEmailItem)
        : nClass == 1         ? sizeof(EASCalendarItem)
                              : sizeof(EASTaskItem);
    EASRespData w = {EAS_malloc(static_cast<uint32_t>(size)), EAS_strdup(id), nullptr};
    bool ok = w.pstItem && w.pcServerId;
    if (ok) {
        ok = (nClass == 0          ? EmailAdapt_FetchItem(&w)
                     : nClass == 1 ? CalendarAdapt_FetchItem(&w)
                                   : TaskAdapt_FetchItem(&w))
            == 1;
    }
    if (ok) {
        if (nClass == 0)
            Sync_BuildEmailAppData(doc, &w);
        if (nClass == 1)
            Sync_BuildCalendarAppData(doc, &w, mode);
        if (nClass == 2)
            Sync_BuildTaskAppData(doc, &w);
    }
    if (nClass == 0)
        Sync_FreeEmailClassData(&w);
    else if (nClass == 1)
        Sync_FreeCalendarClassData(&w);
    else
        Sync_FreeTaskClassData(&w);
    if (!ok)
        EAS_LOG("[EAS_Sync] local item %s cannot be fetched: no request is built", id ? id : "");
    return ok;
}

int32_t ClassIndex(const char* name)
{
    for (int i = 0; i < 4; ++i)
        if (strcmp(g_pcClassTbl[i], name) == 0)
            return i;
    return -1;
}

} // namespace

extern "C" {

const char* Sync_GetClassType(int32_t t)
{
    switch (t) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 12:
        return "Email";
    case 7:
    case 15:
        return "Tasks";
    case 8:
    case 13:
        return "Calendar";
    case 9:
    case 14:
        return "Contacts";
    default:
        return nullptr;
    }
}

int32_t Sync_GetClassTableIndex(const char* pcCollectionId)
{
    if (!pcCollectionId)
        return -1;
    int32_t folder = FolderAdapt_SearchServerId(pcCollectionId);
    EASFolderRec rec;
    if (folder < 0 || !FolderAdapt_LoadDBRec(folder, &rec))
        return -1;
    const char* name = Sync_GetClassType(rec.nType);
    FolderAdapt_FreeAllocatedDBFields(&rec);
    return name ? ClassIndex(name) : -1;
}

int32_t Sync_NeedGetChanges(const char* pcClass)
{
    int32_t rows = SQTAdapt_GetDBNum();
    int32_t result = 1;
    if (rows > 0) {
        int32_t want = pcClass ? ClassIndex(pcClass) : -1;
        for (int32_t i = 0; i < rows; ++i) {
            if (SQTAdapt_GetDBFieldData(i, 0) == want && want >= 0) {
                result = 0;
                break;
            }
        }
    }
    EAS_LOG("[EAS_Sync] Sync_NeedGetChanges() bSendGetChanges = %d", result);
    return result;
}

EASWbxmlDoc* Sync_MakeOptions(EASWbxmlDoc* doc, const char* pcClass, int32_t bWithFetch)
{
    EASSessionData* s = g_pstSessionData;
    if (!doc || !s)
        return doc;
    int32_t filter = -1, trunc = -1, rtf = -1, conflict = -1, mimeTrunc = -1, mimeSupport = -1;
    int32_t c = pcClass ? ClassIndex(pcClass) : -1;
    if (c == 0) {
        filter = s->nEmailFilterType;
        trunc = s->nEmailTruncation;
        conflict = s->nEmailConflict;
        mimeTrunc = s->nEmailMIMETruncation;
        mimeSupport = bWithFetch ? s->nEmailMIMESupport : 0;
    } else if (c == 1) {
        filter = s->nCalendarFilterType;
        trunc = s->nCalendarTruncation;
        rtf = s->nCalendarRtfTruncation;
        conflict = s->nCalendarConflict;
    } else if (c == 3) {
        trunc = s->nContactsTruncation;
        rtf = s->nContactsRtfTruncation;
        conflict = s->nContactsConflict;
    } else if (c == 2) {
        trunc = s->nTasksTruncation;
        rtf = s->nTasksRtfTruncation;
        conflict = s->nTasksConflict;
    }
    EASDoc_Open(doc, "AirSync:Options");
    if (filter >= 0)
        EASDoc_Int(doc, "AirSync:FilterType", filter);
    if (!s->bSupportBodyPrefElm) {
        if (trunc >= 0)
            EASDoc_Int(doc, "AirSync:Truncation", trunc);
        // libwbxml's language table spells this element "RTFTruncation"; under the other
        // spelling the tag is unknown and the whole request would fail to build.
        if (rtf >= 0)
            EASDoc_Int(doc, "AirSync:RTFTruncation", rtf);
        if (conflict >= 0)
            EASDoc_Int(doc, "AirSync:Conflict", conflict);
        if (mimeTrunc >= 0)
            EASDoc_Int(doc, "AirSync:MIMETruncation", mimeTrunc);
        if (mimeSupport >= 0)
            EASDoc_Int(doc, "AirSync:MIMESupport", mimeSupport);
    } else {
        EASDoc_Open(doc, "AirSyncBase:BodyPreference");
        EASDoc_Text(doc, "AirSyncBase:Type", (c == 1 || c == 3) ? "1" : "2");
        if (s->nBodyTruncationSize > 0)
            EASDoc_Int(doc, "AirSyncBase:TruncationSize", s->nBodyTruncationSize);
        EASDoc_Close(doc, "AirSyncBase:BodyPreference");
    }
    return EASDoc_Close(doc, "AirSync:Options");
}

EASWbxmlDoc* Sync_MakeInitialSyncReqBody(int32_t idx)
{
    Header h;
    if (!Open(idx, &h, true))
        return nullptr;
    int32_t v = Proto();
    if (v < 2)
        EASDoc_Text(h.doc, "AirSync:Class", h.className);
    if (h.rec.pcSyncKey)
        EASDoc_Text(h.doc, "AirSync:SyncKey", h.rec.pcSyncKey);
    if (!h.rec.pcSyncKey || strcmp(h.rec.pcSyncKey, "0") != 0
        || !KeepCollectionId(h.rec.pcServerId)) {
        Discard(&h);
        return nullptr;
    }
    if (h.rec.pcServerId)
        EASDoc_Text(h.doc, "AirSync:CollectionId", h.rec.pcServerId);
    if (strcmp(h.className, "Contacts") == 0 && v < 2) {
        EASDoc_Open(h.doc, "AirSync:Supported");
        char name[64];
        for (const char* e : kContactsSupported) {
            if (strcmp(e, "Picture") == 0 && v != 1)
                continue;
            snprintf(name, sizeof(name), "Contacts:%s", e);
            if (!EASCvt_GetTag(name) && Sync_WbxmlContactName(e))
                snprintf(name, sizeof(name), "Contacts:%s", Sync_WbxmlContactName(e));
            EASDoc_Empty(h.doc, name);
        }
        for (const char* e : kContacts2Supported) {
            snprintf(name, sizeof(name), "Contacts2:%s", e);
            EASDoc_Empty(h.doc, name);
        }
        EASDoc_Close(h.doc, "AirSync:Supported");
    }
    if (g_pstSessionData && g_pstSessionData->bDeletesAsMoves == 1)
        EASDoc_Empty(h.doc, "AirSync:DeletesAsMoves");
    else if (v >= 2)
        EASDoc_Text(h.doc, "AirSync:DeletesAsMoves", "0");
    EASDoc_Close(h.doc, "AirSync:Collection");
    EASDoc_Close(h.doc, "AirSync:Collections");
    EASDoc_Close(h.doc, "AirSync:Sync");
    EASWbxmlDoc* doc = h.doc;
    h.doc = nullptr;
    FolderAdapt_FreeAllocatedDBFields(&h.rec);
    return doc;
}

// Sync key the request carries: the server's latest right after MoreAvailable, else the
// committed one.
static const char* ChooseKey(const EASFolderRec& rec)
{
    if (g_bSyncReqForMoreAvailable == 1) {
        g_bSyncReqForMoreAvailable = 0;
        return rec.pcSyncKey;
    }
    return rec.pcPrevSyncKey;
}

EASWbxmlDoc* Sync_MakeFullSyncReqBody(int32_t idx, EASSyncClientItems* lists)
{
    Header h;
    if (!Open(idx, &h, true))
        return nullptr;
    int32_t v = Proto();
    EASSessionData* s = g_pstSessionData;
    if (v < 2)
        EASDoc_Text(h.doc, "AirSync:Class", h.className);
    const char* key = ChooseKey(h.rec);
    if (key)
        EASDoc_Text(h.doc, "AirSync:SyncKey", key);
    if (h.rec.pcServerId)
        EASDoc_Text(h.doc, "AirSync:CollectionId", h.rec.pcServerId);
    if (!KeepCollectionId(h.rec.pcServerId)) {
        Discard(&h);
        return nullptr;
    }
    bool deletes = lists && lists->pstDelete;
    bool trash = h.rec.nType == 4;
    bool asMoves = s && s->bDeletesAsMoves == 1;
    if (asMoves && v < 2) {
        if (!(trash && deletes))
            EASDoc_Empty(h.doc, "AirSync:DeletesAsMoves");
    } else if (asMoves) {
        if (trash && deletes)
            EASDoc_Text(h.doc, "AirSync:DeletesAsMoves", "0");
    } else if (v >= 2) {
        EASDoc_Text(h.doc, "AirSync:DeletesAsMoves", "0");
    }
    bool fetches = lists && lists->pstFetch;
    if (!lists) {
        EASDoc_Empty(h.doc, "AirSync:GetChanges");
    } else if (!fetches) {
        if (Sync_NeedGetChanges(h.className))
            EASDoc_Empty(h.doc, "AirSync:GetChanges");
        else if (v >= 2)
            EASDoc_Text(h.doc, "AirSync:GetChanges", "0");
    }
    EASDoc_Int(h.doc, "AirSync:WindowSize", s ? s->nWindowSize : 0);
    Sync_MakeOptions(h.doc, h.className, fetches ? 1 : 0);
    if (lists) {
        int32_t c = ClassIndex(h.className);
        EASDoc_Open(h.doc, "AirSync:Commands");
        for (EASSyncNode* n = lists->pstChange; n; n = n->next) {
            EASDoc_Open(h.doc, "AirSync:Change");
            EASDoc_Text(h.doc, "AirSync:ServerId", n->pcId);
            if (!WriteLocalItem(h.doc, c, n->pcId, 2)) {
                EAS_freemem(&g_pcCollectionId);
                Discard(&h);
                return nullptr;
            }
            EASDoc_Close(h.doc, "AirSync:Change");
        }
        for (EASSyncNode* n = lists->pstDelete; n; n = n->next) {
            EASDoc_Open(h.doc, "AirSync:Delete");
            EASDoc_Text(h.doc, "AirSync:ServerId", n->pcId);
            EASDoc_Close(h.doc, "AirSync:Delete");
        }
        for (EASSyncNode* n = lists->pstAdd; n; n = n->next) {
            EASDoc_Open(h.doc, "AirSync:Add");
            EASDoc_Text(h.doc, "AirSync:ClientId", n->pcId);
            if (c != 0 && !WriteLocalItem(h.doc, c, n->pcId, 0)) {
                EAS_freemem(&g_pcCollectionId);
                Discard(&h);
                return nullptr;
            }
            EASDoc_Close(h.doc, "AirSync:Add");
        }
        for (EASSyncNode* n = lists->pstFetch; n; n = n->next) {
            EASDoc_Open(h.doc, "AirSync:Fetch");
            EASDoc_Text(h.doc, "AirSync:ServerId", n->pcId);
            EASDoc_Close(h.doc, "AirSync:Fetch");
        }
        EASDoc_Close(h.doc, "AirSync:Commands");
    }
    EASDoc_Close(h.doc, "AirSync:Collection");
    EASDoc_Close(h.doc, "AirSync:Collections");
    EASDoc_Close(h.doc, "AirSync:Sync");
    EASWbxmlDoc* doc = h.doc;
    h.doc = nullptr;
    FolderAdapt_FreeAllocatedDBFields(&h.rec);
    return doc;
}

EASWbxmlDoc* Sync_MakeWaitSyncReqBody(int32_t idx)
{
    Header h;
    if (!Open(idx, &h, false))
        return nullptr;
    EASDoc_Open(h.doc, "AirSync:Sync");
    bool empty = g_stEmptyReq[0] == 1;
    if (!empty) {
        EASDoc_Open(h.doc, "AirSync:Collections");
        EASDoc_Open(h.doc, "AirSync:Collection");
        const char* key = ChooseKey(h.rec);
        if (key)
            EASDoc_Text(h.doc, "AirSync:SyncKey", key);
        if (h.rec.pcServerId)
            EASDoc_Text(h.doc, "AirSync:CollectionId", h.rec.pcServerId);
        if (!KeepCollectionId(h.rec.pcServerId)) {
            Discard(&h);
            return nullptr;
        }
        bool asMoves = g_pstSessionData && g_pstSessionData->bDeletesAsMoves == 1;
        if (asMoves)
            EASDoc_Empty(h.doc, "AirSync:DeletesAsMoves");
        else
            EASDoc_Text(h.doc, "AirSync:DeletesAsMoves", "0");
        EASDoc_Empty(h.doc, "AirSync:GetChanges");
        EASDoc_Int(
            h.doc, "AirSync:WindowSize", g_pstSessionData ? g_pstSessionData->nWindowSize : 0);
        Sync_MakeOptions(h.doc, h.className, 0);
        EASDoc_Close(h.doc, "AirSync:Collection");
        EASDoc_Close(h.doc, "AirSync:Collections");
    }
    EASDoc_Int(h.doc, "AirSync:Wait", static_cast<int32_t>(g_uiLimitValue));
    if (empty)
        EASDoc_Empty(h.doc, "AirSync:Partial");
    EASDoc_Close(h.doc, "AirSync:Sync");
    EASWbxmlDoc* doc = h.doc;
    h.doc = nullptr;
    FolderAdapt_FreeAllocatedDBFields(&h.rec);
    return doc;
}

EASWbxmlDoc* Sync_BuildReqBody(int32_t nKind, int32_t idx, EASSyncClientItems* items)
{
    switch (nKind) {
    case 1:
        return Sync_MakeInitialSyncReqBody(idx);
    case 2:
        return Sync_MakeFullSyncReqBody(idx, items);
    case 3:
        return Sync_MakeFullSyncReqBody(idx, nullptr);
    case 4:
        g_bSyncReqForMoreAvailable = 1;
        return Sync_MakeFullSyncReqBody(idx, items);
    default:
        return nullptr;
    }
}

} // extern "C"
