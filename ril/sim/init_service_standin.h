// Stand-in for init's interface services "rawip_vsnet<cid>" over the file-backed system
// properties (one file a key in one folder): when "ctl.start" names one, it notes the address and
// interface name handed over in "net.pdp<cid>.ip" and "net.pdp<cid>.name" and confirms with
// "net.pdp<cid>.svc_done" set to 1, written as the property library writes, through a rename.
// Nothing touches this machine's network. Shared by the data call demo and the library's tests.
#ifndef ZJX_RIL_SIM_INIT_SERVICE_STANDIN_H
#define ZJX_RIL_SIM_INIT_SERVICE_STANDIN_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace zjx::rilsim {

class InitServiceStandIn {
public:
    // One start of a service: its name, its number and what the properties held then.
    struct Start {
        std::string service;
        int cid;
        std::string address, name;
    };

    explicit InitServiceStandIn(std::string dir) : dir_(std::move(dir))
    {
        inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ < 0 || pipe(stop_) != 0)
            return;
        inotify_add_watch(inotify_, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
        thread_ = std::thread([this] { run(); });
    }
    ~InitServiceStandIn()
    {
        if (thread_.joinable()) {
            (void)!write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {stop_[0], stop_[1], inotify_})
            if (fd >= 0)
                close(fd);
    }
    InitServiceStandIn(const InitServiceStandIn&) = delete;
    InitServiceStandIn& operator=(const InitServiceStandIn&) = delete;

    // False when the folder could not be watched (no service will be confirmed).
    bool watching() const { return thread_.joinable(); }
    std::vector<Start> starts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

private:
    std::string read(const std::string& key) const
    {
        std::ifstream in(dir_ + "/" + key);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void run()
    {
        for (;;) {
            pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0)
                return;
            alignas(inotify_event) char buffer[4096];
            const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
            for (ssize_t at = 0; got > 0 && at < got;) {
                auto* event = reinterpret_cast<inotify_event*>(buffer + at);
                if (event->len > 0 && std::strcmp(event->name, "ctl.start") == 0)
                    serve(read("ctl.start"));
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    void serve(const std::string& service)
    {
        int cid = 0;
        if (std::sscanf(service.c_str(), "rawip_vsnet%d", &cid) != 1)
            return;
        const std::string prefix = "net.pdp" + std::to_string(cid);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            starts_.push_back({service, cid, read(prefix + ".ip"), read(prefix + ".name")});
        }
        const std::string done = dir_ + "/" + prefix + ".svc_done";
        std::ofstream(done + ".tmp") << "1";
        std::rename((done + ".tmp").c_str(), done.c_str());
    }

    std::string dir_;
    int inotify_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Start> starts_;
};

// The data call record as the radio daemon builds it for the set-up request (native ints and
// pointers).
struct DataCallRecord {
    int cid;
    int primaryCid;
    char* reserved[2];
    char* apn;
    char* user;
    char* password;
    char* authType;
    char* protocol;
    void* requestedQos;
    void* minimumQos;
    char* filters[8];
};
static_assert(sizeof(DataCallRecord) == 2 * sizeof(int) + 17 * sizeof(char*), "data call record");

} // namespace zjx::rilsim

#endif
