// Temp-file mode's vertical picture calls: two or three pictures of any format code, size, line
// bytes and pixels handed to a vertical sweep through KPSGetOverlapInfo, which composites each
// one, writes the finished part and the edge band back into it and encodes it as its strip.
// Every plane lives in a block of exactly the bytes its record describes. One input in sixteen
// sweeps; the others hand their later pictures over before the direction is known.
#include <cstdint>
#include <memory>
#include <vector>

#include "../common/fuzz_input.h"
#include "pas_context.h"
#include "pixmora/panorama.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging_fuzz::Input in{data, size};
    static const MDWord kFormats[] = {16, 17, 18, 19, 32, 34, 36, 40, 49, 64};
    // Pictures of the least width the configuration takes (144): the vertical matcher tries
    // every offset of the reduced pictures, a cost that grows with their area and the reduction.
    // An input takes 160 x 128 (which sweeps too, reduced by two) or 144 x 162 to 169, which
    // the matcher reduces by four (to 40 to 42 lines, on the 16-line grid and off it). Drawn
    // from the input's hash, so that a corpus grown from them still spends its runs on the
    // cheaper sizes, one input in sixteen takes 160 instead (the matcher's narrow search over
    // an extent of 160, reduced by two only: 375 offsets of 72 x 80 pixels, 13 ms a sweep under
    // the sanitizers where 162 lines cost 4) and one in sixteen 208 (a third band of overlap
    // with a long focal length).
    MLong sz[2] = {144, 162 + MLong(in.next(8))};
    if (in.next(2) == 0) {
        sz[0] = 160, sz[1] = 128;
    }
    const uint32_t hash = imaging_fuzz::hashOf(data, size);
    const uint32_t rare = hash % 16;
    if (rare < 2) {
        sz[0] = 144, sz[1] = rare == 0 ? 160 : 208;
    }
    // A whole sweep (the turn, match, warp, blend, band output and strips of two or three
    // pictures, 5 to 7 ms under the sanitizers) costs some fifty times the rest of an input
    // (the configuration, the first picture's copy and the later pictures' record checks), so it
    // is drawn from the hash too, for one input in sixteen: a field of the input would be kept
    // by most mutations of a sweeping input, and the corpus's sweeps, which hold the most
    // features, would take most of the runs again. The other inputs read the same fields and
    // pixels and hand their later pictures over with the direction still undecided, which checks
    // each one's record and frees the kept first picture.
    const bool sweeps = (hash >> 4) % 16 == 0;
    // One work buffer for every input: a fresh 8 MiB block per input, zeroed and faulted in
    // anew, cost ten times the compositing.
    static std::vector<uint8_t> work(8 << 20);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(work.size());
    param.lMode = KPS_MODE_TEMPFILE;
    param.lPreviewWidth = sz[0] / 2;
    param.lPreviewHeight = sz[1] / 2;
    param.lPictureWidth = sz[0];
    param.lPictureHeight = sz[1];
    param.pszResultPath = "/nonexistent/pano.jpg"; // the strips stay in memory; no result
    const KPS_LENS lens{MLong(in.next(800)) + 100, 4740};
    MHandle h = nullptr;
    if (KPSConfigure(&param, &lens, &h) != 0) {
        return 0;
    }
    auto* ctx = static_cast<KPS_CONTEXT*>(h);
    const MLong pictures = MLong(in.next(2)) + 2;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    for (MLong k = 0; k < pictures; ++k) {
        KPS_OFFSCREEN r{};
        r.u32PixelArrayFormat = kFormats[in.next(sizeof(kFormats) / sizeof(kFormats[0]))];
        const MDWord f = r.u32PixelArrayFormat;
        const bool packed = f == 34 || f == 36 || f == 49 || f == 64;
        // Mostly the configured size (others are refused before anything is read).
        const bool exact = in.next(8) != 0;
        const MLong w = sz[0] + (exact ? 0 : MLong(in.next(5)) - 2);
        const MLong hgt = sz[1] + (exact ? 0 : MLong(in.next(5)) - 2);
        if (packed) {
            const MLong lb = w * (f == 49 ? 3 : 2) + MLong(in.next(5)) - 2;
            if (lb <= 0) {
                break;
            }
            blocks.push_back(in.pixels(size_t(lb) * size_t(hgt)));
            r.u.packed = {w, hgt, lb, blocks.back().get()};
        } else {
            for (int p = 0; p < 3; ++p) {
                const MLong pw = p == 0 ? w : w / 2 + MLong(in.next(3)) - 1;
                const MLong ph = p == 0 ? hgt : hgt / 2 + MLong(in.next(3)) - 1;
                const MLong lb = pw + MLong(in.next(3)) - 1;
                if (pw <= 0 || ph <= 0 || lb <= 0) {
                    continue;
                }
                blocks.push_back(in.pixels(size_t(lb) * size_t(ph)));
                r.u.planar.i32Width[p] = pw;
                r.u.planar.i32Height[p] = ph;
                r.u.planar.i32LineBytes[p] = lb;
                r.u.planar.pPlane[p] = blocks.back().get();
            }
        }
        // The capture's frame count and direction, as the preview tracking leaves them.
        ctx->lFrameCount = k + 1;
        if (k == 1) {
            ctx->lDirection = in.next(2) == 0 ? 2 : 3;
            if (!sweeps) {
                ctx->lDirection = KPS_DIR_UNDECIDED;
            }
        }
        const MRESULT rc = KPSGetOverlapInfo(h, &r, k);
        if (rc != 0 && rc != -1) {
            break;
        }
    }
    (void)KPSUninitial(h);
    return 0;
}
