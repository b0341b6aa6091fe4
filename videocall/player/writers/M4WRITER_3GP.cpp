// The 3GP writer shell: fills the writer tables with its functions, checks the stream types,
// maps the writer options to the MP4 writer core's and its size warning to the writer's.
#include "M4MP4W_Writer.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

constexpr M4OSA_CoreID kShell = 275;
#define M4WAR_WRITER_STOP_REQ ((M4OSA_ERR)0x41100001)
#define M4ERR_WRITER_UNSUPPORTED_STREAM_TYPE ((M4OSA_ERR)0x81130001)

// The context a caller holds wraps the core's own. openWrite makes it and closeWrite frees it, so
// it must not be used after closing.
struct M4WRITER_3GP_InternalContext {
    M4OSA_Context core;
};

M4WRITER_3GP_InternalContext* shell(M4OSA_Context c)
{
    return static_cast<M4WRITER_3GP_InternalContext*>(c);
}

// Used by startAU and processAU alone: 0x40020001 turns into 0x41100001, and other codes pass
// unchanged. Both are warnings (0x41100001 >> 30 is 1, an error gives 2), so a caller that tests
// for errors alone does not notice the stop request.
M4OSA_ERR warning(M4OSA_ERR e) { return e == M4WAR_MP4W_OVERSIZE ? M4WAR_WRITER_STOP_REQ : e; }

} // namespace

// Once the parameters are accepted, *context stays null until the core has opened, so a caller
// gets a complete context or none. Any core result but M4NO_ERROR, a warning too, counts as a
// failed open and frees the wrapper.
M4OSA_ERR M4WRITER_3GP_openWrite(M4OSA_Context* context, M4OSA_Void* output, M4OSA_Void* writerOps,
    M4OSA_Void* /*temporary*/, M4OSA_Void* /*readerOps*/)
{
    if (context == nullptr || output == nullptr || writerOps == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* s = static_cast<M4WRITER_3GP_InternalContext*>(
        M4OSA_malloc(sizeof(M4WRITER_3GP_InternalContext), kShell,
            reinterpret_cast<const M4OSA_Char*>("M4WRITER_3GP_InternalContext")));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    s->core = nullptr;
    M4OSA_ERR e = M4MP4W_openWrite(&s->core, static_cast<const M4OSA_Char*>(output),
        static_cast<const M4OSA_FileWriterOps*>(writerOps));
    if (e != M4NO_ERROR) {
        M4OSA_free(s);
        return e;
    }
    *context = s;
    return M4NO_ERROR;
}

// Changes the caller's description in place: decoderSpecificInfo arrives pointing to a stream info
// record and leaves pointing to that record's header bytes. Before a second call it has to be
// filled again, or header bytes would be read as a record.
M4OSA_ERR M4WRITER_3GP_addStream(M4OSA_Context context, M4WRITER_StreamDescription* stream)
{
    if (context == nullptr || stream == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4WRITER_3GP_InternalContext* s = shell(context);
    switch (stream->streamType) {
    case M4SYS_kAAC:
    case M4SYS_kAMR:
    case M4SYS_kAMR_WB:
    case M4SYS_kEVRC: {
        auto* info = static_cast<M4WRITER_AudioStreamInfo*>(stream->decoderSpecificInfo);
        stream->streamID = 1;
        stream->decoderSpecificInfoSize = info != nullptr ? info->HeaderSize : 0;
        stream->decoderSpecificInfo = info != nullptr ? info->Header : nullptr;
        return M4MP4W_addStream(s->core, stream);
    }
    case M4SYS_kMPEG_4:
    case M4SYS_kH263:
    case M4SYS_kH264: {
        auto* info = static_cast<M4WRITER_VideoStreamInfo*>(stream->decoderSpecificInfo);
        stream->streamID = 2;
        // Fixes video time at 1000 ticks a second, whatever the caller had set; the audio case
        // above keeps the caller's timeScale.
        stream->timeScale = 1000;
        stream->decoderSpecificInfoSize = info != nullptr ? info->HeaderSize : 0;
        stream->decoderSpecificInfo = info != nullptr ? info->Header : nullptr;
        M4OSA_ERR e = M4MP4W_addStream(s->core, stream);
        // An error has 2 in its top two bits, so after a warning the picture size is still set,
        // and the result of that call is returned.
        if ((e >> 30) == 2 || info == nullptr) {
            return e;
        }
        // Stream 2 is the video id given above, and height comes before width. Both are cut to 16
        // bits, so 65535 is the largest that fits.
        M4MP4W_VideoSize size{2, M4OSA_UInt16(info->height), M4OSA_UInt16(info->width)};
        return M4MP4W_setOption(s->core, M4MP4W_videoSize, &size);
    }
    default:
        return M4ERR_WRITER_UNSUPPORTED_STREAM_TYPE;
    }
}

M4OSA_ERR M4WRITER_3GP_startWriting(M4OSA_Context context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    return M4MP4W_startWriting(shell(context)->core);
}

// The wrapper is freed even when the core's close fails, so the returned error cannot be answered
// by closing the same context again.
M4OSA_ERR M4WRITER_3GP_closeWrite(M4OSA_Context context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4WRITER_3GP_InternalContext* s = shell(context);
    M4OSA_ERR e = s->core != nullptr ? M4MP4W_closeWrite(s->core) : M4NO_ERROR;
    M4OSA_free(s);
    return e;
}

M4OSA_ERR M4WRITER_3GP_startAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    return warning(M4MP4W_startAU(shell(context)->core, streamID, unit));
}

M4OSA_ERR M4WRITER_3GP_processAU(
    M4OSA_Context context, M4OSA_UInt32 streamID, M4WRITER_AccessUnit* unit)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    return warning(M4MP4W_processAU(shell(context)->core, streamID, unit));
}

M4OSA_ERR M4WRITER_3GP_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    if (context == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Context core = shell(context)->core;
    switch (option) {
    case M4WRITER_kMaxAUSize:
        return M4MP4W_setOption(core, M4MP4W_maxAUsize, value);
    case M4WRITER_kMaxChunckSize:
        return M4MP4W_setOption(core, M4MP4W_maxChunkSize, value);
    case M4WRITER_kFileSize:
    case M4WRITER_kFileSizeAudioEstimated:
        return M4ERR_READ_ONLY;
    case M4WRITER_kEmbeddedString: {
        // The length given is 16 whatever the text's own length, so value has to point to at least
        // 16 bytes.
        M4MP4W_memAddr m{16, static_cast<M4OSA_UInt8*>(value)};
        return M4MP4W_setOption(core, M4MP4W_embeddedString, &m);
    }
    case M4WRITER_kEmbeddedVersion: {
        M4WRITER_OptionValue v{0, *static_cast<M4OSA_UInt32*>(value)};
        return M4MP4W_setOption(core, M4MP4W_embeddedVersion, &v);
    }
    case M4WRITER_kIntegrationTag: {
        auto* text = static_cast<M4OSA_UInt8*>(value);
        // Unlike the embedded string, the tag is measured: "abc" gives size 3, without the ending
        // zero, so the text must be zero-terminated.
        M4MP4W_memAddr m{M4OSA_UInt32(std::strlen(reinterpret_cast<const char*>(text))), text};
        return M4MP4W_setOption(core, M4MP4W_integrationTag, &m);
    }
    case M4WRITER_kMaxFileSize:
        return M4MP4W_setOption(core, M4MP4W_maxFileSize, value);
    case M4WRITER_kVideoEndTime:
        return M4MP4W_setOption(core, M4MP4W_setVideoEndTime, value);
    case M4WRITER_kFtypBox:
        return M4MP4W_setOption(core, M4MP4W_setFtypBox, value);
    case M4WRITER_kDSI:
        return M4MP4W_setOption(core, M4MP4W_DSI, value);
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4WRITER_3GP_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    if (context == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Context core = shell(context)->core;
    switch (option) {
    case M4WRITER_kMaxAUSize:
        // The core takes the address of a pointer, here that of the local parameter, so the caller
        // receives what the core writes through the pointer, not a change of the pointer itself.
        return M4MP4W_getOption(core, M4MP4W_maxAUsize, &value);
    case M4WRITER_kMaxChunckSize:
        return M4MP4W_getOption(core, M4MP4W_maxChunkSize, &value);
    case M4WRITER_kFileSize:
    case M4WRITER_kFileSizeAudioEstimated:
        return M4MP4W_getCurrentFileSize(core, static_cast<M4OSA_UInt32*>(value));
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// Hands out both tables or, when either allocation fails, null for both, with writerType left as
// it was. They are two separate blocks, and nothing in this file frees them after success.
M4OSA_ERR M4WRITER_3GP_getInterfaces(
    M4OSA_UInt32* writerType, M4WRITER_GlobalInterface** global, M4WRITER_DataInterface** data)
{
    if (writerType == nullptr || global == nullptr || data == nullptr) {
        return M4ERR_PARAMETER;
    }
    auto* g = static_cast<M4WRITER_GlobalInterface*>(M4OSA_malloc(sizeof(M4WRITER_GlobalInterface),
        kShell, reinterpret_cast<const M4OSA_Char*>("M4WRITER_GlobalInterface")));
    auto* d = static_cast<M4WRITER_DataInterface*>(M4OSA_malloc(sizeof(M4WRITER_DataInterface),
        kShell, reinterpret_cast<const M4OSA_Char*>("M4WRITER_DataInterface")));
    if (g == nullptr || d == nullptr) {
        M4OSA_free(g);
        M4OSA_free(d);
        *global = nullptr;
        *data = nullptr;
        return M4ERR_ALLOC;
    }
    *writerType = 0;
    g->pFctOpen = M4WRITER_3GP_openWrite;
    g->pFctAddStream = M4WRITER_3GP_addStream;
    g->pFctStartWriting = M4WRITER_3GP_startWriting;
    g->pFctCloseWrite = M4WRITER_3GP_closeWrite;
    g->pFctSetOption = M4WRITER_3GP_setOption;
    g->pFctGetOption = M4WRITER_3GP_getOption;
    d->pStartAU = M4WRITER_3GP_startAU;
    d->pProcessAU = M4WRITER_3GP_processAU;
    d->pWriterContext = nullptr;
    *global = g;
    *data = d;
    return M4NO_ERROR;
}
