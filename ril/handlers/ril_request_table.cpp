// The rows of the request table: every row with a channel group has its handler, except the
// four requests that are queued and answered as a generic failure (56, 59, 91 and 338). Each row
// copies its payload with the copy its record needs.
#include "ril_request_table.h"

#include "ril_call.h"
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
    {1, 2, requestGetSIMStatus, copyRequestVoid, cleanupVoid},
    {2, 2, requestEnterSimPin, copyRequestStrings, cleanupStrings},
    {3, 2, requestEnterSimPin, copyRequestStrings, cleanupStrings},
    {4, 2, requestEnterSimPin2OrDepersonalization, copyRequestStrings, cleanupStrings},
    {5, 2, requestEnterSimPuk2, copyRequestStrings, cleanupStrings},
    {6, 2, requestChangeSimPin, copyRequestStrings, cleanupStrings},
    {7, 2, requestChangeSimPin2, copyRequestStrings, cleanupStrings},
    {8, 2, requestEnterSimPin2OrDepersonalization, copyRequestStrings, cleanupStrings},
    {9, 4, requestGetCurrentCalls, copyRequestVoid, cleanupVoid},

    {10, 4, requestDial, copyRequestDial, cleanupDial},

    {11, 10, requestGetImsi, copyRequestVoid, cleanupVoid},

    {12, 4, requestHangup, copyRequestInts, cleanupInts},

    {13, 4, requestHangupWaitingOrBackground, copyRequestVoid, cleanupVoid},

    {14, 4, requestHangupForegroundResumeBackground, copyRequestVoid, cleanupVoid},

    {15, 4, requestSwitchWaitingOrHoldingAndActive, copyRequestVoid, cleanupVoid},

    {16, 4, requestConference, copyRequestVoid, cleanupVoid},

    {17, 4, requestUDUB, copyRequestVoid, cleanupVoid},

    {18, 4, requestLastFailCause, copyRequestVoid, cleanupVoid},

    {19, 5, requestSignalStrength, copyRequestVoid, cleanupVoid},

    {20, 5, requestRegistrationState, copyRequestVoid, cleanupVoid},

    {21, 5, requestGPRSRegistrationState, copyRequestVoid, cleanupVoid},

    {22, 5, requestOperator, copyRequestVoid, cleanupVoid},

    {23, 10, requestRadioPower, copyRequestInts, cleanupInts},
    {24, 4, requestDtmf, copyRequestString, cleanupString},

    {25, 6, requestSendSMS, copyRequestStrings, cleanupStrings},
    {26, 6, requestSendSMSExpectMore, copyRequestStrings, cleanupStrings},
    {27, 12, requestSetupDataCall, copyRequestZjxDataCall, cleanupZjxDataCall},
    {28, 2, requestSIM_IO, copyRequestSIM_IO, cleanupSIM_IO},

    {29, 7, requestSendUSSD, copyRequestString, cleanupString},

    {30, 7, requestCancelUssd, copyRequestVoid, cleanupVoid},

    {31, 7, requestGetClir, copyRequestVoid, cleanupVoid},

    {32, 7, requestSetClir, copyRequestInts, cleanupInts},

    {33, 7, requestQueryCallForwardStatus, copyRequestCallForward, cleanupCallForward},

    {34, 7, requestSetCallForward, copyRequestCallForward, cleanupCallForward},

    {35, 7, requestQueryCallWaiting, copyRequestInts, cleanupInts},

    {36, 7, requestSetCallWaiting, copyRequestInts, cleanupInts},

    {37, 6, requestSMSAcknowledge, copyRequestInts, cleanupInts},
    {38, 10, requestGetIMEI, copyRequestVoid, cleanupVoid},

    {39, 10, requestGetIMEISV, copyRequestVoid, cleanupVoid},

    {40, 4, requestAnswer, copyRequestVoid, cleanupVoid},

    {41, 12, requestDeactivatePDP, copyRequestInts, cleanupInts},
    {42, 2, requestQueryFacilityLock, copyRequestStrings, cleanupStrings},
    {43, 2, requestSetFacilityLock, copyRequestStrings, cleanupStrings},
    {44, 10, requestChangeBarringPassword, copyRequestStrings, cleanupStrings},
    {45, 5, requestQueryNetworkSelectionMode, copyRequestVoid, cleanupVoid},

    {46, 5, requestSetNetworkSelectionAutomatic, copyRequestVoid, cleanupVoid},

    {47, 5, requestSetNetworkSelectionManual, copyRequestIntString, cleanupIntString},

    {48, 5, requestQueryAvailableNetwork, copyRequestVoid, cleanupVoid},

    {49, 4, requestDtmfStart, copyRequestStartDtmf, cleanupStartDtmf},

    {50, 4, requestDtmfStop, copyRequestVoid, cleanupVoid},

    {51, 10, requestBasebandVersion, copyRequestVoid, cleanupVoid},

    {52, 4, requestSeparateConnection, copyRequestInts, cleanupInts},

    {53, 4, requestSetMute, copyRequestInts, cleanupInts},

    {54, 4, requestGetMute, copyRequestVoid, cleanupVoid},

    {55, 7, requestQueryCLIP, copyRequestVoid, cleanupVoid},

    {56, 12, nullptr, copyRequestVoid, cleanupVoid},
    {57, 12, requestDataCallList, copyRequestVoid, cleanupVoid},
    {58, -1, nullptr, nullptr, nullptr},
    {59, 2, nullptr, copyRequestRaw, cleanupRaw},
    {60, -1, nullptr, nullptr, nullptr},
    {61, 5, requestScreenState, copyRequestInts, cleanupInts},

    {62, 7, requestSetSuppSVCNotification, copyRequestInts, cleanupInts},

    {63, 6, requestWriteSmsToSim, copyRequestSmsWrite, cleanupSmsWrite},

    {64, 6, requestDeleteSmsOnSim, copyRequestInts, cleanupInts},
    {65, -1, nullptr, nullptr, nullptr},
    {66, -1, nullptr, nullptr, nullptr},
    {67, 3, requestSTKGetprofile, copyRequestVoid, cleanupVoid},

    {68, 3, requestSTKSetProfile, copyRequestString, cleanupString},

    {69, 3, requestSTKSendEnvelopeCommand, copyRequestString, cleanupString},

    {70, 3, requestSTKSendTerminalResponse, copyRequestString, cleanupString},

    {71, 3, requestStkHandleCallSetupRequestedFromSim, copyRequestInts, cleanupInts},

    {72, 4, requestExplicitCallTransfer, copyRequestVoid, cleanupVoid},

    {73, 5, requestSetPreferredNetworkType, copyRequestInts, cleanupInts},

    {74, 5, requestGetPreferredNetworkType, copyRequestVoid, cleanupVoid},

    {75, -1, nullptr, nullptr, nullptr},
    {76, 5, requestSetLocationUpdates, copyRequestInts, cleanupInts},

    {77, -1, nullptr, nullptr, nullptr},
    {78, -1, nullptr, nullptr, nullptr},
    {79, -1, nullptr, nullptr, nullptr},
    {80, 10, requestSetTtyMode, copyRequestInts, cleanupInts},

    {81, 10, requestQueryTtyMode, copyRequestVoid, cleanupVoid},

    {82, -1, nullptr, nullptr, nullptr},
    {83, -1, nullptr, nullptr, nullptr},
    {84, -1, nullptr, nullptr, nullptr},
    {85, -1, nullptr, nullptr, nullptr},
    {86, -1, nullptr, nullptr, nullptr},
    {87, -1, nullptr, nullptr, nullptr},
    {88, -1, nullptr, nullptr, nullptr},
    {89, 6, requestGetSelectCBMType, copyRequestVoid, cleanupVoid},

    {90, 6, requestSelectCBMType, copyRequestSCB, cleanupSCB},

    {91, 6, nullptr, copyRequestInts, cleanupInts},
    {92, -1, nullptr, nullptr, nullptr},
    {93, -1, nullptr, nullptr, nullptr},
    {94, -1, nullptr, nullptr, nullptr},
    {95, -1, nullptr, nullptr, nullptr},
    {96, -1, nullptr, nullptr, nullptr},
    {97, -1, nullptr, nullptr, nullptr},
    {98, -1, nullptr, nullptr, nullptr},
    {99, -1, nullptr, nullptr, nullptr},
    {100, -1, nullptr, nullptr, nullptr},
    {101, -1, nullptr, nullptr, nullptr},
    {102, 6, requestReportSmsPhoneMemoryStatus, copyRequestInts, cleanupInts},
    {103, 3, requestSTKReportSTKServiceIsRunning, copyRequestVoid, cleanupVoid},

    {104, 4, requestZjxSetToneDialling, copyRequestVoid, cleanupVoid},

    {105, 10, requestZjxQueryPhoneActivityStatus, copyRequestVoid, cleanupVoid},

    {106, 2, requestZjxRestrictedUiccIo, copyRequestZjxRestrictedUiccIo,
        cleanupZjxRestrictedUiccIo},

    {107, 10, requestZjxGetBasebandManufacturer, copyRequestVoid, cleanupVoid},

    {108, 7, requestZjxSetCLIP, copyRequestInts, cleanupInts},

    {109, 4, requestZjxDialExt, copyRequestDialExt, cleanupDialExt},

    {110, 4, requestZjxSetDtmfDuration, copyRequestInts, cleanupInts},

    {111, 4, requestZjxGetDtmfDuration, copyRequestInts, cleanupInts},

    {112, 6, requestZjxGetSendSMSExpectMoreStatus, copyRequestInts, cleanupInts},
    {113, 7, requestZjxGetCallWaiting, copyRequestVoid, cleanupVoid},

    {114, 7, requestZjxGetSuppSVCNotification, copyRequestVoid, cleanupVoid},

    {115, 6, requestZjxSelectMessageService, copyRequestInts, cleanupInts},

    {116, 6, requestZjxGetMessageService, copyRequestVoid, cleanupVoid},

    {117, 8, requestZjxReadPhoneBookEntries, copyRequestInts, cleanupInts},

    {118, 0, requestZjxSetRegistrationStateInfo, copyRequestInts, cleanupInts},

    {119, 5, requestZjxGetMSISDN, copyRequestVoid, cleanupVoid},

    {120, 10, requestZjxBasebandModel, copyRequestVoid, cleanupVoid},

    {121, 3, requestZjxSTK_TerminalResponse, copyRequestString, cleanupString},

    {122, 12, requestServiceProfileQuality, copyRequestZjxServiceProfileQuality,
        cleanupZjxServiceProfileQuality},

    {123, 12, requestZjxGetServiceProfileQuality, copyRequestVoid, cleanupVoid},

    {124, 12, requestZjxSetMinServiceProfileQuality, copyRequestZjxServiceProfileQuality,
        cleanupZjxServiceProfileQuality},

    {125, 12, requestZjxGetMinServiceProfileQuality, copyRequestVoid, cleanupVoid},

    {126, 12, requestZjxGetNegServiceProfileQuality, copyRequestInts, cleanupInts},

    {127, 6, requestZjxSetSendSMSExpectMoreStatus, copyRequestInts, cleanupInts},
    {128, 6, requestZjxSetServiceCenterAddr, copyRequestZjxServiceCenterAddr,
        cleanupZjxServiceCenterAddr},

    {129, 6, requestZjxGetServiceCenterAddr, copyRequestVoid, cleanupVoid},

    {130, 6, requestZjxSetReportingCBS, copyRequestInts, cleanupInts},

    {131, 6, requestZjxGetReportingCBS, copyRequestVoid, cleanupVoid},

    {132, 4, requestZjxVideoDial, copyRequestZjxVideoDial, cleanupZjxVideoDial},

    {133, 2, requestZjxGetFacilityLock, copyRequestZjxFacilityLock, cleanupZjxFacilityLock},
    {134, 7, requestZjxSetCOLP, copyRequestInts, cleanupInts},

    {135, 7, requestZjxGetCOLP, copyRequestVoid, cleanupVoid},

    {136, 8, requestZjxSetPhonebookMemoryStorage, copyRequestStrings, cleanupStrings},

    {137, 8, requestZjxGetPhonebookMemoryStorage, copyRequestVoid, cleanupVoid},

    {138, 8, requestZjxWritePhonebookEntry, copyRequestZjxPhonebookEntry, cleanupZjxPhonebookEntry},

    {139, 4, requestZjxAOCQueryCCM, copyRequestVoid, cleanupVoid},

    {140, 4, requestZjxGetAdviceOfCharge, copyRequestVoid, cleanupVoid},

    {141, 5, requestZjxSetOperator, copyRequestZjxOperator, cleanupZjxOperator},

    {142, 5, requestZjxGetOperator, copyRequestInts, cleanupInts},

    {143, 5, requestZjxAdaptedNetworkName, copyRequestInts, cleanupInts},

    {144, 6, requestZjxSetMOMessageService, copyRequestInts, cleanupInts},

    {145, 4, requestZjxSetBearerServiceType, copyRequestInts, cleanupInts},

    {146, 4, requestZjxGetBearerServiceType, copyRequestVoid, cleanupVoid},

    {147, 5, requestZjxSetPreferredOperatorList, copyRequestZjxPreferredOperatorList,
        cleanupZjxPreferredOperatorList},

    {148, 5, requestZjxGetPreferredOperatorList, copyRequestInts, cleanupInts},

    {149, 5, requestZjxGetNetworkRegistrationState, copyRequestInts, cleanupInts},

    {150, 7, requestZjxCOLR, copyRequestVoid, cleanupVoid},

    {151, 10, requestZjxSetCharacterSet, copyRequestString, cleanupString},

    {152, 10, requestZjxGetCharacterSet, copyRequestVoid, cleanupVoid},

    {153, 6, requestZjxPreferredMemoryStorage, copyRequestStrings, cleanupStrings},

    {154, 6, requestZjxGetPreferredMemoryStorage, copyRequestVoid, cleanupVoid},

    {155, 12, requestZjxSetRadioLinkProtocol, copyRequestInts, cleanupInts},

    {156, 12, requestZjxGetRadioLinkProtocol, copyRequestVoid, cleanupVoid},

    {157, 12, requestZjxSetGPRSAttachOrDetach, copyRequestInts, cleanupInts},

    {158, 12, requestZjxGetGPRSAttachOrDetach, copyRequestVoid, cleanupVoid},

    {159, 12, requestZjxSetGPRSMobileClass, copyRequestString, cleanupString},

    {160, 12, requestZjxGetGPRSMobileClass, copyRequestVoid, cleanupVoid},

    {161, 12, requestZjxShowPDPAddress, copyRequestInts, cleanupInts},
    {162, 6, requestZjxSendMessageFromStorage, copyRequestZjxSendMessageFromStorage,
        cleanupZjxSendMessageFromStorage},
    {163, 4, requestZjxAOCEnableCCMmaxReports, copyRequestVoid, cleanupVoid},

    {164, 4, requestZjxGetCallMeter, copyRequestVoid, cleanupVoid},

    {165, 10, requestZjxSetVoiceMailNumber, copyRequestZjxVoiceMailNumber,
        cleanupZjxVoiceMailNumber},

    {166, 10, requestZjxGetVoiceMailNumber, copyRequestVoid, cleanupVoid},

    {167, 10, requestZjxSetAutoTimeZoneUpdate, copyRequestInts, cleanupInts},

    {168, 10, requestZjxGetAutoTimeZoneUpdate, copyRequestInts, cleanupInts},

    {169, 5, requestZjxSetWirelessNetworkType, copyRequestInts, cleanupInts},

    {170, 5, requestZjxGetWirelessNetworkType, copyRequestInts, cleanupInts},

    {171, 6, requestZjxSetPreferredMessageFormat, copyRequestInts, cleanupInts},

    {172, 6, requestZjxGetPreferredMessageFormat, copyRequestVoid, cleanupVoid},

    {173, 0, requestZjxSetNewMessageIndication, copyRequestInts, cleanupInts},

    {174, 0, requestZjxGetNewMessageIndication, copyRequestVoid, cleanupVoid},

    {175, 8, requestZjxFindPhonebookEntry, copyRequestString, cleanupString},

    {176, 2, requestZjxSetUICCApplicationDiscovery, copyRequestVoid, cleanupVoid},

    {177, 6, requestZjxSetTextModeParameters, copyRequestZjxTextModeParameters,
        cleanupZjxTextModeParameters},

    {178, 6, requestZjxGetTextModeParameters, copyRequestVoid, cleanupVoid},

    {179, 4, requestZjxSetServiceClassSelection, copyRequestInts, cleanupInts},

    {180, 4, requestZjxGetServiceClassSelection, copyRequestVoid, cleanupVoid},

    {181, 4, requestZjxSetServiceReportingControl, copyRequestInts, cleanupInts},

    {182, 4, requestZjxGetServiceReportingControl, copyRequestVoid, cleanupVoid},

    {183, 4, requestZjxGetCellularResultCodes, copyRequestVoid, cleanupVoid},

    {184, 4, requestZjxSetCellularResultCodes, copyRequestInts, cleanupInts},

    {185, 4, requestZjxSetAutoresponse, copyRequestInts, cleanupInts},

    {186, 4, requestZjxGetAutoresponse, copyRequestVoid, cleanupVoid},

    {187, 12, requestZjxSetTFTPacketFilter, copyRequestZjxPacketFilter, cleanupZjxPacketFilter},

    {188, 12, requestZjxGetTFTPacketFilters, copyRequestVoid, cleanupVoid},

    {189, 0, requestZjxSetTimeZoneReporting, copyRequestInts, cleanupInts},

    {190, 0, requestZjxGetTimeZoneReporting, copyRequestInts, cleanupInts},

    {191, 10, requestZjxSetReportMobileTermErr, copyRequestInts, cleanupInts},

    {192, 10, requestZjxGetReportMobileTermErr, copyRequestVoid, cleanupVoid},

    {193, 6, requestZjxListMessageInPduMode, copyRequestInts, cleanupInts},
    {194, 2, requestZjxOpenLogicalChannel, copyRequestString, cleanupString},

    {195, 2, requestZjxCloseLogicalChannel, copyRequestInts, cleanupInts},

    {196, 2, requestZjxGenericUiccLogicalChannelAccess, copyRequestZjxUiccLogicalChannelAccess,
        cleanupZjxUiccLogicalChannelAccess},

    {197, 12, requestZjxEnterDataState, copyRequestZjxEnterDataState, cleanupZjxEnterDataState},

    {198, 12, requestZjxSetPDPContextActivation, copyRequestInts, cleanupInts},

    {199, 12, requestZjxGetPDPContextActivation, copyRequestVoid, cleanupVoid},

    {200, 12, requestZjxManualResponse, copyRequestZjxManualResponse, cleanupZjxManualResponse},

    {201, 10, requestZjxReadLanguage, copyRequestVoid, cleanupVoid},

    {202, 4, requestZjxSetSelectTypeOfAddress, copyRequestInts, cleanupInts},

    {203, 4, requestZjxGetSelectTypeOfAddress, copyRequestVoid, cleanupVoid},

    {204, 4, requestZjxHangUpCall, copyRequestInts, cleanupInts},

    {205, 12, requestZjxSetSecondaryPDP, copyRequestInts, cleanupInts},

    {206, 12, requestZjxGetSecondaryPDP, copyRequestVoid, cleanupVoid},

    {207, 12, requestZjxModifyPDPContext, copyRequestZjxDataCall, cleanupZjxDataCall},
    {208, 12, requestZjxSetDefaultPDP, copyRequestInts, cleanupInts},

    {209, 12, requestZjxGetDefaultPDP, copyRequestVoid, cleanupVoid},

    {210, 6, requestZjxMessageStatusInPduMode, copyRequestInts, cleanupInts},
    {211, 5, requestZjxGetOperatorNames, copyRequestInts, cleanupInts},

    {212, 4, requestZjxResetAccumulatedCallMeter, copyRequestString, cleanupString},

    {213, 4, requestZjxGetAccumulatedCallMeter, copyRequestVoid, cleanupVoid},

    {214, 4, requestZjxSetAccumulatedCallMeterMax, copyRequestStrings, cleanupStrings},

    {215, 4, requestZjxGetAccumulatedCallMeterMax, copyRequestVoid, cleanupVoid},

    {216, 2, requestZjxSetPricePerUnitAndCurrency, copyRequestStrings, cleanupStrings},

    {217, 2, requestZjxGetPricePerUnitAndCurrency, copyRequestVoid, cleanupVoid},

    {218, 4, requestZjxSetCallDeflection, copyRequestString, cleanupString},

    {219, -1, nullptr, nullptr, nullptr},
    {220, 4, requestZjxAOCDisableCCMmaxReports, copyRequestVoid, cleanupVoid},

    {221, 4, requestZjxAOCEnableCCMReports, copyRequestVoid, cleanupVoid},

    {222, 4, requestZjxAOCDisableCCMReports, copyRequestVoid, cleanupVoid},

    {223, 12, requestZjxSetResendSMSViaCS, copyRequestInts, cleanupInts},

    {224, 12, requestZjxGetResendSMSViaCS, copyRequestVoid, cleanupVoid},

    {225, 6, requestZjxGetMOMessageService, copyRequestVoid, cleanupVoid},

    {226, 7, requestZjxSetClosedUserGroup, copyRequestInts, cleanupInts},

    {227, 7, requestZjxGetClosedUserGroup, copyRequestVoid, cleanupVoid},

    {228, 3, requestZjxSetResponseToSimapLBR, copyRequestInts, cleanupInts},

    {229, 6, requestZjxRestoreMessageServiceSettings, copyRequestInts, cleanupInts},

    {230, 6, requestZjxSetShowTextModeParameters, copyRequestInts, cleanupInts},

    {231, 6, requestZjxGetShowTextModeParameters, copyRequestVoid, cleanupVoid},

    {232, 10, requestZjxCompleteCapabilitiesList, copyRequestVoid, cleanupVoid},

    {233, 10, requestZjxSetDisplayControl, copyRequestStrings, cleanupStrings},

    {234, 10, requestZjxGetDisplayControl, copyRequestVoid, cleanupVoid},

    {235, 10, requestZjxSetClock, copyRequestString, cleanupString},

    {236, 10, requestZjxGetClock, copyRequestVoid, cleanupVoid},

    {237, 10, requestZjxSetAlarm, copyRequestAlarm, cleanupAlarm},

    {238, 10, requestZjxGetAlarm, copyRequestVoid, cleanupVoid},

    {239, 10, requestDeleteAlarm, copyRequestInts, cleanupInts},

    {240, 10, requestZjxSetAlertSoundMode, copyRequestInts, cleanupInts},

    {241, 10, requestZjxGetAlertSoundMode, copyRequestVoid, cleanupVoid},

    {242, 10, requestZjxSetRingerSoundLevel, copyRequestInts, cleanupInts},

    {243, 10, requestZjxGetRingerSoundLevel, copyRequestVoid, cleanupVoid},

    {244, 10, requestZjxSetGreetingText, copyRequestIntString, cleanupIntString},

    {245, 10, requestZjxGetGreetingText, copyRequestVoid, cleanupVoid},

    {246, 10, requestZjxGetATCommandsList, copyRequestVoid, cleanupVoid},

    {247, 4, requestZjxSetPulseDialling, copyRequestVoid, cleanupVoid},

    {248, 4, requestZjxSetCallMode, copyRequestInts, cleanupInts},

    {249, 4, requestZjxGetCallMode, copyRequestVoid, cleanupVoid},

    {250, 4, requestZjxRedialLastNumber, copyRequestInts, cleanupInts},

    {251, 2, requestZjxTransmitCommandToSIM, copyRequestIntString, cleanupIntString},

    {252, 12, requestZjxPPDGetGPRSDataCounter, copyRequestVoid, cleanupVoid},

    {253, 12, requestZjxPPDSetGPRSDataCounter, copyRequestDataCounter, cleanupDataCounter},

    {254, 12, requestZjxPPDNegQoS, copyRequestInts, cleanupInts},

    {255, 12, requestZjxPPDSetAuthType, copyRequestAuthType, cleanupAuthType},

    {256, 12, requestZjxPPDSetIMSInformation, copyRequestIMS, cleanupIMS},

    {257, 12, requestZjxPPDGetIMSInformation, copyRequestInts, cleanupInts},

    {258, 12, requestZjxPPDEnhancedTFT, copyRequestTFT, cleanupTFT},

    {259, 2, requestZjxSetCardIdentification, copyRequestVoid, cleanupVoid},

    {260, 2, requestZjxGetCardIdentification, copyRequestVoid, cleanupVoid},

    {261, 10, requestZjxRepeatLastCommand, copyRequestVoid, cleanupVoid},

    {262, 10, requestZjxSwitchOffMS, copyRequestVoid, cleanupVoid},

    {263, 10, requestZjxBatteryChargeStatus, copyRequestVoid, cleanupVoid},

    {264, 5, requestZjxSetSelectionOfPreferredPLMNList, copyRequestInts, cleanupInts},

    {265, 5, requestZjxGetSelectionOfPreferredPLMNList, copyRequestInts, cleanupInts},

    {266, 6, requestZjxSetMessageServiceSettings, copyRequestInts, cleanupInts},

    {267, 7, requestZjxSetCallingNamePresentation, copyRequestInts, cleanupInts},

    {268, 7, requestZjxGetCallingNamePresentation, copyRequestVoid, cleanupVoid},

    {269, 6, requestZjxSetDrSmFinishedIndValue, copyRequestInts, cleanupInts},

    {270, 6, requestZjxGetDrSmFinishedIndValue, copyRequestVoid, cleanupVoid},

    {271, 6, requestZjxSendCommandMessage, copyRequestStrings, cleanupStrings},
    {272, 12, requestZjxSetupSecondaryDataCall, copyRequestZjxDataCall, cleanupZjxDataCall},
    {273, 5, requestZjxSetGmmAttachMode, copyRequestInts, cleanupInts},

    {274, 5, requestZjxErrReportForLocationUpdate, copyRequestInts, cleanupInts},

    {275, 10, requestZjxInternalOnRadioPowerOn, copyRequestInts, cleanupInts},
    {276, 2, requestZjxPollSimState, copyRequestInts, cleanupInts},
    {277, 2, requestZjxOnSimReady, copyRequestInts, cleanupInts},
    {278, 5, requestZjxQueryGprsCellEngineeringInfo, copyRequestInts, cleanupInts},

    {279, 5, requestZjxGoFastDormancy, copyRequestInts, cleanupInts},

    {280, 5, requestZjxGoFastDormancyTimer, copyRequestInts, cleanupInts},

    {281, 9, requestZjxSendFactoryTestResponse, copyRequestString, cleanupString},

    {282, 4, requestZjxAocResetCurrentCallMeter, copyRequestString, cleanupString},

    {283, 8, requestZjxGetPhonebookAlphasLength, copyRequestVoid, cleanupVoid},

    {284, 2, requestZjxGetPINCount, copyRequestVoid, cleanupVoid},

    {285, 4, requestZjxSetServiceLine, copyRequestInts, cleanupInts},

    {286, 4, requestZjxGetServiceLine, copyRequestVoid, cleanupVoid},

    {287, 4, requestZjxGetALSList, copyRequestVoid, cleanupVoid},

    {288, 5, requestZjxSetBandValues, copyRequestInts, cleanupInts},

    {289, 5, requestZjxGetBandValues, copyRequestInts, cleanupInts},

    {290, 4, requestZjxSetSpeakerphone, copyRequestInts, cleanupInts},

    {291, 5, requestZjxGetHsdupaValues, copyRequestVoid, cleanupVoid},

    {292, 5, requestZjxWcdmaSetBandValues, copyRequestStrings, cleanupStrings},

    {293, 5, requestZjxWcdmaGetBandValues, copyRequestInts, cleanupInts},

    {294, 10, requestZjxInternalPollBatteryState, copyRequestVoid, cleanupVoid},

    {295, 10, requestZjxInternalPollBatteryCapacity, copyRequestVoid, cleanupVoid},

    {296, 2, requestZjxUsimAuthentication, copyRequestIntString, cleanupIntString},

    {297, 2, requestZjxPBReadyInformation, copyRequestVoid, cleanupVoid},

    {298, 8, requestZjxGetErrorCauseForWriteUsimPB, copyRequestVoid, cleanupVoid},

    {299, 8, requestZjxGetPhonebookMemStorageExt, copyRequestVoid, cleanupVoid},

    {300, 8, requestZjxWritePhonebookEntryExt, copyRequestZjxPhonebookEntry,
        cleanupZjxPhonebookEntry},

    {301, -1, nullptr, nullptr, nullptr},
    {302, -1, nullptr, nullptr, nullptr},
    {303, -1, nullptr, nullptr, nullptr},
    {304, 10, requestZjxPing, copyRequestVoid, cleanupVoid},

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
    {323, 10, requestZjxSendCommand, copyRequestInts, cleanupInts},

    {324, -1, nullptr, nullptr, nullptr},
    {325, -1, nullptr, nullptr, nullptr},
    {326, 1, requestZjxResetTelephony, copyRequestVoid, cleanupVoid},

    {327, -1, nullptr, nullptr, nullptr},
    {328, -1, nullptr, nullptr, nullptr},
    {329, -1, nullptr, nullptr, nullptr},
    {330, -1, nullptr, nullptr, nullptr},
    {331, -1, nullptr, nullptr, nullptr},
    {332, -1, nullptr, nullptr, nullptr},
    {333, -1, nullptr, nullptr, nullptr},
    {334, -1, nullptr, nullptr, nullptr},
    {335, 4, requestSetEngineeringScreen, copyRequestInts, cleanupInts},

    {336, 8, requestGetPbreadyState, copyRequestVoid, cleanupVoid},

    {337, 8, requestSetRefreshPbready, copyRequestVoid, cleanupVoid},

    {338, 1, nullptr, copyRequestInts, cleanupInts},
    {339, 11, requestZjxHiddenMenuSendCommand, copyRequestString, cleanupString},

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
