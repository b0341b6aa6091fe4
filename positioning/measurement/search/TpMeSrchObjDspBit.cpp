// The signal-processing objects the search object builds in its bit-synchronisation and power-managed states.
#include <cfloat>
#include <new>

#include "TpDsp1dbit.h"
#include "TpDsp2dbit.h"
#include "TpDspPm1Reacq.h"
#include "TpDspPmmTrk.h"
#include "TpMeSrchObj.h"

TpDspBase* TpMeSrchObj::BuildBit1dDsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDsp1dbit) <= kDspStorage);
    return new (m_dspStorage) TpDsp1dbit(m_svId, static_cast<int8_t>(m_channel), soIdx, m_evtRtr,
        m_aidFilter, this, m_chip, signals, m_aidOwner != 0, m_bitNeeded != 0);
}

TpDspBase* TpMeSrchObj::BuildBit2dDsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDsp2dbit) <= kDspStorage);
    // A partner searches afresh: no binning time of its own to correct the drift from.
    if (IsPartner())
        m_lssBinCodeTime = DBL_MAX;
    return new (m_dspStorage) TpDsp2dbit(m_svId, static_cast<int8_t>(m_channel), soIdx, m_evtRtr,
        m_aidFilter, this, m_chip, signals, m_aidOwner != 0, m_energyParam, m_lssBinCodeTime);
}

TpDspBase* TpMeSrchObj::BuildPm1Dsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDspPm1Reacq) <= kDspStorage);
    return new (m_dspStorage)
        TpDspPm1Reacq(m_svId, static_cast<int8_t>(m_channel), 0, soIdx, m_evtRtr, m_aidFilter, this,
            m_chip, signals, m_aidOwner != 0, m_usPmmReportIntrvlMs, m_usPmmCorrTimeMs);
}

TpDspBase* TpMeSrchObj::BuildPmmTrkDsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDspPmmTrk) <= kDspStorage);
    return new (m_dspStorage) TpDspPmmTrk(m_svId, static_cast<int8_t>(m_channel), m_signalByte,
        soIdx, m_evtRtr, m_aidFilter, this, m_chip, signals, m_aidOwner != 0, m_usPmmReportIntrvlMs,
        m_usPmmCorrTimeMs);
}
