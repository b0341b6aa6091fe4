// The AMR reader shell (component 258): the parser's one stream as an audio stream handler,
// frames as access units of 20 ms, jumps through the parser's seek index.
#include "M4READER_AMR.h"

#include "M4OSA_Memory.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr M4OSA_CoreID kComponent = 258;

struct M4READER_AMR_Context {
    M4OSA_Context parser;
    M4_AudioStreamHandler* handler;
    M4_StreamAccessUnit unit;
    M4OSA_Int32 longestDuration; // ms
    const M4OSA_FileReaderOps* fileOps;
};

M4READER_AMR_Context* ctx(M4OSA_Context c) { return static_cast<M4READER_AMR_Context*>(c); }

bool ready(const M4READER_AMR_Context* c, const M4_StreamHandler* h)
{
    return c != nullptr && c->parser != nullptr && h != nullptr
        && h == reinterpret_cast<const M4_StreamHandler*>(c->handler);
}

M4OSA_ERR releaseHeld(M4READER_AMR_Context* c, M4OSA_UInt32 streamId)
{
    M4OSA_UInt32 state = 0;
    M4OSA_ERR e = M4AMRR_getState(c->parser, &state, streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    if (state == M4AMRR_kStateAuHeld) {
        e = M4AMRR_freeAU(c->parser, streamId, &c->unit);
        if (e != M4NO_ERROR) {
            return e;
        }
        c->unit.dataAddress = nullptr;
    }
    return M4NO_ERROR;
}

// A parser time of -20 ms (the first frame then bears 0), kept as the parser's 32-bit word.
constexpr M4OSA_UInt32 kBeforeStart = M4OSA_UInt32(-20);

} // namespace

M4OSA_ERR M4READER_AMR_create(M4OSA_Context* context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4READER_AMR_Context* c = static_cast<M4READER_AMR_Context*>(
        M4OSA_malloc(sizeof(M4READER_AMR_Context), kComponent, "M4READER_AMR_Context"));
    if (c == nullptr) {
        *context = nullptr;
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof(*c));
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AMR_destroy(M4OSA_Context context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_free(context);
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AMR_open(M4OSA_Context context, M4OSA_Void* fileDescriptor)
{
    M4READER_AMR_Context* c = ctx(context);
    if (c == nullptr || c->fileOps == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4AMRR_openRead(&c->parser, fileDescriptor, c->fileOps);
}

M4OSA_ERR M4READER_AMR_openFromOpened(M4OSA_Context context, M4OSA_Context file)
{
    M4READER_AMR_Context* c = ctx(context);
    if (c == nullptr || c->fileOps == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4AMRR_openFromOpenedRead(&c->parser, file, c->fileOps, 0);
}

M4OSA_ERR M4READER_AMR_close(M4OSA_Context context)
{
    M4READER_AMR_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = M4NO_ERROR;
    if (c->handler != nullptr) {
        M4_StreamHandler* h = &c->handler->m_basicProperties;
        e = releaseHeld(c, h->m_streamId);
        if (e != M4NO_ERROR) {
            return e;
        }
        M4OSA_free(h->m_pDecoderSpecificInfo);
        h->m_pDecoderSpecificInfo = nullptr;
        h->m_decoderSpecificInfoSize = 0;
        M4OSA_free(c->handler);
        c->handler = nullptr;
    }
    if (c->parser != nullptr) {
        e = M4AMRR_closeRead(c->parser);
        c->parser = nullptr;
    }
    return e;
}

M4OSA_ERR M4READER_AMR_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_AMR_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4READER_kOptionID_Duration:
        *static_cast<M4OSA_Int32*>(value) = c->longestDuration;
        return M4NO_ERROR;
    case M4READER_kOptionID_Version:
        return M4AMRR_getVersion(static_cast<M4_VersionInfo*>(value));
    case M4READER_kOptionID_Bitrate:
        if (c->handler == nullptr) {
            return M4ERR_PARAMETER;
        }
        *static_cast<M4OSA_UInt32*>(value)
            = M4OSA_UInt32(c->handler->m_basicProperties.m_averageBitRate);
        return M4NO_ERROR;
    default:
        return M4ERR_PARAMETER;
    }
}

M4OSA_ERR M4READER_AMR_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_AMR_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4READER_kOptionID_FileReaderOps:
        c->fileOps = static_cast<const M4OSA_FileReaderOps*>(value);
        return M4NO_ERROR;
    case 0x81000024: // the estimate's block size
    case 0x81000025: // the estimate's block count
        if (c->parser != nullptr && value != nullptr) {
            // The parser's answer is not looked at.
            (void)M4AMRR_setOption(c->parser,
                option == 0x81000024 ? M4AMRR_kOptionID_EstimateBlockSize
                                     : M4AMRR_kOptionID_EstimateBlockCount,
                value);
        }
        return M4NO_ERROR;
    default:
        return M4ERR_PARAMETER;
    }
}

M4OSA_ERR M4READER_AMR_getNextStream(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)
{
    M4READER_AMR_Context* c = ctx(context);
    if (c == nullptr || c->parser == nullptr || mediaFamily == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4_StreamDescription d{};
    M4OSA_ERR e = M4AMRR_getNextStream(c->parser, &d);
    if (e == M4WAR_NO_MORE_STREAM) {
        M4OSA_UInt32 none = 0;
        return M4AMRR_startReading(c->parser, &none) != M4NO_ERROR ? M4ERR_ALLOC
                                                                   : M4WAR_NO_MORE_STREAM;
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    M4_AudioStreamHandler* a = static_cast<M4_AudioStreamHandler*>(
        M4OSA_malloc(sizeof(M4_AudioStreamHandler), kComponent, "M4_AudioStreamHandler"));
    if (a == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(a, 0, sizeof(*a));
    *mediaFamily = M4READER_kMediaFamilyAudio;
    c->handler = a;
    M4_StreamHandler* h = &a->m_basicProperties;
    h->m_streamType
        = d.streamType == 260 ? M4DA_StreamTypeAudioAmrWideBand : M4DA_StreamTypeAudioAmrNarrowBand;
    h->m_streamId = d.streamID;
    h->m_duration = M4OSA_Int32(d.duration);
    h->m_averageBitRate = M4OSA_Int32(d.averageBitrate);
    h->m_pDecoderSpecificInfo = static_cast<M4OSA_UInt8*>(d.decoderSpecificInfo);
    h->m_decoderSpecificInfoSize = M4OSA_Int32(d.decoderSpecificInfoSize);
    M4OSA_UInt32 maxSize = 0;
    (void)M4AMRR_getmaxAUsize(c->parser, &maxSize); // the parser is there: it answers
    h->m_maxAUSize = maxSize;
    // The time scale as a plain number, not a pointer.
    h->m_pUserData = reinterpret_cast<M4OSA_Void*>(uintptr_t(d.timeScale));
    h->m_structSize = 40;
    a->m_structSize = 60;
    if (h->m_duration > c->longestDuration) {
        c->longestDuration = h->m_duration;
    }
    *handler = h;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AMR_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_AMR_Context* c = ctx(context);
    if (!ready(c, handler) || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->unit.dataAddress = nullptr;
    c->unit.size = 0;
    c->unit.attribute = 0;
    c->unit.nbFrag = 0;
    c->unit.CTS = kBeforeStart;
    c->unit.DTS = kBeforeStart;
    unit->m_streamID = handler->m_streamId;
    unit->m_dataAddress = nullptr;
    unit->m_size = 0;
    unit->m_CTS = -20.0;
    unit->m_DTS = -20.0;
    unit->m_attribute = 0;
    unit->m_maxsize = handler->m_maxAUSize;
    unit->m_structSize = 48;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AMR_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_AMR_Context* c = ctx(context);
    if (!ready(c, handler) || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = releaseHeld(c, handler->m_streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    c->unit.nbFrag = 0;
    e = M4AMRR_nextAU(c->parser, handler->m_streamId, &c->unit);
    if (e != M4NO_ERROR) {
        unit->m_size = 0;
        return e;
    }
    unit->m_dataAddress = c->unit.dataAddress;
    unit->m_size = c->unit.size;
    unit->m_CTS = M4OSA_Double(M4OSA_Int32(c->unit.CTS));
    unit->m_DTS = M4OSA_Double(M4OSA_Int32(c->unit.DTS));
    unit->m_attribute = c->unit.attribute;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AMR_jump(M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)
{
    M4READER_AMR_Context* c = ctx(context);
    if (!ready(c, handler) || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = releaseHeld(c, handler->m_streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    const M4OSA_UInt32 requested = M4OSA_UInt32(*time < 0 ? 0 : *time);
    c->unit.CTS = requested;
    c->unit.DTS = requested;
    M4OSA_UInt32 ids[2] = {handler->m_streamId, 0};
    M4OSA_UInt32 reached = 0;
    e = M4AMRR_seek(c->parser, ids, requested, M4AMRR_kSeekPreviousRap, &reached);
    if (e == M4NO_ERROR) {
        *time = M4OSA_Int32(reached);
    }
    return e;
}

M4OSA_ERR M4READER_AMR_reset(M4OSA_Context context, M4_StreamHandler* handler)
{
    M4READER_AMR_Context* c = ctx(context);
    if (!ready(c, handler)) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = releaseHeld(c, handler->m_streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    c->unit.CTS = kBeforeStart;
    c->unit.DTS = kBeforeStart;
    M4OSA_UInt32 ids[2] = {handler->m_streamId, 0};
    M4OSA_UInt32 reached = 0;
    return M4AMRR_seek(c->parser, ids, 0, M4AMRR_kSeekBeginning, &reached);
}

M4OSA_ERR M4READER_AMR_getInterfaces(
    M4READER_MediaType* mediaType, M4READER_GlobalInterface** global, M4READER_DataInterface** data)
{
    if (mediaType == nullptr || global == nullptr || data == nullptr) {
        return M4ERR_PARAMETER;
    }
    *global = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), kComponent, "M4READER_GlobalInterface"));
    if (*global == nullptr) {
        *data = nullptr;
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), kComponent, "M4READER_DataInterface"));
    if (*data == nullptr) {
        M4OSA_free(*global);
        *global = nullptr;
        return M4ERR_ALLOC;
    }
    *mediaType = M4READER_kMediaTypeAMR;
    **global = M4READER_GlobalInterface{.m_pFctCreate = M4READER_AMR_create,
        .m_pFctDestroy = M4READER_AMR_destroy,
        .m_pFctOpen = M4READER_AMR_open,
        .m_pFctOpenFromOpened = M4READER_AMR_openFromOpened,
        .m_pFctClose = M4READER_AMR_close,
        .m_pFctGetOption = M4READER_AMR_getOption,
        .m_pFctSetOption = M4READER_AMR_setOption,
        .m_pFctGetNextStreamHandler = M4READER_AMR_getNextStream,
        .m_pFctFillAuStruct = M4READER_AMR_fillAuStruct,
        .m_pFctStart = nullptr,
        .m_pFctStop = nullptr,
        .m_pFctJump = M4READER_AMR_jump,
        .m_pFctReset = M4READER_AMR_reset,
        .m_pFctGetPrevRapTime = nullptr};
    **data = M4READER_DataInterface{M4READER_AMR_getNextAu, nullptr};
    return M4NO_ERROR;
}
