// Platform layer and bridge helpers: the string functions whose behaviour differs from the C
// library's, decimal conversion both ways, XML escaping, the tokenizers, file wrappers, and
// the address helpers of the Java bridge (which need no Java VM).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <zjx/testing/fast_clock.h>
#include <zjx/testing/scratch_dir.h>

#include "eas_jni_bridge.h"
#include "eas_platform.h"

namespace {

TEST(PlatformStrings, LengthsAndComparisons)
{
    std::string longText(65537, 'x');
    EXPECT_EQ(EAS_strlen(longText.c_str()), 1);
    EXPECT_EQ(EAS_longstrlen(longText.c_str()), 65537u);
    EXPECT_EQ(EAS_strlen(nullptr), 0);
    EXPECT_EQ(EAS_strcmp(nullptr, nullptr), 1);
    EXPECT_EQ(EAS_strcmp("", ""), 0);
    EXPECT_NE(EAS_strcmp("a", "b"), 0);
    EXPECT_EQ(EAS_stricmp("[Inbox", "{iNBOX"), 0);
    EXPECT_NE(EAS_stricmp("ab", "ac"), 0);
    EXPECT_EQ(EAS_strncmp("abcX", "abcY", 3), 0);
    EXPECT_LT(EAS_strncmp("abcX", "abcY", 4), 0);
    char aab[] = "aab";
    EXPECT_EQ(EAS_strstr(aab, "ab"), aab + 1);
    EXPECT_EQ(EAS_strstr("", "ab"), nullptr);
    EXPECT_EQ(EAS_strchr("abc", 0), nullptr);
    const char* abc = "abc";
    EXPECT_EQ(EAS_strrchr(abc, 0), abc + 3);
    char buf[8];
    EXPECT_STREQ(EAS_strncpy(buf, "abcdefgh", 4), "abcd");
    char lower[] = "MiXeD[";
    EXPECT_STREQ(EAS_toLowerStr(lower), "mixed[");
    char ins[32] = "world";
    EXPECT_STREQ(EAS_strbegininsert(ins, "hello "), "hello world");
}

TEST(PlatformStrings, DecimalConversions)
{
    const std::pair<const char*, int32_t> cases[] = {{"12ab", 12}, {"x7", 7}, {"0x5", 5},
        {"-0x12", -12}, {"", 0}, {"-", 0}, {"42", 42}, {"4294967297", 1}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(EAS_atoi(text), value) << text;
    char buf[12];
    EXPECT_STREQ(EAS_itoa(-305, buf, 16), "-305");
    EXPECT_STREQ(EAS_itoa(0, buf, 10), "0");
    EXPECT_STREQ(EAS_itoa(INT32_MIN, buf, 10), "-2147483648");
}

TEST(PlatformStrings, XmlEscaping)
{
    char* first = EAS_XmlConvertText("a<b & 'c'");
    EXPECT_STREQ(first, "a&lt;b &amp; &apos;c&apos;");
    char* second = EAS_XmlConvertText("\t\n\r\">");
    EXPECT_STREQ(second, "&#9;&#10;&#13;&quot;&gt;");
    EXPECT_EQ(EAS_XmlConvertText(nullptr), nullptr);
    EAS_XmlConvertFree();
    EAS_XmlConvertFree();
}

TEST(PlatformStrings, Tokenizers)
{
    char text[] = "a,b";
    EXPECT_STREQ(EAS_strtok(text, ","), "a");
    EXPECT_EQ(EAS_strtok(nullptr, ","), nullptr); // the last piece is never a token
    char lead[] = ",x,";
    EXPECT_STREQ(EAS_strtok(lead, ","), "");

    char r[] = ",,one,,two";
    char* pos = nullptr;
    EXPECT_STREQ(EAS_strtok_r(r, ",", &pos), "one");
    EXPECT_STREQ(EAS_strtok_r(nullptr, ",", &pos), "two");
    EXPECT_EQ(EAS_strtok_r(nullptr, ",", &pos), nullptr);
    char trailing[] = ",,,";
    char* end = EAS_strtok_r(trailing, ",", &pos);
    EXPECT_STREQ(end, "");
    EXPECT_EQ(end, pos);
    char empty[] = "";
    EXPECT_EQ(EAS_strtok_r(empty, ",", &pos), empty);
}

TEST(PlatformMemory, FreememClearsAndReallocCopies)
{
    char* p = static_cast<char*>(EAS_malloc(4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 0);
    memcpy(p, "abc", 3);
    char* grown = static_cast<char*>(EAS_reallocEX(p, 3, 10));
    ASSERT_NE(grown, nullptr);
    EXPECT_STREQ(grown, "abc");
    EXPECT_EQ(grown[9], 0);
    EAS_freemem(&grown);
    EXPECT_EQ(grown, nullptr);
    EAS_freemem(&grown);
}

TEST(PlatformFiles, OpenNeverCreatesAndSeekChecksWhence)
{
    zjx::testing::ScratchDir dir;
    std::string path = dir.file("f.bin");
    EXPECT_EQ(EAS_fopen(path.c_str(), "w"), nullptr);
    EXPECT_EQ(EAS_FSIsFileExist(path.c_str()), 0);
    FILE* f = EAS_fcreate(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    const char data[] = "0123456789";
    EXPECT_EQ(EAS_fwrite(data, 2, 5, f), 2u);
    EXPECT_EQ(EAS_fseek(f, 4, 0), 0);
    EXPECT_EQ(EAS_fseek(f, 0, 3), -1);
    EXPECT_EQ(EAS_ftell(f), 4);
    char buf[4] = {0};
    EXPECT_EQ(EAS_fread(buf, 1, 3, f), 1u);
    EXPECT_STREQ(buf, "456");
    EAS_fclose(f);
    uint32_t size = 0;
    EXPECT_EQ(EAS_FSFileSize(path.c_str(), &size), 1);
    EXPECT_EQ(size, 10u);
    std::string moved = path + ".2";
    EXPECT_EQ(EAS_fRename(path.c_str(), moved.c_str()), 1);
    EXPECT_EQ(EAS_fdelete(moved.c_str()), 1);
    EXPECT_EQ(EAS_fdelete(moved.c_str()), 0);
}

TEST(PlatformIdentity, DeviceInfoStrings)
{
    EASDevInfo info;
    memset(&info, 0x55, sizeof(info));
    OemEAS_GetDevInfo(&info);
    EXPECT_STREQ(info.pcDeviceIdPrefix, "ZJMC");
    EXPECT_STREQ(info.pcClientName, "ZJEAS");
    EXPECT_STREQ(info.pcClientVersion, "S2.77Z");
    EXPECT_STREQ(info.pcDeviceType, "ZJPhone");
    EXPECT_EQ(info.pcReserved[0], 0);
    EXPECT_EQ(info.pcReservedTail[255], 0);
    EXPECT_EQ(EAS_LOG_ENABLE(1), 1);
    EXPECT_EQ(g_bEnableLog, 1);
    EAS_LOG_ENABLE(0);
}

TEST(BridgeHelpers, ProxyAddressNormalisation)
{
    char buf[32];
    EXPECT_EQ(refineIpAddr("192.168.001.010", buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "192.168.1.10");
    EXPECT_EQ(refineIpAddr("10..0.0.1.9", buf, sizeof(buf)), 1);
    EXPECT_STREQ(buf, "10.0.0.1");
    EXPECT_EQ(refineIpAddr("10.0.0", buf, sizeof(buf)), -3);
    EXPECT_EQ(refineIpAddr("10.0.0.1:80", buf, sizeof(buf)), -2);
    EXPECT_EQ(refineIpAddr("10.0.0.1", buf, 15), -1);
}

TEST(BridgeHelpers, AddressFromTagValue)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\"Alice Smith\" <alice@example.test>", "alice@example.test"},
        {"bob@example.test", "bob@example.test"},
        {"\"Carol\" <carol@example.test", "\"Carol\" <carol@example.test"},
    };
    for (const auto& [text, address] : cases) {
        char buf[320] = {0};
        GetEmailAddressFromTagValue(text, buf);
        EXPECT_STREQ(buf, address) << text;
    }
    std::string huge(1000, 'z');
    char buf[320] = {0};
    GetEmailAddressFromTagValue(huge.c_str(), buf);
    EXPECT_EQ(strlen(buf), 319u);
}

TEST(BridgeHelpers, UpcallsWithoutJavaVMGiveNeutralResults)
{
    EXPECT_EQ(EAS_SetTimer(1000), 0u);
    EXPECT_EQ(EAS_KillTimer(5), 1);
    EXPECT_EQ(JNI_IsNetworkAvailable(), 0);
    EXPECT_EQ(JNI_SyncRequestToSyncManager(1), 0);
    EXPECT_EQ(JNI_GetDevID(), nullptr);
    char* host = nullptr;
    int32_t port = 0;
    EXPECT_EQ(JNI_GetProxyinfo(&host, &port), 0);
    JNI_PostEventToEAS(2, 27, nullptr);
    JNIEnv* env = reinterpret_cast<JNIEnv*>(1);
    EXPECT_EQ(JNI_GetMethodId(&env, "setTimer", "(J)I"), nullptr);
    EXPECT_EQ(env, nullptr);
}

// The engine's deliberate pauses (after a Ping answer, before a Provision request) are protocol
// time: a test running the clock fast does not wait them out, yet the pause still passes whole.
TEST(PlatformTime, SleepTakesProtocolTime)
{
    zjx::testing::FastClock fast(1000);
    const auto real_start = std::chrono::steady_clock::now();
    const auto protocol_start = zjx::now();
    EAS_Sleep(3000);
    EXPECT_GE(zjx::now() - protocol_start, std::chrono::milliseconds(3000));
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::milliseconds(1500));
    EAS_Sleep(0); // no pause at all
}

} // namespace
