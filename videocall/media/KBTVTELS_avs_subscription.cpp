// The audio/video subsystem's H.223 writer and reader: their tables registered at creation, the
// instances opened over the buffer manager while a call's media is prepared and closed when it
// stops, and the streams the decoders take from the reader.
#include <cstring>
#include <initializer_list>

#include "KBTVTELS_H223R.h"
#include "KBTVTELS_H223W.h"
#include "KBTVTELS_avs_internal.h"
#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

namespace {

constexpr M4OSA_UInt32 kAvsModule = 0x1011;
#define AVS_TRACE(level, ...) KBTVTELS_TRACE(kAvsModule, (level), __VA_ARGS__)

M4OSA_DataOption as_value(uintptr_t v) { return reinterpret_cast<M4OSA_DataOption>(v); }

M4OSA_Context writer_of(const KBTVTELS_AvsContext* c)
{
    return c->writerData ? c->writerData->pWriterContext : nullptr;
}

M4OSA_Context reader_of(const KBTVTELS_AvsContext* c)
{
    return c->readerData ? c->readerData->m_readerContext : nullptr;
}

// The stream handler the reader hands out next, which must be of the family asked for.
} // namespace

M4OSA_ERR KBTVTELS_avs_readerNextStream(
    KBTVTELS_AvsContext* c, M4OSA_UInt32 family, M4_StreamHandler** out)
{
    M4OSA_UInt32 got = 0xFFFFFFFF;
    M4_StreamHandler* handler = nullptr;
    const M4OSA_ERR err = c->activeReader->m_pFctGetNextStreamHandler(reader_of(c), &got, &handler);
    if (err == M4WAR_NO_MORE_STREAM) {
        AVS_TRACE(1, "AVS: No streams are available with the reader component");
        return err;
    }
    if (M4OSA_ERR_IS_ERROR(err))
        return err;
    if (got != family) {
        AVS_TRACE(1, "AVS: Invalid stream type returned by the reader component");
        return M4ERR_BAD_STREAM_ID;
    }
    *out = handler;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_readerConfiguration(KBTVTELS_AvsContext* c, M4OSA_UInt32 size)
{
    M4OSA_Context r = reader_of(c);
    M4OSA_ERR err
        = c->activeReader->m_pFctSetOption(r, KBTVTELS_kOptionID_VideoDSIinfo, c->readerDsi);
    if (err != M4NO_ERROR) {
        AVS_TRACE(
            1, "AVS: KBTVTELS_kOptionID_VideoDSIinfo could not be set in the reader component");
        return err;
    }
    err = c->activeReader->m_pFctSetOption(r, KBTVTELS_kOptionID_VideoDSIinfoSize, as_value(size));
    if (err != M4NO_ERROR) {
        AVS_TRACE(
            1, "AVS: KBTVTELS_kOptionID_VideoDSIinfoSize could not be set in the reader component");
        return err;
    }
    (void)c->activeReader->m_pFctSetOption(
        r, KBTVTELS_kOptionID_VideoResolution, as_value(c->videoDecoder.frameSize));
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_subscribeReaderAndWriter(KBTVTELS_AvsContext* c)
{
    M4OSA_UInt32 type = 0;
    M4OSA_ERR err = KBTVTELS_H223W_getInterfaces(&type, &c->writerGlobal, &c->writerData);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: H223 writer interface allocation error/warn,0x%x", err);
        return err;
    }
    if (type != KBTVTELS_H223W_WRITER_TYPE) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_registerWriter, Error, invalid MediaType (0x%x)", type);
        AVS_TRACE(1, "AVS: Can't register H223 writer, 0x%x", M4ERR_PARAMETER);
        return M4ERR_PARAMETER;
    }
    err = KBTVTELS_H223R_getInterfaces(&type, &c->readerGlobal, &c->readerData);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: H223 reader interface allocation error");
        return err;
    }
    if (type != KBTVTELS_H223R_MEDIA_TYPE) {
        AVS_TRACE(1, "AVS: KBTVTELS_avs_registerReader, Error, invalid MediaType (0x%x)", type);
        AVS_TRACE(1, "AVS: Can't register H223 reader, 0x%x", M4ERR_PARAMETER);
        return M4ERR_PARAMETER;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_unsubscribeReaderAndWriter(KBTVTELS_AvsContext* c)
{
    void** tables[]
        = {reinterpret_cast<void**>(&c->writerGlobal), reinterpret_cast<void**>(&c->writerData),
            reinterpret_cast<void**>(&c->readerGlobal), reinterpret_cast<void**>(&c->readerData)};
    for (void** table : tables) {
        if (!*table)
            return KBTVTELS_AVS_ERR_NULL_CONTEXT;
        M4OSA_free(*table);
        *table = nullptr;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_internalOpenWriter(KBTVTELS_AvsContext* c)
{
    if (!c->writerGlobal || !c->writerData)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->activeWriter = c->writerGlobal;
    c->writerData->pWriterContext = nullptr;
    M4OSA_Context w = nullptr;
    M4OSA_ERR err
        = c->activeWriter->pFctOpen(&w, nullptr, c->params.buffMgrContext, nullptr, nullptr);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Open writer returned error");
        return err;
    }
    c->writerData->pWriterContext = w;
    static char kName[] = "DHV SW - AVS";
    const M4OSA_ERR named = c->activeWriter->pFctSetOption(w, M4WRITER_kEmbeddedString, kName);
    const M4OSA_ERR versioned
        = c->activeWriter->pFctSetOption(w, M4WRITER_kEmbeddedVersion, as_value(100));
    for (M4OSA_ERR e : {named, versioned}) {
        if (e != M4NO_ERROR && e != M4ERR_BAD_OPTION_ID) {
            AVS_TRACE(1, "AVS: Writer set option returned error/warn 0x%x", e);
            return e;
        }
    }
    err = c->activeWriter->pFctSetOption(w, KBTVTELS_kOptionID_WriterClock,
        reinterpret_cast<M4OSA_DataOption>(c->params.systemClock));
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Setting System Clock Pointer returned error");
        return err;
    }
    c->writerStatus |= 0x1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_internalOpenReader(KBTVTELS_AvsContext* c)
{
    if (!c->readerGlobal || !c->readerData)
        return KBTVTELS_AVS_ERR_NULL_CONTEXT;
    c->activeReader = c->readerGlobal;
    c->readerData->m_readerContext = nullptr;
    M4OSA_Context r = nullptr;
    M4OSA_ERR err = c->activeReader->m_pFctCreate(&r);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Create Reader returned error");
        return err;
    }
    c->readerData->m_readerContext = r;
    err = c->activeReader->m_pFctSetOption(
        r, KBTVTELS_kOptionID_BuffMgrContext, c->params.buffMgrContext);
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: SetOption returned error");
        return err;
    }
    err = c->activeReader->m_pFctSetOption(r, KBTVTELS_kOptionID_ReaderClock,
        reinterpret_cast<M4OSA_DataOption>(c->params.systemClock));
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Setting System Clock Pointer returned error");
        return err;
    }
    if (c->activeReader->m_pFctOpen) {
        err = c->activeReader->m_pFctOpen(r, nullptr);
        if (err != M4NO_ERROR) {
            AVS_TRACE(1, "AVS: Open Reader returned error");
            return err;
        }
    }
    c->readerStatus |= 0x1;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_avs_internalCloseReader(KBTVTELS_AvsContext* c)
{
    M4OSA_Context r = reader_of(c);
    if (!c->activeReader || !r)
        return M4NO_ERROR;
    M4OSA_ERR err = c->activeReader->m_pFctClose(r);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: Close Reader returned error");
    const M4OSA_ERR destroyed = c->activeReader->m_pFctDestroy(r);
    if (destroyed != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Destroy Reader returned error");
        if (err == M4NO_ERROR)
            err = destroyed;
    }
    c->readerData->m_readerContext = nullptr;
    c->readerStatus &= ~0x1u;
    c->activeReader = nullptr;
    c->audioStreamHandler = c->videoStreamHandler = nullptr;
    return err;
}

M4OSA_ERR KBTVTELS_avs_internalCloseWriter(KBTVTELS_AvsContext* c)
{
    M4OSA_Context w = writer_of(c);
    if (!c->activeWriter || !w)
        return M4NO_ERROR;
    const M4OSA_ERR err = c->activeWriter->pFctCloseWrite(w);
    if (err != M4NO_ERROR)
        AVS_TRACE(1, "AVS: Close Writer returned error");
    c->writerData->pWriterContext = nullptr;
    c->writerStatus &= ~0x1u;
    c->activeWriter = nullptr;
    return err;
}

M4OSA_ERR KBTVTELS_avs_readerAudioStream(KBTVTELS_AvsContext* c, M4OSA_UInt32 format)
{
    if (!c->activeReader || !reader_of(c))
        return M4ERR_STATE;
    M4OSA_UInt32 type;
    if (format == 1) {
        type = M4DA_StreamTypeAudioAmrNarrowBand;
    } else if (format == 2) {
        type = M4DA_StreamTypeAudioG7231;
    } else {
        AVS_TRACE(1, "AVS: Audio decode format is wrong, returning M4AVS_MEDIATYPE_NOT_SUPPORTED");
        return M4AVS_MEDIATYPE_NOT_SUPPORTED;
    }
    const M4OSA_ERR err = c->activeReader->m_pFctSetOption(
        reader_of(c), KBTVTELS_kOptionID_AudioStreamType, as_value(type));
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Reader Set option returned error/warn for input audio format %s 0x%x",
            format == 1 ? "AMRNB" : "G7231", err);
        return err;
    }
    return KBTVTELS_avs_readerNextStream(c, M4READER_kMediaFamilyAudio, &c->audioStreamHandler);
}

M4OSA_ERR KBTVTELS_avs_readerVideoStream(KBTVTELS_AvsContext* c)
{
    if (!c->activeReader || !reader_of(c))
        return M4ERR_STATE;
    const M4OSA_UInt32 format = c->videoDecoder.codec;
    if (format != 0 && format != 1) {
        AVS_TRACE(1, "AVS: Video decode format is wrong, returning M4AVS_MEDIATYPE_NOT_SUPPORTED");
        return M4AVS_MEDIATYPE_NOT_SUPPORTED;
    }
    M4OSA_Context r = reader_of(c);
    M4OSA_ERR err
        = c->activeReader->m_pFctSetOption(r, KBTVTELS_kOptionID_VideoStreamType, as_value(format));
    if (err != M4NO_ERROR) {
        AVS_TRACE(1, "AVS: Reader Set option returned error/warn for video decode %s 0x%x",
            format == 0 ? "MPEG4" : "H263", err);
        return err;
    }
    // The reader works on a copy: the negotiated configuration stays to fall back on.
    std::memcpy(c->readerDsi, c->savedDsi, c->savedDsiSize);
    err = KBTVTELS_avs_readerConfiguration(c, c->savedDsiSize);
    if (err != M4NO_ERROR)
        return err;
    return KBTVTELS_avs_readerNextStream(c, M4READER_kMediaFamilyVideo, &c->videoStreamHandler);
}
