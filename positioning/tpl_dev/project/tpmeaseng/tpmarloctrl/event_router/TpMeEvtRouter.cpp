// Posting and dispatching between the measurement engine's machines.
#include "TpMeEvtRouter.h"

#include "TpHsmActive.h"
#include "TpHsmEventPump.h"
#include "TpLog.h"

namespace {
const char kModule[] = "tpme_evt_router";
}

TpMeEvtRouter::TpMeEvtRouter(TpHsmEventPump* pump) : m_pump(pump) { }

TpMeEvtRouter::~TpMeEvtRouter()
{
    // Takes the machine off the pump, so both must still be alive when the router is destroyed.
    if (m_pump != nullptr && m_acqMgr != nullptr)
        m_pump->Unregister(m_acqMgr);
}

void TpMeEvtRouter::SetAcqMgr(TpHsmActive* acqMgr)
{
    m_acqMgr = acqMgr;
    if (m_pump != nullptr && acqMgr != nullptr)
        m_pump->Register(acqMgr);
}

// The pointer is stored without ownership; null detaches the channel, and later events for it are
// dropped.
void TpMeEvtRouter::SetDsp(uint8_t channel, TpHsmActive* dsp)
{
    if (channel >= kChannels) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    m_dsp[channel] = dsp;
}

void TpMeEvtRouter::DispatchToAcqMgr(uint8_t sig, uint8_t par) const
{
    if (m_acqMgr == nullptr)
        return;
    // The event lives on this stack frame, so it is valid only during the Dispatch call.
    const TpHsmEvent e = {sig, par};
    m_acqMgr->Dispatch(&e);
}

void TpMeEvtRouter::PostToAcqMgr(uint8_t sig, uint8_t par) const
{
    // A missing machine drops the event silently, whereas a post that returns 0 is asserted.
    if (m_acqMgr != nullptr && m_acqMgr->PostFifo(sig, par) == 0)
        TpLog::AssertFailed(kModule, __LINE__);
}

void TpMeEvtRouter::DispatchToAsicInit(uint8_t sig, uint8_t par) const
{
    if (m_asicInit == nullptr)
        return;
    const TpHsmEvent e = {sig, par};
    m_asicInit->Dispatch(&e);
}

void TpMeEvtRouter::DispatchToChannel(uint8_t channel, uint8_t sig, uint8_t par) const
{
    if (channel > kChannels) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    // An index equal to kChannels is accepted and ignored; only larger ones assert above.
    if (channel == kChannels || m_dsp[channel] == nullptr)
        return;
    const TpHsmEvent e = {sig, par};
    m_dsp[channel]->Dispatch(&e);
}
