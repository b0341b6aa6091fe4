// What the temp-file result needs of the temp-file compositor, by the compositor's own names:
// finishing it and its common band across the sweep (top rounded up and bottom rounded down to
// multiples of 16). The compositor defines them.
#pragma once

#include "pas_context.h"

QUAVIX_API void KPS360_WtzEnd(KPS_CONTEXT* ctx);
QUAVIX_API KPS_CONTEXT* KPS360_GetEdge(KPS_CONTEXT* ctx, MLong* top, MLong* bottom);
