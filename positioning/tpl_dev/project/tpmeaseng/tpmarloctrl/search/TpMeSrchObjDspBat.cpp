// The signal-processing objects the search object builds in its continuous-tracking state with block tracking selected: the BAT object.
#include "TpMeSrchObj.h"

#include "TpLog.h"

TpDspBase* TpMeSrchObj::BuildBatDsp(
    const TpMeSoDspSpec& spec, int8_t /*soIdx*/, const TpUtlSet& /*signals*/)
{
    TP_LOG(143, "TpMeSrchObj: no signal-processing object of kind %u for sv%02u ch%02hd\n",
        spec.kind, m_svId, m_channel);
    return nullptr;
}
