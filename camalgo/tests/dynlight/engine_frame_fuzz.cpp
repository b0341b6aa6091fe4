// Fuzz entry for the frame inputs of the dynamic lighting and funny-face engines: any small
// picture of any format and size (each plane its own exact allocation), any parameters, and for
// the funny face any four feature points, effect and level. The engines refuse or process it
// without reading or writing outside the picture.
#include <stddef.h>
#include <stdint.h>

#include <cstring>
#include <vector>

#include "kdl.h"
#include "kmfb.h"
#include "mmem.h"

namespace {

// Hands out the fuzz input front to back. Past the end it yields zeros instead of failing, so even
// an empty input gives a full set of parameters.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n > 0 ? (--n, *p++) : 0; }
    // The top byte is made unsigned before its shift because a value of 128 or more would not fit
    // a signed int after moving up 24 bits.
    int32_t word() { return int32_t(byte() | byte() << 8 | byte() << 16 | uint32_t(byte()) << 24); }
};

// Once the input runs out, the rest follows i * 37 mod 256, so short inputs still get a varied
// picture: index 6 gives 222 and index 7 gives 259 - 256 = 3.
std::vector<uint8_t> Fill(Reader& r, size_t bytes)
{
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i)
        v[i] = r.n > 0 ? r.byte() : uint8_t(i * 37);
    return v;
}

void DynamicLighting(Reader& r, MHandle arena)
{
    // Creation refuses 1 and 16, so for those the engine is made with 4 below and the picture
    // alone carries the odd format, which takes it to the frame call's own check.
    const MLong formats[] = {4, 5, 9, 1, 16};
    const MLong format = formats[r.byte() % 5];
    // 0 to 96, with zero and odd sizes left in to exercise the creation checks.
    const MLong w = MLong(r.byte() % 97), h = MLong(r.byte() % 97);
    KDL_VideoParam p;
    (void)KDL_GetVideoDefaultParam(&p);
    // The remainder keeps the sign of the word, so each setting runs from -299 to 299 and negative
    // values are tried too.
    p.base.brightness = r.word() % 300;
    p.base.sharpness = r.word() % 300;
    p.base.saturation = r.word() % 300;
    p.base.contrast = r.word() % 300;
    p.tempFilter = r.byte() & 1;
    p.autoContrast = r.byte() & 1;
    const bool video = r.byte() & 1;
    KDL_Engine* e = nullptr;
    if (KDL_InitDynamiclight(arena, &e, w, h, format == 1 || format == 16 ? 4 : format) != MOK)
        return;
    // The still call takes no parameter argument and works from the engine's copy; the video call
    // is also handed p directly.
    e->param = p;
    OFFSCREEN img{};
    img.i32Width = w;
    img.i32Height = h;
    img.u32PixelArrayFormat = format;
    std::vector<uint8_t> y, u, v;
    if (format == 9) {
        y = Fill(r, size_t(w) * h);
        u = Fill(r, size_t(w / 2) * (h / 2));
        v = Fill(r, size_t(w / 2) * (h / 2));
        img.pixelArray.planar.lLinebytesArray[0] = w;
        img.pixelArray.planar.lLinebytesArray[1] = w / 2;
        img.pixelArray.planar.lLinebytesArray[2] = w / 2;
        img.pixelArray.planar.pPixelArray[0] = y.data();
        img.pixelArray.planar.pPixelArray[1] = u.data();
        img.pixelArray.planar.pPixelArray[2] = v.data();
    } else {
        y = Fill(r, size_t(2) * w * h);
        img.pixelArray.chunky.lLineBytes = 2 * w;
        img.pixelArray.chunky.pPixel = y.data();
    }
    // The picture is not refilled between video frames, so what one call leaves in the pixels and
    // in the engine is the next call's input.
    for (int frame = 0; frame < (video ? 3 : 1); ++frame)
        (void)(video ? KDL_VideoDynamiclight(arena, e, &img, nullptr, &p)
                     : KDL_ImageDynamiclight(arena, &img, e, nullptr)); // any result will do
    (void)KDL_UninitDynamiclight(arena, &e);
}

void FunnyFace(Reader& r, MHandle arena)
{
    const MLong formats[] = {7, 1, 2, 3, 4, 5, 6, 11};
    const MLong format = formats[r.byte() % 8];
    const MLong w = MLong(r.byte() % 97) + 1, h = MLong(r.byte() % 97) + 1;
    // Level is even, from -256 to 254.
    const MLong effect = MLong(r.byte() % 25), level = MLong(int8_t(r.byte())) * 2;
    KMFB_POINT points[4];
    for (auto& pt : points) {
        // The offset of -128 to 127 from the centre can put a point outside the picture: with w =
        // 10, x runs from -123 to 132.
        pt.x = MLong(int8_t(r.byte())) + w / 2;
        pt.y = MLong(int8_t(r.byte())) + h / 2;
    }
    KMFB_FACEINPUT face = {0, 0, w, h, points, 1};
    MHandle handle = nullptr;
    KMFB_REGIONS regions{};
    if (KMFB_InitExpTransform(arena, &handle, w, h, format, &face, effect, level, &regions) != MOK)
        return;
    const MLong bpp = format == 1 || format == 5 ? 3 : (format == 11 ? 1 : 2);
    // Each region is passed as a picture of its own size, with q giving its place. Empty or
    // inverted ones are skipped, since a negative size would turn into a huge allocation.
    for (MLong i = 0; i < regions.lCount; ++i) {
        const KMFB_RECT q = regions.pRects[i];
        const MLong rw = q.right - q.left, rh = q.bottom - q.top;
        if (rw <= 0 || rh <= 0)
            continue;
        OFFSCREEN s{}, d{};
        s.i32Width = d.i32Width = rw;
        s.i32Height = d.i32Height = rh;
        s.u32PixelArrayFormat = d.u32PixelArrayFormat = format;
        std::vector<uint8_t> sp[3], dp[3];
        const int planes = format == 11 ? 3 : 1;
        for (int k = 0; k < planes; ++k) {
            // Format 11 has chroma planes of half width but full height: a 10 x 4 region takes 40,
            // 20 and 20 bytes.
            const MLong pitch = k == 0 ? rw * bpp : rw / 2;
            sp[k] = Fill(r, size_t(pitch) * rh);
            dp[k].assign(sp[k].size(), 0);
            if (format == 11) {
                s.pixelArray.planar.lLinebytesArray[k] = d.pixelArray.planar.lLinebytesArray[k]
                    = pitch;
                s.pixelArray.planar.pPixelArray[k] = sp[k].data();
                d.pixelArray.planar.pPixelArray[k] = dp[k].data();
            } else {
                s.pixelArray.chunky.lLineBytes = d.pixelArray.chunky.lLineBytes = pitch;
                s.pixelArray.chunky.pPixel = sp[k].data();
                d.pixelArray.chunky.pPixel = dp[k].data();
            }
        }
        (void)KMFB_DoExpTransform(handle, &s, &d, &q, nullptr, 0); // any result will do
    }
    (void)KMFB_UninitExpTransform(&handle, &regions);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so runs share one allocation and its old contents; only the memory manager on top is
    // made afresh each time.
    static std::vector<uint8_t> memory(409000 + 200000);
    MHandle arena = MMemMgrCreate(memory.data(), MLong(memory.size()));
    Reader r{data, size};
    if (r.byte() & 1)
        FunnyFace(r, arena);
    else
        DynamicLighting(r, arena);
    MMemMgrDestroy(arena);
    return 0;
}
