// Region geometry of the soft focus engine on one-byte masks: the circle drawer, the scan-line
// seed fill over a bounded queue of runs (no recursion, whatever the region's size), the
// even-odd polygon filler, the fills that keep one connected subject with its small holes,
// the mask's bounding box in image coordinates, the seed search and colour distances.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ksf_internal.h"
#include "mmem.h"

namespace {

// Spans of the midpoint circle: row y, columns x0..x1.
void Span(MByte* image, MLong width, MLong height, MLong lineBytes, MLong bpp, MLong y, MLong x0,
    MLong x1, const MByte* colour, bool filled)
{
    // Rows off the image are dropped here and columns in put, so a circle may lie partly or wholly
    // outside.
    if (y < 0 || y >= height)
        return;
    MByte* row = image + size_t(y) * lineBytes;
    auto put = [&](MLong x) {
        if (x >= 0 && x < width)
            std::memcpy(row + size_t(x) * bpp, colour, size_t(bpp));
    };
    // An outline needs just the two end points of the row; the pixels between them stay as they
    // are.
    if (!filled) {
        put(x0);
        put(x1);
        return;
    }
    for (MLong x = std::max<MLong>(0, x0); x <= std::min(width - 1, x1); ++x)
        put(x);
}

// First-in, first-out ring over storage owned by the caller. Equal positions would mean both empty
// and full, so met records the full case, after which empty() holds and pushes are ignored.
struct RunQueue {
    KSFFFILLSEGMENT* q;
    MLong cap;
    MLong read = 0, write = 0;
    bool met = false; // the write position caught up with the read position: the fill ends
    bool empty() const { return met || read == write; }
    void push(MLong y, MLong l, MLong r, MLong pl, MLong pr, MLong dir)
    {
        if (met)
            return;
        // Coordinates are narrowed to 16 bits, so masks must keep their width and height within
        // that range.
        q[write] = {MShort(y), MShort(l), MShort(r), MShort(pl), MShort(pr), MShort(dir)};
        write = (write + 1) % cap;
        if (write == read)
            met = true;
    }
    KSFFFILLSEGMENT pop()
    {
        const KSFFFILLSEGMENT s = q[read];
        read = (read + 1) % cap;
        return s;
    }
};

// Keeps the seed's region (255) with its holes of at most 100 pixels; the label counter is
// shared by the seeds of one call.
void KeepRegion(MByte* mask, MLong w, MLong h, MLong lb, __tag_point seed, KSFFFILLSEGMENT* queue,
    MLong cap, MLong* label)
{
    KSFCONNECTEDCOMP comp{};
    // The fill refuses a seed that is off the mask or already at 255, so a second seed in a region
    // kept earlier changes nothing.
    if (ksfSeedFill(mask, w, h, lb, seed, 255, &comp, queue, cap) != MOK)
        return;
    // Once the labels are used up, later seeds still keep their region but its holes are no longer
    // filled.
    if (*label > 253)
        return;
    const __tag_rect box = comp.rect;
    for (MLong y = box.top; y < box.bottom; ++y) {
        MByte* row = mask + size_t(y) * lb;
        MLong k = -1;
        for (MLong x = box.left; x < box.right; ++x)
            if (row[x] == 255) {
                k = x;
                break;
            }
        if (k < 0)
            continue;
        MLong l = box.left;
        // The box edges are inclusive, so the search for the last region pixel begins at box.right
        // itself.
        for (MLong x = box.right; x >= box.left + 1; --x)
            if (row[x] == 255) {
                l = x;
                break;
            }
        for (MLong x = k; x <= l - 2; ++x) {
            if (row[x] != 0)
                continue;
            KSFCONNECTEDCOMP hole{};
            const __tag_point at{x, y};
            // The first fill measures the hole by giving it a label, the second turns a small one
            // into region. A larger one keeps its label, so its pixels are no longer 0 and are not
            // measured again.
            if (ksfSeedFill(mask, w, h, lb, at, MByte(*label), &hole, queue, cap) == MOK
                && hole.area <= 100)
                (void)ksfSeedFill(mask, w, h, lb, at, 255, nullptr, queue, cap); // same region
            *label = (*label + 1) % 256;
            if (*label > 253)
                return;
        }
    }
}

// Reduces pMask to the regions under the seeds, as 255 on 0. A seed takes up whatever value lies
// under it, so seeds belong on pixels that were 255: one on a cleared pixel would grow the
// background.
MRESULT FillSeeds(MHandle arena, KSFPARAM* p, const __tag_point* seeds, MLong count)
{
    const MLong w = p->lWorkWidth, h = p->lWorkHeight, lb = p->lMaskLineBytes;
    const MLong cap = 2 * std::max(w, h);
    auto* queue
        = static_cast<KSFFFILLSEGMENT*>(MMemAlloc(arena, cap * MLong(sizeof(KSFFFILLSEGMENT))));
    if (queue == nullptr)
        return MERR_NO_MEMORY;
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            MByte& v = p->pMask[size_t(y) * lb + x];
            // Candidates move to 250 because 255 is the fill value, and ksfSeedFill refuses a
            // pixel that already has it.
            v = v == 255 ? 250 : 0;
        }
    MLong label = 1;
    for (MLong i = 0; i < count; ++i)
        KeepRegion(p->pMask, w, h, lb, seeds[i], queue, cap, &label);
    for (MLong y = 0; y < h; ++y)
        for (MLong x = 0; x < w; ++x) {
            MByte& v = p->pMask[size_t(y) * lb + x];
            // Clears the regions no seed reached as well as the labels left in large holes.
            if (v != 255)
                v = 0;
        }
    MMemFree(arena, queue);
    return MOK;
}

} // namespace

// A negative thickness fills the disc; any accepted value from 0 up draws the same one-pixel
// outline. Radius 0 gives a single pixel.
MRESULT ksfCircle(MByte* image, MLong width, MLong height, MLong lineBytes, MLong bpp,
    __tag_point c, MLong radius, const MByte* colour, MLong thickness)
{
    if (radius < 0 || thickness > 255)
        return MERR_INVALID_PARAM;
    const bool filled = thickness < 0;
    MLong dx = radius, dy = 0, err = 0, plus = 1, minus = 2 * radius - 1;
    // Walks one eighth of the circle and mirrors it through four rows per step. For radius 3 the
    // pairs (dx, dy) are (3, 0), (2, 1) and (2, 2), using additions alone.
    while (dx >= dy) {
        Span(image, width, height, lineBytes, bpp, c.y - dy, c.x - dx, c.x + dx, colour, filled);
        Span(image, width, height, lineBytes, bpp, c.y + dy, c.x - dx, c.x + dx, colour, filled);
        Span(image, width, height, lineBytes, bpp, c.y - dx, c.x - dy, c.x + dy, colour, filled);
        Span(image, width, height, lineBytes, bpp, c.y + dx, c.x - dy, c.x + dy, colour, filled);
        ++dy;
        err += plus;
        plus += 2;
        if (err > 0) {
            err -= minus;
            --dx;
            minus -= 2;
        }
    }
    return MOK;
}

// Scan-line flood fill over runs. A run remembers the row step from the run it was found from
// (dir) and that run's columns: rows further on are scanned whole, the row it came from only
// outside the parent's columns.
MRESULT ksfSeedFill(MByte* mask, MLong width, MLong height, MLong lb, __tag_point seed, MByte value,
    KSFCONNECTEDCOMP* comp, KSFFFILLSEGMENT* queue, MLong capacity)
{
    // On a refused seed neither the mask nor comp is changed.
    if (seed.x < 0 || seed.y < 0 || seed.x >= width || seed.y >= height || queue == nullptr
        || capacity <= 0)
        return MERR_INVALID_PARAM;
    const MByte v = mask[size_t(seed.y) * lb + seed.x];
    // Painting is what marks a pixel as done. If old and new value were equal, the same runs would
    // be found again and again.
    if (v == value)
        return MERR_INVALID_PARAM;
    // Paints the whole run as soon as it is found and before it is queued, so no other run can
    // pick up its pixels.
    auto fillRun = [&](MLong y, MLong x, MLong* l, MLong* r) {
        MByte* row = mask + size_t(y) * lb;
        MLong a = x, b = x;
        row[x] = value;
        while (b + 1 < width && row[b + 1] == v)
            row[++b] = value;
        while (a > 0 && row[a - 1] == v)
            row[--a] = value;
        *l = a;
        *r = b;
    };
    MLong l, r;
    fillRun(seed.y, seed.x, &l, &r);
    MLong area = 0;
    __tag_rect box{l, seed.y, r, seed.y};
    RunQueue q{queue, capacity};
    // The first run has no parent. The columns r + 1 and r make the first backward scan cover the
    // whole run and the second one nothing.
    q.push(seed.y, l, r, r + 1, r, 1);
    while (!q.empty()) {
        const KSFFFILLSEGMENT s = q.pop();
        area += s.right - s.left + 1;
        box.left = std::min<MLong>(box.left, s.left);
        box.right = std::max<MLong>(box.right, s.right);
        box.top = std::min<MLong>(box.top, s.y);
        box.bottom = std::max<MLong>(box.bottom, s.y);
        auto scan = [&](MLong y, MLong x0, MLong x1, MLong dir) {
            if (y < 0 || y >= height)
                return;
            const MByte* row = mask + size_t(y) * lb;
            for (MLong x = std::max<MLong>(0, x0); x <= std::min(width - 1, x1); ++x) {
                if (row[x] != v)
                    continue;
                MLong a, b;
                fillRun(y, x, &a, &b);
                q.push(y, a, b, s.left, s.right, dir);
                // Pixel b + 1 is already known to end the run, so the scan goes on at b + 2 after
                // the loop's own increment.
                x = b + 1;
            }
        };
        const MLong ahead = s.y + s.dir, back = s.y - s.dir;
        scan(ahead, s.left, s.right, s.dir);
        // Just the overhang beyond the parent needs a look backwards: a run 5..30 found from
        // 10..20 scans 5..9 and 21..30. New runs found there travel in the opposite direction.
        scan(back, s.left, s.prevLeft - 1, -s.dir);
        scan(back, s.prevRight + 1, s.right, -s.dir);
    }
    // comp may be null when the caller needs no measurements. Its rect holds the last column and
    // row themselves, not one past them.
    if (comp != nullptr) {
        comp->area = area;
        comp->rect = box;
    }
    return MOK;
}

void ksfPolyBBox(const __tag_point* pts, MLong count, __tag_rect* box)
{
    // With no points the box keeps its former content. Otherwise right and bottom are the largest
    // coordinates themselves.
    if (count <= 0 || pts == nullptr || box == nullptr)
        return;
    *box = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (MLong i = 1; i < count; ++i) {
        box->left = std::min(box->left, pts[i].x);
        box->right = std::max(box->right, pts[i].x);
        box->top = std::min(box->top, pts[i].y);
        box->bottom = std::max(box->bottom, pts[i].y);
    }
}

// The clip rectangle has to lie within the mask, as rows and columns are not checked against it
// here. xs needs room for count crossings.
MRESULT ksfPolyFill(MByte* mask, MLong lb, const __tag_rect* clip, const __tag_point* pts,
    MLong count, MLong* xs, MByte value, MByte limit)
{
    for (MLong y = clip->top; y < clip->bottom; ++y) {
        MLong n = 0;
        for (MLong j = 0; j < count; ++j) {
            const __tag_point& a = pts[j];
            const __tag_point& b = pts[j == 0 ? count - 1 : j - 1];
            // Counts an edge when just one end is above the row. For vertices at y 2, 5 and 9, row
            // 5 crosses the edge 2-5 but not 5-9, so a shared vertex counts once. Horizontal edges
            // never qualify, which keeps the divisor from being 0.
            if ((a.y < y) != (b.y < y))
                xs[n++] = a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y);
        }
        std::sort(xs, xs + n);
        MByte* row = mask + size_t(y) * lb;
        for (MLong i = 0; i + 1 < n; i += 2) {
            MLong x0 = xs[i], x1 = xs[i + 1];
            // The crossings are sorted, so the remaining pairs lie even further right.
            if (x0 >= clip->right)
                break;
            if (x1 <= clip->left)
                continue;
            x0 = std::max(x0, clip->left);
            x1 = std::min(x1, clip->right);
            // The right crossing is exclusive, and pixels at or above limit keep their value,
            // which protects stronger marks.
            for (MLong x = x0; x < x1; ++x)
                if (row[x] < limit)
                    row[x] = value;
        }
    }
    return MOK;
}

MRESULT ksfFillMask(MHandle arena, KSFPARAM* param, __tag_point seed)
{
    return FillSeeds(arena, param, &seed, 1);
}

// seeds must hold lFaceNum points, one per face.
MRESULT ksfMutiFillMask(MHandle arena, KSFPARAM* param, const __tag_point* seeds)
{
    return FillSeeds(arena, param, seeds, param->lFaceNum);
}

void ksfMaskRegion(KSFPARAM* p)
{
    const MLong w = p->lWorkWidth, h = p->lWorkHeight;
    MLong minX = w, maxX = 0, minY = h, maxY = 0;
    for (MLong y = 0; y < h; ++y) {
        const MByte* row = p->pMask + size_t(y) * p->lMaskLineBytes;
        for (MLong x = 0; x < w; ++x)
            if (row[x] != 0) {
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
            }
    }
    // An empty mask still has minX = w and maxX = 0 here, so rcSubject keeps its old value. A mask
    // one column wide takes the same exit.
    if (minX >= maxX)
        return;
    const double f = p->fScale;
    // Dividing by the scale leads back to image coordinates, and the + 1 on the far sides makes
    // them exclusive. At scale 0.5, columns 10..19 become 20..40.
    p->rcSubject.left = MLong(minX / f + 0.5);
    p->rcSubject.right = MLong((maxX + 1) / f + 0.5);
    p->rcSubject.top = MLong(minY / f + 0.5);
    p->rcSubject.bottom = MLong((maxY + 1) / f + 0.5);
}

MLong FindSeed(
    const MByte* mask, MLong width, MLong height, MLong lb, __tag_point* out, MByte value)
{
    const MLong cx = width / 2, cy = height / 2;
    // Step k tests columns cx - k to cx in rows cy - k and cy, moving outwards from the centre. In
    // a 20 x 20 mask k = 2 looks at columns 8 to 10 in rows 8 and 10. Heights below 5 run no step
    // and give 1, with out unchanged.
    for (MLong k = 0; k < (height - 3) / 2; ++k)
        for (MLong j = 0; j <= k; ++j) {
            const MLong x = cx - k + j;
            for (const MLong y : {cy - k, cy})
                if (x >= 0 && x < width && y >= 0 && y < height
                    && mask[size_t(y) * lb + x] == value) {
                    *out = {x, y};
                    return 0;
                }
        }
    return 1;
}

MLong ksfDist(const MByte* a, const MByte* b)
{
    // The largest single channel difference decides: (10, 20, 30) against (12, 15, 30) gives 5.
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

MLong ksfDist2px(const MByte* p, const MByte* q, const MByte* r)
{
    // Taking the larger distance means that a limit met by the result is met by both q and r.
    return std::max(ksfDist(p, q), ksfDist(p, r));
}
