// The H.223 reader: receive pools to access units. A pool block stays held from the call that
// took it until the next call for the same medium (or close); a video unit is handed out as a
// copy in a 32-byte aligned buffer, without the decoder configuration that may lead it.
#include "KBTVTELS_H223R.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "KBTVTELS_buffmgr.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_vol.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_CoreID kReaderCore = 0x1016;
constexpr M4OSA_UInt32 kReaderModule = 0x1016;
constexpr M4OSA_UInt32 kStatsModule = 0x1001;
// This total includes the alignment padding. Up to 35 bytes go to padding, which leaves at least
// 20541 for a unit, so KBTVTELS_H223R_MAX_VIDEO_AU must not exceed that.
constexpr M4OSA_UInt32 kAlignedAllocation = 20576;
constexpr M4OSA_UInt32 kTapAudioRx = 12;
constexpr M4OSA_UInt32 kTapVideoRx = 13;
#define H223R_TRACE(level, ...) KBTVTELS_TRACE(kReaderModule, (level), __VA_ARGS__)
#define STATS_TRACE(...) KBTVTELS_TRACE(kStatsModule, 2, __VA_ARGS__)

// One measuring interval: start and now are clock milliseconds, bytes and frames are the sums
// since start, and rate is the last finished result, which stays readable while the next interval
// fills.
struct Window {
    M4OSA_UInt32 start, now, bytes, frames, rate;
};

// All state of one reader. It must stay plain data, because create obtains it with M4OSA_malloc
// and zeroes it with memset, so no constructor runs.
struct Reader {
    KBTVTELS_BuffMgrContext* pools;
    M4OSA_UInt16 configured; // bit 0 audio, bit 1 video
    // Uses the same bits as configured and marks the streams getNextStreamHandler has already
    // handed out. Clearing a bit makes that stream come up again.
    M4OSA_UInt16 announced;
    M4OSA_UInt32 audioType, videoType;
    M4_AudioStreamHandler* audio;
    // True while an audio block is taken from the pool and not yet given back. Each successful
    // consumeReq must be matched by one consumeDone, and this flag keeps the pair in step.
    M4OSA_Bool audioHeld;
    M4OSA_UInt8* dsi; // the subsystem's buffer
    M4OSA_UInt32 dsiSize;
    M4_VideoStreamHandler* video;
    M4OSA_Bool videoHeld;
    Window fps;
    M4OSA_UInt32 audioBitRate;
    M4OSA_UInt32 audioInfoWord, videoInfoWord;
    M4OSA_UInt8 isAudioClock;
    Window video2s, video10s;
    M4OSA_Bool videoFirst;
    Window audio10s;
    M4OSA_Bool audioFirst;
    M4OSA_UInt32 h263Width, h263Height;
    // One buffer serves all video units, so the bytes of a unit last only until the next video
    // unit is delivered.
    M4OSA_UInt8* aligned;
    M4OSA_UInt8* h263Dsi;
    // newDsi tells the caller that the configuration changed. heldUnit makes the next video call
    // repeat the block described by the held fields below instead of taking a new one.
    M4OSA_Bool newDsi, heldUnit;
    M4OSA_UInt8 heldInfo[KBTVTELS_BUFFMGR_FRAME_INFO_SIZE];
    M4OSA_UInt32 heldSize;
    // Points into the pool block and is not a copy, so it may be read only while videoHeld keeps
    // that block taken.
    M4OSA_UInt8* heldData;
    M4OSA_UInt8* withDsi;
    M4_ClockFct clock;
    M4OSA_UInt32 audioFramesCounted, audioCountStart;
};

// Trace-only counters, shared by every reader in the process.
std::atomic<M4OSA_UInt32> gVideoUnits{0}, gAudioUnits{0};
std::atomic<bool> gFirstVideo{true}, gFirstAudio{true};

// Without a clock the time is 0. No window then ever reaches its span, so the statistics stay
// silent and the reported frame rate remains 0.
M4OSA_UInt32 now_ms(const Reader* r)
{
    // The step through a 64-bit integer lets a large clock value wrap modulo 2^32. Elapsed times
    // are unsigned differences, so they stay right across one wrap.
    return r->clock ? static_cast<M4OSA_UInt32>(static_cast<int64_t>(r->clock(nullptr))) : 0;
}

// Copies the word because the info bytes need not be aligned for a 32-bit read. The result is in
// the machine's own byte order.
M4OSA_UInt32 word_at(const M4OSA_UInt8* info, unsigned offset)
{
    M4OSA_UInt32 w;
    std::memcpy(&w, info + offset, sizeof w);
    return w;
}

// The aligned start lies 4 to 35 bytes into the allocation; the word before it keeps the
// allocation for freeing.
M4OSA_UInt8* aligned_alloc32(M4OSA_UInt32 size)
{
    // The size is requested as given, so the caller must already have counted the padding in it.
    auto* raw = static_cast<M4OSA_UInt8*>(M4OSA_malloc(size, kReaderCore, "32Byte aligned Buffer"));
    if (!raw) {
        H223R_TRACE(1,
            "H223R: KBTVTELS_AlignedMalloc32Bytes: Memory allocation error, returning "
            "M4ERR_ALLOC");
        return nullptr;
    }
    // Rounds up to a multiple of 32 after leaving room for the stored word. For example, 0x1000
    // gives 0x1023 and then 0x1020, 32 bytes in, while 0x101C gives 0x103F and then 0x1020, only 4
    // bytes in.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(raw) + 35) & ~uintptr_t{31};
    auto* out = reinterpret_cast<M4OSA_UInt8*>(start);
    std::memcpy(out - sizeof(M4OSA_UInt8*), &raw, sizeof raw);
    return out;
}

// Takes only pointers made by aligned_alloc32. It reads the word in front of the buffer to find
// the real allocation, so a null or plain malloc pointer must not be passed.
void aligned_free32(M4OSA_UInt8* aligned)
{
    M4OSA_UInt8* raw;
    std::memcpy(&raw, aligned - sizeof(M4OSA_UInt8*), sizeof raw);
    M4OSA_free(raw);
}

// A window reports and restarts once span milliseconds have passed since its start.
void window_add(Window& w, M4OSA_UInt32 now, M4OSA_UInt32 size, M4OSA_UInt32 span, const char* what,
    bool& first)
{
    // The caller's flag is cleared here. Two windows that start on the same unit therefore need
    // separate copies of it, or the second would never be initialised.
    if (first) {
        w = Window{now, now, 0, 0, 0};
        first = false;
    }
    w.now = now;
    w.bytes += size;
    ++w.frames;
    const M4OSA_UInt32 elapsed = w.now - w.start;
    if (elapsed >= span) {
        // Bytes times 8000 over milliseconds gives bits per second: 16000 bytes in 2000 ms make
        // 64000. The product is 64-bit because it would pass 32 bits from 536871 bytes on. A span
        // above zero keeps the divisor from being zero.
        w.rate = static_cast<M4OSA_UInt32>(static_cast<uint64_t>(w.bytes) * 8000u / elapsed);
        STATS_TRACE("--Statistics-- %u: %s: Bitrate (%d msec window) = %d  bps :NoFrms = %d", now,
            what, static_cast<int>(span), static_cast<int>(w.rate), static_cast<int>(w.frames));
        // The unit that closes the window is counted in it, so the new window starts empty,
        // keeping only the computed rate.
        w = Window{now, now, 0, 0, w.rate};
    }
}

// Bit rate of the audio frame from its first byte: AMR-NB frame type in the low 4 bits,
// G.723.1 in the low 2.
void audio_bit_rate(Reader* r, M4OSA_UInt8 first)
{
    static const M4OSA_UInt32 kAmr[8] = {4750, 5150, 5900, 6700, 7400, 7950, 10200, 12200};
    if (r->audioType == M4DA_StreamTypeAudioAmrNarrowBand) {
        const unsigned type = first & 0x0F;
        // Types 0 to 7 are speech modes and index the table, so a first byte ending in 7 means
        // 12200. Higher types carry no speech rate, so the last known rate stays, or 12200 if
        // there has been none.
        if (type < 8) {
            r->audioBitRate = kAmr[type];
            return;
        }
        H223R_TRACE(2, "H223R: KBTVTELS_H223R_getAudioFrameSize: Bitrate Error for AMR frame");
        if (r->audioBitRate == 0)
            r->audioBitRate = 12200;
        return;
    }
    const unsigned type = first & 0x03;
    // Values 0 and 1 are the two speech rates, 6300 and 5300. For 2 and 3 the last known rate is
    // kept, with 6300 as the starting value.
    if (type < 2) {
        r->audioBitRate = type == 0 ? 6300 : 5300;
        return;
    }
    H223R_TRACE(2, "H223R: KBTVTELS_H223R_getAudioFrameSize: Bitrate Error for G.723.1 frame");
    if (r->audioBitRate == 0)
        r->audioBitRate = 6300;
}

// Offset of the first group-of-VOP or VOP start code; size - 3 without one, 0 for 3 bytes or
// less.
M4OSA_UInt32 picture_offset(const M4OSA_UInt8* d, M4OSA_UInt32 size)
{
    // This guard also protects the loop bound below, since size - 3 is unsigned and would wrap to
    // a huge number for shorter input.
    if (size <= 3)
        return 0;
    // The loop stops at size - 3 so that d[i + 3] stays inside the data. With 10 bytes, i runs
    // from 0 to 6 and the last byte read is d[9]; if nothing matches, the result is 7.
    M4OSA_UInt32 i = 0;
    for (; i < size - 3; ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] == 0xB3 || d[i + 3] == 0xB6))
            break;
    return i;
}

// Stream id 0 is audio and any other id counts as video, matching the ids getNextStreamHandler
// gives out. The configured type decides, not the type stored in the handler.
M4OSA_UInt32 type_of(const Reader* r, const M4_StreamHandler* h)
{
    return h->m_streamId == 0 ? r->audioType : r->videoType;
}

// Turns the pool's answer into reader codes: a pool failure becomes M4WAR_NO_MORE_AU, and an empty
// pool becomes M4WAR_NO_DATA_YET.
M4OSA_ERR pending_units(
    Reader* r, KBTVTELS_POOL_NAME pool, M4OSA_UInt32 time, M4OSA_UInt32* count, const char* failure)
{
    M4OSA_Bool any = 0;
    M4OSA_UInt32 n = 0;
    const M4OSA_ERR e = KBTVTELS_buffmgr_dataAvailable(r->pools, pool, time, &any, &n);
    // Written before the error check, so the caller's word is overwritten on failure too. In
    // getOption that same word also carried the input.
    if (count)
        *count = n;
    if (e != M4NO_ERROR) {
        H223R_TRACE(1, "%s %d", failure, static_cast<int>(e));
        return M4WAR_NO_MORE_AU;
    }
    return n == 0 ? M4WAR_NO_DATA_YET : M4NO_ERROR;
}

// Delivers one video unit. A block that brings a new configuration takes two calls: the first
// stores the configuration and returns M4WAR_NO_DATA_YET, the second finds it equal to the stored
// one and delivers the picture from the same block.
M4OSA_ERR next_video(Reader* r, M4_AccessUnit* unit)
{
    M4OSA_UInt8* data = nullptr;
    M4OSA_UInt32 size = 0;
    M4OSA_UInt8 info[KBTVTELS_BUFFMGR_FRAME_INFO_SIZE] = {};
    if (r->heldUnit) {
        // The unit that brought a new configuration, handed out again.
        data = r->heldData;
        size = r->heldSize;
        std::memcpy(info, r->heldInfo, sizeof info);
        r->heldUnit = 0;
    } else {
        // The previous block goes back before a new one is requested. The flag is cleared first,
        // so a failed consumeDone is not tried again on the next call.
        if (r->videoHeld) {
            r->videoHeld = 0;
            if (KBTVTELS_buffmgr_consumeDone(r->pools, Mux2AvsVideoPool) != M4NO_ERROR) {
                H223R_TRACE(1,
                    "H223R: KBTVTELS_H223R_getNextAu: Error in consume done. Returning "
                    "M4WAR_NO_MORE_AU");
                return M4WAR_NO_MORE_AU;
            }
        }
        M4OSA_UInt8* blockInfo = nullptr;
        if (KBTVTELS_buffmgr_consumeReq(r->pools, Mux2AvsVideoPool, &data, &size, &blockInfo)
                != M4NO_ERROR
            || !data) {
            H223R_TRACE(3,
                "H223R: KBTVTELS_H223R_getNextAu: No video data yet. Returning M4WAR_NO_DATA_YET");
            return M4WAR_NO_DATA_YET;
        }
        // A block without info leaves the zeroed array in place, so its time stamp, clock flag and
        // info word all read as 0.
        if (blockInfo)
            std::memcpy(info, blockInfo, sizeof info);
        // Remembered for every new block, not only for one with a configuration, because setOption
        // can also ask for the current unit to be repeated.
        std::memcpy(r->heldInfo, info, sizeof info);
        r->heldSize = size;
        r->heldData = data;
    }
    // Layout of the info as read here: time stamp in the word at 0, audio clock flag in the byte
    // at 4, and the word for the frame info option at 8.
    const M4OSA_UInt32 timeStamp = word_at(info, 0);
    H223R_TRACE(2, "%u: Rx Video AVS: Size = %u, TS = %u, isAClk = %d ", now_ms(r), size, timeStamp,
        static_cast<int>(info[4]));
    // Must be set before the configuration check. The early return there keeps the block taken,
    // and the next call reads it again through heldData.
    r->videoHeld = 1;

    if (r->videoType == M4DA_StreamTypeVideoMpeg4) {
        // 00 00 01 B0 is the MPEG-4 visual object sequence start code. Only a unit that begins
        // with it is examined for a configuration, which then runs up to the first picture start
        // code.
        const bool carriesDsi
            = size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 1 && data[3] == 0xB0;
        const M4OSA_UInt32 offset = picture_offset(data, size);
        if (carriesDsi) {
            // An oversized configuration is not stored, but it is still skipped below and the
            // picture after it is delivered. The limit also bounds the copy into the subsystem's
            // buffer.
            if (offset > KBTVTELS_H223R_MAX_DSI) {
                H223R_TRACE(1,
                    "H223R: Wrong DSI is received. Its size is more than expected size "
                    "=0x%x",
                    offset);
            } else if (!(offset == r->dsiSize && r->dsi
                           && std::memcmp(data, r->dsi, offset) == 0)) {
                // Checked before the stored configuration is overwritten. If the new one is
                // rejected, the old bytes and size stay in force and the unit goes on to delivery.
                M4OSA_Bool valid = 0;
                (void)KBTVTELS_H223R_validateDCI(data, offset, &valid);
                if (valid && r->dsi) {
                    r->newDsi = 1;
                    r->heldUnit = 1;
                    H223R_TRACE(
                        1, "H223R: New DSI found and its size is %d ", static_cast<int>(offset));
                    // The bytes are replaced in place, so anyone holding the pointer sees the new
                    // configuration. The size is stored apart and has to be fetched again.
                    std::memcpy(r->dsi, data, offset);
                    r->dsiSize = offset;
                    return M4WAR_NO_DATA_YET;
                }
            }
        }
        // Applies to every MPEG-4 unit, with or without a configuration: whatever precedes the
        // first picture start code is dropped. H.263 units pass through whole.
        data += offset;
        size -= offset;
    }
    // Bounds the copy into the aligned buffer. A longer unit is cut at the limit and still
    // delivered, and the statistics count the cut size.
    if (size > KBTVTELS_H223R_MAX_VIDEO_AU) {
        H223R_TRACE(1,
            "H223R: Frame size is %d bytes, hence only partial frame is given to decoder",
            static_cast<int>(size));
        size = KBTVTELS_H223R_MAX_VIDEO_AU;
    }
    std::memcpy(r->aligned, data, size);

    const M4OSA_UInt32 now = now_ms(r);
    // Each window gets its own copy of the flag because window_add clears it. videoFirst itself is
    // cleared only after the frame-rate window has been started as well.
    bool first2 = r->videoFirst, first10 = r->videoFirst;
    window_add(r->video2s, now, size, 2000, "Rx Video AVS", first2);
    window_add(r->video10s, now, size, 10000, "Rx Video AVS", first10);
    if (r->videoFirst) {
        r->fps = Window{now, now, 0, 0, 0};
        r->videoFirst = 0;
    }
    r->fps.now = now;
    // The current unit is counted after this test and so belongs to the next interval. With units
    // every 100 ms from 0, the one at 1000 finds 10 frames and gives 10 * 1000 / 1000 = 10. With
    // no frames counted, the interval simply runs on.
    if (r->fps.now - r->fps.start >= 1000 && r->fps.frames) {
        r->fps.rate = r->fps.frames * 1000u / (r->fps.now - r->fps.start);
        STATS_TRACE("--Statistics-- %u: Rx Video AVS: Decoded FPS = %d", now,
            static_cast<int>(r->fps.rate));
        r->fps.frames = 0;
        r->fps.start = now;
    }
    if (size)
        ++r->fps.frames;

    H223R_TRACE(3, "VTELS: Dumping CodecVideoRx.   Size = %d", static_cast<int>(size));
    (void)KBTVTELS_dbg_dataTapFunction(kTapVideoRx, r->aligned, size);
    // The exchange lets exactly one caller see true, so this trace appears once per process, not
    // once per reader.
    if (gFirstVideo.exchange(false))
        H223R_TRACE(1, "H223R: First MPEG4 video received for decoding by AVS");
    H223R_TRACE(
        3, "H223R: Video consume succeeded in AVS. Count = %d", static_cast<int>(++gVideoUnits));

    unit->m_dataAddress = r->aligned;
    unit->m_size = size;
    unit->m_CTS = unit->m_DTS = static_cast<double>(timeStamp);
    // Updated only when a unit is delivered, so these options describe the last unit the caller
    // received, not one announced as a new configuration.
    r->isAudioClock = info[4];
    r->videoInfoWord = word_at(info, 8);
    return M4NO_ERROR;
}

// Delivers one audio unit without copying. The unit points straight into the pool block, which is
// why that block is given back only on the next audio call or on close.
M4OSA_ERR next_audio(Reader* r, M4_AccessUnit* unit)
{
    if (r->audioHeld) {
        r->audioHeld = 0;
        if (KBTVTELS_buffmgr_consumeDone(r->pools, Mux2AvsAudioPool) != M4NO_ERROR) {
            H223R_TRACE(1,
                "H223R: KBTVTELS_H223R_getNextAu: Error in consume done. Returning "
                "M4WAR_NO_MORE_AU");
            return M4WAR_NO_MORE_AU;
        }
    }
    M4OSA_UInt8* data = nullptr;
    M4OSA_UInt32 size = 0;
    M4OSA_UInt8* info = nullptr;
    if (KBTVTELS_buffmgr_consumeReq(r->pools, Mux2AvsAudioPool, &data, &size, &info) != M4NO_ERROR
        || !data) {
        H223R_TRACE(
            3, "H223R: KBTVTELS_H223R_getNextAu: No Audio data yet. Returning M4WAR_NO_DATA_YET");
        return M4WAR_NO_DATA_YET;
    }
    r->audioHeld = 1;
    // An empty block has no first byte to read, so the last bit rate stays.
    if (size)
        audio_bit_rate(r, data[0]);
    const M4OSA_UInt32 now = now_ms(r);
    // Starts the count at the first frame. Later intervals are started by the branch below, once
    // more than 5000 ms have passed.
    if (r->audioFramesCounted == 0 && r->audioCountStart == 0)
        r->audioCountStart = now;
    if (now - r->audioCountStart > 5000 && r->audioFramesCounted) {
        H223R_TRACE(2, "H223R: AudioAMRFramesDecoded = %d in \t Time = %d ",
            static_cast<int>(r->audioFramesCounted), 5000);
        r->audioFramesCounted = 0;
        r->audioCountStart = now;
    }
    ++r->audioFramesCounted;
    H223R_TRACE(3, "VTELS: Dumping CodecAudioRx.   Size = %d", static_cast<int>(size));
    (void)KBTVTELS_dbg_dataTapFunction(kTapAudioRx, data, size);
    if (gFirstAudio.exchange(false))
        H223R_TRACE(1, "H223R: First audio received for decoding by AVS");
    H223R_TRACE(
        3, "H223R: Audio consume succeeded in AVS. Count = %d", static_cast<int>(++gAudioUnits));
    const M4OSA_UInt32 timeStamp = info ? word_at(info, 0) : 0;
    // This address becomes invalid once the block is given back, so the caller must finish with
    // the unit before asking for the next audio unit.
    unit->m_dataAddress = data;
    unit->m_size = size;
    unit->m_CTS = unit->m_DTS = static_cast<double>(timeStamp);
    r->audioInfoWord = info ? word_at(info, 8) : 0;
    bool first = r->audioFirst;
    window_add(r->audio10s, now, size, 10000, "Rx Audio AVS", first);
    r->audioFirst = first ? 1 : 0;
    return M4NO_ERROR;
}

} // namespace

// Allocates the two function tables and hands them to the caller, who then owns them. A null entry
// is an operation this reader does not provide.
M4OSA_ERR KBTVTELS_H223R_getInterfaces(
    M4OSA_UInt32* mediaType, M4READER_GlobalInterface** global, M4READER_DataInterface** data)
{
    if (!mediaType || !global || !data)
        return M4ERR_PARAMETER;
    *global = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), kReaderCore, "M4READER_GlobalInterface"));
    if (!*global) {
        H223R_TRACE(1,
            "H223R: KBTVTELS_H223R_getInterfaces: unable to allocate "
            "M4READER_GlobalInterface, returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), kReaderCore, "M4READER_DataInterface"));
    if (!*data) {
        // The pair is returned whole or not at all. The first table is freed and its pointer
        // cleared, so the caller cannot use or free it after the failure.
        M4OSA_free(*global);
        *global = nullptr;
        H223R_TRACE(1,
            "H223R: KBTVTELS_H223R_getInterfaces: unable to allocate "
            "M4READER_DataInterface, returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    **global = M4READER_GlobalInterface{.m_pFctCreate = KBTVTELS_H223R_create,
        .m_pFctDestroy = KBTVTELS_H223R_destroy,
        .m_pFctOpen = KBTVTELS_H223R_open,
        .m_pFctOpenFromOpened = nullptr,
        .m_pFctClose = KBTVTELS_H223R_close,
        .m_pFctGetOption = KBTVTELS_H223R_getOption,
        .m_pFctSetOption = KBTVTELS_H223R_setOption,
        .m_pFctGetNextStreamHandler = KBTVTELS_H223R_getNextStreamHandler,
        .m_pFctFillAuStruct = KBTVTELS_H223R_fillAuStruct,
        .m_pFctStart = nullptr,
        .m_pFctStop = nullptr,
        .m_pFctJump = nullptr,
        .m_pFctReset = KBTVTELS_H223R_reset,
        .m_pFctGetPrevRapTime = nullptr};
    **data = M4READER_DataInterface{KBTVTELS_H223R_getNextAu, nullptr};
    *mediaType = KBTVTELS_H223R_MEDIA_TYPE;
    return M4NO_ERROR;
}

// Builds the reader in steps, each failure freeing what the earlier steps allocated. The context
// is set only at the end, so it stays null on any failure once the argument check has passed.
M4OSA_ERR KBTVTELS_H223R_create(M4OSA_Context* context)
{
    if (!context)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* r
        = static_cast<Reader*>(M4OSA_malloc(sizeof(Reader), kReaderCore, "M4READER_H223_Context"));
    if (!r) {
        H223R_TRACE(1,
            "H223R: KBTVTELS_H223R_create: unable to allocate "
            "KBTVTELS_H223R_InternalContext, returning M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    // Later code relies on these zeros: no stream configured, no block held, no pools, no clock,
    // and null configuration pointers.
    std::memset(r, 0, sizeof *r);
    r->audio = static_cast<M4_AudioStreamHandler*>(
        M4OSA_malloc(sizeof(M4_AudioStreamHandler), kReaderCore, "audioTrack.pStreamHandler"));
    if (!r->audio) {
        H223R_TRACE(1,
            "H223R: KBTVTELS_H223R_create: unable to allocate audio stream handler, "
            "returning M4ERR_ALLOC");
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    r->video = static_cast<M4_VideoStreamHandler*>(
        M4OSA_malloc(sizeof(M4_VideoStreamHandler), kReaderCore, "videoTrack.pStreamHandler"));
    if (!r->video) {
        H223R_TRACE(1,
            "H223R: KBTVTELS_H223R_create: unable to allocate video stream handler, "
            "returning M4ERR_ALLOC");
        M4OSA_free(r->audio);
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    r->aligned = aligned_alloc32(kAlignedAllocation);
    if (!r->aligned) {
        H223R_TRACE(
            1, "H223R: KBTVTELS_H223R_create: Memory allocation error, returning M4ERR_ALLOC");
        M4OSA_free(r->video);
        M4OSA_free(r->audio);
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    r->h263Dsi = static_cast<M4OSA_UInt8*>(M4OSA_malloc(8, kReaderCore, "h263vidDSI"));
    if (!r->h263Dsi) {
        H223R_TRACE(1,
            "H223R: KBTVTELS_H223R_create: Memory allocation error for pbufferDSIH263, "
            "returning M4ERR_ALLOC");
        aligned_free32(r->aligned);
        M4OSA_free(r->video);
        M4OSA_free(r->audio);
        M4OSA_free(r);
        return M4ERR_ALLOC;
    }
    std::memset(r->audio, 0, sizeof *r->audio);
    std::memset(r->video, 0, sizeof *r->video);
    std::memset(r->h263Dsi, 0, 8);
    r->videoFirst = 1;
    r->audioFirst = 1;
    *context = r;
    return M4NO_ERROR;
}

// Frees the reader's own memory but does not give pool blocks back, so close has to come first.
// The configuration buffer in dsi belongs to the subsystem and is left alone.
M4OSA_ERR KBTVTELS_H223R_destroy(M4OSA_Context context)
{
    auto* r = static_cast<Reader*>(context);
    if (!r)
        return M4ERR_PARAMETER;
    M4OSA_free(r->h263Dsi);
    r->h263Dsi = nullptr;
    if (!r->aligned || !r->video || !r->audio)
        return KBTVTELS_H223R_ERR_DESTROY;
    // The aligned address is not the one M4OSA_malloc returned, so it needs its own free function.
    aligned_free32(r->aligned);
    M4OSA_free(r->video);
    M4OSA_free(r->audio);
    M4OSA_free(r->withDsi);
    M4OSA_free(r);
    return M4NO_ERROR;
}

// Only forgets which streams were handed out, so enumeration starts again. Pools, stream types and
// configuration set through setOption survive, and the second argument is ignored.
M4OSA_ERR KBTVTELS_H223R_open(M4OSA_Context context, M4OSA_Void*)
{
    auto* r = static_cast<Reader*>(context);
    if (!r)
        return M4ERR_PARAMETER;
    r->announced = 0;
    return M4NO_ERROR;
}

// Gives back any block still taken. A failing consumeDone is only traced and close still reports
// success; the flags are already clear, so a second close does nothing.
M4OSA_ERR KBTVTELS_H223R_close(M4OSA_Context context)
{
    auto* r = static_cast<Reader*>(context);
    if (!r)
        return M4ERR_PARAMETER;
    if (r->audioHeld) {
        r->audioHeld = 0;
        if (KBTVTELS_buffmgr_consumeDone(r->pools, Mux2AvsAudioPool) != M4NO_ERROR)
            H223R_TRACE(1, "H223R: KBTVTELS_H223R_close: Audio Consume Done failure while closing");
    }
    if (r->videoHeld) {
        r->videoHeld = 0;
        r->heldUnit = 0; // its bytes go back to the pool
        if (KBTVTELS_buffmgr_consumeDone(r->pools, Mux2AvsVideoPool) != M4NO_ERROR)
            H223R_TRACE(1, "H223R: KBTVTELS_H223R_close: Video Consume Done failure while closing");
    }
    return M4NO_ERROR;
}

// Hands out one configured stream per call, audio before video. With both configured, the first
// call gives audio, the second video, and the third M4WAR_NO_MORE_STREAM. The handler stays owned
// by the reader and is valid until destroy.
M4OSA_ERR KBTVTELS_H223R_getNextStreamHandler(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)
{
    auto* r = static_cast<Reader*>(context);
    if (!r || !mediaFamily || !handler)
        return M4ERR_PARAMETER;
    if (r->announced == r->configured) {
        H223R_TRACE(
            2, "H223R: KBTVTELS_H223R_getNextStreamHandler: returning M4WAR_NO_MORE_STREAM");
        return M4WAR_NO_MORE_STREAM;
    }
    if ((r->configured & 1) && !(r->announced & 1)) {
        r->announced |= 1;
        M4_AudioStreamHandler& a = *r->audio;
        // The second value is the stream id, 0 for audio and 1 for video below. type_of and the
        // data-available option depend on these numbers.
        a.m_basicProperties = M4_StreamHandler{static_cast<M4_StreamType>(r->audioType), 0, 0,
            12200, 1000, nullptr, 0, nullptr, 40, 1};
        // The call's loudspeaker path reads its sample width from the frame-length word.
        a.m_nbChannels = 1;
        a.m_byteFrameLength = 16;
        a.m_byteSampleSize = 32;
        a.m_samplingFrequency = 8000;
        a.m_structSize = 60;
        *mediaFamily = M4READER_kMediaFamilyAudio;
        *handler = &a.m_basicProperties;
        return M4NO_ERROR;
    }
    if ((r->configured & 2) && !(r->announced & 2)) {
        r->announced |= 2;
        M4_VideoStreamHandler& v = *r->video;
        v.m_basicProperties = M4_StreamHandler{static_cast<M4_StreamType>(r->videoType), 1, 0,
            40000, KBTVTELS_H223R_MAX_VIDEO_AU, nullptr, 0, nullptr, 40, 1};
        v.m_structSize = 56;
        if (r->videoType == M4DA_StreamTypeVideoH263) {
            v.m_videoWidth = r->h263Width;
            v.m_videoHeight = r->h263Height;
            r->h263Dsi[0] = static_cast<M4OSA_UInt8>(r->h263Width);
            r->h263Dsi[1] = static_cast<M4OSA_UInt8>(r->h263Height);
            v.m_basicProperties.m_decoderSpecificInfoSize = 8;
        } else {
            // The pointer is shared, but the size is a snapshot taken now. After a configuration
            // change the stream must be fetched again for the handler to show the new size.
            v.m_basicProperties.m_pDecoderSpecificInfo = r->dsi;
            v.m_basicProperties.m_decoderSpecificInfoSize = r->dsiSize;
        }
        *mediaFamily = M4READER_kMediaFamilyVideo;
        *handler = &v.m_basicProperties;
        return M4NO_ERROR;
    }
    // Reached when announced holds a bit that configured lacks. For example, resetting the DSI
    // state on an audio-only reader sets bit 1, so the equality test above no longer catches the
    // end.
    H223R_TRACE(2,
        "H223R: External KBTVTELS_H223R_getNextStreamHandler returning "
        "M4WAR_NO_MORE_STREAM");
    return M4WAR_NO_MORE_STREAM;
}

// Prepares an empty unit for the stream: no data, zero times, and the handler's maximum size.
// getNextAu later fills in only the address, the size and the two times.
M4OSA_ERR KBTVTELS_H223R_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    auto* r = static_cast<Reader*>(context);
    if (!r || !handler || !unit)
        return M4ERR_PARAMETER;
    M4OSA_ERR err = M4NO_ERROR;
    const M4OSA_UInt32 type = type_of(r, handler);
    if (type != 0 && type != 1 && type != 2 && type != 26) {
        err = M4ERR_BAD_STREAM_ID;
    } else {
        *unit = M4_AccessUnit{
            handler->m_streamId, nullptr, 0, 0, 0.0, 0.0, 0, handler->m_maxAUSize, 48, 0};
    }
    H223R_TRACE(3, "H223R: External KBTVTELS_H223R_fillAuStruct returning err=0x%x", err);
    return err;
}

M4OSA_ERR KBTVTELS_H223R_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    auto* r = static_cast<Reader*>(context);
    if (!r || !handler || !unit)
        return M4ERR_PARAMETER;
    // Until the pools are set the reader answers as if they were empty, so a caller may start
    // polling early.
    if (!r->pools)
        return M4WAR_NO_DATA_YET;
    const M4OSA_UInt32 type = type_of(r, handler);
    M4OSA_ERR err;
    // The configured type picks the path. The stream id matters only through type_of.
    if (type == M4DA_StreamTypeVideoMpeg4 || type == M4DA_StreamTypeVideoH263) {
        err = next_video(r, unit);
    } else if (type == M4DA_StreamTypeAudioAmrNarrowBand || type == M4DA_StreamTypeAudioG7231) {
        err = next_audio(r, unit);
    } else {
        H223R_TRACE(1, "H223R: KBTVTELS_H223R_getNextAu: M4ERR_BAD_STREAM_ID");
        return M4ERR_BAD_STREAM_ID;
    }
    H223R_TRACE(3, "H223R: External KBTVTELS_H223R_getNextAu returning with 0x%x", err);
    return err;
}

// Cancels a pending configuration notice and the repeat of its unit. The pool block stays taken,
// and the next video call gives it back before requesting another.
M4OSA_ERR KBTVTELS_H223R_reset(M4OSA_Context context, M4_StreamHandler*)
{
    auto* r = static_cast<Reader*>(context);
    if (!r)
        return M4ERR_PARAMETER;
    r->newDsi = 0;
    r->heldUnit = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_H223R_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* r = static_cast<Reader*>(context);
    if (!r || !value)
        return M4ERR_PARAMETER;
    auto* word = static_cast<M4OSA_UInt32*>(value);
    M4OSA_ERR err = M4NO_ERROR;
    switch (option) {
    case M4READER_kOptionID_Duration:
        H223R_TRACE(
            1, "H223R: KBTVTELS_H223R_getOption: M4READER_kOptionID_Duration not supported");
        err = M4ERR_BAD_OPTION_ID;
        break;
    case M4READER_kOptionID_Version:
        H223R_TRACE(1, "H223R: KBTVTELS_H223R_getOption: M4READER_kOptionID_Version not supported");
        err = M4ERR_BAD_OPTION_ID;
        break;
    case M4READER_kOptionID_Copyright:
        H223R_TRACE(
            1, "H223R: KBTVTELS_H223R_getOption: M4READER_kOptionID_Copyright not supported");
        err = M4ERR_BAD_OPTION_ID;
        break;
    case M4READER_kOptionID_CreationTime:
        H223R_TRACE(
            1, "H223R: KBTVTELS_H223R_getOption: M4READER_kOptionID_CreationTime not supported");
        err = M4ERR_BAD_OPTION_ID;
        break;
    case M4READER_kOptionID_Bitrate:
        *word = r->audioBitRate;
        break;
    // The value works both ways: it enters as the stream id, 0 or 1, and leaves as the number of
    // waiting units. Types 2 and 26 ask the audio pool, 0 and 1 the video pool.
    case KBTVTELS_kOptionID_DataAvailable: {
        const M4OSA_UInt32 id = *word;
        const M4OSA_UInt32 type = id == 0 ? r->audioType : r->videoType;
        if (id > 1 || (type != 0 && type != 1 && type != 2 && type != 26)) {
            H223R_TRACE(
                1, "H223R: KBTVTELS_H223R_getOption: Bad Stream ID error %d", static_cast<int>(id));
            err = M4ERR_BAD_STREAM_ID;
        } else if (type >= 2) {
            err = pending_units(r, Mux2AvsAudioPool, 0, word,
                "H223R: KBTVTELS_H223R_getOption: Audio No data error");
        } else {
            err = pending_units(r, Mux2AvsVideoPool, 0, word,
                "H223R: KBTVTELS_H223R_getOption: Video No data error");
        }
        break;
    }
    // Here the word enters as the time passed to the pool and leaves as the count. It is passed by
    // value first, so the overwrite does no harm.
    case KBTVTELS_kOptionID_AudioDataAvailable:
        err = pending_units(r, Mux2AvsAudioPool, *word, word,
            "H223R: KBTVTELS_H223R_getOption: Audio No data error");
        break;
    case KBTVTELS_kOptionID_VideoFrameRate:
        *word = r->fps.rate;
        break;
    case KBTVTELS_kOptionID_AudioFrameInfo:
        *word = r->audioInfoWord;
        break;
    case KBTVTELS_kOptionID_VideoFrameInfo:
        *word = r->videoInfoWord;
        break;
    // Writes a single byte, unlike the neighbouring options, so a caller using a wider variable
    // must clear it beforehand.
    case KBTVTELS_kOptionID_IsAudioClock:
        *static_cast<M4OSA_UInt8*>(value) = r->isAudioClock;
        break;
    // Reading the flag also consumes it. When it was 1, the video stream is marked as not yet
    // announced, so the next getNextStreamHandler call returns it with the new configuration size.
    case KBTVTELS_kOptionID_NewDSIFound:
        *reinterpret_cast<M4OSA_Int32*>(word) = static_cast<M4OSA_Int8>(r->newDsi);
        if (r->newDsi == 1)
            r->announced &= static_cast<M4OSA_UInt16>(~2u);
        r->newDsi = 0;
        break;
    case KBTVTELS_kOptionID_VideoDSIinfo:
        *static_cast<M4OSA_UInt8**>(value) = r->dsi;
        break;
    case KBTVTELS_kOptionID_VideoDSIinfoSize:
        *word = r->dsiSize;
        break;
    default:
        H223R_TRACE(1, "H223R: KBTVTELS_H223R_getOption: M4ERR_BAD_OPTION_ID");
        err = M4ERR_BAD_OPTION_ID;
        break;
    }
    H223R_TRACE(3, "H223R: KBTVTELS_H223R_getOption: returning 0x%x", err);
    return err;
}

M4OSA_ERR KBTVTELS_H223R_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* r = static_cast<Reader*>(context);
    if (!r)
        return M4ERR_PARAMETER;
    // Numeric options arrive in the pointer itself, not behind it. A null value is therefore the
    // number 0 and is accepted.
    const auto number = static_cast<M4OSA_UInt32>(reinterpret_cast<uintptr_t>(value));
    M4OSA_ERR err = M4NO_ERROR;
    switch (option) {
    case KBTVTELS_kOptionID_BuffMgrContext:
        r->pools = static_cast<KBTVTELS_BuffMgrContext*>(value);
        break;
    case KBTVTELS_kOptionID_VideoStreamType:
        r->videoType = number;
        r->configured |= 2;
        break;
    case KBTVTELS_kOptionID_AudioStreamType:
        r->audioType = number;
        r->configured |= 1;
        break;
    case KBTVTELS_kOptionID_VideoFrameRate:
        err = M4ERR_NOT_SETTABLE;
        break;
    // Only 0 (176 x 144) and 2 (128 x 96) change the size. Any other number leaves the earlier
    // size and still reports success.
    case KBTVTELS_kOptionID_VideoResolution:
        if (number == 0) {
            r->h263Width = 176;
            r->h263Height = 144;
        } else if (number == 2) {
            r->h263Width = 128;
            r->h263Height = 96;
        }
        break;
    // Drops a pending configuration change and marks video as already announced, so the stream is
    // not handed out again because of it.
    case KBTVTELS_kOptionID_ResetDSIState:
        r->newDsi = 0;
        r->heldUnit = 0;
        r->announced |= 2;
        break;
    case KBTVTELS_kOptionID_BufferWithDSI: {
        M4OSA_free(r->withDsi);
        // The extra byte keeps the request above zero when both sizes are 0. On failure the
        // pointer is left null, so the freed buffer is not freed a second time later.
        r->withDsi = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(r->dsiSize + r->heldSize + 1, kReaderCore, "pBufferWithDSI"));
        if (!r->withDsi) {
            err = M4ERR_ALLOC;
            break;
        }
        if (r->dsiSize && r->dsi)
            std::memcpy(r->withDsi, r->dsi, r->dsiSize);
        if (r->heldSize && r->heldData)
            std::memcpy(r->withDsi + r->dsiSize, r->heldData, r->heldSize);
        // Makes the next video call deliver the current unit again instead of taking a new block.
        r->heldUnit = 1;
        break;
    }
    case KBTVTELS_kOptionID_ReaderClock:
        r->clock = reinterpret_cast<M4_ClockFct>(value);
        break;
    case KBTVTELS_kOptionID_SetNewDSIFlag:
        r->newDsi = static_cast<M4OSA_Bool>(number);
        break;
    // The reader keeps this pointer without owning it and later writes new configurations through
    // it. The buffer must hold KBTVTELS_H223R_MAX_DSI bytes and outlive its use here; its size is
    // set by a separate option.
    case KBTVTELS_kOptionID_VideoDSIinfo:
        r->dsi = static_cast<M4OSA_UInt8*>(value);
        break;
    case KBTVTELS_kOptionID_VideoDSIinfoSize:
        r->dsiSize = number;
        break;
    default:
        err = M4ERR_BAD_OPTION_ID;
        break;
    }
    H223R_TRACE(3, "H223R: External KBTVTELS_H223R_setOption returning 0x%x", err);
    return err;
}

// Judges a configuration by its first video object layer header. The return code is always
// M4NO_ERROR, so callers must look at valid, which may be null if only the trace is wanted.
M4OSA_ERR KBTVTELS_H223R_validateDCI(const M4OSA_UInt8* dsi, M4OSA_UInt32 size, M4OSA_Bool* valid)
{
    static const kbtvtels_vol::Traces kTraces{kReaderModule,
        "H223R: KBTVTELS_H223R_validateDCI :DSI Invalid : Resolution not QCIF or SQCIF",
        "H223R: KBTVTELS_H223R_validateDCI : DSI Invalid : Resolution not QCIF or SQCIF",
        "H223R:KBTVTELS_H223R_validateDCI: complexity estimation not supported"};
    M4OSA_Bool verdict = 1;
    bool found = false;
    // Adding to i instead of subtracting from size keeps short input from wrapping: with size 2, 0
    // + 3 < 2 fails at once. A null pointer skips the loop too and ends as not found.
    for (M4OSA_UInt32 i = 0; dsi && i + 3 < size && !found; ++i) {
        if (dsi[i] != 0 || dsi[i + 1] != 0 || dsi[i + 2] != 1)
            continue;
        const M4OSA_UInt8 code = dsi[i + 3];
        if (code >= 0x20 && code <= 0x2F) {
            // The reader starts just behind the four-byte start code. With size 20 and the code at
            // 5, it gets the 11 bytes from offset 9; the loop condition keeps this length from
            // going negative.
            kbtvtels_vol::BitReader bits{dsi + i + 4, size - i - 4};
            verdict = kbtvtels_vol::vol_ok(bits, kTraces) ? 1 : 0;
            found = true;
        } else if (code <= 0x1F) {
            const M4OSA_UInt32 next = i + 4;
            // A video object start code followed directly by 00 00 and 80 to 83 begins a
            // short-header picture, which has no layer header to check. The verdict keeps its
            // initial 1.
            if (next + 3 <= size && dsi[next] == 0 && dsi[next + 1] == 0 && dsi[next + 2] >= 0x80
                && dsi[next + 2] <= 0x83)
                found = true; // a short-header picture follows
        }
    }
    if (!found) {
        verdict = 0;
        H223R_TRACE(1, "H223R: KBTVTELS_H223R_validateDCI :DSI Invalid : VOL Start Code not found");
    }
    H223R_TRACE(2,
        "H223R:KBTVTELS_H223R_validateDCI is returning M4NO_ERROR with IsDSIvalid = 0x%x",
        static_cast<unsigned>(verdict));
    if (valid)
        *valid = verdict;
    return M4NO_ERROR;
}
