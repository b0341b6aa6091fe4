// The navigation filter's view of the engine's satellite-position service, and the owner of the
// assistance container and of the service: states at a sub-millisecond transmission time from
// the service's whole-millisecond positions, the ephemeris check and URA of the GPS and QZSS
// ephemeris managers, and the broadcast ionosphere model the engine was given.
#pragma once

#include <cstdint>
#include <memory>

#include "TpAsstRecords.h"
#include "tppe_kf.h"

class TpPeAsstMgr;
class TpPeSatPos;
class TpPeTimeManager;

class TpPeKfSatPosLink : public TpPeKfSatLink {
public:
    // Builds the engine's assistance container and satellite-position service over it.
    explicit TpPeKfSatPosLink(TpPeTimeManager* time);
    ~TpPeKfSatPosLink() override;
    TpPeKfSatPosLink(const TpPeKfSatPosLink&) = delete;
    TpPeKfSatPosLink& operator=(const TpPeKfSatPosLink&) = delete;

    TpPeAsstMgr* Asst() { return asst_.get(); }
    TpPeSatPos* SatPos() { return satPos_.get(); }
    // 1 stored, 0 refused.
    int SetAsstEph(const TpAsstEph& eph);

    bool GetSatState(uint16_t svId, uint32_t lms, double transitS, TpPeKfSatState* out) override;
    int CheckEph(uint16_t svId, uint32_t lms) override;
    int GetUraIndex(uint16_t svId, uint32_t lms) override;
    bool GetIono(float* alpha4, float* beta4) override;

    // Broadcast ionosphere coefficients (seconds, per semicircle powers) as decoded.
    void SetIono(const float* alpha4, const float* beta4);

private:
    std::unique_ptr<TpPeAsstMgr> asst_;
    std::unique_ptr<TpPeSatPos> satPos_;
    bool haveIono_ = false;
    float alpha_[4] = {};
    float beta_[4] = {};
};
