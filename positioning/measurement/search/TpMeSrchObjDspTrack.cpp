// The signal-processing objects the search object builds in its continuous-tracking state: the tracking-loop object.
#include "TpDspTrack.h"
#include "TpMeSrchObj.h"

#include <new>

TpDspBase* TpMeSrchObj::BuildTrackDsp(
    const TpMeSoDspSpec& /*spec*/, int8_t soIdx, const TpUtlSet& signals)
{
    static_assert(sizeof(TpDspTrk) <= kDspStorage, "the tracking object fits the storage");
    // One-shot requests of this start: realign, epoch reconstruction and the first aid bit;
    // the SBAS start offset and bit timing go in the packed option byte.
    const uint8_t packed = static_cast<uint8_t>((m_trackOpts[2] & 3) | (m_viterbiGood ? 0x80 : 0));
    auto* dsp = new (m_dspStorage) TpDspTrk(m_svId, static_cast<int8_t>(m_channel), 0, soIdx,
        m_evtRtr, m_aidFilter, this, m_chip, signals, 0, m_aidOwner != 0, m_trackOpts[0],
        m_trackOpts[1], m_aidingGood, packed);
    m_aidingGood = 0;
    return dsp;
}
