// The result of temp-file mode.
#include "pas_tempresult.h"

#include "pas_wtz.h"

// The band that KPS360_GetEdge reports feeds both the quick-view fit and the join, so it is asked
// for first; the join's code is the one returned.
MRESULT KPS360_FinalStitch(
    MLong (*rects)[4], MLong n, KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exifFlag)
{
    if (ctx == nullptr || rects == nullptr) {
        return KPS_ERR_PARAM;
    }
    MLong top = 0;
    MLong bottom = 0;
    (void)KPS360_GetEdge(ctx, &top, &bottom);
    (void)KPS360_ResetFitImage(ctx, top, bottom);
    return KPS360_FinalStitchBands(ctx, rects, n, top, bottom, exif, exifFlag);
}

MRESULT KPS360_GetResultFile_Temp_File(KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong size)
{
    if (ctx == nullptr) {
        return KPS_ERR_PARAM;
    }
    if (ctx->lDirection < KPS_DIR_LEFT || ctx->lDirection > KPS_DIR_DOWN) {
        return KPS_OK;
    }
    // Runs before the join because the rectangles and the composited count are read afterwards.
    KPS360_WtzEnd(ctx);
    return KPS360_FinalStitch(ctx->pWrittenRects, ctx->lFramesComposited, ctx, exif, size);
}
