// Demo of a packet data call through zjx-ril as the radio daemon places it: the library is
// loaded with dlopen and started by RIL_Init on scripted modems (pty pairs, one per DLC, named by
// the channel configuration that the device simulator puts at "/system/etc/ipc_channels.config"),
// the radio powered on, then the data call set up (request 27 with the APN, user, password,
// authentication type and PDP type), its address and interface read (request 161, with a
// stand-in for init's interface service), the data call list read, the call torn down (request
// 41) and the list read again. The control channel's modem answers from what it was sent: the
// context it lists is the one its AT+CGDCONT defined, active once AT+CGACT=1 reached it and
// inactive once AT+CGACT=0 did. The password is never printed: the commands are shown with it
// masked.
//
// The first run of the program prepares the work directory and runs itself again with the
// device simulator preloaded and the system properties kept in that directory.
#include "daemon_host.h"
#include "init_service_standin.h"
#include "modem_sim.h"

#include <telephony/ril.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* kStagedVariable = "ZJX_RIL_DATACALL_WORK";
using zjx::rilsim::kShowPdpAddress;

void usage(const char* program)
{
    fprintf(stderr,
        "usage: %s [--library FILE] [--work DIR] [--cid N] [--apn TEXT] [--user TEXT]\n"
        "          [--password TEXT] [--auth N] [--protocol TEXT] [--address IPV4]\n"
        "          [--dns IPV4,IPV4] [--modem-log FILE]\n"
        "  --library FILE   the radio layer to load (default: ../lib/zjx-ril.so beside this tool)\n"
        "  --work DIR       directory for the channel configuration, the device table and the\n"
        "                   system properties (default: a new directory in $TMPDIR or /tmp)\n"
        "  --cid N          context identifier, 1 to 4 (default 1)\n"
        "  --apn TEXT       access point name (default internet)\n"
        "  --user TEXT      user name (default: empty)\n"
        "  --password TEXT  password (default: empty); never printed, shown as ***\n"
        "  --auth N         authentication type: 0 none, 1 PAP, 2 CHAP, 3 PAP or CHAP (default 0)\n"
        "  --protocol TEXT  PDP type (default IP)\n"
        "  --address IPV4   address the simulated network gives the context (default 10.64.0.2)\n"
        "  --dns IPV4,IPV4  the two DNS servers the simulated network reports\n"
        "                   (default 10.64.0.10,10.64.0.11)\n"
        "  --modem-log FILE every command the simulated modems received, one a line,\n"
        "                   \"dlc N: COMMAND\", the password masked (default: none)\n"
        "Protocol time runs ZJX_TIME_SCALE times faster (environment, default 1).\n"
        "Exit status: 0 every request answered as expected, 1 otherwise, 2 bad arguments.\n",
        program);
}

struct Options {
    std::string library;
    std::string work;
    int cid = 1;
    std::string apn = "internet";
    std::string user;
    std::string password;
    std::string auth = "0";
    std::string protocol = "IP";
    std::string address = "10.64.0.2";
    std::string dns1 = "10.64.0.10";
    std::string dns2 = "10.64.0.11";
    std::string modemLog;
};

bool parseInt(const char* text, int low, int high, int* value)
{
    char* end = nullptr;
    long number = strtol(text, &end, 10);
    if (end == text || *end != '\0' || number < low || number > high) {
        return false;
    }
    *value = static_cast<int>(number);
    return true;
}

// Modem answers are quoted fields: a quote or a line end would break the line.
bool plainText(const std::string& text)
{
    for (char c : text) {
        if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
            return false;
        }
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options* options)
{
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i];
        if (name == "--help" || i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        int number = 0;
        if (name == "--library") {
            options->library = value;
        } else if (name == "--work") {
            options->work = value;
        } else if (name == "--cid" && parseInt(value, 1, 4, &number)) {
            options->cid = number;
        } else if (name == "--apn") {
            options->apn = value;
        } else if (name == "--user") {
            options->user = value;
        } else if (name == "--password") {
            options->password = value;
        } else if (name == "--auth" && parseInt(value, 0, 3, &number)) {
            options->auth = value;
        } else if (name == "--protocol") {
            options->protocol = value;
        } else if (name == "--address" && plainText(value) && value[0] != '\0') {
            options->address = value;
        } else if (name == "--dns" && strchr(value, ',') != nullptr && plainText(value)) {
            options->dns1 = std::string(value, strchr(value, ','));
            options->dns2 = strchr(value, ',') + 1;
        } else if (name == "--modem-log") {
            options->modemLog = value;
        } else {
            fprintf(stderr, "bad argument: %s %s\n", name.c_str(), value);
            return false;
        }
    }
    return true;
}

std::string selfDirectory()
{
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).parent_path().string();
}

// Prepares the work directory and runs this program again inside the simulated phone.
int stage(char** argv, Options& options)
{
    if (options.work.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string pattern
            = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ril_datacall.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            perror("mkdtemp");
            return 1;
        }
        options.work = name.data();
    }
    std::error_code error;
    std::filesystem::create_directories(options.work + "/properties", error);
    const std::string work = std::filesystem::absolute(options.work, error).string();
    std::ofstream(work + "/bdaddr_if").flush();
    std::ofstream table(work + "/devsim.table");
    table << "/system/etc/ipc_channels.config=file:" << work << "/ipc_channels.config\n"
          << "/sys/devices/platform/bd_address/bdaddr_if=file:" << work << "/bdaddr_if\n";
    table.close();
    if (!table) {
        fprintf(stderr, "cannot write %s/devsim.table\n", work.c_str());
        return 1;
    }
    const std::string devsim = selfDirectory() + "/libzjx_devsim.so";
    const char* preload = getenv("LD_PRELOAD");
    std::string preloads = preload != nullptr ? preload : "";
    if (preloads.find("libzjx_devsim.so") == std::string::npos) {
        preloads += (preloads.empty() ? "" : ":") + devsim;
    }
    // A sanitized build's runtime must come first in the preload list.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        size_t at = line.find('/');
        if (at != std::string::npos
            && (line.find("/libasan.so", at) != std::string::npos
                || line.find("/libclang_rt.asan", at) != std::string::npos)) {
            if (preloads.find(line.substr(at)) == std::string::npos) {
                preloads = line.substr(at) + ":" + preloads;
            }
            break;
        }
    }
    setenv("LD_PRELOAD", preloads.c_str(), 1);
    setenv("ZJX_DEVSIM", ("@" + work + "/devsim.table").c_str(), 1);
    setenv("ZJX_PROPERTY_DIR", (work + "/properties").c_str(), 1);
    setenv(kStagedVariable, work.c_str(), 1);
    execv("/proc/self/exe", argv);
    perror("execv");
    return 1;
}

// --- The radio daemon's side: the shared host of the library's environment table.

using Answer = zjx::rilsim::Completion;

bool waitUnsolicited(int code, int count, int timeoutMs)
{
    return zjx::rilsim::DaemonHost::get().waitUnsolicited(code, count, timeoutMs);
}

const RIL_RadioFunctions* s_functions = nullptr;
intptr_t s_nextToken = 1;

Answer request(int code, void* data, size_t length)
{
    const auto token = reinterpret_cast<RIL_Token>(s_nextToken++);
    zjx::rilsim::DaemonHost& host = zjx::rilsim::DaemonHost::get();
    host.expect(code);
    s_functions->onRequest(code, data, length, token);
    const std::vector<Answer> done = host.waitCompletion(token, 30000);
    if (done.empty()) {
        Answer none;
        none.error = static_cast<RIL_Errno>(-1); // no answer in time
        return none;
    }
    return done.front();
}

// The command as it may be shown: the authentication command's fourth field (the password)
// replaced by ***.
std::string masked(const std::string& command)
{
    if (command.rfind("AT+XGAUTH=", 0) != 0) {
        return command;
    }
    size_t at = 0;
    for (int commas = 0; commas < 3 && at != std::string::npos; commas++) {
        at = command.find(',', at == 0 ? 0 : at + 1);
    }
    return at == std::string::npos ? "AT+XGAUTH=***" : command.substr(0, at + 1) + "***";
}

// The quoted fields of "AT+CGDCONT=<cid>,"<type>","<apn>",...": what the modem was told.
bool definedContext(ModemSim& modem, int cid, std::string* type, std::string* apn)
{
    const std::string head = "AT+CGDCONT=" + std::to_string(cid) + ",\"";
    for (const std::string& c : modem.commands()) {
        if (c.rfind(head, 0) != 0) {
            continue;
        }
        size_t typeEnd = c.find('"', head.size());
        size_t apnStart = typeEnd != std::string::npos ? c.find('"', typeEnd + 1) : typeEnd;
        size_t apnEnd = apnStart != std::string::npos ? c.find('"', apnStart + 1) : apnStart;
        if (apnEnd != std::string::npos) {
            *type = c.substr(head.size(), typeEnd - head.size());
            *apn = c.substr(apnStart + 1, apnEnd - apnStart - 1);
            return true;
        }
    }
    return false;
}

// The context state as the modem keeps it, from what the cid's control channel was sent: active
// once AT+CGACT=1 reached it (and no AT+CGACT=0 since), the context the one its AT+CGDCONT
// defined. target answers the next state query with it, and the next definition query too
// when withDefinition.
void scriptContextState(
    ModemSim& target, ModemSim& source, const Options& options, int queries, bool withDefinition)
{
    const std::string cid = std::to_string(options.cid);
    int activated = -1;
    int deactivated = -1;
    const std::vector<std::string> commands = source.commands();
    for (size_t i = 0; i < commands.size(); i++) {
        if (commands[i] == "AT+CGACT=1," + cid) {
            activated = static_cast<int>(i);
        } else if (commands[i] == "AT+CGACT=0," + cid) {
            deactivated = static_cast<int>(i);
        }
    }
    const bool active = activated > deactivated;
    target.on("AT+CGACT?",
        {ModemStep::line("+CGACT: " + cid + "," + (active ? "1" : "0")), ModemStep::line("OK")},
        queries);
    std::string type;
    std::string apn;
    if (withDefinition && definedContext(source, options.cid, &type, &apn)) {
        target.on("AT+CGDCONT?",
            {ModemStep::line("+CGDCONT: " + cid + ",\"" + type + "\",\"" + apn + "\",\""
                 + (active ? options.address : "0.0.0.0") + "\",0,0"),
                ModemStep::line("OK")},
            1);
    }
}

std::string quotedList(const std::vector<std::string>& texts)
{
    std::string out;
    for (const std::string& t : texts) {
        out += (out.empty() ? "\"" : ", \"") + t + "\"";
    }
    return "[" + out + "]";
}

bool printCallList(const Answer& answer, int cid, int wantActive, const Options& options)
{
    printf("data call list: error %d, %zu entries\n", answer.error, answer.calls.size());
    bool found = false;
    for (const Answer::Call& call : answer.calls) {
        printf("  cid %d active %d type \"%s\" apn \"%s\" address \"%s\"\n", call.cid, call.active,
            call.type.c_str(), call.apn.c_str(), call.address.c_str());
        found = found
            || (call.cid == cid && call.active == wantActive && call.apn == options.apn
                && call.type == options.protocol);
    }
    return answer.error == RIL_E_SUCCESS && found;
}

int run(const Options& options, const std::string& work)
{
    // DLCs: 0 unsolicited, 1 initialisation and ME control, 2 SIM, 3 calls, 4 network, 5 SMS,
    // then the control and data channels of cids 1 to 4 (6 and 7 for cid 1, 8 and 9 for cid 2..).
    std::vector<std::unique_ptr<ModemSim>> modems;
    std::vector<int> held;
    for (int i = 0; i < 14; i++) {
        auto modem = std::make_unique<ModemSim>();
        modem->on("AT%BTAD", {ModemStep::line("%0123456789AB"), ModemStep::line("OK")});
        modem->on("AT+CPIN?", {ModemStep::line("+CPIN: READY"), ModemStep::line("OK")});
        if (modem->start() != 0) {
            fprintf(stderr, "cannot start a scripted modem\n");
            return 1;
        }
        // Kept open: the pty stays this program's until it ends.
        held.push_back(modem->takeDlcFd());
        modems.push_back(std::move(modem));
    }
    std::vector<std::string> dlcPaths;
    for (const auto& m : modems)
        dlcPaths.push_back(m->dlcPath());
    std::string config = zjx::rilsim::baseChannelGroups(dlcPaths);
    // The modem-side channel numbers of cid n: 18 + 2n (control) and 19 + 2n (data).
    for (int n = 1; n <= 4; n++) {
        config += "IPC_GROUP_DATACALL_CONTROL_" + std::to_string(n) + " = "
            + modems[static_cast<size_t>(4 + 2 * n)]->dlcPath() + "," + std::to_string(18 + 2 * n)
            + "\n";
    }
    for (int n = 1; n <= 4; n++) {
        config += "IPC_GROUP_DATACALL_DATA_" + std::to_string(n) + " = "
            + modems[static_cast<size_t>(5 + 2 * n)]->dlcPath() + "," + std::to_string(19 + 2 * n)
            + "\n";
    }
    config += "[VT_CHANNEL]\nVT_CONTROL = ctl,5\nVT_DATA = data,12\n";
    std::ofstream(work + "/ipc_channels.config") << config;
    const int controlDlc = 4 + 2 * options.cid;
    ModemSim& control = *modems[static_cast<size_t>(controlDlc)];
    // The list of data calls is read on the channel of the data call group, cid 1's.
    ModemSim& listing = *modems[6];
    const bool sameModem = controlDlc == 6;
    const std::string cid = std::to_string(options.cid);
    printf("work directory %s: channel configuration ipc_channels.config, properties/\n",
        work.c_str());
    printf("cid %d: control channel dlc %d, data channel dlc %d; the data call list is read on "
           "dlc 6\n",
        options.cid, controlDlc, controlDlc + 1);

    void* library = dlopen(options.library.c_str(), RTLD_NOW);
    if (library == nullptr) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    using Init = const RIL_RadioFunctions* (*)(const RIL_Env*, int, char**);
    auto init = reinterpret_cast<Init>(dlsym(library, "RIL_Init"));
    static char name[] = "rild", option[] = "-c", transport[] = "hsi";
    static char* arguments[] = {name, option, transport, nullptr};
    s_functions
        = init != nullptr ? init(&zjx::rilsim::DaemonHost::get().env, 3, arguments) : nullptr;
    if (s_functions == nullptr) {
        fprintf(stderr, "RIL_Init refused\n");
        return 1;
    }
    bool ok = waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 1, 60000);
    int on = 1;
    ok = ok && request(RIL_REQUEST_RADIO_POWER, &on, sizeof(on)).error == RIL_E_SUCCESS;
    for (int i = 0; ok && i < 100 && s_functions->onStateRequest() != RADIO_STATE_SIM_READY; i++) {
        (void)waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 2 + i, 300);
    }
    ok = ok && s_functions->onStateRequest() == RADIO_STATE_SIM_READY;
    printf("start-up: %s, radio state %d (4 = SIM ready)\n", ok ? "done" : "NOT done",
        s_functions->onStateRequest());
    if (!ok) {
        return 1;
    }

    // Set-up: the context not active yet (the library asks before defining it).
    scriptContextState(control, control, options, 2, false);
    zjx::rilsim::DataCallRecord call{};
    call.cid = options.cid;
    std::string apn = options.apn, user = options.user, password = options.password;
    std::string auth = options.auth, protocol = options.protocol;
    call.apn = apn.data();
    call.user = user.data();
    call.password = password.data();
    call.authType = auth.data();
    call.protocol = protocol.data();
    Answer setup = request(RIL_REQUEST_SETUP_DATA_CALL, &call, sizeof(call));
    std::fill(password.begin(), password.end(), '\0');
    printf("setup data call: cid %d, apn \"%s\", user \"%s\", password %s, auth %s, protocol "
           "\"%s\"\n  error %d, answer %s (\"0\" and the cid)\n",
        options.cid, options.apn.c_str(), options.user.c_str(),
        options.password.empty() ? "(empty)" : "***", options.auth.c_str(),
        options.protocol.c_str(), setup.error, quotedList(setup.texts).c_str());
    ok = setup.error == RIL_E_SUCCESS && setup.texts == std::vector<std::string>{"0", cid};

    // Address, DNS servers and the interface, handed to init's interface service.
    control.on("AT+CGPADDR=" + cid,
        {ModemStep::line("+CGPADDR: " + cid + ",\"" + options.address + "\""),
            ModemStep::line("OK")},
        1);
    control.on("AT+XDNS?",
        {ModemStep::line("+XDNS: " + cid + ",\"" + options.dns1 + "\",\"" + options.dns2 + "\""),
            ModemStep::line("OK")},
        1);
    Answer address;
    std::vector<zjx::rilsim::InitServiceStandIn::Start> service;
    {
        zjx::rilsim::InitServiceStandIn standIn(work + "/properties");
        int cidValue = options.cid;
        address = request(kShowPdpAddress, &cidValue, sizeof(cidValue));
        service = standIn.starts();
    }
    printf("address: error %d, answer %s (cid, address, interface, DNS 1, DNS 2, gateway)\n",
        address.error, quotedList(address.texts).c_str());
    for (const auto& start : service) {
        const std::string prefix = "net.pdp" + std::to_string(start.cid);
        printf("  init service %s started: %s.ip=%s, %s.name=%s\n", start.service.c_str(),
            prefix.c_str(), start.address.c_str(), prefix.c_str(), start.name.c_str());
    }
    ok = ok && address.error == RIL_E_SUCCESS && address.texts.size() == 6;

    scriptContextState(listing, control, options, 1, true);
    ok = printCallList(request(RIL_REQUEST_DATA_CALL_LIST, nullptr, 0), options.cid, 1, options)
        && ok;

    // Tear-down on the control channel of the primary cid (the same context here).
    int deactivate[2] = {options.cid, options.cid};
    // The state query after the deactivation sees what the modem got by then.
    control.on("AT+CGACT?", {ModemStep::line("+CGACT: " + cid + ",0"), ModemStep::line("OK")}, 1);
    Answer down = request(RIL_REQUEST_DEACTIVATE_DATA_CALL, deactivate, sizeof(deactivate));
    printf("deactivate data call: cid %d, error %d\n", options.cid, down.error);
    ok = ok && down.error == RIL_E_SUCCESS;
    scriptContextState(listing, control, options, 1, true);
    ok = printCallList(request(RIL_REQUEST_DATA_CALL_LIST, nullptr, 0), options.cid, 0, options)
        && ok;

    printf("the control channel's modem (dlc %d) received:\n", controlDlc);
    for (const std::string& command : control.commands()) {
        printf("  %s\n", masked(command).c_str());
    }
    if (!sameModem) {
        printf("the data call group's modem (dlc 6) received:\n");
        for (const std::string& command : listing.commands()) {
            printf("  %s\n", masked(command).c_str());
        }
    }
    if (!options.modemLog.empty()) {
        std::ofstream log(options.modemLog);
        for (size_t i = 0; i < modems.size(); i++) {
            for (const std::string& command : modems[i]->commands()) {
                log << "dlc " << i << ": " << masked(command) << "\n";
            }
        }
        log.close();
        if (!log) {
            fprintf(stderr, "cannot write %s\n", options.modemLog.c_str());
            ok = false;
        }
    }
    printf("data call %s\n", ok ? "set up, listed and torn down" : "FAILED");
    fflush(stdout);
    // The library's threads run until the process ends.
    _exit(ok ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, &options)) {
        usage(argv[0]);
        return 2;
    }
    if (options.library.empty()) {
        options.library = selfDirectory() + "/../lib/zjx-ril.so";
    }
    const char* staged = getenv(kStagedVariable);
    if (staged == nullptr) {
        return stage(argv, options);
    }
    return run(options, staged);
}
