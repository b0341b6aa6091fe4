// Skin and face masks from face rectangles (see fb_skin.h).
#include "fb_skin.h"

#include <cstdint>
#include <cstring>

namespace {

// Lowest cell value that counts as skin. The comparisons with 63 further down, such as conf > 63
// in the growth and cell[x] <= 63 in the component pass, draw the same line, so a change here has
// to reach those literals as well.
constexpr MLong kSkin = 64;

// Pixel (x, y) of a reduced (three bytes per pixel) image.
struct Yuv {
    MLong y, u, v;
};

// Makes no bounds check: callers test the coordinates first or generate them inside the image. The
// three bytes are taken as Y, U, V in that order.
Yuv ReducedPixel(const fb15Image& img, MLong x, MLong y)
{
    const MByte* p = img.px.packed.buffer + intptr_t(y) * img.px.packed.lineBytes + 3 * x;
    return {p[0], p[1], p[2]};
}

// Colours travel as one word with Y in bits 16 to 23, U in 8 to 15 and V in 0 to 7; CY, CU and CV
// take them apart again.
MDWord Pack(MLong y, MLong u, MLong v)
{
    return MDWord(y & 0xff) << 16 | MDWord(u & 0xff) << 8 | MDWord(v & 0xff);
}

MLong CY(MDWord c) { return MLong((c >> 16) & 0xff); }
MLong CU(MDWord c) { return MLong((c >> 8) & 0xff); }
MLong CV(MDWord c) { return MLong(c & 0xff); }

// Rows are lineBytes apart, not width apart, which lets a narrower mask view point into a larger
// mask. The coordinates have to lie inside the mask, since nothing is checked here.
MByte* Cell(const fb15Mask* m, MLong x, MLong y)
{
    return m->data + intptr_t(y) * m->lineBytes + x;
}

// Moves point, colour and distance together. The three arrays are parallel, and a sort that moved
// just one of them would pair seeds with foreign colours.
void SwapSeeds(fb15SeedList* list, MLong* d, MLong i, MLong j)
{
    const fb15SeedPoint p = list->points[i];
    list->points[i] = list->points[j];
    list->points[j] = p;
    const MDWord c = list->colours[i];
    list->colours[i] = list->colours[j];
    list->colours[j] = c;
    const MLong t = d[i];
    d[i] = d[j];
    d[j] = t;
}

struct Point {
    MLong x, y;
};

// Growth radius weights: the longer radius term weighs 1, the other its ratio to it.
struct Ellipse {
    // R is the limit for wx * dx² + wy * dy², so the radii handed to Weights are squared lengths.
    // With rx = 400 and ry = 100 the weights are 1 and 4 and R is 400: the boundary lies 20 cells
    // away along x and 10 along y.
    MLong wx, wy, R;
};

Ellipse Weights(MLong rx, MLong ry)
{
    if (rx <= 0 || ry <= 0)
        return {1, 1, fbMax(rx, ry)}; // a face of one cell: no division by a zero radius
    // The ratio is an integer quotient, so radii less than a factor of two apart give a circle:
    // 300 / 200 is 1.
    if (ry < rx)
        return {1, rx / ry, rx};
    return {ry / rx, 1, ry};
}

// Starts from 255 minus the colour distance, so a very different colour gives a negative value.
// Inside the ellipse that is the result; outside it the value fades with distance, which makes
// growth die out gradually beyond the face.
MLong Confidence(const Yuv& p, MDWord c, MLong x, MLong y, MLong cx, MLong cy, const Ellipse& e)
{
    int64_t conf = 255 - _GetDist(p.y, p.u, p.v, c);
    const int64_t r2 = int64_t(e.wy) * (y - cy) * (y - cy) + int64_t(e.wx) * (x - cx) * (x - cx);
    if (r2 > e.R) {
        // At r2 = R the divisor is about R / 4, so the fade begins without a jump. With R = 400,
        // colour confidence 200 and r2 = 700 the result is 20000 / 400 = 50, already below the
        // skin threshold. The divisor stays positive, because r2 exceeds R here.
        const int64_t den = r2 - (3 * int64_t(e.R)) / 4;
        conf = ((int64_t(e.R) * conf) / 4) / den;
    }
    return MLong(conf);
}

// Copies the half-open box between equal positions of both masks. It is clipped to the target
// alone, so the source has to be at least as large.
void CopyCells(fb15Mask* to, const fb15Mask* from, MLong l, MLong t, MLong r, MLong b)
{
    const MLong x0 = fbMax(l, 0), x1 = fbMin(r, to->width);
    if (x1 <= x0)
        return;
    for (MLong y = fbMax(t, 0); y < fbMin(b, to->height); ++y)
        std::memcpy(Cell(to, x0, y), Cell(from, x0, y), size_t(x1 - x0));
}

// Widens the box alone and leaves the cells as they are.
void UnionRect(fb15Mask* m, MLong l, MLong t, MLong r, MLong b)
{
    m->left = fbMin(m->left, l);
    m->top = fbMin(m->top, t);
    m->right = fbMax(m->right, r);
    m->bottom = fbMax(m->bottom, b);
}

// Owns the seed arrays for the length of a call. Either allocation may have failed, so ok() has to
// be asked before the list is used.
struct SeedArrays {
    MHandle arena;
    fb15SeedList list{};
    explicit SeedArrays(MHandle a) : arena(a)
    {
        // 1024 bytes hold 256 four-byte entries, and the distance arrays allocated elsewhere have
        // the same size. FB_SEED_CAPACITY must not exceed what these buffers hold.
        list.points = static_cast<fb15SeedPoint*>(fb15JMemAlloc(arena, 1024));
        list.colours = static_cast<MDWord*>(fb15JMemAlloc(arena, 1024));
    }
    ~SeedArrays()
    {
        fb15JMemFree(arena, list.points);
        fb15JMemFree(arena, list.colours);
    }
    bool ok() const { return list.points != nullptr && list.colours != nullptr; }
};

// Grows one region per seed and judges it as a whole before it enters O. M1 holds the accepted
// cells plus the region under test, M2 the best confidence that any seed reached, accepted or not.
// A is the face's area in cells and f its colour. Seeds are expected in the order of _SortSeeds,
// because the first one is treated differently and the acceptance tests depend on how much area
// earlier ones gained.
MLong SeededGrowth(MHandle arena, const fb15Image& img, fb15Mask* O, const fb15SeedList* seeds,
    MLong A, MLong cx, MLong cy, MDWord f, const Ellipse& e, Point* stack, int64_t cap)
{
    fb15Mask M1{}, M2{};
    if (fb15MaskCreate(arena, &M1, O->width, O->height) != FB_OK)
        return FB_ERR_MEMORY;
    if (fb15MaskCreate(arena, &M2, O->width, O->height) != FB_OK) {
        fb15MaskRelease(arena, &M1);
        return FB_ERR_MEMORY;
    }
    fb15MaskSet(&M1, 0);
    fb15MaskSet(&M2, 0);
    M2.left = M2.right = seeds->points[0].x;
    M2.top = M2.bottom = seeds->points[0].y;
    int64_t acc = 0;
    const MLong fY = CY(f);
    for (MLong k = 0; k < seeds->count; ++k) {
        const MLong sx = seeds->points[k].x, sy = seeds->points[k].y;
        // A cell that an earlier growth already reached with 240 or more starts no new region,
        // even if that earlier region was refused.
        if (sx < 0 || sy < 0 || sx >= O->width || sy >= O->height || *Cell(&M2, sx, sy) >= 240)
            continue;
        M1.left = M1.right = sx;
        M1.top = M1.bottom = sy;
        // n counts the cells this seed raised, and the s sums serve their mean colour and centre.
        // W counts stops at cells that already held skin from accepted regions, with D their
        // summed colour distance. L counts stops at cells without skin, the open outline of the
        // region.
        int64_t n = 0, W = 0, L = 0, D = 0, sY = 0, sU = 0, sV = 0, sX = 0, sYp = 0;
        int64_t sp = 0;
        stack[sp++] = {sx, sy};
        while (sp > 0) {
            const Point p = stack[--sp];
            MByte* m1 = Cell(&M1, p.x, p.y);
            // Bit 0 marks a cell as visited during the current seed's growth. A cell can be pushed
            // by several neighbours before it is popped, and this test lets just the first pop
            // count. The upper bits still hold the confidence of earlier accepted regions, against
            // which the new value is compared.
            const MLong v = *m1;
            if (v & 1)
                continue;
            *m1 = MByte(v | 1);
            const Yuv px = ReducedPixel(img, p.x, p.y);
            const MLong conf = Confidence(px, seeds->colours[k], p.x, p.y, cx, cy, e);
            if (conf > v && conf > 63) {
                *m1 = MByte(conf | 1);
                ++n;
                sY += px.y;
                sU += px.u;
                sV += px.v;
                sX += p.x;
                sYp += p.y;
                M1.left = fbMin(M1.left, p.x);
                M1.right = fbMax(M1.right, p.x);
                M1.top = fbMin(M1.top, p.y);
                M1.bottom = fbMax(M1.bottom, p.y);
                MByte* m2 = Cell(&M2, p.x, p.y);
                if (conf > *m2)
                    *m2 = MByte(conf);
                // Up to four neighbours follow, so the stack needs four free places. Without them
                // the cell is still raised but does not spread, which ends the region early
                // instead of writing past the stack.
                if (sp >= cap - 4)
                    continue;
                if (p.y + 1 < O->height && (*Cell(&M1, p.x, p.y + 1) & 1) == 0)
                    stack[sp++] = {p.x, p.y + 1};
                if (p.x > 0 && (*Cell(&M1, p.x - 1, p.y) & 1) == 0)
                    stack[sp++] = {p.x - 1, p.y};
                if (p.x + 1 < O->width && (*Cell(&M1, p.x + 1, p.y) & 1) == 0)
                    stack[sp++] = {p.x + 1, p.y};
                if (p.y > 0 && (*Cell(&M1, p.x, p.y - 1) & 1) == 0)
                    stack[sp++] = {p.x, p.y - 1};
            } else if (v >= kSkin) {
                ++W;
                D += 255 - conf;
            } else
                ++L;
        }
        MLong mx = 0, my = 0, F = 0;
        MDWord m = 0;
        if (n > 0) {
            mx = MLong(sX / n);
            my = MLong(sYp / n);
            m = Pack(MLong(sY / n), MLong(sU / n), MLong(sV / n));
            // Mean distance between the seed's colour and the accepted skin that the region
            // touches; 0 where it touches none. Confidence can be negative, so the mean can exceed
            // 255, which is why a limit of 420 makes sense below.
            F = W > 0 ? MLong(D / W) : 0;
        }
        // Turns the inclusive box into a half-open one, as CopyCells expects. The flags are
        // cleared before the n == 0 exit, because a refused seed cell was marked as visited too.
        ++M1.right;
        ++M1.bottom;
        fb15ClearMaskFlag(&M1);
        if (n == 0)
            continue;
        UnionRect(&M2, M1.left, M1.top, M1.right, M1.bottom);
        const int64_t d2 = int64_t(my - cy) * (my - cy) + int64_t(mx - cx) * (mx - cx);
        const MLong dist = _GetDist(fY, CU(f), CV(f), m);
        const int64_t mY = CY(m);
        // Refuses a large late region once half the face's area is covered, if it contrasts with
        // the skin it touches or is dark. Dark means at most two thirds of the face's luminance:
        // for a face at 150, a mean of 100 or less.
        const bool big = acc >= A / 2 && n >= A / 4 && (F > 220 || 3 * mY <= 2 * fY);
        // A region fits if its mean colour is near the face's, if it borders more accepted skin
        // than open outline in the given ratios, or if it is large and central. With A = 1600 the
        // centre test 8 * d2 < A admits a distance of 14 cells (1568) but not 15 (1800). Regions
        // brighter than the face, and highlights above 220, get looser limits. With W = 0 the
        // ratio tests fail, so an isolated region must pass by colour or by position.
        const bool fits = dist < 176 || (F < 250 && L < 2 * W) || (F < 220 && L < 3 * W)
            || (n > A / 16 && ((8 * d2 < A && fY < 2 * mY) || (4 * d2 < A && L < W)))
            || (fY < mY && (L < W || (L < 3 * W && F < 420)))
            || (mY > 220 && ((d2 < A / 4 && A <= 64 * n) || L < 5 * W));
        if (!big && fits) {
            // The first seed's region replaces O's cells inside its box; later regions are merged
            // with what O holds. In the refused case further down M1 takes O's cells back, so that
            // a refused region does not pass for accepted skin when later seeds compare against
            // M1.
            if (k == 0) {
                CopyCells(O, &M1, M1.left, M1.top, M1.right, M1.bottom);
                UnionRect(O, M1.left, M1.top, M1.right, M1.bottom);
            } else
                fb15MaskUnion(&M1, O, O);
            acc += n;
        } else
            CopyCells(&M1, O, M1.left, M1.top, M1.right, M1.bottom);
    }
    // When the accepted regions add up to less than half the face's area, the judgement is dropped
    // and O receives everything that was grown. acc counts a cell again when a later region raises
    // it, so it can exceed the number of distinct cells.
    if (acc < A / 2) {
        CopyCells(O, &M2, M2.left, M2.top, M2.right, M2.bottom);
        UnionRect(O, M2.left, M2.top, M2.right, M2.bottom);
    }
    fb15MaskRelease(arena, &M2);
    fb15MaskRelease(arena, &M1);
    return FB_OK;
}

// Grows from each seed straight into O without judging regions. The ellipse is a hard border here,
// whereas SeededGrowth lets confidence fade outside it. M0 is cleared for each seed, so a later
// seed can cross cells that an earlier one visited.
MLong PlainGrowth(MHandle arena, const fb15Image& img, fb15Mask* O, const fb15SeedList* seeds,
    MLong cx, MLong cy, const Ellipse& e, Point* stack, int64_t cap)
{
    fb15Mask M0{};
    if (fb15MaskCreate(arena, &M0, O->width, O->height) != FB_OK)
        return FB_ERR_MEMORY;
    for (MLong k = 0; k < seeds->count; ++k) {
        const MLong sx = seeds->points[k].x, sy = seeds->points[k].y;
        if (sx < 0 || sy < 0 || sx >= O->width || sy >= O->height)
            continue;
        fb15MaskSet(&M0, 0);
        int64_t sp = 0;
        stack[sp++] = {sx, sy};
        while (sp > 0) {
            const Point p = stack[--sp];
            MByte* m0 = Cell(&M0, p.x, p.y);
            if (*m0 != 0)
                continue;
            *m0 = 1;
            MByte* o = Cell(O, p.x, p.y);
            const int64_t r2
                = int64_t(e.wy) * (p.y - cy) * (p.y - cy) + int64_t(e.wx) * (p.x - cx) * (p.x - cx);
            // Cells at 220 or more are settled and stop the spread, as does the ellipse's border.
            if (*o >= 220 || r2 >= e.R)
                continue;
            const Yuv px = ReducedPixel(img, p.x, p.y);
            // Growth may pass through cells of equal confidence, since only a lower value is
            // turned away. M0 prevents this from looping.
            const MLong conf = 255 - _GetDist(px.y, px.u, px.v, seeds->colours[k]);
            if (conf < *o || conf <= 63)
                continue;
            *o = MByte(conf);
            O->left = fbMin(O->left, p.x);
            O->right = fbMax(O->right, p.x);
            O->top = fbMin(O->top, p.y);
            O->bottom = fbMax(O->bottom, p.y);
            if (sp >= cap - 4)
                continue;
            if (p.y + 1 < O->height && *Cell(&M0, p.x, p.y + 1) == 0)
                stack[sp++] = {p.x, p.y + 1};
            if (p.x > 0 && *Cell(&M0, p.x - 1, p.y) == 0)
                stack[sp++] = {p.x - 1, p.y};
            if (p.x + 1 < O->width && *Cell(&M0, p.x + 1, p.y) == 0)
                stack[sp++] = {p.x + 1, p.y};
            if (p.y > 0 && *Cell(&M0, p.x, p.y - 1) == 0)
                stack[sp++] = {p.x, p.y - 1};
        }
    }
    fb15MaskRelease(arena, &M0);
    return FB_OK;
}

// A reduced (three bytes per pixel) image of the given size drawn from the source, or the
// source itself when it already is one at full resolution.
struct Reduced {
    MHandle arena;
    fb15Image image{};
    // False while image merely borrows the caller's pixels; release() must not free those.
    bool owned = false;
    Reduced(MHandle a) : arena(a) { }
    ~Reduced() { release(); }
    void release()
    {
        if (owned)
            fb15ImgRelease(arena, &image);
        owned = false;
    }
    MLong make(const fb15Image& source, MLong w, MLong h, MLong px, MLong py)
    {
        // Any earlier image is released first, so references to its pixels end with the next
        // make().
        release();
        // Borrows the source instead of copying it, so the source has to outlive this use. The
        // requested w and h are not applied in this case; the image keeps the source's size.
        if (px == 1 && py == 1 && source.format == FB_YUV3) {
            image = source;
            return FB_OK;
        }
        const MLong r = fb15ImgCreate(arena, &image, FB_YUV3, w, h);
        if (r != FB_OK)
            return r;
        owned = true;
        fb15ReduceImage(&source, &image, px, py);
        return FB_OK;
    }
};

// The skin-coloured cells of a reduced image that lie in a mask, listed once for the passes of
// every seed colour over them: each one's offset in the mask and its colour.
class SkinCells {
public:
    explicit SkinCells(MHandle a) : arena_(a) { }
    SkinCells(const SkinCells&) = delete;
    SkinCells& operator=(const SkinCells&) = delete;
    ~SkinCells() { fb15JMemFree(arena_, cells_); }
    // Also true in the Scan state, so a failed allocation is not tried again for the next face.
    bool listed() const { return state_ != State::Unlisted; }

    // Where the arena has no room for the list, every pass looks at every cell instead.
    void list(const fb15Image& red, const fb15Mask& O)
    {
        // Counts first, then allocates exactly that many entries and fills them with the same
        // traversal. Image and mask dimensions must not change in between or afterwards, because
        // the entries keep offsets computed from the mask's line length. Cell values may change,
        // since they play no part in the selection.
        MLong n = 0;
        forEachCell(red, O, [&](MLong, const MByte*) { ++n; });
        // Set before the allocation so that the early return leaves a usable state. With no
        // skin-coloured cells the state becomes Listed with a count of 0, and spread() has nothing
        // to do.
        state_ = State::Scan;
        if (n > 0) {
            cells_ = static_cast<Entry*>(fb15JMemAlloc(arena_, n * MLong(sizeof(Entry))));
            if (cells_ == nullptr)
                return;
        }
        count_ = 0;
        forEachCell(red, O, [&](MLong offset, const MByte* p) {
            cells_[count_++] = {offset, Pack(p[0], p[1], p[2])};
        });
        state_ = State::Listed;
    }

    // One seed colour spread over the cells: a cell below 220 takes the colour's confidence
    // where that is above 63 and above the cell's own; N and S count and sum the cells raised.
    void spread(fb15Mask* O, const fb15Image& red, MDWord colour, int64_t* N, int64_t* S) const
    {
        // Both routes of spread() share this step, so listed and scanned passes raise the same
        // cells. A raised cell never loses confidence, and one at 220 or more is neither changed
        // nor counted.
        auto raise = [&](MByte* o, MLong y, MLong u, MLong v) {
            if (*o >= 220)
                return;
            const MLong conf = 255 - _GetDist(y, u, v, colour);
            if (conf > *o && conf > 63) {
                *o = MByte(conf);
                ++*N;
                *S += conf;
            }
        };
        if (state_ == State::Listed) {
            for (MLong i = 0; i < count_; ++i) {
                const MDWord c = cells_[i].colour;
                raise(O->data + cells_[i].offset, CY(c), CU(c), CV(c));
            }
            return;
        }
        forEachCell(red, *O,
            [&](MLong offset, const MByte* p) { raise(O->data + offset, p[0], p[1], p[2]); });
    }

private:
    struct Entry {
        MLong offset;
        MDWord colour;
    };
    enum class State { Unlisted, Listed, Scan };

    // The skin-coloured cells of both the image and the mask, row by row.
    template <typename Visit>
    static void forEachCell(const fb15Image& red, const fb15Mask& O, Visit visit)
    {
        const MLong h = fbMin(red.height, O.height), w = fbMin(red.width, O.width);
        for (MLong y = 0; y < h; ++y) {
            const MByte* row = red.px.packed.buffer + intptr_t(y) * red.px.packed.lineBytes;
            const MLong at = y * O.lineBytes;
            for (MLong x = 0; x < w; ++x) {
                const MByte* p = row + 3 * x;
                if (fb15IsSkinColour(p[0], p[1], p[2]))
                    visit(at + x, p);
            }
        }
    }

    MHandle arena_;
    Entry* cells_ = nullptr;
    MLong count_ = 0;
    State state_ = State::Unlisted;
};

} // namespace

// Weighted squared distance in which luminance counts least, so shading matters less than a shift
// in chroma. A difference of 32 in Y costs 32, one of 4 in U costs 32 and one of 4 in V costs 64:
// together 128, a confidence of 127.
MLong _GetDist(MLong y, MLong u, MLong v, MDWord colour)
{
    const MLong du = u - CU(colour), dy = y - CY(colour), dv = v - CV(colour);
    return 2 * du * du + ((dy * dy) >> 5) + 4 * dv * dv;
}

// Beyond the fixed ranges U may not exceed V, which matters just where V is below 140: U = 135
// with V = 130 is refused although both are in range.
bool fb15IsSkinColour(MLong y, MLong u, MLong v)
{
    return u >= 75 && u <= 140 && v >= 128 && v <= 189 && y >= 32 && u <= v;
}

// Samples single pixels on a grid inside the ellipse inscribed in the face rectangle, which is
// given in cells of the reduced image. A rectangle too small for a grid returns FB_OK with an
// empty list, while a proper grid without skin returns FB_ERR_NO_SKIN; callers therefore check the
// count as well as the code.
MLong _GenerateSeeds(
    const fb15Image* reduced, const fb15Rect* face, fb15SeedList* list, MLong margin)
{
    list->count = 0;
    const MLong l = face->left, t = face->top, r = face->right, b = face->bottom, k = margin;
    // The step is a sixteenth of the side rounded up, so margin 0 gives at most 16 columns and
    // rows. A face 100 cells wide has step 7, and a margin of 2 starts the grid 14 cells in from
    // the left.
    const MLong sx = (r - l + 15) / 16, sy = (b - t + 15) / 16;
    const MLong xs = l + k * sx, xe = r - k * sx, ys = t + k * sy, ye = b - k * sx;
    const MLong cx = (xs + xe) / 2, ax = xe - cx, cy = (ys + ye) / 2, ay = ye - cy;
    if (ax <= 0 || sx <= 0 || ay <= 0 || sy <= 0)
        return FB_OK;
    // Ellipse test in fixed point, with 2^30 standing for 1. For ax = 50 the factor ix is 429496,
    // and a sample 50 cells from the centre on the axis gives 1073740000, just within the limit of
    // 1073741824. Truncating the factors can only admit a sample, not exclude one.
    const int64_t one = int64_t(1) << 30;
    const int64_t ix = one / (int64_t(ax) * ax), iy = one / (int64_t(ay) * ay);
    if (ys >= ye)
        return FB_ERR_NO_SKIN;
    for (MLong y = ys; y < ye; y += sy)
        for (MLong x = xs; x < xe; x += sx) {
            if (iy * (y - cy) * (y - cy) + ix * (x - cx) * (x - cx) > one)
                continue;
            // Samples outside the picture are not read.
            if (x < 0 || y < 0 || x >= reduced->width || y >= reduced->height
                || list->count >= FB_SEED_CAPACITY)
                continue;
            const Yuv p = ReducedPixel(*reduced, x, y);
            if (!fb15IsSkinColour(p.y, p.u, p.v))
                continue;
            list->points[list->count] = {MShort(x), MShort(y)};
            list->colours[list->count] = Pack(p.y, p.u, p.v);
            ++list->count;
        }
    return list->count > 0 ? FB_OK : FB_ERR_NO_SKIN;
}

// Variant of _GenerateSeeds that averages 4 x 4 cells around each grid point, which makes a seed
// less dependent on a single noisy cell. Return codes and the empty-list case are the same.
MLong fb15GenerateSeeds(
    const fb15Image* reduced, const fb15Rect* face, fb15SeedList* list, MLong margin)
{
    list->count = 0;
    const MLong l = face->left, t = face->top, r = face->right, b = face->bottom, k = margin;
    const MLong sx = (r - l + 15) / 16, sy = (b - t + 15) / 16;
    const MLong xs = l + k * sx, xe = r - k * sx, ys = t + k * sy;
    // The last row is inclusive here, hence the limit of height - 1.
    const MLong ye = fbMin(b - k * sx, reduced->height - 1);
    const MLong cx = (xs + xe) / 2, ax = xe - cx, cy = (ys + ye) / 2, ay = ye - cy;
    if (ax <= 0 || sx <= 0 || ay <= 0 || sy <= 0)
        return FB_OK;
    const int64_t one = int64_t(1) << 30;
    const int64_t ix = one / (int64_t(ax) * ax), iy = one / (int64_t(ay) * ay);
    if (ys >= ye)
        return FB_ERR_NO_SKIN;
    for (MLong y = ys; y <= ye; y += sy) {
        if (y <= 1 || y + 2 > reduced->height)
            continue;
        for (MLong x = xs; x < xe; x += sx) {
            // The window runs from x - 2 to x + 1, so x must be at least 2 and at most width - 2;
            // the row test above does the same for y.
            if (x <= 1 || x + 2 > reduced->width)
                continue;
            if (iy * (y - cy) * (y - cy) + ix * (x - cx) * (x - cx) > one)
                continue;
            MLong s[3] = {0, 0, 0};
            for (MLong j = y - 2; j <= y + 1; ++j)
                for (MLong i = x - 2; i <= x + 1; ++i) {
                    const Yuv p = ReducedPixel(*reduced, i, j);
                    s[0] += p.y;
                    s[1] += p.u;
                    s[2] += p.v;
                }
            const MLong my = (s[0] + 8) >> 4, mu = (s[1] + 8) >> 4, mv = (s[2] + 8) >> 4;
            if (!fb15IsSkinColour(my, mu, mv) || list->count >= FB_SEED_CAPACITY)
                continue;
            list->points[list->count] = {MShort(x), MShort(y)};
            list->colours[list->count] = Pack(my, mu, mv);
            ++list->count;
        }
    }
    return list->count > 0 ? FB_OK : FB_ERR_NO_SKIN;
}

// Mean colour of the seeds, leaving out those with luminance above 219 so that highlights do not
// pull the face colour up. If that leaves none, the second pass averages all of them. An empty
// list gives 0.
MDWord _MidColor(const MDWord* colours, MLong count)
{
    int64_t s[3] = {0, 0, 0}, n = 0;
    for (int pass = 0; pass < 2 && n == 0; ++pass)
        for (MLong i = 0; i < count; ++i) {
            const MDWord c = colours[i];
            if (pass == 0 && CY(c) > 219)
                continue;
            s[0] += CY(c);
            s[1] += CU(c);
            s[2] += CV(c);
            ++n;
        }
    if (n == 0)
        return 0;
    return Pack(MLong(s[0] / n), MLong(s[1] / n), MLong(s[2] / n));
}

// reach-kept: skin-colour interface; the cleaner does not call it
MDWord fb15MidColor(MHandle arena, const MDWord* colours, MLong count)
{
    if (count <= 0)
        return 0;
    // One block of 512 bytes: 256 luminance bytes, then two histograms of 64 two-byte counters.
    // This is why no more than 256 colours are taken and why the memset of 256 bytes clears both
    // histograms.
    auto* work = static_cast<MByte*>(fb15JMemAlloc(arena, 512));
    if (work == nullptr)
        return 0;
    const MLong n = fbMin(count, 256);
    auto* hu = reinterpret_cast<MWord*>(work + 256);
    auto* hv = hu + 64;
    std::memset(hu, 0, 256);
    for (MLong i = 0; i < n; ++i) {
        work[i] = MByte(CY(colours[i]));
        // Four neighbouring chroma values share a bin, and the result is taken from the bin's
        // middle: U = 117 falls into bin 29, which yields 118.
        ++hu[CU(colours[i]) >> 2];
        ++hv[CV(colours[i]) >> 2];
    }
    const MLong y = fb15FindMidian(work, n, FB_U8);
    const MLong u = 4 * fb15FindMaxIndex(hu, 64, FB_U16) + 2;
    const MLong v = 4 * fb15FindMaxIndex(hv, 64, FB_U16) + 2;
    fb15JMemFree(arena, work);
    return Pack(y, u, v);
}

// Selection sort, ascending. Its cost is quadratic, but the list is bounded by the seed capacity.
// Equal distances alone cause no exchange.
void _SortSeedsByDist(fb15SeedList* list, MLong* d)
{
    for (MLong i = 0; i < list->count; ++i) {
        MLong best = i;
        for (MLong j = i + 1; j < list->count; ++j)
            if (d[j] < d[best])
                best = j;
        if (best != i)
            SwapSeeds(list, d, i, best);
    }
}

// Orders seeds by colour distance to the face colour plus squared distance in cells from the face
// centre. A seed 10 columns and 5 rows away with colour distance 50 ranks at 175. The best seed
// comes first, and SeededGrowth starts with it.
MLong _SortSeeds(MHandle arena, fb15SeedList* list, MDWord colour, MDWord centre)
{
    auto* d = static_cast<MLong*>(fb15JMemAlloc(arena, 1024));
    if (d == nullptr)
        return FB_ERR_MEMORY;
    // The centre is packed as two signed 16-bit halves, x low and y high, matching the packing at
    // the callers.
    const MLong cx = MShort(centre & 0xffff), cy = MShort(centre >> 16);
    for (MLong i = 0; i < list->count; ++i) {
        const MDWord c = list->colours[i];
        const MLong dx = cx - list->points[i].x, dy = cy - list->points[i].y;
        d[i] = _GetDist(CY(c), CU(c), CV(c), colour) + dx * dx + dy * dy;
    }
    _SortSeedsByDist(list, d);
    fb15JMemFree(arena, d);
    return FB_OK;
}

// Reduces the list to seeds close to the given colour, sorted by that distance. The result can be
// empty, so callers have to check the count again.
MLong fb15FilterSeeds(MHandle arena, MDWord colour, fb15SeedList* list, MLong spacing)
{
    auto* d = static_cast<MLong*>(fb15JMemAlloc(arena, 1024));
    if (d == nullptr)
        return FB_ERR_MEMORY;
    for (MLong i = 0; i < list->count; ++i) {
        const MDWord c = list->colours[i];
        d[i] = _GetDist(CY(c), CU(c), CV(c), colour);
    }
    _SortSeedsByDist(list, d);
    // Drops the farthest tenth, rounded so that 20 seeds leave 18 and a single seed leaves none.
    MLong n = list->count * 9 / 10;
    if (spacing > 0) {
        // Thins out seeds of nearly equal distance: the next one kept must lie at least spacing *
        // kept away. With spacing 32, distances 0, 10, 40, 50, 70 leave 0, 40 and 70. Compacting
        // in place works because kept never runs ahead of i.
        MLong kept = 0;
        for (MLong i = 0; i < n; ++i)
            if (kept == 0 || d[i] >= spacing * kept) {
                list->points[kept] = list->points[i];
                list->colours[kept] = list->colours[i];
                d[kept] = d[i];
                ++kept;
            }
        n = kept;
    }
    MLong cut = 0;
    while (cut < n && d[cut] <= 512)
        ++cut;
    // Beyond the cut, very bright seeds (highlights on the skin) are kept after the prefix.
    MLong kept = cut;
    for (MLong i = cut; i < n; ++i)
        if (CY(list->colours[i]) > 240) {
            list->points[kept] = list->points[i];
            list->colours[kept] = list->colours[i];
            ++kept;
        }
    list->count = kept;
    fb15JMemFree(arena, d);
    return FB_OK;
}

// Chooses the growth method by the low byte of seeded and lends it a stack with one place per
// cell. rx and ry are squared radii. An empty seed list returns FB_ERR_NO_SKIN.
MLong _FaceMask(MHandle arena, const fb15Image* reduced, fb15Mask* out, const fb15SeedList* seeds,
    MLong area, MLong cx, MLong cy, MDWord faceColour, MLong rx, MLong ry, MLong seeded)
{
    const int64_t cap = int64_t(out->width) * out->height;
    // The growth loops keep four places free on the stack, so a mask of four cells or fewer is
    // left as it is.
    if (cap <= 4)
        return seeds->count > 0 ? FB_OK : FB_ERR_NO_SKIN;
    auto* stack = static_cast<Point*>(fb15JMemAlloc(arena, MLong(cap * sizeof(Point))));
    if (stack == nullptr)
        return FB_ERR_MEMORY;
    MLong r = FB_ERR_NO_SKIN;
    const Ellipse e = Weights(rx, ry);
    if (seeds->count > 0)
        r = (seeded & 0xff) != 0
            ? SeededGrowth(arena, *reduced, out, seeds, area, cx, cy, faceColour, e, stack, cap)
            : PlainGrowth(arena, *reduced, out, seeds, cx, cy, e, stack, cap);
    fb15JMemFree(arena, stack);
    return r;
}

// Handles each face in its own crop of the picture, so coordinates from lr onwards are relative to
// the crop and those in cells are divided by the steps. Faces that cannot be mapped into the
// picture or the mask are passed over; a face whose grid finds no skin ends the whole call with
// that code, and results of earlier faces stay in the mask.
MLong fb15FaceMaskFromFaceRect(MHandle arena, const fb15Image* image, const fb15Rect* faces,
    MLong count, MLong xStep, MLong yStep, fb15Mask* mask, MLong seeded)
{
    SeedArrays seeds(arena);
    if (!seeds.ok())
        return FB_ERR_MEMORY;
    fb15MaskSet(mask, 0);
    mask->left = mask->top = 0;
    mask->right = mask->width - 1;
    mask->bottom = mask->height - 1;
    if (count <= 0)
        return FB_OK;
    const MLong px = xStep, py = yStep;
    if (px <= 0 || py <= 0)
        return FB_ERR_PARAM;
    fb15SeedList& list = seeds.list;
    Reduced reduced(arena);
    bool first = true;
    for (MLong i = 0; i < count; ++i) {
        const MLong l = faces[i].left, t = faces[i].top, r = faces[i].right, b = faces[i].bottom;
        fb15Image crop = *image;
        (void)fb15ImgChunky2Plannar(&crop);
        // The crop starts a quarter of the face's size to the left and above, rounded down to a
        // whole step and an even pixel. With l = 103, width 100 and step 4 this is 78, then 76.
        MLong cx0 = l - (r - l) / 4, cy0 = t - (b - t) / 4;
        cx0 = cx0 < 0 ? 0 : (cx0 / px * px) & ~1;
        cy0 = cy0 < 0 ? 0 : (cy0 / py * py) & ~1;
        // The 8-Y layout is addressed in groups of 8 pixels: a crop starts on a group.
        if (image->format == FB_Y8C44)
            cx0 &= ~7;
        // A face whose crop starts outside the picture has nothing to read.
        if (cx0 >= image->width || cy0 >= image->height)
            continue;
        const MLong lr = l - cx0, rr = r - cx0, tr = t - cy0, br = b - cy0;
        (void)fb15ImgOffset(&crop, cx0, cy0);
        const MLong w = rr - lr, h = br - tr;
        // One and a half times the face's size, rounded up to four steps: width 100 with step 4
        // gives 165 / 16 * 16 = 160. At the picture's border the remainder is rounded down
        // instead, which can reach 0 and skips the face.
        MLong cw = (w + w / 2 - 1 + 4 * px) / (4 * px) * 4 * px;
        MLong ch = (h + h / 2 - 1 + 4 * py) / (4 * py) * 4 * py;
        if (cw > image->width - cx0)
            cw = (image->width - cx0) / (4 * px) * 4 * px;
        if (ch > image->height - cy0)
            ch = (image->height - cy0) / (4 * py) * 4 * py;
        if (cw / px <= 0 || ch / py <= 0)
            continue;
        crop.width = cw;
        crop.height = ch;
        // The view shares the mask's cells but carries its own box, so what the growth does to the
        // box stays local, and the mask keeps the full box set at the start.
        fb15Mask view = *mask;
        view.data = Cell(mask, cx0 / px, cy0 / py);
        view.width = cw / px;
        view.height = ch / py;
        if (cx0 / px + view.width > mask->width || cy0 / py + view.height > mask->height)
            continue;
        MLong res = reduced.make(crop, cw / px, ch / py, px, py);
        if (res != FB_OK)
            return res;
        const fb15Image& red = reduced.image;
        const MLong x0 = lr / px, x1 = fbMin(rr / px, red.width), y0 = tr / py,
                    y1 = fbMin(br / py, red.height);
        const MLong fcx = (x0 + x1) / 2, fcy = (y0 + y1) / 2;
        const fb15Rect cells = {x0, y0, x1, y1};
        // The margin of two grid steps keeps the samples for the face colour away from the face's
        // rim, where hair and background are likelier.
        res = _GenerateSeeds(&red, &cells, &list, 2);
        if (res != FB_OK)
            return res;
        if (list.count == 0)
            continue;
        const MDWord f = _MidColor(list.colours, list.count);
        // Seeded growth wants seeds from the whole ellipse, so the list is generated again without
        // margin and sorted around the colour found above. Plain growth keeps the inner seeds and
        // filters them.
        if ((seeded & 0xff) != 0) {
            res = _GenerateSeeds(&red, &cells, &list, 0);
            if (res != FB_OK)
                return res;
            res = _SortSeeds(arena, &list, f, MDWord(fcy) << 16 | MDWord(fcx & 0xffff));
        } else
            res = fb15FilterSeeds(arena, f, &list, 0);
        if (res != FB_OK)
            return res;
        if (list.count == 0)
            continue;
        if (first) {
            view.left = view.right = list.points[0].x;
            view.top = view.bottom = list.points[0].y;
            first = false;
        }
        // Squared distance from the centre to the face's corner: half sides of 10 and 15 cells
        // give 325. It is passed for both radii, so the ellipse becomes a circle through the
        // corners.
        const MLong R = (y1 - fcy) * (y1 - fcy) + (x1 - fcx) * (x1 - fcx);
        res = _FaceMask(
            arena, &red, &view, &list, (x1 - x0) * (y1 - y0), fcx, fcy, f, R, R, seeded);
        if (res != FB_OK)
            return res;
    }
    return FB_OK;
}

namespace {

// Labels the cells above 63 of the mask into 4-connected components and clears those of
// fewer than minCells cells.
MLong DropSmallComponents(MHandle arena, fb15Mask* O, MLong minCells)
{
    const MLong w = O->width, h = O->height;
    // A new entry needs a cell with no skin to its left or above, so about half the cells is the
    // most that can occur. Odd grids can need one more: a 3 x 3 checkerboard has 5 starts for 4
    // entries.
    const int64_t cells = int64_t(w) * h, capacity = cells / 2;
    auto* labels = static_cast<MLong*>(fb15JMemAlloc(arena, MLong(cells * sizeof(MLong))));
    auto* size = static_cast<MLong*>(fb15JMemAlloc(arena, MLong((capacity + 1) * sizeof(MLong))));
    auto* link = static_cast<MLong*>(fb15JMemAlloc(arena, MLong((capacity + 1) * sizeof(MLong))));
    if (labels == nullptr || size == nullptr || link == nullptr) {
        fb15JMemFree(arena, labels);
        fb15JMemFree(arena, size);
        fb15JMemFree(arena, link);
        return FB_ERR_MEMORY;
    }
    // A root links to itself; a merged entry holds -(parent + 1), negative even for parent 0. If
    // entry 2 is merged into 0, link[2] is -1 and the walk returns to 0.
    auto root = [&](MLong e) {
        while (link[e] < 0)
            e = -link[e] - 1;
        return e;
    };
    MLong next = 0;
    for (MLong y = 0; y < h; ++y) {
        const MByte* cell = Cell(O, 0, y);
        const MByte* above = y > 0 ? cell - O->lineBytes : cell; // read from the second row on
        MLong* row = labels + intptr_t(y) * w;
        for (MLong x = 0; x < w; ++x) {
            MLong& lab = row[x];
            lab = 0;
            if (cell[x] <= 63)
                continue;
            MLong roots[2], nr = 0;
            if (x > 0 && cell[x - 1] > 63 && row[x - 1] > 0)
                roots[nr++] = root(row[x - 1] - 1);
            if (y > 0 && above[x] > 63 && row[x - w] > 0)
                roots[nr++] = root(row[x - w] - 1);
            if (nr == 0) {
                // A cell that finds the table full keeps label 0 and is therefore not cleared at
                // the end.
                if (next >= capacity)
                    continue;
                size[next] = 1;
                link[next] = next;
                lab = next + 1;
                ++next;
                continue;
            }
            // The smaller root survives, so links lead towards lower entries. When left and upper
            // neighbour already share a root, nothing is merged and the size is not added twice.
            MLong survivor = roots[0];
            if (nr == 2 && roots[1] < survivor)
                survivor = roots[1];
            for (MLong i = 0; i < nr; ++i)
                if (roots[i] != survivor && link[roots[i]] >= 0) {
                    link[roots[i]] = -(survivor + 1);
                    size[survivor] += size[roots[i]];
                }
            ++size[survivor];
            lab = survivor + 1;
        }
    }
    // Gives each merged entry its root's total, so that the last pass needs a single lookup per
    // cell. Sizes have to be final by now, which is why this waits for the whole labelling.
    for (MLong e = 0; e < next; ++e) {
        const MLong r = root(e);
        size[e] = size[r];
        if (e != r)
            link[e] = -(r + 1);
    }
    for (MLong y = 0; y < h; ++y) {
        MByte* cell = Cell(O, 0, y);
        const MLong* row = labels + intptr_t(y) * w;
        for (MLong x = 0; x < w; ++x)
            if (row[x] > 0 && size[row[x] - 1] < minCells)
                cell[x] = 0;
    }
    fb15JMemFree(arena, link);
    fb15JMemFree(arena, size);
    fb15JMemFree(arena, labels);
    return FB_OK;
}

// Whether a component with this box, cell count and value sum stays in the skin mask.
bool KeepComponent(
    const fb15Mask& C, MLong V, MLong S, const fb15Rect* faces, MLong count, MLong px, MLong py)
{
    const MLong cl = C.left, ct = C.top, cr = C.right, cb = C.bottom;
    const MLong w = cr - cl, h = cb - ct;
    if (w <= 0 || h <= 0 || V <= 0)
        return false;
    // Integer quotients, so rejection starts at a factor of 8: a box of 80 cells with 10 filled
    // fails, one of 79 passes.
    if (int64_t(w) * h / V > 7 || fbMax(w, h) / fbMin(w, h) > 7)
        return false;
    // The face centre is compared with the component's box, not its cells, and a hit skips the
    // shape tests below.
    for (MLong i = 0; i < count; ++i) {
        const MLong x = (faces[i].left + faces[i].right) / (2 * px);
        const MLong y = (faces[i].top + faces[i].bottom) / (2 * py);
        if (cl <= x && x < cr && ct <= y && y < cb)
            return true;
    }
    // Estimates the outline from the span of each row: the first row's width, the shift of both
    // ends plus 2 for each further row, and the last row's width plus 2. A square with ten spans
    // of 10 gives 10 + 18 + 12 = 40. Holes inside a row do not show.
    int64_t P = 0;
    MLong ps = 0, pe = 0;
    for (MLong y = ct; y < cb; ++y) {
        const MDWord range = fb15MaskLineRange(Cell(&C, cl, y), w, 64);
        const MLong s = MLong(range & 0xffff), e = MLong(range >> 16);
        if (y == ct)
            P += e - s;
        else
            P += (s > ps ? s - ps : ps - s) + (e > pe ? e - pe : pe - e) + 2;
        ps = s;
        pe = e;
    }
    P += (pe - ps) + 2;
    if (S <= 0)
        return false;
    // Squared outline over value sum, a measure of raggedness that does not grow with size. The
    // square above with value 200 gives Q = 256 * 1600 / 20000 = 20 and stays. The last condition
    // demands a smoother outline of weaker components: at a mean of 155, Q may be at most 155,
    // while from 163 on the limit of 170 decides.
    const int64_t Q = 256 * P * P / S, mv = S / V;
    return Q <= 170 && mv >= 155 && 2 * mv - Q >= 155;
}

} // namespace

// Grows the faces first, then spreads their colours over the whole picture and removes what does
// not look like skin. Errors leave the do block by break, so that C and d are released in one
// place; the other resources have destructors.
MLong fb15SkinMaskFromFaceRect(MHandle arena, const fb15Image* image, const fb15Rect* faces,
    MLong count, MLong xStep, MLong yStep, fb15Mask* mask)
{
    const MLong px = xStep, py = yStep;
    if (px <= 0 || py <= 0 || mask->width <= 0 || mask->height <= 0)
        return FB_ERR_PARAM;
    fb15Mask* O = mask;
    fb15MaskSet(O, 0);
    SeedArrays seeds(arena);
    auto* d = static_cast<MLong*>(fb15JMemAlloc(arena, 1024));
    fb15Mask C{};
    MLong res = FB_OK;
    if (!seeds.ok() || d == nullptr) {
        fb15JMemFree(arena, d);
        return FB_ERR_MEMORY;
    }
    if ((res = fb15MaskCreate(arena, &C, O->width, O->height)) != FB_OK) {
        fb15JMemFree(arena, d);
        return res;
    }
    Reduced reduced(arena);
    SkinCells skin(arena);
    fb15SeedList& list = seeds.list;
    struct Face {
        fb15Rect cells;
        MLong cx, cy, A, R;
    };
    // Converts a face from pixels to mask cells. A is its area and R the squared distance from
    // centre to corner, the radius that the growth uses.
    auto faceAt = [&](MLong i) {
        Face f;
        f.cells
            = {faces[i].left / px, faces[i].top / py, faces[i].right / px, faces[i].bottom / py};
        f.cx = (f.cells.left + f.cells.right) / 2;
        f.cy = (f.cells.top + f.cells.bottom) / 2;
        f.A = (f.cells.right - f.cells.left) * (f.cells.bottom - f.cells.top);
        f.R = (f.cells.bottom - f.cy) * (f.cells.bottom - f.cy)
            + (f.cells.right - f.cx) * (f.cells.right - f.cx);
        return f;
    };
    do {
        if ((res = reduced.make(*image, O->width, O->height, px, py)) != FB_OK)
            break;
        const fb15Image& red = reduced.image;
        // Phase 1: the face regions.
        for (MLong i = 0; i < count && res == FB_OK; ++i) {
            const Face f = faceAt(i);
            // An empty list moves on to the next face, whereas an error also takes this continue
            // but then ends the loop through its condition.
            if ((res = _GenerateSeeds(&red, &f.cells, &list, 2)) != FB_OK || list.count == 0)
                continue;
            const MDWord colour = _MidColor(list.colours, list.count);
            if ((res = _GenerateSeeds(&red, &f.cells, &list, 0)) != FB_OK)
                break;
            if ((res = _SortSeeds(arena, &list, colour, MDWord(f.cy) << 16 | MDWord(f.cx & 0xffff)))
                != FB_OK)
                break;
            res = _FaceMask(arena, &red, O, &list, f.A, f.cx, f.cy, colour, f.R, f.R, 1);
        }
        if (res != FB_OK)
            break;
        // Phase 2: skin-coloured cells near a face's colours anywhere in the picture.
        O->left = O->top = 0;
        O->right = O->width;
        O->bottom = O->height;
        (void)fb15MaskCpy(O, &C);
        // Smallest number of cells that matters: 1/512 of the mask or 1/16 of the largest face. A
        // 160 x 120 mask gives 37, and a face of 2000 cells raises that to 125. Phase 3 uses the
        // final value.
        MLong E = O->width * O->height / 512;
        for (MLong i = 0; i < count && res == FB_OK; ++i) {
            const Face f = faceAt(i);
            if ((res = _GenerateSeeds(&red, &f.cells, &list, 2)) != FB_OK)
                break;
            E = fbMax(E, f.A / 16);
            if (list.count == 0)
                continue;
            const MDWord colour = _MidColor(list.colours, list.count);
            for (MLong k = 0; k < list.count; ++k) {
                const MDWord c = list.colours[k];
                d[k] = _GetDist(CY(c), CU(c), CV(c), colour);
            }
            _SortSeedsByDist(&list, d);
            if (d[0] > 512)
                continue;
            MLong kept = 0;
            for (MLong k = 0; k < list.count && d[k] <= 512; ++k) {
                const fb15SeedPoint p = list.points[k];
                // Keeps seeds whose cell phase 1 accepted as skin and spaces their distances by at
                // least 32 per seed kept, so that nearly equal colours do not each cost a pass
                // over the picture.
                if (d[k] >= 32 * kept && *Cell(O, p.x, p.y) > 63) {
                    list.points[kept] = p;
                    list.colours[kept] = list.colours[k];
                    ++kept;
                }
            }
            // Done once for all faces, as the listing depends on the image and the mask's layout
            // and not on a seed.
            if (kept > 0 && !skin.listed())
                skin.list(red, *O);
            bool saved = false;
            for (MLong j = 0; j < kept; ++j) {
                int64_t N = 0, S = 0;
                skin.spread(O, red, list.colours[j], &N, &S);
                // Small gains stay in O without a new copy in C, so a later restore from C takes
                // them back as well.
                if (N <= E)
                    continue;
                // The first large spread of a face is accepted unjudged and becomes the state to
                // fall back on.
                if (!saved) {
                    saved = true;
                    (void)fb15MaskCpy(O, &C);
                    continue;
                }
                // Judges the spread by its mean confidence and its size relative to the face, and
                // undoes it if it is weak or floods the picture. For A = 1000, a spread of 800
                // cells needs a mean of at least 175, one of 2100 cells needs 200, and more than
                // 3000 cells is refused at any mean.
                const int64_t m = S / N, A = f.A;
                if (m < 150 || (N > 3 * A / 4 && m < 175) || (N > 2 * A && m < 200) || N > 3 * A)
                    (void)fb15MaskCpy(&C, O);
                else
                    (void)fb15MaskCpy(O, &C);
            }
        }
        if (res != FB_OK)
            break;
        // Phase 3: components smaller than E cells.
        if ((res = DropSmallComponents(arena, O, E)) != FB_OK)
            break;
        // Phase 4: sparse, elongated or ragged components that hold no face centre.
        fb15ClearMaskFlag(O);
        // C is no longer needed as a fallback and now receives one component at a time. row lives
        // outside the loop so that its value carries over from call to call.
        MLong row = 0, S = 0, V;
        while ((V = fb15CatchEachConnectedMask(arena, O, &C, &row, &S)) > 0)
            if (!KeepComponent(C, V, S, faces, count, px, py))
                fb15MaskSub(O, &C, O);
        O->left = O->top = 0;
        O->right = O->width;
        O->bottom = O->height;
    } while (false);
    fb15MaskRelease(arena, &C);
    fb15JMemFree(arena, d);
    return res;
}

// Shrinks by a columns and b rows. YUYV to YUYV averages whole blocks, while the other routes take
// one sample per block. The caller must see to it that the source covers destination width * a by
// height * b pixels, as nothing is checked here.
void fb15ReduceImage(const fb15Image* source, const fb15Image* destination, MLong a, MLong b)
{
    if (a <= 0 || b <= 0)
        return;
    const fb15Image& d = *destination;
    // The descriptor is converted on a copy, so the caller's description of the picture stays as
    // it was.
    fb15Image s = *source;
    (void)fb15ImgChunky2Plannar(&s);
    if (s.format == FB_YUYV && d.format == FB_YUYV) {
        if (a == 1 && b == 1) {
            (void)fb15ImgCpy(&s, const_cast<fb15Image*>(destination));
            return;
        }
        for (MLong i = 0; i < d.height; ++i) {
            MByte* out = d.px.packed.buffer + intptr_t(i) * d.px.packed.lineBytes;
            // One output pair covers 2 * a source pixels, or a chroma pairs. With a = 2, y0 sums
            // bytes 0 and 2, y1 bytes 4 and 6, and U bytes 1 and 5. An odd last column is not
            // written.
            for (MLong j = 0; j + 1 < d.width; j += 2) {
                MLong y0 = 0, y1 = 0, u = 0, v = 0;
                for (MLong r = 0; r < b; ++r) {
                    const MByte* row = s.px.packed.buffer
                        + intptr_t(i * b + r) * s.px.packed.lineBytes + 2 * j * a;
                    for (MLong k = 0; k < a; ++k) {
                        y0 += row[2 * k];
                        y1 += row[2 * (a + k)];
                    }
                    for (MLong k = 0; k < a; ++k) {
                        u += row[4 * k + 1];
                        v += row[4 * k + 3];
                    }
                }
                out[2 * j] = MByte(y0 / (a * b));
                out[2 * j + 2] = MByte(y1 / (a * b));
                out[2 * j + 1] = MByte(u / (a * b));
                out[2 * j + 3] = MByte(v / (a * b));
            }
        }
        return;
    }
    if (d.format != FB_YUV3) {
        for (MLong i = 0; i < d.height; ++i)
            for (MLong j = 0; j < d.width; ++j)
                fb15ImgSetPixel(&d, j, i, fb15ImgGetPixel(&s, j * a, i * b));
        return;
    }
    // The three formats named here are read directly in the loop below; the remaining ones go row
    // by row through fb15ImgSampleRow.
    const bool sampled = s.format != FB_YUYV && s.format != FB_YUV422P && s.format != FB_NV21;
    for (MLong i = 0; i < d.height; ++i) {
        MByte* out = d.px.packed.buffer + intptr_t(i) * d.px.packed.lineBytes;
        if (sampled) {
            fb15ImgSampleRow(&s, i * b, a, d.width, out);
            continue;
        }
        for (MLong j = 0; j < d.width; ++j) {
            MByte* o = out + 3 * j;
            if (s.format == FB_YUYV) {
                const MByte* row = s.px.packed.buffer + intptr_t(i * b) * s.px.packed.lineBytes;
                const MLong x = j * a;
                const MByte* macro = row + 4 * (x / 2);
                // Above step 1 the pair's first luminance is used, so an odd x reads its left
                // neighbour: step 3, j = 1 reads pixel 2.
                o[0] = a == 1 ? row[2 * x] : macro[0];
                o[1] = macro[1];
                o[2] = macro[3];
            } else if (s.format == FB_YUV422P) {
                const MLong x = j * a, y = i * b;
                o[0] = s.px.planar.plane[0][intptr_t(y) * s.px.planar.pitch[0] + x];
                o[1] = s.px.planar.plane[1][intptr_t(y) * s.px.planar.pitch[1] + x / 2];
                o[2] = s.px.planar.plane[2][intptr_t(y) * s.px.planar.pitch[2] + x / 2];
            } else if (s.format == FB_NV21) {
                const MLong x = j * a, y = i * b;
                o[0] = s.px.planar.plane[0][intptr_t(y) * s.px.planar.pitch[0] + x];
                // Chroma is stored as V, U pairs at half resolution. An even x is already the byte
                // offset of its pair, and at step 1 an odd one goes back to it: x = 5 reads from
                // byte 4.
                const MByte* c = s.px.planar.plane[1] + intptr_t(y / 2) * s.px.planar.pitch[1]
                    + (a == 1 ? 2 * (x / 2) : x);
                o[1] = c[1];
                o[2] = c[0];
            }
        }
    }
}

// Reciprocals 2^25 / i, so that TableHue can multiply instead of divide. Entry 0 is 0, and the
// inner condition in FB_DIV keeps a division by zero out of the constant expression.
const MLong g_pi32DivTable[256] = {
#define FB_DIV(i) ((i) == 0 ? 0 : (1 << 25) / ((i) == 0 ? 1 : (i)))
#define FB_DIV8(i)                                                                                 \
    FB_DIV(i), FB_DIV(i + 1), FB_DIV(i + 2), FB_DIV(i + 3), FB_DIV(i + 4), FB_DIV(i + 5),          \
        FB_DIV(i + 6), FB_DIV(i + 7)
#define FB_DIV64(i)                                                                                \
    FB_DIV8(i), FB_DIV8(i + 8), FB_DIV8(i + 16), FB_DIV8(i + 24), FB_DIV8(i + 32),                 \
        FB_DIV8(i + 40), FB_DIV8(i + 48), FB_DIV8(i + 56)
    FB_DIV64(0), FB_DIV64(64), FB_DIV64(128), FB_DIV64(192)
#undef FB_DIV64
#undef FB_DIV8
#undef FB_DIV
};

namespace {

// YUV to RGB in fixed point with 15 fraction bits: 45941 is 1.402, 11277 is 0.344 and 23401 is
// 0.714, with 0x4000 for rounding. Y = 100, U = 128, V = 148 gives red 128 and green 86. Blue is
// left out because the hue is the ratio of green to red.
void RedGreen(MLong y, MLong u, MLong v, MLong* r, MLong* g)
{
    *r = fbClampU8(((y << 15) + 0x4000 + 45941 * (v - 128)) >> 15);
    *g = fbClampU8(((y << 15) + 0x4000 - 11277 * (u - 128) - 23401 * (v - 128)) >> 15);
}

MByte TableHue(MLong y, MLong u, MLong v)
{
    MLong r, g;
    RedGreen(y, u, v, &r, &g);
    if (g >= r)
        return 255;
    const int64_t t = g_pi32DivTable[r];
    // Yields 256 * g / r. The term t >> 9 makes up for the truncated table entry: r = 200 and g =
    // 150 have t = 167772, whose product alone would shift down to 191, while with 327 added it
    // gives the exact 192. Since g is below r the result is at most 254, which keeps 255 free for
    // colours that are not reddish.
    return MByte((g * t + (t >> 9)) >> 17);
}

} // namespace

// Same scale as TableHue, computed by division. The value 255 again stands for green at or above
// red, black included.
void fb15YUV2Hue(MLong y, MLong u, MLong v, MByte* out)
{
    MLong r, g;
    RedGreen(y, u, v, &r, &g);
    *out = (r == 0 || r <= g) ? 255 : MByte((g << 8) / r);
}

// reach-kept: skin-colour interface; the cleaner does not call it
void fb15YUYVIMG2Hue(
    const MByte* rows, MLong lineBytes, MByte* out, MLong outLine, MLong width, MLong height)
{
    for (MLong y = 0; y < height; ++y) {
        const MByte* r = rows + intptr_t(y) * lineBytes;
        MByte* o = out + intptr_t(y) * outLine;
        // Works on pairs that share their chroma, so the last column of an odd width is left
        // unwritten.
        for (MLong x = 0; x + 1 < width; x += 2) {
            const MByte* m = r + 2 * x;
            o[x] = TableHue(m[0], m[1], m[3]);
            o[x + 1] = TableHue(m[2], m[1], m[3]);
        }
    }
}

// reach-kept: skin-colour interface; the cleaner does not call it
void fb15YUVIMG2Hue(
    const MByte* rows, MLong lineBytes, MByte* out, MLong outLine, MLong width, MLong height)
{
    for (MLong y = 0; y < height; ++y) {
        const MByte* r = rows + intptr_t(y) * lineBytes;
        for (MLong x = 0; x < width; ++x)
            out[intptr_t(y) * outLine + x] = TableHue(r[3 * x], r[3 * x + 1], r[3 * x + 2]);
    }
}

// reach-kept: skin-colour interface; the cleaner does not call it
void fb15Y1VY0UIMG2Hue(
    const MByte* rows, MLong lineBytes, MByte* out, MLong outLine, MLong width, MLong height)
{
    for (MLong y = 0; y < height; ++y) {
        const MByte* r = rows + intptr_t(y) * lineBytes;
        MByte* o = out + intptr_t(y) * outLine;
        for (MLong x = 0; x + 1 < width; x += 2) {
            const MByte* g = r + 2 * x;
            // The bytes of a pair are Y1, V, Y0, U, so the left pixel's luminance is the third
            // byte.
            fb15YUV2Hue(g[2], g[3], g[1], &o[x]);
            fb15YUV2Hue(g[0], g[3], g[1], &o[x + 1]);
        }
    }
}
