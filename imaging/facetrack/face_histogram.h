// Colour models of the tracked faces: 11 x 11 x 11 YUV histograms of each face and of its
// surroundings, the face-versus-surroundings ratio table that mean-shift tracking back-projects,
// and the re-detection request raised when faces first appear.
#pragma once

#include "af_memory.h"
#include "face_records.h"
#include "face_setup.h"

// Bin tables: af_hist_bin_array[v >> 3] is the normal bin (v >> 3) / 3 of an 8-bit sample;
// af_hist_bin_array_2 holds three blocks of 32: bin x 121 (Y), bin x 11 (U), bin (V).
extern const MLong af_hist_bin_array[32];
extern const MLong af_hist_bin_array_2[96];

// Dark-mode chroma bin: clamp((c - 108) >> 2, 0, 10).
inline MLong fpaf_DarkChromaBin(MLong c)
{
    MLong b = (c - 108) >> 2;
    return b < 0 ? 0 : (b > 10 ? 10 : b);
}

// Adds one count per pixel of the inclusive rectangle (working-image coordinates) to
// histogram[bin], chroma from (x/2, y/2) of the half-size planes.
void fpaf_afGetRectHistogram(
    const FaceRect* rect, MLong* histogram, const afImage* y, const afImage* u, const afImage* v);
void fpaf_afGetRectHistogram_Darkmode(
    const FaceRect* rect, MLong* histogram, const afImage* y, const afImage* u, const afImage* v);

// The plane set the colour models are built from and tracked on in this frame: the detection
// image with the region chroma planes in whole-frame search (unless the trial dark search ran),
// else the tracking copy.
void fpaf_SelectColourPlanes(
    const FaceEngineContext* ctx, const afImage** y, const afImage** u, const afImage** v);

// Keeps every tracked face's colour model up to date and raises or clears the re-detection
// request. Returns 0, or 1 when a face needing a slot found none.
MLong HistogramMaintenance(FaceEngineContext* ctx, TrackedFaceList* list);
