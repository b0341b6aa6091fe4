// Any bytes as a picture of the type the first byte names: size, animation and decode (every
// frame of a GIF) into a buffer of the size the shell reported, then the conversion to B, G, R.
#include <cstdint>
#include <cstring>
#include <vector>

#include "M4SPS_StillPicture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    M4SPS_Context* c = nullptr;
    if (M4SPS_init(data[0] % 4, &c) != M4NO_ERROR)
        return 0;
    const M4SPS_PictureData picture{data + 1, M4OSA_UInt32(size - 1)};
    M4OSA_UInt16 animated = 0;
    (void)M4SPS_isAnimated(c, &picture, &animated);
    M4OSA_UInt32 w = 0, h = 0;
    if (M4SPS_getImageSize(c, &picture, &w, &h) == M4NO_ERROR && uint64_t(w) * h <= 1u << 20) {
        std::vector<M4OSA_UInt8> buffer(size_t(w) * h * 3), rgb(size_t(w) * h * 3);
        M4SPS_OutputDescriptor out{};
        out.buffer = buffer.data();
        for (int frame = 0; frame < 8; ++frame) {
            if (M4SPS_decode(c, &picture, &out) != M4NO_ERROR || out.lastFrame)
                break;
        }
        (void)M4SPS_convertOutputToRGB(c, rgb.data());
    }
    if (data[0] % 4 == M4SPS_JPEG) {
        M4SPS_ExifInfo info{};
        if (M4SPS_getEXIFInfoInJPEG(c, &picture, &info) == M4NO_ERROR) {
            // Every text handed out ends inside the picture.
            for (const char* text : {info.dateTimeOriginal, info.dateTime, info.imageDescription,
                     info.make, info.model, info.software, info.artist, info.copyright})
                if (text)
                    (void)std::strlen(text);
            if (info.thumbnailWidth > 0
                && int64_t(info.thumbnailWidth) * info.thumbnailHeight <= 1 << 20) {
                std::vector<M4OSA_UInt8> thumb(
                    size_t(info.thumbnailWidth) * info.thumbnailHeight * 3 / 2 + 1);
                (void)M4SPS_decodeThumbnail(c, &picture, thumb.data());
            }
        }
    }
    (void)M4SPS_destroy(c);
    return 0;
}
