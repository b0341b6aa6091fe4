// The notice data the service's natives build, and the key adapter's text and swivel paths
// into a recording service.
#include "rvq_context.h"
#include "rvq_key.h"
#include "rvq_stream.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(RvqContextData, PathAndIncomingMessageLayouts)
{
    EXPECT_EQ(rvq_context_path_data(u"/a"), (Bytes{0x00, 0x02, 0x00, 0x2F, 0x00, 0x61}));
    EXPECT_EQ(rvq_context_ota_data(7, u"", u"Bo"), (Bytes{7, 0, 0, 0, 2, 0, 0x42, 0, 0x6F}));
    EXPECT_EQ(rvq_context_ota_data(1, u"1\u20AC", u""), (Bytes{1, 0, 2, 0, '1', 0x20, 0xAC, 0, 0}));
}

TEST(RvqContextData, AlarmDatesAsJavaPrintsThem)
{
    struct Case {
        const char* text;
        Bytes data;
    };
    const Case cases[] = {
        {"Tue Jan 18 10:30:05 GMT+09:00 2011", {3, 0x07, 0xDB, 1, 18, 10, 30, 5}},
        {"Sat DEC 31 23:59:58 GMT+00:00 1999", {3, 0x07, 0xCF, 12, 31, 23, 59, 58}},
        // A time zone without ":" shifts the count: the year stays 0.
        {"Tue Jan 18 10:30:05 UTC 2011", {3, 0, 0, 1, 18, 10, 30, 5}},
        // Fields that run into the end take what is there.
        {"Wed Jun 7", {3, 0, 0, 6, 7, 0, 0, 0}},
        {"", {3, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rvq_context_alarm_data(3, c.text), c.data) << c.text;
    }
}

TEST(RvqContextData, MonthNamesByTheirFirstLetters)
{
    const std::pair<const char*, int32_t> months[]
        = {{"Jan", 1}, {"feb", 2}, {"MAR", 3}, {"Apr", 4}, {"May", 5}, {"Jun", 6}, {"Jul", 7},
            {"aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}, {"Jxx", 0}, {"Jux", 0},
            {"Ax", 0}, {"Mo", 0}, {"Max", 0}, {"Q", 0}, {"", 0}, {"J", 0}};
    for (const auto& [name, month] : months) {
        EXPECT_EQ(get_month(name), month) << name;
    }
}

std::vector<std::string> calls;

const RvqServiceOps RECORDER = {
    [](const uint16_t* text, int32_t count) {
        calls.push_back("text " + std::string(text, text + count));
    },
    [](bool up, int32_t android_code, int32_t linux_code) {
        calls.push_back(std::string(up ? "up " : "down ") + std::to_string(android_code) + " "
            + std::to_string(linux_code));
    },
    [](int32_t action, int32_t x, int32_t y) {
        calls.push_back(
            "touch " + std::to_string(action) + " " + std::to_string(x) + " " + std::to_string(y));
    },
    [](bool flag) { calls.push_back(flag ? "orientation 1" : "orientation 0"); },
    [](int32_t ms) { calls.push_back("screen on " + std::to_string(ms)); },
    nullptr,
};

TEST(RvqKeyAdapter, TextBecomesCommitsOrKeys)
{
    rvq_service_register(&RECORDER);
    struct Case {
        std::u16string text;
        int32_t mode;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {u"\n", 0, {"down 66 28", "up 66 28"}},
        {std::u16string(u"\n\0", 2), 0, {"down 66 28", "up 66 28"}},
        {u"\t", 0, {"text \t"}},
        {u"\r", 0, {}},
        {u"a", 0, {"text a"}},
        {std::u16string(u"b\0", 2), 0, {"text b"}},
        {u"hi\n", 0, {"text hi\n"}},
        {u"x", 3, {"down 67 14", "up 67 14"}},
        {u"x", 1, {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        rvq_char_out(reinterpret_cast<const uint16_t*>(c.text.data()),
            static_cast<int32_t>(c.text.size()), c.mode);
        EXPECT_EQ(calls, c.expected) << "mode " << c.mode << " units " << c.text.size();
    }
    calls.clear();
    rvq_touch_out(1, 120, 300);
    EXPECT_EQ(calls, (std::vector<std::string>{"touch 1 120 300"}));
    rvq_service_register(nullptr);
}

TEST(RvqKeyAdapter, SwivelStatusBecomesAnOrientationRequest)
{
    rvq_service_register(&RECORDER);
    const std::pair<int32_t, std::vector<std::string>> cases[] = {
        {0, {"orientation 1"}}, {1, {"orientation 0"}}, {2, {}}, {3, {"orientation 0"}}, {-1, {}}};
    for (const auto& [status, expected] : cases) {
        calls.clear();
        rvq_os_swivel_update(status);
        EXPECT_EQ(rvq_os_get_swivel_status(), status);
        rvq_os_swivel_inform();
        EXPECT_EQ(calls, expected) << "status " << status;
    }
    rvq_os_swivel_update(0);
    rvq_service_register(nullptr);
}

TEST(RvqGrabAdapter, ScreenReportThatCannotReachTheDaemonIsTracedAsSuch)
{
    zjx::testing::ScratchDir scratch;
    ASSERT_EQ(setenv("ZJRVQ_SOCKET_DIR", scratch.path().c_str(), 1), 0);
    zjx::testing::LogCapture log;
    ASSERT_EQ(rvq_gr_initialize(), 1); // no zjrvqd listens on the capture socket
    rvq_gr_inform_screen_onoff(0);
    rvq_gr_inform_screen_onoff(1);
    rvq_gr_terminate();
    EXPECT_TRUE(log.contains("[adapt/gr] unable to send (off), error: "));
    EXPECT_TRUE(log.contains("[adapt/gr] unable to send (on), error: "));
}

} // namespace
