// The installed libmailsync's session globals, as the email application's glue reaches them:
// loaded from out/lib, every global found by its name, sized as the glue declares it, holding
// its start value, and moved by the network and call events the glue forwards.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "zjx/testing/installed_library.h"
#include "zjx/testing/tools.h"

namespace {

using zjx::testing::InstalledLibrary;

class MailsyncGlobals : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_INSTALLED(path, "lib/libmailsync.so");
        lib_ = std::make_unique<InstalledLibrary>(path);
        ASSERT_TRUE(lib_->loaded()) << lib_->error();
    }

    // The global's address and its size in the library's symbol table (0 when not exported).
    void* find(const char* name, size_t* size) const
    {
        void* address = lib_->get<void>(name);
        *size = 0;
        Dl_info info{};
        void* entry = nullptr;
        if (address != nullptr && dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0
            && entry != nullptr)
            *size = static_cast<const ElfW(Sym)*>(entry)->st_size;
        return address;
    }

    int32_t word(const char* name) const
    {
        size_t size = 0;
        auto* p = static_cast<const int32_t*>(find(name, &size));
        return p == nullptr ? INT32_MIN : *p;
    }

    std::unique_ptr<InstalledLibrary> lib_;
};

TEST_F(MailsyncGlobals, EveryGlobalIsExportedWithItsSize)
{
    // Name and size in bytes; 0 for a pointer, whose width is the platform's.
    const struct {
        const char* name;
        size_t size;
    } globals[] = {
        {"g_bIsInSession", 4},
        {"g_nMaxPingRetryCnt", 4},
        {"g_stEmptyReq", 16},
        {"g_pstCurrentReq", 0},
        {"g_nReqCode", 4},
        {"enCancelledReq", 4},
        {"g_pCancelledMailServerId", 65},
        {"ulAttachmentId", 4},
        {"pcAttFilePath", 513},
        {"g_bSessionMngrBusy", 4},
        {"g_bSentPingReq", 4},
        {"g_ulDeviceHBIntrInMilliSec", 4},
        {"g_bMoreAvailable", 4},
        {"g_nRetryNumSyncMismatch", 4},
        {"enSessionMngr_PushRet", 4},
        {"g_bDownloadInlineAtt", 4},
        {"g_stMoveFolderList", 12},
        {"g_pstClientMsg", 0},
        {"g_bSleepForbid", 4},
        {"ulHeartbeatTimerId", 4},
        {"ulSessionTimerId", 4},
        {"ulPingDelayTimerId", 4},
        {"ulRetrieveIntervalTimerId", 4},
        {"ulReqSendMailTimerId", 4},
        {"g_bIsNWAvailable", 4},
        {"g_bFlightMode", 4},
        {"g_bCallActivated", 4},
        {"g_ulProgTimeStamp", 4},
        {"g_pcCurCmd", 0},
        {"g_nNewEmailCnt", 4},
        {"g_enReqCode", 4},
        {"g_nFolderDBIndex", 4},
        {"g_bFolderSync", 4},
        {"g_bGetItemEstimate", 4},
        {"g_bFolderChange", 4},
        {"g_nChangedFolderIdx", 4},
        {"g_bSyncRespEmptyCmd", 4},
        {"g_bPingResponseWithNoUpdate", 4},
        {"g_pstEASReqData", 0},
        {"stPingRespData", 0},
        {"stRespProvisionData", 0},
    };
    for (const auto& g : globals) {
        size_t size = 0;
        EXPECT_NE(find(g.name, &size), nullptr) << g.name;
        if (g.size != 0)
            EXPECT_EQ(size, g.size) << g.name;
        else
            EXPECT_GT(size, 0u) << g.name;
    }
}

TEST_F(MailsyncGlobals, StartValuesAndTheEventsTheGlueForwards)
{
    // Before any session: the network counts as present, nothing is armed, no folder chosen.
    EXPECT_EQ(word("g_bIsNWAvailable"), 1);
    EXPECT_EQ(word("g_bFlightMode"), 0);
    EXPECT_EQ(word("g_bCallActivated"), 0);
    EXPECT_EQ(word("g_bIsInSession"), 0);
    EXPECT_EQ(word("g_nFolderDBIndex"), -1);
    for (const char* timer : {"ulHeartbeatTimerId", "ulSessionTimerId", "ulPingDelayTimerId",
             "ulRetrieveIntervalTimerId", "ulReqSendMailTimerId"})
        EXPECT_EQ(word(timer), 0) << timer;

    auto* EAS_ProcessNWSigChange = lib_->get<void(int32_t)>("EAS_ProcessNWSigChange");
    auto* EAS_ProcessCallEvent = lib_->get<void(int32_t)>("EAS_ProcessCallEvent");
    ASSERT_NE(EAS_ProcessNWSigChange, nullptr);
    ASSERT_NE(EAS_ProcessCallEvent, nullptr);

    // No service: the network is gone and the phone counts as in flight mode.
    EAS_ProcessNWSigChange(1);
    EXPECT_EQ(word("g_bIsNWAvailable"), 0);
    EXPECT_EQ(word("g_bFlightMode"), 1);
    // A voice call starts; a value that is neither start nor end changes nothing.
    EAS_ProcessCallEvent(6);
    EXPECT_EQ(word("g_bCallActivated"), 1);
    EAS_ProcessCallEvent(5);
    EXPECT_EQ(word("g_bCallActivated"), 1);
}

} // namespace
