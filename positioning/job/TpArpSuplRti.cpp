// The real-time-integrity download: the status file named by rti-config, fetched over plain HTTP
// on a thread of its own (one download at a time), handed back to the reactor through a socket
// pair, deciphered and parsed by the status parser and given to the engine. Every failure of
// the thread ends in one "err" message and one log line; nothing is retried.
#include "TpArpSupl.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "GpsHalLog.h"
#include "LbsCipher.h"
#include "GpsHalReactor.h"
#include "RtiStatus.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "zjx/base/fd.h"

namespace {

constexpr int RTI_BUFFER = 2048;
constexpr int RTI_HOST = 256;
constexpr int RTI_PATH = 256;
// How long the thread waits for the status server (connect and the one read); a server that
// stalls ends the download with its read failure.
constexpr int RTI_SOCKET_TIMEOUT_S = 20;

struct RtiDownload {
    bool running = false;
    char host[RTI_HOST] = {};
    int port = 80;
    char path[RTI_PATH] = {};
    zjx::unique_fd pair[2]; // the reactor's end, the thread's end
    char buffer[RTI_BUFFER] = {};
    int received = 0;
    int failedStep = 0; // 1 opening socket, 2 gethostbyname, 3 connect, 4 write, 5 read, 6 internal
    int failedErrno = 0;
    TpArpSupl* supl = nullptr;
};
RtiDownload rti;
char logLine[2000];

const char* StepName(int step)
{
    static const char* const names[]
        = {"opening socket", "gethostbyname", "connect", "write", "read", "internal write"};
    return step >= 1 && step <= 6 ? names[step - 1] : "Unknown";
}

void* rti_start(void*)
{
    zjx::unique_fd socket_fd;
    int step = 0;
    int error = 0;
    do {
        socket_fd.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int fd = socket_fd.get();
        if (fd < 0) {
            step = 1;
            error = errno;
            break;
        }
        timeval limit = {RTI_SOCKET_TIMEOUT_S, 0};
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit); // best effort
        (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        addrinfo hints = {};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* results = nullptr;
        if (getaddrinfo(rti.host, nullptr, &hints, &results) != 0 || results == nullptr) {
            step = 2;
            error = errno;
            break;
        }
        sockaddr_in address;
        memcpy(&address, results->ai_addr, sizeof address);
        freeaddrinfo(results);
        address.sin_port = htons((uint16_t)rti.port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            step = 3;
            error = errno;
            break;
        }
        int n = snprintf(rti.buffer, sizeof rti.buffer, "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n",
            rti.path, rti.host);
        if (n < 0 || n >= (int)sizeof rti.buffer
            || send(fd, rti.buffer, (size_t)n, MSG_NOSIGNAL) != n) {
            step = 4;
            error = errno;
            break;
        }
        memset(rti.buffer, 0, sizeof rti.buffer);
        ssize_t got = recv(fd, rti.buffer, sizeof rti.buffer - 1, 0);
        if (got < 0) {
            step = 5;
            error = errno;
            break;
        }
        rti.received = (int)got;
    } while (false);
    socket_fd.reset();
    rti.failedStep = step;
    rti.failedErrno = error;
    const char* message = step == 0 ? "ok" : "err";
    if (write(rti.pair[1].get(), message, strlen(message)) != (ssize_t)strlen(message)
        && step == 0) {
        rti.failedStep = 6;
        rti.failedErrno = errno;
        (void)write(rti.pair[1].get(), "err", 3); // nothing more can be told
    }
    return nullptr;
}

void RtiLog(const char* format, va_list args)
{
    size_t used = strlen(logLine);
    vsnprintf(logLine + used, sizeof logLine - used, format, args);
    if (strchr(logLine, '\n') != nullptr) {
        GpsHalLogText(rti.supl != nullptr ? rti.supl->platform : nullptr, logLine);
        logLine[0] = '\0';
    }
}

void Finish()
{
    // the pair goes either way
    (void)tpgps_event_remove(GPSHAL_EV_READ, rti.pair[0].get(), nullptr);
    rti.pair[0].reset();
    rti.pair[1].reset();
    rti.running = false;
}

void HandleAnswer(GpsHalConfig* platform)
{
    const char* status = rti.received > 9 ? rti.buffer + 9 : "";
    if (strncmp(status, "200 OK", 6) != 0) {
        GpsHalLog(platform, "SUPL_H: OUTPUT\n%s\n", rti.buffer);
        return;
    }
    const char* lengthField = strstr(rti.buffer, "Content-Length: ");
    const char* body = strstr(rti.buffer, "\r\n\r\n");
    if (lengthField == nullptr || body == nullptr) {
        GpsHalLog(platform, "SUPL_H: OUTPUT\n%s\n", rti.buffer);
        return;
    }
    body += 4;
    long announced = strtol(lengthField + 16, nullptr, 10);
    long arrived = rti.received - (body - rti.buffer);
    long length = announced < arrived ? announced : arrived;
    if (length < 0)
        length = 0;
    GpsHalLog(platform, "SUPL_H: RTI downloaded (%d)\n", (int)length);
    // The parser needs two bytes after the text; the buffer keeps one free byte past what was
    // read, and a body as long as the rest is cut by one.
    static char text[RTI_BUFFER + 4];
    memset(text, 0, sizeof text);
    memcpy(text, body, (size_t)length);
    TpRtiSetLog(RtiLog);
    TpRtiStatus result;
    int parsed = TpRtiStatusParse(text, (int)length, &result);
    if (parsed != 0) {
        GpsHalLog(platform, "SUPL_H: Failed to parse RTI (%d)\n", parsed);
        return;
    }
    static const char* const names[4] = {"GPS", "SBAS", "GLONASS", "QZSS"};
    const int order[4]
        = {TpRtiStatus::kGps, TpRtiStatus::kSbas, TpRtiStatus::kQzss, TpRtiStatus::kGlonass};
    for (int i : order)
        GpsHalLog(platform, "SUPL_H: %s RTI %x:%x\n", names[i], (unsigned)result.present[i],
            (unsigned)result.mask[i]);
    TpAsstRti record;
    for (int i = 0; i < 4; ++i) {
        record.words[i] = result.present[i];
        record.words[4 + i] = result.mask[i];
    }
    if (rti.supl != nullptr && rti.supl->engine != nullptr)
        (void)rti.supl->engine->SetRealTimeIntegrity(&record); // the engine logs a refusal
}

int rti_answer(GpsHalConfig* platform, int fd, uint32_t)
{
    char message[20] = {};
    ssize_t got = read(fd, message, sizeof message - 1);
    if (got < 0) {
        int error = errno;
        if (error == EINTR || error == EAGAIN) {
            GpsHalLog(platform, "SUPL_H: try again %s\n", rti.host);
            return 0;
        }
        GpsHalLog(platform, "SUPL_H: Error reading from socket %s (%d:%s)\n", rti.host, error,
            strerror(error));
    } else if (strcmp(message, "ok") == 0) {
        HandleAnswer(platform);
    } else if (strcmp(message, "err") == 0) {
        GpsHalLog(platform, "SUPL_H: %s:%d: ERROR %s: err-code=%d(%s)\n", "rti_answer", 409,
            StepName(rti.failedStep), rti.failedErrno, strerror(rti.failedErrno));
    }
    Finish();
    return 0;
}

} // namespace

bool TpArpSuplRtiSplit(
    const char* config, char* host, int hostSize, int* port, char* path, int pathSize)
{
    const char* slash = strchr(config, '/');
    const char* colon = strchr(config, ':');
    if (colon != nullptr && slash != nullptr && colon > slash)
        colon = nullptr;
    const char* hostEnd = colon != nullptr ? colon
        : slash != nullptr                 ? slash
                                           : config + strlen(config);
    snprintf(host, (size_t)hostSize, "%.*s", (int)(hostEnd - config), config);
    *port = 80;
    if (colon != nullptr) {
        const char* digits = colon + 1;
        int value = 0;
        int count = 0;
        while (digits + count < (slash != nullptr ? slash : digits + strlen(digits))
            && digits[count] >= '0' && digits[count] <= '9') {
            value = value * 10 + (digits[count] - '0');
            ++count;
        }
        if (count > 0 && value > 0 && value < 65536)
            *port = value;
    }
    snprintf(path, (size_t)pathSize, "%s", slash != nullptr ? slash : "");
    return slash != nullptr;
}

void TpArpSuplRtiSetKey(const char* hex)
{
    static uint32_t key[4];
    LbsKey parsed;
    if (hex == nullptr || !LbsParseKey(hex, parsed)) {
        TpRtiSetKey(nullptr);
        return;
    }
    memcpy(key, &parsed, sizeof key);
    TpRtiSetKey(key);
}

void TpArpSuplRtiStart(TpArpSupl* supl)
{
    if (rti.running)
        return;
    rti.running = true;
    rti.supl = supl;
    rti.received = 0;
    rti.failedStep = 0;
    rti.failedErrno = 0;
    (void)TpArpSuplRtiSplit(supl->rtiConfig, rti.host, sizeof rti.host, &rti.port, rti.path,
        sizeof rti.path); // without a path the request asks for nothing and the server says so
    GpsHalConfig* platform = supl->platform;
    int ends[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        int error = errno;
        GpsHalLog(
            platform, "SUPL_H: Error opening socketpair for RTI %d(%s)\n", error, strerror(error));
        rti.running = false;
        return;
    }
    rti.pair[0].reset(ends[0]);
    rti.pair[1].reset(ends[1]);
    if (tpgps_event_add(GPSHAL_EV_READ, rti.pair[0].get(), rti_answer) != 0) {
        GpsHalLog(platform, "SUPL_H: Error opening socketpair for RTI %d(%s)\n", ENOSPC,
            strerror(ENOSPC));
        rti.pair[0].reset();
        rti.pair[1].reset();
        rti.running = false;
        return;
    }
    GpsHalLog(platform, "SUPL_H: pthread_create(&thread,0, rti_start, 0)\n");
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, rti_start, nullptr);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        GpsHalLog(platform, "SUPL_H: Error creating thread %d(%s)\n", error, strerror(error));
        Finish();
    }
}
