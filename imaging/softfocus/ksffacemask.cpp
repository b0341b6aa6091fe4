// Face colour mask of the soft focus engine: skin-coloured seeds sampled on an elliptical grid
// inside each face rectangle, the face's typical colour (median luma, modal chroma), and every
// pixel of similar skin colour marked with a confidence of 64..255, either grown from the seeds
// (mode 1, an explicit stack) or over the whole picture with small components removed (mode 3).
#include <algorithm>
#include <cstring>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

// Turns face rectangles into a one-byte skin confidence mask, with ksfFaceMaskFromFaceRect driving
// the other steps. For each face one shared seed list is filled, its typical colour taken, and the
// list sorted and cut down by distance to that colour. The surviving seeds then either grow
// regions one after another or are compared with every mask pixel. Colours travel as one word with
// Y in bits 16 to 23, U in 8 to 15 and V in 0 to 7. One work buffer serves as the pixel stack in
// mode 1 and as label storage in mode 3, and in mode 1 bit 0 of a mask byte is a visited mark, not
// part of the score.
MLong Y(MDWord c) { return MLong((c >> 16) & 0xFF); }
MLong U(MDWord c) { return MLong((c >> 8) & 0xFF); }
MLong V(MDWord c) { return MLong(c & 0xFF); }

bool SkinGate(MLong y, MLong u, MLong v)
{
    // The V limits are exclusive (129 to 189) while those of U are inclusive. The last test
    // matters just for V below 140: U 138 with V 135 is refused although both lie in range.
    return u >= 75 && u <= 140 && v > 128 && v < 190 && y >= 32 && u <= v;
}

// A pixel waiting in the region growing, in mask coordinates. At four bytes an entry, the work
// buffer of 8 bytes per mask pixel holds two entries per pixel.
struct Stack {
    int16_t x, y;
};

} // namespace

// Weighted squared distance in which V counts most and luma very little, so shading across a face
// costs less than a change of hue. Differences of 16 in Y, 2 in U and 3 in V give 8 + 8 + 36 = 52,
// which the mask steps turn into a score of 203.
MLong _GetDist(MDWord a, MDWord b)
{
    const MLong du = U(a) - U(b), dy = Y(a) - Y(b), dv = V(a) - V(b);
    return 2 * du * du + ((dy * dy) >> 5) + 4 * dv * dv;
}

MLong ksfGenerateSeeds(const KSF_OFFSCREEN* img, const __tag_rect* rc, KSF_SEEDLIST* list, MLong m)
{
    list->lSeedNum = 0;
    // Rounding up keeps the step at 1 or more for a non-empty rectangle, so the grid loops
    // advance. A width of 100 gives a step of 7.
    const MLong sx = (rc->right - rc->left + 15) / 16, sy = (rc->bottom - rc->top + 15) / 16;
    const MLong xmin = rc->left + m * sx, xmax0 = rc->right - m * sx;
    const MLong ymin = rc->top + m * sy;
    MLong ymax = rc->bottom - m * sx;
    const MLong cx = (xmin + xmax0) / 2, cy = (ymin + ymax) / 2;
    const MLong rx = xmax0 - cx, ry = ymax - cy;
    // A rectangle too small for the grid is no error: the list stays empty and the caller passes
    // on to the next face. The test also keeps the divisions below from dividing by zero.
    if (rx <= 0 || sx <= 0 || ry <= 0 || sy <= 0)
        return 0;
    // Inverse squared radii scaled by 2^30, so the ellipse test needs no division per point. For
    // rx = 50 the factor is 429496: an offset of 50 stays just inside the limit and 51 falls
    // outside.
    const int64_t ux = (int64_t(1) << 30) / (int64_t(rx) * rx),
                  uy = (int64_t(1) << 30) / (int64_t(ry) * ry);
    // Clamped after the centre and radii are fixed, so a face reaching below the picture loses
    // rows but keeps the shape of its ellipse.
    if (ymax >= img->lHeight)
        ymax = img->lHeight - 1;
    if (ymax < ymin)
        return -1001;
    for (MLong y = ymin; y <= ymax; y += sy) {
        // The averaging window covers y - 2 to y + 1, so these limits, and the same ones for x,
        // keep it within the picture.
        if (y < 2 || y > img->lHeight - 2)
            continue;
        for (MLong x = xmin; x < xmax0; x += sx) {
            if (x < 2 || x > img->lWidth - 2)
                continue;
            if (int64_t(y - cy) * (y - cy) * uy + int64_t(x - cx) * (x - cx) * ux
                > (int64_t(1) << 30))
                continue;
            // A seed's colour is the rounded mean of 16 pixels, which keeps a single noisy pixel
            // from deciding it.
            MLong sums[3] = {0, 0, 0};
            for (MLong yy = y - 2; yy <= y + 1; ++yy)
                for (MLong xx = x - 2; xx <= x + 1; ++xx) {
                    const MDWord c = ksfImgGetPixel(img, xx, yy);
                    sums[0] += Y(c);
                    sums[1] += U(c);
                    sums[2] += V(c);
                }
            const MLong my = (sums[0] + 8) >> 4, mu = (sums[1] + 8) >> 4, mv = (sums[2] + 8) >> 4;
            // The 256 limit matches the point and colour arrays allocated by
            // ksfFaceMaskFromFaceRect; further samples are dropped.
            if (!SkinGate(my, mu, mv) || list->lSeedNum >= 256)
                continue;
            list->pptSeed[list->lSeedNum] = {x, y};
            list->pu32Color[list->lSeedNum] = MDWord(my << 16 | mu << 8 | mv);
            ++list->lSeedNum;
        }
    }
    return list->lSeedNum == 0 ? -1001 : 0;
}

// Combines the median luma with the most frequent chroma, so the result need not equal a colour in
// the list. An empty list or a failed allocation gives 0.
MDWord ksfMidColor(MHandle arena, const MDWord* colours, MLong count)
{
    auto* block = static_cast<MByte*>(MMemAlloc(arena, 512));
    if (block == nullptr || count <= 0) {
        MMemFree(arena, block);
        return 0;
    }
    const MLong n = std::min<MLong>(count, 256);
    for (MLong i = 0; i < n; ++i)
        block[i] = MByte(Y(colours[i]));
    const MLong y = ksfFindMidian(block, n, 16);
    MWord bins[64];
    auto mode = [&](MLong (*part)(MDWord)) {
        std::memset(bins, 0, sizeof(bins));
        // Dividing by 4 maps 0..255 onto the 64 bins.
        for (MLong i = 0; i < count; ++i)
            ++bins[part(colours[i]) / 4];
        MLong best = 0;
        // The strict comparison leaves a tie to the lower bin.
        for (MLong b = 1; b < 64; ++b)
            if (bins[b] > bins[best])
                best = b;
        // Returns the middle of the winning bin: a chroma of 117 falls in bin 29 and comes back as
        // 118.
        return best * 4 + 2;
    };
    const MLong u = mode(U), v = mode(V);
    MMemFree(arena, block);
    return MDWord(y << 16 | u << 8 | v);
}

// Leaves the list ordered by rising distance to mid and shortens lSeedNum in place. A spacing of 0
// turns the thinning off.
MLong ksfFilterSeeds(MHandle arena, MDWord mid, KSF_SEEDLIST* list, MLong spacing)
{
    const MLong n = list->lSeedNum;
    auto* d = static_cast<MLong*>(MMemAlloc(arena, std::max<MLong>(4, 4 * n)));
    if (d == nullptr)
        return -201;
    for (MLong i = 0; i < n; ++i)
        d[i] = _GetDist(list->pu32Color[i], mid);
    // Selection sort that swaps distance, point and colour together, so one index keeps describing
    // one seed.
    for (MLong i = 0; i < n; ++i) {
        MLong best = i;
        for (MLong j = i + 1; j < n; ++j)
            if (d[j] < d[best])
                best = j;
        std::swap(d[i], d[best]);
        std::swap(list->pptSeed[i], list->pptSeed[best]);
        std::swap(list->pu32Color[i], list->pu32Color[best]);
    }
    // Drops the farthest fifth, rounding the kept count down: 12 seeds leave 9, and a lone seed
    // leaves none.
    MLong count = 8 * n / 10;
    if (spacing > 0) {
        MLong taken = 0;
        // Each further seed must lie at least spacing times the number already taken away from
        // mid. With spacing 6, distances 0, 3, 7, 8, 13 keep 0, 7 and 13. Writing in place works
        // because taken never passes i.
        for (MLong i = 0; i < count; ++i)
            if (taken == 0 || d[i] >= spacing * taken) {
                d[taken] = d[i];
                list->pptSeed[taken] = list->pptSeed[i];
                list->pu32Color[taken] = list->pu32Color[i];
                ++taken;
            }
        count = taken;
    }
    // The distances are still ascending, so trimming from the end removes every seed beyond 500.
    while (count > 0 && d[count - 1] > 500)
        --count;
    list->lSeedNum = count;
    MMemFree(arena, d);
    return 0;
}

// Grows the seed's region over the mask: bit 0 marks visited bytes, a byte takes 255 - distance
// when that is at least 64 and above its value.
MLong _ColorMask(const KSF_OFFSCREEN* img, const KSF_SEEDLIST* list, MLong k, KSF_MASK* mask,
    MLong step, void* stackBuf, MLong stackBytes)
{
    const MLong cap = stackBytes / MLong(sizeof(Stack));
    auto* stack = static_cast<Stack*>(stackBuf);
    MDWord seedColour;
    const __tag_point sp = list->pptSeed[k];
    if (list->pu32Color != nullptr) {
        seedColour = list->pu32Color[k];
    } else {
        if (sp.x < 0 || sp.y < 0 || sp.x >= img->lWidth || sp.y >= img->lHeight)
            return -1;
        seedColour = ksfImgGetPixel(img, sp.x, sp.y);
    }
    // In this format the skin test is skipped and the distance to the seed colour alone decides.
    const bool packed = img->u32PixelArrayFormat == 0x20000013;
    MLong top = 0;
    // Seeds are in image pixels and the stack in mask pixels: with step 2, column 101 becomes 50.
    stack[top++] = {int16_t(sp.x / step), int16_t(sp.y / step)};
    while (top > 0) {
        const Stack s = stack[--top];
        if (s.x < 0 || s.y < 0 || s.x >= mask->lWidth || s.y >= mask->lHeight)
            continue;
        MByte& b = mask->pData[size_t(s.y) * mask->lLineBytes + s.x];
        // The visited bit is set when a pixel is taken off the stack, so one pixel can be waiting
        // several times; the repeats end here.
        if ((b & 1) != 0)
            continue;
        b |= 1;
        // A pixel that is already strong is left alone and its neighbours are not pushed, so
        // growth does not pass through it.
        if (b >= 220)
            continue;
        const MDWord c = ksfImgGetPixel(img, step * s.x, step * s.y);
        if (!packed && !SkinGate(Y(c), U(c), V(c)))
            continue;
        const MLong score = 255 - _GetDist(c, seedColour);
        // A floor of 64 admits distances up to 191. Larger distances, including those that make
        // the score negative, end the growth at this pixel.
        if (score < 64 || b >= score)
            continue;
        // Keeps the visited bit set in the new value, so a score of 202 is stored as 203 until the
        // flags are cleared.
        b = MByte(score | 1);
        __tag_rect& r = mask->rtBound;
        r.left = std::min<MLong>(r.left, s.x);
        r.top = std::min<MLong>(r.top, s.y);
        r.right = std::max<MLong>(r.right, s.x);
        r.bottom = std::max<MLong>(r.bottom, s.y);
        const Stack next[4] = {{s.x, int16_t(s.y + 1)}, {int16_t(s.x - 1), s.y},
            {int16_t(s.x + 1), s.y}, {s.x, int16_t(s.y - 1)}};
        for (const Stack& q : next) {
            // Stops pushing when fewer than four places are left, so the buffer is not overrun;
            // the neighbours not pushed are left out of this path.
            if (cap - top < 4)
                break;
            if (q.x < 0 || q.y < 0 || q.x >= mask->lWidth || q.y >= mask->lHeight)
                continue;
            if ((mask->pData[size_t(q.y) * mask->lLineBytes + q.x] & 1) == 0)
                stack[top++] = q;
        }
    }
    return 0;
}

// Must run between two seeds, otherwise the next seed would stop at pixels visited by the previous
// one. Refused neighbours lie one pixel beyond accepted ones, outside rtBound, and the margin of 4
// takes them in.
void ksfClearMaskFlag(KSF_MASK* m)
{
    const MLong l = std::max<MLong>(0, m->rtBound.left - 4),
                t = std::max<MLong>(0, m->rtBound.top - 4);
    const MLong r = std::min<MLong>(m->lWidth, m->rtBound.right + 4),
                b = std::min<MLong>(m->lHeight, m->rtBound.bottom + 4);
    for (MLong y = t; y < b; ++y)
        for (MLong x = l; x < r; ++x)
            m->pData[size_t(y) * m->lLineBytes + x] &= MByte(~1u);
}

namespace {

// Mode 3: the input sampled at the mask's steps into a packed Y, U, V work image of the mask's
// size, then every mask pixel of skin colour close to a kept seed colour.
MLong MarkSkin(MHandle arena, const KSF_OFFSCREEN* img, const KSF_SEEDLIST* list,
    const KSF_FACEMASKPARAM* prm, KSF_MASK* mask)
{
    KSF_OFFSCREEN work{};
    if (ksfImgCreate(arena, &work, 0x00000013, mask->lWidth, mask->lHeight) != 0
        || work.pixelArray.chunky.pPixel == nullptr)
        return -201;
    const MDWord f = img->u32PixelArrayFormat;
    const MLong sx = prm->lStepX, sy = prm->lStepY;
    // The layout conversion works on a copy of the descriptor, because img is const and is still
    // read in its own layout below.
    KSF_OFFSCREEN planes = *img;
    (void)ksfImgChunky2Plannar(&planes);
    for (MLong c = 0; c < mask->lHeight; ++c)
        for (MLong t = 0; t < mask->lWidth; ++t) {
            MDWord colour;
            if (f == 0x20000013 && sx != 1) {
                // Bytes 0, 1 and 3 at the step's byte offset of the input line.
                const MByte* q = img->pixelArray.chunky.pPixel
                    + size_t(sy * c) * img->pixelArray.chunky.lLineBytes + 2 * size_t(sx * t);
                // Pixels take two bytes here. With step 2, t = 3 gives offset 12, the start of a
                // four-byte group, so q[3] is its V.
                colour = (MDWord(q[0]) << 16) | (MDWord(q[1]) << 8) | q[3];
            } else if (f == 0x30000013) {
                const auto& pl = planes.pixelArray.planar;
                const MLong x = sx * t, y = sy * c;
                // The chroma planes are halved across but not down, hence x / 2 with an unhalved
                // y.
                colour = (MDWord(pl.pPlane[0][size_t(y) * pl.lLineBytes[0] + x]) << 16)
                    | (MDWord(pl.pPlane[1][size_t(y) * pl.lLineBytes[1] + x / 2]) << 8)
                    | pl.pPlane[2][size_t(y) * pl.lLineBytes[2] + x / 2];
            } else {
                // Packed Y0 U Y1 V at step 1 gives each pixel its own Y and the pair's U, V,
                // which is the general pixel rule.
                colour = ksfImgGetPixel(img, sx * t, sy * c);
            }
            ksfImgSetPixel(&work, t, c, colour);
        }
    for (MLong y = 0; y < mask->lHeight; ++y)
        for (MLong x = 0; x < mask->lWidth; ++x) {
            MByte& b = mask->pData[size_t(y) * mask->lLineBytes + x];
            if (b > 219)
                continue;
            const MDWord c = ksfImgGetPixel(&work, x, y);
            if (!SkinGate(Y(c), U(c), V(c)))
                continue;
            // Keeps the best score over the seeds and never lowers what an earlier face left.
            // There is no floor of 64 here; weak values are cleared later by
            // RemoveSmallComponents.
            for (MLong k = 0; k < list->lSeedNum; ++k) {
                const MLong score = 255 - _GetDist(c, list->pu32Color[k]);
                if (score > b)
                    b = MByte(score);
            }
        }
    mask->rtBound = {0, 0, mask->lWidth, mask->lHeight};
    ksfImgRelease(arena, &work);
    return 0;
}

// Mode 3: bytes of 120 or less cleared; 4-connected components whose strong pixels (above 219)
// are too few for the picture, or too thin a share of a small component, removed.
void RemoveSmallComponents(KSF_MASK* mask, MWord* labels, MLong entriesRoom)
{
    struct Entry {
        MWord strong, total;
        // A root holds its own index, a merged entry the complement of the one it joined. The
        // complement is negative even for entry 0 (-1), which is how root tells them apart.
        int16_t parent;
    };
    const MLong w = mask->lWidth, h = mask->lHeight;
    // The entries follow directly after the w * h labels in the same buffer.
    auto* entries = reinterpret_cast<Entry*>(labels + size_t(w) * h);
    MLong used = 0;
    std::memset(labels, 0, size_t(w) * h * 2);
    auto root = [&](MLong e) {
        while (entries[e].parent < 0)
            e = ~entries[e].parent;
        return e;
    };
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            MByte& b = mask->pData[size_t(y) * mask->lLineBytes + x];
            // In terms of colour, a pixel goes when its best seed is at a distance of 135 or more.
            if (b <= 120) {
                b = 0;
                continue;
            }
            const MLong left = x > 0 ? labels[size_t(y) * w + x - 1] : 0;
            const MLong up = y > 0 ? labels[size_t(y - 1) * w + x] : 0;
            if (left == 0 && up == 0) {
                // Without room for another entry the pixel stays unlabelled, and the second pass
                // then leaves its value as it is. The 32767 limit keeps indices within int16_t.
                if (used >= entriesRoom || used >= 32767)
                    continue;
                entries[used] = {1, 0, int16_t(used)};
                // Labels are the entry index plus one, so 0 can mean no label.
                labels[size_t(y) * w + x] = MWord(++used);
                continue;
            }
            MLong r = root((left != 0 ? left : up) - 1);
            if (left != 0 && up != 0) {
                const MLong r2 = root(up - 1);
                if (r2 != r) {
                    // Two branches meet here, as at the bottom of a U. The lower index survives
                    // and takes over both counts, so parent chains run downwards and end.
                    const MLong keep = std::min(r, r2), gone = std::max(r, r2);
                    entries[keep].strong = MWord(entries[keep].strong + entries[gone].strong);
                    entries[keep].total = MWord(entries[keep].total + entries[gone].total);
                    entries[gone].parent = int16_t(~keep);
                    r = keep;
                }
            }
            entries[r].total = MWord(entries[r].total + 1);
            if (b > 219)
                entries[r].strong = MWord(entries[r].strong + 1);
            labels[size_t(y) * w + x] = MWord(r + 1);
        }
    // About a thousandth of the mask: 75 for 320 x 240. Below 1024 pixels it is 0 and nothing is
    // removed.
    const MLong T = (w * h) / 1024;
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            const MLong l = labels[size_t(y) * w + x];
            if (l == 0)
                continue;
            const Entry& e = entries[root(l - 1)];
            // With T = 75, fewer than 75 strong pixels remove a component. Below 4800 pixels in
            // total it also goes when at most half are strong: 100 of 300 goes, 100 of 190 stays,
            // as the integer quotient is 1.
            const bool weak
                = e.strong < T || (e.total < 64 * T && e.strong > 0 && e.total / e.strong > 1);
            if (weak)
                mask->pData[size_t(y) * mask->lLineBytes + x] = 0;
        }
}

} // namespace

MLong ksfFaceMaskFromFaceRect(MHandle arena, const KSF_OFFSCREEN* img, const __tag_rect* faces,
    MLong count, const KSF_FACEMASKPARAM* prm, KSF_MASK* mask)
{
    const MLong mode = prm->lMode & 0xFF;
    // Other modes report success and leave the mask untouched.
    if (mode != 1 && mode != 3)
        return 0;
    const MLong w = mask->lWidth, h = mask->lHeight;
    const MLong workBytes = 8 * w * h;
    void* work = ksfJMemAlloc_Aligned(arena, std::max<MLong>(workBytes, 16), 16);
    auto* pts = static_cast<__tag_point*>(MMemAlloc(arena, 2048));
    auto* cols = static_cast<MDWord*>(MMemAlloc(arena, 1024));
    MLong result = 0;
    if (work == nullptr || pts == nullptr || cols == nullptr) {
        result = -201;
    } else {
        ksfMaskSet(mask, 0);
        KSF_SEEDLIST list{pts, cols, 0};
        for (MLong i = 0; i < count && result == 0; ++i) {
            // The margin is counted in grid steps: a face 160 wide has a step of 10, so seeds
            // start 20 pixels in for mode 1 and 40 for mode 3.
            const MLong g = ksfGenerateSeeds(img, &faces[i], &list, mode == 1 ? 2 : 4);
            // A face without any skin sample ends the whole call, including the faces after it.
            if (g != 0) {
                result = g;
                break;
            }
            if (list.lSeedNum == 0)
                continue;
            const MDWord mid = ksfMidColor(arena, cols, list.lSeedNum);
            if (ksfFilterSeeds(arena, mid, &list, mode == 1 ? 0 : 6) != 0) {
                result = -201;
                break;
            }
            if (mode == 1) {
                if (i == 0) {
                    // The bounds start at a real seed because _ColorMask can just widen them;
                    // starting from zeros would stretch them to the corner. Reading pts[0] before
                    // the empty test below works since the generator delivered at least one point.
                    const MLong r = std::max<MLong>(1, img->lWidth / std::max<MLong>(1, w));
                    mask->rtBound = {pts[0].x / r, pts[0].y / r, pts[0].x / r, pts[0].y / r};
                }
                if (list.lSeedNum == 0) {
                    result = -1001;
                    break;
                }
                // The step is a divisor in _ColorMask.
                if (prm->lStepX <= 0) {
                    result = -1;
                    break;
                }
                for (MLong k = 0; k < list.lSeedNum; ++k) {
                    if (k > 0)
                        ksfClearMaskFlag(mask);
                    (void)_ColorMask(img, &list, k, mask, prm->lStepX, work, workBytes);
                }
            } else if (MarkSkin(arena, img, &list, prm, mask) != 0) {
                result = -201;
                break;
            }
        }
        // Runs once after the last face, so components are judged on the combined mask. The labels
        // take 2 of the 8 bytes per pixel, leaving room for one 6-byte entry per pixel.
        if (result == 0 && mode == 3)
            RemoveSmallComponents(mask, static_cast<MWord*>(work), (workBytes - 2 * w * h) / 6);
    }
    MMemFree(arena, cols);
    MMemFree(arena, pts);
    ksfJMemFree_Aligned(arena, work);
    return result;
}
