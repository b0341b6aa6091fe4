// Control and NMEA FIFOs. A missing reader is normal: writes are non-blocking, SIGPIPE is
// ignored, and a sentence without a reader is dropped after one hint.
#include "GpsHalFifo.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "GpsHalReactor.h"
#include "GpsHalSerial.h"
#include "zjx/base/fd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char GPSHAL_QUIT_TEXT[13] = "$ptpctr,quit";

namespace {

bool readerHintLogged = false;
bool catHintGiven = false;

void IgnorePipe(int) { }

// Each FIFO line is formatted in a 120-byte buffer first, as the daemon always did.
void LogShort(GpsHalConfig* platform, const char* format, const char* argument)
{
    char line[120];
    snprintf(line, sizeof line, format, argument);
    GpsHalLogText(platform, line);
}

bool ValidChannel(int channel) { return channel >= 0 && channel < GPSHAL_NMEA_CHANNELS; }

} // namespace

int OpenFifo(GpsHalConfig* platform, const char* path, int flags)
{
    struct stat info;
    if (stat(path, &info) == 0) {
        if (!S_ISFIFO(info.st_mode)) {
            LogShort(platform, "OpenFifo: Existing file \"%s\" is not fifo.\n", path);
            return -1;
        }
    } else {
        if (mkfifo(path, 0666) != 0) {
            LogShort(platform, "OpenFifo: Error \"%s\"\n", strerror(errno));
            LogShort(platform, "OpenFifo: Can not create new fifo [%s].\n", path);
            return -1;
        }
        LogShort(platform, "OpenFifo: Created new fifo [%s].\n", path);
    }
    int fd = open(path, flags | O_CLOEXEC);
    if (fd >= 0) {
        LogShort(platform, "OpenFifo: Opened \"%s\"\n", path);
        return fd;
    }
    if (!readerHintLogged) {
        readerHintLogged = true;
        LogShort(platform, "OpenFifo: \"%s\" need a reader before open will succeed\n", path);
    }
    return -1;
}

void GpsHalCtrlPipeOpen(GpsHalConfig* platform)
{
    platform->ctrlFd = -1;
    if (platform->ctrlPipe[0] == '\0')
        return;
    struct stat info;
    if (lstat(platform->ctrlPipe, &info) == 0)
        unlink(platform->ctrlPipe);
    zjx::unique_fd fd(OpenFifo(platform, platform->ctrlPipe, O_RDONLY | O_NONBLOCK));
    if (!fd.ok())
        return;
    if (tpgps_event_add(GPSHAL_EV_READ, fd.get(), GpsHalCtrlPipeRead) != 0) {
        GpsHalLog(platform, "Control pipe not watched: no reactor slot\n");
        return;
    }
    platform->ctrlFd = fd.release(); // the platform record's control FIFO
}

void GpsHalCtrlPipeClose(GpsHalConfig* platform)
{
    if (platform->ctrlFd < 0)
        return;
    (void)tpgps_event_remove(GPSHAL_EV_READ, platform->ctrlFd, GpsHalCtrlPipeRead); // count unused
    close(platform->ctrlFd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
    platform->ctrlFd = -1;
    unlink(platform->ctrlPipe);
}

int GpsHalCtrlPipeRead(GpsHalConfig* platform, int fd, uint32_t)
{
    ssize_t got = read(fd, platform->ctrlBuf, GPSHAL_CTRL_BUF_SIZE);
    if (got == 0) {
        // The last writer went away: open the FIFO again for the next one. The FIFO itself
        // stays in place: removing and re-creating it here would let a writer that comes in
        // between create a regular file at the path and lose its command.
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, GpsHalCtrlPipeRead); // count unused
        close(fd); // the record's plain control FIFO (GpsHalConfig.h), closed before the reopen
        platform->ctrlFd = -1;
        zjx::unique_fd reopened(OpenFifo(platform, platform->ctrlPipe, O_RDONLY | O_NONBLOCK));
        // The slot was freed just above, so the watch is taken again; should it fail, the
        // FIFO is closed rather than left open unwatched.
        if (reopened.ok()
            && tpgps_event_add(GPSHAL_EV_READ, reopened.get(), GpsHalCtrlPipeRead) != 0) {
            GpsHalLog(platform, "Control pipe not watched: no reactor slot\n");
            return 0;
        }
        platform->ctrlFd = reopened.release(); // the platform record's control FIFO
        return 0;
    }
    if (got < 0)
        return 0;
    platform->ctrlBuf[got] = '\0';
    fprintf(stderr, "CTRL: %s\n", platform->ctrlBuf);
    if (GpsHalEventPost(GPSHAL_EVT_CTRL_TEXT, platform->ctrlBuf, (uint16_t)got) == nullptr)
        GpsHalLog(platform, "Lost event data\n");
    return 0;
}

int GpsHalQuitOnSignal(GpsHalConfig*, int, uint32_t)
{
    GpsHalEventPost(GPSHAL_EVT_CTRL_TEXT, GPSHAL_QUIT_TEXT, sizeof GPSHAL_QUIT_TEXT);
    return 0;
}

void GpsHalSignalsOpen(GpsHalConfig* platform)
{
    if (tpgps_event_add(GPSHAL_EV_SIGNAL, SIGINT, GpsHalQuitOnSignal) != 0
        || tpgps_event_add(GPSHAL_EV_SIGNAL, SIGTERM, GpsHalQuitOnSignal) != 0)
        GpsHalLog(platform, "Quit signals not watched: no reactor slot\n");
}

void GpsHalSignalsClose(GpsHalConfig*)
{
    // Removal answers how many slots it emptied; none is fine when the add had failed.
    (void)tpgps_event_remove(GPSHAL_EV_SIGNAL, SIGINT, GpsHalQuitOnSignal);
    (void)tpgps_event_remove(GPSHAL_EV_SIGNAL, SIGTERM, GpsHalQuitOnSignal);
}

void GpsHalNmeaInit(GpsHalConfig* platform)
{
    for (GpsHalNmeaChannel& channel : platform->nmea) {
        channel.inUse = 0;
        channel.fd = -1;
        channel.path[0] = '\0';
    }
    struct sigaction action = {};
    action.sa_handler = IgnorePipe;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

int GpsHalNmeaOpen(GpsHalConfig* platform)
{
    GpsHalSerialStatsReset();
    for (int i = 0; i < GPSHAL_NMEA_CHANNELS; ++i) {
        GpsHalNmeaChannel& channel = platform->nmea[i];
        if (channel.inUse)
            continue;
        channel.inUse = 1;
        channel.fd = -1;
        TpStrCopy(channel.path, sizeof channel.path, platform->acNmeaOutName);
        return i;
    }
    GpsHalLog(platform, "GpsHalNmeaOpen: NMEA capacity exceeded\n");
    return -1;
}

void GpsHalNmeaWrite(GpsHalConfig* platform, int channel, const char* text, uint32_t length)
{
    if (!ValidChannel(channel) || !platform->nmea[channel].inUse) {
        GpsHalLog(platform, "GpsHalNmeaWrite: Attempt to write to not opened NMEA fifo\n");
        return;
    }
    GpsHalNmeaChannel& entry = platform->nmea[channel];
    if (entry.fd < 0) {
        entry.fd = OpenFifo(platform, entry.path, O_WRONLY | O_NONBLOCK);
        if (!catHintGiven) {
            catHintGiven = true;
            GpsHalLog(
                platform, "GpsHalNmeaWrite: \"cat %s\" to read NMEA and continue\n", entry.path);
        }
    }
    if (entry.fd < 0)
        return;
    ssize_t written = write(entry.fd, text, length);
    if (written >= 0) {
        catHintGiven = false;
        return;
    }
    // Plain in the platform record (GpsHalConfig.h); the next sentence opens the FIFO again.
    close(entry.fd);
    entry.fd = -1;
    GpsHalLog(platform, "GpsHalNmeaWrite: %s not ready for writing.\n", entry.path);
}

void GpsHalNmeaClose(GpsHalConfig* platform, int channel)
{
    if (!ValidChannel(channel) || !platform->nmea[channel].inUse) {
        GpsHalLog(platform, "GpsHalNmeaClose: Attempt to close not opened NMEA fifo\n");
        return;
    }
    GpsHalNmeaChannel& entry = platform->nmea[channel];
    int old = entry.fd;
    if (entry.fd >= 0)
        close(entry.fd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
    entry.fd = -1;
    entry.inUse = 0;
    GpsHalLog(platform, "GpsHalNmeaClose : closed fd=%d\n", old);
}
