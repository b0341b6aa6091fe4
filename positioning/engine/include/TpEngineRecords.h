// Records the platform hands to the engine API: time, position, reference-frequency, acquisition
// and integrity aids, sensor batches and PPS time stamps. Each is a plain fixed-width record
// filled by the daemon and read by the engine during the call only.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpCalendarTime.h"
#include "TpGpsTime.h"

// One time-of-week assistance entry of a time aid.
struct TpAsstTowEntry {
    uint16_t satellite = 0;
    uint16_t tlmWord = 0;
    uint8_t antiSpoof = 0;
    uint8_t alert = 0;
    uint8_t tlmReserved = 0;
};

// Time aid: GPS time of week and week, and up to 16 time-of-week entries.
struct TpAsstTime {
    static constexpr int kMaxEntries = 16;
    uint32_t towMs = 0;
    uint16_t week = 0;
    int16_t count = 0;
    TpAsstTowEntry entries[kMaxEntries] = {};
};

// Assisted position: degrees, metres.
struct TpAsstPos {
    double latitude = 0.0;
    double longitude = 0.0;
    double altitude = 0.0;
    double horizontalUnc = 0.0;
    double verticalUnc = 0.0;
};

// Reference-frequency status (the frequency aid): offset, uncertainty, kind and two words.
struct TpRefFreqStatus {
    int32_t offsetPpb = 0;
    uint16_t uncertaintyPpb = 0;
    int32_t kind = 0; // 4 = frequency aid, 5 = reference-clock uncertainty change
    uint32_t flags = 0;
    uint32_t value = 0;
};
static_assert(sizeof(TpRefFreqStatus) == 20, "reference-frequency status is a 20-byte record");

// Acquisition assistance: up to 14 satellites, each as 16-bit values.
struct TpAsstAcqSat {
    uint16_t satellite = 0;
    int16_t doppler = 0;
    int16_t doppler1 = 0;
    uint16_t dopplerUnc = 0;
    uint16_t codePhase = 0;
    uint16_t intCodePhase = 0;
    uint16_t gpsBitNumber = 0;
    uint16_t codePhaseWindow = 0;
    uint16_t azimuth = 0;
    uint16_t elevation = 0;
    uint16_t hasExtraDoppler = 0;
    uint16_t hasAngles = 0;
};
struct TpAsstAcq {
    static constexpr int kMaxSats = 14;
    int16_t count = 0;
    uint32_t towMs = 0;
    TpAsstAcqSat sats[kMaxSats] = {};
};

// Real-time integrity: per constellation (GPS, SBAS, GLONASS, QZSS) two 32-bit words, the four
// first words followed by the four second words.
struct TpAsstRti {
    uint32_t words[8] = {};
};

// External sensor samples travel in a wire record defined by the sensor intake.
struct TpExtSensorData;
struct TpSensorBatch {
    uint16_t count = 0;
    const TpExtSensorData* records = nullptr;
};

// Platform time of a PPS edge.
struct TpPpsTimeStamp {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
    uint16_t microsecond = 0;
};
