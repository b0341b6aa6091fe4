// The wait-for-kill object's one state.
#include "TpDspWait4Kill.h"

#include "TpLog.h"
#include "TpMeAsicPckt.h"
#include "TpMeCmdPckt.h"
#include "TpMeEvtRouter.h"
#include "TpMeSignals.h"

// Keeps telling the chip to stop a channel until the chip confirms it, then tells the search
// object once. Entering Idle arms a timer, and each timeout sends the stop command and arms the
// timer again. A matching response disarms the timer, sets m_bKillConfirmed and posts
// DSP2SO_KILL_CONFIRMED, after which the object stays in Idle.
TpDspWait4Kill::TpDspWait4Kill(uint8_t svId, int8_t chan, int8_t soIdx, TpMeEvtRouter* router,
    TpMeMeasAidFilter* aidFilter, TpMeSrchObjServices* srchObj, TpMeAsicPcktCtx* chip,
    const TpUtlSet& sigSet, bool aidOwner)
    : TpDspBase(&Wait4Kill_initial, svId, chan, false, 0, aidOwner, soIdx, router, aidFilter,
        srchObj, chip, sigSet)
{
    StartAndRegister();
}

TpDspWait4Kill::~TpDspWait4Kill() { m_otKillTimer.Disarm(); }

TpHsmState TpDspWait4Kill::Wait4Kill_initial(TpHsm* me, const TpHsmEvent*)
{
    me->InitTran(&Idle);
    return nullptr;
}

TpHsmState TpDspWait4Kill::Idle(TpHsm* me, const TpHsmEvent* e)
{
    auto* s = static_cast<TpDspWait4Kill*>(me);
    me->Log().Trace("Wait4Kill_idle", e);
    switch (e->sig) {
    case Q_ENTRY_SIG:
        s->m_otKillTimer.Arm(s, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, kRepeatMs);
        return nullptr;
    case Q_EXIT_SIG:
        return nullptr;
    case DSP2DSP_WAIT_FOR_KILL_TIMEOUT:
        if (s->m_pChip != nullptr) {
            TpMeCmdPckt00 stop(s->m_pChip);
            stop.Send(static_cast<uint8_t>(s->m_scChan));
        }
        // Rearmed even when there is no chip context, so the attempts go on until a confirmation
        // disarms the timer.
        s->m_otKillTimer.Arm(s, DSP2DSP_WAIT_FOR_KILL_TIMEOUT, 0, kRepeatMs);
        return nullptr;
    case AI2DSP_GOT_PACKET_SEQ_OK: {
        const TpMeRspPckt* rsp = s->m_pChip != nullptr ? s->m_pChip->GetResponse() : nullptr;
        // Other response codes are ignored, and so is a repeated confirmation, so the search
        // object gets a single post.
        if (rsp == nullptr || rsp->GetCode() != 0x2205 || s->m_bKillConfirmed)
            return nullptr;
        s->m_bKillConfirmed = 1;
        s->m_otKillTimer.Disarm();
        s->PostToSo(DSP2SO_KILL_CONFIRMED, 0);
        TP_LOG(151, "TpDspWait4Kill::idle - got kill for channel %d\n", s->m_scChan + 1);
        return nullptr;
    }
    // A sequence error leaves the timer running, so the stop command is still repeated.
    case AI2DSP_GOT_PACKET_SEQ_NO:
        s->ReportSeqError();
        return nullptr;
    default:
        return &TpHsm::Top;
    }
}
