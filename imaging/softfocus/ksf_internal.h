// Records and steps shared inside the soft focus engine: the engine record and its working
// record, the label values of the mask being built, the box blur record, the geometry and
// resize helpers and the background compositor. The steps stay inside the library: the six KSF_
// operations are its exports.
#pragma once

#include <cstdint>

#include "pixmora/softfocus.h"

// Labels of the mask while it is built (graph-cut input); afterwards 0..255 opacities.
enum : MByte {
    KSF_LABEL_BG = 0,
    KSF_LABEL_PROB_BG_WEAK = 35,
    KSF_LABEL_FACE_COLOUR = 70,
    KSF_LABEL_PROB_FG_WEAK = 105,
    KSF_LABEL_PROB_FG_WEAK2 = 115,
    KSF_LABEL_PROB_BG_STRONG = 140,
    KSF_LABEL_RING = 175,
    KSF_LABEL_PROB_FG_STRONG = 210,
    KSF_LABEL_PROB_FG_STRONG2 = 235,
    KSF_LABEL_FG = 255,
};

// The working record every internal step takes by address.
typedef struct _tag_KSFPARAM {
    MLong lEffect;
    MLong lIntensity;
    MLong lSubType;
    MLong lFaceNum;
    MLong lOrient;
    __tag_rect* prcFace;
    __tag_rect* prcFaceInner;
    MLong lFaceInnerNum;
    MLong lPointNum;
    MPOINTARRAY* pPointList;
    __tag_rect rcSubject;
    float fScale;
    MByte* pBGR;
    MByte* pMask;
    MByte* pWork;
    MLong lWorkWidth;
    MLong lWorkHeight;
    MLong lBGRLineBytes;
    MLong lMaskLineBytes;
    MLong lWorkSize;
} KSFPARAM;

// The engine record; its address is the engine handle.
typedef struct _tag_KDLDLIGHTER {
    MDWord dwSize; // KSF_ENGINE_SIZE
    MHandle hMemMgr;
    MLong lWidth;
    MLong lHeight;
    MLong lFormat;
    MLong bFullSize;
    MLong bMaskReady;
    KSFPARAM stParam;
    void* hBlur;
} KDLDLIGHTER;

#define KSF_ENGINE_SIZE 128u

// Polygon at working scale; the head and body regions hold four each.
typedef struct _tag_KSFPOLYGON {
    __tag_point* pPoints;
    __tag_rect rcBound;
    MLong lPointNum;
} KSFPOLYGON;

typedef struct _tag_KSFHEADREG {
    KSFPOLYGON poly[4];
} KSFHEADREG;

typedef struct _tag_KSFBODYREG {
    KSFPOLYGON poly[4];
} KSFBODYREG;

// Result of a seed fill: pixels filled and their box (all edges inclusive).
typedef struct _tag_KSFCONNECTEDCOMP {
    MLong area;
    __tag_rect rect;
} KSFCONNECTEDCOMP;

// One queued run of the seed fill.
typedef struct _tag_KSFFFILLSEGMENT {
    MShort y;
    MShort left;
    MShort right;
    MShort prevLeft;
    MShort prevRight;
    MShort dir;
} KSFFFILLSEGMENT;
static_assert(sizeof(KSFFFILLSEGMENT) == 12, "six 16-bit fields");

// Working record of the strip-wise box blur of the background.
typedef struct GauBlur {
    MLong boxSize;
    MLong overlapRows;
    MLong doneRows;
    MLong pieceEnd;
    MLong pieceStep;
    MLong width;
    MLong height;
    MLong carryLineBytes;
    MLong pieceState;
    MLong resizeState;
    MDWord* colSums;
    MDWord* colSumsChroma;
    MByte* carryMain;
    MByte* carryChroma;
    MDWord* divTable;
    MDWord* divTableHalf;
    MLong plane;
} GauBlur;

// Working record of the motion blur of the background.
typedef struct MBlur {
    MLong length; // even, 2..100
    MLong plane;
    MLong overlapRows;
    MLong direction; // 1..8, 45 degrees clockwise each from "to the right"
    MLong doneRows;
    MLong pieceEnd;
    MLong pieceStep;
    MLong width;
    MLong height;
    MLong pieceState;
    MLong resizeState;
    MLong carryLineBytes;
    MByte* carryMain;
    MByte* carryChroma;
} MBlur;

// One-byte mask with the bounding rectangle of its marked pixels (right, bottom exclusive).
typedef struct _tag_KSF_MASK {
    MByte* pData;
    MLong lLineBytes;
    MLong lWidth;
    MLong lHeight;
    __tag_rect rtBound;
} KSF_MASK;

#define KSF_API extern "C" ZJX_EXPORT
#define KSF_STATUS_API extern "C" [[nodiscard]] ZJX_EXPORT

// Box and gaussian blur.
KSF_STATUS_API MRESULT GB_BlurInitial(MHandle arena, GauBlur** record, MLong width, MLong height,
    MLong format, MLong strength, MLong* overlapRows);
KSF_API void GB_BlurRelease(MHandle arena, GauBlur* record);
KSF_STATUS_API MRESULT GB_BoxBlurA(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong format, MByte* dst, MLong left, MLong up, MLong right, MLong down);
KSF_STATUS_API MRESULT GB_GaussianBlurA(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong format, MByte* dst, MLong diameter);
KSF_API void GB_BoxBlurGetModLengthRange(__tag_point* range, MLong before, MLong after, MLong n);
KSF_API MDWord* GB_BoxBlurCreateModDivBuffer(MHandle arena, __tag_point xRange, __tag_point yRange);
KSF_API void GB_MemCopy(
    MByte* dst, MLong dstLineBytes, const MByte* src, MLong srcLineBytes, MLong bytes, MLong lines);
// Strip passes of the background blur: the window state and the carried output rows are kept
// in the record from one strip to the next; source and destination strips must differ.
KSF_STATUS_API MRESULT GB_BoxBlurA_Piece(MHandle arena, const MByte* src, MLong width, MLong rows,
    MLong lineBytes, MLong format, MByte* dst, MLong left, MLong up, MLong right, MLong down,
    GauBlur* record, MLong outRows);
KSF_STATUS_API MRESULT GB_GaussianBlurA_Piece(MHandle arena, const MByte* src, MLong width,
    MLong rows, MLong lineBytes, MLong format, MByte* dst, GauBlur* record, MLong outRows);
KSF_STATUS_API MRESULT GB_GaussianBlurA_FillPiece(
    MLong width, MLong outRows, MLong lineBytes, MLong format, MByte* dst, GauBlur* record);

// Motion blur.
KSF_STATUS_API MRESULT MB_BlurInitial(MHandle arena, MBlur** record, MLong width, MLong height,
    MLong format, MLong direction, MLong strength, MLong* overlapRows);
KSF_API void MB_BlurRelease(MHandle arena, MBlur* record);
KSF_API void MB_MemCopy(
    MByte* dst, MLong dstLineBytes, const MByte* src, MLong srcLineBytes, MLong bytes, MLong lines);
// One strip of one plane; the rows a strip leaves for its neighbours and the band carried to the
// next strip follow the mode and the record's strip state. The ray walk's rows come from `arena`.
KSF_STATUS_API MRESULT ksfMB_Blur_Piece(MHandle arena, const MByte* src, MLong width, MLong rows,
    MLong lineBytes, MByte* dst, MLong direction, MLong length, MLong mode, MLong format,
    MBlur* record);
KSF_STATUS_API MRESULT MB_Blur_Piece(const MByte* src, MLong width, MLong rows, MLong lineBytes,
    MByte* dst, MLong direction, MLong length, MLong unused, MLong mode, MLong format,
    MBlur* record);

// Image and mask primitives over the toolkit's bit-field format codes (0x00500013 BGR24,
// 0x20000013 Y0 U Y1 V, 0x10000011 grey, ...): 0 success, -101 unknown layout, -103 a chroma width
// that is not a multiple of 4, -201 no memory.
KSF_API void* ksfJMemAlloc_Aligned(MHandle arena, MLong size, MLong align);
KSF_API void ksfJMemFree_Aligned(MHandle arena, void* block);
KSF_API MLong ksfImgCreate(
    MHandle arena, KSF_OFFSCREEN* image, MDWord format, MLong width, MLong height);
KSF_API void ksfImgRelease(MHandle arena, KSF_OFFSCREEN* image);
KSF_API MLong ksfImgChunky2Plannar(KSF_OFFSCREEN* image);
KSF_API MDWord ksfImgGetPixel(const KSF_OFFSCREEN* image, MLong x, MLong y);
KSF_API MLong ksfImgCpy(const KSF_OFFSCREEN* src, KSF_OFFSCREEN* dst);
KSF_API MLong ksfImgSet(KSF_OFFSCREEN* image, MLong value);
KSF_API MLong ksfMaskCreate(MHandle arena, KSF_MASK* mask, MLong width, MLong height);
KSF_API void ksfMaskRelease(MHandle arena, KSF_MASK* mask);
KSF_API void ksfMaskSet(KSF_MASK* mask, MLong value);
KSF_API MLong ksfMaskCpy(const KSF_MASK* src, KSF_MASK* dst);
KSF_API void ksfMask2Img(const KSF_MASK* mask, KSF_OFFSCREEN* image);
KSF_API void ksfImg2Mask(const KSF_OFFSCREEN* image, KSF_MASK* mask);
KSF_API void ksfTrimRect(__tag_rect* rect, MLong left, MLong top, MLong right, MLong bottom);
// BGR24 (0x00500013) to and from the YUV layouts and to grey: 0, or -101 for another pair.
KSF_API MLong ksfImgFmtTrans(const KSF_OFFSCREEN* src, const KSF_OFFSCREEN* dst);
// Partition of values[low..high] about its last element: the left cursor stops at the first
// element not below it, the right one (from just below the pivot) at the first element below
// it; uncrossed cursors swap, crossed ones put the pivot in place. Returns the pivot's index.
template <typename T> MLong ksfPartition(T* a, MLong lo, MLong hi)
{
    const T pivot = a[hi];
    MLong i = lo, j = hi - 1;
    while (true) {
        while (a[i] < pivot)
            ++i;
        while (j >= 0 && !(a[j] < pivot))
            --j;
        if (i < j) {
            const T t = a[i];
            a[i] = a[j];
            a[j] = t;
            ++i;
        } else {
            a[hi] = a[i];
            a[i] = pivot;
            return i;
        }
    }
}
KSF_API MLong Partition_U8(MByte* values, MLong low, MLong high);
KSF_API MLong ksfFindMidian(MByte* values, MLong count, MLong code);
KSF_API MLong ksfFindHistMidian(const MWord* bins, MLong count);
// Pixel writes by the rules of the reads (0x10200013 and unknown codes are not written).
KSF_API void ksfImgSetPixel(KSF_OFFSCREEN* image, MLong x, MLong y, MDWord value);
// Moves the pixel (or plane) pointers to pixel (x, y); planar records get their planar view.
KSF_API MLong ksfImgOffset(KSF_OFFSCREEN* image, MLong x, MLong y);
// Integer-factor decimation of packed 24-bit images (the centre pixel of each n x n block).
KSF_API MLong ksfImgZoom(const KSF_OFFSCREEN* src, KSF_OFFSCREEN* dst);
// Clears every 4-connected component of the label value inside rtBound with fewer than
// minSize pixels; the work buffer holds 16-bit labels and then the component table.
KSF_API void ksfMask_RemoveHole(
    KSF_MASK* mask, MLong label, MLong minSize, void* work, MLong workBytes);
KSF_API void ksfJMemCpy(void* dst, const void* src, MLong bytes);
KSF_API void ksfJMemCpy_C(void* dst, const void* src, MLong bytes);
KSF_API void ksfJImgMemCpy(
    void* dst, MLong dstLine, const void* src, MLong srcLine, MLong lineBytes, MLong lines);
KSF_API void ksfJImgMemCpy_C(
    void* dst, MLong dstLine, const void* src, MLong srcLine, MLong lineBytes, MLong lines);
// Whole size and used bytes (headers, end header and used payload) of an arena.
KSF_API void ksfMMemInfoStatic(MHandle firstCell, MLong* total, MLong* used);
KSF_API MLong Partition_U16(MWord* values, MLong low, MLong high);
// Largest value and the index of its first occurrence of a 16-bit array (code 32), else -1.
KSF_API MLong ksfFindMax(const MWord* values, MLong count, MLong code);
KSF_API MLong ksfFindMaxIndex(const MWord* values, MLong count, MLong code);

// Face colour mask: skin-coloured pixels of faces marked 64..255 in a mask (0, -201 no memory,
// -1001 a face without skin seeds, -1 a step of 0 or less in mode 1).
typedef struct _tag_KSF_FACEMASKPARAM {
    MLong lMode; // 1: grown from the seeds; 3: the whole picture, small components removed
    MLong lStepX;
    MLong lStepY;
} KSF_FACEMASKPARAM;
typedef struct _tag_KSF_SEEDLIST {
    __tag_point* pptSeed;
    MDWord* pu32Color; // Y << 16 | U << 8 | V
    MLong lSeedNum;
} KSF_SEEDLIST;
KSF_API MLong _GetDist(MDWord a, MDWord b);
KSF_API MLong ksfGenerateSeeds(
    const KSF_OFFSCREEN* image, const __tag_rect* face, KSF_SEEDLIST* list, MLong margin);
KSF_API MDWord ksfMidColor(MHandle arena, const MDWord* colours, MLong count);
KSF_API MLong ksfFilterSeeds(MHandle arena, MDWord mid, KSF_SEEDLIST* list, MLong spacing);
KSF_API MLong _ColorMask(const KSF_OFFSCREEN* image, const KSF_SEEDLIST* list, MLong index,
    KSF_MASK* mask, MLong step, void* stack, MLong stackBytes);
KSF_API void ksfClearMaskFlag(KSF_MASK* mask);
KSF_API MLong ksfFaceMaskFromFaceRect(MHandle arena, const KSF_OFFSCREEN* image,
    const __tag_rect* faces, MLong count, const KSF_FACEMASKPARAM* param, KSF_MASK* mask);

// Head and body regions of a face: the polygons from the feature points and their fill.
KSF_API void ksfBodyRegionPoly(
    const __tag_rect* ellipse, MLong bottomRow, __tag_point* vertices, MLong* count);
KSF_STATUS_API MRESULT ksfHeadBodyDefine(MHandle arena, KSFPARAM* param, MLong faceWidth,
    MLong faceHeight, const __tag_point* points, KSFHEADREG* head, KSFBODYREG* body);
KSF_STATUS_API MRESULT ksfHeadBodyFill(
    MHandle arena, KSFPARAM* param, const KSFHEADREG* head, const KSFBODYREG* body);
// Feature points of one face (26: the detector's 15 and 11 derived), its width and height
// measures, its refined rectangle and the subject box; 0 or the failing step's result.
KSF_STATUS_API MRESULT ksfFeatureDetect(MHandle arena, KSFPARAM* param, const __tag_rect* face,
    const KSF_OFFSCREEN* halfImage, MLong* faceWidth, MLong* faceHeight, __tag_point* points);
// Skin regions of the face colour mask (W x H) marked strong subject in pMask, face by face.
KSF_STATUS_API MRESULT ksfMutiFillFace(MHandle arena, KSFPARAM* param, MByte* faceMask, MLong width,
    MLong height, MLong lineBytes, const __tag_point* seeds);
KSF_API MLong ksfFineSkinEdge(
    const MByte* mask, MLong width, MLong lineBytes, MLong x, MLong y, MLong toRight);

// Region geometry and fill.
KSF_STATUS_API MRESULT ksfCircle(MByte* image, MLong width, MLong height, MLong lineBytes,
    MLong bytesPerPixel, __tag_point centre, MLong radius, const MByte* colour, MLong thickness);
KSF_STATUS_API MRESULT ksfSeedFill(MByte* mask, MLong width, MLong height, MLong lineBytes,
    __tag_point seed, MByte value, KSFCONNECTEDCOMP* comp, KSFFFILLSEGMENT* queue, MLong capacity);
KSF_API void ksfPolyBBox(const __tag_point* points, MLong count, __tag_rect* box);
KSF_API MRESULT ksfPolyFill(MByte* mask, MLong lineBytes, const __tag_rect* clip,
    const __tag_point* points, MLong count, MLong* crossings, MByte value, MByte limit);
KSF_STATUS_API MRESULT ksfFillMask(MHandle arena, KSFPARAM* param, __tag_point seed);
KSF_STATUS_API MRESULT ksfMutiFillMask(MHandle arena, KSFPARAM* param, const __tag_point* seeds);
KSF_API void ksfMaskRegion(KSFPARAM* param);
KSF_API MLong FindSeed(
    const MByte* mask, MLong width, MLong height, MLong lineBytes, __tag_point* out, MByte value);
KSF_API MLong ksfDist(const MByte* a, const MByte* b);
KSF_API MLong ksfDist2px(const MByte* p, const MByte* q, const MByte* r);

// Mask morphology: maximum (dilation) or minimum (erosion) over 2r + 1 columns and 2r + 2 rows.
KSF_STATUS_API MRESULT isbrMorphOp(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong channels, MByte* dst, MLong radius, MLong op);
KSF_STATUS_API MRESULT sbrDilate(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong channels, MByte* dst, MLong radius);
KSF_STATUS_API MRESULT sbrErode(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong channels, MByte* dst, MLong radius);
KSF_STATUS_API MRESULT sbrClose(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong channels, MByte* dst, MLong radius);
KSF_STATUS_API MRESULT sbrOpen(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MLong channels, MByte* dst, MLong radius);

// Graph-cut segmentation of the undecided labels inside a rectangle (right, bottom exclusive).
class CGmmRgb;
class Graph;
KSF_STATUS_API MRESULT ksfInitGMM(
    KSFPARAM* param, CGmmRgb* subject, CGmmRgb* background, MLong subsample, MLong strong);
KSF_STATUS_API MRESULT ksfIniGraphCut(KSFPARAM* param, Graph* graph, const __tag_rect* rect);
KSF_STATUS_API MRESULT ksfGraphCut(KSFPARAM* param, Graph* graph, const __tag_rect* rect,
    const CGmmRgb* strongSubject, const CGmmRgb* strongBackground, const CGmmRgb* weakSubject,
    const CGmmRgb* weakBackground, float smoothness, float contrast);
KSF_STATUS_API MRESULT ksfIniGraphCut2X2(KSFPARAM* param, Graph* graph, const __tag_rect* rect);
KSF_STATUS_API MRESULT ksfGraphCut2X2(KSFPARAM* param, Graph* graph, const __tag_rect* rect,
    const CGmmRgb* strongSubject, const CGmmRgb* strongBackground, const CGmmRgb* weakSubject,
    const CGmmRgb* weakBackground);
KSF_STATUS_API MRESULT ksfProcessObject(MHandle arena, KSFPARAM* param, const __tag_rect* rect);
KSF_STATUS_API MRESULT ksfProcessHeadBodySmall(
    MHandle arena, KSFPARAM* param, const __tag_rect* rect);

// Object region: the polygon of the caller's points labelled with rings around it.
KSF_API void ksfMLine(MByte* grid, MLong width, MLong height, MLong lineBytes, __tag_point a,
    __tag_point b, MLong offset);
KSF_STATUS_API MRESULT ksfGrowMask(MHandle arena, MByte* mask, MLong width, MLong height,
    MLong lineBytes, MLong seedX, MLong seedY, KSFPARAM* param);
KSF_STATUS_API MRESULT ksfObjectRegion(
    MHandle arena, const MPOINTARRAY* points, KSFPARAM* param, KSFPOLYGON* out);

// A still of any of the engine's formats scaled into a BGR24 image of dw x dh.
KSF_STATUS_API MRESULT ksfImageResize_BL_ToBGR24(MHandle arena, const KSF_OFFSCREEN* image,
    MByte* dst, MLong dstWidth, MLong dstHeight, MLong dstLineBytes);

// YCbCr stills converted into BGR24 at their own size.
KSF_API void ksfYUY2ToBGR24(const MByte* src, MLong width, MLong height, MByte* dst,
    MLong srcLineBytes, MLong dstLineBytes);
KSF_API void ksfUYVYToBGR24(const MByte* src, MLong width, MLong height, MByte* dst,
    MLong srcLineBytes, MLong dstLineBytes);
KSF_API void ksfYUV420LPToBGR24(const MByte* luma, MLong lumaLineBytes, const MByte* chroma,
    MLong chromaLineBytes, MLong width, MLong height, MByte* dst, MLong dstLineBytes);
KSF_API void ksfYUV420PlanarToBGR24(const MByte* luma, MLong lumaLineBytes, const MByte* u,
    const MByte* v, MLong chromaLineBytes, MLong width, MLong height, MByte* dst,
    MLong dstLineBytes);

// Quarter turns (type 2 clockwise, 3 counter-clockwise, else a copy), one-byte resizes.
KSF_API void ksfRotate_BGR24(MLong width, MLong height, const MByte* src, MLong srcLineBytes,
    MByte* dst, MLong dstLineBytes, MLong type);
KSF_API void ksfRotate_Gray(MLong width, MLong height, const MByte* src, MLong srcLineBytes,
    MByte* dst, MLong dstLineBytes, MLong type);
KSF_API void ksfRotate_Face(KSFPARAM* param, MLong width, MLong height);
KSF_API void ksfResize_Bilinear_Piece_X(
    const MDWord* taps, const MByte* src, MByte* dst, MLong count);
KSF_API void ksfResize_Bilinear_Piece_Y(
    MByte* dst, const MByte* a, const MByte* b, MLong count, MLong weight, MLong copy);
KSF_STATUS_API MRESULT ksfImageResize_BL_C1(MHandle arena, const MByte* src, MLong srcWidth,
    MLong srcHeight, MLong srcLineBytes, MByte* dst, MLong dstWidth, MLong dstHeight,
    MLong dstLineBytes);
KSF_STATUS_API MRESULT ksfImageResize_NN(MHandle arena, const MByte* src, MLong srcLineBytes,
    MLong srcWidth, MLong srcHeight, MByte* dst, MLong dstLineBytes, MLong dstWidth,
    MLong dstHeight, MLong bytesPerPixel);

// Mask enlargement, one band of rows inside a rectangle (right and bottom exclusive).
KSF_STATUS_API MRESULT ksfImageResize_BL_Piece(MByte* work, MLong* rebuild, const MByte* mask,
    MLong maskWidth, MLong maskHeight, MLong maskLineBytes, MByte* dst, MLong fullWidth,
    MLong fullHeight, MLong dstLineBytes, MLong firstRow, MLong endRow, __tag_rect rect);

// Mask construction and the background compositor.
KSF_STATUS_API MRESULT ksfCreateMask(KDLDLIGHTER* engine);
KSF_STATUS_API MRESULT ksfSoftFocus_Blur(
    MHandle arena, void* blur, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output, KSFPARAM* param);
KSF_STATUS_API MRESULT ksfSoftFocus_MB_Piece(
    MHandle arena, MBlur* blur, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output, KSFPARAM* param);
KSF_STATUS_API MRESULT ksfSoftFocus_MB_Piece_Full(
    MHandle arena, MBlur* blur, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output, KSFPARAM* param);
KSF_STATUS_API MRESULT ksfSoftFocus_GB_Piece(
    MHandle arena, GauBlur* blur, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output, KSFPARAM* param);
KSF_STATUS_API MRESULT ksfSoftFocus_GB_Piece_Full(
    MHandle arena, GauBlur* blur, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output, KSFPARAM* param);
KSF_STATUS_API MRESULT ksfChangeBG_Piece_Full(
    MHandle arena, KSF_OFFSCREEN* image, KSF_OFFSCREEN* output, KSFPARAM* param);

// Element-wise arithmetic on sample arrays of type 0x10 (u8), 0x110 (s8), 0x20 (u16), 0x120
// (s16), strides in samples: 0, or -701 for types the operation does not take.
KSF_API MLong ksfImgSubtract(const void* a, MLong strideA, MLong typeA, const void* b,
    MLong strideB, MLong typeB, void* dst, MLong strideDst, MLong typeDst, MLong width,
    MLong height);
KSF_API MLong ksfImgAdd(const void* a, MLong strideA, MLong typeA, const void* b, MLong strideB,
    MLong typeB, void* dst, MLong strideDst, MLong typeDst, MLong width, MLong height);
KSF_API MLong ksfImgMulti(const void* src, MLong strideSrc, MLong typeSrc, void* dst,
    MLong strideDst, MLong typeDst, MLong width, MLong height, MLong offset, MLong gain);
KSF_API MLong ksfImgTune(const void* src, MLong strideSrc, MLong typeSrc, void* dst,
    MLong strideDst, MLong typeDst, MLong width, MLong height, MLong offset, MLong gain);

// A blurred strip of rows [first, end - overlap) put into a packed Y0 U Y1 V image in place
// through the mask strip (rows from `first`), inside rcSubject only.
KSF_API void CaculateYuy2(const MByte* strip, MLong firstRow, MLong endRow, const KSFPARAM* param,
    MByte* image, MLong lineBytes, const MByte* mask, MLong maskLineBytes, MLong overlapRows,
    MLong width);

// Half-resolution motion blur (every second sample of the travel line, taps two apart) of one
// plane, mode 1 single samples or else interleaved pairs, and the fillers that complete it.
KSF_STATUS_API MRESULT MB_MBlur_Zero_YUV420_SP(const MByte* src, MLong width, MLong rows,
    MLong lineBytes, MByte* dst, MLong direction, MLong length, MLong mode);
KSF_STATUS_API MRESULT MB_MBlur_Nighty_YUV420_SP(const MByte* src, MLong width, MLong rows,
    MLong lineBytes, MByte* dst, MLong direction, MLong length, MLong mode);
KSF_API void MB_FillRow8(MByte* row, MLong count);
KSF_API void MB_FillRow16(MByte* row, MLong count);
KSF_STATUS_API MRESULT MB_MotionBlurA_Fill(
    MLong width, MLong rows, MLong lineBytes, MLong format, MByte* image, MLong mode);

// Line bytes of a one-byte mask row and of a BGR24 working row of width w.
inline MLong ksfMaskLineBytes(MLong w) { return (w + 3) & ~3; }
inline MLong ksfBGRLineBytes(MLong w) { return (3 * (w + 1)) & ~3; }
