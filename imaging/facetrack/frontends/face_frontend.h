// Front ends of the face engine: everything that reads the caller's frame. Per search mode the
// current frame's region is sampled into the detection image and its half-size chroma planes
// (whole frame, mid-scale region, fine region, quadrant, or the whole frame turned by 45
// degrees), the search mask is rebuilt in detection frames, the tracking copy is refreshed,
// and stills of every convertible format are turned into planar 4:2:0.
#pragma once

#include "face_records.h"
#include "face_setup.h"

struct afImage;

// Which skin test a mask step runs when the mask is open.
enum FaceSkinTest : MLong {
    FACE_SKIN_NONE = 0,     // the chroma zoom applied it on the way (4:2:0 whole and mid frames)
    FACE_SKIN_BY_PHASE = 1, // 4:2:2 and RGB: fine test when maskPhase != 0, else coarse
    FACE_SKIN_COARSE420 = 2 // the 4:2:0 coarse test (trailing cells cleared)
};

// Skin tests on (regionU, regionV, mask): clear mask cells of value 0 or 1 whose chroma is not
// skin-coloured, in groups of four cells judged by the group's first cell.
void CreateImageMask_UYV422(const afImage* u, const afImage* v, afImage* mask);
void CreateImagefineMask_UYV422(const afImage* u, const afImage* v, afImage* mask);
void CreateImageMask_LPYUV420(const afImage* u, const afImage* v, afImage* mask);

// Fills the mask with the open value and stamps the tracked faces' boxes (detection frames
// only); returns the open value (0 in tracking frames).
MLong fpaf_FillSearchMask(FaceEngineContext* ctx, const TrackedFaceList* list);
// The whole mask step: nothing in a tracking frame; otherwise fill, stamp and, when open, the
// given skin test.
void PrepareSearchMask(FaceEngineContext* ctx, const TrackedFaceList* list, MLong skinTest);

// 45-degree rotation of the current frame into the working I420 image at a step (x1024), with
// the span table of the direction (plus: +45 degrees).
void fpaf_RotateFrame(FaceEngineContext* ctx, MLong step, const MByte* spanTable, bool plus);

// Region operation of the context's search mode for its pixel format (detection image, region
// chroma and, in detection frames, the mask).
void fpaf_FrontEndRegion(FaceEngineContext* ctx, const TrackedFaceList* list);
// Refreshes the tracking copy (trackY/U/V) with the whole frame at the zoom.
void fpaf_RefreshTrackingCopy(FaceEngineContext* ctx);
// The driver's own whole-frame zoom of the 16-bit RGB formats before their mode-0 operation.
void fpaf_ZoomWholeFrame16(FaceEngineContext* ctx);

// Converts a still into planar 4:2:0 at dst (Y line bytes lineBytes, U after lineBytes x
// heightUsed bytes, V after that at half the pitch) keeping the still's aspect; returns the
// step (x1024 still pixels per output pixel), 0 when the still cannot be read.
MLong ZoomInput2Yuv420(MByte* dst, MLong width, MLong height, MLong lineBytes, const MByte* src,
    const FaceImageInfo* stillInfo, MLong* widthOut, MLong* heightOut);

// Bytes a frame of this description occupies (0 when the description is unusable): what the
// front ends may read from the caller's pointer.
MLong fpaf_FrameBytes(const FaceImageInfo* info, bool still);
