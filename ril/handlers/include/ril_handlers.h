// The request handler modules as the dispatcher, start-up and recovery see them: the record that
// binds the request table, the unsolicited dispatch and the handler functions the lower layer
// calls. RIL_Init binds it before start-up.
#ifndef ZJX_RIL_RIL_HANDLERS_H
#define ZJX_RIL_RIL_HANDLERS_H

#include "ril_dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

const RilHandlerBindings* rilHandlerBindings(void);

#ifdef __cplusplus
}
#endif

#endif
