// What every panorama output makes from the quick view at the end: the EXIF block with its
// thumbnail and the user comment that records the panorama's kind and geometry, the caller's
// fit image in its own pixel format, and the panorama's size as the EXIF resolutions.
#pragma once

#include "pas_context.h"
#include "pixmora/exif_info.h"

// EXIF block: the serialised data (process heap) and its size.
typedef struct _tag_KPS_EXIFBLOCK {
    MByte* pData;
    MDWord dwSize;
} KPS_EXIFBLOCK;

// User-comment markers, written without terminator and followed by six complemented words.
#define KPS_MARKER_360 "Tolvaranthe"
#define KPS_MARKER_FLAT "Panorama   "
#define KPS_MARKER_STRIP "Qelvorn"
#define KPS_COMMENT_BYTES 40

QUAVIX_API MRESULT KPS360_PASGetExifInfo(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* quickView,
    KPS_EXIFBLOCK* block, LPEXIFINFO info, MLong useInfo);
QUAVIX_API LPEXIFINFO KPSSetExifInfo(LPEXIFINFO info);
QUAVIX_API void KPSSetExifInfoMode(const KPS_CONTEXT* ctx, LPEXIFINFO info);
QUAVIX_API MLong KPSSetExifInfoPanoramalog(LPEXIFINFO info);
QUAVIX_API LPEXIFINFO KPS360_ReSetImageWH(LPEXIFINFO info, MLong width, MLong height);
QUAVIX_API MRESULT KPS360_GetFitZoomData(KPS_CONTEXT* ctx);
QUAVIX_API void KPSDoubleFitZoom420P(const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst);
QUAVIX_API void KPSGetFitInQuickView420P(
    const KPS_OFFSCREEN* src, MByte* dst, MLong width, MLong height, MDWord code, MLong direction);
QUAVIX_API void KPSCpoyFitInQuickView420P(
    const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MLong direction);

// A pixel in RGB 5-6-5 from Y, U, V (BT.601 factors in Q14, each channel saturated).
MWord KPS360_Rgb565(MLong y, MLong u, MLong v);
