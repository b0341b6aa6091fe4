// Item commands outside Sync against the stores: estimates asked and applied, moves from the
// mail store's move log, meeting answers for a stored meeting request, outgoing mail text and
// attachment bodies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <zjx/base/fd.h>
#include <zjx/testing/scratch_dir.h>
#include <zjx/testing/tools.h>

#include "eas_commands.h"
#include "eas_email_adapt.h"
#include "eas_folder_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "engine_fixture.h"

namespace {

class ItemCmdsTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        inbox_ = AddFolder("5", "0", "Inbox", 2);
        SetKeys("5", "5", "6");
        emStorage_SetDataDir(scratch_.path().c_str());
    }
    void TearDown() override
    {
        emStorage_SetDataDir(nullptr);
        SessionTest::TearDown();
    }
    static void SetKeys(const char* sid, const char* prev, const char* cur)
    {
        EASFolderRec rec;
        memset(&rec, 0, sizeof(rec));
        rec.pcServerId = const_cast<char*>(sid);
        rec.pcPrevSyncKey = const_cast<char*>(prev);
        rec.pcSyncKey = const_cast<char*>(cur);
        ASSERT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_PrevSyncKey), 1);
        ASSERT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_SyncKey), 1);
    }
    static int32_t Estimate(const char* sid)
    {
        EASFolderRec rec;
        if (!FolderAdapt_LoadDBRec(FolderAdapt_SearchServerId(sid), &rec))
            return -1;
        int32_t e = rec.nEstimate;
        FolderAdapt_FreeAllocatedDBFields(&rec);
        return e;
    }
    std::string Body(EASWbxmlDoc* doc)
    {
        if (!doc)
            return "(none)";
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(EASCvt_BuildWbxml(doc, &bytes, &len), 0);
        std::string xml = ToXml(bytes, len);
        free(bytes);
        return xml;
    }
    EASResp Answer(EASResp (*handler)(EASXMLData*), const std::string& xml)
    {
        EASXMLData* d = Doc(xml);
        EASResp r = d ? handler(d) : static_cast<EASResp>(-1);
        EASXML_FreeXMLData(d);
        return r;
    }
    // A received meeting request stored in the Inbox; its message id.
    int32_t StoreMail(const char* sid)
    {
        EASEmailItem item{};
        char subject[] = "Review";
        item.pcSubject = subject;
        char s[16], coll[] = "5";
        snprintf(s, sizeof(s), "%s", sid);
        EASRespData w = {&item, s, coll};
        EXPECT_EQ(EmailAdapt_AddItem(&w), 1);
        return EmailAdapt_SearchServerId(sid);
    }
    zjx::testing::ScratchDir scratch_;
    int32_t inbox_ = 0;
};

TEST_F(ItemCmdsTest, EstimateRequestsFollowVersionKeysAndFolderTypes)
{
    g_pstSessionData->nEmailFilterType = 3;
    const struct {
        int32_t version;
        bool cls;
    } cases[] = {{1, true}, {2, false}};
    for (const auto& c : cases) {
        g_pstSessionData->enProtoVersion = c.version;
        std::string body = Body(GetItemEstimate_BuildReqBodyForSingleFolder(inbox_));
        EXPECT_EQ(body.find("<Class>Email</Class>") != std::string::npos, c.cls) << body;
        EXPECT_NE(body.find("<CollectionId>5</CollectionId>"), std::string::npos) << body;
        EXPECT_NE(body.find("<FilterType xmlns=\"AirSync:\">3</FilterType>"), std::string::npos)
            << body;
        EXPECT_NE(body.find("<SyncKey xmlns=\"AirSync:\">5</SyncKey>"), std::string::npos) << body;
    }
    // Every folder: asked only with a hierarchy key, and not while a folder still has key 0.
    EAS_freemem(&g_pstSessionData->pcSessionSyncKey);
    EXPECT_EQ(GetItemEstimate_BuildReqBodyForAllFolders(), nullptr);
    g_pstSessionData->pcSessionSyncKey = EAS_strdup("3");
    EXPECT_NE(Body(GetItemEstimate_BuildReqBody(-1)), "(none)");
    int32_t cal = AddFolder("8", "0", "Calendar", 8);
    SetKeys("8", "0", "0");
    EXPECT_EQ(GetItemEstimate_BuildReqBodyForAllFolders(), nullptr);
    EXPECT_EQ(GetItemEstimate_BuildReqBodyForSingleFolder(cal), nullptr);
}

TEST_F(ItemCmdsTest, EstimateAnswersUpdateTheFolder)
{
    const std::string head = "<GetItemEstimate xmlns=\"ItemEstimate:\"><Response><Status>";
    auto answer = [&](const char* status, const char* estimate) {
        return Answer(GetItemEstimate_ProcessResponse,
            head + status + "</Status><Collection><CollectionId>5</CollectionId><Estimate>"
                + estimate + "</Estimate></Collection></Response></GetItemEstimate>");
    };
    g_bGetItemEstimate = 0;
    EXPECT_EQ(answer("1", "7"), enEASResp_Success);
    EXPECT_EQ(Estimate("5"), 7);
    EXPECT_EQ(g_bGetItemEstimate, 1);
    EXPECT_EQ(answer("1", "0"), enEASResp_Success);
    EXPECT_EQ(Estimate("5"), 7);
    const std::pair<const char*, int> statuses[] = {{"2", 60}, {"3", 61}, {"4", 62}, {"9", 167}};
    for (const auto& [status, code] : statuses)
        EXPECT_EQ(answer(status, "1"), code) << status;
    // 12.0 answers name the class.
    g_pstSessionData->enProtoVersion = 1;
    EXPECT_EQ(answer("1", "4"), enEASResp_BadResponse);
    EXPECT_EQ(Estimate("5"), 7);
}

TEST_F(ItemCmdsTest, MovesComeFromTheMoveLogOnce)
{
    EXPECT_EQ(MoveItems_BuildReqBody("6"), nullptr); // nothing moved
    ASSERT_EQ(emailAdapt_LogMove("5:1", "5"), EM_OK);
    ASSERT_EQ(emailAdapt_LogMove("5:2", "5"), EM_OK);
    std::string body = Body(MoveItems_BuildReqBody("6"));
    EXPECT_NE(body.find("<Move><SrcMsgId>5:1</SrcMsgId><SrcFldId>5</SrcFldId><DstFldId>6</"
                        "DstFldId></Move><Move><SrcMsgId>5:2</SrcMsgId>"),
        std::string::npos)
        << body;
    EXPECT_STREQ(g_pcMoveFolderIds[0], "5");
    EXPECT_STREQ(g_pcMoveFolderIds[1], "6");
    EXPECT_EQ(MoveItems_BuildReqBody("6"), nullptr); // the log was emptied

    const std::string ok = "<Response><SrcMsgId>5:1</SrcMsgId><Status>3</Status><DstMsgId>6:1</"
                           "DstMsgId></Response><Response><SrcMsgId>5:2</SrcMsgId><Status>3</"
                           "Status><DstMsgId>6:2</DstMsgId></Response>";
    EXPECT_EQ(
        Answer(MoveItems_ProcessResponse, "<MoveItems xmlns=\"Move:\">" + ok + "</MoveItems>"),
        enEASResp_Success);
    EXPECT_EQ(g_stMoveFolderList[0], 1);
    EXPECT_EQ(Answer(MoveItems_ProcessResponse,
                  "<MoveItems xmlns=\"Move:\"><Response><SrcMsgId>5:1</SrcMsgId><Status>1</"
                  "Status></Response></MoveItems>"),
        80);
    EXPECT_EQ(g_stMoveFolderList[0], 0);
    EXPECT_EQ(g_pcMoveFolderIds[0], nullptr);
    EXPECT_EQ(Answer(MoveItems_ProcessResponse,
                  "<MoveItems xmlns=\"Move:\"><Response><Status>3</Status></Response></MoveItems>"),
        enEASResp_BadResponse);
}

TEST_F(ItemCmdsTest, MeetingAnswersMatchTheirRequest)
{
    int32_t id = StoreMail("5:1");
    EXPECT_EQ(MeetingResponse_BuildReqBody(1, id + 100), nullptr); // no such message
    auto answer = [&](const std::string& inner) {
        return Answer(MeetingResponse_ProcessResponse,
            "<MeetingResponse xmlns=\"MeetingResponse:\"><Result>" + inner
                + "</Result></MeetingResponse>");
    };
    std::string body = Body(MeetingResponse_BuildReqBody(1, id));
    EXPECT_NE(body.find("<Request><UserResponse>1</UserResponse><CollectionId>5</"
                        "CollectionId><RequestId>5:1</RequestId></Request>"),
        std::string::npos)
        << body;
    EXPECT_EQ(
        answer("<RequestId>5:1</RequestId><Status>1</Status><CalendarId>8:4</CalendarId>"), 1);
    Body(MeetingResponse_BuildReqBody(1, id));
    EXPECT_EQ(answer("<RequestId>5:9</RequestId><Status>1</Status>"), enEASResp_ClientError);
    Body(MeetingResponse_BuildReqBody(2, id));
    EXPECT_EQ(answer("<RequestId>5:1</RequestId><Status>2</Status>"), 70);
    // A declined meeting has no calendar entry; an accepted one must name it.
    Body(MeetingResponse_BuildReqBody(3, id));
    EXPECT_EQ(answer("<RequestId>5:1</RequestId><Status>1</Status>"), 1);
    Body(MeetingResponse_BuildReqBody(1, id));
    EXPECT_EQ(answer("<RequestId>5:1</RequestId><Status>1</Status><InstanceId>1</InstanceId>"),
        enEASResp_BadResponse);
}

TEST_F(ItemCmdsTest, OutgoingMailAndAttachmentBodies)
{
    int32_t id = StoreMail("5:1");
    uint32_t len = 0;
    char* mime = EmailAdapt_GetTxMimeText(id, &len);
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(len, strlen(mime));
    EXPECT_NE(strstr(mime, "Subject: Review\r\n"), nullptr);
    EAS_freemem(&mime);
    EXPECT_EQ(EmailAdapt_GetTxMimeText(id + 100, &len), nullptr);
    EXPECT_EQ(len, 0u);

    const unsigned char data[] = {0, 1, 2, 0xff};
    EXPECT_EQ(GetAttachment_SaveAttachData("5:1", data, sizeof(data), "raw.bin"), 1);
    std::string saved;
    ASSERT_TRUE(zjx::ReadFileToString(
        scratch_.path() + "/Messaging/Data/Email/" + std::to_string(id) + "/raw.bin", &saved));
    EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(data), sizeof(data)));
    EXPECT_EQ(GetAttachment_SaveAttachData("5:404", data, sizeof(data), "raw.bin"), 6);
}

} // namespace

namespace {

// The engine's item command bodies sent to the loopback server and its answers handled.
class ItemCmdsServerTest : public ItemCmdsTest {
protected:
    std::string Send(const char* cmd, const std::string& body, int* status = nullptr,
        const std::string& query = "")
    {
        std::string answer;
        int st = server_.Post(std::string("/Microsoft-Server-ActiveSync?Cmd=") + cmd
                + "&User=alice&DeviceId=T1&DeviceType=SmartPhone" + query,
            body, &answer, "Authorization: Basic YWxpY2U6czNjcmV0\r\n");
        if (status)
            *status = st;
        return answer;
    }
    std::string Wire(EASWbxmlDoc* doc)
    {
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        if (!doc || EASCvt_BuildWbxml(doc, &bytes, &len) != 0)
            return std::string();
        std::string out(reinterpret_cast<char*>(bytes), len);
        free(bytes);
        return out;
    }
    EASResp Handle(EASResp (*handler)(EASXMLData*), const std::string& answer)
    {
        EASXMLData* d = EASCvt_WbxmlParser(reinterpret_cast<const unsigned char*>(answer.data()),
            static_cast<uint32_t>(answer.size()));
        EASResp r = d ? handler(d) : static_cast<EASResp>(-1);
        EASXML_FreeXMLData(d);
        return r;
    }
    LoopbackServer server_;
};

TEST_F(ItemCmdsServerTest, EstimatesMovesMeetingsMailAndAttachments)
{
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    ZJX_REQUIRE_TOOL(encoder, "xml2wbxml", "libwbxml2-utils");
    ASSERT_TRUE(server_.Start());

    // The server holds one mail in the Inbox.
    EXPECT_EQ(
        Handle(GetItemEstimate_ProcessResponse,
            Send("GetItemEstimate", Wire(GetItemEstimate_BuildReqBodyForSingleFolder(inbox_)))),
        enEASResp_Success);
    EXPECT_EQ(Estimate("5"), 1);

    // A mail moved on the phone is moved on the server; an unknown one is refused.
    ASSERT_EQ(emailAdapt_LogMove("5:1", "5"), EM_OK);
    EXPECT_EQ(
        Handle(MoveItems_ProcessResponse, Send("MoveItems", Wire(MoveItems_BuildReqBody("13")))),
        enEASResp_Success);
    EXPECT_EQ(g_stMoveFolderList[0], 1);
    ASSERT_EQ(emailAdapt_LogMove("5:99", "5"), EM_OK);
    EXPECT_EQ(
        Handle(MoveItems_ProcessResponse, Send("MoveItems", Wire(MoveItems_BuildReqBody("13")))),
        80);

    // Meeting answers: accepted (with its calendar entry) and declined (without).
    int32_t id = StoreMail("5:2");
    for (int32_t answer : {1, 3}) {
        EXPECT_EQ(Handle(MeetingResponse_ProcessResponse,
                      Send("MeetingResponse", Wire(MeetingResponse_BuildReqBody(answer, id)))),
            enEASResp_Success)
            << answer;
    }

    // Outgoing mail goes as its MIME text.
    uint32_t len = 0;
    char* mime = EmailAdapt_GetTxMimeText(id, &len);
    ASSERT_NE(mime, nullptr);
    int status = 0;
    Send("SendMail", std::string(mime, len), &status, "&SaveInSent=T");
    EAS_freemem(&mime);
    EXPECT_EQ(status, 200);

    // An attachment body is stored byte for byte.
    std::string data = Send("GetAttachment", "", &status, "&AttachmentName=5:1:att1");
    ASSERT_EQ(status, 200);
    EXPECT_EQ(
        GetAttachment_SaveAttachData("5:2", reinterpret_cast<const unsigned char*>(data.data()),
            static_cast<uint32_t>(data.size()), "a.png"),
        1);
    std::string saved;
    ASSERT_TRUE(zjx::ReadFileToString(
        scratch_.path() + "/Messaging/Data/Email/" + std::to_string(id) + "/a.png", &saved));
    EXPECT_EQ(saved,
        std::string("\x89PNG\r\n\x1a\n\x00\x01\x02"
                    "attachment-bytes",
            27));
}

} // namespace

TEST_F(ItemCmdsTest, GalSearchRequestAndAnswerCodes)
{
    EXPECT_EQ(Search_BuildReqBody(nullptr), nullptr);
    const std::string body = Body(Search_BuildReqBody("smith"));
    EXPECT_NE(body.find("<Search xmlns=\"Search:\"><Store><Name>GAL</Name><Query>smith</Query>"
                        "<Options><Range>0-99"
                        "</Range></Options></Store></Search>"),
        std::string::npos)
        << body;

    const auto search = [&](const std::string& inner) {
        return Answer(Search_ProcessResponse, "<Search xmlns=\"Search:\">" + inner + "</Search>");
    };
    const std::string result = "<Result><Properties><DisplayName xmlns=\"Gal:\">Ann Smith"
                               "</DisplayName><EmailAddress xmlns=\"Gal:\">ann@example.com"
                               "</EmailAddress></Properties></Result>";
    const auto store = [&](const std::string& status, const std::string& rest) {
        return "<Status>1</Status><Response><Store><Status>" + status + "</Status>" + rest
            + "</Store></Response>";
    };
    struct Case {
        const char* what;
        std::string inner;
        int want;
    } cases[] = {
        {"two results as announced",
            store("1", result + result + "<Range>0-1</Range><Total>2</Total>"), 1},
        {"no results and no range", store("1", "<Total>0</Total>"), 1},
        {"the status alone", "<Status>1</Status>", 1},
        {"fewer results than the range announces", store("1", result + "<Range>0-2</Range>"), 5},
        {"a result without its properties", store("1", "<Result></Result><Range>0-0</Range>"), 5},
        {"protocol error", "<Status>2</Status>", 120},
        {"server error", "<Status>3</Status>", 121},
        {"unknown status", "<Status>7</Status>", 167},
        {"no status", "<Response/>", 5},
        {"store: bad request", store("2", ""), 122},
        {"store: too complex", store("8", ""), 123},
        {"store: timed out", store("10", ""), 125},
        {"store: other", store("4", ""), 167},
        {"no store", "<Status>1</Status><Response><Status>1</Status></Response>", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(search(c.inner), c.want) << c.what;
}

TEST_F(ItemCmdsTest, ResolveRecipientsAnswersAreCheckedOnly)
{
    const auto answer = [&](const std::string& inner) {
        return Answer(ResolveRecipients_ProcessResponse,
            "<ResolveRecipients xmlns=\"ResolveRecipients:\">" + inner + "</ResolveRecipients>");
    };
    const std::string recipient = "<Recipient><Type>1</Type><DisplayName>Ann</DisplayName>"
                                  "<EmailAddress>ann@example.com</EmailAddress><Certificates>"
                                  "<Status>1</Status><CertificateCount>1</CertificateCount>"
                                  "<RecipientCount>1</RecipientCount><MiniCertificate>AA=="
                                  "</MiniCertificate></Certificates></Recipient>";
    const auto response = [&](const std::string& status, const std::string& rest) {
        return "<Response><To>ann</To><Status>" + status
            + "</Status><RecipientCount>1"
              "</RecipientCount>"
            + rest + "</Response>";
    };
    EXPECT_EQ(answer("<Status>1</Status>" + response("1", recipient)), 1);
    EXPECT_EQ(answer("<Status>5</Status>"), 113);
    EXPECT_EQ(answer("<Status>6</Status>"), 114);
    EXPECT_EQ(answer("<Status>1</Status>" + response("2", "")), 110);
    EXPECT_EQ(answer("<Status>1</Status>" + response("4", "")), 112);
    EXPECT_EQ(answer("<Status>1</Status><Response><Status>1</Status></Response>"), 5);
}
