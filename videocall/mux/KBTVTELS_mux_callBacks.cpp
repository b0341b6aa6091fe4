// The stack's two data events: a sent SDU's buffer given back (which frees the pool block of
// the frame it ended), and one received AL-SDU (cut into audio frames for Mux2AvsAudioPool, or
// gathered into whole video frames in Mux2AvsVideoPool, each stamped for lip-sync).
#include <cstring>

#include "KBTVTELS_mux_internal.h"

namespace {

// A number follows the last one if it is one higher, equal (pieces of one numbered unit), or back
// at 0 after the counter's top: last 255 and seq 0 give d = -255. Video counters may also wrap
// after 127 or after 32767, hence -127 and -32767.
bool follows(M4OSA_UInt16 last, M4OSA_Int32 seq, bool video)
{
    const M4OSA_Int32 d = seq - static_cast<M4OSA_Int32>(last);
    return d == 1 || d == 0 || d == -255 || (video && (d == -127 || d == -32767));
}

// Keeps the last sequence number per medium and traces gaps. It returns nothing, so a lost or
// corrupted SDU is still passed on by the caller; the corruption travels separately as a crcError
// mark.
void check_sequence(KBTVTELS_mux_Context* c, bool video, M4OSA_Int32 seq, bool corrupted)
{
    M4OSA_UInt16& last = video ? c->lastVideoSeq : c->lastAudioSeq;
    if (seq < 0)
        return; // the adaptation layer numbers nothing
    if (corrupted) {
        MUX_TRACE(1,
            video ? "MUX: CRC Error for video is detected"
                  : "MUX: CRC Error for audio is detected");
        // With a CRC error the number itself may be damaged. It is stored only when it fits the
        // sequence; otherwise the old number stays and resynchronise is set.
        if (follows(last, seq, video))
            last = static_cast<M4OSA_UInt16>(seq);
        else
            c->resynchronise = 1;
        return;
    }
    // After a doubtful number a comparison would mean nothing, so this number is taken as the new
    // starting point without a loss trace.
    if (c->resynchronise) {
        c->resynchronise = 0;
    } else if (!follows(last, seq, video)) {
        MUX_TRACE(1,
            video ? "MUX : Video Pdu Lost Previous Seq no is %d  and current Seq no is %d "
                  : "MUX : Audio Pdu Lost Previous Seq no is %d  and current Seq no is %d ",
            static_cast<int>(last), static_cast<int>(seq));
    }
    last = static_cast<M4OSA_UInt16>(seq);
}

// The time stamp of a received video frame: the audio clock, carried on by the system clock
// while the audio clock stands still.
void stamp_video(KBTVTELS_mux_Context* c)
{
    const double system = c->params.systemClock ? c->params.systemClock(nullptr) : 0.0;
    const double audio = c->params.audioClock ? c->params.audioClock(nullptr) : 0.0;
    // On the first call there is no earlier system time; taking the current one makes the elapsed
    // time 0 instead of the whole clock value.
    if (c->lastSystemClock == 0)
        c->lastSystemClock = system;
    if (audio < c->lastAudioClock)
        MUX_TRACE(1, "%d : MUX: Audio Clock is going negative by %d", static_cast<int>(system),
            static_cast<int>(c->lastAudioClock - audio));
    if (audio != c->lastAudioClock) {
        c->tieCounter = 0;
        c->audioClockMoved = 1;
    } else {
        // While the audio clock stands still, elapsed system time is added to audioMuteTime, which
        // this function never takes back. From audio 1000 and system 5000 with no mute time so
        // far, a frame at system 5040 is stamped 1040; if audio then moves to 1020, the stamp is
        // 1020 + 40 = 1060.
        c->audioMuteTime += static_cast<M4OSA_UInt32>(system - c->lastSystemClock);
        // When neither clock has moved, the counter alone sets the stamps apart: a second frame at
        // the same instant gets 1041 after 1040.
        if (system == c->lastSystemClock)
            ++c->tieCounter;
        c->audioClockMoved = 0;
    }
    c->lastSystemClock = system;
    c->lastAudioClock = audio;
    c->videoInfo.timeStamp = static_cast<M4OSA_UInt32>(audio) + c->audioMuteTime + c->tieCounter;
    c->videoInfo.audioClock = c->audioClockMoved;
}

// An MPEG-4 frame may open with kVos, then kGov, then kVop, so one frame can hold several of these
// codes; video_piece decides which of them begins it. kPicture is the H.263 counterpart.
enum StartCode { kNone, kVos, kGov, kVop, kPicture };

// The start code at data[0], if any.
StartCode start_code(const KBTVTELS_mux_Context* c, const M4OSA_UInt8* d, M4OSA_UInt32 n)
{
    if (c->mpeg4Stream && n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 1) {
        if (d[3] == 0xB0)
            return kVos;
        if (d[3] == 0xB3)
            return kGov;
        if (d[3] == 0xB6)
            return kVop;
    }
    // The H.263 picture start code is 22 bits long, so the low two bits of the third byte already
    // belong to the next field and 0x80 to 0x83 all match. Higher values, such as those of
    // group-of-blocks headers, stay inside the picture.
    if (c->h263Stream && n >= 3 && d[0] == 0 && d[1] == 0 && d[2] >= 0x80 && d[2] <= 0x83)
        return kPicture;
    return kNone;
}

// Offset of the first GOV or VOP start code, or n when there is none.
M4OSA_UInt32 config_end(const M4OSA_UInt8* d, M4OSA_UInt32 n)
{
    // Writing the bound as i + 3 < n keeps the four-byte test inside the data and avoids unsigned
    // underflow when n is below 4; such short input returns n.
    for (M4OSA_UInt32 i = 0; i + 3 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] == 0xB3 || d[i + 3] == 0xB6))
            return i;
    return n;
}

// A received video frame at its end, for the call recorder when one is registered: an MPEG-4
// frame that begins with its configuration headers updates the recording's decoder
// configuration, and the frame goes in as an access unit once the received video is described.
void record_frame(KBTVTELS_mux_Context* c, const KBTVTELS_CcChannelContext* ch)
{
    // The frame is read in place from the pool block, so this must run before the block is handed
    // over with productionDone. It also relies on the frame's pieces lying one after another from
    // videoFrameStart.
    M4OSA_UInt8* frame = c->videoFrameStart;
    const M4OSA_UInt32 length = c->videoFrameLength;
    if (!c->recorderContext || !frame || length == 0)
        return;
    const bool vos
        = length >= 4 && frame[0] == 0 && frame[1] == 0 && frame[2] == 1 && frame[3] == 0xB0;
    auto setInfo = reinterpret_cast<KBTVTELS_RecSetInfoFct>(c->recorderSetInfo);
    if (setInfo && vos && std::strcmp(ch->codecName, "genericVideoCapability") == 0) {
        // A local copy takes the frame's pointer and size, so recVideoInfo in the context never
        // holds a pointer into a pool block.
        KBTVTELS_RecVideoInfo video = c->recVideoInfo;
        video.decoderConfig = frame;
        video.decoderConfigSize = config_end(frame, length);
        KBTVTELS_RecStreamInfo info{nullptr, &video, 0, {1, 0, 0, 0, 1}};
        (void)setInfo(c->recorderContext, &info);
    }
    auto write = reinterpret_cast<KBTVTELS_RecWriteFct>(c->recorderWrite);
    if (!write || !c->videoDescribed)
        return;
    // MPEG-4 access units begin at the first GOV or VOP; an H.263 picture is whole.
    const M4OSA_UInt32 skip = c->mpeg4Stream ? config_end(frame, length) : 0;
    // config_end returns the full length when there is no GOV or VOP, so a frame of headers alone
    // updates the configuration above but writes no access unit. With a VOP at offset 30 of a
    // 500-byte frame, the unit is the 470 bytes from there.
    if (skip >= length)
        return;
    KBTVTELS_RecAccessUnit& unit = c->recVideoUnit;
    unit.stream = &c->recVideoStream;
    unit.data = frame + skip;
    unit.size = length - skip;
    // Decoding and presentation time are equal. The stamp is that of the frame being committed,
    // which holds only as long as stamp_video has not yet run for the next frame.
    unit.cts = unit.dts = c->videoInfo.timeStamp;
    unit.attribute = 4;
    M4OSA_UInt32 answer = 0;
    if (write(c->recorderContext, &c->recVideoStream, &unit, 0, &answer) == M4NO_ERROR
        && answer == 1)
        (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::callRecordingStarted, 0);
}

// Hands the gathered frame to the consumer of Mux2AvsVideoPool together with videoInfo. Recording
// comes first because it needs the block and the length, and the length is cleared only at the
// end.
void commit_frame(KBTVTELS_mux_Context* c, const KBTVTELS_CcChannelContext* ch)
{
    record_frame(c, ch);
    const M4OSA_UInt32 length = c->videoFrameLength;
    (void)KBTVTELS_buffmgr_productionDone(KBTVTELS_mux_pools(c), Mux2AvsVideoPool, length,
        reinterpret_cast<const M4OSA_UInt8*>(&c->videoInfo));
    if (!c->firstVideoFrameReported) {
        c->firstVideoFrameReported = 1;
        (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::firstVideoFrame, 1);
    }
    MUX_TRACE(1, "%u: Rx Video MUX: %d bytes frame received",
        KBTVTELS_mux_clock(c->params.systemClock), static_cast<int>(length));
    c->videoFrameLength = 0;
    c->videoFramePending = 0;
}

// The decoder configuration from the first frame, when the channel's signalling had none.
void dsi_from_first_frame(KBTVTELS_mux_Context* c, const M4OSA_UInt8* sdu, M4OSA_UInt32 size)
{
    // Runs at most once each time dsiFromFirstFrame is set: the flag is cleared at the end whether
    // or not a configuration was found.
    if (c->inVideoCodec != 0 || c->dsiSignalled || !c->dsiFromFirstFrame)
        return;
    MUX_TRACE(1, "MUX:DSI not received in OLC.Entering the mux to get dsi from first frame\n");
    bool started = false;
    if (size >= 4 && sdu[0] == 0 && sdu[1] == 0 && sdu[2] == 1 && sdu[3] == 0xB0) {
        // The configuration is what precedes the first GOV or VOP. If the SDU has neither, its
        // last three bytes, too few for config_end to test as a start code, are left out: 40 bytes
        // give 37.
        M4OSA_UInt32 end = config_end(sdu, size);
        if (end == size)
            end = size > 3 ? size - 3 : 0;
        // A configuration longer than the buffer is not one this decoder takes.
        if (end <= KBTVTELS_MUX_DSI_SIZE) {
            // The callbacks get a control context and a value but no pointer to these bytes, so
            // they are stored in the context before evalDSI is run.
            std::memcpy(c->dsi, sdu, end);
            c->dsiLength = end;
            // The decoder is started only if the evaluation succeeds. An empty evalDSI slot counts
            // as success, because KBTVTELS_mux_report returns M4NO_ERROR for it.
            if (KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::evalDSI, 0) == M4NO_ERROR) {
                (void)KBTVTELS_mux_report(c, &KBTVTELS_MuxCallbackTable::startVideoDecoder, 0);
                started = true;
            }
        }
    }
    if (!started) {
        MUX_TRACE(1, "MUX : DSI info is missing both in incoming OLC and also in firstframe");
        MUX_TRACE(1, "MUX : Video decoder is not started");
    }
    c->dsiFromFirstFrame = 0;
}

// Walks the SDU frame by frame, taking each length from the frame's own header. On a bad header or
// a full pool the rest of the SDU is dropped, while frames already produced stay delivered.
void receive_audio(KBTVTELS_mux_Context* c, const M4OSA_UInt8* data, M4OSA_UInt32 size,
    bool corrupted, M4OSA_UInt32 arrival)
{
    (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_RX_AUDIO_SDU, data, size);
    M4OSA_UInt32 at = 0;
    while (at < size) {
        M4OSA_UInt32 frame = 0;
        (void)KBTVTELS_mux_getAudioFrameSize(c, data + at, &frame);
        // A zero length would loop forever and one beyond the remaining bytes would read past the
        // SDU. With 70 bytes and 32-byte frames, two frames pass and a third claiming 32 of the
        // last 6 is refused. Comparing with size - at cannot overflow, since at < size here.
        if (frame == 0 || frame > size - at) {
            // Counts bad headers in a row, as a good frame resets it. Testing for exactly 50
            // reports a long run once instead of on each further SDU.
            if (++c->badAudioHeaders == 50)
                (void)KBTVTELS_mux_report(
                    c, &KBTVTELS_MuxCallbackTable::error, KBTVTELS_MUX_WAR_BAD_AUDIO_HEADERS);
            MUX_TRACE(1,
                "MUX : ERROR -> Incorrect Audio Frame Header. Discarding frame of size = %d bytes",
                static_cast<int>(size - at));
            return;
        }
        c->badAudioHeaders = 0;
        const M4OSA_UInt32 produced = KBTVTELS_mux_clock(c->params.systemClock);
        M4OSA_UInt8* block = nullptr;
        if (KBTVTELS_buffmgr_productionReq(KBTVTELS_mux_pools(c), Mux2AvsAudioPool, &block, frame)
                != M4NO_ERROR
            || !block) {
            MUX_TRACE(1, "MUX : Production Req for Audio data of size = %d Failed",
                static_cast<int>(frame));
            c->failures |= 0x1;
            return;
        }
        std::memcpy(block, data + at, frame);
        (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_RX_AUDIO_FRAME, block, frame);
        // Arrival time belongs to the SDU, so its frames share one due time; audioDelay contains
        // the skew added in the received-data event.
        c->audioInfo.dueTime = arrival + c->audioDelay;
        c->audioInfo.reserved = 0;
        c->audioInfo.crcError = corrupted ? 1 : 0;
        c->audioInfo.productionTime = produced;
        (void)KBTVTELS_buffmgr_productionDone(KBTVTELS_mux_pools(c), Mux2AvsAudioPool, frame,
            reinterpret_cast<const M4OSA_UInt8*>(&c->audioInfo));
        at += frame;
    }
}

// One piece of a video SDU: from a start code (or the SDU's start) to the next one.
// Returns false when the rest of the SDU is to be dropped.
bool video_piece(KBTVTELS_mux_Context* c, const KBTVTELS_CcChannelContext* ch,
    const M4OSA_UInt8* sdu, M4OSA_UInt32 sduSize, const M4OSA_UInt8* piece, M4OSA_UInt32 size,
    bool corrupted, M4OSA_UInt32 arrival)
{
    bool startsFrame = false;
    // vosSeen and govSeen remember that headers have already opened the frame. For VOS, GOV, VOP
    // only the VOS starts one: the GOV finds vosSeen set, the VOP finds govSeen set and clears
    // both. A following bare VOP then starts a new frame.
    switch (start_code(c, piece, size)) {
    case kVos:
        startsFrame = true;
        c->vosSeen = 1;
        break;
    case kGov:
        startsFrame = !c->vosSeen;
        c->govSeen = 1;
        c->vosSeen = 0;
        break;
    case kVop:
        startsFrame = !c->vosSeen && !c->govSeen;
        c->vosSeen = c->govSeen = 0;
        break;
    case kPicture:
        startsFrame = !c->vosSeen;
        break;
    case kNone:
        break;
    }
    KBTVTELS_BuffMgrContext* pools = KBTVTELS_mux_pools(c);
    if (startsFrame) {
        MUX_TRACE(3, "MUX : Found Video Start of Frame");
        dsi_from_first_frame(c, sdu, sduSize);
        // The end of a frame is known only from the start of the next, so the pending one is
        // delivered here. This must precede the writes to videoInfo below, which still describes
        // the old frame until then.
        if (c->videoFramePending)
            commit_frame(c, ch);
        c->videoInfo.arrivalTime = arrival;
        c->videoInfo.crcError = corrupted ? 1 : 0;
        stamp_video(c);
        MUX_TRACE(1, "%u: Rx Video MUX: SC = %u, TS = %u, isAClk = %d ", arrival, arrival,
            c->videoInfo.timeStamp, static_cast<int>(c->videoInfo.audioClock));
        M4OSA_UInt8* block = nullptr;
        if (KBTVTELS_buffmgr_productionReq(pools, Mux2AvsVideoPool, &block, size) != M4NO_ERROR
            || !block) {
            MUX_TRACE(1, "MUX : Production Request For Video Failed");
            c->videoFramePending = 0;
            stamp_video(c);
            c->failures |= 0x2;
            return false;
        }
        std::memcpy(block, piece, size);
        (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_RX_VIDEO, block, size);
        // Kept for record_frame, which reads the whole frame from this address; later pieces only
        // extend the length.
        c->videoFrameStart = block;
        c->videoFrameLength = size;
        c->videoFramePending = 1;
        return true;
    }
    // One corrupted piece marks the entire frame, and the mark lasts until the next start of frame
    // sets it afresh.
    if (corrupted)
        c->videoInfo.crcError = 1;
    if (!c->videoFramePending)
        return true; // nothing to add it to: discarded until the next start of frame
    // The length tested is that gathered before this piece, so a frame may pass the limit by one
    // piece and is dropped when another arrives. The recorder is given what was gathered first,
    // since dropping clears the length and returns the block.
    if (c->videoFrameLength > KBTVTELS_MUX_MAX_VIDEO_FRAME) {
        record_frame(c, ch);
        KBTVTELS_mux_dropPendingVideo(c);
        c->videoInfo.crcError = 0;
        MUX_TRACE(1,
            "MUX : ERROR -> Video Frame received is larger than %d bytes. Discarding data until "
            "StartOfFrame comes.",
            KBTVTELS_MUX_MAX_VIDEO_FRAME);
        if (++c->oversizedFrames == 30)
            (void)KBTVTELS_mux_report(
                c, &KBTVTELS_MuxCallbackTable::error, KBTVTELS_MUX_WAR_OVERSIZED_VIDEO);
        return false;
    }
    c->oversizedFrames = 0;
    M4OSA_UInt8* more = nullptr;
    if (KBTVTELS_buffmgr_augmentReq(pools, Mux2AvsVideoPool, &more, size) != M4NO_ERROR || !more) {
        MUX_TRACE(1, "MUX : Augumented Production Req For Video of size = %d Failed",
            static_cast<int>(size));
        c->videoFrameLength = 0;
        c->videoFramePending = 0;
        return false;
    }
    std::memcpy(more, piece, size);
    (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_RX_VIDEO, more, size);
    c->videoFrameLength += size;
    return true;
}

// Splits the SDU at start codes and feeds the pieces to video_piece. A piece without a start code
// at its front continues the pending frame: with a VOP at offset 60 of 100 bytes, bytes 0 to 59
// end the old frame and 60 to 99 begin the next.
void receive_video(KBTVTELS_mux_Context* c, const KBTVTELS_CcChannelContext* ch,
    const M4OSA_UInt8* data, M4OSA_UInt32 size, bool corrupted, M4OSA_UInt32 arrival)
{
    (void)KBTVTELS_dbg_dataTapFunction(KBTVTELS_MUX_TAP_RX_VIDEO_SDU, data, size);
    M4OSA_UInt32 at = 0;
    // A start code cut over SDUs (a sender held to SDUs shorter than a start code cuts them all):
    // one that begins in the last bytes received and ends in this SDU starts a frame with those
    // bytes, which are taken back from the end of the frame they were added to.
    const M4OSA_UInt32 tail = c->videoTailLength;
    // Holds the old tail plus up to three new bytes. That is enough, because a start code has at
    // most four bytes and one beginning in the tail has at least one there.
    M4OSA_UInt8 head[sizeof c->videoTail + 3];
    const M4OSA_UInt32 taken = size < 3 ? size : 3;
    std::memcpy(head, c->videoTail, tail);
    std::memcpy(head + tail, data, taken);
    for (M4OSA_UInt32 j = 0; j < tail; ++j) {
        const StartCode kind = start_code(c, head + j, tail + taken - j);
        // A code lying wholly in the tail, as a three-byte H.263 one can, was already seen with
        // the earlier SDU and must not start a second frame.
        if (kind == kNone || start_code(c, head + j, tail - j) != kNone)
            continue;
        const M4OSA_UInt32 codeLength = kind == kPicture ? 3 : 4;
        const M4OSA_UInt32 back = tail - j;
        if (c->videoFramePending && c->videoFrameLength > back)
            c->videoFrameLength -= back;
        // Skips the SDU bytes already used by the joined code. With a tail of 00 00 01 and an SDU
        // beginning B6, j is 0, three bytes are taken back from the old frame, and at becomes 0 +
        // 4 - 3 = 1.
        at = j + codeLength - tail;
        if (!video_piece(c, ch, head + j, codeLength, head + j, codeLength, corrupted, arrival))
            at = size;
        break;
    }
    // The tail after this SDU: the last 3 bytes of the old tail followed by the SDU.
    if (size >= sizeof c->videoTail) {
        std::memcpy(c->videoTail, data + size - sizeof c->videoTail, sizeof c->videoTail);
        c->videoTailLength = sizeof c->videoTail;
    } else {
        M4OSA_UInt8 joined[sizeof c->videoTail * 2];
        std::memcpy(joined, c->videoTail, tail);
        std::memcpy(joined + tail, data, size);
        const M4OSA_UInt32 n = tail + size;
        // Short SDUs push old bytes out gradually: a tail of 00 00 01 and the single byte B6 make
        // four, of which 00 01 B6 are kept. An empty SDU leaves the tail as it was.
        const M4OSA_UInt32 keep = n < sizeof c->videoTail ? n : M4OSA_UInt32(sizeof c->videoTail);
        std::memcpy(c->videoTail, joined + n - keep, keep);
        c->videoTailLength = keep;
    }
    while (at < size) {
        // The search starts one byte on, so the code that opens this piece is not found again and
        // the loop advances by at least one byte.
        M4OSA_UInt32 end = at + 1;
        while (end < size && start_code(c, data + end, size - end) == kNone)
            ++end;
        if (!video_piece(c, ch, data, size, data + at, end - at, corrupted, arrival))
            return;
        at = end;
    }
}

} // namespace

// Sets the size that the release event uses as its modulus, so it has to run before that event can
// be handled. It gives no blocks back to the pools.
void KBTVTELS_mux_clearRings(KBTVTELS_mux_Context* c)
{
    for (KBTVTELS_mux_SentRing& ring : c->sent) {
        for (KBTVTELS_mux_SentSdu& e : ring.entries) {
            e.buffer = nullptr;
            e.released = 1;
        }
        ring.head = ring.tail = 0;
        ring.size = KBTVTELS_MUX_SENT_RING;
    }
}

void KBTVTELS_mux_dropPendingVideo(KBTVTELS_mux_Context* c)
{
    // Completing the reservation with length 0 and no info returns it without delivering a frame.
    if (c->videoFramePending && KBTVTELS_mux_pools(c))
        (void)KBTVTELS_buffmgr_productionDone(KBTVTELS_mux_pools(c), Mux2AvsVideoPool, 0, nullptr);
    c->videoFramePending = 0;
    c->videoFrameLength = 0;
    // Forgetting the tail keeps bytes from before the drop from being joined with later data into
    // a start code.
    c->videoTailLength = 0;
}

// Marks the buffer's entry as released, then frees from the oldest entry onwards. Entries lie
// between head and tail in ring order, and equal indexes mean an empty ring.
int KBTVTELS_mux_rvCallLogicalChannelReleaseSendBufferEv(
    HAPPCALL haCall, HCALL, HAPPCHAN haChan, HCHAN, RvUint8* buffer, RvUint32)
{
    KBTVTELS_mux_Context* c = KBTVTELS_mux_of(haCall);
    auto* ch = reinterpret_cast<KBTVTELS_CcChannelContext*>(haChan);
    if (!c || !ch) {
        MUX_TRACE(1,
            "MUX: ERROR -> callLCReleaseSendBufferEv()\t Ptr: CallContext = 0x%x, Channel = 0x%x, "
            "pBuffer = 0x%x",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)));
        return 0;
    }
    if (ch->media != 0 && ch->media != 1)
        return 0;
    const bool video = ch->media == 1;
    KBTVTELS_mux_SentRing& ring = c->sent[video ? 1 : 0];
    for (M4OSA_UInt32 i = ring.head; i != ring.tail; i = (i + 1) % ring.size) {
        // Skipping released entries matters when the same address is in the ring twice: the
        // earlier entry may still be waiting behind the head, and the release then belongs to the
        // later one.
        if (ring.entries[i].buffer == buffer && !ring.entries[i].released) {
            if (i != ring.head)
                MUX_TRACE(2,
                    video ? "MUX: INFO -> callLCReleaseSendBufferEv() for Video Buffer 0x%x "
                            "received non-sequentially"
                          : "MUX: INFO -> callLCReleaseSendBufferEv() for Audio Buffer 0x%x "
                            "received non-sequentially",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(buffer)));
            ring.entries[i].released = 1;
            break;
        }
    }
    // consumeDone names a pool but no block, so blocks are given back strictly in ring order. If B
    // is released before A, nothing is freed; when A follows, the head passes both and consumeDone
    // runs twice.
    while (ring.head != ring.tail && ring.entries[ring.head].released) {
        ring.entries[ring.head].buffer = nullptr;
        ring.head = (ring.head + 1) % ring.size;
        if (KBTVTELS_mux_pools(c))
            (void)KBTVTELS_buffmgr_consumeDone(
                KBTVTELS_mux_pools(c), video ? Avs2MuxVideoPool : Avs2MuxAudioPool);
    }
    return 0;
}

int KBTVTELS_mux_rvMediaCallLogicalChannelReceivedDataExtEv(HAPPCALL haCall, HCALL, HAPPCHAN haChan,
    HCHAN, RvUint8* data, RvUint32 size, RvInt32 sequenceNumber, RvBool isCorrupted)
{
    KBTVTELS_mux_Context* c = KBTVTELS_mux_of(haCall);
    auto* ch = reinterpret_cast<KBTVTELS_CcChannelContext*>(haChan);
    if (!c || !ch || !data) {
        MUX_TRACE(1,
            "MUX : Error in rvMediaLogicalChannelReceivedDataEv Callback:Ptr: CallContext = "
            "%x,Channel = %x, Pbuffer = %x\n",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(c)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(ch)),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
        return 0;
    }
    // Media arriving while the call ends is not wanted any more.
    if (c->state != KBTVTELS_MUX_STATE_STARTED || !KBTVTELS_mux_pools(c))
        return 0;
    const bool corrupted = isCorrupted != 0;
    if (ch->media == 0 || ch->media == 1)
        check_sequence(c, ch->media == 1, sequenceNumber, corrupted);
    // State 1 means a skew is waiting to be applied. Moving to 2 adds it to audioDelay a single
    // time, before this SDU's audio gets its due time.
    if (c->skewState == 1) {
        c->audioDelay += static_cast<M4OSA_UInt32>(c->skew);
        c->skewState = 2;
        // The recording's audio is held back by as many 20 ms frames.
        auto setInfo = reinterpret_cast<KBTVTELS_RecSetInfoFct>(c->recorderSetInfo);
        if (c->recorderContext && setInfo && c->inAudioCodec == 1 && c->skew >= 20) {
            // Integer division drops the remainder: a skew of 130 holds the recording back by 6
            // frames. Below 20 the result would be 0, so the recorder is not called.
            KBTVTELS_RecStreamInfo info{nullptr, nullptr, c->skew / 20, {1, 0, 0, 1, 0}};
            (void)setInfo(c->recorderContext, &info);
        }
    }
    c->firstData = 0;
    // Read once per SDU, so the frames cut from it carry the same arrival time however long the
    // processing takes.
    const M4OSA_UInt32 arrival = KBTVTELS_mux_clock(c->params.systemClock);
    if ((ch->stateMode != cmChannelStateModeOn && ch->stateMode != cmChannelStateModeDuplex)
        || (ch->media != 0 && ch->media != 1)) {
        MUX_TRACE(1, "MUX : Not the right service (either Audio or video) type data received\n");
        return 0;
    }
    if (ch->media == 0) {
        // Counts whole SDUs as received, including corrupted ones and those whose frames are later
        // dropped.
        c->receivedAudioBytes += size;
        receive_audio(c, data, size, corrupted, arrival);
    } else {
        c->receivedVideoBytes += size;
        receive_video(c, ch, data, size, corrupted, arrival);
    }
    return 0;
}
