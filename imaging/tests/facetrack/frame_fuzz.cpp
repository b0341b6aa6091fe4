// Fuzz entry for the two tracking engines' readers of the caller's frames: the input picks a
// pixel format, a size, line bytes and the pixels; every frame handed over is a buffer of
// exactly the size its description promises, so a read past the frame stops the run. A face
// engine tracks a frame and searches a still of another format; the object tracker takes a
// region over and tracks a frame.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "frontends/face_frontend.h"
#include "mmem.h"
#include "pixmora/face_tracking.h"
#include "pixmora/object_tracking.h"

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
    // n bytes of the input from the cursor on, repeated as often as it takes (zeros when empty),
    // in a block of exactly n bytes (written once: not cleared first).
    std::unique_ptr<uint8_t[]> pixels(size_t n)
    {
        auto out = std::make_unique_for_overwrite<uint8_t[]>(n);
        if (size == 0) {
            std::memset(out.get(), 0, n);
            return out;
        }
        // One period from the input, then the filled part doubled: a frame of a short input is
        // a few copies, not one per period.
        size_t filled = 0;
        while (filled < std::min(n, size)) {
            const size_t from = (at + filled) % size,
                         run = std::min(std::min(n, size) - filled, size - from);
            std::memcpy(out.get() + filled, data + from, run);
            filled += run;
        }
        while (filled < n) {
            const size_t run = std::min(filled, n - filled);
            std::memcpy(out.get() + filled, out.get(), run);
            filled += run;
        }
        return out;
    }
};

// The engines' arenas are large and mostly unused: left uncleared, only the pages an engine uses
// are ever touched.
const MLong kArenaBytes = 12 << 20;
std::unique_ptr<uint8_t[]> arenaBlock(MLong bytes)
{
    return std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(bytes));
}

const MLong kFaceFormats[] = {1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 18, 21};
const MLong kObjectFormats[] = {1, 3, 4, 8, 10, 11, 13, 14};

// Setting a face engine up costs far more than a frame, so the engines that track are made once,
// one per format on a 96 x 72 frame, and kept across inputs (each goes on tracking from the
// frames of earlier inputs). Descriptions of any size and line bytes go to the creation's checks:
// those it must refuse are handed to it.
struct KeptEngine {
    std::unique_ptr<uint8_t[]> buffer;
    MHandle arena = nullptr;
    FaceEngineHandle* engine = nullptr;
    FaceDetectResult result{};
    MLong bytes = 0;
    bool tried = false;
};

KeptEngine& keptEngine(uint32_t which)
{
    static KeptEngine kept[15];
    KeptEngine& k = kept[which];
    if (!k.tried) {
        k.tried = true;
        k.buffer = arenaBlock(kArenaBytes);
        k.arena = MMemMgrCreate(k.buffer.get(), kArenaBytes);
        for (MLong perPixel = 1; perPixel <= 4 && k.engine == nullptr; ++perPixel) {
            const FaceImageInfo info{96, 72, kFaceFormats[which], 96 * perPixel};
            k.bytes = fpaf_FrameBytes(&info, false);
            if (k.bytes > 0
                && KMFPAF_InitialFaceEngine(k.arena, &info, &k.result, &k.engine, 3, 12, 4) != MOK)
                k.engine = nullptr;
        }
    }
    return k;
}

void faceEngine(Input& in, uint8_t* arenaBuffer)
{
    FaceImageInfo info;
    info.format = kFaceFormats[in.next(15)];
    info.width = static_cast<MLong>(in.next(9000));
    info.height = static_cast<MLong>(in.next(9000));
    info.lineBytes = static_cast<MLong>(in.next(40000));
    if (fpaf_FrameBytes(&info, false) == 0) {
        MHandle arena = MMemMgrCreate(arenaBuffer, kArenaBytes);
        FaceDetectResult result{};
        FaceEngineHandle* engine = nullptr;
        if (KMFPAF_InitialFaceEngine(arena, &info, &result, &engine, 1, 12, 4) == MOK)
            __builtin_trap(); // a frame the readers cannot walk was taken
    }
    KeptEngine& k = keptEngine(in.next(15));
    if (k.engine == nullptr)
        return;
    const auto frame = in.pixels(static_cast<size_t>(k.bytes));
    (void)KMFPAF_FaceFeatureDetect(k.arena, k.engine, frame.get(), &k.result, 1 + in.next(4),
        nullptr, nullptr, nullptr, nullptr);
    FaceImageInfo still;
    still.format = kFaceFormats[in.next(15)];
    still.width = 16 + static_cast<MLong>(in.next(150));
    still.height = 16 + static_cast<MLong>(in.next(110));
    still.lineBytes = static_cast<MLong>(in.next(700));
    const MLong stillBytes = fpaf_FrameBytes(&still, true);
    if (stillBytes > 0) {
        const auto image = in.pixels(static_cast<size_t>(stillBytes));
        (void)KMFPAF_StillImageFaceDetection(
            k.arena, k.engine, image.get(), &k.result, &still, nullptr, nullptr, nullptr, nullptr);
    }
}

void objectTracker(Input& in)
{
    // The tracker takes sides from 144 on.
    const MLong W = 144 + static_cast<MLong>(in.next(4)) * 2,
                H = 144 + static_cast<MLong>(in.next(4));
    const MLong format = kObjectFormats[in.next(8)];
    MLong lineBytes = W, bytes = 0;
    const MLong lw = (W + 3) & ~3, cw = (((W + 1) >> 1) + 3) & ~3;
    switch (format) {
    case 1:
        lineBytes = 3 * W;
        bytes = lineBytes * H;
        break;
    case 3:
        lineBytes = 4 * W;
        bytes = lineBytes * H;
        break;
    case 4:
    case 8:
        lineBytes = 2 * W;
        bytes = ((2 * W + 3) & ~3) * H;
        break;
    case 10:
    case 11:
        bytes = lw * H + lw * (H / 2);
        break;
    case 13:
        bytes = lw * H + 2 * cw * H;
        break;
    default:
        bytes = lw * H + 2 * cw * (H / 2);
        break;
    }
    // Trackers are kept across inputs by size and format (a new one only when both change), and
    // most inputs track one frame from where the earlier ones left the object.
    static const MLong kTrackerArenaBytes = 8 << 20;
    static const std::unique_ptr<uint8_t[]> keptBuffer = arenaBlock(kTrackerArenaBytes);
    static MHandle arena = nullptr;
    static ObjectTracker* t = nullptr;
    static MLong kept[3] = {};
    const bool fresh = t == nullptr || kept[0] != W || kept[1] != H || kept[2] != format;
    if (fresh) {
        if (t != nullptr)
            KSOT_Uninitial(arena, t);
        t = nullptr;
        arena = MMemMgrCreate(keptBuffer.get(), kTrackerArenaBytes);
        if (KSOT_Initial(arena, &t, W, H) != MOK) {
            t = nullptr;
            return;
        }
        kept[0] = W;
        kept[1] = H;
        kept[2] = format;
    }
    const MLong x = static_cast<MLong>(in.next(W)), y = static_cast<MLong>(in.next(H));
    if (fresh || in.next(8) == 0)
        (void)KSOT_SetTrackingRegion(arena, t, {x - 10, y - 10, x + 10, y + 10});
    {
        const auto frame = in.pixels(static_cast<size_t>(bytes));
        OFFSCREEN image{};
        image.i32Width = W;
        image.i32Height = H;
        image.u32PixelArrayFormat = format;
        image.pixelArray.chunky.lLineBytes = lineBytes;
        image.pixelArray.chunky.pPixel = frame.get();
        ObjectRect r{};
        (void)KSOT_Tracking(arena, t, &r, &image, nullptr, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::unique_ptr<uint8_t[]> arenaBuffer = arenaBlock(kArenaBytes);
    Input in{data, size};
    if (in.next(2) == 0)
        faceEngine(in, arenaBuffer.get());
    else
        objectTracker(in);
    return 0;
}
