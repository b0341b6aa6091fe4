// The H.223 writer: access units from the encoder drivers into the transmit pools. Audio units
// are always written into pool space; a video unit goes to the writer's own buffer while the
// decoder configuration still has to be put in front of it, or when the pool had no room, and
// is copied into the pool at commit (or dropped with an intra-frame request if there is still
// no room).
#include "KBTVTELS_H223W.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

namespace {

// Tag passed to M4OSA_malloc with each allocation of the writer.
constexpr M4OSA_CoreID kWriterCore = 0x1017;
constexpr M4OSA_UInt32 kWriterModule = 0x1017;
constexpr M4OSA_UInt32 kControlModule = 0x1001;
// Size of the writer's own video buffer. startAU offers at most this much of it, and process_video
// uses the same limit to detect a unit that ran past the end.
constexpr M4OSA_UInt32 kOwnBufferSize = 40960;
constexpr M4OSA_UInt32 kTapAudioTx = 2;
constexpr M4OSA_UInt32 kTapVideoTx = 3;
#define H223W_TRACE(level, ...) KBTVTELS_TRACE(kWriterModule, (level), __VA_ARGS__)
#define STATS_TRACE(...) KBTVTELS_TRACE(kControlModule, 2, __VA_ARGS__)

// One statistics window. start and now are milliseconds from now_ms; bytes and frames count since
// start; rate is the result of the last window that closed and outlives the restart, so it can be
// read at any time.
struct Window {
    M4OSA_UInt32 start, now, bytes, frames, rate;
};

// State of one open writer. It is allocated with M4OSA_malloc and zeroed with memset, no
// constructor runs, so the members must stay plain data for which all zero bytes are a valid
// start.
struct Writer {
    KBTVTELS_BuffMgrContext* pools;
    M4OSA_Bool audioAdded, videoAdded;
    M4OSA_UInt32 maxAu0, maxChunk0;
    M4OSA_UInt32 audioMaxAu, audioMaxChunk, audioBytes;
    M4OSA_UInt32 videoMaxAu, videoMaxChunk, videoBytes;
    // Set by openWrite and cleared once the first video unit has been copied into the pool behind
    // the configuration. As long as it is set, startAU hands out own and does not ask the pool.
    M4OSA_Bool dsiPending;
    M4OSA_UInt32 dsiSize;
    // Borrowed from the stream description in addStream, not copied and not freed here. The
    // caller's header must therefore stay valid until the first video unit has gone into the pool.
    M4OSA_UInt8* dsi;
    // Owned by the writer: allocated in openWrite, freed in closeWrite. It holds one video unit
    // between startAU and processAU, so a second startAU for video before the commit may hand out
    // the same bytes again.
    M4OSA_UInt8* own;
    Window fps;
    // prodReqFailed tells that the last pool request made by startAU for video found no room;
    // intraRequest tells that a video unit was dropped at commit.
    M4OSA_Bool prodReqFailed, intraRequest;
    Window video2s, video10s;
    M4OSA_Bool videoFirst;
    Window audio10s;
    M4OSA_Bool audioFirst;
    M4OSA_UInt32 lastVideoTime, lastVideoSize;
    M4OSA_Bool lastVideoUntraced;
    M4_ClockFct clock;
};

// Shared by all writers of the process and not set again by openWrite, so each message appears
// once per process. The atomic exchange lets a single caller see true even if two threads arrive
// together.
std::atomic<bool> gFirstVideo{true}, gFirstAudio{true};

// Milliseconds cut to 32 bits, so the value wraps about every 49.7 days and may be used for
// differences only. Without a clock it is 0: elapsed time then stays 0 and no statistics window
// closes.
M4OSA_UInt32 now_ms(const Writer* w)
{
    return w->clock ? static_cast<M4OSA_UInt32>(static_cast<int64_t>(w->clock(nullptr))) : 0;
}

// Empties the window but carries the last rate over, because getOption reads fps.rate while the
// next window is still filling.
void start_window(Window& w, M4OSA_UInt32 now) { w = Window{now, now, 0, 0, w.rate}; }

// Reports the window's bit rate once it spans span milliseconds, then restarts it.
void report_window(Window& w, M4OSA_UInt32 now, M4OSA_UInt32 span, const char* what)
{
    // Unsigned subtraction stays right across the wrap of the clock: start 4294967000 and now 500
    // give 796 ms.
    const M4OSA_UInt32 elapsed = now - w.start;
    if (elapsed < span)
        return;
    // Bytes times 8 bits times 1000 over milliseconds gives bits per second: 12000 bytes in 2000
    // ms are 96000000 / 2000 = 48000. The product needs 64 bits, as 32 would overflow from 536871
    // bytes on. elapsed cannot be 0 here, since the callers pass spans of 2000 and 10000.
    w.rate = static_cast<M4OSA_UInt32>(static_cast<uint64_t>(w.bytes) * 8000u / elapsed);
    STATS_TRACE("--Statistics-- %u: %s: Bitrate (%d msec window) = %d  bps :NoFrms = %d", now, what,
        static_cast<int>(span), static_cast<int>(w.rate), static_cast<int>(w.frames));
    start_window(w, now);
}

// Builds the record that goes with a unit into the pool: the DTS in the machine's byte order at
// the front, zeros behind it. Taking the array by reference keeps its size, so sizeof clears all
// of it rather than the size of a pointer.
void frame_info(M4OSA_UInt8 (&info)[KBTVTELS_BUFFMGR_FRAME_INFO_SIZE], M4OSA_UInt32 dts)
{
    std::memset(info, 0, sizeof info);
    std::memcpy(info, &dts, sizeof dts);
}

// The pair record of the size options: {stream id, value}.
M4OSA_ERR set_pair(Writer* w, const M4WRITER_StreamIDValue* p, M4OSA_UInt32 Writer::*audio,
    M4OSA_UInt32 Writer::*video)
{
    // The two member pointers select which pair of limits is written, so one routine serves both
    // size options. Stream id 0 means every stream added so far and succeeds even when there is
    // none; a named stream has to be added first.
    switch (p->streamID) {
    case 0:
        if (w->audioAdded)
            w->*audio = p->value;
        if (w->videoAdded)
            w->*video = p->value;
        return M4NO_ERROR;
    case KBTVTELS_H223W_AUDIO_STREAM:
        if (!w->audioAdded)
            return M4ERR_BAD_STREAM_ID;
        w->*audio = p->value;
        return M4NO_ERROR;
    case KBTVTELS_H223W_VIDEO_STREAM:
        if (!w->videoAdded)
            return M4ERR_BAD_STREAM_ID;
        w->*video = p->value;
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_STREAM_ID;
    }
}

// Counterpart of set_pair for reading: streamID in the record is the input and value the output.
// For stream id 0 the caller supplies the answer, and value is left untouched when the id is
// refused.
M4OSA_ERR get_pair(const Writer* w, M4WRITER_StreamIDValue* p, M4OSA_UInt32 stream0,
    M4OSA_UInt32 audio, M4OSA_UInt32 video)
{
    if (p->streamID == 0)
        p->value = stream0;
    else if (p->streamID == KBTVTELS_H223W_AUDIO_STREAM && w->audioAdded)
        p->value = audio;
    else if (p->streamID == KBTVTELS_H223W_VIDEO_STREAM && w->videoAdded)
        p->value = video;
    else
        return M4ERR_BAD_STREAM_ID;
    return M4NO_ERROR;
}

// Second half of the video path begun in startAU. It brings the unit into the pool if it is not
// there yet, updates the statistics and commits it with productionDone. Dropped units also return
// M4NO_ERROR; the encoder learns of them through the intra-frame option.
M4OSA_ERR process_video(Writer* w, M4WRITER_AccessUnit* unit)
{
    KBTVTELS_BuffMgrContext* pools = w->pools;
    M4OSA_UInt8* bytes = unit->dataAddress;
    // The address is what tells the two cases of startAU apart: own means that no pool room is
    // reserved yet, anything else is taken as the room reserved there. The encoder must leave
    // dataAddress as it got it.
    if (unit->dataAddress == w->own) {
        if (unit->size > kOwnBufferSize) {
            // More than the room handed out: the encoder overran it, nothing of it is sent.
            H223W_TRACE(
                1, "H223W: unit of %u bytes is larger than the writer's buffer", unit->size);
            w->intraRequest = 1;
            return M4NO_ERROR;
        }
        // Room is requested for configuration and unit together, so that they lie in one piece:
        // with 30 bytes of configuration and a unit of 1000, 1030 are requested, the configuration
        // goes to offset 0 and the unit to offset 30.
        const M4OSA_UInt32 extra = w->dsiPending ? w->dsiSize : 0;
        M4OSA_UInt8* room = nullptr;
        if (KBTVTELS_buffmgr_productionReq(pools, Avs2MuxVideoPool, &room, unit->size + extra)
                != M4NO_ERROR
            || !room) {
            // dsiPending is left as it was, so if the unit carrying the configuration is dropped,
            // the next one goes through own again and takes the configuration with it.
            w->intraRequest = 1;
            H223W_TRACE(1, "Production Request failed");
            return M4NO_ERROR;
        }
        if (w->dsiPending) {
            if (w->dsiSize && w->dsi)
                std::memcpy(room, w->dsi, w->dsiSize);
            std::memcpy(room + extra, w->own, unit->size);
            // From here on the size includes the configuration, so the data tap, the statistics
            // and productionDone all work with the length that is really in the pool. The caller
            // finds the enlarged size in its unit.
            unit->size += extra;
            // Cleared only after the copy. Later units can be encoded straight into the pool.
            w->dsiPending = 0;
        } else {
            std::memcpy(room, w->own, unit->size);
        }
        // The trace and the data tap below must see the assembled unit in the pool, not the bare
        // one in own.
        bytes = room;
    } else if (unit->size > w->videoMaxAu) {
        // This unit lies in pool room reserved by startAU with videoMaxAu bytes. The reservation
        // still has to be closed, which is done with length 0 and no frame info. The test uses the
        // current videoMaxAu, so the limit must not change between startAU and processAU.
        H223W_TRACE(1, "H223W: unit of %u bytes is larger than the room reserved", unit->size);
        (void)KBTVTELS_buffmgr_productionDone(pools, Avs2MuxVideoPool, 0, nullptr);
        w->intraRequest = 1;
        return M4NO_ERROR;
    }
    // The dump is taken before productionDone, while the room is still the writer's.
    KBTVTELS_TRACE(kControlModule, 3, "VTELS: Dumping CodecVideoTx.   Size = %d",
        static_cast<int>(unit->size));
    (void)KBTVTELS_dbg_dataTapFunction(kTapVideoTx, bytes, unit->size);
    if (gFirstVideo.exchange(false))
        H223W_TRACE(1, "First video encoded by AVS");

    const M4OSA_UInt32 now = now_ms(w);
    // The windows start with the first unit that gets this far and not at openWrite, otherwise the
    // idle time before it would lower the first rates.
    if (w->videoFirst) {
        start_window(w->fps, now);
        start_window(w->video2s, now);
        start_window(w->video10s, now);
        w->videoFirst = 0;
    }
    w->fps.now = now;
    // An empty unit is not an encoded picture and is left out of the frame rate, though the bit
    // rate windows below do count it as a frame.
    if (unit->size)
        ++w->fps.frames;
    for (Window* win : {&w->video2s, &w->video10s}) {
        win->now = now;
        win->bytes += unit->size;
        ++win->frames;
    }

    M4OSA_UInt8 info[KBTVTELS_BUFFMGR_FRAME_INFO_SIZE];
    frame_info(info, unit->DTS);
    // The byte total and the record of the last frame move only when the pool has accepted the
    // unit. A refusal is traced and the call still returns M4NO_ERROR.
    if (KBTVTELS_buffmgr_productionDone(pools, Avs2MuxVideoPool, unit->size, info) != M4NO_ERROR) {
        H223W_TRACE(1, "Production Done failed");
    } else {
        w->videoBytes += unit->size;
        w->lastVideoTime = now;
        w->lastVideoSize = unit->size;
        w->lastVideoUntraced = 1;
    }
    // The video statistics are kept and reported here, on the thread that encodes video: the
    // audio units come on another thread and touch only the audio statistics.
    const M4OSA_UInt32 span = now - w->fps.start;
    // Closes after a second at the earliest, on the next unit: 14 frames in 1050 ms give 14000 /
    // 1050 = 13, rounded down. If just empty units came, the window stays open until a real frame
    // is counted.
    if (span >= 1000 && w->fps.frames) {
        w->fps.rate = w->fps.frames * 1000u / span;
        STATS_TRACE("--Statistics-- %u: Tx Video AVS: Encoded FPS = %d", now,
            static_cast<int>(w->fps.rate));
        start_window(w->fps, now);
    }
    report_window(w->video2s, now, 2000, "Tx Video AVS");
    report_window(w->video10s, now, 10000, "Tx Video AVS");
    if (w->lastVideoUntraced) {
        H223W_TRACE(2, "%u: Tx Video AVS: %d bytes frame written at %u", now,
            static_cast<int>(w->lastVideoSize), w->lastVideoTime);
        w->lastVideoUntraced = 0;
    }
    H223W_TRACE(3, "KBTVTELS_H223W_processAU: AU: dataAddress=0x%x, size=%d, CTS=%d, nbFrag=%d",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(bytes)), static_cast<int>(unit->size),
        static_cast<int>(unit->CTS), static_cast<int>(unit->nbFrag));
    H223W_TRACE(3, "H223W: External KBTVTELS_H223W_processAU returning M4NO_ERROR");
    return M4NO_ERROR;
}

// Second half of the audio path. The encoder has written into the room reserved by startAU, so
// nothing is copied here; the unit is committed in place and counted.
M4OSA_ERR process_audio(Writer* w, M4WRITER_AccessUnit* unit)
{
    KBTVTELS_TRACE(kControlModule, 3, "VTELS: Dumping CodecAudioTx.   Size = %d",
        static_cast<int>(unit->size));
    (void)KBTVTELS_dbg_dataTapFunction(kTapAudioTx, unit->dataAddress, unit->size);
    if (gFirstAudio.exchange(false))
        H223W_TRACE(1, "First audio encoded by AVS");
    M4OSA_UInt8 info[KBTVTELS_BUFFMGR_FRAME_INFO_SIZE];
    frame_info(info, unit->DTS);
    // A unit larger than the reservation is committed with length 0: the reservation gets closed
    // and none of the unit's bytes are sent or counted.
    const M4OSA_UInt32 size = unit->size > w->audioMaxAu ? 0 : unit->size;
    if (KBTVTELS_buffmgr_productionDone(w->pools, Avs2MuxAudioPool, size, info) != M4NO_ERROR)
        H223W_TRACE(1, "Production Done failed");
    else
        w->audioBytes += size;

    // The audio statistics, evaluated with every unit (one each 20 ms).
    const M4OSA_UInt32 now = now_ms(w);
    // As for video, the window begins with the first unit, so the silence before it does not
    // count.
    if (w->audioFirst) {
        start_window(w->audio10s, now);
        w->audioFirst = 0;
    }
    w->audio10s.now = now;
    w->audio10s.bytes += size;
    ++w->audio10s.frames;
    report_window(w->audio10s, now, 10000, "Tx Audio AVS");
    return M4NO_ERROR;
}

} // namespace

// Allocates the two function tables through which the writer is driven and hands them to the
// caller. It is all or nothing: if the second allocation fails, the first table is freed and its
// pointer cleared.
M4OSA_ERR KBTVTELS_H223W_getInterfaces(
    M4OSA_UInt32* writerType, M4WRITER_GlobalInterface** global, M4WRITER_DataInterface** data)
{
    if (!writerType || !global || !data)
        return M4ERR_PARAMETER;
    *writerType = KBTVTELS_H223W_WRITER_TYPE;
    *global = static_cast<M4WRITER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4WRITER_GlobalInterface), kWriterCore, "M4WRITER_GlobalInterface"));
    if (!*global) {
        H223W_TRACE(1,
            "KBTVTELS_H223W_getInterfaces: unable to allocate M4WRITER_GlobalInterface, "
            "returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4WRITER_DataInterface*>(
        M4OSA_malloc(sizeof(M4WRITER_DataInterface), kWriterCore, "M4WRITER_DataInterface"));
    if (!*data) {
        M4OSA_free(*global);
        *global = nullptr;
        H223W_TRACE(1,
            "KBTVTELS_H223W_getInterfaces: unable to allocate M4WRITER_DataInterface, "
            "returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    **global = M4WRITER_GlobalInterface{KBTVTELS_H223W_openWrite, KBTVTELS_H223W_addStream,
        KBTVTELS_H223W_startWriting, KBTVTELS_H223W_closeWrite, KBTVTELS_H223W_setOption,
        KBTVTELS_H223W_getOption};
    **data = M4WRITER_DataInterface{KBTVTELS_H223W_startAU, KBTVTELS_H223W_processAU, nullptr};
    return M4NO_ERROR;
}

// Creates a writer on top of the given buffer manager. The result is cleared before anything is
// allocated, so the caller holds either a complete writer or null.
M4OSA_ERR KBTVTELS_H223W_openWrite(
    M4OSA_Context* context, M4OSA_Void*, M4OSA_Context buffMgr, M4OSA_Void*, M4OSA_Void*)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* w = static_cast<Writer*>(
        M4OSA_malloc(sizeof(Writer), kWriterCore, "KBTVTELS_H223W_InternalContext"));
    if (!w) {
        H223W_TRACE(
            1, "KBTVTELS_H223W_openWrite: unable to allocate context, returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    // Puts every counter and flag at 0, leaves both streams not added and the clock unset; the
    // non-zero defaults follow below.
    std::memset(w, 0, sizeof *w);
    w->own = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(kOwnBufferSize, kWriterCore, "videoTrack.DataAddress"));
    if (!w->own) {
        M4OSA_free(w);
        H223W_TRACE(1,
            "KBTVTELS_H223W_openWrite: unable to allocate video data buffer, returning "
            "M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    // Borrowed: closeWrite does not release the pools, so they must outlive the writer.
    w->pools = static_cast<KBTVTELS_BuffMgrContext*>(buffMgr);
    // Defaults until setOption changes them. The video limit of 20480 is half of the own buffer,
    // so the full limit can be offered from there.
    w->maxAu0 = w->maxChunk0 = 20480;
    w->audioMaxAu = 400;
    w->audioMaxChunk = 20480;
    w->videoMaxAu = w->videoMaxChunk = 20480;
    // Set even before a configuration is known. If addStream finds none, dsiSize is 0, and the
    // first unit merely takes the way through own without anything in front of it.
    w->dsiPending = 1;
    w->videoFirst = 1;
    w->audioFirst = 1;
    *context = w;
    return M4NO_ERROR;
}

// Registers a stream by its type and fills in the id that startAU and processAU expect, together
// with the time scale. Until this is done, both refuse units for that stream with
// M4ERR_BAD_STREAM_ID.
M4OSA_ERR KBTVTELS_H223W_addStream(M4OSA_Context context, M4WRITER_StreamDescription* s)
{
    auto* w = static_cast<Writer*>(context);
    if (!w || !s)
        return M4ERR_PARAMETER;
    switch (s->streamType) {
    case M4SYS_kAMR:
    case M4SYS_kAMR_WB:
    case M4SYS_kG7231:
        w->audioAdded = 1;
        H223W_TRACE(
            2, "KBTVTELS_H223W_addStream: adding an Audio stream (streamType=0x%x)", s->streamType);
        s->streamID = KBTVTELS_H223W_AUDIO_STREAM;
        s->decoderSpecificInfoSize = 0;
        s->decoderSpecificInfo = nullptr;
        s->timeScale = 1000;
        if (w->pools)
            (void)KBTVTELS_buffmgr_flushPool(w->pools, Avs2MuxAudioPool); // a fresh stream
        return M4NO_ERROR;
    case M4SYS_kMPEG_4:
    case M4SYS_kH263: {
        w->videoAdded = 1;
        H223W_TRACE(
            2, "KBTVTELS_H223W_addStream: adding a Video stream (streamType=0x%x)", s->streamType);
        s->streamID = KBTVTELS_H223W_VIDEO_STREAM;
        s->timeScale = 1000;
        // On entry decoderSpecificInfo points to an M4WRITER_VideoStreamInfo; on return it points
        // to the raw header inside it, with the matching size. Without the record both become
        // empty and the stream starts without a configuration.
        const auto* info = static_cast<const M4WRITER_VideoStreamInfo*>(s->decoderSpecificInfo);
        s->decoderSpecificInfoSize = info ? info->HeaderSize : 0;
        s->decoderSpecificInfo = info ? info->Header : nullptr;
        w->dsiSize = s->decoderSpecificInfoSize;
        w->dsi = static_cast<M4OSA_UInt8*>(s->decoderSpecificInfo);
        H223W_TRACE(2, "KBTVTELS_H223W_addStream: Video: DSI=0x%x, DSIsize=%d",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(w->dsi)),
            static_cast<int>(w->dsiSize));
        if (w->pools)
            (void)KBTVTELS_buffmgr_flushPool(w->pools, Avs2MuxVideoPool); // a fresh stream
        return M4NO_ERROR;
    }
    default:
        H223W_TRACE(1,
            "KBTVTELS_H223W_addStream: returning M4WRITER_H223_ERR_UNSUPPORTED_STREAM_TYPE "
            "(streamType=0x%x)",
            s->streamType);
        return M4WRITER_H223_ERR_UNSUPPORTED_STREAM_TYPE;
    }
}

// Nothing to start: units are accepted as soon as their stream is added. The function exists
// because the global interface table has an entry for it.
M4OSA_ERR KBTVTELS_H223W_startWriting(M4OSA_Context) { return M4NO_ERROR; }

// Frees what openWrite allocated, own before the structure that holds its pointer. Pools and
// configuration belong to others and are left alone. The context must not be used afterwards.
M4OSA_ERR KBTVTELS_H223W_closeWrite(M4OSA_Context context)
{
    auto* w = static_cast<Writer*>(context);
    if (!w)
        return M4ERR_PARAMETER;
    if (!w->own)
        return KBTVTELS_H223W_ERR_CLOSE;
    M4OSA_free(w->own);
    M4OSA_free(w);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_H223W_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* w = static_cast<Writer*>(context);
    if (!w)
        return M4ERR_PARAMETER;
    switch (option) {
    case M4WRITER_kFileSize:
    case M4WRITER_kFileSizeAudioEstimated:
        H223W_TRACE(1,
            "KBTVTELS_H223W_setOption: trying to set a read-only option! (optionID=0x%x)", option);
        H223W_TRACE(1, "KBTVTELS_H223W_setOption: returning M4ERR_READ_ONLY");
        return M4ERR_READ_ONLY;
    case M4WRITER_kEmbeddedString:
        H223W_TRACE(2, "KBTVTELS_H223W_setOption: M4WRITER_kEmbeddedString not supported!");
        return M4ERR_BAD_OPTION_ID;
    case M4WRITER_kEmbeddedVersion:
        H223W_TRACE(2, "KBTVTELS_H223W_setOption: M4WRITER_kEmbeddedVersion not supported!");
        return M4ERR_BAD_OPTION_ID;
    // The value is the function pointer itself, not the address of one. Null is accepted and
    // switches the time, and with it the statistics reports, off.
    case KBTVTELS_kOptionID_WriterClock:
        w->clock = reinterpret_cast<M4_ClockFct>(value);
        return M4NO_ERROR;
    // The new limits count from the next startAU. The audio limit is the exact reservation for
    // each unit; the video limit is capped there when own is handed out.
    case M4WRITER_kMaxAUSize:
        H223W_TRACE(2, "KBTVTELS_H223W_setOption: setting M4WRITER_kMaxAUSize option");
        if (!value)
            return M4ERR_PARAMETER;
        return set_pair(w, static_cast<const M4WRITER_StreamIDValue*>(value), &Writer::audioMaxAu,
            &Writer::videoMaxAu);
    // The chunk limits are kept for getOption; startAU and processAU work with the unit limits
    // alone.
    case M4WRITER_kMaxChunckSize:
        H223W_TRACE(2, "KBTVTELS_H223W_setOption: setting M4WRITER_kMaxChunckSize option");
        if (!value)
            return M4ERR_PARAMETER;
        return set_pair(w, static_cast<const M4WRITER_StreamIDValue*>(value),
            &Writer::audioMaxChunk, &Writer::videoMaxChunk);
    default:
        H223W_TRACE(1, "KBTVTELS_H223W_setOption: trying to set an unknown option! (optionID=0x%x)",
            option);
        H223W_TRACE(1, "KBTVTELS_H223W_setOption: returning M4ERR_BAD_OPTION_ID");
        return M4ERR_BAD_OPTION_ID;
    }
}

// What value must point to depends on the option: a 32-bit word for sizes and the frame rate, a
// single byte for the two flags, and an M4WRITER_StreamIDValue with streamID filled in for the
// limits.
M4OSA_ERR KBTVTELS_H223W_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* w = static_cast<Writer*>(context);
    if (!w || !value)
        return M4ERR_PARAMETER;
    auto* word = static_cast<M4OSA_UInt32*>(value);
    switch (option) {
    case M4WRITER_kFileSize:
        H223W_TRACE(3, "KBTVTELS_H223W_getOption: getting M4WRITER_kFileSize option");
        *word = w->videoBytes;
        return M4NO_ERROR;
    // Unlike the option above, this is the sum of both media, not audio alone.
    case M4WRITER_kFileSizeAudioEstimated:
        H223W_TRACE(3, "KBTVTELS_H223W_getOption: getting M4WRITER_kFileSizeAudioEstimated option");
        *word = w->audioBytes + w->videoBytes;
        return M4NO_ERROR;
    // The result of the last closed window: 0 until the first one closes, and unchanged if video
    // stops coming.
    case M4WRITER_kVideoEncoderFPS:
        H223W_TRACE(3, "KBTVTELS_H223W_getOption: getting M4WRITER_kVideoEncoderFPS option");
        *word = w->fps.rate;
        return M4NO_ERROR;
    // Reading clears the flag, so each failure is reported once; a successful pool request in
    // startAU clears it too.
    case KBTVTELS_kOptionID_ProdReqFailedorNot:
        H223W_TRACE(
            3, "KBTVTELS_H223W_getOption: getting KBTVTELS_kOptionID_ProdReqFailedorNot option");
        *static_cast<M4OSA_UInt8*>(value) = w->prodReqFailed;
        w->prodReqFailed = 0;
        return M4NO_ERROR;
    case KBTVTELS_kOptionID_RequestIntraFrame:
        H223W_TRACE(
            3, "KBTVTELS_H223W_getOption: getting KBTVTELS_kOptionID_RequestIntraFrame option");
        *static_cast<M4OSA_UInt8*>(value) = w->intraRequest;
        return M4NO_ERROR;
    case M4WRITER_kMaxAUSize:
        H223W_TRACE(3, "KBTVTELS_H223W_getOption: getting M4WRITER_kMaxAUSize option");
        return get_pair(w, static_cast<M4WRITER_StreamIDValue*>(value), w->maxAu0, w->audioMaxAu,
            w->videoMaxAu);
    case M4WRITER_kMaxChunckSize:
        H223W_TRACE(3, "KBTVTELS_H223W_getOption: getting M4WRITER_kMaxChunckSize option");
        return get_pair(w, static_cast<M4WRITER_StreamIDValue*>(value), w->maxChunk0,
            w->audioMaxChunk, w->videoMaxChunk);
    default:
        H223W_TRACE(1, "KBTVTELS_H223W_getOption: trying to get an unknown option! (optionID=0x%x)",
            option);
        return M4ERR_BAD_OPTION_ID;
    }
}

// First half of writing a unit: gives the encoder an address and, in size, the room it may fill.
// The encoder then stores the real length in size and calls processAU with the same stream id and
// unit.
M4OSA_ERR KBTVTELS_H223W_startAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit)
{
    auto* w = static_cast<Writer*>(context);
    if (!w || !unit)
        return M4ERR_PARAMETER;
    if (streamID == KBTVTELS_H223W_AUDIO_STREAM && w->audioAdded) {
        M4OSA_UInt8* room = nullptr;
        // Audio has no second buffer to fall back on, so a full pool is an error here and the unit
        // is offered with size 0.
        if (KBTVTELS_buffmgr_productionReq(w->pools, Avs2MuxAudioPool, &room, w->audioMaxAu)
                != M4NO_ERROR
            || !room) {
            unit->size = 0;
            H223W_TRACE(1, "KBTVTELS_H223W_startAU: Production request failed");
            return KBTVTELS_H223W_ERR_AUDIO_PRODUCTION;
        }
        unit->dataAddress = room;
        unit->size = w->audioMaxAu;
    } else if (streamID == KBTVTELS_H223W_VIDEO_STREAM && w->videoAdded) {
        M4OSA_UInt8* room = nullptr;
        // Applies to own alone: with a video limit of 50000 the encoder is offered 40960 there,
        // while a pool request still asks for the full 50000.
        const M4OSA_UInt32 size = w->videoMaxAu > kOwnBufferSize ? kOwnBufferSize : w->videoMaxAu;
        // The configuration has to precede the unit, and the room for both is known only after
        // encoding, so the pool is asked at commit.
        if (w->dsiPending) {
            unit->dataAddress = w->own;
            unit->size = size;
        } else if (KBTVTELS_buffmgr_productionReq(w->pools, Avs2MuxVideoPool, &room, w->videoMaxAu)
                == M4NO_ERROR
            && room) {
            unit->dataAddress = room;
            unit->size = w->videoMaxAu;
            w->prodReqFailed = 0;
        } else {
            // Still a success for the encoder, which goes on in own; process_video makes a second
            // request once the real size is known, and that one may be small enough to fit.
            unit->dataAddress = w->own;
            unit->size = size;
            w->prodReqFailed = 1;
            H223W_TRACE(
                1, "KBTVTELS_H223W_startAU: Production request failed. Giving it writer memory ");
        }
    } else {
        H223W_TRACE(1, "KBTVTELS_H223W_startAU: returning M4ERR_BAD_STREAM_ID");
        return M4ERR_BAD_STREAM_ID;
    }
    H223W_TRACE(3, "KBTVTELS_H223W_startAU: AU: dataAddress=0x%x, size=%d",
        static_cast<unsigned>(reinterpret_cast<uintptr_t>(unit->dataAddress)),
        static_cast<int>(unit->size));
    H223W_TRACE(3, "H223W: External KBTVTELS_H223W_startAU returning M4NO_ERROR");
    return M4NO_ERROR;
}

// Passes the unit to the path of its stream, with the same tests as startAU.
M4OSA_ERR KBTVTELS_H223W_processAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit)
{
    auto* w = static_cast<Writer*>(context);
    if (!w || !unit)
        return M4ERR_PARAMETER;
    if (streamID == KBTVTELS_H223W_VIDEO_STREAM && w->videoAdded)
        return process_video(w, unit);
    if (streamID == KBTVTELS_H223W_AUDIO_STREAM && w->audioAdded)
        return process_audio(w, unit);
    H223W_TRACE(1, "KBTVTELS_H223W_processAU: returning M4ERR_BAD_STREAM_ID");
    return M4ERR_BAD_STREAM_ID;
}
