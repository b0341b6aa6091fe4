// Result assembly of the temp-file mode and the engine's small JPEG file helpers.
//
// Each composited frame left one encoded JPEG strip behind (an in-memory stream of the context's
// strip table, one per frame, in order) and the part of the panorama it covers (its written
// rectangle). The assembly joins the strips into the panorama JPEG in the transform domain: a
// coefficient-mode decoder per strip delivers one band of dequantised blocks at a time, the
// bands of all strips are laid side by side (horizontal sweeps) or one after the other
// (vertical sweeps) and a coefficient-mode encoder writes them, so the result carries the
// strips' quantisation unchanged and nothing is decoded to pixels. The engine's arena holds one
// band of the result, the tables and the EXIF block; the finished file is built in a memory
// stream and written to the result path in one write. No temporary file is created.
#pragma once

#include "pas_bandout.h"
#include "mstream.h"
#include "pas_exif.h"

// Joins the frames' strips. rects: the n written rectangles (left, top, right, bottom, right and
// bottom exclusive); top and bottom: the usable band across the sweep common to every frame
// (multiples of 16). 0; 1 a missing strip or an output stream that cannot be opened, or a bad
// direction; 2 no memory; 3 the encoder cannot be created; 5 the result file is not written
// whole; a decoder's or the EXIF writer's own code.
QUAVIX_API MRESULT KPS360_FinalStitchBands(KPS_CONTEXT* ctx, MLong (*rects)[4], MLong n, MLong top,
    MLong bottom, LPEXIFINFO exif, MLong exifFlag);

// Shrinks the quick view to the usable band of a direction-0 panorama; returns the rows dropped
// at the start.
QUAVIX_API MLong KPS360_ResetFitImage(KPS_CONTEXT* ctx, MLong top, MLong bottom);

// The image record of the fixed fit-in planes (planar 4:2:0 code, the planes' line bytes wide,
// the quick-view dimension high), narrowed to the usable band of the sweep reduced by the
// quick-view factor.
QUAVIX_API void KPS360_KPSSetQVStruct(KPS_CONTEXT* ctx, KPS_OFFSCREEN* image);

// JPEG file output: a strip output that writes planar 4:2:0 strips into a file beside the result
// (".jp..." replaced by ".temp"), the height left open until the encoder is released.
// Its encode operation takes the kit encoder as its state.
QUAVIX_API KPS_ENCODER* KPS360_CreateEncoder(
    const MChar* path, MLong width, MLong quality, HMSTREAM* stream, MChar pathBuffer[256]);
QUAVIX_API MRESULT KPS360_JPEGEncode(const KPS_OFFSCREEN* strip, MPVoid encoder);
QUAVIX_API void KPS360_ReleaseEncoder(KPS_ENCODER* out);
extern MHandle KPS360_g_UseMem;
extern MLong KPS_360_g_height; // rows written by the JPEG file output

// Patches the image height of the start-of-frame segment of a JPEG stream. 0; 3 not a JPEG.
QUAVIX_API MRESULT KPS360_MModifyJpegFileHeightEx(HMSTREAM stream, MLong height);

// An empty APP1 segment of `size` bytes in total (marker and length first, then zeros).
typedef struct _tag_KPS_RESERVED_EXIF {
    MByte* pData;
    MLong lSize;
} KPS_RESERVED_EXIF;
QUAVIX_API MRESULT KPS360_ExifMgrCreateReservedExifData(KPS_RESERVED_EXIF* record, MLong size);

QUAVIX_API void MyDebug_AddLogotoOpenFile(MPVoid unused, const MChar* text, MLong, MLong);
