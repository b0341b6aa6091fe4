// Full-resolution pictures of temp-file mode, the parts that do not depend on the compositor:
// the temporary-name prefix taken from the result path, the copy of the first picture, and the
// JPEG strip of a frame, encoded from the picture the band output has written into and kept in
// the context's strip table (in memory: the strips never reach the file system).
#pragma once

#include "pas_mem.h"

// Prefix := the result path up to and including the dot of its ".jp" (else ".J") extension.
// 0; 1 when the path has neither.
QUAVIX_API MRESULT KPS360_SetTempFilePrefix(KPS_CONTEXT* ctx);

// Copies the picture into one arena block (record first, compact pixels after it). 0; 2 no
// memory. Formats outside 16-19 and 34-37 leave *copy null and return 0.
QUAVIX_API MRESULT SaveFirstImage(
    KPS_OFFSCREEN** copy, const KPS_OFFSCREEN* picture, MHandle arena);

// Names, prepares and encodes the strip of the frame just composited (index = composited - 1):
// horizontal sweeps encode the written rectangle's width and height from the picture's top left
// corner, vertical sweeps the whole configured picture. 0; 2 no memory; 4 the stream or the
// encoder failed (also when the strip table is full).
QUAVIX_API MRESULT KPS360_EncodeFrameStrip(
    KPS_CONTEXT* ctx, KPS_OFFSCREEN* picture, const MLong rect[4], MLong index, MLong vertical);
