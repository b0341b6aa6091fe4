// Rewriting configuration files: documents saved on close keep every untouched byte,
// single entries are read and set directly in files, and failures (no temporary file, a
// short write) leave the edited file as it was with no temporary file behind.
#include "mini_save.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "mini.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// The tests write known bytes to a scratch file, change it through one of two routes, and compare
// the whole file byte for byte. One route opens a document, edits it in memory and saves it on
// close. The other passes a path and a query, and reads or rewrites the file in a single call. A
// save that fails on close shows only in the bytes left on disk, so those tests read the file back
// afterwards. Tests that need lower rights or a file size limit run the calls in a forked child,
// which reports through its exit status.
class IniFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the names are set here. No file exists until Put or the tested code makes one, and
        // the first step of WriteSingleCreatesReplacesAndInserts depends on that.
        dir_ = scratch_.path();
        path_ = dir_ + "/cam.ini";
    }
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file, so the bytes are in place before the next call opens it. Earlier content is truncated.
    void Put(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
    // A file that cannot be opened gives an empty string, just like an empty file, so the file
    // must be readable for a comparison to mean anything.
    std::string Get() const
    {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    // F_OK asks only whether the name exists, so a directory with that name counts as well.
    bool TmpLeft() const { return access((path_ + "_tmp").c_str(), F_OK) == 0; }
    zjx::testing::ScratchDir scratch_{"mini_save"};
    std::string dir_;
    std::string path_;
};

// The query only points at the caller's strings, so they must outlive it. The size counts the
// terminating zero: the value "10" gives 3.
MIniQuery Str(const char* category, const char* name, const char* value)
{
    return MIniQuery{const_cast<MChar*>(category), const_cast<MChar*>(name),
        const_cast<char*>(value), MINI_VALUE_STRING, static_cast<MLong>(strlen(value) + 1)};
}
// A null name asks for the whole category to be removed, a given name for that entry alone.
MIniQuery Remove(const char* category, const char* name)
{
    return MIniQuery{const_cast<MChar*>(category), const_cast<MChar*>(name), nullptr, 0, 0};
}

// Opens the file, applies the edits and closes (saves) it.
template <typename Edit> void EditDocument(const std::string& path, Edit edit)
{
    // A failed ASSERT returns from this helper only; the calling test carries on and finds the
    // mismatch in the file.
    MIniDoc* doc = MIniStartS(path.c_str());
    ASSERT_NE(doc, nullptr);
    edit(doc);
    // The file is written here, not by the edits, so its content may be checked only after this
    // call. An ASSERT that fails inside the edit leaves just the lambda, so the document is still
    // closed.
    MIniEndS(doc);
}

TEST_F(IniFiles, SavingRewritesOnlyWhatChanged)
{
    // The blanks around one '=', the empty line, the comment and the invalid line are there so
    // that any reformatting of untouched lines shows up.
    const std::string crlf
        = "; camera settings\r\n[A]\r\nx = 1\r\ny=2\r\n\r\n[B]\r\n# keep\r\nz=3\r\nbad line\r\n";
    struct Case {
        const char* what;
        std::string before;
        void (*edit)(MIniDoc*);
        std::string after;
    } cases[] = {
        {"changed entry replaced in place", crlf,
            [](MIniDoc* d) {
                // Lookup ignores case, and the saved line keeps the file's spelling of the name:
                // "X" finds "x = 1", which becomes "x=10" without the blanks.
                MIniQuery q = Str("a", "X", "10");
                ASSERT_TRUE(MIniWriteS(d, &q));
            },
            "; camera settings\r\n[A]\r\nx=10\r\ny=2\r\n\r\n[B]\r\n# keep\r\nz=3\r\nbad line\r\n"},
        {"added to first category goes before the next header", crlf,
            [](MIniDoc* d) {
                // New entries follow everything up to the next header, including the empty line
                // that ends [A], and keep the order in which they were added.
                MIniQuery q = Str("A", "n1", "a");
                ASSERT_TRUE(MIniWriteS(d, &q));
                q = Str("A", "n2", "b");
                ASSERT_TRUE(MIniWriteS(d, &q));
            },
            "; camera settings\r\n[A]\r\nx = 1\r\ny=2\r\n\r\nn1=a\r\nn2=b\r\n[B]\r\n# "
            "keep\r\nz=3\r\n"
            "bad line\r\n"},
        {"added to last category of a file without a final line end", "[A]\r\nx=1",
            [](MIniDoc* d) {
                // The unfinished last line must get its line end first, or the result would run
                // together as "x=1y=2".
                MIniQuery q = Str("A", "y", "2");
                ASSERT_TRUE(MIniWriteS(d, &q));
            },
            "[A]\r\nx=1\r\ny=2\r\n"},
        {"added after an LF-ended last line", "[A]\nx=1\n",
            [](MIniDoc* d) {
                MIniQuery q = Str("A", "y", "2");
                ASSERT_TRUE(MIniWriteS(d, &q));
            },
            "[A]\nx=1\n\r\ny=2\r\n"},
        {"removed category keeps its comments and blanks", crlf,
            [](MIniDoc* d) {
                // Only the header and z=3 go. The comment and the invalid line belong to no entry,
                // so they stay and now follow [A].
                MIniQuery r = Remove("B", nullptr);
                ASSERT_TRUE(MIniRemoveS(d, &r));
                r = Remove("A", "y");
                ASSERT_TRUE(MIniRemoveS(d, &r));
            },
            "; camera settings\r\n[A]\r\nx = 1\r\n\r\n# keep\r\nbad line\r\n"},
        {"added and removed category leaves the file as it was", crlf,
            [](MIniDoc* d) {
                MIniQuery q = Str("New", "k", "v");
                ASSERT_TRUE(MIniWriteS(d, &q));
                // The category is found in spite of the different case, and its entry k goes with
                // it, so nothing is left to append.
                MIniQuery r = Remove("new", nullptr);
                ASSERT_TRUE(MIniRemoveS(d, &r));
            },
            crlf},
        {"added categories are appended with their entries", "[A]\r\nx=1\r\n",
            [](MIniDoc* d) {
                // The null category below stands for [default]. The entry "late" is written last
                // but belongs to a category already in the file, so it lands ahead of both
                // appended ones.
                MIniQuery q = Str("C", "k", "v");
                ASSERT_TRUE(MIniWriteS(d, &q));
                MLong seven = 7;
                q = MIniQuery{nullptr, const_cast<MChar*>("n"), &seven, MINI_VALUE_INT, 4};
                ASSERT_TRUE(MIniWriteS(d, &q));
                q = Str("A", "late", "1");
                ASSERT_TRUE(MIniWriteS(d, &q));
            },
            "[A]\r\nx=1\r\nlate=1\r\n[C]\r\nk=v\r\n[default]\r\nn=7\r\n"},
        {"new file written from scratch", "",
            [](MIniDoc* d) {
                MIniQuery q = Str("S", "k", "v");
                ASSERT_TRUE(MIniWriteS(d, &q));
            },
            "[S]\r\nk=v\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put(c.before);
        EditDocument(path_, c.edit);
        EXPECT_EQ(Get(), c.after);
        EXPECT_FALSE(TmpLeft());
        MIniDoc* again = MIniStartS(path_.c_str()); // the result parses back
        EXPECT_NE(again, nullptr);
        MIniEndS(again);
    }
}

TEST_F(IniFiles, UnchangedDocumentIsNotRewritten)
{
    Put("[A]\nx=1");
    struct stat before;
    ASSERT_EQ(stat(path_.c_str(), &before), 0);
    EditDocument(path_, [](MIniDoc* d) {
        char buffer[8];
        // A read is the only query made, and it must not cause the close to alter the file, for
        // instance by ending the last line.
        MIniQuery q = MIniQuery{
            const_cast<MChar*>("A"), const_cast<MChar*>("x"), buffer, MINI_VALUE_STRING, 8};
        EXPECT_TRUE(MIniReadS(d, &q));
    });
    EXPECT_EQ(Get(), "[A]\nx=1");
}

TEST_F(IniFiles, WriteSingleCreatesReplacesAndInserts)
{
    // The file does not exist yet. The blanks around the name are trimmed, and the null category
    // becomes [default].
    MIniQuery q = Str(nullptr, " k ", "v");
    ASSERT_TRUE(MIniWriteSingleS(path_.c_str(), &q));
    EXPECT_EQ(Get(), "[default]\r\nk=v\r\n");

    Put("# top\r\n[A]\r\nx = 1\r\n[B]\r\ny=2\r\n[C]\r\nz=3");
    // Unlike a document save, the single write puts the query's spelling into the file, so "x = 1"
    // becomes "X=one". The last line also gains its line end in the copy.
    q = Str("a", "X", "one");
    ASSERT_TRUE(MIniWriteSingleS(path_.c_str(), &q));
    EXPECT_EQ(Get(), "# top\r\n[A]\r\nX=one\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n");
    // An entry missing from an existing category goes at that category's end, before [C].
    q = Str("B", "w", "new");
    ASSERT_TRUE(MIniWriteSingleS(path_.c_str(), &q));
    EXPECT_EQ(Get(), "# top\r\n[A]\r\nX=one\r\n[B]\r\ny=2\r\nw=new\r\n[C]\r\nz=3\r\n");
    MLong minus = -12;
    q = MIniQuery{const_cast<MChar*>("D"), const_cast<MChar*>("n"), &minus, MINI_VALUE_INT, 4};
    ASSERT_TRUE(MIniWriteSingleS(path_.c_str(), &q));
    EXPECT_EQ(
        Get(), "# top\r\n[A]\r\nX=one\r\n[B]\r\ny=2\r\nw=new\r\n[C]\r\nz=3\r\n[D]\r\nn=-12\r\n");
    EXPECT_FALSE(TmpLeft());
}

TEST_F(IniFiles, ReadSingleReportsSizesAndMisses)
{
    Put("[A]\r\ns = ninechars\r\nn=300\r\n[a]\r\nlater=5");
    char buffer[16];
    // "ninechars" needs 10 bytes with its terminating zero, so 9 must fail and 10 succeed.
    MIniQuery q{const_cast<MChar*>("A"), const_cast<MChar*>("S"), buffer, MINI_VALUE_STRING, 9};
    EXPECT_FALSE(MIniReadSingleS(path_.c_str(), &q));
    EXPECT_EQ(q.valueSize, 9);
    q.valueSize = 10;
    EXPECT_TRUE(MIniReadSingleS(path_.c_str(), &q));
    EXPECT_STREQ(buffer, "ninechars");
    // The pattern shows which bytes are written. 300 is 0x12C, and a size of 1 stores only 0x2C,
    // leaving the other three bytes as they were.
    uint32_t number = 0xAAAAAAAA;
    MIniQuery n{const_cast<MChar*>("A"), const_cast<MChar*>("n"), &number, MINI_VALUE_INT, 1};
    EXPECT_TRUE(MIniReadSingleS(path_.c_str(), &n));
    EXPECT_EQ(number, 0xAAAAAA2Cu);
    n.name = const_cast<MChar*>("later"); // every category of the name is searched
    n.valueSize = 4;
    EXPECT_TRUE(MIniReadSingleS(path_.c_str(), &n));
    EXPECT_EQ(number, 5u);
    n.name = const_cast<MChar*>("none");
    EXPECT_FALSE(MIniReadSingleS(path_.c_str(), &n));
    EXPECT_FALSE(MIniReadSingleS((dir_ + "/missing.ini").c_str(), &n));
    Put("");
    EXPECT_FALSE(MIniReadSingleS(path_.c_str(), &n));
    EXPECT_FALSE(MIniReadSingleS(nullptr, &n));
}

TEST_F(IniFiles, NoTemporaryFileLeavesTheFileAsItWas)
{
    const std::string original = "[A]\r\nx=1\r\n";
    Put(original);
    // A directory in the temporary file's place cannot be opened for writing, even by root.
    ASSERT_EQ(mkdir((path_ + "_tmp").c_str(), 0755), 0);
    MIniQuery q = Str("A", "x", "2");
    EXPECT_FALSE(MIniWriteSingleS(path_.c_str(), &q));
    // The edit itself succeeds because it touches memory only; the failure comes when the close
    // tries to save.
    EditDocument(path_, [](MIniDoc* d) {
        MIniQuery w = Str("A", "x", "3");
        EXPECT_TRUE(MIniWriteS(d, &w));
    });
    EXPECT_EQ(Get(), original);
    // A directory that does not exist: nothing is created.
    std::string missing = dir_ + "/no/such.ini";
    EXPECT_FALSE(MIniWriteSingleS(missing.c_str(), &q));
    EXPECT_NE(access(missing.c_str(), F_OK), 0);
}

TEST_F(IniFiles, UnreadableFileIsNeitherTruncatedNorReplaced)
{
    const std::string original = "[A]\r\nx=1\r\n";
    Put(original);
    // The child must be able to reach and write in the directory, so that only the file's own mode
    // stands in its way.
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(path_.c_str(), 0222), 0); // writable, not readable
    // Root reads anything: the child drops to an unprivileged user first.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && setuid(65534) != 0)
            _exit(5);
        // Each exit code names the step that went wrong. _exit keeps the child from running the
        // exit handlers it inherited from the test program.
        if (MIniStartS(path_.c_str()) != nullptr)
            _exit(2);
        MIniQuery q = Str("A", "x", "2");
        _exit(MIniWriteSingleS(path_.c_str(), &q) ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read permission must come back before Get, which would otherwise return an empty string for
    // a user other than root.
    ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
    EXPECT_EQ(Get(), original);
    EXPECT_FALSE(TmpLeft());
}

TEST_F(IniFiles, ShortWriteLeavesTheFileAsItWas)
{
    // The file comes to 515 bytes: 5 for the header, 10 lines of 12 and 30 of 13. That is far
    // above the child's limit.
    std::string original = "[A]\r\n";
    for (int i = 0; i < 40; ++i)
        original += "key" + std::to_string(i) + "=value\r\n";
    Put(original);
    // In a child limited to 64-byte files, every write to the temporary file comes short.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default this signal ends the process when a write passes the limit. Ignored, it lets
        // the write fail with an error that the tested code has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        MIniDoc* doc = MIniStartS(path_.c_str());
        if (doc == nullptr)
            _exit(2);
        MIniQuery q = Str("A", "key39", "changed");
        if (!MIniWriteS(doc, &q))
            _exit(3);
        // This save fails without ending the child, so the single write below starts from the
        // original file and tests the second route under the same limit.
        MIniEndS(doc);
        MIniQuery s = Str("A", "key1", "changed");
        _exit(MIniWriteSingleS(path_.c_str(), &s) ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Get(), original);
    EXPECT_FALSE(TmpLeft());
}

} // namespace
