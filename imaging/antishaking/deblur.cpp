// The deblur filter pass and the anti-shaking interface. The pass smooths luma and chroma
// towards local means in flat areas of a packed 4:2:2 image, two rows at a time, with rolling
// window sums over every second line, and maps every output pixel through the engine's tables.
// The interface builds the tables once from the image and a reference and runs the pass over
// packed images directly and over planar images through a packed band buffer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "antishaking.h"
#include "antishaking_tables.h"
#include "mmem.h"
#include "pixmora/antishaking.h"

namespace {

// Byte offsets of the four samples inside one 4-byte pixel pair. Passing the layout as data lets
// the same loops serve both packings: in kUyvy Cb sits at byte 0 and the first luma at byte 1, in
// kYuyv the first luma comes first.
struct Order {
    int y0, u, y1, v;
};
const Order kUyvy{1, 0, 3, 2};
const Order kYuyv{0, 1, 2, 3};

// Line sums of one line in either byte order.
void LineSums(const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width, const Order& o)
{
    // The lambdas below repeat the edge sample for positions outside the line, so the first and
    // last blocks still add four samples each and the means need no special divisor.
    const MLong pairs = width / 2;
    auto Y = [&](MLong x) {
        if (x < 0)
            x = 0;
        if (x >= width)
            x = width - 1;
        return MLong(line[4 * (x / 2) + ((x & 1) ? o.y1 : o.y0)]);
    };
    auto C = [&](MLong k) {
        if (k < 0)
            k = 0;
        if (k >= pairs)
            k = pairs - 1;
        // Cb goes in the low 16 bits and Cr in the high 16. One line adds at most 4 x 255 = 1020
        // to a half and a window of four lines at most 4080, so a half never carries into the
        // other.
        return MLong(line[4 * k + o.u]) | (MLong(line[4 * k + o.v]) << 16);
    };
    for (MLong j = 0; 4 * j < width; ++j) {
        // Both luma sums have four samples, but h4 takes the block's own four pixels while h8
        // takes every second pixel over a wider span: for j = 2, h4 adds pixels 8 to 11 and h8
        // adds pixels 6, 8, 10 and 12.
        h4[j] = Y(4 * j) + Y(4 * j + 1) + Y(4 * j + 2) + Y(4 * j + 3);
        h8[j] = Y(4 * j - 2) + Y(4 * j) + Y(4 * j + 2) + Y(4 * j + 4);
    }
    for (MLong m = 0; 8 * m < width; ++m)
        c8[m] = C(4 * m - 2) + C(4 * m) + C(4 * m + 2) + C(4 * m + 4);
}

// Luma sums have one entry per 4 pixels and chroma sums one per 8, both rounded up: width 640
// gives 160 blocks and 80 groups, so blocks 2m and 2m + 1 share chroma group m.
MLong Blocks(MLong width) { return (width + 3) / 4; }
MLong Groups(MLong width) { return (width + 7) / 8; }

// Lookup tables of the output mapping. Chroma depends on brightness: the 256-entry row for the
// pixel's luma is applied first, then the channel's own map. Both indices must lie in 0 to 255,
// which holds for samples, window means and blends of the two.
struct Tables {
    const MByte* luma;
    const MByte* chroma;
    const MByte* cbMap;
    const MByte* crMap;
    MByte cb(MLong y, MLong c) const { return cbMap[chroma[y * 256 + c]]; }
    MByte cr(MLong y, MLong c) const { return crMap[chroma[y * 256 + c]]; }
};

// A pixel pair in a row: its four bytes in the order's places.
struct Pair {
    MLong y0, u, y1, v;
};
Pair Read(const MByte* row, MLong k, const Order& o)
{
    const MByte* p = row + 4 * k;
    return {p[o.y0], p[o.u], p[o.y1], p[o.v]};
}
void Write(MByte* row, MLong k, const Order& o, MByte y0, MByte y1, MByte u, MByte v)
{
    MByte* p = row + 4 * k;
    p[o.y0] = y0;
    p[o.y1] = y1;
    p[o.u] = u;
    p[o.v] = v;
}

// Rows the filter can't centre a window on take this path, so they still get the same tone mapping
// as filtered rows. The first luma of a pair selects the table row for both chroma samples.
void MapRowPlain(const MByte* src, MByte* dst, MLong width, const Order& o, const Tables& t)
{
    for (MLong k = 0; k < width / 2; ++k) {
        const Pair p = Read(src, k, o);
        Write(dst, k, o, t.luma[p.y0], t.luma[p.y1], t.cb(p.y0, p.u), t.cr(p.y0, p.v));
    }
}

// Rolling sums over lines that are two apart. h8 covers four lines and so 16 samples, h4 the
// newest three of them and so 12 samples, and c8 has 16 samples of each chroma channel packed in
// one word.
struct Windows {
    MLong* h4;
    MLong* h8;
    MLong* c8;
};

// Filters rows a and a + 1.
void FilterPair(const MByte* srcUp, const MByte* srcLo, MByte* dstUp, MByte* dstLo, MLong width,
    const Order& o, const Tables& t, const Windows& w)
{
    // Needs an even width of at least 24, otherwise N goes negative and the sums are indexed
    // before their start. The row splits into pixels 0-3, block 1, N groups of 8 and a tail: for
    // width 640, N = 77, the groups end at pixel 623 and the tail has 16 pixels.
    const MLong N = (width - 24) >> 3;
    // Pairs 0 and 1: own luma, the lower row's chroma.
    for (MLong k = 0; k < 2; ++k) {
        const Pair up = Read(srcUp, k, o), lo = Read(srcLo, k, o);
        const MByte u = t.cb(lo.y0, lo.u), v = t.cr(lo.y0, lo.v);
        Write(dstUp, k, o, t.luma[up.y0], t.luma[up.y1], u, v);
        Write(dstLo, k, o, t.luma[lo.y0], t.luma[lo.y1], u, v);
    }
    // Filters one block of 4 x 2 pixels. The weight says how much of each pixel survives against
    // the window mean M, and a low weight means a flat area that may be replaced outright.
    auto tile = [&](MLong b, bool smooth, bool shortcuts, MLong m) {
        const MLong M = w.h8[b] >> 4;
        // The 16-sample sum is scaled by 3/4 to compare with the 12-sample one. A flat area of
        // luma 100 gives h4 = 1200 and h8 = 1600, so the deviation is 0.
        const MLong deviation = std::abs(w.h4[b] - ((3 * w.h8[b]) >> 2));
        const MLong gradient = std::abs(w.h4[b - 1] - w.h4[b + 1]);
        // The brightness term changes how easily a block is flattened. In smooth blocks it
        // vanishes at M = 170 (128 + 42 - 170) and is 53 at M = 100; in the others it grows with
        // M, from 70 at M = 80 to 88 at M = 100.
        const MLong bright = smooth ? std::abs(128 + (M >> 2) - M) : M - (M >> 3);
        const MLong A = deviation + gradient + bright;
        // Weight 256 makes the blend return the pixel unchanged, since the mean's share becomes 0.
        // Below that the weight runs from 20 to 255, so the mean always has some share.
        const MLong weight = A > 235 ? 256 : A + 20;
        const MLong cbm = (w.c8[m] & 0xFFFF) >> 4, crm = (MDWord(w.c8[m]) >> 16) >> 4;
        Pair up[2], lo[2];
        // All eight pairs' samples of the block are copied out before the first write, because
        // both output rows take their chroma from the lower source row.
        for (int i = 0; i < 2; ++i) {
            up[i] = Read(srcUp, 2 * b + i, o);
            lo[i] = Read(srcLo, 2 * b + i, o);
        }
        // Flat luma and flat chroma: the whole block becomes one mapped colour. With M = 170 and
        // no deviation or gradient the weight is 20 and this applies; with M = 100 it is 73 and
        // the block is blended instead.
        if (shortcuts && smooth && weight <= 59) {
            const MByte y = t.luma[M], u = t.cb(M, cbm), v = t.cr(M, crm);
            for (int i = 0; i < 2; ++i) {
                Write(dstUp, 2 * b + i, o, y, y, u, v);
                Write(dstLo, 2 * b + i, o, y, y, u, v);
            }
            return;
        }
        // The chroma changes here, so only luma is flattened and each pair keeps the lower row's
        // chroma. At M = 80 a flat block has weight 90 and qualifies, at M = 100 it has 108 and
        // does not.
        if (shortcuts && !smooth && weight <= 99) {
            const MByte y = t.luma[M];
            for (int i = 0; i < 2; ++i) {
                const MByte u = t.cb(M, lo[i].u), v = t.cr(M, lo[i].v);
                Write(dstUp, 2 * b + i, o, y, y, u, v);
                Write(dstLo, 2 * b + i, o, y, y, u, v);
            }
            return;
        }
        auto blend = [&](MLong y) { return (y * weight + M * (256 - weight)) >> 8; };
        for (int i = 0; i < 2; ++i) {
            const MLong uy0 = blend(up[i].y0), uy1 = blend(up[i].y1);
            const MLong ly0 = blend(lo[i].y0), ly1 = blend(lo[i].y1);
            const MLong u = smooth ? (3 * lo[i].u + cbm) >> 2 : lo[i].u;
            const MLong v = smooth ? (3 * lo[i].v + crm) >> 2 : lo[i].v;
            // The blended but still unmapped luma of the lower row picks the chroma table row.
            // Using the mapped luma here would index the table with the wrong brightness.
            const MByte cu = t.cb(ly0, u), cv = t.cr(ly0, v);
            Write(dstUp, 2 * b + i, o, t.luma[uy0], t.luma[uy1], cu, cv);
            Write(dstLo, 2 * b + i, o, t.luma[ly0], t.luma[ly1], cu, cv);
        }
    };
    // Block 1 is the first with a left neighbour for the gradient. It has no chroma test of its
    // own, so it is always blended in luma and keeps its chroma.
    tile(1, false, false, 0);
    for (MLong m = 1; m <= N; ++m) {
        // |dCb| + |dCr| from the packed difference, as one 32-bit word.
        const int32_t D = static_cast<int32_t>(MDWord(w.c8[m + 1]) - MDWord(w.c8[m]));
        const uint32_t a = static_cast<uint32_t>(std::abs(int64_t(D)));
        const uint32_t b
            = static_cast<uint32_t>(std::abs(int64_t(static_cast<int32_t>(MDWord(D) << 16))));
        // The high half of a carries the Cr difference and b the Cb difference shifted up. Sums
        // differing by 32 in Cb and 64 in Cr give 96, which is smooth; the limit of 139 on
        // 16-sample sums is a little under 9 levels of mean difference.
        const bool smooth = ((a + b) >> 16) <= 139;
        tile(2 * m, smooth, true, m);
        tile(2 * m + 1, smooth, true, m);
    }
    // Tail: pixels 8N + 8 to the end, pair by pair, lower row first.
    const MLong Mt = w.h8[2 * N + 2] >> 4;
    const MLong cbt = (w.c8[N] & 0xFFFF) >> 4, crt = (MDWord(w.c8[N]) >> 16) >> 4;
    MLong ye = 0, yo = 0, cbe = 0, cre = 0;
    // The second reference for the tail is the mean of the upper row's last eight pairs, with
    // separate means for the two luma positions. No tile reaches these pairs, so they are still
    // unfiltered even when source and destination are the same rows.
    for (MLong k = width / 2 - 8; k < width / 2; ++k) {
        const Pair p = Read(srcUp, k, o);
        ye += p.y0;
        yo += p.y1;
        cbe += p.u;
        cre += p.v;
    }
    ye /= 8;
    yo /= 8;
    cbe /= 8;
    cre /= 8;
    Pair upTail[16], loTail[16];
    // The tail has 8 to 11 pairs, depending on the width modulo 8, so the 16-entry copies are
    // large enough: width 646 gives N = 77, first pair 312 and 11 pairs.
    const MLong first = (8 * N + 8) / 2, count = width / 2 - first;
    for (MLong k = 0; k < count && k < 16; ++k) {
        upTail[k] = Read(srcUp, first + k, o);
        loTail[k] = Read(srcLo, first + k, o);
    }
    for (int row = 0; row < 2; ++row) {
        MByte* dst = row == 0 ? dstLo : dstUp;
        const Pair* src = row == 0 ? loTail : upTail;
        for (MLong k = 0; k < count && k < 16; ++k) {
            Pair p = src[k];
            // A sample moves halfway to a reference only when it is already close, so edges stay.
            // With means 120 and 130, a pair of 126 and 135 differs by 11 and becomes 123 and 132.
            // The window mean is tried first and the row-end mean only if that fails.
            if (std::abs(p.u - cbt) + std::abs(p.v - crt) < 14) {
                p.u = (p.u + cbt) >> 1;
                p.v = (p.v + crt) >> 1;
            } else if (std::abs(p.u - cbe) + std::abs(p.v - cre) < 16) {
                p.u = (p.u + cbe) >> 1;
                p.v = (p.v + cre) >> 1;
            }
            if (std::abs(p.y0 + p.y1 - 2 * Mt) < 16) {
                p.y0 = (p.y0 + Mt) >> 1;
                p.y1 = (p.y1 + Mt) >> 1;
            } else if (std::abs(p.y0 + p.y1 - (ye + yo)) < 16) {
                p.y0 = (p.y0 + ye) >> 1;
                p.y1 = (p.y1 + yo) >> 1;
            }
            Write(dst, first + k, o, t.luma[p.y0], t.luma[p.y1], t.cb(p.y0, p.u), t.cr(p.y0, p.v));
        }
    }
}

// Clearing the engine's pointer is what makes the next image start with fresh sums; a record left
// in place would be taken for a strip to continue.
void ReleaseLineState(MHandle arena, DEBLUR_ENGINE* e)
{
    DEBLUR_LINESTATE* s = e->pLineState;
    if (s == nullptr)
        return;
    free_long(arena, s->ppLineSums);
    MMemFree(arena, s->pWindowSums);
    MMemFree(arena, s);
    e->pLineState = nullptr;
}

} // namespace

void kslCalcYCbCrH8H4_OneLine_UYVY(const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width)
{
    LineSums(line, h4, h8, c8, width, kUyvy);
}

void kslCalcYCbCrH8H4_OneLine_YUYV(const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width)
{
    LineSums(line, h4, h8, c8, width, kYuyv);
}

void kslDeblurMapping_OneLine_YUYV(const MByte* src, MLong* h8, MLong* h4, MLong* c8, MLong width,
    MLong lineBytes, MByte* dst, MLong, const MByte* lumaTable, const MByte* chromaTable,
    const MByte* channelMap)
{
    const Tables t{lumaTable, chromaTable, channelMap + 256, channelMap + 512};
    // Filters two rows, src and the one below it. The sums arrive as h8, h4 but Windows stores h4
    // first, so the order is swapped here.
    FilterPair(src, src + lineBytes, dst, dst + lineBytes, width, kYuyv, t, Windows{h4, h8, c8});
}

// Runs the pass over a whole image or one strip. The engine record carries the ring and the window
// sums between strips, so every strip of an image must have the same width and byte order.
MRESULT kslDeblur_Chunky(MHandle arena, const MByte* src, MLong width, MLong height,
    MLong lineBytes, MByte* dst, MLong format, DEBLUR_ENGINE* e)
{
    const Order& o = format == KSL_FORMAT_YUYV ? kYuyv : kUyvy;
    const Tables t{e->pLumaTable, e->pChromaTable, e->pChannelMap + 256, e->pChannelMap + 512};
    const MLong blocks = Blocks(width), groups = Groups(width);
    auto srcRow = [&](MLong r) { return src + static_cast<intptr_t>(r) * lineBytes; };
    auto dstRow = [&](MLong r) { return dst + static_cast<intptr_t>(r) * lineBytes; };
    DEBLUR_LINESTATE* s = e->pLineState;
    auto windows = [&](DEBLUR_LINESTATE* st) {
        auto* base = reinterpret_cast<MLong*>(st->pWindowSums);
        return Windows{base, base + blocks, base + 2 * blocks};
    };
    // The 15 ring rows are three groups of five slots: 0-4 for h4, 5-9 for h8 and 10-14 for c8. A
    // line uses the same slot number in each group.
    auto sumLine = [&](DEBLUR_LINESTATE* st, MLong r, MLong slot) {
        LineSums(srcRow(r), st->ppLineSums[slot], st->ppLineSums[5 + slot],
            st->ppLineSums[10 + slot], width, o);
    };
    if (s == nullptr) {
        s = static_cast<DEBLUR_LINESTATE*>(MMemAlloc(arena, sizeof(DEBLUR_LINESTATE)));
        if (s == nullptr)
            return MERR_NO_MEMORY;
        MMemSet(s, 0, sizeof(DEBLUR_LINESTATE));
        s->ppLineSums = alloc_long(arena, (width + 1) / 2 + 2, 15);
        const MLong windowBytes = static_cast<MLong>(sizeof(MLong)) * (2 * blocks + groups);
        s->pWindowSums = static_cast<MByte*>(MMemAlloc(arena, windowBytes));
        if (s->ppLineSums == nullptr || s->pWindowSums == nullptr) {
            free_long(arena, s->ppLineSums);
            MMemFree(arena, s->pWindowSums);
            MMemFree(arena, s);
            return MERR_NO_MEMORY;
        }
        MMemSet(s->pWindowSums, 0, windowBytes);
        s->lNextRow = 5;
        s->lRing = 0;
        const Windows w = windows(s);
        if (height > 7) {
            for (MLong slot = 0; slot < 4; ++slot)
                sumLine(s, 2 * slot, slot);
            for (MLong j = 0; j < blocks; ++j) {
                w.h4[j] = s->ppLineSums[1][j] + s->ppLineSums[2][j] + s->ppLineSums[3][j];
                w.h8[j] = s->ppLineSums[5][j] + s->ppLineSums[6][j] + s->ppLineSums[7][j]
                    + s->ppLineSums[8][j];
            }
            for (MLong m = 0; m < groups; ++m)
                w.c8[m] = s->ppLineSums[10][m] + s->ppLineSums[11][m] + s->ppLineSums[12][m]
                    + s->ppLineSums[13][m];
        }
        for (MLong r = 0; r < 3 && r < height; ++r)
            MapRowPlain(srcRow(r), dstRow(r), width, o, t);
        e->pLineState = s;
    } else {
        s->lNextRow = 3;
    }
    s->pImage = src;
    s->lWidth = width;
    s->lHeight = height;
    s->lLineBytes = lineBytes;
    const Windows w = windows(s);
    // The bound keeps the line added after each pair, lNextRow + 3, inside the image. With 16 rows
    // the pairs 3-4 to 9-10 are filtered, lNextRow ends at 13 and rows 11 to 15 are left over.
    while (s->lNextRow < height - 4) {
        const MLong a = s->lNextRow - 2;
        if (format == KSL_FORMAT_YUYV)
            kslDeblurMapping_OneLine_YUYV(srcRow(a), w.h8, w.h4, w.c8, width, lineBytes, dstRow(a),
                0, t.luma, t.chroma, e->pChannelMap);
        else
            FilterPair(srcRow(a), srcRow(a + 1), dstRow(a), dstRow(a + 1), width, o, t, w);
        const MLong slot = (s->lRing + 4) % 5, h4Gone = (s->lRing + 1) % 5, gone = s->lRing;
        sumLine(s, s->lNextRow + 3, slot);
        for (MLong j = 0; j < blocks; ++j) {
            w.h4[j] += s->ppLineSums[slot][j] - s->ppLineSums[h4Gone][j];
            w.h8[j] += s->ppLineSums[5 + slot][j] - s->ppLineSums[5 + gone][j];
        }
        // Packed words can be added and subtracted whole: a borrow between the halves in the
        // difference cancels in the result, because each half of the final sum is again between 0
        // and 4080.
        for (MLong m = 0; m < groups; ++m)
            w.c8[m] += s->ppLineSums[10 + slot][m] - s->ppLineSums[10 + gone][m];
        s->lRing = (s->lRing + 1) % 5;
        s->lNextRow += 2;
    }
    // Only the last strip maps the remaining rows and frees the record. For an earlier strip they
    // are left to the next call, which still needs the sums.
    if (e->lStripPos == DEBLUR_WHOLE || e->lStripPos == DEBLUR_LAST) {
        for (MLong r = s->lNextRow - 2; r < height; ++r)
            MapRowPlain(srcRow(r), dstRow(r), width, o, t);
        ReleaseLineState(arena, e);
    }
    return 0;
}

// The 4:2:2 denoise: the filter pass's line pairs without its tables, in a soft, a hard and a
// channel-mapped variant, on a whole image or on pieces carried by an engine record.
namespace {

// Soft blends luma and chroma, Hard keeps luma in most of the row and smooths chroma, and Mapped
// filters like Soft and then sends both rows through the channel map.
enum class Variant { Soft, Hard, Mapped };

// The block count comes from the record, so lWidth must be set first and must match the width the
// buffer was allocated for, or the three arrays overlap.
Windows WindowsOf(DEBLUR_LINESTATE* s)
{
    auto* base = reinterpret_cast<MLong*>(s->pWindowSums);
    const MLong blocks = Blocks(s->lWidth);
    return Windows{base, base + blocks, base + 2 * blocks};
}

// Works in place on UYVY bytes. The map is three 256-byte tables in a row, for Y, Cb and Cr.
void MapRow(MByte* row, MLong width, const MByte* map)
{
    for (MLong k = 0; k < width / 2; ++k) {
        MByte* p = row + 4 * k;
        p[0] = map[256 + p[0]];
        p[1] = map[p[1]];
        p[2] = map[512 + p[2]];
        p[3] = map[p[3]];
    }
}

// Works in place and, unlike FilterPair, leaves each row its own chroma. Pairs 0 and 1 are not
// touched. The same width of at least 24 is needed.
void DenoisePair(MByte* up, MByte* lo, MLong width, const Windows& w, Variant v)
{
    const Order& o = kUyvy;
    const MLong N = (width - 24) >> 3;
    const bool hard = v == Variant::Hard;
    auto tile = [&](MLong b, bool smooth, bool shortcuts, MLong m) {
        const MLong M = w.h8[b] >> 4;
        const MLong A = std::abs(w.h4[b] - ((3 * w.h8[b]) >> 2))
            + std::abs(w.h4[b - 1] - w.h4[b + 1])
            + (smooth ? std::abs(128 + (M >> 2) - M) : M - (M >> 3));
        const MLong weight = A > 235 ? 256 : A + 20;
        const MLong cbm = (w.c8[m] & 0xFFFF) >> 4, crm = (MDWord(w.c8[m]) >> 16) >> 4;
        for (MByte* row : {up, lo})
            for (MLong k = 2 * b; k < 2 * b + 2; ++k) {
                Pair p = Read(row, k, o);
                if (shortcuts && smooth && weight <= 59) {
                    p = {M, cbm, M, crm};
                } else if (shortcuts && !smooth && weight <= 99) {
                    // Only luma is replaced; p keeps the chroma just read from this row.
                    p.y0 = p.y1 = M;
                } else if (hard && shortcuts) {
                    // Hard mode pulls chroma a quarter of the way to the mean even where it
                    // changes between groups, and leaves luma alone. Block 1 is called without
                    // shortcuts, so its luma is blended in this mode too.
                    p.u = (3 * p.u + cbm) >> 2;
                    p.v = (3 * p.v + crm) >> 2;
                } else {
                    p.y0 = (p.y0 * weight + M * (256 - weight)) >> 8;
                    p.y1 = (p.y1 * weight + M * (256 - weight)) >> 8;
                    if (smooth && shortcuts) {
                        p.u = (3 * p.u + cbm) >> 2;
                        p.v = (3 * p.v + crm) >> 2;
                    }
                }
                Write(row, k, o, MByte(p.y0), MByte(p.y1), MByte(p.u), MByte(p.v));
            }
    };
    tile(1, false, false, 0);
    for (MLong m = 1; m <= N; ++m) {
        const int32_t D = static_cast<int32_t>(MDWord(w.c8[m + 1]) - MDWord(w.c8[m]));
        const uint32_t a = static_cast<uint32_t>(std::abs(int64_t(D)));
        const uint32_t b
            = static_cast<uint32_t>(std::abs(int64_t(static_cast<int32_t>(MDWord(D) << 16))));
        const bool smooth = ((a + b) >> 16) <= 139;
        tile(2 * m, smooth, true, m);
        tile(2 * m + 1, smooth, true, m);
    }
    const MLong Mt = w.h8[2 * N + 2] >> 4;
    const MLong cbt = (w.c8[N] & 0xFFFF) >> 4, crt = (MDWord(w.c8[N]) >> 16) >> 4;
    MLong ye = 0, yo = 0, cbe = 0, cre = 0;
    // These means must be taken before the loop below, which overwrites the same pairs of the
    // upper row.
    for (MLong k = width / 2 - 8; k < width / 2; ++k) {
        const Pair p = Read(up, k, o);
        ye += p.y0;
        yo += p.y1;
        cbe += p.u;
        cre += p.v;
    }
    ye >>= 3;
    yo >>= 3;
    cbe >>= 3;
    cre >>= 3;
    for (MByte* row : {lo, up})
        for (MLong k = (8 * N + 8) / 2; k < width / 2; ++k) {
            Pair p = Read(row, k, o);
            if (std::abs(p.u - cbt) + std::abs(p.v - crt) < 14) {
                p.u = (p.u + cbt) >> 1;
                p.v = (p.v + crt) >> 1;
            } else if (std::abs(p.u - cbe) + std::abs(p.v - cre) < 16) {
                p.u = (p.u + cbe) >> 1;
                p.v = (p.v + cre) >> 1;
            }
            if (!hard) {
                if (std::abs(p.y0 + p.y1 - 2 * Mt) < 16) {
                    p.y0 = (p.y0 + Mt) >> 1;
                    p.y1 = (p.y1 + Mt) >> 1;
                } else if (std::abs(p.y0 + p.y1 - (ye + yo)) < 16) {
                    p.y0 = (p.y0 + ye) >> 1;
                    p.y1 = (p.y1 + yo) >> 1;
                }
            }
            Write(row, k, o, MByte(p.y0), MByte(p.y1), MByte(p.u), MByte(p.v));
        }
}

} // namespace

// Allocates the record and sums the first lines from the unmodified image, so it must run before
// any row is changed. Returns null, with nothing left allocated, when memory runs out; otherwise
// the record goes back through EndDenoiseYCbCr422.
DEBLUR_LINESTATE* BeginDenoiseYCbCr422(
    MHandle arena, MByte* pixels, MLong width, MLong height, MLong lineBytes)
{
    auto* s = static_cast<DEBLUR_LINESTATE*>(MMemAlloc(arena, sizeof(DEBLUR_LINESTATE)));
    if (s == nullptr)
        return nullptr;
    MMemSet(s, 0, sizeof(DEBLUR_LINESTATE));
    const MLong blocks = Blocks(width), groups = Groups(width);
    s->ppLineSums = alloc_long(arena, (width + 1) / 2 + 2, 15);
    const MLong windowBytes = static_cast<MLong>(sizeof(MLong)) * (2 * blocks + groups);
    s->pWindowSums = static_cast<MByte*>(MMemAlloc(arena, windowBytes));
    if (s->ppLineSums == nullptr || s->pWindowSums == nullptr) {
        free_long(arena, s->ppLineSums);
        MMemFree(arena, s->pWindowSums);
        MMemFree(arena, s);
        return nullptr;
    }
    MMemSet(s->pWindowSums, 0, windowBytes);
    s->lNextRow = 5;
    s->pImage = pixels;
    s->lWidth = width;
    s->lHeight = height;
    s->lLineBytes = lineBytes;
    if (height > 7) {
        const Windows w = WindowsOf(s);
        for (MLong slot = 0; slot < 4; ++slot)
            CalcYCbCrH8H4_YCbCr422_OneLine(pixels + static_cast<intptr_t>(2 * slot) * lineBytes,
                s->ppLineSums[slot], s->ppLineSums[5 + slot], s->ppLineSums[10 + slot], width);
        for (MLong j = 0; j < blocks; ++j) {
            w.h4[j] = s->ppLineSums[1][j] + s->ppLineSums[2][j] + s->ppLineSums[3][j];
            w.h8[j] = s->ppLineSums[5][j] + s->ppLineSums[6][j] + s->ppLineSums[7][j]
                + s->ppLineSums[8][j];
        }
        for (MLong m = 0; m < groups; ++m)
            w.c8[m] = s->ppLineSums[10][m] + s->ppLineSums[11][m] + s->ppLineSums[12][m]
                + s->ppLineSums[13][m];
    }
    return s;
}

void EndDenoiseYCbCr422(MHandle arena, DEBLUR_LINESTATE* s)
{
    if (s == nullptr)
        return;
    free_long(arena, s->ppLineSums);
    MMemFree(arena, s->pWindowSums);
    MMemFree(arena, s);
}

void CalcYCbCrH8H4_YCbCr422_OneLine(const MByte* line, MLong* h4, MLong* h8, MLong* c8, MLong width)
{
    LineSums(line, h4, h8, c8, width, kUyvy);
}

void Denoise_Mapping_YCbCr422_OneLine(MByte* up, MLong* h8, MLong* h4, MLong* c8, MLong width,
    MLong lineBytes, MLong*, MLong*, const MByte* map)
{
    MByte* lo = up + lineBytes;
    // Mapping follows filtering, since the window sums are built from unmapped pixels and can only
    // be compared with such pixels.
    DenoisePair(up, lo, width, Windows{h4, h8, c8}, Variant::Mapped);
    MapRow(up, width, map);
    MapRow(lo, width, map);
}

// Can be called repeatedly with a growing endRow; each call resumes at lNextRow. A pair is
// filtered once its lower row is no greater than endRow, and lines up to four below that row are
// read. A map takes precedence over hard mode.
void DenoiseYCbCr422Lines(DEBLUR_LINESTATE* s, MLong endRow, const MByte* map, const void* hard)
{
    if (s == nullptr || s->lNextRow - 1 > endRow || s->lNextRow >= s->lHeight - 4)
        return;
    const MLong width = s->lWidth, blocks = Blocks(width), groups = Groups(width);
    auto* pixels = const_cast<MByte*>(s->pImage);
    auto row = [&](MLong r) { return pixels + static_cast<intptr_t>(r) * s->lLineBytes; };
    const Variant v = map != nullptr ? Variant::Mapped
        : hard != nullptr            ? Variant::Hard
                                     : Variant::Soft;
    const Windows w = WindowsOf(s);
    // With height 100 and endRow 20 the limit is 22: the last pair is rows 19 and 20, lNextRow
    // becomes 23, and a second call with the same endRow returns at once.
    const MLong limit = std::min(endRow + 2, s->lHeight - 4);
    do {
        MByte* up = row(s->lNextRow - 2);
        MByte* lo = row(s->lNextRow - 1);
        if (v == Variant::Mapped)
            Denoise_Mapping_YCbCr422_OneLine(up, w.h8, w.h4, w.c8, width, s->lLineBytes,
                s->ppLineSums[s->lRing], s->ppLineSums[(s->lRing + 1) % 5], map);
        else
            DenoisePair(up, lo, width, w, v);
        const MLong slot = (s->lRing + 4) % 5, h4Gone = (s->lRing + 1) % 5, gone = s->lRing;
        // The line summed here lies four rows below the pair just written, so in-place filtering
        // never feeds its own output back into the windows.
        CalcYCbCrH8H4_YCbCr422_OneLine(row(s->lNextRow + 3), s->ppLineSums[slot],
            s->ppLineSums[5 + slot], s->ppLineSums[10 + slot], width);
        for (MLong j = 0; j < blocks; ++j) {
            w.h4[j] += s->ppLineSums[slot][j] - s->ppLineSums[h4Gone][j];
            w.h8[j] += s->ppLineSums[5 + slot][j] - s->ppLineSums[5 + gone][j];
        }
        for (MLong m = 0; m < groups; ++m)
            w.c8[m] += s->ppLineSums[10 + slot][m] - s->ppLineSums[10 + gone][m];
        s->lRing = (s->lRing + 1) % 5;
        s->lNextRow += 2;
    } while (s->lNextRow < limit);
}

MRESULT Denoise_YCbCr422(MHandle arena, MByte* pixels, MLong width, MLong height, MLong lineBytes,
    DEBLUR_ENGINE* engine, MLong bMapChannels, const void* pHardMode)
{
    // The pass reads the last 16 pixels of a row and rows 0 to 6: smaller images stay as they are.
    if (pixels == nullptr || width < 24 || (width & 1) != 0 || height < 3 || lineBytes < 2 * width)
        return 0;
    // Without an engine the image is handled in one go with a temporary record, in the soft
    // variant: neither a map nor pHardMode is used.
    if (engine == nullptr) {
        DEBLUR_LINESTATE* s = BeginDenoiseYCbCr422(arena, pixels, width, height, lineBytes);
        if (s == nullptr)
            return MERR_NO_MEMORY;
        DenoiseYCbCr422Lines(s, height, nullptr, nullptr);
        EndDenoiseYCbCr422(arena, s);
        return 0;
    }
    const MByte* map = bMapChannels != 0 ? engine->pChannelMap : nullptr;
    auto row = [&](MLong r) { return pixels + static_cast<intptr_t>(r) * lineBytes; };
    DEBLUR_LINESTATE* s = engine->pLineState;
    if (s == nullptr) {
        s = BeginDenoiseYCbCr422(arena, pixels, width, height, lineBytes);
        if (s == nullptr)
            return MERR_NO_MEMORY;
        engine->pLineState = s;
        // Rows 0 to 2 are never filtered and are only mapped. This has to follow
        // BeginDenoiseYCbCr422, which sums rows 0 and 2 in their unmapped form.
        if (map != nullptr)
            for (MLong r = 0; r < s->lNextRow - 2 && r < height; ++r)
                MapRow(row(r), width, map);
    } else {
        // A continued strip keeps the ring and the sums and resumes at row 3, so row 3 must be the
        // first row the previous strip left pending. Its rows 0 to 2 are neither filtered nor
        // mapped here.
        s->pImage = pixels;
        s->lWidth = width;
        s->lHeight = height;
        s->lLineBytes = lineBytes;
        s->lNextRow = 5;
    }
    DenoiseYCbCr422Lines(s, height, map, pHardMode);
    if (engine->lStripPos == DEBLUR_WHOLE || engine->lStripPos == DEBLUR_LAST) {
        if (map != nullptr)
            for (MLong r = s->lNextRow - 2; r < height; ++r)
                MapRow(row(r), width, map);
        EndDenoiseYCbCr422(arena, s);
        engine->pLineState = nullptr;
    }
    return 0;
}
