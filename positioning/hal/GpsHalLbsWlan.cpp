// The WLAN scan thread. It owns the scanning flag; the reactor and the thread share only the
// socket pair, and the settings are written before the thread starts.
#include "GpsHalLbsWlan.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "zjx/base/fd.h"

namespace {

struct ScanState {
    pthread_t thread = {};
    bool threadRunning = false;
    zjx::unique_fd control[2]; // the reactor's end, the thread's end
    bool scanning = false;     // the thread's own
    void (*dataReady)() = nullptr;
    char file[256] = "";
    char cmd[256] = "";
    int intervalS = 5;
};

ScanState state;

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    GpsHalLogV(nullptr, format, args);
    va_end(args);
}

void SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0)
        (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Runs one command line through the shell and drains its output.
void RunDrained(const char* line)
{
    FILE* pipe = popen(line, "r");
    if (pipe == nullptr)
        return; // a command that does not start drains as empty
    char text[512];
    while (fgets(text, sizeof text, pipe) != nullptr) { }
    (void)pclose(pipe);
}

// A command line too long for its 270 characters is not run cut: the tool would get another
// command, or the shell another file.
bool Build(char (&line)[LBSHAL_WLAN_CMD_SIZE], const char* tail)
{
    const int n = snprintf(line, sizeof line, "%s%s", state.cmd, tail);
    if (n < 0 || n >= static_cast<int>(sizeof line)) {
        Log("WLAN: command line longer than %d characters: not run\n", LBSHAL_WLAN_CMD_SIZE - 1);
        return false;
    }
    return true;
}

void wlan_start_scan_query()
{
    char line[LBSHAL_WLAN_CMD_SIZE];
    if (Build(line, " scan"))
        RunDrained(line);
    timespec second = {1, 0};
    while (nanosleep(&second, &second) != 0 && errno == EINTR) { }
    char tail[LBSHAL_WLAN_CMD_SIZE + 16];
    const int n = snprintf(tail, sizeof tail, " scan_results >%s", state.file);
    if (n > 0 && n < static_cast<int>(sizeof tail) && Build(line, tail))
        RunDrained(line);
    const uint8_t notice = 3;
    if (write(state.control[1].get(), &notice, 1) != 1)
        Log("WLAN: write error code %d", errno);
}

void* ScanThread(void*)
{
    const int fd = state.control[1].get();
    SetNonBlocking(fd);
    const int timeoutMs = state.intervalS * 1000;
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        const int rc = poll(&p, 1, timeoutMs);
        if (p.revents != 0)
            Log("WLAN: poll() revents in fd[0](%d) = 0x%x\n", fd, p.revents);
        if (rc < 0) {
            const int error = errno;
            Log("WLAN: poll() ret = %d\n", rc);
            if (error != EINTR)
                Log("WLAN: poll() unexpected error: %s\n", strerror(error));
            continue;
        }
        if (rc > 0) {
            Log("WLAN: poll() ret = %d\n", rc);
            uint8_t command = 255;
            ssize_t n;
            do {
                n = read(fd, &command, 1);
                const int error = n < 0 ? errno : 0;
                Log("WLAN: poll() Command Read from s->control[1] (fd:%d) is %d retvalue=%d "
                    "errno=%d `%s'\n",
                    fd, command, static_cast<int>(n), error, strerror(error));
                if (n < 0 && error != EINTR)
                    break;
            } while (n < 0);
            if (n == 0) {
                // The reactor's end is gone: nobody can stop this thread any more.
                Log("WLAN: thread quitting on demand\n");
                return nullptr;
            }
            if (command == 0) {
                Log("WLAN: thread quitting on demand\n");
                return nullptr;
            }
            if (command == 1) {
                Log("WLAN: thread start scan\n");
                state.scanning = true;
            } else if (command == 2) {
                Log("WLAN: thread stop scan\n");
                state.scanning = false;
            }
        }
        if (state.scanning) {
            Log("WLAN: wlan_start_scan_query\n");
            wlan_start_scan_query();
        }
    }
}

void CloseControl()
{
    for (zjx::unique_fd& fd : state.control)
        fd.reset();
}

int SendCommand(const char* name, uint8_t command)
{
    Log("WLAN: %s\n", name);
    Log("WLAN: %s cmd sent : %d\n", name, command);
    if (!state.control[0].ok())
        return -1;
    return static_cast<int>(write(state.control[0].get(), &command, 1));
}

} // namespace

int HalLbsWlanStart(void (*dataReady)(), const char* file, const char* cmd, int intervalS)
{
    Log("WLAN: %s\n", "HalLbsWlanStart");
    Log("WLAN: get_scan_info\n");
    if (state.threadRunning)
        HalLbsWlanQuit();
    state.dataReady = dataReady;
    snprintf(state.file, sizeof state.file, "%s", file != nullptr ? file : "");
    snprintf(state.cmd, sizeof state.cmd, "%s", cmd != nullptr ? cmd : "");
    state.intervalS = intervalS > 0 ? intervalS : 1;
    state.scanning = false;
    Log("WLAN: s->cmd:  %s\n", state.cmd);
    Log("WLAN: s->file: %s\n", state.file);
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        Log("WLAN: Error opening socketpair %d(%s)\n", errno, strerror(errno));
        return -1;
    }
    state.control[0].reset(ends[0]);
    state.control[1].reset(ends[1]);
    const int rc = pthread_create(&state.thread, nullptr, ScanThread, nullptr);
    if (rc != 0) {
        Log("WLAN: error creating thread %d(%s)\n", rc, strerror(rc));
        CloseControl();
        return -1;
    }
    state.threadRunning = true;
    Log("WLAN: %s add event signal_wlan_data_available\n", "HalLbsWlanStart");
    Log("WLAN: tpgps_event_add: wlan(scan): flags=0x%x, event=%d, callback=%p\n", GPSHAL_EV_READ,
        state.control[0].get(), reinterpret_cast<void*>(HalLbsWlanDataReady));
    if (tpgps_event_add(GPSHAL_EV_READ, state.control[0].get(), HalLbsWlanDataReady) != 0)
        Log("WLAN: the reactor has no room for the scan notices\n");
    Log("WLAN: %s done\n", "HalLbsWlanStart");
    return 0;
}

int HalLbsWlanScanStart() { return SendCommand("HalLbsWlanScanStart", 1); }
int HalLbsWlanScanStop() { return SendCommand("HalLbsWlanScanStop", 2); }

void HalLbsWlanQuit()
{
    if (!state.threadRunning)
        return;
    (void)SendCommand("HalLbsWlanQuit", 0);
    (void)pthread_join(state.thread, nullptr);
    state.threadRunning = false;
    Log("WLAN: %s remove event signal_wlan_data_available\n", "HalLbsWlanQuit");
    (void)tpgps_event_remove(GPSHAL_EV_READ, state.control[0].get(), HalLbsWlanDataReady);
    CloseControl();
}

int HalLbsWlanDataReady(GpsHalConfig*, int fd, uint32_t)
{
    Log("WLAN: signal data ready received\n");
    SetNonBlocking(fd);
    uint8_t notice = 0;
    const ssize_t n = read(fd, &notice, 1);
    Log("WLAN: signal data read(%d)\n", n == 1 ? notice : -1);
    if (n == 1 && state.dataReady != nullptr)
        state.dataReady();
    return 0;
}

// reach-kept: test hook: the tests read the scan thread's two descriptors
void HalLbsWlanControl(int* reactorEnd, int* threadEnd)
{
    if (reactorEnd != nullptr)
        *reactorEnd = state.control[0].get();
    if (threadEnd != nullptr)
        *threadEnd = state.control[1].get();
}
