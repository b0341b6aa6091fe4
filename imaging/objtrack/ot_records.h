// Records of the object tracker: the result rectangle and its markers, the accepted pixel
// formats, the tracker record with its particles, models, profiles and working buffer, and the
// reduced frame geometry every step of the tracker works in.
#pragma once

#include "pixmora/object_tracking.h"
#include "quavix_types.h"

#define OT_PARTICLES 37
#define OT_COLOUR_BINS 320
#define OT_TEXTURE_BINS 28
#define OT_KERNEL_ENTRIES 6400
#define OT_PROFILE 64
#define OT_CROP_BYTES 307200

// BGR24 working crop.
typedef struct {
    MLong width;
    MLong height;
    MLong format; // always 1
    MLong lineBytes;
    MByte* pixels;
} WorkingCrop;

typedef struct ObjectTracker {
    MLong found;
    MLong outX, outY, outHalfW, outHalfH; // frame pixels
    WorkingCrop crop;
    MLong reducedLineBytes, reducedHeight, reducedWidth;
    MLong pixelFormat;
    MLong sourceLineBgr; // source line length in BGR24-equivalent bytes
    MLong frameHeight, frameWidth;
    MDWord hScale, vScale; // Q10 frame pixels per reduced pixel
    MLong modelUpdate;
    MLong regionPending;
    MLong status; // 1 held, 0 lost
    MLong updateRate;
    MLong regionX, regionY, regionHalfW, regionHalfH; // frame pixels
    // Centre history, reduced pixels.
    MLong prevX, prevY, prev2X, prev2Y, predX, predY, curX, curY, curHalfW, curHalfH;
    MLong curQx, curQy; // Q15
    MLong boostGain;
    MByte boostCeiling;
    MLong smoothX, smoothY, smoothHalfW, smoothHalfH; // frame pixels
    // Particles.
    MLong px[OT_PARTICLES], py[OT_PARTICLES]; // Q15 reduced pixels
    MLong pvx[OT_PARTICLES], pvy[OT_PARTICLES];
    MLong phw[OT_PARTICLES], phh[OT_PARTICLES];
    MLong pscale[OT_PARTICLES];
    MDWord pcoef[OT_PARTICLES];
    MDWord pweight[OT_PARTICLES];
    MDWord pcum[OT_PARTICLES];
    MDWord pmodel[OT_PARTICLES][OT_COLOUR_BINS];
    MLong rejected;
    MDWord probe[9][OT_COLOUR_BINS];
    MDWord refColour[OT_COLOUR_BINS];
    MByte* bufCrop;
    MByte* bufMask;
    MByte* bufContrast;
    MLong* bufIntegral;
    MDWord refTexture[OT_TEXTURE_BINS];
    MLong winLeft, winTop, winRight, winBottom; // inclusive, current coordinates
    MLong lostState;                            // 0..18
    MLong channelHist[768];
    MLong channelHist2[768];
    MLong kernelBuilt;
    MLong kernel[OT_KERNEL_ENTRIES];
    MLong gridCols[OT_PROFILE], gridRows[OT_PROFILE];
    MByte levelTables[3][256];
    MDWord bestCoef;
    MLong bestIndex;
    MLong devB, devG, devR;
    MLong refRowProfile[OT_PROFILE], refColProfile[OT_PROFILE];
    MLong curRowProfile[OT_PROFILE], curColProfile[OT_PROFILE];
} ObjectTracker;

// Reduced frame size of a frame side.
inline MLong ot_ReducedWidth(MLong w)
{
    return w <= 320 ? (w * 573) >> 10 : ((w - 320) >> 3) + 179;
}
inline MLong ot_ReducedHeight(MLong h)
{
    return h < 240 ? (h * 573) >> 10 : ((h - 240) >> 3) + 134;
}
inline MLong ot_ToReduced(MLong p, MDWord scale)
{
    return scale == 0 ? 0
                      : static_cast<MLong>((scale / 2 + static_cast<MDWord>(p) * 1024u) / scale);
}
inline MLong ot_ToFrame(MLong p, MDWord scale)
{
    return static_cast<MLong>((static_cast<MDWord>(p) * scale + 512u) >> 10);
}
inline MLong ot_CropLineBytes(MLong width) { return (width * 24 + 31) / 32 * 4; }

// Conversions of the search window into the working crop (full resolution at take-over,
// reduced with colour boost while tracking) and the texture images.
MRESULT ot_ExtractWindow(ObjectTracker* t, const OFFSCREEN* image);
MRESULT ot_ZoomWindow(ObjectTracker* t, const OFFSCREEN* image);
QUAVIX_STATUS_API MRESULT ComputeIntegralImg(MLong cropW, MLong cropH, const WorkingCrop* crop,
    MByte* contrast, MByte* mask, MLong* integral, MLong reducedW, MLong reducedH);
// The tracker's own window conversions: BGR24 / BGR32 windows copied (at take-over, by the
// stored source line length) or zoomed with the colour boost and the texture images; the YUV
// formats dispatched to the conversion family (other formats and crops not in BGR24 give 2).
QUAVIX_STATUS_API MRESULT ExtractBlockBGR24(ObjectTracker* t, const MByte* pixels);
QUAVIX_STATUS_API MRESULT ExtractBlockBGR32(ObjectTracker* t, const MByte* pixels);
QUAVIX_STATUS_API MRESULT ZoomBGR242(
    ObjectTracker* t, const MByte* pixels, MLong unused1, MLong unused2, MLong unused3);
QUAVIX_STATUS_API MRESULT ZoomBGR321(
    ObjectTracker* t, const MByte* pixels, MLong unused1, MLong unused2, MLong unused3);
QUAVIX_STATUS_API MRESULT ExtractAndConvertToBGR(
    const OFFSCREEN* image, WorkingCrop* crop, ObjectTracker* t);
QUAVIX_STATUS_API MRESULT ZoomAndConvertToBGR(
    const OFFSCREEN* image, WorkingCrop* crop, ObjectTracker* t);
// Chroma S-curve of the planar conversions.
extern const MByte UVEnhance[256];
// Luma row access of a frame for the profiles; 0 when the format has no luma samples.
const MByte* ot_LumaPlane(const OFFSCREEN* image);

// Models, particle cycle and profile refinement.
MRESULT KHModelComputation(ObjectTracker* t, MHandle arena, const MByte* crop, MLong cx, MLong cy,
    MLong hw, MLong hh, MDWord* model, MLong cropH, MLong cropW, MLong cropLineBytes);
MRESULT KCModelComputation(
    ObjectTracker* t, MHandle arena, MLong cx, MLong cy, MLong hw, MLong hh, MDWord* model);
MRESULT CalcDisCoef(MHandle arena, MLong* kernel, MLong hw, MLong hh);
void NormalizeModel(MDWord* model);
void NormalizeCModel(MDWord* model);
MDWord KHMBCoef(const MDWord* p, const MDWord* q);
MDWord KCMBCoef(const MDWord* p, const MDWord* q);
MDWord MSPFTExp(MLong argument);
MDWord Likelihood(MDWord coefficient);
MDWord KSOT_SQRT32(MDWord value);
void ot_NormalizeWeights(ObjectTracker* t);
// One tracking cycle; the callback may cancel it (6) between its steps.
MRESULT ot_TrackingCycle(ObjectTracker* t, MHandle arena, const OFFSCREEN* image, ObjectRect* out,
    ObjectTrackingCallback cb, MPVoid param);
void ot_Profiles(
    ObjectTracker* t, const OFFSCREEN* image, MLong cx, MLong cy, MLong* rows, MLong* cols);
void GetFineTarget(ObjectTracker* t, const OFFSCREEN* image);

// Region take-over.
MRESULT ot_TakeOver(ObjectTracker* t, MHandle arena, const OFFSCREEN* image, ObjectRect* out);
