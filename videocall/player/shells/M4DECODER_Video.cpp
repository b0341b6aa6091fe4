// The player's video decoder shells over libavcodec: MPEG-4 Part 2 (a unit holding several
// pictures, as a network packet may, decoded picture by picture at the times their own headers
// give) and H.263 (with the scaled-size H.263 formats drawn as the handler's size), and H.264
// from a length-prefixed
// stream and the reader's decoder configuration record, and Windows Media Video 7, 8 and 9 from
// the ASF reader's payloads, gathered into whole frames. Each shell pulls the access units due
// from the reader through its data interface, keeps the last decoded picture and draws it only
// through the output filter it was given.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr M4OSA_CoreID kMpeg4Component = 0x122;
constexpr M4OSA_CoreID kAvcComponent = 0x124;
// The ASF reader's answer at the end of its data.
constexpr M4OSA_ERR kAsfEndOfData = M4OSA_ERR(0x815C0006);
// The largest Windows Media frame gathered (a frame claiming more is dropped).
constexpr M4OSA_UInt32 kWmvMaxFrame = 4u << 20;
constexpr M4OSA_UInt32 kCtsRing = 16;
// A unit is due when its time is at most this much (ms) after the time decoded up to.
constexpr double kDueSlack = 0.001;

// One picture of a unit: its bytes (the headers in front of it included) and its time.
struct Piece {
    M4OSA_UInt32 offset = 0;
    M4OSA_UInt32 size = 0;
    double cts = 0.0;
};

struct Shell {
    bool avc = false;
    bool wmv = false;
    // Windows Media: the frame being gathered from its pieces, its size and time.
    std::vector<uint8_t> frame;
    M4OSA_UInt32 frameSize = 0;
    double frameCts = -1.0;
    M4OSA_UInt8 postProcessing = 255; // its setting, stored only
    AVCodecContext* codec = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* last = nullptr;
    AVPacket* packet = nullptr;
    M4READER_DataInterface* reader = nullptr;
    M4_AccessUnit* unit = nullptr;
    M4_VideoStreamHandler* handler = nullptr;
    M4VIFI_OutputFilterFct filter = nullptr;
    M4OSA_Void* filterContext = nullptr;
    bool renderEnabled = true;
    bool scaled = false;      // an H.263 size drawn from a larger frame
    bool unitWaiting = false; // the fetched unit is due later
    bool waitForRap = false;  // after a jump, decoding starts at a random-access point
    bool haveDecoded = false;
    bool ended = false;         // the reader had no more units
    double lastDecoded = -1.0;  // time of the picture in last
    double lastRendered = -1.0; // time of the picture drawn last
    // H.264: the NAL unit length size and the unit rewritten with start codes.
    M4OSA_UInt8 lengthSize = 4;
    std::vector<uint8_t> annexB;
    M4OSA_UInt32 cts[kCtsRing] = {};
    M4OSA_UInt32 ctsRead = 0, ctsWrite = 0, ctsLast = 0;
    // MPEG-4 visual: the pictures of the fetched unit when it holds more than one, the next to
    // decode, and the stream's clock of picture headers (time increment resolution from the
    // video object layer, the whole seconds of the last reference picture and of the one
    // before it).
    bool mpeg4 = false;
    std::vector<Piece> pieces;
    size_t piece = 0;
    M4OSA_UInt32 resolution = 0;
    int64_t seconds = 0, refSeconds = 0;
};

Shell* shell(M4OSA_Context c) { return static_cast<Shell*>(c); }

void freeShell(Shell* s)
{
    if (s == nullptr) {
        return;
    }
    avcodec_free_context(&s->codec);
    av_frame_free(&s->decoded);
    av_frame_free(&s->last);
    av_packet_free(&s->packet);
    s->~Shell();
    M4OSA_free(s);
}

M4OSA_ERR makeShell(Shell** out, M4_StreamHandler* handler, M4READER_DataInterface* reader,
    M4_AccessUnit* unit, bool avc)
{
    auto* s = static_cast<Shell*>(M4OSA_malloc(sizeof(Shell), avc ? kAvcComponent : kMpeg4Component,
        avc ? "M4_AvcVideoHandler_Context" : "M4_VideoHandler_Context"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    new (s) Shell{};
    s->avc = avc;
    s->reader = reader;
    s->unit = unit;
    s->handler = reinterpret_cast<M4_VideoStreamHandler*>(handler);
    unit->m_streamID = 0;
    unit->m_size = 0;
    unit->m_CTS = unit->m_DTS = 0.0;
    unit->m_attribute = 0;
    s->decoded = av_frame_alloc();
    s->last = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (s->decoded == nullptr || s->last == nullptr || s->packet == nullptr) {
        freeShell(s);
        return M4ERR_ALLOC;
    }
    *out = s;
    return M4NO_ERROR;
}

// Opens the library's decoder with the given configuration bytes.
M4OSA_ERR openCodec(
    Shell* s, AVCodecID id, const uint8_t* config, size_t size, int width = 0, int height = 0)
{
    av_log_set_level(AV_LOG_QUIET);
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr || (s->codec = avcodec_alloc_context3(codec)) == nullptr) {
        return M4ERR_STATE;
    }
    s->codec->thread_count = 1;
    s->codec->width = s->codec->coded_width = width;
    s->codec->height = s->codec->coded_height = height;
    if (config != nullptr && size != 0) {
        s->codec->extradata
            = static_cast<uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (s->codec->extradata == nullptr) {
            return M4ERR_ALLOC;
        }
        std::memcpy(s->codec->extradata, config, size);
        s->codec->extradata_size = int(size);
    }
    return avcodec_open2(s->codec, codec, nullptr) < 0 ? M4ERR_STATE : M4NO_ERROR;
}

// Sends one packet (null: the end of the stream) and keeps the pictures it gives; the answer of
// the library's send.
int sendPacket(Shell* s, const uint8_t* data, size_t size, double cts)
{
    int sent = 0;
    if (data == nullptr) {
        sent = avcodec_send_packet(s->codec, nullptr);
    } else {
        s->packet->data = const_cast<uint8_t*>(data);
        s->packet->size = int(size);
        s->packet->pts = int64_t(cts);
        sent = avcodec_send_packet(s->codec, s->packet);
        s->packet->data = nullptr;
        s->packet->size = 0;
    }
    while (avcodec_receive_frame(s->codec, s->decoded) == 0) {
        av_frame_unref(s->last);
        av_frame_move_ref(s->last, s->decoded);
        s->lastDecoded = double(s->last->pts);
        s->haveDecoded = true;
    }
    return sent;
}

// The unit in H.264 byte-stream form: each length-prefixed NAL unit behind a start code. A NAL
// unit longer than what is left of the unit ends it there.
void toAnnexB(Shell* s, const M4_AccessUnit* u)
{
    s->annexB.clear();
    const uint8_t* p = u->m_dataAddress;
    M4OSA_UInt32 left = u->m_size;
    static const uint8_t kStart[4] = {0, 0, 0, 1};
    while (left > 0) {
        M4OSA_UInt32 length = left;
        if (s->lengthSize != 0) {
            if (left < s->lengthSize) {
                break;
            }
            length = 0;
            // Kept as a loop: the length field is as wide as the stream's configuration says.
            for (M4OSA_UInt32 i = 0; i < s->lengthSize; i++) {
                length = length << 8 | p[i];
            }
            if (left - s->lengthSize < length) {
                break;
            }
            p += s->lengthSize;
            left -= s->lengthSize;
        }
        s->annexB.insert(s->annexB.end(), kStart, kStart + 4);
        s->annexB.insert(s->annexB.end(), p, p + length);
        p += length;
        left -= length;
    }
    const M4OSA_UInt32 ms = M4OSA_UInt32(u->m_CTS);
    if (ms != 0 && ms != s->ctsLast) {
        s->cts[s->ctsWrite] = ms;
        s->ctsWrite = (s->ctsWrite + 1) % kCtsRing;
        s->ctsLast = ms;
    }
}

// Reads an MPEG-4 visual header most significant bit first; bits past the end read as 0.
struct HeaderBits {
    const uint8_t* p;
    size_t size;
    size_t bit = 0;
    uint32_t get(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; i++, bit++) {
            const size_t byte = bit / 8;
            v = v << 1 | (byte < size ? (p[byte] >> (7 - bit % 8)) & 1u : 0u);
        }
        return v;
    }
};

bool isStartCode(const uint8_t* p, size_t left)
{
    return left >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// The start codes that begin a header or a picture of an MPEG-4 visual stream: visual object
// sequence (start and end), user data, group of pictures, visual object, video object, video
// object layer, picture (0xB6).
bool isMpeg4Header(uint8_t code) { return code <= 0x2F || (code >= 0xB0 && code <= 0xB6); }

// The time of a picture whose header (after its start code) is given, in units of the stream's
// time increment resolution, following the stream's clock (the seconds counted by the pictures'
// modulo time base from the last group of pictures).
int64_t pictureTime(Shell* s, const uint8_t* p, size_t size)
{
    HeaderBits b{p, size};
    const uint32_t type = b.get(2); // 2: bidirectional, timed from the reference before the last
    int64_t modulo = 0;
    while (b.get(1) == 1 && b.bit < size * 8) {
        modulo++;
    }
    (void)b.get(1); // marker
    int bits = 1;
    while (bits < 16 && (1u << bits) < s->resolution) {
        bits++;
    }
    const uint32_t increment = b.get(bits);
    int64_t second = 0;
    if (type != 2) {
        s->refSeconds = s->seconds;
        s->seconds += modulo;
        second = s->seconds;
    } else {
        second = s->refSeconds + modulo;
    }
    return second * s->resolution + increment;
}

// Finds the pictures of the fetched MPEG-4 unit: with more than one, each is kept with the
// headers in front of it and the time its header gives against the unit's time, which is the
// first picture's. The video object layers met update the time increment resolution, groups of
// pictures the stream's seconds.
void splitPictures(Shell* s)
{
    s->pieces.clear();
    s->piece = 0;
    const uint8_t* p = s->unit->m_dataAddress;
    const size_t n = p == nullptr ? 0 : s->unit->m_size;
    std::vector<size_t> starts; // the headers' and pictures' start codes, in order
    struct Picture {
        size_t start; // index in starts
        double seconds;
    };
    std::vector<Picture> pictures;
    bool timed = true;
    // One pass in stream order: a header counts for the pictures after it only.
    for (size_t i = 0; i + 4 <= n; i++) {
        if (!isStartCode(p + i, n - i) || !isMpeg4Header(p[i + 3])) {
            continue;
        }
        starts.push_back(i);
        const uint8_t code = p[i + 3];
        if (code >= 0x20 && code <= 0x2F) {
            M4DECODER_MPEG4_DecoderConfigInfo info{};
            M4DECODER_VideoSize size{};
            (void)M4DECODER_EXTERNAL_ParseVideoDSI(p + i, M4OSA_UInt32(n - i), &info, &size);
            if (info.uiTimeScale != 0) {
                s->resolution = info.uiTimeScale;
            }
        } else if (code == 0xB3) {
            HeaderBits b{p + i + 4, n - i - 4};
            const int64_t hours = b.get(5), minutes = b.get(6);
            (void)b.get(1);
            s->seconds = s->refSeconds = hours * 3600 + minutes * 60 + b.get(6);
        } else if (code == 0xB6) {
            timed = timed && s->resolution != 0;
            const int64_t t = pictureTime(s, p + i + 4, n - i - 4);
            pictures.push_back(
                {starts.size() - 1, s->resolution != 0 ? double(t) / s->resolution : 0.0});
        }
        i += 3;
    }
    if (pictures.size() < 2 || !timed) {
        return; // one picture (or no clock to time the others): the unit goes whole
    }
    for (size_t k = 0; k < pictures.size(); k++) {
        Piece piece;
        // A picture's bytes begin after the one before it, at the first header that follows.
        piece.offset = k == 0 ? 0 : M4OSA_UInt32(starts[pictures[k - 1].start + 1]);
        // In whole microseconds, as times are compared (a sum of two thirds of a millisecond
        // and a third is one).
        const double ms = s->unit->m_CTS + (pictures[k].seconds - pictures[0].seconds) * 1000.0;
        piece.cts = std::round(ms * 1000.0) / 1000.0;
        s->pieces.push_back(piece);
    }
    for (size_t k = 0; k < s->pieces.size(); k++) {
        const size_t end = k + 1 < s->pieces.size() ? s->pieces[k + 1].offset : n;
        s->pieces[k].size = M4OSA_UInt32(end - s->pieces[k].offset);
    }
}

// Adds the unit, a piece of a Windows Media frame whose whole size its maximum-size field gives,
// to the frame being gathered; true when the frame is whole (it is then in s->frame, padded
// for the library). A piece of another time starts a new frame, dropping an unfinished one; a
// piece that would overrun its frame drops the frame.
bool gatherWmv(Shell* s)
{
    const M4_AccessUnit* u = s->unit;
    // The reader stamps the first payload after a reset 0 whatever its frame's time: a frame
    // begun at 0 goes on with the pieces of its size that follow, and takes their time.
    const bool goesOn = !s->frame.empty()
        && (u->m_CTS == s->frameCts || (s->frameCts == 0.0 && u->m_maxsize == s->frameSize));
    if (!goesOn) {
        s->frame.clear();
        s->frameSize = std::max(u->m_maxsize, u->m_size);
    }
    s->frameCts = u->m_CTS;
    if (s->frameSize > kWmvMaxFrame || u->m_size > s->frameSize - s->frame.size()) {
        s->frame.clear();
        s->frameCts = -1.0;
        return false;
    }
    s->frame.insert(s->frame.end(), u->m_dataAddress, u->m_dataAddress + u->m_size);
    if (s->frame.size() < s->frameSize || s->frameSize == 0) {
        return false;
    }
    s->frame.resize(s->frameSize + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    return true;
}

// Decodes the units due up to the time; writes back the time of the last decoded picture.
M4OSA_ERR decodeUpTo(Shell* s, M4OSA_Double* time, M4OSA_Bool jump)
{
    if (jump) {
        avcodec_flush_buffers(s->codec);
        s->unitWaiting = false;
        s->waitForRap = true;
        s->unit->m_size = 0;
        s->haveDecoded = false;
        s->lastDecoded = s->lastRendered = -1.0;
        s->ended = false;
        s->frame.clear();
        s->frameCts = -1.0;
        s->pieces.clear();
        s->piece = 0;
    }
    if (s->ended) {
        return M4WAR_NO_MORE_AU;
    }
    M4OSA_ERR result = M4NO_ERROR;
    bool decodedNow = false;
    for (;;) {
        if (!s->unitWaiting) {
            const M4OSA_ERR r = s->reader->m_pFctGetNextAu(
                s->reader->m_readerContext, &s->handler->m_basicProperties, s->unit);
            if (r == M4WAR_NO_DATA_YET) {
                result = decodedNow ? M4NO_ERROR : M4WAR_NO_DATA_YET;
                break;
            }
            if (r == M4WAR_NO_MORE_AU || (s->wmv && r == kAsfEndOfData)) {
                // What the library still holds; the end is answered once nothing was decoded.
                (void)sendPacket(s, nullptr, 0, 0);
                s->ended = true;
                result = decodedNow ? M4NO_ERROR : M4WAR_NO_MORE_AU;
                break;
            }
            if (r != M4NO_ERROR) {
                result = r;
                break;
            }
            s->unitWaiting = true;
            if (s->mpeg4) {
                splitPictures(s);
            }
        }
        // The unit, or its next picture when it holds several.
        const Piece* piece = s->piece < s->pieces.size() ? &s->pieces[s->piece] : nullptr;
        // Due up to a microsecond after the time: times computed two ways differ by rounding.
        if ((piece != nullptr ? piece->cts : s->unit->m_CTS) > *time + kDueSlack) {
            break; // due later
        }
        if (piece == nullptr || ++s->piece == s->pieces.size()) {
            s->unitWaiting = false; // the next call fetches the next unit
        }
        if (s->wmv) {
            // The ASF reader jumps onto key frames and marks none: no wait after a jump.
            s->waitForRap = false;
            if (!gatherWmv(s)) {
                continue;
            }
            (void)sendPacket(s, s->frame.data(), s->frameSize, s->frameCts);
            s->frame.clear();
            decodedNow = true;
            continue;
        }
        if (s->waitForRap) {
            if (s->unit->m_attribute != M4SYS_kFragAttrOk) {
                continue;
            }
            s->waitForRap = false;
        }
        int sent = 0;
        if (s->avc) {
            toAnnexB(s, s->unit);
            sent = sendPacket(s, s->annexB.data(), s->annexB.size(), s->unit->m_CTS);
        } else if (piece != nullptr) {
            sent = sendPacket(s, s->unit->m_dataAddress + piece->offset, piece->size, piece->cts);
        } else {
            sent = sendPacket(s, s->unit->m_dataAddress, s->unit->m_size, s->unit->m_CTS);
        }
        decodedNow = true;
        // A unit the library refuses is skipped (the MPEG-4 kit's damaged-unit answer); the
        // H.264 shell reports it as a warning with the library's code.
        if (sent < 0 && s->avc && sent != AVERROR_INVALIDDATA) {
            result = M4OSA_ERR(0x41240000u | (M4OSA_UInt32(-sent) & 0xFFFFu));
            break;
        }
    }
    if (s->haveDecoded) {
        *time = s->lastDecoded;
    }
    return result;
}

M4OSA_ERR renderLast(Shell* s, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force)
{
    if (!s->renderEnabled || s->filter == nullptr) {
        return M4NO_ERROR; // nothing drawn without an output filter
    }
    if (!s->haveDecoded || (!force && s->lastDecoded == s->lastRendered)) {
        if (s->haveDecoded) {
            *time = s->lastDecoded;
        }
        return M4WAR_VIDEORENDERER_NO_NEW_FRAME;
    }
    M4VIFI_ImagePlane in[3];
    for (int i = 0; i < 3; i++) {
        in[i].u_width = M4OSA_UInt32(i != 0 ? s->last->width / 2 : s->last->width);
        in[i].u_height = M4OSA_UInt32(i != 0 ? s->last->height / 2 : s->last->height);
        in[i].u_topleft = 0;
        in[i].u_stride = M4OSA_UInt32(s->last->linesize[i]);
        in[i].pac_data = s->last->data[i];
    }
    const M4OSA_ERR e
        = s->scaled ? M4VIFI_H263_xVGA(s, in, out) : s->filter(s->filterContext, in, out);
    *time = s->lastDecoded;
    s->lastRendered = s->lastDecoded;
    return e;
}

M4OSA_ERR version(M4OSA_DataOption value)
{
    *static_cast<M4_VersionInfo*>(value) = M4_VersionInfo{
        LIBAVCODEC_VERSION_MAJOR, LIBAVCODEC_VERSION_MINOR, LIBAVCODEC_VERSION_MICRO, 16};
    return M4NO_ERROR;
}

M4OSA_ERR getTable(M4DECODER_VideoType* type, M4DECODER_VideoInterface** table,
    const M4DECODER_VideoInterface& filled, M4DECODER_VideoType kind, const char* label)
{
    if (type == nullptr || table == nullptr) {
        return M4ERR_PARAMETER;
    }
    *table = static_cast<M4DECODER_VideoInterface*>(M4OSA_malloc(
        sizeof(M4DECODER_VideoInterface), kind == 0 ? kMpeg4Component : kAvcComponent, label));
    if (*table == nullptr) {
        return M4ERR_ALLOC;
    }
    **table = filled;
    *type = kind;
    return M4NO_ERROR;
}

} // namespace

// ---- MPEG-4 / H.263 ------------------------------------------------------------------------

M4OSA_ERR M4DECODER_MPEG4_getInterface(M4DECODER_VideoType* type, M4DECODER_VideoInterface** table)
{
    return getTable(type, table,
        M4DECODER_VideoInterface{M4DECODER_MPEG4_create, M4DECODER_MPEG4_destroy,
            M4DECODER_MPEG4_getOption, M4DECODER_MPEG4_setOption, M4DECODER_MPEG4_decode,
            M4DECODER_MPEG4_render},
        M4DECODER_kVideoTypeMPEG4, "M4DECODER_VideoInterface");
}

M4OSA_ERR M4DECODER_MPEG4_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void*)
{
    if (context == nullptr || handler == nullptr || reader == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* v = reinterpret_cast<M4_VideoStreamHandler*>(handler);
    const M4_StreamType type = handler->m_streamType;
    bool scaled = false;
    if (type == M4DA_StreamTypeVideoH263) {
        if (handler->m_pDecoderSpecificInfo != nullptr && handler->m_decoderSpecificInfoSize > 6
            && handler->m_pDecoderSpecificInfo[6] != 0) {
            return M4ERR_DECODER_H263_PROFILE_NOT_SUPPORTED;
        }
        const M4OSA_UInt32 w = v->m_videoWidth, h = v->m_videoHeight;
        const bool plain
            = (w == 176 && h == 144) || (w == 128 && h == 96) || (w == 352 && h == 288);
        scaled = (w == 88 && h == 72) || (w == 160 && h == 120) || (w == 320 && h == 240);
        if (!plain && !scaled) {
            return M4ERR_DECODER_H263_NOT_BASELINE;
        }
    } else if (type != M4DA_StreamTypeVideoMpeg4
        && !(
            type >= M4DA_StreamTypeVideoMpeg4Compat0 && type <= M4DA_StreamTypeVideoMpeg4Compat3)) {
        return M4ERR_PARAMETER;
    }
    Shell* s = nullptr;
    if (M4OSA_ERR e = makeShell(&s, handler, reader, unit, false); e != M4NO_ERROR) {
        return e;
    }
    s->scaled = scaled;
    const bool h263 = type == M4DA_StreamTypeVideoH263;
    s->mpeg4 = !h263;
    if (s->mpeg4 && handler->m_pDecoderSpecificInfo != nullptr
        && handler->m_decoderSpecificInfoSize > 0) {
        M4DECODER_MPEG4_DecoderConfigInfo info{};
        M4DECODER_VideoSize size{};
        (void)M4DECODER_EXTERNAL_ParseVideoDSI(handler->m_pDecoderSpecificInfo,
            M4OSA_UInt32(handler->m_decoderSpecificInfoSize), &info, &size);
        s->resolution = info.uiTimeScale;
    }
    const M4OSA_ERR e = openCodec(s, h263 ? AV_CODEC_ID_H263 : AV_CODEC_ID_MPEG4,
        h263 ? nullptr : handler->m_pDecoderSpecificInfo,
        h263 ? 0 : size_t(handler->m_decoderSpecificInfoSize));
    if (e != M4NO_ERROR) {
        freeShell(s);
        return e;
    }
    // The size found in the configuration wins over the file's.
    if (!h263 && s->codec->width > 0 && s->codec->height > 0) {
        v->m_videoWidth = M4OSA_UInt32(s->codec->width);
        v->m_videoHeight = M4OSA_UInt32(s->codec->height);
    }
    *context = s;
    return M4NO_ERROR;
}

M4OSA_ERR M4DECODER_MPEG4_destroy(M4OSA_Context context)
{
    freeShell(shell(context));
    return M4NO_ERROR;
}

M4OSA_ERR M4DECODER_MPEG4_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    Shell* s = shell(context);
    if (s == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4DECODER_kOptionID_Version:
        return version(value);
    case M4DECODER_kOptionID_VideoSize: {
        auto* size = static_cast<M4DECODER_VideoSize*>(value);
        if (s->scaled) {
            *size = M4DECODER_VideoSize{s->handler->m_videoWidth, s->handler->m_videoHeight};
            return M4NO_ERROR;
        }
        const int w = s->haveDecoded ? s->last->width : s->codec->width;
        const int h = s->haveDecoded ? s->last->height : s->codec->height;
        if (w <= 0 || h <= 0) {
            *size = M4DECODER_VideoSize{0, 0};
            return M4ERR_STATE;
        }
        *size = M4DECODER_VideoSize{M4OSA_UInt32(w), M4OSA_UInt32(h)};
        return M4NO_ERROR;
    }
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4DECODER_MPEG4_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    Shell* s = shell(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4DECODER_kOptionID_OutputFilter: {
        const auto* f = static_cast<const M4DECODER_OutputFilter*>(value);
        if (f == nullptr || f->m_pFilterFunction == nullptr) {
            s->renderEnabled = false;
            return M4NO_ERROR;
        }
        s->filter = reinterpret_cast<M4VIFI_OutputFilterFct>(f->m_pFilterFunction);
        s->filterContext = f->m_pFilterUserData;
        s->renderEnabled = true;
        return M4NO_ERROR;
    }
    case M4DECODER_kOptionID_DeblockingFilter: {
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        // The library applies no post filter: off is taken, on is refused as not supported.
        const M4OSA_UInt8 on = *static_cast<const M4OSA_UInt8*>(value);
        return on == 0 ? M4NO_ERROR : on == 1 ? M4WAR_DECODER_NO_POSTFILTER : M4ERR_PARAMETER;
    }
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4DECODER_MPEG4_decode(M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump)
{
    Shell* s = shell(context);
    if (s == nullptr || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    return decodeUpTo(s, time, jump);
}

M4OSA_ERR M4DECODER_MPEG4_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force)
{
    Shell* s = shell(context);
    if (s == nullptr || time == nullptr || out == nullptr) {
        return M4ERR_PARAMETER;
    }
    return renderLast(s, time, out, force);
}

M4OSA_ERR M4VIFI_H263_xVGA(M4OSA_Void* context, const M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    Shell* s = shell(context);
    M4VIFI_ImagePlane part[3];
    for (int i = 0; i < 3; i++) {
        part[i] = in[i];
        part[i].u_width = i != 0 ? s->handler->m_videoWidth / 2 : s->handler->m_videoWidth;
        part[i].u_height = i != 0 ? s->handler->m_videoHeight / 2 : s->handler->m_videoHeight;
        part[i].u_width = part[i].u_width < in[i].u_width ? part[i].u_width : in[i].u_width;
        part[i].u_height = part[i].u_height < in[i].u_height ? part[i].u_height : in[i].u_height;
    }
    return s->filter(s->filterContext, part, out);
}

// ---- H.264 ---------------------------------------------------------------------------------

M4OSA_ERR M4DECODER_AVC_getInterface(M4DECODER_VideoType* type, M4DECODER_VideoInterface** table)
{
    return getTable(type, table,
        M4DECODER_VideoInterface{M4DECODER_VIAVC_create, M4DECODER_VIAVC_destroy,
            M4DECODER_VIAVC_getOption, M4DECODER_VIAVC_setOption, M4DECODER_VIAVC_decode,
            M4DECODER_VIAVC_render},
        M4DECODER_kVideoTypeAVC, "M4DECODER_AVC_getInterface");
}

M4OSA_ERR M4DECODER_VIAVC_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void*)
{
    if (context == nullptr || handler == nullptr || reader == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    const auto* config
        = reinterpret_cast<const M4_AvcDecoderSpecificInfo*>(handler->m_pDecoderSpecificInfo);
    if (config == nullptr
        || handler->m_decoderSpecificInfoSize < M4OSA_Int32(sizeof(M4_AvcDecoderSpecificInfo))) {
        return M4ERR_DECODER_AVC_NO_CONFIGURATION;
    }
    Shell* s = nullptr;
    if (M4OSA_ERR e = makeShell(&s, handler, reader, unit, true); e != M4NO_ERROR) {
        return e;
    }
    s->lengthSize = config->m_lengthSize;
    // Every sequence parameter set, then every picture parameter set, as the library's
    // configuration in byte-stream form.
    std::vector<uint8_t> sets;
    for (int kind = 0; kind < 2; kind++) {
        const M4_ParameterSetEntry* e
            = kind == 0 ? config->m_pSequenceParameterSets : config->m_pPictureParameterSets;
        const M4OSA_UInt32 n = kind == 0 ? config->m_numOfSequenceParameterSets
                                         : config->m_numOfPictureParameterSets;
        for (M4OSA_UInt32 i = 0; e != nullptr && i < n; i++) {
            static const uint8_t kStart[4] = {0, 0, 0, 1};
            sets.insert(sets.end(), kStart, kStart + 4);
            sets.insert(
                sets.end(), e[i].m_pParameterSetUnit, e[i].m_pParameterSetUnit + e[i].m_length);
        }
    }
    const M4OSA_ERR e = openCodec(s, AV_CODEC_ID_H264, sets.data(), sets.size());
    if (e != M4NO_ERROR) {
        freeShell(s);
        return e == M4ERR_STATE ? M4OSA_ERR(0x41240000u | 0x400u) : e;
    }
    *context = s;
    return M4NO_ERROR;
}

M4OSA_ERR M4DECODER_VIAVC_destroy(M4OSA_Context context)
{
    return M4DECODER_MPEG4_destroy(context);
}

M4OSA_ERR M4DECODER_VIAVC_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    Shell* s = shell(context);
    if (s == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4DECODER_kOptionID_Version:
        return version(value);
    case M4DECODER_kOptionID_VideoSize: {
        auto* size = static_cast<M4DECODER_VideoSize*>(value);
        if (!s->haveDecoded) {
            return M4WAR_NO_DATA_YET;
        }
        *size = M4DECODER_VideoSize{M4OSA_UInt32(s->last->width), M4OSA_UInt32(s->last->height)};
        return M4NO_ERROR;
    }
    case M4DECODER_kOptionID_NextRenderedTime:
        *static_cast<M4OSA_UInt32*>(value) = s->cts[s->ctsRead];
        s->ctsRead = (s->ctsRead + 1) % kCtsRing;
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

M4OSA_ERR M4DECODER_VIAVC_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    Shell* s = shell(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4DECODER_kOptionID_OutputFilter: {
        const auto* f = static_cast<const M4DECODER_OutputFilter*>(value);
        s->filter = f == nullptr ? nullptr
                                 : reinterpret_cast<M4VIFI_OutputFilterFct>(f->m_pFilterFunction);
        s->filterContext = f == nullptr ? nullptr : f->m_pFilterUserData;
        return M4NO_ERROR;
    }
    case M4DECODER_kOptionID_DeblockingFilter:
        return M4NO_ERROR;
    default:
        return M4ERR_DECODER_OPTION;
    }
}

// Decoding and drawing go as in the MPEG-4 shell; the shell's kind picks the unit's form.
M4OSA_ERR M4DECODER_VIAVC_decode(M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump)
{
    return M4DECODER_MPEG4_decode(context, time, jump);
}

M4OSA_ERR M4DECODER_VIAVC_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force)
{
    return M4DECODER_MPEG4_render(context, time, out, force);
}

// ---- Windows Media Video -------------------------------------------------------------------

M4OSA_ERR M4DECODER_WMV_getInterface(M4DECODER_VideoType* type, M4DECODER_VideoInterface** table)
{
    return getTable(type, table,
        M4DECODER_VideoInterface{M4VIDEC_WMV_create, M4VIDEC_WMV_destroy, M4VIDEC_WMV_getOption,
            M4VIDEC_WMV_setOption, M4VIDEC_WMV_decode, M4VIDEC_WMV_render},
        M4DECODER_kVideoTypeWMV, "M4DECODER_VideoInterface");
}

M4OSA_ERR M4VIDEC_WMV_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void*)
{
    if (context == nullptr || handler == nullptr || reader == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    if (handler->m_streamType != M4DA_StreamTypeVideoWmv) {
        return M4ERR_PARAMETER;
    }
    // The configuration is a bitmap-information header (its size, width, height, and the
    // FourCC at byte 16), the codec's own bytes behind its 40 bytes.
    const M4OSA_UInt8* config = handler->m_pDecoderSpecificInfo;
    const M4OSA_UInt32 size = M4OSA_UInt32(std::max(handler->m_decoderSpecificInfoSize, 0));
    if (config == nullptr || size < 40) {
        return M4ERR_DECODER_WMV_INIT;
    }
    const M4OSA_Int32 width = M4OSA_Int32(zjx::load_le32(config + 4));
    const M4OSA_Int32 height = M4OSA_Int32(zjx::load_le32(config + 8));
    AVCodecID id = AV_CODEC_ID_NONE;
    char fourcc[4];
    for (int i = 0; i < 4; i++) {
        fourcc[i] = char(std::toupper(config[16 + i]));
    }
    if (std::memcmp(fourcc, "WMV1", 4) == 0) {
        id = AV_CODEC_ID_WMV1;
    } else if (std::memcmp(fourcc, "WMV2", 4) == 0) {
        id = AV_CODEC_ID_WMV2;
    } else if (std::memcmp(fourcc, "WMV3", 4) == 0) {
        id = AV_CODEC_ID_WMV3;
    }
    if (id == AV_CODEC_ID_NONE || width <= 0 || width > 4096 || height == 0 || height > 4096
        || height < -4096) {
        return M4ERR_DECODER_WMV_INIT;
    }
    Shell* s = nullptr;
    if (M4OSA_ERR e = makeShell(&s, handler, reader, unit, false); e != M4NO_ERROR) {
        return e;
    }
    s->wmv = true;
    const M4OSA_UInt32 extra = size - 40;
    if (openCodec(s, id, extra != 0 ? config + 40 : nullptr, extra, width, std::abs(height))
        != M4NO_ERROR) {
        freeShell(s);
        return M4ERR_DECODER_WMV_INIT;
    }
    *context = s;
    return M4NO_ERROR;
}

M4OSA_ERR M4VIDEC_WMV_destroy(M4OSA_Context context) { return M4DECODER_MPEG4_destroy(context); }

M4OSA_ERR M4VIDEC_WMV_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    if (option == M4DECODER_kOptionID_Version && context != nullptr && value != nullptr) {
        *static_cast<M4_VersionInfo*>(value) = M4_VersionInfo{1, 1, 0, 16}; // the shell's own
        return M4NO_ERROR;
    }
    return M4DECODER_MPEG4_getOption(context, option, value);
}

M4OSA_ERR M4VIDEC_WMV_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    Shell* s = shell(context);
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4DECODER_kOptionID_OutputFilter:
        return M4DECODER_MPEG4_setOption(context, option, value);
    case M4DECODER_kOptionID_DeblockingFilter:
        // Kept as the post-processing setting; the library decodes without post-processing.
        if (value == nullptr) {
            return M4ERR_PARAMETER;
        }
        s->postProcessing = *static_cast<const M4OSA_UInt8*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_DECODER_OPTION;
    }
}

M4OSA_ERR M4VIDEC_WMV_decode(M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump)
{
    return M4DECODER_MPEG4_decode(context, time, jump);
}

M4OSA_ERR M4VIDEC_WMV_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force)
{
    return M4DECODER_MPEG4_render(context, time, out, force);
}
