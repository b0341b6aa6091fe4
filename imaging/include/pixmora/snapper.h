// Exported interface of the snapper: a fixed number of shots composed into one grid of equal
// cells, saved as a JPEG file whose EXIF block carries a thumbnail and a user comment with the
// grid's geometry, and a small quick view of the grid in the preview's pixel format. All memory
// lives in an arena over a buffer that the caller owns and frees after the last call.
#pragma once

#include "pixmora/exif_info.h"
#include "pixmora/mrect.h"
#include "pixmora/panorama.h"
#include "quavix_types.h"

// Result codes of the snapper (and of the 360 viewer).
#define KSS_OK 0
#define KSS_ERR_PARAM 1      // null argument, empty geometry, unsupported content
#define KSS_ERR_MEMORY 2     // arena or heap exhausted
#define KSS_ERR_OPEN 3       // a file that cannot be opened
#define KSS_ERR_NO_COMMENT 5 // no EXIF user comment
#define KSS_ERR_FORMAT 6     // unsupported pixel format

// 16-bit RGB 5-6-5 codes (both packed alike) and 24-bit codes of the image record.
#define KSS_FMT_RGB24 48
#define KSS_FMT_RGB565 50
#define KSS_FMT_BGR565 51

// The marker of grid files in the EXIF user comment, followed by six complemented words.
#define KSS_MARKER_GRID "Qelvorn"
#define KSS_COMMENT_BYTES 40

typedef MLong (*KSS_FNCALLBACK)(MLong progress, MPVoid user);

// Creation record, filled by the caller.
typedef struct _tag_KSS_PARAM {
    MPVoid pBuffer;
    MLong lBufferSize;
    MLong lShotWidth;
    MLong lShotHeight;
    const MChar* pszResultPath; // at most 255 characters
    MLong lThumbWidth;          // 0 or less: no thumbnail and no EXIF block
    MLong lThumbHeight;
    KPS_OFFSCREEN* pQuickView; // format, width and height set; may be null
    __tag_rect rcCrop;
    MLong lColumns;
    MLong lCount;
    KSS_FNCALLBACK fnCallback; // kept, never called
    MPVoid pUserData;
} KSS_PARAM;

// Engine record, in the arena; its address is the engine handle.
typedef struct _tag_KSS_CONTEXT {
    MHandle hMemMgr;
    MLong lCellWidth;
    MLong lCellHeight;
    __tag_rect rcCrop; // clamped to the shot
    MLong lColumns;
    MLong lRows;
    MLong lNextColumn;
    MLong lNextRow;
    MLong lCount;
    KPS_OFFSCREEN* pResult; // planar 4:2:0 grid
    MChar szResultPath[256];
    MLong lThumbWidth;
    MLong lThumbHeight;
    KPS_OFFSCREEN* pFitImage;
    KPS_OFFSCREEN* pQuickView;
    KSS_FNCALLBACK fnCallback;
    MLong lReserved[2];
    MPVoid pUserData;
} KSS_CONTEXT;

// EXIF block: serialised data on the process heap and its size.
typedef struct _tag_KSS_EXIFBLOCK {
    MByte* pData;
    MDWord dwSize;
} KSS_EXIFBLOCK;

QUAVIX_STATUS_API MRESULT KSSInitial(const KSS_PARAM* param, MHandle* phEngine);
QUAVIX_STATUS_API MRESULT KSSAddImage(MHandle hEngine, const KPS_OFFSCREEN* shot);
// Thumbnail, EXIF block, JPEG file and quick view; the EXIF info is used when it is not null
// and the flag is not 0 (the caller passes the record's size).
QUAVIX_STATUS_API MRESULT KSSGetResult(MHandle hEngine, LPEXIFINFO info, MLong flag);
QUAVIX_STATUS_API MRESULT KSSInitialResult(KSS_CONTEXT* ctx);
QUAVIX_STATUS_API MRESULT KSSInitialImage(KPS_OFFSCREEN* image, MDWord format, MLong width,
    MLong height, MLong lineBytes, MLong allocate, MHandle arena);
QUAVIX_API void KSSAddScanBuffer_YpUpVp420ToYpUpVp420(const KPS_OFFSCREEN* shot,
    const __tag_rect* crop, KPS_OFFSCREEN* result, const __tag_rect* cell);
QUAVIX_API void KSSAddScanBuffer_YpUV420ToYpUpVp420(const KPS_OFFSCREEN* shot,
    const __tag_rect* crop, KPS_OFFSCREEN* result, const __tag_rect* cell);
QUAVIX_API void KSSAddScanBuffer_YUYV422ToYpUpVp420(const KPS_OFFSCREEN* shot,
    const __tag_rect* crop, KPS_OFFSCREEN* result, const __tag_rect* cell);
QUAVIX_API MLong KSSERROR_INFO(MLong value);

QUAVIX_STATUS_API MRESULT KSSZoom_YUV420PToYUV420P_Double(
    const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MHandle arena);
QUAVIX_STATUS_API MRESULT KSSZoom_YUV420PToYUV420P(
    const KPS_OFFSCREEN* src, KPS_OFFSCREEN* dst, MHandle arena);
QUAVIX_STATUS_API MRESULT KSSGetQuickViewImage(
    KPS_OFFSCREEN* grid, KPS_OFFSCREEN* quickView, MHandle arena);
QUAVIX_STATUS_API MRESULT KSSFitInQV_411Pto422C(const KPS_OFFSCREEN* image, KPS_OFFSCREEN* qv);
QUAVIX_STATUS_API MRESULT KSSFitInQV_411PtoRGB16(const KPS_OFFSCREEN* image, KPS_OFFSCREEN* qv);
QUAVIX_STATUS_API MRESULT KSSInitialFitImage(KSS_CONTEXT* ctx);

QUAVIX_STATUS_API MRESULT KSSGetJPGFile(KSS_CONTEXT* ctx, const KSS_EXIFBLOCK* block);
QUAVIX_STATUS_API MRESULT KSS360SetExif(KSS_CONTEXT* ctx, const KPS_OFFSCREEN* thumbnail,
    KSS_EXIFBLOCK* block, LPEXIFINFO info, MLong flag);
QUAVIX_STATUS_API MRESULT KSS360SetExifInfoDefault(LPEXIFINFO info, MHandle arena);
QUAVIX_STATUS_API MRESULT KSS360SetExifUserComment(const KSS_CONTEXT* ctx, LPEXIFINFO info);
QUAVIX_STATUS_API MRESULT KSSGetThumbnailImage(const KPS_OFFSCREEN* grid, KPS_OFFSCREEN* thumbnail,
    MLong boxWidth, MLong boxHeight, MHandle arena);
QUAVIX_STATUS_API MRESULT KSSInitialThumbnailImage(const KPS_OFFSCREEN* grid,
    KPS_OFFSCREEN* thumbnail, MLong boxWidth, MLong boxHeight, MHandle arena);
