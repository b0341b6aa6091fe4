// The broadcast (Klobuchar) ionosphere model of GPS: alpha0..3 and beta0..3 from subframe 4
// page 18 of healthy GPS or QZSS satellites, from network assistance and from NV record 33; handed
// out in assistance form, as navigation-message words for bit aiding and to the filter.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpPeNavFrame.h"
#include "TpUtlSet.h"

class TpUtlSlogCodec;
class TpUtlSlogOutput;

class TpPeIonoMgr {
public:
    static constexpr uint32_t kNvType = 33;
    static constexpr uint32_t kNvVersion = 1;

    TpPeIonoMgr();

    void Clear();
    void Invalidate()
    {
        valid_ = 0;
        changed_ = 1;
    }
    [[nodiscard]] bool IsValid() const { return valid_ != 0; }
    // The changed flag, cleared on reading.
    [[nodiscard]] bool TakeChanged()
    {
        const bool c = changed_ != 0;
        changed_ = 0;
        return c;
    }

    [[nodiscard]] bool GetAsstIono(TpAsstIono* out) const;
    void SetAsstIono(const TpAsstIono& in);
    void SetFrameMeas(const TpPeFrameMeas& frame);
    // Words 3..5 of subframe 4 page 18 (data at bits 29..6); false when not valid.
    [[nodiscard]] bool GetNavWords(uint32_t* word, int number) const;
    // The model in seconds and powers of semicircles; false when not valid.
    [[nodiscard]] bool GetModel(double* alpha, double* beta) const;

    void Serialize(TpUtlSlogOutput* sink) const;
    void Deserialize(TpUtlSlogCodec* record);

private:
    void SetFromBroadcast(const int8_t* alpha, const int8_t* beta);

    double alpha_[4] = {};
    int32_t beta_[4] = {};
    TpUtlSet healthy_;
    uint8_t valid_ = 0;
    uint8_t changed_ = 0;
};
