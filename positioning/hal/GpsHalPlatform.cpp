// The platform object's defaults, additional configuration keys and its open/start/stop/close
// orders. Open never fails as a whole: each step logs its own failures.
#include "GpsHalPlatform.h"
#include "GpsHalSupl.h"

#include "GpsHalLcsApi.h"

#include "GpsHalCntin.h"
#include "GpsHalConfig.h"
#include "GpsHalFifo.h"
#include "GpsHalFiles.h"
#include "GpsHalLog.h"
#include "GpsHalPower.h"
#include "GpsHalReactor.h"
#include "GpsHalSerial.h"
#include "zjx/base/clock.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

GpsHalConfig instance;

struct HandlerEntry {
    GpsHalHandler function;
    void* userData;
};
HandlerEntry startHandlers[GPSHAL_HANDLER_SLOTS];
HandlerEntry stopHandlers[GPSHAL_HANDLER_SLOTS];

uint32_t lastMs = 0;

void AddHandler(HandlerEntry* list, GpsHalHandler handler, void* userData)
{
    for (int i = 0; i < GPSHAL_HANDLER_SLOTS; ++i) {
        if (list[i].function == nullptr) {
            list[i].function = handler;
            list[i].userData = userData;
            return;
        }
    }
}

void CallHandlers(const HandlerEntry* list, GpsHalConfig* platform)
{
    for (int i = 0; i < GPSHAL_HANDLER_SLOTS; ++i) {
        if (list[i].function != nullptr)
            list[i].function(platform, list[i].userData);
    }
}

bool IsTrue(const char* value) { return strcmp(value, "true") == 0; }

} // namespace

void GpsHalConfigDefaults(GpsHalConfig* p)
{
    memset(p, 0, sizeof *p);
    TpStrCopy(p->acPortName, sizeof p->acPortName, "UART");
    p->lBaudRate = 115200;
    TpStrCopy(p->acNmeaOutName, sizeof p->acNmeaOutName, "/cache/gpspipe");
    p->cLogEnabled = 1;
    TpStrCopy(p->acLogDirectory, sizeof p->acLogDirectory, "/var/log/tp");
    TpStrCopy(p->acLogFileName, sizeof p->acLogFileName, "tplog.txt");
    TpStrCopy(p->acPqyDir, sizeof p->acPqyDir, "/data/gps/");
    TpStrCopy(p->pqyFileName, sizeof p->pqyFileName, "pqy.dat");
    TpStrCopy(p->acNvStoDir, sizeof p->acNvStoDir, "/data/gps/");
    TpStrCopy(p->acNvStoName, sizeof p->acNvStoName, "tpdata.sto");
    TpStrCopy(p->acEEDir, sizeof p->acEEDir, "./gps/");
    TpStrCopy(p->acEEFileName, sizeof p->acEEFileName, "cbee.cbee");
    p->SensorMask = 0;
    p->cSuppressNvmemWrite = 0;

    p->bPrintToConsole = 0;
    TpStrCopy(p->ctrlPipe, sizeof p->ctrlPipe, "/cache/tpgpsctrl");
    p->ReAidingRetryIntervalMs = 20 * 1000;
    p->ReAidingRetryCount = 10;
    p->ReAidingIntervalMs = 1200 * 1000;
    p->ReAidingType = 3;
    p->SuplPort = 7275;
    p->logDisabled = 1;
    p->suplSslVerify = 1;

    p->gpioDelayMs = 120;

    p->serialFd = -1;
    p->ctrlFd = -1;
    for (GpsHalNmeaChannel& channel : p->nmea)
        channel.fd = -1;
    p->eeFd = -1;
    p->pqyFd = -1;
    for (GpsHalSuplConn& conn : p->supl)
        conn.fd = -1;
}

GpsHalConfig* GpsHalCreate()
{
    GpsHalConfigDefaults(&instance);
    return &instance;
}

int GpsHalConfigKey(GpsHalConfig* p, const char* key, const char* value)
{
    if (key == nullptr || value == nullptr)
        return 0;
    if (strcmp(key, "bPrintToConsole") == 0) {
        if (strcmp(value, "true") == 0)
            p->bPrintToConsole = 1;
        else if (strcmp(value, "false") == 0)
            p->bPrintToConsole = 0;
    } else if (strcmp(key, "ctrlPipe") == 0) {
        TpStrCopy(p->ctrlPipe, sizeof p->ctrlPipe, value);
    } else if (strcmp(key, "ReAidingRetryIntervalSec") == 0) {
        p->ReAidingRetryIntervalMs = (uint32_t)strtoul(value, nullptr, 10) * 1000u;
    } else if (strcmp(key, "ReAidingRetryCount") == 0) {
        p->ReAidingRetryCount = (int32_t)strtol(value, nullptr, 10);
    } else if (strcmp(key, "ReAidingIntervalSec") == 0) {
        p->ReAidingIntervalMs = (uint32_t)strtoul(value, nullptr, 10) * 1000u;
    } else if (strcmp(key, "ReAidingType") == 0) {
        p->ReAidingType = (int32_t)strtol(value, nullptr, 10);
    } else if (strcmp(key, "acSuplServer") == 0) {
        TpStrCopy(p->acSuplServer, sizeof p->acSuplServer, value);
    } else if (strcmp(key, "SuplPort") == 0) {
        p->SuplPort = (int32_t)strtol(value, nullptr, 10);
    } else if (strcmp(key, "SuplForNTTDocomo") == 0) {
        p->SuplForNTTDocomo = IsTrue(value);
    } else if (strcmp(key, "SuplEndConnectionOnTimeOut") == 0) {
        p->SuplEndConnectionOnTimeOut = IsTrue(value);
    } else if (strcmp(key, "tlsCertPath") == 0) {
        TpStrCopy(p->tlsCertPath, sizeof p->tlsCertPath, value);
    } else if (strcmp(key, "tlsStopForInvPath") == 0) {
        p->tlsStopForInvPath = IsTrue(value);
    } else if (strcmp(key, "allowLcsSessionOverride") == 0) {
        p->allowLcsSessionOverride = IsTrue(value);
    } else if (strcmp(key, "splitlog") == 0) {
        p->splitlog = IsTrue(value);
    } else if (strcmp(key, "cLogEnableInitState") == 0) {
        p->logDisabled = !IsTrue(value);
    } else if (strcmp(key, "arp-supl-use-apn") == 0) {
        p->suplUseApn = IsTrue(value);
    } else if (strcmp(key, "arp-supl-interface-device") == 0) {
        TpStrCopy(p->suplInterfaceDevice, sizeof p->suplInterfaceDevice, value);
    } else if (strcmp(key, "arp-supl-disable-device") == 0) {
        p->suplDisableDevice = strcmp(value, "on") == 0;
    } else if (strcmp(key, "arp-supl-ssl-method") == 0) {
        p->suplSslMethod = strcmp(value, "SSLv3") == 0 ? 1 : strcmp(value, "SSLv23") == 0 ? 2 : 0;
    } else if (strcmp(key, "logSetIdentity") == 0) {
        p->logSetIdentity = IsTrue(value);
    } else if (strcmp(key, "arp-supl-ssl-verify") == 0) {
        p->suplSslVerify = strcmp(value, "none") == 0 ? 0 : 1;
    } else if (GpsHalPowerConfigKey(p, key, value)) {
        // power-control key
    } else if (GpsHalLcsApiConfigKey(p, key, value)) {
        // LCS server key
    } else {
        return 0;
    }
    return 1;
}

// The platform's millisecond clock is protocol time (the monotonic clock, which a test may run
// faster), wrapping at 32 bits as the engine expects.
uint32_t GpsHalGetMs()
{
    lastMs = (uint32_t)(uint64_t)zjx::now_ms();
    return lastMs;
}

// reach-kept: the platform's last clock reading, offered beside GpsHalGetMs; no step reads it
uint32_t GpsHalLastMs() { return lastMs; }

void GpsHalAddStartHandler(GpsHalHandler handler, void* userData)
{
    AddHandler(startHandlers, handler, userData);
}

void GpsHalAddStopHandler(GpsHalHandler handler, void* userData)
{
    AddHandler(stopHandlers, handler, userData);
}

void GpsHalClearHandlers()
{
    memset(startHandlers, 0, sizeof startHandlers);
    memset(stopHandlers, 0, sizeof stopHandlers);
}

void GpsHalSensorMaskHook(GpsHalConfig*, uint32_t) { }

void GpsHalOpen(GpsHalConfig* p)
{
    if (p->acPqyDir[0] == '\0')
        TpStrCopy(p->acPqyDir, sizeof p->acPqyDir, p->acLogDirectory);
    if (p->acNvStoDir[0] == '\0')
        TpStrCopy(p->acNvStoDir, sizeof p->acNvStoDir, p->acLogDirectory);
    if (p->acEEDir[0] == '\0')
        TpStrCopy(p->acEEDir, sizeof p->acEEDir, p->acLogDirectory);
    tpgps_event_init();
    GpsHalLogSetPlatform(p);
    GpsHalPlatfSerialInit(p);
    GpsHalFilesOpen(p);
    GpsHalNmeaInit(p);
    // The quit signals are served before the control FIFO appears: whoever sees the FIFO can
    // also end the daemon with a signal.
    GpsHalSignalsOpen(p);
    GpsHalCtrlPipeOpen(p);
    for (GpsHalSuplConn& conn : p->supl) {
        conn.fd = -1;
        conn.owner = nullptr;
        conn.state = 0;
        conn.platform = p;
        GpsHalSuplInitConnection(p, &conn);
    }
    GpsHalReleaseReset(p);
}

void GpsHalClose(GpsHalConfig* p)
{
    GpsHalSignalsClose(p);
    GpsHalCtrlPipeClose(p);
    GpsHalLogSetPlatform(nullptr);
    tpgps_event_exit();
}

int GpsHalStart(GpsHalConfig* p)
{
    GpsHalSensorMaskHook(p, p->SensorMask);
    int linked = 1;
    if (strcmp(p->acPortName, "null") != 0) {
        (void)GpsHalPlatfRefFreqOpen(p); // the reference clock input is optional
        GpsHalPowerOn(p);
        linked = GpsHalPlatfSerialOpen(p, p->acPortName, p->lBaudRate);
    }
    CallHandlers(startHandlers, p);
    return linked ? 0 : 1;
}

void GpsHalStop(GpsHalConfig* p)
{
    CallHandlers(stopHandlers, p);
    GpsHalPlatfSerialClose(p);
    GpsHalPowerOff(p);
    GpsHalPlatfRefFreqClose(p);
    GpsHalPlatfCloseLogFile();
}

GpsHalSuplConn* GpsHalSuplFindByOwner(GpsHalConfig* p, void* owner)
{
    for (GpsHalSuplConn& conn : p->supl) {
        if (conn.owner == owner) {
            conn.platform = p;
            return &conn;
        }
    }
    return nullptr;
}

GpsHalSuplConn* GpsHalSuplFindByFd(GpsHalConfig* p, int fd)
{
    for (GpsHalSuplConn& conn : p->supl) {
        if (conn.fd == fd && conn.owner != nullptr)
            return &conn;
    }
    return nullptr;
}

void GpsHalSuplRelease(GpsHalConfig* p, void* owner)
{
    GpsHalSuplConn* conn = GpsHalSuplFindByOwner(p, owner);
    if (conn != nullptr)
        conn->owner = nullptr;
}
