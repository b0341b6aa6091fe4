// Session file and UI configuration file: byte layout of the defaults, the operations that
// rewrite single fields, the round trip through the setting and session records, the
// provisioning backup, and rejection of damaged files without harm to the other file.
#include <string.h>

#include <algorithm>
#include <map>

#include <zjx/base/byte_order.h>

#include "files_fixture.h"
#include "eas_request.h"
#include "eas_session_data.h"

namespace {

// Expected default session file: every non-zero word and text, written from the file table.
const std::map<size_t, int32_t> kDefaultWords
    = {{1032, 1}, {1616, 1}, {1628, 1}, {1632, 1}, {1636, 10}, {1648, 9}, {1652, 2}, {1656, 2},
        {1660, 2}, {1664, 9}, {1668, 9}, {1672, 9}, {1692, 2}, {1768, 1}, {1776, 480}, {1780, 480},
        {1784, 3600}, {1788, 300}, {1792, 480}, {3072, -1}};

// Builds the image independently of the engine, so a change in the engine's layout or defaults
// shows up as a difference.
std::vector<uint8_t> ExpectedDefaultImage(const char* uniqueId)
{
    // The session file has a fixed size of 3224 bytes, and whatever is not set below is expected
    // to be zero.
    std::vector<uint8_t> b(3224, 0);
    auto put = [&b](size_t off, int32_t v) {
        zjx::store_le32(b.data() + off, static_cast<uint32_t>(v));
    };
    for (const auto& [off, v] : kDefaultWords)
        put(off, v);
    // One word per folder type, starting with type 1 at 1696: type 2 lies at 1700 and type 9 at
    // 1728. Types 1, 10 and 11 stay 0.
    for (int type = 2; type <= 9; ++type)
        put(1696 + 4 * (type - 1), 1);
    put(1696 + 4 * 11, 1); // type 12
    b[3076] = '0';
    b[3141] = '0';
    // The terminator is not copied because the zero fill supplies it. The slot begins at 3206 and
    // has 17 bytes, so an id may have at most 16 characters.
    memcpy(&b[3206], uniqueId, strlen(uniqueId));
    return b;
}

class SessionFileTest : public EngineFilesTest { };

TEST_F(SessionFileTest, FreshFilesMatchTheDefaultLayoutAndKeepTheFirstDeviceId)
{
    // Creating the default files needs no account, unlike loading or saving records.
    SessionDBAdapt_InitDB();
    ASSERT_EQ(SessionDBAdapt_SaveOemData(102400, "1700000000"), 1);
    std::vector<uint8_t> expected = ExpectedDefaultImage("1700000000");
    // SaveOemData also stores the size and its truncation code.
    expected[1836] = 0x00;
    // The size is stored low byte first: 102400 is 0x19000, so 1836 to 1838 hold 00, 90 and 01.
    expected[1837] = 0x90;
    expected[1838] = 0x01;
    // The default code 9 becomes 8, because 102400 lies just above 102399, the last size with code
    // 7.
    expected[1648] = 8;
    // Comparing the whole image also catches a write to a field the call should not touch.
    EXPECT_EQ(ReadBytes(SessionBacking()), expected);
    EXPECT_EQ(ReadBytes(UIBacking()),
        (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
            0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,
            0, 0, 0, 0}));

    // The call succeeds, since the size is saved again, but the id already in the file wins over
    // the new one.
    EXPECT_EQ(SessionDBAdapt_SaveOemData(102400, "9999"), 1);
    EXPECT_EQ(TextAt(ReadBytes(SessionBacking()), 3206), "1700000000");
    EXPECT_EQ(SessionDBAdapt_SaveOemData(102400, "12345678901234567"), 1); // 17 characters: refused
    EXPECT_EQ(TextAt(ReadBytes(SessionBacking()), 3206), "1700000000");
}

TEST_F(SessionFileTest, TruncationCodeFollowsTheMaximumMessageSize)
{
    SessionDBAdapt_InitDB();
    // The sizes sit at the edges of the ranges, where a wrong comparison would show: 499 gives 0
    // and 500 gives 1, 1023 gives 1 and 1024 gives 2, 149999 gives 8 and 150000 gives 9.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {499, 0}, {500, 1}, {1023, 1}, {1024, 2},
        {5119, 3}, {10239, 4}, {20479, 5}, {51199, 6}, {102399, 7}, {149999, 8}, {150000, 9}};
    for (const auto& [size, code] : cases) {
        // The rounds share one file, so each save must replace the code left by the round before.
        ASSERT_EQ(SessionDBAdapt_SaveOemData(size, "dev"), 1);
        std::vector<uint8_t> b = ReadBytes(SessionBacking());
        EXPECT_EQ(WordAt(b, 1648), code) << "size " << size;
        EXPECT_EQ(WordAt(b, 1836), size);
    }
}

TEST_F(SessionFileTest, InitOverExistingFileResetsKeysButKeepsDeviceId)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    ASSERT_EQ(SessionDBAdapt_SaveOemData(2048, "DEV42"), 1);
    EASSettingData* s = static_cast<EASSettingData*>(calloc(1, sizeof(EASSettingData)));
    ASSERT_EQ(SessionDBAdapt_LoadSettingData(s), 1);
    free(s->pcSessionSyncKey);
    s->pcSessionSyncKey = strdup("SK-7");
    // The key, the version and the completion flag are moved away from their defaults, so that the
    // second initialisation has something to undo.
    s->enProtoVersion = 3;
    s->bInitialSyncCompleted = 1;
    ASSERT_EQ(SessionDBAdapt_SaveSettingData(s), 1);
    SessionDBAdapt_FreeSettingData(&s);
    EXPECT_EQ(TextAt(ReadBytes(SessionBacking()), 3076), "SK-7");

    SessionDBAdapt_InitDB();
    // The stored message size and its truncation code return to their defaults as well; the device
    // id is the one thing carried over.
    EXPECT_EQ(ReadBytes(SessionBacking()), ExpectedDefaultImage("DEV42"));
}

TEST_F(SessionFileTest, OperationsWithoutAccountFailAndLeaveTheFile)
{
    SessionDBAdapt_InitDB();
    // The image is kept because the return values alone would not show a call that fails after it
    // has written something.
    std::vector<uint8_t> before = ReadBytes(SessionBacking());
    EASSettingData s{};
    EXPECT_EQ(SessionDBAdapt_LoadSettingData(&s), 0);
    EXPECT_EQ(SessionDBAdapt_SaveSettingData(&s), 0);
    // Functions that return a stored value signal failure with -1, whereas those that load or save
    // a record answer 0.
    EXPECT_EQ(SessionDBAdapt_GetInternetProfileIndex(), -1);
    EXPECT_EQ(SessionDataAdapt_GetHeartbeatAdjustData(0), -1);
    EXPECT_EQ(SessionDataAdapt_UpdateHBStatusInDB(1, 5), 0);
    EXPECT_EQ(SessionDBAdapt_ClearProvisionBackupDB(), 0);
    EXPECT_EQ(EASMngr_LoadSessionData(), 0);
    EXPECT_EQ(SessionDBAdapt_LoadTaskSyncSetting(), -1);
    EXPECT_EQ(SessionDBAdapt_SaveTaskSyncSetting(1), 0);
    EXPECT_EQ(ReadBytes(SessionBacking()), before);
}

TEST_F(SessionFileTest, HeartbeatSlotsZeroAndThreeAreReadOnly)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    // The update answers 1 for slots 0 and 3 as well, so a caller cannot tell from the result that
    // nothing was stored there.
    for (int slot = 0; slot <= 6; ++slot)
        EXPECT_EQ(SessionDataAdapt_UpdateHBStatusInDB(slot, 1000 + slot), 1);
    // Slots 0 and 3 keep their defaults 480 and 300; the others hold 1000 plus the slot number.
    const int32_t expected[7] = {480, 1001, 1002, 300, 1004, 1005, 1006};
    for (int slot = 0; slot <= 6; ++slot)
        EXPECT_EQ(SessionDataAdapt_GetHeartbeatAdjustData(slot), expected[slot]);
    // Slots run from 0 to 6; a higher number is answered with -1 instead of the word that follows
    // in the file.
    EXPECT_EQ(SessionDataAdapt_GetHeartbeatAdjustData(7), -1);
    EXPECT_EQ(SessionDBAdapt_GetInternetProfileIndex(), 1);
}

TEST_F(SessionFileTest, SessionRecordCarriesAccountAndFilesAndSavesOnlyItsFields)
{
    AddAccount("bob", "pw");
    SessionDBAdapt_InitDB();
    ASSERT_EQ(SessionDBAdapt_SaveOemData(4096, "DEV"), 1);
    // Loading merges three sources into the global record: credentials from the account, the
    // switches from the UI file and the rest from the session file.
    ASSERT_EQ(EASMngr_LoadSessionData(), 1);
    ASSERT_NE(g_pstSessionData, nullptr);
    EXPECT_STREQ(g_pstSessionData->pcServerName, "mail.example.test");
    EXPECT_STREQ(g_pstSessionData->pcUserName, "bob");
    EXPECT_STREQ(g_pstSessionData->pcPassword, "pw");
    EXPECT_STREQ(g_pstSessionData->pcDomain, "CORP");
    EXPECT_EQ(g_pstSessionData->bUseSSL, 1);
    EXPECT_EQ(g_pstSessionData->bSyncEmail, 1); // from the UI file
    EXPECT_EQ(g_pstSessionData->nWindowSize, 10);
    EXPECT_EQ(g_pstSessionData->nHeartBeatInterval, 480);
    // The code follows from the saved size: 4096 falls in the range that ends at 5119, which has
    // code 3.
    EXPECT_EQ(g_pstSessionData->nEmailTruncation, 3);
    EXPECT_EQ(g_pstSessionData->nBodyTruncationSize, 4096);
    // The array counts from 0 while folder types count from 1, so index 1 is type 2, which is on,
    // and index 9 is type 10, which is off.
    EXPECT_EQ(g_pstSessionData->abSyncFolderType[1], 1);
    EXPECT_EQ(g_pstSessionData->abSyncFolderType[9], 0);
    EXPECT_EQ(g_pstSessionData->enProtoVersion, -1);
    EXPECT_STREQ(g_pstSessionData->pcUniqueIdentifier, "DEV");
    EXPECT_EQ(g_pstSessionData->enState, 1);

    // A session whose initial sync has not completed records the version as unknown.
    g_pstSessionData->bProtoVersionKnown = 1;
    g_pstSessionData->bEmailFullSyncOver = 1;
    g_pstSessionData->nWindowSize = 99; // not a field the save writes
    free(g_pstSessionData->pcSessionSyncKey);
    // The key is a heap text owned by the record, and the save releases it together with the
    // record.
    g_pstSessionData->pcSessionSyncKey = strdup("FS-1");
    g_pstSessionData->enProtoVersion = 2;
    // These two globals belong to the running session; they are set here to show that the save
    // resets them.
    g_bFolderSync = 1;
    g_nFolderDBIndex = 5;
    ASSERT_EQ(EASMngr_SaveSessionData(), 1);
    // A successful save also frees the global record, so nothing may use it until it is loaded
    // again, as happens further down.
    EXPECT_EQ(g_pstSessionData, nullptr);
    EXPECT_EQ(g_bFolderSync, 0);
    EXPECT_EQ(g_nFolderDBIndex, -1);
    std::vector<uint8_t> b = ReadBytes(SessionBacking());
    // The word stays 0 although bProtoVersionKnown was set, because the initial sync was not
    // complete; the second save, made with that flag set, stores 1.
    EXPECT_EQ(WordAt(b, 1808), 0);
    EXPECT_EQ(WordAt(b, 1816), 1);
    // The window size 99 existed only in memory; the file keeps its 10.
    EXPECT_EQ(WordAt(b, 1636), 10);
    EXPECT_EQ(WordAt(b, 3072), 2);
    EXPECT_EQ(TextAt(b, 3076), "FS-1");
    EXPECT_EQ(TextAt(b, 3206), "DEV");
    // Credentials come from the account and are never written to the session file.
    EXPECT_EQ(std::string(b.begin(), b.end()).find("pw"), std::string::npos);

    ASSERT_EQ(EASMngr_LoadSessionData(), 1);
    g_pstSessionData->bInitialSyncCompleted = 1;
    g_pstSessionData->enProtoVersion = -1; // leaves the stored version
    ASSERT_EQ(EASMngr_SaveSessionData(), 1);
    b = ReadBytes(SessionBacking());
    EXPECT_EQ(WordAt(b, 1808), 1);
    // The value -1 means there is nothing to store, so the 2 from the first save remains.
    EXPECT_EQ(WordAt(b, 3072), 2);
}

TEST_F(SessionFileTest, ProvisionBackupRoundTripsAndIsClearedWhenDropped)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    EASSettingData* s = static_cast<EASSettingData*>(calloc(1, sizeof(EASSettingData)));
    ASSERT_EQ(SessionDBAdapt_LoadSettingData(s), 1);
    EXPECT_EQ(s->pstProvBackupData, nullptr);
    // The request data hangs on the backup and the backup on the settings record, so freeing the
    // record releases the whole chain. They are allocated in the C manner to suit that release.
    auto* b = static_cast<EASBackupData*>(calloc(1, sizeof(EASBackupData)));
    auto* d = static_cast<EASReqData*>(calloc(1, sizeof(EASReqData)));
    b->nEASOperationState = 4;
    b->nEASReqCode = EAS_REQ_START_FULLSYNC_EMAIL;
    b->bEnforceSecurity = 1;
    d->pcServerID = strdup("inbox-1");
    d->ulServerIDLen = 7;
    d->pcDisplayName = strdup("Inbox");
    d->ulDisplayNameLen = 5;
    d->enUserMeetingResp = 2;
    d->bIsAcknowledged = 1;
    b->pstReqDataBackup = d;
    s->pstProvBackupData = b;
    ASSERT_EQ(SessionDBAdapt_SaveSettingData(s), 1);
    SessionDBAdapt_FreeSettingData(&s);
    std::vector<uint8_t> bytes = ReadBytes(SessionBacking());
    // The word at 1840 says that a backup is present; the operation's request code follows at
    // 1848, here 3 for the mail sync.
    EXPECT_EQ(WordAt(bytes, 1840), 1);
    EXPECT_EQ(WordAt(bytes, 1848), 3);
    EXPECT_EQ(TextAt(bytes, 1852), "inbox-1");
    EXPECT_EQ(WordAt(bytes, 1920), 7);
    EXPECT_EQ(TextAt(bytes, 2804), "Inbox");
    EXPECT_EQ(WordAt(bytes, 3068), 1);

    EASReqCode code = 0;
    EASReqParams* params = nullptr;
    // Restoring hands the saved request over as new parameters that the caller must release, and
    // in the same step removes the backup from the file.
    ASSERT_EQ(ProcessEASRestoreRequestData(&code, &params), 1);
    EXPECT_EQ(code, EAS_REQ_START_FULLSYNC_EMAIL);
    ASSERT_NE(params, nullptr);
    EXPECT_STREQ(params->pcServerId, "inbox-1");
    EXPECT_EQ(params->ulServerIdLen, 7u);
    EXPECT_STREQ(params->pcDisplayName, "Inbox");
    // A text the backup did not have comes back as null, not as an empty string.
    EXPECT_EQ(params->pcSearchStr, nullptr);
    EXPECT_EQ(params->enUserMeetingResp, 2);
    ProcessEASFreeReqData(&params);
    EXPECT_EQ(params, nullptr);

    // The backup is gone from the file: the whole block is zero again.
    bytes = ReadBytes(SessionBacking());
    // The block ends before 3072, where the protocol version is stored, so the range covers the
    // backup and nothing after it.
    EXPECT_TRUE(
        std::all_of(bytes.begin() + 1840, bytes.begin() + 3072, [](uint8_t v) { return v == 0; }));
    // The code still holds 3 from the first restore, so it is cleared before asking again. With no
    // backup left the call still answers 1, and the null parameters are what tell the caller that
    // there is nothing to resume.
    code = 0;
    ASSERT_EQ(ProcessEASRestoreRequestData(&code, &params), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(params, nullptr);
}

TEST_F(SessionFileTest, DamagedSessionFileIsRejectedAndTheUIFileKept)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    EASUIConfigData ui{};
    ASSERT_EQ(SessionDBAdapt_LoadUISettingData(&ui), 1);
    // The UI file gets values other than its defaults, so that it could not be recreated unnoticed
    // while the session file is rejected.
    ui.bSyncContacts = 1;
    ui.nEmailFilterType = 4;
    ASSERT_EQ(SessionDBAdapt_SaveUISettingData(&ui), 1);
    std::vector<uint8_t> uiBefore = ReadBytes(UIBacking());
    std::vector<uint8_t> good = ReadBytes(SessionBacking());

    // The length must be exactly 3224: an empty file, a short one, one that lacks a single byte
    // and one that is too long are all refused.
    for (size_t size : {size_t{0}, size_t{100}, size_t{3223}, size_t{3300}}) {
        std::vector<uint8_t> damaged = good;
        // Shrinks the good image or extends it with 0xEE, so the bytes that remain are valid and
        // the size alone is wrong.
        damaged.resize(size, 0xEE);
        WriteBytes(SessionBacking(), damaged);
        EASSettingData s{};
        EXPECT_EQ(SessionDBAdapt_LoadSettingData(&s), 0) << "size " << size;
        EXPECT_EQ(SessionDBAdapt_SaveSettingData(&s), 0);
        EXPECT_EQ(SessionDataAdapt_UpdateHBStatusInDB(1, 7), 0);
        EXPECT_EQ(EASMngr_LoadSessionData(), 0);
        EXPECT_EQ(ReadBytes(SessionBacking()), damaged) << "a damaged file is never half rewritten";
        EXPECT_EQ(ReadBytes(UIBacking()), uiBefore);
    }

    // Texts without terminators are read within their slots.
    std::vector<uint8_t> unterminated = good;
    // Fills both 65-byte text slots, the 17-byte id slot and the last byte of the file: 148 bytes
    // from 3076 to the end at 3224, which leaves no zero byte to stop a careless read.
    memset(&unterminated[3076], 'K', 65 + 65 + 17 + 1);
    WriteBytes(SessionBacking(), unterminated);
    EASSettingData* s = static_cast<EASSettingData*>(calloc(1, sizeof(EASSettingData)));
    ASSERT_EQ(SessionDBAdapt_LoadSettingData(s), 1);
    // The last byte of each slot is given up for the terminator, so 65 bytes yield 64 characters
    // and the 17 of the id yield 16.
    EXPECT_EQ(strlen(s->pcSessionSyncKey), 64u);
    EXPECT_EQ(strlen(s->pcUniqueIdentifier), 16u);
    SessionDBAdapt_FreeSettingData(&s);

    // The initialiser repairs the damage and the device id of a readable file survives.
    WriteBytes(SessionBacking(), std::vector<uint8_t>(10, 1));
    // Ten bytes are too few to hold an id, so this case shows only that the file is written again
    // at its full size.
    SessionDBAdapt_InitDB();
    EXPECT_EQ(ReadBytes(SessionBacking()).size(), 3224u);
}

TEST_F(SessionFileTest, DamagedUIFileIsRejectedAndTheSessionFileKept)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    ASSERT_EQ(SessionDBAdapt_SaveOemData(1000, "KEEP"), 1);
    std::vector<uint8_t> sessionBefore = ReadBytes(SessionBacking());
    // Twenty bytes instead of the full 56 of the UI file.
    WriteBytes(UIBacking(), std::vector<uint8_t>(20, 1));
    EASUIConfigData ui{};
    EXPECT_EQ(SessionDBAdapt_LoadUISettingData(&ui), 0);
    EXPECT_EQ(SessionDBAdapt_SaveUISettingData(&ui), 0);
    EASSettingData s{};
    // The settings record draws on both files, so a damaged UI file makes this load fail although
    // the session file is intact.
    EXPECT_EQ(SessionDBAdapt_LoadSettingData(&s), 0);
    SessionDBAdapt_FreeSettingData(nullptr);
    EXPECT_EQ(ReadBytes(SessionBacking()), sessionBefore);
    // A damaged UI file is left as it is and not replaced, in contrast to a missing one, which the
    // next test covers.
    EXPECT_EQ(ReadBytes(UIBacking()).size(), 20u);
}

TEST_F(SessionFileTest, MissingUIFileRecreatesBothFilesWithTheDeviceIdKept)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    ASSERT_EQ(SessionDBAdapt_SaveOemData(1000, "KEEP"), 1);
    // A value other than the default 480, so that the rewriting of the session file can be seen
    // below.
    ASSERT_EQ(SessionDataAdapt_UpdateHBStatusInDB(4, 900), 1);
    unlink(UIBacking().c_str());
    EASUIConfigData ui{};
    // The load finds no UI file, creates both files with their defaults and then succeeds. The
    // heartbeat of 900 is lost in this, while the device id is carried over.
    ASSERT_EQ(SessionDBAdapt_LoadUISettingData(&ui), 1);
    EXPECT_EQ(ui.bSyncEmail, 1);
    EXPECT_EQ(ui.nEmailMIMETruncation, 8);
    std::vector<uint8_t> b = ReadBytes(SessionBacking());
    EXPECT_EQ(WordAt(b, 1792), 480);
    EXPECT_EQ(TextAt(b, 3206), "KEEP");
}

TEST_F(SessionFileTest, UISaveDerivesPingSwitchesAndPimFlag)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    EASUIConfigData ui{};
    ASSERT_EQ(SessionDBAdapt_LoadUISettingData(&ui), 1);
    EXPECT_EQ(ui.bAutoPush, 1);
    EXPECT_EQ(ui.bSaveInSent, 1);
    EXPECT_EQ(ui.bDeletesAsMoves, 1);
    EXPECT_EQ(ui.bAttachEnabled, 0);

    // Contacts on without push keeps the stored (default 0) Ping switch.
    ui.bAutoPush = 0;
    ui.bSyncContacts = 1;
    ASSERT_EQ(SessionDBAdapt_SaveUISettingData(&ui), 1);
    std::vector<uint8_t> b = ReadBytes(UIBacking());
    // In the UI file the contacts switch is at 4, the PIM flag at 12 and the contacts Ping switch
    // at 16. Switching contacts on raises the PIM flag even without push.
    EXPECT_EQ(WordAt(b, 4), 1);
    EXPECT_EQ(WordAt(b, 12), 1);
    EXPECT_EQ(WordAt(b, 16), 0);
    // With push the switch goes on, and switching contacts off clears it but not the PIM flag.
    ui.bAutoPush = 1;
    ASSERT_EQ(SessionDBAdapt_SaveUISettingData(&ui), 1);
    // The same switches saved again, now with push, turn the Ping switch from 0 to 1.
    EXPECT_EQ(WordAt(ReadBytes(UIBacking()), 16), 1);
    ui.bSyncContacts = 0;
    ui.nMaxAttachSize = 777;
    ASSERT_EQ(SessionDBAdapt_SaveUISettingData(&ui), 1);
    b = ReadBytes(UIBacking());
    EXPECT_EQ(WordAt(b, 4), 0);
    EXPECT_EQ(WordAt(b, 16), 0);
    // The PIM flag only goes up here: it stays 1 after contacts, the one class that raised it, is
    // switched off.
    EXPECT_EQ(WordAt(b, 12), 1);
    EXPECT_EQ(WordAt(b, 52), 777);

    // The session record reads the derived words from the UI file.
    ASSERT_EQ(EASMngr_LoadSessionData(), 1);
    EXPECT_EQ(g_pstSessionData->bSyncPIM, 1);
    EXPECT_EQ(g_pstSessionData->bPingContact, 0);
    EASMngr_FreeSessionData();
}

// The tasks switch has no word in the UI record: it is the session file's own (1620), with the
// tasks folder's Ping switch (1772) derived as the UI file derives those of contacts and
// calendar, and it counts as a PIM class switched on.
TEST_F(SessionFileTest, TasksSwitchIsStoredInTheSessionFileWithItsPingSwitch)
{
    AddAccount();
    SessionDBAdapt_InitDB();
    EXPECT_EQ(SessionDBAdapt_LoadTaskSyncSetting(), 0);
    std::vector<uint8_t> ui = ReadBytes(UIBacking());
    // A precondition for what follows: the tasks Ping switch is raised only while push is on.
    ASSERT_EQ(WordAt(ui, 24), 1); // push on by default
    ASSERT_EQ(SessionDBAdapt_SaveTaskSyncSetting(1), 1);
    std::vector<uint8_t> b = ReadBytes(SessionBacking());
    EXPECT_EQ(WordAt(b, 1620), 1);
    EXPECT_EQ(WordAt(b, 1772), 1);
    // The PIM flag is kept in the UI file, so saving the tasks switch changes both files.
    EXPECT_EQ(WordAt(ReadBytes(UIBacking()), 12), 1);
    EXPECT_EQ(SessionDBAdapt_LoadTaskSyncSetting(), 1);
    ASSERT_EQ(EASMngr_LoadSessionData(), 1);
    EXPECT_EQ(g_pstSessionData->bSyncTasks, 1);
    EXPECT_EQ(g_pstSessionData->bPingTask, 1);
    EXPECT_EQ(g_pstSessionData->bSyncPIM, 1);
    EASMngr_FreeSessionData();

    // Off takes the folder out of Ping and keeps the PIM flag; nothing else of either file moves.
    ASSERT_EQ(SessionDBAdapt_SaveTaskSyncSetting(0), 1);
    std::vector<uint8_t> off = ReadBytes(SessionBacking());
    EXPECT_EQ(WordAt(off, 1620), 0);
    EXPECT_EQ(WordAt(off, 1772), 0);
    // Puts the two switches back to 1 through their low bytes, so that comparing the whole image
    // with the earlier one proves that no other byte moved.
    off[1620] = off[1772] = 1;
    EXPECT_EQ(off, b);
    EXPECT_EQ(WordAt(ReadBytes(UIBacking()), 12), 1);

    // Without push, switching on leaves the Ping switch as it was.
    EASUIConfigData rec{};
    ASSERT_EQ(SessionDBAdapt_LoadUISettingData(&rec), 1);
    rec.bAutoPush = 0;
    // Push is turned off while tasks are off too, so the Ping switch is 0 at this point and the
    // next save has to leave it there.
    ASSERT_EQ(SessionDBAdapt_SaveUISettingData(&rec), 1);
    ASSERT_EQ(SessionDBAdapt_SaveTaskSyncSetting(1), 1);
    EXPECT_EQ(WordAt(ReadBytes(SessionBacking()), 1772), 0);
}

} // namespace
