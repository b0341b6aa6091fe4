// The player's state machine: one handler per command of the ring. Each handler runs to its end
// inside one M4VPS_runLoop call; long activities (buffering, prefetch, play, catching up after
// a jump) go on by queueing their next command, and the request's callback travels with it
// until the request ends.
#include "M4VPS_internal.h"

#include "M4OSA_Clock.h"

#include <cmath>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// The push result is dropped. A param passed here is a block from M4OSA_malloc, not the address of
// a local, because the command is read after the queueing handler has returned. The handlers below
// read their parameter and do not free it.
void queue(
    M4VPS_Context* c, M4OSA_UInt32 id, M4CB_CallBackContext* callback, M4OSA_Void* param = nullptr)
{
    // A handler's command has left the ring, so there is room for the one it queues.
    (void)M4VPS_pushCommand(c, id, param, callback);
}

// A missing presenter or a missing operation counts as success, so an engine without audio output
// goes through the same handlers as one that has it. hasAudio is not looked at, which lets the
// mute handler clear that flag first and still stop the presenter.
M4OSA_ERR apCall(M4VPS_Context* c, M4OSA_ERR (*M4AP_Interface::*op)(M4OSA_Context))
{
    if (c->apInterface == nullptr || c->apInterface->*op == nullptr) {
        return M4NO_ERROR;
    }
    return (c->apInterface->*op)(c->audioPresenter);
}

M4OSA_ERR apTogglePause(M4VPS_Context* c) { return apCall(c, &M4AP_Interface::togglePause); }
M4OSA_ERR apStart(M4VPS_Context* c) { return apCall(c, &M4AP_Interface::start); }
M4OSA_ERR apStop(M4VPS_Context* c) { return apCall(c, &M4AP_Interface::stop); }
M4OSA_ERR apPlayStored(M4VPS_Context* c) { return apCall(c, &M4AP_Interface::playStoredData); }

// Without a presenter, or without a way to ask it, the answer is true. Answering false would keep
// the play loop waiting for an end that nothing can report.
bool apPlaybackOver(M4VPS_Context* c)
{
    if (c->apInterface == nullptr || c->apInterface->isPlaybackOver == nullptr) {
        return true;
    }
    // Starts as "not over", so a query that fails without writing the flag lets play go on rather
    // than cutting the last sound off.
    M4OSA_Bool over = 0;
    (void)c->apInterface->isPlaybackOver(c->audioPresenter, &over); // the flag is the answer
    return over != 0;
}

// Tells whether audio takes part at this moment. Muting clears hasAudio but leaves audioStream
// set, so the pointer alone does not answer this, and code that needs the stream tests both.
bool audioActive(const M4VPS_Context* c) { return c->hasAudio != 0; }

// The network buffer offset, 0 while it is not known yet.
double knownOffset(const M4VPS_Context* c) { return c->bufferOffset > 0.0 ? c->bufferOffset : 0.0; }

// The time of the first unit buffered of a stream, -1 when nothing is.
double bufferedStart(M4VPS_Context* c, M4_StreamHandler* h)
{
    // A negative result stands for "unknown" and is kept apart from 0.0, which is a valid time for
    // a first unit. readBufferOffset relies on that difference.
    M4VPS_BufferStatus status{};
    status.streamId = h->m_streamId;
    if (c->readerGlobal->m_pFctGetOption(c->reader, M4VPS_kReaderBufferStatus, &status)
        != M4NO_ERROR) {
        return -1.0;
    }
    return status.bufferedStart;
}

// A network source's offset from the first buffered units of its streams (the smaller of the
// audio's and the video's), and how far the audio's first unit lies beyond it.
void readBufferOffset(M4VPS_Context* c)
{
    if (!M4VPS_isNetwork(c)) {
        c->bufferOffset = 0.0;
        c->audioLead = 0.0;
        return;
    }
    // A negative offset marks one that has not been read yet. Once it is 0 or more it is kept, so
    // a later round of buffering does not shift the times of a stream already playing.
    if (c->bufferOffset >= 0.0) {
        return;
    }
    const double audio = audioActive(c) && c->audioStream != nullptr
        ? bufferedStart(c, &c->audioStream->m_basicProperties)
        : -1.0;
    const double video = c->hasVideo && c->videoStream != nullptr
        ? bufferedStart(c, &c->videoStream->m_basicProperties)
        : -1.0;
    // The smaller known start wins. With audio first buffered at 1200 and video at 1000, the
    // offset becomes 1000 and audioLead 200. With video alone the offset is the video's start and
    // the lead is 0.
    double offset = audio;
    if (video >= 0.0 && (offset < 0.0 || video < offset)) {
        offset = video;
    }
    if (offset < 0.0) {
        return; // nothing buffered yet: read again at the next buffering
    }
    c->bufferOffset = offset;
    c->audioLead = audio >= 0.0 ? audio - offset : 0.0;
}
// Narrower than audioActive: it turns false once the presenter has played its last sample. It
// decides whether the play time hangs on the audio clock or on the system clock, as setClockBase
// shows.
bool audioPlaying(const M4VPS_Context* c) { return c->hasAudio && !c->audioFinished; }

// Tells the network reader that each stream played goes on from now.
void tellStreamsResumed(M4VPS_Context* c)
{
    if (!M4VPS_isNetwork(c) || c->readerGlobal == nullptr
        || c->readerGlobal->m_pFctSetOption == nullptr) {
        return;
    }
    M4OSA_Int32 now = 0;
    (void)M4OSA_clockGetTime(&now, 1000);
    // The list holds a null entry for a kind that is not played, and the loop passes over it. Both
    // streams get the same time value, taken once before the loop, so they stay aligned with each
    // other.
    for (M4_StreamHandler* h :
        {audioActive(c) && c->audioStream != nullptr ? &c->audioStream->m_basicProperties : nullptr,
            c->hasVideo && c->videoStream != nullptr ? &c->videoStream->m_basicProperties
                                                     : nullptr}) {
        if (h != nullptr) {
            M4OSA_UInt32 record[2] = {h->m_streamId, static_cast<M4OSA_UInt32>(now)};
            (void)c->readerGlobal->m_pFctSetOption(c->reader, M4VPS_kReaderStreamResumed, record);
        }
    }
}

// Callers that need the outcome compare it with 0x41000003. They take that as a stop still under
// way, wait until the reader reports state 5, and then call this again for the final answer.
M4OSA_ERR readerStop(M4VPS_Context* c)
{
    if (c->readerGlobal == nullptr || c->readerGlobal->m_pFctStop == nullptr) {
        return M4NO_ERROR;
    }
    return c->readerGlobal->m_pFctStop(c->reader);
}

// As with readerStop, 0x41000003 means the start is still under way. The caller waits and its
// command runs again, so this gets called a second time for the real outcome.
M4OSA_ERR readerStart(M4VPS_Context* c)
{
    if (c->readerGlobal == nullptr || c->readerGlobal->m_pFctStart == nullptr) {
        return M4NO_ERROR;
    }
    return c->readerGlobal->m_pFctStart(c->reader);
}

// A conversion that draws nothing: the frames decoded while catching up after a jump.
M4OSA_ERR nullFilter(M4OSA_Void*, const M4VIFI_ImagePlane*, M4VIFI_ImagePlane*)
{
    return M4NO_ERROR;
}

// Keeps whatever filter the presenter has at this moment, so it has to run before nullFilter is
// put in. In the other order the later restore would bring back the filter that draws nothing.
void saveOutputFilter(M4VPS_Context* c)
{
    if (c->vpInterface != nullptr && c->vpInterface->getOutputFilter != nullptr) {
        (void)c->vpInterface->getOutputFilter(
            c->videoPresenter, &c->savedFilter, &c->savedFilterContext);
    }
}

// Puts the saved filter back in the presenter only. The decoder holds its own copy, so
// M4VPS_internalUpdateFilter has to follow before decoded frames are drawn through it again. The
// saved filter is not cleared, so a second call just sets the same one again.
void restoreOutputFilter(M4VPS_Context* c)
{
    if (c->vpInterface != nullptr && c->vpInterface->setOutputFilter != nullptr
        && c->savedFilter != nullptr) {
        (void)c->vpInterface->setOutputFilter(
            c->videoPresenter, c->savedFilter, c->savedFilterContext);
    }
}

// What a wait for the network reader carries from poll to poll: the command to resume, the
// reader state awaited and the resumed command's parameter.
struct NetworkWait {
    // Command id that is queued with the original parameter and callback once the reader has
    // reached the awaited state.
    M4OSA_UInt32 resume;
    M4OSA_UInt32 expected;
    // Number of parameter bytes behind this head. 0 means the resumed command gets a null
    // parameter.
    M4OSA_UInt32 size;
    // Written as 0 and not read. With it the head is 16 bytes long, so a double or a pointer in
    // the bytes that follow stays aligned to 8.
    M4OSA_UInt32 spare;
    // the parameter's bytes follow
};

// The option id used here is the one named BufferingTime, yet callers treat the value as the
// reader's state. Without a reader or an option function the state is 0.
M4OSA_UInt32 readerState(M4VPS_Context* c)
{
    M4OSA_UInt32 state = 0;
    if (c->reader != nullptr && c->readerGlobal->m_pFctGetOption != nullptr) {
        (void)c->readerGlobal->m_pFctGetOption(c->reader, M4READER_kOptionID_BufferingTime, &state);
    }
    return state;
}

// The engine's wait procedure for a pending network operation: the command to resume is queued
// once the network reader has reached the awaited state, else a wait (command 21) that polls
// again 50 ms later.
M4OSA_ERR waitForNetwork(M4VPS_Context* c, M4OSA_UInt32 resume, M4CB_CallBackContext* callback,
    M4OSA_Void* parameter, M4OSA_UInt32 size, M4OSA_UInt32 expected)
{
    // Takes over the callback on each path: it is completed on failure or travels with the queued
    // command. Callers therefore return this function's result at once and must not touch the
    // callback afterwards.
    const M4OSA_UInt32 state = readerState(c);
    // There is no time limit in this wait, so this flag is what ends the polling when the awaited
    // state does not come. It is tested before the state, so an emergency stop wins even if the
    // reader has just got there.
    if (c->emergencyStop) {
        (void)M4VPS_completeCallback(callback, M4ERR_VPS_OPEN_FAILED);
        return M4ERR_VPS_OPEN_FAILED;
    }
    // The match is exact. A reader that has moved past the awaited state does not end the wait, so
    // the caller has to name precisely the state that its operation leads to.
    if (state == expected) {
        // The parameter can be a local of the caller, as the jump time is, or lie inside the wait
        // record being handled. A fresh block lets it outlive both until the resumed command runs.
        M4OSA_Void* copy = nullptr;
        if (parameter != nullptr && size != 0) {
            copy = M4OSA_malloc(size, M4VPS_CORE_ID, "M4VPS_internalWaitRTSP:pFileDesc");
            if (copy == nullptr) {
                (void)M4VPS_completeCallback(callback, M4ERR_ALLOC);
                return M4ERR_ALLOC;
            }
            std::memcpy(copy, parameter, size);
        }
        queue(c, resume, callback, copy);
        return M4WAR_VPS_PENDING;
    }
    // One block holds the head and the parameter behind it. For a jump time that is 16 + 8 = 24
    // bytes. Each poll that does not find the state makes a new record and copies the bytes on
    // from the old one.
    auto* record = static_cast<NetworkWait*>(
        M4OSA_malloc(static_cast<M4OSA_UInt32>(sizeof(NetworkWait) + size), M4VPS_CORE_ID,
            "M4VPS_internalWaitRTSP:pFileDesc"));
    if (record == nullptr) {
        (void)M4VPS_completeCallback(callback, M4ERR_ALLOC);
        return M4ERR_ALLOC;
    }
    *record = NetworkWait{resume, expected, size, 0};
    if (parameter != nullptr && size != 0) {
        std::memcpy(record + 1, parameter, size);
    }
    queue(c, M4VPS_kCmdWaitNetwork, callback, record);
    return M4WAR_VPS_PENDING;
}

// Command 21: the 50 ms have passed (the run loop waited them); poll again.
M4OSA_ERR handleWaitNetwork(M4VPS_Context* c, M4OSA_Void* parameter, M4CB_CallBackContext* callback)
{
    const auto* record = static_cast<const NetworkWait*>(parameter);
    // Without a record there is no command to resume, so the wait ends here and its callback is
    // released without an outcome.
    if (record == nullptr) {
        (void)M4CB_freeCallback(callback);
        return M4NO_ERROR;
    }
    // The bytes behind the head become the parameter again. waitForNetwork copies them before it
    // returns, so the record has to stay valid just for the length of this call.
    return waitForNetwork(c, record->resume, callback,
        record->size != 0 ? const_cast<NetworkWait*>(record + 1) : nullptr, record->size,
        record->expected);
}

// The state a jump waits for: the reader pauses and plays again, so the awaited state
// alternates between paused (5) and playing (4).
M4OSA_UInt32 jumpExpected(M4VPS_Context* c)
{
    // Changes the context each time it is called: from 0 it gives 5, then 4, then 5 again. Call it
    // once for each pending answer of the reader, since an extra call would make the wait look for
    // the wrong state.
    c->jumpAwaited = c->jumpAwaited == 5 ? 4 : 5;
    return c->jumpAwaited;
}

M4OSA_UInt32 startExpected(M4VPS_Context* c)
{
    // Here the reader itself names the state to wait for, through the option id named
    // BufferedTime. If it cannot be asked, the awaited state is 0.
    M4OSA_UInt32 awaited = 0;
    if (c->readerGlobal->m_pFctGetOption != nullptr) {
        (void)c->readerGlobal->m_pFctGetOption(
            c->reader, M4READER_kOptionID_BufferedTime, &awaited);
    }
    return awaited;
}

// ---- Open ----

M4OSA_ERR handleOpen(M4VPS_Context* c, M4VPS_FileDescriptor* desc, M4CB_CallBackContext* callback)
{
    M4OSA_ERR err = M4VPS_internalOpen(c, desc, callback);
    return err;
}

// ---- Start buffering, buffering, prefetch, start play ----

M4OSA_ERR handleStartBuffering(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    // The state stays Opened or Stopped while the reader starts and the buffer fills, and turns to
    // Playing in handleStartPlay. A command resumed after a network wait therefore passes this
    // test again.
    if (c->state != M4VPS_kStateOpened && c->state != M4VPS_kStateStopped) {
        return M4VPS_completeCallback(callback, M4ERR_STATE);
    }
    if (c->state == M4VPS_kStateStopped) {
        (void)M4VPS_resetTime(c);
        M4OSA_ERR err = M4VPS_jumpToBeginning(c);
        if (M4OSA_ERR_IS_ERROR(err)) {
            c->state = M4VPS_kStateError;
            (void)M4VPS_completeCallback(callback, err);
            return err;
        }
        // Without audio the system clock carries the play time. A base equal to the clock's
        // present value makes that time count from 0.
        if (!audioActive(c)) {
            c->clockBase = M4VPS_systemClock(c);
        }
    }
    // startPending is set when this command comes back after a wait for the reader. The presenter
    // was started on the first pass and must not be started twice.
    if (c->apInterface != nullptr && audioActive(c) && !c->startPending) {
        M4OSA_ERR err = apStart(c);
        if (M4OSA_ERR_IS_ERROR(err)) {
            c->state = M4VPS_kStateError;
            (void)M4VPS_completeCallback(callback, err);
            return err;
        }
    }
    M4OSA_ERR err = readerStart(c);
    // The reader is still starting. The same command is queued for when it has arrived, and its
    // second pass calls readerStart again to learn the outcome.
    if (err == 0x41000003) {
        c->startPending = 1;
        return waitForNetwork(c, M4VPS_kCmdStartBuffering, callback, nullptr, 0, startExpected(c));
    }
    if (M4OSA_ERR_IS_ERROR(err)) {
        c->state = M4VPS_kStateError;
        (void)M4VPS_completeCallback(callback, err);
        return err;
    }
    c->startPending = 0;
    if (M4VPS_isNetwork(c) && (c->streamingMode == 1 || c->streamingMode == 3)
        && c->readerGlobal->m_pFctGetOption != nullptr) {
        // The period the session advises between its reports: it lengthens the engine's own
        // (mode 1) or replaces it (mode 3).
        M4OSA_UInt32 advised = 0;
        // With an own period of 10000, advice of 15000 gives 15000 in both modes. Advice of 5000
        // leaves 10000 in mode 1 and gives 5000 in mode 3.
        if (c->readerGlobal->m_pFctGetOption(c->reader, 0x4104002E, &advised) == M4NO_ERROR
            && (c->streamingMode == 3 || advised > c->opt.keepAlivePeriod)) {
            c->opt.keepAlivePeriod = advised;
        }
    }
    double now = M4VPS_systemClock(c);
    // The buffering timeout counts from here. Taking the time after the reader has started keeps
    // the wait for the reader out of it.
    c->bufferingStart = now;
    c->lastKeepAlive = now;
    c->lastNotice = now;
    c->quickStartEndSignalled = 0;
    queue(c, M4VPS_kCmdBuffering, callback);
    return M4NO_ERROR;
}

// Shared by the first start, by rebuffering during play and by jumps. It polls the buffer by
// queueing itself, then picks the next command: a jump goes on to the jump command, the other two
// go to prefetch.
M4OSA_ERR handleBuffering(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    if (c->emergencyStop) {
        c->state = M4VPS_kStateStopped;
        (void)M4VPS_completeCallback(callback, M4ERR_VPS_OPEN_FAILED);
        return M4ERR_VPS_OPEN_FAILED;
    }
    // Stays at success for a plain file, which has nothing to wait for and so passes straight
    // through to the next command.
    M4OSA_ERR check = M4NO_ERROR;
    if (M4VPS_isNetwork(c)) {
        double threshold = c->quickStartEnabled ? c->quickStartBuffering : c->normalBuffering;
        // With quick start on, its own check comes first. The general check still follows, now
        // with the quick start level as its threshold, so buffering ends when both agree. A
        // pending answer from the first is replaced by the second's.
        if (c->quickStartEnabled) {
            check = M4VPS_checkBufferingForQuickStart(c, c->quickStartBuffering, 0);
        }
        if (!M4OSA_ERR_IS_ERROR(check)) {
            check = M4VPS_checkBufferingForStreaming(c, threshold, 0.0, 1);
        }
    } else if (M4VPS_isDownload(c)) {
        check = M4VPS_checkBufferingForDownloading(c, c->opt.minDownloadBuffering, 0.0);
    }
    if (c->apSetOption != nullptr && c->quickStartEnabled) {
        if (M4VPS_isNetwork(c)) {
            if (check == M4WAR_VPS_PENDING) {
                (void)M4VPS_resetQuickStart(c);
            }
        } else {
            (void)M4VPS_enableQuickStart(c, 0);
        }
    }
    if (check == M4WAR_VPS_PENDING) {
        // The limit is looked at just while data is still missing, so a buffer that fills late but
        // before this poll still leads to play. On a timeout the engine is Stopped, not in error,
        // and can be started again.
        if (M4VPS_systemClock(c) - c->bufferingStart > c->opt.bufferingTimeout) {
            (void)apStop(c);
            (void)M4VPS_completeCallback(callback, M4WAR_VPS_BUFFERING_TIMEOUT);
            c->state = M4VPS_kStateStopped;
            return M4WAR_VPS_BUFFERING_TIMEOUT;
        }
        // The command goes back to the ring after the wait instead of looping here, so that other
        // commands, such as a stop, get their turn between two polls.
        M4VPS_waitMs(c, 40);
        queue(c, M4VPS_kCmdBuffering, callback);
        return M4NO_ERROR;
    }
    if (M4OSA_ERR_IS_ERROR(check)) {
        (void)M4VPS_completeCallback(callback, check);
        return check;
    }
    if (c->aacReopen && audioActive(c)) {
        // The network's AAC decoder was made before any unit came: it is made again with the
        // first unit buffered, so that it sees what the stream really holds.
        c->aacReopen = 0;
        // Brings the first buffered unit into c->audioAU, which the decoder made below is to look
        // at.
        M4OSA_ERR err = M4VPS_stepAudio(c);
        if (M4OSA_ERR_IS_ERROR(err)) {
            (void)M4VPS_completeCallback(callback, err);
            return err;
        }
        auto* user = static_cast<M4READER_AudioSbrUserdata*>(
            c->audioStream->m_basicProperties.m_pUserData);
        M4_AccessUnit* first = nullptr;
        // The pointer to the engine's unit is lent for the length of the decoder's creation only.
        // The old pointer is put back whatever the outcome, so later readers of this user data do
        // not see a unit that has changed meanwhile.
        if (user != nullptr) {
            first = user->m_pFirstAU;
            user->m_pFirstAU = &c->audioAU;
        }
        err = M4VPS_recreateAudioDecoder(c, nullptr);
        if (user != nullptr) {
            user->m_pFirstAU = first; // the engine's unit moves on with the next step
        }
        if (err != M4NO_ERROR) {
            (void)M4VPS_completeCallback(callback, err);
            return err;
        }
    }
    // A jump leaves here, before the download estimate and before the offset is read. Its callback
    // travels on to the catching up.
    if (c->state == M4VPS_kStateJumping) {
        queue(c, M4VPS_kCmdJump, callback);
        return M4NO_ERROR;
    }
    // Without a minimum that was set explicitly, an estimate of the download decides whether play
    // can begin. It has three ways to hold play back: a timeout stops the engine, an error ends
    // the request, and a wait polls again after 40 ms.
    if (M4VPS_isDownload(c) && !c->opt.minDownloadBufferingSet) {
        bool wait = false;
        M4OSA_ERR err = M4VPS_downloadEstimate(c, &wait);
        if (err == M4WAR_VPS_BUFFERING_TIMEOUT) {
            (void)apStop(c);
            (void)M4VPS_completeCallback(callback, err);
            c->state = M4VPS_kStateStopped;
            return err;
        }
        if (M4OSA_ERR_IS_ERROR(err)) {
            (void)M4VPS_completeCallback(callback, err);
            return err;
        }
        if (wait) {
            M4VPS_waitMs(c, 40);
            queue(c, M4VPS_kCmdBuffering, callback);
            return M4NO_ERROR;
        }
    }
    // Has to come before prefetch, which adds this offset to the play time to judge how much audio
    // is decoded ahead.
    readBufferOffset(c);
    queue(c, M4VPS_kCmdPrefetch, callback);
    return M4NO_ERROR;
}

// Makes one audio step per command and queues itself until enough sound lies ahead of the play
// time. Because it returns between the steps, other commands in the ring are not held up by a long
// prefetch.
M4OSA_ERR handlePrefetch(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    if (audioActive(c) && !c->audioEnded) {
        M4OSA_ERR err = M4VPS_stepAudio(c);
        if (err == M4WAR_NO_MORE_AU) {
            // audioEnded means that no more units will come, while decoded sound may still be
            // waiting in the presenter. audioFinished is the later moment when that sound has been
            // played too. The play loop depends on keeping the two apart.
            c->audioEnded = 1;
        } else if (err == M4WAR_NO_DATA_YET && M4VPS_isNetwork(c)) {
            c->audioEnded = 1;
            queue(c, M4VPS_kCmdStartPlay, callback);
            return M4NO_ERROR;
        } else if (err != M4NO_ERROR && err != M4WAR_VPS_PENDING) {
            if (err == M4WAR_NO_DATA_YET) {
                (void)readerStop(c);
                (void)apStop(c);
                c->state = M4VPS_kStateStopped;
            }
            (void)M4VPS_completeCallback(callback, err);
            return err;
        }
    }
    // Suppose the play time and the offset are 0, the prefetch is 400 and one buffer lasts 50.
    // With audio decoded up to 300, 400 >= 350 asks for another step. At 370, 400 < 420 means that
    // less than a buffer is missing, so play starts. At 400 the goal is met.
    double ahead = c->currentTime + knownOffset(c) + c->audioPrefetch;
    if (!audioActive(c) || c->audioEnded || ahead <= c->lastAudioTime) {
        queue(c, M4VPS_kCmdStartPlay, callback);
    } else if (ahead >= c->lastAudioTime + c->pcmDuration) {
        queue(c, M4VPS_kCmdPrefetch, callback);
    } else {
        queue(c, M4VPS_kCmdStartPlay, callback);
    }
    return M4NO_ERROR;
}

// Picks the base so that clock minus base gives the current play time. At a play time of 3000, an
// audio clock starting from 0 needs a base of -3000, while a system clock at 10000 needs 7000.
void setClockBase(M4VPS_Context* c)
{
    double clock = audioPlaying(c) ? 0.0 : M4VPS_systemClock(c);
    c->clockBase = clock - c->currentTime;
    // At a speed other than 1.0 the play time at which this base was taken is kept as well, so
    // that the two describe the same moment.
    if (c->speed != 1.0) {
        c->speedBaseTime = c->currentTime;
    }
}

M4OSA_ERR handleStartPlay(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    if (c->state == M4VPS_kStateRebuffering) {
        // The system clock ran on while play stood still, so the base moves by the length of the
        // gap. The sum comes down to clock minus play time: stopped at 3000 with the clock now at
        // 14000, the base becomes 11000. With audio playing the base is left alone.
        if (!audioPlaying(c)) {
            c->clockBase += M4VPS_systemClock(c) - c->clockBase - c->currentTime;
        }
        (void)apTogglePause(c);
        c->state = M4VPS_kStatePlaying;
        queue(c, M4VPS_kCmdPlayLoop, callback);
        return M4NO_ERROR;
    }
    // Asked for when audio is unmuted during a pause. The state has to be Playing before the pause
    // command runs, since handlePause would otherwise refuse it or take it as a wish to resume.
    // The callback goes along and completes with the pause.
    if (c->pauseAfterStart) {
        c->state = M4VPS_kStatePlaying;
        setClockBase(c);
        queue(c, M4VPS_kCmdPause, callback);
        c->pauseAfterStart = 0;
        return M4NO_ERROR;
    }
    M4OSA_ERR result = M4NO_ERROR;
    if (audioActive(c)) {
        result = apPlayStored(c);
        // This answer is taken to mean that nothing is stored to play. It is no failure: audio
        // counts as finished, and setClockBase below then chooses the system clock because
        // audioPlaying has turned false.
        if (result == 0x41600001) {
            c->audioFinished = 1;
            result = M4NO_ERROR;
        }
    }
    c->state = M4VPS_kStatePlaying;
    // The request ends here, before the loop is queued. If completing the callback returns an
    // error, that error is passed on and no play loop is started.
    M4OSA_ERR answer = M4VPS_completeCallback(callback, result);
    if (M4OSA_ERR_IS_ERROR(result)) {
        return result;
    }
    if (M4OSA_ERR_IS_ERROR(answer)) {
        return answer;
    }
    queue(c, M4VPS_kCmdPlayLoop, nullptr);
    // Taken last, so that the time spent inside the callback does not count as time played.
    setClockBase(c);
    return M4NO_ERROR;
}

// ---- Play loop ----

M4OSA_ERR endOfPlay(M4VPS_Context* c, M4OSA_ERR result)
{
    // A normal end is reported as M4WAR_NO_MORE_AU and empties the ring. An error keeps its own
    // code and leaves the queued commands in place.
    c->state = M4VPS_kStateStopped;
    if (!M4OSA_ERR_IS_ERROR(result)) {
        result = M4WAR_NO_MORE_AU;
        // Has to happen before the reader is stopped. If the stop is still under way, the wait
        // queued below would otherwise be dropped along with the old commands.
        M4VPS_flushCommands(c);
    }
    M4OSA_ERR err = readerStop(c);
    if (err == 0x41000003) {
        // The stop command finishes the work once the reader has arrived: it asks the reader again
        // and stops the audio. It carries no callback, since the request that started play was
        // completed when play began.
        return waitForNetwork(c, M4VPS_kCmdStop, nullptr, nullptr, 0, 5);
    }
    if (audioActive(c)) {
        (void)apStop(c);
    }
    return result;
}

M4OSA_ERR handlePlayLoop(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    // The loop carries no request; a callback that came with it is released.
    (void)M4CB_freeCallback(callback);
    // A loop command queued before the pause ends its life here. Resuming queues a new one, so two
    // loops do not run side by side.
    if (c->state == M4VPS_kStatePaused) {
        return M4NO_ERROR;
    }
    // One reading serves the whole tick, so audio and video are measured against the same moment.
    // The pacing at the end compares it with the clock again.
    c->currentTime = M4VPS_getTime(c);
    // A limit of 0 or less means play to the end of the streams.
    if (c->playToTime > 0.0 && c->currentTime > c->playToTime) {
        return endOfPlay(c, M4NO_ERROR);
    }
    if (M4VPS_isNetwork(c)) {
        M4OSA_ERR err = M4NO_ERROR;
        if (c->quickStartEnabled) {
            err = M4VPS_checkBufferingForQuickStart(c, 10000.0, 0);
        }
        if (!M4OSA_ERR_IS_ERROR(err)) {
            err = M4VPS_checkBufferingForStreaming(c, 0.0, 500.0, 0);
        }
        // Running low is not the end of play: the loop hands over to rebuffering and is queued
        // again by handleStartPlay once the buffer has filled. This tick decodes nothing, so what
        // is left in the buffer is kept.
        if (err == M4WAR_VPS_PENDING) {
            queue(c, M4VPS_kCmdStartRebuffering, nullptr);
            return M4NO_ERROR;
        }
        if (M4OSA_ERR_IS_ERROR(err)) {
            return endOfPlay(c, err);
        }
    } else if (M4VPS_isDownload(c)) {
        M4OSA_ERR err = M4VPS_checkBufferingForDownloading(c, 2000.0, 500.0);
        if (err == M4WAR_VPS_PENDING) {
            queue(c, M4VPS_kCmdStartRebuffering, nullptr);
            return M4NO_ERROR;
        }
        if (M4OSA_ERR_IS_ERROR(err)) {
            return endOfPlay(c, err);
        }
    }

    // Tops the decoded sound up to the prefetch plus one tick. At play time 1000, offset 0,
    // prefetch 400 and tick 40, audio decoded up to 1400 is too short because 1440 > 1400, so
    // steps follow until it reaches 1440 or more.
    if (audioActive(c) && !c->audioFinished && !c->audioEnded) {
        bool dry = false;
        while (!c->audioEnded
            && c->currentTime + knownOffset(c) + c->audioPrefetch + c->timeIncrement
                > c->lastAudioTime) {
            M4OSA_ERR err = M4VPS_stepAudio(c);
            // The step could not go on for now. Leaving the loop gives the presenter the rest of
            // the tick instead of spinning here. If the presenter then reports nothing stored, it
            // has run dry and is restarted below.
            if (err == M4WAR_VPS_PENDING) {
                if (apPlayStored(c) == 0x41600001) {
                    dry = true;
                }
                break;
            }
            if (err == M4WAR_NO_DATA_YET) {
                queue(c, M4VPS_kCmdStartRebuffering, nullptr);
                return M4NO_ERROR;
            }
            if (err == M4WAR_NO_MORE_AU) {
                c->audioEnded = 1;
                break;
            }
            if (M4OSA_ERR_IS_ERROR(err)) {
                return endOfPlay(c, err);
            }
        }
        // A dry presenter is stopped and started anew, and the base is set for a clock that begins
        // at 0 again. With 5000 decoded, a base of -5000 makes clock 0 read as 5000. The prefetch
        // is then rebuilt before the sound is let out.
        if (dry) {
            double remembered = c->lastAudioTime;
            (void)apStop(c);
            (void)apStart(c);
            c->clockBase = -remembered;
            while (!c->audioEnded && c->lastAudioTime < remembered + c->audioPrefetch) {
                M4OSA_ERR err = M4VPS_stepAudio(c);
                if (err == M4WAR_NO_MORE_AU) {
                    c->audioEnded = 1;
                } else if (err != M4NO_ERROR) {
                    break;
                }
            }
            (void)apPlayStored(c);
        }
    }
    // No more units will come, but the presenter may still hold sound. It is asked on each tick to
    // play what is stored, and audio counts as finished once it also says that playback is over.
    if (audioActive(c) && c->audioEnded && !c->audioFinished) {
        bool over = apPlaybackOver(c);
        M4OSA_ERR stored = apPlayStored(c);
        if (over && (stored == 0x41600001 || stored == M4NO_ERROR)) {
            c->audioFinished = 1;
            // Video outlasting the audio needs another clock, since the audio clock stops with the
            // sound. clockSwitchPending records that the change is due. Without video left, play
            // ends here.
            if (c->hasVideo && !c->videoEnded) {
                c->clockSwitchPending = 1;
            } else {
                return endOfPlay(c, M4NO_ERROR);
            }
        }
    }

    if (c->hasVideo && !c->videoEnded) {
        M4OSA_Bool rendered = 0;
        M4OSA_ERR err = M4VPS_stepVideo(c, &rendered);
        if (err == M4WAR_NO_DATA_YET) {
            queue(c, M4VPS_kCmdStartRebuffering, nullptr);
            return M4NO_ERROR;
        }
        // A video stream that ends or fails does not cut off audio that is still playing. Only its
        // own part ends. With no audio playing this is the end of play, where a warning becomes a
        // normal end and an error is passed on.
        if (err != M4NO_ERROR) {
            if (audioPlaying(c)) {
                c->videoEnded = 1;
            } else {
                return endOfPlay(c, M4OSA_ERR_IS_ERROR(err) ? err : M4NO_ERROR);
            }
        }
    }
    // Catches streams that finish in different ticks: video may have ended long before the last of
    // the audio was played.
    if (c->videoEnded && (!audioActive(c) || c->audioFinished)) {
        if (!audioActive(c) || apPlaybackOver(c)) {
            return endOfPlay(c, M4NO_ERROR);
        }
    }
    // Happens, for instance, when audio is muted in a source without video: nothing is left to
    // play, and a loop going on would not end by itself.
    if (!c->hasVideo && !audioActive(c)) {
        return endOfPlay(c, M4NO_ERROR);
    }

    // d is the play time this tick has used up. With a tick of 40, d = 15 waits 25 ms, and d = 50
    // waits not at all, so a late tick is followed at once. A negative d appears when the clock
    // base changed within the tick: -10 waits 30 ms.
    double d = M4VPS_getTime(c) - c->currentTime;
    if (d >= 0.0 && d < c->timeIncrement) {
        M4VPS_waitMs(c, static_cast<M4OSA_UInt32>(c->timeIncrement - d));
    } else if (d < 0.0 && d > -c->timeIncrement) {
        M4VPS_waitMs(c, static_cast<M4OSA_UInt32>(c->timeIncrement + d));
    }
    queue(c, M4VPS_kCmdPlayLoop, nullptr);
    return M4NO_ERROR;
}

M4OSA_ERR handleStartRebuffering(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    (void)M4CB_freeCallback(callback);
    // This state is what later makes handleStartPlay take its short way back into play, without
    // completing a request or starting the stored sound. It has to be set before the buffering
    // command runs.
    c->state = M4VPS_kStateRebuffering;
    // The buffering timeout counts anew for each rebuffering instead of from the start of play.
    c->bufferingStart = M4VPS_systemClock(c);
    (void)apTogglePause(c);
    queue(c, M4VPS_kCmdBuffering, nullptr);
    return M4NO_ERROR;
}

// ---- Pause, stop ----

M4OSA_ERR handlePause(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    // The command is a toggle. It pauses a playing engine and resumes a paused one, and
    // pauseStopPending tells a pause still being finished from a wish to resume.
    M4OSA_ERR result = M4NO_ERROR;
    if (c->state == M4VPS_kStatePlaying
        || (c->state == M4VPS_kStatePaused && c->pauseStopPending)) {
        // A pause whose reader stop was answered later comes back here once the reader is
        // paused: the stop is asked again for its outcome and the audio is already paused.
        if (!c->pauseStopPending) {
            (void)apTogglePause(c);
        }
        c->pauseStopPending = 0;
        M4OSA_ERR err = readerStop(c);
        if (err == 0x41000003) {
            // The engine counts as paused during the wait, which ends a leftover play loop. Since
            // Paused would normally mean "resume" to this handler, pauseStopPending leads the
            // resumed command back into this branch.
            c->state = M4VPS_kStatePaused;
            c->pauseStopPending = 1;
            return waitForNetwork(c, M4VPS_kCmdPause, callback, nullptr, 0, 5);
        }
        result = err;
        c->state = M4VPS_kStatePaused;
        // At a changed speed the base and its play time are taken again at the pause, so both
        // refer to the position where play stopped.
        if (c->speed != 1.0) {
            c->clockBase = M4VPS_systemClock(c) - c->currentTime;
            c->speedBaseTime = c->currentTime;
        }
    } else if (c->state == M4VPS_kStatePaused) {
        // Frame steps moved the picture and the play time but not the audio. Resuming therefore
        // goes through a jump to the current time, which lines both streams up again and completes
        // the callback when play starts.
        if (c->stepDone) {
            c->stepDone = 0;
            double t = c->currentTime;
            auto* p
                = static_cast<double*>(M4OSA_malloc(sizeof(double), M4VPS_CORE_ID, "pJumpTime"));
            if (p == nullptr) {
                return M4VPS_completeCallback(callback, M4ERR_ALLOC);
            }
            *p = t;
            queue(c, M4VPS_kCmdStartJump, callback, p);
            return M4NO_ERROR;
        }
        tellStreamsResumed(c);
        M4OSA_ERR err = readerStart(c);
        if (err == 0x41000003) {
            // The state is still Paused and no stop is pending, so the resumed command comes
            // through this branch again and asks the reader for the outcome.
            return waitForNetwork(c, M4VPS_kCmdPause, callback, nullptr, 0, 4);
        }
        result = err;
        // The length of the pause is taken out of the system clock. Paused at 3000 with the clock
        // now at 20000, the base becomes 17000 and play goes on from 3000.
        if (!audioPlaying(c)) {
            c->clockBase = M4VPS_systemClock(c) - c->currentTime;
        }
        c->state = M4VPS_kStatePlaying;
        (void)apTogglePause(c);
        queue(c, M4VPS_kCmdPlayLoop, nullptr);
    } else {
        result = M4ERR_STATE;
    }
    c->stepDone = 0;
    (void)M4VPS_completeCallback(callback, result);
    return result;
}

M4OSA_ERR handleStop(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    M4OSA_ERR err = readerStop(c);
    // The state is set before the wait and the callback goes with it. The audio is stopped and the
    // ring emptied on the second pass, once the reader has come to rest, because emptying the ring
    // now would not belong before a wait that is still needed.
    if (err == 0x41000003) {
        c->state = M4VPS_kStateStopped;
        return waitForNetwork(c, M4VPS_kCmdStop, callback, nullptr, 0, 5);
    }
    if (audioActive(c)) {
        (void)apStop(c);
    }
    c->state = M4VPS_kStateStopped;
    // Drops a play loop or a buffering poll that is still queued, so that neither sets the stopped
    // engine going again.
    M4VPS_flushCommands(c);
    (void)M4VPS_completeCallback(callback, M4NO_ERROR);
    return M4WAR_VPS_STOPPED;
}

// ---- Jumps ----

M4OSA_ERR jumpStops(M4VPS_Context* c, M4OSA_ERR err, M4CB_CallBackContext* callback)
{
    // For a target that the reader cannot reach: the engine ends up Stopped, from where it can be
    // started again. The output filter needs no restoring, since both calls come before nullFilter
    // is put in.
    c->state = M4VPS_kStateStopped;
    (void)readerStop(c);
    (void)M4VPS_completeCallback(callback, err);
    return err;
}

// For real failures: the engine goes into the error state. The filter is restored here because one
// of the calls comes after nullFilter has replaced it.
M4OSA_ERR jumpFails(M4VPS_Context* c, M4OSA_ERR err, M4CB_CallBackContext* callback)
{
    c->state = M4VPS_kStateError;
    restoreOutputFilter(c);
    (void)M4VPS_completeCallback(callback, err);
    return err;
}

M4OSA_ERR handleStartJump(M4VPS_Context* c, double t, M4CB_CallBackContext* callback)
{
    // Runs on the first pass only. A jump resumed after a network wait is already in the Jumping
    // state, so wasPaused and the cleared end flags from the first pass are kept.
    if (c->state != M4VPS_kStateJumping) {
        M4VPS_flushCommands(c);
        c->wasPaused = 0;
        if (c->state == M4VPS_kStatePlaying || c->state == M4VPS_kStatePaused) {
            (void)apStop(c);
            c->wasPaused = c->state == M4VPS_kStatePaused;
        }
        if (c->state != M4VPS_kStateOpened && c->state != M4VPS_kStatePlaying
            && c->state != M4VPS_kStatePaused && c->state != M4VPS_kStateStopped) {
            restoreOutputFilter(c);
            return M4VPS_completeCallback(callback, M4ERR_STATE);
        }
        c->state = M4VPS_kStateJumping;
        // A jump can lead back from the end of a stream, so streams that had finished have to
        // count as alive again.
        c->audioEnded = 0;
        c->audioFinished = 0;
        c->videoEnded = 0;
    }
    if (c->reader == nullptr) {
        (void)M4CB_freeCallback(callback);
        return M4ERR_STATE;
    }
    const M4READER_GlobalInterface* r = c->readerGlobal;
    auto target = static_cast<M4OSA_Int32>(t);
    double margin = c->opt.jumpMargin;
    M4OSA_Int32 v = target;
    double a = static_cast<double>(target);
    if (c->hasVideo && c->videoStream != nullptr) {
        auto* vs = &c->videoStream->m_basicProperties;
        // The margin is taken off the exact time and held at 0 or above: with a margin of 500, a
        // jump to 300 asks for 0.
        auto marginTarget = [&] {
            double m = t - margin;
            return static_cast<M4OSA_Int32>(m < 0.0 ? 0.0 : m);
        };
        // Chooses where the video is to start before the target. With target 10000 and margin
        // 2000, a random access point at 9000 is used as it is, while one at 5000 is too far back
        // and 8000 is asked for instead. After a pause the target itself is asked for.
        if (!c->wasPaused && r->m_pFctGetPrevRapTime != nullptr) {
            M4OSA_Int32 rap = target;
            M4OSA_ERR err = r->m_pFctGetPrevRapTime(c->reader, vs, &rap);
            if (err == 0x41000002) {
                v = marginTarget();
            } else if (err == M4NO_ERROR) {
                v = (rap < target && static_cast<double>(target - rap) < margin) ? rap
                                                                                 : marginTarget();
            }
        }
        // v goes in as the time wanted and is read afterwards as the time reached, which becomes
        // the video's starting point for the catching up.
        M4OSA_ERR err = r->m_pFctJump(c->reader, vs, &v);
        if (err == 0x41000003) {
            // Carries the original time, so the second pass works the targets out anew and asks
            // the reader for the same jump again.
            return waitForNetwork(c, M4VPS_kCmdStartJump, callback, &t, sizeof(t), jumpExpected(c));
        }
        if (err == 0x40000003) {
            return jumpStops(c, err, callback);
        }
        if (M4OSA_ERR_IS_ERROR(err)) {
            return jumpFails(c, err, callback);
        }
    }
    if (audioActive(c) && c->audioStream != nullptr) {
        auto* as = &c->audioStream->m_basicProperties;
        c->audioJumpPending = 1;
        // What was left of the old unit belongs to the time before the jump. Emptying it and the
        // consumed count keeps it from being played at the new place.
        c->audioAU.m_size = 0;
        c->audioAU.m_dataAddress = nullptr;
        c->consumedBytes = 0;
        // For these two slots the audio gets no jump of its own, and its time stays at the target.
        if (c->readerSlot == M4VPS_kSlotCombined1 || c->readerSlot == M4VPS_kSlotCombined2) {
            c->audioJumpPending = 0;
        } else {
            if (c->audioDecoderTable != nullptr
                && c->audioDecoderTable->m_pFctResetAudioDec != nullptr) {
                (void)c->audioDecoderTable->m_pFctResetAudioDec(c->audioDecoder);
            }
            if (c->aacMode == 1) {
                c->audioJumpPending = 0;
            } else if (c->aacMode == 2 || c->aacMode == 3) {
                // The decoder is to see some units before the target first, so the audio is asked
                // for earlier: target 10000 with a preroll of 200 asks for 9800. A target of 150
                // would fall below 0, so it becomes 0 and the preroll decoding in handleJump is
                // switched off.
                a -= c->aacPreroll;
                if (a <= 0.0) {
                    a = 0.0;
                    c->audioJumpPending = 0;
                }
            }
            auto at = static_cast<M4OSA_Int32>(a);
            M4OSA_ERR err = r->m_pFctJump(c->reader, as, &at);
            if (err == 0x41000003) {
                return waitForNetwork(
                    c, M4VPS_kCmdStartJump, callback, &t, sizeof(t), jumpExpected(c));
            }
            if (err == 0x40000003) {
                // The target lies beyond this track's audio. If another track is waiting it is
                // prepared and entered at its beginning. Otherwise the jump ends in a stop.
                if (c->nextTrack != nullptr) {
                    err = M4VPS_prepareNextTrack(c);
                    at = 0;
                    if (M4OSA_ERR_IS_ERROR(err)) {
                        return jumpFails(c, err, callback);
                    }
                } else {
                    return jumpStops(c, 0x40000003, callback);
                }
            } else if (M4OSA_ERR_IS_ERROR(err)) {
                return jumpFails(c, err, callback);
            }
            a = static_cast<double>(at);
        }
    }
    bool both = c->hasVideo && audioActive(c);
    if (both && M4VPS_isNetwork(c)) {
        // The session plays both streams again from the audio's time; their first buffered
        // units are read again by the jump itself.
        v = static_cast<M4OSA_Int32>(a);
        c->bufferOffset = 0.0;
        c->audioLead = 0.0;
        tellStreamsResumed(c);
    }
    double vd = static_cast<double>(v);
    // With both streams the later start counts, and handleJump brings the other one up to it. With
    // audio reached at 9990 and video at 8000, play goes on from 9990. With video alone the time
    // does not fall below the one asked for.
    if (both) {
        c->currentTime = a > vd ? a : vd;
    } else if (audioActive(c)) {
        c->currentTime = a;
    } else {
        c->currentTime = vd > t ? vd : t;
    }
    // In these modes the audio was placed early on purpose. Raising the play time to the target
    // makes the preroll units count as past, so that they are skipped and not heard.
    if ((c->aacMode == 2 || c->aacMode == 3) && c->currentTime < t) {
        c->currentTime = t;
    }
    c->lastAudioTime = a;
    c->lastVideoTime = vd;
    (void)apStart(c);
    // Tells the next decode call that the stream position has changed. The flag is cleared after
    // the first frame decoded.
    c->videoJumpPending = 1;
    // In file sources the frames before the target are decoded without being drawn, so the picture
    // does not rush through them. The order matters: save the real filter, put in the empty one,
    // then hand it to the decoder.
    if (c->hasVideo && !M4VPS_isNetwork(c)) {
        saveOutputFilter(c);
        if (c->vpInterface != nullptr && c->vpInterface->setOutputFilter != nullptr) {
            (void)c->vpInterface->setOutputFilter(c->videoPresenter, nullFilter, nullptr);
        }
        M4OSA_ERR err = M4VPS_internalUpdateFilter(c);
        if (M4OSA_ERR_IS_ERROR(err)) {
            return jumpFails(c, err, callback);
        }
    }
    c->bufferingStart = M4VPS_systemClock(c);
    // The jump goes through the ordinary buffering first. The Jumping state makes that handler
    // continue with the jump command instead of prefetch.
    queue(c, M4VPS_kCmdBuffering, callback);
    return M4NO_ERROR;
}

M4OSA_ERR handleJump(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    // Audio: skip the units before the current time.
    if (audioActive(c) && !c->audioFinished) {
        // Audio is skipped in one go within this command, whereas the video below takes one
        // command per frame. The offset is added because the units carry the stream's own times.
        // On later passes the audio is already there and the loop ends at once.
        while (c->currentTime + knownOffset(c) > c->lastAudioTime) {
            M4OSA_ERR err = c->readerData->m_pFctGetNextAu(
                c->reader, &c->audioStream->m_basicProperties, &c->audioAU);
            // The skip does not wait for more data. Running dry here ends the jump in the Stopped
            // state with the filter restored.
            if (err == M4WAR_NO_DATA_YET) {
                (void)readerStop(c);
                c->state = M4VPS_kStateStopped;
                restoreOutputFilter(c);
                (void)M4VPS_completeCallback(callback, M4WAR_NO_MORE_AU);
                return M4WAR_NO_MORE_AU;
            }
            if (err == M4WAR_NO_MORE_AU) {
                c->audioFinished = 1;
                break;
            }
            if (M4OSA_ERR_IS_ERROR(err)) {
                return jumpFails(c, err, callback);
            }
            // Preroll units are decoded so that the decoder has its history when the target comes.
            // The samples land in the PCM buffer but are not handed to the presenter.
            if ((c->aacMode == 2 || c->aacMode == 3) && c->audioJumpPending
                && c->audioDecoderTable != nullptr) {
                M4AD_Buffer in{c->audioAU.m_dataAddress, c->audioAU.m_size};
                M4AD_Buffer out{c->pcmBuffer, c->pcmSize};
                (void)c->audioDecoderTable->m_pFctStepAudioDec(c->audioDecoder, &in, &out, 1);
            }
            c->lastAudioTime = c->audioAU.m_CTS;
        }
        // Units seldom begin exactly at the target. If the one reached starts at 10020 for a
        // target of 10000, the play time moves to 10020, and the video then catches up to that.
        if (!c->audioFinished && c->lastAudioTime - knownOffset(c) > c->currentTime) {
            c->currentTime = c->lastAudioTime - knownOffset(c);
        }
        // The unit reached is due: the next audio step decodes it (nothing of it consumed).
        c->consumedBytes = 0;
        if (c->aacMode != 0) {
            c->audioAU.m_size = 0;
            c->consumedBytes = 0;
            c->audioJumpPending = 0;
        }
    }
    // Video: decode one frame per tick until it reaches the current time.
    if (c->hasVideo && !c->videoEnded && c->currentTime + knownOffset(c) > c->lastVideoTime) {
        // The first frame is decoded at the time the reader reached, later ones a tick further
        // each. From 9000 to a play time of 9100 with a tick of 40, the calls ask for 9000, 9040,
        // 9080 and 9120, after which the target is reached.
        if (!c->videoJumpPending) {
            c->lastVideoTime += c->timeIncrement;
        }
        double vt = c->lastVideoTime;
        M4OSA_ERR err
            = c->videoDecoderTable->m_pFctDecode(c->videoDecoder, &vt, c->videoJumpPending);
        if (err == M4NO_ERROR || err == 0x41200001) {
            M4VIFI_ImagePlane* plane = nullptr;
            // The frame still goes through the render call, though for a file nullFilter leaves
            // the plane untouched. endDraw gets 1, the value decodeAndShow passes for a picture
            // that is not to be shown.
            if (c->vpInterface != nullptr
                && c->vpInterface->beginDraw(c->videoPresenter, &plane) == M4NO_ERROR) {
                double rt = c->lastVideoTime;
                (void)c->videoDecoderTable->m_pFctRender(c->videoDecoder, &rt, plane, 0);
                (void)c->vpInterface->endDraw(c->videoPresenter, 1);
            }
            // The decoder may report a later time than the one asked for. Taking it over saves
            // commands for frames that do not exist, and the time does not move backwards.
            if (vt > c->lastVideoTime) {
                c->lastVideoTime = vt;
            }
            c->videoJumpPending = 0;
            queue(c, M4VPS_kCmdJump, callback);
            return M4NO_ERROR;
        }
        // The video ended before the target. That alone does not fail the jump: play is prepared
        // as usual, and remaining audio can carry on without a picture.
        c->videoEnded = 1;
        restoreOutputFilter(c);
        if (err == M4WAR_NO_MORE_AU) {
            queue(c, M4VPS_kCmdPrefetch, callback);
            return M4NO_ERROR;
        }
        c->state = M4VPS_kStateError;
        (void)M4VPS_completeCallback(callback, err);
        return err;
    }
    // The target is reached, so the real filter goes back into the presenter and from there into
    // the decoder. Without the second call the decoder would keep nullFilter and the picture would
    // stay as it is.
    restoreOutputFilter(c);
    M4OSA_ERR err = M4VPS_internalUpdateFilter(c);
    if (M4OSA_ERR_IS_ERROR(err)) {
        c->state = M4VPS_kStateError;
    }
    queue(c, M4VPS_kCmdPrefetch, callback);
    return M4NO_ERROR;
}

// ---- Audio mute, speed, steps, display mode, switch, redirect ----

M4OSA_ERR handleAudioMute(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    if (!c->audioMuted) {
        c->audioMuted = 1;
        c->hasAudio = 0;
        // If a speed change has already suspended the audio, the presenter is left alone.
        // Otherwise the play time moves to the system clock, with the base chosen so that it goes
        // on from the current time.
        if (!c->audioSuspendedBySpeed) {
            (void)apStop(c);
            c->clockBase = M4VPS_systemClock(c) - c->currentTime;
        }
        return M4VPS_completeCallback(callback, M4NO_ERROR);
    }
    c->audioMuted = 0;
    // While the speed keeps the audio suspended, lifting the mute only clears the flag. The sound
    // does not come back yet.
    if (!c->audioSuspendedBySpeed) {
        c->hasAudio = 1;
    }
    // Nothing is playing, so there is no position to line the audio up with, and the next start
    // plays it from its beginning or its opened position. The callback is released here without an
    // outcome.
    if (c->state == M4VPS_kStateOpened || c->state == M4VPS_kStateStopped) {
        (void)M4CB_freeCallback(callback);
        return M4NO_ERROR;
    }
    // The audio rejoins through a jump to the current time, and a jump ends in play. This flag
    // makes handleStartPlay go back into the pause right away.
    if (c->state == M4VPS_kStatePaused) {
        c->pauseAfterStart = 1;
    }
    M4VPS_flushCommands(c);
    auto* p = static_cast<double*>(M4OSA_malloc(sizeof(double), M4VPS_CORE_ID, "pJumpTime"));
    if (p == nullptr) {
        return M4VPS_completeCallback(callback, M4ERR_ALLOC);
    }
    *p = c->currentTime;
    queue(c, M4VPS_kCmdStartJump, callback, p);
    return M4NO_ERROR;
}

M4OSA_ERR handleStepNext(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    // Makes a later resume go through a jump, because the audio does not follow the frame steps.
    c->stepDone = 1;
    M4OSA_Bool rendered = 0;
    M4OSA_ERR err = M4NO_ERROR;
    M4OSA_UInt32 state = c->state;
    // Bounded: a stream that never shows a frame ends by its decoder's end of stream.
    for (int i = 0; i < 100000 && !rendered && c->state == state; ++i) {
        // The time creeps forward in small steps until a frame is drawn, so the frame distance
        // need not be known. With frames 40 ms apart about eight steps reach the next one.
        c->currentTime += 5.0;
        err = M4VPS_stepVideo(c, &rendered);
        if (err == M4WAR_NO_MORE_AU) {
            c->currentTime -= c->timeIncrement;
            break;
        }
        if (err != M4NO_ERROR) {
            break;
        }
    }
    if (c->state == M4VPS_kStateStopped && state == M4VPS_kStatePaused) {
        c->state = M4VPS_kStatePaused; // the frame steps stay within the pause
    }
    (void)M4VPS_completeCallback(callback, err);
    return err;
}

M4OSA_ERR handleStepPrevious(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    c->stepDone = 1;
    // The reader is moved in each round below, so the decoder has to be told that the next unit
    // does not follow the last one.
    c->videoJumpPending = 1;
    M4OSA_ERR err = M4NO_ERROR;
    M4OSA_Bool rendered = 0;
    while (!rendered) {
        // Less than one tick is left, so the beginning has been reached. From 100 with a tick of
        // 40 the rounds try 60 and 20, then the time becomes 0. As each round lowers the time, the
        // loop ends even if no frame is drawn.
        if (c->currentTime < c->timeIncrement) {
            c->currentTime = 0.0;
            err = M4WAR_NO_MORE_AU;
            break;
        }
        c->currentTime -= c->timeIncrement;
        auto v = static_cast<M4OSA_Int32>(c->currentTime);
        err = c->readerGlobal->m_pFctJump(c->reader, &c->videoStream->m_basicProperties, &v);
        if (M4OSA_ERR_IS_ERROR(err)) {
            break;
        }
        err = M4VPS_stepVideo(c, &rendered);
    }
    (void)M4VPS_completeCallback(callback, err);
    return err;
}

M4OSA_ERR handleDisplayMode(M4VPS_Context* c, M4CB_CallBackContext* callback)
{
    if (!c->hasVideo || c->videoDecoder == nullptr || c->vpInterface == nullptr) {
        return M4VPS_completeCallback(callback, M4ERR_PARAMETER);
    }
    if (c->state != M4VPS_kStatePlaying && c->state != M4VPS_kStatePaused) {
        return M4VPS_completeCallback(callback, M4ERR_STATE);
    }
    // The presenter's filter is handed to the decoder first, then the current picture is drawn
    // again through it with the force flag. Nothing is decoded, so this also works during a pause.
    M4OSA_ERR err = M4VPS_internalUpdateFilter(c);
    M4VIFI_ImagePlane* plane = nullptr;
    if (err == M4NO_ERROR) {
        err = c->vpInterface->beginDraw(c->videoPresenter, &plane);
    }
    if (err == M4NO_ERROR) {
        double t = c->currentTime;
        err = c->videoDecoderTable->m_pFctRender(c->videoDecoder, &t, plane, 1);
        // Closes the drawing begun above even when rendering failed. Its own result counts just
        // when the rendering went well, so the first failure is the one reported.
        M4OSA_ERR end = c->vpInterface->endDraw(c->videoPresenter, 0);
        if (err == M4NO_ERROR || err == 0x41200001) {
            err = end;
        }
    }
    (void)M4VPS_completeCallback(callback, err);
    return err;
}

// A file source switched to another file of the same reader: the decoders and the audio
// presenter are let go, the reader is opened again on the new file, its streams are set up as
// at an open, and the engine goes on in its state from the new file's beginning (a playing or
// paused engine plays it; the callback completes once it plays).
M4OSA_ERR switchFile(M4VPS_Context* c, M4VPS_FileDescriptor* desc, M4CB_CallBackContext* callback)
{
    const M4OSA_UInt32 from = c->state;
    if (from != M4VPS_kStateOpened && from != M4VPS_kStatePlaying && from != M4VPS_kStatePaused
        && from != M4VPS_kStateStopped) {
        return M4VPS_completeCallback(callback, M4ERR_STATE);
    }
    (void)apStop(c);
    // Has to come before hasAudio is cleared below, since that flag tells whether there is an
    // opened presenter to close.
    if (c->hasAudio && c->apInterface != nullptr && c->apInterface->close != nullptr) {
        (void)c->apInterface->close(c->audioPresenter);
    }
    (void)M4VPS_cleanVideo(c);
    (void)M4VPS_cleanAudio(c);
    // The stream handlers came from the reader that is closed below, so no pointer to them may be
    // kept past that point.
    c->audioStream = nullptr;
    c->videoStream = nullptr;
    c->hasAudio = c->hasVideo = 0;
    c->audioFinished = c->audioEnded = c->videoEnded = 0;
    c->audioAU.m_dataAddress = nullptr;
    c->audioAU.m_size = 0;
    c->videoAU.m_dataAddress = nullptr;
    c->videoAU.m_size = 0;
    c->consumedBytes = 0;
    M4VPS_freeMetadata(c);
    M4OSA_ERR err = c->readerGlobal->m_pFctClose(c->reader);
    if (err == M4NO_ERROR) {
        // The reader is opened here because M4VPS_internalOpen opens one only from the idle state.
        // Called from another state, it goes straight to reading the streams.
        err = c->readerGlobal->m_pFctOpen(c->reader, desc->source);
        if (err == 0x80130008) {
            err = M4ERR_VPS_OPEN_FAILED;
        }
    }
    if (err != M4NO_ERROR) {
        c->state = M4VPS_kStateError;
        (void)M4VPS_completeCallback(callback, err);
        return err;
    }
    (void)M4VPS_resetTime(c);
    // The streams of the new file, as an open sets them up (a failure leaves the error state).
    err = M4VPS_internalOpen(c, desc, nullptr);
    // The open above ran without a callback, so the request is completed once, from here. A
    // missing post filter is a warning and does not stop the switch.
    if (err != M4NO_ERROR && err != M4WAR_VPS_NO_POST_FILTER) {
        (void)M4VPS_completeCallback(callback, err);
        return err;
    }
    if (from == M4VPS_kStatePlaying || from == M4VPS_kStatePaused) {
        // The old file's play loop goes; the new file plays from its start.
        M4VPS_flushCommands(c);
        // handleStartBuffering accepts Stopped, and from that state it rewinds the streams and the
        // play time before it starts the reader.
        c->state = M4VPS_kStateStopped;
        queue(c, M4VPS_kCmdStartBuffering, callback);
        return M4WAR_VPS_PENDING;
    }
    c->state = from;
    return M4VPS_completeCallback(callback, M4NO_ERROR);
}

// Walks from the read to the write index and wraps at the ring's size, so equal indexes mean an
// empty ring. With the read index on the last slot and the write index at 1, it looks at the last
// slot and then at slot 0.
bool inRing(const M4VPS_Context* c, M4OSA_UInt32 id)
{
    for (M4OSA_UInt32 i = c->readIndex; i != c->writeIndex; i = (i + 1) % M4VPS_RING_SIZE) {
        if (c->ring[i].id == id) {
            return true;
        }
    }
    return false;
}

// The new session's streams in a network switch: the first audio and the first video handler
// give their stream ids to the streams played (or are set up as at an open when the engine had
// none of their kind); every handler not kept goes back to the reader, and a kind the new
// session lacks is deselected.
M4OSA_ERR takeSwitchStreams(M4VPS_Context* c)
{
    bool audioSeen = false, videoSeen = false;
    for (;;) {
        M4OSA_UInt32 kind = 0xFFFFFFFFu;
        M4_StreamHandler* handler = nullptr;
        M4OSA_ERR err = c->readerGlobal->m_pFctGetNextStreamHandler(c->reader, &kind, &handler);
        if (err == M4WAR_NO_MORE_STREAM) {
            break;
        }
        if (err == 0x81000001 || err == 0x40000008) {
            continue;
        }
        if (err != M4NO_ERROR) {
            return err;
        }
        if (handler == nullptr) {
            continue;
        }
        bool kept = false;
        if (kind == M4READER_kMediaFamilyAudio && !audioSeen) {
            audioSeen = true;
            if (c->audioStream != nullptr) {
                // The handler and the decoder already in use are kept and only the id changes, so
                // the decoding need not be set up again for the new session.
                c->audioStream->m_basicProperties.m_streamId = handler->m_streamId;
            } else if (!c->opt.ignoreAudio) {
                c->audioStream = reinterpret_cast<M4_AudioStreamHandler*>(handler);
                handler->m_bStreamIsOK = 1;
                kept = true;
                err = M4VPS_parseAudio(c);
                if (err == M4NO_ERROR) {
                    err = M4VPS_setUpAudioStream(c);
                }
                // Unlike a reader error, a stream that cannot be set up does not fail the switch.
                // It is forgotten again and, being not kept, goes back to the reader below.
                if (err != M4NO_ERROR) {
                    (void)M4VPS_cleanAudio(c);
                    handler->m_bStreamIsOK = 0;
                    c->audioStream = nullptr;
                    c->hasAudio = 0;
                    c->streamsTypes &= ~1u;
                    kept = false;
                }
            }
        } else if (kind == M4READER_kMediaFamilyVideo && !videoSeen) {
            videoSeen = true;
            if (c->videoStream != nullptr) {
                c->videoStream->m_basicProperties.m_streamId = handler->m_streamId;
            } else if (!c->opt.ignoreVideo) {
                c->videoStream = reinterpret_cast<M4_VideoStreamHandler*>(handler);
                handler->m_bStreamIsOK = 1;
                kept = true;
                if (M4VPS_parseVideo(c) == M4NO_ERROR) {
                    (void)M4VPS_internalUpdateFilter(c);
                    if (c->readerSlot != M4VPS_kSlotBackwards) {
                        (void)c->videoDecoderTable->m_pFctSetOption(
                            c->videoDecoder, 0x41200004, &c->opt.postFilter);
                    }
                    saveOutputFilter(c);
                } else {
                    (void)M4VPS_cleanVideo(c);
                    handler->m_bStreamIsOK = 0;
                    c->videoStream = nullptr;
                    c->hasVideo = 0;
                    kept = false;
                }
            }
        }
        if (!kept) {
            (void)c->readerGlobal->m_pFctSetOption(c->reader, M4READER_kOptionID_Switch, handler);
        }
    }
    if (!audioSeen && audioActive(c)) {
        // The play time goes on from the system clock where the audio clock left it.
        c->currentTime = M4VPS_getTime(c);
        (void)apStop(c);
        c->hasAudio = 0;
        c->audioStream->m_basicProperties.m_bStreamIsOK = 0;
        // From here the system clock carries the play time. The base is worked out from the time
        // read above, while the audio clock still counted, so the time does not leap.
        c->clockBase = M4VPS_systemClock(c) - c->currentTime;
    }
    if (!videoSeen && c->hasVideo) {
        c->hasVideo = 0;
        if (c->videoStream != nullptr) {
            c->videoStream->m_basicProperties.m_bStreamIsOK = 0;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR handleSwitch(M4VPS_Context* c, M4VPS_FileDescriptor* desc, M4CB_CallBackContext* callback)
{
    if (desc == nullptr || M4VPS_isDownload(c) || c->readerGlobal == nullptr) {
        return M4VPS_completeCallback(callback, M4WAR_VPS_NOT_POSSIBLE);
    }
    if (!M4VPS_isNetwork(c)) {
        return switchFile(c, desc, callback);
    }
    // A switch resumed after a pending call goes on where it stopped: the new description is
    // opened (again while the reader answers pending), its streams taken, then the reader
    // started (again while pending).
    M4OSA_ERR err = M4NO_ERROR;
    // The first pass keeps the request's callback in the context and passes none to the waits.
    // Later passes find the flag set, so they neither announce the new source again nor replace
    // that callback.
    if (!c->switchInProgress) {
        c->switchInProgress = 1;
        c->switchStreamsTaken = 0;
        c->switchCallback = callback;
        err = c->readerGlobal->m_pFctSetOption(c->reader, 0x8104003B, desc->source);
    } else {
        (void)M4CB_freeCallback(callback); // the pending switch keeps its own
    }
    if (err == M4NO_ERROR && !c->switchStreamsTaken) {
        err = c->readerGlobal->m_pFctOpen(c->reader, desc->source);
        if (err == 0x41000003) {
            // The awaited state is the one the reader has right now, so the open is normally asked
            // again on the next turn without a delay. Only the descriptor is copied, not what its
            // source pointer leads to, so the source has to stay valid until the switch is over.
            return waitForNetwork(
                c, M4VPS_kCmdSwitch, nullptr, desc, sizeof(*desc), readerState(c));
        }
        if (err == M4NO_ERROR) {
            err = takeSwitchStreams(c);
            // Keeps a pass resumed for the reader's start from opening the session and taking its
            // streams a second time.
            c->switchStreamsTaken = err == M4NO_ERROR ? 1 : 0;
        }
    }
    if (err == M4NO_ERROR) {
        err = readerStart(c);
        if (err == 0x41000003) {
            return waitForNetwork(
                c, M4VPS_kCmdSwitch, nullptr, desc, sizeof(*desc), startExpected(c));
        }
    }
    // Cleared on success and on failure alike, so the next switch begins from the start.
    c->switchInProgress = 0;
    c->switchStreamsTaken = 0;
    if (M4OSA_ERR_IS_ERROR(err)) {
        return err; // the run loop completes the pending switch callback with it
    }
    // This toggle lifts the pause, and the rebuffering queued here toggles again as it would out
    // of normal play. The engine goes on playing after the switch even though it was paused
    // before.
    if (c->state == M4VPS_kStatePaused) {
        (void)apTogglePause(c);
        c->state = M4VPS_kStatePlaying;
        queue(c, M4VPS_kCmdStartRebuffering, nullptr);
    } else if (c->state == M4VPS_kStatePlaying) {
        if (!inRing(c, M4VPS_kCmdPlayLoop)) {
            queue(c, M4VPS_kCmdPlayLoop, nullptr); // one loop plays on
        }
    } else {
        queue(c, M4VPS_kCmdBuffering, nullptr);
    }
    return M4WAR_VPS_PENDING;
}

} // namespace

namespace {

// Copies n characters and adds the terminator, so the source need not end there. The caller owns
// the block. An empty text gives a block with just the terminator, and null means that memory ran
// out.
M4OSA_Char* copyText(const M4OSA_Char* from, size_t n, const M4OSA_Char* label)
{
    auto* t = static_cast<M4OSA_Char*>(
        M4OSA_malloc(static_cast<M4OSA_UInt32>(n + 1), M4VPS_CORE_ID, label));
    if (t != nullptr) {
        std::memcpy(t, from, n);
        t[n] = '\0';
    }
    return t;
}

// Stops at either line end character or at the end of the text, so it copes with both styles of
// line ends and with a last line that has none.
size_t lineLength(const M4OSA_Char* p)
{
    size_t n = 0;
    while (p[n] != '\0' && p[n] != '\r' && p[n] != '\n') {
        ++n;
    }
    return n;
}

} // namespace

// Keeps the first control address of the description and tells by its beginning how the media is
// fetched: rtsp gives M4VPS_kMediaSDP and http a download. The result is -1 when there is no
// control line, no memory or another scheme, and M4VPS_internalOpen then refuses the description.
M4VPS_MediaType M4VPS_internalGetSdpInfos(M4VPS_Context* c, const M4OSA_Char* sdp)
{
    M4OSA_free(c->controlUrl);
    c->controlUrl = nullptr;
    const M4OSA_Char* control = std::strstr(sdp, "a=control:");
    if (control == nullptr) {
        return -1;
    }
    control += std::strlen("a=control:");
    size_t n = lineLength(control);
    // One trailing slash is dropped, not a run of them: "clip//" becomes "clip/".
    if (n > 0 && control[n - 1] == '/') {
        --n;
    }
    c->controlUrl = copyText(control, n, "M4VPS_internalGetSdpInfos: control URL");
    if (c->controlUrl == nullptr) {
        return -1;
    }
    M4VPS_MediaType type = -1;
    // Just the first four letters are compared, in either case, so longer scheme names that begin
    // the same way count too. The length test comes first because an address may be shorter than
    // that.
    if (n >= 4 && strncasecmp(c->controlUrl, "rtsp", 4) == 0) {
        type = M4VPS_kMediaSDP;
    } else if (n >= 4 && strncasecmp(c->controlUrl, "http", 4) == 0) {
        type = M4VPS_kMedia3GPDownload;
    }
    // The attributes, their names compared lower-cased up to ':' or the end of the line.
    for (const M4OSA_Char* p = sdp; (p = std::strstr(p, "a=")) != nullptr;) {
        // The search also finds "a=" inside other text, as in "data=1". Only a match at the start
        // of a line is an attribute.
        const bool lineStart = p == sdp || p[-1] == '\n' || p[-1] == '\r';
        p += 2;
        if (!lineStart) {
            continue;
        }
        size_t len = lineLength(p);
        size_t name = 0;
        // For "X-FileSize:2048" the name is the first 10 characters and the value the 4 after the
        // colon. A line without a colon is all name, with an empty value.
        while (name < len && p[name] != ':') {
            ++name;
        }
        char lowered[32] = {};
        for (size_t k = 0; k < name && k + 1 < sizeof(lowered); ++k) {
            lowered[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[k])));
        }
        const M4OSA_Char* value = name < len ? p + name + 1 : p + len;
        size_t valueLength = name < len ? len - name - 1 : 0;
        // A name of 32 characters or more was cut while being copied, so it is not compared at
        // all. A cut name could otherwise be mistaken for another one.
        if (name < sizeof(lowered)) {
            if (std::strcmp(lowered, "x-purge") == 0) {
                c->sdpPurge = 1;
            } else if (std::strcmp(lowered, "x-filesize") == 0) {
                M4OSA_UInt32 v = 0;
                // Reads digits up to the first other character: "2048 x" passes through 2, 20, 204
                // and 2048. A value that does not begin with a digit gives 0.
                for (size_t k = 0; k < valueLength && value[k] >= '0' && value[k] <= '9'; ++k) {
                    v = v * 10u + static_cast<M4OSA_UInt32>(value[k] - '0');
                }
                c->sdpFileSize = v;
            } else if (std::strcmp(lowered, "x-forward-allowed") == 0) {
                c->sdpForwardAllowed = 1;
            } else if (std::strcmp(lowered, "x-launch_url") == 0) {
                // If the attribute occurs more than once the last one counts, and the earlier copy
                // is freed.
                M4OSA_free(c->launchUrl);
                c->launchUrl
                    = copyText(value, valueLength, "M4VPS_internalGetSdpInfos: param ClipEndURL");
            }
        }
        // The search goes on at the end of this line, so text inside the value is not looked at
        // again.
        p += len;
    }
    return type;
}

// Copies the presenter's present filter and its context into the decoder, which draws through its
// own copy. It has to be called after each change of the presenter's filter. Without video, or
// with a presenter that cannot name its filter, there is nothing to do and that counts as success.
M4OSA_ERR M4VPS_internalUpdateFilter(M4VPS_Context* c)
{
    if (!c->hasVideo || c->videoDecoder == nullptr || c->vpInterface == nullptr
        || c->vpInterface->getOutputFilter == nullptr) {
        return M4NO_ERROR;
    }
    M4VP_OutputFilter function = nullptr;
    M4OSA_Void* context = nullptr;
    M4OSA_ERR err = c->vpInterface->getOutputFilter(c->videoPresenter, &function, &context);
    if (err != M4NO_ERROR) {
        return err;
    }
    M4DECODER_OutputFilter filter{reinterpret_cast<M4OSA_Void*>(function), context};
    return c->videoDecoderTable->m_pFctSetOption(c->videoDecoder, 0x41200003, &filter);
}

// Open: reader, streams, decoders; the callback gets the outcome.
M4OSA_ERR M4VPS_internalOpen(
    M4VPS_Context* c, M4VPS_FileDescriptor* desc, M4CB_CallBackContext* callback)
{
    c->audioDecodeTime = 0.0;
    c->audioPresentTime = 0.0;
    c->videoDecodeTime = 0.0;
    M4VPS_MediaType type = desc != nullptr ? desc->mediaType : -1;
    M4OSA_Void* source = desc != nullptr ? desc->source : nullptr;
    // The description is read in the idle state only. If its control address is an http one, the
    // media is a download and that address replaces the description as the source. For rtsp the
    // description itself goes to the reader.
    if (type == M4VPS_kMediaSDP && c->state == M4VPS_kStateIdle) {
        if (source == nullptr) {
            return M4VPS_completeCallback(callback, M4ERR_PARAMETER);
        }
        M4VPS_MediaType scheme
            = M4VPS_internalGetSdpInfos(c, static_cast<const M4OSA_Char*>(source));
        if (scheme < 0) {
            c->state = M4VPS_kStateError;
            (void)M4VPS_completeCallback(callback, M4ERR_PARAMETER);
            return M4ERR_PARAMETER;
        }
        if (scheme == M4VPS_kMedia3GPDownload) {
            type = scheme;
            source = c->controlUrl;
        }
    }
    // Modes 1 and 3 later take up the report period that the session advises, mode 2 does not, and
    // 0 stands for the remaining types. Quick start belongs to the same types as modes 1 and 3.
    c->streamingMode = (type == 4 || type == 6) ? 1 : type == 11 ? 2 : type == 16 ? 3 : 0;
    c->quickStartEnabled = (type == 4 || type == 6 || type == 16) ? 1 : 0;
    M4OSA_ERR result = M4NO_ERROR;
    // From another state the reader is open already, as in a switch to another file, and the
    // function goes straight to the streams.
    if (c->state == M4VPS_kStateIdle) {
        result = M4VPS_fileOpen(c, source, type);
        if (result == 0x41000003) {
            // The descriptor is copied into the wait, since the caller's may be gone when the open
            // is resumed.
            return waitForNetwork(c, M4VPS_kCmdOpen, callback, desc, sizeof(*desc), 1);
        }
        if (result != M4NO_ERROR) {
            c->state = M4VPS_kStateError;
            // A warning other than M4WAR_VPS_NO_READER is turned into an error. Callers that test
            // for errors would otherwise take a failed open for a good one.
            if (!M4OSA_ERR_IS_ERROR(result) && result != M4WAR_VPS_NO_READER) {
                result = M4ERR_VPS_OPEN_FAILED;
            }
            (void)M4VPS_completeCallback(callback, result);
            return result;
        }
    }

    c->streamsTypes = 0;
    bool audioTaken = false, videoTaken = false;
    for (;;) {
        M4OSA_UInt32 kind = 0xFFFFFFFFu;
        M4_StreamHandler* handler = nullptr;
        M4OSA_ERR err = c->readerGlobal->m_pFctGetNextStreamHandler(c->reader, &kind, &handler);
        if (err == M4WAR_NO_MORE_STREAM) {
            break;
        }
        if (err == 0x81000001 || err == 0x40000008) {
            continue;
        }
        if (err != M4NO_ERROR) {
            result = err;
            c->state = M4VPS_kStateError;
            (void)M4VPS_completeCallback(callback, result);
            return result;
        }
        if (handler == nullptr) {
            continue;
        }
        // Each stream starts as not played, and the mark is set just for the one audio and one
        // video stream taken. Further streams of the same kind keep 0.
        handler->m_bStreamIsOK = 0;
        if (kind == M4READER_kMediaFamilyAudio && !audioTaken && !c->opt.ignoreAudio) {
            // Set before the stream is examined, so if the first audio stream cannot be used the
            // second is not tried in its place.
            audioTaken = true;
            c->audioStream = reinterpret_cast<M4_AudioStreamHandler*>(handler);
            handler->m_bStreamIsOK = 1;
            err = M4VPS_parseAudio(c);
            if (err == 0x41000003) {
                return M4WAR_VPS_PENDING;
            }
            if (err == M4NO_ERROR) {
                // A stream that cannot be parsed is dropped and the open goes on without audio.
                // One that was parsed but cannot be set up fails the whole open.
                err = M4VPS_setUpAudioStream(c);
                if (err != M4NO_ERROR) {
                    c->state = M4VPS_kStateError;
                    (void)M4VPS_completeCallback(callback, err);
                    return err;
                }
            } else {
                handler->m_bStreamIsOK = 0;
                c->audioStream = nullptr;
                c->hasAudio = 0;
                c->streamsTypes &= ~1u;
            }
        } else if (kind == M4READER_kMediaFamilyVideo && !videoTaken && !c->opt.ignoreVideo) {
            videoTaken = true;
            c->videoStream = reinterpret_cast<M4_VideoStreamHandler*>(handler);
            handler->m_bStreamIsOK = 1;
            err = M4VPS_parseVideo(c);
            if (err == 0x41000003) {
                return M4WAR_VPS_PENDING;
            }
            if (err != M4NO_ERROR) {
                handler->m_bStreamIsOK = 0;
                c->videoStream = nullptr;
                c->hasVideo = 0;
                result = err; // reported if nothing can be played
            }
        }
    }
    if (!c->hasAudio && !c->hasVideo) {
        c->state = M4VPS_kStateError;
        result = M4WAR_VPS_NO_READER;
        (void)M4VPS_completeCallback(callback, result);
        return result;
    }
    result = M4NO_ERROR;
    M4OSA_ERR err = M4VPS_internalUpdateFilter(c);
    (void)err; // a presenter without a filter leaves the decoder's own
    saveOutputFilter(c);
    if (c->hasVideo && c->readerSlot != M4VPS_kSlotBackwards) {
        err = c->videoDecoderTable->m_pFctSetOption(
            c->videoDecoder, 0x41200004, &c->opt.postFilter);
        // The decoder has no post filter. Playing works without it, so the open succeeds and the
        // callback is told by a warning.
        if (err == 0x41200002) {
            result = M4WAR_VPS_NO_POST_FILTER;
        }
    }
    c->lastKeepAlive = M4VPS_systemClock(c);
    if (M4VPS_isNetwork(c)) {
        c->lastNotice = c->lastKeepAlive;
        if (type == M4VPS_kMediaSDP) {
            M4OSA_UInt32 one = 1;
            (void)c->readerGlobal->m_pFctSetOption(c->reader, 0x81040035, &one);
        }
    }
    M4OSA_ERR answer = M4VPS_completeCallback(callback, result);
    // After a good open the result of completing the callback is returned, so a failure there
    // reaches the caller. After a bad one the open's own result stays.
    return (result == M4NO_ERROR || result == M4WAR_VPS_NO_POST_FILTER) ? answer : result;
}

// Leads each command to its handler and hands the callback over, or releases it where no handler
// takes it. The parameter block is not freed here. An unknown id is ignored and counts as success.
M4OSA_ERR M4VPS_runCommand(
    M4VPS_Context* c, M4OSA_UInt32 id, M4OSA_Void* parameter, M4CB_CallBackContext* callback)
{
    switch (id) {
    case M4VPS_kCmdOpen:
        return handleOpen(c, static_cast<M4VPS_FileDescriptor*>(parameter), callback);
    case M4VPS_kCmdStartBuffering:
        return handleStartBuffering(c, callback);
    case M4VPS_kCmdStartRebuffering:
        return handleStartRebuffering(c, callback);
    case M4VPS_kCmdBuffering:
        return handleBuffering(c, callback);
    case M4VPS_kCmdStartPlay:
        return handleStartPlay(c, callback);
    case M4VPS_kCmdPlayLoop:
        return handlePlayLoop(c, callback);
    case M4VPS_kCmdPause:
        return handlePause(c, callback);
    case M4VPS_kCmdPrefetch:
        return handlePrefetch(c, callback);
    case M4VPS_kCmdRedirect:
        // The state shows the redirect until the queued stop has run, which sets it to Stopped.
        // That stop carries no callback, because this request's is released at once.
        c->state = M4VPS_kStateRedirecting;
        queue(c, M4VPS_kCmdStop, nullptr);
        (void)M4CB_freeCallback(callback);
        return M4NO_ERROR;
    case M4VPS_kCmdStartJump:
        // The time is read through this pointer on the next line, so a jump without one is refused
        // here.
        if (parameter == nullptr) {
            return M4VPS_completeCallback(callback, M4ERR_PARAMETER);
        }
        return handleStartJump(c, *static_cast<double*>(parameter), callback);
    case M4VPS_kCmdJump:
        return handleJump(c, callback);
    case M4VPS_kCmdStop:
        return handleStop(c, callback);
    case M4VPS_kCmdAudioMute:
        return handleAudioMute(c, callback);
    case M4VPS_kCmdSetSpeed:
        return M4VPS_privateSetSpeed(c, callback, static_cast<double*>(parameter));
    case M4VPS_kCmdStepNext:
        return handleStepNext(c, callback);
    case M4VPS_kCmdStepPrevious:
        return handleStepPrevious(c, callback);
    case M4VPS_kCmdUpdateFilter:
        (void)M4CB_freeCallback(callback);
        return M4VPS_internalUpdateFilter(c);
    case M4VPS_kCmdSwitch:
        return handleSwitch(c, static_cast<M4VPS_FileDescriptor*>(parameter), callback);
    case M4VPS_kCmdDisplayMode:
        return handleDisplayMode(c, callback);
    case M4VPS_kCmdWaitNetwork:
        return handleWaitNetwork(c, parameter, callback);
    default:
        (void)M4CB_freeCallback(callback);
        return M4NO_ERROR;
    }
}

// reach-kept: the open without the command ring; the clip manager opens through the ring
M4OSA_ERR M4VPS_synchronousOpen(
    M4OSA_Context context, M4OSA_Void* fileDescriptor, M4VPS_MediaType mediaType)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // For these types the reader may answer that it is still opening, and the open would then go
    // on through the ring, which a call that must finish before it returns cannot use.
    if (mediaType == 4 || mediaType == 6 || mediaType == 11 || mediaType == 16) {
        return M4WAR_VPS_NOT_POSSIBLE;
    }
    M4VPS_FileDescriptor desc{fileDescriptor, mediaType};
    M4OSA_ERR err = M4VPS_internalOpen(c, &desc, nullptr);
    // M4WAR_VPS_NO_READER is named apart because it is a warning and would pass the error test,
    // although nothing can be played.
    if (M4OSA_ERR_IS_ERROR(err) || err == M4WAR_VPS_NO_READER) {
        c->state = M4VPS_kStateError;
    }
    return err;
}

// ---- Direct decoding (no ring) ----

namespace {

bool fileReaderOpen(const M4VPS_Context* c)
{
    // The direct calls do not wait or poll, so they accept a plain file, whose data is at hand,
    // and refuse network and download sources.
    return c->reader != nullptr && !M4VPS_isNetwork(c) && !M4VPS_isDownload(c);
}

// Decodes up to the time with the jump flag and draws that picture, shown, with the force flag.
M4OSA_ERR decodeAndShow(M4VPS_Context* c, double time, M4OSA_Bool jump)
{
    // The decoder gets its own copy of the time because it may write the time reached into it, and
    // the rendering below still needs the one asked for.
    double t = time;
    M4OSA_ERR err = c->videoDecoderTable->m_pFctDecode(c->videoDecoder, &t, jump);
    // No new frame is acceptable here: the picture decoded last is then the right one for this
    // time, and the force flag draws it all the same.
    if (err != M4NO_ERROR && err != M4WAR_VIDEORENDERER_NO_NEW_FRAME) {
        return err;
    }
    M4VIFI_ImagePlane* plane = nullptr;
    err = c->vpInterface->beginDraw(c->videoPresenter, &plane);
    if (err != M4NO_ERROR) {
        return err;
    }
    double r = time;
    err = c->videoDecoderTable->m_pFctRender(c->videoDecoder, &r, plane, 1);
    if (err == M4WAR_VIDEORENDERER_NO_NEW_FRAME) {
        err = M4NO_ERROR;
    }
    // Closes the drawing in both cases: 0 shows the picture, 1 is passed when the rendering
    // failed.
    M4OSA_ERR end = c->vpInterface->endDraw(c->videoPresenter, err == M4NO_ERROR ? 0 : 1);
    if (err == M4NO_ERROR) {
        // Keeps the time the render call left in r, not the one asked for, so that
        // M4VPS_decodeLastDecodedFrame can draw this picture again.
        c->lastVideoTime = r;
        err = end;
    }
    return err;
}

} // namespace

// reach-kept: direct decoding, for an embedding application; no caller in this system
M4OSA_ERR M4VPS_decodeFirstFrame(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4VPS_kStateOpened && c->state != M4VPS_kStateStopped) {
        return M4ERR_STATE;
    }
    if (!c->hasVideo || c->videoDecoder == nullptr || c->vpInterface == nullptr
        || !fileReaderOpen(c)) {
        return M4WAR_VPS_NOT_POSSIBLE;
    }
    // The reader goes back to the beginning first, and the jump flag then tells the decoder that
    // the stream position has changed.
    M4OSA_ERR err = M4VPS_jumpToBeginning(c);
    if (M4OSA_ERR_IS_ERROR(err)) {
        return err;
    }
    return decodeAndShow(c, 0.0, 1);
}

// reach-kept: direct decoding, for an embedding application; no caller in this system
M4OSA_ERR M4VPS_decodeFrame(M4OSA_Context context, double time)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || time < 0.0) {
        return M4ERR_PARAMETER;
    }
    // Allowed only before play has moved the time away from 0, because the call moves the reader
    // without keeping the engine's times in step.
    if (c->state != M4VPS_kStateOpened || c->currentTime != 0.0) {
        return M4ERR_STATE;
    }
    if (!c->hasVideo || c->videoDecoder == nullptr || c->vpInterface == nullptr
        || !fileReaderOpen(c)) {
        return M4WAR_VPS_NOT_POSSIBLE;
    }
    M4_StreamHandler* h = &c->videoStream->m_basicProperties;
    auto rap = static_cast<M4OSA_Int32>(time);
    M4OSA_ERR err = M4NO_ERROR;
    // Decoding has to begin at a frame that needs no earlier one. For time 5500 with such a frame
    // at 4000, the reader goes to 4000 and the decoder works its way up to 5500.
    if (c->readerGlobal->m_pFctGetPrevRapTime != nullptr) {
        err = c->readerGlobal->m_pFctGetPrevRapTime(c->reader, h, &rap);
        if (M4OSA_ERR_IS_ERROR(err)) {
            c->state = M4VPS_kStateError;
            return err;
        }
    }
    err = c->readerGlobal->m_pFctJump(c->reader, h, &rap);
    if (err == 0x40000003) {
        rap = 0;
    } else if (err != M4NO_ERROR) {
        c->state = M4VPS_kStateError;
        return err;
    }
    return decodeAndShow(c, time, 1);
}

// reach-kept: direct decoding, for an embedding application; no caller in this system
M4OSA_ERR M4VPS_decodeLastDecodedFrame(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4VPS_kStatePaused && c->state != M4VPS_kStateStopped) {
        return M4ERR_STATE;
    }
    if (!c->hasVideo || c->videoDecoder == nullptr || c->vpInterface == nullptr) {
        return M4WAR_VPS_NOT_POSSIBLE;
    }
    // The reader has not been moved, so the jump flag is 0. Asking for the time of the last
    // picture draws that one again.
    return decodeAndShow(c, c->lastVideoTime, 0);
}

// reach-kept: the player engine's API for an embedding application; no caller in this system
M4OSA_ERR M4VPS_setAACDecoderFeatures(
    M4OSA_Context context, M4OSA_UInt32 features, M4OSA_UInt32 mode, M4OSA_UInt32 extra)
{
    (void)extra; // reserved by the interface
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->state != M4VPS_kStateOpened) {
        return M4ERR_STATE;
    }
    M4OSA_Int32 type
        = c->audioStream != nullptr ? c->audioStream->m_basicProperties.m_streamType : -1;
    // 0x8FFFF is the largest value whose level field, bits 16 to 19, is 8 and whose upper bits are
    // empty. The field itself is checked further down.
    if ((type != M4DA_StreamTypeAudioAac && type != M4DA_StreamTypeAudioAacADTS
            && type != M4DA_StreamTypeAudioAacADIF)
        || c->audioDecoder == nullptr || features > 0x8FFFF || (mode != 1 && mode != 2)) {
        return M4ERR_PARAMETER;
    }
    // 0x20001 splits into first 1, second 0 and level field 2. That gives profile 1 and level 1,
    // and with mode 2 the parameters become {1, 1, 1}.
    M4OSA_UInt32 first = features & 0xFF, second = (features >> 8) & 0xFF;
    M4OSA_UInt32 levelField = (features >> 16) & 0xF;
    M4OSA_UInt32 level = 0;
    // Fields 1 to 4 become levels 0 to 3 and 8 becomes 4. The gap between them, and 0, is refused.
    switch (levelField) {
    case 1:
    case 2:
    case 3:
    case 4:
        level = levelField - 1;
        break;
    case 8:
        level = 4;
        break;
    default:
        return M4ERR_PARAMETER;
    }
    // If both bytes are 1 the first decides. Profile 1 allows level fields 1 and 2, profile 2 only
    // 1, and profile 0, for other byte values, sets no further limit.
    M4OSA_UInt32 profile = 0;
    if (first == 1) {
        profile = 1;
        if (levelField != 1 && levelField != 2) {
            return M4ERR_PARAMETER;
        }
    } else if (second == 1) {
        profile = 2;
        if (levelField != 1) {
            return M4ERR_PARAMETER;
        }
    }
    M4OSA_UInt32 parameters[3] = {profile, level, mode - 1};
    M4OSA_ERR err = M4VPS_recreateAudioDecoder(c, parameters);
    if (err == M4NO_ERROR) {
        c->aacHeldBack = 0;
    }
    return err;
}

// Replaces the decoder step by step, each step running only if the ones before went well. Null
// parameters leave the new decoder with its own settings. On failure the engine is already in the
// error state, so callers just report the error.
M4OSA_ERR M4VPS_recreateAudioDecoder(M4VPS_Context* c, const M4OSA_UInt32* aacParameters)
{
    const M4AD_Interface* d = c->audioDecoderTable;
    (void)d->m_pFctDestroyAudioDec(c->audioDecoder);
    // If the creation fails, the context must not keep pointing to the decoder destroyed above.
    c->audioDecoder = nullptr;
    M4OSA_ERR err
        = d->m_pFctCreateAudioDec(&c->audioDecoder, c->audioStream, c->audioDecoderUserData);
    // The parameters are given between creation and start, so the decoder starts with them.
    if (err == M4NO_ERROR && aacParameters != nullptr && d->m_pFctSetOptionAudioDec != nullptr) {
        err = d->m_pFctSetOptionAudioDec(c->audioDecoder, M4AD_kOptionID_AacUserParams,
            const_cast<M4OSA_UInt32*>(aacParameters));
    }
    if (err == M4NO_ERROR && d->m_pFctStartAudioDec != nullptr) {
        err = d->m_pFctStartAudioDec(c->audioDecoder);
    }
    if (err == M4NO_ERROR && d->m_pFctGetOptionAudioDec != nullptr) {
        M4OSA_ERR m = d->m_pFctGetOptionAudioDec(
            c->audioDecoder, M4AD_kOptionID_AacOutputMode, &c->aacMode);
        // A decoder that does not know this option is no failure, and aacMode then stays as it
        // was. Other errors end the setup.
        if (m != M4NO_ERROR && m != M4ERR_BAD_OPTION_ID) {
            err = m;
        }
    }
    if (err == M4NO_ERROR) {
        err = M4VPS_allocatePcm(c);
    }
    // The presenter was set up for the old decoder's output. It is closed and set up again, after
    // the new output mode has been read and the PCM buffer allocated.
    if (err == M4NO_ERROR && c->apInterface != nullptr) {
        (void)c->apInterface->close(c->audioPresenter);
        err = M4VPS_setUpAudioStream(c);
    }
    if (err != M4NO_ERROR) {
        c->state = M4VPS_kStateError;
    }
    return err;
}
