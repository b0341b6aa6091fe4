// The far side of the client in a test: the test location server as a child process on a
// loopback port, and the daemon's part of the connection (a non-blocking connect reported as
// the engine's Connected event, writes, the close, received octets and the far end's close
// handed to the engine), pumped with the engine's polled timer until a condition holds.
#ifndef TP_TESTS_LBS_LOOPBACK_H
#define TP_TESTS_LBS_LOOPBACK_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "LbsConStates.h"
#include "LbsPlatform.h"
#include "TpLbs.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

// Runs the client's connection code against a real server process over TCP, with no extra thread.
// Start() spawns the server and reads the port it prints; that port, or one from UnusedPort() for
// a refused connect, goes into the link's port before the engine asks to connect. The link's
// constructor fills in the connection callbacks, which only open, write to or close a socket.
// PumpUntil() then turns socket events into engine events and polls the timers. The link hands
// over events only while pumping, so a test has to pump to see any result.
extern char** environ;

namespace lbs_test {

class TestServer {
public:
    // Starts tplbs_server ($TPLBS_SERVER) over the world; false (with why) when it did not
    // come up within five seconds.
    bool Start(const std::string& world, const std::string& record, const std::string& key,
        const std::string& mode, std::string& why, const std::vector<std::string>& extra = {})
    {
        const char* program = std::getenv("TPLBS_SERVER");
        if (!program) {
            why = "TPLBS_SERVER is not set (the test location server tplbs_server)";
            return false;
        }
        int out[2];
        // Close-on-exec keeps both pipe ends out of the server. The dup2 action below gives it the
        // write end as standard output, and that copy stays open across the exec.
        if (pipe2(out, O_CLOEXEC) != 0) {
            why = "pipe";
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args
            = {program, "--world", world, "--record", record, "--key", key, "--mode", mode};
        // args must be complete before argv takes pointers into its strings: a later insert could
        // move them and leave argv dangling.
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end has to go, or a server that dies early would not show
        // as end of file and the loop below would sit out its five seconds.
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            why = std::string("cannot start ") + program;
            return false;
        }
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The port may arrive in pieces, so octets are gathered until a newline. "41234\n" gives
        // 41234; a text or nothing at all gives 0 from atoi and so a failure. pid_ stays set then,
        // and the destructor still stops the child.
        while (line.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now())
                                  .count();
            char c[64];
            if (left <= 0 || zjx::wait_fd(out[0], static_cast<int>(left)) <= 0)
                break;
            const ssize_t n = read(out[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, static_cast<size_t>(n));
        }
        close(out[0]);
        port_ = std::atoi(line.c_str());
        if (port_ <= 0)
            why = "the server printed no port: " + line;
        return port_ > 0;
    }
    ~TestServer()
    {
        // kill() with -1 would signal every process it may, hence the test on pid_. The wait
        // leaves no zombie and returns only when the server has ended.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// A port nothing listens on: bound, then closed again.
inline int UnusedPort()
{
    // Port 0 in the zeroed address lets the kernel choose, and getsockname reads the choice back.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// The callbacks find their link through current(), so only one link can be live at a time. They
// stay in os after the destructor has set current() to null: the engine must not request, write or
// close from then on. The engine and the pool are borrowed.
class LoopbackLink {
public:
    // With an engine its events go straight to it, without one through the client's API.
    LoopbackLink(LbsConStateMachine* engine, LbsTimerPool& pool, LbsOsCallbacks& os)
        : engine_(engine), pool_(pool)
    {
        current() = this;
        os.cbLbsOsConnectionRequest = [](void*) { current()->Request(); };
        // All or nothing: n when the whole buffer went out, otherwise 0, also for a handle that is
        // not the open socket.
        os.cbLbsOsConnectionWrite = [](void*, int handle, const uint8_t* b, int n) {
            return handle == current()->fd_ && zjx::send_fully(handle, b, static_cast<size_t>(n))
                ? n
                : 0;
        };
        os.cbLbsOsConnectionClose = [](void*, int handle) { current()->Close(handle); };
        os.cbLbsOsGetMsTime = [](void*) { return static_cast<uint32_t>(zjx::now_ms() + 1000); };
    }
    ~LoopbackLink()
    {
        if (fd_ >= 0)
            close(fd_);
        current() = nullptr;
    }
    int port = 0;
    int connection_requests = 0;
    // Runs between turns (the radio and WLAN answers of the test's world).
    std::function<void()> on_turn;

    // Pumps until done() holds or the real deadline passes; whether it held.
    bool PumpUntil(const std::function<bool()>& done, int real_ms = 5000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
        // done() is asked before the clock, so a condition met in the last turn still counts, and
        // one that holds at the start costs no turn.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Turn(5);
        }
        return true;
    }

private:
    static LoopbackLink*& current()
    {
        static LoopbackLink* link = nullptr;
        return link;
    }

    // A new request drops any socket still open. A connect in progress is settled later by Turn();
    // one that fails at once only sets failed_, so the engine does not get the result inside its
    // own request call.
    void Request()
    {
        ++connection_requests;
        if (fd_ >= 0)
            close(fd_);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connecting_ = true;
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS)
            failed_ = true;
    }
    // The engine asked for this close, so no Disconnected event follows.
    void Close(int handle)
    {
        if (handle == fd_ && fd_ >= 0) {
            close(fd_);
            fd_ = -1;
            connecting_ = false;
        }
    }
    void Turn(int wait_ms)
    {
        if (on_turn)
            on_turn();
        if (failed_) {
            failed_ = false;
            connecting_ = false;
            close(fd_);
            fd_ = -1;
            Connected(false);
            return;
        }
        if (fd_ >= 0) {
            // A finished connect shows as writable, a failed one also wakes poll; SO_ERROR then
            // tells success (0) from, say, ECONNREFUSED.
            pollfd p{fd_, static_cast<short>(connecting_ ? POLLOUT : POLLIN), 0};
            if (poll(&p, 1, wait_ms) > 0) {
                if (connecting_) {
                    int err = 0;
                    socklen_t len = sizeof err;
                    getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
                    // The state is settled before the engine hears of it: it may request again
                    // from inside the event, and resetting fd_ afterwards would lose the new
                    // socket.
                    connecting_ = false;
                    if (err != 0) {
                        close(fd_);
                        fd_ = -1;
                        Connected(false);
                    } else {
                        Connected(true);
                    }
                } else {
                    // At most 1024 octets go up in a turn, so 3000 octets reach the engine in
                    // three pieces or more.
                    uint8_t buf[1024];
                    const ssize_t n = read(fd_, buf, sizeof buf);
                    if (n > 0) {
                        if (engine_)
                            engine_->DataReceived(buf, static_cast<int>(n));
                        else
                            TpLbsOsData(0, buf, static_cast<int>(n));
                    } else if (n == 0 || errno != EAGAIN) {
                        close(fd_);
                        fd_ = -1;
                        if (engine_)
                            engine_->Disconnected();
                        else
                            TpLbsOsDisconnected();
                    }
                }
            }
        } else {
            // With no socket to wait for, the sleep keeps PumpUntil() from spinning while timers
            // run down.
            poll(nullptr, 0, wait_ms);
        }
        // Timers come after the socket, so data read in this turn is handled before a timeout due
        // in the same turn.
        pool_.Poll();
    }

    void Connected(bool ok)
    {
        if (engine_)
            engine_->Connected(ok, ok ? fd_ : 0);
        else
            TpLbsOsConnected(0, ok ? 0 : -1, ok ? fd_ : 0);
    }

    LbsConStateMachine* engine_;
    LbsTimerPool& pool_;
    int fd_ = -1;
    bool connecting_ = false, failed_ = false;
};

} // namespace lbs_test

#endif
