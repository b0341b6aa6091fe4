// The RTP side of a stream's reader: packets received in place into the packet buffer, checked,
// stamped, counted after the RTP sequence rules, ordered, and handed out one at a time.
#include "M4RTPR_Reader.h"

#include "M4RTPR_Context.h"

#include "M4OSA_Clock.h"
#include "zjx/base/byte_order.h"
#include "zjx/base/handle_table.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr M4OSA_CoreID kReaderCore = 21;
constexpr M4OSA_UInt32 kReaderTag = M4RTPR_kReaderTag;
// Starting size in bytes, given to the buffer and kept in bufferSize, from which file_packet works
// out its two fill marks. M4RTPR_kOptionBufferSize changes both together.
constexpr M4OSA_UInt32 kDefaultBufferSize = 128000;
// A forward step in sequence numbers below this counts as a gap of lost packets; from here on it
// is treated as a jump that needs a second packet to confirm it.
constexpr M4OSA_UInt32 kMaxDropout = 3000;
// A packet at most this far behind the highest number, less one, still counts as late: with maxSeq
// 500, number 401 is late and number 400 is a jump.
constexpr M4OSA_UInt32 kMaxMisorder = 100;
constexpr M4OSA_UInt32 kSeqMod = 65536;

// The notification callbacks and contexts that the 32-bit words of a notice record name.
zjx::HandleTable<M4TOOL_BufferNotify>& noticeCallbacks()
{
    // Built on the first call and shared by the readers of the process, so a handle is not tied to
    // one reader.
    static zjx::HandleTable<M4TOOL_BufferNotify> table;
    return table;
}
zjx::HandleTable<M4OSA_Context>& noticeContexts()
{
    static zjx::HandleTable<M4OSA_Context> table;
    return table;
}

// A handle's value, null for handle 0; false for a handle the table does not know.
template <typename T> bool resolve(zjx::HandleTable<T>& table, M4OSA_UInt32 handle, T* value)
{
    // Handle 0 stands for null on both sides: the add functions return 0 for a null argument, and
    // it comes back as null here without a look in the table.
    if (handle == 0) {
        *value = nullptr;
        return true;
    }
    const std::optional<T> found = table.find(handle);
    if (!found) {
        // *value is left as it was, so the caller must test the result before using it.
        return false;
    }
    *value = *found;
    return true;
}

// The buffer event an option of the notification range names (full, empty, low, high).
M4TOOL_BufferEvent notice_event(M4OSA_UInt32 id)
{
    switch (id) {
    case M4RTPR_kOptionArmBufferFull:
        return M4TOOL_kBufferFull;
    case M4RTPR_kOptionArmBufferEmpty:
        return M4TOOL_kBufferEmpty;
    case M4RTPR_kOptionBufferLowNotice:
    case M4RTPR_kOptionArmBufferLow:
        return M4TOOL_kBufferLow;
    default:
        // Both options for the high mark, arming and notice, arrive here. An id from outside the
        // notification range would also be taken as high, so M4RTPR_setOption passes only ids of
        // that range.
        return M4TOOL_kBufferHigh;
    }
}

} // namespace

// reach-kept: the handles of a notice record; nothing in the system sets one
M4OSA_UInt32 M4RTPR_addNoticeCallback(M4TOOL_BufferNotify callback)
{
    // The handle only serves to look the callback up while an option is set. M4RTPR_setOption
    // gives the buffer the resolved pointer, so removing the handle later does not take back a
    // notification already installed.
    return callback == nullptr ? 0 : noticeCallbacks().add(callback);
}

// reach-kept: the handles of a notice record; nothing in the system sets one
M4OSA_UInt32 M4RTPR_addNoticeContext(M4OSA_Context context)
{
    return context == nullptr ? 0 : noticeContexts().add(context);
}

// reach-kept: the handles of a notice record; nothing in the system sets one
M4OSA_Void M4RTPR_removeNoticeCallback(M4OSA_UInt32 handle)
{
    (void)noticeCallbacks().remove(handle);
}

// reach-kept: the handles of a notice record; nothing in the system sets one
M4OSA_Void M4RTPR_removeNoticeContext(M4OSA_UInt32 handle)
{
    (void)noticeContexts().remove(handle);
}

namespace {

// Restarts the count at seq with nothing received yet; update_seq adds the packet itself
// afterwards, so received becomes 1 and the expected number, maxSeq - baseSeq + 1, is 1 as well.
void init_seq(M4RTPR_Context* r, M4OSA_UInt16 seq)
{
    r->baseSeq = seq;
    r->maxSeq = seq;
    // 65537 lies outside the 16-bit range, so no packet can match it until update_seq stores a
    // real candidate.
    r->badSeq = kSeqMod + 1;
    r->cycles = 0;
    r->received = 0;
}

// 0 when the packet counts, M4WAR_RTPR_REJECTED for a jump not yet confirmed.
M4OSA_ERR update_seq(M4RTPR_Context* r, M4OSA_UInt16 seq)
{
    // Any value but 0 means that no packet has been counted since the last reset. The first one
    // sets the base and ends this state at once; until then the statistics option reports zeros.
    if (r->probation != 0) {
        init_seq(r, seq);
        r->received++;
        r->probation = 0;
        return M4NO_ERROR;
    }
    // The distance forward modulo 65536, which makes a late packet look like a very large step.
    // With maxSeq 65534, number 2 gives 4; with maxSeq 100, number 95 gives 65531.
    const M4OSA_UInt32 udelta = static_cast<M4OSA_UInt16>(seq - r->maxSeq);
    if (udelta < kMaxDropout) {
        // A small step forward that lands on a lower number has passed 65535. From 65534 to 2,
        // cycles grows by 65536, so cycles + maxSeq keeps rising. A repeated number gives a step
        // of 0 and is counted as received again.
        if (seq < r->maxSeq) {
            r->cycles += kSeqMod;
        }
        r->maxSeq = seq;
    } else if (udelta <= kSeqMod - kMaxMisorder) {
        // A jump is believed only when two packets follow each other. With maxSeq 100, number 5000
        // is refused and badSeq becomes 5001; if 5001 comes next, the count starts afresh there.
        // The mask turns the successor of 65535 into 0.
        if (seq == r->badSeq) {
            init_seq(r, seq);
        } else {
            r->badSeq = (seq + 1u) & (kSeqMod - 1);
            return M4WAR_RTPR_REJECTED;
        }
    }
    // Reached by packets in order, by those after an accepted gap, by late ones and by the one
    // that confirms a jump. A late packet raises received but leaves maxSeq alone.
    r->received++;
    return M4NO_ERROR;
}

// Smooths the change in transit time between successive counted packets, in units of the clock
// rate. Call it with the statistics lock held and only for packets that update_seq accepted.
void update_jitter(M4RTPR_Context* r, M4OSA_UInt32 arrival, M4OSA_UInt32 timestamp)
{
    // Arrival counts from timeBase and the time stamp from firstTimestamp, so both start near 0.
    // The signed 32-bit difference survives a wrap of the time stamp. With first 1000, stamp 1160
    // and arrival 170, transit is 170 - 160 = 10.
    const int64_t transit
        = static_cast<int64_t>(arrival) + static_cast<M4OSA_Int32>(r->firstTimestamp - timestamp);
    if (r->haveTransit) {
        const double d = std::fabs(static_cast<double>(transit - r->lastTransit));
        // One sixteenth of the deviation is taken in per packet. If transit goes from 10 to 30, a
        // jitter of 0 becomes 20 / 16 = 1.25. The first packet has nothing to compare with and
        // only sets lastTransit.
        r->jitter += (d - r->jitter) / 16.0;
    }
    r->lastTransit = transit;
    r->haveTransit = M4OSA_TRUE;
}

// Makes the next accepted packet the first one again: it sets a new time base and first time
// stamp, and restarts the sequence count. The payload type and the expected SSRC are kept, so the
// stream's identity outlasts a flush.
void reset_reception(M4RTPR_Context* r)
{
    r->probation = 2;
    r->timeBase = 0;
    r->firstTimestamp = 0;
    r->haveTransit = M4OSA_FALSE;
    r->sequenceSeen = M4OSA_FALSE;
}

// The bytes a packet takes in the buffer: the data rounded up to a multiple of 4, plus the block
// header. A length of 1001 gives 1004 plus the header, and 1004 stays 1004.
M4OSA_UInt32 block_size(M4OSA_UInt32 length) { return ((length + 3u) & ~3u) + M4TOOL_kBlockHeader; }

} // namespace

// Besides checking, this moves the reception state: the last sequence number, the wrap mark and,
// on the first packet, the time base and the stream's identity. Call it once per packet and under
// the statistics lock, as file_packet does.
M4OSA_ERR M4RTPR_IsValidPacket(M4RTPR_Context* r, const M4OSA_UInt8* p, M4OSA_UInt32 length)
{
    // The fixed RTP header is 12 bytes, so a packet with nothing behind it is refused too. The
    // length test comes first and guards the reads of p up to byte 11.
    if (length <= 12 || (p[0] >> 6) != 2) {
        return M4WAR_RTPR_REJECTED;
    }
    // The header must not claim more than the datagram holds: the CSRC list, a header
    // extension and the padding count all lie inside it, and padding leaves the payload whole.
    const M4OSA_UInt32 csrc = p[0] & 0x0F;
    // Each CSRC entry takes 4 bytes: a first byte of 0x82 names two, so the header is 20 bytes
    // long.
    M4OSA_UInt32 header = 12 + 4 * csrc;
    if (header > length) {
        return M4WAR_RTPR_REJECTED;
    }
    if ((p[0] & 0x10) != 0) {
        // The extension's own 4-byte head must lie inside the packet before its length is read
        // from it.
        if (header + 4 > length) {
            return M4WAR_RTPR_REJECTED;
        }
        // The extension length counts 32-bit words after its 4-byte head, so a value of 3 adds 4 +
        // 12 = 16 bytes.
        header += 4 + 4 * M4OSA_UInt32(zjx::load_be16(p + header + 2));
        if (header > length) {
            return M4WAR_RTPR_REJECTED;
        }
    }
    if ((p[0] & 0x20) != 0) {
        const M4OSA_UInt32 padding = p[length - 1];
        // The last byte counts itself as padding, so 0 cannot be right. Since header is at most
        // length here, the subtraction does not go below 0.
        if (padding == 0 || padding > length - header) {
            return M4WAR_RTPR_REJECTED;
        }
    }

    const M4OSA_UInt16 seq = zjx::load_be16(p + 2);
    // A fall by about half the number range is taken as a wrap, not as a late packet: after 65535,
    // number 3 gives 65532. It has to be worked out before lastReceivedSeq is overwritten.
    if (static_cast<M4OSA_Int32>(r->lastReceivedSeq) - static_cast<M4OSA_Int32>(seq) >= 32767) {
        r->wrapped = M4OSA_TRUE;
    }
    // Noted before the flush and threshold tests, so M4RTPR_kOptionLastSequence follows the
    // incoming packets even while they are being thrown away.
    r->lastReceivedSeq = seq;
    r->sequenceSeen = M4OSA_TRUE;
    if (r->flushing) {
        return M4WAR_RTPR_REJECTED;
    }
    // Packets from before the threshold are leftovers of the earlier position. With threshold
    // 65000, number 64990 is refused; once the numbers have wrapped, number 3 must pass although
    // it is smaller, hence the wrapped mark.
    if (seq < r->seqThreshold && !r->wrapped) {
        return M4WAR_RTPR_REJECTED;
    }
    const M4OSA_UInt8 payloadType = p[1] & 0x7F;
    const M4OSA_UInt32 ssrc = zjx::load_be32(p + 8);
    if (r->timeBase == 0) {
        // A time base of 0 means "not set": the first packet's own 0 is taken as 1.
        r->timeBase = M4RTPR_NowIn(r->clockRate);
        if (r->timeBase == 0) {
            r->timeBase = 1;
        }
        r->firstTimestamp = zjx::load_be32(p + 4);
        // 0 means not yet known, so the type is learned from this packet unless the option has set
        // one. The SSRC below works the same way, and a sender report may have set it earlier.
        if (r->payloadType == 0) {
            r->payloadType = payloadType;
        }
        if (r->expectedSsrc == 0) {
            r->expectedSsrc = ssrc;
        }
    } else if (payloadType != r->payloadType || ssrc != r->expectedSsrc) {
        return M4WAR_RTPR_REJECTED;
    }
    r->lastTimestamp = zjx::load_be32(p + 4);
    return M4NO_ERROR;
}

// Builds a reader that has its buffers but no sockets; M4RTPR_start and M4RTPR_startRTCP open
// those. On failure *reader is null if the arguments were valid, and what had been allocated is
// released.
M4OSA_ERR M4RTPR_open(M4RTPR_Context** reader, const M4STACK_NetAddress* local,
    const M4STACK_NetFunctions* net, M4OSA_UInt32 clockRate)
{
    if (reader == nullptr || local == nullptr || net == nullptr || clockRate == 0) {
        return M4ERR_PARAMETER;
    }
    *reader = nullptr;
    auto* r = static_cast<M4RTPR_Context*>(
        M4OSA_malloc(sizeof(M4RTPR_Context), kReaderCore, "M4RTPR_open: RTP context"));
    if (r == nullptr) {
        return M4ERR_ALLOC;
    }
    // The memory comes raw from M4OSA_malloc, so the context is constructed in place. It is later
    // freed without a destructor call, so its members must not depend on one.
    new (r) M4RTPR_Context{};
    M4OSA_ERR err = M4TOOL_CreateBuffer(&r->buffer, kDefaultBufferSize);
    if (err != M4NO_ERROR) {
        M4OSA_free(r);
        return err;
    }
    r->tag = kReaderTag;
    r->state = M4RTPR_kStateOpened;
    // Socket 0 means not open; M4RTPR_close relies on that when the reader was never started.
    r->rtpHandler = M4STACK_SocketHandler{0, r, M4RTPR_ReaderRTP};
    r->source = M4RTPR_PacketSource{r, M4RTPR_nextRTPpacket, M4RTPR_freeRTPpacket};
    r->localRtp = *local;
    r->remoteRtp = M4STACK_NetAddress{{127, 0, 0, 1}, 5000, 0};
    r->rtpFirstBuffer = r->rtpSecondBuffer = 4096;
    r->ttl = 255;
    r->net = *net;
    r->bufferSize = kDefaultBufferSize;
    r->clockRate = clockRate;
    r->lowFactor = 0.8;
    r->highFactor = 0.95;
    r->transport = 1;
    // This must agree with the packet size the buffer uses, because M4RTPR_ReaderRTP offers this
    // many bytes of the buffer's room to the socket.
    r->largest = M4TOOL_kDefaultLargestPacket;
    reset_reception(r);
    r->emergency
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(r->largest, kReaderCore, "Emergency buffer"));
    // M4RTPR_OpenRTCP derives its settings from localRtp and clockRate, so it comes after they are
    // set. If it fails it has already released its own memory, which leaves only the emergency
    // buffer, the packet buffer and the context here.
    if (r->emergency == nullptr || M4RTPR_OpenRTCP(r) != M4NO_ERROR) {
        M4OSA_free(r->emergency);
        (void)M4TOOL_DestroyBuffer(r->buffer); // never fails for a buffer that exists
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    *reader = r;
    return M4NO_ERROR;
}

// Works once, from the opened state. The state changes only at the end, so after a failure the
// reader does not count as started.
M4OSA_ERR M4RTPR_start(M4RTPR_Context* r)
{
    if (r == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    if (r->state != M4RTPR_kStateOpened) {
        return M4ERR_STATE;
    }
    M4OSA_ERR err = M4TOOL_StartBuffer(r->buffer);
    if (err != M4NO_ERROR) {
        return err;
    }
    err = r->net.socketOpen(
        &r->rtpHandler.socket, &r->localRtp, M4STACK_kSocketDatagram, &r->remoteRtp);
    if (err != M4NO_ERROR) {
        return err;
    }
    const M4STACK_SocketHandle s = r->rtpHandler.socket;
    if ((err = r->net.socketSetOption(s, M4STACK_kOptionReceiveBuffer, r->rtpFirstBuffer))
            != M4NO_ERROR
        || (err = r->net.socketSetOption(s, M4STACK_kOptionSendBuffer, r->rtpSecondBuffer))
            != M4NO_ERROR
        || (err = r->net.socketSetOption(s, M4STACK_kOptionNonBlocking, 0)) != M4NO_ERROR
        || (err = r->net.socketSetOption(s, M4STACK_kOptionTtl, r->ttl)) != M4NO_ERROR) {
        // The open socket stays recorded in rtpHandler, and M4RTPR_close closes it.
        return err;
    }
    if (r->transport == 1 && r->startDummy) {
        // The bytes after the first are zero. 0x80 marks RTP version 2 with no flags and no CSRC
        // entries, so this is a bare header without payload.
        M4OSA_UInt8 dummy[12] = {0x80};
        // The dummy only opens a path through address translators; its loss is harmless.
        (void)r->net.socketSend(s, dummy, sizeof dummy);
    }
    r->state = M4RTPR_kStateStarted;
    return M4NO_ERROR;
}

namespace {

// Files the packet of length bytes that lies in the room the buffer gave for it: checked, put
// in sequence order and counted, or left out.
M4OSA_ERR file_packet(M4RTPR_Context* r, M4OSA_UInt8* room, M4OSA_UInt32 length)
{
    M4OSA_ERR err = M4NO_ERROR;
    M4OSA_UInt32 packets = 0, fill = 0;
    err = M4TOOL_GetBufferLoad(r->buffer, &packets, &fill);
    if (err != M4NO_ERROR) {
        return err;
    }
    // Two marks keep the reader from switching at every packet. With the defaults, dropping starts
    // above 128000 * 0.95 = 121600 bytes and ends only at 102400 or less; in between, the earlier
    // choice stands.
    if (!r->dropping && fill > r->bufferSize * r->highFactor) {
        r->dropping = M4OSA_TRUE;
    } else if (r->dropping && fill <= r->bufferSize * r->lowFactor) {
        r->dropping = M4OSA_FALSE;
    }
    // A packet dropped here is not looked at, so the sequence count does not know it and it shows
    // up as lost once later numbers arrive. The caller still gets M4NO_ERROR.
    if (r->dropping) {
        return M4NO_ERROR;
    }

    M4OSA_Bool valid = M4OSA_FALSE;
    {
        // The lock covers only the reception state and is released before the buffer is called
        // again.
        M4RTPR_StatsLock hold(r);
        valid = M4RTPR_IsValidPacket(r, room, length) == M4NO_ERROR;
    }
    if (!valid) {
        return M4NO_ERROR;
    }
    // Valid only after the check above, which sets timeBase on the first packet. The arrival is in
    // clock-rate units, the same as the RTP time stamps, which update_jitter needs.
    const M4OSA_UInt32 arrival = M4RTPR_NowIn(r->clockRate) - r->timeBase;
    const M4OSA_UInt16 seq = zjx::load_be16(room + 2);
    const M4OSA_UInt32 timestamp = zjx::load_be32(room + 4);
    // Turns the room into a stored block. It has to come before the ordering or removal below,
    // which name no block and work on what the buffer already holds.
    if ((err = M4TOOL_PostWriteBlock(r->buffer, length, seq, arrival)) != M4NO_ERROR) {
        return err;
    }
    M4OSA_Bool counted = M4OSA_FALSE;
    {
        M4RTPR_StatsLock hold(r);
        counted = update_seq(r, seq) == M4NO_ERROR;
        if (counted) {
            update_jitter(r, arrival, timestamp);
        }
    }
    M4OSA_UInt8 dropped = 0;
    // A counted packet is moved to its place in sequence order, where the buffer may still drop
    // it. One that update_seq refused is taken out again.
    err = counted ? M4TOOL_ReOrderBlock(r->buffer, &dropped) : M4TOOL_RemoveBlock(r->buffer);
    if (err != M4NO_ERROR) {
        return err;
    }
    // A block that did not stay is reported to the buffer's load as one packet with its padded
    // size, the same measure block_size gives for stored data.
    if (!counted || dropped) {
        err = M4TOOL_UpdateBufferLoad(r->buffer, 1, block_size(length));
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    // Also set when the block was taken out again, so it marks the last valid packet rather than
    // the last one kept.
    r->lastStoredMs = M4RTPR_NowIn(1000);
    return M4NO_ERROR;
}

} // namespace

// The handler for the RTP socket. It asks the buffer for room first and lets the socket write
// straight into it, which saves a copy.
M4OSA_ERR M4RTPR_ReaderRTP(M4OSA_Context context)
{
    auto* r = static_cast<M4RTPR_Context*>(context);
    // The pause keeps a caller that polls in a loop from spinning while reception is switched off.
    if (r->abort) {
        (void)M4OSA_threadSleep(50); // always 0
        return M4WAR_NO_MORE_DATA;
    }
    M4OSA_UInt8* room = nullptr;
    M4OSA_ERR err = M4TOOL_PreWriteBlock(r->buffer, &room);
    if (err == M4WAR_BUFFER_FULL) {
        // One byte is enough: on a datagram socket a short read discards the rest of that
        // datagram. Without this read the same datagram would keep the socket readable while the
        // buffer is full.
        M4OSA_UInt32 one = 1;
        // Discarding a datagram the buffer has no room for; nothing waiting is as good.
        (void)r->net.socketReceive(r->rtpHandler.socket, r->emergency, &one);
        return M4WAR_BUFFER_FULL;
    }
    if (err != M4NO_ERROR) {
        return err;
    }
    // Goes in as the space available and comes back as the number of bytes received.
    M4OSA_UInt32 length = r->largest;
    err = r->net.socketReceive(r->rtpHandler.socket, room, &length);
    if (M4OSA_ERR_IS_ERROR(err) || err == M4WAR_NO_MORE_DATA) {
        return err;
    }
    if (length == 0) {
        return M4WAR_NO_MORE_DATA;
    }

    return file_packet(r, room, length);
}

// The way in for packets that did not come through the reader's own socket. After the copy they
// take the same path as received ones, so checks and counts are alike.
M4OSA_ERR M4RTPR_fileRTPpacket(M4RTPR_Context* r, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (r == nullptr || r->tag != kReaderTag || (data == nullptr && length != 0)) {
        return M4ERR_PARAMETER;
    }
    if (r->state != M4RTPR_kStateStarted) {
        return M4ERR_STATE;
    }
    // This bound also protects the copy below, since the room is made for packets of at most
    // r->largest bytes.
    if (length == 0 || length > r->largest) {
        return M4WAR_RTPR_REJECTED; // no datagram of the stream could be that long
    }
    M4OSA_UInt8* room = nullptr;
    const M4OSA_ERR err = M4TOOL_PreWriteBlock(r->buffer, &room);
    if (err != M4NO_ERROR) {
        return err; // M4WAR_BUFFER_FULL: the packet is dropped as a datagram would be
    }
    std::memcpy(room, data, length);
    return file_packet(r, room, length);
}

// Hands out the next packet in sequence order without copying it. The payload points into the
// buffer's block, so it must not be used after M4RTPR_freeRTPpacket has given that block back.
M4OSA_ERR M4RTPR_nextRTPpacket(M4OSA_Context context, M4RTPR_Packet* packet)
{
    auto* r = static_cast<M4RTPR_Context*>(context);
    if (r == nullptr || packet == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    M4TOOL_Block* block = nullptr;
    const M4OSA_ERR err = M4TOOL_PreReadBlock(r->buffer, &block);
    if (err != M4NO_ERROR) {
        return err;
    }
    M4OSA_UInt8* p = M4TOOL_BlockData(block);
    const M4OSA_UInt32 header = 12 + 4 * M4OSA_UInt32(p[0] & 0x0F); // checked at reception
    packet->timestamp = zjx::load_be32(p + 4);
    packet->sequence = zjx::load_be16(p + 2);
    // The first 16 bits of the packet, with its flags, marker and payload type, go along
    // undecoded.
    packet->header = zjx::load_be16(p);
    packet->length = block->length - header;
    packet->payload = p + header;
    // Remembered for the NADU report, which compares the position handed out with what has been
    // received.
    r->lastHandedSeq = packet->sequence;
    r->lastHandedTimestamp = packet->timestamp;
    return M4TOOL_PostReadBlock(r->buffer);
}

// Takes no packet argument, because the buffer itself knows which block is due. Call it once for
// each packet that M4RTPR_nextRTPpacket handed out.
M4OSA_ERR M4RTPR_freeRTPpacket(M4OSA_Context context)
{
    auto* r = static_cast<M4RTPR_Context*>(context);
    if (r == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    return M4TOOL_FreeBlock(r->buffer);
}

// Discards waiting packets numbered below sequence. With 10, 11 and 12 waiting and sequence 12,
// the first two are released and 12 is left for the next M4RTPR_nextRTPpacket. Running out of
// packets is a success too.
M4OSA_ERR M4RTPR_NextPacketUpToSeq(M4RTPR_Context* r, M4OSA_UInt16 sequence)
{
    if (r == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    for (;;) {
        M4TOOL_Block* block = nullptr;
        if (M4TOOL_PreReadBlock(r->buffer, &block) != M4NO_ERROR || block->sequence >= sequence) {
            return M4NO_ERROR;
        }
        M4OSA_ERR err = M4TOOL_PostReadBlock(r->buffer);
        if (err == M4NO_ERROR) {
            err = M4TOOL_FreeBlock(r->buffer);
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
}

// Empties the buffer and refuses further packets until M4RTPR_setSeqThreshold is called. The two
// belong together: flush, then give the first sequence number of the new position.
M4OSA_ERR M4RTPR_flush(M4RTPR_Context* r)
{
    if (r == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    // Set before the buffer is emptied, so packets that arrive from now on are refused instead of
    // filling it with old data.
    r->flushing = M4OSA_TRUE;
    M4OSA_ERR err = M4TOOL_FlushBuffer(r->buffer);
    M4RTPR_StatsLock hold(r);
    reset_reception(r);
    r->lastSR = M4RTPR_SenderReport{};
    return err;
}

// Ends a flush. Wrapped is cleared as well, because a wrap seen earlier would switch the new
// threshold off.
M4OSA_ERR M4RTPR_setSeqThreshold(M4RTPR_Context* r, M4OSA_UInt16 sequence)
{
    if (r == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    r->seqThreshold = sequence;
    r->flushing = M4OSA_FALSE;
    r->wrapped = M4OSA_FALSE;
    return M4NO_ERROR;
}

// Goes through all steps even if one fails and returns the first error. The reader is freed in any
// case once the tag was accepted, so the pointer must not be used again, whatever the result.
M4OSA_ERR M4RTPR_close(M4RTPR_Context* r)
{
    if (r == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    r->state = M4RTPR_kStateClosed;
    // Comes first because it may still send a BYE, which needs the context and the RTCP socket.
    M4OSA_ERR err = M4RTPR_CloseRTCP(r);
    if (r->rtpHandler.socket != 0) {
        const M4OSA_ERR closed = r->net.socketClose(r->rtpHandler.socket);
        err = err != M4NO_ERROR ? err : closed;
    }
    (void)M4TOOL_DestroyBuffer(r->buffer); // never fails for a buffer that exists
    M4OSA_free(r->emergency);
    r->tag = 0;
    M4OSA_free(r);
    return err;
}

// reach-kept: the RTP reader's state query; nothing in the system asks it
M4OSA_ERR M4RTPR_getState(M4RTPR_Context* r, M4OSA_UInt32* state)
{
    if (r == nullptr || state == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    *state = r->state;
    return M4NO_ERROR;
}

M4OSA_UInt32 M4RTPR_RTPFrozenSince(M4RTPR_Context* r)
{
    return M4RTPR_NowIn(1000) - r->lastStoredMs; // 32-bit milliseconds, wrapping
}

// The type behind value depends on the option: a 32-bit word, a single byte, an array of words, or
// a pointer. Pointers lead into the context itself, so they show later changes and end with the
// reader.
M4OSA_ERR M4RTPR_getOption(M4RTPR_Context* r, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (r == nullptr || value == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    auto* word = static_cast<M4OSA_UInt32*>(value);
    switch (id) {
    case M4RTPR_kOptionRemoteRtp:
        *static_cast<M4STACK_NetAddress**>(value) = &r->remoteRtp;
        return M4NO_ERROR;
    case M4RTPR_kOptionRtpFirstBuffer:
        *word = r->rtpFirstBuffer;
        return M4NO_ERROR;
    case M4RTPR_kOptionRtpSecondBuffer:
        *word = r->rtpSecondBuffer;
        return M4NO_ERROR;
    case M4RTPR_kOptionBufferSize:
        *word = r->bufferSize;
        return M4NO_ERROR;
    case M4RTPR_kOptionLocks:
        *static_cast<M4RTPR_Locks**>(value) = &r->locks;
        return M4NO_ERROR;
    case M4RTPR_kOptionLargestPacket:
        *word = r->largest;
        return M4NO_ERROR;
    case M4RTPR_kOptionPayloadType:
        *static_cast<M4OSA_UInt8*>(value) = r->payloadType;
        return M4NO_ERROR;
    case M4RTPR_kOptionTtl:
        *word = r->ttl;
        return M4NO_ERROR;
    case M4RTPR_kOptionRtpHandler:
        *static_cast<M4STACK_SocketHandler**>(value) = &r->rtpHandler;
        return M4NO_ERROR;
    case M4RTPR_kOptionPacketSource:
        *static_cast<M4RTPR_PacketSource**>(value) = &r->source;
        return M4NO_ERROR;
    case M4RTPR_kOptionStatistics: {
        // The lock gives the three words one consistent moment: lost, received and jitter.
        M4RTPR_StatsLock hold(r);
        if (r->state != M4RTPR_kStateStarted || r->probation != 0) {
            word[0] = word[1] = word[2] = 0;
            return M4NO_ERROR;
        }
        // Counts from the first number to the highest, both included. For 65534, 65535, 0 and 1,
        // that is 65536 + 1 - 65534 + 1 = 4; with 3 received, 1 is lost.
        const M4OSA_UInt32 expected = r->cycles + r->maxSeq - r->baseSeq + 1;
        word[0] = expected - r->received;
        word[1] = r->received;
        word[2] = static_cast<M4OSA_UInt32>(r->jitter);
        return M4NO_ERROR;
    }
    case M4RTPR_kOptionLastSequence:
        *word = r->lastReceivedSeq;
        return M4NO_ERROR;
    case M4RTPR_kOptionFirstTimestamp:
        *word = r->firstTimestamp;
        return M4NO_ERROR;
    case M4RTPR_kOptionPacketSeen:
        // A sequence number or time stamp of 0 is a packet's like any other: whether one came
        // is told apart from its value.
        *word = (r->sequenceSeen ? M4RTPR_kSeenSequence : 0u)
            | (r->timeBase != 0 ? M4RTPR_kSeenTimestamp : 0u);
        return M4NO_ERROR;
    case M4RTPR_kOptionBufferSummary: {
        // The caller must offer room for seven words. The last two stay 0, and a reader that is
        // not started leaves them all 0.
        for (int i = 0; i < 7; i++) {
            word[i] = 0;
        }
        if (r->state != M4RTPR_kStateStarted) {
            return M4NO_ERROR;
        }
        M4TOOL_BufferSummary b{};
        const M4OSA_ERR err = M4TOOL_GetBufferSummary(r->buffer, &b);
        if (err != M4NO_ERROR) {
            return err;
        }
        word[0] = b.fill;
        // The span from the oldest to the newest, when the newest is later (across a wrap too).
        const M4OSA_UInt32 span = b.newestTimestamp - b.oldestTimestamp;
        // Measured in arrival times in clock-rate units, as file_packet stored them. From
        // 0xFFFFFFF6 to 10 the span is 20; a negative or zero difference, or a single packet,
        // gives 0.
        word[1] = b.packets >= 2 && static_cast<M4OSA_Int32>(span) > 0 ? span : 0;
        word[2] = b.packets;
        word[3] = b.packets != 0 ? b.oldestTimestamp : 0;
        // The oldest number is in the lower half and the newest in the upper: 5 and 9 give 9 *
        // 65536 + 5 = 589829.
        word[4] = b.packets != 0 ? static_cast<M4OSA_UInt32>(b.oldestSequence)
                | static_cast<M4OSA_UInt32>(b.newestSequence) << 16
                                 : 0;
        return M4NO_ERROR;
    }
    case M4RTPR_kOptionFrozenSince:
        *word = M4RTPR_RTPFrozenSince(r);
        return M4NO_ERROR;
    case M4RTPR_kOptionRemoteRtcp:
        *static_cast<M4STACK_NetAddress**>(value) = &r->remoteRtcp;
        return M4NO_ERROR;
    case M4RTPR_kOptionRtcpBuffer:
        *word = r->rtcpBufferValue;
        return M4NO_ERROR;
    case M4RTPR_kOptionRtcpInterval:
        *word = r->rtcpInterval;
        return M4NO_ERROR;
    case M4RTPR_kOptionNaduFrequency:
        *word = r->naduFrequency;
        return M4NO_ERROR;
    case M4RTPR_kOptionRtcpHandler:
        *static_cast<M4STACK_SocketHandler**>(value) = &r->rtcpHandler;
        return M4NO_ERROR;
    case M4RTPR_kOptionLastSdes:
        *static_cast<M4RTPR_Sdes**>(value) = &r->lastSdes;
        return M4NO_ERROR;
    case M4RTPR_kOptionBye:
        *static_cast<M4RTPR_Bye**>(value) = &r->lastBye;
        return M4NO_ERROR;
    case M4RTPR_kOptionLastSenderReport:
        *static_cast<M4RTPR_SenderReport**>(value) = &r->lastSR;
        return M4NO_ERROR;
    default:
        return M4ERR_RTPR_UNKNOWN_OPTION;
    }
}

// Value must not be null even for options that do not read it, such as the one that sends a
// report. Socket settings are only stored here and take effect when M4RTPR_start or
// M4RTPR_startRTCP opens the socket.
M4OSA_ERR M4RTPR_setOption(M4RTPR_Context* r, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (r == nullptr || value == nullptr || r->tag != kReaderTag) {
        return M4ERR_PARAMETER;
    }
    // Word options only: byte and floating-point values are read at their own width.
    auto word32 = [value] { return *static_cast<M4OSA_UInt32*>(value); };
    switch (id) {
    case M4RTPR_kOptionRemoteRtp:
        r->remoteRtp = *static_cast<M4STACK_NetAddress*>(value);
        // RTCP follows on the next port, 5000 giving 5001. A different RTCP address must therefore
        // be set after this option, or it is overwritten.
        r->remoteRtcp = r->remoteRtp;
        r->remoteRtcp.port = static_cast<M4OSA_UInt16>(r->remoteRtp.port + 1);
        return M4NO_ERROR;
    case M4RTPR_kOptionRemoteRtcp:
        r->remoteRtcp = *static_cast<M4STACK_NetAddress*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionRtcpBuffer:
        r->rtcpBufferValue = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionRtcpInterval:
        r->rtcpInterval = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionNaduFrequency:
        r->naduFrequency = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionNaduEnable:
        r->naduEnable = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionWaitForSenderReport:
        r->waitForSR = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionNaduReference:
        r->naduReference = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionSendReport:
        return M4RTPR_SendRTCPpacket(r);
    case M4RTPR_kOptionBye: {
        // A BYE makes sense only after a report has been sent, and only once. The mark is set even
        // if sending fails, so M4RTPR_CloseRTCP does not try again.
        if (!r->rtcpSent || r->byeSent) {
            return M4NO_ERROR;
        }
        const M4OSA_ERR err = M4RTPR_SendBYEpacket(r);
        r->byeSent = M4OSA_TRUE;
        return err;
    }
    case M4RTPR_kOptionRtpFirstBuffer:
        r->rtpFirstBuffer = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionRtpSecondBuffer:
        r->rtpSecondBuffer = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionBufferSize: {
        const M4OSA_ERR err = M4TOOL_SetBufferSize(r->buffer, word32());
        // The fill marks are computed from bufferSize, so it changes only once the buffer has
        // accepted the new size.
        if (err == M4NO_ERROR) {
            r->bufferSize = word32();
        }
        return err;
    }
    case M4RTPR_kOptionLocks: {
        r->locks = *static_cast<M4RTPR_Locks*>(value);
        return M4TOOL_SetBufferLock(
            r->buffer, r->locks.bufferMutex, r->locks.bufferLock, r->locks.bufferUnlock);
    }
    case M4RTPR_kOptionLargestPacket: {
        // The emergency buffer follows the largest packet.
        const M4OSA_UInt32 word = word32();
        // Allowed only before the start, while no packet can be on its way into memory of the old
        // size.
        if (word == 0 || r->state != M4RTPR_kStateOpened) {
            return word == 0 ? M4ERR_PARAMETER : M4ERR_STATE;
        }
        auto* emergency
            = static_cast<M4OSA_UInt8*>(M4OSA_malloc(word, kReaderCore, "Emergency buffer"));
        if (emergency == nullptr) {
            return M4ERR_ALLOC;
        }
        // The new emergency buffer is allocated before this and the old one is freed after it, so
        // a failure at either step leaves the reader with its old size and a usable buffer.
        const M4OSA_ERR err = M4TOOL_SetLargestPacketSize(r->buffer, word32());
        if (err != M4NO_ERROR) {
            M4OSA_free(emergency);
            return err;
        }
        M4OSA_free(r->emergency);
        r->emergency = emergency;
        r->largest = word32();
        return M4NO_ERROR;
    }
    case M4RTPR_kOptionPayloadType:
        r->payloadType = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionTtl:
        r->ttl = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionStartDummy:
        r->startDummy = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionTransport:
        r->transport = word32();
        return M4NO_ERROR;
    case M4RTPR_kOptionLowFactor:
        r->lowFactor = *static_cast<double*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionHighFactor:
        r->highFactor = *static_cast<double*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionLastStored:
        r->lastStoredMs = *static_cast<M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4RTPR_kOptionBufferFullNotice:
    case M4RTPR_kOptionBufferEmptyNotice:
        return M4NO_ERROR; // accepted, not used
    case M4RTPR_kOptionArmBufferFull:
    case M4RTPR_kOptionArmBufferEmpty:
    case M4RTPR_kOptionArmBufferLow:
    case M4RTPR_kOptionArmBufferHigh:
        return M4TOOL_ArmBufferNotification(
            r->buffer, notice_event(id), *static_cast<M4OSA_UInt8*>(value) != 0);
    case M4RTPR_kOptionBufferLowNotice:
    case M4RTPR_kOptionBufferHighNotice: {
        const auto* notice = static_cast<const M4RTPR_BufferNotice*>(value);
        M4TOOL_BufferNotify callback = nullptr;
        M4OSA_Context context = nullptr;
        // Both handles are resolved before the buffer is touched, so a bad one leaves the present
        // notification in place.
        if (!resolve(noticeCallbacks(), notice->callback, &callback)
            || !resolve(noticeContexts(), notice->context, &context)) {
            return M4ERR_PARAMETER; // a handle that was never given or was removed
        }
        return M4TOOL_SetBufferNotification(
            r->buffer, notice_event(id), callback, context, notice->threshold);
    }
    case M4RTPR_kOptionAbort:
        r->abort = *static_cast<M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_RTPR_UNKNOWN_OPTION;
    }
}
