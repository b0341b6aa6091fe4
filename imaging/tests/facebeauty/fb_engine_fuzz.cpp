// Fuzz target of the face beautifier's stills: any layout, size, line bytes, pixels, faces,
// model and level, in buffers of exactly the promised size; nothing may be read or written
// outside them.
#include <cstdint>
#include <cstring>
#include <vector>

#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pixmora/face_beauty.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging_fuzz::Input in{data, size};
    static const MLong kFormats[]
        = {KFB_UYVY, KFB_YUYV, KFB_Y1VY0U, KFB_YYUV, KFB_YUV24, KFB_GRAY, KFB_Y8U4V4, 9};
    const MLong format = kFormats[in.next(sizeof kFormats / sizeof kFormats[0])];
    const int w = int(in.next(300)), h = int(in.next(260));
    const int bytesPerPixel = format == KFB_YUV24 ? 3 : (format == KFB_GRAY ? 1 : 2);
    const int line = w * bytesPerPixel + int(in.next(8)) - 2;
    const size_t bytes = line > 0 && h > 0 ? size_t(line) * h : 1;
    std::unique_ptr<uint8_t[]> pixels = in.pixels(bytes);
    std::vector<fb15Rect> faces(in.next(5));
    for (fb15Rect& r : faces) {
        r.left = MLong(in.next(400)) - 50;
        r.top = MLong(in.next(400)) - 50;
        r.right = r.left + MLong(in.next(300)) - 20;
        r.bottom = r.top + MLong(in.next(300)) - 20;
    }
    static std::vector<uint8_t> arenaBuffer(4000000);
    MHandle arena = MMemMgrCreate(arenaBuffer.data(), MLong(arenaBuffer.size()));
    MHandle engine = nullptr;
    if (KFB_Init(arena, &engine) == 0) {
        // Face or skin masks with every clean variant: normal, half resolution with and without
        // the edge-stopped mask, the alternative filter mode.
        static const MLong kModels[] = {0x00, 0x10, 0x01, 0x11, 0x101, 0x02, 0x12, 0x100};
        KFB_SetCleanModel(engine, kModels[in.next(sizeof kModels / sizeof kModels[0])]);
        KFB_SetCleanLevel(engine, MLong(in.next(101)));
        OFFSCREEN image{};
        image.i32Width = w;
        image.i32Height = h;
        image.u32PixelArrayFormat = format;
        image.pixelArray.chunky.lLineBytes = line;
        image.pixelArray.chunky.pPixel = pixels.get();
        if (format == KFB_GRAY) {
            std::memset(&image.pixelArray, 0, sizeof image.pixelArray);
            image.pixelArray.planar.lLinebytesArray[0] = line;
            image.pixelArray.planar.pPixelArray[0] = pixels.get();
        }
        fb15FaceList list = {faces.data(), MLong(faces.size())};
        (void)KFB_Beautify(engine, &image, &list, &image, 0, 0);
        KFB_UnInit(engine);
    }
    MMemMgrDestroy(arena);
    return 0;
}
