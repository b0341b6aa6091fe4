// Records what the code under test writes to the Android log in this process (every priority),
// so tests can check the lines a module promises, and the ones it must never write. Shared by
// the groups' tests; lines are still printed to stderr.
#ifndef ZJX_TESTING_LOG_CAPTURE_H_
#define ZJX_TESTING_LOG_CAPTURE_H_

#include <android/log.h>

#include "zjx/testing/wait.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace zjx::testing {

struct LogLine {
    int priority;
    std::string tag;
    std::string message;

    bool operator==(const LogLine&) const = default;
};

class LogCapture {
public:
    LogCapture()
    {
        __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
        std::lock_guard<std::mutex> lock(mutex());
        lines().clear();
        __android_log_set_logger(&LogCapture::record);
    }
    ~LogCapture() { __android_log_set_logger(__android_log_stderr_logger); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> taken() const
    {
        std::lock_guard<std::mutex> lock(mutex());
        return lines();
    }
    // The recorded lines with this tag.
    std::vector<LogLine> withTag(const std::string& tag) const
    {
        std::vector<LogLine> found;
        for (const LogLine& line : taken()) {
            if (line.tag == tag) {
                found.push_back(line);
            }
        }
        return found;
    }
    // True when some line contains text.
    bool contains(const std::string& text) const
    {
        for (const LogLine& line : taken()) {
            if (line.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Waits, up to timeout, until some line contains text (lines written by other threads or
    // by callbacks arrive while the test waits).
    bool wait_for(
        const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        return wait_until([&] { return contains(text); }, timeout);
    }

private:
    // Never destroyed: threads the code under test leaves behind may still log while the
    // process exits.
    static std::mutex& mutex()
    {
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::vector<LogLine>& lines()
    {
        static std::vector<LogLine>* l = new std::vector<LogLine>;
        return *l;
    }
    static void record(const __android_logger_data* data, const char* message)
    {
        __android_log_stderr_logger(data, message);
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back({data->priority, data->tag ? data->tag : "", message});
    }
};

} // namespace zjx::testing

#endif
