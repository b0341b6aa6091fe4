// The signal-processing objects the search object builds in its bit-synchronisation and power-managed states.
#include "TpMeSrchObj.h"

#include "TpLog.h"

// Gives null for each spec, so the caller must be ready to go on without an object.
TpDspBase* TpMeSrchObj::BuildBit1dDsp(
    const TpMeSoDspSpec& spec, int8_t /*soIdx*/, const TpUtlSet& /*signals*/)
{
    // The requested kind, satellite and channel go into the log because the null result carries no
    // reason.
    TP_LOG(143, "TpMeSrchObj: no signal-processing object of kind %u for sv%02u ch%02hd\n",
        spec.kind, m_svId, m_channel);
    return nullptr;
}

// Null whatever the spec, with the same log text as the 1d builder.
TpDspBase* TpMeSrchObj::BuildBit2dDsp(
    const TpMeSoDspSpec& spec, int8_t /*soIdx*/, const TpUtlSet& /*signals*/)
{
    TP_LOG(143, "TpMeSrchObj: no signal-processing object of kind %u for sv%02u ch%02hd\n",
        spec.kind, m_svId, m_channel);
    return nullptr;
}

// The spec is read only for the kind in the log; the result is null.
TpDspBase* TpMeSrchObj::BuildPm1Dsp(
    const TpMeSoDspSpec& spec, int8_t /*soIdx*/, const TpUtlSet& /*signals*/)
{
    TP_LOG(143, "TpMeSrchObj: no signal-processing object of kind %u for sv%02u ch%02hd\n",
        spec.kind, m_svId, m_channel);
    return nullptr;
}

// Leaves the search object's members unchanged and returns null, like the builders above.
TpDspBase* TpMeSrchObj::BuildPmmTrkDsp(
    const TpMeSoDspSpec& spec, int8_t /*soIdx*/, const TpUtlSet& /*signals*/)
{
    TP_LOG(143, "TpMeSrchObj: no signal-processing object of kind %u for sv%02u ch%02hd\n",
        spec.kind, m_svId, m_channel);
    return nullptr;
}
