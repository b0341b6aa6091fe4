// Correlation-vector histories of a tracking channel: the last vectors, one per second, summed
// over the newest ones; the evaluation fits the sum and judges it with the least-squares
// triangle test and the multipath indicator.
#pragma once

#include <cstdint>

// Nominal history depth for a signal strength, and the least-squares thresholds.
[[nodiscard]] int TpDspNominalDepth(float ss);
float TpDspLsThreshold(float ss, uint32_t depth);
// Multipath indicator (1 none, 2 possible, 3 likely) from the least-squares error and the
// fit's distance from the centre of the vector.
[[nodiscard]] int TpDspMultipathIndicatorLs(float ss, float errLs, float fit);

class TpDspCorrvec {
public:
    static constexpr uint32_t kMaxCapacity = 32;
    static constexpr uint32_t kMaxTaps = 14;

    TpDspCorrvec(uint32_t capacity, uint32_t taps);
    virtual ~TpDspCorrvec() = default;

    void Clear();
    void Push(const uint32_t* values, uint32_t n, uint32_t second);
    // Sum of the depth newest vectors (tap by tap); the newest second is kept with it.
    const uint32_t* Sum(uint32_t depth);
    void CopySum(uint32_t* out) const;
    uint32_t Count() const { return m_wrapped ? m_capacity : m_write; }
    uint32_t NewestSecond() const { return m_entries[m_newest].second; }
    uint32_t SumSecond() const { return m_sumSecond; }
    uint32_t Taps() const { return m_taps; }

private:
    uint32_t m_capacity;
    uint32_t m_taps;
    uint8_t m_wrapped = 0;
    struct Entry {
        uint32_t values[kMaxTaps];
        uint32_t second;
    };
    Entry m_entries[kMaxCapacity] = {};
    uint32_t m_sum[kMaxTaps] = {};
    uint32_t m_sumSecond = 0;
    uint32_t m_write = 0;
    uint32_t m_newest = 0;
};

// The evaluation result of a history (validity 0 not evaluated, 1 valid, 2 invalid).
struct TpDspCvResult {
    uint8_t validity = 0;
    float position = 3.0f;
    float metric = 1.0f;
    float spare = 0.0f;
    float lsError = 10.0f;
    float peak = 0.0f;
    float slope = 1.0f;
    int32_t multipath = 0;
    uint16_t depth = 1;
};

class TpDspCorrvecEval {
public:
    explicit TpDspCorrvecEval(TpDspCorrvec* history) : m_history(history) { }
    virtual ~TpDspCorrvecEval() = default;
    uint32_t Count() const { return m_history->Count(); }
    [[nodiscard]] int Evaluate(float ss, TpDspCvResult* result, uint32_t halfWidth, uint32_t* copy);

private:
    TpDspCorrvec* m_history;
};
