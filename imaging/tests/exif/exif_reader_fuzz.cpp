// Fuzz entry for the EXIF reader and the JPEG walkers beside it: any bytes, read as a JPEG
// file, must end in a record or a result code, never a read outside the data.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "exif_file.h"
#include "exif_object.h"
#include "exif_reader.h"
#include "exif_writer.h"
#include "mstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A copy of exactly the input's size, so that the sanitizers see any read past its end.
    std::vector<uint8_t> copy(data, data + size);
    if (copy.empty())
        return 0;
    HMSTREAM stream = MStreamOpenFromMemoryBlock(copy.data(), static_cast<MLong>(copy.size()));
    if (stream == nullptr)
        return 0;

    LPEXIFINFO info = nullptr;
    if (MeGetExifInfo(stream, &info, 1) == 0 && info != nullptr)
        MeFreeExifInfo(info);
    MByte* block = nullptr;
    MLong blockSize = 0;
    if (MeGetExifData(stream, &block, &blockSize) == 0 && block != nullptr) {
        MeReplaceImageSize(block, static_cast<MDWord>(blockSize), 640, 480);
        MeFreeExifData(block);
    }
    MByte* thumbnail = nullptr;
    MLong thumbnailSize = 0;
    if (MeGetThumbnailData(stream, &thumbnail, &thumbnailSize) == 0 && thumbnail != nullptr)
        MeFreeThumbnailData(thumbnail);
    MByte* flashpix = nullptr;
    MLong flashpixSize = 0;
    if (MeGetExternStreamData(stream, &flashpix, &flashpixSize) == 0 && flashpix != nullptr)
        MeFreeExifData(flashpix);
    MDWord width = 0, height = 0;
    _GetInfoFromJpegStream(stream, &width, &height);
    _HasE0Tag(stream);

    HMEXIF object = nullptr;
    if (MExif_Create(nullptr, &object) == 0) {
        MExif_InitFromStream(object, stream);
        MByte* made = nullptr;
        MDWord madeSize = 0;
        if (MExif_LockExifData(object, &made, &madeSize) == 0)
            MExif_UnLockExifData(made);
        MExif_Destroy(object);
    }
    (void)MStreamClose(stream); // a memory block that was only read
    return 0;
}
