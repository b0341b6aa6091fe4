// The AAC reader shell (component 267): the content test choosing the ADTS or the ADIF parser,
// the parser's stream as an audio stream handler holding its first access unit, access units,
// jumps, and the tag and per-frame options passed through to the parser.
#include "M4READER_AAC.h"
#include "M4ID3_Parser.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kComponent = 267;

struct M4READER_AAC_Context {
    M4OSA_Context parser;
    M4_AudioStreamHandler* handler;
    M4_StreamAccessUnit unit;
    M4OSA_Int32 longestDuration; // ms
    const M4OSA_FileReaderOps* fileOps;
    M4OSA_UInt32 kind;
    M4AAC_ParserInterface parserTable;
    M4OSA_Context file;
    M4OSA_Bool ownsFile;
};

M4READER_AAC_Context* ctx(M4OSA_Context c) { return static_cast<M4READER_AAC_Context*>(c); }

bool isAdtsStart(const M4OSA_UInt8* b)
{
    return b[0] == 0xFF && (b[1] & 0xF0) == 0xF0 && (b[1] & 0x06) == 0 && (b[2] & 1) == 0
        && (b[2] >> 2 & 0xF) <= 12;
}

void clearParserUnit(M4_StreamAccessUnit* u)
{
    u->dataAddress = nullptr;
    u->size = 0;
    u->CTS = 0;
    u->DTS = 0;
    u->attribute = 0;
    u->nbFrag = 0;
}

void freeUserData(M4_StreamHandler* h)
{
    M4READER_AudioSbrUserdata* u = static_cast<M4READER_AudioSbrUserdata*>(h->m_pUserData);
    if (u != nullptr) {
        M4OSA_free(u->m_pFirstAU);
        M4OSA_free(u->m_pAacDecoderUserConfig);
        M4OSA_free(u);
    }
    h->m_pUserData = nullptr;
}

// Releases a held unit before the parser moves.
M4OSA_ERR releaseHeld(M4READER_AAC_Context* c, M4OSA_UInt32 streamId)
{
    M4OSA_UInt32 state = 0;
    M4OSA_ERR e = c->parserTable.m_pFctGetState(c->parser, &state, streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    if (state == M4AAC_kStateAuHeld) {
        return c->parserTable.m_pFctFreeAU(c->parser, streamId);
    }
    return M4NO_ERROR;
}

bool ready(const M4READER_AAC_Context* c, const M4_StreamHandler* h)
{
    return c != nullptr && c->parser != nullptr && h != nullptr
        && h == reinterpret_cast<const M4_StreamHandler*>(c->handler);
}

} // namespace

M4OSA_ERR M4READER_AAC_create(M4OSA_Context* context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4READER_AAC_Context* c = static_cast<M4READER_AAC_Context*>(
        M4OSA_malloc(sizeof(M4READER_AAC_Context), kComponent, "M4READER_AAC_Context"));
    if (c == nullptr) {
        *context = nullptr;
        return M4ERR_ALLOC;
    }
    std::memset(c, 0, sizeof(*c));
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AAC_destroy(M4OSA_Context context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_free(context);
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AAC_checkContent(M4OSA_Context context)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr || c->fileOps == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt8 head[10] = {};
    M4OSA_UInt32 got = 10;
    M4OSA_ERR e = c->fileOps->readData(c->file, head, &got);
    if (M4OSA_ERR_IS_ERROR(e)) {
        return e;
    }
    M4OSA_UInt32 tagSize = 0;
    (void)M4ID3_getId3v2TagSize(head, sizeof(head), 0, &tagSize); // ten bytes: it cannot fail
    if (tagSize != 0) {
        M4OSA_Int32 skip = M4OSA_Int32(tagSize - 10);
        e = c->fileOps->seek(c->file, M4OSA_kFileSeekCurrent, &skip);
        if (e != M4NO_ERROR) {
            return e;
        }
        std::memset(head, 0, sizeof(head));
        got = 8;
        e = c->fileOps->readData(c->file, head, &got);
        if (M4OSA_ERR_IS_ERROR(e)) {
            return e;
        }
    }
    c->kind = M4READER_AAC_kUnknown;
    for (M4OSA_UInt32 p = 0; p < 4; p++) {
        if (std::memcmp(head + p, "ADIF", 4) == 0) {
            c->kind = M4READER_AAC_kADIF;
        } else if (isAdtsStart(head + p)) {
            c->kind = M4READER_AAC_kADTS;
        }
    }
    switch (c->kind) {
    case M4READER_AAC_kADIF:
        return M4ADIF_getInterface(&c->parserTable);
    case M4READER_AAC_kADTS:
        return M4ADTS_getInterface(&c->parserTable);
    default:
        return M4ERR_READER_AAC_UNKNOWN_CONTENT;
    }
}

M4OSA_ERR M4READER_AAC_openFromOpened(M4OSA_Context context, M4OSA_Context file)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr || c->fileOps == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->file = file;
    c->parser = nullptr;
    c->kind = M4READER_AAC_kUnknown;
    M4OSA_ERR e = M4READER_AAC_checkContent(c);
    if (e == M4NO_ERROR) {
        e = c->parserTable.m_pFctOpenRead(&c->parser, file, c->fileOps);
    }
    // Any answer but success leaves no parser (a short header read answers a warning).
    if (e != M4NO_ERROR) {
        c->parser = nullptr;
        if (c->ownsFile) {
            (void)c->fileOps->closeRead(c->file); // the open's failure is what counts
            c->file = nullptr;
            c->ownsFile = 0;
        }
    }
    return e;
}

M4OSA_ERR M4READER_AAC_open(M4OSA_Context context, M4OSA_Void* fileName)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr || c->fileOps == nullptr || fileName == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->ownsFile = 1;
    M4OSA_Context file = nullptr;
    M4OSA_ERR e
        = c->fileOps->openRead(&file, static_cast<const M4OSA_Char*>(fileName), M4OSA_kFileRead);
    if (e != M4NO_ERROR) {
        c->ownsFile = 0;
        return e;
    }
    return M4READER_AAC_openFromOpened(c, file);
}

M4OSA_ERR M4READER_AAC_close(M4OSA_Context context)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->parser == nullptr) {
        return M4NO_ERROR;
    }
    if (c->handler != nullptr) {
        M4_StreamHandler* h = &c->handler->m_basicProperties;
        M4OSA_UInt32 state = 0;
        M4OSA_ERR e = c->parserTable.m_pFctGetState(c->parser, &state, h->m_streamId);
        if (e != M4NO_ERROR) {
            return e;
        }
        freeUserData(h);
        if (c->unit.dataAddress != nullptr && state == M4AAC_kStateAuHeld) {
            e = c->parserTable.m_pFctFreeAU(c->parser, h->m_streamId);
            if (e != M4NO_ERROR) {
                return e;
            }
        }
        M4OSA_free(h->m_pDecoderSpecificInfo);
        M4OSA_free(c->handler);
        c->handler = nullptr;
    }
    M4OSA_ERR e = c->parserTable.m_pFctCloseRead(c->parser);
    c->parser = nullptr;
    if (c->ownsFile) {
        (void)c->fileOps->closeRead(c->file); // the parser's answer is the result
        c->file = nullptr;
        c->ownsFile = 0;
    }
    return e;
}

M4OSA_ERR M4READER_AAC_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    const bool parser = c->parser != nullptr;
    switch (option) {
    case M4READER_kOptionID_Duration:
        *static_cast<M4OSA_Int32*>(value) = c->longestDuration;
        return M4NO_ERROR;
    case M4READER_kOptionID_Version:
        *static_cast<M4_VersionInfo*>(value) = M4_VersionInfo{1, 3, 1, 16};
        return M4NO_ERROR;
    case M4READER_kOptionID_Bitrate:
        if (c->handler == nullptr) {
            return M4ERR_PARAMETER;
        }
        *static_cast<M4OSA_UInt32*>(value)
            = M4OSA_UInt32(c->handler->m_basicProperties.m_averageBitRate);
        return M4NO_ERROR;
    case M4READER_AAC_kOptionID_Id3v1:
    case M4READER_AAC_kOptionID_Id3v2: {
        if (!parser) {
            return M4ERR_PARAMETER;
        }
        M4AAC_TagCopy copy{};
        M4OSA_ERR e = c->parserTable.m_pFctGetOption(c->parser,
            option == M4READER_AAC_kOptionID_Id3v1 ? M4AAC_kOptionID_Id3v1 : M4AAC_kOptionID_Id3v2,
            &copy);
        M4READER_Buffer* out = static_cast<M4READER_Buffer*>(value);
        out->m_pData = copy.m_pBuffer;
        out->m_uiBufferSize = copy.m_size;
        return e;
    }
    case M4READER_kOptionID_AacBlockCount:
        return parser
            ? c->parserTable.m_pFctGetOption(c->parser, M4AAC_kOptionID_RawDataBlocks, value)
            : M4ERR_PARAMETER;
    case M4READER_kOptionID_AacFrameGap:
        return parser
            ? c->parserTable.m_pFctGetOption(c->parser, M4AAC_kOptionID_ProtectionAbsent, value)
            : M4ERR_PARAMETER;
    case M4READER_kOptionID_Metadata: {
        if (!parser) {
            return M4ERR_PARAMETER;
        }
        M4READER_Id3Tags* out = static_cast<M4READER_Id3Tags*>(value);
        *out = M4READER_Id3Tags{};
        M4AAC_TagCopy v1{};
        M4AAC_TagCopy v2{};
        // A tag that cannot be copied is left out, as a missing one.
        (void)c->parserTable.m_pFctGetOption(c->parser, M4AAC_kOptionID_Id3v1, &v1);
        (void)c->parserTable.m_pFctGetOption(c->parser, M4AAC_kOptionID_Id3v2, &v2);
        out->m_pId3v1 = v1.m_pBuffer;
        out->m_id3v1Size = v1.m_pBuffer != nullptr ? v1.m_size : 0;
        out->m_pId3v2 = v2.m_pBuffer;
        out->m_id3v2Size = v2.m_pBuffer != nullptr ? v2.m_size : 0;
        return out->m_pId3v1 == nullptr && out->m_pId3v2 == nullptr ? M4WAR_READER_AAC_NO_METADATA
                                                                    : M4NO_ERROR;
    }
    case M4READER_AAC_kOptionID_StreamType:
        switch (c->kind) {
        case M4READER_AAC_kADTS:
            *static_cast<M4_StreamType*>(value) = M4DA_StreamTypeAudioAacADTS;
            return M4NO_ERROR;
        case M4READER_AAC_kADIF:
            *static_cast<M4_StreamType*>(value) = M4DA_StreamTypeAudioAacADIF;
            return M4NO_ERROR;
        default:
            *static_cast<M4_StreamType*>(value) = M4DA_StreamTypeAudioAac;
            return M4ERR_READER_AAC_UNKNOWN_CONTENT;
        }
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4READER_AAC_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4READER_kOptionID_FileReaderOps:
        c->fileOps = static_cast<const M4OSA_FileReaderOps*>(value);
        return M4NO_ERROR;
    case M4READER_kOptionID_EstimateBlockSize:
    case M4READER_kOptionID_EstimateBlockCount:
        if (c->kind == M4READER_AAC_kADTS && c->parser != nullptr && value != nullptr) {
            // The parser's answer is not looked at: the estimate keeps its defaults then.
            (void)c->parserTable.m_pFctSetOption(c->parser,
                option == M4READER_kOptionID_EstimateBlockSize
                    ? M4ADTS_kOptionID_EstimateBlockSize
                    : M4ADTS_kOptionID_EstimateBlockCount,
                value);
        }
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4READER_AAC_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_AAC_Context* c = ctx(context);
    if (!ready(c, handler) || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    clearParserUnit(&c->unit);
    unit->m_streamID = handler->m_streamId;
    unit->m_dataAddress = nullptr;
    unit->m_size = 0;
    unit->m_CTS = 0.0;
    unit->m_DTS = 0.0;
    unit->m_attribute = 0;
    unit->m_maxsize = handler->m_maxAUSize;
    unit->m_structSize = 48;
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AAC_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_AAC_Context* c = ctx(context);
    if (!ready(c, handler) || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR e = releaseHeld(c, handler->m_streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    c->unit.nbFrag = 0;
    e = c->parserTable.m_pFctNextAU(c->parser, handler->m_streamId, &c->unit, unit->m_size);
    if (e != M4NO_ERROR) {
        unit->m_size = 0;
        return e;
    }
    unit->m_dataAddress = c->unit.dataAddress;
    unit->m_size = c->unit.size;
    unit->m_CTS = M4OSA_Double(c->unit.CTS);
    unit->m_DTS = M4OSA_Double(c->unit.DTS);
    unit->m_attribute = c->unit.attribute;
    return M4NO_ERROR;
}

namespace {

M4OSA_ERR seekParser(M4READER_AAC_Context* c, M4_StreamHandler* handler, M4OSA_UInt32 time,
    M4OSA_UInt32 mode, M4OSA_UInt32* reached)
{
    M4OSA_ERR e = releaseHeld(c, handler->m_streamId);
    if (e != M4NO_ERROR) {
        return e;
    }
    c->unit.dataAddress = nullptr;
    c->unit.CTS = time;
    c->unit.DTS = time;
    M4OSA_UInt32 ids[2] = {handler->m_streamId, 0};
    return c->parserTable.m_pFctSeek(c->parser, ids, time, mode, reached);
}

} // namespace

M4OSA_ERR M4READER_AAC_jump(M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)
{
    M4READER_AAC_Context* c = ctx(context);
    if (!ready(c, handler) || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 reached = 0;
    M4OSA_ERR e = seekParser(c, handler, M4OSA_UInt32(*time < 0 ? 0 : *time), 17, &reached);
    if (e == M4WAR_ADIF_SEEK_START_ONLY) {
        return M4WAR_AAC_SEEK_BEYOND_END;
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    *time = M4OSA_Int32(reached);
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AAC_reset(M4OSA_Context context, M4_StreamHandler* handler)
{
    M4READER_AAC_Context* c = ctx(context);
    if (!ready(c, handler)) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 reached = 0;
    return seekParser(c, handler, 0, 32, &reached);
}

M4OSA_ERR M4READER_AAC_getNextStream(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)
{
    M4READER_AAC_Context* c = ctx(context);
    if (c == nullptr || c->parser == nullptr || mediaFamily == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4_StreamDescription d{};
    M4OSA_ERR e = c->parserTable.m_pFctGetNextStream(c->parser, &d);
    if (e == M4WAR_NO_MORE_STREAM) {
        M4OSA_UInt32 none = 0;
        (void)c->parserTable.m_pFctStartReading(c->parser, &none); // as the reader tables say
        return M4WAR_NO_MORE_STREAM;
    }
    if (e != M4NO_ERROR) {
        M4OSA_free(d.decoderSpecificInfo);
        return e;
    }
    *mediaFamily = M4READER_kMediaFamilyAudio;
    M4_AudioStreamHandler* a = static_cast<M4_AudioStreamHandler*>(
        M4OSA_malloc(sizeof(M4_AudioStreamHandler), kComponent, "M4_AudioStreamHandler"));
    if (a == nullptr) {
        M4OSA_free(d.decoderSpecificInfo);
        return M4ERR_ALLOC;
    }
    std::memset(a, 0, sizeof(*a));
    c->handler = a;
    M4_StreamHandler* h = &a->m_basicProperties;
    a->m_structSize = 60;
    a->m_samplingFrequency = d.timeScale;
    h->m_pDecoderSpecificInfo = static_cast<M4OSA_UInt8*>(d.decoderSpecificInfo);
    h->m_decoderSpecificInfoSize = M4OSA_Int32(d.decoderSpecificInfoSize);
    e = c->parserTable.m_pFctGetNbOfChannels(c->parser, &a->m_nbChannels);
    if (e == M4NO_ERROR) {
        e = c->parserTable.m_pFctGetPcmFrLength(c->parser, &a->m_byteFrameLength);
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    a->m_byteSampleSize = 2;
    h->m_streamId = d.streamID;
    h->m_duration = M4OSA_Int32(d.duration);
    h->m_averageBitRate = M4OSA_Int32(d.averageBitrate);
    h->m_structSize = 40;
    M4OSA_UInt32 maxSize = 0;
    if (c->parserTable.m_pFctGetOption(c->parser, M4AAC_kOptionID_MaxAuSize, &maxSize)
        != M4NO_ERROR) {
        maxSize = 0;
    }
    h->m_maxAUSize = maxSize;
    h->m_streamType = d.streamType != M4AAC_kStreamTypeAac ? M4DA_StreamTypeUnknown
        : c->kind == M4READER_AAC_kADTS                    ? M4DA_StreamTypeAudioAacADTS
                                                           : M4DA_StreamTypeAudioAacADIF;
    if (h->m_duration > c->longestDuration) {
        c->longestDuration = h->m_duration;
    }
    *handler = h;

    // The stream's first unit, kept in the user data, with the stream back at its start.
    M4READER_AudioSbrUserdata* u = static_cast<M4READER_AudioSbrUserdata*>(
        M4OSA_malloc(sizeof(M4READER_AudioSbrUserdata), kComponent, "M4READER_AudioSbrUserdata"));
    if (u == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memset(u, 0, sizeof(*u));
    h->m_pUserData = u;
    u->m_pFirstAU = static_cast<M4_AccessUnit*>(
        M4OSA_malloc(sizeof(M4_AccessUnit), kComponent, "First AAC AU"));
    u->m_pAacDecoderUserConfig = static_cast<M4OSA_UInt32*>(
        M4OSA_malloc(3 * sizeof(M4OSA_UInt32), kComponent, "m_pAacDecoderUserConfig"));
    if (u->m_pFirstAU == nullptr || u->m_pAacDecoderUserConfig == nullptr) {
        freeUserData(h);
        return M4ERR_ALLOC;
    }
    std::memset(u->m_pFirstAU, 0, sizeof(M4_AccessUnit));
    e = M4READER_AAC_fillAuStruct(c, h, u->m_pFirstAU);
    if (e == M4NO_ERROR) {
        e = M4READER_AAC_getNextAu(c, h, u->m_pFirstAU);
    }
    if (e == M4NO_ERROR) {
        e = M4READER_AAC_reset(c, h);
    }
    if (e != M4NO_ERROR) {
        freeUserData(h);
        return e;
    }
    return M4NO_ERROR;
}

M4OSA_ERR M4READER_AAC_getInterfaces(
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
    *mediaType = M4READER_kMediaTypeAAC;
    **global = M4READER_GlobalInterface{.m_pFctCreate = M4READER_AAC_create,
        .m_pFctDestroy = M4READER_AAC_destroy,
        .m_pFctOpen = M4READER_AAC_open,
        .m_pFctOpenFromOpened = M4READER_AAC_openFromOpened,
        .m_pFctClose = M4READER_AAC_close,
        .m_pFctGetOption = M4READER_AAC_getOption,
        .m_pFctSetOption = M4READER_AAC_setOption,
        .m_pFctGetNextStreamHandler = M4READER_AAC_getNextStream,
        .m_pFctFillAuStruct = M4READER_AAC_fillAuStruct,
        .m_pFctStart = nullptr,
        .m_pFctStop = nullptr,
        .m_pFctJump = M4READER_AAC_jump,
        .m_pFctReset = M4READER_AAC_reset,
        .m_pFctGetPrevRapTime = nullptr};
    **data = M4READER_DataInterface{M4READER_AAC_getNextAu, nullptr};
    return M4NO_ERROR;
}
