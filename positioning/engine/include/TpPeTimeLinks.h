// What the GPS time manager reads from and tells the other engine parts: the measurement
// engine's time notifier, the UTC and oscillator models, the range aids and the measurement
// manager's satellites. The position engine instance implements it over its managers; every
// operation has a "nothing known" default so a part that is not there yet stays silent.
#pragma once

#include <cstdint>

#include "TpGpsTime.h"

class TpPeTimeLinks {
public:
    virtual ~TpPeTimeLinks() = default;

    // Measurement-engine time notifier: the time reference changed.
    virtual void NotifyMeTime(uint32_t /*refLms*/, uint32_t /*rtcLow*/, uint16_t /*rtcHigh*/,
        uint8_t /*unitId*/, bool /*notUsable*/)
    { }
    // UTC model: GPS minus UTC in whole seconds at a GPS time; false when it has none.
    [[nodiscard]] virtual bool GetUtcOffset(const TpGpsTime& /*gps*/, int32_t* /*seconds*/)
    {
        return false;
    }
    // Oscillator model: offset and uncertainty as fractions of the nominal frequency.
    virtual void GetOscOff(double* offset, double* uncertainty)
    {
        *offset = 0.0;
        *uncertainty = 0.0;
    }
    // Range aids: the expected travel time (s, as stored: its negation is used) of a satellite's
    // signal; false when the satellite has no aid.
    [[nodiscard]] virtual bool GetAidTravelTime(uint16_t /*svId*/, double* /*seconds*/)
    {
        return false;
    }
    // Measurement manager: the satellites of the current set in rising id order (at most max).
    virtual uint8_t GetMeasuredSvIds(uint16_t* /*ids*/, uint8_t /*max*/) { return 0; }
    // Measurement manager: the satellite's decoded signal time in seconds (time of week for GPS
    // type satellites, time of day for GLONASS) when its measurement has status bit 5 set.
    [[nodiscard]] virtual bool GetDecodedTime(uint16_t /*svId*/, double* /*seconds*/)
    {
        return false;
    }
    // Measurement manager: the initial Dopplers carried over a sleep are valid or not.
    virtual void SetInitialDopplersValid(bool /*valid*/) { }
};
