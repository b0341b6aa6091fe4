// Chip link transport, rings and statistics log. Reads and writes go without allocation: the
// receive ring is sized so that queued chunks are never overwritten before the job takes them.
#include "GpsHalSerial.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "zjx/base/fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace {

GpsHalLinkStats lastLogged;

// Writes up to one chunk from the ring's read position; returns -1 on a reported error.
int WriteOnce(GpsHalConfig* platform)
{
    if (platform->txCount == 0 || platform->serialFd < 0)
        return 0;
    int contiguous = GPSHAL_TX_RING_SIZE - platform->txReadPos;
    int chunk = platform->txCount < contiguous ? platform->txCount : contiguous;
    if (chunk > GPSHAL_TX_CHUNK)
        chunk = GPSHAL_TX_CHUNK;
    ssize_t written
        = write(platform->serialFd, platform->txRing + platform->txReadPos, (size_t)chunk);
    if (written < 0) {
        int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
            return 0;
        GpsHalLog(
            platform, "Unexpected error writting to the com port %d:%s\n", error, strerror(error));
        return -1;
    }
    if (written == 0) {
        GpsHalLog(platform, "0 write to com port\n");
        return 0;
    }
    platform->txReadPos = (platform->txReadPos + (int)written) % GPSHAL_TX_RING_SIZE;
    platform->txCount -= (int)written;
    return 0;
}

speed_t MapSpeed(int32_t speed, bool* known)
{
    *known = true;
    switch (speed) {
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    default:
        *known = false;
        return B0;
    }
}

} // namespace

void GpsHalPlatfSerialInit(GpsHalConfig* platform)
{
    platform->serialFd = -1;
    platform->txReadPos = 0;
    platform->txCount = 0;
    platform->rxWritePos = 0;
}

int GpsHalPlatfSerialOpen(GpsHalConfig* platform, const char* portName, int32_t speed)
{
    char fields[26];
    TpStrCopy(fields, sizeof fields, portName);
    char* save = nullptr;
    char* first = strtok_r(fields, ":", &save);
    if (first != nullptr && strcmp(first, "tcp") == 0) {
        GpsHalLog(platform, "asic com thru tcp\n");
        char* address = strtok_r(nullptr, ":", &save);
        char* port = strtok_r(nullptr, ":", &save);
        if (address == nullptr || port == nullptr || strlen(address) > 15)
            return 0;
        return GpsHalPlatfTcpOpen(platform, address, atoi(port));
    }
    GpsHalLog(platform, "asic com thru TTY\n");
    return GpsHalPlatfTTYOpen(platform, portName, speed);
}

int GpsHalPlatfTTYOpen(GpsHalConfig* platform, const char* device, int32_t speed)
{
    GpsHalLog(platform, "%s(\"%s\",%ld)\n", "GpsHalPlatfTTYOpen", device, (long)speed);
    bool known = false;
    speed_t terminalSpeed = MapSpeed(speed, &known);
    if (!known) {
        GpsHalLog(platform, "Error identifying port speed.\n");
        return 0;
    }
    zjx::unique_fd link(open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = link.get();
    if (fd < 0) {
        int error = errno;
        GpsHalLog(platform, "Open error %d %s\n", error, strerror(error));
        return 0;
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        GpsHalLog(platform, "Error reading GPS serial port config");
        return 0;
    }
    settings.c_iflag
        &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~(CSIZE | PARENB);
    settings.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 1;
    cfsetispeed(&settings, terminalSpeed);
    cfsetospeed(&settings, terminalSpeed);
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        GpsHalLog(platform, "Error configuring the GPS serial port\n");
        return 0;
    }
    tcflush(fd, TCIOFLUSH);
    if (tcgetattr(fd, &settings) != 0)
        GpsHalLog(platform, "Error reading back the port configuration.\n");
    if (tpgps_event_add(GPSHAL_EV_READ, fd, GpsHalPlatfSerialReceive) != 0) {
        GpsHalLog(platform, "Chip link not watched: no reactor slot\n");
        return 0;
    }
    platform->serialFd = link.release(); // the platform record's chip link
    GpsHalLog(platform, "%s(GPS: OPEN: %d)\n", "GpsHalPlatfTTYOpen", fd);
    return 1;
}

int GpsHalPlatfTcpOpen(GpsHalConfig* platform, const char* address, int port)
{
    GpsHalLog(platform, "Opening TCP %s @ %d\n", address, port);
    zjx::unique_fd link(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = link.get();
    if (fd < 0) {
        GpsHalLog(platform, "Error creating socket\n");
        return 0;
    }
    struct sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)port);
    if (port <= 0 || port > 65535 || inet_pton(AF_INET, address, &peer.sin_addr) != 1
        || connect(fd, (struct sockaddr*)&peer, sizeof peer) != 0) {
        GpsHalLog(platform, "Connetion to UIPC failed\n");
        return 0;
    }
    GpsHalLog(platform, "Tcp %s:%d opened Ok fd=%d\n", address, port, fd);
    if (tpgps_event_add(GPSHAL_EV_READ, fd, GpsHalPlatfSerialReceive) != 0) {
        GpsHalLog(platform, "Chip link not watched: no reactor slot\n");
        return 0;
    }
    platform->serialFd = link.release(); // the platform record's chip link
    return 1;
}

namespace {

// Posts the next `length` received bytes at the ring's write position as one chip-byte event and
// moves the write position on, back to the start at the ring's end.
void PostChunk(GpsHalConfig* platform, int length)
{
    uint8_t* chunk = platform->rxRing + platform->rxWritePos;
    if (GpsHalEventPost(GPSHAL_EVT_ASIC_DATA, chunk, (uint16_t)length) == nullptr)
        printf("\n\nLost event data %p[%d]\n\n", (void*)chunk, length);
    platform->rxWritePos += length;
    if (platform->rxWritePos >= GPSHAL_RX_RING_SIZE)
        platform->rxWritePos = 0;
}

} // namespace

int GpsHalPlatfSerialReceive(GpsHalConfig* platform, int fd, uint32_t)
{
    int room = GPSHAL_RX_RING_SIZE - GpsHalChipBytesPending();
    int toEnd = GPSHAL_RX_RING_SIZE - platform->rxWritePos;
    int wanted = room < toEnd ? room : toEnd;
    if (wanted <= 0)
        return 0;
    // Where the free part of the ring runs on past its end, one read takes the rest of it at the
    // ring's start too, so bytes that arrived together are taken in one wake-up. Each side of
    // the end becomes an event of its own (events stay contiguous), so the second piece needs a
    // second free place in the queue.
    struct iovec pieces[2] = {{platform->rxRing + platform->rxWritePos, (size_t)wanted},
        {platform->rxRing, (size_t)(room - wanted)}};
    const int count = room > toEnd && GpsHalEventRoom() >= 2 ? 2 : 1;
    ssize_t got = readv(fd, pieces, count);
    if (got < 0) {
        int error = errno;
        if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK)
            return -1;
        // A link that fails for good (a hung-up serial line answers EIO for ever) would keep
        // the descriptor readable and spin the reactor; stop listening instead.
        GpsHalLog(platform, "Chip link read error %d (%s): link no longer read\n", error,
            strerror(error));
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, GpsHalPlatfSerialReceive); // count unused
        return -1;
    }
    if (got == 0) {
        // End of stream: the peer closed the link. Stop listening rather than spin on it; the
        // engine notices the silent chip.
        GpsHalLog(platform, "Chip link closed by peer (fd=%d)\n", fd);
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, GpsHalPlatfSerialReceive); // count unused
        return 0;
    }
    const int first = got < wanted ? (int)got : wanted;
    PostChunk(platform, first);
    if (got > first)
        PostChunk(platform, (int)got - first);
    return 0;
}

int GpsHalPlatfSerialDrain(GpsHalConfig* platform, int fd, uint32_t)
{
    if (WriteOnce(platform) < 0) {
        (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, GpsHalPlatfSerialDrain); // count unused
        return -1;
    }
    if (platform->txCount == 0)
        (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, GpsHalPlatfSerialDrain); // count unused
    return 0;
}

void GpsHalPlatfSerialWrite(GpsHalConfig* platform, const uint8_t* bytes, uint32_t length)
{
    if (length == 0) {
        GpsHalLog(platform, "Nothing to write!!\n");
        return;
    }
    uint32_t room = (uint32_t)(GPSHAL_TX_RING_SIZE - platform->txCount);
    uint32_t stored = length < room ? length : room;
    int writePos = (platform->txReadPos + platform->txCount) % GPSHAL_TX_RING_SIZE;
    for (uint32_t i = 0; i < stored; ++i) {
        platform->txRing[writePos] = bytes[i];
        writePos = (writePos + 1) % GPSHAL_TX_RING_SIZE;
    }
    platform->txCount += (int)stored;
    if (stored < length)
        GpsHalLog(platform, "No space left on write buffer\n");
    WriteOnce(platform);
    if (platform->txCount > 0 && platform->serialFd >= 0
        && tpgps_event_add(GPSHAL_EV_WRITE, platform->serialFd, GpsHalPlatfSerialDrain) != 0)
        GpsHalLog(platform, "Write buffer not drained: no reactor slot\n");
}

void GpsHalPlatfSerialClose(GpsHalConfig* platform)
{
    int fd = platform->serialFd;
    // Removal answers how many slots it emptied: none is fine for a link never watched.
    (void)tpgps_event_remove(GPSHAL_EV_READ, fd, GpsHalPlatfSerialReceive);
    (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, GpsHalPlatfSerialDrain);
    if (fd >= 0) {
        GpsHalLog(platform, "%s(GPS: CLOSE: %d)\n", "GpsHalPlatfSerialClose", fd);
        close(fd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
        platform->serialFd = -1;
    }
}

void GpsHalSerialStatsReset() { memset(&lastLogged, 0, sizeof lastLogged); }

void GpsHalSerialErrorsLog(GpsHalConfig* platform, const GpsHalLinkStats* stats)
{
    struct Counter {
        const char* name;
        uint32_t GpsHalLinkStats::*field;
    };
    static const Counter counters[] = {{"TXcrc", &GpsHalLinkStats::TXcrc},
        {"TXseq", &GpsHalLinkStats::TXseq}, {"RXcrc", &GpsHalLinkStats::RXcrc},
        {"RXseq", &GpsHalLinkStats::RXseq}, {"RXmal", &GpsHalLinkStats::RXmal}};
    bool any = false;
    for (const Counter& counter : counters) {
        if (stats->*counter.field == lastLogged.*counter.field)
            continue;
        lastLogged.*counter.field = stats->*counter.field;
        if (any)
            GpsHalLogRaw(platform, ", %s %d", counter.name, (int)(stats->*counter.field));
        else
            GpsHalLog(platform, "Serial_Errors: %s %d", counter.name, (int)(stats->*counter.field));
        any = true;
    }
    if (!any)
        return;
    GpsHalLogRaw(platform, " TX%d[%d]  RX%d[%d]\n", (int)stats->TXpackets, (int)stats->TXsecond,
        (int)stats->RXpackets, (int)stats->RXsecond);
    lastLogged.TXpackets = stats->TXpackets;
    lastLogged.TXsecond = stats->TXsecond;
    lastLogged.RXpackets = stats->RXpackets;
    lastLogged.RXsecond = stats->RXsecond;
}
