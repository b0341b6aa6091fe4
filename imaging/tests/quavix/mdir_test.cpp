// Directory utilities: wildcard searches over a temporary tree (patterns, kinds, hidden and
// nested entries, paths without a final separator, names too long for the caller's buffer),
// the two matching passes, and creating, removing and reading the status of directories.
#include "mdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "mmem.h"
#include "zjx/testing/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own small tree. SetUp builds it, Find runs one complete search and collects
// full paths, and Paths prefixes expected names with the same root_, so the two sets compare
// directly.
class DirTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The final separator matters: returned paths are the directory text with the entry name
        // appended, so without it "/tmp/x" and "README" would join as "/tmp/xREADME".
        root_ = scratch_.path() + "/";
        // The mixed case checks case folding, and README has no dot, so "*.*" must match it as a
        // special form rather than literally.
        for (const char* name : {"IMG_1.JPG", "img_2.jpg", "notes.txt", "README", ".hidden.jpg"})
            Write(name, 10);
        fs::create_directory(root_ + "sub");
        // A directory with a picture's name, so only the kind filter can separate it from the
        // files matching "*.jpg".
        fs::create_directory(root_ + "album.jpg");
        // Written after its directory exists, since the stream creates no directories. Searches of
        // the root must not list it, which shows they do not descend.
        Write("sub/deep.jpg", 3);
        ASSERT_EQ(mkfifo((root_ + "pipe.jpg").c_str(), 0600), 0); // neither file nor directory
    }

    // Replaces an existing file's content, which lets a test give one entry a different size.
    void Write(const std::string& name, size_t size)
    {
        std::ofstream(root_ + name) << std::string(size, 'x');
    }

    // Full paths returned by a whole search, or {"<no search>"} when it cannot start.
    std::set<std::string> Find(const std::string& path, MLong kind)
    {
        // The kind goes in by pointer; it is Find's own copy, so the caller's value cannot change.
        MDirSearch* search = MDirStartFindS(path.c_str(), &kind);
        if (search == nullptr)
            return {"<no search>"};
        // A set, because the order in which a directory lists its entries is not specified.
        std::set<std::string> found;
        std::vector<MChar> buffer(MDIR_MAX_PATH); // on the heap, so an overrun is caught
        MLong entryKind = -1;
        while (MDirFindNextS(search, buffer.data(), &entryKind)) {
            found.insert(buffer.data());
            EXPECT_EQ(
                entryKind, fs::is_directory(buffer.data()) ? MDIR_KIND_DIRECTORY : MDIR_KIND_FILE);
        }
        // The call that reports the end also empties the buffer, so the last path found does not
        // linger there.
        EXPECT_STREQ(buffer.data(), "");
        EXPECT_FALSE(MDirFindNextS(search, buffer.data(), &entryKind)); // stays at the end
        MDirEndFind(search);
        return found;
    }

    std::set<std::string> Paths(std::initializer_list<const char*> names)
    {
        std::set<std::string> paths;
        for (const char* name : names)
            paths.insert(root_ + name);
        return paths;
    }

    zjx::testing::ScratchDir scratch_{"mdir"};
    std::string root_;
};

TEST_F(DirTree, SearchesByPatternAndKind)
{
    // The path is appended to root_. pipe.jpg is expected in no row, not even for both kinds, and
    // an empty pattern matches every name, which is why "." and ".." appear among the directories.
    // The "*.png" row expects an empty set: the search starts but finds nothing, unlike "<no
    // search>".
    struct Case {
        const char* path;
        MLong kind;
        std::set<std::string> expected;
    } cases[] = {
        {"*.JPG", MDIR_KIND_FILE, Paths({"IMG_1.JPG", "img_2.jpg", ".hidden.jpg"})},
        {"*.jpg", MDIR_KIND_DIRECTORY, Paths({"album.jpg"})},
        {"*.jpg", MDIR_KIND_BOTH, Paths({"IMG_1.JPG", "img_2.jpg", ".hidden.jpg", "album.jpg"})},
        {"*", MDIR_KIND_FILE,
            Paths({"IMG_1.JPG", "img_2.jpg", "notes.txt", "README", ".hidden.jpg"})},
        {"*.*", MDIR_KIND_FILE,
            Paths({"IMG_1.JPG", "img_2.jpg", "notes.txt", "README", ".hidden.jpg"})},
        {"", MDIR_KIND_DIRECTORY, Paths({".", "..", "sub", "album.jpg"})},
        {"img_?.*", MDIR_KIND_BOTH, Paths({"IMG_1.JPG", "img_2.jpg"})},
        {"*.png", MDIR_KIND_BOTH, {}}, {"sub/*.JPG", MDIR_KIND_FILE, Paths({"sub/deep.jpg"})},
        {"sub\\*", MDIR_KIND_FILE, {"<no search>"}}, // '\' separates: directory "<root>sub\"
    };
    for (const Case& c : cases)
        EXPECT_EQ(Find(root_ + c.path, c.kind), c.expected) << c.path;
}

TEST_F(DirTree, StartFailsWithoutAnOpenableDirectory)
{
    EXPECT_EQ(Find(root_ + "missing/*.jpg", MDIR_KIND_BOTH), std::set<std::string>{"<no search>"});
    EXPECT_EQ(Find("*.jpg", MDIR_KIND_BOTH), std::set<std::string>{"<no search>"}); // empty dir
    // README exists but is a regular file, so it cannot be opened as a directory.
    EXPECT_EQ(Find(root_ + "README/*", MDIR_KIND_BOTH), std::set<std::string>{"<no search>"});
}

// Without a final separator the returned paths lack it, so the first entry's status cannot be
// read and the search ends there; the handle is still released normally.
TEST_F(DirTree, PathWithoutSeparatorEndsAtFirstEntry)
{
    std::string path = root_.substr(0, root_.size() - 1);
    MLong kind = MDIR_KIND_DIRECTORY;
    MDirSearch* search = MDirStartFindS(path.c_str(), &kind);
    ASSERT_NE(search, nullptr);
    // Filled beforehand so that the check for an empty string proves the failing call cleared it.
    MChar buffer[MDIR_MAX_PATH] = "stale";
    EXPECT_FALSE(MDirFindNextS(search, buffer, &kind));
    EXPECT_STREQ(buffer, "");
    MDirEndFind(search);
    MDirEndFind(nullptr);
}

TEST_F(DirTree, ExtendedSearchFillsStatus)
{
    // Rewritten to 1234 bytes so its size differs from the 10 bytes of the other files in the
    // root.
    Write("IMG_1.JPG", 1234);
    MLong kind = MDIR_KIND_BOTH;
    MDirSearch* search = MDirStartFindExS((root_ + "*1.jpg").c_str(), &kind);
    ASSERT_NE(search, nullptr);
    MChar buffer[MDIR_MAX_PATH];
    MFileStatus status{};
    ASSERT_TRUE(MDirFindNextExS(search, buffer, &status));
    EXPECT_EQ(std::string(buffer), root_ + "IMG_1.JPG");
    struct stat info;
    ASSERT_EQ(stat(buffer, &info), 0);
    EXPECT_EQ(status.attribute, MDWord{MFILE_ATTRIBUTE_NORMAL});
    EXPECT_EQ(status.fileSize, 1234u);
    EXPECT_EQ(status.modifyTime, static_cast<MDWord>(info.st_mtime));
    EXPECT_EQ(status.accessTime, static_cast<MDWord>(info.st_atime));
    EXPECT_EQ(status.changeTime, static_cast<MDWord>(info.st_ctime));
    EXPECT_FALSE(MDirFindNextExS(search, buffer, &status));
    MDirEndFindEx(search);

    EXPECT_TRUE(MGetFileInfoS(&status, (root_ + "sub").c_str()));
    EXPECT_EQ(status.attribute, MDWord{MFILE_ATTRIBUTE_DIRECTORY});
    // The sevens show that a failed status call leaves the caller's values as they were.
    MFileStatus untouched{7, 7, 7, 7, 7};
    EXPECT_FALSE(MGetFileInfoS(&untouched, (root_ + "missing").c_str()));
    EXPECT_EQ(untouched.attribute, 7u);
    EXPECT_EQ(untouched.modifyTime, 7u);
}

// An entry whose full path would not fit the caller's 256-byte buffer is passed over.
TEST_F(DirTree, SkipsEntriesTooLongForTheBuffer)
{
    // With a root of 20 characters this name has 236, making a path of 256 plus its terminator,
    // 257 bytes. The fitting name has 235, so path and terminator fill the 256 bytes exactly.
    std::string longName(MDIR_MAX_PATH - root_.size(), 'L'); // exactly one byte too many
    std::string fitting(MDIR_MAX_PATH - root_.size() - 1, 'F');
    Write(longName, 1);
    Write(fitting, 1);
    // The pattern ignores case and so also fits album.jpg; asking for files alone keeps that
    // directory out of the result.
    EXPECT_EQ(Find(root_ + "?L*", MDIR_KIND_FILE), std::set<std::string>{});
    EXPECT_EQ(Find(root_ + "F*", MDIR_KIND_FILE), std::set<std::string>{root_ + fitting});
}

// A name matches when either pass succeeds, and a star is not retried. For "abcbd" and "*bd" the
// forward star stops at the first b and then meets c instead of d, while the backward pass takes
// d, b and leaves "abc" to the star. The name is folded to lower case but the pattern is not, so
// "abc" fails against "ABC"; MInitDirInfo lowers the pattern beforehand.
TEST(MDirMatching, GreedyBackwardThenForward)
{
    struct Case {
        const char* name;
        const char* pattern;
        MBool matches;
    } cases[] = {
        {"ab", "a*b", 1},
        {"axxb", "a*b", 1},
        {"abab", "a*b", 0},
        {"abcbd", "*bd", 1},
        {"banana", "*a*", 1},
        {"ab", "?", 0},
        {"a", "?", 1},
        {"IMG_1.JPG", "*.jpg", 1},
        {"x.jpgx", "*.jpg", 0},
        {"abc", "abc", 1},
        {"ABC", "abc", 1},
        {"abc", "ABC", 0},
        {"abd", "abc", 0},
        {"a", "a*", 1},
        {"abc", "a*c*", 1},
        {"abcd", "?b?d", 1},
        {"abc", "abcd", 0},
        {"abcd", "abc", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MIsMatchingStringEx(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
    // The backward pass is what lets this one through; the forward pass alone gives up.
    EXPECT_EQ(MIsMatchingString("abcbd", "*bd"), MFalse);
}

// The directory keeps everything through the last '/' or '\', and the rest becomes the lower-case
// pattern. A path whose last part has no wildcard is taken whole as the directory, as with
// "/data/pics".
TEST(MDirPaths, SplitsPatternFromDirectory)
{
    struct Case {
        const char* path;
        const char* directory;
        const char* pattern; // nullptr: every name matches
    } cases[] = {
        {"/data/pics/*.JPG", "/data/pics/", "*.jpg"},
        {"/data/pics/*", "/data/pics/", nullptr},
        {"/data/pics/*.*", "/data/pics/", nullptr},
        {"/data/pics/", "/data/pics/", nullptr},
        {"/data/pics", "/data/pics", nullptr},
        {"c:\\x\\A?", "c:\\x\\", "a?"},
        {"*.jpg", "", "*.jpg"},
    };
    for (const Case& c : cases) {
        MDirSearch search{};
        ASSERT_TRUE(MInitDirInfo(&search, c.path));
        EXPECT_STREQ(search.directory, c.directory) << c.path;
        if (c.pattern == nullptr)
            EXPECT_EQ(search.pattern, nullptr) << c.path;
        else
            EXPECT_STREQ(search.pattern, c.pattern) << c.path;
        // MInitDirInfo allocates these strings into a search that lives on the stack, so they are
        // freed here one by one instead of through MDirEndFind.
        MMemFree(nullptr, search.directory);
        MMemFree(nullptr, search.pattern);
    }
}

TEST(MDirPaths, ComparesAsTextIgnoringCase)
{
    EXPECT_TRUE(MIsSameFileS("/A/b", "/a/B"));
    // Paths are not normalised, so a doubled separator makes them differ.
    EXPECT_FALSE(MIsSameFileS("/a/b", "/a//b"));
    const MWChar a[] = {'a', 0}, b[] = {'b', 0};
    EXPECT_TRUE(MIsSameFileW(a, b)); // the platform's wide comparison calls every pair equal
}

TEST_F(DirTree, CreatesAndRemovesDirectories)
{
    std::string made = root_ + "made";
    EXPECT_TRUE(MDirectoryCreateS(made.c_str()));
    EXPECT_TRUE(MIsDirectoryS(made.c_str()));
    struct stat info;
    ASSERT_EQ(stat(made.c_str(), &info), 0);
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022 the
    // expected mode is 0775 less 022, that is 0755.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(info.st_mode & 0777, 0775u & ~mask);
    EXPECT_FALSE(MDirectoryCreateS(made.c_str()));                // exists
    EXPECT_FALSE(MDirectoryCreateS((root_ + "no/such").c_str())); // no parent
    // Removal is not recursive: the refused call must leave deep.jpg in place.
    EXPECT_FALSE(MDirectoryRemoveS((root_ + "sub").c_str()));     // not empty
    EXPECT_TRUE(fs::exists(root_ + "sub/deep.jpg"));
    EXPECT_TRUE(MDirectoryRemoveS(made.c_str()));
    EXPECT_FALSE(MIsDirectoryS(made.c_str()));
    EXPECT_FALSE(MDirectoryRemoveS(made.c_str()));               // gone
    EXPECT_FALSE(MDirectoryRemoveS((root_ + "README").c_str())); // a file
    EXPECT_TRUE(fs::exists(root_ + "README"));
    EXPECT_FALSE(MIsDirectoryS((root_ + "README").c_str()));
}

} // namespace
