// The radio daemon's view of zjx-ril at work: the library's code, linked into this program so
// that its protocol time can run faster (zjx::testing::FastClock), is started with RIL_Init and
// an environment of ours (completions, unsolicited reports and an event thread for timed
// callbacks), against scripted modems on pty pairs. The configuration file, the Bluetooth
// address file and the watchdog's devices are mapped into this test's own directory by the
// device simulator; the line-discipline requests are answered here. Start-up state is per
// process, and every case is a process of its own (the cases run one after the other, as they
// share the directory). The built library itself is loaded with dlopen in zjx_ril_test.
#include "modem_sim.h"
#include "zjx/base/clock.h"
#include "zjx/testing/fast_clock.h"

#include <telephony/ril.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = zjx::Clock;

// Line disciplines the library asked for (the simulated multiplexer accepts them all).
std::mutex s_ioctlMutex;
std::vector<int> s_disciplines;

} // namespace

// The library's TIOCSETD reaches this definition first (the program's own definition comes
// before the C library's): no pty of this machine is ever switched to another line discipline.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    if (request == TIOCSETD) {
        std::lock_guard<std::mutex> lock(s_ioctlMutex);
        s_disciplines.push_back(*static_cast<int*>(argument));
        return 0;
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static auto real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, argument);
}

namespace {

struct Unsolicited {
    int code;
    std::string data;
    std::vector<std::string> texts; // the strings of a calling-line record
    std::vector<int> ints;
};

// The daemon side: every callback of the environment, recorded.
class Daemon {
public:
    static Daemon& get()
    {
        // Never destroyed: the library's threads may still report while the process exits.
        static Daemon* daemon = new Daemon;
        return *daemon;
    }

    static void onRequestComplete(RIL_Token t, RIL_Errno e, void*, size_t)
    {
        Daemon& d = get();
        std::lock_guard<std::mutex> lock(d.mutex_);
        d.completions_[t].push_back(e);
        d.changed_.notify_all();
    }

    static void onUnsolicitedResponse(int code, const void* data, size_t length)
    {
        Unsolicited event{code, {}, {}, {}};
        if (code == 1055 && data != nullptr) {
            struct Clip {
                const char* number;
                int type;
                const char* subaddress;
                int subaddressType;
                const char* alpha;
                int validity;
            };
            const auto* clip = static_cast<const Clip*>(data);
            event.texts = {clip->number, clip->subaddress, clip->alpha};
            event.ints = {clip->type, clip->subaddressType, clip->validity};
        } else if (data != nullptr) {
            event.data.assign(static_cast<const char*>(data), length);
        }
        Daemon& d = get();
        std::lock_guard<std::mutex> lock(d.mutex_);
        d.unsolicited_.push_back(event);
        d.changed_.notify_all();
    }

    static void requestTimedCallback(
        RIL_TimedCallback callback, void* param, const struct timeval* relative)
    {
        Daemon& d = get();
        auto when = zjx::now();
        if (relative != nullptr) {
            when += std::chrono::seconds(relative->tv_sec)
                + std::chrono::microseconds(relative->tv_usec);
        }
        std::lock_guard<std::mutex> lock(d.mutex_);
        d.timed_.push_back({when, callback, param});
        d.changed_.notify_all();
    }

    // The daemon's event thread: runs timed callbacks one at a time.
    void startEventThread()
    {
        std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            for (;;) {
                if (timed_.empty()) {
                    changed_.wait(lock);
                    continue;
                }
                auto first = timed_.begin();
                for (auto it = timed_.begin(); it != timed_.end(); ++it) {
                    if (it->when < first->when) {
                        first = it;
                    }
                }
                const auto now = zjx::now();
                if (first->when > now) {
                    changed_.wait_for(lock,
                        zjx::real_wait(
                            std::chrono::ceil<std::chrono::milliseconds>(first->when - now)));
                    continue;
                }
                Timed job = *first;
                timed_.erase(first);
                lock.unlock();
                job.callback(job.param);
                lock.lock();
            }
        }).detach();
    }

    // Waits until the token has been completed; its completions (empty after the time-out).
    std::vector<RIL_Errno> waitCompletion(RIL_Token t, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return completions_.count(t) != 0; });
        auto it = completions_.find(t);
        return it != completions_.end() ? it->second : std::vector<RIL_Errno>{};
    }

    std::vector<RIL_Errno> completionsOf(RIL_Token t)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = completions_.find(t);
        return it != completions_.end() ? it->second : std::vector<RIL_Errno>{};
    }

    // Waits until count reports of the code have arrived; false after the time-out.
    bool waitUnsolicited(int code, size_t count, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(
            lock, std::chrono::milliseconds(timeoutMs), [&] { return countLocked(code) >= count; });
    }

    size_t unsolicitedCount(int code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return countLocked(code);
    }

    std::vector<Unsolicited> unsolicitedOf(int code)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Unsolicited> found;
        for (const auto& event : unsolicited_) {
            if (event.code == code) {
                found.push_back(event);
            }
        }
        return found;
    }

    const RIL_Env env = {onRequestComplete, onUnsolicitedResponse, requestTimedCallback};

private:
    struct Timed {
        Clock::time_point when;
        RIL_TimedCallback callback;
        void* param;
    };
    size_t countLocked(int code)
    {
        size_t n = 0;
        for (const auto& event : unsolicited_) {
            n += event.code == code ? 1 : 0;
        }
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<RIL_Token, std::vector<RIL_Errno>> completions_;
    std::vector<Unsolicited> unsolicited_;
    std::vector<Timed> timed_;
};

RIL_Token token(intptr_t n) { return reinterpret_cast<RIL_Token>(0x10000 + n); }

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::vector<std::string>& commands, const std::string& command)
{
    for (const auto& c : commands) {
        if (c == command) {
            return true;
        }
    }
    return false;
}

class RilStartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* dir = getenv("ZJX_RIL_TEST_DIR");
        ASSERT_NE(nullptr, dir);
        dir_ = dir;
        // Properties outlive a process, as on the phone: each run starts from none.
        std::filesystem::remove_all(dir_ + "/properties");
        std::filesystem::create_directories(dir_ + "/properties");
        for (const char* name : {"bdaddr_if", "ttyspi0", "xmd-tty0", "pts12"}) {
            std::ofstream(dir_ + "/" + name).flush();
        }
        Daemon::get().startEventThread();
    }

    // Starts count scripted modems; each answers "OK" to what no rule of its own matches.
    void startModems(int count)
    {
        for (int i = 0; i < count; i++) {
            auto modem = std::make_unique<ModemSim>();
            modem->on("AT%BTAD", {ModemStep::line("%0123456789AB"), ModemStep::line("OK")});
            modem->on("AT%NTLIST", {ModemStep::line("+NTLIST: 450,310"), ModemStep::line("OK")});
            ASSERT_EQ(0, modem->start());
            // The test keeps its own side open to the end, so that the pty's number is never
            // handed to another test while the library may still open it by path.
            held_.push_back(modem->takeDlcFd());
            paths_.push_back(modem->dlcPath());
            modems_.push_back(std::move(modem));
        }
    }

    void writeConfig(const std::string& text)
    {
        std::ofstream(dir_ + "/ipc_channels.config") << text;
    }

    const RIL_RadioFunctions* start(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), "rild");
        argv_.clear();
        for (auto& argument : arguments) {
            argv_.push_back(argument.data());
        }
        argv_.push_back(nullptr);
        return RIL_Init(&Daemon::get().env, static_cast<int>(arguments.size()), argv_.data());
    }

    // The "hsi" configuration: DLC 0 unsolicited, 1 initialisation and ME control, 2 SIM,
    // 3 call control, 4 network, 5 SMS, 6 data-call control, 7 data-call data.
    std::string hsiConfig()
    {
        return "[RIL_BASE]\n"
               "IPC_GROUP_UNSOLICITED = "
            + paths_[0]
            + "\n"
              "IPC_GROUP_INITIALIZATION = "
            + paths_[1]
            + "\n"
              "IPC_GROUP_ME_CONTROL_AND_STATUS = "
            + paths_[1]
            + "\n"
              "IPC_GROUP_SIM = "
            + paths_[2]
            + "\n"
              "IPC_GROUP_CALL_CONTROL = "
            + paths_[3]
            + "\n"
              "IPC_GROUP_NETWORK = "
            + paths_[4]
            + "\n"
              "IPC_GROUP_SMS = "
            + paths_[5]
            + "\n"
              "IPC_GROUP_DATACALL_CONTROL_1 = "
            + paths_[6]
            + ",20\n"
              "IPC_GROUP_DATACALL_DATA_1 = "
            + paths_[7]
            + ",21\n"
              "[VT_CHANNEL]\nVT_CONTROL = ctl,5\nVT_DATA = data,12\n";
    }

    std::string property(const std::string& name)
    {
        std::string value = readFile(dir_ + "/properties/" + name);
        while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) {
            value.pop_back();
        }
        return value;
    }

    std::string dir_;
    std::vector<std::unique_ptr<ModemSim>> modems_;
    std::vector<int> held_;
    std::vector<std::string> paths_;
    std::vector<char*> argv_;
};

TEST_F(RilStartupTest, HsiStartupDispatchAndUnsolicited)
{
    // The start-up's pauses (a handshake's wait for late answers on each DLC, the second after
    // the channels open) pass in protocol time, 5 times faster than real time.
    zjx::testing::FastClock fast(5);
    startModems(8);
    writeConfig(hsiConfig());
    Daemon& daemon = Daemon::get();

    // Unusable options: the usage line and no table, nothing started.
    EXPECT_EQ(nullptr, start({"-p", "0"}));

    const RIL_RadioFunctions* functions = start({"-c", "hsi"});
    ASSERT_NE(nullptr, functions);
    EXPECT_EQ(RIL_VERSION, functions->version);
    EXPECT_STREQ("android zjx-ril 1.0", functions->getVersion());
    EXPECT_EQ(functions, start({"-c", "hsi"}));

    // Before start-up ends everything is refused, except the ping.
    functions->onRequest(RIL_REQUEST_GET_SIM_STATUS, nullptr, 0, token(1));
    functions->onRequest(304, nullptr, 0, token(2));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_RADIO_NOT_AVAILABLE}, daemon.waitCompletion(token(1)));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(2)));

    // Start-up ends with the radio off.
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 1, 20000));
    EXPECT_EQ(RADIO_STATE_OFF, functions->onStateRequest());

    // Initialisation commands, each on the DLC of its group.
    auto commands = [&](int dlc) { return modems_[static_cast<size_t>(dlc)]->commands(); };
    for (int dlc : {0, 1, 2, 3, 4, 5, 6}) {
        for (const char* common :
            {"ATE0Q0V1", "ATS0=0", "AT+CMEE=1", "AT+CR=1", "AT+CSCS=\"UCS2\""}) {
            EXPECT_TRUE(contains(commands(dlc), common)) << dlc << " " << common;
        }
    }
    EXPECT_TRUE(commands(7).empty()) << "the data-call data DLC is not opened on hsi";
    EXPECT_TRUE(contains(commands(0), "AT+CNMI=1,2,2,1,1"));
    EXPECT_TRUE(contains(commands(0), "AT+CGEREP=1,0"));
    EXPECT_TRUE(contains(commands(1), "AT+XDATACHANNEL=1,0,\"/mipi_hsi/5\",\"/mipi_hsi/12\",0"));
    EXPECT_TRUE(contains(commands(2), "AT+XSIMSTATE=1"));
    EXPECT_TRUE(contains(commands(3), "AT+CRC=1"));
    EXPECT_TRUE(contains(commands(4), "AT+CREG=2"));
    EXPECT_FALSE(contains(commands(4), "AT+XMER=1"));
    EXPECT_FALSE(contains(commands(4), "AT+CGREG=2"));
    EXPECT_TRUE(contains(commands(4), "AT%BTAD"));
    EXPECT_TRUE(contains(commands(5), "AT+CMGF=0"));
    EXPECT_FALSE(contains(commands(0), "AT+CMGF=0"));
    EXPECT_EQ(std::string("0123456789AB") + '\0', readFile(dir_ + "/bdaddr_if"));
    // The modem's network list from DLC 1; no card identity read before a "+XSIM:" state.
    EXPECT_TRUE(contains(commands(1), "AT%NTLIST"));
    EXPECT_EQ("450,310", property("persist.radio.mcc-list"));
    EXPECT_FALSE(contains(commands(2), "AT+CCID"));

    // With the radio off only the listed requests go on.
    functions->onRequest(RIL_REQUEST_GET_CURRENT_CALLS, nullptr, 0, token(3));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_RADIO_NOT_AVAILABLE}, daemon.waitCompletion(token(3)));

    // Radio power on: "AT+CFUN=1" on the ME control DLC, then SIM not ready, and the library's
    // own follow-up request (null token).
    int on[3] = {1, 0, 0};
    functions->onRequest(RIL_REQUEST_RADIO_POWER, on, sizeof(on), token(4));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(4)));
    EXPECT_TRUE(contains(commands(1), "AT+CFUN=1"));
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 2));
    EXPECT_EQ(RADIO_STATE_SIM_NOT_READY, functions->onStateRequest());
    // The follow-up request 275 starts the SIM poll, which completes nothing (null token).
    // Already on: success without a command; a short payload reads as "off".
    size_t before = commands(1).size();
    functions->onRequest(RIL_REQUEST_RADIO_POWER, on, sizeof(int), token(5));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(5)));
    EXPECT_EQ(before, commands(1).size());

    // Requests from several threads: every token completed exactly once, with its code.
    struct Case {
        int request;
        RIL_Errno expected;
    };
    const Case cases[] = {
        {0, RIL_E_REQUEST_NOT_SUPPORTED},
        {340, RIL_E_REQUEST_NOT_SUPPORTED},
        {-7, RIL_E_REQUEST_NOT_SUPPORTED},
        {58, RIL_E_REQUEST_NOT_SUPPORTED},
        {219, RIL_E_REQUEST_NOT_SUPPORTED},
        {117, RIL_E_REQUEST_NOT_SUPPORTED},
        {56, RIL_E_GENERIC_FAILURE},
        {1, RIL_E_SUCCESS},
        {9, RIL_E_SUCCESS},
        {10, RIL_E_GENERIC_FAILURE},
        {28, RIL_E_GENERIC_FAILURE},
        {193, RIL_E_GENERIC_FAILURE},
    };
    constexpr int kThreads = 4;
    constexpr int kRounds = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            int payload[2] = {1, 2};
            for (int round = 0; round < kRounds; round++) {
                for (size_t c = 0; c < std::size(cases); c++) {
                    intptr_t n = 1000 + (t * kRounds + round) * 100 + static_cast<intptr_t>(c);
                    // Null, short and ordinary payloads alike.
                    void* data = round % 3 == 0 ? nullptr : payload;
                    size_t length = round % 3 == 1 ? 2 : sizeof(payload);
                    functions->onRequest(cases[c].request, data, data ? length : 0, token(n));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; t++) {
        for (int round = 0; round < kRounds; round++) {
            for (size_t c = 0; c < std::size(cases); c++) {
                intptr_t n = 1000 + (t * kRounds + round) * 100 + static_cast<intptr_t>(c);
                EXPECT_EQ(
                    std::vector<RIL_Errno>{cases[c].expected}, daemon.waitCompletion(token(n)))
                    << "request " << cases[c].request;
            }
        }
    }

    // Unsolicited lines reach the daemon from the DLC that received them.
    modems_[4]->send("+CREG: 1\r\n");
    EXPECT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, 1));
    modems_[5]->send("+CRING: VOICE\r\nNO CARRIER\r\n");
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, 1));
    modems_[3]->send("+CRING: VOICE\r\n");
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, 2));
    modems_[5]->send("+CMT: ,23\r\n0791447758100650040C914477\r\n");
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_NEW_SMS, 1));
    EXPECT_EQ(
        "0791447758100650040C914477", daemon.unsolicitedOf(RIL_UNSOL_RESPONSE_NEW_SMS)[0].data);
    modems_[3]->send("+CLIP: \"+4930123\",145\r\n");
    ASSERT_TRUE(daemon.waitUnsolicited(1055, 1));
    Unsolicited clip = daemon.unsolicitedOf(1055)[0];
    EXPECT_EQ((std::vector<std::string>{"+4930123", "", ""}), clip.texts);
    EXPECT_EQ((std::vector<int>{145, -1, -1}), clip.ints);
    modems_[0]->send("+XCGEDPAGE: 0,\"cell 12\"\r\n+PBREADY\r\n");
    ASSERT_TRUE(daemon.waitUnsolicited(1056, 1));
    EXPECT_EQ("+XCGEDPAGE: 0,\"cell 12\"", daemon.unsolicitedOf(1056)[0].data);
    modems_[1]->send("+PBREADY\r\n");
    ASSERT_TRUE(daemon.waitUnsolicited(1045, 1));
    // The phone-book line on DLC 0 came before the engineering page's report: it gave nothing.
    EXPECT_EQ(1u, daemon.unsolicitedCount(1045));
    EXPECT_EQ(2u, daemon.unsolicitedCount(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED));

    // A modem crash report: the daemon is asked once to restart; later reports are dropped.
    int crash = 2;
    functions->onRequest(323, &crash, sizeof(crash), token(6));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(6)));
    EXPECT_TRUE(daemon.waitUnsolicited(1051, 1));
    EXPECT_EQ("1", property("ril.reset_progress"));
    EXPECT_EQ("1", property("ril.reset_progress_data"));
    int shutdown = 3;
    functions->onRequest(323, &shutdown, sizeof(shutdown), token(7));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(7)));
    EXPECT_EQ(1u, daemon.unsolicitedCount(1051));
    // Recovery refuses work.
    functions->onRequest(RIL_REQUEST_GET_SIM_STATUS, nullptr, 0, token(8));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_RADIO_NOT_AVAILABLE}, daemon.waitCompletion(token(8)));

    // The resource clean-up closes every channel, ends the handler threads and completes.
    size_t stateReports = daemon.unsolicitedCount(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED);
    functions->onRequest(305, nullptr, 0, token(9));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(9), 15000));
    EXPECT_EQ(RADIO_STATE_UNAVAILABLE, functions->onStateRequest());
    EXPECT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, stateReports + 1));

    // Nothing was completed twice.
    for (intptr_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        EXPECT_EQ(1u, daemon.completionsOf(token(n)).size()) << n;
    }
    EXPECT_EQ(1u, daemon.completionsOf(nullptr).size());
}

TEST_F(RilStartupTest, ReaderDeathMakesTheRadioUnavailable)
{
    startModems(8);
    writeConfig(hsiConfig());
    Daemon& daemon = Daemon::get();
    const RIL_RadioFunctions* functions = start({"-c", "hsi"});
    ASSERT_NE(nullptr, functions);
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 1, 20000));
    ASSERT_EQ(RADIO_STATE_OFF, functions->onStateRequest());

    // The modem side of a DLC goes away (the scripted modem stops and closes its side; the
    // test's own copy of the DLC side stays open). One reader ending is not enough.
    modems_[5].reset();
    functions->onRequest(RIL_REQUEST_GET_SIM_STATUS, nullptr, 0, token(1));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(1)));
    EXPECT_EQ(RADIO_STATE_OFF, functions->onStateRequest());

    for (int dlc : {0, 1, 2, 3, 4, 6}) {
        modems_[static_cast<size_t>(dlc)].reset();
    }
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 2));
    EXPECT_EQ(RADIO_STATE_UNAVAILABLE, functions->onStateRequest());
    functions->onRequest(RIL_REQUEST_RADIO_POWER, nullptr, 0, token(2));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_RADIO_NOT_AVAILABLE}, daemon.waitCompletion(token(2)));
}

TEST_F(RilStartupTest, PtsStartupStartsTheMultiplexer)
{
    // The multiplexer's start-up pauses pass in protocol time, 5 times faster than real time.
    zjx::testing::FastClock fast(5);
    // Modem 0 is the multiplexer device; 1-8 are its DLCs (6 data-call control, 7 data).
    startModems(9);
    std::string config = "[MUX]\nMUX_27010 = " + paths_[0] + "\n[RIL_BASE]\n";
    const char* groups[] = {"IPC_GROUP_UNSOLICITED", "IPC_GROUP_ME_CONTROL_AND_STATUS",
        "IPC_GROUP_SIM", "IPC_GROUP_CALL_CONTROL", "IPC_GROUP_NETWORK", "IPC_GROUP_SMS"};
    for (size_t i = 0; i < std::size(groups); i++) {
        config += std::string(groups[i]) + " = " + paths_[i + 1] + "\n";
    }
    config += "IPC_GROUP_DATACALL_CONTROL_1 = " + paths_[7] + ",20\n";
    config += "IPC_GROUP_DATACALL_DATA_1 = " + paths_[8] + ",21\n";
    config += "[VT_CHANNEL]\nVT_CONTROL = a,5\nVT_DATA = b,12\n";
    writeConfig(config);
    Daemon& daemon = Daemon::get();
    const RIL_RadioFunctions* functions = start({});
    ASSERT_NE(nullptr, functions);
    ASSERT_TRUE(daemon.waitUnsolicited(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, 1, 30000));
    EXPECT_EQ(RADIO_STATE_OFF, functions->onStateRequest());

    auto mux = modems_[0]->commands();
    ASSERT_GE(mux.size(), 3u);
    EXPECT_EQ("AT", mux[0]);
    EXPECT_EQ("ATE0", mux[1]);
    EXPECT_EQ("AT+CMUX=0,0,5,1509", mux[2]);
    {
        std::lock_guard<std::mutex> lock(s_ioctlMutex);
        // The multiplexer first, then the network interface on the data-call data DLC.
        EXPECT_EQ((std::vector<int>{19, 22}), s_disciplines);
    }
    // On pts the data-call DLCs need no initialisation; the VT data device is probed first.
    EXPECT_TRUE(modems_[7]->commands().empty()
        || modems_[7]->commands() == std::vector<std::string>{"ATE0Q0V1"});
    EXPECT_TRUE(modems_[8]->commands().empty());
    EXPECT_TRUE(contains(modems_[2]->commands(), "AT+XDATACHANNEL=1,0,\"/mux/5\",\"/mux/12\",0"));
    EXPECT_EQ("0", property("ril.ATCommandTimeout"));
    EXPECT_EQ("0", property("ril.JavaRILTimeout"));
}

TEST_F(RilStartupTest, RepeatedTimeoutsAskForARestart)
{
    // Three command time-outs and the start-up's pauses pass in protocol time, 10 times faster.
    zjx::testing::FastClock fast(10);
    startModems(8);
    // The call-control DLC answers the hand-shake and then nothing at all.
    modems_[3]->on("ATE0Q0V1", {ModemStep::line("OK")});
    modems_[3]->otherwise({});
    writeConfig(hsiConfig());
    Daemon& daemon = Daemon::get();
    const RIL_RadioFunctions* functions = start({"-c", "hsi"});
    ASSERT_NE(nullptr, functions);
    // Three commands time out in a row on that DLC: the daemon is asked to restart.
    ASSERT_TRUE(daemon.waitUnsolicited(1051, 1, 40000));
    EXPECT_EQ("1", property("ril.reset_progress"));
    EXPECT_EQ(1u, daemon.unsolicitedCount(1051));
    functions->onRequest(304, nullptr, 0, token(1));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_SUCCESS}, daemon.waitCompletion(token(1)));
    functions->onRequest(RIL_REQUEST_GET_SIM_STATUS, nullptr, 0, token(2));
    EXPECT_EQ(std::vector<RIL_Errno>{RIL_E_RADIO_NOT_AVAILABLE}, daemon.waitCompletion(token(2)));
}

TEST_F(RilStartupTest, WatchdogEndsAStartUpThatHangs)
{
    // A DLC device that never appears: the open phase retries, start-up never completes.
    writeConfig("[RIL_BASE]\n"
                "IPC_GROUP_UNSOLICITED = "
        + dir_
        + "/missing-dlc\n"
          "IPC_GROUP_DATACALL_CONTROL_1 = "
        + dir_
        + "/missing-control,20\n"
          "[VT_CHANNEL]\nVT_CONTROL = a,5\nVT_DATA = b,12\n");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The watchdog's 30 s pass in protocol time, 100 times faster (in the child as well: it runs
    // this body again).
    zjx::testing::FastClock fast(100);
    EXPECT_EXIT(
        {
            start({"-c", "hsi"});
            for (;;) {
                pause();
            }
        },
        ::testing::ExitedWithCode(255), "");
    // It reset the link ("/dev/xmd-tty0", mapped into the test's directory) before ending.
    EXPECT_EQ("1", property("watchdog.reset_progress"));
}

} // namespace
