// A loopback HTTP server for the downloader tests: answers each request path with scripted
// bytes, then closes the connection or holds it open without sending more (a stalled peer).
// It records every request it read.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zjx/base/fd.h"

class LoopbackHTTP {
public:
    struct Answer {
        std::string bytes;
        bool stall = false; // hold the connection open after the bytes
    };

    LoopbackHTTP()
    {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && ::listen(listener_.get(), 8) == 0
            && ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&a), &n) == 0)
            port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~LoopbackHTTP()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        released_.notify_all();
        thread_.join();
    }
    int port() const { return port_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void on(const std::string& path, Answer answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = std::move(answer);
    }
    // Answers the path with `first`, then holds `rest` until release().
    void onHeld(const std::string& path, std::string first, std::string rest)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[path] = Answer{std::move(first)};
        held_parts_[path] = std::move(rest);
    }
    // Lets the held part of one answer go out (the one held now, or the next). The server
    // answers one connection at a time: while it holds one, later requests wait.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++releases_;
        }
        released_.notify_all();
    }
    std::vector<std::string> requests() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    static std::string ok(const std::string& body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"
            + body;
    }

private:
    void run()
    {
        while (!stop_) {
            pollfd p{listener_.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            zjx::unique_fd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (fd.get() >= 0)
                serve(std::move(fd));
        }
    }
    // Reads one request (head and a Content-Length body) within two seconds.
    void serve(zjx::unique_fd fd)
    {
        std::string request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        size_t need = std::string::npos;
        while (std::chrono::steady_clock::now() < deadline && !stop_) {
            const size_t head = request.find("\r\n\r\n");
            if (head != std::string::npos && need == std::string::npos) {
                need = head + 4;
                const size_t cl = request.find("Content-Length: ");
                if (cl != std::string::npos && cl < head)
                    need += std::stoul(request.substr(cl + 16));
            }
            if (need != std::string::npos && request.size() >= need)
                break;
            pollfd p{fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[4096];
            ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
        }
        Answer answer{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"};
        std::string rest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
            const size_t sp = request.find(' ');
            const size_t end = request.find_first_of(" ?", sp + 1);
            if (sp != std::string::npos && end != std::string::npos) {
                auto it = answers_.find(request.substr(sp + 1, end - sp - 1));
                if (it != answers_.end())
                    answer = it->second;
                auto held = held_parts_.find(request.substr(sp + 1, end - sp - 1));
                if (held != held_parts_.end())
                    rest = held->second;
            }
        }
        sendAll(fd.get(), answer.bytes);
        if (!rest.empty()) {
            // Held until the test lets it go, at most ten seconds.
            std::unique_lock<std::mutex> lock(mutex_);
            if (released_.wait_for(
                    lock, std::chrono::seconds(10), [this] { return releases_ > 0 || stop_; })
                && releases_ > 0) {
                --releases_;
                lock.unlock();
                sendAll(fd.get(), rest);
            }
        }
        if (answer.stall)
            held_.push_back(std::move(fd)); // closed when the server goes
    }

    static void sendAll(int fd, const std::string& bytes)
    {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
    }

    zjx::unique_fd listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    int releases_ = 0;
    std::map<std::string, Answer> answers_;
    std::map<std::string, std::string> held_parts_;
    std::vector<std::string> requests_;
    std::vector<zjx::unique_fd> held_; // stalled connections
};
