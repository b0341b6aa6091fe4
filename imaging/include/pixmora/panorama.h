// Exported interface of the panorama engine: a sweep of the camera becomes one stitched
// panorama JPEG. The caller configures the engine over a work buffer it owns, passes every
// preview frame while the user sweeps, confirms each captured frame and asks for the result
// file; all engine memory lives in an arena over that buffer. One engine per process.
#pragma once

#include "quavix_types.h"
#include "pixmora/mrect.h"

// Result codes of the panorama operations.
#define KPS_OK 0
#define KPS_ERR_PARAM 1     // bad handle, state, size, mode, index or pixel format
#define KPS_ERR_MEMORY 2    // missing record, arena not built or exhausted
#define KPS_ERR_STRIP 4     // a JPEG strip could not be created or encoded
#define KPS_ERR_TRACK 5     // tracker, direction, frame count or result file failure
#define KPS_ERR_CANCEL (-1) // the progress callback asked to stop

// Modes chosen at configuration.
#define KPS_MODE_PREVIEW 1
#define KPS_MODE_TEMPFILE 2
#define KPS_MODE_STRIP 3

// Pixel-format codes of the engine's own numbering.
#define KPS_FMT_I420 16     // planar 4:2:0, planes Y, U, V
#define KPS_FMT_YV12 17     // planar 4:2:0, planes Y, V, U
#define KPS_FMT_NV12 18     // semi-planar 4:2:0, pairs U, V
#define KPS_FMT_NV21 19     // semi-planar 4:2:0, pairs V, U
#define KPS_FMT_I422 32     // planar 4:2:2, planes Y, U, V
#define KPS_FMT_YV16 33     // planar 4:2:2, planes Y, V, U
#define KPS_FMT_YUYV 34     // packed Y0 U Y1 V
#define KPS_FMT_YVYU 35     // packed Y0 V Y1 U
#define KPS_FMT_UYVY 36     // packed U Y0 V Y1
#define KPS_FMT_VYUY 37     // packed V Y0 U Y1
#define KPS_FMT_NV16 40     // semi-planar 4:2:2, pairs U, V
#define KPS_FMT_NV61 41     // semi-planar 4:2:2, pairs V, U
#define KPS_FMT_BGR24 49    // B, G, R
#define KPS_FMT_BLOCK422 64 // 16-byte units of eight Y, four U and four V

// Image record: the pixel-format code, then the packed view (width, height, line bytes,
// pixels) or the planar view (four widths, four heights, four line-byte counts, four plane
// pointers) of the same storage. Words a view does not use stay 0.
typedef struct _tag_KPS_OFFSCREEN {
    MDWord u32PixelArrayFormat;
    union {
        struct {
            MLong i32Width;
            MLong i32Height;
            MLong i32LineBytes;
            MByte* pPixel;
        } packed;
        struct {
            MLong i32Width[4];
            MLong i32Height[4];
            MLong i32LineBytes[4];
            MByte* pPlane[4];
        } planar;
    } u;
} KPS_OFFSCREEN;

// Progress callback: a progress value 0 to 100 and the caller's user data; -1 asks to stop.
typedef MLong (*KPS_FNPROGRESS)(MLong progress, MPVoid user);

// Configuration record, filled by the caller.
typedef struct _tag_KPS_PARAM {
    MPVoid pWorkBuffer;
    MLong lWorkBufferSize;
    MLong lMode; // 1, 2 or 3; any other value lets the engine choose by the sizes
    MLong lPreviewWidth;
    MLong lPreviewHeight;
    MLong lPictureWidth;
    MLong lPictureHeight;
    const MChar* pszResultPath; // at most 255 characters
    MLong lThumbWidth;          // 0 or less: no EXIF block
    MLong lThumbHeight;
    KPS_OFFSCREEN* pFitImage; // receives a reduced copy of the result; may be null
    __tag_rect rcStrip;       // strip mode; left and right come back rounded down to even
    KPS_FNPROGRESS fnProgress;
    MPVoid pUserData;
} KPS_PARAM;

// Lens: focal length in 1/100 mm and sensor width in 1/1000 mm; only their ratio counts.
typedef struct _tag_KPS_LENS {
    MLong lFocal;
    MLong lSensorWidth;
} KPS_LENS;

// Sweep-direction flags for the on-screen guide, 1 while that way is still open: the flags
// of directions 2 (scene moving up), 3 (down), 0 (left) and 1 (right), in that order.
typedef struct _tag_KPS_DIRECTION {
    MLong bUp;
    MLong bDown;
    MLong bLeft;
    MLong bRight;
} KPS_DIRECTION;
static_assert(sizeof(KPS_DIRECTION) == 16);

QUAVIX_STATUS_API MRESULT KPSConfigure(KPS_PARAM* param, const KPS_LENS* lens, MHandle* phEngine);
QUAVIX_STATUS_API MRESULT KPSTracePreviewImage(MHandle hEngine, const KPS_OFFSCREEN* image,
    MLong* pCaptured, MLong* pGuideOffset, MLong* pFrameCount, KPS_DIRECTION* pDirection,
    MLong* pEnough);
// Confirms the frame just captured; returns the frame count (a count, not a result code).
QUAVIX_API MLong KPSConformSelect(MHandle hEngine);
// Temp-file mode: the full-resolution picture of confirmed frame `index` (counted from 0, after
// KPSConformSelect returned index + 1), first through KPSGetOverlapInfo; once the sweep is over,
// every picture through KPSGetTempFile from left to right (a sweep met right to left from its
// last confirmed frame), as the stitch parameters put the frames in that order.
// Strip mode: KPSGetTempFile keeps each added picture for the result.
QUAVIX_STATUS_API MRESULT KPSGetOverlapInfo(MHandle hEngine, KPS_OFFSCREEN* picture, MLong index);
QUAVIX_STATUS_API MRESULT KPSGetTempFile(MHandle hEngine, KPS_OFFSCREEN* picture);
// Orders, stitches and writes the panorama JPEG at the configured path, with the EXIF data of
// the caller's record (its size in bytes).
QUAVIX_STATUS_API MRESULT KPSGetResultFile(MHandle hEngine, struct _tag_EXIFINFO* exif, MLong size);
QUAVIX_API MRESULT KPSUninitial(MHandle hEngine);
