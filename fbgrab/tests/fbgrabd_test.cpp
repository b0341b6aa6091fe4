// The real fbgrabd binary, started the way init starts it: a listening local socket passed
// by number in ANDROID_SOCKET_fbgrabd, and /dev/graphics/fb0 simulated by the preload library
// over a backing file. Clients are real socket connections; every wait is bounded.
#include "fbgrab.h"
#include "sim_process.h"
#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int WAIT_MS = 20000;
constexpr size_t SCREEN_BYTES = 480 * 800 * 4;

// The daemon gives up a client that takes no byte for 2 s of protocol time, and serves at most
// this many at once; the ones behind wait in the listen queue.
constexpr int64_t STALL_MS = 2000;
constexpr int MAX_CLIENTS = 8;

int64_t now_ms()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Reads until EOF or limit bytes, failing the test when that takes more than wait_ms.
std::string read_until_eof(int fd, size_t limit = SIZE_MAX, int64_t wait_ms = WAIT_MS)
{
    std::string data;
    const int64_t deadline = now_ms() + wait_ms;
    char buffer[65536];
    while (data.size() < limit) {
        pollfd ready{fd, POLLIN, 0};
        int64_t left = deadline - now_ms();
        if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) {
            ADD_FAILURE() << "no data or EOF in time after " << data.size() << " bytes";
            break;
        }
        size_t want = std::min(sizeof(buffer), limit - data.size());
        ssize_t got = read(fd, buffer, want);
        if (got <= 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(got));
    }
    return data;
}

class FbgrabdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory_ = scratch_.path();
        backing_ = directory_ + "/fb.raw";
        socket_path_ = directory_ + "/fbgrabd";
        pixels_.resize(SCREEN_BYTES);
        for (size_t i = 0; i < pixels_.size(); i++) {
            pixels_[i] = static_cast<char>((i * 11 + i / 1920) & 0xff);
        }
    }

    void TearDown() override
    {
        if (daemon_.pid > 0) {
            kill(daemon_.pid, SIGKILL);
            sim_process_output ignored;
            sim_process_finish(&daemon_, WAIT_MS, &ignored);
        }
        if (listener_ >= 0) {
            close(listener_);
        }
    }

    void write_backing(const std::string& data)
    {
        std::ofstream(backing_, std::ios::binary) << data;
    }

    // The socket init would create: bound, and listening so clients can queue at once.
    int make_listener()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path_.c_str());
        EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        EXPECT_EQ(0, listen(fd, init_backlog_));
        return fd;
    }

    void start_daemon(const std::string& device_table, std::vector<std::string> environment = {},
        std::vector<std::string> unset = {})
    {
        listener_ = make_listener();
        sim_process_options options;
        options.argv = {getenv("FBGRABD")};
        options.environment = {"LD_PRELOAD=" + std::string(getenv("ZJX_DEVSIM_PRELOAD")),
            "ZJX_DEVSIM=" + device_table, "ANDROID_SOCKET_fbgrabd=" + std::to_string(listener_)};
        options.environment.insert(
            options.environment.end(), environment.begin(), environment.end());
        options.unset = std::move(unset);
        options.inherit_fds = {listener_};
        ASSERT_EQ(0, sim_process_start(options, &daemon_));
    }

    std::string framebuffer_table() const { return "/dev/graphics/fb0=fb:480x800x32:" + backing_; }

    int connect_client()
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path_.c_str());
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        return fd;
    }

    std::string dump_from_new_client()
    {
        int client = connect_client();
        std::string dump = read_until_eof(client);
        close(client);
        return dump;
    }

    // Waits for the daemon's end; returns its exit code and its log.
    int finish_daemon(std::string* log)
    {
        sim_process_output output;
        int status = sim_process_finish(&daemon_, WAIT_MS, &output);
        EXPECT_FALSE(output.timed_out);
        *log = output.standard_error;
        return status;
    }

    zjx::testing::ScratchDir scratch_{"fbgrabd"};
    std::string directory_, backing_, socket_path_, pixels_;
    int listener_ = -1;
    int init_backlog_ = 5; // the queue before the daemon's own listen
    sim_process daemon_;
};

const std::string SCREEN_HEADER("\x00\x17\x70\x00", 4);

TEST_F(FbgrabdTest, ServesOneFullDumpAndExits)
{
    write_backing(pixels_);
    start_daemon(framebuffer_table());
    std::string dump = dump_from_new_client();
    ASSERT_EQ(4 + SCREEN_BYTES, dump.size());
    EXPECT_EQ(SCREEN_HEADER, dump.substr(0, 4));
    EXPECT_TRUE(dump.compare(4, std::string::npos, pixels_) == 0)
        << "pixels differ from the framebuffer";
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
    EXPECT_NE(std::string::npos, log.find(" Fbgrabd Accept lsocket: " + std::to_string(listener_)))
        << log;
    EXPECT_NE(std::string::npos, log.find(" writefbgrabData socket: ")) << log;
}

// The count follows the screen's own depth: 320 x 240 at 16 bits is 153600 bytes (0x025800),
// the framebuffer's first bytes.
TEST_F(FbgrabdTest, SixteenBitScreenIsTwoBytesAPixel)
{
    write_backing(pixels_);
    start_daemon("/dev/graphics/fb0=fb:320x240x16:" + backing_);
    std::string dump = dump_from_new_client();
    ASSERT_EQ(4u + 153600u, dump.size());
    EXPECT_EQ(std::string("\x00\x02\x58\x00", 4), dump.substr(0, 4));
    EXPECT_TRUE(dump.compare(4, std::string::npos, pixels_, 0, 153600) == 0)
        << "pixels differ from the framebuffer";
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
}

TEST_F(FbgrabdTest, ClientLeavingMidDumpFailsOnlyThatConnection)
{
    write_backing(pixels_);
    start_daemon(framebuffer_table());
    int quitter = connect_client();
    EXPECT_EQ(SCREEN_HEADER, read_until_eof(quitter, 4));
    read_until_eof(quitter, 1000);
    close(quitter); // far more than the socket buffers still unsent

    // The next dump must not show stale pixels: the device is now shorter than the screen.
    write_backing(pixels_.substr(0, 1000));
    std::string dump = dump_from_new_client();
    ASSERT_EQ(4 + SCREEN_BYTES, dump.size());
    EXPECT_EQ(SCREEN_HEADER, dump.substr(0, 4));
    EXPECT_EQ(pixels_.substr(0, 1000), dump.substr(4, 1000));
    EXPECT_EQ(std::string(SCREEN_BYTES - 1000, '\0'), dump.substr(1004));
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
    EXPECT_NE(std::string::npos, log.find("Fbgrabd write error: ")) << log;
}

// A client that takes nothing loses its connection within the stall bound, and the next one is
// served. Protocol time runs ten times faster: the 2 s bound is 200 ms of real time, and the
// hang-up must come within the real 2 s a daemon on the wrong clock would take.
TEST_F(FbgrabdTest, ClientThatNeverReadsIsDroppedWithinTheStallBound)
{
    write_backing(pixels_);
    start_daemon(framebuffer_table(), {"ZJX_TIME_SCALE=10"});
    int stalled = connect_client(); // far fewer socket buffers than one screen, and no reads
    pollfd hangup{stalled, 0, 0};
    ASSERT_EQ(1, poll(&hangup, 1, static_cast<int>(STALL_MS)))
        << "the stalled client still holds its connection after the stall bound";
    EXPECT_TRUE(hangup.revents & POLLHUP);
    // Its dump was cut short.
    EXPECT_LT(read_until_eof(stalled).size(), 4 + SCREEN_BYTES);
    close(stalled);
    std::string dump = dump_from_new_client();
    ASSERT_EQ(4 + SCREEN_BYTES, dump.size());
    EXPECT_TRUE(dump.compare(4, std::string::npos, pixels_) == 0);
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
    EXPECT_NE(
        std::string::npos, log.find("Fbgrabd write error: " + std::string(strerror(ETIMEDOUT))))
        << log;
}

// Idle clients ahead do not queue a good one behind them: with three connected before it (one
// that stopped after its header, two that never read), the good client has its whole dump in
// under half the stall bound, where waiting out even one idle client would take the whole bound.
TEST_F(FbgrabdTest, IdleClientsAheadDoNotDelayTheNext)
{
    write_backing(pixels_);
    start_daemon(framebuffer_table());
    int idle[3];
    idle[0] = connect_client();
    EXPECT_EQ(SCREEN_HEADER, read_until_eof(idle[0], 4)); // the daemon is up and serving
    idle[1] = connect_client();
    idle[2] = connect_client();
    const int64_t start = now_ms();
    int good = connect_client();
    std::string dump = read_until_eof(good, SIZE_MAX, STALL_MS / 2);
    const int64_t took = now_ms() - start;
    close(good);
    ASSERT_EQ(4 + SCREEN_BYTES, dump.size()) << "the good client waited behind the idle ones";
    EXPECT_TRUE(dump.compare(4, std::string::npos, pixels_) == 0);
    EXPECT_LT(took, STALL_MS / 2);
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
    for (int fd : idle) {
        close(fd);
    }
}

// The clients served at once are capped: when idle ones fill every place, the next waits in the
// listen queue (no byte for a good part of the stall bound), and is served once the stall bound
// has dropped them.
TEST_F(FbgrabdTest, ClientsBeyondTheCapWaitForAPlace)
{
    write_backing(pixels_);
    start_daemon(framebuffer_table());
    std::vector<int> idle;
    idle.push_back(connect_client());
    EXPECT_EQ(SCREEN_HEADER, read_until_eof(idle[0], 4)); // the daemon is up and serving
    while (idle.size() < MAX_CLIENTS) {
        idle.push_back(connect_client());
    }
    int next = connect_client();
    pollfd ready{next, POLLIN, 0};
    EXPECT_EQ(0, poll(&ready, 1, static_cast<int>(STALL_MS / 2)))
        << "a client beyond the cap was served while every place was held";
    std::string dump = read_until_eof(next);
    close(next);
    EXPECT_EQ(4 + SCREEN_BYTES, dump.size());
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
    for (int fd : idle) {
        close(fd);
    }
}

// The daemon listens with a backlog of five: with every place held by a client that takes
// nothing, the listen queue holds six further connections (a local socket queues one past its
// backlog) and refuses the seventh at once. The socket starts with a backlog of its own, so the
// count is the daemon's.
TEST_F(FbgrabdTest, ListenBacklogOfFiveQueuesSixClientsBeyondTheServedOnes)
{
    write_backing(pixels_);
    init_backlog_ = 0;
    start_daemon(framebuffer_table());
    std::vector<int> idle;
    while (idle.size() < MAX_CLIENTS) {
        idle.push_back(connect_client());
        // Served: the header arrives, and the place is held until the stall bound.
        EXPECT_EQ(SCREEN_HEADER, read_until_eof(idle.back(), 4));
    }
    std::vector<int> waiting;
    int refused_errno = 0;
    while (waiting.size() < 16) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof(address.sun_path), "%s", socket_path_.c_str());
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            refused_errno = errno;
            close(fd);
            break;
        }
        waiting.push_back(fd);
    }
    // Counted while every place was still held: none of the served clients was dropped yet.
    // (The rest of a dump may not have been written yet: a place is lost only by a hang-up.)
    for (int fd : idle) {
        pollfd state{fd, POLLIN, 0};
        ASSERT_LE(0, poll(&state, 1, 0));
        EXPECT_FALSE(state.revents & (POLLHUP | POLLERR)) << "counted too late";
        if (state.revents & POLLIN) {
            char byte = 0;
            EXPECT_EQ(1, recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT)) << "counted too late";
        }
    }
    EXPECT_EQ(6u, waiting.size()) << "connections held by the listen queue";
    EXPECT_EQ(EAGAIN, refused_errno) << strerror(refused_errno);
    for (int fd : waiting) {
        close(fd);
    }
    for (int fd : idle) {
        close(fd);
    }
}

TEST_F(FbgrabdTest, UnopenableFramebufferClosesTheConnectionAndServesTheNext)
{
    start_daemon(framebuffer_table()); // no backing file yet: the open fails
    EXPECT_EQ("", dump_from_new_client());
    write_backing(pixels_);
    std::string dump = dump_from_new_client();
    EXPECT_EQ(4 + SCREEN_BYTES, dump.size());
    std::string log;
    EXPECT_EQ(0, finish_daemon(&log));
}

TEST_F(FbgrabdTest, DeviceErrorsFailEveryDumpButTheDaemonKeepsServing)
{
    struct row {
        const char* what;
        std::string table;
        const char* message;
    };
    const row rows[] = {
        // A plain file answers no FBIOGET_VSCREENINFO.
        {"no screen information", "/dev/graphics/fb0=file:" + backing_, ""},
        // A directory opens, but reading it fails.
        {"read error", "/dev/graphics/fb0=fb:480x800x32:" + directory_,
            "getFramebufferData ioctl read error occured length=1536000"},
    };
    write_backing(pixels_);
    for (const row& r : rows) {
        start_daemon(r.table);
        EXPECT_EQ("", dump_from_new_client()) << r.what;
        EXPECT_EQ("", dump_from_new_client()) << r.what;
        kill(daemon_.pid, SIGTERM); // still serving: it ends only after a full dump
        std::string log;
        EXPECT_EQ(128 + SIGTERM, finish_daemon(&log)) << r.what;
        EXPECT_NE(std::string::npos, log.find(r.message)) << log;
        close(listener_);
        listener_ = -1;
        unlink(socket_path_.c_str());
    }
}

TEST_F(FbgrabdTest, SocketSetupErrorsExitWithStatusOne)
{
    struct row {
        const char* value; // nullptr: unset
        const char* message;
    };
    const row rows[] = {
        {nullptr, "Fbgrabd Failed to get socket from environment: "},
        {"", "Fbgrabd Failed to get socket from environment: "},
        {"fbgrabd", "Fbgrabd Failed to get socket from environment: "},
        {"-1", "Fbgrabd Failed to get socket from environment: "},
        {"0", "Fbgrabd Listen on socket failed: "},   // standard input, not a socket
        {"900", "Fbgrabd Listen on socket failed: "}, // not open
    };
    for (const row& r : rows) {
        sim_process_options options;
        options.argv = {getenv("FBGRABD")};
        if (r.value != nullptr) {
            options.environment = {std::string("ANDROID_SOCKET_fbgrabd=") + r.value};
        } else {
            options.unset = {"ANDROID_SOCKET_fbgrabd"};
        }
        sim_process process;
        sim_process_output output;
        ASSERT_EQ(0, sim_process_start(options, &process));
        EXPECT_EQ(1, sim_process_finish(&process, WAIT_MS, &output))
            << (r.value ? r.value : "(unset)");
        EXPECT_NE(std::string::npos, output.standard_error.find(r.message))
            << output.standard_error;
    }
}

} // namespace
