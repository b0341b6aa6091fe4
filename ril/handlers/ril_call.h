// Call control requests and call state indications: dialling, answering, the AT+CHLD family,
// DTMF, mute, the current-calls list, and the modem's call reports turned into daemon events.
// The request table and the unsolicited dispatch reach this module through this header.
#ifndef ZJX_RIL_RIL_CALL_H
#define ZJX_RIL_RIL_CALL_H

#include <stddef.h>
#include <stdint.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// This system's own unsolicited codes reported by the call module.
#define RIL_UNSOL_ZJX_COLP 1032
#define RIL_UNSOL_ZJX_CNAP 1039
#define RIL_UNSOL_ZJX_XCALLSTAT 1049

// Request records of this system's own call requests, in the daemon's native layout.
typedef struct {
    char* number;
    int modifier; // 1..8: CLIR / closed user group / presentation modifiers of the ATD command
    char* suffix; // usually ";"
    int dialKind; // 4: dial from phone book memory, else direct
    int index;    // phone book location
    char* storage;
    char* name;
} ZjxDialExt;

typedef struct {
    char* address;
    int clir;
} ZjxVideoDial;

typedef struct {
    char* tones;
    int duration; // negative: none
} ZjxDtmfStart;

// Report 1039: name handle and validity (8 bytes).
typedef struct {
    uint32_t name;
    int32_t validity;
} ZjxCnapRecord;

// Report 1032: connected line identity (20 bytes); texts as handles, never 0.
typedef struct {
    uint32_t number;
    int32_t type;
    uint32_t subaddress;
    int32_t subaddressType;
    uint32_t alpha;
} ZjxColpRecord;

// Texts and records handed to the daemon sit behind 32-bit handles while the completion or
// report runs; the daemon side resolves them here. Null for an unknown or released handle.
const void* rilCallResolveHandle(uint32_t handle);

// Request handlers (dispatch table calling contract).
void requestGetCurrentCalls(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDial(int dlc, void* data, size_t datalen, RIL_Token t);
void requestHangup(int dlc, void* data, size_t datalen, RIL_Token t);
void requestHangupWaitingOrBackground(int dlc, void* data, size_t datalen, RIL_Token t);
void requestHangupForegroundResumeBackground(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSwitchWaitingOrHoldingAndActive(int dlc, void* data, size_t datalen, RIL_Token t);
void requestConference(int dlc, void* data, size_t datalen, RIL_Token t);
void requestUDUB(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDtmf(int dlc, void* data, size_t datalen, RIL_Token t);
void requestAnswer(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDtmfStart(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDtmfStop(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSeparateConnection(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetMute(int dlc, void* data, size_t datalen, RIL_Token t);
void requestGetMute(int dlc, void* data, size_t datalen, RIL_Token t);
void requestExplicitCallTransfer(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxDialExt(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetDtmfDuration(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetDtmfDuration(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxVideoDial(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxHangUpCall(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCallDeflection(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxRedialLastNumber(int dlc, void* data, size_t datalen, RIL_Token t);

// One +CLCC answer line (writable; cut in place) into one zeroed record: 0 usable, -1 not.
// A number is registered as a handle; the caller releases it with releaseCallRecordHandles.
int parseCurrentCallLine(char* line, RIL_Call* p_call);
void releaseCallRecordHandles(RIL_Call* p_call);

// Call state indications (reader thread of the receiving DLC).
void sendCallStateChanged(void* param);
int unsolicitedXcallstat(const char* line); // 1: the dispatch must also report 1001
void unsolicitedZjxCNAP(const char* line);
void unsolicitedCOLP(const char* line);
void checkAndFireUnsolicitedRingbackToneActive(int callState, int callMode);
void checkAndFireUnsolicitedRingbackToneDeactive(int callState);
int getRingbackToneActivated(void);

// Guard of a dialling call against loss of registration.
int getDialingCallExist(void);
void setDialingCallExist(int value);
int getRequestHangUpCall(void);
void setRequestHangUpCall(int value);
// The dispatch rule on every "+CREG:"/"+CGREG:" line: schedules one automatic hang-up when a
// non-emergency call is dialling and the line reports searching ("+CREG: 2").
void hangUpDialingCallWhenSearching(const char* line);
void HanupCallInRilDByItself(void* param);

#ifdef __cplusplus
}
#endif

#endif
