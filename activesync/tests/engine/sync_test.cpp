// The Sync command in-process: request bodies by kind, protocol and class; the response
// handler's two-phase keys, replies, commands, MoreAvailable, full store and estimates; the
// item records' release rules.
#include <string.h>

#include <string>

#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "eas_sync.h"
#include "engine_fixture.h"

namespace {

// Drives the Sync command without a server by calling its request builder and response handler
// directly. Body encodes a built request to WBXML and decodes it back to XML text, so tests can
// search for elements; Answer goes the other way, wrapping a collection fragment in a Sync
// document and returning the handler's result code. SetKeys and Key write and read the two sync
// keys of a folder record. The folder records, item stores, change queue, g_pstSessionData and
// g_pcCollectionId carry state from one step to the next, so sessions and folders are set up first
// and the steps within a test depend on their order.
class SyncTest : public SessionTest {
protected:
    // A null document is recorded as a failure and gives an empty string. The recorded failure
    // matters because checks that an element is absent would pass on empty text. The encoded bytes
    // belong to the caller and are released here once the text is made.
    std::string Body(EASWbxmlDoc* doc)
    {
        EXPECT_NE(doc, nullptr);
        if (!doc)
            return std::string();
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(EASCvt_BuildWbxml(doc, &bytes, &len), 0);
        std::string xml = ToXml(bytes, len);
        free(bytes);
        return xml;
    }
    // Writes both keys of an existing folder through two updates of the same zeroed record; 5 and
    // 6 select the fields to store, so the other members stay out of the folder's data. A failed
    // ASSERT leaves only this helper, and the calling test goes on.
    void SetKeys(const char* sid, const char* prev, const char* cur)
    {
        EASFolderRec rec;
        memset(&rec, 0, sizeof(rec));
        rec.pcServerId = const_cast<char*>(sid);
        rec.pcPrevSyncKey = const_cast<char*>(prev);
        rec.pcSyncKey = const_cast<char*>(cur);
        ASSERT_EQ(FolderAdapt_UpdateItem(&rec, 5), 1);
        ASSERT_EQ(FolderAdapt_UpdateItem(&rec, 6), 1);
    }
    // Reads from the folder store rather than from a cached record, so a test sees what the
    // handler really saved. The key is copied before the record's strings are freed, and "?" marks
    // a folder that could not be loaded, a value the tests never use as a key.
    std::string Key(const char* sid, bool previous)
    {
        EASFolderRec rec;
        if (!FolderAdapt_LoadDBRec(FolderAdapt_SearchServerId(sid), &rec))
            return "?";
        std::string k = previous ? rec.pcPrevSyncKey : rec.pcSyncKey;
        FolderAdapt_FreeAllocatedDBFields(&rec);
        return k;
    }
    // The collection id is set as the request builder would have left it, on the heap because the
    // handler gives it up: a later check finds g_pcCollectionId null after an answer. The coll
    // argument should name the same folder as the CollectionId inside the fragment, which is why
    // the contacts answer passes "9".
    EASResp Answer(const std::string& collection, const char* coll = "5")
    {
        g_pcCollectionId = EAS_strdup(coll);
        EASXMLData* d = Doc("<Sync xmlns=\"AirSync:\"><Collections><Collection>" + collection
            + "</Collection></Collections></Sync>");
        EASResp r = Sync_ProcessResponse(d);
        EASXML_FreeXMLData(d);
        return r;
    }
    // The texts go into the XML unescaped, so callers must pass ids and subjects without markup
    // characters.
    static std::string Mail(const char* sid, const char* subject)
    {
        return std::string("<Add><ServerId>") + sid
            + "</ServerId><ApplicationData><Subject xmlns=\"Email:\">" + subject
            + "</Subject></ApplicationData></Add>";
    }
};

// Walks one session through protocol values 0, 1 and 2, changing the globals between builds. Each
// expectation therefore holds only for the settings made above it, and moving a block changes what
// the builder sees.
TEST_F(SyncTest, RequestBodiesFollowKindProtocolAndClass)
{
    LoadSession(0);
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    int32_t contacts = AddFolder("9", "0", "Contacts", 9);
    // Kind 1 is the first request of a folder whose key is still "0". It names the class and
    // carries no window size; the builder also leaves the folder's id in g_pcCollectionId, checked
    // just below.
    std::string initial = Body(Sync_BuildReqBody(1, inbox, nullptr));
    EXPECT_NE(
        initial.find("<Class>Email</Class><SyncKey>0</SyncKey><CollectionId>5</CollectionId>"),
        std::string::npos)
        << initial;
    EXPECT_EQ(initial.find("WindowSize"), std::string::npos);
    EXPECT_STREQ(g_pcCollectionId, "5");
    std::string c25 = Body(Sync_BuildReqBody(1, contacts, nullptr));
    EXPECT_EQ(c25.find("Picture"), std::string::npos);
    EXPECT_NE(c25.find("<Supported>"), std::string::npos);
    g_pstSessionData->enProtoVersion = 1;
    std::string c120 = Body(Sync_BuildReqBody(1, contacts, nullptr));
    // The search text spans three neighbouring elements, so it checks the place of Picture between
    // PagerNumber and RadioPhoneNumber as well as its presence.
    EXPECT_NE(
        c120.find(
            "<PagerNumber xmlns=\"Contacts:\"/><Picture xmlns=\"Contacts:\"/><RadioPhoneNumber"),
        std::string::npos)
        << c120;

    // 12.1: no Class; kind 4 sends the latest key once, then the committed key again.
    g_pstSessionData->enProtoVersion = 2;
    g_pstSessionData->bSupportBodyPrefElm = 0;
    g_pstSessionData->nWindowSize = 25;
    // The two keys differ so that the body shows which one was sent: K2 is the latest and K1 the
    // committed one. With equal keys the kind 4 and kind 3 requests could not be told apart.
    SetKeys("5", "K1", "K2");
    std::string more = Body(Sync_BuildReqBody(4, inbox, nullptr));
    EXPECT_EQ(more.find("<Class>"), std::string::npos);
    EXPECT_NE(more.find("<SyncKey>K2</SyncKey>"), std::string::npos);
    EXPECT_NE(more.find("<GetChanges/><WindowSize>25</WindowSize>"), std::string::npos) << more;
    std::string again = Body(Sync_BuildReqBody(3, inbox, nullptr));
    EXPECT_NE(again.find("<SyncKey>K1</SyncKey>"), std::string::npos);
    EXPECT_EQ(Sync_BuildReqBody(1, inbox, nullptr), nullptr); // key is not "0"
    // A kind the builder does not know and a negative folder index both give null instead of a
    // partial document.
    EXPECT_EQ(Sync_BuildReqBody(9, inbox, nullptr), nullptr);
    EXPECT_EQ(Sync_BuildReqBody(3, -1, nullptr), nullptr);

    // Body preference: Tasks and Email ask for type 2, Calendar and Contacts for type 1.
    g_pstSessionData->bSupportBodyPrefElm = 1;
    g_pstSessionData->nBodyTruncationSize = 5120;
    int32_t tasks = AddFolder("10", "0", "Tasks", 7);
    std::string t = Body(Sync_BuildReqBody(3, tasks, nullptr));
    EXPECT_NE(t.find("<BodyPreference "
                     "xmlns=\"AirSyncBase:\"><Type>2</Type><TruncationSize>5120</TruncationSize></"
                     "BodyPreference>"),
        std::string::npos)
        << t;
    std::string c = Body(Sync_BuildReqBody(3, contacts, nullptr));
    EXPECT_NE(c.find("<BodyPreference xmlns=\"AirSyncBase:\"><Type>1</Type>"), std::string::npos);

    // Local changes: an email Add carries only its ClientId; a fetch drops GetChanges and asks
    // for MIME support.
    g_pstSessionData->bSupportBodyPrefElm = 0;
    g_pstSessionData->nEmailMIMESupport = 2;
    char add[] = "c1";
    char fetch[] = "5:1";
    EASSyncNode addNode = {add, nullptr};
    EASSyncNode fetchNode = {fetch, nullptr};
    // The lists are given by position: change, delete, add, fetch. Nodes and ids sit on the stack
    // here, so the builder may read them but must not free them.
    EASSyncClientItems lists = {nullptr, nullptr, &addNode, &fetchNode};
    std::string local = Body(Sync_BuildReqBody(2, inbox, &lists));
    EXPECT_NE(local.find("<Add><ClientId>c1</ClientId></Add>"), std::string::npos) << local;
    EXPECT_NE(local.find("<Fetch><ServerId>5:1</ServerId></Fetch>"), std::string::npos);
    EXPECT_EQ(local.find("GetChanges"), std::string::npos);
    EXPECT_NE(local.find("<MIMESupport>2</MIMESupport>"), std::string::npos);
    // A change of an item the store does not hold builds nothing.
    char missing[] = "5:404";
    EASSyncNode changeNode = {missing, nullptr};
    EASSyncClientItems bad = {&changeNode, nullptr, nullptr, nullptr};
    EXPECT_EQ(Sync_BuildReqBody(2, inbox, &bad), nullptr);
    // The successful builds above left an id in this global; a build that fails must clear it, so
    // that a later answer is not matched to a request that was never made.
    EXPECT_EQ(g_pcCollectionId, nullptr);
}

// With the same session setting, the two protocols express the choice in opposite ways. Under 2
// the trash folder sends an explicit 0 and the inbox sends nothing; under 1 the inbox sends the
// empty element and the trash folder sends nothing. Both folders are checked under both values
// because an omission means something different in each.
TEST_F(SyncTest, DeletesAsMovesByProtocolAndFolder)
{
    LoadSession(2);
    int32_t trash = AddFolder("4", "0", "Deleted Items", 4);
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    g_pstSessionData->bDeletesAsMoves = 1;
    char del[] = "4:1";
    EASSyncNode node = {del, nullptr};
    EASSyncClientItems deletes = {nullptr, &node, nullptr, nullptr};
    EXPECT_NE(
        Body(Sync_BuildReqBody(2, trash, &deletes)).find("<DeletesAsMoves>0</DeletesAsMoves>"),
        std::string::npos);
    EXPECT_EQ(Body(Sync_BuildReqBody(3, inbox, nullptr)).find("DeletesAsMoves"), std::string::npos);
    g_pstSessionData->enProtoVersion = 1;
    EXPECT_NE(
        Body(Sync_BuildReqBody(3, inbox, nullptr)).find("<DeletesAsMoves/>"), std::string::npos);
    EXPECT_EQ(
        Body(Sync_BuildReqBody(2, trash, &deletes)).find("DeletesAsMoves"), std::string::npos);
}

TEST_F(SyncTest, KeysMoveInTwoPhasesAndCommandsReachTheStores)
{
    LoadSession(2);
    AddFolder("5", "0", "Inbox", 2);
    SetKeys("5", "K1", "K1");
    // No commands: the key is committed and the answer counts as empty.
    EXPECT_EQ(Answer("<SyncKey>K2</SyncKey><CollectionId>5</CollectionId><Status>1</Status>"), 1);
    EXPECT_EQ(Key("5", true), "K2");
    EXPECT_EQ(g_bSyncRespEmptyCmd, 1);
    EXPECT_EQ(g_pcCollectionId, nullptr);
    // MoreAvailable without commands stays 1; with one Add it becomes 14.
    EXPECT_EQ(Answer("<SyncKey>K3</SyncKey><CollectionId>5</CollectionId><Status>1</"
                     "Status><MoreAvailable/>"),
        1);
    EXPECT_EQ(
        Answer("<SyncKey>K4</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
            + Mail("5:1", "Hello") + "</Commands><MoreAvailable/>"),
        14);
    EXPECT_EQ(g_bSyncRespEmptyCmd, 0);
    ASSERT_NE(EASItemStore_Get(0, "5:1"), nullptr);
    EXPECT_NE(std::string(EASItemStore_Get(0, "5:1")).find("Subject=Hello"), std::string::npos);
    EXPECT_STREQ(EASItemStore_GetCollection(0, "5:1"), "5");
    // Change merges; Delete removes; a broken command is dropped and the next one applied.
    EXPECT_EQ(
        Answer("<SyncKey>K5</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
               "<Change><ServerId>5:1</ServerId><ApplicationData><Read "
               "xmlns=\"Email:\">1</Read></ApplicationData></Change>"
               "<Delete><ServerId></ServerId></Delete>"
            + Mail("5:2", "Second") + "</Commands>"),
        1);
    std::string item = EASItemStore_Get(0, "5:1");
    EXPECT_NE(item.find("Read=1"), std::string::npos);
    EXPECT_NE(item.find("Subject=Hello"), std::string::npos);
    EXPECT_NE(EASItemStore_Get(0, "5:2"), nullptr);
    EXPECT_EQ(
        Answer("<SyncKey>K6</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
               "<Delete><ServerId>5:2</ServerId></Delete></Commands>"),
        1);
    EXPECT_EQ(EASItemStore_Get(0, "5:2"), nullptr);
    // A collection status of 3 leaves both keys where they were.
    EXPECT_EQ(Answer("<SyncKey>K7</SyncKey><CollectionId>5</CollectionId><Status>3</Status>"), 131);
    EXPECT_EQ(Key("5", true), "K6");
    EXPECT_EQ(Key("5", false), "K6");
    // Malformed answers.
    EXPECT_EQ(Answer("<CollectionId>5</CollectionId><Status>1</Status>"), 5);
    EXPECT_EQ(Answer("<SyncKey>K8</SyncKey><CollectionId>5</CollectionId>"), 5);
}

TEST_F(SyncTest, ACommandThatFailsInsideItsDataLeavesTheNextOnesApplied)
{
    // A Change without ServerId stops on its ApplicationData's first element; the commands
    // after it are still applied.
    LoadSession(2);
    AddFolder("5", "0", "Inbox", 2);
    SetKeys("5", "K1", "K1");
    EXPECT_EQ(
        Answer("<SyncKey>K2</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
               "<Change><ApplicationData><Read xmlns=\"Email:\">1</Read><Subject "
               "xmlns=\"Email:\">x</Subject></ApplicationData></Change>"
            + Mail("5:1", "After") + "</Commands>"),
        1);
    // The failed Change leaves its Subject element unread. The handler has to skip to the end of
    // that Change before looking for the next command, or the leftover element would stand where
    // the Add is expected and 5:1 would not be stored.
    EXPECT_NE(EASItemStore_Get(0, "5:1"), nullptr);
    EXPECT_EQ(Key("5", true), "K2");
}

TEST_F(SyncTest, RepliesFullStoreEstimatesAndUnknownClasses)
{
    LoadSession(2);
    AddFolder("9", "0", "Contacts", 9);
    SetKeys("9", "A", "A");
    // These items wait under their client ids in store 3. A successful reply moves an item to the
    // server id it names, so c1 becomes 9:1 and the old id no longer finds anything. No item c2 is
    // stored, as its reply only reports a failure.
    ASSERT_EQ(EASItemStore_PutLocal(3, "c1", "FirstName=Ann\n"), 1);
    ASSERT_EQ(EASItemStore_PutLocal(3, "c3", "FirstName=Cy\n"), 1);
    // The second reply fails (status 7) and does not stop the third.
    EXPECT_EQ(
        Answer("<SyncKey>B</SyncKey><CollectionId>9</CollectionId><Status>1</Status><Responses>"
               "<Add><ClientId>c1</ClientId><ServerId>9:1</ServerId><Status>1</Status></Add>"
               "<Add><ClientId>c2</ClientId><Status>7</Status></Add>"
               "<Add><ClientId>c3</ClientId><ServerId>9:3</ServerId><Status>1</Status></Add>"
               "</Responses>",
            "9"),
        1);
    EXPECT_NE(EASItemStore_Get(3, "9:1"), nullptr);
    EXPECT_NE(EASItemStore_Get(3, "9:3"), nullptr);
    EXPECT_EQ(EASItemStore_Get(3, "c1"), nullptr);

    // A full mail store: 7, and the sync key goes back to the committed one.
    AddFolder("5", "0", "Inbox", 2);
    SetKeys("5", "M1", "M1");
    // With room for one item, the first Add fits and the second does not. M2 must not survive in
    // either key, since keeping it would tell the server that 5:2 had arrived.
    EASItemStore_SetCapacity(0, 1);
    EXPECT_EQ(
        Answer("<SyncKey>M2</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
            + Mail("5:1", "a") + Mail("5:2", "b") + "</Commands>"),
        7);
    EXPECT_EQ(Key("5", false), "M1");
    EXPECT_EQ(Key("5", true), "M1");
    // Lifts the limit again; the estimate steps below add sixteen more mails to the same store.
    EASItemStore_SetCapacity(0, -1);

    // Estimates: 10 with 4 commands gives 6; 12 commands against 6 gives 0.
    EASFolderRec est;
    memset(&est, 0, sizeof(est));
    est.pcServerId = const_cast<char*>("5");
    est.nEstimate = 10;
    ASSERT_EQ(FolderAdapt_UpdateItem(&est, 7), 1);
    std::string four, twelve;
    for (int i = 0; i < 4; ++i)
        four += Mail(("5:e" + std::to_string(i)).c_str(), "x");
    for (int i = 0; i < 12; ++i)
        twelve += Mail(("5:f" + std::to_string(i)).c_str(), "y");
    EXPECT_EQ(
        Answer("<SyncKey>M3</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
            + four + "</Commands>"),
        1);
    EASFolderRec rec;
    ASSERT_EQ(FolderAdapt_LoadDBRec(FolderAdapt_SearchServerId("5"), &rec), 1);
    EXPECT_EQ(rec.nEstimate, 6);
    // The loaded strings are owned by the caller, so they are freed before the same record is
    // filled again further down.
    FolderAdapt_FreeAllocatedDBFields(&rec);
    EXPECT_EQ(
        Answer("<SyncKey>M4</SyncKey><CollectionId>5</CollectionId><Status>1</Status><Commands>"
            + twelve + "</Commands>"),
        1);
    ASSERT_EQ(FolderAdapt_LoadDBRec(FolderAdapt_SearchServerId("5"), &rec), 1);
    EXPECT_EQ(rec.nEstimate, 0);
    FolderAdapt_FreeAllocatedDBFields(&rec);

    // 2.5: a Class that is none of the four stores nothing and still commits the key.
    g_pstSessionData->enProtoVersion = 0;
    int32_t before = EASItemStore_Count(0);
    EXPECT_EQ(Answer("<Class>Notes</Class><SyncKey>M5</SyncKey><CollectionId>5</"
                     "CollectionId><Status>1</Status>"
                     "<Commands>"
                  + Mail("5:n1", "note") + "</Commands>"),
        1);
    EXPECT_EQ(EASItemStore_Count(0), before);
    EXPECT_EQ(Key("5", true), "M5");
}

TEST_F(SyncTest, LocalChangesLeaveTheQueueFetchesFirstAndCarryTheStoredFields)
{
    LoadSession(2);
    g_nFolderDBIndex = AddFolder("8", "0", "Calendar", 8);
    // A two-line body and a backslash survive the store's one-line-a-field form.
    ASSERT_EQ(EASItemStore_PutLocal(
                  1, "8:1", "Subject=Review\nBody=line one\\nline two \\\\ end\nReminder=15\n"),
        1);
    ASSERT_EQ(EASItemStore_PutLocal(1, "c1", "Subject=Lunch\n"), 1);
    // The arguments are the store, the folder, the action and the item id. The lists taken below
    // show the action codes: 0 add, 1 delete, 2 change, 3 fetch.
    ASSERT_EQ(EASItemStore_Queue(1, "8", 2, "8:1"), 1);
    ASSERT_EQ(EASItemStore_Queue(1, "9", 2, "9:1"), 1); // another folder's entry stays
    ASSERT_EQ(EASItemStore_Queue(1, "8", 3, "8:2"), 1);
    ASSERT_EQ(EASItemStore_Queue(1, "8", 1, "8:3"), 1);
    ASSERT_EQ(EASItemStore_Queue(1, "8", 0, "c1"), 1);

    // The lists are overwritten without being freed, so whatever an earlier take collected must be
    // released first. The collector gets the address of the lambda's own pointer, and the caller's
    // structure is filled through it.
    auto take = [](EASSyncClientItems* l) {
        *l = EASSyncClientItems{nullptr, nullptr, nullptr, nullptr};
        return EASMngr_CheckClientItemToBeSynced(&l);
    };
    // Each id is followed by a space, so comparing with "8:2 " also proves that the list holds
    // exactly one node.
    auto ids = [](EASSyncNode* n) {
        std::string out;
        for (; n; n = n->next)
            out += std::string(n->pcId) + " ";
        return out;
    };
    EASSyncClientItems lists;
    ASSERT_EQ(take(&lists), 1); // the fetch goes alone
    EXPECT_EQ(ids(lists.pstFetch), "8:2 ");
    EXPECT_EQ(lists.pstChange, nullptr);
    // Five entries were queued and the fetch has been taken, which leaves 8:1, 9:1, 8:3 and c1,
    // even before the commit.
    EXPECT_EQ(SQTAdapt_GetDBNum(), 4);
    // The release function is given a heap copy because it disposes of the list structure and
    // nulls the pointer; lists itself is on the stack. Its node pointers are stale afterwards
    // until the next take resets them.
    EASSyncClientItems* heap = static_cast<EASSyncClientItems*>(EAS_malloc(sizeof(lists)));
    *heap = lists;
    EASMngr_FreeClientSyncList(&heap);
    EXPECT_EQ(heap, nullptr);
    EXPECT_EQ(SQTAdapt_CommitSent(), 1); // the server answered the fetch
    EXPECT_EQ(take(&lists), 0);          // the request after a fetch collects nothing
    ASSERT_EQ(take(&lists), 1);
    EXPECT_EQ(ids(lists.pstChange), "8:1 ");
    EXPECT_EQ(ids(lists.pstDelete), "8:3 ");
    EXPECT_EQ(ids(lists.pstAdd), "c1 ");
    EXPECT_EQ(SQTAdapt_GetDBNum(), 1);

    std::string body = Body(Sync_BuildReqBody(2, g_nFolderDBIndex, &lists));
    EXPECT_NE(body.find("<Change><ServerId>8:1</ServerId><ApplicationData>"), std::string::npos)
        << body;
    EXPECT_NE(body.find("<Reminder xmlns=\"Calendar:\">15</Reminder>"), std::string::npos) << body;
    EXPECT_NE(body.find("<Subject xmlns=\"Calendar:\">Review</Subject>"), std::string::npos)
        << body;
    // (the XML helper drops line breaks: the two body lines meet)
    EXPECT_NE(body.find("line oneline two \\ end"), std::string::npos) << body;
    // The position of the Add is kept so that the Lunch subject is searched for from there on, not
    // in the earlier Change. If the Add is missing, the second search fails too.
    size_t add = body.find("<Add><ClientId>c1</ClientId><ApplicationData>");
    EXPECT_NE(add, std::string::npos) << body;
    EXPECT_NE(body.find("<Subject xmlns=\"Calendar:\">Lunch</Subject>", add), std::string::npos)
        << body;
    EXPECT_NE(body.find("<Delete><ServerId>8:3</ServerId></Delete>"), std::string::npos) << body;
    // One node per list is enough, as the id checks above showed. Only the loop's copy of each
    // pointer is nulled, so lists must not be read again before the next take.
    for (EASSyncNode* n : {lists.pstChange, lists.pstDelete, lists.pstAdd}) {
        EAS_freemem(&n->pcId);
        EAS_freemem(&n);
    }
    // Emptying the class (a wipe) leaves nothing.
    EXPECT_EQ(SQTAdapt_ClearDB(1), 1);
    EXPECT_EQ(SQTAdapt_GetDBNum(), 0);
    char* none = SQTAdapt_SearchSQTItemToBeSynced("8", 2);
    EXPECT_EQ(none, nullptr);

    // A contact carries the fields of both of its records.
    g_nFolderDBIndex = AddFolder("9", "0", "Contacts", 9);
    ASSERT_EQ(EASItemStore_PutLocal(3, "9:1", "FirstName=Dan\nNickName=Danny\n"), 1);
    ASSERT_EQ(EASItemStore_Queue(3, "9", 2, "9:1"), 1);
    ASSERT_EQ(take(&lists), 1);
    // Both fields come from one stored text, but NickName has to be written in the Contacts2
    // namespace and FirstName in Contacts.
    std::string contact = Body(Sync_BuildReqBody(2, g_nFolderDBIndex, &lists));
    EXPECT_NE(contact.find("<FirstName xmlns=\"Contacts:\">Dan</FirstName>"), std::string::npos)
        << contact;
    EXPECT_NE(contact.find("<NickName xmlns=\"Contacts2:\">Danny</NickName>"), std::string::npos)
        << contact;
    EASSyncClientItems* rest = static_cast<EASSyncClientItems*>(EAS_malloc(sizeof(lists)));
    *rest = lists;
    EASMngr_FreeClientSyncList(&rest);
}

TEST_F(SyncTest, ReleasesWalkOnlyFromAUsedFirstSlot)
{
    // A category list whose first slot is empty is not walked (the later cell stays).
    EASRespData w = {EAS_malloc(sizeof(EASTaskItem)), EAS_strdup("t1"), EAS_strdup("10")};
    EASTaskItem* task = static_cast<EASTaskItem*>(w.pstItem);
    EASCategory* stray = static_cast<EASCategory*>(EAS_malloc(sizeof(EASCategory)));
    // Only the second slot is filled, and the empty first slot relies on EAS_malloc returning
    // zeroed memory. The release must stop at slot 0; if it went on to this cell, the test's own
    // release below would free it twice.
    task->apstCategories[1] = stray;
    task->pcSubject = EAS_strdup("Task");
    Sync_FreeTaskClassData(&w);
    EXPECT_EQ(w.pstItem, nullptr);
    EXPECT_EQ(w.pcServerId, nullptr);
    EAS_freemem(&stray); // still ours
    // Contacts: two category groups of three texts each are released whole.
    EASContactRespData c = {static_cast<EASContactItem*>(EAS_malloc(sizeof(EASContactItem))),
        static_cast<EASContact2Item*>(EAS_malloc(sizeof(EASContact2Item))), EAS_strdup("9:1"),
        nullptr};
    // Two groups of three exercise both levels of the walk, with the unused slots after them left
    // zero. The texts are separate allocations, so they have to be released before the group that
    // points to them.
    for (int g = 0; g < 2; ++g) {
        c.pstContact->apstCategoryGroups[g]
            = static_cast<EASContactCategoryGroup*>(EAS_malloc(sizeof(EASContactCategoryGroup)));
        for (int i = 0; i < 3; ++i)
            c.pstContact->apstCategoryGroups[g]->apcCategory[i] = EAS_strdup("cat");
    }
    Sync_FreeContactsClassData(&c);
    EXPECT_EQ(c.pstContact, nullptr);
}

} // namespace
