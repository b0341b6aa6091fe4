// Rectangle smoothing and face output: turns the measured rectangles of the tracked face list
// into steady, square output rectangles (fixed-point alpha-beta filter with hysteresis),
// clips them to the report area and writes the caller's result record.
#pragma once

#include "face_records.h"
#include "face_setup.h"

// Updates the smoothing state of every face and rewrites result->count, ->orientation and
// ->rects[0 .. count - 1].
void fpaf_afExpSmooth(FaceDetectResult* result, TrackedFaceList* list, FaceEngineContext* ctx);
