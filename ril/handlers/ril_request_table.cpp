// The rows of the request table: every row with a channel group has its handler, except the
// four requests that are queued and answered as a generic failure (56, 59, 91 and 338). Each row
// copies its payload with the copy its record needs.
#include "ril_request_table.h"

#include "ril_call.h"
#include "ril_channels.h"
#include "ril_callset.h"
#include "ril_data.h"
#include "ril_device.h"
#include "ril_network.h"
#include "ril_packet.h"
#include "ril_recovery.h"
#include "ril_sim.h"
#include "ril_simfile.h"
#include "ril_sms.h"
#include "ril_smsset.h"
#include "ril_ss.h"
#include "ril_stk.h"
#include "ril_request_copy.h"

const RequestDispatchEntry s_DLCChannelsMapping[RIL_REQUEST_LAST + 1] = {
    {0, -1, nullptr, nullptr, nullptr},
    {1, IPC_GROUP_SIM, requestGetSIMStatus, copyRequestVoid, cleanupVoid},
    {2, IPC_GROUP_SIM, requestEnterSimPin, copyRequestStrings, cleanupStrings},
    {3, IPC_GROUP_SIM, requestEnterSimPin, copyRequestStrings, cleanupStrings},
    {4, IPC_GROUP_SIM, requestEnterSimPin2OrDepersonalization, copyRequestStrings, cleanupStrings},
    {5, IPC_GROUP_SIM, requestEnterSimPuk2, copyRequestStrings, cleanupStrings},
    {6, IPC_GROUP_SIM, requestChangeSimPin, copyRequestStrings, cleanupStrings},
    {7, IPC_GROUP_SIM, requestChangeSimPin2, copyRequestStrings, cleanupStrings},
    {8, IPC_GROUP_SIM, requestEnterSimPin2OrDepersonalization, copyRequestStrings, cleanupStrings},
    {9, IPC_GROUP_CALL_CONTROL, requestGetCurrentCalls, copyRequestVoid, cleanupVoid},

    {10, IPC_GROUP_CALL_CONTROL, requestDial, copyRequestDial, cleanupDial},

    {11, IPC_GROUP_ME_CONTROL_AND_STATUS, requestGetImsi, copyRequestVoid, cleanupVoid},

    {12, IPC_GROUP_CALL_CONTROL, requestHangup, copyRequestInts, cleanupInts},

    {13, IPC_GROUP_CALL_CONTROL, requestHangupWaitingOrBackground, copyRequestVoid, cleanupVoid},

    {14, IPC_GROUP_CALL_CONTROL, requestHangupForegroundResumeBackground, copyRequestVoid,
        cleanupVoid},

    {15, IPC_GROUP_CALL_CONTROL, requestSwitchWaitingOrHoldingAndActive, copyRequestVoid,
        cleanupVoid},

    {16, IPC_GROUP_CALL_CONTROL, requestConference, copyRequestVoid, cleanupVoid},

    {17, IPC_GROUP_CALL_CONTROL, requestUDUB, copyRequestVoid, cleanupVoid},

    {18, IPC_GROUP_CALL_CONTROL, requestLastFailCause, copyRequestVoid, cleanupVoid},

    {19, IPC_GROUP_NETWORK, requestSignalStrength, copyRequestVoid, cleanupVoid},

    {20, IPC_GROUP_NETWORK, requestRegistrationState, copyRequestVoid, cleanupVoid},

    {21, IPC_GROUP_NETWORK, requestGPRSRegistrationState, copyRequestVoid, cleanupVoid},

    {22, IPC_GROUP_NETWORK, requestOperator, copyRequestVoid, cleanupVoid},

    {23, IPC_GROUP_ME_CONTROL_AND_STATUS, requestRadioPower, copyRequestInts, cleanupInts},
    {24, IPC_GROUP_CALL_CONTROL, requestDtmf, copyRequestString, cleanupString},

    {25, IPC_GROUP_SMS, requestSendSMS, copyRequestStrings, cleanupStrings},
    {26, IPC_GROUP_SMS, requestSendSMSExpectMore, copyRequestStrings, cleanupStrings},
    {27, IPC_GROUP_DATACALL_CONTROL_1, requestSetupDataCall, copyRequestZjxDataCall,
        cleanupZjxDataCall},
    {28, IPC_GROUP_SIM, requestSIM_IO, copyRequestSIM_IO, cleanupSIM_IO},

    {29, IPC_GROUP_SS_USSD, requestSendUSSD, copyRequestString, cleanupString},

    {30, IPC_GROUP_SS_USSD, requestCancelUssd, copyRequestVoid, cleanupVoid},

    {31, IPC_GROUP_SS_USSD, requestGetClir, copyRequestVoid, cleanupVoid},

    {32, IPC_GROUP_SS_USSD, requestSetClir, copyRequestInts, cleanupInts},

    {33, IPC_GROUP_SS_USSD, requestQueryCallForwardStatus, copyRequestCallForward,
        cleanupCallForward},

    {34, IPC_GROUP_SS_USSD, requestSetCallForward, copyRequestCallForward, cleanupCallForward},

    {35, IPC_GROUP_SS_USSD, requestQueryCallWaiting, copyRequestInts, cleanupInts},

    {36, IPC_GROUP_SS_USSD, requestSetCallWaiting, copyRequestInts, cleanupInts},

    {37, IPC_GROUP_SMS, requestSMSAcknowledge, copyRequestInts, cleanupInts},
    {38, IPC_GROUP_ME_CONTROL_AND_STATUS, requestGetIMEI, copyRequestVoid, cleanupVoid},

    {39, IPC_GROUP_ME_CONTROL_AND_STATUS, requestGetIMEISV, copyRequestVoid, cleanupVoid},

    {40, IPC_GROUP_CALL_CONTROL, requestAnswer, copyRequestVoid, cleanupVoid},

    {41, IPC_GROUP_DATACALL_CONTROL_1, requestDeactivatePDP, copyRequestInts, cleanupInts},
    {42, IPC_GROUP_SIM, requestQueryFacilityLock, copyRequestStrings, cleanupStrings},
    {43, IPC_GROUP_SIM, requestSetFacilityLock, copyRequestStrings, cleanupStrings},
    {44, IPC_GROUP_ME_CONTROL_AND_STATUS, requestChangeBarringPassword, copyRequestStrings,
        cleanupStrings},
    {45, IPC_GROUP_NETWORK, requestQueryNetworkSelectionMode, copyRequestVoid, cleanupVoid},

    {46, IPC_GROUP_NETWORK, requestSetNetworkSelectionAutomatic, copyRequestVoid, cleanupVoid},

    {47, IPC_GROUP_NETWORK, requestSetNetworkSelectionManual, copyRequestIntString,
        cleanupIntString},

    {48, IPC_GROUP_NETWORK, requestQueryAvailableNetwork, copyRequestVoid, cleanupVoid},

    {49, IPC_GROUP_CALL_CONTROL, requestDtmfStart, copyRequestStartDtmf, cleanupStartDtmf},

    {50, IPC_GROUP_CALL_CONTROL, requestDtmfStop, copyRequestVoid, cleanupVoid},

    {51, IPC_GROUP_ME_CONTROL_AND_STATUS, requestBasebandVersion, copyRequestVoid, cleanupVoid},

    {52, IPC_GROUP_CALL_CONTROL, requestSeparateConnection, copyRequestInts, cleanupInts},

    {53, IPC_GROUP_CALL_CONTROL, requestSetMute, copyRequestInts, cleanupInts},

    {54, IPC_GROUP_CALL_CONTROL, requestGetMute, copyRequestVoid, cleanupVoid},

    {55, IPC_GROUP_SS_USSD, requestQueryCLIP, copyRequestVoid, cleanupVoid},

    {56, IPC_GROUP_DATACALL_CONTROL_1, nullptr, copyRequestVoid, cleanupVoid},
    {57, IPC_GROUP_DATACALL_CONTROL_1, requestDataCallList, copyRequestVoid, cleanupVoid},
    {58, -1, nullptr, nullptr, nullptr},
    {59, IPC_GROUP_SIM, nullptr, copyRequestRaw, cleanupRaw},
    {60, -1, nullptr, nullptr, nullptr},
    {61, IPC_GROUP_NETWORK, requestScreenState, copyRequestInts, cleanupInts},

    {62, IPC_GROUP_SS_USSD, requestSetSuppSVCNotification, copyRequestInts, cleanupInts},

    {63, IPC_GROUP_SMS, requestWriteSmsToSim, copyRequestSmsWrite, cleanupSmsWrite},

    {64, IPC_GROUP_SMS, requestDeleteSmsOnSim, copyRequestInts, cleanupInts},
    {65, -1, nullptr, nullptr, nullptr},
    {66, -1, nullptr, nullptr, nullptr},
    {67, IPC_GROUP_STK, requestSTKGetprofile, copyRequestVoid, cleanupVoid},

    {68, IPC_GROUP_STK, requestSTKSetProfile, copyRequestString, cleanupString},

    {69, IPC_GROUP_STK, requestSTKSendEnvelopeCommand, copyRequestString, cleanupString},

    {70, IPC_GROUP_STK, requestSTKSendTerminalResponse, copyRequestString, cleanupString},

    {71, IPC_GROUP_STK, requestStkHandleCallSetupRequestedFromSim, copyRequestInts, cleanupInts},

    {72, IPC_GROUP_CALL_CONTROL, requestExplicitCallTransfer, copyRequestVoid, cleanupVoid},

    {73, IPC_GROUP_NETWORK, requestSetPreferredNetworkType, copyRequestInts, cleanupInts},

    {74, IPC_GROUP_NETWORK, requestGetPreferredNetworkType, copyRequestVoid, cleanupVoid},

    {75, -1, nullptr, nullptr, nullptr},
    {76, IPC_GROUP_NETWORK, requestSetLocationUpdates, copyRequestInts, cleanupInts},

    {77, -1, nullptr, nullptr, nullptr},
    {78, -1, nullptr, nullptr, nullptr},
    {79, -1, nullptr, nullptr, nullptr},
    {80, IPC_GROUP_ME_CONTROL_AND_STATUS, requestSetTtyMode, copyRequestInts, cleanupInts},

    {81, IPC_GROUP_ME_CONTROL_AND_STATUS, requestQueryTtyMode, copyRequestVoid, cleanupVoid},

    {82, -1, nullptr, nullptr, nullptr},
    {83, -1, nullptr, nullptr, nullptr},
    {84, -1, nullptr, nullptr, nullptr},
    {85, -1, nullptr, nullptr, nullptr},
    {86, -1, nullptr, nullptr, nullptr},
    {87, -1, nullptr, copyRequestCdmaSms, cleanupCdmaSms},
    {88, -1, nullptr, copyRequestCdmaSmsAck, cleanupCdmaSmsAck},
    {89, IPC_GROUP_SMS, requestGetSelectCBMType, copyRequestVoid, cleanupVoid},

    {90, IPC_GROUP_SMS, requestSelectCBMType, copyRequestSCB, cleanupSCB},

    {91, IPC_GROUP_SMS, nullptr, copyRequestInts, cleanupInts},
    {92, -1, nullptr, nullptr, nullptr},
    {93, -1, nullptr, copyRequestCdmaBrSmsCnf, cleanupCdmaBrSmsCnf},
    {94, -1, nullptr, nullptr, nullptr},
    {95, -1, nullptr, nullptr, nullptr},
    {96, -1, nullptr, copyRequestRilCdmaSmsWriteArgs, cleanupRilCdmaSmsWriteArgs},
    {97, -1, nullptr, nullptr, nullptr},
    {98, -1, nullptr, nullptr, nullptr},
    {99, -1, nullptr, nullptr, nullptr},
    {100, -1, nullptr, nullptr, nullptr},
    {101, -1, nullptr, nullptr, nullptr},
    {102, IPC_GROUP_SMS, requestReportSmsPhoneMemoryStatus, copyRequestInts, cleanupInts},
    {103, IPC_GROUP_STK, requestSTKReportSTKServiceIsRunning, copyRequestVoid, cleanupVoid},

    {104, IPC_GROUP_CALL_CONTROL, requestZjxSetToneDialling, copyRequestVoid, cleanupVoid},

    {105, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxQueryPhoneActivityStatus, copyRequestVoid,
        cleanupVoid},

    {106, IPC_GROUP_SIM, requestZjxRestrictedUiccIo, copyRequestZjxRestrictedUiccIo,
        cleanupZjxRestrictedUiccIo},

    {107, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetBasebandManufacturer, copyRequestVoid,
        cleanupVoid},

    {108, IPC_GROUP_SS_USSD, requestZjxSetCLIP, copyRequestInts, cleanupInts},

    {109, IPC_GROUP_CALL_CONTROL, requestZjxDialExt, copyRequestDialExt, cleanupDialExt},

    {110, IPC_GROUP_CALL_CONTROL, requestZjxSetDtmfDuration, copyRequestInts, cleanupInts},

    {111, IPC_GROUP_CALL_CONTROL, requestZjxGetDtmfDuration, copyRequestInts, cleanupInts},

    {112, IPC_GROUP_SMS, requestZjxGetSendSMSExpectMoreStatus, copyRequestInts, cleanupInts},
    {113, IPC_GROUP_SS_USSD, requestZjxGetCallWaiting, copyRequestVoid, cleanupVoid},

    {114, IPC_GROUP_SS_USSD, requestZjxGetSuppSVCNotification, copyRequestVoid, cleanupVoid},

    {115, IPC_GROUP_SMS, requestZjxSelectMessageService, copyRequestInts, cleanupInts},

    {116, IPC_GROUP_SMS, requestZjxGetMessageService, copyRequestVoid, cleanupVoid},

    {117, IPC_GROUP_PHONEBOOK, requestZjxReadPhoneBookEntries, copyRequestInts, cleanupInts},

    {118, IPC_GROUP_UNSOLICITED, requestZjxSetRegistrationStateInfo, copyRequestInts, cleanupInts},

    {119, IPC_GROUP_NETWORK, requestZjxGetMSISDN, copyRequestVoid, cleanupVoid},

    {120, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxBasebandModel, copyRequestVoid, cleanupVoid},

    {121, IPC_GROUP_STK, requestZjxSTK_TerminalResponse, copyRequestString, cleanupString},

    {122, IPC_GROUP_DATACALL_CONTROL_1, requestServiceProfileQuality,
        copyRequestZjxServiceProfileQuality, cleanupZjxServiceProfileQuality},

    {123, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetServiceProfileQuality, copyRequestVoid,
        cleanupVoid},

    {124, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetMinServiceProfileQuality,
        copyRequestZjxServiceProfileQuality, cleanupZjxServiceProfileQuality},

    {125, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetMinServiceProfileQuality, copyRequestVoid,
        cleanupVoid},

    {126, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetNegServiceProfileQuality, copyRequestInts,
        cleanupInts},

    {127, IPC_GROUP_SMS, requestZjxSetSendSMSExpectMoreStatus, copyRequestInts, cleanupInts},
    {128, IPC_GROUP_SMS, requestZjxSetServiceCenterAddr, copyRequestZjxServiceCenterAddr,
        cleanupZjxServiceCenterAddr},

    {129, IPC_GROUP_SMS, requestZjxGetServiceCenterAddr, copyRequestVoid, cleanupVoid},

    {130, IPC_GROUP_SMS, requestZjxSetReportingCBS, copyRequestInts, cleanupInts},

    {131, IPC_GROUP_SMS, requestZjxGetReportingCBS, copyRequestVoid, cleanupVoid},

    {132, IPC_GROUP_CALL_CONTROL, requestZjxVideoDial, copyRequestZjxVideoDial,
        cleanupZjxVideoDial},

    {133, IPC_GROUP_SIM, requestZjxGetFacilityLock, copyRequestZjxFacilityLock,
        cleanupZjxFacilityLock},
    {134, IPC_GROUP_SS_USSD, requestZjxSetCOLP, copyRequestInts, cleanupInts},

    {135, IPC_GROUP_SS_USSD, requestZjxGetCOLP, copyRequestVoid, cleanupVoid},

    {136, IPC_GROUP_PHONEBOOK, requestZjxSetPhonebookMemoryStorage, copyRequestStrings,
        cleanupStrings},

    {137, IPC_GROUP_PHONEBOOK, requestZjxGetPhonebookMemoryStorage, copyRequestVoid, cleanupVoid},

    {138, IPC_GROUP_PHONEBOOK, requestZjxWritePhonebookEntry, copyRequestZjxPhonebookEntry,
        cleanupZjxPhonebookEntry},

    {139, IPC_GROUP_CALL_CONTROL, requestZjxAOCQueryCCM, copyRequestVoid, cleanupVoid},

    {140, IPC_GROUP_CALL_CONTROL, requestZjxGetAdviceOfCharge, copyRequestVoid, cleanupVoid},

    {141, IPC_GROUP_NETWORK, requestZjxSetOperator, copyRequestZjxOperator, cleanupZjxOperator},

    {142, IPC_GROUP_NETWORK, requestZjxGetOperator, copyRequestInts, cleanupInts},

    {143, IPC_GROUP_NETWORK, requestZjxAdaptedNetworkName, copyRequestInts, cleanupInts},

    {144, IPC_GROUP_SMS, requestZjxSetMOMessageService, copyRequestInts, cleanupInts},

    {145, IPC_GROUP_CALL_CONTROL, requestZjxSetBearerServiceType, copyRequestInts, cleanupInts},

    {146, IPC_GROUP_CALL_CONTROL, requestZjxGetBearerServiceType, copyRequestVoid, cleanupVoid},

    {147, IPC_GROUP_NETWORK, requestZjxSetPreferredOperatorList,
        copyRequestZjxPreferredOperatorList, cleanupZjxPreferredOperatorList},

    {148, IPC_GROUP_NETWORK, requestZjxGetPreferredOperatorList, copyRequestInts, cleanupInts},

    {149, IPC_GROUP_NETWORK, requestZjxGetNetworkRegistrationState, copyRequestInts, cleanupInts},

    {150, IPC_GROUP_SS_USSD, requestZjxCOLR, copyRequestVoid, cleanupVoid},

    {151, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetCharacterSet, copyRequestString,
        cleanupString},

    {152, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetCharacterSet, copyRequestVoid, cleanupVoid},

    {153, IPC_GROUP_SMS, requestZjxPreferredMemoryStorage, copyRequestStrings, cleanupStrings},

    {154, IPC_GROUP_SMS, requestZjxGetPreferredMemoryStorage, copyRequestVoid, cleanupVoid},

    {155, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetRadioLinkProtocol, copyRequestInts,
        cleanupInts},

    {156, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetRadioLinkProtocol, copyRequestVoid,
        cleanupVoid},

    {157, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetGPRSAttachOrDetach, copyRequestInts,
        cleanupInts},

    {158, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetGPRSAttachOrDetach, copyRequestVoid,
        cleanupVoid},

    {159, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetGPRSMobileClass, copyRequestString,
        cleanupString},

    {160, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetGPRSMobileClass, copyRequestVoid, cleanupVoid},

    {161, IPC_GROUP_DATACALL_CONTROL_1, requestZjxShowPDPAddress, copyRequestInts, cleanupInts},
    {162, IPC_GROUP_SMS, requestZjxSendMessageFromStorage, copyRequestZjxSendMessageFromStorage,
        cleanupZjxSendMessageFromStorage},
    {163, IPC_GROUP_CALL_CONTROL, requestZjxAOCEnableCCMmaxReports, copyRequestVoid, cleanupVoid},

    {164, IPC_GROUP_CALL_CONTROL, requestZjxGetCallMeter, copyRequestVoid, cleanupVoid},

    {165, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetVoiceMailNumber,
        copyRequestZjxVoiceMailNumber, cleanupZjxVoiceMailNumber},

    {166, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetVoiceMailNumber, copyRequestVoid,
        cleanupVoid},

    {167, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetAutoTimeZoneUpdate, copyRequestInts,
        cleanupInts},

    {168, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetAutoTimeZoneUpdate, copyRequestInts,
        cleanupInts},

    {169, IPC_GROUP_NETWORK, requestZjxSetWirelessNetworkType, copyRequestInts, cleanupInts},

    {170, IPC_GROUP_NETWORK, requestZjxGetWirelessNetworkType, copyRequestInts, cleanupInts},

    {171, IPC_GROUP_SMS, requestZjxSetPreferredMessageFormat, copyRequestInts, cleanupInts},

    {172, IPC_GROUP_SMS, requestZjxGetPreferredMessageFormat, copyRequestVoid, cleanupVoid},

    {173, IPC_GROUP_UNSOLICITED, requestZjxSetNewMessageIndication, copyRequestInts, cleanupInts},

    {174, IPC_GROUP_UNSOLICITED, requestZjxGetNewMessageIndication, copyRequestVoid, cleanupVoid},

    {175, IPC_GROUP_PHONEBOOK, requestZjxFindPhonebookEntry, copyRequestString, cleanupString},

    {176, IPC_GROUP_SIM, requestZjxSetUICCApplicationDiscovery, copyRequestVoid, cleanupVoid},

    {177, IPC_GROUP_SMS, requestZjxSetTextModeParameters, copyRequestZjxTextModeParameters,
        cleanupZjxTextModeParameters},

    {178, IPC_GROUP_SMS, requestZjxGetTextModeParameters, copyRequestVoid, cleanupVoid},

    {179, IPC_GROUP_CALL_CONTROL, requestZjxSetServiceClassSelection, copyRequestInts, cleanupInts},

    {180, IPC_GROUP_CALL_CONTROL, requestZjxGetServiceClassSelection, copyRequestVoid, cleanupVoid},

    {181, IPC_GROUP_CALL_CONTROL, requestZjxSetServiceReportingControl, copyRequestInts,
        cleanupInts},

    {182, IPC_GROUP_CALL_CONTROL, requestZjxGetServiceReportingControl, copyRequestVoid,
        cleanupVoid},

    {183, IPC_GROUP_CALL_CONTROL, requestZjxGetCellularResultCodes, copyRequestVoid, cleanupVoid},

    {184, IPC_GROUP_CALL_CONTROL, requestZjxSetCellularResultCodes, copyRequestInts, cleanupInts},

    {185, IPC_GROUP_CALL_CONTROL, requestZjxSetAutoresponse, copyRequestInts, cleanupInts},

    {186, IPC_GROUP_CALL_CONTROL, requestZjxGetAutoresponse, copyRequestVoid, cleanupVoid},

    {187, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetTFTPacketFilter, copyRequestZjxPacketFilter,
        cleanupZjxPacketFilter},

    {188, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetTFTPacketFilters, copyRequestVoid,
        cleanupVoid},

    {189, IPC_GROUP_UNSOLICITED, requestZjxSetTimeZoneReporting, copyRequestInts, cleanupInts},

    {190, IPC_GROUP_UNSOLICITED, requestZjxGetTimeZoneReporting, copyRequestInts, cleanupInts},

    {191, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetReportMobileTermErr, copyRequestInts,
        cleanupInts},

    {192, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetReportMobileTermErr, copyRequestVoid,
        cleanupVoid},

    {193, IPC_GROUP_SMS, requestZjxListMessageInPduMode, copyRequestInts, cleanupInts},
    {194, IPC_GROUP_SIM, requestZjxOpenLogicalChannel, copyRequestString, cleanupString},

    {195, IPC_GROUP_SIM, requestZjxCloseLogicalChannel, copyRequestInts, cleanupInts},

    {196, IPC_GROUP_SIM, requestZjxGenericUiccLogicalChannelAccess,
        copyRequestZjxUiccLogicalChannelAccess, cleanupZjxUiccLogicalChannelAccess},

    {197, IPC_GROUP_DATACALL_CONTROL_1, requestZjxEnterDataState, copyRequestZjxEnterDataState,
        cleanupZjxEnterDataState},

    {198, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetPDPContextActivation, copyRequestInts,
        cleanupInts},

    {199, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetPDPContextActivation, copyRequestVoid,
        cleanupVoid},

    {200, IPC_GROUP_DATACALL_CONTROL_1, requestZjxManualResponse, copyRequestZjxManualResponse,
        cleanupZjxManualResponse},

    {201, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxReadLanguage, copyRequestVoid, cleanupVoid},

    {202, IPC_GROUP_CALL_CONTROL, requestZjxSetSelectTypeOfAddress, copyRequestInts, cleanupInts},

    {203, IPC_GROUP_CALL_CONTROL, requestZjxGetSelectTypeOfAddress, copyRequestVoid, cleanupVoid},

    {204, IPC_GROUP_CALL_CONTROL, requestZjxHangUpCall, copyRequestInts, cleanupInts},

    {205, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetSecondaryPDP, copyRequestInts, cleanupInts},

    {206, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetSecondaryPDP, copyRequestVoid, cleanupVoid},

    {207, IPC_GROUP_DATACALL_CONTROL_1, requestZjxModifyPDPContext, copyRequestZjxDataCall,
        cleanupZjxDataCall},
    {208, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetDefaultPDP, copyRequestInts, cleanupInts},

    {209, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetDefaultPDP, copyRequestVoid, cleanupVoid},

    {210, IPC_GROUP_SMS, requestZjxMessageStatusInPduMode, copyRequestInts, cleanupInts},
    {211, IPC_GROUP_NETWORK, requestZjxGetOperatorNames, copyRequestInts, cleanupInts},

    {212, IPC_GROUP_CALL_CONTROL, requestZjxResetAccumulatedCallMeter, copyRequestString,
        cleanupString},

    {213, IPC_GROUP_CALL_CONTROL, requestZjxGetAccumulatedCallMeter, copyRequestVoid, cleanupVoid},

    {214, IPC_GROUP_CALL_CONTROL, requestZjxSetAccumulatedCallMeterMax, copyRequestStrings,
        cleanupStrings},

    {215, IPC_GROUP_CALL_CONTROL, requestZjxGetAccumulatedCallMeterMax, copyRequestVoid,
        cleanupVoid},

    {216, IPC_GROUP_SIM, requestZjxSetPricePerUnitAndCurrency, copyRequestStrings, cleanupStrings},

    {217, IPC_GROUP_SIM, requestZjxGetPricePerUnitAndCurrency, copyRequestVoid, cleanupVoid},

    {218, IPC_GROUP_CALL_CONTROL, requestZjxSetCallDeflection, copyRequestString, cleanupString},

    {219, -1, nullptr, nullptr, nullptr},
    {220, IPC_GROUP_CALL_CONTROL, requestZjxAOCDisableCCMmaxReports, copyRequestVoid, cleanupVoid},

    {221, IPC_GROUP_CALL_CONTROL, requestZjxAOCEnableCCMReports, copyRequestVoid, cleanupVoid},

    {222, IPC_GROUP_CALL_CONTROL, requestZjxAOCDisableCCMReports, copyRequestVoid, cleanupVoid},

    {223, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetResendSMSViaCS, copyRequestInts, cleanupInts},

    {224, IPC_GROUP_DATACALL_CONTROL_1, requestZjxGetResendSMSViaCS, copyRequestVoid, cleanupVoid},

    {225, IPC_GROUP_SMS, requestZjxGetMOMessageService, copyRequestVoid, cleanupVoid},

    {226, IPC_GROUP_SS_USSD, requestZjxSetClosedUserGroup, copyRequestInts, cleanupInts},

    {227, IPC_GROUP_SS_USSD, requestZjxGetClosedUserGroup, copyRequestVoid, cleanupVoid},

    {228, IPC_GROUP_STK, requestZjxSetResponseToSimapLBR, copyRequestInts, cleanupInts},

    {229, IPC_GROUP_SMS, requestZjxRestoreMessageServiceSettings, copyRequestInts, cleanupInts},

    {230, IPC_GROUP_SMS, requestZjxSetShowTextModeParameters, copyRequestInts, cleanupInts},

    {231, IPC_GROUP_SMS, requestZjxGetShowTextModeParameters, copyRequestVoid, cleanupVoid},

    {232, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxCompleteCapabilitiesList, copyRequestVoid,
        cleanupVoid},

    {233, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetDisplayControl, copyRequestStrings,
        cleanupStrings},

    {234, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetDisplayControl, copyRequestVoid,
        cleanupVoid},

    {235, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetClock, copyRequestString, cleanupString},

    {236, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetClock, copyRequestVoid, cleanupVoid},

    {237, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetAlarm, copyRequestAlarm, cleanupAlarm},

    {238, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetAlarm, copyRequestVoid, cleanupVoid},

    {239, IPC_GROUP_ME_CONTROL_AND_STATUS, requestDeleteAlarm, copyRequestInts, cleanupInts},

    {240, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetAlertSoundMode, copyRequestInts,
        cleanupInts},

    {241, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetAlertSoundMode, copyRequestVoid,
        cleanupVoid},

    {242, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetRingerSoundLevel, copyRequestInts,
        cleanupInts},

    {243, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetRingerSoundLevel, copyRequestVoid,
        cleanupVoid},

    {244, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSetGreetingText, copyRequestIntString,
        cleanupIntString},

    {245, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetGreetingText, copyRequestVoid, cleanupVoid},

    {246, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxGetATCommandsList, copyRequestVoid,
        cleanupVoid},

    {247, IPC_GROUP_CALL_CONTROL, requestZjxSetPulseDialling, copyRequestVoid, cleanupVoid},

    {248, IPC_GROUP_CALL_CONTROL, requestZjxSetCallMode, copyRequestInts, cleanupInts},

    {249, IPC_GROUP_CALL_CONTROL, requestZjxGetCallMode, copyRequestVoid, cleanupVoid},

    {250, IPC_GROUP_CALL_CONTROL, requestZjxRedialLastNumber, copyRequestInts, cleanupInts},

    {251, IPC_GROUP_SIM, requestZjxTransmitCommandToSIM, copyRequestIntString, cleanupIntString},

    {252, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDGetGPRSDataCounter, copyRequestVoid,
        cleanupVoid},

    {253, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDSetGPRSDataCounter, copyRequestDataCounter,
        cleanupDataCounter},

    {254, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDNegQoS, copyRequestInts, cleanupInts},

    {255, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDSetAuthType, copyRequestAuthType,
        cleanupAuthType},

    {256, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDSetIMSInformation, copyRequestIMS, cleanupIMS},

    {257, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDGetIMSInformation, copyRequestInts,
        cleanupInts},

    {258, IPC_GROUP_DATACALL_CONTROL_1, requestZjxPPDEnhancedTFT, copyRequestTFT, cleanupTFT},

    {259, IPC_GROUP_SIM, requestZjxSetCardIdentification, copyRequestVoid, cleanupVoid},

    {260, IPC_GROUP_SIM, requestZjxGetCardIdentification, copyRequestVoid, cleanupVoid},

    {261, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxRepeatLastCommand, copyRequestVoid,
        cleanupVoid},

    {262, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSwitchOffMS, copyRequestVoid, cleanupVoid},

    {263, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxBatteryChargeStatus, copyRequestVoid,
        cleanupVoid},

    {264, IPC_GROUP_NETWORK, requestZjxSetSelectionOfPreferredPLMNList, copyRequestInts,
        cleanupInts},

    {265, IPC_GROUP_NETWORK, requestZjxGetSelectionOfPreferredPLMNList, copyRequestInts,
        cleanupInts},

    {266, IPC_GROUP_SMS, requestZjxSetMessageServiceSettings, copyRequestInts, cleanupInts},

    {267, IPC_GROUP_SS_USSD, requestZjxSetCallingNamePresentation, copyRequestInts, cleanupInts},

    {268, IPC_GROUP_SS_USSD, requestZjxGetCallingNamePresentation, copyRequestVoid, cleanupVoid},

    {269, IPC_GROUP_SMS, requestZjxSetDrSmFinishedIndValue, copyRequestInts, cleanupInts},

    {270, IPC_GROUP_SMS, requestZjxGetDrSmFinishedIndValue, copyRequestVoid, cleanupVoid},

    {271, IPC_GROUP_SMS, requestZjxSendCommandMessage, copyRequestStrings, cleanupStrings},
    {272, IPC_GROUP_DATACALL_CONTROL_1, requestZjxSetupSecondaryDataCall, copyRequestZjxDataCall,
        cleanupZjxDataCall},
    {273, IPC_GROUP_NETWORK, requestZjxSetGmmAttachMode, copyRequestInts, cleanupInts},

    {274, IPC_GROUP_NETWORK, requestZjxErrReportForLocationUpdate, copyRequestInts, cleanupInts},

    {275, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxInternalOnRadioPowerOn, copyRequestInts,
        cleanupInts},
    {276, IPC_GROUP_SIM, requestZjxPollSimState, copyRequestInts, cleanupInts},
    {277, IPC_GROUP_SIM, requestZjxOnSimReady, copyRequestInts, cleanupInts},
    {278, IPC_GROUP_NETWORK, requestZjxQueryGprsCellEngineeringInfo, copyRequestInts, cleanupInts},

    {279, IPC_GROUP_NETWORK, requestZjxGoFastDormancy, copyRequestInts, cleanupInts},

    {280, IPC_GROUP_NETWORK, requestZjxGoFastDormancyTimer, copyRequestInts, cleanupInts},

    {281, IPC_GROUP_FACTORY_TEST, requestZjxSendFactoryTestResponse, copyRequestString,
        cleanupString},

    {282, IPC_GROUP_CALL_CONTROL, requestZjxAocResetCurrentCallMeter, copyRequestString,
        cleanupString},

    {283, IPC_GROUP_PHONEBOOK, requestZjxGetPhonebookAlphasLength, copyRequestVoid, cleanupVoid},

    {284, IPC_GROUP_SIM, requestZjxGetPINCount, copyRequestVoid, cleanupVoid},

    {285, IPC_GROUP_CALL_CONTROL, requestZjxSetServiceLine, copyRequestInts, cleanupInts},

    {286, IPC_GROUP_CALL_CONTROL, requestZjxGetServiceLine, copyRequestVoid, cleanupVoid},

    {287, IPC_GROUP_CALL_CONTROL, requestZjxGetALSList, copyRequestVoid, cleanupVoid},

    {288, IPC_GROUP_NETWORK, requestZjxSetBandValues, copyRequestInts, cleanupInts},

    {289, IPC_GROUP_NETWORK, requestZjxGetBandValues, copyRequestInts, cleanupInts},

    {290, IPC_GROUP_CALL_CONTROL, requestZjxSetSpeakerphone, copyRequestInts, cleanupInts},

    {291, IPC_GROUP_NETWORK, requestZjxGetHsdupaValues, copyRequestVoid, cleanupVoid},

    {292, IPC_GROUP_NETWORK, requestZjxWcdmaSetBandValues, copyRequestStrings, cleanupStrings},

    {293, IPC_GROUP_NETWORK, requestZjxWcdmaGetBandValues, copyRequestInts, cleanupInts},

    {294, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxInternalPollBatteryState, copyRequestVoid,
        cleanupVoid},

    {295, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxInternalPollBatteryCapacity, copyRequestVoid,
        cleanupVoid},

    {296, IPC_GROUP_SIM, requestZjxUsimAuthentication, copyRequestIntString, cleanupIntString},

    {297, IPC_GROUP_SIM, requestZjxPBReadyInformation, copyRequestVoid, cleanupVoid},

    {298, IPC_GROUP_PHONEBOOK, requestZjxGetErrorCauseForWriteUsimPB, copyRequestVoid, cleanupVoid},

    {299, IPC_GROUP_PHONEBOOK, requestZjxGetPhonebookMemStorageExt, copyRequestVoid, cleanupVoid},

    {300, IPC_GROUP_PHONEBOOK, requestZjxWritePhonebookEntryExt, copyRequestZjxPhonebookEntry,
        cleanupZjxPhonebookEntry},

    {301, -1, nullptr, nullptr, nullptr},
    {302, -1, nullptr, nullptr, nullptr},
    {303, -1, nullptr, nullptr, nullptr},
    {304, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxPing, copyRequestVoid, cleanupVoid},

    {305, -1, nullptr, nullptr, nullptr},
    {306, -1, nullptr, nullptr, nullptr},
    {307, -1, nullptr, nullptr, nullptr},
    {308, -1, nullptr, nullptr, nullptr},
    {309, -1, nullptr, nullptr, nullptr},
    {310, -1, nullptr, nullptr, nullptr},
    {311, -1, nullptr, nullptr, nullptr},
    {312, -1, nullptr, nullptr, nullptr},
    {313, -1, nullptr, nullptr, nullptr},
    {314, -1, nullptr, nullptr, nullptr},
    {315, -1, nullptr, nullptr, nullptr},
    {316, -1, nullptr, nullptr, nullptr},
    {317, -1, nullptr, nullptr, nullptr},
    {318, -1, nullptr, nullptr, nullptr},
    {319, -1, nullptr, nullptr, nullptr},
    {320, -1, nullptr, nullptr, nullptr},
    {321, -1, nullptr, nullptr, nullptr},
    {322, -1, nullptr, nullptr, nullptr},
    {323, IPC_GROUP_ME_CONTROL_AND_STATUS, requestZjxSendCommand, copyRequestInts, cleanupInts},

    {324, -1, nullptr, nullptr, nullptr},
    {325, -1, nullptr, nullptr, nullptr},
    {326, IPC_GROUP_INITIALIZATION, requestZjxResetTelephony, copyRequestVoid, cleanupVoid},

    {327, -1, nullptr, nullptr, nullptr},
    {328, -1, nullptr, nullptr, nullptr},
    {329, -1, nullptr, nullptr, nullptr},
    {330, -1, nullptr, nullptr, nullptr},
    {331, -1, nullptr, nullptr, nullptr},
    {332, -1, nullptr, nullptr, nullptr},
    {333, -1, nullptr, nullptr, nullptr},
    {334, -1, nullptr, nullptr, nullptr},
    {335, IPC_GROUP_CALL_CONTROL, requestSetEngineeringScreen, copyRequestInts, cleanupInts},

    {336, IPC_GROUP_PHONEBOOK, requestGetPbreadyState, copyRequestVoid, cleanupVoid},

    {337, IPC_GROUP_PHONEBOOK, requestSetRefreshPbready, copyRequestVoid, cleanupVoid},

    {338, IPC_GROUP_INITIALIZATION, nullptr, copyRequestInts, cleanupInts},
    {339, IPC_GROUP_TEMP, requestZjxHiddenMenuSendCommand, copyRequestString, cleanupString},

};

namespace {

const char* const kRequestNames[RIL_REQUEST_LAST + 1] = {
    nullptr,
    "GET_SIM_STATUS",
    "ENTER_SIM_PIN",
    "ENTER_SIM_PUK",
    "ENTER_SIM_PIN2",
    "ENTER_SIM_PUK2",
    "CHANGE_SIM_PIN",
    "CHANGE_SIM_PIN2",
    "ENTER_NETWORK_DEPERSONALIZATION",
    "GET_CURRENT_CALLS",
    "DIAL",
    "GET_IMSI",
    "HANGUP",
    "HANGUP_WAITING_OR_BACKGROUND",
    "HANGUP_FOREGROUND_RESUME_BACKGROUND",
    "SWITCH_WAITING_OR_HOLDING_AND_ACTIVE",
    "CONFERENCE",
    "UDUB",
    "LAST_CALL_FAIL_CAUSE",
    "SIGNAL_STRENGTH",
    "REGISTRATION_STATE",
    "GPRS_REGISTRATION_STATE",
    "OPERATOR",
    "RADIO_POWER",
    "DTMF",
    "SEND_SMS",
    "SEND_SMS_EXPECT_MORE",
    "SETUP_DATA_CALL",
    "SIM_IO",
    "SEND_USSD",
    "CANCEL_USSD",
    "GET_CLIR",
    "SET_CLIR",
    "QUERY_CALL_FORWARD_STATUS",
    "SET_CALL_FORWARD",
    "QUERY_CALL_WAITING",
    "SET_CALL_WAITING",
    "SMS_ACKNOWLEDGE",
    "GET_IMEI",
    "GET_IMEISV",
    "ANSWER",
    "DEACTIVATE_DATA_CALL",
    "QUERY_FACILITY_LOCK",
    "SET_FACILITY_LOCK",
    "CHANGE_BARRING_PASSWORD",
    "QUERY_NETWORK_SELECTION_MODE",
    "SET_NETWORK_SELECTION_AUTOMATIC",
    "SET_NETWORK_SELECTION_MANUAL",
    "QUERY_AVAILABLE_NETWORKS",
    "DTMF_START",
    "DTMF_STOP",
    "BASEBAND_VERSION",
    "SEPARATE_CONNECTION",
    "SET_MUTE",
    "GET_MUTE",
    "QUERY_CLIP",
    "LAST_DATA_CALL_FAIL_CAUSE",
    "DATA_CALL_LIST",
    "RESET_RADIO",
    "OEM_HOOK_RAW",
    "OEM_HOOK_STRINGS",
    "SCREEN_STATE",
    "SET_SUPP_SVC_NOTIFICATION",
    "WRITE_SMS_TO_SIM",
    "DELETE_SMS_ON_SIM",
    "SET_BAND_MODE",
    "QUERY_AVAILABLE_BAND_MODE",
    "STK_GET_PROFILE",
    "STK_SET_PROFILE",
    "STK_SEND_ENVELOPE_COMMAND",
    "STK_SEND_TERMINAL_RESPONSE",
    "STK_HANDLE_CALL_SETUP_REQUESTED_FROM_SIM",
    "EXPLICIT_CALL_TRANSFER",
    "SET_PREFERRED_NETWORK_TYPE",
    "GET_PREFERRED_NETWORK_TYPE",
    "GET_NEIGHBORING_CELL_IDS",
    "SET_LOCATION_UPDATES",
    "CDMA_SET_SUBSCRIPTION",
    "CDMA_SET_ROAMING_PREFERENCE",
    "CDMA_QUERY_ROAMING_PREFERENCE",
    "SET_TTY_MODE",
    "QUERY_TTY_MODE",
    "CDMA_SET_PREFERRED_VOICE_PRIVACY_MODE",
    "CDMA_QUERY_PREFERRED_VOICE_PRIVACY_MODE",
    "CDMA_FLASH",
    "CDMA_BURST_DTMF",
    "CDMA_VALIDATE_AND_WRITE_AKEY",
    "CDMA_SEND_SMS",
    "CDMA_SMS_ACKNOWLEDGE",
    "GSM_GET_BROADCAST_SMS_CONFIG",
    "GSM_SET_BROADCAST_SMS_CONFIG",
    "GSM_SMS_BROADCAST_ACTIVATION",
    "CDMA_GET_BROADCAST_SMS_CONFIG",
    "CDMA_SET_BROADCAST_SMS_CONFIG",
    "CDMA_SMS_BROADCAST_ACTIVATION",
    "CDMA_SUBSCRIPTION",
    "CDMA_WRITE_SMS_TO_RUIM",
    "CDMA_DELETE_SMS_ON_RUIM",
    "DEVICE_IDENTITY",
    "EXIT_EMERGENCY_CALLBACK_MODE",
    "GET_SMSC_ADDRESS",
    "SET_SMSC_ADDRESS",
    "REPORT_SMS_MEMORY_STATUS",
    "REPORT_STK_SERVICE_IS_RUNNING",
    "requestZjxSetToneDialling",
    "requestZjxQueryPhoneActivityStatus",
    "requestZjxRestrictedUiccIo",
    "requestZjxGetBasebandManufacturer",
    "requestZjxSetCLIP",
    "requestZjxDialExt",
    "requestZjxSetDtmfDuration",
    "requestZjxGetDtmfDuration",
    "requestZjxGetSendSMSExpectMoreStatus",
    "requestZjxGetCallWaiting",
    "requestZjxGetSuppSVCNotification",
    "requestZjxSelectMessageService",
    "requestZjxGetMessageService",
    "requestZjxReadPhoneBookEntries",
    "requestZjxSetRegistrationStateInfo",
    "requestZjxGetMSISDN",
    "requestZjxBasebandModel",
    "requestZjxSTK_TerminalResponse",
    "requestServiceProfileQuality",
    "requestZjxGetServiceProfileQuality",
    "requestZjxSetMinServiceProfileQuality",
    "requestZjxGetMinServiceProfileQuality",
    "requestZjxGetNegServiceProfileQuality",
    "requestZjxSetSendSMSExpectMoreStatus",
    "requestZjxSetServiceCenterAddr",
    "requestZjxGetServiceCenterAddr",
    "requestZjxSetReportingCBS",
    "requestZjxGetReportingCBS",
    "requestZjxVideoDial",
    "requestZjxGetFacilityLock",
    "requestZjxSetCOLP",
    "requestZjxGetCOLP",
    "requestZjxSetPhonebookMemoryStorage",
    "requestZjxGetPhonebookMemoryStorage",
    "requestZjxWritePhonebookEntry",
    "requestZjxAOCQueryCCM",
    "requestZjxGetAdviceOfCharge",
    "requestZjxSetOperator",
    "requestZjxGetOperator",
    "requestZjxAdaptedNetworkName",
    "requestZjxSetMOMessageService",
    "requestZjxSetBearerServiceType",
    "requestZjxGetBearerServiceType",
    "requestZjxSetPreferredOperatorList",
    "requestZjxGetPreferredOperatorList",
    "requestZjxGetNetworkRegistrationState",
    "requestZjxCOLR",
    "requestZjxSetCharacterSet",
    "requestZjxGetCharacterSet",
    "requestZjxPreferredMemoryStorage",
    "requestZjxGetPreferredMemoryStorage",
    "requestZjxSetRadioLinkProtocol",
    "requestZjxGetRadioLinkProtocol",
    "requestZjxSetGPRSAttachOrDetach",
    "requestZjxGetGPRSAttachOrDetach",
    "requestZjxSetGPRSMobileClass",
    "requestZjxGetGPRSMobileClass",
    "requestZjxShowPDPAddress",
    "requestZjxSendMessageFromStorage",
    "requestZjxAOCEnableCCMmaxReports",
    "requestZjxGetCallMeter",
    "requestZjxSetVoiceMailNumber",
    "requestZjxGetVoiceMailNumber",
    "requestZjxSetAutoTimeZoneUpdate",
    "requestZjxGetAutoTimeZoneUpdate",
    "requestZjxSetWirelessNetworkType",
    "requestZjxGetWirelessNetworkType",
    "requestZjxSetPreferredMessageFormat",
    "requestZjxGetPreferredMessageFormat",
    "requestZjxSetNewMessageIndication",
    "requestZjxGetNewMessageIndication",
    "requestZjxFindPhonebookEntry",
    "requestZjxSetUICCApplicationDiscovery",
    "requestZjxSetTextModeParameters",
    "requestZjxGetTextModeParameters",
    "requestZjxSetServiceClassSelection",
    "requestZjxGetServiceClassSelection",
    "requestZjxSetServiceReportingControl",
    "requestZjxGetServiceReportingControl",
    "requestZjxGetCellularResultCodes",
    "requestZjxSetCellularResultCodes",
    "requestZjxSetAutoresponse",
    "requestZjxGetAutoresponse",
    "requestZjxSetTFTPacketFilter",
    "requestZjxGetTFTPacketFilters",
    "requestZjxSetTimeZoneReporting",
    "requestZjxGetTimeZoneReporting",
    "requestZjxSetReportMobileTermErr",
    "requestZjxGetReportMobileTermErr",
    "requestZjxListMessageInPduMode",
    "requestZjxOpenLogicalChannel",
    "requestZjxCloseLogicalChannel",
    "requestZjxGenericUiccLogicalChannelAccess",
    "requestZjxEnterDataState",
    "requestZjxSetPDPContextActivation",
    "requestZjxGetPDPContextActivation",
    "requestZjxManualResponse",
    "requestZjxReadLanguage",
    "requestZjxSetSelectTypeOfAddress",
    "requestZjxGetSelectTypeOfAddress",
    "requestZjxHangUpCall",
    "requestZjxSetSecondaryPDP",
    "requestZjxGetSecondaryPDP",
    "requestZjxModifyPDPContext",
    "requestZjxSetDefaultPDP",
    "requestZjxGetDefaultPDP",
    "requestZjxMessageStatusInPduMode",
    "requestZjxGetOperatorNames",
    "requestZjxResetAccumulatedCallMeter",
    "requestZjxGetAccumulatedCallMeter",
    "requestZjxSetAccumulatedCallMeterMax",
    "requestZjxGetAccumulatedCallMeterMax",
    "requestZjxSetPricePerUnitAndCurrency",
    "requestZjxGetPricePerUnitAndCurrency",
    "requestZjxSetCallDeflection",
    nullptr,
    "requestZjxAOCDisableCCMmaxReports",
    "requestZjxAOCEnableCCMReports",
    "requestZjxAOCDisableCCMReports",
    "requestZjxSetResendSMSViaCS",
    "requestZjxGetResendSMSViaCS",
    "requestZjxGetMOMessageService",
    "requestZjxSetClosedUserGroup",
    "requestZjxGetClosedUserGroup",
    "requestZjxSetResponseToSimapLBR",
    "requestZjxRestoreMessageServiceSettings",
    "requestZjxSetShowTextModeParameters",
    "requestZjxGetShowTextModeParameters",
    "requestZjxCompleteCapabilitiesList",
    "requestZjxSetDisplayControl",
    "requestZjxGetDisplayControl",
    "requestZjxSetClock",
    "requestZjxGetClock",
    "requestZjxSetAlarm",
    "requestZjxGetAlarm",
    "requestDeleteAlarm",
    "requestZjxSetAlertSoundMode",
    "requestZjxGetAlertSoundMode",
    "requestZjxSetRingerSoundLevel",
    "requestZjxGetRingerSoundLevel",
    "requestZjxSetGreetingText",
    "requestZjxGetGreetingText",
    "requestZjxGetATCommandsList",
    "requestZjxSetPulseDialling",
    "requestZjxSetCallMode",
    "requestZjxGetCallMode",
    "requestZjxRedialLastNumber",
    "requestZjxTransmitCommandToSIM",
    "requestZjxPPDGetGPRSDataCounter",
    "requestZjxPPDSetGPRSDataCounter",
    "requestZjxPPDNegQoS",
    "requestZjxPPDSetAuthType",
    "requestZjxPPDSetIMSInformation",
    "requestZjxPPDGetIMSInformation",
    "requestZjxPPDEnhancedTFT",
    "requestZjxSetCardIdentification",
    "requestZjxGetCardIdentification",
    "requestZjxRepeatLastCommand",
    "requestZjxSwitchOffMS",
    "requestZjxBatteryChargeStatus",
    "requestZjxSetSelectionOfPreferredPLMNList",
    "requestZjxGetSelectionOfPreferredPLMNList",
    "requestZjxSetMessageServiceSettings",
    "requestZjxSetCallingNamePresentation",
    "requestZjxGetCallingNamePresentation",
    "requestZjxSetDrSmFinishedIndValue",
    "requestZjxGetDrSmFinishedIndValue",
    "requestZjxSendCommandMessage",
    "requestZjxSetupSecondaryDataCall",
    "requestZjxSetGmmAttachMode",
    "requestZjxErrReportForLocationUpdate",
    "requestZjxInternalOnRadioPowerOn",
    "requestZjxPollSimState",
    "requestZjxOnSimReady",
    "requestZjxQueryGprsCellEngineeringInfo",
    "requestZjxGoFastDormancy",
    "requestZjxGoFastDormancyTimer",
    "requestZjxSendFactoryTestResponse",
    "requestZjxAocResetCurrentCallMeter",
    "requestZjxGetPhonebookAlphasLength",
    "requestZjxGetPINCount",
    "requestZjxSetServiceLine",
    "requestZjxGetServiceLine",
    "requestZjxGetALSList",
    "requestZjxSetBandValues",
    "requestZjxGetBandValues",
    "requestZjxSetSpeakerphone",
    "requestZjxGetHsdupaValues",
    "requestZjxWcdmaSetBandValues",
    "requestZjxWcdmaGetBandValues",
    "requestZjxInternalPollBatteryState",
    "requestZjxInternalPollBatteryCapacity",
    "requestZjxUsimAuthentication",
    "requestZjxPBReadyInformation",
    "requestZjxGetErrorCauseForWriteUsimPB",
    "requestZjxGetPhonebookMemStorageExt",
    "requestZjxWritePhonebookEntryExt",
    nullptr,
    nullptr,
    nullptr,
    "requestZjxPing",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "requestZjxSendCommand",
    nullptr,
    nullptr,
    "requestZjxResetTelephony",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "requestSetEngineeringScreen",
    "requestGetPbreadyState",
    "requestSetRefreshPbready",
    nullptr,
    "requestZjxHiddenMenuSendCommand",
};

} // namespace

extern "C" int checkRequestTable(void)
{
    for (int i = 1; i <= RIL_REQUEST_LAST; i++) {
        if (s_DLCChannelsMapping[i].requestId != i) {
            return i;
        }
    }
    return 0;
}

extern "C" const char* requestToString(int request)
{
    if (request < 1 || request > RIL_REQUEST_LAST || kRequestNames[request] == nullptr) {
        return "UNKNOWN";
    }
    return kRequestNames[request];
}
