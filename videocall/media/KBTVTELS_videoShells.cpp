// The video codec shells over Debian's libavcodec. The encoder shell forces its first frames
// and every requested frame to be intra and moves each coded unit into the H.223 writer; the
// decoder shell takes units from the H.223 reader up to the time asked for (a unit due later
// waits for a later call), decodes them and keeps the last picture for rendering. A unit the
// library cannot decode is skipped: decoding goes on with the next one.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>

#include "KBTVTELS_H223W.h"
#include "KBTVTELS_dbg.h"
#include "KBTVTELS_videoShells.h"
#include "M4OSA_Memory.h"

namespace {

// Passed to M4OSA_malloc with a text label for each block the encoder shell allocates; the
// decoder's blocks carry the next constant instead.
constexpr M4OSA_CoreID kEncoderCore = 306;
constexpr M4OSA_CoreID kDecoderCore = 290;
constexpr M4OSA_UInt32 kShellModule = 0x1014;
// Encoder::forcedIntra counts up to this value, so the first three frames given to enc_encode are
// intra whatever mode the caller asks for.
constexpr M4OSA_UInt32 kForcedIntraFrames = 3;
#define SHELL_TRACE(level, ...) KBTVTELS_TRACE(kShellModule, (level), __VA_ARGS__)

// Frame-rate selectors 1-9 as numerator / denominator.
const int kRateNum[10] = {0, 5, 6, 15, 10, 25, 15, 30, 25, 30};
const int kRateDen[10] = {1, 1, 1, 2, 1, 1, 1, 1, 1, 1};
// The driver's selector index 0-6 in tenths of a frame per second.
const M4OSA_UInt32 kIndexTenths[7] = {25, 50, 60, 75, 100, 125, 150};

// State of one encoder instance, handed out as an opaque context. The shell owns codec, frame,
// packet and header.pBuf and releases them in free_encoder; writer, unit and preprocessContext are
// borrowed from the caller and must outlive the instance.
struct Encoder {
    AVCodecContext* codec;
    AVFrame* frame;
    AVPacket* packet;
    M4WRITER_DataInterface* writer;
    M4WRITER_AccessUnit* unit;
    // Lives inside the instance: the pointer enc_create gives out through its header argument
    // becomes invalid once enc_destroy has run.
    KBTVTELS_M4MP4E_Header header;
    M4VPP_apply_fct preprocess;
    M4OSA_Context preprocessContext;
    M4OSA_UInt32 format, bitRate, forcedIntra, tenths;
    // Set by enc_intra, or by drain when it drops a unit; taken up and cleared by the next
    // enc_encode that reaches the library.
    M4OSA_Bool intraRequested;
    // Number of the next frame, in units of the codec's time base. It is independent of the
    // caller's cts, which goes to the writer unit.
    int64_t pts;
};

// State of one decoder instance. The shell owns the codec, both frames, the packet and the xvga
// block; reader, unit and handler belong to the caller and are used on later calls, so they must
// stay valid until dec_destroy.
struct Decoder {
    AVCodecContext* codec;
    AVFrame* decoded;
    AVFrame* last;
    AVPacket* packet;
    M4READER_DataInterface* reader;
    M4_AccessUnit* unit;
    M4_StreamHandler* handler;
    // The filter dec_render calls: the caller's own or, for the smaller H.263 sizes,
    // KBTVTELS_M4VIFI_H263_xVGA with this decoder as its context.
    KBTVTELS_DecoderOutputFilter output;
    // unitWaiting means that unit holds data fetched but not yet decoded, so the reader must not
    // be called again. newPicture is set by decoding and cleared by rendering, while lastValid
    // stays set from the first decoded picture on.
    M4OSA_Bool renderSwitch, newPicture, unitWaiting, lastValid;
    // For an H.263 picture smaller than the standard size it is coded at (88x72, 160x120,
    // 320x240): the caller's output filter, called through the picture-sized wrapper.
    KBTVTELS_DecoderOutputFilter* xvga;
    // The tuning asked for: post-filter level, enhanced resilience, video-telephony behaviour.
    M4OSA_UInt8 postFilter;
    // Both flags go from 0 to 1 and are not taken back during the life of the decoder.
    M4OSA_Bool resilience, videoTelephony;
};

// Also serves the failure paths of enc_create, so it must cope with an instance whose later
// members are still null.
void free_encoder(Encoder* e)
{
    if (!e)
        return;
    // The library's free functions take the pointer's address, accept a null pointer there and set
    // it to null afterwards.
    avcodec_free_context(&e->codec);
    av_frame_free(&e->frame);
    av_packet_free(&e->packet);
    M4OSA_free(e->header.pBuf);
    // The object was built with placement new in memory from M4OSA_malloc, so the destructor is
    // called by hand and the memory goes back through M4OSA_free; delete would not match the
    // allocation.
    e->~Encoder();
    M4OSA_free(e);
}

// Counterpart of free_encoder, used in the same way by dec_destroy and by the failure paths of
// dec_create.
void free_decoder(Decoder* d)
{
    if (!d)
        return;
    // Frees the extradata copy made in dec_create as well, which is why that copy comes from the
    // library's allocator.
    avcodec_free_context(&d->codec);
    av_frame_free(&d->decoded);
    av_frame_free(&d->last);
    av_packet_free(&d->packet);
    M4OSA_free(d->xvga);
    d->~Decoder();
    M4OSA_free(d);
}

// Copies a plane record's picture into the frame's plane.
void copy_in(AVFrame* f, int index, const M4VIFI_ImagePlane& p)
{
    // Takes the smaller of both sizes, so a larger picture is cut at the right and bottom. A
    // 176x144 picture going into a 128x96 frame copies 128x96 luma samples, and 64x48 for planes 1
    // and 2.
    const int w = std::min<int>(int(p.u_width), index ? f->width / 2 : f->width);
    const int h = std::min<int>(int(p.u_height), index ? f->height / 2 : f->height);
    // Goes row by row because the source stride and the frame's linesize are independent, and
    // either may exceed the visible width.
    for (int y = 0; y < h; ++y)
        std::memcpy(f->data[index] + y * f->linesize[index],
            p.pac_data + p.u_topleft + size_t(y) * p.u_stride, size_t(w));
}

// Moves every unit the library has ready into the writer.
M4OSA_ERR drain(Encoder* e, double cts)
{
    // One frame may yield no unit, one or several, so the loop asks until the library says it
    // needs more input (EAGAIN) or has been flushed to the end (EOF). Both are the normal way out.
    for (;;) {
        const int r = avcodec_receive_packet(e->codec, e->packet);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return M4NO_ERROR;
        if (r < 0)
            return M4MP4E_PROCESS_FRAME_ERROR;
        M4WRITER_AccessUnit* u = e->unit;
        // The writer fills in the unit here: dataAddress is where the bytes go and size is the
        // room there. The same size field is then overwritten with the length really used before
        // pProcessAU.
        M4OSA_ERR err = e->writer->pStartAU(e->writer->pWriterContext, 2, u);
        if (err != M4NO_ERROR) {
            // The packet is reused for the life of the encoder, so its data is released on this
            // way out too.
            av_packet_unref(e->packet);
            return err;
        }
        const auto size = static_cast<M4OSA_UInt32>(e->packet->size);
        if (size > u->size) {
            // More than the writer has room for: the unit is dropped and the next one is intra.
            SHELL_TRACE(
                1, "M4MP4E: unit of %u bytes larger than the writer's room %u", size, u->size);
            // The empty unit still goes through pProcessAU below, so the pStartAU already made
            // gets its matching call. The pictures that follow would refer to one the far end
            // never received, hence the request for an intra frame.
            u->size = 0;
            e->intraRequested = 1;
        } else {
            std::memcpy(u->dataAddress, e->packet->data, size);
            u->size = size;
        }
        // Going through a 64-bit integer makes a time beyond 32 bits wrap: 4294967396.0 becomes
        // 100. A direct conversion of such a double to 32 bits would be undefined. CTS and DTS are
        // equal because no B-frames are coded, so nothing is reordered.
        u->CTS = u->DTS = static_cast<M4OSA_UInt32>(static_cast<int64_t>(cts));
        u->attribute = (e->packet->flags & AV_PKT_FLAG_KEY) ? 1 : 4;
        av_packet_unref(e->packet);
        err = e->writer->pProcessAU(e->writer->pWriterContext, 2, u);
        if (err != M4NO_ERROR)
            return err;
    }
}

// The library's own messages stay out of the call's log; its errors come back as results.
void quiet_library() { av_log_set_level(AV_LOG_QUIET); }

// Checks the parameters, builds the instance, opens the library encoder and allocates the one
// reusable input frame. The instance pointer is null until everything has succeeded, and each
// failure after the allocation releases what was built so far.
M4OSA_ERR enc_create(M4OSA_Context* instance, M4WRITER_DataInterface* writer,
    M4WRITER_AccessUnit* unit, const KBTVTELS_M4MP4E_Params* p, KBTVTELS_M4MP4E_Header** header,
    M4VPP_apply_fct preprocess, M4OSA_Context preprocessContext)
{
    if (!instance || !writer || !unit || !p)
        return M4ERR_PARAMETER;
    *instance = nullptr;
    // Must come before the codec choice below, where whatever is neither MPEG-4 nor H.263 is taken
    // as H.264.
    if (p->format > KBTVTELS_VIDEO_H264) {
        SHELL_TRACE(1,
            "M4MP4E_create: invalid Format (%u), returning "
            "M4MP4E_INVALID_ENCODING_FORMAT_ERROR",
            p->format);
        return M4MP4E_INVALID_ENCODING_FORMAT_ERROR;
    }
    // Keeps the selector within the ten entries of the rate tables, and keeps out entry 0, whose
    // zero rate would make an invalid time base.
    if (p->frameRate == 0 || p->frameRate > 9) {
        SHELL_TRACE(1, "M4MP4E_create: invalid FrameRate (%d), returning M4ERR_PARAMETER",
            static_cast<int>(p->frameRate));
        return M4ERR_PARAMETER;
    }
    // Selectors 5 and 8 both stand for 25 frames per second, which is refused for H.263 but
    // accepted for the other formats.
    if (p->format == KBTVTELS_VIDEO_H263 && (p->frameRate == 5 || p->frameRate == 8)) {
        SHELL_TRACE(1, "M4MP4E_create: invalid H263 FrameRate (%d), returning M4ERR_PARAMETER",
            static_cast<int>(p->frameRate));
        return M4ERR_PARAMETER;
    }
    quiet_library();
    const AVCodec* codec = p->format == KBTVTELS_VIDEO_MPEG4
        ? avcodec_find_encoder(AV_CODEC_ID_MPEG4)
        : p->format == KBTVTELS_VIDEO_H263 ? avcodec_find_encoder(AV_CODEC_ID_H263)
                                           : avcodec_find_encoder_by_name("libx264");
    if (!codec)
        return M4MP4E_CREATE_ENC_ERROR;
    auto* e = static_cast<Encoder*>(
        M4OSA_malloc(sizeof(Encoder), kEncoderCore, "M4MP4E_InternalContext"));
    if (!e) {
        SHELL_TRACE(1,
            "M4MP4E_create: unable to allocate M4MP4E_InternalContext, returning "
            "M4ERR_ALLOC");
        return M4ERR_ALLOC;
    }
    // Value-initialises the raw memory, so the pointers are null and the counters zero before
    // anything can fail and call free_encoder.
    new (e) Encoder{};
    e->writer = writer;
    e->unit = unit;
    e->preprocess = preprocess;
    e->preprocessContext = preprocessContext;
    e->format = p->format;
    e->bitRate = p->bitRate;
    e->codec = avcodec_alloc_context3(codec);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->codec || !e->frame || !e->packet) {
        free_encoder(e);
        return M4ERR_ALLOC;
    }
    AVCodecContext* c = e->codec;
    // The low 16 bits carry the size: 0x000100B0 would give a width of 0xB0, that is 176.
    c->width = int(p->width & 0xFFFF);
    c->height = int(p->height & 0xFFFF);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one frame, so the pts can simply count up by one. Selector 3 gives 2/15 of a
    // second per tick.
    c->time_base = AVRational{kRateDen[p->frameRate], kRateNum[p->frameRate]};
    c->framerate = AVRational{kRateNum[p->frameRate], kRateDen[p->frameRate]};
    c->bit_rate = p->bitRate;
    if (p->bitRate && p->format != KBTVTELS_VIDEO_H264) {
        // The line carries the rate negotiated and little more: the rate control keeps to it
        // over half a second.
        c->rc_max_rate = p->bitRate;
        // Half a second's worth of bits: at 48000 bits per second the buffer is 24000 bits and the
        // tolerance 12000.
        c->rc_buffer_size = int(p->bitRate / 2);
        c->bit_rate_tolerance = int(p->bitRate / 4);
        c->qmax = 31;
    }
    // No B-frames and a single thread keep the library from holding pictures back, so a frame's
    // unit normally comes out in the same enc_encode call and gets that call's cts.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Whole-number division: selector 3 gives 15 / 2 = 7, not 7.5.
    const int fps = std::max(1, kRateNum[p->frameRate] / kRateDen[p->frameRate]);
    // For MPEG-4 the interval is in seconds: 5 at selector 3 gives 5 * 7 = 35 frames. For the
    // other formats it is already a number of frames, and is capped at 150.
    c->gop_size = p->format == KBTVTELS_VIDEO_MPEG4
        ? int(p->intraInterval) * fps
        : int(std::min<M4OSA_UInt32>(p->intraInterval, 150));
    // An interval of 0 does not mean intra frames alone here; it falls back to one every 150
    // frames.
    if (c->gop_size <= 0)
        c->gop_size = 150;
    if (p->format == KBTVTELS_VIDEO_MPEG4)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // the configuration goes ahead of the stream
    if (p->format == KBTVTELS_VIDEO_H264) {
        (void)av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        (void)av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        (void)av_opt_set(c->priv_data, "profile", "baseline", 0);
    }
    if (avcodec_open2(c, codec, nullptr) < 0) {
        SHELL_TRACE(1, "M4MP4E_create: the encoder did not open for %dx%d", c->width, c->height);
        free_encoder(e);
        return M4MP4E_CREATE_ENC_ERROR;
    }
    e->frame->format = c->pix_fmt;
    e->frame->width = c->width;
    e->frame->height = c->height;
    // The library reads format, width and height from the frame to size the buffers, so those are
    // set first. The alignment of 32 may make linesize larger than the width, so code that fills
    // the planes must step by linesize.
    if (av_frame_get_buffer(e->frame, 32) < 0) {
        free_encoder(e);
        return M4ERR_ALLOC;
    }
    // The extradata exists once avcodec_open2 has run with the global header flag. It is copied
    // into a block of the shell's own so that free_encoder can release it with M4OSA_free, apart
    // from the codec context.
    if (p->format == KBTVTELS_VIDEO_MPEG4 && c->extradata_size > 0) {
        e->header.pBuf = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(M4OSA_UInt32(c->extradata_size), kEncoderCore, "m_Header.pBuf"));
        if (!e->header.pBuf) {
            free_encoder(e);
            return M4ERR_ALLOC;
        }
        std::memcpy(e->header.pBuf, c->extradata, size_t(c->extradata_size));
        e->header.Size = M4OSA_UInt32(c->extradata_size);
    }
    if (header)
        *header = &e->header;
    *instance = e;
    return M4NO_ERROR;
}

M4OSA_ERR enc_destroy(M4OSA_Context instance)
{
    free_encoder(static_cast<Encoder*>(instance));
    return M4NO_ERROR;
}

// Does no regulation itself, as the library's rate control works inside the encoder. It just tells
// whether a bit rate was given at creation: 0 yields M4ERR_STATE.
M4OSA_ERR enc_regul(M4OSA_Context instance)
{
    auto* e = static_cast<Encoder*>(instance);
    if (!e || e->bitRate == 0) {
        SHELL_TRACE(1,
            "M4MP4E_regulBitRate: shell bitrate regulation has not been initialized, "
            "returning M4ERR_STATE");
        return M4ERR_STATE;
    }
    return M4NO_ERROR;
}

// Codes one picture and passes the resulting units to the writer with the given cts. Mode 1
// flushes and ignores the picture, mode 2 asks for an intra frame, and other modes leave the
// choice to the pending requests and the library.
M4OSA_ERR enc_encode(
    M4OSA_Context instance, const M4VIFI_ImagePlane* picture, double cts, M4OSA_UInt32 mode)
{
    auto* e = static_cast<Encoder*>(instance);
    if (!e)
        return M4ERR_PARAMETER;
    // A null frame puts the library into draining: drain then runs to EOF, and the encoder takes
    // no further pictures after it.
    if (mode == 1) { // the last frame: flush what the library holds
        (void)avcodec_send_frame(e->codec, nullptr);
        return drain(e, cts);
    }
    if (!picture)
        return M4ERR_PARAMETER;
    // The library may still hold a reference to the previous picture in this frame. This call
    // gives the frame a buffer of its own when that is so; writing without it could change a
    // picture still in use.
    if (av_frame_make_writable(e->frame) < 0)
        return M4ERR_ALLOC;
    // The input filter: the pre-processor makes the encoder's picture in its planes. It only
    // copies pictures of the encoder's size: another one (the QCIF camera in an SQCIF call) is
    // cut to the encoder's size here, as before there was a pre-processor.
    const bool encoderSize = picture[0].u_width == M4OSA_UInt32(e->frame->width)
        && picture[0].u_height == M4OSA_UInt32(e->frame->height);
    // The size test looks at plane 0 alone; the other two planes are taken to be half as wide and
    // half as high. The pre-processor writes straight into the frame's buffers, which spares a
    // copy.
    if (e->preprocess && encoderSize) {
        M4VIFI_ImagePlane out[3];
        for (int i = 0; i < 3; ++i)
            out[i] = M4VIFI_ImagePlane{M4OSA_UInt32(i ? e->frame->width / 2 : e->frame->width),
                M4OSA_UInt32(i ? e->frame->height / 2 : e->frame->height), 0,
                M4OSA_UInt32(e->frame->linesize[i]), e->frame->data[i]};
        const M4OSA_ERR err = e->preprocess(e->preprocessContext, picture, out);
        if (err != M4NO_ERROR) {
            SHELL_TRACE(1,
                "M4MP4E_InputFilter: m_pVideoPreprocessingFunction returns error 0x%x, returning "
                "M4V_ERR",
                err);
            return M4MP4E_PROCESS_FRAME_ERROR;
        }
    } else {
        // The caller's pointer must lead to three consecutive plane records, as all three are
        // read.
        M4VIFI_ImagePlane in[3];
        std::memcpy(in, picture, sizeof in);
        for (int i = 0; i < 3; ++i)
            copy_in(e->frame, i, in[i]);
    }
    const bool intra = mode == 2 || e->intraRequested || e->forcedIntra < kForcedIntraFrames;
    // NONE leaves the picture type to the library, so an intra frame can still come from gop_size
    // without a request.
    e->frame->pict_type = intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    e->frame->key_frame = intra ? 1 : 0;
    e->frame->pts = e->pts++;
    if (intra && e->forcedIntra < kForcedIntraFrames)
        ++e->forcedIntra;
    // Cleared before drain runs: if drain drops an oversized unit it sets the flag again, and that
    // request must last until the next frame.
    e->intraRequested = 0;
    if (avcodec_send_frame(e->codec, e->frame) < 0)
        return M4MP4E_PROCESS_FRAME_ERROR;
    return drain(e, cts);
}

// The option's value is not looked at: the two fragment options are accepted without effect and
// others are refused.
M4OSA_ERR enc_option(M4OSA_Context instance, M4OSA_OptionID option, M4OSA_DataOption)
{
    if (!instance)
        return M4ERR_PARAMETER;
    if (option == KBTVTELS_kOptionID_EncFragmentBufferSize
        || option == KBTVTELS_kOptionID_EncFragmentMode)
        return M4NO_ERROR; // units are always whole here
    SHELL_TRACE(1, "M4ENCODER_setOption: returning M4ERR_BAD_OPTION_ID");
    return M4ERR_BAD_OPTION_ID;
}

// Produces no unit by itself; the request waits for the next picture. Several requests before that
// picture result in one intra frame.
M4OSA_ERR enc_intra(M4OSA_Context instance)
{
    auto* e = static_cast<Encoder*>(instance);
    if (!e)
        return M4ERR_PARAMETER;
    e->intraRequested = 1;
    return M4NO_ERROR;
}

// This index counts differently from the frameRate selector of enc_create: 5 means 12.5 frames per
// second here but 25 there. The upper limit of 6 matches the seven entries of kIndexTenths.
M4OSA_ERR enc_fps(M4OSA_Context instance, M4OSA_UInt32* selector)
{
    auto* e = static_cast<Encoder*>(instance);
    if (!e || !selector || *selector > 6)
        return M4ERR_PARAMETER;
    // The stream's time base stays; the driver paces the frames it gives.
    e->tenths = kIndexTenths[*selector];
    return M4NO_ERROR;
}

// Shared by the MPEG-4 and H.263 entry points, which differ in the type number they report. The
// functions in the table are the same, and enc_create picks the codec from the format in its
// parameters. The table is a fresh block for each call and the shell keeps no pointer to it.
M4OSA_ERR get_encoder_table(M4OSA_UInt32* type, M4ENCODER_GlobalInterface** table, M4OSA_UInt32 t)
{
    if (!type || !table)
        return M4ERR_PARAMETER;
    *table = static_cast<M4ENCODER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4ENCODER_GlobalInterface), kEncoderCore, "M4ENCODER_GlobalInterface"));
    if (!*table) {
        SHELL_TRACE(1,
            "M4MP4E_%s_getInterfaces: unable to allocate M4ENCODER_GlobalInterface, "
            "returning M4ERR_ALLOC",
            t == 0 ? "MPEG4" : "H263");
        return M4ERR_ALLOC;
    }
    **table = M4ENCODER_GlobalInterface{
        enc_create, enc_destroy, enc_regul, enc_encode, enc_option, enc_intra, enc_fps};
    *type = t;
    return M4NO_ERROR;
}

// ---- Decoder ------------------------------------------------------------------------------

M4OSA_ERR dec_create(M4OSA_Context* instance, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void*)
{
    if (!instance || !handler || !reader || !unit)
        return M4ERR_PARAMETER;
    *instance = nullptr;
    const M4OSA_UInt8* dsi = handler->m_pDecoderSpecificInfo;
    // The size is tested first so that bytes 5 and 6 are not read from a shorter configuration.
    // The check comes before the stream type is looked at, so it holds for every type.
    if (dsi && handler->m_decoderSpecificInfoSize >= 7 && dsi[5] == 0x0A && dsi[6] == 0x03)
        return M4DECODER_ERR_CONFIGURATION;
    AVCodecID id;
    bool xvga = false;
    switch (handler->m_streamType) {
    case M4DA_StreamTypeVideoMpeg4:
        id = AV_CODEC_ID_MPEG4;
        break;
    case M4DA_StreamTypeVideoH263: {
        // The standard sizes, and the smaller pictures coded at the next standard size.
        const auto* v = reinterpret_cast<const M4_VideoStreamHandler*>(handler);
        // The cast requires that an H.263 handler really is the start of an M4_VideoStreamHandler.
        // The picture size option and the xVGA wrapper rely on the same thing.
        const M4OSA_UInt32 w = v->m_videoWidth, h = v->m_videoHeight;
        const bool standard
            = (w == 176 && h == 144) || (w == 128 && h == 96) || (w == 352 && h == 288);
        // These three are decoded at the larger size and cut when rendered: 88x72 lies within
        // 128x96, 160x120 within 176x144 and 320x240 within 352x288.
        xvga = (w == 320 && h == 240) || (w == 160 && h == 120) || (w == 88 && h == 72);
        if (!standard && !xvga)
            return M4DECODER_ERR_PICTURE_SIZE;
        id = AV_CODEC_ID_H263;
        break;
    }
    case M4DA_StreamTypeVideoH264:
        id = AV_CODEC_ID_H264;
        break;
    default:
        return M4ERR_PARAMETER;
    }
    quiet_library();
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return M4ERR_STATE;
    auto* d = static_cast<Decoder*>(
        M4OSA_malloc(sizeof(Decoder), kDecoderCore, "KBTVTELS_M4_VideoHandler_Context"));
    if (!d)
        return M4ERR_ALLOC;
    new (d) Decoder{};
    d->reader = reader;
    d->unit = unit;
    d->handler = handler;
    d->renderSwitch = 1;
    *unit = M4_AccessUnit{0, nullptr, 0, 0, 0.0, 0.0, 0, unit->m_maxsize, 48, 0};
    // The block serves as a mark too: a non-null xvga tells the options and the wrapper that the
    // picture is smaller than the decoded frame. Its filter stays null until the caller sets one.
    if (xvga) {
        d->xvga = static_cast<KBTVTELS_DecoderOutputFilter*>(
            M4OSA_malloc(sizeof(KBTVTELS_DecoderOutputFilter), kDecoderCore,
                "Temporary video filter structure to handle H263/xVGA"));
        if (!d->xvga) {
            free_decoder(d);
            return M4ERR_ALLOC;
        }
        *d->xvga = KBTVTELS_DecoderOutputFilter{nullptr, nullptr};
    }
    d->codec = avcodec_alloc_context3(codec);
    d->decoded = av_frame_alloc();
    d->last = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (!d->codec || !d->decoded || !d->last || !d->packet) {
        free_decoder(d);
        return M4ERR_ALLOC;
    }
    d->codec->thread_count = 1;
    // The library may read a little beyond the configuration, so zeroed padding follows the copy.
    // The extradata must be in place before avcodec_open2, which parses it.
    if (id == AV_CODEC_ID_MPEG4 && dsi && handler->m_decoderSpecificInfoSize) {
        const auto n = int(handler->m_decoderSpecificInfoSize);
        d->codec->extradata
            = static_cast<uint8_t*>(av_mallocz(size_t(n) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!d->codec->extradata) {
            free_decoder(d);
            return M4ERR_ALLOC;
        }
        std::memcpy(d->codec->extradata, dsi, size_t(n));
        d->codec->extradata_size = n;
    }
    if (avcodec_open2(d->codec, codec, nullptr) < 0) {
        free_decoder(d);
        return M4ERR_STATE;
    }
    *instance = d;
    return M4NO_ERROR;
}

M4OSA_ERR dec_destroy(M4OSA_Context instance)
{
    free_decoder(static_cast<Decoder*>(instance));
    return M4NO_ERROR;
}

// The caller's buffer must hold four 32-bit words for the version and two for the picture size.
M4OSA_ERR dec_get_option(M4OSA_Context instance, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d || !value)
        return M4ERR_PARAMETER;
    auto* words = static_cast<M4OSA_UInt32*>(value);
    switch (option) {
    case KBTVTELS_kOptionID_DecVersion:
        words[0] = LIBAVCODEC_VERSION_MAJOR;
        words[1] = LIBAVCODEC_VERSION_MINOR;
        words[2] = LIBAVCODEC_VERSION_MICRO;
        words[3] = 16;
        return M4NO_ERROR;
    case KBTVTELS_kOptionID_DecPictureSize:
        if (d->xvga) {
            // The picture's own size, not the standard size it is coded at.
            const auto* v = reinterpret_cast<const M4_VideoStreamHandler*>(d->handler);
            words[0] = v->m_videoWidth;
            words[1] = v->m_videoHeight;
            return M4NO_ERROR;
        }
        // Until the first picture is decoded the size is unknown: it is reported as 0x0 together
        // with an error. The smaller H.263 sizes above come from the handler and are known from
        // the start.
        if (!d->lastValid) {
            words[0] = words[1] = 0;
            return M4ERR_STATE;
        }
        words[0] = M4OSA_UInt32(d->last->width);
        words[1] = M4OSA_UInt32(d->last->height);
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR dec_set_option(M4OSA_Context instance, M4OSA_OptionID option, M4OSA_DataOption value)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d)
        return M4ERR_PARAMETER;
    SHELL_TRACE(3, "option ID is = %x", option);
    switch (option) {
    case KBTVTELS_kOptionID_DecOutputFilter: {
        const auto* f = static_cast<const KBTVTELS_DecoderOutputFilter*>(value);
        // The caller's filter is kept aside in xvga and the wrapper is installed in its place, so
        // dec_render needs no special case for the smaller sizes.
        if (f && f->filter && d->xvga) {
            *d->xvga = *f;
            d->output = KBTVTELS_DecoderOutputFilter{KBTVTELS_M4VIFI_H263_xVGA, d};
            d->renderSwitch = 1;
        } else if (f && f->filter) {
            d->output = *f;
            d->renderSwitch = 1;
        } else {
            // A null value or a record without a function removes the filter, and dec_render goes
            // back to copying planes.
            d->output = KBTVTELS_DecoderOutputFilter{nullptr, nullptr};
            d->renderSwitch = 0;
        }
        return M4NO_ERROR;
    }
    case KBTVTELS_kOptionID_DecDeblocking: {
        const auto* level = static_cast<const M4OSA_UInt8*>(value);
        SHELL_TRACE(3, "deblocking value is = %d", level ? *level : 0);
        const M4OSA_ERR e = KBTVTELS_M4_MPEG4VI_SetPostFilter(d, 3); // whatever the level
        SHELL_TRACE(3, "deblocking return value is = %d", static_cast<int>(e));
        return e;
    }
    case KBTVTELS_kOptionID_DecPostFilterSwitch: {
        const auto* on = static_cast<const M4OSA_UInt8*>(value);
        // Just the value 1 switches the filter on, at level 3; null or another value gives level
        // 0.
        return KBTVTELS_M4_MPEG4VI_SetPostFilter(d, on && *on == 1 ? 3 : 0);
    }
    case KBTVTELS_kOptionID_DecEnhancedResilience:
        return KBTVTELS_M4_MPEG4VI_EnableEnhancedResilience(d);
    case KBTVTELS_kOptionID_DecIsVTApplication:
        return KBTVTELS_M4_MPEG4VI_IsVTApplication(d);
    default:
        SHELL_TRACE(1, "BAD option ID is = %x", option);
        return M4ERR_BAD_OPTION_ID;
    }
}

// Decodes one unit: 0, or the warning for a unit the library refused as damaged (the unit is
// skipped) or for a library that cannot go on.
M4OSA_ERR decode_unit(Decoder* d)
{
    // The packet borrows the reader's memory for this one call. As it is not reference-counted,
    // the library copies what it needs to keep, and the pointer is cleared afterwards so that the
    // packet does not go on pointing at a unit the reader will reuse.
    d->packet->data = d->unit->m_dataAddress;
    d->packet->size = int(d->unit->m_size);
    d->packet->pts = int64_t(d->unit->m_CTS);
    const int sent = avcodec_send_packet(d->codec, d->packet);
    d->packet->data = nullptr;
    d->packet->size = 0;
    // Runs even when the unit was refused, to collect pictures already finished. Of several
    // pictures the newest stays in last.
    while (avcodec_receive_frame(d->codec, d->decoded) == 0) {
        // Moving a reference does not release what the target holds, so the old picture must be
        // let go first or its buffers would leak.
        av_frame_unref(d->last);
        av_frame_move_ref(d->last, d->decoded);
        d->lastValid = 1;
        d->newPicture = 1;
    }
    if (sent >= 0)
        return M4NO_ERROR;
    // Out of memory, or a context that takes no more data: only a new decoder goes on. Any
    // other refusal is the unit's own fault.
    return sent == AVERROR(ENOMEM) || sent == AVERROR_EOF ? M4WAR_DECODER_RESTART
                                                          : M4WAR_DECODER_CORRUPT_FRAME;
}

// With units due at 100, 200 and 300 and a time of 250, the first two are decoded and the third is
// fetched but left waiting. A later call with 300 decodes it without asking the reader first,
// since the test is strictly greater.
M4OSA_ERR dec_decode(M4OSA_Context instance, double* time, M4OSA_UInt8)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d || !time)
        return M4ERR_PARAMETER;
    bool corrupt = false;
    for (;;) {
        if (!d->unitWaiting) {
            const M4OSA_ERR r
                = d->reader->m_pFctGetNextAu(d->reader->m_readerContext, d->handler, d->unit);
            if (r == M4WAR_NO_DATA_YET)
                break;
            // Takes precedence over damage met earlier in the same call: the corrupt warning is
            // not reported then.
            if (r == M4WAR_NO_MORE_AU)
                return M4WAR_NO_MORE_AU;
            if (r != M4NO_ERROR)
                return r == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_STATE;
            d->unitWaiting = 1;
        }
        if (d->unit->m_CTS > *time)
            break; // due later
        // Cleared before decoding, so a refused unit is used up and not tried again on the next
        // call.
        d->unitWaiting = 0;
        const M4OSA_ERR r = decode_unit(d);
        if (r == M4WAR_DECODER_RESTART)
            return r;
        if (r != M4NO_ERROR)
            corrupt = true;
    }
    return corrupt ? M4WAR_DECODER_CORRUPT_FRAME : M4NO_ERROR;
}

// Hands the last decoded picture to the output filter or copies it into the caller's planes.
// Without a new picture it reports that there is none, unless force is set, which draws the last
// one again.
M4OSA_ERR dec_render(M4OSA_Context instance, double*, M4VIFI_ImagePlane* out, M4OSA_UInt8 force)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d || !out)
        return M4ERR_PARAMETER;
    if (!d->lastValid || (!d->newPicture && !force))
        return KBTVTELS_WAR_DEC_NO_NEW_FRAME;
    // Cleared before the output runs, so a picture whose filter fails is not offered again without
    // force.
    d->newPicture = 0;
    M4VIFI_ImagePlane in[3];
    for (int i = 0; i < 3; ++i) {
        in[i].u_width = M4OSA_UInt32(i ? d->last->width / 2 : d->last->width);
        in[i].u_height = M4OSA_UInt32(i ? d->last->height / 2 : d->last->height);
        in[i].u_topleft = 0;
        in[i].u_stride = M4OSA_UInt32(d->last->linesize[i]);
        in[i].pac_data = d->last->data[i];
    }
    // Whatever non-zero result the filter gives, the caller sees M4ERR_PARAMETER.
    if (d->renderSwitch && d->output.filter)
        return d->output.filter(d->output.context, in, out) == 0 ? M4NO_ERROR : M4ERR_PARAMETER;
    // Without a filter the caller's three planes take the picture as it is.
    for (int i = 0; i < 3; ++i) {
        // The copy is limited to the smaller of both planes, so a larger picture loses its right
        // and bottom edges and a smaller one leaves the rest of the caller's plane untouched.
        const M4OSA_UInt32 w = std::min(in[i].u_width, out[i].u_width);
        const M4OSA_UInt32 h = std::min(in[i].u_height, out[i].u_height);
        for (M4OSA_UInt32 y = 0; y < h; ++y)
            std::memcpy(out[i].pac_data + out[i].u_topleft + y * out[i].u_stride,
                in[i].pac_data + y * in[i].u_stride, w);
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTVTELS_M4MP4E_MPEG4_getInterfaces(M4OSA_UInt32* type, M4ENCODER_GlobalInterface** table)
{
    return get_encoder_table(type, table, 0);
}

M4OSA_ERR KBTVTELS_M4MP4E_H263_getInterfaces(M4OSA_UInt32* type, M4ENCODER_GlobalInterface** table)
{
    return get_encoder_table(type, table, 1);
}

M4OSA_ERR KBTVTELS_M4DECODER_MPEG4_getInterface(
    M4OSA_UInt32* type, M4DECODER_VideoInterface** table)
{
    if (!type || !table)
        return M4ERR_PARAMETER;
    *table = static_cast<M4DECODER_VideoInterface*>(
        M4OSA_malloc(sizeof(M4DECODER_VideoInterface), kDecoderCore, "M4DECODER_VideoInterface"));
    if (!*table)
        return M4ERR_ALLOC;
    **table = M4DECODER_VideoInterface{
        dec_create, dec_destroy, dec_get_option, dec_set_option, dec_decode, dec_render};
    *type = 0;
    return M4NO_ERROR;
}

// Installed by dec_set_option as the output filter, with the decoder as its context. It narrows
// the planes and passes them on to the caller's filter.
M4OSA_ERR KBTVTELS_M4VIFI_H263_xVGA(
    M4OSA_Void* instance, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    const auto* d = static_cast<const Decoder*>(instance);
    if (!d || !d->xvga || !d->xvga->filter || !in)
        return M4ERR_PARAMETER;
    // The caller's filter sees the picture's own size at the top left of the decoded frame.
    const auto* v = reinterpret_cast<const M4_VideoStreamHandler*>(d->handler);
    M4VIFI_ImagePlane part[3];
    for (int i = 0; i < 3; ++i) {
        part[i] = in[i];
        // Just the visible size shrinks; stride and start stay those of the decoded frame, so rows
        // are still found correctly. For 160x120 inside 176x144 the parts are 160x120 and 80x60.
        // The minimum keeps the filter inside the frame should the decoded picture be smaller than
        // the handler says.
        part[i].u_width = std::min(i ? v->m_videoWidth / 2 : v->m_videoWidth, in[i].u_width);
        part[i].u_height = std::min(i ? v->m_videoHeight / 2 : v->m_videoHeight, in[i].u_height);
    }
    return d->xvga->filter(d->xvga->context, part, out);
}

// The context must be one made by dec_create, as the cast cannot check it; the same goes for the
// two functions below.
M4OSA_ERR KBTVTELS_M4_MPEG4VI_SetPostFilter(M4OSA_Context instance, M4OSA_UInt8 level)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d)
        return M4ERR_PARAMETER;
    // The library's H.263 and MPEG-4 decoders filter as the stream signals it; the level is
    // only noted.
    d->postFilter = level;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_M4_MPEG4VI_EnableEnhancedResilience(M4OSA_Context instance)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d)
        return M4ERR_PARAMETER;
    // Damaged macroblocks are concealed from their neighbours' motion and deblocked.
    d->codec->error_concealment = FF_EC_GUESS_MVS | FF_EC_DEBLOCK;
    d->resilience = 1;
    return M4NO_ERROR;
}

// Records the flag on the decoder and leaves the codec's settings as they are.
M4OSA_ERR KBTVTELS_M4_MPEG4VI_IsVTApplication(M4OSA_Context instance)
{
    auto* d = static_cast<Decoder*>(instance);
    if (!d)
        return M4ERR_PARAMETER;
    SHELL_TRACE(3, "KBTVTELS_M4_MPEG4VI_IsVTApplication : decoder %p", instance);
    d->videoTelephony = 1;
    return M4NO_ERROR;
}
