// A device on a loopback socket for the control point's exchange tests: every connection gets
// one fixed behaviour (an answer head, then a unit repeated without end, or silence), and the
// requests it received are kept for the test to read.
#ifndef ZJX_DLNA_TESTS_CP_TEST_DEVICE_H
#define ZJX_DLNA_TESTS_CP_TEST_DEVICE_H

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dlna_test {

// One behaviour for every connection: `head` is sent after the request arrives, then `unit`
// again and again (when not empty) until the client goes away, then nothing until the peer is
// stopped.
class Device {
public:
    Device(std::string head, std::string unit) : head_(std::move(head)), unit_(std::move(unit))
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        socklen_t length = sizeof(address);
        EXPECT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        EXPECT_EQ(listen(listener_, 8), 0);
        EXPECT_EQ(pipe(stop_), 0);
        accepter_ = std::thread([this] { accept_loop(); });
    }
    ~Device()
    {
        EXPECT_EQ(write(stop_[1], "x", 1), 1);
        accepter_.join();
        for (std::thread& t : handlers_)
            t.join();
        close(listener_);
        close(stop_[0]);
        close(stop_[1]);
    }
    std::string url(const char* path = "/desc.xml") const
    {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    size_t sent() const { return sent_; }
    std::string request()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.empty() ? std::string() : requests_.back();
    }
    // Every request's head (and what came with it), in the order they arrived.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    bool stopped() const
    {
        pollfd p{stop_[0], POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    void accept_loop()
    {
        for (;;) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0)
                return;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0)
                handlers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0)
                break;
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        bool open = send_all(fd, head_);
        while (open && !unit_.empty() && !stopped())
            open = send_all(fd, unit_);
        // Hold the connection, silent, until the client closes or the test ends.
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0)
                break;
            if (recv(fd, buffer, sizeof(buffer), 0) <= 0)
                break;
        }
        close(fd);
    }

    bool send_all(int fd, const std::string& bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            pollfd p[2] = {{fd, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
            if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0
                || (p[0].revents & (POLLERR | POLLHUP)) != 0)
                return false;
            const ssize_t n
                = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            at += static_cast<size_t>(n);
            sent_ += static_cast<size_t>(n);
        }
        return true;
    }

    std::string head_;
    std::string unit_;
    int listener_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<size_t> sent_{0};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread accepter_;
    std::vector<std::thread> handlers_;
};

} // namespace dlna_test

#endif
