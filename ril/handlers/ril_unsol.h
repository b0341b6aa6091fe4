// Unsolicited response dispatch: every line the AT channels do not take as part of a command
// comes here on its DLC's reader thread and is reported to the daemon or handed to the module
// that owns the indication.
#ifndef ZJX_RIL_RIL_UNSOL_H
#define ZJX_RIL_RIL_UNSOL_H

#ifdef __cplusplus
extern "C" {
#endif

// This system's own unsolicited codes reported here.
#define RIL_UNSOL_ZJX_CALL_METER_WARNING 1037
#define RIL_UNSOL_ZJX_PHONEBOOK_READY 1045
#define RIL_UNSOL_ZJX_CLIP 1055
#define RIL_UNSOL_ZJX_ENGINEERING_SCREEN 1056

// The calling-line identity record of 1055.
typedef struct {
    char* number;
    int type;
    char* subaddress;
    int subaddressType;
    char* alpha;
    int cliValidity;
} ZjxClipRecord;

void onUnsolicited(const char* line, const char* sms_pdu, int dlc);
void unsolisitedCLIP(const char* line);
void unsolicitedEngineeringScreen(const char* line);

#ifdef __cplusplus
}
#endif

#endif
