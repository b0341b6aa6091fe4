// Fuzz entry for the two tracking engines' readers of the caller's frames: the input picks a
// pixel format, a size, line bytes and the pixels; every frame handed over is a buffer of
// exactly the size its description promises, so a read past the frame stops the run. The face
// engine tracks two frames and searches a still of another format; the object tracker takes a
// region over and tracks two frames.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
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
    std::vector<uint8_t> pixels(size_t n)
    {
        std::vector<uint8_t> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = size > 0 ? data[(at + i) % size] : 0;
        return out;
    }
};

const MLong kFaceFormats[] = {1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 18, 21};
const MLong kObjectFormats[] = {1, 3, 4, 8, 10, 11, 13, 14};

void faceEngine(Input& in, std::vector<uint8_t>& arenaBuffer)
{
    FaceImageInfo info;
    info.format = kFaceFormats[in.next(15)];
    info.width = 40 + static_cast<MLong>(in.next(400));
    info.height = 30 + static_cast<MLong>(in.next(300));
    info.lineBytes = static_cast<MLong>(in.next(1700));
    const MLong bytes = fpaf_FrameBytes(&info, false);
    if (bytes == 0)
        return;
    MHandle arena = MMemMgrCreate(arenaBuffer.data(), static_cast<MLong>(arenaBuffer.size()));
    FaceDetectResult result{};
    FaceEngineHandle* engine = nullptr;
    const MLong scale = 8 + static_cast<MLong>(in.next(14));
    if (KMFPAF_InitialFaceEngine(arena, &info, &result, &engine, 1 + in.next(9), scale, 4) != MOK)
        return;
    for (int n = 0; n < 2; ++n) {
        const std::vector<uint8_t> frame = in.pixels(static_cast<size_t>(bytes));
        (void)KMFPAF_FaceFeatureDetect(arena, engine, frame.data(), &result, 1 + in.next(4),
            nullptr, nullptr, nullptr, nullptr);
    }
    FaceImageInfo still;
    still.format = kFaceFormats[in.next(15)];
    still.width = 16 + static_cast<MLong>(in.next(700));
    still.height = 16 + static_cast<MLong>(in.next(500));
    still.lineBytes = static_cast<MLong>(in.next(2900));
    const MLong stillBytes = fpaf_FrameBytes(&still, true);
    if (stillBytes > 0) {
        const std::vector<uint8_t> image = in.pixels(static_cast<size_t>(stillBytes));
        (void)KMFPAF_StillImageFaceDetection(
            arena, engine, image.data(), &result, &still, nullptr, nullptr, nullptr, nullptr);
    }
    (void)KMFPAF_UninitialFaceEngine(arena, &engine, &result.rects);
}

void objectTracker(Input& in, std::vector<uint8_t>& arenaBuffer)
{
    const MLong W = 144 + static_cast<MLong>(in.next(200)) * 2,
                H = 144 + static_cast<MLong>(in.next(120));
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
    MHandle arena = MMemMgrCreate(arenaBuffer.data(), static_cast<MLong>(arenaBuffer.size()));
    ObjectTracker* t = nullptr;
    if (KSOT_Initial(arena, &t, W, H) != MOK)
        return;
    const MLong x = static_cast<MLong>(in.next(W)), y = static_cast<MLong>(in.next(H));
    (void)KSOT_SetTrackingRegion(arena, t, {x - 10, y - 10, x + 10, y + 10});
    for (int n = 0; n < 3; ++n) {
        std::vector<uint8_t> frame = in.pixels(static_cast<size_t>(bytes));
        OFFSCREEN image{};
        image.i32Width = W;
        image.i32Height = H;
        image.u32PixelArrayFormat = format;
        image.pixelArray.chunky.lLineBytes = lineBytes;
        image.pixelArray.chunky.pPixel = frame.data();
        ObjectRect r{};
        (void)KSOT_Tracking(arena, t, &r, &image, nullptr, nullptr);
    }
    KSOT_Uninitial(arena, t);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::vector<uint8_t> arenaBuffer(12u << 20);
    Input in{data, size};
    if (in.next(2) == 0)
        faceEngine(in, arenaBuffer);
    else
        objectTracker(in, arenaBuffer);
    return 0;
}
