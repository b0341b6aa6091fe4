// The GPS time manager's time state: the reference chip millisecond (LMS) with the GPS and
// GLONASS times and the RTC count that hold at it, the UTC offset and the last bridged sleep.
// Kept in the compact log and the NV image as record type 25, version 6.
#pragma once

#include <cstdint>

class TpUtlSlogCodec;

struct TpPeTimeState {
    static constexpr uint32_t kRecordType = 25;
    static constexpr uint32_t kVersion = 6;
    static constexpr uint16_t kVersion6Bytes = 48;
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu;

    uint32_t uncertaintyUs = kUnknown;
    uint32_t refLms = 0;
    uint32_t gpsTowMs = 0;
    uint16_t gpsWeek = 0xFFFF;
    uint32_t rtcLow = 0;
    uint16_t rtcHigh = 0;
    uint32_t glnsTodMs = 0;
    double glnsCorrection = 0.0;  // seconds
    uint16_t glnsPeriod = 0xFFFF; // N4: the period starts in 4 x (N4 + 498)
    uint16_t glnsDay = 0xFFFF;    // 1..1461
    uint8_t correctionSet = 0;
    uint8_t gpsSet = 0;
    uint8_t glnsSet = 0;
    uint8_t utcOffsetSet = 0;
    int32_t utcOffsetMs = 0; // GPS minus UTC
    uint32_t sleepSeconds = 0;

    bool operator==(const TpPeTimeState&) const = default;

    // Appends the fields (version 6 layout, little-endian) to a record already started with
    // type 25, sub-type 6.
    void Encode(TpUtlSlogCodec& record) const;
    // Reads a type-25 record of version 1..6 (the sub-type); older versions get the defaults
    // their layout lacks. False (assertion) on another version or a record not read to its end.
    [[nodiscard]] bool Decode(TpUtlSlogCodec& record);
};
