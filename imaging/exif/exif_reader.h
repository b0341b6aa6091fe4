// The EXIF reader: from a JPEG file or memory stream it gives the EXIF info record of the
// first APP1 segment, the file's raw metadata segments, the embedded thumbnail JPEG and the
// FlashPix data of the APP2 "FPXR" segments. Both TIFF byte orders are read.
#pragma once
#include "exif_record.h"
#include "mstream.h"
#include "quavix_types.h"

#define MERR_EXIF_NO_SEGMENT (-1)      // no usable EXIF APP1, or not a JPEG
#define MERR_EXIF_THUMBNAIL_OUTSIDE 12 // the thumbnail would start past the data

QUAVIX_API MRESULT MeGetExifInfo(HMSTREAM stream, LPEXIFINFO* ppInfo, MLong kind);
QUAVIX_API MRESULT MeGetExifData(HMSTREAM stream, MByte** ppBlock, MLong* pSize);
QUAVIX_API MRESULT MeGetThumbnailData(HMSTREAM stream, MByte** ppThumbnail, MLong* pSize);
QUAVIX_API void MeFreeThumbnailData(MByte* pThumbnail);
QUAVIX_API MRESULT MeGetExternStreamData(HMSTREAM stream, MByte** ppData, MLong* pSize);
