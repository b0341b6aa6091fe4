// What a search object offers the signal-processing object living in its storage: the
// acquisition manager's answers it relays (first fix, millisecond status, channel-group
// flags, the next group target time) and the alternative sink of an aid-owner object's
// measurements. The search object implements it; tests stand in for it.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

struct TpMeSigMeas;

// One step of the sweep as a CW object receives it.
struct TpMeCwStep {
    double freq = 0.0;      // offset relative to the carrier
    double chipTimeS = 0.0; // when the channel starts, chip seconds
    uint32_t integration = 0;
    uint8_t gps = 0;
    uint8_t output = 0;
};

class TpMeSrchObjServices {
public:
    virtual ~TpMeSrchObjServices() = default;
    [[nodiscard]] virtual bool HasFirstFix() const = 0;
    [[nodiscard]] virtual bool QueryAcqMgr() const = 0;
    // The channel group manager's heartbeat-received flag, and its reset.
    [[nodiscard]] virtual bool GetGroupCounter() const = 0;
    virtual void ResetGroupCounter() = 0;
    // The next channel-group target time (chip ms) for the current chip time.
    virtual uint32_t GetTargetTimeLms() const = 0;
    // Measurements of an aid-owner object.
    virtual void SetChanTime(const TpMeSigMeas& meas) = 0;
    // The assisted machine's next window offset for a signal set (bit 1 or 2), else 0.
    virtual float GetAsstWindow(const TpUtlSet& /*signals*/) { return 0.0f; }
    // A satellite the chip found (Doppler in ppb), for the acquisition manager's list.
    virtual void ReportSvDetected(uint8_t /*svId*/, uint16_t /*dopplerPpb*/) { }
    // The acquisition manager's copy of the recent-motion status byte.
    [[nodiscard]] virtual bool GetAcqFlag() const { return false; }
    // Zoomed programs are allowed while the factory test window is open.
    [[nodiscard]] virtual bool IsZoomAllowed() const { return false; }
    // True while the receiver is (or was within the last few polls) in a tunnel.
    [[nodiscard]] virtual bool PollTunnel() { return false; }
    // The factory CW test: the next sweep step of a CW object (false when no test plan
    // answers), and that object's measurement.
    [[nodiscard]] virtual bool NextCwTestStep(uint8_t /*svId*/, TpMeCwStep* /*step*/)
    {
        return false;
    }
    virtual void ReportCwMeas(const TpMeSigMeas& /*meas*/) { }
};
