// The measurement engine's power management "mePMM::me": decides when the chip may track in
// power save and when it must leave it. A strong satellite has its signal strength, time and
// epoch count, above -142 dBm (navigation data sync is not asked: burst tracking gives none).
// It watches every measurement set (ME2ME_LP_NEW_MEAS) and the position engine's consent
// (PE2ME_NEW_PWR_STATE) and tells the acquisition manager the mode to use
// (ME2AM_NEW_PWR_STATE: 1 power save, 0 normal). Entry needs more than six
// strong GPS or GLONASS satellites, the consent and, with hysteresis, 90 s of run time,
// confirmed over 6 s; leaving needs five strong satellites or fewer or a withdrawn consent,
// confirmed over 2 s with hysteresis.
#pragma once

#include <cstdint>

#include "TpHsmActive.h"
#include "TpHsmTimer.h"
#include "TpUtlSet.h"

class TpMeAsicCfg;
class TpMeEvtRouter;
class TpMeMeasAidFilter;

class TpMePmm : public TpHsmActive {
public:
    static constexpr uint8_t kPriority = 54;
    static constexpr uint16_t kQueue = 8;
    static constexpr float kStrongDbm = -142.0f;
    static constexpr int16_t kEntryCount = 7; // strong satellites to enter (more than 6)
    static constexpr int16_t kExitCount = 5;  // strong satellites or fewer to leave
    static constexpr uint32_t kRunTimeMs = 90000;
    static constexpr uint32_t kConfirmEntryMs = 6000;
    static constexpr uint32_t kConfirmExitMs = 2000;

    // source: the measurement aid filter whose current set and signal measurements the
    // decisions read (null: none strong); cfg: its hysteresis switch (null: hysteresis on).
    TpMePmm(uint8_t level, uint8_t priority, TpMeEvtRouter* router, TpMeMeasAidFilter* source,
        const TpMeAsicCfg* cfg);
    ~TpMePmm() override;
    TpMePmm(const TpMePmm&) = delete;
    TpMePmm& operator=(const TpMePmm&) = delete;

    void SetSource(TpMeMeasAidFilter* source) { m_source = source; }
    // Initial transition, the queue, and the router's registration.
    void Begin();

    // Strong satellites of the current set (logged).
    [[nodiscard]] int16_t CountStrong() const;
    [[nodiscard]] bool LpEntry() const;
    [[nodiscard]] bool LpExit() const;
    [[nodiscard]] bool HasConsent() const { return m_consent != 0; }

    static TpHsmState Initial(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState NormalMode(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SteadyNormalMode(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait2confirm(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState PowerSaveMode(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState SteadyPowerSave(TpHsm* me, const TpHsmEvent* e);
    static TpHsmState Wait2CancelMode(TpHsm* me, const TpHsmEvent* e);

private:
    static TpMePmm* Self(TpHsm* me) { return static_cast<TpMePmm*>(me); }
    [[nodiscard]] bool Hysteresis() const;

    TpHsmEvent m_ring[kQueue] = {};
    TpMeEvtRouter* m_router;
    TpHsmTimer m_timer;
    TpMeMeasAidFilter* m_source;
    uint8_t m_consent = 0;
    uint8_t m_priority;
    TpUtlSet m_signalMask;
    const TpMeAsicCfg* m_cfg;
    bool m_registered = false;
};
