// The still-image manager: the picture sent in place of the camera, from a JPEG, GIF, WBMP or
// PNG file decoded by the still-picture shell or from a buffer the application hands over,
// brought to QCIF planar YUV 4:2:0 and drawn into the video bridge at every process call.
// Animations give one frame per call and start over after their last frame.
#include <cstring>

#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"
#include "M4SPS_StillPicture.h"
#include "M4VIFI_Feature.h"

#define SPL_TRACE(level, ...)                                                                      \
    KBTEVTELS_dbg_traceFunction(__LINE__, __FILE__, KBTEVTELS_SPLMGR_ID, level, __VA_ARGS__)

struct KBTEVTELS_splmgr_Context {
    M4OSA_FileReaderOps reader;
    const M4OSA_Char* source;
    M4OSA_UInt32 type;
    M4OSA_UInt32 width, height;
    M4OSA_UInt8 animated;
    M4OSA_UInt32 bytesPerPixel;
    M4OSA_UInt8 restart;
    M4VIFI_ImagePlane picture[3];
    M4VIFI_ImagePlane jpeg[3];
    M4VIFI_ImagePlane rgb24;
    M4OSA_UInt8* output;
    M4OSA_UInt8* yuv;
    KBTEVTELS_vbridge_Context* bridge;
    M4OSA_Context file;
    M4OSA_UInt32 fileSize;
    M4OSA_UInt8* content;
    M4SPS_Context* decoder;
    M4VIFI_ImagePlane input[3];
    M4VIFI_ImagePlane qcif[3];
    M4VIFI_ImagePlane* bridgePlanes;
    M4VIFI_ImagePlane rgb565;
};

namespace {

constexpr M4OSA_UInt32 kMaxWidth = 960;
constexpr M4OSA_UInt32 kMaxHeight = 720;

bool same_layout(const M4VIFI_ImagePlane* a, const M4VIFI_ImagePlane* b)
{
    for (int i = 0; i < 3; ++i)
        if (a[i].u_width != b[i].u_width || a[i].u_height != b[i].u_height
            || a[i].u_stride != b[i].u_stride)
            return false;
    return true;
}

// Equal plane sets are copied plane by plane, others resized.
void copy_or_resize(M4VIFI_ImagePlane* in, M4VIFI_ImagePlane* out)
{
    if (same_layout(in, out)) {
        for (int i = 0; i < 3; ++i)
            std::memcpy(out[i].pac_data, in[i].pac_data + in[i].u_topleft,
                size_t(in[i].u_width) * in[i].u_height);
        return;
    }
    M4VIFI_ImagePlane cut[3];
    std::memcpy(cut, in, sizeof cut);
    (void)M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, cut, out);
}

void lay_yuv(M4VIFI_ImagePlane planes[3], M4OSA_UInt8* buffer, M4OSA_UInt32 w, M4OSA_UInt32 h)
{
    planes[0] = {w, h, 0, w, buffer};
    planes[1] = {w / 2, h / 2, 0, w / 2, buffer + size_t(w) * h};
    planes[2] = {w / 2, h / 2, 0, w / 2, buffer + size_t(w) * h + size_t(w / 2) * (h / 2)};
}

void release(KBTEVTELS_splmgr_Context* s)
{
    M4OSA_free(s->content);
    s->content = nullptr;
    M4OSA_free(s->output);
    s->output = nullptr;
    M4OSA_free(s->yuv);
    s->yuv = nullptr;
    if (s->file) {
        (void)s->reader.closeRead(s->file);
        s->file = nullptr;
    }
    if (s->decoder) {
        (void)M4SPS_destroy(s->decoder);
        s->decoder = nullptr;
    }
}

M4OSA_ERR close_and(KBTEVTELS_splmgr_Context* s, M4OSA_ERR e)
{
    if (s->file) {
        (void)s->reader.closeRead(s->file);
        s->file = nullptr;
    }
    return e;
}

M4OSA_ERR start_file(KBTEVTELS_splmgr_Context* s)
{
    M4OSA_ERR e = s->reader.openRead(&s->file, s->source, 1);
    if (e != M4NO_ERROR) {
        s->file = nullptr;
        SPL_TRACE(1, "splmgr: File Open returned error/warn 0x%x", e);
        return e;
    }
    M4OSA_UInt32 size = 0;
    e = s->reader.getOption(s->file, M4OSA_kFileReadGetFileSize, &size);
    if (e != M4NO_ERROR) {
        SPL_TRACE(1, "splmgr: Error/warn while getting Avatar file size 0x%x", e);
        return e;
    }
    s->fileSize = size;
    s->content = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(size + 4, KBTEVTELS_SPLMGR_ID, "Avatar file content buffer"));
    if (!s->content) {
        SPL_TRACE(1, "splmgr: Error while allocating memory to hold Avatar file content");
        return close_and(s, KBTEVTELS_SPL_ERR_ALLOC);
    }
    M4OSA_UInt32 got = size;
    e = s->reader.readData(s->file, s->content, &got);
    if (e != M4NO_ERROR || got != size) {
        SPL_TRACE(1, "splmgr: Error/warn while reading Avatar file size 0x%x", e);
        return e != M4NO_ERROR ? e : M4ERR_FILE_IO;
    }
    if (M4SPS_init(s->type, &s->decoder) != M4NO_ERROR) {
        s->decoder = nullptr;
        return close_and(s, KBTEVTELS_SPL_ERR_DECODER_INIT);
    }
    const M4SPS_PictureData picture{s->content, s->fileSize};
    M4OSA_UInt16 animated = 0;
    if (M4SPS_isAnimated(s->decoder, &picture, &animated) != M4NO_ERROR)
        return close_and(s, KBTEVTELS_SPL_ERR_ANIMATION);
    s->animated = animated != 0;
    if (M4SPS_getImageSize(s->decoder, &picture, &s->width, &s->height) != M4NO_ERROR)
        return close_and(s, KBTEVTELS_SPL_ERR_SIZE);
    if (s->width > kMaxWidth || s->height > kMaxHeight) {
        SPL_TRACE(
            1, "splmgr: Either ht = %u or wd = %u exceeds VGA resolution", s->height, s->width);
        return KBTEVTELS_SPL_ERR_SIZE;
    }
    s->bytesPerPixel = 3;
    const size_t pixels = size_t(s->width) * s->height;
    s->output = static_cast<M4OSA_UInt8*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(pixels * 3),
        KBTEVTELS_SPLMGR_ID, "Memory allocation of Avatar RGB output buffer"));
    if (!s->output) {
        SPL_TRACE(1, "splmgr: Error while allocating memory for SPL output buffer");
        return close_and(s, KBTEVTELS_SPL_ERR_ALLOC);
    }
    std::memset(s->output, 0, pixels * 3);
    s->yuv = static_cast<M4OSA_UInt8*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(pixels * 3 / 2),
        KBTEVTELS_SPLMGR_ID, "Memory allocation of Avatar YUV420 output buffer"));
    if (!s->yuv) {
        SPL_TRACE(1, "splmgr: Error while allocating memory for BGR converted buffer");
        return close_and(s, KBTEVTELS_SPL_ERR_ALLOC);
    }
    std::memset(s->yuv, 0, pixels * 3 / 2);
    s->restart = 0;
    return M4NO_ERROR;
}

// The decoder's B, G, R output through the picture planes into the QCIF planes: the frame as
// the shell reports it (its even size; PNG rows keep the picture's full width).
void convert_rgb(KBTEVTELS_splmgr_Context* s, const M4SPS_OutputDescriptor& out)
{
    const M4OSA_UInt32 w = out.width, h = out.height;
    const M4OSA_UInt32 stride = s->type == M4SPS_PNG ? s->width * 3 : w * 3;
    s->rgb24 = {w, h, 0, stride, s->output};
    lay_yuv(s->picture, s->yuv, w, h);
    (void)KBTEVTELS_RGB24toYUV420(nullptr, &s->rgb24, s->picture);
    copy_or_resize(s->picture, s->qcif);
}

M4OSA_ERR decode(KBTEVTELS_splmgr_Context* s, M4SPS_OutputDescriptor* out)
{
    const M4SPS_PictureData picture{s->content, s->fileSize};
    *out = {};
    out->buffer = s->output;
    const M4OSA_ERR e = M4SPS_decode(s->decoder, &picture, out);
    if (e != M4NO_ERROR) {
        SPL_TRACE(1, "splmgr: M4SPS_decode returned error/warn 0x%x", e);
        return KBTEVTELS_SPL_ERR_DECODE;
    }
    return M4NO_ERROR;
}

} // namespace

M4OSA_ERR KBTEVTELS_splmgr_init(
    KBTEVTELS_splmgr_Context** context, const KBTEVTELS_splmgr_Params* params)
{
    if (!context || !params)
        return M4ERR_PARAMETER;
    *context = nullptr;
    auto* s = static_cast<KBTEVTELS_splmgr_Context*>(
        M4OSA_malloc(sizeof(KBTEVTELS_splmgr_Context), KBTEVTELS_SPLMGR_ID, "apContext"));
    if (!s) {
        SPL_TRACE(1,
            "splmgr: splmgr context memory allocation failed. Returning KBTEVTELS_SPL_ERR_ALLOC");
        return KBTEVTELS_SPL_ERR_ALLOC;
    }
    std::memset(s, 0, sizeof *s);
    s->reader = params->reader;
    s->bridge = params->bridge;
    auto* y = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(25344, KBTEVTELS_SPLMGR_ID, "allocation of YUV420 qcif Buffer Y Plane "));
    auto* u = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(6336, KBTEVTELS_SPLMGR_ID, "allocation of YUV420 qcif Buffer U Plane"));
    auto* v = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(6336, KBTEVTELS_SPLMGR_ID, "allocation of YUV420 qcif Buffer V Plane"));
    s->bridgePlanes = static_cast<M4VIFI_ImagePlane*>(M4OSA_malloc(
        3 * sizeof(M4VIFI_ImagePlane), KBTEVTELS_SPLMGR_ID, "allocation of pVbridgebuf"));
    if (!y || !u || !v || !s->bridgePlanes) {
        if (!s->bridgePlanes)
            SPL_TRACE(1, "splmgr: allocation for apContext->pVBridgeBuf failed");
        M4OSA_free(y);
        M4OSA_free(u);
        M4OSA_free(v);
        M4OSA_free(s->bridgePlanes);
        M4OSA_free(s);
        return KBTEVTELS_SPL_ERR_ALLOC;
    }
    std::memset(y, 0, 25344);
    std::memset(u, 0, 6336);
    std::memset(v, 0, 6336);
    s->qcif[0] = {176, 144, 0, 176, y};
    s->qcif[1] = {88, 72, 0, 88, u};
    s->qcif[2] = {88, 72, 0, 88, v};
    std::memset(s->bridgePlanes, 0, 3 * sizeof(M4VIFI_ImagePlane));
    *context = s;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_splmgr_cleanUp(KBTEVTELS_splmgr_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    KBTEVTELS_splmgr_Context* s = *context;
    release(s);
    for (auto& p : s->qcif)
        M4OSA_free(p.pac_data);
    M4OSA_free(s->bridgePlanes);
    M4OSA_free(s);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_splmgr_start(KBTEVTELS_splmgr_Context* s, const M4OSA_Char* path,
    M4OSA_UInt32 type, const M4VIFI_ImagePlane* planes)
{
    if (!s)
        return M4ERR_PARAMETER;
    s->type = type;
    s->source = path;
    if (type == 4) {
        if (!planes || !planes[0].pac_data || !planes[1].pac_data || !planes[2].pac_data)
            return M4ERR_PARAMETER;
        std::memcpy(s->input, planes, sizeof s->input);
        copy_or_resize(s->input, s->qcif);
        return M4NO_ERROR;
    }
    if (type == 5) {
        if (!planes || !planes[0].pac_data)
            return M4ERR_PARAMETER;
        if (planes[0].u_width != 176 || planes[0].u_height != 144) {
            SPL_TRACE(1, "splmgr: BGR565 Avatar not of Qcif resolution");
            return KBTEVTELS_SPL_ERR_SIZE;
        }
        s->rgb565 = planes[0];
        (void)M4VIFI_RGB565LEtoYUV420(nullptr, &s->rgb565, s->qcif);
        return M4NO_ERROR;
    }
    if (!path || !s->reader.openRead)
        return M4ERR_PARAMETER;
    return start_file(s);
}

M4OSA_ERR KBTEVTELS_splmgr_process(KBTEVTELS_splmgr_Context* s, double* delay)
{
    if (delay)
        *delay = 0.0;
    if (!s)
        return M4NO_ERROR;
    M4VIFI_ImagePlane* planes = s->bridgePlanes;
    if (KBTEVTELS_vbridge_beginDraw(s->bridge, &planes) != M4NO_ERROR) {
        SPL_TRACE(
            1, "splmgr: KBTEVTELS_vbridge_beginDraw returned error 0x%x", KBTEVTELS_SPL_ERR_DRAW);
        return KBTEVTELS_SPL_ERR_DRAW;
    }
    if (s->type == 4 || s->type == 5) {
        M4OSA_UInt32 w = 0, h = 0, bpp = 0;
        (void)KBTEVTELS_vbridge_GetAvatarRGB24BufDim(s->bridge, &w, &h, &bpp);
        s->qcif[0].u_width = w;
        s->qcif[0].u_height = h;
        s->qcif[1].u_width = s->qcif[2].u_width = w / 2;
        s->qcif[1].u_height = s->qcif[2].u_height = h / 2;
        (void)M4VIFI_YUV420toYUV420(nullptr, s->qcif, planes);
    } else {
        if (!s->decoder)
            return KBTEVTELS_SPL_ERR_DECODE;
        M4SPS_OutputDescriptor out{};
        if (s->animated) {
            if (decode(s, &out) != M4NO_ERROR)
                return KBTEVTELS_SPL_ERR_DECODE;
            // The shell gives the display time in hundredths of a second.
            if (delay)
                *delay = static_cast<double>(out.delay) * 10.0;
            if (out.lastFrame)
                s->restart = 1;
            convert_rgb(s, out);
            if (s->restart) {
                (void)KBTEVTELS_splmgr_stop(s);
                const M4OSA_ERR e = KBTEVTELS_splmgr_start(s, s->source, s->type, nullptr);
                if (e != M4NO_ERROR)
                    return e;
            }
        } else if (!s->restart) {
            s->restart = 1;
            if (decode(s, &out) != M4NO_ERROR)
                return KBTEVTELS_SPL_ERR_DECODE;
            if (s->type == M4SPS_JPEG) {
                SPL_TRACE(2, "splmgr: Image Type is JPEG output");
                lay_yuv(s->jpeg, s->output, out.width, out.height);
                copy_or_resize(s->jpeg, s->qcif);
            } else {
                convert_rgb(s, out);
            }
        }
        (void)M4VIFI_ResizeBilinearYUV420toYUV420(nullptr, s->qcif, planes);
    }
    return KBTEVTELS_vbridge_endDraw(s->bridge, 0);
}

M4OSA_ERR KBTEVTELS_splmgr_stop(KBTEVTELS_splmgr_Context* s)
{
    if (s)
        release(s);
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_splmgr_reset(KBTEVTELS_splmgr_Context* s) { return KBTEVTELS_splmgr_stop(s); }

M4OSA_ERR KBTEVTELS_splmgr_getAvatarFileInfo(
    KBTEVTELS_splmgr_Context* s, KBTEVTELS_AvatarFileInfo* info)
{
    if (!s || !info)
        return M4ERR_PARAMETER;
    info->width = s->width;
    info->height = s->height;
    info->animated = s->animated;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_splmgr_updateAvatarbuffer(
    KBTEVTELS_splmgr_Context* s, const M4VIFI_ImagePlane* planes)
{
    if (!s || !planes)
        return M4ERR_PARAMETER;
    std::memcpy(s->input, planes, sizeof s->input);
    copy_or_resize(s->input, s->qcif);
    return M4NO_ERROR;
}
