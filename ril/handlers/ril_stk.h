// SIM application toolkit (proactive commands, envelopes, terminal responses, call set-up by
// the card, local bearer commands) and UICC logical channels.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_UNSOL_ZJX_STK_STATUS_WORDS 1036
#define RIL_UNSOL_ZJX_STK_LOCAL_BEARER 1038
#define RIL_UNSOL_ZJX_STK_CALL_CONTROL 1042
#define RIL_UNSOL_ZJX_MO_CALL_FROM_OTHER 1057

// Request 196 data (copyRequestZjxUiccLogicalChannelAccess) and answer.
typedef struct {
    int session;
    int length;
    char* command;
} ZjxUiccChannelAccess;

typedef struct {
    int length;
    char* response;
} ZjxUiccChannelAnswer;

// Call-control indication record (1042).
typedef struct {
    int type;
    int result;
    char* text1;
    char* text2;
    int int2;
    char* text3;
    int int3;
    int int4;
    char* text4;
} ZjxStkCallControl;

// Local bearer command record (1038).
typedef struct {
    int count;
    char* a;
    char* b;
    char* c;
    char* d;
    char** further;
} ZjxStkLocalBearer;

void requestSTKGetprofile(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSTKSetProfile(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSTKSendEnvelopeCommand(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSTKSendTerminalResponse(int dlc, void* data, size_t datalen, RIL_Token t);
void requestStkHandleCallSetupRequestedFromSim(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSTKReportSTKServiceIsRunning(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSTK_TerminalResponse(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetResponseToSimapLBR(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetUICCApplicationDiscovery(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxOpenLogicalChannel(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxCloseLogicalChannel(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGenericUiccLogicalChannelAccess(int dlc, void* data, size_t datalen, RIL_Token t);

void unsolicitedSATI(const char* line);
void unsolicitedSATN(const char* line);
void unsolicitedZjxSATE(const char* line);
void unsolicitedZjxSATF(const char* line);
void unsolicitedZjxSTKCTRLIND(const char* line);
void unsolicitedZjxSimapLBRCommand(const char* line);
// Timed callback: param is the origin as an integer (1: the SIM toolkit).
void sendMoCallFromOther(void* param);

#ifdef __cplusplus
}
#endif
