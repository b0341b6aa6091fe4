// The measurement engine's model of the receiver clock: oscillator frequency offset and the
// GPS and GLONASS clock biases with their uncertainties and what is known of them. The model
// is carried forward in time, merges estimates (measurement Kalman filter, epochs without
// measurements, time and frequency aids, a reset) and reports what changed to one listener.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"
#include "TpUtlSet.h"

class TpUtlSlogOutput;

// What a clock record knows (flag bits).
enum : uint32_t {
    TP_CLK_GPS_BIT = 1,  // GPS time known to a millisecond (bit sync)
    TP_CLK_GPS_SEP = 2,  // GPS time known within a code epoch
    TP_CLK_OSC = 3,      // oscillator offset known
    TP_CLK_GLNS_BIT = 4, // GLONASS bit sync
    TP_CLK_GLNS_SEP = 5, // GLONASS code-epoch sync
};

// Clock events handed to the listener.
enum : uint32_t {
    TP_CLKEV_GPS_CENTRE = 1,
    TP_CLKEV_DESYNC = 2,
    TP_CLKEV_GPS_SYNC = 3,
    TP_CLKEV_OSC_CENTRE = 4,
    TP_CLKEV_OSC_UNC = 5,
    TP_CLKEV_GPS_BIT = 6,
    TP_CLKEV_BIT_DESYNC = 7,
    TP_CLKEV_GLNS_CENTRE = 8,
    TP_CLKEV_GLNS_SYNC = 10,
    TP_CLKEV_OSC_CENTRE2 = 11,
    TP_CLKEV_OSC_UNC2 = 12,
    TP_CLKEV_GLNS_BIT = 13,
};

// Code-epoch limits of the bias uncertainty, seconds.
constexpr double TP_CLK_GPS_SEP_LIMIT = 1.0 / 9300.0;
constexpr double TP_CLK_GLNS_SEP_LIMIT = 0.00035616438356164383;

// The clock model and every input to it.
struct TpMeClkAid {
    TpUtlSet flags;
    uint32_t timeLms = 0;
    double oscOffset = 0.0; // s/s
    double oscUnc = 5e-6;
    double gpsBias = 0.0; // s
    double gpsUnc;
    double glnsBias = 0.0;
    double glnsUnc;
    double extraUnc = 5e-6;

    TpMeClkAid();
};

class TpMeClkListener {
public:
    virtual ~TpMeClkListener() = default;
    // kind 1: clock events; kind 2: the deferred clock event (empty set).
    virtual void OnClockEvent(int kind, const TpUtlSet& events) = 0;
};

// What the clock model asks of the search window manager.
class TpMeClkWindowQuery {
public:
    virtual ~TpMeClkWindowQuery() = default;
    [[nodiscard]] virtual bool IsFactoryWindow() const = 0;
};

class TpMeClkModMgr : public TpUtlPatchBase {
public:
    static constexpr const char* kAssertSource = "tpmeaseng/tpmeasaidfilter/windmgr/tpme_clkmodmgr";

    explicit TpMeClkModMgr(const TpMeClkWindowQuery* windows = nullptr);

    virtual void Update(const TpMeClkAid& input, bool forced);
    virtual void InputRst(const TpMeClkAid& input);
    virtual void SetLastMsmtTime(uint32_t ms) { m_lastMsmtMs = ms; }
    virtual void SetClkModFromMkf(const TpMeClkAid& input);
    // The model carried to chip time t.
    virtual void Propagate(TpMeClkAid& out, uint32_t t);
    virtual void InputPe(uint32_t aidTime, const TpMeClkAid& input);
    virtual void SetClkModFromNoMsmt(const TpMeClkAid& input);
    virtual void SendDeferredEvent();
    virtual void LogEvents(const TpUtlSet& events);
    void SetRstUnc(uint32_t ppb);
    void SetRstUncS(double unc) { m_rstUnc = unc; }
    double GetRstUnc() const { return m_rstUnc; }

    void SetListener(TpMeClkListener* listener) { m_listener = listener; }
    void SetMaxOscUnc(double unc) { m_maxOscUnc = unc; }
    void SetUncCap(double cap) { m_uncCap = cap; }
    double GetMaxOscUnc() const { return m_maxOscUnc; }
    double GetUncCap() const { return m_uncCap; }
    const TpMeClkAid& Model() const { return m_model; }
    [[nodiscard]] bool TrustsPe() const { return m_trustPe != 0; }
    // -1 (all ones) while the model has never seen a measurement.
    uint32_t LastMsmtTime() const { return m_lastMsmtMs; }
    // Compact records of the model go here (null: the engine log).
    void SetSlogOutput(TpUtlSlogOutput* output) { m_slogOutput = output; }

private:
    [[nodiscard]] bool IsFactory() const
    {
        return m_windows != nullptr && m_windows->IsFactoryWindow();
    }
    void LogState(const char* tag, const TpMeClkAid& clk) const;
    void UpdateBias(const TpMeClkAid& input, bool glonass, TpUtlSet& events);

    TpMeClkAid m_model;
    int16_t m_uncStep = -1;
    double m_maxOscUnc = 5e-6;
    double m_rstUnc = 5e-6;
    double m_uncCap = 5e-6;
    uint8_t m_trustPe = 0;
    uint32_t m_aidTime = 0xFFFFFFFFu;
    uint32_t m_lastMsmtMs = 0xFFFFFFFFu;
    double m_lastGpsBitS = -1.0;
    double m_lastGlnsBitS = -1.0;
    TpMeClkListener* m_listener = nullptr;
    const TpMeClkWindowQuery* m_windows;
    TpUtlSlogOutput* m_slogOutput = nullptr;
};
