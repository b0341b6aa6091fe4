// A scripted server on a loop-back TCP socket for the streaming tests: each connection is handed
// with its first request head to the test's handler, which answers as the case needs and may
// read further requests, stall until released, or close.
#ifndef VIDEOCALL_TESTS_STREAMING_SCRIPT_SERVER_H
#define VIDEOCALL_TESTS_STREAMING_SCRIPT_SERVER_H

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace streaming_test {

// A server of one scripted exchange per connection. The handler gets the connection and the
// first request head; it may read further requests with read_request.
class ScriptServer {
public:
    using Handler = std::function<void(ScriptServer&, int fd, const std::string& request)>;

    explicit ScriptServer(Handler handler) : handler_(std::move(handler))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptServer()
    {
        release();
        stop_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }

    uint16_t port() const { return port_; }
    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Reads one request head; empty when the peer went or nothing came within the time.
    std::string read_request(int fd)
    {
        std::string head;
        char c = 0;
        while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0 || ::recv(fd, &c, 1, 0) != 1) {
                return {};
            }
            head += c;
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        return head;
    }
    static void send_all(int fd, const std::string& data)
    {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }
    // Blocks the handler (a stalling server) until the test releases it or ten seconds passed.
    void hold()
    {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
    }
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void run()
    {
        while (!stop_) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            const std::string request = read_request(fd);
            if (!request.empty()) {
                handler_(*this, fd, request);
            }
            ::close(fd);
        }
    }

    Handler handler_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::string> requests_;
};

} // namespace streaming_test

#endif
