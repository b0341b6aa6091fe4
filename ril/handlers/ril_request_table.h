// The request table: for every request number 1-339 its channel group, handler, and the copy
// and cleanup of its payload. Rows without a handler are queued and answered as a generic
// failure; rows without a group are answered as not supported.
#ifndef ZJX_RIL_RIL_REQUEST_TABLE_H
#define ZJX_RIL_RIL_REQUEST_TABLE_H

#include "ril_dispatch.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const RequestDispatchEntry s_DLCChannelsMapping[RIL_REQUEST_LAST + 1];

// The first row whose request number is not its index, or 0 when the table is consistent.
int checkRequestTable(void);
// The request's name for the log ("GET_SIM_STATUS", or the handler's name), "UNKNOWN" else.
const char* requestToString(int request);

#ifdef __cplusplus
}
#endif

#endif
