// Message service settings of the modem (27.005 and its own +XCSSMS/+XSMS) and cell broadcast
// selection and reporting.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_UNSOL_ZJX_CELL_BROADCAST_STATUS 1031

// Request 90 data (copyRequestSCB) and the request 89 answer.
typedef struct {
    int mode;
    char* mids;
    char* dcss;
} ZjxBroadcastSelection;

// Request 128 data (copyRequestZjxServiceCenterAddr) and the request 129 answer.
typedef struct {
    char* address;
    int tosca;
} ZjxServiceCenter;

// Request 177 data (copyRequestZjxTextModeParameters).
typedef struct {
    int fo;
    int vp;
    int pid;
    int dcs;
} ZjxTextModeParameters;

void requestGetSelectCBMType(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSelectCBMType(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetReportingCBS(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetReportingCBS(int dlc, void* data, size_t datalen, RIL_Token t);
void unsolicitedZjxXUCBS(const char* line);

void requestZjxSelectMessageService(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetMessageService(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetServiceCenterAddr(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetServiceCenterAddr(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetMOMessageService(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetMOMessageService(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetPreferredMessageFormat(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPreferredMessageFormat(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetNewMessageIndication(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetNewMessageIndication(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetTextModeParameters(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetTextModeParameters(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxRestoreMessageServiceSettings(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetShowTextModeParameters(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetShowTextModeParameters(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetResendSMSViaCS(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetResendSMSViaCS(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetDrSmFinishedIndValue(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetDrSmFinishedIndValue(int dlc, void* data, size_t datalen, RIL_Token t);

#ifdef __cplusplus
}
#endif
