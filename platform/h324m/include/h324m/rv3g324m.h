/* The 3G-324M protocol stack interface as the video-call engine calls it: the stack instance
 * built from a configuration source, calls with their H.223 data path, logical channels, the
 * H.245 value tree and the event tables through which the stack reports. Every handle is an
 * opaque pointer; results are 0 for success and negative for failure unless said otherwise. */
#ifndef H324M_RV3G324M_H
#define H324M_RV3G324M_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int RvStatus;
typedef int RvBool;
typedef int32_t RvInt32;
typedef uint32_t RvUint32;
typedef uint16_t RvUint16;
typedef uint8_t RvUint8;
typedef int RvPvtNodeId;  /* value-tree node, negative for none */
typedef int RvPstFieldId; /* field name id */
typedef int RvPstNodeId;

#define RV_OK 0
#define RV_ERROR_UNKNOWN (-1)
#define RV_ERROR_BADPARAM (-3)
#define RV_ERROR_NULLPTR (-4)
#define RV_ERROR_OUTOFRESOURCES (-5)
#define RV_ERROR_ILLEGAL_ACTION (-6)
#define RV_PVT_INVALID_NODEID (-1)
#define RV_PST_LAST_TOKEN (-555)

typedef struct HAPP__* HAPP;         /* stack instance */
typedef struct HCALL__* HCALL;       /* stack call */
typedef struct HAPPCALL__* HAPPCALL; /* the application's call handle */
typedef struct HCHAN__* HCHAN;       /* stack logical channel */
typedef struct HAPPCHAN__* HAPPCHAN; /* the application's channel handle */
typedef struct HPVT__* HPVT;         /* value tree */
typedef struct HPST__* HPST;         /* syntax (a type of the H.245 module) */
typedef struct HCFGSRC__* HCFGSRC;   /* configuration source */

/* ---- Instance ---------------------------------------------------------------------------- */

RvStatus Rv3G324mInit(void);
RvStatus Rv3G324mEnd(void);

/* A configuration source over the application's line reader: open and close are called once
 * around the reading; readLine copies one line (without its line end, zero-terminated, at
 * most size - 1 characters) and returns 0, or -1 after the last line. */
typedef int (*ciVirtualOpenCallback)(void* context);
typedef int (*ciVirtualReadLineCallback)(void* context, char* buffer, int size);
typedef int (*ciVirtualCloseCallback)(void* context);
HCFGSRC ciCreateVirtualFileSource(void* context, ciVirtualOpenCallback open,
    ciVirtualReadLineCallback readLine, ciVirtualCloseCallback close);
/* A configuration source over a file in the value-tree text format. */
HCFGSRC ciCreateFileSource(const char* path);

/* Builds an instance from the configuration (the source is consumed, also on failure). */
RvStatus Rv3G324mConstruct(HCFGSRC source, HAPP* hApp);
RvStatus Rv3G324mDestruct(HAPP hApp);

RvStatus Rv3G324mAttachThread(HAPP hApp, const char* threadName);
RvStatus Rv3G324mDetachThread(HAPP hApp);
/* Runs due timers and raises the events they cause. */
RvStatus Rv3G324mProcessEvents(HAPP hApp);

/* ---- Event tables (slots in this order; an empty slot is not called) -------------------- */

/* Call states and their modes. */
typedef enum {
    Rv3G324mCallStateSynchronized = 0,
    Rv3G324mCallStateConnected = 1,
    Rv3G324mCallStateConnectedChannels = 2,
    Rv3G324mCallStateDisconnected = 3,
    Rv3G324mCallStateIdle = 4,
    Rv3G324mCallStateResetting = 5,
    Rv3G324mCallStateLostSynch = 6
} Rv3G324mCallState;
typedef enum {
    Rv3G324mCallStateModeDisconnectedLocal = 0,
    Rv3G324mCallStateModeDisconnectedUnknown = 1,
    Rv3G324mCallStateModeDisconnectedUnSynchronized = 2,
    Rv3G324mCallStateModeSynchronizedMuxLevel0 = 3,
    Rv3G324mCallStateModeSynchronizedMuxLevel1 = 4,
    Rv3G324mCallStateModeSynchronizedMuxLevel2 = 5,
    Rv3G324mCallStateModeSynchronizedMuxLevel3 = 6,
    Rv3G324mCallStateModeSynchronizedMuxLevel2OptHeader = 7,
    Rv3G324mCallStateModeSynchronizedMuxLevel3OptHeader = 8
} Rv3G324mCallStateMode;

typedef struct {
    int (*Rv3G324mEvCallStateChanged)(HAPPCALL haCall, HCALL hsCall, int state, int mode); /* 0 */
    /* 1, 2: every H.245 message before it is sent (the handler may edit it; a result of 1,
     * or deleting the node, keeps it from being sent) and every message received (a result of
     * 1 makes the stack ignore it). */
    int (*Rv3G324mEvCallSendMessage)(HAPPCALL haCall, HCALL hsCall, RvPvtNodeId message);
    int (*Rv3G324mEvCallReceiveMessage)(HAPPCALL haCall, HCALL hsCall, RvPvtNodeId message);
    void (*reserved3)(void);
    void (*reserved4)(void);
    void (*reserved5)(void);
    /* 6: the stack is done with a buffer given to Rv3G324mCallLogicalChannelSendData. */
    int (*Rv3G324mEvCallLogicalChannelReleaseSendBuffer)(HAPPCALL haCall, HCALL hsCall,
        HAPPCHAN haChan, HCHAN hsChan, RvUint8* buffer, RvUint32 size);
    void (*reserved7)(void);
    void (*reserved8)(void);
    void (*reserved9)(void);
    /* 10: one AL-SDU received on a logical channel, with its adaptation-layer sequence number
     * (-1 without one) and whether its CRC failed. */
    int (*Rv3G324mEvMediaCallLogicalChannelReceivedDataExt)(HAPPCALL haCall, HCALL hsCall,
        HAPPCHAN haChan, HCHAN hsChan, RvUint8* data, RvUint32 size, RvInt32 sequenceNumber,
        RvBool isCorrupted);
    void (*reserved11)(void);
    void (*reserved12)(void);
    void (*reserved13)(void);
    void (*reserved14)(void);
    void (*reserved15)(void);
    void (*reserved16)(void);
    void (*reserved17)(void);
    void (*reserved18)(void);
} Rv3G324mCallEvHandlers;

/* Channel states and modes. */
typedef enum {
    cmChannelStateDialtone = 0,
    cmChannelStateRingBack = 1,
    cmChannelStateConnected = 2,
    cmChannelStateDisconnected = 3,
    cmChannelStateIdle = 4,
    cmChannelStateOffering = 5
} cmChannelState_e;
typedef enum {
    cmChannelStateModeOn = 0,
    cmChannelStateModeOff = 1,
    cmChannelStateModeDisconnectedLocal = 2,
    cmChannelStateModeDisconnectedRemote = 3,
    cmChannelStateModeDisconnectedMasterSlaveConflict = 4,
    cmChannelStateModeDuplex = 5,
    cmChannelStateModeDisconnectedReasonUnknown = 6,
    cmChannelStateModeDisconnectedReasonReopen = 7,
    cmChannelStateModeDisconnectedReasonReservationFailure = 8,
    cmChannelStateModeReconfigured = 9
} cmChannelStateMode_e;

typedef struct {
    int (*cmEvChannelStateChanged)(HAPPCHAN haChan, HCHAN hsChan, int state, int mode); /* 0 */
    void (*reserved1)(void);
    int (*cmEvChannelMaxSkew)(
        HAPPCHAN haChan1, HCHAN hsChan1, HAPPCHAN haChan2, HCHAN hsChan2, RvUint32 skew); /* 2 */
    int (*cmEvChannelParameters)(HAPPCHAN haChan, HCHAN hsChan, const char* channelName); /* 3 */
    int (*cmEvChannelVideoFastUpdatePicture)(HAPPCHAN haChan, HCHAN hsChan);              /* 4 */
    int (*cmEvChannelVideoFastUpdateGOB)(
        HAPPCHAN haChan, HCHAN hsChan, int firstGOB, int numberOfGOBs); /* 5 */
    int (*cmEvChannelVideoFastUpdateMB)(
        HAPPCHAN haChan, HCHAN hsChan, int firstGOB, int firstMB, int numberOfMBs); /* 6 */
    /* 7: an incoming channel's data type (1 audio, 2 video, 3 data). */
    int (*cmEvChannelHandle)(
        HAPPCHAN haChan, HCHAN hsChan, RvPvtNodeId dataTypeHandle, int capDataType);
    /* 8: status 0: the remote asks to close this channel (answer with cmChannelClose or
     * cmChannelRequestCloseReject). */
    int (*cmEvChannelRequestCloseStatus)(HAPPCHAN haChan, HCHAN hsChan, int status);
    int (*cmEvChannelTSTO)(
        HAPPCHAN haChan, HCHAN hsChan, RvInt32 isCommand, RvInt32 tradeoffValue); /* 9 */
    /* 10: status 0: the remote asks to loop this channel's media back. */
    int (*cmEvChannelMediaLoopStatus)(HAPPCHAN haChan, HCHAN hsChan, int status);
    void (*reserved11)(void);
    void (*reserved12)(void);
    void (*reserved13)(void);
    int (*cmEvChannelRecvMessage)(HAPPCHAN haChan, HCHAN hsChan, RvPvtNodeId message); /* 14 */
    int (*cmEvChannelSendMessage)(HAPPCHAN haChan, HCHAN hsChan, RvPvtNodeId message); /* 15 */
    void (*reserved16)(void);
    void (*reserved17)(void);
} cmChanEvent;

/* Capability exchange results, master/slave results. */
typedef enum { cmCapAccept = 1, cmCapReject = 2, cmCapTimeout = 3 } cmCapStatus;
typedef enum { cmMSError = 0, cmMSSlave = 1, cmMSMaster = 2 } cmMSStatus;

typedef struct {
    int (*cmEvCallCapabilities)(HAPPCALL haCall, HCALL hsCall, RvPvtNodeId capabilitySet); /* 0 */
    void (*reserved1)(void);
    int (*cmEvCallNewChannel)(
        HAPPCALL haCall, HCALL hsCall, HCHAN hsChan, HAPPCHAN* lphaChan);                /* 2 */
    int (*cmEvCallCapabilitiesResponse)(HAPPCALL haCall, HCALL hsCall, RvUint32 status); /* 3 */
    int (*cmEvCallMasterSlaveStatus)(HAPPCALL haCall, HCALL hsCall, RvUint32 status);    /* 4 */
    void (*reserved5)(void);
    /* 6: the delay in milliseconds, negative when the request timed out. */
    int (*cmEvCallRoundTripDelay)(HAPPCALL haCall, HCALL hsCall, RvInt32 delay);
    int (*cmEvCallUserInput)(HAPPCALL haCall, HCALL hsCall, RvPvtNodeId userInputId); /* 7 */
    int (*cmEvCallRequestMode)(
        HAPPCALL haCall, HCALL hsCall, int status, RvPvtNodeId nodeId); /* 8 */
    void (*reserved9)(void);
    void (*reserved10)(void);
    int (*cmEvCallMasterSlave)(HAPPCALL haCall, HCALL hsCall, RvUint32 terminalType,
        RvUint32 statusDeterminationNumber); /* 11 */
    void (*reserved12)(void);
    int (*cmEvCallMultiplexEntryResponse)(
        HAPPCALL haCall, HCALL hsCall, RvBool success, RvBool validDescriptors); /* 13 */
    int (*cmEvCallMultiplexEntry)(HAPPCALL haCall, HCALL hsCall);                /* 14 */
    void (*reserved15)(void);
    void (*reserved16)(void);
} cmControlEvent;

RvStatus Rv3G324mCallSetEvHandlers(HAPP hApp, const Rv3G324mCallEvHandlers* handlers, int size);
RvStatus cmSetChannelEventHandler(HAPP hApp, const cmChanEvent* handlers, int size);
RvStatus cmSetControlEventHandler(HAPP hApp, const cmControlEvent* handlers, int size);

/* ---- Calls ------------------------------------------------------------------------------- */

/* Call parameters. */
typedef enum {
    Rv3G324mCallParamMultipleMessagesInPdu = 0,
    Rv3G324mCallParamMuxLevelSyncTimeout = 1, /* milliseconds */
    Rv3G324mCallParamWnsrp = 2,               /* set: WNSRP for sending; read: WNSRP in use */
    Rv3G324mCallParamMuxLevel = 3,
    Rv3G324mCallParamMaxPduSize = 4,
    Rv3G324mCallParamSrpRetransmissions = 5,
    Rv3G324mCallParamNsrpRetransmissions = 6 /* extra immediate copies of each command frame */
} Rv3G324mCallParam;

/* Mux levels given to Rv3G324mCallSetMuxLevel. */
typedef enum {
    Rv3G324mMuxLevel0 = 0,
    Rv3G324mMuxLevel1 = 1,
    Rv3G324mMuxLevel1DoubleFlag = 2,
    Rv3G324mMuxLevel2 = 3,
    Rv3G324mMuxLevel2OptionalHeader = 4,
    Rv3G324mMuxLevel3 = 5
} Rv3G324mMuxLevel;

RvStatus Rv3G324mCallConstruct(HAPP hApp, HAPPCALL haCall, HCALL* hsCall);
RvStatus Rv3G324mCallDestruct(HCALL hsCall);
RvStatus Rv3G324mCallSetParam(HCALL hsCall, int param, RvInt32 value);
RvStatus Rv3G324mCallGetParam(HCALL hsCall, int param, RvInt32* value);
RvStatus Rv3G324mCallSetStreamingBuffer(HCALL hsCall, RvUint8* buffer, RvUint32 size);
RvStatus Rv3G324mCallSetMuxLevel(HCALL hsCall, int muxLevel, RvUint32 maxPduSize);
/* Starts level synchronisation; the H.245 procedures follow on their own. */
RvStatus Rv3G324mCallOpen(HCALL hsCall);
/* Ends the call with endSessionCommand; the call goes Disconnected, then Idle. */
RvStatus Rv3G324mCallDrop(HCALL hsCall);
/* The circuit is gone: Disconnected and Idle without a word to the remote. */
RvStatus Rv3G324mCallDisconnected(HCALL hsCall);

/* Counters of a call: 45 32-bit words (180 bytes). */
typedef struct {
    RvUint32 outBytes, outStuffing, outMuxPduBytes, outMuxPdus, outMediaBytes, outMediaPackets;
    RvUint32 inBytes, inStuffing, inMuxPduBytes, inMuxPdus, inMediaBytes, inMediaPackets;
    RvUint32 crcErrors, controlRetransmissions;
    RvUint32 reserved[31];
} Rv3G324mCallStatistics;
RvStatus Rv3G324mCallGetStatistics(HCALL hsCall, Rv3G324mCallStatistics* statistics);

/* Data path: Send fills *size bytes (in: wanted, out: given) of the outgoing stream; Receive
 * takes bytes that arrived. */
RvStatus Rv3G324mCallSend(HCALL hsCall, RvUint8* buffer, RvUint32* size);
RvStatus Rv3G324mCallReceive(HCALL hsCall, const RvUint8* buffer, RvUint32 size);
/* Queues one AL-SDU: 0 (the buffer is the caller's again at the release event) or -2 (the
 * channel's queue is full, or its multiplex table entry is not agreed yet). */
RvStatus Rv3G324mCallLogicalChannelSendData(
    HCALL hsCall, HCHAN hsChan, RvUint8* buffer, RvUint16 size);
RvStatus Rv3G324mCallLogicalChannelClear(HCALL hsCall, HCHAN hsChan);

/* ---- H.245 ------------------------------------------------------------------------------- */

HPVT Rv3G324mGetValTree(HAPP hApp);
RvPvtNodeId cmGetH245ConfigurationHandle(HAPP hApp);
/* The MultimediaSystemControlMessage syntax. */
HPST cmEmGetH245Syntax(HAPP hApp);

int cmCallMasterSlaveStatus(HCALL hsCall); /* 1 slave, 2 master, negative undetermined */

/* A capability of a set, as the capability table lists it. */
typedef enum {
    cmCapEmpty = 0,
    cmCapAudio = 1,
    cmCapVideo = 2,
    cmCapData = 3,
    cmCapNonStandard = 4,
    cmCapUserInput = 5
} cmCapDataType;
typedef enum { cmCapReceive = 1, cmCapTransmit = 2, cmCapReceiveAndTransmit = 3 } cmCapDirection;
typedef struct {
    const char* name;             /* e.g. "h263VideoCapability" */
    RvInt32 capabilityId;         /* capabilityTableEntryNumber */
    RvPvtNodeId capabilityHandle; /* the node under the direction (e.g. h263VideoCapability) */
    int direction;                /* cmCapDirection */
    int type;                     /* cmCapDataType */
} cmCapStruct;
/* Fills capabilities (up to capabilitiesSize records, in capability table order, a record with
 * a null name after the last when there is room) and descriptors (up to descriptorsSize
 * pointers into capabilities: the first capability descriptor's alternative sets in order,
 * each set ended by a null pointer, the list ended by a second null); capabilitySet
 * (optional) receives the terminalCapabilitySet node. Returns the number of capabilities, or
 * a negative error (the remote set exists once it was received). */
RvStatus cmCallGetLocalCapabilities(HCALL hsCall, cmCapStruct* capabilities, int capabilitiesSize,
    cmCapStruct** descriptors, int descriptorsSize, RvPvtNodeId* capabilitySet);
RvStatus cmCallGetRemoteCapabilities(HCALL hsCall, cmCapStruct* capabilities, int capabilitiesSize,
    cmCapStruct** descriptors, int descriptorsSize, RvPvtNodeId* capabilitySet);

/* Channel parameters (see the engine's use: 0 forward and 1 reverse data type nodes, 1000 AL,
 * 1001 segmentable, 1002 AL1 framed, 1003 AL2 sequence numbers, 1004 AL3 control octets,
 * 1005 AL3 send buffer size, 1006 audio mode, 1007 video bit rate, 1008 reserved, 1009
 * reverse data type is nullData). */
RvStatus cmChannelNew(HCALL hsCall, HAPPCHAN haChan, HCHAN* hsChan);
RvStatus cmChannelOpen(
    HCHAN hsChan, const char* channelName, HCHAN hsChanSameSession, HCHAN hsChanAssociated);
RvStatus cmChannelAnswer(HCHAN hsChan);
/* reason: index of the OpenLogicalChannelReject cause. */
RvStatus cmChannelRejectReason(HCHAN hsChan, int reason);
RvStatus cmChannelClose(HCHAN hsChan);
RvStatus cmChannelDuplex(HCHAN hsChan);
int cmChannelIsDuplex(HCHAN hsChan);
RvStatus cmChannelGetOrigin(HCHAN hsChan, RvBool* origin); /* origin 1: opened here */
int cmChannelGetNumber(HCHAN hsChan);
RvStatus cmChannelSetParam(HCHAN hsChan, int param, RvInt32 value, const char* data);
RvStatus cmChannelGetParam(HCHAN hsChan, int param, RvInt32* value, char* data);
RvStatus cmChannelRequestClose(HCHAN hsChan, int reason);
RvStatus cmChannelRequestCloseReject(HCHAN hsChan);
RvStatus cmChannelVideoFastUpdatePicture(HCHAN hsChan);
RvStatus cmChannelVideoFastUpdateGOB(HCHAN hsChan, int firstGOB, int numberOfGOBs);
RvStatus cmChannelTSTOCommand(HCHAN hsChan, int tradeoffValue);
RvStatus cmChannelTSTOIndication(HCHAN hsChan, int tradeoffValue);
RvStatus cmChannelH223MaxSkew(HCHAN hsChan1, HCHAN hsChan2, RvUint32 skew);

RvStatus cmCallRoundTripDelay(HCALL hsCall, RvInt32 maxDelay);
RvStatus cmCallRequestModeReject(HCALL hsCall, const char* cause);
RvStatus Rv3G324mCallSendMultiplexEntryTable(HCALL hsCall);
/* Sends a multiplexEntrySend whose descriptors are those under the given node. */
RvStatus cmCallMultiplexEntrySend(HCALL hsCall, RvPvtNodeId descriptors);
RvStatus Rv3G324mCallSendMaxH223MuxPduSize(HCALL hsCall, RvUint16 size);
/* Asks the remote to send at another mux level (Rv3G324mMuxLevel coding; level 3 cannot be
 * asked for). doubleFlag: 0 nothing more, 1 also start, 2 also stop the Annex A double flag
 * (a second command). */
RvStatus Rv3G324mCallSendH223MultiplexReconfiguration(
    HCALL hsCall, int muxLevel, RvUint32 maxPduSize, int doubleFlag);
/* Sends a whole MultimediaSystemControlMessage tree. */
RvStatus Rv3G324mCallSendMessage(HCALL hsCall, RvPvtNodeId message);
/* Message kinds of cmBuildMultimediaSystemControlMessage. */
typedef enum {
    cmMsgEmpty = 0, /* only the MultimediaSystemControlMessage root */
    cmMsgMiscellaneousCommand = 40,
    cmMsgMiscellaneousIndication = 59,
    cmMsgFunctionNotSupported = 65,
    cmMsgVendorIdentification = 66
} cmH245MessageKind;
/* A new MultimediaSystemControlMessage of the kind: root gets its root, message the node of
 * the kind's own message (to fill in); kinds that name a logical channel take lcn. */
RvStatus cmBuildMultimediaSystemControlMessage(
    HAPP hApp, int kind, int lcn, RvPvtNodeId* root, RvPvtNodeId* message);

typedef struct {
    RvUint8 objectLength; /* 0: a T.35 code */
    char object[128];     /* object identifier content octets */
    RvUint8 t35CountryCode;
    RvUint8 t35Extension;
    RvUint16 manufacturerCode;
} cmNonStandardIdentifier;
RvStatus Rv3G324mCallSendVendorIdentification(HCALL hsCall, const cmNonStandardIdentifier* vendor,
    const RvUint8* productNumber, RvUint16 productNumberLength, const RvUint8* versionNumber,
    RvUint16 versionNumberLength);

typedef enum {
    cmUserInputNonStandard = 0,
    cmUserInputAlphanumeric = 1,
    cmUserInputSupport = 2,
    cmUserInputSignal = 3,
    cmUserInputSignalUpdate = 4,
    cmUserInputExtendedAlphanumeric = 5,
    cmUserInputEncryptedAlphanumeric = 6,
    cmUserInputUnknown = -1
} cmUserInputIndication;
RvPvtNodeId cmUserInputBuildAlphanumeric(HAPP hApp, const char* text, int length);
RvPvtNodeId cmUserInputBuildNonStandard(
    HAPP hApp, const cmNonStandardIdentifier* identifier, const char* data, int length);
RvStatus cmCallSendUserInput(HCALL hsCall, RvPvtNodeId userInput);
/* The kind of a userInput node and, for its content, the node of the text or parameter. */
RvPvtNodeId cmUserInputGetDetail(HAPP hApp, RvPvtNodeId userInput, cmUserInputIndication* kind);
RvStatus cmNonStandardParameterGet(HAPP hApp, RvPvtNodeId nonStandard,
    cmNonStandardIdentifier* identifier, char* data, RvInt32* length);

/* ---- Value tree -------------------------------------------------------------------------- */

RvPvtNodeId pvtGetNodeIdByPath(HPVT hVal, RvPvtNodeId root, const char* path);
RvPvtNodeId pvtGetChildByFieldId(
    HPVT hVal, RvPvtNodeId parent, RvPstFieldId fieldId, RvInt32* value, RvBool* isString);
RvPvtNodeId pvtGet(HPVT hVal, RvPvtNodeId node, RvPstFieldId* fieldId, RvPstNodeId* synNodeId,
    RvInt32* value, RvBool* isString);
/* string non-null: the node takes value bytes of it. fieldId -1 keeps the node's name. */
RvStatus pvtSet(
    HPVT hVal, RvPvtNodeId node, RvPstFieldId fieldId, RvInt32 value, const char* string);
RvPvtNodeId pvtAdd(HPVT hVal, RvPvtNodeId parent, RvPstFieldId fieldId, RvInt32 value,
    const char* string, int* index);
RvPvtNodeId pvtAddRoot(HPVT hVal, HPST syntax, RvInt32 value, const char* string);
/* Copies the subtree src of srcVal under parent. */
RvPvtNodeId pvtAddTree(HPVT hVal, RvPvtNodeId parent, HPVT srcVal, RvPvtNodeId src);
RvStatus pvtDeleteDbg(HPVT hVal, RvPvtNodeId node, const char* file, int line);
#define pvtDelete(hVal, node) pvtDeleteDbg((hVal), (node), __FILE__, __LINE__)
RvPvtNodeId pvtSetByPath(
    HPVT hVal, RvPvtNodeId root, const char* path, RvInt32 value, const char* string);
RvPvtNodeId pvtGetByPath(HPVT hVal, RvPvtNodeId root, const char* path, RvPstFieldId* fieldId,
    RvInt32* value, RvBool* isString);
RvPvtNodeId pvtParent(HPVT hVal, RvPvtNodeId node);
RvPvtNodeId pvtChild(HPVT hVal, RvPvtNodeId node);
RvPvtNodeId pvtBrother(HPVT hVal, RvPvtNodeId node);
int pvtNumChilds(HPVT hVal, RvPvtNodeId node);
/* Copies up to length bytes of a string node; returns its full length or negative. */
RvInt32 pvtGetString(HPVT hVal, RvPvtNodeId node, RvInt32 length, char* buffer);
/* Builds (or finds) the path of field ids (ended by RV_PST_LAST_TOKEN) under parent and sets
 * the last node's value. */
RvPvtNodeId pvtBuildByFieldIds(
    HPVT hVal, RvPvtNodeId parent, const RvPstFieldId* path, RvInt32 value, const char* string);
RvStatus pvtPrintStd(HPVT hVal, RvPvtNodeId node, int logSource);

HPST pstConstruct(HPST syntax, const char* path);
RvStatus pstDestruct(HPST syntax);
RvStatus pstGetFieldName(HPST syntax, RvPstFieldId fieldId, int length, char* buffer);
RvPstFieldId pstGetFieldId(HPST syntax, const char* name);

/* An object identifier's content octets as text in named form ("itu-t recommendation h 245
 * 1 0 0"); returns the text length or negative. */
int utlDecodeOID(int oidSize, const char* oid, int bufferSize, char* buffer);

/* ---- Log ----------------------------------------------------------------------------------- */

/* The stack's message log: sources are module names ("H245", "CALL", "CHANNEL", "MUX", or
 * "*" for all), written through the notification hook up to the debug level. */
RvStatus msOpen(void);
RvStatus msClose(void);
RvStatus msFile(const char* name);
RvStatus msSinkAdd(const char* sink);
RvStatus msSetDebugLevel(int level);
RvStatus msAdd(const char* module, int level);
RvStatus msDelete(const char* module);
/* The hook gets a format and its arguments (the hook formats the line). */
typedef void (*msNotifyFunc)(const char* format, ...);
RvStatus msSetStackNotify(msNotifyFunc notify);

#ifdef __cplusplus
}
#endif

#endif
