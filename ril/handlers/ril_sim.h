// The SIM card status record, SIM status, PIN entry and facility locks.
// The request table and the unsolicited dispatch reach this module through this header.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// SIM status values (getSIMStatus); they also index the application status table.
enum {
    SIM_ABSENT = 0,
    SIM_NOT_READY = 1,
    SIM_READY = 2,
    SIM_PIN = 3,
    SIM_PUK = 4,
    SIM_NETWORK_PERSONALIZATION = 5,
    SIM_ERROR = 6,
    SIM_WRONG = 7,
    SIM_NETWORK_SUBSET_PERSONALIZATION = 9,
    SIM_CORPORATE_PERSONALIZATION = 10,
    SIM_SERVICE_PROVIDER_PERSONALIZATION = 11,
    SIM_SIM_PERSONALIZATION = 12,
    SIM_OTP_FAIL = 13,
    SIM_REMOVED = 14
};

#define RIL_UNSOL_ZJX_USIM_REMOVED_STATUS 1053
#define RIL_UNSOL_ZJX_SIM_STATE_CHANGED 1054

// The system property that keeps the last accepted SIM PIN, scrambled.
#define RIL_STORED_PIN_PROPERTY "ril.temp.teststring"
// Longest PIN the stored form holds; the property text is at most 2 + 2 * 8 digits.
#define RIL_STORED_PIN_MAX 8

// File parameters of a file control parameter answer (GET RESPONSE).
typedef struct {
    uint16_t recordLength;
    uint8_t numberOfRecords;
} IccFileParameters;

// Facility-lock query record of request 133 (copyRequestZjxFacilityLock).
typedef struct {
    char* facility;
    char* password;
    int serviceClass; // -1: none
} ZjxFacilityLockQuery;

// One (status, class) pair of the request 133 answer.
typedef struct {
    int status;
    int serviceClass;
} ZjxFacilityLockPair;

// Card status record.
int getCardStatus(int dlc, RIL_CardStatus** out);
void freeCardStatus(RIL_CardStatus* status);
int parseIccGetResponseData(const uint8_t* bytes, int length, IccFileParameters** out);
const uint8_t* tlvFindTag(const uint8_t* bytes, int length, uint8_t tag);
void icc_response_free(IccFileParameters** holder);

// SIM status query; never fails (every problem maps to a status value).
int getSIMStatus(int dlc);

// Request handlers (handler contract of the dispatcher).
void requestGetSIMStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestEnterSimPin(int dlc, void* data, size_t datalen, RIL_Token t);
// Rows 4 (PIN2) and 8 (depersonalisation): as requestEnterSimPin, but the code is not kept as
// the SIM PIN for re-entry after a restart.
void requestEnterSimPin2OrDepersonalization(int dlc, void* data, size_t datalen, RIL_Token t);
void requestEnterSimPuk2(int dlc, void* data, size_t datalen, RIL_Token t);
void requestChangeSimPin(int dlc, void* data, size_t datalen, RIL_Token t);
void requestChangeSimPin2(int dlc, void* data, size_t datalen, RIL_Token t);
void requestQueryFacilityLock(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetFacilityLock(int dlc, void* data, size_t datalen, RIL_Token t);
void requestChangeBarringPassword(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetFacilityLock(int dlc, void* data, size_t datalen, RIL_Token t);
// Internal requests without data or token: 275 (radio powered on), 276 (SIM poll), 277.
void requestZjxInternalOnRadioPowerOn(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPollSimState(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxOnSimReady(int dlc, void* data, size_t datalen, RIL_Token t);

// Queues the SIM poll (request 276).
void pollSIMState(void);
// Run by setRadioState when the radio state becomes RADIO_STATE_SIM_READY.
void onSIMReady(void);
// The "+XSIM:" indication.
void unsolicitedXSimStatus(const char* line);
// Timed check 5 s after a "+XSIM: 9" removal.
void SimStateCheckAfterDetached(void* param);

int getsimremovedstatus(void);
void setsimremovedstatus(int value);
int networkZjxGetSimRemoveState(void);
// The last "+XSIM:" state among 0, 7 and 9 / of any value (-1 before the first).
int getXsimState(void);
int getXsimStateForOneImage(void);

// PIN scrambler of the stored PIN. output holds 2 + 2 * RIL_STORED_PIN_MAX + 1 characters.
void getScrambledPIN(char* output, const char* pin);
void zjf_Scremble_Passwd(uint8_t seed, uint8_t* output, const uint8_t* input, int length);
void zjf_DeScramble_Passwd(uint8_t seed, uint8_t* buffer, int length);
int zjf_Convert_Hex_FromChar(char character);
// 1 when one of the bytes is zero.
int checkNullExist(const uint8_t* bytes, int length);

#ifdef __cplusplus
}
#endif
