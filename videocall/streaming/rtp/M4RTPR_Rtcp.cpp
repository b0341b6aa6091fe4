// The RTCP side of a stream's RTP reader: the RTCP socket, compound receiver reports (RR, SDES
// with the CNAME, the optional NADU application packet, BYE at the end) and what the server
// sends (sender reports, SDES, BYE).
#include "M4RTPR_Context.h"

#include "M4OSA_Clock.h"
#include "zjx/base/byte_order.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Thread.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr M4OSA_CoreID kReaderCore = 21;
constexpr char kCname[] = "Halvik-LAb-NETwork";
constexpr M4OSA_UInt32 kDefaultRtcpArea = 4000;
// Entries added to the members table at a time. Its count and capacity are single bytes, so growth
// goes 4, 8 and so on, and stops at 252.
constexpr M4OSA_UInt8 kMemberGrowth = 4;

// Appends big-endian words and bytes to the outgoing half of the packet area.
struct Writer {
    M4OSA_UInt8* p;
    M4OSA_UInt32 size;
    M4OSA_UInt32 at = 0;
    bool ok = true;
    void u8(M4OSA_UInt8 v)
    {
        if (at < size) {
            p[at++] = v;
        } else {
            ok = false;
        }
    }
    void u16(M4OSA_UInt16 v)
    {
        u8(static_cast<M4OSA_UInt8>(v >> 8));
        u8(static_cast<M4OSA_UInt8>(v));
    }
    void u32(M4OSA_UInt32 v)
    {
        u16(static_cast<M4OSA_UInt16>(v >> 16));
        u16(static_cast<M4OSA_UInt16>(v));
    }
};

// Writes the report that opens each compound packet. It also closes the current loss interval, so
// each call, including the one for a BYE, starts the next interval.
void build_rr(M4RTPR_Context* r, Writer& w)
{
    // With no source known there is nothing to report on: a receiver report without blocks, 8
    // bytes, whose length field of 1 counts the words after the first.
    if (r->expectedSsrc == 0) {
        w.u8(0x80);
        w.u8(201);
        w.u16(1);
        w.u32(r->ownSsrc);
        return;
    }
    M4RTPR_StatsLock hold(r);
    // cycles grows in steps of 65536, so adding the 16-bit maxSeq gives the extended highest
    // sequence number.
    const M4OSA_UInt32 extended = r->cycles + r->maxSeq;
    const M4OSA_UInt32 expected = extended - r->baseSeq + 1;
    const M4OSA_UInt32 lost = expected - r->received;
    // The prior values are those of the last report, so these differences cover only the time
    // since then.
    const M4OSA_UInt32 expectedInterval = expected - r->expectedPrior;
    const M4OSA_UInt32 receivedInterval = r->received - r->receivedPrior;
    const M4OSA_Int32 lostInterval = static_cast<M4OSA_Int32>(expectedInterval - receivedInterval);
    r->expectedPrior = expected;
    r->receivedPrior = r->received;
    M4OSA_UInt32 fraction = 0;
    // Repeated packets can make received larger than expected, so the interval is compared as a
    // signed number and a surplus counts as no loss.
    if (expectedInterval != 0 && lostInterval > 0 && lost != 0) {
        // The share lost in 1/256 units. With 100 expected and 95 received, it is 5 * 256 / 100 =
        // 12.
        fraction = (static_cast<M4OSA_UInt32>(lostInterval) << 8) / expectedInterval & 0xFF;
    }
    // The middle 32 bits of the sender's 64-bit NTP time: seconds 0x12345678 and fraction
    // 0x9ABCDEF0 give 0x56789ABC. It is 0 until a sender report has come, and the delay then stays
    // 0 too.
    const M4OSA_UInt32 lsr
        = ((r->lastSR.ntpSeconds & 0xFFFF) << 16) | (r->lastSR.ntpFraction >> 16);
    M4OSA_UInt32 dlsr = 0;
    if (lsr != 0) {
        const M4OSA_UInt32 d = M4RTPR_NowIn(r->clockRate) - r->timeBase - r->srArrival;
        dlsr = d * (65536 / r->clockRate) + d * (65536 % r->clockRate) / r->clockRate;
    }
    // Version 2 with one report block. The length field of 7 stands for 8 words, 32 bytes.
    w.u8(0x81);
    w.u8(201);
    w.u16(7);
    w.u32(r->ownSsrc);
    w.u32(r->expectedSsrc);
    // The fraction takes the top byte and the total lost the lower 24 bits: 12 and 5 give
    // 0x0C000005.
    w.u32((lost & 0xFFFFFF) + (fraction << 24));
    w.u32(extended);
    w.u32(static_cast<M4OSA_UInt32>(r->jitter < 0 ? -r->jitter : r->jitter));
    w.u32(lsr);
    w.u32(dlsr);
}

void build_sdes(M4RTPR_Context* r, Writer& w)
{
    const M4OSA_UInt32 text = sizeof kCname - 1;
    // The chunk (SSRC, item header, text) ends with 1 to 4 zero bytes on a 32-bit boundary.
    const M4OSA_UInt32 chunk = 4 + 2 + text;
    // Adds a whole word when the chunk already ends on a boundary, because at least one zero byte
    // must close the item list. The 18 characters make a chunk of 24 bytes, padded to 28, so the
    // length field is 7.
    const M4OSA_UInt32 padded = (chunk / 4 + 1) * 4;
    w.u8(0x81);
    w.u8(202);
    w.u16(static_cast<M4OSA_UInt16>(padded / 4));
    w.u32(r->ownSsrc);
    w.u8(1);
    w.u8(static_cast<M4OSA_UInt8>(text));
    for (M4OSA_UInt32 i = 0; i < text; i++) {
        w.u8(static_cast<M4OSA_UInt8>(kCname[i]));
    }
    for (M4OSA_UInt32 i = chunk; i < padded; i++) {
        w.u8(0);
    }
}

// Tells the server how much playing time and free space the receiver has left, so it can adapt its
// sending. Needs the statistics of the handed-out packets that M4RTPR_nextRTPpacket keeps.
void build_nadu(M4RTPR_Context* r, Writer& w)
{
    // 0xFFFF stands for an unknown delay. It stays if nothing was handed out or if the newest time
    // stamp is also the last one handed out.
    M4OSA_UInt32 delay = 0xFFFF;
    if (r->lastHandedTimestamp != 0 && r->lastTimestamp != r->lastHandedTimestamp) {
        // Multiplied in 64 bits, since 32 bits would overflow at larger distances. A distance of
        // 9000 at a clock rate of 90000 gives 100 ms.
        const uint64_t ms
            = uint64_t(r->lastTimestamp - r->lastHandedTimestamp) * 1000 / r->clockRate;
        delay = ms > 0xFFFF ? 0xFFFF : static_cast<M4OSA_UInt32>(ms);
    }
    M4OSA_UInt16 next = r->lastHandedSeq;
    if (next == 0) {
        next = static_cast<M4OSA_UInt16>(r->maxSeq + 1);
    }
    M4OSA_UInt32 packets = 0, fill = 0;
    (void)M4TOOL_GetBufferLoad(r->buffer, &packets, &fill); // only fails for a null buffer
    // Limited so that the subtraction below cannot go under 0; a buffer filled beyond the
    // reference reports no free space.
    fill = fill > r->naduReference ? r->naduReference : fill;
    w.u8(0x80);
    w.u8(204);
    w.u16(5);
    w.u32(r->ownSsrc);
    for (char c : {'P', 'S', 'S', '0'}) {
        w.u8(static_cast<M4OSA_UInt8>(c));
    }
    w.u32(r->expectedSsrc);
    w.u16(static_cast<M4OSA_UInt16>(delay));
    w.u16(next);
    w.u16(0);
    // Free space is given in units of 64 bytes: a reference of 128000 with 64000 filled gives
    // 1000.
    w.u16(static_cast<M4OSA_UInt16>((r->naduReference - fill) / 64));
}

M4OSA_ERR add_member(M4RTPR_Context* r, const M4RTPR_Member& m)
{
    for (M4OSA_UInt8 i = 0; i < r->memberCount; i++) {
        if (std::memcmp(r->members[i].cname, m.cname, m.length) == 0) {
            // A known CNAME with a new SSRC is the same participant after a restart or a
            // collision, so its entry is updated rather than doubled.
            r->members[i].ssrc = m.ssrc;
            return M4NO_ERROR;
        }
    }
    if (r->memberCount == r->memberCapacity) {
        if (r->memberCapacity > 255 - kMemberGrowth) {
            return M4NO_ERROR; // the table is full: further members are not tracked
        }
        const M4OSA_UInt8 capacity = static_cast<M4OSA_UInt8>(r->memberCapacity + kMemberGrowth);
        auto* grown = static_cast<M4RTPR_Member*>(M4OSA_malloc(
            capacity * sizeof(M4RTPR_Member), kReaderCore, "M4RTPR_AddMember: Members table"));
        // The old table is still in place here, so a failed allocation loses no members.
        if (grown == nullptr) {
            return M4ERR_ALLOC;
        }
        std::memcpy(grown, r->members, r->memberCount * sizeof(M4RTPR_Member));
        M4OSA_free(r->members);
        r->members = grown;
        r->memberCapacity = capacity;
    }
    r->members[r->memberCount++] = m;
    return M4NO_ERROR;
}

void remove_member(M4RTPR_Context* r, M4OSA_UInt32 ssrc)
{
    for (M4OSA_UInt8 i = 0; i < r->memberCount; i++) {
        if (r->members[i].ssrc == ssrc) {
            // The last entry fills the gap, so the order of the members is not kept. If the last
            // one is itself removed, it is copied onto itself and then cleared.
            r->members[i] = r->members[r->memberCount - 1];
            r->members[--r->memberCount] = M4RTPR_Member{};
            return;
        }
    }
}

void parse_sr(M4RTPR_Context* r, const M4OSA_UInt8* p, M4OSA_UInt32 words)
{
    // The sender's SSRC and its five words of information make 6 words after the first, 28 bytes
    // in all.
    if (words < 6) {
        return; // too short for the sender info
    }
    const M4OSA_UInt32 ssrc = zjx::load_be32(p + 4);
    M4RTPR_StatsLock hold(r);
    // A sender report may come before the first RTP packet, and then it names the source that the
    // RTP side will expect.
    if (r->expectedSsrc == 0) {
        r->expectedSsrc = ssrc;
    } else if (ssrc != r->expectedSsrc) {
        return;
    }
    M4RTPR_SenderReport& sr = r->lastSR;
    sr.header = zjx::load_be32(p);
    sr.ssrc = ssrc;
    sr.ntpSeconds = zjx::load_be32(p + 8);
    sr.ntpFraction = zjx::load_be32(p + 12);
    sr.rtpTimestamp = zjx::load_be32(p + 16);
    sr.packetCount = zjx::load_be32(p + 20);
    sr.octetCount = zjx::load_be32(p + 24);
    // Kept in clock-rate units from timeBase, the same measure build_rr uses to find the time
    // since this report.
    r->srArrival = M4RTPR_NowIn(r->clockRate) - r->timeBase;
    const M4OSA_UInt32 blocks = p[0] & 0x1F;
    // A block is read only if it lies wholly inside the packet: with words 12 the packet has 52
    // bytes, and 28 + 24 = 52 admits exactly one. Each block overwrites the one before, so the
    // last that fits remains.
    for (M4OSA_UInt32 b = 0; b < blocks && 28 + 24 * (b + 1) <= 4 * (words + 1); b++) {
        for (int i = 0; i < 6; i++) {
            sr.block[i] = zjx::load_be32(p + 28 + 24 * b + 4 * i);
        }
    }
}

// Expects the CNAME as the first item of each chunk and stops at the first chunk that is
// malformed. Members from chunks before it stay in the table.
M4OSA_ERR parse_sdes(M4RTPR_Context* r, const M4OSA_UInt8* p, M4OSA_UInt32 length)
{
    const M4OSA_UInt32 chunks = p[0] & 0x1F;
    M4OSA_UInt32 at = 4;
    for (M4OSA_UInt32 c = 0; c < chunks && at + 4 <= length; c++) {
        M4RTPR_Member m{};
        m.ssrc = zjx::load_be32(p + at);
        at += 4;
        if (at + 2 > length || p[at] != 1) {
            return M4WAR_RTPR_BAD_RTCP;
        }
        const M4OSA_UInt32 n = p[at + 1];
        if (at + 2 + n > length) {
            return M4WAR_RTPR_BAD_RTCP;
        }
        m.length = static_cast<M4OSA_UInt8>(n);
        std::memcpy(m.cname, p + at + 2, n);
        // n can be 255, so cname must have room for 256 bytes.
        m.cname[n] = '\0';
        const M4OSA_ERR err = add_member(r, m);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (m.ssrc == r->expectedSsrc) {
            r->lastSdes.header = zjx::load_be32(p);
            r->lastSdes.member = m;
        }
        at += 2 + n;
        // Further items up to the null item; the next chunk starts on the next word.
        while (at < length && p[at] != 0) {
            at += at + 1 < length ? 2 + p[at + 1] : 1;
        }
        // at stands on the null item, so a full word is added even on a boundary: 28 and 30 both
        // lead to 32.
        at = (at / 4 + 1) * 4;
    }
    return M4NO_ERROR;
}

void parse_bye(M4RTPR_Context* r, const M4OSA_UInt8* p, M4OSA_UInt32 length)
{
    if (length < 8) {
        return;
    }
    r->lastBye = M4RTPR_Bye{};
    r->lastBye.header = zjx::load_be32(p);
    r->lastBye.ssrc = zjx::load_be32(p + 4);
    remove_member(r, r->lastBye.ssrc);
    // The reason follows the list of SSRCs; with one source it starts at byte 8.
    const M4OSA_UInt32 reason = 4 + 4 * (p[0] & 0x1F);
    if (reason < length) {
        const M4OSA_UInt32 n = p[reason];
        // A reason that claims more than the packet holds is cut. With 12 bytes, reason at 8 and n
        // 20, the 3 bytes that remain are taken.
        const M4OSA_UInt32 fits = reason + 1 + n <= length ? n : length - reason - 1;
        r->lastBye.reasonLength = static_cast<M4OSA_UInt8>(fits);
        std::memcpy(r->lastBye.reason, p + reason + 1, fits);
        r->lastBye.reason[fits < 255 ? fits : 255] = '\0';
    }
}

} // namespace

// Called by M4RTPR_open once localRtp and clockRate are set. It prepares addresses, timing and
// memory, but opens no socket.
M4OSA_ERR M4RTPR_OpenRTCP(M4RTPR_Context* r)
{
    r->rtcpHandler = M4STACK_SocketHandler{0, r, M4RTPR_ReaderRTCP};
    r->rtcpBufferValue = 4096;
    r->localRtcp = r->localRtp;
    // RTCP uses the port after the RTP one. Port 0 stays 0, so the system picks a free port
    // instead of port 1 being requested.
    r->localRtcp.port = r->localRtp.port == 0 ? 0 : static_cast<M4OSA_UInt16>(r->localRtp.port + 1);
    r->remoteRtcp = M4STACK_NetAddress{{127, 0, 0, 1}, 5001, 0};
    r->ownSsrc = M4RTPR_NowIn(16777215);
    r->rtcpInterval = 5000;
    // Five seconds in clock-rate units: 90 * 5000 = 450000 at a rate of 90000.
    r->nextDeadline = r->clockRate / 1000 * 5000;
    r->naduReference = 128000;
    r->rtcpAreaSize = kDefaultRtcpArea;
    // One block with two halves: packets are received in the first and reports built in the
    // second, so sending does not overwrite what was received.
    r->rtcpArea = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(2 * kDefaultRtcpArea, kReaderCore, "M4RTPR_OpenRTCP: RTCPBuffer"));
    r->members = static_cast<M4RTPR_Member*>(M4OSA_malloc(kMemberGrowth * sizeof(M4RTPR_Member),
        kReaderCore, "M4RTPR_CreateRTCPstatistic: Members table"));
    r->memberCapacity = kMemberGrowth;
    if (r->rtcpArea == nullptr || r->members == nullptr) {
        M4OSA_free(r->rtcpArea);
        M4OSA_free(r->members);
        r->rtcpArea = nullptr;
        r->members = nullptr;
        return M4ERR_ALLOC;
    }
    return M4NO_ERROR;
}

// Opens the RTCP socket, separately from M4RTPR_start. A reader whose socket is already open is
// refused, so the handle in use is not lost.
M4OSA_ERR M4RTPR_startRTCP(M4RTPR_Context* r)
{
    if (r == nullptr || r->rtcpArea == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (r->rtcpHandler.socket != 0) {
        return M4ERR_STATE;
    }
    M4OSA_ERR err = r->net.socketOpen(
        &r->rtcpHandler.socket, &r->localRtcp, M4STACK_kSocketDatagram, &r->remoteRtcp);
    if (err != M4NO_ERROR) {
        // Back to 0, so a later call may try again and M4RTPR_CloseRTCP does not close a socket
        // that was never opened.
        r->rtcpHandler.socket = 0;
        return err;
    }
    const M4STACK_SocketHandle s = r->rtcpHandler.socket;
    if ((err = r->net.socketSetOption(s, M4STACK_kOptionReceiveBuffer, r->rtcpBufferValue))
            != M4NO_ERROR
        || (err = r->net.socketSetOption(s, M4STACK_kOptionSendBuffer, r->rtcpBufferValue))
            != M4NO_ERROR
        || (err = r->net.socketSetOption(s, M4STACK_kOptionNonBlocking, 0)) != M4NO_ERROR
        || (err = r->net.socketSetOption(s, M4STACK_kOptionTtl, r->ttl)) != M4NO_ERROR) {
        return err;
    }
    if (r->transport == 1 && r->startDummy) {
        // An ordinary report serves as the dummy. Its result is returned after the pause, so the
        // call blocks for half a second here.
        err = M4RTPR_SendRTCPpacket(r);
        (void)M4OSA_threadSleep(500); // gives the path through translators time to open
    }
    return err;
}

// Builds and sends one compound packet: receiver report, SDES and, when its turn comes, the NADU
// part. A reader that waits for a sender report returns success without sending.
M4OSA_ERR M4RTPR_SendRTCPpacket(M4RTPR_Context* r)
{
    if (r->waitForSR) {
        return M4NO_ERROR;
    }
    if (r->rtcpHandler.socket == 0) {
        return M4ERR_STATE;
    }
    Writer w{r->rtcpArea + r->rtcpAreaSize, r->rtcpAreaSize};
    build_rr(r, w);
    build_sdes(r, w);
    if (r->naduFrequency != 0) {
        // With a frequency of 3, the reports counted 0, 3 and 6 carry the NADU part. The counter
        // also moves on while NADU is disabled.
        if (r->reportCounter % r->naduFrequency == 0 && r->naduEnable) {
            build_nadu(r, w);
        }
        r->reportCounter++;
    }
    if (!w.ok) {
        return M4ERR_ALLOC;
    }
    const M4OSA_ERR err = r->net.socketSend(r->rtcpHandler.socket, w.p, w.at);
    if (err != M4NO_ERROR) {
        return err;
    }
    r->rtcpSent = M4OSA_TRUE;
    if (r->expectedSsrc != 0) {
        const M4OSA_UInt32 elapsed = M4RTPR_NowIn(1000) - r->timeBase / r->clockRate * 1000;
        // The next multiple of the interval after the elapsed time: 12300 ms at an interval of
        // 5000 gives 15000. An interval of 0 divides by 1 instead and gives 0.
        const M4OSA_UInt32 next
            = r->rtcpInterval * (elapsed / (r->rtcpInterval ? r->rtcpInterval : 1) + 1);
        r->nextDeadline = r->clockRate * (next / 1000);
    }
    return M4NO_ERROR;
}

// A BYE may not stand alone, so a report and an SDES go before it. byeSent is left to the callers,
// which set it whatever the result.
M4OSA_ERR M4RTPR_SendBYEpacket(M4RTPR_Context* r)
{
    if (r->rtcpHandler.socket == 0) {
        return M4ERR_STATE;
    }
    Writer w{r->rtcpArea + r->rtcpAreaSize, r->rtcpAreaSize};
    build_rr(r, w);
    build_sdes(r, w);
    w.u8(0x81);
    w.u8(203);
    w.u16(1);
    w.u32(r->ownSsrc);
    if (!w.ok) {
        return M4ERR_ALLOC;
    }
    return r->net.socketSend(r->rtcpHandler.socket, w.p, w.at);
}

M4OSA_ERR M4RTPR_ParseRTCPpacket(M4RTPR_Context* r, const M4OSA_UInt8* p, M4OSA_UInt32 length)
{
    // The first packet is an SR or RR without padding; every packet is version 2, and the
    // lengths walk exactly to the end.
    if (length < 4 || (p[1] != 200 && p[1] != 201) || (p[0] & 0x20) != 0) {
        return M4WAR_RTPR_BAD_RTCP;
    }
    // The lengths are walked once before anything is stored, so a malformed packet changes no
    // state and the second loop can trust the sizes it reads.
    M4OSA_UInt32 at = 0;
    while (at + 4 <= length) {
        if ((p[at] >> 6) != 2) {
            return M4WAR_RTPR_BAD_RTCP;
        }
        at += 4 * (M4OSA_UInt32(zjx::load_be16(p + at + 2)) + 1);
    }
    // Catches a last part that claims more bytes than are left and also one to three stray bytes.
    // An SR of 28 bytes and an SDES of 32 fit a length of 60 exactly.
    if (at != length) {
        return M4WAR_RTPR_BAD_RTCP;
    }
    M4OSA_ERR result = M4NO_ERROR;
    for (at = 0; at < length;) {
        const M4OSA_UInt32 words = zjx::load_be16(p + at + 2);
        const M4OSA_UInt32 size = 4 * (words + 1);
        switch (p[at + 1]) {
        case 200:
            // Any sender report ends the wait, before parse_sr looks at its source, and reports
            // may be sent from now on.
            r->waitForSR = M4OSA_FALSE;
            parse_sr(r, p + at, words);
            break;
        case 202:
            if (words != 0 && (p[at] & 0x1F) != 0) {
                const M4OSA_ERR err = parse_sdes(r, p + at, size);
                // An SDES that fails does not stop the walk, so a BYE behind it is still handled;
                // the error is returned at the end.
                result = err != M4NO_ERROR ? err : result;
            }
            break;
        case 203:
            if (words != 0) {
                parse_bye(r, p + at, size);
            }
            break;
        default:
            break; // receiver reports and others are not used
        }
        at += size;
    }
    return result;
}

namespace {

// The largest compound packet read at once.
M4OSA_UInt32 rtcp_read_size(const M4RTPR_Context* r)
{
    // Keeps a read inside the receiving half of the area, even if that half is smaller than 2000
    // bytes.
    return r->rtcpAreaSize < 2000 ? r->rtcpAreaSize : 2000;
}

} // namespace

// Takes RTCP packets that came by another way than the reader's socket, under the same size limit.
// The data is parsed where it lies; what is kept is copied out, so the caller may reuse it
// afterwards.
M4OSA_ERR M4RTPR_fileRTCPpacket(M4RTPR_Context* r, const M4OSA_UInt8* data, M4OSA_UInt32 length)
{
    if (r == nullptr || r->tag != M4RTPR_kReaderTag || (data == nullptr && length != 0)) {
        return M4ERR_PARAMETER;
    }
    if (r->rtcpArea == nullptr) {
        return M4ERR_STATE;
    }
    if (length > rtcp_read_size(r)) {
        return M4WAR_RTPR_BAD_RTCP;
    }
    return M4RTPR_ParseRTCPpacket(r, data, length);
}

M4OSA_ERR M4RTPR_ReaderRTCP(M4OSA_Context context)
{
    auto* r = static_cast<M4RTPR_Context*>(context);
    M4OSA_UInt32 length = rtcp_read_size(r);
    const M4OSA_ERR err = r->net.socketReceive(r->rtcpHandler.socket, r->rtcpArea, &length);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (length == 0) {
        return M4WAR_NO_MORE_DATA;
    }
    const M4OSA_ERR parsed = M4RTPR_ParseRTCPpacket(r, r->rtcpArea, length);
    // Warnings (a malformed packet) stay here; failures go to the reactor.
    return M4OSA_ERR_IS_ERROR(parsed) ? parsed : M4NO_ERROR;
}

// Called by M4RTPR_close, and works without an open socket too. The first error is returned, but
// the socket is closed and the memory freed regardless.
M4OSA_ERR M4RTPR_CloseRTCP(M4RTPR_Context* r)
{
    M4OSA_ERR err = M4NO_ERROR;
    // The BYE must go out before the socket is closed, and only if a report has announced this
    // receiver and no BYE was sent through the option.
    if (r->transport == 1 && r->rtcpSent && !r->byeSent && r->rtcpHandler.socket != 0) {
        err = M4RTPR_SendBYEpacket(r);
        r->byeSent = M4OSA_TRUE;
    }
    if (r->rtcpHandler.socket != 0) {
        const M4OSA_ERR closed = r->net.socketClose(r->rtcpHandler.socket);
        err = err != M4NO_ERROR ? err : closed;
        r->rtcpHandler.socket = 0;
    }
    M4OSA_free(r->rtcpArea);
    M4OSA_free(r->members);
    // Null marks the RTCP side as closed: M4RTPR_startRTCP and M4RTPR_fileRTCPpacket test rtcpArea
    // for it.
    r->rtcpArea = nullptr;
    r->members = nullptr;
    return err;
}
