// Platform log destinations and file rotation. The destination is chosen again for every line,
// so a configuration change (console copy, log enable) takes effect on the next line.
#include "GpsHalLog.h"

#include "GpsHalConfig.h"
#include "GpsHalFiles.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;
FILE* logFile = nullptr;
unsigned logLines = 0;
GpsHalConfig* lastPlatform = nullptr;
bool disabledHintGiven = false;

// Chooses the stream of one line; nullptr drops it. Called under the mutex.
FILE* ChooseDestination(GpsHalConfig* platform)
{
    if (platform == nullptr)
        platform = lastPlatform;
    if (platform == nullptr)
        return stderr;
    if (platform->bPrintToConsole)
        return stdout;
    if (platform->logDisabled) {
        if (!disabledHintGiven) {
            disabledHintGiven = true;
            fputs("Log is disabled\n", stderr);
            fputs("To enable log, update gpsconfig.xml:\n", stderr);
            fputs("<hal cLogEnableInitState=\"true\"/>\n", stderr);
        }
        return nullptr;
    }
    if (!platform->cLogEnabled)
        return logFile != nullptr ? logFile : stderr;
    if (logLines > 2147483646u && logFile != nullptr) {
        fclose(logFile);
        logFile = nullptr;
        logLines = 0;
    }
    if (logFile == nullptr) {
        (void)GpsHalMakeDirs(platform->acLogDirectory); // a failed open below says it
        time_t now = time(nullptr);
        struct tm local;
        localtime_r(&now, &local);
        char name[64];
        snprintf(name, sizeof name, "tp-%04d-%02d-%02d-%02d%02d%02d.txt", local.tm_year + 1900,
            local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
        char path[512];
        snprintf(path, sizeof path, "%s/%s", platform->acLogDirectory, name);
        mode_t previous = umask(077);
        logFile = fopen(path, "a");
        umask(previous);
        if (logFile != nullptr)
            fprintf(stdout, "New file [%s] created\n", path);
        else
            fprintf(stdout, "Can not open file [%s]\n", path);
    }
    return logFile != nullptr ? logFile : stderr;
}

// The "HH:MM:SS.mmm " stamp of a line. The local time of day is worked out once a second (the
// time zone's rules are looked up on every conversion); the milliseconds every line.
// Called under the mutex.
size_t Stamp(char* out)
{
    static time_t stampedSecond = -1;
    static char clock[8];
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    if (tv.tv_sec != stampedSecond) {
        struct tm local;
        localtime_r(&tv.tv_sec, &local);
        const int parts[3] = {local.tm_hour, local.tm_min, local.tm_sec};
        for (int i = 0; i < 3; ++i) {
            const int v = parts[i] >= 0 && parts[i] < 100 ? parts[i] : 0;
            clock[3 * i] = static_cast<char>('0' + v / 10);
            clock[3 * i + 1] = static_cast<char>('0' + v % 10);
            if (i < 2)
                clock[3 * i + 2] = ':';
        }
        stampedSecond = tv.tv_sec;
    }
    const int ms = static_cast<int>(tv.tv_usec / 1000) % 1000;
    std::memcpy(out, clock, 8);
    out[8] = '.';
    out[9] = static_cast<char>('0' + ms / 100);
    out[10] = static_cast<char>('0' + ms / 10 % 10);
    out[11] = static_cast<char>('0' + ms % 10);
    out[12] = ' ';
    return 13;
}

void WriteLine(GpsHalConfig* platform, bool prefix, const char* format, va_list args)
{
    pthread_mutex_lock(&logMutex);
    FILE* out = ChooseDestination(platform);
    if (out != nullptr) {
        if (prefix) {
            char stamp[13];
            fwrite(stamp, 1, Stamp(stamp), out);
        }
        vfprintf(out, format, args);
        ++logLines;
    }
    pthread_mutex_unlock(&logMutex);
}

// A stamped line of ready text (the engine's lines): no format to read, and stamp and text go
// to the stream in one write (the debug log runs to thousands of lines a second).
void WriteText(GpsHalConfig* platform, const char* text)
{
    pthread_mutex_lock(&logMutex);
    FILE* out = ChooseDestination(platform);
    if (out != nullptr) {
        char line[13 + 512];
        const size_t stamped = Stamp(line);
        const size_t length = strlen(text);
        if (length <= sizeof line - stamped) {
            memcpy(line + stamped, text, length);
            fwrite(line, 1, stamped + length, out);
        } else {
            fwrite(line, 1, stamped, out);
            fputs(text, out);
        }
        ++logLines;
    }
    pthread_mutex_unlock(&logMutex);
}

} // namespace

void GpsHalLogV(GpsHalConfig* platform, const char* format, va_list args)
{
    WriteLine(platform, true, format, args);
}

void GpsHalLog(GpsHalConfig* platform, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(platform, true, format, args);
    va_end(args);
}

void GpsHalLogRaw(GpsHalConfig* platform, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(platform, false, format, args);
    va_end(args);
}

void GpsHalLogText(GpsHalConfig* platform, const char* text)
{
    WriteText(platform, text != nullptr ? text : "(null)");
}

void GpsHalLogFormat(GpsHalConfig* platform, const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    GpsHalLogText(platform, buffer);
}

void GpsHalPlatfCloseLogFile()
{
    GpsHalLog(nullptr, "GpsHalPlatfCloseLogFile\n");
    pthread_mutex_lock(&logMutex);
    if (logFile != nullptr)
        fclose(logFile);
    logFile = nullptr;
    logLines = 0;
    pthread_mutex_unlock(&logMutex);
}

void GpsHalLogSetPlatform(GpsHalConfig* platform)
{
    pthread_mutex_lock(&logMutex);
    lastPlatform = platform;
    pthread_mutex_unlock(&logMutex);
}

int TpStrCopy(char* dest, size_t size, const char* source)
{
    if (dest == nullptr || source == nullptr || size == 0)
        return 22;
    size_t length = strlen(source);
    if (length < size) {
        memcpy(dest, source, length + 1);
        return 0;
    }
    memcpy(dest, source, size - 1);
    dest[size - 1] = '\0';
    return 34;
}

int TpStrAppend(char* dest, size_t size, const char* source)
{
    if (dest == nullptr || source == nullptr || size == 0)
        return 22;
    size_t used = strnlen(dest, size);
    if (used >= size)
        return 34;
    return TpStrCopy(dest + used, size - used, source);
}
