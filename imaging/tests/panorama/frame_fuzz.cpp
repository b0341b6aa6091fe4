// The capture path's frame readers: a small engine traces frames of any format code, size,
// line bytes and pixels; every frame lives in a block of exactly the bytes its record
// describes, so that a read outside it stops the run.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../common/fuzz_input.h"
#include "pas_context.h"
#include "pas_opticalflow.h"
#include "tracker/cm_tracker.h"
#include "pixmora/panorama.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    imaging_fuzz::Input in{data, size};
    const MLong w = MLong(4 + in.next(120)), h = MLong(2 + in.next(90));
    // One block for every input, of the largest size; each engine is given the size its frames
    // call for (a fresh block per input, zeroed and faulted in anew, cost a sixth of the run).
    static std::vector<uint8_t> work(size_t(123) * 91 * 30 + 200000);
    KPS_PARAM param{};
    param.pWorkBuffer = work.data();
    param.lWorkBufferSize = MLong(size_t(w) * h * 30 + 200000);
    param.lMode = MLong(1 + in.next(3));
    param.lPreviewWidth = param.lPictureWidth = w;
    param.lPreviewHeight = param.lPictureHeight = h;
    KPS_LENS lens{560, 4740};
    MHandle eng = nullptr;
    if (KPSConfigure(&param, &lens, &eng) != 0)
        return 0;
    static const MDWord kFormats[] = {16, 17, 18, 19, 32, 34, 35, 36, 37, 40, 49, 64, 3};
    MLong count = 0, enough = 0;
    const bool directFlow = (imaging_fuzz::hashOf(data, size) & 3) == 0;
    for (int frame = 0; frame < 6 && in.at < in.size; ++frame) {
        const MDWord fmt = kFormats[in.next(sizeof(kFormats) / sizeof(kFormats[0]))];
        // Mostly the configured size, sometimes another.
        const MLong fw = in.next(4) == 0 ? MLong(1 + in.next(130)) : w;
        const MLong fh = in.next(4) == 0 ? MLong(1 + in.next(100)) : h;
        KPS_OFFSCREEN rec{};
        rec.u32PixelArrayFormat = fmt;
        std::vector<std::unique_ptr<uint8_t[]>> blocks;
        const bool packed = fmt >= 34 && fmt <= 37 ? true : (fmt == 49 || fmt == 64 || fmt == 3);
        if (packed) {
            const MLong bpp = fmt == 49 ? 3 : 2;
            const MLong lb = fw * bpp + MLong(in.next(9)) - 4;
            if (lb <= 0)
                continue;
            blocks.push_back(in.pixels(size_t(lb) * fh));
            rec.u.packed = {fw, fh, lb, blocks.back().get()};
        } else {
            const int planes = (fmt == 18 || fmt == 19 || fmt == 40) ? 2 : 3;
            bool usable = true;
            for (int p = 0; p < planes && usable; ++p) {
                const MLong pw = p == 0 ? fw : (planes == 2 ? fw : (fw + 1) / 2);
                const MLong ph = p == 0 || fmt == 32 || fmt == 40 ? fh : (fh + 1) / 2;
                const MLong lb = pw + MLong(in.next(5)) - 2;
                if (lb <= 0) {
                    usable = false;
                    break;
                }
                blocks.push_back(in.pixels(size_t(lb) * ph));
                rec.u.planar.i32Width[p] = pw;
                rec.u.planar.i32Height[p] = ph;
                rec.u.planar.i32LineBytes[p] = lb;
                rec.u.planar.pPlane[p] = blocks.back().get();
            }
            if (!usable)
                continue;
        }
        // The flow directly on the first frame, with a tracker of its own, for one input in
        // four: it costs more than the engine's own trace of all six frames (which flows them
        // at half size), and a later frame takes the same paths of it.
        if (frame == 0 && directFlow) {
            MHandle tracker = nullptr;
            MLong d[2];
            for (int k = 0; k < 2; ++k)
                (void)KPS360_Opticalflow(&tracker, &rec, d);
            KMCM_DestroyTracker(reinterpret_cast<cmTracker**>(&tracker));
        }
        MLong captured = 0, guide[2] = {0, 0};
        KPS_DIRECTION dir{};
        const MRESULT rc = KPSTracePreviewImage(eng, &rec, &captured, guide, &count, &dir, &enough);
        if (rc == 0 && captured && in.next(2))
            (void)KPSConformSelect(eng);
    }
    (void)KPSUninitial(eng);
    return 0;
}
