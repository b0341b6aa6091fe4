// The library's store: accounts, folders and messages kept in memory for the life of the
// process, behind one lock. Folder and message ids are positive and never reused.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "letterbase/letterbase.h"

static_assert(sizeof(EMAccountInfo) == EM_ACCOUNT_INFO_SIZE, "account record layout");
static_assert(sizeof(EMFolderInfo) == 1000, "folder information layout");

struct EMMessage {
    int32_t id = 0; // id in the store once saved or loaded
    int32_t folderId = 0;
    std::string addresses[3];
    std::string subject;
    int read = 0;
    std::string text;
    int32_t bodyFullSize = 0;
    int bodyKind = 0;
    int64_t received = 0; // seconds since 1970, UTC
    std::string mime;     // a message stored from MIME text
    std::vector<uint8_t> external;
    std::vector<uint8_t> option;
    std::vector<std::vector<uint8_t>> attachments;
};

namespace {

struct Folder {
    EMFolderInfo info;
    bool boxLoaded = false;
};

struct Store {
    std::mutex lock;
    std::vector<EMAccountInfo> accounts;
    std::map<int32_t, Folder> folders;
    std::map<int32_t, EMMessage> messages;
    int32_t nextFolderId = 1;
    int32_t nextMessageId = 1;
    int32_t maxMessageSize = 102400;
    int32_t capacity = -1;
    std::string dataDir;
    std::vector<std::vector<uint8_t>> moveLog;
};

Store& TheStore()
{
    static Store store;
    return store;
}

bool IsUnder(const Store& s, int32_t id, int32_t ancestor)
{
    // Walks parents; a broken chain ends the walk.
    for (int guard = 0; guard < 1024; ++guard) {
        auto it = s.folders.find(id);
        if (it == s.folders.end())
            return false;
        int32_t parent = it->second.info.nParentFolderId;
        if (parent == ancestor)
            return true;
        if (parent <= 0)
            return false;
        id = parent;
    }
    return false;
}

std::vector<int32_t> Children(const Store& s, int32_t parent, bool recursive)
{
    std::vector<int32_t> ids;
    for (const auto& [id, folder] : s.folders) {
        if (recursive ? IsUnder(s, id, parent) : folder.info.nParentFolderId == parent)
            ids.push_back(id);
    }
    return ids;
}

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

void CopyText(char* dst, size_t size, const char* src)
{
    memset(dst, 0, size);
    memcpy(dst, src, strnlen(src, size - 1));
}

// Copies a byte record out; the part the record does not hold reads as zero.
int CopyRecord(const std::vector<uint8_t>& from, void* buf, uint32_t size)
{
    if (!buf)
        return EM_ERR_INVALID_ARG;
    memset(buf, 0, size);
    if (!from.empty())
        memcpy(buf, from.data(), from.size() < size ? from.size() : size);
    return EM_OK;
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
        if (folderId ? msg.folderId == folderId : IsUnder(s, msg.folderId, root))
            ++count;
    }
    return count;
}

int emEmailAccount_Add(const char* host, int useSSL, const char* user, const char* password,
    const char* domain, int kind)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    EMAccountInfo rec;
    memset(&rec, 0, sizeof(rec));
    int32_t root = s.nextFolderId++;
    Folder folder;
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
    s.moveLog.clear();
}

// ---- Folders

int emStorage_CreateFolder(const EMFolderInfo* info, int32_t* pnFolderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!info || !pnFolderId)
        return EM_ERR_INVALID_ARG;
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
    if (!serverId || !pnFolderId || !serverId[0])
        return EM_ERR_INVALID_ARG;
    for (const auto& [id, folder] : s.folders) {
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
    CopyText(buf, size, it->second.info.acServerId);
    return EM_OK;
}

// ---- Messages

EMMessage* emMessage_Create(int /*kind*/) { return new (std::nothrow) EMMessage(); }

void emMessage_Destroy(EMMessage* msg) { delete msg; }

int emMessage_SetAddress(EMMessage* msg, int list, const char* text)
{
    if (!msg || list < 0 || list > 2 || !text)
        return EM_ERR_INVALID_ARG;
    msg->addresses[list] = text;
    return EM_OK;
}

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
    msg->text.clear();
    msg->mime.clear();
    msg->bodyFullSize = 0;
    return EM_OK;
}

int emMessage_AddTextContent(EMMessage* msg, const char* text, uint32_t len)
{
    if (!msg || !text)
        return EM_ERR_INVALID_ARG;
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

int emEmailMessage_GetExternalData(EMMessage* msg, void* buf, uint32_t size)
{
    if (!msg || !buf)
        return EM_ERR_INVALID_ARG;
    return CopyRecord(msg->external, buf, size);
}

int emEmailMessage_SetExternalData(EMMessage* msg, const void* data, uint32_t size)
{
    if (!msg || !data)
        return EM_ERR_INVALID_ARG;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    msg->external.assign(p, p + size);
    return EM_OK;
}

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
        if (s.capacity >= 0 && static_cast<int32_t>(s.messages.size()) >= s.capacity)
            return EM_ERR_STORAGE_FULL;
        id = s.nextMessageId++;
    } else if (!s.messages.count(id)) {
        return EM_ERR_NOT_FOUND;
    }
    msg->id = id;
    msg->folderId = folderId;
    s.messages[id] = *msg;
    *pnMsgId = id;
    return EM_OK;
}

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
    if (!*ppMsg)
        return EM_ERR_NO_MEMORY;
    (*ppMsg)->id = msgId;
    return EM_OK;
}

int emStorage_RemoveMessageAndLog(
    int /*accountIndex*/, int32_t folderId, int32_t msgId, int /*log*/)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.messages.find(msgId);
    if (it == s.messages.end() || (folderId && it->second.folderId != folderId))
        return EM_ERR_NOT_FOUND;
    s.messages.erase(it);
    return EM_OK;
}

int emStorage_RemoveAll(int32_t folderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto m = s.messages.begin(); m != s.messages.end();) {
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
    return &TheStore().maxMessageSize;
}

// ---- Mail records: options, dates, bodies, attachments, lookups, MIME and the move log

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Reads "YYYY-MM-DDTHH:MM:SS..." or the compact "YYYYMMDDTHHMMSS..." form.
bool ParseUtc(const char* t, int64_t* out)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
    if (sscanf(t, "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &se) != 6
        && sscanf(t, "%4d%2d%2dT%2d%2d%2d", &y, &mo, &d, &h, &mi, &se) != 6)
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60)
        return false;
    *out = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
    return true;
}

std::string ServerIdOf(const EMMessage& m)
{
    if (m.external.empty())
        return std::string();
    return std::string(reinterpret_cast<const char*>(m.external.data()),
        strnlen(reinterpret_cast<const char*>(m.external.data()), m.external.size()));
}

bool FolderOfAccount(const Store& s, int32_t folderId)
{
    for (const EMAccountInfo& acc : s.accounts) {
        if (IsUnder(s, folderId, emRecord_GetWord(&acc, EM_ACC_OFF_ROOT_FOLDER)))
            return true;
    }
    return false;
}

} // namespace

int emEmailMessage_GetOption(EMMessage* msg, void* buf, uint32_t size)
{
    return msg ? CopyRecord(msg->option, buf, size) : EM_ERR_INVALID_ARG;
}

int emEmailMessage_SetOption(EMMessage* msg, const void* data, uint32_t size)
{
    if (!msg || !data)
        return EM_ERR_INVALID_ARG;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    msg->option.assign(p, p + size);
    return EM_OK;
}

int emailAdapt_SetDateByUTC(EMMessage* msg, const char* utc)
{
    if (!msg || !utc)
        return EM_ERR_INVALID_ARG;
    int64_t t = 0;
    if (!ParseUtc(utc, &t))
        return EM_ERR_INVALID_ARG;
    msg->received = t;
    return EM_OK;
}

int emailAdapt_SetRetrieved(EMMessage* msg)
{
    if (!msg)
        return EM_ERR_INVALID_ARG;
    msg->received = static_cast<int64_t>(time(nullptr));
    return EM_OK;
}

int emailAdapt_GetUTC(EMMessage* msg, uint32_t size, char* buf)
{
    if (!msg || !buf || size == 0)
        return EM_ERR_INVALID_ARG;
    time_t t = static_cast<time_t>(msg->received);
    struct tm tm;
    if (!gmtime_r(&t, &tm))
        return EM_ERR_FAIL;
    snprintf(buf, size, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1,
        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return EM_OK;
}

int emailAdapt_AppendBodyData(EMMessage* msg, const char* text, int32_t fullSize, int kind)
{
    if (!msg || !text)
        return EM_ERR_INVALID_ARG;
    msg->text.append(text);
    msg->bodyFullSize = fullSize;
    msg->bodyKind = kind;
    return EM_OK;
}

int emailAdapt_GetAttachCount(EMMessage* msg)
{
    return msg ? static_cast<int>(msg->attachments.size()) : 0;
}

int emMessage_GetAttachmentCount(EMMessage* msg) { return emailAdapt_GetAttachCount(msg); }

int emailAdapt_GetAttachInfo(EMMessage* msg, int position, void* rec)
{
    if (!msg || !rec || position < 0)
        return EM_ERR_INVALID_ARG;
    if (static_cast<size_t>(position) >= msg->attachments.size())
        return EM_ERR_NOT_FOUND;
    return CopyRecord(msg->attachments[static_cast<size_t>(position)], rec, EM_ATTACH_INFO_SIZE);
}

int emEmailMessage_GetAttachmentInfo(EMMessage* msg, int position, void* rec)
{
    return emailAdapt_GetAttachInfo(msg, position, rec);
}

int emailAdapt_SetAttachInfo(EMMessage* msg, int position, const void* rec, int32_t* pnId)
{
    if (!msg || !rec || position < 0 || static_cast<size_t>(position) > msg->attachments.size())
        return EM_ERR_INVALID_ARG;
    const uint8_t* p = static_cast<const uint8_t*>(rec);
    std::vector<uint8_t> record(p, p + EM_ATTACH_INFO_SIZE);
    if (static_cast<size_t>(position) == msg->attachments.size())
        msg->attachments.push_back(record);
    else
        msg->attachments[static_cast<size_t>(position)] = record;
    if (pnId)
        *pnId = emRecord_GetWord(record.data(), EM_ATT_OFF_ID);
    // The attachment table is the library's own: a saved message sees the change at once.
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = msg->id ? s.messages.find(msg->id) : s.messages.end();
    if (it != s.messages.end())
        it->second.attachments = msg->attachments;
    return EM_OK;
}

int emailAdapt_GetPreparingAttachInfo(
    int accountIndex, int kind, int /*first*/, void* rec, int32_t* pnWord, int32_t* pnCount)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!rec || !pnCount || accountIndex < 0
        || static_cast<size_t>(accountIndex) >= s.accounts.size())
        return EM_ERR_INVALID_ARG;
    int32_t root
        = emRecord_GetWord(&s.accounts[static_cast<size_t>(accountIndex)], EM_ACC_OFF_ROOT_FOLDER);
    const uint8_t flag = kind == 2 ? EM_ATT_FLAG_INLINE : EM_ATT_FLAG_ORDINARY;
    int32_t count = 0;
    for (const auto& [id, msg] : s.messages) {
        if (!IsUnder(s, msg.folderId, root))
            continue;
        for (const auto& a : msg.attachments) {
            if ((a[EM_ATT_OFF_FLAGS] & flag)
                && emRecord_GetWord(a.data(), EM_ATT_OFF_STATUS) == EM_ATT_STATUS_NOT_DOWNLOADED) {
                if (count++ == 0) {
                    CopyRecord(a, rec, EM_ATTACH_INFO_SIZE);
                    if (pnWord)
                        *pnWord = id;
                }
            }
        }
    }
    *pnCount = count;
    return EM_OK;
}

void emStorage_SetDataDir(const char* path)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    s.dataDir = path ? path : "";
}

const char* emStorage_GetDataDir(void)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.dataDir.empty()) {
        const char* env = getenv("LETTERBASE_DATA_DIR");
        s.dataDir = env && env[0] ? env : ".";
    }
    return s.dataDir.c_str();
}

int emailAdapt_SaveAttachFile(const void* data, uint32_t len, const char* path, int append)
{
    if ((!data && len) || !path || !path[0] || strstr(path, ".."))
        return EM_ERR_INVALID_ARG;
    std::string full = std::string(emStorage_GetDataDir()) + "/" + path;
    // Folders of the path are created as needed.
    for (size_t slash = full.find('/', 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
        std::string dir = full.substr(0, slash);
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return EM_ERR_FAIL;
    }
    FILE* f = fopen(full.c_str(), append ? "ab" : "wb");
    if (!f)
        return EM_ERR_FAIL;
    bool ok = len == 0 || fwrite(data, 1, len, f) == len;
    ok = fclose(f) == 0 && ok;
    return ok ? EM_OK : EM_ERR_STORAGE_FULL;
}

int emailAdapt_GetMsgIDByServerID(const char* serverId, int32_t* pnFolderId, int32_t* pnMsgId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!serverId || !serverId[0] || !pnFolderId || !pnMsgId)
        return EM_ERR_INVALID_ARG;
    for (const auto& [id, msg] : s.messages) {
        if (ServerIdOf(msg) == serverId && FolderOfAccount(s, msg.folderId)) {
            *pnFolderId = msg.folderId;
            *pnMsgId = id;
            return EM_OK;
        }
    }
    return EM_ERR_NOT_FOUND;
}

int emailAdapt_GetMsgBoxIDByMsgID(int32_t msgId, int32_t* pnFolderId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.messages.find(msgId);
    if (!pnFolderId)
        return EM_ERR_INVALID_ARG;
    if (it == s.messages.end())
        return EM_ERR_NOT_FOUND;
    *pnFolderId = it->second.folderId;
    return EM_OK;
}

int emailAdapt_GetServerIDByMsgID(int32_t msgId, char* buf, uint32_t size)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!buf || size == 0)
        return EM_ERR_INVALID_ARG;
    auto it = s.messages.find(msgId);
    if (it == s.messages.end())
        return EM_ERR_NOT_FOUND;
    std::string sid = ServerIdOf(it->second);
    if (sid.empty())
        return EM_ERR_NOT_FOUND;
    CopyText(buf, size, sid.c_str());
    return EM_OK;
}

int emEmailStorage_SaveMIMEToHNEML(
    int32_t folderId, const char* mime, uint32_t len, int32_t* pnMsgId)
{
    if (!mime || !pnMsgId)
        return EM_ERR_INVALID_ARG;
    EMMessage m;
    {
        Store& s = TheStore();
        std::lock_guard<std::mutex> guard(s.lock);
        auto it = *pnMsgId ? s.messages.find(*pnMsgId) : s.messages.end();
        if (it != s.messages.end())
            m = it->second;
    }
    m.mime.assign(mime, len);
    // The subject and addresses of the header lines, for the lists.
    static const char* const kHeaders[] = {"To:", "From:", "Cc:"};
    size_t headerEnd = m.mime.find("\r\n\r\n");
    std::string head = m.mime.substr(0, headerEnd);
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(start, end - start);
        for (int i = 0; i < 3; ++i) {
            if (strncasecmp(line.c_str(), kHeaders[i], strlen(kHeaders[i])) == 0)
                m.addresses[i] = line.substr(line.find_first_not_of(' ', strlen(kHeaders[i])));
        }
        if (strncasecmp(line.c_str(), "Subject:", 8) == 0 && line.size() > 9)
            m.subject = line.substr(9);
        start = end + 2;
    }
    if (headerEnd != std::string::npos)
        m.text = m.mime.substr(headerEnd + 4);
    return emStorage_SaveMessage(folderId, &m, pnMsgId);
}

int emailAdapt_GetMsgBodyData(EMMessage* msg, char* buf, uint32_t size)
{
    if (!msg || !buf || size == 0)
        return EM_ERR_INVALID_ARG;
    std::string out = msg->mime;
    if (out.empty()) {
        if (!msg->addresses[1].empty())
            out += "From: " + msg->addresses[1] + "\r\n";
        if (!msg->addresses[0].empty())
            out += "To: " + msg->addresses[0] + "\r\n";
        if (!msg->addresses[2].empty())
            out += "Cc: " + msg->addresses[2] + "\r\n";
        out += "Subject: " + msg->subject + "\r\n";
        out += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
        out += msg->text;
    }
    if (out.size() >= size)
        return EM_ERR_STORAGE_FULL;
    memcpy(buf, out.c_str(), out.size() + 1);
    return EM_OK;
}

int emailAdapt_GetAccountID(int32_t* pnAccountId)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pnAccountId)
        return EM_ERR_INVALID_ARG;
    for (size_t i = 0; i < s.accounts.size(); ++i) {
        if (emRecord_GetWord(&s.accounts[i], EM_ACC_OFF_KIND) == EM_ACCOUNT_KIND_EAS) {
            *pnAccountId = static_cast<int32_t>(i);
            return EM_OK;
        }
    }
    return EM_ERR_NOT_FOUND;
}

int emailAdapt_GetLogItemCount(int32_t accountId, int, int, int32_t* pnCount)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!pnCount || accountId < 0 || static_cast<size_t>(accountId) >= s.accounts.size())
        return EM_ERR_INVALID_ARG;
    *pnCount = static_cast<int32_t>(s.moveLog.size());
    return EM_OK;
}

int emailAdapt_GetLogItems(int32_t accountId, int, int, void* items, uint32_t size)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!items || accountId < 0 || static_cast<size_t>(accountId) >= s.accounts.size())
        return EM_ERR_INVALID_ARG;
    uint8_t* out = static_cast<uint8_t*>(items);
    memset(out, 0, size);
    for (size_t i = 0; i < s.moveLog.size() && (i + 1) * EM_MOVE_LOG_ITEM_SIZE <= size; ++i)
        memcpy(out + i * EM_MOVE_LOG_ITEM_SIZE, s.moveLog[i].data(), EM_MOVE_LOG_ITEM_SIZE);
    return EM_OK;
}

int emailAdapt_RemoveLogItems(int32_t accountId, int, int)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    if (accountId < 0 || static_cast<size_t>(accountId) >= s.accounts.size())
        return EM_ERR_INVALID_ARG;
    s.moveLog.clear();
    return EM_OK;
}

int emailAdapt_LogMove(const char* serverId, const char* fromFolderServerId)
{
    if (!serverId || !fromFolderServerId)
        return EM_ERR_INVALID_ARG;
    std::vector<uint8_t> item(EM_MOVE_LOG_ITEM_SIZE, 0);
    emRecord_SetText(item.data(), 0, 65, serverId);
    emRecord_SetText(item.data(), 65, 65, fromFolderServerId);
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    s.moveLog.push_back(item);
    return EM_OK;
}

void emStorage_SetCapacity(int32_t maxMessages)
{
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    s.capacity = maxMessages;
}

int emMessageService_SetConfig(int id, int32_t value)
{
    if (id != EM_CONFIG_MAX_MESSAGE_SIZE)
        return EM_ERR_INVALID_ARG;
    Store& s = TheStore();
    std::lock_guard<std::mutex> guard(s.lock);
    s.maxMessageSize = value;
    return EM_OK;
}
