// Recording item stores of calendar, tasks and contacts: each class keeps its items by server
// id with the text form of their fields, so that tests and the demo see exactly what the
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

#include "eas_account.h"
#include "eas_email_adapt.h"
#include "eas_email_map.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"

namespace {

struct Item {
    std::string collection;
    std::string text;
};
struct ClassStore {
    std::map<std::string, Item> items;
    int32_t capacity = -1;
    int32_t changes = 0;
};
ClassStore g_stores[4];
const char* const kClassNames[4] = {"Email", "Calendar", "Tasks", "Contacts"};

// Merges "Name=value" lines of update into base (same name: replaced).
std::string Merge(const std::string& base, const std::string& update)
{
    std::map<std::string, std::string> fields;
    std::string order;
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
    static char buf[16384];
    Sync_ItemToText(nClass, rec, rec2, buf, sizeof(buf));
    return buf;
}

int32_t Add(int32_t nClass, const char* sid, const char* coll, const std::string& text)
{
    if (!sid)
        return 0;
    ClassStore& s = g_stores[nClass];
    if (s.capacity >= 0 && static_cast<int32_t>(s.items.size()) >= s.capacity
        && !s.items.count(sid))
        return nClass == 0 ? 7 : 0;
    s.items[sid] = Item{coll ? coll : "", text};
    ++s.changes;
    return 1;
}

int32_t Change(int32_t nClass, const char* sid, const std::string& text)
{
    if (!sid)
        return 0;
    auto it = g_stores[nClass].items.find(sid);
    if (it == g_stores[nClass].items.end())
        return 0;
    it->second.text = Merge(it->second.text, text);
    ++g_stores[nClass].changes;
    return 1;
}

int32_t Delete(int32_t nClass, const char* sid)
{
    if (!sid)
        return 0;
    ++g_stores[nClass].changes;
    g_stores[nClass].items.erase(sid);
    return 1; // an item the store does not hold is gone already
}

int32_t Rename(int32_t nClass, const char* cid, const char* sid)
{
    if (!cid || !sid)
        return 0;
    auto it = g_stores[nClass].items.find(cid);
    if (it == g_stores[nClass].items.end())
        return 0;
    Item item = it->second;
    g_stores[nClass].items.erase(it);
    g_stores[nClass].items[sid] = item;
    return 1;
}

// Reads a stored item back into the caller's cleared record (an upload of a local change or
// add). An item the store does not hold fails the fetch with a log line, so that no request
// carries an empty record in its place.
int32_t Fetch(int32_t nClass, const char* sid, void* rec, void* rec2)
{
    if (!sid || !rec)
        return 0;
    auto it = g_stores[nClass].items.find(sid);
    if (it == g_stores[nClass].items.end()) {
        EAS_LOG("[EAS_ItemStore] fetch of %s item %s: not in the store", kClassNames[nClass], sid);
        return 0;
    }
    if (!Sync_TextToItem(nClass, it->second.text.c_str(), rec, rec2)) {
        EAS_LOG("[EAS_ItemStore] fetch of %s item %s: out of memory", kClassNames[nClass], sid);
        return 0;
    }
    return 1;
}

// The sync queue: changes made on the device, waiting for a Sync request to carry them.
struct QueueEntry {
    std::string parent; // collection id of the item's folder
    int32_t kind;       // 0 add, 1 delete, 2 change, 3 fetch
    std::string id;     // server id, or the client id of an add
    int32_t nClass;
};
std::vector<QueueEntry> g_queue;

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

int32_t CalendarAdapt_AddItem(EASRespData* w)
{
    return w ? Add(1, w->pcServerId, w->pcCollectionId, TextOf(1, w->pstItem, nullptr)) : 0;
}
int32_t CalendarAdapt_ChangeItem(EASRespData* w, EASCalChanged*)
{
    return w ? Change(1, w->pcServerId, TextOf(1, w->pstItem, nullptr)) : 0;
}
int32_t CalendarAdapt_DeleteItem(const char* sid) { return Delete(1, sid); }
int32_t CalendarAdapt_ChangeServerId(const char* cid, const char* sid)
{
    return Rename(1, cid, sid);
}
int32_t CalendarAdapt_FetchItem(EASRespData* w)
{
    return w ? Fetch(1, w->pcServerId, w->pstItem, nullptr) : 0;
}
int32_t CalendarAdapt_ClearDB(void)
{
    g_stores[1].items.clear();
    return 1;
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
    return w ? Add(3, w->pcServerId, w->pcCollectionId, TextOf(3, w->pstContact, w->pstContact2))
             : 0;
}
int32_t ContactAdapt_ChangeItem(EASContactRespData* w, EASConChanged*)
{
    return w ? Change(3, w->pcServerId, TextOf(3, w->pstContact, w->pstContact2)) : 0;
}
int32_t ContactAdapt_DeleteItem(const char* sid) { return Delete(3, sid); }
int32_t ContactAdapt_ChangeServerId(const char* cid, const char* sid)
{
    return Rename(3, cid, sid);
}
int32_t ContactAdapt_FetchItem(EASContactRespData* w)
{
    return w ? Fetch(3, w->pcServerId, w->pstContact, w->pstContact2) : 0;
}
int32_t ContactAdapt_ClearDB(void)
{
    g_stores[3].items.clear();
    return 1;
}

char* SQTAdapt_SearchSQTItemToBeSynced(const char* pcParentId, int32_t nKind)
{
    if (!pcParentId)
        return nullptr;
    for (const QueueEntry& e : g_queue)
        if (e.kind == nKind && e.parent == pcParentId)
            return EAS_strdup(e.id.c_str());
    return nullptr;
}
int32_t SQTAdapt_DeleteItem(const char* pcServerId)
{
    if (!pcServerId)
        return 0;
    for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
        if (it->id == pcServerId) {
            g_queue.erase(it);
            return 1;
        }
    }
    return 0;
}
int32_t SQTAdapt_GetDBNum(void) { return static_cast<int32_t>(g_queue.size()); }
int32_t SQTAdapt_RequeueItem(int32_t c, const char* parent, int32_t kind, const char* id)
{
    return EASItemStore_Queue(c, parent, kind, id);
}
int32_t ItemAdapt_HasItem(int32_t c, const char* id)
{
    if (c == 0)
        return EmailAdapt_SearchServerId(id) >= 0 ? 1 : 0;
    return (c >= 0 && c < 4 && id && g_stores[c].items.count(id)) ? 1 : 0;
}
// The queue offers no access by row.
int32_t SQTAdapt_GetDBFieldData(int32_t, int32_t) { return 0; }
int32_t SQTAdapt_ClearDB(int32_t nClass)
{
    std::erase_if(g_queue, [nClass](const QueueEntry& e) { return e.nClass == nClass; });
    return 1;
}

int32_t EASItemStore_Queue(int32_t c, const char* parent, int32_t kind, const char* id)
{
    if (c < 0 || c > 3 || kind < 0 || kind > 3 || !parent || !id)
        return 0;
    g_queue.push_back(QueueEntry{parent, kind, id, c});
    return 1;
}
int32_t EASItemStore_Change(int32_t c, const char* sid, const char* text)
{
    if (c < 0 || c > 3 || !sid || !text)
        return 0;
    if (c == 0)
        return ChangeMail(sid, text);
    auto it = g_stores[c].items.find(sid);
    if (it == g_stores[c].items.end())
        return 0;
    it->second.text = Merge(it->second.text, text);
    return 1;
}

int32_t EASItemStore_Count(int32_t c)
{
    if (c == 0)
        return static_cast<int32_t>(AccountMessages().size());
    return (c >= 0 && c < 4) ? static_cast<int32_t>(g_stores[c].items.size()) : 0;
}
const char* EASItemStore_Get(int32_t c, const char* sid)
{
    if (c < 0 || c > 3 || !sid)
        return nullptr;
    if (c == 0) {
        static std::string text;
        return MailText(sid, &text) ? text.c_str() : nullptr;
    }
    auto it = g_stores[c].items.find(sid);
    return it == g_stores[c].items.end() ? nullptr : it->second.text.c_str();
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
    auto it = g_stores[c].items.find(sid);
    return it == g_stores[c].items.end() ? nullptr : it->second.collection.c_str();
}
int32_t EASItemStore_PutLocal(int32_t c, const char* cid, const char* text)
{
    if (c < 0 || c > 3 || !cid)
        return 0;
    if (c == 0)
        return PutLocalMail(cid, text);
    g_stores[c].items[cid] = Item{"", text ? text : ""};
    return 1;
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
    g_queue.clear();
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
        for (auto& it : g_stores[c].items) {
            std::string fields = it.second.text;
            for (auto& ch : fields)
                if (ch == '\n')
                    ch = ';';
            fprintf(f, "%s %s %s: %s\n", kClassNames[c], it.first.c_str(),
                it.second.collection.c_str(), fields.c_str());
        }
    }
    return fclose(f) == 0 ? 1 : 0;
}

} // extern "C"
