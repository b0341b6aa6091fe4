// Request queue and dispatcher: deep copies in arrival order, the one MoveItems entry, the
// gate, queuing behind a running session, start failures that empty the queue, and the
// cancellation of a queued mail send.
#include <string.h>

#include <string>
#include <vector>

#include <letterbase/letterbase.h>

#include "eas_dispatch_ops.h"
#include "eas_dispatcher.h"
#include "files_fixture.h"
#include "eas_request.h"
#include "eas_session_data.h"

namespace {

// Parameters owned by the test; released with the engine's own release function.
EASReqParams* MakeParams(const char* serverId, const char* filePath = nullptr)
{
    // The zeroed record leaves a text the caller does not pass null with length 0, so a test sets
    // only the fields it needs.
    auto* p = static_cast<EASReqParams*>(calloc(1, sizeof(EASReqParams)));
    if (serverId) {
        p->pcServerId = strdup(serverId);
        // The length leaves out the terminator: "folder-9" is stored with 8.
        p->ulServerIdLen = static_cast<uint32_t>(strlen(serverId));
    }
    if (filePath) {
        p->pcFilePath = strdup(filePath);
        p->ulFilePathLen = static_cast<uint32_t>(strlen(filePath));
    }
    // A plain number that goes with no text; the first queue test looks for 77 again in the queued
    // copy, which shows that the scalar fields are copied along with the texts.
    p->nReserved = 77;
    return p;
}

// Walks the links instead of reading g_nQueueCount, so a test can hold the engine's counter
// against the real length of the list.
int QueueLength()
{
    int n = 0;
    for (EASReqItem* it = g_pstReqList; it; it = it->next)
        ++n;
    return n;
}

// The queue functions are called directly here and need no account, so the base fixture's empty
// queue is enough of a start.
class RequestQueueTest : public EngineFilesTest { };

TEST_F(RequestQueueTest, QueuedCopiesOutliveTheCallersParameters)
{
    EASReqParams* p = MakeParams("folder-9");
    p->pcSearchStr = strdup("needle");
    p->ulSearchStrLen = 6;
    p->enUserMeetingResp = 3;
    ASSERT_EQ(ProcessEASInsertReqInQueue(EAS_REQ_START_FULLSYNC_EMAIL, p), 1);
    // Releasing the caller's record before the checks is the point of the test: had the queue kept
    // the caller's pointers, the comparisons below would read freed memory.
    ProcessEASFreeReqData(&p);
    // This code may be queued without parameters, and its entry then holds a null record; the mail
    // sync code refuses a null record with -4, as the next test shows.
    ASSERT_EQ(ProcessEASInsertReqInQueue(EAS_REQ_START_INITIALSYNC, nullptr), 1);
    ASSERT_EQ(QueueLength(), 2);
    // The counter must agree with the walked list, and it must fall to 0 together with the list
    // when the queue is freed below.
    EXPECT_EQ(g_nQueueCount, 2);
    EASReqItem* head = g_pstReqList;
    EXPECT_EQ(head->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    EXPECT_STREQ(head->pstReqData->pcServerId, "folder-9");
    EXPECT_STREQ(head->pstReqData->pcSearchStr, "needle");
    EXPECT_EQ(head->pstReqData->enUserMeetingResp, 3);
    EXPECT_EQ(head->pstReqData->nReserved, 77);
    EXPECT_EQ(head->next->pstReqData, nullptr);
    ProcessEASFreeRequestQueue();
    EXPECT_EQ(g_pstReqList, nullptr);
    EXPECT_EQ(g_nQueueCount, 0);
}

TEST_F(RequestQueueTest, RefusalsLeaveTheQueueUnchanged)
{
    EASReqParams* p = MakeParams("m1");
    EXPECT_EQ(ProcessEASInsertReqInQueue(EAS_REQ_MSG_MOVEITEMS, p), 1);
    // The second move request also answers 1 although nothing is added: the entry already waiting
    // serves for both, so the length stays 1.
    EXPECT_EQ(ProcessEASInsertReqInQueue(EAS_REQ_MSG_MOVEITEMS, p), 1);
    EXPECT_EQ(QueueLength(), 1);
    // A mail sync without parameters is refused with -4, and the move request queued before it is
    // left alone.
    EXPECT_EQ(ProcessEASInsertReqInQueue(EAS_REQ_START_FULLSYNC_EMAIL, nullptr), -4);
    EXPECT_EQ(QueueLength(), 1);
    // A length beyond the text's end is not trusted.
    p->ulServerIdLen = 4000;
    // The record claims 4000 characters for the two of "m1". The copy must end at the terminator
    // and store the corrected length 2, otherwise it would read far past the caller's text.
    EXPECT_EQ(ProcessEASInsertReqInQueue(EAS_REQ_MSG_SENDMAIL, p), 1);
    EXPECT_STREQ(g_pstReqList->next->pstReqData->pcServerId, "m1");
    EXPECT_EQ(g_pstReqList->next->pstReqData->ulServerIdLen, 2u);
    ProcessEASFreeReqData(&p);
    // Both release functions accept a null argument; the test passes here simply by returning.
    ProcessEASFreeReqData(nullptr);
    ProcessEASRemoveFirstQueueItem(nullptr);
}

class DispatcherTest : public EngineFilesTest {
protected:
    void SetUp() override
    {
        // The order matters: the base set-up deletes the files and removes all accounts, so the
        // account and the default session file have to be made after it.
        EngineFilesTest::SetUp();
        AddAccount();
        SessionDBAdapt_InitDB();
    }
};

TEST_F(DispatcherTest, RequestsDuringASessionWaitInTheQueue)
{
    // The flag alone makes the dispatcher take a session as running; no session is really started
    // in this test.
    g_bIsInSession = 1;
    EASReqParams* p = MakeParams("inbox");
    // The dispatcher copies the parameters when it queues a request, so the same record can serve
    // several events and be released before the queue is examined.
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, p, 56);
    EAS_ProcessEvent(EAS_REQ_MSG_MOVEITEMS, p, 56);
    EAS_ProcessEvent(EAS_REQ_MSG_MOVEITEMS, p, 56);
    EAS_ProcessEvent(EAS_REQ_START_PING, nullptr, 0); // nothing during a session
    EAS_ProcessEvent(40, p, 56);                      // out of range: ignored
    ProcessEASFreeReqData(&p);
    // Of the five events two leave an entry: the mail sync and the first move request. The second
    // move joins the first, and the Ping and code 40 add nothing.
    ASSERT_EQ(QueueLength(), 2);
    EXPECT_EQ(g_pstReqList->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    EXPECT_EQ(g_pstReqList->next->enReqCode, EAS_REQ_MSG_MOVEITEMS);
    EXPECT_EQ(g_bIsInSession, 1);

    // Code 2 during a session reports at once and leaves the running request as it was.
    ProcessEASTakeOverCurrentReq(EAS_REQ_START_FULLSYNC_EMAIL, "inbox");
    EAS_ProcessEvent(EAS_REQ_START_INITIALSYNC, nullptr, 0);
    EXPECT_EQ(g_pstCurrentReq->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    EXPECT_STREQ(g_pstCurrentReq->pServerId, "inbox");
    EXPECT_EQ(QueueLength(), 2);
}

TEST_F(DispatcherTest, MissingParametersDuringASessionEmptyTheQueue)
{
    g_bIsInSession = 1;
    EASReqParams* p = MakeParams("inbox");
    // This entry is there to be lost: without it an emptied queue could not be told from one that
    // was never filled.
    EAS_ProcessEvent(EAS_REQ_MSG_SENDMAIL, p, 56);
    ProcessEASFreeReqData(&p);
    ASSERT_EQ(QueueLength(), 1);
    // A mail sync needs parameters, so during a session this request can be neither queued nor
    // started. The dispatcher treats it as a failed start: it drops the waiting mail as well and
    // ends the session.
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, nullptr, 56);
    EXPECT_EQ(QueueLength(), 0);
    EXPECT_EQ(g_bIsInSession, 0);
    // The failed request has become the current one, so the failure is reported under its own
    // code.
    EXPECT_EQ(g_pstCurrentReq->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    // The in-session flag was stored as 0.
    EXPECT_EQ(WordAt(ReadBytes(SessionBacking()), 1804), 0);
}

TEST_F(DispatcherTest, SendCancelRemovesOnlyTheFirstQueuedCopy)
{
    g_bIsInSession = 1;
    ProcessEASTakeOverCurrentReq(EAS_REQ_START_FULLSYNC_EMAIL, "inbox");
    // Both mail requests carry the server id "42", so the cancel matches either of them and the
    // queue order decides which one goes.
    EASReqParams* p = MakeParams("42");
    EAS_ProcessEvent(EAS_REQ_MSG_SENDMAIL, p, 56);
    EAS_ProcessEvent(EAS_REQ_MSG_SMARTREPLY, p, 56);
    ASSERT_EQ(QueueLength(), 2);
    EAS_ProcessEvent(EAS_REQ_MSG_SEND_CANCEL, p, 56);
    ASSERT_EQ(QueueLength(), 1);
    // The smart reply survives although its id matches too: one cancel takes out one entry, the
    // earliest.
    EXPECT_EQ(g_pstReqList->enReqCode, EAS_REQ_MSG_SMARTREPLY);
    // Holds the code of the request that was removed, not the code of the cancel event.
    EXPECT_EQ(enCancelledReq, EAS_REQ_MSG_SENDMAIL);
    // The cancelled mail was told to the mail list and is forgotten.
    EXPECT_STREQ(g_pCancelledMailServerId, "");
    // The running request is restored after the two notifications.
    EXPECT_EQ(g_pstCurrentReq->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    EXPECT_STREQ(g_pstCurrentReq->pServerId, "inbox");
    ProcessEASFreeReqData(&p);

    // An attachment cancel for something neither running nor queued does nothing.
    EASReqParams* a = MakeParams("42", "/sdcard/a.bin");
    // The smart reply for "42" is still queued, but it carries no file path, so an equal server id
    // is not enough for an attachment cancel to remove it.
    EAS_ProcessEvent(EAS_REQ_MSG_ATTACH_CANCEL, a, 56);
    EXPECT_EQ(QueueLength(), 1);
    ProcessEASFreeReqData(&a);
}

TEST_F(DispatcherTest, GateRefusesWithoutAccountAndChecksClassSwitches)
{
    EASReqParams* p = MakeParams("contacts");
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_START_FULLSYNC_CONTACT, p), 0); // PIM off
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_START_FULLSYNC_EMAIL, p), 1);
    // Push refused until the initial sync is done.
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_START_PING, nullptr), 0);
    // Account deletion passes the gate with an account and, further down, without one; otherwise
    // the clean-up could not run once the account is gone.
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_ACCOUNT_DELETED, nullptr), 1);

    emEmailAccount_RemoveAll();
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_START_FULLSYNC_EMAIL, p), 0);
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_ACCOUNT_DELETED, nullptr), 1);
    // Refused requests other than code 2 change nothing.
    g_bIsInSession = 1;
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, p, 56);
    // With the session flag set an accepted request would have been queued, so a length of 0 shows
    // that the gate dropped it.
    EXPECT_EQ(QueueLength(), 0);
    ProcessEASFreeReqData(&p);

    // An account without a password is no account for the gate.
    emEmailAccount_Add("mail.example.test", 0, "carol", "", "", EM_ACCOUNT_KIND_EAS);
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_MSG_SEARCH, nullptr), 0);
}

TEST_F(DispatcherTest, InitialSyncGateResetsAHalfDoneHierarchy)
{
    // A known device id is stored first, so that the reset can be seen to spare it.
    ASSERT_EQ(SessionDBAdapt_SaveOemData(1000, "DEVX"), 1);
    EASSettingData* s = static_cast<EASSettingData*>(calloc(1, sizeof(EASSettingData)));
    ASSERT_EQ(SessionDBAdapt_LoadSettingData(s), 1);
    // The loaded record owns its texts on the heap, so the old key is freed before it is replaced,
    // and SessionDBAdapt_FreeSettingData later releases the new one with the record.
    free(s->pcSessionSyncKey);
    // A key other than the default "0", while the initial sync is not marked complete, is the
    // half-done state the gate looks for.
    s->pcSessionSyncKey = strdup("HALF");
    ASSERT_EQ(SessionDBAdapt_SaveSettingData(s), 1);
    SessionDBAdapt_FreeSettingData(&s);
    // This check has a side effect: besides letting the request through it rewrites the session
    // file, putting the key at 3076 back to "0" and leaving the device id at 3206.
    EXPECT_EQ(ProcessEASCheckFlagFromSettingDB(EAS_REQ_START_INITIALSYNC, nullptr), 1);
    std::vector<uint8_t> b = ReadBytes(SessionBacking());
    EXPECT_EQ(TextAt(b, 3076), "0");
    EXPECT_EQ(TextAt(b, 3206), "DEVX");
}

TEST_F(DispatcherTest, AccountDeletionAndProvisionCancelResetTheirFileState)
{
    ASSERT_EQ(SessionDBAdapt_SaveOemData(1000, "DEVY"), 1);
    // Heartbeat slot 4 lies at 1776 + 4 * 4 = 1792. Its default is 480, so 1200 shows whether a
    // later event resets the file.
    ASSERT_EQ(SessionDataAdapt_UpdateHBStatusInDB(4, 1200), 1);
    EASSettingData* s = static_cast<EASSettingData*>(calloc(1, sizeof(EASSettingData)));
    ASSERT_EQ(SessionDBAdapt_LoadSettingData(s), 1);
    s->pstProvBackupData = static_cast<EASBackupData*>(calloc(1, sizeof(EASBackupData)));
    // A backup for the initial sync; saving it sets the presence word at 1840, which is checked
    // before the cancel so that the later 0 means something.
    s->pstProvBackupData->nEASReqCode = EAS_REQ_START_INITIALSYNC;
    ASSERT_EQ(SessionDBAdapt_SaveSettingData(s), 1);
    SessionDBAdapt_FreeSettingData(&s);
    ASSERT_EQ(WordAt(ReadBytes(SessionBacking()), 1840), 1);

    // The cancel drops only the provisioning backup: the presence word and the request code at
    // 1848 become 0, while the heartbeat keeps its 1200.
    EAS_ProcessEvent(EAS_REQ_PROVISION_CANCEL, nullptr, 0);
    std::vector<uint8_t> b = ReadBytes(SessionBacking());
    EXPECT_EQ(WordAt(b, 1840), 0);
    EXPECT_EQ(WordAt(b, 1848), 0);
    EXPECT_EQ(WordAt(b, 1792), 1200);

    g_bIsInSession = 1;
    EASReqParams* p = MakeParams("inbox");
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, p, 56);
    ProcessEASFreeReqData(&p);
    // Deletion goes further than the cancel: it resets the file's fields, taking the heartbeat
    // from 1200 back to 480, and ends the session that was flagged as running.
    EAS_ProcessEvent(EAS_REQ_ACCOUNT_DELETED, nullptr, 0);
    b = ReadBytes(SessionBacking());
    EXPECT_EQ(WordAt(b, 1792), 480);    // every field back to its default ...
    EXPECT_EQ(TextAt(b, 3206), "DEVY"); // ... but the device id
    EXPECT_EQ(g_bIsInSession, 0);
}

// The modules above the dispatcher as a recording stand-in bound through the same record the
// session layer binds: what the dispatcher asks of them, in order.
std::vector<std::string> g_calls;
int32_t g_mailCount = 0;
int g_startResult = 0;

// Appends in order of arrival, so comparing the whole list checks the sequence of calls and also
// that no extra call was made.
void Call(const std::string& what) { g_calls.push_back(what); }

// The fixed answers choose the dispatcher's path: 0 from cancelSyncSession means nothing was
// cancelled, 0 from checkPushSetting refuses the Ping, and folder index 7 counts as found.
const EASDispatchOps kRecordingOps = {
    .startSession =
        [](EASReqCode code, void*, int32_t) {
            Call("startSession " + std::to_string(code));
            return g_startResult;
        },
    .closeSession = [](int32_t r) { Call("closeSession " + std::to_string(r)); },
    .cancelSession = [](EASReqCode c) { Call("cancelSession " + std::to_string(c)); },
    .cancelMessageRequest = [](EASReqCode, EASReqCode c, const char*,
                                const char*) { Call("cancelMessageRequest " + std::to_string(c)); },
    .cancelSyncSession =
        [](EASReqCode c) {
            Call("cancelSyncSession " + std::to_string(c));
            return 0;
        },
    .saveSessionState =
        [] {
            Call("saveSessionState");
            return 1;
        },
    .outboxSessionClose = [](int32_t s) { Call("outboxSessionClose " + std::to_string(s)); },
    .setSleepEnable = [] { Call("setSleepEnable"); },
    .notifyUI =
        [](int32_t r) {
            // Both request globals are written down at the moment of the call, because the
            // dispatcher may restore them afterwards and a later check would no longer see what
            // the screen was told.
            Call("notifyUI " + std::to_string(r) + " for " + std::to_string(g_nReqCode) + "/"
                + std::to_string(g_pstCurrentReq->enReqCode) + " " + g_pstCurrentReq->pServerId);
        },
    .wipeData = [] { Call("wipeData"); },
    .timeout
    = [](uint32_t id,
          int32_t size) { Call("timeout " + std::to_string(id) + " " + std::to_string(size)); },
    .setAutoRetrieveTimer = [] { Call("setAutoRetrieveTimer"); },
    .unsetAutoRetrieveTimer = [] { Call("unsetAutoRetrieveTimer"); },
    .checkPushSetting =
        [](const EASSettingData*) {
            Call("checkPushSetting");
            return 0;
        },
    .httpCloseSession = [] { Call("httpCloseSession"); },
    .httpCancelRequest =
        [] {
            Call("httpCancelRequest");
            return 1;
        },
    .folderSearchServerId =
        [](const char* id) {
            Call(std::string("folderSearchServerId ") + id);
            return 7;
        },
    .mailMaxMessageSize = [] { return 1000; },
    .mailReceivedCount =
        [] {
            Call("mailReceivedCount");
            return g_mailCount;
        },
    .mailSearchServerId = [](const char*) { return -1; },
    .mailUpdateAttachmentStatus = [](const char*, const char*, int32_t) { return -1; },
    .mailInlineAttachmentToDownload = [](EASReqParams**) { return 0; },
    .contactsDeleteAccount = [] { return 1; },
    .calendarDeleteAccount = [] { return 1; },
};

class DispatcherOpsTest : public DispatcherTest {
protected:
    void SetUp() override
    {
        // The base set-up binds the real modules, so the recording record is bound after it, and
        // the call list is cleared last so that nothing from the preparation is counted.
        DispatcherTest::SetUp();
        EASDispatch_BindOps(&kRecordingOps);
        g_calls.clear();
        g_mailCount = 0;
        g_startResult = 0;
        g_bSessionMngrBusy = 0;
    }
    void TearDown() override
    {
        EASDispatch_BindOps(nullptr);
        g_bSessionMngrBusy = 0;
        DispatcherTest::TearDown();
    }
};

// What each request asks of the modules above, through the bound record alone.
TEST_F(DispatcherOpsTest, RequestsReachTheModulesAboveThroughTheBoundRecord)
{
    using Calls = std::vector<std::string>;
    struct Case {
        const char* what;
        EASReqCode code;
        bool withFolder;
        int started; // what the session start answers
        // The count is asked for before anything else in a folder sync: with 1000000 mails the
        // request ends there, with no folder lookup and no start.
        int32_t mailCount;
        // Decides how a deletion proceeds: with 0 the request is cancelled, the data wiped and the
        // session closed at once; with 1 only the HTTP session is closed during the event.
        int32_t managerBusy;
        Calls calls;
    } cases[] = {
        {"a folder sync that starts", EAS_REQ_START_FULLSYNC_EMAIL, true, 1, 0, 0,
            {"mailReceivedCount", "folderSearchServerId inbox", "startSession 3"}},
        {"a folder sync that fails to start", EAS_REQ_START_FULLSYNC_EMAIL, true, 0, 0, 0,
            {"mailReceivedCount", "folderSearchServerId inbox", "startSession 3",
                "outboxSessionClose 0", "saveSessionState", "setSleepEnable",
                "notifyUI 2 for 3/3 inbox"}},
        {"a mail store already full", EAS_REQ_START_FULLSYNC_EMAIL, true, 1, 1000000, 0,
            {"mailReceivedCount"}},
        {"account deleted while idle", EAS_REQ_ACCOUNT_DELETED, false, 1, 0, 0,
            {"httpCancelRequest", "wipeData", "closeSession 5"}},
        {"account deleted mid-step", EAS_REQ_ACCOUNT_DELETED, false, 1, 0, 1, {"httpCloseSession"}},
        {"a timer", EAS_REQ_TIMER_EXPIRED, false, 1, 0, 0, {"timeout 4660 9"}},
        {"settings changed", EAS_REQ_SETTING_CHANGED, false, 1, 0, 0, {"setAutoRetrieveTimer"}},
        {"a sync cancel with nothing to cancel", EAS_REQ_SYNC_CANCEL, false, 1, 0, 0,
            {"cancelSyncSession 24", "outboxSessionClose 0", "saveSessionState", "setSleepEnable",
                "notifyUI 2 for 24/24 "}},
        {"a Ping the push settings refuse", EAS_REQ_START_PING, false, 1, 0, 0,
            {"checkPushSetting", "httpCloseSession", "setAutoRetrieveTimer"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        g_startResult = c.started;
        g_mailCount = c.mailCount;
        g_bSessionMngrBusy = c.managerBusy;
        // An earlier row may have left a session flagged as running, which would queue this row's
        // request instead of starting it.
        g_bIsInSession = 0;
        EASReqParams* p = c.withFolder ? MakeParams("inbox") : nullptr;
        // A timer event carries its id in the pointer argument itself, not in memory it points to:
        // 0x1234 is 4660, which with the size 9 gives "timeout 4660 9".
        void* raw = c.code == EAS_REQ_TIMER_EXPIRED ? reinterpret_cast<void*>(uintptr_t{0x1234})
                                                    : static_cast<void*>(p);
        EAS_ProcessEvent(c.code, raw, 9);
        // The record is null for the rows without a folder, and the release function accepts that
        // too.
        ProcessEASFreeReqData(&p);
        EXPECT_EQ(g_calls, c.calls);
    }
}

// A contacts, calendar or tasks sync whose class is off gets its screen's general failure at
// once, as the request it is, and the running session goes on untouched; a refused mail sync
// (the engine asks for those itself) stays quiet.
TEST_F(DispatcherOpsTest, ARefusedClassIsAnsweredAndTheRunningSessionKept)
{
    g_bIsInSession = 1;
    ProcessEASTakeOverCurrentReq(EAS_REQ_START_FULLSYNC_EMAIL, "inbox");
    // Set to the running request's code so that the check at the end of the loop can tell a
    // restored value from one that was changed and left.
    g_nReqCode = EAS_REQ_START_FULLSYNC_EMAIL;
    for (EASReqCode code : {EAS_REQ_START_FULLSYNC_CONTACT, EAS_REQ_START_FULLSYNC_CALENDAR,
             EAS_REQ_START_FULLSYNC_TASK}) {
        SCOPED_TRACE(code);
        g_calls.clear();
        EASReqParams* p = MakeParams("10");
        EAS_ProcessEvent(code, p, 56);
        ProcessEASFreeReqData(&p);
        // Both codes in the recorded text are the refused one, so the screen sees its own request
        // during the call, while the checks below find the mail sync back in both globals.
        EXPECT_EQ(g_calls,
            std::vector<std::string>{
                "notifyUI 2 for " + std::to_string(code) + "/" + std::to_string(code) + " 10"});
        EXPECT_EQ(QueueLength(), 0);
        EXPECT_EQ(g_bIsInSession, 1);
        EXPECT_EQ(g_pstCurrentReq->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
        EXPECT_STREQ(g_pstCurrentReq->pServerId, "inbox");
        EXPECT_EQ(g_nReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    }
    // Switched on, the tasks request waits behind the running session instead.
    ASSERT_EQ(SessionDBAdapt_SaveTaskSyncSetting(1), 1);
    g_calls.clear();
    EASReqParams* p = MakeParams("10");
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_TASK, p, 56);
    EXPECT_TRUE(g_calls.empty());
    // The three refused requests left no entry, so this one is the tasks request alone.
    EXPECT_EQ(QueueLength(), 1);

    // Mail switched off: refused without a word.
    EASUIConfigData ui;
    ASSERT_EQ(SessionDBAdapt_LoadUISettingData(&ui), 1);
    // Only the mail switch changes; the record was loaded first so that the save writes the other
    // settings back as they were.
    ui.bSyncEmail = 0;
    ASSERT_EQ(SessionDBAdapt_SaveUISettingData(&ui), 1);
    g_calls.clear();
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, p, 56);
    ProcessEASFreeReqData(&p);
    EXPECT_TRUE(g_calls.empty());
    // Still the tasks request from above: the refused mail sync was neither queued nor answered.
    EXPECT_EQ(QueueLength(), 1);
}

// Until the session layer binds its record nothing starts and nothing above is reached: the
// request fails to start and the queue stays empty.
TEST_F(DispatcherOpsTest, WithoutABoundRecordNothingStarts)
{
    // Takes away the record that the fixture's set-up has just bound.
    EASDispatch_BindOps(nullptr);
    EASReqParams* p = MakeParams("inbox");
    EAS_ProcessEvent(EAS_REQ_START_FULLSYNC_EMAIL, p, 56);
    ProcessEASFreeReqData(&p);
    EXPECT_EQ(g_bIsInSession, 0);
    EXPECT_EQ(QueueLength(), 0);
    // The request still becomes the current one before its start fails, just as with a bound
    // record.
    EXPECT_EQ(g_pstCurrentReq->enReqCode, EAS_REQ_START_FULLSYNC_EMAIL);
    EXPECT_TRUE(g_calls.empty());
}

} // namespace
