// What the request state machine reaches in the engine parts of the navigation and assistance
// subsystems: the Kalman filter, the assistance-data managers, the oscillator model, the range
// aid generator and the CNTIN manager. The position engine instance implements it over its
// managers; every operation has a "nothing there" default, so a missing part stays silent.
#pragma once

#include <cstdint>

#include "TpAsstRecords.h"
#include "TpEngineRecords.h"

class TpPeMsmtMgr;
class TpPeReqBag;
struct TpPe_FixStatus;
struct TpPeRqdAsst;

class TpReqSmLinks {
public:
    virtual ~TpReqSmLinks() = default;

    // Kalman filter: computes the fix of a measurement set into the engine fix status and hands
    // it to the handlers (TpPeReqBag::SetFixStatus).
    virtual void KfSetMsmt(TpPeReqBag& /*bag*/, TpPeMsmtMgr* /*msmt*/, TpPe_FixStatus* /*fix*/) { }
    // True when the filter wants the engine rebuilt.
    virtual bool KfCheckAfterMsmt() { return false; }
    virtual void KfInitialize() { }
    virtual void KfSetRequestParams(
        int32_t /*accuracyM*/, uint16_t /*timeLeftS*/, uint8_t /*rareFix*/)
    { }
    // Chip millisecond of the filter's last fix.
    virtual uint32_t KfGetLastFixLms() { return 0; }

    // Assistance managers.
    virtual void SetAsstEph(const TpAsstEph& /*eph*/) { }
    virtual void SetAsstAlm(const TpAsstAlm& /*alm*/) { }
    virtual void SetAsstIono(const TpAsstIono& /*iono*/) { }
    virtual void SetAsstUtc(const TpAsstUtc& /*utc*/) { }
    virtual void SetAsstAcq(const TpAsstAcq& /*acq*/) { }
    // Assisted position (source 1 own fix, 2 assistance).
    virtual void SetAsstPos(double /*latitude*/, double /*longitude*/, double /*altitude*/,
        double /*accuracy*/, double /*accuracy2*/, int /*source*/)
    { }
    // Age (s) of the assisted position; false when none.
    virtual bool GetAsstPosAge(uint32_t* /*ageS*/) { return false; }
    // The assistance need record (null when the managers cannot tell).
    virtual const TpPeRqdAsst* GetRequiredAsst() { return nullptr; }

    // Oscillator model: offset and uncertainty (fractions of the nominal frequency), stamp.
    virtual void GetOscOff(double* offset, double* uncertainty, uint32_t* stamp)
    {
        *offset = 0.0;
        *uncertainty = 2e-6;
        *stamp = 0;
    }
    virtual void SetOscOff(double /*offset*/, double /*uncertainty*/) { }

    // Range aid generator.
    virtual void RangeAidReset() { }
    virtual void RangeAidSetForceNormal(bool /*on*/) { }

    // CNTIN manager.
    virtual void CntinStart() { }
};
