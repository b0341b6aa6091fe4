// SIM file access (+CRSM, +CRLA), writing a short message to the SIM, the phonebook requests and
// the start-up steps that derive the card's country from its ICCID.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

// Request 28 data (copyRequestSIM_IO).
typedef struct {
    int command;
    int fileid;
    char* path;
    int p1;
    int p2;
    int p3;
    char* data;
    char* pin2;
} ZjxSimIo;

// Request 106 data (copyRequestZjxRestrictedUiccIo).
typedef struct {
    int session;
    int command;
    int fileid;
    char* path;
    int p1;
    int p2;
    int p3;
    char* data;
} ZjxRestrictedUiccIo;

// Answer of requests 28 and 106.
typedef struct {
    int sw1;
    int sw2;
    char* simResponse;
} ZjxSimIoResponse;

// Request 63 data (copyRequestSmsWrite).
typedef struct {
    int status;
    char* pdu;
    char* smsc;
} ZjxSmsWriteArgs;

// A phonebook entry: request 138/300 data and each entry read by 117/175. -1 marks an absent
// int, an empty text an absent text.
typedef struct {
    int index;
    char* number;
    int type;
    char* text;
    int hidden;
    char* group;
    char* adNumber;
    int adType;
    char* secondText;
    char* email;
} ZjxPhonebookEntry;

// Answer of request 137.
typedef struct {
    char* storage;
    int used;
    int total;
} ZjxPhonebookStorage;

#define ZJX_XPBS_VALUES 32

void requestSIM_IO(int dlc, void* data, size_t datalen, RIL_Token t);
void requestWriteSmsToSim(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxRestrictedUiccIo(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxReadPhoneBookEntries(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetPhonebookMemoryStorage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPhonebookMemoryStorage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxWritePhonebookEntry(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxFindPhonebookEntry(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPhonebookAlphasLength(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetErrorCauseForWriteUsimPB(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPhonebookMemStorageExt(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxWritePhonebookEntryExt(int dlc, void* data, size_t datalen, RIL_Token t);

// Start-up steps after a DLC's initialisation: the network list on DLC 1, the country
// detection (once per run, once a "+XSIM:" state is known) on the DLCs above it.
void requestMccList(int dlc);
void requestIccidForOneImage(int dlc);
// Runs the step that belongs to an initialised DLC (bound into start-up).
void afterDlcInitialized(int dlc);
// The MCC for the three-character country code field of an ICCID; null when none.
const char* searchMccFromMap(const char* code);
// Forgets that the country detection ran (tests).
void resetIccidForOneImage(void);

#ifdef __cplusplus
}
#endif
