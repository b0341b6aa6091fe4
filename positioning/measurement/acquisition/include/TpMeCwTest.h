// The factory CW test's plan and results, held by the acquisition manager. A continuous-wave
// tone at the antenna is swept over a range of frequency offsets by one CW search object per
// channel; each object fetches its step here and hands back its measurement. The plan keeps the
// frequencies relative to the carrier of the tested band and remembers the strongest level seen.
#pragma once

#include <cstdint>

#include "TpMeSrchObjServices.h"
#include "TpUtlSet.h"

class TpMePeLink;
struct TpMeSigMeas;

class TpMeCwTest {
public:
    static constexpr double kGpsCarrierHz = 1.57542e9;
    static constexpr double kGlnsCarrierHz = 1.602e9;
    static constexpr float kStartLevel = -1000000.0f;
    static constexpr float kOverload = 1999.9f;
    static constexpr int32_t kEnded = -1;
    static constexpr int32_t kOverloaded = -100;

    // Offsets in Hz (relative to the band's carrier once stored).
    void SetPlan(int32_t startHz, int32_t stopHz, int32_t stepHz, uint32_t integration, bool gps,
        bool output);
    // Start of a test: no measurement yet, the sweep at its start.
    void Reset();
    // The current step (with the chip time given), then the sweep moves on by one step.
    TpMeCwStep NextStep(double chipTimeS);
    // One channel's measurement: straight to the engine with the output flag, and counted
    // when its level and Doppler are both valid; a valid level at the overload mark spoils
    // the test for good.
    void ReportMeas(const TpMeSigMeas& meas, TpMePeLink* engine);
    // The end of the test: the strongest level, valid when at least one measurement counted.
    void ReportResult(TpMePeLink* engine) const;
    // A test that could not start.
    void ReportNotRun(TpMePeLink* engine) const;
    // The test ended before its channels finished.
    void Abort() { m_count = kEnded; }
    [[nodiscard]] bool HasMoreSteps() const { return m_current < m_stop; }

    TpUtlSet& Channels() { return m_channels; }
    const TpUtlSet& Channels() const { return m_channels; }
    float Start() const { return m_start; }
    float Stop() const { return m_stop; }
    float Step() const { return m_step; }
    float Current() const { return m_current; }
    [[nodiscard]] int32_t Count() const { return m_count; }
    float Level() const { return m_level; }
    float Frequency() const { return m_freq; }
    float Third() const { return m_third; }
    [[nodiscard]] bool IsGps() const { return m_gps != 0; }
    [[nodiscard]] bool IsOutput() const { return m_output != 0; }

private:
    float m_start = 0.0f;
    float m_stop = 0.0f;
    float m_step = 0.0f;
    float m_integration = 0.0f;
    uint8_t m_gps = 0;
    uint8_t m_output = 0;
    float m_current = 0.0f;
    int32_t m_count = 0;
    float m_level = kStartLevel;
    float m_freq = 0.0f;
    float m_third = 1.0f;
    TpUtlSet m_channels; // hardware channels with a CW search object
};
