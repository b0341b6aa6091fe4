// A stand-in for the measurement engine in tests of the position engine alone: it counts what
// it is handed and answers a power change on the next pump pass, as a chip that starts and
// stops at once. InstallInertChip() makes every position engine built afterwards use it.
#ifndef TPTEST_INERT_CHIP_H
#define TPTEST_INERT_CHIP_H

#include "TpMeasEng.h"
#include "TpPosEng.h"

class InertChip : public TpMeasEng {
public:
    explicit InertChip(TpPosEng* posEng = nullptr) : posEng_(posEng) { }

    void SetRfAtt(int32_t) override { }
    void SetPadNum(uint8_t) override { }
    void SetCntInClockParams(uint32_t, uint32_t, uint32_t) override { }
    void SetRefClockParams(uint32_t, uint32_t, uint32_t) override { }
    void SetRfType(int32_t) override { }
    void OnChipData(const uint8_t*, uint32_t length) override
    {
        rxBytes += length;
        ++rxChunks;
    }
    void OnInput(uint32_t, uint32_t) override { ++inputs; }
    void TurnAsicOn() override
    {
        ++ons;
        if (posEng_ != nullptr)
            posEng_->PostChipEvent(true);
    }
    void AsicToStandby() override
    {
        ++standbys;
        if (posEng_ != nullptr)
            posEng_->PostChipEvent(false);
    }
    void SetSignalAiding(uint32_t, const uint16_t*, const uint16_t*) override { }
    void SetPpsAiding(bool, double, double, double) override { }
    void DataBurstCtrl(bool, uint8_t, uint8_t) override { }
    void Set1HzPhaseMs(uint32_t) override { }
    void SetOscOffsAiding(uint32_t, double, double) override { }
    void MeasureRefTime() override { }
    void EnableHahmMode(bool) override { }
    void CWTest(int32_t, int32_t, int32_t, int32_t, uint8_t, uint8_t) override { ++cwTests; }
    void EnableLowPowerExt(bool) override { }
    void armSYNCIN(bool) override { }

    uint32_t rxBytes = 0;
    uint32_t rxChunks = 0;
    uint32_t inputs = 0;
    int ons = 0;
    int standbys = 0;
    int cwTests = 0;

private:
    TpPosEng* posEng_;
};

inline InertChip*& InertChipInstance()
{
    static InertChip* chip = nullptr;
    return chip;
}

inline void InstallInertChip()
{
    static const TpMeasEngMaker maker
        = {[](TpHsmEventPump*, TpMePeLink* engine, uint8_t, uint32_t) -> TpMeasEng* {
               InertChipInstance() = new InertChip(static_cast<TpPosEng*>(engine));
               return InertChipInstance();
           },
            [] {
                delete InertChipInstance();
                InertChipInstance() = nullptr;
            }};
    TpPosEngSetMeasEngMaker(&maker);
}

#endif
