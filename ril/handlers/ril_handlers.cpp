// The handler modules' record for the dispatcher, start-up and recovery.
#include "ril_handlers.h"

#include "ril_data.h"
#include "ril_network.h"
#include "ril_request_table.h"
#include "ril_sim.h"
#include "ril_simfile.h"
#include "ril_unsol.h"

namespace {

const RilHandlerBindings kBindings = {
    s_DLCChannelsMapping,
    checkRequestTable,
    requestToString,
    onUnsolicited,
    getDataControlDLCId4RilRequest,
    onSIMReady,
    zjxInternalSetPreferredNetworkType,
    afterDlcInitialized,
};

} // namespace

extern "C" const RilHandlerBindings* rilHandlerBindings(void) { return &kBindings; }
