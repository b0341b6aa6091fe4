// The platform configuration file: groups and options as the reader keeps them, lookups
// without regard to case, first match wins, and the sub-device names used for inheritance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform.h"

namespace {

// Each test gets its own context and its own empty file under /tmp. load() replaces the text of
// that file and feeds it to the context, and get() looks up in the same context, so a test can
// hold its whole configuration inline.
class PlatformConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(platform_create(&ctx_), 0);
        // mkstemp writes the real name over the X's, so the template has to be a writable array,
        // and path_ can be taken only after the call.
        char tmpl[] = "/tmp/spine-conf-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override
    {
        EXPECT_EQ(platform_destroy(ctx_), 0);
        unlink(path_.c_str());
    }
    void load(const std::string& text)
    {
        FILE* f = fopen(path_.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
        // The stream is closed first, so its buffered text has reached the file before the reader
        // opens it.
        ASSERT_EQ(platform_env_read(ctx_, path_.c_str()), 0);
    }
    const char* get(const char* group, const char* key)
    {
        return platform_env_get(ctx_, group, key);
    }
    plfm_ctx* ctx_ = nullptr;
    std::string path_;
};

TEST_F(PlatformConfig, GroupsKeysAndValues)
{
    load("orphan=before any group\n"
         " [ VFinder ] \n"
         "H3A_SIZE_WIDTH = 16\r\n"
         "  # a comment\n"
         "H3A_SIZE_WIDTH = 99\n"
         "URL = a=b c # not a comment\n"
         "empty =\n"
         "no equals sign here\n"
         "[   ]\n"
         "still = VFinder\n"
         "[VFinder] # trailing text\n"
         "[hal_vfinder]\n"
         "SENSOR1=SENSOR\n"
         "[VFINDER]\n"
         "only_in_second = x\n");
    EXPECT_STREQ(get("vfinder", "h3a_size_width"), "16") << "first key wins, any case";
    // Only the first equals sign splits the line, and a # after the key does not start a comment:
    // the value runs to the end of the line.
    EXPECT_STREQ(get("VFinder", "URL"), "a=b c # not a comment");
    EXPECT_STREQ(get("VFinder", "empty"), "");
    EXPECT_STREQ(get("VFinder", "still"), "VFinder") << "a blank header keeps the current group";
    EXPECT_EQ(get("VFinder", "[VFinder] # trailing text"), nullptr);
    EXPECT_EQ(get("VFinder", "orphan"), nullptr);
    EXPECT_EQ(get("VFINDER", "only_in_second"), nullptr) << "the first group of a name wins";
    EXPECT_STREQ(get("HAL_VFinder", "SENSOR1"), "SENSOR");
    EXPECT_EQ(get("NoSuchGroup", "x"), nullptr);
    EXPECT_EQ(platform_env_read(ctx_, "/nonexistent/du3v.conf"), -1);
}

TEST_F(PlatformConfig, SetReplacesOrAppends)
{
    load("[A]\nk=1\n");
    // Group and key are given in the other case and still hit the loaded pair. Were the new pair
    // appended instead, the lookup below would still find "1", since the first match wins.
    EXPECT_EQ(platform_env_set(ctx_, "a", "K", "2"), 0);
    EXPECT_STREQ(get("A", "k"), "2");
    // Neither group B nor its key exists yet; setting a value creates both.
    EXPECT_EQ(platform_env_set(ctx_, "B", "n", "3"), 0);
    EXPECT_STREQ(get("b", "N"), "3");
    EXPECT_EQ(platform_env_set(ctx_, "B", nullptr, "3"), -1);
}

TEST_F(PlatformConfig, LongLinesAreReadInPieces)
{
    std::string line = "[G]\nkey=" + std::string(1500, 'v') + "\n";
    load(line);
    const char* value = get("G", "key");
    ASSERT_NE(value, nullptr);
    // The line has 1504 characters. The first piece holds 1023 of them, "key=" takes four, and
    // 1019 are left for the value; the other 481 v's belong to a later piece.
    EXPECT_EQ(std::string(value).size(), size_t(1023 - 4))
        << "the first 1023 characters form one line";
}

TEST_F(PlatformConfig, SubDeviceNames)
{
    EXPECT_EQ(plfm_subdev_inherit(ctx_, "SENSOR"), 5);
    // The lower-case name still finds its number, so these names are matched without regard to
    // case as well; 0 is the answer for a string that names no sub-device.
    EXPECT_EQ(plfm_subdev_inherit(ctx_, "eeprom"), 20);
    EXPECT_EQ(plfm_subdev_inherit(ctx_, "ENUM"), 1);
    EXPECT_EQ(plfm_subdev_inherit(ctx_, "NULL"), 0) << "NULL is taken as a device path";
    EXPECT_EQ(plfm_subdev_inherit(ctx_, "/dev/video0"), 0);
    EXPECT_EQ(platform_create(nullptr), -1);
    EXPECT_EQ(platform_destroy(nullptr), -1);
}

} // namespace
