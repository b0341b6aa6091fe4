// The ADIF parser (component 362): the adif_header with its program configuration elements,
// access units as a rolling window of 1536 raw bytes topped up behind what the decoder left,
// seeking only to the start.
#include "M4AAC_internal.h"
#include "M4_BitStreamParser.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kComponent = 362;
constexpr M4OSA_UInt32 kTag = 0x41444946;
constexpr M4OSA_UInt32 kHeaderBuffer = 4937;
constexpr M4OSA_UInt32 kWindow = 1536;

struct M4ADIF_Parameters {
    M4OSA_UInt8 nbProgramConfigs;
    M4OSA_UInt32 bitstreamType;
    M4OSA_UInt32 bitrate;
    M4OSA_UInt32 originalCopy;
    M4OSA_UInt32 home;
    M4OSA_UInt32 copyrightIdPresent;
    M4OSA_UInt8 copyrightId[9];
    M4OSA_UInt32 bufferFullness[16];
    M4OSA_UInt32 samplingFrequencyIndex[16];
    M4OSA_UInt32 audioObjectType[16];
    M4AAC_ProgramConfig programConfigs[16];
};

M4ADIF_Context* ctx(M4OSA_Context c)
{
    M4ADIF_Context* a = static_cast<M4ADIF_Context*>(c);
    return a != nullptr && a->tag == kTag ? a : nullptr;
}

// Bits of the header buffer, most significant first; bits past its end read as 0.
struct Bits {
    M4OSA_Context parser;
    M4OSA_UInt32 used = 0;

    M4OSA_UInt32 take(M4OSA_UInt32 n)
    {
        const M4OSA_UInt32 v = M4_BitStreamParser_ShowBits(parser, n);
        (void)M4_BitStreamParser_FlushBits(parser, n); // past the end the bits read as 0
        used += n;
        return v;
    }
    void align()
    {
        if (used % 8 != 0) {
            (void)take(8 - used % 8);
        }
    }
};

void readProgramConfig(Bits& b, M4ADIF_Parameters* p, M4OSA_UInt32 k)
{
    M4AAC_ProgramConfig& c = p->programConfigs[k];
    std::memset(&c, 0, sizeof(c));
    c.m_instanceTag = M4OSA_UInt8(b.take(4));
    p->audioObjectType[k] = b.take(2) + 1;
    p->samplingFrequencyIndex[k] = b.take(4);
    c.m_nbFront = M4OSA_UInt8(b.take(4));
    c.m_nbSide = M4OSA_UInt8(b.take(4));
    c.m_nbBack = M4OSA_UInt8(b.take(4));
    c.m_nbLfe = M4OSA_UInt8(b.take(2));
    c.m_nbAssociated = M4OSA_UInt8(b.take(3));
    c.m_nbCoupling = M4OSA_UInt8(b.take(4));
    c.m_monoMixdownAbsent = b.take(1) == 0;
    if (!c.m_monoMixdownAbsent) {
        c.m_monoMixdownElement = M4OSA_UInt8(b.take(4));
    }
    c.m_stereoMixdownAbsent = b.take(1) == 0;
    if (!c.m_stereoMixdownAbsent) {
        c.m_stereoMixdownElement = M4OSA_UInt8(b.take(4));
    }
    c.m_matrixMixdownAbsent = b.take(1) == 0;
    c.m_pseudoSurroundOff = 1;
    if (!c.m_matrixMixdownAbsent) {
        c.m_matrixMixdownIndex = M4OSA_UInt8(b.take(2));
        c.m_pseudoSurroundOff = b.take(1) == 0;
    }
    // The element list holds 35 entries: further elements are read and dropped.
    M4OSA_UInt32 listed = 0;
    auto add = [&](M4OSA_UInt32 kind, M4OSA_UInt32 count) {
        for (M4OSA_UInt32 i = 0; i < count; i++) {
            M4AAC_Element e{};
            e.m_kind = kind;
            if (kind == M4AAC_kElementLfe) {
                e.m_pair = 2;
            } else {
                e.m_pair = b.take(1);
            }
            e.m_tag = M4OSA_UInt8(b.take(4));
            if (listed < 35) {
                c.m_elements[listed++] = e;
            }
        }
    };
    add(M4AAC_kElementFront, c.m_nbFront);
    add(M4AAC_kElementSide, c.m_nbSide);
    add(M4AAC_kElementBack, c.m_nbBack);
    add(M4AAC_kElementLfe, c.m_nbLfe);
    c.m_nbListed = M4OSA_UInt8(listed);
    for (M4OSA_UInt32 i = 0; i < c.m_nbAssociated; i++) {
        c.m_associated[i] = M4OSA_UInt8(b.take(4));
    }
    for (M4OSA_UInt32 i = 0; i < c.m_nbCoupling; i++) {
        c.m_coupling[i].m_independent = b.take(1);
        c.m_coupling[i].m_tag = M4OSA_UInt8(b.take(4));
    }
    b.align();
    c.m_commentLength = M4OSA_UInt8(b.take(8));
    for (M4OSA_UInt32 i = 0; i < c.m_commentLength; i++) {
        c.m_comment[i] = M4OSA_UInt8(b.take(8));
    }
}

// The adif_header from the buffer; the header length is the bytes up to the end of the last
// element.
M4OSA_ERR decodeHeader(const M4OSA_UInt8* buffer, M4ADIF_Parameters* p, M4OSA_UInt32* length)
{
    if (std::memcmp(buffer, "ADIF", 4) != 0) {
        return M4ERR_ADIF_NO_HEADER;
    }
    M4OSA_Context parser = nullptr;
    if (M4_BitStreamParser_Init(&parser, buffer, kHeaderBuffer) == nullptr) {
        return M4ERR_ALLOC;
    }
    Bits b{parser};
    (void)b.take(32);
    p->copyrightIdPresent = b.take(1);
    if (p->copyrightIdPresent) {
        for (M4OSA_UInt8& byte : p->copyrightId) {
            byte = M4OSA_UInt8(b.take(8));
        }
    }
    p->originalCopy = b.take(1);
    p->home = b.take(1);
    p->bitstreamType = b.take(1);
    p->bitrate = b.take(23);
    p->nbProgramConfigs = M4OSA_UInt8(b.take(4) + 1);
    for (M4OSA_UInt32 k = 0; k < p->nbProgramConfigs; k++) {
        if (p->bitstreamType == 0) {
            p->bufferFullness[k] = b.take(20);
        }
        readProgramConfig(b, p, k);
    }
    M4_BitStreamParser_CleanUp(parser);
    *length = (b.used + 7) / 8;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_openRead(M4OSA_Context* out, M4OSA_Context file, const M4OSA_FileReaderOps* ops)
{
    if (out == nullptr || ops == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = nullptr;
    M4ADIF_Context* c = static_cast<M4ADIF_Context*>(
        M4OSA_malloc(sizeof(M4ADIF_Context), kComponent, "pStreamContext"));
    M4OSA_UInt8* header
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(kHeaderBuffer, kComponent, "ADIFHeader"));
    M4ADIF_Parameters* p = static_cast<M4ADIF_Parameters*>(
        M4OSA_malloc(sizeof(M4ADIF_Parameters), kComponent, "ADIFParameters"));
    M4OSA_ERR e = M4NO_ERROR;
    if (c == nullptr || header == nullptr || p == nullptr) {
        e = M4ERR_ALLOC;
    }
    M4OSA_UInt32 tagSize = 0;
    M4OSA_UInt32 dataSize = 0;
    if (e == M4NO_ERROR) {
        std::memset(c, 0, sizeof(*c));
        std::memset(p, 0, sizeof(*p));
        c->tag = kTag;
        c->contextSize = sizeof(*c);
        c->io = M4AAC_File{ops, file};
        c->state = M4AAC_kStateCreated;
        c->headerLength = kHeaderBuffer;
        e = M4AAC_findTags(c->io, &c->id3, &tagSize);
    }
    if (e == M4NO_ERROR) {
        M4OSA_UInt32 fileSize = 0;
        e = c->io.size(&fileSize);
        const int64_t data = int64_t(fileSize) - tagSize - (c->id3.v1Present ? 128 : 0);
        dataSize = data > 0 ? M4OSA_UInt32(data) : 0;
    }
    if (e == M4NO_ERROR) {
        M4OSA_UInt32 got = 0;
        e = c->io.read(header, kHeaderBuffer, &got);
        if (e == M4NO_ERROR && got < kHeaderBuffer) {
            e = M4WAR_NO_DATA_YET;
        }
    }
    if (e == M4NO_ERROR) {
        e = decodeHeader(header, p, &c->headerLength);
    }
    if (e == M4NO_ERROR) {
        c->params.m_samplingFrequency = MP4AUDIO_SampleRate[p->samplingFrequencyIndex[0]];
        c->params.m_audioObjectType = p->audioObjectType[0];
        c->params.m_channelConfiguration = PCE2AudioConfig(&p->programConfigs[0]);
        c->params.m_frameLengthIndex = 0;
        c->params.m_programConfig = p->programConfigs[0];
        c->bitrate = p->bitrate;
        // A header without a bit rate gives no duration.
        c->duration = p->bitrate != 0 ? M4OSA_Double(uint64_t(dataSize) * 8 / p->bitrate) : 0.0;
        c->state = M4AAC_kStateOpened;
    }
    M4OSA_free(header);
    M4OSA_free(p);
    if (e != M4NO_ERROR) {
        M4OSA_free(c);
        return e;
    }
    *out = c;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_closeRead(M4OSA_Context context)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    c->state = M4AAC_kStateClosed;
    M4OSA_free(c->dataAddress);
    M4AAC_freeDescription(c->streamHandler);
    c->tag = 0;
    M4OSA_free(c);
    return M4NO_ERROR;
}

M4OSA_UInt32 rawStart(const M4ADIF_Context* c)
{
    return c->headerLength + (c->id3.v2Present ? c->id3.v2Length + 10 : 0);
}

M4OSA_ERR M4ADIF_getNextStream(M4OSA_Context context, M4_StreamDescription* out)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->streamHandler != nullptr) {
        return M4WAR_NO_MORE_STREAM;
    }
    M4OSA_UInt32 samples = 0;
    M4OSA_ERR e = M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, &samples);
    if (e == M4NO_ERROR) {
        e = M4AAC_describe(c->params, out, &c->streamHandler, kComponent);
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    c->maxAuSize = kWindow;
    e = c->io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(rawStart(c)));
    if (e != M4NO_ERROR) {
        return e;
    }
    out->duration = M4OSA_UInt32(c->duration * 1000);
    out->averageBitrate = c->bitrate;
    out->maxBitrate = c->bitrate;
    c->streamHandler->duration = out->duration;
    c->streamHandler->averageBitrate = c->bitrate;
    c->streamHandler->maxBitrate = c->bitrate;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_getState(M4OSA_Context context, M4OSA_UInt32* state, M4OSA_UInt32 streamId)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId > 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    *state = c->state;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_getOption(M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4AAC_kOptionID_MaxAuSize:
        *static_cast<M4OSA_UInt32*>(value) = kWindow;
        return M4NO_ERROR;
    case M4AAC_kOptionID_Id3v1:
        return M4AAC_copyTag(
            c->io, c->id3, false, "ID3v1 tag in ADIF", static_cast<M4AAC_TagCopy*>(value));
    case M4AAC_kOptionID_Id3v2:
        return M4AAC_copyTag(
            c->io, c->id3, true, "ID3v2 tag in ADIF", static_cast<M4AAC_TagCopy*>(value));
    default:
        return M4ERR_AAC_NOT_SERVED;
    }
}

M4OSA_ERR M4ADIF_setOption(M4OSA_Context, M4OSA_OptionID, M4OSA_DataOption)
{
    return M4ERR_AAC_NOT_SERVED;
}

M4OSA_ERR M4ADIF_seek(M4OSA_Context context, M4OSA_UInt32* /*streamIds*/, M4OSA_UInt32 time,
    M4OSA_UInt32 /*mode*/, M4OSA_UInt32* reached)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || reached == nullptr) {
        return M4ERR_PARAMETER;
    }
    *reached = 0;
    const M4OSA_UInt32 duration = c->streamHandler != nullptr ? c->streamHandler->duration : 0;
    M4OSA_ERR e = c->io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(rawStart(c)));
    if (time > duration) {
        if (e != M4NO_ERROR) {
            return e;
        }
        c->unitIndex = 0;
        return M4WAR_AAC_SEEK_BEYOND_END;
    }
    if (time == 0) {
        if (e == M4NO_ERROR) {
            c->unitIndex = 0;
        }
        return e;
    }
    c->unitIndex = 0;
    return M4WAR_ADIF_SEEK_START_ONLY;
}

M4OSA_ERR M4ADIF_nextAU(
    M4OSA_Context context, M4OSA_UInt32 streamId, M4_StreamAccessUnit* unit, M4OSA_UInt32 leftover)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId != 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    // More left over than the window holds cannot come from a unit of this parser.
    if (leftover > kWindow) {
        return M4ERR_PARAMETER;
    }
    if (c->dataAddress == nullptr) {
        c->dataAddress = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(kWindow, kComponent, "pStreamContext->m_pDataAddress"));
        if (c->dataAddress == nullptr) {
            return M4ERR_ALLOC;
        }
        leftover = 0;
    } else if (leftover != 0 && leftover != kWindow) {
        std::memmove(c->dataAddress, c->dataAddress + kWindow - leftover, leftover);
    }
    M4OSA_UInt32 got = 0;
    M4OSA_ERR e = c->io.read(c->dataAddress + leftover, kWindow - leftover, &got);
    if (e == M4WAR_NO_MORE_AU || M4OSA_ERR_IS_ERROR(e)) {
        return e;
    }
    if (got == 0) {
        return M4WAR_NO_MORE_AU;
    }
    M4OSA_UInt32 samples = 0;
    if (M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, &samples) != M4NO_ERROR
        || c->params.m_samplingFrequency == 0) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt32 time
        = M4OSA_UInt32(M4OSA_Double(c->unitIndex) * samples / c->params.m_samplingFrequency * 1000);
    c->unitIndex++;
    unit->stream = c->streamHandler;
    unit->dataAddress = c->dataAddress;
    unit->size = leftover + got;
    unit->CTS = time;
    unit->DTS = time;
    unit->attribute = 1;
    c->state = M4AAC_kStateAuHeld;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_freeAU(M4OSA_Context context, M4OSA_UInt32 streamId)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (streamId > 1) {
        return M4ERR_BAD_STREAM_ID;
    }
    c->state = M4AAC_kStateReading;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_startReading(M4OSA_Context context, M4OSA_UInt32* streamIds)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    for (M4OSA_UInt32* id = streamIds; id != nullptr && *id != 0; id++) {
        if (*id != 1) {
            return M4ERR_BAD_STREAM_ID;
        }
    }
    // The window is the data buffer: a smaller one would not hold a unit.
    M4OSA_UInt32 capacity = 0;
    M4OSA_ERR e = M4AAC_startBuffer(
        c->maxAuSize > kWindow ? c->maxAuSize : kWindow, &c->dataAddress, &capacity, kComponent);
    if (e != M4NO_ERROR) {
        return e;
    }
    c->state = M4AAC_kStateReading;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_getNbOfChannels(M4OSA_Context context, M4OSA_UInt32* channels)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || channels == nullptr) {
        return M4ERR_PARAMETER;
    }
    *channels = c->params.m_programConfig.m_nbListed;
    return M4NO_ERROR;
}

M4OSA_ERR M4ADIF_getPcmFrLength(M4OSA_Context context, M4OSA_UInt32* samples)
{
    M4ADIF_Context* c = ctx(context);
    if (c == nullptr || samples == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4AAC_samplesPerFrame(c->params.m_frameLengthIndex, samples);
}

M4OSA_ERR M4ADIF_getVersion(M4_VersionInfo* version)
{
    if (version == nullptr) {
        return M4ERR_PARAMETER;
    }
    *version = M4_VersionInfo{1, 3, 1, 16};
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR M4ADIF_getInterface(M4AAC_ParserInterface* t)
{
    if (t == nullptr) {
        return M4ERR_PARAMETER;
    }
    *t = M4AAC_ParserInterface{M4ADIF_openRead, M4ADIF_closeRead, M4ADIF_getNextStream,
        M4ADIF_getState, M4ADIF_getOption, M4ADIF_setOption, M4ADIF_seek, M4ADIF_nextAU,
        M4ADIF_freeAU, M4ADIF_startReading, M4ADIF_getNbOfChannels, M4ADIF_getPcmFrLength,
        M4ADIF_getVersion};
    return M4NO_ERROR;
}
