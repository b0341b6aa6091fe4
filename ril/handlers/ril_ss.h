// Supplementary services and USSD: CLIR, CLIP, COLP, COLR, calling name, call forwarding, call
// waiting, closed user groups, service notifications, the subscriber's own numbers, and the
// +CSSI/+CSSU/+CUSD indications.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// Request 33/34 data (copyRequestCallForward) and each record of the request 33 answer.
typedef struct {
    int status;
    int reason;
    int serviceClass;
    int toa;
    char* number;
    int timeSeconds;
} ZjxCallForwardInfo;

// One subscriber number of request 119.
typedef struct {
    char* alpha;
    char* number;
    int type;
    int speed;
    int service;
    int itc;
} ZjxSubscriberNumber;

// The service notification of code 1011.
typedef struct {
    int notificationType;
    int code;
    int index;
    int type;
    char* number;
} ZjxSuppSvcNotification;

void requestSendUSSD(int dlc, void* data, size_t datalen, RIL_Token t);
void requestCancelUssd(int dlc, void* data, size_t datalen, RIL_Token t);
void requestGetClir(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetClir(int dlc, void* data, size_t datalen, RIL_Token t);
void requestQueryCallForwardStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetCallForward(int dlc, void* data, size_t datalen, RIL_Token t);
void requestQueryCallWaiting(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetCallWaiting(int dlc, void* data, size_t datalen, RIL_Token t);
void requestQueryCLIP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetSuppSVCNotification(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCLIP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCallWaiting(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetSuppSVCNotification(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetMSISDN(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCOLP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCOLP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxCOLR(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetClosedUserGroup(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetClosedUserGroup(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCallingNamePresentation(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCallingNamePresentation(int dlc, void* data, size_t datalen, RIL_Token t);

// notificationType: 0 for "+CSSI", 1 for "+CSSU".
void unsolicitedSuppSVCNotification(int notificationType, const char* line);
void unsolicitedUssd(const char* line);

#ifdef __cplusplus
}
#endif
