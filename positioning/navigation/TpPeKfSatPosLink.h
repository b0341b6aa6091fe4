// The navigation filter's view of the engine's satellite-position service, and the owner of the
// assistance container and of the service: states at a sub-millisecond transmission time from
// the service's whole-millisecond positions, the ephemeris check and URA of the GPS and QZSS
// ephemeris managers, and the broadcast ionosphere model the engine was given.
#pragma once

#include <cstdint>
#include <memory>

#include "TpAsstRecords.h"
#include "TpPeAsstPosMgr.h"
#include "tppe_kf.h"

class TpPeAsstLinks;
class TpPeAsstMgr;
class TpPeSatPos;
class TpPeTimeManager;
struct TpPeRqdAsst;
class TpUtlSlogCodec;
class TpUtlSlogOutput;

// What the assisted-position manager asks of the navigation filter: its recent positions (to
// keep them with the assisted position in the NV image, and to give restored ones back) and
// the loading of a position read from the NV image.
class TpPeKfAsstPosLinks : public TpPeAsstPosLinks {
public:
    TpPeKF* kf = nullptr;

    void SetAsstPos(const TpPeAsstPosRecord& pos, int32_t ageS, int32_t src) override;
    int RecentPosCount() override;
    bool GetRecentPos(int index, TpPeAsstPosRecord* out) override;
    void AddRecentPos(const TpPeAsstPosRecord& pos) override;
};

class TpPeKfSatPosLink : public TpPeKfSatLink {
public:
    // Builds the engine's assistance container (with its links to the rest of the engine, null
    // for none) and satellite-position service over it.
    explicit TpPeKfSatPosLink(TpPeTimeManager* time, TpPeAsstLinks* links = nullptr);
    ~TpPeKfSatPosLink() override;
    TpPeKfSatPosLink(const TpPeKfSatPosLink&) = delete;
    TpPeKfSatPosLink& operator=(const TpPeKfSatPosLink&) = delete;

    TpPeAsstMgr* Asst() { return asst_.get(); }
    // The filter the assisted-position manager's links reach (built after this object).
    void SetFilter(TpPeKF* kf) { posLinks_.kf = kf; }
    TpPeSatPos* SatPos() { return satPos_.get(); }
    // 1 stored, 0 refused.
    int SetAsstEph(const TpAsstEph& eph);

    bool GetSatState(uint16_t svId, uint32_t lms, double transitS, TpPeKfSatState* out) override;
    int CheckEph(uint16_t svId, uint32_t lms) override;
    bool IsSvAboveHorizon(uint16_t svId, uint32_t lms, const double* userXyz) override;
    int CheckEphKind(uint16_t svId, uint32_t lms, int32_t* kind) override;
    void MarkPqyBad(uint16_t svId) override;
    uint32_t GetPqyFileId() override;
    int GetUraIndex(uint16_t svId, uint32_t lms) override;
    bool GetGlonassAccuracy(uint16_t svId, uint32_t lms, float* metres) override;
    bool GetIono(float* alpha4, float* beta4) override;
    bool TakeIonoChanged() override;
    bool TakeEphDropped() override;
    bool SbasIonoRefresh() override;
    void SetSbasIonoRefresh() override;
    bool GetSbasIonoDelay(double azDeg, double elDeg, double* delay) override;
    bool GetEphIssue(uint16_t svId, uint32_t lms, int32_t* first, int32_t* second) override;
    bool HasLastingEph(uint16_t svId) override;
    void GetOrbitSetsBySource(TpUtlSet* bcast, TpUtlSet* asst, TpUtlSet* pqy) override;
    bool GetOscOffset(double* offset, double* uncertainty) override;
    bool GetOscNvCopy(
        int16_t* offsetPpb, int16_t* uncPpb, uint16_t* week, uint32_t* towMs) override;
    bool GetEphAgeS(uint16_t svId, uint32_t lms, int32_t* seconds) override;
    bool GetPqyFileTimeS(uint16_t svId, uint32_t* gpsSeconds) override;

    // Broadcast ionosphere coefficients (seconds, per semicircle powers) as decoded; used when
    // the ionosphere manager holds no model.
    void SetIono(const float* alpha4, const float* beta4);
    // Assistance for the managers of the container.
    void SetAsstIono(const TpAsstIono& iono);
    void SetAsstAlm(const TpAsstAlm& alm);
    void SetAsstUtc(const TpAsstUtc& utc);
    // The assistance the engine needs now.
    const TpPeRqdAsst* GetRequiredAsst();

    // Records of the managers in the NV image: ephemerides (27), almanacs (32), ionosphere
    // (33) and UTC (35) models, the assisted position (37) with the filter's recent positions
    // (68).
    void WriteNv(uint32_t type, TpUtlSlogOutput* out);
    void ReadNv(TpUtlSlogCodec& record);
    // The assisted position of the NV image (record 37; errorTest: move it as the position
    // error test does, ageOverride: its age in s, 0 computed); true with its position.
    bool ReadRefPos(TpUtlSlogCodec& record, bool errorTest, int32_t ageOverride, double* lat,
        double* lon, double* alt);
    void ClearStored();
    void FillMissingAlmanacs();

private:
    TpPeKfAsstPosLinks posLinks_;
    std::unique_ptr<TpPeAsstMgr> asst_;
    std::unique_ptr<TpPeSatPos> satPos_;
    bool haveIono_ = false;
    bool ionoChanged_ = false;
    std::unique_ptr<TpPeRqdAsst> required_;
    float alpha_[4] = {};
    float beta_[4] = {};
};
