// The temp-file compositor's picture input: one to three pictures of any format code, size,
// line bytes and pixels, in any sweep direction, with any pair offsets; every plane lives in a
// block of exactly the bytes its record describes.
#include <cstdint>
#include <memory>
#include <vector>

#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pas_mem.h"
#include "pas_wtz.h"

namespace {

MRESULT Discard(const KPS_OFFSCREEN*, MPVoid) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging_fuzz::Input in{data, size};
    static const MDWord kFormats[] = {16, 17, 18, 19, 32, 34, 36, 40, 49, 64};
    // Configured sizes, drawn from the input: the sweep's side and the side across it (the
    // width and height of a horizontal sweep's pictures, the height and width of a vertical
    // one's). The sweep side, 162 to 169, gives the compositor an overlap of two bands (S = 32),
    // the least it takes, and is reduced by four, to 40 to 42 lines, by the vertical matcher,
    // which tries every offset of the reduced pictures (161 and less are reduced by two only,
    // to four times the offsets over four times the pixels). The side across is 32 to 39 (the
    // two bands the compositor needs, on the 16-line grid and off it) for seven inputs in
    // eight; the eighth takes 64 to 79 and reaches the 64 lines of the matcher's second layer.
    // The warp's and the matcher's work grows with the area: a sweep of three pictures 88
    // across costs 5 ms under the sanitizers, one of pictures 32 across under 1 ms.
    const bool wide = in.next(8) == 0;
    const MLong sides[2]
        = {162 + MLong(in.next(8)), (wide ? 64 : 32) + MLong(in.next(wide ? 16 : 8))};
    // One arena for every input: a fresh 6 MiB block per input cost more than the compositor.
    static std::vector<uint8_t> work(6 << 20);
    MHandle arena = MMemMgrCreate(work.data(), MLong(work.size()));
    KPS360_MemAllocInit(arena);
    auto ctx = std::make_unique<KPS_CONTEXT>();
    ctx->lRadius = MLong(in.next(3)) * 100;
    ctx->lDirection = MLong(in.next(4));
    const bool vertical = ctx->lDirection >= KPS_DIR_UP;
    const MLong sz[2] = {sides[vertical ? 1 : 0], sides[vertical ? 0 : 1]};
    ctx->lPictureWidth = sz[0];
    ctx->lPictureHeight = sz[1];
    // The second picture reaches the matcher: wide sweeps take two at most.
    ctx->lFrameCount = MLong(in.next(wide ? 2 : 3)) + 1;
    ctx->lModeCopy = KPS_MODE_TEMPFILE;
    ctx->bFullCircle = MLong(in.next(2));
    KPS_OVERLAP overlaps[13] = {};
    for (auto& o : overlaps) {
        o.lFirstLeft = MLong(in.next(400)) - 100;
        o.lSecondLeft = MLong(in.next(64)) - 32;
        o.lFirstTop = MLong(in.next(32)) - 16;
        o.lSecondTop = MLong(in.next(32)) - 16;
        o.lFirstRight = o.lFirstLeft + MLong(in.next(200));
        o.lSecondRight = MLong(in.next(200));
    }
    ctx->pFrameRecords = reinterpret_cast<MByte*>(overlaps);
    KPS_OFFSCREEN* current = nullptr;
    KPS_ENCODER enc{Discard, &current};
    KPS360_SetEncoder(ctx.get(), &enc);
    MLong band = 0;
    if (KPS360_WtzStart(ctx.get(), &band) == KPS_OK) {
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        for (MLong n = 0; n < ctx->lFrameCount; ++n) {
            KPS_OFFSCREEN r{};
            r.u32PixelArrayFormat = kFormats[in.next(sizeof(kFormats) / sizeof(kFormats[0]))];
            const bool packed = r.u32PixelArrayFormat == 34 || r.u32PixelArrayFormat == 36
                || r.u32PixelArrayFormat == 49 || r.u32PixelArrayFormat == 64;
            const MLong w = sz[0] + MLong(in.next(5)) - 2, h = sz[1] + MLong(in.next(5)) - 2;
            if (packed) {
                const MLong lb = w * (r.u32PixelArrayFormat == 49 ? 3 : 2) + MLong(in.next(5)) - 2;
                if (lb <= 0)
                    break;
                blocks.push_back(in.pixels(size_t(lb) * h));
                r.u.packed = {w, h, lb, blocks.back().get()};
            } else {
                for (int p = 0; p < 3; ++p) {
                    const MLong pw = p == 0 ? w : w / 2 + MLong(in.next(3)) - 1;
                    const MLong ph = p == 0 ? h : h / 2 + MLong(in.next(3)) - 1;
                    const MLong lb = pw + MLong(in.next(3)) - 1;
                    if (pw <= 0 || ph <= 0 || lb <= 0)
                        continue;
                    blocks.push_back(in.pixels(size_t(lb) * ph));
                    r.u.planar.i32Width[p] = pw;
                    r.u.planar.i32Height[p] = ph;
                    r.u.planar.i32LineBytes[p] = lb;
                    r.u.planar.pPlane[p] = blocks.back().get();
                }
            }
            const MRESULT rc = vertical ? KPS360_WtzAdd_Vert(ctx.get(), 0, &r)
                                        : KPS360_WtzAddBuffer_Temp_File(ctx.get(), &r);
            if (rc != KPS_OK)
                break;
        }
        MLong top = 0, bottom = 0;
        KPS360_GetEdge(ctx.get(), &top, &bottom);
        KPS360_WtzEnd(ctx.get());
    }
    KPS360_MemAllocInit(nullptr);
    MMemMgrDestroy(arena);
    return 0;
}
