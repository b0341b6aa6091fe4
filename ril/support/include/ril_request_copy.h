// Copies of the daemon's request payloads, made before a request is queued (the daemon's buffer
// lives only during onRequest), and their cleanups, which clear every byte before freeing.
// Records are the daemon's native structures: 32-bit ints and pointers of this machine's width,
// laid out with natural alignment; a payload shorter than its record is refused.
#ifndef ZJX_RIL_RIL_REQUEST_COPY_H
#define ZJX_RIL_RIL_REQUEST_COPY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_COPY_PAIR(name)                                                                        \
    void* copyRequest##name(void* data, size_t datalen);                                           \
    void cleanup##name(void* copy, size_t datalen);

RIL_COPY_PAIR(Void)
RIL_COPY_PAIR(Raw)
RIL_COPY_PAIR(Ints)
RIL_COPY_PAIR(String)
RIL_COPY_PAIR(Strings)
RIL_COPY_PAIR(IntString)
RIL_COPY_PAIR(Dial)
RIL_COPY_PAIR(DialExt)
RIL_COPY_PAIR(ZjxVideoDial)
RIL_COPY_PAIR(StartDtmf)
RIL_COPY_PAIR(CallForward)
RIL_COPY_PAIR(SIM_IO)
RIL_COPY_PAIR(ZjxRestrictedUiccIo)
RIL_COPY_PAIR(ZjxFacilityLock)
RIL_COPY_PAIR(ZjxPhonebookEntry)
RIL_COPY_PAIR(ZjxPreferredOperatorList)
RIL_COPY_PAIR(ZjxOperator)
RIL_COPY_PAIR(ZjxServiceCenterAddr)
RIL_COPY_PAIR(ZjxSendMessageFromStorage)
RIL_COPY_PAIR(ZjxVoiceMailNumber)
RIL_COPY_PAIR(ZjxManualResponse)
RIL_COPY_PAIR(ZjxEnterDataState)
RIL_COPY_PAIR(SCB)
RIL_COPY_PAIR(SmsWrite)
RIL_COPY_PAIR(ZjxTextModeParameters)
RIL_COPY_PAIR(Alarm)
RIL_COPY_PAIR(TFT)
RIL_COPY_PAIR(IMS)
RIL_COPY_PAIR(AuthType)
RIL_COPY_PAIR(DataCounter)
RIL_COPY_PAIR(ZjxPacketFilter)
RIL_COPY_PAIR(ZjxServiceProfileQuality)
RIL_COPY_PAIR(ZjxDataCall)
RIL_COPY_PAIR(CdmaSms)
RIL_COPY_PAIR(CdmaSmsAck)
RIL_COPY_PAIR(RilCdmaSmsWriteArgs)
RIL_COPY_PAIR(CdmaBrSmsCnf)
RIL_COPY_PAIR(GsmBrSmsCnf)
RIL_COPY_PAIR(ZjxUiccLogicalChannelAccess)

#undef RIL_COPY_PAIR

// Releases a QoS profile copy (seven ints, two strings, five ints) / a data-call copy.
void freeQosProfile(void* profile);
void freeDataCall(void* dataCall);

// The size of the record a copy function expects on this machine (0: no fixed record).
size_t requestRecordSize(const char* name);

#ifdef __cplusplus
}
#endif

#endif
