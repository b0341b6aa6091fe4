// Exported interface of the object tracker of the imaging library: the result rectangle and its
// markers, the accepted pixel formats, the cancel callback, the version record and the tracker's
// functions. The tracker works inside an arena that the caller built over its own buffer.
#pragma once

#include "quavix_types.h"

// Opaque tracker handle.
struct ObjectTracker;

// Result codes beyond the shared ones.
#define KSOT_ERR_CANCELLED 6

typedef struct {
    MLong left;
    MLong top;
    MLong right;
    MLong bottom;
} ObjectRect;
static_assert(sizeof(ObjectRect) == 16);

#define KSOT_LOST_MARK (-1)
#define KSOT_REJECTED_MARK (-2)

// Cancel callback: called with (0, param); non-zero cancels the frame.
typedef MLong (*ObjectTrackingCallback)(MLong reserved, MPVoid param);

typedef struct {
    MLong major;
    MLong minor;
    MLong build;
    MLong revision;
    const char* version;
    const char* buildDate;
    const char* copyright;
} ObjectTrackingVersion;

// Pixel-format codes of the object tracker.
enum ObjectPixelFormat : MLong {
    OT_BGR24 = 1,
    OT_BGR32 = 3,
    OT_YUYV = 4,
    OT_UYVY = 8,
    OT_YVU420_SEMI = 10, // luma, then interleaved V, U pairs
    OT_YUV420_SEMI = 11, // accepted by the entry check, refused by every conversion
    OT_YUV422_PLANAR = 13,
    OT_YUV420_PLANAR = 14,
};

QUAVIX_STATUS_API MRESULT KSOT_Initial(
    MHandle arena, ObjectTracker** out, MLong width, MLong height);
QUAVIX_STATUS_API MRESULT KSOT_SetTrackingRegion(
    MHandle arena, ObjectTracker* t, ObjectRect region);
QUAVIX_STATUS_API MRESULT KSOT_Tracking(MHandle arena, ObjectTracker* t, ObjectRect* out,
    const OFFSCREEN* image, ObjectTrackingCallback cb, MPVoid param);
QUAVIX_API void KSOT_Uninitial(MHandle arena, ObjectTracker* t);
QUAVIX_API const ObjectTrackingVersion* Pixmora_Object_Tracking_GetVersion(void);
