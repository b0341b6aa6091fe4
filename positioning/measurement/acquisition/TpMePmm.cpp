// The measurement engine's power-management machine: normal mode (steady, or confirming an
// entry over 6 s) and power-save mode (steady, or confirming an exit over 2 s).
#include "TpMePmm.h"

#include "TpLog.h"
#include "TpMeAsicCfg.h"
#include "TpMeEvtRouter.h"
#include "TpMeMeasAidFilter.h"
#include "TpMeSignals.h"
#include "TpMeSigMeas.h"
#include "TpMeas.h"

namespace {
// A strong satellite of the set has, in its merged signal measurement, its signal strength,
// time and epoch count: bits 1, 4 and 8 of the flag set. Navigation data sync (bit 9) is not
// asked: burst tracking reports none, so the satellite's measurement loses it in power save,
// and the tracking that takes over afterwards starts from that measurement and never reports
// it again.
constexpr uint32_t kStrongMask = 0x112;

// Ids 33 to 51 and everything from 66 up never count, so a strong signal from id 40 leaves the
// total unchanged.
bool IsCounted(uint16_t id) { return (id >= 1 && id <= 32) || (id >= 52 && id <= 65); }
} // namespace

TpMePmm::TpMePmm(uint8_t level, uint8_t priority, TpMeEvtRouter* router, TpMeMeasAidFilter* source,
    const TpMeAsicCfg* cfg)
    : TpHsmActive(&TpMePmm::Initial, "mePMM::me", level),
      m_router(router),
      m_source(source),
      m_priority(priority),
      m_cfg(cfg)
{
    CheckHook(0x3116);
    m_signalMask.InitSmallWord(kStrongMask);
}

// The timer is stopped before the object goes, and the router is asked to forget it only if Begin
// managed to register it.
TpMePmm::~TpMePmm()
{
    m_timer.Disarm();
    if (m_registered && m_router != nullptr)
        m_router->UnregisterPmm(this);
}

// The machine starts before the router learns of it, so events routed to it find a queue and a
// current state. The registration result is kept for the destructor.
void TpMePmm::Begin()
{
    Start(m_priority, m_ring, kQueue);
    if (m_router != nullptr)
        m_registered = m_router->RegisterPmm(this);
}

// Without a configuration hysteresis counts as on, the more cautious setting.
bool TpMePmm::Hysteresis() const { return m_cfg == nullptr || m_cfg->m_bPmmHysteresis != 0; }

// Recounts from scratch at each call, so LpEntry and LpExit judge the measurements as they stand
// now. With no source the count is 0.
int16_t TpMePmm::CountStrong() const
{
    TP_LOG(7, "PMM::me svs(%.1f) {", static_cast<double>(kStrongDbm));
    int16_t n = 0;
    if (m_source != nullptr) {
        // The satellites of the current set, each judged by its merged signal measurement.
        const TpMeas& meas = m_source->GetMeas();
        for (const TpMeasSv& sv : meas.sv) {
            if (sv.svId == TP_MEAS_SV_END)
                continue;
            const TpMeSigMeas* sm = m_source->GetSlotSigMeas(sv.svId);
            if (sm == nullptr)
                continue;
            // The whole mask must be present: flags 0x112 pass, 0x102 lacks bit 4 and fails. The
            // level test is strict, so a satellite at exactly kStrongDbm is not strong.
            const bool strong
                = sm->flags.Contains(m_signalMask) && IsCounted(sv.svId) && sm->ss > kStrongDbm;
            if (strong) {
                ++n;
                TP_LOG(7, "%c%02d.%x", '+', static_cast<int>(sv.svId),
                    static_cast<unsigned>(sm->flags.GetWord(0)));
            } else if (sm->flags.IsSet(TP_SIGMEAS_NAV)) {
                TP_LOG(7, "%c%02d.%x", '-', static_cast<int>(sv.svId),
                    static_cast<unsigned>(sm->flags.GetWord(0)));
            }
        }
    }
    TP_LOG(7, "} %hd\n", n);
    return n;
}

// Decides both the first step towards power save and the return from Wait2CancelMode. It needs
// enough strong satellites, the consent last received in PE2ME_NEW_PWR_STATE, and a minimum run
// time that is waived when hysteresis is off.
bool TpMePmm::LpEntry() const
{
    const int16_t n = CountStrong();
    const bool enough = n >= kEntryCount;
    const bool hyst = Hysteresis();
    const bool runTime = !hyst || TpLog::GetTimeMs() > kRunTimeMs;
    const bool yes = enough && m_consent != 0 && runTime;
    TP_LOG(6, "PMM::me %cLpEntry %s(%hd>=%d %ddBm)%s%s%s\n", yes ? '+' : '-',
        enough ? "+SV" : "-sv", n, static_cast<int>(kEntryCount), static_cast<int>(kStrongDbm),
        m_consent != 0 ? "" : " && -pe", runTime ? "" : " && -90s", hyst ? "" : " NO HYST");
    return yes;
}

// Either reason is enough: too few strong satellites or no consent. With consent given, a count
// above kExitCount but below kEntryCount satisfies neither this nor LpEntry, so the machine stays
// on its present course.
bool TpMePmm::LpExit() const
{
    const int16_t n = CountStrong();
    const bool yes = n <= kExitCount || m_consent == 0;
    TP_LOG(6, "PMM::me %cLpExit (%hd<=%hd %ddBm) || !%s\n", yes ? '+' : '-', n, kExitCount,
        static_cast<int>(kStrongDbm), m_consent != 0 ? "+PE" : "-pe");
    return yes;
}

TpHsmState TpMePmm::Initial(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("initial", e);
    me->InitTran(&TpMePmm::SteadyNormalMode);
    return nullptr;
}

// Parent of SteadyNormalMode and Wait2confirm. Moving between those two does not leave it, so the
// acquisition manager gets the 0 only on arrival from power save or at the start, not when an
// entry attempt is dropped.
TpHsmState TpMePmm::NormalMode(TpHsm* me, const TpHsmEvent* e)
{
    TpMePmm* self = Self(me);
    me->Log().Trace("NormalMode", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        if (self->m_router != nullptr)
            self->m_router->PostToAcqMgr(ME2AM_NEW_PWR_STATE, 0);
        return nullptr;
    // Consent is only stored here and acts when the next ME2ME_LP_NEW_MEAS is judged. Any
    // parameter other than 1 withdraws it.
    case PE2ME_NEW_PWR_STATE:
        self->m_consent = e->par == 1 ? 1 : 0;
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpMePmm::SteadyNormalMode(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("SteadyNormalMode", e);
    if (e->sig == ME2ME_LP_NEW_MEAS) {
        if (Self(me)->LpEntry())
            me->Tran(&TpMePmm::Wait2confirm);
        return nullptr;
    }
    return &TpMePmm::NormalMode;
}

// Still normal mode for the acquisition manager. Measurements are judged by LpExit rather than
// LpEntry, so a count that slips just below kEntryCount does not restart the wait, while reaching
// kExitCount or losing consent ends it.
TpHsmState TpMePmm::Wait2confirm(TpHsm* me, const TpHsmEvent* e)
{
    TpMePmm* self = Self(me);
    me->Log().Trace("Wait2confirm", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->m_timer.Arm(self, ME2ME_LP_EXIT_TIMER, 0, kConfirmEntryMs);
        return nullptr;
    // Wait2CancelMode uses the same timer and signal, so the timer must not outlive this state.
    case Q_EXIT_SIG:
        self->m_timer.Disarm();
        return nullptr;
    case ME2ME_LP_EXIT_TIMER:
        me->Tran(&TpMePmm::SteadyPowerSave);
        return nullptr;
    case ME2ME_LP_NEW_MEAS:
        if (self->LpExit())
            me->Tran(&TpMePmm::SteadyNormalMode);
        return nullptr;
    default:
        return &TpMePmm::NormalMode;
    }
}

// Mirror of NormalMode: its entry posts 1, and both of its substates keep the chip side in power
// save. Consent is handled again here because the two modes share no parent but Top.
TpHsmState TpMePmm::PowerSaveMode(TpHsm* me, const TpHsmEvent* e)
{
    TpMePmm* self = Self(me);
    me->Log().Trace("PowerSaveMode", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        if (self->m_router != nullptr)
            self->m_router->PostToAcqMgr(ME2AM_NEW_PWR_STATE, 1);
        return nullptr;
    case PE2ME_NEW_PWR_STATE:
        self->m_consent = e->par == 1 ? 1 : 0;
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpMePmm::SteadyPowerSave(TpHsm* me, const TpHsmEvent* e)
{
    TpMePmm* self = Self(me);
    me->Log().Trace("SteadyPowerSave", e);
    if (e->sig == ME2ME_LP_NEW_MEAS) {
        if (self->LpExit()) {
            // With hysteresis off, a single bad measurement ends power save without the confirming
            // wait.
            if (self->Hysteresis())
                me->Tran(&TpMePmm::Wait2CancelMode);
            else
                me->Tran(&TpMePmm::SteadyNormalMode);
        }
        return nullptr;
    }
    return &TpMePmm::PowerSaveMode;
}

// Power save goes on while the exit is being confirmed. Only the full LpEntry condition calls the
// exit off; a count that recovers to between the two limits lets the timer run out and normal mode
// follows.
TpHsmState TpMePmm::Wait2CancelMode(TpHsm* me, const TpHsmEvent* e)
{
    TpMePmm* self = Self(me);
    me->Log().Trace("Wait2CancelMode", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        self->m_timer.Arm(self, ME2ME_LP_EXIT_TIMER, 0, kConfirmExitMs);
        return nullptr;
    case Q_EXIT_SIG:
        self->m_timer.Disarm();
        return nullptr;
    case ME2ME_LP_EXIT_TIMER:
        me->Tran(&TpMePmm::SteadyNormalMode);
        return nullptr;
    case ME2ME_LP_NEW_MEAS:
        if (self->LpEntry())
            me->Tran(&TpMePmm::SteadyPowerSave);
        return nullptr;
    default:
        return &TpMePmm::PowerSaveMode;
    }
}
