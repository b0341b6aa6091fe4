// Frame order and stitch orientation: the captured frames placed on a grid from their
// capture positions, put into one row of increasing column, converted to planar 4:2:0 and
// turned into the orientation the stitch works in.
#pragma once

#include "pas_context.h"

// Grid (column, row) of every frame from the capture positions (x, y pairs).
void KPS360_PASComputeLayer(const MLong* positions, MLong count, MLong* grid, MLong* rows);
// Reverses or transposes the sequence; 0, or 2 when a working block cannot be had.
MRESULT KPS360_PASReSetOrder(KPS_OFFSCREEN** frames, MLong* grid, MLong count, MLong rows,
    MLong* orientation, MLong* rowChanges);
// Converts and turns every frame (orientation type 0 to 3); 0, 2, 5 or -1.
MRESULT KPS360_PASStitchTran(
    KPS_OFFSCREEN** frames, MLong count, MLong type, MHandle arena, KPS_CONTEXT* ctx);
// 0 when all steps are horizontal (sense: 1 x rising, 0 falling), 1 when a step is vertical.
QUAVIX_API MLong KPS360_PASComputeDirection(const MLong* positions, MLong count, MLong* sense);
// Tries the four capture directions with the block matcher; sets the context's direction.
QUAVIX_STATUS_API MRESULT KPS360_PASBCJudgeDirection(
    KPS_OFFSCREEN** frames, MLong count, KPS_CONTEXT* ctx);
