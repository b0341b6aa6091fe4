// Fuzz entry for the still engines' readers of the caller's images (LOMO and anti-shaking): the
// input picks a format, a size, line bytes (sometimes too short) and the pixels; every plane is
// a buffer of exactly line bytes x rows, so a read or write past an image stops the run.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "mmem.h"
#include "pixmora/antishaking.h"
#include "pixmora/lomo_effect.h"

namespace {

struct Input {
    const uint8_t* data;
    size_t size, at = 0;
    uint32_t next(uint32_t bound)
    {
        uint32_t v = 0;
        for (int k = 0; k < 2; ++k)
            v = (v << 8) | (at < size ? data[at++] : 0);
        return bound == 0 ? 0 : v % bound;
    }
    void fill(std::vector<uint8_t>& out)
    {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = size > 0 ? data[(at + i) % size] : 0;
    }
};

// An image of the given layout with planes of exactly line bytes x rows.
struct Image {
    std::vector<uint8_t> plane[3];
    OFFSCREEN o{};
};

// Planes: count, and per plane the row bytes and rows for a w x h image.
void Geometry(bool ksl, MLong f, MLong w, MLong h, int* planes, MLong rowBytes[3], MLong rows[3])
{
    const bool packed = ksl ? (f == 2 || f == 3) : (f <= 2 || f >= 7);
    if (packed) {
        *planes = 1;
        rowBytes[0] = (!ksl && f <= 2 ? 3 : 2) * w;
        rows[0] = h;
        return;
    }
    const bool semi = !ksl && (f == 4 || f == 5);
    const bool half = ksl ? f == 6 : (f == 3 || semi);
    *planes = semi ? 2 : 3;
    rowBytes[0] = w;
    rows[0] = h;
    for (int p = 1; p < *planes; ++p) {
        rowBytes[p] = semi ? w : w / 2;
        rows[p] = half ? h / 2 : h;
    }
}

Image Make(Input& in, bool ksl, MLong f, MLong w, MLong h)
{
    Image m;
    int planes = 0;
    MLong rowBytes[3] = {}, rows[3] = {};
    Geometry(ksl, f, w, h, &planes, rowBytes, rows);
    m.o.i32Width = w;
    m.o.i32Height = h;
    m.o.u32PixelArrayFormat = f;
    for (int p = 0; p < planes; ++p) {
        const MLong lb = rowBytes[p] + static_cast<MLong>(in.next(9)) - 1;
        m.plane[p].resize(static_cast<size_t>(lb > 0 ? lb : 0) * static_cast<size_t>(rows[p]));
        in.fill(m.plane[p]);
        void* ptr = m.plane[p].empty() ? nullptr : m.plane[p].data();
        if (planes == 1) {
            m.o.pixelArray.chunky.lLineBytes = lb;
            m.o.pixelArray.chunky.pPixel = ptr;
        } else {
            m.o.pixelArray.planar.lLinebytesArray[p] = lb;
            m.o.pixelArray.planar.pPixelArray[p] = ptr;
        }
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    // The LOMO engine is kept across inputs, as a camera keeps it between stills: its templates
    // are built once per strength. The buffers are made once.
    static std::vector<uint8_t> lomoBuffer(1000000), deblurBuffer(1000000);
    static MHandle lomoArena
        = MMemMgrCreate(lomoBuffer.data(), static_cast<MLong>(lomoBuffer.size()));
    static MHandle lomo = nullptr;
    static const bool lomoReady = KLE_LOMO_Init(lomoArena, &lomo) == 0;
    if (lomoReady) {
        const MLong f = 1 + static_cast<MLong>(in.next(11));
        const MLong w = static_cast<MLong>(in.next(160)), h = static_cast<MLong>(in.next(120));
        Image a = Make(in, false, f, w, h);
        Image b = Make(in, false, f, w, h);
        // A few strengths: a template is built per strength (pure arithmetic, no image read),
        // which would otherwise take most of the run.
        const MLong strengths[4] = {0, 10, 50, 119};
        const MLong strength = strengths[in.next(4)];
        (void)KLE_RunLomoEffectImage(
            lomoArena, lomo, &a.o, &a.o, static_cast<MLong>(in.next(6)), strength, 0, 0);
        (void)KLE_RunLomoEffectImage(
            lomoArena, lomo, &a.o, &b.o, static_cast<MLong>(in.next(6)), strength, 0, 0);
    }
    {
        MHandle arena = MMemMgrCreate(deblurBuffer.data(), static_cast<MLong>(deblurBuffer.size()));
        const MLong formats[4] = {2, 3, 5, 6};
        const MLong f = formats[in.next(4)];
        const MLong w = static_cast<MLong>(in.next(160)), h = static_cast<MLong>(in.next(120));
        MHandle engine = nullptr;
        if (KSL_InitDeblur(arena, &engine, w, h, f) == 0) {
            Image img = Make(in, true, f, w, h);
            Image ref = Make(
                in, true, f, static_cast<MLong>(in.next(100)), static_cast<MLong>(in.next(80)));
            Image dst = Make(in, true, f, w, h);
            (void)KSL_ImageDeblur(
                engine, &img.o, &ref.o, nullptr, 0, in.next(2) ? &dst.o : nullptr);
            (void)KSL_UninitDeblur(&engine);
        }
        MMemMgrDestroy(arena);
    }
    return 0;
}
