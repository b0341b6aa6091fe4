// The call recording manager: the far end's video frames and AMR-NB audio frames of a call,
// received on the call engine's threads, queued whole in the recording pool and written from the
// feature thread into a 3GP file through the 3GP writer, up to a file size limit. Before a
// recording starts the pool keeps the latest received I-frame, so that a recording begins with a
// picture.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KBTEVTELS_buffmgr.h"
#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"
#include "M4_MediaInterfaces.h"

#define FR_TRACE(level, ...)                                                                       \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_FILERECORD_ID, level, __VA_ARGS__)

namespace {
constexpr M4OSA_UInt32 kDefaultMaxFileSize = 500000;
constexpr M4OSA_UInt32 kConfigBuffer = 320;
constexpr M4OSA_UInt32 kMaxDci = 255;
constexpr M4OSA_UInt32 kMaxVideoAU = 15000;
constexpr M4OSA_UInt32 kMaxAudioAU = 40;
// Audio frames queued, at most, while the streams wait for the first frame of a described video.
constexpr M4OSA_UInt32 kVideoWait = 50;
// The recording's time grid (ms): one audio frame. Pictures are placed on it, one at most in
// each step, so that pictures that arrive together (as the link hands them over in bursts) keep
// times that increase and that a reader's frame-rate guess keeps apart.
constexpr M4OSA_UInt32 kVideoStep = 20;
constexpr M4OSA_UInt32 kAudioTicksPerMs = 8;
// After a stop, the audio still awaited is given up once none came for this long (ms): the
// audio decoder hands the recorder a frame every 20 ms while the call's audio runs.
constexpr double kTailStall = 200;
enum : M4OSA_UInt32 { kAudio = 1, kVideo = 2 };
enum : M4OSA_UInt32 { kIFrame = 4, kPFrame = 2 };
} // namespace

struct KBTEVTELS_filerecordmgr_Context {
    M4OSA_FileWriterOps writer; // first: the context is the writer's file-writer table
    M4OSA_FileReaderOps reader;
    M4WRITER_GlobalInterface* writerGlobal;
    M4WRITER_DataInterface* writerData;
    std::atomic<M4OSA_UInt8> streamsAdded;
    M4OSA_Context writerContext;
    std::atomic<M4OSA_UInt8> recording;
    KBTEVTELS_buffmgr_Context* pool;
    std::atomic<M4OSA_UInt32> errors;
    M4WRITER_VideoStreamInfo videoInfo;
    M4WRITER_AudioStreamInfo audioInfo;
    M4WRITER_StreamDescription videoStream, audioStream;
    M4WRITER_AccessUnit videoAU, audioAU;
    M4OSA_UInt8 writerClosed;
    M4OSA_UInt32 audioTime;
    M4OSA_UInt8* storedIFrame;
    M4OSA_UInt32 storedIFrameSize;
    M4OSA_UInt32 lastVideoCTS, lastVideoTime;
    M4OSA_UInt32 arrivalCTS;    // the previous picture's time as its arrival gives it
    M4OSA_UInt32 lastVideoStep; // the time between the last two pictures written
    M4OSA_UInt8 videoAdded, audioAdded;
    std::atomic<M4OSA_UInt8> takeIFrame, writeIFrame;
    std::atomic<M4OSA_UInt8> processing;
    M4OSA_UInt8 firstVideoAU;
    M4OSA_UInt32 maxFileSize;
    std::atomic<M4OSA_UInt8> limitReached;
    std::atomic<M4OSA_UInt8> accepting;
    M4OSA_UInt8 poolFlushed;
    M4OSA_UInt8 firstVideoStatus, firstAudioStatus;
    M4OSA_UInt8 dci[kMaxDci];
    M4OSA_UInt32 dciSize;
    M4OSA_Int32 dciCountdown;
    M4OSA_UInt32 recordingDir;
    M4OSA_UInt32 videoType;    // the received video's stream type, from its frames
    M4OSA_UInt32 unitsWritten; // access units the writer took in this recording
    M4OSA_UInt32 audioWaiting; // audio frames queued while the streams wait for the video
    M4OSA_Char* path;          // the recording's file, while its writer is open
    // The hand-over of the pool between its two consumers: the protocol thread (which empties
    // it between recordings and after the size limit) and the feature thread (which drains it
    // while a recording is written). The protocol thread's frames, the stream descriptions, the
    // feature thread's decision to drain and its end, and the resets at a close are taken under
    // it; the drain itself runs without it, as the pool's one consumer.
    std::mutex handOver;
    bool draining; // the feature thread is taking blocks (handOver)
    // After a stop: the far end's audio reaches the recorder after its playout delay, later
    // than the video, so that at the stop the audio of the last moments is still to come. It
    // is taken (the video no longer) until the audio reaches this time (audio ticks), the end
    // of the recorded video, or stops coming (handOver; 0: no audio awaited).
    std::atomic<M4OSA_UInt32> tailTarget;
    M4OSA_UInt32 tailSeen; // the audio time at the previous pass's start
    double tailMoved;      // the clock when the audio last moved on while awaited
    KBTEVTELS_ClockFct clock;
};

namespace {

// The frame as the file-record interface hands it: kind and type lead the stream record, data,
// size and times the unit record, in the call engine's and in the player's layouts alike.
static_assert(offsetof(KBTVTELS_RecAccessUnit, data) == offsetof(M4_StreamAccessUnit, dataAddress));
static_assert(offsetof(KBTVTELS_RecAccessUnit, size) == offsetof(M4_StreamAccessUnit, size));
static_assert(offsetof(KBTVTELS_RecAccessUnit, dts) == offsetof(M4_StreamAccessUnit, DTS));
static_assert(offsetof(KBTVTELS_RecStreamDescription, streamId)
    == offsetof(M4_StreamDescription, streamType));

void defaults(KBTEVTELS_filerecordmgr_Context* r)
{
    r->streamsAdded = 0;
    r->writerContext = nullptr;
    r->recording = 0;
    r->errors = 0;
    r->writerClosed = 1;
    r->audioTime = 0;
    r->storedIFrame = nullptr;
    r->storedIFrameSize = 0;
    r->lastVideoCTS = r->lastVideoTime = 0;
    r->arrivalCTS = r->lastVideoStep = 0;
    r->tailTarget = 0;
    r->tailSeen = 0;
    r->videoAdded = r->audioAdded = 0;
    r->takeIFrame = r->writeIFrame = 0;
    r->processing = 0;
    r->firstVideoAU = 1;
    r->maxFileSize = kDefaultMaxFileSize;
    r->limitReached = 0;
    r->accepting = 1;
    r->poolFlushed = 0;
    r->firstVideoStatus = r->firstAudioStatus = 1;
    r->dciSize = 0;
    r->dciCountdown = 0;
    r->recordingDir = 0;
    r->videoType = M4SYS_kH263;
}

// How long the last picture written is shown: as long as the one before it, one step of the
// grid at least.
M4OSA_UInt32 video_step(const KBTEVTELS_filerecordmgr_Context* r)
{
    return r->lastVideoStep > kVideoStep ? r->lastVideoStep : kVideoStep;
}

// Whether the frame is an intra picture: an MPEG-4 VOP of coding type I, or an H.263 picture
// whose picture coding type bit is 0. Only start codes lying whole inside the frame count.
bool is_iframe(M4OSA_UInt32 type, const M4OSA_UInt8* d, M4OSA_UInt32 n)
{
    if (type == M4SYS_kMPEG_4) {
        for (M4OSA_UInt32 i = 0; i + 4 < n; ++i)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB6)
                return (d[i + 4] >> 6) == 0;
        return false;
    }
    for (M4OSA_UInt32 i = 0; i + 4 < n; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] >= 0x80 && d[i + 2] <= 0x83)
            return (d[i + 4] & 0x02) == 0;
    return false;
}

constexpr M4OSA_UInt8 kIf2Bytes[16] = {13, 14, 16, 18, 19, 21, 26, 31, 6, 6, 6, 6, 0, 0, 0, 1};
constexpr M4OSA_UInt8 kStoredBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 7, 6, 6, 0, 0, 0, 1};

M4OSA_UInt8 reverse_bits(M4OSA_UInt8 b)
{
    M4OSA_UInt8 r = 0;
    for (int i = 0; i < 8; ++i)
        r = static_cast<M4OSA_UInt8>(r | ((b >> i) & 1) << (7 - i));
    return r;
}

} // namespace

// One AMR-NB frame from the interface format IF2 to the storage format, in place (the buffer
// holds the stored length); the stored length, 0 for the frame types that carry nothing.
M4OSA_UInt32 KBTEVTELS_filerecordmgr_IF2toStorageConv(M4OSA_UInt8* frame, M4OSA_UInt32 length)
{
    if (length == 0)
        return 0;
    const M4OSA_UInt32 ft = frame[0] & 0x0F;
    const M4OSA_UInt32 stored = kStoredBytes[ft], if2 = kIf2Bytes[ft];
    if (stored == 0)
        return 0;
    if (stored == 1) {
        frame[0] = 0x7C;
        return 1;
    }
    M4OSA_UInt8 work[40] = {};
    for (M4OSA_UInt32 i = 0; i < if2 && i < length; ++i)
        work[i] = reverse_bits(frame[i]);
    frame[0] = static_cast<M4OSA_UInt8>(ft << 3 | 0x04);
    for (M4OSA_UInt32 k = 1; k + 1 < stored; ++k)
        frame[k] = static_cast<M4OSA_UInt8>((work[k - 1] & 0x0F) << 4 | work[k] >> 4);
    const bool lastNibble = ft != 4 && ft != 6 && ft != 7;
    frame[stored - 1] = static_cast<M4OSA_UInt8>(
        (work[stored - 2] & 0x0F) << 4 | (lastNibble ? work[stored - 1] >> 4 : 0));
    return stored;
}

namespace {

M4OSA_ERR add_streams(KBTEVTELS_filerecordmgr_Context* r)
{
    M4WRITER_GlobalInterface* g = r->writerGlobal;
    M4OSA_ERR e = M4NO_ERROR;
    if (!r->videoAdded && r->videoStream.streamID == kVideo && r->videoType != 0) {
        r->videoStream.streamType = r->videoType;
        r->videoStream.decoderSpecificInfo = &r->videoInfo;
        r->videoStream.decoderSpecificInfoSize = sizeof r->videoInfo;
        e = g->pFctAddStream(r->writerContext, &r->videoStream);
        M4WRITER_StreamIDValue au{kVideo, kMaxVideoAU}, chunk{kVideo, 0x8000};
        if (e == M4NO_ERROR)
            e = g->pFctSetOption(r->writerContext, M4WRITER_kMaxAUSize, &au);
        if (e == M4NO_ERROR)
            e = g->pFctSetOption(r->writerContext, M4WRITER_kMaxChunckSize, &chunk);
        if (e == M4NO_ERROR)
            e = g->pFctSetOption(r->writerContext, M4WRITER_kMaxFileSize, &r->maxFileSize);
        if (e != M4NO_ERROR) {
            FR_TRACE(1,
                "KBTEVTELS_filerecordmgr_addStream: video pFctAddStream returned error = 0x%x", e);
            // A video stream the writer refuses keeps nothing else from being recorded: the
            // audio goes alone; without audio described the set-up is tried again later.
            if (r->audioAdded || r->audioStream.streamID != kAudio)
                return e;
        } else {
            r->videoAU
                = M4WRITER_AccessUnit{&r->videoStream, nullptr, 0, 0, 0, kIFrame, 0, nullptr};
            r->videoAdded = 1;
        }
    }
    if (!r->audioAdded && r->audioStream.streamID == kAudio) {
        r->audioInfo.HeaderSize = 0;
        r->audioStream.decoderSpecificInfo = &r->audioInfo;
        r->audioStream.decoderSpecificInfoSize = sizeof r->audioInfo;
        e = g->pFctAddStream(r->writerContext, &r->audioStream);
        M4WRITER_StreamIDValue au{kAudio, kMaxAudioAU}, chunk{kAudio, 2000};
        if (e == M4NO_ERROR)
            e = g->pFctSetOption(r->writerContext, M4WRITER_kMaxAUSize, &au);
        if (e == M4NO_ERROR)
            e = g->pFctSetOption(r->writerContext, M4WRITER_kMaxChunckSize, &chunk);
        if (e != M4NO_ERROR) {
            FR_TRACE(1,
                "KBTEVTELS_filerecordmgr_addStream: audio pFctAddStream returned error = 0x%x", e);
            return e;
        }
        r->audioAU = M4WRITER_AccessUnit{&r->audioStream, nullptr, 0, 0, 0, kIFrame, 0, nullptr};
        r->audioAdded = 1;
    }
    if (r->videoAdded || r->audioAdded) {
        e = g->pFctStartWriting(r->writerContext);
        if (e != M4NO_ERROR) {
            FR_TRACE(
                1, "KBTEVTELS_filerecordmgr_addStream: pFctStartWriting returned error = 0x%x", e);
            return e;
        }
        r->streamsAdded = 1;
    }
    return M4NO_ERROR;
}

// Queues one frame (the decoder configuration in front of it when given).
M4OSA_ERR queue(KBTEVTELS_filerecordmgr_Context* r, const M4OSA_UInt8* config,
    M4OSA_UInt32 configSize, const M4OSA_UInt8* frame, M4OSA_UInt32 size,
    const M4OSA_UInt32 information[5], bool amr, M4OSA_UInt32* stored)
{
    M4OSA_UInt8* block = nullptr;
    const M4OSA_UInt32 total = configSize + size + (amr ? 1 : 0);
    M4OSA_ERR e
        = KBTEVTELS_buffmgr_productionReq(r->pool, KBTEVTELS_FileRecordRxPool, &block, total);
    if (e != M4NO_ERROR) {
        FR_TRACE(1, "filerecord : Production Req for Audio data of size = %u Failed", total);
        r->errors |= 1;
        r->accepting = 0;
        return e;
    }
    if (configSize)
        std::memcpy(block, config, configSize);
    std::memcpy(block + configSize, frame, size);
    M4OSA_UInt32 length = configSize + size;
    if (amr) {
        block[size] = 0;
        length = KBTEVTELS_filerecordmgr_IF2toStorageConv(block, size);
    }
    *stored = length;
    return KBTEVTELS_buffmgr_productionDone(
        r->pool, KBTEVTELS_FileRecordRxPool, length, information);
}

// Whether an AMR-NB frame (IF2, or already in the storage form) holds speech or a silence
// description, that is any frame type below 12.
bool carries_speech(const M4OSA_UInt8* frame, M4OSA_UInt32 size, bool if2)
{
    if (size == 0)
        return false;
    const M4OSA_UInt32 ft = if2 ? frame[0] & 0x0F : (frame[0] >> 3) & 0x0F;
    return ft < 12;
}

M4OSA_ERR write_frame(M4OSA_Context context, KBTVTELS_RecStreamDescription* stream,
    KBTVTELS_RecAccessUnit* unit, M4OSA_UInt32 direction, M4OSA_UInt32* status)
{
    auto* r = static_cast<KBTEVTELS_filerecordmgr_Context*>(context);
    if (status)
        *status = 0;
    if (!r || !stream || !unit || !unit->data)
        return M4NO_ERROR;
    std::lock_guard<std::mutex> handOver(r->handOver);
    const bool audioAccepted
        = (r->recordingDir == 0 && direction == 0) || (r->recordingDir == 2 && direction == 2);
    if (!r->accepting)
        return M4NO_ERROR;
    const bool video = stream->streamKind == kVideo;
    if (!video && stream->streamKind != kAudio)
        return M4NO_ERROR;
    if (video)
        r->videoType = stream->streamId == M4SYS_kMPEG_4 ? M4SYS_kMPEG_4 : M4SYS_kH263;
    const M4OSA_UInt32 attribute
        = video && is_iframe(r->videoType, unit->data, unit->size) ? kIFrame : kPFrame;
    if (r->limitReached) {
        // Emptied once the feature thread no longer takes blocks from it.
        if (!r->poolFlushed && !r->draining) {
            (void)KBTEVTELS_buffmgr_flushPool(r->pool, KBTEVTELS_FileRecordRxPool);
            r->poolFlushed = 1;
        }
        return M4NO_ERROR;
    }
    // After a stop only the audio still on its way is taken, up to the end of the video.
    const bool tail = !r->recording && r->tailTarget != 0;
    if (tail && (video || r->audioTime >= r->tailTarget))
        return M4NO_ERROR;
    if (!r->recording && !tail) {
        // Between recordings the pool holds the latest I-frame alone, its configuration in front.
        // While the feature thread still drains the pool after a stop, it is left alone.
        if (!video || attribute != kIFrame || r->processing || r->draining)
            return M4NO_ERROR;
        (void)KBTEVTELS_buffmgr_flushPool(r->pool, KBTEVTELS_FileRecordRxPool);
        const M4OSA_UInt32 info[5] = {unit->dts, 0, kVideo, kIFrame, 0};
        M4OSA_UInt32 stored = 0;
        const M4OSA_ERR e
            = queue(r, r->dci, r->dciSize, unit->data, unit->size, info, false, &stored);
        if (e == M4NO_ERROR) {
            r->dciCountdown = 4;
            r->takeIFrame = r->writeIFrame = 1;
        } else {
            // Nothing is recorded yet: a frame too large for the pool is only dropped.
            r->errors &= ~1u;
            r->accepting = 1;
        }
        return M4NO_ERROR;
    }
    // The far end's video is described but none of its frames came yet: its stream type (from
    // the frames) is not known, so the streams wait for it while the audio is queued; after a
    // second of audio without video the audio is recorded alone.
    bool waiting = false;
    if (!r->streamsAdded) {
        if (video && r->videoStream.streamID != kVideo)
            r->videoStream.streamID = kVideo; // described by its frames alone
        if (!video && r->videoStream.streamID == kVideo && r->videoType == 0
            && r->audioStream.streamID == kAudio && r->audioWaiting < kVideoWait) {
            ++r->audioWaiting;
            waiting = true;
        } else {
            const M4OSA_ERR e = add_streams(r);
            if (e != M4NO_ERROR)
                return e;
        }
    }
    if (status) {
        M4OSA_UInt8& first = video ? r->firstVideoStatus : r->firstAudioStatus;
        *status = first ? 1 : 2;
        first = 0;
    }
    if (!video && !audioAccepted)
        return M4NO_ERROR;
    if (video && !r->videoAdded)
        return M4NO_ERROR;
    if (!video && !r->audioAdded && !waiting)
        return M4NO_ERROR;
    M4OSA_UInt32 stored = 0;
    M4OSA_ERR e;
    if (video) {
        const bool withConfig = r->dciCountdown < 1 && r->dciSize > 0;
        if (r->dciCountdown < 1)
            r->dciCountdown = 4;
        else
            --r->dciCountdown;
        const M4OSA_UInt32 info[5] = {unit->dts, 0, kVideo, attribute, 0};
        e = queue(r, withConfig ? r->dci : nullptr, withConfig ? r->dciSize : 0, unit->data,
            unit->size, info, false, &stored);
    } else if (!carries_speech(unit->data, unit->size, direction != 2)) {
        // A no-data frame (the audio decoder hands one on when nothing came in time) or one of
        // the types that carry nothing: decoders take no such frame from a file, so its 20 ms
        // stay empty and the next frame keeps its time.
        r->audioTime += 160;
        stored = 0;
        e = M4NO_ERROR;
    } else {
        const M4OSA_UInt32 info[5] = {r->audioTime, 0, kAudio, 0, 0};
        e = queue(r, nullptr, 0, unit->data, unit->size, info, direction != 2, &stored);
        if (e == M4NO_ERROR)
            r->audioTime += 160;
    }
    if (e == M4NO_ERROR)
        unit->size = stored;
    return e;
}

M4OSA_ERR set_av_info(M4OSA_Context context, KBTVTELS_RecStreamInfo* info)
{
    auto* r = static_cast<KBTEVTELS_filerecordmgr_Context*>(context);
    if (!r || !info)
        return M4NO_ERROR;
    std::lock_guard<std::mutex> handOver(r->handOver);
    // Audio gaps are not filled (flags[3]).
    if (info->flags[4] && info->video && info->video->decoderConfig) {
        const M4OSA_UInt32 n = info->video->decoderConfigSize;
        if (n <= kMaxDci
            && (n != r->dciSize || std::memcmp(r->dci, info->video->decoderConfig, n) != 0)) {
            std::memcpy(r->dci, info->video->decoderConfig, n);
            r->dciSize = n;
            r->dciCountdown = 0;
        }
    }
    if (info->flags[2] && info->video && !r->streamsAdded) {
        const KBTVTELS_RecVideoInfo& v = *info->video;
        const M4OSA_UInt32 n
            = v.decoderConfig && v.decoderConfigSize <= kConfigBuffer ? v.decoderConfigSize : 0;
        if (n)
            std::memcpy(r->videoInfo.Header, v.decoderConfig, n);
        r->videoInfo.height = v.height;
        r->videoInfo.width = v.width;
        r->videoInfo.fps = v.frameRate;
        r->videoInfo.HeaderSize = n;
        r->videoStream.streamID = kVideo;
        r->videoStream.profileLevel = 0xFF;
        r->videoStream.timeScale = 1000;
    }
    if (info->flags[1] && info->audio && !r->streamsAdded) {
        const KBTVTELS_RecAudioInfo& a = *info->audio;
        r->audioInfo.nbSamplesPerSec = a.samplingRate ? a.samplingRate : 8000;
        r->audioInfo.nbBitsPerSample = 16;
        r->audioInfo.nbChannels = 1;
        r->audioInfo.HeaderSize = 0;
        r->audioStream.streamID = kAudio;
        r->audioStream.streamType = M4SYS_kAMR;
        r->audioStream.profileLevel = 0xFF;
        r->audioStream.timeScale = 8000;
    }
    return M4NO_ERROR;
}

M4OSA_ERR set_recording_dir(M4OSA_Context context, M4OSA_UInt32 direction)
{
    if (auto* r = static_cast<KBTEVTELS_filerecordmgr_Context*>(context)) {
        std::lock_guard<std::mutex> handOver(r->handOver);
        r->recordingDir = direction;
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTEVTELS_filerecordmgr_writeFrame(M4OSA_Context context,
    KBTVTELS_RecStreamDescription* stream, KBTVTELS_RecAccessUnit* unit, M4OSA_UInt32 direction,
    M4OSA_UInt32* status)
{
    return write_frame(context, stream, unit, direction, status);
}

M4OSA_ERR KBTEVTELS_filerecordmgr_setAVInfo(M4OSA_Context context, KBTVTELS_RecStreamInfo* info)
{
    return set_av_info(context, info);
}

M4OSA_ERR KBTEVTELS_filerecordmgr_init(KBTEVTELS_filerecordmgr_Context** context,
    const M4OSA_FileWriterOps* writer, const M4OSA_FileReaderOps* reader)
{
    if (!context || !writer || !reader)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* r = static_cast<KBTEVTELS_filerecordmgr_Context*>(M4OSA_malloc(
        sizeof(KBTEVTELS_filerecordmgr_Context), KBTEVTELS_FILERECORD_ID, "apContext"));
    if (!r) {
        FR_TRACE(1,
            "filerecordmgr: filerecordmgr context memory allocation failed. Returning "
            "KBTEVTELS_FILEREC_ERR_ALLOC");
        return KBTEVTELS_FILEREC_ERR_ALLOC;
    }
    new (r) KBTEVTELS_filerecordmgr_Context{};
    r->writer = *writer;
    r->reader = *reader;
    r->videoInfo.Header
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(kConfigBuffer, KBTEVTELS_FILERECORD_ID, "pBuf"));
    r->audioInfo.Header
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(kConfigBuffer, KBTEVTELS_FILERECORD_ID, "pBuf"));
    M4OSA_ERR e
        = r->videoInfo.Header && r->audioInfo.Header ? M4NO_ERROR : KBTEVTELS_FILEREC_ERR_ALLOC;
    if (e != M4NO_ERROR)
        FR_TRACE(1, "filerecordmgr : Video DSI buffer MALLOC\tfailed \n");
    M4OSA_UInt32 type = 0;
    if (e == M4NO_ERROR) {
        e = M4WRITER_3GP_getInterfaces(&type, &r->writerGlobal, &r->writerData);
        if (e != M4NO_ERROR)
            FR_TRACE(1, "filerecordmgr: 3GP getInterfaces returned error/warn 0x%x", e);
    }
    if (e == M4NO_ERROR) {
        e = KBTEVTELS_buffmgr_init(&r->pool);
        if (e != M4NO_ERROR)
            FR_TRACE(1,
                "filerecordmgr: KBTEVTELS_filerecordmgr_init()\tFailed to allocate memory "
                "for Buffer Manager(BM) Context");
    }
    if (e != M4NO_ERROR) {
        M4OSA_free(r->videoInfo.Header);
        M4OSA_free(r->audioInfo.Header);
        M4OSA_free(r->writerGlobal);
        M4OSA_free(r->writerData);
        r->~KBTEVTELS_filerecordmgr_Context();
        M4OSA_free(r);
        return e;
    }
    defaults(r);
    *context = r;
    return M4NO_ERROR;
}

void KBTEVTELS_filerecordmgr_setClock(
    KBTEVTELS_filerecordmgr_Context* context, KBTEVTELS_ClockFct clock)
{
    if (context)
        context->clock = clock;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_cleanUp(KBTEVTELS_filerecordmgr_Context** context)
{
    if (!context || !*context)
        return KBTEVTELS_FILEREC_ERR_CONTEXT;
    KBTEVTELS_filerecordmgr_Context* r = *context;
    // A writer left open (a recording never closed) goes with the manager.
    if (!r->writerClosed && r->writerContext)
        (void)r->writerGlobal->pFctCloseWrite(r->writerContext);
    (void)KBTEVTELS_buffmgr_cleanup(&r->pool);
    M4OSA_free(r->videoInfo.Header);
    M4OSA_free(r->audioInfo.Header);
    M4OSA_free(r->writerGlobal);
    M4OSA_free(r->writerData);
    M4OSA_free(r->storedIFrame);
    M4OSA_free(r->path);
    r->~KBTEVTELS_filerecordmgr_Context();
    M4OSA_free(r);
    *context = nullptr;
    return M4NO_ERROR;
}

namespace {
// Under the hand-over lock.
void reset_locked(KBTEVTELS_filerecordmgr_Context* r)
{
    (void)KBTEVTELS_buffmgr_reset(r->pool);
    r->maxFileSize = kDefaultMaxFileSize;
    r->limitReached = 0;
    r->firstVideoStatus = r->firstAudioStatus = 1;
    r->dciSize = 0;
}
} // namespace

M4OSA_ERR KBTEVTELS_filerecordmgr_reset(KBTEVTELS_filerecordmgr_Context* r)
{
    if (!r)
        return KBTEVTELS_FILEREC_ERR_CONTEXT;
    std::lock_guard<std::mutex> handOver(r->handOver);
    reset_locked(r);
    return M4NO_ERROR;
}

void KBTEVTELS_filerecordmgr_getTempfilepath(const M4OSA_Char* path, M4OSA_Char* out)
{
    const char* slash = std::strrchr(path, '/');
    if (!slash)
        return;
    const size_t n = static_cast<size_t>(slash - path) + 1;
    std::memcpy(out, path, n);
    std::memcpy(out + n, "temp.3gp", 9);
}

M4OSA_ERR KBTEVTELS_filerecordmgr_open(
    KBTEVTELS_filerecordmgr_Context* r, const M4OSA_Char* path, M4OSA_UInt32 maxFileSize)
{
    if (!r || !path)
        return M4ERR_PARAMETER;
    if (!r->writerClosed)
        return M4ERR_STATE;
    const size_t n = std::strlen(path) + 10;
    auto* temp = static_cast<M4OSA_Char*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(n),
        KBTEVTELS_FILERECORD_ID, "Filerecoedmgr KBTEVTELS_filerecordmgr_open temp file path"));
    if (!temp)
        return KBTEVTELS_FILEREC_ERR_ALLOC;
    temp[0] = 0;
    KBTEVTELS_filerecordmgr_getTempfilepath(path, temp);
    const M4OSA_ERR e = r->writerGlobal->pFctOpen(
        &r->writerContext, const_cast<M4OSA_Char*>(path), &r->writer, temp, &r->reader);
    M4OSA_free(temp);
    if (e != M4NO_ERROR) {
        FR_TRACE(1, "filerecordmgr: File Open returned error 0x%x", e);
        r->writerContext = nullptr;
        return e;
    }
    std::lock_guard<std::mutex> handOver(r->handOver);
    r->writerData->pWriterContext = r->writerContext;
    r->maxFileSize = maxFileSize;
    r->writerClosed = 0;
    r->unitsWritten = 0;
    r->audioWaiting = 0;
    r->videoType = 0;
    M4OSA_free(r->path);
    const size_t length = std::strlen(path) + 1;
    r->path = static_cast<M4OSA_Char*>(
        M4OSA_malloc(static_cast<M4OSA_UInt32>(length), KBTEVTELS_FILERECORD_ID, "record path"));
    if (r->path)
        std::memcpy(r->path, path, length);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_start(KBTEVTELS_filerecordmgr_Context* r)
{
    if (!r)
        return M4ERR_PARAMETER;
    r->recording = 1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_stop(KBTEVTELS_filerecordmgr_Context* r)
{
    if (!r)
        return M4ERR_PARAMETER;
    r->recording = 0;
    // Pending until a pass has written what was queued, and while the audio still to come
    // after the stop is awaited.
    return r->processing || r->tailTarget != 0 ? KBTEVTELS_IO_PENDING : M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_close(KBTEVTELS_filerecordmgr_Context* r)
{
    if (!r)
        return M4ERR_PARAMETER;
    if (r->writerClosed)
        return M4NO_ERROR;
    M4OSA_ERR refused = M4NO_ERROR;
    if (!r->streamsAdded) {
        // Nothing was received: the writer refuses to start, and the empty file goes.
        refused = r->writerGlobal->pFctStartWriting(r->writerContext);
    }
    // Streams set up but no frame written (all of them held back or refused) make no file
    // either: a file without its movie box is no recording.
    if (refused == M4NO_ERROR && r->unitsWritten == 0)
        refused = M4ERR_STATE;
    if (refused != M4NO_ERROR) {
        FR_TRACE(1, "filerecordmgr: nothing was recorded, the recording fails with 0x%x", refused);
        (void)r->writerGlobal->pFctCloseWrite(r->writerContext);
        if (r->path)
            (void)std::remove(r->path);
    }
    if (refused == M4NO_ERROR && !r->firstVideoAU) {
        // The last picture lasts as long as the one before it, and until the audio's end when
        // the audio runs on past it: both tracks end with the recording.
        M4OSA_UInt32 end = r->lastVideoCTS + video_step(r);
        end = std::max(end, r->audioTime / kAudioTicksPerMs);
        (void)r->writerGlobal->pFctSetOption(r->writerContext, M4WRITER_kVideoEndTime, &end);
    }
    const M4OSA_ERR e
        = refused != M4NO_ERROR ? M4NO_ERROR : r->writerGlobal->pFctCloseWrite(r->writerContext);
    // The writer is gone whatever its close gave (a failed close, as on a full disk, has freed
    // it too): the manager is made ready for the next recording either way, and the failure
    // is returned after that.
    if (e != M4NO_ERROR)
        FR_TRACE(1, "filerecordmgr: M4MP4W_closeWrite returns error/warn 0x%x", e);
    // The protocol thread's frames wait while the recording's state and the pool are reset.
    std::lock_guard<std::mutex> handOver(r->handOver);
    M4OSA_free(r->path);
    r->path = nullptr;
    r->unitsWritten = 0;
    r->audioWaiting = 0;
    r->videoType = 0;
    r->writerContext = nullptr;
    r->writerClosed = 1;
    r->streamsAdded = 0;
    r->audioTime = 0;
    r->videoAdded = r->audioAdded = 0;
    r->errors = 0;
    r->takeIFrame = r->writeIFrame = 0;
    M4OSA_free(r->storedIFrame);
    r->storedIFrame = nullptr;
    r->storedIFrameSize = 0;
    r->firstVideoAU = 1;
    r->lastVideoCTS = r->arrivalCTS = r->lastVideoStep = 0;
    r->tailTarget = 0;
    r->limitReached = 0;
    r->accepting = 1;
    r->poolFlushed = 0;
    reset_locked(r);
    if (refused != M4NO_ERROR)
        return refused;
    return e;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_getError(KBTEVTELS_filerecordmgr_Context* r)
{
    if (!r)
        return M4NO_ERROR;
    return r->errors.exchange(0) ? KBTEVTELS_FILEREC_ERR_QUEUE : M4NO_ERROR;
}

namespace {

// The 3GP writer's warning that it takes no further unit.
constexpr M4OSA_ERR kWriterStopRequest = static_cast<M4OSA_ERR>(0x41100001);

// One access unit to the writer: room asked, the bytes copied, the unit written.
M4OSA_ERR write_au(KBTEVTELS_filerecordmgr_Context* r, M4WRITER_AccessUnit& au, M4OSA_UInt32 stream,
    const M4OSA_UInt8* data, M4OSA_UInt32 size, M4OSA_UInt32 time, M4OSA_UInt8 attribute)
{
    M4OSA_ERR e = r->writerData->pStartAU(r->writerContext, stream, &au);
    if (e == kWriterStopRequest) {
        // The writer could not write its last chunk (a full medium): it takes nothing more,
        // as at its size limit.
        r->limitReached = 1;
        FR_TRACE(1, "filerecordmgr: Call recording reached max file size");
        return KBTEVTELS_WAR_MAX_FILE_SIZE;
    }
    if (e != M4NO_ERROR) {
        FR_TRACE(1, "filerecordmgr: startAU() of 3gpp writer returned error/warn 0x%x", e);
        return e;
    }
    // A frame larger than the room kept for one unit is not copied.
    const M4OSA_UInt32 room = stream == kVideo ? kMaxVideoAU : kMaxAudioAU;
    au.size = size <= room ? size : 0;
    if (au.size)
        std::memcpy(au.dataAddress, data, au.size);
    au.CTS = au.DTS = time;
    au.attribute = attribute;
    e = r->writerData->pProcessAU(r->writerContext, stream, &au);
    if (e != M4NO_ERROR) {
        r->limitReached = 1;
        FR_TRACE(1, "filerecordmgr: Call recording reached max file size");
        return KBTEVTELS_WAR_MAX_FILE_SIZE;
    }
    ++r->unitsWritten;
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTEVTELS_filerecordmgr_process(KBTEVTELS_filerecordmgr_Context* r)
{
    if (!r)
        return M4NO_ERROR;
    M4OSA_ERR result = M4NO_ERROR;
    M4OSA_Bool available = 0;
    M4OSA_UInt16 count = 0;
    M4OSA_UInt32 audioAtStart = 0;
    {
        // The pool is the feature thread's from here to the end of the drain.
        std::lock_guard<std::mutex> handOver(r->handOver);
        r->draining = r->streamsAdded && (r->processing || r->tailTarget != 0) && !r->limitReached;
        audioAtStart = r->audioTime;
    }
    if (r->draining
        && KBTEVTELS_buffmgr_dataAvailable(r->pool, KBTEVTELS_FileRecordRxPool, &available, &count)
            == M4NO_ERROR
        && available) {
        for (M4OSA_UInt16 i = 0; i < count && result == M4NO_ERROR; ++i) {
            M4OSA_UInt8* data = nullptr;
            M4OSA_UInt32 size = 0;
            M4OSA_UInt32* info = nullptr;
            if (KBTEVTELS_buffmgr_consumeReq(
                    r->pool, KBTEVTELS_FileRecordRxPool, &data, &size, &info)
                != M4NO_ERROR)
                continue;
            const M4OSA_UInt32 time = info[0], kind = info[2];
            const M4OSA_UInt8 attribute = static_cast<M4OSA_UInt8>(info[3]);
            if (kind == kVideo && r->takeIFrame) {
                M4OSA_free(r->storedIFrame);
                r->storedIFrame = static_cast<M4OSA_UInt8*>(
                    M4OSA_malloc(size ? size : 1, KBTEVTELS_FILERECORD_ID, "I-frame Buffer"));
                if (!r->storedIFrame) {
                    FR_TRACE(1,
                        "filerecordmgr: Buffer creation to store recent I-frame failed. "
                        "Returning KBTEVTELS_FILEREC_ERR_ALLOC");
                    (void)KBTEVTELS_buffmgr_consumeDone(r->pool, KBTEVTELS_FileRecordRxPool);
                    result = KBTEVTELS_FILEREC_ERR_ALLOC;
                    break;
                }
                std::memcpy(r->storedIFrame, data, size);
                r->storedIFrameSize = size;
                (void)KBTEVTELS_buffmgr_consumeDone(r->pool, KBTEVTELS_FileRecordRxPool);
                r->takeIFrame = 0;
                continue;
            }
            if (kind == kVideo) {
                if (r->writeIFrame && r->storedIFrame) {
                    result = write_au(
                        r, r->videoAU, kVideo, r->storedIFrame, r->storedIFrameSize, 0, kIFrame);
                    M4OSA_free(r->storedIFrame);
                    r->storedIFrame = nullptr;
                    r->writeIFrame = 0;
                    r->firstVideoAU = 0;
                    r->lastVideoCTS = r->arrivalCTS = 0;
                    r->lastVideoTime = time;
                    if (result != M4NO_ERROR) {
                        (void)KBTEVTELS_buffmgr_consumeDone(r->pool, KBTEVTELS_FileRecordRxPool);
                        break;
                    }
                    // The frame after the kept I-frame follows it by one step of the grid.
                }
                r->writeIFrame = 0;
                M4OSA_UInt32 cts = 0;
                if (r->firstVideoAU) {
                    r->firstVideoAU = 0;
                    r->arrivalCTS = 0;
                    r->lastVideoStep = 0;
                } else {
                    // The time since the previous picture's arrival (none when the clock went
                    // back), on the grid, one step after the previous picture at least.
                    const auto elapsed = static_cast<M4OSA_Int32>(time - r->lastVideoTime);
                    r->arrivalCTS += elapsed > 0 ? static_cast<M4OSA_UInt32>(elapsed) : 0;
                    cts = (r->arrivalCTS + kVideoStep / 2) / kVideoStep * kVideoStep;
                    if (cts < r->lastVideoCTS + kVideoStep)
                        cts = r->lastVideoCTS + kVideoStep;
                    r->lastVideoStep = cts - r->lastVideoCTS;
                }
                r->lastVideoCTS = cts;
                r->lastVideoTime = time;
                result = write_au(r, r->videoAU, kVideo, data, size, cts, attribute);
            } else {
                result = write_au(r, r->audioAU, kAudio, data, size, time, kIFrame);
            }
            (void)KBTEVTELS_buffmgr_consumeDone(r->pool, KBTEVTELS_FileRecordRxPool);
        }
    }
    std::lock_guard<std::mutex> handOver(r->handOver);
    r->draining = false;
    const bool wasRecording = r->processing;
    r->processing = r->recording.load();
    const double now = r->clock ? r->clock(nullptr) : 0.0;
    if (r->tailTarget != 0) {
        // The audio awaited after the stop: done once this pass has written it up to the
        // video's end (no more is taken once it is there), or once it stopped coming (without
        // a clock: nothing came since the previous pass).
        if (audioAtStart != r->tailSeen)
            r->tailMoved = now;
        if (r->limitReached || result != M4NO_ERROR || audioAtStart >= r->tailTarget
            || (audioAtStart == r->tailSeen && (!r->clock || now - r->tailMoved >= kTailStall)))
            r->tailTarget = 0;
        r->tailSeen = audioAtStart;
    } else if (wasRecording && !r->processing && result == M4NO_ERROR && !r->limitReached
        && r->videoAdded && r->audioAdded) {
        const M4OSA_UInt32 videoEnd = (r->lastVideoCTS + video_step(r)) * kAudioTicksPerMs;
        if (r->audioTime + 160 < videoEnd) {
            r->tailTarget = videoEnd;
            r->tailSeen = r->audioTime;
            r->tailMoved = now;
        }
    }
    return result;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_getFileRecordInterface(KBTEVTELS_FileRecordInterface* table)
{
    if (!table)
        return M4ERR_PARAMETER;
    table->writeFrame = reinterpret_cast<M4OSA_Void*>(KBTEVTELS_filerecordmgr_writeFrame);
    table->setAVInfo = reinterpret_cast<M4OSA_Void*>(KBTEVTELS_filerecordmgr_setAVInfo);
    table->setRecordingDir = reinterpret_cast<M4OSA_Void*>(set_recording_dir);
    return M4NO_ERROR;
}
