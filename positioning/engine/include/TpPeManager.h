// What the request handlers ask of the position manager of the navigation solution: whether
// fixes may pass yet, the dynamic accuracy mask, its dynamics state and the assisted position
// an aged fix is built from. The navigation subsystem implements it; the defaults below stand
// for a manager that holds nothing back and knows no assisted position.
#pragma once

#include <cstdint>

#include "TpUtlSet.h"

class TpPeManager {
public:
    virtual ~TpPeManager() = default;

    // 0 when fixes may be reported now; non-zero while the manager holds fixes back.
    [[nodiscard]] virtual int IsFixReady(
        uint32_t /*elapsedMs*/, uint32_t /*extraMs*/, uint32_t /*acceptedCount*/, bool /*periodic*/)
    {
        return 0;
    }
    // Accuracy mask (m) of a dynamic-accuracy request.
    [[nodiscard]] virtual int32_t GetDynamicAccyMask(
        int32_t currentMask, uint32_t /*elapsedMs*/, uint32_t /*acceptedCount*/)
    {
        return currentMask;
    }
    // Dynamics state: 0 or 2 static/slow, 1 and 3 moving.
    [[nodiscard]] virtual int32_t GetDynamicsState() { return 0; }
    virtual void ClearStatusFlag() { }
    // Whether the chip may track in its low duty-cycle mode now (1) or must not (0); forceLog
    // asks for the reasons in the log even when the answer is yes.
    [[nodiscard]] virtual int IsLowPowerAllowed(int /*forceLog*/) { return 0; }
    // Satellites whose channels the filter wants restarted, and those it waits for (taken: the
    // pending set is cleared by the call).
    virtual void GetResetSvSet(TpUtlSet* /*out*/) { }
    virtual void TakePendingSvSet(TpUtlSet* /*out*/) { }
    // The assisted position as latitude, longitude (degrees) and altitude (m) with its age (s);
    // false when there is none or it cannot be converted.
    [[nodiscard]] virtual bool GetAsstPosLla(
        double* /*latitude*/, double* /*longitude*/, double* /*altitude*/, uint32_t* /*ageS*/)
    {
        return false;
    }
};
