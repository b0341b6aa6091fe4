// The search window manager: for one satellite at one chip time, where the chip should look
// (code time and Doppler with their uncertainties, which parts of the timing are known), from
// the satellite aid, the receiver clock model and the satellite's own latest measurement. It
// owns the user dynamics classifier, the measurement Kalman filter, the clock-rate monitor,
// the clock model manager and the satellite aid manager, and keeps the factory-test window.
#pragma once

#include <cstdint>

#include "TpMeAidParams.h"
#include "TpMeAidRecords.h"
#include "TpMeClkModMgr.h"
#include "TpMeMkf.h"
#include "TpMeSatAidMgr.h"
#include "TpMeUserDynamic.h"
#include "TpUtlPatchBase.h"

class TpMeMsmtMgr;

// Request flags of GetMeAcqWindow.
enum : uint32_t {
    TP_ACQWIN_PREFER_AID = 0, // ignore the satellite's measurement timing, prefer aided Doppler
    TP_ACQWIN_MONITOR_FREQ = 2,
    TP_ACQWIN_HELD = 3,
};

class TpMeWinMgr : public TpUtlPatchBase, public TpMeClkWindowQuery {
public:
    TpMeWinMgr(TpMeMsmtMgr* msmtMgr, uint32_t platformFlags);
    ~TpMeWinMgr() override = default;

    [[nodiscard]] virtual int GetMeAcqWindow(
        uint16_t svId, TpMeAidParams* out, double targetMs, const TpUtlSet& request);
    [[nodiscard]] virtual int GetMeAidParams(uint16_t svId, TpMeAidParams* out, double targetMs);
    virtual void GetClockAid(TpMeClkAid& out, uint32_t timeMs)
    {
        m_clkModMgr.Propagate(out, timeMs);
    }
    [[nodiscard]] bool IsAidingGoodForTrack(uint16_t svId, double targetMs, float chips, float ppb);
    void SetSatAidSet(const TpMeSatAidSet& set);
    void SetFreqAid(uint32_t timeMs, double offset, double uncertainty);

    [[nodiscard]] bool IsFactoryWindow() const override;
    void SetFactoryWindow(const TpMeSigAidList& list);
    uint8_t GetFactoryA() const { return m_factoryActive ? m_factoryA : 0; }
    uint8_t GetFactoryB() const { return m_factoryActive ? m_factoryB : 0; }
    uint8_t GetFactoryC() const { return m_factoryActive ? m_factoryC : 0; }
    void SetFactoryA(uint8_t id) { m_factoryA = id; }
    void SetListener(TpMeUserDynamicListener* ud, TpMeClkListener* clk);

    TpMeUserDynamic& UserDynamic() { return m_userDynamic; }
    TpMeMkf& Mkf() { return m_mkf; }
    TpMeClkRateMon& ClkRateMon() { return m_clkRateMon; }
    TpMeClkModMgr& ClkModMgr() { return m_clkModMgr; }
    TpMeSatAidMgr& SatAidMgr() { return m_satAidMgr; }
    TpUtlSet GetAidedSet() const { return m_satAidMgr.GetAidedSet(); }

private:
    // Clock time offset of the satellite's system and its uncertainty; false when the clock
    // does not know it to a code epoch.
    [[nodiscard]] bool ClockOffset(
        uint16_t svId, const TpMeClkAid& c, double* offset, double* unc) const;

    TpMeMsmtMgr* m_msmtMgr;
    // The satellite aid and the clock model come first: the filter reads them when it is built.
    TpMeSatAidMgr m_satAidMgr;
    TpMeClkModMgr m_clkModMgr;
    TpMeUserDynamic m_userDynamic;
    TpMeMkf m_mkf;
    TpMeClkRateMon m_clkRateMon;
    uint16_t m_sigAidCount = 0;
    uint8_t m_aidedCount = 0;
    mutable uint8_t m_factoryActive = 0;
    uint8_t m_factoryA = 0;
    uint8_t m_factoryB = 0;
    uint8_t m_factoryC = 0;
    uint32_t m_platformFlags;
};
