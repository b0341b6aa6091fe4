// The library's store: accounts, folders and messages kept in memory for the life of the
// process, behind one lock. Folder and message ids are positive and never reused.
#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "letterbase/letterbase.h"

// Records go in and out by copy, so a caller's structures and message handles stay separate from
// the stored ones. Folders form trees through parent ids, and an account record holds the id of
// its own root folder, which is how messages are totalled for an account. A message is built on a
// handle, copied in by a save, copied out again by a load as a new handle, and ends with a
// destroy. The lock covers stored data only; setters and getters on a handle take no lock, so
// threads sharing one must do their own locking. Id lists are handed out as heap arrays that the
// caller releases with free.
static_assert(sizeof(EMAccountInfo) == EM_ACCOUNT_INFO_SIZE, "account record layout");
static_assert(sizeof(EMFolderInfo) == 1000, "folder information layout");

// Serves both as the caller's handle and as the stored record. folderId is set on the stored copy
// during a save, so a handle that has just been saved keeps its earlier value, while a loaded one
// carries the folder it came from.
struct EMMessage {
    int32_t folderId = 0;
    std::string addresses[3];
    std::string subject;
    int read = 0;
    std::string text;
    std::vector<uint8_t> external;
};

namespace {

struct Folder {
    EMFolderInfo info;
    // A flag, not a count: one unload clears it however many loads came before. While it is set,
    // emStorage_DeleteFolder refuses this folder.
    bool boxLoaded = false;
};

struct Store {
    // Not recursive, so a function holding it must not call another public function that locks.
    // Helpers taking a Store expect the caller to hold it already.
    std::mutex lock;
    std::vector<EMAccountInfo> accounts;
    std::map<int32_t, Folder> folders;
    std::map<int32_t, EMMessage> messages;
    // Both counters keep running when emEmailAccount_RemoveAll empties the maps, which is what
    // keeps an old id from naming a new object.
    int32_t nextFolderId = 1;
    int32_t nextMessageId = 1;
    int32_t maxMessageSize = 102400;
};

Store& TheStore()
{
    // Built on first use, and the language makes that initialisation thread-safe, so no set-up
    // call is needed.
    static Store store;
    return store;
}

// Tells whether ancestor lies above id. With folder 3 in 2 and 2 in root 1, asking for 3 under 1
// reads parent 2, moves to 2, reads parent 1 and returns true. The step limit ends the walk if
// parent ids form a loop, which emStorage_SetFolderInfo can store because it takes the parent as
// given.
bool IsUnder(const Store& s, int32_t id, int32_t ancestor)
{
    // Walks parents; a broken chain ends the walk.
    for (int guard = 0; guard < 1024; ++guard) {
        auto it = s.folders.find(id);
        if (it == s.folders.end())
            return false;
        int32_t parent = it->second.info.nParentFolderId;
        // Tested before the check for a parent of zero or less, so such a value can itself be
        // asked for as the ancestor, for example -1, the parent given to account roots.
        if (parent == ancestor)
            return true;
        if (parent <= 0)
            return false;
        id = parent;
    }
    return false;
}

// Ids come out in ascending order, because the map is walked by key. The parent itself is not part
// of its own subtree.
std::vector<int32_t> Children(const Store& s, int32_t parent, bool recursive)
{
    std::vector<int32_t> ids;
    for (const auto& [id, folder] : s.folders) {
        if (recursive ? IsUnder(s, id, parent) : folder.info.nParentFolderId == parent)
            ids.push_back(id);
    }
    return ids;
}

// Passes the ids to the caller, who owns the array. The extra element makes an empty list a real
// allocation rather than a possible null, and leaves a zero after the last id: ids 4 and 7 give 4,
// 7, 0 with a count of 2.
int HandOut(const std::vector<int32_t>& ids, int32_t** ppIds, int32_t* pnCount)
{
    if (!ppIds || !pnCount)
        return EM_ERR_INVALID_ARG;
    *pnCount = static_cast<int32_t>(ids.size());
    *ppIds = static_cast<int32_t*>(calloc(ids.size() + 1, sizeof(int32_t)));
    if (!*ppIds)
        return EM_ERR_NO_MEMORY;
    for (size_t i = 0; i < ids.size(); ++i)
        (*ppIds)[i] = ids[i];
    return EM_OK;
}

// A negative type and empty strings in the pattern act as wildcards. Type 0 is a real value, so a
// pattern that is merely zeroed matches only folders of type 0.
bool Matches(const EMFolderInfo& info, const EMFolderInfo& pattern)
{
    if (pattern.nType >= 0 && info.nType != pattern.nType)
        return false;
    if (pattern.acServerId[0] && strcmp(info.acServerId, pattern.acServerId) != 0)
        return false;
    if (pattern.acName[0] && strcmp(info.acName, pattern.acName) != 0)
        return false;
    return true;
}

// Needs size of at least 1, since size - 1 would wrap at zero. Longer text is cut and always
// terminated: "Inbox" into 4 bytes becomes "Inb". The bytes after the text are zeroed.
void CopyText(char* dst, size_t size, const char* src)
{
    memset(dst, 0, size);
    memcpy(dst, src, strnlen(src, size - 1));
}

} // namespace

// ---- Accounts

int emEmailAccount_GetCount(int /*kind*/)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.accounts.size());
}

int emEmailAccount_GetInfo(int index, EMAccountInfo* out)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!out || index < 0 || static_cast<size_t>(index) >= s.accounts.size())
        return EM_ERR_INVALID_ARG;
    *out = s.accounts[static_cast<size_t>(index)];
    return EM_OK;
}

int emEmailAccount_Update(int index, const EMAccountInfo* info)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!info || index < 0 || static_cast<size_t>(index) >= s.accounts.size())
        return EM_ERR_INVALID_ARG;
    s.accounts[static_cast<size_t>(index)] = *info;
    return EM_OK;
}

int emEmailAccount_GetMessageCount(int index, int32_t folderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (index < 0 || static_cast<size_t>(index) >= s.accounts.size())
        return 0;
    int32_t root
        = emRecord_GetWord(&s.accounts[static_cast<size_t>(index)], EM_ACC_OFF_ROOT_FOLDER);
    int count = 0;
    for (const auto& [id, msg] : s.messages) {
        // A non-zero folderId counts that folder alone, and the index is then only range-checked.
        // Zero counts the folders below the account's root; the root is not below itself, so
        // messages filed directly in it are left out.
        if (folderId ? msg.folderId == folderId : IsUnder(s, msg.folderId, root))
            ++count;
    }
    return count;
}

// Creates the account together with its root folder and returns the account's index, not an id.
// Null text is accepted and leaves the field empty, because emRecord_SetText checks for it.
int emEmailAccount_Add(const char* host, int useSSL, const char* user, const char* password,
    const char* domain, int kind)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    EMAccountInfo rec;
    memset(&rec, 0, sizeof(rec));
    int32_t root = s.nextFolderId++;
    Folder folder;
    // The info member has no initialiser, so it is cleared before the few fields below are filled
    // in.
    memset(&folder.info, 0, sizeof(folder.info));
    folder.info.nParentFolderId = -1;
    folder.info.nFolderId = root;
    CopyText(folder.info.acName, sizeof(folder.info.acName), "ActiveSync");
    s.folders[root] = folder;
    emRecord_SetWord(&rec, EM_ACC_OFF_ROOT_FOLDER, root);
    emRecord_SetText(&rec, EM_ACC_OFF_HOST, EM_ACC_LEN_HOST, host);
    emRecord_SetWord(&rec, EM_ACC_OFF_SSL, useSSL);
    emRecord_SetText(&rec, EM_ACC_OFF_USER_NAME, EM_ACC_LEN_USER_NAME, user);
    emRecord_SetText(&rec, EM_ACC_OFF_PASSWORD, EM_ACC_LEN_PASSWORD, password);
    emRecord_SetText(&rec, EM_ACC_OFF_DOMAIN, EM_ACC_LEN_DOMAIN, domain);
    emRecord_SetText(&rec, EM_ACC_OFF_ACCOUNT_STRING, EM_ACC_LEN_ACCOUNT_STRING, user);
    emRecord_SetWord(&rec, EM_ACC_OFF_KIND, kind);
    s.accounts.push_back(rec);
    return static_cast<int>(s.accounts.size() - 1);
}

void emEmailAccount_RemoveAll(void)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    s.accounts.clear();
    s.folders.clear();
    s.messages.clear();
}

// ---- Folders

int emStorage_CreateFolder(const EMFolderInfo* info, int32_t* pnFolderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!info || !pnFolderId)
        return EM_ERR_INVALID_ARG;
    // Only a positive parent has to exist; zero or a negative value makes a folder with no parent.
    // The id in the caller's record is ignored and replaced by a new one.
    if (info->nParentFolderId > 0 && !s.folders.count(info->nParentFolderId))
        return EM_ERR_NOT_FOUND;
    Folder folder;
    folder.info = *info;
    folder.info.nFolderId = s.nextFolderId++;
    s.folders[folder.info.nFolderId] = folder;
    *pnFolderId = folder.info.nFolderId;
    return EM_OK;
}

int emStorage_GetFolderInfo(int32_t folderId, EMFolderInfo* out)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (!out)
        return EM_ERR_INVALID_ARG;
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    *out = it->second.info;
    return EM_OK;
}

int emStorage_SetFolderInfo(int32_t folderId, const EMFolderInfo* info)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (!info)
        return EM_ERR_INVALID_ARG;
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    it->second.info = *info;
    // The incoming record may carry any id; putting the key back keeps the record and its map
    // entry in agreement.
    it->second.info.nFolderId = folderId;
    return EM_OK;
}

int emStorage_SetFolderDate(int32_t folderId, int32_t date)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    it->second.info.nDate = date;
    return EM_OK;
}

int emStorage_DeleteFolder(int32_t folderId, int withContent)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    if (it->second.boxLoaded)
        return EM_ERR_BOX_LOADED;
    // The whole subtree is gathered before anything is erased, because finding descendants walks
    // the parent chain and a folder already gone would break it.
    std::vector<int32_t> doomed = Children(s, folderId, true);
    doomed.push_back(folderId);
    for (int32_t id : doomed) {
        if (withContent) {
            for (auto m = s.messages.begin(); m != s.messages.end();) {
                m = m->second.folderId == id ? s.messages.erase(m) : std::next(m);
            }
        }
        s.folders.erase(id);
    }
    return EM_OK;
}

int emStorage_LoadMessageBox(int32_t folderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    it->second.boxLoaded = true;
    return EM_OK;
}

int emStorage_UnloadMessageBox(int32_t folderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    it->second.boxLoaded = false;
    return EM_OK;
}

int emEmailStorage_GetChildFolderCount(int32_t parentId, int recursive, int32_t* pnCount)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pnCount)
        return EM_ERR_INVALID_ARG;
    *pnCount = static_cast<int32_t>(Children(s, parentId, recursive != 0).size());
    return EM_OK;
}

int emEmailStorage_GetChildFolderList(
    int32_t parentId, int recursive, int32_t** ppIds, int32_t* pnCount)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    return HandOut(Children(s, parentId, recursive != 0), ppIds, pnCount);
}

int emEmailStorage_GetFolderIDList(int32_t rootId, int32_t** ppIds, int32_t* pnCount)
{
    return emEmailStorage_GetChildFolderList(rootId, 1, ppIds, pnCount);
}

// Takes no lock itself, since the list call it relies on does. The list is built only for its
// count; free accepts the null left when that call fails early.
int emEmailStorage_GetMatchedFolderCount(
    int32_t rootId, const EMFolderInfo* pattern, int32_t* pnCount)
{
    int32_t* ids = nullptr;
    int rc = emEmailStorage_GetMatchedFolderIDList(rootId, pattern, &ids, pnCount);
    free(ids);
    return rc;
}

int emEmailStorage_GetMatchedFolderIDList(
    int32_t rootId, const EMFolderInfo* pattern, int32_t** ppIds, int32_t* pnCount)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pattern)
        return EM_ERR_INVALID_ARG;
    std::vector<int32_t> ids;
    for (int32_t id : Children(s, rootId, true)) {
        if (Matches(s.folders[id].info, *pattern))
            ids.push_back(id);
    }
    return HandOut(ids, ppIds, pnCount);
}

int emailAdapt_GetMsgBoxIDByServerID(const char* serverId, int32_t* pnFolderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    // An empty server id is refused because it would match the first folder that has none, such as
    // an account root.
    if (!serverId || !pnFolderId || !serverId[0])
        return EM_ERR_INVALID_ARG;
    for (const auto& [id, folder] : s.folders) {
        // If several folders share a server id, the lowest folder id wins.
        if (strcmp(folder.info.acServerId, serverId) == 0) {
            *pnFolderId = id;
            return EM_OK;
        }
    }
    return EM_ERR_NOT_FOUND;
}

int emailAdapt_GetServerIDByMsgBoxID(int32_t folderId, char* buf, uint32_t size)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.folders.find(folderId);
    if (!buf || size == 0)
        return EM_ERR_INVALID_ARG;
    if (it == s.folders.end())
        return EM_ERR_NOT_FOUND;
    // A folder without a server id yields an empty string and still reports success.
    CopyText(buf, size, it->second.info.acServerId);
    return EM_OK;
}

// ---- Messages

EMMessage* emMessage_Create(int /*kind*/) { return new (std::nothrow) EMMessage(); }

// Releases handles from both emMessage_Create and emStorage_LoadMessage; null is harmless. The
// stored message is unaffected.
void emMessage_Destroy(EMMessage* msg) { delete msg; }

int emMessage_SetAddress(EMMessage* msg, int list, const char* text)
{
    if (!msg || list < 0 || list > 2 || !text)
        return EM_ERR_INVALID_ARG;
    msg->addresses[list] = text;
    return EM_OK;
}

// The length leaves out the terminator, so a buffer for the full text needs one byte more: length
// 2 needs 3 bytes, and a 2-byte buffer receives only the first character.
int emMessage_GetAddressLength(EMMessage* msg, int list)
{
    return msg && list >= 0 && list <= 2 ? static_cast<int>(msg->addresses[list].size()) : 0;
}

namespace {
int CopyOut(const std::string& value, char* buf, uint32_t size)
{
    if (!buf || size == 0)
        return EM_ERR_INVALID_ARG;
    CopyText(buf, size, value.c_str());
    return EM_OK;
}
} // namespace

int emMessage_GetAddress(EMMessage* msg, int list, char* buf, uint32_t size)
{
    if (!msg || list < 0 || list > 2)
        return EM_ERR_INVALID_ARG;
    return CopyOut(msg->addresses[list], buf, size);
}

int emMessage_SetSubject(EMMessage* msg, const char* text)
{
    if (!msg || !text)
        return EM_ERR_INVALID_ARG;
    msg->subject = text;
    return EM_OK;
}

int emMessage_GetSubjectLength(EMMessage* msg)
{
    return msg ? static_cast<int>(msg->subject.size()) : 0;
}

int emMessage_GetSubject(EMMessage* msg, char* buf, uint32_t size)
{
    return msg ? CopyOut(msg->subject, buf, size) : EM_ERR_INVALID_ARG;
}

int emMessage_SetReadMark(EMMessage* msg, int read)
{
    if (!msg)
        return EM_ERR_INVALID_ARG;
    msg->read = read;
    return EM_OK;
}

int emMessage_GetReadMark(EMMessage* msg) { return msg ? msg->read : 0; }

int emMessage_RemoveContent(EMMessage* msg)
{
    if (!msg)
        return EM_ERR_INVALID_ARG;
    // Clears the text only; subject, addresses and external data stay.
    msg->text.clear();
    return EM_OK;
}

int emMessage_AddTextContent(EMMessage* msg, const char* text, uint32_t len)
{
    if (!msg || !text)
        return EM_ERR_INVALID_ARG;
    // Appends to what is there, stopping at len bytes or at a zero byte, whichever comes first.
    // "hello" with len 3 adds "hel", and the input needs no terminator within len bytes.
    msg->text.append(text, strnlen(text, len));
    return EM_OK;
}

int emMessage_GetTextContentLength(EMMessage* msg)
{
    return msg ? static_cast<int>(msg->text.size()) : 0;
}

int emMessage_GetTextContent(EMMessage* msg, char* buf, uint32_t size)
{
    return msg ? CopyOut(msg->text, buf, size) : EM_ERR_INVALID_ARG;
}

// Fills the whole buffer: 4 stored bytes read into 8 are followed by 4 zeros, and longer data is
// cut to size. The stored length is not reported.
int emEmailMessage_GetExternalData(EMMessage* msg, void* buf, uint32_t size)
{
    if (!msg || !buf)
        return EM_ERR_INVALID_ARG;
    memset(buf, 0, size);
    memcpy(buf, msg->external.data(), msg->external.size() < size ? msg->external.size() : size);
    return EM_OK;
}

int emEmailMessage_SetExternalData(EMMessage* msg, const void* data, uint32_t size)
{
    if (!msg || !data)
        return EM_ERR_INVALID_ARG;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    msg->external.assign(p, p + size);
    return EM_OK;
}

// The id is both input and output, so the caller must set it first: 0 stores a new message and
// returns its id, while an existing id overwrites that message and moves it to folderId if it was
// elsewhere. The caller still owns the handle.
int emStorage_SaveMessage(int32_t folderId, EMMessage* msg, int32_t* pnMsgId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!msg || !pnMsgId)
        return EM_ERR_INVALID_ARG;
    if (!s.folders.count(folderId))
        return EM_ERR_NOT_FOUND;
    int32_t id = *pnMsgId;
    if (id == 0) {
        id = s.nextMessageId++;
    } else if (!s.messages.count(id)) {
        return EM_ERR_NOT_FOUND;
    }
    EMMessage copy = *msg;
    copy.folderId = folderId;
    s.messages[id] = copy;
    *pnMsgId = id;
    return EM_OK;
}

// Gives the caller a private copy to be destroyed later; edits reach the store only through
// another save. When the id is unknown, the output pointer is left untouched.
int emStorage_LoadMessage(int32_t msgId, EMMessage** ppMsg)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!ppMsg)
        return EM_ERR_INVALID_ARG;
    auto it = s.messages.find(msgId);
    if (it == s.messages.end())
        return EM_ERR_NOT_FOUND;
    *ppMsg = new (std::nothrow) EMMessage(it->second);
    return *ppMsg ? EM_OK : EM_ERR_NO_MEMORY;
}

int emStorage_RemoveMessageAndLog(
    int /*accountIndex*/, int32_t folderId, int32_t msgId, int /*log*/)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.messages.find(msgId);
    // A folderId of 0 accepts the message in whatever folder it is; otherwise the folder must
    // match.
    if (it == s.messages.end() || (folderId && it->second.folderId != folderId))
        return EM_ERR_NOT_FOUND;
    s.messages.erase(it);
    return EM_OK;
}

// Empties this folder only, not its subfolders. An unknown folder simply matches nothing and
// reports success.
int emStorage_RemoveAll(int32_t folderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto m = s.messages.begin(); m != s.messages.end();) {
        // erase returns the next iterator, which keeps the loop valid after a removal.
        m = m->second.folderId == folderId ? s.messages.erase(m) : std::next(m);
    }
    return EM_OK;
}

int emStorage_GetMessageIDList(int32_t folderId, int32_t** ppIds, int32_t* pnCount)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    std::vector<int32_t> ids;
    for (const auto& [id, msg] : s.messages) {
        if (msg.folderId == folderId)
            ids.push_back(id);
    }
    return HandOut(ids, ppIds, pnCount);
}

const void* emMessageService_GetConfig(int id)
{
    if (id != EM_CONFIG_MAX_MESSAGE_SIZE)
        return nullptr;
    // Points into the store itself, so the caller reads it as an int32_t and must not free it.
    return &TheStore().maxMessageSize;
}
