// Fuzz entry for the soft focus engine's readers of the caller's images and regions: the input
// picks a format, a size, line bytes (sometimes too short), the pixels, a point region of one to
// seven points anywhere (or faces) and the effect; every plane is a buffer of exactly line bytes
// x rows, so a read or write past an image stops the run.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "mmem.h"
#include "pixmora/softfocus.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    int32_t next(uint32_t bound)
    {
        uint32_t v = 0;
        for (int k = 0; k < 2; ++k)
            v = (v << 8) | (at < size ? data[at++] : 0);
        return bound == 0 ? 0 : int32_t(v % bound);
    }
};

struct Image {
    std::vector<uint8_t> plane[3];
    KSF_OFFSCREEN o{};
};

Image Make(Input& in, MLong f, MLong w, MLong h)
{
    Image img;
    img.o.lWidth = w;
    img.o.lHeight = h;
    img.o.u32PixelArrayFormat = MDWord(f);
    const int slack = in.next(6) - 1; // -1: one byte short of a row
    auto fill = [&](std::vector<uint8_t>& p, size_t bytes) {
        p.resize(bytes);
        if (in.size == 0)
            return;
        // Every seventh byte of the input, round and round (a step back by the input's size in
        // place of a division per byte).
        for (size_t i = 0, k = in.at % in.size; i < bytes; ++i) {
            p[i] = in.data[k];
            for (k += 7; k >= in.size;)
                k -= in.size;
        }
    };
    if (f == 1 || f == 2 || f == 3 || (f != 5 && f != 7)) {
        const MLong lb = (f == 1 ? 3 : 2) * w + slack;
        fill(img.plane[0], size_t(std::max<MLong>(lb, 1)) * size_t(h));
        img.o.pixelArray.chunky.lLineBytes = lb;
        img.o.pixelArray.chunky.pPixel = img.plane[0].data();
        return img;
    }
    const MLong lb0 = w + slack, lb1 = (f == 5 ? w : w / 2) + slack;
    fill(img.plane[0], size_t(std::max<MLong>(lb0, 1)) * size_t(h));
    const int chroma = f == 5 ? 1 : 2;
    for (int k = 1; k <= chroma; ++k)
        fill(img.plane[k], size_t(std::max<MLong>(lb1, 1)) * size_t(h / 2));
    img.o.pixelArray.planar.lLineBytes[0] = lb0;
    img.o.pixelArray.planar.lLineBytes[1] = lb1;
    for (int k = 0; k <= chroma; ++k)
        img.o.pixelArray.planar.pPlane[k] = img.plane[k].data();
    return img;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    static const MLong kFormats[] = {1, 2, 3, 5, 7, 4};
    const MLong f = kFormats[in.next(6)];
    // Small stills keep every run short (the mask build and the effect grow with the area); 14
    // and 15 reach the size checks.
    const MLong w = 14 + in.next(20), h = 14 + in.next(20);
    MPOINTARRAY pts[7];
    const int n = 1 + in.next(7);
    for (int i = 0; i < n; ++i)
        pts[i] = {i + 1 < n ? &pts[i + 1] : nullptr, in.next(w + 40) - 20, in.next(h + 40) - 20};
    KSFREGION region{};
    __tag_rect face{in.next(w), in.next(h), in.next(w + 4), in.next(h + 4)};
    // Face regions run the facial-feature detector, whose work does not shrink with the still:
    // they are a small share of the inputs so that the runs stay short on average.
    if (in.next(32) == 0) {
        region.lType = 1;
        region.u.face = {1, 1 + in.next(3), &face};
    } else {
        region.lType = 2;
        region.u.stPoints = pts[0];
    }
    static std::vector<uint8_t> buffer(3000000); // room for the compositor's scratch block
    MHandle arena = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
    Image img = Make(in, f, w, h);
    const bool atInit = in.next(4) == 0;
    MHandle engine = nullptr;
    if (KSF_InitSoftFocus(arena, w, h, f, atInit ? &img.o : nullptr, &region, &engine) == 0) {
        KSFEFFECT fx{1 + in.next(3), in.next(120), in.next(10)};
        MLong overlap = 0;
        (void)KSF_SetBackgroundEffect(engine, &fx, &overlap); // failures end in ImageSoftFocus
        Image out = Make(in, f, w, h);
        const bool separate = fx.lEffect == 3 || in.next(2) == 0;
        (void)KSF_ImageSoftFocus(engine, &img.o, separate ? &out.o : nullptr, 0, 0);
        (void)KSF_UninitSoftFocus(&engine);
    }
    MMemMgrDestroy(arena);
    return 0;
}
