// Push and provisioning: the Ping body and answer, the heartbeat interval's adaptation in the
// session file, the Provision bodies, answers and policy records (2.5 and 12.x), the backup of
// an interrupted request and the wipe of the synchronised data.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "eas_commands.h"
#include "eas_session.h"
#include "eas_timers.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_session_data.h"
#include "eas_session_manager.h"
#include "engine_fixture.h"

namespace {

class PushTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        LoadSession(2);
        EASMngr_FreePingRespData();
        memset(&stPingRespData, 0, sizeof(stPingRespData));
        memset(&stRespProvisionData, 0, sizeof(stRespProvisionData));
        g_bReqCalendarSyncToSyncAdapter = 0;
        g_bReqContactSyncToSyncAdapter = 0;
    }
    void TearDown() override
    {
        EASMngr_FreePingRespData();
        Provision_FreePolicyData();
        memset(&stRespProvisionData, 0, sizeof(stRespProvisionData));
        EAS_freemem(&g_pcPermanentPolicyKey);
        g_bReqCalendarSyncToSyncAdapter = 0;
        SessionTest::TearDown();
    }
    static std::string Body(EASWbxmlDoc* doc)
    {
        if (!doc)
            return "(none)";
        unsigned char* bytes = nullptr;
        uint32_t len = 0;
        EXPECT_EQ(EASCvt_BuildWbxml(doc, &bytes, &len), 0);
        std::string xml = ToXml(bytes, len);
        free(bytes);
        size_t root = xml.find("<Ping");
        if (root == std::string::npos)
            root = xml.find("<Provision");
        return root == std::string::npos ? xml : xml.substr(root);
    }
    static int32_t Answer(EASResp (*handler)(EASXMLData*), const std::string& xml)
    {
        EASXMLData* d = Doc(xml);
        int32_t r = d ? handler(d) : -1;
        EASXML_FreeXMLData(d);
        return r;
    }
    static void AllClasses()
    {
        EASSessionData* s = g_pstSessionData;
        s->bSyncEmail = s->bSyncTasks = s->bSyncCalendar = s->bSyncContacts = 1;
        s->bPingInbox = s->bPingTask = s->bPingCalendar = s->bPingContact = 1;
        s->nHeartBeatInterval = 780;
        AddFolder("5", "0", "Inbox", 2);
        AddFolder("9", "0", "Contacts", 9);
        AddFolder("7", "0", "Tasks", 7);
        AddFolder("8", "0", "Calendar", 8);
    }
    static int32_t Slot(int32_t n) { return SessionDataAdapt_GetHeartbeatAdjustData(n); }
};

const char kPingNs[] = "<Ping xmlns=\"Ping:\">";

TEST_F(PushTest, PingNamesThePushedClassesInOrder)
{
    EXPECT_EQ(Body(Ping_BuildReqBody()), "(none)"); // no folder stored yet
    AllClasses();
    auto folder = [](const char* id, const char* cls) {
        return std::string("<Folder><Id>") + id + "</Id><Class>" + cls + "</Class></Folder>";
    };
    EXPECT_EQ(Body(Ping_BuildReqBody()),
        std::string(kPingNs) + "<HeartbeatInterval>780</HeartbeatInterval><Folders>"
            + folder("5", "Email") + folder("7", "Tasks") + folder("8", "Calendar")
            + folder("9", "Contacts") + "</Folders></Ping>");

    // A calendar synchronisation asked of the application leaves the calendar out.
    g_bReqCalendarSyncToSyncAdapter = 1;
    EXPECT_EQ(Body(Ping_BuildReqBody()).find("Calendar"), std::string::npos);

    EASSessionData* s = g_pstSessionData;
    s->bPingInbox = s->bPingTask = s->bPingContact = 0;
    std::string none = Body(Ping_BuildReqBody());
    EXPECT_NE(none.find("<Folders/>"), std::string::npos) << none;
}

TEST_F(PushTest, PingAnswersFillTheResponseRecord)
{
    EXPECT_EQ(Answer(Ping_ProcessResponse,
                  "<Ping xmlns=\"Ping:\"><Status>2</Status><Folders><Folder>5</Folder>"
                  "<Folder>8</Folder><Folder>9</Folder></Folders></Ping>"),
        10);
    ASSERT_EQ(stPingRespData.nFolderCount, 3);
    EXPECT_STREQ(stPingRespData.ppcFolderId[0], "5");
    EXPECT_STREQ(stPingRespData.ppcFolderId[2], "9");

    const struct {
        const char* xml;
        int32_t result, status, interval, maxFolders;
    } cases[] = {
        {"<Status>5</Status><HeartbeatInterval>600</HeartbeatInterval>", 10, 5, 600, 0},
        {"<Status>6</Status><MaxFolders>4</MaxFolders>", 10, 6, 0, 4},
        {"<Status>1</Status>", 10, 1, 0, 0},
        {"<Status>9</Status>", 167, 9, 0, 0},
        {"<Status>0</Status>", 167, 0, 0, 0},
        {"<HeartbeatInterval>600</HeartbeatInterval><Status>5</Status>", 5, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(Answer(Ping_ProcessResponse, std::string(kPingNs) + c.xml + "</Ping>"), c.result);
        EXPECT_EQ(stPingRespData.nStatus, c.status);
        EXPECT_EQ(stPingRespData.nHeartbeatInterval, c.interval);
        EXPECT_EQ(stPingRespData.nMaxFolders, c.maxFolders);
        EXPECT_EQ(stPingRespData.nFolderCount, 0); // the last answer's folders went
    }
    EXPECT_EQ(Ping_ProcessResponse(nullptr), 6);
}

TEST_F(PushTest, HeartbeatGrowsToItsLimitFollowsTheServerAndFallsBack)
{
    ASSERT_EQ(Slot(4), 480);
    for (int i = 0; i < 15; ++i)
        EASMngr_AdjustHeartbeatInterval(1, 0);
    EXPECT_EQ(Slot(4), 3480); // 3780 would pass the 3600 limit
    EXPECT_EQ(g_pstSessionData->nHeartBeatInterval, 3480);

    EASMngr_AdjustHeartbeatInterval(0, 0); // the heartbeat timer fired first
    EXPECT_EQ(Slot(4), 480);
    EASMngr_AdjustHeartbeatInterval(1, 0);
    EASMngr_AdjustHeartbeatInterval(1, 0);
    ASSERT_EQ(Slot(4), 1080);
    EASMngr_AdjustHeartbeatInterval(0, 600); // the server allows less
    EXPECT_EQ(Slot(4), 600);
    EXPECT_EQ(Slot(2), 600);
    EASMngr_AdjustHeartbeatInterval(1, 0);
    EXPECT_EQ(Slot(4), 600);

    EASMngr_AdjustHeartbeatInterval(0, 0);
    ASSERT_EQ(SessionDataAdapt_UpdateHBStatusInDB(2, 3600), 1);
    EASMngr_AdjustHeartbeatInterval(0, 1500); // more than the current interval
    EXPECT_EQ(Slot(4), 1500);
    EXPECT_EQ(Slot(1), 1500);
    EXPECT_EQ(Slot(2), 3600);

    // A held interval grows only every fifth expired Ping.
    EASMngr_AdjustHeartbeatInterval(0, 0);
    ASSERT_EQ(SessionDataAdapt_UpdateHBStatusInDB(5, 1), 1);
    for (int i = 0; i < 4; ++i)
        EASMngr_AdjustHeartbeatInterval(1, 0);
    EXPECT_EQ(Slot(4), 480);
    EXPECT_EQ(Slot(6), 4);
    EASMngr_AdjustHeartbeatInterval(1, 0);
    EXPECT_EQ(Slot(4), 780);
    EXPECT_EQ(Slot(5), 0);
}

TEST_F(PushTest, ProvisionBodies)
{
    const char kPolicyStart[] = "<Provision xmlns=\"Provision:\"><Policies><Policy><PolicyType>";
    EXPECT_EQ(Body(Provision_BuildReqBody(0, 0, 0)),
        std::string(kPolicyStart)
            + "MS-EAS-Provisioning-WBXML</PolicyType></Policy></Policies></Provision>");
    g_pstSessionData->enProtoVersion = 0;
    EXPECT_EQ(Body(Provision_BuildReqBody(0, 0, 0)),
        std::string(kPolicyStart)
            + "MS-WAP-Provisioning-XML</PolicyType></Policy></Policies></Provision>");
    g_pstSessionData->enProtoVersion = 2;

    // Still the policy key "0": the acknowledgement names the type only.
    EXPECT_EQ(Body(Provision_BuildReqBody(1, 1, 0)),
        std::string(kPolicyStart)
            + "MS-EAS-Provisioning-WBXML</PolicyType></Policy></Policies></Provision>");
    EAS_freemem(&g_pstSessionData->pcPolicyKey);
    g_pstSessionData->pcPolicyKey = EAS_strdup("1000000001");
    EXPECT_EQ(Body(Provision_BuildReqBody(1, 1, 0)),
        std::string(kPolicyStart)
            + "MS-EAS-Provisioning-WBXML</PolicyType><PolicyKey>1000000001</PolicyKey>"
              "<Status>1</Status></Policy></Policies></Provision>");
    EXPECT_EQ(Body(Provision_BuildReqBody(1, 0, 1)),
        "<Provision xmlns=\"Provision:\"><RemoteWipe><Status>1</Status></RemoteWipe></Provision>");
}

// A 12.x answer with a policy document holding the given elements (name, value).
std::string PolicyAnswer(const std::string& elements)
{
    return "<Provision xmlns=\"Provision:\"><Status>1</Status><Policies><Policy>"
           "<PolicyType>MS-EAS-Provisioning-WBXML</PolicyType><Status>1</Status>"
           "<PolicyKey>1000000001</PolicyKey><Data><EASProvisionDoc>"
        + elements + "</EASProvisionDoc></Data></Policy></Policies></Provision>";
}

std::string AllPolicyElements()
{
    // Element names in document order, each with the value 100 + its position.
    static const char* const names[42] = {"DevicePasswordEnabled",
        "AlphanumericDevicePasswordRequired", "PasswordRecoveryEnabled", "DeviceEncryptionEnabled",
        "AttachmentsEnabled", "MinDevicePasswordLength", "MaxInactivityTimeDeviceLock",
        "MaxDevicePasswordFailedAttempts", "MaxAttachmentSize", "AllowSimpleDevicePassword",
        "DevicePasswordExpiration", "DevicePasswordHistory", "AllowStorageCard", "AllowCamera",
        "RequireDeviceEncryption", "AllowUnsignedApplications", "AllowUnsignedInstallationPackages",
        "MinDevicePasswordComplexCharacters", "AllowWiFi", "AllowTextMessaging",
        "AllowPOPIMAPEmail", "AllowBluetooth", "AllowIrDA", "RequireManualSyncWhenRoaming",
        "AllowDesktopSync", "MaxCalendarAgeFilter", "AllowHTMLEmail", "MaxEmailAgeFilter",
        "MaxEmailBodyTruncationSize", "MaxEmailHTMLBodyTruncationSize",
        "RequireSignedSMIMEMessages", "RequireEncryptedSMIMEMessages",
        "RequireSignedSMIMEAlgorithm", "RequireEncryptionSMIMEAlgorithm",
        "AllowSMIMEEncryptionAlgorithmNegotiation", "AllowSMIMESoftCerts", "AllowBrowser",
        "AllowConsumerEmail", "AllowRemoteDesktop", "AllowInternetSharing",
        "UnapprovedInROMApplicationList", "ApprovedApplicationList"};
    std::string out;
    for (int k = 0; k < 42; ++k) {
        std::string n = names[k];
        out += k >= 40 ? "<" + n + "/>" : "<" + n + ">" + std::to_string(100 + k) + "</" + n + ">";
    }
    return out;
}

TEST_F(PushTest, PolicyWordsByProtocolAndPosition)
{
    const struct {
        int32_t version;
        int32_t lastWord; // last word filled from the answer
    } versions[] = {{2, 48 - 2}, {1, 18}};
    for (const auto& v : versions) {
        SCOPED_TRACE(v.version);
        g_pstSessionData->enProtoVersion = v.version;
        memset(&stRespProvisionData, 0, sizeof(stRespProvisionData));
        ASSERT_EQ(Answer(Provision_ProcessResponse, PolicyAnswer(AllPolicyElements())), 13);
        const EASPolicyData* p = stRespProvisionData.pstSecurityPolicyData;
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(stRespProvisionData.bPolicyReady, 1);
        EXPECT_EQ(stRespProvisionData.enPolicyType, 2);
        EXPECT_EQ(stRespProvisionData.nPolicyStatus, 1);
        for (int w = 7; w <= 48; ++w)
            EXPECT_EQ(p->anWord[w], w <= v.lastWord ? 100 + (w - 7) : 0) << "word " << w;
        EXPECT_EQ(p->anWord[49], v.version);
        // Outside the provisioning state the key replaces the session's at once.
        EXPECT_STREQ(g_pstSessionData->pcPolicyKey, "1000000001");
        Provision_FreePolicyData();
    }

    // A missing element shifts the rest out of place: only the first word is read.
    g_pstSessionData->enProtoVersion = 1;
    ASSERT_EQ(Answer(Provision_ProcessResponse,
                  PolicyAnswer("<DevicePasswordEnabled>1</DevicePasswordEnabled>"
                               "<PasswordRecoveryEnabled>1</PasswordRecoveryEnabled>"
                               "<DeviceEncryptionEnabled>1</DeviceEncryptionEnabled>")),
        13);
    const EASPolicyData* p = stRespProvisionData.pstSecurityPolicyData;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->anWord[7], 1);
    EXPECT_EQ(p->anWord[9], 0);
    EXPECT_EQ(p->anWord[10], 0);
}

TEST_F(PushTest, ProvisionAnswersOfTwoPointFiveKeysAndWipes)
{
    g_pstSessionData->enProtoVersion = 0;
    stRespProvisionData.enProvisionState = 1; // waiting for the final key
    std::string wap = "&lt;wap-provisioningdoc&gt;&lt;characteristic type=\"SecurityPolicy\"&gt;"
                      "&lt;parm name=\"4131\" value=\"1\"/&gt;&lt;parm name=\"4133\" "
                      "value=\"7\"/&gt;&lt;/characteristic&gt;&lt;characteristic "
                      "type=\"LAP\"&gt;&lt;parm name=\"MinimumPasswordLength\" value=\"4\"/&gt;"
                      "&lt;parm name=\"Unknown\" value=\"9\"/&gt;&lt;/characteristic&gt;"
                      "&lt;/wap-provisioningdoc&gt;";
    ASSERT_EQ(Answer(Provision_ProcessResponse,
                  "<Provision xmlns=\"Provision:\"><Status>1</Status><Policies><Policy>"
                  "<PolicyType>MS-WAP-Provisioning-XML</PolicyType><PolicyKey>2000000001"
                  "</PolicyKey><Data>"
                      + wap + "</Data></Policy></Policies></Provision>"),
        13);
    EXPECT_EQ(stRespProvisionData.enPolicyType, 1);
    EXPECT_EQ(stRespProvisionData.enProvisionState, 2);
    EXPECT_STREQ(g_pcPermanentPolicyKey, "2000000001");
    EXPECT_STRNE(g_pstSessionData->pcPolicyKey, "2000000001");
    const EASPolicyData* p = stRespProvisionData.pstSecurityPolicyData;
    ASSERT_NE(p, nullptr);
    int32_t expected[50] = {};
    expected[0] = 1;
    expected[3] = 4;
    EXPECT_EQ(memcmp(p->anWord, expected, sizeof(expected)), 0);
    Provision_FreePolicyData();

    // No key in the provisioning state; a remote-wipe order keeps no policy.
    memset(&stRespProvisionData, 0, sizeof(stRespProvisionData));
    stRespProvisionData.enProvisionState = 1;
    g_pstSessionData->enProtoVersion = 2;
    EXPECT_EQ(Answer(Provision_ProcessResponse,
                  "<Provision xmlns=\"Provision:\"><Status>1</Status><RemoteWipe/></Provision>"),
        13);
    EXPECT_EQ(stRespProvisionData.bRespRemoteWipe, 1);
    EXPECT_EQ(stRespProvisionData.enProvisionState, 3);
    EXPECT_EQ(stRespProvisionData.pstSecurityPolicyData, nullptr);

    const struct {
        const char* body;
        int32_t result;
    } errors[] = {
        {"<Status>2</Status>", 100},
        {"<Status>3</Status>", 103},
        {"<Status>4</Status>", 104},
        {"<Status>8</Status>", 167},
        {"<Policies><Policy/></Policies>", 5},
        {"<Status>1</Status><Policies><PolicyType>x</PolicyType></Policies>", 5},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.body);
        EXPECT_EQ(Answer(Provision_ProcessResponse,
                      std::string("<Provision xmlns=\"Provision:\">") + e.body + "</Provision>"),
            e.result);
    }
}

TEST_F(PushTest, BackupOfAPingAnswerResumesAsPing)
{
    g_nReqCode = EAS_REQ_SERVER_RESPONSE;
    g_pstSessionData->enState = EAS_STATE_PROVISION;
    ASSERT_EQ(EASMngr_CopyEASReqData(nullptr), 1);
    stRespProvisionData.pstSecurityPolicyData
        = static_cast<EASPolicyData*>(EAS_malloc(sizeof(EASPolicyData)));
    stRespProvisionData.pstSecurityPolicyData->anWord[EAS_POLICY_PROTO_VERSION] = 2;
    stRespProvisionData.pstSecurityPolicyData->anWord[EAS_POLICY_DEVICE_PASSWORD] = 1;
    EXPECT_EQ(EASMngr_BackupSessionDataForResumeProvision(), 1);
    const EASBackupData* b = g_pstSessionData->pstEASBackupData;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->nEASReqCode, EAS_REQ_START_PING);
    EXPECT_EQ(b->nEASOperationState, EAS_STATE_PROVISION);
    EXPECT_EQ(b->bEnforceSecurity, 1);
    EXPECT_EQ(g_nReqCode, EAS_REQ_START_PING);
    g_nReqCode = 0;
}

TEST_F(PushTest, WipeEmptiesThePimStoresAndQueueOnly)
{
    AddFolder("8", "0", "Calendar", 8);
    ASSERT_EQ(EASItemStore_PutLocal(1, "c1", "Subject=Lunch\n"), 1);
    ASSERT_EQ(EASItemStore_PutLocal(3, "c2", "FirstName=Ann\n"), 1);
    ASSERT_EQ(EASItemStore_Queue(1, "8", 0, "c1"), 1);
    ASSERT_EQ(EASItemStore_Queue(0, "5", 2, "5:1"), 1);
    int32_t folders = EASItemStore_FolderCount();
    g_nFolderDBIndex = 3;
    EASMngr_WipeEASData();
    EXPECT_EQ(EASItemStore_Count(1), 0);
    EXPECT_EQ(EASItemStore_Count(3), 0);
    EXPECT_EQ(EASItemStore_QueueCount(), 0);
    EXPECT_EQ(EASItemStore_FolderCount(), folders); // folders are not the wipe's
    EXPECT_EQ(g_pstSessionData, nullptr);           // freed without saving
    EXPECT_EQ(g_nFolderDBIndex, -1);
}

} // namespace
