// Fuzz entry for the still engines' readers of the caller's images (LOMO and anti-shaking): the
// input picks a format, a size, line bytes (sometimes too short) and the pixels; every plane is
// a buffer of exactly line bytes x rows, so a read or write past an image stops the run.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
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
    // The input from the cursor on, repeated as often as it takes (zeros when empty).
    void fill(std::vector<uint8_t>& out) const
    {
        if (size == 0) {
            std::fill(out.begin(), out.end(), uint8_t{0});
            return;
        }
        for (size_t i = 0; i < out.size();) {
            const size_t from = (at + i) % size, run = std::min(out.size() - i, size - from);
            std::memcpy(out.data() + i, data + from, run);
            i += run;
        }
    }
};

// Images up to 64 x 48: every edge, odd size and short line of the readers is there, and an
// input costs little.
constexpr uint32_t kMaxWidth = 64, kMaxHeight = 48;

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
    // LOMO engines are kept across inputs, as a camera keeps one between stills: one per strength
    // of a few, so that each builds its template (pure arithmetic, no image read, which would
    // otherwise take most of the run) once. The buffers are made once.
    struct KeptLomo {
        std::vector<uint8_t> buffer = std::vector<uint8_t>(1000000);
        MHandle arena = MMemMgrCreate(buffer.data(), static_cast<MLong>(buffer.size()));
        MHandle engine = nullptr;
        bool ready = KLE_LOMO_Init(arena, &engine) == 0;
    };
    static KeptLomo lomos[4];
    static std::vector<uint8_t> deblurBuffer(1000000);
    const MLong strengths[4] = {0, 10, 50, 119};
    const uint32_t which = in.next(4);
    KeptLomo& lomo = lomos[which];
    if (lomo.ready) {
        const MLong f = 1 + static_cast<MLong>(in.next(11));
        const MLong w = static_cast<MLong>(in.next(kMaxWidth)),
                    h = static_cast<MLong>(in.next(kMaxHeight));
        Image a = Make(in, false, f, w, h);
        Image b = Make(in, false, f, w, h);
        (void)KLE_RunLomoEffectImage(lomo.arena, lomo.engine, &a.o, &a.o,
            static_cast<MLong>(in.next(6)), strengths[which], 0, 0);
        (void)KLE_RunLomoEffectImage(lomo.arena, lomo.engine, &a.o, &b.o,
            static_cast<MLong>(in.next(6)), strengths[which], 0, 0);
    }
    {
        MHandle arena = MMemMgrCreate(deblurBuffer.data(), static_cast<MLong>(deblurBuffer.size()));
        const MLong formats[4] = {2, 3, 5, 6};
        const MLong f = formats[in.next(4)];
        const MLong w = static_cast<MLong>(in.next(kMaxWidth)),
                    h = static_cast<MLong>(in.next(kMaxHeight));
        MHandle engine = nullptr;
        if (KSL_InitDeblur(arena, &engine, w, h, f) == 0) {
            Image img = Make(in, true, f, w, h);
            Image ref = Make(in, true, f, static_cast<MLong>(in.next(kMaxWidth)),
                static_cast<MLong>(in.next(kMaxHeight)));
            Image dst = Make(in, true, f, w, h);
            (void)KSL_ImageDeblur(
                engine, &img.o, &ref.o, nullptr, 0, in.next(2) ? &dst.o : nullptr);
            (void)KSL_UninitDeblur(&engine);
        }
        MMemMgrDestroy(arena);
    }
    return 0;
}
