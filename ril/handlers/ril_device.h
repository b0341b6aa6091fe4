// Device identity and versions, the modem's battery readings for the battery driver, clock and
// alarms, the remaining device control and status requests with their indications, the fixed
// modem command sequences by number, USIM authentication and the baseband version.
#pragma once

#include <stddef.h>
#include <telephony/ril.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_UNSOL_ZJX_INDICATOR_EVENT 1046
#define RIL_UNSOL_ZJX_INDICATOR_LEVEL 1047
#define RIL_UNSOL_ZJX_FACTORY_TEST_REQUEST 1048

#define RIL_IDENTITY_PARTITION "/dev/block/mmcblk0p11"
#define RIL_BATTERY_VOLTAGE_FILE "/sys/class/power_supply/battery/voltage_now"
#define RIL_BATTERY_GAUGE_FILE "/sys/class/power_supply/battery/gauge_control"

// Alarm record of request 237 and each entry of the request 238 answer.
typedef struct {
    char* time;
    int index;
    int type;
    char* text;
    char* recurrence;
    int silent;
} ZjxAlarm;

// Time-zone report (1008).
typedef struct {
    int timeZone;
    char* time;
} ZjxTimeZoneReport;

// Answer of request 296.
typedef struct {
    int ret;
    char* authData;
} RIL_Zjx_UsimLibAuthResult;

// Identity and versions.
void requestGetIMEI(int dlc, void* data, size_t datalen, RIL_Token t);
void requestGetIMEISV(int dlc, void* data, size_t datalen, RIL_Token t);
void requestGetImsi(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetBasebandManufacturer(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxBasebandModel(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxCompleteCapabilitiesList(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetATCommandsList(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCardIdentification(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCardIdentification(int dlc, void* data, size_t datalen, RIL_Token t);
// Identity partition records; 1 when the whole record was written.
int writeSWV(const char* text);
int writeIMEI(const char* text);

// Battery, clock and alarms.
void requestZjxBatteryChargeStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxInternalPollBatteryState(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxInternalPollBatteryCapacity(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetClock(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetClock(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetAlarm(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetAlarm(int dlc, void* data, size_t datalen, RIL_Token t);
void requestDeleteAlarm(int dlc, void* data, size_t datalen, RIL_Token t);
int getBatteryCapacity(void);
int getBatteryState(void);
void unsolicitedBattValue(const char* line);
void unsolicitedTimeZoneReportingCTZV(const char* line);

// Device control and status.
void requestScreenState(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetTtyMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestQueryTtyMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetSpeakerphone(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetAlertSoundMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetAlertSoundMode(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetRingerSoundLevel(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetRingerSoundLevel(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetGreetingText(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetGreetingText(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetDisplayControl(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetDisplayControl(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetCharacterSet(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetCharacterSet(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPreferredMemoryStorage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPreferredMemoryStorage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetReportMobileTermErr(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetReportMobileTermErr(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetMessageServiceSettings(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetBearerServiceType(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetBearerServiceType(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSetServiceLine(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetServiceLine(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetALSList(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxTransmitCommandToSIM(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxRepeatLastCommand(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxSwitchOffMS(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPing(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxResetTelephony(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxGetPINCount(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxQueryPhoneActivityStatus(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxReadLanguage(int dlc, void* data, size_t datalen, RIL_Token t);
void requestLastFailCause(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxPBReadyInformation(int dlc, void* data, size_t datalen, RIL_Token t);
void requestGetPbreadyState(int dlc, void* data, size_t datalen, RIL_Token t);
void requestSetRefreshPbready(int dlc, void* data, size_t datalen, RIL_Token t);
void unsolicitedXCIEV(const char* line);
void unsolicitedFactoryTestRequest(const char* line);

// Modem commands by number, USIM authentication, baseband version.
void requestZjxSendCommand(int dlc, void* data, size_t datalen, RIL_Token t);
void requestZjxUsimAuthentication(int dlc, void* data, size_t datalen, RIL_Token t);
void requestBasebandVersion(int dlc, void* data, size_t datalen, RIL_Token t);
// The class of the status word in the first four characters of text, which are then cleared.
int parseStatusWord(char* text);

#ifdef __cplusplus
}
#endif
