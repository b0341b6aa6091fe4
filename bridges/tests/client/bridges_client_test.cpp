// libbridges across real processes: this test is the client and calls the exported sendCommand
// of libbridges.so; servicemanager and the bridges service stand-in run as child processes in a
// fresh binder directory. The stand-in checks every request's bytes and answers
// "bad-request: ..." when the layout is wrong, so every reply compared here also checks the wire.
#include "bridges_client.h"
#include "zjx/testing/log_capture.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/wait.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int READY_FD = 3;
constexpr auto STARTUP_LIMIT = std::chrono::seconds(20);

// Starts a child that dies with this test process, even when the test crashes.
pid_t spawn(const std::vector<std::string>& args, int readyFd)
{
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        if (readyFd >= 0 && dup2(readyFd, READY_FD) < 0) {
            _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t* pid)
{
    if (*pid > 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
        *pid = -1;
    }
}

bool canConnect(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// One binder world for the whole program: the directory, servicemanager and, when a test
// wants it, the service stand-in.
class BinderWorld : public ::testing::Environment {
public:
    static BinderWorld* instance;

    void SetUp() override
    {
        dir_ = std::make_unique<zjx::testing::ScratchDir>("bridges-binder");
        setenv("ZJX_BINDER_DIR", dir_->path().c_str(), 1);
        manager_ = spawn({SERVICEMANAGER_PATH}, -1);
        ASSERT_GT(manager_, 0);
        // The service manager's socket accepting connections is the readiness signal.
        bool exited = false;
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                exited = waitpid(manager_, nullptr, WNOHANG) != 0;
                return exited || canConnect(dir_->path() + "/servicemanager");
            },
            STARTUP_LIMIT))
            << "servicemanager did not start";
        ASSERT_FALSE(exited) << "servicemanager exited";
    }

    void TearDown() override
    {
        stopService();
        stop(&manager_);
        dir_.reset();
    }

    bool serviceRunning() const { return service_ > 0; }

    // Starts the stand-in and returns once it has registered "bridges".
    void startService()
    {
        int fds[2];
        ASSERT_EQ(0, pipe2(fds, O_CLOEXEC));
        service_
            = spawn({BRIDGES_SERVICE_SIM_PATH, "--ready-fd", std::to_string(READY_FD)}, fds[1]);
        close(fds[1]);
        ASSERT_GT(service_, 0);
        pollfd ready{fds[0], POLLIN, 0};
        const int timeoutMs = std::chrono::milliseconds(STARTUP_LIMIT).count();
        char line[16] = {};
        const bool gotReady = poll(&ready, 1, timeoutMs) == 1 && read(fds[0], line, 6) == 6;
        close(fds[0]);
        ASSERT_TRUE(gotReady) << "the service stand-in did not register";
        ASSERT_STREQ("ready\n", line);
    }

    void stopService() { stop(&service_); }

private:
    std::unique_ptr<zjx::testing::ScratchDir> dir_;
    pid_t manager_ = -1;
    pid_t service_ = -1;
};

BinderWorld* BinderWorld::instance
    = static_cast<BinderWorld*>(::testing::AddGlobalTestEnvironment(new BinderWorld));

// sendCommand's result as a value: null becomes "(null)" so that it prints in failures.
std::string send(const std::string& command)
{
    const char* reply = sendCommand(command.c_str());
    return reply ? std::string("'") + reply + "'" : "(null)";
}

class BridgesClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!BinderWorld::instance->serviceRunning()) {
            BinderWorld::instance->startService();
        }
    }
};

// Runs first, before any test has started the service.
TEST(BridgesClientLookup, NullUntilTheServiceRegistersThenFound)
{
    ASSERT_FALSE(BinderWorld::instance->serviceRunning());
    EXPECT_EQ("(null)", send("echo ok"));
    EXPECT_EQ("(null)", send("echo ok")) << "each call looks again";
    BinderWorld::instance->startService();
    EXPECT_EQ("'ok'", send("echo ok"));
}

TEST_F(BridgesClient, ReplyOkAndTheLogLines)
{
    zjx::testing::LogCapture log;
    EXPECT_EQ("'ok'", send("echo ok"));
    EXPECT_EQ((std::vector<zjx::testing::LogLine>{
                  {ANDROID_LOG_DEBUG, "libbridges", "android::init success"}}),
        log.withTag("libbridges"));
    EXPECT_EQ((std::vector<zjx::testing::LogLine>{
                  {ANDROID_LOG_DEBUG, "IBridgesService", "BridgesService:sendCommand1(echo ok)"},
                  {ANDROID_LOG_DEBUG, "IBridgesService",
                      "BridgesService:sendCommand2(echo ok): return_string[2][ok]"},
              }),
        log.withTag("IBridgesService"));
}

// Texts of every padding length, outside ASCII and long, both ways through the wire.
TEST_F(BridgesClient, CarriesTextBothWays)
{
    const std::string longText(5000, 'x');
    for (const std::string text : {"", "a", "ab", "abc", "abcd", "tab\there",
             "\xc3\xa9t\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", longText.c_str()}) {
        EXPECT_EQ("'" + text + "'", send("echo " + text)) << text.size() << " bytes";
    }
}

TEST_F(BridgesClient, ServiceRunsTheNativeCommands)
{
    EXPECT_EQ("'ok'", send(std::string("readDir ") + getenv("ZJX_BINDER_DIR")));
    EXPECT_EQ("'error'", send("readDir /no/such/directory"));
    EXPECT_EQ("'error'", send("bogus"));
}

TEST_F(BridgesClient, MalformedRepliesReadAsEmptyText)
{
    EXPECT_EQ("''", send("null-reply"));
    EXPECT_EQ("''", send("short-reply"));
    EXPECT_EQ("'still fine'", send("echo still fine"));
}

TEST_F(BridgesClient, NullCommandFindsNothingToSend) { EXPECT_EQ(nullptr, sendCommand(nullptr)); }

// A reply belongs to its caller until that caller's next call, whatever other threads do.
TEST_F(BridgesClient, ReplyStaysValidUntilTheSameThreadsNextCall)
{
    const char* first = sendCommand("echo first reply");
    ASSERT_NE(nullptr, first);
    std::thread other([] {
        for (int i = 0; i < 20; i++) {
            const std::string text = "other " + std::string(100 + i, 'o');
            const char* reply = sendCommand(("echo " + text).c_str());
            ASSERT_NE(nullptr, reply);
            EXPECT_EQ(text, reply);
        }
    });
    other.join();
    EXPECT_STREQ("first reply", first);
    const char* second = sendCommand("echo second");
    ASSERT_NE(nullptr, second);
    EXPECT_STREQ("second", second);
}

TEST_F(BridgesClient, ConcurrentCallersEachGetTheirOwnReply)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 25; i++) {
                const std::string text
                    = "thread " + std::to_string(t) + " call " + std::to_string(i);
                EXPECT_EQ("'" + text + "'", send("echo " + text));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// A call to a service that died fails: the reply is the empty string (the service was found,
// so it is not null). The dead reference is dropped, so a restarted service is found again.
TEST_F(BridgesClient, DeadServiceRepliesEmptyThenARestartedOneIsFound)
{
    ASSERT_EQ("'alive'", send("echo alive"));
    BinderWorld::instance->stopService();
    EXPECT_EQ("''", send("echo anyone"));
    // Once the service manager has seen the death, "bridges" is missing: null.
    std::string meanwhile;
    EXPECT_TRUE(zjx::testing::wait_until([&] {
        meanwhile = send("echo anyone");
        return meanwhile == "(null)";
    })) << meanwhile;
    BinderWorld::instance->startService();
    EXPECT_EQ("'back'", send("echo back"));
}

} // namespace
