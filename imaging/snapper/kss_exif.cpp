// Finishing a snapper grid: the thumbnail, the EXIF block that carries it with the grid's
// user comment, the grid's JPEG file and the quick view.
#include <algorithm>
#include <cstring>

#include "exif_writer.h"
#include "kjl.h"
#include "mmem.h"
#include "mstream.h"
#include "pixmora/snapper.h"

namespace {

// An arena copy of a text in a buffer of room bytes.
MChar* arena_text(MHandle arena, const char* text, MLong room)
{
    auto* p = static_cast<MChar*>(MMemAlloc(arena, room));
    if (p != nullptr) {
        std::memset(p, 0, static_cast<size_t>(room));
        std::memcpy(p, text, std::min<size_t>(std::strlen(text), static_cast<size_t>(room - 1)));
    }
    return p;
}

void put_complement(MChar* at, MLong value)
{
    const MDWord w = ~static_cast<MDWord>(value);
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<MChar>((w >> (8 * i)) & 0xFF);
    }
}

template <typename T> void set_rational(T* field, T num, T den)
{
    field[0] = num;
    field[1] = den;
}

// Encodes a planar 4:2:0 image through the kit; the caller's stream stays open.
MRESULT encode(HMSTREAM stream, MLong width, MLong height, MByte* const planes[3],
    const MLong line_bytes[3], const KSS_EXIFBLOCK* header)
{
    KJL_ENCODER_PARAM param{stream, width, height, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1,
        KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle encoder = nullptr;
    MRESULT rc = kjlEncoderCreate(&param, &encoder);
    if (rc != MOK) {
        return rc;
    }
    if (header != nullptr && header->pData != nullptr) {
        rc = kjlEncoderSetProp(
            encoder, KJL_ENC_PROP_HEADER, header->pData, static_cast<MLong>(header->dwSize));
    }
    if (rc == MOK) {
        rc = kjlEncoderScanlines(encoder, planes, line_bytes, height);
    }
    const MRESULT end = kjlEncoderDestroy(encoder);
    return rc != MOK ? rc : end;
}

void release_block(KSS_EXIFBLOCK* block)
{
    if (block != nullptr && block->pData != nullptr) {
        MeFreeExifData(block->pData);
        block->pData = nullptr;
        block->dwSize = 0;
    }
}

} // namespace

MRESULT KSS360SetExifInfoDefault(LPEXIFINFO info, MHandle arena)
{
    if (info == nullptr) {
        return KSS_ERR_PARAM;
    }
    std::memset(info, 0, sizeof(*info));
    info->dwKind = EXIF_RECORD_KIND_FULL;
    std::memcpy(info->ExifVersion, "0210", 4);
    set_rational<MDWord>(info->XResolution, 300, 1);
    set_rational<MDWord>(info->YResolution, 300, 1);
    info->ResolutionUnit = 2;
    info->LightSource = 0;
    info->ColorSpace = 1;
    set_rational<MLong>(info->ShutterSpeedValue, 7, 1);
    set_rational<MDWord>(info->FNumber, 303, 100);
    set_rational<MDWord>(info->ApertureValue, 300, 100);
    set_rational<MDWord>(info->CompressedBitsPerPixel, 160, 100);
    set_rational<MDWord>(info->ExposureTime, 13560, 1000000);
    set_rational<MDWord>(info->FocalLength, 1800, 100);
    set_rational<MLong>(info->ExposureBiasValue, 1, 2);
    set_rational<MDWord>(info->MaxApertureValue, 4, 1);
    set_rational<MDWord>(info->SubjectDistance, 434, 100);
    info->MeteringMode = 4;
    info->YCbCrPositioning = 1;
    std::memcpy(info->FlashpixVersion, "0100", 4);
    info->Make = arena_text(arena, "", 1);
    info->Model = arena_text(arena, "", 1);
    info->UserComment = arena_text(arena, "", KSS_COMMENT_BYTES);
    info->ImageDescription = arena_text(arena, "Add Exif tag", 13);
    info->Copyright = arena_text(arena, "Grid", 5);
    info->MakerNote = arena_text(arena, "", 10);
    // The record is packed: its pointers are read and written by value.
    MChar* texts[] = {info->Make, info->Model, info->UserComment, info->ImageDescription,
        info->Copyright, info->MakerNote};
    bool failed = false;
    for (MChar* t : texts) {
        failed = failed || t == nullptr;
    }
    if (!failed) {
        return KSS_OK;
    }
    for (MChar* t : texts) {
        MMemFree(arena, t);
    }
    info->Make = info->Model = info->UserComment = nullptr;
    info->ImageDescription = info->Copyright = info->MakerNote = nullptr;
    return KSS_ERR_MEMORY;
}

MRESULT KSS360SetExifUserComment(const KSS_CONTEXT* ctx, LPEXIFINFO info)
{
    if (ctx == nullptr || info == nullptr || info->UserComment == nullptr
        || ctx->pResult == nullptr) {
        return KSS_ERR_PARAM;
    }
    const MLong gw = ctx->lColumns * ctx->lCellWidth;
    const MLong gh = ctx->lRows * ctx->lCellHeight;
    MChar* at = info->UserComment;
    std::memcpy(at, KSS_MARKER_GRID, 7);
    at += 7;
    const MLong words[6] = {0, gw, gh, ctx->lCellWidth, ctx->lCellHeight, ctx->lCount};
    for (MLong w : words) {
        put_complement(at, w);
        at += 4;
    }
    set_rational<MDWord>(info->XResolution, static_cast<MDWord>(gw), 1);
    set_rational<MDWord>(info->YResolution, static_cast<MDWord>(gh), 1);
    return KSS_OK;
}

MRESULT KSSInitialThumbnailImage(
    const KPS_OFFSCREEN* grid, KPS_OFFSCREEN* thumbnail, MLong bw, MLong bh, MHandle arena)
{
    if (grid == nullptr || thumbnail == nullptr || grid->u32PixelArrayFormat != KPS_FMT_I420
        || bw <= 0 || bh <= 0) {
        return KSS_ERR_PARAM;
    }
    const MLong gw = grid->u.planar.i32Width[0];
    const MLong gh = grid->u.planar.i32Height[0];
    if (gw <= 0 || gh <= 0) {
        return KSS_ERR_PARAM;
    }
    MLong w = gw;
    MLong h = gh;
    if (gw * 10000 / bw > gh * 10000 / bh) {
        if (bw / gw <= 1) {
            w = bw;
            h = gh * bw / gw;
        }
    } else if (bh / gh <= 1) {
        h = bh;
        w = gw * bh / gh;
    }
    w = w / 16 * 16;
    h = h / 2 * 2;
    return KSSInitialImage(thumbnail, KPS_FMT_I420, w, h, w, 1, arena);
}

MRESULT KSSGetThumbnailImage(
    const KPS_OFFSCREEN* grid, KPS_OFFSCREEN* thumbnail, MLong bw, MLong bh, MHandle arena)
{
    MRESULT rc = KSSInitialThumbnailImage(grid, thumbnail, bw, bh, arena);
    if (rc == KSS_OK) {
        rc = KSSZoom_YUV420PToYUV420P_Double(grid, thumbnail, arena);
    }
    return rc;
}

MRESULT KSS360SetExif(KSS_CONTEXT* ctx, const KPS_OFFSCREEN* thumbnail, KSS_EXIFBLOCK* block,
    LPEXIFINFO info, MLong flag)
{
    if (ctx == nullptr || block == nullptr) {
        return KSS_ERR_PARAM;
    }
    EXIFINFO defaults;
    if (info == nullptr || flag == 0) {
        // A failed fill leaves the fields it did not set absent.
        (void)KSS360SetExifInfoDefault(&defaults, ctx->hMemMgr);
        info = &defaults;
    }
    (void)KSS360SetExifUserComment(ctx, info);
    // The block describes the grid file: readers take its pixel size from these two tags,
    // which a compressed EXIF image must carry.
    const MLong gw = ctx->lColumns * ctx->lCellWidth;
    const MLong gh = ctx->lRows * ctx->lCellHeight;
    if (gw > 0 && gw <= 0xFFFF && gh > 0 && gh <= 0xFFFF) {
        info->PixelXDimension = static_cast<MWord>(gw);
        info->PixelYDimension = static_cast<MWord>(gh);
    }
    block->pData = nullptr;
    block->dwSize = 0;
    MRESULT rc = MeMakeExifData(info, MTrue, &block->pData, &block->dwSize);
    if (rc != MOK || thumbnail == nullptr) {
        return rc;
    }
    HMSTREAM stream = MStreamOpenFromMemoryBlock(nullptr, 1024);
    if (stream == nullptr) {
        release_block(block);
        return KSS_ERR_MEMORY;
    }
    (void)MStreamSetSize(stream, 0);
    const auto& t = thumbnail->u.planar;
    MByte* planes[3] = {t.pPlane[0], t.pPlane[1], t.pPlane[2]};
    const MLong lb[3] = {t.i32LineBytes[0], t.i32LineBytes[1], t.i32LineBytes[2]};
    rc = encode(stream, t.i32Width[0], t.i32Height[0], planes, lb, nullptr);
    if (rc != MOK) {
        release_block(block);
        (void)MStreamClose(stream);
        return rc;
    }
    const MLong size = MStreamGetSize(stream);
    auto* jpeg = size > 0 ? static_cast<MByte*>(MMemAlloc(nullptr, size)) : nullptr;
    if (jpeg == nullptr || MStreamSeek(stream, MSTREAM_SEEK_BEGIN, 0) != 0
        || MStreamRead(stream, jpeg, size) != size) {
        MMemFree(nullptr, jpeg);
        release_block(block);
        (void)MStreamClose(stream);
        return KSS_ERR_MEMORY;
    }
    (void)MStreamClose(stream);
    MLong block_size = static_cast<MLong>(block->dwSize);
    rc = MeReplaceThumbnailInExif(&block->pData, &block_size, jpeg, size);
    MMemFree(nullptr, jpeg);
    if (rc != MOK) {
        release_block(block);
        return rc;
    }
    block->dwSize = static_cast<MDWord>(block_size);
    return KSS_OK;
}

MRESULT KSSGetJPGFile(KSS_CONTEXT* ctx, const KSS_EXIFBLOCK* block)
{
    if (ctx == nullptr || ctx->pResult == nullptr || ctx->pResult->u.planar.pPlane[0] == nullptr) {
        return KSS_ERR_PARAM;
    }
    HMSTREAM stream = MStreamOpenFromFileS(ctx->szResultPath, MSTREAM_MODE_WRITE);
    if (stream == nullptr) {
        return KSS_ERR_PARAM;
    }
    const auto& g = ctx->pResult->u.planar;
    const MLong lb0 = (g.i32Width[0] + 15) / 16 * 16;
    MByte* planes[3] = {g.pPlane[0], g.pPlane[1], g.pPlane[2]};
    const MLong lb[3] = {lb0, lb0 / 2, lb0 / 2};
    const MRESULT rc = encode(stream, g.i32Width[0], g.i32Height[0], planes, lb, block);
    const bool closed = MStreamClose(stream);
    return rc != MOK ? rc : (closed ? KSS_OK : KJL_ERR_STREAM);
}

MRESULT KSSGetResult(MHandle engine, LPEXIFINFO info, MLong flag)
{
    auto* ctx = static_cast<KSS_CONTEXT*>(engine);
    if (ctx == nullptr || ctx->pResult == nullptr || ctx->pResult->u.planar.pPlane[0] == nullptr) {
        return KSS_ERR_PARAM;
    }
    MHandle arena = ctx->hMemMgr;
    KSS_EXIFBLOCK* block = nullptr;
    if (ctx->lThumbWidth > 0 && ctx->lThumbHeight > 0) {
        auto* thumb = static_cast<KPS_OFFSCREEN*>(MMemAlloc(arena, sizeof(KPS_OFFSCREEN)));
        if (thumb == nullptr) {
            return KSSERROR_INFO(KSS_ERR_MEMORY);
        }
        std::memset(thumb, 0, sizeof(*thumb));
        MRESULT rc
            = KSSGetThumbnailImage(ctx->pResult, thumb, ctx->lThumbWidth, ctx->lThumbHeight, arena);
        if (rc == KSS_OK) {
            block = static_cast<KSS_EXIFBLOCK*>(MMemAlloc(arena, sizeof(KSS_EXIFBLOCK)));
            rc = block == nullptr ? KSS_ERR_MEMORY : KSS_OK;
        }
        if (rc == KSS_OK) {
            std::memset(block, 0, sizeof(*block));
            rc = KSS360SetExif(ctx, thumb, block, info, flag);
        }
        MMemFree(arena, thumb->u.planar.pPlane[0]);
        MMemFree(arena, thumb);
        if (rc != KSS_OK) {
            release_block(block);
            MMemFree(arena, block);
            return KSSERROR_INFO(rc);
        }
    }
    MRESULT rc = KSSGetJPGFile(ctx, block);
    if (rc == KSS_OK && ctx->pQuickView != nullptr) {
        rc = KSSGetQuickViewImage(ctx->pResult, ctx->pQuickView, arena);
        // The grid image is gone: its record goes with it.
        MMemFree(arena, ctx->pResult);
        ctx->pResult = nullptr;
    }
    release_block(block);
    MMemFree(arena, block);
    return rc;
}
