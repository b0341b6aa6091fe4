// Shared helpers of the AT client library's tests: a recorder of the Android log lines of this
// process (with a bounded wait for a line), and the name of a pty's slave side.
#ifndef ZJX_ATC_TESTS_SUPPORT_H
#define ZJX_ATC_TESTS_SUPPORT_H

#include <android/log.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

struct RecordedLog {
    int priority;
    std::string tag;
    std::string message;
};

class LogRecorder {
public:
    LogRecorder()
    {
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        std::lock_guard<std::mutex> lock(state().mutex);
        state().lines.clear();
        __android_log_set_logger(&LogRecorder::record);
    }
    ~LogRecorder() { __android_log_set_logger(__android_log_stderr_logger); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<RecordedLog> lines() const
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        return state().lines;
    }
    bool contains(const std::string& text) const
    {
        for (const RecordedLog& line : lines()) {
            if (line.message.find(text) != std::string::npos ||
                line.tag.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Waits until count lines contain text; false after timeout_ms.
    bool waitFor(const std::string& text, size_t count = 1, int timeout_ms = 5000) const
    {
        std::unique_lock<std::mutex> lock(state().mutex);
        return state().changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            size_t seen = 0;
            for (const RecordedLog& line : state().lines) {
                if (line.message.find(text) != std::string::npos) {
                    seen++;
                }
            }
            return seen >= count;
        });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<RecordedLog> lines;
    };
    static State& state()
    {
        static State s;
        return s;
    }
    static void record(const __android_logger_data* data, const char* message)
    {
        {
            std::lock_guard<std::mutex> lock(state().mutex);
            state().lines.push_back({data->priority, data->tag ? data->tag : "", message});
        }
        state().changed.notify_all();
    }
};

// "/dev/pts/N" of the slave side of a pty pair; empty when fd is no terminal.
inline std::string terminalName(int fd)
{
    char name[128];
    return ttyname_r(fd, name, sizeof(name)) == 0 ? std::string(name) : std::string();
}

#endif
