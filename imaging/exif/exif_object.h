// The EXIF object: one handle over the EXIF part of the library for its clients. It holds an
// EXIF info record, a thumbnail JPEG with its dimensions and a picture's FlashPix data; fields
// are read and changed by number, and it hands out finished EXIF blocks.
#pragma once

#include "exif_record.h"
#include "mstream.h"
#include "quavix_types.h"

// Field numbers of the object besides the record's own.
#define MEXIF_FIELD_HAS_INFO 0xFFFF00F2u       // MBool, get only
#define MEXIF_FIELD_THUMBNAIL_SIZE 0xFFFF00F3u // width, height, get only
#define MEXIF_FIELD_THUMBNAIL 0xFFFF00F4u      // thumbnail JPEG
#define MEXIF_FIELD_FLASHPIX_READ 0xFFFF00F6u  // FlashPix data, get only
#define MEXIF_FIELD_FLASHPIX 0xFFFF00F7u       // FlashPix data
#define MEXIF_MAX_THUMBNAIL 65535
#define MERR_EXIF_NO_INFO 5 // a record field asked of an object without record

typedef struct _tag_EXIF_OBJECT {
    MHandle context;  // memory context the object came from
    LPEXIFINFO info;  // 0 until created or read
    MByte* thumbnail; // heap copy of the thumbnail JPEG
    MLong thumbnailSize;
    MDWord thumbnailWidth;
    MDWord thumbnailHeight;
    MByte* flashpix; // heap copy of the FlashPix data
    MLong flashpixSize;
} EXIF_OBJECT, *HMEXIF;

QUAVIX_API MRESULT MExif_Create(MHandle context, HMEXIF* object);
QUAVIX_API MRESULT MExif_Destroy(HMEXIF object);
QUAVIX_API MRESULT MExif_UnInit(HMEXIF object);
QUAVIX_API MRESULT MExif_InitBlank(HMEXIF object);
QUAVIX_API MRESULT MExif_InitFromStream(HMEXIF object, HMSTREAM stream);
QUAVIX_API MRESULT MExif_GetFieldData(HMEXIF object, MDWord field, MPVoid buffer, MLong* size);
QUAVIX_API MRESULT MExif_SetFieldData(HMEXIF object, MDWord field, const void* data, MLong size);
QUAVIX_API MRESULT MExif_LockExifData(HMEXIF object, MByte** block, MDWord* size);
QUAVIX_API MRESULT MExif_UnLockExifData(MByte* block);
QUAVIX_API MRESULT MExif_AddExifToJpegFile(HMSTREAM stream, MByte* block, MLong size);
QUAVIX_API MRESULT MExif_AddExifToReservedSpaceInJpegFile(
    HMSTREAM stream, MByte* block, MLong size);
