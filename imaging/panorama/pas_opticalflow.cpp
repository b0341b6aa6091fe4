// Motion measurement of the preview sweep and the capture test.
#include "pas_opticalflow.h"

#include <cstdlib>
#include <initializer_list>

#include "pas_mem.h"
#include "tracker/cm_tracker.h"

// Measures how far one frame has moved against the sweep and turns the running sum of those moves
// into a direction and a capture decision. KPS360_Opticalflow checks the frame's layout, feeds its
// luma or colour rows to a tracker that lives in the caller's handle between calls, and writes an
// x, y displacement. The point checks add that displacement to the caller's accumulated pair, so
// they expect one call per measured frame. Locked direction, candidate and counter also belong to
// the caller; the functions here keep no state of their own.
MRESULT KPS360_Opticalflow(MHandle* tracker, const KPS_OFFSCREEN* frame, MLong* displacement)
{
    if (tracker == nullptr || frame == nullptr || displacement == nullptr)
        return KPS_ERR_PARAM;
    const MDWord fmt = frame->u32PixelArrayFormat;
    MLong width = 0, height = 0, type = 0;
    if (fmt == KPS_FMT_BGR24) {
        width = frame->u.packed.i32Width, height = frame->u.packed.i32Height, type = CM_INPUT_BGR24;
    } else if ((fmt >= KPS_FMT_I420 && fmt <= KPS_FMT_NV21) || fmt == KPS_FMT_I422) {
        // Only plane 0 is read for these formats, so chroma planes are neither checked nor used.
        width = frame->u.planar.i32Width[0], height = frame->u.planar.i32Height[0];
        type = fmt == KPS_FMT_I422 ? CM_INPUT_GREY2 : CM_INPUT_GREY;
    } else if (fmt == KPS_FMT_YUYV || fmt == KPS_FMT_UYVY) {
        width = frame->u.packed.i32Width, height = frame->u.packed.i32Height, type = CM_INPUT_GREY;
    } else {
        return KPS_ERR_PARAM;
    }
    // The tracker reads whole rows of its own layout: grey rows of the width rounded up to
    // 4 bytes, colour rows of whole 32-bit words. Records in another layout are refused.
    if (width <= 0 || height <= 0)
        return KPS_ERR_PARAM;
    // Rounds up to a multiple of 4: width 638 gives 640, and 640 stays 640.
    const MLong greyStep = (width + 3) & ~3;
    if (fmt == KPS_FMT_BGR24) {
        if (frame->u.packed.pPixel == nullptr
            || frame->u.packed.i32LineBytes != ((width * 24 + 31) / 32) * 4)
            return KPS_ERR_PARAM;
    } else if (fmt == KPS_FMT_YUYV || fmt == KPS_FMT_UYVY) {
        // A longer stride is accepted here because these rows are repacked below rather than
        // handed over directly.
        if (frame->u.packed.pPixel == nullptr || frame->u.packed.i32LineBytes < 2 * width)
            return KPS_ERR_PARAM;
    } else if (frame->u.planar.pPlane[0] == nullptr
        || frame->u.planar.i32LineBytes[0] != greyStep) {
        return KPS_ERR_PARAM;
    }
    // The first call creates the tracker from this frame's size and type; later calls reuse it.
    if (*tracker == nullptr) {
        cmTracker* t = nullptr;
        if (KMCM_CreateTracker(&t, width, height, type) != CM_OK)
            return KPS_ERR_TRACK;
        *tracker = t;
    }
    auto* t = static_cast<cmTracker*>(*tracker);
    // A tracker made for frames of another size would read outside this one.
    if (t->current->width != width || t->current->height != height)
        return KPS_ERR_PARAM;
    const MByte* luma = nullptr;
    MByte* copy = nullptr;
    if (fmt == KPS_FMT_BGR24) {
        luma = frame->u.packed.pPixel;
    } else if (fmt == KPS_FMT_YUYV || fmt == KPS_FMT_UYVY) {
        copy = static_cast<MByte*>(KPS360_MemAlloc(greyStep * height));
        if (copy == nullptr) {
            // t is a local copy of the handle, so the caller's handle must be cleared too; the
            // next call then creates a new tracker.
            KMCM_DestroyTracker(&t);
            *tracker = nullptr;
            return KPS_ERR_MEMORY;
        }
        // Clears the padding bytes between width and greyStep, which the copy loop never writes.
        KPS360_MemSet(copy, 0, greyStep * height);
        // Luma sits on the even bytes of YUYV and on the odd bytes of UYVY.
        const MLong first = fmt == KPS_FMT_YUYV ? 0 : 1;
        for (MLong y = 0; y < height; ++y) {
            const MByte* s = frame->u.packed.pPixel + y * frame->u.packed.i32LineBytes + first;
            for (MLong x = 0; x < width; ++x)
                copy[y * greyStep + x] = s[2 * x];
        }
        luma = copy;
    } else {
        luma = frame->u.planar.pPlane[0];
    }
    const MLong rc = KMCM_GlobalMatching(t, luma, &displacement[0], &displacement[1]);
    // Freed before the result is tested, so success and failure both release the copy.
    if (copy != nullptr)
        KPS360_MemFree(copy);
    if (rc != CM_OK) {
        KMCM_DestroyTracker(&t);
        *tracker = nullptr;
        return KPS_ERR_TRACK;
    }
    return KPS_OK;
}

// Starts with all four flags set and clears those named by locked and candidate; when both hold
// the same direction, one flag is cleared.
void KPS360_SetDirectionInfo(MLong locked, MLong candidate, KPS_DIRECTION* flags)
{
    flags->bUp = flags->bDown = flags->bLeft = flags->bRight = 1;
    for (const MLong d : {locked, candidate}) {
        if (d == KPS_DIR_UNDECIDED)
            continue;
        if (d == KPS_DIR_LEFT)
            flags->bLeft = 0;
        else if (d == KPS_DIR_RIGHT)
            flags->bRight = 0;
        else if (d == KPS_DIR_UP)
            flags->bUp = 0;
        else
            flags->bDown = 0;
    }
}

// The longer axis decides and its sign picks the side, with positive x right and positive y down.
// Equal non-zero lengths stay undecided.
MLong KPS360_ObtainDirection(MLong x, MLong y)
{
    if (x == 0 && y == 0)
        return KPS_DIR_NONE;
    const MLong ax = std::abs(x), ay = std::abs(y);
    if (ax == ay)
        return KPS_DIR_UNDECIDED;
    if (ax > ay)
        return x > 0 ? KPS_DIR_RIGHT : KPS_DIR_LEFT;
    return y > 0 ? KPS_DIR_DOWN : KPS_DIR_UP;
}

namespace {

// Compares the longer axis with the smaller of height / 16 and width / 20. At 640 x 480 these are
// 30 and 32, so 30 pixels still count as small and 31 do not.
bool SmallMotion(MLong width, MLong height, const MLong* acc)
{
    const MLong m = std::abs(acc[0]) > std::abs(acc[1]) ? std::abs(acc[0]) : std::abs(acc[1]);
    const MLong a = height / 16, b = width / 20;
    return m <= (a < b ? a : b);
}

} // namespace

// Returns 0 when the frame should be captured and -1 otherwise. The accumulated pair is not reset
// here, even after a capture.
MLong KPS360_PointCheck(MLong width, MLong height, MLong* accumulated, const MLong* displacement,
    MLong* locked, MLong* candidate, MLong* counter, KPS_DIRECTION* flags, MLong mode)
{
    accumulated[0] += displacement[0];
    accumulated[1] += displacement[1];
    // The first call captures whatever the motion, and leaves locked and candidate as they were.
    if (*counter == 0) {
        *counter = 1;
        KPS360_SetDirectionInfo(*locked, *candidate, flags);
        return 0;
    }
    if (SmallMotion(width, height, accumulated)) {
        KPS360_SetDirectionInfo(*locked, *candidate, flags);
        return -1;
    }
    const MLong X = accumulated[0], Y = accumulated[1];
    const MLong ax = std::abs(X), ay = std::abs(Y);
    // Lower bound of the horizontal capture window: 385 for a width of 640.
    const MLong L = (19 * width) / 32 + 5;
    MLong d;
    if (X == 0 && Y == 0)
        d = KPS_DIR_NONE;
    else if (ax == ay)
        d = std::abs(ax - L) > std::abs(ax - height / 2) ? KPS_DIR_UNDECIDED
                                                         : (X > 0 ? KPS_DIR_RIGHT : KPS_DIR_LEFT);
    else if (ax > ay)
        d = X > 0 ? KPS_DIR_RIGHT : KPS_DIR_LEFT;
    else
        d = Y > 0 ? KPS_DIR_DOWN : KPS_DIR_UP;
    // The product is positive only when both values are non-zero with equal sign, so a zero lock
    // blocks nothing. A mismatch returns before the flags are refreshed.
    if (d * *locked > 0 && d != *locked)
        return -1;
    if (*candidate != KPS_DIR_UNDECIDED && d * *candidate > 0 && d != *candidate)
        return -1;
    if (d < KPS_DIR_LEFT || d > KPS_DIR_DOWN)
        return -1;
    bool capture = false;
    if (d == KPS_DIR_UP || d == KPS_DIR_DOWN) {
        // All bounds are strict: at 640 x 480, ay must be 241 to 359 with ax below 80. Beyond the
        // upper bound nothing is captured.
        if (height / 2 < ay && ay < (3 * height) / 4 && ax < width / 8) {
            capture = true;
            *locked = *candidate = d;
            *counter += 1;
        }
    } else {
        // Preview tolerates more vertical drift: at height 480 the limit is 96, against 60 in the
        // other modes.
        const MLong yLimit = mode == KPS_MODE_PREVIEW ? height / 5 : height / 8;
        if (L < ax && ax < (3 * width) / 4 && ay < yLimit) {
            capture = true;
            *locked = *candidate = d;
        }
    }
    KPS360_SetDirectionInfo(*locked, *candidate, flags);
    return capture ? 0 : -1;
}

// Unlike KPS360_PointCheck this returns 0 on every path, and after the first call it takes the
// direction afresh from the accumulated motion, without holding to an earlier lock.
MLong KPS360_PointCheckForPCTest(MLong width, MLong height, MLong* accumulated,
    const MLong* displacement, MLong* locked, MLong* candidate, MLong* counter,
    KPS_DIRECTION* flags)
{
    accumulated[0] += displacement[0];
    accumulated[1] += displacement[1];
    if (*counter == 0) {
        *counter = 1;
        KPS360_SetDirectionInfo(*locked, *candidate, flags);
        return 0;
    }
    if (SmallMotion(width, height, accumulated))
        KPS360_SetDirectionInfo(*locked, *candidate, flags);
    *locked = *candidate = KPS360_ObtainDirection(accumulated[0], accumulated[1]);
    return 0;
}
