// The signal-processing object the search object builds in its continuous-tracking state when
// block tracking is selected: the BAT object.
#include <new>

#include "TpDspBat.h"
#include "TpMeSrchObj.h"

TpDspBase* TpMeSrchObj::BuildBatDsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDspBat) <= kDspStorage, "the BAT object fits the search object");
    return new (m_dspStorage) TpDspBat(m_svId, static_cast<int8_t>(m_channel), 0, soIdx, m_evtRtr,
        m_aidFilter, this, m_chip, signals, m_aidOwner != 0);
}
