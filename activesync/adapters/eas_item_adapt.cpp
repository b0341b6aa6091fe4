// Recording item stores of calendar, tasks and contacts: each class keeps its items by server
// id with the text form of their fields, in the application's SQLite store (kept by the email
// core library, as the sync queue is), so that tests and the demo see exactly what the
// email application would have been handed. A change merges the fields that arrived; a delete
// removes the item. Mail lives in the email core library (eas_email_adapt.cpp); its read-back
// here goes through the library's messages.
#include "eas_item_adapt.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <letterbase/letterbase.h>
#include <letterbase/pimstore.h>

#include "eas_account.h"
#include "eas_email_adapt.h"
#include "eas_email_map.h"
#include "eas_folder_adapt.h"
#include "eas_jni_bridge.h"
#include "eas_pim_jni.h"
#include "eas_platform.h"

namespace {

// What this build keeps beside the stored items: a capacity per class (tests fill a store) and
// the number of changes applied.
struct ClassStore {
    int32_t capacity = -1;
    int32_t changes = 0;
};
ClassStore g_stores[4];
const char* const kClassNames[4] = {"Email", "Calendar", "Tasks", "Contacts"};

// Merges "Name=value" lines of update into base (same name: replaced).
std::string Merge(const std::string& base, const std::string& update)
{
    std::map<std::string, std::string> fields;
    auto feed = [&](const std::string& text) {
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            size_t eq = line.find('=');
            if (eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
            start = end + 1;
        }
    };
    feed(base);
    feed(update);
    std::string out;
    for (auto& f : fields)
        out += f.first + "=" + f.second + "\n";
    return out;
}

std::string TextOf(int32_t nClass, const void* rec, const void* rec2)
{
    return Sync_ItemText(nClass, rec, rec2);
}

// A stored item of the application's store (SQLite in the email core library).
struct Stored {
    bool found = false;
    std::string fields;
    std::string collection;
};
Stored Load(int32_t nClass, const char* id)
{
    Stored out;
    char* fields = nullptr;
    char* coll = nullptr;
    if (id && emPimStore_Get(nClass, id, &fields, &coll) == EM_OK) {
        out.found = true;
        out.fields = fields;
        out.collection = coll;
    }
    free(fields);
    free(coll);
    return out;
}

int32_t Add(int32_t nClass, const char* sid, const char* coll, const std::string& text)
{
    if (!sid)
        return 0;
    ClassStore& s = g_stores[nClass];
    if (s.capacity >= 0 && emPimStore_Count(nClass) >= s.capacity && !Load(nClass, sid).found)
        return 0;
    if (emPimStore_Put(nClass, sid, coll ? coll : "", text.c_str()) != EM_OK) {
        EAS_LOG("[EAS_ItemStore] %s item %s cannot be stored", kClassNames[nClass], sid);
        return 0;
    }
    ++s.changes;
    return 1;
}

int32_t Change(int32_t nClass, const char* sid, const std::string& text)
{
    Stored item = Load(nClass, sid);
    if (!item.found)
        return 0;
    if (emPimStore_Put(nClass, sid, item.collection.c_str(), Merge(item.fields, text).c_str())
        != EM_OK)
        return 0;
    ++g_stores[nClass].changes;
    return 1;
}

int32_t Delete(int32_t nClass, const char* sid)
{
    if (!sid)
        return 0;
    int r = emPimStore_Delete(nClass, sid);
    if (r != EM_OK && r != EM_ERR_NOT_FOUND)
        return 0;
    ++g_stores[nClass].changes;
    return 1; // an item the store does not hold is gone already
}

int32_t Rename(int32_t nClass, const char* cid, const char* sid)
{
    if (!cid || !sid)
        return 0;
    return emPimStore_Rename(nClass, cid, sid) == EM_OK ? 1 : 0;
}

// Reads a stored item back into the caller's cleared record (an upload of a local change or
// add). An item the store does not hold fails the fetch with a log line, so that no request
// carries an empty record in its place.
int32_t Fetch(int32_t nClass, const char* sid, void* rec, void* rec2)
{
    if (!sid || !rec)
        return 0;
    Stored item = Load(nClass, sid);
    if (!item.found) {
        EAS_LOG("[EAS_ItemStore] fetch of %s item %s: not in the store", kClassNames[nClass], sid);
        return 0;
    }
    if (!Sync_TextToItem(nClass, item.fields.c_str(), rec, rec2)) {
        EAS_LOG("[EAS_ItemStore] fetch of %s item %s: out of memory", kClassNames[nClass], sid);
        return 0;
    }
    return 1;
}

// The last entry the queue search handed out: taking that id takes exactly that entry.
struct LastFound {
    std::string id;
    int64_t seq = -1;
} g_lastFound;

// ---- Mail read-back through the email core library.

struct Loaded {
    EMMessage* msg = nullptr;
    int32_t folder = 0;
    int32_t id = 0;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    explicit Loaded(const char* sid)
    {
        if (sid && emailAdapt_GetMsgIDByServerID(sid, &folder, &id) == EM_OK
            && emStorage_LoadMessage(id, &msg) != EM_OK)
            msg = nullptr;
    }
    ~Loaded()
    {
        if (msg)
            emMessage_Destroy(msg);
    }
};

// The text form of a stored mail, or false when the store does not hold it.
bool MailText(const char* sid, std::string* out)
{
    Loaded m(sid);
    if (!m.msg)
        return false;
    EASRespData w = {EAS_malloc(sizeof(EASEmailItem)), nullptr, nullptr};
    bool ok = w.pstItem && MappingMsg2Item(m.msg, &w) == EM_OK;
    if (ok)
        *out = TextOf(0, w.pstItem, nullptr);
    Sync_FreeEmailClassData(&w);
    return ok;
}

std::string MailCollection(const char* sid)
{
    Loaded m(sid);
    char buf[65] = {};
    if (m.msg)
        emailAdapt_GetServerIDByMsgBoxID(m.folder, buf, sizeof(buf));
    return buf;
}

// Message ids of every folder of the ActiveSync account.
std::vector<int32_t> AccountMessages()
{
    std::vector<int32_t> out;
    EMAccountInfo account;
    if (GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) < 0)
        return out;
    int32_t* folders = nullptr;
    int32_t nFolders = 0;
    if (emEmailStorage_GetChildFolderList(
            emRecord_GetWord(&account, EM_ACC_OFF_ROOT_FOLDER), 1, &folders, &nFolders)
        != EM_OK)
        return out;
    for (int32_t f = 0; f < nFolders; ++f) {
        int32_t* ids = nullptr;
        int32_t n = 0;
        if (emStorage_GetMessageIDList(folders[f], &ids, &n) == EM_OK) {
            out.insert(out.end(), ids, ids + n);
            free(ids);
        }
    }
    free(folders);
    return out;
}

// A mail made on the device: a message of the Inbox under its client id.
int32_t PutLocalMail(const char* cid, const char* text)
{
    EMAccountInfo account;
    if (GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account) < 0)
        return 0;
    int32_t folder = emRecord_GetWord(&account, EM_ACC_OFF_INBOX);
    EASRespData w = {EAS_malloc(sizeof(EASEmailItem)), EAS_strdup(cid), nullptr};
    EMMessage* msg = emMessage_Create(4);
    int32_t id = 0;
    bool ok = w.pstItem && w.pcServerId && msg
        && Sync_TextToItem(0, text ? text : "", w.pstItem, nullptr) == 1
        && MappingItem2Msg(&w, msg) == EM_OK && emStorage_SaveMessage(folder, msg, &id) == EM_OK;
    if (msg)
        emMessage_Destroy(msg);
    Sync_FreeEmailClassData(&w);
    return ok ? 1 : 0;
}

// A change made on the device to the fields a mail's list shows.
int32_t ChangeMail(const char* sid, const char* text)
{
    Loaded m(sid);
    EASRespData w = {EAS_malloc(sizeof(EASEmailItem)), nullptr, nullptr};
    bool ok = m.msg && w.pstItem && Sync_TextToItem(0, text, w.pstItem, nullptr) == 1;
    if (ok) {
        const EASEmailItem* e = static_cast<const EASEmailItem*>(w.pstItem);
        if (strstr(text, "Read="))
            emMessage_SetReadMark(m.msg, e->nRead);
        if (e->pcSubject)
            emMessage_SetSubject(m.msg, e->pcSubject);
        if (e->pcTo)
            emMessage_SetAddress(m.msg, 0, e->pcTo);
        if (e->pcCc)
            emMessage_SetAddress(m.msg, 2, e->pcCc);
        ok = emStorage_SaveMessage(m.folder, m.msg, &m.id) == EM_OK;
    }
    Sync_FreeEmailClassData(&w);
    return ok ? 1 : 0;
}

} // namespace

extern "C" {

// Calendar and contacts go to the application's Java stores when the engine object offers
// them; otherwise to this build's recording store.
int32_t CalendarAdapt_AddItem(EASRespData* w)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_CalendarDB_AddItem(w);
    return w ? Add(1, w->pcServerId, w->pcCollectionId, TextOf(1, w->pstItem, nullptr)) : 0;
}
int32_t CalendarAdapt_ChangeItem(EASRespData* w, EASCalChanged* mask)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_CalendarDB_ChangeItem(w, mask);
    return w ? Change(1, w->pcServerId, TextOf(1, w->pstItem, nullptr)) : 0;
}
int32_t CalendarAdapt_DeleteItem(const char* sid)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_PimDB_CallText("EAS_CalendarDB_DeleteItem", sid) ? 1 : 2;
    return Delete(1, sid);
}
int32_t CalendarAdapt_ChangeServerId(const char* cid, const char* sid)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_PimDB_CallTwoTexts("EAS_CalendarDB_ChangeServerId", cid, sid) ? 1 : 2;
    return Rename(1, cid, sid);
}
int32_t CalendarAdapt_FetchItem(EASRespData* w)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_CalendarDB_FetchItem(w);
    return w ? Fetch(1, w->pcServerId, w->pstItem, nullptr) : 0;
}
int32_t CalendarAdapt_ClearDB(void)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_PimDB_CallNoArg("EAS_CalendarDB_ClearDB");
    return emPimStore_Clear(1) == EM_OK ? 1 : 0;
}
int32_t TaskAdapt_AddItem(EASRespData* w)
{
    return w ? Add(2, w->pcServerId, w->pcCollectionId, TextOf(2, w->pstItem, nullptr)) : 0;
}
int32_t TaskAdapt_ChangeItem(EASRespData* w, EASTaskChanged*)
{
    return w ? Change(2, w->pcServerId, TextOf(2, w->pstItem, nullptr)) : 0;
}
int32_t TaskAdapt_DeleteItem(const char* sid) { return Delete(2, sid); }
int32_t TaskAdapt_ChangeServerId(const char* cid, const char* sid) { return Rename(2, cid, sid); }
int32_t TaskAdapt_FetchItem(EASRespData* w)
{
    return w ? Fetch(2, w->pcServerId, w->pstItem, nullptr) : 0;
}
int32_t ContactAdapt_AddItem(EASContactRespData* w)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_ContactDB_AddItem(w);
    return w ? Add(3, w->pcServerId, w->pcCollectionId, TextOf(3, w->pstContact, w->pstContact2))
             : 0;
}
int32_t ContactAdapt_ChangeItem(EASContactRespData* w, EASConChanged* mask)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_ContactDB_ChangeItem(w, mask);
    return w ? Change(3, w->pcServerId, TextOf(3, w->pstContact, w->pstContact2)) : 0;
}
int32_t ContactAdapt_DeleteItem(const char* sid)
{
    if (JNI_PimStoreAvailable(3))
        return sid && JNI_PimDB_CallText("EAS_ContactDB_DeleteItem", sid) ? 1 : 2;
    return Delete(3, sid);
}
int32_t ContactAdapt_ChangeServerId(const char* cid, const char* sid)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_PimDB_CallTwoTexts("EAS_ContactDB_ChangeServerId", cid, sid) ? 1 : 2;
    return Rename(3, cid, sid);
}
int32_t ContactAdapt_FetchItem(EASContactRespData* w)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_ContactDB_FetchItem(w);
    return w ? Fetch(3, w->pcServerId, w->pstContact, w->pstContact2) : 0;
}
int32_t ContactAdapt_ClearDB(void)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_PimDB_CallNoArg("EAS_ContactDB_ClearDB");
    return emPimStore_Clear(3) == EM_OK ? 1 : 0;
}

// Item counts, the class folder handed to the store, the account entry of the contacts.
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t CalendarAdapt_GetDBNum(void)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_PimDB_GetCount("EAS_CalendarDB_GetDBNum");
    return emPimStore_Count(1);
}
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t ContactAdapt_GetDBNum(void)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_PimDB_GetCount("EAS_ContactDB_GetDBNum");
    return emPimStore_Count(3);
}
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t CalendarAdapt_InitialParentIdUpdate(const char* pcCollectionId)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_PimDB_CallText("EAS_CalendarDB_InitialParentIdUpdate", pcCollectionId) ? 1 : 2;
    return 1; // the recording store gives its items their folder when they are queued
}
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t ContactAdapt_InitialParentIdUpdate(const char* pcCollectionId)
{
    if (!pcCollectionId)
        return 2;
    if (JNI_PimStoreAvailable(3))
        return JNI_PimDB_CallText("EAS_ContactDB_InitialParentIdUpdate", pcCollectionId) ? 1 : 2;
    return 1;
}
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t ContactAdapt_AddAccountOnContacDB(void)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_PimDB_CallInt("EAS_ContactDB_UpdateAccount", 1) ? 1 : 2;
    return 1;
}
int ContactAdapt_DeleteAccountOnContacDB(void)
{
    EAS_LOG("[EAS_ContactAdapt] ContactAdapt_DeleteAccountOnContacDB()");
    return 1;
}
int CalendarAdapt_DeleteAccountOnCalendarDB(void)
{
    EAS_LOG("[EAS_CalendarAdapt] CalendarAdapt_DeleteAccountOnCalendarDB()");
    return 1;
}
// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t CalendarAdapt_CheckItemDuplication(void) { return 1; }
int32_t ContactAdapt_CheckItemDuplication(void) { return 1; }

int32_t g_bReqCalendarSyncToSyncAdapter = 0;
int32_t g_bReqContactSyncToSyncAdapter = 0;

int32_t CalendarAdapt_CalendarSyncRequestToSyncManager(int32_t)
{
    if (g_bReqCalendarSyncToSyncAdapter)
        return 0;
    g_bReqCalendarSyncToSyncAdapter = 1;
    return JNI_SyncRequestToSyncManager(1);
}
int32_t ContactAdapt_ContactSyncRequestToSyncManager(int32_t)
{
    if (g_bReqContactSyncToSyncAdapter)
        return 0;
    g_bReqContactSyncToSyncAdapter = 1;
    return JNI_SyncRequestToSyncManager(3);
}
void CalendarAdapt_PostInfoToCalendar(int32_t nRespCode)
{
    g_bReqCalendarSyncToSyncAdapter = 0;
    EmailAdapt_PostEndInfoToClass(1, nRespCode);
}
void ContactAdapt_PostInfoToContact(int32_t nRespCode)
{
    g_bReqContactSyncToSyncAdapter = 0;
    EmailAdapt_PostEndInfoToClass(3, nRespCode);
}
void TaskAdapt_PostInfoTask(int32_t nRespCode)
{
    JNI_PostEventToExternalApp(2, nRespCode, nullptr);
}

// Items made on the device that no folder holds yet (no collection: the server has never
// seen them) enter the queue as adds of the class's folder, which they belong to from then on,
// so that a later session does not enter them again.
static int32_t InitialQueue(int32_t nClass)
{
    char* coll = FolderAdapt_GetClassCollectionID(nClass);
    if (!coll)
        return 1;
    struct Ctx {
        std::vector<std::pair<std::string, std::string>> items;
    } ctx;
    int r = emPimStore_ForEach(
        nClass,
        [](void* user, const char* id, const char* collection, const char* fields) {
            if (!collection[0])
                static_cast<Ctx*>(user)->items.emplace_back(id, fields);
            return 1;
        },
        &ctx);
    bool ok = r == EM_OK;
    for (const auto& item : ctx.items) {
        const char* id = item.first.c_str();
        ok = emSyncQueue_Add(nClass, coll, 0, id) == EM_OK
            && emPimStore_Put(nClass, id, coll, item.second.c_str()) == EM_OK && ok;
    }
    EAS_freemem(&coll);
    return ok ? 1 : 0;
}
int32_t CalendarAdapt_InitialSQTDBUpdate(void)
{
    if (JNI_PimStoreAvailable(1))
        return JNI_PimDB_CallNoArg("EAS_CalendarDB_SQTDBUpdate");
    return InitialQueue(1);
}
int32_t ContactAdapt_InitialSQTDBUpdate(void)
{
    if (JNI_PimStoreAvailable(3))
        return JNI_PimDB_CallNoArg("EAS_ContactDB_SQTDBUpdate");
    return InitialQueue(3);
}
int32_t TaskAdapt_InitialSQTDBUpdate(void) { return InitialQueue(2); }
int32_t TaskAdapt_ClearDB(void) { return emPimStore_Clear(2) == EM_OK ? 1 : 0; }

// The sync queue is the application's when its engine object offers the queue's methods: an
// entry taken from it is removed there at once (nothing is marked as sent or given back). The
// table of the email core library then holds only what the engine queued itself: the items of
// its own stores that the phone made before their class was first synchronised (the
// application's queue has no way in for them). Those are taken after the application's
// entries, and are marked as sent and answered or given back as without the methods.
char* SQTAdapt_SearchSQTItemToBeSynced(const char* pcParentId, int32_t nKind)
{
    if (!pcParentId)
        return nullptr;
    g_lastFound = LastFound{};
    if (JNI_SQTStoreAvailable()) {
        if (char* id = JNI_SQTDB_SearchSQTItemToBeSynced(pcParentId, nKind))
            return id;
    }
    char id[512];
    int64_t seq = -1;
    if (emSyncQueue_Find(pcParentId, nKind, id, sizeof(id), &seq) != EM_OK)
        return nullptr;
    g_lastFound = LastFound{id, seq};
    return EAS_strdup(id);
}
// The entry leaves the waiting entries; it stays in the table, marked as sent, until the
// server answers (SQTAdapt_CommitSent) or the request fails (SQTAdapt_RestoreSent).
int32_t SQTAdapt_DeleteItem(const char* pcServerId)
{
    if (!pcServerId)
        return 0;
    int64_t seq = -1;
    if (g_lastFound.seq >= 0 && g_lastFound.id == pcServerId)
        seq = g_lastFound.seq;
    else if (JNI_SQTStoreAvailable())
        return JNI_PimDB_CallText("EAS_SQTDB_DeleteItem", pcServerId);
    else if (emSyncQueue_FindId(pcServerId, &seq) != EM_OK)
        return 0;
    g_lastFound = LastFound{};
    return emSyncQueue_MarkSent(seq) == EM_OK ? 1 : 0;
}
int32_t SQTAdapt_GetDBNum(void)
{
    int n = emSyncQueue_Count();
    n = n < 0 ? 0 : n;
    if (JNI_SQTStoreAvailable())
        n += JNI_PimDB_GetCount("EAS_SQTDB_GetDBNum");
    return n;
}
int32_t SQTAdapt_CommitSent(void)
{
    int n = emSyncQueue_CommitSent();
    if (n > 0)
        EAS_LOG("[EAS_SQT] %d sent entries answered by the server", n);
    return n;
}
int32_t SQTAdapt_RestoreSent(void)
{
    int n = emSyncQueue_RestoreSent();
    if (n > 0)
        EAS_LOG("[EAS_SQT] %d sent entries wait again", n);
    return n;
}
int32_t SQTAdapt_DropSent(const char* pcId)
{
    return pcId && emSyncQueue_DropSent(pcId) == EM_OK ? 1 : 0;
}
int32_t ItemAdapt_HasItem(int32_t c, const char* id)
{
    if (c == 0)
        return EmailAdapt_SearchServerId(id) >= 0 ? 1 : 0;
    if ((c == 1 || c == 3) && JNI_PimStoreAvailable(c))
        return JNI_PimDB_Holds(c, id);
    return (c >= 0 && c < 4 && Load(c, id).found) ? 1 : 0;
}
// The queue offers no access by row.
int32_t SQTAdapt_GetDBFieldData(int32_t, int32_t) { return 0; }
int32_t SQTAdapt_ClearDB(int32_t nClass)
{
    const int32_t own = emSyncQueue_ClearClass(nClass) == EM_OK ? 1 : 0;
    if (JNI_SQTStoreAvailable())
        return JNI_PimDB_CallInt("EAS_SQTDB_ClearClassDB", nClass) && own ? 1 : 0;
    return own;
}

int32_t EASItemStore_Queue(int32_t c, const char* parent, int32_t kind, const char* id)
{
    if (c < 0 || c > 3 || kind < 0 || kind > 3 || !parent || !id)
        return 0;
    return emSyncQueue_Add(c, parent, kind, id) == EM_OK ? 1 : 0;
}
int32_t EASItemStore_Change(int32_t c, const char* sid, const char* text)
{
    if (c < 0 || c > 3 || !sid || !text)
        return 0;
    if (c == 0)
        return ChangeMail(sid, text);
    Stored item = Load(c, sid);
    if (!item.found)
        return 0;
    return emPimStore_Put(c, sid, item.collection.c_str(), Merge(item.fields, text).c_str())
            == EM_OK
        ? 1
        : 0;
}

int32_t EASItemStore_Count(int32_t c)
{
    if (c == 0)
        return static_cast<int32_t>(AccountMessages().size());
    int n = (c >= 0 && c < 4) ? emPimStore_Count(c) : 0;
    return n < 0 ? 0 : n;
}
const char* EASItemStore_Get(int32_t c, const char* sid)
{
    if (c < 0 || c > 3 || !sid)
        return nullptr;
    if (c == 0) {
        static std::string text;
        return MailText(sid, &text) ? text.c_str() : nullptr;
    }
    static std::string text;
    Stored item = Load(c, sid);
    text = item.fields;
    return item.found ? text.c_str() : nullptr;
}
const char* EASItemStore_GetCollection(int32_t c, const char* sid)
{
    if (c < 0 || c > 3 || !sid)
        return nullptr;
    if (c == 0) {
        static std::string coll;
        coll = MailCollection(sid);
        return EmailAdapt_SearchServerId(sid) >= 0 ? coll.c_str() : nullptr;
    }
    static std::string coll;
    Stored item = Load(c, sid);
    coll = item.collection;
    return item.found ? coll.c_str() : nullptr;
}
int32_t EASItemStore_PutLocal(int32_t c, const char* cid, const char* text)
{
    if (c < 0 || c > 3 || !cid)
        return 0;
    if (c == 0)
        return PutLocalMail(cid, text);
    return emPimStore_Put(c, cid, "", text ? text : "") == EM_OK ? 1 : 0;
}
int32_t EASItemStore_Remove(int32_t c, const char* sid)
{
    if (c < 1 || c > 3 || !sid)
        return 0;
    return emPimStore_Delete(c, sid) == EM_OK ? 1 : 0;
}
void EASItemStore_SetCapacity(int32_t c, int32_t n)
{
    if (c == 0)
        emStorage_SetCapacity(n);
    else if (c > 0 && c < 4)
        g_stores[c].capacity = n;
}
void EASItemStore_Reset(void)
{
    for (auto& s : g_stores)
        s = ClassStore();
    for (int32_t c = 0; c < 4; ++c) {
        emSyncQueue_ClearClass(c);
        emPimStore_Clear(c);
    }
    g_lastFound = LastFound{};
    emStorage_SetCapacity(-1);
    EmailAdapt_ClearDB();
}
int32_t EASItemStore_QueueCount(void) { return SQTAdapt_GetDBNum(); }
const char* EASItemStore_Folder(const char* sid)
{
    static std::string text;
    int32_t id = sid ? FolderAdapt_SearchServerId(sid) : -1;
    EASFolderRec rec;
    if (id < 0 || !FolderAdapt_LoadDBRec(id, &rec))
        return nullptr;
    auto str = [](const char* t) { return std::string(t ? t : ""); };
    text = str(rec.pcDisplayName) + "|" + std::to_string(rec.nType) + "|" + str(rec.pcSyncKey) + "|"
        + str(rec.pcPrevSyncKey);
    FolderAdapt_FreeAllocatedDBFields(&rec);
    return text.c_str();
}
int32_t EASItemStore_FolderCount(void) { return FolderAdapt_GetDBNum(); }
int32_t EASItemStore_ChangeCount(int32_t c)
{
    if (c == 0)
        return EmailAdapt_StoredChangeCount();
    return (c > 0 && c < 4) ? g_stores[c].changes : 0;
}
int EASItemStore_Dump(const char* path)
{
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (!f)
        return 0;
    for (int32_t id : AccountMessages()) {
        char sid[65] = {};
        std::string text;
        if (emailAdapt_GetServerIDByMsgID(id, sid, sizeof(sid)) != EM_OK || !MailText(sid, &text))
            continue;
        for (auto& ch : text)
            if (ch == '\n')
                ch = ';';
        fprintf(
            f, "%s %s %s: %s\n", kClassNames[0], sid, MailCollection(sid).c_str(), text.c_str());
    }
    for (int c = 1; c < 4; ++c) {
        struct Out {
            FILE* f;
            int32_t c;
        } out{f, c};
        emPimStore_ForEach(
            c,
            [](void* user, const char* id, const char* coll, const char* fields) {
                Out* o = static_cast<Out*>(user);
                std::string text = fields;
                for (auto& ch : text)
                    if (ch == '\n')
                        ch = ';';
                fprintf(o->f, "%s %s %s: %s\n", kClassNames[o->c], id, coll, text.c_str());
                return 1;
            },
            &out);
    }
    return fclose(f) == 0 ? 1 : 0;
}

} // extern "C"
