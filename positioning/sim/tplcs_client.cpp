// A small LCS client standing in for the platform's GPS HAL: connects to the daemon's LCS socket,
// shakes hands, asks for one fix and prints every event it gets back as one readable line.
//   tplcs_client [--supl] [--periodic] [--until-tow MS] [--ref LAT,LON,METRES,UTC_MS] SOCKET
//                [--cell MCC,MNC,LAC,CI] [WORD [TIMEOUT_S [ACCURACY_M [WAIT_MS
//                [CONTROL_FIFO LINE]]]]]
// --supl first hands over the platform's SUPL settings: TLS on, the SET's capabilities
// (SET-assisted, SET-based, autonomous) and an IMSI. --ref hands over a reference position
// (within METRES) and the UTC time (ms since 1970) as the network knows them. --periodic asks
// for a fix every second in place of a single one, and takes the first valid position as the
// answer, or with --until-tow the first report at that GPS time of week or later. Each position line carries
// the milliseconds since the request, then the report's GPS time of week, height and accuracy.
// --cell answers the daemon's cell requests with that GSM cell as the current serving one.
// With CONTROL_FIFO and LINE it writes LINE to the daemon's control FIFO once the request has
// started (for example an outside fix: "$ptpctr,fix_status,lat,52.5,lon,13.4,acc,12"), and
// again every half second until a position comes. It asks the daemon to stop everything after
// a position, or when none came within WAIT_MS of the start report; it ends after the two release events or when the daemon goes quiet for 10 s.
#include "GpsHalLcsApiProto.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int Connect(const char* path)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path, sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        poll(nullptr, 0, 50); // the daemon may still be creating its socket
    }
    return -1;
}

// One message: the data argument (when given) before the values, or after them.
bool Send(int fd, int32_t id, const int32_t* values, int count, const void* data = nullptr,
    int32_t length = 0, bool valuesFirst = false)
{
    uint8_t buffer[256];
    bool built = vorn_marshall_begin_msg(buffer, sizeof buffer, id) >= 0;
    auto appendData = [&] {
        if (built && data != nullptr)
            built
                = vorn_marshall_append_arg(buffer, sizeof buffer, LCSAPI_KIND_DATA, 0, data, length)
                >= 0;
    };
    if (!valuesFirst)
        appendData();
    for (int i = 0; built && i < count; ++i)
        built
            = vorn_marshall_append_arg(buffer, sizeof buffer, LCSAPI_KIND_ID, values[i], nullptr, 0)
            >= 0;
    if (valuesFirst)
        appendData();
    if (!built)
        return false;
    int32_t size = vorn_marshall_get_record_size(buffer, sizeof buffer);
    return write(fd, buffer, (size_t)size) == size;
}

long MsSince(const timespec& then)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - then.tv_sec) * 1000 + (now.tv_nsec - then.tv_nsec) / 1000000;
}

void Print(const uint8_t* bytes, int64_t n, int* stops, bool* started, bool* positioned,
    bool validOnly, const timespec& requestedAt, uint32_t untilTowMs)
{
    int32_t id = vorn_marshall_get_msg_id(bytes, n);
    int32_t size = 0;
    const uint8_t* first = vorn_marshall_func_first_arg(bytes, n, &size);
    int32_t word = first != nullptr ? vorn_marshall_get_value(first, size) : 0;
    int32_t nextSize = 0;
    const uint8_t* second
        = first != nullptr ? vorn_marshall_func_next_arg(bytes, n, first, &nextSize) : nullptr;
    int32_t payloadLength
        = second != nullptr ? vorn_marshall_get_payload_len(second, nextSize) : -1;
    const uint8_t* payload = second != nullptr ? second + LCSAPI_HEADER_SIZE : nullptr;
    switch (id) {
    case LCSAPI_INITREPLY: {
        uint8_t version[LCSAPI_VERSION_SIZE];
        if (first != nullptr
            && vorn_marshall_get_payload(first, size, version, sizeof version) >= 0) {
            LcsApiVersion v = LcsApiVersionRead(version);
            printf("lcs: init reply, daemon protocol %u.%u.%u\n", v.major, v.minor, v.build);
        }
        break;
    }
    case LCSAPI_ONSTART:
        printf("lcs: request %d started, status %d\n", word,
            second != nullptr ? vorn_marshall_get_value(second, nextSize) : 0);
        *started = true;
        break;
    case LCSAPI_ONNMEA:
        if (payloadLength > 0) {
            std::string text(reinterpret_cast<const char*>(payload), (size_t)payloadLength);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            printf("lcs: nmea %s\n", text.c_str());
        }
        break;
    case LCSAPI_ONPOSITION:
        if (payloadLength == LCSAPI_LOCATION_SIZE) {
            printf("lcs: position of request %d: %s, %.6f %.6f, %u satellites used, after %ld ms, "
                   "tow %u ms, height %d m, accuracy %u m\n",
                word, payload[1] != 0 ? "valid" : "no fix", LcsApiGetDouble(payload + 32),
                LcsApiGetDouble(payload + 40), LcsApiGet16(payload + 2), MsSince(requestedAt),
                LcsApiGet32(payload + 28), static_cast<int16_t>(LcsApiGet16(payload + 48)),
                LcsApiGet32(payload + 52));
            if (untilTowMs > 0 ? LcsApiGet32(payload + 28) >= untilTowMs
                               : !validOnly || payload[1] != 0)
                *positioned = true;
        }
        break;
    case LCSAPI_ONSTOP:
        printf("lcs: request %d released\n", word);
        ++*stops;
        break;
    case LCSAPI_ONGPSSTATUS:
        printf("lcs: gps %s\n", word == 1 ? "started" : "stopped");
        break;
    default:
        printf("lcs: event %d\n", id);
        break;
    }
    fflush(stdout);
}

// One line to the daemon's control FIFO, in one write so that it arrives as one command.
bool WriteControl(const char* path, const char* line)
{
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "tplcs_client: cannot open %s: %s\n", path, strerror(errno));
        return false;
    }
    std::string text = std::string(line) + "\n";
    bool written = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    if (!written)
        fprintf(stderr, "tplcs_client: cannot write to %s\n", path);
    else
        printf("ctl: %s\n", line);
    fflush(stdout);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    bool supl = false, periodic = false, usage = false, reference = false, cell = false;
    uint16_t cellIds[4] = {};
    uint32_t untilTowMs = 0;
    double refLat = 0.0, refLon = 0.0, refMetres = 0.0;
    unsigned long long refUtcMs = 0;
    const char* program = argv[0];
    while (argc > 1 && strncmp(argv[1], "--", 2) == 0) {
        const std::string option = argv[1];
        int used = 1;
        if (option == "--supl") {
            supl = true;
        } else if (option == "--periodic") {
            periodic = true;
        } else if (option == "--until-tow" && argc > 2) {
            untilTowMs = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
            used = 2;
        } else if (option == "--cell" && argc > 2) {
            unsigned v[4] = {};
            cell = sscanf(argv[2], "%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3]) == 4;
            for (int i = 0; i < 4; ++i)
                cellIds[i] = static_cast<uint16_t>(v[i]);
            usage = !cell;
            used = 2;
        } else if (option == "--ref" && argc > 2) {
            reference
                = sscanf(argv[2], "%lf,%lf,%lf,%llu", &refLat, &refLon, &refMetres, &refUtcMs) == 4;
            usage = !reference;
            used = 2;
        } else {
            usage = true;
        }
        argc -= used;
        argv += used;
    }
    if (argc < 2 || usage) {
        fprintf(stderr,
            "usage: %s [--supl] [--periodic] [--until-tow MS] [--ref LAT,LON,METRES,UTC_MS] "
            "[--cell MCC,MNC,LAC,CI] SOCKET [WORD [TIMEOUT_S [ACCURACY_M [WAIT_MS [CONTROL_FIFO "
            "LINE]]]]]\n",
            program);
        return 2;
    }
    const int32_t word = argc > 2 ? atoi(argv[2]) : 1;
    const int32_t timeout = argc > 3 ? atoi(argv[3]) : 30;
    const int32_t accuracy = argc > 4 ? atoi(argv[4]) : 50;
    const int waitMs = argc > 5 ? atoi(argv[5]) : 3000;
    const char* controlFifo = argc > 7 ? argv[6] : nullptr;
    const char* controlLine = argc > 7 ? argv[7] : nullptr;
    int fd = Connect(argv[1]);
    if (fd < 0) {
        fprintf(stderr, "tplcs_client: cannot connect to %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    uint8_t version[LCSAPI_VERSION_SIZE];
    LcsApiVersionWrite(LCSAPI_SERVER_VERSION, version);
    Send(fd, LCSAPI_INIT, nullptr, 0, version, sizeof version);
    if (supl) {
        const int32_t tls = 1;
        const uint8_t capabilities[LCSAPI_CAPABILITIES_SIZE] = {1, 1, 1, 0, 0, 0, 0};
        // An IMSI (type 3), its digits in BCD.
        const uint8_t setId[LCSAPI_SETID_SIZE]
            = {3, 0, 0, 0, 0x42, 0x54, 0x10, 0x32, 0x54, 0x76, 0x98, 0xF0};
        Send(fd, SUPLAPI_SETTLS, &tls, 1);
        Send(fd, SUPLAPI_SETCAPABILITIES, nullptr, 0, capabilities, sizeof capabilities);
        Send(fd, SUPLAPI_SETID, nullptr, 0, setId, sizeof setId);
        printf("lcs: SUPL settings: TLS, SET-assisted + SET-based + autonomous, an IMSI\n");
    }
    if (reference) {
        uint8_t pos[LCSAPI_REFPOS_SIZE] = {};
        pos[0] = 2; // the uncertainty is given
        LcsApiPutDouble(pos + 8, refLat);
        LcsApiPutDouble(pos + 16, refLon);
        LcsApiPut16(pos + 26, static_cast<uint16_t>(refMetres));
        Send(fd, LCSAPI_SETREFPOS, nullptr, 0, pos, sizeof pos);
        uint8_t time[LCSAPI_REFTIME_SIZE];
        LcsApiPut64(time, refUtcMs);
        const int32_t uncertainty = 1;
        Send(fd, LCSAPI_SETREFTIME, &uncertainty, 1, time, sizeof time);
        printf("lcs: reference position %.6f %.6f within %.0f m, UTC %llu ms\n", refLat, refLon,
            refMetres, refUtcMs);
    }
    timespec requestedAt;
    clock_gettime(CLOCK_MONOTONIC, &requestedAt);
    if (periodic) {
        const int32_t request[3] = {word, 1000, accuracy};
        Send(fd, LCSAPI_PERIODIC, request, 3);
    } else {
        const int32_t single[3] = {word, timeout, accuracy};
        Send(fd, LCSAPI_SINGLE, single, 3);
    }

    int stops = 0;
    bool started = false, positioned = false, stopSent = false;
    long controlWrites = 0; // control lines written after the first
    timespec startedAt = {};
    while (stops < 2) {
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, 100);
        if (ready > 0) {
            uint8_t buffer[4096];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                fprintf(stderr, "tplcs_client: the daemon closed the connection\n");
                return 1;
            }
            if (cell && vorn_marshall_get_msg_id(buffer, got) == LCSAPI_REQCELLID) {
                uint8_t info[LCSAPI_CELLINFO_SIZE] = {};
                LcsApiPut32(info, 1); // GSM
                for (int i = 0; i < 4; ++i)
                    LcsApiPut16(info + 8 + 2 * i, cellIds[i]);
                LcsApiPut32(info + 56, 1); // the current serving cell
                const int32_t index = 0;
                Send(fd, SUPLAPI_SETREFLOCATION, &index, 1, info, sizeof info, true);
                printf("lcs: cell request answered: GSM %u-%u, LAC %u, cell %u\n", cellIds[0],
                    cellIds[1], cellIds[2], cellIds[3]);
                fflush(stdout);
                continue;
            }
            bool wasStarted = started;
            Print(buffer, got, &stops, &started, &positioned, periodic, requestedAt, untilTowMs);
            if (!wasStarted && started) {
                clock_gettime(CLOCK_MONOTONIC, &startedAt);
                if (controlFifo != nullptr && !WriteControl(controlFifo, controlLine))
                    return 1;
            }
        }
        if (started && !stopSent) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long elapsed = (now.tv_sec - startedAt.tv_sec) * 1000
                + (now.tv_nsec - startedAt.tv_nsec) / 1000000;
            // A line that reached the engine before it took the request up answers nothing:
            // it is written again every half second until a position comes.
            if (controlFifo != nullptr && !positioned && elapsed >= 500L * (controlWrites)) {
                if (controlWrites > 0 && !WriteControl(controlFifo, controlLine))
                    return 1;
                ++controlWrites;
            }
            if (positioned || elapsed >= waitMs) {
                Send(fd, LCSAPI_STOPALL, nullptr, 0);
                stopSent = true;
            }
        }
        static int idle = 0;
        idle = ready > 0 ? 0 : idle + 1;
        if (idle > 100) {
            fprintf(stderr, "tplcs_client: no answer from the daemon\n");
            return 1;
        }
    }
    close(fd);
    return 0;
}
