// The player's inner machinery on every tick: the playback clock (audio clock while audio
// plays, then the system clock from the same point), one video step (decode up to the current
// time plus one increment, render that time's picture), one audio step (one access unit or the
// rest of one into the PCM buffer and on to the presenter), the download check, the next track,
// the return to the beginning and the speed change.
#include "M4VPS_internal.h"

#include <cstring>

namespace {

// This reads the hasAudio flag and not whether an audio stream exists. A speed change clears the
// flag while the stream stays open, and from then on the clock and the steps behave as for a
// source without audio.
bool audioActive(const M4VPS_Context* c) { return c->hasAudio != 0; }

// Only for these types does stepVideo write *rendered and ask endDraw to skip. For other types
// *rendered keeps the caller's value and skip stays 0.
bool isVideoTypeWithSkip(M4OSA_Int32 type)
{
    return type == 0 || type == 1 || type == 6 || type == 9 || type == 13 || type == 15
        || (type >= 27 && type <= 30);
}

// A presenter that is missing, or that cannot answer, counts as finished. Otherwise getTime would
// stay in its waiting branch and never hand over to the system clock.
bool playbackOver(M4VPS_Context* c)
{
    if (c->apInterface == nullptr || c->apInterface->isPlaybackOver == nullptr) {
        return true;
    }
    M4OSA_Bool over = 0;
    (void)c->apInterface->isPlaybackOver(c->audioPresenter, &over); // the flag is the answer
    return over != 0;
}

} // namespace

// The order of the tests picks the clock: a changed speed comes first, then a source without
// audio, then running audio, then the tail still held by the presenter, and last the system clock
// taking over.
double M4VPS_getTime(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // Only the time since the speed change is scaled. With clockBase 65000 and speedBaseTime 5000,
    // a system clock of 70100 at speed 2 gives (70100 - 65000 - 5000) * 2 + 5000 = 5200.
    if (c->speed != 1.0) {
        return (M4VPS_systemClock(c) - c->clockBase - c->speedBaseTime) * c->speed
            + c->speedBaseTime;
    }
    if (!audioActive(c)) {
        return M4VPS_systemClock(c) - c->clockBase;
    }
    if (!c->audioFinished) {
        return M4VPS_audioClockNow(c) - c->clockBase;
    }
    // The decoder has delivered everything but the presenter is still playing. The answer is then
    // 20 ms past currentTime instead of a clock reading, so time moves on only as currentTime
    // does.
    if (!playbackOver(c)) {
        return c->currentTime + 20.0;
    }
    // The base is moved once, at the first call after the sound has ended, so that the system
    // clock continues from currentTime. With a system clock of 90000 and currentTime 12000 the
    // base becomes 78000, and a call 30 ms later gives 12030. Doing it on each call would hold the
    // time at currentTime.
    if (c->clockSwitchPending) {
        c->clockBase = M4VPS_systemClock(c) - c->currentTime;
        c->clockSwitchPending = 0;
    }
    return M4VPS_systemClock(c) - c->clockBase;
}

// Decodes up to the target time, draws into a plane taken from the presenter and hands it back
// with endDraw. M4WAR_NO_DATA_YET means try again later; M4WAR_NO_MORE_AU can come from the
// decoder or, for a network source, from the end check.
M4OSA_ERR M4VPS_stepVideo(M4OSA_Context context, M4OSA_Bool* rendered)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    const M4DECODER_VideoInterface* d = c->videoDecoderTable;
    // With currentTime 1000, a start offset of 200 and an increment of 40 the target is 1240.
    // Decode and render each get their own copy by pointer, so what they write back does not
    // change videoTargetTime, which the buffering checks measure against.
    c->videoTargetTime = c->currentTime + c->videoStartOffset + c->timeIncrement;
    double renderTime = c->videoTargetTime;
    double decodeTime = c->videoTargetTime;
    double t0 = M4VPS_systemClock(c);
    M4OSA_ERR decoded = d->m_pFctDecode(c->videoDecoder, &decodeTime, c->videoJumpPending);
    c->videoDecodeTime += M4VPS_systemClock(c) - t0;
    // For a network source, missing data may also mean that the stream is over, so
    // checkEndOfStreaming decides between waiting and ending. Other sources just report that there
    // is nothing yet.
    if (decoded == M4WAR_NO_DATA_YET) {
        return M4VPS_isNetwork(c) ? M4VPS_checkEndOfStreaming(c, 0) : M4WAR_NO_DATA_YET;
    }
    // Cleared only once the decoder has got past the missing data. A step that returned above
    // keeps the flag, so the retry still tells the decoder about the jump.
    c->videoJumpPending = 0;
    M4VIFI_ImagePlane* plane = nullptr;
    M4OSA_ERR result = decoded;
    if (decoded == M4NO_ERROR) {
        M4OSA_ERR err = c->vpInterface->beginDraw(c->videoPresenter, &plane);
        if (err != M4NO_ERROR) {
            return err;
        }
        result = d->m_pFctRender(c->videoDecoder, &renderTime, plane, 0);
    } else if (decoded != 0x41200001) {
        // The end (or a failure): the last picture is drawn once more and shown.
        if (c->vpInterface->beginDraw(c->videoPresenter, &plane) != M4NO_ERROR) {
            return decoded;
        }
        (void)d->m_pFctRender(c->videoDecoder, &renderTime, plane, 0);
        (void)c->vpInterface->endDraw(c->videoPresenter, 0);
        // With audio active the state is left alone, because the end of the picture does not end
        // playback while sound is still running.
        if (!audioActive(c)) {
            c->state = M4VPS_kStateStopped;
        }
        return decoded;
    }
    // Nothing new decoded takes no plane: the presenter is only told to skip. The render time
    // (as a render wrote it back, else the target) is the video timestamp from here on.
    c->lastVideoTime = renderTime;
    if (result != M4NO_ERROR && result != 0x41200001) {
        return result;
    }
    M4OSA_UInt8 skip = 0;
    if (isVideoTypeWithSkip(
            static_cast<M4OSA_Int32>(c->videoStream->m_basicProperties.m_streamType))) {
        *rendered = result == M4NO_ERROR ? 1 : 0;
        skip = *rendered ? 0 : 1;
    }
    M4OSA_ERR end = c->vpInterface->endDraw(c->videoPresenter, skip);
    if (end != M4NO_ERROR) {
        if (!audioActive(c)) {
            c->state = M4VPS_kStateStopped;
        }
        return end;
    }
    return M4NO_ERROR;
}

// Takes one of four ways: the rest of the current unit, a buffer of silence, a newly read unit, or
// draining the decoder after the last unit. Each way that yields PCM moves lastAudioTime on to the
// end of that PCM before it is stored.
M4OSA_ERR M4VPS_stepAudio(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    M4_AccessUnit* au = &c->audioAU;
    M4_StreamHandler* h = &c->audioStream->m_basicProperties;
    const M4OSA_Int32 type = static_cast<M4OSA_Int32>(h->m_streamType);
    bool silence = false;
    bool endMode = false;
    bool sameUnit = false;

    // While the audio is held back, the unit is only fetched. Nothing is decoded, lastAudioTime
    // stays, and the caller gets the reader's own result.
    if (c->readerSlot == M4VPS_kSlotNetwork && c->aacHeldBack) {
        return c->readerData->m_pFctGetNextAu(c->reader, h, au);
    }
    // A unit can hold more than one decoder step: with 64 bytes and 32 consumed, the next call
    // decodes the rest without reading. ADIF is left out because its m_size is reduced after each
    // step and the reader is called each time.
    if (au->m_size != 0 && c->consumedBytes < au->m_size && type != M4DA_StreamTypeAudioAacADIF) {
        // Until the audio's start offset is reached, silence fills the time. With an offset of 60
        // and 20 ms per buffer, the steps at 0, 20 and 40 are silent and the one at 60 reads the
        // first unit.
        sameUnit = true;
    } else if (M4VPS_isNetwork(c) && c->lastAudioTime < c->audioStartOffset) {
        silence = true;
    } else {
        M4OSA_ERR err = c->readerData->m_pFctGetNextAu(c->reader, h, au);
        if (err == M4OSA_ERR(0x815C0006) && c->readerSlot == M4VPS_kSlotASF) {
            err = M4WAR_NO_MORE_AU; // the ASF reader's end of its data
        }
        if (err == M4WAR_NO_DATA_YET) {
            if (!M4VPS_isNetwork(c)) {
                return err;
            }
            // Only M4WAR_NO_MORE_AU goes on from here; a plain wait or an error is returned with
            // no time counted.
            err = M4VPS_checkEndOfStreaming(c, 1);
            if (err != M4WAR_NO_MORE_AU) {
                return err;
            }
            // The end check can also give up because nothing has arrived for too long. If the
            // stream's duration is 60000 and the audio stands at 59000, silence carries it up to
            // 60000, and only then does the end handling below run.
            if (h->m_duration != 0 && static_cast<double>(h->m_duration) > c->lastAudioTime) {
                silence = true; // a gap in the stream is played as silence
                err = M4NO_ERROR;
            }
        }
        if (silence) {
            // nothing to read
        } else if (err == M4WAR_NO_MORE_AU) {
            bool next = false;
            // A queued track is tried before the decoder is drained. On success prepareNextTrack
            // has already put the first unit into audioAU, so resetting consumedBytes is enough to
            // decode it in this same step.
            if (c->nextTrack != nullptr) {
                next = M4VPS_prepareNextTrack(c) == M4NO_ERROR;
            }
            if (next) {
                c->consumedBytes = 0;
            } else {
                endMode = true;
            }
        } else if (err != M4NO_ERROR) {
            c->state = M4VPS_kStateStopped;
            return err;
        } else {
            c->consumedBytes = 0;
        }
    }

    double t0 = M4VPS_systemClock(c);
    // The input size starts at 0 and stays so in end mode: the decoder is called without input,
    // step after step, to give out the sound it still holds.
    M4AD_Buffer in{au->m_dataAddress, 0};
    M4AD_Buffer out{c->pcmBuffer, c->pcmSize};
    M4OSA_ERR stepped = M4NO_ERROR;
    if (silence) {
        std::memset(c->pcmBuffer, 0, c->pcmSize);
        // The silent buffer gets the time where the audio stands, so the common code below
        // advances lastAudioTime by one buffer. The zero unit size makes the next call choose
        // afresh instead of looking for a rest.
        au->m_CTS = c->lastAudioTime;
        c->consumedBytes = 0;
        au->m_size = 0;
    } else {
        if (!endMode) {
            // The sizes are unsigned, so the comparison keeps the subtraction from wrapping to a
            // huge length when everything has been consumed.
            in.m_bufferSize = c->consumedBytes >= au->m_size ? 0 : au->m_size - c->consumedBytes;
            in.m_dataAddress = au->m_dataAddress + c->consumedBytes;
            // The unit carries only the time of its first frame, so each later frame moves it on.
            // A unit at 1000 gives 1020 for its second frame, and lastAudioTime becomes 1040 with
            // a 20 ms buffer.
            if (sameUnit
                && (type == M4DA_StreamTypeAudioAmrNarrowBand
                    || type == M4DA_StreamTypeAudioAmrWideBand)) {
                au->m_CTS += 20.0; // one more 20 ms frame of the same unit
            }
        }
        // For ADTS two reader values are passed on to the decoder before each step. Each is
        // forwarded only if the reader supplies it, and a refusal by the decoder is ignored.
        if (type == M4DA_StreamTypeAudioAacADTS
            && c->audioDecoderTable->m_pFctSetOptionAudioDec != nullptr
            && c->readerGlobal->m_pFctGetOption != nullptr) {
            M4OSA_UInt32 word = 0;
            M4OSA_Bool byte = 0;
            if (c->readerGlobal->m_pFctGetOption(c->reader, 0x4100000C, &word) == M4NO_ERROR) {
                (void)c->audioDecoderTable->m_pFctSetOptionAudioDec(
                    c->audioDecoder, 0x81230001, &word);
            }
            if (c->readerGlobal->m_pFctGetOption(c->reader, 0x4100000B, &byte) == M4NO_ERROR) {
                (void)c->audioDecoderTable->m_pFctSetOptionAudioDec(
                    c->audioDecoder, 0x81230002, &byte);
            }
        }
        // Both sizes go in as limits and are read afterwards as results: in.m_bufferSize is what
        // the decoder consumed, out.m_bufferSize is what it produced.
        stepped = c->audioDecoderTable->m_pFctStepAudioDec(
            c->audioDecoder, &in, &out, c->audioJumpPending);
        // The decoder is empty. Returning here leaves lastAudioTime at the end of the last real
        // sound and sends no empty buffer to the presenter.
        if (endMode && (out.m_bufferSize == 0 || stepped == M4WAR_NO_MORE_AU)) {
            return M4WAR_NO_MORE_AU;
        }
    }
    c->audioDecodeTime += M4VPS_systemClock(c) - t0;
    c->audioJumpPending = 0;
    // For ASF the time is added up from the PCM produced instead of being taken from the unit, so
    // a step without output must not advance it.
    if (c->readerSlot == M4VPS_kSlotASF) {
        if (out.m_bufferSize != 0) {
            c->lastAudioTime += c->pcmDuration;
        }
    } else {
        c->lastAudioTime = au->m_CTS + c->pcmDuration;
    }
    if (!silence) {
        c->consumedBytes += in.m_bufferSize;
        // For ADIF m_size keeps only what the decoder has not taken, held at 0 if the decoder
        // reports more than the unit had.
        if (type == M4DA_StreamTypeAudioAacADIF) {
            au->m_size -= in.m_bufferSize < au->m_size ? in.m_bufferSize : au->m_size;
        }
    }
    if (stepped == M4WAR_NO_MORE_AU) {
        return stepped;
    }
    // Only real errors stop the player. Other warnings from the decoder fall through, and the PCM
    // that came with them is still stored.
    if (M4OSA_ERR_IS_ERROR(stepped)) {
        c->state = M4VPS_kStateStopped;
        return stepped;
    }
    double t1 = M4VPS_systemClock(c);
    M4OSA_ERR stored = M4NO_ERROR;
    if (c->apInterface != nullptr) {
        stored = c->apInterface->storeData(c->audioPresenter, c->pcmBuffer, out.m_bufferSize);
    }
    c->audioPresentTime += M4VPS_systemClock(c) - t1;
    // The presenter's own code is turned into the player's pending warning. The bytes and the time
    // are already counted by now, so the next call continues behind this PCM and does not decode
    // it again.
    if (stored == 0x41600002) {
        return M4WAR_VPS_PENDING;
    }
    return stored;
}

// Returns M4WAR_VPS_PENDING when an active stream has no more than threshold milliseconds
// downloaded ahead of its position. Audio is asked first, and its shortage ends the check before
// video is looked at. A period of 0 checks on every call.
M4OSA_ERR M4VPS_checkBufferingForDownloading(M4OSA_Context context, double threshold, double period)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (period != 0.0 && c->currentTime - c->lastBufferingCheck <= period) {
        return M4NO_ERROR;
    }
    M4OSA_Bool complete = 0;
    M4OSA_ERR err = c->readerGlobal->m_pFctGetOption(c->reader, 0x41050001, &complete);
    // Stamped before the result is examined, so a failed query also uses up the period and is not
    // repeated at once.
    c->lastBufferingCheck = c->currentTime;
    if (err != M4NO_ERROR) {
        return err;
    }
    if (complete) {
        return M4NO_ERROR;
    }
    // The reader takes the stream from this pair and writes its answer through the pointer. Both
    // streams use the same variable, so each answer has to be used before the next query.
    struct {
        M4_StreamHandler* stream;
        M4OSA_UInt32* value;
    } query{};
    M4OSA_UInt32 downloaded = 0;
    query.value = &downloaded;
    if (audioActive(c)) {
        M4_StreamHandler* h = &c->audioStream->m_basicProperties;
        // Near its end a stream is not checked, since it could never get threshold milliseconds
        // ahead and would wait for good. With a threshold of 8000 and a prefetch of 800, audio is
        // asked only while more than 8800 ms remain.
        if (static_cast<double>(h->m_duration) - c->lastAudioTime > threshold + c->audioPrefetch) {
            query.stream = h;
            err = c->readerGlobal->m_pFctGetOption(c->reader, 0x41050000, &query);
            if (err != M4NO_ERROR) {
                return err;
            }
            // With 11500 downloaded and the audio at 10000, 1500 ms lie ahead, and a threshold of
            // 2000 gives pending. A position beyond the downloaded part counts as 0, not as a
            // negative lead.
            double ahead = static_cast<double>(downloaded) - c->lastAudioTime;
            c->downloadedAheadAudio = ahead < 0.0 ? 0.0 : ahead;
            if (c->downloadedAheadAudio <= threshold) {
                return M4WAR_VPS_PENDING;
            }
        }
    }
    if (c->hasVideo) {
        M4_StreamHandler* h = &c->videoStream->m_basicProperties;
        if (static_cast<double>(h->m_duration) - c->videoTargetTime > threshold) {
            query.stream = h;
            err = c->readerGlobal->m_pFctGetOption(c->reader, 0x41050000, &query);
            if (err != M4NO_ERROR) {
                return err;
            }
            double ahead = static_cast<double>(downloaded) - c->videoTargetTime;
            c->downloadedAheadVideo = ahead < 0.0 ? 0.0 : ahead;
            if (c->downloadedAheadVideo <= threshold) {
                return M4WAR_VPS_PENDING;
            }
        }
    }
    return M4NO_ERROR;
}

namespace {

// The download queries below go through here, so they return M4ERR_STATE when there is no reader
// instead of calling through a null pointer.
M4OSA_ERR readerGet(M4VPS_Context* c, M4OSA_OptionID id, M4OSA_DataOption value)
{
    if (c->readerGlobal == nullptr || c->readerGlobal->m_pFctGetOption == nullptr) {
        return M4ERR_STATE;
    }
    return c->readerGlobal->m_pFctGetOption(c->reader, id, value);
}

} // namespace

// The size from the session description steps in when the reader fails or answers 0. The call
// itself always succeeds, so a caller has to look at the value; 0 means unknown.
M4OSA_ERR M4VPS_downloadTotalSize(M4VPS_Context* c, M4OSA_UInt32* size)
{
    M4OSA_UInt32 total = 0;
    if (readerGet(c, 0x81050008, &total) != M4NO_ERROR || total == 0) {
        total = c->sdpFileSize;
    }
    *size = total;
    return M4NO_ERROR;
}

M4OSA_ERR M4VPS_downloadPlayableTime(M4VPS_Context* c, M4OSA_UInt32* ms)
{
    // The largest value stands for "no stream asked" and becomes 0 at the end. Otherwise the
    // slowest stream counts: audio at 12000 and video at 9000 give 9000.
    M4OSA_UInt32 smallest = 0xFFFFFFFFu;
    M4_StreamHandler* streams[2] = {
        c->hasAudio && c->audioStream != nullptr ? &c->audioStream->m_basicProperties : nullptr,
        c->hasVideo && c->videoStream != nullptr ? &c->videoStream->m_basicProperties : nullptr};
    for (M4_StreamHandler* h : streams) {
        if (h == nullptr) {
            continue;
        }
        M4OSA_UInt32 t = 0;
        struct {
            M4_StreamHandler* stream;
            M4OSA_UInt32* value;
        } query{h, &t};
        M4OSA_ERR err = readerGet(c, 0x41050000, &query);
        if (err != M4NO_ERROR) {
            return err;
        }
        smallest = t < smallest ? t : smallest;
    }
    *ms = smallest == 0xFFFFFFFFu ? 0 : smallest;
    return M4NO_ERROR;
}

// Sets *wait when playing now would probably overtake the download. It stays false when the file
// is complete, when the size is unknown, and on an error.
M4OSA_ERR M4VPS_downloadEstimate(M4VPS_Context* c, bool* wait)
{
    *wait = false;
    M4OSA_UInt32 total = 0, current = 0, duration = 0;
    M4OSA_Bool complete = 0;
    (void)M4VPS_downloadTotalSize(c, &total);
    M4OSA_ERR err = readerGet(c, 0x8105000A, &current);
    if (err == M4NO_ERROR) {
        err = readerGet(c, 0x41050001, &complete);
    }
    if (err == M4NO_ERROR) {
        err = readerGet(c, M4READER_kOptionID_Duration, &duration);
    }
    if (err != M4NO_ERROR) {
        return err;
    }
    if (complete) {
        return M4NO_ERROR;
    }
    const double start = static_cast<double>(c->downloadedSize);
    const double elapsed = M4VPS_systemClock(c) - c->openTime;
    // This branch also keeps the divisor of the estimate below above zero.
    if (static_cast<double>(current) <= start) {
        // Nothing came since the open: wait, but not past the buffering time-out.
        if (M4VPS_systemClock(c) - c->bufferingStart > c->opt.bufferingTimeout) {
            return M4WAR_VPS_BUFFERING_TIMEOUT;
        }
        *wait = true;
        return M4NO_ERROR;
    }
    if (static_cast<double>(total) <= start) {
        return M4NO_ERROR; // the whole size is not known: nothing to estimate
    }
    // The first term is the whole download time at the rate seen so far, from which the remaining
    // playing time is taken, plus 4 s of reserve. With 2 of 10 million bytes after 10000 ms, a
    // start of 0 and 40000 ms to play, it is 50000 - 40000 + 4000 = 14000, so the wait lasts until
    // 14000 ms have passed.
    c->downloadBufferingTime
        = (static_cast<double>(total) - start) * elapsed / (static_cast<double>(current) - start)
        - (static_cast<double>(duration) - c->currentTime) + 4000.0;
    *wait = elapsed < c->downloadBufferingTime;
    return M4NO_ERROR;
}

// Reopens the same reader on the queued source and leaves its first unit in audioAU. nextTrack
// must not be null; stepAudio tests it first. The existing audio stream handler is used again, and
// no decoder is created here.
M4OSA_ERR M4VPS_prepareNextTrack(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    const M4READER_GlobalInterface* r = c->readerGlobal;
    M4OSA_ERR err = r->m_pFctClose(c->reader);
    // Adding the elapsed time moves the base to the present clock, so the new track starts at 0:
    // audio clock 180500 and base 500 give 180000, and the base becomes 180500. It must run before
    // currentTime is cleared, because getTime can depend on it.
    c->clockBase += M4VPS_getTime(c);
    c->lastAudioTime = 0.0;
    c->currentTime = 0.0;
    if (err == M4NO_ERROR) {
        err = r->m_pFctOpen(c->reader, c->nextTrack->source);
    }
    // The queue entry and its source are freed whether or not the open worked, and the pointer is
    // cleared, so a track that fails is not tried again.
    M4OSA_free(c->nextTrack->source);
    M4OSA_free(c->nextTrack);
    c->nextTrack = nullptr;
    M4_StreamHandler* h = &c->audioStream->m_basicProperties;
    if (err == M4NO_ERROR) {
        err = r->m_pFctReset(c->reader, h);
    }
    if (err == M4NO_ERROR) {
        err = r->m_pFctFillAuStruct(c->reader, h, &c->audioAU);
    }
    if (err == M4NO_ERROR) {
        err = c->readerData->m_pFctGetNextAu(c->reader, h, &c->audioAU);
    }
    return err;
}

// Rewinds the reader's active streams and resets the audio decoder. The clock and time fields are
// untouched; resetTime handles those.
M4OSA_ERR M4VPS_jumpToBeginning(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    c->videoJumpPending = 1;
    c->audioJumpPending = 1;
    if (c->reader == nullptr) {
        return M4ERR_STATE;
    }
    M4OSA_ERR err = M4NO_ERROR;
    if (c->videoStream != nullptr && c->hasVideo) {
        err = c->readerGlobal->m_pFctReset(c->reader, &c->videoStream->m_basicProperties);
    }
    if (c->audioStream != nullptr && audioActive(c)) {
        err = c->readerGlobal->m_pFctReset(c->reader, &c->audioStream->m_basicProperties);
        // Drops a half-consumed unit. Without this the next stepAudio would take its rest as the
        // current unit and play sound from before the jump.
        c->audioAU.m_size = 0;
        c->consumedBytes = 0;
    }
    if (c->audioDecoderTable != nullptr && c->audioDecoder != nullptr
        && c->audioDecoderTable->m_pFctResetAudioDec != nullptr) {
        err = c->audioDecoderTable->m_pFctResetAudioDec(c->audioDecoder);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    // For these readers and AAC modes the flag is taken back, so the next stepAudio does not
    // announce a jump to the decoder.
    if (c->readerSlot == M4VPS_kSlotCombined1 || c->readerSlot == M4VPS_kSlotCombined2
        || c->aacMode == 1 || c->aacMode == 2 || c->aacMode == 3) {
        c->audioJumpPending = 0;
    }
    return err;
}

// Puts times, speed and end flags back to their starting values. clockBase becomes 0 and not the
// present clock, so getTime gives the raw clock reading until a new base is set.
M4OSA_ERR M4VPS_resetTime(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    c->currentTime = 0.0;
    c->lastAudioTime = 0.0;
    c->videoTargetTime = 0.0;
    c->lastVideoTime = 0.0;
    c->clockBase = 0.0;
    c->playToTime = -1.0;
    c->videoStartOffset = -1.0;
    c->audioStartOffset = 0.0;
    c->lastBufferingCheck = 0.0;
    // Not known: a network source's offset is read again from its first buffered units.
    c->bufferOffset = -1.0;
    c->audioLead = 0.0;
    // An increment set explicitly survives the reset. Otherwise it is one frame's time: 25 frames
    // per second give 40 ms, an unknown rate counts as 15 and gives about 66.7, and 5 per second
    // would give 200 but is held at 100.
    if (c->timeIncrementSetting != 0.0) {
        c->timeIncrement = c->timeIncrementSetting;
    } else {
        double increment
            = 1000.0 / static_cast<double>(c->frameRate != 0.0f ? c->frameRate : 15.0f);
        c->timeIncrement = increment > 100.0 ? 100.0 : increment;
    }
    c->videoAU.m_CTS = c->videoAU.m_DTS = 0.0;
    c->audioAU.m_CTS = c->audioAU.m_DTS = 0.0;
    c->downloadThreshold = 8000.0;
    c->speed = 1.0;
    c->speedBaseTime = 0.0;
    c->audioEnded = c->audioFinished = c->videoEnded = 0;
    c->audioJumpPending = c->videoJumpPending = 0;
    c->freshTimes = 1;
    // If this stayed set, checkEndOfStreaming would report the end at the first moment without
    // data.
    if (M4VPS_isNetwork(c)) {
        c->endReached = 0;
    }
    // Speed is normal again, so audio that only the speed change had switched off comes back,
    // unless it is muted or its stream or decoder is gone.
    if (c->audioSuspendedBySpeed) {
        c->audioSuspendedBySpeed = 0;
        if (!c->audioMuted && c->audioStream != nullptr && c->audioDecoder != nullptr) {
            c->hasAudio = 1;
        }
    }
    return M4NO_ERROR;
}

// Away from normal speed the audio is switched off and the system clock runs scaled. The callback
// is completed at once, except when the return to speed 1 brings audio back: then it travels with
// the queued jump.
M4OSA_ERR M4VPS_privateSetSpeed(
    M4OSA_Context context, M4CB_CallBackContext* callback, double* speed)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (speed == nullptr) {
        return M4VPS_completeCallback(callback, M4ERR_PARAMETER);
    }
    double s = *speed;
    if (c->speed == 1.0) {
        if (s == 1.0) {
            return M4VPS_completeCallback(callback, M4NO_ERROR);
        }
        c->speed = s;
        if (audioActive(c)) {
            c->audioSuspendedBySpeed = 1;
            c->hasAudio = 0;
            if (c->apInterface != nullptr) {
                (void)c->apInterface->stop(c->audioPresenter);
            }
        } else if (c->audioMuted) {
            c->audioSuspendedBySpeed = 1;
        }
        (void)M4VPS_completeCallback(callback, M4NO_ERROR);
    } else {
        c->speed = s;
        if (s == 1.0 && c->audioSuspendedBySpeed) {
            c->audioSuspendedBySpeed = 0;
            if (!c->audioMuted) {
                c->hasAudio = 1;
                // Audio has to be started again at currentTime by a jump. These flags record that
                // the player was paused when the jump was requested.
                c->jumpFromSpeed = c->state == M4VPS_kStatePaused;
                if (c->state == M4VPS_kStatePaused) {
                    c->pauseAfterStart = 1;
                }
                // The target is copied to the heap because the queued command is handled after
                // this call's variables are gone.
                auto* p = static_cast<double*>(
                    M4OSA_malloc(sizeof(double), M4VPS_CORE_ID, "pJumpTime"));
                if (p == nullptr) {
                    (void)M4CB_freeCallback(callback);
                    return M4ERR_ALLOC;
                }
                *p = c->currentTime;
                M4VPS_flushCommands(c);
                (void)M4VPS_pushCommand(c, M4VPS_kCmdStartJump, p, callback);
            } else {
                (void)M4VPS_completeCallback(callback, M4NO_ERROR);
            }
        } else {
            (void)M4VPS_completeCallback(callback, M4NO_ERROR);
        }
    }
    // The new speed counts from this moment only. Without the new bases, 5000 ms already played
    // would be scaled too, and at speed 2 the time would leap to 10000.
    c->clockBase = M4VPS_systemClock(c) - c->currentTime;
    c->speedBaseTime = c->currentTime;
    return M4NO_ERROR;
}

// reach-kept: a stepping setting; nothing in this system sets it (the frame rate gives it)
M4OSA_ERR M4VPS_setTimeIncrement(M4OSA_Context context, double increment)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // resetTime keeps this setting as long as it is not 0. A 0 gives the choice back to the frame
    // rate, but only at the next reset; until then the increment itself is 0.
    c->timeIncrementSetting = increment;
    c->timeIncrement = increment;
    return M4NO_ERROR;
}

// reach-kept: a stepping setting; nothing in this system reads it
M4OSA_ERR M4VPS_getTimeIncrement(M4OSA_Context context, double* increment)
{
    *increment = M4VPS_ctx(context)->timeIncrement;
    return M4NO_ERROR;
}

// reach-kept: a stepping setting; nothing in this system sets it (the reset gives 800 ms)
M4OSA_ERR M4VPS_setAudioPrefetchTime(M4OSA_Context context, double time)
{
    // The download check adds this to its threshold when it decides whether the audio is too close
    // to its end to be asked about.
    M4VPS_ctx(context)->audioPrefetch = time;
    return M4NO_ERROR;
}

// reach-kept: a stepping setting; nothing in this system reads it
M4OSA_ERR M4VPS_getAudioPrefetchTime(M4OSA_Context context, double* time)
{
    *time = M4VPS_ctx(context)->audioPrefetch;
    return M4NO_ERROR;
}

// reach-kept: a stepping setting; nothing in this system sets it (the buffering target gives it)
M4OSA_ERR M4VPS_setBufferingTime(
    M4OSA_Context context, double bufferingTime, double quickStartBufferingTime)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // The streaming check compares these with what is held of a new stream: the normal value in
    // full, the quick start value by half.
    c->normalBuffering = bufferingTime;
    c->quickStartBuffering = quickStartBufferingTime;
    return M4NO_ERROR;
}

// ---- Network sources: end of stream, buffering, quick start, stream switching ----

namespace {

// The stream id goes in with the request and tells the reader which stream to describe; the rest
// is zeroed first so no old values remain.
M4OSA_ERR bufferStatus(M4VPS_Context* c, M4_StreamHandler* h, M4VPS_BufferStatus* status)
{
    std::memset(status, 0, sizeof(*status));
    status->streamId = h->m_streamId;
    return c->readerGlobal->m_pFctGetOption(c->reader, M4VPS_kReaderBufferStatus, status);
}

bool videoActive(const M4VPS_Context* c) { return c->hasVideo && c->videoStream != nullptr; }
bool audioStreamActive(const M4VPS_Context* c) { return c->hasAudio && c->audioStream != nullptr; }

} // namespace

// Decides what missing data means: M4WAR_NO_DATA_YET asks the caller to wait, M4WAR_NO_MORE_AU to
// treat the stream as finished. stepVideo and stepAudio rely on it for network sources.
M4OSA_ERR M4VPS_checkEndOfStreaming(M4OSA_Context context, M4OSA_Bool isAudio)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    M4_StreamHandler* h = nullptr;
    double streamTime = 0.0;
    if (isAudio && audioStreamActive(c)) {
        h = &c->audioStream->m_basicProperties;
        streamTime = c->lastAudioTime;
    } else if (videoActive(c)) {
        h = &c->videoStream->m_basicProperties;
        streamTime = c->videoTargetTime;
    } else {
        return M4NO_ERROR;
    }
    if (h->m_duration == 0) {
        return M4WAR_NO_DATA_YET; // a live stream does not end by its time
    }
    double duration = static_cast<double>(h->m_duration);
    if (duration <= streamTime || c->endReached) {
        return M4WAR_NO_MORE_AU;
    }
    M4VPS_BufferStatus status{};
    M4OSA_ERR err = bufferStatus(c, h, &status);
    if (err != M4NO_ERROR) {
        return err;
    }
    double target = static_cast<double>(c->opt.bufferingTarget);
    // In the last 5 s a quarter of the silence on the network is enough to give up. With a target
    // of 6000 the limit falls from 6000 to 1500 ms.
    double limit = duration - streamTime < 5000.0 ? 0.25 * target : target;
    return status.receptionGap > limit ? M4WAR_NO_MORE_AU : M4WAR_NO_DATA_YET;
}

// With buffering set it answers whether to keep waiting before playback; with 0 it answers whether
// playback must stop to refill, and it also drives stream switching. A period of 0 checks on every
// call.
M4OSA_ERR M4VPS_checkBufferingForStreaming(
    M4OSA_Context context, double threshold, double period, M4OSA_UInt32 buffering)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (period != 0.0 && c->currentTime - c->lastBufferingCheck <= period) {
        return M4NO_ERROR;
    }
    c->lastBufferingCheck = c->currentTime;
    const double target = static_cast<double>(c->opt.bufferingTarget);
    bool audioNeeds = false, videoNeeds = false, audioNear = false, videoNear = false;
    M4VPS_BufferStatus as{}, vs{};
    // A stream that has ended receives nothing more, so waiting for its buffer would never finish.
    bool audioOn = audioStreamActive(c) && !c->audioEnded;
    bool videoOn = videoActive(c) && !c->videoEnded;

    // One stream's verdict: does it need more buffering, is it near its end? While buffering,
    // a stream whose first buffered unit lies before the one of `ahead` waits for that much more.
    auto judge = [&](M4_StreamHandler* h, double streamTime, M4VPS_BufferStatus& st, bool amrMargin,
                     double thresholdIn, const M4VPS_BufferStatus* ahead, bool& near,
                     M4OSA_Bool& switchKnown) -> M4OSA_ERR {
        M4OSA_ERR err = bufferStatus(c, h, &st);
        if (err != M4NO_ERROR) {
            return err;
        }
        // If the audio buffer starts at 1000 and the video buffer at 400, a video threshold of
        // 3000 becomes 3600, so that 3000 ms remain past the common start.
        if (ahead != nullptr && st.bufferedStart < ahead->bufferedStart) {
            thresholdIn += ahead->bufferedStart - st.bufferedStart;
        }
        double duration = static_cast<double>(h->m_duration);
        double streamThreshold = thresholdIn;
        // Near the end only what is left can be demanded: at 58000 of 60000 a threshold of 5000
        // shrinks to 2000. A duration of 0 has no end to be near.
        if (duration > 0.0 && duration - streamTime < thresholdIn) {
            near = true;
            streamThreshold = duration - streamTime < 0.0 ? 0.0 : duration - streamTime;
        }
        // A negative position means the reader has no switch point. The flag stays set after the
        // position turns negative again, which the switching code below depends on.
        if (st.switchPosition >= 0.0) {
            switchKnown = 1;
        }
        // AMR narrow band while playing: the reader's flag word grants 1400 ms more.
        double margin = (amrMargin && st.flags != 0 && !buffering) ? 1400.0 : 0.0;
        double buffered = st.bufferedDuration + margin;
        if (buffered > streamThreshold) {
            return M4NO_ERROR; // fine
        }
        bool needs = false;
        // During playback a shortage in the last 5 s is played through rather than interrupted.
        if (!buffering) {
            needs = duration - streamTime > 5000.0;
        } else if (duration <= 0.0 || duration - streamTime - st.bufferedDuration >= 5000.0) {
            // Little is still to come and the network has been quiet for longer than the missing
            // amount, so waiting is pointless. With a threshold of 3000, 2000 buffered and a gap
            // of 1500, the missing 1000 is given up and the end is noted.
            needs = true;
        } else if (st.bufferedDuration > 0.0
            && streamThreshold - st.bufferedDuration < st.receptionGap) {
            c->endReached = 1;
        } else {
            // With an empty buffer the quiet network alone is not enough; waiting stops only if
            // the end was already noted.
            needs = !(streamThreshold - st.bufferedDuration < st.receptionGap && c->endReached);
        }
        return needs ? M4WAR_VPS_PENDING : M4NO_ERROR;
    };

    // Audio is judged first because the video's threshold may depend on where the audio buffer
    // starts.
    if (audioOn) {
        M4_StreamHandler* h = &c->audioStream->m_basicProperties;
        bool amr = h->m_streamType == M4DA_StreamTypeAudioAmrNarrowBand;
        M4OSA_ERR err = judge(
            h, c->lastAudioTime, as, amr, threshold, nullptr, audioNear, c->audioSwitchPointKnown);
        if (M4OSA_ERR_IS_ERROR(err)) {
            return err;
        }
        audioNeeds = err == M4WAR_VPS_PENDING;
    }
    if (videoOn) {
        M4_StreamHandler* h = &c->videoStream->m_basicProperties;
        bool endBefore = c->endReached != 0;
        M4OSA_ERR err = judge(h, c->videoTargetTime, vs, false, threshold,
            buffering && audioOn ? &as : nullptr, videoNear, c->videoSwitchPointKnown);
        if (M4OSA_ERR_IS_ERROR(err)) {
            return err;
        }
        videoNeeds = err == M4WAR_VPS_PENDING;
        // If the video's verdict has just found the end, the audio is not waited for either.
        if (!endBefore && c->endReached) {
            audioNeeds = false;
        }
    }
    if (!buffering) {
        // Stream switching: when every active stream holds enough of the new stream.
        double switchThreshold = (audioOn && c->apSetOption != nullptr && c->quickStartEnabled)
            ? 0.5 * c->quickStartBuffering
            : c->normalBuffering;
        // Each active stream must hold enough of the new stream and have a valid switch position.
        // Jumping with only one of them ready would leave the other without data at the new place.
        bool ready = (!videoOn || vs.switchBufferedDuration >= switchThreshold)
            && (!(audioStreamActive(c) && !c->audioFinished)
                || as.switchBufferedDuration >= switchThreshold)
            && (videoOn || audioOn) && (c->audioSwitchPointKnown || c->videoSwitchPointKnown)
            && (!videoOn || vs.switchPosition >= 0.0) && (!audioOn || as.switchPosition >= 0.0);
        if (ready) {
            if (audioOn) {
                (void)c->readerGlobal->m_pFctSetOption(
                    c->reader, 0x8100003F, &c->audioStream->m_basicProperties.m_streamId);
            }
            if (videoOn) {
                (void)c->readerGlobal->m_pFctSetOption(
                    c->reader, 0x8100003F, &c->videoStream->m_basicProperties.m_streamId);
            }
            // The jump into the new session completes the switch, with video or audio alone
            // (without its completion an audio-only switch was never told done).
            M4CB_CallBackContext* cb = nullptr;
            // Callback and target time are handed over with the command. If the second allocation
            // fails, nothing has been queued yet, so the callback is freed here.
            if (M4CB_initCallback(&cb, c, M4VPS_PlayerSwitchJumpDoneCB) != M4NO_ERROR) {
                return M4ERR_ALLOC;
            }
            auto* p
                = static_cast<double*>(M4OSA_malloc(sizeof(double), M4VPS_CORE_ID, "pJumpTime"));
            if (p == nullptr) {
                (void)M4CB_freeCallback(cb);
                return M4ERR_ALLOC;
            }
            *p = videoOn ? vs.switchPosition : as.switchPosition;
            (void)M4VPS_pushCommand(c, M4VPS_kCmdStartJump, p, cb);
        } else {
            // The switch points were known earlier and at least one position is negative now, so
            // there is no place left to jump to. The switch is reported as done without a jump.
            bool allKnown = (!videoOn || c->videoSwitchPointKnown)
                && (!audioOn || c->audioSwitchPointKnown) && (videoOn || audioOn);
            bool anyNegative
                = (videoOn && vs.switchPosition < 0.0) || (audioOn && as.switchPosition < 0.0);
            if (allKnown && anyNegative && (c->videoSwitchPointKnown || c->audioSwitchPointKnown)) {
                (void)M4VPS_PlayerSwitchJumpDoneCB(c, M4NO_ERROR);
            }
        }
        return videoNeeds ? M4WAR_VPS_PENDING : M4NO_ERROR;
    }
    // A stream that has received nothing for longer than the target does not hold back the other
    // one, which already has enough. The next test does the same for video.
    if (audioNeeds && !videoNeeds && videoOn && as.receptionGap > target) {
        audioNeeds = false;
    }
    if (videoNeeds && !audioNeeds && audioOn && vs.receptionGap > target) {
        videoNeeds = false;
    }
    if (audioNeeds || videoNeeds) {
        return M4WAR_VPS_PENDING;
    }
    // Enough is buffered and the end is near, so from now on checkEndOfStreaming answers missing
    // data with the end instead of more waiting.
    if (audioNear || videoNear) {
        c->endReached = 1;
    }
    return M4NO_ERROR;
}

// Tells the audio presenter how full the buffers are, or once that the audio is about to end. It
// never asks for buffering itself; only a failed status query gives an error.
M4OSA_ERR M4VPS_checkBufferingForQuickStart(
    M4OSA_Context context, double target, M4OSA_UInt32 buffering)
{
    (void)buffering;
    M4VPS_Context* c = M4VPS_ctx(context);
    M4VPS_BufferStatus as{}, vs{};
    bool audioOn = audioStreamActive(c) && !c->audioEnded;
    bool videoOn = videoActive(c) && !c->videoEnded;
    bool audioNear = false;
    M4OSA_ERR err = M4NO_ERROR;
    if (audioOn) {
        M4_StreamHandler* h = &c->audioStream->m_basicProperties;
        if (h->m_duration > 0 && static_cast<double>(h->m_duration) - c->lastAudioTime < target) {
            audioNear = true;
        }
        err = bufferStatus(c, h, &as);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    if (videoOn) {
        err = bufferStatus(c, &c->videoStream->m_basicProperties, &vs);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    const double base = static_cast<double>(c->opt.bufferingTarget);
    if (audioOn && c->apSetOption != nullptr && c->quickStartEnabled && !audioNear) {
        // Levels are percentages of the buffering target, audio then video: 3000 of 6000 gives 50,
        // and 9000 gives 150, as nothing caps them. Without active video the second value is -1.
        M4OSA_Int32 levels[2] = {static_cast<M4OSA_Int32>(as.bufferedDuration * 100.0 / base),
            videoOn ? static_cast<M4OSA_Int32>(vs.bufferedDuration * 100.0 / base) : -1};
        (void)c->apSetOption(c->audioPresenter, 0x81600004, levels);
    } else if (audioNear && !c->quickStartEndSignalled) {
        if (c->apSetOption != nullptr) {
            (void)c->apSetOption(c->audioPresenter, 0xC1600005, &c->audioPresenter);
        }
        // Set even when the presenter takes no options, so the signal is tried only once until
        // resetQuickStart clears it.
        c->quickStartEndSignalled = 1;
    }
    return err;
}

M4OSA_ERR M4VPS_enableQuickStart(M4OSA_Context context, M4OSA_Bool enable)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // Kept even without a presenter option, because the streaming and quick start checks read it
    // too.
    c->quickStartEnabled = enable;
    if (c->apSetOption != nullptr) {
        (void)c->apSetOption(c->audioPresenter, 0xC1600002, &c->quickStartEnabled);
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4VPS_resetQuickStart(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // Lets the next approach to the audio's end be signalled again.
    c->quickStartEndSignalled = 0;
    if (c->apSetOption != nullptr) {
        return c->apSetOption(c->audioPresenter, 0x81600003, &c->audioPresenter);
    }
    return M4NO_ERROR;
}

// Reached in two ways: as the callback of the queued switch jump, and directly from the streaming
// check when no jump is needed.
M4OSA_ERR M4VPS_PlayerSwitchJumpDoneCB(M4OSA_Context context, M4OSA_ERR error)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // Forgets both switch points. If they stayed set, the streaming check would take the next
    // negative position for another finished switch.
    c->audioSwitchPointKnown = 0;
    c->videoSwitchPointKnown = 0;
    if (c->switchCallback != nullptr) {
        (void)M4VPS_completeCallback(c->switchCallback, M4NO_ERROR);
        // Cleared after completion so that a later call cannot complete the same callback twice.
        c->switchCallback = nullptr;
        return M4NO_ERROR;
    }
    return error;
}
