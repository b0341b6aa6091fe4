// Radio state, radio power and recovery. The radio state is changed only under the
// all-channels-closed mutex (whose condition the main loop waits on); the report to the daemon
// and the follow-up of a change run after the mutex is released. The recovery flag is set once
// and never cleared: after it the library refuses work until the process is restarted.
#define LOG_TAG "RIL"

#include "ril_recovery.h"
#include "at_io.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_startup.h"
#include "ril_util.h"
#include "zjx/base/fd.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cutils/properties.h>
#include <fcntl.h>
#include <log/log.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using ril::sleepMilliseconds;

constexpr int kRequestInternalOnRadioPowerOn = 275;

pthread_mutex_t s_allChannelsClosedMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_allChannelsClosedCond = PTHREAD_COND_INITIALIZER;
RIL_RadioState s_radioState = RADIO_STATE_UNAVAILABLE; // guarded by the mutex above
std::atomic<int> s_ril_recovery_activated{0};
pthread_mutex_t s_nwRequestMutex = PTHREAD_MUTEX_INITIALIZER;

// Closes the channel of the DLC and forgets its descriptor (at_close closed it).
void closeDlc(int dlc)
{
    at_close(dlc);
    setDlcFd(dlc, -1);
    setDlcClosed(dlc, 1);
}

void RestartModem()
{
    propertyRilSetReset(1);
    int fd = getModemControlFd();
    if (fd > 0) {
        close(fd); // raw: the modem control descriptor is a shared setting
        setModemControlFd(0);
    }
    setInitComplete(1);
    sleepMilliseconds(2000);
    ALOGD("zjx-ril: RestartModem - Restarting modem end");
}

} // namespace

extern "C" RIL_RadioState currentState(void)
{
    pthread_mutex_lock(&s_allChannelsClosedMutex);
    RIL_RadioState state = s_radioState;
    pthread_mutex_unlock(&s_allChannelsClosedMutex);
    return state;
}

extern "C" int allChannelsClosed(void)
{
    int count = getMaxDlcChannel();
    for (int dlc = 0; dlc < count; dlc++) {
        if (!isMPDPDataChannel(dlc) && !isDlcClosed(dlc)) {
            return 0;
        }
    }
    return 1;
}

extern "C" pthread_mutex_t* getAllChannelsClosedSyncMutex(void)
{
    return &s_allChannelsClosedMutex;
}

extern "C" pthread_cond_t* getAllChannelsClosedSyncCond(void) { return &s_allChannelsClosedCond; }

extern "C" void setRadioState(RIL_RadioState state)
{
    pthread_mutex_lock(&s_allChannelsClosedMutex);
    bool closed = allChannelsClosed() != 0;
    if (closed) {
        state = RADIO_STATE_UNAVAILABLE;
    }
    bool changed = s_radioState != state;
    if (changed || closed) {
        s_radioState = state;
        pthread_cond_broadcast(&s_allChannelsClosedCond);
    }
    pthread_mutex_unlock(&s_allChannelsClosedMutex);

    if (!changed) {
        return;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED, nullptr, 0);
    const RilHandlerBindings* bindings = getRilHandlerBindings();
    if (state == RADIO_STATE_SIM_READY) {
        if (bindings != nullptr && bindings->onSimReady != nullptr) {
            bindings->onSimReady();
        }
    } else if (state == RADIO_STATE_SIM_NOT_READY) {
        runRequestFunction(kRequestInternalOnRadioPowerOn, nullptr, 0, nullptr);
    }
}

extern "C" int isRilRecoveryActivated(void) { return s_ril_recovery_activated.load(); }

extern "C" void setRilRecoveryActivated(int value) { s_ril_recovery_activated.store(value); }

extern "C" pthread_mutex_t* getNwRequestMutex(void) { return &s_nwRequestMutex; }

extern "C" int isRadioOn(int dlc)
{
    ALOGE("ZJX_095244_PATCH_CFUN_RESPONSE");
    AtCmdResult* response = nullptr;
    int err = at_send_command_singleline(dlc, "AT+CFUN?", "+CFUN:", &response);
    int result = -1;
    if (err == 0 && response != nullptr && response->success
        && response->p_intermediates != nullptr) {
        char* cursor = response->p_intermediates->line;
        int value = -1;
        if (at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &value) >= 0
            && (value == 0 || value == 1)) {
            result = value;
        }
    }
    if (response != nullptr) {
        at_response_free(response);
    }
    return result;
}

extern "C" void requestRadioPower(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int values[3] = {0, 0, 0};
    if (data != nullptr) {
        size_t count = datalen / sizeof(int) < 3 ? datalen / sizeof(int) : 3;
        memcpy(values, data, count * sizeof(int));
    }
    int onOff = values[0];
    int applyFlag = values[2];
    pthread_mutex_lock(getNwRequestMutex());
    RIL_RadioState state = currentState();
    ALOGD("zjx-ril: RadioPower onoff:%d, state:%d", onOff, state);

    const char* command = nullptr;
    if (onOff == 0 && state != RADIO_STATE_OFF) {
        command = "AT+CFUN=4";
    } else if (onOff == 2 && state != RADIO_STATE_OFF) {
        command = "AT+CFUN=0";
    } else if (onOff > 0 && state == RADIO_STATE_OFF) {
        command = "AT+CFUN=1";
    }
    int err = 0;
    bool failed = false;
    if (command != nullptr) {
        AtCmdResult* response = nullptr;
        err = at_send_command(dlc, command, &response);
        bool ok = err == 0 && response != nullptr && response->success;
        if (response != nullptr) {
            at_response_free(response);
        }
        if (strcmp(command, "AT+CFUN=1") == 0) {
            if (ok || isRadioOn(getDlcGroupMeControlStatus()) == 1) {
                const RilHandlerBindings* bindings = getRilHandlerBindings();
                if (applyFlag != 0 && bindings != nullptr
                    && bindings->setPreferredNetworkType != nullptr) {
                    (void)bindings->setPreferredNetworkType(dlc, values[1]);
                }
                setRadioState(RADIO_STATE_SIM_NOT_READY);
            } else {
                failed = true;
            }
        } else if (ok) {
            setRadioState(RADIO_STATE_OFF);
        } else {
            failed = true;
        }
    }
    pthread_mutex_unlock(getNwRequestMutex());
    if (failed) {
        // An error response is a failure of its own: the send itself went through.
        OnRILRequestProcessingError(t, err != 0 ? err : AT_ERROR_GENERIC);
    } else {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    }
}

extern "C" void onATReaderClosed(int dlc)
{
    ALOGD("AT channel closed, DLC = %d\n", dlc);
    if (isDlcClosed(dlc) == 1) {
        ALOGD("zjx-ril: onATReaderClosed end; DLC[%d] already closed.", dlc);
        return;
    }
    closeDlc(dlc);
    if (allChannelsClosed() && !isRilRecoveryActivated()) {
        setRadioState(RADIO_STATE_UNAVAILABLE);
    }
}

extern "C" void onATTimeout(int dlc)
{
    ALOGD("AT channel timeout; closing\n");
    // Marked closed first, so that the reader's own end does not close the channel again.
    setDlcClosed(dlc, 1);
    // The channel is closed below whether the reader stopped or not.
    (void)wakeupReadLooperOnRecovery(dlc);
    closeDlc(dlc);
    if (!isRilRecoveryActivated()) {
        RecoveryOnNotResponding(dlc);
    }
    if (allChannelsClosed() && !isRilRecoveryActivated()) {
        ALOGD("zjx-ril: onATTimeout end; DLC = %d; all channels are closed", dlc);
        setRadioState(RADIO_STATE_UNAVAILABLE);
    }
}

extern "C" void RecoveryOnNotResponding(int dlc)
{
    sleepMilliseconds(3000);
    setDlcClosed(dlc, 1);
    // Logs its failure; the descriptor is checked below.
    (void)OpenDlcChannel(dlc);
    sleepMilliseconds(2000);
    int fd = getDlcFd(dlc);
    const RilHandlerBindings* bindings = getRilHandlerBindings();
    int err
        = fd >= 0 ? at_open(dlc, fd, bindings != nullptr ? bindings->onUnsolicited : nullptr) : -1;
    if (err != 0) {
        setDlcClosed(dlc, 1);
        ALOGE("AT error %d on at_open\n", err);
        return;
    }
    setDlcClosed(dlc, 0);
    sleepMilliseconds(2000);
    initializeDlc(dlc, 1);
}

extern "C" void propertyRilSetReset(int flag)
{
    const char* value = flag != 0 ? "1" : "0";
    property_set("ril.reset_progress", value);
    property_set("ril.reset_progress_data", value);
}

extern "C" void sendRildRestartRequest(int dlc)
{
    ALOGD("zjx-ril: sendRildRestartRequest - sending restart rild request to RILJ ; DLC = %d", dlc);
    RestartModem();
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_RESTART_RILD, nullptr, 0);
}

extern "C" void handleCpResetRequest(int cause, int dlc)
{
    ALOGD("zjx-ril: handleCpResetRequest cause:%d, recovery:%d, DLC:%d", cause,
        isRilRecoveryActivated(), dlc);
    char watchdog[PROPERTY_VALUE_MAX];
    char progress[PROPERTY_VALUE_MAX];
    property_get("watchdog.reset_progress", watchdog, "0");
    property_get("ril.reset_progress", progress, "0");
    ALOGD("zjx-ril: watchdog.reset_progress:%s, ril.reset_progress:%s", watchdog, progress);
    if (strcmp(watchdog, "1") == 0) {
        ALOGD("zjx-ril: cp reseting is progress by watchdog . this event is DISCARDED.!");
        return;
    }
    // One reset at a time: the flag is claimed atomically.
    int expected = 0;
    if (strcmp(progress, "0") != 0
        || !s_ril_recovery_activated.compare_exchange_strong(expected, 1)) {
        ALOGD("zjx-ril: Ril Recovery is ALREADY activated. CP Reset event is DISCARDED.!");
        return;
    }
    if (cause == RIL_RESET_CAUSE_AT_TIMEOUT) {
        ALOGE("## AT COMMAND TIMEOUT ##");
    } else if (cause == RIL_RESET_CAUSE_CP_CRASH) {
        ALOGE("## CP Crash !! ##");
    } else if (cause == RIL_RESET_CAUSE_CP_AUTO_SHUTDOWN) {
        ALOGE("## CP AUTO SHUTDOWN !! ##");
    }
    sendRildRestartRequest(dlc);
}

extern "C" void handleResourceCleanupRequest(RIL_Token t)
{
    setRilRecoveryActivated(1);
    int count = getMaxDlcChannel();
    for (int dlc = 0; dlc < count; dlc++) {
        onATTimeout(dlc);
    }
    sendSignalToActivateHandlers();
    pthread_mutex_lock(getHandlerTrackerMutex());
    int timeouts = 0;
    while (getHandlerTrackerBits() != 0) {
        timespec deadline = at_protocol_deadline(5000, CLOCK_REALTIME);
        int rc
            = pthread_cond_timedwait(getHandlerTrackerCond(), getHandlerTrackerMutex(), &deadline);
        if (rc == ETIMEDOUT && ++timeouts >= 2) {
            ALOGE("zjx-ril: handleResourceCleanupRequest: TIMEDOUT ?? ... Counter - %d", 2);
            break;
        }
        if (rc == 0) {
            break;
        }
    }
    pthread_mutex_unlock(getHandlerTrackerMutex());
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    setRadioState(RADIO_STATE_UNAVAILABLE);
}

extern "C" void unsolisitedRadioStateChanged(const char* line)
{
    char* copy = line != nullptr ? strdup(line) : nullptr;
    char* cursor = copy;
    int value = 0;
    char* text = nullptr;
    bool ok = copy != nullptr && at_tok_start(&cursor) >= 0 && at_tok_nextint(&cursor, &value) >= 0;
    if (ok && at_tok_hasmore(&cursor)) {
        ok = at_tok_nextstr(&cursor, &text) >= 0 && at_tok_nextstr(&cursor, &text) >= 0;
        if (ok && at_tok_hasmore(&cursor)) {
            // An optional field: a missing one keeps its default.
            (void)at_tok_nextint(&cursor, &value);
        }
    }
    if (ok) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, nullptr, 0);
    } else {
        ALOGE("unsolicitedRadioStateChanged Invalid line %s", line != nullptr ? line : "");
    }
    free(copy);
}

extern "C" void* rildInitWatchdog(void* /*argument*/)
{
    const char* name = "rild_init_watchdog";
    property_set("watchdog.reset_progress", "0");
    sleepMilliseconds(30000);
    if (isInitComplete()) {
        ALOGD("%s : RILD initilization is completed!! %d", name, isInitComplete());
        ALOGD("%s : exit", name);
        return nullptr;
    }
    ALOGE("%s : RILD initilization is not completed!!", name);
    ALOGE("%s : Close RILD & restart it again!!", name);
    bool pts = getRilChannel() == RIL_CHANNEL_PTS;
    zjx::unique_fd fd(open(pts ? "/dev/ttyspi0" : "/dev/xmd-tty0", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (fd < 0) {
        exit(-1);
    }
    property_set("watchdog.reset_progress", "1");
    if (pts) {
        ALOGE("%s : PTS channel is closed.!", name);
        int discipline = N_RIL_MUX;
        ioctl(fd.get(), TIOCSETD, &discipline);
    } else {
        ALOGE("%s : HSI channel is closed.!", name);
        ril::clearLocalModes(fd.get());
    }
    fd.reset(); // exit() does not unwind
    exit(-1);
}
