// The power-mode manager's machine: normal mode (steady, or waiting 60 s at full power to
// collect navigation data) and power-save mode (waiting for the chip to report power save, then
// steady until the navigation part wants full power, 400 measurement sets or 300 s pass).
#include "TpPePmm.h"

#include "TpHsmEventPump.h"
#include "TpLog.h"
#include "TpPeManager.h"

// Drives a two-level state machine that decides when the chip may save power. Each measurement set
// first updates the known chip power state, then reaches the current state as an event. The states
// decide through LpEntry and LpExit, which weigh the enable and forced flags before asking the
// navigation manager. Inner states return their parent for events they don't handle, and nullptr
// for those they do.
TpPePmm::TpPePmm(uint8_t level, TpHsmEventPump* pump, TpPeManager* nav, bool forced, bool enable)
    : TpHsmActive(&TpPePmm::Initial, "pePMM::pe", level),
      pump_(pump),
      nav_(nav),
      enable_(enable ? 1 : 0),
      forced_(forced ? 1 : 0)
{
    Start(kPriority, ring_, kQueueSize);
    if (pump_ != nullptr)
        pump_->Register(this);
}

TpPePmm::~TpPePmm()
{
    // Both timers were armed with this object as target, so they are stopped before it goes away.
    refresh_.Disarm();
    collectNav_.Disarm();
    if (pump_ != nullptr && pump_->GetSlot(kPriority) == this)
        pump_->Unregister(this);
}

void TpPePmm::EnableLowPower(bool flag)
{
    const TpHsmEvent e{PE2PE_LP_ENABLE_LOW_PWR, static_cast<uint8_t>(flag ? 1 : 0)};
    Dispatch(&e);
}

void TpPePmm::OnNewMeas(uint8_t powerCode)
{
    // Must come before the dispatch: Wait4Me and SteadyPowerSave read chipInSave_ while handling
    // this event and would otherwise act on the previous set's state.
    ReportPower(powerCode);
    const TpHsmEvent e{PE2PE_LP_NEW_MEAS, powerCode};
    Dispatch(&e);
}

// Acts on changes only: 12 and 13 mean full power, 14 and 15 power save, and a code repeating the
// known state returns at once. Upper-case text marks a change that matches the machine's mode.
void TpPePmm::ReportPower(uint8_t code)
{
    const uint32_t now = TpLog::GetTimeMs();
    const char* text = nullptr;
    unsigned printed = code;
    if (code == 12 || code == 13) {
        if (chipInSave_ == 0)
            return;
        chipInSave_ = 0;
        text = powerSaveMode_ == 0 ? "FULL" : "Full";
    } else if (code == 14 || code == 15) {
        if (chipInSave_ != 0)
            return;
        chipInSave_ = 1;
        text = powerSaveMode_ != 0 ? "SAVE" : "Save";
        // Entering save after at least 60000 ms at full power refills the budget of measurement
        // sets, as the Wait4Refresh timer does. The log shows it by adding 128: code 14 prints as
        // 142.
        if (lastPowerChange_ != 0 && now - lastPowerChange_ > 59999u) {
            refreshCount_ = kRefreshCount;
            printed = code + 128u;
        }
    } else {
        TP_LOG(4, "PMM::pe >>STRANGE power<< %u %d\n", static_cast<unsigned>(code),
            static_cast<int>(chipInSave_));
        return;
    }
    // Adding 50 rounds to tenths of a second: 61980 ms becomes 62030 and prints as 62.0s.
    const uint32_t e = now - lastPowerChange_;
    TP_LOG(6, "\t%s power\n", text);
    TP_LOG(6, "PMM::pe >>%s power %u<< %d.%ds\n", text, printed, static_cast<int>((e + 50) / 1000),
        static_cast<int>(((e + 50) / 100) % 10));
    lastPowerChange_ = now;
}

bool TpPePmm::NavAllows(int forceLog)
{
    return nav_ != nullptr && nav_->IsLowPowerAllowed(forceLog) != 0;
}

// Disabled wins over forced, and forced skips the navigation manager. refreshCount_ is logged here
// but not tested.
bool TpPePmm::LpEntry()
{
    if (enable_ == 0) {
        TP_LOG(7, "PMM::pe -LpEntry disabled\n");
        return false;
    }
    if (forced_ != 0) {
        TP_LOG(7, "PMM::pe +LpEntry FORCED\n");
        return true;
    }
    const bool yes = NavAllows(1);
    TP_LOG(6, "PMM::pe %cLpEntry %hd/%hd\n", yes ? '+' : '-', refreshCount_, kRefreshCount);
    return yes;
}

// Keeps the precedence of LpEntry. Without a navigation manager NavAllows is false, so an enabled,
// unforced machine leaves power save.
bool TpPePmm::LpExit()
{
    if (enable_ == 0) {
        TP_LOG(7, "PMM::pe +LpExit disabled\n");
        return true;
    }
    if (forced_ != 0)
        return false;
    const bool yes = !NavAllows(0);
    TP_LOG(7, "PMM::pe %cLpExit %hd/%hd\n", yes ? '+' : '-', refreshCount_, kRefreshCount);
    return yes;
}

TpHsmState TpPePmm::Initial(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("initial", e);
    me->InitTran(&TpPePmm::SteadyNormalMode);
    return nullptr;
}

TpHsmState TpPePmm::NormalMode(TpHsm* me, const TpHsmEvent* e)
{
    TpPePmm* pmm = Self(me);
    me->Log().Trace("NormalMode", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        pmm->powerSaveMode_ = 0;
        pmm->modeChanged_ = 1;
        if (pmm->lastPowerChange_ == 0)
            pmm->lastPowerChange_ = TpLog::GetTimeMs();
        return nullptr;
    // Only the flag changes here; a state acts on it when it next calls LpEntry or LpExit.
    case PE2PE_LP_ENABLE_LOW_PWR:
        pmm->enable_ = e->par != 0 ? 1 : 0;
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpPePmm::SteadyNormalMode(TpHsm* me, const TpHsmEvent* e)
{
    me->Log().Trace("SteadyNormalMode", e);
    if (e->sig == PE2PE_LP_NEW_MEAS) {
        if (Self(me)->LpEntry())
            me->Tran(&TpPePmm::Wait4Me);
        return nullptr;
    }
    return &TpPePmm::NormalMode;
}

// Measurement sets go to the parent, which does nothing with them, so full power is held until the
// timer fires, whatever LpEntry would answer.
TpHsmState TpPePmm::Wait4Refresh(TpHsm* me, const TpHsmEvent* e)
{
    TpPePmm* pmm = Self(me);
    me->Log().Trace("Wait4Refresh", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        pmm->collectNav_.Arm(pmm, PE2PE_LP_COLLECT_NAV_TIMER, 0, kCollectNavMs);
        return nullptr;
    case PE2PE_LP_COLLECT_NAV_TIMER:
        pmm->refreshCount_ = kRefreshCount;
        me->Tran(&TpPePmm::SteadyNormalMode);
        return nullptr;
    default:
        return &TpPePmm::NormalMode;
    }
}

TpHsmState TpPePmm::PowerSaveMode(TpHsm* me, const TpHsmEvent* e)
{
    TpPePmm* pmm = Self(me);
    me->Log().Trace("PowerSaveMode", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        pmm->powerSaveMode_ = 1;
        pmm->modeChanged_ = 1;
        return nullptr;
    case PE2PE_LP_ENABLE_LOW_PWR:
        pmm->enable_ = e->par != 0 ? 1 : 0;
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpPePmm::Wait4Me(TpHsm* me, const TpHsmEvent* e)
{
    TpPePmm* pmm = Self(me);
    me->Log().Trace("Wait4Me", e);
    if (e->sig == PE2PE_LP_NEW_MEAS) {
        // Leaving is tested first, so a withdrawn permission wins even if the chip has just
        // reported power save.
        if (pmm->LpExit())
            me->Tran(&TpPePmm::SteadyNormalMode);
        else if (pmm->chipInSave_ != 0)
            me->Tran(&TpPePmm::SteadyPowerSave);
        return nullptr;
    }
    return &TpPePmm::PowerSaveMode;
}

TpHsmState TpPePmm::SteadyPowerSave(TpHsm* me, const TpHsmEvent* e)
{
    TpPePmm* pmm = Self(me);
    me->Log().Trace("SteadyPowerSave", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        pmm->refresh_.Arm(pmm, PE2PE_LP_REFRESH_TIMER, 0, kRefreshMs);
        return nullptr;
    // Every entry arms the full period again, so a timer left from an earlier stay must not run
    // on.
    case Q_EXIT_SIG:
        pmm->refresh_.Disarm();
        return nullptr;
    case PE2PE_LP_REFRESH_TIMER:
        me->Tran(&TpPePmm::Wait4Refresh);
        return nullptr;
    case PE2PE_LP_NEW_MEAS:
        --pmm->refreshCount_;
        // The order sets the priority: a spent budget goes to Wait4Refresh, even if LpExit would
        // also hold, because only that state keeps full power for the whole collection time.
        if (pmm->refreshCount_ <= 0)
            me->Tran(&TpPePmm::Wait4Refresh);
        else if (pmm->LpExit())
            me->Tran(&TpPePmm::SteadyNormalMode);
        else if (pmm->chipInSave_ == 0)
            me->Tran(&TpPePmm::Wait4Me);
        return nullptr;
    default:
        return &TpPePmm::PowerSaveMode;
    }
}
