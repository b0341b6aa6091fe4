// Records of the face tracking engine: format classes, the tracked face list's block and the
// engine's version record.
#include "face_records.h"

#include <cstring>

#include "af_memory.h"

MBool fpaf_IsFrameFormat(MLong format)
{
    switch (format) {
    case PAF_B8G8R8:
    case PAF_B5G6R5:
    case PAF_YUV422:
    case PAF_YUV420:
    case PAF_R5G6B5:
    case PAF_UYV422:
    case PAF_LPYUV420:
    case PAF_LPYIUV420:
    case PAF_R8G8B8:
    case PAF_NEGUYV422:
    case PAF_B8G8R8A8:
        return MTrue;
    default:
        return MFalse;
    }
}

MBool fpaf_IsStillFormat(MLong format)
{
    switch (format) {
    case PAF_P8YUV422:
    case PAF_PYUV422:
    case PAF_VYU422:
    case PAF_YV12:
        return MTrue;
    default:
        // Deferring to the frame list keeps every frame format valid for stills too.
        return fpaf_IsFrameFormat(format);
    }
}

namespace {

// Layout of the face list's block (a 32-byte aligned arena block): header, then the arrays,
// each starting 8-byte aligned.
struct FaceListLayout {
    // Filled in the order of sizes[] in layoutFor; 17 of the 20 entries are used.
    MLong offsets[20];
    MLong total;
};

// Rounds up to a multiple of a, for example 13 to 16 with a = 8.
MLong roundUp(MLong v, MLong a) { return (v + a - 1) / a * a; }

FaceListLayout layoutFor(MLong n)
{
    // The order here fixes the index of each array: the creation function reads o[0] to o[16] by
    // position, so an array added in the middle shifts all later ones.
    const MLong sizes[] = {
        4 * n,                                           // width
        16 * n,                                          // measured
        4 * n, 4 * n, 4 * n, 4 * n, 4 * n, 4 * n, 4 * n, // updateFlag .. velocityY
        24 * n,                                          // history
        16 * n,                                          // lastOutput
        4 * n, 4 * n, 4 * n,      // meanShiftFrames, outputFlag, histogramSlot
        4 * n,                    // slotUsed
        2 * AF_HIST_BINS * 4 * n, // histograms
        AF_HIST_BINS * 4,         // workHistogram
    };
    FaceListLayout l{};
    MLong at = roundUp(static_cast<MLong>(sizeof(TrackedFaceList)), 8);
    size_t i = 0;
    for (MLong s : sizes) {
        l.offsets[i++] = at;
        // Rounds the end of each array so that the next one starts aligned: with n = 3, width
        // takes 12 bytes and the next array starts 16 bytes on.
        at = roundUp(at + s, 8);
    }
    l.total = at;
    return l;
}

} // namespace

TrackedFaceList* fpaf_CreateTrackedFaceList(MHandle arena, MLong maxFaces)
{
    // The upper limit keeps the size arithmetic well inside 32 bits: a face needs 10752 bytes,
    // nearly all of it histograms, so 1024 faces take about 11 MB.
    if (maxFaces < 1 || maxFaces > 1024)
        return nullptr;
    const FaceListLayout l = layoutFor(maxFaces);
    auto* base = static_cast<MByte*>(fpaf_afAlloc(static_cast<MDWord>(l.total), arena));
    if (base == nullptr)
        return nullptr;
    // Zeroing also sets the starting state: length 0, state unused and histogram slot 0, meaning
    // none.
    std::memset(base, 0, static_cast<size_t>(l.total));
    auto* list = reinterpret_cast<TrackedFaceList*>(base);
    list->maxFaces = maxFaces;
    // As x1024 weights these are about 0.70 for position and 0.40 for velocity.
    list->posGain = 716;
    list->velGain = 409;
    const MLong* o = l.offsets;
    // These pointers lead into the list's own block, so they must not be freed singly and become
    // invalid when the list is released.
    list->width = reinterpret_cast<MLong*>(base + o[0]);
    list->measured = reinterpret_cast<FaceRect*>(base + o[1]);
    list->updateFlag = reinterpret_cast<MLong*>(base + o[2]);
    list->widthVelocity = reinterpret_cast<MLong*>(base + o[3]);
    list->state = reinterpret_cast<MLong*>(base + o[4]);
    list->centreX = reinterpret_cast<MLong*>(base + o[5]);
    list->velocityX = reinterpret_cast<MLong*>(base + o[6]);
    list->centreY = reinterpret_cast<MLong*>(base + o[7]);
    list->velocityY = reinterpret_cast<MLong*>(base + o[8]);
    list->history = reinterpret_cast<MLong(*)[6]>(base + o[9]);
    list->lastOutput = reinterpret_cast<FaceRect*>(base + o[10]);
    list->meanShiftFrames = reinterpret_cast<MLong*>(base + o[11]);
    list->outputFlag = reinterpret_cast<MLong*>(base + o[12]);
    list->histogramSlot = reinterpret_cast<MLong*>(base + o[13]);
    list->slotUsed = reinterpret_cast<MLong*>(base + o[14]);
    list->histograms = reinterpret_cast<MLong(*)[2][AF_HIST_BINS]>(base + o[15]);
    list->workHistogram = reinterpret_cast<MLong*>(base + o[16]);
    return list;
}

void fpaf_ReleaseTrackedFaceList(TrackedFaceList** list, MHandle arena)
{
    // Releasing a null or already released list does nothing.
    if (list == nullptr || *list == nullptr)
        return;
    // The free function takes the address of a generic pointer, hence the local copy; the caller's
    // own pointer is cleared separately.
    MPVoid block = *list;
    fpaf_afFree(&block, arena);
    *list = nullptr;
}

const FaceTrackingVersion* Pixmora_Face_Tracking_GetVersion(void)
{
    // Static storage: the pointer stays valid for the whole run and is not to be freed. The text
    // repeats the numbers, so change both together.
    static const FaceTrackingVersion version = {2, 8, 9020, 1, "Face tracking engine 2.8.9020",
        "2026-12-16", "Copyright (c) the imaging library developers"};
    return &version;
}
