// Item stores and sync queue in SQLite (Debian's libsqlite3). One connection behind one lock;
// every statement is prepared with bound parameters.
#include <stdlib.h>
#include <string.h>

#include <sqlite3.h>

#include <mutex>
#include <string>

#include "letterbase/letterbase.h"
#include "letterbase/pimstore.h"

namespace {

// The one connection, the path it was opened with, and the lock that each exported function takes
// before touching either.
struct Db {
    std::mutex lock;
    sqlite3* db = nullptr;
    std::string path;
};

Db& TheDb()
{
    static Db d;
    return d;
}

// Runs on each open, hence IF NOT EXISTS. AUTOINCREMENT keeps the sequence numbers of deleted rows
// from being reused, so an old number held by a caller cannot match a newer entry, and ordering by
// seq is the order of entry. The primary key (class, id) lets different classes use the same id.
const char kSchema[] = "PRAGMA journal_mode=TRUNCATE;"
                       "CREATE TABLE IF NOT EXISTS sync_queue("
                       " seq INTEGER PRIMARY KEY AUTOINCREMENT,"
                       " class INTEGER NOT NULL, parent TEXT NOT NULL, kind INTEGER NOT NULL,"
                       " item TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 0);"
                       "CREATE TABLE IF NOT EXISTS pim_items("
                       " class INTEGER NOT NULL, id TEXT NOT NULL, collection TEXT NOT NULL,"
                       " fields TEXT NOT NULL, PRIMARY KEY(class, id));";

// The open connection for the current data folder, or null. Called with the lock held.
sqlite3* Open(Db& d)
{
    // The path is built anew on each call; comparing it with the stored one is how a changed data
    // folder is noticed.
    std::string path = std::string(emStorage_GetDataDir()) + "/letterbase.db";
    if (d.db && d.path == path)
        return d.db;
    if (d.db) {
        // No statement is open at this point, since each one is finalized before its function
        // releases the lock; sqlite3_close would refuse otherwise.
        sqlite3_close(d.db);
        d.db = nullptr;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
            != SQLITE_OK
        || sqlite3_busy_timeout(db, 2000) != SQLITE_OK
        || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it must be closed too;
        // closing null does nothing. The stored connection stays null, so the next call tries
        // again.
        sqlite3_close(db);
        return nullptr;
    }
    d.db = db;
    d.path = path;
    return db;
}

// One prepared statement, finalized at the end of the scope.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql)
    {
        if (db && sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) != SQLITE_OK)
            s_ = nullptr;
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return s_ != nullptr; }
    // Parameters count from 1, columns in col and str from 0. SQLITE_TRANSIENT makes SQLite copy
    // the text at once, and null is bound as empty text because the columns are NOT NULL.
    Stmt& text(int i, const char* v)
    {
        if (s_)
            sqlite3_bind_text(s_, i, v ? v : "", -1, SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& num(int i, int64_t v)
    {
        if (s_)
            sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
    // For statements that return no rows: SQLITE_DONE is their success, and a row would count as
    // failure.
    bool run() { return step() == SQLITE_DONE; }
    // col and str may be called only after step has returned SQLITE_ROW. The text from str belongs
    // to the statement and is valid until the next step or the end of the scope.
    int64_t col(int i) { return sqlite3_column_int64(s_, i); }
    const char* str(int i)
    {
        const unsigned char* t = sqlite3_column_text(s_, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

// Checked where rows are created. Functions that only read or remove take other numbers and simply
// match nothing.
bool ValidClass(int32_t c) { return c >= 0 && c <= 3; }

char* Dup(const char* t)
{
    size_t n = strlen(t);
    char* copy = static_cast<char*>(malloc(n + 1));
    if (copy)
        memcpy(copy, t, n + 1);
    return copy;
}

// Rows touched by the last completed INSERT, UPDATE or DELETE on the connection. A failed
// statement can leave an older count standing, so callers test run() first.
int Changes(sqlite3* db) { return sqlite3_changes(db); }

} // namespace

extern "C" {

int emSyncQueue_Add(int32_t nClass, const char* parent, int32_t kind, const char* id)
{
    if (!ValidClass(nClass) || kind < 0 || kind > 3 || !parent || !id || !id[0])
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    // Only waiting entries count as duplicates. If the same change is already marked as sent, a
    // new entry is made, because the item may have changed again after the request was built.
    Stmt same(db,
        "SELECT 1 FROM sync_queue WHERE class=?1 AND parent=?2 AND kind=?3 AND item=?4 AND "
        "sent=0");
    same.num(1, nClass).text(2, parent).num(3, kind).text(4, id);
    int r = same.step();
    if (r == SQLITE_ROW)
        return EM_OK;
    if (r != SQLITE_DONE)
        return EM_ERR_FAIL;
    Stmt add(db, "INSERT INTO sync_queue(class, parent, kind, item) VALUES(?1, ?2, ?3, ?4)");
    add.num(1, nClass).text(2, parent).num(3, kind).text(4, id);
    return add.run() ? EM_OK : EM_ERR_FAIL;
}

// Only looks: the entry stays waiting, and a second call returns the same one until
// emSyncQueue_MarkSent is called with its number. The class is not part of the search.
int emSyncQueue_Find(const char* parent, int32_t kind, char* buf, uint32_t size, int64_t* pSeq)
{
    if (!parent || !buf || size == 0)
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d),
        "SELECT seq, item FROM sync_queue WHERE parent=?1 AND kind=?2 AND sent=0 "
        "ORDER BY seq LIMIT 1");
    s.text(1, parent).num(2, kind);
    int r = s.step();
    if (r == SQLITE_DONE)
        return EM_ERR_NOT_FOUND;
    if (r != SQLITE_ROW)
        return EM_ERR_FAIL;
    const char* item = s.str(1);
    // An id that does not fit is an error and is not cut: 5 characters need a size of at least 6.
    // buf and pSeq are then left untouched.
    if (strlen(item) >= size)
        return EM_ERR_FAIL;
    strcpy(buf, item);
    if (pSeq)
        *pSeq = s.col(0);
    return EM_OK;
}

int emSyncQueue_FindId(const char* id, int64_t* pSeq)
{
    if (!id)
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d), "SELECT seq FROM sync_queue WHERE item=?1 AND sent=0 ORDER BY seq LIMIT 1");
    s.text(1, id);
    int r = s.step();
    if (r == SQLITE_DONE)
        return EM_ERR_NOT_FOUND;
    if (r != SQLITE_ROW)
        return EM_ERR_FAIL;
    if (pSeq)
        *pSeq = s.col(0);
    return EM_OK;
}

// The condition sent=0 makes a second call for the same number return EM_ERR_NOT_FOUND. A database
// failure gives the same result.
int emSyncQueue_MarkSent(int64_t seq)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    Stmt s(db, "UPDATE sync_queue SET sent=1 WHERE seq=?1 AND sent=0");
    s.num(1, seq);
    return s.run() && Changes(db) == 1 ? EM_OK : EM_ERR_NOT_FOUND;
}

// Covers the sent entries of all classes and folders at once. A result of 0 means either that none
// were marked or that the statement failed.
int emSyncQueue_CommitSent(void)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    Stmt s(db, "DELETE FROM sync_queue WHERE sent=1");
    return s.run() ? Changes(db) : 0;
}

// Only the flag changes; the sequence numbers stay, which is what puts the entries back in their
// old places.
int emSyncQueue_RestoreSent(void)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    Stmt s(db, "UPDATE sync_queue SET sent=0 WHERE sent=1");
    return s.run() ? Changes(db) : 0;
}

int emSyncQueue_DropSent(const char* id)
{
    if (!id)
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    // The subquery limits the removal to the oldest match, so further sent entries with the same
    // id remain.
    Stmt s(db,
        "DELETE FROM sync_queue WHERE seq=(SELECT seq FROM sync_queue WHERE item=?1 AND sent=1 "
        "ORDER BY seq LIMIT 1)");
    s.text(1, id);
    return s.run() && Changes(db) == 1 ? EM_OK : EM_ERR_NOT_FOUND;
}

int emSyncQueue_ClearClass(int32_t nClass)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d), "DELETE FROM sync_queue WHERE class=?1");
    s.num(1, nClass);
    return s.run() ? EM_OK : EM_ERR_FAIL;
}

// Runs a COUNT(*) query, which yields exactly one row even for an empty table; no row therefore
// means failure and gives -1. bind says whether the query has a parameter ?1 for arg.
static int CountWhere(const char* sql, int64_t arg, bool bind)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    if (!db)
        return -1;
    Stmt s(db, sql);
    if (bind)
        s.num(1, arg);
    return s.step() == SQLITE_ROW ? static_cast<int>(s.col(0)) : -1;
}

int emSyncQueue_Count(void)
{
    return CountWhere("SELECT COUNT(*) FROM sync_queue WHERE sent=0", 0, false);
}

int emSyncQueue_SentCount(void)
{
    return CountWhere("SELECT COUNT(*) FROM sync_queue WHERE sent=1", 0, false);
}

// An existing item is replaced as a whole, not merged: fields absent from the new text are gone. A
// null collection or fields is stored as empty text.
int emPimStore_Put(int32_t nClass, const char* id, const char* collection, const char* fields)
{
    if (!ValidClass(nClass) || !id || !id[0])
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d),
        "INSERT OR REPLACE INTO pim_items(class, id, collection, fields) VALUES(?1, ?2, ?3, ?4)");
    s.num(1, nClass).text(2, id).text(3, collection).text(4, fields);
    return s.run() ? EM_OK : EM_ERR_FAIL;
}

// With both pointers null this only tests whether the item exists.
int emPimStore_Get(int32_t nClass, const char* id, char** pFields, char** pCollection)
{
    if (!id)
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d), "SELECT fields, collection FROM pim_items WHERE class=?1 AND id=?2");
    s.num(1, nClass).text(2, id);
    int r = s.step();
    if (r == SQLITE_DONE)
        return EM_ERR_NOT_FOUND;
    if (r != SQLITE_ROW)
        return EM_ERR_FAIL;
    char* fields = pFields ? Dup(s.str(0)) : nullptr;
    char* coll = pCollection ? Dup(s.str(1)) : nullptr;
    // Either both copies are handed over or none: if one allocation fails, the other is freed and
    // the caller's pointers stay as they were.
    if ((pFields && !fields) || (pCollection && !coll)) {
        free(fields);
        free(coll);
        return EM_ERR_NO_MEMORY;
    }
    if (pFields)
        *pFields = fields;
    if (pCollection)
        *pCollection = coll;
    return EM_OK;
}

int emPimStore_Delete(int32_t nClass, const char* id)
{
    if (!id)
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    Stmt s(db, "DELETE FROM pim_items WHERE class=?1 AND id=?2");
    s.num(1, nClass).text(2, id);
    if (!s.run())
        return EM_ERR_FAIL;
    return Changes(db) == 1 ? EM_OK : EM_ERR_NOT_FOUND;
}

// If the new id already exists in the class, OR REPLACE deletes that row and the renamed item
// takes its place. Only pim_items is changed; queue entries keep the old id.
int emPimStore_Rename(int32_t nClass, const char* oldId, const char* newId)
{
    if (!oldId || !newId || !newId[0])
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    sqlite3* db = Open(d);
    Stmt s(db, "UPDATE OR REPLACE pim_items SET id=?3 WHERE class=?1 AND id=?2");
    s.num(1, nClass).text(2, oldId).text(3, newId);
    if (!s.run())
        return EM_ERR_FAIL;
    return Changes(db) == 1 ? EM_OK : EM_ERR_NOT_FOUND;
}

int emPimStore_Count(int32_t nClass)
{
    return CountWhere("SELECT COUNT(*) FROM pim_items WHERE class=?1", nClass, true);
}

int emPimStore_Clear(int32_t nClass)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d), "DELETE FROM pim_items WHERE class=?1");
    s.num(1, nClass);
    return s.run() ? EM_OK : EM_ERR_FAIL;
}

// The lock is held for the whole walk, so fn must not call the queue or store functions; the mutex
// is not recursive. The strings are valid only during the call and must be copied to be kept. A
// stop by fn counts as success.
int emPimStore_ForEach(int32_t nClass, emPimVisit fn, void* user)
{
    if (!fn)
        return EM_ERR_INVALID_ARG;
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    Stmt s(Open(d), "SELECT id, collection, fields FROM pim_items WHERE class=?1 ORDER BY id");
    s.num(1, nClass);
    int r;
    while ((r = s.step()) == SQLITE_ROW) {
        if (!fn(user, s.str(0), s.str(1), s.str(2)))
            return EM_OK;
    }
    return r == SQLITE_DONE ? EM_OK : EM_ERR_FAIL;
}

void emPimStore_Close(void)
{
    Db& d = TheDb();
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.db)
        sqlite3_close(d.db);
    // Clearing the pointer makes the next Open connect again; without it, Open would return the
    // closed connection for an unchanged path.
    d.db = nullptr;
    d.path.clear();
}

} // extern "C"
