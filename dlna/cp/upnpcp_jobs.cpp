// The control point's job threads: the first pending job whose server has room and whose key
// and server are not backing off runs next; a failure backs its key and server off (doubling up
// to the cap), a success clears both.
#include "upnpcp_jobs.h"

#include "zjx/base/clock.h"

#include <fcntl.h>
#include <unistd.h>

bool upnpcp_jobs::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_flag_)
        return true;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    cancel_[0].reset(fds[0]);
    cancel_[1].reset(fds[1]);
    running_flag_ = true;
    for (int i = 0; i < config_.workers; ++i)
        threads_.emplace_back([this] { work(); });
    return true;
}

void upnpcp_jobs::stop()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_flag_)
            return;
        running_flag_ = false;
        dropped.swap(pending_);
        // Every exchange waiting on a device sees the cancel descriptor readable.
        (void)!write(cancel_[1], "x", 1);
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    threads_.clear();
    for (Job& job : dropped)
        if (job.dropped)
            job.dropped();
    std::lock_guard<std::mutex> lock(mutex_);
    cancel_[0].reset();
    cancel_[1].reset();
    running_.clear();
    keys_.clear();
    servers_.clear();
}

bool upnpcp_jobs::backing_off(
    const std::map<std::string, Backoff>& table, const std::string& name) const
{
    if (name.empty())
        return false;
    const auto found = table.find(name);
    return found != table.end() && zjx::now() < found->second.until;
}

void upnpcp_jobs::note(std::map<std::string, Backoff>& table, const std::string& name, bool ok)
{
    if (name.empty())
        return;
    if (ok) {
        table.erase(name);
        return;
    }
    Backoff& b = table[name];
    b.ms = b.ms == 0 ? config_.backoff_ms : std::min(b.ms * 2, config_.backoff_max_ms);
    b.until = zjx::now() + std::chrono::milliseconds(b.ms);
    // Forgotten entries would grow without bound on a network of liars: keep the table small.
    if (table.size() > 4096)
        for (auto it = table.begin(); it != table.end();)
            it = zjx::now() >= it->second.until ? table.erase(it) : std::next(it);
}

upnpcp_jobs::Submit upnpcp_jobs::submit(
    const std::string& key, const std::string& server, run_fn run, drop_fn dropped)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!running_flag_ || backing_off(keys_, key) || backing_off(servers_, server))
            return REFUSED;
        size_t same_server = 0;
        for (const Job& job : pending_) {
            if (!key.empty() && job.key == key)
                return MERGED;
            same_server += !server.empty() && job.server == server ? 1 : 0;
        }
        // One server cannot fill the list either: twice what may run against it may wait.
        if (pending_.size() >= config_.max_pending
            || (!server.empty() && same_server >= 2 * static_cast<size_t>(config_.per_server)))
            return REFUSED;
        pending_.push_back(Job{key, server, std::move(run), std::move(dropped)});
    }
    wake_.notify_one();
    return QUEUED;
}

// reach-kept: a state query for the tests (nothing in the library needs it)
size_t upnpcp_jobs::pending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size();
}

void upnpcp_jobs::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto next = pending_.end();
        std::deque<Job> expired;
        for (auto it = pending_.begin(); it != pending_.end();) {
            // A server that failed meanwhile: its waiting jobs go (their devices announce again).
            if (backing_off(servers_, it->server) || backing_off(keys_, it->key)) {
                expired.push_back(std::move(*it));
                it = pending_.erase(it);
                continue;
            }
            if (next == pending_.end()
                && (it->server.empty() || running_[it->server] < config_.per_server))
                next = it;
            ++it;
        }
        if (!expired.empty()) {
            lock.unlock();
            for (Job& job : expired)
                if (job.dropped)
                    job.dropped();
            lock.lock();
            continue;
        }
        if (!running_flag_)
            return;
        if (next == pending_.end()) {
            wake_.wait(lock);
            continue;
        }
        Job job = std::move(*next);
        pending_.erase(next);
        if (!job.server.empty())
            ++running_[job.server];
        const int cancel = cancel_[0].get();
        lock.unlock();
        const bool ok = job.run(cancel);
        job = Job{job.key, job.server, {}, {}}; // what the job held goes before the lock
        lock.lock();
        if (!job.server.empty() && --running_[job.server] <= 0)
            running_.erase(job.server);
        if (running_flag_) {
            note(keys_, job.key, ok);
            note(servers_, job.server, ok);
        }
        wake_.notify_all();
    }
}
