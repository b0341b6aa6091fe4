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
    {0, -1, nullptr, nullptr, nullptr}, {1, 2, requestGetSIMStatus, copyRequestVoid, cleanupVoid},
    {2, 2, requestEnterSimPin, copyRequestStrings, cleanupStrings},
    {3, 2, requestEnterSimPin, copyRequestStrings, cleanupStrings},
    {4, 2, requestEnterSimPin2OrDepersonalization, copyRequestStrings, cleanupStrings},
    {5, 2, requestEnterSimPuk2, copyRequestStrings, cleanupStrings},
    {6, 2, requestChangeSimPin, copyRequestStrings, cleanupStrings},
    {7, 2, requestChangeSimPin2, copyRequestStrings, cleanupStrings},
    {8, 2, requestEnterSimPin2OrDepersonalization, copyRequestStrings, cleanupStrings},
    {9, 4, requestGetCurrentCalls, copyRequestVoid, cleanupVoid}, // requestGetCurrentCalls
    {10, 4, requestDial, copyRequestDial, cleanupDial},           // requestDial
    {11, 10, requestGetImsi, copyRequestVoid, cleanupVoid},       // requestGetImsi
    {12, 4, requestHangup, copyRequestInts, cleanupInts},         // requestHangup
    {13, 4, requestHangupWaitingOrBackground, copyRequestVoid,
        cleanupVoid}, // requestHangupWaitingOrBackground
    {14, 4, requestHangupForegroundResumeBackground, copyRequestVoid,
        cleanupVoid}, // requestHangupForegroundResumeBackground
    {15, 4, requestSwitchWaitingOrHoldingAndActive, copyRequestVoid,
        cleanupVoid}, // requestSwitchWaitingOrHoldingAndActive
    {16, 4, requestConference, copyRequestVoid, cleanupVoid},        // requestConference
    {17, 4, requestUDUB, copyRequestVoid, cleanupVoid},              // requestUDUB
    {18, 4, requestLastFailCause, copyRequestVoid, cleanupVoid},     // requestLastFailCause
    {19, 5, requestSignalStrength, copyRequestVoid, cleanupVoid},    // requestSignalStrength
    {20, 5, requestRegistrationState, copyRequestVoid, cleanupVoid}, // requestRegistrationState
    {21, 5, requestGPRSRegistrationState, copyRequestVoid,
        cleanupVoid},                                       // requestGPRSRegistrationState
    {22, 5, requestOperator, copyRequestVoid, cleanupVoid}, // requestOperator
    {23, 10, requestRadioPower, copyRequestInts, cleanupInts},
    {24, 4, requestDtmf, copyRequestString, cleanupString}, // requestDtmf
    {25, 6, requestSendSMS, copyRequestStrings, cleanupStrings},
    {26, 6, requestSendSMSExpectMore, copyRequestStrings, cleanupStrings},
    {27, 12, requestSetupDataCall, copyRequestZjxDataCall, cleanupZjxDataCall},
    {28, 2, requestSIM_IO, copyRequestSIM_IO, cleanupSIM_IO},   // requestSIM_IO
    {29, 7, requestSendUSSD, copyRequestString, cleanupString}, // requestSendUSSD
    {30, 7, requestCancelUssd, copyRequestVoid, cleanupVoid},   // requestCancelUssd
    {31, 7, requestGetClir, copyRequestVoid, cleanupVoid},      // requestGetClir
    {32, 7, requestSetClir, copyRequestInts, cleanupInts},      // requestSetClir
    {33, 7, requestQueryCallForwardStatus, copyRequestCallForward,
        cleanupCallForward}, // requestQueryCallForwardStatus
    {34, 7, requestSetCallForward, copyRequestCallForward,
        cleanupCallForward},                                        // requestSetCallForward
    {35, 7, requestQueryCallWaiting, copyRequestInts, cleanupInts}, // requestQueryCallWaiting
    {36, 7, requestSetCallWaiting, copyRequestInts, cleanupInts},   // requestSetCallWaiting
    {37, 6, requestSMSAcknowledge, copyRequestInts, cleanupInts},
    {38, 10, requestGetIMEI, copyRequestVoid, cleanupVoid},   // requestGetIMEI
    {39, 10, requestGetIMEISV, copyRequestVoid, cleanupVoid}, // requestGetIMEISV
    {40, 4, requestAnswer, copyRequestVoid, cleanupVoid},     // requestAnswer
    {41, 12, requestDeactivatePDP, copyRequestInts, cleanupInts},
    {42, 2, requestQueryFacilityLock, copyRequestStrings, cleanupStrings},
    {43, 2, requestSetFacilityLock, copyRequestStrings, cleanupStrings},
    {44, 10, requestChangeBarringPassword, copyRequestStrings, cleanupStrings},
    {45, 5, requestQueryNetworkSelectionMode, copyRequestVoid,
        cleanupVoid}, // requestQueryNetworkSelectionMode
    {46, 5, requestSetNetworkSelectionAutomatic, copyRequestVoid,
        cleanupVoid}, // requestSetNetworkSelectionAutomatic
    {47, 5, requestSetNetworkSelectionManual, copyRequestIntString,
        cleanupIntString}, // requestSetNetworkSelectionManual
    {48, 5, requestQueryAvailableNetwork, copyRequestVoid,
        cleanupVoid}, // requestQueryAvailableNetwork
    {49, 4, requestDtmfStart, copyRequestStartDtmf, cleanupStartDtmf}, // requestDtmfStart
    {50, 4, requestDtmfStop, copyRequestVoid, cleanupVoid},            // requestDtmfStop
    {51, 10, requestBasebandVersion, copyRequestVoid, cleanupVoid},    // requestBasebandVersion
    {52, 4, requestSeparateConnection, copyRequestInts, cleanupInts},  // requestSeparateConnection
    {53, 4, requestSetMute, copyRequestInts, cleanupInts},             // requestSetMute
    {54, 4, requestGetMute, copyRequestVoid, cleanupVoid},             // requestGetMute
    {55, 7, requestQueryCLIP, copyRequestVoid, cleanupVoid},           // requestQueryCLIP
    {56, 12, nullptr, copyRequestVoid, cleanupVoid},
    {57, 12, requestDataCallList, copyRequestVoid, cleanupVoid},
    {58, -1, nullptr, nullptr, nullptr}, {59, 2, nullptr, copyRequestRaw, cleanupRaw},
    {60, -1, nullptr, nullptr, nullptr},
    {61, 5, requestScreenState, copyRequestInts, cleanupInts}, // requestScreenState
    {62, 7, requestSetSuppSVCNotification, copyRequestInts,
        cleanupInts}, // requestSetSuppSVCNotification
    {63, 6, requestWriteSmsToSim, copyRequestSmsWrite, cleanupSmsWrite}, // requestWriteSmsToSim
    {64, 6, requestDeleteSmsOnSim, copyRequestInts, cleanupInts},
    {65, -1, nullptr, nullptr, nullptr}, {66, -1, nullptr, nullptr, nullptr},
    {67, 3, requestSTKGetprofile, copyRequestVoid, cleanupVoid},     // requestSTKGetprofile
    {68, 3, requestSTKSetProfile, copyRequestString, cleanupString}, // requestSTKSetProfile
    {69, 3, requestSTKSendEnvelopeCommand, copyRequestString,
        cleanupString}, // requestSTKSendEnvelopeCommand
    {70, 3, requestSTKSendTerminalResponse, copyRequestString,
        cleanupString}, // requestSTKSendTerminalResponse
    {71, 3, requestStkHandleCallSetupRequestedFromSim, copyRequestInts,
        cleanupInts}, // requestStkHandleCallSetupRequestedFromSim
    {72, 4, requestExplicitCallTransfer, copyRequestVoid,
        cleanupVoid}, // requestExplicitCallTransfer
    {73, 5, requestSetPreferredNetworkType, copyRequestInts,
        cleanupInts}, // requestSetPreferredNetworkType
    {74, 5, requestGetPreferredNetworkType, copyRequestVoid,
        cleanupVoid}, // requestGetPreferredNetworkType
    {75, -1, nullptr, nullptr, nullptr},
    {76, 5, requestSetLocationUpdates, copyRequestInts, cleanupInts}, // requestSetLocationUpdates
    {77, -1, nullptr, nullptr, nullptr}, {78, -1, nullptr, nullptr, nullptr},
    {79, -1, nullptr, nullptr, nullptr},
    {80, 10, requestSetTtyMode, copyRequestInts, cleanupInts},   // requestSetTtyMode
    {81, 10, requestQueryTtyMode, copyRequestVoid, cleanupVoid}, // requestQueryTtyMode
    {82, -1, nullptr, nullptr, nullptr}, {83, -1, nullptr, nullptr, nullptr},
    {84, -1, nullptr, nullptr, nullptr}, {85, -1, nullptr, nullptr, nullptr},
    {86, -1, nullptr, nullptr, nullptr}, {87, -1, nullptr, nullptr, nullptr},
    {88, -1, nullptr, nullptr, nullptr},
    {89, 6, requestGetSelectCBMType, copyRequestVoid, cleanupVoid}, // requestGetSelectCBMType
    {90, 6, requestSelectCBMType, copyRequestSCB, cleanupSCB},      // requestSelectCBMType
    {91, 6, nullptr, copyRequestInts, cleanupInts}, {92, -1, nullptr, nullptr, nullptr},
    {93, -1, nullptr, nullptr, nullptr}, {94, -1, nullptr, nullptr, nullptr},
    {95, -1, nullptr, nullptr, nullptr}, {96, -1, nullptr, nullptr, nullptr},
    {97, -1, nullptr, nullptr, nullptr}, {98, -1, nullptr, nullptr, nullptr},
    {99, -1, nullptr, nullptr, nullptr}, {100, -1, nullptr, nullptr, nullptr},
    {101, -1, nullptr, nullptr, nullptr},
    {102, 6, requestReportSmsPhoneMemoryStatus, copyRequestInts, cleanupInts},
    {103, 3, requestSTKReportSTKServiceIsRunning, copyRequestVoid,
        cleanupVoid}, // requestSTKReportSTKServiceIsRunning
    {104, 4, requestZjxSetToneDialling, copyRequestVoid, cleanupVoid}, // requestZjxSetToneDialling
    {105, 10, requestZjxQueryPhoneActivityStatus, copyRequestVoid,
        cleanupVoid}, // requestZjxQueryPhoneActivityStatus
    {106, 2, requestZjxRestrictedUiccIo, copyRequestZjxRestrictedUiccIo,
        cleanupZjxRestrictedUiccIo}, // requestZjxRestrictedUiccIo
    {107, 10, requestZjxGetBasebandManufacturer, copyRequestVoid,
        cleanupVoid},                                          // requestZjxGetBasebandManufacturer
    {108, 7, requestZjxSetCLIP, copyRequestInts, cleanupInts}, // requestZjxSetCLIP
    {109, 4, requestZjxDialExt, copyRequestDialExt, cleanupDialExt},   // requestZjxDialExt
    {110, 4, requestZjxSetDtmfDuration, copyRequestInts, cleanupInts}, // requestZjxSetDtmfDuration
    {111, 4, requestZjxGetDtmfDuration, copyRequestInts, cleanupInts}, // requestZjxGetDtmfDuration
    {112, 6, requestZjxGetSendSMSExpectMoreStatus, copyRequestInts, cleanupInts},
    {113, 7, requestZjxGetCallWaiting, copyRequestVoid, cleanupVoid}, // requestZjxGetCallWaiting
    {114, 7, requestZjxGetSuppSVCNotification, copyRequestVoid,
        cleanupVoid}, // requestZjxGetSuppSVCNotification
    {115, 6, requestZjxSelectMessageService, copyRequestInts,
        cleanupInts}, // requestZjxSelectMessageService
    {116, 6, requestZjxGetMessageService, copyRequestVoid,
        cleanupVoid}, // requestZjxGetMessageService
    {117, 8, requestZjxReadPhoneBookEntries, copyRequestInts,
        cleanupInts}, // requestZjxReadPhoneBookEntries
    {118, 0, requestZjxSetRegistrationStateInfo, copyRequestInts,
        cleanupInts}, // requestZjxSetRegistrationStateInfo
    {119, 5, requestZjxGetMSISDN, copyRequestVoid, cleanupVoid},      // requestZjxGetMSISDN
    {120, 10, requestZjxBasebandModel, copyRequestVoid, cleanupVoid}, // requestZjxBasebandModel
    {121, 3, requestZjxSTK_TerminalResponse, copyRequestString,
        cleanupString}, // requestZjxSTK_TerminalResponse
    {122, 12, requestServiceProfileQuality, copyRequestZjxServiceProfileQuality,
        cleanupZjxServiceProfileQuality}, // requestServiceProfileQuality
    {123, 12, requestZjxGetServiceProfileQuality, copyRequestVoid,
        cleanupVoid}, // requestZjxGetServiceProfileQuality
    {124, 12, requestZjxSetMinServiceProfileQuality, copyRequestZjxServiceProfileQuality,
        cleanupZjxServiceProfileQuality}, // requestZjxSetMinServiceProfileQuality
    {125, 12, requestZjxGetMinServiceProfileQuality, copyRequestVoid,
        cleanupVoid}, // requestZjxGetMinServiceProfileQuality
    {126, 12, requestZjxGetNegServiceProfileQuality, copyRequestInts,
        cleanupInts}, // requestZjxGetNegServiceProfileQuality
    {127, 6, requestZjxSetSendSMSExpectMoreStatus, copyRequestInts, cleanupInts},
    {128, 6, requestZjxSetServiceCenterAddr, copyRequestZjxServiceCenterAddr,
        cleanupZjxServiceCenterAddr}, // requestZjxSetServiceCenterAddr
    {129, 6, requestZjxGetServiceCenterAddr, copyRequestVoid,
        cleanupVoid}, // requestZjxGetServiceCenterAddr
    {130, 6, requestZjxSetReportingCBS, copyRequestInts, cleanupInts}, // requestZjxSetReportingCBS
    {131, 6, requestZjxGetReportingCBS, copyRequestVoid, cleanupVoid}, // requestZjxGetReportingCBS
    {132, 4, requestZjxVideoDial, copyRequestZjxVideoDial,
        cleanupZjxVideoDial}, // requestZjxVideoDial
    {133, 2, requestZjxGetFacilityLock, copyRequestZjxFacilityLock, cleanupZjxFacilityLock},
    {134, 7, requestZjxSetCOLP, copyRequestInts, cleanupInts}, // requestZjxSetCOLP
    {135, 7, requestZjxGetCOLP, copyRequestVoid, cleanupVoid}, // requestZjxGetCOLP
    {136, 8, requestZjxSetPhonebookMemoryStorage, copyRequestStrings,
        cleanupStrings}, // requestZjxSetPhonebookMemoryStorage
    {137, 8, requestZjxGetPhonebookMemoryStorage, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPhonebookMemoryStorage
    {138, 8, requestZjxWritePhonebookEntry, copyRequestZjxPhonebookEntry,
        cleanupZjxPhonebookEntry},                                 // requestZjxWritePhonebookEntry
    {139, 4, requestZjxAOCQueryCCM, copyRequestVoid, cleanupVoid}, // requestZjxAOCQueryCCM
    {140, 4, requestZjxGetAdviceOfCharge, copyRequestVoid,
        cleanupVoid}, // requestZjxGetAdviceOfCharge
    {141, 5, requestZjxSetOperator, copyRequestZjxOperator,
        cleanupZjxOperator},                                       // requestZjxSetOperator
    {142, 5, requestZjxGetOperator, copyRequestInts, cleanupInts}, // requestZjxGetOperator
    {143, 5, requestZjxAdaptedNetworkName, copyRequestInts,
        cleanupInts}, // requestZjxAdaptedNetworkName
    {144, 6, requestZjxSetMOMessageService, copyRequestInts,
        cleanupInts}, // requestZjxSetMOMessageService
    {145, 4, requestZjxSetBearerServiceType, copyRequestInts,
        cleanupInts}, // requestZjxSetBearerServiceType
    {146, 4, requestZjxGetBearerServiceType, copyRequestVoid,
        cleanupVoid}, // requestZjxGetBearerServiceType
    {147, 5, requestZjxSetPreferredOperatorList, copyRequestZjxPreferredOperatorList,
        cleanupZjxPreferredOperatorList}, // requestZjxSetPreferredOperatorList
    {148, 5, requestZjxGetPreferredOperatorList, copyRequestInts,
        cleanupInts}, // requestZjxGetPreferredOperatorList
    {149, 5, requestZjxGetNetworkRegistrationState, copyRequestInts,
        cleanupInts},                                       // requestZjxGetNetworkRegistrationState
    {150, 7, requestZjxCOLR, copyRequestVoid, cleanupVoid}, // requestZjxCOLR
    {151, 10, requestZjxSetCharacterSet, copyRequestString,
        cleanupString},                                                 // requestZjxSetCharacterSet
    {152, 10, requestZjxGetCharacterSet, copyRequestVoid, cleanupVoid}, // requestZjxGetCharacterSet
    {153, 6, requestZjxPreferredMemoryStorage, copyRequestStrings,
        cleanupStrings}, // requestZjxPreferredMemoryStorage
    {154, 6, requestZjxGetPreferredMemoryStorage, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPreferredMemoryStorage
    {155, 12, requestZjxSetRadioLinkProtocol, copyRequestInts,
        cleanupInts}, // requestZjxSetRadioLinkProtocol
    {156, 12, requestZjxGetRadioLinkProtocol, copyRequestVoid,
        cleanupVoid}, // requestZjxGetRadioLinkProtocol
    {157, 12, requestZjxSetGPRSAttachOrDetach, copyRequestInts,
        cleanupInts}, // requestZjxSetGPRSAttachOrDetach
    {158, 12, requestZjxGetGPRSAttachOrDetach, copyRequestVoid,
        cleanupVoid}, // requestZjxGetGPRSAttachOrDetach
    {159, 12, requestZjxSetGPRSMobileClass, copyRequestString,
        cleanupString}, // requestZjxSetGPRSMobileClass
    {160, 12, requestZjxGetGPRSMobileClass, copyRequestVoid,
        cleanupVoid}, // requestZjxGetGPRSMobileClass
    {161, 12, requestZjxShowPDPAddress, copyRequestInts, cleanupInts},
    {162, 6, requestZjxSendMessageFromStorage, copyRequestZjxSendMessageFromStorage,
        cleanupZjxSendMessageFromStorage},
    {163, 4, requestZjxAOCEnableCCMmaxReports, copyRequestVoid,
        cleanupVoid}, // requestZjxAOCEnableCCMmaxReports
    {164, 4, requestZjxGetCallMeter, copyRequestVoid, cleanupVoid}, // requestZjxGetCallMeter
    {165, 10, requestZjxSetVoiceMailNumber, copyRequestZjxVoiceMailNumber,
        cleanupZjxVoiceMailNumber}, // requestZjxSetVoiceMailNumber
    {166, 10, requestZjxGetVoiceMailNumber, copyRequestVoid,
        cleanupVoid}, // requestZjxGetVoiceMailNumber
    {167, 10, requestZjxSetAutoTimeZoneUpdate, copyRequestInts,
        cleanupInts}, // requestZjxSetAutoTimeZoneUpdate
    {168, 10, requestZjxGetAutoTimeZoneUpdate, copyRequestInts,
        cleanupInts}, // requestZjxGetAutoTimeZoneUpdate
    {169, 5, requestZjxSetWirelessNetworkType, copyRequestInts,
        cleanupInts}, // requestZjxSetWirelessNetworkType
    {170, 5, requestZjxGetWirelessNetworkType, copyRequestInts,
        cleanupInts}, // requestZjxGetWirelessNetworkType
    {171, 6, requestZjxSetPreferredMessageFormat, copyRequestInts,
        cleanupInts}, // requestZjxSetPreferredMessageFormat
    {172, 6, requestZjxGetPreferredMessageFormat, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPreferredMessageFormat
    {173, 0, requestZjxSetNewMessageIndication, copyRequestInts,
        cleanupInts}, // requestZjxSetNewMessageIndication
    {174, 0, requestZjxGetNewMessageIndication, copyRequestVoid,
        cleanupVoid}, // requestZjxGetNewMessageIndication
    {175, 8, requestZjxFindPhonebookEntry, copyRequestString,
        cleanupString}, // requestZjxFindPhonebookEntry
    {176, 2, requestZjxSetUICCApplicationDiscovery, copyRequestVoid,
        cleanupVoid}, // requestZjxSetUICCApplicationDiscovery
    {177, 6, requestZjxSetTextModeParameters, copyRequestZjxTextModeParameters,
        cleanupZjxTextModeParameters}, // requestZjxSetTextModeParameters
    {178, 6, requestZjxGetTextModeParameters, copyRequestVoid,
        cleanupVoid}, // requestZjxGetTextModeParameters
    {179, 4, requestZjxSetServiceClassSelection, copyRequestInts,
        cleanupInts}, // requestZjxSetServiceClassSelection
    {180, 4, requestZjxGetServiceClassSelection, copyRequestVoid,
        cleanupVoid}, // requestZjxGetServiceClassSelection
    {181, 4, requestZjxSetServiceReportingControl, copyRequestInts,
        cleanupInts}, // requestZjxSetServiceReportingControl
    {182, 4, requestZjxGetServiceReportingControl, copyRequestVoid,
        cleanupVoid}, // requestZjxGetServiceReportingControl
    {183, 4, requestZjxGetCellularResultCodes, copyRequestVoid,
        cleanupVoid}, // requestZjxGetCellularResultCodes
    {184, 4, requestZjxSetCellularResultCodes, copyRequestInts,
        cleanupInts}, // requestZjxSetCellularResultCodes
    {185, 4, requestZjxSetAutoresponse, copyRequestInts, cleanupInts}, // requestZjxSetAutoresponse
    {186, 4, requestZjxGetAutoresponse, copyRequestVoid, cleanupVoid}, // requestZjxGetAutoresponse
    {187, 12, requestZjxSetTFTPacketFilter, copyRequestZjxPacketFilter,
        cleanupZjxPacketFilter}, // requestZjxSetTFTPacketFilter
    {188, 12, requestZjxGetTFTPacketFilters, copyRequestVoid,
        cleanupVoid}, // requestZjxGetTFTPacketFilters
    {189, 0, requestZjxSetTimeZoneReporting, copyRequestInts,
        cleanupInts}, // requestZjxSetTimeZoneReporting
    {190, 0, requestZjxGetTimeZoneReporting, copyRequestInts,
        cleanupInts}, // requestZjxGetTimeZoneReporting
    {191, 10, requestZjxSetReportMobileTermErr, copyRequestInts,
        cleanupInts}, // requestZjxSetReportMobileTermErr
    {192, 10, requestZjxGetReportMobileTermErr, copyRequestVoid,
        cleanupVoid}, // requestZjxGetReportMobileTermErr
    {193, 6, requestZjxListMessageInPduMode, copyRequestInts, cleanupInts},
    {194, 2, requestZjxOpenLogicalChannel, copyRequestString,
        cleanupString}, // requestZjxOpenLogicalChannel
    {195, 2, requestZjxCloseLogicalChannel, copyRequestInts,
        cleanupInts}, // requestZjxCloseLogicalChannel
    {196, 2, requestZjxGenericUiccLogicalChannelAccess, copyRequestZjxUiccLogicalChannelAccess,
        cleanupZjxUiccLogicalChannelAccess}, // requestZjxGenericUiccLogicalChannelAccess
    {197, 12, requestZjxEnterDataState, copyRequestZjxEnterDataState,
        cleanupZjxEnterDataState}, // requestZjxEnterDataState
    {198, 12, requestZjxSetPDPContextActivation, copyRequestInts,
        cleanupInts}, // requestZjxSetPDPContextActivation
    {199, 12, requestZjxGetPDPContextActivation, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPDPContextActivation
    {200, 12, requestZjxManualResponse, copyRequestZjxManualResponse,
        cleanupZjxManualResponse},                                   // requestZjxManualResponse
    {201, 10, requestZjxReadLanguage, copyRequestVoid, cleanupVoid}, // requestZjxReadLanguage
    {202, 4, requestZjxSetSelectTypeOfAddress, copyRequestInts,
        cleanupInts}, // requestZjxSetSelectTypeOfAddress
    {203, 4, requestZjxGetSelectTypeOfAddress, copyRequestVoid,
        cleanupVoid}, // requestZjxGetSelectTypeOfAddress
    {204, 4, requestZjxHangUpCall, copyRequestInts, cleanupInts},       // requestZjxHangUpCall
    {205, 12, requestZjxSetSecondaryPDP, copyRequestInts, cleanupInts}, // requestZjxSetSecondaryPDP
    {206, 12, requestZjxGetSecondaryPDP, copyRequestVoid, cleanupVoid}, // requestZjxGetSecondaryPDP
    {207, 12, requestZjxModifyPDPContext, copyRequestZjxDataCall, cleanupZjxDataCall},
    {208, 12, requestZjxSetDefaultPDP, copyRequestInts, cleanupInts}, // requestZjxSetDefaultPDP
    {209, 12, requestZjxGetDefaultPDP, copyRequestVoid, cleanupVoid}, // requestZjxGetDefaultPDP
    {210, 6, requestZjxMessageStatusInPduMode, copyRequestInts, cleanupInts},
    {211, 5, requestZjxGetOperatorNames, copyRequestInts,
        cleanupInts}, // requestZjxGetOperatorNames
    {212, 4, requestZjxResetAccumulatedCallMeter, copyRequestString,
        cleanupString}, // requestZjxResetAccumulatedCallMeter
    {213, 4, requestZjxGetAccumulatedCallMeter, copyRequestVoid,
        cleanupVoid}, // requestZjxGetAccumulatedCallMeter
    {214, 4, requestZjxSetAccumulatedCallMeterMax, copyRequestStrings,
        cleanupStrings}, // requestZjxSetAccumulatedCallMeterMax
    {215, 4, requestZjxGetAccumulatedCallMeterMax, copyRequestVoid,
        cleanupVoid}, // requestZjxGetAccumulatedCallMeterMax
    {216, 2, requestZjxSetPricePerUnitAndCurrency, copyRequestStrings,
        cleanupStrings}, // requestZjxSetPricePerUnitAndCurrency
    {217, 2, requestZjxGetPricePerUnitAndCurrency, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPricePerUnitAndCurrency
    {218, 4, requestZjxSetCallDeflection, copyRequestString,
        cleanupString}, // requestZjxSetCallDeflection
    {219, -1, nullptr, nullptr, nullptr},
    {220, 4, requestZjxAOCDisableCCMmaxReports, copyRequestVoid,
        cleanupVoid}, // requestZjxAOCDisableCCMmaxReports
    {221, 4, requestZjxAOCEnableCCMReports, copyRequestVoid,
        cleanupVoid}, // requestZjxAOCEnableCCMReports
    {222, 4, requestZjxAOCDisableCCMReports, copyRequestVoid,
        cleanupVoid}, // requestZjxAOCDisableCCMReports
    {223, 12, requestZjxSetResendSMSViaCS, copyRequestInts,
        cleanupInts}, // requestZjxSetResendSMSViaCS
    {224, 12, requestZjxGetResendSMSViaCS, copyRequestVoid,
        cleanupVoid}, // requestZjxGetResendSMSViaCS
    {225, 6, requestZjxGetMOMessageService, copyRequestVoid,
        cleanupVoid}, // requestZjxGetMOMessageService
    {226, 7, requestZjxSetClosedUserGroup, copyRequestInts,
        cleanupInts}, // requestZjxSetClosedUserGroup
    {227, 7, requestZjxGetClosedUserGroup, copyRequestVoid,
        cleanupVoid}, // requestZjxGetClosedUserGroup
    {228, 3, requestZjxSetResponseToSimapLBR, copyRequestInts,
        cleanupInts}, // requestZjxSetResponseToSimapLBR
    {229, 6, requestZjxRestoreMessageServiceSettings, copyRequestInts,
        cleanupInts}, // requestZjxRestoreMessageServiceSettings
    {230, 6, requestZjxSetShowTextModeParameters, copyRequestInts,
        cleanupInts}, // requestZjxSetShowTextModeParameters
    {231, 6, requestZjxGetShowTextModeParameters, copyRequestVoid,
        cleanupVoid}, // requestZjxGetShowTextModeParameters
    {232, 10, requestZjxCompleteCapabilitiesList, copyRequestVoid,
        cleanupVoid}, // requestZjxCompleteCapabilitiesList
    {233, 10, requestZjxSetDisplayControl, copyRequestStrings,
        cleanupStrings}, // requestZjxSetDisplayControl
    {234, 10, requestZjxGetDisplayControl, copyRequestVoid,
        cleanupVoid},                                                // requestZjxGetDisplayControl
    {235, 10, requestZjxSetClock, copyRequestString, cleanupString}, // requestZjxSetClock
    {236, 10, requestZjxGetClock, copyRequestVoid, cleanupVoid},     // requestZjxGetClock
    {237, 10, requestZjxSetAlarm, copyRequestAlarm, cleanupAlarm},   // requestZjxSetAlarm
    {238, 10, requestZjxGetAlarm, copyRequestVoid, cleanupVoid},     // requestZjxGetAlarm
    {239, 10, requestDeleteAlarm, copyRequestInts, cleanupInts},     // requestDeleteAlarm
    {240, 10, requestZjxSetAlertSoundMode, copyRequestInts,
        cleanupInts}, // requestZjxSetAlertSoundMode
    {241, 10, requestZjxGetAlertSoundMode, copyRequestVoid,
        cleanupVoid}, // requestZjxGetAlertSoundMode
    {242, 10, requestZjxSetRingerSoundLevel, copyRequestInts,
        cleanupInts}, // requestZjxSetRingerSoundLevel
    {243, 10, requestZjxGetRingerSoundLevel, copyRequestVoid,
        cleanupVoid}, // requestZjxGetRingerSoundLevel
    {244, 10, requestZjxSetGreetingText, copyRequestIntString,
        cleanupIntString},                                              // requestZjxSetGreetingText
    {245, 10, requestZjxGetGreetingText, copyRequestVoid, cleanupVoid}, // requestZjxGetGreetingText
    {246, 10, requestZjxGetATCommandsList, copyRequestVoid,
        cleanupVoid}, // requestZjxGetATCommandsList
    {247, 4, requestZjxSetPulseDialling, copyRequestVoid,
        cleanupVoid},                                              // requestZjxSetPulseDialling
    {248, 4, requestZjxSetCallMode, copyRequestInts, cleanupInts}, // requestZjxSetCallMode
    {249, 4, requestZjxGetCallMode, copyRequestVoid, cleanupVoid}, // requestZjxGetCallMode
    {250, 4, requestZjxRedialLastNumber, copyRequestInts,
        cleanupInts}, // requestZjxRedialLastNumber
    {251, 2, requestZjxTransmitCommandToSIM, copyRequestIntString,
        cleanupIntString}, // requestZjxTransmitCommandToSIM
    {252, 12, requestZjxPPDGetGPRSDataCounter, copyRequestVoid,
        cleanupVoid}, // requestZjxPPDGetGPRSDataCounter
    {253, 12, requestZjxPPDSetGPRSDataCounter, copyRequestDataCounter,
        cleanupDataCounter},                                      // requestZjxPPDSetGPRSDataCounter
    {254, 12, requestZjxPPDNegQoS, copyRequestInts, cleanupInts}, // requestZjxPPDNegQoS
    {255, 12, requestZjxPPDSetAuthType, copyRequestAuthType,
        cleanupAuthType}, // requestZjxPPDSetAuthType
    {256, 12, requestZjxPPDSetIMSInformation, copyRequestIMS,
        cleanupIMS}, // requestZjxPPDSetIMSInformation
    {257, 12, requestZjxPPDGetIMSInformation, copyRequestInts,
        cleanupInts}, // requestZjxPPDGetIMSInformation
    {258, 12, requestZjxPPDEnhancedTFT, copyRequestTFT, cleanupTFT}, // requestZjxPPDEnhancedTFT
    {259, 2, requestZjxSetCardIdentification, copyRequestVoid,
        cleanupVoid}, // requestZjxSetCardIdentification
    {260, 2, requestZjxGetCardIdentification, copyRequestVoid,
        cleanupVoid}, // requestZjxGetCardIdentification
    {261, 10, requestZjxRepeatLastCommand, copyRequestVoid,
        cleanupVoid},                                               // requestZjxRepeatLastCommand
    {262, 10, requestZjxSwitchOffMS, copyRequestVoid, cleanupVoid}, // requestZjxSwitchOffMS
    {263, 10, requestZjxBatteryChargeStatus, copyRequestVoid,
        cleanupVoid}, // requestZjxBatteryChargeStatus
    {264, 5, requestZjxSetSelectionOfPreferredPLMNList, copyRequestInts,
        cleanupInts}, // requestZjxSetSelectionOfPreferredPLMNList
    {265, 5, requestZjxGetSelectionOfPreferredPLMNList, copyRequestInts,
        cleanupInts}, // requestZjxGetSelectionOfPreferredPLMNList
    {266, 6, requestZjxSetMessageServiceSettings, copyRequestInts,
        cleanupInts}, // requestZjxSetMessageServiceSettings
    {267, 7, requestZjxSetCallingNamePresentation, copyRequestInts,
        cleanupInts}, // requestZjxSetCallingNamePresentation
    {268, 7, requestZjxGetCallingNamePresentation, copyRequestVoid,
        cleanupVoid}, // requestZjxGetCallingNamePresentation
    {269, 6, requestZjxSetDrSmFinishedIndValue, copyRequestInts,
        cleanupInts}, // requestZjxSetDrSmFinishedIndValue
    {270, 6, requestZjxGetDrSmFinishedIndValue, copyRequestVoid,
        cleanupVoid}, // requestZjxGetDrSmFinishedIndValue
    {271, 6, requestZjxSendCommandMessage, copyRequestStrings, cleanupStrings},
    {272, 12, requestZjxSetupSecondaryDataCall, copyRequestZjxDataCall, cleanupZjxDataCall},
    {273, 5, requestZjxSetGmmAttachMode, copyRequestInts,
        cleanupInts}, // requestZjxSetGmmAttachMode
    {274, 5, requestZjxErrReportForLocationUpdate, copyRequestInts,
        cleanupInts}, // requestZjxErrReportForLocationUpdate
    {275, 10, requestZjxInternalOnRadioPowerOn, copyRequestInts, cleanupInts},
    {276, 2, requestZjxPollSimState, copyRequestInts, cleanupInts},
    {277, 2, requestZjxOnSimReady, copyRequestInts, cleanupInts},
    {278, 5, requestZjxQueryGprsCellEngineeringInfo, copyRequestInts,
        cleanupInts}, // requestZjxQueryGprsCellEngineeringInfo
    {279, 5, requestZjxGoFastDormancy, copyRequestInts, cleanupInts}, // requestZjxGoFastDormancy
    {280, 5, requestZjxGoFastDormancyTimer, copyRequestInts,
        cleanupInts}, // requestZjxGoFastDormancyTimer
    {281, 9, requestZjxSendFactoryTestResponse, copyRequestString,
        cleanupString}, // requestZjxSendFactoryTestResponse
    {282, 4, requestZjxAocResetCurrentCallMeter, copyRequestString,
        cleanupString}, // requestZjxAocResetCurrentCallMeter
    {283, 8, requestZjxGetPhonebookAlphasLength, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPhonebookAlphasLength
    {284, 2, requestZjxGetPINCount, copyRequestVoid, cleanupVoid},     // requestZjxGetPINCount
    {285, 4, requestZjxSetServiceLine, copyRequestInts, cleanupInts},  // requestZjxSetServiceLine
    {286, 4, requestZjxGetServiceLine, copyRequestVoid, cleanupVoid},  // requestZjxGetServiceLine
    {287, 4, requestZjxGetALSList, copyRequestVoid, cleanupVoid},      // requestZjxGetALSList
    {288, 5, requestZjxSetBandValues, copyRequestInts, cleanupInts},   // requestZjxSetBandValues
    {289, 5, requestZjxGetBandValues, copyRequestInts, cleanupInts},   // requestZjxGetBandValues
    {290, 4, requestZjxSetSpeakerphone, copyRequestInts, cleanupInts}, // requestZjxSetSpeakerphone
    {291, 5, requestZjxGetHsdupaValues, copyRequestVoid, cleanupVoid}, // requestZjxGetHsdupaValues
    {292, 5, requestZjxWcdmaSetBandValues, copyRequestStrings,
        cleanupStrings}, // requestZjxWcdmaSetBandValues
    {293, 5, requestZjxWcdmaGetBandValues, copyRequestInts,
        cleanupInts}, // requestZjxWcdmaGetBandValues
    {294, 10, requestZjxInternalPollBatteryState, copyRequestVoid,
        cleanupVoid}, // requestZjxInternalPollBatteryState
    {295, 10, requestZjxInternalPollBatteryCapacity, copyRequestVoid,
        cleanupVoid}, // requestZjxInternalPollBatteryCapacity
    {296, 2, requestZjxUsimAuthentication, copyRequestIntString,
        cleanupIntString}, // requestZjxUsimAuthentication
    {297, 2, requestZjxPBReadyInformation, copyRequestVoid,
        cleanupVoid}, // requestZjxPBReadyInformation
    {298, 8, requestZjxGetErrorCauseForWriteUsimPB, copyRequestVoid,
        cleanupVoid}, // requestZjxGetErrorCauseForWriteUsimPB
    {299, 8, requestZjxGetPhonebookMemStorageExt, copyRequestVoid,
        cleanupVoid}, // requestZjxGetPhonebookMemStorageExt
    {300, 8, requestZjxWritePhonebookEntryExt, copyRequestZjxPhonebookEntry,
        cleanupZjxPhonebookEntry}, // requestZjxWritePhonebookEntryExt
    {301, -1, nullptr, nullptr, nullptr}, {302, -1, nullptr, nullptr, nullptr},
    {303, -1, nullptr, nullptr, nullptr},
    {304, 10, requestZjxPing, copyRequestVoid, cleanupVoid}, // requestZjxPing
    {305, -1, nullptr, nullptr, nullptr}, {306, -1, nullptr, nullptr, nullptr},
    {307, -1, nullptr, nullptr, nullptr}, {308, -1, nullptr, nullptr, nullptr},
    {309, -1, nullptr, nullptr, nullptr}, {310, -1, nullptr, nullptr, nullptr},
    {311, -1, nullptr, nullptr, nullptr}, {312, -1, nullptr, nullptr, nullptr},
    {313, -1, nullptr, nullptr, nullptr}, {314, -1, nullptr, nullptr, nullptr},
    {315, -1, nullptr, nullptr, nullptr}, {316, -1, nullptr, nullptr, nullptr},
    {317, -1, nullptr, nullptr, nullptr}, {318, -1, nullptr, nullptr, nullptr},
    {319, -1, nullptr, nullptr, nullptr}, {320, -1, nullptr, nullptr, nullptr},
    {321, -1, nullptr, nullptr, nullptr}, {322, -1, nullptr, nullptr, nullptr},
    {323, 10, requestZjxSendCommand, copyRequestInts, cleanupInts}, // requestZjxSendCommand
    {324, -1, nullptr, nullptr, nullptr}, {325, -1, nullptr, nullptr, nullptr},
    {326, 1, requestZjxResetTelephony, copyRequestVoid, cleanupVoid}, // requestZjxResetTelephony
    {327, -1, nullptr, nullptr, nullptr}, {328, -1, nullptr, nullptr, nullptr},
    {329, -1, nullptr, nullptr, nullptr}, {330, -1, nullptr, nullptr, nullptr},
    {331, -1, nullptr, nullptr, nullptr}, {332, -1, nullptr, nullptr, nullptr},
    {333, -1, nullptr, nullptr, nullptr}, {334, -1, nullptr, nullptr, nullptr},
    {335, 4, requestSetEngineeringScreen, copyRequestInts,
        cleanupInts},                                                 // requestSetEngineeringScreen
    {336, 8, requestGetPbreadyState, copyRequestVoid, cleanupVoid},   // requestGetPbreadyState
    {337, 8, requestSetRefreshPbready, copyRequestVoid, cleanupVoid}, // requestSetRefreshPbready
    {338, 1, nullptr, copyRequestInts, cleanupInts},
    {339, 11, requestZjxHiddenMenuSendCommand, copyRequestString,
        cleanupString}, // requestZjxHiddenMenuSendCommand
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
