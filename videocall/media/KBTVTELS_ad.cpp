// The audio decoder driver: once per 20 ms protocol tick, the frames due are taken off the
// H.223 reader and decoded into PCM for the loudspeaker. It keeps pace with the clock: when the
// ticks fall behind by more than a frame, waiting frames beyond those due are dropped; when
// nothing has arrived, a silence frame is decoded instead. Received AMR-NB frames also go to the
// call recorder (the late ones dropped from the loudspeaker too), held back for the sync delay
// after it asks.
#include <cstring>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_audio.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_recorder.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kAdCore = 0x1013;
constexpr M4OSA_UInt32 kAdModule = 0x1013;
// Number of decoder slots. The slot numbers set in ad_start, 0, 4 and 7, must stay below it.
constexpr M4OSA_UInt32 kSlots = 8;
// Milliseconds that each call of ad_process stands for. Both the frames due and the lateness are
// reckoned from it.
constexpr M4OSA_UInt32 kTick = 20;
#define AD_TRACE(level, ...) KBTVTELS_TRACE(kAdModule, (level), __VA_ARGS__)

// Decoder input for ticks without a received frame. The arrays are not const because they are
// passed on through the same non-const pointers as received frames.
M4OSA_UInt8 kAmrSilenceFrame[1] = {0x0F};
M4OSA_UInt8 kG7231SilenceFrame[4] = {0xAE, 0x42, 0xB1, 0x01};

} // namespace

// State of one audio decoder, from init to cleanUp. The part set by start is taken down again by
// stop, while the decoder table lives until cleanUp.
struct KBTVTELS_ad_Context {
    // The decoder instance, created by start. Null means there is none, and ad_process then
    // answers M4ERR_STATE.
    M4OSA_Context shell;
    M4_AccessUnit unit;
    M4_StreamHandler* handler;
    M4OSA_Context reader;
    M4READER_GlobalInterface* readerGlobal;
    M4READER_DataInterface* readerData;
    // Owned output buffer. ad_process returns this address to the caller, so the samples are good
    // until the next ad_process or stop.
    M4OSA_UInt8* pcm;
    M4OSA_UInt32 pcmSize;
    // Points to one of the entries of table and is not owned separately.
    M4AD_Interface* chosen;
    M4AD_Interface* table[kSlots];
    M4OSA_UInt8 subscribed;
    double unused;
    double now, previous;
    M4OSA_UInt32 frameBytes, frameDuration;
    // Milliseconds by which the ticks lag behind the clock; negative when they come early.
    double lateness;
    // Milliseconds of ticks not yet used up by a whole frame, less than frameDuration between
    // calls.
    M4OSA_UInt32 carry;
    M4OSA_Bool firstTick;
    M4OSA_UInt32 syncDelay;
    M4_ClockFct clock;
    M4OSA_UInt32 skewDelay;
    M4OSA_Context recorder;
    KBTVTELS_ad_RecordWriteFct recordWrite;
    M4OSA_Void* recordSecond;
    M4WRITER_StreamDescription recordStream;
    M4WRITER_AccessUnit recordUnit;
    // Set when the reader first reports waiting audio and cleared only by reset; nothing is
    // recorded before that.
    M4OSA_Bool audioReceived;
    // Frames still to be withheld from the recorder.
    M4OSA_UInt32 holdBack;
};

namespace {

M4OSA_UInt32 now_ms(const KBTVTELS_ad_Context* c)
{
    return c->clock ? static_cast<M4OSA_UInt32>(static_cast<int64_t>(c->clock(nullptr))) : 0;
}

// Received AMR-NB to the call recorder, unless it asked to be held back.
void record(KBTVTELS_ad_Context* c, M4OSA_UInt8* frame, M4OSA_UInt32 size)
{
    // Quietly does nothing without a recorder, a write function or a stream, or for any other
    // codec.
    if (!c->recorder || !c->recordWrite || !c->handler
        || c->handler->m_streamType != M4DA_StreamTypeAudioAmrNarrowBand)
        return;
    c->recordUnit.dataAddress = frame;
    c->recordUnit.size = size;
    M4OSA_UInt32 answer = 0;
    // The hold-back counts down by one frame per call whether or not audio has been received.
    // answer stays 0 when nothing is written, so the hold-back can be set again only by an actual
    // write.
    if (c->audioReceived) {
        if (c->holdBack == 0) {
            // The recorder's write function is one for both media: it takes the recorder's
            // records, whose leading fields the writer records here share.
            auto write = reinterpret_cast<KBTVTELS_RecWriteFct>(c->recordWrite);
            (void)write(c->recorder,
                reinterpret_cast<KBTVTELS_RecStreamDescription*>(&c->recordStream),
                reinterpret_cast<KBTVTELS_RecAccessUnit*>(&c->recordUnit), 0, &answer);
        } else
            --c->holdBack;
    } else if (c->holdBack) {
        --c->holdBack;
    }
    // Turns the delay into whole frames, rounded down: 110 ms at 20 ms a frame withholds the next
    // 5. The test of frameDuration avoids a division by zero.
    if (answer == 1 && c->frameDuration)
        c->holdBack = c->syncDelay / c->frameDuration;
}

// Hands what was decoded so far to the caller.
void hand_over(KBTVTELS_ad_Context* c, M4OSA_UInt8** pcm, M4OSA_UInt32* size, M4OSA_UInt32 count)
{
    // With nothing decoded, the caller's pointer keeps the value it had; ad_process sets it
    // separately where an empty result should still carry the buffer address.
    if (pcm && count)
        *pcm = c->pcm;
    *size = count;
}

} // namespace

// Forgets the session without freeing anything, so stop releases the buffer and the decoder first.
// The table and the clock survive, but the recorder and the sync delay are cleared and have to be
// set again before the next session.
M4OSA_ERR KBTVTELS_ad_reset(KBTVTELS_ad_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->shell = nullptr;
    c->chosen = nullptr;
    c->handler = nullptr;
    c->pcm = nullptr;
    c->pcmSize = 0;
    c->reader = nullptr;
    c->readerGlobal = nullptr;
    c->readerData = nullptr;
    c->unit.m_dataAddress = nullptr;
    c->now = c->previous = 0;
    c->lateness = 0;
    c->frameBytes = c->frameDuration = 0;
    c->syncDelay = 0;
    c->recorder = nullptr;
    c->audioReceived = 0;
    c->holdBack = 0;
    return M4NO_ERROR;
}

// Creates the context and registers the AMR-NB decoder. On failure everything is freed and the
// caller's pointer stays null.
M4OSA_ERR KBTVTELS_ad_init(KBTVTELS_ad_Context** context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* c = static_cast<KBTVTELS_ad_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_ad_Context), kAdCore, "apContext"));
    if (!c) {
        AD_TRACE(1, "AD: apContext Memory Allocation failed. Returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    // Needed in addition to the reset, which leaves out the table, the recording descriptors and
    // others.
    std::memset(c, 0, sizeof *c);
    (void)KBTVTELS_ad_reset(c);
    M4OSA_UInt32 slot = 0;
    M4AD_Interface* amr = nullptr;
    // The decoder names its own slot, and the number is checked because it becomes an index into
    // table.
    if (KBTVTELS_M4AD_AMRNB_getInterface(&slot, &amr) != M4NO_ERROR || slot >= kSlots) {
        AD_TRACE(1, "AD HALVIK AMRNB Decoder interface allocation error");
        AD_TRACE(1, "AD: Subscription of All Decoders Failed");
        M4OSA_free(amr);
        M4OSA_free(c);
        return KBTVTELS_AD_ERR_SUBSCRIPTION;
    }
    c->table[slot] = amr;
    ++c->subscribed;
    *context = c;
    return M4NO_ERROR;
}

// Binds the decoder to a reader stream in a fixed order: reset the reader, prepare the access
// unit, create the decoder, allocate the output. A failure returns at once, and cleanUp copes with
// whatever exists by then.
M4OSA_ERR KBTVTELS_ad_start(KBTVTELS_ad_Context* c, const KBTVTELS_ad_UserParams* p)
{
    if (!c || !p || !p->streamHandler || !p->readerGlobal || !p->readerData)
        return M4ERR_PARAMETER;
    c->handler = p->streamHandler;
    c->reader = p->readerContext;
    c->readerGlobal = p->readerGlobal;
    c->readerData = p->readerData;
    c->clock = p->clock;
    c->unused = p->unused;
    c->firstTick = 1;
    c->carry = 0;
    M4OSA_UInt32 slot;
    switch (c->handler->m_streamType) {
    case M4DA_StreamTypeAudioAmrNarrowBand:
        // 20 ms at 8000 samples per second are 160 samples, at 16 bits 320 bytes. G.723.1 below
        // has 30 ms frames, hence 240 samples and 480 bytes.
        c->frameBytes = 320;
        c->frameDuration = 20;
        slot = 0;
        AD_TRACE(2, "%u: Rx Audio AD: Received Audio Format is AMRNB", now_ms(c));
        break;
    case M4DA_StreamTypeAudioG7231:
        c->frameBytes = 480;
        c->frameDuration = 30;
        slot = 7;
        AD_TRACE(2, "%u: Rx Audio AD: Received Audio Format is G7231", now_ms(c));
        break;
    case 7:
        slot = 4;
        AD_TRACE(2, "%u: Rx Audio AD: Received Audio Format is PCM", now_ms(c));
        break;
    default:
        AD_TRACE(1, "AD: Error in stream type %d", static_cast<int>(c->handler->m_streamType));
        return KBTVTELS_AD_ERR_STREAM_TYPE;
    }
    M4OSA_ERR err = c->readerGlobal->m_pFctReset(c->reader, c->handler);
    if (err != M4NO_ERROR) {
        AD_TRACE(1, "AD: m_pFctReset failed");
        return err;
    }
    err = c->readerGlobal->m_pFctFillAuStruct(c->reader, c->handler, &c->unit);
    if (err != M4NO_ERROR) {
        AD_TRACE(1, "AD: m_pFctFillAuStruct failed");
        return err;
    }
    // Only the AMR-NB decoder is built in: another stream has no decoder to create.
    c->chosen = c->table[slot];
    if (!c->chosen || !c->chosen->m_pFctCreateAudioDec
        || c->chosen->m_pFctCreateAudioDec(
               &c->shell, reinterpret_cast<M4_AudioStreamHandler*>(c->handler), nullptr)
            != M4NO_ERROR) {
        AD_TRACE(1, "AD: Audio Decoder Instance creation failed");
        // A null shell keeps ad_process and cleanUp from using an instance that was not created.
        c->shell = nullptr;
        return KBTVTELS_AD_ERR_CREATE;
    }
    c->pcm = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(KBTVTELS_AD_PCM_BUFFER_SIZE, kAdCore, "pDecodedPCMBuffer "));
    // The decoder instance already exists here. stop refuses a context without a buffer, so
    // cleanUp has a branch of its own that destroys the instance.
    if (!c->pcm) {
        AD_TRACE(1, "AD: Memory allocation for  Decoded audio PCM Buffer failed");
        return M4ERR_ALLOC;
    }
    c->pcmSize = KBTVTELS_AD_PCM_BUFFER_SIZE;
    return M4NO_ERROR;
}

// One tick: measure the lateness, work out the frames due, drop surplus late ones, then decode the
// rest. With pcm null the frames due are still taken off the reader, but neither decoded nor
// recorded.
M4OSA_ERR KBTVTELS_ad_process(KBTVTELS_ad_Context* c, M4OSA_UInt8** pcm, M4OSA_UInt32* size)
{
    if (!c || !size)
        return M4ERR_PARAMETER;
    if (pcm)
        *pcm = nullptr;
    *size = 0;
    if (!c->shell || !c->pcm || !c->frameDuration)
        return M4ERR_STATE;
    const bool amr = c->handler->m_streamType == M4DA_StreamTypeAudioAmrNarrowBand;
    M4OSA_UInt8* silence = amr ? kAmrSilenceFrame : kG7231SilenceFrame;
    const M4OSA_UInt32 silenceSize = amr ? sizeof kAmrSilenceFrame : sizeof kG7231SilenceFrame;

    const M4OSA_UInt32 now = now_ms(c);
    const M4OSA_UInt32 elapsed = now - static_cast<M4OSA_UInt32>(c->previous);
    c->previous = c->now = now;
    // previous is still from before the session, so the first interval means nothing and is not
    // counted.
    if (c->firstTick) {
        c->lateness = 0;
        c->firstTick = 0;
    } else {
        // A tick on time changes nothing; one that comes after 65 ms adds 45, and early ones pay
        // it back.
        c->lateness += static_cast<double>(elapsed) - kTick;
    }
    // Spreads frames over ticks. With 30 ms frames, three ticks bring carry to 20, 40 and 30,
    // giving 0, 1 and 1 frames due and leaving 20, 10 and 0. With 20 ms frames it is one per tick.
    c->carry += kTick;
    const M4OSA_UInt32 due = c->carry / c->frameDuration;
    c->carry %= c->frameDuration;

    M4OSA_UInt32 count = 0;
    M4OSA_UInt8* writeAt = c->pcm;
    // Ends the stream with a decoder step on an empty input. The output of that step is not handed
    // over; the caller's size is still 0 from the start of the call.
    auto end_of_stream = [&]() {
        M4AD_Buffer in{c->unit.m_dataAddress, 0}, out{c->pcm, c->pcmSize};
        (void)c->chosen->m_pFctStepAudioDec(c->shell, &in, &out, 0);
        AD_TRACE(2, "AD: m_pFctGetNextAu function returned no more AU");
        return M4WAR_NO_MORE_AU;
    };

    M4OSA_UInt32 available = 0;
    if (c->lateness > c->frameDuration) {
        // The variable is used both ways: it goes in holding the stream id and comes back holding
        // the number of frames waiting.
        available = c->handler->m_streamId;
        if (c->readerGlobal->m_pFctGetOption(
                c->reader, KBTVTELS_kOptionID_DataAvailable, &available)
            != M4NO_ERROR)
            available = 0;
        if (available)
            c->audioReceived = 1;
        // Each pass takes off one frame's duration even if there is nothing to drop, so the loop
        // ends and old lateness does not pile up. A lateness of 45 with 20 ms frames takes two
        // passes, 25 and 5.
        while (c->lateness > c->frameDuration) {
            c->lateness -= c->frameDuration;
            // Frames due in this tick are spared: with 3 waiting and 1 due, two passes drop 2 and
            // leave 1 to play.
            if (available <= due)
                continue;
            const M4OSA_ERR err = c->readerData->m_pFctGetNextAu(c->reader, c->handler, &c->unit);
            if (err == M4WAR_NO_DATA_YET) {
                if (pcm) {
                    AD_TRACE(3, "AD: m_pFctGetNextAu function returned no data yet");
                    hand_over(c, pcm, size, 0);
                    *pcm = c->pcm;
                    return M4WAR_NO_DATA_YET;
                }
                continue;
            }
            if (err == M4WAR_NO_MORE_AU) {
                if (pcm)
                    record(c, c->unit.m_dataAddress, 0);
                return end_of_stream();
            }
            if (err != M4NO_ERROR) {
                AD_TRACE(1, "AD: m_pFctGetNextAu function returned error/warn %d",
                    static_cast<int>(err));
                return err;
            }
            // A late frame dropped from the loudspeaker; the recording keeps it, so that the
            // recorded audio keeps its length and its time against the video.
            if (pcm)
                record(c, c->unit.m_dataAddress, c->unit.m_size);
            --available;
        }
    } else {
        // On time, the count is fetched with another option, which takes the current time as its
        // input.
        available = now;
        if (c->readerGlobal->m_pFctGetOption(
                c->reader, KBTVTELS_kOptionID_AudioDataAvailable, &available)
            != M4NO_ERROR)
            available = 0;
        if (available)
            c->audioReceived = 1;
    }

    for (M4OSA_UInt32 i = 0; i < due; ++i) {
        M4OSA_UInt8* frame = silence;
        M4OSA_UInt32 frameSize = silenceSize;
        // available still counts what the dropping above left over. At 0 the reader is not asked
        // and the silence frame chosen above is decoded.
        if (available > 0) {
            --available;
            const M4OSA_ERR err = c->readerData->m_pFctGetNextAu(c->reader, c->handler, &c->unit);
            if (err == M4WAR_NO_DATA_YET && pcm) {
                AD_TRACE(3, "AD: m_pFctGetNextAu function returned no data yet");
                hand_over(c, pcm, size, count);
                *pcm = c->pcm;
                return M4WAR_NO_DATA_YET;
            }
            if (err == M4WAR_NO_MORE_AU)
                return end_of_stream();
            if (err != M4NO_ERROR && err != M4WAR_NO_DATA_YET) {
                AD_TRACE(1, "AD: m_pFctGetNextAu function returned error/warn %d",
                    static_cast<int>(err));
                return err;
            }
            if (err == M4NO_ERROR) {
                frame = c->unit.m_dataAddress;
                frameSize = c->unit.m_size;
            }
        }
        if (!pcm)
            continue;
        // Silence goes to the recorder as well, so gaps in reception keep their length in the
        // recording.
        record(c, frame, frameSize);
        M4AD_Buffer in{frame, frameSize};
        // The room shrinks by what this call has already written, so the decoder is told the true
        // end of the buffer.
        M4AD_Buffer out{writeAt, c->pcmSize - count};
        const M4OSA_ERR err = c->chosen->m_pFctStepAudioDec(c->shell, &in, &out, 0);
        if (err == M4NO_ERROR) {
            writeAt += c->frameBytes;
            count += c->frameBytes;
        } else if (err == M4WAR_AD_OUTPUT_FULL) {
            AD_TRACE(1, "AD: Audio Decoder shell buffer full warning received 0x%x", err);
            hand_over(c, pcm, size, count);
            return KBTVTELS_AD_WAR_OUTPUT_FULL;
        } else {
            AD_TRACE(1, "AD: In Audio Decoder process function decoding failed 0x%x", err);
            hand_over(c, pcm, size, count);
            return KBTVTELS_AD_WAR_DECODE_FAILED;
        }
    }
    // The comma keeps both actions under the one test. The buffer address is set even with no
    // frame due, so a successful call gives a non-null pointer and possibly size 0.
    if (pcm)
        hand_over(c, pcm, size, count), *pcm = c->pcm;
    AD_TRACE(3, "AD: External KBTVTELS_ad_process returning M4NO_ERROR");
    return M4NO_ERROR;
}

// Ends the session; the context can then be started again with the same decoder table. Without an
// output buffer there is no session to stop, and an error is returned.
M4OSA_ERR KBTVTELS_ad_stop(KBTVTELS_ad_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (!c->pcm)
        return KBTVTELS_AD_ERR_STOP;
    M4OSA_free(c->pcm);
    c->pcm = nullptr;
    if (c->shell && c->chosen) {
        const M4OSA_ERR err = c->chosen->m_pFctDestroyAudioDec(c->shell);
        if (err != M4NO_ERROR) {
            AD_TRACE(1, "AD: Audio Decoder m_pFctDestroyAudioDec failed");
            // The instance counts as gone even though destroying it failed, so that cleanUp does
            // not try a second time.
            c->shell = nullptr;
            return err;
        }
    }
    return KBTVTELS_ad_reset(c);
}

// Releases everything in whatever state it is and clears the caller's pointer. The errors of
// stopping are ignored.
M4OSA_ERR KBTVTELS_ad_cleanUp(KBTVTELS_ad_Context** context)
{
    if (!context || !*context)
        return KBTVTELS_AD_ERR_STOP;
    KBTVTELS_ad_Context* c = *context;
    // With a buffer, stop does the whole job; an instance without one, left by a failed start, is
    // destroyed directly.
    if (c->shell || c->pcm) {
        if (c->pcm) {
            (void)KBTVTELS_ad_stop(c); // the context goes anyway
        } else if (c->chosen) {
            (void)c->chosen->m_pFctDestroyAudioDec(c->shell);
        }
    }
    // Comes after the decoder has been destroyed, since chosen points to one of these tables and
    // the destroy function is called through it.
    for (M4AD_Interface*& t : c->table) {
        M4OSA_free(t);
        t = nullptr;
    }
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

// Lends out the decoder instance, null outside a session. It stays owned by this context and ends
// with stop.
M4OSA_ERR KBTVTELS_ad_getADShellContext(KBTVTELS_ad_Context* c, M4OSA_Context* shell)
{
    if (!c || !shell)
        return M4ERR_PARAMETER;
    *shell = c->shell;
    return M4NO_ERROR;
}

// syncDelay is in milliseconds and is read when the recorder asks for a hold-back; less than one
// frame gives none. skewDelay is merely stored.
M4OSA_ERR KBTVTELS_ad_setAVSyncDelay(
    KBTVTELS_ad_Context* c, M4OSA_UInt32 skewDelay, M4OSA_UInt32 syncDelay)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->skewDelay = skewDelay;
    c->syncDelay = syncDelay;
    return M4NO_ERROR;
}

// Passing no interface clears the write function, which turns recording off.
M4OSA_ERR KBTVTELS_ad_setFileRecordMgrContext(
    KBTVTELS_ad_Context* c, M4OSA_Context recorder, const KBTVTELS_ad_RecordInterface* i)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->recorder = recorder;
    c->recordWrite = i ? i->write : nullptr;
    c->recordSecond = i ? i->second : nullptr;
    return M4NO_ERROR;
}

// Prepares the two records passed to the recorder; afterwards record fills in just the address and
// size of each frame. The direction affects the trace alone.
M4OSA_ERR KBTVTELS_ad_setAudioStreamDescriptors(
    KBTVTELS_ad_Context* c, M4OSA_UInt32 streamType, M4OSA_Bool incoming)
{
    if (!c)
        return M4ERR_PARAMETER;
    AD_TRACE(
        3, "AD: audio stream descriptors for the %s stream", incoming ? "incoming" : "outgoing");
    c->recordStream = M4WRITER_StreamDescription{1, streamType, 0xFF, 0, nullptr, 8000, 0, 0, 0};
    // The unit points to the stream record inside the same context, so the context must not be
    // copied or moved.
    c->recordUnit = M4WRITER_AccessUnit{&c->recordStream, nullptr, 0, 0, 0, 4, 0, nullptr};
    return M4NO_ERROR;
}
