// The sync-in machine: request, arming, pulse, cancel.
#include "TpMeSyncIn.h"

#include "TpLog.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMePeLink.h"
#include "TpMeSignals.h"
#include "TpUtlSlogCodec.h"

namespace {
const char kModule[] = "tpme_syncin";
}

// The flag belongs to the caller and may be null; when given, it must outlive this object, since
// the destructor still writes it.
TpMeSyncIn::TpMeSyncIn(TpMeAsicPcktCtx* ctx, TpMePeLink* engine, bool* armedFlag)
    : TpHsm(&Initial), m_ctx(ctx), m_engine(engine), m_armed(armedFlag)
{
    CheckHook(0x3124);
    m_log.Init("mesmSyncIn", -1, 119);
}

TpMeSyncIn::~TpMeSyncIn()
{
    if (m_armed != nullptr)
        *m_armed = false;
}

void TpMeSyncIn::Begin() { Init(); }

// The event is a local, so it is valid only for the duration of the Dispatch call.
void TpMeSyncIn::Send(uint8_t sig, uint8_t par)
{
    const TpHsmEvent e = {sig, par};
    Dispatch(&e);
}

void TpMeSyncIn::Report(int status, double timeMs)
{
    if (m_engine != nullptr)
        m_engine->SetSyncinEvent(status, timeMs);
}

// Tells the engine of the pulse first, whatever state the machine is in, and then lets the machine
// react. The states therefore do not report the pulse themselves.
void TpMeSyncIn::Pulse(int valid, double timeMs)
{
    if (valid != 1)
        TpLog::AssertFailed(kModule, __LINE__);
    if (TpUtlSlogCodec::IsWanted(nullptr)) {
        TpUtlSlogCodec record;
        record.StartRecord(8, 1);
        record.PutDouble(timeMs);
        record.PutDouble(0.0);
        record.WriteRecord(nullptr);
    }
    Report(TP_SYNCIN_STAT_RCVD_PULSE, timeMs);
    Send(AI2SI_GOT_PULSE, 0);
}

// reach-kept: debugging hook: the tests and a debugger read the current state by its name
const char* TpMeSyncIn::StateName() const
{
    if (GetState() == &WaitReq)
        return "wait4syncinReq";
    if (GetState() == &WaitArm)
        return "wait4syncinArm";
    if (GetState() == &WaitPulse)
        return "wait4syncinPulse";
    return "?";
}

TpHsmState TpMeSyncIn::Initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&WaitReq);
    return nullptr;
}

// Idle state, and the keeper of the armed flag: entry clears it and exit sets it. The flag is thus
// true from the accepted request on, through WaitArm as well as WaitPulse, not only once the chip
// has confirmed arming.
TpHsmState TpMeSyncIn::WaitReq(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSyncIn* s = Self(me);
    me->Log().Trace("wait4syncinReq", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        if (s->m_armed != nullptr)
            *s->m_armed = false;
        return nullptr;
    case Q_EXIT_SIG:
        if (s->m_armed != nullptr)
            *s->m_armed = true;
        return nullptr;
    case AM2SI_GOT_REQ:
        me->Tran(&WaitArm);
        return nullptr;
    // A cancel with nothing pending is still answered with an abort status.
    case AM2SI_GOT_CANCEL:
        s->Report(TP_SYNCIN_STAT_ABORT);
        return nullptr;
    case AI2SI_GOT_PULSE:
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpMeSyncIn::WaitArm(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSyncIn* s = Self(me);
    me->Log().Trace("wait4syncinArm", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        // The arm command goes out first and the status query after it, so that the answer,
        // AI2SI_GOT_ARM_STATUS, reflects the arming. Without a context nothing is sent, and the
        // state waits for a status or a cancel.
        if (s->m_ctx != nullptr) {
            TpMeCmdPckt43 arm(s->m_ctx, 1);
            arm.SendGlobal();
            TpMeCmdPckt query(s->m_ctx, 12, 0x00, 1);
            query.SendRequest(0);
        }
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case AM2SI_GOT_CANCEL:
        s->Report(TP_SYNCIN_STAT_ABORT);
        me->Tran(&WaitReq);
        return nullptr;
    case AI2SI_GOT_ARM_STATUS:
        // Parameter 0 means arming failed and a new request is needed; any other value moves on to
        // waiting for the pulse.
        if (e->par == 0) {
            s->Report(TP_SYNCIN_STAT_FAIL);
            me->Tran(&WaitReq);
        } else {
            s->Report(TP_SYNCIN_STAT_ARM);
            me->Tran(&WaitPulse);
        }
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}

TpHsmState TpMeSyncIn::WaitPulse(TpHsm* me, const TpHsmEvent* e)
{
    TpMeSyncIn* s = Self(me);
    me->Log().Trace("wait4syncinPulse", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
    case Q_EXIT_SIG:
        return nullptr;
    // Already armed, so a repeated request only gets the armed status again and no second command
    // is sent.
    case AM2SI_GOT_REQ:
        s->Report(TP_SYNCIN_STAT_ARM);
        return nullptr;
    case AM2SI_GOT_CANCEL:
        // Same packet type as the arming command, with 4 in place of 1, sent before the abort is
        // reported.
        if (s->m_ctx != nullptr) {
            TpMeCmdPckt43 cancel(s->m_ctx, 4);
            cancel.SendGlobal();
        }
        s->Report(TP_SYNCIN_STAT_ABORT);
        me->Tran(&WaitReq);
        return nullptr;
    // One request covers one pulse: the machine returns to idle, where later pulses change no
    // state until a new request arrives.
    case AI2SI_GOT_PULSE:
        me->Tran(&WaitReq);
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}
