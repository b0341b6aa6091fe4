// Streaming request header lines and the flex file look-up, read from the private root's
// /system/etc/flex/flex.xml.
#include "tarsel_operator.h"

#include "private_system.h"

#include "zjx/testing/log_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <string>

namespace {

constexpr const char* kFlex = "/system/etc/flex/flex.xml";
const std::string kOperatorHeader = "User-Agent: RIRUR 0.8.1.7\r\nx-von-buffertime: 7\r\n";

TEST(TarselOperator, StreamingContainersGetUserAgentAndOperatorLines)
{
    for (int container : {TarselOperatorBase::kContainerRtsp, TarselOperatorBase::kContainerHttp}) {
        android::sp<TarselOperatorBase> op = TarselOperatorService::getOperator();
        ASSERT_NE(op, nullptr);
        const int size = op->getHeaderSize(container);
        EXPECT_EQ(size, 48);
        EXPECT_EQ(static_cast<size_t>(size), kOperatorHeader.size());
        // getHeader appends after text already in the buffer, as the graph's cookie line does.
        std::string buffer(static_cast<size_t>(size) + 8, '\0');
        memcpy(buffer.data(), "X", 1);
        ASSERT_EQ(op->getHeader(container, buffer.data()), 0);
        EXPECT_EQ(std::string(buffer.c_str()), "X" + kOperatorHeader);
    }
}

TEST(TarselOperator, ExtensionFieldsFollowTheOperatorHeaderPerContainer)
{
    android::sp<TarselOperatorBase> op = TarselOperatorService::getOperator();
    TarselOperatorBase::Fields fields;
    fields.add(std::string("x-b"), std::string("2"));
    fields.add(std::string("x-a"), std::string("1"));
    ASSERT_EQ(op->setExtFields(TarselOperatorBase::kContainerHttp, &fields), 0);
    const std::string ext = "x-a: 1\r\nx-b: 2\r\n"; // the vector keeps its keys sorted
    EXPECT_EQ(
        op->getHeaderSize(TarselOperatorBase::kContainerHttp), 48 + static_cast<int>(ext.size()));
    std::string buffer(200, '\0');
    ASSERT_EQ(op->getHeader(TarselOperatorBase::kContainerHttp, buffer.data()), 0);
    EXPECT_EQ(std::string(buffer.c_str()), kOperatorHeader + ext);
    // Setting again replaces rather than appends; the RTSP side is untouched.
    TarselOperatorBase::Fields one;
    one.add(std::string("x-c"), std::string("3"));
    ASSERT_EQ(op->setExtFields(TarselOperatorBase::kContainerHttp, &one), 0);
    EXPECT_EQ(op->getHeaderSize(TarselOperatorBase::kContainerHttp), 48 + 8);
    EXPECT_EQ(op->getHeaderSize(TarselOperatorBase::kContainerRtsp), 48);
}

TEST(TarselOperator, RefusedArguments)
{
    zjx::testing::LogCapture log;
    android::sp<TarselOperatorBase> op = TarselOperatorService::getOperator();
    char buffer[64] = "untouched";
    // A local file container has no header block.
    EXPECT_EQ(op->getHeaderSize(3), 0);
    EXPECT_EQ(op->getHeader(3, buffer), 1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_TRUE(log.contains("Wrong container type [3]"));
    // Nothing built yet for this container: no fields at all.
    EXPECT_EQ(op->getHeader(TarselOperatorBase::kContainerRtsp, buffer), -20);
    EXPECT_EQ(op->getHeader(TarselOperatorBase::kContainerRtsp, nullptr), 1);
    TarselOperatorBase::Fields empty;
    EXPECT_EQ(op->setExtFields(TarselOperatorBase::kContainerHttp, &empty), 1);
    EXPECT_EQ(op->setExtFields(TarselOperatorBase::kContainerHttp, nullptr), 1);
    TarselOperatorBase::Fields one;
    one.add(std::string("k"), std::string("v"));
    EXPECT_EQ(op->setExtFields(4, &one), 1);
    std::string text;
    EXPECT_EQ(TarselOperatorBase::createHeaderString(&empty, &text), 1);
    EXPECT_EQ(TarselOperatorBase::createHeaderString(&one, nullptr), 1);
}

TEST(TarselOperator, FlexFileLookUp)
{
    struct Case {
        const char* content; // null: no file
        int rc;
        const char* value;
    };
    const std::string fortyNine(49, 'z');
    const std::string unquoted = "FLEX_OPERATOR_CODE " + fortyNine + "tail";
    ASSERT_TRUE(mkdir("/system/etc/flex", 0755) == 0 || errno == EEXIST);
    const Case cases[] = {
        {"<flex>\n <item FLEX_OPERATOR_CODE=\"SKT\" other=\"1\"/>\n</flex>\n", 0, "SKT"},
        {"FLEX_OPERATOR_CODE = \"KTF\"", 0, "KTF"},
        // No quotes: the value runs to the end of the file, at most 49 characters.
        {"FLEX_OPERATOR_CODE=LGT\n", 0, "LGT\n"},
        {unquoted.c_str(), 0, fortyNine.c_str()},
        {"<flex><item OTHER=\"1\"/></flex>", 1, ""},
        {"", 1, ""},
        {nullptr, -9, ""},
    };
    for (const Case& c : cases) {
        unlink(kFlex);
        if (c.content != nullptr) {
            ASSERT_TRUE(write_private_file(kFlex, c.content));
        }
        char value[50] = {};
        EXPECT_EQ(TarselOperatorService::getOperatorType("FLEX_OPERATOR_CODE", value), c.rc)
            << (c.content ? c.content : "(no file)");
        EXPECT_STREQ(value, c.value);
    }
    char value[50];
    EXPECT_EQ(TarselOperatorService::getOperatorType(nullptr, value), 1);
    EXPECT_EQ(TarselOperatorService::getOperatorType("K", nullptr), 1);

    // A missing file only costs a log line: the operator is still served.
    unlink(kFlex);
    zjx::testing::LogCapture log;
    EXPECT_NE(TarselOperatorService::getOperator(), nullptr);
    EXPECT_TRUE(log.contains("Cannot retrieve operator from Flex.xml [-9], use default!!"));
}

} // namespace
