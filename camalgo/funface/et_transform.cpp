// Warp transform of the funny-face engine: a field-morphing warp over a region's point and line
// pairs, with a border weight that pins the region's edges. The mapping runs on a two-pixel grid;
// the pixels in between take the mean of their neighbours' source positions.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kmfb.h"
#include "kmfb_internal.h"
#include "mmem.h"

namespace {

using M = MLong;

// Saturates instead of wrapping, so a distance or weight sum too large for 32 bits stays at the
// largest value and keeps its sign.
inline M Clamp32(int64_t v) { return M(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Squared distance of a Q15 offset in pixels times 32, plus 128.
inline M DistanceTerm(M dx, M dy)
{
    // An offset of one pixel (32768) becomes 1024 here, and 1024 * 1024 >> 15 is 32, so one pixel
    // away gives 160 in total. The constant 128 keeps the term above zero, which lets WeightOf
    // invert it even at the control point itself.
    const int64_t a = dx >> 5, b = dy >> 5;
    return Clamp32(((a * a) >> 15) + ((b * b) >> 15) + 128);
}

inline M WeightOf(M g)
{
    // The table has one entry per 4096 steps, so a term of 40960 reads entry 10 and the upper
    // bound reads entry 1023. Below 32768 those steps are too coarse for a reciprocal, and the
    // exact inverse is computed instead.
    return g >= 32768 && g <= 0x3FFFFF ? inverseTable1[g >> 12] : KMFB_Inverse(g);
}

bool Inside(const ET_TRANSFORM* t, M X, M Y)
{
    // The upper bounds guarantee that column + 1 and row + 1 exist: in a source 100 wide, X must
    // be below 99 << 15, so the column is at most 98. Positions in the first column or row also
    // fail and take the nearest pixel.
    return X >= 32768 && Y >= 32768 && X < t->limitX - 32768 && Y < t->limitY - 32768;
}

// Nearest source pixel of a position outside the bilinear area.
void Nearest(const ET_TRANSFORM* t, M X, M Y, M* c, M* r)
{
    *c = std::min(std::max<M>(X, 0), t->limitX - 1) >> 15;
    *r = std::min(std::max<M>(Y, 0), t->limitY - 1) >> 15;
}

} // namespace

// `out` addresses the two bytes of destination pixel `column`, luma in the second. Chroma is
// shared by two pixels, so it is written when the odd pixel of a pair is sampled; an even pixel
// leaves its chroma byte for its right-hand neighbour to fill.
extern "C" ZJX_EXPORT void ET_SamplePixelUYVY(const ET_TRANSFORM* t, M X, M Y, MByte* out, M column)
{
    const MByte* s = t->src0;
    const M pitch = t->srcPitch0;
    M c, r;
    if (Inside(t, X, Y)) {
        c = X >> 15;
        r = Y >> 15;
        const MByte* a = s + intptr_t(r) * pitch + 2 * c;
        out[1] = MByte(kmfbBilinear(a[1], a[3], a[pitch + 1], a[pitch + 3], X & 32767, Y & 32767));
    } else {
        Nearest(t, X, Y, &c, &r);
        out[1] = s[intptr_t(r) * pitch + 2 * c + 1];
    }
    // Chroma is copied from the nearest source pair without interpolation. Clearing the low bit of
    // the column finds the pair's start, so column 5 reads the pair at column 4, and both chroma
    // bytes keep their order whether the source column is odd or even.
    if (column & 1) {
        const MByte* pair = s + intptr_t(r) * pitch + 2 * (c & ~1);
        out[-2] = pair[0];
        out[0] = pair[2];
    }
}

// Same contract as ET_SamplePixelUYVY with luma in the first byte, except that inside the bilinear
// area chroma is blended between the two rows.
extern "C" ZJX_EXPORT void ET_SamplePixelYUYV(const ET_TRANSFORM* t, M X, M Y, MByte* out, M column)
{
    const MByte* s = t->src0;
    const M pitch = t->srcPitch0;
    if (Inside(t, X, Y)) {
        const M c = X >> 15, r = Y >> 15, ty = Y & 32767;
        const MByte* a = s + intptr_t(r) * pitch + 2 * c;
        out[0] = MByte(kmfbBilinear(a[0], a[2], a[pitch], a[pitch + 2], X & 32767, ty));
        if (column & 1) {
            const MByte* pair = s + intptr_t(r) * pitch + 2 * (c & ~1);
            // Byte 1 of the source pair goes to out[-1], which belongs to the even pixel on the
            // left, and byte 3 to out[1]. The blend is vertical only, because the horizontal
            // neighbour of a chroma byte is the other chroma component.
            for (int k : {1, 3}) {
                const int top = pair[k], bottom = pair[pitch + k];
                out[k - 2] = MByte(top + int((int64_t(bottom - top) * ty) >> 15));
            }
        }
    } else {
        M c, r;
        Nearest(t, X, Y, &c, &r);
        const MByte* pair = s + intptr_t(r) * pitch + 2 * (c & ~1);
        out[0] = s[intptr_t(r) * pitch + 2 * c];
        if (column & 1) {
            out[-1] = pair[1];
            out[1] = pair[3];
        }
    }
}

// Fills a luma, plane 1, plane 2 triple rather than the image, so the caller can hold rows back
// and write them later with ET_WritePlanarRun. Both branches must set the column and row, since
// the chroma lookup below uses them.
extern "C" ZJX_EXPORT void ET_SamplePixelPlanar(const ET_TRANSFORM* t, M X, M Y, MByte* triple)
{
    M c, r;
    if (Inside(t, X, Y)) {
        c = X >> 15;
        r = Y >> 15;
        const MByte* a = t->src0 + intptr_t(r) * t->srcPitch0 + c;
        triple[0] = MByte(
            kmfbBilinear(a[0], a[1], a[t->srcPitch0], a[t->srcPitch0 + 1], X & 32767, Y & 32767));
    } else {
        Nearest(t, X, Y, &c, &r);
        triple[0] = t->src0[intptr_t(r) * t->srcPitch0 + c];
    }
    // The chroma planes are half as wide as luma but have a line for each luma row, so the column
    // is halved and the row is not.
    triple[1] = t->src1[intptr_t(r) * t->srcPitch1 + c / 2];
    triple[2] = t->src2[intptr_t(r) * t->srcPitch2 + c / 2];
}

// Writes pixel pairs of triples (columns `column` on) to the planes: both lumas, and U and V of
// the pair from its second pixel's triple.
extern "C" ZJX_EXPORT void ET_WritePlanarRun(
    const MByte* triples, M count, MByte* const* planes, const M* pitches, M column, M row)
{
    for (M i = 0; i < count; ++i) {
        const M x = column + i;
        planes[0][intptr_t(row) * pitches[0] + x] = triples[3 * i];
        // The odd pixel decides the pair's chroma. A run should therefore start on an even column
        // and hold an even count; otherwise a pair at its edge gets luma without new chroma.
        if (x & 1) {
            planes[1][intptr_t(row) * pitches[1] + x / 2] = triples[3 * i + 1];
            planes[2][intptr_t(row) * pitches[2] + x / 2] = triples[3 * i + 2];
        }
    }
}

// Returns a zeroed structure, or null when the allocation fails. It still needs ET_InitTransform
// before use.
ET_TRANSFORM* ET_CreateTransform(MHandle arena)
{
    auto* t = static_cast<ET_TRANSFORM*>(MMemAlloc(arena, sizeof(ET_TRANSFORM)));
    if (t != nullptr)
        std::memset(t, 0, sizeof *t);
    return t;
}

// Frees the structure alone; the pixel planes it points to stay with their images. Clearing the
// caller's pointer makes a second call do nothing.
void ET_DestroyTransform(MHandle arena, ET_TRANSFORM** transform)
{
    if (transform == nullptr || *transform == nullptr)
        return;
    MMemFree(arena, *transform);
    *transform = nullptr;
}

// Borrows the pixel pointers of both images, which must outlive the transform. The region box
// starts as the whole source, so ET_SetRegionBox has to come after this call, not before it. Edges
// are kept in pixels and in Q15, and the shift by 15 needs sizes below 65536.
void ET_InitTransform(ET_TRANSFORM* t, const OFFSCREEN* s, const OFFSCREEN* d, M ox, M oy)
{
    const M w = s->i32Width, h = s->i32Height;
    t->left = t->top = 0;
    t->right = w;
    t->bottom = h;
    t->qLeft = t->qTop = 0;
    t->qRight = w << 15;
    t->qBottom = h << 15;
    t->limitX = w << 15;
    t->limitY = h << 15;
    t->format = s->u32PixelArrayFormat;
    t->offsetX = ox;
    t->offsetY = oy;
    t->dstWidth = d->i32Width;
    t->dstHeight = d->i32Height;
    const bool planar = t->format == 10 || t->format == 11;
    const auto& sp = s->pixelArray.planar;
    const auto& dp = d->pixelArray.planar;
    t->src0 = static_cast<MByte*>(planar ? sp.pPixelArray[0] : s->pixelArray.chunky.pPixel);
    t->srcPitch0 = planar ? sp.lLinebytesArray[0] : s->pixelArray.chunky.lLineBytes;
    t->dst0 = static_cast<MByte*>(planar ? dp.pPixelArray[0] : d->pixelArray.chunky.pPixel);
    t->dstPitch0 = planar ? dp.lLinebytesArray[0] : d->pixelArray.chunky.lLineBytes;
    t->src1 = planar ? static_cast<MByte*>(sp.pPixelArray[1]) : nullptr;
    t->srcPitch1 = planar ? sp.lLinebytesArray[1] : 0;
    t->dst1 = planar ? static_cast<MByte*>(dp.pPixelArray[1]) : nullptr;
    t->dstPitch1 = planar ? dp.lLinebytesArray[1] : 0;
    // Format 10 gets two planes and format 11 three; pointers and pitches that a format does not
    // use are null and zero.
    const bool three = t->format == 11;
    t->src2 = three ? static_cast<MByte*>(sp.pPixelArray[2]) : nullptr;
    t->srcPitch2 = three ? sp.lLinebytesArray[2] : 0;
    t->dst2 = three ? static_cast<MByte*>(dp.pPixelArray[2]) : nullptr;
    t->dstPitch2 = three ? dp.lLinebytesArray[2] : 0;
}

// Sets both forms of the box together, because ET_DoTransform walks the pixel edges while
// ET_MapPoint measures border distance from the Q15 ones. The sampling limits stay at the full
// image, so a warped position may read source pixels outside the box.
void ET_SetRegionBox(ET_TRANSFORM* t, const KMFB_RECT* r)
{
    t->left = r->left;
    t->top = r->top;
    t->right = r->right;
    t->bottom = r->bottom;
    t->qLeft = r->left << 15;
    t->qTop = r->top << 15;
    t->qRight = r->right << 15;
    t->qBottom = r->bottom << 15;
}

void ET_InitPointPairAA(ET_POINTPAIR_AA* a, const ET_POINTPAIR* p)
{
    *a = {
        p->sx << 15, p->sy << 15, p->tx << 15, p->ty << 15, p->sx - p->tx, p->sy - p->ty, nullptr};
}

// Precomputes what ET_MapPoint needs per line. The target line gives the coordinates along and
// across, and the source line turns them back into a position. Returns 0 for a line that cannot be
// used, and then most fields are unset.
MLong ET_InitLinePairAA(ET_LINEPAIR_AA* a, const ET_LINEPAIR* l)
{
    a->next = nullptr;
    const M px = l->s2x - l->s1x, py = l->s2y - l->s1y;
    const M qx = l->t2x - l->t1x, qy = l->t2y - l->t1y;
    const M lp = KMFB_LENTH(px << 15, py << 15), lq = KMFB_LENTH(qx << 15, qy << 15);
    const int64_t sx = int64_t(qx << 15) >> 3, sy = int64_t(qy << 15) >> 3;
    const M n = Clamp32(((sx * sx) >> 15) + ((sy * sy) >> 15));
    if (lp == 0 || lq == 0 || n == 0)
        return 0; // a line of no length has no direction to follow
    a->sNormX = KMFB_Divide(-(py << 15), lp);
    a->sNormY = KMFB_Divide(px << 15, lp);
    // Scaled so that the dot product with a whole-pixel offset reaches 0x80000 at the line's end.
    // For a horizontal line of 10 pixels, 327680 over 51200 is 6.4, or 209715 in Q15; a quarter of
    // that is 52428, and ten pixels along give 524280, just under 524288.
    a->projX = KMFB_Divide(qx << 15, n) >> 2;
    a->projY = KMFB_Divide(qy << 15, n) >> 2;
    a->tNormX = KMFB_Divide(-(qy << 15), lq);
    a->tNormY = KMFB_Divide(qx << 15, lq);
    a->px = px;
    a->py = py;
    a->p1x = l->s1x << 15;
    a->p1y = l->s1y << 15;
    a->p2x = l->s2x << 15;
    a->p2y = l->s2y << 15;
    a->q1x = l->t1x << 15;
    a->q1y = l->t1y << 15;
    a->q2x = l->t2x << 15;
    a->q2y = l->t2y << 15;
    return 1;
}

void ET_DestroyPointPairAA(MHandle arena, ET_POINTPAIR_AA** list)
{
    if (list != nullptr)
        kmfbFreeList(arena, list);
}

void ET_DestroyLinePairAA(MHandle arena, ET_LINEPAIR_AA** list)
{
    if (list != nullptr)
        kmfbFreeList(arena, list);
}

// Maps a destination position back to the source position it is sampled from. Each pair proposes a
// displacement, and the result is their mean weighted by inverse squared distance, so near pairs
// dominate. With both lists empty the sums are zero and the position maps to itself.
void ET_MapPoint(const ET_TRANSFORM* t, const ET_POINTPAIR_AA* points, const ET_LINEPAIR_AA* lines,
    M* outX, M* outY, M X, M Y)
{
    int64_t sx = 0, sy = 0, sw = 0;
    for (const ET_POINTPAIR_AA* p = points; p != nullptr; p = p->next) {
        const M w = WeightOf(DistanceTerm(X - p->tx, Y - p->ty));
        sx += int64_t(w) * p->dx;
        sy += int64_t(w) * p->dy;
        sw += w;
    }
    for (const ET_LINEPAIR_AA* l = lines; l != nullptr; l = l->next) {
        // Offsets are taken in whole pixels, which keeps the products below in range; the caller
        // passes whole-pixel grid positions.
        const M ex = (X - l->q1x) >> 15, ey = (Y - l->q1y) >> 15;
        const M v = l->projX * ex + l->projY * ey;
        const M u = l->tNormX * ex + l->tNormY * ey;
        const M tt = v >> 4;
        M g;
        // Distance is measured to the line's start before it, to its end beyond it, and
        // perpendicular to it in between. The limit sits 16 above the end value 0x80000.
        if (v < 0)
            g = DistanceTerm(X - l->q1x, Y - l->q1y);
        else if (v < 0x80010)
            g = Clamp32(((int64_t(u >> 5) * (u >> 5)) >> 15) + 128);
        else
            g = DistanceTerm(l->q2x - X, l->q2y - Y);
        const M w = WeightOf(g);
        // Rebuilds the point relative to the source line: the same fraction along it, with tt in
        // Q15, and the same distance in pixels across it. The offset is therefore not stretched
        // when the two lines differ in length.
        const int64_t propX
            = int64_t(l->p1x) + int64_t(tt) * l->px + ((int64_t(u) * l->sNormX) >> 15);
        const int64_t propY
            = int64_t(l->p1y) + int64_t(tt) * l->py + ((int64_t(u) * l->sNormY) >> 15);
        sx += int64_t(w) * ((propX - X) >> 15);
        sy += int64_t(w) * ((propY - Y) >> 15);
        sw += w;
    }
    // The border weight enters the denominator alone, acting as a pair with zero displacement. Its
    // base of 2052 also keeps the divisor positive when there are no pairs.
    int64_t border = 2052;
    // Edges 256 pixels or more away add nothing, and a position beyond an edge counts as lying on
    // it.
    for (const M distance : {X - t->qLeft, t->qRight - X, Y - t->qTop, t->qBottom - Y})
        if (distance <= 0x7FFFFF)
            border += weightTable[std::max<M>(distance, 0) >> 15];
    const M denominator = Clamp32(sw + border);
    *outX = X + KMFB_Divide(Clamp32(sx), denominator);
    *outY = Y + KMFB_Divide(Clamp32(sy), denominator);
}

// Copies row by row, so the two pitches may differ and padding bytes in the destination stay as
// they were.
void ET_MemCopy2D(MByte* d, M dPitch, const MByte* s, M sPitch, M bytesPerRow, M rows)
{
    for (M r = 0; r < rows; ++r)
        MMemCpy(d + intptr_t(r) * dPitch, s + intptr_t(r) * sPitch, bytesPerRow);
}

// Writes the warped region into the destination while reading the source, so the two must not
// share pixels. Returns 0 when a pair cannot be allocated. The box is inset by a few pixels, and
// destination pixels outside that inset are not touched.
M ET_DoTransform(MHandle arena, ET_TRANSFORM* t, ET_REGION* region, KMFB_FNPROGRESS_EXP callback,
    MDWord userData)
{
    ET_POINTPAIR_AA* points = nullptr;
    ET_LINEPAIR_AA* lines = nullptr;
    for (const ET_POINTPAIR* p = region != nullptr ? region->points : nullptr; p != nullptr;
         p = p->next) {
        auto* a = static_cast<ET_POINTPAIR_AA*>(MMemAlloc(arena, sizeof(ET_POINTPAIR_AA)));
        if (a == nullptr) {
            ET_DestroyPointPairAA(arena, &points);
            return 0;
        }
        ET_InitPointPairAA(a, p);
        // Prepending reverses the list, which does not matter because ET_MapPoint sums over it in
        // integers.
        a->next = points;
        points = a;
    }
    for (const ET_LINEPAIR* l = region != nullptr ? region->lines : nullptr; l != nullptr;
         l = l->next) {
        auto* a = static_cast<ET_LINEPAIR_AA*>(MMemAlloc(arena, sizeof(ET_LINEPAIR_AA)));
        if (a == nullptr) {
            ET_DestroyPointPairAA(arena, &points);
            ET_DestroyLinePairAA(arena, &lines);
            return 0;
        }
        // A line without length is dropped and the rest of the region still applies.
        if (ET_InitLinePairAA(a, l) == 0) {
            MMemFree(arena, a);
            continue;
        }
        a->next = lines;
        lines = a;
    }

    // Both ends are made even so that chroma pairs stay whole. A box from 0 to 100 gives 2 and 96,
    // hence 95 columns; the in-between rows and planar runs use the first 94, which are 47 full
    // pairs.
    const M x0 = (t->left + 3) & ~1, xEnd = (t->right - 3) & ~1;
    const M yFirst = t->top + 3, yLast = t->bottom - 3;
    const M columns = xEnd >= x0 ? xEnd - x0 + 1 : 0;
    const bool planar = t->format == 11;
    const M rowWords = 4 * std::max<M>(columns, 1);
    // Mapped positions of the current and previous computed rows (X, Y per column), and for
    // planar images the triples of the in-between row, this computed row and the one before.
    const M bytes = rowWords * 4 + (planar ? 9 * std::max<M>(columns, 1) : 0);
    auto* buffer
        = columns > 0 && yLast >= yFirst ? static_cast<M*>(MMemAlloc(arena, bytes)) : nullptr;
    if (buffer != nullptr) {
        M* current = buffer;
        M* previous = buffer + 2 * columns;
        MByte* triples = reinterpret_cast<MByte*>(buffer + rowWords);
        MByte* between = triples;
        MByte* thisRow = triples + 3 * columns;
        MByte* lastRow = triples + 6 * columns;
        MByte* planes[3] = {t->dst0, t->dst1, t->dst2};
        const M pitches[3] = {t->dstPitch0, t->dstPitch1, t->dstPitch2};
        const M total = yLast - yFirst + 1;
        const auto sample = [&](M X, M Y, M x, M y, MByte* triple) {
            // Grid positions are in source coordinates; subtracting the offset gives the
            // destination pixel, whose column parity decides when chroma is written.
            const M dc = x - t->offsetX, dr = y - t->offsetY;
            if (planar) {
                ET_SamplePixelPlanar(t, X, Y, triple);
                return;
            }
            MByte* out = t->dst0 + intptr_t(dr) * t->dstPitch0 + 2 * dc;
            if (t->format == 3 || t->format == 4)
                ET_SamplePixelYUYV(t, X, Y, out, dc);
            else
                ET_SamplePixelUYVY(t, X, Y, out, dc);
        };
        M k = 0;
        for (M y = yFirst; y <= yLast; y += 2, ++k) {
            for (M x = x0; x <= xEnd; x += 2) {
                M X, Y;
                ET_MapPoint(t, points, lines, &X, &Y, x << 15, y << 15);
                const M i = x - x0;
                current[2 * i] = X;
                current[2 * i + 1] = Y;
                sample(X, Y, x, y, thisRow + 3 * i);
                // The column between needs both computed neighbours, so it is filled once the
                // right-hand one is known. Its position is stored too, as the in-between row
                // averages every column.
                if (x > x0) {
                    const M mx = (current[2 * (i - 2)] + X) >> 1,
                            my = (current[2 * (i - 2) + 1] + Y) >> 1;
                    current[2 * (i - 1)] = mx;
                    current[2 * (i - 1) + 1] = my;
                    sample(mx, my, x - 1, y, thisRow + 3 * (i - 1));
                }
            }
            // From the second computed row on, `previous` holds valid positions and the skipped
            // row y - 1 can be averaged.
            if (k > 0) {
                for (M i = 0; i < std::max<M>(columns - 1, 0); ++i)
                    sample((current[2 * i] + previous[2 * i]) >> 1,
                        (current[2 * i + 1] + previous[2 * i + 1]) >> 1, x0 + i, y - 1,
                        between + 3 * i);
                if (planar) {
                    // The computed row before and the row in between, one computed row late.
                    ET_WritePlanarRun(
                        lastRow, columns - 1, planes, pitches, x0 - t->offsetX, y - 2 - t->offsetY);
                    ET_WritePlanarRun(
                        between, columns - 1, planes, pitches, x0 - t->offsetX, y - 1 - t->offsetY);
                }
            }
            // Swapping pointers makes this row the previous one without copying; it must come
            // after the in-between row has used both.
            std::swap(current, previous);
            std::swap(thisRow, lastRow);
            // Each computed row stands for two image rows, hence 200. With 101 rows the last value
            // is 200 * 50 / 101 = 99, leaving 100 for the final call. A non-zero answer stops the
            // rows, and the cleanup below still runs.
            if (callback != nullptr && callback((200 * k) / total, 0, userData) != 0)
                break;
        }
        MMemFree(arena, buffer);
    }
    if (callback != nullptr)
        (void)callback(100, 0, userData);
    ET_DestroyPointPairAA(arena, &points);
    ET_DestroyLinePairAA(arena, &lines);
    return 1;
}
