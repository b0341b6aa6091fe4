// The H.245 messages this terminal speaks, written as ASN.1 in the recommendation's own words
// (names, order, constraints and extension markers decide the aligned PER bits). Root
// alternatives and components that no call here uses are kept as UNSUPPORTED placeholders so
// that the indexes and preamble bits stay right.
#include "h245_syntax.h"

namespace h324m {

const char* h245_asn1_text()
{
    return R"ASN(
MultimediaSystemControlMessage ::= CHOICE { request RequestMessage, response ResponseMessage,
  command CommandMessage, indication IndicationMessage, ... }

RequestMessage ::= CHOICE { nonStandard NonStandardMessage,
  masterSlaveDetermination MasterSlaveDetermination, terminalCapabilitySet TerminalCapabilitySet,
  openLogicalChannel OpenLogicalChannel, closeLogicalChannel CloseLogicalChannel,
  requestChannelClose RequestChannelClose, multiplexEntrySend MultiplexEntrySend,
  requestMultiplexEntry RequestMultiplexEntry, requestMode RequestMode,
  roundTripDelayRequest RoundTripDelayRequest, maintenanceLoopRequest MaintenanceLoopRequest, ...,
  communicationModeRequest UNSUPPORTED, conferenceRequest UNSUPPORTED,
  multilinkRequest UNSUPPORTED, logicalChannelRateRequest UNSUPPORTED,
  genericRequest UNSUPPORTED }

ResponseMessage ::= CHOICE { nonStandard NonStandardMessage,
  masterSlaveDeterminationAck MasterSlaveDeterminationAck,
  masterSlaveDeterminationReject MasterSlaveDeterminationReject,
  terminalCapabilitySetAck TerminalCapabilitySetAck,
  terminalCapabilitySetReject TerminalCapabilitySetReject,
  openLogicalChannelAck OpenLogicalChannelAck, openLogicalChannelReject OpenLogicalChannelReject,
  closeLogicalChannelAck CloseLogicalChannelAck, requestChannelCloseAck RequestChannelCloseAck,
  requestChannelCloseReject RequestChannelCloseReject,
  multiplexEntrySendAck MultiplexEntrySendAck, multiplexEntrySendReject MultiplexEntrySendReject,
  requestMultiplexEntryAck RequestMultiplexEntryAck,
  requestMultiplexEntryReject RequestMultiplexEntryReject, requestModeAck RequestModeAck,
  requestModeReject RequestModeReject, roundTripDelayResponse RoundTripDelayResponse,
  maintenanceLoopAck UNSUPPORTED, maintenanceLoopReject UNSUPPORTED, ...,
  communicationModeResponse UNSUPPORTED, conferenceResponse UNSUPPORTED,
  multilinkResponse UNSUPPORTED, logicalChannelRateAcknowledge UNSUPPORTED,
  logicalChannelRateReject UNSUPPORTED, genericResponse UNSUPPORTED }

CommandMessage ::= CHOICE { nonStandard NonStandardMessage, maintenanceLoopOffCommand UNSUPPORTED,
  sendTerminalCapabilitySet UNSUPPORTED, encryptionCommand UNSUPPORTED,
  flowControlCommand FlowControlCommand, endSessionCommand EndSessionCommand,
  miscellaneousCommand MiscellaneousCommand, ..., communicationModeCommand UNSUPPORTED,
  conferenceCommand UNSUPPORTED, h223MultiplexReconfiguration H223MultiplexReconfiguration,
  newATMVCCommand UNSUPPORTED, mobileMultilinkReconfigurationCommand UNSUPPORTED,
  genericCommand UNSUPPORTED }

IndicationMessage ::= CHOICE { nonStandard NonStandardMessage,
  functionNotUnderstood FunctionNotUnderstood,
  masterSlaveDeterminationRelease MasterSlaveDeterminationRelease,
  terminalCapabilitySetRelease TerminalCapabilitySetRelease,
  openLogicalChannelConfirm OpenLogicalChannelConfirm,
  requestChannelCloseRelease RequestChannelCloseRelease,
  multiplexEntrySendRelease MultiplexEntrySendRelease,
  requestMultiplexEntryRelease RequestMultiplexEntryRelease,
  requestModeRelease RequestModeRelease,
  miscellaneousIndication MiscellaneousIndication, jitterIndication UNSUPPORTED,
  h223SkewIndication H223SkewIndication, newATMVCIndication UNSUPPORTED,
  userInput UserInputIndication, ..., h2250MaximumSkewIndication UNSUPPORTED,
  mcLocationIndication UNSUPPORTED, conferenceIndication UNSUPPORTED,
  vendorIdentification VendorIdentification, functionNotSupported FunctionNotSupported,
  multilinkIndication UNSUPPORTED, logicalChannelRateRelease UNSUPPORTED,
  flowControlIndication UNSUPPORTED, mobileMultilinkReconfigurationIndication UNSUPPORTED,
  genericIndication UNSUPPORTED }

NonStandardMessage ::= SEQUENCE { nonStandardData NonStandardParameter, ... }
NonStandardParameter ::= SEQUENCE { nonStandardIdentifier NonStandardIdentifier,
  data OCTET STRING }
NonStandardIdentifier ::= CHOICE { object OBJECT IDENTIFIER,
  h221NonStandard SEQUENCE { t35CountryCode INTEGER (0..255), t35Extension INTEGER (0..255),
    manufacturerCode INTEGER (0..65535) } }

MasterSlaveDetermination ::= SEQUENCE { terminalType INTEGER (0..255),
  statusDeterminationNumber INTEGER (0..16777215), ... }
MasterSlaveDeterminationAck ::= SEQUENCE { decision CHOICE { master NULL, slave NULL }, ... }
MasterSlaveDeterminationReject ::= SEQUENCE { cause CHOICE { identicalNumbers NULL, ... }, ... }
MasterSlaveDeterminationRelease ::= SEQUENCE { ... }

TerminalCapabilitySet ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  protocolIdentifier OBJECT IDENTIFIER, multiplexCapability MultiplexCapability OPTIONAL,
  capabilityTable SET SIZE (1..256) OF CapabilityTableEntry OPTIONAL,
  capabilityDescriptors SET SIZE (1..256) OF CapabilityDescriptor OPTIONAL, ...,
  genericInformation UNSUPPORTED OPTIONAL }
CapabilityTableEntry ::= SEQUENCE { capabilityTableEntryNumber INTEGER (1..65535),
  capability Capability OPTIONAL }
CapabilityDescriptor ::= SEQUENCE { capabilityDescriptorNumber INTEGER (0..255),
  simultaneousCapabilities SET SIZE (1..256) OF AlternativeCapabilitySet OPTIONAL }
AlternativeCapabilitySet ::= SEQUENCE SIZE (1..256) OF INTEGER (1..65535)
TerminalCapabilitySetAck ::= SEQUENCE { sequenceNumber INTEGER (0..255), ...,
  genericInformation UNSUPPORTED OPTIONAL }
TerminalCapabilitySetReject ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  cause CHOICE { unspecified NULL, undefinedTableEntryUsed NULL,
    descriptorCapacityExceeded NULL,
    tableEntryCapacityExceeded CHOICE { highestEntryNumberProcessed INTEGER (1..65535),
      noneProcessed NULL }, ... }, ..., genericInformation UNSUPPORTED OPTIONAL }
TerminalCapabilitySetRelease ::= SEQUENCE { ..., genericInformation UNSUPPORTED OPTIONAL }

MultiplexCapability ::= CHOICE { nonStandard NonStandardParameter, h222Capability UNSUPPORTED,
  h223Capability H223Capability, v76Capability UNSUPPORTED, ..., h2250Capability UNSUPPORTED,
  genericMultiplexCapability UNSUPPORTED }
H223Capability ::= SEQUENCE { transportWithI-frames BOOLEAN, videoWithAL1 BOOLEAN,
  videoWithAL2 BOOLEAN, videoWithAL3 BOOLEAN, audioWithAL1 BOOLEAN, audioWithAL2 BOOLEAN,
  audioWithAL3 BOOLEAN, dataWithAL1 BOOLEAN, dataWithAL2 BOOLEAN, dataWithAL3 BOOLEAN,
  maximumAl2SDUSize INTEGER (0..65535), maximumAl3SDUSize INTEGER (0..65535),
  maximumDelayJitter INTEGER (0..1023),
  h223MultiplexTableCapability CHOICE { basic NULL,
    enhanced SEQUENCE { maximumNestingDepth INTEGER (1..15),
      maximumElementListSize INTEGER (2..255), maximumSubElementListSize INTEGER (2..255),
      ... } }, ...,
  maxMUXPDUSizeCapability BOOLEAN, nsrpSupport BOOLEAN,
  mobileOperationTransmitCapability SEQUENCE { modeChangeCapability BOOLEAN,
    h223AnnexA BOOLEAN, h223AnnexADoubleFlag BOOLEAN, h223AnnexB BOOLEAN,
    h223AnnexBwithHeader BOOLEAN, ... } OPTIONAL,
  h223AnnexCCapability UNSUPPORTED OPTIONAL, bitRate INTEGER (1..19200) OPTIONAL,
  mobileMultilinkFrameCapability UNSUPPORTED OPTIONAL }

Capability ::= CHOICE { nonStandard NonStandardParameter,
  receiveVideoCapability VideoCapability, transmitVideoCapability VideoCapability,
  receiveAndTransmitVideoCapability VideoCapability, receiveAudioCapability AudioCapability,
  transmitAudioCapability AudioCapability, receiveAndTransmitAudioCapability AudioCapability,
  receiveDataApplicationCapability UNSUPPORTED, transmitDataApplicationCapability UNSUPPORTED,
  receiveAndTransmitDataApplicationCapability UNSUPPORTED,
  h233EncryptionTransmitCapability BOOLEAN,
  h233EncryptionReceiveCapability SEQUENCE { h233IVResponseTime INTEGER (0..255), ... }, ...,
  conferenceCapability UNSUPPORTED, h235SecurityCapability UNSUPPORTED,
  maxPendingReplacementFor INTEGER (0..255), receiveUserInputCapability UserInputCapability,
  transmitUserInputCapability UserInputCapability,
  receiveAndTransmitUserInputCapability UserInputCapability,
  genericControlCapability GenericCapability, receiveMultiplexedStreamCapability UNSUPPORTED,
  transmitMultiplexedStreamCapability UNSUPPORTED,
  receiveAndTransmitMultiplexedStreamCapability UNSUPPORTED,
  receiveRTPAudioTelephonyEventCapability UNSUPPORTED,
  receiveRTPAudioToneCapability UNSUPPORTED, depFecCapability UNSUPPORTED,
  multiplePayloadStreamCapability UNSUPPORTED, fecCapability UNSUPPORTED,
  redundancyEncodingCap UNSUPPORTED, oneOfCapabilities UNSUPPORTED }

VideoCapability ::= CHOICE { nonStandard NonStandardParameter, h261VideoCapability UNSUPPORTED,
  h262VideoCapability UNSUPPORTED, h263VideoCapability H263VideoCapability,
  is11172VideoCapability UNSUPPORTED, ..., genericVideoCapability GenericCapability,
  extendedVideoCapability UNSUPPORTED }
H263VideoCapability ::= SEQUENCE { sqcifMPI INTEGER (1..32) OPTIONAL,
  qcifMPI INTEGER (1..32) OPTIONAL, cifMPI INTEGER (1..32) OPTIONAL,
  cif4MPI INTEGER (1..32) OPTIONAL, cif16MPI INTEGER (1..32) OPTIONAL,
  maxBitRate INTEGER (1..192400), unrestrictedVector BOOLEAN, arithmeticCoding BOOLEAN,
  advancedPrediction BOOLEAN, pbFrames BOOLEAN, temporalSpatialTradeOffCapability BOOLEAN,
  hrd-B INTEGER (0..524287) OPTIONAL, bppMaxKb INTEGER (0..65535) OPTIONAL, ...,
  slowSqcifMPI INTEGER (1..3600) OPTIONAL, slowQcifMPI INTEGER (1..3600) OPTIONAL,
  slowCifMPI INTEGER (1..3600) OPTIONAL, slowCif4MPI INTEGER (1..3600) OPTIONAL,
  slowCif16MPI INTEGER (1..3600) OPTIONAL, errorCompensation BOOLEAN,
  enhancementLayerInfo UNSUPPORTED OPTIONAL, h263Options UNSUPPORTED OPTIONAL }

AudioCapability ::= CHOICE { nonStandard NonStandardParameter, g711Alaw64k INTEGER (1..256),
  g711Alaw56k INTEGER (1..256), g711Ulaw64k INTEGER (1..256), g711Ulaw56k INTEGER (1..256),
  g722-64k INTEGER (1..256), g722-56k INTEGER (1..256), g722-48k INTEGER (1..256),
  g7231 SEQUENCE { maxAl-sduAudioFrames INTEGER (1..256), silenceSuppression BOOLEAN },
  g728 INTEGER (1..256), g729 INTEGER (1..256), g729AnnexA INTEGER (1..256),
  is11172AudioCapability UNSUPPORTED, is13818AudioCapability UNSUPPORTED, ...,
  g729wAnnexB INTEGER (1..256), g729AnnexAwAnnexB INTEGER (1..256),
  g7231AnnexCCapability UNSUPPORTED, gsmFullRate UNSUPPORTED, gsmHalfRate UNSUPPORTED,
  gsmEnhancedFullRate UNSUPPORTED, genericAudioCapability GenericCapability,
  g729Extensions UNSUPPORTED, vbd UNSUPPORTED, audioTelephonyEvent UNSUPPORTED,
  audioTone UNSUPPORTED }

UserInputCapability ::= CHOICE { nonStandard SEQUENCE SIZE (1..16) OF NonStandardParameter,
  basicString NULL, iA5String NULL, generalString NULL, dtmf NULL, hookflash NULL, ...,
  extendedAlphanumeric NULL, encryptedBasicString NULL, encryptedIA5String NULL,
  encryptedGeneralString NULL, secureDTMF NULL, genericUserInputCapability GenericCapability }

GenericCapability ::= SEQUENCE { capabilityIdentifier CapabilityIdentifier,
  maxBitRate INTEGER (0..4294967295) OPTIONAL,
  collapsing SEQUENCE OF GenericParameter OPTIONAL,
  nonCollapsing SEQUENCE OF GenericParameter OPTIONAL,
  nonCollapsingRaw OCTET STRING OPTIONAL, transport UNSUPPORTED OPTIONAL, ... }
CapabilityIdentifier ::= CHOICE { standard OBJECT IDENTIFIER,
  h221NonStandard NonStandardParameter, uuid OCTET STRING (SIZE (16)),
  domainBased IA5String (SIZE (1..64)), ... }
GenericParameter ::= SEQUENCE { parameterIdentifier ParameterIdentifier,
  parameterValue ParameterValue, supersedes SEQUENCE OF ParameterIdentifier OPTIONAL, ... }
ParameterIdentifier ::= CHOICE { standard INTEGER (0..127),
  h221NonStandard NonStandardParameter, uuid OCTET STRING (SIZE (16)),
  domainBased IA5String (SIZE (1..64)), ... }
ParameterValue ::= CHOICE { logical NULL, booleanArray INTEGER (0..255),
  unsignedMin INTEGER (0..65535), unsignedMax INTEGER (0..65535),
  unsigned32Min INTEGER (0..4294967295), unsigned32Max INTEGER (0..4294967295),
  octetString OCTET STRING, genericParameter SEQUENCE OF GenericParameter, ... }

DataType ::= CHOICE { nonStandard NonStandardParameter, nullData NULL,
  videoData VideoCapability, audioData AudioCapability, data UNSUPPORTED,
  encryptionData UNSUPPORTED, ..., h235Control UNSUPPORTED, h235Media UNSUPPORTED,
  multiplexedStream UNSUPPORTED, redundancyEncoding UNSUPPORTED,
  multiplePayloadStream UNSUPPORTED, fec UNSUPPORTED }

OpenLogicalChannel ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535),
  forwardLogicalChannelParameters SEQUENCE { portNumber INTEGER (0..65535) OPTIONAL,
    dataType DataType,
    multiplexParameters CHOICE { h222LogicalChannelParameters UNSUPPORTED,
      h223LogicalChannelParameters H223LogicalChannelParameters,
      v76LogicalChannelParameters UNSUPPORTED, ...,
      h2250LogicalChannelParameters UNSUPPORTED, none NULL }, ...,
    forwardLogicalChannelDependency INTEGER (1..65535) OPTIONAL,
    replacementFor INTEGER (1..65535) OPTIONAL },
  reverseLogicalChannelParameters SEQUENCE { dataType DataType,
    multiplexParameters CHOICE {
      h223LogicalChannelParameters H223LogicalChannelParameters,
      v76LogicalChannelParameters UNSUPPORTED, ...,
      h2250LogicalChannelParameters UNSUPPORTED } OPTIONAL, ...,
    reverseLogicalChannelDependency INTEGER (1..65535) OPTIONAL,
    replacementFor INTEGER (1..65535) OPTIONAL } OPTIONAL, ...,
  separateStack UNSUPPORTED OPTIONAL, encryptionSync UNSUPPORTED OPTIONAL,
  genericInformation UNSUPPORTED OPTIONAL }
H223LogicalChannelParameters ::= SEQUENCE {
  adaptationLayerType CHOICE { nonStandard NonStandardParameter, al1Framed NULL,
    al1NotFramed NULL, al2WithoutSequenceNumbers NULL, al2WithSequenceNumbers NULL,
    al3 SEQUENCE { controlFieldOctets INTEGER (0..2), sendBufferSize INTEGER (0..16777215) },
    ..., al1M UNSUPPORTED, al2M UNSUPPORTED, al3M UNSUPPORTED },
  segmentableFlag BOOLEAN, ... }
OpenLogicalChannelAck ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535),
  reverseLogicalChannelParameters SEQUENCE {
    reverseLogicalChannelNumber INTEGER (1..65535), portNumber INTEGER (0..65535) OPTIONAL,
    multiplexParameters CHOICE { h222LogicalChannelParameters UNSUPPORTED, ...,
      h2250LogicalChannelParameters UNSUPPORTED } OPTIONAL, ...,
    replacementFor INTEGER (1..65535) OPTIONAL } OPTIONAL, ...,
  separateStack UNSUPPORTED OPTIONAL, forwardMultiplexAckParameters UNSUPPORTED OPTIONAL,
  encryptionSync UNSUPPORTED OPTIONAL, genericInformation UNSUPPORTED OPTIONAL }
OpenLogicalChannelReject ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535),
  cause CHOICE { unspecified NULL, unsuitableReverseParameters NULL,
    dataTypeNotSupported NULL, dataTypeNotAvailable NULL, unknownDataType NULL,
    dataTypeALCombinationNotSupported NULL, ..., multicastChannelNotAllowed NULL,
    insufficientBandwidth NULL, separateStackEstablishmentFailed NULL, invalidSessionID NULL,
    masterSlaveConflict NULL, waitForCommunicationMode NULL, invalidDependentChannel NULL,
    replacementForRejected NULL, securityDenied NULL, qoSControlNotSupported NULL }, ...,
  genericInformation UNSUPPORTED OPTIONAL }
OpenLogicalChannelConfirm ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535), ...,
  genericInformation UNSUPPORTED OPTIONAL }
CloseLogicalChannel ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535),
  source CHOICE { user NULL, lcse NULL }, ...,
  reason CHOICE { unknown NULL, reopen NULL, reservationFailure NULL, ... } }
CloseLogicalChannelAck ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535), ... }
RequestChannelClose ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535), ...,
  qosCapability UNSUPPORTED OPTIONAL,
  reason CHOICE { unknown NULL, normal NULL, reopen NULL, reservationFailure NULL, ... } }
RequestChannelCloseAck ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535), ... }
RequestChannelCloseReject ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535),
  cause CHOICE { unspecified NULL, ... }, ... }
RequestChannelCloseRelease ::= SEQUENCE { forwardLogicalChannelNumber INTEGER (1..65535), ... }

MultiplexEntrySend ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  multiplexEntryDescriptors SET SIZE (1..15) OF MultiplexEntryDescriptor, ... }
MultiplexEntryDescriptor ::= SEQUENCE { multiplexTableEntryNumber INTEGER (1..15),
  elementList SEQUENCE SIZE (1..256) OF MultiplexElement OPTIONAL }
MultiplexElement ::= SEQUENCE { type CHOICE { logicalChannelNumber INTEGER (0..65535),
    subElementList SEQUENCE SIZE (2..255) OF MultiplexElement },
  repeatCount CHOICE { finite INTEGER (1..65535), untilClosingFlag NULL } }
MultiplexEntrySendAck ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  multiplexTableEntryNumber SET SIZE (1..15) OF INTEGER (1..15), ... }
MultiplexEntrySendReject ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  rejectionDescriptions SET SIZE (1..15) OF MultiplexEntryRejectionDescriptions, ... }
MultiplexEntryRejectionDescriptions ::= SEQUENCE { multiplexTableEntryNumber INTEGER (1..15),
  cause CHOICE { unspecifiedCause NULL, descriptorTooComplex NULL, ... }, ... }
MultiplexEntrySendRelease ::= SEQUENCE {
  multiplexTableEntryNumber SET SIZE (1..15) OF INTEGER (1..15), ... }
RequestMultiplexEntry ::= SEQUENCE { entryNumbers SET SIZE (1..15) OF INTEGER (1..15), ... }
RequestMultiplexEntryAck ::= SEQUENCE { entryNumbers SET SIZE (1..15) OF INTEGER (1..15), ... }
RequestMultiplexEntryReject ::= SEQUENCE { entryNumbers SET SIZE (1..15) OF INTEGER (1..15),
  rejectionDescriptions SET SIZE (1..15) OF RequestMultiplexEntryRejectionDescriptions, ... }
RequestMultiplexEntryRejectionDescriptions ::= SEQUENCE {
  multiplexTableEntryNumber INTEGER (1..15), cause CHOICE { unspecifiedCause NULL, ... }, ... }
RequestMultiplexEntryRelease ::= SEQUENCE {
  entryNumbers SET SIZE (1..15) OF INTEGER (1..15), ... }

RequestMode ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  requestedModes SEQUENCE SIZE (1..256) OF ModeDescription, ...,
  genericRequestFlag UNSUPPORTED OPTIONAL }
ModeDescription ::= SET SIZE (1..256) OF ModeElement
ModeElement ::= SEQUENCE {
  type CHOICE { nonStandard NonStandardParameter, videoMode VideoMode, audioMode AudioMode,
    dataMode UNSUPPORTED, encryptionMode UNSUPPORTED, ..., h235Mode UNSUPPORTED,
    multiplexedStreamMode UNSUPPORTED, redundancyEncodingDTMode UNSUPPORTED,
    multiplePayloadStreamMode UNSUPPORTED, fecMode UNSUPPORTED },
  h223ModeParameters H223ModeParameters OPTIONAL, ...,
  v76ModeParameters UNSUPPORTED OPTIONAL, h2250ModeParameters UNSUPPORTED OPTIONAL,
  genericModeParameters UNSUPPORTED OPTIONAL, multiplexedStreamModeParameters UNSUPPORTED OPTIONAL,
  logicalChannelNumber INTEGER (1..65535) OPTIONAL }
H223ModeParameters ::= SEQUENCE {
  adaptationLayerType CHOICE { nonStandard NonStandardParameter, al1Framed NULL,
    al1NotFramed NULL, al2WithoutSequenceNumbers NULL, al2WithSequenceNumbers NULL,
    al3 SEQUENCE { controlFieldOctets INTEGER (0..2), sendBufferSize INTEGER (0..16777215) },
    ..., al1M UNSUPPORTED, al2M UNSUPPORTED, al3M UNSUPPORTED },
  segmentableFlag BOOLEAN, ... }
VideoMode ::= CHOICE { nonStandard NonStandardParameter, h261VideoMode UNSUPPORTED,
  h262VideoMode UNSUPPORTED, h263VideoMode H263VideoMode, is11172VideoMode UNSUPPORTED, ...,
  genericVideoMode GenericCapability }
H263VideoMode ::= SEQUENCE {
  resolution CHOICE { sqcif NULL, qcif NULL, cif NULL, cif4 NULL, cif16 NULL, ...,
    custom NULL },
  bitRate INTEGER (1..19200), unrestrictedVector BOOLEAN, arithmeticCoding BOOLEAN,
  advancedPrediction BOOLEAN, pbFrames BOOLEAN, ..., errorCompensation BOOLEAN,
  enhancementLayerInfo UNSUPPORTED OPTIONAL, h263Options UNSUPPORTED OPTIONAL }
AudioMode ::= CHOICE { nonStandard NonStandardParameter, g711Alaw64k NULL, g711Alaw56k NULL,
  g711Ulaw64k NULL, g711Ulaw56k NULL, g722-64k NULL, g722-56k NULL, g722-48k NULL, g728 NULL,
  g729 NULL, g729AnnexA NULL,
  g7231 CHOICE { noSilenceSuppressionLowRate NULL, noSilenceSuppressionHighRate NULL,
    silenceSuppressionLowRate NULL, silenceSuppressionHighRate NULL },
  is11172AudioMode UNSUPPORTED, is13818AudioMode UNSUPPORTED, ...,
  g729wAnnexB INTEGER (1..256), g729AnnexAwAnnexB INTEGER (1..256),
  g7231AnnexCMode UNSUPPORTED, gsmFullRate UNSUPPORTED, gsmHalfRate UNSUPPORTED,
  gsmEnhancedFullRate UNSUPPORTED, genericAudioMode GenericCapability,
  g729Extensions UNSUPPORTED, vbd UNSUPPORTED }
RequestModeAck ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  response CHOICE { willTransmitMostPreferredMode NULL, willTransmitLessPreferredMode NULL,
    ... }, ... }
RequestModeRelease ::= SEQUENCE { ... }
RequestModeReject ::= SEQUENCE { sequenceNumber INTEGER (0..255),
  cause CHOICE { modeUnavailable NULL, multipointConstraint NULL, requestDenied NULL, ... },
  ... }
MaintenanceLoopRequest ::= SEQUENCE {
  type CHOICE { systemLoop NULL, mediaLoop INTEGER (1..65535), logicalChannelLoop INTEGER (1..65535),
    ... }, ... }
FlowControlCommand ::= SEQUENCE {
  scope CHOICE { logicalChannelNumber INTEGER (1..65535), resourceID INTEGER (0..65535),
    wholeMultiplex NULL },
  restriction CHOICE { maximumBitRate INTEGER (0..16777215), noRestriction NULL }, ... }
RoundTripDelayRequest ::= SEQUENCE { sequenceNumber INTEGER (0..255), ... }
RoundTripDelayResponse ::= SEQUENCE { sequenceNumber INTEGER (0..255), ... }

EndSessionCommand ::= CHOICE { nonStandard NonStandardParameter, disconnect NULL,
  gstnOptions CHOICE { telephonyMode NULL, v8bis NULL, v34DSVD NULL, v34DuplexFAX NULL,
    v34H324 NULL, ... }, ..., isdnOptions UNSUPPORTED, genericInformation UNSUPPORTED }
MiscellaneousCommand ::= SEQUENCE { logicalChannelNumber INTEGER (1..65535),
  type CHOICE { equaliseDelay NULL, zeroDelay NULL, multipointModeCommand NULL,
    cancelMultipointModeCommand NULL, videoFreezePicture NULL, videoFastUpdatePicture NULL,
    videoFastUpdateGOB SEQUENCE { firstGOB INTEGER (0..17), numberOfGOBs INTEGER (1..18) },
    videoTemporalSpatialTradeOff INTEGER (0..31), videoSendSyncEveryGOB NULL,
    videoSendSyncEveryGOBCancel NULL, ...,
    videoFastUpdateMB SEQUENCE { firstGOB INTEGER (0..255) OPTIONAL,
      firstMB INTEGER (1..8192) OPTIONAL, numberOfMBs INTEGER (1..8192), ... },
    maxH223MUXPDUsize INTEGER (1..65535), encryptionUpdate UNSUPPORTED,
    encryptionUpdateRequest UNSUPPORTED, switchReceiveMediaOff NULL,
    switchReceiveMediaOn NULL, progressiveRefinementStart UNSUPPORTED,
    progressiveRefinementAbortOne NULL, progressiveRefinementAbortContinuous NULL,
    videoBadMBs UNSUPPORTED, lostPicture UNSUPPORTED, lostPartialPicture UNSUPPORTED,
    recoveryReferencePicture UNSUPPORTED, encryptionUpdateCommand UNSUPPORTED,
    encryptionUpdateAck UNSUPPORTED }, ..., direction UNSUPPORTED OPTIONAL }
H223MultiplexReconfiguration ::= CHOICE {
  h223ModeChange CHOICE { toLevel0 NULL, toLevel1 NULL, toLevel2 NULL,
    toLevel2withOptionalHeader NULL, ... },
  h223AnnexADoubleFlag CHOICE { start NULL, stop NULL, ... }, ... }

FunctionNotUnderstood ::= CHOICE { request RequestMessage, response ResponseMessage,
  command CommandMessage }
FunctionNotSupported ::= SEQUENCE {
  cause CHOICE { syntaxError NULL, semanticError NULL, unknownFunction NULL, ... },
  returnedFunction OCTET STRING OPTIONAL, ... }
MiscellaneousIndication ::= SEQUENCE { logicalChannelNumber INTEGER (1..65535),
  type CHOICE { logicalChannelActive NULL, logicalChannelInactive NULL,
    multipointConference NULL, cancelMultipointConference NULL, multipointZeroComm NULL,
    cancelMultipointZeroComm NULL, multipointSecondaryStatus NULL,
    cancelMultipointSecondaryStatus NULL, videoIndicateReadyToActivate NULL,
    videoTemporalSpatialTradeOff INTEGER (0..31), ..., videoNotDecodedMBs UNSUPPORTED,
    transportCapability UNSUPPORTED }, ..., direction UNSUPPORTED OPTIONAL }
H223SkewIndication ::= SEQUENCE { logicalChannelNumber1 INTEGER (1..65535),
  logicalChannelNumber2 INTEGER (1..65535), skew INTEGER (0..4095), ... }
UserInputIndication ::= CHOICE { nonStandard NonStandardParameter,
  alphanumeric GeneralString, ..., userInputSupportIndication UNSUPPORTED,
  signal UNSUPPORTED, signalUpdate UNSUPPORTED, extendedAlphanumeric UNSUPPORTED,
  encryptedAlphanumeric UNSUPPORTED, genericInformation UNSUPPORTED }
VendorIdentification ::= SEQUENCE { vendor NonStandardIdentifier,
  productNumber OCTET STRING (SIZE (1..256)) OPTIONAL,
  versionNumber OCTET STRING (SIZE (1..256)) OPTIONAL, ... }
)ASN";
}

const AsnSyntax& h245_syntax()
{
    static const AsnSyntax* syntax = [] {
        std::string error;
        return AsnSyntax::parse(h245_asn1_text(), &error).release();
    }();
    return *syntax;
}

bool h245_encode(const ValueTree& tree, int node, std::vector<uint8_t>& out, std::string* error)
{
    return per_encode(*h245_syntax().type("MultimediaSystemControlMessage"), tree, node,
        PerVariant::Aligned, out, error);
}

int h245_decode(std::span<const uint8_t> in, ValueTree& tree, std::string* error, size_t* used)
{
    static const int root_field = field_id("MultimediaSystemControlMessage");
    return per_decode(*h245_syntax().type("MultimediaSystemControlMessage"), in,
        PerVariant::Aligned, tree, -1, root_field, error, used);
}

} // namespace h324m
