// The platform object: the daemon's one record of platform state. It holds the values of the
// configuration's hal element and the handles of every platform resource (chip link, files,
// FIFOs, power lines), and it is opened/closed with the job and started/stopped with the engine.
#ifndef TPHAL_GPSHALCONFIG_H
#define TPHAL_GPSHALCONFIG_H

#include <cstdint>
#include <cstdio>

struct GpsHalConfig;

// Receive and write rings of the chip link (sizes fixed by the link protocol's chunking).
constexpr int GPSHAL_RX_RING_SIZE = 536;
constexpr int GPSHAL_TX_RING_SIZE = 4096;
constexpr int GPSHAL_TX_CHUNK = 256;
constexpr int GPSHAL_CTRL_BUF_SIZE = 268;
constexpr int GPSHAL_NMEA_CHANNELS = 16;

struct GpsHalNmeaChannel {
    int32_t inUse;
    int fd;
    char path[256];
};

// One of the two SUPL connection records of the SUPL transport (GpsHalSupl.h).
struct GpsHalSuplConn {
    int fd;
    void* owner; // the SUPL session that holds the record
    int32_t state;
    GpsHalConfig* platform;
    uint16_t port;
    char host[128];
    const char* hostPtr; // the name resolved and checked in the certificate
    uint8_t address[16]; // IPv4 socket address, port in network order
    uint8_t autoSlpTried;
    void* tls;        // the TLS object, none for plain TCP
    void* tlsContext; // its context
    uint8_t buffer[5000];
};

typedef void (*GpsHalNotifyHook)(GpsHalConfig* platform, int32_t value1, int32_t value2);

// The platform record. Its descriptors (chip link, control FIFO, NMEA channels, engine files,
// SUPL connections) stay plain: the record is cleared whole by GpsHalConfigDefaults and read by
// the platform layer's modules; each is closed by its module's close, which sets it to -1.
struct GpsHalConfig {
    // hal element keys
    char acPortName[64];
    int32_t lBaudRate;
    char acNmeaOutName[64];
    uint8_t cLogEnabled;
    char acLogDirectory[256];
    char acLogFileName[256];
    char acPqyDir[256];
    char pqyFileName[256];
    char acNvStoDir[256];
    char acNvStoName[256];
    char acEEDir[256];
    char acEEFileName[256];
    char acAlmFile[256];
    uint32_t SensorMask;
    char acSuplLogFullName[256];
    uint8_t cSuppressNvmemWrite;

    // additional hal keys
    uint8_t bPrintToConsole;
    char ctrlPipe[256];
    uint32_t ReAidingRetryIntervalMs;
    int32_t ReAidingRetryCount;
    uint32_t ReAidingIntervalMs;
    int32_t ReAidingType;
    char acSuplServer[128];
    int32_t SuplPort;
    uint8_t SuplForNTTDocomo;
    uint8_t SuplEndConnectionOnTimeOut;
    char tlsCertPath[256];
    uint8_t tlsStopForInvPath;
    uint8_t allowLcsSessionOverride;
    uint8_t splitlog;
    uint8_t logDisabled; // set unless cLogEnableInitState is "true"
    uint8_t suplUseApn;
    char suplInterfaceDevice[128];
    uint8_t suplDisableDevice;
    int32_t suplSslMethod;
    int32_t suplSslVerify;
    uint8_t logSetIdentity; // debug: SET identities in the log in the clear ("true")

    // chip power lines
    char gpioNStdbyPath[256];
    char gpioNResetPath[256];
    int32_t gpioDelayMs;
    char rfkillNStdby[33];

    // chip link
    int serialFd;
    uint8_t rxRing[GPSHAL_RX_RING_SIZE];
    int rxWritePos;
    uint8_t txRing[GPSHAL_TX_RING_SIZE];
    int txReadPos;
    int txCount;

    // control FIFO and NMEA channels
    int ctrlFd;
    char ctrlBuf[GPSHAL_CTRL_BUF_SIZE + 1];
    GpsHalNmeaChannel nmea[GPSHAL_NMEA_CHANNELS];

    // engine files
    char nvPath[256];
    FILE* nvFile;
    char eePath[256];
    int eeFd;
    char pqyPath[256];
    int pqyFd;

    GpsHalSuplConn supl[2];
    GpsHalNotifyHook notifyHook;
    void* engineEventHook;
};

// Returns the one platform object, reset to the configuration defaults.
GpsHalConfig* GpsHalCreate();
// Fills every configuration value with its default and every handle with "closed".
void GpsHalConfigDefaults(GpsHalConfig* platform);

// The additional-key chain of the hal element (and of the job's overrides): own keys, then
// the power-control keys, then the LCS server's keys (absent until that server exists).
// Returns 1 when some group took the key, 0 when nobody knows it.
[[nodiscard]] int GpsHalConfigKey(GpsHalConfig* platform, const char* key, const char* value);

#endif
