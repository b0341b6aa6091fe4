// The EXIF writer: turns an EXIF info record into one block that starts with a JPEG APP1
// segment (TIFF header, IFD0, Exif, GPS and interoperability IFDs, optionally IFD1 and a
// thumbnail), optionally followed by FlashPix "FPXR" APP2 segments, and swaps the thumbnail
// of such a block for another.
#pragma once
#include "exif_record.h"
#include "quavix_types.h"

#define EXIF_FPXR_CHUNK_SIZE 65518 // FlashPix bytes per APP2 segment
#define EXIF_PLACEHOLDER_THUMBNAIL_SIZE 10

QUAVIX_API MRESULT _MakeExif1EX(LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize,
    const MByte* flashpix, MLong flashpixSize, MByte** ppBlock, MDWord* pBlockSize);
QUAVIX_API MRESULT _MakeExif1(LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize,
    MByte** ppBlock, MDWord* pBlockSize);
QUAVIX_API MRESULT MeMakeExifDataEx(LPEXIFINFO pInfo, const MByte* thumbnail, MLong thumbnailSize,
    MByte** ppBlock, MDWord* pBlockSize);
QUAVIX_API MRESULT MeMakeExifDataWithExternStream(LPEXIFINFO pInfo, const MByte* thumbnail,
    MLong thumbnailSize, const MByte* flashpix, MLong flashpixSize, MByte** ppBlock,
    MDWord* pBlockSize);
QUAVIX_API MRESULT MeMakeExifData(
    LPEXIFINFO pInfo, MBool withThumbnail, MByte** ppBlock, MDWord* pBlockSize);
QUAVIX_API void MeFreeExifData(MPVoid pBlock);
QUAVIX_API MRESULT MeReplaceThumbnailInExif(
    MByte** ppBlock, MLong* pBlockSize, const MByte* thumbnail, MLong thumbnailSize);
