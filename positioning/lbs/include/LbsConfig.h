// The location-server client's configuration: the parameters of its configuration text (keys
// and values separated by new-lines or "+", each value held to its range) and the fixed
// timings of its connection.
#ifndef TP_LBS_CONFIG_H
#define TP_LBS_CONFIG_H

#include <cstdint>

class LbsConfig {
public:
    // Reads the text over the current values (null: logged, nothing changes).
    void Parse(const char* text);

    int32_t ConnectTimeoutSec() const { return -1; } // no time-out while connecting
    int32_t ResponseTimeoutSec() const { return 60; }
    int32_t ConnectRetries() const { return 1; }
    int32_t ReconnectDelaySec() const { return 10; }
    int32_t PeriodicWlanDelaySec() const { return 5; }
    bool IsDbUploadEnabled() const { return DisableDbUpload == 0; }
    int32_t GetLbsMode() const { return LbsMode; }
    int32_t MaxWlanUploadCount() const { return 50; }

    int32_t MinCheckpointDistance = 200; // metres
    int32_t MinDbSyncDelay = 120;        // seconds
    int32_t MaxPositionTTL = 10000;      // ms
    int32_t DisableDbUpload = 0;
    int32_t LbsMode = 0;
    int32_t RilLearnedDbSizeKb = 32;
    int32_t RilDownloadedDbSizeKb = 32;
    int32_t WlanLearnedDbSizeKb = 64;
    int32_t WlanDownloadedDbSizeKb = 32;
};

#endif
