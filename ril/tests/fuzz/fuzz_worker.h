// One thread kept for a fuzz target's whole run that does, for each input, the work that runs
// beside the target's own thread (a request handler, a command sender): starting a thread for
// every input costs more than the input's parsing. The work holds no state from one input to
// the next; the thread's only own data are scratch buffers written before they are read.
#ifndef RIL_TESTS_FUZZ_FUZZ_WORKER_H
#define RIL_TESTS_FUZZ_FUZZ_WORKER_H

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace ril_fuzz {

class Worker {
public:
    // Hands job to the thread; join() waits until it has returned.
    void start(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { loop(); });
        }
        job_ = std::move(job);
        pending_ = true;
        changed_.notify_all();
    }

    void join()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !pending_; });
    }

    // Kept for the process's life: a fuzzer ends with exit(), so the thread is never joined.
    static Worker& instance()
    {
        static Worker* worker = new Worker;
        return *worker;
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return pending_ && job_ != nullptr; });
            std::function<void()> job = std::move(job_);
            job_ = nullptr;
            lock.unlock();
            job();
            lock.lock();
            pending_ = false;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool pending_ = false;
    std::thread thread_;
};

} // namespace ril_fuzz

#endif
