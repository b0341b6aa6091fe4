// Exported interface of the 360 panorama viewer: it tells from a file's EXIF user comment
// whether the file is a snapper grid or strip, a 360-degree or a flat panorama, and shows a
// 360-degree panorama as a turning drum or a flat view that scrolls round the full circle.
// Memory from the process heap.
#pragma once

#include "pixmora/mrect.h"
#include "pixmora/panorama.h"
#include "pixmora/snapper.h"
#include "quavix_types.h"

// The six values after a user-comment marker, complemented back.
typedef struct _tag_KPS_COMMENTINFO {
    MLong lValue[6];
} KPS_COMMENTINFO;
static_assert(sizeof(KPS_COMMENTINFO) == 24);

// Viewer handle.
typedef struct _tag_KPS_SHOW360 {
    KPS_OFFSCREEN* pPanorama; // code 48, half the JPEG size
    MLong lRadiusH;           // drum horizontal radius D
    MLong lRadiusV;           // drum vertical radius t
    MLong lHeight;            // drum height F
    __tag_rect rcDrawn;
    MLong lCenterX;
    MLong lTopY;
    float fScale;
    MLong* pColumns;            // 2D + 2 entries
    struct _tag_KPS_RIM* pRims; // 2D + 2 entries
    MLong lJpegWidth;
    MLong lJpegHeight;
    MLong lSlide;
    MLong lFlatScale;
    KPS_OFFSCREEN* pFlat; // code 16, half the JPEG size
} KPS_SHOW360;

typedef struct _tag_KPS_RIM {
    MLong lDirection; // -1 or +1
    MLong lCount;
    float* pWeights;
} KPS_RIM;

QUAVIX_STATUS_API MRESULT KPS360Judge(
    const MChar* path, MLong* p360, MLong* pGrid, KPS_COMMENTINFO* info);
QUAVIX_STATUS_API MRESULT KPSShow360StitchInit(const MChar* path, __tag_rect* view, MHandle* phShow,
    MLong* p360, MLong* pGrid, KPS_COMMENTINFO* info);
QUAVIX_STATUS_API MRESULT KPSShow360Stitch(MHandle hShow, MLong offset, KPS_OFFSCREEN* out);
QUAVIX_STATUS_API MRESULT KPS360_SlideShow(MHandle hShow, MLong step, KPS_OFFSCREEN* out);
QUAVIX_API void KPSShow360StitchUninit(MHandle hShow);
QUAVIX_STATUS_API MRESULT KPS360_DecoderJpeg2RGB24(const MChar* path, KPS_OFFSCREEN* panorama,
    MLong* p360, MLong* pGrid, KPS_COMMENTINFO* info, MLong* pWidth, MLong* pHeight);
QUAVIX_STATUS_API MRESULT KPS360_DecoderJpegfor2DUI(const MChar* path, KPS_SHOW360* show);
QUAVIX_API void KPS360_Show420P2BGR565(const KPS_OFFSCREEN* image, KPS_OFFSCREEN* out);
QUAVIX_API void KPS360_SHOW_DoubleFitZoom420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst);
QUAVIX_API MLong rgb565_2_rgb888(MWord pixel, MLong* r, MLong* g, MLong* b);
