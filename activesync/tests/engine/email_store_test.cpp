// Mail in the email core library: the codecs of the mapping, a synchronised mail mapped into a
// library message and read back, and the email adapter's operations on stored mail.
#include <gtest/gtest.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include <zjx/base/fd.h>
#include <zjx/testing/scratch_dir.h>

#include "eas_email_adapt.h"
#include "eas_email_map.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "engine_fixture.h"

namespace {

// The decoder hands over an allocated string, which is copied and then released here. A null
// result becomes "(null)", which keeps it apart from the empty string that valid but too short
// input gives.
std::string Hex(const char* b64)
{
    char* hex = B64DecodeGlobalObjId(b64);
    std::string out = hex ? hex : "(null)";
    EAS_freemem(&hex);
    return out;
}

// Takes ownership of the text: the caller's pointer must not be used afterwards. Null turns into a
// visible marker, because building a std::string from a null pointer is undefined.
std::string Taken(char* text)
{
    std::string out = text ? text : "(null)";
    EAS_freemem(&text);
    return out;
}

TEST(EmailCodecs, Base64OrganizerTimeAndPaths)
{
    // Decoding stops at the first byte outside the alphabet; short final groups.
    const struct {
        const char* in;
        // Two upper-case digits per decoded byte. "AQI" carries 18 bits, giving 01 and 02 with two
        // bits dropped; a lone "A" has 6 bits and gives no byte. In "AA EC" the space ends
        // decoding after 12 bits, which leaves one byte, 00.
        const char* hex;
    } b64[] = {{"AAEC", "000102"}, {"AQ==", "01"}, {"AQI", "0102"}, {"AAECAw", "00010203"},
        {"A", ""}, {"", ""}, {"AA EC", "00"}, {"+/+/", "FBFFBF"}};
    for (const auto& c : b64)
        EXPECT_EQ(Hex(c.in), c.hex) << c.in;
    EXPECT_EQ(B64DecodeGlobalObjId(nullptr), nullptr);
    // Both figures fit three bytes for each started group of four characters plus one: 1 * 3 + 1 =
    // 4 and 2 * 3 + 1 = 7.
    EXPECT_EQ(EBase64_DecodeLen(4), 4u);
    EXPECT_EQ(EBase64_DecodeLen(5), 7u);

    EXPECT_EQ(Taken(ExtractOrganizerName("\"Ann Lee\" <ann@example.test>")), "Ann Lee");
    EXPECT_EQ(
        Taken(ExtractOrganizerEmailAddr("\"Ann Lee\" <ann@example.test>")), "ann@example.test");
    // An address without a quoted name, an unclosed quote and an unclosed angle bracket all give
    // null, not a partial text, so callers must be ready for null.
    EXPECT_EQ(ExtractOrganizerName("ann@example.test"), nullptr);
    EXPECT_EQ(ExtractOrganizerName("\"Ann"), nullptr);
    EXPECT_EQ(ExtractOrganizerEmailAddr("Ann <ann"), nullptr);

    char buf[32];
    ConvertTimeFormat("2009-06-15T10:30:00.000Z", buf, sizeof(buf));
    EXPECT_STREQ(buf, "20090615T103000Z");
    // Input too short to be a full timestamp empties the buffer, which still holds the previous
    // result at this point.
    ConvertTimeFormat("2009-06", buf, sizeof(buf));
    EXPECT_STREQ(buf, "");

    EXPECT_EQ(GetFileFullPath(42, "a.txt", buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "Messaging/Data/Email/42/a.txt");
    // 29 characters and the terminator need 30 bytes.
    EXPECT_EQ(GetFileFullPath(42, "a.txt", buf, 29), 3);
    EXPECT_EQ(GetFileFullPath(42, "a.txt", buf, 30), 1);
    // A missing name has its own code, distinct from the 3 that reports a buffer too small.
    EXPECT_EQ(GetFileFullPath(42, nullptr, buf, sizeof(buf)), 0x20000003);
    // The cut is made at the first slash, not the last: only "dir/" goes and "sub/" stays.
    EXPECT_STREQ(GetFileName("dir/sub/file"), "sub/file");
    EXPECT_STREQ(GetFileName("file"), "file");

    // Known values are shifted by one, and an unknown one falls to the middle. The two mappings
    // are therefore inverse only inside their ranges: importance 7 becomes priority 2, which maps
    // back to importance 1.
    const int32_t importance[][2] = {{0, 1}, {1, 2}, {2, 3}, {7, 2}};
    for (const auto& c : importance)
        EXPECT_EQ(MappingImportance2Priority(c[0]), c[1]);
    const int32_t priority[][2] = {{1, 0}, {2, 1}, {3, 2}, {0, 1}, {9, 1}};
    for (const auto& c : priority)
        EXPECT_EQ(MappingPriority2Importance(c[0]), c[1]);
}

// A mail record with its texts owned by the test.
struct MailRecord {
    EASEmailItem item{};
    EASAttachment att[2]{};
    // Appending to a deque leaves existing elements in place. A growing vector would move its
    // strings, and short ones keep their characters inside the string object, so pointers handed
    // out earlier would dangle.
    std::deque<std::string> keep; // stable addresses for the record's texts
    // Points into this same object. A copied record would still refer to the item and texts of the
    // original, so records are to be used in place and not copied.
    EASRespData wrap{&item, nullptr, nullptr};

    // Gives a writable pointer because the record's fields are plain char pointers. The text lives
    // as long as the record and belongs to the deque, so it must never be passed to EAS_freemem.
    char* T(const std::string& s)
    {
        keep.push_back(s);
        return keep.back().data();
    }
    MailRecord(const char* sid, const char* coll)
    {
        wrap.pcServerId = T(sid);
        wrap.pcCollectionId = T(coll);
        item.pcTo = T("alice@example.test");
        item.pcFrom = T("bob@example.test");
        item.pcCc = T("carol@example.test");
        item.pcSubject = T("Planning");
        item.nRead = 1;
        item.pcDateReceived = T("2026-12-16T10:05:00.000Z");
        item.pcBody = T("Short body");
        // Deliberately unlike the 10 characters of the body text: the tests can then tell the size
        // the server announced from the length really stored.
        item.nBodySize = 4000;
        item.nBodyTruncated = 1;
        item.nImportance = 0;
        // The two attachments differ in the last value, the inline mark, and in having a content
        // id. The slots after them stay null from the value initialisation, and a null slot is
        // also what ends the list read back later.
        att[0] = EASAttachment{T("ref/1"), 100, T("cid-1"), 1, T("logo.png"), 1};
        att[1] = EASAttachment{T("ref/2"), 200, nullptr, 1, T("notes.txt"), 0};
        item.apstAttachments[0] = &att[0];
        item.apstAttachments[1] = &att[1];
    }
    void MeetingRequest()
    {
        item.pcMessageClass = T("IPM.Schedule.Meeting.Request");
        EASMeetingRequest& m = item.stMeetingRequest;
        m.pcStartTime = T("2009-06-15T10:30:00.000Z");
        m.pcEndTime = T("2009-06-15T11:00:00.000Z");
        m.pcDtStamp = T("2009-06-01T08:00:00.000Z");
        m.pcLocation = T("Room 4");
        m.pcOrganizer = T("\"Ann Lee\" <ann@example.test>");
        m.pcGlobalObjId = T("AAEC");
        // 257 does not fit in a byte. The mapping test expects 257 & 0xFF = 1 in the external
        // data.
        m.nResponseRequested = 0x101;
    }
};

// Reads the whole fixed-size block that the mapping attaches to a message. The check is an EXPECT
// because ASSERT cannot be used in a function that returns a value; the buffer starts zeroed, so a
// failed read does not expose random bytes.
std::vector<uint8_t> External(EMMessage* msg)
{
    std::vector<uint8_t> ext(EM_EXTERNAL_DATA_SIZE);
    EXPECT_EQ(emEmailMessage_GetExternalData(msg, ext.data(), EM_EXTERNAL_DATA_SIZE), EM_OK);
    return ext;
}

// The pointer is valid only while the vector lives. Passing a temporary is fine inside a single
// assertion, since it survives until the end of that full expression.
const char* At(const std::vector<uint8_t>& b, size_t off)
{
    return reinterpret_cast<const char*>(b.data() + off);
}

// Maps one record into a library message, checks the raw layout of the external data and the
// attachment records, then maps the message back. The way back is not fully symmetric: the body
// size returns as the stored length, not the announced one.
TEST(EmailMapping, MeetingRequestMailIntoAMessageAndBack)
{
    MailRecord r("5:1", "5");
    r.MeetingRequest();
    EMMessage* msg = emMessage_Create(4);
    ASSERT_NE(msg, nullptr);
    ASSERT_EQ(MappingItem2Msg(&r.wrap, msg), 1);

    std::vector<uint8_t> ext = External(msg);
    EXPECT_STREQ(At(ext, 0), "5:1");
    EXPECT_EQ(ext[65], 1);
    EXPECT_EQ(emRecord_GetWord(ext.data(), 68), 1);
    // Times, place and organizer sit at fixed offsets: the three times are 32 bytes apart (73,
    // 105, 137), and the place has 1024 bytes before the organizer's name at 1193. Changing a
    // field's width shifts every later offset, here and in the other tests that read this block.
    EXPECT_STREQ(At(ext, 73), "20090615T103000Z");
    EXPECT_STREQ(At(ext, 105), "20090615T110000Z");
    EXPECT_STREQ(At(ext, 137), "20090601T080000Z");
    EXPECT_STREQ(At(ext, 169), "Room 4");
    EXPECT_STREQ(At(ext, 1193), "Ann Lee");
    EXPECT_STREQ(At(ext, 1450), "ann@example.test");
    // The base64 object id is stored decoded, as hex text: "AAEC" is the bytes 0, 1 and 2.
    EXPECT_STREQ(At(ext, 1963), "000102");
    EXPECT_EQ(ext[2219], 1);                             // the low byte only
    EXPECT_EQ(emRecord_GetWord(ext.data(), 2396), 4000); // truncated: the server's size
    EXPECT_EQ(emRecord_GetWord(ext.data(), 2400), 10);

    std::vector<uint8_t> att(EM_ATTACH_INFO_SIZE);
    ASSERT_EQ(emailAdapt_GetAttachCount(msg), 2);
    ASSERT_EQ(emailAdapt_GetAttachInfo(msg, 0, att.data()), EM_OK);
    EXPECT_EQ(att[EM_ATT_OFF_FLAGS], EM_ATT_FLAG_INLINE);
    EXPECT_STREQ(At(att, EM_ATT_OFF_CONTENT_ID), "cid-1");
    EXPECT_STREQ(At(att, EM_ATT_OFF_FILE_REF), "ref/1");
    EXPECT_STREQ(At(att, EM_ATT_OFF_MSG_SERVER_ID), "5:1");
    // The same buffer is filled again, so everything about the first attachment has to be checked
    // before this call.
    ASSERT_EQ(emailAdapt_GetAttachInfo(msg, 1, att.data()), EM_OK);
    EXPECT_EQ(att[EM_ATT_OFF_FLAGS], EM_ATT_FLAG_ORDINARY);
    EXPECT_EQ(emRecord_GetWord(att.data(), EM_ATT_OFF_ID), 1);
    EXPECT_EQ(emRecord_GetWord(att.data(), EM_ATT_OFF_SIZE), 200);
    EXPECT_STREQ(At(att, EM_ATT_OFF_DISPLAY_NAME), "notes.txt");

    // The wrapper starts empty, and the reverse mapping supplies the item itself; the test then
    // owns it and everything in it.
    EASRespData back = {nullptr, nullptr, nullptr};
    ASSERT_EQ(MappingMsg2Item(msg, &back), 1);
    const EASEmailItem* e = static_cast<const EASEmailItem*>(back.pstItem);
    EXPECT_STREQ(e->pcTo, "alice@example.test");
    EXPECT_STREQ(e->pcFrom, "bob@example.test");
    EXPECT_STREQ(e->pcCc, "carol@example.test");
    EXPECT_STREQ(e->pcSubject, "Planning");
    EXPECT_EQ(e->nRead, 1);
    EXPECT_STREQ(e->pcDateReceived, "2026-12-16T10:05:00.000Z");
    EXPECT_STREQ(e->pcBody, "Short body");
    // The length of "Short body", not the announced 4000. Only the truncation flag still tells
    // that the text is incomplete.
    EXPECT_EQ(e->nBodySize, 10);
    EXPECT_EQ(e->nBodyTruncated, 1);
    // Importance 0 is stored as priority 1 and comes back as 0. An unknown priority would give 1,
    // so this value shows that the real one survived.
    EXPECT_EQ(e->nImportance, 0);
    ASSERT_NE(e->apstAttachments[1], nullptr);
    EXPECT_EQ(e->apstAttachments[1]->nAttSize, 200);
    EXPECT_STREQ(e->apstAttachments[1]->pcDisplayName, "notes.txt");
    EXPECT_EQ(e->apstAttachments[2], nullptr);
    // The texts and attachments go first, because they are reached through the item; the item's
    // own memory is released after them.
    FreeEmailElementItem(&back);
    EAS_freemem(&back.pstItem);
    emMessage_Destroy(msg);
}

TEST(EmailMapping, PlainMailAndEmptyRecord)
{
    // Another message class leaves the meeting fields zero; a structured body keeps its sizes.
    MailRecord r("5:2", "5");
    r.item.pcMessageClass = r.T("IPM.Note");
    // Filled on purpose although the class is not a meeting request: if the mapping looked at the
    // fields and not at the class, this text would show up in the zero check.
    r.item.stMeetingRequest.pcLocation = r.T("ignored");
    r.item.pcBody = nullptr;
    r.item.pcData = r.T("<p>html</p>");
    r.item.nEstimatedDataSize = 9000;
    r.item.nTruncated = 0;
    r.item.pcDateReceived = nullptr; // stamped as received now
    EMMessage* msg = emMessage_Create(4);
    ASSERT_EQ(MappingItem2Msg(&r.wrap, msg), 1);
    std::vector<uint8_t> ext = External(msg);
    // Covers the meeting part up to and including the response byte at 2219, 2154 bytes in all.
    // ASSERT stops at the first non-zero byte, so a failure is reported once.
    for (size_t i = 66; i <= 2219; ++i)
        ASSERT_EQ(ext[i], 0) << "offset " << i;
    // The mail is not truncated, so both words hold the estimated 9000 although the Data text has
    // only 11 characters. With truncation the second word is the length of the text received, as
    // the sync test with 5000 and 10 shows.
    EXPECT_EQ(emRecord_GetWord(ext.data(), 2416), 9000);
    EXPECT_EQ(emRecord_GetWord(ext.data(), 2420), 9000);
    char date[32];
    ASSERT_EQ(emailAdapt_GetUTC(msg, sizeof(date), date), EM_OK);
    // The text starts with the year, so string order is date order. This holds on any machine
    // whose clock stands in 2026 or later.
    EXPECT_GE(strcmp(date, "2026"), 0);
    emMessage_Destroy(msg);

    // A wrapper without an item maps nothing and writes no external data.
    msg = emMessage_Create(4);
    EASRespData empty = {nullptr, r.T("5:3"), nullptr};
    EXPECT_EQ(MappingItem2Msg(&empty, msg), 1);
    EXPECT_EQ(emMessage_GetSubjectLength(msg), 0);
    // Still empty even though the wrapper carries the server id 5:3: without an item not even the
    // id is written.
    EXPECT_STREQ(At(External(msg), 0), "");
    emMessage_Destroy(msg);
}

// Adds a loaded session, two mail folders and a private data directory to the base fixture. A
// failed ASSERT in the base SetUp or in LoadSession leaves only that function, so the steps after
// it still run.
class EmailStoreTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        inbox_ = AddFolder("5", "0", "Inbox", 2);
        AddFolder("6", "0", "Archive", 12);
        emStorage_SetDataDir(scratch_.path().c_str());
    }
    void TearDown() override
    {
        // The data directory is a process-wide setting. It is reset while the scratch directory
        // still exists, since that member is destroyed only after TearDown.
        emStorage_SetDataDir(nullptr);
        SessionTest::TearDown();
    }
    zjx::testing::ScratchDir scratch_;
    int32_t inbox_ = 0;
};

TEST_F(EmailStoreTest, AddChangeRenameDeleteAndFetch)
{
    MailRecord r("c1", "5");
    ASSERT_EQ(EmailAdapt_AddItem(&r.wrap), 1);
    int32_t id = EmailAdapt_SearchServerId("c1");
    ASSERT_GT(id, 0);
    // Taken after the first add, so the later checks compare differences and do not depend on
    // where the counter started.
    int32_t changes = EmailAdapt_StoredChangeCount();
    // Stored already: nothing happens.
    EXPECT_EQ(EmailAdapt_AddItem(&r.wrap), 1);
    EXPECT_EQ(EmailAdapt_StoredChangeCount(), changes);
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 1);

    ASSERT_EQ(EmailAdapt_ChangeServerId("c1", "5:9"), 1);
    EXPECT_EQ(EmailAdapt_SearchServerId("c1"), -1);
    // Renaming keeps the library's message id: the same mail is found under the new server id, and
    // the old one gives -1.
    EXPECT_EQ(EmailAdapt_SearchServerId("5:9"), id);
    // Field 0 is the server id and field 1 the folder's id; another number such as 2 gives null.
    // The returned texts are owned by the caller, hence Taken.
    EXPECT_EQ(Taken(EmailAdapt_GetRxDBFieldData(id, 0)), "5:9");
    EXPECT_EQ(Taken(EmailAdapt_GetTxDBFieldData(id, 1)), "5");
    EXPECT_EQ(EmailAdapt_GetRxDBFieldData(id, 2), nullptr);

    // A change applies only the elements of its mask; Flag (index 8) alone changes nothing
    // but still saves and counts as a change.
    EASEmailItem upd{};
    upd.nRead = 0;
    upd.pcSubject = const_cast<char*>("Renamed");
    upd.pcTo = const_cast<char*>("dave@example.test");
    char sid[] = "5:9";
    EASRespData w = {&upd, sid, nullptr};
    EASEmailChanged mask{};
    // Slot 0 holds the number of element indexes that follow: first two, 12 and 14, for the
    // subject and the read flag. For the second change the count drops to 1, so the 14 left in
    // slot 2 no longer counts.
    mask.ausSlots[0] = 2;
    mask.ausSlots[1] = 12;
    mask.ausSlots[2] = 14;
    ASSERT_EQ(EmailAdapt_ChangeItem(&w, &mask), 1);
    mask.ausSlots[0] = 1;
    mask.ausSlots[1] = 8;
    ASSERT_EQ(EmailAdapt_ChangeItem(&w, &mask), 1);
    EXPECT_EQ(EmailAdapt_StoredChangeCount(), changes + 2);

    // The caller provides the item memory and the server id from the EAS allocator, and the fetch
    // fills in the rest, including the folder id that starts as null. Sync_FreeEmailClassData
    // releases the wrapper's contents, after a failed fetch as well.
    EASRespData f = {EAS_malloc(sizeof(EASEmailItem)), EAS_strdup("5:9"), nullptr};
    ASSERT_EQ(EmailAdapt_FetchItem(&f), 1);
    const EASEmailItem* e = static_cast<const EASEmailItem*>(f.pstItem);
    EXPECT_STREQ(f.pcCollectionId, "5");
    EXPECT_EQ(e->nRead, 0);
    EXPECT_STREQ(e->pcSubject, "Renamed");
    EXPECT_STREQ(e->pcTo, "alice@example.test"); // To was not in the mask
    Sync_FreeEmailClassData(&f);

    EXPECT_EQ(EmailAdapt_DeleteItem("5:9"), 1);
    EXPECT_EQ(EmailAdapt_SearchServerId("5:9"), -1);
    EXPECT_EQ(EmailAdapt_DeleteItem("5:9"), 2);
    EASRespData gone = {EAS_malloc(sizeof(EASEmailItem)), EAS_strdup("5:9"), nullptr};
    EXPECT_EQ(EmailAdapt_FetchItem(&gone), 2);
    Sync_FreeEmailClassData(&gone);
    EXPECT_EQ(EmailAdapt_ChangeItem(nullptr, &mask), 2);
    EXPECT_EQ(EmailAdapt_ChangeServerId(nullptr, "x"), 2);

    // An unknown folder fails; a full store gives 5.
    MailRecord lost("7:1", "7");
    EXPECT_EQ(EmailAdapt_AddItem(&lost.wrap), 2);
    // The capacity is global to the process. The check before the reset is an EXPECT so that a
    // failure cannot skip it and leave later tests with a full store.
    emStorage_SetCapacity(0);
    MailRecord full("5:10", "5");
    EXPECT_EQ(EmailAdapt_AddItem(&full.wrap), 5);
    emStorage_SetCapacity(-1);
}

TEST_F(EmailStoreTest, AttachmentsMoveLogBodyAndSettings)
{
    MailRecord r("5:1", "5");
    ASSERT_EQ(EmailAdapt_AddItem(&r.wrap), 1);
    int32_t id = EmailAdapt_SearchServerId("5:1");

    // The inline attachment waits for download until its status changes.
    EASReqParams* req = nullptr;
    // The request and its three texts are separate allocations owned by the caller; the texts are
    // freed first because their pointers live in the request. The path length leaves out the
    // terminator: "ref/1" is 5.
    ASSERT_EQ(EmailAdapt_GetInlineAttachInfoToDownload(&req), 1);
    EXPECT_STREQ(req->pcServerId, "5:1");
    EXPECT_STREQ(req->pcFilePath, "ref/1");
    EXPECT_STREQ(req->pcFileName, "logo.png");
    EXPECT_EQ(req->ulFilePathLen, 5u);
    EAS_freemem(&req->pcServerId);
    EAS_freemem(&req->pcFilePath);
    EAS_freemem(&req->pcFileName);
    EAS_freemem(&req);
    EXPECT_EQ(EmailAdapt_UpdateAttStatus("5:1", "", 2), -1);
    EXPECT_EQ(EmailAdapt_UpdateAttStatus("5:1", "ref/none", 2), -1);
    // Success is the attachment's position: 0 for the first and 1 for the second. Callers must
    // therefore test for a negative result and not for zero.
    EXPECT_EQ(EmailAdapt_UpdateAttStatus("5:1", "ref/1", 2), 0);
    EXPECT_EQ(EmailAdapt_UpdateAttStatus("5:1", "ref/2", 3), 1);
    EXPECT_EQ(EmailAdapt_GetInlineAttachInfoToDownload(&req), 0);

    ASSERT_EQ(EmailAdapt_SaveAttachData("5:1", "PNGDATA", 7, "logo.png"), 1);
    // Files are kept in a directory named after the library's message id, not after the server id,
    // which may change.
    std::string path
        = scratch_.path() + "/Messaging/Data/Email/" + std::to_string(id) + "/logo.png";
    std::string content;
    ASSERT_TRUE(zjx::ReadFileToString(path, &content)) << path;
    EXPECT_EQ(content, "PNGDATA");
    EXPECT_EQ(EmailAdapt_SaveAttachData("5:404", "x", 1, "a"), 2);
    EXPECT_EQ(EmailAdapt_SaveAttachData("5:1", "x", 1, nullptr), 2);

    // The move log is read whole and emptied.
    ASSERT_EQ(emailAdapt_LogMove("5:1", "5"), EM_OK);
    ASSERT_EQ(emailAdapt_LogMove("5:2", "6"), EM_OK);
    int32_t count = 0;
    uint8_t* moves = EmailAdapt_GetMoveItems(&count);
    ASSERT_NE(moves, nullptr);
    ASSERT_EQ(count, 2);
    // Each move is 130 bytes, a 65-byte mail id followed by a 65-byte folder id. The second record
    // thus starts at 130 and its folder at 195.
    EXPECT_STREQ(reinterpret_cast<char*>(moves + 130), "5:2");
    EXPECT_STREQ(reinterpret_cast<char*>(moves + 130 + 65), "6");
    EAS_freemem(&moves);
    EmailAdapt_UnSetMoveFlag();
    EXPECT_EQ(EmailAdapt_GetMoveItems(&count), nullptr);

    char* mime = EmailAdapt_GetMsgBody(id);
    ASSERT_NE(mime, nullptr);
    EXPECT_NE(strstr(mime, "Subject: Planning\r\n"), nullptr);
    EXPECT_NE(strstr(mime, "\r\n\r\nShort body"), nullptr);
    EAS_freemem(&mime);
    EXPECT_EQ(EmailAdapt_GetMsgBody(id + 100), nullptr);

    // Zero and anything above 7000000 give 7000000; values from 1 up to that limit are returned as
    // configured.
    const int32_t sizes[][2] = {{0, 7000000}, {7000001, 7000000}, {7000000, 7000000}, {1, 1}};
    for (const auto& c : sizes) {
        ASSERT_EQ(emMessageService_SetConfig(EM_CONFIG_MAX_MESSAGE_SIZE, c[0]), EM_OK);
        EXPECT_EQ(EmailAdapt_GetEmailMsgMaxSize(), c[1]) << c[0];
    }
    const int results[][2] = {{1, 1}, {0, 2}, {0x20002, 3}, {2, 4}, {0x2000000b, 5}};
    for (const auto& c : results)
        EXPECT_EQ(MakeEmailResult(c[0]), c[1]);

    EXPECT_EQ(EmailAdapt_ClearDB(), 1);
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 0);
    // From here on no account exists. The base TearDown removes all accounts again, so removal has
    // to tolerate an empty list.
    emEmailAccount_RemoveAll();
    EXPECT_EQ(EmailAdapt_DoesEASAccExist(), 0);
    EXPECT_EQ(EmailAdapt_GetInlineAttachInfoToDownload(&req), 0);
}

TEST_F(EmailStoreTest, MimeMailIsStoredFromItsText)
{
    MailRecord r("5:7", "5");
    std::string mime = "From: bob@example.test\r\nSubject: Mime\r\n\r\nHello";
    r.item.pcMIMEData = r.T(mime);
    // The plain add leaves MIME mail alone; the MIME add stores it.
    ASSERT_EQ(EmailAdapt_ProcessFetchedData(&r.wrap), 1);
    // The call above reports success without storing anything, so only the row count shows the
    // difference between the two paths.
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 0);
    ASSERT_EQ(EmailAdapt_ProcessFetchedMIMEData(&r.wrap, static_cast<uint32_t>(mime.size())), 1);
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 1);
}

} // namespace

namespace {

// Email items of Sync answers, read from the decoded element list into the mail store.
class EmailSyncTest : public EmailStoreTest {
protected:
    // Runs one Add (or Change, or the Fetch reply) of the Email class.
    EASResp Run(const char* kind, const std::string& inner)
    {
        std::string xml
            = std::string("<Sync xmlns=\"AirSync:\"><Collections><Collection><Commands><") + kind
            + ">" + inner + "</" + kind + "></Commands></Collection></Collections></Sync>";
        EASXMLData* d = Doc(xml);
        // No handler result expected in these tests equals -1, so a document that could not be
        // built fails the caller's comparison.
        if (!d)
            return static_cast<EASResp>(-1);
        int32_t pos = 0;
        while (pos < d->nCount && strcmp(d->pstElemInfo[pos].pcName, kind) != 0)
            ++pos;
        ++pos; // on ServerId
        EASResp r;
        if (strcmp(kind, "Fetch") == 0) {
            r = Sync_ProcessFetchResponse(d, &pos, 0);
        } else {
            // The Add and Change handlers start at the first property and get the ids as
            // arguments, while the Fetch handler reads ServerId and Status itself. The inner text
            // for Add and Change must therefore begin with exactly ServerId and ApplicationData.
            pos += 2; // past ServerId and ApplicationData
            r = strcmp(kind, "Add") == 0 ? Sync_AddEmailData(d, &pos, "5:1", "5")
                                         : Sync_ChangeEmailData(d, &pos, "5:1");
        }
        EASXML_FreeXMLData(d);
        return r;
    }
    // One entry per attachment, 1 for inline; the loop ends at the first index that has no
    // attachment. A mail that is not stored gives an empty list, which differs from a list of
    // zeros.
    static std::vector<int> InlineFlags()
    {
        std::vector<int> out;
        EMMessage* msg = nullptr;
        if (emStorage_LoadMessage(EmailAdapt_SearchServerId("5:1"), &msg) != EM_OK)
            return out;
        std::vector<uint8_t> rec(EM_ATTACH_INFO_SIZE);
        for (int i = 0; emailAdapt_GetAttachInfo(msg, i, rec.data()) == EM_OK; ++i)
            out.push_back(rec[EM_ATT_OFF_FLAGS] == EM_ATT_FLAG_INLINE ? 1 : 0);
        emMessage_Destroy(msg);
        return out;
    }
    // Reads one value from the stored "Name=value" lines: "(none)" means no such mail, an empty
    // string no such field. With "Read=1" at position 0 and the newline at 6, the length is 6 - 0
    // - 5 = 1.
    static std::string Field(const char* name)
    {
        const char* text = EASItemStore_Get(0, "5:1");
        if (!text)
            return "(none)";
        std::string t = text, key = std::string(name) + "=";
        size_t at = t.find(key);
        return at == std::string::npos
            ? ""
            : t.substr(at + key.size(), t.find('\n', at) - at - key.size());
    }
};

std::string Attachments()
{
    std::string out = "<Attachments xmlns=\"AirSyncBase:\">";
    for (int size : {100, 200, 300})
        out += "<Attachment><DisplayName>a" + std::to_string(size)
            + ".png</DisplayName><FileReference>ref/" + std::to_string(size)
            + "</FileReference><Method>1</Method><EstimatedDataSize>" + std::to_string(size)
            + "</EstimatedDataSize><IsInline>1</IsInline></Attachment>";
    return out + "</Attachments>";
}

TEST_F(EmailSyncTest, AddedMailKeepsInlineAttachmentsOnlyWithinTheSizeLimit)
{
    // 1000 bytes of body and 600 of attachments: over 1500 the inline flags go, under 2000
    // they stay.
    const struct {
        int32_t limit;
        std::vector<int> flags;
    } cases[] = {{1500, {0, 0, 0}}, {2000, {1, 1, 1}}};
    for (const auto& c : cases) {
        // Both rounds add the same server id, and adding a stored mail does nothing. Without the
        // clearing the second round would read the flags of the first.
        EmailAdapt_ClearDB();
        g_pstSessionData->nBodyTruncationSize = c.limit;
        ASSERT_EQ(Run("Add",
                      "<ServerId>5:1</ServerId><ApplicationData>" + Attachments()
                          + "<Subject xmlns=\"Email:\">Pics</Subject><BodySize "
                            "xmlns=\"Email:\">1000</BodySize></ApplicationData>"),
            enEASResp_Success);
        // The flags go or stay together: 1000 + 600 = 1600 exceeds 1500, and then even the
        // smallest attachment loses its mark.
        EXPECT_EQ(InlineFlags(), c.flags) << c.limit;
    }
}

TEST_F(EmailSyncTest, AirSyncBaseBodyCountsOnceTowardsTheSizeLimit)
{
    // A body of 1000 bytes announced by its estimated size and carried as Data, and 600
    // bytes of attachments: 1600 in all, so a limit of 2000 keeps the inline flags.
    g_pstSessionData->bSupportBodyPrefElm = 1;
    g_pstSessionData->nBodyTruncationSize = 2000;
    ASSERT_EQ(Run("Add",
                  "<ServerId>5:1</ServerId><ApplicationData>" + Attachments()
                      + "<Body xmlns=\"AirSyncBase:\"><Type>1</Type><EstimatedDataSize>1000"
                        "</EstimatedDataSize><Data>"
                      + std::string(1000, 'b') + "</Data></Body></ApplicationData>"),
        enEASResp_Success);
    // Counting the body twice would give 1000 + 1000 + 600 = 2600, over the limit, and all three
    // flags would be lost.
    EXPECT_EQ(InlineFlags(), (std::vector<int>{1, 1, 1}));
}

TEST_F(EmailSyncTest, BodiesMeetingRequestsAndBrokenCategories)
{
    // High enough that the size limit plays no part in these cases.
    g_pstSessionData->nBodyTruncationSize = 100000;
    // Under body preferences a 2.5 Body is dropped and the AirSyncBase Data is the body.
    g_pstSessionData->bSupportBodyPrefElm = 1;
    ASSERT_EQ(Run("Add",
                  "<ServerId>5:1</ServerId><ApplicationData><Body xmlns=\"Email:\">old</Body>"
                  "<Body xmlns=\"AirSyncBase:\"><Type>1</Type><EstimatedDataSize>5000</"
                  "EstimatedDataSize><Truncated>1</Truncated><Data>first part</Data></Body>"
                  "<MessageClass xmlns=\"Email:\">IPM.Schedule.Meeting.Request</MessageClass>"
                  "<MeetingRequest xmlns=\"Email:\"><StartTime>2009-06-15T10:30:00.000Z</"
                  "StartTime><Location>Room 4</Location><Organizer>\"Ann\" &lt;ann@x.test&gt;</"
                  "Organizer><GlobalObjId>AAEC</GlobalObjId></MeetingRequest>"
                  "<Read xmlns=\"Email:\">0</Read></ApplicationData>"),
        enEASResp_Success);
    EXPECT_EQ(Field("Body"), "first part");
    EMMessage* msg = nullptr;
    ASSERT_EQ(emStorage_LoadMessage(EmailAdapt_SearchServerId("5:1"), &msg), EM_OK);
    std::vector<uint8_t> ext = External(msg);
    emMessage_Destroy(msg);
    EXPECT_EQ(ext[65], 1);
    EXPECT_EQ(emRecord_GetWord(ext.data(), 2416), 5000);
    EXPECT_EQ(emRecord_GetWord(ext.data(), 2420), 10);
    EXPECT_STREQ(At(ext, 73), "20090615T103000Z");
    EXPECT_STREQ(At(ext, 169), "Room 4");
    EXPECT_STREQ(At(ext, 1450), "ann@x.test");
    EXPECT_STREQ(At(ext, 1963), "000102");

    // A change carrying only Read changes the read flag alone.
    ASSERT_EQ(Run("Change",
                  "<ServerId>5:1</ServerId><ApplicationData><Read xmlns=\"Email:\">1</Read>"
                  "</ApplicationData>"),
        enEASResp_Success);
    EXPECT_EQ(Field("Read"), "1");
    EXPECT_EQ(Field("Body"), "first part");

    // An empty meeting category stores nothing.
    EmailAdapt_ClearDB();
    // The valid category in front does not help: the empty one makes the whole Add fail with 5.
    // The store was cleared just before, so the zero count below belongs to this call, and the
    // Change after it meets an empty store.
    EXPECT_EQ(Run("Add",
                  "<ServerId>5:1</ServerId><ApplicationData><MeetingRequest "
                  "xmlns=\"Email:\"><Categories><Category>Work</Category><Category/>"
                  "</Categories></MeetingRequest></ApplicationData>"),
        5);
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 0);
    // A change of a mail the store does not hold is refused.
    EXPECT_EQ(Run("Change",
                  "<ServerId>5:1</ServerId><ApplicationData><Read xmlns=\"Email:\">1</Read>"
                  "</ApplicationData>"),
        6);
}

TEST_F(EmailSyncTest, FetchRepliesReachTheStoreOnlyWhenTheySucceed)
{
    // Status 8 (object not found): no store operation.
    EXPECT_EQ(Run("Fetch",
                  "<ServerId>5:1</ServerId><Status>8</Status><ApplicationData><Subject "
                  "xmlns=\"Email:\">x</Subject></ApplicationData>"),
        136);
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 0);
    // A fetch reply names no folder: it completes a mail the store holds and fails for
    // any other.
    g_pstSessionData->nEmailMIMESupport = 0;
    // Sent twice unchanged: first against an empty store, then after an Add of the same id. The
    // count of 1 at the end shows that the reply completed the stored mail and did not add a
    // second one.
    const std::string full = "<ServerId>5:1</ServerId><Status>1</Status><ApplicationData><Subject "
                             "xmlns=\"Email:\">Full</Subject><Body xmlns=\"Email:\">whole "
                             "body</Body></ApplicationData>";
    EXPECT_EQ(Run("Fetch", full), 6);
    ASSERT_EQ(Run("Add",
                  "<ServerId>5:1</ServerId><ApplicationData><Subject "
                  "xmlns=\"Email:\">Short</Subject></ApplicationData>"),
        enEASResp_Success);
    EXPECT_EQ(Run("Fetch", full), enEASResp_Success);
    EXPECT_EQ(EmailAdapt_GetRxDBNum(), 1);
    // Missing ServerId or Status: a bad reply.
    EXPECT_EQ(Run("Fetch", "<Status>1</Status>"), 5);
}

} // namespace
