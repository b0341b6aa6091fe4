// System property stand-in: values round-trip through the directory, defaults apply to unset
// and empty values, the platform limits hold, and a key can never name a path.
#include "platform_properties.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Each test runs against its own scratch directory: SetUp points the environment variable at it,
// and because the property functions look the variable up on every call, the change takes effect
// at once. Tests then write with property_set and read back through the plain or typed getters.
// TearDown clears the variable so that no later test inherits the directory.
class PropertiesTest : public testing::Test {
protected:
    void SetUp() override { setenv(ZJX_PROPERTY_DIR_VARIABLE, scratch_.path().c_str(), 1); }
    void TearDown() override { unsetenv(ZJX_PROPERTY_DIR_VARIABLE); }
    zjx::testing::ScratchDir scratch_{"props"};
    // Must stay declared after scratch_, since members initialise in declaration order and this
    // one reads it.
    const std::string& dir_ = scratch_.path();
};

TEST_F(PropertiesTest, SetThenGetReturnsValueAndLength)
{
    ASSERT_EQ(0, property_set("dev.bootcomplete", "1"));
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(1, property_get("dev.bootcomplete", value, "0"));
    EXPECT_STREQ("1", value);
    ASSERT_EQ(0, property_set("dev.bootcomplete", "0"));
    EXPECT_EQ(1, property_get("dev.bootcomplete", value, nullptr));
    EXPECT_STREQ("0", value);
}

TEST_F(PropertiesTest, UnsetAndEmptyValuesGiveTheDefault)
{
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(3, property_get("ril.unset", value, "abc"));
    EXPECT_STREQ("abc", value);
    EXPECT_EQ(0, property_get("ril.unset", value, nullptr));
    EXPECT_STREQ("", value);
    // The write succeeds, but property_get takes a stored length of 0 as unset, so the next read
    // yields "7".
    ASSERT_EQ(0, property_set("ril.empty", ""));
    EXPECT_EQ(1, property_get("ril.empty", value, "7"));
    EXPECT_STREQ("7", value);
}

TEST_F(PropertiesTest, PlatformLimitsHold)
{
    std::string longest(PROPERTY_VALUE_MAX - 1, 'v');
    EXPECT_EQ(0, property_set("a.b", longest.c_str()));
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("a.b", value, nullptr));
    EXPECT_EQ(longest, value);

    // 92 characters leave no room for the terminator; the length check fails before a file is
    // opened, so the stored value survives.
    std::string too_long(PROPERTY_VALUE_MAX, 'v');
    EXPECT_EQ(-1, property_set("a.b", too_long.c_str()));
    // The comma operator makes property_get refill the buffer before the string is built from it.
    EXPECT_EQ(longest, (property_get("a.b", value, nullptr), std::string(value)))
        << "old value kept";

    std::string long_key(PROPERTY_KEY_MAX, 'k');
    EXPECT_EQ(-1, property_set(long_key.c_str(), "1"));
    // A default is cut rather than refused: 200 characters become 91.
    std::string long_default(200, 'd');
    EXPECT_EQ(PROPERTY_VALUE_MAX - 1, property_get("x.y", value, long_default.c_str()));
}

TEST_F(PropertiesTest, KeysThatNamePathsAreRefused)
{
    for (const char* key : {"../escape", "a/b", "", ".hidden", "x\ny"}) {
        EXPECT_EQ(-1, property_set(key, "1")) << key;
    }
    // This is where "../escape" would land if joined to the directory.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir_).parent_path() / "escape"));
    EXPECT_EQ(-1, property_set(nullptr, "1"));
}

TEST_F(PropertiesTest, TypedReadersFallBackOnBadText)
{
    property_set("p.on", "on");
    // Base 0 parsing reads the hexadecimal prefix, giving 16, while the boolean reader matches no
    // known word and returns its default, 5.
    property_set("p.num", "0x10");
    property_set("p.bad", "x12");
    EXPECT_EQ(1, property_get_bool("p.on", 0));
    EXPECT_EQ(5, property_get_bool("p.num", 5));
    EXPECT_EQ(16, property_get_int32("p.num", -1));
    EXPECT_EQ(-1, property_get_int32("p.bad", -1));
    EXPECT_EQ(9, property_get_int64("p.none", 9));
}

TEST(PropertiesWithoutStore, NoDirectoryMeansEmptyStoreAndFailedWrites)
{
    unsetenv(ZJX_PROPERTY_DIR_VARIABLE);
    char value[PROPERTY_VALUE_MAX];
    EXPECT_EQ(1, property_get("dev.bootcomplete", value, "0"));
    EXPECT_EQ(-1, property_set("dev.bootcomplete", "1"));
}

} // namespace
