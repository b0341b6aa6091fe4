// Engine requests and answers: request line, header block and body of the commands, the
// credential, base64, protocol negotiation and the response header check; the folder
// storage and the hierarchy commands; the session manager's first steps; the packet log.
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <letterbase/letterbase.h>
#include <zjx/testing/tools.h>

#include "eas_account.h"
#include "eas_commands.h"
#include "eas_engine.h"
#include "eas_folder_adapt.h"
#include "eas_httpq.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "engine_fixture.h"

namespace {

struct Built {
    char* line = nullptr;
    char* hdr = nullptr;
    unsigned char* body = nullptr;
    uint32_t lineLen = 0, hdrLen = 0, bodyLen = 0;
    EASReqBuildRet ret = 0;
    ~Built()
    {
        EAS_freemem(&line);
        EAS_freemem(&hdr);
        EAS_freemem(&body);
    }
};

void Build(
    Built& b, const char* cmd, int32_t idx = -1, int32_t kind = 0, EASReqData* data = nullptr)
{
    b.ret = EASEngine_StartRequest(
        cmd, idx, kind, nullptr, data, &b.line, &b.lineLen, &b.hdr, &b.hdrLen, &b.body, &b.bodyLen);
}

std::string Header(const std::string& status, const std::string& extra)
{
    return "HTTP/1.1 " + status + "\r\n" + extra;
}

using EngineTest = SessionTest;

TEST_F(EngineTest, RequestLineAndHeadersFollowTheCommand)
{
    LoadSession(2);
    Built b;
    Build(b, "FolderSync");
    ASSERT_EQ(b.ret, 1);
    EXPECT_STREQ(b.line,
        "http://127.0.0.1:9/"
        "Microsoft-Server-ActiveSync?User=alice&DeviceId=ZJMC0&DeviceType=ZJPhone&Cmd=FolderSync");
    // "CORP\\alice:s3cret" in base64; the header lines in their order.
    std::string h = b.hdr;
    EXPECT_EQ(
        h.rfind("Accept-Language: en\r\nAuthorization: Basic Q09SUFxhbGljZTpzM2NyZXQ=\r\n"
                "Content-Type: application/vnd.ms-sync.wbxml\r\nMS-ASProtocolVersion: 12.1\r\n"
                "User-Agent: ZJMC-ZJEAS/",
            0),
        0u)
        << h;
    EXPECT_NE(h.find("\r\nX-MS-PolicyKey: 0\r\n"), std::string::npos) << h;
    EXPECT_STREQ(g_pcCurCmd, "FolderSync");
    EXPECT_NE(ToXml(b.body, b.bodyLen).find("<SyncKey>0</SyncKey>"), std::string::npos)
        << ToXml(b.body, b.bodyLen);

    struct Case {
        const char* cmd;
        bool contentType, version, gzip, policy;
    } cases[] = {{"HTTP_OPTIONS", false, false, false, true}, {"Ping", true, true, true, false},
        {"Sync", true, true, true, true}};
    for (const Case& c : cases) {
        Built x;
        x.line = EASEngine_MakeRequestLine(c.cmd, -1, nullptr);
        x.hdr = EASEngine_MakeRequestHeader(c.cmd, -1);
        ASSERT_TRUE(x.line && x.hdr) << c.cmd;
        std::string h = x.hdr;
        EXPECT_EQ(h.find("Content-Type") != std::string::npos, c.contentType) << c.cmd;
        EXPECT_EQ(h.find("MS-ASProtocolVersion") != std::string::npos, c.version) << c.cmd;
        EXPECT_EQ(h.find("Accept-Encoding: gzip") != std::string::npos, c.gzip) << c.cmd;
        EXPECT_EQ(h.find("X-MS-PolicyKey") != std::string::npos, c.policy) << c.cmd;
    }
    EXPECT_STREQ(g_pcCurCmd, "Sync");
}

TEST_F(EngineTest, QueryValuesCannotAddParameters)
{
    LoadSession(2);
    EAS_freemem(&g_pstSessionData->pcUserName);
    g_pstSessionData->pcUserName = EAS_strdup("bob&Cmd=Ping x");
    char* line = EASEngine_MakeRequestLine("Sync", -1, nullptr);
    ASSERT_NE(line, nullptr);
    EXPECT_NE(strstr(line, "User=bob%26Cmd%3DPing%20x&DeviceId="), nullptr) << line;
    EAS_freemem(&line);
}

TEST_F(EngineTest, MissingDomainOrRequestPiecesFailWithTheirCodes)
{
    LoadSession(2);
    EAS_freemem(&g_pstSessionData->pcDomain);
    Built noDomain;
    Build(noDomain, "FolderSync");
    EXPECT_EQ(noDomain.ret, 3);
    EXPECT_EQ(noDomain.line, nullptr);
    g_pstSessionData->pcDomain = EAS_strdup("");
    Built reply;
    Build(reply, "SmartReply"); // no outgoing message to reply to
    EXPECT_EQ(reply.ret, 2);
    Built empty;
    g_stEmptyReq[0] = 1;
    Build(empty, "Sync", -1);
    EXPECT_EQ(empty.ret, 1);
    EXPECT_EQ(empty.body, nullptr);
    EXPECT_NE(empty.line, nullptr);
}

TEST_F(EngineTest, Base64MatchesTheStandardAndStreams)
{
    struct Case {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const Case& c : cases) {
        uint8_t in[16];
        int32_t len = static_cast<int32_t>(strlen(c.plain));
        memcpy(in, c.plain, static_cast<size_t>(len));
        char out[32] = {0};
        int32_t consumed = 0;
        int32_t n = EASEngine_EncodeB64(out, sizeof(out), in, &len, &consumed, 1, nullptr);
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.coded);
        char coded[32];
        strcpy(coded, c.coded);
        int32_t clen = static_cast<int32_t>(strlen(coded));
        uint8_t back[16] = {0};
        int32_t m = EASEngine_DecodeB64(back, sizeof(back), coded, &clen);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), static_cast<size_t>(m)), c.plain);
    }
    // Streaming: two bytes wait in the carry until the final call.
    uint8_t carry[3] = {0, 0, 0};
    uint8_t part1[8] = {'f', 'o', 'o', 'b', 'a'};
    int32_t len = 5, consumed = 0;
    char out[32] = {0};
    int32_t n = EASEngine_EncodeB64(out, sizeof(out), part1, &len, &consumed, 0, carry);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "Zm9v");
    EXPECT_EQ(carry[0], 2);
    EXPECT_EQ(consumed, 5);
    uint8_t part2[4] = {'r'};
    len = 1;
    n = EASEngine_EncodeB64(out, sizeof(out), part2, &len, &consumed, 1, carry);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "YmFy");
    // The decoder skips white space, keeps an incomplete group and refuses foreign characters.
    char spaced[] = "Zm9v\r\nYmFy Zm";
    int32_t slen = static_cast<int32_t>(strlen(spaced));
    uint8_t back[16] = {0};
    EXPECT_EQ(EASEngine_DecodeB64(back, sizeof(back), spaced, &slen), 6);
    EXPECT_EQ(std::string(spaced, static_cast<size_t>(slen)), " Zm"); // moved to the front
    char bad[] = "Zm9*";
    int32_t blen = 4;
    EXPECT_EQ(EASEngine_DecodeB64(back, sizeof(back), bad, &blen), 0);
}

TEST_F(EngineTest, ProtocolNegotiationAndHeaderCheck)
{
    LoadSession(-1);
    g_nSessionMngrState = 2;
    g_pstSessionData->bSupportBodyPrefElm = 0;
    struct Case {
        const char* versions;
        int accepted;
        int32_t version, bodyPref;
    } cases[] = {{"12.0,12.1", 0, -1, 0}, {"2.5,12.1", 1, 2, 0}, {"2.5", 1, 0, 0},
        {"2.5,12.0,12.1", 1, 2, 1}};
    for (const Case& c : cases) {
        g_pstSessionData->enProtoVersion = -1;
        std::string h = Header("200 OK",
            std::string("MS-ASProtocolVersions: ") + c.versions + "\r\nContent-Length: 0\r\n");
        EXPECT_EQ(
            EASEngine_ProcessResponseHdr(h.c_str(), static_cast<uint32_t>(h.size())), c.accepted)
            << c.versions;
        EXPECT_EQ(g_pstSessionData->enProtoVersion, c.version) << c.versions;
        EXPECT_EQ(g_pstSessionData->bSupportBodyPrefElm, c.bodyPref) << c.versions;
    }
    g_nSessionMngrState = 4;
    struct HeaderCase {
        const char* text;
        int accepted;
    } headers[] = {
        {"Content-Length: 0\r\n", 1},
        {"Content-Length: 12\r\nContent-Type: application/vnd.ms-sync.wbxml\r\n", 1},
        {"Content-Length: 12\r\nContent-Type: text/html\r\n", 0},
        {"Content-Length: 12\r\n", 0},
        {"Content-Length: 12\r\nContent-Type: application/vnd.ms-sync.wbxml\r\nContent-Encoding: "
         "deflate\r\n",
            0},
        {"Content-Length: 12\r\nContent-Type: application/vnd.ms-sync.wbxml\r\nContent-Encoding: "
         "gzip\r\n",
            1},
    };
    for (const HeaderCase& c : headers) {
        std::string h = Header("200 OK", c.text);
        EXPECT_EQ(
            EASEngine_ProcessResponseHdr(h.c_str(), static_cast<uint32_t>(h.size())), c.accepted)
            << c.text;
    }
    EXPECT_EQ(EASEngine_ProcessResponse(nullptr, nullptr, 0, 0), 2);
    std::string bad
        = Header("200 OK", "Content-Length: 4\r\nContent-Type: application/vnd.ms-sync.wbxml\r\n");
    const unsigned char junk[] = {0x03, 0x01, 0x6a, 0x00, 0x45, 0x7f};
    EXPECT_EQ(EASEngine_ProcessResponse(
                  bad.c_str(), junk, static_cast<uint32_t>(bad.size()), sizeof(junk)),
        4);
}

TEST_F(EngineTest, CommandNamesAndCodes)
{
    LoadSession(1);
    EXPECT_EQ(EASEngine_GetCmdType("ValidateCert"), 23);
    EXPECT_EQ(EASEngine_GetCmdType("Bogus"), 24);
    EXPECT_EQ(EASEngine_ChangeCmdIndex(0), 0); // 12.0 keeps codes
    g_pstSessionData->enProtoVersion = 2;
    EXPECT_EQ(EASEngine_GetCmdType("ValidateCert"), 23); // not compared: the count
    EXPECT_EQ(EASEngine_GetCmdType("Sync"), 22);
    const int32_t codes[][2] = {{0, 22}, {9, 3}, {18, 14}, {20, 15}, {22, 23}, {23, 23}};
    for (auto& c : codes)
        EXPECT_EQ(EASEngine_ChangeCmdIndex(c[0]), c[1]) << c[0];
    const int32_t types[][2]
        = {{2, 0}, {12, 0}, {8, 1}, {13, 1}, {7, 2}, {15, 2}, {9, 3}, {14, 3}, {10, -1}, {1, -1}};
    for (auto& t : types)
        EXPECT_EQ(EASEngine_GetClassFromFolderType(t[0]), t[1]) << t[0];
}

using FolderTest = SessionTest;

TEST_F(FolderTest, StorageAdapterKeepsSpecialFoldersAndTypes)
{
    int32_t inbox = AddFolder("5", "0", "Inbox", 2);
    ASSERT_GT(inbox, 0);
    EMAccountInfo account;
    ASSERT_GE(GetEmailAccount(EM_ACCOUNT_KIND_EAS, &account), 0);
    EXPECT_EQ(emRecord_GetWord(&account, EM_ACC_OFF_INBOX), inbox);
    EXPECT_EQ(AddFolder("11", "0", "Notes", 10), 0);
    EXPECT_EQ(FolderAdapt_SearchServerId("11"), -1);
    ASSERT_GT(AddFolder("10", "0", "Tasks", 7), 0);
    char* tasks = FolderAdapt_GetClassCollectionID(2);
    ASSERT_NE(tasks, nullptr);
    EXPECT_STREQ(tasks, "10");
    EAS_freemem(&tasks);
    EXPECT_EQ(FolderAdapt_DeleteFolder("nope"), 1);
    // A loaded message box is unloaded and the delete tried again.
    ASSERT_EQ(emStorage_LoadMessageBox(inbox), EM_OK);
    EXPECT_EQ(FolderAdapt_DeleteFolder("5"), 1);
    EXPECT_EQ(FolderAdapt_SearchServerId("5"), -1);
    // Field code 6 writes only the sync key; code 0 writes the folder back unchanged.
    int32_t cal = AddFolder("8", "0", "Calendar", 8);
    EASFolderRec rec;
    memset(&rec, 0, sizeof(rec));
    rec.pcServerId = const_cast<char*>("8");
    rec.pcSyncKey = const_cast<char*>("K7");
    rec.pcDisplayName = const_cast<char*>("Renamed");
    EXPECT_EQ(FolderAdapt_UpdateItem(&rec, 6), 1);
    EXPECT_EQ(FolderAdapt_UpdateItem(&rec, 0), 1);
    EASFolderRec back;
    ASSERT_EQ(FolderAdapt_LoadDBRec(cal, &back), 1);
    EXPECT_STREQ(back.pcSyncKey, "K7");
    EXPECT_STREQ(back.pcPrevSyncKey, "0");
    EXPECT_STREQ(back.pcDisplayName, "Calendar");
    FolderAdapt_FreeAllocatedDBFields(&back);
}

TEST_F(FolderTest, FolderSyncAppliesTheHierarchyParentsFirst)
{
    LoadSession(2);
    EASXMLData* d = Doc("<FolderSync "
                        "xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>H1</"
                        "SyncKey><Changes><Count>5</Count>"
                        "<Add><ServerId>21</ServerId><ParentId>20</ParentId><DisplayName>Child</"
                        "DisplayName><Type>12</Type></Add>"
                        "<Add><ServerId>31</ServerId><ParentId>30</ParentId><DisplayName>Under "
                        "notes</DisplayName><Type>12</Type></Add>"
                        "<Add><ServerId>20</ServerId><ParentId>0</ParentId><DisplayName>Parent</"
                        "DisplayName><Type>12</Type></Add>"
                        "<Add><ServerId>30</ServerId><ParentId>0</ParentId><DisplayName>Notes</"
                        "DisplayName><Type>10</Type></Add>"
                        "<Add><ServerId>5</ServerId><ParentId>0</ParentId><DisplayName>Inbox</"
                        "DisplayName><Type>2</Type></Add>"
                        "</Changes></FolderSync>");
    ASSERT_NE(d, nullptr);
    g_bFolderSync = 0;
    EXPECT_EQ(FolderSync_ProcessResponse(d), 1);
    EASXML_FreeXMLData(d);
    EXPECT_EQ(g_bFolderSync, 1);
    EXPECT_STREQ(g_pstSessionData->pcSessionSyncKey, "H1");
    int32_t parent = FolderAdapt_SearchServerId("20");
    int32_t child = FolderAdapt_SearchServerId("21");
    ASSERT_GT(parent, 0);
    ASSERT_GT(child, 0);
    EXPECT_LT(parent, child); // the parent was created first
    EXPECT_EQ(FolderAdapt_SearchServerId("31"), -1);
    int32_t count = FolderAdapt_GetDBNum();
    // The same Add again changes nothing; Count 0 keeps every folder and stores the key.
    d = Doc("<FolderSync "
            "xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>H2</SyncKey><Changes><Count>1</"
            "Count>"
            "<Add><ServerId>5</ServerId><ParentId>0</ParentId><DisplayName>Inbox</"
            "DisplayName><Type>2</Type></Add>"
            "</Changes></FolderSync>");
    EXPECT_EQ(FolderSync_ProcessResponse(d), 1);
    EASXML_FreeXMLData(d);
    EXPECT_EQ(FolderAdapt_GetDBNum(), count);
    d = Doc("<FolderSync "
            "xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>H3</SyncKey><Changes><Count>0</"
            "Count>"
            "</Changes></FolderSync>");
    EXPECT_EQ(FolderSync_ProcessResponse(d), 1);
    EASXML_FreeXMLData(d);
    EXPECT_STREQ(g_pstSessionData->pcSessionSyncKey, "H3");
    // Status 9 gives 43 and keeps the key; a missing Changes is a bad answer.
    d = Doc("<FolderSync xmlns=\"FolderHierarchy:\"><Status>9</Status></FolderSync>");
    EXPECT_EQ(FolderSync_ProcessResponse(d), 43);
    EASXML_FreeXMLData(d);
    EXPECT_STREQ(g_pstSessionData->pcSessionSyncKey, "H3");
    d = Doc("<FolderSync "
            "xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>H4</SyncKey></FolderSync>");
    EXPECT_EQ(FolderSync_ProcessResponse(d), 5);
    EASXML_FreeXMLData(d);
}

// A server's update renames and moves a folder: under another folder, back to the top ("0"),
// through FolderSync as through the adapter; a one-field write moves it the same way. What
// cannot be applied is reported and changes nothing.
TEST_F(FolderTest, UpdateRenamesAndMovesAFolderAlsoToTheTop)
{
    LoadSession(2);
    const int32_t top = AddFolder("20", "0", "Parent", 12);
    const int32_t moved = AddFolder("21", "0", "Other", 12);
    ASSERT_GT(top, 0);
    ASSERT_GT(moved, 0);
    auto stored = [](int32_t id) {
        EASFolderRec rec;
        memset(&rec, 0, sizeof(rec));
        EXPECT_EQ(FolderAdapt_LoadDBRec(id, &rec), 1);
        std::string out = std::string(rec.pcParentId ? rec.pcParentId : "?") + "/"
            + (rec.pcDisplayName ? rec.pcDisplayName : "?") + "/" + std::to_string(rec.nType);
        FolderAdapt_FreeAllocatedDBFields(&rec);
        return out;
    };
    const std::string atTop = stored(top).substr(0, stored(top).find('/')); // a top folder's parent
    EXPECT_EQ(FolderAdapt_UpdateFolder("21", "20", "Moved", 12), moved);
    EXPECT_EQ(stored(moved), "20/Moved/12");
    EXPECT_EQ(FolderAdapt_UpdateFolder("21", "0", "Back", 12), moved);
    EXPECT_EQ(stored(moved), atTop + "/Back/12") << "not moved to the top";

    const struct {
        const char* sid;
        const char* parent;
        int32_t type;
    } refused[] = {{"zz", "0", 12}, {"21", "nope", 12}, {"21", "0", 10}};
    for (const auto& r : refused) {
        EXPECT_EQ(FolderAdapt_UpdateFolder(r.sid, r.parent, "Never", r.type), -1) << r.sid;
        EXPECT_EQ(stored(moved), atTop + "/Back/12") << r.sid << " " << r.parent;
    }

    EASXMLData* d = Doc("<FolderSync xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>U1"
                        "</SyncKey><Changes><Count>1</Count><Update><ServerId>21</ServerId>"
                        "<ParentId>20</ParentId><DisplayName>Synced</DisplayName><Type>12</Type>"
                        "</Update></Changes></FolderSync>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(FolderSync_ProcessResponse(d), 1);
    EASXML_FreeXMLData(d);
    EXPECT_EQ(stored(moved), "20/Synced/12");

    EASFolderRec rec;
    memset(&rec, 0, sizeof(rec));
    rec.pcServerId = const_cast<char*>("21");
    rec.pcParentId = const_cast<char*>("0");
    EXPECT_EQ(FolderAdapt_UpdateItem(&rec, enFolderField_Parent), 1);
    EXPECT_EQ(stored(moved), atTop + "/Synced/12") << "one-field write not moved to the top";
}

TEST_F(FolderTest, FolderCreateDeleteUpdateAnswers)
{
    LoadSession(2);
    ASSERT_GT(AddFolder("20", "0", "Parent", 12), 0);
    EASWbxmlDoc* req = FolderCreate_BuildReqBody("20", "Projects");
    ASSERT_NE(req, nullptr);
    unsigned char* bytes = nullptr;
    uint32_t len = 0;
    ASSERT_EQ(EASCvt_BuildWbxml(req, &bytes, &len), 0); // the writer is gone afterwards
    req = nullptr;
    EXPECT_NE(ToXml(bytes, len).find("<Type>12</Type>"), std::string::npos);
    free(bytes);
    EASXMLData* d
        = Doc("<FolderCreate xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>C1</SyncKey>"
              "<ServerId>40</ServerId></FolderCreate>");
    EXPECT_EQ(FolderCreate_ProcessResponse(d), 1);
    EASXML_FreeXMLData(d);
    EASFolderRec rec;
    ASSERT_EQ(FolderAdapt_LoadDBRec(FolderAdapt_SearchServerId("40"), &rec), 1);
    EXPECT_EQ(rec.nType, 12);
    EXPECT_STREQ(rec.pcParentId, "20");
    FolderAdapt_FreeAllocatedDBFields(&rec);
    const int32_t createStatus[][2] = {{2, 20}, {5, 21}, {11, 27}, {3, 167}};
    for (auto& s : createStatus) {
        std::string x = "<FolderCreate xmlns=\"FolderHierarchy:\"><Status>" + std::to_string(s[0])
            + "</Status></FolderCreate>";
        d = Doc(x);
        EXPECT_EQ(FolderCreate_ProcessResponse(d), s[1]) << s[0];
        EASXML_FreeXMLData(d);
    }
    req = FolderDelete_BuildReqBody("gone");
    EASCvt_BuildWbxml_Freemem(&req);
    d = Doc("<FolderDelete "
            "xmlns=\"FolderHierarchy:\"><Status>1</Status><SyncKey>D1</SyncKey></FolderDelete>");
    EXPECT_EQ(FolderDelete_ProcessResponse(d), 1); // the folder is not stored: still 1
    EASXML_FreeXMLData(d);
    d = Doc("<FolderUpdate xmlns=\"FolderHierarchy:\"><Status>6</Status></FolderUpdate>");
    EXPECT_EQ(FolderUpdate_ProcessResponse(d), 54);
    EASXML_FreeXMLData(d);
}

using ManagerTest = SessionTest;

TEST_F(ManagerTest, FirstSessionAsksForOptionsThenFolderSync)
{
    int32_t kind = 0;
    char* line = nullptr;
    char* hdr = nullptr;
    unsigned char* body = nullptr;
    uint32_t l1 = 0, l2 = 0, l3 = 0;
    EXPECT_EQ(EASMngr_Main(nullptr, nullptr, nullptr, 0, 2, nullptr, &kind, &line, &l1, &hdr, &l2,
                  &body, &l3),
        1);
    EXPECT_EQ(kind, 1);
    EXPECT_STREQ(g_pcCurCmd, "OPTIONS");
    EXPECT_EQ(body, nullptr);
    EAS_freemem(&line);
    EAS_freemem(&hdr);
    std::string answer
        = "HTTP/1.1 200 OK\r\nMS-ASProtocolVersions: 2.5,12.0,12.1\r\nContent-Length: 0\r\n";
    uint32_t alen = static_cast<uint32_t>(answer.size());
    EXPECT_EQ(EASMngr_Main(answer.c_str(), &alen, nullptr, 0, 27, nullptr, &kind, &line, &l1, &hdr,
                  &l2, &body, &l3),
        1);
    EXPECT_EQ(kind, 2);
    EXPECT_STREQ(g_pcCurCmd, "FolderSync");
    EXPECT_NE(body, nullptr);
    EXPECT_EQ(g_pstSessionData->enProtoVersion, 2);
    EAS_freemem(&line);
    EAS_freemem(&hdr);
    EAS_freemem(&body);
}

TEST_F(ManagerTest, ServerErrorsMapToSessionResults)
{
    LoadSession(2);
    const int32_t map[][2] = {{20, 20}, {21, 21}, {41, 22}, {43, 19}, {51, 23}, {52, 24}, {50, 28},
        {82, 25}, {84, 26}, {120, 27}, {4, 38}, {1, 38}};
    for (auto& m : map)
        EXPECT_EQ(EASMngr_ProcessServerRespErr(m[0]), m[1]) << m[0];
    // An invalid sync key resets the folder's keys to "0" and empties its class.
    int32_t cal = AddFolder("8", "0", "Calendar", 8);
    EASFolderRec rec;
    memset(&rec, 0, sizeof(rec));
    rec.pcServerId = const_cast<char*>("8");
    rec.pcSyncKey = const_cast<char*>("77");
    ASSERT_EQ(FolderAdapt_UpdateItem(&rec, 6), 1);
    g_nFolderDBIndex = cal;
    EXPECT_EQ(EASMngr_ProcessServerRespErr(131), 18);
    EASFolderRec back;
    ASSERT_EQ(FolderAdapt_LoadDBRec(cal, &back), 1);
    EXPECT_STREQ(back.pcSyncKey, "0");
    FolderAdapt_FreeAllocatedDBFields(&back);
    g_nFolderDBIndex = -1;
}

TEST_F(ManagerTest, PacketLogLeavesOutTheCredential)
{
    EAS_SaveLogDataFile(1, "POST http://h/Microsoft-Server-ActiveSync?Cmd=Sync",
        "Accept-Language: en\r\nAuthorization: Basic c2VjcmV0\r\nUser-Agent: x", nullptr, 0);
    std::ifstream in(FilesDir() + "/pkg.dat", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string log = text.str();
    EXPECT_NE(log.find("##Pkg01  Sendig --> ##"), std::string::npos);
    EXPECT_NE(log.find("Accept-Language: en\r\nUser-Agent: x"), std::string::npos);
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos);
}

} // namespace

namespace {

TEST_F(ManagerTest, PacketLogOfAHostileAnswerKeepsTheProcessAlive)
{
    // A server answering with the character entity 2^31 (libwbxml fails an assertion on it):
    // the packet log keeps the record's texts without the body and the engine goes on.
    ZJX_REQUIRE_TOOL(python, "python3", "python3");
    ZJX_REQUIRE_TOOL(encoder, "xml2wbxml", "libwbxml2-utils");
    LoopbackServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Control("{\"op\":\"huge-entity\"}"));
    std::string request
        = Wbxml("<FolderSync xmlns=\"FolderHierarchy:\"><SyncKey>0</SyncKey></FolderSync>");
    std::string answer;
    ASSERT_EQ(server.Post("/Microsoft-Server-ActiveSync?Cmd=FolderSync&User=alice", request,
                  &answer, "Authorization: Basic YWxpY2U6czNjcmV0\r\n"),
        200);
    ASSERT_NE(answer.find(std::string("\x02\x88\x80\x80\x80\x00", 6)), std::string::npos);
    EAS_SaveLogDataFile(2, "HTTP/1.1 200 OK", "Content-Type: application/vnd.ms-sync.wbxml",
        reinterpret_cast<const unsigned char*>(answer.data()),
        static_cast<uint32_t>(answer.size()));
    EXPECT_EQ(EASCvt_WbxmlParser(reinterpret_cast<const unsigned char*>(answer.data()),
                  static_cast<uint32_t>(answer.size())),
        nullptr);
    std::ifstream in(FilesDir() + "/pkg.dat", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The record holds the title and both texts; the body that does not convert adds nothing.
    const std::string expectedEnd = "##Pkg01  Receiving <-- ##\r\nHTTP/1.1 200 OK\r\n"
                                    "Content-Type: application/vnd.ms-sync.wbxml";
    ASSERT_GE(text.str().size(), expectedEnd.size());
    EXPECT_EQ(text.str().substr(text.str().size() - expectedEnd.size()), expectedEnd) << text.str();
}

} // namespace
