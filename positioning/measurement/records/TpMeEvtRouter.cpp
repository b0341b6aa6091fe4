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
    if (m_pump != nullptr && m_acqMgr != nullptr)
        m_pump->Unregister(m_acqMgr);
}

void TpMeEvtRouter::SetAcqMgr(TpHsmActive* acqMgr)
{
    m_acqMgr = acqMgr;
    if (m_pump != nullptr && acqMgr != nullptr)
        m_pump->Register(acqMgr);
}

// reach-kept: test hook: the tests bind a DSP object to a channel directly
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
    const TpHsmEvent e = {sig, par};
    m_acqMgr->Dispatch(&e);
}

void TpMeEvtRouter::PostToAcqMgr(uint8_t sig, uint8_t par) const
{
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
    // Channels run 0..17: a frame for any other channel is a broken chip report.
    if (channel >= kChannels) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (m_dsp[channel] == nullptr)
        return;
    const TpHsmEvent e = {sig, par};
    m_dsp[channel]->Dispatch(&e);
}

bool TpMeEvtRouter::RegisterChannel(TpHsmActive* dsp, uint8_t channel)
{
    TP_LOG(119, "<EVT_ROUTER><RegisterChannel><ChNum=%i>\n", channel);
    if (channel >= kChannels || m_dsp[channel] != nullptr || dsp == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    if (m_pump != nullptr)
        m_pump->Register(dsp);
    m_dsp[channel] = dsp;
    return true;
}

void TpMeEvtRouter::UnregisterChannel(TpHsmActive* dsp, uint8_t channel)
{
    TP_LOG(119, "<EVT_ROUTER><UN-RegisterChannel><ChNum=%i>\n", channel);
    if (channel >= kChannels || m_dsp[channel] != dsp) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (m_pump != nullptr)
        m_pump->Unregister(dsp);
    m_dsp[channel] = nullptr;
}

bool TpMeEvtRouter::RegisterSrchObj(uint8_t index, TpHsmActive* so)
{
    if (index >= kChannels || m_so[index] != nullptr || so == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    if (m_pump != nullptr)
        m_pump->Register(so);
    m_so[index] = so;
    return true;
}

void TpMeEvtRouter::UnregisterSrchObj(uint8_t index, TpHsmActive* so)
{
    if (index >= kChannels || m_so[index] != so) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (m_pump != nullptr)
        m_pump->Unregister(so);
    m_so[index] = nullptr;
}

int TpMeEvtRouter::PostToSrchObj(uint8_t index, uint8_t sig, uint8_t par) const
{
    if (index >= kChannels || m_so[index] == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return 0;
    }
    return m_so[index]->PostFifo(sig, par);
}

void TpMeEvtRouter::DispatchToSrchObj(uint8_t index, uint8_t sig, uint8_t par) const
{
    if (index >= kChannels || m_so[index] == nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    const TpHsmEvent e = {sig, par};
    m_so[index]->Dispatch(&e);
}

bool TpMeEvtRouter::RegisterPmm(TpHsmActive* pmm)
{
    if (pmm == nullptr || m_pmm != nullptr) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    if (m_pump != nullptr)
        m_pump->Register(pmm);
    m_pmm = pmm;
    return true;
}

void TpMeEvtRouter::UnregisterPmm(TpHsmActive* pmm)
{
    if (pmm == nullptr || m_pmm != pmm) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    if (m_pump != nullptr)
        m_pump->Unregister(pmm);
    m_pmm = nullptr;
}

void TpMeEvtRouter::PostToPmm(uint8_t sig, uint8_t par) const
{
    if (m_pmm != nullptr && m_pmm->PostFifo(sig, par) == 0)
        TpLog::AssertFailed(kModule, __LINE__);
}
