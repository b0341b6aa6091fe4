// The MIP effect engine: an ordered list of pixel effects turned into stages (creation, per-effect
// set-up, merging of table effects), a processing driver that runs the stages over whole
// pictures or horizontal bands, and the effect kernels. Records passed by callers are laid out
// word for word; the stage record is the engine's own.
#pragma once

#include <cstddef>

#include "mformat.h"
#include "mwhitebalance.h"

typedef struct __tag_MIP_IMGINFO {
    MDWord dwFormat;
    MLong lWidth;
    MLong lHeight;
} MIP_IMGINFO;
static_assert(sizeof(MIP_IMGINFO) == 12);

typedef struct __tag_MIP_EFFECT {
    MDWord dwEffect; // a multiple of 0x100, 0x1100 .. 0x5700
    MPVoid pParam;
    MLong lParamSize;
} MIP_EFFECT;

typedef struct __tag_MIP_EFFECTLIST {
    MIP_EFFECT* pEffects;
    MLong lCount;
    MLong lMode;
} MIP_EFFECTLIST;

typedef struct __tag_MIP_PLANES {
    MByte* pPlane[3];
    MLong lPitch[3];
} MIP_PLANES;

typedef struct __tag_MIP_CARTOON_PARAM {
    MLong lCartoonDepth;
    MLong lCartoonThre;
} MIP_CARTOON_PARAM;
static_assert(sizeof(MIP_CARTOON_PARAM) == 8);

// An image as the kernels address it: per plane a table of row pointers indexed by absolute
// picture row (plane rows for subsampled planes are repeated per picture row); each pointer
// addresses column 0 of its row.
typedef struct __tag_MIP_ROWS {
    MByte** ppRow[3];
} MIP_ROWS;

// Table kind words.
enum : MLong { kTableData = 2, kTableClip = 4, kTableSingle = 5, kTableTriple = 9 };

// Plane actions.
enum : MLong {
    kFillPlane0 = 1,
    kFillPlane1 = 2,
    kFillPlane2 = 4,
    kCopyPlane0 = 8,
    kCopyPlane1 = 16,
    kCopyPlane2 = 32,
    kCopyChroma = 48,
    kFillChroma = 6,
    kCopyLumaGreyChroma = 14,
};

struct MIP_EFFECTSLOT {
    MLong lWindow; // 2 x margin + 1
    MLong lAbove, lBelow, lLeft, lRight;
    MLong lPlaneActions;
    MByte fill[3];
    MIP_ROWS in, out, second;
    MByte** ppMaskRow;
};

// Geometry of one plane of a stage's image, with the layouts' particulars resolved: packed
// 4:2:2 has two bytes a pixel, the interleaved chroma of the semi-planar layout two bytes a
// chroma sample, and the single 8-bit plane one byte a pixel.
struct MipPlaneGeom {
    MLong step, hor, ver;
};

// The part of a picture the engine reads or writes in one call: plane pointers rebased to the
// picture origin.
struct MipImage {
    MByte* base[3];
    MLong pitch[3];
};

struct MIP_STAGE {
    MIP_PIXINFO pix;
    MDWord dwEffect;
    MLong constColour[3];
    MLong blend;
    MLong inH, inW, outH, outW;
    MLong secondH, secondW, maskH, maskW;
    MipImage dst, src, second, mask;
    MRECT area, prevArea, lastOut;
    MLong maskFlag, secondFlag;
    const MIP_MATRIX34* rgbToYuv;
    const MIP_MATRIX34* yuvToRgb;
    MLong mode;
    MLong clampHigh[3], clampLow[3];
    MLong tableSize, tableKind;
    MByte* table;
    MLong param[66]; // up to 264 bytes
    MIP_EFFECTSLOT* slot;
    MLong stageIndex;
    MLong stageCount, windowSum; // first stage only
    MByte* rowBlock;             // first stage only
    MDWord noiseState;
    MLong firstBand;
    MByte* extra;
    MLong extraSize;
    MLong spotShift, spotRadius2;
    MIP_WB_MATRIX wb;
    MLong tileLevel, strokeCount, mosaicFlag, rotationFlag;
    const MByte* texture; // the caller's grey texture (0x3700, 0x3900, 0x5600), not owned
    MLong textureWidth, textureHeight, texturePitch;
    MLong matrixWord; // bit 1: colour-matrix mode
    MLong matrix[3][4];
    float luma[4];
    // Lines kept for a band that continues this one, and a copy of the source rows when the
    // destination is the source.
    MByte* keep[2];
    MLong keepBytes[2];
    MLong keepTop, keepBottom, keepIndex;
    MByte* copy;
    MLong copyBytes;
    MIP_EFFECTSLOT ownSlot;
};

typedef MIP_STAGE** MIP_HANDLE;

MipPlaneGeom mip_PlaneGeom(const MIP_PIXINFO& pix, int plane);
int mip_PlaneCount(const MIP_PIXINFO& pix);
// Bytes of one row of a plane of a picture of the given width.
MLong mip_RowBytes(const MIP_PIXINFO& pix, int plane, MLong width);

extern "C" {
ZJX_EXPORT MRESULT MIPCreate(
    const MIP_IMGINFO* in, const MIP_IMGINFO* out, const MIP_EFFECTLIST* list, MHandle* handle);
ZJX_EXPORT MRESULT MIPCreateMerge(const MIP_IMGINFO* in, const MIP_IMGINFO* out,
    const MIP_IMGINFO* second, const MIP_IMGINFO* mask, const MIP_EFFECTLIST* list,
    MHandle* handle);
ZJX_EXPORT MRESULT MIPCreateIn(const MIP_IMGINFO* in, const MIP_IMGINFO* out,
    const MIP_IMGINFO* second, const MIP_IMGINFO* mask, const MIP_EFFECTLIST* list,
    MHandle* handle);
ZJX_EXPORT MRESULT MIPDestroy(MHandle handle);
ZJX_EXPORT MRESULT MIPDestroyMerge(MHandle handle);
ZJX_EXPORT MRESULT MIPDestroyIn(MHandle handle);
ZJX_EXPORT MRESULT MIPFreeMemory(MHandle handle);
ZJX_EXPORT MLong MIPIsSupEffMerge(MDWord first, MDWord second);
ZJX_EXPORT MLong MIPMergeable(MDWord format, const MIP_EFFECTLIST* list);

ZJX_EXPORT MRESULT MIPProcess(
    MHandle handle, const MIP_PLANES* dst, const MIP_PLANES* src, MRECT* rect);
ZJX_EXPORT MRESULT MIPMerge(MHandle handle, const MIP_PLANES* dst, const MIP_PLANES* src,
    const MIP_PLANES* second, const MIP_PLANES* mask, MLong* rect);
ZJX_EXPORT MRESULT MIPProcessIn(MHandle handle, const MipImage* dst, const MipImage* src,
    const MipImage* second, const MipImage* mask, const MLong* rect, MRECT* produced);
ZJX_EXPORT MRESULT MIPMultProcessIn(
    MHandle handle, const MipImage* dst, const MipImage* src, const MLong* rect, MRECT* produced);
ZJX_EXPORT MRESULT MIPCalcRect(MHandle handle, MRECT* in, MRECT* out);
ZJX_EXPORT MRESULT MIPCalcRectReset(MHandle handle);
ZJX_EXPORT MRESULT MIPGetMaxOutLine(MHandle handle, MLong lines, MLong* out);
ZJX_EXPORT MLong MIPIsSupport(MDWord format, MDWord effect);
ZJX_EXPORT MLong MIPIsSameInOutArea(MDWord effect);

ZJX_EXPORT MRESULT MIPEffectProcess_C(MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask);
ZJX_EXPORT MRESULT MIPEffectProcess_C_Slow(MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst,
    const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask);
ZJX_EXPORT MRESULT MIPEffectProcess_C_Optimized(MIP_STAGE* stage, const MRECT* rect,
    const MIP_ROWS* dst, const MIP_ROWS* src, const MIP_ROWS* src2, MByte* const* mask);
}

// Set-up of one effect into a stage (clamps, tables, plane actions, margins).
[[nodiscard]] MRESULT mip_SetupEffect(MIP_STAGE* stage, const MIP_EFFECT* effect);
// The clip table: entry 256 + v = v limited to 0..255 for v in -256..511.
void mip_FillClip(MByte* table);

// Kernels of the effect families, called from the general path with one triple.
// Return false when the effect has no general kernel.
bool mip_PointKernel(MIP_STAGE* stage, MLong x, MLong y, MLong c[3]);
// Neighbourhood kernels of the general path over a band: 0 or 3.
MRESULT mip_NeighbourSlow(
    MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src, bool* handled);
// Fast neighbourhood kernels: 0 or 3 (no kernel for this layout).
MRESULT mip_NeighbourFast(
    MIP_STAGE* stage, const MRECT* rect, const MIP_ROWS* dst, const MIP_ROWS* src);
// Pixel access of the general path.
void mip_Fetch(const MIP_STAGE* stage, const MIP_ROWS* rows, MLong x, MLong y, MLong c[3]);
void mip_Store(const MIP_STAGE* stage, const MIP_ROWS* rows, MLong x, MLong y, const MLong c[3]);
