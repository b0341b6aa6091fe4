// The file system adapter on real folders and files of a scratch folder.
#include "rvq_fs.h"
#include "rvq_ftp.h"

#include "rvq_core.h"

#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

const uint16_t* units(const std::u16string& text)
{
    return reinterpret_cast<const uint16_t*>(text.c_str());
}

bool is_dir(const std::string& path)
{
    struct stat info { };
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string content(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(RvqFsAdapter, MakeDirBuildsEveryMissingFolder)
{
    zjx::testing::ScratchDir scratch;
    const std::string deep = scratch.path() + "/a/b\\c/d";
    EXPECT_EQ(RVQ_Make_Dir(deep.c_str(), 0700), 0);
    EXPECT_TRUE(is_dir(scratch.path() + "/a/b\\c/d") || is_dir(scratch.path() + "/a/b/c/d"));
    EXPECT_EQ(RVQ_Make_Dir(deep.c_str(), 0700), 0);

    scratch.write("plain", "x");
    const std::string through_file = scratch.path() + "/plain/sub";
    EXPECT_EQ(RVQ_Make_Dir(through_file.c_str(), 0700), -1);
    EXPECT_EQ(RVQ_Make_Dir("", 0700), -1);
    EXPECT_EQ(RVQ_Make_Dir(nullptr, 0700), -1);
    const std::string too_long = scratch.path() + "/" + std::string(300, 'x');
    EXPECT_EQ(RVQ_Make_Dir(too_long.c_str(), 0700), -1);
}

TEST(RvqFsAdapter, OpenByModeBitsReadWriteAndSize)
{
    zjx::testing::ScratchDir scratch;
    scratch.write("old.txt", "previous content");
    const std::u16string old_path = wide(scratch.file("old.txt"));
    const std::u16string new_path = wide(scratch.file("new.bin"));

    zjx::testing::LogCapture log;
    rvq_os_set_trace_level(3);
    FILE* out = rvq_fs_open(units(new_path), RVQ_FS_WRITE);
    rvq_os_set_trace_level(2);
    ASSERT_NE(out, nullptr);
    const std::regex opened(R"(\[adapt/fs\] open, handle 0x[0-9a-f]+, filename .*/new\.bin\n?)");
    bool traced = false;
    for (const auto& line : log.taken()) {
        traced = traced || std::regex_match(line.message, opened);
    }
    EXPECT_TRUE(traced) << "the open is traced with the handle in hexadecimal";
    EXPECT_EQ(rvq_fs_write(out, "abc\0def", 7), 7);
    rvq_fs_close(out);
    EXPECT_EQ(rvq_fs_get_size(units(new_path)), 7);

    FILE* in = rvq_fs_open(units(old_path), RVQ_FS_READ);
    ASSERT_NE(in, nullptr);
    char buffer[32] = {};
    EXPECT_EQ(rvq_fs_read(in, buffer, sizeof(buffer)), 16);
    EXPECT_EQ(std::string(buffer), "previous content");
    rvq_fs_close(in);

    // Read and write truncates; write wins over read when both bits are set.
    rvq_fs_close(rvq_fs_open(units(old_path), RVQ_FS_READ_WRITE));
    EXPECT_EQ(content(scratch.file("old.txt")), "");
    EXPECT_EQ(rvq_fs_open(units(old_path), 0), nullptr);
    EXPECT_EQ(rvq_fs_open(units(wide(scratch.file("missing"))), RVQ_FS_READ), nullptr);

    // A null handle does nothing and reports the count; unknown files have no size.
    EXPECT_EQ(rvq_fs_read(nullptr, buffer, 5), 5);
    EXPECT_EQ(rvq_fs_write(nullptr, buffer, 5), 5);
    EXPECT_EQ(rvq_fs_get_size(units(wide(scratch.file("missing")))), -1);
    EXPECT_EQ(rvq_fs_unlink(units(new_path)), 0);
    EXPECT_EQ(rvq_fs_get_size(units(new_path)), -1);
}

TEST(RvqFsAdapter, PathsBeyond255Utf8BytesAreRefused)
{
    zjx::testing::ScratchDir scratch;
    // 100 units of U+00E9 are 200 UTF-8 bytes: with the folder the path passes 255 bytes.
    std::u16string name = wide(scratch.path() + "/") + std::u16string(100, u'\u00E9');
    while (name.size() < 200) {
        name += u'\u00E9';
    }
    EXPECT_EQ(rvq_fs_open(units(name), RVQ_FS_WRITE), nullptr);
    EXPECT_EQ(rvq_fs_get_size(units(name)), -1);
    EXPECT_EQ(rvq_fs_unlink(units(name)), 0);
}

// The default folder comes back as UTF-16 of its UTF-8 name, made when missing.
TEST(RvqFsAdapter, DefaultFolderIsMadeAndGivenAsUtf16)
{
    zjx::testing::ScratchDir scratch;
    const std::string previous = rvq_fs_directory();
    const std::string folder = scratch.path() + "/r\xC3\xA9seau";
    rvq_fs_set_directory(folder);
    uint16_t out[128] = {};
    EXPECT_EQ(rvq_fs_get_directory(nullptr, out, sizeof(out)), 1);
    rvq_fs_set_directory(previous);
    EXPECT_TRUE(is_dir(folder));
    std::u16string text;
    for (int i = 0; out[i] != 0; i++) {
        text += static_cast<char16_t>(out[i]);
    }
    EXPECT_EQ(text, wide(scratch.path()) + u"/r\u00E9seau");
}

TEST(RvqFsAdapter, SkinArchivePath)
{
    const uint16_t* skin = rvq_fs_get_skin_path();
    std::u16string text;
    for (int i = 0; skin[i] != 0; i++) {
        text += static_cast<char16_t>(skin[i]);
    }
    EXPECT_EQ(text, u"/system/media/rvq_skin_k418.zip");
    EXPECT_EQ(rvq_fs_get_skin_path(), skin);
}

} // namespace
