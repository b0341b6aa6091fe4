// The chip-control object: the measurement engine's one entry from the position engine. It
// owns the chip configuration, the group manager and the acquisition manager; most operations
// log their call, store a setting in the chip configuration and forward to the acquisition
// manager. One instance lives in a static storage area of its own size.
#pragma once

#include <cstdint>

#include "TpMeAcqMgr.h"
#include "TpMeAidRecords.h"
#include "TpMeAsicCfg.h"
#include "TpMeChanMgr.h"
#include "TpMeClkModMgr.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeMkf.h"
#include "TpMeSatAidMgr.h"
#include "TpMeasEng.h"

class TpHsmEventPump;
class TpMePeLink;

class TpMarloCtrl : public TpMeasEng {
public:
    // The single instance, built unless it exists; refuse != 0 is refused (null).
    static TpMarloCtrl* Create(TpHsmEventPump* pump, TpMePeLink* engine, int refuse, uint32_t value,
        uint8_t byte, uint32_t featureWord);
    static void Destroy(void (*release)(void*));

    ~TpMarloCtrl() override;

    void SetRfAtt(int32_t db) override;
    void SetPadNum(uint8_t pad) override;
    void SetEcpuRefClockParams(uint32_t hz) override;
    void SetCntInClockParams(uint32_t hz, uint32_t ppb, uint32_t period) override;
    void SetRefClockParams(uint32_t hz, uint32_t ppb, uint32_t cntinPpb) override;
    void SetRfType(int32_t type) override;
    void SetUserDynamicLimits(uint32_t speed, float acceleration) override;
    void SetConfigParameters(const char* text);
    void SetSatAiding(const TpMeSatAidSet& set) override;
    void SetBitAiding(const TpPePredBits& bits) override;
    void SetBlankingConfig(uint16_t mode, uint8_t polarity);
    void SetPpsConfig(uint32_t widthUs, uint32_t second);
    void SetSyncInConfig(uint32_t value);
    void SetPMMSettings(uint32_t a, uint32_t b, uint32_t c, uint16_t d);
    void OnChipData(const uint8_t* bytes, uint32_t length) override;
    void TurnAsicOn() override;
    void AsicToStandby() override;
    void SetSignalAiding(uint32_t count, const uint16_t* svIds, const uint16_t* masks) override;
    void SetPpsAiding(bool enable, double at, double offset, double period) override;
    void DataBurstCtrl(bool on, uint8_t v1, uint8_t v2) override;
    void Set1HzPhaseMs(uint32_t lms) override;
    void SetMeasurementPeriodCorrection(int16_t ms);
    void SetMeasConfig(uint16_t periodMs);
    void SetOscOffsAiding(uint32_t lms, double offset, double uncertainty) override;
    void SetRtc(uint32_t chipMs, uint32_t wordA, uint16_t wordB, uint8_t snr, uint8_t status);
    void MeasureCNTIN(bool on) override;
    void armSYNCIN(bool on) override;
    void MeasureRefTime() override;
    void SetPowerState(uint8_t state) override;
    void EnableHahmMode(bool on) override;
    void CWTest(int32_t start, int32_t end, int32_t step, int32_t acqTime, uint8_t band,
        uint8_t last) override;
    void EnableLowPowerExt(bool on) override;
    uint8_t GetTrackVariantFlag() const { return m_cfg.m_bTrackVariant[0]; }
    [[nodiscard]] bool IsFirstFix() const { return m_acqMgr.IsFirstFix(); }

    // Name printed for an RF front-end type code.
    static const char* RfTypeName(int32_t type);
    // Chip code and external-LNA flag of an RF front-end type code.
    static uint32_t RfChipCode(int32_t type, bool* externalLna);

    TpMeAsicCfg& Cfg() { return m_cfg; }
    TpMeGroupMgr& GroupMgr() { return m_groupMgr; }
    TpMeAcqMgr& AcqMgr() { return m_acqMgr; }
    // The creation value and feature word the position engine gave.
    uint32_t GetCreationValue() const { return m_value; }
    uint32_t GetFeatureWord() const { return m_features; }
    [[nodiscard]] int32_t GetRfTypeCode() const { return m_rfTypeCode; }
    const TpMeSatAidSet& GetSatAid() { return m_aidFilter.GetSatAidSet(); }
    TpMeSatAidMgr& SatAidMgr() { return m_aidFilter.WinMgr().SatAidMgr(); }
    TpMeClkModMgr& ClkModMgr() { return m_aidFilter.WinMgr().ClkModMgr(); }
    TpMeMkf& Mkf() { return m_aidFilter.WinMgr().Mkf(); }
    TpMeClkRateMon& ClkRateMon() { return m_aidFilter.WinMgr().ClkRateMon(); }
    TpMeMeasAidFilter& AidFilter() { return m_aidFilter; }

private:
    TpMarloCtrl(TpHsmEventPump* pump, TpMePeLink* engine, uint32_t value, uint32_t featureWord);

    // The measurement side (satellite aid, clock model and its filter, the measurement
    // manager) is built first: the acquisition manager hands it every epoch.
    TpMeMeasAidFilter m_aidFilter;
    TpMeAsicCfg m_cfg;
    TpMeGroupMgr m_groupMgr;
    TpMeAcqMgr m_acqMgr;
    uint32_t m_value;
    uint8_t m_dataBurst = 0;
    uint32_t m_features;
    int32_t m_rfTypeCode = 0;
};
