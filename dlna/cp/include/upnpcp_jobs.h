// Exchanges with devices run on a few threads of the control point's own, never on the UPnP
// library's: a bounded list of pending jobs, a cap on the jobs running against one server, and
// a back-off for a job key (a device) or a server whose last job failed, so that devices that
// never answer cannot hold up the ones that do.
#ifndef ZJX_DLNA_UPNPCP_JOBS_H
#define ZJX_DLNA_UPNPCP_JOBS_H

#include "zjx/base/fd.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct upnpcp_jobs_config {
    int workers;        // threads
    size_t max_pending; // jobs waiting for a thread; more are refused
    int per_server;     // jobs running against one server at once
    int backoff_ms;     // protocol time a failed key or server is refused, doubling per failure
    int backoff_max_ms;
};

class upnpcp_jobs {
public:
    // A job runs its exchanges with the cancel descriptor (readable once the jobs stop) and
    // says whether it succeeded; a job dropped without running has its `dropped` called.
    using run_fn = std::function<bool(int cancel_fd)>;
    using drop_fn = std::function<void()>;

    enum Submit { QUEUED = 0, MERGED = 1, REFUSED = -1 };

    explicit upnpcp_jobs(const upnpcp_jobs_config& config) : config_(config) { }
    ~upnpcp_jobs() { stop(); }
    upnpcp_jobs(const upnpcp_jobs&) = delete;
    upnpcp_jobs& operator=(const upnpcp_jobs&) = delete;

    [[nodiscard]] bool start();
    // Cancels the running jobs' exchanges, drops the pending ones and waits for the threads.
    void stop();
    // key: jobs of one key are merged while pending and backed off together ("" none); server:
    // the "host:port" the job talks to ("" none). REFUSED when stopped, full, or backing off.
    [[nodiscard]] Submit submit(
        const std::string& key, const std::string& server, run_fn run, drop_fn dropped = {});
    size_t pending();

private:
    struct Job {
        std::string key;
        std::string server;
        run_fn run;
        drop_fn dropped;
    };
    struct Backoff {
        std::chrono::steady_clock::time_point until;
        int ms = 0;
    };

    void work();
    bool backing_off(const std::map<std::string, Backoff>& table, const std::string& name) const;
    void note(std::map<std::string, Backoff>& table, const std::string& name, bool ok);

    upnpcp_jobs_config config_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> pending_;
    std::map<std::string, int> running_; // per server
    std::map<std::string, Backoff> keys_;
    std::map<std::string, Backoff> servers_;
    std::vector<std::thread> threads_;
    zjx::unique_fd cancel_[2];
    bool running_flag_ = false;
};

#endif
