// Records what the code under test writes to the Android log in this process (every priority),
// so tests can check the lines a module promises, and the ones it must never write.
#ifndef ZJX_RIL_TESTS_LOG_CAPTURE_H
#define ZJX_RIL_TESTS_LOG_CAPTURE_H

#include <android/log.h>

#include <mutex>
#include <string>
#include <vector>

struct LogLine {
    int priority;
    std::string tag;
    std::string message;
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

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<LogLine>& lines()
    {
        static std::vector<LogLine> l;
        return l;
    }
    static void record(const __android_logger_data* data, const char* message)
    {
        __android_log_stderr_logger(data, message);
        std::lock_guard<std::mutex> lock(mutex());
        lines().push_back({data->priority, data->tag ? data->tag : "", message});
    }
};

#endif
