// Packet-domain registration and radio settings, and the packet-data test requests that drive
// the modem's context commands one by one (activation, secondary contexts, QoS, TFT, data
// state, authentication, IMS flags, data counter).
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_UNSOL_ZJX_GPRS_ENGINEERING_INFO 1044

// Request 187 data and each record of the request 188 answer.
typedef struct {
    int cid;
    int filterId;
    int precedence;
    char* addressAndMask;
    int protocol;
    char* destinationPorts;
    char* sourcePorts;
    int spi;
    char* tosAndMask;
    int flowLabel;
} ZjxPacketFilter;

void requestGPRSRegistrationState(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetGPRSAttachOrDetach(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetGPRSAttachOrDetach(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetGPRSMobileClass(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetGPRSMobileClass(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetGmmAttachMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetRadioLinkProtocol(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetRadioLinkProtocol(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxQueryGprsCellEngineeringInfo(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGoFastDormancy(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGoFastDormancyTimer(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetHsdupaValues(int dlc, void* data, size_t datalen, RIL_Token t);
void unsolicitedGprsEngineeringInfo(const char* line);

void requestServiceProfileQuality(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetServiceProfileQuality(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetMinServiceProfileQuality(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetMinServiceProfileQuality(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetNegServiceProfileQuality(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetTFTPacketFilter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetTFTPacketFilters(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxEnterDataState(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetPDPContextActivation(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPDPContextActivation(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxManualResponse(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetSecondaryPDP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetSecondaryPDP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetDefaultPDP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetDefaultPDP(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDGetGPRSDataCounter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDSetGPRSDataCounter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDNegQoS(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDSetAuthType(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDSetIMSInformation(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDGetIMSInformation(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPPDEnhancedTFT(int dlc, void* data, size_t datalen, RIL_Token t);

#ifdef __cplusplus
}
#endif
