// The sensor adapter and the sensor manager thread. The thread loads nothing itself: the
// manager's start opens the outside library, then the thread polls it for most of every
// second, runs each event through the processors and after every poll window appends their
// records to the data collector and tells the reactor, which hands them to the engine.
#include "GpsHalSensors.h"

#include "GpsHalConfig.h"
#include "GpsHalFiles.h"
#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "GpsHalSensorsProc.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "TpPe_FixStatus.h"
#include "zjx/base/clock.h"
#include "zjx/base/fd.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// The outside library's entry points.
typedef void (*NdkEventCb)(const void* events, int32_t count);
// The mask, period and callback come from MgrSensorsStart, which takes a negative result as a
// refusal and undoes the whole start.
typedef int (*NdkStartFn)(uint32_t mask, int32_t periodMs, NdkEventCb callback);
// Shared by four entry points. Only the poll's result is looked at, where a negative value means
// failure; the others are called and their results discarded.
typedef int (*NdkVoidFn)();

// The platform's sensor event record as the library delivers it (104 bytes each).
constexpr int kEventSize = 104;
// Byte offsets within one event: a 32-bit type at 8, a 64-bit stamp in nanoseconds at 16 and three
// consecutive floats at 24, 28 and 32.
constexpr int kEventType = 8;
constexpr int kEventStamp = 16;
constexpr int kEventValues = 24;
// These four codes have a case in OnEvent; an event of another type reaches the default branch and
// is dropped.
constexpr int32_t kTypeAccel = 1;
constexpr int32_t kTypeMag = 2;
constexpr int32_t kTypeOrientation = 3;
constexpr int32_t kTypeGyro = 4;

// One byte is one message on the sequenced-packet pair. Start, stop and quit travel to the manager
// thread, and ready travels back to the reactor.
constexpr uint8_t kCmdStart = 1;
constexpr uint8_t kCmdStop = 2;
constexpr uint8_t kCmdReady = 3;
constexpr uint8_t kCmdQuit = 4;

// Filled key by key through GpsHalSensorsConfigKey. The enable and start flags also change at run
// time, through the override and the start and stop requests.
GpsHalSensorsConfig config;

// AdapterCreate hands out the address of this one object, but the adapter callbacks ignore the
// pointer they get back and use the object directly.
struct Adapter {
    bool initialised = false;
    GpsHalConfig* hal = nullptr;
    TpEngine* engine = nullptr;
} adapter;

// Append adds records on the manager thread and DataReady empties the array, both under the mutex,
// and count stays at or below GPSHAL_SENS_MAX_RECORDS. The same mutex also guards the turn
// detector's copy of the last fix.
struct Collector {
    std::mutex mutex;
    uint16_t count = 0;
    TpExtSensorData records[GPSHAL_SENS_MAX_RECORDS];
} collector;

// Links the controlling side to the manager thread. The descriptors, library pointers and type are
// set up before the thread or the scan needs them, and are torn down only after the thread has
// been joined.
struct Manager {
    zjx::unique_fd mainFd;   // the reactor's end of the pair
    zjx::unique_fd threadFd; // the manager thread's end
    pthread_t thread{};
    bool threadRunning = false;
    // The thread's own view of the scan, changed by the start and stop bytes. It can lag behind
    // mainScanning, which the controlling side changes directly.
    bool threadScanning = false;
    // Atomic because PollWindow reads it on the manager thread while the controlling side sets it.
    // Clearing it ends a running poll window before the stop byte has been read.
    std::atomic<bool> mainScanning{false};
    bool initialised = false;
    GpsHalSensorsReadyCb ready = nullptr;
    int32_t type = 1;
    void* library = nullptr;
    // Timeout of the thread's next wait for a command, in milliseconds. When it runs out during a
    // scan, the next poll window begins.
    int pollWaitMs = 1000;
    NdkStartFn start = nullptr;
    NdkVoidFn quit = nullptr;
    NdkVoidFn scanStart = nullptr;
    NdkVoidFn scanStop = nullptr;
    NdkVoidFn pollData = nullptr;
    // Event statistics of the current scan (manager thread).
    bool hasBase = false;
    // Stamp in nanoseconds that counts as time zero for the scan. It means nothing while hasBase
    // is false.
    int64_t base = 0;
    // Decided by accelerometer events and then applied to the magnetometer and gyroscope events
    // that follow, so the three sensors share one set of axes.
    bool swapped = false;
    int64_t lastGyroStamp = 0;
    bool hasGyroStamp = false;
    // Degrees turned about each axis since the scan started. They are added up in raw mode and
    // used for the log line in LogHeadTotals.
    double gyroSum[3] = {};
    uint32_t callbacks = 0;
    uint64_t callbackEvents = 0;
    // Cycles without a record since the last reactivation; the sixth makes Publish restart the
    // scan.
    int emptyCycles = 0;
} manager;

// Needed because both the manager thread and the reactor's DataReady count into stats.
std::mutex statsMutex;
GpsHalSensorsStats stats;

// A bare name makes dlopen search the linker's library paths; a name with a slash is opened as a
// path.
char libraryName[512] = "libsensorsgps.so";
char mountFile[512] = "/sys/devices/platform/acc_con/acc_file";
// FillMountState yields only 0 or 2, so 3 matches neither and the first successful read is
// reported.
int mountState = 3;

// ---- Sensor log file ----

std::mutex sensLogMutex;
FILE* sensLogFile = nullptr;
// Empty means that the next line picks a new name from the current time. The name outlives the
// open file, so a reopened log continues in the same file.
char sensLogName[600] = "";
int sensLogLines = 0;

// Adds one time-stamped line to the sensor log, opening the file on demand. Without a platform
// context there is no log directory, so the line is dropped. The function must not log itself,
// since it holds sensLogMutex.
void SensFileWrite(const char* line)
{
    std::lock_guard<std::mutex> lock(sensLogMutex);
    if (!config.log || adapter.hal == nullptr)
        return;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm local;
    time_t secs = tv.tv_sec;
    localtime_r(&secs, &local);
    if (sensLogName[0] == '\0')
        snprintf(sensLogName, sizeof sensLogName, "%s/sens-%04d-%02d-%02d-%02d%02d%02d.txt",
            adapter.hal->acLogDirectory, local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour, local.tm_min, local.tm_sec);
    // If the file cannot be opened, this line is lost but the name is kept, and the next line
    // tries again.
    if (sensLogFile == nullptr) {
        sensLogFile = fopen(sensLogName, "a");
        if (sensLogFile == nullptr)
            return;
    }
    fprintf(sensLogFile, "%02d:%02d:%02d.%03d %s", local.tm_hour, local.tm_min, local.tm_sec,
        (int)(tv.tv_usec / 1000), line);
    // Closing after 100 lines pushes the buffered text out to the file. The next line reopens it
    // in append mode under the same name.
    if (++sensLogLines >= 100) {
        fclose(sensLogFile);
        sensLogFile = nullptr;
        sensLogLines = 0;
    }
}

// Clearing the name as well as the handle is what makes the next line start a new file with a new
// time in its name.
void SensFileClose()
{
    std::lock_guard<std::mutex> lock(sensLogMutex);
    if (sensLogFile != nullptr)
        fclose(sensLogFile);
    sensLogFile = nullptr;
    sensLogName[0] = '\0';
    sensLogLines = 0;
}

// Formats once for both targets. Text beyond 1023 characters is cut, which also loses its line
// break.
void SensLogV(bool platformToo, const char* format, va_list args)
{
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    if (platformToo)
        GpsHalLogText(adapter.hal, line);
    SensFileWrite(line);
}

// The member pointer selects the counter, so one function does the locking for them all. It may be
// called with the collector mutex held, since it never takes that one itself.
void CountStat(uint32_t GpsHalSensorsStats::*field, uint32_t by = 1)
{
    std::lock_guard<std::mutex> lock(statsMutex);
    stats.*field += by;
}

// ---- Control bytes ----

void SendByte(int fd, uint8_t byte)
{
    // A negative descriptor means there is no pair to write to, so the byte is dropped without a
    // log line.
    if (fd < 0)
        return;
    ssize_t n;
    // A write interrupted by a signal has sent nothing; without the retry a start, stop or quit
    // command would be lost.
    do
        n = write(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n != 1)
        GpsHalSensLog("SENS_MGR: write error code %d", errno);
}

// ---- Events (manager thread) ----

float ReadFloat(const uint8_t* p)
{
    // Copying the bytes avoids reading a float through a pointer that may not be aligned or typed
    // for it.
    float v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Turn, turn rate and heading all come from the one turn detector, so any of the three switches is
// enough to feed and run it.
bool TurnFed() { return config.turnEnable || config.turnRateEnable || config.headingEnable; }

// Takes one event from raw bytes to the processors: it drops unusable values, settles the time
// base, turns the stamp into milliseconds since that base, then brings the axes and units into a
// common form by type.
void OnEvent(const uint8_t* e)
{
    int32_t type;
    int64_t stamp;
    std::memcpy(&type, e + kEventType, sizeof type);
    std::memcpy(&stamp, e + kEventStamp, sizeof stamp);
    float v[3] = {ReadFloat(e + kEventValues), ReadFloat(e + kEventValues + 4),
        ReadFloat(e + kEventValues + 8)};
    // A value that is not a number says nothing; the processors never see it.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
        CountStat(&GpsHalSensorsStats::skippedEvents);
        return;
    }
    // Only an accelerometer event can open the time base; after that an older stamp of any type
    // moves it back. With a base of 5,000,000,000 and a stamp of 4,990,000,000, the difference
    // would be -10 ms and wrap to a huge unsigned time; moving the base makes it 0.
    if (type == kTypeAccel && (!manager.hasBase || stamp < manager.base)) {
        manager.hasBase = true;
        manager.base = stamp;
    } else if (manager.hasBase && stamp < manager.base) {
        manager.base = stamp;
    }
    // Events that arrive before the first accelerometer event have no time to be placed at and are
    // dropped.
    if (!manager.hasBase)
        return;
    // An all-zero triple is dropped after the base has been settled, so it can still set the base.
    // A dropped gyroscope event leaves lastGyroStamp alone, so the next interval spans the gap.
    if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f)
        return;
    // Nanoseconds become whole milliseconds: a stamp 1,234,567,890 past the base gives t = 1234.
    // The seconds in ts are for the log lines only.
    uint32_t t = (uint32_t)((stamp - manager.base) / 1000000);
    double ts = t * 0.001;
    GpsHalTurnDetector& turn = GpsHalSensTurn();
    switch (type) {
    case kTypeAccel: {
        float x = v[0], y = v[1], z = v[2];
        // In raw mode the axes pass through as delivered and the swapped flag keeps its value.
        if (!config.rawAcclGyroEnable) {
            // When the y reading is 8 or more in either direction, gravity lies mostly along y and
            // the axes are rotated. A reading of (0.2, 9.8, 0.5) becomes x = 0.5, y = 0.2, z =
            // 9.8, which brings gravity onto z.
            if (!(y > -8.0f && y < 8.0f)) {
                x = v[2];
                y = v[0];
                z = v[1];
                manager.swapped = true;
            } else {
                manager.swapped = false;
            }
        }
        GpsHalSensFileLog("SENS_MGR: S:ACC: %.6f, %12.6f, %12.6f, %12.6f\n", ts, x, y, z);
        if (config.moEnable)
            GpsHalSensMotionMode().AddAccel(t, x, y, z);
        if (TurnFed()) {
            // The detector is told the axis choice before it gets the sample that the choice was
            // made from.
            turn.SetSwapped(manager.swapped);
            turn.AddAccel(t, x, y, z);
        }
        if (config.stepEnable)
            GpsHalSensStep().AddAccel(t, x, y, z);
        if (config.rawAcclGyroEnable)
            GpsHalSensRaw().AddAccel({{x, y, z}, t});
        break;
    }
    case kTypeMag: {
        float x = v[0], y = v[1], z = v[2];
        // Follows the choice made by the latest accelerometer event; a magnetometer reading says
        // nothing about gravity by itself.
        if (manager.swapped) {
            x = v[2];
            y = v[0];
            z = v[1];
        }
        GpsHalSensFileLog("SENS_MGR: S:MAG: %.6f, %12.3f, %12.3f, %12.3f\n", ts, x, y, z);
        if (TurnFed())
            turn.AddMag(t, x, y, z);
        if (config.stepEnable)
            GpsHalSensStep().AddMag(t, x, y, z);
        break;
    }
    case kTypeGyro: {
        // All three rates change sign, and a swapped device then gets the same rotation of axes as
        // the accelerometer.
        float x = -v[0], y = -v[1], z = -v[2];
        if (manager.swapped) {
            x = -v[2];
            y = -v[0];
            z = -v[1];
        }
        // 57.29578 turns radians into degrees. With a scale factor of 1, a delivered rate of 0.1
        // rad/s becomes -5.73 degrees per second after the sign change.
        float scale = config.gyroScaleFactor * 57.29578f;
        x *= scale;
        y *= scale;
        z *= scale;
        // The check at the top saw the unscaled values; multiplying a finite but very large one
        // can still overflow to infinity.
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
            CountStat(&GpsHalSensorsStats::skippedEvents); // beyond any rate a float holds
            return;
        }
        GpsHalSensFileLog("SENS_MGR: S:GYR: %.6f, %12.6f, %12.6f, %12.6f\n", ts, x, y, z);
        if (TurnFed())
            turn.AddGyro(t, x, y, z);
        if (config.rawAcclGyroEnable) {
            // The first gyroscope event of a scan has no predecessor, so its interval is 0 and it
            // adds a zero angle.
            double dt = manager.hasGyroStamp ? (stamp - manager.lastGyroStamp) * 1e-9 : 0.0;
            // Stored even when the interval is then rejected, so one long gap or backward stamp
            // does not spoil the event after it.
            manager.lastGyroStamp = stamp;
            manager.hasGyroStamp = true;
            // A stamp older than the last one gives no interval, so no angle.
            if (dt >= 0.0 && dt <= 1.0) {
                // The raw collector gets angles, not rates: 30 degrees per second over 0.02 s is
                // passed on as 0.6 degrees. An interval above one second is left out, because one
                // rate cannot stand for so long a gap.
                float ax = (float)(x * dt), ay = (float)(y * dt), az = (float)(z * dt);
                manager.gyroSum[0] += ax;
                manager.gyroSum[1] += ay;
                manager.gyroSum[2] += az;
                GpsHalSensRaw().AddGyro({{ax, ay, az}, t});
            }
        }
        break;
    }
    // Only the first value, the azimuth, is used; the other two are neither logged nor passed on.
    case kTypeOrientation:
        GpsHalSensFileLog("SENS_MGR: S:ORI: %.6f, %12.3f\n", ts, v[0]);
        if (TurnFed())
            turn.AddAzimuth(t, v[0]);
        break;
    default:
        break;
    }
}

// Handed to the library at its start and called with a packed array of events. The counters feed
// the log line that PollWindow writes at the end of its window.
void EventCallback(const void* events, int32_t count)
{
    if (events == nullptr || count <= 0)
        return;
    ++manager.callbacks;
    manager.callbackEvents += (uint64_t)count;
    const auto* bytes = static_cast<const uint8_t*>(events);
    for (int32_t i = 0; i < count; ++i)
        OnEvent(bytes + (size_t)i * kEventSize);
}

// ---- Publish (manager thread) ----

bool Append(const GpsHalSensRecList& list)
{
    // A list goes in whole or not at all, so a processor's records are never split. The log and
    // statistics locks are taken inside this one; neither of those paths takes the collector
    // mutex, so the order cannot invert.
    std::lock_guard<std::mutex> lock(collector.mutex);
    if (collector.count + list.count > GPSHAL_SENS_MAX_RECORDS) {
        GpsHalSensLog("SENS_MGR: DataCollector FULL !!!\n");
        CountStat(&GpsHalSensorsStats::dropped, list.count);
        return false;
    }
    std::memcpy(
        &collector.records[collector.count], list.records, sizeof(TpExtSensorData) * list.count);
    collector.count = (uint16_t)(collector.count + list.count);
    return true;
}

// One scratch list for the manager thread, kept off its stack. It holds the previous step's
// records until count is zeroed, so Publish does that before each fill.
GpsHalSensRecList& List()
{
    static GpsHalSensRecList list;
    return list;
}

// Adds a record only when the state differs from the last one seen, and returns the number added.
// If the file cannot be opened or read, the last state stands and nothing is added.
int FillMountState(GpsHalSensRecList* list)
{
    // Opened afresh for each check, so the read starts at the beginning of the file and sees its
    // current content.
    const zjx::unique_fd fd(open(mountFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        return 0;
    uint8_t byte = 0;
    ssize_t n = read(fd.get(), &byte, 1);
    if (n != 1)
        return 0;
    // Bit 2 of the first byte decides: 0x05 has it set and gives 2, 0x03 does not and gives 0.
    int state = (byte & 0x04) != 0 ? 2 : 0;
    if (state == mountState)
        return 0;
    mountState = state;
    GpsHalSensAddState(list, TP_EXT_SENS_MOUNT, state);
    return 1;
}

// With the sensor log on, the angles the gyroscope records carry (each record's rates summed
// and divided by its sample count) are added up over the process and logged beside the angles
// the events themselves added up since the scan started.
void LogHeadTotals(const GpsHalSensRecList& list)
{
    static double recordTotal[3] = {};
    if (!config.log)
        return;
    for (int i = 0; i < list.count; ++i) {
        const TpExtSensorData& r = list.records[i];
        // Relies on the three gyroscope kinds being consecutive, x first. Records of other kinds
        // fall outside 0 to 2 and are skipped.
        int axis = r.kind - TP_EXT_SENS_GYRO_X;
        if (axis < 0 || axis > 2 || r.sampleCount <= 0)
            continue;
        double sum = 0.0;
        for (int k = 0; k < r.sampleCount; ++k)
            sum += TpExtSensorGetFloat(r.samples[k].value);
        // Adds the mean of the record's samples: 2, 4 and 6 add 4 to the axis. The sample count
        // was checked above, so there is no division by zero.
        recordTotal[axis] += sum / r.sampleCount;
    }
    GpsHalSensFileLog("SENS_MGR: HEAD: (%12.6f, %12.6f) (%12.6f, %12.6f) (%12.6f, %12.6f)\n",
        recordTotal[0], manager.gyroSum[0], recordTotal[1], manager.gyroSum[1], recordTotal[2],
        manager.gyroSum[2]);
}

// Runs once after each poll window. Each enabled processor computes, fills the scratch list and
// has it appended to the collector; then the reactor is woken. Motion mode must come first,
// because its result steers the turn detector in the same cycle.
void Publish()
{
    GpsHalSensRecList& list = List();
    int produced = 0;
    if (config.moEnable) {
        list.count = 0;
        GpsHalMotionMode& mo = GpsHalSensMotionMode();
        mo.Compute();
        if (mo.Fill(&list) > 0) {
            GpsHalSensLog("SENS_MGR: FILL MO: %d\n", list.count);
            produced += list.count;
            (void)Append(list); // a full collector said so
            // Append leaves the list as it was, so the first sample can still be read here. The
            // value 1 tells the turn detector that there is no motion before its Compute runs
            // below.
            int32_t value = TpExtSensorGetInt(list.records[0].samples[0].value);
            GpsHalSensTurn().SetNoMotion(value == 1);
        }
    }
    if (TurnFed()) {
        list.count = 0;
        GpsHalTurnDetector& turn = GpsHalSensTurn();
        turn.Compute();
        int n = turn.Fill(&list);
        GpsHalSensLog("SENS_MGR: FILL MAG: %d\n", n);
        if (n > 0) {
            produced += n;
            (void)Append(list);
        }
    }
    if (config.stepEnable) {
        list.count = 0;
        GpsHalStepDetector& step = GpsHalSensStep();
        step.Compute();
        int n = step.Fill(&list);
        GpsHalSensLog("SENS_MGR: FILL STEP and HEADING: %d\n", n);
        if (n > 0) {
            produced += n;
            (void)Append(list);
        }
    }
    if (config.rawAcclGyroEnable) {
        GpsHalRawCollector& raw = GpsHalSensRaw();
        // Must come before both fills, which take their records from the same raw collector.
        raw.Decimate();
        list.count = 0;
        int n = raw.FillAccel(&list);
        GpsHalSensLog("SENS_MGR: FILL ACC: %d\n", n);
        if (n > 0) {
            produced += n;
            (void)Append(list);
        }
        list.count = 0;
        n = raw.FillGyro(&list);
        GpsHalSensLog("SENS_MGR: FILL GYR: %d\n", n);
        if (n > 0) {
            // Called while the list still holds the gyroscope records, before the mount step
            // empties it.
            LogHeadTotals(list);
            produced += n;
            (void)Append(list);
        }
    }
    // The mount state is reported for sensor type 1 only.
    if (config.type == 1) {
        list.count = 0;
        int n = FillMountState(&list);
        GpsHalSensLog("SENS_MGR: FILL MN: %d\n", n);
        if (n > 0) {
            produced += n;
            (void)Append(list);
        }
    }
    // Done in every cycle, also with raw mode off, so the next window starts with an empty raw
    // collector.
    GpsHalSensRaw().Reset();
    CountStat(&GpsHalSensorsStats::cycles);
    // Counts records produced, not records stored, so a full collector does not look like a silent
    // sensor. The count moves only in empty cycles, and the sixth one stops and starts the
    // library's scan.
    if (produced == 0 && ++manager.emptyCycles > 5) {
        GpsHalSensLog("SENS_MGR: REACTIVATE\n");
        if (manager.scanStop != nullptr)
            (void)manager.scanStop(); // the restart below is what counts
        if (manager.scanStart != nullptr) {
            GpsHalSensLog("SENS_MGR: reactivate_sensors\n");
            (void)manager.scanStart();
        }
        manager.emptyCycles = 0;
        CountStat(&GpsHalSensorsStats::reactivations);
    }
    GpsHalSensLog("SENS_MGR: READY\n");
    GpsHalSensLog("SENS_MGR: signal data ready write(%d)\n", manager.threadFd.get());
    // Sent even when nothing was produced; DataReady returns at once if the collector is empty.
    SendByte(manager.threadFd.get(), kCmdReady);
}

double WallSeconds() { return zjx::now_ms() * 0.001; }

// Polls the library for usagePercent of one second and leaves the rest as the thread's waiting
// time. At 80 percent the loop ends once 800 ms have passed, and pollWaitMs becomes about 200. The
// time is checked after each poll, so a slow poll can overrun the share.
void PollWindow()
{
    double t0 = WallSeconds();
    double t = t0;
    while (manager.mainScanning.load()) {
        if (manager.pollData != nullptr && manager.pollData() < 0) {
            // The library failed this poll: the rest of the window is waited out instead of
            // spun, so a failing library costs no processor time.
            t = WallSeconds();
            break;
        }
        t = WallSeconds();
        if ((t - t0) * 1000.0 >= config.usagePercent * 10.0)
            break;
    }
    // A window without callbacks would otherwise divide by zero.
    double mean = manager.callbacks != 0 ? (double)manager.callbackEvents / manager.callbacks : 0;
    GpsHalSensLog(
        "SENS_MGR: %.6lf seconds elapsed (%d, %d)\n", t - t0, (int)manager.callbacks, (int)mean);
    manager.callbacks = 0;
    manager.callbackEvents = 0;
    // Based on the time really used: a window that ran 830 ms leaves 170, and one cut short by a
    // failed poll leaves nearly the full second.
    double wait = (1.0 - (t - t0)) * 1000.0;
    // Clamped at 0 because a negative timeout makes poll wait without end.
    manager.pollWaitMs = wait > 0.0 ? (int)wait : 0;
}

// One poll call serves as both timer and command queue: a timeout starts the next window, and a
// readable descriptor brings a command. Commands are therefore handled between windows, never
// during a publish.
void* ThreadMain(void*)
{
    for (;;) {
        struct pollfd p = {manager.threadFd.get(), POLLIN, 0};
        int r = poll(&p, 1, zjx::real_wait_ms(manager.pollWaitMs));
        if (r == 0) {
            // The idle value; PollWindow replaces it with the rest of the second while a scan is
            // on.
            manager.pollWaitMs = 1000;
            if (manager.threadScanning) {
                PollWindow();
                Publish();
            }
            continue;
        }
        if (r < 0) {
            if (errno == EINTR)
                continue;
            GpsHalSensLog("SENS_MGR: poll() ret = %d\n", r);
            GpsHalSensLog("SENS_MGR: poll() unexpected error\n");
            continue;
        }
        uint8_t byte = 0;
        ssize_t n = read(manager.threadFd.get(), &byte, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            // The main end is gone: nothing can command this thread any more.
            GpsHalSensLog("SENS_MGR: STOP thread\n");
            return nullptr;
        }
        if (byte == kCmdQuit) {
            GpsHalSensLog("SENS_MGR: CMD: thread quitting on demand\n");
            GpsHalSensLog("SENS_MGR: STOP thread\n");
            return nullptr;
        }
        if (byte == kCmdStart) {
            // Stamps of the new scan may have nothing to do with the old ones, so the time base,
            // gyroscope interval and angle sums start over before the library is told to scan.
            manager.hasBase = false;
            manager.base = 0;
            manager.hasGyroStamp = false;
            manager.lastGyroStamp = 0;
            manager.gyroSum[0] = manager.gyroSum[1] = manager.gyroSum[2] = 0.0;
            GpsHalSensLog("SENS_MGR: CMD: thread start scan\n");
            if (manager.scanStart != nullptr)
                (void)manager.scanStart(); // a failed start shows as empty cycles
            GpsHalSensLog("SENS_MGR: activate_sensors\n");
            manager.threadScanning = true;
            // Makes the next poll return at once, so the first window starts without delay unless
            // another command is already queued.
            manager.pollWaitMs = 0;
        } else if (byte == kCmdStop) {
            GpsHalSensLog("SENS_MGR: CMD: thread stop scan\n");
            if (manager.scanStop != nullptr)
                (void)manager.scanStop(); // scanning ends here either way
            GpsHalSensLog("SENS_MGR: deactivate_sensors\n");
            // Closed after the last message of the scan, so that message still goes to this scan's
            // file.
            SensFileClose();
            manager.threadScanning = false;
            manager.pollWaitMs = 1000;
        }
    }
}

// Runs on the reactor. The byte's value is not examined, since ready is the only one sent in this
// direction.
int OnMainReadable(GpsHalConfig*, int fd, uint32_t)
{
    uint8_t byte;
    // MSG_DONTWAIT keeps the reactor from blocking if the descriptor turns out to hold no message.
    ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
    // A ready byte still queued when the scan is stopped is read and dropped without calling back.
    if (n == 1 && manager.mainScanning.load() && manager.ready != nullptr)
        manager.ready(adapter.hal);
    return 0;
}

// Must not run while the thread can still call into the library. The pointers are cleared because
// they would point into unloaded code, and calling it again does nothing further.
void CloseLibrary()
{
    if (manager.library != nullptr) {
        dlclose(manager.library);
        GpsHalSensLog("SENS_MGR: sensors_uninit\n");
    }
    manager.library = nullptr;
    manager.start = nullptr;
    manager.quit = manager.scanStart = manager.scanStop = manager.pollData = nullptr;
}

int SensorsInit()
{
    GpsHalSensLog("SENS_MGR: lib: %s\n", libraryName);
    // RTLD_NOW resolves the library's symbols at load, so a missing dependency fails here instead
    // of at a first call during a scan.
    manager.library = dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (manager.library == nullptr) {
        const char* why = dlerror();
        GpsHalSensLog(
            "SENS_MGR: load: module=%s %s\n", libraryName, why != nullptr ? why : "unknown");
        return -1;
    }
    manager.start = reinterpret_cast<NdkStartFn>(dlsym(manager.library, "NdkSensorsStart"));
    manager.quit = reinterpret_cast<NdkVoidFn>(dlsym(manager.library, "NdkSensorsQuit"));
    manager.scanStart = reinterpret_cast<NdkVoidFn>(dlsym(manager.library, "NdkSensorsScanStart"));
    manager.scanStop = reinterpret_cast<NdkVoidFn>(dlsym(manager.library, "NdkSensorsScanStop"));
    manager.pollData = reinterpret_cast<NdkVoidFn>(dlsym(manager.library, "NdkSensorsPollData"));
    GpsHalSensLog("SENS_MGR: ndkSensorsStart    : %p\n", reinterpret_cast<void*>(manager.start));
    GpsHalSensLog("SENS_MGR: ndkSensorsQuit     : %p\n", reinterpret_cast<void*>(manager.quit));
    GpsHalSensLog(
        "SENS_MGR: ndkSensorsScanStart: %p\n", reinterpret_cast<void*>(manager.scanStart));
    GpsHalSensLog("SENS_MGR: ndkSensorsScanStop : %p\n", reinterpret_cast<void*>(manager.scanStop));
    GpsHalSensLog("SENS_MGR: ndkSensorsPollData : %p\n", reinterpret_cast<void*>(manager.pollData));
    // Only the start function is required. The other four may be missing, and their callers test
    // for null first.
    if (manager.start == nullptr) {
        GpsHalSensLog("SENS_MGR: load: couldn't find symbols\n");
        CloseLibrary();
        return -1;
    }
    return 0;
}

// Also undoes a half-finished start: without a pair the byte goes nowhere, and without a thread
// the join is skipped. The descriptors are closed after the join because the thread polls and
// reads its end until it returns.
void StopThread()
{
    SendByte(manager.mainFd.get(), kCmdQuit);
    if (manager.threadRunning) {
        // The library is closed only once the thread is out of it.
        pthread_join(manager.thread, nullptr);
        manager.threadRunning = false;
    }
    manager.mainFd.reset();
    manager.threadFd.reset();
}

void LogConfig()
{
    char text[1024];
    snprintf(text, sizeof text,
        "SENS_MGR: CONFIG:\nSensorsLog=%d\nSensorsType=%d (%d)\nSensorsMask=0x%02X\n"
        "SensorsProcessing=%d\nSensorsUsagePercent=%d\nSensorsTimePeriodMs=%d\n"
        "SensorsMoEnable=%d\nSensorsTurnEnable=%d\nSensorsTurnRateEnable=%d\n"
        "SensorsHeadingEnable=%d\nSensorsStepEnable=%d\nSensorsRawAcclGyroEnable=%d\n"
        "SensorsCompasCount=%d\nSensorsAccelCount=%d\nSensorsTurnSigma=%f\n"
        "SensorsTurnAngleMin=%f\nSensorsTurnAngleMax=%f\nSensorsAccelMax=%f\n"
        "SensorsNoTurnDelay=%d\nSensorsUserStepSize=%f\nSensorsGyroScaleFactor=%f\n"
        "SensorsEnable=%d\nSensorsStart=%d\n",
        (int)config.log, (int)config.type, (int)manager.type, (unsigned)config.mask,
        (int)config.processing, (int)config.usagePercent, (int)config.periodMs,
        (int)config.moEnable, (int)config.turnEnable, (int)config.turnRateEnable,
        (int)config.headingEnable, (int)config.stepEnable, (int)config.rawAcclGyroEnable,
        (int)config.compasCount, (int)config.accelCount, config.turnSigma, config.turnAngleMin,
        config.turnAngleMax, config.accelMax, (int)config.noTurnDelay, config.userStepSize,
        config.gyroScaleFactor, (int)config.enable, (int)config.start);
    // Passed as an argument and not as the format, so a percent sign in the text could not be
    // taken for a conversion.
    GpsHalSensLog("%s", text);
}

// ---- Adapter ----

void DataReady(GpsHalConfig*)
{
    // While sensors are not started, records stay in the collector and the engine is not called.
    if (!config.start)
        return;
    // Held across the engine call, because the batch points straight at the collector's array;
    // Append has to wait until the engine has returned.
    std::lock_guard<std::mutex> lock(collector.mutex);
    uint16_t count = collector.count;
    if (count == 0)
        return;
    GpsHalSensLog("SENS_ARP: sens# = %d\n", count);
    if (adapter.engine != nullptr) {
        TpSensorBatch batch;
        batch.count = count;
        batch.records = collector.records;
        (void)adapter.engine->SetSensorData(&batch); // the engine keeps what it takes
    }
    CountStat(&GpsHalSensorsStats::batches);
    CountStat(&GpsHalSensorsStats::records, count);
    // The collector is emptied whatever the engine answered, and also when there is no engine, so
    // it cannot stay full of old records.
    collector.count = 0;
}

// The object is static, so there is nothing for AdapterDestroy to free.
void* AdapterCreate()
{
    GpsHalSensLog("SENS_ARP: create\n");
    return &adapter;
}

void AdapterDestroy(void*, TpEngine*)
{
    GpsHalSensLog("SENS_ARP: destroy\n");
    // The scan is stopped before the manager quits. The pointers are cleared afterwards, because
    // the shutdown messages still need the platform context.
    if (adapter.initialised) {
        MgrSensorsScanStop();
        MgrSensorsQuit();
    }
    adapter.hal = nullptr;
    adapter.engine = nullptr;
    adapter.initialised = false;
}

void AdapterConfigKey(void*, const char* key, const char* value)
{
    (void)GpsHalSensorsConfigKey(key, value);
}

void HalSensorsInit()
{
    GpsHalSensLog("SENS_ARP: HalSensorsInit: start\n");
    // Does nothing once the manager has started. A failed start leaves the flag false, so the next
    // AdapterStart tries again.
    if (!adapter.initialised)
        adapter.initialised = MgrSensorsStart(adapter.hal, config.type, DataReady) == 0;
    GpsHalSensLog("SENS_ARP: HalSensorsInit: done %d\n", (int)adapter.initialised);
}

void AdapterStart(void*, TpEngine* engine)
{
    adapter.engine = engine;
    // Looked up before the manager starts, because both the log and the manager's ready callback
    // use it.
    if (adapter.hal == nullptr)
        adapter.hal = GpsHalJob().platformOf != nullptr ? GpsHalJob().platformOf(engine) : nullptr;
    GpsHalSensLog("SENS_ARP: SENSORS init\n");
    HalSensorsInit();
    // Covers a start that was configured, or requested before the manager existed.
    if (config.start && adapter.initialised)
        MgrSensorsScanStart();
}

const TpctAdapter sensorsAdapter
    = {AdapterCreate, AdapterDestroy, AdapterConfigKey, AdapterStart, GPSHAL_EVT_TICK, nullptr};

// Only the exact text "true" counts; "TRUE", "1" and an empty value give false.
bool ParseBool(const char* v) { return std::strcmp(v, "true") == 0; }

} // namespace

// ---- Shared with the processors ----

void GpsHalSensLog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SensLogV(true, format, args);
    va_end(args);
}

void GpsHalSensFileLog(const char* format, ...)
{
    // Returns before any formatting, which matters because this is called for each accepted event.
    if (!config.log)
        return;
    va_list args;
    va_start(args, format);
    SensLogV(false, format, args);
    va_end(args);
}

namespace {
// One instance of each processor. The turn detector is constructed with the sensor configuration.
struct Processors {
    GpsHalMotionMode mo;
    GpsHalRawCollector raw;
    GpsHalStepDetector step;
    GpsHalTurnDetector turn{config};
};
// Builds the processors at first use, and again after a reset. References handed out by the
// accessors below stay valid until that reset.
std::optional<Processors>& TheProcessors()
{
    static std::optional<Processors> p;
    if (!p)
        p.emplace();
    return p;
}
} // namespace

GpsHalMotionMode& GpsHalSensMotionMode() { return TheProcessors()->mo; }
GpsHalRawCollector& GpsHalSensRaw() { return TheProcessors()->raw; }
GpsHalStepDetector& GpsHalSensStep() { return TheProcessors()->step; }
GpsHalTurnDetector& GpsHalSensTurn() { return TheProcessors()->turn; }

// reach-kept: test hook: the tests start the processors afresh
void GpsHalSensorsResetForTest()
{
    // Destroys the processors; the next accessor call builds new ones, and references taken
    // earlier must not be used.
    TheProcessors().reset();
    std::lock_guard<std::mutex> lock(statsMutex);
    stats = GpsHalSensorsStats();
    mountState = 3;
    manager.emptyCycles = 0;
}

// Copies the fix under the lock that GpsHalSensorsFixInput holds while storing it, so the manager
// thread cannot see a half-written one. The mutex is not recursive, so a caller must not already
// hold it.
void GpsHalTurnDetector::ReadFix(GpsHalSensFix* fix) const
{
    std::lock_guard<std::mutex> lock(collector.mutex);
    *fix = fix_;
}

// ---- Public ----

const TpctAdapter* GpsHalSensorsAdapter() { return &sensorsAdapter; }

// reach-kept: test hook: the tests set the sensor configuration directly
GpsHalSensorsConfig& GpsHalSensorsCfg() { return config; }

// Takes a key such as "SensorsMask" by matching what follows the seven-letter prefix, and returns
// false for a key it does not know. The mask is read as hexadecimal, so "1F" gives 31; the other
// integers are decimal. Text that does not begin with a number gives 0.
bool GpsHalSensorsConfigKey(const char* key, const char* value)
{
    if (key == nullptr || value == nullptr || std::strncmp(key, "Sensors", 7) != 0)
        return false;
    GpsHalSensorsConfig& c = config;
    const char* k = key + 7;
    bool taken = true;
    if (std::strcmp(k, "Type") == 0)
        c.type = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "Mask") == 0)
        c.mask = (uint32_t)std::strtoul(value, nullptr, 16);
    else if (std::strcmp(k, "Processing") == 0)
        c.processing = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "UsagePercent") == 0)
        c.usagePercent = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "TimePeriodMs") == 0)
        c.periodMs = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "MoEnable") == 0)
        c.moEnable = ParseBool(value);
    else if (std::strcmp(k, "TurnEnable") == 0)
        c.turnEnable = ParseBool(value);
    else if (std::strcmp(k, "TurnRateEnable") == 0)
        c.turnRateEnable = ParseBool(value);
    else if (std::strcmp(k, "HeadingEnable") == 0)
        c.headingEnable = ParseBool(value);
    else if (std::strcmp(k, "StepEnable") == 0)
        c.stepEnable = ParseBool(value);
    else if (std::strcmp(k, "RawAcclGyroEnable") == 0)
        c.rawAcclGyroEnable = ParseBool(value);
    else if (std::strcmp(k, "Log") == 0)
        c.log = ParseBool(value);
    else if (std::strcmp(k, "CompasCount") == 0)
        c.compasCount = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "AccelCount") == 0)
        c.accelCount = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "TurnSigma") == 0)
        c.turnSigma = std::strtof(value, nullptr);
    else if (std::strcmp(k, "TurnAngleMin") == 0)
        c.turnAngleMin = std::strtof(value, nullptr);
    else if (std::strcmp(k, "TurnAngleMax") == 0)
        c.turnAngleMax = std::strtof(value, nullptr);
    else if (std::strcmp(k, "AccelMax") == 0)
        c.accelMax = std::strtof(value, nullptr);
    else if (std::strcmp(k, "NoTurnDelay") == 0)
        c.noTurnDelay = (int32_t)std::strtol(value, nullptr, 10);
    else if (std::strcmp(k, "UserStepSize") == 0)
        c.userStepSize = std::strtof(value, nullptr);
    else if (std::strcmp(k, "GyroScaleFactor") == 0)
        c.gyroScaleFactor = std::strtof(value, nullptr);
    else if (std::strcmp(k, "Enable") == 0)
        c.enable = ParseBool(value);
    else if (std::strcmp(k, "Start") == 0)
        c.start = ParseBool(value);
    else
        taken = false;
    if (taken)
        GpsHalSensLog("SENS_ARP: CONFIG: %s = %s\n", key, value);
    return taken;
}

void GpsHalOverrideSensorsEnable(GpsHalConfig*, bool on)
{
    // Has an effect only once the adapter has started. It decides whether later start requests are
    // accepted and does not stop a running scan.
    if (!adapter.initialised)
        return;
    GpsHalSensLog("SENS_ARP: (%s): %d\n", __func__, (int)on);
    config.enable = on;
}

void GpsHalSensorsStartRequest(GpsHalConfig*)
{
    if (!config.enable)
        return;
    GpsHalSensLog("SENS_ARP: (%s)\n", __func__);
    MgrSensorsScanStart();
    // Set even if the manager is not running yet; AdapterStart then begins the scan. DataReady
    // also needs this flag before it passes records on.
    config.start = true;
}

void GpsHalSensorsStopRequest(GpsHalConfig*)
{
    // Tests the start flag and not the enable flag, so a scan can still be stopped after sensors
    // were disabled.
    if (!config.start)
        return;
    GpsHalSensLog("SENS_ARP: (%s)\n", __func__);
    // Cleared first, so records that become ready during the stop are no longer handed to the
    // engine.
    config.start = false;
    MgrSensorsScanStop();
}

void GpsHalSensorsFixInput(GpsHalConfig*, const TpPe_FixStatus* fix)
{
    // Without a running manager nothing would use the fix, so the processors are not touched.
    if (!adapter.initialised || !manager.initialised || fix == nullptr)
        return;
    GpsHalSensFix f;
    f.present = true;
    f.positionValid = fix->positionValid;
    // Reduced to a flag: a fix that used 7 satellites gives 1, and one that used none gives 0.
    f.measured = fix->usedSvCount != 0 ? 1 : 0;
    f.fixFlags = fix->fixFlags;
    f.courseValid = fix->courseValid;
    f.courseDeg = fix->courseDeg;
    f.courseUncertainty = fix->courseUncertainty;
    // Pairs with ReadFix, which copies the fix on the other side under the same mutex.
    std::lock_guard<std::mutex> lock(collector.mutex);
    GpsHalSensTurn().SetFix(f);
    GpsHalSensMotionMode().SetPositionContext(fix->speedValid != 0, fix->speedKnots);
}

// Brings the parts up in order of dependence: library, socket pair, thread, reactor watch and last
// the library's own start. Any failure tears down what was built and returns -1, so a later call
// can try again.
int MgrSensorsStart(GpsHalConfig* platform, int32_t type, GpsHalSensorsReadyCb ready)
{
    if (adapter.hal == nullptr)
        adapter.hal = platform;
    GpsHalSensLog("SENS_MGR: %s\n", __func__);
    // A repeated call reports success but keeps the type and callback of the first one.
    if (manager.initialised)
        return 0;
    // These fields are set before the thread exists, so it starts with the right values.
    manager.threadScanning = false;
    manager.type = type;
    manager.ready = ready;
    manager.pollWaitMs = 1000;
    int loaded = SensorsInit();
    GpsHalSensLog("SENS_MGR: sensors_init: %d\n", loaded);
    if (loaded != 0)
        return -1;
    // Records the stage that failed: 1 the pair, 2 the thread, 3 the reactor watch, 4 the
    // library's start. The cleanup below depends on it.
    int err = 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        GpsHalSensLog("SENS_MGR: Error opening socketpair %d(%s)\n", errno, strerror(errno));
        err = 1;
    } else {
        manager.mainFd.reset(fds[0]);
        manager.threadFd.reset(fds[1]);
        int rc = pthread_create(&manager.thread, nullptr, ThreadMain, nullptr);
        if (rc != 0) {
            GpsHalSensLog("SENS_MGR: error creating thread %d(%s)\n", rc, strerror(rc));
            err = 2;
        } else {
            manager.threadRunning = true;
            if (tpgps_event_add(GPSHAL_EV_READ, manager.mainFd.get(), OnMainReadable) != 0)
                err = 3;
            else
                GpsHalSensLog("SENS_MGR: %s add event signal_sensors_data_available\n", __func__);
        }
    }
    GpsHalSensLog("SENS_MGR: err = %d\n", err);
    if (err == 0) {
        LogConfig();
        int started = manager.start(config.mask, config.periodMs, EventCallback);
        if (started < 0) {
            // The library refused to start: nothing will ever arrive, so the manager is not
            // started (the fixes keep to the satellites).
            GpsHalSensLog("SENS_MGR: ndkSensorsStart failed %d\n", started);
            err = 4;
        }
    }
    if (err != 0) {
        // Only stage 4 is reached with the watch in place. It has to be removed before StopThread
        // closes the descriptor.
        if (err == 4)
            (void)tpgps_event_remove(GPSHAL_EV_READ, manager.mainFd.get(), OnMainReadable);
        // The thread is joined before the library is closed, so no code is unloaded while the
        // thread could be inside it.
        StopThread();
        CloseLibrary();
        GpsHalSensLog("SENS_MGR: %s error\n", __func__);
        return -1;
    }
    // Set last; until then the scan and quit functions return without doing anything.
    manager.initialised = true;
    return 0;
}

void MgrSensorsScanStart()
{
    if (!manager.initialised)
        return;
    // The event statistics (time base, last gyroscope time, gyroscope sums) belong to the
    // manager thread: it clears them when it takes the start byte, before any event of the
    // new scan.
    SendByte(manager.mainFd.get(), kCmdStart);
    manager.mainScanning.store(true);
}

void MgrSensorsScanStop()
{
    if (!manager.initialised)
        return;
    // Cleared before the byte is sent, so a running poll window ends soon and the thread gets back
    // to reading commands. It also silences ready bytes still on their way.
    manager.mainScanning.store(false);
    SendByte(manager.mainFd.get(), kCmdStop);
}

void MgrSensorsQuit()
{
    if (!manager.initialised)
        return;
    // Ends the poll loop as in a scan stop, so that the join in StopThread does not wait for a
    // whole window.
    manager.mainScanning.store(false);
    (void)tpgps_event_remove(GPSHAL_EV_READ, manager.mainFd.get(), OnMainReadable); // gone with it
    // The library's quit releases a poll that is still waiting; the thread then reads the quit
    // byte, and only after it ended is the library closed.
    if (manager.quit != nullptr)
        (void)manager.quit();
    StopThread();
    CloseLibrary();
    manager.initialised = false;
    // The thread has ended, so nothing can be appended any more. Emptying the collector keeps
    // leftover records from reaching the engine after a later start.
    std::lock_guard<std::mutex> lock(collector.mutex);
    collector.count = 0;
}

// reach-kept: test hook: the tests wait for the manager thread's start
bool MgrSensorsInitialised() { return manager.initialised; }

// reach-kept: test hook: the tests load their stand-in sensor library
void GpsHalSensorsSetLibrary(const char* nameOrPath)
{
    (void)TpStrCopy(
        libraryName, sizeof libraryName, nameOrPath != nullptr ? nameOrPath : "libsensorsgps.so");
}

// reach-kept: test hook: the tests give their own mount-state file
void GpsHalSensorsSetMountFile(const char* path)
{
    (void)TpStrCopy(mountFile, sizeof mountFile, path);
    // Forgets the state read from the previous file, so the first read of the new one is reported
    // even if it is the same.
    mountState = 3;
}

// reach-kept: test hook: the tests read the processors' statistics
GpsHalSensorsStats GpsHalSensorsGetStats()
{
    // The copy is made under the lock, so the counters in it belong to one moment.
    std::lock_guard<std::mutex> lock(statsMutex);
    return stats;
}
