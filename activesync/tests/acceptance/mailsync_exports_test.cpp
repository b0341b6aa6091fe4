// The installed libmailsync as the email application's glue reaches it by name, loaded from
// out/lib: the session and bridge globals, found by name, sized as the glue declares them,
// holding their start values and moved by the network and call events the glue forwards; and
// the platform layer's strings, memory, time, chance and XML texts.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
        {"g_EASJVM", 0},
        {"g_EASClass", 0},
        {"g_EASObject", 0},
        {"method_Name", 65},
        {"signature", 65},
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
    size_t size = 0;
    auto* jvm = static_cast<void* const*>(find("g_EASJVM", &size));
    ASSERT_NE(jvm, nullptr);
    EXPECT_EQ(*jvm, nullptr) << "no Java VM before the engine is started";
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

TEST_F(MailsyncGlobals, PlatformLayerStringsMemoryTimeAndChance)
{
    auto* EAS_strcpy = lib_->get<char*(char*, const char*)>("EAS_strcpy");
    auto* EAS_strcat = lib_->get<char*(char*, const char*)>("EAS_strcat");
    auto* EAS_longstrcat = lib_->get<char*(char*, const char*)>("EAS_longstrcat");
    auto* EAS_strrev = lib_->get<char*(char*)>("EAS_strrev");
    auto* EAS_realloc = lib_->get<void*(void*, uint32_t)>("EAS_realloc");
    auto* EAS_free = lib_->get<void*(void*)>("EAS_free");
    auto* EAS_grow = lib_->get<void*(void*, uint32_t)>("EAS_grow");
    auto* EAS_memcpy = lib_->get<void*(void*, const void*, uint32_t)>("EAS_memcpy");
    auto* EAS_memmove = lib_->get<void*(void*, const void*, uint32_t)>("EAS_memmove");
    auto* EAS_memset = lib_->get<void*(void*, int32_t, uint32_t)>("EAS_memset");
    auto* EAS_memcmp = lib_->get<int32_t(const void*, const void*, uint32_t)>("EAS_memcmp");
    auto* EAS_GetTimeStampInSec = lib_->get<uint32_t()>("EAS_GetTimeStampInSec");
    auto* EAS_GetTimeSum = lib_->get<int32_t()>("EAS_GetTimeSum");
    auto* EAS_GetTimeFromTimeSum = lib_->get<int32_t()>("EAS_GetTimeFromTimeSum");
    auto* EAS_rand = lib_->get<int32_t()>("EAS_rand");
    auto* EAS_Log = lib_->get<void(const char*, ...)>("EAS_Log");
    for (const void* entry : {(const void*)EAS_strcpy, (const void*)EAS_strcat,
             (const void*)EAS_longstrcat, (const void*)EAS_strrev, (const void*)EAS_realloc,
             (const void*)EAS_free, (const void*)EAS_grow, (const void*)EAS_memcpy,
             (const void*)EAS_memmove, (const void*)EAS_memset, (const void*)EAS_memcmp,
             (const void*)EAS_GetTimeStampInSec, (const void*)EAS_GetTimeSum,
             (const void*)EAS_GetTimeFromTimeSum, (const void*)EAS_rand, (const void*)EAS_Log})
        ASSERT_NE(entry, nullptr);

    char text[64];
    EXPECT_EQ(EAS_strcpy(text, "Inbox"), text);
    EXPECT_STREQ(text, "Inbox");
    EXPECT_STREQ(EAS_strcat(text, "/2026"), "Inbox/2026");
    EXPECT_EQ(EAS_strcat(text, nullptr), text); // unchanged when either is absent
    EXPECT_EQ(EAS_strcat(nullptr, "x"), nullptr);
    EXPECT_STREQ(EAS_longstrcat(text, "-12"), "Inbox/2026-12");
    EXPECT_STREQ(EAS_strrev(text), "21-6202/xobnI");

    // Memory: the C library's functions, argument order kept; growing allocates nothing.
    auto* block = static_cast<char*>(EAS_realloc(nullptr, 8));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(EAS_memcpy(block, "abcdefgh", 8), block);
    block = static_cast<char*>(EAS_realloc(block, 32));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::memcmp(block, "abcdefgh", 8), 0);
    EXPECT_EQ(EAS_memmove(block + 2, block, 6), block + 2); // overlapping
    EXPECT_EQ(std::memcmp(block, "ababcdef", 8), 0);
    EXPECT_EQ(EAS_memset(block, 'z', 3), block);
    EXPECT_EQ(EAS_memcmp(block, "zzzbcdef", 8), 0);
    EXPECT_LT(EAS_memcmp(block, "zzzc", 4), 0);
    EXPECT_EQ(EAS_grow(block, 4096), block);
    EXPECT_EQ(EAS_free(block), block);
    EXPECT_EQ(EAS_free(nullptr), nullptr);

    // Time: seconds since 1970 UTC; the time sums are placeholders answering 1.
    const auto before = static_cast<uint32_t>(std::time(nullptr));
    const uint32_t now = EAS_GetTimeStampInSec();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 2);
    EXPECT_EQ(EAS_GetTimeSum(), 1);
    EXPECT_EQ(EAS_GetTimeFromTimeSum(), 1);

    // Chance: the C library's 48-bit generator, so its sequence from a seed is lrand48's.
    srand48(2027);
    long expected[4];
    for (long& value : expected)
        value = lrand48();
    srand48(2027);
    for (long value : expected)
        EXPECT_EQ(EAS_rand(), value);

    EAS_Log("[EAS_TEST] a log line with %d and %s", 7, "text"); // must not fail
}

TEST_F(MailsyncGlobals, XmlReplacementTextsAndTheEscapingThatUsesThem)
{
    const struct {
        const char* name;
        const char* text;
    } texts[] = {
        {"xml_tab", "&#9;"},
        {"xml_slashn", "&#10;"},
        {"xml_slashr", "&#13;"},
        {"xml_quot", "&quot;"},
        {"xml_amp", "&amp;"},
        {"xml_apos", "&apos;"},
        {"xml_lt", "&lt;"},
        {"xml_gt", "&gt;"},
    };
    for (const auto& t : texts) {
        auto* text = lib_->get<const char>(t.name);
        ASSERT_NE(text, nullptr) << t.name;
        EXPECT_STREQ(text, t.text) << t.name;
    }
    auto* EAS_XmlConvertText = lib_->get<char*(const char*)>("EAS_XmlConvertText");
    auto* EAS_XmlConvertFree = lib_->get<void()>("EAS_XmlConvertFree");
    ASSERT_NE(EAS_XmlConvertText, nullptr);
    ASSERT_NE(EAS_XmlConvertFree, nullptr);
    EXPECT_STREQ(EAS_XmlConvertText("a\tb\nc\rd\"e&f'g<h>i"),
        "a&#9;b&#10;c&#13;d&quot;e&amp;f&apos;g&lt;h&gt;i");
    EAS_XmlConvertFree(); // the layer's buffer, released by the caller once read
    EXPECT_EQ(EAS_XmlConvertText(nullptr), nullptr);
}

} // namespace
