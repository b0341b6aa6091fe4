// The parsed form of one frame from the chip. The packet router owns exactly one response
// packet, refills it for every complete frame and delivers an event to the frame's receiver,
// which reads it here while it handles the event. Reports differ only in their response code
// and in which words and bits their readers take; every reader stays inside the frame's words.
#pragma once

#include <cstdint>

#include "TpUtlPatchBase.h"

class TpMeAsicCfg;
class TpUtlBitBuffer;

// Four values of a 2-D bit synchronisation report.
struct TpMeBitValues {
    int32_t v[4] = {};
};

// Signal-to-noise of an M3 report.
struct TpMeM3Snr {
    uint8_t flag = 0;
    uint32_t scale = 0;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float ratio = 0.0f;
};

class TpMeRspPckt : public TpUtlPatchBase {
public:
    TpMeRspPckt() = default;

    uint32_t GetCode() const { return m_code; }
    uint8_t GetChannel() const { return m_channel; }
    uint16_t GetWordCount() const { return m_words; }
    const uint32_t* GetPayload() const { return m_payload; }
    uint8_t GetWindowFirst() const { return m_windowFirst; }
    uint8_t GetWindowLast() const { return m_windowLast; }

    // (payload[word] >> shift) & mask; shifts of 32 or more give 0; outside the frame 0.
    uint32_t GetBits(uint16_t word, uint32_t shift, uint32_t mask) const;
    // payload[index]; an index outside the frame is reported and read as 0.
    uint32_t GetWord(uint16_t index) const;
    void Set(uint32_t code, uint16_t words, uint8_t channel, const uint32_t* payload);

    // 16-bit packed magnitude: (bits 5-15 << 21) >> bits 0-4.
    static uint32_t DecodeF16(uint16_t v);
    // 12-bit packed float: mantissa bits 0-7, exponent 8-10, sign 11.
    static float DecodeF12(uint16_t v);

    uint32_t GetFirstWord() const { return GetWord(0); }
    // Copies the payload words, at most capacity of them; returns the count copied.
    uint16_t CopyWords(uint32_t* out, uint16_t capacity) const;
    // The word of an absolute register index inside this response's window.
    [[nodiscard]] bool GetWindowWord(uint32_t index, uint32_t* out) const;
    // Two 12-bit values per word (bits 0-11, then 16-27); n is limited to twice the words.
    uint16_t GetCorrVec12(uint16_t n, uint16_t* out) const;
    uint16_t GetCorrVec12Wide(uint16_t n, uint32_t* out) const;
    // Two F16 values per word, the high half of the last word not taken.
    uint8_t GetCorrVec16(uint32_t* out) const;

    // Heartbeat and chip-time readers.
    uint32_t GetHbWord0() const { return GetWord(0); }
    uint32_t GetHbWord1() const { return GetWord(1); }
    // (w2 x 256 + w4[16..23]) / 4096.
    double GetTime256() const;
    // w2 + (c + w1 / 2^32) / 10000 with c = w3[0..15] and the carry rules of w3[16..18].
    double GetChipTimeMs() const;
    // Twelve nibbles of w3 and w4[0..15]; six more from word 6 (5 when variant is 0).
    void GetNibbles(uint8_t* out, bool variant, bool extended) const;
    [[nodiscard]] bool GetWord5If(uint32_t* out, bool enabled, bool strict) const;
    // -1 when w4 is all ones; else w4 over the count-in scale of w0[26..28].
    double GetCntInRatio(uint32_t refFreqHz) const;
    double GetW2OverW0() const;
    // w0 must be 0xABADD00D.
    [[nodiscard]] bool CheckResetMarker() const;

    void GetM3Snr(TpMeM3Snr* out, int32_t scaleP) const;

    // Compact record of the response (type 55).
    void Log() const;

private:
    [[nodiscard]] bool Attached(int line) const;

    uint32_t m_code = 0;
    uint16_t m_words = 0;
    const uint32_t* m_payload = nullptr;
    uint8_t m_windowFirst = 0;
    uint8_t m_windowLast = 0;
    uint8_t m_channel = 0;
};

// Tracking and BAT block report readers (entry = the two words at i and i + 1).
namespace TpMeRspTrk {
// Four correlator powers scaled by the entry's F16 scale; count from w4[0..4] + 1.
float GetCorrPowers(const TpMeRspPckt& rsp, uint16_t i, uint32_t* out1, uint32_t* out2,
    uint32_t* out3, uint32_t* out4, uint32_t* count);
// F16 values from word start on, two per word (see the note on even counts).
uint16_t GetHalfWords(const TpMeRspPckt& rsp, uint16_t start, uint16_t n, uint32_t* out);
// nbits from word start, the last word's bits left-aligned; returns the word count.
uint16_t CopyBits(const TpMeRspPckt& rsp, uint16_t start, uint32_t nbits, uint32_t* out);
void AppendBits(const TpMeRspPckt& rsp, uint16_t start, uint32_t nbits, TpUtlBitBuffer* buffer);
} // namespace TpMeRspTrk

// 2-D bit synchronisation report readers.
namespace TpMeRsp2dBit {
// Row code of the report: the offset of its row in the search grid.
inline uint32_t GetW0B0L8(const TpMeRspPckt& rsp) { return rsp.GetBits(0, 0, 0xFF); }
// Number of values the report carries.
inline uint32_t GetW0B16L8(const TpMeRspPckt& rsp) { return rsp.GetBits(0, 16, 0xFF); }
// The values: one per byte from word 1 on, shifted by 20 - w0[8..15].
uint16_t GetBitValues(const TpMeRspPckt& rsp, TpMeBitValues* out, uint16_t maxRecords);
} // namespace TpMeRsp2dBit

// CW test IQ-dump status readers.
namespace TpMeRspCw {
// The dump started.
[[nodiscard]] inline bool GetW0B15L1(const TpMeRspPckt& rsp) { return rsp.GetBits(0, 15, 1) != 0; }
// The dump finished.
[[nodiscard]] inline bool GetW0B16L1(const TpMeRspPckt& rsp) { return rsp.GetBits(0, 16, 1) != 0; }
} // namespace TpMeRspCw

// Binning peak over the first 20 words (10 for GLONASS satellites).
struct TpMeBinPeak {
    uint16_t sum = 0;
    uint16_t largest = 0;
    uint8_t index = 0;
    bool allInOneBin = false;
    void FromRsp(const TpMeRspPckt& rsp, uint32_t svId);
};

// Correlation peak over at most 20 words and its ratio to the word half a window away.
struct TpMeCorrPeak {
    uint32_t words[20] = {};
    uint8_t count = 0;
    uint8_t index = 0;
    float ratio = 0.0f;
    void FromRsp(const TpMeRspPckt& rsp);
};
