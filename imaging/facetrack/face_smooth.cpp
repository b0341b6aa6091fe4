// Rectangle smoothing and face output of the face tracker (see face_smooth.h). All arithmetic
// is 32-bit fixed point with x1024 gains, as on the phone.
#include "face_smooth.h"

#include <cstdlib>

namespace {

// Steadies measured face rectangles and writes the survivors to the caller's record. A new
// measurement pulls the stored centre and width away from their velocity prediction; a face in
// state 1 takes the measurement unchanged. The resulting square replaces the last output rectangle
// only after a large enough change. Filter state and last output live in the face list, so they
// carry over from call to call.
void smoothFace(TrackedFaceList* list, MLong j)
{
    const FaceRect& m = list->measured[j];
    const MLong w = m.right - m.left + 1;
    const MLong cx = (m.left + m.right + 1) >> 1;
    const MLong cy = (m.top + m.bottom + 1) >> 1;
    if (list->state[j] == 1) {
        list->width[j] = w;
        list->centreX[j] = cx;
        list->centreY[j] = cy;
        return;
    }
    const MLong* h = list->history[j];
    const MLong a = list->posGain;
    const MLong b = list->velGain;
    // The new width weighs 1/2 and the two history widths 1/4 each. With old width and history at
    // 100, velocity 0 and a new width of 120, wAvg is 110, the width becomes 103 and the velocity
    // 1.
    const MLong wAvg = ((h[HIST_W2] + h[HIST_W1] + 2 * w) * 256 + 512) >> 10;
    const MLong oldW = list->width[j];
    const MLong newW = (307 * wAvg + 717 * (oldW + list->widthVelocity[j]) + 512) >> 10;
    list->widthVelocity[j] = (410 * (newW - oldW) + 614 * list->widthVelocity[j] + 512) >> 10;
    list->width[j] = newW;

    const MLong xAvg = ((h[HIST_X2] + h[HIST_X1] + cx) * 341 + 512) >> 10;
    const MLong oldX = list->centreX[j];
    const MLong newX = ((1024 - a) * (oldX + list->velocityX[j]) + a * xAvg + 512) >> 10;
    list->velocityX[j] = (b * (newX - oldX) + (1024 - b) * list->velocityX[j] + 512) >> 10;
    list->centreX[j] = newX;

    const MLong yAvg = ((h[HIST_Y2] + h[HIST_Y1] + cy) * 341 + 512) >> 10;
    const MLong oldY = list->centreY[j];
    const MLong newY = ((1024 - a) * (oldY + list->velocityY[j]) + a * yAvg + 512) >> 10;
    list->velocityY[j] = (b * (newY - oldY) + (1024 - b) * list->velocityY[j] + 512) >> 10;
    list->centreY[j] = newY;
}

} // namespace

void fpaf_afExpSmooth(FaceDetectResult* result, TrackedFaceList* list, FaceEngineContext* ctx)
{
    if (result == nullptr || list == nullptr || ctx == nullptr)
        return;
    MLong n = 0;
    for (MLong j = 0; j < list->length; ++j) {
        if (list->updateFlag[j] == 1) {
            // Flag 2 marks the measurement as used, so a further call does not filter it again.
            list->updateFlag[j] = 2;
            smoothFace(list, j);
        }
        if (list->state[j] <= 0 || list->outputFlag[j] == 0)
            continue;
        const MLong half = list->width[j] >> 1;
        FaceRect r = {list->centreX[j] - half, list->centreY[j] - half, list->centreX[j] + half,
            list->centreY[j] + half};
        FaceRect& p = list->lastOutput[j];
        const MLong pw = p.right - p.left + 1;
        const MLong pcx = (p.left + p.right + 1) >> 1;
        const MLong pcy = (p.top + p.bottom + 1) >> 1;
        // With a last width of 41, the old rectangle holds until the centre moves 5 pixels
        // sideways or 9 vertically, or the width differs by 9.
        if (pw < 10 * std::abs(pcx - list->centreX[j]) || pw < 5 * std::abs(pcy - list->centreY[j])
            || pw < 5 * std::abs(pw - list->width[j])) {
            p = r;
        } else {
            r = p;
        }
        // Half the size before clipping. Clipping changes the copy r, so lastOutput keeps the full
        // square for the next comparison.
        const MLong rHalf = (r.right - r.left + 1) >> 1;
        if (r.left < ctx->reportArea[0])
            r.left = ctx->reportArea[0];
        if (r.top < ctx->reportArea[1])
            r.top = ctx->reportArea[1];
        if (r.right > ctx->reportArea[2])
            r.right = ctx->reportArea[2];
        if (r.bottom > ctx->reportArea[3])
            r.bottom = ctx->reportArea[3];
        if (result->rects != nullptr)
            result->rects[n] = r;
        // A face cut to half its size or less is dropped: n stays, and the next face overwrites
        // the slot.
        if (rHalf + r.left < r.right && rHalf + r.top < r.bottom)
            ++n;
    }
    if (n > ctx->outputNumber)
        n = ctx->outputNumber;
    result->count = n;
    result->orientation
        = ctx->orientationOverride != -1 ? ctx->orientationOverride : ctx->orientation;
}
