// The installed out/sim/ril_datacall_demo run as a developer runs it: it loads the installed
// zjx-ril.so as the radio daemon does and sets up, lists and tears down a data call against
// scripted modems. What reached the control channel's modem is checked against the command
// forms of 3GPP TS 27.007 (+CGDCONT=<cid>,<PDP_type>,<APN>; +CGACT=<state>,<cid>; +CGDATA), the
// authentication command against the mapping of the types, and the answers against the values
// the simulated network was given; the password must not appear anywhere the tool writes.
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Runs the installed tool as a child process and judges it by its exit status, its two output
// streams and the modem log it leaves in a scratch directory. runTool builds the shell command and
// collects the streams; commandsOf filters the log by channel, and indexOf turns the expected
// order of commands into comparisons of positions. A command that is not found has position -1,
// which fails its own comparison in that chain. The usage test needs no log and looks at status
// and streams alone.
struct ToolRun {
    // Stays -1 when the shell cannot be started or does not exit normally; no real exit status (0
    // to 255) equals it.
    int status = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened reads as an empty string, so a missing modem log shows up as
// commands not found.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Single quotes keep spaces and ! from the shell, so a password with a space stays one argument.
// The text must hold no single quote itself, which would end the quoting.
std::string quote(const std::string& text) { return "'" + text + "'"; }

ToolRun runTool(const std::string& tool, const zjx::testing::ScratchDir& dir,
    const std::vector<std::string>& arguments)
{
    // A tool that hangs is ended by timeout, whose exit status is then 124 and matches neither the
    // 0 nor the 2 expected.
    std::string command = "timeout 60 " + quote(tool);
    for (const std::string& a : arguments) {
        command += " " + quote(a);
    }
    // popen captures standard output only, so the error stream goes through a file, overwritten by
    // the next run in the same directory.
    command += " 2>" + quote(dir.file("stderr"));
    ToolRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.out.append(buffer, n);
    }
    // Waits for the shell to end, so the error file is complete when it is read below.
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = readFile(dir.file("stderr"));
    return run;
}

// The commands of one DLC in the tool's modem log ("dlc N: COMMAND").
std::vector<std::string> commandsOf(const std::string& log, int dlc)
{
    std::vector<std::string> commands;
    std::istringstream in(log);
    // The colon and space keep channel 1 from also matching the lines of channels 10 to 13.
    const std::string head = "dlc " + std::to_string(dlc) + ": ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(head, 0) == 0) {
            commands.push_back(line.substr(head.size()));
        }
    }
    return commands;
}

int indexOf(const std::vector<std::string>& commands, const std::string& command, int from = 0)
{
    for (size_t i = static_cast<size_t>(from); i < commands.size(); i++) {
        if (commands[i] == command) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

struct Case {
    int cid;
    std::string apn;
    std::string user;
    std::string password;
    int auth;
    int authSent; // 27.007-style types of the modem's command: PAP or CHAP is sent as PAP
    std::string address;
    std::string dns1;
    std::string dns2;
};

TEST(RilDatacallDemoAcceptanceTest, SetsUpListsAndTearsDownTheCallAsAsked)
{
    ZJX_REQUIRE_INSTALLED(tool, "sim/ril_datacall_demo");
    ZJX_REQUIRE_INSTALLED(library, "lib/zjx-ril.so");
    const Case cases[] = {
        {1, "internet", "", "", 0, 0, "", "", ""},
        {2, "corp.example.net", "alice", "Pa55-w0rd!", 2, 2, "100.64.7.9", "100.64.0.53",
            "100.64.1.53"},
        {4, "mms", "bob", "hunter2 x", 3, 1, "192.168.201.77", "192.168.201.1", "192.168.201.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("cid " + std::to_string(c.cid) + ", apn " + c.apn);
        // A new directory for each case, so that no log of an earlier context can satisfy the
        // checks.
        zjx::testing::ScratchDir dir("ril_datacall");
        std::vector<std::string> arguments
            = {"--work", dir.file("work"), "--modem-log", dir.file("modem.log"), "--cid",
                std::to_string(c.cid), "--apn", c.apn, "--auth", std::to_string(c.auth)};
        if (!c.user.empty()) {
            arguments.insert(arguments.end(), {"--user", c.user, "--password", c.password});
        }
        if (!c.address.empty()) {
            arguments.insert(
                arguments.end(), {"--address", c.address, "--dns", c.dns1 + "," + c.dns2});
        }
        const std::string address = c.address.empty() ? "10.64.0.2" : c.address;
        const std::string dns1 = c.dns1.empty() ? "10.64.0.10" : c.dns1;
        const std::string dns2 = c.dns2.empty() ? "10.64.0.11" : c.dns2;
        const ToolRun run = runTool(tool, dir, arguments);
        ASSERT_EQ(0, run.status) << run.out << run.err;

        const std::string log = readFile(dir.file("modem.log"));
        // Each context has its own control channel: cid 1 uses 6, cid 2 uses 8 and cid 4 uses 12.
        const std::vector<std::string> control = commandsOf(log, 4 + 2 * c.cid);
        const std::string cid = std::to_string(c.cid);
        const int define = indexOf(control, "AT+CGDCONT=" + cid + ",\"IP\",\"" + c.apn + "\",,0,0");
        // The log shows *** in place of the password, also in the case that has none.
        const int auth = indexOf(control,
            "AT+XGAUTH=" + cid + "," + std::to_string(c.authSent) + ",\"" + c.user + "\",***");
        const int activate = indexOf(control, "AT+CGACT=1," + cid);
        // The path numbers follow the cid as well: cid 4 gives 18 + 8 = 26 and 27.
        const int bind = indexOf(control,
            "AT+XDATACHANNEL=1,1,\"/mipi_hsi/" + std::to_string(18 + 2 * c.cid) + "\",\"/mipi_hsi/"
                + std::to_string(19 + 2 * c.cid) + "\",0");
        const int data = indexOf(control, "AT+CGDATA=\"M-RAW_IP\"," + cid);
        const int deactivate = indexOf(control, "AT+CGACT=0," + cid);
        EXPECT_GE(define, 0) << log;
        EXPECT_GT(auth, define) << log;
        EXPECT_GT(activate, auth) << log;
        EXPECT_GT(bind, activate) << log;
        EXPECT_GT(data, bind) << log;
        EXPECT_GT(deactivate, data) << log;
        // The search starts behind the first match, so a second deactivation would be found.
        EXPECT_EQ(-1, indexOf(control, "AT+CGACT=0," + cid, deactivate + 1)) << "deactivated once";
        // The context's commands go to its own control channel only (dlc 4 + 2 * cid).
        for (int dlc = 0; dlc < 14; dlc++) {
            for (const std::string& command : commandsOf(log, dlc)) {
                for (const char* head : {"AT+CGDCONT=", "AT+CGACT=", "AT+CGDATA", "AT+XGAUTH"}) {
                    // Reads as an implication: a command on any other channel must not begin with
                    // one of these heads.
                    EXPECT_TRUE(dlc == 4 + 2 * c.cid || command.rfind(head, 0) != 0)
                        << "dlc " << dlc << ": " << command;
                }
            }
        }
        EXPECT_NE(std::string::npos, run.out.find("answer [\"0\", \"" + cid + "\"]")) << run.out;
        // Interfaces count from 0 and contexts from 1, so cid 4 is on vsnet3.
        const std::string iface = "vsnet" + std::to_string(c.cid - 1);
        EXPECT_NE(std::string::npos,
            run.out.find("answer [\"" + cid + "\", \"" + address + "\", \"" + iface + "\", \""
                + dns1 + "\", \"" + dns2 + "\", \"" + address + "\"]"))
            << run.out;
        EXPECT_NE(std::string::npos,
            run.out.find("net.pdp" + cid + ".ip=" + address + ", net.pdp" + cid + ".name=" + iface))
            << run.out;
        const size_t up = run.out.find("cid " + cid + " active 1 type \"IP\" apn \"" + c.apn
            + "\" address \"" + address + "\"");
        const size_t down
            = run.out.find("cid " + cid + " active 0 type \"IP\" apn \"" + c.apn + "\"");
        EXPECT_NE(std::string::npos, up) << run.out;
        // Needed besides the order check: a missing line gives npos, the largest value, and up <
        // down would then hold.
        EXPECT_NE(std::string::npos, down) << run.out;
        EXPECT_LT(up, down);
        // An empty string is found at position 0 of any text, so without this condition the three
        // checks would fail for the case that has no password.
        if (!c.password.empty()) {
            EXPECT_EQ(std::string::npos, run.out.find(c.password));
            EXPECT_EQ(std::string::npos, run.err.find(c.password));
            EXPECT_EQ(std::string::npos, log.find(c.password));
        }
    }
}

TEST(RilDatacallDemoAcceptanceTest, UsageNamesEveryArgumentAndBadValuesAreRefused)
{
    ZJX_REQUIRE_INSTALLED(tool, "sim/ril_datacall_demo");
    zjx::testing::ScratchDir dir("ril_datacall");
    const ToolRun help = runTool(tool, dir, {"--help"});
    // Help shares status 2 with the refusals below, and its text goes to the error stream.
    EXPECT_EQ(2, help.status);
    for (const char* option : {"--library", "--work", "--cid", "--apn", "--user", "--password",
             "--auth", "--protocol", "--address", "--dns", "--modem-log"}) {
        EXPECT_NE(std::string::npos, help.err.find(std::string("  ") + option)) << option;
    }
    // Covers both sides of the cid range 1 to 4, an auth type above 3, a number with trailing
    // text, an option without its value, one DNS server where two are needed, and an unknown
    // option.
    for (const std::vector<std::string>& bad :
        std::vector<std::vector<std::string>>{{"--cid", "5"}, {"--cid", "0"}, {"--auth", "4"},
            {"--auth", "1x"}, {"--apn"}, {"--dns", "10.0.0.1"}, {"--frequency", "1"}}) {
        const ToolRun run = runTool(tool, dir, bad);
        EXPECT_EQ(2, run.status) << bad[0];
        EXPECT_NE(std::string::npos, run.err.find("usage:")) << bad[0];
        EXPECT_EQ("", run.out) << bad[0] << ": nothing started";
    }
}

} // namespace
