// Start-up: options, the main loop thread (multiplexer start, DLC devices, AT readers, waiting
// for all channels to close) and the initialisation commands of each DLC. The tracker bits of
// the initialisation table and of the common commands live for the process, so a DLC that is
// initialised again sends only what has not succeeded yet.
#define LOG_TAG "RIL"

#include "ril_startup.h"

#include "at_channel.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_util.h"
#include "zjx/base/fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cutils/properties.h>
#include <fcntl.h>
#include <getopt.h>
#include <log/log.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using ril::dlcBit;
using ril::sleepMilliseconds;

const char kUsage[] = "zjx-ril requires: -p <tcp port> or -d /dev/tty_device\n";
const char kBdAddressFile[] = "/sys/devices/platform/bd_address/bdaddr_if";

std::atomic<int> s_initComplete{0};
int s_loopbackPort = -1;
int s_socketFlag = 0;
const char* s_dlcNamePattern = "/dev/pts%d";
pthread_mutex_t s_dlcInitMutex = PTHREAD_MUTEX_INITIALIZER;

// Bits over the initialisation table entries / over DLC indices. Written under s_dlcInitMutex.
uint32_t s_atInitializationCmdTracker = 0;

struct CommonCommand {
    const char* command;
    uint64_t doneOnDlc;
};
CommonCommand s_commonCommands[] = {
    {"ATE0Q0V1", 0},
    {"ATS0=0", 0},
    {"AT+CMEE=1", 0},
    {"AT+CR=1", 0},
    {"AT+CSCS=\"UCS2\"", 0},
};

struct InitEntry {
    int group;
    const char* command;
};
const InitEntry kInitTable[20] = {
    {5, "AT+XMER=1"},
    {5, "AT+CREG=2"},
    {5, "AT+CGREG=2"},
    {4, "AT+CRC=1"},
    {4, "AT+CCWA=1"},
    {4, "AT+CMOD=0"},
    {8, "AT+CSCS=\"UCS2\""},
    {7, "AT+CNAP=1"},
    {7, "AT+CUSD=1"},
    {7, "AT+CSSN=1,1"},
    {7, "AT+COLP=1"},
    {6, "AT+CMGF=0"},
    {6, "AT+XSMSMMSTAT=1"},
    {6, "AT+CSDH=1"},
    {10, "AT+XDATACHANNEL"},
    {0, "AT+CGEREP=1,0"},
    {0, "AT+CTZR=1"},
    {0, "AT+XNOTIFYDUNSTATUS=1"},
    {0, "AT+XCALLSTAT=1"},
    {0, "AT+CNMI=1,2,2,1,1"},
};

int setLineDiscipline(int fd, int discipline)
{
    int value = discipline;
    if (ioctl(fd, TIOCSETD, &value) != 0) {
        ALOGE(
            "zjx-ril: cannot set line discipline %d on fd %d: %s", discipline, fd, strerror(errno));
        return -1;
    }
    return 0;
}

// Sends the command and treats a command failure or an error response alike.
bool sendOk(int dlc, const char* command)
{
    AtCmdResult* response = nullptr;
    int err = at_send_command(dlc, command, &response);
    bool ok = err == 0 && response != nullptr && response->success;
    if (response != nullptr) {
        at_response_free(response);
    }
    return ok;
}

void transferBdAddress(int dlc)
{
    char address[13] = "FFFFFFFFFFFF";
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, "AT%BTAD", "", &response);
    if (err != 0 || response == nullptr || !response->success
        || response->p_intermediates == nullptr) {
        ALOGE("request BD Address error");
        if (response != nullptr) {
            at_response_free(response);
        }
        return;
    }
    const char* line = response->p_intermediates->line;
    if (line[0] != '\0') {
        snprintf(address, sizeof(address), "%s", line + 1);
    }
    at_response_free(response);
    ALOGD("BDAddr: %s", address);
    const zjx::unique_fd fd(open(kBdAddressFile, O_RDWR | O_CLOEXEC));
    if (fd < 0) {
        ALOGE("/bdaddr_if sysfs was not open. Failed to execute write BDAddress\n");
        return;
    }
    if (write(fd.get(), address, sizeof(address)) != static_cast<ssize_t>(sizeof(address))) {
        ALOGE("zjx-ril-BDADDR : Failed to write BDAddress to bdaddr_id sysfs \n");
    }
}

void startMultiplexer(int fd)
{
    ril::clearLocalModes(fd);
    send_sync_at_command(fd, "AT\r\n", 1, 1);
    int wait = send_sync_at_command(fd, "ATE0\r\n", 1, 4);
    ALOGD("Opening MUX\n");
    send_sync_at_command(fd, "AT+CMUX=0,0,5,1509\r\n", wait, wait);
    setLineDiscipline(fd, N_RIL_MUX);
    sleepMilliseconds(3000);
    int opened = openDLCDevices() == 0 ? 1 : 0;
    ALOGD("zjx-ril: mainLoop: Opening DLC devices end; allDevicesOpened = %d", opened);
}

void openPhase()
{
    if (getRilChannel() == RIL_CHANNEL_PTS) {
        for (;;) {
            const char* path = getMuxDevicePath();
            int fd = -1;
            if (path[0] != '\0') {
                int old = getModemControlFd();
                if (old > 0) {
                    close(old); // raw: the modem control descriptor is a shared setting
                    setModemControlFd(-1);
                }
                fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
                ALOGD("fd of %s is %d", path, fd);
            }
            if (fd >= 0) {
                setModemControlFd(fd);
                startMultiplexer(fd);
                return;
            }
            perror("opening AT interface. retrying...");
            sleepMilliseconds(10000);
        }
    }
    while (openDLCDevices() != 0) {
        perror("opening AT interface. retrying...");
        sleepMilliseconds(10000);
    }
}

bool wantedDlc(int dlc)
{
    const char* path = getDlcDevicePath(dlc);
    if (path == nullptr || path[0] == '\0') {
        return false;
    }
    return getRilChannel() != RIL_CHANNEL_HSI || !isMPDPDataChannel(dlc);
}

void* mainLoop(void* /*argument*/)
{
    ALOGD("zjx-ril: main loop routine start");
    property_set("ril.ATCommandTimeout", "0");
    property_set("ril.JavaRILTimeout", "0");
    const RilHandlerBindings* bindings = getRilHandlerBindings();
    if (bindings == nullptr) {
        ALOGE("zjx-ril: no request handlers bound");
        exit(-1);
    }
    int bad = bindings->checkTable();
    if (bad != 0) {
        ALOGE("s_DLCChannelsMapping[] error! request:%d is not equal "
              "s_DLCChannelsMapping[%d].DLCId:%d",
            bad, bad, bindings->table[bad].requestId);
        exit(-1);
    }
    int count = getMaxDlcChannel();
    for (int dlc = 0; dlc < count; dlc++) {
        at_set_on_reader_closed(dlc, onATReaderClosed);
        at_set_on_timeout(dlc, onATTimeout);
    }
    for (;;) {
        openPhase();
        for (int dlc = 0; dlc < count; dlc++) {
            if (isMPDPDataChannel(dlc)) {
                continue;
            }
            const char* path = getDlcDevicePath(dlc);
            if (path == nullptr || path[0] == '\0') {
                // No device: nothing to wait for on it.
                setDlcClosed(dlc, 1);
                continue;
            }
            setDlcClosed(dlc, 0);
            int fd = getDlcFd(dlc);
            // A DLC whose device did not open has no channel to read.
            int err = fd >= 0 ? at_open(dlc, fd, bindings->onUnsolicited) : -1;
            if (err != 0) {
                setDlcClosed(dlc, 1);
                ALOGE("AT error %d on at_open\n", err);
                return nullptr;
            }
        }
        ALOGD("zjx-ril: opening at channels end");
        setInitComplete(1);
        const timeval now = {0, 0};
        RIL_requestTimedCallback(initializeCallback, nullptr, &now);
        sleepMilliseconds(1000);

        pthread_mutex_lock(getAllChannelsClosedSyncMutex());
        while (!allChannelsClosed()) {
            pthread_cond_wait(getAllChannelsClosedSyncCond(), getAllChannelsClosedSyncMutex());
        }
        pthread_mutex_unlock(getAllChannelsClosedSyncMutex());

        if (isRilRecoveryActivated()) {
            ALOGD("Ril recovery activated. Breaking the main loop");
            ALOGD("zjx-ril: main loop routine return");
            return nullptr;
        }
        ALOGI("Re-opening after close");
    }
}

bool startDetached(void* (*body)(void*), const char* name)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attributes, body, nullptr);
    pthread_attr_destroy(&attributes);
    if (err != 0) {
        ALOGE("zjx-ril: cannot start %s: %s", name, strerror(err));
        return false;
    }
    pthread_setname_np(thread, name);
    return true;
}

} // namespace

extern "C" int isInitComplete(void) { return s_initComplete.load(); }

extern "C" void setInitComplete(int value) { s_initComplete.store(value); }

extern "C" int rilStartupConfigure(int argc, char** argv)
{
    if (readChannelConfig(RIL_CHANNEL_CONFIG_FILE) != 0) {
        ALOGE("zjx-ril: problems with config file! Use default settings - MUX+SPI !!!");
        setDefaultSettings();
    }
    int count = getMaxDlcChannel();
    if (InitAtChannelsTlsData(count) != 0 || InitTlsDlcHandlerData(count) != 0) {
        ALOGE("zjx-ril: cannot allocate the channel records for %d DLCs", count);
        return -1;
    }
    // The daemon may have run getopt itself.
    optind = 1;
    int option;
    while (argv != nullptr && (option = getopt(argc, argv, "p:d:s:c:")) != -1) {
        switch (option) {
        case 'p':
            s_loopbackPort = atoi(optarg);
            if (s_loopbackPort == 0) {
                fputs(kUsage, stderr);
                return -1;
            }
            ALOGI("Opening loopback port %d\n", s_loopbackPort);
            break;
        case 'd':
            setMuxDevicePath(optarg);
            ALOGI("Opening tty device %s\n", optarg);
            break;
        case 's':
            setMuxDevicePath(optarg);
            s_socketFlag = 1;
            ALOGI("Opening socket %s\n", optarg);
            break;
        case 'c':
            s_loopbackPort = atoi(optarg);
            if (strcmp(optarg, "pts") == 0) {
                setRilChannel(RIL_CHANNEL_PTS);
            } else if (strcmp(optarg, "hsi") == 0) {
                setRilChannel(RIL_CHANNEL_HSI);
            }
            ALOGI("Opening %s channels\n", optarg);
            break;
        default:
            fputs(kUsage, stderr);
            break;
        }
    }
    if (getRilChannel() == RIL_CHANNEL_PTS && s_loopbackPort < 0 && getMuxDevicePath()[0] == '\0') {
        fputs(kUsage, stderr);
        return -1;
    }
    if (getRilChannel() == RIL_CHANNEL_HSI) {
        s_dlcNamePattern = "/dev/xmd-tty%d";
        ALOGI("HSI channels\n");
    } else {
        s_dlcNamePattern = "/dev/pts%d";
        ALOGI("PTS channels\n");
    }
    return 0;
}

extern "C" int rilStartupRun(void)
{
    if (!startDetached(mainLoop, "ril_main_loop")) {
        return -1;
    }
    if (!startDetached(rildInitWatchdog, "rild_init_watchdog")) {
        return -1;
    }
    return 0;
}

extern "C" int send_sync_at_command(int fd, const char* command, int waitSeconds, int failureValue)
{
    ALOGD("zjx-ril: send_sync_at_command %s", command);
    size_t length = strlen(command);
    for (int attempt = 0; attempt < 4; attempt++) {
        ssize_t written = write(fd, command, length);
        ALOGD("Write %s returns %d and wait OK after %d seconds", command,
            static_cast<int>(written), waitSeconds);
        sleepMilliseconds(waitSeconds * 1000L);
        char answer[128];
        ssize_t got = 0;
        // Only what has arrived during the wait: a silent modem must not block the loop.
        pollfd readable = {fd, POLLIN, 0};
        while (poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN) != 0) {
            got = read(fd, answer, 127);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            break;
        }
        if (got < 0) {
            got = 0;
        }
        answer[got] = '\0';
        const char* o = strchr(answer, 'O');
        if (o != nullptr && o[1] == 'K') {
            ALOGD("OK received");
            return waitSeconds;
        }
        for (ssize_t i = 0; i < got; i++) {
            if (static_cast<unsigned char>(answer[i]) < 27) {
                answer[i] = '.';
            }
        }
        ALOGD("zjx-ril: send_sync_at_command read [%s]", answer);
    }
    ALOGE("zjx-ril: send_sync_at_command - Error(%d) : fail to send AT cmd (\"%s\")", -1, command);
    return failureValue;
}

extern "C" int OpenDlcChannel(int dlc)
{
    const char* path = getDlcDevicePath(dlc);
    if (path == nullptr || path[0] == '\0') {
        return -1;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd <= 0) {
        ALOGE("Device openning (dlc:%d, channel:%s) error: \"%s\"", dlc, path, strerror(errno));
        if (fd == 0) {
            close(fd); // raw: a good descriptor goes to the channel table or the caller
        }
        return -1;
    }
    if (isMPDPDataChannel(dlc)) {
        // The data channel carries the network interface from now on; its descriptor stays
        // open for the life of the process.
        setLineDiscipline(fd, N_RIL_NETDEV);
        return fd;
    }
    ril::clearLocalModes(fd);
    setDlcFd(dlc, fd);
    ALOGD("Device is opened (dlc:%d, channel:%s, fd:%d)", dlc, path, fd);
    return fd;
}

extern "C" int openDLCDevices(void)
{
    int count = getMaxDlcChannel();
    std::vector<bool> opened(static_cast<size_t>(count), false);
    bool all = false;
    for (int pass = 0; pass < 3 && !all; pass++) {
        all = true;
        for (int dlc = 0; dlc < count; dlc++) {
            if (!wantedDlc(dlc) || opened[static_cast<size_t>(dlc)]) {
                continue;
            }
            if (!isMPDPDataChannel(dlc) && getDlcFd(dlc) >= 0) {
                opened[static_cast<size_t>(dlc)] = true;
                continue;
            }
            ALOGD("zjx-ril: opening dlc_num - %d", dlc);
            if (OpenDlcChannel(dlc) < 0) {
                ALOGE("zjx-ril: Fails to open dlc_num - %d (%s). retry next time.", dlc,
                    strerror(errno));
                all = false;
            } else {
                opened[static_cast<size_t>(dlc)] = true;
            }
        }
    }
    int ret = all ? 0 : -1;
    ALOGD("zjx-ril: openDLCDevices() end; ret = %d", ret);
    return ret;
}

extern "C" int sendInitCmdForAllDLC(int dlc)
{
    int result = 1;
    for (CommonCommand& entry : s_commonCommands) {
        if ((entry.doneOnDlc & dlcBit(dlc)) != 0) {
            continue;
        }
        if (sendOk(dlc, entry.command)) {
            entry.doneOnDlc |= dlcBit(dlc);
        } else {
            ALOGE("zjx-ril: command send fails");
            result = 0;
        }
    }
    return result;
}

extern "C" int sendVideoTelephonyDataChannelInfoRequest(void)
{
    char command[128];
    if (getRilChannel() == RIL_CHANNEL_PTS) {
        char device[DLC_PATH_SIZE];
        snprintf(device, sizeof(device), s_dlcNamePattern, getVtDataChannel());
        zjx::unique_fd fd(open(device, O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (fd >= 0) {
            fd.reset();
            ALOGD("zjx-ril: (VT) %s was successfully opened and now will be closed \n", device);
        }
        snprintf(command, sizeof(command), "AT+XDATACHANNEL=1,0,\"/mux/%d\",\"/mux/%d\",0",
            getVtControlChannel(), getVtDataChannel());
    } else {
        snprintf(command, sizeof(command),
            "AT+XDATACHANNEL=1,0,\"/mipi_hsi/%d\",\"/mipi_hsi/%d\",0", getVtControlChannel(),
            getVtDataChannel());
    }
    if (sendOk(getDlcGroupMeControlStatus(), command)) {
        return 0;
    }
    ALOGE("ERROR: Failed to set for VT bearer service\n");
    return -1;
}

extern "C" int sendInitCommand(int dlc)
{
    int result = 1;
    for (int i = 0; i < 20; i++) {
        uint32_t bit = uint32_t{1} << i;
        if ((s_atInitializationCmdTracker & bit) != 0) {
            continue;
        }
        const InitEntry& entry = kInitTable[i];
        if (dlc == getDlcForGroup(IPC_GROUP_NETWORK)) {
            if (strcmp(entry.command, "AT+CREG=2") == 0) {
                if (sendOk(dlc, "AT+CREG=2") || sendOk(dlc, "AT+CREG=1")) {
                    s_atInitializationCmdTracker |= bit;
                } else {
                    ALOGE("zjx-ril: ERROR??  command fails ...not okay.");
                    result = 0;
                }
            }
            transferBdAddress(dlc);
            continue;
        }
        if (dlc == getDlcGroupMeControlStatus() && strcmp(entry.command, "AT+XDATACHANNEL") == 0) {
            if (sendVideoTelephonyDataChannelInfoRequest() == 0) {
                s_atInitializationCmdTracker |= bit;
            } else {
                ALOGE("zjx-ril: ERROR: VT bearer service set fails\n");
            }
            continue;
        }
        if (dlc == getDlcForGroup(entry.group)) {
            if (sendOk(dlc, entry.command)) {
                s_atInitializationCmdTracker |= bit;
            } else {
                ALOGE("zjx-ril: command fails");
                result = 0;
            }
        } else {
            ALOGD("zjx-ril: command already processed!!!!!");
        }
    }
    ALOGD("zjx-ril: sendInitCommand ends for DLC[%d]. atInitCmptFlag - [%d]", dlc, result);
    return result;
}

extern "C" void initializeDlc(int dlc, int context)
{
    pthread_mutex_lock(&s_dlcInitMutex);
    if (context == 1) {
        // A silent channel shows in the initialisation commands that follow.
        (void)at_handshake(dlc);
    }
    bool dataCallChannel = getRilChannel() == RIL_CHANNEL_PTS && isMPDPChannel(dlc);
    if (dataCallChannel || getAtInitCmptFlag(dlc) == 1) {
        if (dataCallChannel) {
            setAtInitCmptFlag(dlc, 1);
        }
        ALOGD("zjx-ril:DLC- [%d] doesn't require further initialization. ril_channel - %d. At "
              "channel cmpt flag - %d",
            dlc, getRilChannel(), getAtInitCmptFlag(dlc));
    } else {
        int common = sendInitCmdForAllDLC(dlc);
        if (dlc == 2) {
            AtCmdResult* response = nullptr;
            if (at_send_command_no_resp(dlc, "AT+XSIMSTATE=1", &response) == 0
                && response != nullptr) {
                at_response_free(response);
            }
        }
        int table = sendInitCommand(dlc);
        setAtInitCmptFlag(dlc, common == 1 && table == 1 ? 1 : 0);
    }
    // The operator-code list (DLC 1) and the SIM identity read (later DLCs).
    const RilHandlerBindings* bindings = getRilHandlerBindings();
    if (bindings != nullptr && bindings->afterDlcInit != nullptr) {
        bindings->afterDlcInit(dlc);
    }
    ALOGD("zjx-ril: Initialization of DLC %d END", dlc);
    pthread_mutex_unlock(&s_dlcInitMutex);
}

extern "C" void initializeDlcCallback(int context)
{
    int count = getMaxDlcChannel();
    for (int dlc = 0; dlc < count; dlc++) {
        const char* path = getDlcDevicePath(dlc);
        if (isMPDPDataChannel(dlc) || path == nullptr || path[0] == '\0') {
            continue;
        }
        initializeDlc(dlc, context);
    }
}

extern "C" void initializeCallback(void* /*param*/)
{
    ALOGD("zjx-ril: initializeCallback start");
    initializeDlcCallback(1);
    setServerReady(1);
    setRadioState(RADIO_STATE_OFF);
    ALOGD("zjx-ril: initializeCallback end");
}
