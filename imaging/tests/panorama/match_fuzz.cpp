// The frame matcher's inputs: two to four frames of any planar format code, size, line
// bytes and pixels through the pairwise driver and the direction trial; every plane lives in
// a block of exactly the bytes its record describes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pas_match.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging_fuzz::Input in{data, size};
    static const MDWord kFormats[] = {16, 17, 18, 19, 32, 33, 40, 41, 34, 36, 49};
    const MLong count = MLong(in.next(4)) + 1;
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<KPS_OFFSCREEN> recs(static_cast<size_t>(count));
    // Either side up to 340 and 260 pixels, but at most kArea pixels in all: the matchers try
    // every offset of the reduced frames, so their work grows with the square of the area
    // (frames of 44 by 44 cost ten times frames of 25 by 25). Square frames up to 25 pixels a
    // side (reduction factor 1, every offset of the full frame) and strips with every reduction
    // factor (a longest side of up to 340) are still reached.
    constexpr uint32_t kArea = 640;
    const auto height_for = [&](MLong width) {
        return MLong(1 + in.next(std::min<uint32_t>(260, kArea / uint32_t(width))));
    };
    const MLong w = MLong(1 + in.next(340)), h = height_for(w);
    for (MLong i = 0; i < count; ++i) {
        KPS_OFFSCREEN& r = recs[size_t(i)];
        r.u32PixelArrayFormat = kFormats[in.next(sizeof(kFormats) / sizeof(kFormats[0]))];
        const MLong fw = in.next(5) == 0 ? MLong(1 + in.next(340)) : w;
        const MLong fh = in.next(5) == 0 ? height_for(fw) : h;
        const MLong lb = fw + MLong(in.next(6)) - 2;
        if (lb <= 0)
            return 0;
        blocks.push_back(in.pixels(size_t(lb) * fh));
        r.u.planar.i32Width[0] = fw;
        r.u.planar.i32Height[0] = fh;
        r.u.planar.i32LineBytes[0] = lb;
        r.u.planar.pPlane[0] = blocks.back().get();
    }
    std::vector<KPS_OFFSCREEN*> list;
    for (auto& r : recs)
        list.push_back(&r);
    // One arena for every input (a fresh block per input cost more than the match itself).
    static std::vector<uint8_t> work(4000000);
    MHandle arena = MMemMgrCreate(work.data(), MLong(work.size()));
    MLong dx[4] = {}, dy[4] = {}, score = 0;
    (void)KPS360_InitMatch(list.data(), count, dx, dy, MLong(in.next(2)), arena);
    (void)KPS360_BCMatch(list.data(), count, MLong(in.next(5)), &score, dx, dy, arena);
    MMemMgrDestroy(arena);
    return 0;
}
