// Advice of charge and the call meters, call-related modem settings, and the engineering
// pass-through requests (hidden menu commands, factory test answers).
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_UNSOL_ZJX_CURRENT_CALL_METER 1033

// Request 165 data (copyRequestZjxVoiceMailNumber) and the request 166 answer.
typedef struct {
    int mode;
    char* number;
    int type;
} ZjxVoiceMailNumber;

void requestZjxAOCQueryCCM(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetAdviceOfCharge(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxAOCEnableCCMReports(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxAOCDisableCCMReports(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxAOCEnableCCMmaxReports(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxAOCDisableCCMmaxReports(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCallMeter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxAocResetCurrentCallMeter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxResetAccumulatedCallMeter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetAccumulatedCallMeter(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetAccumulatedCallMeterMax(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetAccumulatedCallMeterMax(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetPricePerUnitAndCurrency(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPricePerUnitAndCurrency(int dlc, void* data, size_t datalen, RIL_Token t);
void unsolicitedZjxCurrentCallMeter(const char* line);

void requestZjxSetToneDialling(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetPulseDialling(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCallMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCallMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetAutoresponse(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetAutoresponse(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCellularResultCodes(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCellularResultCodes(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetServiceReportingControl(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetServiceReportingControl(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetServiceClassSelection(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetServiceClassSelection(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetSelectTypeOfAddress(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetSelectTypeOfAddress(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetVoiceMailNumber(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetVoiceMailNumber(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetEngineeringScreen(int dlc, void* data, size_t datalen, RIL_Token t);

void requestZjxHiddenMenuSendCommand(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSendFactoryTestResponse(int dlc, void* data, size_t datalen, RIL_Token t);

#ifdef __cplusplus
}
#endif
