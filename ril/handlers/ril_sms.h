// Short messages: sending, receiving, acknowledging, listing, reading and deleting.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// This system's own unsolicited codes reported here.
#define RIL_UNSOL_ZJX_SMS_VALUE 1040
#define RIL_UNSOL_ZJX_PHONE_SMS_MEMORY_FULL 1050

// Request 162: the stored message to send and an optional destination (-1 / "" = absent).
typedef struct {
    int32_t index;
    char* address;
    int32_t toda;
} ZjxSendMessageFromStorage;

// Response of request 271.
typedef struct {
    int32_t messageRef;
    char* ackPDU;
} ZjxSmsCommandResponse;

// One record of the response to request 193 (list) and 210 (read).
typedef struct {
    int32_t index;
    int32_t stat;
    char* alpha;
    int32_t length;
    char* pdu;
} ZjxListedMessage;

typedef struct {
    int32_t stat;
    char* alpha;
    int32_t length;
    char* pdu;
} ZjxReadMessage;

void requestSendSMS(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSendSMSExpectMore(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSMSAcknowledge(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDeleteSmsOnSim(int dlc, void* data, size_t datalen, RIL_Token t);
void requestReportSmsPhoneMemoryStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetSendSMSExpectMoreStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetSendSMSExpectMoreStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSendMessageFromStorage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSendCommandMessage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxListMessageInPduMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxMessageStatusInPduMode(int dlc, void* data, size_t datalen, RIL_Token t);

// Indications, called by the unsolicited dispatch with the whole line.
void unsolicitedCMTI(const char* line);
void unsolicitedZjxSmsValue(const char* line);
void unsolicitedSmsFailByMemoryStatus(const char* line);

#ifdef __cplusplus
}
#endif
