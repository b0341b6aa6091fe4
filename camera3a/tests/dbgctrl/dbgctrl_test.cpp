// Debug control and the command-line parser: the records found in the linker section, the
// level language, the readable levels and the table, the output switch, the UDP remote
// control, and the parser's handling of options, free arguments and help.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "cmdline.h"
#include "cmdline_dbg.h"
#include "icam_cmdline.h"
#include "zqt_dbg.h"
#include "zjx/testing/wait.h"

// Two modules whose names are prefixes of one another, as "HALIPIPE" and "HALIPIPEP" are.
ZQT_DBG_VARIABLE(tstmod, "tstmod", "Test module", 0x7);
// A level argument that starts with "tstmodP" also starts with "tstmod", so this pair shows
// whether the longer name is told apart from the shorter one.
ZQT_DBG_VARIABLE(tstmodp, "tstmodP", "Test module with a longer name", 0x7);
ZQT_DBG_EXTERN(core);

// The linker defines these two symbols for a section whose name is a valid C identifier. The
// second one points just past the last record, so it must not be read itself.
extern dbg_variable __start_zqtdbgvarlist[];
extern dbg_variable __stop_zqtdbgvarlist[];

namespace {

std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    // A file that cannot be opened gives an empty string, not an error, so a missing log shows up
    // as a failed text comparison.
    s << in.rdbuf();
    return s.str();
}

// The first record of the scanned array with that short name, or null.
dbg_variable* find_record(const char* name)
{
    for (int i = 0; i < cmdline_dbg_record_count(); ++i)
        if (strcmp(cmdline_dbg_first_record()[i].name, name) == 0)
            return &cmdline_dbg_first_record()[i];
    return nullptr;
}

// Runs the parser over a vector of words (entry 0 is the program name). The words outlive
// the parse, as a program's own arguments do: handlers keep pointers into them.
int parse(const std::vector<std::string>& words)
{
    // A list never moves its nodes as it grows, so pointers from earlier parses stay valid. A
    // vector of strings would move short strings, which lie inside the string object. The list is
    // not emptied during the run.
    static std::list<std::string> kept;
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(kept.emplace_back(w).data());
    // The closing null matches what main() receives; it is not part of the count passed to the
    // parser.
    argv.push_back(nullptr);
    return cmdline_parser(int(words.size()), argv.data());
}

// The option table and the output switch are shared by the whole process, so each test first
// empties the table and runs clp_init again, and at the end moves the output back to "logcat"
// before its log is removed. Debug levels are not restored here: a test that depends on them sets
// them itself.
class DebugControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        cmdline_reset();
        (void)clp_init(&main_record);
        char tmpl[] = "/tmp/spine-dbg-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        log_ = tmpl;
    }
    void TearDown() override
    {
        (void)cmdlinedbg_hndSTDDevice(0, nullptr, "logcat", 0);
        unlink(log_.c_str());
    }
    std::string log_;
};

TEST_F(DebugControl, EveryModuleRecordIsFoundInTheSection)
{
    // The difference of the two pointers counts records, not bytes.
    int in_section = int(__stop_zqtdbgvarlist - __start_zqtdbgvarlist);
    EXPECT_EQ(cmdline_dbg_record_count(), in_section);
    EXPECT_EQ(cmdline_dbg_first_record(), __start_zqtdbgvarlist);
    for (const char* name : {"main", "cmdline", "auxcmddbg", "auxcmdprs", "core", "platform",
             "fwdtpsrv", "osalmsg", "tstmod", "tstmodP"})
        EXPECT_NE(find_record(name), nullptr) << name;
    // The scan finds the same array from any record, backwards and forwards.
    (void)cmdline_dbg_initialize(&__stop_zqtdbgvarlist[-1]);
    EXPECT_EQ(cmdline_dbg_record_count(), in_section);
    // These are exact values, so they hold only if tests that ran earlier put back the levels they
    // changed.
    EXPECT_EQ(*find_record("main")->level, 0x27u);
    EXPECT_EQ(*find_record("auxcmddbg")->level, 0x17u);
}

TEST_F(DebugControl, LevelLanguage)
{
    // "all" rows change every module: keep the others' levels as they were.
    std::vector<uint32_t> saved;
    for (int i = 0; i < cmdline_dbg_record_count(); ++i)
        saved.push_back(*cmdline_dbg_first_record()[i].level);
    // A numbered level n is bit n + 5: "tstmodP+3" sets 1 << 8, or 0x100, and "all+5-9" sets bits
    // 10 to 14, or 0x7C00. A range has to rise, so "5-5" and "9-5" change nothing, yet they still
    // return 0.
    struct Case {
        const char* argument;
        uint32_t before;
        // Of the named levels, err is 0x2, warn 0x4, func 0x8 and msg 0x10. Adding msg and func to
        // 0x7 gives 0x1F, and taking warn away gives 0x3. "full" covers the low 31 bits, so
        // removing it leaves only bit 31.
        uint32_t tstmod, tstmodp; // expected levels
        // A result of 0 does not mean that a level changed: "tstmodx" returns 0 with both levels
        // still at 0x7, while an unknown module name gives -1.
        int result;
    } cases[] = {
        {"tstmod+msg,func", 0x7, 0x1F, 0x7, 0},
        {"tstmod-warn", 0x7, 0x3, 0x7, 0},
        {"all-err", 0x7, 0x5, 0x5, 0},
        {"all+5-9", 0x0, 0x7C00, 0x7C00, 0},
        {"tstmod3-6", 0x0, 0xF00, 0x0, 0},
        {"all-full", 0xFFFFFFFF, 0x80000000, 0x80000000, 0},
        {"tstmodP+3", 0x0, 0x0, 0x100, 0},
        {"tstmodx", 0x7, 0x7, 0x7, 0},
        {"tstmod5-5", 0x0, 0x0, 0x0, 0},
        {"all9-5", 0x0, 0x0, 0x0, 0},
        {"tstmod10", 0x0, 0x8000, 0x0, 0},
        {"tstmod+def", 0x0, 0x7, 0x0, 0},
        {"nosuchmodule+err", 0x7, 0x7, 0x7, -1},
    };
    for (const Case& c : cases) {
        // Both modules start from the same value, so a change that reaches the wrong one of the
        // two shows up in its level.
        tstmod_level = c.before;
        tstmodp_level = c.before;
        EXPECT_EQ(cmdlinedbg_hndSetLevels(0, nullptr, c.argument, 0), c.result) << c.argument;
        EXPECT_EQ(tstmod_level, c.tstmod) << c.argument;
        EXPECT_EQ(tstmodp_level, c.tstmodp) << c.argument;
    }
    // The exposure core's modules share one name: a change by that name reaches all three.
    std::vector<dbg_variable*> exposure;
    for (int i = 0; i < cmdline_dbg_record_count(); ++i)
        if (strcmp(cmdline_dbg_first_record()[i].name, "fwaealg") == 0)
            exposure.push_back(&cmdline_dbg_first_record()[i]);
    ASSERT_EQ(exposure.size(), 3u);
    // The three start without the msg bit, so 0x17 afterwards can only come from the change made
    // by the shared name.
    for (dbg_variable* v : exposure)
        *v->level = 0x7;
    EXPECT_EQ(cmdlinedbg_hndSetLevels(0, nullptr, "fwaealg+msg", 0), 0);
    for (dbg_variable* v : exposure)
        EXPECT_EQ(*v->level, 0x17u) << v->description;
    // Restoring by index works because the record array keeps its order and its length while the
    // program runs.
    for (int i = 0; i < cmdline_dbg_record_count(); ++i)
        *cmdline_dbg_first_record()[i].level = saved[size_t(i)];
}

TEST_F(DebugControl, ReadableLevels)
{
    // Bits 0 to 2 read FAT, ERR and WAR, and bit 4 reads MES. Bit 5 is the numbered level 0, which
    // fits the n + 5 rule of the level language. The top two bits have names of their own, DEF and
    // FUL.
    struct Case {
        uint32_t level;
        const char* text;
    } cases[] = {
        {0x0, ""},
        {0x7, "FAT,ERR,WAR"},
        {0x17, "FAT,ERR,WAR,MES"},
        {0x20 | 0x40000000u, "0,DEF"},
        {0x80000000u, "FUL"},
    };
    for (const Case& c : cases) {
        std::string text;
        cmdlinedbg_val_to_str(c.level, &text);
        EXPECT_EQ(text, c.text) << std::hex << c.level;
    }
    std::string wide;
    // With 31 bits set the names do not fit on one line; the text goes on after a newline and 52
    // blanks.
    cmdlinedbg_val_to_str(0x7FFFFFFF, &wide);
    EXPECT_NE(wide.find("\n" + std::string(52, ' ')), std::string::npos)
        << "long values break their line";
}

TEST_F(DebugControl, TableAndOutputSwitch)
{
    (void)cmdlinedbg_hndSTDDevice(0, nullptr, log_.c_str(), 0);
    ASSERT_NE(stddbg, nullptr);
    EXPECT_TRUE(cmdline_dbg_requests() & CMDLINE_DBG_LOGFILE_OPEN);
    // 0x17 is 0x7 plus the msg bit 0x10; the table row checked below has to show this value both
    // in hex and as names.
    tstmod_level = 0x17;
    ZQT_MSG(tstmod_level, "%4d:%s: hello %d\n", 42);
    (void)cmdline_dbg_print_debug_variables();
    // Switching again closes the log file first.
    (void)cmdlinedbg_hndSTDDevice(0, nullptr, "out", 0);
    EXPECT_EQ(stddbg, stdout);
    EXPECT_FALSE(cmdline_dbg_requests() & CMDLINE_DBG_LOGFILE_OPEN);
    ZQT_MSG(tstmod_level, "%4d:%s: not in the file\n");
    // The log is read only after the switch to "out" has closed it, because text still in the
    // stream's buffer would be missing from the file.
    std::string text = read_file(log_);
    char line[128];
    // The call above passes only 42: the macro itself fills the first two places with the process
    // id and the function name. The name is "TestBody" because gtest puts the code of a test in a
    // method of that name.
    snprintf(line, sizeof(line), "%4d:%s: hello 42\n", int(getpid()), "TestBody");
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_NE(text.find("table with ENABLED debug level variables and their current values\n"
                  + std::string(98, '-') + "\n"),
        std::string::npos);
    char row[160];
    snprintf(row, sizeof(row), "%-14s| %-47s | %08X| %s\n", "tstmod", "Test module", 0x17u,
        "FAT,ERR,WAR,MES");
    EXPECT_NE(text.find(row), std::string::npos) << text;
    // The second message was printed after the switch, so finding it here would mean that the old
    // file was still in use.
    EXPECT_EQ(text.find("not in the file"), std::string::npos);
    // A log file that cannot be opened leaves the output on the Android log.
    (void)cmdlinedbg_hndSTDDevice(0, nullptr, "/nonexistent-dir/x.log", 0);
    EXPECT_EQ(stddbg, nullptr);
    EXPECT_EQ(cmdlinedbg_hndSTDDevice(0, nullptr, nullptr, 0), -1);
    tstmod_level = 0x7;
}

TEST_F(DebugControl, RemoteDatagramsRunOptions)
{
    // A free loopback port for the control thread.
    int probe = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0, which makes bind choose a free port; getsockname below tells which one
    // it chose.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    // The probe has to give the port up before the option starts the control thread, which binds
    // the same number.
    close(probe);
    int port = ntohs(address.sin_port);

    EXPECT_EQ(parse({"kelvard", "--dbgport=0"}), 0);
    // An argument of 0 is not taken as a port: the value in force is 6660.
    EXPECT_EQ(cmdline_dbg_port(), 6660);
    EXPECT_EQ(parse({"kelvard", "--dbgport=" + std::to_string(port), "--dbgremote"}), 0);
    EXPECT_EQ(parse({"kelvard", "--dbgremote"}), 0) << "a second request keeps the one thread";

    tstmod_level = 0x7;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    const char datagram[] = "--debug=tstmod+msg\n";
    // The thread may still be binding: resend until the level changes, within a bound.
    bool changed = zjx::testing::wait_until(
        [&] {
            // strlen leaves out the closing null, so the datagram is 19 bytes with no terminator,
            // ending in the newline that the split has to drop.
            sendto(s, datagram, strlen(datagram), 0, reinterpret_cast<sockaddr*>(&address),
                sizeof(address));
            // Sending the option several times does no harm: it adds a bit, and 0x17 with msg
            // added again is still 0x17.
            return tstmod_level == 0x17;
        },
        std::chrono::seconds(5), std::chrono::milliseconds(10));
    close(s);
    EXPECT_TRUE(changed);
    tstmod_level = 0x7;
}

TEST(DebugControlDatagram, SplitsAtSingleBlanks)
{
    auto pieces = cmdline_dbg_split_datagram("--debug=core+msg --dbg\r\n");
    // Entry 0 stands where argv has the program name, so the pieces can go to the parser as they
    // are. The line end is cut off, otherwise the last option would be "--dbg\r\n" and match
    // nothing.
    EXPECT_EQ(pieces, (std::vector<std::string>{"filename", "--debug=core+msg", "--dbg"}));
    pieces = cmdline_dbg_split_datagram("   ");
    // Every blank ends a piece and runs of blanks are not merged, so three blanks make four empty
    // pieces after the name.
    EXPECT_EQ(pieces, (std::vector<std::string>{"filename", "", "", "", ""}));
    std::string many;
    for (int i = 0; i < 200; ++i)
        many += "x ";
    // The limit of 128 counts the leading name as well, so at most 127 words of one datagram get
    // through.
    EXPECT_EQ(cmdline_dbg_split_datagram(many.c_str()).size(), 128u);
}

// Takes over the setup of DebugControl unchanged and gives the parser tests a suite name of their
// own.
class CommandLine : public DebugControl { };

TEST_F(CommandLine, ServerUsageLine)
{
    (void)cmdlinedbg_hndSTDDevice(0, nullptr, log_.c_str(), 0);
    cmdline_help_usage_print("kelvard");
    (void)cmdlinedbg_hndSTDDevice(0, nullptr, "logcat", 0);
    // The comparison covers the whole file, so any other output sent to the log between the two
    // switches would fail it.
    EXPECT_EQ(read_file(log_),
        "Usage: kelvard [--manifest]  [-h|--help]  [-d|--debug levels] [--dbg] [--dbgstd dev] "
        "[--dbgport port] "
        "[--dbgremote] [--dbgpath path] [--dbgusb mount|umount] [--dbgcp dst_dir]  device\n\n");
}

TEST_F(CommandLine, OptionsThenFreeArguments)
{
    // The option handlers write to this global, so it is cleared before a parse; otherwise a
    // device left by an earlier parse could satisfy the checks.
    clp_opts = clp_options{0, nullptr};
    // 0x5 lacks the err bit 0x2, so finding that bit afterwards proves that the option was carried
    // out.
    core_level = 0x5;
    EXPECT_EQ(parse({"kelvard", "--debug=all+err", "/dev/video9"}), 0);
    EXPECT_EQ(core_level & 0x2, 0x2u);
    EXPECT_STREQ(clp_opts.device, "/dev/video9");
    EXPECT_EQ(clp_opts.bits, CLP_OPTION_DEVICE);
    core_level = 0x7;

    clp_opts = clp_options{0, nullptr};
    EXPECT_EQ(parse({"kelvard", "", "--dbgpath=/data/dumps"}), 0);
    EXPECT_EQ(clp_opts.device, nullptr) << "an empty free argument is not handed over";
    EXPECT_STREQ(cmdline_dbg_dump_path(), "/data/dumps");

    EXPECT_EQ(parse({"kelvard", "-d"}), -3)
        << "a missing argument reaches the unknown-option handler";
    EXPECT_EQ(parse({"kelvard", "--nosuch", "/dev/video1"}), -3);
    // The option itself is known here; the -1 comes from its handler, which finds no such module,
    // and the parser passes it on.
    EXPECT_EQ(parse({"kelvard", "--debug=nosuch", "/dev/video1"}), -1);

    // Requests stay set until they are cleared, so bits from earlier parses have to go before this
    // one is checked.
    cmdline_dbg_clear_requests(~0u);
    EXPECT_EQ(parse({"kelvard", "-h", "--dbg"}), -5) << "help ends the parse";
    // Both bits are kept by the mask but only the help bit may be set, which shows that "--dbg"
    // after "-h" was not carried out.
    EXPECT_EQ(cmdline_dbg_requests() & (CMDLINE_DBG_REQ_HELP | CMDLINE_DBG_REQ_TABLE),
        CMDLINE_DBG_REQ_HELP);
    cmdline_dbg_clear_requests(~0u);
}

// The handler is a plain function and gets no pointer to the test, so the words it collects go
// through this global; clear it before each parse.
std::vector<std::string> g_free;
int collect_free(int, const char*, const char* argument, int)
{
    // Stored as a string of its own, so the collected words do not depend on the life of the
    // buffer that was parsed.
    g_free.push_back(argument);
    return 0;
}

TEST_F(CommandLine, StringsAndTableLimits)
{
    cmdline_reset();
    // After the reset this is the only handler registered, so each plain word of the strings below
    // ends up in collect_free.
    cmdline_set_liberty(0, "word", collect_free, nullptr, nullptr);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "w" + std::to_string(i) + " \t ";
    g_free.clear();
    EXPECT_EQ(cmdline_parser_string(text.data()), 0);
    // The text has 40 words, w0 to w39. Those after the first 31 are dropped, and the parse still
    // returns 0.
    ASSERT_EQ(g_free.size(), 31u);
    EXPECT_EQ(g_free.back(), "w30");
    EXPECT_EQ(cmdline_parser_string(nullptr), 0);

    setenv("SPINE_TEST_OPTIONS", "a b", 1);
    g_free.clear();
    EXPECT_EQ(cmdline_parser_env("SPINE_TEST_OPTIONS"), 0);
    EXPECT_EQ(g_free, (std::vector<std::string>{"a", "b"}));
    // getenv gives the stored string itself. Had the parser cut it in place at the blank, this
    // would read just "a".
    EXPECT_STREQ(getenv("SPINE_TEST_OPTIONS"), "a b") << "the environment stays as it was";
    EXPECT_EQ(cmdline_parser_env("SPINE_TEST_UNSET_VARIABLE"), 0);

    // A help line takes one slot of the option table. The free-argument handler set above takes
    // none, since the full number of lines still fits.
    for (int i = 0; i < CMDLINE_MAX_OPTIONS; ++i)
        EXPECT_EQ(cmdline_help_line(0x10, "x"), 0);
    EXPECT_EQ(cmdline_help_line(0x10, "one too many"), -1);
    // The table is now full of help lines, so it is emptied and the usual options are put back.
    cmdline_reset();
    (void)clp_init(&main_record);
}

} // namespace
