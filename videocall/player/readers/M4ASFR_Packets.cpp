// The ASF parser's data packets: packet headers, single, multiple and compressed payloads handed
// out one at a time per stream, and positions found by time through the simple index or by
// estimate and scan.
#include "M4ASFR_Parser.h"

#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr M4OSA_CoreID kComponent = 0x15C;

// One payload (or sub-payload) found by a walk.
struct Found {
    bool any = false;
    bool header = false; // a payload header of the stream was parsed for it
    bool compressed = false;
    M4OSA_UInt32 size = 0;
    M4OSA_UInt32 time = 0;
};

// Reads a little-endian number whose width comes from a two-bit code: 0, 1, 2 or 4 bytes. Code 0
// consumes nothing and gives 0, so absent fields need no special case. Code 2 on the bytes 34 12
// gives 0x1234. The limit is compared after subtraction, so a large *at cannot wrap past it, and a
// failure leaves *at and *v untouched.
bool field(
    const M4OSA_UInt8* b, M4OSA_UInt32 limit, M4OSA_UInt32* at, M4OSA_UInt8 type, M4OSA_UInt32* v)
{
    static constexpr M4OSA_UInt32 kLength[4] = {0, 1, 2, 4};
    const M4OSA_UInt32 n = kLength[type & 3];
    if (n > limit || *at > limit - n) {
        return false;
    }
    M4OSA_UInt32 r = 0;
    for (M4OSA_UInt32 i = 0; i < n; ++i) {
        r |= M4OSA_UInt32(b[*at + i]) << (8 * i);
    }
    *at += n;
    *v = r;
    return true;
}

bool byte(const M4OSA_UInt8* b, M4OSA_UInt32 limit, M4OSA_UInt32* at, M4OSA_UInt32* v)
{
    return field(b, limit, at, 1, v);
}

// Parses the packet's leading fields into the stream and sets m_consumed to the first byte after
// them. It works on a freshly reset stream, and a failure leaves m_consumed as it was.
bool packetHeader(M4ASFR_StreamInfo* s, const M4OSA_UInt8* b)
{
    const M4OSA_UInt32 P = s->m_packetSize;
    M4OSA_UInt32 at = 0, v = 0;
    if (!byte(b, P, &at, &v)) {
        return false;
    }
    // The top bit announces an error-correction block whose length is in the low four bits: after
    // 0x82 two bytes are skipped, and the byte after them holds the length flags.
    if (v & 0x80) {
        at += v & 0x0F;
        if (!byte(b, P, &at, &v)) {
            return false;
        }
    }
    s->m_multiplePayloads = v & 1;
    s->m_sequenceType = (v >> 1) & 3;
    s->m_paddingLengthType = (v >> 3) & 3;
    s->m_packetLengthType = (v >> 5) & 3;
    s->m_errorCorrection = (v >> 7) & 1;
    if (!byte(b, P, &at, &v)) {
        return false;
    }
    // The second flag byte gives the field widths that payloadHeader uses for every payload of
    // this packet.
    s->m_replicatedLengthType = v & 3;
    s->m_offsetLengthType = (v >> 2) & 3;
    s->m_objectNumberLengthType = (v >> 4) & 3;
    s->m_streamNumberLengthType = (v >> 6) & 3;
    M4OSA_UInt32 length = 0, sequence = 0, padding = 0, send = 0, duration = 0;
    // The order of these reads is the order of the fields in the packet, and the short-circuit
    // relies on it: each field starts where the one before it ended.
    if (!field(b, P, &at, s->m_packetLengthType, &length)
        || !field(b, P, &at, s->m_sequenceType, &sequence)
        || !field(b, P, &at, s->m_paddingLengthType, &padding) || !field(b, P, &at, 3, &send)
        || !field(b, P, &at, 2, &duration)) {
        return false;
    }
    if (s->m_packetLengthType != 0) {
        s->m_packetLength = length;
    }
    s->m_paddingLength = padding;
    s->m_sendTime = send;
    s->m_duration = M4OSA_UInt16(duration);
    s->m_consumed = at;
    return true;
}

// Parses one payload header at m_consumed. The replicated length decides the form: 1 means
// compressed sub-payloads, 8 or more carries the object's size and time. Times are stored with the
// preroll taken off.
bool payloadHeader(M4ASFR_StreamInfo* s, const M4OSA_UInt8* b)
{
    const M4OSA_UInt32 P = s->m_packetSize;
    M4OSA_UInt32 v = 0;
    if (!byte(b, P, &s->m_consumed, &v)) {
        return false;
    }
    // The stream number byte holds the key-frame flag on top and the number in the low seven bits:
    // 0x82 is a key frame of stream 2.
    s->m_keyFrame = (v >> 7) & 1;
    s->m_payloadStream = v & 0x7F;
    if (!field(b, P, &s->m_consumed, s->m_objectNumberLengthType, &s->m_mediaObjectNumber)
        || !field(b, P, &s->m_consumed, s->m_offsetLengthType, &s->m_offsetIntoObject)
        || !field(b, P, &s->m_consumed, s->m_replicatedLengthType, &s->m_replicatedLength)) {
        return false;
    }
    if (s->m_replicatedLength == 1) {
        if (!byte(b, P, &s->m_consumed, &s->m_timeDelta)) {
            return false;
        }
        // In the compressed form the offset field carries the presentation time instead of an
        // offset, which is why keyStart does not test the offset there.
        s->m_presentationTime = s->m_offsetIntoObject - s->m_preroll;
    } else if (s->m_replicatedLength >= 8) {
        if (!field(b, P, &s->m_consumed, 3, &s->m_mediaObjectSize)
            || !field(b, P, &s->m_consumed, 3, &s->m_presentationTime)) {
            return false;
        }
        // Of a replicated length of 11, two 4-byte fields are read and the other 3 bytes skipped.
        const M4OSA_UInt32 rest = s->m_replicatedLength - 8;
        if (rest > P - s->m_consumed) {
            return false;
        }
        s->m_consumed += rest;
        s->m_presentationTime -= s->m_preroll;
    }
    return true;
}

// Hands out n bytes and steps past them. m_consumed must not exceed the packet size, or the
// subtraction would wrap. A payload of 0 bytes still sets any. No room is passed for out, so it
// has to hold as much as a packet can carry.
bool take(M4ASFR_StreamInfo* s, const M4OSA_UInt8* b, M4OSA_UInt32 n, M4OSA_UInt8* out, Found* f)
{
    if (n > s->m_packetSize - s->m_consumed) {
        return false;
    }
    if (out != nullptr && n != 0) {
        std::memcpy(out, b + s->m_consumed, n);
    }
    s->m_consumed += n;
    f->any = true;
    f->size = n;
    return true;
}

void skipPadding(M4ASFR_StreamInfo* s)
{
    const M4OSA_UInt32 left = s->m_packetSize - s->m_consumed;
    s->m_consumed += s->m_paddingLength < left ? s->m_paddingLength : left;
}

// One payload or sub-payload of the stream from the packet in b; out may be null (a scan).
bool getFrame(M4ASFR_StreamInfo* s, const M4OSA_UInt8* b, M4OSA_UInt8* out, Found* f)
{
    // Runs as a state machine kept in the stream, so each call resumes where the last one stopped.
    // The states are a run of compressed sub-payloads, a list of multiple payloads, and a packet
    // just opened. m_consumed equal to the packet size means that nothing is left. Payloads of
    // other streams are stepped over in the same loop.
    const M4OSA_UInt32 P = s->m_packetSize;
    *f = Found{};
    for (;;) {
        if (s->m_consumed > P) {
            return false;
        }
        if (s->m_consumed == P) {
            return true;
        }
        // Checked before the multiple-payload state, because a compressed run can be nested in one
        // payload of the list and has to finish first.
        if (s->m_inCompressed) {
            M4OSA_UInt32 length = 0;
            if (!byte(b, P, &s->m_consumed, &length) || !take(s, b, length, out, f)) {
                return false;
            }
            f->compressed = true;
            // With a base time of 1000 and a delta of 40, the sub-payloads get 1000, 1040 and
            // 1080.
            f->time = s->m_presentationTime + s->m_timeDelta * s->m_subPayloadIndex;
            s->m_mediaObjectSize = length;
            ++s->m_subPayloadIndex;
            // The length byte counts too: 30 bytes holding sub-payloads of 9 go 30, 20, 10, 0. The
            // counter is signed, so a length that overshoots ends the run instead of wrapping.
            s->m_payloadRemaining -= M4OSA_Int32(1 + length);
            if (s->m_payloadRemaining > 0) {
                return true;
            }
            s->m_inCompressed = 0;
            if (s->m_inMultiple) {
                ++s->m_payloadIndex;
            } else {
                skipPadding(s);
            }
            return true;
        }
        if (s->m_inMultiple) {
            // The list is done; what remains of the packet is padding, so the packet is marked as
            // used up.
            if (s->m_payloadIndex >= s->m_payloadCount) {
                s->m_inMultiple = 0;
                s->m_consumed = P;
                continue;
            }
            M4OSA_UInt32 length = 0;
            if (!payloadHeader(s, b)
                || !field(b, P, &s->m_consumed, s->m_payloadLengthType, &length)) {
                return false;
            }
            if (s->m_payloadStream != s->m_streamNumber) {
                if (length > P - s->m_consumed) {
                    return false;
                }
                s->m_consumed += length;
                ++s->m_payloadIndex;
                continue;
            }
            // Set before a compressed run is entered, so it accompanies the first sub-payload
            // alone. seekStream accepts just those, as a saved position there still has the
            // payload header ahead of it.
            f->header = true;
            if (s->m_replicatedLength == 1) {
                s->m_inCompressed = 1;
                s->m_subPayloadIndex = 0;
                s->m_payloadRemaining = M4OSA_Int32(length);
                if (length == 0) {
                    return false;
                }
                continue;
            }
            if (!take(s, b, length, out, f)) {
                return false;
            }
            f->time = s->m_presentationTime;
            ++s->m_payloadIndex;
            if (s->m_payloadIndex >= s->m_payloadCount) {
                s->m_inMultiple = 0;
                s->m_consumed = P;
            }
            return true;
        }
        if (s->m_multiplePayloads) {
            M4OSA_UInt32 v = 0;
            if (!byte(b, P, &s->m_consumed, &v)) {
                return false;
            }
            // One byte gives the number of payloads in its low six bits and the width code of
            // their length fields in the top two: 0x83 is 3 payloads with 2-byte lengths.
            s->m_payloadCount = v & 0x3F;
            s->m_payloadLengthType = (v >> 6) & 3;
            s->m_inMultiple = 1;
            s->m_payloadIndex = 0;
            s->m_multiplePayloads = 0; // entered once per packet
            continue;
        }
        if (!payloadHeader(s, b)) {
            return false;
        }
        // A single-payload packet of another stream holds nothing for this one, so it is dropped
        // whole.
        if (s->m_payloadStream != s->m_streamNumber) {
            s->m_consumed = P;
            continue;
        }
        const M4OSA_UInt32 whole = s->m_packetLengthType != 0 ? s->m_packetLength : P;
        // A single payload has no length field; its size is what the header and padding leave
        // over. With a packet of 1400, 30 bytes consumed and 70 of padding it is 1300. The 64-bit
        // sum lets an impossible size show as negative.
        const int64_t length = int64_t(whole) - (int64_t(s->m_consumed) + s->m_paddingLength);
        if (length < 0) {
            return false;
        }
        f->header = true;
        if (s->m_replicatedLength == 1) {
            s->m_inCompressed = 1;
            s->m_subPayloadIndex = 0;
            s->m_payloadRemaining = M4OSA_Int32(length);
            if (length == 0) {
                return false;
            }
            continue;
        }
        if (s->m_replicatedLength == 0) {
            s->m_consumed = P;
            f->header = false;
            continue;
        }
        if (!take(s, b, M4OSA_UInt32(length), out, f)) {
            return false;
        }
        f->time = s->m_presentationTime;
        skipPadding(s);
        return true;
    }
}

// Reads the stream's next packet and parses its header. Both streams share one file but keep their
// own offsets, hence the seek before every read.
M4OSA_ERR getPacket(M4ASFR_File* file, M4ASFR_StreamInfo* s, M4OSA_UInt8* buffer)
{
    if (M4ASFR_fseek(file, M4OSA_Int32(s->m_nextPacketOffset), 0) != 0) {
        return M4ERR_ASFR_PARSE;
    }
    if (M4ASFR_fread(buffer, s->m_packetSize, 1, file) != 1) {
        return M4ERR_ASFR_END_OF_DATA;
    }
    M4ASFR_stream_reset(s);
    // Advanced before the header is parsed, so a packet with a bad header is passed over by the
    // next call. At the end of the data the offset stays put.
    s->m_nextPacketOffset += s->m_packetSize;
    return packetHeader(s, buffer) ? M4NO_ERROR : M4ERR_ASFR_PARSE;
}

M4ASFR_StreamInfo* streamOf(M4ASFR_ParserContext* c, M4OSA_UInt32 number)
{
    if (c == nullptr || c->m_asf == nullptr) {
        return nullptr;
    }
    M4ASFR_AsfContext* a = c->m_asf;
    if (a->m_audioStream != nullptr && a->m_audioStream->m_streamNumber == number) {
        return a->m_audioStream;
    }
    if (a->m_videoStream != nullptr && a->m_videoStream->m_streamNumber == number) {
        return a->m_videoStream;
    }
    return nullptr;
}

// The play duration counts units of 100 ns, and 10000 of them make a millisecond.
M4OSA_UInt32 durationMs(const M4ASFR_AsfContext* a)
{
    return M4OSA_UInt32(a->m_header->m_playDuration / 10000);
}

// Says whether decoding can start at this payload. Any audio payload will do; video needs the
// key-frame flag and the first byte of the object, since a later fragment has the flag but not the
// beginning.
bool keyStart(const M4ASFR_AsfContext* a, const M4ASFR_StreamInfo* s, const Found& f)
{
    if (s == a->m_audioStream) {
        return true;
    }
    return s->m_keyFrame
        && (f.compressed || (s->m_replicatedLength >= 8 && s->m_offsetIntoObject == 0));
}

// Finds the time of the stream's first payload from m_nextPacketOffset on, that is, in the packets
// still to be read rather than in the one held. Reaching the end of the data counts as the full
// duration.
M4OSA_ERR streamTime(
    M4ASFR_ParserContext* c, const M4ASFR_StreamInfo* s, M4OSA_UInt8* scratch, M4OSA_Int32* time)
{
    // The probe runs on a copy and in the scratch buffer, so neither the stream's position nor the
    // packet the caller holds is disturbed.
    M4ASFR_StreamInfo copy = *s;
    for (;;) {
        const M4OSA_ERR e = getPacket(c->m_file, &copy, scratch);
        if (e == M4ERR_ASFR_END_OF_DATA) {
            *time = M4OSA_Int32(durationMs(c->m_asf));
            return M4NO_ERROR;
        }
        if (e != M4NO_ERROR) {
            return e;
        }
        Found f;
        do {
            if (!getFrame(&copy, scratch, nullptr, &f)) {
                // Leaves the inner block alone, so a damaged packet is treated like one without a
                // payload of this stream and the outer loop reads on.
                break;
            }
            if (f.any) {
                *time = M4OSA_Int32(f.time);
                return M4NO_ERROR;
            }
        } while (false);
    }
}

// Scans for a key start: the first one for direction 0, one at or after *time for a positive
// direction, one at or before it for a negative one. On a match *time becomes the time found, and
// packet holds the packet it lies in.
M4OSA_ERR seekStream(M4ASFR_ParserContext* c, M4ASFR_StreamInfo* s, M4OSA_UInt8* packet,
    M4OSA_Int32* time, int direction)
{
    const M4OSA_UInt32 F = c->m_asf->m_firstPacketOffset;
    const M4OSA_UInt32 P = s->m_packetSize;
    for (;;) {
        const M4OSA_ERR e = getPacket(c->m_file, s, packet);
        if (e != M4NO_ERROR) {
            return e;
        }
        for (;;) {
            // Parse state ahead of the payload. Restoring it on a match makes the next read hand
            // out the matching payload itself, not the one after it.
            const M4ASFR_StreamInfo before = *s;
            Found f;
            if (!getFrame(s, packet, nullptr, &f) || !f.any) {
                break;
            }
            if (f.header && keyStart(c->m_asf, s, f)) {
                const M4OSA_Int32 t = M4OSA_Int32(f.time);
                if (direction == 0 || (direction < 0 && t <= *time)
                    || (direction > 0 && t >= *time)) {
                    *time = t;
                    *s = before;
                    return M4NO_ERROR;
                }
            }
        }
        if (direction < 0) {
            // getPacket has already moved one packet on, so the previous packet lies two back.
            // With F = 500 and P = 1000, after reading at 3500 the offset is 4500 and goes to
            // 2500. At 2500 or less the search settles on the first packet with time 0, without
            // looking for a key start in it.
            if (s->m_nextPacketOffset <= F + 2 * P) {
                s->m_nextPacketOffset = F;
                M4ASFR_stream_reset(s);
                s->m_consumed = P; // no packet held: the next read fetches the first one
                *time = 0;
                return M4NO_ERROR;
            }
            s->m_nextPacketOffset -= 2 * P;
        }
    }
}

// Converts a time difference into a packet count in proportion to the whole: 6000 packets over
// 60000 ms make 50 packets for 500 ms. A duration of 0 gives 0.
M4OSA_UInt32 packetsFor(const M4ASFR_AsfContext* a, M4OSA_UInt32 difference)
{
    const M4OSA_UInt32 d = durationMs(a);
    if (d == 0) {
        return 0;
    }
    // The header's counts come from the file: an estimate is never more packets than the data
    // object holds (nor more than 32 bits take), so that no count converts out of range.
    const float n = float(a->m_header->m_dataPacketsCount) * float(difference) / float(d);
    const double estimate = double(n) + 0.5;
    const uint64_t total = a->m_header->m_totalDataPackets;
    const double most = double(total < 0xFFFFFFFFull ? total : 0xFFFFFFFFull);
    return estimate < most ? M4OSA_UInt32(estimate) : M4OSA_UInt32(most);
}

bool indexEntry(M4ASFR_ParserContext* c, M4OSA_UInt32 k, M4OSA_UInt32* packet)
{
    M4OSA_UInt8 b[4];
    // Index entries are 6 bytes apart, and the first 4 hold the packet number. The position is
    // worked out in 64 bits, so it can be checked against the signed range that the file seek
    // takes.
    const uint64_t at = uint64_t(c->m_asf->m_indexOffset) + 6ull * k;
    if (at > 0x7FFFFFFF || M4ASFR_fseek(c->m_file, M4OSA_Int32(at), 0) != 0
        || M4ASFR_fread(b, 4, 1, c->m_file) != 1) {
        return false;
    }
    *packet = zjx::load_le32(b);
    return true;
}

// For a forward seek: finds where the index moves on to another packet and returns the packet
// before that one. With an interval of 1000 and entries 0, 0, 40, 40, 90, time 3500 starts at
// entry 2, passes the equal 40 and returns 89. If no later entry differs, it fails.
M4OSA_ERR indexAfter(M4ASFR_ParserContext* c, M4OSA_UInt32 t, M4OSA_UInt32* packet)
{
    const M4ASFR_AsfContext* a = c->m_asf;
    const M4OSA_UInt32 C = a->m_header->m_indexEntriesCount;
    if (a->m_indexIntervalMs == 0) {
        return M4ERR_ASFR_PARSE;
    }
    M4OSA_UInt32 k = t / a->m_indexIntervalMs;
    if (k > 0) {
        --k;
    }
    M4OSA_UInt32 first = 0;
    if (k >= C || !indexEntry(c, k, &first)) {
        return M4ERR_ASFR_PARSE;
    }
    for (M4OSA_UInt32 j = k + 1; j < C; ++j) {
        M4OSA_UInt32 n = 0;
        if (!indexEntry(c, j, &n)) {
            return M4ERR_ASFR_PARSE;
        }
        if (n != first) {
            *packet = n == 0 ? 0 : n - 1;
            return M4NO_ERROR;
        }
    }
    return M4ERR_ASFR_PARSE;
}

// For a backward seek: takes the entry that covers the time, clamped to the last one. With the
// entries 0, 0, 40, 40, 90 and an interval of 1000, time 3500 gives packet 40.
M4OSA_ERR indexBefore(M4ASFR_ParserContext* c, M4OSA_UInt32 t, M4OSA_UInt32* packet)
{
    const M4ASFR_AsfContext* a = c->m_asf;
    const M4OSA_UInt32 C = a->m_header->m_indexEntriesCount;
    if (a->m_indexIntervalMs == 0 || C == 0) {
        return M4ERR_ASFR_PARSE;
    }
    M4OSA_UInt32 k = t / a->m_indexIntervalMs;
    if (k > C - 1) {
        k = C - 1;
    }
    return indexEntry(c, k, packet) ? M4NO_ERROR : M4ERR_ASFR_PARSE;
}

// Moves the stream to a start near *time and stores the time found there. Video with an index goes
// straight to the indexed packet; otherwise a packet is estimated from the average rate and a scan
// corrects it. The time measured first is that of the next unread packet, and it decides the
// direction.
M4OSA_ERR seekToTime(M4ASFR_ParserContext* c, M4ASFR_StreamInfo* s, M4OSA_UInt8* packet,
    M4OSA_UInt8* scratch, M4OSA_Int32* time)
{
    M4ASFR_AsfContext* a = c->m_asf;
    const M4OSA_Int32 t = *time;
    if (t < 0 || M4OSA_UInt32(t) > durationMs(a)) {
        return M4ERR_ASFR_TIME_RANGE;
    }
    const M4OSA_UInt32 F = a->m_firstPacketOffset;
    const M4OSA_UInt32 P = s->m_packetSize;
    const bool video = s == a->m_videoStream;
    M4OSA_Int32 T = 0;
    M4OSA_ERR e = streamTime(c, s, scratch, &T);
    if (e != M4NO_ERROR) {
        return e;
    }
    // The next packet already starts at the requested time, so the position is left as it is.
    if (T == t) {
        return M4NO_ERROR;
    }
    M4OSA_Int32 found = t;
    if (video && a->m_indexPresent) {
        M4OSA_UInt32 n = 0;
        e = T < t ? indexAfter(c, M4OSA_UInt32(t), &n) : indexBefore(c, M4OSA_UInt32(t), &n);
        if (e != M4NO_ERROR) {
            return e;
        }
        s->m_nextPacketOffset = F + P * n;
        M4ASFR_stream_reset(s);
        // Direction 0: the index has chosen the place, so the first key start from there is
        // accepted whatever its time.
        e = seekStream(c, s, packet, &found, 0);
        if (e != M4NO_ERROR) {
            return e;
        }
        *time = found;
        return M4NO_ERROR;
    }
    bool backward = false;
    if (T < t) {
        const uint64_t target
            = uint64_t(s->m_nextPacketOffset) + uint64_t(P) * packetsFor(a, M4OSA_UInt32(t - T));
        const uint64_t end = F + uint64_t(P) * a->m_header->m_totalDataPackets;
        // An audio estimate past the data settles on the last packet and reports the time found
        // there, without a scan.
        if (!video && target >= end) {
            const uint64_t total = a->m_header->m_totalDataPackets;
            s->m_nextPacketOffset = M4OSA_UInt32(F + P * (total == 0 ? 0 : total - 1));
            M4ASFR_stream_reset(s);
            s->m_consumed = P;
            e = streamTime(c, s, scratch, time);
            return e;
        }
        // A video estimate past the data is held at the last packet.
        s->m_nextPacketOffset = M4OSA_UInt32(target >= end && end >= F + P ? end - P : target);
    } else {
        // Going back, the estimate is held at the first packet; the comparison is in 64 bits so
        // that a large step cannot wrap.
        const uint64_t back = uint64_t(P) * packetsFor(a, M4OSA_UInt32(T - t));
        s->m_nextPacketOffset
            = s->m_nextPacketOffset < F + back ? F : M4OSA_UInt32(s->m_nextPacketOffset - back);
        backward = true;
    }
    M4ASFR_stream_reset(s);
    // Marks the packet as used up, so that if no scan follows, the caller's next payload call
    // finds nothing left and fetches the new packet.
    s->m_consumed = P;
    M4OSA_Int32 T2 = 0;
    e = streamTime(c, s, scratch, &T2);
    if (e != M4NO_ERROR) {
        return e;
    }
    if (T2 != t) {
        e = seekStream(c, s, packet, &found, T2 < t ? 1 : -1);
        if (e != M4NO_ERROR) {
            return e;
        }
        if (backward && found > t) {
            // The estimate went back too far and the forward scan passed the time: scan back
            // from there, so that the last key frame before the time is the one found. The scan
            // starts on the packet that holds the frame passed to (the one after it, which may
            // lie past the data, holds nothing earlier).
            if (s->m_nextPacketOffset >= F + P) {
                s->m_nextPacketOffset -= P;
            }
            M4ASFR_stream_reset(s);
            found = t;
            e = seekStream(c, s, packet, &found, -1);
            if (e != M4NO_ERROR) {
                return e;
            }
        }
    }
    *time = found;
    return M4NO_ERROR;
}

} // namespace

// Clears the parse state of one packet. Everything from m_consumed to the end of the structure
// goes, so a field that must outlive a packet, such as the next offset, packet size or preroll,
// has to be declared ahead of it. The stream number is saved and put back by hand.
void M4ASFR_stream_reset(M4ASFR_StreamInfo* s)
{
    const M4OSA_UInt32 number = s->m_streamNumber;
    std::memset(&s->m_consumed, 0, sizeof(*s) - offsetof(M4ASFR_StreamInfo, m_consumed));
    s->m_streamNumber = number;
}

void M4ASFR_stream_setup(M4ASFR_StreamInfo* s, M4OSA_UInt32 firstPacket, M4OSA_UInt32 number,
    M4OSA_UInt32 packetSize, M4OSA_UInt32 preroll)
{
    s->m_nextPacketOffset = firstPacket;
    s->m_streamNumber = number;
    s->m_packetSize = packetSize;
    s->m_preroll = preroll;
    M4ASFR_stream_reset(s);
}

// Loads the next packet of the cursor's stream into the cursor's buffer, which must hold a whole
// packet. The payload calls then continue from the cursor's position.
M4OSA_ERR M4ASFR_parser_getNextPacket(M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor)
{
    if (cursor == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    M4ASFR_StreamInfo* s = streamOf(c, cursor->m_streamNumber);
    if (s == nullptr || cursor->m_buffer == nullptr || cursor->m_packetSize < s->m_packetSize) {
        return M4ERR_ASFR_PARSE;
    }
    const M4OSA_ERR e = getPacket(c->m_file, s, cursor->m_buffer);
    if (e == M4NO_ERROR) {
        cursor->m_consumed = s->m_consumed;
    }
    return e;
}

namespace {

M4OSA_ERR nextPayload(M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor, M4OSA_UInt8* out,
    M4OSA_UInt32* size, bool video)
{
    *size = 0;
    if (cursor == nullptr || c == nullptr || c->m_asf == nullptr || out == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    M4ASFR_StreamInfo* s = video ? c->m_asf->m_videoStream : c->m_asf->m_audioStream;
    if (s == nullptr || cursor->m_buffer == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    // The cursor carries the position and the stream carries the rest of the parse state, so the
    // cursor must be the one filled by the latest packet read of this stream. Success with a size
    // of 0 usually means that the packet is used up and the next one is due.
    s->m_consumed = cursor->m_consumed;
    Found f;
    const bool ok = getFrame(s, cursor->m_buffer, out, &f);
    cursor->m_consumed = s->m_consumed > s->m_packetSize ? s->m_packetSize : s->m_consumed;
    if (!ok) {
        // The rest of a damaged packet is dropped: the next read fetches the next packet
        // instead of failing on the same bytes again.
        s->m_consumed = s->m_packetSize;
        cursor->m_consumed = s->m_packetSize;
        return M4ERR_ASFR_PARSE;
    }
    *size = f.size;
    if (f.any) {
        // Keeps the time for getFrameCTS, shared by audio and video. The data pointer refers to
        // the caller's buffer, not to a copy.
        c->m_last.m_data = out;
        c->m_last.m_size = f.size;
        c->m_last.m_time = f.time;
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4ASFR_parser_getNextAudioPayload(
    M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor, M4OSA_UInt8* out, M4OSA_UInt32* size)
{
    if (size == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    return nextPayload(c, cursor, out, size, false);
}

M4OSA_ERR M4ASFR_parser_getNextVideoPayload(
    M4ASFR_ParserContext* c, M4ASFR_PacketCursor* cursor, M4OSA_UInt8* out, M4OSA_UInt32* size)
{
    if (size == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    (void)nextPayload(c, cursor, out, size, true);
    return M4NO_ERROR;
}

// Gives the time of the payload handed out last, of either stream, so ask before fetching another.
M4OSA_ERR M4ASFR_parser_getFrameCTS(M4ASFR_ParserContext* c, M4OSA_UInt32* time)
{
    if (c == nullptr || time == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *time = c->m_last.m_time;
    return M4NO_ERROR;
}

// Gives the full object size from the latest payload header, or a sub-payload's own length in a
// compressed run. It can exceed the size of one payload when an object spans several.
M4OSA_ERR M4ASFR_parser_getFrameSize(M4ASFR_ParserContext* c, M4OSA_UInt32* size)
{
    if (c == nullptr || c->m_asf == nullptr || c->m_asf->m_videoStream == nullptr
        || size == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    *size = c->m_asf->m_videoStream->m_mediaObjectSize;
    return M4NO_ERROR;
}

// Seeks one stream. *time holds the wanted time on entry and the time found on return; *consumed
// is the position within packet in both directions. A stream number that matches neither stream
// returns success with nothing changed.
M4OSA_ERR M4ASFR_parser_jump(M4ASFR_ParserContext* c, M4OSA_UInt8* packet, M4OSA_UInt32* consumed,
    M4OSA_UInt32 streamNumber, M4OSA_Int32* time)
{
    if (c == nullptr || packet == nullptr || consumed == nullptr || time == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    M4ASFR_StreamInfo* s = streamOf(c, streamNumber);
    if (s == nullptr) {
        return M4NO_ERROR;
    }
    s->m_consumed = *consumed;
    // A second packet buffer for measuring times, so that those reads do not overwrite the packet
    // the caller still holds.
    M4OSA_UInt8* scratch
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(s->m_packetSize, kComponent, "ASF seek packet"));
    if (scratch == nullptr) {
        return M4ERR_ASFR_PARSE;
    }
    const M4OSA_ERR e = seekToTime(c, s, packet, scratch, time);
    M4OSA_free(scratch);
    *consumed = s->m_consumed;
    return e;
}
