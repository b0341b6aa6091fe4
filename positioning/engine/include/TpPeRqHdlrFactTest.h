// The factory-test handler: a receiver test on one GPS and one GLONASS test satellite (either
// may be absent). For each band it collects what the engine measures of its test satellite
// (power and C/N0, a running average over the test option's window, the frequency offset once
// it is good enough, CNTIN results), hands every report to the request's factory-test callback
// and decides when the requested test items are complete.
#pragma once

#include <cstdint>

#include "TpPeRqHdlr.h"

class TpPeMsmtMgr;

// One band's report, fields in the order the LCS socket carries them.
struct TpPeFactTestReport {
    // Item states: 1 signal measured, 2 frequency measured, 3 bit-error data; 5 at
    // construction, 0 after a CW sweep result.
    int32_t itemState = 5;
    int32_t items = 5;
    int32_t mode = 2;
    uint16_t satellite = 255; // engine satellite id, 255 = none
    uint16_t measured = 0;
    uint16_t averaged = 0;
    double firstPower = 0.0; // dBm
    double averagePower = 0.0;
    double firstCn0 = 0.0; // dB-Hz
    double averageCn0 = 0.0;
    double reference = 0.0;
    uint16_t frequencyValid = 0;
    double frequencyOffset = 0.0;
    double frequencyUncertainty = 0.0;
    uint16_t bitErrorValid = 0;
    uint32_t bitErrors = 0;
    uint32_t bits = 0;
    int32_t cntinStatus = 0;
    uint16_t cntinOk = 0;
    double cntinOffset = 0.0;
    int16_t status16 = 0;
    double statusDouble = 0.0;
    uint8_t status8 = 0;
    int32_t status32 = 0;
    uint32_t lostCount = 0;
    int16_t cwValue16 = 0;
    uint32_t cwValues[4] = {};
    double cwDouble = -200.0;
    uint16_t dataBitSeen = 0;
    int32_t constellation = 5; // 0 GPS, 1 SBAS, 2 GLONASS, 3 QZSS, 5 none
    uint16_t number = 255;
    uint32_t averagingCount = 0;
    uint8_t signalSeen = 0;
    uint8_t reportPrevious = 0;
    uint32_t windowEndLms = 0;

    TpPeFactTestReport() = default;
    explicit TpPeFactTestReport(uint16_t svId) { SetSatellite(svId); }
    // The satellite with its constellation and number.
    void SetSatellite(uint16_t svId);
    // A copy with constellation and number recomputed from the satellite.
    void CopyFrom(const TpPeFactTestReport& other);
    // Item states 1..4 only rise; 5 takes anything; 0 stays.
    void RaiseState(int32_t state);
    // Whether the report satisfies a test's items value.
    [[nodiscard]] bool IsComplete(int32_t items) const;
};

// A CW sweep result as the position engine hands it to the request handlers: ten 32-bit
// values (valid, kind: 0 a sweep point, else the end of the sweep; level, relative frequency
// offset and its rate as doubles over two values each, low word first; the band flag: 1 GPS).
struct TpPeCwResult {
    static constexpr int kValues = 10;
    int32_t valid = 0;
    int32_t kind = 0;
    double level = 0.0; // dBm
    double freqOffset = 0.0;
    double freqRate = 0.0;
    int32_t gps = 0;

    void Pack(int32_t* out) const;
    // False when fewer than kValues values are given.
    [[nodiscard]] bool Unpack(const int32_t* values, int count);
};

class TpPeRqHdlrFactTest : public TpPeRqHdlr {
public:
    // referenceValue: the settings value each measured report carries.
    TpPeRqHdlrFactTest(TpRequest* request, uint32_t nowLms, uint16_t id, bool chipTimeElapsed,
        double referenceValue);

    void SetCntinMeas(int32_t status, double offsetPpb, double uncertaintyPpb) override;
    // A CW sweep point or the end of the sweep for the band's current report: the report keeps
    // the CW point (valid, kind, offset and rate as single-precision words, band; the level as
    // its double) and stays in item state 0; a point goes out as an SPA sentence, the end
    // completes the test.
    void SetFactTestResult(const int32_t* values, int count) override;
    void SetMsmt(TpPeMsmtMgr& msmt) override;
    // The fix's sentences with the test's own: the ID sentence once; with the first sentence of
    // a fix one FTS sentence per band that has a satellite (a band that lost its satellite
    // repeats its last measured report); with RMC the FIX sentence of the band whose report
    // reached the test's items (any band once timed out). False once terminated.
    [[nodiscard]] bool OutputNmea(
        uint32_t kind, const TpPe_FixStatus& fix, const char* text, uint16_t length) override;
    void Cleanup() override;
    [[nodiscard]] bool IsDone() const override { return complete_ != 0; }

    const TpPeFactTestReport& GpsReport() const { return gps_; }
    const TpPeFactTestReport& GlonassReport() const { return glonass_; }

private:
    void MeasureBand(TpPeMsmtMgr& msmt, TpPeFactTestReport* report);

    void SendFts(const TpPeFactTestReport& report);

    uint8_t complete_ = 0;
    TpPeFactTestReport gps_;
    TpPeFactTestReport gpsPrevious_;
    TpPeFactTestReport glonass_;
    TpPeFactTestReport glonassPrevious_;
    double reference_;
};
