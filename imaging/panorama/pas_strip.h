// Strip-mode result (the same rectangle cut from every stored frame and pasted side by side,
// or top to bottom) and the JPEG writer that every buffer-mode output shares.
#pragma once

#include "pas_context.h"
#include "pas_exif.h"

QUAVIX_API MRESULT KPS360_ContinuousOutput(KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exifFlag);
QUAVIX_API MRESULT KPS360_ContinuousOutputVertical(
    KPS_CONTEXT* ctx, LPEXIFINFO exif, MLong exifFlag);
QUAVIX_API void KPS360_AddScanBuffer_YpUpVp420ToYpUpVp420(
    const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* out, const __tag_rect* src, const __tag_rect* dst);
QUAVIX_API void KPS360_AddScanBuffer_YpVU420ToYpUpVp420(
    const KPS_OFFSCREEN* frame, KPS_OFFSCREEN* out, const __tag_rect* src, const __tag_rect* dst);
// Encodes a planar 4:2:0 picture (line bytes s, s/2, s/2) into the file at `path`, with the
// EXIF block in its header when one is given (its data is released after a success).
QUAVIX_API MRESULT KPS360_PASGetJPG(MByte* y, MByte* u, MByte* v, MLong width, MLong height,
    MLong lineBytes, const MChar* path, KPS_EXIFBLOCK* exif);
