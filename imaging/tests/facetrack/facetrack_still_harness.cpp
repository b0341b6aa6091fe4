// Test support for the face detector (see facetrack_still_harness.h).
#include "facetrack_still_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "af_storage.h"
#include "face_classify.h"
#include "face_detect.h"
#include "face_prefilter.h"
#include "face_setup.h"
#include "face_smooth.h"
#include "mmem.h"

// Drives the engine's detection stages by hand on one grey image. open builds an arena inside
// arenaBuffer and takes the engine and its work storage from it; detect fills the engine's images
// once, then runs a search and a smoothing pass per orientation and merges the boxes; close gives
// everything back. The engine is set up for one image size, so a new size needs another open,
// which closes the previous set-up first. readPgm supplies the pixels.
int32_t StillDetector::open(
    int32_t w, int32_t h, int32_t faceScale, int32_t maxFaces, size_t arenaBytes)
{
    // Must precede the assign below: the old arena lives in arenaBuffer, whose bytes are about to
    // be overwritten or moved.
    close();
    arenaBuffer.assign(arenaBytes, 0);
    arena = MMemMgrCreate(arenaBuffer.data(), static_cast<MLong>(arenaBuffer.size()));
    width = w;
    height = h;
    const FaceImageInfo info = {w, h, PAF_YUV420, w};
    const MRESULT r = fpaf_SetupFaceEngine(arena, &info, faceScale, maxFaces, 1, &result, &handle);
    if (r != MOK)
        return r;
    storage = fpaf_afCreateMemStorage(0, arena);
    return storage != nullptr ? MOK : MERR_NO_MEMORY;
}

// Storage and engine go back to the arena, so both are released before it is destroyed.
void StillDetector::close()
{
    if (storage != nullptr)
        fpaf_afReleaseMemStorage(&storage, arena);
    if (handle != nullptr)
        fpaf_ReleaseFaceEngine(arena, &handle);
    if (arena != nullptr)
        MMemMgrDestroy(arena);
    arena = nullptr;
}

std::vector<StillFace> StillDetector::detect(
    const uint8_t* grey, int32_t lineBytes, const std::vector<int32_t>& orientations)
{
    std::vector<StillFace> faces;
    if (handle == nullptr)
        return faces;
    FaceEngineContext* c = handle->context;
    TrackedFaceList* list = handle->faceList;
    const MLong d = c->detectionWidth, G = c->detectionHeight;
    afImage* det = c->detectionImage;
    for (MLong y = 0; y < G; ++y) {
        // zoom is source pixels per detection pixel times 1024, and 512 rounds to nearest: with
        // zoom 1536, y = 3 gives 5120 >> 10 = 5. Rounding up may pass the last row, hence the
        // clamp.
        MLong sy = (y * c->zoom + 512) >> 10;
        if (sy > height - 1)
            sy = height - 1;
        for (MLong x = 0; x < d; ++x) {
            MLong sx = (x * c->zoom + 512) >> 10;
            if (sx > width - 1)
                sx = width - 1;
            det->pixels[y * det->lineBytes + x] = grey[sy * lineBytes + sx];
        }
    }
    // Copies whole rows with det's stride, so trackY must have the same row bytes.
    std::memcpy(c->trackY->pixels, det->pixels, static_cast<size_t>(det->lineBytes) * G);
    // 128 is neutral chroma: the engine sees a picture without colour.
    for (afImage* p : {c->regionU, c->regionV, c->trackU, c->trackV})
        std::memset(p->pixels, 128, static_cast<size_t>(p->lineBytes) * p->height);
    // The sums depend on the pixels alone, so one computation after the fill serves all
    // orientations.
    fpaf_afIntegral(det, c->sumImage, c->sqSumImage);
    for (int32_t o : orientations) {
        // A still: every pass is a fresh full-detection frame over the whole mask.
        list->length = 0;
        for (MLong j = 0; j < list->maxFaces; ++j) {
            list->state[j] = list->outputFlag[j] = list->histogramSlot[j] = list->slotUsed[j] = 0;
            list->meanShiftFrames[j] = list->updateFlag[j] = 0;
        }
        std::memset(c->maskImage->pixels, 1,
            static_cast<size_t>(c->maskImage->lineBytes) * c->maskImage->height);
        c->orientation = o;
        c->orientationOverride = -1;
        c->searchMode = SEARCH_WHOLE_FRAME;
        c->detectFrame = 1;
        c->trackedFrames = 0;
        c->stillMode = 1;
        c->notified = 0;
        c->aborted = 0;
        fpaf_GetHaarEdgeSumMap(c, o);
        // A faceScale of 16 still takes the two-scale search; 17 is the first to take the other
        // one.
        if (c->faceScale > 16)
            fpaf_afHaarDetectObjects(arena, list, c, handle->cascade, &result, storage, o, nullptr,
                nullptr, nullptr, nullptr);
        else
            fpaf_afHaarDetectObjects_TwoScale(arena, list, c, handle->cascade, &result, storage, o,
                nullptr, nullptr, nullptr, nullptr);
        // With inclusive corners this is a box of zero width, so smoothing has no earlier position
        // to start from. It has to wait until the search has set list->length.
        for (MLong j = 0; j < list->length; ++j)
            list->lastOutput[j] = {0, 0, -1, -1};
        fpaf_afExpSmooth(&result, list, c);
        for (MLong k = 0; k < result.count; ++k) {
            const FaceRect& r = result.rects[k];
            // One face found in two orientations is reported once, in the first.
            bool known = false;
            for (const StillFace& f : faces) {
                const int32_t ix = std::min(f.right, r.right) - std::max(f.left, r.left) + 1;
                const int32_t iy = std::min(f.bottom, r.bottom) - std::max(f.top, r.top) + 1;
                const int32_t area = (r.right - r.left + 1) * (r.bottom - r.top + 1);
                // Overlap is measured against the new box only: for a 10 x 10 box, 50 shared
                // pixels keep it and 60 drop it. The list also holds boxes of the current pass, so
                // those are compared too.
                known = known || (ix > 0 && iy > 0 && 2 * ix * iy > area);
            }
            if (!known)
                faces.push_back({r.left, r.top, r.right, r.bottom, o});
        }
    }
    return faces;
}

bool readPgm(const char* path, std::vector<uint8_t>* pixels, int32_t* width, int32_t* height)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    int w = 0, h = 0, maxval = 0;
    // fgetc consumes the single whitespace byte after maxval; without it the pixels would shift by
    // one. Header comments are not accepted.
    const bool ok = std::fscanf(f, "P5 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0
        && h > 0 && std::fgetc(f) != EOF;
    if (ok) {
        pixels->resize(static_cast<size_t>(w) * h);
        // A truncated file empties the buffer, which makes the final return false.
        if (std::fread(pixels->data(), 1, pixels->size(), f) != pixels->size())
            pixels->clear();
    }
    std::fclose(f);
    *width = w;
    *height = h;
    return ok && !pixels->empty();
}
