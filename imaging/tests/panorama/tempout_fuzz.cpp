// The temp-file result assembly over strips of any bytes (valid strips with bytes changed, or
// no picture at all), any written rectangles, common band and direction; and the rotating band
// writer with any band width, direction, destination layout and strip.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../common/fuzz_input.h"
#include "kjl.h"
#include "mmem.h"
#include "mstream.h"
#include "pas_assemble.h"
#include "pas_bandout.h"

namespace {

const std::string& result_path()
{
    static const std::string path = [] {
        // mkdtemp fills in the Xs in place, so the array must be writable. Being static, it can
        // also be read by the captureless exit handler, which removes the picture first because a
        // folder must be empty to be removed.
        static char dir[] = "/tmp/tempout-fuzz-XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            std::abort();
        }
        // The folder and the result in it go when the run ends.
        std::atexit([] {
            (void)std::remove((std::string(dir) + "/pano.jpg").c_str());
            (void)std::remove(dir);
        });
        return std::string(dir) + "/pano.jpg";
    }();
    return path;
}

// Returns nullptr if the stream cannot be opened, which the caller stores as a missing strip.
// Nothing here closes a returned stream: the assembly takes it over through the strip table.
HMSTREAM make_strip(imaging_fuzz::Input& in)
{
    HMSTREAM s = MStreamOpenFromMemoryBlock(nullptr, 16384);
    if (s == nullptr) {
        return nullptr;
    }
    if (in.next(4) == 0) {
        std::vector<uint8_t> raw(in.next(300));
        in.fill(raw.data(), raw.size());
        (void)MStreamWrite(s, raw.data(), MLong(raw.size()));
        return s;
    }
    // Sides run from 16 to 95, odd ones included. Chroma sizes round down: 17 x 17 gives planes of
    // 289, 64 and 64 bytes, 417 of the 433 allocated.
    const MLong w = MLong(16 + in.next(80)), h = MLong(16 + in.next(80));
    std::vector<uint8_t> px(size_t(w * h * 3 / 2));
    in.fill(px.data(), px.size());
    MByte* planes[3] = {px.data(), px.data() + w * h, px.data() + w * h + (w / 2) * (h / 2)};
    const MLong lines[3] = {w, w / 2, w / 2};
    KJL_ENCODER_PARAM p{
        s, w, h, KJL_COMPONENT_YCBCR, KJL_SAMPLING_420, 1, KJL_MODE_PIXELS, nullptr, nullptr};
    MHandle e = nullptr;
    if (kjlEncoderCreate(&p, &e) == MOK) {
        (void)kjlEncoderScanlines(e, planes, lines, h);
        (void)kjlEncoderDestroy(e);
    }
    // A few bytes changed anywhere in the file.
    const MLong size = MStreamGetSize(s);
    // Up to three single-byte overwrites, each at a position below the size, so the length stays
    // the same. The size check skips a stream left empty by a failed encoder, which has no
    // position to draw.
    for (uint32_t k = in.next(4); k > 0 && size > 0; --k) {
        MByte b = MByte(in.next(256));
        (void)MStreamSeek(s, MSTREAM_SEEK_BEGIN, MLong(in.next(uint32_t(size))));
        (void)MStreamWrite(s, &b, 1);
    }
    return s;
}

void band_writer(imaging_fuzz::Input& in, MHandle arena)
{
    static const MDWord kLayouts[] = {16, 17, 18, 19, 34, 35, 36, 37, 40, 41, 64, 49};
    const MDWord layout = kLayouts[in.next(sizeof(kLayouts) / sizeof(kLayouts[0]))];
    const MLong dw = MLong(2 + 2 * in.next(120)), dh = MLong(2 + 2 * in.next(120));
    // Three bytes a pixel hold every layout below: packed rows take two, and the planar form
    // starts its third plane at twice dw * dh. For 4 x 2 that is 24 bytes with planes at 0, 8 and
    // 16.
    std::vector<uint8_t> px(size_t(dw * dh * 3));
    KPS_OFFSCREEN dst{};
    dst.u32PixelArrayFormat = layout;
    if ((layout >= 34 && layout <= 37) || layout == 64 || layout == 49) {
        dst.u.packed = {dw, dh, 2 * dw, px.data()};
    } else {
        const bool planar = layout <= 17;
        dst.u.planar.i32Width[0] = dw;
        dst.u.planar.i32Height[0] = dh;
        dst.u.planar.i32LineBytes[0] = dw;
        dst.u.planar.i32LineBytes[1] = dst.u.planar.i32LineBytes[2] = planar ? dw / 2 : dw;
        dst.u.planar.pPlane[0] = px.data();
        dst.u.planar.pPlane[1] = px.data() + dw * dh;
        dst.u.planar.pPlane[2] = px.data() + dw * dh * 2;
    }
    const MLong n = MLong(2 + 2 * in.next(60));
    KPS360_MemAllocInit(arena);
    // Direction, band width and length are drawn independently of the destination, so mismatched
    // sets and direction 4 reach the creation checks; a refusal ends the input.
    KPS_ENCODER* out = KPS360_CreateEncoder_TF(&dst, MLong(in.next(5)), n, MLong(in.next(400)));
    if (out == nullptr) {
        return;
    }
    // The three planes need n * 24 bytes of these n * 32: for n = 10, 160 + 40 + 40 of 320.
    std::vector<uint8_t> strip(size_t(n * 16 * 2));
    in.fill(strip.data(), strip.size());
    KPS_OFFSCREEN s{};
    s.u32PixelArrayFormat = 16;
    s.u.planar.i32Width[0] = n;
    s.u.planar.i32LineBytes[0] = n;
    s.u.planar.i32LineBytes[1] = s.u.planar.i32LineBytes[2] = n / 2;
    s.u.planar.pPlane[0] = strip.data();
    s.u.planar.pPlane[1] = strip.data() + n * 16;
    s.u.planar.pPlane[2] = strip.data() + n * 16 + n * 4;
    // Up to 19 strips, or 304 lines, are enough to wrap the writer's 192-line ring.
    for (uint32_t k = in.next(20); k > 0; --k) {
        // A strip under 16 lines closes the output, so the occasional reset below is what lets
        // later strips be written again.
        s.u.planar.i32Height[0] = in.next(3) == 0 ? MLong(in.next(16)) : 16;
        (void)out->fnEncode(&s, out->pState);
        if (in.next(6) == 0) {
            MLong rect[4];
            (void)KPS360_ResetEncoder_TF(out, rect);
        }
    }
    MLong rect[4];
    (void)KPS360_ResetEncoder_TF(out, rect);
    KPS360_ReleaseEncoder_TF(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging_fuzz::Input in{data, size};
    // One arena for every input (a fresh block per input cost more than the writer).
    static std::vector<uint8_t> work(1 << 20);
    MHandle arena = MMemMgrCreate(work.data(), MLong(work.size()));
    if (in.next(2) == 0) {
        band_writer(in, arena);
        // The allocator setting is global and outlives this call, so it is cleared on both exits.
        KPS360_MemAllocInit(nullptr);
        return 0;
    }
    KPS360_MemAllocInit(arena);
    auto ctx = std::make_unique<KPS_CONTEXT>();
    MHandle table[KPS_MAX_STRIPS] = {};
    const MLong n = MLong(1 + in.next(3));
    MLong rects[3][4];
    for (MLong i = 0; i < n; ++i) {
        table[i] = make_strip(in);
        ctx->bStripNotEmpty[i] = in.next(5) != 0;
        for (MLong& v : rects[i]) {
            // Edges from -10 to 129 give negative, reversed and unaligned rectangles.
            v = MLong(in.next(140)) - 10;
        }
    }
    ctx->pStripStreams = table;
    ctx->lStripCount = n;
    ctx->lDirection = MLong(in.next(5));
    ctx->u32PictureFormat = in.next(2) == 0 ? 16 : 34;
    std::snprintf(ctx->szResultPath, sizeof(ctx->szResultPath), "%s", result_path().c_str());
    // Both edges stay multiples of 16, since a band off the block grid is refused early. The
    // bottom may still lie above the top: draws of 4 and 1 give 64 and 16.
    const MLong top = 16 * MLong(in.next(5)), bottom = 16 * MLong(in.next(8));
    (void)KPS360_FinalStitchBands(ctx.get(), rects, n, top, bottom, nullptr, 0);
    KPS360_MemAllocInit(nullptr);
    return 0;
}
