// GLONASS inter-channel biases: per frequency channel (k = -7..+6, index k + 7) the bias the
// navigation filter estimates between GLONASS channels with its variance and a set word (the
// GPS seconds of the estimate, 0 = unknown); kept as NV record 31.
#pragma once

#include <cstdint>

class TpUtlSlogCodec;
class TpUtlSlogOutput;

class TpPeGlnsIcbMgr {
public:
    static constexpr uint32_t kNvType = 31;
    static constexpr uint32_t kNvVersion = 1;
    static constexpr int kChannels = 14;

    TpPeGlnsIcbMgr() { Clear(); }
    void Clear();
    // Channel index 0..13; another index is an assertion.
    void Set(int index, uint32_t set, double bias, double variance);
    [[nodiscard]] bool IsSet(int index) const;
    // False (outputs untouched) when the entry is unknown.
    [[nodiscard]] bool Get(int index, uint32_t* set, double* bias, double* variance) const;

    // One record per known entry.
    void Serialize(TpUtlSlogOutput* sink) const;
    // False for another type or version, a channel outside -7..+6 or a record not read exactly
    // to its end.
    [[nodiscard]] bool Deserialize(TpUtlSlogCodec& record);

private:
    struct Entry {
        uint32_t set = 0;
        double bias = 0.0;
        double variance = 0.0;
    };
    [[nodiscard]] static bool CheckIndex(int index);
    Entry entries_[kChannels];
};
