// Power sequencing of the chip. No failure here stops anything: a missing line file is logged
// and the sequence goes on; the chip link open that follows shows whether the chip answers.
#include "GpsHalPower.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

void SleepMs(int ms)
{
    if (ms <= 0)
        return;
    struct timespec delay = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) { }
}

void WriteLine(GpsHalConfig* platform, int line, const char* text)
{
    const zjx::unique_fd fd(GpsHalGpioOpen(platform, line));
    if (!fd.ok())
        return;
    if (write(fd.get(), text, 2) != 2)
        GpsHalLog(platform, "Error writting to GPIO %d: (%s) \n", line, strerror(errno));
}

} // namespace

int GpsHalRfkillFindIn(const char* classDir, const char* type, char* path, size_t size)
{
    DIR* dir = opendir(classDir);
    if (dir == nullptr)
        return 1;
    size_t typeLength = strnlen(type, 32);
    int result = 1;
    while (struct dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, "rfkill", 6) != 0)
            continue;
        char typePath[512];
        snprintf(typePath, sizeof typePath, "%s/%s/type", classDir, entry->d_name);
        char text[33] = {};
        ssize_t got;
        {
            const zjx::unique_fd fd(open(typePath, O_RDONLY | O_CLOEXEC));
            if (!fd.ok())
                continue;
            got = read(fd.get(), text, 32);
        }
        if (got <= 0)
            continue;
        if ((size_t)got >= typeLength && strncmp(text, type, typeLength) == 0) {
            snprintf(path, size, "%s/%s/state", classDir, entry->d_name);
            result = 0;
            break;
        }
    }
    closedir(dir);
    return result;
}

int GpsHalRfkillFind(const char* type, char* path, size_t size)
{
    return GpsHalRfkillFindIn("/sys/class/rfkill", type, path, size);
}

int GpsHalGpioOpen(GpsHalConfig* platform, int line)
{
    const char* path = nullptr;
    if (line == GPSHAL_LINE_RESET) {
        path = platform->gpioNResetPath;
    } else if (line == GPSHAL_LINE_STANDBY) {
        if (platform->rfkillNStdby[0] != '\0')
            GpsHalRfkillFind(
                platform->rfkillNStdby, platform->gpioNStdbyPath, sizeof platform->gpioNStdbyPath);
        path = platform->gpioNStdbyPath;
    }
    if (path == nullptr || path[0] == '\0') {
        GpsHalLog(platform, "No GPIO file for %d\n", line);
        return -1;
    }
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        GpsHalLog(platform, "%s %d Error opening file: %s (%s) \n", __FILE__, __LINE__, path,
            strerror(errno));
    return fd;
}

int GpsHalGpioRead(GpsHalConfig* platform, int line)
{
    const zjx::unique_fd fd(GpsHalGpioOpen(platform, line));
    if (!fd.ok())
        return -1;
    char value = 0;
    int result;
    ssize_t got = read(fd.get(), &value, 1);
    if (got < 0) {
        GpsHalLog(platform, "Error reading from GPIO: %d (%s) \n", line, strerror(errno));
        result = -1;
    } else if (got == 1 && value == '0') {
        result = 0;
    } else if (got == 1 && value == '1') {
        result = 1;
    } else {
        GpsHalLog(platform, "Value %c not recognized\n", value);
        result = -1;
    }
    return result;
}

void GpsHalGpioSet(GpsHalConfig* platform, int line) { WriteLine(platform, line, "1\n"); }

void GpsHalGpioClear(GpsHalConfig* platform, int line) { WriteLine(platform, line, "0\n"); }

void GpsHalReleaseReset(GpsHalConfig* platform) { GpsHalGpioSet(platform, GPSHAL_LINE_RESET); }

void GpsHalPowerOn(GpsHalConfig* platform)
{
    if (GpsHalGpioRead(platform, GPSHAL_LINE_STANDBY) == 1) {
        GpsHalGpioClear(platform, GPSHAL_LINE_STANDBY);
        SleepMs(50);
    }
    GpsHalGpioSet(platform, GPSHAL_LINE_STANDBY);
    GpsHalLog(platform, "Power enable delay: %dms\n", platform->gpioDelayMs);
    SleepMs(platform->gpioDelayMs);
}

void GpsHalPowerOff(GpsHalConfig* platform) { GpsHalGpioClear(platform, GPSHAL_LINE_STANDBY); }

int GpsHalPowerConfigKey(GpsHalConfig* platform, const char* key, const char* value)
{
    if (strcmp(key, "gpioNStdbyPath") == 0) {
        TpStrCopy(platform->gpioNStdbyPath, sizeof platform->gpioNStdbyPath, value);
    } else if (strcmp(key, "gpioNResetPath") == 0) {
        TpStrCopy(platform->gpioNResetPath, sizeof platform->gpioNResetPath, value);
    } else if (strcmp(key, "gpioDelayMs") == 0) {
        platform->gpioDelayMs = (int32_t)strtol(value, nullptr, 10);
    } else if (strcmp(key, "rfkillNStdby") == 0) {
        TpStrCopy(platform->rfkillNStdby, sizeof platform->rfkillNStdby, value);
    } else {
        return 0;
    }
    return 1;
}
