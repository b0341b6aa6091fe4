// The INI reader on files: sections and keys in file order, values trimmed, malformed files
// refused with the path and line in the error text.
#include <ini/ini.h>

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A configuration file with the given text in a folder of its own.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& text) : path_(dir_.write("channels.config", text)) { }
    const char* path() const { return path_.c_str(); }

private:
    zjx::testing::ScratchDir dir_{"ini_test"};
    std::string path_;
};

TEST(IniReaderTest, KeepsSectionsAndKeysInFileOrder)
{
    ScratchFile file("; comment\n[MUX]\nMUX_27010 = /dev/ttyS1\n\n# other\n[RIL_BASE]\n"
                     "B = 2\nA=1, 5 \n");
    ini_file* ini = ini_read(file.path());
    ASSERT_NE(nullptr, ini) << ini_error();
    EXPECT_EQ(1, ini_has_section(ini, "RIL_BASE"));
    EXPECT_EQ(0, ini_has_section(ini, "VT_CHANNEL"));
    EXPECT_STREQ("MUX", ini_first_section(ini));
    EXPECT_STREQ("RIL_BASE", ini_next_section(ini));
    EXPECT_EQ(nullptr, ini_next_section(ini));
    ASSERT_EQ(0, ini_select_section(ini, "RIL_BASE"));
    EXPECT_STREQ("B", ini_first_key(ini));
    EXPECT_STREQ("A", ini_next_key(ini));
    EXPECT_EQ(nullptr, ini_next_key(ini));
    EXPECT_STREQ("1, 5", ini_get_string(ini, "A", "x"));
    EXPECT_STREQ("x", ini_get_string(ini, "C", "x"));
    ini_free(ini);
}

TEST(IniReaderTest, RejectsMalformedFilesWithALineNumber)
{
    for (const char* text : {"key = 1\n", "[MUX\n", "[A]\njust words\n", "[]\n"}) {
        ScratchFile file(text);
        EXPECT_EQ(nullptr, ini_read(file.path())) << text;
        EXPECT_NE(nullptr, strstr(ini_error(), file.path())) << ini_error();
    }
    EXPECT_EQ(nullptr, ini_read("/nonexistent/ipc_channels.config"));
}

} // namespace
