// Motion measurement of the preview sweep: the tracker run on one reduced frame and the
// capture test that accumulates the displacement and decides when a frame is kept.
#pragma once

#include "pas_context.h"

// Runs the tracker (created on first use) on a frame record; displacement[2] receives the
// frame's motion in the record's pixels. 0; 1 null argument or unsupported format; 2 no
// work memory; 5 the tracker could not be created or failed (it is destroyed, *tracker 0).
// Grey planar records must have rows of their width rounded up to 4 bytes, colour records
// rows of whole 32-bit words (the tracker's layouts).
QUAVIX_STATUS_API MRESULT KPS360_Opticalflow(
    MHandle* tracker, const KPS_OFFSCREEN* frame, MLong* displacement);

// Capture test: 0 capture this frame, -1 not.
QUAVIX_API MLong KPS360_PointCheck(MLong width, MLong height, MLong* accumulated,
    const MLong* displacement, MLong* locked, MLong* candidate, MLong* counter,
    KPS_DIRECTION* flags, MLong mode);
QUAVIX_API void KPS360_SetDirectionInfo(MLong locked, MLong candidate, KPS_DIRECTION* flags);
QUAVIX_API MLong KPS360_ObtainDirection(MLong x, MLong y);
QUAVIX_API MLong KPS360_PointCheckForPCTest(MLong width, MLong height, MLong* accumulated,
    const MLong* displacement, MLong* locked, MLong* candidate, MLong* counter,
    KPS_DIRECTION* flags);
