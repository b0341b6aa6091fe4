// The eye classifier (see rer_classifier.h).
#include "rer_classifier.h"

#include <cstring>

#include "rer_base.h"

// Orientations and transforms of the single-eye validation's patches, and its window sizes.
const int32_t nDirection[8] = {0, 2, 4, -2, -1, 1, 3, 5};
// ValidateSingle stops at the first size too large for its patch, so the sizes must stay in
// ascending order. They must also be even: the sum of squares of a window is looked up as ring g /
// 2 around the patch's centre.
const int32_t iWindowSize[14] = {20, 24, 30, 36, 40, 46, 50, 60, 72, 86, 104, 124, 150, 180};

namespace {

// The working memory of one validation, about 100 KB taken from the pool as a single block. The
// planes have room for the largest patch but are packed with the actual patch side f as row
// length, so sample (r, c) is at r * f + c.
struct PatchBuffers {
    MByte y[rer::kEyeMaxPatch * rer::kEyeMaxPatch];
    MByte cr[rer::kEyeMaxPatch * rer::kEyeMaxPatch];
    int32_t yIntegral[rer::kEyeMaxPatch * rer::kEyeMaxPatch];
    int32_t crIntegral[rer::kEyeMaxPatch * rer::kEyeMaxPatch];
    uint32_t ySquares[256];
    uint32_t crSquares[256];
};

// Standard deviation of a window in 8.8 fixed point from its sum and sum of squares.
uint32_t Deviation(uint32_t t, uint32_t sum, uint64_t squares)
{
    // With t samples the deviation is sqrt(t * squares - sum * sum) / t, so one division at the
    // end is enough. Samples 10, 10, 20, 20 give 4 * 1000 - 60 * 60 = 400, root 20, and (20 * 256
    // + 2) / 4 = 1280, which is 5.0 in 8.8.
    MDWord a[2], b[2], d[2];
    RER_Multi32to64(
        a, static_cast<MDWord>(squares), t); // squares fit 32 bits (100 x 100 x 255^2 < 2^30)
    RER_Multi32to64(b, sum, sum);
    // The subtraction below is unsigned, so a smaller first product would wrap to a huge
    // deviation. Such a pair of sums counts as flat instead.
    if (((uint64_t(a[1]) << 32) | a[0]) < ((uint64_t(b[1]) << 32) | b[0]))
        return 0;
    RER_Int64Sub(d, a[0], a[1], b[0], b[1]);
    const uint64_t root = RER_MSRoot_Int64(d[0], d[1]);
    return static_cast<uint32_t>((root * 256 + t / 2) / t);
}

// Sum of the centred g x g window of an inclusive integral image of an f x f patch.
uint32_t WindowSum(const int32_t* integral, int f, int g)
{
    // In an inclusive integral the window's sum needs the row and column just before it (a) and
    // its last ones (b). For f = 54 and g = 50, a is 1 and b is 51; an index of -1 reads as 0.
    const int a = (f - g) / 2 - 1, b = a + g;
    auto at = [&](int r, int c) -> int64_t { return r < 0 || c < 0 ? 0 : integral[r * f + c]; };
    return static_cast<uint32_t>(at(b, b) - at(a, b) - at(b, a) + at(a, a));
}

} // namespace

EyeCascade* EX_LoadEyeCascade(void* pool)
{
    auto* c = static_cast<EyeCascade*>(MemPoolAlloc(pool, sizeof(EyeCascade)));
    if (c == nullptr)
        return nullptr;
    c->stageCount = rer::kEyeStages;
    // Stages own consecutive runs of features, so each one starts where the sizes before it end:
    // 0, 5, 20 and 80. The sizes must add up to kEyeFeatures.
    int first = 0;
    for (int s = 0; s < rer::kEyeStages; ++s) {
        c->stages[s] = {rer::kEyeStageSizes[s], rer::kEyeStageThresholds[s], first};
        first += rer::kEyeStageSizes[s];
    }
    for (int i = 0; i < rer::kEyeFeatures; ++i) {
        EyeFeature& f = c->features[i];
        const uint8_t* t = &rer::cFType[6 * i];
        f = EyeFeature{t[0], t[1], t[2], t[3], t[4], t[5], rer::kEyeBins, rer::fLeftAndBin[2 * i],
            rer::fLeftAndBin[2 * i + 1], i * rer::kEyeBins, 0};
        for (int b = 0; b < rer::kEyeBins; ++b)
            c->weights[i * rer::kEyeBins + b] = rer::fHVals[i * rer::kEyeBins + b];
    }
    return c;
}

// The pool takes back just its most recent block, so whatever was allocated after the cascade has
// to be released before this call.
void EX_ReleaseEyeCascade(void* pool, EyeCascade* cascade) { MemPoolFree(pool, cascade); }

MLong CalHaarFeatures(const int32_t* integral, MLong rowLength, MLong /*ignored*/, MLong type,
    MLong x, MLong y, MLong width, MLong height)
{
    const int X = static_cast<int>((x - 128) >> 8), Y = static_cast<int>((y - 128) >> 8);
    // Sizes are rounded to nearest but never fall to 0, which keeps the area used as divisor above
    // 0.
    auto H = [](MLong a) {
        const int v = static_cast<int>((a + 128) >> 8);
        return v == 0 ? 1 : v;
    };
    const int n = static_cast<int>(rowLength);
    // Reads outside the patch (a window at its very edge) see the nearest edge value; 0 before
    // its first row or column, as the integral is inclusive.
    auto I = [&](int r, int c) -> int64_t {
        if (r < 0 || c < 0)
            return 0;
        if (r >= n)
            r = n - 1;
        if (c >= n)
            c = n - 1;
        return integral[r * n + c];
    };
    int64_t diff;
    int64_t area;
    // Type 0 is the left half minus the right half. The shared middle edge belongs to both halves
    // with opposite signs, hence its factor of 2. The area is that of one half, not of the whole
    // window.
    if (type == 0) {
        const int g = H(width / 2), h = H(height);
        diff = I(Y, X) + I(Y, X + 2 * g) - 2 * I(Y, X + g) - I(Y + h, X) - I(Y + h, X + 2 * g)
            + 2 * I(Y + h, X + g);
        area = int64_t(g) * h;
    } else if (type == 1) {
        const int w = H(width), g = H(height / 2);
        diff = I(Y, X) + I(Y + 2 * g, X) - 2 * I(Y + g, X) - I(Y, X + w) - I(Y + 2 * g, X + w)
            + 2 * I(Y + g, X + w);
        area = int64_t(g) * w;
    } else if (type == 4) {
        const int g = H(width / 2), e = H(height / 2);
        diff = I(Y, X) + I(Y, X + 2 * g) + I(Y + 2 * e, X) + I(Y + 2 * e, X + 2 * g)
            + 4 * I(Y + e, X + g)
            - 2 * (I(Y, X + g) + I(Y + e, X) + I(Y + e, X + 2 * g) + I(Y + 2 * e, X + g));
        area = int64_t(e) * g;
    } else {
        return 0;
    }
    // The shift works in 32 bits and wraps, as on the phone.
    const auto shifted = static_cast<int32_t>(static_cast<uint32_t>(diff) << 16);
    return static_cast<MLong>(shifted / static_cast<int32_t>(area));
}

// Runs the stages in order and leaves at the first failure, so the small early stages reject a
// window before the large ones are computed. The score is written only when every stage passes.
MLong EX_RealTestEyeSample(const EyeCascade* c, const int32_t* yIntegral, const int32_t* crIntegral,
    MLong patchWidth, MLong /*patchHeight*/, MLong x, MLong y, MLong scale, MLong yDeviation,
    MLong crDeviation, MLong* score)
{
    int32_t running = 0;
    for (int s = 0; s < c->stageCount; ++s) {
        const EyeStage& st = c->stages[s];
        int32_t sum = 0;
        for (int k = 0; k < st.count; ++k) {
            const EyeFeature& f = c->features[st.first + k];
            const int32_t* integral = f.channel == 0 ? yIntegral
                : f.channel == 2                     ? crIntegral
                                                     : nullptr;
            const MLong dev = f.channel == 0 ? yDeviation : crDeviation;
            MLong v = 0;
            // A flat window has no usable scale and an unknown channel has no integral. Both take
            // a response of 0, which still picks a bin and adds its weight.
            if (integral != nullptr && dev != 0)
                v = CalHaarFeatures(integral, patchWidth, 0, f.type, x * 256 + scale * f.x,
                        y * 256 + scale * f.y, scale * f.width, scale * f.height)
                    / dev;
            int bin = f.binWidth > 0 ? static_cast<int>((v - f.left) / f.binWidth) : 0;
            // Responses beyond the trained range fall into the first or last bin. With left -200
            // and width 50, a response of 130 lands in bin 330 / 50 = 6.
            bin = bin < 0 ? 0 : (bin > rer::kEyeBins - 1 ? rer::kEyeBins - 1 : bin);
            sum += c->weights[f.weights + bin];
        }
        running += sum;
        // A stage must reach its own threshold and the total so far its floor. Stage sums of -300
        // and then 150 pass the first stage, but the total of -150 is below the second floor of
        // -100, so the window fails.
        if (sum < st.threshold || running < rer::kEyeStageFloors[s])
            return 0;
    }
    if (score != nullptr)
        *score = running;
    return 1;
}

void Downsample_Y_Cr(const OFFSCREEN* p, MLong formatId, MLong cx, MLong cy, MLong side,
    MLong orientation, MByte* yPatch, MByte* crPatch, MLong patchSize, MLong step)
{
    const int f = static_cast<int>(patchSize);
    std::memset(yPatch, 128, static_cast<size_t>(f) * f);
    std::memset(crPatch, 128, static_cast<size_t>(f) * f);
    if (formatId == kRerFormatUyvy)
        Downsample_Y_Cr_CBYCRY(p, cx, cy, side, orientation, yPatch, crPatch, patchSize, step);
}

void Downsample_Y_Cr_CBYCRY(const OFFSCREEN* p, MLong cx, MLong cy, MLong side, MLong orientation,
    MByte* yPatch, MByte* crPatch, MLong patchSize, MLong step)
{
    const int f = static_cast<int>(patchSize);
    std::memset(yPatch, 128, static_cast<size_t>(f) * f);
    std::memset(crPatch, 128, static_cast<size_t>(f) * f);
    if (!rer::ValidUyvy(p))
        return;
    // An odd last column has no complete macropixel, so the width is cut to an even number.
    const int W = p->i32Width & ~1, H = p->i32Height;
    const int d = static_cast<int>(step);
    for (int k = 0; k < f; ++k)
        for (int m = 0; m < f; ++m) {
            int px, py;
            // Orientation -1 samples a grid turned by 45 degrees: 1448 / 2048 is about 0.707, so
            // neighbouring samples stay about d pixels apart. Sample k = m = f / 2 falls on (cx,
            // cy).
            if (orientation == -1) {
                px = static_cast<int>(cx) + (1448 * d * (k + m - f)) / 2048;
                py = static_cast<int>(cy) + (1448 * d * (k - m)) / 2048;
            } else {
                px = static_cast<int>(cx - side / 2) + m * d;
                py = static_cast<int>(cy - side / 2) + k * d;
            }
            // Positions outside the picture keep the 128 filled in above, so a patch may hang over
            // the border.
            if (px < 0 || py < 0 || px >= W || py >= H)
                continue;
            const MByte* mp = rer::Macropixel(p, px, py);
            const size_t at = static_cast<size_t>(f - 1 - k) * f + m; // filled from the last row up
            yPatch[at] = mp[1 + 2 * (px & 1)];
            crPatch[at] = mp[2];
        }
}

// Builds the integral image of the patch as seen after a turn, without turning the patch itself: 2
// and -2 are the quarter turns, 4 the half turn, and other values leave it as it is. The patch
// must be square.
void IntegralTwoImage_Fast(
    const MByte* patch, MLong width, MLong /*height*/, int32_t* out, MLong transform)
{
    const int f = static_cast<int>(width);
    for (int r = 0; r < f; ++r) {
        int32_t rowSum = 0;
        for (int c = 0; c < f; ++c) {
            int sr = r, sc = c; // the patch sample seen at output (r, c)
            if (transform == 2) {
                sr = c;
                sc = f - 1 - r;
            } else if (transform == 4) {
                sr = f - 1 - r;
                sc = f - 1 - c;
            } else if (transform == -2) {
                sr = f - 1 - c;
                sc = r;
            }
            rowSum += patch[sr * f + sc];
            out[r * f + c] = rowSum + (r > 0 ? out[(r - 1) * f + c] : 0);
        }
    }
}

// After the final loop, out[k] is the sum of squares of the centred 2k x 2k window. For f = 4,
// ring 1 holds the four middle samples and ring 2 the twelve around them. Entries past f / 2
// repeat the total.
void IntegralSquareTwoImage_Fast(const MByte* patch, MLong width, MLong /*height*/, uint32_t* out)
{
    const int f = static_cast<int>(width), c = f / 2;
    std::memset(out, 0, 256 * sizeof(uint32_t));
    for (int r = 0; r < f; ++r)
        for (int col = 0; col < f; ++col) {
            // Ring k: rows and columns c - k and c + k - 1.
            const int dr = r < c ? c - r : r - c + 1, dc = col < c ? c - col : col - c + 1;
            const int k = dr > dc ? dr : dc;
            if (k >= 1 && k < 256)
                out[k] += static_cast<uint32_t>(patch[r * f + col]) * patch[r * f + col];
        }
    for (int k = 2; k < 256; ++k)
        out[k] += out[k - 1];
}

MLong ValidateSingle(void* pool, const EyeCascade* cascade, const OFFSCREEN* picture,
    MLong formatId, MLong cx, MLong cy, MLong radius)
{
    if (cascade == nullptr)
        return 0;
    int r = static_cast<int>(radius);
    int e, d = 1;
    if (r <= 2) {
        r = 3;
        e = 30;
    } else {
        // The patch spans about ten radii. Halving its side while doubling the step keeps it
        // within kEyeMaxPatch: radius 20 gives 200, then 100, then 50 with a step of 4, and a
        // patch side f of 54.
        e = 10 * r;
        while (e > 96) {
            e >>= 1;
            d <<= 1;
        }
    }
    // An even side makes f even too, so that the even window sizes are centred exactly and match
    // the rings of the squares table.
    e += e & 1;
    const int f = e + 4;
    auto* b = static_cast<PatchBuffers*>(MemPoolAlloc(pool, sizeof(PatchBuffers)));
    if (b == nullptr)
        return -4;
    MLong result = 0;
    for (int i = 0; i < 6 && result == 0; ++i) {
        // Passes 0 and 4 sample the picture, upright and at 45 degrees. The others re-integrate
        // the patch already in the buffers with a turn: nDirection[i & 3] is 2, 4, -2 for passes 1
        // to 3 and 2 again for pass 5. The tables of squares stay valid, as a turn maps each ring
        // onto itself.
        if (i == 0 || i == 4) {
            Downsample_Y_Cr(picture, formatId, cx, cy, d * f, nDirection[i], b->y, b->cr, f, d);
            IntegralTwoImage_Fast(b->y, f, f, b->yIntegral, 0);
            IntegralTwoImage_Fast(b->cr, f, f, b->crIntegral, 0);
            IntegralSquareTwoImage_Fast(b->y, f, f, b->ySquares);
            IntegralSquareTwoImage_Fast(b->cr, f, f, b->crSquares);
        } else {
            IntegralTwoImage_Fast(b->y, f, f, b->yIntegral, nDirection[i & 3]);
            IntegralTwoImage_Fast(b->cr, f, f, b->crIntegral, nDirection[i & 3]);
        }
        for (int j = 0; j < 10 && result == 0; ++j) {
            const int g = iWindowSize[j];
            if (g >= e + 2)
                break;
            // The window, measured in picture pixels, must span from 4 radii to just under 9 (r +
            // 1). Radius 5 accepts 20 to 53, so sizes 20 to 50 are tried.
            if (d * g < 4 * r || d * g >= 9 * (r + 1))
                continue;
            const uint32_t t = static_cast<uint32_t>(g * g);
            const uint32_t ySum = WindowSum(b->yIntegral, f, g);
            const uint32_t crSum = WindowSum(b->crIntegral, f, g);
            // One unsigned comparison checks both ends, since a mean below the lower bound wraps
            // to a large number. Accepted luma means run from 10210 to 60629 in 8.8, about 40 to
            // 237; the red-difference test below works the same way for about 127 to 175.
            if ((ySum * 256) / t - 10210u > 50419u)
                continue;
            const uint32_t devY = Deviation(t, ySum, b->ySquares[g / 2]);
            if (devY <= 1971)
                continue;
            if ((crSum * 256) / t - 32479u > 12343u)
                continue;
            const uint32_t devCr = Deviation(t, crSum, b->crSquares[g / 2]);
            if (devCr < 440)
                continue;
            const int at = (f - g) / 2;
            // Features are laid out in a 24 x 24 window, so the 8.8 scale is 256 * g / 24. For g =
            // 36 it is 384, and a feature offset of 4 becomes 1536, or 6 samples.
            result = EX_RealTestEyeSample(cascade, b->yIntegral, b->crIntegral, f, f, at, at,
                (256 * g) / 24, devY & 0x3FFFFFF, devCr & 0x3FFFFFF, nullptr);
        }
    }
    MemPoolFree(pool, b);
    return result;
}
