// Statistics of the chip link: frames and bytes each way, receive and chip-reported errors,
// malformed frames, round-trip latency of channel packets, parity, signal strength and the
// clock-drift estimate. The report part goes to the position engine at every heartbeat.
#pragma once

#include <cstdint>

// What the position engine is handed at every heartbeat.
struct TpMeLinkReport {
    uint32_t groupTargetMs = 0;
    uint32_t parityTotal = 0;
    uint32_t parityFailures = 0;
    uint32_t malformed = 0;
    uint32_t framesSent = 0;
    uint32_t framesReceived = 0;
    uint32_t chipErrorReports = 0; // the chip found a CRC error in a command
    uint32_t rxCrcErrors = 0;
    uint32_t chipSeqErrors = 0; // the chip found a gap in the command sequence numbers
    uint32_t rxSeqErrors = 0;
    uint32_t bytesSent = 0;
    uint32_t bytesReceived = 0;
    uint32_t latency[9] = {};
    double drift = 0.0;
    float strongestDbm = -200.0f;
    uint32_t strongestValue = 0;
    uint8_t valid = 0;
    uint8_t rtcOffsetHeld = 0;
};

class TpMeLinkStats {
public:
    static constexpr int kSlots = 70;

    TpMeLinkStats();

    void AddTx(uint32_t bytes);
    void AddRxBytes(uint32_t bytes) { m_report.bytesReceived += bytes; }
    void CountRx(bool crcOk, bool seqOk);
    void CountErrorReport() { ++m_report.chipErrorReports; }
    void CountSeqError() { ++m_report.chipSeqErrors; }
    // kind: 0 garbage between frames, 1 length above 67 words, 2 no marker, 4 no end byte.
    void CountMalformed(uint8_t kind, uint8_t byte);
    // Round trip of a timed channel packet, by link slot; nowMs is the log service's clock.
    void MarkSend(int slot, double nowMs);
    void MarkReceive(int slot, double nowMs);
    void UpdateParity(uint32_t passed, uint32_t total);
    void SsAvg(float dbm, uint32_t channel, uint32_t value);
    // Drift estimate from successive heartbeat (h) and reference (r) times, in seconds.
    void UpdateClockDrift(double h, double r);
    void SetRtcOffset(double value, bool hold);
    void SetGroupTarget(uint32_t ms) { m_report.groupTargetMs = ms; }
    void PrintSummary() const;

    const TpMeLinkReport& Report() const { return m_report; }

private:
    double m_lastH = 0.0;
    double m_lastR = 0.0;
    bool m_driftInit = false;
    float m_score = 0.0f;
    double m_sendMs[kSlots];
    float m_ssSum[kSlots] = {};
    uint16_t m_ssCount[kSlots] = {};
    uint16_t m_ssBlocks = 0;
    TpMeLinkReport m_report;
};
