// Fuzz entry for the face engine's readers of the caller's frames: the input picks a pixel
// format, a size, line bytes and the pixels; every frame handed over is a buffer of exactly the
// size its description promises, so a read past the frame stops the run. Each input checks a
// description at creation, has a kept engine track a frame, or has it search a still of any
// format. (The object tracker's frames, many times dearer, have a target of their own.)
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "frontends/face_frontend.h"
#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pixmora/face_tracking.h"

namespace {

using imaging_fuzz::Input;

const MLong kFaceFormats[] = {1, 2, 4, 5, 6, 8, 9, 10, 11, 13, 14, 15, 17, 18, 21};

// Setting a face engine up costs far more than a frame, so the engines that track are made once,
// one per format on a small frame, and kept across inputs (each goes on tracking from the frames
// of earlier inputs). Their arenas are not cleared: only what an engine uses is ever touched.
// Descriptions of any size and line bytes go to the creation's checks: those it must refuse are
// handed to it.
constexpr MLong kFrameWidth = 64, kFrameHeight = 48;
constexpr size_t kArenaBytes = 12u << 20;

struct KeptEngine {
    std::unique_ptr<uint8_t[]> buffer;
    MHandle arena = nullptr;
    FaceEngineHandle* engine = nullptr;
    FaceDetectResult result{};
    MLong bytes = 0;
    std::unique_ptr<uint8_t[]> frame; // exactly the frame's bytes
    bool tried = false;
};

KeptEngine& keptEngine(uint32_t which)
{
    static KeptEngine kept[15];
    KeptEngine& k = kept[which];
    if (!k.tried) {
        k.tried = true;
        k.buffer.reset(new uint8_t[kArenaBytes]);
        k.arena = MMemMgrCreate(k.buffer.get(), static_cast<MLong>(kArenaBytes));
        for (MLong perPixel = 1; perPixel <= 4 && k.engine == nullptr; ++perPixel) {
            const FaceImageInfo info{
                kFrameWidth, kFrameHeight, kFaceFormats[which], kFrameWidth * perPixel};
            k.bytes = fpaf_FrameBytes(&info, false);
            if (k.bytes > 0
                && KMFPAF_InitialFaceEngine(k.arena, &info, &k.result, &k.engine, 3, 12, 4) != MOK)
                k.engine = nullptr;
        }
        if (k.engine != nullptr)
            k.frame.reset(new uint8_t[static_cast<size_t>(k.bytes)]);
    }
    return k;
}

// One step per input: a description for the creation's checks, a frame for a kept engine to
// track, or a still of any format, size and line bytes for a kept engine to search.
void faceEngine(Input& in)
{
    const uint32_t step = in.next(3);
    if (step == 0) {
        static const std::unique_ptr<uint8_t[]> arenaBuffer(new uint8_t[kArenaBytes]);
        FaceImageInfo info;
        info.format = kFaceFormats[in.next(15)];
        info.width = static_cast<MLong>(in.next(9000));
        info.height = static_cast<MLong>(in.next(9000));
        info.lineBytes = static_cast<MLong>(in.next(40000));
        if (fpaf_FrameBytes(&info, false) == 0) {
            MHandle arena = MMemMgrCreate(arenaBuffer.get(), static_cast<MLong>(kArenaBytes));
            FaceDetectResult result{};
            FaceEngineHandle* engine = nullptr;
            if (KMFPAF_InitialFaceEngine(arena, &info, &result, &engine, 1, 12, 4) == MOK)
                __builtin_trap(); // a frame the readers cannot walk was taken
        }
        return;
    }
    KeptEngine& k = keptEngine(in.next(15));
    if (k.engine == nullptr)
        return;
    if (step == 1) {
        in.fill(k.frame.get(), static_cast<size_t>(k.bytes));
        (void)KMFPAF_FaceFeatureDetect(k.arena, k.engine, k.frame.get(), &k.result, 1 + in.next(4),
            nullptr, nullptr, nullptr, nullptr);
        return;
    }
    FaceImageInfo still;
    still.format = kFaceFormats[in.next(15)];
    still.width = 16 + static_cast<MLong>(in.next(64));
    still.height = 16 + static_cast<MLong>(in.next(48));
    still.lineBytes = static_cast<MLong>(in.next(320));
    const MLong stillBytes = fpaf_FrameBytes(&still, true);
    if (stillBytes > 0) {
        const auto image = in.pixels(static_cast<size_t>(stillBytes));
        (void)KMFPAF_StillImageFaceDetection(
            k.arena, k.engine, image.get(), &k.result, &still, nullptr, nullptr, nullptr, nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    faceEngine(in);
    return 0;
}
