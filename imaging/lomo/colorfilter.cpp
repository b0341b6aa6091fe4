// The LOMO colour filter: the vignette template built for a strength, stretched over the image
// on the fly, and the vignette, warm, cold and black-and-white looks applied in every layout.
#include <cmath>
#include <cstdint>

#include "lomo.h"
#include "lomo_tables.h"
#include "mmem.h"

namespace {

// Double to unsigned as the phone's VFP converts: truncated, saturated at 0 and 2^32 - 1.
MDWord ToUnsignedSaturated(double v)
{
    // Written as a negated test so that NaN, for which every comparison is false, also gives 0.
    if (!(v > 0.0))
        return 0;
    // The limit is applied before the cast, because converting a double outside the range of the
    // type is undefined.
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<MDWord>(v);
}

MByte Clamp255(MLong v) { return static_cast<MByte>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Where the samples of one layout lie. A luma sample of pixel (x, y) is at
// base + y stride + (x / groupPixels) groupBytes + offset[x % groupPixels]; a chroma sample at
// base + (y >> rowShift) stride + (x >> colShift) groupBytes + offset.
struct LumaPlane {
    MByte* base;
    MLong stride;
    MLong groupPixels;
    MLong groupBytes;
    MLong offset[2];
    bool templatePerGroup; // one template value for both luma samples of a group

    // For UYVY (groups of 2 pixels in 4 bytes, offsets 1 and 3), x = 5 gives 2 * 4 + 3, byte 11 of
    // the row.
    MByte* at(MLong x, MLong y) const
    {
        return base + static_cast<intptr_t>(y) * stride + (x / groupPixels) * groupBytes
            + offset[x % groupPixels];
    }
};

struct ChromaPlane {
    MByte* base;
    MLong stride;
    MLong rowShift;
    MLong colShift;
    MLong groupBytes;
    MLong offset;

    // With both shifts at 1, the four pixels of a 2 x 2 square yield the same address, so a caller
    // that changes a sample per pixel must watch for repeats.
    MByte* at(MLong x, MLong y) const
    {
        return base + static_cast<intptr_t>(y >> rowShift) * stride + (x >> colShift) * groupBytes
            + offset;
    }
};

// Describes a pixel format completely enough for RunFilter to work on it; the exported filters
// differ in the Layout they fill in and share everything else.
struct Layout {
    LumaPlane luma;
    ChromaPlane u;
    ChromaPlane v;
};

// The template stretched over width x height: 16.16 positions, bilinear between samples.
struct Stretch {
    const MByte* t;
    int64_t xStep;
    int64_t yStep;
    MLong startX;
    MLong startY;

    MLong at(MLong x, MLong y) const
    {
        // The start offsets place the processed area within the whole picture, so a picture
        // filtered in pieces gets one continuous vignette. 64 bits hold the 16.16 product for
        // large pictures.
        int64_t X = (static_cast<int64_t>(startX) + x) * xStep;
        int64_t Y = (static_cast<int64_t>(startY) + y) * yStep;
        // Positions stay inside the template for any area the caller names.
        const int64_t top = int64_t(254) << 16 | 0xFFFF;
        // Stopping just short of 255 keeps ix + 1 and iy + 1 at 255 or below, inside the last
        // column and row of the template.
        X = X < 0 ? 0 : (X > top ? top : X);
        Y = Y < 0 ? 0 : (Y > top ? top : Y);
        // At width 510 the step is 32768, half a sample. Column 3 then lies at 98304, which is
        // sample 1 with fraction 128 of 256, halfway to sample 2.
        const MLong ix = static_cast<MLong>(X >> 16), xf = static_cast<MLong>((X & 0xFFFF) >> 8);
        const MLong iy = static_cast<MLong>(Y >> 16), yf = static_cast<MLong>((Y & 0xFFFF) >> 8);
        const MByte* r0 = t + iy * LOMO_MASK_SIDE;
        const MByte* r1 = r0 + LOMO_MASK_SIDE;
        // Each of the two blends scales by 256, hence the final shift by 16. The result is again a
        // value from 0 to 255.
        const MLong upper = 256 * r0[ix] + xf * (r0[ix + 1] - r0[ix]);
        const MLong lower = 256 * r1[ix] + xf * (r1[ix + 1] - r1[ix]);
        return (256 * upper + yf * (lower - upper)) >> 16;
    }
};

// The new anchor chroma of a warm or cold block: one look-up in the table's colour grid at the
// anchor's (U, V) and the band of the block's first luma, blended with factor k.
void LookUpChroma(const MByte* table, MLong y0, MLong u, MLong v, MLong k, MLong* newU, MLong* newV)
{
    // The table starts with a 256-byte luma curve. The grid after it holds (U, V) pairs in 16 luma
    // bands of 9 x 9 nodes, the nodes 32 chroma steps apart.
    const MByte* grid = table + 256;
    // U = 100 falls in cell 3 with remainder 4. The highest cell is 7, so its right-hand
    // neighbour, node 8, still exists. The luma band is picked, not interpolated.
    const MLong b = y0 >> 4, i = u >> 5, j = v >> 5, fu = u & 31, fv = v & 31;
    auto entry = [&](MLong jj, MLong ii, int comp) -> MLong {
        return grid[2 * (81 * b + 9 * jj + ii) + comp];
    };
    MLong out[2];
    for (int comp = 0; comp < 2; ++comp) {
        const MLong e = entry(j, i, comp), eU = entry(j, i + 1, comp);
        const MLong eV = entry(j + 1, i, comp), eUV = entry(j + 1, i + 1, comp);
        // `a` and `c` carry a factor of 32 from the blend along U; the blend along V adds another
        // 32, which the shift by 10 removes.
        const MLong a = 32 * e + fu * (eU - e);
        const MLong c = 32 * eV + fu * (eUV - eV);
        out[comp] = (32 * a + fv * (c - a)) >> 10;
    }
    // Factor k counts in 256ths: an old value of 100 and a table value of 140 with k = 128 give
    // 120. From 0 to 256 the result stays between the two.
    const MLong oldC[2] = {u, v};
    for (int comp = 0; comp < 2; ++comp)
        out[comp] = (256 * oldC[comp] + (out[comp] - oldC[comp]) * k) >> 8;
    *newU = out[0];
    *newV = out[1];
}

// Distinct chroma samples of a block, the anchor (the block's top-left pixel) first.
struct ChromaSet {
    // Enough for a 4 x 4 block in which each pixel has its own chroma sample; subsampled layouts
    // fill fewer entries.
    MByte* s[16];
    int n = 0;
    void add(MByte* p)
    {
        // Pixels that share a chroma sample give the same address. Storing it once makes sure that
        // the block's shift is added once per sample, not once per pixel.
        for (int i = 0; i < n; ++i)
            if (s[i] == p)
                return;
        s[n++] = p;
    }
};

void CollectChroma(const ChromaPlane& c, MLong x0, MLong y0, MLong x1, MLong y1, ChromaSet* set)
{
    for (MLong y = y0; y < y1; ++y)
        for (MLong x = x0; x < x1; ++x)
            set->add(c.at(x, y));
}

MLong Min(MLong a, MLong b) { return a < b ? a : b; }

// Rebuilds the template when the strength differs from the one last used, so repeated calls with
// one strength reuse it.
MRESULT BuildIfNeeded(MHandle arena, LOMO_ENGINE* engine, MLong strength)
{
    if (strength == engine->lStrength)
        return 0;
    engine->lStrength = strength;
    // Strength 70 becomes corner value 30, below 50, which darkens the template; strength 50 keeps
    // the stored shape, and lower strengths lighten it. The unsigned subtraction avoids signed
    // overflow for extreme inputs.
    const MLong v = static_cast<MLong>(100u - static_cast<MDWord>(strength));
    if (lomo_get_template_mask(arena, 0, &engine->stMask, v, v, v, v) != 0)
        return KLE_ERR_TEMPLATE;
    return 0;
}

// Applies one look in place to the endX x endY pixels that start at the layout's base pointers.
// `width` and `height` are the size over which the template is stretched, and the start offsets
// shift the template, not the pixel addresses.
MRESULT RunFilter(MHandle arena, MHandle handle, const Layout& L, MLong width, MLong height,
    MLong endX, MLong endY, MLong startX, MLong startY, MLong type, MLong strength)
{
    auto* engine = static_cast<LOMO_ENGINE*>(handle);
    if (engine == nullptr)
        return KLE_ERR_INVALID;
    if (BuildIfNeeded(arena, engine, strength) != 0)
        return KLE_ERR_TEMPLATE;
    // The build is skipped for an unchanged strength, so the template can be absent here, for
    // instance after it was released.
    if (engine->stMask.pData == nullptr)
        return KLE_ERR_INVALID;
    // Has to come before the steps are computed, which divide by width and height.
    if (width <= 0 || height <= 0 || L.luma.base == nullptr)
        return KLE_ERR_INVALID;
    const Stretch st{engine->stMask.pData, (int64_t(255) << 16) / width,
        (int64_t(255) << 16) / height, startX, startY};
    const MLong effect = type & 0xFF;

    // An effect other than these three gets the plain vignette, which changes luma alone and so
    // runs before the chroma pointers are checked.
    if (effect != LOMO_EFFECT_WARM && effect != LOMO_EFFECT_COLD
        && effect != LOMO_EFFECT_BLACK_WHITE) {
        const MLong stepX = L.luma.templatePerGroup ? 2 : 1;
        for (MLong y = 0; y < endY; ++y)
            for (MLong x = 0; x < endX; x += stepX) {
                const MLong m = st.at(x, y);
                for (MLong k = x; k < Min(x + stepX, endX); ++k) {
                    // The product is shifted by 8 rather than divided by 255, so even a template
                    // value of 255 darkens slightly: 200 becomes 199.
                    MByte* p = L.luma.at(k, y);
                    *p = static_cast<MByte>((*p * m) >> 8);
                }
            }
        return 0;
    }

    if (L.u.base == nullptr || L.v.base == nullptr)
        return KLE_ERR_INVALID;
    if (effect == LOMO_EFFECT_BLACK_WHITE) {
        for (MLong y = 0; y < endY; y += 2)
            for (MLong x = 0; x < endX; x += 2) {
                // One template value, taken at the top-left pixel, serves the whole 2 x 2 square;
                // squares at the right and bottom edges may be cut short.
                const MLong m = st.at(x, y);
                const MLong x1 = Min(x + 2, endX), y1 = Min(y + 2, endY);
                for (MLong yy = y; yy < y1; ++yy)
                    for (MLong xx = x; xx < x1; ++xx) {
                        // Luma goes through the curve before the vignette. Chroma becomes neutral
                        // 128, and as that is a constant, writing a shared sample several times
                        // does no harm.
                        MByte* p = L.luma.at(xx, yy);
                        *p = static_cast<MByte>((g_pLomoBlackYUVTable[*p] * m) >> 8);
                        *L.u.at(xx, yy) = 128;
                        *L.v.at(xx, yy) = 128;
                    }
            }
        return 0;
    }

    const MByte* table = effect == LOMO_EFFECT_WARM ? g_pLomoWarmYUVTable : g_pLomoColdYUVTable;
    // The warm look takes its blend factor from the engine, while the cold look is fixed at an
    // even mix of old and table chroma.
    const MLong k = effect == LOMO_EFFECT_WARM ? engine->lColorFilter : 128;
    for (MLong y = 0; y < endY; y += 4)
        for (MLong x = 0; x < endX; x += 4) {
            const MLong m = st.at(x, y);
            const MLong x1 = Min(x + 4, endX), y1 = Min(y + 4, endY);
            // Read before the loop below overwrites the luma, since the colour band depends on the
            // original value.
            const MLong y0 = *L.luma.at(x, y);
            for (MLong yy = y; yy < y1; ++yy)
                for (MLong xx = x; xx < x1; ++xx) {
                    MByte* p = L.luma.at(xx, yy);
                    *p = static_cast<MByte>((table[*p] * m) >> 8);
                }
            // Blocks start at multiples of 4, so a chroma sample shared by two columns or rows
            // lies within one block and is not shifted again by the next.
            ChromaSet us, vs;
            CollectChroma(L.u, x, y, x1, y1, &us);
            CollectChroma(L.v, x, y, x1, y1, &vs);
            MLong newU = 0, newV = 0;
            LookUpChroma(table, y0, *us.s[0], *vs.s[0], k, &newU, &newV);
            // The shift is taken before the anchor is overwritten. The other samples move by the
            // same amount, which keeps the differences inside the block except where clamping cuts
            // them.
            const MLong du = newU - *us.s[0], dv = newV - *vs.s[0];
            *us.s[0] = static_cast<MByte>(newU);
            *vs.s[0] = static_cast<MByte>(newV);
            for (int i = 1; i < us.n; ++i)
                *us.s[i] = Clamp255(*us.s[i] + du);
            for (int i = 1; i < vs.n; ++i)
                *vs.s[i] = Clamp255(*vs.s[i] + dv);
        }
    return 0;
}

} // namespace

// Writes last - first + 1 bytes, the entry for `first` going to out[0]: y1 up to x1, a rounded
// straight line to x2, then y2. If x1 equals x2 the middle branch is not reached, so there is no
// division by zero.
void lomo_ramp(MByte* out, MLong first, MLong last, MLong x1, MLong y1, MLong x2, MLong y2)
{
    for (MLong i = first; i <= last; ++i) {
        MLong value;
        if (i <= x1)
            value = y1;
        else if (i <= x2)
            value = static_cast<MLong>(ToUnsignedSaturated(
                (i - x1) * static_cast<double>(y2 - y1) / static_cast<double>(x2 - x1) + y1 + 0.5));
        else
            value = y2;
        *out++ = static_cast<MByte>(value);
    }
}

// Builds the curve that reshapes the template. From 50 up it is a line from 3 * value - 150 to
// 255: value 50 maps each entry of a 256-entry table to itself, and value 60 starts at 30 and maps
// 100 to 118.
void lomo_init_lum_table(MByte* table, MLong count, MLong value)
{
    if (table == nullptr || count <= 0)
        return;
    if (value > 49) {
        const MLong y1 = static_cast<MLong>(3u * static_cast<MDWord>(value) - 150u);
        lomo_ramp(table, 0, count - 1, 0, y1, 255, 255);
        return;
    }
    // Below 50 the curve is a power between about 1 and 2: value 30 gives 1.4 and maps 128 to 97,
    // value 0 gives 2 and maps it to 64. Ends 0 and 255 stay put, so the middle tones darken.
    const float p = 2.0f + static_cast<float>(value) / -50.0f;
    const float c = 1.0f / 255.0f;
    for (MLong i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) * c;
        table[i] = static_cast<MByte>(
            ToUnsignedSaturated(std::pow(static_cast<double>(t), static_cast<double>(p)) * 255.0));
    }
}

// Passes a mask through the table. The size comes from `src`, so `dst` must have room for it. Each
// value is read before its place is written, which lets lomo_adjust_corners use one mask as both.
void lomo_reset_mask(LOMO_MASK* dst, const LOMO_MASK* src, const MByte* table)
{
    if (dst == nullptr || src == nullptr || table == nullptr || src->pData == nullptr
        || dst->pData == nullptr)
        return;
    // Formats 1 and 2 take three bytes per pixel; the first byte is read as the value, and all
    // three are written alike.
    const bool srcWide = src->lFormat == 1 || src->lFormat == 2;
    const bool dstWide = dst->lFormat == 1 || dst->lFormat == 2;
    for (MLong y = 0; y < src->lHeight; ++y) {
        const MByte* s = src->pData + static_cast<intptr_t>(y) * src->lLineBytes;
        MByte* d = dst->pData + static_cast<intptr_t>(y) * dst->lLineBytes;
        for (MLong x = 0; x < src->lWidth; ++x) {
            const MByte value = table[*s];
            s += srcWide ? 3 : 1;
            if (dstWide) {
                d[0] = d[1] = d[2] = value;
                d += 3;
            } else {
                *d++ = value;
            }
        }
    }
}

// Reshapes the mask in place. The curve comes from a0 alone; the other three corner values only
// help decide whether the mask is blurred.
MRESULT lomo_adjust_corners(MHandle arena, LOMO_MASK* mask, MLong a0, MLong a1, MLong a2, MLong a3)
{
    auto* table = static_cast<MByte*>(MMemAlloc(arena, 256));
    if (table == nullptr)
        return KLE_ERR_INVALID;
    lomo_init_lum_table(table, 256, a0);
    lomo_reset_mask(mask, mask, table);
    if (a0 < 50 || a1 < 50 || a2 < 50 || a3 < 50) {
        // The wrapper points at the mask's own pixels, so the blur works in place. Its result is
        // ignored, and the function returns 0 either way.
        LOMO_BLURIMG plane{
            LOMO_MASK_FORMAT, mask->lWidth, mask->lHeight, mask->lLineBytes, mask->pData};
        (void)lomo_GaussianBlurA(arena, &plane, &plane, 10);
    }
    MMemFree(arena, table);
    return 0;
}

// Fills the mask with the stored template adjusted to the corner values. It is rebuilt from the
// stored data each time because the adjustment overwrites it; otherwise successive strengths would
// pile up.
MRESULT lomo_get_template_mask(
    MHandle arena, MLong, LOMO_MASK* mask, MLong a0, MLong a1, MLong a2, MLong a3)
{
    if (mask == nullptr)
        return KLE_ERR_INVALID;
    mask->lWidth = LOMO_MASK_SIDE;
    mask->lHeight = LOMO_MASK_SIDE;
    mask->lLineBytes = LOMO_MASK_SIDE;
    mask->lFormat = LOMO_MASK_FORMAT;
    // A buffer from an earlier build is used again, so one that is already set must have the full
    // template size.
    if (mask->pData == nullptr) {
        mask->pData = static_cast<MByte*>(MMemAlloc(arena, LOMO_MASK_SIDE * LOMO_MASK_SIDE));
        if (mask->pData == nullptr)
            return KLE_ERR_INVALID;
    }
    MByte* t = mask->pData;
    // The stored quarter, then its mirror images into the other three quarters.
    for (MLong r = 0; r < 128; ++r)
        for (MLong c = 0; c <= r; ++c) {
            // The quarter is symmetric about its diagonal, so the data holds just the triangle up
            // to it, row after row: row 3, column 1 is entry 6 + 1 = 7 and also supplies row 1,
            // column 3.
            const MByte s = g_lomo_Mask[r * (r + 1) / 2 + c];
            t[r * LOMO_MASK_SIDE + c] = s;
            t[c * LOMO_MASK_SIDE + r] = s;
        }
    for (MLong y = 0; y < 128; ++y)
        for (MLong x = 128; x < 256; ++x)
            t[y * LOMO_MASK_SIDE + x] = t[y * LOMO_MASK_SIDE + (255 - x)];
    // Copies whole rows, so the right half of the upper rows must be filled by now: row 128
    // repeats row 127 and row 255 repeats row 0.
    for (MLong y = 128; y < 256; ++y)
        MMemCpy(t + y * LOMO_MASK_SIDE, t + (255 - y) * LOMO_MASK_SIDE, LOMO_MASK_SIDE);
    return lomo_adjust_corners(arena, mask, a0, a1, a2, a3);
}

void lomo_release_template_mask(MHandle arena, LOMO_MASK* mask)
{
    if (mask == nullptr)
        return;
    MMemFree(arena, mask->pData);
    // Clearing the pointer makes the next build allocate a new buffer instead of writing to the
    // freed one.
    mask->pData = nullptr;
    mask->lWidth = mask->lHeight = mask->lFormat = mask->lLineBytes = 0;
}

void lomo_effect_release_mask(MHandle arena, LOMO_MASK* mask)
{
    lomo_release_template_mask(arena, mask);
}

// Three bytes per pixel in the order Y, U, V, with no chroma shared between pixels.
MRESULT LomoColorFilter(MHandle arena, MHandle engine, MByte* pixels, MLong width, MLong height,
    MLong, MLong endX, MLong endY, MLong lineBytes, MLong startX, MLong startY, MLong type,
    MLong strength)
{
    const Layout L{{pixels, lineBytes, 1, 3, {0, 0}, false}, {pixels, lineBytes, 0, 0, 3, 1},
        {pixels, lineBytes, 0, 0, 3, 2}};
    return RunFilter(arena, engine, L, width, height, endX, endY, startX, startY, type, strength);
}

MRESULT LomoColorFilterUYVY(MHandle arena, MHandle engine, MByte* pixels, MLong width, MLong height,
    MLong, MLong endX, MLong endY, MLong lineBytes, MLong startX, MLong startY, MLong type,
    MLong strength)
{
    const Layout L{{pixels, lineBytes, 2, 4, {1, 3}, false}, {pixels, lineBytes, 0, 1, 4, 0},
        {pixels, lineBytes, 0, 1, 4, 2}};
    return RunFilter(arena, engine, L, width, height, endX, endY, startX, startY, type, strength);
}

MRESULT LomoColorFilterYUYV(MHandle arena, MHandle engine, MByte* pixels, MLong width, MLong height,
    MLong, MLong endX, MLong endY, MLong lineBytes, MLong startX, MLong startY, MLong type,
    MLong strength, MLong, MLong, MLong order)
{
    // Luma offsets, U offset, V offset, one template value per group.
    struct Order {
        MLong y0, y1, u, v;
        bool perGroup;
    };
    // The four byte orders are Y0 U Y1 V, V U Y0 Y1, Y0 Y1 U V and Y0 V Y1 U. In the two with
    // adjacent luma bytes, the plain vignette uses one template value for the pair.
    static const Order kOrders[4]
        = {{0, 2, 1, 3, false}, {2, 3, 1, 0, true}, {0, 1, 2, 3, true}, {0, 2, 3, 1, false}};
    if (order < 0 || order > 3)
        return KLE_ERR_INVALID;
    const Order& o = kOrders[order];
    const Layout L{{pixels, lineBytes, 2, 4, {o.y0, o.y1}, o.perGroup},
        {pixels, lineBytes, 0, 1, 4, o.u}, {pixels, lineBytes, 0, 1, 4, o.v}};
    return RunFilter(arena, engine, L, width, height, endX, endY, startX, startY, type, strength);
}

MRESULT LomoColorFilter420LP1LP2(MHandle arena, MHandle engine, MByte* y, MByte* uv, MLong width,
    MLong height, MLong endX, MLong endY, MLong startX, MLong startY, MLong yLineBytes,
    MLong uvLineBytes, MLong type, MLong strength, MLong, MLong, MLong selector)
{
    // Chroma is interleaved in pairs at half size both ways: selector 0 means U first, another
    // value means V first.
    const MLong uOff = selector == 0 ? 0 : 1;
    const Layout L{{y, yLineBytes, 1, 1, {0, 0}, false}, {uv, uvLineBytes, 1, 1, 2, uOff},
        {uv, uvLineBytes, 1, 1, 2, 1 - uOff}};
    return RunFilter(arena, engine, L, width, height, endX, endY, startX, startY, type, strength);
}

MRESULT LomoColorFilter420P422P(MHandle arena, MHandle engine, MByte* y, MByte* u, MByte* v,
    MLong width, MLong height, MLong endX, MLong endY, MLong startX, MLong startY, MLong yLineBytes,
    MLong uLineBytes, MLong vLineBytes, MLong type, MLong strength, MLong, MLong, MLong selector)
{
    // Selector 0 halves the chroma rows (4:2:0); another value keeps a chroma row for each luma
    // row (4:2:2). The columns are halved in both cases.
    const MLong rowShift = selector == 0 ? 1 : 0;
    const Layout L{{y, yLineBytes, 1, 1, {0, 0}, false}, {u, uLineBytes, rowShift, 1, 1, 0},
        {v, vLineBytes, rowShift, 1, 1, 0}};
    return RunFilter(arena, engine, L, width, height, endX, endY, startX, startY, type, strength);
}
