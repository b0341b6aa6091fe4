// The EXIF object: a record, a thumbnail and FlashPix data kept together, with the writer,
// reader and file insertion behind one interface. The object itself lives in the caller's
// memory context; the items it holds are heap copies it owns.
#include "exif_object.h"

#include <cstring>

#include "exif_file.h"
#include "exif_reader.h"
#include "exif_writer.h"
#include "mmem.h"

namespace {

void ReleaseThumbnail(HMEXIF object)
{
    MMemFree(nullptr, object->thumbnail);
    object->thumbnail = nullptr;
    object->thumbnailSize = 0;
    object->thumbnailWidth = 0;
    object->thumbnailHeight = 0;
}

void ReleaseFlashpix(HMEXIF object)
{
    MMemFree(nullptr, object->flashpix);
    object->flashpix = nullptr;
    object->flashpixSize = 0;
}

MByte* HeapCopy(const void* data, MLong size)
{
    auto copy = static_cast<MByte*>(MMemAlloc(nullptr, size));
    if (copy != nullptr)
        std::memcpy(copy, data, static_cast<size_t>(size));
    return copy;
}

// Reads a thumbnail JPEG's dimensions through a fixed memory stream over it.
MRESULT ThumbnailSize(MByte* jpeg, MLong size, MDWord* width, MDWord* height)
{
    HMSTREAM stream = MStreamOpenFromMemoryBlock(jpeg, size);
    if (stream == nullptr)
        return MERR_NO_MEMORY;
    MRESULT rc = _GetInfoFromJpegStream(stream, width, height);
    (void)MStreamClose(stream); // a memory block that was only read
    return rc;
}

// Answers a get of one of the object's byte items (thumbnail or FlashPix data).
MRESULT GetBytes(const MByte* item, MLong itemSize, MPVoid buffer, MLong* size)
{
    if (buffer == nullptr) {
        *size = item != nullptr ? itemSize : 0;
        return MOK;
    }
    if (item == nullptr || *size < itemSize)
        return MERR_INVALID_PARAM;
    std::memcpy(buffer, item, static_cast<size_t>(itemSize));
    *size = itemSize;
    return MOK;
}

} // namespace

MRESULT MExif_Create(MHandle context, HMEXIF* object)
{
    if (object == nullptr)
        return MERR_INVALID_PARAM;
    auto created = static_cast<HMEXIF>(MMemAlloc(context, sizeof(EXIF_OBJECT)));
    if (created == nullptr)
        return MERR_NO_MEMORY;
    std::memset(created, 0, sizeof *created);
    created->context = context;
    *object = created;
    return MOK;
}

MRESULT MExif_Destroy(HMEXIF object)
{
    if (object == nullptr)
        return MOK;
    MExif_UnInit(object);
    MMemFree(object->context, object);
    return MOK;
}

MRESULT MExif_UnInit(HMEXIF object)
{
    if (object == nullptr)
        return MERR_INVALID_PARAM;
    if (object->info != nullptr)
        MeFreeExifInfo(object->info);
    object->info = nullptr;
    ReleaseThumbnail(object);
    ReleaseFlashpix(object);
    return MOK;
}

MRESULT MExif_InitBlank(HMEXIF object)
{
    if (object == nullptr)
        return MERR_INVALID_PARAM;
    if (object->info != nullptr)
        return MOK;
    return MeCreateExifInfo(&object->info, EXIF_RECORD_KIND_FULL);
}

MRESULT MExif_InitFromStream(HMEXIF object, HMSTREAM stream)
{
    if (object == nullptr || stream == nullptr)
        return MERR_INVALID_PARAM;
    MExif_UnInit(object);
    LPEXIFINFO info = nullptr;
    if (MeGetExifInfo(stream, &info, EXIF_RECORD_KIND_FULL) == MOK)
        object->info = info;

    bool complete = true;
    MByte* thumbnail = nullptr;
    MLong thumbnailSize = 0;
    if (MeGetThumbnailData(stream, &thumbnail, &thumbnailSize) == MOK && thumbnail != nullptr) {
        if (thumbnailSize > 0) {
            object->thumbnail = HeapCopy(thumbnail, thumbnailSize);
            complete = object->thumbnail != nullptr;
            if (complete) {
                object->thumbnailSize = thumbnailSize;
                MRESULT rc = ThumbnailSize(object->thumbnail, thumbnailSize,
                    &object->thumbnailWidth, &object->thumbnailHeight);
                if (rc == MERR_NO_MEMORY)
                    complete = false;
                if (rc != MOK)
                    object->thumbnailWidth = object->thumbnailHeight = 0;
            }
        }
        MeFreeThumbnailData(thumbnail);
    }
    MByte* flashpix = nullptr;
    MLong flashpixSize = 0;
    if (complete && MeGetExternStreamData(stream, &flashpix, &flashpixSize) == MOK
        && flashpix != nullptr) {
        if (flashpixSize > 0) {
            object->flashpix = HeapCopy(flashpix, flashpixSize);
            complete = object->flashpix != nullptr;
            if (complete)
                object->flashpixSize = flashpixSize;
        }
        MeFreeExifData(flashpix);
    }
    if (!complete)
        MExif_UnInit(object);
    return MOK;
}

MRESULT MExif_GetFieldData(HMEXIF object, MDWord field, MPVoid buffer, MLong* size)
{
    if (object == nullptr || size == nullptr)
        return MERR_INVALID_PARAM;
    switch (field) {
    case MEXIF_FIELD_HAS_INFO: {
        if (buffer == nullptr) {
            *size = 4;
            return MOK;
        }
        if (*size != 4)
            return MERR_INVALID_PARAM;
        MBool has = object->info != nullptr ? MTrue : MFalse;
        std::memcpy(buffer, &has, 4);
        return MOK;
    }
    case MEXIF_FIELD_THUMBNAIL_SIZE: {
        if (buffer == nullptr) {
            *size = 8;
            return MOK;
        }
        if (*size != 8)
            return MERR_INVALID_PARAM;
        MDWord dims[2] = {object->thumbnailWidth, object->thumbnailHeight};
        std::memcpy(buffer, dims, 8);
        return MOK;
    }
    case MEXIF_FIELD_THUMBNAIL:
        return GetBytes(object->thumbnail, object->thumbnailSize, buffer, size);
    case MEXIF_FIELD_FLASHPIX_READ:
    case MEXIF_FIELD_FLASHPIX:
        return GetBytes(object->flashpix, object->flashpixSize, buffer, size);
    default:
        if (object->info == nullptr)
            return MERR_EXIF_NO_INFO;
        return MeGetExifFieldData(object->info, field, buffer, size);
    }
}

MRESULT MExif_SetFieldData(HMEXIF object, MDWord field, const void* data, MLong size)
{
    if (object == nullptr || data == nullptr || size <= 0)
        return MERR_INVALID_PARAM;
    if (object->info == nullptr) {
        MRESULT rc = MeCreateExifInfo(&object->info, EXIF_RECORD_KIND_FULL);
        if (rc != MOK)
            return rc;
    }
    switch (field) {
    case MEXIF_FIELD_HAS_INFO:
    case MEXIF_FIELD_THUMBNAIL_SIZE:
    case MEXIF_FIELD_FLASHPIX_READ:
        return MERR_UNSUPPORTED;
    case MEXIF_FIELD_THUMBNAIL: {
        if (size > MEXIF_MAX_THUMBNAIL)
            return MERR_INVALID_PARAM;
        ReleaseThumbnail(object);
        MByte* copy = HeapCopy(data, size);
        if (copy == nullptr)
            return MERR_NO_MEMORY;
        MDWord width = 0, height = 0;
        MRESULT rc = ThumbnailSize(copy, size, &width, &height);
        if (rc != MOK) {
            MMemFree(nullptr, copy);
            return rc;
        }
        object->thumbnail = copy;
        object->thumbnailSize = size;
        object->thumbnailWidth = width;
        object->thumbnailHeight = height;
        return MOK;
    }
    case MEXIF_FIELD_FLASHPIX: {
        ReleaseFlashpix(object);
        MByte* copy = HeapCopy(data, size);
        if (copy == nullptr)
            return MERR_NO_MEMORY;
        object->flashpix = copy;
        object->flashpixSize = size;
        return MOK;
    }
    default:
        return MeSetExifFieldData(object->info, field, data, size);
    }
}

MRESULT MExif_LockExifData(HMEXIF object, MByte** block, MDWord* size)
{
    if (object == nullptr || size == nullptr)
        return MERR_INVALID_PARAM;
    if (object->info == nullptr) {
        if (block != nullptr)
            *block = nullptr;
        *size = 0;
        return MOK;
    }
    if (block == nullptr)
        return MERR_INVALID_PARAM;
    MByte* made = nullptr;
    MDWord madeSize = 0;
    MRESULT rc;
    if (object->flashpix != nullptr)
        rc = MeMakeExifDataWithExternStream(object->info, object->thumbnail, object->thumbnailSize,
            object->flashpix, object->flashpixSize, &made, &madeSize);
    else if (object->thumbnail != nullptr)
        rc = MeMakeExifDataEx(
            object->info, object->thumbnail, object->thumbnailSize, &made, &madeSize);
    else
        rc = MeMakeExifData(object->info, MFalse, &made, &madeSize);
    if (rc != MOK)
        return rc;
    *block = made;
    *size = madeSize;
    return MOK;
}

MRESULT MExif_UnLockExifData(MByte* block)
{
    if (block != nullptr)
        MeFreeExifData(block);
    return MOK;
}

MRESULT MExif_AddExifToJpegFile(HMSTREAM stream, MByte* block, MLong size)
{
    if (stream == nullptr || block == nullptr || size == 0)
        return MERR_INVALID_PARAM;
    return MeAddExifToJpegFile(stream, block, size);
}

MRESULT MExif_AddExifToReservedSpaceInJpegFile(HMSTREAM stream, MByte* block, MLong size)
{
    if (stream == nullptr || block == nullptr || size == 0)
        return MERR_INVALID_PARAM;
    return MeAddExifToReservedSpaceInJpegFile(stream, block, size);
}
