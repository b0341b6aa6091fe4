// The power-mode manager: a small active object of the position engine that decides when the
// chip may track in its low-power mode (asking the navigation part whether low duty-cycle
// tracking is acceptable) and follows the power state the chip reports with each measurement
// set. The request state machine owns it, hands it the low-power enable switch and, once per
// measurement set, the chip's power state code.
#pragma once

#include <cstdint>

#include "TpHsmActive.h"
#include "TpHsmTimer.h"

class TpHsmEventPump;
class TpPeManager;

class TpPePmm : public TpHsmActive {
public:
    static constexpr uint8_t kPriority = 50;
    static constexpr uint16_t kQueueSize = 8;
    // Measurement sets in power save before the navigation data are refreshed at full power.
    static constexpr int16_t kRefreshCount = 400;
    static constexpr uint32_t kRefreshMs = 300000;
    static constexpr uint32_t kCollectNavMs = 60000;

    // nav: asked whether low power is acceptable (null: never). forced: enter low power without
    // asking and never leave it on request (the settings' low-power test mode). enable: low
    // power allowed at all.
    TpPePmm(uint8_t level, TpHsmEventPump* pump, TpPeManager* nav, bool forced, bool enable);
    ~TpPePmm() override;
    TpPePmm(const TpPePmm&) = delete;
    TpPePmm& operator=(const TpPePmm&) = delete;

    // The engine's power-save setting changed.
    void EnableLowPower(bool flag);
    // One measurement set with the chip's power state code (12, 13 full power; 14, 15 save).
    void OnNewMeas(uint8_t powerCode);
    // Follows the chip's power state; other codes are logged and change nothing.
    void ReportPower(uint8_t code);
    // May the engine enter low power? Must it leave it?
    [[nodiscard]] bool LpEntry();
    [[nodiscard]] bool LpExit();

    [[nodiscard]] bool IsEnabled() const { return enable_ != 0; }
    [[nodiscard]] bool IsChipInSave() const { return chipInSave_ != 0; }
    [[nodiscard]] bool IsPowerSaveMode() const { return powerSaveMode_ != 0; }
    // Set on entry to either mode; the reader clears it.
    [[nodiscard]] bool TakeModeChanged()
    {
        const bool changed = modeChanged_ != 0;
        modeChanged_ = 0;
        return changed;
    }
    int16_t GetRefreshCount() const { return refreshCount_; }

    // States.
    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState NormalMode(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SteadyNormalMode(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait4Refresh(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState PowerSaveMode(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait4Me(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SteadyPowerSave(TpHsm* me, const TpHsmEvent* e);

private:
    static TpPePmm* Self(TpHsm* me) { return static_cast<TpPePmm*>(me); }
    [[nodiscard]] bool NavAllows(int forceLog);

    TpHsmEventPump* pump_;
    TpPeManager* nav_;
    TpHsmEvent ring_[kQueueSize] = {};
    TpHsmTimer refresh_;
    TpHsmTimer collectNav_;
    uint8_t enable_;
    uint8_t forced_;
    uint8_t chipInSave_ = 0;
    uint8_t powerSaveMode_ = 0;
    uint8_t modeChanged_ = 1;
    int16_t refreshCount_ = kRefreshCount;
    uint32_t lastPowerChange_ = 0; // log clock (ms), 0 none
};
