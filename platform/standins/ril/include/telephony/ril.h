// The radio daemon's side of the vendor radio library interface: the records the daemon and
// the vendor library exchange (environment, function table), and the published numbers they
// share (requests, unsolicited codes, error codes, radio states). The daemon is outside this
// system; this header states only what the library must match.
#ifndef ZJX_PLATFORM_TELEPHONY_RIL_H
#define ZJX_PLATFORM_TELEPHONY_RIL_H

#include <stddef.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

// The function table version the library reports.
#define RIL_VERSION 3

// Opaque per-request handle of the daemon; handed back unchanged with the completion.
typedef void* RIL_Token;

typedef enum {
    RIL_E_SUCCESS = 0,
    RIL_E_RADIO_NOT_AVAILABLE = 1,
    RIL_E_GENERIC_FAILURE = 2,
    RIL_E_PASSWORD_INCORRECT = 3,
    RIL_E_SIM_PIN2 = 4,
    RIL_E_SIM_PUK2 = 5,
    RIL_E_REQUEST_NOT_SUPPORTED = 6,
    RIL_E_CANCELLED = 7,
    RIL_E_OP_NOT_ALLOWED_DURING_VOICE_CALL = 8,
    RIL_E_OP_NOT_ALLOWED_BEFORE_REG_TO_NW = 9,
    RIL_E_SMS_SEND_FAIL_RETRY = 10,
    RIL_E_SIM_ABSENT = 11,
    RIL_E_SUBSCRIPTION_NOT_AVAILABLE = 12,
    RIL_E_MODE_NOT_SUPPORTED = 13,
    RIL_E_FDN_CHECK_FAILURE = 14,
    RIL_E_ILLEGAL_SIM_OR_ME = 15,
    // This system's own code: the request's AT command timed out.
    RIL_E_ZJX_AT_COMMAND_TIMEOUT = 17
} RIL_Errno;

typedef enum {
    RADIO_STATE_OFF = 0,
    RADIO_STATE_UNAVAILABLE = 1,
    RADIO_STATE_SIM_NOT_READY = 2,
    RADIO_STATE_SIM_LOCKED_OR_ABSENT = 3,
    RADIO_STATE_SIM_READY = 4,
    RADIO_STATE_RUIM_NOT_READY = 5,
    RADIO_STATE_RUIM_READY = 6,
    RADIO_STATE_RUIM_LOCKED_OR_ABSENT = 7,
    RADIO_STATE_NV_NOT_READY = 8,
    RADIO_STATE_NV_READY = 9
} RIL_RadioState;

// Entries of the library, called by the daemon.
typedef void (*RIL_RequestFunc)(int request, void* data, size_t datalen, RIL_Token t);
typedef RIL_RadioState (*RIL_RadioStateRequest)(void);
typedef int (*RIL_Supports)(int requestCode);
typedef void (*RIL_Cancel)(RIL_Token t);
typedef void (*RIL_TimedCallback)(void* param);
typedef const char* (*RIL_GetVersion)(void);

typedef struct {
    int version;
    RIL_RequestFunc onRequest;
    RIL_RadioStateRequest onStateRequest;
    RIL_Supports supports;
    RIL_Cancel onCancel;
    RIL_GetVersion getVersion;
} RIL_RadioFunctions;

// Callbacks of the daemon, handed to the library once.
struct RIL_Env {
    void (*OnRequestComplete)(RIL_Token t, RIL_Errno e, void* response, size_t responselen);
    void (*OnUnsolicitedResponse)(int unsolResponse, const void* data, size_t datalen);
    void (*RequestTimedCallback)(
        RIL_TimedCallback callback, void* param, const struct timeval* relativeTime);
};

// The library's one exported entry.
const RIL_RadioFunctions* RIL_Init(const struct RIL_Env* env, int argc, char** argv);

// Published request numbers.
#define RIL_REQUEST_GET_SIM_STATUS 1
#define RIL_REQUEST_ENTER_SIM_PIN 2
#define RIL_REQUEST_ENTER_SIM_PUK 3
#define RIL_REQUEST_ENTER_SIM_PIN2 4
#define RIL_REQUEST_ENTER_SIM_PUK2 5
#define RIL_REQUEST_CHANGE_SIM_PIN 6
#define RIL_REQUEST_CHANGE_SIM_PIN2 7
#define RIL_REQUEST_ENTER_NETWORK_DEPERSONALIZATION 8
#define RIL_REQUEST_GET_CURRENT_CALLS 9
#define RIL_REQUEST_DIAL 10
#define RIL_REQUEST_GET_IMSI 11
#define RIL_REQUEST_HANGUP 12
#define RIL_REQUEST_HANGUP_WAITING_OR_BACKGROUND 13
#define RIL_REQUEST_HANGUP_FOREGROUND_RESUME_BACKGROUND 14
#define RIL_REQUEST_SWITCH_WAITING_OR_HOLDING_AND_ACTIVE 15
#define RIL_REQUEST_CONFERENCE 16
#define RIL_REQUEST_UDUB 17
#define RIL_REQUEST_LAST_CALL_FAIL_CAUSE 18
#define RIL_REQUEST_SIGNAL_STRENGTH 19
#define RIL_REQUEST_REGISTRATION_STATE 20
#define RIL_REQUEST_GPRS_REGISTRATION_STATE 21
#define RIL_REQUEST_OPERATOR 22
#define RIL_REQUEST_RADIO_POWER 23
#define RIL_REQUEST_DTMF 24
#define RIL_REQUEST_SEND_SMS 25
#define RIL_REQUEST_SEND_SMS_EXPECT_MORE 26
#define RIL_REQUEST_SETUP_DATA_CALL 27
#define RIL_REQUEST_SIM_IO 28
#define RIL_REQUEST_SEND_USSD 29
#define RIL_REQUEST_CANCEL_USSD 30
#define RIL_REQUEST_GET_CLIR 31
#define RIL_REQUEST_SET_CLIR 32
#define RIL_REQUEST_QUERY_CALL_FORWARD_STATUS 33
#define RIL_REQUEST_SET_CALL_FORWARD 34
#define RIL_REQUEST_QUERY_CALL_WAITING 35
#define RIL_REQUEST_SET_CALL_WAITING 36
#define RIL_REQUEST_SMS_ACKNOWLEDGE 37
#define RIL_REQUEST_GET_IMEI 38
#define RIL_REQUEST_GET_IMEISV 39
#define RIL_REQUEST_ANSWER 40
#define RIL_REQUEST_DEACTIVATE_DATA_CALL 41
#define RIL_REQUEST_QUERY_FACILITY_LOCK 42
#define RIL_REQUEST_SET_FACILITY_LOCK 43
#define RIL_REQUEST_CHANGE_BARRING_PASSWORD 44
#define RIL_REQUEST_QUERY_NETWORK_SELECTION_MODE 45
#define RIL_REQUEST_SET_NETWORK_SELECTION_AUTOMATIC 46
#define RIL_REQUEST_SET_NETWORK_SELECTION_MANUAL 47
#define RIL_REQUEST_QUERY_AVAILABLE_NETWORKS 48
#define RIL_REQUEST_DTMF_START 49
#define RIL_REQUEST_DTMF_STOP 50
#define RIL_REQUEST_BASEBAND_VERSION 51
#define RIL_REQUEST_SEPARATE_CONNECTION 52
#define RIL_REQUEST_SET_MUTE 53
#define RIL_REQUEST_GET_MUTE 54
#define RIL_REQUEST_QUERY_CLIP 55
#define RIL_REQUEST_LAST_DATA_CALL_FAIL_CAUSE 56
#define RIL_REQUEST_DATA_CALL_LIST 57
#define RIL_REQUEST_RESET_RADIO 58
#define RIL_REQUEST_OEM_HOOK_RAW 59
#define RIL_REQUEST_OEM_HOOK_STRINGS 60
#define RIL_REQUEST_SCREEN_STATE 61
#define RIL_REQUEST_SET_SUPP_SVC_NOTIFICATION 62
#define RIL_REQUEST_WRITE_SMS_TO_SIM 63
#define RIL_REQUEST_DELETE_SMS_ON_SIM 64
#define RIL_REQUEST_SET_BAND_MODE 65
#define RIL_REQUEST_QUERY_AVAILABLE_BAND_MODE 66
#define RIL_REQUEST_STK_GET_PROFILE 67
#define RIL_REQUEST_STK_SET_PROFILE 68
#define RIL_REQUEST_STK_SEND_ENVELOPE_COMMAND 69
#define RIL_REQUEST_STK_SEND_TERMINAL_RESPONSE 70
#define RIL_REQUEST_STK_HANDLE_CALL_SETUP_REQUESTED_FROM_SIM 71
#define RIL_REQUEST_EXPLICIT_CALL_TRANSFER 72
#define RIL_REQUEST_SET_PREFERRED_NETWORK_TYPE 73
#define RIL_REQUEST_GET_PREFERRED_NETWORK_TYPE 74
#define RIL_REQUEST_GET_NEIGHBORING_CELL_IDS 75
#define RIL_REQUEST_SET_LOCATION_UPDATES 76
#define RIL_REQUEST_CDMA_SET_SUBSCRIPTION 77
#define RIL_REQUEST_CDMA_SET_ROAMING_PREFERENCE 78
#define RIL_REQUEST_CDMA_QUERY_ROAMING_PREFERENCE 79
#define RIL_REQUEST_SET_TTY_MODE 80
#define RIL_REQUEST_QUERY_TTY_MODE 81
#define RIL_REQUEST_CDMA_SET_PREFERRED_VOICE_PRIVACY_MODE 82
#define RIL_REQUEST_CDMA_QUERY_PREFERRED_VOICE_PRIVACY_MODE 83
#define RIL_REQUEST_CDMA_FLASH 84
#define RIL_REQUEST_CDMA_BURST_DTMF 85
#define RIL_REQUEST_CDMA_VALIDATE_AND_WRITE_AKEY 86
#define RIL_REQUEST_CDMA_SEND_SMS 87
#define RIL_REQUEST_CDMA_SMS_ACKNOWLEDGE 88
#define RIL_REQUEST_GSM_GET_BROADCAST_SMS_CONFIG 89
#define RIL_REQUEST_GSM_SET_BROADCAST_SMS_CONFIG 90
#define RIL_REQUEST_GSM_SMS_BROADCAST_ACTIVATION 91
#define RIL_REQUEST_CDMA_GET_BROADCAST_SMS_CONFIG 92
#define RIL_REQUEST_CDMA_SET_BROADCAST_SMS_CONFIG 93
#define RIL_REQUEST_CDMA_SMS_BROADCAST_ACTIVATION 94
#define RIL_REQUEST_CDMA_SUBSCRIPTION 95
#define RIL_REQUEST_CDMA_WRITE_SMS_TO_RUIM 96
#define RIL_REQUEST_CDMA_DELETE_SMS_ON_RUIM 97
#define RIL_REQUEST_DEVICE_IDENTITY 98
#define RIL_REQUEST_EXIT_EMERGENCY_CALLBACK_MODE 99
#define RIL_REQUEST_GET_SMSC_ADDRESS 100
#define RIL_REQUEST_SET_SMSC_ADDRESS 101
#define RIL_REQUEST_REPORT_SMS_MEMORY_STATUS 102
#define RIL_REQUEST_REPORT_STK_SERVICE_IS_RUNNING 103

// Published unsolicited codes.
#define RIL_UNSOL_RESPONSE_BASE 1000
#define RIL_UNSOL_RESPONSE_RADIO_STATE_CHANGED 1000
#define RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED 1001
#define RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED 1002
#define RIL_UNSOL_RESPONSE_NEW_SMS 1003
#define RIL_UNSOL_RESPONSE_NEW_SMS_STATUS_REPORT 1004
#define RIL_UNSOL_RESPONSE_NEW_SMS_ON_SIM 1005
#define RIL_UNSOL_ON_USSD 1006
#define RIL_UNSOL_ON_USSD_REQUEST 1007
#define RIL_UNSOL_NITZ_TIME_RECEIVED 1008
#define RIL_UNSOL_SIGNAL_STRENGTH 1009
#define RIL_UNSOL_DATA_CALL_LIST_CHANGED 1010
#define RIL_UNSOL_SUPP_SVC_NOTIFICATION 1011
#define RIL_UNSOL_STK_SESSION_END 1012
#define RIL_UNSOL_STK_PROACTIVE_COMMAND 1013
#define RIL_UNSOL_STK_EVENT_NOTIFY 1014
#define RIL_UNSOL_STK_CALL_SETUP 1015
#define RIL_UNSOL_SIM_SMS_STORAGE_FULL 1016
#define RIL_UNSOL_SIM_REFRESH 1017
#define RIL_UNSOL_CALL_RING 1018
#define RIL_UNSOL_RESPONSE_SIM_STATUS_CHANGED 1019
#define RIL_UNSOL_RESPONSE_CDMA_NEW_SMS 1020
#define RIL_UNSOL_RESPONSE_NEW_BROADCAST_SMS 1021
#define RIL_UNSOL_CDMA_RUIM_SMS_STORAGE_FULL 1022
#define RIL_UNSOL_RESTRICTED_STATE_CHANGED 1023
#define RIL_UNSOL_ENTER_EMERGENCY_CALLBACK_MODE 1024
#define RIL_UNSOL_CDMA_CALL_WAITING 1025
#define RIL_UNSOL_CDMA_OTA_PROVISION_STATUS 1026
#define RIL_UNSOL_CDMA_INFO_REC 1027
#define RIL_UNSOL_OEM_HOOK_RAW 1028
#define RIL_UNSOL_RINGBACK_TONE 1029
#define RIL_UNSOL_RESEND_INCALL_MUTE 1030

#ifdef __cplusplus
}
#endif

#endif

/* ---- Call records exchanged with the daemon (call control) ---- */
#ifndef ZJX_PLATFORM_TELEPHONY_RIL_CALL_RECORDS
#define ZJX_PLATFORM_TELEPHONY_RIL_CALL_RECORDS
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One entry of the current-calls list: a fixed 44-byte record. The daemon's pointer words are
// 32 bits wide, so texts are carried as 32-bit handles (0 = none) that the library resolves
// while the completion runs.
typedef struct {
    int32_t state;  // 0 active, 1 holding, 2 dialing, 3 alerting, 4 incoming, 5 waiting
    int32_t index;  // call index, for AT+CHLD
    int32_t toa;    // type of address of the number
    uint8_t isMpty; // part of a multiparty call
    uint8_t isMT;   // mobile terminated
    uint16_t reserved0;
    int32_t callMode; // 0 voice, 1 data, 2 fax, other modem values as given
    int32_t reserved1;
    uint32_t number; // handle of the number text, 0 = none
    int32_t numberPresentation;
    uint32_t reserved2[3]; // name, name presentation, user-to-user information: always 0
} RIL_Call;

// The dial request as the daemon builds it (native pointers).
typedef struct {
    char* address;
    int clir; // 0 subscription default, 1 invocation, 2 suppression, -1 ask the modem
    void* uusInfo;
} RIL_Dial;

#ifdef __cplusplus
}
static_assert(sizeof(RIL_Call) == 44, "RIL_Call is a 44-byte record");
static_assert(offsetof(RIL_Call, isMpty) == 12 && offsetof(RIL_Call, callMode) == 16
        && offsetof(RIL_Call, number) == 24 && offsetof(RIL_Call, numberPresentation) == 28,
    "RIL_Call field offsets");
#else
_Static_assert(sizeof(RIL_Call) == 44, "RIL_Call is a 44-byte record");
#endif

#endif

/* ---- Data call records exchanged with the daemon (data calls) ---- */
#ifndef ZJX_PLATFORM_TELEPHONY_RIL_DATA_CALL_RECORDS
#define ZJX_PLATFORM_TELEPHONY_RIL_DATA_CALL_RECORDS

#ifdef __cplusplus
extern "C" {
#endif

// One entry of the data call list (request 57 and RIL_UNSOL_DATA_CALL_LIST_CHANGED).
typedef struct {
    int cid;
    int active; // 0 inactive, otherwise active
    char* type; // PDP type, e.g. "IP"
    char* apn;
    char* address;
} RIL_Data_Call_Response;

#ifdef __cplusplus
}
#endif

#endif

/* ---- Short message records exchanged with the daemon (SMS) ---- */
#ifndef ZJX_PLATFORM_TELEPHONY_RIL_SMS_RECORDS
#define ZJX_PLATFORM_TELEPHONY_RIL_SMS_RECORDS
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The answer to RIL_REQUEST_SEND_SMS and RIL_REQUEST_SEND_SMS_EXPECT_MORE (12 bytes where
// pointers are 32 bits wide).
typedef struct {
    int32_t messageRef; // TP-Message-Reference
    char* ackPDU;       // acknowledgement PDU in hexadecimal, or null
    int32_t errorCode;  // 0 here
} RIL_SMS_Response;

#ifdef __cplusplus
}
#endif

#endif

// ---- SIM card status record (RIL_REQUEST_GET_SIM_STATUS) ----
// The daemon's native record: 32-bit fields and pointers of the machine's width. On the phone
// (32-bit pointers) an application record is 32 bytes and the card record 500 bytes.
#ifndef ZJX_PLATFORM_TELEPHONY_RIL_CARD_STATUS
#define ZJX_PLATFORM_TELEPHONY_RIL_CARD_STATUS

#include <stdint.h>

#define RIL_CARD_MAX_APPS 15

typedef struct {
    int32_t app_type;  // 0 unknown, 1 SIM, 2 USIM, 5 ISIM
    int32_t app_state; // 0 unknown, 1 detected, 2 PIN, 3 PUK, 4 personalisation, 5 ready
    int32_t perso_substate;
    char* aid_ptr;       // hexadecimal text, owned by the record
    char* app_label_ptr; // hexadecimal text, owned by the record
    int32_t pin1_replaced;
    int32_t pin1;
    int32_t pin2;
} RIL_AppStatus;

typedef struct {
    int32_t card_state; // 0 absent, 1 present, 2 error, 3 removed after an indication
    int32_t universal_pin_state;
    int32_t gsm_umts_subscription_app_index; // RIL_CARD_MAX_APPS: none
    int32_t cdma_subscription_app_index;
    int32_t num_applications;
    RIL_AppStatus applications[RIL_CARD_MAX_APPS];
} RIL_CardStatus;

#ifdef __cplusplus
static_assert(sizeof(void*) != 4 || sizeof(RIL_AppStatus) == 32, "application record");
static_assert(sizeof(void*) != 4 || sizeof(RIL_CardStatus) == 500, "card status record");
#endif

#endif
