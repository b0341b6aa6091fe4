// The video encoder and decoder drivers over the codec shells, the H.223 writer and reader.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_video.h"
#include "M4OSA_Memory.h"
#include "M4VT_Glue.h"

namespace {

// Runs a call's video encoder and decoder behind small contexts that hold the codec shell, its
// interface table and the writer or reader it works with. Encoding goes from a picture and its
// time to a target-time grid, then to the shell, which was created with the writer's data
// interface. Decoding asks the reader for data, derives a playout limit from the audio clock, then
// decodes and renders up to it. A start must succeed before processing, and a stop should follow a
// failed start, because the shell may already exist. The decoder can hold a second shell, which
// replaces the running one in a separate step. Nothing here locks, so calls on one context have to
// be serialised by the caller.
constexpr M4OSA_UInt32 kVeModule = 0x1014;
constexpr M4OSA_UInt32 kVdModule = 0x1015;
#define VE_TRACE(level, ...) KBTVTELS_TRACE(kVeModule, (level), __VA_ARGS__)
#define VD_TRACE(level, ...) KBTVTELS_TRACE(kVdModule, (level), __VA_ARGS__)

// Accepted frame rates in tenths of a frame per second, so 75 is 7.5. The position matters as much
// as the value: pFctChangeEncoderFPS is given the index, not the rate, so reordering the entries
// would select other rates.
const M4OSA_UInt32 kTenths[7] = {25, 50, 60, 75, 100, 125, 150};

// Drops the fraction and keeps the low 32 bits, so the result wraps to 0 after 4294967295. A null
// clock reads as 0.
double whole_ms(M4_ClockFct clock)
{
    return clock ? double(static_cast<M4OSA_UInt32>(static_cast<int64_t>(clock(nullptr)))) : 0.0;
}

// An unknown code returns false and leaves both outputs untouched, so callers have to test the
// result before using the size.
bool resolution_size(M4OSA_UInt32 code, M4OSA_UInt32* w, M4OSA_UInt32* h)
{
    switch (code) {
    case 0:
        *w = 176, *h = 144;
        return true;
    case 1:
        *w = 160, *h = 120;
        return true;
    case 2:
        *w = 128, *h = 96;
        return true;
    default:
        return false;
    }
}

// The shell's time base for a rate in tenths; the configuration made before the call and the
// call's encoder take the same one, so the configuration sent with the stream is the one
// negotiated.
M4OSA_UInt32 shell_selector(M4OSA_UInt32 tenths, M4OSA_UInt32 format)
{
    switch (tenths) {
    case 25:
    case 50:
        return 1;
    case 60:
        return 2;
    case 75:
        return 3;
    case 100:
        return 4;
    case 125:
        // Only this rate depends on the format: 12.5 gives 5 for MPEG-4 (format 0) and 6 for
        // H.263, which then shares the value used for 15.0.
        return format == 0 ? 5 : 6;
    default:
        return 6;
    }
}

// Milliseconds between frames, cut to two decimals: 150 gives 10000 / 150 = 66.666..., times 100
// is 6666 after the cast, so 66.66. The argument must not be 0; callers pass values taken from
// kTenths.
double increment_of(M4OSA_UInt32 tenths)
{
    return double(static_cast<M4OSA_UInt32>(10000.0 / tenths * 100.0)) / 100.0;
}

} // namespace

// The stream description points at info and the access unit points at stream, both inside this
// block, so the context must stay at one address while the encoder runs. A startTime of 0 means no
// picture has been timed yet. The nominal field is the requested frame spacing and increment the
// one in use.
struct KBTVTELS_ve_Context {
    M4OSA_Context shell;
    M4OSA_Context preProcessor;
    KBTVTELS_M4MP4E_Header* header;
    M4WRITER_VideoStreamInfo info;
    M4WRITER_StreamDescription stream;
    M4WRITER_AccessUnit unit;
    double startTime, targetTime, increment, nextRegulation, nominal;
    M4OSA_Context writer;
    M4WRITER_GlobalInterface* writerGlobal;
    M4WRITER_DataInterface* writerData;
    M4ENCODER_GlobalInterface* current;
    M4ENCODER_GlobalInterface* table[2];
    M4_ClockFct clock;
};

// Both shells are created over the same access unit, reader data interface and table. newShell is
// set only between the creation of a replacement and the swap or its removal. The handler is
// borrowed and read on each process call, so it has to outlive the decoder.
struct KBTVTELS_vd_Context {
    M4_ClockFct audioClock, systemClock;
    M4OSA_Context shell, newShell;
    M4_AccessUnit unit;
    M4_StreamHandler* handler;
    M4OSA_Context reader;
    M4READER_GlobalInterface* readerGlobal;
    M4READER_DataInterface* readerData;
    M4DECODER_VideoInterface* table;
    KBTVTELS_DecoderOutputFilter filter;
    M4OSA_Bool hasFilter;
    M4OSA_Context muteContext;
    KBTVTELS_MuteTimeFct muteTime;
};

// ---- Encoder driver -----------------------------------------------------------------------

M4OSA_ERR KBTVTELS_ve_init(KBTVTELS_ve_Context** context)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto* c = static_cast<KBTVTELS_ve_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_ve_Context), kVeModule, "apContext"));
    if (!c)
        return M4ERR_ALLOC;
    // The zeroed block is what lets the other functions take a null shell as "not started".
    std::memset(c, 0, sizeof *c);
    M4OSA_UInt32 type = 0;
    M4ENCODER_GlobalInterface* t = nullptr;
    if (KBTVTELS_M4MP4E_MPEG4_getInterfaces(&type, &t) != M4NO_ERROR || type > 1) {
        VE_TRACE(1, "M4ENCODER_MPEG4 interface allocation error");
        M4OSA_free(t);
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    // The slot is the type number the codec reports, and ve_start later indexes with the requested
    // format, so both must use the same numbering. The check above keeps the index inside the two
    // slots.
    c->table[type] = t;
    if (KBTVTELS_M4MP4E_H263_getInterfaces(&type, &t) != M4NO_ERROR || type > 1) {
        VE_TRACE(1, "M4ENCODER_H263 interface allocation error");
        M4OSA_free(t);
        M4OSA_free(c->table[0]);
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    c->table[type] = t;
    *context = c;
    return M4NO_ERROR;
}

// Builds the encoder, then announces its stream to the writer. Fields are filled in as it goes and
// are not rolled back on an error, so the caller runs ve_stop after a failure, as the audio/video
// subsystem does. That also destroys a shell made before the failing step.
M4OSA_ERR KBTVTELS_ve_start(KBTVTELS_ve_Context* c, KBTVTELS_ve_UserParams* p)
{
    if (!c || !p || !p->writerGlobal || !p->writerData)
        return M4ERR_PARAMETER;
    c->writer = p->writerContext;
    c->writerGlobal = p->writerGlobal;
    c->writerData = p->writerData;
    c->preProcessor = p->preProcessor;
    c->clock = p->clock;
    if (p->format > 1) {
        VE_TRACE(1, "VE: KBTVTELS_ve_start: Error, invalid Compression format ");
        return M4ERR_PARAMETER;
    }
    c->current = c->table[p->format];
    if (!c->current)
        return KBTVTELS_VE_ERR_SLOT;
    M4OSA_UInt32 w = 0, h = 0;
    if (!resolution_size(p->resolution, &w, &h)) {
        VE_TRACE(1, "VE: KBTVTELS_ve_start: Error, invalid resolution ");
        return M4ERR_PARAMETER;
    }
    // 7 is one past the last index and stands for "rate not found".
    M4OSA_UInt32 index = 7;
    for (M4OSA_UInt32 i = 0; i < 7; ++i)
        if (kTenths[i] == p->frameRate)
            index = i;
    if (index == 7) {
        VE_TRACE(1, "VE: KBTVTELS_ve_start: Error, invalid Encode framerate ");
        return M4ERR_PARAMETER;
    }
    // H.263 gets the interval times 15: 10 becomes 10 * 150 / 10 = 150. MPEG-4 gets the number
    // unchanged.
    const M4OSA_UInt32 interval = p->format == 1 ? p->intraInterval * 150 / 10 : p->intraInterval;
    KBTVTELS_M4MP4E_Params sp{p->format, w, h, p->bitRate, shell_selector(p->frameRate, p->format),
        interval, p->iFrameQuantiser};
    // Only the address of info is stored here. Its contents come after the encoder exists, since
    // they include the header the encoder produces, and they must be complete before
    // pFctAddStream.
    c->stream = M4WRITER_StreamDescription{2, p->format == 0 ? M4SYS_kMPEG_4 : M4SYS_kH263, 0xFF,
        24, &c->info, 1000, 0, p->bitRate, p->bitRate};
    c->unit = M4WRITER_AccessUnit{&c->stream, nullptr, 0, 0, 0, 4, 0, nullptr};
    M4OSA_ERR err = c->current->pFctCreate(&c->shell, c->writerData, &c->unit, &sp, &c->header,
        c->preProcessor ? M4VPP_applyVideoPreprocessing : nullptr, c->preProcessor);
    if (err != M4NO_ERROR) {
        VE_TRACE(1, "VE: Video Encoder Instance creation failed, 0x%x", err);
        return err;
    }
    // The index goes in by address and is read again below, so the caller's frameRate, the stream
    // info and the frame spacing all follow the value the call leaves there.
    err = c->current->pFctChangeEncoderFPS(c->shell, &index);
    if (err != M4NO_ERROR) {
        VE_TRACE(1, "VE: Video Encoder set fps failed, 0x%x", err);
        return err;
    }
    p->frameRate = kTenths[index];
    // Height comes before width in this structure, and the rate is in whole frames per second: 75
    // becomes 7.5. Without a header, the pointer is null and the size 0. The header buffer is
    // referenced, not copied.
    c->info = M4WRITER_VideoStreamInfo{h, w, p->frameRate / 10.0,
        c->header && c->header->Size ? c->header->pBuf : nullptr, c->header ? c->header->Size : 0};
    err = c->writerGlobal->pFctAddStream(c->writer, &c->stream);
    if (err != M4NO_ERROR) {
        VE_TRACE(1, "VE: pFctAddStream function failed, 0x%x", err);
        return err;
    }
    // Both limits carry the number 2, the same as the first field of the stream description, so
    // the three have to change together.
    M4WRITER_StreamIDValue au{2, 20480}, chunk{2, 32000};
    err = c->writerGlobal->pFctSetOption(c->writer, M4WRITER_kMaxAUSize, &au);
    if (err == M4NO_ERROR)
        err = c->writerGlobal->pFctSetOption(c->writer, M4WRITER_kMaxChunckSize, &chunk);
    if (err != M4NO_ERROR) {
        VE_TRACE(1, "VE: pFctSetOption for M4WRITER_kMaxAUSize function failed,0x%x", err);
        return err;
    }
    c->nominal = c->increment = increment_of(p->frameRate);
    // The zero start time makes the first ve_process call anchor the timing to the clock, so the
    // time between start and first picture does not count.
    c->startTime = c->targetTime = c->nextRegulation = 0;
    return M4NO_ERROR;
}

// Encodes at most one picture per call, on a grid of target times. At 66.66 spacing with a start
// at 1000, the second slot is 1066.66. A picture taken at 1250 when the target is 1133.32 moves
// the target to 1199.98 and is encoded with time 199.98; the next target is 1266.64.
M4OSA_ERR KBTVTELS_ve_process(
    KBTVTELS_ve_Context* c, const M4VIFI_ImagePlane* picture, double frameTime)
{
    if (!c || !picture)
        return M4ERR_PARAMETER;
    if (!c->shell)
        return M4ERR_STATE;
    const double now = whole_ms(c->clock);
    if (c->startTime == 0)
        c->startTime = c->targetTime = c->nextRegulation = now;
    // Rate regulation is due on the first call and then every 500 ms. One call runs it at most
    // once, so after a long gap the missed rounds are caught up one per call.
    if (c->nextRegulation <= now) {
        (void)c->current->pFctRegulBitRate(c->shell);
        c->nextRegulation += 500;
    }
    // A rate change from ve_setVideoEncoderFPS reaches the pacing here, at the next picture, and
    // leaves the current target time as it is.
    if (c->increment != c->nominal)
        c->increment = c->nominal;
    // The target loses its fraction before the comparison: a picture stamped 1066 is accepted for
    // the slot at 1066.66, where the exact value would turn it away.
    if (double(static_cast<M4OSA_UInt32>(c->targetTime)) > frameTime)
        return M4NO_ERROR; // early: the slot is not reached yet
    // Skips the slots that passed without a picture, so a stall is not followed by a burst. The
    // loop ends only with a spacing above 0, which a completed ve_start provides.
    while (frameTime - c->targetTime > c->increment)
        c->targetTime += c->increment;
    const M4OSA_ERR err
        = c->current->pFctEncode(c->shell, picture, c->targetTime - c->startTime, 0);
    if (err != M4NO_ERROR) {
        VE_TRACE(1, "VE:  Encoding of the video frame failed");
        return err;
    }
    // Advanced only after a successful encode, so a failed slot stays open for the next call.
    c->targetTime += c->increment;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_ve_generateIVOP(KBTVTELS_ve_Context* c)
{
    if (!c || !c->shell)
        return M4ERR_STATE;
    return c->current->pFctGenerateIVOP(c->shell);
}

// Changes the rate of a running encoder. It stores only the nominal spacing, and only once the
// shell has accepted the rate. 6.0 (60) is refused here although ve_start takes it.
M4OSA_ERR KBTVTELS_ve_setVideoEncoderFPS(KBTVTELS_ve_Context* c, M4OSA_UInt32 tenths)
{
    if (!c || !c->shell)
        return M4ERR_STATE;
    M4OSA_UInt32 index = 7;
    for (M4OSA_UInt32 i = 0; i < 7; ++i)
        if (kTenths[i] == tenths && tenths != 60)
            index = i;
    if (index == 7) {
        VE_TRACE(1, "VE: KBTVTELS_ve_setVideoEncoderFPS: Error, invalid Encode framerate ");
        return M4ERR_PARAMETER;
    }
    const M4OSA_ERR err = c->current->pFctChangeEncoderFPS(c->shell, &index);
    if (err != M4NO_ERROR)
        return err;
    c->nominal = increment_of(kTenths[index]);
    return M4NO_ERROR;
}

// May be called repeatedly or on an encoder that never started. The shell pointer is cleared
// before the result is checked, so a failed destroy is not tried again on the same shell.
M4OSA_ERR KBTVTELS_ve_stop(KBTVTELS_ve_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (c->shell && c->current) {
        const M4OSA_ERR err = c->current->pFctDestroy(c->shell);
        c->shell = nullptr;
        if (err != M4NO_ERROR)
            return err;
    }
    c->header = nullptr;
    c->current = nullptr;
    c->preProcessor = c->writer = nullptr;
    c->writerGlobal = nullptr;
    c->writerData = nullptr;
    c->startTime = c->targetTime = c->increment = c->nextRegulation = c->nominal = 0;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_ve_cleanUp(KBTVTELS_ve_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    // The stop must come before the tables are freed, because it destroys the shell through a
    // function pointer held in one of them.
    KBTVTELS_ve_Context* c = *context;
    (void)KBTVTELS_ve_stop(c);
    M4OSA_free(c->table[0]);
    M4OSA_free(c->table[1]);
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

// Makes a short-lived MPEG-4 encoder just to obtain its configuration header. The shell, unit and
// header are locals, so the context's own encoder fields stay as they are. The buffer must have
// room for 96 bytes.
M4OSA_ERR KBTVTELS_ve_createDestroyEncoderforDSI(KBTVTELS_ve_Context* c, M4OSA_UInt8* buffer,
    M4OSA_UInt32* size, M4OSA_UInt32 resolution, M4OSA_UInt32 bitRate, M4OSA_UInt32 tenths,
    const KBTVTELS_ve_UserParams* p)
{
    if (!c || !buffer || !size || !c->table[0])
        return M4ERR_PARAMETER;
    M4OSA_UInt32 w = 0, h = 0;
    if (!resolution_size(resolution, &w, &h)) {
        VE_TRACE(1, "VE: KBTVTELS_ve_createDestroyEncoderforDSI: Error, invalid resolution ");
        return M4ERR_PARAMETER;
    }
    bool known = false;
    // Starts at 1, so 2.5 (25) is refused here while ve_start accepts it.
    for (M4OSA_UInt32 i = 1; i < 7; ++i)
        known = known || kTenths[i] == tenths;
    if (!known) {
        VE_TRACE(1, "VE: KBTVTELS_ve_createDestroyEncoderforDSI: Error, invalid Encode framerate ");
        return M4ERR_PARAMETER;
    }
    KBTVTELS_M4MP4E_Params sp{0, w, h, bitRate, shell_selector(tenths, 0),
        p ? p->intraInterval : 10, p ? p->iFrameQuantiser : 10};
    // The temporary encoder writes nothing: it only makes its configuration.
    static M4WRITER_DataInterface idle{nullptr, nullptr, nullptr};
    M4WRITER_AccessUnit unit{};
    M4OSA_Context shell = nullptr;
    KBTVTELS_M4MP4E_Header* header = nullptr;
    M4OSA_ERR err = c->table[0]->pFctCreate(
        &shell, p && p->writerData ? p->writerData : &idle, &unit, &sp, &header, nullptr, nullptr);
    if (err != M4NO_ERROR) {
        VE_TRACE(1, "VE: Video Encoder Instance creation failed, 0x%x", err);
        return err;
    }
    // Copied before the destroy, since the header comes from the temporary encoder. An empty
    // header or one above 96 bytes leaves the buffer and size as they were, and the call can still
    // return M4NO_ERROR.
    if (header && header->Size && header->Size <= 96) {
        std::memcpy(buffer, header->pBuf, header->Size);
        *size = header->Size;
    }
    err = c->table[0]->pFctDestroy(shell);
    if (err != M4NO_ERROR)
        VE_TRACE(1, "VE:  pFctDestroy function failed, 0x%x", err);
    return err;
}

// ---- Decoder driver -----------------------------------------------------------------------

M4OSA_ERR KBTVTELS_vd_init(KBTVTELS_vd_Context** context)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto* c = static_cast<KBTVTELS_vd_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_vd_Context), kVdModule, "apContext"));
    if (!c)
        return M4ERR_ALLOC;
    std::memset(c, 0, sizeof *c);
    M4OSA_UInt32 type = 0;
    if (KBTVTELS_M4DECODER_MPEG4_getInterface(&type, &c->table) != M4NO_ERROR) {
        VD_TRACE(1, "M4DECODER_MPEG4 interface allocation error");
        M4OSA_free(c);
        return M4ERR_ALLOC;
    }
    *context = c;
    return M4NO_ERROR;
}

namespace {

// Applied to the first shell and to each replacement, so a swap does not change how pictures are
// decoded. The filter is passed by its address in the context, or as null when none was given.
M4OSA_ERR configure(KBTVTELS_vd_Context* c, M4OSA_Context shell)
{
    M4OSA_ERR err = c->table->m_pFctSetOption(
        shell, KBTVTELS_kOptionID_DecOutputFilter, c->hasFilter ? &c->filter : nullptr);
    if (err != M4NO_ERROR) {
        VD_TRACE(1, "VD: In Video decoder m_pFctSetOption failed");
        return err;
    }
    err = c->table->m_pFctSetOption(shell, KBTVTELS_kOptionID_DecEnhancedResilience, nullptr);
    if (err == M4NO_ERROR)
        err = c->table->m_pFctSetOption(shell, KBTVTELS_kOptionID_DecIsVTApplication, nullptr);
    return err;
}

} // namespace

// The order counts: the reader is reset for the stream and the access unit filled in before the
// shell is created over both. After an error the caller runs vd_stop, which clears the fields and
// any shell already made.
M4OSA_ERR KBTVTELS_vd_start(KBTVTELS_vd_Context* c, const KBTVTELS_vd_UserParams* p)
{
    if (!c || !p || !p->streamHandler || !p->readerGlobal || !p->readerData)
        return M4ERR_PARAMETER;
    c->handler = p->streamHandler;
    c->reader = p->readerContext;
    c->readerGlobal = p->readerGlobal;
    c->readerData = p->readerData;
    c->audioClock = p->audioClock;
    c->systemClock = p->systemClock;
    // The filter is copied, so the caller's structure need not outlive this call; a structure
    // without a function counts as no filter.
    c->hasFilter = p->outputFilter && p->outputFilter->filter;
    if (c->hasFilter)
        c->filter = *p->outputFilter;
    const M4_StreamType type = c->handler->m_streamType;
    if (type != M4DA_StreamTypeVideoMpeg4 && type != M4DA_StreamTypeVideoH263)
        return KBTVTELS_VD_ERR_FORMAT;
    M4OSA_ERR err = c->readerGlobal->m_pFctReset(c->reader, c->handler);
    if (err != M4NO_ERROR) {
        VD_TRACE(1, "VD: m_pFctReset failed");
        return err;
    }
    (void)c->readerGlobal->m_pFctFillAuStruct(c->reader, c->handler, &c->unit);
    err = c->table->m_pFctCreate(&c->shell, c->handler, c->readerData, &c->unit, nullptr);
    if (err != M4NO_ERROR) {
        VD_TRACE(1, "VD: Video Decoder Instance creation failed");
        return err;
    }
    return configure(c, c->shell);
}

// Decodes up to the playout limit and, if planes are given, renders into them. With null planes
// decoding still goes on, which keeps the stream moving while nothing is shown.
M4OSA_ERR KBTVTELS_vd_process(KBTVTELS_vd_Context* c, M4VIFI_ImagePlane* out)
{
    if (!c || !c->shell)
        return M4ERR_STATE;
    // The option takes the stream id in and its answer through the same variable, hence a fresh
    // copy on each call.
    M4OSA_UInt32 id = c->handler->m_streamId;
    if (c->readerGlobal->m_pFctGetOption(c->reader, KBTVTELS_kOptionID_DataAvailable, &id)
        == M4WAR_NO_DATA_YET) {
        VD_TRACE(3, "VD: Video Decoder process function returning no data yet");
        return M4WAR_NO_DATA_YET;
    }
    M4OSA_UInt8 audioClock = 0;
    M4OSA_ERR err
        = c->readerGlobal->m_pFctGetOption(c->reader, KBTVTELS_kOptionID_IsAudioClock, &audioClock);
    if (err != M4NO_ERROR) {
        VD_TRACE(1,
            "VD: Video Decoder process function error while checking the status of "
            "isAudioClock");
        return err;
    }
    M4OSA_UInt32 mute = 0;
    if (c->muteTime) {
        err = c->muteTime(c->muteContext, &mute);
        if (err != M4NO_ERROR) {
            VD_TRACE(1,
                "VD: Video Decoder process function reurning err/warn =0x%x while accessing "
                "muteTime",
                err);
            return err;
        }
    }
    // Mute time is added to the audio clock: a clock of 5000.7 and a mute time of 200 give a limit
    // of 5200. Decode and render both get its address, so render works with whatever value decode
    // leaves.
    double limit = double(mute) + whole_ms(c->audioClock);
    err = c->table->m_pFctDecode(c->shell, &limit, 0);
    if (err == M4WAR_DECODER_CORRUPT_FRAME)
        err = KBTVTELS_VD_WAR_CORRUPT;
    else if (err == M4WAR_DECODER_RESTART)
        err = KBTVTELS_VD_WAR_RESTART;
    if (err != M4NO_ERROR && err != M4WAR_NO_DATA_YET) {
        VD_TRACE(1, "VD: Video Decoder m_pFctDecode function failed");
        // A damaged picture goes on to rendering if there are planes for it, and the warning is
        // returned afterwards. A restart request or a real error ends the call without rendering.
        if (err != KBTVTELS_VD_WAR_CORRUPT || !out)
            return err;
    }
    if (out) {
        const M4OSA_ERR rendered = c->table->m_pFctRender(c->shell, &limit, out, 0);
        if (rendered != M4NO_ERROR && rendered != KBTVTELS_WAR_DEC_NO_NEW_FRAME) {
            VD_TRACE(1, "VD: Video Decoder m_pFctRender function  failed");
            return rendered;
        }
        // The caller draws and reports the first picture on M4NO_ERROR, so a successful decode
        // with no new picture must return something else.
        if (rendered == KBTVTELS_WAR_DEC_NO_NEW_FRAME && err == M4NO_ERROR)
            return M4WAR_NO_DATA_YET; // nothing new to show
    }
    // Running out of data during the decode is not reported as a failure. The corrupt warning does
    // get through, so the caller can show the picture and also ask for a fast update.
    return err == M4WAR_NO_DATA_YET ? M4NO_ERROR : err;
}

// The handle is null before a start and goes stale once the shell is swapped or stopped, so it
// should be fetched again after either.
M4OSA_ERR KBTVTELS_vd_getVDShellContext(KBTVTELS_vd_Context* c, M4OSA_Context* shell)
{
    if (!c || !shell)
        return M4ERR_PARAMETER;
    *shell = c->shell;
    return M4NO_ERROR;
}

// The registration survives vd_stop, so it can be made before a start. A null function means a
// mute time of 0.
M4OSA_ERR KBTVTELS_vd_registerGetMuteTimefunc(
    KBTVTELS_vd_Context* c, M4OSA_Context mux, KBTVTELS_MuteTimeFct fct)
{
    if (!c)
        return M4ERR_PARAMETER;
    c->muteContext = mux;
    c->muteTime = fct;
    return M4NO_ERROR;
}

// Builds the replacement beside the running shell, which stays in place. It needs a started MPEG-4
// decoder and no replacement already waiting, since newShell is overwritten. The handler is
// switched even if creation fails; the caller then removes the half-made shell with
// vd_destroyNewVideoDecoder.
M4OSA_ERR KBTVTELS_vd_createNewVideoDecoder(KBTVTELS_vd_Context* c, M4_StreamHandler* handler)
{
    if (!c || !handler || !c->handler || c->handler->m_streamType != M4DA_StreamTypeVideoMpeg4)
        return KBTVTELS_VD_ERR_FORMAT;
    c->handler = handler;
    M4OSA_ERR err = c->table->m_pFctCreate(&c->newShell, handler, c->readerData, &c->unit, nullptr);
    if (err == M4NO_ERROR)
        err = configure(c, c->newShell);
    return err;
}

// Completes the swap. Call it only with a replacement waiting: otherwise the shell ends up null
// and vd_process returns M4ERR_STATE. If the destroy fails, the replacement stays in newShell, and
// a second call skips the destroy and promotes it.
M4OSA_ERR KBTVTELS_vd_destroyOldVideoDecoder(KBTVTELS_vd_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    if (c->shell) {
        const M4OSA_ERR err = c->table->m_pFctDestroy(c->shell);
        c->shell = nullptr;
        if (err != M4NO_ERROR)
            return err;
    }
    c->shell = c->newShell;
    c->newShell = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_vd_destroyNewVideoDecoder(KBTVTELS_vd_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    M4OSA_ERR err = M4NO_ERROR;
    if (c->newShell)
        err = c->table->m_pFctDestroy(c->newShell);
    c->newShell = nullptr;
    return err;
}

// Releases a waiting replacement as well as the running shell, but returns only the result for the
// running one. Clearing the handler makes vd_createNewVideoDecoder refuse until the next start.
M4OSA_ERR KBTVTELS_vd_stop(KBTVTELS_vd_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    (void)KBTVTELS_vd_destroyNewVideoDecoder(c);
    M4OSA_ERR err = M4NO_ERROR;
    if (c->shell)
        err = c->table->m_pFctDestroy(c->shell);
    c->shell = nullptr;
    c->handler = nullptr;
    c->reader = nullptr;
    c->readerGlobal = nullptr;
    c->readerData = nullptr;
    c->hasFilter = 0;
    return err;
}

M4OSA_ERR KBTVTELS_vd_cleanUp(KBTVTELS_vd_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    // Both shells are destroyed through the table, so the stop has to come before the table is
    // freed.
    KBTVTELS_vd_Context* c = *context;
    (void)KBTVTELS_vd_stop(c);
    M4OSA_free(c->table);
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}
