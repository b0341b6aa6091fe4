// The signal-processing object the search object builds in its CW test state, and the test
// plan's calls the CW object makes through its search object.
#include "TpDspCW.h"
#include "TpMeSrchObj.h"

#include <new>

#include "TpLog.h"

TpDspBase* TpMeSrchObj::BuildCwDsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDspCW) <= kDspStorage);
    return new (m_dspStorage) TpDspCW(m_svId, static_cast<int8_t>(m_channel), soIdx, m_evtRtr,
        m_aidFilter, this, m_chip, signals, m_aidOwner != 0);
}

bool TpMeSrchObj::NextCwTestStep(uint8_t svId, TpMeCwStep* step)
{
    if (m_host == nullptr || !m_host->NextCwTestStep(step)) {
        TP_LOG(67, "TpMeSrchObj: no CW test plan for sv%02u ch%02hd\n", svId, m_channel);
        return false;
    }
    return true;
}

void TpMeSrchObj::ReportCwMeas(const TpMeSigMeas& meas)
{
    if (m_host != nullptr)
        m_host->ReportCwMeas(meas);
}
