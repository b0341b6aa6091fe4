// The RTP reader's context, shared by its RTP side (M4RTPR_Reader.cpp) and its RTCP side
// (M4RTPR_Rtcp.cpp).
#ifndef M4RTPR_CONTEXT_H
#define M4RTPR_CONTEXT_H

#include "M4RTPR_Reader.h"

#include "M4OSA_Clock.h"

#include <cstdint>

// The tag of a live reader context (its component).
constexpr M4OSA_UInt32 M4RTPR_kReaderTag = 21;

struct M4RTPR_Context {
    M4OSA_UInt32 tag;
    M4OSA_UInt32 state;
    M4STACK_SocketHandler rtpHandler;
    M4RTPR_PacketSource source;
    M4OSA_UInt32 rtpSecondBuffer;
    M4OSA_UInt32 rtpFirstBuffer;
    M4STACK_NetAddress localRtp;
    M4STACK_NetAddress remoteRtp;
    M4STACK_NetFunctions net;
    M4OSA_UInt32 bufferSize;
    M4TOOL_Buffer* buffer;
    M4RTPR_Locks locks;
    M4OSA_UInt32 clockRate;
    // Sequence state after RFC 3550's reception algorithm.
    M4OSA_UInt32 probation;
    M4OSA_UInt16 maxSeq;
    M4OSA_UInt32 cycles;
    M4OSA_UInt32 baseSeq;
    M4OSA_UInt32 badSeq;
    M4OSA_UInt32 received;
    double jitter;
    int64_t lastTransit;
    M4OSA_Bool haveTransit;
    M4OSA_UInt32 timeBase; // 0: not set
    M4OSA_UInt32 firstTimestamp;
    M4OSA_UInt32 expectedSsrc;
    M4OSA_UInt8 payloadType;
    M4OSA_UInt16 lastHandedSeq;
    M4OSA_UInt32 lastHandedTimestamp;
    M4OSA_UInt32 ttl;
    M4OSA_Bool startDummy;
    M4OSA_Bool flushing;
    M4OSA_UInt16 seqThreshold;
    M4OSA_Bool wrapped;
    M4OSA_UInt16 lastReceivedSeq;
    M4OSA_Bool sequenceSeen; // lastReceivedSeq is a packet's since the open or the last flush
    M4OSA_UInt32 lastTimestamp;
    M4OSA_UInt32 transport;
    M4OSA_Bool dropping;
    double lowFactor;
    double highFactor;
    M4OSA_UInt8* emergency;
    M4OSA_UInt32 largest;
    M4OSA_UInt32 lastStoredMs;
    volatile M4OSA_Bool abort;

    // The RTCP side.
    M4STACK_SocketHandler rtcpHandler;
    M4OSA_UInt32 rtcpBufferValue;
    M4STACK_NetAddress localRtcp;
    M4STACK_NetAddress remoteRtcp;
    M4RTPR_SenderReport lastSR;
    M4RTPR_Bye lastBye;
    M4RTPR_Sdes lastSdes;
    M4OSA_UInt32 ownSsrc;
    M4OSA_UInt32 expectedPrior;
    M4OSA_UInt32 receivedPrior;
    M4OSA_UInt32 srArrival;
    M4RTPR_Member* members;
    M4OSA_UInt8 memberCapacity;
    M4OSA_UInt8 memberCount;
    M4OSA_UInt32 nextDeadline;
    M4OSA_UInt32 rtcpInterval;
    M4OSA_UInt32 rtcpAreaSize; // each half
    M4OSA_UInt8* rtcpArea;
    M4OSA_Bool rtcpSent;
    M4OSA_Bool byeSent;
    M4OSA_Bool naduEnable;
    M4OSA_UInt32 naduFrequency;
    M4OSA_UInt32 reportCounter;
    M4OSA_Bool waitForSR;
    M4OSA_UInt32 naduReference;
};

// The OS clock in the given units per second. Scales above 10000 only add a warning; the value
// is computed all the same.
inline M4OSA_UInt32 M4RTPR_NowIn(M4OSA_UInt32 scale)
{
    M4OSA_Int32 t = 0;
    (void)M4OSA_clockGetTime(&t, scale);
    return static_cast<M4OSA_UInt32>(t);
}

// Holds the reader's statistics lock, when the caller gave one, for a scope.
struct M4RTPR_StatsLock {
    M4RTPR_Context* r;
    explicit M4RTPR_StatsLock(M4RTPR_Context* reader) : r(reader)
    {
        if (r->locks.statsMutex != nullptr) {
            (void)r->locks.statsLock(r->locks.statsMutex); // waits without limit
        }
    }
    ~M4RTPR_StatsLock()
    {
        if (r->locks.statsMutex != nullptr) {
            (void)r->locks.statsUnlock(r->locks.statsMutex);
        }
    }
    M4RTPR_StatsLock(const M4RTPR_StatsLock&) = delete;
    M4RTPR_StatsLock& operator=(const M4RTPR_StatsLock&) = delete;
};

// The RTCP side of the reader (M4RTPR_Rtcp.cpp).
M4OSA_ERR M4RTPR_OpenRTCP(M4RTPR_Context* reader);
M4OSA_ERR M4RTPR_CloseRTCP(M4RTPR_Context* reader);
M4OSA_ERR M4RTPR_SendRTCPpacket(M4RTPR_Context* reader);
M4OSA_ERR M4RTPR_SendBYEpacket(M4RTPR_Context* reader);
// Takes one received compound packet (exposed for the tests and the fuzz target).
M4OSA_ERR M4RTPR_ParseRTCPpacket(
    M4RTPR_Context* reader, const M4OSA_UInt8* data, M4OSA_UInt32 length);

#endif
