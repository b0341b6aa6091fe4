// Radial distortions of the funny-face engine (effects 9-23): the strength words, centre shift
// and growth of each effect's rectangle, the per-pixel warp through the effect's mapping with
// its bilinear samplers per pixel format and its mirrored half, and the bubble-eye rectangles.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "kmfb.h"
#include "kmfb_internal.h"
#include "zjx/base/byte_order.h"

namespace {

using M = MLong;
inline M Mul(M a, M b) { return KMFB_Mul(a, b); }
inline M Abs(M v) { return v < 0 ? -v : v; }
inline M Q15(int64_t v) { return static_cast<M>(v); }

// Radius terms of a squared radius below 32768.
struct Radius {
    // Here t is one minus the squared radius, idx is the squared radius in thousandths, and R and
    // P are the two table values read at idx.
    M t, R, P, idx;
};
Radius RadiusOf(M r2)
{
    Radius r;
    r.t = 32768 - r2;
    // Squared radii up to 1639, about 0.05, share entry 50, so the tables are not read close to
    // the centre and the warp factor stays constant there. At 16384 the index is 500.
    r.idx = r2 > 1639 ? (r2 * 1000) >> 15 : 50;
    r.idx = std::clamp<M>(r.idx, 0, 1023);
    r.R = fdSqrtTable[r.idx];
    r.P = fdPowTable_NEG_0_DOT_2[r.idx];
    return r;
}

// --- Strength initialisers (k0, k1) ---
#define FD_INIT(Name, k0expr, k1expr)                                                              \
    void fdInit##Name(M, M, M level, FD_MODEL* m)                                                  \
    {                                                                                              \
        const int64_t L = level;                                                                   \
        m->k1 = Q15(k1expr);                                                                       \
        m->k0 = Q15(k0expr);                                                                       \
    }
// Level 50 gives 50 * 32768 / 200 = 8192, a strength of 0.25. Level 0 leaves each mapping neutral:
// additive strengths become 0, while the scale-like ones (BigFace, Alien, WildSad) become 32768,
// which is 1.0. The products are formed in 64 bits before narrowing, and the box size passed in is
// not used.
FD_INIT(UpNose, L * 32768 / 200, L * 32768 / 200)
FD_INIT(LongNose, L * 32768 / 100, L * 32768 / 100)
FD_INIT(BigFace, 32768 - L * 196608 / 1000, 32768 - L * 196608 / 1000)
FD_INIT(LongFace, L * 196608 / 1000, L * 196608 / 1000)
FD_INIT(Alien, 32768 - L * 32768 / 100, 32768 - L * 32768 / 100)
FD_INIT(Frown, L * 32768 / 250, L * 32768 / 250)
FD_INIT(SharpChin, (L * 32768 / 125) >> 1, L * 32768 / 125)
FD_INIT(Grit, L * 32768 / 100, L * 32768 / 100)
FD_INIT(Professor, L * 360448 / 1000, L * 360448 / 1000)
FD_INIT(Gobbler, 12 * Q15(L * 32768 / 125) / 10, L * 32768 / 125)
FD_INIT(Square, L * 32768 / 125, L * 32768 / 125)
FD_INIT(WildSmile, L * 32768 / 100, L * 32768 / 100)
FD_INIT(WildSad, 32768 - L * 32768 / 100, 32768 - L * 32768 / 100)
FD_INIT(Pinch, L * 32768 / 100, L * 32768 / 100)
FD_INIT(Bubble, L * 98304 / 1000, L * 98304 / 1000)
#undef FD_INIT

// --- Centre functions (Q15 shift in units of half the box) ---
#define FD_CENTER(Name, cxv, cyv)                                                                  \
    void fdGetCenter##Name(M* cx, M* cy, FD_MODEL*)                                                \
    {                                                                                              \
        *cx = cxv;                                                                                 \
        *cy = cyv;                                                                                 \
    }
FD_CENTER(Default, 0, 0)
FD_CENTER(BigFace, 0, 3277)
FD_CENTER(Alien, 0, 0)
FD_CENTER(SharpChin, 0, 6554)
FD_CENTER(Grit, 0, 11469)
FD_CENTER(Professor, 0, 6554)
FD_CENTER(Square, 0, 19661)
FD_CENTER(WildSmile, 0, 16384)
FD_CENTER(WildSad, 0, 6554)
FD_CENTER(Bubble, 0, 0)
#undef FD_CENTER

void fdGetCenterLongFace(M* cx, M* cy, FD_MODEL* m)
{
    *cx = 0;
    *cy = 0;
    // fdUpdateValueLongFace reads words 1 and 3, so this centre function has to run before the
    // warp.
    const M words[6] = {0, 39321, 0, -26214, 0, 0}; // control points (0, 1.2) and (0, -0.8)
    std::copy(words, words + 6, m->work);
}

// Offset of a point from the box centre in units of half the box, Q15; negative becomes 0.
M CentreShift(int64_t offset, int64_t extent)
{
    // An empty box has no scale to divide by, so it gets no shift.
    if (extent == 0)
        return 0;
    // An offset of 25 in an extent of 100 gives 16384, half of the half-width. FD_GetDistortRegion
    // multiplies by the extent and divides by 65536, which brings back the 25 pixels.
    const int64_t v = offset * 65536 / extent;
    return v < 0 ? 0 : static_cast<M>(std::min<int64_t>(v, 0x7FFFFFFF));
}

// Moves the box towards the midpoint of points 0 and 1. It reads the box edges, so they must
// already be grown and clamped.
void fdGetCenterPinch(M* cx, M* cy, FD_MODEL* m)
{
    const KMFB_POINT* p = m->points;
    *cx = CentreShift((p[0].x + p[1].x) / 2 - (m->left + m->right) / 2, m->right - m->left);
    *cy = CentreShift((p[0].y + p[1].y) / 2 - (m->top + m->bottom) / 2, m->bottom - m->top);
}

// Like the Pinch centre but with points 2 and 3, and with one added to the sums and extents before
// dividing.
void fdGetCenterGobbler(M* cx, M* cy, FD_MODEL* m)
{
    const KMFB_POINT* p = m->points;
    *cx = CentreShift(
        (p[2].x + p[3].x + 1) / 2 - (m->left + m->right + 1) / 2, m->right + 1 - m->left);
    *cy = CentreShift(
        (p[2].y + p[3].y + 1) / 2 - (m->top + m->bottom + 1) / 2, m->bottom + 1 - m->top);
}

// --- Mappings: normalised destination coordinates to source coordinates ---
void fdUpdateValueUpNose(M r2, M* x, M* y, FD_MODEL* m)
{
    // With k0 and k1 at 8192 and R at 16384, x is scaled by 28672 (0.875) and y is read 4096
    // further down, which lifts the picture. Both changes fade as R nears 32768 at the rim.
    const Radius r = RadiusOf(r2);
    *x = Mul(Mul(m->k0, r.R) - m->k0 + 32768, *x);
    *y = *y + Mul(32768 - r.R, m->k1);
}

// Pulls y towards the centre by up to half of k1, fading with the squared radius. The x change is
// a blend of two pulls, towards +0.6 and towards -0.6 on the horizontal axis.
void fdUpdateValueLongNose(M r2, M* px, M* py, FD_MODEL* m)
{
    const M x = *px, y = *py;
    const M a = (r2 >> 1) + 16384;
    *py = y + Mul(Mul(y, a) - y, m->k1);
    const M e = x - 19661, g = x + 19661;
    const M yy = Mul(y, y);
    // The weight is 0 at the point +0.6 and 1 at -0.6; halfway between, where both distances are
    // equal, it is 2/3. The two distances cannot both be zero, so the divisor stays positive.
    const M w = KMFB_Divide(2 * (yy + Mul(e, e)), (yy + Mul(g, g)) + 2 * (yy + Mul(e, e)));
    const M hE = Mul(e, a) - e, hG = Mul(g, a) - g;
    *px = x + Mul(hE + Mul(w, hG - hE), m->k0);
}

// The scale runs from the strength at the centre to 1.0 at the rim, linearly in the squared
// radius. A strength below 1.0 reads closer to the centre and so magnifies.
void fdUpdateValueBigFace(M r2, M* x, M* y, FD_MODEL* m)
{
    *x = Mul(m->k0 + Mul(r2, 32768 - m->k0), *x);
    *y = Mul(m->k1 + Mul(r2, 32768 - m->k1), *y);
}

void fdUpdateValueLongFace(M r2, M* px, M* py, FD_MODEL* m)
{
    const M x = *px, y = *py;
    const M t = 32768 - r2;
    const M w3 = m->work[1], w5 = m->work[3];
    const M d1 = Mul(x, x) + Mul(y - w5, y - w5), d2 = Mul(x, x) + Mul(y - w3, y - w3);
    // Share of the distance to the lower-valued control point: 0 at (0, -0.8) and 1 at (0, 1.2).
    // The points differ, so the divisor is never zero. The factor h below takes both shifts to
    // zero at the rim.
    const M e = KMFB_Divide(d1, d1 + d2);
    const M h = Mul(t, m->k0);
    *px = x + Mul(Mul((e >> 2) - e + 32768, x), h);
    *py = y + Mul((e - 9830 - y) >> 1, h);
}

void fdUpdateValueAlien(M r2, M*, M* y, FD_MODEL* m)
{
    const Radius r = RadiusOf(r2);
    *y = Mul(m->k1 + Mul(r.P, 32768 - m->k1), *y);
}

// The reverse of the UpNose shift: y is read further up, so the picture moves down, and x is
// unchanged.
void fdUpdateValueFrown(M r2, M*, M* y, FD_MODEL* m)
{
    const Radius r = RadiusOf(r2);
    *y = *y - Mul(32768 - r.R, m->k1);
}

void fdUpdateValueSharpChin(M r2, M* px, M* py, FD_MODEL* m)
{
    const M x = *px, y = *py, t = 32768 - r2;
    *py = Mul(((m->k1 - Mul(r2, m->k1)) >> 3) + 32768, y);
    // The horizontal change grows with y, since 0.6 + y / 2 is 0.1 at the top and 1.1 at the
    // bottom. It uses the saved y, not the value just written through py.
    const M g = Mul(19661 + (y >> 1), t) + 32768;
    *px = x + Mul(Mul(g, x) - x, m->k0);
}

void fdUpdateValueGrit(M r2, M* px, M* py, FD_MODEL* m)
{
    const M x = *px, y = *py, t = 32768 - r2;
    // The vertical bend is the cube of this term, so it is zero on the vertical axis and at the
    // rim and strongest in between.
    const M e = Mul(m->k1, Mul(Abs(x), t));
    *py = Mul(y - Mul(Mul(e, e), e), 32768 + (Mul(t, m->k1) >> 2));
    // Moves x towards the centre line, less so near the top and bottom. The index is widened to 64
    // bits and capped at the table's last used entry, 1023.
    if (Abs(y) < 32768) {
        const M mm = Mul(32768 - Abs(y), t);
        const M p = fdPowTable_POS_1_DOT_3[std::min<M>((Abs(x) * int64_t{1000}) >> 15, 1023)];
        const M shift = Mul(Mul(m->k0, mm), p);
        *px = x > 0 ? x - shift : x + shift;
    }
}

// Scales both axes by 1 + k0 * (P - 1), keeping directions from the centre. The Pinch effect
// shares this mapping and differs in its box and centre.
void fdUpdateValueProfessor(M r2, M* x, M* y, FD_MODEL* m)
{
    const Radius r = RadiusOf(r2);
    const M s = Mul(r.P - 32768, m->k0) + 32768;
    *x = Mul(s, *x);
    *y = Mul(s, *y);
}

void fdUpdateValueGobbler(M r2, M* x, M* y, FD_MODEL* m)
{
    // The index has no floor of 50 here, unlike RadiusOf, so the scale keeps changing right up to
    // the centre.
    const M R = fdSqrtTable[std::clamp<M>((r2 * 1000) >> 15, 0, 1023)];
    *x = Mul(Mul(R, m->k0) + 32768 - m->k0, *x);
    *y = Mul(Mul(R, m->k1) + 32768 - m->k1, *y);
}

// Changes x alone. The factor is 1 + k0 * t * ((y + 0.6) / 2 - 1), so the narrowing of the source
// span is greatest towards the top and gone at the rim.
void fdUpdateValueSquare(M r2, M* px, M* py, FD_MODEL* m)
{
    const M x = *px, y = *py, t = 32768 - r2;
    *px = x + Mul(Mul((Mul(y + 19661, x) >> 1) - x, t), m->k0);
}

void fdUpdateValueWildSmile(M r2, M* px, M* py, FD_MODEL* m)
{
    const M x = *px, y = *py, t = 32768 - r2;
    // The product is zero both on the vertical axis and at the rim, so squaring it bends y at the
    // sides while the middle stays in place.
    const M c = Mul(Abs(x), t);
    *py = y + Mul(m->k1, Mul(c, c));
    if (Abs(y) < 32768) {
        const M h = Mul(32768 - Abs(y), 26214);
        *px = x - Mul(Mul(Mul(x, h), t), m->k0);
    }
}

// The same blend as the Alien mapping, applied to both axes.
void fdUpdateValueWildSad(M r2, M* x, M* y, FD_MODEL* m)
{
    const Radius r = RadiusOf(r2);
    const M s = m->k1 + Mul(32768 - m->k1, r.P);
    *x = Mul(s, *x);
    *y = Mul(s, *y);
}

void fdUpdateValueBubble(M r2, M* x, M* y, FD_MODEL* m)
{
    const M s = Mul(r2, m->k0) + 32768 - m->k0;
    *x = Mul(s, *x);
    *y = Mul(s, *y);
}

// Growth of the box: amounts W C / div (horizontal, both sides), H C / div (top, bottom);
// div 0 means none. Shrinks by W / 8 and the Pinch's H / 8 are their own kinds.
struct Distortion {
    int horizontal, top, bottom;
    enum Kind { kGrow, kShrink, kPinch } kind;
    // 1 computes the right half and mirrors it to the left, 2 computes the lower half and mirrors
    // it upwards.
    int mirror;
    FD_InitFunc init;
    FD_CenterFunc center;
    FD_UpdateFunc update;
};

// The row is the effect number minus 9, so the order is part of the interface: inserting or moving
// a row would renumber effects.
const Distortion kDistortions[15] = {
    {8, 8, 8, Distortion::kGrow, 1, fdInitUpNose, fdGetCenterDefault, fdUpdateValueUpNose},
    {0, 6, 6, Distortion::kGrow, 2, fdInitLongNose, fdGetCenterDefault, fdUpdateValueLongNose},
    {8, 4, 4, Distortion::kGrow, 1, fdInitBigFace, fdGetCenterBigFace, fdUpdateValueBigFace},
    {8, 3, 3, Distortion::kGrow, 1, fdInitLongFace, fdGetCenterLongFace, fdUpdateValueLongFace},
    {8, 8, 4, Distortion::kGrow, 1, fdInitAlien, fdGetCenterAlien, fdUpdateValueAlien},
    {8, 8, 8, Distortion::kGrow, 1, fdInitFrown, fdGetCenterDefault, fdUpdateValueFrown},
    {8, 4, 4, Distortion::kGrow, 1, fdInitSharpChin, fdGetCenterSharpChin, fdUpdateValueSharpChin},
    {0, 0, 0, Distortion::kGrow, 1, fdInitGrit, fdGetCenterGrit, fdUpdateValueGrit},
    {8, 4, 8, Distortion::kGrow, 1, fdInitProfessor, fdGetCenterProfessor, fdUpdateValueProfessor},
    {0, 8, 8, Distortion::kGrow, 1, fdInitGobbler, fdGetCenterGobbler, fdUpdateValueGobbler},
    {8, 6, 8, Distortion::kGrow, 1, fdInitSquare, fdGetCenterSquare, fdUpdateValueSquare},
    {0, 0, 0, Distortion::kGrow, 1, fdInitWildSmile, fdGetCenterWildSmile, fdUpdateValueWildSmile},
    {0, 0, 0, Distortion::kShrink, 1, fdInitWildSad, fdGetCenterWildSad, fdUpdateValueWildSad},
    {0, 0, 0, Distortion::kPinch, 1, fdInitPinch, fdGetCenterPinch, fdUpdateValueProfessor},
    {0, 0, 0, Distortion::kGrow, 1, fdInitBubble, fdGetCenterBubble, fdUpdateValueBubble},
};

// An extent of 200 at a scale of 1.0 and a divisor of 8 gives 25 pixels; fractions are cut off.
M Amount(M extent, float c, int div) { return div == 0 ? 0 : M(float(extent) * c / float(div)); }

} // namespace

// Turns the feature box in the model into the box to be warped and installs the effect's
// functions. An effect outside 9 to 23 or a null model changes nothing. The order matters: grow,
// clamp to the image, set strengths, then ask for the centre, which may read the clamped box.
void FD_GetDistortRegion(M width, M height, M effect, M level, FD_MODEL* m)
{
    if (m == nullptr || effect < 9 || effect > 23)
        return;
    const Distortion& d = kDistortions[effect - 9];
    // Effect 12 is the LongFace row; its upper levels are compressed, so 100 becomes 80.
    if (effect == 12 && level > 70)
        level = level / 10 + 70;
    // Level 50 is the reference at which growth equals the table's fraction of the box.
    const float c = float(level) / 50.0f;
    M w = m->right - m->left, h = m->bottom - m->top;
    switch (d.kind) {
    case Distortion::kGrow: {
        const M dx = Amount(w, c, d.horizontal);
        m->left -= dx;
        m->right += dx;
        m->top -= Amount(h, c, d.top);
        m->bottom += Amount(h, c, d.bottom);
        break;
    }
    case Distortion::kPinch:
        // Pinch gets taller by an eighth at each end, then falls through to lose an eighth of its
        // width on each side.
        m->top -= h / 8;
        m->bottom += h / 8;
        [[fallthrough]];
    case Distortion::kShrink:
        m->left += w / 8;
        m->right -= w / 8;
        break;
    }
    m->mirror = d.mirror;
    m->init = d.init;
    m->center = d.center;
    m->update = d.update;
    m->left = std::max<M>(m->left, 0);
    m->right = std::min(m->right, width);
    m->top = std::max<M>(m->top, 0);
    m->bottom = std::min(m->bottom, height);
    w = m->right - m->left;
    h = m->bottom - m->top;
    m->init(w, h, level, m);
    M cx = 0, cy = 0;
    m->center(&cx, &cy, m);
    // Shifts the box by the centre, rounded to the nearest pixel. A shift of 3277 with a height of
    // 200 gives 10. The centre functions return no negative shift, so the left and top edges stay
    // inside the image.
    const M L = m->left + M((int64_t(cx) * w + 32768) / 65536);
    const M T = m->top + M((int64_t(cy) * h + 32768) / 65536);
    // After the shift the box may pass the right or bottom edge, so its size is cut rather than
    // its position moved back.
    if (L + w > width)
        w = width - L;
    if (T + h > height)
        h = height - T;
    // Even edges and sizes keep two-pixel chroma pairs whole: a left of 13 with a width of 101
    // becomes 12 to 112.
    m->left = L & ~1;
    m->top = T & ~1;
    m->right = (L & ~1) + (w & ~1);
    m->bottom = (T & ~1) + (h & ~1);
}

namespace {

// The pixels of one image in rectangle coordinates.
struct View {
    MByte* p0;
    M pitch0;
    MByte* p1;
    MByte* p2;
    M pitch1, pitch2;
    M ox, oy, bpp;
    MByte* at(M col, M row) const
    {
        return p0 + intptr_t(oy + row) * pitch0 + intptr_t(ox + col) * bpp;
    }
    MByte* chroma(int plane, M col, M row) const
    {
        // Halves the absolute column, origin included, and keeps the full row, since chroma is
        // subsampled horizontally only.
        return plane == 1 ? p1 + intptr_t(oy + row) * pitch1 + (ox + col) / 2
                          : p2 + intptr_t(oy + row) * pitch2 + (ox + col) / 2;
    }
};

View ViewOf(const OFFSCREEN* img, M bpp, M ox, M oy)
{
    View v{};
    v.ox = ox;
    v.oy = oy;
    v.bpp = bpp;
    if (img->u32PixelArrayFormat == 11) {
        v.p0 = static_cast<MByte*>(img->pixelArray.planar.pPixelArray[0]);
        v.p1 = static_cast<MByte*>(img->pixelArray.planar.pPixelArray[1]);
        v.p2 = static_cast<MByte*>(img->pixelArray.planar.pPixelArray[2]);
        v.pitch0 = img->pixelArray.planar.lLinebytesArray[0];
        v.pitch1 = img->pixelArray.planar.lLinebytesArray[1];
        v.pitch2 = img->pixelArray.planar.lLinebytesArray[2];
        // The planar luma plane has one byte per pixel, so the caller's pixel size is replaced.
        v.bpp = 1;
    } else {
        v.p0 = static_cast<MByte*>(img->pixelArray.chunky.pPixel);
        v.pitch0 = img->pixelArray.chunky.lLineBytes;
    }
    return v;
}

inline int Vertical(int top, int bottom, M ty)
{
    return top + int((int64_t(bottom - top) * ty) >> 15);
}

// One sample: columns c0, c1 and rows r0, r1 of the source with fractions tx, ty, into
// destination pixel (dc, dr).
void Sample(const View& s, const View& d, M format, M c0, M c1, M r0, M r1, M tx, M ty, M dc, M dr)
{
    switch (format) {
    case 7:
    case 3:
    case 4: {
        const int lumaByte = format == 7 ? 1 : 0, chromaByte = 1 - lumaByte;
        MByte* out = d.at(dc, dr);
        out[lumaByte] = MByte(kmfbBilinear(s.at(c0, r0)[lumaByte], s.at(c1, r0)[lumaByte],
            s.at(c0, r1)[lumaByte], s.at(c1, r1)[lumaByte], tx, ty));
        // Parity is taken from the absolute image column, and the odd pixel writes both chroma
        // bytes of its pair.
        if ((d.ox + dc) & 1) {
            const int v0 = Vertical(s.at(c0, r0)[chromaByte], s.at(c0, r1)[chromaByte], ty);
            const int v1 = Vertical(s.at(c1, r0)[chromaByte], s.at(c1, r1)[chromaByte], ty);
            // Neighbouring source columns carry different chroma components. When c0 is odd its
            // byte is the second component, so the two values are exchanged to keep the components
            // in their places.
            const bool c0Even = ((s.ox + c0) & 1) == 0;
            out[chromaByte - 2] = MByte(c0Even ? v0 : v1); // the pair's first chroma
            out[chromaByte] = MByte(c0Even ? v1 : v0);
        }
        break;
    }
    case 1:
    case 5: {
        MByte* out = d.at(dc, dr);
        for (int k = 0; k < 3; ++k)
            out[k] = MByte(kmfbBilinear(
                s.at(c0, r0)[k], s.at(c1, r0)[k], s.at(c0, r1)[k], s.at(c1, r1)[k], tx, ty));
        break;
    }
    case 2:
    case 6: {
        const auto word = [&](M c, M r) {
            const MByte* p = s.at(c, r);
            return unsigned{zjx::load_le16(p)};
        };
        const unsigned a = word(c0, r0), b = word(c1, r0), c = word(c0, r1), e = word(c1, r1);
        // Channels are widened to an 8-bit scale before blending, so the fraction survives until
        // the rounding below.
        const auto channel = [&](int shift, unsigned mask, int scale) {
            return kmfbBilinear(int((a >> shift) & mask) * scale, int((b >> shift) & mask) * scale,
                int((c >> shift) & mask) * scale, int((e >> shift) & mask) * scale, tx, ty);
        };
        int lo = channel(0, 31, 8), mid = channel(5, 63, 4), hi = channel(11, 31, 8);
        // Rounds to the nearest 5-bit step: 20 has bit 4 set, becomes 28 and is stored as 3, while
        // 19 is stored as 2. The 6-bit channel does the same with steps of 4, and the cap prevents
        // a carry into the next field.
        lo = std::min(255, lo + ((lo & 4) ? 8 : 0));
        hi = std::min(255, hi + ((hi & 4) ? 8 : 0));
        mid = std::min(255, mid + ((mid & 2) ? 4 : 0));
        const unsigned w
            = unsigned(lo >> 3) | (unsigned(mid >> 2) << 5) | (unsigned(hi >> 3) << 11);
        MByte* out = d.at(dc, dr);
        out[0] = MByte(w);
        out[1] = MByte(w >> 8);
        break;
    }
    case 11: {
        *d.at(dc, dr) = MByte(
            kmfbBilinear(*s.at(c0, r0), *s.at(c1, r0), *s.at(c0, r1), *s.at(c1, r1), tx, ty));
        // Chroma comes from the pair containing c0 and is blended between rows only.
        if ((d.ox + dc) & 1)
            for (int plane = 1; plane <= 2; ++plane)
                *d.chroma(plane, dc, dr)
                    = MByte(Vertical(*s.chroma(plane, c0, r0), *s.chroma(plane, c0, r1), ty));
        break;
    }
    default:
        break;
    }
}

bool Handled(M format) { return format == 11 || (format >= 1 && format <= 7); }

} // namespace

// Walks the destination box, maps each pixel inside the inscribed ellipse through the effect and
// samples the source there. An invalid size, an unhandled format or a model without a mapping
// returns MOK with nothing drawn. Skipped pixels keep what the destination already holds.
MRESULT FD_CallForModel(MHandle, FD_MODEL* m, const OFFSCREEN* src, const OFFSCREEN* dst, M bpp,
    M ox, M oy, M w, M h, M, M, M format, KMFB_FNPROGRESS_EXP, MDWord)
{
    if (m == nullptr || m->update == nullptr || w <= 0 || h <= 0 || !Handled(format))
        return MOK;
    const View s = ViewOf(src, bpp, ox, oy), d = ViewOf(dst, bpp, ox, oy);
    // The box spans 65536 units, from -1 to 1 in Q15, whatever its size. The inverses turn units
    // back into pixels: a width of 200 has a step of 327, and its inverse is about 100 in Q15, the
    // half-width.
    const M stepX = 65536 / w, stepY = 65536 / h;
    const M hx = KMFB_Inverse(stepX), hy = KMFB_Inverse(stepY);
    const M mode = m->mirror;
    const M i0 = mode == 1 ? w / 2 : 0, j0 = mode == 2 ? h / 2 : 0;
    // A mirrored axis starts half a step from the centre, so the two halves meet without sharing a
    // centre sample; the other axis starts at the edge, -1.0.
    const M x0 = mode == 1 ? stepX / 2 : -32768, y0 = mode == 2 ? stepY / 2 : -32768;
    M y = y0;
    for (M j = j0; j < h; ++j, y += stepY) {
        M x = x0;
        for (M i = i0; i < w; ++i, x += stepX) {
            const M r2 = Mul(x, x) + Mul(y, y);
            // Keeps the squared radius below 32768, as RadiusOf requires, and leaves the corners
            // untouched.
            if (r2 >= 32768)
                continue;
            // The mapping overwrites its arguments, so it works on copies and the loop's own
            // coordinates stay intact.
            M mx = x, my = y;
            m->update(r2, &mx, &my, m);
            M col, row;
            int64_t X, Y;
            // On a mirrored axis the result is measured from the middle of the box, on the other
            // from its edge. The shift rounds down, so the fraction masked out later is never
            // negative even for a negative X.
            if (mode == 1) {
                X = (int64_t(mx) * hx) >> 15;
                col = w / 2 + M(X >> 15);
            } else {
                X = (int64_t(mx + 32768) * hx) >> 15;
                col = M(X >> 15);
            }
            if (mode == 2) {
                Y = (int64_t(my) * hy) >> 15;
                row = h / 2 + M(Y >> 15);
            } else {
                Y = (int64_t(my + 32768) * hy) >> 15;
                row = M(Y >> 15);
            }
            // The sampler reads one column and one row further, so the last of each is excluded.
            if (col < 0 || col > w - 2 || row < 0 || row > h - 2)
                continue;
            const M tx = M(X & 32767), ty = M(Y & 32767);
            Sample(s, d, format, col, col + 1, row, row + 1, tx, ty, i, j);
            // Reflects the source position about w / 2. With a width of 100, column 60 and
            // fraction 0.25, position 60.25 becomes 39.75, which is columns 39 and 40 with
            // fraction 0.75. The second column is capped at the last one.
            if (mode == 1)
                Sample(s, d, format, w - 1 - col, std::min(w - col, w - 1), row, row + 1,
                    32768 - tx, ty, w - 1 - i, j);
            else if (mode == 2)
                Sample(s, d, format, col, col + 1, h - 1 - row, std::min(h - row, h - 1), tx,
                    32768 - ty, i, h - 1 - j);
        }
    }
    return MOK;
}

// Builds a rectangle scaled by the distance between two points. For (100, 50) and (150, 50) with
// scales 2.2 and 1.2 it is 110 by 60, from 70 to 180 and 20 to 80. It extends right from p, so p
// should be the left point; ox and oy shift it by fractions of its own size.
void FD_CalcPairRect(
    const KMFB_POINT* p, const KMFB_POINT* q, float sx, float sy, float ox, float oy, FD_RECTF* out)
{
    const float dx = float(p->x - q->x), dy = float(p->y - q->y);
    const float dist = float(std::sqrt(double(dx * dx + dy * dy)));
    const float w = dist * sx, h = dist * sy;
    out->left = float(p->x) - (w - dist) / 2 + ox * w;
    out->top = float(p->y) - h / 2 + oy * h;
    out->right = out->left + w;
    out->bottom = out->top + h;
}

// Fills three rectangles, so `out` needs room for three: one for each of the first two pairs, and
// one beneath them built from midpoints between those pairs and the last two points.
void FD_CalcBubbleRect(const KMFB_POINT* a, const KMFB_POINT* b, const KMFB_POINT* c,
    const KMFB_POINT* d, const KMFB_POINT* e, const KMFB_POINT* f, FD_RECTF* out)
{
    FD_CalcPairRect(a, b, 2.2f, 1.2f, 0, 0, &out[0]);
    FD_CalcPairRect(c, d, 2.2f, 1.2f, 0, 0, &out[1]);
    // Overlapping rectangles are cut at the middle of the overlap: edges at 180 and 170 both
    // become 175.
    if (out[0].right > out[1].left)
        out[0].right = out[1].left = (out[0].right + out[1].left) * 0.5f;
    const KMFB_POINT m1 = {(b->x + e->x) / 2, (b->y + e->y) / 2};
    const KMFB_POINT m2 = {(c->x + f->x) / 2, (c->y + f->y) / 2};
    FD_CalcPairRect(&m1, &m2, 1.2f, 2.2f, 0, 0, &out[2]);
    // The third rectangle starts below both others and ends no lower than the mean height of the
    // last two points, so it must be trimmed after the first two are final.
    out[2].top = std::max({out[2].top, out[0].bottom, out[1].bottom});
    out[2].bottom = std::min(out[2].bottom, float(e->y + f->y) * 0.5f);
}
