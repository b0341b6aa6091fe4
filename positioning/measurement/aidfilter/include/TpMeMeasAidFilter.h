// The measurement aid filter: the one object through which the chip-control object, the
// acquisition manager, the search objects and the signal-processing objects reach the
// measurement side of the engine. It holds the search window manager (aid windows, clock
// model, Kalman filter, user dynamics, satellite aid) and the measurement manager
// (per-satellite measurements and the epoch's measurement set) and forwards to them; callers
// hold it through its virtual operations, so tests can stand in for it.
#pragma once

#include <cstdint>

#include "TpMeAidParams.h"
#include "TpMeMsmtMgr.h"
#include "TpMeWinMgr.h"

class TpMePeLink;

class TpMeMeasAidFilter {
public:
    TpMeMeasAidFilter(TpMePeLink* sink, uint8_t frameFlag, uint32_t features);
    virtual ~TpMeMeasAidFilter() = default;
    TpMeMeasAidFilter(const TpMeMeasAidFilter&) = delete;
    TpMeMeasAidFilter& operator=(const TpMeMeasAidFilter&) = delete;

    virtual void SetListener(
        TpMeUserDynamicListener* ud, TpMeClkListener* clk, TpMeMsmtSsListener* ss);
    virtual void ResetMsmt(uint16_t svId);
    virtual void SetOscSpec(int32_t ppbA, int32_t ppbB);
    virtual void SetRstUnc(uint16_t ppb) { m_winMgr.ClkModMgr().SetRstUnc(ppb); }
    virtual void SetSignalStrengthOffset(float dB) { m_msmtMgr.SetSignalStrengthOffset(dB); }
    [[nodiscard]] virtual bool UseLowerThresholds() const { return m_msmtMgr.UseLowerThresholds(); }
    virtual void SetFactoryWindow(const TpMeSigAidList& list) { m_winMgr.SetFactoryWindow(list); }
    virtual void SetSatAidSet(const TpMeSatAidSet& set) { m_winMgr.SetSatAidSet(set); }
    virtual void SetFreqAid(uint32_t timeMs, float offset, float unc)
    {
        m_winMgr.SetFreqAid(timeMs, offset, unc);
    }
    virtual void ReportFrequency(uint32_t timeMs, double offset, uint16_t)
    {
        m_winMgr.ClkRateMon().ReportFrequency(offset, timeMs);
    }
    virtual void SetUserDynamicLimits(uint16_t speed, float accel);
    virtual void SetFactoryA(uint8_t id) { m_winMgr.SetFactoryA(id); }
    virtual uint8_t GetFactoryC() const { return m_winMgr.GetFactoryC(); }
    [[nodiscard]] virtual int GetMeAcqWindow(
        uint16_t svId, TpMeAidParams* out, double targetMs, const TpUtlSet& request)
    {
        return m_winMgr.GetMeAcqWindow(svId, out, targetMs, TpUtlSet(request));
    }
    [[nodiscard]] virtual int GetMeAidParams(uint16_t svId, TpMeAidParams* out, double targetMs)
    {
        return m_winMgr.GetMeAidParams(svId, out, targetMs);
    }
    [[nodiscard]] virtual bool IsAidingGoodForTrack(
        uint16_t svId, double targetMs, float chips, float ppb)
    {
        return m_winMgr.IsAidingGoodForTrack(svId, targetMs, chips, ppb);
    }
    virtual TpUtlSet GetAidedSet() const { return m_winMgr.GetAidedSet(); }
    virtual const TpMeSatAid* GetSatAid(uint16_t svId, double timeMs)
    {
        return m_winMgr.SatAidMgr().GetSatAid(svId, timeMs);
    }
    virtual void GetClockAid(TpMeClkAid& out, uint32_t timeMs);
    virtual const TpMeClkRateStatus& GetClkRateStatus() { return m_winMgr.ClkRateMon().Status(); }
    virtual const TpMeas& GetMeas() const { return m_msmtMgr.GetMeas(); }
    virtual const TpMeSigMeas* GetSlotSigMeas(uint16_t svId)
    {
        return m_msmtMgr.GetSlotSigMeas(svId);
    }
    virtual uint32_t GetLatestMeasTimeMs() const { return m_msmtMgr.GetLatestMeasTimeMs(); }
    virtual const TpMeUserDynamic& GetUserDynamic() { return m_winMgr.UserDynamic(); }
    [[nodiscard]] virtual bool IsInTunnel() const { return m_msmtMgr.IsInTunnel(); }
    [[nodiscard]] virtual bool IsDynamicsSettled() { return m_winMgr.UserDynamic().IsSettled(); }
    virtual void RemoveHeldMeas(uint16_t svId) { m_msmtMgr.RemoveHeldMeas(svId); }
    [[nodiscard]] virtual bool AddHeldMeas(uint16_t svId) { return m_msmtMgr.AddHeldMeas(svId); }
    virtual void SetHeldMeas(const TpMeSigMeas& meas) { m_msmtMgr.SetHeldMeas(meas); }
    virtual void ReleaseHeldMeas(uint16_t svId) { m_msmtMgr.ReleaseHeldMeas(svId); }
    // The satellite's record at a chip millisecond, in signal-measurement form (epoch count
    // and its flag), from the held table.
    virtual TpMeSigMeas GetSigMeasAtMs(uint16_t svId, uint32_t ms);
    [[nodiscard]] virtual bool HasHeldMeas(uint16_t svId) const
    {
        return m_msmtMgr.HasHeldMeas(svId);
    }
    virtual const TpMeasSv& GetSigMeas(
        uint16_t svId, double targetMs, bool needNav, bool fromHeld, bool reconstruct)
    {
        return m_msmtMgr.GetSigMeas(svId, targetMs, needNav, fromHeld, reconstruct, false);
    }
    // The algorithm now running on a channel (clear: the channel is unmarked).
    virtual void SetChannelMeas(
        uint8_t channel, uint8_t svId, uint16_t value, const TpMeAidParams* aid, bool clear);
    virtual void SetDSPMeas(const TpMeSigMeas& meas) { m_msmtMgr.SetDSPMeas(meas); }
    virtual void PreventDSPMeasFromGoingToSigMeas(uint16_t svId)
    {
        m_msmtMgr.PreventDSPMeasFromGoingToSigMeas(svId);
    }
    virtual void SetMeasHeader(const TpMeasHeader& header) { m_msmtMgr.SetMeasHeader(header); }
    virtual void MsmtsComplete(uint32_t target, bool handOverB, bool carryOver, bool strict,
        bool filterFeed, float minStrength);
    [[nodiscard]] virtual bool EstimateFromDoppler(uint16_t svId, float dop, float unc, float timeS)
    {
        return m_winMgr.ClkRateMon().EstimateFromDoppler(svId, dop, unc, timeS);
    }
    virtual void SetClkMeas(uint32_t value, double timeS, uint32_t a, uint32_t b)
    {
        m_msmtMgr.SetClkMeas(value, timeS, a, b);
    }
    virtual void SetSigMeasTime(uint16_t svId, uint32_t epochCount, double time)
    {
        m_msmtMgr.SetSigMeasTime(svId, epochCount, time);
    }
    [[nodiscard]] virtual bool IsFactoryWindow() const { return m_winMgr.IsFactoryWindow(); }
    // A tracking channel's two data-bit blocks of one report (frequency-locked first).
    virtual void SetDataBits(const TpMeDataBits& fll, const TpMeDataBits& pll)
    {
        m_msmtMgr.SetDataBits(fll, pll);
    }
    [[nodiscard]] virtual bool IsSbasSynced(uint16_t svId) const
    {
        return m_msmtMgr.IsSbasSynced(svId);
    }
    // The GLONASS data bits a tracking channel may wipe off, for the channel's epoch count
    // and bit index: five bit words, the known and 20-ms-aligned flags, the wipe-off level and
    // the bit index. False (nothing known) until the GLONASS frames are decoded.
    struct GlnsWipeoff {
        uint32_t words[5] = {};
        uint8_t known = 0;
        uint8_t aligned = 0;
        uint8_t level = 0;
        int8_t bitIdx = 0;
    };
    // From the satellite's GLONASS frame manager: the 160 symbols expected from epochCount +
    // 10 ms x bitIdx on (first symbol in the top bit of words[0]), known once the time mark was
    // found (level 2 then, else 0), aligned = the meander phase; the bit index comes back.
    [[nodiscard]] virtual bool GetGlnsWipeoffBits(
        uint16_t svId, uint32_t epochCount, int8_t bitIdx, GlnsWipeoff* out);
    virtual uint8_t GetFactoryA() const { return m_winMgr.GetFactoryA(); }
    virtual const TpMeSatAidSet& GetSatAidSet() { return m_winMgr.SatAidMgr().GetSatAidSet(); }
    [[nodiscard]] virtual bool IsVlssEnabled() const { return m_msmtMgr.IsVlssEnabled(); }
    virtual void InputRst(const TpMeClkAid& aid) { m_winMgr.ClkModMgr().InputRst(aid); }
    // Predicted navigation words of a tracked satellite to its frame search (GPS and QZSS).
    virtual void ForwardSvRecord(uint16_t svId, const TpMeNavWordAid& aid)
    {
        if (m_msmtMgr.GetSlot(svId, false) == nullptr)
            return;
        TpMeFrameMgr* frame = m_msmtMgr.GpsFrameMgr(svId);
        if (frame != nullptr)
            frame->SetAidRecord(aid);
    }

    TpMeWinMgr& WinMgr() { return m_winMgr; }
    TpMeMsmtMgr& MsmtMgr() { return m_msmtMgr; }

private:
    TpMeWinMgr m_winMgr;
    TpMeMsmtMgr m_msmtMgr;
};
