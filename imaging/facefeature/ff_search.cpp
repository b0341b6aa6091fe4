// Cascade search wrapper and band response maps of the facial-feature detector.
#include "ff_search.h"

#include <algorithm>
#include <cstring>

#include "fd_integral.h"
#include "fd_storage.h"
#include "ff_filter.h"
#include "ff_records.h"

namespace facefeature {

namespace {

// Recognises a model by its address, not its content, so a copy of a built-in model gets 0. A new
// model needs its own branch here.
MLong ModelBytes(const MByte* model)
{
    if (model == afEyeModel)
        return afEyeModelSize;
    if (model == afNoseModel)
        return afNoseModelSize;
    if (model == afMouthModel)
        return afMouthModelSize;
    if (model == afFaceModel)
        return afFaceModelSize;
    return 0;
}

} // namespace

FeatureCascade* LoadModel(MHandle arena, const MByte* model)
{
    return kmfb_LoadHidCascade(arena, model, ModelBytes(model));
}

// Writes the one or two hits with the most neighbours to rects, best first. The size of the result
// is the number of boxes written, its sign tells whether the search set found; 0 also stands for
// no storage or no cascade. Entries beyond that number stay untouched.
MLong DetectObject(
    MHandle arena, const afImage* image, FeatureCascade* cascade, FeatureBox rects[2], MLong mode)
{
    afMemStorage* storage = afCreateMemStorage(0, arena);
    if (storage == nullptr)
        return 0;
    afClearMemStorage(storage, arena);
    MLong found = 0;
    const double step = mode == 1 ? 1.5 : 1.3;
    afSeq* seq = cascade != nullptr
        ? kmfb_afHaarDetectObjects(arena, image, cascade, storage, step, mode, &found)
        : nullptr;
    MLong kept = 0;
    const FeatureHit* slot[2] = {nullptr, nullptr};
    for (MLong i = 0; seq != nullptr && i < seq->total; ++i) {
        const auto* h = static_cast<const FeatureHit*>(afGetSeqElem(seq, i));
        // A new best moves the old one to second place: neighbour counts 3, 8, 5 end as 8 and 5.
        // On a tie the earlier hit stays ahead.
        if (kept == 0 || h->neighbors > slot[0]->neighbors) {
            slot[1] = slot[0];
            slot[0] = h;
            kept = std::min<MLong>(kept + 1, 2);
        } else if (kept < 2 || h->neighbors > slot[1]->neighbors) {
            slot[1] = h;
            kept = 2;
        }
    }
    // The slots point at elements of the sequence, so the boxes are copied out before its storage
    // is released.
    for (MLong i = 0; i < kept; ++i)
        rects[i] = FeatureBox{
            slot[i]->x, slot[i]->y, slot[i]->x + slot[i]->width, slot[i]->y + slot[i]->height};
    afReleaseMemStorage(&storage, arena);
    return found != 0 ? kept : -kept;
}

// Marks places where a horizontal band is darker than the rows above and below it. Unequal sizes,
// a none argument or lack of memory leave dst as it was; both buffers stay in work after the
// return.
void GetHaarEdgeMap(
    const afImage* src, const afImage*, afImage* dst, afMemManager* work, MLong, MLong h, MLong v)
{
    if (src == nullptr || dst == nullptr || work == nullptr || src->width != dst->width
        || src->height != dst->height)
        return;
    const MLong W = src->width, H = src->height;
    auto* response = static_cast<MShort*>(afAllocMem(W * H * 2, work));
    afImage* integral = afCreateImage(W + 1, H + 1, AF_IPL_DEPTH_32S, 1, work);
    if (response == nullptr || integral == nullptr)
        return;
    std::memset(response, 0, size_t(W) * H * 2);
    afIntegral(src, integral, nullptr);
    const MLong step = integral->rowBytes / 4;
    const auto* I = reinterpret_cast<const MLong*>(integral->pixels);
    // Four reads give the sum of a box of any size. The extra row and column of the integral allow
    // a box to start at 0.
    auto S = [&](MLong top, MLong bottom, MLong left, MLong right) {
        return I[bottom * step + right] + I[top * step + left] - I[bottom * step + left]
            - I[top * step + right];
    };
    // The middle band is a third of the window's height, so tripling its sum balances an even area
    // to 0 when v is a multiple of 3: for v 6, 12 rows against 3 x 4.
    const MLong t = v / 3;
    MLong largest = 0;
    // Only windows lying wholly inside the image are evaluated; the margin keeps the 0 it was
    // cleared to.
    for (MLong y = v; y < H - v; ++y)
        for (MLong x = h; x < W - h; ++x) {
            const auto r = static_cast<MShort>(
                S(y - v, y + v, x - h, x + h) - 3 * S(y - t, y + t, x - h, x + h));
            if (r > 0) {
                response[size_t(y) * W + x] = r;
                largest = std::max<MLong>(largest, r);
            }
        }
    // The extra 1 avoids dividing by zero when nothing responded and caps the output at 254: a
    // largest response of 999 gives 999 x 255 / 1000 = 254.
    const MLong m = largest + 1;
    for (MLong y = 0; y < H; ++y)
        for (MLong x = 0; x < W; ++x)
            ffRow(dst, y)[x] = static_cast<MByte>(response[size_t(y) * W + x] * 255 / m);
}

// Picks the lowest level at which the running count reaches the given fraction of the pixels: 100
// pixels and 0.9 need 90. The counts come from src but the target from dst's size, so both should
// be equally large.
void BinarizationHist(const afImage* src, afImage* dst, afMemManager* work, double fraction)
{
    if (src == nullptr || dst == nullptr || work == nullptr)
        return;
    auto* hist = static_cast<MLong*>(afAllocMem(256 * 4, work));
    if (hist == nullptr)
        return;
    std::memset(hist, 0, 256 * 4);
    for (MLong y = 0; y < src->height; ++y)
        for (MLong x = 0; x < src->width; ++x)
            ++hist[ffRow(src, y)[x]];
    const MLong target = static_cast<MLong>(double(dst->width) * dst->height * fraction);
    // Stays -1, below all grey levels, when the fraction asks for no pixel.
    MLong threshold = -1;
    if (target > 0) {
        MLong run = 0;
        for (MLong level = 0; level < 256; ++level) {
            run += hist[level];
            threshold = level;
            if (run >= target)
                break;
        }
    }
    afThreshold(src, dst, threshold, 255);
}

} // namespace facefeature
