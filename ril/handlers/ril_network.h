// Network registration, selection and radio access settings.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// This system's report of a network error value to the framework (one int).
#define RIL_UNSOL_ZJX_NETWORK_ERROR 1043

// Manual selection (request 47): access technology and numeric operator.
typedef struct {
    int accessTechnology;
    char* operatorNumeric;
} ZjxNetworkSelectionManual;

// Operator record of requests 141 and 142; -1 (null for the text) means absent in 141.
typedef struct {
    int mode;
    int format;
    char* oper;
    int accessTechnology;
} ZjxOperatorRecord;

// Preferred operator record of requests 147 and 148; -1 means absent in 147.
typedef struct {
    int index;
    char* longName;
    char* numericName;
    int gsmAct;
    int gsmCompactAct;
    int utranAct;
} ZjxPreferredOperatorRecord;

// Registration record of request 149: all zero or null when not read.
typedef struct {
    int n;
    int stat;
    char* lac;
    char* ci;
    int act;
} ZjxRegistrationRecord;

// Answer of request 143: the name kind, the name, and a zero word.
typedef struct {
    int kind;
    char* name;
    int reserved;
} ZjxAdaptedNetworkName;

// Answer of request 211: one per "+COPN:" line.
typedef struct {
    char* numeric;
    char* alpha;
} ZjxOperatorNamePair;

#define NETWORK_HANDLER(name) void name(int dlc, void* data, size_t datalen, RIL_Token t);
NETWORK_HANDLER(requestSignalStrength)
NETWORK_HANDLER(requestRegistrationState)
NETWORK_HANDLER(requestOperator)
NETWORK_HANDLER(requestQueryNetworkSelectionMode)
NETWORK_HANDLER(requestSetNetworkSelectionAutomatic)
NETWORK_HANDLER(requestSetNetworkSelectionManual)
NETWORK_HANDLER(requestQueryAvailableNetwork)
NETWORK_HANDLER(requestSetPreferredNetworkType)
NETWORK_HANDLER(requestGetPreferredNetworkType)
NETWORK_HANDLER(requestSetLocationUpdates)
NETWORK_HANDLER(requestZjxSetRegistrationStateInfo)
NETWORK_HANDLER(requestZjxSetOperator)
NETWORK_HANDLER(requestZjxGetOperator)
NETWORK_HANDLER(requestZjxAdaptedNetworkName)
NETWORK_HANDLER(requestZjxSetPreferredOperatorList)
NETWORK_HANDLER(requestZjxGetPreferredOperatorList)
NETWORK_HANDLER(requestZjxGetNetworkRegistrationState)
NETWORK_HANDLER(requestZjxSetAutoTimeZoneUpdate)
NETWORK_HANDLER(requestZjxGetAutoTimeZoneUpdate)
NETWORK_HANDLER(requestZjxSetWirelessNetworkType)
NETWORK_HANDLER(requestZjxGetWirelessNetworkType)
NETWORK_HANDLER(requestZjxSetTimeZoneReporting)
NETWORK_HANDLER(requestZjxGetTimeZoneReporting)
NETWORK_HANDLER(requestZjxGetOperatorNames)
NETWORK_HANDLER(requestZjxSetSelectionOfPreferredPLMNList)
NETWORK_HANDLER(requestZjxGetSelectionOfPreferredPLMNList)
NETWORK_HANDLER(requestZjxErrReportForLocationUpdate)
NETWORK_HANDLER(requestZjxSetBandValues)
NETWORK_HANDLER(requestZjxGetBandValues)
NETWORK_HANDLER(requestZjxWcdmaSetBandValues)
NETWORK_HANDLER(requestZjxWcdmaGetBandValues)
#undef NETWORK_HANDLER

// Reports a network error value (a CME error code, 0 after success, -2 after a de-registration
// or PIN entry) as 1043, or asks the modem what values 10 and 100 stand for.
void unsolicitedNetworkError(int dlc, int value);
// "+ZJRS:" indication: the restricted state, reported as 1023.
void unsolicitedRestrictedStateChanged(const char* line);
// After a SIM re-insertion: attach again unless the modem is registered (stat 1 or 5).
void networkZjxAttachforSimRecovery(int stat, int dlc);

// Settings shared with radio power: 0 on success, 1 on failure.
int zjxInternalSetPreferredNetworkType(int dlc, int networkType);
int zjxInternalSetBandValues(int dlc, const int* values, size_t datalen);
int internalWcdmaSetBandValues(int dlc, char* const* texts, size_t datalen);

#ifdef __cplusplus
}
#endif
