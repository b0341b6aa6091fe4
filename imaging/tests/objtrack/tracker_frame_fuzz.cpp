// Fuzz entry for the object tracker's reader of the caller's frames: the input picks a frame
// size (sides from 144 on, odd ones too), a pixel format, where the object is taken over, and the
// pixels; every frame is a block of exactly the bytes its format takes, so a read past it stops
// the run. Trackers are kept across inputs, one per size and format, and go on tracking from the
// frames of earlier inputs.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "../common/fuzz_input.h"
#include "mmem.h"
#include "pixmora/object_tracking.h"

namespace {

using imaging_fuzz::Input;

const MLong kObjectFormats[] = {1, 3, 4, 8, 10, 11, 13, 14};

// An object tracker kept across inputs with its arena and a frame block of exactly its frame's
// bytes: one per format and size (the tracker takes sides from 144 on; odd sizes included).
struct KeptTracker {
    std::unique_ptr<uint8_t[]> buffer;
    MHandle arena = nullptr;
    ObjectTracker* tracker = nullptr;
    MLong width = 0, height = 0, format = 0, lineBytes = 0, bytes = 0;
    std::unique_ptr<uint8_t[]> frame;
    bool tried = false;
};

KeptTracker& keptTracker(uint32_t sizeIndex, uint32_t formatIndex)
{
    static KeptTracker kept[4][8];
    KeptTracker& k = kept[sizeIndex][formatIndex];
    if (k.tried)
        return k;
    k.tried = true;
    const MLong W = 144 + static_cast<MLong>(sizeIndex) * 2,
                H = 144 + static_cast<MLong>(sizeIndex);
    const MLong format = kObjectFormats[formatIndex];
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
    constexpr size_t kTrackerArena = 8u << 20;
    k.buffer.reset(new uint8_t[kTrackerArena]);
    k.arena = MMemMgrCreate(k.buffer.get(), static_cast<MLong>(kTrackerArena));
    if (KSOT_Initial(k.arena, &k.tracker, W, H) != MOK) {
        k.tracker = nullptr;
        return k;
    }
    k.width = W;
    k.height = H;
    k.format = format;
    k.lineBytes = lineBytes;
    k.bytes = bytes;
    k.frame.reset(new uint8_t[static_cast<size_t>(bytes)]);
    return k;
}

// The tracking cycle asks its callback whether to go on after each of its six steps: the frame
// is read in the first, and the particles' models that follow cost several times as much and
// read only the tracker's own copy.
struct Stop {
    uint32_t at = 0, asked = 0;
};

MLong stopAtStep(MLong, MPVoid param)
{
    auto* stop = static_cast<Stop*>(param);
    return stop->asked++ == stop->at ? 1 : 0;
}

// Most inputs track one frame from where the earlier ones left the object and stop the cycle
// once the frame is read; the others stop it at a step they pick, or let it finish, and now
// and then (and on a tracker's first frame) the object is taken over at a new place, which
// costs several cycles. Which inputs go on or take over is drawn from the whole input's hash,
// so that every mutation draws anew: a corpus that grows from inputs that went on still
// spends most of its runs on the frame reader.
constexpr uint32_t kGoOn = 6, kTakeOver = 64;

void objectTracker(Input& in, uint32_t hash)
{
    const uint32_t sizeIndex = in.next(4), formatIndex = in.next(8);
    KeptTracker& k = keptTracker(sizeIndex, formatIndex);
    if (k.tracker == nullptr)
        return;
    static bool placed[4][8] = {};
    const MLong x = static_cast<MLong>(in.next(static_cast<uint32_t>(k.width))),
                y = static_cast<MLong>(in.next(static_cast<uint32_t>(k.height)));
    if (!placed[sizeIndex][formatIndex] || hash % kTakeOver == 0) {
        placed[sizeIndex][formatIndex] = true;
        (void)KSOT_SetTrackingRegion(k.arena, k.tracker, {x - 10, y - 10, x + 10, y + 10});
    }
    const uint32_t pick = in.next(8); // 6 and 7: never
    Stop stop{(hash / kTakeOver) % kGoOn == 0 ? pick : 0};
    in.fill(k.frame.get(), static_cast<size_t>(k.bytes));
    OFFSCREEN image{};
    image.i32Width = k.width;
    image.i32Height = k.height;
    image.u32PixelArrayFormat = k.format;
    image.pixelArray.chunky.lLineBytes = k.lineBytes;
    image.pixelArray.chunky.pPixel = k.frame.get();
    ObjectRect r{};
    (void)KSOT_Tracking(k.arena, k.tracker, &r, &image, stopAtStep, &stop);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    objectTracker(in, imaging_fuzz::hashOf(data, size));
    return 0;
}
