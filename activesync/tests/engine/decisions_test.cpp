// Synchronisation decisions: which request a folder gets next (estimate, the device's changes,
// the server's changes, nothing), which folders take part, and which folder still needs its
// first sync key.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "engine_fixture.h"

namespace {

class DecisionsTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        EASSessionData* s = g_pstSessionData;
        s->bSyncEmail = s->bSyncCalendar = s->bSyncContacts = s->bSyncTasks = 1;
        g_bGetItemEstimate = 1;
        g_bFetchEmail = 0;
    }
    void TearDown() override
    {
        Free();
        g_bGetItemEstimate = 0;
        g_bFetchEmail = 0;
        SessionTest::TearDown();
    }
    // Runs the decision for a folder; the command and body of a request it built.
    int32_t Decide(int32_t folder)
    {
        Free();
        g_nFolderDBIndex = folder;
        EASMngrOut out = {&kind_, &line_, &lineLen_, &hdr_, &hdrLen_, &body_, &bodyLen_};
        return EASMngr_SyncItems(folder, &out);
    }
    std::string Line() const { return line_ ? line_ : ""; }
    std::string BodyXml() const { return body_ ? ToXml(body_, bodyLen_) : ""; }
    void Free()
    {
        EAS_freemem(&line_);
        EAS_freemem(&hdr_);
        free(body_);
        body_ = nullptr;
    }
    static void SetEstimate(const char* sid, int32_t n)
    {
        EASFolderRec rec;
        memset(&rec, 0, sizeof(rec));
        rec.pcServerId = const_cast<char*>(sid);
        rec.nEstimate = n;
        ASSERT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_Estimate), 1);
    }
    static void SetKey(const char* sid, const char* key)
    {
        EASFolderRec rec;
        memset(&rec, 0, sizeof(rec));
        rec.pcServerId = const_cast<char*>(sid);
        rec.pcSyncKey = const_cast<char*>(key);
        ASSERT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_SyncKey), 1);
    }

    int32_t kind_ = 0;
    char* line_ = nullptr;
    uint32_t lineLen_ = 0;
    char* hdr_ = nullptr;
    uint32_t hdrLen_ = 0;
    unsigned char* body_ = nullptr;
    uint32_t bodyLen_ = 0;
};

TEST_F(DecisionsTest, EstimateFirstThenOwnChangesThenServerChanges)
{
    int32_t cal = AddFolder("8", "0", "Calendar", 8);
    SetKey("8", "8-1");
    g_bGetItemEstimate = 0;
    ASSERT_EQ(Decide(cal), 1);
    EXPECT_NE(Line().find("Cmd=GetItemEstimate"), std::string::npos) << Line();

    // The estimate is in: the phone's own change goes first, in a Sync of its own.
    g_bGetItemEstimate = 1;
    SetEstimate("8", 2);
    ASSERT_EQ(EASItemStore_PutLocal(1, "8:1", "Subject=Moved\n"), 1);
    ASSERT_EQ(EASItemStore_Queue(1, "8", 2, "8:1"), 1);
    ASSERT_EQ(Decide(cal), 1);
    EXPECT_NE(BodyXml().find("<Change><ServerId>8:1</ServerId>"), std::string::npos) << BodyXml();
    EXPECT_EQ(SQTAdapt_CommitSent(), 1);

    // Then the server's changes while the estimate says there are some.
    ASSERT_EQ(Decide(cal), 1);
    EXPECT_NE(Line().find("Cmd=Sync"), std::string::npos);
    EXPECT_EQ(BodyXml().find("<Commands>"), std::string::npos) << BodyXml();
    SetEstimate("8", 0);
    EXPECT_EQ(Decide(cal), 5); // 12.1, nothing estimated, no empty request due
    g_pstSessionData->enState = EAS_STATE_PING;
    EXPECT_EQ(Decide(cal), 1); // a folder named by Ping is always asked
}

TEST_F(DecisionsTest, MailAddsAreNotSyncedButTheirFolderGoesOn)
{
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    SetKey("5", "5-1");
    ASSERT_EQ(EASItemStore_Queue(0, "5", 0, "c1"), 1);
    ASSERT_EQ(EASItemStore_Queue(0, "5", 2, "5:1"), 1);
    EXPECT_EQ(Decide(inbox), 2); // the changed mail is not stored: nothing can be sent
    EXPECT_EQ(EASItemStore_QueueCount(), 0);
    EXPECT_EQ(Decide(inbox), 5); // the add is gone for good, the change was dropped too
}

TEST_F(DecisionsTest, FoldersTakePartByClassTypeAndParent)
{
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    int32_t cal = AddFolder("8", "0", "Calendar", 8);
    int32_t mine = AddFolder("12a", "5", "Mine", 12);
    int32_t nested = AddFolder("12b", "12a", "Nested", 12);
    int32_t top = AddFolder("12c", "0", "Top", 12);
    int32_t other = AddFolder("19", "0", "Other", 19);
    ASSERT_GE(other, 0);
    const struct {
        int32_t folder;
        int32_t synced, parent;
    } cases[]
        = {{inbox, 1, 0}, {cal, 1, 0}, {mine, 1, 1}, {nested, 1, 1}, {top, 1, 0}, {other, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(EASMngr_CheckFolderIfItShouldBeSynced(c.folder), c.synced) << c.folder;
        EXPECT_EQ(EASMngr_CheckParent(c.folder), c.parent) << c.folder;
    }
    EASSessionData* s = g_pstSessionData;
    s->abSyncFolderType[2 - 1] = 0; // the inbox is off: the climb from its children says no
    EXPECT_EQ(EASMngr_CheckParent(nested), 0);
    EXPECT_EQ(EASMngr_CheckFolderIfItShouldBeSynced(nested), 1); // type 12 needs no parent
    s->bSyncCalendar = 0;
    EXPECT_EQ(EASMngr_CheckFolderIfItShouldBeSynced(cal), 0);
    EXPECT_EQ(EASMngr_CheckFolderIfItShouldBeSynced(-1), 0);
}

TEST_F(DecisionsTest, FirstSyncKeysGoInboxContactsCalendar)
{
    int32_t cal = AddFolder("8", "0", "Calendar", 8);
    int32_t con = AddFolder("9", "0", "Contacts", 9);
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    g_enReqCode = EAS_REQ_START_INITIALSYNC;
    EXPECT_EQ(EASMngr_CheckFolderWhoseSyncKeyIsZero(), inbox);
    SetKey("5", "5-1");
    EXPECT_EQ(EASMngr_CheckFolderWhoseSyncKeyIsZero(), con);
    SetKey("9", "9-1");
    EXPECT_EQ(EASMngr_CheckFolderWhoseSyncKeyIsZero(), cal);
    g_enReqCode = EAS_REQ_START_FULLSYNC_CALENDAR;
    EXPECT_EQ(EASMngr_CheckFolderWhoseSyncKeyIsZero(), cal);
    SetKey("8", "8-1");
    g_enReqCode = EAS_REQ_START_INITIALSYNC;
    EXPECT_EQ(EASMngr_CheckFolderWhoseSyncKeyIsZero(), -1);
    g_enReqCode = EAS_REQ_START_FULLSYNC_CONTACT;
    EXPECT_EQ(EASMngr_GetClassFolderServerId(EAS_REQ_START_FULLSYNC_CONTACT), con);
    EXPECT_EQ(EASMngr_GetClassFolderServerId(EAS_REQ_START_PING), -1);
}

TEST_F(DecisionsTest, PhoneItemsEnterTheQueueOnceBeforeTheFirstSync)
{
    int32_t con = AddFolder("9", "0", "Contacts", 9);
    ASSERT_EQ(EASItemStore_PutLocal(3, "c1", "FirstName=Ann\n"), 1);
    ASSERT_EQ(EASItemStore_PutLocal(3, "c2", "FirstName=Bo\n"), 1);
    g_nFolderDBIndex = con;
    EXPECT_EQ(EASMngr_CopyPIMClassItemsToSQTDB(con), 1);
    EXPECT_EQ(EASItemStore_QueueCount(), 2);
    EXPECT_STREQ(EASItemStore_GetCollection(3, "c1"), "9");
    EXPECT_EQ(EASMngr_CopyPIMClassItemsToSQTDB(con), 1);
    EXPECT_EQ(EASItemStore_QueueCount(), 2); // already the folder's: not entered again
}

} // namespace
