// Loading of the face model table into an arena cascade, and the binding of every feature to
// integral-image corners at every scale and in the three window orientations (upright, chin
// towards +x, chin towards -x). Everything that does not depend on the window position is
// worked out here once, so that classifying a window needs only integer additions.
#include "face_cascade.h"

#include <cstdint>
#include <cstring>

#include "zjx/base/byte_order.h"

namespace {

constexpr MLong kMaxStages = 1000;
constexpr MLong kMaxFeaturesPerStage = 100000;
constexpr MLong kMaxScales = 64;

MLong ReadLE32(const MByte* p) { return static_cast<MLong>(zjx::load_le32(p)); }

MLong ClampScaleCount(MLong scaleCount)
{
    if (scaleCount < 2)
        return 1;
    return scaleCount > kMaxScales ? kMaxScales : scaleCount;
}

MLong FeatureBytes(MLong type)
{
    return type == AF_CHECKERBOARD ? AF_MODEL_CHECKER_BYTES : AF_MODEL_FEATURE_BYTES;
}

// Slots of one feature's corners in a corner block.
MLong SlotsOf(MLong type) { return type == AF_CHECKERBOARD ? 12 : 8; }

// Walks the model's stage headers; false when a header is implausible. Reports the bytes the
// cascade block needs for scaleCount scales and the bytes of model read.
bool MeasureModel(const MByte* model, MLong scaleCount, int64_t* blockBytes, int64_t* modelBytes)
{
    MLong stageCount = ReadLE32(model + 4);
    if (stageCount < 1 || stageCount > kMaxStages || ReadLE32(model + 8) < 3
        || ReadLE32(model + 12) < 3 || ReadLE32(model + 8) > 255 || ReadLE32(model + 12) > 255)
        return false;
    int64_t bytes = sizeof(LutHidCascade) + int64_t{8} * scaleCount
        + int64_t{stageCount} * static_cast<int64_t>(sizeof(LutHidStage));
    int64_t at = AF_MODEL_HEADER_BYTES;
    for (MLong s = 0; s < stageCount; ++s) {
        const MByte* header = model + at;
        MLong g = ReadLE32(header);
        int64_t sum = 0;
        MLong checker = ReadLE32(header + 4 * AF_CHECKERBOARD);
        for (MLong t = 1; t <= AF_FEATURE_TYPES; ++t) {
            MLong n = ReadLE32(header + 4 * t);
            if (n < 0)
                return false;
            sum += n;
            at += int64_t{n} * FeatureBytes(t);
        }
        if (g < 0 || g > kMaxFeaturesPerStage || sum != g)
            return false;
        at += AF_MODEL_STAGE_HEADER_BYTES;
        bytes += int64_t{g} * (AF_LUT_BINS * 4 + sizeof(LutHidQuant) + sizeof(LutHidFeature))
            + int64_t{AF_ORIENTATIONS} * scaleCount * static_cast<int64_t>(sizeof(afCorner*))
            + int64_t{AF_ORIENTATIONS} * scaleCount * (2 * int64_t{g} + checker) * 16;
    }
    *blockBytes = (bytes + 3) & ~int64_t{3};
    *modelBytes = at;
    return true;
}

// A rectangle [l, l + w) x [t, t + h) in window pixels.
struct Box {
    MLong l, t, w, h;
    MLong r() const { return l + w; }
    MLong b() const { return t + h; }
};

struct Point {
    MLong x, y;
};

// A quarter turn of the window of side n: orientation 2 puts the chin towards +x, 3 towards -x.
Point TurnPoint(Point p, MLong orientation, MLong n)
{
    if (orientation == 2)
        return {p.y, n - p.x};
    if (orientation == 3)
        return {n - p.y, p.x};
    return p;
}

Box TurnBox(const Box& box, MLong orientation, MLong n)
{
    if (orientation == 2)
        return {box.t, n - box.r(), box.h, box.w};
    if (orientation == 3)
        return {n - box.b(), box.l, box.h, box.w};
    return box;
}

class CornerWriter {
public:
    CornerWriter(afCorner* slots, MLong rowLength) : slots_(slots), rowLength_(rowLength) { }
    void Set(MLong slot, Point p)
    {
        // Rounding at a large scale can also put a corner one pixel above or left of the window
        // (a third taken from a rectangle that starts at the window's edge); it is held at the
        // edge, so that no window reads outside its own footprint.
        if (p.x < 0)
            p.x = 0;
        if (p.y < 0)
            p.y = 0;
        if (slots_ != nullptr)
            slots_[slot] = p.x + p.y * rowLength_;
        if (p.x > extent_)
            extent_ = p.x;
        if (p.y > extent_)
            extent_ = p.y;
    }
    // Corners of a box in slots first.. first + 3 as TL, TR, BL, BR.
    void SetBox(MLong first, const Box& box)
    {
        Set(first, {box.l, box.t});
        Set(first + 1, {box.r(), box.t});
        Set(first + 2, {box.l, box.b()});
        Set(first + 3, {box.r(), box.b()});
    }
    void Retarget(afCorner* slots) { slots_ = slots; }
    // Largest coordinate written so far.
    MLong Extent() const { return extent_; }

private:
    afCorner* slots_;
    MLong rowLength_;
    MLong extent_ = 0;
};

struct Geometry {
    MLong f; // 1024 x scale, truncated
    MLong R(MLong v) const { return (f * v + 512) >> 10; }
};

// A split pair (first half minus second half of `whole`), split by a column when `byColumn`,
// with the first half on the low side (left or top) when `firstLow`.
void PlaceSplitPair(CornerWriter& out, const Box& whole, bool byColumn, bool firstLow)
{
    Point tl{whole.l, whole.t}, tr{whole.r(), whole.t}, bl{whole.l, whole.b()},
        br{whole.r(), whole.b()};
    Point p[8];
    if (byColumn) {
        MLong c = whole.l + whole.w / 2;
        Point top{c, whole.t}, bottom{c, whole.b()};
        if (firstLow) {
            p[0] = tl, p[1] = bl, p[2] = tr, p[3] = br, p[6] = top, p[7] = bottom;
        } else {
            p[0] = bl, p[1] = tl, p[2] = br, p[3] = tr, p[6] = bottom, p[7] = top;
        }
    } else {
        MLong r = whole.t + whole.h / 2;
        Point left{whole.l, r}, right{whole.r(), r};
        if (firstLow) {
            p[0] = tl, p[1] = tr, p[2] = bl, p[3] = br, p[6] = left, p[7] = right;
        } else {
            p[0] = tr, p[1] = tl, p[2] = br, p[3] = bl, p[6] = right, p[7] = left;
        }
    }
    p[4] = p[0];
    p[5] = p[1];
    for (MLong k = 0; k < 8; ++k)
        out.Set(k, p[k]);
}

// Fills the corner slots of one feature at one scale and orientation.
void PlaceFeature(
    const LutHidFeature& feature, const Geometry& g, MLong n, MLong orientation, CornerWriter& out)
{
    const MByte* r1 = feature.rect[0];
    const MByte* r2 = feature.rect[1];
    const MByte* r3 = feature.rect[2];
    MLong x1 = r1[0], y1 = r1[1], w1 = r1[2], h1 = r1[3];
    MLong x2 = r2[0], y2 = r2[1], w2 = r2[2], h2 = r2[3];
    Box a{}, b{};
    switch (feature.type) {
    case AF_SPLIT_PAIR: {
        Box whole;
        bool byColumn = h1 == h2;
        if (byColumn) {
            MLong c = g.R(x1 + w2), hw = (g.R(w1) + 1) >> 1;
            whole = {c - hw, g.R(y1), 2 * hw, g.R(h2)};
        } else {
            MLong r = g.R(y1 + h2), hh = (g.R(h1) + 1) >> 1;
            whole = {g.R(x1), r - hh, g.R(w2), 2 * hh};
        }
        // Where the first half (left or top upright) lands after the turn.
        bool firstLow = true;
        if (orientation == 2)
            firstLow = !byColumn;
        if (orientation == 3)
            firstLow = byColumn;
        PlaceSplitPair(
            out, TurnBox(whole, orientation, n), orientation == 1 ? byColumn : !byColumn, firstLow);
        return;
    }
    case AF_CHECKERBOARD: {
        MLong hw = (g.R(w1) + 1) >> 1, hh = (g.R(h1) + 1) >> 1;
        Point centre{g.R(r3[0]), g.R(r3[1])};
        Box whole = TurnBox({centre.x - hw, centre.y - hh, 2 * hw, 2 * hh}, orientation, n);
        Point c = TurnPoint(centre, orientation, n);
        out.SetBox(0, whole);
        out.SetBox(4, {whole.l, whole.t, c.x - whole.l, c.y - whole.t});
        out.SetBox(8, {c.x, c.y, whole.r() - c.x, whole.b() - c.y});
        return;
    }
    case AF_CENTRED_THIRD:
        if (h1 == h2) {
            MLong t = (g.R(w1) * 1365 + 2048) >> 12;
            b = {g.R(x2), g.R(y2), t, g.R(h2)};
            a = {g.R(x2) - t, g.R(y2), 3 * t, g.R(h2)};
        } else {
            MLong t = (g.R(h1) * 1365 + 2048) >> 12;
            b = {g.R(x2), g.R(y2), g.R(w2), t};
            a = {g.R(x2), g.R(y2) - t, g.R(w2), 3 * t};
        }
        break;
    case AF_RECT_PAIR:
        if (w1 == w2) {
            MLong w = (g.R(2 * w2) + 1) >> 1, t = (g.R(2 * h1) + 1) >> 1;
            if (x1 == x2 || y1 == y2 || y2 - y1 == (h1 >> 1)) {
                a = {g.R(x1), g.R(y1), w, t};
                b = {g.R(x2), g.R(y2), w, t};
            } else if (x1 < x2) {
                MLong l = g.R(y2);
                b = {g.R(x2), l, w, t};
                a = {g.R(x2) - w, l - t, w, t};
            } else {
                MLong l = g.R(y2), e = g.R(x2 + w2);
                b = {e - w, l, w, t};
                a = {e, l - t, w, t};
            }
        } else {
            MLong W = g.R(w1), H = g.R(h1), l = g.R(y2);
            if (x1 < x2) {
                a = {g.R(x2) - W, l - H, W, H};
                b = {g.R(x2), l, H, W};
            } else {
                MLong e = g.R(x2 + w2);
                a = {e, l - H, W, H};
                b = {e - H, l, H, W};
            }
        }
        break;
    case AF_ANCHORED_THIRD:
        if (h1 == h2) {
            MLong t = (g.R(w1) * 1365 + 2048) >> 12;
            a = {g.R(x1), g.R(y1), 3 * t, g.R(h1)};
            b = {g.R(x2), g.R(y1), t, g.R(h1)};
        } else {
            MLong t = (g.R(h1) * 1365 + 2048) >> 12;
            a = {g.R(x1), g.R(y1), g.R(w2), 3 * t};
            b = {g.R(x1), g.R(y2), g.R(w2), t};
        }
        break;
    case AF_ANCHORED_QUARTER:
    default:
        if (h1 == h2) {
            MLong q = (g.f * w1 + 512) >> 12;
            a = {g.R(x1), g.R(y1), 4 * q, g.R(h1)};
            b = {g.R(x2), g.R(y1), q, g.R(h1)};
        } else {
            MLong q = (g.f * h1 + 512) >> 12;
            a = {g.R(x1), g.R(y1), g.R(w2), 4 * q};
            b = {g.R(x1), g.R(y2), g.R(w2), q};
        }
        break;
    }
    out.SetBox(0, TurnBox(a, orientation, n));
    out.SetBox(4, TurnBox(b, orientation, n));
}

void CopyMat(LutHidMat* to, const afMat* from)
{
    to->elementType = from->elementType;
    to->rowStep = from->rowStep;
    to->data = from->data;
    to->rows = from->rows;
    to->cols = from->cols;
}

// Row length of a matrix in elements of the given size (a single row has step 0).
MLong RowElements(const LutHidMat& mat, MLong elementBytes)
{
    return mat.rowStep != 0 ? mat.rowStep / elementBytes : mat.cols;
}

} // namespace

MLong fpaf_LutHidCascadeSize(const MByte* model, MLong scaleCount)
{
    int64_t block = 0, read = 0;
    if (model == nullptr || !MeasureModel(model, ClampScaleCount(scaleCount), &block, &read)
        || block > 0x3FFFFFFF)
        return 0;
    return static_cast<MLong>(block);
}

LutHidCascade* fpaf_LoadLUTHidCascade(MHandle arena, const MByte* model, MLong scaleCount)
{
    if (model == nullptr)
        return nullptr;
    scaleCount = ClampScaleCount(scaleCount);
    MLong size = fpaf_LutHidCascadeSize(model, scaleCount);
    if (size <= 103)
        return nullptr;
    auto base = static_cast<MByte*>(fpaf_afAlloc(static_cast<MDWord>(size), arena));
    if (base == nullptr)
        return nullptr;
    MByte* end = base + size;
    MByte* at = base;
    // Carves the next region; null when it would pass the block's end.
    auto carve = [&](int64_t bytes) -> MByte* {
        if (bytes < 0 || bytes > end - at)
            return nullptr;
        MByte* region = at;
        at += bytes;
        return region;
    };

    auto cascade = reinterpret_cast<LutHidCascade*>(carve(sizeof(LutHidCascade)));
    std::memset(cascade, 0, sizeof *cascade);
    cascade->stageCount = ReadLE32(model + 4);
    cascade->scaleCount = scaleCount;
    cascade->windowWidth = ReadLE32(model + 8);
    cascade->windowHeight = ReadLE32(model + 12);
    cascade->areas = reinterpret_cast<int64_t*>(carve(int64_t{8} * scaleCount));
    double x = 1.0;
    for (MLong i = 0; i < scaleCount; ++i, x *= AF_SCALE_STEP) {
        auto side = static_cast<MLong>(x * (cascade->windowWidth - 2) + 0.5);
        cascade->areas[scaleCount - 1 - i]
            = static_cast<MLong>(static_cast<MDWord>(side) * static_cast<MDWord>(side));
    }
    cascade->stages = reinterpret_cast<LutHidStage*>(
        carve(int64_t{cascade->stageCount} * static_cast<int64_t>(sizeof(LutHidStage))));
    std::memset(cascade->stages, 0, sizeof(LutHidStage) * static_cast<size_t>(cascade->stageCount));

    const MByte* in = model + AF_MODEL_HEADER_BYTES;
    for (MLong s = 0; s < cascade->stageCount; ++s) {
        LutHidStage* stage = &cascade->stages[s];
        const MLong g = ReadLE32(in);
        for (MLong t = 0; t < AF_FEATURE_TYPES; ++t)
            stage->typeCount[t] = ReadLE32(in + 4 + 4 * t);
        stage->threshold = ReadLE32(in + 28) - AF_STAGE_THRESHOLD_BIAS;
        in += AF_MODEL_STAGE_HEADER_BYTES;
        const MLong checker = stage->typeCount[AF_CHECKERBOARD - 1];
        const int64_t cornerBlock = (2 * int64_t{g} + checker) * 16;
        stage->lut = reinterpret_cast<MLong(*)[AF_LUT_BINS]>(carve(int64_t{g} * AF_LUT_BINS * 4));
        stage->quant = reinterpret_cast<LutHidQuant*>(carve(int64_t{g} * sizeof(LutHidQuant)));
        for (auto& arrays : stage->corners)
            arrays = reinterpret_cast<afCorner**>(carve(int64_t{scaleCount} * sizeof(afCorner*)));
        bool complete = stage->lut != nullptr && stage->quant != nullptr
            && stage->corners[AF_ORIENTATIONS - 1] != nullptr;
        for (MLong o = 0; o < AF_ORIENTATIONS && complete; ++o)
            for (MLong k = 0; k < scaleCount && complete; ++k) {
                stage->corners[o][k] = reinterpret_cast<afCorner*>(carve(cornerBlock));
                complete = stage->corners[o][k] != nullptr;
            }
        stage->features = complete
            ? reinterpret_cast<LutHidFeature*>(carve(int64_t{g} * sizeof(LutHidFeature)))
            : nullptr;
        if (stage->features == nullptr) {
            // Out of room: the cascade ends with the stages built so far.
            cascade->stageCount = s;
            break;
        }
        stage->count = g;
        MLong index = 0;
        for (MLong t = 1; t <= AF_FEATURE_TYPES; ++t) {
            for (MLong i = 0; i < stage->typeCount[t - 1]; ++i, ++index) {
                LutHidFeature* feature = &stage->features[index];
                std::memset(feature, 0, sizeof *feature);
                feature->type = t;
                MLong rects = t == AF_CHECKERBOARD ? 3 : 2;
                std::memcpy(feature->rect, in, static_cast<size_t>(4 * rects));
                const MByte* tail = in + 4 * rects;
                for (MLong bin = 0; bin < AF_LUT_BINS; ++bin)
                    stage->lut[index][bin] = ReadLE32(tail + 4 * bin);
                stage->quant[index].binOffset = static_cast<MLong>(
                    8192u - static_cast<MDWord>(ReadLE32(tail + 4 * AF_LUT_BINS)));
                stage->quant[index].binScale = ReadLE32(tail + 4 * AF_LUT_BINS + 4);
                in += FeatureBytes(t);
            }
        }
    }
    return cascade;
}

double fpaf_CascadeScale(const LutHidCascade* cascade, MLong scaleIndex)
{
    double s = 1.0;
    for (MLong i = 1; i < cascade->scaleCount; ++i)
        s *= AF_SCALE_STEP;
    for (MLong k = 0; k < scaleIndex; ++k)
        s *= 0.8333333333333334;
    return s;
}

// reach-kept: test seam: the window side of a cascade scale
MLong fpaf_CascadeWindowSide(const LutHidCascade* cascade, MLong scaleIndex)
{
    return static_cast<MLong>(cascade->windowWidth * fpaf_CascadeScale(cascade, scaleIndex) + 0.5);
}

void fpaf_afInitialCascade(LutHidCascade* cascade, const void* sum, const void* sqsum)
{
    if (cascade == nullptr)
        return;
    afMat sumMat, sqsumMat;
    const afMat* sumHeader = fpaf_afGetMat(sum, &sumMat, nullptr);
    const afMat* sqsumHeader = fpaf_afGetMat(sqsum, &sqsumMat, nullptr);
    if (sumHeader == nullptr || sqsumHeader == nullptr)
        return;
    CopyMat(&cascade->sum, sumHeader);
    CopyMat(&cascade->sqsum, sqsumHeader);
    const MLong rowLength = RowElements(cascade->sum, 4);
    double scale = fpaf_CascadeScale(cascade, 0);
    for (MLong k = 0; k < cascade->scaleCount && scale > 0.99; ++k, scale *= 0.8333333333333334) {
        Geometry g{static_cast<MLong>(1024 * scale)};
        MLong n = static_cast<MLong>(cascade->windowWidth * scale + 0.5);
        // Rounding can place an upright corner a pixel past the window side; the turned windows
        // take the side that holds every upright corner of this scale, so that no turned corner
        // lands above or left of the window.
        CornerWriter measure(nullptr, rowLength);
        for (MLong s = 0; s < cascade->stageCount; ++s)
            for (MLong i = 0; i < cascade->stages[s].count; ++i)
                PlaceFeature(cascade->stages[s].features[i], g, n, 1, measure);
        const MLong turnSide = measure.Extent() > n ? measure.Extent() : n;
        for (MLong s = 0; s < cascade->stageCount; ++s) {
            LutHidStage* stage = &cascade->stages[s];
            stage->sumData = reinterpret_cast<const MLong*>(cascade->sum.data);
            for (MLong o = 1; o <= AF_ORIENTATIONS; ++o) {
                afCorner* slots = stage->corners[o - 1][k];
                CornerWriter out(slots, rowLength);
                for (MLong i = 0; i < stage->count; ++i) {
                    out.Retarget(slots);
                    PlaceFeature(stage->features[i], g, turnSide, o, out);
                    slots += SlotsOf(stage->features[i].type);
                }
            }
        }
    }
}

void afSetImagesForHaarClassifierCascade(LutHidCascade* cascade, double scale)
{
    if (cascade == nullptr || !(scale > 0))
        return;
    MLong border = static_cast<MLong>(scale + 0.5);
    MLong innerWidth = static_cast<MLong>((cascade->windowWidth - 2) * scale + 0.5);
    MLong innerHeight = static_cast<MLong>((cascade->windowHeight - 2) * scale + 0.5);
    const MLong xs[4] = {border, border + innerWidth, border, border + innerWidth};
    const MLong ys[4] = {border, border, border + innerHeight, border + innerHeight};
    const MLong sqElement = (cascade->sqsum.elementType & 7) == AF_64S ? 8 : 4;
    for (MLong k = 0; k < 4; ++k) {
        cascade->varSum[k] = cascade->sum.data + int64_t{ys[k]} * cascade->sum.rowStep + xs[k] * 4;
        cascade->varSqsum[k]
            = cascade->sqsum.data + int64_t{ys[k]} * cascade->sqsum.rowStep + xs[k] * sqElement;
    }
}
