// The settings screen's entries: options read and written through the UI configuration file,
// the kept client message, a class's collection id and a folder's previous sync key.
#include <gtest/gtest.h>
#include <string.h>

#include "eas_dispatcher.h"
#include "eas_email_adapt.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_settings.h"
#include "engine_fixture.h"

namespace {

using SettingsTest = SessionTest;

TEST_F(SettingsTest, OptionsRoundTripAndDeletesStayMoves)
{
    EASUIConfigData in = {1, 0, 1, 1, 3, 4, 5, 1, 0, 1, 2048};
    ASSERT_EQ(ProcessEASUpdateSettingData(&in), 1);
    EASUIConfigData out;
    memset(&out, 0xff, sizeof(out));
    ASSERT_EQ(ProcessEASGetSettingData(&out), 1);
    EASUIConfigData want = in;
    want.bDeletesAsMoves = 1;
    EXPECT_EQ(memcmp(&out, &want, sizeof(want)), 0);
    EXPECT_EQ(ProcessEASGetSettingData(nullptr), 0);

    // Without an account nothing is read or written.
    emEmailAccount_RemoveAll();
    EXPECT_EQ(ProcessEASGetSettingData(&out), 0);
    EXPECT_EQ(ProcessEASUpdateSettingData(&in), 0);
}

TEST_F(SettingsTest, ClientMessageCollectionIdsAndPreviousKeys)
{
    EXPECT_EQ(ProcessEASSaveClientRequest(1, 2, "a", nullptr, "c", 1), 0);
    EXPECT_EQ(g_pstClientMsg, nullptr);
    ASSERT_EQ(ProcessEASSaveClientRequest(1, 2, "a", "b", "cdef", 2), 1);
    ASSERT_NE(g_pstClientMsg, nullptr);
    EXPECT_STREQ(g_pstClientMsg->pcText3, "cd");
    ASSERT_EQ(ProcessEASSaveClientRequest(3, 4, "x", "y", "z", 1), 1); // replaces
    EXPECT_EQ(g_pstClientMsg->nValue1, 3);
    ProcessEASFreeClientRequest();
    EXPECT_EQ(g_pstClientMsg, nullptr);

    LoadSession(2);
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    AddFolder("8", "0", "Calendar", 8);
    char* id = EAS_ProcessGetClassCollectionID(1);
    EXPECT_STREQ(id, "8");
    EAS_freemem(&id);
    EXPECT_EQ(EAS_ProcessGetClassCollectionID(2), nullptr); // no tasks folder

    EASFolderRec rec;
    memset(&rec, 0, sizeof(rec));
    rec.pcServerId = const_cast<char*>("5");
    rec.pcPrevSyncKey = const_cast<char*>("1");
    rec.pcSyncKey = const_cast<char*>("2");
    ASSERT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_PrevSyncKey), 1);
    ASSERT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_SyncKey), 1);
    ProcessEASUpdatePrevSyncKey(-1);
    ProcessEASUpdatePrevSyncKey(inbox);
    ASSERT_EQ(FolderAdapt_LoadDBRec(inbox, &rec), 1);
    EXPECT_STREQ(rec.pcPrevSyncKey, "2");
    EXPECT_STREQ(rec.pcSyncKey, "2");
    FolderAdapt_FreeAllocatedDBFields(&rec);
}

} // namespace

namespace {

TEST_F(SettingsTest, SessionEndsReachTheMailStore)
{
    LoadSession(2);
    AddFolder("7", "0", "Outbox", 6);
    EASEmailItem item{};
    char subject[] = "Out", sid[] = "7:1", coll[] = "7";
    item.pcSubject = subject;
    EASRespData w = {&item, sid, coll};
    ASSERT_EQ(EmailAdapt_AddItem(&w), 1);
    // A SendMail refused with HTTP 401 leaves the mail in the outbox; a sent one leaves it.
    ProcessEASTakeOverCurrentReq(EAS_REQ_MSG_SENDMAIL, "7:1");
    g_nReqCode = EAS_REQ_MSG_SENDMAIL;
    ProcessEASNotifyUI(30);
    EXPECT_EQ(g_nReqCode, 0);
    EXPECT_GE(EmailAdapt_SearchTxServerId("7:1"), 0);
    g_nReqCode = EAS_REQ_MSG_SENDMAIL;
    ProcessEASNotifyUI(5);
    EXPECT_EQ(EmailAdapt_SearchTxServerId("7:1"), -1);
}

} // namespace
