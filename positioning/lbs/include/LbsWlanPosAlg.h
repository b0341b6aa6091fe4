// Access-point position learning: WLAN scans heard while the device holds a good GPS position
// become measurements of each access point seen (up to 100 access points of up to 50
// measurements, held as small offsets from an access point's first measurement); an access
// point that went quiet, filled up or is due is handed to the engine, which computes its
// position and keeps a good one in the learned WLAN database.
#ifndef TP_LBS_WLAN_POS_ALG_H
#define TP_LBS_WLAN_POS_ALG_H

#include <cstddef>
#include <cstdint>

#include "LbsWlanRecords.h"

// A measurement in unpacked form.
struct LbsWlanMeas {
    float latitude = 0, longitude = 0; // degrees
    int16_t altitude = 0;              // metres
    uint16_t accuracy = 0;             // horizontal accuracy of the device position, metres
    int8_t rssi = 0;                   // dBm
};

// A packed measurement: offsets from the record's base in 2^-18 degree and metres.
struct LbsWlanMeasSlot {
    int16_t dLat = 0, dLon = 0;
    int8_t dAlt = 0;
    uint16_t accuracy = 0;
    int8_t rssi = 0;
};

constexpr int kLbsWlanApRecords = 100;
constexpr int kLbsWlanApSlots = 50;

struct LbsWlanApRecord {
    uint32_t lastUpdate = 0;  // ms of the client's clock
    uint32_t lastCompute = 0; // 0 never
    uint32_t avgStart = 0;
    LbsWlanMeasSlot slots[kLbsWlanApSlots];
    float baseLat = 0, baseLon = 0;
    int16_t baseAlt = 0;
    uint8_t mac[kLbsMacSize] = {};
    uint8_t count = 0;
    uint8_t averaging = 0;
    uint8_t inUse = 0;
    uint8_t computed = 0;
};

// The engine's computation of one access point (it stores a good result in the learned
// database): 1 computed and saved, 0 otherwise.
struct LbsWlanApComputeOps {
    int (*ComputeAndSaveWlanAp)(void* owner, const LbsWlanApRecord& record) = nullptr;
    void* owner = nullptr;
};

struct LbsWlanPosAlgApi {
    LbsWlanApRecord records[kLbsWlanApRecords];
    // Bound by the WLAN manager's owner; without it no record is ever computed.
    const LbsWlanApComputeOps* compute = nullptr;

    static void UpdateRecords(
        LbsWlanPosAlgApi& table, const LbsPosition& position, const LbsWlanScan& scan);
    static void AddMeasInfoRecord(LbsWlanPosAlgApi& table, int index, const LbsWlanScanEntry& entry,
        const LbsPosition& position, uint32_t now);
    static void FindOrAddAp(LbsWlanPosAlgApi& table, const LbsWlanScanEntry& entry,
        const LbsPosition& position, uint32_t now);
    static void PackMeas(LbsWlanApRecord& record, int slot, const LbsWlanMeas& meas);
    static LbsWlanMeas UnpackMeas(const LbsWlanApRecord& record, int slot);
    static int ComputeRecord(const LbsWlanPosAlgApi& table, const LbsWlanApRecord& record);
    static void ComputeAll(LbsWlanPosAlgApi& table);
    static void ClearRecord(LbsWlanApRecord& record);
    static void InitTable(LbsWlanPosAlgApi& table);
};

// The position of one learned access point from its measurements (a running mean that
// restarts on a clearly stronger signal): 0 with result filled and *strongest the strongest
// level taken, -6 without measurements.
int LbsComputeWlanApPosition(const LbsWlanApRecord& record, LbsPosition& result, int8_t* strongest);
// The uncertainty of a position heard at level (dBm), plus the whole part of a positive extra.
uint32_t WlanComputePosUncertainty(int level, double extra);

#endif
