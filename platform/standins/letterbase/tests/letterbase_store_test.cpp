// The email core library's store: accounts by kind, folders under the account's root with
// matching and deletion rules, and messages saved and loaded by id.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "letterbase/letterbase.h"

namespace {

// The server id doubles as the name, and all other fields stay zero. strcpy does not check
// lengths, so ids must fit both arrays.
EMFolderInfo FolderNamed(int32_t parent, const char* serverId, int type)
{
    EMFolderInfo info;
    memset(&info, 0, sizeof(info));
    info.nParentFolderId = parent;
    strcpy(info.acServerId, serverId);
    strcpy(info.acName, serverId);
    info.nType = type;
    return info;
}

TEST(LetterbaseStore, AccountsFoldersAndMessages)
{
    // Starts from an empty store, so the account added next gets index 0 and the counts below
    // hold.
    emEmailAccount_RemoveAll();
    ASSERT_EQ(emEmailAccount_Add("h", 1, "u", "p", "d", EM_ACCOUNT_KIND_EAS), 0);
    ASSERT_EQ(emEmailAccount_GetCount(EM_ACCOUNT_KIND_EAS), 1);
    EMAccountInfo acc;
    ASSERT_EQ(emEmailAccount_GetInfo(0, &acc), EM_OK);
    EXPECT_STREQ(emRecord_Text(&acc, EM_ACC_OFF_HOST), "h");
    EXPECT_EQ(emRecord_GetWord(&acc, EM_ACC_OFF_KIND), 1);
    EXPECT_EQ(emEmailAccount_GetInfo(1, &acc), EM_ERR_INVALID_ARG);
    int32_t root = emRecord_GetWord(&acc, EM_ACC_OFF_ROOT_FOLDER);

    int32_t inbox = 0, sub = 0, cal = 0;
    EMFolderInfo info = FolderNamed(root, "1", 2);
    ASSERT_EQ(emStorage_CreateFolder(&info, &inbox), EM_OK);
    info = FolderNamed(inbox, "1:1", 12);
    ASSERT_EQ(emStorage_CreateFolder(&info, &sub), EM_OK);
    info = FolderNamed(root, "2", 8);
    ASSERT_EQ(emStorage_CreateFolder(&info, &cal), EM_OK);
    // No folder has the id 9999, and a folder whose parent is unknown is refused.
    info = FolderNamed(9999, "x", 12);
    int32_t orphan = 0;
    EXPECT_EQ(emStorage_CreateFolder(&info, &orphan), EM_ERR_NOT_FOUND);

    int32_t count = 0;
    // With 1 the whole subtree is counted: inbox, sub and cal make 3. With 0 only direct children
    // count, which leaves out sub and gives 2.
    EXPECT_EQ(emEmailStorage_GetChildFolderCount(root, 1, &count), EM_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(emEmailStorage_GetChildFolderCount(root, 0, &count), EM_OK);
    EXPECT_EQ(count, 2);
    EMFolderInfo pattern;
    memset(&pattern, 0, sizeof(pattern));
    // Fields left at zero do not restrict the match, so the type alone selects cal.
    pattern.nType = 8;
    int32_t* ids = nullptr;
    ASSERT_EQ(emEmailStorage_GetMatchedFolderIDList(root, &pattern, &ids, &count), EM_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ids[0], cal);
    // The matched list is allocated by the call and belongs to the caller.
    free(ids);
    int32_t found = 0;
    EXPECT_EQ(emailAdapt_GetMsgBoxIDByServerID("1:1", &found), EM_OK);
    EXPECT_EQ(found, sub);
    char sid[65];
    EXPECT_EQ(emailAdapt_GetServerIDByMsgBoxID(cal, sid, sizeof(sid)), EM_OK);
    EXPECT_STREQ(sid, "2");

    EMMessage* msg = emMessage_Create(4);
    emMessage_SetSubject(msg, "Hello");
    emMessage_SetAddress(msg, 1, "bob@example.test");
    int32_t msgId = 0;
    ASSERT_EQ(emStorage_SaveMessage(sub, msg, &msgId), EM_OK);
    // The message is destroyed before it is loaded by id, so what comes back must be the store's
    // own copy. The loaded message is destroyed separately.
    emMessage_Destroy(msg);
    EXPECT_EQ(emEmailAccount_GetMessageCount(0, 0), 1);
    EMMessage* loaded = nullptr;
    ASSERT_EQ(emStorage_LoadMessage(msgId, &loaded), EM_OK);
    char subject[16];
    emMessage_GetSubject(loaded, subject, sizeof(subject));
    EXPECT_STREQ(subject, "Hello");
    emMessage_Destroy(loaded);

    // A loaded message box blocks deletion until unloaded; deletion takes children and mail.
    ASSERT_EQ(emStorage_LoadMessageBox(inbox), EM_OK);
    EXPECT_EQ(emStorage_DeleteFolder(inbox, 1), EM_ERR_BOX_LOADED);
    ASSERT_EQ(emStorage_UnloadMessageBox(inbox), EM_OK);
    EXPECT_EQ(emStorage_DeleteFolder(inbox, 1), EM_OK);
    // Only inbox was deleted by name; sub, its child, went with it, and so did the message saved
    // in sub, which brings the count back to 0.
    EXPECT_EQ(emStorage_GetFolderInfo(sub, &info), EM_ERR_NOT_FOUND);
    EXPECT_EQ(emEmailAccount_GetMessageCount(0, 0), 0);
    EXPECT_EQ(*static_cast<const int32_t*>(emMessageService_GetConfig(EM_CONFIG_MAX_MESSAGE_SIZE)),
        102400);
    // Leaves no accounts behind for other tests in the same process.
    emEmailAccount_RemoveAll();
    EXPECT_EQ(emEmailAccount_GetCount(1), 0);
}

} // namespace
