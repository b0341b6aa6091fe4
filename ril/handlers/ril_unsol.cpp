// The prefix table of unsolicited lines: each line is reported to the daemon or handed to the
// module that owns its indication.
#define LOG_TAG "RIL"

#include "ril_unsol.h"

#include "at_tok.h"
#include "ril_call.h"
#include "ril_callset.h"
#include "ril_channels.h"
#include "ril_data.h"
#include "ril_device.h"
#include "ril_env.h"
#include "ril_network.h"
#include "ril_packet.h"
#include "ril_recovery.h"
#include "ril_sim.h"
#include "ril_sms.h"
#include "ril_smsset.h"
#include "ril_ss.h"
#include "ril_stk.h"

#include <cstdlib>
#include <cstring>
#include <log/log.h>

namespace {

bool fromCallDlc(int dlc)
{
    return dlc == getDlcForGroup(IPC_GROUP_UNSOLICITED)
        || dlc == getDlcForGroup(IPC_GROUP_CALL_CONTROL);
}

void reportPdu(int code, const char* pdu)
{
    RIL_onUnsolicitedResponse(code, pdu, pdu != nullptr ? strlen(pdu) : 0);
}

} // namespace

extern "C" void onUnsolicited(const char* line, const char* sms_pdu, int dlc)
{
    if (line == nullptr) {
        return;
    }
    if (currentState() == RADIO_STATE_UNAVAILABLE && !strStartsWith(line, "+XSIM:")) {
        return;
    }
    if (strStartsWith(line, "+CTZV:")) {
        unsolicitedTimeZoneReportingCTZV(line);
    } else if (strStartsWith(line, "+CRING:") || strStartsWith(line, "NO CARRIER")
        || strStartsWith(line, "+CCWA") || strStartsWith(line, "DISCONNECT")) {
        bool ringOrWaiting = strStartsWith(line, "+CRING:") || strStartsWith(line, "+CCWA");
        if (!fromCallDlc(dlc) && ringOrWaiting) {
            ALOGD("Ignore DLC ID[%d] unsol[%s] res from wrong dlc", dlc, line);
        } else {
            RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_CALL_STATE_CHANGED, nullptr, 0);
        }
    } else if (strStartsWith(line, "+ZJRS:")) {
        unsolicitedRestrictedStateChanged(line);
    } else if (strStartsWith(line, "+CREG:") || strStartsWith(line, "+CGREG:")) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, nullptr, 0);
        hangUpDialingCallWhenSearching(line);
        // (hangs up a dialling call once when the modem reports searching: "+CREG: 2")
    } else if (strStartsWith(line, "+CMT:")) {
        reportPdu(RIL_UNSOL_RESPONSE_NEW_SMS, sms_pdu);
    } else if (strStartsWith(line, "+CMTI:")) {
        unsolicitedCMTI(line);
    } else if (strStartsWith(line, "+CDS:")) {
        reportPdu(RIL_UNSOL_RESPONSE_NEW_SMS_STATUS_REPORT, sms_pdu);
    } else if (strStartsWith(line, "+CBM:")) {
        reportPdu(RIL_UNSOL_RESPONSE_NEW_BROADCAST_SMS, sms_pdu);
    } else if (strStartsWith(line, "AT%")) {
        unsolicitedFactoryTestRequest(line);
    } else if (strStartsWith(line, "+CGEV:")) {
        RIL_requestTimedCallback(onDataCallListChanged, nullptr, nullptr);
    } else if (strStartsWith(line, "+SATI:")) {
        unsolicitedSATI(line);
    } else if (strStartsWith(line, "+SATN:")) {
        unsolicitedSATN(line);
    } else if (strStartsWith(line, "+SATF:")) {
        unsolicitedZjxSATF(line);
    } else if (strStartsWith(line, "+SATE:")) {
        unsolicitedZjxSATE(line);
    } else if (strStartsWith(line, "+STKCTRLIND:")) {
        unsolicitedZjxSTKCTRLIND(line);
    } else if (strStartsWith(line, "+XUCBS")) {
        unsolicitedZjxXUCBS(line);
    } else if (strStartsWith(line, "+XCIEV")) {
        unsolicitedXCIEV(line);
    } else if (strStartsWith(line, "+CSSI") || strStartsWith(line, "+CSSU")) {
        unsolicitedSuppSVCNotification(strStartsWith(line, "+CSSU") ? 1 : 0, line);
    } else if (strStartsWith(line, "+COLP:")) {
        unsolicitedCOLP(line);
    } else if (strStartsWith(line, "+CCCM:")) {
        unsolicitedZjxCurrentCallMeter(line);
    } else if (strStartsWith(line, "CCWV")) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_CALL_METER_WARNING, nullptr, 0);
    } else if (strStartsWith(line, "+CNAP")) {
        unsolicitedZjxCNAP(line);
    } else if (strStartsWith(line, "+STKLBR:")) {
        unsolicitedZjxSimapLBRCommand(line);
    } else if (strStartsWith(line, "+CUSD:")) {
        unsolicitedUssd(line);
    } else if (strStartsWith(line, "+XNOTIFYDUNSTATUS:")) {
        unsolicitedZjxDun(line);
    } else if (strStartsWith(line, "+XCALLSTAT:")) {
        if (unsolicitedXcallstat(line) != 0) {
            sendCallStateChanged(nullptr);
        }
    } else if (strStartsWith(line, "+XSMS:")) {
        unsolicitedZjxSmsValue(line);
    } else if (strStartsWith(line, "+PBREADY") && dlc == 1) {
        ALOGD("+PBREADY Unsolicited");
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_PHONEBOOK_READY, nullptr, 0);
    } else if (strStartsWith(line, "+CBC:")) {
        ALOGD("AT+CBC channel is %d \n", dlc);
        if (dlc == 1) {
            unsolicitedBattValue(line);
        }
    } else if (strStartsWith(line, "+XCGEDPAGE:")) {
        unsolicitedEngineeringScreen(line);
    } else if (strStartsWith(line, "+CGED:")) {
        unsolicitedGprsEngineeringInfo(line);
    } else if (strStartsWith(line, "+XSMSMMSTAT:")) {
        unsolicitedSmsFailByMemoryStatus(line);
    } else if (strStartsWith(line, "+CLIP:")) {
        unsolisitedCLIP(line);
    } else if (strStartsWith(line, "ERROR")) {
        ALOGD("This ERROR is onUnsolicited, but ignore !! \n");
    } else if (strStartsWith(line, "+XPSSIGCONN:")) {
        unsolicitedPsSignalingStatus(line);
    } else if (strStartsWith(line, "+XSIM:")) {
        unsolicitedXSimStatus(line);
    }
}

extern "C" void unsolisitedCLIP(const char* line)
{
    char* copy = strdup(line);
    if (copy == nullptr) {
        ALOGE("unsolisitedCLIP() ERROR: memory allocation failed.");
        return;
    }
    char* cursor = copy;
    ZjxClipRecord record = {nullptr, 0, const_cast<char*>(""), -1, const_cast<char*>(""), -1};
    bool valid = at_tok_start(&cursor) >= 0 && at_tok_nextstr(&cursor, &record.number) >= 0
        && record.number != nullptr && at_tok_nextint(&cursor, &record.type) >= 0;
    if (!valid) {
        ALOGE("Invalid +CLIP data: %s", line);
        free(copy);
        return;
    }
    char* text = nullptr;
    int value = -1;
    if (at_tok_hasmore(&cursor) && at_tok_nextstr(&cursor, &text) >= 0 && text != nullptr) {
        record.subaddress = text;
    }
    if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &value) >= 0) {
        record.subaddressType = value;
    }
    if (at_tok_hasmore(&cursor) && at_tok_nextstr(&cursor, &text) >= 0 && text != nullptr) {
        record.alpha = text;
    }
    if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &value) >= 0) {
        record.cliValidity = value;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_CLIP, &record, sizeof(record));
    free(copy);
}

extern "C" void unsolicitedEngineeringScreen(const char* line)
{
    char* copy = strdup(line);
    if (copy == nullptr) {
        return;
    }
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_ENGINEERING_SCREEN, copy, strlen(copy));
    free(copy);
}
