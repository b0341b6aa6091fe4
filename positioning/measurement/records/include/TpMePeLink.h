// What the measurement engine asks of the position engine that created it: the chip link's
// write side, the chip's reference time and capabilities at the end of start-up, the end of
// the chip (stopped, link broken, wrong chip) and the per-heartbeat status. The position engine
// instance implements it; every operation runs on the engine thread.
#pragma once

#include <cstdint>

struct TpMeGlonassStringBlock;
struct TpMeGpsBitsBlock;
struct TpMeGpsSubframeBlock;
struct TpMeLinkReport;
struct TpMeSbasBlock;
struct TpMeas;

// Sync-in statuses (SetSyncinEvent).
enum : int {
    TP_SYNCIN_STAT_ARM = 0,
    TP_SYNCIN_STAT_RCVD_PULSE = 1,
    TP_SYNCIN_STAT_REPORT_TIME = 2,
    TP_SYNCIN_STAT_TOUT = 3,
    TP_SYNCIN_STAT_FAIL = 4,
    TP_SYNCIN_STAT_ABORT = 5,
};

class TpMePeLink {
public:
    virtual ~TpMePeLink() = default;

    // Every frame and raw byte run to the chip leaves here.
    virtual void WriteToChip(const uint8_t* bytes, uint16_t count) = 0;
    // The chip's reference time at the end of start-up.
    virtual void AsicTimeInit(uint32_t heartbeatWord, uint32_t msLow, uint16_t wraps,
        uint8_t nvramByte, uint8_t order, double counterS, double captureMs, uint8_t valid)
        = 0;
    // Satellite id ranges the chip supports: first[i]..last[i], each list ended by 0.
    virtual void SetSignalRanges(const uint8_t* first, const uint8_t* last) = 0;
    virtual void SetChannelCounts(uint16_t full, uint16_t second) = 0;
    // The chip acknowledged standby.
    virtual void AsicStopped() = 0;
    // The chip went silent or failed its start-up; ends the positioning job.
    virtual void OnCommBreakdown() = 0;
    // The chip is of another type than configured; ends the positioning job.
    virtual void OnAsicMismatch() = 0;
    // The measurement set of an epoch (valid until the next one is handed over).
    virtual void SetSIGMeasuement(const TpMeas& meas) = 0;
    // The link statistics' report part, at every heartbeat.
    virtual void SetMeStatus(const TpMeLinkReport& /*report*/) { }
    virtual void SetCntinResult(int /*status*/, double /*offset*/, double /*period*/) { }
    virtual void SetRefTimeCapture(bool /*valid*/, double /*captureMs*/, double /*counter*/) { }
    virtual void SetPpsCapture(double /*captureMs*/) { }
    // Raw GPS data bits of a satellite (for the position engine's own decoding).
    virtual void SetGpsBits(const TpMeGpsBitsBlock& /*block*/) { }
    // A checked SBAS message.
    virtual void SetSbasMessage(const TpMeSbasBlock& /*block*/) { }
    // Sync-in capture events: arm, received pulse (with its chip time in ms), fail, abort.
    virtual void SetSyncinEvent(int /*status*/, double /*timeMs*/) { }
    // A complete GPS or QZSS subframe (the record lives only during the call).
    virtual void SetSubframe(const TpMeGpsSubframeBlock& /*block*/) { }
    // A checked GLONASS string (the record lives only during the call).
    virtual void SetGlonassString(const TpMeGlonassStringBlock& /*block*/) { }
    // A CW test result: flag 0 is one step's measurement (output mode), flag 1 the end of the
    // test with the strongest level (dBm), its frequency offset as a fraction of the band's
    // carrier and that measurement's frequency uncertainty (same unit); valid 0 carries zeros.
    // gps: 1 for a GPS band test (a test that could not start passes its output flag here).
    virtual void SetCwTestResult(int /*valid*/, int /*flag*/, double /*level*/,
        double /*frequency*/, double /*third*/, int /*gps*/)
    { }
};
