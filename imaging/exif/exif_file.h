// EXIF in JPEG files: puts a block made by the EXIF writer into an existing JPEG stream in
// place (over its metadata segments or into a reserved APP1), writes a new JPEG stream with a
// fresh block in front, patches the block's pixel dimensions from the file's frame header, and
// the small stream helpers these need.
#pragma once

#include "exif_record.h"
#include "mstream.h"
#include "quavix_types.h"

#define EXIF_MOVE_BUFFER_SIZE 32768

// Replaces the file's metadata region (its EXIF APP1 and the APPn/comment segments after it,
// or every APPn/comment segment after the start-of-image marker) by the block.
QUAVIX_API MRESULT MeAddExifToJpegFile(HMSTREAM stream, MByte* block, MLong blockSize);
// Writes the block into the file's first APP1 when it fits there, else replaces that APP1.
QUAVIX_API MRESULT MeAddExifToReservedSpaceInJpegFile(
    HMSTREAM stream, MByte* block, MLong blockSize);
// Writes into dst: src's start-of-image marker, the EXIF block of a kind-1 record, then src
// from its first marker that is not APP0, APP1 or APP2.
QUAVIX_API MRESULT MeSetExifInfo(
    HMSTREAM dst, HMSTREAM src, LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize);
// Sets PixelXDimension and PixelYDimension in the block's Exif IFD.
QUAVIX_API void MeReplaceImageSize(MByte* block, MDWord blockSize, MDWord width, MDWord height);

// Helpers.
MBool _HasE0Tag(HMSTREAM stream);
MLong _RemoveE0Tag(MByte* block, MLong size);
MRESULT MoveFileData(
    HMSTREAM stream, MLong from, MLong count, MLong to, MByte* buffer, MLong bufferSize);
MByte* _AllocBuffer(MDWord* size);
MDWord ReadWord(HMSTREAM stream);
MRESULT _GetInfoFromJpegStream(HMSTREAM stream, MDWord* width, MDWord* height);
