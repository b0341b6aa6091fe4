// Packet data calls: set-up, binding to data channels, tear-down and listing.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// This system's own unsolicited codes reported here.
#define RIL_UNSOL_ZJX_DUN_STATUS 1041
#define RIL_UNSOL_ZJX_PS_SIGNALING_STATUS 1052

// The fourteen +CGEQREQ/+CGEQMIN parameters after the cid, in the standard's order. -1 marks an
// absent integer, a null or empty text an absent text.
typedef struct {
    int trafficClass;
    int maxBitrateUl;
    int maxBitrateDl;
    int guaranteedBitrateUl;
    int guaranteedBitrateDl;
    int deliveryOrder;
    int maxSduSize;
    char* sduErrorRatio;
    char* residualBitErrorRatio;
    int deliveryOfErroneousSdus;
    int transferDelay;
    int trafficHandlingPriority;
    int sourceStatisticsDescriptor;
    int signallingIndication;
} QosProfile;

#define DATA_CALL_MAX_FILTERS 8

// Payload of requests 27, 207 and 272 as the daemon builds it (native ints and pointers).
typedef struct {
    int cid;
    int primaryCid;    // primary context of a secondary context (207, 272)
    char* reserved[2]; // not read here
    char* apn;
    char* user;
    char* password;
    char* authType; // "0" none, "1" PAP, "2" CHAP, "3" PAP or CHAP
    char* protocol; // PDP type, e.g. "IP"
    QosProfile* requestedQos;
    QosProfile* minimumQos;
    char* filters[DATA_CALL_MAX_FILTERS]; // +CGTFT parameters after the filter id; ends at null
} DataCallRequest;

// 32-bit ints and native pointers: 56 and 76 bytes where pointers are 32 bits wide.
static_assert(
    sizeof(QosProfile) == 12 * sizeof(int) + 2 * sizeof(char*) + (sizeof(char*) == 8 ? 8 : 0),
    "QosProfile layout");
static_assert(
    sizeof(DataCallRequest) == 2 * sizeof(int) + 17 * sizeof(char*), "DataCallRequest layout");

// The DLC of the data-call control channel named by the request's cid, else defaultDlc.
int getDataControlDLCId4RilRequest(int defaultDlc, int request, void* data, size_t datalen);

// Request handlers (calling contract of the dispatcher).
void requestSetupDataCall(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetupSecondaryDataCall(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxModifyPDPContext(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDeactivatePDP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxShowPDPAddress(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDataCallList(int dlc, void* data, size_t datalen, RIL_Token t);

// The data call list on the channel: completes t, or without a token reports
// RIL_UNSOL_DATA_CALL_LIST_CHANGED.
void requestOrSendDataCallList(int dlc, RIL_Token t);

// True when the modem reports context cid active, asked on the control channel of channelCid.
int isContextActive(int cid, int channelCid);

// Appends ",value" for each parameter of the profile up to the first absent one and answers the
// new end of the text; null when the text would not fit in the size bytes left at buffer.
char* printQosProfileToATString(char* buffer, size_t size, const QosProfile* profile);

// Unsolicited lines owned here.
void onDataCallListChanged(void* param); // timed callback after "+CGEV:"
void unsolicitedPsSignalingStatus(const char* line);
void unsolicitedZjxDun(const char* line);

#ifdef __cplusplus
}
#endif
