// The red-eye removal engine: finds red pupils (and, on request, golden ones) in a packed UYVY
// still and repaints them in place. One call does the whole job in a work buffer the caller
// lends (at least 256,000 bytes); nothing is kept between calls and nothing is logged.
#pragma once

#include "quavix_types.h"

// Pixel-format code of packed UYVY (U, Y0, V, Y1) in this engine's numbering.
#define KRER_FORMAT_UYVY 14
#define KRER_MIN_WORK_BYTES 256000

// Results besides the number of repaired eyes (0 or more).
#define KRER_ERR_INVALID_PARAM (-2)
#define KRER_ERR_UNSUPPORTED_FORMAT (-3)
#define KRER_ERR_NO_MEMORY (-4)
#define KRER_ERR_CALLBACK_CUT (-8) // a callback answer: cut the current stage short

// Progress callback: progress 0 to 100 and the caller's value; 0 lets the work go on.
typedef MLong (*KRER_PROGRESS)(MLong progress, MLong user);

// Marker record: its function is called once per repaired eye with the record, the centre and
// the radius; its presence also makes the engine outline the eyes in the picture.
typedef struct _tag_KRER_MARKER {
    void (*mark)(struct _tag_KRER_MARKER* self, MLong x, MLong y, MLong radius);
} KRER_MARKER;

// A face rectangle (inclusive edges).
typedef struct {
    MLong left, top, right, bottom;
} KRER_FACE;

typedef struct {
    MLong lCodebase, lMajor, lMinor, lBuild;
    const MChar* Version;
    const MChar* BuildDate;
    const MChar* CopyRight;
} KRER_VERSION;

// The flags' low byte chooses the coarse scan: 0 short checks, 1 full (the default), 2 and 3
// two and four shifted passes per window; bit 8 adds the golden-eye search.
#define KRER_FLAG_GOLDEN 0x100

QUAVIX_STATUS_API MLong KRER_AutoRemove(
    const OFFSCREEN* image, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user);
QUAVIX_STATUS_API MLong KRER_AutoRemoveEx(const OFFSCREEN* image, MLong ignored, MPVoid work,
    MLong workBytes, KRER_PROGRESS callback, MLong user);
QUAVIX_STATUS_API MLong Pmr_AutoRedEyeRemoveEx2(const OFFSCREEN* image, MLong ignored, MPVoid work,
    MLong workBytes, KRER_PROGRESS callback, MLong user);
QUAVIX_STATUS_API MLong Pmr_AutoRedEyeRemoveEx_STAT(MByte* pixels, MLong width, MLong height,
    MLong lineBytes, MLong format, MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user,
    KRER_MARKER* marker, MLong flags);
QUAVIX_STATUS_API MLong Pmr_AutoRedEyeRemoveEx(MByte* pixels, MLong width, MLong height,
    MLong lineBytes, MLong format, MPVoid work, MLong workBytes, KRER_PROGRESS callback,
    MLong user);
QUAVIX_STATUS_API MLong Pmr_AutoRedEyeRemoveEx2_STAT(const OFFSCREEN* image, MLong ignored,
    MPVoid work, MLong workBytes, KRER_PROGRESS callback, MLong user, KRER_MARKER* marker,
    MLong flags, const KRER_FACE* faces, MLong faceCount);
QUAVIX_API const KRER_VERSION* KRER_GetVersion(void);
