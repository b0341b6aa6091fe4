// The RTP reader of one stream: owns the stream's RTP socket, receives packets on the reception
// thread, checks them, files them in sequence order in its packet buffer, keeps the reception
// statistics and hands packets in order to the depacketizer through a packet source.
#ifndef M4RTPR_READER_H
#define M4RTPR_READER_H

#include "M4STACK_Net.h"
#include "M4TOOL_Buffer.h"

// A packet the reader rejected (component 0x15).
#define M4WAR_RTPR_REJECTED ((M4OSA_ERR)0x40150001)
#define M4ERR_RTPR_UNKNOWN_OPTION ((M4OSA_ERR)0x80000007)

#define M4RTPR_kStateOpened 256u
#define M4RTPR_kStateStarted 512u
#define M4RTPR_kStateClosed 768u

// Options (the value is a pointer; word values are 32-bit).
#define M4RTPR_kOptionRemoteRtp 0xC0150001u
#define M4RTPR_kOptionRtpFirstBuffer 0xC0150003u
#define M4RTPR_kOptionRtpSecondBuffer 0xC0150004u
#define M4RTPR_kOptionBufferSize 0xC0150007u
#define M4RTPR_kOptionLocks 0xC015000Bu
#define M4RTPR_kOptionLargestPacket 0xC015000Eu
#define M4RTPR_kOptionPayloadType 0xC015000Fu
#define M4RTPR_kOptionTtl 0xC0150030u
#define M4RTPR_kOptionRtpHandler 0x40150009u
#define M4RTPR_kOptionPacketSource 0x4015000Du
#define M4RTPR_kOptionBufferSummary 0x40150015u
#define M4RTPR_kOptionStatistics 0x40150016u
#define M4RTPR_kOptionLastSequence 0x40150033u
#define M4RTPR_kOptionFirstTimestamp 0x40150034u
// What came since the open or the last flush (32-bit word): M4RTPR_kSeenSequence once a
// packet's sequence number is in M4RTPR_kOptionLastSequence, M4RTPR_kSeenTimestamp once the
// first taken packet's time stamp is in M4RTPR_kOptionFirstTimestamp.
#define M4RTPR_kOptionPacketSeen 0x40150047u
#define M4RTPR_kSeenSequence 1u
#define M4RTPR_kSeenTimestamp 2u
#define M4RTPR_kOptionStartDummy 0x80150031u
#define M4RTPR_kOptionTransport 0x80150036u
#define M4RTPR_kOptionLowFactor 0x80150039u
#define M4RTPR_kOptionHighFactor 0x80150040u
#define M4RTPR_kOptionAbort 0x80150046u
#define M4RTPR_kOptionFrozenSince 0x40150042u
#define M4RTPR_kOptionLastStored 0x80150043u
#define M4RTPR_kOptionBufferFullNotice 0x80150020u
#define M4RTPR_kOptionBufferEmptyNotice 0x80150022u
// The buffer's notifications: the low and high ones set from an M4RTPR_BufferNotice, and the
// arm flag (a byte: 0 disarms, any other value arms) of each of the four.
#define M4RTPR_kOptionArmBufferFull 0x80150021u
#define M4RTPR_kOptionArmBufferEmpty 0x80150023u
#define M4RTPR_kOptionBufferLowNotice 0x80150024u
#define M4RTPR_kOptionArmBufferLow 0x80150025u
#define M4RTPR_kOptionBufferHighNotice 0x80150026u
#define M4RTPR_kOptionArmBufferHigh 0x80150027u
#define M4RTPR_kOptionRemoteRtcp 0xC0150002u
#define M4RTPR_kOptionRtcpBuffer 0xC0150005u
#define M4RTPR_kOptionRtcpInterval 0xC0150006u
#define M4RTPR_kOptionLastSdes 0xC0150014u
#define M4RTPR_kOptionNaduFrequency 0xC0150038u
#define M4RTPR_kOptionRtcpHandler 0x4015000Au
#define M4RTPR_kOptionBye 0x40150011u
#define M4RTPR_kOptionLastSenderReport 0x40150012u
#define M4RTPR_kOptionSendReport 0x80150037u
#define M4RTPR_kOptionNaduEnable 0x80150041u
#define M4RTPR_kOptionWaitForSenderReport 0x80150044u
#define M4RTPR_kOptionNaduReference 0x80150045u

// A malformed compound RTCP packet, or an SDES chunk without CNAME (ignored).
#define M4WAR_RTPR_BAD_RTCP ((M4OSA_ERR)0x40150002)

// The last sender report received: header word, sender SSRC, sender info and the last report
// block it carried (host order).
struct M4RTPR_SenderReport {
    M4OSA_UInt32 header;
    M4OSA_UInt32 ssrc;
    M4OSA_UInt32 ntpSeconds;
    M4OSA_UInt32 ntpFraction;
    M4OSA_UInt32 rtpTimestamp;
    M4OSA_UInt32 packetCount;
    M4OSA_UInt32 octetCount;
    M4OSA_UInt32 block[6];
};

struct M4RTPR_Member {
    M4OSA_UInt32 ssrc;
    M4OSA_UInt8 length;
    M4OSA_Char cname[256];
};

struct M4RTPR_Bye {
    M4OSA_UInt32 header;
    M4OSA_UInt32 ssrc;
    M4OSA_UInt8 reasonLength;
    M4OSA_Char reason[256];
};

struct M4RTPR_Sdes {
    M4OSA_UInt32 header;
    M4RTPR_Member member;
};

// One packet handed to the depacketizer; the payload points into the buffer until it is freed.
struct M4RTPR_Packet {
    M4OSA_UInt32 timestamp;
    M4OSA_UInt16 sequence;
    M4OSA_UInt16 header; // first 16 bits of the RTP header, host order
    M4OSA_UInt32 length;
    M4OSA_UInt8* payload;
};

typedef M4OSA_ERR (*M4RTPR_NextFct)(M4OSA_Context context, M4RTPR_Packet* packet);
typedef M4OSA_ERR (*M4RTPR_FreeFct)(M4OSA_Context context);

// Through this the depacketizer pulls packets strictly one at a time: next, free, next.
struct M4RTPR_PacketSource {
    M4OSA_Context context;
    M4RTPR_NextFct next;
    M4RTPR_FreeFct free;
};

// The stream's buffer mutex and statistics mutex with their operations (nine words; the last
// three are spare).
struct M4RTPR_Locks {
    M4OSA_Context bufferMutex;
    M4TOOL_BufferLockFct bufferLock;
    M4TOOL_BufferLockFct bufferUnlock;
    M4OSA_Context statsMutex;
    M4TOOL_BufferLockFct statsLock;
    M4TOOL_BufferLockFct statsUnlock;
    M4OSA_Void* spare[3];
};

// The record of a buffer-low or buffer-high notification, three 32-bit words as the stack's
// options carry them. A word cannot hold a pointer here, so the callback and its context are
// handles (M4RTPR_addNoticeCallback, M4RTPR_addNoticeContext; 0 = none): the reader resolves
// them when it takes the record, after which the caller may remove them (the stack keeps a
// stream's records and hands them to each reader the stream opens at its set-up, so through
// the stack they must live until the streams are set up). A callback runs on the reception
// thread with the buffer's lock held; it fires once until armed again.
struct M4RTPR_BufferNotice {
    M4OSA_UInt32 callback;
    M4OSA_UInt32 threshold; // bytes
    M4OSA_UInt32 context;
};
static_assert(sizeof(M4RTPR_BufferNotice) == 12, "three words");

// A handle for a notification callback or context (0 when none can be given).
M4OSA_UInt32 M4RTPR_addNoticeCallback(M4TOOL_BufferNotify callback);
M4OSA_UInt32 M4RTPR_addNoticeContext(M4OSA_Context context);
M4OSA_Void M4RTPR_removeNoticeCallback(M4OSA_UInt32 handle);
M4OSA_Void M4RTPR_removeNoticeContext(M4OSA_UInt32 handle);

struct M4RTPR_Context;

[[nodiscard]] M4OSA_ERR M4RTPR_open(M4RTPR_Context** reader, const M4STACK_NetAddress* local,
    const M4STACK_NetFunctions* net, M4OSA_UInt32 clockRate);
[[nodiscard]] M4OSA_ERR M4RTPR_start(M4RTPR_Context* reader);
[[nodiscard]] M4OSA_ERR M4RTPR_close(M4RTPR_Context* reader);
[[nodiscard]] M4OSA_ERR M4RTPR_getState(M4RTPR_Context* reader, M4OSA_UInt32* state);
[[nodiscard]] M4OSA_ERR M4RTPR_getOption(
    M4RTPR_Context* reader, M4OSA_UInt32 id, M4OSA_Void* value);
[[nodiscard]] M4OSA_ERR M4RTPR_setOption(
    M4RTPR_Context* reader, M4OSA_UInt32 id, M4OSA_Void* value);

// Files an RTP packet that came by another way than the reader's socket (a data frame of an
// interleaved RTSP connection), checked and ordered as a received datagram is. The reader must
// be started; M4WAR_RTPR_REJECTED for a packet longer than its largest, M4WAR_BUFFER_FULL
// when the buffer has no room (the packet is dropped).
[[nodiscard]] M4OSA_ERR M4RTPR_fileRTPpacket(
    M4RTPR_Context* reader, const M4OSA_UInt8* data, M4OSA_UInt32 length);

// Reads a compound RTCP packet that came by another way than the reader's RTCP socket (a data
// frame of an interleaved RTSP connection) as a received datagram is read: sender reports,
// SDES and BYE. The RTCP side must be open; M4WAR_RTPR_BAD_RTCP for a malformed packet or one
// longer than a datagram the RTCP socket would take.
[[nodiscard]] M4OSA_ERR M4RTPR_fileRTCPpacket(
    M4RTPR_Context* reader, const M4OSA_UInt8* data, M4OSA_UInt32 length);

// The packet source operations.
[[nodiscard]] M4OSA_ERR M4RTPR_nextRTPpacket(M4OSA_Context reader, M4RTPR_Packet* packet);
[[nodiscard]] M4OSA_ERR M4RTPR_freeRTPpacket(M4OSA_Context reader);

// Drops everything buffered and rejects packets until a sequence threshold is set.
[[nodiscard]] M4OSA_ERR M4RTPR_flush(M4RTPR_Context* reader);
// Milliseconds since the last packet was stored (the frozen-stream measure).
M4OSA_UInt32 M4RTPR_RTPFrozenSince(M4RTPR_Context* reader);
[[nodiscard]] M4OSA_ERR M4RTPR_setSeqThreshold(M4RTPR_Context* reader, M4OSA_UInt16 sequence);
// Drops buffered packets numbered below sequence.
[[nodiscard]] M4OSA_ERR M4RTPR_NextPacketUpToSeq(M4RTPR_Context* reader, M4OSA_UInt16 sequence);

// Opens the RTCP socket (and sends the start report when the start-dummy flag is set).
[[nodiscard]] M4OSA_ERR M4RTPR_startRTCP(M4RTPR_Context* reader);

// The reactor's read callbacks of the RTP and RTCP sockets.
M4OSA_ERR M4RTPR_ReaderRTP(M4OSA_Context reader);
M4OSA_ERR M4RTPR_ReaderRTCP(M4OSA_Context reader);
// Checks one received packet (M4WAR_RTPR_REJECTED when it is not taken); exposed for the
// fuzz target.
M4OSA_ERR M4RTPR_IsValidPacket(
    M4RTPR_Context* reader, const M4OSA_UInt8* packet, M4OSA_UInt32 length);

#endif
