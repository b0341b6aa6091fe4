// Simulated sensor service with the motion daemon's extension, for tests and the demo.
// Registers "sensorservice", lists ten gesture sensors, records every call it receives, answers
// the glyph and system operations with fixed, recognisable values, and posts events on
// command. Driven line by line on stdin; prints "ready" once registered:
//   post HANDLE TIMESTAMP W0 W1 W2 W3 W4 W5   queue an event (payload words) for every
//                                             connection that enabled HANDLE -> "posted N"
//   calls                                     the recorded calls since the last "calls",
//                                             one a line, then "end"
//   await CALL MS                             waits until CALL is among the calls not yet
//                                             collected, at most MS ms -> "seen" or "timeout"
//   quit (or end of input)                    exit
// --no-motion-daemon: the extension operations answer null connections.
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <gui/ISensorServer.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace android;

namespace {

// The calls received, in order, until the driver collects them.
class CallLog {
public:
    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        char line[512];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mLines.emplace_back(line);
        }
        mAdded.notify_all();
    }

    // True once `call` is among the lines not yet taken, false when `ms` pass first.
    bool await(const std::string& call, int ms)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mAdded.wait_for(lock, std::chrono::milliseconds(ms),
            [&] { return std::find(mLines.begin(), mLines.end(), call) != mLines.end(); });
    }

    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::string> lines;
        lines.swap(mLines);
        return lines;
    }

private:
    std::mutex mMutex;
    std::condition_variable mAdded;
    std::vector<std::string> mLines;
};

CallLog gCalls;

constexpr int32_t kSensorCount = 10;
const char* const kSensorNames[kSensorCount] = {
    "Tap",
    "Shake",
    "Yaw Rotate",
    "Orientation",
    "Grid Num",
    "Grid Change",
    "Control Signal",
    "Motion",
    "Step",
    "Snap",
};

class SimEventConnection : public BnSensorEventConnection {
public:
    status_t enableDisable(int32_t handle, bool enabled) override
    {
        if (handle < 0 || handle >= kSensorCount) {
            gCalls.add("%s %d refused", enabled ? "enable" : "disable", handle);
            return BAD_VALUE;
        }
        gCalls.add("%s %d", enabled ? "enable" : "disable", handle);
        std::lock_guard<std::mutex> lock(mMutex);
        if (enabled) {
            mEnabled.insert(handle);
        } else {
            mEnabled.erase(handle);
        }
        return NO_ERROR;
    }

    status_t setEventRate(int32_t handle, nsecs_t ns) override
    {
        gCalls.add("rate %d %lld", handle, static_cast<long long>(ns));
        return handle >= 0 && handle < kSensorCount ? NO_ERROR : BAD_VALUE;
    }

    ssize_t readEvents(ASensorEvent* events, size_t count) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mQueue.empty())
            return WOULD_BLOCK;
        size_t n = 0;
        while (n < count && !mQueue.empty()) {
            events[n++] = mQueue.front();
            mQueue.pop_front();
        }
        return static_cast<ssize_t>(n);
    }

    status_t waitForEvent(int32_t timeoutMs) override
    {
        std::unique_lock<std::mutex> lock(mMutex);
        if (mQueue.empty())
            gCalls.add("wait");
        const auto slice = std::chrono::milliseconds(std::clamp(timeoutMs, 0, 5000));
        return mReady.wait_for(lock, slice, [this] { return !mQueue.empty(); }) ? NO_ERROR
                                                                                : TIMED_OUT;
    }

    // Queues the event when its sensor is enabled here.
    bool deliver(const ASensorEvent& event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mEnabled.count(event.sensor) == 0)
            return false;
        mQueue.push_back(event);
        mReady.notify_all();
        return true;
    }

private:
    std::mutex mMutex;
    std::condition_variable mReady;
    std::set<int32_t> mEnabled;
    std::deque<ASensorEvent> mQueue;
};

// Glyph recogniser: each operation answers its own number (101 upwards; QXClearGlyph a
// negative one) and fixed out data.
class SimQxrConnection : public BnQxrConnection {
public:
    int QXAddGlyph(uint16_t glyphId) override
    {
        gCalls.add("QXAddGlyph %u", glyphId);
        return 101;
    }
    int QXBestGlyph(uint16_t* glyphId) override
    {
        gCalls.add("QXBestGlyph");
        *glyphId = 0xBEEF;
        return 102;
    }
    int QXSetGlyphSpeedThresh(uint16_t threshold) override
    {
        gCalls.add("QXSetGlyphSpeedThresh %u", threshold);
        return 103;
    }
    int QXStartGlyph() override
    {
        gCalls.add("QXStartGlyph");
        return 104;
    }
    int QXStopGlyph() override
    {
        gCalls.add("QXStopGlyph");
        return 105;
    }
    // Four points: x = index * 1000 + i, y = -(index * 1000 + i).
    int QXGetGlyph(int index, int32_t* x, size_t xCount, int32_t* y, size_t yCount) override
    {
        gCalls.add("QXGetGlyph %d %zu %zu", index, xCount, yCount);
        const size_t points = std::min<size_t>({4, xCount, yCount});
        for (size_t i = 0; i < points; ++i) {
            const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(index) * 1000u + i);
            x[i] = value;
            y[i] = static_cast<int32_t>(0u - static_cast<uint32_t>(value));
        }
        return static_cast<int>(points);
    }
    int QXGetGlyphLength(uint16_t* length) override
    {
        gCalls.add("QXGetGlyphLength");
        *length = 0x8001;
        return 107;
    }
    int QXClearGlyph() override
    {
        gCalls.add("QXClearGlyph");
        return -108;
    }
    // Records the bytes and hands each back incremented by one.
    int QXLoadGlyphs(uint8_t* library, size_t size) override
    {
        std::string hex;
        char digits[3];
        for (size_t i = 0; i < size && i < 64; ++i) {
            snprintf(digits, sizeof digits, "%02x", library[i]);
            hex += digits;
        }
        gCalls.add("QXLoadGlyphs %zu %s", size, hex.c_str());
        for (size_t i = 0; i < size; ++i)
            library[i] = static_cast<uint8_t>(library[i] + 1);
        return 109;
    }
    // A four-byte library f0 f1 f2 f3 (as much of it as fits).
    int QXStoreGlyphs(uint8_t* library, size_t capacity, uint16_t* length) override
    {
        gCalls.add("QXStoreGlyphs %zu", capacity);
        for (size_t i = 0; i < capacity && i < 4; ++i)
            library[i] = static_cast<uint8_t>(0xf0 + i);
        *length = 4;
        return 110;
    }
    int QXSetGlyphProbThresh(uint16_t threshold) override
    {
        gCalls.add("QXSetGlyphProbThresh %u", threshold);
        return 111;
    }
    int QXGetLibraryLength(uint16_t* length) override
    {
        gCalls.add("QXGetLibraryLength");
        *length = 0xFFFF;
        return 112;
    }
};

// System operations: each answers its own number (201 upwards) and fixed out data.
class SimQxrSysConnection : public BnQxrSysConnection {
public:
    // Three biases 0.5, 1.0, 1.5 (as many as fit).
    int getBiases(float* biases, size_t count) override
    {
        gCalls.add("getBiases %zu", count);
        for (size_t i = 0; i < count && i < 3; ++i)
            biases[i] = 0.5f * static_cast<float>(i + 1);
        return 201;
    }
    int setBiases(const float* biases, size_t count) override
    {
        std::string values;
        char one[32];
        for (size_t i = 0; i < count && i < 16; ++i) {
            snprintf(one, sizeof one, " %g", static_cast<double>(biases[i]));
            values += one;
        }
        gCalls.add("setBiases %zu%s", count, values.c_str());
        return 202;
    }
    int setSensors(uint32_t mask) override
    {
        gCalls.add("setSensors %u", mask);
        return 203;
    }
    // Words 0x80000007 and 0x00000003 (as many as fit).
    int getSensors(uint32_t* words, size_t count) override
    {
        gCalls.add("getSensors %zu", count);
        const uint32_t answer[2] = {0x80000007u, 0x00000003u};
        for (size_t i = 0; i < count && i < 2; ++i)
            words[i] = answer[i];
        return 204;
    }
    int setBiasUpdateFunc(uint32_t mode) override
    {
        gCalls.add("setBiasUpdateFunc %u", mode);
        return 205;
    }
    int resetCal() override
    {
        gCalls.add("resetCal");
        return 206;
    }
    int selfTest() override
    {
        gCalls.add("selfTest");
        return 207;
    }
};

class SimSensorServer : public BnSensorServer {
public:
    explicit SimSensorServer(bool motionDaemon)
    {
        if (motionDaemon) {
            mQxr = new SimQxrConnection();
            mQxrSys = new SimQxrSysConnection();
        }
    }

    Vector<Sensor> getSensorList() override
    {
        gCalls.add("getSensorList");
        Vector<Sensor> list;
        for (int32_t i = 0; i < kSensorCount; ++i) {
            list.add(
                Sensor(kSensorNames[i], "Simulated motion", 1, i, i + 1, 1.0f, 1.0f, 0.1f, 10000));
        }
        return list;
    }

    sp<ISensorEventConnection> createSensorEventConnection() override
    {
        gCalls.add("createSensorEventConnection");
        sp<SimEventConnection> connection = new SimEventConnection();
        std::lock_guard<std::mutex> lock(mMutex);
        mConnections.push_back(connection);
        return connection;
    }

    sp<IQxrSysConnection> getQxrSysConnection() override
    {
        gCalls.add("getQxrSysConnection");
        return mQxrSys;
    }

    sp<IQxrConnection> getQxrConnection() override
    {
        gCalls.add("getQxrConnection");
        return mQxr;
    }

    int post(const ASensorEvent& event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        int delivered = 0;
        for (const sp<SimEventConnection>& connection : mConnections) {
            if (connection->deliver(event))
                ++delivered;
        }
        return delivered;
    }

private:
    std::mutex mMutex;
    std::vector<sp<SimEventConnection>> mConnections;
    sp<IQxrConnection> mQxr;
    sp<IQxrSysConnection> mQxrSys;
};

// Parses "HANDLE TIMESTAMP W0..W5" (missing words are 0).
bool parseEvent(const char* text, ASensorEvent* event)
{
    memset(event, 0, sizeof *event);
    int handle = 0;
    long long timestamp = 0;
    long long words[6] = {};
    int fields = sscanf(text, "%d %lld %lli %lli %lli %lli %lli %lli", &handle, &timestamp,
        &words[0], &words[1], &words[2], &words[3], &words[4], &words[5]);
    if (fields < 2)
        return false;
    uint32_t data[6];
    for (int i = 0; i < 6; ++i)
        data[i] = static_cast<uint32_t>(words[i]);
    event->version = sizeof(ASensorEvent);
    event->sensor = handle;
    event->type = handle + 1;
    event->timestamp = timestamp;
    memcpy(event->data, data, sizeof data);
    return true;
}

bool registerService(const sp<IBinder>& service)
{
    // The service manager may still be starting: try for up to five seconds.
    for (int attempt = 0; attempt < 250; ++attempt) {
        sp<IServiceManager> sm = defaultServiceManager();
        if (sm != NULL && sm->addService(String16("sensorservice"), service) == NO_ERROR) {
            return true;
        }
        usleep(20 * 1000);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    bool motionDaemon = true;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-motion-daemon") == 0) {
            motionDaemon = false;
        } else {
            fprintf(stderr, "usage: %s [--no-motion-daemon]\n", argv[0]);
            return 2;
        }
    }
    if (getenv("ZJX_BINDER_DIR") == NULL) {
        fprintf(stderr, "sensorservice_sim: ZJX_BINDER_DIR is not set\n");
        return 2;
    }

    sp<SimSensorServer> server = new SimSensorServer(motionDaemon);
    ProcessState::self()->startThreadPool();
    if (!registerService(server)) {
        fprintf(stderr, "sensorservice_sim: could not register \"sensorservice\"\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char line[512];
    while (fgets(line, sizeof line, stdin) != NULL) {
        line[strcspn(line, "\r\n")] = '\0';
        if (strncmp(line, "post ", 5) == 0) {
            ASensorEvent event;
            if (parseEvent(line + 5, &event)) {
                printf("posted %d\n", server->post(event));
            } else {
                printf("error bad event\n");
            }
        } else if (strcmp(line, "calls") == 0) {
            for (const std::string& call : gCalls.take())
                printf("%s\n", call.c_str());
            printf("end\n");
        } else if (strncmp(line, "await ", 6) == 0) {
            char call[256];
            int ms = 0;
            if (sscanf(line + 6, "%255s %d", call, &ms) == 2 && ms >= 0) {
                printf("%s\n", gCalls.await(call, ms) ? "seen" : "timeout");
            } else {
                printf("error bad await\n");
            }
        } else if (strcmp(line, "quit") == 0) {
            break;
        } else if (line[0] != '\0') {
            printf("error unknown command\n");
        }
        fflush(stdout);
    }
    fflush(stdout);
    // Pool threads may be inside calls: leave without running destructors under them.
    _exit(0);
}
