// Internal steps of the panorama engine's capture: the half-size reduction of preview frames
// and the copy of a captured frame into the frame store.
#pragma once

#include "pas_context.h"

// Reduces a preview frame into the context's reduced preview image (luminance only, one
// pixel per 2 x 2 block). 0, or 1 for a format or size the reduction cannot read.
MRESULT KPS360Zoom22Preview(const KPS_CONTEXT* ctx, const KPS_OFFSCREEN* image);
// Keeps a copy of a captured frame in frame store slot `slot`. 0, 1 bad slot, 2 no memory.
MRESULT PSRecordInputData_Buffer(KPS_CONTEXT* ctx, const KPS_OFFSCREEN* image, MLong slot);
