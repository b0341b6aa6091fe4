// Engine set-up of the face tracker (see face_setup.h): the working geometry, the context with
// its private memory sized exactly for the working images, the cascade bound to the integral
// images and the tracked face list.
#include "face_setup.h"

#include <cstring>

#include "af_memory.h"
#include "face_cascade.h"
#include "face_classify.h"
#include "face_internal.h"
#include "mmem.h"
#include "zjx/base/byte_order.h"

using namespace facetrack;

// reach-kept: geometry constructor of the engine interface; the engine does not call it
void afSize(MLong* size, MLong width, MLong height)
{
    size[0] = width;
    size[1] = height;
}

// reach-kept: geometry constructor of the engine interface; the engine does not call it
void afPoint(MLong* point, MLong x, MLong y)
{
    point[0] = x;
    point[1] = y;
}

float GetZoomLevel(MLong width, MLong height, MLong faceScale, MLong* largeOut)
{
    MLong T;
    if (faceScale >= 9 && faceScale <= 16)
        T = 160;
    else if (faceScale < 2)
        T = 40;
    else
        T = 20 * faceScale;
    float g;
    if (width <= T && height <= T) {
        g = 1.0f;
        T = maxL(width, height);
    } else {
        g = static_cast<float>(maxL(width, height)) / static_cast<float>(T);
    }
    if (T > 200 && largeOut != nullptr)
        *largeOut = 1;
    return g;
}

void CreateScaleTables(MByte* plusTable, MByte* minusTable, MLong srcW, MLong srcH, MLong dstW,
    MLong dstH, MLong scale)
{
    const MLong b = (scale * 23170) >> 10;
    const MLong cx = (srcW >> 1) << 15, cy = (srcH >> 1) << 15;
    const MLong spanSum = b * ((dstW + dstH) >> 1);
    const MLong spanDiff = b * ((dstW - dstH) >> 1);
    auto inside = [&](MLong x, MLong y) {
        return x >= 0 && (x >> 15) <= srcW - 1 && y >= 0 && (y >> 15) <= srcH - 1;
    };
    for (MLong i = 0; i < dstH; ++i) {
        MLong firstP = -1, lastP = -1, firstM = -1, lastM = -1;
        for (MLong j = 0; j < dstW; ++j) {
            if (inside(cx - spanDiff + (j - i) * b, cy - spanSum + (i + j) * b)) {
                if (firstP < 0)
                    firstP = j;
                lastP = j;
            }
            if (inside(cx - spanSum + (i + j) * b, cy + spanDiff + (i - j) * b)) {
                if (firstM < 0)
                    firstM = j;
                lastM = j;
            }
        }
        if (firstP >= 0) {
            plusTable[2 * i] = static_cast<MByte>(firstP);
            plusTable[2 * i + 1] = static_cast<MByte>(lastP);
        }
        if (firstM >= 0) {
            minusTable[2 * i] = static_cast<MByte>(firstM);
            minusTable[2 * i + 1] = static_cast<MByte>(lastM);
        }
    }
}

namespace {

// Window side of the built-in model (its header's window width, little-endian word 2).
MLong modelWindowWidth()
{
    const MByte* m = afFaceModelTable;
    return static_cast<MLong>(zjx::load_le32(m + 8));
}

// Shapes of the working images, in the order the set-up creates them.
struct ImageShape {
    MLong width;
    MLong height;
    MDWord depth;
};

struct WorkingShapes {
    MLong d, G;
    ImageShape trackY, trackU, trackV, detection, flip, mask, regionU, regionV, spare, sum, sqsum,
        hEdgeSum, hEdgeMap, vEdgeSum, vEdgeMap;
    MLong windowMapBytes;
    MLong candidateCount;
    MLong scaleTableBytes;
};

WorkingShapes shapesFor(MLong d, MLong G, MLong large, MLong windowColumns, MLong windowRows)
{
    WorkingShapes s{};
    s.d = d;
    s.G = G;
    const MLong hw = (d + 1) / 2, hh = G / 2;
    const MLong R = (d - 6) / 3 + 2, N = (G - 4) / 2, Q = (d - 4) / 2 + 3, O = (G - 6) / 3;
    s.trackY = {d, G, AF_DEPTH_8U};
    s.trackU = s.trackV = {hw, hh, AF_DEPTH_8U};
    s.detection = s.flip = s.spare = {d, G, AF_DEPTH_8U};
    s.mask = s.regionU = s.regionV = {hw, hh, AF_DEPTH_8U};
    s.sum = {d + 1, G + 1, AF_DEPTH_32S};
    s.sqsum = {d + 1, G + 1, large ? AF_DEPTH_64S : AF_DEPTH_32S};
    s.hEdgeSum = {Q, O + 3, AF_DEPTH_32S};
    s.hEdgeMap = {Q - 1, O + 2, AF_DEPTH_8U};
    s.vEdgeSum = {R, N + 2, AF_DEPTH_32S};
    s.vEdgeMap = {R - 1, N + 1, AF_DEPTH_8U};
    s.windowMapBytes = (windowColumns * windowRows + 3) & ~3;
    s.candidateCount = ((d - 21) / 2) * ((G - 21) / 2) * 2;
    s.scaleTableBytes = 2 * G;
    return s;
}

MLong imagePiece(const ImageShape& s)
{
    return fpaf_afMemPieceSize(static_cast<MLong>(sizeof(afImage))
        + s.height * fpaf_afImageLineBytes(s.width, s.depth, 1));
}

// Private memory: every image piece, the input header, the window map, the candidates and the
// six scale tables, plus the same allowance for headers and bookkeeping as on the phone.
MLong workingBytes(const WorkingShapes& s)
{
    const ImageShape* images[]
        = {&s.trackY, &s.trackU, &s.trackV, &s.detection, &s.flip, &s.mask, &s.regionU, &s.regionV,
            &s.spare, &s.sum, &s.sqsum, &s.hEdgeSum, &s.hEdgeMap, &s.vEdgeSum, &s.vEdgeMap};
    MLong total = fpaf_afMemPieceSize(static_cast<MLong>(sizeof(afImage)));
    for (const ImageShape* i : images)
        total += imagePiece(*i);
    total += fpaf_afMemPieceSize(s.windowMapBytes);
    total += fpaf_afMemPieceSize(s.candidateCount * static_cast<MLong>(sizeof(WindowCandidate)));
    total += 6 * fpaf_afMemPieceSize(s.scaleTableBytes);
    return total + 1420;
}

afImage* makeImage(const ImageShape& s, afMemManager* m)
{
    return fpaf_afCreateImage(static_cast<MDWord>(s.width), s.height, s.depth, 1, m);
}

bool createImages(FaceEngineContext* c, const WorkingShapes& s, const FaceImageInfo* info)
{
    afMemManager* m = c->workMemory;
    c->trackY = makeImage(s.trackY, m);
    c->trackU = makeImage(s.trackU, m);
    c->trackV = makeImage(s.trackV, m);
    MDWord channels = 1;
    switch (info->format) {
    case 2:
    case 4:
    case 5:
    case 6:
    case 8:
    case 10:
    case 11:
    case 18:
        channels = 2;
        break;
    case 1:
    case 17:
    case 21:
        channels = 4;
        break;
    default:
        break;
    }
    c->inputHeader = fpaf_afCreateImageHeader(
        static_cast<MDWord>(info->width), info->height, AF_DEPTH_8U, channels, nullptr, m);
    if (c->inputHeader != nullptr)
        c->inputHeader->lineBytes = info->lineBytes;
    c->detectionImage = makeImage(s.detection, m);
    c->flipImage = makeImage(s.flip, m);
    c->maskImage = makeImage(s.mask, m);
    c->regionU = makeImage(s.regionU, m);
    c->regionV = makeImage(s.regionV, m);
    c->spareImage = makeImage(s.spare, m);
    c->sumImage = makeImage(s.sum, m);
    c->sqSumImage = makeImage(s.sqsum, m);
    c->hEdgeSum = makeImage(s.hEdgeSum, m);
    c->hEdgeMap = makeImage(s.hEdgeMap, m);
    c->vEdgeSum = makeImage(s.vEdgeSum, m);
    c->vEdgeMap = makeImage(s.vEdgeMap, m);
    c->windowMap = static_cast<MByte*>(fpaf_afAllocMem(s.windowMapBytes, m));
    c->candidates = static_cast<WindowCandidate*>(
        fpaf_afAllocMem(s.candidateCount * static_cast<MLong>(sizeof(WindowCandidate)), m));
    c->candidateCapacity = s.candidateCount;
    for (MByte*& t : c->scaleTables)
        t = static_cast<MByte*>(fpaf_afAllocMem(s.scaleTableBytes, m));
    afImage* all[] = {c->trackY, c->trackU, c->trackV, c->inputHeader, c->detectionImage,
        c->flipImage, c->maskImage, c->regionU, c->regionV, c->spareImage, c->sumImage,
        c->sqSumImage, c->hEdgeSum, c->hEdgeMap, c->vEdgeSum, c->vEdgeMap};
    for (afImage* i : all)
        if (i == nullptr)
            return false;
    for (MByte* t : c->scaleTables)
        if (t == nullptr)
            return false;
    return c->windowMap != nullptr && c->candidates != nullptr;
}

void freeBlock(void* p, MHandle arena)
{
    MPVoid block = p;
    fpaf_afFree(&block, arena);
}

} // namespace

void fpaf_ComputeFaceGeometry(MLong W, MLong H, MLong faceScale, FaceGeometry* out)
{
    const MLong L = maxL(W, H);
    if (L <= 20 * faceScale)
        faceScale = L / 20;
    MLong large = 0;
    const float g = GetZoomLevel(W, H, faceScale, &large);
    out->faceScale = faceScale;
    out->zoomLevel = g;
    out->large = large;
    out->detW = static_cast<MLong>(static_cast<float>(W) / g + 0.5f) & ~1;
    out->detH = static_cast<MLong>(static_cast<float>(H) / g + 0.5f) & ~1;
    const double s = (minL(out->detW, out->detH) - 1) / static_cast<double>(modelWindowWidth());
    MLong count = 10;
    if (s > 1) {
        double p = 1.0;
        count = 0;
        while (p < s) {
            p *= 1.2;
            ++count;
        }
        if (count < 10)
            count = 10;
    }
    out->scaleCount = count;
}

MRESULT fpaf_SetupFaceEngine(MHandle arena, const FaceImageInfo* info, MLong faceScale,
    MLong maxFaces, MLong orientationMode, FaceDetectResult* result, FaceEngineHandle** handleOut)
{
    if (info == nullptr || result == nullptr || handleOut == nullptr || maxFaces < 1
        || maxFaces > 1024) {
        return MERR_INVALID_PARAM;
    }
    // Checked before anything is taken from the arena (the phone checks the format after its
    // first allocations and leaves them behind).
    if (!fpaf_IsFrameFormat(info->format) || info->width <= 0 || info->height <= 0
        || info->lineBytes <= 0) {
        return MERR_INVALID_PARAM;
    }
    FaceGeometry geo;
    fpaf_ComputeFaceGeometry(info->width, info->height, faceScale, &geo);
    const MLong ww = modelWindowWidth();
    // A detection image smaller than two windows would give working images of no or negative
    // size; such frames are refused rather than searched.
    if (geo.detW < ww + 4 || geo.detH < ww + 4)
        return MERR_INVALID_PARAM;
    const MLong d = geo.detW, G = geo.detH;

    auto* c = static_cast<FaceEngineContext*>(fpaf_afAlloc(sizeof(FaceEngineContext), arena));
    if (c == nullptr)
        return MERR_NO_MEMORY;
    std::memset(c, 0, sizeof *c);
    auto* rects
        = static_cast<FaceRect*>(MMemAlloc(arena, maxFaces * static_cast<MLong>(sizeof(FaceRect))));
    TrackedFaceList* list = rects ? fpaf_CreateTrackedFaceList(arena, maxFaces) : nullptr;
    auto fail = [&](MRESULT code, LutHidCascade* cascade) {
        if (c->workMemory != nullptr)
            fpaf_afDestroyMemManager(&c->workMemory);
        if (cascade != nullptr)
            freeBlock(cascade, arena);
        fpaf_ReleaseTrackedFaceList(&list, arena);
        if (rects != nullptr)
            MMemFree(arena, rects);
        freeBlock(c, arena);
        return code;
    };
    if (rects == nullptr || list == nullptr)
        return fail(MERR_NO_MEMORY, nullptr);

    // Face list (step 1) and orientation mode (step 3).
    list->length = 0;
    list->posGain = 716;
    list->velGain = 409;
    if (orientationMode < 1 || orientationMode > 9)
        orientationMode = 1;
    c->orientationPatience = orientationMode == 8 ? 15 : 10;

    LutHidCascade* cascade = fpaf_LoadLUTHidCascade(arena, afFaceModelTable, geo.scaleCount);
    if (cascade == nullptr)
        return fail(MERR_UNKNOWN, nullptr);

    const MLong wwC = static_cast<MLong>(cascade->windowWidth);
    const MLong whC = static_cast<MLong>(cascade->windowHeight);
    c->windowColumns = static_cast<MLong>((d - wwC - 2) * 0.5 + 0.5);
    c->windowRows = static_cast<MLong>((G - whC - 2) * 0.5 + 0.5);
    const WorkingShapes shapes = shapesFor(d, G, geo.large, c->windowColumns, c->windowRows);
    c->workMemory = fpaf_afCreateMemManager(workingBytes(shapes), arena);
    if (c->workMemory == nullptr)
        return fail(MERR_NO_MEMORY, cascade);

    // Step 9: stored values and initial state.
    c->pixelFormat = info->format;
    c->orientationMode = orientationMode;
    c->inputWidth = info->width;
    c->inputHeight = info->height;
    c->maxFaces = maxFaces;
    c->faceScale = geo.faceScale;
    c->largeIntegral = geo.large;
    c->detectionWidth = d;
    c->detectionHeight = G;
    c->cascadeScales = geo.scaleCount;
    c->baseWindow = wwC;
    c->smallFaceWidth = (wwC * 6) / 5;
    c->meanBrightness = 255;
    c->reuseOnly = 1;
    c->darkSkip = 2;
    c->bufferReleased = 1;
    c->centreSearchOn = 1;
    c->quadrantDetect = -1;
    c->quadrantTrack = -1;
    c->detectStep = 4;
    c->result = result;
    c->trackingEnabled = 1;
    c->searchArea[2] = c->reportArea[2] = info->width - 1;
    c->searchArea[3] = c->reportArea[3] = info->height - 1;
    c->detectFrame = 1;
    c->orientationOverride = -1;
    c->outputNumber = maxFaces;
    c->trackingFrameNumber = 2;
    c->centreLeft = (d * 32 + 80) / 160;
    c->centreTop = (G * 35 + 60) / 120;
    c->centreRight = (d * 127 + 80) / 160;
    c->centreBottom = (G * 85 + 60) / 120;
    c->zoom = static_cast<MLong>(geo.zoomLevel * 1024 + 0.5f);
    c->invZoom = static_cast<MLong>(1024 / geo.zoomLevel + 0.5f);

    // Step 10: regions.
    const MLong L = maxL(info->width, info->height);
    if (L <= 320) {
        c->fineScale = 1024;
        c->fineInvScale = 1024;
        c->midScale = 1536;
        c->midInvScale = 683;
        c->fineOriginX = (info->width + 1 - d) >> 1;
        c->fineOriginY = (info->height + 1 - G) >> 1;
    } else {
        const float o = static_cast<float>((L + 1) >> 1) / 160.0f;
        c->fineScale = static_cast<MLong>(o * 1024 + 0.5f);
        c->fineInvScale = static_cast<MLong>(1024 / o + 0.5f);
        c->midScale = static_cast<MLong>(1.5f * o * 1024 + 0.5f);
        c->midInvScale = static_cast<MLong>(1024 / (1.5f * o) + 0.5f);
        c->fineOriginX = (info->width + 1) >> 2;
        c->fineOriginY = (info->height + 1) >> 2;
    }
    c->midOriginX = (info->width + 1 - ((d * c->midScale + 512) >> 10)) >> 1;
    c->midOriginY = (info->height + 1 - ((G * c->midScale + 512) >> 10)) >> 1;
    const MLong scales[6]
        = {c->fineScale, c->midScale, c->zoom, c->fineInvScale, c->midInvScale, c->invZoom};
    for (int k = 0; k < 6; ++k)
        c->rotCoef[k] = 181 * scales[k];

    // Step 11: images.
    if (!createImages(c, shapes, info))
        return fail(MERR_NO_MEMORY, cascade);

    // Step 12: orientation.
    switch (orientationMode) {
    case 4:
        c->orientation = 2;
        break;
    case 5:
        c->orientation = 3;
        break;
    case 6:
        c->orientation = 4;
        break;
    default:
        c->orientation = 1;
        break;
    }
    c->sideOrientation = orientationMode < 7 ? 3 : 4;

    // Step 13: 45-degree tables.
    if (c->faceScale < 17) {
        for (MByte* t : c->scaleTables)
            std::memset(t, 0, static_cast<size_t>(shapes.scaleTableBytes));
        CreateScaleTables(
            c->scaleTables[0], c->scaleTables[1], info->width, info->height, d, G, c->zoom);
        CreateScaleTables(
            c->scaleTables[2], c->scaleTables[3], info->width, info->height, d, G, c->midScale);
        CreateScaleTables(
            c->scaleTables[4], c->scaleTables[5], info->width, info->height, d, G, c->fineScale);
    }

    // Step 14: bind the cascade to the integral images; the handle.
    std::memset(
        c->sumImage->pixels, 0, static_cast<size_t>(c->sumImage->lineBytes) * c->sumImage->height);
    std::memset(c->sqSumImage->pixels, 0,
        static_cast<size_t>(c->sqSumImage->lineBytes) * c->sqSumImage->height);
    std::memset(c->maskImage->pixels, 1,
        static_cast<size_t>(c->maskImage->lineBytes) * c->maskImage->height);
    fpaf_afInitialCascade(cascade, c->sumImage, c->sqSumImage);
    auto* handle = static_cast<FaceEngineHandle*>(fpaf_afAlloc(sizeof(FaceEngineHandle), arena));
    if (handle == nullptr)
        return fail(MERR_NO_MEMORY, cascade);
    handle->cascade = cascade;
    handle->context = c;
    handle->faceList = list;
    result->rects = rects;
    result->count = 0;
    result->orientation = c->orientation;
    *handleOut = handle;
    return MOK;
}

void fpaf_ReleaseFaceEngine(MHandle arena, FaceEngineHandle** handle)
{
    if (handle == nullptr || *handle == nullptr)
        return;
    FaceEngineHandle* h = *handle;
    if (h->context != nullptr) {
        if (h->context->result != nullptr && h->context->result->rects != nullptr) {
            MMemFree(arena, h->context->result->rects);
            h->context->result->rects = nullptr;
        }
        fpaf_afDestroyMemManager(&h->context->workMemory);
        freeBlock(h->context, arena);
    }
    if (h->cascade != nullptr)
        freeBlock(h->cascade, arena);
    fpaf_ReleaseTrackedFaceList(&h->faceList, arena);
    freeBlock(h, arena);
    *handle = nullptr;
}
